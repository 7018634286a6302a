/*
 * Keeps indices in a byte array as two or four little-endian bytes each, depending on the format.
 * The count bounds reads and writes, and the array may hold more bytes than the count uses. Resize
 * sets the count and rewinds the cursor, after which Add fills the slots in order and ignores
 * values past the end.
 */
#include "Foundation/Geometry/IndexBuffer.h"

#include <cstring>

namespace foundation::geometry {

void IndexBuffer::Reserve(uint32_t n)
{
    // Widened first, since 0x80000000 indices of four bytes would overflow 32 bits.
    const uint64_t need = uint64_t(n) * IndexSize();
    if (m_bytes.Size() < need)
        m_bytes.Resize(need); // zero-fills; the array grows its capacity by max(need, 1.5 x old)
}

void IndexBuffer::Resize(uint32_t n)
{
    Reserve(n);
    // Count and cursor keep their old values in this case.
    if (m_bytes.Size() < uint64_t(n) * IndexSize())
        return; // the allocation failed and was reported
    m_count = n;
    m_cursor = 0;
}

// The 16-bit format keeps only the low half: 70000 is stored as 4464.
void IndexBuffer::Set(uint32_t i, uint32_t value) noexcept
{
    if (i >= m_count)
        return;
    uint8_t* at = m_bytes.Data() + uint64_t(i) * IndexSize();
    if (m_format == Format::Uint16)
    {
        at[0] = uint8_t(value);
        at[1] = uint8_t(value >> 8);
        return;
    }
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
    at[2] = uint8_t(value >> 16);
    at[3] = uint8_t(value >> 24);
}

uint32_t IndexBuffer::Get(uint32_t i) const noexcept
{
    if (i >= m_count)
        return 0;
    const uint8_t* at = m_bytes.Data() + uint64_t(i) * IndexSize();
    if (m_format == Format::Uint16)
        return uint32_t(at[0]) | uint32_t(at[1]) << 8;
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

void IndexBuffer::Add(uint32_t value) noexcept
{
    if (m_cursor >= m_count)
        return;
    Set(m_cursor, value);
    ++m_cursor;
}

void IndexBuffer::Assign(core::Span<const uint32_t> values)
{
    const uint64_t size = values.Size();
    if (size > UINT32_MAX)
        return;
    Resize(uint32_t(size));
    // A count that differs means Resize failed, so nothing is copied.
    if (m_count != size || size == 0)
        return;
    // The engine runs on little-endian machines only, so the 32-bit layout is the values' own.
    if (m_format != Format::Uint16)
    {
        std::memcpy(m_bytes.Data(), values.Data(), size * 4);
        return;
    }
    uint8_t* out = m_bytes.Data();
    const uint32_t* in = values.Data();
    for (uint64_t i = 0; i < size; ++i)
    {
        out[2 * i] = uint8_t(in[i]);
        out[2 * i + 1] = uint8_t(in[i] >> 8);
    }
}

} // namespace foundation::geometry
