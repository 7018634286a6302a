#include "Engine/Net/NetworkSubsystem.h"

namespace engine::net {

void NetworkSubsystem::PostUpdate(float dt)
{
    if (!m_source)
        return;
    const float dtMs = dt * 1000.0f;
    m_source(Visitor([dtMs](NetworkManager& endpoint) { endpoint.UpdateTransport(dtMs); }));
}

void NetworkSceneSystem::OnFixedUpdate(float step)
{
    (void)step;
    if (m_endpoint)
        m_endpoint->UpdateReplication();
}

} // namespace engine::net
