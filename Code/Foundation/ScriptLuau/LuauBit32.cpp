// The bit32 library as Luau has it: every argument taken modulo 2^32 and every result an unsigned
// 32-bit number (the VM's own bit library answers signed), with its argument rules for the
// no-argument forms, field widths and shift amounts.
#include "Foundation/ScriptLuau/LuaVm.h"

#include <cmath>

namespace foundation::script::luavm {

namespace {

uint32_t CheckUnsigned(lua_State* L, int arg) { return WrapToUnsigned(CheckNumber(L, arg)); }

int PushUnsigned(lua_State* L, uint32_t value)
{
    PushNumber(L, double(value));
    return 1;
}

template <typename Op>
uint32_t Fold(lua_State* L, uint32_t start, Op op)
{
    const int count = GetTop(L);
    uint32_t result = start;
    for (int i = 1; i <= count; ++i)
        result = op(result, CheckUnsigned(L, i));
    return result;
}

uint32_t AndAll(lua_State* L)
{
    return Fold(L, ~0u, [](uint32_t a, uint32_t b) { return a & b; });
}

int BitAnd(lua_State* L) { return PushUnsigned(L, AndAll(L)); }
int BitOr(lua_State* L) { return PushUnsigned(L, Fold(L, 0u, [](uint32_t a, uint32_t b) { return a | b; })); }
int BitXor(lua_State* L) { return PushUnsigned(L, Fold(L, 0u, [](uint32_t a, uint32_t b) { return a ^ b; })); }
int BitTest(lua_State* L)
{
    PushBoolean(L, AndAll(L) != 0);
    return 1;
}
int BitNot(lua_State* L) { return PushUnsigned(L, ~CheckUnsigned(L, 1)); }

// A shift by `amount` places, left when positive; 32 places or more clear every bit.
uint32_t Shift(uint32_t value, int64_t amount) noexcept
{
    if (amount <= -32 || amount >= 32)
        return 0;
    return amount >= 0 ? value << amount : value >> -amount;
}

int64_t CheckAmount(lua_State* L, int arg)
{
    const double value = CheckNumber(L, arg);
    if (!(value > -1e9 && value < 1e9))
        return value < 0 ? -64 : 64;
    return int64_t(value);
}

// The value and the amount of a shift or rotation, the amount negated for the rightward forms.
template <uint32_t (*Op)(uint32_t, int64_t), int Sign>
int ShiftBy(lua_State* L)
{
    const uint32_t value = CheckUnsigned(L, 1);
    return PushUnsigned(L, Op(value, Sign * CheckAmount(L, 2)));
}

int ArithmeticRightShift(lua_State* L)
{
    const uint32_t value = CheckUnsigned(L, 1);
    const int64_t amount = CheckAmount(L, 2);
    if (amount < 0 || !(value & 0x80000000u))
        return PushUnsigned(L, Shift(value, -amount));
    if (amount >= 32)
        return PushUnsigned(L, ~0u);
    return PushUnsigned(L, uint32_t(int32_t(value) >> amount));
}

uint32_t Rotate(uint32_t value, int64_t amount) noexcept
{
    const unsigned by = unsigned(((amount % 32) + 32) % 32);
    return by == 0 ? value : (value << by) | (value >> (32 - by));
}

// The field and width arguments of extract and replace, checked.
void CheckField(lua_State* L, int fieldArg, int64_t& field, int64_t& width)
{
    field = CheckInteger(L, fieldArg);
    width = OptInteger(L, fieldArg + 1, 1);
    if (field < 0)
        RaiseArgumentError(L, fieldArg, "field cannot be negative");
    if (width <= 0)
        RaiseArgumentError(L, fieldArg + 1, "width must be positive");
    // Subtracted, not added: a width of NaN or a huge one reads as the largest integer.
    if (width > 32 - field)
        RaiseErrorAt(L, "trying to access non-existent bits");
}

uint32_t FieldMask(int64_t width) noexcept { return width >= 32 ? ~0u : (1u << width) - 1u; }

int Extract(lua_State* L)
{
    const uint32_t value = CheckUnsigned(L, 1);
    int64_t field = 0;
    int64_t width = 0;
    CheckField(L, 2, field, width);
    return PushUnsigned(L, (value >> field) & FieldMask(width));
}

int ReplaceBits(lua_State* L)
{
    const uint32_t value = CheckUnsigned(L, 1);
    const uint32_t bits = CheckUnsigned(L, 2);
    int64_t field = 0;
    int64_t width = 0;
    CheckField(L, 3, field, width);
    const uint32_t mask = FieldMask(width) << field;
    return PushUnsigned(L, (value & ~mask) | ((bits << field) & mask));
}

int CountLeadingZeros(lua_State* L)
{
    const uint32_t value = CheckUnsigned(L, 1);
    return PushUnsigned(L, value == 0 ? 32u : uint32_t(__builtin_clz(value)));
}

int CountTrailingZeros(lua_State* L)
{
    const uint32_t value = CheckUnsigned(L, 1);
    return PushUnsigned(L, value == 0 ? 32u : uint32_t(__builtin_ctz(value)));
}

int ByteSwap(lua_State* L) { return PushUnsigned(L, __builtin_bswap32(CheckUnsigned(L, 1))); }

} // namespace

uint32_t WrapToUnsigned(double value) noexcept
{
    if (!std::isfinite(value))
        return 0;
    double wrapped = std::fmod(std::trunc(value), 4294967296.0);
    if (wrapped < 0)
        wrapped += 4294967296.0;
    return uint32_t(wrapped);
}

void OpenBit32(lua_State* L)
{
    static const NamedFunction kFunctions[] = {
        {"band", BitAnd},         {"bor", BitOr},
        {"bxor", BitXor},         {"btest", BitTest},
        {"bnot", BitNot},         {"lshift", ShiftBy<Shift, 1>},
        {"rshift", ShiftBy<Shift, -1>},   {"arshift", ArithmeticRightShift},
        {"lrotate", ShiftBy<Rotate, 1>},  {"rrotate", ShiftBy<Rotate, -1>},
        {"extract", Extract},     {"replace", ReplaceBits},
        {"countlz", CountLeadingZeros}, {"countrz", CountTrailingZeros},
        {"byteswap", ByteSwap},
    };
    OpenLibraryTable(L, "bit32", kFunctions);
}

} // namespace foundation::script::luavm
