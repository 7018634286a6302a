// string.pack, string.packsize and string.unpack: values to and from binary strings by a format of
// one-letter options (endianness, alignment, integers of 1 to 16 bytes, floats, doubles, sized and
// zero-terminated strings, padding). Numbers are doubles, so integers travel through 64 bits.
#include "Foundation/ScriptLuau/LuaVm.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace foundation::script::luavm {

namespace {

// Also the size of the byte buffer in AppendInteger, which relies on ReadLimited to keep integer
// sizes within it.
constexpr int kMaxIntegerSize = 16;
// The alignment limit that a '!' without a number sets.
constexpr int kNativeAlignment = 8;
// Results and sizes past this are refused before anything is built.
constexpr uint64_t kMaxPackedSize = uint64_t(1) << 30;

enum class Option : uint8_t
{
    Int,
    Uint,
    Float,
    Double,
    Char, // fixed-size string
    String, // length-prefixed string
    Zstr,
    Padding,
    PaddingAlign,
    Nop,
};

// Settings that stay in force from the option that changes them to the end of the format. A
// `maxAlign` of 1 means no padding is added until a '!' raises it.
struct Header
{
    bool little = true;
    int maxAlign = 1;
};

// A cursor over the format text, which it does not copy. ReadOption moves `at` past the letter and
// its digits.
struct FormatReader
{
    lua_State* L;
    const char* at;
    const char* end;
    Header header;
};

// Reads an optional decimal number at the cursor. Without a digit it returns `fallback` and
// consumes nothing.
int ReadNumber(FormatReader& f, int fallback)
{
    if (f.at >= f.end || !IsDigit(*f.at))
        return fallback;
    // Digits are read while one more still fits an int, as Luau reads them; what is left over is
    // the next option (and is refused as one).
    int64_t value = 0;
    do
        value = value * 10 + (*f.at++ - '0');
    while (f.at < f.end && IsDigit(*f.at) && value <= (INT32_MAX - 9) / 10);
    // The loop goes on only up to 214748363, and one more digit makes that at most 2147483639, so
    // the cast cannot overflow.
    return int(value);
}

// The size of an integer or a length prefix: "i" takes the fallback, while "i0" and "i17" are
// errors.
int ReadLimited(FormatReader& f, int fallback)
{
    const int size = ReadNumber(f, fallback);
    if (size < 1 || size > kMaxIntegerSize)
    {
        char message[64];
        std::snprintf(message, sizeof(message), "integral size (%d) out of limits [1,%d]", size, kMaxIntegerSize);
        RaiseErrorAt(f.L, message);
    }
    return size;
}

// The next option and its size; header options change `f.header` and read as Nop.
Option ReadOption(FormatReader& f, int& size)
{
    // There is no end check here, so the caller must make sure that a character is left.
    const char c = *f.at++;
    size = 0;
    switch (c)
    {
    case 'b': size = 1; return Option::Int;
    case 'B': size = 1; return Option::Uint;
    case 'h': size = 2; return Option::Int;
    case 'H': size = 2; return Option::Uint;
    case 'l':
    case 'j': size = 8; return Option::Int;
    case 'L':
    case 'J':
    case 'T': size = 8; return Option::Uint;
    case 'f': size = 4; return Option::Float;
    case 'd':
    case 'n': size = 8; return Option::Double;
    case 'i': size = ReadLimited(f, 4); return Option::Int;
    case 'I': size = ReadLimited(f, 4); return Option::Uint;
    case 's': size = ReadLimited(f, 8); return Option::String;
    case 'c':
        // Digits cannot produce -1, so it marks a missing size; "c0" stays a valid empty field.
        size = ReadNumber(f, -1);
        if (size == -1)
            RaiseErrorAt(f.L, "missing size for format option 'c'");
        return Option::Char;
    case 'z': return Option::Zstr;
    case 'x': size = 1; return Option::Padding;
    case 'X': return Option::PaddingAlign;
    case ' ': return Option::Nop;
    case '<':
    case '=': f.header.little = true; return Option::Nop;
    case '>': f.header.little = false; return Option::Nop;
    case '!': f.header.maxAlign = ReadLimited(f, kNativeAlignment); return Option::Nop;
    default:
    {
        char message[48];
        std::snprintf(message, sizeof(message), "invalid format option '%c'", c);
        RaiseErrorAt(f.L, message);
    }
    }
}

// The next option with the padding its alignment asks for at `total` bytes.
Option ReadDetails(FormatReader& f, uint64_t total, int& size, int& padding)
{
    Option option = ReadOption(f, size);
    int align = size;
    if (option == Option::PaddingAlign)
    {
        // 'X' takes the option after it just for its alignment: "Xi4" pads as an i4 would but
        // handles no integer. Options of size 0, such as 'z' or a space, give no alignment and are
        // refused.
        if (f.at >= f.end)
            RaiseArgumentError(f.L, 1, "invalid next option for option 'X'");
        option = ReadOption(f, align);
        if (option == Option::Char || align == 0)
            RaiseArgumentError(f.L, 1, "invalid next option for option 'X'");
        option = Option::PaddingAlign;
        size = 0;
    }
    padding = 0;
    // A length-prefixed string is not exempt: it aligns by the size of its prefix.
    if (align > 1 && option != Option::Char && option != Option::Zstr && option != Option::Nop &&
        option != Option::Padding)
    {
        // The cap comes before the power-of-two test, so "i3" passes under the default limit of 1
        // and "!2i3" aligns to 2, but "!4i3" is an error.
        if (align > f.header.maxAlign)
            align = f.header.maxAlign;
        if ((align & (align - 1)) != 0)
            RaiseErrorAt(f.L, "format asks for alignment not power of 2");
        // The distance to the next multiple of `align`: with 4, a total of 5 gives 3. The outer
        // mask turns a full 4 into 0 when the total is already aligned.
        padding = int((uint64_t(align) - (total & uint64_t(align - 1))) & uint64_t(align - 1));
    }
    return option;
}

FormatReader StartFormat(lua_State* L, core::StringView format)
{
    // One step is charged for each format byte before parsing starts.
    ChargeSteps(L, format.Size());
    const char* text = reinterpret_cast<const char*>(format.Data());
    return FormatReader{L, text, text + format.Size(), Header{}};
}

void AppendInteger(core::String& out, uint64_t value, bool little, int size, bool negative)
{
    char bytes[kMaxIntegerSize];
    for (int i = 0; i < size; ++i)
    {
        // Shifting a 64-bit value by 64 or more is undefined, so bytes past the eighth are filled
        // by sign: -2 in ten little-endian bytes is FE and then nine FF.
        const uint8_t byte = i < 8 ? uint8_t(value >> (8 * i)) : (negative ? 0xFF : 0x00);
        bytes[little ? i : size - 1 - i] = char(byte);
    }
    out.Append(reinterpret_cast<const char8_t*>(bytes), uint64_t(size));
}

int64_t CheckWhole(lua_State* L, int arg)
{
    const double value = CheckNumber(L, arg);
    // The negated test also refuses NaN, which fails both comparisons. The upper bound is
    // exclusive because 2^63 itself does not fit int64_t.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        RaiseArgumentError(L, arg, "number has no integer representation");
    // The cast drops a fraction, so 3.7 becomes 3.
    return int64_t(value);
}

void CheckTotal(lua_State* L, uint64_t total)
{
    if (total > kMaxPackedSize)
        RaiseErrorAt(L, "format result too large");
}

// Builds the result in `out`, whose current size serves as the offset for alignment.
int StringPack(lua_State* L)
{
    FormatReader f = StartFormat(L, CheckString(L, 1));
    core::String out;
    // Argument 1 is the format; each option that takes a value increments this first, so values
    // start at argument 2.
    int arg = 1;
    while (f.at < f.end)
    {
        int size = 0;
        int padding = 0;
        const Option option = ReadDetails(f, out.Size(), size, padding);
        // Checked before anything is appended, so a huge 'c' size is refused without being built.
        CheckTotal(L, out.Size() + uint64_t(padding) + uint64_t(size));
        for (int i = 0; i < padding; ++i)
            out.PushBack(u8'\0');
        switch (option)
        {
        case Option::Int:
        case Option::Uint:
        {
            const int64_t value = CheckWhole(L, ++arg);
            if (size < 8)
            {
                // Half the unsigned range: for one byte it is 128, so Int takes -128 to 127 and
                // Uint 0 to 255. A negative value cast to unsigned becomes huge and fails the Uint
                // test. From 8 bytes up the test is skipped, as the shift would not work and an
                // int64_t fits.
                const int64_t limit = int64_t(1) << (size * 8 - 1);
                const bool fits = option == Option::Int ? (-limit <= value && value < limit)
                                                        : uint64_t(value) < uint64_t(limit) * 2;
                if (!fits)
                    RaiseArgumentError(L, arg, option == Option::Int ? "integer overflow" : "unsigned overflow");
            }
            AppendInteger(out, uint64_t(value), f.header.little, size, value < 0 && option == Option::Int);
            break;
        }
        case Option::Float:
        case Option::Double:
        {
            const double value = CheckNumber(L, ++arg);
            uint64_t bits = 0;
            if (option == Option::Float)
            {
                const float narrow = float(value);
                uint32_t word = 0;
                // Copying the bits into an integer lets AppendInteger order the bytes by the
                // format, not by the machine.
                std::memcpy(&word, &narrow, 4);
                bits = word;
            }
            else
                std::memcpy(&bits, &value, 8);
            AppendInteger(out, bits, f.header.little, size, false);
            break;
        }
        case Option::Char:
        {
            const core::StringView text = CheckString(L, ++arg);
            if (text.Size() > uint64_t(size))
                RaiseArgumentError(L, arg, "string longer than given size");
            out.Append(text);
            // Zeros fill the rest of the field: "abc" under "c5" gets two.
            for (uint64_t i = text.Size(); i < uint64_t(size); ++i)
                out.PushBack(u8'\0');
            break;
        }
        case Option::String:
        {
            const core::StringView text = CheckString(L, ++arg);
            // A one-byte prefix holds lengths up to 255. Prefixes of 8 bytes or more need no test,
            // and the shift would be undefined for them.
            if (size < 8 && text.Size() >= (uint64_t(1) << (size * 8)))
                RaiseArgumentError(L, arg, "string length does not fit in given size");
            CheckTotal(L, out.Size() + text.Size());
            AppendInteger(out, text.Size(), f.header.little, size, false);
            out.Append(text);
            break;
        }
        case Option::Zstr:
        {
            const core::StringView text = CheckString(L, ++arg);
            // An inner zero would end the string early when it is unpacked.
            if (std::memchr(text.Data(), 0, text.Size()))
                RaiseArgumentError(L, arg, "string contains zeros");
            CheckTotal(L, out.Size() + text.Size() + 1);
            out.Append(text);
            out.PushBack(u8'\0');
            break;
        }
        case Option::Padding: out.PushBack(u8'\0'); break;
        // The padding loop above the switch has already written the zeros for this one.
        case Option::PaddingAlign:
        case Option::Nop: break;
        }
    }
    // Charges the bytes produced, one step for each full 64.
    ChargeSteps(L, out.Size() / 64);
    PushString(L, out.GetView());
    return 1;
}

// Adds up sizes through the same ReadDetails as StringPack, so padding agrees between the two.
// Strings whose length depends on the value have no fixed size and are refused.
int StringPackSize(lua_State* L)
{
    FormatReader f = StartFormat(L, CheckString(L, 1));
    uint64_t total = 0;
    while (f.at < f.end)
    {
        int size = 0;
        int padding = 0;
        const Option option = ReadDetails(f, total, size, padding);
        if (option == Option::String || option == Option::Zstr)
            RaiseArgumentError(L, 1, "variable-length format");
        total += uint64_t(padding) + uint64_t(size);
        CheckTotal(L, total);
    }
    PushNumber(L, double(total));
    return 1;
}

// Reads `size` bytes as an integer of at most 64 bits; the caller must have checked that they lie
// within the data.
uint64_t ReadInteger(lua_State* L, const uint8_t* at, bool little, int size, bool isSigned)
{
    uint64_t value = 0;
    const int used = size < 8 ? size : 8;
    for (int i = 0; i < used; ++i)
        value |= uint64_t(at[little ? i : size - 1 - i]) << (8 * i);
    if (size < 8 && isSigned)
    {
        const uint64_t sign = uint64_t(1) << (size * 8 - 1);
        // Extends the sign without a branch: for the single byte FE, FE ^ 80 is 7E, and 7E - 80
        // gives -2.
        value = (value ^ sign) - sign;
    }
    // Bytes past the eighth must only extend the value's sign.
    const uint8_t fill = isSigned && int64_t(value) < 0 ? 0xFF : 0x00;
    for (int i = 8; i < size; ++i)
    {
        if (at[little ? i : size - 1 - i] != fill)
        {
            char message[64];
            std::snprintf(message, sizeof(message), "%d-byte integer does not fit into Lua Integer", size);
            RaiseErrorAt(L, message);
        }
    }
    return value;
}

int StringUnpack(lua_State* L)
{
    FormatReader f = StartFormat(L, CheckString(L, 1));
    const core::StringView data = CheckString(L, 2);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.Data());
    int64_t start = OptInteger(L, 3, 1);
    // Negative positions count from the end: -1 in five bytes becomes 5.
    if (start < 0)
        start = int64_t(data.Size()) + start + 1;
    // A start one past the last byte is allowed and leaves no data to read.
    if (start < 1 || uint64_t(start - 1) > data.Size())
        RaiseArgumentError(L, 3, "initial position out of string");
    uint64_t position = uint64_t(start - 1);
    int results = 0;
    while (f.at < f.end)
    {
        int size = 0;
        int padding = 0;
        const Option option = ReadDetails(f, position, size, padding);
        // `position` never exceeds the data size, so the subtraction cannot wrap; the checks for
        // strings below keep this true.
        if (uint64_t(padding) + uint64_t(size) > data.Size() - position)
            RaiseArgumentError(L, 2, "data string too short");
        position += uint64_t(padding);
        // Room for this option's value and for the final position.
        if (!EnsureStack(L, 2))
            RaiseErrorAt(L, "too many results");
        switch (option)
        {
        case Option::Int:
        case Option::Uint:
        {
            const uint64_t value = ReadInteger(L, bytes + position, f.header.little, size, option == Option::Int);
            // A double holds integers exactly up to 2^53; larger ones may be rounded here.
            PushNumber(L, option == Option::Int ? double(int64_t(value)) : double(value));
            ++results;
            break;
        }
        case Option::Float:
        {
            const uint32_t word = uint32_t(ReadInteger(L, bytes + position, f.header.little, 4, false));
            float value = 0;
            std::memcpy(&value, &word, 4);
            PushNumber(L, double(value));
            ++results;
            break;
        }
        case Option::Double:
        {
            const uint64_t word = ReadInteger(L, bytes + position, f.header.little, 8, false);
            double value = 0;
            std::memcpy(&value, &word, 8);
            PushNumber(L, value);
            ++results;
            break;
        }
        case Option::Char:
            PushString(L, data.SubStr(position, uint64_t(size)));
            ++results;
            break;
        case Option::String:
        {
            const uint64_t length = ReadInteger(L, bytes + position, f.header.little, size, false);
            // The check before the switch has already made room for the prefix, so this
            // subtraction cannot wrap either.
            if (length > data.Size() - position - uint64_t(size))
                RaiseArgumentError(L, 2, "data string too short");
            PushString(L, data.SubStr(position + uint64_t(size), length));
            // Just the text is skipped here; the prefix is added after the switch. For a one-byte
            // prefix of 3 at position 0, this gives 3 and then 4.
            position += length;
            ++results;
            break;
        }
        case Option::Zstr:
        {
            const void* zero = std::memchr(bytes + position, 0, data.Size() - position);
            if (!zero)
                RaiseArgumentError(L, 2, "unfinished string for format 'z'");
            const uint64_t length = uint64_t(static_cast<const uint8_t*>(zero) - (bytes + position));
            PushString(L, data.SubStr(position, length));
            // The size of 'z' is 0, so its text and terminator must both be counted here.
            position += length + 1;
            ++results;
            break;
        }
        case Option::Padding:
        case Option::PaddingAlign:
        case Option::Nop: break;
        }
        position += uint64_t(size);
    }
    // The 1-based position of the next unread byte comes last, ready to be passed as argument 3 of
    // a further call.
    PushNumber(L, double(position + 1));
    return results + 1;
}

} // namespace

// Adds the three functions to the existing global `string` table, so that table must be in place
// before this runs.
void OpenStringPack(lua_State* L)
{
    GetGlobalValue(L, "string");
    PushClosure(L, StringPack, 0);
    RawSetField(L, -2, "pack");
    PushClosure(L, StringPackSize, 0);
    RawSetField(L, -2, "packsize");
    PushClosure(L, StringUnpack, 0);
    RawSetField(L, -2, "unpack");
    Pop(L, 1);
}

} // namespace foundation::script::luavm
