// UTF-8 text: the owning BasicString, the non-owning BasicStringView and the small text utilities
// every parser uses (trimming, strict number parsing, float printing, UTF-8 encoding and counting).
//
// All engine text is UTF-8 in char8_t code units; nothing here validates or normalises UTF-8.
// BasicString keeps up to 23 code units inline and otherwise one heap block from the IAllocator it
// carries; it frees only through that allocator. A view owns nothing and must not outlive its text.
// The parsing functions never report: malformed text gives an empty Optional.
//
// Strings and views are plain values without synchronisation: one thread at a time per object.
#pragma once

#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Memory/Allocator.h"

#include <cstdint>
#include <cstring>

namespace foundation::core {

// A pointer and a length into text that someone else owns; it may be unterminated.
template <typename CharT>
class BasicStringView
{
public:
    constexpr BasicStringView() noexcept = default;
    constexpr BasicStringView(const CharT* data, uint64_t size) noexcept : m_data(data), m_size(size) {}
    // A zero-terminated text; null is the empty view.
    constexpr BasicStringView(const CharT* text) noexcept : m_data(text), m_size(text ? Length(text) : 0) {}

    constexpr const CharT* Data() const noexcept { return m_data; }
    constexpr uint64_t Size() const noexcept { return m_size; }
    constexpr bool IsEmpty() const noexcept { return m_size == 0; }
    constexpr const CharT* begin() const noexcept { return m_data; }
    constexpr const CharT* end() const noexcept { return m_data + m_size; }

    // Requires index < Size(); a violated check that continues reads the zero of a static text.
    const CharT& operator[](uint64_t index) const
    {
        CORE_ASSERT(index < m_size);
        if (index >= m_size)
            return kZero;
        return m_data[index];
    }

    // The `count` units from `offset`; requires offset + count <= Size(). A violated check that
    // continues gets the part of the range that lies inside the view.
    BasicStringView SubStr(uint64_t offset, uint64_t count) const
    {
        CORE_ASSERT(offset + count <= m_size);
        if (offset > m_size)
            offset = m_size;
        if (count > m_size - offset)
            count = m_size - offset;
        return BasicStringView(m_data + offset, count);
    }

    bool operator==(BasicStringView other) const noexcept
    {
        return m_size == other.m_size && (m_size == 0 || std::memcmp(m_data, other.m_data, m_size) == 0);
    }
    // A null pointer compares as the empty text.
    bool operator==(const CharT* text) const noexcept { return *this == BasicStringView(text); }

private:
    static constexpr uint64_t Length(const CharT* text) noexcept
    {
        uint64_t n = 0;
        while (text[n] != CharT(0))
            ++n;
        return n;
    }
    static constexpr CharT kZero = CharT(0);

    const CharT* m_data = nullptr;
    uint64_t m_size = 0;
};

// The owning text. Inline while it holds at most 23 units; once on the heap it stays there (until
// moved from). Growth takes max(needed, 2 x capacity, 48), so the first block holds 48 units.
// Allocation failure while growing is a contract violation ("newData != nullptr", "Reserve").
template <typename CharT>
class BasicString
{
public:
    using View = BasicStringView<CharT>;
    static constexpr uint64_t kInlineCapacity = 23;
    static constexpr uint64_t kFirstHeapCapacity = 48;

    BasicString() noexcept : BasicString(DefaultAllocator()) {}
    explicit BasicString(IAllocator& allocator) noexcept : m_allocatorAndHeap(reinterpret_cast<uintptr_t>(&allocator))
    {
        // The heap capacity is never read while inline, but a compiler that cannot tell the flag
        // bit of the allocator's address is clear would see it read before it was set.
        m_buffer.heap.capacity = 0;
        m_buffer.inlineText[0] = 0;
    }
    // A zero-terminated text; null gives the empty string.
    BasicString(const CharT* text, IAllocator& allocator = DefaultAllocator()) : BasicString(View(text), allocator) {}
    BasicString(View text, IAllocator& allocator = DefaultAllocator()) : BasicString(allocator)
    {
        Append(text.Data(), text.Size());
    }
    // Takes the source's allocator.
    // An inline source is copied whole, without a call: map keys and records are mostly short.
    BasicString(const BasicString& other) : m_allocatorAndHeap(reinterpret_cast<uintptr_t>(other.AllocatorPointer()))
    {
        if (!other.IsHeap())
        {
            std::memcpy(&m_buffer, &other.m_buffer, sizeof(m_buffer));
            m_size = other.m_size;
            return;
        }
        m_buffer.inlineText[0] = 0;
        Append(other.Data(), other.m_size);
    }
    // Takes the source's allocator and storage; the source is left empty and inline.
    BasicString(BasicString&& other) noexcept : m_allocatorAndHeap(reinterpret_cast<uintptr_t>(other.AllocatorPointer()))
    {
        Steal(other);
    }
    ~BasicString() { FreeHeap(); }

    // Keeps this string's allocator.
    BasicString& operator=(const BasicString& other);
    // Takes the source's allocator and storage; the source is left empty and inline.
    BasicString& operator=(BasicString&& other) noexcept;

    // Appends `count` units; they may lie inside this string.
    void Append(const CharT* data, uint64_t count);
    void Append(View text) { Append(text.Data(), text.Size()); }
    // Replaces the contents by `count` units, which may lie inside this string. Within the
    // capacity it is one move in place (readers of many short texts need no call per text).
    void Assign(const CharT* data, uint64_t count)
    {
        if (count <= Capacity())
        {
            CharT* to = MutableData();
            const uint64_t bytes = count * sizeof(CharT);
            // 8 to 16 bytes as two overlapping words, both loaded before either store, so a
            // source inside this string is still safe.
            if (bytes >= 8 && bytes <= 16)
            {
                uint64_t head = 0;
                uint64_t tail = 0;
                std::memcpy(&head, data, 8);
                std::memcpy(&tail, reinterpret_cast<const char*>(data) + bytes - 8, 8);
                std::memcpy(to, &head, 8);
                std::memcpy(reinterpret_cast<char*>(to) + bytes - 8, &tail, 8);
            }
            else if (bytes != 0)
            {
                std::memmove(to, data, bytes);
            }
            to[count] = 0;
            m_size = count;
            return;
        }
        Clear();
        Append(data, count);
    }
    void PushBack(CharT ch);
    // Inserts at min(position, Size()); the text may be a view into this string.
    void Insert(uint64_t position, View text);
    // Makes room for `count` units (growth rule above). Never shrinks.
    void Reserve(uint64_t count);
    // Size 0; the capacity stays.
    void Clear() noexcept
    {
        m_size = 0;
        MutableData()[0] = 0;
    }

    // Requires index < Size(); a violated check that continues gets the terminator.
    const CharT& operator[](uint64_t index) const
    {
        CORE_ASSERT(index < m_size);
        return Data()[index < m_size ? index : m_size];
    }
    CharT& operator[](uint64_t index)
    {
        CORE_ASSERT(index < m_size);
        return MutableData()[index < m_size ? index : m_size];
    }

    const CharT* Data() const noexcept { return IsHeap() ? m_buffer.heap.data : m_buffer.inlineText; }
    const CharT* CStr() const noexcept { return Data(); }
    uint64_t Size() const noexcept { return m_size; }
    bool IsEmpty() const noexcept { return m_size == 0; }
    uint64_t Capacity() const noexcept { return IsHeap() ? m_buffer.heap.capacity : kInlineCapacity; }
    bool IsInline() const noexcept { return !IsHeap(); }
    IAllocator& GetAllocator() const noexcept { return *AllocatorPointer(); }
    View GetView() const noexcept { return View(Data(), m_size); }
    operator View() const noexcept { return GetView(); }
    const CharT* begin() const noexcept { return Data(); }
    const CharT* end() const noexcept { return Data() + m_size; }

    bool operator==(View other) const noexcept { return GetView() == other; }
    bool operator==(const BasicString& other) const noexcept { return GetView() == other.GetView(); }
    bool operator==(const CharT* text) const noexcept { return GetView() == View(text); }

private:
    CharT* MutableData() noexcept { return IsHeap() ? m_buffer.heap.data : m_buffer.inlineText; }
    void FreeHeap() noexcept
    {
        if (IsHeap())
            AllocatorPointer()->Free(m_buffer.heap.data);
    }
    // The allocator and the heap flag share one word (allocators are at least pointer-aligned), so
    // that a string is five words: tables of text keys stay small.
    static_assert(alignof(IAllocator) >= 2);
    IAllocator* AllocatorPointer() const noexcept { return reinterpret_cast<IAllocator*>(m_allocatorAndHeap & ~uintptr_t(1)); }
    bool IsHeap() const noexcept { return (m_allocatorAndHeap & 1) != 0; }
    void SetHeap(bool heap) noexcept { m_allocatorAndHeap = (m_allocatorAndHeap & ~uintptr_t(1)) | uintptr_t(heap ? 1 : 0); }
    void SetAllocatorPointer(IAllocator* allocator) noexcept
    {
        m_allocatorAndHeap = reinterpret_cast<uintptr_t>(allocator) | (m_allocatorAndHeap & 1);
    }
    // Takes `other`'s storage (not its allocator) and leaves it empty and inline.
    void Steal(BasicString& other) noexcept
    {
        std::memcpy(&m_buffer, &other.m_buffer, sizeof(m_buffer));
        m_size = other.m_size;
        SetHeap(other.IsHeap());
        other.SetHeap(false);
        other.m_size = 0;
        other.m_buffer.inlineText[0] = 0;
    }

    union Buffer
    {
        CharT inlineText[kInlineCapacity + 1];
        struct
        {
            CharT* data;
            uint64_t capacity; // units, without the terminator; the block is capacity + 1 long
        } heap;
    };
    static_assert(sizeof(Buffer) == 24);

    Buffer m_buffer;
    uint64_t m_size = 0;
    uintptr_t m_allocatorAndHeap; // the allocator's address; bit 0 set while the text is on the heap
};

extern template class BasicString<char8_t>;

using StringView = BasicStringView<char8_t>;
using String = BasicString<char8_t>;

// Without leading and trailing bytes 9 to 13 and 32. An all-blank input gives an empty view at its end.
StringView Trim(StringView text) noexcept;

// Strict decimal integer: optional surrounding tab/LF/CR/space, one optional '-', digits only, no
// '+', within the signed 64-bit range. Anything else gives no value. Allocates nothing.
Optional<int64_t> ParseInt(StringView text) noexcept;

// The same surrounding bytes stripped, then the whole rest must be one number (FloatFromChars).
Optional<double> ParseFloat(StringView text) noexcept;

// Appends the UTF-8 encoding of `codePoint`, one to four bytes; surrogates and values above
// 0x10FFFF are encoded by the same rule without a check.
void AppendUtf8(String& out, uint32_t codePoint);

// Code points in `text`, counted as DecodeUtf8 decodes them (never fails).
uint64_t Utf8Length(StringView text) noexcept;

// U+FFFD, what every malformed UTF-8 sequence decodes to.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The one UTF-8 decoding step for every place text enters (fonts, markup, script strings, text
// input): decodes the code point at byte `position` and moves `position` past it. Strict: only
// the well-formed sequences of the Unicode standard decode to their value; an overlong form, a
// surrogate, a value past U+10FFFF, a stray continuation byte or a cut-off sequence decodes to
// U+FFFD, one U+FFFD per maximal subpart (the longest prefix of a well-formed sequence), so
// decoding resumes at the first byte that could not continue it. At or past the end it returns
// U+FFFD and leaves `position` at the end.
char32_t DecodeUtf8(StringView text, uint64_t& position) noexcept;

// 0 to 15 for an ASCII hexadecimal digit of either case, -1 for any other byte.
constexpr int HexDigitValue(char8_t c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace detail {

// Writes the UTF-8 encoding of `codePoint` (AppendUtf8's rule) into `bytes` (room for 4); returns
// the count.
uint64_t EncodeUtf8(uint32_t codePoint, char8_t* bytes) noexcept;

// True only when the whole range is one decimal number in fixed or scientific notation (optional
// leading '-', no '+', no hexadecimal, infinities and NaNs as the standard conversion spells them)
// within the range of a double; `out` is then set, and left alone otherwise.
bool FloatFromChars(const char8_t* first, const char8_t* last, double& out) noexcept;

// The shortest text that converts back to exactly `value` of its own type. Returns the count
// written, or 0 (nothing usable) when `capacity` is too small. Writes no terminator.
uint64_t FloatToChars(char8_t* buffer, uint64_t capacity, double value) noexcept;
uint64_t FloatToChars(char8_t* buffer, uint64_t capacity, float value) noexcept;

// Fixed notation with exactly `precision` digits after the point (negative counts as 0). Returns
// the count or 0 when `capacity` is too small. Writes no terminator.
uint64_t FloatToCharsFixed(char8_t* buffer, uint64_t capacity, double value, int precision) noexcept;

// A zero-terminated copy of a view (on the default allocator) for C interfaces.
class NullTerminated
{
public:
    explicit NullTerminated(StringView text) : m_text(text) {}
    const char* CStr() const noexcept { return reinterpret_cast<const char*>(m_text.CStr()); }

private:
    String m_text;
};

} // namespace detail

} // namespace foundation::core
