// The two scene components that make an entity take part in replication, their managers, their
// reflection and script registration, and the copies between entity transforms and the
// replicated transform.
//
// NetworkComponent gives an entity its network identity, its authority and the prefab a client
// spawns it from. Its fields never travel as a component record (it has no replicated property);
// id and prefab travel in the entry headers of StateReplication. NetworkedTransform is the
// replicated copy of an entity's local transform: filled from the entity before each capture on a
// server (CaptureEntityTransforms), moved onto the entity after each interpolation step on a
// client (ApplyEntityTransforms). Its payload is position, rotation and scale: 40 bytes.
//
// Both managers are plain serializable managers under "net.Network" and "net.Transform", which are
// also the record keys on the replication wire. Reflected in "rtti::net" (data version 1). Scripts
// see a global NetworkComponent whose static "of" yields a resolving reference to the entity's
// component; "id" and "authority" are read-only there.
//
// Threads: main thread, like all scene access; the registration functions are once-guarded.
#pragma once

#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/NetReplication/Interpolation.h"
#include "Foundation/NetReplication/StateReplication.h"
#include "Foundation/Scene/Component.h"

#include <cstdint>

namespace foundation::net {

enum class NetworkAuthority : uint8_t
{
    Server = 0,
    Client = 1,
};

struct NetworkComponent
{
    NetworkId id = 0; // 0 until one is assigned
    // Stored, serialized and shown to scripts; replication sets it to Server on entities it
    // creates and otherwise never reads it.
    NetworkAuthority authority = NetworkAuthority::Server;
    core::Guid prefab; // what a client instantiates; nil for none
};

struct NetworkedTransform
{
    core::Float3 position{0.0f, 0.0f, 0.0f};
    core::Quaternion rotation{0.0f, 0.0f, 0.0f, 1.0f};
    core::Float3 scale{1.0f, 1.0f, 1.0f};
};

// "id" (u32), "authority" (u8), "prefab" (Guid).
void Serialize(core::ISerializer& s, NetworkComponent& component);
// "position" {x, y, z}, "rotation" {x, y, z, w}, "scale" {x, y, z}, each coordinate an f32.
void Serialize(core::ISerializer& s, NetworkedTransform& transform);

inline void ResolveResources(resource::ResourceManager&, NetworkComponent&) {}
inline void ResolveResources(resource::ResourceManager&, NetworkedTransform&) {}

inline constexpr const char* kNetworkTypeId = "net.Network";
inline constexpr const char* kTransformTypeId = "net.Transform";

class NetworkComponentManager final : public scene::SerializableComponentManager<NetworkComponent>
{
public:
    NetworkComponentManager();
};

class NetworkedTransformComponentManager final : public scene::SerializableComponentManager<NetworkedTransform>
{
public:
    NetworkedTransformComponentManager();
};

// Each builds its record on the first call; later calls do nothing.
void RttiRegisterEnum_NetworkAuthority();
void RttiRegisterValue_NetworkComponent();
void RttiRegisterValue_NetworkedTransform();

// Builds the three records and registers both component types with the global type registry;
// once per process.
void RegisterReplicationComponents();

// RegisterReplicationComponents, then registers NetworkAuthority and NetworkComponent and makes
// "NetworkComponent" a script facade (root type and facade name); once per process.
void RegisterNetworkComponentScriptFacade();

// Server side, before capture: copies the local transform (relative to the parent) of every
// effectively active owner into its NetworkedTransform; inactive owners' components keep their last
// values. Nothing without a transform manager.
void CaptureEntityTransforms(scene::Scene& scene);

// Client side, after interpolation: sets the local transform of every effectively active owner to
// its NetworkedTransform. The rotation came from a server, so it is normalised first (a length
// below 1e-6 gives the identity): a non-unit rotation would make degenerate matrices. Nothing
// without a transform manager.
void ApplyEntityTransforms(scene::Scene& scene);
// The same for the owners whose transform state has arrived (a "net.Transform" timeline in
// `received` under the owner's network id) only: until then an owner keeps the transform its
// scene gave it, never a default one.
void ApplyEntityTransforms(scene::Scene& scene, const InterpolationBuffer& received);

} // namespace foundation::net
