// Terrain, heightfield, splat-weight and vegetation-mask assets in a project folder on disk, bound
// through the resource manager the application creates at start-up with the factories of the full
// composition: each builds its product, and nothing is refused as "not supported yet". A scene of
// the application, read from a scene file that names the terrain, holds it in its terrain scene
// system and hands its surface out as static geometry, with no device and no terrain subsystem.
#include "Engine/DefaultApp/DefaultApplication.h"
#include "Engine/GameInstance/GameInstance.h"
#include "Engine/Physics/PhysicsSceneBytes.h"
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Terrain/TerrainSubsystem.h"
#include "Engine/Vegetation/VegetationManager.h"
#include "Engine/Vegetation/VegetationSubsystem.h"
#include "Foundation/SceneResource/SceneDocument.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/HeightfieldResource/HeightfieldResource.h"
#include "Foundation/Resource/ResourceHandle.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/TerrainResource/TerrainResource.h"
#include "Foundation/VegetationResource/VegetationResource.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace core = foundation::core;
namespace content = foundation::content;
namespace fr = foundation::runtime;
namespace er = engine::runtime;
using foundation::heightfield::Heightfield;
using foundation::heightfield::HeightfieldSource;
using foundation::terrain::SplatWeights;
using foundation::terrain::SplatWeightsSource;
using foundation::terrain::TerrainResource;
using foundation::terrain::TerrainSource;
using foundation::vegetation::VegetationMask;
using foundation::vegetation::VegetationMaskSource;

class TerrainAppHost final : public fr::IApplicationHost
{
public:
    fr::Context& Ctx() override { return context; }
    foundation::shell::IShell* Shell() override { return nullptr; }
    foundation::graphics::GraphicsDevice* Graphics() override { return nullptr; }
    foundation::graphics::RenderWindow* MainRenderWindow() override { return nullptr; }
    foundation::graphics::RenderWindow* OpenWindow(const foundation::shell::WindowSettings&,
                                                   const foundation::graphics::RenderWindowDesc&) override
    {
        return nullptr;
    }
    void CloseWindow(foundation::graphics::RenderWindow*) override {}
    void RequestExit(int) override {}

    fr::Context context{core::DefaultAllocator()};
};

core::Span<const std::byte> SideBytes(const std::vector<uint8_t>& bytes)
{
    return core::Span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values)
{
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

const core::Guid kHeights(0x7e44, 1);
const core::Guid kWeights(0x7e44, 2);
const core::Guid kTerrain(0x7e44, 3);
const core::Guid kMask(0x7e44, 4);

// Writes the four assets below `root` as the editor would: XML envelopes with ".data" side files.
void WriteProject(const std::string& root)
{
    // The record types must be known to write them; the application registers them again, harmlessly.
    foundation::heightfield::RegisterHeightfieldResourceTypes();
    foundation::terrain::RegisterTerrainResourceModuleTypes();
    foundation::vegetation::RegisterVegetationMaskResourceTypes();
    foundation::vfs::NativeFileSystem files(test::View(root), core::DefaultAllocator());
    content::ContentDatabase db(core::DefaultAllocator(), files, foundation::xml::XmlSerializerFactory(), u8".xasset",
                                core::GlobalSerializableRegistry(), core::GlobalTypeRegistry());
    const auto add = [&](const core::Guid& id, const char8_t* name, core::ISerializable& record,
                         std::vector<std::pair<const char8_t*, std::vector<uint8_t>>> sides) {
        content::Instance* instance = db.RootGroup().CreateInstanceWithId(id, name, *record.GetType());
        ASSERT_NE(instance, nullptr) << reinterpret_cast<const char*>(name);
        ASSERT_TRUE(instance->WriteObject(record).IsOk());
        for (const auto& [side, bytes] : sides)
            ASSERT_TRUE(instance->WriteData(side, SideBytes(bytes), content::StreamEncoding::Data).IsOk());
    };
    HeightfieldSource field;
    field.size = 65;
    field.worldSize = {64, 64};
    field.maxY = 8;
    add(kHeights, u8"hills", field,
        {{u8"heights", std::vector<uint8_t>(2 * 65 * 65, 0x20)}, {u8"holes", std::vector<uint8_t>(65 * 65, 0)}});
    SplatWeightsSource splat;
    splat.width = 8;
    splat.height = 8;
    add(kWeights, u8"hills_splat", splat,
        {{u8"pixels", std::vector<uint8_t>(8 * 8 * 4, 0x40)}, {u8"indices", std::vector<uint8_t>(8 * 8 * 4, 0)}});
    // One palette layer without textures of its own, its albedo array pre-built: 4 x 4, one level.
    TerrainSource terrain;
    terrain.heightfieldId = kHeights;
    terrain.weightsId = kWeights;
    terrain.paletteAlbedoIds.PushBack(core::Guid());
    terrain.paletteTileScales.PushBack(2.0f);
    std::vector<uint8_t> palette = U32s({4, 1, 1});
    palette.resize(palette.size() + 4 * 4 * 4, 0x80);
    add(kTerrain, u8"hills_terrain", terrain, {{u8"palette", palette}});
    VegetationMaskSource mask;
    mask.width = 4;
    mask.height = 4;
    mask.planeCount = 2;
    add(kMask, u8"hills_grass", mask, {{u8"densities", std::vector<uint8_t>(4 * 4 * 2, 0xff)}});
}

// Binds the terrain, the mask and the heightfield alone, and checks what each built.
void BindAll(foundation::resource::ResourceManager& manager)
{
    const auto terrainHandle = manager.Bind(TerrainResource::StaticType(), kTerrain);
    ASSERT_TRUE(terrainHandle);
    const auto* terrain = core::Cast<TerrainResource>(terrainHandle->Get());
    ASSERT_NE(terrain, nullptr);
    ASSERT_NE(terrain->heightfield.Get(), nullptr);
    EXPECT_EQ(terrain->heightfield.Get()->Size(), 65);
    ASSERT_NE(terrain->weights.Get(), nullptr);
    EXPECT_EQ(terrain->weights.Get()->Width(), 8);
    EXPECT_EQ(terrain->weights.Get()->SlotWeight(3, 3, 0), 0x40);
    ASSERT_EQ(terrain->PaletteCount(), 1u);
    EXPECT_EQ(terrain->layers[0].tileScale, 2.0f);
    ASSERT_TRUE(terrain->palette);
    EXPECT_TRUE(terrain->palette->IsValid());
    EXPECT_EQ(terrain->palette->size, 4u);

    const auto maskHandle = manager.Bind(VegetationMask::StaticType(), kMask);
    ASSERT_TRUE(maskHandle);
    const auto* mask = core::Cast<VegetationMask>(maskHandle->Get());
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->Densities().Size(), 32u);
    // The heightfield alone binds as well, and is the one the terrain holds.
    const auto fieldHandle = manager.Bind(Heightfield::StaticType(), kHeights);
    ASSERT_TRUE(fieldHandle);
    EXPECT_EQ(fieldHandle->Get(), terrain->heightfield.Get());
}

// The scene file of a scene with one terrain entity (as the writer writes it) read into a scene of
// the application: the record lands in the scene system the terrain domain installed, binds to the
// project's terrain and gives its 64 x 64 cells as two triangles each.
void ExpectTerrainSceneFromAFile(er::DefaultApplication& app, foundation::resource::ResourceManager& resources)
{
    namespace fs = foundation::scene;
    namespace et = engine::terrain;
    const core::Guid entityId(0x7e44, 0x10);
    std::string file;
    {
        fs::Scene written(core::DefaultAllocator(), u8"hills");
        auto* manager = written.AddSystem<et::TerrainComponentManager>();
        manager->Add(written.CreateEntity(entityId, u8"hills"))->terrain.SetAssetGuid(kTerrain);
        file = test::SceneBytes(written, fs::detail::SceneStreamEncoding::Xml);
    }
    fs::Scene* scene = app.Instance().CreateScene(u8"hills", true);
    ASSERT_NE(scene, nullptr);
    auto* manager = scene->GetSystem<et::TerrainComponentManager>();
    ASSERT_NE(manager, nullptr);
    // Vegetation's trunks reach physics through the scene, with or without a graphics device.
    auto* vegetation = scene->GetSystem<engine::vegetation::TerrainVegetationComponentManager>();
    ASSERT_NE(vegetation, nullptr);
    EXPECT_NE(vegetation->AsStaticColliderSource(), nullptr);
    ASSERT_EQ(test::ReadScene(file, *scene), core::ErrorCode::Ok);
    fs::ResolveSceneResources(*scene, resources);
    const et::TerrainComponent* component = manager->Get(scene->FindEntity(entityId));
    ASSERT_NE(component, nullptr);
    ASSERT_NE(component->terrain.Get(), nullptr);

    const float inf = std::numeric_limits<float>::infinity();
    core::Array<core::Float3> triangles;
    manager->AsStaticGeometrySource()->CollectStaticGeometry(*scene, {{-inf, -inf, -inf}, {inf, inf, inf}}, 1.0f,
                                                             triangles);
    EXPECT_EQ(triangles.Size(), 64u * 64u * 6u);
}

TEST(DefaultApplicationTerrainAssets, BindThroughTheStartupManagerAndBuildTheirProducts)
{
    test::TempTree tree;
    const std::string project = tree.Path("Project");
    tree.MakeDir("Project");
    tree.MakeDir("Data");
    std::ofstream(tree.Path("Data/.dataroot")) << "";
    WriteProject(project);
    if (testing::Test::HasFatalFailure())
        return;

    test::LogRecorder log;
    foundation::vfs::NativeFileSystem files(test::View(project), core::DefaultAllocator());
    content::ContentDatabase db(core::DefaultAllocator(), files, foundation::xml::XmlSerializerFactory(), u8".xasset",
                                core::GlobalSerializableRegistry(), core::GlobalTypeRegistry());
    TerrainAppHost host;
    {
        er::DefaultApplication app;
        const std::string data = tree.Path("Data");
        app.SetDataRoot(test::View(data));
        app.Configure(host);
        host.context.Startup();
        app.SetContentDatabase(&db);
        app.OnStartup(host);
        foundation::resource::ResourceManager* manager = app.Resources();
        ASSERT_NE(manager, nullptr);
        // Start-up registered every source type's creator.
        for (const core::TypeInfo* source : {&HeightfieldSource::StaticType(), &TerrainSource::StaticType(),
                                             &SplatWeightsSource::StaticType(), &VegetationMaskSource::StaticType()})
            EXPECT_TRUE(core::GlobalSerializableRegistry().Contains(source->id)) << source->name;

        BindAll(*manager);
        ExpectTerrainSceneFromAFile(app, *manager);
        EXPECT_EQ(host.context.GetSubsystem<engine::terrain::TerrainSubsystem>(), nullptr);
        EXPECT_EQ(host.context.GetSubsystem<engine::vegetation::VegetationSubsystem>(), nullptr);
        app.OnShutdown(host);
        host.context.Shutdown();
    }
    for (const auto& entry : log.entries)
    {
        EXPECT_EQ(entry.message.find("not supported"), std::string::npos) << entry.message;
        EXPECT_TRUE(entry.level != core::LogLevel::Warning || (entry.category != "Terrain" && entry.category != "Heightfield" &&
                                                               entry.category != "Vegetation"))
            << entry.category << ": " << entry.message;
    }
}

} // namespace
