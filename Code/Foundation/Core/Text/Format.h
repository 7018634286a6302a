// The engine's one text formatter: "{}" placeholders filled in order, "{{" and "}}" for literal
// braces, no format specifiers. Format returns a new String; FormatToV appends to a String or a
// FormatBuffer, the growable byte buffer that logging formats into.
//
// The formatter never fails on its input: a stray brace prints as itself, arguments beyond the
// placeholders are ignored, placeholders beyond the arguments print as "{}". Only allocation
// failure is reported, as a contract violation of the output.
//
// How a type prints is fixed by its AppendValue overload; add one per type (Guid's lives with Guid).
// Characters print as themselves (char16_t as its UTF-8 encoding); enumerations do not format.
// Every call formats into its caller's output: no shared state, any thread.
#pragma once

#include "Foundation/Core/Text/String.h"

#include <cstdint>
#include <type_traits>

namespace foundation::core {

// A growable, zero-terminated byte buffer: 64 bytes on the first append, then doubling. Frees only
// through the allocator it was given. Allocation failure is a contract violation
// ("newData != nullptr", "FormatBuffer allocation failed", "EnsureCapacity").
class FormatBuffer
{
public:
    FormatBuffer() noexcept : m_allocator(&DefaultAllocator()) {}
    explicit FormatBuffer(IAllocator& allocator) noexcept : m_allocator(&allocator) {}
    ~FormatBuffer() { m_allocator->Free(m_data); }
    FormatBuffer(const FormatBuffer&) = delete;
    FormatBuffer& operator=(const FormatBuffer&) = delete;

    // Room for `count` characters plus the terminator; capacity counts the terminator.
    void EnsureCapacity(uint64_t count);

    void Append(char8_t ch)
    {
        if (m_size + 1 >= m_capacity && !Grow(m_size + 1))
            return;
        m_data[m_size++] = ch;
        m_data[m_size] = 0;
    }
    // The bytes may lie inside this buffer: the old block stays until they are copied.
    void Append(const char8_t* data, uint64_t count)
    {
        if (count == 0)
            return;
        char8_t* old = nullptr;
        if (m_size + count >= m_capacity)
        {
            old = EnsureCapacity(m_size + count, KeepOldBlock{});
            if (m_size + count >= m_capacity)
                return;
        }
        std::memmove(m_data + m_size, data, count);
        m_size += count;
        m_data[m_size] = 0;
        m_allocator->Free(old);
    }
    // A zero-terminated text, up to its zero; null appends nothing.
    void Append(const char8_t* text)
    {
        if (text)
            Append(text, std::strlen(reinterpret_cast<const char*>(text)));
    }
    // Size 0; the block stays.
    void Clear() noexcept
    {
        m_size = 0;
        if (m_data)
            m_data[0] = 0;
    }

    // Never null: a static empty text until the first append.
    const char8_t* Data() const noexcept { return m_data ? m_data : u8""; }
    const char8_t* CStr() const noexcept { return Data(); }
    StringView View() const noexcept { return StringView(Data(), m_size); }
    uint64_t Size() const noexcept { return m_size; }
    uint64_t Capacity() const noexcept { return m_capacity; }
    bool IsEmpty() const noexcept { return m_size == 0; }

private:
    // EnsureCapacity, then whether there is room (false only after a failed allocation).
    bool Grow(uint64_t count)
    {
        EnsureCapacity(count);
        return count < m_capacity;
    }
    // EnsureCapacity without freeing: returns the replaced block (null when none was replaced),
    // which the caller frees once nothing reads from it any more.
    struct KeepOldBlock
    {
    };
    char8_t* EnsureCapacity(uint64_t count, KeepOldBlock);

    char8_t* m_data = nullptr;
    uint64_t m_size = 0;
    uint64_t m_capacity = 0;
    IAllocator* m_allocator;
};

// The format text of a call, tied to the call's argument types.
template <typename... Args>
struct BasicFormatString
{
    constexpr BasicFormatString(const char8_t* format) noexcept : text(format) {}
    const char8_t* text;
};

namespace detail {

// Where Format builds its result: on the stack while it fits, so the String is made once, inline
// when short and otherwise in one block of the final size.
class FormatScratch
{
public:
    void Append(const char8_t* data, uint64_t count)
    {
        if (!m_spilled && count <= sizeof m_stack - m_size)
        {
            std::memcpy(m_stack + m_size, data, count);
            m_size += count;
            return;
        }
        Spill();
        m_heap.Append(data, count);
    }
    StringView View() const noexcept { return m_spilled ? m_heap.GetView() : StringView(m_stack, m_size); }
    String Take()
    {
        if (m_spilled)
            return static_cast<String&&>(m_heap);
        return String(StringView(m_stack, m_size));
    }

private:
    void Spill();

    char8_t m_stack[256];
    uint64_t m_size = 0;
    bool m_spilled = false;
    String m_heap;
};

inline void AppendChar(String& out, char8_t ch) { out.PushBack(ch); }
inline void AppendChar(FormatBuffer& out, char8_t ch) { out.Append(ch); }
inline void AppendChar(FormatScratch& out, char8_t ch) { out.Append(&ch, 1); }

template <typename T>
inline constexpr bool kFormatsAsInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, char16_t> && !std::is_same_v<T, char8_t>;

template <typename T>
inline constexpr bool kFormatsAsText = std::is_same_v<std::remove_cv_t<T>, char> || std::is_same_v<std::remove_cv_t<T>, char8_t>;

// Decimal digits of the magnitude, written backwards ending at `end`; returns the first digit.
char8_t* WriteDecimal(char8_t* end, uint64_t magnitude) noexcept;
// Lowercase hexadecimal without leading zeros ("0" for 0), written backwards ending at `end`.
char8_t* WriteHex(char8_t* end, uint64_t value) noexcept;

} // namespace detail

// Every integral type but bool and the character types: decimal, '-' when negative.
template <typename Out, typename T>
    requires detail::kFormatsAsInteger<T>
void AppendValue(Out& out, T value)
{
    char8_t buffer[32];
    char8_t* end = buffer + sizeof buffer;
    char8_t* first;
    if constexpr (std::is_signed_v<T>)
    {
        const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        first = detail::WriteDecimal(end, magnitude);
        if (value < 0)
            *--first = '-';
    }
    else
    {
        first = detail::WriteDecimal(end, static_cast<uint64_t>(value));
    }
    out.Append(first, static_cast<uint64_t>(end - first));
}

template <typename Out>
void AppendValue(Out& out, bool value)
{
    if (value)
        out.Append(u8"true", 4);
    else
        out.Append(u8"false", 5);
}

// The shortest text that reads back as the same value of the argument's own type.
template <typename Out>
void AppendValue(Out& out, float value)
{
    char8_t buffer[48];
    out.Append(buffer, detail::FloatToChars(buffer, sizeof buffer, value));
}
template <typename Out>
void AppendValue(Out& out, double value)
{
    char8_t buffer[48];
    out.Append(buffer, detail::FloatToChars(buffer, sizeof buffer, value));
}

// Zero-terminated text; null prints "(null)".
template <typename Out>
void AppendValue(Out& out, const char8_t* text)
{
    if (!text)
        out.Append(u8"(null)", 6);
    else
        out.Append(text, std::strlen(reinterpret_cast<const char*>(text)));
}
template <typename Out>
void AppendValue(Out& out, const char* text)
{
    AppendValue(out, reinterpret_cast<const char8_t*>(text));
}

// Any other pointer: "0x" and the address in lowercase hexadecimal ("0x0" for null).
template <typename Out, typename T>
    requires(!detail::kFormatsAsText<T>)
void AppendValue(Out& out, T* pointer)
{
    char8_t buffer[24];
    char8_t* end = buffer + sizeof buffer;
    char8_t* first = detail::WriteHex(end, reinterpret_cast<uintptr_t>(pointer));
    *--first = 'x';
    *--first = '0';
    out.Append(first, static_cast<uint64_t>(end - first));
}

template <typename Out>
void AppendValue(Out& out, StringView text)
{
    out.Append(text.Data(), text.Size());
}
template <typename Out>
void AppendValue(Out& out, const String& text)
{
    out.Append(text.Data(), text.Size());
}

// Single characters print as themselves.
template <typename Out>
void AppendValue(Out& out, char ch)
{
    detail::AppendChar(out, static_cast<char8_t>(ch));
}
template <typename Out>
void AppendValue(Out& out, char8_t ch)
{
    detail::AppendChar(out, ch);
}
template <typename Out>
void AppendValue(Out& out, char16_t ch)
{
    char8_t bytes[4];
    out.Append(bytes, detail::EncodeUtf8(ch, bytes));
}

namespace detail {

// Appends literal text up to the next "{}" and returns the position after it, or null at the end
// of the format. With `placeholders` false every "{}" is literal text.
template <typename Out>
const char8_t* AppendLiteral(Out& out, const char8_t* p, bool placeholders)
{
    for (;;)
    {
        const char8_t* run = p;
        while (*p != 0 && *p != '{' && *p != '}')
            ++p;
        if (p != run)
            out.Append(run, static_cast<uint64_t>(p - run));
        const char8_t brace = *p;
        if (brace == 0)
            return nullptr;
        if (p[1] == brace) // "{{" or "}}"
        {
            AppendChar(out, brace);
            p += 2;
            continue;
        }
        if (brace == '{' && p[1] == '}' && placeholders)
            return p + 2;
        AppendChar(out, brace);
        ++p;
    }
}

template <typename Out>
void FormatArgs(Out& out, const char8_t* p)
{
    AppendLiteral(out, p, false);
}

template <typename Out, typename First, typename... Rest>
void FormatArgs(Out& out, const char8_t* p, const First& first, const Rest&... rest)
{
    p = AppendLiteral(out, p, true);
    if (!p)
        return;
    AppendValue(out, first);
    FormatArgs(out, p, rest...);
}

// The bytes `out` owns, its unused capacity and terminator included: [first, last).
inline bool PointsInto(const FormatBuffer& out, const void* p) noexcept
{
    const auto first = reinterpret_cast<uintptr_t>(out.Data());
    const auto at = reinterpret_cast<uintptr_t>(p);
    return at >= first && at < first + (out.Capacity() != 0 ? out.Capacity() : 1);
}
inline bool PointsInto(const String& out, const void* p) noexcept
{
    const auto first = reinterpret_cast<uintptr_t>(out.Data());
    const auto at = reinterpret_cast<uintptr_t>(p);
    return at >= first && at < first + out.Capacity() + 1;
}

// Whether an argument's text lives in `out` (the output itself passed as an argument included).
template <typename Out, typename Arg>
bool ReadsFrom(const Out& out, const Arg& arg) noexcept
{
    using D = std::decay_t<Arg>;
    if constexpr (std::is_same_v<D, StringView> || std::is_same_v<D, String>)
        return arg.Size() != 0 && PointsInto(out, arg.Data());
    else if constexpr (std::is_pointer_v<D>)
    {
        if constexpr (kFormatsAsText<std::remove_cv_t<std::remove_pointer_t<D>>>)
            return PointsInto(out, arg); // null lies in no buffer
        else
            return false;
    }
    else
        return false;
}

} // namespace detail

// Appends the formatted text to `out` (a String or a FormatBuffer). A text argument (or the
// format) that lives in `out` itself prints as it was at the call: the result is then built
// aside and appended once.
template <typename Out, typename... Args>
void FormatToV(Out& out, BasicFormatString<std::type_identity_t<Args>...> format, const Args&... args)
{
    if (detail::PointsInto(out, format.text) || (detail::ReadsFrom(out, args) || ...))
    {
        detail::FormatScratch aside;
        detail::FormatArgs(aside, format.text, args...);
        const StringView text = aside.View();
        out.Append(text.Data(), text.Size());
        return;
    }
    detail::FormatArgs(out, format.text, args...);
}

// The formatted text as a new String on the default allocator.
template <typename... Args>
String Format(BasicFormatString<std::type_identity_t<Args>...> format, const Args&... args)
{
    detail::FormatScratch out;
    detail::FormatArgs(out, format.text, args...);
    return out.Take();
}

} // namespace foundation::core
