/*
 * Holds the version entries of nested payloads in one flat array, with a second array marking
 * where each scope starts, and builds the shared payload header on that. VersionHeader passes its
 * entries through the encoding, judges them when reading, then pushes them as a scope, which
 * answers Version until PopVersionScope cuts it off.
 */
#include "Foundation/Core/Serialization/Serializer.h"

namespace foundation::core {

uint32_t Serializer::Version() const
{
    if (m_scopeStarts.Size() == 0)
        return 0;
    uint64_t start = m_scopeStarts[m_scopeStarts.Size() - 1];
    // A scope pushed with no entries starts at the array's end, hence the bounds check.
    return start < m_versions.Size() ? m_versions[start].version : 0;
}

uint32_t Serializer::Version(uint64_t typeId) const
{
    if (m_scopeStarts.Size() == 0)
        return 0;
    for (uint64_t i = m_scopeStarts[m_scopeStarts.Size() - 1]; i < m_versions.Size(); ++i)
    {
        if (m_versions[i].typeId == typeId)
            return m_versions[i].version;
    }
    return 0;
}

void Serializer::PushVersionScope(const SerializedDataVersion* entries, uint64_t count)
{
    // Recorded before the entries go in: with 2 held, pushing 3 stores start 2, and the pop
    // shrinks the array back to 2.
    m_scopeStarts.PushBack(m_versions.Size());
    for (uint64_t i = 0; i < count; ++i)
        m_versions.PushBack(entries[i]);
}

void Serializer::PopVersionScope()
{
    if (m_scopeStarts.Size() == 0)
        return;
    uint64_t start = m_scopeStarts[m_scopeStarts.Size() - 1];
    m_scopeStarts.Resize(m_scopeStarts.Size() - 1);
    if (start < m_versions.Size())
        m_versions.Resize(start);
}

void Serializer::GuidValue(Guid& guid)
{
    if (IsWriting())
    {
        char8_t chars[Guid::kTextLength + 1];
        guid.ToChars(chars);
        String text(StringView(chars, Guid::kTextLength));
        Text(text);
        return;
    }
    String text;
    Text(text);
    Guid::TryParse(StringView(text.Data(), text.Size()), guid);
}

void VersionHeader(ISerializer& s, const SerializedDataVersion* expected, uint32_t expectedCount,
                   uint32_t minDataVersion)
{
    constexpr uint32_t kMaxEntries = 16;
    const bool reading = s.Mode() == SerializeMode::Read;
    uint32_t n = expectedCount < kMaxEntries ? expectedCount : kMaxEntries;
    SerializedDataVersion entries[kMaxEntries] = {};
    if (!reading)
    {
        for (uint32_t i = 0; i < n; ++i)
            entries[i] = expected[i];
    }

    uint32_t count = n;
    s.Key("dataVersions");
    s.BeginArray(count);
    // A stored count of 20 reads only 16 entries, the local array's capacity; the full count is
    // still compared below, so such a header is refused.
    uint32_t m = count < kMaxEntries ? count : kMaxEntries;
    for (uint32_t i = 0; i < m; ++i)
    {
        s.Key("type");
        s.Scalar(&entries[i].typeId, ScalarKind::U64);
        s.Key("version");
        s.Scalar(&entries[i].version, ScalarKind::U32);
    }
    s.EndArray();

    if (reading)
    {
        bool accepted = count == n && n != 0 && entries[0].typeId == expected[0].typeId;
        if (accepted)
        {
            uint32_t stored = entries[0].version;
            uint32_t current = expected[0].version;
            // With minimum 3 and current 5, stored versions 3, 4 and 5 pass; with minimum 0 only 5
            // does.
            accepted = stored == current ||
                       (minDataVersion != 0 && minDataVersion <= stored && stored < current);
        }
        for (uint32_t i = 1; accepted && i < m; ++i)
            accepted = entries[i].typeId == expected[i].typeId && entries[i].version == expected[i].version;
        if (!accepted)
            s.FailPayload(ErrorCode::NotSupported);
    }
    s.PushVersionScope(entries, m);
}

} // namespace foundation::core
