// HttpFetch: one HTTP/1.1 request over a fresh TCP connection, waiting for the whole response
// within one time budget for connecting, sending and receiving.
//
// It BLOCKS its caller: the host name lookup blocks for as long as the resolver takes (outside the
// budget), and every step that must wait sleeps in poll on the socket until it is ready or the
// budget, wall time on the monotonic clock, is spent. The game never calls it on the main thread;
// call it from a worker or a tool.
//
// The request's fields may come from scripts or settings, so all of them are checked before any
// socket is opened (method a token, target without control bytes or spaces, host a dotted IPv4
// address or a DNS name, header names tokens and values without CR, LF or NUL); a request that
// fails gets "invalid request" and no connection is made. The response is bounded as it arrives:
// at most kMaxResponseBody body bytes, chunked answers decoded, interim 1xx answers skipped, and
// no body read after HEAD, 204 or 304 (HttpMessageParser).
//
// Failures are returned as exact texts and never logged:
// "invalid request", "could not open a socket to {host}:{port}", "connect to {host}:{port} failed",
// "connect to {host}:{port} timed out", "connection closed while sending the request",
// "request send timed out", "malformed HTTP response", "response read timed out",
// "connection closed mid-response".
//
// Threads: any thread; calls share nothing.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Http/HttpMessage.h"

#include <cstdint>

namespace foundation::http {

// The largest response body HttpFetch accepts (16 MiB).
inline constexpr uint64_t kMaxResponseBody = 16777216;

// Sends `request` to host:port and returns the response (status, headers in received order,
// body), or the failure's text. An empty method is sent as "GET", an empty target as "/"; the
// "Host" field carries the port when it is not 80. `timeoutMs` is the wall time all steps share,
// from the connect on: with 0, any step that would have to wait fails at once with its time-out text.
core::Result<HttpResponse, core::String> HttpFetch(core::StringView host, uint16_t port, const HttpRequest& request,
                                                   uint32_t timeoutMs);

} // namespace foundation::http
