/*
 * Defines how the two replication components are serialized, reflected and registered, and moves
 * transforms between entities and their replicated copies. The manager constructors run the
 * registration, so the type records exist by the time a scene has either manager. On the sending
 * side CaptureEntityTransforms fills each NetworkedTransform from its entity; on the receiving
 * side both ApplyEntityTransforms overloads go through ApplyTransforms, which repairs the rotation
 * and sets the entity's local transform. The three records build behind once flags of their own,
 * so the registration functions can call one another in any combination.
 */
#include "Foundation/NetReplication/ReplicationComponents.h"

#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/KeyedVector.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/NetReplication/ReplicatedFields.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace foundation::net {

namespace {

constexpr char kNetNs[] = "rtti::net";

// The static "of": a reference found anew at each use, empty without a scene or a network
// manager in it; anything but a NetworkComponent reference is empty too.
core::Variant NetworkComponentOf(script::Entity entity)
{
    core::Variant found = script::ComponentOf<NetworkComponent>(entity);
    const core::TypeInfo* type = found.Type();
    // Matched by type id rather than by record address; a reference without a type is turned away
    // before its id is read.
    if (!type || type->id != core::TypeOf<NetworkComponent>().id)
        return core::Variant();
    return found;
}

// Takes q by mutable reference so that one function serves saving and loading. The keys and their
// order are part of the stored format.
void KeyedQuaternion(core::ISerializer& s, const char* key, core::Quaternion& q)
{
    s.Key(key);
    s.BeginObject();
    core::KeyedScalar(s, "x", q.x);
    core::KeyedScalar(s, "y", q.y);
    core::KeyedScalar(s, "z", q.z);
    core::KeyedScalar(s, "w", q.w);
    s.EndObject();
}

// The unit rotation a received one stands for. Scaled by its largest component first, so that
// finite values near the float limits do not overflow the length into infinity (and a zero
// rotation); below length 1e-6 there is no direction to keep and the identity is used.
core::Quaternion UnitRotation(core::Quaternion q) noexcept
{
    const float m = std::fmax(std::fmax(std::fabs(q.x), std::fabs(q.y)), std::fmax(std::fabs(q.z), std::fabs(q.w)));
    // Four zeros or an infinite component leave nothing to scale by, so they end here, before the
    // divisions by m.
    if (!(m > 0.0f) || !std::isfinite(m))
        return core::Quaternion::Identity;
    // For (0, 0, 3e38, 3e38) the squares would overflow a float; divided by m = 3e38 it becomes
    // (0, 0, 1, 1) with length about 1.414, and the result is about (0, 0, 0.707, 0.707).
    const core::Quaternion s{q.x / m, q.y / m, q.z / m, q.w / m};
    const float length = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z + s.w * s.w);
    // m * length is the length before scaling: (0, 0, 0, 1e-7) gives 1e-7 and so the identity. If
    // the product overflows to infinity the test is simply false, and the return below does not
    // use it.
    if (m * length < 1e-6f)
        return core::Quaternion::Identity;
    return {s.x / length, s.y / length, s.z / length, s.w / length};
}

} // namespace

void Serialize(core::ISerializer& s, NetworkComponent& component)
{
    core::KeyedScalar(s, "id", component.id);
    // The enum travels as a byte through a local. Copying it back afterwards changes nothing when
    // saving and takes over the value read when loading.
    uint8_t authority = static_cast<uint8_t>(component.authority);
    core::KeyedScalar(s, "authority", authority);
    component.authority = static_cast<NetworkAuthority>(authority);
    s.Key("prefab");
    s.GuidValue(component.prefab);
}

void Serialize(core::ISerializer& s, NetworkedTransform& transform)
{
    core::KeyedFloat3(s, "position", transform.position);
    KeyedQuaternion(s, "rotation", transform.rotation);
    core::KeyedFloat3(s, "scale", transform.scale);
}

NetworkComponentManager::NetworkComponentManager() : SerializableComponentManager(u8"net.Network")
{
    RegisterReplicationComponents();
}

// ApplyTransforms hashes the same type id to find received timelines, so the two strings must
// change together.
NetworkedTransformComponentManager::NetworkedTransformComponentManager() : SerializableComponentManager(u8"net.Transform")
{
    RegisterReplicationComponents();
}

void RttiRegisterEnum_NetworkAuthority()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        core::EnumBuilder<NetworkAuthority>("NetworkAuthority", kNetNs)
            .Value("Server", NetworkAuthority::Server)
            .Value("Client", NetworkAuthority::Client)
            .Build();
    });
}

// Builds the enum and the script entity record first, because the "authority" property and the
// parameter of "of" use those types.
void RttiRegisterValue_NetworkComponent()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        RttiRegisterEnum_NetworkAuthority();
        script::RttiRegisterValue_Entity();
        using C = NetworkComponent;
        // The static local gives the record the life of the process. The prefab is not declared as
        // a property, so reflection does not show it; only Serialize handles it. ReadOnly blocks
        // writes through reflection, while Serialize sets the fields directly.
        static const core::TypeData s_type = core::TypeBuilder<C>("NetworkComponent", kNetNs, nullptr, 1)
                                                 .Attribute("displayName", core::String(u8"Network Identity"))
                                                 .Attribute("category", core::String(u8"Networking"))
                                                 .Property<&C::id>("id", core::PropertyFlags::ReadOnly)
                                                 .Property<&C::authority>("authority", core::PropertyFlags::ReadOnly)
                                                 .Method<&NetworkComponentOf>("of", {"entity"})
                                                 .Returns<NetworkComponent>()
                                                 .BuildInPlace();
        (void)s_type;
    });
}

void RttiRegisterValue_NetworkedTransform()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        using T = NetworkedTransform;
        // Marks the property declared just before it; only the attribute's name counts, not the
        // value true. The order position, rotation, scale sets both the wire order and the value
        // order in each StateSample, so reordering these lines changes the format for both ends.
        const char* const mark = kReplicatedAttribute;
        static const core::TypeData s_type = core::TypeBuilder<T>("NetworkedTransform", kNetNs, nullptr, 1)
                                                 .Attribute("displayName", core::String(u8"Networked Transform"))
                                                 .Attribute("category", core::String(u8"Networking"))
                                                 .Property<&T::position>("position")
                                                 .PropAttribute(mark, true)
                                                 .Property<&T::rotation>("rotation")
                                                 .PropAttribute(mark, true)
                                                 .Property<&T::scale>("scale")
                                                 .PropAttribute(mark, true)
                                                 .BuildInPlace();
        (void)s_type;
    });
}

void RegisterReplicationComponents()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        // The component records are built before they are handed to the registry below.
        // NetworkAuthority is built here too but not registered; the script facade function does
        // that.
        RttiRegisterEnum_NetworkAuthority();
        RttiRegisterValue_NetworkComponent();
        RttiRegisterValue_NetworkedTransform();
        core::GlobalTypeRegistry().Register(core::TypeOf<NetworkComponent>(), core::kRuntimeTypeDomain);
        core::GlobalTypeRegistry().Register(core::TypeOf<NetworkedTransform>(), core::kRuntimeTypeDomain);
    });
}

void RegisterNetworkComponentScriptFacade()
{
    // Called outside the once block, since it has a guard of its own, and first, because the
    // facade needs the finished NetworkComponent record.
    RegisterReplicationComponents();
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        core::GlobalTypeRegistry().Register(core::TypeOf<NetworkAuthority>(), core::kRuntimeTypeDomain);
        script::RegisterFacadeType(core::TypeOf<NetworkComponent>(), u8"NetworkComponent");
    });
}

void CaptureEntityTransforms(scene::Scene& scene)
{
    auto* manager = scene.GetSystem<NetworkedTransformComponentManager>();
    if (!manager)
        return;
    const core::Span<const scene::EntityHandle> owners = manager->OwnerHandles();
    const core::Span<NetworkedTransform> components = manager->Components();
    // Parallel arrays of one length (the manager's dense storage).
    const uint64_t count = owners.Size() < components.Size() ? owners.Size() : components.Size();
    const scene::EntityHandle* const owner = owners.Data();
    NetworkedTransform* const component = components.Data();
    for (uint64_t i = 0; i < count; ++i)
    {
        // The check is on effective activity, so the component of a skipped owner is left
        // untouched rather than reset.
        if (!scene.IsEffectivelyActive(owner[i]))
            continue;
        const core::Transform local = scene.GetLocalTransform(owner[i]);
        // Copied whole, in the widths it was just stored with, so the loads take the stores' data.
        static_assert(sizeof(NetworkedTransform) == sizeof(core::Transform));
        // A byte copy needs position, rotation and scale at the same offsets in both types. Equal
        // size alone does not show that, so a field changed in one type has to be matched in the
        // other.
        std::memcpy(static_cast<void*>(component + i), &local, sizeof local);
    }
}

namespace {

// A null `received` applies to all active owners; otherwise only to those with a timeline for
// their network id. The pointer is used during the call only.
void ApplyTransforms(scene::Scene& scene, const InterpolationBuffer* received)
{
    auto* manager = scene.GetSystem<NetworkedTransformComponentManager>();
    if (!manager)
        return;
    auto* network = received ? scene.GetSystem<NetworkComponentManager>() : nullptr;
    // The filter needs network ids, and without their manager no owner has one, so nothing
    // qualifies.
    if (received && !network)
        return;
    const uint32_t key = ReplicationTypeHash(u8"net.Transform");
    const core::Span<const scene::EntityHandle> owners = manager->OwnerHandles();
    const core::Span<NetworkedTransform> components = manager->Components();
    for (uint64_t i = 0; i < owners.Size(); ++i)
    {
        if (!scene.IsEffectivelyActive(owners[i]))
            continue;
        if (received)
        {
            const NetworkComponent* identity = network->Get(owners[i]);
            // An id of 0 means none assigned yet, so such an owner is skipped before any lookup.
            if (!identity || identity->id == 0 || !received->FindTimeline(identity->id, key))
                continue;
        }
        core::Transform local;
        local.position = components[i].position;
        // Only the copy given to the scene is normalised; the component keeps the rotation as it
        // was received.
        local.rotation = UnitRotation(components[i].rotation);
        local.scale = components[i].scale;
        scene.SetLocalTransform(owners[i], local);
    }
}

} // namespace

// Has no arrival check: a component that was never written still holds its defaults, and this puts
// them on the entity, moving it to its parent's origin at scale 1.
void ApplyEntityTransforms(scene::Scene& scene)
{
    ApplyTransforms(scene, nullptr);
}

void ApplyEntityTransforms(scene::Scene& scene, const InterpolationBuffer& received)
{
    ApplyTransforms(scene, &received);
}

} // namespace foundation::net
