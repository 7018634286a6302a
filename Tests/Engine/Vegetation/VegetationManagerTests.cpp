// The terrain vegetation scene system headless, over real heightfields, splat weights and masks
// and the real scatter: how many sets an extraction builds and draws, distance culling and
// thinning, where prop transforms go, which edits rebuild what, cache keys and eviction, the
// terrain search, the pinned hashes, the warnings, and the bounds on scene-file values.
#include "Engine/Render/Extract.h"
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Vegetation/VegetationDomain.h"
#include "Engine/Vegetation/VegetationManager.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Render/Data.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/TerrainResource/SplatWeights.h"
#include "Foundation/TerrainResource/TerrainResource.h"
#include "Foundation/VegetationResource/VegetationResource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fr = foundation::render;
namespace ev = engine::vegetation;
namespace et = engine::terrain;
using ev::TerrainVegetationComponentManager;
using foundation::geometry::StaticMesh;
using foundation::heightfield::Heightfield;
using foundation::heightfield::HeightfieldRegion;
using foundation::terrain::SplatWeights;
using foundation::terrain::TerrainResource;
using foundation::vegetation::VegetationMask;
using foundation::vegetation::VegetationPlacement;
using Manager = TerrainVegetationComponentManager;

// Cache keys are layer indices, with this bit added for prop layers. Procedural layer 0 and prop
// layer 0 of one entity therefore have the keys 0 and kProp and do not collide.
constexpr uint32_t kProp = Manager::kPropLayerBit;

// Collects log lines for as long as it lives. Tests that count warnings declare it ahead of their
// World, so it is listening before the scene exists and is removed from the global logger after
// the scene is gone.
class LogCapture final : public core::ILogSink
{
public:
    LogCapture() { core::GlobalLogger().AddSink(this); }
    ~LogCapture() override { core::GlobalLogger().RemoveSink(this); }
    void Write(core::LogLevel level, core::StringView category, core::StringView message) override
    {
        // Other levels and categories are dropped, so the tests can compare exact line counts
        // without noise from the rest of the engine.
        if (level == core::LogLevel::Warning && std::string(category.begin(), category.end()) == "Vegetation")
            lines.emplace_back(message.begin(), message.end());
    }
    std::vector<std::string> lines;
};

core::Float4x4 At(float x, float y, float z)
{
    core::Float4x4 m = core::Float4x4::Identity();
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// A terrain of `size` samples over 256 x 256 m, heights 0 to 100 m, all samples at 0, on the
// entity "terrain"; the vegetation component sits on the same entity unless a test moves it.
struct World
{
    // The default of 257 samples over 256 m gives cells of 1 m and 4 x 4 chunks of 64 m. The
    // terrain is centred on the origin, so sample s lies at s - 128 m, and x = 10 falls in column
    // (10 + 128) / 64 = 2.
    explicit World(int32_t size = 257)
    {
        terrains = scene.AddSystem<et::TerrainComponentManager>();
        ev::AddVegetationSceneManagers(scene);
        veg = scene.GetSystem<Manager>();
        field = core::MakeRef<Heightfield>(core::DefaultAllocator(), size, core::Float2{256, 256}, 0.0f, 100.0f);
        resource = core::MakeRef<TerrainResource>(core::DefaultAllocator());
        resource->heightfield.SetDirect(field);
        mesh = core::MakeRef<StaticMesh>(core::DefaultAllocator());
        // The mesh has no geometry. The bounds are written by hand because the sets' bounds, and
        // with them the fade distances, depend on the mesh's size.
        mesh->bounds = {{-0.5f, 0.0f, -0.5f}, {0.5f, 1.0f, 0.5f}};
        terrain = scene.CreateEntity(u8"terrain");
        terrains->Add(terrain)->terrain.SetDirect(resource);
        plants = terrain;
    }
    // Fetches the component of the plants entity, or adds it on first use. Tests make their edits
    // through this mutable access, which is one of the write paths the manager has to notice.
    ev::TerrainVegetationComponent& Veg()
    {
        ev::TerrainVegetationComponent* c = veg->Get(plants);
        return c ? *c : *veg->Add(plants);
    }
    // The default density of 1/16 per square metre puts 64 x 64 / 16 = 256 plants in a chunk. The
    // slope limit of 90 degrees rejects no ground, and the fade starts beyond the whole terrain,
    // so counts are exact unless a test changes a field.
    ev::ProceduralVegetationLayer& Grass(float density = 0.0625f)
    {
        ev::ProceduralVegetationLayer& layer = Veg().proceduralLayers.EmplaceBack();
        layer.name = u8"grass";
        layer.mesh.SetDirect(mesh);
        layer.placement = VegetationPlacement::Uniform;
        layer.density = density;
        layer.maxSlopeDegrees = 90.0f;
        layer.fadeStart = 1000.0f;
        layer.fadeEnd = 2000.0f;
        return layer;
    }
    // The transforms are relative to the terrain, and the scale range of 1 to 1 leaves no
    // variation. As with Grass, the fade lies beyond the terrain, so props are drawn in full by
    // default.
    ev::PropVegetationLayer& Rocks(std::vector<core::Float4x4> transforms)
    {
        ev::PropVegetationLayer& layer = Veg().propLayers.EmplaceBack();
        layer.name = u8"rocks";
        layer.mesh.SetDirect(mesh);
        layer.scaleRange = {1.0f, 1.0f};
        layer.fadeStart = 1000.0f;
        layer.fadeEnd = 2000.0f;
        for (const core::Float4x4& m : transforms)
            layer.instances.PushBack(m);
        return layer;
    }
    // Runs one extraction of the vegetation system alone, which is why the cast to multi-mesh
    // records holds. Without hasView no view origin is set and no distance fade applies. The
    // pointers belong to `extracted`, so read them before the next call resets it.
    std::vector<const fr::MultiMeshRenderData*> Extract()
    {
        extracted.Reset();
        if (hasView)
            extracted.SetViewOrigin(view);
        veg->ExtractRenderData(extracted);
        std::vector<const fr::MultiMeshRenderData*> out;
        for (fr::RenderData* data : extracted.Items())
            out.push_back(static_cast<const fr::MultiMeshRenderData*>(data));
        return out;
    }
    // A missing cache is reported as a failure with its key, and an empty one is returned in its
    // place, so the reference is valid in both cases.
    const Manager::LayerCache& Cache(uint32_t key) const
    {
        const Manager::LayerCache* cache = veg->FindCache(plants, key);
        EXPECT_NE(cache, nullptr) << key;
        static const Manager::LayerCache none;
        return cache ? *cache : none;
    }

    fs::Scene scene{core::DefaultAllocator(), u8"vegetation"};
    et::TerrainComponentManager* terrains = nullptr;
    Manager* veg = nullptr;
    core::RefPtr<Heightfield> field;
    core::RefPtr<TerrainResource> resource;
    core::RefPtr<StaticMesh> mesh;
    fs::EntityHandle terrain;
    fs::EntityHandle plants;
    fr::ExtractedScene extracted{core::DefaultAllocator()};
    bool hasView = false;
    core::Float3 view;
};

// Distance from a point to the surface of a sphere, 0 inside it. It follows the measure the
// manager fades by, and one test below relies on the two agreeing to the last bit.
float Distance(core::Float3 a, core::Float3 c, float r)
{
    const core::Float3 d = a - c;
    return std::max(0.0f, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) - r);
}

} // namespace

TEST(VegetationManager, HashesAndKeysArePinned)
{
    const fs::EntityHandle handle{5, 3};
    // The literals catch any change to the hash functions. A different seed would scatter a layer
    // differently, so existing scenes would change their look without an edit.
    EXPECT_EQ(Manager::CacheKey(handle, 2), 0x627be9ed5b7827f7ull);
    EXPECT_EQ(Manager::CacheKey(handle, 2 | kProp), 0x627b69ed5b774e77ull);
    EXPECT_EQ(Manager::SetSeed(core::Guid(0x0123456789abcdefull, 0xfedcba9876543210ull), 0x80000001u, 2, 3),
              0x45047db7af35ecd5ull);
    const core::Float4x4 one = core::Float4x4::Identity();
    EXPECT_EQ(Manager::InstancesHash(core::Span<const core::Float4x4>(&one, 1)), 0xee4beedb1f816c74ull);

    // A set's seed is the one of its owner, layer and chunk.
    World w;
    w.Grass();
    w.Extract();
    const Manager::LayerCache& cache = w.Cache(0);
    // After one extraction the cache holds an entry for each of the 16 chunks, although the
    // default budget has built four of them.
    ASSERT_EQ(cache.sets.Size(), 16u);
    // Sets are stored row by row, four to a row: index 6 is row 1, column 2. SetSeed takes the
    // column before the row, hence 2, 1.
    EXPECT_EQ(cache.sets[6].seed, Manager::SetSeed(w.scene.GetEntityId(w.plants), 0, 2, 1));
    EXPECT_EQ(w.veg->SerializationTypeId(), core::StringView(u8"terrainVegetation"));
    EXPECT_FALSE(w.veg->IsSimulationOnly());
}

TEST(VegetationManager, BuildsWithinTheBudgetPerExtraction)
{
    {
        // A chunk spans 64 cells and so needs 65 samples a side. With 64 samples there are 63
        // cells and no chunk fits, yet the layer still gets its cache.
        World w(64);
        w.Grass();
        EXPECT_TRUE(w.Extract().empty());
        EXPECT_EQ(w.veg->CacheCount(), 1u);
        EXPECT_TRUE(w.Cache(0).sets.IsEmpty()) << "64 samples a side hold no whole chunk";
    }
    {
        World w;
        w.Grass();
        for (uint64_t round = 1; round <= 5; ++round)
        {
            const auto records = w.Extract();
            // With the default budget of four sets per extraction the rounds reach 4, 8, 12, 16
            // and 16. The fifth round shows that a finished layer builds nothing more.
            const uint64_t built = std::min<uint64_t>(4 * round, 16);
            EXPECT_EQ(records.size(), built) << round;
            EXPECT_EQ(w.veg->BuildCount(), built) << round;
            EXPECT_EQ(w.veg->BuiltSetCount(), built) << round;
        }
        EXPECT_EQ(w.veg->InstanceCount(), 16u * 256u) << "a uniform 1/16 per m2 over 64 x 64 m";
    }
    {
        World w;
        // A budget of 0 stops procedural building altogether, so what appears below comes from the
        // prop layer, whose two rocks lie in chunks 10 and 0.
        w.veg->SetBuildBudget(0);
        w.Grass();
        w.Rocks({At(10, 0, 10), At(-100, 0, -100)});
        const auto records = w.Extract();
        EXPECT_EQ(records.size(), 2u) << "prop sets build past the budget, procedural ones not";
        EXPECT_EQ(w.veg->BuildCount(), 16u) << "every prop set, also the empty ones";
        for (const fr::MultiMeshRenderData* r : records)
            EXPECT_EQ(r->mesh, w.mesh.Get());
    }
}

TEST(VegetationManager, FadesCullAndThinByDistance)
{
    std::vector<core::Float4x4> hundred;
    // A 10 x 10 grid from -120 to -111 m in x and z, well inside chunk 0, which covers -128 to -64
    // m. All hundred props land in one set, so one record carries them all.
    for (int i = 0; i < 100; ++i)
        hundred.push_back(At(-120.0f + float(i % 10), 0.0f, -120.0f + float(i / 10)));
    World w;
    ev::PropVegetationLayer& rocks = w.Rocks(hundred);
    ASSERT_EQ(w.Extract().size(), 1u);
    const Manager::ChunkSet& set = w.Cache(kProp).sets[0];
    ASSERT_EQ(set.worldInstances.Size(), 100u);

    // t = 0.5 keeps half: 100 draw 50.
    w.hasView = true;
    // Places the camera 20 m outside the set's bounding sphere. The distance is then computed
    // again from the stored positions, because the test of fadeEnd below needs the same rounded
    // value the manager gets.
    w.view = set.worldCenter + core::Float3{set.worldRadius + 20.0f, 0.0f, 0.0f};
    const float dist = Distance(w.view, set.worldCenter, set.worldRadius);
    // The fade position is (dist - fadeStart) / (fadeEnd - fadeStart) = 10 / 20 = 0.5.
    w.Veg().propLayers[0].fadeStart = dist - 10.0f;
    w.Veg().propLayers[0].fadeEnd = dist + 10.0f;
    auto records = w.Extract();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->instanceCount, 50u);
    // Thinning lowers the count and nothing else. The record still points at the start of the
    // set's full array and reserves room for all 100, so the drawn plants are the first 50.
    EXPECT_EQ(records[0]->reserveCount, 100u);
    EXPECT_EQ(records[0]->instances, set.worldInstances.Data());

    // A distance of exactly fadeEnd is skipped; just inside it draws.
    // fadeStart above fadeEnd: the cut alone, no thinning.
    w.Veg().propLayers[0].fadeStart = 1e6f;
    w.Veg().propLayers[0].fadeEnd = dist;
    EXPECT_TRUE(w.Extract().empty());
    // The next float above dist is the smallest change that lets the set draw, which pins the
    // comparison as strict.
    w.Veg().propLayers[0].fadeEnd = std::nextafter(dist, 1e9f);
    EXPECT_EQ(w.Extract().size(), 1u);
    (void)rocks;

    // fadeEnd <= 0: nothing with a view origin (nothing built either), everything in full without.
    World g;
    g.Grass().fadeEnd = 0.0f;
    g.Veg().proceduralLayers[0].fadeStart = 0.0f;
    g.hasView = true;
    EXPECT_TRUE(g.Extract().empty());
    // The distance test comes before the build, so sets that cannot be seen use up no build
    // budget.
    EXPECT_EQ(g.veg->BuildCount(), 0u);
    g.hasView = false;
    records = g.Extract();
    // Four records because this is the first extraction that builds, under the default budget.
    // Without a view origin even a fadeEnd of 0 does not cut.
    ASSERT_EQ(records.size(), 4u);
    for (const fr::MultiMeshRenderData* r : records)
        EXPECT_EQ(r->instanceCount, r->reserveCount);
}

TEST(VegetationManager, PropTransformsGoToTheirChunkAndHolesDropThem)
{
    World w;
    w.field->SetHole(200, 200, true);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    core::Float4x4 nanRotation = At(5, 0, 5);
    // The translation is finite and only one rotation element is not, so a check of the position
    // alone would let this transform through.
    nanRotation.m[0][1] = nan;
    // Four of the eight survive. For example, (-1000, 50) gives row (50 + 128) / 64 = 2 and a
    // column clamped to 0, while (1e30, -1e30) is clamped to column 3 of row 0. The prop at 72.5 m
    // falls over the hole and three are not finite.
    w.Rocks({At(-1000, 0, 50), At(1000, 0, -30), At(72.5f, 0, 72.5f), At(10, 0, 10), At(nan, 0, 0), At(inf, 0, 0),
             At(1e30f, 0, -1e30f), nanRotation});
    // Sample 200 is at 72 m; the cell (199..200) and (200..201) both touch it.
    w.Extract();
    const Manager::LayerCache& cache = w.Cache(kProp);
    ASSERT_EQ(cache.sets.Size(), 16u);
    auto countIn = [&cache](uint32_t row, uint32_t column) { return cache.sets[row * 4 + column].localInstances.Size(); };
    EXPECT_EQ(countIn(2, 0), 1u) << "outside to the west: the edge chunk of its row";
    EXPECT_EQ(countIn(1, 3), 1u) << "outside to the east";
    EXPECT_EQ(countIn(3, 3), 0u) << "over a hole";
    EXPECT_EQ(countIn(2, 2), 1u);
    EXPECT_EQ(countIn(0, 3), 1u) << "a huge translation is clamped to the edge";
    EXPECT_EQ(w.veg->InstanceCount(), 4u) << "non-finite transforms are dropped";
    const Manager::ChunkSet& west = cache.sets[8];
    // The prop stays at x = -1000 although it is filed under the edge chunk. If the bounds covered
    // just the chunk's ground, culling would go by the wrong place.
    EXPECT_LE(west.localBounds.min.x, -1000.0f) << "the set's bounds hold its props";
}

TEST(VegetationManager, EditsRebuildOnlyWhatTheyChange)
{
    World w;
    // A budget as large as the chunk count completes the layer in one extraction, so later changes
    // in BuildCount come from edits and not from building still under way.
    w.veg->SetBuildBudget(16);
    w.Grass();
    w.Extract();
    ASSERT_EQ(w.veg->BuildCount(), 16u);

    // Fades and shadow casting are read when the records are written and have no part in the
    // scatter, so they take effect at the next extraction without a rebuild.
    w.Veg().proceduralLayers[0].fadeStart = 3.0f;
    w.Veg().proceduralLayers[0].fadeEnd = 4000.0f;
    w.Veg().proceduralLayers[0].castShadows = true;
    auto records = w.Extract();
    EXPECT_EQ(w.veg->BuildCount(), 16u) << "draw-only fields";
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0]->castShadows, 1);
    EXPECT_EQ(records[0]->fadeEnd, 4000.0f);

    // Moving the terrain keeps the instances and bumps every version.
    const Manager::ChunkSet& set = w.Cache(0).sets[5];
    // Copied by value, because moving the terrain recomposes the world transforms inside the same
    // set, and a reference would show the new ones.
    const core::Float4x4 before = set.worldInstances[0];
    const uint32_t version = set.version;
    w.scene.SetLocalPosition(w.terrain, {10.0f, 2.0f, 0.0f});
    records = w.Extract();
    EXPECT_EQ(w.veg->BuildCount(), 16u);
    // The version goes out with the record as its instance revision, so it has to change whenever
    // the world transforms do, even when nothing was scattered again.
    EXPECT_EQ(set.version, version + 1);
    EXPECT_EQ(set.worldInstances[0].m[3][0], before.m[3][0] + 10.0f);
    EXPECT_EQ(set.worldInstances[0].m[3][1], before.m[3][1] + 2.0f);
    w.Extract();
    EXPECT_EQ(set.version, version + 1) << "an unchanged matrix composes nothing";

    // A rule the scatter reads resets the cache.
    w.Veg().proceduralLayers[0].density = 0.125f;
    // All 16 sets are built again, hence 32, and the doubled density gives 4096 / 8 = 512 plants
    // in each.
    w.Extract();
    EXPECT_EQ(w.veg->BuildCount(), 32u);
    EXPECT_EQ(w.veg->InstanceCount(), 16u * 512u);
}

TEST(VegetationManager, EveryWriterOfPropTransformsRebuildsAndASteadyOneDoesNot)
{
    World w;
    // The prop is moved along row 0 through the test: x = -100, -30, 10 and 100 fall in columns 0,
    // 1, 2 and 3. The set that holds it shows which write was picked up last.
    w.Rocks({At(-100, 0, -100)});
    w.Extract();
    const uint64_t builds = w.veg->BuildCount();
    auto countIn = [&w](uint32_t set) { return w.Cache(kProp).sets[set].localInstances.Size(); };
    ASSERT_EQ(countIn(0), 1u);
    w.Extract();
    EXPECT_EQ(w.veg->BuildCount(), builds) << "nothing written";

    // In place, same storage and count: through a mutable pointer...
    w.Veg().propLayers[0].instances[0] = At(-30, 0, -100);
    w.Extract();
    EXPECT_GT(w.veg->BuildCount(), builds);
    EXPECT_EQ(countIn(0), 0u);
    EXPECT_EQ(countIn(1), 1u);

    // ...through the reflection instance...
    const uint64_t afterPointer = w.veg->BuildCount();
    const core::Instance object = w.veg->GetComponentInstance(w.plants);
    ASSERT_NE(object.Pointer(), nullptr);
    static_cast<ev::TerrainVegetationComponent*>(object.Pointer())->propLayers[0].instances[0] = At(10, 0, -100);
    w.Extract();
    EXPECT_GT(w.veg->BuildCount(), afterPointer);
    EXPECT_EQ(countIn(2), 1u);

    // ...and through a record read.
    core::MemoryStream stream(core::DefaultAllocator());
    {
        // The record is written from a second scene, so that nothing but the stream can carry the
        // new transform into the first. The block also ends the writing context before the stream
        // is rewound and read.
        ev::TerrainVegetationComponent saved;
        ev::PropVegetationLayer& layer = saved.propLayers.EmplaceBack();
        layer.instances.PushBack(At(100, 0, -100));
        fs::Scene other{core::DefaultAllocator(), u8"other"};
        ev::AddVegetationSceneManagers(other);
        Manager* source = other.GetSystem<Manager>();
        const fs::EntityHandle e = other.CreateEntity(u8"e");
        *source->Add(e) = std::move(saved);
        core::UniquePtr<core::SerializerContext> context =
            core::BinarySerializerFactory()(stream, core::SerializeMode::Write);
        ASSERT_TRUE(context && context->GetSerializer());
        source->WriteComponent(*context->GetSerializer(), e);
        ASSERT_TRUE(context->Flush(stream).IsOk());
    }
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::UniquePtr<core::SerializerContext> context = core::BinarySerializerFactory()(stream, core::SerializeMode::Read);
    ASSERT_TRUE(context && context->GetSerializer());
    // Reading a record must advance the write serial like any other writer. The serial is taken
    // just before the read, so earlier edits cannot satisfy the check.
    const uint64_t serial = w.veg->WriteSerial();
    ASSERT_TRUE(w.veg->ReadComponent(*context->GetSerializer(), w.plants));
    EXPECT_GT(w.veg->WriteSerial(), serial);
    // The record names no mesh; put the old one back before extracting the read props.
    ev::PropVegetationLayer& read = w.Veg().propLayers[0];
    read.mesh.SetDirect(w.mesh);
    read.scaleRange = {1.0f, 1.0f};
    read.fadeStart = 1000.0f;
    read.fadeEnd = 2000.0f;
    w.Extract();
    EXPECT_EQ(countIn(3), 1u);
    // One instance, not two: the record replaced the layers that were there instead of adding to
    // them.
    EXPECT_EQ(w.veg->InstanceCount(), 1u);
}

TEST(VegetationManager, LayerKeysKeepSeparateCachesAndShrinkingListsEvict)
{
    World w;
    // Three procedural layers of 16 chunks need 48 builds, so a budget of 100 finishes them all at
    // once.
    w.veg->SetBuildBudget(100);
    w.Grass(0.0625f);
    w.Grass(0.125f);
    w.Grass(0.25f);
    w.Rocks({At(0, 0, 0)});
    w.Extract();
    EXPECT_EQ(w.veg->CacheCount(), 4u);
    EXPECT_NE(&w.Cache(0), &w.Cache(kProp)) << "j and j | 0x80000000";
    EXPECT_EQ(w.Cache(kProp).layerKey, kProp);
    const uint64_t builds = w.veg->BuildCount();

    // Keys follow the position in the list. Removing the middle layer moves the densest one from
    // key 2 to key 1, whose cached sets were scattered with other rules and cannot be reused.
    w.Veg().proceduralLayers.RemoveAt(1);
    w.Extract();
    EXPECT_EQ(w.veg->CacheCount(), 3u) << "the last key goes";
    EXPECT_EQ(w.veg->FindCache(w.plants, 2), nullptr);
    EXPECT_EQ(w.veg->BuildCount(), builds + 16) << "key 1 now holds other rules and is reset";
    // The layer now at index 1 has a density of 0.25, so 4096 x 0.25 = 1024 plants in a chunk.
    EXPECT_EQ(w.Cache(1).sets[0].localInstances.Size(), 1024u);
}

TEST(VegetationManager, AMaskEditWithARegionRebuildsOnlyTouchedChunks)
{
    World w;
    // One plane with as many texels as the terrain has samples, filled to 255 so that the mask
    // starts by rejecting nothing.
    auto mask = core::MakeRef<VegetationMask>(core::DefaultAllocator(), 257, 257, 1);
    for (uint8_t& d : mask->Plane(0))
        d = 255;
    w.Veg().mask.SetDirect(mask);
    w.veg->SetBuildBudget(16);
    w.Grass().placement = VegetationPlacement::Mask;
    w.Extract();
    ASSERT_EQ(w.veg->BuildCount(), 16u);
    const uint64_t full = w.veg->InstanceCount();
    ASSERT_GT(full, 0u);

    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x)
            mask->SetDensity(0, x, y, 0);
    // The version tells the manager that the mask changed, and the region tells it where. Both are
    // needed for a partial rebuild: a bump without a region, as further down, rebuilds every set.
    mask->BumpVersion();
    HeightfieldRegion region;
    region.Add(0, 0);
    // Adding two opposite corners spans the box from sample 0 to 19. Chunk 0 covers samples 0 to
    // 64, so the box touches no other chunk.
    region.Add(19, 19);
    w.veg->InvalidateRegion(region);
    w.veg->InvalidateRegion(HeightfieldRegion{});
    EXPECT_EQ(w.veg->DirtyRegions().Size(), 1u) << "an empty region is not kept";
    w.Extract();
    EXPECT_EQ(w.veg->BuildCount(), 17u) << "chunk 0 only";
    EXPECT_LT(w.veg->InstanceCount(), full);
    // An extraction uses up the regions. Left in the list, they would make a later edit look as if
    // it were confined to chunk 0.
    EXPECT_TRUE(w.veg->DirtyRegions().IsEmpty());

    mask->BumpVersion();
    w.Extract();
    EXPECT_EQ(w.veg->BuildCount(), 33u) << "without a region every set";

    // A weights edit is a source as well.
    auto weights = core::MakeRef<SplatWeights>(core::DefaultAllocator(), 257, 257);
    w.resource->weights.SetDirect(weights);
    w.Extract();
    // Assigning weights counts as a changed source even for a layer placed by mask: the 33 builds
    // grow by all 16 sets.
    EXPECT_EQ(w.veg->BuildCount(), 49u);
}

TEST(VegetationManager, FindsTheTerrainAmongSixtyFourEntitiesAndKeepsOrEvictsCaches)
{
    for (const uint32_t depth : {63u, 64u})
    {
        World w;
        fs::EntityHandle at = w.terrain;
        // Builds a chain of children below the terrain and puts the plants at its end. The search
        // counts the plants' own entity: with 63 links the terrain is the 64th entity and is
        // found, with 64 it is the 65th and is not.
        for (uint32_t i = 0; i < depth; ++i)
        {
            const fs::EntityHandle child = w.scene.CreateEntity(u8"link");
            w.scene.SetParent(child, at);
            at = child;
        }
        w.plants = at;
        w.Grass();
        w.Extract();
        EXPECT_EQ(w.veg->BuiltSetCount(), depth == 63 ? 4u : 0u) << depth;
        // The cache is made either way. Without a terrain it simply has no built sets.
        EXPECT_EQ(w.veg->CacheCount(), 1u) << depth;
    }

    World w;
    w.Grass();
    w.Rocks({At(0, 0, 0)});
    w.Extract();
    const uint64_t sets = w.veg->BuiltSetCount();
    // Hiding the component, deactivating its entity and hiding one layer all stop the drawing but
    // keep the sets, so showing them again costs no scatter. Destroying the entity is what
    // releases the memory.
    w.Veg().visible = false;
    EXPECT_TRUE(w.Extract().empty());
    EXPECT_EQ(w.veg->CacheCount(), 2u);
    EXPECT_EQ(w.veg->BuiltSetCount(), sets) << "hidden keeps its sets";
    w.Veg().visible = true;
    w.scene.SetActive(w.plants, false);
    EXPECT_TRUE(w.Extract().empty());
    EXPECT_EQ(w.veg->BuiltSetCount(), sets);
    w.scene.SetActive(w.plants, true);
    w.Veg().proceduralLayers[0].visible = false;
    // The one record left is the rock's set; the hidden grass adds none.
    EXPECT_EQ(w.Extract().size(), 1u) << "a hidden layer keeps its cache";
    EXPECT_EQ(w.veg->CacheCount(), 2u);
    w.scene.DestroyEntity(w.plants);
    w.Extract();
    EXPECT_EQ(w.veg->CacheCount(), 0u);
    EXPECT_EQ(w.veg->HeldInstances(), 0u);
}

TEST(VegetationManager, HeightEditsRebuildTheChunkBounds)
{
    World w;
    w.veg->SetBuildBudget(16);
    w.Grass().fadeEnd = 50.0f;
    // With both fades at 50 m the layer is either drawn in full or not at all, so the test hinges
    // on distance alone.
    w.Veg().proceduralLayers[0].fadeStart = 50.0f; // no thinning
    w.Extract();
    const Manager::ChunkSet& set = w.Cache(0).sets[0];
    ASSERT_TRUE(set.built);
    const float lowY = set.worldCenter.y;
    w.hasView = true;
    // The camera hangs straight above the chunk's centre. Half the diagonal of a 64 m chunk is
    // about 45 m, so the set's sphere ends roughly 55 m below it, just past the cut at 50 m.
    // Raising the ground by 10 m brings it within reach.
    w.view = {set.worldCenter.x, 100.0f, set.worldCenter.z};
    EXPECT_TRUE(w.Extract().empty()) << "the camera is too high for the flat ground";

    // Raise chunk 0 by 10 m.
    for (int32_t z = 0; z <= 64; ++z)
        for (int32_t x = 0; x <= 64; ++x)
            w.field->SetSample(x, z, w.field->WorldYToSample(10.0f));
    w.field->BumpVersion();
    HeightfieldRegion region;
    region.Add(0, 0);
    // Sample 64 is the border that chunk 0 shares with its neighbours, so it was raised as well
    // and belongs to the region.
    region.Add(64, 64);
    w.veg->InvalidateRegion(region);
    const auto records = w.Extract();
    // `set` still refers to the same entry, because the rebuild happens in place. An outdated
    // centre here would leave the set culled at its old height.
    EXPECT_GT(set.worldCenter.y, lowY + 4.0f);
    ASSERT_EQ(records.size(), 1u) << "the raised set is near enough now";
    // The key shows that the record is chunk 0. Its neighbours' centres lie 64 m to the side and
    // stay beyond the cut.
    EXPECT_EQ(records[0]->setKey, set.seed);
    EXPECT_NEAR(w.Cache(0).chunks[0].bounds.max.y, 10.0f, 0.01f);
}

TEST(VegetationManager, FootprintsBecomeSampleRegions)
{
    World w;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // These four calls must leave no region: a NaN minimum, a NaN maximum, a minimum u above its
    // maximum, and a grid of one sample, which has no cells.
    w.veg->InvalidateFootprint(nan, 0.0f, 1.0f, 1.0f, 257);
    w.veg->InvalidateFootprint(0.0f, 0.0f, nan, 1.0f, 257);
    w.veg->InvalidateFootprint(0.5f, 0.0f, 0.4f, 1.0f, 257);
    w.veg->InvalidateFootprint(0.0f, 0.0f, 1.0f, 1.0f, 1);
    EXPECT_TRUE(w.veg->DirtyRegions().IsEmpty());
    // Fractions are scaled by 256 cells, with minima rounded down and maxima up so the footprint
    // is fully covered: 0.1 gives 25.6 and so 25, 0.2 gives 51, 0.5 gives exactly 128, and 0.6
    // gives 153.6 and so 154.
    w.veg->InvalidateFootprint(0.1f, 0.2f, 0.5f, 0.6f, 257);
    // Values outside 0 to 1 are clamped to the grid, so that even 1e30 becomes a valid sample
    // index.
    w.veg->InvalidateFootprint(-5.0f, -1e30f, 1e30f, 7.0f, 257);
    ASSERT_EQ(w.veg->DirtyRegions().Size(), 2u);
    const HeightfieldRegion a = w.veg->DirtyRegions()[0];
    EXPECT_EQ(a.minX, 25);
    EXPECT_EQ(a.minZ, 51);
    EXPECT_EQ(a.maxX, 128);
    EXPECT_EQ(a.maxZ, 154);
    const HeightfieldRegion b = w.veg->DirtyRegions()[1];
    EXPECT_EQ(b.minX, 0);
    EXPECT_EQ(b.maxZ, 256);
}

TEST(VegetationManager, WarningsAreLoggedOncePerCause)
{
    LogCapture log;
    World w;
    w.veg->SetBuildBudget(16);
    ev::ProceduralVegetationLayer& grass = w.Grass(1.0f);
    // A density of 1 asks for 4096 plants in a chunk. The cap of 10 leaves 10 / 4096 =
    // 0.0024414062 per square metre, the figure the warning prints.
    grass.maxInstancesPerChunk = 10;
    ev::PropVegetationLayer& rocks = w.Rocks({At(0, 0, 0)});
    rocks.mesh = ev::Ref<StaticMesh>(core::Guid(1, 2));
    w.Extract();
    // The second extraction meets the same causes and must add no line, otherwise a broken scene
    // would fill the log every frame.
    w.Extract();
    ASSERT_EQ(log.lines.size(), 2u);
    // 10 placed over the chunk's 64 x 64 m.
    EXPECT_EQ(log.lines[0],
              "procedural layer 0 over budget: 1 instances/m2 wanted, 0.0024414062 used (maxInstancesPerChunk = 10)");
    EXPECT_EQ(log.lines[1], "prop layer 0 ('rocks'): its mesh reference does not resolve (a deleted, uncooked or "
                            "stale asset) - nothing will draw");
    EXPECT_EQ(w.Cache(0).sets[0].localInstances.Size(), 10u);

    // The mesh warning comes back after a recovery.
    w.Veg().propLayers[0].mesh.SetDirect(w.mesh);
    // The extraction in between is what clears the remembered warning. Without it the manager
    // would never see the mesh present, and the next loss would count as the same cause.
    w.Extract();
    w.Veg().propLayers[0].mesh.SetDirect(nullptr);
    w.Extract();
    EXPECT_EQ(log.lines.size(), 3u);
}

TEST(VegetationManager, SceneFileValuesAreBounded)
{
    EXPECT_EQ(Manager::kMaxWorldInstances, 4194304u);
    EXPECT_EQ(World().veg->InstanceLimit(), 4194304u);
    {
        World w;
        // 65 samples make a single chunk of 4096 x 4096 m, so a density of 1 asks for about 16.8
        // million plants. The layer's own cap is set to the largest 32-bit value, which leaves
        // kMaxInstancesPerChunk as the bound that acts.
        w.field = core::MakeRef<Heightfield>(core::DefaultAllocator(), 65, core::Float2{4096, 4096}, 0.0f, 1.0f);
        w.resource->heightfield.SetDirect(w.field);
        ev::ProceduralVegetationLayer& grass = w.Grass(1.0f);
        grass.maxInstancesPerChunk = 0xFFFFFFFFu;
        w.Extract();
        EXPECT_EQ(w.Cache(0).sets[0].localInstances.Size(), Manager::kMaxInstancesPerChunk);
    }
    LogCapture log;
    World w;
    // Three sets of 256 hold 768 instances; a fourth would make 1024 and pass the limit of 1000.
    // It is refused whole, not cut down to the 232 that would still fit.
    w.veg->SetInstanceLimit(1000);
    w.veg->SetBuildBudget(16);
    w.Grass(0.0625f); // 256 a chunk: three sets fit
    // The second layer finds the budget already used by the first. It builds nothing and gets a
    // warning of its own.
    w.Grass(0.0625f).scaleRange = {1.0f, 2.0f};
    w.Extract();
    w.Extract();
    EXPECT_EQ(w.veg->InstanceCount(), 768u);
    EXPECT_LE(w.veg->HeldInstances(), 1000u);
    ASSERT_EQ(log.lines.size(), 2u) << "one per layer";
    EXPECT_EQ(log.lines[0], "procedural layer 0 over the scene's vegetation budget of 1000 instances - not built");
    EXPECT_EQ(log.lines[1], "procedural layer 1 over the scene's vegetation budget of 1000 instances - not built");
}

// A scene of many dense layers: a set that could pass the budget is refused before its scatter, so
// the work done is what the budget holds, not what every layer asks for. Each chunk of 64 m x 64 m
// can take 4096 instances of each layer (density 1, capped at 4096); a budget of 10,000 holds two.
TEST(VegetationManager, SetsThatCouldPassTheBudgetAreRefusedBeforeTheyScatter)
{
    LogCapture log;
    World w;
    w.veg->SetInstanceLimit(10000);
    // Far above the 16 x 64 = 1024 sets asked for, so the instance limit is the only thing that
    // can stop a build.
    w.veg->SetBuildBudget(1u << 20);
    for (int i = 0; i < 64; ++i)
        w.Grass(1.0f).maxInstancesPerChunk = 4096;
    w.Extract();
    // Two sets hold 8192 instances and a third could reach 12,288. ScatterCount stays at 2 because
    // a refused set is judged by the most it could place, before any work is done for it.
    EXPECT_EQ(w.veg->ScatterCount(), 2u) << "16 chunks x 64 layers asked";
    EXPECT_EQ(w.veg->BuildCount(), 2u);
    EXPECT_EQ(w.veg->InstanceCount(), 8192u);
    ASSERT_EQ(log.lines.size(), 64u) << "one per layer";
    EXPECT_EQ(log.lines[0], "procedural layer 0 over the scene's vegetation budget of 10000 instances - not built");
    EXPECT_EQ(log.lines[63], "procedural layer 63 over the scene's vegetation budget of 10000 instances - not built");
    // Nothing is retried while the sources stay the same.
    w.Extract();
    // The refusals are remembered. Otherwise a scene over its budget would go through all its
    // refused sets again at every extraction.
    EXPECT_EQ(w.veg->ScatterCount(), 2u);
    EXPECT_EQ(log.lines.size(), 64u);
}

// Trunks are a budget of their own, far below the drawn one: a solid set that could pass it is
// refused before its scatter, for physics and for drawing alike, while sets of layers without a
// collision radius build as before. Each chunk takes 4,096 instances of each layer; a solid budget of
// 10,000 holds two such sets.
TEST(VegetationManager, SolidSetsThatCouldPassTheSolidBudgetAreRefusedBeforeTheyScatter)
{
    EXPECT_EQ(World().veg->SolidInstanceLimit(), Manager::kMaxSolidInstances);
    EXPECT_LT(Manager::kMaxSolidInstances, Manager::kMaxWorldInstances);
    LogCapture log;
    World w;
    w.veg->SetSolidInstanceLimit(10000);
    w.veg->SetBuildBudget(1u << 20);
    for (int i = 0; i < 8; ++i)
    {
        ev::ProceduralVegetationLayer& trees = w.Grass(1.0f);
        trees.maxInstancesPerChunk = 4096;
        // A collision radius above 0 is what makes a layer solid and counts its plants against the
        // trunk budget.
        trees.collisionRadius = 0.3f;
        trees.collisionHeight = 2.0f;
    }
    // This is layer 8, without a radius. It shows that a full trunk budget does not hold back
    // plants that are only drawn.
    w.Grass(1.0f).maxInstancesPerChunk = 4096; // drawn only

    core::Array<fs::StaticCapsule> capsules;
    // Called before any extraction, so the collection has to build the solid sets itself. It
    // scatters just the two that fit and leaves the layer without a radius alone.
    ASSERT_TRUE(w.veg->CollectStaticCapsules(w.scene, capsules));
    EXPECT_EQ(capsules.Size(), 8192u);
    EXPECT_EQ(w.veg->ScatterCount(), 2u) << "16 chunks x 8 solid layers asked";
    EXPECT_EQ(w.veg->HeldSolidInstances(), 8192u);
    ASSERT_EQ(log.lines.size(), 8u) << "one per solid layer";
    EXPECT_EQ(log.lines[0], "procedural layer 0 over the scene's solid trunk budget of 10000 trunks - not built");
    EXPECT_EQ(log.lines[7], "procedural layer 7 over the scene's solid trunk budget of 10000 trunks - not built");

    // Drawing builds the layer without a radius in full and retries no refused solid set.
    w.Extract();
    w.Extract();
    // The two solid sets built for physics are reused for drawing. The 16 new scatters are those
    // of layer 8, and the second extraction adds none.
    EXPECT_EQ(w.veg->ScatterCount(), 2u + 16u);
    EXPECT_EQ(w.veg->InstanceCount(), 8192u + 16u * 4096u);
    EXPECT_EQ(w.veg->HeldSolidInstances(), 8192u);
    EXPECT_EQ(log.lines.size(), 8u);

    // The drawn layer given a radius is solid from then on: its built sets are not handed to
    // physics past the budget, they are refused like any other.
    w.Veg().proceduralLayers[8].collisionRadius = 0.3f;
    capsules.Clear();
    ASSERT_TRUE(w.veg->CollectStaticCapsules(w.scene, capsules));
    EXPECT_EQ(capsules.Size(), 8192u);
    EXPECT_EQ(w.veg->HeldSolidInstances(), 8192u);
    EXPECT_EQ(w.veg->InstanceCount(), 8192u);
    ASSERT_EQ(log.lines.size(), 9u);
    EXPECT_EQ(log.lines[8], "procedural layer 8 over the scene's solid trunk budget of 10000 trunks - not built");

    // Without the radius again the layer leaves the solid count and draws in full.
    w.Veg().proceduralLayers[8].collisionRadius = 0.0f;
    // Going back to a radius of 0 lifts the refusal, and one extraction restores all 16 sets
    // because the build budget is ample.
    w.Extract();
    EXPECT_EQ(w.veg->HeldSolidInstances(), 8192u);
    EXPECT_EQ(w.veg->InstanceCount(), 8192u + 16u * 4096u);
}

TEST(VegetationManager, RecordsCarryTheSetAndAreKeyedPerScene)
{
    // Two scenes made from one asset have the same entity ids, so the same seeds; the mesh renderer
    // keys instance buffers by scene serial as well, so they share none.
    const core::Guid id(0x1111, 0x2222);
    World a;
    World b;
    for (World* w : {&a, &b})
    {
        // The entity World made has an id of its own, so it is replaced by one with a fixed id.
        // Seeds come from the entity id, and sharing it is what makes the two scenes produce equal
        // set keys.
        w->scene.DestroyEntity(w->terrain);
        w->terrain = w->scene.CreateEntity(id, u8"terrain");
        w->terrains->Add(w->terrain)->terrain.SetDirect(w->resource);
        w->plants = w->terrain;
        w->Grass();
        w->extracted.SetSceneSerial(w->scene.Serial());
    }
    const auto ra = a.Extract();
    const auto rb = b.Extract();
    ASSERT_EQ(ra.size(), 4u);
    ASSERT_EQ(rb.size(), 4u);
    // Equal set keys are expected here, so the renderer's key has to mix in the scene serial.
    // Without that, one scene's instance buffer could be used for the other.
    EXPECT_EQ(ra[0]->setKey, rb[0]->setKey);
    EXPECT_NE(a.scene.Serial(), b.scene.Serial());
    EXPECT_NE(fr::MeshRenderer::MultiMeshSetKey(a.scene.Serial(), ra[0]->setKey),
              fr::MeshRenderer::MultiMeshSetKey(b.scene.Serial(), rb[0]->setKey));

    const fr::MultiMeshRenderData& r = *ra[0];
    const Manager::ChunkSet& set = a.Cache(0).sets[0];
    EXPECT_EQ(r.isMultiMesh, 1);
    EXPECT_EQ(r.setKey, set.seed);
    // The revision and key are what a reader of the record can compare to tell changed instances
    // from known ones, so both must come straight from the set.
    EXPECT_EQ(r.instancesRevision, set.version);
    EXPECT_EQ(r.boundsCenter.x, set.worldCenter.x);
    EXPECT_EQ(r.boundsRadius, set.worldRadius);
    EXPECT_EQ(r.entity, engine::render::PackEntity(a.plants));
    EXPECT_EQ(r.category, fr::category::kOpaque);
    // Grass sets no material, so the state key is made from the mesh and null, and both material
    // pointers in the record stay null.
    EXPECT_EQ(r.stateKey, engine::render::StateKey(a.mesh.Get(), nullptr));
    EXPECT_EQ(r.material, nullptr);
    EXPECT_EQ(r.materials, nullptr);
}
