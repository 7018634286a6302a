#include "Engine/Net/NetworkSubsystem.h"

#include "Foundation/NetReplication/ReplicationComponents.h"

namespace engine::net {

void NetworkSubsystem::OnInit()
{
    foundation::net::RegisterReplicationComponents();
}

void NetworkSubsystem::BeginFrame(float dt)
{
    m_frameDt = dt;
    m_haveFrameDt = true;
}

void NetworkSubsystem::PostUpdate(float dt)
{
    const float frameDt = m_haveFrameDt ? m_frameDt : dt;
    m_haveFrameDt = false;
    if (!m_source)
        return;
    const float dtMs = frameDt * 1000.0f;
    m_source(Visitor([dtMs](NetworkManager& endpoint) { endpoint.UpdateTransport(dtMs); }));
}

void NetworkSceneSystem::OnFixedUpdate(float step)
{
    (void)step;
    if (m_endpoint)
        m_endpoint->UpdateReplication();
}

} // namespace engine::net
