#pragma once

// BinarySerializer: the compact, unkeyed encoding of the serializer contract. It writes exactly the
// values a Serialize function visits, in visiting order, little-endian at fixed widths, without
// names, markers, padding or terminators; a reader must visit the same sequence. Used for cooked
// assets, binary scene streams, component blobs and binary settings.
//
//   BeginArray   u32 count            Scalar   1/2/4/8 bytes by kind (Bool stored as 0 or 1)
//   Text         u32 length + bytes   Blob     raw bytes, no length
//   GuidValue    u64 high, u64 low    region   u32 content length + content
//
// Untrusted input: every count, length and region size read is checked against what the stream
// can still deliver before anything is allocated; a corrupt one fails the serializer with
// Internal (the first failure is kept) and nothing more is transferred for it.
//
// Nesting: objects and arrays open at once are bounded by kMaxSerializedNesting; one deeper fails
// the payload with OutOfRange, reading or writing (a reading array past it yields count 0), so a
// hostile stream of self-nesting arrays cannot exhaust the stack.
//
// The serializer does not own the stream. Framed regions are buffered in one block shared by every
// open region: the outermost region holds its content there, and a nested region is a bounded
// window of its parent's bytes (reading) or a length field patched in place when it ends
// (writing), so memory stays linear in the input however deep regions nest. The block and the
// frames come from the allocator given at construction, DefaultAllocator() unless one is given.
// One thread at a time.

#include "Foundation/Core/IO/BinaryIO.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/Serializer.h"

#include <cstring>

namespace foundation::core {

namespace detail {

// Forwards everything to a target that can be swapped (the serializer's current region); without
// a target it transfers nothing and reports -1 for positions and sizes.
class RedirectStream final : public IStream
{
public:
    explicit RedirectStream(IStream* target) noexcept : m_target(target) {}

    void SetTarget(IStream* target) noexcept { m_target = target; }
    IStream* Target() const noexcept { return m_target; }

    int64_t Read(void* destination, int64_t size) override;
    int64_t Write(const void* source, int64_t size) override;
    int64_t Seek(int64_t offset, sys::SeekOrigin origin) override;
    int64_t Tell() const override;
    int64_t Size() const override;
    bool IsValid() const override;

private:
    IStream* m_target = nullptr;
};

// The innermost open framed region: a window [begin, end) of the serializer's region block with a
// position in it. Reading stops at the window's end; writing appends at the block's end, which is
// the window's end while writing.
class RegionStream final : public IStream
{
public:
    explicit RegionStream(Array<uint8_t>& bytes) noexcept : m_bytes(bytes) {}

    void Open(uint64_t begin, uint64_t end, uint64_t position) noexcept
    {
        m_begin = begin;
        m_end = end;
        m_position = position;
    }
    // As MemoryStream::Consume, within the window.
    const uint8_t* Consume(uint64_t size) noexcept
    {
        if (size > m_end - m_position)
            return nullptr;
        const uint8_t* at = m_bytes.Data() + m_position;
        m_position += size;
        return at;
    }
    // The bytes at the position (the window's end when none are left).
    const uint8_t* Peek() const noexcept { return m_bytes.Data() + m_position; }
    uint64_t Begin() const noexcept { return m_begin; }
    uint64_t End() const noexcept { return m_end; }
    uint64_t Position() const noexcept { return m_position; }

    int64_t Read(void* destination, int64_t size) override
    {
        return ReadFromBlock(m_bytes.Data(), m_end, m_position, destination, size);
    }
    int64_t Write(const void* source, int64_t size) override
    {
        if (size <= 0 || m_position != m_bytes.Size())
            return 0;
        const uint64_t count = static_cast<uint64_t>(size);
        m_bytes.Resize(m_position + count);
        if (m_bytes.Size() != m_position + count)
            return 0; // the allocation failed and was reported
        std::memcpy(m_bytes.Data() + m_position, source, count);
        m_position += count;
        m_end = m_position;
        return size;
    }
    // Positions are relative to the window's start and stay inside the window.
    int64_t Seek(int64_t offset, sys::SeekOrigin origin) override;
    int64_t Tell() const override { return static_cast<int64_t>(m_position - m_begin); }
    int64_t Size() const override { return static_cast<int64_t>(m_end - m_begin); }
    bool IsValid() const override { return true; }

private:
    Array<uint8_t>& m_bytes;
    uint64_t m_begin = 0;
    uint64_t m_end = 0;
    uint64_t m_position = 0;
};

} // namespace detail

class BinarySerializer final : public Serializer
{
public:
    BinarySerializer(IStream& stream, SerializeMode mode);
    // Region buffers and frames from `allocator`, which must outlive the serializer.
    BinarySerializer(IStream& stream, SerializeMode mode, IAllocator& allocator);
    ~BinarySerializer() override;
    BinarySerializer(const BinarySerializer&) = delete;
    BinarySerializer& operator=(const BinarySerializer&) = delete;

    // Each open object and array counts one level of nesting (see above).
    void BeginObject() override { Enter(); }
    void EndObject() override { Leave(); }
    // Reading: a count above the bytes left in the stream fails with Internal and yields 0.
    void BeginArray(uint32_t& count) override
    {
        // Reading from memory, the count and its check need no call.
        if (IsReading() && IsOk() && m_depth < kMaxSerializedNesting) [[likely]]
        {
            if (const uint8_t* at = Consume(sizeof(uint32_t)))
            {
                ++m_depth;
                uint32_t stored = 0;
                std::memcpy(&stored, at, sizeof(stored));
                if (stored > InMemoryLeft())
                {
                    Fail(ErrorCode::Internal);
                    stored = 0;
                }
                count = stored;
                return;
            }
        }
        BeginArrayThroughStream(count);
    }
    void EndArray() override { Leave(); }
    // A kind above F64 transfers nothing and reports nothing.
    void Scalar(void* value, ScalarKind kind) override
    {
        switch (kind)
        {
        case ScalarKind::Bool: TransferBool(*static_cast<bool*>(value)); return;
        case ScalarKind::I8:
        case ScalarKind::U8: TransferFixed<1>(value); return;
        case ScalarKind::I16:
        case ScalarKind::U16: TransferFixed<2>(value); return;
        case ScalarKind::I32:
        case ScalarKind::U32:
        case ScalarKind::F32: TransferFixed<4>(value); return;
        case ScalarKind::I64:
        case ScalarKind::U64:
        case ScalarKind::F64: TransferFixed<8>(value); return;
        }
    }
    // Inline wherever the serializer's type is known (records read by a devirtualised visitor):
    // a call per text is a large part of a small record's cost.
    [[gnu::always_inline]] void Text(String& text) override
    {
        // A short text to or from memory moves in place, without a call; the rest goes out of line.
        if (IsReading())
        {
            if (const uint8_t* at = PeekShortText())
            {
                uint32_t length = 0;
                std::memcpy(&length, at, sizeof(length));
                Consume(sizeof(length) + length);
                text.Assign(reinterpret_cast<const char8_t*>(at + sizeof(length)), length);
                return;
            }
        }
        else if (text.Size() <= kShortText)
        {
            const uint64_t size = text.Size();
            if (uint8_t* at = Extend(sizeof(uint32_t) + size)) [[likely]]
            {
                const auto length = static_cast<uint32_t>(size);
                std::memcpy(at, &length, sizeof(length));
                CopyText(at + sizeof(length), text.Data(), size);
                return;
            }
        }
        TextSlow(text);
    }
    // Reading: the text where it lies, when the current target is in memory and holds it (valid
    // until the stream or the open region changes; `scratch` is left as it was); otherwise the
    // text is read into `scratch` and the view shows it. Writing: Text(scratch).
    StringView TextView(String& scratch);
    void Blob(void* data, uint64_t size) override { Transfer(data, size); }
    void GuidValue(Guid& guid) override
    {
        uint64_t halves[2] = {guid.high, guid.low};
        TransferFixed<sizeof(halves)>(halves);
        if (IsReading() && IsOk())
            guid = Guid(halves[0], halves[1]);
    }
    bool RawRemainder(Array<uint8_t>& bytes) override;
    bool BulkScalarArrays() const override { return true; }
    // Reading buffers the whole outermost region (after checking its length against the input)
    // and views nested ones inside it; ending a region drops whatever its reader left unread.
    // Writing emits the outermost region's length and bytes when it ends.
    void BeginFramedRegion() override;
    void EndFramedRegion() override;

    // The same transfer as Blob.
    void RawBytes(void* data, uint64_t size) { Blob(data, size); }
    // Reading: the next `size` bytes where they lie, when the current target is in memory and
    // holds them; the serializer moves past them. They stay valid until the stream or the open
    // region changes. Null otherwise (or writing), with nothing moved and nothing failed.
    const uint8_t* ReadInPlace(uint64_t size) { return IsReading() && IsOk() ? Consume(size) : nullptr; }

    // Bytes the current target can still deliver; -1 when it cannot tell. Readers bound what they
    // reserve ahead of a stored count by it.
    int64_t Remaining() const;
    int64_t RemainingBytes() const override { return Remaining(); }

    // Starts over on the same stream where it now stands, as if just constructed: status Ok and no
    // open version scope, region or nesting. The buffers keep their capacity, so one serializer
    // can carry many small payloads without allocating for each.
    void Restart();

    // Width in bytes of a scalar kind; 0 above F64.
    static constexpr uint64_t ScalarSize(ScalarKind kind) noexcept
    {
        constexpr uint8_t kWidths[] = {1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8}; // Bool to F64
        const auto index = static_cast<uint8_t>(kind);
        return index < sizeof kWidths ? kWidths[index] : 0;
    }

private:
    // One open region. Its target while it is open is always m_region; the outermost one's
    // previous target is m_outer.
    struct Frame
    {
        uint64_t begin = 0;   // the parent region's window, restored when this one ends
        uint64_t end = 0;
        uint64_t resume = 0;  // reading: where the parent continues; writing: this region's length field
    };

    void Transfer(void* data, uint64_t size)
    {
        if (IsReading())
            Take(data, size);
        else
            Put(data, size);
    }
    // Transfer of a size fixed at compile time: a read from memory that holds the bytes is a move
    // of N bytes in place, without a call; anything else is Transfer.
    // Writing to an in-memory stream within its capacity is likewise a move of N bytes in place.
    template <uint64_t N>
    void TransferFixed(void* data)
    {
        if (IsReading())
        {
            if (const uint8_t* at = Consume(N)) [[likely]]
            {
                std::memcpy(data, at, N);
                return;
            }
        }
        else if (uint8_t* at = Extend(N)) [[likely]]
        {
            std::memcpy(at, data, N);
            return;
        }
        Transfer(data, N);
    }
    // Stored as one byte, 0 or 1.
    void TransferBool(bool& value)
    {
        uint8_t byte = value ? 1 : 0;
        TransferFixed<1>(&byte);
        if (IsReading())
            value = byte != 0;
    }
    // One write or read of exactly `size` bytes on the current target; a shortfall fails with
    // Internal and returns false.
    bool Put(const void* data, uint64_t size)
    {
        return OnTarget(size, [data](auto& stream, int64_t count) { return stream.Write(data, count); });
    }
    bool Take(void* data, uint64_t size)
    {
        return OnTarget(size, [data](auto& stream, int64_t count) { return stream.Read(data, count); });
    }
    // Transfers go straight to the current target, one stream call each. Values are small and
    // many, so the call is most of their cost: the region stream and an in-memory outer stream
    // (both final classes, their transfers inline) are called directly rather than through the
    // stream interface.
    template <typename Op>
    bool OnTarget(uint64_t size, Op op)
    {
        const auto count = static_cast<int64_t>(size);
        if (size == 0)
            return true;
        IStream* target = m_redirect.Target();
        const int64_t done = target == &m_region  ? op(m_region, count)
                             : target == m_memory ? op(*m_memory, count)
                                                  : op(*target, count);
        if (done == count) [[likely]]
            return true;
        Fail(ErrorCode::Internal);
        return false;
    }
    // Bytes left in the current target after a Consume of it succeeded (it is in memory).
    uint64_t InMemoryLeft() const noexcept
    {
        if (m_redirect.Target() == &m_region)
            return m_region.End() - m_region.Position();
        return uint64_t(m_memory->Size() - m_memory->Tell());
    }
    // A short text's bytes: 8 to 16 of them as two overlapping words, without a library call.
    static void CopyText(uint8_t* to, const char8_t* from, uint64_t size) noexcept
    {
        if (size >= 8 && size <= 16)
        {
            std::memcpy(to, from, 8);
            std::memcpy(to + size - 8, from + size - 8, 8);
        }
        else if (size != 0)
        {
            std::memcpy(to, from, size);
        }
    }
    // Texts up to this many bytes travel with their length in one stream call.
    static constexpr uint32_t kShortText = 256;
    // Reading: where the current in-memory target holds a whole short text (its length and
    // bytes) at its position; null otherwise. Nothing moves.
    [[gnu::always_inline]] const uint8_t* PeekShortText() const noexcept
    {
        const uint8_t* at = nullptr;
        uint64_t left = 0;
        IStream* target = m_redirect.Target();
        if (target == &m_region)
        {
            at = m_region.Peek();
            left = m_region.End() - m_region.Position();
        }
        else if (target == m_memory && m_memory)
        {
            at = m_memory->Peek();
            left = uint64_t(m_memory->Size() - m_memory->Tell());
        }
        if (left < sizeof(uint32_t))
            return nullptr;
        uint32_t length = 0;
        std::memcpy(&length, at, sizeof(length));
        return length <= kShortText && length <= left - sizeof(uint32_t) ? at : nullptr;
    }
    void TextSlow(String& text);
    // Writing: the next `size` bytes of the outer in-memory stream to fill in place, when no region
    // is open and they fit its capacity; null otherwise, with nothing added.
    [[gnu::always_inline]] uint8_t* Extend(uint64_t size) noexcept
    {
        return m_redirect.Target() == m_memory && m_memory ? m_memory->Extend(size) : nullptr;
    }
    void BeginArrayThroughStream(uint32_t& count);
    // Reading: the next `size` bytes in place when the current target is in memory and holds
    // them (the target moves past them); null otherwise, with nothing moved.
    const uint8_t* Consume(uint64_t size)
    {
        IStream* target = m_redirect.Target();
        if (target == &m_region)
            return m_region.Consume(size);
        return target == m_memory ? m_memory->Consume(size) : nullptr;
    }
    // One more level of nesting; past the bound the payload fails with OutOfRange and false.
    bool Enter()
    {
        if (++m_depth <= kMaxSerializedNesting) [[likely]]
            return true;
        Fail(ErrorCode::OutOfRange);
        return false;
    }
    void Leave() noexcept
    {
        if (m_depth != 0)
            --m_depth;
    }
    // Text's rarer halves, out of line so the short read stays small.
    [[gnu::noinline]] void WriteText(const String& text);
    [[gnu::noinline]] void ReadLongText(String& text, uint32_t length);
    // The text after its length, when it cannot be taken in place; `text` is empty.
    void ReadTextBody(String& text, uint32_t length);
    // Fills the region block with `length` bytes of the outer stream; false on a short read.
    bool BufferOutermost(uint32_t length);

    detail::RedirectStream m_redirect;
    BinaryReader m_reader;
    BinaryWriter m_writer;
    Array<Frame> m_frames;
    MemoryStream* m_memory;        // the stream given at construction when it is in memory
    IStream* m_outer = nullptr;    // the target outside every region while one is open
    Array<uint8_t> m_regionBytes;  // every open region's bytes, outermost first
    detail::RegionStream m_region;
    uint32_t m_depth = 0;
};

namespace detail {

// Binds one BinarySerializer to a stream. Bytes are written through as they are produced, so
// Flush has nothing left to write; it reports a write that already failed.
class BinarySerializerContext final : public SerializerContext
{
public:
    BinarySerializerContext(IStream& stream, SerializeMode mode) : m_binary(stream, mode) { m_serializer = &m_binary; }

    Status Flush(IStream& stream) override;

private:
    BinarySerializer m_binary;
};

} // namespace detail

// Makes detail::BinarySerializerContext objects on DefaultAllocator(); empty when allocation fails.
SerializerContextFactory BinarySerializerFactory();

} // namespace foundation::core
