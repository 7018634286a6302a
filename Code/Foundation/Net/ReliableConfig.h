// ReliableConfig: the settings of the reliable transport, one record per endpoint (copied by the
// transport). The defaults are what every game endpoint uses.
#pragma once

#include <cstdint>

namespace foundation::net {

struct ReliableConfig
{
    uint16_t protocolId = 0xDCE7;   // datagrams of another protocol are ignored
    float keepAliveMs = 100.0f;
    float connectRetryMs = 100.0f;
    float timeoutMs = 5000.0f;
    float minRtoMs = 20.0f;         // resend time-out bounds
    float maxRtoMs = 1000.0f;
    uint32_t maxMessageBytes = 262144;
    uint32_t maxDatagramBytes = 1200;
};

} // namespace foundation::net
