/*
 * Pins down the stored form and the reflected form of the physics components, and how their
 * managers treat them. DistinctBody supplies a body that differs from the defaults, the serializer
 * helpers send it through binary or XML, and field-by-field or byte comparisons show what
 * survived. Reflection is checked by flattening type records into strings and comparing them with
 * literal lists. The later tests work through a PhysicsScene, where components live in a manager's
 * storage and are read, looked up and moved there. A new stored field has to be added to
 * DistinctBody, ExpectSameStoredFields and WriteRecordOrder together, or the round trips will not
 * notice it.
 */
#include "Engine/Physics/PhysicsComponents.h"
#include "Engine/Physics/PhysicsDomain.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/Scene/Scene.h"

#include "Engine/Render/RenderRecordSupport.h"
#include "Support/ReflectionCall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace core = foundation::core;
namespace fp = foundation::physics;
namespace fs = foundation::scene;
namespace res = foundation::resource;
namespace ep = engine::physics;
using render_test::ReadWith;
using render_test::WriteWith;

namespace {

// The Guids all differ, so a record that swapped two references would show. DistinctBody uses the
// first three. kOtherGuid is left out of it, so assigning that one is always a real change.
constexpr core::Guid kShapeGuid{0x5a0ull, 0x1ull};
constexpr core::Guid kMaterialGuid{0x3a7ull, 0x2ull};
constexpr core::Guid kFieldGuid{0x4f1ull, 0x3ull};
constexpr core::Guid kOtherGuid{0x07bull, 0x4ull};

// The names are kept in the order of the type record, not sorted, so a comparison with a literal
// list also checks registration order.
std::vector<std::string> ComponentPropertyNames(const core::TypeInfo& type)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        names.push_back(type.properties[i].name);
    return names;
}

// "name=visibleWhen" for each property that has the attribute; flags must all be none.
std::vector<std::string> VisibleWhen(const core::TypeInfo& type)
{
    std::vector<std::string> found;
    for (uint32_t i = 0; i < type.propertyCount; ++i)
    {
        const core::PropertyInfo& p = type.properties[i];
        EXPECT_EQ(p.flags, core::PropertyFlags::None) << p.name;
        // The cast relies on the attribute's value being a core::String, whose UTF-8 characters
        // are then viewed as plain char to build a std::string. Other attributes are skipped by
        // name before their value is touched.
        for (uint32_t a = 0; a < p.attributeCount; ++a)
            if (std::strcmp(p.attributes[a].name, "visibleWhen") == 0)
                found.push_back(std::string(p.name) + "=" +
                                std::string(reinterpret_cast<const char*>(
                                    static_cast<const core::String*>(p.attributes[a].value.Data())->Data())));
    }
    return found;
}

// Flattens the attributes into "name:value;" pairs in stored order, so one string comparison
// covers names, values, order and count. Every value is read as a core::String, so this suits only
// types whose attributes all hold strings.
std::string TypeAttributes(const core::TypeInfo& type)
{
    std::string text;
    for (uint32_t i = 0; i < type.attributeCount; ++i)
    {
        const auto* value = static_cast<const core::String*>(type.attributes[i].value.Data());
        text += std::string(type.attributes[i].name) + ":" + std::string(reinterpret_cast<const char*>(value->Data())) +
                ";";
    }
    return text;
}

// Gives "name=value" for each enumerator in registration order, for example "Kinematic=1", so a
// renamed, renumbered or reordered enumerator shows as a plain difference between lists.
std::vector<std::string> Enumerators(const core::TypeInfo& type)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < type.enumeratorCount; ++i)
        names.push_back(std::string(type.enumerators[i].name) + "=" + std::to_string(type.enumerators[i].value));
    return names;
}

// A missing name is reported as a test failure, but ADD_FAILURE does not stop the test, so
// something must still be returned. The empty record is static so that the reference stays valid
// after the call.
const core::PropertyInfo& FindProperty(const core::TypeInfo& type, const char* name)
{
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        if (std::strcmp(type.properties[i].name, name) == 0)
            return type.properties[i];
    ADD_FAILURE() << "no property " << name;
    static const core::PropertyInfo s_none{};
    return s_none;
}

// Each call makes a separate handle. The tests compare only its address, to tell whether a
// reference still holds the same binding.
core::RefPtr<res::ResourceHandle> NewHandle() { return core::MakeRef<res::ResourceHandle>(core::DefaultAllocator()); }

// A rigid body whose every stored field differs from its default.
ep::RigidBodyComponent DistinctBody()
{
    ep::RigidBodyComponent b;
    b.motion = ep::MotionKind::Kinematic;
    b.layer = ep::PhysicsLayer::Trigger;
    b.shape = ep::ShapeKind::Capsule;
    b.halfExtents = {1, 2, 3};
    b.radius = 0.25f;
    b.halfHeight = 1.5f;
    b.planeHalfExtent = 20;
    b.friction = 0.8f;
    b.restitution = 0.3f;
    b.linearDamping = 0.1f;
    b.angularDamping = 0.2f;
    b.isTrigger = true;
    b.continuousCollision = true;
    b.mass = 12;
    b.collisionGroup = 40; // stored unchanged: no value is range-tested
    // Only the Guids are set, since they are the part of a reference that a record carries. Tests
    // that need live bindings assign handles afterwards.
    b.collisionShape.SetAssetGuid(kShapeGuid);
    b.material.SetAssetGuid(kMaterialGuid);
    b.heightfield.SetAssetGuid(kFieldGuid);
    return b;
}

// Compares field by field, so a failure names the field that was lost. Floats are compared
// exactly, which means the XML form must bring back the same value too. The run-time fields, such
// as body and pendingImpulse, are left out because records do not carry them.
void ExpectSameStoredFields(const ep::RigidBodyComponent& a, const ep::RigidBodyComponent& b)
{
    EXPECT_EQ(a.motion, b.motion);
    EXPECT_EQ(a.layer, b.layer);
    EXPECT_EQ(a.shape, b.shape);
    EXPECT_EQ(a.halfExtents, b.halfExtents);
    EXPECT_EQ(a.radius, b.radius);
    EXPECT_EQ(a.halfHeight, b.halfHeight);
    EXPECT_EQ(a.planeHalfExtent, b.planeHalfExtent);
    EXPECT_EQ(a.friction, b.friction);
    EXPECT_EQ(a.restitution, b.restitution);
    EXPECT_EQ(a.linearDamping, b.linearDamping);
    EXPECT_EQ(a.angularDamping, b.angularDamping);
    EXPECT_EQ(a.isTrigger, b.isTrigger);
    EXPECT_EQ(a.continuousCollision, b.continuousCollision);
    EXPECT_EQ(a.mass, b.mass);
    EXPECT_EQ(a.collisionGroup, b.collisionGroup);
    EXPECT_EQ(a.collisionShape.AssetGuid(), b.collisionShape.AssetGuid());
    EXPECT_EQ(a.material.AssetGuid(), b.material.AssetGuid());
    EXPECT_EQ(a.heightfield.AssetGuid(), b.heightfield.AssetGuid());
}

// The record as the rigid body's Serialize must lay it out: written key by key in record order.
void WriteRecordOrder(core::ISerializer& s, ep::RigidBodyComponent& b)
{
    // These helpers take their values as copies and hand the serializer the copy's address. That
    // works for writing only: a reading serializer would fill the copies and leave the component
    // unchanged.
    const auto byte = [&](const char* key, uint8_t value) {
        s.Key(key);
        s.Scalar(&value, core::ScalarKind::U8);
    };
    const auto f32 = [&](const char* key, float value) {
        s.Key(key);
        s.Scalar(&value, core::ScalarKind::F32);
    };
    const auto flag = [&](const char* key, bool value) {
        s.Key(key);
        s.Scalar(&value, core::ScalarKind::Bool);
    };
    const auto guid = [&](const char* key, core::Guid value) {
        s.Key(key);
        s.GuidValue(value);
    };
    byte("motion", uint8_t(b.motion));
    byte("layer", uint8_t(b.layer));
    byte("shape", uint8_t(b.shape));
    // The vector is a nested object, so x, y and z are keys inside it and not keys of the record
    // itself.
    s.Key("halfExtents");
    s.BeginObject();
    f32("x", b.halfExtents.x);
    f32("y", b.halfExtents.y);
    f32("z", b.halfExtents.z);
    s.EndObject();
    f32("radius", b.radius);
    f32("halfHeight", b.halfHeight);
    f32("planeHalfExtent", b.planeHalfExtent);
    f32("friction", b.friction);
    f32("restitution", b.restitution);
    f32("linearDamping", b.linearDamping);
    f32("angularDamping", b.angularDamping);
    flag("isTrigger", b.isTrigger);
    byte("collisionGroup", b.collisionGroup);
    guid("collisionShape", b.collisionShape.AssetGuid());
    guid("material", b.material.AssetGuid());
    guid("heightfield", b.heightfield.AssetGuid());
    // Record order is not reflection order. Reflection lists continuousCollision and mass straight
    // after isTrigger, and heightfield after planeHalfExtent, while the record has heightfield
    // after material and these two at the end. Rearranging the properties must not rearrange the
    // record.
    flag("continuousCollision", b.continuousCollision);
    f32("mass", b.mass);
}

// A rigid-body record with `visit` inside a payload header claiming `version`.
std::string BodyRecordAtVersion(bool binary, uint32_t version, void (*visit)(core::ISerializer&, ep::RigidBodyComponent&))
{
    // The version is changed on a copy of the type record, so the registered one keeps its real
    // version for the reading side to compare with.
    core::TypeInfo claimed = core::TypeOf<ep::RigidBodyComponent>();
    claimed.dataVersion = version;
    ep::RigidBodyComponent body = DistinctBody();
    return WriteWith(binary, [&](core::ISerializer& s) {
        // The header opens a version scope, which must be closed by the PopVersionScope after the
        // fields.
        core::BeginVersionedPayload(s, claimed);
        visit(s, body);
        s.PopVersionScope();
    });
}

// A scene with the physics managers already added. bodies() dereferences the lookup without
// testing it, which holds because the constructor adds the managers before anyone can call it.
struct PhysicsScene
{
    fs::Scene scene{core::DefaultAllocator(), u8"physics"};
    PhysicsScene() { ep::AddPhysicsSceneManagers(scene); }
    ep::RigidBodyComponentManager& bodies() { return *scene.GetSystem<ep::RigidBodyComponentManager>(); }
};

} // namespace

TEST(PhysicsComponents, DefaultsOfBodiesJointsCollidersAndSettings)
{
    const ep::RigidBodyComponent body;
    EXPECT_EQ(body.motion, ep::MotionKind::Dynamic);
    EXPECT_EQ(body.layer, ep::PhysicsLayer::Dynamic);
    EXPECT_EQ(body.shape, ep::ShapeKind::Box);
    EXPECT_EQ(body.halfExtents, core::Float3(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(body.radius, 0.5f);
    EXPECT_EQ(body.halfHeight, 0.5f);
    EXPECT_EQ(body.planeHalfExtent, 1000.0f);
    EXPECT_EQ(body.friction, 0.5f);
    EXPECT_EQ(body.restitution, 0.0f);
    EXPECT_EQ(body.linearDamping, 0.05f);
    EXPECT_EQ(body.angularDamping, 0.05f);
    EXPECT_FALSE(body.isTrigger);
    EXPECT_FALSE(body.continuousCollision);
    EXPECT_EQ(body.mass, 0.0f);
    EXPECT_EQ(body.collisionGroup, 0);
    EXPECT_TRUE(body.collisionShape.AssetGuid().IsNil());
    EXPECT_TRUE(body.heightfield.AssetGuid().IsNil());
    EXPECT_TRUE(body.material.AssetGuid().IsNil());
    // All bits set is the id of a body that has not been created. The round-trip test below relies
    // on the same default when it expects IsValid to be false.
    EXPECT_EQ(body.body.value, 0xFFFFFFFFu);
    EXPECT_EQ(body.pendingImpulse, core::Float3{});
    EXPECT_FALSE(body.wasActive);
    // With w = 1 the quaternion can stand for "no rotation", whereas one of all zeros is no
    // rotation at all.
    EXPECT_EQ(body.currRotation.w, 1.0f);

    const ep::ColliderComponent collider;
    EXPECT_EQ(collider.shape, ep::ShapeKind::Box);
    EXPECT_EQ(collider.halfExtents, core::Float3(0.5f, 0.5f, 0.5f));
    EXPECT_EQ(collider.planeHalfExtent, 1000.0f);

    const ep::JointComponent joint;
    EXPECT_EQ(joint.kind, ep::JointKind::Fixed);
    EXPECT_TRUE(joint.targetEntity.IsNil());
    EXPECT_EQ(joint.localAnchor, core::Float3{});
    EXPECT_EQ(joint.localAxis, core::Float3(0, 1, 0));
    // The default minimum lies above the maximum, so code that sorted or clamped the pair on
    // construction would fail here. The two distances are likewise negative by default.
    EXPECT_EQ(joint.limitMin, 1.0f);
    EXPECT_EQ(joint.limitMax, -1.0f);
    EXPECT_EQ(joint.minDistance, -1.0f);
    EXPECT_EQ(joint.maxDistance, -1.0f);
    EXPECT_FALSE(joint.motorEnabled);
    EXPECT_EQ(joint.motorTargetVelocity, 0.0f);
    EXPECT_EQ(joint.motorLimit, 1.0e6f);
    EXPECT_EQ(joint.joint.value, 0xFFFFFFFFu);

    const ep::PhysicsSceneSettings settings;
    EXPECT_EQ(settings.gravity, core::Float3(0, -9.81f, 0));
    EXPECT_EQ(settings.collisionSteps, 1);
    EXPECT_FALSE(settings.debugDraw);
    // The masks are cleared first, so the all-ones values checked below must have been written by
    // ApplyGroupMasks and cannot be left over from the struct's own defaults. The settings list no
    // groups, which is the empty case of that call.
    fp::PhysicsWorldSettings world;
    for (uint32_t& mask : world.groupMasks)
        mask = 0;
    ep::ApplyGroupMasks(settings, world);
    for (const uint32_t mask : world.groupMasks)
        EXPECT_EQ(mask, 0xFFFFFFFFu); // all 32 groups collide with each other
}

TEST(PhysicsComponents, ReflectionRecordsInRegistrationOrder)
{
    ep::RegisterPhysicsComponentReflection();
    const core::TypeInfo& body = core::TypeOf<ep::RigidBodyComponent>();
    EXPECT_STREQ(body.ns, "rtti::engine::physics");
    EXPECT_STREQ(body.name, "RigidBodyComponent");
    // RecordsOutOfOrderOrOfAnotherVersionAreRefused depends on this number: it takes records
    // claiming 3 and refuses 2 and 4. Raising the version means changing those cases as well.
    EXPECT_EQ(body.dataVersion, 3u);
    EXPECT_EQ(body.minDataVersion, 0u);
    EXPECT_EQ(TypeAttributes(body), "displayName:Rigid Body;category:Physics;");
    EXPECT_EQ(ComponentPropertyNames(body),
              (std::vector<std::string>{"motion", "layer", "shape", "halfExtents", "radius", "halfHeight",
                                        "planeHalfExtent", "heightfield", "friction", "restitution", "linearDamping",
                                        "angularDamping", "isTrigger", "continuousCollision", "mass",
                                        "collisionGroup", "collisionShape", "material"}));
    // Each entry is the property's name, then its condition. "radius=shape=1,2" shows the radius
    // while shape is 1 or 2, which the enumerator list further down gives as Sphere and Capsule.
    // The conditions hold numbers, so renumbering ShapeKind would silently show the wrong fields
    // unless these strings change too.
    EXPECT_EQ(VisibleWhen(body), (std::vector<std::string>{"halfExtents=shape=0", "radius=shape=1,2",
                                                           "halfHeight=shape=2", "planeHalfExtent=shape=4",
                                                           "heightfield=shape=5"}));
    // The static "of" is the only reflected method. The colliders below have none.
    ASSERT_EQ(body.methodCount, 1u);
    EXPECT_STREQ(body.methods[0].name, "of");
    EXPECT_TRUE(body.methods[0].isStatic);
    EXPECT_EQ(body.methods[0].paramCount, 1u);
    // The type of a reference property names the resource it refers to. This is the distinction
    // behind the refusal, in the property test below, of a material offered to collisionShape.
    EXPECT_EQ(FindProperty(body, "material").type->referenceOps->productType(), &fp::PhysicalMaterial::StaticType());
    EXPECT_EQ(FindProperty(body, "heightfield").type->referenceOps->productType(),
              &foundation::heightfield::Heightfield::StaticType());

    const core::TypeInfo& collider = core::TypeOf<ep::ColliderComponent>();
    EXPECT_EQ(collider.dataVersion, 2u);
    EXPECT_EQ(TypeAttributes(collider), "displayName:Collider;category:Physics;");
    EXPECT_EQ(collider.methodCount, 0u);
    // Here collisionShape is tied to shape 3, Cooked, whereas the rigid body's collisionShape has
    // no condition.
    EXPECT_EQ(VisibleWhen(collider),
              (std::vector<std::string>{"halfExtents=shape=0", "radius=shape=1,2", "halfHeight=shape=2",
                                        "planeHalfExtent=shape=4", "collisionShape=shape=3", "heightfield=shape=5"}));

    const core::TypeInfo& joint = core::TypeOf<ep::JointComponent>();
    EXPECT_EQ(joint.dataVersion, 1u);
    EXPECT_EQ(TypeAttributes(joint), "displayName:Joint;category:Physics;");
    EXPECT_EQ(ComponentPropertyNames(joint),
              (std::vector<std::string>{"kind", "targetEntity", "localAnchor", "localAxis", "limitMin", "limitMax",
                                        "minDistance", "maxDistance", "motorEnabled", "motorTargetVelocity",
                                        "motorLimit"}));
    // Kinds 2 and 3 are Hinge and Slider, and 4 is Distance. The last two conditions give no
    // value: they name the bool property motorEnabled itself.
    EXPECT_EQ(VisibleWhen(joint),
              (std::vector<std::string>{"localAxis=kind=2,3", "limitMin=kind=2,3", "limitMax=kind=2,3",
                                        "minDistance=kind=4", "maxDistance=kind=4", "motorEnabled=kind=2,3",
                                        "motorTargetVelocity=motorEnabled", "motorLimit=motorEnabled"}));

    const core::TypeInfo& settings = core::TypeOf<ep::PhysicsSceneSettings>();
    EXPECT_STREQ(settings.name, "PhysicsSceneSettings");
    EXPECT_EQ(settings.dataVersion, 1u);
    EXPECT_EQ(settings.attributeCount, 0u);
    // The group names and masks are missing from this list although the settings record stores
    // them, as the settings test below shows. They travel in records without being reflected
    // properties.
    EXPECT_EQ(ComponentPropertyNames(settings), (std::vector<std::string>{"gravity", "collisionSteps", "debugDraw"}));

    // The numbers matter beyond these lists, because records store motion, layer and shape as
    // single bytes. The same name can have different numbers: Dynamic is 2 as a motion but 1 as a
    // layer, so the two must not be cast into each other.
    EXPECT_EQ(Enumerators(core::TypeOf<ep::MotionKind>()),
              (std::vector<std::string>{"Static=0", "Kinematic=1", "Dynamic=2"}));
    EXPECT_EQ(Enumerators(core::TypeOf<ep::PhysicsLayer>()),
              (std::vector<std::string>{"Static=0", "Dynamic=1", "Kinematic=2", "Trigger=3"}));
    EXPECT_EQ(Enumerators(core::TypeOf<ep::ShapeKind>()),
              (std::vector<std::string>{"Box=0", "Sphere=1", "Capsule=2", "Cooked=3", "Plane=4", "Heightfield=5"}));
    EXPECT_EQ(Enumerators(core::TypeOf<ep::JointKind>()),
              (std::vector<std::string>{"Fixed=0", "Point=1", "Hinge=2", "Slider=3", "Distance=4"}));
    EXPECT_STREQ(core::TypeOf<ep::JointKind>().ns, "rtti::engine::physics");
}

TEST(PhysicsComponents, KeylessRoundTripTravelsInRecordOrder)
{
    // Two run-time fields get values of their own here, so that they would be noticed if they
    // slipped into the record.
    ep::RigidBodyComponent written = DistinctBody();
    written.body = fp::BodyId{7};
    written.pendingImpulse = {1, 1, 1};
    // The component's own Serialize is compared byte for byte with the hand-written order. A field
    // moved in Serialize would still survive a plain round trip, since writing and reading would
    // move together; only this comparison catches it.
    const std::string bytes = WriteWith(true, [&](core::ISerializer& s) { ep::Serialize(s, written); });
    const std::string expected = WriteWith(true, [&](core::ISerializer& s) { WriteRecordOrder(s, written); });
    EXPECT_EQ(bytes, expected);

    // Reads into a default body, from which the written one differs in its stored fields, so a
    // field the reader skipped keeps its default and fails the comparison.
    ep::RigidBodyComponent read;
    ASSERT_EQ(ReadWith(bytes, true, [&](core::ISerializer& s) { ep::Serialize(s, read); }), core::ErrorCode::Ok);
    ExpectSameStoredFields(read, written);
    EXPECT_FALSE(read.body.IsValid()); // run-time fields travel nowhere
    EXPECT_EQ(read.pendingImpulse, core::Float3{});

    // The other records: everything that is written reads back into equal bytes.
    ep::ColliderComponent collider;
    collider.shape = ep::ShapeKind::Heightfield;
    collider.halfExtents = {-1, 2, 3};
    collider.radius = -0.5f;
    collider.collisionShape.SetAssetGuid(kShapeGuid);
    collider.heightfield.SetAssetGuid(kFieldGuid);
    // The limits, distances and motor values are all moved off their defaults, and the target is
    // an entity's Guid, so the link can be checked without any scene.
    ep::JointComponent joint;
    joint.kind = ep::JointKind::Slider;
    joint.targetEntity = fs::EntityRef(kOtherGuid);
    joint.localAnchor = {1, 2, 3};
    joint.localAxis = {1, 0, 0};
    joint.limitMin = -2;
    joint.limitMax = 2;
    joint.minDistance = 0.5f;
    joint.maxDistance = 4;
    joint.motorEnabled = true;
    joint.motorTargetVelocity = 3;
    joint.motorLimit = 50;
    for (const bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        ep::ColliderComponent colliderRead;
        const std::string colliderBytes = WriteWith(binary, [&](core::ISerializer& s) { ep::Serialize(s, collider); });
        ASSERT_EQ(ReadWith(colliderBytes, binary, [&](core::ISerializer& s) { ep::Serialize(s, colliderRead); }),
                  core::ErrorCode::Ok);
        EXPECT_EQ(render_test::StoredBytes(colliderRead), render_test::StoredBytes(collider));
        EXPECT_EQ(colliderRead.halfExtents.x, -1.0f); // stored as authored
        ep::JointComponent jointRead;
        const std::string jointBytes = WriteWith(binary, [&](core::ISerializer& s) { ep::Serialize(s, joint); });
        ASSERT_EQ(ReadWith(jointBytes, binary, [&](core::ISerializer& s) { ep::Serialize(s, jointRead); }),
                  core::ErrorCode::Ok);
        EXPECT_EQ(render_test::StoredBytes(jointRead), render_test::StoredBytes(joint));
        EXPECT_EQ(jointRead.targetEntity.Id(), kOtherGuid);
        // Despite its name this holds the binary copy on the first pass and the XML copy on the
        // second.
        ep::RigidBodyComponent xmlRead;
        const std::string bodyBytes = WriteWith(binary, [&](core::ISerializer& s) { ep::Serialize(s, written); });
        ASSERT_EQ(ReadWith(bodyBytes, binary, [&](core::ISerializer& s) { ep::Serialize(s, xmlRead); }),
                  core::ErrorCode::Ok);
        ExpectSameStoredFields(xmlRead, written);
    }
}

TEST(PhysicsComponents, ReadingTheHeldGuidKeepsTheBindingAnotherUnbinds)
{
    // Source and held bodies both start from DistinctBody, so after the next line the material is
    // the only Guid on which they disagree.
    ep::RigidBodyComponent source = DistinctBody();
    source.material.SetAssetGuid(kOtherGuid); // the record changes only the material's Guid
    for (const bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        const std::string bytes = WriteWith(binary, [&](core::ISerializer& s) { ep::Serialize(s, source); });
        ep::RigidBodyComponent held = DistinctBody();
        const core::RefPtr<res::ResourceHandle> shapeHandle = NewHandle();
        const core::RefPtr<res::ResourceHandle> materialHandle = NewHandle();
        // The handle is bound on top of the Guid that DistinctBody set. Since the record brings
        // that same Guid, reading must leave this binding in place.
        held.collisionShape.Assign(res::Proxy<fp::CollisionShape>(shapeHandle));
        held.material.Assign(res::Proxy<fp::PhysicalMaterial>(materialHandle));
        // The material is given a handle and then a direct object. Neither may remain after the
        // read, or the body would go on using the old material under the new Guid.
        held.material.SetDirect(core::MakeRef<fp::PhysicalMaterial>(core::DefaultAllocator()));
        ASSERT_EQ(ReadWith(bytes, binary, [&](core::ISerializer& s) { ep::Serialize(s, held); }), core::ErrorCode::Ok);
        // Comparing addresses proves that it is the very same handle, not a new one made for the
        // same Guid.
        EXPECT_EQ(held.collisionShape.Handle().Get(), shapeHandle.Get());
        EXPECT_EQ(held.material.AssetGuid(), kOtherGuid);
        EXPECT_EQ(held.material.Handle().Get(), nullptr);
        EXPECT_EQ(held.material.Direct().Get(), nullptr);

        // Through the manager, which reads a record into the entity's own component.
        PhysicsScene world;
        const fs::EntityHandle entity = world.scene.CreateEntity(u8"crate");
        ep::RigidBodyComponent& stored = *world.bodies().Add(entity);
        // The whole component is overwritten first and the handles are bound after it, because the
        // assignment would replace them.
        stored = DistinctBody();
        stored.collisionShape.Assign(res::Proxy<fp::CollisionShape>(shapeHandle));
        stored.material.Assign(res::Proxy<fp::PhysicalMaterial>(materialHandle));
        // A created body's id must survive the read: a record changes the stored fields and leaves
        // run-time state alone.
        stored.body = fp::BodyId{3};
        // This record is written from the component it is read back into, so every Guid matches.
        // Unlike in the first half, the material's handle must survive here as well.
        const std::string record =
            WriteWith(binary, [&](core::ISerializer& s) { world.bodies().WriteComponent(s, entity); });
        ASSERT_EQ(ReadWith(record, binary,
                           [&](core::ISerializer& s) { EXPECT_TRUE(world.bodies().ReadComponent(s, entity)); }),
                  core::ErrorCode::Ok);
        const ep::RigidBodyComponent* after = world.bodies().Get(entity);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->collisionShape.Handle().Get(), shapeHandle.Get());
        EXPECT_EQ(after->material.Handle().Get(), materialHandle.Get());
        EXPECT_EQ(after->body.value, 3u);
    }
}

TEST(PhysicsComponents, SettingsRecordAndGroupMasks)
{
    // There are two names but three masks, so the two lists must each carry their own length. The
    // second name contains characters that XML has to escape, which would break the text form if
    // they were written as they stand.
    ep::PhysicsSceneSettings settings;
    settings.gravity = {0, -3, 1};
    settings.collisionSteps = 4;
    settings.debugDraw = true;
    settings.groupNames.PushBack(core::String(u8"world"));
    settings.groupNames.PushBack(core::String(u8"players <&>"));
    for (uint32_t i = 0; i < 3; ++i)
        settings.groupCollides.PushBack(0x10u + i);
    for (const bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        ep::PhysicsSceneSettings read;
        read.groupCollides.PushBack(99); // reading replaces the lists
        const std::string bytes = WriteWith(binary, [&](core::ISerializer& s) { ep::Serialize(s, settings); });
        ASSERT_EQ(ReadWith(bytes, binary, [&](core::ISerializer& s) { ep::Serialize(s, read); }), core::ErrorCode::Ok);
        EXPECT_EQ(render_test::StoredBytes(read), render_test::StoredBytes(settings));
        ASSERT_EQ(read.groupCollides.Size(), 3u);
        EXPECT_EQ(read.groupCollides[2], 0x12u);
    }

    struct Case
    {
        const char* name;
        uint32_t entries;
    };
    // The two sizes lie on either side of the 32 groups a world has. With three entries, groups 0
    // to 2 get the masks 1, 2 and 3 and the rest collide with everything. With forty, the first 32
    // are used and the last eight are ignored, with no write past the end of the array.
    for (const Case c : {Case{"three entries", 3}, Case{"forty entries", 40}})
    {
        SCOPED_TRACE(c.name);
        ep::PhysicsSceneSettings groups;
        for (uint32_t i = 0; i < c.entries; ++i)
            groups.groupCollides.PushBack(i + 1);
        fp::PhysicsWorldSettings world;
        ep::ApplyGroupMasks(groups, world);
        for (uint32_t i = 0; i < 32; ++i)
            EXPECT_EQ(world.groupMasks[i], i < c.entries ? i + 1 : 0xFFFFFFFFu) << i;
    }
}

TEST(PhysicsComponents, PropertyWritesConvertOnlyWhatTheirTypeAllows)
{
    ep::RegisterPhysicsComponentReflection();
    const core::TypeInfo& type = core::TypeOf<ep::RigidBodyComponent>();
    ep::RigidBodyComponent body;
    // The body starts as Static, since Dynamic is the default and the first write below could not
    // be seen to change it.
    body.motion = ep::MotionKind::Static;
    const core::PropertyInfo& motion = FindProperty(type, "motion");
    const core::Instance instance(&body, &type);
    // The fraction is cut off, not rounded: 2.7 becomes 2, which is Dynamic, whereas rounding
    // would give 3, a number no enumerator has.
    EXPECT_EQ(motion.set(instance, core::Variant::From(2.7)).Code(), core::ErrorCode::Ok);
    EXPECT_EQ(body.motion, ep::MotionKind::Dynamic);
    // An enumerator's name is not looked up: text is refused, and the check after it shows that
    // the property keeps its earlier value.
    EXPECT_EQ(motion.set(instance, core::Variant::From(core::String(u8"Static"))).Code(),
              core::ErrorCode::InvalidArgument);
    EXPECT_EQ(body.motion, ep::MotionKind::Dynamic);
    EXPECT_EQ(motion.set(instance, core::Variant::From(int64_t(9))).Code(), core::ErrorCode::Ok);
    EXPECT_EQ(uint32_t(body.motion), 9u); // not tested against the enumerators
    // A float is taken as it comes, even a negative radius, so range checks are left to whoever
    // uses the value.
    EXPECT_EQ(FindProperty(type, "radius").set(instance, core::Variant::From(-2.0f)).Code(), core::ErrorCode::Ok);
    EXPECT_EQ(body.radius, -2.0f);
    // A double is refused here although the enum property above accepted one: the float property
    // wants a float, even for a value such as 2.0 that would convert exactly.
    EXPECT_EQ(FindProperty(type, "radius").set(instance, core::Variant::From(2.0)).Code(),
              core::ErrorCode::InvalidArgument);

    // A reference property hands both handles over; one of another resource type is refused.
    ep::RigidBodyComponent from;
    from.material = res::Ref<fp::PhysicalMaterial>(kMaterialGuid);
    from.material.Assign(res::Proxy<fp::PhysicalMaterial>(NewHandle()));
    const core::PropertyInfo& material = FindProperty(type, "material");
    // The value is read from one body through reflection and written to another, as a tool copying
    // a property would do it.
    const core::Variant value = material.get(core::Instance(&from, &type));
    EXPECT_EQ(material.set(instance, value).Code(), core::ErrorCode::Ok);
    EXPECT_EQ(body.material.AssetGuid(), kMaterialGuid);
    EXPECT_EQ(body.material.Handle().Get(), from.material.Handle().Get());
    EXPECT_EQ(FindProperty(type, "collisionShape").set(instance, value).Code(), core::ErrorCode::InvalidArgument);
}

TEST(PhysicsComponents, OfReachesTheEntitysBodyThroughItsScene)
{
    ep::RegisterPhysicsComponentReflection();
    const core::TypeInfo& type = core::TypeOf<ep::RigidBodyComponent>();
    namespace fscript = foundation::script;
    // An entity that belongs to no scene gives an empty Variant, which is different from the typed
    // answer for an entity without the component further down.
    EXPECT_TRUE(test::CallStatic(type, "of", {core::Variant::From(fscript::Entity())}).IsEmpty());

    PhysicsScene world;
    const fs::EntityHandle bare = world.scene.CreateEntity(u8"bare");
    // The answer is a typed reference that looks its component up when used. It has no address
    // now, yet after the Add below the same Variant leads to the new body. A reference that stored
    // the address at the call would still be null, or would go stale when the manager moves
    // components.
    core::Variant none = test::CallStatic(type, "of", {core::Variant::From(fscript::Entity(&world.scene, bare))});
    ASSERT_FALSE(none.IsEmpty());
    EXPECT_EQ(none.Type(), &type);
    EXPECT_EQ(core::ToAddress(none), nullptr); // no component: reading yields nothing
    world.bodies().Add(bare)->mass = 4;
    const void* resolved = core::ToAddress(none);
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(static_cast<const ep::RigidBodyComponent*>(resolved)->mass, 4.0f);

    // A scene without the manager: the empty value.
    fs::Scene empty{core::DefaultAllocator(), u8"empty"};
    const fs::EntityHandle lone = empty.CreateEntity(u8"lone");
    EXPECT_TRUE(test::CallStatic(type, "of", {core::Variant::From(fscript::Entity(&empty, lone))}).IsEmpty());
}

TEST(PhysicsComponents, RemovingABodyMovesTheLastWithItsRunTimeState)
{
    PhysicsScene world;
    fs::EntityHandle entities[3];
    for (uint32_t i = 0; i < 3; ++i)
    {
        // Each body's values are built from its index: ids 10, 11 and 12, and x positions 0, 1 and
        // 2. Whatever ends up in a slot therefore tells which body it came from.
        entities[i] = world.scene.CreateEntity();
        ep::RigidBodyComponent& body = *world.bodies().Add(entities[i]);
        body.body = fp::BodyId{10 + i};
        body.pendingImpulse = {float(i), 1, 2};
        body.prevPosition = {float(i), 0, 0};
        body.currPosition = {float(i), 5, 0};
        // Both quaternions have unit length, as 0.36 + 0.64 = 1, and they differ, so a move that
        // mixed up the previous and current rotation would show.
        body.prevRotation = {0, 0, 0.6f, 0.8f};
        body.currRotation = {0.6f, 0, 0, 0.8f};
        body.wasActive = true;
        body.material = res::Ref<fp::PhysicalMaterial>(kMaterialGuid);
        // The three bodies share one Guid but each has its own handle, so only the handle's
        // address can tell which material binding was moved.
        body.material.Assign(res::Proxy<fp::PhysicalMaterial>(NewHandle()));
    }
    const res::ResourceHandle* thirdHandle = world.bodies().Get(entities[2])->material.Handle().Get();
    // Removal fills the gap with the last component: slots 0, 1, 2 become 2, 1. Code that keeps a
    // component's address or index across a removal may find another entity's body there.
    world.bodies().RemoveComponent(entities[0]);
    ASSERT_EQ(world.bodies().ComponentCount(), 2u);
    // Owners and components are parallel arrays, so the owner has to move along with its body. If
    // it did not, slot 0 would pair the third body with a removed entity.
    EXPECT_EQ(world.bodies().OwnerHandles()[0], entities[2]);
    const ep::RigidBodyComponent& moved = world.bodies().Components()[0];
    EXPECT_EQ(moved.body.value, 12u);
    EXPECT_EQ(moved.pendingImpulse, core::Float3(2, 1, 2));
    EXPECT_EQ(moved.prevPosition, core::Float3(2, 0, 0));
    EXPECT_EQ(moved.currPosition, core::Float3(2, 5, 0));
    EXPECT_EQ(moved.prevRotation.z, 0.6f);
    EXPECT_EQ(moved.currRotation.x, 0.6f);
    EXPECT_TRUE(moved.wasActive);
    EXPECT_EQ(moved.material.Handle().Get(), thirdHandle);

    // Moving a component onto itself changes nothing.
    ep::RigidBodyComponent& self = world.bodies().Components()[1];
    // The second reference hides the self-move from compilers that warn about a plain one, and the
    // cast does what std::move would. A move assignment that released its target before taking the
    // source would end up with a null handle here.
    ep::RigidBodyComponent& alias = self;
    self = static_cast<ep::RigidBodyComponent&&>(alias);
    EXPECT_EQ(self.material.AssetGuid(), kMaterialGuid);
    EXPECT_NE(self.material.Handle().Get(), nullptr);
}

TEST(PhysicsComponents, RecordsOutOfOrderOrOfAnotherVersionAreRefused)
{
    // "heightfield" before "material": the XML reader looks for each key after the last one found.
    const auto outOfOrder = +[](core::ISerializer& s, ep::RigidBodyComponent& b) {
        core::Guid shape = b.collisionShape.AssetGuid(), field = b.heightfield.AssetGuid(),
                   material = b.material.AssetGuid();
        // The scalar values are mere filler. What matters is that every key is present with its
        // proper kind, so the order is the only thing that can cause the refusal.
        uint8_t byte = 1;
        float f = 1;
        bool flag = false;
        for (const char* key : {"motion", "layer", "shape"})
        {
            s.Key(key);
            s.Scalar(&byte, core::ScalarKind::U8);
        }
        s.Key("halfExtents");
        s.BeginObject();
        for (const char* key : {"x", "y", "z"})
        {
            s.Key(key);
            s.Scalar(&f, core::ScalarKind::F32);
        }
        s.EndObject();
        for (const char* key :
             {"radius", "halfHeight", "planeHalfExtent", "friction", "restitution", "linearDamping", "angularDamping"})
        {
            s.Key(key);
            s.Scalar(&f, core::ScalarKind::F32);
        }
        s.Key("isTrigger");
        s.Scalar(&flag, core::ScalarKind::Bool);
        s.Key("collisionGroup");
        s.Scalar(&byte, core::ScalarKind::U8);
        s.Key("collisionShape");
        s.GuidValue(shape);
        // These two are swapped. Serialize asks for material straight after collisionShape, and
        // the search passes over heightfield to find it. The next search, for heightfield, starts
        // behind material and finds nothing, which gives NotFound.
        s.Key("heightfield");
        s.GuidValue(field);
        s.Key("material");
        s.GuidValue(material);
        s.Key("continuousCollision");
        s.Scalar(&flag, core::ScalarKind::Bool);
        s.Key("mass");
        s.Scalar(&f, core::ScalarKind::F32);
    };
    // The unary plus turns the captureless lambda into a plain function pointer, the type that the
    // table and BodyRecordAtVersion take.
    const auto inOrder = +[](core::ISerializer& s, ep::RigidBodyComponent& b) { ep::Serialize(s, b); };

    struct Case
    {
        const char* name;
        bool binary;
        uint32_t version;
        void (*visit)(core::ISerializer&, ep::RigidBodyComponent&);
        core::ErrorCode expected;
    };
    // The first row is the control: the same builder and reader succeed when order and version are
    // right, so the other rows fail for the one thing each changes. A version is refused whether
    // it is older or newer than the current 3.
    const Case cases[] = {
        {"xml in record order", false, 3, inOrder, core::ErrorCode::Ok},
        {"xml out of order", false, 3, outOfOrder, core::ErrorCode::NotFound},
        {"xml version 2", false, 2, inOrder, core::ErrorCode::NotSupported},
        {"binary version 2", true, 2, inOrder, core::ErrorCode::NotSupported},
        {"xml version 4", false, 4, inOrder, core::ErrorCode::NotSupported},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new scene for each case, so a body added by the accepted record cannot make a later
        // refusal look like a success.
        PhysicsScene world;
        const fs::EntityHandle entity = world.scene.CreateEntity(u8"crate");
        const std::string record = BodyRecordAtVersion(c.binary, c.version, c.visit);
        bool read = false;
        const core::ErrorCode status = ReadWith(record, c.binary, [&](core::ISerializer& s) {
            read = world.bodies().ReadComponent(s, entity);
            // Checked inside the callback because the serializer is at hand only there. Once the
            // payload has failed, ReadComponent must not report success, or a half-read body would
            // be taken as good.
            if (!s.IsPayloadOk() && read)
                ADD_FAILURE() << "a failed payload was taken";
        });
        EXPECT_EQ(read, c.expected == core::ErrorCode::Ok);
        EXPECT_EQ(world.bodies().HasComponent(entity), read); // a refused record adds nothing
        // The reader's own status must agree with what ReadComponent returned, and it also tells a
        // missing key from an unsupported version.
        EXPECT_EQ(status, c.expected);
    }
}
