// IndexBuffer: the index list of a CPU mesh, 16- or 32-bit little-endian indices in one byte array
// that is uploaded to the GPU unchanged. A fixed-size buffer: callers Resize and then fill with Set
// or Add; nothing grows on its own, and every out-of-range access is ignored rather than reported.
//
// Threads: a plain value; filled by one thread, then read by any.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"

#include <cstdint>

namespace foundation::geometry {

class IndexBuffer
{
public:
    // Stored as 8 bits; any value other than Uint16 counts as 32-bit.
    enum class Format : uint8_t
    {
        Uint16 = 0,
        Uint32 = 1,
    };

    explicit IndexBuffer(Format format = Format::Uint32) noexcept : m_format(format) {}

    Format GetFormat() const noexcept { return m_format; }
    // 2 or 4 bytes.
    uint32_t IndexSize() const noexcept { return m_format == Format::Uint16 ? 2u : 4u; }
    uint32_t Count() const noexcept { return m_count; }
    // Count x IndexSize bytes: what the GPU reads.
    uint64_t DataSize() const noexcept { return uint64_t(m_count) * IndexSize(); }
    // Null when the count is 0.
    const uint8_t* RawData() const noexcept { return m_count == 0 ? nullptr : m_bytes.Data(); }

    // At least n indices' worth of zero-filled bytes (capacity grows to max(need, 1.5 x old));
    // never shrinks, count unchanged.
    void Reserve(uint32_t n);
    // Count n (bytes as Reserve), cursor back to 0.
    void Resize(uint32_t n);
    // Count and cursor 0; the bytes stay allocated.
    void Clear() noexcept
    {
        m_count = 0;
        m_cursor = 0;
    }
    // Ignored at or past the count; 16-bit buffers keep the low 16 bits.
    void Set(uint32_t i, uint32_t value) noexcept;
    // 0 at or past the count.
    uint32_t Get(uint32_t i) const noexcept;
    // Stores at the cursor and advances it while the cursor is below the count; otherwise nothing.
    void Add(uint32_t value) noexcept;
    void AddTriangle(uint32_t i0, uint32_t i1, uint32_t i2) noexcept
    {
        Add(i0);
        Add(i1);
        Add(i2);
    }
    // Resize(values.Size()) and Set of every value in one pass: the cooked-mesh path.
    void Assign(core::Span<const uint32_t> values);

private:
    core::Array<uint8_t> m_bytes; // on the default allocator; Size() is the bytes allocated so far
    uint32_t m_count = 0;
    uint32_t m_cursor = 0;
    Format m_format;
};

} // namespace foundation::geometry
