/*
 * Advances the transports once per frame and a scene's replication once per fixed step, the two
 * sharing no state.
 */
#include "Engine/Net/NetworkSubsystem.h"

#include "Foundation/Core/Time/Time.h"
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
    float frameDt = m_haveFrameDt ? m_frameDt : dt;
    m_haveFrameDt = false;
    // With pumps at 10.0 s and 10.5 s and a kept frame time of 0.1 s, the gap exceeds 0.101 s, so
    // the transports advance by 500 ms.
    const double now = (foundation::core::TimePoint::Now() - foundation::core::TimePoint()).Seconds();
    // More than a millisecond beyond the frame time: the frame was cut; the real time counts.
    if (m_lastPumpSeconds >= 0.0 && now - m_lastPumpSeconds > double(frameDt) + 0.001)
        frameDt = float(now - m_lastPumpSeconds);
    // Stored even without a source, so the first pump after one is set does not count the idle
    // time.
    m_lastPumpSeconds = now;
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
