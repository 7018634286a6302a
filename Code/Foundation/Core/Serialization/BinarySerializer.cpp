#include "Foundation/Core/Serialization/BinarySerializer.h"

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

Status BinarySerializerContext::Flush(IStream& stream)
{
    (void)stream;
    if (m_binary.IsWriting() && !m_binary.IsOk())
        return Status(m_binary.GetStatus());
    return Status();
}

} // namespace detail

BinarySerializer::BinarySerializer(IStream& stream, SerializeMode mode)
    : Serializer(mode), m_redirect(&stream), m_reader(m_redirect), m_writer(m_redirect)
{
}

BinarySerializer::~BinarySerializer()
{
    for (uint64_t i = 0; i < m_frames.Size(); ++i)
        DefaultAllocator().Delete(m_frames[i].region);
}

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

void BinarySerializer::BeginArray(uint32_t& count)
{
    if (IsWriting())
    {
        Transfer(&count, sizeof(count));
        return;
    }
    uint32_t stored = 0;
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
    MemoryStream& region = *m_frames[m_frames.Size() - 1].region;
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
    uint64_t position = static_cast<uint64_t>(region.Tell());
    uint64_t size = static_cast<uint64_t>(region.Size());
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

void BinarySerializer::BeginFramedRegion()
{
    MemoryStream* region = DefaultAllocator().New<MemoryStream>(DefaultAllocator());
    CORE_ASSERT_MSG(region != nullptr, "Framed region allocation failed");
    if (IsReading())
    {
        uint32_t length = 0;
        Transfer(&length, sizeof(length));
        int64_t remaining = Remaining();
        if (IsOk() && remaining >= 0 && length > static_cast<uint64_t>(remaining))
            Fail(ErrorCode::Internal);
        if (IsOk() && length != 0)
        {
            // Pieces keep the buffer bounded by what really arrives when the input cannot tell
            // its size.
            uint8_t piece[4096];
            uint64_t left = length;
            while (left != 0)
            {
                uint64_t step = left < sizeof(piece) ? left : sizeof(piece);
                if (!m_reader.ReadBytes(piece, static_cast<int64_t>(step)))
                {
                    Fail(ErrorCode::Internal);
                    break;
                }
                region->Write(piece, static_cast<int64_t>(step));
                left -= step;
            }
            region->Seek(0, sys::SeekOrigin::Begin);
        }
    }
    m_frames.PushBack(Frame{m_redirect.Target(), region});
    m_redirect.SetTarget(region);
}

void BinarySerializer::EndFramedRegion()
{
    if (m_frames.Size() == 0)
        return;
    Frame frame = m_frames[m_frames.Size() - 1];
    m_frames.Resize(m_frames.Size() - 1);
    m_redirect.SetTarget(frame.previous);
    if (IsWriting())
    {
        Span<const uint8_t> content = frame.region->Bytes();
        if (content.Size() > UINT32_MAX)
        {
            Fail(ErrorCode::Internal);
        }
        else
        {
            uint32_t length = static_cast<uint32_t>(content.Size());
            if (!m_writer.WriteBytes(&length, sizeof(length)) ||
                !m_writer.WriteBytes(content.Data(), static_cast<int64_t>(content.Size())))
                Fail(ErrorCode::Internal);
        }
    }
    DefaultAllocator().Delete(frame.region);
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
