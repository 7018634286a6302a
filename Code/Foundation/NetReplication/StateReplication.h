// StateReplication keeps the networked entities of one scene in step between a server and its
// clients. A client creates the entities it does not know yet through its spawn handler (given the
// scene, the entity's template Guid and its NetworkId).
//
// Contract for what arrives from the wire: state and spawn messages are applied only when they
// come from the session's server peer; a client never takes entity state from another client, and
// a server never takes it from anyone. Remote peers never name files or arbitrary types: a spawn
// names a template Guid that the spawn handler resolves, or nothing is created.
//
// What it holds now is the replicated scene and the spawn handler; capturing and applying deltas
// arrive with the transport's session. Threads: main thread.
#pragma once

#include "Foundation/Core/Function.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Scene/Entity.h"

#include <cstdint>

namespace foundation::scene {
class Scene;
}

namespace foundation::net {

// The network identity of a replicated entity; 0 is none.
using NetworkId = uint32_t;

using SpawnHandler = core::Function<scene::EntityHandle(scene::Scene&, const core::Guid&, NetworkId)>;

class StateReplication
{
public:
    StateReplication() = default;
    StateReplication(const StateReplication&) = delete;
    StateReplication& operator=(const StateReplication&) = delete;

    // An empty handler removes it: unknown entities are then not created.
    void SetSpawnHandler(SpawnHandler handler) { m_spawn = static_cast<SpawnHandler&&>(handler); }
    bool HasSpawnHandler() const noexcept { return static_cast<bool>(m_spawn); }
    // The handler's entity, or the null handle without a handler or a scene.
    scene::EntityHandle Spawn(const core::Guid& templateId, NetworkId id);

    void SetScene(scene::Scene* scene) noexcept { m_scene = scene; }
    scene::Scene* Scene() const noexcept { return m_scene; }

private:
    SpawnHandler m_spawn;
    scene::Scene* m_scene = nullptr;
};

} // namespace foundation::net
