/*
 * Carries values between memory and a stream, taking bytes straight out of memory when the current
 * target is an in-memory one and through stream calls otherwise. Reads, writes and size queries
 * follow the redirect's current target, so opening a framed region reroutes them by swapping that
 * target for the region window. A region being written collects in one shared block and reaches
 * the outer stream when the outermost region ends; a region being read is loaded into that block
 * first. Begin and end calls must pair up, because each end restores the window saved by its
 * begin.
 */
#include "Foundation/Core/Serialization/BinarySerializer.h"

#include <cstring>
#include <new>

namespace foundation::core {

namespace detail {

int64_t RedirectStream::Read(void* destination, int64_t size) { return m_target ? m_target->Read(destination, size) : 0; }

int64_t RedirectStream::Write(const void* source, int64_t size) { return m_target ? m_target->Write(source, size) : 0; }

int64_t RedirectStream::Seek(int64_t offset, sys::SeekOrigin origin)
{
    return m_target ? m_target->Seek(offset, origin) : -1;
}

int64_t RedirectStream::Tell() const { return m_target ? m_target->Tell() : -1; }

int64_t RedirectStream::Size() const { return m_target ? m_target->Size() : -1; }

bool RedirectStream::IsValid() const { return m_target && m_target->IsValid(); }

int64_t RegionStream::Seek(int64_t offset, sys::SeekOrigin origin)
{
    int64_t base = 0;
    if (origin == sys::SeekOrigin::Current)
        base = Tell();
    else if (origin == sys::SeekOrigin::End)
        base = Size();
    int64_t target = 0;
    // The target is relative to the window, so with a window of 10 bytes, End with offset -3 gives
    // 7, while End with offset 1 gives 11 and is refused. A refused seek leaves the position
    // alone. While writing, a seek away from the block's end makes Write return 0 until the
    // position is back there.
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > Size())
        return -1;
    m_position = m_begin + static_cast<uint64_t>(target);
    return target;
}

Status BinarySerializerContext::Flush(IStream& stream)
{
    (void)stream;
    // Only a writing context reports its failure here; a reading one returns a default Status even
    // after a failed read.
    if (m_binary.IsWriting() && !m_binary.IsOk())
        return Status(m_binary.GetStatus());
    return Status();
}

} // namespace detail

BinarySerializer::BinarySerializer(IStream& stream, SerializeMode mode)
    : BinarySerializer(stream, mode, DefaultAllocator())
{
}

// The byte reader and writer are bound to the redirect, not to the stream, so a change of target
// reaches them too. The cast leaves m_memory null for a stream that is not a MemoryStream, which
// turns the in-place paths off outside regions.
BinarySerializer::BinarySerializer(IStream& stream, SerializeMode mode, IAllocator& allocator)
    : Serializer(mode), m_redirect(&stream), m_reader(m_redirect), m_writer(m_redirect), m_frames(allocator),
      m_memory(dynamic_cast<MemoryStream*>(&stream)), m_regionBytes(allocator), m_region(m_regionBytes)
{
}

// Frames still open are dropped without writing; their bytes go with the region block.
BinarySerializer::~BinarySerializer() = default;

void BinarySerializer::Restart()
{
    ResetState();
    // m_outer is meaningful only while a region is open, so this test must come before the frames
    // are cleared. With no region open the redirect already points at the outer stream.
    if (m_frames.Size() != 0)
        m_redirect.SetTarget(m_outer);
    m_frames.Clear();
    m_regionBytes.Clear();
    m_region.Open(0, 0, 0);
    m_depth = 0;
    // The byte reader and writer keep a failure of their own; fresh ones forget it.
    ::new (static_cast<void*>(&m_reader)) BinaryReader(m_redirect);
    ::new (static_cast<void*>(&m_writer)) BinaryWriter(m_redirect);
}

int64_t BinarySerializer::Remaining() const
{
    // The in-memory targets answer without two calls through the stream interface.
    const IStream* target = m_redirect.Target();
    // m_memory may be null, so a null target must not be allowed to match it.
    if (target == &m_region || (target && target == m_memory))
    {
        const int64_t left = target == &m_region ? m_region.Size() - m_region.Tell() : m_memory->Size() - m_memory->Tell();
        return left > 0 ? left : 0;
    }
    int64_t size = m_redirect.Size();
    int64_t position = m_redirect.Tell();
    if (size < 0 || position < 0)
        return -1;
    return size > position ? size - position : 0;
}

void BinarySerializer::BeginArrayThroughStream(uint32_t& count)
{
    // The depth goes up even when the bound is exceeded, so the matching EndArray still balances
    // it. In that case no count is written or read.
    const bool entered = Enter();
    if (IsWriting())
    {
        if (entered)
            Transfer(&count, sizeof(count));
        return;
    }
    uint32_t stored = 0;
    if (entered)
        TransferFixed<sizeof(stored)>(&stored);
    // Every element occupies at least one byte in this encoding, so a count above the bytes left
    // can only come from a corrupt stream.
    int64_t remaining = Remaining();
    // After a nesting failure this second Fail changes nothing, as the first one is kept. A stored
    // count of 10 with 4 bytes left fails and yields 0, so the caller's element loop does not run.
    if (!IsOk() || (remaining >= 0 && stored > static_cast<uint64_t>(remaining)))
    {
        Fail(ErrorCode::Internal);
        stored = 0;
    }
    count = stored;
}

void BinarySerializer::TextSlow(String& text)
{
    if (IsWriting())
    {
        WriteText(text);
        return;
    }
    uint32_t length = 0;
    // A failed Consume moves nothing, so Take can still read the same four bytes through the
    // stream.
    if (const uint8_t* at = Consume(sizeof(length))) [[likely]]
        std::memcpy(&length, at, sizeof(length));
    else if (!Take(&length, sizeof(length)))
    {
        text.Clear();
        return;
    }
    if (length <= kShortText)
    {
        if (const uint8_t* inPlace = Consume(length))
        {
            text.Assign(reinterpret_cast<const char8_t*>(inPlace), length);
            return;
        }
    }
    // ReadTextBody appends, so old content has to go first.
    text.Clear();
    ReadTextBody(text, length);
}

StringView BinarySerializer::TextView(String& scratch)
{
    if (IsReading())
    {
        if (const uint8_t* at = Consume(sizeof(uint32_t)))
        {
            uint32_t length = 0;
            std::memcpy(&length, at, sizeof(length));
            // The length has been consumed by now, so if the body is not available in place only
            // the body may be read; going on to Text would take body bytes for a second length. No
            // short-text limit applies to a view.
            if (const uint8_t* inPlace = Consume(length))
                return StringView(reinterpret_cast<const char8_t*>(inPlace), length);
            scratch.Clear();
            ReadTextBody(scratch, length);
            return scratch.GetView();
        }
    }
    Text(scratch);
    return scratch.GetView();
}

void BinarySerializer::ReadTextBody(String& text, uint32_t length)
{
    if (length > kShortText)
    {
        ReadLongText(text, length);
        return;
    }
    char8_t staged[kShortText];
    if (Take(staged, length))
        text.Append(staged, length);
}

void BinarySerializer::WriteText(const String& text)
{
    // Checked before anything is written, so an oversized text leaves no partial record behind.
    if (text.Size() > UINT32_MAX)
    {
        Fail(ErrorCode::Internal);
        return;
    }
    const auto length = static_cast<uint32_t>(text.Size());
    if (length > kShortText)
    {
        if (Put(&length, sizeof(length)))
            Put(text.Data(), length);
        return;
    }
    // Length and body go out in one stream call: a 5-byte text becomes a single Put of 9 bytes.
    uint8_t staged[sizeof(length) + kShortText];
    std::memcpy(staged, &length, sizeof(length));
    std::memcpy(staged + sizeof(length), text.Data(), length);
    Put(staged, sizeof(length) + length);
}

void BinarySerializer::ReadLongText(String& text, uint32_t length)
{
    // A corrupt length must not allocate more than the data: it is checked against what the
    // stream still holds, and where the stream cannot tell, the text grows only with pieces that
    // really arrive.
    const int64_t remaining = Remaining();
    if (remaining >= 0)
    {
        if (length > static_cast<uint64_t>(remaining))
        {
            Fail(ErrorCode::Internal);
            return;
        }
        text.Reserve(length);
    }
    char8_t piece[4096];
    // A length of 5000 arrives as pieces of 4096 and 904. On a short read Take has already failed
    // the serializer, and the text keeps the pieces appended before it.
    for (uint32_t left = length; left != 0;)
    {
        const uint32_t step = left < sizeof piece ? left : static_cast<uint32_t>(sizeof piece);
        if (!Take(piece, step))
            return;
        text.Append(piece, step);
        left -= step;
    }
}

bool BinarySerializer::RawRemainder(Array<uint8_t>& bytes)
{
    // Outside a region there is no end to measure a remainder against, so the answer is false
    // without failing the serializer.
    if (m_frames.Size() == 0)
        return false;
    if (IsWriting())
    {
        if (bytes.Size() == 0)
            return true;
        if (!m_writer.WriteBytes(bytes.Data(), static_cast<int64_t>(bytes.Size())))
        {
            Fail(ErrorCode::Internal);
            return false;
        }
        return true;
    }
    uint64_t position = static_cast<uint64_t>(m_region.Tell());
    uint64_t size = static_cast<uint64_t>(m_region.Size());
    bytes.Clear();
    if (position >= size)
        return true;
    bytes.Resize(size - position);
    // While a region is open the reader's redirect leads to the region window, so this also moves
    // the position to the window's end and a second call yields no bytes.
    if (!m_reader.ReadBytes(bytes.Data(), static_cast<int64_t>(bytes.Size())))
    {
        Fail(ErrorCode::Internal);
        return false;
    }
    return true;
}

bool BinarySerializer::BufferOutermost(uint32_t length)
{
    m_regionBytes.Clear();
    if (Remaining() >= 0)
    {
        // The length was checked against what the stream still holds.
        m_regionBytes.Resize(length);
        return m_reader.ReadBytes(m_regionBytes.Data(), static_cast<int64_t>(length));
    }
    // A stream that cannot tell its size: the block grows only with pieces that really arrive.
    uint64_t piece = detail::kBulkFirstPiece;
    uint64_t done = 0;
    while (done < length)
    {
        const uint64_t step = length - done < piece ? length - done : piece;
        m_regionBytes.Resize(done + step);
        // The data pointer is fetched anew for each piece because Resize may have moved the block.
        if (!m_reader.ReadBytes(m_regionBytes.Data() + done, static_cast<int64_t>(step)))
            return false;
        done += step;
        if (piece < detail::kBulkReadChunk)
            piece *= 2;
    }
    return true;
}

void BinarySerializer::BeginFramedRegion()
{
    const bool outermost = m_frames.Size() == 0;
    // Has to be saved before the redirect is pointed at the region, since ending the region and
    // Restart both return to it.
    if (outermost)
        m_outer = m_redirect.Target();
    Frame frame{m_region.Begin(), m_region.End(), 0};
    if (IsWriting())
    {
        // Every region starts with its length field, patched when the region ends.
        if (outermost)
        {
            m_regionBytes.Clear();
            m_region.Open(0, 0, 0);
        }
        frame.resume = m_regionBytes.Size();
        const uint32_t placeholder = 0;
        // Written to the region directly because, for an outermost region, the redirect still
        // leads to the outer stream. A nested region's field lands at the end of its parent's
        // content.
        if (m_region.Write(&placeholder, sizeof(placeholder)) != sizeof(placeholder))
            Fail(ErrorCode::Internal);
        // The window opens after the length field, so positions and sizes inside the region count
        // content only.
        m_region.Open(m_regionBytes.Size(), m_regionBytes.Size(), m_regionBytes.Size());
        m_frames.PushBack(frame);
        m_redirect.SetTarget(&m_region);
        return;
    }

    uint32_t length = 0;
    Transfer(&length, sizeof(length));
    // Asked after the length field was taken and before the target changes, so it measures what
    // the enclosing stream or region holds beyond the field.
    int64_t remaining = Remaining();
    if (IsOk() && remaining >= 0 && length > static_cast<uint64_t>(remaining))
        Fail(ErrorCode::Internal);
    // A failed region still opens, with zero length, so that the caller's EndFramedRegion finds
    // its frame.
    if (!IsOk())
        length = 0;
    if (outermost)
    {
        if (length != 0 && !BufferOutermost(length))
            Fail(ErrorCode::Internal);
        m_region.Open(0, m_regionBytes.Size(), 0);
    }
    else
    {
        // A window of the parent's bytes; the parent goes on after it when this region ends.
        const uint64_t start = m_region.Position();
        frame.resume = start + length;
        m_region.Open(start, start + length, start);
    }
    m_frames.PushBack(frame);
    m_redirect.SetTarget(&m_region);
}

void BinarySerializer::EndFramedRegion()
{
    if (m_frames.Size() == 0)
        return;
    const Frame frame = m_frames[m_frames.Size() - 1];
    m_frames.Resize(m_frames.Size() - 1);
    const bool outermost = m_frames.Size() == 0;
    if (IsWriting())
    {
        // The length field sits just before the region's content.
        const uint64_t length = m_regionBytes.Size() - (frame.resume + sizeof(uint32_t));
        // The subtraction is unsigned and wraps if the block is too short to hold the length
        // field; the second test catches that. With a field at offset 6 and a block of 13 bytes,
        // the length is 13 - (6 + 4) = 3, stored at offset 6.
        if (length > UINT32_MAX || m_regionBytes.Size() < frame.resume + sizeof(uint32_t))
        {
            Fail(ErrorCode::Internal);
        }
        else
        {
            const uint32_t field = static_cast<uint32_t>(length);
            std::memcpy(m_regionBytes.Data() + frame.resume, &field, sizeof(field));
        }
        // The parent's window now ends at the block's end, taking in the child's field and
        // content, and its position is there too, as the next write requires.
        m_region.Open(frame.begin, m_regionBytes.Size(), m_regionBytes.Size());
        if (outermost)
        {
            // The target must be restored first, or the writer would send the block back into the
            // region instead of the outer stream.
            m_redirect.SetTarget(m_outer);
            if (!m_writer.WriteBytes(m_regionBytes.Data(), static_cast<int64_t>(m_regionBytes.Size())))
                Fail(ErrorCode::Internal);
            m_regionBytes.Clear();
            m_region.Open(0, 0, 0);
        }
        return;
    }
    if (outermost)
    {
        m_redirect.SetTarget(m_outer);
        m_regionBytes.Clear();
        m_region.Open(0, 0, 0);
    }
    else
    {
        // Continuing at the saved offset skips what the child left unread: a child of 20 bytes
        // starting at 10 resumes its parent at 30, even if only 5 were read.
        m_region.Open(frame.begin, frame.end, frame.resume);
    }
}

SerializerContextFactory BinarySerializerFactory()
{
    return SerializerContextFactory([](IStream& stream, SerializeMode mode) -> UniquePtr<SerializerContext> {
        IAllocator& allocator = DefaultAllocator();
        auto* context = allocator.New<detail::BinarySerializerContext>(stream, mode);
        if (!context)
            return UniquePtr<SerializerContext>();
        // The pointer carries the allocator that made the context, so it is released to the same
        // one.
        return UniquePtr<SerializerContext>(context, &allocator);
    });
}

} // namespace foundation::core
