// The game layer of networking: NetworkSubsystem pumps every active endpoint's transport once per
// frame, after the game logic (its PostUpdate); NetworkSceneSystem runs the replication of its
// scene in each fixed step while an endpoint is set.
//
// The transports advance by the unscaled frame time (what BeginFrame hands in), not the scaled
// time PostUpdate gets: a paused game (time scale 0) must keep its keep-alives, resends and
// time-outs running, or its peers drop it after the transport's time-out. A frame the game loop
// cut short (its longest frame time) advances them by the time that really passed since the last
// pump: the peers' clocks do not wait for a slow frame, and a lost host must count as lost after
// the transport's time-out, not after as many slow frames. The endpoints belong to the game instances;
// this module reaches them only through the endpoint source and SetEndpoint.
//
// Threads: main thread.
#pragma once

#include "Foundation/Core/Function.h"
#include "Foundation/NetManager/NetworkManager.h"
#include "Foundation/Runtime/Subsystem.h"
#include "Foundation/Scene/System.h"

namespace engine::net {

using foundation::net::BindScope;
using foundation::net::INetworkController;
using foundation::net::NetRole;
using foundation::net::NetScriptBinding;
using foundation::net::NetworkId;
using foundation::net::NetworkManager;
using foundation::net::NetworkStartup;
using foundation::net::ReliableConfig;
using foundation::net::SpawnHandler;
using foundation::net::StateReplication;

class NetworkSubsystem final : public foundation::runtime::Subsystem
{
public:
    using Visitor = foundation::core::Function<void(NetworkManager&)>;
    // Calls the visitor once for each active endpoint.
    using EndpointSource = foundation::core::Function<void(const Visitor&)>;

    NetworkSubsystem() = default;

    // An empty source stops the pumping.
    void SetEndpointSource(EndpointSource source) { m_source = static_cast<EndpointSource&&>(source); }
    // Registers the replication component types.
    void OnInit() override;
    // Keeps the unscaled frame time for this frame's pump.
    void BeginFrame(float dt) override;
    // Advances every endpoint's transport by the frame time BeginFrame kept (by `dt` when no
    // BeginFrame came since the last pump).
    void PostUpdate(float dt) override;

private:
    EndpointSource m_source;
    float m_frameDt = 0.0f;
    bool m_haveFrameDt = false;
    double m_lastPumpSeconds = -1.0; // the monotonic clock at the last pump; negative before it
};

class NetworkSceneSystem final : public foundation::scene::SceneSystem
{
public:
    // Null detaches.
    void SetEndpoint(NetworkManager* endpoint) noexcept { m_endpoint = endpoint; }
    NetworkManager* Endpoint() const noexcept { return m_endpoint; }
    void OnFixedUpdate(float step) override;

private:
    NetworkManager* m_endpoint = nullptr;
};

} // namespace engine::net
