// What Luau's standard library has and the VM's lacks: the "vector" value with its library, and
// the table, string, math and utf8 functions a Luau game script expects, with typeof. Written over
// the adapter's raw operations (LuaVm.h), which keep the VM's headers in one file; every loop that
// grows with its input charges its steps to the entry's instruction budget.
#include "Foundation/ScriptLuau/LuaVm.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace foundation::script::luavm {

namespace {

// The registry keys of the vector metatable and of the interned vectors.
const char kVectorMetatableKey = 0;
const char kVectorCacheKey = 0;
constexpr uint64_t kVectorSize = 3 * sizeof(float);
// Table sizes a script may ask for at once; larger requests are refused before anything is allocated.
constexpr int64_t kMaxCreatedSize = int64_t(1) << 26;

void SetFunctionField(lua_State* L, int table, const char* name, NativeFunction function)
{
    PushClosure(L, function, 0);
    RawSetField(L, table, name);
}

// The shortest text that reads back as the same float.
int FormatFloat(char* out, size_t size, float value)
{
    int written = 0;
    for (int precision = 6; precision <= 9; ++precision)
    {
        written = std::snprintf(out, size, "%.*g", precision, double(value));
        if (std::strtof(out, nullptr) == value || std::isnan(value))
            break;
    }
    return written;
}

// --- vector ----------------------------------------------------------------------------------

const float* CheckVector(lua_State* L, int arg)
{
    const float* v = ToVector(L, arg);
    if (!v)
        RaiseTypeError(L, arg, "vector");
    return v;
}

int VectorIndex(lua_State* L)
{
    const float* v = ToVector(L, 1);
    const bool textKey = TypeAt(L, 2) == ValueType::String;
    const char* keyType = BaseTypeName(L, 2);
    uint64_t length = 0;
    const char* key = ToText(L, 2, &length);
    if (v && key && length == 1)
    {
        switch (key[0])
        {
        case 'x':
        case 'X': PushNumber(L, v[0]); return 1;
        case 'y':
        case 'Y': PushNumber(L, v[1]); return 1;
        case 'z':
        case 'Z': PushNumber(L, v[2]); return 1;
        default: break;
        }
    }
    // Luau's index error: the key when it is a text of at most 64 bytes, else its type.
    char message[128];
    const core::StringView text = StringAt(L, 2);
    if (textKey && text.Size() <= 64)
        std::snprintf(message, sizeof(message), "attempt to index vector with '%.*s'", int(text.Size()),
                      reinterpret_cast<const char*>(text.Data()));
    else
        std::snprintf(message, sizeof(message), "attempt to index vector with %s", keyType);
    RaiseErrorAt(L, message);
}

int VectorNewIndex(lua_State* L)
{
    RaiseErrorAt(L, "vectors are read-only");
}

// Both operands as vectors, a number (or a text that reads as one, as Luau coerces it) standing
// for a vector of three equal components where `numbers` allows it; false when one is neither.
bool Operands(lua_State* L, bool numbers, float a[3], float b[3])
{
    for (int i = 1; i <= 2; ++i)
    {
        float* out = i == 1 ? a : b;
        if (const float* v = ToVector(L, i))
        {
            out[0] = v[0];
            out[1] = v[1];
            out[2] = v[2];
        }
        else if (numbers && IsNumberOrNumericText(L, i))
            out[0] = out[1] = out[2] = float(ToNumber(L, i));
        else
            return false;
    }
    return true;
}

// `name` is the operator as Luau's message names it: an operand that is no vector (nor number,
// where one may stand) hands over to its own metamethod, else fails with Luau's text.
template <typename Op>
int VectorArithmetic(lua_State* L, const char* name, bool numbers, Op op)
{
    float a[3];
    float b[3];
    if (!Operands(L, numbers, a, b))
    {
        SetTop(L, 2);
        char event[16];
        std::snprintf(event, sizeof(event), "__%s", name);
        if (CallOwnMetamethod(L, ToVector(L, 1) ? 2 : 1, event, 1, 2))
            return 1;
        RaiseArithmeticError(L, name, 1, 2);
    }
    PushVector(L, op(a[0], b[0]), op(a[1], b[1]), op(a[2], b[2]));
    return 1;
}

int VectorAdd(lua_State* L) { return VectorArithmetic(L, "add", false, [](float a, float b) { return a + b; }); }
int VectorSub(lua_State* L) { return VectorArithmetic(L, "sub", false, [](float a, float b) { return a - b; }); }
int VectorMul(lua_State* L) { return VectorArithmetic(L, "mul", true, [](float a, float b) { return a * b; }); }
int VectorDiv(lua_State* L) { return VectorArithmetic(L, "div", true, [](float a, float b) { return a / b; }); }
int VectorIdiv(lua_State* L)
{
    return VectorArithmetic(L, "idiv", true, [](float a, float b) { return std::floor(a / b); });
}

int VectorUnm(lua_State* L)
{
    const float* v = CheckVector(L, 1);
    PushVector(L, -v[0], -v[1], -v[2]);
    return 1;
}

int VectorEq(lua_State* L)
{
    const float* a = ToVector(L, 1);
    const float* b = ToVector(L, 2);
    PushBoolean(L, a && b && a[0] == b[0] && a[1] == b[1] && a[2] == b[2]);
    return 1;
}

int VectorToString(lua_State* L)
{
    const float* v = CheckVector(L, 1);
    char text[96];
    int at = 0;
    for (int i = 0; i < 3; ++i)
    {
        if (i > 0)
            at += std::snprintf(text + at, sizeof(text) - size_t(at), ", ");
        at += FormatFloat(text + at, sizeof(text) - size_t(at), v[i]);
    }
    PushString(L, core::StringView(reinterpret_cast<const char8_t*>(text), uint64_t(at)));
    return 1;
}

int VectorCreate(lua_State* L)
{
    PushVector(L, float(CheckNumber(L, 1)), float(CheckNumber(L, 2)), float(OptNumber(L, 3, 0.0)));
    return 1;
}

float Dot(const float* a, const float* b) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

int VectorMagnitude(lua_State* L)
{
    const float* v = CheckVector(L, 1);
    PushNumber(L, double(std::sqrt(Dot(v, v))));
    return 1;
}

int VectorNormalize(lua_State* L)
{
    const float* v = CheckVector(L, 1);
    const float length = std::sqrt(Dot(v, v));
    PushVector(L, v[0] / length, v[1] / length, v[2] / length);
    return 1;
}

int VectorDot(lua_State* L)
{
    PushNumber(L, double(Dot(CheckVector(L, 1), CheckVector(L, 2))));
    return 1;
}

int VectorCross(lua_State* L)
{
    const float* a = CheckVector(L, 1);
    const float* b = CheckVector(L, 2);
    PushVector(L, a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
    return 1;
}

template <float (*Op)(float)>
int VectorMap(lua_State* L)
{
    const float* v = CheckVector(L, 1);
    PushVector(L, Op(v[0]), Op(v[1]), Op(v[2]));
    return 1;
}

float Absolute(float x) { return std::fabs(x); }
float Ceiling(float x) { return std::ceil(x); }
float Floor(float x) { return std::floor(x); }
float Sign(float x) { return x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f); }

int VectorAngle(lua_State* L)
{
    const float* a = CheckVector(L, 1);
    const float* b = CheckVector(L, 2);
    const float* axis = TypeAt(L, 3) <= ValueType::Nil ? nullptr : CheckVector(L, 3);
    const float cross[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double angle = std::atan2(double(std::sqrt(Dot(cross, cross))), double(Dot(a, b)));
    PushNumber(L, axis && Dot(cross, axis) < 0.0f ? -angle : angle);
    return 1;
}

int VectorClamp(lua_State* L)
{
    const float* v = CheckVector(L, 1);
    const float* low = CheckVector(L, 2);
    const float* high = CheckVector(L, 3);
    static const char* const kMessages[] = {"max.x must be greater than or equal to min.x",
                                            "max.y must be greater than or equal to min.y",
                                            "max.z must be greater than or equal to min.z"};
    float out[3];
    for (int i = 0; i < 3; ++i)
    {
        if (!(low[i] <= high[i]))
            RaiseArgumentError(L, 3, kMessages[i]);
        out[i] = v[i] < low[i] ? low[i] : (v[i] > high[i] ? high[i] : v[i]);
    }
    PushVector(L, out[0], out[1], out[2]);
    return 1;
}

int VectorLerp(lua_State* L)
{
    const float* a = CheckVector(L, 1);
    const float* b = CheckVector(L, 2);
    const float t = float(CheckNumber(L, 3));
    float out[3];
    for (int i = 0; i < 3; ++i)
        out[i] = t == 1.0f ? b[i] : a[i] + (b[i] - a[i]) * t;
    PushVector(L, out[0], out[1], out[2]);
    return 1;
}

template <bool Greatest>
int VectorExtreme(lua_State* L)
{
    const float* first = CheckVector(L, 1);
    float out[3] = {first[0], first[1], first[2]};
    const int count = GetTop(L);
    for (int arg = 2; arg <= count; ++arg)
    {
        const float* v = CheckVector(L, arg);
        for (int i = 0; i < 3; ++i)
            out[i] = (Greatest ? v[i] > out[i] : v[i] < out[i]) ? v[i] : out[i];
    }
    PushVector(L, out[0], out[1], out[2]);
    return 1;
}

// The metatable every vector shares, made with the first vector (the engine may hand a script
// vectors before any script reads the library).
void OpenVectorMetatable(lua_State* L)
{
    CreateTable(L, 0, 12);
    const int meta = GetTop(L);
    SetFunctionField(L, meta, "__index", VectorIndex);
    SetFunctionField(L, meta, "__newindex", VectorNewIndex);
    SetFunctionField(L, meta, "__add", VectorAdd);
    SetFunctionField(L, meta, "__sub", VectorSub);
    SetFunctionField(L, meta, "__mul", VectorMul);
    SetFunctionField(L, meta, "__div", VectorDiv);
    SetFunctionField(L, meta, "__idiv", VectorIdiv);
    SetFunctionField(L, meta, "__unm", VectorUnm);
    SetFunctionField(L, meta, "__eq", VectorEq);
    SetFunctionField(L, meta, "__tostring", VectorToString);
    // Shared by every vector of the state: scripts must neither reach nor change it.
    PushBoolean(L, false);
    RawSetField(L, meta, "__metatable");
    SetRegistryEntry(L, &kVectorMetatableKey);
}

void OpenVector(lua_State* L)
{
    CreateTable(L, 0, 16); // exactly its fields: the hash part is a power of two
    const int library = GetTop(L);
    SetFunctionField(L, library, "create", VectorCreate);
    SetFunctionField(L, library, "magnitude", VectorMagnitude);
    SetFunctionField(L, library, "normalize", VectorNormalize);
    SetFunctionField(L, library, "dot", VectorDot);
    SetFunctionField(L, library, "cross", VectorCross);
    SetFunctionField(L, library, "abs", VectorMap<Absolute>);
    SetFunctionField(L, library, "ceil", VectorMap<Ceiling>);
    SetFunctionField(L, library, "floor", VectorMap<Floor>);
    SetFunctionField(L, library, "sign", VectorMap<Sign>);
    SetFunctionField(L, library, "angle", VectorAngle);
    SetFunctionField(L, library, "clamp", VectorClamp);
    SetFunctionField(L, library, "lerp", VectorLerp);
    SetFunctionField(L, library, "max", VectorExtreme<true>);
    SetFunctionField(L, library, "min", VectorExtreme<false>);
    PushVector(L, 0.0f, 0.0f, 0.0f);
    RawSetField(L, library, "zero");
    PushVector(L, 1.0f, 1.0f, 1.0f);
    RawSetField(L, library, "one");
    SetGlobalValue(L, "vector");
}

// --- type and typeof -------------------------------------------------------------------------

int Type(lua_State* L)
{
    CheckAny(L, 1);
    PushString(L, ToVector(L, 1)        ? core::StringView(u8"vector")
                  : ToBufferBlock(L, 1) ? core::StringView(u8"buffer")
                                        : core::StringView(reinterpret_cast<const char8_t*>(BaseTypeName(L, 1))));
    return 1;
}

int TypeOf(lua_State* L)
{
    CheckAny(L, 1);
    if (TypeAt(L, 1) == ValueType::Userdata && !ToVector(L, 1) && PushMetatable(L, 1))
    {
        PushString(L, u8"__type");
        RawGet(L, -2);
        if (TypeAt(L, -1) == ValueType::String)
            return 1;
        Pop(L, 2);
    }
    return Type(L);
}

// --- table -----------------------------------------------------------------------------------

int TableFind(lua_State* L)
{
    CheckType(L, 1, ValueType::Table);
    CheckAny(L, 2);
    const int64_t init = OptInteger(L, 3, 1);
    if (init < 1)
        RaiseArgumentError(L, 3, "index out of range");
    for (int64_t i = init; i < INT32_MAX; ++i)
    {
        ChargeSteps(L, 1);
        RawGetIndex(L, 1, int(i));
        if (TypeAt(L, -1) == ValueType::Nil)
            break;
        const bool equal = RawEqual(L, 2, -1);
        Pop(L, 1);
        if (equal)
        {
            PushNumber(L, double(i));
            return 1;
        }
    }
    PushNil(L);
    return 1;
}

int TableClear(lua_State* L)
{
    CheckType(L, 1, ValueType::Table);
    RefuseFrozen(L, 1);
    PushNil(L);
    while (Next(L, 1))
    {
        ChargeSteps(L, 1);
        Pop(L, 1);
        PushValue(L, -1);
        PushNil(L);
        RawSet(L, 1); // an existing key set to nil keeps the traversal valid
    }
    return 0;
}

int TableCreate(lua_State* L)
{
    const int64_t count = CheckInteger(L, 1);
    if (count < 0 || count > kMaxCreatedSize)
        RaiseArgumentError(L, 1, "size out of range");
    CheckMemoryFits(L, uint64_t(count) * 8);
    CreateTable(L, int(count), 0);
    if (GetTop(L) >= 3 && TypeAt(L, 2) != ValueType::Nil)
    {
        ChargeSteps(L, uint64_t(count));
        for (int64_t i = 1; i <= count; ++i)
        {
            PushValue(L, 2);
            RawSetIndex(L, -2, int(i));
        }
    }
    return 1;
}

// --- string, math ----------------------------------------------------------------------------

int StringSplit(lua_State* L)
{
    const core::StringView text = CheckString(L, 1);
    const core::StringView separator = OptString(L, 2, core::StringView(u8","));
    CreateTable(L, 0, 0);
    ChargeSteps(L, text.Size());
    int index = 0;
    if (separator.IsEmpty())
    {
        for (uint64_t i = 0; i < text.Size(); ++i)
        {
            PushString(L, text.SubStr(i, 1));
            RawSetIndex(L, -2, ++index);
        }
        return 1;
    }
    // memmem searches in time linear in the text for long separators (two-way) and bounded by a
    // small constant per byte for short ones, so the work stays within what the text was charged.
    uint64_t start = 0;
    while (start + separator.Size() <= text.Size())
    {
        const void* found =
            ::memmem(text.Data() + start, text.Size() - start, separator.Data(), separator.Size());
        if (!found)
            break;
        const uint64_t at = uint64_t(static_cast<const char8_t*>(found) - text.Data());
        PushString(L, text.SubStr(start, at - start));
        RawSetIndex(L, -2, ++index);
        start = at + separator.Size();
    }
    PushString(L, text.SubStr(start, text.Size() - start));
    RawSetIndex(L, -2, ++index);
    return 1;
}

// Luau's: each argument replaces the result only when it compares below (above) it, so a NaN
// first stays and a NaN later is passed over.
template <bool Max>
int MathExtreme(lua_State* L)
{
    double result = CheckNumber(L, 1);
    const int count = GetTop(L);
    for (int i = 2; i <= count; ++i)
    {
        const double value = CheckNumber(L, i);
        if (Max ? value > result : value < result)
            result = value;
    }
    PushNumber(L, result);
    return 1;
}

int MathClamp(lua_State* L)
{
    const double value = CheckNumber(L, 1);
    const double low = CheckNumber(L, 2);
    const double high = CheckNumber(L, 3);
    if (low > high)
        RaiseArgumentError(L, 3, "max must be greater than or equal to min");
    PushNumber(L, value < low ? low : (value > high ? high : value));
    return 1;
}

int MathSign(lua_State* L)
{
    const double value = CheckNumber(L, 1);
    PushNumber(L, value > 0.0 ? 1.0 : (value < 0.0 ? -1.0 : 0.0));
    return 1;
}

int MathRound(lua_State* L)
{
    PushNumber(L, std::round(CheckNumber(L, 1)));
    return 1;
}

int MathLerp(lua_State* L)
{
    const double a = CheckNumber(L, 1);
    const double b = CheckNumber(L, 2);
    const double t = CheckNumber(L, 3);
    PushNumber(L, t == 1.0 ? b : a + (b - a) * t);
    return 1;
}

int MathMap(lua_State* L)
{
    const double x = CheckNumber(L, 1);
    const double inMin = CheckNumber(L, 2);
    const double inMax = CheckNumber(L, 3);
    const double outMin = CheckNumber(L, 4);
    const double outMax = CheckNumber(L, 5);
    PushNumber(L, outMin + (x - inMin) * (outMax - outMin) / (inMax - inMin));
    return 1;
}

template <bool (*Test)(double)>
int MathTest(lua_State* L)
{
    PushBoolean(L, Test(CheckNumber(L, 1)));
    return 1;
}

bool IsNan(double x) { return std::isnan(x); }
bool IsInf(double x) { return std::isinf(x); }
bool IsFinite(double x) { return std::isfinite(x); }

// Gradient noise over the integer lattice (the improved noise of the graphics literature, with its
// published permutation): 0 at every lattice point, within [-1, 1] elsewhere.
const uint8_t kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

double Fade(double t) noexcept { return t * t * t * (t * (t * 6 - 15) + 10); }
double Mix(double t, double a, double b) noexcept { return a + t * (b - a); }
double Gradient(int hash, double x, double y, double z) noexcept
{
    const int h = hash & 15;
    const double u = h < 8 ? x : y;
    const double v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}
int Perm(int i) noexcept { return kPermutation[i & 255]; }

// The lattice cell of a floored coordinate among the permutation's 256: wrapped while still a
// double, since a coordinate past the integers' range (or one not finite) has no integer to take.
int Cell(double floored) noexcept
{
    if (!std::isfinite(floored))
        return 0;
    const double wrapped = floored - 256.0 * std::floor(floored / 256.0);
    return wrapped >= 0.0 && wrapped < 256.0 ? int(wrapped) : 0;
}

double Noise(double x, double y, double z) noexcept
{
    const double fx = std::floor(x);
    const double fy = std::floor(y);
    const double fz = std::floor(z);
    const int X = Cell(fx);
    const int Y = Cell(fy);
    const int Z = Cell(fz);
    x -= fx;
    y -= fy;
    z -= fz;
    const double u = Fade(x);
    const double v = Fade(y);
    const double w = Fade(z);
    const int A = Perm(X) + Y;
    const int AA = Perm(A) + Z;
    const int AB = Perm(A + 1) + Z;
    const int B = Perm(X + 1) + Y;
    const int BA = Perm(B) + Z;
    const int BB = Perm(B + 1) + Z;
    return Mix(w,
               Mix(v, Mix(u, Gradient(Perm(AA), x, y, z), Gradient(Perm(BA), x - 1, y, z)),
                   Mix(u, Gradient(Perm(AB), x, y - 1, z), Gradient(Perm(BB), x - 1, y - 1, z))),
               Mix(v, Mix(u, Gradient(Perm(AA + 1), x, y, z - 1), Gradient(Perm(BA + 1), x - 1, y, z - 1)),
                   Mix(u, Gradient(Perm(AB + 1), x, y - 1, z - 1), Gradient(Perm(BB + 1), x - 1, y - 1, z - 1))));
}

int MathNoise(lua_State* L)
{
    const double x = CheckNumber(L, 1);
    const double y = OptNumber(L, 2, 0.0);
    const double z = OptNumber(L, 3, 0.0);
    PushNumber(L, std::isfinite(x) && std::isfinite(y) && std::isfinite(z) ? Noise(x, y, z) : 0.0);
    return 1;
}

// math.random with Luau's argument rules, then the VM's generator (upvalue 1).
int MathRandom(lua_State* L)
{
    const int count = GetTop(L);
    if (count > 2)
        RaiseErrorAt(L, "wrong number of arguments");
    if (count == 1 && std::floor(CheckNumber(L, 1)) < 1)
        RaiseArgumentError(L, 1, "interval is empty");
    if (count == 2 && std::floor(CheckNumber(L, 1)) > std::floor(CheckNumber(L, 2)))
        RaiseArgumentError(L, 2, "interval is empty");
    PushValue(L, UpvalueIndex(1));
    Insert(L, 1);
    CallNative(L, count, 1);
    return 1;
}

// --- utf8 ------------------------------------------------------------------------------------

constexpr uint32_t kMaxCodepoint = 0x10FFFF;

// The code point at `s` (strict: no overlong forms, nothing past U+10FFFF); its end, or null.
const uint8_t* DecodeUtf8(const uint8_t* s, const uint8_t* end, uint32_t* codepoint) noexcept
{
    static const uint32_t kLimits[] = {~0u, 0x80, 0x800, 0x10000u};
    uint32_t c = s[0];
    uint32_t result = 0;
    if (c < 0x80)
        result = c;
    else
    {
        int count = 0;
        for (; c & 0x40; c <<= 1)
        {
            if (s + count + 1 >= end)
                return nullptr;
            const uint32_t next = s[++count];
            if ((next & 0xC0) != 0x80)
                return nullptr;
            result = (result << 6) | (next & 0x3F);
        }
        result |= (c & 0x7F) << (count * 5);
        if (count > 3 || result > kMaxCodepoint || result < kLimits[count])
            return nullptr;
        s += count;
    }
    if (codepoint)
        *codepoint = result;
    return s + 1;
}

int64_t BytePosition(int64_t position, uint64_t length) noexcept
{
    if (position >= 0)
        return position;
    if (uint64_t(-position) > length)
        return 0;
    return int64_t(length) + position + 1;
}

int Utf8Char(lua_State* L)
{
    const int count = GetTop(L);
    core::String text;
    for (int i = 1; i <= count; ++i)
    {
        const int64_t c = CheckInteger(L, i);
        if (c < 0 || c > int64_t(kMaxCodepoint))
            RaiseArgumentError(L, i, "value out of range");
        core::AppendUtf8(text, uint32_t(c));
    }
    PushString(L, text.GetView());
    return 1;
}

int Utf8CodePoint(lua_State* L)
{
    const core::StringView text = CheckString(L, 1);
    const int64_t i = BytePosition(OptInteger(L, 2, 1), text.Size());
    const int64_t j = BytePosition(OptInteger(L, 3, i), text.Size());
    if (i < 1)
        RaiseArgumentError(L, 2, "out of range");
    if (j > int64_t(text.Size()))
        RaiseArgumentError(L, 3, "out of range");
    if (i > j)
        return 0;
    if (j - i >= INT32_MAX || !EnsureStack(L, int(j - i + 1)))
        RaiseErrorAt(L, "string slice too long");
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text.Data());
    const uint8_t* at = s + i - 1;
    const uint8_t* end = s + j;
    int pushed = 0;
    while (at < end)
    {
        uint32_t c = 0;
        at = DecodeUtf8(at, s + text.Size(), &c);
        if (!at)
            RaiseErrorAt(L, "invalid UTF-8 code");
        PushNumber(L, double(c));
        ++pushed;
    }
    return pushed;
}

int Utf8Len(lua_State* L)
{
    const core::StringView text = CheckString(L, 1);
    int64_t i = BytePosition(OptInteger(L, 2, 1), text.Size());
    const int64_t j = BytePosition(OptInteger(L, 3, -1), text.Size());
    if (i < 1 || i > int64_t(text.Size()) + 1)
        RaiseArgumentError(L, 2, "initial position out of string");
    if (j > int64_t(text.Size()))
        RaiseArgumentError(L, 3, "final position out of string");
    ChargeSteps(L, text.Size());
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text.Data());
    double count = 0;
    while (i <= j)
    {
        const uint8_t* next = DecodeUtf8(s + i - 1, s + text.Size(), nullptr);
        if (!next)
        {
            PushNil(L);
            PushNumber(L, double(i));
            return 2;
        }
        i = next - s + 1;
        ++count;
    }
    PushNumber(L, count);
    return 1;
}

bool IsContinuation(const uint8_t* s, int64_t at) noexcept { return (s[at] & 0xC0) == 0x80; }

int Utf8Offset(lua_State* L)
{
    const core::StringView text = CheckString(L, 1);
    const int64_t length = int64_t(text.Size());
    int64_t n = CheckInteger(L, 2);
    int64_t position = BytePosition(OptInteger(L, 3, n >= 0 ? 1 : length + 1), text.Size()) - 1;
    if (position < 0 || position > length)
        RaiseArgumentError(L, 3, "position out of range");
    ChargeSteps(L, text.Size());
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text.Data());
    if (n == 0)
    {
        while (position > 0 && position < length && IsContinuation(s, position))
            --position;
        PushNumber(L, double(position + 1));
        return 1;
    }
    if (position < length && IsContinuation(s, position))
        RaiseErrorAt(L, "initial position is a continuation byte");
    if (n < 0)
    {
        for (; n < 0 && position > 0; ++n)
        {
            do
                --position;
            while (position > 0 && IsContinuation(s, position));
        }
    }
    else
    {
        for (--n; n > 0 && position < length; --n)
        {
            do
                ++position;
            while (position < length && IsContinuation(s, position));
        }
    }
    if (n == 0)
        PushNumber(L, double(position + 1));
    else
        PushNil(L);
    return 1;
}

int Utf8CodesNext(lua_State* L)
{
    const core::StringView text = CheckString(L, 1);
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text.Data());
    const int64_t length = int64_t(text.Size());
    int64_t at = CheckInteger(L, 2) - 1;
    if (at < 0)
        at = 0;
    else if (at < length)
    {
        ++at;
        while (at < length && IsContinuation(s, at))
            ++at;
    }
    if (at >= length)
        return 0;
    uint32_t c = 0;
    // As Luau: a stray continuation byte after a code is an invalid code too.
    const uint8_t* next = DecodeUtf8(s + at, s + length, &c);
    if (!next || (next < s + length && (*next & 0xC0) == 0x80))
        RaiseErrorAt(L, "invalid UTF-8 code");
    PushNumber(L, double(at + 1));
    PushNumber(L, double(c));
    return 2;
}

int Utf8Codes(lua_State* L)
{
    (void)CheckString(L, 1);
    PushClosure(L, Utf8CodesNext, 0);
    PushValue(L, 1);
    PushNumber(L, 0);
    return 3;
}

void OpenUtf8(lua_State* L)
{
    CreateTable(L, 0, 6);
    const int library = GetTop(L);
    SetFunctionField(L, library, "char", Utf8Char);
    SetFunctionField(L, library, "codepoint", Utf8CodePoint);
    SetFunctionField(L, library, "len", Utf8Len);
    SetFunctionField(L, library, "offset", Utf8Offset);
    SetFunctionField(L, library, "codes", Utf8Codes);
    static const char kPattern[] = "[\0-\x7F\xC2-\xF4][\x80-\xBF]*";
    PushString(L, core::StringView(reinterpret_cast<const char8_t*>(kPattern), sizeof(kPattern) - 1));
    RawSetField(L, library, "charpattern");
    SetGlobalValue(L, "utf8");
}

// --- deferred libraries ----------------------------------------------------------------------

struct DeferredLibrary
{
    core::StringView name;
    void (*open)(lua_State* L); // sets the global raw
};

const DeferredLibrary kDeferredLibraries[] = {
    {u8"bit32", OpenBit32},
    {u8"buffer", OpenBuffer},
    {u8"utf8", OpenUtf8},
    {u8"vector", OpenVector},
    {u8"newproxy", OpenNewProxy},
};
constexpr uint32_t kAllDeferred = (1u << (sizeof(kDeferredLibraries) / sizeof(kDeferredLibraries[0]))) - 1;

// The bit of the deferred library named by the key at `index`, when it is still deferred; else 0.
uint32_t DeferredBit(lua_State* L, int index)
{
    const uint32_t deferred = DeferredLibraries(L);
    if (deferred == 0 || TypeAt(L, index) != ValueType::String)
        return 0;
    const core::StringView key = StringAt(L, index);
    for (uint32_t i = 0; i < sizeof(kDeferredLibraries) / sizeof(kDeferredLibraries[0]); ++i)
        if ((deferred & (1u << i)) != 0 && key == kDeferredLibraries[i].name)
            return 1u << i;
    return 0;
}

// The library of `bit` is settled (installed, or replaced by a script's value); with the last, the
// globals lose their hidden metatable. No bit settles nothing.
void Settle(lua_State* L, uint32_t bit)
{
    if (bit == 0)
        return;
    const uint32_t left = DeferredLibraries(L) & ~bit;
    SetDeferredLibraries(L, left);
    if (left != 0)
        return;
    PushGlobals(L);
    PushNil(L);
    SetMetatable(L, -2);
    Pop(L, 1);
}

void Install(lua_State* L, uint32_t bit)
{
    if (bit == 0)
        return;
    for (uint32_t i = 0; i < sizeof(kDeferredLibraries) / sizeof(kDeferredLibraries[0]); ++i)
        if (bit == (1u << i))
            kDeferredLibraries[i].open(L);
    ForgetFunctionNames(L);
    Settle(L, bit);
}

// __index(globals, key) of the hidden metatable: reached only for names the globals lack.
int DeferredIndex(lua_State* L)
{
    Install(L, DeferredBit(L, 2));
    PushValue(L, 2);
    RawGet(L, 1);
    return 1;
}

// __newindex(globals, key, value): a script's assignment to a deferred name replaces the library.
int DeferredNewIndex(lua_State* L)
{
    Settle(L, DeferredBit(L, 2));
    SetTop(L, 3);
    RawSet(L, 1);
    return 0;
}

void ExtendLibrary(lua_State* L, const char* name, std::initializer_list<std::pair<const char*, NativeFunction>> functions)
{
    GetGlobalValue(L, name);
    const int table = GetTop(L);
    for (const auto& [field, function] : functions)
        SetFunctionField(L, table, field, function);
    Pop(L, 1);
}

} // namespace

void PushVector(lua_State* L, float x, float y, float z)
{
    // Vectors are values: equal components give the one interned userdata, so rawequal and table
    // keys see them as equal. The cache holds its vectors weakly (collected ones drop out), keyed by
    // the components' bytes. It starts at the size the library's own constants need and grows with
    // the vectors a script keeps, so a state that uses none pays nothing for it.
    const float components[3] = {x, y, z};
    // Keyed with -0 as 0: the components compare equal, so the vectors are one value to rawequal
    // and as table keys (a zero's sign is then the one the first of them had).
    const float key[3] = {x + 0.0f, y + 0.0f, z + 0.0f};
    if (!PushRegistryTable(L, &kVectorCacheKey, 2))
    {
        CreateTable(L, 0, 1);
        PushString(L, u8"v");
        RawSetField(L, -2, "__mode");
        SetMetatable(L, -2);
    }
    PushString(L, core::StringView(reinterpret_cast<const char8_t*>(key), sizeof(key)));
    PushValue(L, -1);
    RawGet(L, -3);
    if (TypeAt(L, -1) == ValueType::Userdata)
    {
        Replace(L, -3);
        Pop(L, 1);
        return;
    }
    Pop(L, 1);
    float* v = static_cast<float*>(NewUserdata(L, kVectorSize));
    std::memcpy(v, components, sizeof(components));
    GetRegistryEntry(L, &kVectorMetatableKey);
    if (TypeAt(L, -1) != ValueType::Table)
    {
        Pop(L, 1);
        OpenVectorMetatable(L);
        GetRegistryEntry(L, &kVectorMetatableKey);
    }
    SetMetatable(L, -2);
    PushValue(L, -1);
    Insert(L, -4); // vector, cache, key, vector
    RawSet(L, -3);
    Pop(L, 1);
}

const float* ToVector(lua_State* L, int index)
{
    // Every full userdata of three floats is a vector: the only userdata scripts make are
    // newproxy's, which are empty, and the engine's reflected values are larger.
    return static_cast<const float*>(ToUserdataOfSize(L, index, kVectorSize));
}

void OpenLibraryTable(lua_State* L, const char* name, const NamedFunction* functions, int count)
{
    CreateTable(L, 0, count);
    for (int i = 0; i < count; ++i)
        SetFunctionField(L, GetTop(L), functions[i].name, functions[i].function);
    SetGlobalValue(L, name);
}

void DeferLibraries(lua_State* L)
{
    SetDeferredLibraries(L, kAllDeferred);
    CreateTable(L, 0, 3);
    const int meta = GetTop(L);
    SetFunctionField(L, meta, "__index", DeferredIndex);
    SetFunctionField(L, meta, "__newindex", DeferredNewIndex);
    MarkDeferring(L, meta);
    PushGlobals(L);
    PushValue(L, meta);
    SetMetatable(L, -2);
    Pop(L, 2);
}

void InstallDeferredLibraries(lua_State* L)
{
    for (uint32_t i = 0; i < sizeof(kDeferredLibraries) / sizeof(kDeferredLibraries[0]); ++i)
        if ((DeferredLibraries(L) & (1u << i)) != 0)
            Install(L, 1u << i);
}

void OpenLuauLibrary(lua_State* L)
{
    PushClosure(L, Type, 0);
    SetGlobalValue(L, "type");
    PushClosure(L, TypeOf, 0);
    SetGlobalValue(L, "typeof");
    // Scripts that tell the dialects apart read this.
    PushString(L, u8"Luau");
    SetGlobalValue(L, "_VERSION");
    ExtendLibrary(L, "table", {{"find", TableFind}, {"clear", TableClear}, {"create", TableCreate}});
    ExtendLibrary(L, "string", {{"split", StringSplit}});
    ExtendLibrary(L, "math", {{"clamp", MathClamp}, {"sign", MathSign}, {"round", MathRound}, {"lerp", MathLerp},
                              {"map", MathMap}, {"noise", MathNoise}, {"isnan", MathTest<IsNan>},
                              {"isinf", MathTest<IsInf>}, {"isfinite", MathTest<IsFinite>},
                              {"min", MathExtreme<false>}, {"max", MathExtreme<true>}});
    OpenLuauTables(L);
    GetGlobalValue(L, "math");
    RawGetField(L, -1, core::StringView(u8"random"));
    PushClosure(L, MathRandom, 1);
    RawSetField(L, -2, "random");
    Pop(L, 1);
    OpenStringPack(L);
    OpenLuauNumbers(L);
    DeferLibraries(L);
}

} // namespace foundation::script::luavm
