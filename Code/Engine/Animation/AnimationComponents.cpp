/*
 * Implements moving, destroying, streaming and reflecting for the two animator records. Fields
 * both records share pass through common templates and helpers, so each component's own functions
 * deal with its clip or graph and its playback settings. One Serialize body per component runs for
 * reading and writing alike. It handles stored fields only: the asset references still need
 * ResolveResources to bind them, and neither step builds a player. Each reflection function keeps
 * its result in a function-local static, so a repeated call builds nothing.
 */
#include "Engine/Animation/AnimationComponents.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/ScriptFacades/Entity.h"

#include <utility>

namespace engine::animation {

using foundation::scene::EntityRef;

namespace {

constexpr char kAnimationReflectionNs[] = "rtti::engine::animation";
// The first data version with the root-motion keys.
constexpr uint32_t kRootMotionVersion = 2;

// Count, then one Guid per element. Reading empties the list first and reserves only what the
// bytes left can hold; a count beyond that is a damaged record.
void SerializeMeshEntities(core::ISerializer& s, core::Array<EntityRef>& list)
{
    s.Key("meshEntities");
    uint32_t count = static_cast<uint32_t>(list.Size());
    // When writing, count goes out as the list's size. When reading, BeginArray replaces it with
    // the stored count, so the code below must go by count and not by the list.
    s.BeginArray(count);
    if (s.Mode() == core::SerializeMode::Write)
    {
        for (EntityRef& entry : list)
        {
            // The same GuidValue call fills its argument when reading, so it gets a local copy and
            // the entry itself stays untouched.
            core::Guid id = entry.Id();
            s.GuidValue(id);
        }
        s.EndArray();
        return;
    }
    list.Clear();
    const int64_t left = s.RemainingBytes();
    const uint64_t room = core::detail::ReserveForCount<EntityRef>(left, count);
    // If the bytes left give a room of 2 for a claimed count of 5, the payload fails with the list
    // already empty. A negative left skips this refusal; the payload test in the loop is then what
    // stops a bad count.
    if (left >= 0 && room < count)
    {
        s.FailPayload(core::ErrorCode::OutOfRange);
        s.EndArray();
        return;
    }
    list.Reserve(room);
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        core::Guid id;
        s.GuidValue(id);
        // Tested again between reading and storing, since a failed read gives no usable id.
        // Entries read before the failure stay in the list.
        if (!s.IsPayloadOk())
            break;
        list.PushBack(EntityRef(id));
    }
    s.EndArray();
}

// Keys 5 and 6 of the graph record, 7 and 8 of the skeletal one; a version 1 record has neither.
void SerializeRootMotion(core::ISerializer& s, RootMotionMode& mode, EntityRef& target)
{
    // Leaving here keeps whatever mode and target the component held, which for a fresh one is
    // Ignore and the default reference. Writing never takes this exit, so both keys are always
    // stored.
    if (s.Mode() == core::SerializeMode::Read && s.Version() < kRootMotionVersion)
        return;
    s.Key("rootMotion");
    // The enum is handed over as one byte, which is right only while its underlying type is
    // uint8_t. A byte such as 9, which names no enumerator, is kept as read.
    s.Scalar(&mode, core::ScalarKind::U8);
    s.Key("rootMotionTarget");
    core::Guid id = target.Id();
    s.GuidValue(id);
    target = EntityRef(id);
}

// The destruction order of both components: the list, then the player, then what it ran on.
template <typename C>
void ReleaseAnimator(C& c) noexcept
{
    c.meshEntities = core::Array<EntityRef>();
    c.fedMeshes = core::Array<FedMesh>();
    // Left to implicit destruction, members would go in reverse order of declaration, releasing
    // playerSkeleton and the clip or graph product before the player built on them. Resetting the
    // player by hand puts it first.
    c.player.Reset();
    c.playerSkeleton = nullptr;
}

// Takes over the fields both animators have under the same names. The arrays are moved, while the
// root-motion fields are copied, so the source still holds its old values, characterDriven
// included. The player and its products stay with the callers, where their order matters.
template <typename C>
void TakeAnimatorRecord(C& target, C& source) noexcept
{
    target.meshEntities = std::move(source.meshEntities);
    target.fedMeshes = std::move(source.fedMeshes);
    target.rootMotion = source.rootMotion;
    target.rootMotionTarget = source.rootMotionTarget;
    target.rootMotionRuntime = source.rootMotionRuntime;
}

} // namespace

// ---- SkeletalAnimationComponent -----------------------------------------------------------------

SkeletalAnimationComponent::SkeletalAnimationComponent(SkeletalAnimationComponent&& other) noexcept
{
    *this = std::move(other);
}

// The move constructor also comes through here, on default-initialised members. A new field
// therefore needs a line here or in TakeAnimatorRecord, or it is silently lost whenever a record
// moves.
SkeletalAnimationComponent& SkeletalAnimationComponent::operator=(SkeletalAnimationComponent&& other) noexcept
{
    // Without this exit a self-move would move each member onto itself, which can leave it empty.
    if (this == &other)
        return *this;
    // The old player goes before the references it may run on.
    player = std::move(other.player);
    skeleton = std::move(other.skeleton);
    clip = std::move(other.clip);
    playerSkeleton = std::move(other.playerSkeleton);
    playerClip = std::move(other.playerClip);
    speed = other.speed;
    startTime = other.startTime;
    autoPlay = other.autoPlay;
    TakeAnimatorRecord(*this, other);
    return *this;
}

SkeletalAnimationComponent::~SkeletalAnimationComponent()
{
    ReleaseAnimator(*this);
    playerClip = nullptr;
    clip.Unbind();
    skeleton.Unbind();
}

// A key added without a version check would make older binary records read the wrong bytes for
// everything after it; SerializeRootMotion shows how a later key is gated.
void Serialize(core::ISerializer& s, SkeletalAnimationComponent& c)
{
    s.Key("skeleton");
    Serialize(s, c.skeleton);
    s.Key("clip");
    Serialize(s, c.clip);
    s.Key("speed");
    s.Scalar(&c.speed, core::ScalarKind::F32);
    s.Key("startTime");
    s.Scalar(&c.startTime, core::ScalarKind::F32);
    s.Key("autoPlay");
    s.Scalar(&c.autoPlay, core::ScalarKind::Bool);
    SerializeMeshEntities(s, c.meshEntities);
    SerializeRootMotion(s, c.rootMotion, c.rootMotionTarget);
}

void ResolveResources(foundation::resource::ResourceManager& resources, SkeletalAnimationComponent& c)
{
    c.skeleton.Bind(resources);
    c.clip.Bind(resources);
}

// ---- AnimationGraphComponent --------------------------------------------------------------------

AnimationGraphComponent::AnimationGraphComponent(AnimationGraphComponent&& other) noexcept { *this = std::move(other); }

// The first assignment destroys the target's old player while its playerSkeleton and playerGraph
// still hold the products it was built for. Moving those lines up would break that.
AnimationGraphComponent& AnimationGraphComponent::operator=(AnimationGraphComponent&& other) noexcept
{
    if (this == &other)
        return *this;
    player = std::move(other.player);
    skeleton = std::move(other.skeleton);
    graph = std::move(other.graph);
    playerSkeleton = std::move(other.playerSkeleton);
    playerGraph = std::move(other.playerGraph);
    active = other.active;
    TakeAnimatorRecord(*this, other);
    return *this;
}

AnimationGraphComponent::~AnimationGraphComponent()
{
    ReleaseAnimator(*this);
    playerGraph = nullptr;
    graph.Unbind();
    skeleton.Unbind();
}

void Serialize(core::ISerializer& s, AnimationGraphComponent& c)
{
    s.Key("skeleton");
    Serialize(s, c.skeleton);
    s.Key("graph");
    Serialize(s, c.graph);
    s.Key("active");
    s.Scalar(&c.active, core::ScalarKind::Bool);
    SerializeMeshEntities(s, c.meshEntities);
    SerializeRootMotion(s, c.rootMotion, c.rootMotionTarget);
}

void ResolveResources(foundation::resource::ResourceManager& resources, AnimationGraphComponent& c)
{
    c.skeleton.Bind(resources);
    c.graph.Bind(resources);
}

// ---- reflection ---------------------------------------------------------------------------------

namespace {

const char8_t kTargetDescription[] =
    u8"What Entity mode moves: a gameplay root holding the model (empty: this entity).";

// Starts a type record with the parts both animators share, including the static "of" that gets
// the component from an entity. Callers add their own properties to the returned builder.
template <typename C>
core::TypeBuilder<C> AnimatorBuilder(const char* name, const char8_t* displayName)
{
    core::TypeBuilder<C> builder(name, kAnimationReflectionNs, nullptr, 2, 1);
    builder.Attribute("displayName", core::String(displayName)).Attribute("category", core::String(u8"Animation"));
    builder.template Method<&foundation::script::ComponentOf<C>>("of", {"entity"}).template Returns<C>();
    return builder;
}

// The properties both animators end with, after their own.
template <typename C>
core::TypeBuilder<C>& AnimatorRootMotion(core::TypeBuilder<C>& builder, const char8_t* modeDescription)
{
    // Each PropAttribute belongs to the property named just before it, so a description has to
    // follow its own Property call directly.
    return builder.template Property<&C::rootMotionTarget>("rootMotionTarget")
        .PropAttribute("description", core::String(kTargetDescription))
        .template Property<&C::rootMotion>("rootMotion")
        .PropAttribute("description", core::String(modeDescription));
}

} // namespace

void RttiRegisterEnum_RootMotionMode()
{
    static const bool s_once = core::EnumBuilder<RootMotionMode>("RootMotionMode", kAnimationReflectionNs)
                                   .Value("Ignore", RootMotionMode::Ignore)
                                   .Value("Entity", RootMotionMode::Entity)
                                   .Value("Character", RootMotionMode::Character)
                                   .Value("Script", RootMotionMode::Script)
                                   .Build();
    (void)s_once;
}

void RttiRegisterValue_SkeletalAnimationComponent()
{
    using C = SkeletalAnimationComponent;
    // The lambda lets several statements feed one static initialiser: AnimatorBuilder opens the
    // record, the chain adds this component's own properties, and AnimatorRootMotion closes the
    // list.
    static const core::TypeData s_type = [] {
        core::TypeBuilder<C> builder = AnimatorBuilder<C>("SkeletalAnimationComponent", u8"Skeletal Animation");
        builder.Property<&C::skeleton>("skeleton")
            .Property<&C::clip>("clip")
            .Property<&C::meshEntities>("meshEntities")
            .PropAttribute("displayName", core::String(u8"Mesh Entities"))
            .Property<&C::speed>("speed")
            .Property<&C::startTime>("startTime")
            .Property<&C::autoPlay>("autoPlay");
        AnimatorRootMotion(builder, u8"What the clip's root motion moves: nothing, this entity, the character at or "
                                    u8"above it, or a script's reading.");
        return builder.BuildInPlace();
    }();
    (void)s_type;
}

void RttiRegisterValue_AnimationGraphComponent()
{
    using C = AnimationGraphComponent;
    static const core::TypeData s_type = [] {
        core::TypeBuilder<C> builder = AnimatorBuilder<C>("AnimationGraphComponent", u8"Animation Graph");
        builder.Property<&C::skeleton>("skeleton")
            .Property<&C::graph>("graph")
            .Property<&C::meshEntities>("meshEntities")
            .PropAttribute("displayName", core::String(u8"Mesh Entities"))
            .Property<&C::active>("active");
        AnimatorRootMotion(builder, u8"What the graph's root motion moves: nothing, this entity, the character at or "
                                    u8"above it, or a script's reading.");
        return builder.BuildInPlace();
    }();
    (void)s_type;
}

} // namespace engine::animation
