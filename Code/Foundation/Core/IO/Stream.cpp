/*
 * Implements the file, memory and buffering streams. FileStream forwards to the platform layer and
 * turns its negative results into the stream conventions. MemoryStream keeps its position at or
 * below its size, which its reads rely on when they subtract the two. BufferedStream uses one
 * buffer for both directions: while reading, m_position is the next unread byte below m_fill;
 * while writing, it counts the bytes still pending. Each change of direction therefore has to
 * settle the buffer with the inner stream before those fields are reused.
 */
#include "Foundation/Core/IO/Stream.h"

#include "Foundation/Core/Platform/SystemUtils.h"

#include <cstring>

namespace foundation::core {

// --- FileStream ---

FileStream::FileStream(StringView path, sys::FileMode mode)
{
    // Leaving here keeps the handle at -1, so IsValid reports false and the destructor closes
    // nothing.
    if (detail::HasEmbeddedNul(path))
        return;
    detail::NullTerminated terminated(path);
    m_handle = sys::FileOpen(terminated.CStr(), mode);
}

FileStream::~FileStream()
{
    if (m_handle != -1)
        sys::FileClose(m_handle);
}

int64_t FileStream::Read(void* destination, int64_t size)
{
    // Without this test a negative size would turn into a huge size_t in the cast below.
    if (size <= 0)
        return 0;
    int64_t result = sys::FileRead(m_handle, destination, static_cast<size_t>(size));
    return result < 0 ? 0 : result;
}

int64_t FileStream::Write(const void* source, int64_t size)
{
    if (size <= 0)
        return 0;
    int64_t result = sys::FileWrite(m_handle, source, static_cast<size_t>(size));
    return result < 0 ? 0 : result;
}

int64_t FileStream::Seek(int64_t offset, sys::SeekOrigin origin)
{
    int64_t position = sys::FileSeek(m_handle, offset, origin);
    return position < 0 ? -1 : position;
}

int64_t FileStream::Tell() const { return sys::FileSeek(m_handle, 0, sys::SeekOrigin::Current); }

int64_t FileStream::Size() const { return sys::FileSize(m_handle); }

// --- MemoryStream ---

MemoryStream::MemoryStream(IAllocator& allocator) : m_bytes(allocator) {}

// Takes what the inline path declines: sizes of 0 or less, writes that start before the end, and
// appends beyond the capacity.
int64_t MemoryStream::WriteSlow(const void* source, int64_t size)
{
    if (size <= 0)
        return 0;
    uint64_t n = static_cast<uint64_t>(size);
    uint64_t end = m_position + n;
    // A write that ends inside the contents only overwrites: with size 10, position 2 and 4 bytes,
    // `end` is 6 and the size stays 10. One that crosses the end grows the size to `end`.
    if (end > m_bytes.Size())
    {
        if (end > m_bytes.Capacity())
        {
            // Starting from an empty buffer, a write of 100 bytes tries 64, then reserves 128.
            uint64_t capacity = m_bytes.Capacity() != 0 ? m_bytes.Capacity() : 64;
            // Doubling past 2^63 would wrap to 0 and never reach `end`; ask for `end` itself then.
            while (capacity < end)
                capacity = capacity > UINT64_MAX / 2 ? end : capacity * 2;
            m_bytes.Reserve(capacity);
            if (m_bytes.Capacity() < end)
                return 0; // the allocation failed and was reported
        }
        // The position is never past the size, so the copy below writes every byte added.
        m_bytes.ResizeForOverwrite(end);
    }
    std::memcpy(m_bytes.Data() + m_position, source, n);
    m_position = end;
    return size;
}

int64_t MemoryStream::Seek(int64_t offset, sys::SeekOrigin origin)
{
    int64_t base = 0;
    if (origin == sys::SeekOrigin::Current)
        base = static_cast<int64_t>(m_position);
    else if (origin == sys::SeekOrigin::End)
        base = static_cast<int64_t>(m_bytes.Size());
    int64_t target = 0;
    // The sum is checked for overflow before the range test, so an extreme offset is refused
    // instead of wrapping into a valid position. A refused seek leaves m_position as it was.
    if (__builtin_add_overflow(base, offset, &target) || target < 0 ||
        static_cast<uint64_t>(target) > m_bytes.Size())
        return -1;
    m_position = static_cast<uint64_t>(target);
    return target;
}

void MemoryStream::Clear()
{
    m_bytes.Clear();
    m_position = 0;
}

// --- BufferedStream ---

BufferedStream::BufferedStream(IStream& inner, uint64_t bufferSize) : m_inner(inner)
{
    // At least one byte is needed: with an empty buffer the loop in Write would copy nothing on
    // each pass and never end.
    m_buffer.Resize(bufferSize != 0 ? bufferSize : 1);
}

BufferedStream::~BufferedStream()
{
    if (m_mode == Mode::Writing)
        WritePending();
}

void BufferedStream::WritePending()
{
    if (m_position == 0)
        return;
    int64_t pending = static_cast<int64_t>(m_position);
    if (m_inner.Write(m_buffer.Data(), pending) != pending)
        m_writeFailed = true;
    // Reset after a failure too, so the same bytes are not sent a second time by a later call.
    m_position = 0;
}

// The inner stream stands at the end of the read-ahead. With m_fill 10 and m_position 4, it moves
// back by 6 to the first byte the caller has not received.
void BufferedStream::RewindReadAhead()
{
    int64_t unread = static_cast<int64_t>(m_fill - m_position);
    if (unread > 0)
        m_inner.Seek(-unread, sys::SeekOrigin::Current);
}

int64_t BufferedStream::Read(void* destination, int64_t size)
{
    if (m_mode == Mode::Writing)
    {
        WritePending();
        m_fill = 0;
    }
    if (m_mode != Mode::Reading)
    {
        m_position = 0;
        m_fill = 0;
    }
    m_mode = Mode::Reading;
    if (size <= 0)
        return 0;
    auto* out = static_cast<uint8_t*>(destination);
    uint64_t wanted = static_cast<uint64_t>(size);
    uint64_t delivered = 0;
    // A short inner read does not end the loop; it stops when the request is met or a refill
    // brings nothing. The bytes delivered up to then are still returned.
    while (delivered < wanted)
    {
        if (m_position == m_fill)
        {
            int64_t got = m_inner.Read(m_buffer.Data(), static_cast<int64_t>(m_buffer.Size()));
            m_position = 0;
            m_fill = got > 0 ? static_cast<uint64_t>(got) : 0;
            if (m_fill == 0)
                break;
        }
        uint64_t chunk = wanted - delivered;
        if (chunk > m_fill - m_position)
            chunk = m_fill - m_position;
        std::memcpy(out + delivered, m_buffer.Data() + m_position, chunk);
        m_position += chunk;
        delivered += chunk;
    }
    return static_cast<int64_t>(delivered);
}

int64_t BufferedStream::Write(const void* source, int64_t size)
{
    if (m_mode == Mode::Reading)
    {
        // Has to run before the two fields are cleared, since their difference is the distance to
        // seek back. Otherwise the write would land after the read-ahead.
        RewindReadAhead();
        m_position = 0;
        m_fill = 0;
    }
    if (m_mode != Mode::Writing)
        m_position = 0;
    m_mode = Mode::Writing;
    if (size <= 0 || m_writeFailed)
        return 0;
    const auto* in = static_cast<const uint8_t*>(source);
    uint64_t total = static_cast<uint64_t>(size);
    uint64_t taken = 0;
    while (taken < total)
    {
        uint64_t chunk = total - taken;
        if (chunk > m_buffer.Size() - m_position)
            chunk = m_buffer.Size() - m_position;
        std::memcpy(m_buffer.Data() + m_position, in + taken, chunk);
        m_position += chunk;
        taken += chunk;
        // Emptying the buffer as soon as it fills leaves room for at least one byte on the next
        // pass, so the loop makes progress.
        if (m_position == m_buffer.Size())
        {
            WritePending();
            // Returns 0 even if earlier blocks of this same call reached the inner stream.
            if (m_writeFailed)
                return 0;
        }
    }
    return size;
}

bool BufferedStream::Flush()
{
    if (m_mode == Mode::Writing)
        WritePending();
    // Cleared only after WritePending, which takes its byte count from m_position. Unlike
    // SyncForSeek, read-ahead is dropped here without seeking the inner stream back.
    m_position = 0;
    m_fill = 0;
    m_mode = Mode::Idle;
    return !m_writeFailed;
}

void BufferedStream::SyncForSeek()
{
    if (m_mode == Mode::Reading)
        RewindReadAhead();
    else if (m_mode == Mode::Writing)
        WritePending();
    m_position = 0;
    m_fill = 0;
    m_mode = Mode::Idle;
}

int64_t BufferedStream::Seek(int64_t offset, sys::SeekOrigin origin)
{
    // Needed for offsets from the current position: if 10 bytes were read ahead from 0 and 4
    // consumed, the inner stream first returns to 4, so a seek by +2 lands on 6 and not 12.
    SyncForSeek();
    return m_inner.Seek(offset, origin);
}

int64_t BufferedStream::Tell() const
{
    int64_t inner = m_inner.Tell();
    if (inner < 0)
        return inner;
    // With the inner stream at 4096, m_fill 4096 and m_position 100, the caller is at 100. When
    // writing, the pending bytes are added instead, because the inner stream has not seen them
    // yet.
    if (m_mode == Mode::Reading)
        return inner - static_cast<int64_t>(m_fill) + static_cast<int64_t>(m_position);
    if (m_mode == Mode::Writing)
        return inner + static_cast<int64_t>(m_position);
    return inner;
}

} // namespace foundation::core
