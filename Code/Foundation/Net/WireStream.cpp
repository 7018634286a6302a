#include "Foundation/Net/WireStream.h"

#include <cstring>

namespace foundation::net {

namespace {

// out[i] = low `shift` bits carried in | src[i] << shift, for 1 <= shift <= 7. Past the first
// word every output word depends only on the input (its own eight bytes and the top bits of the
// byte before), not on the word written before it, so two words go per step in one 128-bit
// register (SSE2, on every x86-64). Little-endian words keep the stream's byte order. Returns the
// bits carried out.
uint32_t ShiftCopy(uint8_t* out, const uint8_t* src, uint64_t count, uint32_t shift, uint32_t carry) noexcept
{
    if (count < 8)
    {
        for (uint64_t i = 0; i < count; ++i)
        {
            const uint32_t byte = src[i];
            out[i] = uint8_t(carry | (byte << shift));
            carry = byte >> (8 - shift);
        }
        return carry;
    }
    typedef uint64_t Words __attribute__((vector_size(16)));
    const uint32_t back = 64 - shift;
    uint64_t word = 0;
    std::memcpy(&word, src, 8);
    uint64_t shifted = (word << shift) | carry;
    std::memcpy(out, &shifted, 8);
    uint64_t i = 8;
    for (; i + 16 <= count; i += 16)
    {
        Words now, before;
        std::memcpy(&now, src + i, 16);
        std::memcpy(&before, src + i - 8, 16);
        const Words result = (now << shift) | (before >> back);
        std::memcpy(out + i, &result, 16);
    }
    for (; i + 8 <= count; i += 8)
    {
        uint64_t before = 0;
        std::memcpy(&word, src + i, 8);
        std::memcpy(&before, src + i - 8, 8);
        shifted = (word << shift) | (before >> back);
        std::memcpy(out + i, &shifted, 8);
    }
    carry = uint32_t(src[i - 1] >> (8 - shift));
    for (; i < count; ++i)
    {
        const uint32_t byte = src[i];
        out[i] = uint8_t(carry | (byte << shift));
        carry = byte >> (8 - shift);
    }
    return carry;
}

} // namespace

namespace {

// Reports name the unit, never the path of the machine the build ran on.
constexpr const char* kUnit = "Foundation/Net/WireStream";

bool RangedWidthOk(uint32_t bits, const char* operation, int line)
{
    if (bits >= 1 && bits <= 32) [[likely]]
        return true;
    if (detail::ReportWireWidth("bits >= 1 && bits <= 32", operation, line))
        core::DebugBreak();
    return false;
}

uint32_t RangedMask(uint32_t bits)
{
    return bits >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << bits) - 1;
}

} // namespace

bool detail::ReportWireWidth(const char* expression, const char* operation, int line) noexcept
{
    return core::ReportAssertFailure(expression, nullptr, kUnit, line, operation);
}

void BitWriter::WriteFloat(float value)
{
    uint32_t pattern = 0;
    std::memcpy(&pattern, &value, sizeof pattern);
    WriteBits(pattern, 32);
}

void BitWriter::WriteVarU32(uint32_t value)
{
    while (value >= 0x80)
    {
        WriteBits((value & 0x7F) | 0x80, 8);
        value >>= 7;
    }
    WriteBits(value, 8);
}

void BitWriter::WriteFloatRanged(float value, float min, float max, uint32_t bits)
{
    if (!RangedWidthOk(bits, "BitWriter::WriteFloatRanged", __LINE__))
        return;
    const float range = max - min;
    float t = 0.0f;
    if (range > 0.0f)
    {
        t = (value - min) / range;
        if (t > 1.0f)
            t = 1.0f;
        if (t < 0.0f)
            t = 0.0f;
    }
    const uint32_t mask = RangedMask(bits);
    const float maskF = float(mask);
    const float scaled = t * maskF + 0.5f;
    // At 32 bits the float mask rounds up to 2^32, which no u32 holds: compare before converting.
    uint32_t code = 0;
    if (scaled != scaled || scaled <= 0.0f)
        code = 0;
    else if (scaled >= maskF)
        code = mask;
    else
        code = uint32_t(scaled);
    WriteBits(code, bits);
}

void BitWriter::WriteBytes(core::Span<const uint8_t> bytes)
{
    if (bytes.IsEmpty())
        return;
    if (m_pending == 0)
    {
        const uint64_t start = m_bytes.Size();
        m_bytes.ResizeForOverwrite(start + bytes.Size());
        std::memcpy(m_bytes.Data() + start, bytes.Data(), bytes.Size());
        return;
    }
    // Off a byte boundary every byte straddles two: each output byte is the pending low bits and
    // the next byte shifted up, in one pass.
    const uint32_t shift = m_pending;
    uint32_t carry = uint32_t(m_accumulator);
    const uint64_t at = m_bytes.Size();
    m_bytes.ResizeForOverwrite(at + bytes.Size());
    uint8_t* out = m_bytes.Data() + at;
    m_accumulator = ShiftCopy(out, bytes.Data(), bytes.Size(), shift, carry);
}

void BitWriter::Flush()
{
    if (m_pending == 0)
        return;
    m_bytes.PushBack(uint8_t(m_accumulator));
    m_accumulator = 0;
    m_pending = 0;
}

void BitWriter::Reset() noexcept
{
    m_bytes.Clear();
    m_accumulator = 0;
    m_pending = 0;
}

float BitReader::ReadFloat()
{
    const uint32_t pattern = ReadBits(32);
    float value = 0.0f;
    std::memcpy(&value, &pattern, sizeof value);
    return value;
}

uint32_t BitReader::ReadVarU32()
{
    uint32_t value = 0;
    for (uint32_t group = 0; group < 5; ++group)
    {
        const uint32_t bits = ReadBits(8);
        if (group == 4)
            return value | (bits << 28);
        value |= (bits & 0x7F) << (7 * group);
        if (m_error || (bits & 0x80) == 0)
            break;
    }
    return value;
}

float BitReader::ReadFloatRanged(float min, float max, uint32_t bits)
{
    if (!RangedWidthOk(bits, "BitReader::ReadFloatRanged", __LINE__))
        return min;
    const uint32_t code = ReadBits(bits);
    const uint32_t mask = RangedMask(bits);
    const float fraction = mask == 0 ? 0.0f : float(code) / float(mask);
    return min + (max - min) * fraction;
}

void BitReader::SkipBytes(uint64_t count) noexcept
{
    if (m_available == 0)
    {
        const uint64_t left = m_size - m_next;
        if (count <= left)
        {
            m_next += count;
            return;
        }
        m_next = m_size;
        m_error = true;
        return;
    }
    for (uint64_t i = 0; i < count && !m_error; ++i)
        (void)ReadBits(8);
}

void BitReader::ReadBytes(core::Span<uint8_t> out)
{
    if (out.IsEmpty())
        return;
    uint64_t filled = 0;
    if (m_available == 0)
    {
        // On a byte boundary the bytes can be copied as they are.
        const uint64_t left = m_size - m_next;
        filled = out.Size() < left ? out.Size() : left;
        if (filled > 0)
            std::memcpy(out.Data(), m_data + m_next, filled);
        m_next += filled;
    }
    else
    {
        // Each output byte is the held bits and the low bits of the next input byte.
        const uint32_t held = m_available;
        const uint64_t left = m_size - m_next;
        const uint64_t whole = out.Size() < left ? out.Size() : left;
        m_accumulator = ShiftCopy(out.Data(), m_data + m_next, whole, held, uint32_t(m_accumulator));
        m_next += whole;
        filled = whole;
    }
    if (filled == out.Size())
        return;
    // Out of input: what is left of a partial byte goes into the next one, zeros after it.
    out[filled] = uint8_t(ReadBits(8));
    ++filled;
    if (filled < out.Size())
        std::memset(out.Data() + filled, 0, out.Size() - filled);
    m_error = true;
}

} // namespace foundation::net
