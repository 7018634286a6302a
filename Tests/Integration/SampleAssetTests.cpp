// Every asset of the sample game bound through the player's own resource manager, in the project
// form and in the packed form, on the null device and on the machine's Vulkan device (lavapipe
// under Xvfb in CI, with the validation layer on: a validation message fails the test). Every bind
// gives a product, the ground model's material shows its checkerboard, and nothing is refused as
// "not supported yet".
#include "Engine/Composition/Composition.h"
#include "Engine/Player/PlayerApplication.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Graphics/GraphicsDevice.h"
#include "Foundation/GraphicsGpu/CreateGraphicsDevice.h"
#include "Foundation/GraphicsNull/NullGraphicsDevice.h"
#include "Foundation/Materials/Material.h"
#include "Foundation/Navigation/NavigationZoneResource.h"
#include "Foundation/ModelResource/ModelResource.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/RuntimeClient/App.h"
#include "Foundation/TextureResource/TextureResource.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace content = foundation::content;
namespace resource = foundation::resource;

const std::string kSample = SAMPLES_DIR "/Courtyard";

struct ValidationLog
{
    std::mutex mutex;
    std::vector<std::string> messages;
};
ValidationLog g_validation;

bool CaptureValidation(void*, bool, const char* text)
{
    if (std::strncmp(text, "[Vulkan ERROR]", 14) == 0 || std::strncmp(text, "[Vulkan WARN]", 13) == 0)
    {
        std::lock_guard<std::mutex> lock(g_validation.mutex);
        g_validation.messages.emplace_back(text);
    }
    return false;
}

std::string Std(core::StringView text) { return std::string(reinterpret_cast<const char*>(text.Data()), text.Size()); }

// The product type a factory of the composition makes from a record type; null for none.
const core::TypeInfo* ProductFor(core::StringView ns, core::StringView name)
{
    for (const resource::ResourceModule* module : engine::composition::FullComposition().ResourceModules())
        for (const resource::ResourceFactoryDesc& desc : module->Factories())
        {
            const auto matches = [&](const core::TypeInfo* type) {
                return type && Std(ns) == type->ns && Std(name) == type->name;
            };
            bool cooked = desc.cookedType && matches(desc.cookedType());
            for (size_t i = 0; !cooked && desc.alsoCooked && desc.alsoCooked(i); ++i)
                cooked = matches(desc.alsoCooked(i));
            if (cooked && desc.productType)
                return desc.productType();
        }
    return nullptr;
}

void CollectInstances(content::Group& group, std::vector<content::Instance*>& out)
{
    for (content::Instance* instance : group.Instances())
        out.push_back(instance);
    for (content::Group* child : group.Groups())
        CollectInstances(*child, out);
}

// The player started over `dir` on `device`, its log recorded.
struct HostedPlayer
{
    HostedPlayer(const std::string& dir, foundation::graphics::GraphicsDevice* device)
        : app([&] {
              engine::player::PlayerOptions options;
              options.gameDirectory = core::String(test::View(dir));
              return options;
          }())
    {
        app.SetDataRoot(test::View(ENGINE_DATA_DIR));
        host.Start(app, nullptr, device);
    }
    ~HostedPlayer() { host.Stop(); }

    test::LogRecorder log;
    foundation::runtime::ApplicationHost host{core::DefaultAllocator()};
    engine::player::PlayerApplication app;
};

// Binds every asset of the running player's content with the product its type makes, and checks
// the render assets: each has its product, and the model's material its albedo view.
void BindEverySampleAsset(HostedPlayer& player, bool withDevice)
{
    ASSERT_TRUE(player.host.IsRunning()) << testing::PrintToString(player.log.lines);
    content::ContentDatabase* database = player.app.ActiveContent();
    resource::ResourceManager* manager = player.app.Resources();
    ASSERT_TRUE(database && manager);
    std::vector<content::Instance*> assets;
    CollectInstances(database->RootGroup(), assets);
    int renderAssets = 0;
    int profiles = 0;
    int navigationZones = 0;
    const foundation::model::ModelResource* model = nullptr;
    for (content::Instance* asset : assets)
    {
        const bool render = Std(asset->TypeNamespace()) == "rtti::texture" ||
                            Std(asset->TypeNamespace()) == "rtti::materials" ||
                            Std(asset->TypeNamespace()) == "rtti::geometry" ||
                            Std(asset->TypeNamespace()) == "rtti::modelimporter";
        // Scene documents are read by the scene loader, not bound: their module has no factory.
        const core::TypeInfo* product = ProductFor(asset->TypeNamespace(), asset->TypeName());
        if (!product)
        {
            EXPECT_FALSE(render) << Std(asset->Name());
            continue;
        }
        const core::RefPtr<resource::ResourceHandle> handle = manager->Bind(*product, asset->Id());
        ASSERT_TRUE(handle) << Std(asset->Name());
        // The environment profile the Main scene follows loads like any asset.
        if (Std(asset->TypeName()) == "EnvironmentProfileSource")
        {
            EXPECT_NE(handle->Get(), nullptr) << Std(asset->Name());
            ++profiles;
        }
        // The courtyard's navigation zone "CourtyardNav" loads its baked mesh.
        if (product == &foundation::navigation::NavigationZoneResource::StaticType())
        {
            const auto* zone = core::Cast<foundation::navigation::NavigationZoneResource>(handle->Get());
            EXPECT_TRUE(zone && zone->IsValid()) << Std(asset->Name());
            navigationZones += zone && zone->IsValid() && Std(asset->Name()) == "CourtyardNav" ? 1 : 0;
        }
        if (!render)
            continue;
        ++renderAssets;
        // Without a device there are no textures; everything else loads on both.
        const bool expected = withDevice || Std(asset->TypeNamespace()) != "rtti::texture";
        EXPECT_EQ(handle->Get() != nullptr, expected) << Std(asset->Name());
        if (const auto* loaded = core::Cast<foundation::model::ModelResource>(handle->Get()))
            model = loaded;
    }
    // The checker, decal and flame textures, the ground's, grass's and rock's materials, the
    // ground's model and the ground, bench, lantern, walker, crate, kite, grass and rock meshes.
    EXPECT_EQ(renderAssets, 15);
    EXPECT_EQ(profiles, 1);
    EXPECT_EQ(navigationZones, 1);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->meshes.Size(), 1u);
    EXPECT_TRUE(model->meshes[0]);
    ASSERT_EQ(model->materials.Size(), 1u);
    const foundation::materials::Material* material = model->materials[0].Get();
    ASSERT_NE(material, nullptr);
    const int64_t albedo = material->GetPropertyIndex(u8"AlbedoMap");
    ASSERT_GE(albedo, 0);
    EXPECT_EQ(material->GetDefaultTexture(uint64_t(albedo)) != nullptr, withDevice);
    for (const std::string& line : player.log.lines)
        EXPECT_EQ(line.find("not supported yet"), std::string::npos) << line;
}

// The sample packed into its distribution form in `tree`.
std::string PackedSample(test::TempTree& tree)
{
    const std::string out = tree.Path("Dist");
    std::filesystem::create_directories(out);
    const std::string command = std::string("'") + SAMPLE_TOOL_EXE + "' pack '" + kSample + "' '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
}

TEST(SampleAssets, EveryAssetBindsOnTheNullDeviceInBothForms)
{
    test::TempTree tree;
    const std::string packed = PackedSample(tree);
    for (const std::string& dir : {kSample, packed})
    {
        auto created = foundation::graphics::CreateNullGraphicsDevice(2);
        ASSERT_TRUE(created.HasValue());
        HostedPlayer player(dir, created.Value().Get());
        BindEverySampleAsset(player, true);
    }
}

TEST(SampleAssets, EveryAssetBindsOnVulkanWithTheValidationLayerOn)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    foundation::rhi::SetLogSink(CaptureValidation, nullptr);
    test::TempTree tree;
    const std::string packed = PackedSample(tree);
    for (const std::string& dir : {kSample, packed})
    {
        foundation::graphics::GraphicsDeviceDesc desc;
        desc.backend = foundation::graphics::BackendType::Vulkan;
        desc.validation = true;
        auto created = foundation::graphics::CreateGraphicsDevice(desc);
        if (!created.HasValue())
        {
            foundation::rhi::SetLogSink(nullptr, nullptr);
            GTEST_SKIP() << "no Vulkan device here";
        }
        {
            HostedPlayer player(dir, created.Value().Get());
            BindEverySampleAsset(player, true);
        }
    }
    foundation::rhi::SetLogSink(nullptr, nullptr);
    std::lock_guard<std::mutex> lock(g_validation.mutex);
    for (const std::string& message : g_validation.messages)
        ADD_FAILURE() << message;
}

TEST(SampleAssets, WithoutADeviceTheTexturesAloneHaveNoProduct)
{
    HostedPlayer player(kSample, nullptr);
    BindEverySampleAsset(player, false);
}

} // namespace
