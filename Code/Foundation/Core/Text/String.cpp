/*
 * Implements the growing and editing half of the string, then number parsing, UTF-8 coding and
 * float conversion on top of views. Edits first make room through Reserve, which returns nothing,
 * so each caller checks Capacity again and leaves the text as it was if growth failed. Parsers
 * strip blanks, then accept the remaining text only as a whole. Decoding advances a position owned
 * by the caller, so repeated calls walk a text.
 */
#include "Foundation/Core/Text/String.h"

#include <charconv>
#include <limits>

namespace foundation::core {

template <typename CharT>
BasicString<CharT>& BasicString<CharT>::operator=(const BasicString& other)
{
    // Clearing first would destroy the text about to be copied if both sides were the same object.
    if (this != &other)
    {
        // The existing block is kept and reused when large enough; if growth fails, the string
        // stays empty.
        Clear();
        Append(other.Data(), other.m_size);
    }
    return *this;
}

template <typename CharT>
BasicString<CharT>& BasicString<CharT>::operator=(BasicString&& other) noexcept
{
    if (this != &other)
    {
        // The old block must go back through the old allocator, so this precedes the pointer
        // change. The heap flag is stale until Steal copies the source's.
        FreeHeap();
        SetAllocatorPointer(other.AllocatorPointer());
        Steal(other);
    }
    return *this;
}

template <typename CharT>
void BasicString<CharT>::Reserve(uint64_t count)
{
    const uint64_t capacity = Capacity();
    if (count <= capacity)
        return;
    // From the inline 23, a request for 24 doubles to 46 and is then raised to 48; from 48, a
    // request for 200 takes exactly 200.
    uint64_t newCapacity = capacity * 2;
    if (newCapacity < count)
        newCapacity = count;
    if (newCapacity < kFirstHeapCapacity)
        newCapacity = kFirstHeapCapacity;
    CharT* newData = nullptr;
    // Keeps the byte count, terminator included, from wrapping to a small block; an excessive
    // request ends as a failed allocation.
    if (newCapacity < std::numeric_limits<uint64_t>::max() / sizeof(CharT))
        newData = static_cast<CharT*>(AllocatorPointer()->Allocate((newCapacity + 1) * sizeof(CharT), 1));
    CORE_ASSERT_MSG(newData != nullptr, "WideString allocation failed");
    if (!newData)
        return;
    // Copy before the heap fields are written: in inline mode they overlay the old text.
    std::memcpy(newData, Data(), (m_size + 1) * sizeof(CharT));
    // FreeHeap reads the old pointer and flag, so both are replaced only afterwards.
    FreeHeap();
    m_buffer.heap.data = newData;
    m_buffer.heap.capacity = newCapacity;
    SetHeap(true);
}

template <typename CharT>
void BasicString<CharT>::Append(const CharT* data, uint64_t count)
{
    if (count == 0)
        return;
    if (Capacity() < m_size + count)
    {
        // Source bytes inside this string move with it when the block is replaced.
        const CharT* begin = Data();
        // Reserve frees the old block, so a source inside it is remembered as an offset and found
        // again in the new one.
        const bool inside = data >= begin && data < begin + m_size;
        const uint64_t offset = inside ? static_cast<uint64_t>(data - begin) : 0;
        Reserve(m_size + count);
        if (Capacity() < m_size + count)
            return;
        if (inside)
            data = Data() + offset;
    }
    CharT* text = MutableData();
    std::memmove(text + m_size, data, count * sizeof(CharT));
    m_size += count;
    text[m_size] = 0;
}

template <typename CharT>
void BasicString<CharT>::PushBack(CharT ch)
{
    // The unit arrives by value, so growth cannot invalidate it even if it came from this string.
    if (Capacity() < m_size + 1)
    {
        Reserve(m_size + 1);
        if (Capacity() < m_size + 1)
            return;
    }
    CharT* text = MutableData();
    text[m_size++] = ch;
    text[m_size] = 0;
}

template <typename CharT>
void BasicString<CharT>::Insert(uint64_t position, View view)
{
    const uint64_t count = view.Size();
    if (count == 0)
        return;
    if (position > m_size)
        position = m_size;
    // Taken before Reserve, while the view's pointer can still be compared with the current block.
    const CharT* begin = Data();
    const bool inside = view.Data() >= begin && view.Data() < begin + m_size;
    const uint64_t offset = inside ? static_cast<uint64_t>(view.Data() - begin) : 0;
    if (Capacity() < m_size + count)
    {
        Reserve(m_size + count);
        if (Capacity() < m_size + count)
            return;
    }
    CharT* text = MutableData();
    // The extra unit moves the terminator along with the tail, so none is written at the end.
    std::memmove(text + position + count, text + position, (m_size - position + 1) * sizeof(CharT));
    if (!inside)
    {
        std::memcpy(text + position, view.Data(), count * sizeof(CharT));
    }
    else
    {
        // The source as it was: its part before `position` stayed, the rest moved up by `count`.
        const uint64_t before = offset < position ? (position - offset < count ? position - offset : count) : 0;
        // Inserting "bcd" of "abcdef" at 2 has offset 1 and count 3, so `before` is 1. One unit
        // comes from index 1 and two from index 5, where "cd" now lies, giving "abbcdcdef".
        std::memmove(text + position, text + offset, before * sizeof(CharT));
        std::memmove(text + position + before, text + offset + before + count, (count - before) * sizeof(CharT));
    }
    m_size += count;
}

// Matches the extern declaration in the header; another unit type would need its own instantiation
// here, since these bodies are visible nowhere else.
template class BasicString<char8_t>;

namespace {

constexpr bool IsTrimBlank(char8_t c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }
// Number parsing strips fewer bytes than Trim: vertical tab and form feed stay and then fail.
constexpr bool IsNumberBlank(char8_t c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

template <bool (*IsBlank)(char8_t) noexcept>
StringView Strip(StringView text) noexcept
{
    const char8_t* first = text.begin();
    const char8_t* last = text.end();
    // The second loop stops at `first`, so an all-blank text never runs backwards past its start.
    while (first != last && IsBlank(*first))
        ++first;
    while (last != first && IsBlank(last[-1]))
        --last;
    return StringView(first, static_cast<uint64_t>(last - first));
}

} // namespace

StringView Trim(StringView text) noexcept { return Strip<IsTrimBlank>(text); }

Optional<int64_t> ParseInt(StringView text) noexcept
{
    const StringView rest = Strip<IsNumberBlank>(text);
    const char8_t* p = rest.begin();
    const char8_t* last = rest.end();
    if (p == last)
        return {};
    const bool negative = *p == '-';
    // A lone "-" has no digits and fails; in "--5" the second sign fails the digit test.
    if (negative && ++p == last)
        return {};
    uint64_t magnitude = 0;
    for (; p != last; ++p)
    {
        // Bytes below '0' wrap to huge unsigned values, so one comparison rejects both sides of
        // the digit range.
        const unsigned digit = static_cast<unsigned>(*p) - '0';
        if (digit > 9)
            return {};
        // Tests before multiplying: at 1844674407370955161 a following 5 still fits in 64 bits,
        // while a 6 is refused.
        if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return {};
        magnitude = magnitude * 10 + digit;
    }
    // The negative side reaches one further: 9223372036854775808 is accepted only after a minus
    // sign.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    if (magnitude > limit)
        return {};
    // Negating in unsigned arithmetic keeps the minimum value defined.
    return static_cast<int64_t>(negative ? 0 - magnitude : magnitude);
}

Optional<double> ParseFloat(StringView text) noexcept
{
    const StringView rest = Strip<IsNumberBlank>(text);
    double value = 0;
    // Only the ends were stripped, so a blank inside, as in "1 2", leaves unread text and fails.
    if (rest.IsEmpty() || !detail::FloatFromChars(rest.begin(), rest.end(), value))
        return {};
    return value;
}

void AppendUtf8(String& out, uint32_t codePoint)
{
    char8_t bytes[4];
    out.Append(bytes, detail::EncodeUtf8(codePoint, bytes));
}

uint64_t Utf8Length(StringView text) noexcept
{
    uint64_t count = 0;
    // Every call moves `at` forward by at least one byte, so the loop ends even on malformed text.
    // E2 82 41 counts as two: one cut-off sequence and one letter.
    for (uint64_t at = 0; at < text.Size(); ++count)
        DecodeUtf8(text, at);
    return count;
}

char32_t DecodeUtf8(StringView text, uint64_t& position) noexcept
{
    const uint64_t size = text.Size();
    if (position >= size)
    {
        position = size;
        return kReplacementCharacter;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.Data());
    // Stepping past the lead byte before any check guarantees progress on every error path below.
    const uint8_t lead = bytes[position++];
    if (lead < 0x80)
        return lead;
    // The lead byte fixes the length and the range the second byte must fall in (which rules out
    // overlong forms, surrogates and values past U+10FFFF); later bytes are plain continuations.
    int following;
    char32_t value;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        following = 1, value = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        following = 2, value = lead & 0x0F;
        // E0 followed by less than A0 would encode a value below U+0800, and ED followed by more
        // than 9F a surrogate from U+D800 up.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        following = 3, value = lead & 0x07;
        // F0 needs at least 90 to reach U+10000; F4 with more than 8F would pass U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    }
    else
        return kReplacementCharacter; // 80..C1 and F5..FF start no sequence
    for (int i = 0; i < following; ++i)
    {
        if (position >= size)
            return kReplacementCharacter;
        const uint8_t next = bytes[position];
        if (next < low || next > high)
            return kReplacementCharacter; // resumes at the byte that broke the sequence
        // Each continuation adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
        ++position;
        // The narrowed range applies to the second byte alone, so later bytes return to the full
        // continuation range.
        low = 0x80;
        high = 0xBF;
    }
    return value;
}

namespace detail {

uint64_t EncodeUtf8(uint32_t cp, char8_t* bytes) noexcept
{
    if (cp < 0x80)
    {
        bytes[0] = static_cast<char8_t>(cp);
        return 1;
    }
    // 0xE9 splits into 3 and 0x29, giving C3 A9.
    if (cp < 0x800)
    {
        bytes[0] = static_cast<char8_t>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<char8_t>(0x80 | (cp & 0x3F));
        return 2;
    }
    // Surrogates take this branch like any other value, so a lone char16_t half becomes three
    // bytes.
    if (cp <= 0xFFFF)
    {
        bytes[0] = static_cast<char8_t>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<char8_t>(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = static_cast<char8_t>(0x80 | (cp & 0x3F));
        return 3;
    }
    bytes[0] = static_cast<char8_t>(0xF0 | (cp >> 18)); // the cast keeps the low 8 bits
    bytes[1] = static_cast<char8_t>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char8_t>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<char8_t>(0x80 | (cp & 0x3F));
    return 4;
}

bool FloatFromChars(const char8_t* first, const char8_t* last, double& out) noexcept
{
    const char* begin = reinterpret_cast<const char*>(first);
    const char* end = reinterpret_cast<const char*>(last);
    double value = 0;
    // A number out of range, such as "1e999", sets an error code; "1.5x" parses but stops short of
    // `end`. Both are refused.
    const std::from_chars_result result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    out = value;
    return true;
}

namespace {

// The argument pack selects the std::to_chars overload: a value alone gives the shortest text,
// while a format and precision give fixed notation.
template <typename... Extra>
uint64_t ToChars(char8_t* buffer, uint64_t capacity, Extra... extra) noexcept
{
    char* begin = reinterpret_cast<char*>(buffer);
    const std::to_chars_result result = std::to_chars(begin, begin + capacity, extra...);
    if (result.ec != std::errc())
        return 0;
    return static_cast<uint64_t>(result.ptr - begin);
}

} // namespace

uint64_t FloatToChars(char8_t* buffer, uint64_t capacity, double value) noexcept
{
    return ToChars(buffer, capacity, value);
}

uint64_t FloatToChars(char8_t* buffer, uint64_t capacity, float value) noexcept
{
    // Passing the float unwidened matters: 0.1f prints "0.1", but as a double it would need many
    // more digits to read back exactly.
    return ToChars(buffer, capacity, value);
}

uint64_t FloatToCharsFixed(char8_t* buffer, uint64_t capacity, double value, int precision) noexcept
{
    return ToChars(buffer, capacity, value, std::chars_format::fixed, precision < 0 ? 0 : precision);
}

} // namespace detail

} // namespace foundation::core
