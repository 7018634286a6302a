/*
 * Opens, replaces and closes the one network endpoint of a game instance. StartServer and Connect
 * have the opener build an endpoint and hand the result to Adopt, which drops the old endpoint
 * and, on success, ties the new one to the replicated scene and a fresh spawn handler. The scene's
 * network system is given a plain pointer to the endpoint, so it is detached through
 * WireSceneSystem before the endpoint is reset or replaced.
 */
#include "Engine/GameInstance/NetworkController.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Script/ScriptContext.h"

namespace engine::runtime {

using namespace foundation;
namespace fscript = foundation::script;
using engine::net::BindScope;
using engine::net::NetworkSceneSystem;
using engine::net::ReliableConfig;

namespace {

constexpr const char8_t* kNetworkLogCategory = u8"App";

NetworkController::EndpointOpener DefaultOpener()
{
    NetworkController::EndpointOpener opener;
    opener.host = [](uint16_t port, bool dedicated, BindScope scope, const ReliableConfig& config,
                     uint16_t webSocketPort) {
        // HostServer takes the scope last, after the gateway port, so the arguments change order
        // here.
        return engine::net::NetworkManager::HostServer(core::DefaultAllocator(), port, dedicated, config,
                                                       webSocketPort, scope);
    };
    opener.join = [](core::StringView host, uint16_t port, const ReliableConfig& config) {
        return engine::net::NetworkManager::JoinServer(core::DefaultAllocator(), host, port, config);
    };
    return opener;
}

bool Holds(const engine::net::NetworkManager& endpoint, uint16_t port) noexcept
{
    // Port 0 means no port. Without the first test, a server asked for on 65535, whose gateway
    // port is 0, would match an open endpoint that merely has no gateway.
    return port != 0 && (endpoint.BoundPort() == port || endpoint.WebSocketBoundPort() == port);
}

} // namespace

NetworkController::NetworkController() : m_opener(DefaultOpener())
{
    m_binding.controller = this;
}

NetworkController::~NetworkController()
{
    // Detaching goes through the scene pointer, so a scene that dies before the controller must
    // first be replaced with SetReplicatedScene.
    WireSceneSystem(nullptr);
    m_endpoint.Reset();
}

const ReliableConfig& NetworkController::TransportSettings() noexcept
{
    static const ReliableConfig s_config{};
    return s_config;
}

uint16_t NetworkController::GatewayPortFor(uint16_t port) noexcept
{
    // 7777 gives 7778. 65535 is left out because adding 1 would wrap to 0 in 16 bits, and 0
    // already stands for no gateway.
    return port >= 1 && port <= 65534 ? uint16_t(port + 1) : uint16_t(0);
}

void NetworkController::SetEndpointOpener(EndpointOpener opener)
{
    m_opener = static_cast<EndpointOpener&&>(opener);
}

void NetworkController::ReleasePorts(uint16_t first, uint16_t second)
{
    if (!m_endpoint || !(Holds(*m_endpoint, first) || Holds(*m_endpoint, second)))
        return;
    // The old endpoint would keep the new one from binding: nothing may hold it once it is gone.
    WireSceneSystem(nullptr);
    m_endpoint.Reset();
}

bool NetworkController::Adopt(core::UniquePtr<NetworkManager> opened)
{
    // The new endpoint was opened while the old one existed; only now does the old one go.
    WireSceneSystem(nullptr);
    // The assignment destroys the old endpoint even when the opener returned nothing, so a failed
    // open leaves none behind.
    m_endpoint = static_cast<core::UniquePtr<NetworkManager>&&>(opened);
    if (!m_endpoint)
        return false;
    m_endpoint->SetReplicatedScene(m_replicatedScene);
    WireSceneSystem(m_endpoint.Get());
    // The factory runs once for each adopted endpoint, so handlers are not shared between
    // endpoints.
    if (m_spawnResolverFactory)
        m_endpoint->Replication().SetSpawnHandler(m_spawnResolverFactory());
    return true;
}

bool NetworkController::StartServer(uint16_t port, bool dedicated)
{
    const uint16_t gateway = GatewayPortFor(port);
    // With a server open on 7777 and its gateway on 7778, a start on 7778 wants 7778 and 7779, so
    // the old endpoint closes first. A start on 9000 overlaps neither port, and the old endpoint
    // stays until Adopt.
    ReleasePorts(port, gateway);
    // The condition groups as (dedicated || m_lanHosting), so either one alone opens the server to
    // all interfaces.
    const BindScope scope = dedicated || m_lanHosting ? BindScope::AllInterfaces : BindScope::Loopback;
    core::UniquePtr<NetworkManager> opened =
        m_opener.host ? m_opener.host(port, dedicated, scope, TransportSettings(), gateway)
                      : core::UniquePtr<NetworkManager>();
    if (!Adopt(static_cast<core::UniquePtr<NetworkManager>&&>(opened)))
    {
        core::Logf(core::LogLevel::Error, kNetworkLogCategory, u8"failed to open a server socket on port {}", port);
        return false;
    }
    if (m_endpoint->WebSocketBoundPort() != 0)
        core::Logf(core::LogLevel::Info, kNetworkLogCategory, u8"server listening on port {} (browser gateway ws://:{})",
                   m_endpoint->BoundPort(), m_endpoint->WebSocketBoundPort());
    else
        core::Logf(core::LogLevel::Info, kNetworkLogCategory, u8"server listening on port {}", m_endpoint->BoundPort());
    return true;
}

bool NetworkController::Connect(core::StringView host, uint16_t port)
{
    // An opener without a join function counts as a failed open. Adopt still runs then, and the
    // previous endpoint goes.
    core::UniquePtr<NetworkManager> opened =
        m_opener.join ? m_opener.join(host, port, TransportSettings()) : core::UniquePtr<NetworkManager>();
    if (!Adopt(static_cast<core::UniquePtr<NetworkManager>&&>(opened)))
    {
        core::Logf(core::LogLevel::Error, kNetworkLogCategory, u8"failed to open a client socket");
        return false;
    }
    core::Logf(core::LogLevel::Info, kNetworkLogCategory, u8"connecting to {}:{}", core::EscapeForLog(host), port);
    return true;
}

void NetworkController::StopNetworking()
{
    // Repeated calls are harmless: with no endpoint open this only detaches the scene again and
    // logs nothing.
    WireSceneSystem(nullptr);
    if (!m_endpoint)
        return;
    core::Logf(core::LogLevel::Info, kNetworkLogCategory, u8"networking stopped");
    m_endpoint.Reset();
}

void NetworkController::WireSceneSystem(NetworkManager* endpoint)
{
    if (!m_replicatedScene)
        return;
    if (NetworkSceneSystem* system = m_replicatedScene->GetSystem<NetworkSceneSystem>())
        system->SetEndpoint(endpoint);
}

void NetworkController::SetReplicatedScene(scene::Scene* scene)
{
    if (scene == m_replicatedScene)
        return;
    // WireSceneSystem works on m_replicatedScene, so the old scene must be detached before the
    // pointer changes, and must still exist at this point. Otherwise its system would keep
    // pointing at an endpoint it no longer serves.
    WireSceneSystem(nullptr);
    m_replicatedScene = scene;
    if (m_endpoint)
        m_endpoint->SetReplicatedScene(scene);
    WireSceneSystem(m_endpoint.Get());
}

void NetworkController::SetSpawnResolverFactory(SpawnResolverFactory factory)
{
    m_spawnResolverFactory = SpawnResolverFactory();
    m_spawnResolverFactory = static_cast<SpawnResolverFactory&&>(factory);
}

void NetworkController::InstallScriptBinding(fscript::IScriptContext* context)
{
    m_binding.controller = this;
    if (context)
        context->SetService(u8"net.runtime", &m_binding);
}

} // namespace engine::runtime
