// The physics subsystem: its listener list and scene entries, the per-frame interpolation without a
// render subsystem, and the debug view's primitives (counted as line vertices, two per line).
#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Physics/PhysicsDomain.h"
#include "Engine/Physics/PhysicsSceneSystem.h"
#include "Engine/Physics/PhysicsSubsystem.h"
#include "Foundation/Render/DebugDraw.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"

#include "Support/FileTestSupport.h"
#include "Support/PhysicsAssetFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace core = foundation::core;
namespace fp = foundation::physics;
namespace fs = foundation::scene;
namespace ep = engine::physics;

namespace {

// The listener list is checked by address alone, so the callback has nothing to do.
struct SilentListener final : ep::IContactListener
{
    void OnContact(const ep::EntityContact&) override {}
};

// Tests fill this scene first and call Start on it afterwards. The destructor stops it while the
// scene member is still whole, so a test may return early from a failed assertion without leaving
// it running.
struct DebugViewScene
{
    fs::Scene scene{core::DefaultAllocator(), u8"debug view"};
    DebugViewScene() { ep::AddPhysicsSceneManagers(scene); }
    ~DebugViewScene() { scene.Stop(); }
    ep::RigidBodyComponentManager& bodies() { return *scene.GetSystem<ep::RigidBodyComponentManager>(); }
    ep::PhysicsSceneSystem& system() { return *scene.GetSystem<ep::PhysicsSceneSystem>(); }
    ep::RigidBodyComponent& Body(ep::MotionKind motion, ep::ShapeKind shape, core::Float3 position = {})
    {
        const fs::EntityHandle e = scene.CreateEntity(u8"body");
        scene.SetLocalPosition(e, position);
        ep::RigidBodyComponent& body = *bodies().Add(e);
        body.motion = motion;
        // Only Static motion selects the Static layer; Dynamic and Kinematic bodies both go on the
        // Dynamic one.
        body.layer = motion == ep::MotionKind::Static ? ep::PhysicsLayer::Static : ep::PhysicsLayer::Dynamic;
        body.shape = shape;
        return body;
    }
    // A fresh DebugDraw is used for each call, so counts do not add up between calls. The view
    // must put its lines in the ordinary list: anything in the overlay list fails the test and
    // would be absent from the returned count.
    uint64_t Lines()
    {
        foundation::render::debug::DebugDraw draw;
        ep::DrawPhysicsDebugView(scene, system(), draw);
        EXPECT_TRUE(draw.OverlayLineVertices().IsEmpty());
        return draw.LineVertices().Size() / 2;
    }
};

} // namespace

TEST(PhysicsSubsystem, ListenersAreKeptOnceInRegistrationOrder)
{
    ep::PhysicsSubsystem physics;
    SilentListener a, b, c;
    physics.RegisterContactListener(&a);
    physics.RegisterContactListener(&a);
    // Null is ignored. Of the five registrations, the repeated one and this one add nothing, which
    // leaves three.
    physics.RegisterContactListener(nullptr);
    physics.RegisterContactListener(&b);
    physics.RegisterContactListener(&c);
    ASSERT_EQ(physics.Listeners().Size(), 3u);
    physics.UnregisterContactListener(&b);
    physics.UnregisterContactListener(&b); // no longer registered: ignored
    ASSERT_EQ(physics.Listeners().Size(), 2u);
    EXPECT_EQ(physics.Listeners()[0], &a);
    EXPECT_EQ(physics.Listeners()[1], &c);
    physics.UnregisterContactListener(&a);
    EXPECT_EQ(physics.Listeners().Size(), 1u);
}

TEST(PhysicsSubsystem, ScenesAreRecordedInReadyOrder)
{
    ep::PhysicsSubsystem physics;
    DebugViewScene first, middle, last;
    fs::Scene plain{core::DefaultAllocator(), u8"no physics"};
    // The subsystem is told about the scenes directly and none is started, so being recorded
    // depends on having a physics system and not on a running world. The plain scene sits between
    // two others to show that it leaves no empty entry.
    for (fs::Scene* scene : {&first.scene, &middle.scene, &plain, &last.scene})
        physics.OnSystemsReady(*scene);
    ASSERT_EQ(physics.Systems().Size(), 3u); // the scene without a physics system is not recorded
    // Removing the middle entry must leave the first in place and bring the last to index 1.
    physics.OnDestroying(middle.scene);
    ASSERT_EQ(physics.Systems().Size(), 2u);
    EXPECT_EQ(physics.Systems()[0].scene, &first.scene);
    EXPECT_EQ(physics.Systems()[0].system, &first.system());
    EXPECT_EQ(physics.Systems()[1].scene, &last.scene);
    // A scene that was not recorded can still be announced as destroyed; the two entries stay.
    physics.OnDestroying(plain);
    EXPECT_EQ(physics.Systems().Size(), 2u);
}

TEST(PhysicsSubsystem, InterpolatesWithoutARenderSubsystem)
{
    // Physics is the only subsystem added here, so Update finds no render subsystem to work with.
    foundation::runtime::Context context(core::DefaultAllocator());
    ep::PhysicsSubsystem* physics = context.AddSubsystem<ep::PhysicsSubsystem>();
    ASSERT_NE(physics, nullptr);
    context.Startup();
    DebugViewScene w;
    // With debug drawing switched on, Update has to cope with having nowhere to draw as well as
    // interpolate.
    w.system().Settings().debugDraw = true;
    ep::RigidBodyComponent& crate = w.Body(ep::MotionKind::Dynamic, ep::ShapeKind::Box, {0, 5, 0});
    (void)crate;
    // The crate is the only body, so the first owner handle is its entity.
    const fs::EntityHandle entity = w.bodies().OwnerHandles()[0];
    physics->OnSystemsReady(w.scene);
    w.scene.Start();
    // Fixed steps move the body in the world but leave the entity's transform alone, hence the
    // exact comparison with 5 below. Ten steps are a sixth of a second, a fall of roughly 0.14
    // under normal gravity, and it becomes visible only once Update writes the interpolated
    // position.
    for (int i = 0; i < 10; ++i)
        w.scene.FixedUpdate(1.0f / 60.0f);
    EXPECT_EQ(w.scene.GetLocalTransform(entity).position.y, 5.0f);
    physics->Update(1.0f / 60.0f);
    EXPECT_LT(w.scene.GetLocalTransform(entity).position.y, 5.0f);
    // The scene is taken off the subsystem's list before the context shuts down, while both still
    // exist.
    physics->OnDestroying(w.scene);
    context.Shutdown();
}

TEST(PhysicsSubsystem, DebugViewDrawsEachShape)
{
    {
        DebugViewScene w;
        w.Body(ep::MotionKind::Dynamic, ep::ShapeKind::Box);
        w.scene.Start();
        // One line for each edge of the box.
        EXPECT_EQ(w.Lines(), 12u);
    }
    // The drawn plane is limited to 25 from its centre: a half extent of 1000 is cut to 25, while
    // 10 is below the limit and drawn in full. The number of lines is the same for both.
    for (const auto& [extent, reach] : {std::pair{1000.0f, 25.0f}, std::pair{10.0f, 10.0f}})
    {
        DebugViewScene w;
        w.Body(ep::MotionKind::Static, ep::ShapeKind::Plane).planeHalfExtent = extent;
        w.scene.Start();
        foundation::render::debug::DebugDraw draw;
        ep::DrawPhysicsDebugView(w.scene, w.system(), draw);
        ASSERT_EQ(draw.LineVertices().Size(), 84u) << extent; // 42 lines
        float widest = 0.0f;
        // The body sits at the origin, so the largest x or z of any vertex is the drawn half
        // extent. Height is left out because it says nothing about the reach.
        for (const auto& vertex : draw.LineVertices())
            widest = std::max(widest, std::max(std::abs(vertex.position.x), std::abs(vertex.position.z)));
        EXPECT_NEAR(widest, reach, 1e-4f) << extent;
    }
    {
        DebugViewScene w;
        w.Body(ep::MotionKind::Dynamic, ep::ShapeKind::Sphere);
        w.scene.Start();
        // Three circles of 24 segments each, 72 lines in all.
        EXPECT_EQ(w.Lines(), 3u * 24u);
    }
}

TEST(PhysicsSubsystem, DebugViewDrawsTheWholeTrianglesOfACookedOutline)
{
    test::PhysicsAssets assets;
    fp::CollisionShapeSource hull = test::ShapeRecord();
    hull.outline.Clear();
    // Seven vertices of three floats make 21 values. Only their number matters here: 7 / 3 gives
    // two whole triangles, and 2 * 3 edges give the six lines expected below.
    for (int i = 0; i < 7 * 3; ++i)
        hull.outline.PushBack(float(i % 5) * 0.1f);
    ASSERT_NE(assets.Add("hull", hull, 1), nullptr);
    DebugViewScene w;
    ep::RigidBodyComponent& body = w.Body(ep::MotionKind::Kinematic, ep::ShapeKind::Cooked);
    body.collisionShape.SetAssetGuid(core::Guid(0x9999, 1));
    // The component holds just a guid until this call looks the shape up through the asset
    // manager. It runs before Start so that the body can be built from the loaded shape, and the
    // assertion after it separates a failed lookup from a drawing error.
    w.bodies().ResolveResources(*assets.manager);
    ASSERT_NE(w.bodies().Components()[0].collisionShape.Get(), nullptr);
    w.scene.Start();
    EXPECT_EQ(w.Lines(), 6u); // two triangles; the seventh vertex is left out
}
