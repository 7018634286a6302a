/*
 * Records where each line starts in one pass over the text, then answers line queries from that
 * table. Build must run before StartOfLine or Locate, even for an empty text, since it adds the
 * first entry both rely on.
 */
#include "Foundation/UiCore/Text/TextLineIndex.h"

namespace foundation::ui {

void TextLineIndex::Step(core::StringView text, uint64_t& at) noexcept
{
    const char8_t lead = text.Data()[at++];
    int expected = lead >= 0xF0 && lead <= 0xF7 ? 3 : lead >= 0xE0 && lead <= 0xEF ? 2 : lead >= 0xC0 && lead <= 0xDF ? 1 : 0;
    // Stops early at a byte that continues nothing: E2 82 followed by "a" is one code point of 2
    // bytes.
    while (expected-- > 0 && at < text.Size() && (text.Data()[at] & 0xC0) == 0x80)
        ++at;
}

void TextLineIndex::Build(core::StringView text)
{
    m_starts.Clear();
    m_starts.PushBack({0, 0});
    const char8_t* data = text.Data();
    const uint64_t size = text.Size();
    int index = 0;
    uint64_t at = 0;
    while (at < size)
    {
        const char8_t lead = data[at];
        if (lead < 0x80)
        {
            // A line feed is never part of a longer sequence, so it always starts a code point.
            ++at;
            ++index;
            if (lead == u8'\n')
                m_starts.PushBack({at, index});
            continue;
        }
        Step(text, at);
        ++index;
    }
    m_count = index;
}

TextLineIndex::LineStart TextLineIndex::StartOfLine(int line) const noexcept
{
    const int last = LineCount() - 1;
    return m_starts[uint64_t(line < 0 ? 0 : line > last ? last : line)];
}

TextLineIndex::Place TextLineIndex::Locate(int index) const noexcept
{
    const int clamped = index < 0 ? 0 : index > m_count ? m_count : index;
    // The last line starting at or before the index.
    uint64_t low = 0;
    uint64_t high = m_starts.Size();
    while (high - low > 1)
    {
        const uint64_t mid = low + (high - low) / 2;
        if (m_starts[mid].index <= clamped)
            low = mid;
        else
            high = mid;
    }
    return {int(low), clamped - m_starts[low].index};
}

} // namespace foundation::ui
