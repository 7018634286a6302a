// Bit streams: BitWriter packs fields of any width from 0 to 32 bits one after the other with no
// alignment, BitReader unpacks them. Every datagram, control message, remote call and replicated
// value on the wire is laid out with these two.
//
// Bit order is least significant first throughout: the first bit written lands in bit 0 of the
// first byte, and a field's lowest bit goes first. A multi-byte field that starts on a byte
// boundary is therefore little-endian; one that does not straddles bytes.
//
// A writer owns its bytes (on the allocator it was made with). A reader only views its input: the
// bytes must outlive it. A read past the end never touches memory beyond the view; it sets an error
// flag that stays set, and returns the bits it found (zeros for the rest). So callers read a group
// of fields and check Ok() once. Every length read from the wire must be compared with
// RemainingBits() before anything is allocated for it.
//
// Both are plain values for one thread; widths out of range are contract violations.
#pragma once

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Memory/Allocator.h"

#include <cstdint>

namespace foundation::net {

namespace detail {
// Reports a field width out of range on behalf of the named operation; true when the caller must trap.
bool ReportWireWidth(const char* expression, const char* operation, int line) noexcept;
} // namespace detail

class BitWriter
{
public:
    BitWriter() noexcept : m_bytes(core::DefaultAllocator()) {}
    explicit BitWriter(core::IAllocator& allocator) noexcept : m_bytes(allocator) {}

    // The low `bits` bits of value (0 to 32; 0 writes nothing).
    void WriteBits(uint32_t value, uint32_t bits)
    {
        if (bits > 32) [[unlikely]]
        {
            if (detail::ReportWireWidth("bits <= 32", "BitWriter::WriteBits", __LINE__))
                core::DebugBreak();
            return;
        }
        if (bits == 0)
            return;
        m_accumulator |= (uint64_t(value) & ((uint64_t(1) << bits) - 1)) << m_pending;
        m_pending += bits;
        while (m_pending >= 8)
        {
            m_bytes.PushBack(uint8_t(m_accumulator));
            m_accumulator >>= 8;
            m_pending -= 8;
        }
    }

    void WriteBool(bool value) { WriteBits(value ? 1u : 0u, 1); }
    void WriteU8(uint8_t value) { WriteBits(value, 8); }
    void WriteU16(uint16_t value) { WriteBits(value, 16); }
    void WriteU32(uint32_t value) { WriteBits(value, 32); }
    // Low half first.
    void WriteU64(uint64_t value)
    {
        WriteBits(uint32_t(value), 32);
        WriteBits(uint32_t(value >> 32), 32);
    }
    void WriteI32(int32_t value) { WriteBits(uint32_t(value), 32); }
    // The IEEE 754 single-precision bit pattern.
    void WriteFloat(float value);
    // Unsigned LEB128 in 8-bit groups at the current bit position: 1 group below 128, ... 5 at most.
    void WriteVarU32(uint32_t value);
    // `value` quantised over [min, max] into a `bits`-wide code (1 to 32). Outside the range it is
    // clamped; an empty, inverted or NaN range and a NaN value give code 0.
    void WriteFloatRanged(float value, float min, float max, uint32_t bits);
    // Each byte as an 8-bit field at the current bit position.
    void WriteBytes(core::Span<const uint8_t> bytes);

    // Completes a partial last byte with zero bits; nothing when on a byte boundary.
    void Flush();
    // Flushes, then views every byte written. Writing may go on, from the next byte boundary.
    core::Span<const uint8_t> Data()
    {
        Flush();
        return core::Span<const uint8_t>(m_bytes.Data(), m_bytes.Size());
    }
    // Flushes, then counts the bytes.
    uint64_t ByteCount()
    {
        Flush();
        return m_bytes.Size();
    }
    // Every bit written so far, the pending ones included; does not flush.
    uint64_t BitCount() const noexcept { return m_bytes.Size() * 8 + m_pending; }
    // Empties the stream; the byte array keeps its capacity.
    void Reset() noexcept;

    bool IsByteAligned() const noexcept { return m_pending == 0; }
    // For writers of many whole-byte fields: on a byte boundary, appends `count` bytes for the
    // caller to fill and returns where they start (valid until the next write); null, and nothing
    // appended, off a boundary.
    uint8_t* AppendSpace(uint64_t count)
    {
        if (m_pending != 0)
            return nullptr;
        const uint64_t at = m_bytes.Size();
        m_bytes.ResizeForOverwrite(at + count);
        return m_bytes.Size() == at + count ? m_bytes.Data() + at : nullptr;
    }
    // On a byte boundary, drops every byte from `byteCount` on (nothing when there are no more).
    void TruncateBytes(uint64_t byteCount) noexcept
    {
        if (m_pending == 0 && byteCount < m_bytes.Size())
            m_bytes.Resize(byteCount);
    }

private:
    core::Array<uint8_t> m_bytes;
    uint64_t m_accumulator = 0; // bits not yet moved into m_bytes, the oldest in bit 0
    uint32_t m_pending = 0;     // 0 to 7 between operations
};

class BitReader
{
public:
    explicit BitReader(core::Span<const uint8_t> bytes) noexcept : m_data(bytes.Data()), m_size(bytes.Size()) {}

    // `bits` bits (0 to 32; 0 reads nothing and returns 0), the first read in bit 0.
    uint32_t ReadBits(uint32_t bits)
    {
        if (bits > 32) [[unlikely]]
        {
            if (detail::ReportWireWidth("bits <= 32", "BitReader::ReadBits", __LINE__))
                core::DebugBreak();
            return 0;
        }
        uint32_t result = 0;
        uint32_t got = 0;
        while (got < bits)
        {
            if (m_available == 0)
            {
                if (m_next >= m_size)
                {
                    m_error = true;
                    return result;
                }
                m_accumulator = m_data[m_next++];
                m_available = 8;
            }
            const uint32_t want = bits - got;
            const uint32_t take = want < m_available ? want : m_available;
            result |= uint32_t(m_accumulator & ((uint64_t(1) << take) - 1)) << got;
            m_accumulator >>= take;
            m_available -= take;
            got += take;
        }
        return result;
    }

    bool ReadBool() { return ReadBits(1) != 0; }
    uint8_t ReadU8() { return uint8_t(ReadBits(8)); }
    uint16_t ReadU16() { return uint16_t(ReadBits(16)); }
    uint32_t ReadU32() { return ReadBits(32); }
    uint64_t ReadU64()
    {
        const uint64_t low = ReadBits(32);
        return low | (uint64_t(ReadBits(32)) << 32);
    }
    int32_t ReadI32() { return int32_t(ReadBits(32)); }
    float ReadFloat();
    // At most 5 groups: the fifth is taken whole, so only its low 4 bits reach the result. Stops at
    // the first group that runs out of input.
    uint32_t ReadVarU32();
    // min + (max - min) * code / (2^bits - 1); min when the code could not be read.
    float ReadFloatRanged(float min, float max, uint32_t bits);
    // Fills all of `out` (zero bytes past the end of the input); never grows anything, so the
    // caller bounds the span first (against RemainingBits()).
    void ReadBytes(core::Span<uint8_t> out);

    // For readers of many whole-byte fields: on a byte boundary, the bytes not yet read (a view of
    // the input); empty off one.
    core::Span<const uint8_t> UnreadBytes() const noexcept
    {
        return m_available == 0 ? core::Span<const uint8_t>(m_data + m_next, m_size - m_next)
                                : core::Span<const uint8_t>();
    }
    // Passes over `count` bytes as ReadBytes of them would: past the end it stops at the end and
    // sets the error flag.
    void SkipBytes(uint64_t count) noexcept;

    bool Ok() const noexcept { return !m_error; }
    // Every input byte fetched and every bit of the last one taken; the zero bits that complete a
    // flushed last byte count, so a stream that ended mid-byte is at its end only once they are read.
    bool AtEnd() const noexcept { return m_available == 0 && m_next >= m_size; }
    // The bits still to read: the bound for any length taken from the stream.
    uint64_t RemainingBits() const noexcept { return (m_size - m_next) * 8 + m_available; }

private:
    const uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
    uint64_t m_next = 0;        // index of the next byte to fetch
    uint64_t m_accumulator = 0; // the unread bits of the last fetched byte, the next in bit 0
    uint32_t m_available = 0;   // 0 to 8
    bool m_error = false;       // a read ran out of input; never cleared
};

} // namespace foundation::net
