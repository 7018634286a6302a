// The terrain manager on a recording null device: the record it extracts per visible terrain and
// every field of it, what is skipped (hidden, inactive, unresolved, too small), how chunk caches and
// GPU caches are shared between terrains and rebuilt when a heightfield's version moves, ClearGpu,
// and how the record's bounds and shadow flag meet the frame's view culling and shadow casters.
#include "TerrainRecordingDevice.h"

#include "Engine/Render/Extract.h"
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Terrain/TerrainRenderData.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/Views.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/TerrainResource/SplatWeights.h"
#include "Foundation/TerrainResource/TerrainResource.h"
#include "Foundation/TextureResource/TextureResource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace terrain_test;
namespace et = engine::terrain;
namespace fs = foundation::scene;
using et::TerrainComponentManager;
using et::TerrainRenderData;
using heightfield::Heightfield;
using terrain::TerrainResource;

// A heightfield of `size` samples per side over 128 x 128 metres, heights 0 to 10, samples
// counting up; optionally one hole in the first chunk.
core::RefPtr<Heightfield> Ground(int32_t size = 129, bool hole = false)
{
    // The extent is the same for each size, so `size` changes the sample spacing and the number of
    // chunks: 65 gives one chunk, 129 gives four.
    auto field = core::MakeRef<Heightfield>(core::DefaultAllocator(), size, core::Float2{128, 128}, 0.0f, 10.0f);
    for (uint64_t i = 0; i < field->Samples().Size(); ++i)
        field->Samples()[i] = uint16_t(i * 7);
    if (hole)
        field->SetHole(10, 10, true);
    return field;
}

// The heightfield is set directly, so no resource loading is involved. Splat weights, base
// textures and palette stay unset until a test adds them.
core::RefPtr<TerrainResource> Resource(core::RefPtr<Heightfield> field)
{
    auto terrain = core::MakeRef<TerrainResource>(core::DefaultAllocator());
    terrain->heightfield.SetDirect(std::move(field));
    return terrain;
}

// A texture product standing for a loaded texture: only its view is read.
core::RefPtr<texture::Texture> FakeTexture(uintptr_t view)
{
    // The view is a number turned into a pointer. Tests may compare it but must not read through
    // it, as there is no object at that address.
    auto made = core::MakeRef<texture::Texture>(core::DefaultAllocator());
    made->Adopt(nullptr, nullptr, reinterpret_cast<rhi::TextureView*>(view), nullptr, 4, 4,
                rhi::TextureFormat::RGBA8Unorm, false);
    return made;
}

// Fills albedo and leaves the other arrays empty, for which the cache makes no textures. A 4 x 4
// layer with one level is 64 bytes, so two layers need 128.
core::RefPtr<terrain::TerrainPaletteData> PaletteOf(uint32_t layers)
{
    auto palette = core::MakeRef<terrain::TerrainPaletteData>(core::DefaultAllocator());
    palette->size = 4;
    palette->mipCount = 1;
    palette->layerCount = layers;
    palette->albedo.Resize(terrain::TerrainPaletteData::SliceBytes(4, 1) * layers);
    return palette;
}

// A scene with one terrain manager on its own recording device. The device is declared before the
// scene, so it is still there when the scene is torn down.
struct World
{
    World()
    {
        manager = scene.AddSystem<TerrainComponentManager>();
        // A null retire queue means that replaced objects are destroyed at once, so live counts
        // can be checked without a flush. The 7 is the renderer id that records carry.
        manager->SetRenderContext(&device, 7, nullptr);
    }
    // Makes each test that uses a World a leak check as well: once the manager has cleared its
    // caches, the device must have no live object.
    ~World()
    {
        manager->ClearGpu();
        EXPECT_EQ(device.Live(), 0) << "the caches left objects behind";
    }
    fs::EntityHandle Add(core::RefPtr<TerrainResource> terrain, const char8_t* name = u8"terrain")
    {
        const fs::EntityHandle entity = scene.CreateEntity(name);
        manager->Add(entity)->terrain.SetDirect(std::move(terrain));
        return entity;
    }
    // Resets the scene before filling it, so records of an earlier call must not be used after the
    // next one. A test that needs something from an older frame has to copy it first.
    std::vector<const TerrainRenderData*> Extract()
    {
        extracted.Reset();
        manager->ExtractRenderData(extracted);
        std::vector<const TerrainRenderData*> out;
        for (foundation::render::RenderData* data : extracted.Items())
            out.push_back(static_cast<const TerrainRenderData*>(data));
        return out;
    }

    RecordingDevice device;
    fs::Scene scene{core::DefaultAllocator(), u8"terrain"};
    TerrainComponentManager* manager = nullptr;
    foundation::render::ExtractedScene extracted{core::DefaultAllocator()};
};

} // namespace

// One terrain with a hole, its own transform and non-default settings, checked field by field.
// What is not set on the resource must arrive as null or zero.
TEST(TerrainManager, ARecordCarriesTheTerrainsChunksTexturesAndValues)
{
    World w;
    auto field = Ground(129, true);
    auto terrain = Resource(field);
    terrain->base.tileScale = 2.5f;
    terrain->heightBlendContrast = 0.6f;
    const fs::EntityHandle entity = w.Add(terrain);
    w.scene.SetLocalPosition(entity, {10.0f, 2.0f, -4.0f});
    w.manager->Get(entity)->lodBias = 1.5f;

    const std::vector<const TerrainRenderData*> records = w.Extract();
    ASSERT_EQ(records.size(), 1u);
    const TerrainRenderData& r = *records[0];
    EXPECT_EQ(r.category, 0);
    EXPECT_EQ(r.rendererId, 7);
    EXPECT_EQ(r.isMesh, 0);
    EXPECT_EQ(r.stateKey, 0u);
    EXPECT_EQ(r.castShadows, 1);
    EXPECT_EQ(r.entity, engine::render::PackEntity(entity));
    EXPECT_EQ(r.world, w.scene.GetWorldMatrix(entity));
    // The translation lies in the fourth row of the matrix, so m[3][0] is the x position.
    EXPECT_EQ(r.world.m[3][0], 10.0f);
    EXPECT_EQ(r.size, 129);
    EXPECT_EQ(r.worldSize.x, 128.0f);
    EXPECT_EQ(r.worldSize.y, 128.0f);
    EXPECT_EQ(r.minY, 0.0f);
    EXPECT_EQ(r.maxY, 10.0f);
    // Written out here and not taken from the engine's table, so a changed threshold fails this
    // test. They fall from level to level.
    const float thresholds[7] = {1.0f, 0.25f, 0.08f, 0.03f, 0.012f, 0.005f, 0.002f};
    ASSERT_EQ(r.lodThresholdCount, 7u);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(r.lodThresholds[i], thresholds[i]) << i;
    EXPECT_EQ(r.lodBias, 1.5f);

    // Arena copies of the chunk list and the quadtree.
    const TerrainComponentManager::ChunkCache* cache = w.manager->GetOrBuildChunks(field.Get());
    ASSERT_NE(cache, nullptr);
    ASSERT_EQ(r.chunkCount, 4u);
    // Different addresses with equal bytes prove a copy. The record therefore does not depend on
    // the cache's own array, which a later rebuild may replace.
    EXPECT_NE(r.chunks, cache->chunks.Data());
    EXPECT_EQ(std::memcmp(r.chunks, cache->chunks.Data(), 4 * sizeof(terrain::TerrainChunk)), 0);
    ASSERT_EQ(r.nodeCount, cache->quadtree.NodeCount());
    // Four chunks as leaves and one root above them.
    EXPECT_EQ(r.nodeCount, 5u);
    // The sizeof operand is not evaluated, so naming a member without an object is fine here; it
    // yields the size of one node.
    EXPECT_EQ(std::memcmp(r.nodes, cache->quadtree.Nodes().Data(), r.nodeCount * sizeof(TerrainRenderData::nodes[0])), 0);

    // The textures and holed meshes of the caches.
    ASSERT_EQ(w.manager->HeightTextureCount(), 1u);
    EXPECT_NE(r.heightView, nullptr);
    EXPECT_EQ(w.device.made["terrain.height"], 1);
    ASSERT_EQ(w.manager->HoleTextureCount(), 1u);
    EXPECT_NE(r.holeView, nullptr);
    // The hole at (10, 10) lies away from the chunk edges at 64, so no neighbour shares it and one
    // chunk needs its own mesh.
    EXPECT_EQ(w.manager->HoledMeshCount(field->Uid()), 1u);
    ASSERT_EQ(r.holedMeshCount, 1u);
    EXPECT_EQ(r.holedMeshes[0].chunkIndex, 0u);

    // Without splat weights, base textures or palette: null views and no palette layers.
    for (rhi::TextureView* view : {r.splatWeightsView, r.splatIndicesView, r.baseAlbedoView, r.baseNormalView,
                                   r.baseOrmView, r.baseHeightView})
        EXPECT_EQ(view, nullptr);
    EXPECT_EQ(r.palette.albedo, nullptr);
    EXPECT_EQ(r.palette.tileScales, nullptr);
    EXPECT_EQ(r.paletteLayerCount, 0u);
    EXPECT_EQ(r.baseTileScale, 2.5f);
    EXPECT_EQ(r.heightBlendContrast, 0.6f);

    // Centred on the chunk bounds' centre moved by the world matrix.
    const core::Float3 centre = cache->bounds.Center();
    EXPECT_FLOAT_EQ(r.boundsCenter.x, centre.x + 10.0f);
    EXPECT_FLOAT_EQ(r.boundsCenter.y, centre.y + 2.0f);
    EXPECT_FLOAT_EQ(r.boundsCenter.z, centre.z - 4.0f);
    EXPECT_FLOAT_EQ(r.boundsRadius, core::Length(cache->bounds.Extents()));
}

// Sets all optional parts of the resource and extracts two frames. The first builds splats and
// palette, the second must find them in the caches.
TEST(TerrainManager, ARecordTakesSplatBaseAndPaletteFromTheResource)
{
    World w;
    auto terrain = Resource(Ground());
    auto weights = core::MakeRef<terrain::SplatWeights>(core::DefaultAllocator(), 8, 8);
    terrain->weights.SetDirect(weights);
    auto albedo = FakeTexture(0x1000), normal = FakeTexture(0x2000), orm = FakeTexture(0x3000),
         height = FakeTexture(0x4000);
    terrain->base.albedo.SetDirect(albedo);
    terrain->base.normal.SetDirect(normal);
    terrain->base.orm.SetDirect(orm);
    terrain->base.height.SetDirect(height);
    // The scales come from the layer list and the arrays from the palette. Both have two entries,
    // so each palette layer has a scale of its own.
    terrain->layers.Resize(2);
    terrain->layers[0].tileScale = 3.0f;
    terrain->layers[1].tileScale = 5.0f;
    terrain->palette = PaletteOf(2);
    w.Add(terrain);

    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        const std::vector<const TerrainRenderData*> records = w.Extract();
        ASSERT_EQ(records.size(), 1u);
        const TerrainRenderData& r = *records[0];
        EXPECT_NE(r.splatWeightsView, nullptr);
        EXPECT_NE(r.splatIndicesView, nullptr);
        EXPECT_EQ(r.baseAlbedoView, reinterpret_cast<rhi::TextureView*>(0x1000));
        EXPECT_EQ(r.baseNormalView, reinterpret_cast<rhi::TextureView*>(0x2000));
        EXPECT_EQ(r.baseOrmView, reinterpret_cast<rhi::TextureView*>(0x3000));
        EXPECT_EQ(r.baseHeightView, reinterpret_cast<rhi::TextureView*>(0x4000));
        EXPECT_NE(r.palette.albedo, nullptr);
        ASSERT_NE(r.palette.tileScales, nullptr);
        EXPECT_EQ(r.paletteLayerCount, 2u);
        EXPECT_EQ(r.holeView, nullptr) << "no holes";
        EXPECT_EQ(r.holedMeshCount, 0u);
        // The buffer lies in memory the CPU can map, so what was written can be read back: one
        // float per layer in layer order.
        const float* scales = static_cast<const float*>(r.palette.tileScales->Map());
        EXPECT_EQ(scales[0], 3.0f);
        EXPECT_EQ(scales[1], 5.0f);
    }
    EXPECT_EQ(w.manager->SplatTextureCount(), 1u);
    EXPECT_EQ(w.manager->PaletteTextureCount(), 1u);
    // Counted over both frames. A second buffer would mean that the unchanged scales had caused a
    // rebuild.
    EXPECT_EQ(w.device.made["terrain.tileScales"], 1) << "the same scales in the second frame reuse the palette";
    EXPECT_EQ(w.manager->HoleTextureCount(), 0u);

    // A palette whose arrays cannot be made is drawn as none.
    World refused;
    auto other = Resource(Ground());
    other->palette = PaletteOf(2);
    refused.Add(other);
    // Set before the first Extract, because textures are made during extraction and not in Add.
    // The height texture takes the one allowance, so the palette is refused while the terrain
    // itself still gets its record.
    refused.device.texturesAllowed = 1; // the height texture only
    const std::vector<const TerrainRenderData*> records = refused.Extract();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->palette.albedo, nullptr);
    EXPECT_EQ(records[0]->paletteLayerCount, 0u);
}

// Tests the reasons for skipping in three steps: the flags of the entity and component, the active
// state inherited from a parent, and resources that have too little to draw.
TEST(TerrainManager, HiddenInactiveUnresolvedAndSmallTerrainsGiveNoRecord)
{
    World w;
    const fs::EntityHandle hidden = w.Add(Resource(Ground()), u8"hidden");
    const fs::EntityHandle inactive = w.Add(Resource(Ground()), u8"inactive");
    // Both terrains are drawn once first. This shows that they are extractable and fills the
    // caches whose entries are counted after hiding.
    ASSERT_EQ(w.Extract().size(), 2u);
    EXPECT_EQ(w.manager->HeightTextureCount(), 2u);
    EXPECT_EQ(w.manager->ChunkCacheCount(), 2u);

    w.manager->Get(hidden)->visible = false;
    w.scene.SetActive(inactive, false);
    EXPECT_TRUE(w.Extract().empty());
    EXPECT_EQ(w.manager->HeightTextureCount(), 2u) << "the cache entries stay";
    EXPECT_EQ(w.manager->ChunkCacheCount(), 2u);
    // An entity under an inactive parent is not effectively active either.
    w.manager->Get(hidden)->visible = true;
    w.scene.SetActive(inactive, true);
    // The formerly hidden entity is now visible and was never deactivated itself, so only its
    // parent can keep it from being extracted.
    w.scene.SetParent(hidden, inactive);
    w.scene.SetActive(inactive, false);
    EXPECT_TRUE(w.Extract().empty());

    struct Case
    {
        const char* name;
        std::function<core::RefPtr<TerrainResource>()> make;
        size_t records;
    };
    // A chunk spans 64 steps and needs 65 samples per side. 64 samples are one short and give no
    // chunk; 65 give exactly one.
    const Case cases[] = {
        {"no resource", [] { return core::RefPtr<TerrainResource>(); }, 0},
        {"no heightfield", [] { return core::MakeRef<TerrainResource>(core::DefaultAllocator()); }, 0},
        {"an empty heightfield", [] { return Resource(core::MakeRef<Heightfield>(core::DefaultAllocator())); }, 0},
        {"2 samples", [] { return Resource(Ground(2)); }, 0},
        {"64 samples", [] { return Resource(Ground(64)); }, 0},
        {"65 samples", [] { return Resource(Ground(65)); }, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh world per case keeps the texture counts apart, so a count above 0 can come from
        // this case alone.
        World one;
        one.Add(c.make());
        const std::vector<const TerrainRenderData*> records = one.Extract();
        ASSERT_EQ(records.size(), c.records);
        if (c.records == 1)
            EXPECT_EQ(records[0]->chunkCount, 1u);
        else
            EXPECT_EQ(one.manager->HeightTextureCount(), 0u) << "nothing is uploaded for it";
    }
}

// The two terrains have separate resources over one heightfield, so sharing shows that the caches
// go by the heightfield and not by the terrain. What the device made is counted per label to see
// how often each cache builds.
TEST(TerrainManager, TerrainsOnOneHeightfieldShareItsCachesAndRebuildThemOnceWhenItsVersionMoves)
{
    World w;
    auto field = Ground(129, true);
    w.Add(Resource(field), u8"a");
    w.Add(Resource(field), u8"b");
    std::vector<const TerrainRenderData*> records = w.Extract();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(w.manager->ChunkCacheCount(), 1u);
    EXPECT_EQ(w.manager->HeightTextureCount(), 1u);
    EXPECT_EQ(records[0]->heightView, records[1]->heightView);
    EXPECT_EQ(records[0]->holeView, records[1]->holeView);
    EXPECT_NE(records[0]->chunks, records[1]->chunks) << "each record has its own copy";
    EXPECT_EQ(std::memcmp(records[0]->chunks, records[1]->chunks, 4 * sizeof(terrain::TerrainChunk)), 0);
    // A copy, as the device goes on counting; the steady frame and the edit are both compared with
    // it.
    const std::map<std::string, int> first = w.device.made;
    EXPECT_EQ(first.at("terrain.height"), 1);
    EXPECT_EQ(first.at("terrain.holes"), 1);
    // One holed chunk needs several index buffers, one for each detail level that gets one. The
    // number is taken from the first build and not written down here.
    const int holedBuffers = first.at("terrain.holed.indices");
    EXPECT_GT(holedBuffers, 0);

    // A steady frame builds nothing.
    ASSERT_EQ(w.Extract().size(), 2u);
    // Compares the counts of all labels at once, so a needless rebuild in whichever cache would
    // show.
    EXPECT_EQ(w.device.made, first);

    // An edit with a raised version: the hole moves to the last chunk.
    field->SetHole(10, 10, false);
    // Again exactly one chunk has a hole, now chunk 3 (x and z from 64 to 128). The rebuild
    // therefore makes as many index buffers as the first build, and the total doubles.
    field->SetHole(100, 100, true);
    // The two edits leave the version alone. Without the bump the next frame would keep the
    // chunks, textures and meshes of the old hole.
    field->BumpVersion();
    const TerrainComponentManager::ChunkCache* before = nullptr;
    records = w.Extract();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(w.device.made["terrain.height"], 2) << "one new height texture for both terrains";
    EXPECT_EQ(w.device.made["terrain.holes"], 2);
    EXPECT_EQ(w.device.made["terrain.holed.indices"], 2 * holedBuffers) << "one holed-mesh build";
    EXPECT_EQ(w.manager->HeightTextureCount(), 1u);
    EXPECT_EQ(w.manager->ChunkCacheCount(), 1u);
    before = w.manager->GetOrBuildChunks(field.Get());
    // A new heightfield starts at version 1 and was bumped once. The chunk cache stores the
    // version it was built from.
    EXPECT_EQ(before->version, 2u);
    EXPECT_FALSE(before->chunks[0].hasHoles);
    EXPECT_TRUE(before->chunks[3].hasHoles);
    for (const TerrainRenderData* r : records)
    {
        ASSERT_EQ(r->holedMeshCount, 1u);
        EXPECT_EQ(r->holedMeshes[0].chunkIndex, 3u);
        EXPECT_TRUE(r->chunks[3].hasHoles);
    }
    // Pointer equality shows that asking again with an unchanged version does not replace the
    // entry.
    EXPECT_EQ(w.manager->GetOrBuildChunks(field.Get()), before) << "a current entry is returned as it is";
}

// Fills each kind of GPU cache first, so that the clear has something to release in all of them.
TEST(TerrainManager, ClearGpuTwiceIsHarmlessAndStopsExtraction)
{
    World w;
    auto field = Ground(129, true);
    auto terrain = Resource(field);
    terrain->weights.SetDirect(core::MakeRef<terrain::SplatWeights>(core::DefaultAllocator(), 4, 4));
    terrain->layers.Resize(1);
    terrain->palette = PaletteOf(1);
    w.Add(terrain);
    ASSERT_EQ(w.Extract().size(), 1u);
    EXPECT_GT(w.device.Live(), 0);

    w.manager->ClearGpu();
    EXPECT_EQ(w.device.Live(), 0) << "every cache gave its objects back";
    // The manager also lets go of its device. Extraction gives no records without one, and the
    // second ClearGpu has to cope with that state.
    EXPECT_EQ(w.manager->Device(), nullptr);
    for (uint64_t count : {w.manager->HeightTextureCount(), w.manager->HoleTextureCount(),
                           w.manager->SplatTextureCount(), w.manager->PaletteTextureCount(),
                           w.manager->HoledMeshCount(field->Uid())})
        EXPECT_EQ(count, 0u);
    // Chunk lists and quadtrees are plain CPU data, so they survive the loss of the device and
    // need no rebuild afterwards.
    EXPECT_EQ(w.manager->ChunkCacheCount(), 1u) << "the chunk caches stay";
    w.manager->ClearGpu();
    EXPECT_TRUE(w.Extract().empty());
    EXPECT_EQ(w.device.Live(), 0);

    // A new render context extracts again.
    w.manager->SetRenderContext(&w.device, 7, nullptr);
    // The same device is set again. The GPU caches start empty and are filled anew by this
    // extraction; the destructor of World then clears them once more.
    EXPECT_EQ(w.Extract().size(), 1u);
}

TEST(TerrainManager, ReplacedObjectsGoToTheRetireQueueWhenOneIsSet)
{
    World w;
    // Declared after the World and so destroyed before it. The manager must have given up its
    // objects by then, which is why ClearGpu and Flush are called at the end of the test.
    foundation::render::GpuRetireQueue retire;
    retire.Initialize(&w.device, 1);
    // Takes the place of the null queue that World set in its constructor.
    w.manager->SetRenderContext(&w.device, 7, &retire);
    auto field = Ground();
    w.Add(Resource(field));
    ASSERT_EQ(w.Extract().size(), 1u);
    field->BumpVersion();
    ASSERT_EQ(w.Extract().size(), 1u);
    EXPECT_EQ(retire.PendingCount(), 2u) << "the old height texture and its view";
    w.manager->ClearGpu();
    // The two objects of the old version are still waiting, and clearing adds the current texture
    // and view: 2 + 2 = 4.
    EXPECT_EQ(retire.PendingCount(), 4u);
    // The objects are still alive while they wait. Without the flush the live count checked in the
    // destructor of World would not be 0.
    retire.Flush();
}

// A terrain scaled by 3 has three times the radius, so a camera that sees only its far edge keeps
// it; with the unscaled radius its sphere would lie wholly behind the camera.
TEST(TerrainManager, TheBoundingRadiusFollowsTheWorldScaleAndViewCullingKeepsAnEdgeInView)
{
    World w;
    const fs::EntityHandle entity = w.Add(Resource(Ground()));
    core::Transform scaled;
    scaled.scale = {3.0f, 3.0f, 3.0f};
    w.scene.SetLocalTransform(entity, scaled);
    std::vector<const TerrainRenderData*> records = w.Extract();
    ASSERT_EQ(records.size(), 1u);
    const core::AABB bounds = w.manager->GetOrBuildChunks(w.manager->Get(entity)->terrain.Get()->heightfield.Get())->bounds;
    // With equal scale on all axes the radius grows by that factor. The half diagonal of about 91
    // becomes about 272.
    EXPECT_FLOAT_EQ(records[0]->boundsRadius, 3.0f * core::Length(bounds.Extents()));

    // Standing over x = 150 (the terrain reaches 192) and looking away from its centre.
    foundation::render::ViewCamera camera;
    // The camera looks along +x from x = 150. The scaled sphere reaches to about 272 and so passes
    // in front of it; the unscaled one ends near 91, well behind it.
    camera.view = core::Float4x4::LookAtRH({150, 20, 0}, {300, 20, 0}, {0, 1, 0});
    camera.projection = core::Float4x4::PerspectiveFovRH(1.0f, 1.5f, 0.1f, 1000.0f);
    camera.position = {150, 20, 0};
    foundation::render::RenderView view;
    view.Bind(&w.extracted, camera, foundation::render::ViewSettings{}, nullptr, rhi::TextureFormat::RGBA8Unorm, 8, 8);
    core::Array<foundation::render::DrawItem> scratch;
    view.BuildDrawList(scratch, true);
    EXPECT_EQ(view.DrawList().Size(), 1u) << "kept while its edge is in view";

    // The same view culls the sphere of the unscaled radius.
    const_cast<TerrainRenderData*>(records[0])->boundsRadius = core::Length(bounds.Extents());
    view.BuildDrawList(scratch, true);
    EXPECT_EQ(view.DrawList().Size(), 0u);
}

// Shadow passes take the terrain only when both the component and its asset cast shadows; the
// forward pass draws it either way.
TEST(TerrainManager, ShadowCastingNeedsBothTheComponentsAndTheResourcesFlag)
{
    struct Case
    {
        bool component;
        bool resource;
        uint8_t casts;
    };
    // All four combinations, so that neither flag alone can be enough.
    const Case cases[] = {{true, true, 1}, {false, true, 0}, {true, false, 0}, {false, false, 0}};
    for (const Case& c : cases)
    {
        // Shows the flags as digits in a failure message: "10" is a casting component on a
        // resource that does not cast.
        SCOPED_TRACE(std::to_string(c.component) + std::to_string(c.resource));
        World w;
        auto terrain = Resource(Ground());
        terrain->castShadows = c.resource;
        w.manager->Get(w.Add(terrain))->castShadows = c.component;
        const std::vector<const TerrainRenderData*> records = w.Extract();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]->castShadows, c.casts);

        // Left empty: building the lists needs no registered renderer, as nothing is drawn here.
        foundation::render::RendererRegistry registry;
        {
            foundation::render::RenderFrame frame(core::DefaultAllocator(), w.device, registry, 1);
            foundation::render::RenderFrame::SceneShadowCtx shadows(core::DefaultAllocator());
            frame.BuildShadowCasterList(w.extracted, shadows);
            // There is one terrain in the scene, so the number of casters is the same 0 or 1 as
            // the flag.
            EXPECT_EQ(shadows.casterDraws.Size(), c.casts);
        }
        foundation::render::ViewCamera camera;
        // Looks at the centre of the terrain from outside its edge, so the sphere is in view and
        // culling cannot be the reason for a missing draw.
        camera.view = core::Float4x4::LookAtRH({0, 50, 150}, {0, 0, 0}, {0, 1, 0});
        camera.projection = core::Float4x4::PerspectiveFovRH(1.0f, 1.5f, 0.1f, 1000.0f);
        foundation::render::RenderView view;
        view.Bind(&w.extracted, camera, foundation::render::ViewSettings{}, nullptr, rhi::TextureFormat::RGBA8Unorm, 8, 8);
        core::Array<foundation::render::DrawItem> scratch;
        view.BuildDrawList(scratch, true);
        EXPECT_EQ(view.DrawList().Size(), 1u) << "the forward pass draws it";
    }
}
