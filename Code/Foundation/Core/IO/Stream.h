// Byte streams: IStream, the one stream abstraction of the engine, and its general implementations
// FileStream (a platform file), MemoryStream (a growable buffer) and BufferedStream (a buffering
// decorator over another stream).
//
// Sizes, offsets and positions are signed 64-bit: a negative size or position means an error (or,
// passed in, an invalid request that does nothing), so no caller can mistake a failure for a huge
// size and allocate from it. Read and Write return the bytes transferred, 0 at the end or on error.
//
// None of these types is synchronised: a stream belongs to one thread at a time.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>
#include <cstring>

namespace foundation::core {

class IStream
{
public:
    virtual ~IStream() = default;

    // Bytes read into `destination`: 0 at the end, on error, or for a size of 0 or less.
    virtual int64_t Read(void* destination, int64_t size) = 0;
    // Bytes written from `source`: 0 on error or for a size of 0 or less; fewer than asked when
    // the stream could not take them all.
    virtual int64_t Write(const void* source, int64_t size) = 0;
    // The new position from the start, or -1 when the seek is refused.
    virtual int64_t Seek(int64_t offset, sys::SeekOrigin origin) = 0;
    // The current position, -1 on error.
    virtual int64_t Tell() const = 0;
    // The total size in bytes, -1 on error.
    virtual int64_t Size() const = 0;
    virtual bool IsValid() const = 0;
};

// A platform file. Owns the handle and closes it on destruction. A path holding a NUL byte never
// opens (the system would see only the part before it).
class FileStream final : public IStream
{
public:
    FileStream(StringView path, sys::FileMode mode);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    int64_t Read(void* destination, int64_t size) override;
    int64_t Write(const void* source, int64_t size) override;
    int64_t Seek(int64_t offset, sys::SeekOrigin origin) override;
    int64_t Tell() const override;
    int64_t Size() const override;
    bool IsValid() const override { return m_handle != -1; }

private:
    int64_t m_handle = -1;
};

namespace detail {

// Reads up to `size` bytes of `bytes` from `position` (which must not pass `end`) and advances it.
inline int64_t ReadFromBlock(const uint8_t* bytes, uint64_t end, uint64_t& position, void* destination, int64_t size)
{
    if (size <= 0)
        return 0;
    const uint64_t available = end - position;
    const uint64_t count = static_cast<uint64_t>(size) < available ? static_cast<uint64_t>(size) : available;
    if (count != 0)
        std::memcpy(destination, bytes + position, count);
    position += count;
    return static_cast<int64_t>(count);
}

} // namespace detail

// A growable in-memory buffer (first 64 bytes, then doubling). Owns the buffer, on its allocator.
class MemoryStream final : public IStream
{
public:
    explicit MemoryStream(IAllocator& allocator);

    // Inline: serializers move a few bytes per call, so the call is most of the cost.
    int64_t Read(void* destination, int64_t size) override
    {
        return detail::ReadFromBlock(m_bytes.Data(), m_bytes.Size(), m_position, destination, size);
    }
    // Always takes every byte (allocation failure is the container's contract violation).
    int64_t Write(const void* source, int64_t size) override
    {
        // Appending within the capacity stays inline; growing goes out of line.
        if (size > 0)
        {
            if (uint8_t* at = Extend(static_cast<uint64_t>(size)))
            {
                std::memcpy(at, source, static_cast<size_t>(size));
                return size;
            }
        }
        return WriteSlow(source, size);
    }
    // Appending at the end within the capacity: the next `size` bytes, added to the stream and
    // the position moved past them, for the caller to fill at once (they are not cleared first);
    // null, with nothing changed, otherwise (Write then grows the buffer).
    [[gnu::always_inline]] uint8_t* Extend(uint64_t size) noexcept
    {
        if (m_position != m_bytes.Size() || size > m_bytes.Capacity() - m_position)
            return nullptr;
        m_bytes.ResizeForOverwrite(m_position + size);
        uint8_t* at = m_bytes.Data() + m_position;
        m_position += size;
        return at;
    }
    // Targets below 0 or beyond the size are refused; seeking exactly to the size is allowed.
    int64_t Seek(int64_t offset, sys::SeekOrigin origin) override;
    int64_t Tell() const override { return static_cast<int64_t>(m_position); }
    int64_t Size() const override { return static_cast<int64_t>(m_bytes.Size()); }
    bool IsValid() const override { return true; }

    // The contents; valid until the next write or Clear.
    Span<const uint8_t> Bytes() const { return Span<const uint8_t>(m_bytes.Data(), m_bytes.Size()); }
    // The next `size` bytes where they lie, the position moved past them (valid as Bytes() is);
    // null, with the position unchanged, when fewer are left.
    const uint8_t* Consume(uint64_t size) noexcept
    {
        if (size > m_bytes.Size() - m_position)
            return nullptr;
        const uint8_t* at = m_bytes.Data() + m_position;
        m_position += size;
        return at;
    }
    // The bytes at the position (the end when none are left), valid as Bytes() is.
    const uint8_t* Peek() const noexcept { return m_bytes.Data() + m_position; }
    // Empties the stream; the storage stays allocated for reuse.
    void Clear();

private:
    int64_t WriteSlow(const void* source, int64_t size);

    Array<uint8_t> m_bytes;
    uint64_t m_position = 0;
};

// Buffers reads and writes to an inner stream (not owned; it must outlive this one) in blocks of the
// buffer size. Switching between reading and writing, Seek and destruction keep the inner stream at
// the logical position. A failed or short inner write loses data: it is recorded, the pending bytes
// are dropped, and from then on Write returns 0 and Flush returns false.
class BufferedStream final : public IStream
{
public:
    // The buffer holds max(bufferSize, 1) bytes, from DefaultAllocator().
    BufferedStream(IStream& inner, uint64_t bufferSize);
    // Writes out pending bytes; the inner stream is neither flushed nor closed.
    ~BufferedStream() override;
    BufferedStream(const BufferedStream&) = delete;
    BufferedStream& operator=(const BufferedStream&) = delete;

    int64_t Read(void* destination, int64_t size) override;
    // `size` when all bytes were taken; 0 when an inner write failed during this call or before.
    int64_t Write(const void* source, int64_t size) override;
    int64_t Seek(int64_t offset, sys::SeekOrigin origin) override;
    int64_t Tell() const override;
    // The inner stream's size; bytes still waiting in the write buffer are not counted.
    int64_t Size() const override { return m_inner.Size(); }
    bool IsValid() const override { return m_inner.IsValid(); }

    // Writes pending bytes in one inner Write, then drops any read-ahead (the next Read continues at
    // the inner stream's position). False when any inner write has failed or fallen short.
    bool Flush();
    bool FlushWrites() { return Flush(); }
    // Brings the inner stream to the logical position and returns to idle.
    void SyncForSeek();

private:
    enum class Mode : uint8_t
    {
        Idle = 0,
        Reading = 1,
        Writing = 2,
    };

    // Writes the buffered bytes (if any) in one inner Write and records a shortfall.
    void WritePending();
    // Seeks the inner stream back over read-ahead that was not handed out.
    void RewindReadAhead();

    IStream& m_inner;
    Array<uint8_t> m_buffer;
    uint64_t m_position = 0;
    uint64_t m_fill = 0;
    Mode m_mode = Mode::Idle;
    bool m_writeFailed = false;
};

} // namespace foundation::core
