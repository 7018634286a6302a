/*
 * Checks how a scene entity's rigid body, together with the colliders on entities below it,
 * becomes a physics body description, and whether a physics world then accepts it. Most tests
 * build a small scene, set component fields and go through the fixture's Describe, which refreshes
 * transforms, resets the description and runs DescribeBody. The description holds views rather
 * than copies: heights point into the sample store, and cooked shapes share one blob, so the store
 * and the resources have to outlive the description. Log recorders are made just before the call
 * under test, because the exact warnings and errors are part of what is checked. The last tests
 * cover static geometry collection, character motion and components bound through real assets.
 */
#include "Engine/Physics/BodyDescription.h"
#include "Engine/Physics/CharacterComponent.h"
#include "Engine/Physics/PhysicsDomain.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Physics/PhysicsCooking.h"
#include "Foundation/Scene/Scene.h"

#include "Support/FileTestSupport.h"
#include "Support/PhysicsAssetFixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

namespace core = foundation::core;
namespace fp = foundation::physics;
namespace fs = foundation::scene;
namespace res = foundation::resource;
namespace ep = engine::physics;

namespace {

// A scene with the physics managers and nothing else. The accessors dereference GetSystem
// unchecked, which holds because the constructor has already added the managers.
struct DescribedScene
{
    fs::Scene scene{core::DefaultAllocator(), u8"described"};
    DescribedScene() { ep::AddPhysicsSceneManagers(scene); }

    ep::RigidBodyComponentManager& bodies() { return *scene.GetSystem<ep::RigidBodyComponentManager>(); }
    ep::ColliderComponentManager& colliders() { return *scene.GetSystem<ep::ColliderComponentManager>(); }

    // Position and rotation are local to `parent`; a null parent makes a root entity. Scale stays
    // at its default, so a test that needs one overwrites the local transform afterwards.
    fs::EntityHandle Entity(const char8_t* name, core::Float3 position, fs::EntityHandle parent = {},
                            core::Quaternion rotation = core::Quaternion::Identity)
    {
        const fs::EntityHandle e = scene.CreateEntity(name);
        if (!parent.IsNull())
            scene.SetParent(e, parent);
        // Written after the parenting, so the values passed in are the final local transform
        // relative to the parent.
        core::Transform local;
        local.position = position;
        local.rotation = rotation;
        scene.SetLocalTransform(e, local);
        return e;
    }

    // DescribeBody of the entity's rigid body into a description at the defaults.
    bool Describe(fs::EntityHandle entity, fp::BodyDesc& desc, ep::HeightSampleStore& store)
    {
        // Entities are usually created or changed just before this call, so their world transforms
        // are refreshed before the description is derived from them.
        scene.UpdateTransforms();
        // Starting from the defaults each time lets a test reuse one description: shapes, friction
        // or density from an earlier call cannot leak into the next. The store is not reset. The
        // entity must have a rigid body, since the result of Get is dereferenced unchecked.
        desc = ep::DefaultBodyDesc();
        return ep::DescribeBody(scene, *bodies().Get(entity), entity, desc, store);
    }
};

// The lines the test logged at `level` in category "Physics".
std::vector<std::string> PhysicsLines(const test::LogRecorder& log, core::LogLevel level)
{
    // Order is kept and the whole list is returned, so comparing it with an expected vector also
    // fails on an extra or repeated line.
    std::vector<std::string> lines;
    for (const auto& entry : log.entries)
        if (entry.level == level && entry.category == "Physics")
            lines.push_back(entry.message);
    return lines;
}

// A cooked hull of the eight corners of a cube with side 2, centred on the origin.
core::RefPtr<fp::CollisionShape> ConvexBox()
{
    core::RefPtr<fp::CollisionShape> shape = core::MakeRef<fp::CollisionShape>(core::DefaultAllocator());
    const core::Float3 corners[] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                    {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
    EXPECT_TRUE(fp::CookConvexHull(core::Span<const core::Float3>(corners, 8), shape->blob, 0.001f));
    // Cooking is handed only the blob, so the flag is set by hand. The kinematic cooked case
    // depends on it: that body must not be reported as having a static-only shape.
    shape->convex = true;
    return shape;
}

// A 3 by 3 grid, 8 by 6 units in size, with heights from -1 to 4. Sample 0 stands for -1, 65535
// for 4, and 13107, a fifth of the range, for -1 + 5 * 0.2 = 0.
core::RefPtr<foundation::heightfield::Heightfield> Grid3x3(bool middleHole)
{
    core::RefPtr<foundation::heightfield::Heightfield> field =
        core::MakeRef<foundation::heightfield::Heightfield>(core::DefaultAllocator(), 3, core::Float2{8, 6}, -1.0f, 4.0f);
    const uint16_t samples[9] = {0, 65535, 0, 13107, 65535, 13107, 0, 0, 65535};
    // Samples are listed row by row: index 5 goes to column 2, row 1.
    for (int32_t i = 0; i < 9; ++i)
        field->SetSample(i % 3, i / 3, samples[i]);
    // The centre keeps its full sample of 65535 even as a hole, so a reader that ignored holes
    // would give height 4 there.
    field->SetHole(1, 1, middleHole);
    return field;
}

} // namespace

// Collider placement has to be relative to the body, not to the world. The sphere sits 2 above a
// crate that is turned 0.7 radians about Z and moved to (1, 2, 3), so its world position is about
// (-0.29, 3.53, 3), while the description must say (0, 2, 0) with no rotation.
TEST(BodyDescription, ChildColliderIsPlacedInTheRotatedBodysFrame)
{
    DescribedScene w;
    const core::Quaternion turned = core::Quaternion::FromAxisAngle({0, 0, 1}, 0.7f);
    const fs::EntityHandle crate = w.Entity(u8"crate", {1, 2, 3}, {}, turned);
    const fs::EntityHandle top = w.Entity(u8"top", {0, 2, 0}, crate);
    ep::RigidBodyComponent& body = *w.bodies().Add(crate);
    body.halfExtents = {1, -0.5f, 2}; // negative sizes count as their absolute value
    body.friction = 0.9f;
    body.collisionGroup = 5;
    ep::ColliderComponent& sphere = *w.colliders().Add(top);
    sphere.shape = ep::ShapeKind::Sphere;
    sphere.radius = 0.75f;
    // Not below the body: left out.
    w.colliders().Add(w.Entity(u8"elsewhere", {0, 0, 0}))->shape = ep::ShapeKind::Sphere;

    fp::BodyDesc desc;
    ep::HeightSampleStore store;
    test::LogRecorder log;
    ASSERT_TRUE(w.Describe(crate, desc, store));
    // Leaving out the unrelated collider and taking the absolute value of a negative size are both
    // silent.
    EXPECT_TRUE(log.entries.empty());
    EXPECT_EQ(desc.motion, fp::MotionKind::Dynamic);
    EXPECT_EQ(desc.friction, 0.9f);
    EXPECT_EQ(desc.collisionGroup, 5);
    EXPECT_EQ(desc.density, 1000.0f);
    // The entity handle is packed into 64 bits, index in the upper half and generation in the
    // lower: index 3 with generation 1 gives 0x300000001.
    EXPECT_EQ(desc.userData, (uint64_t(crate.index) << 32) | crate.generation);
    EXPECT_NEAR(desc.position.x, 1.0f, 1e-5f);
    EXPECT_NEAR(desc.rotation.z, turned.z, 1e-5f);
    // The body's own shape comes first, at the body's origin, and the collider found below it
    // follows.
    ASSERT_EQ(desc.shapes.Size(), 2u);
    EXPECT_EQ(desc.shapes[0].kind, fp::ShapeKind::Box);
    EXPECT_EQ(desc.shapes[0].halfExtents, core::Float3(1, 0.5f, 2));
    EXPECT_EQ(desc.shapes[0].position, core::Float3{});
    EXPECT_EQ(desc.shapes[1].kind, fp::ShapeKind::Sphere);
    EXPECT_EQ(desc.shapes[1].radius, 0.75f);
    EXPECT_NEAR(desc.shapes[1].position.x, 0.0f, 1e-5f);
    EXPECT_NEAR(desc.shapes[1].position.y, 2.0f, 1e-5f);
    EXPECT_NEAR(desc.shapes[1].position.z, 0.0f, 1e-5f);
    // A quaternion with w near 1 is the identity: the child has no rotation of its own, and the
    // crate's turn must not show up here.
    EXPECT_NEAR(desc.shapes[1].rotation.w, 1.0f, 1e-5f);

    // The world builds it: a compound body.
    fp::PhysicsWorld world(core::DefaultAllocator(), fp::PhysicsWorldSettings{});
    EXPECT_TRUE(world.CreateBody(desc).IsValid());
}

// A bad collider costs only itself, while a bad shape on the body itself costs the whole body.
TEST(BodyDescription, ANonFiniteColliderIsLeftOutAndTheBodyBuildsFromTheRest)
{
    DescribedScene w;
    const fs::EntityHandle crate = w.Entity(u8"crate", {0, 0, 0});
    w.bodies().Add(crate);
    // In the first two rows only a field that the row's shape uses is broken. The capsule's
    // negative radius is finite, so it is kept and becomes 0.25.
    const struct
    {
        const char8_t* name;
        ep::ShapeKind kind;
        float radius;
        core::Float3 halfExtents;
    } colliders[] = {
        {u8"nan sphere", ep::ShapeKind::Sphere, NAN, {1, 1, 1}},
        {u8"infinite box", ep::ShapeKind::Box, 1, {1, INFINITY, 1}},
        {u8"good capsule", ep::ShapeKind::Capsule, -0.25f, {1, 1, 1}},
    };
    for (const auto& c : colliders)
    {
        ep::ColliderComponent& collider = *w.colliders().Add(w.Entity(c.name, {0, 1, 0}, crate));
        collider.shape = c.kind;
        collider.radius = c.radius;
        collider.halfExtents = c.halfExtents;
    }
    fp::BodyDesc desc;
    ep::HeightSampleStore store;
    ASSERT_TRUE(w.Describe(crate, desc, store));
    // The body's own box and the capsule. The capsule takes index 1 because the dropped sphere and
    // box leave no gaps.
    ASSERT_EQ(desc.shapes.Size(), 2u);
    EXPECT_EQ(desc.shapes[1].kind, fp::ShapeKind::Capsule);
    EXPECT_EQ(desc.shapes[1].radius, 0.25f);
    fp::PhysicsWorld world(core::DefaultAllocator(), fp::PhysicsWorldSettings{});
    EXPECT_TRUE(world.CreateBody(desc).IsValid());

    // The body's own shape not finite: the body is skipped, with a Warning.
    w.bodies().Get(crate)->halfExtents.y = NAN;
    // Made only now, so the comparison covers the second Describe alone.
    test::LogRecorder log;
    fp::BodyDesc skipped;
    EXPECT_FALSE(w.Describe(crate, skipped, store));
    EXPECT_EQ(PhysicsLines(log, core::LogLevel::Warning),
              (std::vector<std::string>{
                  "'crate': shape size, scale or placement is not a finite number - body skipped"}));
}

// Two different outcomes: a moving body with a static-only shape is an Error but is still
// described, while a shape whose resource is not bound is a Warning and gives no description.
TEST(BodyDescription, StaticOnlyShapesAndMissingResources)
{
    DescribedScene w;
    struct Case
    {
        const char* name;
        ep::MotionKind motion;
        ep::ShapeKind shape;
        bool heightfield; // a usable heightfield is bound
        bool convexShape; // a convex collision shape is bound
        bool described;
        // Only lines at this level are compared. A row with an empty message therefore expects
        // none at this level and does not look at the others.
        core::LogLevel level;
        std::string message; // empty: nothing logged
    };
    const Case cases[] = {
        {"dynamic heightfield", ep::MotionKind::Dynamic, ep::ShapeKind::Heightfield, true, false, true,
         core::LogLevel::Error,
         "'thing': a dynamic body cannot use a heightfield shape (static only: no mass, no mesh-vs-mesh collision) - "
         "simulated as static"},
        {"kinematic plane", ep::MotionKind::Kinematic, ep::ShapeKind::Plane, false, false, true, core::LogLevel::Error,
         "'thing': a kinematic body cannot use a plane shape (static only: no mass, no mesh-vs-mesh collision) - "
         "simulated as static"},
        {"kinematic convex cooked", ep::MotionKind::Kinematic, ep::ShapeKind::Cooked, false, true, true,
         core::LogLevel::Error, ""},
        {"static heightfield", ep::MotionKind::Static, ep::ShapeKind::Heightfield, true, false, true,
         core::LogLevel::Error, ""},
        {"heightfield without resource", ep::MotionKind::Static, ep::ShapeKind::Heightfield, false, false, false,
         core::LogLevel::Warning, "'thing': heightfield shape has no heightfield resource - body skipped"},
        {"cooked without resource", ep::MotionKind::Dynamic, ep::ShapeKind::Cooked, false, false, false,
         core::LogLevel::Warning, "'thing': cooked shape has no collision-shape resource - body skipped"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each row uses the same name because the expected messages quote it; the entity is
        // destroyed at the end of the row.
        const fs::EntityHandle thing = w.Entity(u8"thing", {0, 0, 0});
        ep::RigidBodyComponent& body = *w.bodies().Add(thing);
        body.motion = c.motion;
        body.shape = c.shape;
        if (c.heightfield)
            body.heightfield.SetDirect(Grid3x3(false));
        if (c.convexShape)
            body.collisionShape.SetDirect(ConvexBox());
        fp::BodyDesc desc;
        ep::HeightSampleStore store;
        test::LogRecorder log;
        EXPECT_EQ(w.Describe(thing, desc, store), c.described);
        std::vector<std::string> expected;
        if (!c.message.empty())
            expected.push_back(c.message);
        EXPECT_EQ(PhysicsLines(log, c.level), expected);
        if (c.described)
        {
            EXPECT_EQ(desc.motion, c.motion); // the rule does not change the description
            fp::PhysicsWorld world(core::DefaultAllocator(), fp::PhysicsWorldSettings{});
            const fp::BodyId id = world.CreateBody(desc);
            // Even the rows that logged an Error must give a body the world accepts.
            ASSERT_TRUE(id.IsValid());
            // A static-only shape makes the world create the body static: no mass.
            if (c.shape == ep::ShapeKind::Heightfield && c.motion == ep::MotionKind::Dynamic)
            {
                // The description still says dynamic here, so zero mass shows that the world made
                // the change to static.
                EXPECT_EQ(world.BodyMass(id), 0.0f);
            }
        }
        w.scene.DestroyEntity(thing);
    }
}

// A heightfield that loaded empty is named as such, not as missing; one built by code with a span
// past the float range describes, and the world refuses its infinite heights with that reason.
TEST(BodyDescription, EmptyAndOverflowingHeightfieldsSayWhyTheyMakeNoBody)
{
    DescribedScene w;
    const fs::EntityHandle thing = w.Entity(u8"thing", {0, 0, 0});
    ep::RigidBodyComponent& body = *w.bodies().Add(thing);
    body.motion = ep::MotionKind::Static;
    body.shape = ep::ShapeKind::Heightfield;
    // A default-constructed heightfield is bound but has no samples, which must give a different
    // message from having no heightfield at all.
    body.heightfield.SetDirect(core::MakeRef<foundation::heightfield::Heightfield>(core::DefaultAllocator()));
    fp::BodyDesc desc;
    ep::HeightSampleStore store;
    {
        test::LogRecorder log;
        EXPECT_FALSE(w.Describe(thing, desc, store));
        EXPECT_EQ(PhysicsLines(log, core::LogLevel::Warning),
                  (std::vector<std::string>{"'thing': its heightfield is empty or its sizes are not finite (its asset's "
                                            "Warning says why) - body skipped"}));
    }
    auto overflowing = core::MakeRef<foundation::heightfield::Heightfield>(core::DefaultAllocator(), 65,
                                                                           core::Float2{64, 64}, -3e38f, 3e38f);
    // Each bound is a finite float, but their distance, 3e38 - (-3e38) = 6e38, is past the largest
    // float of about 3.4e38 and becomes infinity. This sample is at the top of that range.
    overflowing->SetSample(3, 3, 65535);
    body.heightfield.SetDirect(overflowing);
    fp::BodyDesc described;
    // Describing succeeds because the overflow is not caught at this stage; the world checks the
    // heights themselves when it creates the body.
    ASSERT_TRUE(w.Describe(thing, described, store));
    fp::PhysicsWorld world(core::DefaultAllocator(), fp::PhysicsWorldSettings{});
    EXPECT_FALSE(world.CreateBody(described).IsValid());
    // The refusal text is a view of UTF-8 characters, so it is copied by pointer and size instead
    // of being read as a terminated string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(world.LastBodyRefusal().Data()), world.LastBodyRefusal().Size()),
              "a height of the height field is not finite");
}

// Calls DescribeHeightfield directly, without a scene, to check the converted heights one by one.
TEST(BodyDescription, HeightfieldSamplesBecomeWorldHeightsWithHoles)
{
    const core::RefPtr<foundation::heightfield::Heightfield> field = Grid3x3(true);
    ep::RigidBodyComponent body;
    body.heightfield.SetDirect(field);
    fp::ShapeDesc shape;
    ep::HeightSampleStore store;
    ASSERT_TRUE(ep::DescribeHeightfield(body.heightfield, shape, store));
    ASSERT_EQ(store.Size(), 1u);
    ASSERT_EQ(shape.heights.Size(), 9u);
    // The shape only views the heights and the store owns them, so the store must live as long as
    // the shape is used.
    EXPECT_EQ(shape.heights.Data(), store[0].Data());
    EXPECT_EQ(shape.sampleCount, 3u);
    EXPECT_EQ(shape.worldSize.x, 8.0f);
    EXPECT_EQ(shape.worldSize.y, 6.0f);
    // From -1 + 5 * sample / 65535: 0 gives -1, 13107 gives 0 and 65535 gives 4. The centre is the
    // hole and carries the largest float in place of its height of 4.
    const float expected[9] = {-1, 4, -1, 0, 3.4028235e38f, 0, -1, -1, 4};
    for (uint32_t i = 0; i < 9; ++i)
        EXPECT_FLOAT_EQ(shape.heights[i], expected[i]) << i;
    // Compared exactly because EXPECT_FLOAT_EQ tolerates a few neighbouring values, and infinity
    // is the neighbour of FLT_MAX.
    EXPECT_EQ(shape.heights[4], FLT_MAX);

    // Nothing to read: no product, an empty grid, heights that are not finite.
    ep::RigidBodyComponent unbound;
    // An asset id alone binds nothing: without a resolve step there is no heightfield to read.
    unbound.heightfield.SetAssetGuid(core::Guid{1, 2});
    EXPECT_FALSE(ep::DescribeHeightfield(unbound.heightfield, shape, store));
    core::RefPtr<foundation::heightfield::Heightfield> empty =
        core::MakeRef<foundation::heightfield::Heightfield>(core::DefaultAllocator());
    unbound.heightfield.SetDirect(empty);
    EXPECT_FALSE(ep::DescribeHeightfield(unbound.heightfield, shape, store));
    core::RefPtr<foundation::heightfield::Heightfield> unbounded =
        core::MakeRef<foundation::heightfield::Heightfield>(core::DefaultAllocator(), 1, core::Float2{1, 1}, 0.0f, INFINITY);
    // Here a bound is itself infinite, so describing already fails, unlike a range whose two
    // finite bounds only overflow when subtracted.
    unbounded->SetSample(0, 0, 7);
    unbound.heightfield.SetDirect(unbounded);
    EXPECT_FALSE(ep::DescribeHeightfield(unbound.heightfield, shape, store));
    // Still the one entry from the successful call: a failed call leaves nothing behind in the
    // store.
    EXPECT_EQ(store.Size(), 1u);
}

// The component's own friction and restitution are the fallback. A material that is named but not
// loaded must not replace them with anything.
TEST(BodyDescription, MaterialReplacesFrictionOnlyWhenItResolves)
{
    DescribedScene w;
    const fs::EntityHandle crate = w.Entity(u8"crate", {0, 0, 0});
    ep::RigidBodyComponent& body = *w.bodies().Add(crate);
    body.friction = 0.2f;
    body.restitution = 0.4f;
    body.material.SetAssetGuid(core::Guid{9, 9}); // bound to nothing
    fp::BodyDesc desc;
    ep::HeightSampleStore store;
    ASSERT_TRUE(w.Describe(crate, desc, store));
    EXPECT_EQ(desc.friction, 0.2f);
    EXPECT_EQ(desc.restitution, 0.4f);
    // With no material resolved, density stays at 1000.
    EXPECT_EQ(desc.density, 1000.0f);

    core::RefPtr<fp::PhysicalMaterial> rubber = core::MakeRef<fp::PhysicalMaterial>(core::DefaultAllocator());
    rubber->friction = 0.95f;
    rubber->restitution = 0.7f;
    rubber->density = 1200;
    w.bodies().Get(crate)->material.SetDirect(rubber);
    ASSERT_TRUE(w.Describe(crate, desc, store));
    // All three values now come from the material, although the component still holds 0.2 and 0.4.
    EXPECT_EQ(desc.friction, 0.95f);
    EXPECT_EQ(desc.restitution, 0.7f);
    EXPECT_EQ(desc.density, 1200.0f);
}

// Of four boxes only the solid, active, static one may contribute triangles; a trigger, a dynamic
// body and an inactive entity must not.
TEST(BodyDescription, StaticGeometryComesFromActiveSolidStaticBodies)
{
    DescribedScene w;
    fs::IStaticGeometrySource* source = w.bodies().AsStaticGeometrySource();
    // The manager is itself the source, so the pointer stays valid as long as the scene keeps the
    // manager.
    ASSERT_EQ(source, &w.bodies());
    // Returns the entity so that the caller can deactivate it or change its shape afterwards.
    const auto add = [&](const char8_t* name, float x, ep::MotionKind motion, bool trigger) {
        const fs::EntityHandle e = w.Entity(name, {x, 0, 0});
        ep::RigidBodyComponent& body = *w.bodies().Add(e);
        body.motion = motion;
        body.isTrigger = trigger;
        return e;
    };
    // The bodies stand 5 apart along X, so the x of a vertex tells which box it came from.
    add(u8"wall", 0, ep::MotionKind::Static, false);
    add(u8"sensor", 5, ep::MotionKind::Static, true);
    add(u8"crate", 10, ep::MotionKind::Dynamic, false);
    w.scene.SetActive(add(u8"hidden", 15, ep::MotionKind::Static, false), false);
    w.scene.UpdateTransforms();
    // Large enough to contain every body, so none of them is missing merely because of the bounds.
    const core::AABB everywhere{{-100, -100, -100}, {100, 100, 100}};
    core::Array<core::Float3> triangles;
    test::LogRecorder log;
    source->CollectStaticGeometry(w.scene, everywhere, 0.5f, triangles);
    // Six faces of two triangles with three vertices each: 6 * 2 * 3 = 36.
    ASSERT_EQ(triangles.Size(), 36u); // the wall's box alone
    // The wall is centred at x = 0 and reaches 0.5 to either side; a vertex from the sensor, crate
    // or hidden box would lie near 5, 10 or 15.
    for (const core::Float3& v : triangles)
        EXPECT_LE(std::fabs(v.x), 0.5f + 1e-5f);
    EXPECT_TRUE(log.entries.empty());

    // A static body whose shape does not build is counted, and the others still give theirs.
    w.bodies().Get(add(u8"flat", 20, ep::MotionKind::Static, false))->halfExtents = {1, 0, 1};
    // The flat body was added after the last update, so transforms are refreshed before collecting
    // again.
    w.scene.UpdateTransforms();
    // Emptied so that the next count of 36 comes from the second collection alone.
    triangles.Clear();
    source->CollectStaticGeometry(w.scene, everywhere, 0.0f, triangles);
    // The wall's box again. The flat body has a half extent of 0 along Y and adds no triangles,
    // only the warning.
    EXPECT_EQ(triangles.Size(), 36u);
    EXPECT_EQ(PhysicsLines(log, core::LogLevel::Warning),
              (std::vector<std::string>{
                  "1 static bodies have a shape that does not build; they are left out of the static geometry"}));
}

// Scene-level movement is horizontal: the requested (3, 5, 4) is stored as (3, 0, 4), and it also
// ends drive mode.
TEST(BodyDescription, CharacterMotionDropsTheVerticalPart)
{
    DescribedScene w;
    ep::CharacterComponentManager& characters = *w.scene.GetSystem<ep::CharacterComponentManager>();
    fs::ISceneCharacterMotion* motion = characters.AsCharacterMotion();
    ASSERT_EQ(motion, &characters);
    const fs::EntityHandle walker = w.Entity(u8"walker", {0, 0, 0});
    const fs::EntityHandle statue = w.Entity(u8"statue", {0, 0, 0});
    ep::CharacterComponent& character = *characters.Add(walker);
    // Called first so that the driveMode check below follows a character that has been driven, not
    // an untouched component.
    character.drive(1, 1, 1);
    EXPECT_TRUE(motion->HasCharacter(walker));
    EXPECT_FALSE(motion->HasCharacter(statue));
    motion->MoveCharacter(walker, {3, 5, 4});
    EXPECT_EQ(character.moveVelocity, core::Float3(3, 0, 4));
    EXPECT_FALSE(character.driveMode);
    motion->MoveCharacter(statue, {3, 5, 4}); // nothing to move
    // Moving an entity without a character must not add the component to it.
    EXPECT_FALSE(characters.HasComponent(statue));
}

// The same description reached through asset ids and a resource manager instead of SetDirect. One
// hull is used twice, by the body and by a scaled child collider.
TEST(BodyDescription, ResolvedAssetsGiveTheCookedShapesAndTheMaterial)
{
    test::PhysicsAssets assets;
    fp::CollisionShapeSource hull = test::ShapeRecord();
    fp::PhysicalMaterialSource ice;
    ice.friction = 0.05f;
    ice.restitution = 0.1f;
    ice.density = 900;
    // The last argument is the number the components use as the second half of the asset id: 1 for
    // the hull, 2 for the ice.
    ASSERT_NE(assets.Add("hull", hull, 1), nullptr);
    ASSERT_NE(assets.Add("ice", ice, 2), nullptr);

    DescribedScene w;
    const fs::EntityHandle sled = w.Entity(u8"sled", {0, 1, 0});
    core::Transform scaled;
    scaled.position = {1, 0, 0};
    scaled.scale = {2, 2, 2};
    const fs::EntityHandle runner = w.Entity(u8"runner", {}, sled);
    // Replaces the transform Entity gave the runner, since Entity takes no scale.
    w.scene.SetLocalTransform(runner, scaled);
    ep::RigidBodyComponent& body = *w.bodies().Add(sled);
    body.motion = ep::MotionKind::Kinematic;
    body.shape = ep::ShapeKind::Cooked;
    body.collisionShape.SetAssetGuid(core::Guid(0x9999, 1));
    body.material.SetAssetGuid(core::Guid(0x9999, 2));
    ep::ColliderComponent& collider = *w.colliders().Add(runner);
    collider.shape = ep::ShapeKind::Cooked;
    collider.collisionShape.SetAssetGuid(core::Guid(0x9999, 1));

    // Unbound: the body is skipped.
    fp::BodyDesc desc;
    ep::HeightSampleStore store;
    EXPECT_FALSE(w.Describe(sled, desc, store));

    // Bodies are resolved for the whole manager and the collider for its one entity, so both ways
    // of binding are exercised.
    w.bodies().ResolveResources(*assets.manager);
    w.colliders().ResolveEntityResources(runner, *assets.manager);
    ASSERT_NE(w.bodies().Get(sled)->collisionShape.Get(), nullptr);
    // Made after the failed Describe above, whose warning about the unbound shape would otherwise
    // break the check for an empty log.
    test::LogRecorder log;
    ASSERT_TRUE(w.Describe(sled, desc, store));
    EXPECT_TRUE(log.entries.empty()); // a kinematic convex cooked body is no static-only body
    ASSERT_EQ(desc.shapes.Size(), 2u);
    EXPECT_EQ(desc.shapes[0].cookedBlob.Size(), hull.shapeBlob.Size());
    EXPECT_EQ(desc.shapes[0].scale, core::Float3(1, 1, 1));
    // Both shapes view the same blob: the asset is loaded once and its data is not copied per
    // shape. Only scale and placement differ, so the resource has to stay loaded while the
    // description is in use.
    EXPECT_EQ(desc.shapes[1].cookedBlob.Data(), desc.shapes[0].cookedBlob.Data());
    EXPECT_NEAR(desc.shapes[1].scale.x, 2.0f, 1e-5f); // entity scale reaches cooked shapes
    EXPECT_NEAR(desc.shapes[1].position.x, 1.0f, 1e-5f);
    // Friction, restitution and density all come from the ice asset, which shows that the material
    // was resolved along with the shape.
    EXPECT_EQ(desc.friction, 0.05f);
    EXPECT_EQ(desc.restitution, 0.1f);
    EXPECT_EQ(desc.density, 900.0f);
    fp::PhysicsWorld world(core::DefaultAllocator(), fp::PhysicsWorldSettings{});
    EXPECT_TRUE(world.CreateBody(desc).IsValid());
}
