// The inverse kinematics components: defaults, the run-time records, reflection records, strict
// setters, file records in both encodings (claimed counts included) and the move and destroy rules.
#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Animation/IkComponents.h"
#include "Foundation/Core/Reflection/Reflection.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/ScriptFacades/Entity.h"

#include "Engine/Render/RenderRecordSupport.h"
#include "Foundation/Core/ContainersTestSupport.h"
#include "Support/AllocationCount.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Named, not anonymous: the suite is built as one unity source with its neighbours.
namespace ikcomponents {

namespace core = foundation::core;
namespace fa = foundation::animation;
namespace fs = foundation::scene;
using namespace engine::animation;
using render_test::ReadWith;
using render_test::WriteWith;

// Two different ids, so a record that mixed up the target with the pole (or with the up reference,
// which reuses the second id) would show when fields are compared. Neither is nil, which is what a
// default component holds.
const core::Guid kTargetId(0x1c1c, 1);
const core::Guid kPoleId(0x1c1c, 2);

// Runs in both directions: the serializer decides whether the component is written or read, so one
// function keeps the two sides in step. BeginVersionedPayload opens a version scope for the
// component's type, and PopVersionScope has to close it after the fields. The tests that call this
// register the reflection records first.
template <typename C>
void IkPayload(core::ISerializer& s, C& component)
{
    core::BeginVersionedPayload(s, core::TypeOf<C>());
    Serialize(s, component);
    s.PopVersionScope();
}

// Takes a zero-terminated text and reinterprets its bytes as UTF-8 code units, which holds for the
// plain ASCII bone names used here.
core::String Name(const char* text) { return core::String(reinterpret_cast<const char8_t*>(text)); }

// The way back from Name, for comparisons that print readably. It copies by length, so it does not
// depend on a terminator.
std::string Str(const core::String& s) { return std::string(reinterpret_cast<const char*>(s.Data()), s.Size()); }

// A template because the three components share these five fields by name only; ExpectIkRecord
// checks that their records have no base type. `what` names the component in a failure, since the
// line reported is the one in this helper.
template <typename C>
void ExpectCommonDefaults(const C& c, const char* what)
{
    EXPECT_EQ(c.weight, 1.0f) << what;
    EXPECT_EQ(c.fadeSeconds, 0.2f) << what;
    EXPECT_TRUE(c.active) << what;
    EXPECT_EQ(c.order, 0) << what;
    EXPECT_FALSE(c.debugDraw) << what;
}

// Serves two purposes: it checks a freshly built component, and after a read into a new one it
// shows that nothing of the run-time state came from the file. A null animator handle means the
// null index together with generation 0, so both are checked.
void ExpectEmptyRuntime(const IkRuntime& r, const char* what)
{
    EXPECT_FALSE(r.modifier) << what;
    EXPECT_TRUE(r.animator.IsNull()) << what;
    EXPECT_EQ(r.animator.index, fs::EntityHandle::kNullIndex) << what;
    EXPECT_EQ(r.animator.generation, 0u) << what;
    EXPECT_EQ(r.skeleton, nullptr) << what;
    EXPECT_EQ(r.status, IkStatus::Pending) << what;
    EXPECT_EQ(r.loggedStatus, IkStatus::Pending) << what;
    EXPECT_EQ(r.weight, 0.0f) << what;
    EXPECT_EQ(r.order, 0) << what;
    EXPECT_EQ(r.hasScriptTarget, 0) << what;
    EXPECT_EQ(r.scriptTarget, core::Float3(0, 0, 0)) << what;
    EXPECT_EQ(r.drawnTarget, core::Float3(0, 0, 0)) << what;
    EXPECT_EQ(r.hasDrawnPole, 0) << what;
    EXPECT_EQ(r.drawnPole, core::Float3(0, 0, 0)) << what;
}

// The pointer keeps the allocator the modifier came from, so the modifier is freed through that
// same one. Handing in a counting allocator therefore lets a test see exactly when a modifier
// dies.
core::UniquePtr<IkModifier> NewModifier(core::IAllocator& allocator)
{
    return core::UniquePtr<IkModifier>(allocator.New<IkModifier>(), &allocator);
}

// Pins every default exactly, with no tolerance. Records and fuzz seeds of default components
// contain these values, so changing one here also changes the stored seed files.
TEST(IkComponents, DefaultsOfComponentsRuntimeAndModifier)
{
    const TwoBoneIkComponent two;
    // Sizes are unsigned, so the sum is 0 only when all three names are empty.
    EXPECT_EQ(two.startBone.Size() + two.midBone.Size() + two.endBone.Size(), 0u);
    EXPECT_TRUE(two.target.IsNil());
    EXPECT_TRUE(two.pole.IsNil());
    EXPECT_FALSE(two.matchRotation);
    EXPECT_EQ(two.hingeAxis, core::Float3(0, 0, 0));
    ExpectCommonDefaults(two, "two-bone");
    ExpectEmptyRuntime(two.runtime, "two-bone");

    const AimIkComponent aim;
    EXPECT_TRUE(aim.bones.IsEmpty());
    EXPECT_TRUE(aim.target.IsNil());
    EXPECT_TRUE(aim.up.IsNil());
    EXPECT_EQ(aim.aimAxis, core::Float3(0, 0, 1));
    EXPECT_EQ(aim.upAxis, core::Float3(0, 1, 0));
    EXPECT_EQ(aim.maxAngle, 60.0f);
    ExpectCommonDefaults(aim, "aim");
    ExpectEmptyRuntime(aim.runtime, "aim");
    const AimIkBone bone;
    EXPECT_EQ(bone.bone.Size(), 0u);
    // A share of 1 takes all of the turn that is left, so a single bone added with its defaults
    // does the whole aim.
    EXPECT_EQ(bone.share, 1.0f);

    const FootIkComponent foot;
    EXPECT_TRUE(foot.legs.IsEmpty());
    EXPECT_EQ(foot.pelvisBone.Size(), 0u);
    EXPECT_EQ(foot.rayUp, 0.5f);
    EXPECT_EQ(foot.rayDown, 0.75f);
    // All 32 bits set: every collision group counts as ground until someone narrows the mask.
    EXPECT_EQ(foot.groupMask, 0xFFFFFFFFu);
    EXPECT_EQ(foot.pelvisDropMax, 0.3f);
    EXPECT_EQ(foot.maxTilt, 30.0f);
    EXPECT_EQ(foot.liftHeight, 0.15f);
    EXPECT_EQ(foot.groundHeight, 0.0f);
    EXPECT_EQ(foot.raiseRate, 20.0f);
    EXPECT_EQ(foot.lowerRate, 8.0f);
    ExpectCommonDefaults(foot, "foot");
    ExpectEmptyRuntime(foot.runtime, "foot");
    const FootIkLegBones leg;
    EXPECT_EQ(leg.startBone.Size() + leg.midBone.Size() + leg.endBone.Size(), 0u);
    EXPECT_EQ(leg.hingeAxis, core::Float3(0, 0, 0));

    const IkModifier m;
    EXPECT_EQ(m.kind, IkKind::TwoBone);
    // Bone 0 is a valid index, so an unresolved bone has to be -1; the same goes for the pelvis
    // below.
    EXPECT_EQ(m.chain.start, -1);
    EXPECT_EQ(m.chain.mid, -1);
    EXPECT_EQ(m.chain.end, -1);
    EXPECT_EQ(m.twoBone.weight, 1.0f);
    EXPECT_EQ(m.twoBone.hasPole, 0);
    EXPECT_EQ(m.twoBone.matchRotation, 0);
    EXPECT_EQ(m.twoBone.hasEndOffset, 0);
    EXPECT_EQ(m.twoBone.targetRotation.w, 1.0f);
    EXPECT_TRUE(m.aimBones.IsEmpty());
    EXPECT_TRUE(m.aimShares.IsEmpty());
    EXPECT_EQ(m.aim.aimAxis, core::Float3(0, 0, 1));
    EXPECT_EQ(m.aim.upAxis, core::Float3(0, 1, 0));
    EXPECT_EQ(m.aim.up, core::Float3(0, 0, 0));
    EXPECT_EQ(m.aim.hasUp, 0);
    // The modifier holds radians while the component holds degrees: 60 * pi / 180 = 1.0471976, the
    // same limit as AimIkComponent's default maxAngle. The foot's maxTilt further down pairs up
    // likewise, 30 degrees being 0.5235988.
    EXPECT_EQ(m.aim.maxAngle, 1.0471976f);
    EXPECT_EQ(m.aim.weight, 1.0f);
    EXPECT_EQ(m.upFromPoint, 0);
    EXPECT_TRUE(m.modelToWorld == core::Float4x4::Identity());
    EXPECT_TRUE(m.worldToModel == core::Float4x4::Identity());
    EXPECT_TRUE(m.legs.IsEmpty());
    EXPECT_EQ(m.pelvis, -1);
    EXPECT_EQ(m.foot.up, core::Float3(0, 1, 0));
    EXPECT_EQ(m.foot.pelvisDropMax, 0.3f);
    EXPECT_EQ(m.foot.maxTilt, 0.5235988f);
    EXPECT_EQ(m.foot.liftHeight, 0.15f);
    EXPECT_EQ(m.foot.raiseRate, 20.0f);
    EXPECT_EQ(m.foot.lowerRate, 8.0f);
    EXPECT_EQ(m.foot.weight, 1.0f);
    EXPECT_EQ(m.footState.initialized, 0);
    EXPECT_EQ(m.footSolve.solved, 0);
    // Walks every slot of the fixed-size ground arrays, not just those of configured legs, as
    // there are none yet. A slot without a hit still holds the up vector as its normal rather than
    // a zero vector.
    for (uint64_t i = 0; i < fa::kMaxFootIkLegs; ++i)
    {
        EXPECT_EQ(m.ground[i].hit, 0);
        EXPECT_EQ(m.ground[i].normal, core::Float3(0, 1, 0));
        EXPECT_EQ(m.groundHit[i], 0);
    }
    EXPECT_EQ(m.rayUp, 0.5f);
    EXPECT_EQ(m.rayDown, 0.75f);
    EXPECT_EQ(m.groupMask, 0xFFFFFFFFu);
    EXPECT_EQ(m.dt, 0.0f);
    EXPECT_EQ(m.probePending, 0);
    EXPECT_EQ(m.rayQuery, nullptr);
    EXPECT_EQ(m.result.solved + m.result.reached, 0);
    EXPECT_EQ(m.result.error, 0.0f);
    EXPECT_EQ(m.hasResult, 0);
    EXPECT_EQ(m.drawnCount, 0u);
    EXPECT_EQ(m.drawnChainLength, 0u);
}

// ---- reflection ---------------------------------------------------------------------------------

const core::PropertyInfo* FindProperty(const core::TypeInfo& type, const char* name)
{
    // Looks only at the type's own properties and matches the whole name. An unknown name gives
    // null, which is why callers assert on the result before using it. The pointer refers into the
    // type's table and is not owned by the caller.
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        if (std::strcmp(type.properties[i].name, name) == 0)
            return &type.properties[i];
    return nullptr;
}

// Each attribute as name=value: texts as they are, bools as true/false, ranges as min,max,step,0.
std::vector<std::string> AttributeTexts(const core::Attribute* attributes, uint32_t count)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i)
    {
        const core::Variant& v = attributes[i].value;
        // Stays "?" for a value of any type not handled below, so such an attribute shows up as a
        // mismatch in the comparison instead of being read as the wrong type.
        std::string value = "?";
        if (v.Is<core::String>())
            value = Str(*static_cast<const core::String*>(v.Data()));
        else if (v.Is<bool>())
            value = *static_cast<const bool*>(v.Data()) ? "true" : "false";
        else if (v.Is<core::Float4>())
        {
            const core::Float4 r = *static_cast<const core::Float4*>(v.Data());
            char buffer[96];
            // %g keeps six significant digits and drops trailing zeros, so a float step of 0.01
            // prints as 0.01 and the weight range becomes "0,1,0.01,0". Four such numbers with
            // their commas stay well below the 96 characters of the buffer.
            std::snprintf(buffer, sizeof(buffer), "%g,%g,%g,%g", r.x, r.y, r.z, r.w);
            value = buffer;
        }
        out.push_back(std::string(attributes[i].name) + "=" + value);
    }
    return out;
}

// One expected row of a property table. The attributes are in the form AttributeTexts produces and
// in the order they are declared, because the two vectors are compared as a whole.
struct Prop
{
    const char* name;
    const core::TypeInfo* type;
    std::vector<std::string> attributes;
};

// displayName decides which kind of record is expected. With a name it is a component: two
// attributes and one static method `of` taking an Entity. With null it is an array element such as
// AimIkBone, which must have neither attributes nor methods.
void ExpectIkRecord(const core::TypeInfo& type, const char* name, const char* displayName, const std::vector<Prop>& props)
{
    SCOPED_TRACE(name);
    EXPECT_STREQ(type.name, name);
    EXPECT_STREQ(type.ns, "rtti::engine::animation");
    EXPECT_EQ(type.base, nullptr);
    // Other tests here rely on version 0: one writes version 1 to get a record refused, another
    // writes 0 by hand so that its header is accepted. Raising the data version means changing
    // those as well.
    EXPECT_EQ(type.dataVersion, 0u);
    EXPECT_EQ(type.minDataVersion, 0u);
    if (displayName)
    {
        EXPECT_EQ(AttributeTexts(type.attributes, type.attributeCount),
                  (std::vector<std::string>{std::string("displayName=") + displayName, "category=Animation"}));
        ASSERT_EQ(type.methodCount, 1u);
        EXPECT_STREQ(type.methods[0].name, "of");
        EXPECT_TRUE(type.methods[0].isStatic);
        ASSERT_EQ(type.methods[0].paramCount, 1u);
        // Types are compared by address, which works because TypeOf refers to one record per type.
        // The property types below are compared the same way.
        EXPECT_EQ(type.methods[0].params[0].type(), &core::TypeOf<foundation::script::Entity>());
    }
    else
    {
        EXPECT_EQ(type.attributeCount, 0u);
        EXPECT_EQ(type.methodCount, 0u);
    }
    // Guards the loop, which indexes props by the property's position. A failed ASSERT leaves this
    // helper only, so the calling test still goes on to the next record.
    ASSERT_EQ(type.propertyCount, props.size());
    for (uint32_t i = 0; i < type.propertyCount; ++i)
    {
        const core::PropertyInfo& p = type.properties[i];
        EXPECT_STREQ(p.name, props[i].name);
        EXPECT_EQ(p.type, props[i].type) << p.name;
        EXPECT_EQ(p.flags, core::PropertyFlags::None) << p.name;
        EXPECT_EQ(AttributeTexts(p.attributes, p.attributeCount), props[i].attributes) << p.name;
    }
}

TEST(IkComponents, ReflectionRecordsMatchTheirTables)
{
    // Has to come before the records are inspected, since it is what fills them in. Each test that
    // reads properties or versioned payloads starts with the same call.
    RegisterAnimationComponentReflection();
    const core::TypeInfo* text = &core::TypeOf<core::String>();
    const core::TypeInfo* ref = &core::TypeOf<fs::EntityRef>();
    const core::TypeInfo* vec = &core::TypeOf<core::Float3>();
    const core::TypeInfo* f32 = &core::TypeOf<float>();
    const core::TypeInfo* boolean = &core::TypeOf<bool>();
    const core::TypeInfo* i32 = &core::TypeOf<int32_t>();
    // Shared by the three components so their sliders cannot drift apart. The range is only an
    // attribute: the setter test stores a weight of 5 and the round trip a weight of 1.5, both
    // unchanged.
    const std::string weight = "range=0,1,0.01,0", fade = "range=0,4,0.05,0";

    // The rows follow the order in the type's table, so moving a property fails here just as
    // renaming one does.
    ExpectIkRecord(core::TypeOf<TwoBoneIkComponent>(), "TwoBoneIkComponent", "Two Bone IK",
                   {{"startBone", text, {"boneName=true", "description=The chain's first bone (a thigh, an upper arm)."}},
                    {"midBone", text, {"boneName=true", "description=The joint that bends (a knee, an elbow)."}},
                    {"endBone", text, {"boneName=true", "description=The bone that reaches the target (a foot, a hand)."}},
                    {"target", ref, {"description=The entity to reach. Empty: the point a script sets, else this entity."}},
                    {"matchRotation", boolean, {"description=The end bone takes the target's rotation as well."}},
                    {"pole", ref, {"description=Optional: the joint bends toward this entity."}},
                    {"hingeAxis", vec,
                     {"description=The joint's axis in the first bone's space, for a chain that is straight with no pole "
                      "and a straight bind pose."}},
                    {"weight", f32, {weight}},
                    {"fadeSeconds", f32, {fade}},
                    {"active", boolean, {}},
                    {"order", i32, {"description=Lower runs first, across the animator's IK components."}},
                    {"debugDraw", boolean, {"description=Draw the chain and its target while the scene runs."}}});
    // A share applies to what earlier bones left over, not to the whole turn. With the shares 0.3,
    // 0.5 and 1 that the bones description gives, a turn of 40 degrees splits into 12, then 14
    // (half of the remaining 28), then the last 14.
    ExpectIkRecord(core::TypeOf<AimIkBone>(), "AimIkBone", nullptr,
                   {{"bone", text, {"boneName=true"}},
                    {"share", f32, {"range=0,1,0.01,0", "description=This bone's part of the turn still to go (the last: 1)."}}});
    ExpectIkRecord(core::TypeOf<AimIkComponent>(), "AimIkComponent", "Aim IK",
                   {{"bones", &core::TypeOf<core::Array<AimIkBone>>(),
                     {"description=Root first; the last bone aims (a spine: 0.3, 0.5, 1)."}},
                    {"target", ref, {"description=The entity to aim at. Empty: the point a script sets, else this entity."}},
                    {"up", ref, {"description=Optional: the up axis leans toward this entity (else the animated up)."}},
                    {"aimAxis", vec, {}},
                    {"upAxis", vec, {}},
                    {"maxAngle", f32, {"range=0,180,1,0", "description=Degrees from the animated direction."}},
                    {"weight", f32, {weight}},
                    {"fadeSeconds", f32, {fade}},
                    {"active", boolean, {}},
                    {"order", i32, {}},
                    {"debugDraw", boolean, {}}});
    ExpectIkRecord(core::TypeOf<FootIkLegBones>(), "FootIkLegBones", nullptr,
                   {{"startBone", text, {"boneName=true", "description=The thigh."}},
                    {"midBone", text, {"boneName=true", "description=The shin (the knee bends)."}},
                    {"endBone", text, {"boneName=true", "description=The foot."}},
                    {"hingeAxis", vec,
                     {"description=The knee's axis in the thigh's space, for a straight leg with a straight bind pose."}}});
    // The limit of four legs is only description text at this level. The record does not enforce
    // it, as the round trip with five legs shows.
    ExpectIkRecord(core::TypeOf<FootIkComponent>(), "FootIkComponent", "Foot IK",
                   {{"legs", &core::TypeOf<core::Array<FootIkLegBones>>(),
                     {"description=Up to four legs, each thigh, shin, foot."}},
                    {"pelvisBone", text, {"boneName=true", "description=Lowers so the lower foot can reach (empty: it stays)."}},
                    {"rayUp", f32, {"description=The ground probe starts this far above the foot."}},
                    {"rayDown", f32, {"description=And looks this far below it."}},
                    {"groupMask", &core::TypeOf<uint32_t>(), {"description=The collision groups that count as ground."}},
                    {"pelvisDropMax", f32, {}},
                    {"maxTilt", f32, {"range=0,90,1,0", "description=Degrees a foot turns to its ground's slope."}},
                    {"liftHeight", f32, {"description=A foot animated higher than this is swinging and left alone."}},
                    {"groundHeight", f32,
                     {"description=The animation's ground along up: 0 when the model's origin is at its feet."}},
                    {"raiseRate", f32, {}},
                    {"lowerRate", f32, {}},
                    {"weight", f32, {weight}},
                    {"fadeSeconds", f32, {fade}},
                    {"active", boolean, {}},
                    {"order", i32, {}},
                    {"debugDraw", boolean, {}}});
}

TEST(IkComponents, SettersTakeExactlyTheFieldsType)
{
    RegisterAnimationComponentReflection();
    TwoBoneIkComponent two;
    const core::TypeInfo& twoType = core::TypeOf<TwoBoneIkComponent>();
    // The instance refers to the component rather than copying it, so a successful set can be read
    // back from `two` directly.
    const core::Instance twoInstance(&two, &twoType);
    const core::PropertyInfo* weight = FindProperty(twoType, "weight");
    ASSERT_NE(weight, nullptr);
    EXPECT_TRUE(weight->set(twoInstance, core::Variant::From(5.0f)).IsOk());
    EXPECT_EQ(two.weight, 5.0f) << "no clamp to the range";
    // 0.5 without a suffix is a double. It would convert to float without loss and is refused all
    // the same; the next check shows that a refused set leaves the old value in place.
    EXPECT_EQ(weight->set(twoInstance, core::Variant::From(0.5)).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(two.weight, 5.0f);

    const core::PropertyInfo* order = FindProperty(twoType, "order");
    ASSERT_NE(order, nullptr);
    // 3 would fit an int32_t in either form, but the setter goes by the type held and not by the
    // value, so a caller has to convert first.
    EXPECT_EQ(order->set(twoInstance, core::Variant::From(int64_t(3))).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(order->set(twoInstance, core::Variant::From(3.0f)).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_TRUE(order->set(twoInstance, core::Variant::From(int32_t(-7))).IsOk());
    EXPECT_EQ(two.order, -7);

    const core::PropertyInfo* target = FindProperty(twoType, "target");
    ASSERT_NE(target, nullptr);
    // An entity reference is not parsed from text either, and the field stays nil after the
    // refusal.
    EXPECT_EQ(target->set(twoInstance, core::Variant::From(Name("x"))).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_TRUE(two.target.IsNil());
    EXPECT_TRUE(target->set(twoInstance, core::Variant::From(fs::EntityRef(kTargetId))).IsOk());
    EXPECT_EQ(two.target.Id(), kTargetId);

    FootIkComponent foot;
    const core::TypeInfo& footType = core::TypeOf<FootIkComponent>();
    const core::Instance footInstance(&foot, &footType);
    const core::PropertyInfo* mask = FindProperty(footType, "groupMask");
    ASSERT_NE(mask, nullptr);
    // Same width as the field and a value both types can hold, yet signedness alone is enough to
    // be refused.
    EXPECT_EQ(mask->set(footInstance, core::Variant::From(int32_t(5))).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(mask->set(footInstance, core::Variant::From(int64_t(5))).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(foot.groupMask, 0xFFFFFFFFu);
    EXPECT_TRUE(mask->set(footInstance, core::Variant::From(uint32_t(5))).IsOk());
    EXPECT_EQ(foot.groupMask, 5u);
}

TEST(IkComponents, ContainersInsertDefaultElements)
{
    RegisterAnimationComponentReflection();
    AimIkComponent aim;
    const core::PropertyInfo* bones = FindProperty(core::TypeOf<AimIkComponent>(), "bones");
    ASSERT_NE(bones, nullptr);
    ASSERT_NE(bones->type->container, nullptr);
    EXPECT_EQ(bones->type->container->elementType, &core::TypeOf<AimIkBone>());
    // The array is reached without its static type, through a pointer and the property's own type
    // record. This is how code that knows only the reflection data can add an element.
    const core::Instance aimArray(&aim.bones, bones->type);
    EXPECT_NE(bones->type->container->emplaceDefault(aimArray, 0).Pointer(), nullptr);
    ASSERT_EQ(aim.bones.Size(), 1u);
    // 1 rather than 0 shows that the new element was constructed with its member defaults and not
    // merely zeroed.
    EXPECT_EQ(aim.bones[0].share, 1.0f);
    EXPECT_EQ(aim.bones[0].bone.Size(), 0u);

    FootIkComponent foot;
    const core::PropertyInfo* legs = FindProperty(core::TypeOf<FootIkComponent>(), "legs");
    ASSERT_NE(legs, nullptr);
    ASSERT_NE(legs->type->container, nullptr);
    const core::Instance legArray(&foot.legs, legs->type);
    EXPECT_NE(legs->type->container->emplaceDefault(legArray, 0).Pointer(), nullptr);
    ASSERT_EQ(foot.legs.Size(), 1u);
    EXPECT_EQ(foot.legs[0].startBone.Size() + foot.legs[0].midBone.Size() + foot.legs[0].endBone.Size(), 0u);
    EXPECT_EQ(foot.legs[0].hingeAxis, core::Float3(0, 0, 0));
}

// ---- file records -------------------------------------------------------------------------------

TwoBoneIkComponent FilledTwoBone()
{
    // Every stored field gets a value other than its default. A field lost in reading would fall
    // back to the default and give different bytes when stored again.
    TwoBoneIkComponent c;
    c.startBone = Name("thigh_l");
    c.midBone = Name("shin_l");
    c.endBone = Name("foot_l");
    c.target = fs::EntityRef(kTargetId);
    c.matchRotation = true;
    c.pole = fs::EntityRef(kPoleId);
    c.hingeAxis = {1, -2, 0.5f};
    c.weight = 1.5f; // stored as it comes
    // Outside its range on purpose, like the weight above: the record stores values without
    // clamping or checking them.
    c.fadeSeconds = -1.0f;
    c.active = false;
    c.order = -3;
    c.debugDraw = true;
    return c;
}

AimIkComponent FilledAim(int bones)
{
    AimIkComponent c;
    for (int i = 0; i < bones; ++i)
    {
        AimIkBone& b = c.bones.EmplaceBack();
        b.bone = Name(("spine_" + std::to_string(i)).c_str());
        // Multiples of 0.25 are exact in a float, so they can be compared with == after passing
        // through text. Bone 0 gets -0.5, bone 2 gets 0 and bone 16 gets 3.5, so shares below and
        // above the 0 to 1 range are covered too.
        b.share = 0.25f * float(i) - 0.5f;
    }
    c.target = fs::EntityRef(kTargetId);
    c.up = fs::EntityRef(kPoleId);
    c.aimAxis = {0, 1, 0};
    c.upAxis = {1, 0, 0};
    c.maxAngle = 400.0f;
    c.weight = 0.25f;
    c.fadeSeconds = 3.0f;
    c.active = false;
    c.order = 9;
    c.debugDraw = true;
    return c;
}

FootIkComponent FilledFoot(int legs)
{
    FootIkComponent c;
    for (int i = 0; i < legs; ++i)
    {
        FootIkLegBones& leg = c.legs.EmplaceBack();
        leg.startBone = Name(("thigh_" + std::to_string(i)).c_str());
        leg.midBone = Name(("shin_" + std::to_string(i)).c_str());
        leg.endBone = Name(("foot_" + std::to_string(i)).c_str());
        // The x value differs per leg, so legs read back in the wrong order or copied from one
        // another are noticed.
        leg.hingeAxis = {float(i), 1, -1};
    }
    c.pelvisBone = Name("pelvis");
    c.rayUp = -0.5f;
    c.rayDown = 2.0f;
    // Sets the highest and the lowest bit. A reader going through a signed 32-bit number would
    // have trouble with the highest one.
    c.groupMask = 0x80000001u;
    c.pelvisDropMax = 0.4f;
    c.maxTilt = 45.0f;
    c.liftHeight = 0.2f;
    c.groundHeight = 0.05f;
    c.raiseRate = 15.0f;
    c.lowerRate = 5.0f;
    c.weight = 0.75f;
    c.fadeSeconds = 0.5f;
    c.active = false;
    c.order = 2;
    c.debugDraw = true;
    return c;
}

// Equal stored fields write equal binary bytes.
template <typename C>
std::string Stored(C& c)
{
    // Always binary and without a version header around it, so the result is the component's
    // fields alone. That makes it usable for comparing two components whichever encoding the test
    // itself is running.
    return WriteWith(true, [&](core::ISerializer& w) { Serialize(w, c); });
}

TEST(IkComponents, RecordsRoundTripWithEveryFieldAndAnEmptyRuntime)
{
    RegisterAnimationComponentReflection();
    for (bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        TwoBoneIkComponent two = FilledTwoBone();
        // Gives the written component a live run-time state, so the empty run-time expected after
        // reading proves that this state is not part of the record.
        two.runtime.status = IkStatus::Active;
        two.runtime.modifier = NewModifier(core::DefaultAllocator());
        // 17 bones and 5 legs make the arrays long enough to show that the record sets no small
        // limit of its own on their length.
        AimIkComponent aim = FilledAim(17);
        FootIkComponent foot = FilledFoot(5);
        const std::string twoBytes = WriteWith(binary, [&](core::ISerializer& w) { IkPayload(w, two); });
        const std::string aimBytes = WriteWith(binary, [&](core::ISerializer& w) { IkPayload(w, aim); });
        const std::string footBytes = WriteWith(binary, [&](core::ISerializer& w) { IkPayload(w, foot); });

        TwoBoneIkComponent readTwo;
        AimIkComponent readAim;
        FootIkComponent readFoot;
        EXPECT_EQ(ReadWith(twoBytes, binary, [&](core::ISerializer& r) { IkPayload(r, readTwo); }), core::ErrorCode::Ok);
        EXPECT_EQ(ReadWith(aimBytes, binary, [&](core::ISerializer& r) { IkPayload(r, readAim); }), core::ErrorCode::Ok);
        EXPECT_EQ(ReadWith(footBytes, binary, [&](core::ISerializer& r) { IkPayload(r, readFoot); }), core::ErrorCode::Ok);

        EXPECT_EQ(Str(readTwo.endBone), "foot_l");
        EXPECT_EQ(readTwo.pole.Id(), kPoleId);
        EXPECT_EQ(readTwo.hingeAxis, core::Float3(1, -2, 0.5f));
        ASSERT_EQ(readAim.bones.Size(), 17u);
        EXPECT_EQ(Str(readAim.bones[16].bone), "spine_16");
        // 0.25 * 16 - 0.5 = 3.5, from FilledAim.
        EXPECT_EQ(readAim.bones[16].share, 3.5f);
        EXPECT_EQ(readAim.maxAngle, 400.0f) << "degrees, not validated";
        ASSERT_EQ(readFoot.legs.Size(), 5u);
        EXPECT_EQ(Str(readFoot.legs[4].midBone), "shin_4");
        EXPECT_EQ(readFoot.maxTilt, 45.0f) << "degrees stay degrees";
        EXPECT_EQ(readFoot.groupMask, 0x80000001u);
        // Every other field: equal records store equal bytes, and the 17 bones and 5 legs go back out.
        EXPECT_EQ(Stored(readTwo), Stored(two));
        EXPECT_EQ(Stored(readAim), Stored(aim));
        EXPECT_EQ(Stored(readFoot), Stored(foot));
        // Goes one step further than the comparison above: what was read is written again in the
        // encoding under test, header included, and must give the original file byte for byte.
        EXPECT_EQ(WriteWith(binary, [&](core::ISerializer& w) { IkPayload(w, readAim); }), aimBytes);
        EXPECT_EQ(WriteWith(binary, [&](core::ISerializer& w) { IkPayload(w, readFoot); }), footBytes);
        ExpectEmptyRuntime(readTwo.runtime, "two-bone");
        ExpectEmptyRuntime(readAim.runtime, "aim");
        ExpectEmptyRuntime(readFoot.runtime, "foot");
        if (!binary)
        {
            // 45 degrees is about 0.785 radians, so a conversion slipping into the writer would
            // show up as that number. Only the XML form can be searched for digits.
            EXPECT_NE(footBytes.find("45"), std::string::npos) << footBytes;
            EXPECT_EQ(footBytes.find("0.785"), std::string::npos) << "no radians in the file";
        }
    }
}

TEST(IkComponents, ReadingOverAComponentReplacesElementsAndKeepsItsRuntime)
{
    RegisterAnimationComponentReflection();
    for (bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        AimIkComponent three = FilledAim(3);
        FootIkComponent two = FilledFoot(2);
        const std::string aimBytes = WriteWith(binary, [&](core::ISerializer& w) { IkPayload(w, three); });
        const std::string footBytes = WriteWith(binary, [&](core::ISerializer& w) { IkPayload(w, two); });

        // Starts with more elements than the record holds, 5 bones against 3 and 4 legs against 2.
        // A reader that only overwrote or appended would leave the wrong count.
        AimIkComponent aim = FilledAim(5);
        aim.runtime.modifier = NewModifier(core::DefaultAllocator());
        // Remembered so the check after the read can tell the same modifier from a new one: a
        // reload must not replace the object.
        IkModifier* modifier = aim.runtime.modifier.Get();
        aim.runtime.status = IkStatus::InvalidChain;
        aim.runtime.weight = 0.5f;
        aim.runtime.hasScriptTarget = 1;
        FootIkComponent foot = FilledFoot(4);
        foot.runtime.order = 4;
        EXPECT_EQ(ReadWith(aimBytes, binary, [&](core::ISerializer& r) { IkPayload(r, aim); }), core::ErrorCode::Ok);
        EXPECT_EQ(ReadWith(footBytes, binary, [&](core::ISerializer& r) { IkPayload(r, foot); }), core::ErrorCode::Ok);
        ASSERT_EQ(aim.bones.Size(), 3u);
        EXPECT_EQ(Stored(aim), Stored(three));
        ASSERT_EQ(foot.legs.Size(), 2u);
        EXPECT_EQ(Stored(foot), Stored(two));
        EXPECT_EQ(aim.runtime.modifier.Get(), modifier);
        EXPECT_EQ(aim.runtime.status, IkStatus::InvalidChain);
        EXPECT_EQ(aim.runtime.weight, 0.5f);
        EXPECT_EQ(aim.runtime.hasScriptTarget, 1);
        EXPECT_EQ(foot.runtime.order, 4);
    }
}

TEST(IkComponents, RecordsOfAnotherVersionAreRefused)
{
    RegisterAnimationComponentReflection();
    for (bool binary : {false, true})
    {
        const std::string bytes = WriteWith(binary, [&](core::ISerializer& w) {
            // Claims version 1 for a type whose own version is 0. The header is written by hand
            // because IkPayload would write the type's current version.
            const core::SerializedDataVersion entry{core::TypeOf<TwoBoneIkComponent>().id, 1};
            core::VersionHeader(w, &entry, 1, 0);
            TwoBoneIkComponent c;
            Serialize(w, c);
            w.PopVersionScope();
        });
        TwoBoneIkComponent c;
        EXPECT_EQ(ReadWith(bytes, binary, [&](core::ISerializer& r) { IkPayload(r, c); }), core::ErrorCode::NotSupported)
            << (binary ? "binary" : "xml");
    }
}

// A claimed element count the bytes left cannot hold fails the payload before anything is reserved.
TEST(IkComponents, AClaimedHugeElementCountFailsWithoutALargeAllocation)
{
    RegisterAnimationComponentReflection();
    // 0xFFFFFFFF is refused by the array's own count check; 30 fits the bytes but not as elements.
    for (uint32_t claimed : {0xFFFFFFFFu, 30u})
        for (bool aim : {true, false})
        {
            SCOPED_TRACE(std::string(aim ? "aim " : "foot ") + std::to_string(claimed));
            std::string bytes = WriteWith(true, [&](core::ISerializer& w) {
                // The version is the current one, so the reader accepts the header and goes on to
                // the count, which is what this test is about.
                const core::SerializedDataVersion entry{
                    aim ? core::TypeOf<AimIkComponent>().id : core::TypeOf<FootIkComponent>().id, 0};
                core::VersionHeader(w, &entry, 1, 0);
                // BeginArray takes the count by reference, as a reader has to store into it, so a
                // variable is needed here. The value is the claim; only the 20 numbers written
                // next, 80 bytes, really follow it.
                uint32_t count = claimed;
                w.BeginArray(count);
                for (int i = 0; i < 20; ++i)
                {
                    uint32_t filler = 0;
                    w.Scalar(&filler, core::ScalarKind::U32);
                }
                w.EndArray();
                w.PopVersionScope();
            });
            // Reset after the forged bytes are built, so the figure covers the read and the small
            // component filled for it, but not the writing.
            test::ResetLargestThreadAllocation();
            core::ErrorCode status;
            if (aim)
            {
                // Starts with two bones, so the check for an empty array shows that a failed read
                // leaves neither the old elements nor some of the new ones.
                AimIkComponent c = FilledAim(2);
                status = ReadWith(bytes, true, [&](core::ISerializer& r) { IkPayload(r, c); });
                EXPECT_TRUE(c.bones.IsEmpty());
            }
            else
            {
                FootIkComponent c = FilledFoot(2);
                status = ReadWith(bytes, true, [&](core::ISerializer& r) { IkPayload(r, c); });
                EXPECT_TRUE(c.legs.IsEmpty());
            }
            EXPECT_NE(status, core::ErrorCode::Ok);
            // The exact code is pinned only for the smaller claim, which runs out of bytes. For
            // 0xFFFFFFFF any error will do, since a different check refuses it.
            if (claimed == 30u)
            {
                EXPECT_EQ(status, core::ErrorCode::OutOfRange);
            }
#if ENGINE_TEST_COUNTS_ALLOCATIONS
            // 64 KiB is far less than a reserve for 0xFFFFFFFF elements would take, so it catches
            // memory being set aside on the strength of the claim. Builds that do not count
            // allocations check only the status.
            EXPECT_LT(test::LargestThreadAllocation(), uint64_t(1) << 16);
#endif
        }

    // The keyed form cannot tell its bytes left: it reserves within the nesting budget and fails
    // where the elements run out.
    AimIkComponent one = FilledAim(1);
    std::string text = WriteWith(false, [&](core::ISerializer& w) { IkPayload(w, one); });
    const std::string claim = "name=\"bones\" count=\"1\"";
    // Needed before the replace, because std::string::replace throws when given npos as its
    // position. It also reports a change in how the writer spells the attributes, with the text
    // for comparison.
    ASSERT_NE(text.find(claim), std::string::npos) << text;
    text.replace(text.find(claim), claim.size(), "name=\"bones\" count=\"4294967295\"");
    test::ResetLargestThreadAllocation();
    AimIkComponent c;
    EXPECT_NE(ReadWith(text, false, [&](core::ISerializer& r) { IkPayload(r, c); }), core::ErrorCode::Ok);
#if ENGINE_TEST_COUNTS_ALLOCATIONS
    // One reserve may use up the nesting budget; the extra 4096 bytes leave room for the other
    // small allocations of the read.
    EXPECT_LE(test::LargestThreadAllocation(), core::detail::kNestedReserveBytes + 4096);
#endif
}

// The replay corpus of the IK record fuzz target: default and filled records of each component in
// both encodings, each file a selector byte (kind << 1 | binary) and the payload. They stay what
// the code writes; ENGINE_WRITE_IK_SEEDS=1 rewrites them after a deliberate format change.
TEST(IkComponents, FuzzSeedsAreTheRecordsTheCodeWrites)
{
    RegisterAnimationComponentReflection();
    // Only the presence of the variable counts, not its value: setting it to 0 also rewrites the
    // files.
    const bool rewrite = std::getenv("ENGINE_WRITE_IK_SEEDS") != nullptr;
    const std::string dir = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/ik_component_records/";
    for (bool binary : {false, true})
    {
        for (bool filled : {false, true})
        {
            TwoBoneIkComponent two = filled ? FilledTwoBone() : TwoBoneIkComponent();
            // The seeds depend on the Filled functions and on these counts, so changing a test
            // value there changes the expected files just as a format change does.
            AimIkComponent aim = filled ? FilledAim(3) : AimIkComponent();
            FootIkComponent foot = filled ? FilledFoot(2) : FootIkComponent();
            // The position in this array is the kind stored in the selector byte and the index
            // into `kinds`, so both arrays have to stay in the order two-bone, aim, foot.
            const std::string records[3] = {WriteWith(binary, [&](core::ISerializer& w) { IkPayload(w, two); }),
                                            WriteWith(binary, [&](core::ISerializer& w) { IkPayload(w, aim); }),
                                            WriteWith(binary, [&](core::ISerializer& w) { IkPayload(w, foot); })};
            const char* kinds[3] = {"two-bone", "aim", "foot"};
            for (int kind = 0; kind < 3; ++kind)
            {
                const std::string name = std::string(kinds[kind]) + (filled ? "-filled" : "-defaults") +
                                         (binary ? ".bin" : ".xml");
                // The lowest bit is the encoding and the bits above it the kind: an aim record in
                // XML gets 1 << 1 | 0 = 2, a foot record in binary 2 << 1 | 1 = 5.
                const std::string bytes = std::string(1, char(kind << 1 | (binary ? 1 : 0))) + records[kind];
                if (rewrite)
                {
                    std::ofstream(dir + name, std::ios::binary) << bytes;
                    // A rewriting run compares nothing, so the variable has to be unset again for
                    // the test to check the files.
                    continue;
                }
                // Binary mode on both sides keeps line ends in the XML files from being
                // translated, which would break the byte comparison on some platforms. A file that
                // is not there fails both checks below.
                std::ifstream in(dir + name, std::ios::binary);
                EXPECT_TRUE(in.good()) << name;
                EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), bytes)
                    << name;
            }
        }
    }
}

// ---- move and destroy ---------------------------------------------------------------------------

TEST(IkComponents, MovesHandOverNamesArraysAndTheModifier)
{
    // Declared outside the blocks so it outlives the modifiers, whose pointers free through it.
    test::CountingAllocator counting;
    {
        TwoBoneIkComponent slot = FilledTwoBone();
        // The target of the assignment already owns a modifier, so the move has to free that one
        // before taking over the other, neither leaking it nor freeing both.
        slot.runtime.modifier = NewModifier(counting);
        TwoBoneIkComponent source = FilledTwoBone();
        source.startBone = Name("a bone name long enough to live on the heap, not inline");
        source.runtime.modifier = NewModifier(counting);
        source.runtime.status = IkStatus::MissingBone;
        source.runtime.scriptTarget = {1, 2, 3};
        IkModifier* moved = source.runtime.modifier.Get();
        // Taken before the move, since the source's names are empty afterwards and it could no
        // longer serve as the reference.
        const std::string stored = Stored(source);

        slot = std::move(source);
        EXPECT_EQ(counting.frees, 1) << "the slot's own modifier";
        EXPECT_EQ(slot.runtime.modifier.Get(), moved);
        EXPECT_EQ(slot.runtime.status, IkStatus::MissingBone);
        EXPECT_EQ(slot.runtime.scriptTarget, core::Float3(1, 2, 3));
        EXPECT_EQ(Stored(slot), stored);
        EXPECT_FALSE(source.runtime.modifier);
        EXPECT_EQ(source.startBone.Size() + source.midBone.Size() + source.endBone.Size(), 0u);
        EXPECT_EQ(source.target.Id(), kTargetId) << "plain fields stay";
        EXPECT_EQ(source.order, -3);
        EXPECT_EQ(source.runtime.status, IkStatus::MissingBone);

        // Moving a component onto itself must keep everything. An assignment that freed its own
        // modifier before taking the source's would lose it here, and the count of frees would go
        // up.
        TwoBoneIkComponent& alias = slot;
        slot = std::move(alias);
        EXPECT_EQ(slot.runtime.modifier.Get(), moved);
        EXPECT_EQ(Stored(slot), stored);
        EXPECT_EQ(counting.frees, 1);
    }
    // One free came from the assignment and one from the slot going out of scope. The source's
    // pointer was null by then, so its destruction added none.
    EXPECT_EQ(counting.frees, 2) << "destruction frees the modifier it holds, once";
    {
        AimIkComponent source = FilledAim(3);
        source.runtime.modifier = NewModifier(counting);
        source.runtime.modifier->aimBones.PushBack(4);
        AimIkComponent built(std::move(source));
        EXPECT_TRUE(source.bones.IsEmpty());
        // Zero capacity, and not just zero size, shows that the buffer itself went over to the new
        // component.
        EXPECT_EQ(source.bones.Capacity(), 0u);
        EXPECT_FALSE(source.runtime.modifier);
        EXPECT_EQ(source.maxAngle, 400.0f);
        EXPECT_EQ(built.bones.Size(), 3u);
        EXPECT_TRUE(built.runtime.modifier);

        FootIkComponent foot = FilledFoot(2);
        foot.runtime.modifier = NewModifier(counting);
        FootIkComponent other;
        // Aim covers the move constructor and foot the move assignment. The target here has no
        // modifier of its own, so there is nothing to free on the way.
        other = std::move(foot);
        EXPECT_TRUE(foot.legs.IsEmpty());
        EXPECT_EQ(foot.legs.Capacity(), 0u);
        EXPECT_EQ(foot.pelvisBone.Size(), 0u);
        EXPECT_FALSE(foot.runtime.modifier);
        EXPECT_EQ(foot.rayDown, 2.0f);
        EXPECT_EQ(other.legs.Size(), 2u);
    }
    // Four modifiers were made in this test: two for the two-bone components, one for aim and one
    // for foot.
    EXPECT_EQ(counting.frees, counting.allocations) << "every modifier was freed, each once";
}

} // namespace ikcomponents
