// Entity: the script value naming one entity of one scene, {scene, handle}, copied freely. Every
// operation checks anew that the entity exists, and on a gone entity, a null Entity or an Entity
// of a destroyed scene does nothing and answers a neutral value; only the reflected thunks fail,
// on a wrong argument count or type. ComponentOf<T> is the accessor behind every component type's
// static "of".
//
// The value does not keep its scene alive. It names its scene by pointer and by the scene's serial
// (never reused), and before the pointer is dereferenced both are checked against the live scenes
// (scene::Scene::IsLive), so a value that outlived its scene reads as not live instead of touching
// freed memory or a later scene allocated at the same address. Asked to change anything, such a
// stale value fails the script's call with kStaleSceneValue; an unbound value stays inert.
//
// Threads: main thread, like the scenes it touches; "send" reads the thread's current script
// context.
#pragma once

#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Scene/Entity.h"

namespace foundation::scene {
class Scene;
} // namespace foundation::scene

namespace foundation::script {

struct Scene;

// The script's error when a value of a scene that is no longer loaded is asked to change it.
inline constexpr const char* kStaleSceneValue = "this value's scene is no longer loaded";

// The serial of a live scene, 0 for none; values made from a live pointer record it.
uint64_t SerialOf(const scene::Scene* scene) noexcept;

class Entity
{
public:
    using String = core::String;

    // The null Entity: no scene, the null handle with generation 0.
    constexpr Entity() noexcept = default;
    // `scene_` must be live (or null): its serial is read now.
    Entity(scene::Scene* scene_, scene::EntityHandle handle_) noexcept
        : scene(scene_), serial(SerialOf(scene_)), handle(handle_)
    {
    }
    constexpr Entity(scene::Scene* scene_, uint64_t serial_, scene::EntityHandle handle_) noexcept
        : scene(scene_), serial(serial_), handle(handle_)
    {
    }

    scene::EntityHandle Handle() const noexcept { return handle; }
    // The scene is alive and holds the handle.
    bool Live() const noexcept { return LiveScene() != nullptr; }
    // The message path of "send" with any number of arguments.
    void Dispatch(core::StringView name, core::Span<const core::Variant> args) const;

    bool isValid() const noexcept { return Live(); }
    bool active() const;
    void setActive(bool active);
    bool activeInHierarchy() const;
    String name() const;
    void setName(const String& name);
    core::Float3 position() const;
    void setPosition(float x, float y, float z);
    void setPosition(const core::Float3& position);
    core::Float3 worldPosition() const;
    // Degrees about X, Y and Z; the entity turns about Z first, then X, then Y.
    void setRotationEuler(float x, float y, float z);
    core::Quaternion rotation() const;
    core::Quaternion worldRotation() const;
    core::Float3 worldScale() const;
    // Stored as given, not normalised.
    void setRotation(const core::Quaternion& rotation);
    core::Float3 scale() const;
    void setScale(float x, float y, float z);
    void setScale(const core::Float3& scale);
    core::Transform localTransform() const;
    void setLocalTransform(const core::Transform& transform);
    void destroy();
    core::Guid id() const;
    Entity parent() const;
    Entity firstChild() const;
    Entity nextSibling() const;
    // Direct children only, first in sibling order.
    Entity findChildByName(const String& name) const;
    // A parent that is null, gone or of another scene makes this entity a root; a cycle is refused
    // by the scene.
    void setParent(Entity parent) const;
    void setParent(Entity parent, bool keepWorldTransform) const;
    // Only with a live sibling of the same scene.
    void moveBefore(Entity sibling) const;
    void moveBefore(Entity sibling, bool keepWorldTransform) const;
    void send(const String& name) const;
    void send(const String& name, const core::Variant& payload) const;

    // This entity's scene, live or not.
    Scene sceneHandle() const noexcept;

    scene::Scene* scene = nullptr; // not owning
    uint64_t serial = 0;           // the scene's serial when the value was made
    scene::EntityHandle handle;

    // The scene when it is alive and holds the handle, else null.
    scene::Scene* LiveScene() const noexcept;
    // LiveScene for a change: a value of a scene that is gone also fails the script's call.
    scene::Scene* SceneForChange() const noexcept;
};
static_assert(sizeof(Entity) == 24 && alignof(Entity) == 8);

// Same scene (pointer and serial) and all 64 bits of the handle; liveness plays no part.
bool SameEntity(Entity a, Entity b) noexcept;

// "Entity" in "rtti::script", a value type; built once.
core::TypeInfo const& RttiRegisterValue_Entity() noexcept;

// A resolving reference to the entity's component of `componentType`, found anew at each use;
// empty when the entity has no scene, its scene is gone, or the scene stores no such component.
// Used after its scene is gone, it fails the script's call (kStaleSceneValue).
core::Variant ComponentRefOf(Entity entity, core::TypeInfo const& componentType);

// The accessor behind a component type's static "of"; no component is created.
template <typename T>
core::Variant ComponentOf(Entity entity)
{
    return ComponentRefOf(entity, core::TypeOf<T>());
}

} // namespace foundation::script
