// The "buffer" value and library: a fixed-size, zero-filled block of bytes with typed reads and
// writes at byte offsets, strings in and out, copies, fills and bit fields. Every access is
// bounds-checked; sizes are checked against the state's memory budget before the block is made.
//
// A buffer is a full userdata: a header and its bytes, with the buffer metatable (the registry
// key below) telling it apart. Its block size is always odd, so no buffer is ever mistaken for a
// value the engine tells by an even block size (vectors, reflected values).
#include "Foundation/ScriptLuau/LuaVm.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace foundation::script::luavm {

namespace {

// Its address is the registry key and its value is never read, so every lookup must pass this same
// object.
const char kBufferMetatableKey = 0;
constexpr uint64_t kMaxBufferSize = uint64_t(1) << 30;
constexpr const char* kOutOfBounds = "buffer access out of bounds";

struct BufferHeader
{
    uint64_t length;
    uint64_t reserved;
};

// Rounds header plus bytes up to a multiple of 8, then adds 1 to make the result odd. With the
// 16-byte header, a length of 10 gives 33, rounded down to 32, then 33; a length of 0 gives 17.
// Without the final 1 a buffer could match a block size by which the engine knows another kind of
// value.
uint64_t BlockSize(uint64_t length) noexcept { return ((sizeof(BufferHeader) + length + 7) & ~uint64_t(7)) + 1; }

uint8_t* Bytes(BufferHeader* header) noexcept { return reinterpret_cast<uint8_t*>(header + 1); }

BufferHeader* CheckBuffer(lua_State* L, int arg)
{
    auto* header = static_cast<BufferHeader*>(ToBufferBlock(L, arg));
    if (!header)
        RaiseTypeError(L, arg, "buffer");
    return header;
}

BufferHeader* NewBuffer(lua_State* L, int sizeArg, double size)
{
    // Written as a negation so that NaN, which fails every such comparison, is refused along with
    // negative sizes before the cast to an integer.
    if (!(size >= 0))
        RaiseArgumentError(L, sizeArg, "size");
    if (size > double(kMaxBufferSize))
        RaiseArgumentError(L, sizeArg, "size out of range");
    const uint64_t length = uint64_t(size);
    CheckMemoryFits(L, BlockSize(length));
    // One step for each 64 bytes: clearing 1 MiB costs 16384 steps, and fewer than 64 bytes cost
    // none.
    ChargeSteps(L, length / 64);
    auto* header = static_cast<BufferHeader*>(NewUserdata(L, BlockSize(length)));
    header->length = length;
    header->reserved = 0;
    std::memset(Bytes(header), 0, length);
    // The userdata stays on top of the stack after its metatable is set, and Create and FromString
    // return it from there.
    GetRegistryEntry(L, &kBufferMetatableKey);
    SetMetatable(L, -2);
    return header;
}

// The offset argument for an access of `size` bytes, checked against the buffer's length.
uint64_t CheckRange(lua_State* L, const BufferHeader* header, int arg, double size)
{
    // Truncation goes toward zero: 2.9 becomes 2, and -0.5 becomes minus zero, which passes the
    // test below as offset 0.
    const double offset = std::trunc(CheckNumber(L, arg));
    // The sum is taken in double, where a huge offset cannot wrap around as an unsigned sum could.
    // With a length of 8, a 4-byte access at offset 4 ends at 8 and passes; at offset 5 it ends at
    // 9 and raises.
    if (!(offset >= 0) || !(size >= 0) || offset + size > double(header->length))
        RaiseErrorAt(L, kOutOfBounds);
    return uint64_t(offset);
}

template <typename T>
int Read(lua_State* L)
{
    BufferHeader* header = CheckBuffer(L, 1);
    const uint64_t offset = CheckRange(L, header, 2, sizeof(T));
    T value;
    // Copied rather than read through a pointer, because the offset need not be aligned for T. The
    // types registered in OpenBuffer all fit a double exactly.
    std::memcpy(&value, Bytes(header) + offset, sizeof(T));
    PushNumber(L, double(value));
    return 1;
}

template <typename T>
int Write(lua_State* L)
{
    BufferHeader* header = CheckBuffer(L, 1);
    const uint64_t offset = CheckRange(L, header, 2, sizeof(T));
    const double number = CheckNumber(L, 3);
    T value;
    // Integers keep their low bits instead of being clamped: a wrapped value of 300 stored as
    // uint8_t becomes 44.
    if constexpr (std::is_floating_point_v<T>)
        value = T(number);
    else
        value = T(WrapToUnsigned(number));
    std::memcpy(Bytes(header) + offset, &value, sizeof(T));
    return 0;
}

int Create(lua_State* L)
{
    NewBuffer(L, 1, std::trunc(CheckNumber(L, 1)));
    return 1;
}

int FromString(lua_State* L)
{
    const core::StringView text = CheckString(L, 1);
    BufferHeader* header = NewBuffer(L, 1, double(text.Size()));
    std::memcpy(Bytes(header), text.Data(), text.Size());
    return 1;
}

int BufferToString(lua_State* L)
{
    BufferHeader* header = CheckBuffer(L, 1);
    // The string is a second copy of the bytes, so the budget is asked again before it is made.
    CheckMemoryFits(L, header->length);
    ChargeSteps(L, header->length / 64);
    PushString(L, core::StringView(reinterpret_cast<const char8_t*>(Bytes(header)), header->length));
    return 1;
}

int Len(lua_State* L)
{
    PushNumber(L, double(CheckBuffer(L, 1)->length));
    return 1;
}

int ReadString(lua_State* L)
{
    BufferHeader* header = CheckBuffer(L, 1);
    const double count = std::trunc(CheckNumber(L, 3));
    // NaN gets past this test and is stopped by the size check in CheckRange, with the
    // out-of-bounds error instead.
    if (count < 0)
        RaiseArgumentError(L, 3, "size");
    const uint64_t offset = CheckRange(L, header, 2, count);
    ChargeSteps(L, uint64_t(count) / 64);
    PushString(L, core::StringView(reinterpret_cast<const char8_t*>(Bytes(header) + offset), uint64_t(count)));
    return 1;
}

int WriteString(lua_State* L)
{
    BufferHeader* header = CheckBuffer(L, 1);
    const core::StringView text = CheckString(L, 3);
    const double count = std::trunc(OptNumber(L, 4, double(text.Size())));
    if (count < 0)
        RaiseArgumentError(L, 4, "count");
    // CheckRange guards the buffer side only; this keeps the copy from reading past the end of the
    // string.
    if (count > double(text.Size()))
        RaiseArgumentError(L, 4, "string length overflow");
    const uint64_t offset = CheckRange(L, header, 2, count);
    ChargeSteps(L, uint64_t(count) / 64);
    std::memcpy(Bytes(header) + offset, text.Data(), uint64_t(count));
    return 0;
}

int Copy(lua_State* L)
{
    BufferHeader* target = CheckBuffer(L, 1);
    BufferHeader* source = CheckBuffer(L, 3);
    const double sourceOffset = std::trunc(OptNumber(L, 4, 0.0));
    // Tested before the default count is derived from it. In a source of 10 bytes, offset 4 gives
    // a default of 6, and offset 10 is still allowed and gives 0.
    if (!(sourceOffset >= 0) || sourceOffset > double(source->length))
        RaiseErrorAt(L, kOutOfBounds);
    const double count = std::trunc(OptNumber(L, 5, double(source->length) - sourceOffset));
    if (!(count >= 0) || sourceOffset + count > double(source->length))
        RaiseErrorAt(L, kOutOfBounds);
    const uint64_t targetOffset = CheckRange(L, target, 2, count);
    ChargeSteps(L, uint64_t(count) / 64);
    // Both arguments may be the same buffer with overlapping ranges, which memmove allows and
    // memcpy does not.
    std::memmove(Bytes(target) + targetOffset, Bytes(source) + uint64_t(sourceOffset), uint64_t(count));
    return 0;
}

int Fill(lua_State* L)
{
    BufferHeader* header = CheckBuffer(L, 1);
    const double start = std::trunc(CheckNumber(L, 2));
    const uint8_t value = uint8_t(WrapToUnsigned(CheckNumber(L, 3)));
    if (!(start >= 0) || start > double(header->length))
        RaiseErrorAt(L, kOutOfBounds);
    const double count = std::trunc(OptNumber(L, 4, double(header->length) - start));
    // Reads argument 2 again, so the offset equals the start already truncated above.
    const uint64_t offset = CheckRange(L, header, 2, count);
    ChargeSteps(L, uint64_t(count) / 64);
    std::memset(Bytes(header) + offset, value, uint64_t(count));
    return 0;
}

// The bit range of a bit access: offset in bits from the buffer's start, and 0 to 32 bits.
void CheckBits(lua_State* L, const BufferHeader* header, double& offset, int& count)
{
    offset = std::trunc(CheckNumber(L, 2));
    const double bits = std::trunc(CheckNumber(L, 3));
    // With at most 32 bits and a shift of up to 7 inside the first byte, an access spans at most
    // 39 bits and fits the 64-bit window of LoadWindow.
    if (!(bits >= 0 && bits <= 32))
        RaiseArgumentError(L, 3, "bit count is out of range of [0; 32]");
    count = int(bits);
    if (!(offset >= 0) || offset + bits > double(header->length) * 8.0)
        RaiseErrorAt(L, kOutOfBounds);
}

// The 64 bits starting at byte `first` (bytes past the end read as zero).
uint64_t LoadWindow(const BufferHeader* header, uint64_t first)
{
    uint64_t window = 0;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(header + 1);
    // Byte i lands at bit 8 * i, so the bytes 0x34, 0x12 read as 0x1234 whatever the host's byte
    // order.
    for (uint64_t i = 0; i < 8 && first + i < header->length; ++i)
        window |= uint64_t(bytes[first + i]) << (8 * i);
    return window;
}

int ReadBits(lua_State* L)
{
    BufferHeader* header = CheckBuffer(L, 1);
    double offset = 0;
    int count = 0;
    CheckBits(L, header, offset, count);
    const uint64_t bit = uint64_t(offset);
    const uint64_t window = LoadWindow(header, bit / 8) >> (bit % 8);
    // A count of 0 has its own case because shifting a 64-bit value by 64 is undefined. Reading 4
    // bits at offset 10 loads from byte 1, shifts right by 2 and keeps the mask 0xF.
    const uint64_t mask = count == 0 ? 0 : (~uint64_t(0) >> (64 - count));
    PushNumber(L, double(window & mask));
    return 1;
}

int WriteBits(lua_State* L)
{
    BufferHeader* header = CheckBuffer(L, 1);
    double offset = 0;
    int count = 0;
    CheckBits(L, header, offset, count);
    const uint64_t value = WrapToUnsigned(CheckNumber(L, 4));
    const uint64_t bit = uint64_t(offset);
    const uint64_t first = bit / 8;
    const uint64_t mask = (count == 0 ? 0 : (~uint64_t(0) >> (64 - count))) << (bit % 8);
    // Neighbouring bits are kept and surplus value bits cut off. Writing 0x1F as 4 bits at offset
    // 12 uses the mask 0xF0 on byte 1: 0x1F0 is cut to 0xF0, and the low half of the byte stays.
    const uint64_t window = (LoadWindow(header, first) & ~mask) | ((value << (bit % 8)) & mask);
    uint8_t* bytes = Bytes(header);
    // Stops at the same limit as LoadWindow, so the zeros it supplied for places past the end are
    // not written.
    for (uint64_t i = 0; i < 8 && first + i < header->length; ++i)
        bytes[first + i] = uint8_t(window >> (8 * i));
    return 0;
}

int BufferToText(lua_State* L)
{
    char text[48];
    std::snprintf(text, sizeof(text), "buffer: %p", ToUserdataPointer(L, 1));
    PushString(L, core::StringView(reinterpret_cast<const char8_t*>(text)));
    return 1;
}

} // namespace

void* ToBufferBlock(lua_State* L, int index)
{
    if (TypeAt(L, index) != ValueType::Userdata || !PushMetatable(L, index))
        return nullptr;
    GetRegistryEntry(L, &kBufferMetatableKey);
    // The metatable's identity decides, not the block size or a type name.
    const bool isBuffer = RawEqual(L, -1, -2);
    Pop(L, 2);
    return isBuffer ? ToUserdataPointer(L, index) : nullptr;
}

void OpenBuffer(lua_State* L)
{
    CreateTable(L, 0, 2);
    PushClosure(L, BufferToText, 0);
    RawSetField(L, -2, "__tostring");
    PushString(L, u8"buffer");
    RawSetField(L, -2, "__type");
    // Registered before the library table is opened, so the metatable exists by the time a script
    // can call create.
    SetRegistryEntry(L, &kBufferMetatableKey);

    static const NamedFunction kFunctions[] = {
        {"create", Create},
        {"fromstring", FromString},
        {"tostring", BufferToString},
        {"len", Len},
        {"readi8", Read<int8_t>},
        {"readu8", Read<uint8_t>},
        {"readi16", Read<int16_t>},
        {"readu16", Read<uint16_t>},
        {"readi32", Read<int32_t>},
        {"readu32", Read<uint32_t>},
        {"readf32", Read<float>},
        {"readf64", Read<double>},
        {"writei8", Write<int8_t>},
        {"writeu8", Write<uint8_t>},
        {"writei16", Write<int16_t>},
        {"writeu16", Write<uint16_t>},
        {"writei32", Write<int32_t>},
        {"writeu32", Write<uint32_t>},
        {"writef32", Write<float>},
        {"writef64", Write<double>},
        {"readstring", ReadString},
        {"writestring", WriteString},
        {"copy", Copy},
        {"fill", Fill},
        {"readbits", ReadBits},
        {"writebits", WriteBits},
    };
    OpenLibraryTable(L, "buffer", kFunctions);
}

} // namespace foundation::script::luavm
