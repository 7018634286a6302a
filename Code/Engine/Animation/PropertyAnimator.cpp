#include "Engine/Animation/PropertyAnimator.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/ScriptFacades/Entity.h"

#include <cmath>
#include <utility>

namespace engine::animation {

namespace {

constexpr char kPropertyAnimatorReflectionNs[] = "rtti::engine::animation";

} // namespace

PropertyAnimatorComponent::PropertyAnimatorComponent(PropertyAnimatorComponent&& other) noexcept
{
    *this = std::move(other);
}

PropertyAnimatorComponent& PropertyAnimatorComponent::operator=(PropertyAnimatorComponent&& other) noexcept
{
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
    other.boundClip = nullptr;
    return *this;
}

PropertyAnimatorComponent::~PropertyAnimatorComponent()
{
    bindings = core::Array<PropertyTrackBinding>();
    boundClip = nullptr;
    clip.Unbind();
}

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
        if (!(d > -9.2e18 && d < 9.2e18))
            return core::ErrorCode::InvalidArgument;
        number = static_cast<int64_t>(d);
    }
    else
        return core::ErrorCode::InvalidArgument;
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
            .Method<&C::play>("play")
            .Method<&C::stop>("stop")
            .Method<&C::pause>("pause")
            .Method<&C::resume>("resume")
            .Method<&C::isPlaying>("isPlaying")
            .Method<&C::currentTime>("time")
            .Method<&C::setTime>("setTime", {"seconds"});
        core::TypeData data = builder.Build();
        data.properties[3].set = &SetPropertyLoopModeReflected;
        core::detail::InstallRecord(core::detail::MutableTypeOf<C>(), data.info);
        return data;
    }();
    (void)s_type;
}

} // namespace engine::animation
