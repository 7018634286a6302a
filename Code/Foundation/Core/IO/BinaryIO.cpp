#include "Foundation/Core/IO/BinaryIO.h"

namespace foundation::core {

bool BinaryWriter::WriteBytes(const void* source, int64_t size)
{
    if (size < 0)
        m_ok = false;
    else if (size > 0 && m_stream.Write(source, size) != size)
        m_ok = false;
    return m_ok;
}

bool BinaryWriter::WriteString(StringView text)
{
    if (text.Size() > UINT32_MAX)
    {
        m_ok = false;
        return m_ok;
    }
    uint32_t length = static_cast<uint32_t>(text.Size());
    WriteBytes(&length, sizeof(length));
    WriteBytes(text.Data(), static_cast<int64_t>(length));
    return m_ok;
}

bool BinaryReader::ReadBytes(void* destination, int64_t size)
{
    if (size < 0)
        m_ok = false;
    else if (size > 0 && m_stream.Read(destination, size) != size)
        m_ok = false;
    return m_ok;
}

bool BinaryReader::ReadString(String& out)
{
    uint32_t length = 0;
    if (m_stream.Read(&length, sizeof(length)) != static_cast<int64_t>(sizeof(length)))
    {
        m_ok = false;
        out.Clear();
        return false;
    }
    out.Clear();
    if (!m_ok)
        return false;
    // Reserve no more than the stream can still deliver; an unknown remainder reserves nothing and
    // the string grows only with bytes that really arrive.
    int64_t size = m_stream.Size();
    int64_t position = m_stream.Tell();
    uint64_t reservation = 0;
    if (size >= 0 && position >= 0 && size >= position)
        reservation = static_cast<uint64_t>(size - position) < length ? static_cast<uint64_t>(size - position) : length;
    if (out.Capacity() < reservation)
        out.Reserve(reservation);
    // Chunked so that memory still grows only with bytes that arrive, without a call per byte.
    char8_t chunk[4096];
    for (uint32_t remaining = length; remaining > 0;)
    {
        int64_t want = remaining < sizeof(chunk) ? remaining : static_cast<int64_t>(sizeof(chunk));
        int64_t got = m_stream.Read(chunk, want);
        if (got <= 0)
        {
            m_ok = false;
            break;
        }
        out.Append(chunk, static_cast<uint64_t>(got));
        remaining -= static_cast<uint32_t>(got);
    }
    return m_ok;
}

} // namespace foundation::core
