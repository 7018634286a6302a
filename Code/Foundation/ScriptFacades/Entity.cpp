/*
 * Turns the scene pointer, serial and handle that a script value holds into calls on the scene,
 * and describes the value to the reflection system so scripts can use it. Reads go through
 * LiveScene and fall back to a neutral value, while changes go through SceneForChange, which also
 * fails the script's call when the scene is gone. No entity state is cached, so a call sees the
 * scene as it is at that moment. Component references work alike: they carry the same three values
 * as raw bytes and look the component up again at each use.
 */
#include "Foundation/ScriptFacades/Entity.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "Foundation/ScriptFacades/ScriptRunBinding.h"

#include <cstring>

namespace foundation::script {

using core::Float3;
using core::Quaternion;
using core::String;
using core::Transform;

namespace {

// Pi divided by 180, so 90 degrees becomes about 1.5708 radians.
constexpr float kDegreesToRadians = 0.017453292f;

// Writes the whole local transform back with one part replaced, so the others stay as they were.
template <typename Edit>
void EditLocalTransform(scene::Scene* live, scene::EntityHandle handle, Edit&& edit)
{
    // A null scene means SceneForChange turned the change down, so the edit is never run.
    if (!live)
        return;
    Transform local = live->GetLocalTransform(handle);
    edit(local);
    live->SetLocalTransform(handle, local);
}

} // namespace

// Reads through the pointer, so a scene that is not null must still be alive here. A pointer that
// may be stale has to go to Scene::IsLive together with its recorded serial instead.
uint64_t SerialOf(const scene::Scene* scene) noexcept
{
    return scene ? scene->Serial() : 0;
}

scene::Scene* Entity::LiveScene() const noexcept
{
    // The order matters: IsValid dereferences the scene, and the short circuit keeps that from
    // happening until IsLive has matched pointer and serial.
    return scene::Scene::IsLive(scene, serial) && scene->IsValid(handle) ? scene : nullptr;
}

scene::Scene* Entity::SceneForChange() const noexcept
{
    // Three cases part here. An unbound value has a null scene and stays quiet, a value whose
    // scene is gone fails the call, and an entity missing from a live scene passes this test and
    // simply gets null from LiveScene. Callers need only the one null test in each case.
    if (scene && !scene::Scene::IsLive(scene, serial))
        FailScriptCall(kStaleSceneValue);
    return LiveScene();
}

// --- activity, name, identity ----------------------------------------------------------------------

bool Entity::active() const
{
    scene::Scene* live = LiveScene();
    return live && live->IsActive(handle);
}

void Entity::setActive(bool value)
{
    if (scene::Scene* live = SceneForChange())
        live->SetActive(handle, value);
}

bool Entity::activeInHierarchy() const
{
    scene::Scene* live = LiveScene();
    return live && live->IsEffectivelyActive(handle);
}

String Entity::name() const
{
    scene::Scene* live = LiveScene();
    return live ? String(live->GetEntityName(handle)) : String();
}

void Entity::setName(const String& value)
{
    if (scene::Scene* live = SceneForChange())
        live->SetEntityName(handle, value.GetView());
}

core::Guid Entity::id() const
{
    scene::Scene* live = LiveScene();
    return live ? live->GetEntityId(handle) : core::Guid();
}

void Entity::destroy()
{
    // The value itself is not reset. It keeps its handle, and later calls do nothing once the
    // scene no longer holds that handle.
    if (scene::Scene* live = SceneForChange())
        live->DestroyEntity(handle);
}

// --- transform -------------------------------------------------------------------------------------

Transform Entity::localTransform() const
{
    scene::Scene* live = LiveScene();
    // position, rotation and scale read through this method, so for a gone entity they answer the
    // parts of a default Transform.
    return live ? live->GetLocalTransform(handle) : Transform();
}

void Entity::setLocalTransform(const Transform& transform)
{
    if (scene::Scene* live = SceneForChange())
        live->SetLocalTransform(handle, transform);
}

Float3 Entity::position() const
{
    return localTransform().position;
}

void Entity::setPosition(float x, float y, float z)
{
    setPosition(Float3{x, y, z});
}

void Entity::setPosition(const Float3& value)
{
    if (scene::Scene* live = SceneForChange())
        live->SetLocalPosition(handle, value);
}

Float3 Entity::worldPosition() const
{
    scene::Scene* live = LiveScene();
    // A gone entity answers the origin, just as an entity standing there does; isValid tells the
    // two apart.
    return live ? live->GetWorldPosition(handle) : Float3{0.0f, 0.0f, 0.0f};
}

// Takes degrees as x, y, z but hands them on as yaw, pitch, roll, that is y, x, z. With (0, 90, 0)
// the yaw is about 1.5708 and pitch and roll are 0. The whole local rotation is replaced, not
// added to.
void Entity::setRotationEuler(float x, float y, float z)
{
    // Yaw is about Y, pitch about X, roll about Z: the product qY qX qZ turns about Z first.
    setRotation(Quaternion::FromYawPitchRoll(y * kDegreesToRadians, x * kDegreesToRadians, z * kDegreesToRadians));
}

Quaternion Entity::rotation() const
{
    return localTransform().rotation;
}

void Entity::setRotation(const Quaternion& value)
{
    // SceneForChange runs before the helper is entered, so a stale value has already failed the
    // call by the time the null scene skips the lambda.
    EditLocalTransform(SceneForChange(), handle, [&](Transform& local) { local.rotation = value; });
}

Quaternion Entity::worldRotation() const
{
    scene::Scene* live = LiveScene();
    // The rotation is taken out of the world matrix rather than read from a stored field. If the
    // matrix contains shear, a rotation and a scale cannot describe it in full.
    return live ? Transform::FromMatrix(live->GetWorldMatrix(handle)).rotation : Quaternion::Identity;
}

Float3 Entity::worldScale() const
{
    scene::Scene* live = LiveScene();
    // The fallback is one on each axis, not zero, so a size multiplied by it stays unchanged.
    return live ? Transform::FromMatrix(live->GetWorldMatrix(handle)).scale : Float3{1.0f, 1.0f, 1.0f};
}

Float3 Entity::scale() const
{
    return localTransform().scale;
}

void Entity::setScale(float x, float y, float z)
{
    setScale(Float3{x, y, z});
}

void Entity::setScale(const Float3& value)
{
    EditLocalTransform(SceneForChange(), handle, [&](Transform& local) { local.scale = value; });
}

// --- hierarchy -------------------------------------------------------------------------------------

Entity Entity::parent() const
{
    scene::Scene* live = LiveScene();
    const scene::EntityHandle found = live ? live->GetParent(handle) : scene::EntityHandle();
    // A null handle stands both for a gone entity and for one without a parent, and the script
    // gets the null Entity for either. The constructor used here reads the serial through the
    // pointer, which is allowed because a handle can only have been found in a live scene.
    return found.IsNull() ? Entity() : Entity(live, found);
}

Entity Entity::firstChild() const
{
    // Children are walked from here with nextSibling until isValid is false. A loop that destroys
    // children should fetch the next sibling first, since a gone entity answers the null Entity.
    scene::Scene* live = LiveScene();
    const scene::EntityHandle found = live ? live->GetFirstChild(handle) : scene::EntityHandle();
    return found.IsNull() ? Entity() : Entity(live, found);
}

Entity Entity::nextSibling() const
{
    scene::Scene* live = LiveScene();
    const scene::EntityHandle found = live ? live->GetNextSibling(handle) : scene::EntityHandle();
    return found.IsNull() ? Entity() : Entity(live, found);
}

Entity Entity::findChildByName(const String& childName) const
{
    scene::Scene* live = LiveScene();
    // The scene reads a null parent as "the roots"; a gone entity has no children to search.
    const scene::EntityHandle found = live ? live->FindChildByName(handle, childName.GetView()) : scene::EntityHandle();
    return found.IsNull() ? Entity() : Entity(live, found);
}

void Entity::setParent(Entity newParent) const
{
    setParent(newParent, false);
}

void Entity::setParent(Entity newParent, bool keepWorldTransform) const
{
    scene::Scene* live = SceneForChange();
    if (!live)
        return;
    // Since live is not null here, the null that LiveScene gives for an unusable parent can never
    // match it, and the target falls back to the null handle. A stale parent does not fail the
    // call; only a stale entity being moved does.
    const scene::EntityHandle target = newParent.LiveScene() == live ? newParent.handle : scene::EntityHandle();
    live->SetParent(handle, target, keepWorldTransform);
}

void Entity::moveBefore(Entity sibling) const
{
    moveBefore(sibling, false);
}

void Entity::moveBefore(Entity sibling, bool keepWorldTransform) const
{
    scene::Scene* live = SceneForChange();
    // Testing live first matters: if both scenes were null they would compare equal and the call
    // would go through a null pointer. Unlike setParent, an unusable sibling leaves the entity
    // where it is.
    if (live && sibling.LiveScene() == live)
        live->MoveBefore(handle, sibling.handle, keepWorldTransform);
}

// --- messages --------------------------------------------------------------------------------------

void Entity::Dispatch(core::StringView message, core::Span<const core::Variant> args) const
{
    // SceneForChange is asked before the message is tested, so a stale value fails the call even
    // when the message is empty.
    if (!scene || !SceneForChange() || message.IsEmpty())
        return;
    // The binding is looked up at each send. With no current binding, or one without a sendMessage
    // function, the message is dropped without an error.
    ScriptRunBinding* binding = CurrentScriptRunBinding();
    if (binding && binding->sendMessage)
        binding->sendMessage(scene, handle, message, args);
}

void Entity::send(const String& message) const
{
    Dispatch(message.GetView(), core::Span<const core::Variant>());
}

void Entity::send(const String& message, const core::Variant& payload) const
{
    // The span points straight at the caller's payload, so the arguments are good only for the
    // duration of the call.
    Dispatch(message.GetView(), core::Span<const core::Variant>(&payload, 1));
}

// --- values ----------------------------------------------------------------------------------------

Scene Entity::sceneHandle() const noexcept
{
    // Passes on the recorded serial instead of reading it again, because the scene may be gone and
    // must not be dereferenced. A stale entity thus gives an equally stale scene value.
    return Scene(scene, serial);
}

bool SameEntity(Entity a, Entity b) noexcept
{
    // Nothing is dereferenced, so stale values can be compared. Two null entities are equal, while
    // values with one address but serials 7 and 9 belong to different scenes and are not.
    return a.scene == b.scene && a.serial == b.serial && a.handle == b.handle;
}

namespace {

// A script's component reference: like the scene's own, but one kept past its scene is the
// script's error wherever it is used (read, written or called), not a quiet nothing. A component
// or entity gone from a live scene still reaches nothing.
struct ScriptComponentRef
{
    // Not owned and possibly dangling; only IsLive may look at it before it is known to be alive.
    scene::Scene* scene;
    uint64_t serial;
    scene::EntityHandle entity;
};
// The reference has to fit the Variant's inline storage, so a member added above can stop the
// build here.
static_assert(sizeof(ScriptComponentRef) <= core::Variant::kInlineSize);

void* ResolveScriptComponent(const core::Variant& reference)
{
    ScriptComponentRef ref;
    // Copying the bytes out avoids relying on the alignment of the context. The struct must stay
    // trivially copyable for this to be valid.
    std::memcpy(&ref, reference.ResolveContext().Data(), sizeof(ref));
    // The type is dereferenced for the manager lookup below, so a reference without one resolves
    // to null first, with no script error.
    if (!reference.Type())
        return nullptr;
    if (!scene::Scene::IsLive(ref.scene, ref.serial))
    {
        FailScriptCall(kStaleSceneValue);
        return nullptr;
    }
    scene::ComponentManagerBase* manager = ref.scene->FindManagerByComponentType(*reference.Type());
    // A scene without such a manager gives null and no script error. The pointer is for immediate
    // use, as the next access resolves it again.
    return manager ? manager->GetComponentInstance(ref.entity).Pointer() : nullptr;
}

} // namespace

core::Variant ComponentRefOf(Entity entity, core::TypeInfo const& componentType)
{
    // Only the scene and its component manager are checked, not the handle. For an entity already
    // gone from a live scene the caller still gets a reference, and the lookup through it decides
    // what is there.
    if (!scene::Scene::IsLive(entity.scene, entity.serial) || !entity.scene->FindManagerByComponentType(componentType))
        return core::Variant();
    const ScriptComponentRef ref{entity.scene, entity.serial, entity.handle};
    // The size given here must equal the one ResolveScriptComponent copies out.
    return core::Variant::Resolving(&componentType, &ResolveScriptComponent, &ref, sizeof(ref));
}

core::TypeInfo const& RttiRegisterValue_Entity() noexcept
{
    using E = Entity;
    // The builder chain runs once, on the first call, even if threads arrive together. The casts
    // choose one overload each; giving another listed method a second overload makes its plain
    // address ambiguous, so its entry then needs a cast too.
    static const core::TypeData s_type =
        core::TypeBuilder<E>("Entity", "rtti::script")
            .Constructor<>()
            .ComputedProperty<&E::sceneHandle>("scene")
            .Method<&SameEntity>("Equals", {"a", "b"})
            .Operator(core::MethodOperator::Equals)
            .Method<&E::isValid>("isValid")
            .Method<&E::active>("active")
            .Method<&E::setActive>("setActive")
            .Method<&E::activeInHierarchy>("activeInHierarchy")
            .Method<&E::name>("name")
            .Method<&E::setName>("setName")
            .Method<&E::position>("position")
            .Method<static_cast<void (E::*)(float, float, float)>(&E::setPosition)>("setPosition", {"x", "y", "z"})
            .Method<static_cast<void (E::*)(const Float3&)>(&E::setPosition)>("setPosition", {"position"})
            .Method<&E::worldPosition>("worldPosition")
            .Method<&E::setRotationEuler>("setRotationEuler")
            .Method<&E::rotation>("rotation")
            .Method<&E::worldRotation>("worldRotation")
            .Method<&E::worldScale>("worldScale")
            .Method<&E::setRotation>("setRotation", {"rotation"})
            .Method<&E::scale>("scale")
            .Method<static_cast<void (E::*)(float, float, float)>(&E::setScale)>("setScale", {"x", "y", "z"})
            .Method<static_cast<void (E::*)(const Float3&)>(&E::setScale)>("setScale", {"scale"})
            .Method<&E::localTransform>("localTransform")
            .Method<&E::setLocalTransform>("setLocalTransform", {"transform"})
            .Method<&E::destroy>("destroy")
            .Method<&E::id>("id")
            .Method<&E::parent>("parent")
            .Method<&E::firstChild>("firstChild")
            .Method<&E::nextSibling>("nextSibling")
            .Method<&E::findChildByName>("findChildByName", {"name"})
            .Method<static_cast<void (E::*)(Entity) const>(&E::setParent)>("setParent", {"parent"})
            .Method<static_cast<void (E::*)(Entity, bool) const>(&E::setParent)>("setParent",
                                                                                {"parent", "keepWorldTransform"})
            .Method<static_cast<void (E::*)(Entity) const>(&E::moveBefore)>("moveBefore", {"sibling"})
            .Method<static_cast<void (E::*)(Entity, bool) const>(&E::moveBefore)>("moveBefore",
                                                                                 {"sibling", "keepWorldTransform"})
            .Method<static_cast<void (E::*)(const String&) const>(&E::send)>("send")
            .Method<static_cast<void (E::*)(const String&, const core::Variant&) const>(&E::send)>(
                "send", {"name", "payload"})
            .BuildInPlace();
    (void)s_type;
    return core::TypeOf<Entity>();
}

} // namespace foundation::script
