#include "Foundation/Core/Serialization/BinarySerializer.h"

#include <cstring>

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

int64_t RegionStream::Read(void* destination, int64_t size)
{
    if (size <= 0)
        return 0;
    const uint64_t available = m_end - m_position;
    const uint64_t count = static_cast<uint64_t>(size) < available ? static_cast<uint64_t>(size) : available;
    if (count != 0)
        std::memcpy(destination, m_bytes.Data() + m_position, count);
    m_position += count;
    return static_cast<int64_t>(count);
}

int64_t RegionStream::Write(const void* source, int64_t size)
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

int64_t RegionStream::Seek(int64_t offset, sys::SeekOrigin origin)
{
    int64_t base = 0;
    if (origin == sys::SeekOrigin::Current)
        base = Tell();
    else if (origin == sys::SeekOrigin::End)
        base = Size();
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || target > Size())
        return -1;
    m_position = m_begin + static_cast<uint64_t>(target);
    return target;
}

Status BinarySerializerContext::Flush(IStream& stream)
{
    (void)stream;
    if (m_binary.IsWriting() && !m_binary.IsOk())
        return Status(m_binary.GetStatus());
    return Status();
}

} // namespace detail

BinarySerializer::BinarySerializer(IStream& stream, SerializeMode mode)
    : BinarySerializer(stream, mode, DefaultAllocator())
{
}

BinarySerializer::BinarySerializer(IStream& stream, SerializeMode mode, IAllocator& allocator)
    : Serializer(mode), m_redirect(&stream), m_reader(m_redirect), m_writer(m_redirect), m_frames(allocator),
      m_regionBytes(allocator), m_region(m_regionBytes)
{
}

// Frames still open are dropped without writing; their bytes go with the region block.
BinarySerializer::~BinarySerializer() = default;

uint64_t BinarySerializer::ScalarSize(ScalarKind kind) noexcept
{
    switch (kind)
    {
    case ScalarKind::Bool:
    case ScalarKind::I8:
    case ScalarKind::U8:
        return 1;
    case ScalarKind::I16:
    case ScalarKind::U16:
        return 2;
    case ScalarKind::I32:
    case ScalarKind::U32:
    case ScalarKind::F32:
        return 4;
    case ScalarKind::I64:
    case ScalarKind::U64:
    case ScalarKind::F64:
        return 8;
    }
    return 0;
}

void BinarySerializer::Transfer(void* data, uint64_t size)
{
    if (size == 0)
        return;
    bool ok = IsReading() ? m_reader.ReadBytes(data, static_cast<int64_t>(size))
                          : m_writer.WriteBytes(data, static_cast<int64_t>(size));
    if (!ok)
        Fail(ErrorCode::Internal);
}

int64_t BinarySerializer::Remaining() const
{
    int64_t size = m_redirect.Size();
    int64_t position = m_redirect.Tell();
    if (size < 0 || position < 0)
        return -1;
    return size > position ? size - position : 0;
}

bool BinarySerializer::Enter()
{
    if (++m_depth <= kMaxSerializedNesting)
        return true;
    Fail(ErrorCode::OutOfRange);
    return false;
}

void BinarySerializer::Leave() noexcept
{
    if (m_depth != 0)
        --m_depth;
}

void BinarySerializer::BeginArray(uint32_t& count)
{
    const bool entered = Enter();
    if (IsWriting())
    {
        if (entered)
            Transfer(&count, sizeof(count));
        return;
    }
    uint32_t stored = 0;
    if (entered)
        Transfer(&stored, sizeof(stored));
    // Every element occupies at least one byte in this encoding, so a count above the bytes left
    // can only come from a corrupt stream.
    int64_t remaining = Remaining();
    if (!IsOk() || (remaining >= 0 && stored > static_cast<uint64_t>(remaining)))
    {
        Fail(ErrorCode::Internal);
        stored = 0;
    }
    count = stored;
}

void BinarySerializer::Scalar(void* value, ScalarKind kind)
{
    uint64_t width = ScalarSize(kind);
    if (width == 0)
        return;
    if (kind != ScalarKind::Bool)
    {
        Transfer(value, width);
        return;
    }
    uint8_t byte = 0;
    if (IsWriting())
    {
        byte = *static_cast<bool*>(value) ? 1 : 0;
        Transfer(&byte, 1);
        return;
    }
    Transfer(&byte, 1);
    *static_cast<bool*>(value) = byte != 0;
}

void BinarySerializer::Text(String& text)
{
    bool ok = IsReading() ? m_reader.ReadString(text) : m_writer.WriteString(StringView(text.Data(), text.Size()));
    if (!ok)
        Fail(ErrorCode::Internal);
}

void BinarySerializer::Blob(void* data, uint64_t size) { Transfer(data, size); }

void BinarySerializer::GuidValue(Guid& guid)
{
    uint64_t halves[2] = {guid.high, guid.low};
    Transfer(halves, sizeof(halves));
    if (IsReading() && IsOk())
        guid = Guid(halves[0], halves[1]);
}

bool BinarySerializer::RawRemainder(Array<uint8_t>& bytes)
{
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
        if (m_region.Write(&placeholder, sizeof(placeholder)) != sizeof(placeholder))
            Fail(ErrorCode::Internal);
        m_region.Open(m_regionBytes.Size(), m_regionBytes.Size(), m_regionBytes.Size());
        m_frames.PushBack(frame);
        m_redirect.SetTarget(&m_region);
        return;
    }

    uint32_t length = 0;
    Transfer(&length, sizeof(length));
    int64_t remaining = Remaining();
    if (IsOk() && remaining >= 0 && length > static_cast<uint64_t>(remaining))
        Fail(ErrorCode::Internal);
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
        if (length > UINT32_MAX || m_regionBytes.Size() < frame.resume + sizeof(uint32_t))
        {
            Fail(ErrorCode::Internal);
        }
        else
        {
            const uint32_t field = static_cast<uint32_t>(length);
            std::memcpy(m_regionBytes.Data() + frame.resume, &field, sizeof(field));
        }
        m_region.Open(frame.begin, m_regionBytes.Size(), m_regionBytes.Size());
        if (outermost)
        {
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
        return UniquePtr<SerializerContext>(context, &allocator);
    });
}

} // namespace foundation::core
