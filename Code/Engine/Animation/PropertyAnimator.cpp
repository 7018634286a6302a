/*
 * Plays property clips by writing sampled track values into an entity's components and its local
 * transform. OnUpdate drives everything: when a component's clip product differs from boundClip,
 * BuildBindings turns the names in the tracks into property chains, then Advance steps the clock
 * and each usable track is read, sampled and written back. Bindings and tracks are paired by
 * index, so both must come from the same product. Nothing is written until OnSceneCreate has
 * supplied the scene and the clip reference yields a product. The rest moves, stores and reflects
 * the component, including a custom setter for the loop mode.
 */
#include "Engine/Animation/PropertyAnimator.h"

#include "Engine/Animation/AnimationDomain.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace engine::animation {

namespace {

constexpr char kPropertyAnimatorReflectionNs[] = "rtti::engine::animation";

} // namespace

// The default member initialisers run first, so the assignment finds empty bindings and an unbound
// clip to replace.
PropertyAnimatorComponent::PropertyAnimatorComponent(PropertyAnimatorComponent&& other) noexcept
{
    *this = std::move(other);
}

PropertyAnimatorComponent& PropertyAnimatorComponent::operator=(PropertyAnimatorComponent&& other) noexcept
{
    // Without this test a self-move would reach the line that clears other.boundClip and so lose
    // the component's own bound product.
    if (this == &other)
        return *this;
    // The old bindings go before anything they were built for.
    bindings = std::move(other.bindings);
    clip = std::move(other.clip);
    autoplay = other.autoplay;
    speed = other.speed;
    loopMode = other.loopMode;
    playing = other.playing;
    playTime = other.playTime;
    direction = other.direction;
    boundClip = other.boundClip;
    // The source has lost its bindings, so it must not go on claiming a bound product. With null
    // here, a source that gets a clip again has its bindings rebuilt on the next update.
    other.boundClip = nullptr;
    return *this;
}

PropertyAnimatorComponent::~PropertyAnimatorComponent()
{
    bindings = core::Array<PropertyTrackBinding>();
    // Cleared before Unbind, which lets go of the product this pointer refers to.
    boundClip = nullptr;
    clip.Unbind();
}

// Neither `playing` nor `direction` changes. A time outside the clip is kept as given, and
// currentTime() reports it, until the next Advance clamps, wraps or folds it according to the loop
// mode.
void PropertyAnimatorComponent::setTime(float seconds) noexcept { playTime = std::isfinite(seconds) ? seconds : 0.0f; }

void Serialize(core::ISerializer& s, PropertyAnimatorComponent& c)
{
    s.Key("clip");
    Serialize(s, c.clip);
    s.Key("autoplay");
    s.Scalar(&c.autoplay, core::ScalarKind::Bool);
    s.Key("speed");
    s.Scalar(&c.speed, core::ScalarKind::F32);
    s.Key("loopMode");
    // The enum is handed over by address as a U8, which relies on PropertyLoopMode keeping uint8_t
    // as its underlying type.
    s.Scalar(&c.loopMode, core::ScalarKind::U8);
}

void ResolveResources(foundation::resource::ResourceManager& resources, PropertyAnimatorComponent& c)
{
    c.clip.Bind(resources);
}

// ---- reflection ---------------------------------------------------------------------------------

namespace {

// Scripts hand numbers over as 64-bit integers or doubles; the low byte of the (truncated) value
// is the stored mode. A double no integer can hold is refused rather than converted.
core::Status SetPropertyLoopModeReflected(core::Instance const& object, core::Variant const& value)
{
    // The cast is unchecked: `object` must refer to a PropertyAnimatorComponent.
    auto& component = *static_cast<PropertyAnimatorComponent*>(object.Pointer());
    if (value.Is<PropertyLoopMode>())
    {
        component.loopMode = *static_cast<const PropertyLoopMode*>(value.Data());
        return core::ErrorCode::Ok;
    }
    int64_t number = 0;
    if (value.Is<int64_t>())
        number = *static_cast<const int64_t*>(value.Data());
    else if (value.Is<double>())
    {
        const double d = *static_cast<const double*>(value.Data());
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too. The limits lie just inside the int64_t range of about ±9.223e18, so the cast below
        // is defined for every value that passes.
        if (!(d > -9.2e18 && d < 9.2e18))
            return core::ErrorCode::InvalidArgument;
        number = static_cast<int64_t>(d);
    }
    else
        return core::ErrorCode::InvalidArgument;
    // Going through uint64_t makes the mask well defined for negative numbers. 2.9 arrives as 2
    // and gives PingPong, 257 gives 1 (Loop), and -1 gives 255, which is stored although no
    // enumerator has that value.
    component.loopMode = static_cast<PropertyLoopMode>(static_cast<uint8_t>(static_cast<uint64_t>(number) & 0xffu));
    return core::ErrorCode::Ok;
}

} // namespace

void RttiRegisterEnum_PropertyLoopMode()
{
    static const bool s_once = core::EnumBuilder<PropertyLoopMode>("PropertyLoopMode", kPropertyAnimatorReflectionNs)
                                   .Value("Once", PropertyLoopMode::Once)
                                   .Value("Loop", PropertyLoopMode::Loop)
                                   .Value("PingPong", PropertyLoopMode::PingPong)
                                   .Build();
    (void)s_once;
}

void RttiRegisterValue_PropertyAnimatorComponent()
{
    using C = PropertyAnimatorComponent;
    static const core::TypeData s_type = [] {
        core::TypeBuilder<C> builder("PropertyAnimatorComponent", kPropertyAnimatorReflectionNs);
        builder.Attribute("displayName", core::String(u8"Property Animator"))
            .Attribute("category", core::String(u8"Animation"))
            .Property<&C::clip>("clip")
            .PropAttribute("displayName", core::String(u8"Clip"))
            .Property<&C::autoplay>("autoplay")
            .PropAttribute("displayName", core::String(u8"Autoplay"))
            .Property<&C::speed>("speed")
            .PropAttribute("displayName", core::String(u8"Speed"))
            .Property<&C::loopMode>("loopMode")
            .PropAttribute("displayName", core::String(u8"Loop Mode"))
            .Method<&foundation::script::ComponentOf<C>>("of")
            .Returns<C>()
            .Method<&C::play>("play")
            .Method<&C::stop>("stop")
            .Method<&C::pause>("pause")
            .Method<&C::resume>("resume")
            .Method<&C::isPlaying>("isPlaying")
            .Method<&C::currentTime>("time")
            .Method<&C::setTime>("setTime", {"seconds"});
        core::TypeData data = builder.Build();
        // Index 3 is loopMode, counting the Property calls above from 0: clip, autoplay, speed,
        // loopMode. Adding, removing or reordering a property before it means changing this index,
        // or the setter lands on another property.
        data.properties[3].set = &SetPropertyLoopModeReflected;
        core::detail::InstallRecord(core::detail::MutableTypeOf<C>(), data.info);
        return data;
    }();
    (void)s_type;
}

} // namespace engine::animation

// ---- PropertyAnimatorComponentManager -----------------------------------------------------------

namespace engine::animation {

namespace fpa = foundation::propertyanimation;
namespace fsc = foundation::scene;

namespace {

constexpr char8_t kPropertyAnimationCategory[] = u8"PropertyAnimation";

// The view points into the type record's own name and copies nothing; a type without a name gives
// an empty view.
core::StringView ShortTypeName(const core::TypeInfo& type)
{
    const char* name = type.name ? type.name : "";
    return core::StringView(reinterpret_cast<const char8_t*>(name), std::strlen(name));
}

} // namespace

PropertyAnimatorComponentManager::PropertyAnimatorComponentManager()
    : SerializableComponentManager(u8"property_animator")
{
    // Transform tracks resolve against the core record.
    core::RegisterCoreTypes();
    RegisterAnimationComponentReflection();
}

// CheckKind compares the returned address with the leaf's type record, so the match is exact: a
// Float track fits a float property and is not converted for a double or an integer one.
const core::TypeInfo* PropertyAnimatorComponentManager::ExpectedLeafType(fpa::TrackValueKind kind)
{
    switch (kind)
    {
    case fpa::TrackValueKind::Float: return &core::TypeOf<float>();
    case fpa::TrackValueKind::Float3: return &core::TypeOf<core::Float3>();
    case fpa::TrackValueKind::Quaternion: return &core::TypeOf<core::Quaternion>();
    case fpa::TrackValueKind::Color: return &core::TypeOf<core::Color>();
    }
    return nullptr;
}

fsc::ComponentManagerBase* PropertyAnimatorComponentManager::FindManagerByComponentTypeName(core::StringView name) const
{
    if (!m_scene)
        return nullptr;
    for (fsc::SceneSystem* system : m_scene->Systems())
    {
        // Scene systems that are not component managers give null here and are passed over, as are
        // managers without a component type.
        fsc::ComponentManagerBase* manager = system->AsComponentManager();
        const core::TypeInfo* type = manager ? manager->ComponentType() : nullptr;
        if (type && ShortTypeName(*type) == name)
            return manager;
    }
    return nullptr;
}

void PropertyAnimatorComponentManager::CheckKind(PropertyTrackBinding& binding, const fpa::PropertyTrack& track)
{
    // A binding that is already disabled has had its own warning, so leaving here keeps it to one
    // line per track. The test also ensures there is a resolved chain before its last element is
    // read.
    if (binding.disabled || !binding.binding.IsResolved())
        return;
    if (binding.binding.chain.Back()->type == ExpectedLeafType(track.kind))
        return;
    core::Logf(core::LogLevel::Warning, kPropertyAnimationCategory,
               u8"track '{}.{}' kind does not match the property type - disabled", core::EscapeForLog(track.component),
               core::EscapeForLog(track.path));
    binding.disabled = true;
}

void PropertyAnimatorComponentManager::BuildBindings(PropertyAnimatorComponent& component,
                                                     const fpa::PropertyAnimationClip& clip)
{
    // Every track gets a record, even one that fails to resolve, because OnUpdate pairs
    // bindings[j] with tracks[j]. Skipping a bad track here would shift all later tracks onto the
    // wrong properties.
    component.bindings.Clear();
    component.bindings.Reserve(clip.tracks.Size());
    for (const fpa::PropertyTrack& track : clip.tracks)
    {
        PropertyTrackBinding record;
        if (track.component == u8"Transform")
        {
            // The local transform belongs to the scene and not to a component manager, so
            // `manager` stays null and OnUpdate takes its separate transform path.
            record.transform = true;
            record.binding = fpa::ResolveBinding(core::TypeOf<core::Transform>(), track.path);
            if (!record.binding.IsResolved())
            {
                core::Logf(core::LogLevel::Warning, kPropertyAnimationCategory,
                           u8"track property 'Transform.{}' not found - disabled", core::EscapeForLog(track.path));
                record.disabled = true;
            }
        }
        else
        {
            fsc::ComponentManagerBase* manager = FindManagerByComponentTypeName(track.component);
            const core::TypeInfo* type = manager ? manager->ComponentType() : nullptr;
            if (!type)
            {
                core::Logf(core::LogLevel::Warning, kPropertyAnimationCategory,
                           u8"track targets unknown component type '{}' - disabled",
                           core::EscapeForLog(track.component));
                record.disabled = true;
            }
            else
            {
                record.manager = manager;
                // Resolved against the type alone, without looking at the entity. Whether the
                // entity has such a component is found out anew on each update.
                record.binding = fpa::ResolveBinding(*type, track.path);
                if (!record.binding.IsResolved())
                {
                    core::Logf(core::LogLevel::Warning, kPropertyAnimationCategory,
                               u8"track property '{}' not found on '{}' - disabled", core::EscapeForLog(track.path),
                               core::EscapeForLog(track.component));
                    record.disabled = true;
                }
            }
        }
        CheckKind(record, track);
        component.bindings.PushBack(std::move(record));
    }
}

float PropertyAnimatorComponentManager::Advance(PropertyAnimatorComponent& c, float duration, float dt)
{
    // The negated comparison also catches a NaN duration. The clock stays as it was, and the
    // divisions and fmod below can rely on a positive duration.
    if (!(duration > 0.0f))
        return 0.0f;
    // A direction of -1 left over from an earlier PingPong run must not reverse Once or Loop, so
    // it counts only in PingPong.
    const float factor = c.loopMode == PropertyLoopMode::PingPong ? float(c.direction) : 1.0f;
    const float next = c.playTime + (dt * c.speed) * factor;
    // A non-finite step would leave the clock NaN for good.
    if (std::isfinite(next))
        c.playTime = next;
    switch (c.loopMode)
    {
    case PropertyLoopMode::Once:
        if (c.playTime >= duration)
        {
            // The clock rests exactly on the end and that time is returned, so the caller still
            // writes the final values in the frame that stops playback. A resume() with the same
            // forward speed steps past the end and stops again.
            c.playTime = duration;
            c.playing = false;
            return duration;
        }
        if (c.playTime < 0.0f)
        {
            c.playTime = 0.0f;
            c.playing = false;
            return 0.0f;
        }
        return c.playTime;
    case PropertyLoopMode::Loop:
        // floor rounds towards minus infinity, so backward play wraps as well. With a duration of
        // 2, a time of 5 becomes 5 - 2 * 2 = 1, and -0.5 becomes -0.5 + 1 * 2 = 1.5.
        c.playTime = c.playTime - std::floor(c.playTime / duration) * duration;
        return c.playTime;
    case PropertyLoopMode::PingPong:
        // Reduced at once rather than reflected end by end: a seek far outside the clip (1e6 or
        // 1e30 clip lengths) would otherwise take thousands of frames, or forever, to come back.
        // On the unfolded time the clock ascends in the first half of each 2 x duration period and
        // descends in the second; the step's own sign turns that into the end last crossed.
        if (c.playTime > duration || c.playTime < 0.0f)
        {
            // fmod keeps the sign of the time, hence the correction below. With duration 2 and
            // speed 1, a step of 0.3 from 1.9 gives 2.2, which folds back to 4 - 2.2 = 1.8 with
            // direction -1. Later a step from 0.1 gives -0.2, corrected to 3.8, which becomes 0.2
            // with direction 1.
            float folded = std::fmod(c.playTime, 2.0f * duration);
            if (folded < 0.0f)
                folded += 2.0f * duration;
            const int8_t travel = (dt * c.speed) * factor < 0.0f ? -1 : 1;
            if (folded > duration)
            {
                c.playTime = 2.0f * duration - folded;
                c.direction = int8_t(-travel);
            }
            else
            {
                c.playTime = folded;
                c.direction = travel;
            }
        }
        return c.playTime;
    }
    return c.playTime;
}

void PropertyAnimatorComponentManager::OnUpdate(fsc::ScenePhase phase, float dt)
{
    if (phase != fsc::ScenePhase::Animation || !m_scene || m_components.IsEmpty())
        return;
    fsc::Scene& scene = *m_scene;
    for (uint64_t i = 0; i < m_components.Size(); ++i)
    {
        PropertyAnimatorComponent& c = m_components[i];
        const fsc::EntityHandle entity = m_owners[i];
        if (!scene.IsEffectivelyActive(entity))
            continue;
        // While no product is available the component is left untouched, so its clock and bindings
        // are still there when the same product returns.
        const fpa::PropertyAnimationClipResource* product = c.clip.Get();
        if (!product)
            continue;
        // This comes before the `playing` test so that a stopped animator gets its bindings too,
        // and so that autoplay can start it in this same frame. With autoplay off, a changed
        // product keeps the current clock and playing state.
        if (product != c.boundClip)
        {
            c.boundClip = product;
            BuildBindings(c, product->clip);
            if (c.autoplay)
                c.play();
        }
        if (!c.playing)
            continue;
        const fpa::PropertyAnimationClip& clip = product->clip;
        // A clip without length is sampled at 0 on every update and never finishes: the clock does
        // not move and `playing` stays set. Advance may clear `playing` here, yet the tracks below
        // are still written once more.
        const float time = clip.duration > 0.0f ? Advance(c, clip.duration, dt) : 0.0f;
        const uint64_t count = c.bindings.Size() < clip.tracks.Size() ? c.bindings.Size() : clip.tracks.Size();
        for (uint64_t j = 0; j < count; ++j)
        {
            const PropertyTrackBinding& binding = c.bindings[j];
            if (binding.disabled || !binding.binding.IsResolved())
                continue;
            const fpa::PropertyTrack& track = clip.tracks[j];
            if (binding.transform)
            {
                // `local` is a copy, read afresh for each track and stored back after a successful
                // write. That way two tracks on different parts of the transform build on each
                // other instead of the second undoing the first.
                core::Transform local = scene.GetLocalTransform(entity);
                const core::Instance object(&local, &core::TypeOf<core::Transform>());
                const core::Variant current = fpa::ReadBinding(binding.binding, object);
                if (fpa::WriteBinding(binding.binding, object, track.SampleMerged(time, current)).IsOk())
                    scene.SetLocalTransform(entity, local);
                continue;
            }
            if (!binding.manager)
                continue;
            // Looked up on each update and not kept in the binding. An entity without this
            // component only has the track skipped for the frame, so the track takes effect once
            // the component is added.
            const core::Instance object = binding.manager->GetComponentInstance(entity);
            if (!object.Pointer())
                continue;
            const core::Variant current = fpa::ReadBinding(binding.binding, object);
            (void)fpa::WriteBinding(binding.binding, object, track.SampleMerged(time, current));
        }
    }
}

} // namespace engine::animation
