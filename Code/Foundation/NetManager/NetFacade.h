// Net: the script-visible networking API. Game scripts call it on the facade name "Net" to host,
// join and leave, ask about the role, the peers and the network clock, send remote calls (none,
// one number or one text as the payload) and receive them through script handlers.
//
// The facade keeps no state of its own: every call finds the running game's INetworkController
// through the current script context's service "net.runtime" (a NetScriptBinding) and acts on the
// controller or on the NetworkManager it holds. Without a context, the service or a controller,
// every function does nothing and returns false, 0 or 0.0; the queries and the remote calls do the
// same while the game has no endpoint. Scripts never pick an interface: the controller binds.
//
// Handlers ("onRpc", "onRpcNumber", "onRpcText") are registered on the endpoint open at the time
// of the call (they go with it) and run as IScriptDelegates in their own script context, under its
// budgets, with the sending peer's id and the number or text. Caps: kMaxScriptRpcHandlers names
// per endpoint (past it the call is the script's error) and kMaxScriptRpcCallsPerPump handler
// runs per endpoint per transport pump (the rest are dropped and counted). A received call whose
// payload does not decode (ReadRpcNumber, ReadRpcText) is dropped without a log line. While a
// handler runs, the endpoint it runs on cannot be replaced or closed from script (the pump is still
// walking it): startServer, startDedicatedServer, connect, disconnect and the handler registrations
// fail as the script's error there.
//
// Threads: main thread, from script code.
#pragma once

#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Net/Rpc.h"
#include "Foundation/Net/WireStream.h"

#include <cstdint>

namespace foundation::script {
class IScriptDelegate;
}

namespace foundation::net {

class INetworkController;
class NetworkManager;

// The longest text an "rpcText" payload may carry, in bytes.
inline constexpr uint32_t kMaxRpcTextBytes = 4096;
// Script handler names per endpoint.
inline constexpr uint32_t kMaxScriptRpcHandlers = 64;
// Script handler runs per endpoint per transport pump.
inline constexpr uint32_t kMaxScriptRpcCallsPerPump = 256;

// Script faults of the handler registrations and of networking changes inside a handler.
inline constexpr const char* kTooManyRpcHandlers =
    "Net.onRpc: at most 64 remote-call handlers per endpoint (InvalidArgument)";
inline constexpr const char* kRpcTextTooLong = "Net.rpcText: a text is at most 4096 bytes (InvalidArgument)";
inline constexpr const char* kNotAPeerAddress =
    "Net.connect: 0.0.0.0 and 255.255.255.255 are no game peer's address (InvalidArgument)";
inline constexpr const char* kNetChangeInsideHandler =
    "Net: networking cannot be started, stopped or given handlers inside a remote-call handler (InvalidArgument)";

// The decoders behind the handlers, over a reader positioned behind the call's hash. False (and
// the call is dropped) when the payload is short. A text's VarU32 length must be at most
// kMaxRpcTextBytes and at most what is left of the payload; nothing is allocated before that.
bool ReadRpcNumber(BitReader& arguments, double& value);
bool ReadRpcText(BitReader& arguments, core::String& text);

class Net final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Net" in "rtti::net", base Object, constructible without arguments, the twelve static
    // methods in their script order followed by the three handler registrations.
    static core::TypeInfo const& StaticType() noexcept;

    // The current context's "net.runtime" service, or null.
    static void* Resolve() noexcept;
    // The controller behind the service, or null.
    static INetworkController* Controller() noexcept;
    // The controller's endpoint, or null.
    static NetworkManager* Endpoint() noexcept;
    // One reliable remote call: a client's to its server, a server's to every peer; nothing
    // without an endpoint or a role. `payload` may be empty.
    static void CallRpc(core::StringView name, const RpcTable::ArgumentWriter& payload);

    static bool isServer();
    static bool isClient();
    static int32_t peerCount();
    static double networkTick();
    static double networkTimeMs();
    // Ports outside 0..65535 return false and change nothing.
    static bool startServer(int32_t port);
    static bool startDedicatedServer(int32_t port);
    // Answers at once: a name is looked up off the frame and a failure logged later. 0.0.0.0 and
    // the broadcast address are the script's error (kNotAPeerAddress).
    static bool connect(const core::String& host, int32_t port);
    static void disconnect();
    static void rpc(const core::String& name);
    static void rpcNumber(const core::String& name, double value);
    // A text longer than kMaxRpcTextBytes is the script's error and is not sent.
    static void rpcText(const core::String& name, const core::String& text);

    // handler(peer) / handler(peer, number) / handler(peer, text) for each call of `name` that
    // reaches the current endpoint; nothing without one.
    static void onRpc(const core::String& name, core::RefPtr<script::IScriptDelegate> handler);
    static void onRpcNumber(const core::String& name, core::RefPtr<script::IScriptDelegate> handler);
    static void onRpcText(const core::String& name, core::RefPtr<script::IScriptDelegate> handler);
};

// Net in the run-time domain of the global registry and "Net" as a facade name; once per process,
// later calls do nothing.
void RegisterNetScriptFacade();

} // namespace foundation::net
