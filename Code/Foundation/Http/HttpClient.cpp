#include "Foundation/Http/HttpClient.h"

#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/Net/TcpSocket.h"

#include <cstring>

#include <poll.h>

namespace foundation::http {

namespace {

using Fetched = core::Result<HttpResponse, core::String>;

constexpr uint64_t kMaxHostBytes = 253;
constexpr uint64_t kReadBytes = 16384; // on the caller's stack; larger reads mean fewer calls for a large body

bool IsValidTarget(core::StringView target) noexcept
{
    for (char8_t c : target)
        if (uint8_t(c) <= 0x20 || uint8_t(c) == 0x7F)
            return false;
    return true;
}

// A dotted IPv4 address is made of digits and dots, so it passes the same check as a DNS name.
bool IsValidHost(core::StringView host) noexcept
{
    if (host.IsEmpty() || host.Size() > kMaxHostBytes)
        return false;
    for (char8_t c : host)
    {
        const bool ok = (c >= u8'a' && c <= u8'z') || (c >= u8'A' && c <= u8'Z') || (c >= u8'0' && c <= u8'9') ||
                        c == u8'-' || c == u8'.';
        if (!ok)
            return false;
    }
    return true;
}

bool IsValidHeaderValue(core::StringView value) noexcept
{
    for (char8_t c : value)
        if (c == u8'\r' || c == u8'\n' || c == 0)
            return false;
    return true;
}

bool IsValidRequest(core::StringView host, const HttpRequest& request) noexcept
{
    if (!request.method.IsEmpty() && !IsHttpToken(request.method))
        return false;
    if (!IsValidTarget(request.target) || !IsValidHost(host))
        return false;
    for (const HttpHeader& header : request.headers)
        if (!IsHttpToken(header.name) || !IsValidHeaderValue(header.value))
            return false;
    return true;
}

core::String RequestHead(core::StringView host, uint16_t port, const HttpRequest& request)
{
    core::String head;
    head.Append(request.method.IsEmpty() ? core::StringView(u8"GET") : request.method.GetView());
    head.Append(u8" ");
    head.Append(request.target.IsEmpty() ? core::StringView(u8"/") : request.target.GetView());
    head.Append(u8" HTTP/1.1\r\nHost: ");
    head.Append(host);
    // Without the port a server holding several virtual hosts would pick the one of port 80.
    if (port != 80)
        head.Append(core::Format(u8":{}", uint32_t(port)));
    head.Append(u8"\r\n");
    for (const HttpHeader& header : request.headers)
    {
        head.Append(header.name);
        head.Append(u8": ");
        head.Append(header.value);
        head.Append(u8"\r\n");
    }
    head.Append(core::Format(u8"Content-Length: {}\r\n", uint64_t(request.body.Size())));
    head.Append(u8"Connection: close\r\n\r\n");
    return head;
}

// The one time budget shared by every step, counted on the monotonic clock from the start of
// the fetch; each wait sleeps in poll until the socket is ready or the budget is spent.
class Budget
{
public:
    explicit Budget(uint32_t timeoutMs) noexcept
        : m_deadlineNs(core::sys::GetTicks() + uint64_t(timeoutMs) * 1000000u)
    {
    }
    // Waits until the socket can take (`forWrite`) or give bytes, or the budget ends; false,
    // without waiting, once none is left.
    bool Wait(const net::TcpSocket& socket, bool forWrite) noexcept
    {
        const uint64_t now = core::sys::GetTicks();
        if (now >= m_deadlineNs)
            return false;
        // Rounded up, so the wait never ends before the deadline and spins.
        const uint64_t leftMs = (m_deadlineNs - now + 999999u) / 1000000u;
        pollfd entry{};
        entry.fd = int(socket.Handle());
        entry.events = forWrite ? POLLOUT : POLLIN;
        ::poll(&entry, 1, leftMs > 0x7FFFFFFF ? 0x7FFFFFFF : int(leftMs));
        return true;
    }

private:
    uint64_t m_deadlineNs;
};

// Sends all of `bytes`; empty on success, else the failure's text.
core::String SendAll(net::TcpSocket& socket, core::Span<const uint8_t> bytes, Budget& budget)
{
    uint64_t sent = 0;
    while (sent < bytes.Size())
    {
        const int64_t n = socket.Send(core::Span<const uint8_t>(bytes.Data() + sent, bytes.Size() - sent));
        if (n < 0)
            return core::String(u8"connection closed while sending the request");
        if (n > 0)
        {
            sent += uint64_t(n);
            continue;
        }
        if (!budget.Wait(socket, true))
            return core::String(u8"request send timed out");
    }
    return core::String();
}

} // namespace

core::Result<HttpResponse, core::String> HttpFetch(core::StringView host, uint16_t port, const HttpRequest& request,
                                                   uint32_t timeoutMs)
{
    if (!IsValidRequest(host, request))
        return Fetched(core::String(u8"invalid request"));

    // The socket closes when it leaves this scope, on every path.
    net::TcpSocket socket = net::TcpSocket::Connect(host, port);
    Budget budget(timeoutMs); // started after the name lookup, which it does not count
    if (!socket.IsOpen())
        return Fetched(core::Format(u8"could not open a socket to {}:{}", host, uint32_t(port)));
    for (;;)
    {
        const int32_t status = socket.ConnectStatus();
        if (status == 1)
            break;
        if (status < 0)
            return Fetched(core::Format(u8"connect to {}:{} failed", host, uint32_t(port)));
        if (!budget.Wait(socket, true))
            return Fetched(core::Format(u8"connect to {}:{} timed out", host, uint32_t(port)));
    }

    const core::String head = RequestHead(host, port, request);
    core::String failure = SendAll(
        socket, core::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(head.Data()), head.Size()), budget);
    if (failure.IsEmpty())
        failure = SendAll(socket, core::Span<const uint8_t>(request.body.Data(), request.body.Size()), budget);
    if (!failure.IsEmpty())
        return Fetched(static_cast<core::String&&>(failure));

    HttpMessageParser parser(HttpMessageParser::Mode::Response, kMaxResponseBody);
    parser.SetAnswersHead(request.method.GetView() == core::StringView(u8"HEAD"));
    uint8_t buffer[kReadBytes];
    for (;;)
    {
        const int64_t n = socket.Receive(core::Span<uint8_t>(buffer, kReadBytes));
        if (n > 0)
        {
            const uint8_t state = parser.Push(core::Span<const uint8_t>(buffer, uint64_t(n)));
            if (state == HttpMessageParser::kComplete)
                break;
            if (state == HttpMessageParser::kError)
                return Fetched(core::String(u8"malformed HTTP response"));
            continue;
        }
        if (n == 0)
        {
            if (!budget.Wait(socket, false))
                return Fetched(core::String(u8"response read timed out"));
            continue;
        }
        if (parser.OnPeerClosed() == HttpMessageParser::kComplete)
            break;
        return Fetched(core::String(u8"connection closed mid-response"));
    }

    HttpResponse response;
    response.status = parser.Status();
    response.headers = static_cast<core::Array<HttpHeader>&&>(parser.Headers());
    response.body = static_cast<core::Array<uint8_t>&&>(parser.Body());
    return Fetched(static_cast<HttpResponse&&>(response));
}

} // namespace foundation::http
