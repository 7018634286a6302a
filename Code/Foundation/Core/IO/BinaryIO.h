// BinaryWriter and BinaryReader: value codecs over any IStream (not owned).
//
// Fixed-size values (integers, floats, Guid halves, header fields) travel as their in-memory bytes,
// which are little-endian on every supported platform. Strings travel as a 4-byte little-endian
// byte count followed by that many UTF-8 bytes, no terminator, no padding.
//
// The ok flag only goes from true to false: a short read or write clears it and later calls still
// perform their stream calls, so users check IsOk once after a batch. One thread at a time.
#pragma once

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::core {

class BinaryWriter
{
public:
    explicit BinaryWriter(IStream& stream) : m_stream(stream) {}

    // One Write of `size` bytes (nothing for 0); a shortfall or a negative size clears the flag.
    bool WriteBytes(const void* source, int64_t size);
    // The byte length as u32 little-endian, then the bytes. A text longer than a u32 can count is
    // refused: nothing is written and the flag is cleared.
    bool WriteString(StringView text);
    bool IsOk() const noexcept { return m_ok; }

private:
    IStream& m_stream;
    bool m_ok = true;
};

class BinaryReader
{
public:
    explicit BinaryReader(IStream& stream) : m_stream(stream) {}

    // One Read of `size` bytes (nothing for 0); a shortfall or a negative size clears the flag.
    bool ReadBytes(void* destination, int64_t size);
    // Reads a length-prefixed string into `out` (emptied first). The reservation is bounded by what
    // the stream can still deliver, so a corrupt length never allocates more than the data; a short
    // read clears the flag and leaves the bytes read so far.
    bool ReadString(String& out);
    bool IsOk() const noexcept { return m_ok; }

private:
    IStream& m_stream;
    bool m_ok = true;
};

} // namespace foundation::core
