/*
 * Checks how values cross between Variant and script memory: number coercion on its own, results
 * of host functions, writes to and reads of script globals, arrays, and arguments in both
 * directions. AngelValues adds the fixture types and getX, so scripts can look inside a Vec box.
 * Host functions find their manager through the auxiliary pointer that Bind sets; Take converts
 * its argument for g_expected and leaves it in g_taken for the test to inspect. Many of the
 * numbers sit at the edge of a type, where a detour through double or a wrong width would change
 * the result.
 */
#include "AngelScriptTestSupport.h"

#include <angelscript/scriptarray.h>

#include <cmath>
#include <functional>

using namespace foundation;
using namespace foundation::script;
using angel_test::Logged;
using angel_test::AngelFixture;
using angel_test::Tint;
using angel_test::Vec;
using core::TypeOf;

namespace {

// 2^53 + 1, the first positive integer a double cannot hold: a detour through double turns it into
// 9007199254740992. It needs a long of 64 bits.
constexpr long kTwo53Plus1 = 9007199254740993L;

// The text of the script string at `address`.
std::string Text(void const* address)
{
    // Copies by pointer and length, so the result no longer depends on the script's string, which
    // a later write may change.
    const StringView text = ScriptStringText(address);
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}
// 2^64 - 1, all 64 bits set: the same bits read as a signed integer are -1.
constexpr unsigned long kAllOnes = 18446744073709551615UL;

// Passes only if the variant holds exactly T and an equal value. A 2 stored as a double fails for
// int, so each use checks the type of a result as well as its number.
template <typename T>
::testing::AssertionResult Holds(const Variant& value, T expected)
{
    if (!value.Is<T>())
        return ::testing::AssertionFailure() << "holds another type";
    const T held = *static_cast<const T*>(value.Data());
    // Decided at compile time because numbers have no GetView. The unary plus below promotes char
    // types, so a failure prints 44 and not a character; any other T that is used here needs
    // GetView.
    if constexpr (std::is_arithmetic_v<T>)
    {
        if (!(held == expected))
            return ::testing::AssertionFailure() << "holds " << +held << ", expected " << +expected;
    }
    else if (!(held == expected))
    {
        return ::testing::AssertionFailure() << "holds " << test::Std(held.GetView());
    }
    return ::testing::AssertionSuccess();
}

// Works only for functions registered through Bind, which passes the manager as the auxiliary
// pointer.
AngelScriptManager& ManagerOf(AngelScript::asIScriptGeneric* generic)
{
    return *static_cast<AngelScriptManager*>(generic->GetAuxiliary());
}

// What the recording host functions saw, converted for `g_expected`.
core::TypeInfo const* g_expected = nullptr;
// The library fixes the signature of a host function, so what Take should convert to and what it
// received travel through these two globals.
Variant g_taken;

// Records argument 0; a handle to a box is released the way reflected dispatchers release theirs.
void Take(AngelScript::asIScriptGeneric* generic)
{
    AngelScriptManager& manager = ManagerOf(generic);
    // Converted before the release below, which may destroy the box along with its last reference.
    g_taken = manager.ValueFromArg(generic, 0, g_expected);
    const int typeId = generic->GetArgTypeId(0);
    // Both conditions are needed: the handle bit leaves out enums, which are declared types too,
    // and the type lookup keeps handles to anything but declared types away from ReleaseBox.
    if ((typeId & AngelScript::asTYPEID_OBJHANDLE) && manager.TypeInfoForTypeId(typeId))
        ReleaseBox(static_cast<BoxedVariant*>(generic->GetArgObject(0)));
}

// x of a Vec handle, -1 for null.
void GetX(AngelScript::asIScriptGeneric* generic)
{
    const Variant value = ManagerOf(generic).ValueFromArg(generic, 0, &TypeOf<Vec>());
    auto* box = static_cast<BoxedVariant*>(generic->GetArgObject(0));
    // x is read before the box is released. A null handle gives a variant that holds no Vec, hence
    // the -1.
    generic->SetReturnFloat(value.Is<Vec>() ? static_cast<const Vec*>(value.Data())->x : -1.0f);
    ReleaseBox(box);
}

// Host functions returning fixed values through SetGenericReturn.
template <typename Make>
void Returns(AngelScript::asIScriptGeneric* generic)
{
    // Make is a type because a host function receives no data of its own: each functor type yields
    // a separate function whose address can be registered.
    ManagerOf(generic).SetGenericReturn(generic, Make{}());
}

template <typename T>
Variant ArrayOf(std::initializer_list<T> values)
{
    // Filled element by element, then moved into the variant, which therefore holds a
    // core::Array<T>.
    core::Array<T> array;
    for (const T& value : values)
        array.PushBack(value);
    return Variant::From(static_cast<core::Array<T>&&>(array));
}

class AngelValues : public AngelFixture
{
protected:
    // The order matters: the base makes the engine, the types are declared on it, and only then
    // can the declaration of getX name Vec.
    void SetUp() override
    {
        AngelFixture::SetUp();
        DeclareFixtureTypes();
        Bind("float getX(Vec@ v)", &GetX);
    }
};

} // namespace

TEST(AngelScriptValues, NumericOfReadsEveryNumberAndNothingElse)
{
    bool ok = false;
    // The signed integer rows use negative values, so a lost sign would show. Bool counts as a
    // number, 1 or 0.
    const struct
    {
        Variant value;
        double expected;
    } rows[] = {
        {Variant::From(2.5), 2.5},
        {Variant::From(1.5f), 1.5},
        {Variant::From(-3), -3.0},
        {Variant::From(-4L), -4.0},
        {Variant::From(5u), 5.0},
        {Variant::From(6UL), 6.0},
        {Variant::From(static_cast<short>(-7)), -7.0},
        {Variant::From(static_cast<unsigned short>(8)), 8.0},
        {Variant::From(static_cast<signed char>(-9)), -9.0},
        {Variant::From(static_cast<unsigned char>(10)), 10.0},
        {Variant::From(true), 1.0},
        {Variant::From(false), 0.0},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(NumericOf(row.value, ok), row.expected);
        EXPECT_TRUE(ok) << row.expected;
    }
    // Text is not parsed, even when it reads "3". ok is still true from the last row, so a failing
    // call has to clear it; the 0.0 alone says nothing, since false gives 0.0 as well.
    EXPECT_EQ(NumericOf(Variant::From(String(u8"3")), ok), 0.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(NumericOf(Variant(), ok), 0.0);
    EXPECT_FALSE(ok);
}

TEST(AngelScriptValues, CoerceNumberTruncatesThenKeepsTheLowBits)
{
    EXPECT_TRUE(Holds(CoerceNumber(2.9, &TypeOf<int>()), 2));
    // Truncation goes toward zero: -2.9 becomes -2, where rounding down would give -3.
    EXPECT_TRUE(Holds(CoerceNumber(-2.9, &TypeOf<int>()), -2));
    EXPECT_TRUE(Holds(CoerceNumber(-1.5, &TypeOf<int>()), -1));
    // 70000 - 65536 = 4464, the low 16 bits.
    EXPECT_TRUE(Holds(CoerceNumber(70000.0, &TypeOf<unsigned short>()), static_cast<unsigned short>(4464)));
    // The fraction goes first: 65537.9 becomes 65537, whose low 16 bits are 1.
    EXPECT_TRUE(Holds(CoerceNumber(65537.9, &TypeOf<unsigned short>()), static_cast<unsigned short>(1)));
    EXPECT_TRUE(Holds(CoerceNumber(256.0, &TypeOf<unsigned char>()), static_cast<unsigned char>(0)));
    EXPECT_TRUE(Holds(CoerceNumber(300.0, &TypeOf<unsigned char>()), static_cast<unsigned char>(44)));
    EXPECT_TRUE(Holds(CoerceNumber(-1.0, &TypeOf<unsigned int>()), 4294967295u));
    // The low 8 bits of -129 are 0x7F, so the sign flips to 127.
    EXPECT_TRUE(Holds(CoerceNumber(-129.0, &TypeOf<signed char>()), static_cast<signed char>(127)));
    EXPECT_TRUE(Holds(CoerceNumber(-2.0, &TypeOf<short>()), static_cast<short>(-2)));
    EXPECT_TRUE(Holds(CoerceNumber(-5.5, &TypeOf<long>()), -5L));
    // 1.5 times 2^63 lies beyond the signed 64-bit range, so this value cannot be converted by way
    // of a signed integer.
    EXPECT_TRUE(Holds(CoerceNumber(9223372036854775808.0 * 1.5, &TypeOf<unsigned long>()), 13835058055282163712UL));
    EXPECT_TRUE(Holds(CoerceNumber(0.1, &TypeOf<float>()), 0.1f));
    // Bool is compared with 0 without truncating: 0.5 is true here, though as an int it would be
    // 0.
    EXPECT_TRUE(Holds(CoerceNumber(0.5, &TypeOf<bool>()), true));
    EXPECT_TRUE(Holds(CoerceNumber(0.0, &TypeOf<bool>()), false));
    // NaN is unequal to 0 and so counts as true.
    EXPECT_TRUE(Holds(CoerceNumber(std::nan(""), &TypeOf<bool>()), true));
    // With no target, or one that isn't a number, the double is passed on as it is.
    EXPECT_TRUE(Holds(CoerceNumber(3.25, nullptr), 3.25));
    EXPECT_TRUE(Holds(CoerceNumber(3.25, &TypeOf<String>()), 3.25));
}

TEST(AngelScriptValues, CoerceIntegerNarrowsOrConvertsThe64Bits)
{
    const Variant allOnes = Variant::From(kAllOnes);
    const Variant minusOne = Variant::From(-1L);
    const Variant exact = CoerceInteger(allOnes, &TypeOf<float>());
    ASSERT_TRUE(exact.Is<float>());
    // Neighbouring floats just below 2^64 are about 1.1e12 apart, so the tolerance spans a few
    // steps.
    EXPECT_NEAR(*static_cast<const float*>(exact.Data()), 1.8446744e19f, 1e13f);
    EXPECT_TRUE(Holds(CoerceInteger(allOnes, &TypeOf<int>()), -1));
    // The signedness of the source decides: all bits set becomes 2^64 here, while the same bits
    // held as a signed -1 give -1.0 in the next check.
    EXPECT_TRUE(Holds(CoerceInteger(allOnes, &TypeOf<double>()), 18446744073709551616.0));
    EXPECT_TRUE(Holds(CoerceInteger(minusOne, &TypeOf<double>()), -1.0));
    EXPECT_TRUE(Holds(CoerceInteger(minusOne, &TypeOf<unsigned char>()), static_cast<unsigned char>(255)));
    EXPECT_TRUE(Holds(CoerceInteger(minusOne, &TypeOf<unsigned long>()), kAllOnes));
    // 65536 has only bit 16 set, so its low 16 bits are 0.
    EXPECT_TRUE(Holds(CoerceInteger(Variant::From(65536L), &TypeOf<short>()), static_cast<short>(0)));
    EXPECT_TRUE(Holds(CoerceInteger(Variant::From(0L), &TypeOf<bool>()), false));
    EXPECT_TRUE(Holds(CoerceInteger(Variant::From(kTwo53Plus1), &TypeOf<long>()), kTwo53Plus1));
    // Without a number type to convert to, the integer keeps both its type and its last digit,
    // where a double would lose the 1.
    EXPECT_TRUE(Holds(CoerceInteger(Variant::From(kTwo53Plus1), nullptr), kTwo53Plus1));
    EXPECT_TRUE(Holds(CoerceInteger(Variant::From(kTwo53Plus1), &TypeOf<String>()), kTwo53Plus1));
}

TEST_F(AngelValues, ReturnsReachScriptsExactlyAndReadBackByTheirRules)
{
    struct Big { Variant operator()() const { return Variant::From(kTwo53Plus1); } };
    struct AllOnes { Variant operator()() const { return Variant::From(kAllOnes); } };
    struct Two { Variant operator()() const { return Variant::From(2.0); } };
    struct Wide { Variant operator()() const { return Variant::From(300.0); } };
    // Within this test the name Text means this functor and hides the helper function. The
    // accented letter takes two bytes in UTF-8, so the text is longer in bytes than in characters.
    struct Text { Variant operator()() const { return Variant::From(String(u8"h\u00e9")); } };
    struct Minus { Variant operator()() const { return Variant::From(Tint::Minus); } };
    struct AVec { Variant operator()() const { return Variant::From(Vec{2.5f}); } };
    struct Nothing { Variant operator()() const { return Variant(); } };
    // The functions must be bound before Build, because the script compiler resolves their names.
    Bind("int64 big()", &Returns<Big>);
    Bind("uint64 allOnes()", &Returns<AllOnes>);
    Bind("bool two()", &Returns<Two>);
    Bind("int8 wide()", &Returns<Wide>);
    Bind("string text()", &Returns<Text>);
    Bind("Tint minus()", &Returns<Minus>);
    Bind("Vec@ vec()", &Returns<AVec>);
    Bind("Vec@ nothing()", &Returns<Nothing>);
    Bind("int nothingInt()", &Returns<Nothing>);
    // The initialisers call the host functions while Build resets the globals, so the results are
    // in place once it returns.
    ASSERT_TRUE(Build("int64 g = big(); uint64 u = allOnes(); bool b = two(); int8 w = wide(); string t = text();\n"
                      "Tint e = minus(); Vec@ v = vec(); Vec@ n = nothing(); int z = nothingInt();\n"
                      "float vx() { return getX(v); }\n"));

    EXPECT_EQ(*static_cast<int64_t*>(Global("g")), kTwo53Plus1);
    EXPECT_EQ(*static_cast<uint64_t*>(Global("u")), kAllOnes);
    // 2.0 is stored as 1, the script's true, and not as a byte holding 2.
    EXPECT_EQ(*static_cast<uint8_t*>(Global("b")), 1);
    // 300 keeps its low 8 bits: 300 - 256 = 44.
    EXPECT_EQ(*static_cast<int8_t*>(Global("w")), 44);
    EXPECT_EQ(*static_cast<int32_t*>(Global("e")), -1);
    // An empty variant becomes 0 for a number, just as it becomes a null handle for n.
    EXPECT_EQ(*static_cast<int32_t*>(Global("z")), 0);
    EXPECT_FLOAT_EQ(RunFor<float>("float vx()"), 2.5f);

    // Read back: numbers other than bool become doubles (the int64 rounds to 2^53).
    EXPECT_TRUE(Holds(manager->VariantFromTypedAddress(GlobalTypeId("g"), Global("g")), 9007199254740992.0));
    EXPECT_TRUE(Holds(manager->VariantFromTypedAddress(GlobalTypeId("w"), Global("w")), 44.0));
    EXPECT_TRUE(Holds(manager->VariantFromTypedAddress(GlobalTypeId("b"), Global("b")), true));
    EXPECT_TRUE(Holds(manager->VariantFromTypedAddress(GlobalTypeId("t"), Global("t")), String(u8"h\u00e9")));
    const Variant vec = manager->VariantFromTypedAddress(GlobalTypeId("v"), Global("v"));
    ASSERT_TRUE(vec.Is<Vec>());
    EXPECT_EQ(static_cast<const Vec*>(vec.Data())->x, 2.5f);
    // Three cases read back as empty: a null handle, an enum (although e holds -1) and a null
    // address.
    EXPECT_TRUE(manager->VariantFromTypedAddress(GlobalTypeId("n"), Global("n")).IsEmpty());
    EXPECT_TRUE(manager->VariantFromTypedAddress(GlobalTypeId("e"), Global("e")).IsEmpty());
    EXPECT_TRUE(manager->VariantFromTypedAddress(GlobalTypeId("g"), nullptr).IsEmpty());
}

TEST_F(AngelValues, WritesToGlobalsTakeOnlyWhatFitsAndKeep64BitsExact)
{
    ASSERT_TRUE(Build("int i = 7; string s = 'x'; int64 big; uint64 ubig; bool flag; float f; int8 small;\n"
                      "Vec@ v; array<int> list;\n"
                      "float vx() { return v is null ? -1.0f : getX(v); }\n"));
    // Hands over the global's address twice, as the place to write to and as part of the site that
    // describes it.
    const auto write = [&](const char* name, const Variant& value) {
        return manager->WriteTypedAddress(GlobalTypeId(name), Global(name), value,
                                          {BoxSite::Kind::Global, nullptr, Global(name), name});
    };
    // Text isn't converted to a number, and a refused write leaves the old 7 in place.
    EXPECT_FALSE(write("i", Variant::From(String(u8"12"))));
    EXPECT_EQ(*static_cast<int32_t*>(Global("i")), 7);
    EXPECT_FALSE(write("s", Variant::From(3)));
    EXPECT_EQ(Text(Global("s")), "x");
    // Refused even though the element types match: writing to an array global is not supported.
    EXPECT_FALSE(write("list", ArrayOf<int>({1})));
    EXPECT_FALSE(manager->WriteTypedAddress(GlobalTypeId("i"), nullptr, Variant::From(1), {BoxSite::Kind::Global}));

    EXPECT_TRUE(write("i", Variant::From(-2.9)));
    EXPECT_EQ(*static_cast<int32_t*>(Global("i")), -2);
    EXPECT_TRUE(write("s", Variant::From(String(u8"y"))));
    EXPECT_EQ(Text(Global("s")), "y");
    EXPECT_TRUE(write("big", Variant::From(kTwo53Plus1)));
    EXPECT_EQ(*static_cast<int64_t*>(Global("big")), kTwo53Plus1);
    EXPECT_TRUE(write("ubig", Variant::From(kAllOnes)));
    EXPECT_EQ(*static_cast<uint64_t*>(Global("ubig")), kAllOnes);
    // A double goes into a 64-bit global truncated toward zero, while the integer variants above
    // arrive bit for bit.
    EXPECT_TRUE(write("big", Variant::From(-3.5)));
    EXPECT_EQ(*static_cast<int64_t*>(Global("big")), -3);
    EXPECT_TRUE(write("flag", Variant::From(0.5)));
    EXPECT_EQ(*static_cast<uint8_t*>(Global("flag")), 1);
    EXPECT_TRUE(write("f", Variant::From(1.25)));
    EXPECT_EQ(*static_cast<float*>(Global("f")), 1.25f);
    EXPECT_TRUE(write("small", Variant::From(300)));
    EXPECT_EQ(*static_cast<int8_t*>(Global("small")), 44);

    // v is still null, so the -1 comes from the script's own test and getX isn't called.
    EXPECT_FLOAT_EQ(RunFor<float>("float vx()"), -1.0f);
    EXPECT_TRUE(write("v", Variant::From(Vec{4.0f})));
    EXPECT_FLOAT_EQ(RunFor<float>("float vx()"), 4.0f);
    EXPECT_TRUE(write("v", Variant::From(Vec{5.0f}))); // the first box is released
    EXPECT_FLOAT_EQ(RunFor<float>("float vx()"), 5.0f);
    // An empty variant clears the handle and counts as a successful write, unlike the refused ones
    // above.
    EXPECT_TRUE(write("v", Variant()));
    EXPECT_FLOAT_EQ(RunFor<float>("float vx()"), -1.0f);
}

TEST_F(AngelValues, ReflectedArraysBecomeScriptArrays)
{
    // Elements follow another rule than CoerceNumber: they are truncated before the test against
    // 0, so 0.4 and -0.9 become false. 256.0 must become true although its low byte is 0.
    struct Bools { Variant operator()() const { return ArrayOf<double>({0.4, 1.7, 256.0, 2.0, -0.9}); } };
    struct TextBools { Variant operator()() const { return ArrayOf<String>({String(u8"x")}); } };
    struct Nested { Variant operator()() const { return ArrayOf<core::Array<int>>({core::Array<int>()}); } };
    struct Ints { Variant operator()() const { return ArrayOf<int>({1, 2, 3}); } };
    struct Texts { Variant operator()() const { return ArrayOf<String>({String(u8"a"), String(u8"bc")}); } };
    struct Vecs { Variant operator()() const { return ArrayOf<Vec>({Vec{1.5f}, Vec{2.0f}}); } };
    // The fixture registers arrays of int, double, String and nested int, but not of Vec, so
    // vecs() needs this first.
    core::RegisterArrayType<Vec>();
    Bind("array<bool>@ bools()", &Returns<Bools>);
    Bind("array<bool>@ textBools()", &Returns<TextBools>);
    Bind("array<array<int>@>@ nested()", &Returns<Nested>);
    Bind("array<int>@ ints()", &Returns<Ints>);
    Bind("array<string>@ texts()", &Returns<Texts>);
    Bind("array<Vec@>@ vecs()", &Returns<Vecs>);

    // Set up before Build because bools(), textBools() and nested() run, and warn, while the
    // globals are initialised.
    test::LogRecorder log;
    ASSERT_TRUE(Build("array<bool>@ a = bools(); array<bool>@ t = textBools(); bool nestedNull = nested() is null;\n"
                      "int sum() { int s = 0; for (uint i = 0; i < ints().length(); ++i) s += ints()[i]; return s; }\n"
                      // Joined in place: the library returns strings by value on its 4-byte-aligned stack,
                      // which the sanitizer build's alignment check stops on.
                      "string joined; void join() { array<string>@ x = texts(); joined = x[0]; joined += x[1]; }\n"
                      "float sumX() { float s = 0; array<Vec@>@ x = vecs(); for (uint i = 0; i < x.length(); ++i)\n"
                      "  s += getX(x[i]); return s; }\n"));
    // The global is a handle, so its address holds a pointer to the array and has to be followed
    // once more.
    auto* bools = *static_cast<AngelScript::CScriptArray**>(Global("a"));
    ASSERT_NE(bools, nullptr);
    ASSERT_EQ(bools->GetSize(), 5u);
    const uint8_t expected[] = {0, 1, 1, 1, 0}; // truncated, tested against 0, stored as 0 or 1
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(*static_cast<const uint8_t*>(bools->At(i)), expected[i]) << i;

    auto* textBools = *static_cast<AngelScript::CScriptArray**>(Global("t"));
    ASSERT_NE(textBools, nullptr);
    ASSERT_EQ(textBools->GetSize(), 1u);
    // The text element is not skipped: the array keeps its length of 1 and holds false in that
    // place.
    EXPECT_EQ(*static_cast<const uint8_t*>(textBools->At(0)), 0);
    EXPECT_TRUE(Logged(log, core::LogLevel::Warning, "non-numeric element written as 0 into a numeric script array"));

    // An array of arrays isn't converted in part; the script receives a null handle.
    EXPECT_EQ(*static_cast<uint8_t*>(Global("nestedNull")), 1);
    EXPECT_TRUE(Logged(log, core::LogLevel::Warning, "nested container return (array of arrays) is not marshaled"));

    EXPECT_EQ(RunFor<int>("int sum()"), 6);
    // join returns nothing; its result stays in a global, which the next line reads.
    Run("void join()");
    EXPECT_EQ(Text(Global("joined")), "abc");
    EXPECT_FLOAT_EQ(RunFor<float>("float sumX()"), 3.5f);
}

TEST_F(AngelValues, ArgumentsOfBoundCallsConvertForTheExpectedType)
{
    // One recorder serves all the signatures, because Take asks the call for the type of its
    // argument.
    for (const char* declaration : {"void takeI64(int64)", "void takeU64(uint64)", "void takeBool(bool)",
                                    "void takeText(const string &in)", "void takeTint(Tint)", "void takeVec(Vec@)",
                                    "void takeList(const array<int> &in)", "void takeRef(const int &in)",
                                    "void takeInt8(int8)", "void takeFloat(float)"})
        Bind(declaration, &Take);
    ASSERT_TRUE(Build("void u64() { takeU64(18446744073709551615); }\n"
                      "void i64() { takeI64(9007199254740993); }\n"
                      "void yes() { takeBool(true); }\n"
                      "void text() { takeText('h\\x01i'); }\n"
                      "void minus() { takeTint(Tint::Minus); }\n"
                      "void vec() { Vec@ v = null; takeVec(v); }\n"
                      "void list() { array<int> x = {1, 2, 3}; takeList(x); }\n"
                      "void ref() { int five = 5; takeRef(five); }\n"
                      "void small8() { takeInt8(-3); }\n"
                      "void flt() { takeFloat(2.75f); }\n"));
    // Running a function again with another expected type shows that the target decides. For int,
    // the 64 set bits become -1; for double, 2^64. With no expected type the integer stays exact,
    // a float arrives as a double, and Tint::Minus arrives as 4294967295, its 32 bits read as
    // unsigned. The -3 of small8 becomes 256 - 3 = 253.
    const struct
    {
        const char* function;
        core::TypeInfo const* expected;
        // A function per row, because Holds needs the expected C++ type at compile time and it
        // differs from row to row.
        std::function<::testing::AssertionResult(const Variant&)> check;
    } rows[] = {
        {"void u64()", &TypeOf<int>(), [](const Variant& v) { return Holds(v, -1); }},
        {"void u64()", nullptr, [](const Variant& v) { return Holds(v, kAllOnes); }},
        {"void u64()", &TypeOf<double>(), [](const Variant& v) { return Holds(v, 18446744073709551616.0); }},
        {"void i64()", nullptr, [](const Variant& v) { return Holds(v, kTwo53Plus1); }},
        {"void yes()", nullptr, [](const Variant& v) { return Holds(v, true); }},
        {"void yes()", &TypeOf<float>(), [](const Variant& v) { return Holds(v, 1.0f); }},
        {"void text()", nullptr, [](const Variant& v) { return Holds(v, String(u8"h\x01i")); }},
        {"void minus()", nullptr, [](const Variant& v) { return Holds(v, 4294967295L); }},
        {"void vec()", &TypeOf<Vec>(), [](const Variant& v) { return ::testing::AssertionResult(v.IsEmpty()); }},
        {"void ref()", &TypeOf<int>(), [](const Variant& v) { return Holds(v, 5); }},
        {"void small8()", &TypeOf<unsigned char>(), [](const Variant& v) { return Holds(v, static_cast<unsigned char>(253)); }},
        {"void flt()", nullptr, [](const Variant& v) { return Holds(v, 2.75); }},
    };
    for (const auto& row : rows)
    {
        g_expected = row.expected;
        // Emptied first, so a value left by the row before cannot satisfy this one.
        g_taken = Variant();
        Run(row.function);
        EXPECT_TRUE(row.check(g_taken)) << row.function;
    }

    g_expected = &TypeOf<core::Array<int>>();
    Run("void list()");
    // The array arrives as an array of variants, not as the core::Array<int> asked for; the int
    // shows in the elements, which the loop checks by type and value.
    ASSERT_TRUE(g_taken.Is<core::Array<Variant>>());
    const auto& list = *static_cast<const core::Array<Variant>*>(g_taken.Data());
    ASSERT_EQ(list.Size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Holds(list[i], i + 1));
    // Both globals outlive the test, so they are put back and the recorded array is dropped.
    g_expected = nullptr;
    g_taken = Variant();
}

TEST_F(AngelValues, CallsBindAtMostSixteenArgumentsWithExactIntegersAndEnumValues)
{
    // Writes out a script function with parameters a1 to a20 that returns their sum.
    std::string sum20 = "int sum20(";
    for (int i = 1; i <= 20; ++i)
        sum20 += (i > 1 ? ", int a" : "int a") + std::to_string(i);
    sum20 += ") { return a1";
    for (int i = 2; i <= 20; ++i)
        sum20 += " + a" + std::to_string(i);
    sum20 += "; }\n";
    ASSERT_TRUE(Build(sum20 + "bool exact(int64 v) { return v == 9007199254740993; }\n"
                              "bool uexact(uint64 v) { return v == 18446744073709551615; }\n"
                              "int tint(Tint t) { return int(t); }\n"
                              "string echo(const string &in s) { return s + '!'; }\n"
                              "float vx(Vec@ v) { return v is null ? -1.0f : getX(v); }\n"
                              "double mix(bool b, int8 c, uint16 w, float f, double d) {\n"
                              "  return (b ? 1000 : 0) + c + w + f + d; }\n"));

    std::vector<Variant> twenty;
    for (int i = 1; i <= 20; ++i)
        twenty.push_back(Variant::From(i));
    test::LogRecorder log;
    // The lookup goes by the full declaration, so all twenty parameter types are spelled out. 1 +
    // 2 + ... + 16 = 136; with all twenty it would be 210.
    EXPECT_EQ(RunFor<int>("int sum20(int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, "
                          "int, int, int, int)",
                          twenty),
              136); // 1..16, the rest keep their zero defaults
    EXPECT_TRUE(Logged(log, core::LogLevel::Warning, "script call 'sum20' has 20 args; only 16 are marshaled"));

    // A script bool takes one byte, and RunFor copies as many bytes as its type has, hence
    // uint8_t.
    EXPECT_EQ(RunFor<uint8_t>("bool exact(int64)", {Variant::From(kTwo53Plus1)}), 1);
    EXPECT_EQ(RunFor<uint8_t>("bool uexact(uint64)", {Variant::From(kAllOnes)}), 1);
    EXPECT_EQ(RunFor<int>("int tint(Tint)", {Variant::From(Tint::Green)}), 2);
    EXPECT_EQ(RunFor<int>("int tint(Tint)", {Variant::From(Tint::Minus)}), -1);
    // An enum parameter accepts a plain number as well as an enum value.
    EXPECT_EQ(RunFor<int>("int tint(Tint)", {Variant::From(2.0)}), 2);
    EXPECT_EQ(Text(Run("string echo(const string &in)", {Variant::From(String(u8"hi"))})), "hi!");
    // A number is not turned into text: the parameter stays an empty string and only the '!' comes
    // back.
    EXPECT_EQ(Text(Run("string echo(const string &in)", {Variant::From(7)})), "!");
    EXPECT_FLOAT_EQ(RunFor<float>("float vx(Vec@)", {Variant::From(Vec{3.5f})}), 3.5f);
    // An empty variant arrives as a null handle, so the script returns its own -1.
    EXPECT_FLOAT_EQ(RunFor<float>("float vx(Vec@)", {Variant()}), -1.0f);
    // 0.5 becomes true and adds 1000, and 65537 keeps its low 16 bits, 1, so the sum is 1000 - 2 +
    // 1 + 0.5 + 0.25 = 999.75.
    EXPECT_DOUBLE_EQ(RunFor<double>("double mix(bool, int8, uint16, float, double)",
                                    {Variant::From(0.5), Variant::From(-2), Variant::From(65537), Variant::From(0.5),
                                     Variant::From(0.25)}),
                     1000 - 2 + 1 + 0.5 + 0.25);
    // With one argument for five parameters, the other four stay 0.
    EXPECT_DOUBLE_EQ(RunFor<double>("double mix(bool, int8, uint16, float, double)", {Variant::From(true)}), 1000.0);
    // Neither the missing arguments nor the 7 passed for a string left anything in the log.
    EXPECT_EQ(log.entries.size(), 1u); // only the 20-argument call warned
}
