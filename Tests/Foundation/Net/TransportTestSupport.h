// Test support for the transport: a socket whose traffic the test sees and writes, a reader of
// data packets written independently of the transport, and builders of hand-made datagrams.
#pragma once

#include "Foundation/Net/ReliableTransport.h"
#include "Foundation/Net/WireStream.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace nettest {

using ByteVec = std::vector<uint8_t>;
using foundation::net::DatagramEndpoint;

inline foundation::core::Span<const uint8_t> AsSpan(const ByteVec& b)
{
    return foundation::core::Span<const uint8_t>(b.data(), b.size());
}

// Sent datagrams are recorded; datagrams pushed into `inbox` are what Receive hands out.
class CaptureSocket final : public foundation::net::IDatagramSocket
{
public:
    struct Datagram
    {
        DatagramEndpoint peer;
        ByteVec bytes;
    };

    explicit CaptureSocket(uint64_t local = 1000) : m_local{local} {}

    void Send(const DatagramEndpoint& to, foundation::core::Span<const uint8_t> bytes) override
    {
        sent.push_back({to, ByteVec(bytes.Data(), bytes.Data() + bytes.Size())});
    }
    bool Receive(DatagramEndpoint& from, foundation::core::Array<uint8_t>& buffer) override
    {
        if (inbox.empty())
            return false;
        from = inbox.front().peer;
        buffer.ResizeForOverwrite(inbox.front().bytes.size());
        for (size_t i = 0; i < inbox.front().bytes.size(); ++i)
            buffer[i] = inbox.front().bytes[i];
        inbox.pop_front();
        return true;
    }
    DatagramEndpoint LocalEndpoint() const override { return m_local; }

    void Inject(uint64_t from, ByteVec bytes) { inbox.push_back({DatagramEndpoint{from}, std::move(bytes)}); }

    std::vector<Datagram> sent;
    std::deque<Datagram> inbox;

private:
    DatagramEndpoint m_local;
};

struct WireMessage
{
    uint8_t channel = 0;
    bool reliable = false;
    uint16_t id = 0;
    bool fragment = false;
    uint32_t group = 0, index = 0, count = 0;
    ByteVec payload;
};

struct WirePacket
{
    uint16_t sequence = 0, ack = 0;
    uint32_t ackBits = 0;
    std::vector<WireMessage> messages;
};

// A data packet of the default protocol id, or nothing when `bytes` is anything else.
inline std::optional<WirePacket> ParseData(const ByteVec& bytes)
{
    foundation::net::BitReader r(AsSpan(bytes));
    if (r.ReadU16() != 0xDCE7 || r.ReadU8() != 2)
        return std::nullopt;
    WirePacket p;
    p.sequence = r.ReadU16();
    p.ack = r.ReadU16();
    p.ackBits = r.ReadU32();
    const uint32_t count = r.ReadVarU32();
    for (uint32_t i = 0; i < count && r.Ok(); ++i)
    {
        WireMessage m;
        m.channel = r.ReadU8();
        m.reliable = r.ReadBool();
        if (m.reliable)
        {
            m.id = r.ReadU16();
            m.fragment = r.ReadBool();
            if (m.fragment)
            {
                m.group = r.ReadVarU32();
                m.index = r.ReadVarU32();
                m.count = r.ReadVarU32();
            }
        }
        const uint32_t length = r.ReadVarU32();
        if (uint64_t(length) * 8 > r.RemainingBits())
            return std::nullopt;
        m.payload.resize(length);
        r.ReadBytes(foundation::core::Span<uint8_t>(m.payload.data(), length));
        p.messages.push_back(std::move(m));
    }
    if (!r.Ok())
        return std::nullopt;
    return p;
}

inline ByteVec Control(uint8_t type) { return ByteVec{0xE7, 0xDC, type}; }

// A control packet followed by a cookie or token, little-endian: a challenge or a repeated connect
// request (type 0), an accept (1), a disconnect (3).
inline ByteVec ControlWord(uint8_t type, uint64_t word)
{
    ByteVec b = Control(type);
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(word >> (8 * i)));
    return b;
}

// The u64 after the 3-byte header of a control packet of `type` with a word, or nothing.
inline std::optional<uint64_t> WordOf(const ByteVec& bytes, uint8_t type)
{
    if (bytes.size() != 11 || bytes[0] != 0xE7 || bytes[1] != 0xDC || bytes[2] != type)
        return std::nullopt;
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i)
        word |= uint64_t(bytes[3 + i]) << (8 * i);
    return word;
}

// Connects `from` to the accepting transport over `socket` as a peer would: a plain request, then
// the challenge's cookie sent back. The token of the accept, or nothing when the handshake failed.
inline std::optional<uint64_t> Handshake(CaptureSocket& socket, foundation::net::ReliableTransport& t, uint64_t from)
{
    const size_t before = socket.sent.size();
    socket.Inject(from, Control(0));
    t.Update(0.0f);
    if (socket.sent.size() != before + 1 || socket.sent.back().peer != DatagramEndpoint{from})
        return std::nullopt;
    const std::optional<uint64_t> cookie = WordOf(socket.sent.back().bytes, 0);
    if (!cookie)
        return std::nullopt;
    socket.Inject(from, ControlWord(0, *cookie));
    t.Update(0.0f);
    if (socket.sent.size() != before + 2)
        return std::nullopt;
    return WordOf(socket.sent.back().bytes, 1);
}

// A data packet with the given header and messages, laid out as the protocol says.
inline ByteVec DataPacket(uint16_t sequence, uint16_t ack, uint32_t ackBits, const std::vector<WireMessage>& messages,
                        std::optional<uint32_t> count = std::nullopt)
{
    foundation::net::BitWriter w;
    w.WriteU16(0xDCE7);
    w.WriteU8(2);
    w.WriteU16(sequence);
    w.WriteU16(ack);
    w.WriteU32(ackBits);
    w.WriteVarU32(count ? *count : uint32_t(messages.size()));
    for (const WireMessage& m : messages)
    {
        w.WriteU8(m.channel);
        w.WriteBool(m.reliable);
        if (m.reliable)
        {
            w.WriteU16(m.id);
            w.WriteBool(m.fragment);
            if (m.fragment)
            {
                w.WriteVarU32(m.group);
                w.WriteVarU32(m.index);
                w.WriteVarU32(m.count);
            }
        }
        w.WriteVarU32(uint32_t(m.payload.size()));
        w.WriteBytes(AsSpan(m.payload));
    }
    const auto data = w.Data();
    return ByteVec(data.Data(), data.Data() + data.Size());
}

inline WireMessage Reliable(uint16_t id, ByteVec payload, uint8_t channel = 0)
{
    WireMessage m;
    m.channel = channel;
    m.reliable = true;
    m.id = id;
    m.payload = std::move(payload);
    return m;
}

inline WireMessage Fragment(uint16_t id, uint32_t group, uint32_t index, uint32_t count, ByteVec payload)
{
    WireMessage m = Reliable(id, std::move(payload));
    m.fragment = true;
    m.group = group;
    m.index = index;
    m.count = count;
    return m;
}

} // namespace nettest
