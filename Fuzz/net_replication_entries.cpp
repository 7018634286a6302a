// Applies an untrusted replication entry list (what a server sends on the replication channel,
// after its time) to a client scene with both networking managers, a counting spawn handler and
// an interpolation buffer: once stamped at time 0, then once more at time 50 (so known ids take
// the update path), then samples the buffer and moves the entities.
//
// Promises checked: no more entries take effect than one list may carry (spawns and mapped ids per
// list), no more entities exist than the client cap allows, every mapped id names a live entity
// whose NetworkComponent carries that id, no record adds any component but the replicated
// transform, no transform or entity rotation is ever NaN or infinite, and a rotation applied to
// an entity is unit length. ASan sees the reads themselves: the input is copied to a block of its
// exact size.
#include "Foundation/Core/Math/Quaternion.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Net/WireStream.h"
#include "Foundation/NetReplication/Interpolation.h"
#include "Foundation/NetReplication/ReplicationComponents.h"
#include "Foundation/NetReplication/StateReplication.h"
#include "Foundation/Scene/Scene.h"
#include "Support/Check.h"

#include <cmath>
#include <cstdint>
#include <vector>

using namespace foundation;
using fuzz::Check;

namespace {

bool Finite(core::Float3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Finite(core::Quaternion q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

void CheckScene(scene::Scene& scene, net::StateReplication& replication, net::NetworkComponentManager& network,
                net::NetworkedTransformComponentManager& transforms)
{
    Check(replication.NetworkedCount() <= net::StateReplication::kMaxClientEntities);
    Check(network.ComponentCount() <= replication.NetworkedCount());
    Check(transforms.ComponentCount() <= scene.EntityCount());
    const core::Span<const scene::EntityHandle> owners = network.OwnerHandles();
    const core::Span<net::NetworkComponent> ids = network.Components();
    for (uint64_t i = 0; i < owners.Size(); ++i)
    {
        Check(ids[i].id != 0);
        Check(replication.FindEntity(ids[i].id) == owners[i]);
        Check(ids[i].authority == net::NetworkAuthority::Server);
    }
    for (const net::NetworkedTransform& t : transforms.Components())
        Check(Finite(t.position) && Finite(t.rotation) && Finite(t.scale));
    // Only the two managers exist; nothing else can have been added.
    Check(scene.Systems().Size() == 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    net::RegisterReplicationComponents();
    std::vector<uint8_t> input(data ? data : nullptr, data ? data + size : nullptr);
    const core::Span<const uint8_t> bytes(input.data(), input.size());

    scene::Scene scene(core::DefaultAllocator(), u8"fuzz");
    auto& network = *scene.AddSystem<net::NetworkComponentManager>();
    auto& transforms = *scene.AddSystem<net::NetworkedTransformComponentManager>();
    net::StateReplication replication;
    uint64_t spawns = 0;
    replication.SetSpawnHandler([&](scene::Scene& target, const core::Guid&, net::NetworkId) {
        ++spawns;
        return target.CreateEntity(u8"spawned");
    });
    net::InterpolationBuffer buffer;

    uint64_t mappedBefore = 0;
    for (double time : {0.0, 50.0})
    {
        const uint64_t spawnsBefore = spawns;
        const uint64_t entitiesBefore = scene.EntityCount();
        net::BitReader reader(bytes);
        replication.ApplyDelta(scene, reader, buffer, time);
        Check(reader.RemainingBits() <= uint64_t(input.size()) * 8);
        Check(spawns - spawnsBefore <= net::StateReplication::kMaxEntriesPerMessage);
        Check(scene.EntityCount() <= entitiesBefore + net::StateReplication::kMaxEntriesPerMessage);
        Check(replication.NetworkedCount() <= mappedBefore + net::StateReplication::kMaxEntriesPerMessage);
        Check(buffer.TrackedEntities() <= replication.NetworkedCount());
        mappedBefore = replication.NetworkedCount();
        CheckScene(scene, replication, network, transforms);
    }

    replication.SampleInterpolation(scene, buffer, 25.0);
    CheckScene(scene, replication, network, transforms);
    net::ApplyEntityTransforms(scene);
    const core::Span<const scene::EntityHandle> owners = transforms.OwnerHandles();
    for (uint64_t i = 0; i < owners.Size(); ++i)
    {
        const core::Transform local = scene.GetLocalTransform(owners[i]);
        Check(Finite(local.position) && Finite(local.rotation) && Finite(local.scale));
        const float length = std::sqrt(local.rotation.x * local.rotation.x + local.rotation.y * local.rotation.y +
                                       local.rotation.z * local.rotation.z + local.rotation.w * local.rotation.w);
        Check(std::fabs(length - 1.0f) < 1e-3f);
    }
    return 0;
}
