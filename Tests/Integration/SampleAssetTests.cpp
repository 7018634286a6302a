// Every asset of the sample game bound through the player's own resource manager, in the project
// form and in the packed form, on the null device and on the machine's Vulkan device (lavapipe
// under Xvfb in CI, with the validation layer on: a validation message fails the test). Every bind
// gives a product, the ground model's material shows its checkerboard, and nothing is refused as
// "not supported yet".
#include "Engine/Composition/Composition.h"
#include "Engine/Player/PlayerApplication.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/FontsResource/Font.h"
#include "Foundation/FontsResource/ResourceFontService.h"
#include "Foundation/FontsTrueType/TrueTypeFonts.h"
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
#include "Foundation/Vg/VGContext.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The courtyard's own UI font covers what the built-in face covers: "€" and "Ł" draw glyphs of their
// own, and a character no face has (an ideograph, a private-use code point) draws the face's
// missing-glyph box, each with the built-in face's advance at that size; a line drawn through the
// vector context moves its pen as the font measures it.
TEST(SampleAssets, TheUiFontDrawsTheBuiltInFacesCoverageAndTheBoxForTheRest)
{
    namespace fonts = foundation::fonts;
    HostedPlayer player(kSample, nullptr);
    ASSERT_TRUE(player.host.IsRunning()) << testing::PrintToString(player.log.lines);
    const core::RefPtr<resource::ResourceHandle> handle =
        player.app.Resources()->Bind(fonts::Font::StaticType(), player.app.Project().defaultUiFontId);
    const auto* font = handle ? core::Cast<fonts::Font>(handle->Get()) : nullptr;
    ASSERT_NE(font, nullptr);
    fonts::ResourceFontService service(core::DefaultAllocator());
    service.AddFont(font);

    struct Case
    {
        const char8_t* text;
        int32_t codepoint;
        bool ownGlyph;
    };
    const Case cases[] = {{u8"\u20AC", 0x20AC, true},
                          {u8"\u0141", 0x141, true},
                          {u8"\u4E00", 0x4E00, false},
                          {u8"\uE000", 0xE000, false}};
    for (float size : {16.0f, 24.0f})
    {
        fonts::CachedFont* cached = service.GetFont(font->Family(), size);
        ASSERT_TRUE(cached && cached->font && cached->atlas);
        ASSERT_EQ(cached->font->PixelHeight(), size);
        fonts::IFont& face = *cached->font;
        const fonts::IFontAtlas& atlas = *cached->atlas;
        fonts::FontLoadOptions options;
        options.pixelHeight = size;
        fonts::TrueTypeFontParser parser;
        core::Result<fonts::IFont*> parsed = parser.ParseFromFile(
            test::View(ENGINE_DATA_DIR "/Assets/fonts/roboto/Roboto-Regular.ttf"), options, core::DefaultAllocator());
        ASSERT_TRUE(parsed.HasValue());
        core::UniquePtr<fonts::IFont> builtIn(parsed.Value(), &core::DefaultAllocator());

        fonts::GlyphQuad box{};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << size << " px, U+" << std::hex << c.codepoint);
            const fonts::GlyphInfo info = face.GetGlyphInfo(c.codepoint);
            EXPECT_EQ(face.HasGlyph(c.codepoint), c.ownGlyph);
            EXPECT_EQ(info.glyphIndex > 0, c.ownGlyph);
            EXPECT_EQ(atlas.Contains(c.codepoint), c.ownGlyph);
            EXPECT_GT(info.advanceWidth, 0.3f * size);
            EXPECT_NEAR(info.advanceWidth, builtIn->GetGlyphInfo(c.codepoint).advanceWidth, 1e-3f);
            EXPECT_NEAR(face.MeasureString(core::StringView(c.text)), info.advanceWidth, 1e-4f);

            float x = 5.0f;
            fonts::GlyphQuad quad;
            ASSERT_TRUE(atlas.GetGlyphQuad(c.codepoint, x, 20.0f, quad));
            EXPECT_NEAR(x - 5.0f, info.advanceWidth, 1e-4f);
            EXPECT_GT(quad.x1 - quad.x0, 0.2f * size);
            EXPECT_GT(quad.y1 - quad.y0, 0.4f * size);
            // What the quad samples is inked.
            int inked = 0;
            const uint32_t w = atlas.Width(), h = atlas.Height();
            for (uint32_t ty = uint32_t(quad.t0 * float(h)); ty < uint32_t(quad.t1 * float(h)); ++ty)
                for (uint32_t tx = uint32_t(quad.s0 * float(w)); tx < uint32_t(quad.s1 * float(w)); ++tx)
                    inked += atlas.PixelData()[uint64_t(ty) * w + tx] > 64;
            EXPECT_GT(inked, 10);
            if (c.ownGlyph)
            {
                fonts::AtlasRegion region;
                ASSERT_TRUE(atlas.TryGetRegion(c.codepoint, region));
                EXPECT_FLOAT_EQ(quad.s0, float(region.x) / float(w));
            }
            else if (box.x1 == 0.0f)
                box = quad;
            else
                // Every code point without a glyph shows the one box.
                EXPECT_TRUE(quad.x0 == box.x0 && quad.x1 == box.x1 && quad.s0 == box.s0 && quad.t1 == box.t1);
        }

        // One line: each glyph's quad where the measured pen puts it, the last one included.
        const char8_t line[] = u8"[\u20AC\u0141\u4E00\uE000]";
        const core::StringView text(line, sizeof(line) - 1);
        foundation::vg::VGContext context;
        context.SetFontService(&service);
        context.DrawText(text, cached, core::Float2{3.0f, 30.0f}, core::Color(1.0f, 1.0f, 1.0f, 1.0f));
        const auto& vertices = context.GetBatch().vertices;
        ASSERT_EQ(vertices.Size(), 6u * 4u);
        fonts::AtlasRegion close;
        ASSERT_TRUE(atlas.TryGetRegion(']', close));
        const float pen = 3.0f + face.MeasureString(text.SubStr(0, text.Size() - 1)) + face.GetKerning(0xE000, ']');
        float left = vertices[20].position.x;
        for (uint64_t i = 21; i < 24; ++i)
            left = std::min(left, vertices[i].position.x);
        EXPECT_NEAR(left, pen + close.offsetX, 1e-3f);
        EXPECT_NEAR(pen + close.advanceX - 3.0f, face.MeasureString(text), 1e-3f);
    }
}

TEST(SampleAssets, WithoutADeviceTheTexturesAloneHaveNoProduct)
{
    HostedPlayer player(kSample, nullptr);
    BindEverySampleAsset(player, false);
}

} // namespace
