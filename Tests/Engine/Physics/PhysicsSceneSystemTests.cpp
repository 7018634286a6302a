// The physics scene system over real scenes: the world built at the start, the fixed step's order,
// contacts to listeners, interpolation and the ray query. Tests wait for events (a body fell below a
// height, a contact arrived) within a bounded number of steps.
#include "Engine/Physics/CharacterComponent.h"
#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Physics/PhysicsDomain.h"
#include "Engine/Physics/PhysicsSceneBytes.h"
#include "Engine/Physics/PhysicsSceneSystem.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Scene/Scene.h"

#include "Support/FileTestSupport.h"
#include "Support/PhysicsAssetFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace core = foundation::core;
namespace fp = foundation::physics;
namespace fs = foundation::scene;
namespace ep = engine::physics;

namespace {

constexpr float kSimStep = 1.0f / 60.0f;

struct HeardContacts final : ep::IContactListener
{
    void OnContact(const ep::EntityContact& contact) override { heard.push_back(contact); }
    std::vector<ep::EntityContact> heard;
};

// A static collider source that hands out its capsules once `readyAfter` of its asks have failed.
class CapsuleSource final : public fs::SceneSystem, public fs::IStaticColliderSource
{
public:
    fs::IStaticColliderSource* AsStaticColliderSource() override { return this; }
    bool CollectStaticCapsules(fs::Scene&, core::Array<fs::StaticCapsule>& capsules) override
    {
        if (asks++ < readyAfter)
            return false;
        for (const fs::StaticCapsule& capsule : handed)
            capsules.PushBack(capsule);
        return true;
    }
    uint32_t readyAfter = 0;
    uint32_t asks = 0;
    std::vector<fs::StaticCapsule> handed;
};

struct SimScene
{
    fs::Scene scene{core::DefaultAllocator(), u8"simulated"};
    HeardContacts listener;
    core::Array<ep::IContactListener*> listeners;

    SimScene() { Compose(); }
    explicit SimScene(std::function<void(fs::Scene&)> before)
    {
        before(scene);
        Compose();
    }
    ~SimScene() { scene.Stop(); }

    void Compose()
    {
        ep::AddPhysicsSceneManagers(scene);
        listeners.PushBack(&listener);
        system().SetContactListeners(&listeners);
    }

    ep::PhysicsSceneSystem& system() { return *scene.GetSystem<ep::PhysicsSceneSystem>(); }
    ep::RigidBodyComponentManager& bodies() { return *scene.GetSystem<ep::RigidBodyComponentManager>(); }
    fp::PhysicsWorld& world() { return *system().World(); }

    fs::EntityHandle Entity(const char8_t* name, core::Float3 position, fs::EntityHandle parent = {})
    {
        const fs::EntityHandle e = scene.CreateEntity(name);
        if (!parent.IsNull())
            scene.SetParent(e, parent);
        scene.SetLocalPosition(e, position);
        return e;
    }
    ep::RigidBodyComponent& Body(fs::EntityHandle e, ep::MotionKind motion, core::Float3 halfExtents = {0.5f, 0.5f, 0.5f})
    {
        ep::RigidBodyComponent& body = *bodies().Add(e);
        body.motion = motion;
        body.layer = motion == ep::MotionKind::Static ? ep::PhysicsLayer::Static : ep::PhysicsLayer::Dynamic;
        body.halfExtents = halfExtents;
        return body;
    }
    // A static box whose top is at y = 0.
    fs::EntityHandle Ground()
    {
        const fs::EntityHandle ground = Entity(u8"ground", {0, -0.5f, 0});
        Body(ground, ep::MotionKind::Static, {20, 0.5f, 20});
        return ground;
    }
    ep::RigidBodyComponent* BodyOf(fs::EntityHandle e) { return bodies().Get(e); }
    float Height(fs::EntityHandle e) { return scene.GetWorldPosition(e).y; }

    // One fixed step with the pose written back as a frame would.
    void Step()
    {
        scene.FixedUpdate(kSimStep);
        system().ApplyInterpolation(1.0f);
        scene.UpdateTransforms();
    }
    void Steps(int n)
    {
        for (int i = 0; i < n; ++i)
            Step();
    }
    // Steps until `done` holds, at most `limit` steps; true when it held.
    bool StepUntil(const std::function<bool()>& done, int limit)
    {
        for (int i = 0; i < limit; ++i)
        {
            if (done())
                return true;
            Step();
        }
        return done();
    }
};

std::vector<std::string> PhysicsWarnings(const test::LogRecorder& log)
{
    std::vector<std::string> lines;
    for (const auto& entry : log.entries)
        if (entry.level == core::LogLevel::Warning && entry.category == "Physics")
            lines.push_back(entry.message);
    return lines;
}

float Dot4(core::Quaternion a, core::Quaternion b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

} // namespace

TEST(PhysicsSceneSystem, ABoxFromASceneFileFallsOntoAPlaneAndIsInterpolatedBetweenSteps)
{
    std::string file;
    {
        SimScene authored;
        const fs::EntityHandle plane = authored.Entity(u8"plane", {0, 0, 0});
        authored.Body(plane, ep::MotionKind::Static).shape = ep::ShapeKind::Plane;
        authored.Body(authored.Entity(u8"box", {0, 3, 0}), ep::MotionKind::Dynamic);
        authored.system().Settings().collisionSteps = 2;
        file = test::SceneBytes(authored.scene, fs::detail::SceneStreamEncoding::Xml);
    }
    SimScene w;
    ASSERT_EQ(test::ReadScene(file, w.scene), core::ErrorCode::Ok);
    EXPECT_EQ(w.system().Settings().collisionSteps, 2); // the "physics" settings record came along
    w.system().Settings().collisionSteps = 1;
    const fs::EntityHandle box = w.scene.FindEntityByName(u8"box");
    w.scene.Start();
    ASSERT_NE(w.system().World(), nullptr);
    EXPECT_EQ(w.world().BodyCount(), 2u);

    // Mid-fall: alpha 0 is the previous step's pose, 1 the latest.
    w.Steps(10);
    const ep::RigidBodyComponent& body = *w.BodyOf(box);
    ASSERT_LT(body.currPosition.y, body.prevPosition.y);
    w.system().ApplyInterpolation(0.0f);
    EXPECT_EQ(w.scene.GetLocalTransform(box).position, body.prevPosition);
    w.system().ApplyInterpolation(0.5f);
    EXPECT_FLOAT_EQ(w.scene.GetLocalTransform(box).position.y, (body.prevPosition.y + body.currPosition.y) / 2);
    w.system().ApplyInterpolation(1.0f);
    EXPECT_EQ(w.scene.GetLocalTransform(box).position, body.currPosition);

    w.Steps(110);
    EXPECT_NEAR(w.Height(box), 0.5f, 0.01f);

    // A current rotation stored as the negated previous one is the same rotation: no turning.
    ep::RigidBodyComponent& turned = *w.BodyOf(box);
    const core::Quaternion q = core::Quaternion::FromAxisAngle({0, 1, 0}, 0.8f);
    turned.prevRotation = q;
    turned.currRotation = {-q.x, -q.y, -q.z, -q.w};
    for (const float alpha : {0.0f, 0.25f, 0.5f, 1.0f})
    {
        w.system().ApplyInterpolation(alpha);
        EXPECT_NEAR(std::fabs(Dot4(w.scene.GetLocalTransform(box).rotation, q)), 1.0f, 1e-5f) << alpha;
    }
    // And a real turn is slerped: halfway is half the angle.
    turned.prevRotation = core::Quaternion::Identity;
    turned.currRotation = core::Quaternion::FromAxisAngle({0, 1, 0}, 1.2f);
    w.system().ApplyInterpolation(0.5f);
    EXPECT_NEAR(std::fabs(Dot4(w.scene.GetLocalTransform(box).rotation, core::Quaternion::FromAxisAngle({0, 1, 0}, 0.6f))),
                1.0f, 1e-5f);

    w.scene.Stop();
    EXPECT_EQ(w.system().World(), nullptr);
    EXPECT_FALSE(w.BodyOf(box)->body.IsValid());
}

TEST(PhysicsSceneSystem, TheSystemComesLastAndCarriesThePhysicsSettings)
{
    SimScene w;
    const core::Span<fs::SceneSystem* const> systems = w.scene.Systems();
    ASSERT_GT(systems.Size(), 0u);
    EXPECT_EQ(systems[systems.Size() - 1], &w.system());
    EXPECT_TRUE(w.system().IsSimulationOnly());
    EXPECT_EQ(w.system().AsRayQuery(), static_cast<fs::ISceneRayQuery*>(&w.system()));
    EXPECT_EQ(w.system().SettingsId(), core::StringView(u8"physics"));
    ASSERT_NE(w.system().SettingsType(), nullptr);
    EXPECT_STREQ(w.system().SettingsType()->name, "PhysicsSceneSettings");
    EXPECT_EQ(w.system().SettingsInstance(), &w.system().Settings());
    EXPECT_EQ(w.system().ScenePtr(), &w.scene);
    EXPECT_EQ(w.system().Settings().gravity, core::Float3(0, -9.81f, 0));

    // Without a simulation the fixed step does not run and poses are not written.
    w.Body(w.Entity(u8"box", {0, 3, 0}), ep::MotionKind::Dynamic);
    w.scene.Start();
    w.scene.SetSimulationEnabled(false);
    w.Steps(5);
    EXPECT_EQ(w.Height(w.scene.FindEntityByName(u8"box")), 3.0f);
}

TEST(PhysicsSceneSystem, GroupCollidesBecomesTheFirstGroupMasks)
{
    // Entry 1 keeps group 1 off group 2; groups without an entry collide with every group.
    for (const uint32_t entries : {40u, 3u})
    {
        SCOPED_TRACE(entries);
        SimScene w;
        for (uint32_t i = 0; i < entries; ++i)
            w.system().Settings().groupCollides.PushBack(i == 1 ? ~(1u << 2) : 0xFFFFFFFFu);
        w.bodies().Get(w.Ground())->collisionGroup = 2;
        const fs::EntityHandle ghost = w.Entity(u8"ghost", {-3, 1, 0});
        w.Body(ghost, ep::MotionKind::Dynamic).collisionGroup = 1;
        const fs::EntityHandle solid = w.Entity(u8"solid", {3, 1, 0});
        w.Body(solid, ep::MotionKind::Dynamic).collisionGroup = 5;
        w.scene.Start();
        EXPECT_TRUE(w.StepUntil([&] { return w.Height(ghost) < -2.0f; }, 120));
        EXPECT_NEAR(w.Height(solid), 0.5f, 0.02f);
    }
}

TEST(PhysicsSceneSystem, CollisionStepsBelowTwoStepOnce)
{
    // One step of a free fall: how far the body got tells how many collision steps ran.
    const auto fallAfterOneStep = [](int32_t collisionSteps) {
        SimScene w;
        w.system().Settings().collisionSteps = collisionSteps;
        const fs::EntityHandle box = w.Entity(u8"box", {0, 10, 0});
        w.Body(box, ep::MotionKind::Dynamic);
        w.scene.Start();
        w.Step();
        return w.Height(box);
    };
    const float once = fallAfterOneStep(1);
    EXPECT_LT(once, 10.0f);
    for (const int32_t steps : {0, -1, -7})
        EXPECT_EQ(fallAfterOneStep(steps), once) << steps;
    EXPECT_NE(fallAfterOneStep(2), once);

    // A scene file's step count is bounded, with a word at the start.
    test::LogRecorder log;
    EXPECT_EQ(fallAfterOneStep(2000000000), fallAfterOneStep(32));
    EXPECT_EQ(PhysicsWarnings(log),
              (std::vector<std::string>{"collisionSteps 2000000000 is above 32: the world steps 32 times a step"}));
}

TEST(PhysicsSceneSystem, StaticCapsulesBecomeBodiesAndAShortOneASphere)
{
    SimScene w([](fs::Scene& scene) {
        CapsuleSource* source = scene.AddSystem<CapsuleSource>();
        const float nan = std::nanf("");
        source->handed = {{{0, 0, 0}, 0.5f, 0.8f, 0}, {{5, 0, 0}, 0.0f, 2.0f, 0}, {{10, 0, 0}, 0.25f, 2.0f, 0},
                          {{20, 0, 0}, nan, 2.0f, 0},  {{20, 0, 0}, 0.5f, nan, 0},  {{nan, 0, 0}, 0.5f, 2.0f, 0}};
    });
    w.scene.Start();
    // Radius 0, or sizes that are not finite, make no collider; the two others share their cell's body.
    EXPECT_EQ(w.world().BodyCount(), 1u);
    fs::SceneRayHit hit;
    // A sphere of radius 0.5 centred 0.5 above the base: its top at 1, its side 0.5 out at 0.5 up.
    ASSERT_TRUE(w.system().CastRay({0, 5, 0}, {0, -1, 0}, 10, 0xFFFFFFFFu, hit));
    EXPECT_NEAR(hit.point.y, 1.0f, 0.01f);
    EXPECT_NEAR(hit.distance, 4.0f, 0.01f);
    EXPECT_NEAR(hit.normal.y, 1.0f, 0.01f);
    ASSERT_TRUE(w.system().CastRay({-3, 0.5f, 0}, {1, 0, 0}, 10, 0xFFFFFFFFu, hit));
    EXPECT_NEAR(hit.point.x, -0.5f, 0.01f);
    // The full capsule: 2 tall from its base.
    ASSERT_TRUE(w.system().CastRay({10, 5, 0}, {0, -1, 0}, 10, 0xFFFFFFFFu, hit));
    EXPECT_NEAR(hit.point.y, 2.0f, 0.01f);
    EXPECT_FALSE(w.system().CastRay({5, 5, 0}, {0, -1, 0}, 10, 0xFFFFFFFFu, hit));

    // A capsule has no entity: a box landing on it is heard with the null handle on that side.
    const fs::EntityHandle box = w.Entity(u8"box", {10, 3, 0});
    w.Body(box, ep::MotionKind::Dynamic, {0.2f, 0.2f, 0.2f});
    ASSERT_TRUE(w.StepUntil([&] { return !w.listener.heard.empty(); }, 120));
    EXPECT_EQ(w.listener.heard[0].kind, fp::ContactKind::ContactBegin);
    EXPECT_TRUE((w.listener.heard[0].entityA == box && w.listener.heard[0].entityB.IsNull()) ||
                (w.listener.heard[0].entityB == box && w.listener.heard[0].entityA.IsNull()));
}

TEST(PhysicsSceneSystem, TurningAnEntityOffAndOnRebuildsItsBodyAndKeepsALaterImpulse)
{
    SimScene w;
    const fs::EntityHandle box = w.Entity(u8"box", {0, 20, 0});
    w.Body(box, ep::MotionKind::Dynamic);
    const fs::EntityHandle idle = w.Entity(u8"idle", {5, 20, 0});
    w.Body(idle, ep::MotionKind::Dynamic);
    w.scene.SetActive(idle, false);
    w.scene.Start();
    EXPECT_EQ(w.world().BodyCount(), 1u);
    const fp::BodyId first = w.BodyOf(box)->body;
    ASSERT_TRUE(first.IsValid());

    w.scene.SetActive(box, false);
    w.Step();
    EXPECT_FALSE(w.BodyOf(box)->body.IsValid());
    EXPECT_EQ(w.world().BodyCount(), 0u);

    // Asked for while there is no body: applied to the new one.
    w.BodyOf(box)->pendingImpulse = {0, 0, 500};
    w.scene.SetActive(box, true);
    w.Step();
    ASSERT_TRUE(w.BodyOf(box)->body.IsValid());
    EXPECT_FALSE(w.BodyOf(box)->body == first);
    EXPECT_EQ(w.BodyOf(box)->pendingImpulse, core::Float3{});
    EXPECT_GT(w.world().LinearVelocity(w.BodyOf(box)->body).z, 0.3f);

    // An impulse on a body-less component whose entity stays off is dropped.
    w.BodyOf(idle)->pendingImpulse = {0, 0, 500};
    w.Step();
    EXPECT_EQ(w.BodyOf(idle)->pendingImpulse, core::Float3{});
    w.scene.SetActive(idle, true);
    w.Step();
    ASSERT_TRUE(w.BodyOf(idle)->body.IsValid());
    EXPECT_EQ(w.world().LinearVelocity(w.BodyOf(idle)->body).z, 0.0f);
}

TEST(PhysicsSceneSystem, RayCastsNeedARunningWorldAndMissSensors)
{
    SimScene w;
    w.Ground();
    const fs::EntityHandle sensor = w.Entity(u8"sensor", {0, 2, 0});
    w.Body(sensor, ep::MotionKind::Static).isTrigger = true;
    fs::SceneRayHit hit;
    EXPECT_FALSE(w.system().CastRay({0, 5, 0}, {0, -1, 0}, 10, 0xFFFFFFFFu, hit));
    w.scene.Start();
    ASSERT_TRUE(w.system().CastRay({0, 5, 0}, {0, -1, 0}, 10, 0xFFFFFFFFu, hit));
    EXPECT_NEAR(hit.distance, 5.0f, 0.01f); // through the sensor to the ground
    EXPECT_NEAR(hit.point.y, 0.0f, 0.01f);
    w.scene.Stop();
    EXPECT_FALSE(w.system().CastRay({0, 5, 0}, {0, -1, 0}, 10, 0xFFFFFFFFu, hit));
}

TEST(PhysicsSceneSystem, ABoxThroughATriggerOntoTheGroundIsHeardInOrder)
{
    SimScene w;
    const fs::EntityHandle ground = w.Ground();
    const fs::EntityHandle gate = w.Entity(u8"gate", {0, 3, 0});
    ep::RigidBodyComponent& gateBody = w.Body(gate, ep::MotionKind::Static, {2, 0.25f, 2});
    gateBody.isTrigger = true;
    const fs::EntityHandle box = w.Entity(u8"box", {0, 6, 0});
    w.Body(box, ep::MotionKind::Dynamic);
    w.scene.Start();

    float lastSpeed = 0.0f; // the box's speed before the step that is about to run
    float impactSpeed = -1.0f;
    ASSERT_TRUE(w.StepUntil(
        [&] {
            for (const ep::EntityContact& c : w.listener.heard)
                if (c.kind == fp::ContactKind::ContactBegin && impactSpeed < 0)
                    impactSpeed = lastSpeed;
            lastSpeed = std::fabs(w.world().LinearVelocity(w.BodyOf(box)->body).y);
            return impactSpeed >= 0;
        },
        240));
    ASSERT_GE(w.listener.heard.size(), 3u);
    const std::vector<ep::EntityContact>& heard = w.listener.heard;
    EXPECT_EQ(heard[0].kind, fp::ContactKind::TriggerEnter);
    EXPECT_EQ(heard[1].kind, fp::ContactKind::TriggerExit);
    EXPECT_EQ(heard[2].kind, fp::ContactKind::ContactBegin);
    for (const ep::EntityContact& c : heard)
    {
        EXPECT_EQ(c.scene, &w.scene);
        const fs::EntityHandle other = c.kind == fp::ContactKind::ContactBegin ? ground : gate;
        EXPECT_TRUE((c.entityA == box && c.entityB == other) || (c.entityA == other && c.entityB == box));
    }
    EXPECT_NEAR(heard[2].approachSpeed, impactSpeed, impactSpeed * 0.05f);
    EXPECT_GT(impactSpeed, 8.0f); // a fall of about 5.5 m
}

TEST(PhysicsSceneSystem, JointProblemsAreWarnedOnceAtTheStart)
{
    SimScene w;
    const fs::EntityHandle bare = w.Entity(u8"bare", {0, 1, 0});
    w.scene.GetSystem<ep::JointComponentManager>()->Add(bare);
    const fs::EntityHandle target = w.Entity(u8"target", {0, 2, 0});
    const fs::EntityHandle swing = w.Entity(u8"swing", {0, 3, 0});
    w.Body(swing, ep::MotionKind::Dynamic);
    w.scene.GetSystem<ep::JointComponentManager>()->Add(swing)->targetEntity = fs::EntityRef(w.scene.GetEntityId(target));
    // Tied to the nearest body above, or to the world: no word.
    const fs::EntityHandle hanging = w.Entity(u8"hanging", {4, 3, 0});
    w.Body(hanging, ep::MotionKind::Dynamic);
    w.scene.GetSystem<ep::JointComponentManager>()->Add(hanging);

    test::LogRecorder log;
    w.scene.Start();
    w.Steps(3);
    EXPECT_EQ(PhysicsWarnings(log), (std::vector<std::string>{"'bare': joint needs a rigid body on its entity",
                                                              "'swing': joint target entity has no rigid body - joint skipped"}));
    EXPECT_FALSE(w.scene.GetSystem<ep::JointComponentManager>()->Get(swing)->joint.IsValid());
    EXPECT_TRUE(w.scene.GetSystem<ep::JointComponentManager>()->Get(hanging)->joint.IsValid());
    EXPECT_NEAR(w.Height(hanging), 3.0f, 0.01f); // held by the world

    // The target gains a body: the joint follows on the next step, silently.
    w.Body(target, ep::MotionKind::Static);
    w.Steps(2);
    EXPECT_TRUE(w.scene.GetSystem<ep::JointComponentManager>()->Get(swing)->joint.IsValid());
    EXPECT_EQ(PhysicsWarnings(log).size(), 2u);
}

TEST(PhysicsSceneSystem, AStaticColliderSourceLateBy6SecondsIsWarnedOnceThenSolid)
{
    CapsuleSource* source = nullptr;
    SimScene w([&](fs::Scene& scene) {
        source = scene.AddSystem<CapsuleSource>();
        source->handed = {{{0, 0, 0}, 0.5f, 2.0f, 0}};
        source->readyAfter = 1 + 6 * 60; // the start's ask, then six seconds of steps
    });
    test::LogRecorder log;
    w.scene.Start();
    EXPECT_EQ(w.world().BodyCount(), 0u);
    ASSERT_TRUE(w.StepUntil([&] { return w.world().BodyCount() == 1u; }, 8 * 60));
    w.Steps(60);
    EXPECT_EQ(PhysicsWarnings(log),
              (std::vector<std::string>{
                  "1 static collider source(s) still not ready after 5 s: their content is not solid until it is"}));
    fs::SceneRayHit hit;
    EXPECT_TRUE(w.system().CastRay({0, 5, 0}, {0, -1, 0}, 10, 0xFFFFFFFFu, hit));
    EXPECT_NEAR(hit.point.y, 2.0f, 0.01f);
}

TEST(PhysicsSceneSystem, ADestroyedEntitysBodyLeavesAtOnce)
{
    SimScene w;
    const fs::EntityHandle ground = w.Ground();
    const fs::EntityHandle lower = w.Entity(u8"lower", {0, 0.5f, 0});
    w.Body(lower, ep::MotionKind::Dynamic);
    w.scene.Start();
    w.Steps(30);
    ASSERT_NEAR(w.Height(lower), 0.5f, 0.01f);
    EXPECT_EQ(w.world().BodyCount(), 2u);

    w.scene.DestroyEntity(lower);
    EXPECT_EQ(w.world().BodyCount(), 1u);
    const fs::EntityHandle upper = w.Entity(u8"upper", {0, 2.0f, 0});
    w.Body(upper, ep::MotionKind::Dynamic);
    // It falls through the place the destroyed box held, onto the ground.
    ASSERT_TRUE(w.StepUntil([&] { return w.Height(upper) < 0.6f; }, 120));
    w.Steps(30);
    EXPECT_NEAR(w.Height(upper), 0.5f, 0.01f);
    // The ground's contact with the destroyed box ended with the null handle on the box's side.
    bool endHeard = false;
    for (const ep::EntityContact& c : w.listener.heard)
    {
        EXPECT_FALSE(c.entityA.IsNull() && c.entityB.IsNull());
        if (c.kind == fp::ContactKind::ContactEnd)
            endHeard = endHeard || ((c.entityA == ground && c.entityB.IsNull()) || (c.entityB == ground && c.entityA.IsNull()));
    }
    EXPECT_TRUE(endHeard);

    // Removing the component alone takes the body too.
    const uint32_t before = w.world().BodyCount();
    w.bodies().RemoveComponent(upper);
    EXPECT_EQ(w.world().BodyCount(), before - 1);
}

TEST(PhysicsSceneSystem, AContactBetweenTwoDestroyedEntitiesReachesNoListener)
{
    SimScene w;
    w.Ground();
    const fs::EntityHandle a = w.Entity(u8"a", {0, 0.5f, 0});
    const fs::EntityHandle b = w.Entity(u8"b", {0, 1.5f, 0});
    w.Body(a, ep::MotionKind::Dynamic);
    w.Body(b, ep::MotionKind::Dynamic);
    w.scene.Start();
    ASSERT_TRUE(w.StepUntil(
        [&] {
            for (const ep::EntityContact& c : w.listener.heard)
                if ((c.entityA == a && c.entityB == b) || (c.entityA == b && c.entityB == a))
                    return true;
            return false;
        },
        60));
    w.Steps(5);
    w.listener.heard.clear();
    w.scene.DestroyEntity(a);
    w.scene.DestroyEntity(b);
    w.Step();
    // The world ended the pair of the two and the pair of the lower one with the ground.
    uint32_t bothGone = 0;
    for (const fp::ContactEvent& e : w.system().Events())
        bothGone += e.kind == fp::ContactKind::ContactEnd && e.userDataA == 0 && e.userDataB == 0 ? 1u : 0u;
    EXPECT_EQ(bothGone, 1u);
    ASSERT_EQ(w.listener.heard.size(), 1u);
    EXPECT_EQ(w.listener.heard[0].kind, fp::ContactKind::ContactEnd);
    EXPECT_TRUE(w.listener.heard[0].entityA.IsNull() != w.listener.heard[0].entityB.IsNull());
}

TEST(PhysicsSceneSystem, ABodyWhoseShapeArrivesLateIsBuiltThenAndFalls)
{
    test::PhysicsAssets assets;
    fp::CollisionShapeSource record = test::ShapeRecord();
    ASSERT_NE(assets.Add("late.xasset", record, 1), nullptr);
    SimScene w;
    w.Ground();
    const fs::EntityHandle late = w.Entity(u8"late", {0, 3, 0});
    ep::RigidBodyComponent& body = w.Body(late, ep::MotionKind::Dynamic);
    body.shape = ep::ShapeKind::Cooked;
    body.collisionShape.SetAssetGuid(core::Guid(0x9999, 1));
    const fs::EntityHandle missing = w.Entity(u8"missing", {5, 3, 0});
    ep::RigidBodyComponent& lost = w.Body(missing, ep::MotionKind::Dynamic);
    lost.shape = ep::ShapeKind::Cooked;
    lost.collisionShape.SetAssetGuid(core::Guid(0x9999, 77)); // names no asset

    test::LogRecorder log;
    w.scene.Start();
    w.Steps(2);
    EXPECT_FALSE(w.BodyOf(late)->body.IsValid());
    EXPECT_TRUE(PhysicsWarnings(log).empty()); // still loading: nothing to say yet

    assets.manager->SetAsyncBinds(true);
    w.bodies().ResolveResources(*assets.manager);
    ASSERT_TRUE(w.StepUntil(
        [&] {
            assets.manager->Pump(1.0);
            return w.BodyOf(late)->body.IsValid();
        },
        60));
    EXPECT_TRUE(w.StepUntil([&] { return w.Height(late) < 1.0f; }, 120));
    EXPECT_FALSE(w.BodyOf(missing)->body.IsValid());
    w.Steps(5);
    EXPECT_EQ(PhysicsWarnings(log),
              (std::vector<std::string>{"'missing': cooked shape has no collision-shape resource - body skipped"}));
}

TEST(PhysicsSceneSystem, ACharacterEnteringATriggerIsHeardInTheSameStepAndLeavingWhenTurnedOff)
{
    SimScene w;
    w.Ground();
    const fs::EntityHandle zone = w.Entity(u8"zone", {3, 1, 0});
    w.Body(zone, ep::MotionKind::Static, {1, 1, 1}).isTrigger = true;
    const fs::EntityHandle walker = w.Entity(u8"walker", {0, 0.92f, 0});
    w.scene.GetSystem<ep::CharacterComponentManager>()->Add(walker);
    w.scene.Start();
    ep::CharacterComponent& character = *w.scene.GetSystem<ep::CharacterComponentManager>()->Get(walker);
    ASSERT_TRUE(character.character.IsValid());
    character.move(3, 0);

    const auto heardOf = [&](fp::ContactKind kind) {
        for (const ep::EntityContact& c : w.listener.heard)
            if (c.kind == kind && c.entityA == zone && c.entityB == walker)
                return true;
        return false;
    };
    // Whatever a step recorded is heard in that step: nothing waits in the world for the next one.
    core::Array<fp::ContactEvent> leftOver;
    ASSERT_TRUE(w.StepUntil(
        [&] {
            w.world().DrainContacts(leftOver);
            EXPECT_EQ(leftOver.Size(), 0u);
            return heardOf(fp::ContactKind::TriggerEnter);
        },
        180));
    character.move(0, 0);
    w.Steps(2);
    ASSERT_FALSE(heardOf(fp::ContactKind::TriggerExit));

    // Turned off inside the trigger: its exit is heard in the step that takes it out.
    w.scene.SetActive(walker, false);
    w.scene.FixedUpdate(kSimStep);
    EXPECT_FALSE(character.character.IsValid());
    EXPECT_TRUE(heardOf(fp::ContactKind::TriggerExit));
}

TEST(PhysicsSceneSystem, AHostileSceneRunsWithoutHarm)
{
    // What a damaged or crafted scene file can hold: values that are not finite, huge or negative
    // sizes, a step count that would stall, a transform that does not decompose.
    const float nan = std::nanf("");
    SimScene w;
    w.system().Settings().gravity = {nan, -9.81f, 0};
    w.system().Settings().collisionSteps = 0x7FFFFFFF;
    for (int i = 0; i < 100; ++i)
        w.system().Settings().groupCollides.PushBack(uint32_t(i * 2654435761u));
    w.Ground();
    w.Body(w.Entity(u8"huge", {0, 3, 0}), ep::MotionKind::Dynamic, {1e38f, 1e38f, 1e38f});
    ep::RigidBodyComponent& ball = w.Body(w.Entity(u8"ball", {0, 5, 0}), ep::MotionKind::Dynamic);
    ball.shape = ep::ShapeKind::Sphere;
    ball.radius = nan;
    ep::RigidBodyComponent& pill = w.Body(w.Entity(u8"pill", {0, 7, 0}), ep::MotionKind::Dynamic);
    pill.shape = ep::ShapeKind::Capsule;
    pill.radius = -1;
    pill.halfHeight = 1e30f;
    pill.mass = nan;
    pill.collisionGroup = 200;
    const fs::EntityHandle flat = w.Entity(u8"flat", {2, 2, 2});
    core::Transform squashed;
    squashed.scale = {0, 0, 0};
    w.scene.SetLocalTransform(flat, squashed);
    w.Body(flat, ep::MotionKind::Kinematic);
    ep::JointComponent& joint = *w.scene.GetSystem<ep::JointComponentManager>()->Add(w.scene.FindEntityByName(u8"huge"));
    joint.kind = fp::JointKind(9);
    joint.localAnchor = {nan, nan, nan};
    ep::JointComponent& hinge = *w.scene.GetSystem<ep::JointComponentManager>()->Add(w.scene.FindEntityByName(u8"pill"));
    hinge.kind = fp::JointKind::Hinge;
    hinge.localAxis = {0, 0, 0};
    hinge.motorEnabled = true;
    hinge.motorTargetVelocity = 1e30f;
    ep::CharacterComponent& walker = *w.scene.GetSystem<ep::CharacterComponentManager>()->Add(w.Entity(u8"walker", {4, 1, 0}));
    walker.radius = nan;
    walker.halfHeight = -3;
    walker.maxSlopeDegrees = 1e30f;
    w.scene.GetSystem<ep::CharacterComponentManager>()->Add(flat);

    w.scene.Start();
    w.Steps(10);
    w.system().ApplyInterpolation(nan);
    fs::SceneRayHit hit;
    w.system().CastRay({nan, 0, 0}, {0, -1, 0}, 1e30f, 0xFFFFFFFFu, hit);
    w.scene.Stop();
    EXPECT_EQ(w.system().World(), nullptr);
}

TEST(PhysicsSceneSystem, PosesUnderAParentAreWrittenThroughTheParentsTransform)
{
    SimScene w;
    w.Ground();
    const fs::EntityHandle rig = w.Entity(u8"rig", {10, 1, 0});
    core::Transform rigPose;
    rigPose.position = {10, 1, 0};
    rigPose.rotation = core::Quaternion::FromAxisAngle({0, 1, 0}, 0.5f);
    rigPose.scale = {2, 2, 2};
    w.scene.SetLocalTransform(rig, rigPose);
    const fs::EntityHandle crate = w.Entity(u8"crate", {0, 2, 0}, rig);
    w.Body(crate, ep::MotionKind::Dynamic);
    const fs::EntityHandle walker = w.Entity(u8"walker", {1, 1, 0}, rig);
    w.scene.GetSystem<ep::CharacterComponentManager>()->Add(walker);
    w.scene.Start();
    const core::Float3 crateScale = w.scene.GetLocalTransform(crate).scale;
    const core::Quaternion walkerRotation = w.scene.GetLocalTransform(walker).rotation;
    w.Steps(20);

    const ep::RigidBodyComponent& body = *w.BodyOf(crate);
    const core::Float3 world = w.scene.GetWorldPosition(crate);
    EXPECT_NEAR(world.x, body.currPosition.x, 1e-3f);
    EXPECT_NEAR(world.y, body.currPosition.y, 1e-3f);
    EXPECT_NEAR(world.z, body.currPosition.z, 1e-3f);
    EXPECT_EQ(w.scene.GetLocalTransform(crate).scale, crateScale); // the local scale stays
    const ep::CharacterComponent& character = *w.scene.GetSystem<ep::CharacterComponentManager>()->Get(walker);
    const core::Float3 feet = w.scene.GetWorldPosition(walker);
    EXPECT_NEAR(feet.x, character.position.x, 1e-3f);
    EXPECT_NEAR(feet.y, character.position.y, 1e-3f);
    EXPECT_NEAR(feet.z, character.position.z, 1e-3f);
    // Only the position is written.
    const core::Quaternion kept = w.scene.GetLocalTransform(walker).rotation;
    EXPECT_TRUE(kept.x == walkerRotation.x && kept.y == walkerRotation.y && kept.z == walkerRotation.z &&
                kept.w == walkerRotation.w);
}

TEST(PhysicsSceneSystem, AJointTheWorldTookWithItsBodyNeverNamesTheNextJoint)
{
    SimScene w;
    ep::JointComponentManager& joints = *w.scene.GetSystem<ep::JointComponentManager>();
    const fs::EntityHandle post = w.Entity(u8"post", {0, 5, 0});
    const fs::EntityHandle hook = w.Entity(u8"hook", {4, 5, 0});
    const fs::EntityHandle lamp = w.Entity(u8"lamp", {4, 4, 0});
    const fs::EntityHandle sign = w.Entity(u8"sign", {0, 4, 0});
    w.Body(post, ep::MotionKind::Static);
    w.Body(hook, ep::MotionKind::Static);
    w.Body(lamp, ep::MotionKind::Dynamic);
    w.Body(sign, ep::MotionKind::Dynamic);
    // The lamp's joint comes first in component order; it waits for the hook, which starts off.
    ep::JointComponent& lampJoint = *joints.Add(lamp);
    lampJoint.kind = fp::JointKind::Point;
    lampJoint.targetEntity = fs::EntityRef(w.scene.GetEntityId(hook));
    ep::JointComponent& signJoint = *joints.Add(sign);
    signJoint.kind = fp::JointKind::Point;
    signJoint.targetEntity = fs::EntityRef(w.scene.GetEntityId(post));
    w.scene.SetActive(hook, false);
    w.scene.Start();
    ASSERT_TRUE(joints.Get(sign)->joint.IsValid());
    w.scene.SetActive(hook, true);
    w.Step(); // the hook's body; the lamp's joint follows on the next step

    // The post's body goes at once, and the world takes the sign's joint with it; the lamp's new
    // joint takes the freed joint slot in the next step.
    w.bodies().RemoveComponent(post);
    w.Steps(3);
    EXPECT_FALSE(joints.Get(sign)->joint.IsValid());
    ASSERT_TRUE(joints.Get(lamp)->joint.IsValid());
    w.Steps(60);
    EXPECT_NEAR(w.Height(lamp), 4.0f, 0.05f); // still hanging from the hook
    EXPECT_LT(w.Height(sign), 2.0f);          // fell with nothing to hold it
}

// The component's jump, through the scene's fixed step at several rates: a walker at rest rises as
// high as the jump's speed gives (the explicit step adds about v·dt/2 to v²/2g) and lands.
TEST(PhysicsSceneSystem, ACharactersJumpRisesItsHeightAndLandsAtEveryStepRate)
{
    for (const float hz : {30.0f, 60.0f, 120.0f, 240.0f})
        for (const float speed : {1.0f, 3.0f, 4.0f, 5.0f, 9.0f})
        {
            const float dt = 1.0f / hz;
            SimScene w;
            w.Ground();
            const fs::EntityHandle walker = w.Entity(u8"walker", {0, 0.92f, 0});
            w.scene.GetSystem<ep::CharacterComponentManager>()->Add(walker);
            w.scene.Start();
            ep::CharacterComponent& character = *w.scene.GetSystem<ep::CharacterComponentManager>()->Get(walker);
            const float g = -w.world().Gravity().y;
            for (int i = 0; i < 10; ++i)
                w.scene.FixedUpdate(dt);
            ASSERT_TRUE(character.grounded()) << hz;
            const float rest = character.position.y;
            character.jump(speed);
            float top = rest;
            bool left = false;
            const int limit = int(hz * (2.0f * speed / g + 1.0f));
            for (int i = 0; i < limit && !(left && character.grounded()); ++i)
            {
                w.scene.FixedUpdate(dt);
                left = left || !character.grounded();
                top = std::max(top, character.position.y);
            }
            float stepped = 0.0f;
            for (float v = speed, y = 0.0f; v > 0.0f; v -= g * dt)
                stepped = std::max(stepped, y += v * dt);
            EXPECT_NEAR(top - rest, stepped, 0.05f * stepped) << speed << " m/s at " << hz << " Hz";
            EXPECT_TRUE(left && character.grounded()) << speed << " m/s at " << hz << " Hz";
            for (int i = 0; i < 3; ++i) // landing within reach of the floor, then down onto it
                w.scene.FixedUpdate(dt);
            EXPECT_NEAR(character.position.y, rest, 0.02f) << speed << " m/s at " << hz << " Hz";
        }
}
