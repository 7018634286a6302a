// Numbers as text the way a Luau script sees them: the shortest text that reads back as the same
// double, in Luau's layout (the VM's own conversion keeps 14 digits), used by tostring, print,
// interpolation and `..` (through the lowering's helpers), table.concat, the engine's string
// functions and error values; and string.format, written whole with Luau's conversions.
#include "Foundation/ScriptLuau/LuaVm.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

namespace foundation::script::luavm {

namespace {

// tostring: numbers in the shortest form, strings as they are, anything else as the VM's tostring
// (upvalue 1) says, metamethods included.
int ToString(lua_State* L)
{
    CheckAny(L, 1);
    double value = 0;
    if (NumberAt(L, 1, value))
    {
        char text[40];
        const int length = FormatNumber(text, sizeof(text), value);
        PushString(L, core::StringView(reinterpret_cast<const char8_t*>(text), uint64_t(length)));
        return 1;
    }
    if (TypeAt(L, 1) == ValueType::String)
    {
        SetTop(L, 1);
        return 1;
    }
    SetTop(L, 1);
    if (PushToStringMetamethodText(L, 1))
        return 1;
    PushValue(L, UpvalueIndex(1));
    Insert(L, 1);
    CallScript(L, 1, 1);
    return 1;
}

bool IsFlag(char c) noexcept { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

void AppendQuoted(core::String& out, core::StringView text)
{
    out.PushBack(u8'"');
    for (const char8_t c : text)
    {
        if (c == u8'"' || c == u8'\\' || c == u8'\n')
        {
            out.PushBack(u8'\\');
            out.PushBack(c);
        }
        else if (c == u8'\r')
            out.Append(u8"\\r");
        else if (c == u8'\0')
            out.Append(u8"\\000");
        else
            out.PushBack(c);
    }
    out.PushBack(u8'"');
}

// The text of argument `arg` for "%s" and "%q": a string, or a number in the shortest form.
core::StringView TextArgument(lua_State* L, int arg)
{
    size_t length = 0;
    const char* text = CheckText(L, arg, length);
    return core::StringView(reinterpret_cast<const char8_t*>(text), length);
}

// The C form of one conversion: "%", its flags, width and precision (at most 10 characters, as
// Format checks), `modifier` and the conversion letter. Made by hand: it is made per conversion.
const char* MakeForm(char (&form)[32], const char* spec, int specLength, const char* modifier, char conversion)
{
    char* at = form;
    *at++ = '%';
    std::memcpy(at, spec, size_t(specLength));
    at += specLength;
    while (*modifier)
        *at++ = *modifier++;
    *at++ = conversion;
    *at = '\0';
    return form;
}

// "%f" and "%.Nf" without flags or width, the common forms, written as printf writes them (the
// exact decimal value correctly rounded, as the C library does) without its general machinery;
// -1 for every other form and for values that are not finite.
int FixedWithoutFlags(char* out, size_t size, const char* spec, int specLength, double value)
{
    if (!std::isfinite(value))
        return -1;
    int precision = 6;
    if (specLength > 0)
    {
        if (spec[0] != '.')
            return -1;
        precision = 0;
        for (int i = 1; i < specLength; ++i)
            precision = precision * 10 + (spec[i] - '0');
    }
    const std::to_chars_result written = std::to_chars(out, out + size, value, std::chars_format::fixed, precision);
    return written.ec == std::errc() ? int(written.ptr - out) : -1;
}

// string.format's result: small ones in place, larger ones in a string; what it holds is checked
// against the memory budget whenever it grows past what it holds in place, and before the result
// is made.
class FormatOutput
{
public:
    explicit FormatOutput(lua_State* L) : m_L(L) {}
    FormatOutput(const FormatOutput&) = delete;
    FormatOutput& operator=(const FormatOutput&) = delete;

    uint64_t Size() const { return m_spilled ? m_text.Size() : m_size; }
    void Append(core::StringView piece)
    {
        if (!m_spilled && m_size + piece.Size() <= sizeof(m_inline))
        {
            std::memcpy(m_inline + m_size, piece.Data(), piece.Size());
            m_size += uint32_t(piece.Size());
            return;
        }
        CheckMemoryFits(m_L, Size() + piece.Size());
        if (!m_spilled)
        {
            m_text.Append(core::StringView(m_inline, m_size));
            m_spilled = true;
        }
        m_text.Append(piece);
    }
    void Check() const { CheckMemoryFits(m_L, Size()); }
    core::StringView View() const { return m_spilled ? m_text.GetView() : core::StringView(m_inline, m_size); }

private:
    lua_State* m_L;
    char8_t m_inline[256];
    uint32_t m_size = 0;
    bool m_spilled = false;
    core::String m_text;
};

[[noreturn]] void RaiseFormatError(lua_State* L, const char* format, int value)
{
    char message[64];
    std::snprintf(message, sizeof(message), format, value);
    RaiseErrorAt(L, message);
}

// string.format with Luau's rules: "%*" takes any value as tostring writes it (upvalue 1); "%s" and
// "%q" take strings, numbers in the shortest form; the integer conversions take any number,
// truncated toward zero; widths and precisions have at most two digits, so every other conversion
// fits a small buffer. What the result would hold is checked against the memory budget as it grows.
int Format(lua_State* L)
{
    const core::StringView format = CheckString(L, 1);
    const char* p = reinterpret_cast<const char*>(format.Data());
    const char* const end = p + format.Size();
    const int top = GetTop(L);
    ChargeSteps(L, format.Size());
    FormatOutput out(L);
    auto append = [&](core::StringView piece) {
        if (piece.Size() >= 16)
            ChargeSteps(L, piece.Size() / 16);
        out.Append(piece);
    };
    int arg = 1;
    while (p < end)
    {
        const char* percent = static_cast<const char*>(std::memchr(p, '%', size_t(end - p)));
        if (!percent)
        {
            append(core::StringView(reinterpret_cast<const char8_t*>(p), uint64_t(end - p)));
            break;
        }
        append(core::StringView(reinterpret_cast<const char8_t*>(p), uint64_t(percent - p)));
        p = percent + 1;
        if (p < end && *p == '%')
        {
            out.Append(u8"%");
            ++p;
            continue;
        }
        if (++arg > top)
            RaiseFormatError(L, "missing argument #%d", arg);
        if (p < end && *p == '*')
        {
            ++p;
            // What is held so far is checked before tostring's script code can allocate.
            out.Check();
            PushValue(L, UpvalueIndex(1));
            PushValue(L, arg);
            CallScript(L, 1, 1);
            uint64_t length = 0;
            const char* text = ToText(L, -1, &length);
            if (text)
                append(core::StringView(reinterpret_cast<const char8_t*>(text), length));
            Pop(L, 1);
            continue;
        }
        // The conversion's flags, width and precision.
        const char* spec = p;
        while (p < end && IsFlag(*p))
            ++p;
        if (p - spec > 5)
            RaiseErrorAt(L, "invalid format (repeated flags)");
        for (int i = 0; i < 2 && p < end && IsDigit(*p); ++i)
            ++p;
        if (p < end && *p == '.')
        {
            ++p;
            for (int i = 0; i < 2 && p < end && IsDigit(*p); ++i)
                ++p;
        }
        if (p < end && IsDigit(*p))
            RaiseErrorAt(L, "invalid format (width or precision too long)");
        const char conversion = p < end ? *p++ : '\0';
        char form[32];
        const int specLength = int(p - 1 - spec);
        char item[512];
        int written = 0;
        switch (conversion)
        {
        case 'c':
            written = std::snprintf(item, sizeof(item), MakeForm(form, spec, specLength, "", 'c'),
                                    int(TruncateToInteger(CheckNumber(L, arg))));
            break;
        case 'd':
        case 'i':
        {
            const long long value = (long long)TruncateToInteger(CheckNumber(L, arg));
            if (specLength == 0)
                written = int(std::to_chars(item, item + sizeof(item), value).ptr - item);
            else
                written = std::snprintf(item, sizeof(item), MakeForm(form, spec, specLength, "ll", conversion), value);
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        {
            const double value = CheckNumber(L, arg);
            const unsigned long long bits = value < 0 ? (unsigned long long)TruncateToInteger(value)
                                            : value < 18446744073709551616.0 ? (unsigned long long)value
                                                                               : 0ull;
            written = std::snprintf(item, sizeof(item), MakeForm(form, spec, specLength, "ll", conversion), bits);
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
        {
            const double value = CheckNumber(L, arg);
            written = conversion == 'f' ? FixedWithoutFlags(item, sizeof(item), spec, specLength, value) : -1;
            if (written < 0)
                written = std::snprintf(item, sizeof(item), MakeForm(form, spec, specLength, "", conversion), value);
            break;
        }
        case 'q':
        {
            const core::StringView text = TextArgument(L, arg);
            CheckMemoryFits(L, out.Size() + text.Size() * 4 + 2);
            ChargeSteps(L, text.Size());
            core::String quoted;
            AppendQuoted(quoted, text);
            out.Append(quoted.GetView());
            continue;
        }
        case 's':
        {
            const core::StringView text = TextArgument(L, arg);
            bool precision = false;
            for (const char* q = spec; q < p - 1; ++q)
                precision = precision || *q == '.';
            if (specLength == 0 || (!precision && text.Size() >= 100))
            {
                append(text);
                continue;
            }
            written = std::snprintf(item, sizeof(item), MakeForm(form, spec, specLength, "", 's'),
                                    reinterpret_cast<const char*>(text.Data()));
            break;
        }
        case '*': RaiseErrorAt(L, "'%*' does not take a form");
        case '\0': RaiseErrorAt(L, "invalid option '%' to 'format'");
        default: RaiseFormatError(L, "invalid option '%%%c' to 'format'", conversion);
        }
        if (written > 0)
            append(core::StringView(reinterpret_cast<const char8_t*>(item),
                                    uint64_t(written < int(sizeof(item)) ? written : int(sizeof(item)) - 1)));
    }
    out.Check();
    PushString(L, out.View());
    return 1;
}

} // namespace

int FormatNumber(char* out, uint64_t size, double value)
{
    // The shortest digits that read back exactly, laid out as Luau lays them out: plain decimals
    // while the point falls within 5 places before the first digit and 21 places after it, else one
    // digit, the rest as a fraction and a signed exponent of at least two digits.
    if (std::isnan(value))
        return std::snprintf(out, size, "nan");
    if (std::isinf(value))
        return std::snprintf(out, size, value < 0 ? "-inf" : "inf");
    if (value == 0)
        return std::snprintf(out, size, std::signbit(value) ? "-0" : "0");
    // Whole numbers below 2^53, the common case, are their digits.
    if (std::fabs(value) < 9007199254740992.0 && value == std::trunc(value) && size > 20)
    {
        char* end = std::to_chars(out, out + size - 1, int64_t(value)).ptr;
        *end = '\0';
        return int(end - out);
    }
    char scientific[40];
    const std::to_chars_result written =
        std::to_chars(scientific, scientific + sizeof(scientific) - 1, value, std::chars_format::scientific);
    *written.ptr = '\0';
    char digits[24];
    int count = 0;
    const char* at = scientific + (value < 0 ? 1 : 0);
    for (; *at != 'e'; ++at)
    {
        if (IsDigit(*at))
            digits[count++] = *at;
    }
    const int exponent = std::atoi(at + 1);
    const int dot = exponent + 1; // digits before the decimal point
    const char* sign = value < 0 ? "-" : "";
    if (dot >= -5 && dot <= 21)
    {
        if (dot <= 0)
            return std::snprintf(out, size, "%s0.%.*s%.*s", sign, -dot, "00000", count, digits);
        if (dot >= count)
            return std::snprintf(out, size, "%s%.*s%.*s", sign, count, digits, dot - count, "000000000000000000000");
        return std::snprintf(out, size, "%s%.*s.%.*s", sign, dot, digits, count - dot, digits + dot);
    }
    if (count == 1)
        return std::snprintf(out, size, "%s%ce%c%02d", sign, digits[0], exponent < 0 ? '-' : '+', std::abs(exponent));
    return std::snprintf(out, size, "%s%c.%.*se%c%02d", sign, digits[0], count - 1, digits + 1, exponent < 0 ? '-' : '+',
                         std::abs(exponent));
}

void OpenLuauNumbers(lua_State* L)
{
    GetGlobalValue(L, "tostring");
    PushClosure(L, ToString, 1);
    PushValue(L, -1);
    SetGlobalValue(L, "tostring");
    GetGlobalValue(L, "string");
    Insert(L, -2);
    PushClosure(L, Format, 1);
    RawSetField(L, -2, "format");
    Pop(L, 1);
}

} // namespace foundation::script::luavm
