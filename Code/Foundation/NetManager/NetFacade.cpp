/*
 * Carries a script's networking calls to the running game's endpoint and brings received remote
 * calls back to script handlers. The controller or endpoint is looked up afresh on each call,
 * through the current script context. Going out, the three rpc functions give CallRpc a payload
 * writer, and the session's role picks the receivers. Coming in, RegisterHandler puts a closure in
 * the endpoint's table that decodes the payload and invokes the delegate, so ReadRpcNumber and
 * ReadRpcText must mirror the writers in rpcNumber and rpcText. The endpoint's ScriptRpcState is
 * shared by both: it caps the runs and marks that a handler is running.
 */
#include "Foundation/NetManager/NetFacade.h"

#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/NetManager/NetworkManager.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"

#include <bit>
#include <mutex>
#include <utility>

namespace foundation::net {

namespace {

constexpr const char8_t* kServiceName = u8"net.runtime";

// The script's port, or false when it is no UDP port: a negative or too large number must not
// wrap onto another port.
bool ToPort(int32_t port, uint16_t& out) noexcept
{
    // The cast alone would turn 65537 into port 1 and -1 into port 65535. Port 0 passes.
    if (port < 0 || port > 65535)
        return false;
    out = uint16_t(port);
    return true;
}

// True when the endpoint is walking its pump into a script handler now; replacing or closing it
// then would free the pump under its own feet, so the script is refused.
bool InsideHandler() noexcept
{
    NetworkManager* endpoint = Net::Endpoint();
    if (!endpoint || endpoint->ScriptRpc().running == 0)
        return false;
    script::FailScriptCall(kNetChangeInsideHandler);
    return true;
}

// Which decoder a handler gets. It is fixed at registration and the payload writers do not send
// it, so both ends must agree on it: a 7-byte text (one length byte and 7 more) sent to a Number
// handler would decode as a double.
enum class PayloadKind
{
    None,
    Number,
    Text,
};

// Wraps the script's handler for the endpoint's table: caps the runs per pump, decodes the
// payload and calls the delegate in its own context (the delegate enters it itself).
void RegisterHandler(const core::String& name, core::RefPtr<script::IScriptDelegate> handler, PayloadKind kind)
{
    if (InsideHandler())
        return;
    NetworkManager* endpoint = Net::Endpoint();
    // A null handler is ignored without a script error, and a handler registered earlier under the
    // name stays.
    if (!endpoint || !handler)
        return;
    NetworkManager::ScriptRpcState& state = endpoint->ScriptRpc();
    const core::StringView view(name.Data(), name.Size());
    // Only a name the table lacks takes a slot, so registering a known name again passes even at
    // the cap of 64.
    if (!endpoint->Rpc().Has(view))
    {
        if (state.handlers >= kMaxScriptRpcHandlers)
        {
            script::FailScriptCall(kTooManyRpcHandlers);
            return;
        }
        ++state.handlers;
    }
    // The closure lives in this endpoint's own table, which is why it can hold the endpoint as a
    // plain pointer.
    endpoint->Rpc().On(view, [endpoint, kind, delegate = std::move(handler)](uint32_t peer, BitReader& arguments) {
        NetworkManager::ScriptRpcState& spent = endpoint->ScriptRpc();
        // Tested before decoding, so a call over the cap costs no more than this comparison.
        // UpdateTransport sets the counter back to 0 at the start of each pump.
        if (spent.ranThisPump >= kMaxScriptRpcCallsPerPump)
        {
            ++spent.dropped;
            return;
        }
        // The peer id comes first. The second value reaches the handler only when a payload was
        // decoded and count became 2.
        core::Variant values[2] = {core::Variant::From(int32_t(peer)), core::Variant()};
        uint64_t count = 1;
        if (kind == PayloadKind::Number)
        {
            double number = 0.0;
            if (!ReadRpcNumber(arguments, number))
                return;
            values[1] = core::Variant::From(number);
            count = 2;
        }
        else if (kind == PayloadKind::Text)
        {
            core::String text;
            if (!ReadRpcText(arguments, text))
                return;
            values[1] = core::Variant::From(std::move(text));
            count = 2;
        }
        // Counted after decoding, so calls with a malformed payload do not use up the cap.
        ++spent.ranThisPump;
        // The table may not change while this closure runs; the delegate is held for the call.
        const core::RefPtr<script::IScriptDelegate> held = delegate;
        // Keeps InsideHandler true for the length of the call, so a script cannot close the
        // endpoint that `spent` refers to. The decrement must follow on every path, or the
        // endpoint would refuse changes from then on.
        ++spent.running;
        // A failing handler has been reported by its backend; the next call runs it again.
        (void)held->Invoke(core::Span<const core::Variant>(values, count));
        --spent.running;
    });
}

} // namespace

// Takes the 64 raw bits of a double, low half first. `value` is written only on success, because a
// short read still returns the bits it found.
bool ReadRpcNumber(BitReader& arguments, double& value)
{
    const uint64_t bits = arguments.ReadU64();
    if (!arguments.Ok())
        return false;
    value = std::bit_cast<double>(bits);
    return true;
}

bool ReadRpcText(BitReader& arguments, core::String& text)
{
    const uint32_t length = arguments.ReadVarU32();
    // The length is the sender's claim, so it is held against the input before any byte is copied:
    // a claim of 300 bytes with 100 left compares 2400 bits with 800 and fails. Length 0 passes
    // and gives an empty text.
    if (!arguments.Ok() || length > kMaxRpcTextBytes || uint64_t(length) * 8 > arguments.RemainingBits())
        return false;
    // Bounded above, so the buffer on the stack covers every length that passes.
    uint8_t bytes[kMaxRpcTextBytes];
    arguments.ReadBytes(core::Span<uint8_t>(bytes, length));
    if (!arguments.Ok())
        return false;
    core::String read(core::StringView(reinterpret_cast<const char8_t*>(bytes), length));
    text = std::move(read);
    return true;
}

core::TypeInfo const& Net::StaticType() noexcept
{
    // Built on the first call and kept until the process ends, so the returned reference stays
    // valid. The quoted names are the ones scripts use.
    static const core::TypeData s_type =
        core::TypeBuilder<Net>("Net", "rtti::net", core::Object::StaticType())
            .Constructor<>()
            .Method<&Net::isServer>("isServer")
            .Method<&Net::isClient>("isClient")
            .Method<&Net::peerCount>("peerCount")
            .Method<&Net::networkTick>("networkTick")
            .Method<&Net::networkTimeMs>("networkTimeMs")
            .Method<&Net::startServer>("startServer")
            .Method<&Net::startDedicatedServer>("startDedicatedServer")
            .Method<&Net::connect>("connect")
            .Method<&Net::disconnect>("disconnect")
            .Method<&Net::rpc>("rpc")
            .Method<&Net::rpcNumber>("rpcNumber")
            .Method<&Net::rpcText>("rpcText")
            .Method<&Net::onRpc>("onRpc")
            .Method<&Net::onRpcNumber>("onRpcNumber")
            .Method<&Net::onRpcText>("onRpcText")
            .Build();
    return s_type.info;
}

void* Net::Resolve() noexcept
{
    script::IScriptContext* context = script::CurrentScriptContext();
    return context ? context->GetService(kServiceName) : nullptr;
}

INetworkController* Net::Controller() noexcept
{
    // A context hands its services out as bare void pointers, so the cast relies on the one under
    // kServiceName being a NetScriptBinding.
    const NetScriptBinding* binding = static_cast<const NetScriptBinding*>(Resolve());
    return binding ? binding->controller : nullptr;
}

NetworkManager* Net::Endpoint() noexcept
{
    INetworkController* controller = Controller();
    return controller ? controller->NetEndpoint() : nullptr;
}

void Net::CallRpc(core::StringView name, const RpcTable::ArgumentWriter& payload)
{
    NetworkManager* endpoint = Endpoint();
    if (!endpoint)
        return;
    NetSession& session = endpoint->Session();
    if (session.IsClient())
        endpoint->Rpc().Call(session, session.ServerPeer(), name, payload, Reliability::Reliable);
    else if (session.IsServer())
        endpoint->Rpc().CallAll(session, name, payload, Reliability::Reliable);
}

bool Net::isServer()
{
    const NetworkManager* endpoint = Endpoint();
    return endpoint && endpoint->Session().IsServer();
}

bool Net::isClient()
{
    const NetworkManager* endpoint = Endpoint();
    return endpoint && endpoint->Session().IsClient();
}

int32_t Net::peerCount()
{
    const NetworkManager* endpoint = Endpoint();
    return endpoint ? int32_t(endpoint->Session().PeerCount()) : 0;
}

double Net::networkTick()
{
    const NetworkManager* endpoint = Endpoint();
    // A double holds whole numbers exactly up to 2^53.
    return endpoint ? double(endpoint->Session().NetworkTick()) : 0.0;
}

double Net::networkTimeMs()
{
    const NetworkManager* endpoint = Endpoint();
    return endpoint ? endpoint->Session().NetworkTimeMs() : 0.0;
}

bool Net::startServer(int32_t port)
{
    INetworkController* controller = Controller();
    uint16_t checked = 0;
    // InsideHandler stays last because it raises the script error itself: without a controller or
    // with a bad port the call just returns false.
    if (!controller || !ToPort(port, checked) || InsideHandler())
        return false;
    return controller->StartServer(checked, false);
}

bool Net::startDedicatedServer(int32_t port)
{
    INetworkController* controller = Controller();
    uint16_t checked = 0;
    if (!controller || !ToPort(port, checked) || InsideHandler())
        return false;
    return controller->StartServer(checked, true);
}

bool Net::connect(const core::String& host, int32_t port)
{
    INetworkController* controller = Controller();
    uint16_t checked = 0;
    if (!controller || !ToPort(port, checked) || InsideHandler())
        return false;
    uint32_t address = 0;
    if (host.Size() <= NetworkManager::kMaxHostBytes &&
        core::sys::ParseIPv4(core::detail::NullTerminated(core::StringView(host.Data(), host.Size())).CStr(),
                             &address) &&
        !IsPeerAddress(address))
    {
        script::FailScriptCall(kNotAPeerAddress);
        return false;
    }
    return controller->Connect(core::StringView(host.Data(), host.Size()), checked);
}

void Net::disconnect()
{
    if (INetworkController* controller = Controller(); controller && !InsideHandler())
        controller->StopNetworking();
}

void Net::rpc(const core::String& name)
{
    CallRpc(core::StringView(name.Data(), name.Size()), RpcTable::ArgumentWriter());
}

void Net::rpcNumber(const core::String& name, double value)
{
    // The bit pattern travels unchanged, so NaN, infinities and negative zero arrive as they were
    // sent.
    CallRpc(core::StringView(name.Data(), name.Size()),
            [value](BitWriter& message) { message.WriteU64(std::bit_cast<uint64_t>(value)); });
}

void Net::rpcText(const core::String& name, const core::String& text)
{
    // A text the receiver would refuse is not sent at all.
    if (text.Size() > kMaxRpcTextBytes)
    {
        script::FailScriptCall(kRpcTextTooLong);
        return;
    }
    CallRpc(core::StringView(name.Data(), name.Size()), [copy = text](BitWriter& message) {
        // The limit checked above keeps this cast from losing bits. The length takes one byte
        // below 128 and two up to 4096: 300 goes out as 0xAC 0x02.
        message.WriteVarU32(uint32_t(copy.Size()));
        message.WriteBytes(core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(copy.Data()), copy.Size()));
    });
}

void Net::onRpc(const core::String& name, core::RefPtr<script::IScriptDelegate> handler)
{
    RegisterHandler(name, std::move(handler), PayloadKind::None);
}

void Net::onRpcNumber(const core::String& name, core::RefPtr<script::IScriptDelegate> handler)
{
    RegisterHandler(name, std::move(handler), PayloadKind::Number);
}

void Net::onRpcText(const core::String& name, core::RefPtr<script::IScriptDelegate> handler)
{
    RegisterHandler(name, std::move(handler), PayloadKind::Text);
}

void RegisterNetScriptFacade()
{
    static std::once_flag s_once;
    // StartNetworking comes through here on each start with a non-zero mode. A thread that arrives
    // during the first registration waits until it is complete.
    std::call_once(s_once, [] {
        core::GlobalTypeRegistry().Register(Net::StaticType(), core::kRuntimeTypeDomain);
        script::RegisterExtraFacadeName(u8"Net");
    });
}

} // namespace foundation::net
