// Vegetation trunks as static capsules: what CollectStaticCapsules hands over and when it answers
// "not ready", read back from a real physics world built by the physics scene system (rays from
// the engine side and from both script backends, a box coming to rest on a trunk), and the
// vegetation subsystem's provider registration.
#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Physics/PhysicsDomain.h"
#include "Engine/Physics/PhysicsSceneSystem.h"
#include "Engine/Physics/ScenePhysics.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Vegetation/VegetationDomain.h"
#include "Engine/Vegetation/VegetationManager.h"
#include "Engine/Vegetation/VegetationSubsystem.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Physics/PhysicsWorld.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "Foundation/TerrainResource/TerrainResource.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Support/FileTestSupport.h"
#include "Support/ScriptRunContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fsc = foundation::script;
namespace ev = engine::vegetation;
namespace et = engine::terrain;
namespace ep = engine::physics;
using Manager = ev::TerrainVegetationComponentManager;
using foundation::geometry::StaticMesh;
using foundation::heightfield::Heightfield;
using foundation::terrain::TerrainResource;

// Sixty fixed steps make one simulated second, so Steps(4 * 60) runs four seconds.
constexpr float kStep = 1.0f / 60.0f;

// Uniform scale on the diagonal and the translation in the fourth row, m[3][0..2]. At(-20, 1, 30,
// 2) has 2 in the first three diagonal cells and (-20, 1, 30) in row 3. The tests read positions
// back from that row and damage m[0][0] to break a scale.
core::Float4x4 At(float x, float y, float z, float scale = 1.0f)
{
    core::Float4x4 m = core::Float4x4::Identity();
    for (int i = 0; i < 3; ++i)
        m.m[i][i] = scale;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return m;
}

// A flat 257-sample terrain over 256 x 256 m round the origin on "terrain", with the vegetation
// component on the same entity, and the physics managers; nothing starts until Start().
struct Grove
{
    // The managers go in before the entity, because the terrain component is added through its
    // manager and Veg() later goes through veg. Content is bound with SetDirect, so it counts as
    // loaded from the start; a test that wants missing content has to unbind it again.
    Grove()
    {
        terrains = scene.AddSystem<et::TerrainComponentManager>();
        ev::AddVegetationSceneManagers(scene);
        ep::AddPhysicsSceneManagers(scene);
        veg = scene.GetSystem<Manager>();
        // 257 samples over 256 m give 256 quads of 1 m. With chunks of 64 x 64 quads that is a
        // grid of 4 x 4, which is where the 16 builds per solid layer in the tests come from.
        field = core::MakeRef<Heightfield>(core::DefaultAllocator(), 257, core::Float2{256, 256}, 0.0f, 100.0f);
        resource = core::MakeRef<TerrainResource>(core::DefaultAllocator());
        resource->heightfield.SetDirect(field);
        mesh = core::MakeRef<StaticMesh>(core::DefaultAllocator());
        // The mesh has bounds but no geometry: the trunks come from the layer's collision radius
        // and height, not from the mesh's triangles.
        mesh->bounds = {{-0.5f, 0.0f, -0.5f}, {0.5f, 1.0f, 0.5f}};
        terrain = scene.CreateEntity(u8"terrain");
        terrains->Add(terrain)->terrain.SetDirect(resource);
        // The vegetation sits on the terrain entity by default. Tests that need it elsewhere
        // reassign plants, and Veg() and Rocks() then work on the new entity.
        plants = terrain;
    }
    // Runs before the members are destroyed, so the scene stops while the terrain, heightfield and
    // mesh references still exist. It is also reached by groves that were never started.
    ~Grove() { scene.Stop(); }

    // Adds the component on first use, so a grove has no vegetation until a layer is asked for.
    // The entity is looked up on each call, which is why changing plants is enough to redirect it.
    ev::TerrainVegetationComponent& Veg()
    {
        ev::TerrainVegetationComponent* c = veg->Get(plants);
        return c ? *c : *veg->Add(plants);
    }
    // Rocks with trunks of radius 0.4 and height 0.8 per unit of scale, in collision group 5.
    ev::PropVegetationLayer& Rocks(std::vector<core::Float4x4> transforms, float radius = 0.4f, float height = 0.8f)
    {
        // Each call appends one more layer: the first is propLayers[0], a second call makes
        // propLayers[1] with its own radius and height.
        ev::PropVegetationLayer& layer = Veg().propLayers.EmplaceBack();
        layer.mesh.SetDirect(mesh);
        layer.scaleRange = {1.0f, 1.0f};
        layer.collisionRadius = radius;
        layer.collisionHeight = height;
        // A ray finds these trunks with a mask that has bit 5 set: 1u << 5, or 32 in the scripts.
        layer.collisionGroup = 5;
        for (const core::Float4x4& m : transforms)
            layer.instances.PushBack(m);
        return layer;
    }
    ev::ProceduralVegetationLayer& Grass(float radius)
    {
        ev::ProceduralVegetationLayer& layer = Veg().proceduralLayers.EmplaceBack();
        layer.mesh.SetDirect(mesh);
        layer.placement = foundation::vegetation::VegetationPlacement::Uniform;
        // 1/16 per square metre: a chunk of 64 x 64 m has 4,096 square metres and so takes 256
        // instances, well below the default maximum of 4,096 per chunk.
        layer.density = 0.0625f;
        // The limit is opened fully so that slope rejects nothing and the instance counts follow
        // from the density alone.
        layer.maxSlopeDegrees = 90.0f;
        layer.collisionRadius = radius;
        layer.collisionHeight = 1.0f;
        return layer;
    }
    // What the source answers, with its capsules.
    bool Collect(std::vector<fs::StaticCapsule>& out)
    {
        // A fresh array for each call, and assign() replaces what the caller's vector held, so a
        // second Collect into the same vector does not add to the first result.
        core::Array<fs::StaticCapsule> capsules;
        const bool ready = veg->AsStaticColliderSource()->CollectStaticCapsules(scene, capsules);
        out.assign(capsules.begin(), capsules.end());
        return ready;
    }
    ep::PhysicsSceneSystem& physics() { return *scene.GetSystem<ep::PhysicsSceneSystem>(); }
    // The order matters: the step moves the bodies, interpolation with a factor of 1 takes the
    // newest state instead of a blend, and UpdateTransforms carries it into the world matrices
    // that GetWorldPosition reads.
    void Steps(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            scene.FixedUpdate(kStep);
            physics().ApplyInterpolation(1.0f);
            scene.UpdateTransforms();
        }
    }
    // The ray is 20 m long, so one starting at y = 5 and pointing down passes well below the
    // ground. Bit n of the mask admits collision group n.
    bool Ray(core::Float3 from, core::Float3 direction, uint32_t mask, fs::SceneRayHit& hit)
    {
        return physics().CastRay(from, direction, 20.0f, mask, hit);
    }

    // Declared first and therefore destroyed last, after the content references below it. The two
    // manager pointers are borrowed from this scene.
    fs::Scene scene{core::DefaultAllocator(), u8"grove"};
    et::TerrainComponentManager* terrains = nullptr;
    Manager* veg = nullptr;
    core::RefPtr<Heightfield> field;
    core::RefPtr<TerrainResource> resource;
    core::RefPtr<StaticMesh> mesh;
    fs::EntityHandle terrain;
    // The entity that carries the vegetation component: the terrain itself, or a descendant of it
    // in the tests of the parent search.
    fs::EntityHandle plants;
};

// Gives each warning as "category: message" in the order logged and drops the other levels, so a
// comparison with a whole list checks the text, the order and that nothing else was warned about.
std::vector<std::string> Warnings(const test::LogRecorder& log)
{
    std::vector<std::string> out;
    for (const auto& entry : log.entries)
        if (entry.level == core::LogLevel::Warning)
            out.push_back(entry.category + ": " + entry.message);
    return out;
}

} // namespace

TEST(VegetationColliders, EveryInstanceOfASolidLayerIsOneUprightTrunkScaledWithIt)
{
    Grove w;
    w.Rocks({At(10, 0, 10), At(-20, 1, 30, 2.0f)});
    w.Grass(0.0f);
    // With no build budget, any set that gets built must have been built by the collider request
    // itself.
    w.veg->SetBuildBudget(0);
    // Hidden vegetation still collides.
    w.Veg().visible = false;
    w.Veg().propLayers[0].visible = false;
    std::vector<fs::StaticCapsule> capsules;
    ASSERT_TRUE(w.Collect(capsules));
    ASSERT_EQ(capsules.size(), 2u);
    // Sets come in chunk order: both stand in the third row, the big one a column further west.
    const fs::StaticCapsule& big = capsules[0];
    // With chunks of 64 m counted from -128, z = 10 and z = 30 both fall in row 2. x = -20 gives
    // (128 - 20) / 64, column 1, and x = 10 gives column 2, so the order of the capsules is not
    // the order in which the rocks were added.
    const fs::StaticCapsule& small = capsules[1];
    EXPECT_EQ(small.basePosition, (core::Float3{10, 0, 10}));
    EXPECT_FLOAT_EQ(small.radius, 0.4f);
    EXPECT_FLOAT_EQ(small.height, 0.8f);
    // The capsule carries the layer's collision group to physics in its user value.
    EXPECT_EQ(small.userValue, 5u);
    // The foot keeps the instance's own height of 1 m above this flat ground; it is not dropped
    // onto the terrain.
    EXPECT_EQ(big.basePosition, (core::Float3{-20, 1, 30}));
    EXPECT_FLOAT_EQ(big.radius, 0.8f) << "twice the scale, twice the radius";
    EXPECT_FLOAT_EQ(big.height, 1.6f);
    // The rocks stand in two chunks, yet 16 sets are counted: a chunk without an instance gets its
    // set too.
    EXPECT_EQ(w.veg->BuildCount(), 16u) << "every prop set, none for the layer without a radius";
    EXPECT_EQ(w.veg->FindCache(w.plants, 0), nullptr) << "a radius of 0 prepares nothing";

    // The terrain's world matrix moves the trunks.
    w.scene.SetLocalPosition(w.terrain, {0, 5, 0});
    // The new local position reaches the world matrix here. Without it the next Collect would
    // still see the terrain at y = 0.
    w.scene.UpdateTransforms();
    ASSERT_TRUE(w.Collect(capsules));
    ASSERT_EQ(capsules.size(), 2u);
    EXPECT_EQ(capsules[1].basePosition, (core::Float3{10, 5, 10}));
}

// The grass is solid here, so its sets have to be scattered before their trunks can be handed
// over. A single Collect must finish all 16 chunks, since a partial answer would leave plants
// without collision.
TEST(VegetationColliders, ABudgetOfZeroDoesNotLimitTheBuildsForColliders)
{
    Grove w;
    w.Grass(0.1f);
    w.veg->SetBuildBudget(0);
    std::vector<fs::StaticCapsule> capsules;
    ASSERT_TRUE(w.Collect(capsules));
    EXPECT_EQ(w.veg->BuildCount(), 16u);
    EXPECT_EQ(capsules.size(), 16u * 256u) << "a 64 m chunk at 1/16 per square metre";
    EXPECT_EQ(capsules.size(), w.veg->InstanceCount());
    // Grass leaves the collision group at its default of 0, unlike the rocks with their 5.
    for (const fs::StaticCapsule& capsule : capsules)
        ASSERT_EQ(capsule.userValue, 0u);
}

TEST(VegetationColliders, TransformsThatAreNotFiniteOrEnormousGiveNoTrunk)
{
    Grove w;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    core::Float4x4 nanScale = At(1, 0, 1);
    // One bad axis is enough to spoil the trunk; the other two scales and the position stay valid.
    nanScale.m[0][0] = nan;
    core::Float4x4 hugeScale = At(2, 0, 2);
    // 1e30 still fits a float, but its square does not, so a length taken from this axis overflows
    // to infinity.
    hugeScale.m[0][0] = 1e30f;
    core::Float4x4 bigButFinite = At(3, 0, 3);
    bigButFinite.m[0][0] = 1e5f; // a radius of 40 km
    // All five stand within a few metres in the same chunk, so the capsules keep the order of this
    // list and the survivors are the first and the fifth.
    w.Rocks({At(0, 0, 0), nanScale, hugeScale, bigButFinite, At(4, 0, 4)});
    std::vector<fs::StaticCapsule> capsules;
    // Dropped trunks do not hold the source back: it answers ready with the remaining ones.
    ASSERT_TRUE(w.Collect(capsules));
    ASSERT_EQ(capsules.size(), 2u);
    EXPECT_EQ(capsules[0].basePosition, (core::Float3{0, 0, 0}));
    EXPECT_EQ(capsules[1].basePosition, (core::Float3{4, 0, 4}));
    for (const fs::StaticCapsule& capsule : capsules)
    {
        // A comparison with NaN is false, so these bounds would also catch a radius or height that
        // is not a number.
        EXPECT_GT(capsule.radius, 0.0f);
        EXPECT_LE(capsule.radius, Manager::kMaxCapsuleRadius);
        EXPECT_LE(capsule.height, Manager::kMaxCapsuleHeight);
    }

    // A height beyond 10 km, or a negative one, drops the trunk too.
    w.Veg().propLayers[0].collisionHeight = 20000.0f;
    // The new collision height counts at the next request, although the instances were already
    // prepared with the old one.
    ASSERT_TRUE(w.Collect(capsules));
    EXPECT_TRUE(capsules.empty());
    w.Veg().propLayers[0].collisionHeight = -1.0f;
    ASSERT_TRUE(w.Collect(capsules));
    EXPECT_TRUE(capsules.empty());
}

// Which content holds the source back: each row makes one thing missing on a solid layer.
TEST(VegetationColliders, ContentNotLoadedKeepsTheSourceNotReadyAndWhatIsNotSolidNever)
{
    // Names an asset that nothing here loads, so a reference given this Guid and no object stays
    // in the loading state.
    const core::Guid pending(0x1111, 0x2222);
    struct Row
    {
        const char* what;
        // A plain function pointer: the lambdas in the table cannot capture, so the grove and the
        // Guid are passed in.
        void (*change)(Grove&, const core::Guid&);
        bool ready;
        // Compared only when the row expects a ready answer.
        size_t capsules;
    };
    const Row rows[] = {
        {"all loaded", [](Grove&, const core::Guid&) {}, true, 1},
        {"no terrain asset", [](Grove& w, const core::Guid&) { w.terrains->Get(w.terrain)->terrain.SetDirect({}); },
         false, 0},
        {"terrain asset still loading",
         [](Grove& w, const core::Guid& id) {
             // The object is unbound first and the Guid set afterwards. The row above leaves the
             // reference without a Guid, and both count as not ready.
             w.terrains->Get(w.terrain)->terrain.SetDirect({});
             w.terrains->Get(w.terrain)->terrain.SetAssetGuid(id);
         },
         false, 0},
        {"no heightfield", [](Grove& w, const core::Guid&) { w.resource->heightfield.SetDirect({}); }, false, 0},
        {"an empty heightfield",
         [](Grove& w, const core::Guid&) {
             // A heightfield that exists but has no samples is treated like an absent one.
             w.resource->heightfield.SetDirect(core::MakeRef<Heightfield>(core::DefaultAllocator()));
         },
         false, 0},
        {"splat weights still loading", [](Grove& w, const core::Guid& id) { w.resource->weights.SetAssetGuid(id); },
         false, 0},
        {"mask still loading", [](Grove& w, const core::Guid& id) { w.Veg().mask.SetAssetGuid(id); }, false, 0},
        {"mesh still loading",
         [](Grove& w, const core::Guid& id) {
             // A mesh with a Guid may still arrive, so the source waits. The next row has neither
             // object nor Guid: nothing will come, so the source is ready and the layer simply
             // gives no trunk.
             w.Veg().propLayers[0].mesh.SetDirect({});
             w.Veg().propLayers[0].mesh.SetAssetGuid(id);
         },
         false, 0},
        {"no mesh at all", [](Grove& w, const core::Guid&) { w.Veg().propLayers[0].mesh.SetDirect({}); }, true, 0},
        {"no terrain among the first 64 entities",
         [](Grove& w, const core::Guid&) {
             // The component moves from the terrain to the end of a parent chain. With 64 links,
             // and plants itself counted as the first entity, the terrain is the 65th, which is
             // past the reach of the search. The source is then ready with nothing instead of
             // waiting.
             w.veg->RemoveComponent(w.plants);
             fs::EntityHandle at = w.terrain;
             for (int i = 0; i < 64; ++i)
             {
                 const fs::EntityHandle child = w.scene.CreateEntity(u8"link");
                 w.scene.SetParent(child, at);
                 at = child;
             }
             w.plants = at;
             // plants now names the end of the chain, so this adds a new component there.
             w.Rocks({core::Float4x4::Identity()});
         },
         true, 0},
        {"the terrain as the 64th entity",
         [](Grove& w, const core::Guid&) {
             w.veg->RemoveComponent(w.plants);
             fs::EntityHandle at = w.terrain;
             // One link fewer than above: 63 links and then the terrain as the 64th entity, the
             // last one the search still looks at.
             for (int i = 0; i < 63; ++i)
             {
                 const fs::EntityHandle child = w.scene.CreateEntity(u8"link");
                 w.scene.SetParent(child, at);
                 at = child;
             }
             w.plants = at;
             w.Rocks({core::Float4x4::Identity()});
         },
         true, 1},
        {"an inactive entity", [](Grove& w, const core::Guid&) { w.scene.SetActive(w.plants, false); }, true, 0},
    };
    for (const Row& row : rows)
    {
        // A new grove for each row, so a change made by one row cannot reach the next.
        Grove w;
        w.Rocks({core::Float4x4::Identity()});
        row.change(w, pending);
        // Rows that create or reparent entities need their world matrices computed before the
        // source is asked.
        w.scene.UpdateTransforms();
        std::vector<fs::StaticCapsule> capsules;
        EXPECT_EQ(w.Collect(capsules), row.ready) << row.what;
        if (row.ready)
        {
            EXPECT_EQ(capsules.size(), row.capsules) << row.what;
        }
    }

    // A component whose layers all have no radius is skipped, even without its terrain.
    Grove w;
    // Both layers are scenery, so the missing terrain is not waited for, and neither a build nor a
    // cache entry is spent on them.
    w.Rocks({core::Float4x4::Identity()}, 0.0f);
    w.Grass(0.0f);
    w.terrains->Get(w.terrain)->terrain.SetDirect({});
    std::vector<fs::StaticCapsule> capsules;
    EXPECT_TRUE(w.Collect(capsules));
    EXPECT_TRUE(capsules.empty());
    EXPECT_EQ(w.veg->BuildCount(), 0u);
    EXPECT_EQ(w.veg->CacheCount(), 0u);
}

// Physics asks at the start and on every fixed step while the answer is false; the mesh that
// arrives later makes the trunk solid, a source that never becomes ready is warned about once.
TEST(VegetationColliders, PhysicsWaitsForTheMeshAndWarnsOnceAboutATerrainThatNeverLoads)
{
    {
        Grove w;
        w.Rocks({At(10, 0, 10)});
        w.Veg().propLayers[0].mesh.SetDirect({});
        w.Veg().propLayers[0].mesh.SetAssetGuid(core::Guid(1, 2));
        w.scene.Start();
        // The source is asked again on each of these steps and keeps answering that it is not
        // ready.
        w.Steps(3);
        fs::SceneRayHit hit;
        EXPECT_FALSE(w.Ray({10, 5, 10}, {0, -1, 0}, 0xFFFFFFFFu, hit));
        w.Veg().propLayers[0].mesh.SetDirect(w.mesh); // loaded
        // One step is enough: the request in that step finds the mesh bound and makes the body
        // before the ray is cast.
        w.Steps(1);
        ASSERT_TRUE(w.Ray({10, 5, 10}, {0, -1, 0}, 0xFFFFFFFFu, hit));
        // The top lies at the collision height, 0.8 m above the foot at y = 0; the rounded cap is
        // part of that height.
        EXPECT_NEAR(hit.point.y, 0.8f, 0.01f);
    }
    {
        Grove w;
        w.Rocks({At(10, 0, 10)});
        // An empty heightfield that is never replaced, so the source stays not ready for the whole
        // run.
        w.resource->heightfield.SetDirect(core::MakeRef<Heightfield>(core::DefaultAllocator()));
        test::LogRecorder log;
        w.scene.Start();
        // Four seconds, still inside the five seconds of patience.
        w.Steps(4 * 60);
        EXPECT_TRUE(Warnings(log).empty());
        // Seven seconds in total: past the limit by two, which is long enough for a repeated
        // warning to show up in the list.
        w.Steps(3 * 60);
        EXPECT_EQ(Warnings(log), (std::vector<std::string>{"Physics: 1 static collider source(s) still not ready "
                                                           "after 5 s: their content is not solid until it is"}));
    }
}

TEST(VegetationColliders, ARayMeetsATrunkInItsLayersGroupAndABoxDroppedOnItComesToRest)
{
    Grove w;
    // A stout stump: a radius of 1.5 m and 3 m tall, so its top is a wide cap.
    w.Rocks({At(10, 0, 10)}, 1.5f, 3.0f);
    const fs::EntityHandle box = w.scene.CreateEntity(u8"box");
    // The box is 0.5 m high, so it starts with its underside at 5.75 m and falls 2.75 m to the top
    // of the stump.
    w.scene.SetLocalPosition(box, {10, 6, 10});
    ep::RigidBodyComponent& body = *w.scene.GetSystem<ep::RigidBodyComponentManager>()->Add(box);
    body.motion = ep::MotionKind::Dynamic;
    body.layer = ep::PhysicsLayer::Dynamic;
    body.halfExtents = {0.25f, 0.25f, 0.25f};
    w.scene.Start();

    fs::SceneRayHit hit;
    ASSERT_TRUE(w.Ray({10, 1.5f, 5}, {0, 0, 1}, 1u << 5, hit)) << "the layer's group";
    // At y = 1.5 the stump is at its widest, so the surface is one full radius before the axis: 10
    // - 1.5 = 8.5.
    EXPECT_NEAR(hit.point.z, 8.5f, 0.01f);
    EXPECT_FALSE(w.Ray({10, 1.5f, 5}, {0, 0, 1}, 1u << 4, hit)) << "another group";

    w.Steps(4 * 60);
    const float y = w.scene.GetWorldPosition(box).y;
    // The top at 3 m plus half the box's height of 0.25 m.
    EXPECT_NEAR(y, 3.25f, 0.05f) << "on the trunk's top, not on the ground";
    const core::Float3 velocity = w.physics().World()->LinearVelocity(body.body);
    // The height alone could be met by a box passing through; a speed near zero shows that it
    // rests there.
    EXPECT_LT(std::sqrt(velocity.x * velocity.x + velocity.y * velocity.y + velocity.z * velocity.z), 0.05f);
}

// More trunks than the world has room for bodies (4,096): all of them are solid, the last one
// handed over included (a box dropped on it rests on it), and the game's own bodies are made too.
TEST(VegetationColliders, MoreTrunksThanTheWorldHoldsBodiesAreAllSolidBesideTheGamesBodies)
{
    // Declared before the grove, so it records the start and outlives the scene.
    test::LogRecorder log;
    Grove w;
    std::vector<core::Float4x4> slender;
    // A grid of 72 columns, 3.3 m apart. Index 5006 lands in column 38 of row 69, so x runs up to
    // 114.3 and z up to 107.7. With a radius of 0.3 m no two trunks touch, and the corner at (122,
    // 122) stays free for the stump.
    for (int i = 0; i < 5007; ++i)
        slender.push_back(At(-120.0f + float(i % 72) * 3.3f, 0, -120.0f + float(i / 72) * 3.3f));
    w.Rocks(slender, 0.3f, 2.0f);
    w.Rocks({At(122, 0, 122)}, 1.5f, 3.0f); // the 5,008th
    ep::RigidBodyComponentManager& bodies = *w.scene.GetSystem<ep::RigidBodyComponentManager>();
    std::vector<fs::EntityHandle> crates;
    for (int i = 0; i < 20; ++i)
    {
        const fs::EntityHandle crate = w.scene.CreateEntity(u8"crate");
        w.scene.SetLocalPosition(crate, {-100.0f + 10.0f * float(i), 30, 0});
        bodies.Add(crate)->halfExtents = {0.5f, 0.5f, 0.5f};
        crates.push_back(crate);
    }
    const fs::EntityHandle box = w.scene.CreateEntity(u8"box");
    w.scene.SetLocalPosition(box, {122, 6, 122});
    // Added after the crates, so no later Add to this manager can disturb the reference that is
    // used again after the start.
    ep::RigidBodyComponent& body = *bodies.Add(box);
    body.motion = ep::MotionKind::Dynamic;
    body.layer = ep::PhysicsLayer::Dynamic;
    body.halfExtents = {0.25f, 0.25f, 0.25f};
    w.scene.Start();

    for (const fs::EntityHandle crate : crates)
        EXPECT_TRUE(bodies.Get(crate)->body.IsValid());
    ASSERT_TRUE(body.body.IsValid());
    // The 20 crates and the box account for 21 of these, which leaves fewer than 79 bodies for
    // 5,008 trunks: many trunks have to share one body.
    EXPECT_LT(w.physics().World()->BodyCount(), 100u) << "bodies follow the ground, not the plants";
    int solid = 0;
    for (const core::Float4x4& m : slender)
    {
        fs::SceneRayHit hit;
        // A hit counts only within 1 cm of the trunk's top at 2 m, so a ray that met something
        // else would not be added.
        solid += w.Ray({m.m[3][0], 5, m.m[3][2]}, {0, -1, 0}, 1u << 5, hit) && std::fabs(hit.point.y - 2.0f) < 0.01f;
    }
    EXPECT_EQ(solid, 5007);

    w.Steps(4 * 60);
    EXPECT_NEAR(w.scene.GetWorldPosition(box).y, 3.25f, 0.05f) << "on the last trunk's top, not on the ground";
    // The message is evaluated only when the check fails, so the index is not applied to an empty
    // list.
    EXPECT_TRUE(Warnings(log).empty()) << Warnings(log)[0];
}

// A hostile scene at the default budgets: 256 solid layers that each ask for the per-chunk maximum
// on every chunk. The scene starts with the four sets the solid budget holds scattered and made into
// bodies, every other set refused before its scatter with one Warning per layer.
TEST(VegetationColliders, AStartWithHundredsOfDenseSolidLayersScattersOnlyWhatTheSolidBudgetHolds)
{
    test::LogRecorder log;
    Grove w;
    for (int i = 0; i < 256; ++i)
    {
        ev::ProceduralVegetationLayer& layer = w.Grass(0.3f);
        // 100 per square metre over 4,096 square metres wants 409,600 instances. The chunk maximum
        // of 65,536 cuts that to 16 per square metre, the number in the first warning.
        layer.density = 100.0f;
        layer.maxInstancesPerChunk = Manager::kMaxInstancesPerChunk;
    }
    w.scene.Start();

    // 262,144 / 65,536 = 4 sets, out of 256 layers with 16 chunks each.
    EXPECT_EQ(w.veg->ScatterCount(), Manager::kMaxSolidInstances / Manager::kMaxInstancesPerChunk);
    EXPECT_EQ(w.veg->HeldSolidInstances(), Manager::kMaxSolidInstances);
    EXPECT_EQ(w.veg->HeldInstances(), Manager::kMaxSolidInstances);
    EXPECT_LT(w.physics().World()->BodyCount(), 100u);
    // Besides the one that the layer asks for more than a chunk holds (the first layer's only: the
    // others scatter nothing).
    const std::vector<std::string> warnings = Warnings(log);
    // Fatal on a mismatch, because the lines below index up to 256.
    ASSERT_EQ(warnings.size(), 257u) << "one per layer";
    EXPECT_EQ(warnings[0], "Vegetation: procedural layer 0 over budget: 100 instances/m2 wanted, 16 used "
                           "(maxInstancesPerChunk = 65536)");
    // Layer 0 is warned about as well: it has 16 sets and the budget is used up after four.
    EXPECT_EQ(warnings[1], "Vegetation: procedural layer 0 over the scene's solid trunk budget of 262144 trunks - not built");
    EXPECT_EQ(warnings[256],
              "Vegetation: procedural layer 255 over the scene's solid trunk budget of 262144 trunks - not built");
    // The trunks of the first chunk (the first admitted) stand, those of the last (refused) do not:
    // 16 trunks a square metre leave little ground between them, and the ground has no collider.
    int first = 0, last = 0;
    for (int i = 0; i < 16; ++i)
    {
        // The rays run through x = -120 to -75 and z = -100 to -92.5, inside the first chunk (-128
        // to -64 on both axes). Negating both coordinates gives the matching points in the last
        // chunk.
        const float x = -120.0f + 3.0f * float(i), z = -100.0f + 0.5f * float(i);
        fs::SceneRayHit hit;
        first += w.Ray({x, 10, z}, {0, -1, 0}, ~0u, hit) && hit.point.y > 0.5f;
        last += w.Ray({-x, 10, -z}, {0, -1, 0}, ~0u, hit);
    }
    // The scatter leaves gaps, so up to four of the sixteen rays may miss.
    EXPECT_GE(first, 12);
    EXPECT_EQ(last, 0);
}

// The parameter is true for AngelScript and false for Luau.
class VegetationColliderScripts : public ::testing::TestWithParam<bool>
{
};

INSTANTIATE_TEST_SUITE_P(Backends, VegetationColliderScripts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AngelScript" : "Luau"; });

TEST_P(VegetationColliderScripts, ARayFromScenePhysicsMeetsARocksTrunkInItsGroup)
{
    const bool angel = GetParam();
    // The types and the physics facade are registered before a script context is made, since the
    // scripts use Float3, Scene and ScenePhysics by name.
    core::RegisterCoreTypes();
    fsc::RegisterScriptFacadeReflection();
    ep::RegisterPhysicsScriptFacade();
    Grove w;
    w.Rocks({At(10, 0, 10)});
    w.scene.Start();

    // Both scripts do the same: mask 32 is 1 << 5, the rocks' group, and mask 16 is 1 << 4. The
    // ray runs at y = 0.4, half the trunk's height, where it is widest.
    test::ScriptRunContext run;
    ASSERT_TRUE(run.Make(angel));
    // The trunk's surface is 0.4 m before its axis at z = 10: 4.6 m from the ray's start.
    ASSERT_TRUE(run.Load(angel ? "Scene@ level;\n"
                                 "string probe(uint mask) {\n"
                                 "  RayCastHit@ h = ScenePhysics::of(level).rayCast(Float3(10, 0.4f, 5), Float3(0, 0, 1), 20, "
                                 "mask);\n"
                                 "  if (!h.hit) return 'miss';\n"
                                 "  return (h.distance > 4.59f && h.distance < 4.61f) ? 'trunk' : 'elsewhere';\n"
                                 "}\n"
                                 "string hit() { return probe(32); }\n"
                                 "string miss() { return probe(16); }\n"
                               : "local function probe(mask)\n"
                                 "  local h = ScenePhysics.of(level):rayCast(vector.create(10, 0.4, 5), "
                                 "vector.create(0, 0, 1), 20, mask)\n"
                                 "  if not h.hit then return 'miss' end\n"
                                 "  return if math.abs(h.distance - 4.6) < 0.01 then 'trunk' else 'elsewhere'\n"
                                 "end\n"
                                 "function hit() return probe(32) end\n"
                                 "function miss() return probe(16) end\n",
                         angel ? "Grove.as" : "Grove"));
    // Set after the load, because the AngelScript module declares level itself, and before the
    // first call, because probe reads it.
    run.context->SetGlobal(u8"level", core::Variant::From(fsc::Scene(&w.scene)));
    EXPECT_EQ(run.Call("hit"), "trunk") << "the layer's group, 5";
    EXPECT_EQ(run.Call("miss"), "miss") << "group 4 only";
    EXPECT_TRUE(run.errors.entries.empty()) << run.errors.entries[0].message;
    // The script global refers to w.scene, so the context is cleared while the grove still exists.
    run.Reset();
}

namespace {

// A context with the scene subsystem, optionally a render subsystem on a null device, and the
// vegetation subsystem.
struct VegetationContext
{
    explicit VegetationContext(bool withRender)
    {
        scenes = context.AddSubsystem<engine::scene::SceneSubsystem>();
        if (withRender)
            render = context.AddSubsystem<engine::render::RenderSubsystem>(core::DefaultAllocator(), device, 2, files);
        vegetation = context.AddSubsystem<ev::VegetationSubsystem>();
    }
    // Shuts down only what is still running; a test that shuts the context down itself has to
    // clear started.
    ~VegetationContext()
    {
        if (started)
            context.Shutdown();
    }
    void Start()
    {
        context.Startup();
        started = true;
    }
    // Announces the scene by hand at the stage where its systems exist, which is the moment the
    // vegetation subsystem listens for. withManager = false gives a scene that has nothing to
    // register.
    fs::Scene& Scene(const char8_t* name, bool withManager = true)
    {
        owned.push_back(std::make_unique<fs::Scene>(core::DefaultAllocator(), name));
        fs::Scene& scene = *owned.back();
        if (withManager)
            ev::AddVegetationSceneManagers(scene);
        scenes->Registry().Notify(fs::SceneLifecycleStage::SystemsReady, scene);
        return scene;
    }
    // Needs a context made with the render subsystem. Both the scene and its own manager must
    // match, so a manager registered under another scene does not count.
    bool IsProvider(fs::Scene& scene) const
    {
        for (const auto& entry : render->Providers())
            if (entry.scene == &scene && entry.provider == scene.GetSystem<Manager>())
                return true;
        return false;
    }

    // The device and the file system come before the context, so they are destroyed after it: the
    // render subsystem was handed both.
    foundation::rhi::null::NullDevice device{core::DefaultAllocator()};
    foundation::vfs::NativeFileSystem files{u8"/tmp", core::DefaultAllocator()};
    foundation::runtime::Context context{core::DefaultAllocator()};
    engine::scene::SceneSubsystem* scenes = nullptr;
    engine::render::RenderSubsystem* render = nullptr;
    ev::VegetationSubsystem* vegetation = nullptr;
    bool started = false;
    // Held through pointers, so the references returned by Scene() stay valid when the vector
    // grows.
    std::vector<std::unique_ptr<fs::Scene>> owned;
};

} // namespace

TEST(VegetationSubsystem, ScenesReadyAfterReadyWithAManagerBecomeProvidersAndEarlierOnesDoNot)
{
    VegetationContext c(true);
    // Announced before the startup, when the vegetation subsystem is not yet listening.
    fs::Scene& early = c.Scene(u8"before ready");
    c.Start();
    EXPECT_STREQ(core::TypeOf<ev::TerrainVegetationComponent>().name, "TerrainVegetationComponent");
    EXPECT_EQ(c.vegetation->Render(), c.render);
    fs::Scene& a = c.Scene(u8"a");
    fs::Scene& bare = c.Scene(u8"no vegetation manager", false);
    EXPECT_FALSE(c.IsProvider(early)) << "registering replays no scene";
    EXPECT_TRUE(c.IsProvider(a));
    // Counts by scene alone, since this scene has no manager to compare a provider with; an entry
    // of any kind would show.
    uint64_t bareEntries = 0;
    for (const auto& entry : c.render->Providers())
        bareEntries += entry.scene == &bare ? 1 : 0;
    EXPECT_EQ(bareEntries, 0u);

    // After the shutdown the subsystem no longer follows the scenes.
    c.context.Shutdown();
    // Keeps the destructor from shutting the context down a second time.
    c.started = false;
    const uint64_t before = c.render->Providers().Size();
    c.Scene(u8"after shutdown");
    EXPECT_EQ(c.render->Providers().Size(), before);
}

TEST(VegetationSubsystem, WithoutARenderSubsystemNothingIsDrawnButTrunksStillCollide)
{
    VegetationContext c(false);
    c.Start();
    EXPECT_EQ(c.vegetation->Render(), nullptr);
    // The manager's collider source works without any subsystem.
    Grove w;
    w.Rocks({At(10, 0, 10)});
    // Announcing a scene that does have a manager must also work when there is no render subsystem
    // to register it with.
    c.scenes->Registry().Notify(fs::SceneLifecycleStage::SystemsReady, w.scene);
    w.scene.Start();
    fs::SceneRayHit hit;
    EXPECT_TRUE(w.Ray({10, 5, 10}, {0, -1, 0}, 0xFFFFFFFFu, hit));
}
