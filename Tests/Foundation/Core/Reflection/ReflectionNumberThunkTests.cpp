// The number thunks of methods and properties: present exactly for signatures of numbers and
// bools, converting a script number to each width as the Variant path's callers do, and returning
// results as numbers; and the text thunks of methods that also take Strings.
#include "Foundation/Core/Reflection/Reflection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace foundation::core;

namespace numberthunk {

// Despite its integer base, an enumeration gets no number thunk and no text thunk; this type is
// here to prove it.
enum class Dial : uint8_t
{
    Low = 1,
};

struct Panel
{
    double offset = 0.5;
    uint8_t small = 0;
    bool lit = false;
    String label;
    Dial dial = Dial::Low;

    // This and the functions after it return their argument unchanged, so a result shows the
    // conversion into the parameter type and nothing else.
    static int8_t I8(int8_t v) { return v; }
    static uint8_t U8(uint8_t v) { return v; }
    static int16_t I16(int16_t v) { return v; }
    static uint16_t U16(uint16_t v) { return v; }
    static int32_t I32(int32_t v) { return v; }
    static uint32_t U32(uint32_t v) { return v; }
    static int64_t I64(int64_t v) { return v; }
    // Taken by const reference on purpose: such a parameter still counts as a number.
    static uint64_t U64(const uint64_t& v) { return v; }
    static float F32(float v) { return v; }
    static bool Flag(bool v) { return v; }
    // Writes to its parameter, to show that the caller's number is left alone.
    static void Bump(double& v) { v += 1.0; }

    double Shifted(double v, int32_t times) const { return v * times + offset; }
    // Takes a float while the field is a double, so a value is rounded to float on its way in.
    void SetOffset(float v) { offset = double(v); }
    float Offset() const { return float(offset); }

    static double Length(String const& text) { return double(text.Size()); }
    static int32_t Choose(Dial d) { return int32_t(d); }
    static double Anything(Variant const&) { return 1.0; }
    static String Name(double) { return String(u8"n"); }

    // Text calls: each stores what it received (in std::strings, which need no engine allocator
    // when the statics go at exit).
    static inline std::string s_text;
    static inline std::string s_other;
    // Copies by length and not up to a terminator, so a NUL inside the text survives.
    static std::string Stored(String const& text)
    {
        return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
    }
    static double Keep(String text)
    {
        s_text = Stored(text);
        return double(text.Size());
    }
    // Mixes the three kinds of argument. The result depends on both times and twice, so a wrong
    // conversion or a swapped pair changes it.
    double Label(String const& text, int8_t times, bool twice)
    {
        s_text = Stored(text);
        offset = double(times) * (twice ? 2.0 : 1.0);
        return offset;
    }
    static void Pair(String const& a, String b)
    {
        s_text = Stored(a);
        s_other = Stored(b);
    }
    // Has a String the callee may write back, which is why it must have no text thunk.
    static void Edit(String& text) { text.Append(u8"!"); }
    static String Echo(String const& text) { return text; }
    static double Tone(String const& text, Dial dial) { return double(text.Size()) + double(int(dial)); }
};

// The record is filled in place, so TypeOf<Panel>() is what callers get. Tests find its entries by
// name, so the order of registration is free, but a name that is missing here fails the lookup.
TypeInfo const& PanelType()
{
    static const TypeData s_type = TypeBuilder<Panel>("Panel", "rtti::numberthunk")
                                       .Property<&Panel::offset>("offset")
                                       .Property<&Panel::small>("small")
                                       .Property<&Panel::lit>("lit")
                                       .Property<&Panel::label>("label")
                                       .Property<&Panel::dial>("dial")
                                       .AccessorProperty<&Panel::Offset, &Panel::SetOffset>("offsetAccess")
                                       .ComputedProperty<&Panel::Offset>("offsetRead")
                                       .Method<&Panel::I8>("I8")
                                       .Method<&Panel::U8>("U8")
                                       .Method<&Panel::I16>("I16")
                                       .Method<&Panel::U16>("U16")
                                       .Method<&Panel::I32>("I32")
                                       .Method<&Panel::U32>("U32")
                                       .Method<&Panel::I64>("I64")
                                       .Method<&Panel::U64>("U64")
                                       .Method<&Panel::F32>("F32")
                                       .Method<&Panel::Flag>("Flag")
                                       .Method<&Panel::Bump>("Bump")
                                       .Method<&Panel::Shifted>("Shifted")
                                       .Method<&Panel::SetOffset>("SetOffset")
                                       .Method<&Panel::Length>("Length")
                                       .Method<&Panel::Choose>("Choose")
                                       .Method<&Panel::Anything>("Anything")
                                       .Method<&Panel::Name>("Name")
                                       .Method<&Panel::Keep>("Keep")
                                       .Method<&Panel::Label>("Label")
                                       .Method<&Panel::Pair>("Pair")
                                       .Method<&Panel::Edit>("Edit")
                                       .Method<&Panel::Echo>("Echo")
                                       .Method<&Panel::Tone>("Tone")
                                       .BuildInPlace();
    return TypeOf<Panel>();
}

// Returns the first method on an unknown name so that the reference stays valid. The test goes on
// with the wrong method, so the first reported failure is the one to read.
MethodInfo const& PanelMethod(const char* name)
{
    TypeInfo const& type = PanelType();
    for (uint32_t i = 0; i < type.methodCount; ++i)
        if (std::strcmp(type.methods[i].name, name) == 0)
            return type.methods[i];
    ADD_FAILURE() << name;
    return type.methods[0];
}

// The same fallback as PanelMethod, for properties.
PropertyInfo const& PanelProperty(const char* name)
{
    TypeInfo const& type = PanelType();
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        if (std::strcmp(type.properties[i].name, name) == 0)
            return type.properties[i];
    ADD_FAILURE() << name;
    return type.properties[0];
}

} // namespace numberthunk

using numberthunk::Panel;
using numberthunk::PanelMethod;
using numberthunk::PanelProperty;

TEST(ReflectionNumberThunks, OnlyNumberAndBoolSignaturesHaveThem)
{
    for (const char* name : {"I8", "U8", "I16", "U16", "I32", "U32", "I64", "U64", "F32", "Flag", "Bump", "Shifted",
                             "SetOffset"})
        EXPECT_NE(PanelMethod(name).invokeNumbers, nullptr) << name;
    // A text, an enumeration, a Variant parameter or a text result keep the Variant path alone.
    for (const char* name : {"Length", "Choose", "Anything", "Name"})
        EXPECT_EQ(PanelMethod(name).invokeNumbers, nullptr) << name;

    struct Case
    {
        const char* property;
        bool get;
        bool set;
    };
    // Getter and setter are present independently: offsetRead has no setter to wrap, so it can be
    // read but not written. The text and the enumeration have neither.
    const Case properties[] = {
        {"offset", true, true},        {"small", true, true},         {"lit", true, true},
        {"label", false, false},       {"dial", false, false},
        {"offsetAccess", true, true}, {"offsetRead", true, false},
    };
    for (const Case& c : properties)
    {
        EXPECT_EQ(PanelProperty(c.property).getNumber != nullptr, c.get) << c.property;
        EXPECT_EQ(PanelProperty(c.property).setNumber != nullptr, c.set) << c.property;
    }
}

// Integers truncate toward zero, NaN gives 0, the 64-bit range saturates, narrower widths wrap.
TEST(ReflectionNumberThunks, ArgumentsAtTheEdgesOfEachWidth)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A double holds 2^63 and 2^64 exactly but not INT64_MAX or UINT64_MAX, which round up to
    // them. The expected values in the table are rounded in the same way.
    const double two63 = 9223372036854775808.0;
    const double two64 = 18446744073709551616.0;
    struct Case
    {
        const char* method;
        double argument;
        double expected;
    };
    // The steps are truncate, then saturate, then wrap. For I8, 127.9 becomes 127, while 128 keeps
    // its low 8 bits and reads as -128. For U32, 4294967308.5 is 2^32 + 12 once truncated and
    // leaves 12. U64 keeps values above the signed range, so 2^63 passes unchanged, and -1 wraps
    // to the largest value.
    const Case cases[] = {
        {"I8", 127.9, 127},
        {"I8", -128.9, -128},
        {"I8", 128, -128},
        {"I8", -129, 127},
        {"I8", nan, 0},
        {"U8", 255.7, 255},
        {"U8", 256, 0},
        {"U8", -1, 255},
        {"I16", 32767.5, 32767},
        {"I16", 32768, -32768},
        {"I16", -32769, 32767},
        {"U16", 65535.9, 65535},
        {"U16", 65539, 3},
        {"I32", 2147483647.9, 2147483647},
        {"I32", 2147483648.0, -2147483648.0},
        {"I32", -2147483649.0, 2147483647},
        {"U32", 4294967295.5, 4294967295.0},
        {"U32", 4294967308.5, 12},
        {"U32", -1, 4294967295.0},
        {"I64", -7.9, -7},
        {"I64", two63, double(INT64_MAX)},
        {"I64", -two64, double(INT64_MIN)},
        {"I64", inf, double(INT64_MAX)},
        {"I64", nan, 0},
        {"U64", two63, two63},
        {"U64", two64, double(UINT64_MAX)},
        {"U64", 1e300, double(UINT64_MAX)},
        {"U64", -1, double(UINT64_MAX)},
        {"F32", 0.1, double(0.1f)},
        {"Flag", 0, 0},
        {"Flag", -0.0, 0},
        {"Flag", 2, 1},
    };
    for (const Case& c : cases)
    {
        // The object may be null because these methods are static. The thunk takes a pointer to
        // the first argument and no count, so the caller must supply as many as the method has
        // parameters.
        const double result = PanelMethod(c.method).invokeNumbers(nullptr, &c.argument);
        EXPECT_EQ(result, c.expected) << c.method << "(" << c.argument << ")";
    }
}

TEST(ReflectionNumberThunks, MembersVoidResultsAndReferenceParameters)
{
    Panel panel;
    panel.offset = 0.25;
    // The second argument feeds an int32_t, so 3.9 is cut to 3: 1.5 * 3 + 0.25 gives 4.75.
    const double arguments[] = {1.5, 3.9};
    EXPECT_EQ(PanelMethod("Shifted").invokeNumbers(&panel, arguments), 4.75);
    const double offset = 2.5;
    // A void method returns 0.0, which cannot be told from a real zero without looking at the
    // return type.
    EXPECT_EQ(PanelMethod("SetOffset").invokeNumbers(&panel, &offset), 0.0);
    EXPECT_EQ(panel.offset, 2.5);
    // A parameter taken by mutable reference gets a copy, as through the Variant path.
    const double bumped = 1.0;
    // Bump adds one to the copy, so the caller's value is still 1.
    EXPECT_EQ(PanelMethod("Bump").invokeNumbers(nullptr, &bumped), 0.0);
    EXPECT_EQ(bumped, 1.0);
}

// Present for Strings taken by value or const reference beside numbers and bools; a String the
// callee may write back, a text result, an enumeration or numbers alone keep the other paths.
TEST(ReflectionNumberThunks, TextThunksExactlyForTextAndNumberSignatures)
{
    // Length is in this list although it has no number thunk: one String parameter is enough to
    // move a method from one kind of thunk to the other.
    for (const char* name : {"Keep", "Label", "Pair", "Length"})
        EXPECT_NE(PanelMethod(name).invokeText, nullptr) << name;
    for (const char* name : {"Edit", "Echo", "Tone", "Shifted", "I8", "Anything"})
        EXPECT_EQ(PanelMethod(name).invokeText, nullptr) << name;
    // The two kinds do not overlap for these methods: Shifted has numbers alone and Keep has a
    // text.
    EXPECT_NE(PanelMethod("Shifted").invokeNumbers, nullptr);
    EXPECT_EQ(PanelMethod("Keep").invokeNumbers, nullptr);
}

// Each text parameter gets a String of exactly its bytes (a NUL and a text past the inline size
// included); numbers convert as the number thunks convert them.
TEST(ReflectionNumberThunks, TextThunksPassBytesAndNumbers)
{
    // The literal holds a, NUL and b plus a terminator; the length 3 passed below takes in the NUL
    // and leaves out the terminator.
    const char8_t withNul[] = u8"a\0b";
    const String longText(u8"a text well past the inline capacity of a String");
    TextCallArgument keep{0.0, withNul, 3};
    EXPECT_EQ(PanelMethod("Keep").invokeText(nullptr, &keep), 3.0);
    EXPECT_EQ(Panel::s_text, std::string("a\0b", 3));

    Panel panel;
    // An entry carries a number, a text pointer and a length, and the parameter's type decides
    // which part counts. The number is 0 for the text, and the text is null for the int8_t and the
    // bool.
    const TextCallArgument label[] = {{0.0, longText.Data(), longText.Size()}, {300.0, nullptr, 0}, {1.0, nullptr, 0}};
    EXPECT_EQ(PanelMethod("Label").invokeText(&panel, label), 88.0); // 300 wraps to 44 in an int8_t
    EXPECT_EQ(Panel::s_text, Panel::Stored(longText));
    // 44 * 2.0, because the third argument, 1.0, arrives as true.
    EXPECT_EQ(panel.offset, 88.0);

    // The second text has length 0 behind a valid pointer and must arrive as an empty String.
    const TextCallArgument pair[] = {{0.0, u8"left", 4}, {0.0, u8"", 0}};
    EXPECT_EQ(PanelMethod("Pair").invokeText(nullptr, pair), 0.0);
    EXPECT_EQ(Panel::s_text, "left");
    EXPECT_TRUE(Panel::s_other.empty());
}

TEST(ReflectionNumberThunks, PropertiesReadAndWriteNumbers)
{
    Panel panel;
    PanelProperty("offset").setNumber(&panel, 2.25);
    EXPECT_EQ(panel.offset, 2.25);
    // 300 - 256 = 44: a property wraps to its width just as a method argument does.
    PanelProperty("small").setNumber(&panel, 300.0);
    EXPECT_EQ(panel.small, 44);
    EXPECT_EQ(PanelProperty("small").getNumber(&panel), 44.0);
    PanelProperty("lit").setNumber(&panel, 1.0);
    EXPECT_TRUE(panel.lit);
    EXPECT_EQ(PanelProperty("lit").getNumber(&panel), 1.0);
    // SetOffset takes a float, so 0.1 is rounded before it is stored, and the field holds
    // double(0.1f) and not 0.1. Reading through Offset then gives the same float back.
    PanelProperty("offsetAccess").setNumber(&panel, 0.1);
    EXPECT_EQ(panel.offset, double(0.1f));
    EXPECT_EQ(PanelProperty("offsetRead").getNumber(&panel), double(0.1f));
    // The Variant path reads the same value.
    const Variant read = PanelProperty("small").get(Instance::From(&panel));
    // The Variant keeps the field's own type, while getNumber above turned it into a double.
    ASSERT_TRUE(read.Is<uint8_t>());
    EXPECT_EQ(*static_cast<const uint8_t*>(read.Data()), 44);
}

TEST(ReflectionNumberThunks, ToAddressIsTheAddressOfToInstance)
{
    // Static, so the lambda below can return its address without a capture.
    static int s_resolved = 0;
    int value = 7;
    Variant object = Variant::FromObject(RefPtr<Object>());
    Variant stale = Variant::Borrow(&value, &TypeOf<int>(), Variant::FromObject(RefPtr<Object>()));
    // Ends the borrow in `stale`, taken just before. The live borrow in `cases` has to be made
    // after this line, or it would be stale as well.
    ++ReflectionMutationGenerationRef();
    const Variant::Resolver found = [](Variant const&) -> void* { return &s_resolved; };
    const Variant::Resolver missing = [](Variant const&) -> void* { return nullptr; };
    // The checks at the end use positions: 3 is the stale borrow, 4 the live one and 5 the
    // resolver that finds an address. Add new cases at the end.
    Variant cases[] = {
        Variant(),
        Variant::From(3.5),
        object,
        stale,
        Variant::Borrow(&value, &TypeOf<int>(), object),
        Variant::Resolving(&TypeOf<int>(), found, nullptr, 0),
        Variant::Resolving(&TypeOf<int>(), missing, nullptr, 0),
    };
    // Compares the short way with the long one for each kind of Variant: empty, value, null
    // object, stale and live borrow, and a resolver that succeeds or finds nothing.
    for (Variant& v : cases)
        EXPECT_EQ(ToAddress(v), ToInstance(v).Pointer());
    // Fixed answers for three cases, since the loop alone would also pass if both functions were
    // wrong in the same way.
    EXPECT_EQ(ToAddress(cases[5]), &s_resolved);
    EXPECT_EQ(ToAddress(cases[4]), &value);
    EXPECT_EQ(ToAddress(cases[3]), nullptr);
}
