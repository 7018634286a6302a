// The Entity facade on a real scene, called through its reflection record: the null value,
// neutral reads of gone entities and of entities whose scene is destroyed, transforms and the Euler
// rule, the hierarchy, messages through the run binding, argument checks and component access.
#include "FacadeFixture.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "Foundation/SceneResource/SceneStreamFixture.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace facadetest;
using fc::Float3;
using fc::Quaternion;
using foundation::scene::EntityHandle;
using fscript::Entity;
using SceneT = foundation::scene::Scene;

namespace {

// Quaternion components are compared to an absolute 1e-6, which fits unit quaternions since their
// components stay within -1 to 1. Vectors get the wider bound written out in the Float3 overload.
constexpr float kTolerance = 1e-6f;

// Compares component by component, so q and -q count as different although they describe the same
// rotation. An expected value must therefore carry the same sign as the stored one.
void ExpectNear(Quaternion a, Quaternion b, const std::string& what)
{
    EXPECT_NEAR(a.x, b.x, kTolerance) << what;
    EXPECT_NEAR(a.y, b.y, kTolerance) << what;
    EXPECT_NEAR(a.z, b.z, kTolerance) << what;
    EXPECT_NEAR(a.w, b.w, kTolerance) << what;
}

// The bound is ten times wider than for quaternions because positions here reach 13, where
// neighbouring floats already lie about 1e-6 apart.
void ExpectNear(Float3 a, Float3 b, const std::string& what)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

// Goes through the reflected static Equals instead of comparing fields in C++, so each identity
// check in these tests also exercises the record that scripts call.
bool Same(Entity a, Entity b)
{
    return As<bool>(CallStatic<Entity>("Equals", {Arg(a), Arg(b)}));
}

// A scene for one test, with the reflection records registered by the time the test body runs.
// Entities from Make carry the address of the scene member, which is why tests compare against
// &s.scene.
struct EntityScene
{
    EntityScene() { RegisterRecords(); }
    Entity Make(const char8_t* name) { return Entity(&scene, scene.CreateEntity(name)); }

    SceneT scene{fc::DefaultAllocator(), u8"level"};
};

// Every read a script can make of an entity, with what a not-live entity answers.
void ExpectNeutralReads(Entity e, const std::string& what)
{
    EXPECT_FALSE(As<bool>(Call(e, "isValid"))) << what;
    EXPECT_FALSE(As<bool>(Call(e, "active"))) << what;
    EXPECT_FALSE(As<bool>(Call(e, "activeInHierarchy"))) << what;
    EXPECT_TRUE(As<fc::String>(Call(e, "name")).IsEmpty()) << what;
    ExpectNear(As<Float3>(Call(e, "position")), {0, 0, 0}, what);
    ExpectNear(As<Float3>(Call(e, "worldPosition")), {0, 0, 0}, what);
    ExpectNear(As<Quaternion>(Call(e, "rotation")), Quaternion::Identity, what);
    ExpectNear(As<Quaternion>(Call(e, "worldRotation")), Quaternion::Identity, what);
    // The neutral scale is one, not zero: together with the zero position and identity rotation, a
    // not-live entity reads as an identity transform.
    ExpectNear(As<Float3>(Call(e, "scale")), {1, 1, 1}, what);
    ExpectNear(As<Float3>(Call(e, "worldScale")), {1, 1, 1}, what);
    // The whole transform must give the same neutral answer as the separate reads above, since it
    // is a reflected method of its own.
    const fc::Transform local = As<fc::Transform>(Call(e, "localTransform"));
    ExpectNear(local.position, {0, 0, 0}, what);
    ExpectNear(local.rotation, Quaternion::Identity, what);
    ExpectNear(local.scale, {1, 1, 1}, what);
    EXPECT_TRUE(As<fc::Guid>(Call(e, "id")).IsNil()) << what;
    // Navigation from a not-live entity ends in the null entity, so a script can chain these steps
    // without a check at each one.
    for (const char* step : {"parent", "firstChild", "nextSibling"})
        EXPECT_TRUE(Same(As<Entity>(Call(e, step)), Entity())) << what << " " << step;
    EXPECT_TRUE(Same(As<Entity>(Call(e, "findChildByName", {Text("x")})), Entity())) << what;
}

// Every write, which on a not-live entity must do nothing (and touch no memory).
void WriteEverything(Entity e, Entity other)
{
    Call(e, "setActive", {Arg(false)});
    Call(e, "setName", {Text("renamed")});
    // setPosition and setScale each have a three-float and a Float3 overload. Both forms are
    // called because each is a separate entry in the record.
    Call(e, "setPosition", {Arg(1.0f), Arg(2.0f), Arg(3.0f)});
    Call(e, "setPosition", {Arg(Float3{1, 2, 3})});
    Call(e, "setRotationEuler", {Arg(10.0f), Arg(20.0f), Arg(30.0f)});
    Call(e, "setRotation", {Arg(Quaternion{0, 1, 0, 0})});
    Call(e, "setScale", {Arg(2.0f), Arg(2.0f), Arg(2.0f)});
    Call(e, "setScale", {Arg(Float3{2, 2, 2})});
    Call(e, "setLocalTransform", {Arg(fc::Transform())});
    Call(e, "setParent", {Arg(other)});
    Call(e, "setParent", {Arg(other), Arg(true)});
    Call(e, "moveBefore", {Arg(other)});
    Call(e, "moveBefore", {Arg(other), Arg(true)});
    Call(e, "send", {Text("hit")});
    Call(e, "send", {Text("hit"), Arg(5.0)});
    // With a stale handle whose slot has a new occupant, this must not destroy that occupant. The
    // caller's entity count afterwards shows whether it did.
    Call(e, "destroy");
}

} // namespace

// A lookup that finds nothing must return exactly the value the default constructor makes, so
// scripts have one null to compare with. The test then fixes what equality means for twins in
// other scenes and for destroyed entities.
TEST(EntityFacade, NotFoundResultsAreTheNullEntity)
{
    EntityScene s;
    const Entity root = s.Make(u8"root");
    const Entity leaf = s.Make(u8"leaf");
    s.scene.SetParent(leaf.handle, root.handle);
    // Built through the record's first constructor, invoked without arguments, as a script would
    // make it. The field checks below pin the representation: no scene, an index of all ones and
    // generation 0.
    Entity null = As<Entity>(fc::TypeOf<Entity>().constructors[0].invoke({}).Value());
    EXPECT_EQ(null.scene, nullptr);
    EXPECT_EQ(null.handle.index, 0xFFFFFFFFu);
    EXPECT_EQ(null.handle.generation, 0u);

    Entity r = root, l = leaf;
    // Four different misses: a root without a parent, a name no child has, a leaf without children
    // and a leaf without siblings.
    const Entity found[] = {As<Entity>(Call(r, "parent")), As<Entity>(Call(r, "findChildByName", {Text("nobody")})),
                            As<Entity>(Call(l, "firstChild")), As<Entity>(Call(l, "nextSibling"))};
    for (Entity e : found)
    {
        EXPECT_TRUE(Same(e, null));
        EXPECT_FALSE(As<bool>(Call(e, "isValid")));
    }
    EXPECT_TRUE(Same(As<Entity>(Call(l, "parent")), root));
    EXPECT_TRUE(Same(As<Entity>(Call(r, "firstChild")), leaf));
    EXPECT_TRUE(Same(As<Entity>(Call(r, "findChildByName", {Text("leaf")})), leaf));

    // Equality is identity of scene and handle, never liveness.
    SceneT other(fc::DefaultAllocator(), u8"other");
    // The first entity of each scene gets the same handle, as the next check confirms, so only the
    // scene pointer can tell the twin from root.
    const Entity twin(&other, other.CreateEntity(u8"root"));
    EXPECT_EQ(twin.handle, root.handle);
    EXPECT_FALSE(Same(twin, root));
    // Destroying through r changes the scene, not the value: r still equals root and does not turn
    // into the null entity.
    Call(r, "destroy");
    EXPECT_TRUE(Same(r, root));
    EXPECT_FALSE(Same(r, null));
}

// Covers two kinds of not-live value, a destroyed entity and the null entity, and repeats the
// destroyed case once its slot holds a new entity.
TEST(EntityFacade, GoneEntitiesAnswerNeutrallyAndIgnoreWrites)
{
    EntityScene s;
    Entity gone = s.Make(u8"gone");
    // Position and scale are moved off their defaults before the destroy, so a read that still
    // reached the old data would fail the neutral checks.
    Call(gone, "setPosition", {Arg(1.0f), Arg(2.0f), Arg(3.0f)});
    Call(gone, "setScale", {Arg(Float3{3, 3, 3})});
    Call(gone, "destroy");
    ExpectNeutralReads(gone, "destroyed entity");
    // The scene is part of the entity value itself, so it survives the destroy, unlike what is
    // looked up through the handle.
    EXPECT_EQ(As<fscript::Scene>(Read(gone, "scene")).scene, &s.scene) << "the scene property keeps the old scene";
    ExpectNeutralReads(Entity(), "null entity");

    // A slot reused by a new entity does not revive the old value.
    const Entity successor = s.Make(u8"successor");
    // The case only means something if the slot really was reused. With equal indices, the
    // handle's generation is what separates the old value from the successor.
    ASSERT_EQ(successor.handle.index, gone.handle.index);
    ExpectNeutralReads(gone, "destroyed entity after slot reuse");
    Entity null;
    WriteEverything(gone, successor);
    WriteEverything(null, successor);
    EXPECT_EQ(s.scene.GetEntityName(successor.handle), fc::StringView(u8"successor"));
    // Only the successor is left. A count of 0 would mean that the stale destroy had hit it.
    EXPECT_EQ(s.scene.EntityCount(), 1u);
}

// Entity and scene values hold a plain scene pointer and may outlive the scene. Once it is
// destroyed, reads must be neutral, writes must do nothing and kept component references must
// resolve to null.
TEST(EntityFacade, ValuesOfADestroyedSceneTouchNothing)
{
    RegisterRecords();
    std::vector<std::string> sent;
    ScriptRun run;
    // A sink is installed so that a send from a dead entity would be recorded; without one, the
    // empty list checked later would prove nothing.
    run.binding.sendMessage = [&](SceneT*, EntityHandle, fc::StringView name, fc::Span<const fc::Variant>) {
        sent.emplace_back(reinterpret_cast<const char*>(name.Data()), name.Size());
    };
    // Held by pointer so that the scene can be destroyed in the middle of the test while the
    // values made from it live on.
    auto scene = std::make_unique<SceneT>(fc::DefaultAllocator(), u8"doomed");
    scene->AddSystem<scenefixture::GlowManager>();
    Entity parent(scene.get(), scene->CreateEntity(u8"parent"));
    Entity child(scene.get(), scene->CreateEntity(u8"child"));
    scene->SetParent(child.handle, parent.handle);
    scene->GetSystem<scenefixture::GlowManager>()->Add(child.handle);
    fscript::Scene facade(scene.get());
    // Shows that the values work before the reset, so the neutral answers afterwards come from the
    // scene's end and not from a bad setup.
    ASSERT_TRUE(As<bool>(Call(child, "isValid")));
    const fc::Variant kept = fscript::ComponentOf<scenefixture::Glow>(child);
    ASSERT_NE(kept.Resolve(), nullptr);
    scene.reset();
    EXPECT_EQ(kept.Resolve(), nullptr) << "a component reference kept past its scene resolves to nothing";
    {
        (void)fscript::TakeScriptCallFault(); // what the calls above named
        // Any fault left by earlier calls has just been taken, so the one read below can only come
        // from the Resolve made inside this scope.
        test::FakeScriptContext calling;
        fscript::ScriptCallScope scope(&calling);
        EXPECT_EQ(kept.Resolve(), nullptr);
        EXPECT_STREQ(fscript::TakeScriptCallFault(), fscript::kStaleSceneValue) << "used from a script, it is its error";
    }

    ExpectNeutralReads(child, "entity of a destroyed scene");
    WriteEverything(child, parent);
    EXPECT_TRUE(sent.empty());
    // A dead scene gives an empty variant. A live entity that merely lacks the component gives a
    // reference that resolves to null, as the last test shows.
    EXPECT_TRUE(fscript::ComponentOf<scenefixture::Glow>(child).IsEmpty());
    // The scene facade follows the same rule: counts are zero, names are empty, and creating or
    // finding an entity gives the null entity.
    EXPECT_EQ(As<uint32_t>(Call(facade, "entityCount")), 0u);
    EXPECT_TRUE(As<fc::String>(Call(facade, "name")).IsEmpty());
    EXPECT_TRUE(Same(As<Entity>(Call(facade, "createEntity")), Entity()));
    EXPECT_TRUE(Same(As<Entity>(Call(facade, "find", {Text("child")})), Entity()));
    EXPECT_TRUE(Same(As<Entity>(Call(facade, "findByPath", {Text("parent/child")})), Entity()));
    Call(facade, "destroyEntity", {Arg(child)});
    fscript::SceneEvents events = As<fscript::SceneEvents>(Read(facade, "events"));
    // Nothing is asserted here; it is enough that emitting through events obtained from a dead
    // scene returns.
    Call(events, "emit", {Text("boom")});
}

// Separates an entity's own flag from its effective state: active ignores the ancestors, while
// activeInHierarchy also needs the parent to be active.
TEST(EntityFacade, ActivityNameAndIdOfLiveEntities)
{
    EntityScene s;
    Entity parent = s.Make(u8"parent");
    Entity child = s.Make(u8"child");
    Call(child, "setParent", {Arg(parent)});
    Call(parent, "setActive", {Arg(false)});
    EXPECT_FALSE(As<bool>(Call(parent, "active")));
    EXPECT_TRUE(As<bool>(Call(child, "active")));
    EXPECT_FALSE(As<bool>(Call(child, "activeInHierarchy"))) << "an inactive parent switches its subtree off";
    Call(parent, "setActive", {Arg(true)});
    EXPECT_TRUE(As<bool>(Call(child, "activeInHierarchy")));
    Call(child, "setName", {Text("renamed")});
    EXPECT_EQ(As<fc::String>(Call(child, "name")).GetView(), fc::StringView(u8"renamed"));
    EXPECT_EQ(As<fc::Guid>(Call(child, "id")), s.scene.GetEntityId(child.handle));
    EXPECT_EQ(As<fscript::Scene>(Read(child, "scene")).scene, &s.scene);
}

// Pins the Euler convention in three independent ways: against composed quaternions, against a
// different order and by rotating a vector. It then checks world values under a parent and the
// writing of a whole transform.
TEST(EntityFacade, TransformsAndTheEulerRule)
{
    EntityScene s;
    Entity e = s.Make(u8"e");
    Call(e, "setPosition", {Arg(1.0f), Arg(2.0f), Arg(3.0f)});
    Call(e, "setScale", {Arg(2.0f), Arg(2.0f), Arg(2.0f)});

    // The factor is pi / 180, turning degrees into the radians FromAxisAngle takes.
    const auto axis = [](Float3 a, float degrees) { return Quaternion::FromAxisAngle(a, degrees * 0.017453292f); };
    // In a product the rightmost factor acts first, so this turns 50 about Z, then 30 about X,
    // then 40 about Y.
    const Quaternion zThenXThenY = axis({0, 1, 0}, 40) * axis({1, 0, 0}, 30) * axis({0, 0, 1}, 50);
    const Quaternion xThenYThenZ = axis({0, 0, 1}, 50) * axis({0, 1, 0}, 40) * axis({1, 0, 0}, 30);
    struct Case
    {
        float x, y, z;
        Quaternion expected;
    };
    // A 90 degree turn about X has a half angle of 45 degrees, so x and w are both 0.7071068. The
    // last case uses three different angles so that a swapped axis or order shows.
    const Case cases[] = {
        {90, 0, 0, {0.7071068f, 0, 0, 0.7071068f}},
        {0, 0, 0, Quaternion::Identity},
        {30, 40, 50, zThenXThenY},
    };
    for (const Case& c : cases)
    {
        const std::string what = std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.z);
        Call(e, "setRotationEuler", {Arg(c.x), Arg(c.y), Arg(c.z)});
        ExpectNear(As<Quaternion>(Call(e, "rotation")), c.expected, what);
        // Writing the rotation must leave the position and scale set before the loop alone.
        ExpectNear(As<Float3>(Call(e, "position")), {1, 2, 3}, what);
        ExpectNear(As<Float3>(Call(e, "scale")), {2, 2, 2}, what);
    }
    // Still holds the last case, 30, 40, 50. Its x is about 0.360 against 0.081 for the X-Y-Z
    // order, while z is about 0.303 in both, so x is what tells the orders apart.
    const Quaternion q = As<Quaternion>(Call(e, "rotation"));
    EXPECT_GT(std::fabs(q.x - xThenYThenZ.x) + std::fabs(q.z - xThenYThenZ.z), 1e-3f) << "not the X-Y-Z order";
    // Applied to a vector as q v q^-1: about Z first, then X, then Y.
    const Float3 v{0.3f, -1.0f, 2.0f};
    const Float3 aboutZ = fc::RotateVector(axis({0, 0, 1}, 50), v);
    const Float3 stepwise = fc::RotateVector(axis({0, 1, 0}, 40), fc::RotateVector(axis({1, 0, 0}, 30), aboutZ));
    ExpectNear(fc::RotateVector(q, v), stepwise, "vector rotation");

    // World values under a parent; setRotation stores the quaternion as given.
    Entity parent = s.Make(u8"parent");
    Call(parent, "setPosition", {Arg(Float3{10, 0, 0})});
    Call(parent, "setScale", {Arg(Float3{3, 3, 3})});
    Call(e, "setParent", {Arg(parent)});
    // A quaternion of length 2 is used on purpose: reading back w as 2 shows that setRotation does
    // not normalize. The identity is then restored before the world values are checked.
    Call(e, "setRotation", {Arg(Quaternion{0, 0, 0, 2})});
    EXPECT_EQ(As<Quaternion>(Call(e, "rotation")).w, 2.0f);
    Call(e, "setRotation", {Arg(Quaternion::Identity)});
    // The parent is not rotated yet, so each axis is the parent position plus parent scale times
    // local position: 10 + 3 * 1 = 13, 3 * 2 = 6 and 3 * 3 = 9.
    ExpectNear(As<Float3>(Call(e, "worldPosition")), {13, 6, 9}, "world position");
    ExpectNear(As<Float3>(Call(e, "worldScale")), {6, 6, 6}, "world scale");
    const Quaternion quarterTurn{0.0f, 0.7071068f, 0.0f, 0.7071068f};
    Call(parent, "setRotation", {Arg(quarterTurn)});
    // The child's own rotation is the identity, so its world rotation is just the parent's quarter
    // turn.
    ExpectNear(As<Quaternion>(Call(e, "worldRotation")), quarterTurn, "world rotation");
    // Only the position is set. The scale keeps its default of 1, so reading 1 back instead of the
    // earlier 2 shows that the scale was overwritten too.
    fc::Transform t;
    t.position = {4, 5, 6};
    Call(e, "setLocalTransform", {Arg(t)});
    ExpectNear(As<fc::Transform>(Call(e, "localTransform")).scale, {1, 1, 1}, "whole transform written");
}

// Two outcomes must stay distinct: a null, destroyed or foreign parent detaches the child, while a
// parent that would close a cycle leaves the hierarchy untouched. moveBefore differs again and
// ignores unusable targets.
TEST(EntityFacade, SetParentDetachesOnUnusableParentsAndRefusesCycles)
{
    EntityScene s;
    SceneT other(fc::DefaultAllocator(), u8"other");
    Entity holder = s.Make(u8"holder");
    Entity child = s.Make(u8"child");
    Entity grandchild = s.Make(u8"grandchild");
    Entity doomed = s.Make(u8"doomed");
    Call(doomed, "destroy");
    // Being the first entity of its scene, as holder is of the other, it can have the same handle
    // as holder. A setParent that looked at the handle alone would leave the child under holder
    // and fail below.
    const Entity foreign(&other, other.CreateEntity(u8"foreign"));

    struct Case
    {
        const char* what;
        Entity parent;
    };
    const Case detaching[] = {{"null", Entity()}, {"destroyed", doomed}, {"another scene", foreign}};
    for (const Case& c : detaching)
    {
        // Each case detaches the child, so it is attached again first; otherwise later rounds
        // would pass without doing anything.
        Call(child, "setParent", {Arg(holder)});
        ASSERT_TRUE(Same(As<Entity>(Call(child, "parent")), holder));
        Call(child, "setParent", {Arg(c.parent), Arg(false)});
        EXPECT_TRUE(Same(As<Entity>(Call(child, "parent")), Entity())) << c.what;
        EXPECT_EQ(other.GetChildCount(foreign.handle), 0u) << c.what;
    }

    // A descendant as the new parent would make a cycle: the hierarchy stays as it was.
    Call(child, "setParent", {Arg(holder)});
    Call(grandchild, "setParent", {Arg(child)});
    // The chain is holder, child, grandchild; putting holder under grandchild would close the
    // loop. Both checks below look for the old links.
    Call(holder, "setParent", {Arg(grandchild)});
    EXPECT_TRUE(Same(As<Entity>(Call(holder, "parent")), Entity()));
    EXPECT_TRUE(Same(As<Entity>(Call(grandchild, "parent")), child));

    // Keeping the world transform recomputes the local one under the new parent.
    Call(holder, "setPosition", {Arg(Float3{5, 0, 0})});
    Entity loose = s.Make(u8"loose");
    Call(loose, "setPosition", {Arg(Float3{7, 1, 0})});
    // The second argument asks to keep the world transform. With holder at (5, 0, 0), unrotated
    // and unscaled, the local position becomes (7 - 5, 1, 0) = (2, 1, 0).
    Call(loose, "setParent", {Arg(holder), Arg(true)});
    ExpectNear(As<Float3>(Call(loose, "worldPosition")), {7, 1, 0}, "kept world position");
    ExpectNear(As<Float3>(Call(loose, "position")), {2, 1, 0}, "local under the parent");

    // moveBefore acts only with a live sibling of the same scene.
    const Entity firstBefore = As<Entity>(Call(holder, "firstChild"));
    for (const Case& c : detaching)
    {
        Call(loose, "moveBefore", {Arg(c.parent)});
        EXPECT_TRUE(Same(As<Entity>(Call(holder, "firstChild")), firstBefore)) << c.what;
        EXPECT_TRUE(Same(As<Entity>(Call(loose, "parent")), holder)) << c.what;
    }
    Call(loose, "moveBefore", {Arg(child)});
    EXPECT_TRUE(Same(As<Entity>(Call(holder, "firstChild")), loose));
}

// A message is delivered only when a script context is current, it has a binding with a sink, the
// name is not empty and the target is live. Of the eight sends below, three meet all of that.
TEST(EntityFacade, SendGoesThroughTheRunBindingOnly)
{
    EntityScene s;
    Entity target = s.Make(u8"target");
    // The sink receives the name and arguments as views, so they are copied here to be examined
    // after the send has returned.
    struct Sent
    {
        SceneT* scene;
        EntityHandle handle;
        std::string name;
        std::vector<fc::Variant> args;
    };
    std::vector<Sent> sent;
    const auto sink = [&](SceneT* scene, EntityHandle handle, fc::StringView name, fc::Span<const fc::Variant> args) {
        sent.push_back({scene, handle, std::string(reinterpret_cast<const char*>(name.Data()), name.Size()),
                        std::vector<fc::Variant>(args.begin(), args.end())});
    };

    Call(target, "send", {Text("outside")}); // no current context
    {
        test::FakeScriptContext bare;
        fscript::ScriptCallScope scope(&bare);
        Call(target, "send", {Text("no binding")});
    }
    {
        ScriptRun run;
        // The run is current but its sink is not set yet, so this send is dropped without an
        // error.
        Call(target, "send", {Text("no sink")});
        run.binding.sendMessage = sink;
        Call(target, "send", {Text("")});
        Call(target, "send", {Text("ping")});
        Call(target, "send", {Text("hit"), Arg(int64_t(5))});
        Call(target, "send", {Text("empty"), fc::Variant()});
        Entity gone = s.Make(u8"gone");
        Call(gone, "destroy");
        Call(gone, "send", {Text("to the dead")});
    }
    // Only ping, hit and empty arrive, in the order sent. The sends without a sink, with an empty
    // name or to a destroyed target leave no record.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].scene, &s.scene);
    EXPECT_EQ(sent[0].handle, target.handle);
    EXPECT_EQ(sent[0].name, "ping");
    EXPECT_TRUE(sent[0].args.empty());
    ASSERT_EQ(sent[1].args.size(), 1u);
    EXPECT_EQ(As<int64_t>(sent[1].args[0]), 5);
    ASSERT_EQ(sent[2].args.size(), 1u) << "an empty payload is still one argument";
    EXPECT_TRUE(sent[2].args[0].IsEmpty());
}

// Calls the reflected methods directly with bad argument lists: each must return InvalidArgument
// and leave the entity as it was.
TEST(EntityFacade, WrongArgumentsAreRefusedWithoutEffect)
{
    EntityScene s;
    Entity e = s.Make(u8"e");
    const fc::TypeInfo& type = fc::TypeOf<Entity>();
    struct Case
    {
        const char* method;
        // Selects the overload by its parameter count, kept apart from args because some cases
        // pass fewer arguments than the method takes.
        int arity;
        std::vector<fc::Variant> args;
    };
    const Case cases[] = {
        {"setPosition", 3, {Arg(1.0f), Arg(2.0f)}},
        {"setPosition", 3, {Arg(1.0f), Text("2"), Arg(3.0f)}},
        {"setPosition", 3, {Arg(1.0), Arg(2.0), Arg(3.0)}}, // doubles: the backend converts, not the thunk
        {"setPosition", 1, {Text("1,2,3")}},
        {"setParent", 1, {Arg(int64_t(3))}},
        {"setName", 1, {}},
    };
    for (const Case& c : cases)
    {
        fc::Array<fc::Variant> list;
        for (const fc::Variant& v : c.args)
            list.PushBack(v);
        const fc::MethodInfo* method = nullptr;
        // The name alone is not enough, since setPosition exists with one and with three
        // parameters.
        for (uint32_t i = 0; i < type.methodCount; ++i)
            if (std::strcmp(type.methods[i].name, c.method) == 0 && type.methods[i].paramCount == uint32_t(c.arity))
                method = &type.methods[i];
        ASSERT_NE(method, nullptr) << c.method;
        const auto result =
            method->invoke(fc::Instance::From(&e), fc::Span<const fc::Variant>(list.Data(), list.Size()));
        ASSERT_FALSE(result.HasValue()) << c.method;
        EXPECT_EQ(result.Error(), fc::ErrorCode::InvalidArgument) << c.method;
    }
    ExpectNear(As<Float3>(Call(e, "position")), {0, 0, 0}, "unchanged");
    EXPECT_EQ(As<fc::String>(Call(e, "name")).GetView(), fc::StringView(u8"e"));

    const fc::PropertyInfo& sceneProperty = type.properties[0];
    EXPECT_STREQ(sceneProperty.name, "scene");
    // The argument has the property's own type, so the refusal means that scene is read-only, not
    // that the value was unsuitable.
    EXPECT_EQ(sceneProperty.set(fc::Instance::From(&e), Arg(fscript::Scene())), fc::ErrorCode::NotSupported);
    EXPECT_EQ(e.scene, &s.scene);
}

// Distinguishes three outcomes of ComponentOf: an error for bad arguments, an empty variant when
// there is no entity or no such component system, and otherwise a reference that is looked up at
// each Resolve.
TEST(EntityFacade, ComponentOfResolvesTheLiveComponent)
{
    EntityScene s;
    auto* glows = s.scene.AddSystem<scenefixture::GlowManager>();
    const Entity lit = s.Make(u8"lit");
    const Entity plain = s.Make(u8"plain");
    glows->Add(lit.handle)->intensity = 0.25f;
    SceneT bare(fc::DefaultAllocator(), u8"bare");
    const Entity elsewhere(&bare, bare.CreateEntity(u8"x"));

    // Invokes ComponentOf through the reflection wrapper, so argument checking is tested along
    // with the lookup itself.
    const auto of = [](std::initializer_list<fc::Variant> args) {
        fc::Array<fc::Variant> list;
        for (const fc::Variant& v : args)
            list.PushBack(v);
        return fc::detail::InvokeReturningAs<&fscript::ComponentOf<scenefixture::Glow>, scenefixture::Glow, Entity>(
            fc::Span<const fc::Variant>(list.Data(), list.Size()));
    };
    EXPECT_EQ(of({Arg(3.0)}).Error(), fc::ErrorCode::InvalidArgument);
    EXPECT_EQ(of({}).Error(), fc::ErrorCode::InvalidArgument);
    EXPECT_TRUE(of({Arg(Entity())}).Value().IsEmpty()) << "nil, not an error";
    EXPECT_TRUE(of({Arg(elsewhere)}).Value().IsEmpty()) << "a scene without the component type";

    fc::Variant ref = of({Arg(lit)}).Value();
    ASSERT_TRUE(ref.IsResolving());
    auto* glow = static_cast<scenefixture::Glow*>(ref.Resolve());
    ASSERT_NE(glow, nullptr);
    EXPECT_EQ(glow->intensity, 0.25f);
    // The scene has the component system but this entity has no Glow, so the variant is a
    // reference that resolves to null. Asking for it must not add a component, as the next check
    // confirms.
    EXPECT_EQ(of({Arg(plain)}).Value().Resolve(), nullptr) << "a reference to nothing, no component made";
    EXPECT_EQ(glows->Get(plain.handle), nullptr);
    // The variant obtained earlier must notice the destroy and resolve to null. The raw glow
    // pointer must not be used from here on.
    s.scene.DestroyEntity(lit.handle);
    EXPECT_EQ(ref.Resolve(), nullptr);
}
