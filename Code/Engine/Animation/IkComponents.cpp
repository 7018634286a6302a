/*
 * Carries the inverse kinematics components to and from keyed streams and describes them to the
 * reflection system. Each Serialize walks its fields in one fixed order, and the serializer's mode
 * decides whether a field is written or filled, so a field needs only one line for both
 * directions. Arrays and entity references go through local helpers, and the shared closing fields
 * through one template. The registration functions each build one type record inside a
 * function-local static, from builder steps that are shared where the components agree.
 */
#include "Engine/Animation/IkComponents.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/KeyedVector.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/ScriptFacades/Entity.h"

namespace engine::animation {

using foundation::scene::EntityRef;

namespace {

constexpr char kIkReflectionNs[] = "rtti::engine::animation";

// The fewest bytes one stored element takes in the binary form: a text is at least its u32
// length, a scalar f32 four bytes.
constexpr uint64_t kAimBoneMinBytes = 4 + 4;
// Three empty names take 3 * 4 = 12 bytes and the three floats of hingeAxis another 12, so no leg
// is shorter than 24. This must stay a lower bound: a value above the true smallest size would
// refuse sound records.
constexpr uint64_t kLegMinBytes = 3 * 4 + 3 * 4;

// The value is left to the scene module's own Serialize, which knows nothing of the key, so the
// key has to be given first for the reference to land under it.
void KeyedEntity(core::ISerializer& s, const char* key, EntityRef& ref)
{
    s.Key(key);
    foundation::scene::Serialize(s, ref);
}

// KeyedElements picks this overload by the element type. A field added or removed here must be
// matched in kAimBoneMinBytes, which counts one empty name and one float.
void SerializeElement(core::ISerializer& s, AimIkBone& bone)
{
    core::KeyedText(s, "bone", bone.bone);
    core::KeyedScalar(s, "share", bone.share);
}

void SerializeElement(core::ISerializer& s, FootIkLegBones& leg)
{
    core::KeyedText(s, "startBone", leg.startBone);
    core::KeyedText(s, "midBone", leg.midBone);
    core::KeyedText(s, "endBone", leg.endBone);
    core::KeyedFloat3(s, "hingeAxis", leg.hingeAxis);
}

// Reading replaces the held elements (their buffer kept) with default ones the stored keys fill.
// Elements hold texts that reserve ahead of their own reads, so the array reserves within the
// nesting budget; a count whose smallest encoding exceeds the bytes left is a damaged record.
template <typename T>
void KeyedElements(core::ISerializer& s, const char* key, core::Array<T>& array, uint64_t minBytes)
{
    s.Key(key);
    // The held size matters only when writing. When reading, BeginArray puts the stored number
    // into count, and the checks and the loop below go by that.
    uint32_t count = static_cast<uint32_t>(array.Size());
    s.BeginArray(count);
    if (s.Mode() == core::SerializeMode::Write)
    {
        for (T& element : array)
            SerializeElement(s, element);
        s.EndArray();
        return;
    }
    // Emptied before the count is judged, so a refused record leaves an empty array and not the
    // old elements.
    array.Clear();
    const int64_t left = s.RemainingBytes();
    // A negative number of bytes left bounds nothing, so the check is skipped then. The product is
    // taken in 64 bits, as a large u32 count times 24 would wrap in 32. With 100 bytes left, 4
    // legs (96) pass and 5 legs (120) fail.
    if (left >= 0 && uint64_t(count) * minBytes > uint64_t(left))
    {
        s.FailPayload(core::ErrorCode::OutOfRange);
        s.EndArray();
        return;
    }
    array.Reserve(core::detail::ReserveForNestingCount<T>(left, count));
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        T element;
        SerializeElement(s, element);
        // A count that passed the size check can still run into a damaged text. The half-read
        // element is dropped here, so the array ends up holding whole elements only.
        if (!s.IsPayloadOk())
            break;
        array.PushBack(static_cast<T&&>(element));
    }
    s.EndArray();
}

// The five fields every IK component closes with.
template <typename C>
void SerializeCommon(core::ISerializer& s, C& c)
{
    // In the binary form the position of a field is its identity, so one inserted or moved among
    // these five shifts what follows in the records of all three component types.
    core::KeyedScalar(s, "weight", c.weight);
    core::KeyedScalar(s, "fadeSeconds", c.fadeSeconds);
    core::KeyedScalar(s, "active", c.active);
    core::KeyedScalar(s, "order", c.order);
    core::KeyedScalar(s, "debugDraw", c.debugDraw);
}

} // namespace

void Serialize(core::ISerializer& s, TwoBoneIkComponent& c)
{
    core::KeyedText(s, "startBone", c.startBone);
    core::KeyedText(s, "midBone", c.midBone);
    core::KeyedText(s, "endBone", c.endBone);
    KeyedEntity(s, "target", c.target);
    core::KeyedScalar(s, "matchRotation", c.matchRotation);
    KeyedEntity(s, "pole", c.pole);
    core::KeyedFloat3(s, "hingeAxis", c.hingeAxis);
    SerializeCommon(s, c);
}

// The bones are read first, so their count is measured against bytes that also hold the rest of
// the record. The check is therefore a loose limit that stops absurd counts, not an exact one.
void Serialize(core::ISerializer& s, AimIkComponent& c)
{
    KeyedElements(s, "bones", c.bones, kAimBoneMinBytes);
    KeyedEntity(s, "target", c.target);
    KeyedEntity(s, "up", c.up);
    core::KeyedFloat3(s, "aimAxis", c.aimAxis);
    core::KeyedFloat3(s, "upAxis", c.upAxis);
    core::KeyedScalar(s, "maxAngle", c.maxAngle);
    SerializeCommon(s, c);
}

// A leg count above the solver's limit is read back whole here. It surfaces later, when
// FootIkComponentManager::Resolve answers InvalidChain, so the stored data survives loading and
// saving.
void Serialize(core::ISerializer& s, FootIkComponent& c)
{
    KeyedElements(s, "legs", c.legs, kLegMinBytes);
    core::KeyedText(s, "pelvisBone", c.pelvisBone);
    core::KeyedScalar(s, "rayUp", c.rayUp);
    core::KeyedScalar(s, "rayDown", c.rayDown);
    core::KeyedScalar(s, "groupMask", c.groupMask);
    core::KeyedScalar(s, "pelvisDropMax", c.pelvisDropMax);
    core::KeyedScalar(s, "maxTilt", c.maxTilt);
    core::KeyedScalar(s, "liftHeight", c.liftHeight);
    core::KeyedScalar(s, "groundHeight", c.groundHeight);
    core::KeyedScalar(s, "raiseRate", c.raiseRate);
    core::KeyedScalar(s, "lowerRate", c.lowerRate);
    SerializeCommon(s, c);
}

// ---- reflection ---------------------------------------------------------------------------------

namespace {

// Packs minimum, maximum and step into x, y and z, with w left at zero. The attribute clamps
// nothing by itself: a weight loaded as 3 stays 3 in the component, and the manager's Step limits
// it to 1 when blending.
core::Float4 Range(float minimum, float maximum, float step) { return core::Float4{minimum, maximum, step, 0.0f}; }

core::String Text(const char8_t* text) { return core::String(text); }

// Starts the record of a component with the parts all three share. The element records use a plain
// TypeBuilder instead, as they have no display name, category or "of" method. The builder's type
// depends on C, hence the template keyword before its member templates.
template <typename C>
core::TypeBuilder<C> IkComponentBuilder(const char* name, const char8_t* displayName)
{
    core::TypeBuilder<C> builder(name, kIkReflectionNs);
    builder.Attribute("displayName", Text(displayName)).Attribute("category", Text(u8"Animation"));
    builder.template Method<&foundation::script::ComponentOf<C>>("of").template Returns<C>();
    return builder;
}

// "weight", "fadeSeconds", "active", "order", "debugDraw", with the descriptions of the last two
// where a component has them.
template <typename C>
void CommonProperties(core::TypeBuilder<C>& builder, const char8_t* orderDescription, const char8_t* drawDescription)
{
    builder.template Property<&C::weight>("weight")
        .PropAttribute("range", Range(0.0f, 1.0f, 0.01f))
        .template Property<&C::fadeSeconds>("fadeSeconds")
        .PropAttribute("range", Range(0.0f, 4.0f, 0.05f))
        .template Property<&C::active>("active")
        .template Property<&C::order>("order");
    // PropAttribute attaches to the property added last, so the chain is broken off right after
    // "order". Adding "debugDraw" before this line would move the description to the wrong
    // property.
    if (orderDescription)
        builder.PropAttribute("description", Text(orderDescription));
    builder.template Property<&C::debugDraw>("debugDraw");
    if (drawDescription)
        builder.PropAttribute("description", Text(drawDescription));
}

template <typename C, auto Member>
void BoneName(core::TypeBuilder<C>& builder, const char* name, const char8_t* description)
{
    builder.template Property<Member>(name).PropAttribute("boneName", true);
    if (description)
        builder.PropAttribute("description", Text(description));
}

} // namespace

void RttiRegisterValue_TwoBoneIkComponent()
{
    using C = TwoBoneIkComponent;
    // The language runs this initialiser once, on the first call, even when several threads arrive
    // together; later calls find the record built. The builder lives only inside the lambda, so
    // all properties must be added before BuildInPlace.
    static const core::TypeData s_type = [] {
        core::TypeBuilder<C> builder = IkComponentBuilder<C>("TwoBoneIkComponent", u8"Two Bone IK");
        BoneName<C, &C::startBone>(builder, "startBone", u8"The chain's first bone (a thigh, an upper arm).");
        BoneName<C, &C::midBone>(builder, "midBone", u8"The joint that bends (a knee, an elbow).");
        BoneName<C, &C::endBone>(builder, "endBone", u8"The bone that reaches the target (a foot, a hand).");
        builder.Property<&C::target>("target")
            .PropAttribute("description", Text(u8"The entity to reach. Empty: the point a script sets, else this entity."))
            .Property<&C::matchRotation>("matchRotation")
            .PropAttribute("description", Text(u8"The end bone takes the target's rotation as well."))
            .Property<&C::pole>("pole")
            .PropAttribute("description", Text(u8"Optional: the joint bends toward this entity."))
            .Property<&C::hingeAxis>("hingeAxis")
            .PropAttribute("description", Text(u8"The joint's axis in the first bone's space, for a chain that is "
                                               u8"straight with no pole and a straight bind pose."));
        CommonProperties(builder, u8"Lower runs first, across the animator's IK components.",
                         u8"Draw the chain and its target while the scene runs.");
        return builder.BuildInPlace();
    }();
    (void)s_type;
}

void RttiRegisterValue_AimIkBone()
{
    using C = AimIkBone;
    static const core::TypeData s_type = [] {
        core::TypeBuilder<C> builder("AimIkBone", kIkReflectionNs);
        BoneName<C, &C::bone>(builder, "bone", nullptr);
        builder.Property<&C::share>("share")
            .PropAttribute("range", Range(0.0f, 1.0f, 0.01f))
            .PropAttribute("description", Text(u8"This bone's part of the turn still to go (the last: 1)."));
        return builder.BuildInPlace();
    }();
    (void)s_type;
}

void RttiRegisterValue_AimIkComponent()
{
    using C = AimIkComponent;
    static const core::TypeData s_type = [] {
        core::TypeBuilder<C> builder = IkComponentBuilder<C>("AimIkComponent", u8"Aim IK");
        // Shares apply to what is left of the turn, not to the whole. For 40 degrees and shares of
        // 0.3, 0.5 and 1, the bones take 12, then 14 (half of 28), then the remaining 14.
        builder.Property<&C::bones>("bones")
            .PropAttribute("description", Text(u8"Root first; the last bone aims (a spine: 0.3, 0.5, 1)."))
            .Property<&C::target>("target")
            .PropAttribute("description", Text(u8"The entity to aim at. Empty: the point a script sets, else this entity."))
            .Property<&C::up>("up")
            .PropAttribute("description",
                           Text(u8"Optional: the up axis leans toward this entity (else the animated up)."))
            .Property<&C::aimAxis>("aimAxis")
            .Property<&C::upAxis>("upAxis")
            .Property<&C::maxAngle>("maxAngle")
            .PropAttribute("range", Range(0.0f, 180.0f, 1.0f))
            .PropAttribute("description", Text(u8"Degrees from the animated direction."));
        CommonProperties(builder, nullptr, nullptr);
        return builder.BuildInPlace();
    }();
    (void)s_type;
}

void RttiRegisterValue_FootIkLegBones()
{
    using C = FootIkLegBones;
    static const core::TypeData s_type = [] {
        core::TypeBuilder<C> builder("FootIkLegBones", kIkReflectionNs);
        BoneName<C, &C::startBone>(builder, "startBone", u8"The thigh.");
        BoneName<C, &C::midBone>(builder, "midBone", u8"The shin (the knee bends).");
        BoneName<C, &C::endBone>(builder, "endBone", u8"The foot.");
        builder.Property<&C::hingeAxis>("hingeAxis")
            .PropAttribute("description",
                           Text(u8"The knee's axis in the thigh's space, for a straight leg with a straight bind pose."));
        return builder.BuildInPlace();
    }();
    (void)s_type;
}

void RttiRegisterValue_FootIkComponent()
{
    using C = FootIkComponent;
    static const core::TypeData s_type = [] {
        core::TypeBuilder<C> builder = IkComponentBuilder<C>("FootIkComponent", u8"Foot IK");
        builder.Property<&C::legs>("legs").PropAttribute("description", Text(u8"Up to four legs, each thigh, shin, foot."));
        // BoneName is a free function, so the builder's chain is interrupted for it. Calling it at
        // this point keeps the properties in the order of the struct's fields.
        BoneName<C, &C::pelvisBone>(builder, "pelvisBone", u8"Lowers so the lower foot can reach (empty: it stays).");
        builder.Property<&C::rayUp>("rayUp")
            .PropAttribute("description", Text(u8"The ground probe starts this far above the foot."))
            .Property<&C::rayDown>("rayDown")
            .PropAttribute("description", Text(u8"And looks this far below it."))
            .Property<&C::groupMask>("groupMask")
            .PropAttribute("description", Text(u8"The collision groups that count as ground."))
            .Property<&C::pelvisDropMax>("pelvisDropMax")
            .Property<&C::maxTilt>("maxTilt")
            .PropAttribute("range", Range(0.0f, 90.0f, 1.0f))
            .PropAttribute("description", Text(u8"Degrees a foot turns to its ground's slope."))
            .Property<&C::liftHeight>("liftHeight")
            .PropAttribute("description", Text(u8"A foot animated higher than this is swinging and left alone."))
            .Property<&C::groundHeight>("groundHeight")
            .PropAttribute("description",
                           Text(u8"The animation's ground along up: 0 when the model's origin is at its feet."))
            .Property<&C::raiseRate>("raiseRate")
            .Property<&C::lowerRate>("lowerRate");
        CommonProperties(builder, nullptr, nullptr);
        return builder.BuildInPlace();
    }();
    (void)s_type;
}

} // namespace engine::animation
