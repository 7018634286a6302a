// The property animator: PropertyAnimatorComponent plays one property animation clip on the
// properties of its entity's components and on its local transform, reached through reflection by
// the names the clip's tracks give.
//
// The stored fields (clip, autoplay, speed, loopMode) travel in scene streams through Serialize and
// are reflected in "rtti::engine::animation" for scripts and tools. The run-time members (the
// clock, the direction, the product the bindings were built for and the bindings) are never stored
// nor reflected; a record read over a component keeps them.
//
// Ownership: a component owns its bindings and its clip reference (asset id, bound handle, held
// product). Components are plain records kept by value in their manager's dense array: moving one
// takes over the source's reference and bindings and destroys what the target held; they cannot
// be copied.
//
// Threads: main thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Serialization/ISerializer.h"
#include "Foundation/PropertyAnimation/PropertyAnimation.h"
#include "Foundation/PropertyAnimationResource/PropertyAnimationResource.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Scene/Component.h"

#include <cstdint>

namespace foundation::resource {
class ResourceManager;
}

namespace foundation::scene {
class ComponentManagerBase;
}

namespace engine::animation {

namespace core = foundation::core;

// What the end of the clip does. Stored in one byte; a value outside the enumerators (only from
// damaged data) neither wraps nor clamps the clock.
enum class PropertyLoopMode : uint8_t
{
    Once = 0,     // playback stops at the end (or at 0 when running backwards)
    Loop = 1,     // the time wraps into [0, duration)
    PingPong = 2, // the time is reflected at either end and the direction reverses
};

// What one track of the bound clip resolved to on the animator's entity.
struct PropertyTrackBinding
{
    // The scene's manager of the track's component type; null for a transform track and for a
    // component type the scene does not have.
    foundation::scene::ComponentManagerBase* manager = nullptr;
    foundation::propertyanimation::PropertyBinding binding;
    // Skipped every frame.
    bool disabled = false;
    // Animates the entity's local transform.
    bool transform = false;
};

struct PropertyAnimatorComponent
{
    foundation::resource::Ref<foundation::propertyanimation::PropertyAnimationClipResource> clip;
    // Starts playback from 0 whenever a clip product becomes bound.
    bool autoplay = true;
    // Factor on the frame time; negative plays backwards.
    float speed = 1.0f;
    PropertyLoopMode loopMode = PropertyLoopMode::Loop;

    bool playing = false;
    float playTime = 0.0f; // seconds
    int8_t direction = 1;  // +1 or -1, used in PingPong only
    // The product the bindings were built for; compared by identity, not owned.
    const foundation::propertyanimation::PropertyAnimationClipResource* boundClip = nullptr;
    // One per track of boundClip, in track order.
    core::Array<PropertyTrackBinding> bindings;

    PropertyAnimatorComponent() = default;
    PropertyAnimatorComponent(PropertyAnimatorComponent&& other) noexcept;
    PropertyAnimatorComponent& operator=(PropertyAnimatorComponent&& other) noexcept;
    PropertyAnimatorComponent(const PropertyAnimatorComponent&) = delete;
    PropertyAnimatorComponent& operator=(const PropertyAnimatorComponent&) = delete;
    // The bindings, then the reference's held product and handle.
    ~PropertyAnimatorComponent();

    // None of these writes a property; animated properties keep their last written values.
    void play() noexcept
    {
        playing = true;
        playTime = 0.0f;
        direction = 1;
    }
    void stop() noexcept
    {
        playing = false;
        playTime = 0.0f;
    }
    void pause() noexcept { playing = false; }
    // Also after stop() and after a finished Once clip; time and direction are kept.
    void resume() noexcept { playing = true; }
    bool isPlaying() const noexcept { return playing; }
    float currentTime() const noexcept { return playTime; }
    // Unclamped; a non-finite time would poison the clock for good, so it sets 0.
    void setTime(float seconds) noexcept;
};

// The file record, one function for both directions. Keys in order (the binary form has none, so
// the order is the format): "clip" (a Guid; a changed id drops the reference's binding),
// "autoplay", "speed", "loopMode" (u8). Values are not validated; the run-time fields are kept.
void Serialize(core::ISerializer& s, PropertyAnimatorComponent& component);

// Binds the clip reference.
void ResolveResources(foundation::resource::ResourceManager& resources, PropertyAnimatorComponent& component);

// The scene system "property_animator" (update order 0, simulation only). In scene phase 4, for
// every animator whose entity is effectively active and whose clip product is available, it
// binds the clip's tracks when the product changed (starting playback with autoplay), advances the
// clock and writes every usable track through its resolved property chain. A track that does not
// fit is disabled with one Warning in "PropertyAnimation" each time the bindings are built; names
// from the asset are escaped in those lines. Lookups by name happen only when binding.
class PropertyAnimatorComponentManager final
    : public foundation::scene::SerializableComponentManager<PropertyAnimatorComponent>
{
public:
    PropertyAnimatorComponentManager();

    void OnSceneCreate(foundation::scene::Scene& scene) override { m_scene = &scene; }
    void OnUpdate(foundation::scene::ScenePhase phase, float dt) override;
    bool IsSimulationOnly() const override { return true; }

    void BuildBindings(PropertyAnimatorComponent& component,
                       const foundation::propertyanimation::PropertyAnimationClip& clip);
    // Disables the binding (with its warning) when its leaf is not of the track kind's type.
    void CheckKind(PropertyTrackBinding& binding, const foundation::propertyanimation::PropertyTrack& track);
    // The first component manager in update order whose component type's short name is `name`.
    foundation::scene::ComponentManagerBase* FindManagerByComponentTypeName(core::StringView name) const;
    // Null for a kind outside the enumeration, which matches no property.
    static const core::TypeInfo* ExpectedLeafType(foundation::propertyanimation::TrackValueKind kind);
    // Steps the clock by dt and returns the sample time; a non-finite step leaves it unchanged.
    static float Advance(PropertyAnimatorComponent& component, float duration, float dt);

private:
    foundation::scene::Scene* m_scene = nullptr;
};

// The reflection records, each built once per process (RegisterAnimationComponentReflection calls
// them last, in this order).
void RttiRegisterEnum_PropertyLoopMode();
void RttiRegisterValue_PropertyAnimatorComponent();

} // namespace engine::animation
