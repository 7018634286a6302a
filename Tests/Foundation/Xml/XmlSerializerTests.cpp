/*
 * Tests the serializer that stores keyed values as XML elements, whose tag gives the kind and
 * whose "name" attribute gives the key. A value is handled by a call to Key followed by the call
 * for the value, and the same sequence of calls writes or reads depending on how the serializer
 * was made. Reading moves a cursor forward through the children of the open object, so keys have
 * to be asked for in file order. The first failure fixes the message that is reported afterwards.
 * The later tests go through the factory, which binds a serializer to a stream, and check that
 * elements nobody read survive a load and save.
 */
#include "Foundation/Xml/XmlSerializer.h"

#include "XmlTestSupport.h"

#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace foundation;
using namespace foundation::xml;
using core::ErrorCode;
using core::ScalarKind;
using xmltest::S;
using xmltest::V;

namespace {

// The defaults differ from the values MakeCrate sets, so a field that a read fails to store shows
// up in the comparison.
struct Crate
{
    core::String title;
    float mass = 0;
    core::Array<core::String> tags;
    int32_t x = 0;
    int32_t y = 0;
    uint8_t data[2] = {};
    bool visible = false;
};

// Used for both directions, which is why the crate is taken by mutable reference. The order of the
// keys here is the order in the file, and it has to stay the same for reading because lookups only
// go forward.
void Serialize(core::ISerializer& s, Crate& c)
{
    s.Key("title");
    s.Text(c.title);
    s.Key("mass");
    s.Scalar(&c.mass, ScalarKind::F32);
    s.Key("tags");
    // The core helper writes the array with its count, then each string without a key, so the
    // elements inside carry no "name" attribute.
    core::Serialize(s, c.tags);
    s.Key("size");
    // The two coordinates are plain members of the crate but are stored one level deeper. Each
    // BeginObject needs its EndObject, or the keys that follow would be looked up inside "size".
    s.BeginObject();
    s.Key("x");
    s.Scalar(&c.x, ScalarKind::I32);
    s.Key("y");
    s.Scalar(&c.y, ScalarKind::I32);
    s.EndObject();
    s.Key("data");
    // The length is fixed by the caller and is not stored in the file, so reading expects exactly
    // two bytes, four digits.
    s.Blob(c.data, 2);
    s.Key("visible");
    s.Scalar(&c.visible, ScalarKind::Bool);
}

// The expected file, compared byte by byte. Blob bytes are written as two lowercase digits each,
// 0x0A as "0a" with its leading zero, and the text ends without a line break.
const char* const kCrateText = "<root>\n"
                               "\t<string name=\"title\">Crate</string>\n"
                               "\t<f32 name=\"mass\">12.5</f32>\n"
                               "\t<array name=\"tags\" count=\"2\">\n"
                               "\t\t<string>wood</string>\n"
                               "\t\t<string>box</string>\n"
                               "\t</array>\n"
                               "\t<object name=\"size\">\n"
                               "\t\t<i32 name=\"x\">1</i32>\n"
                               "\t\t<i32 name=\"y\">2</i32>\n"
                               "\t</object>\n"
                               "\t<blob name=\"data\">0aff</blob>\n"
                               "\t<bool name=\"visible\">true</bool>\n"
                               "</root>";

Crate MakeCrate()
{
    Crate c;
    c.title = core::String(u8"Crate");
    // A value with an exact binary form, so the written text is short and the value read back can
    // be compared for equality.
    c.mass = 12.5f;
    c.tags.PushBack(core::String(u8"wood"));
    c.tags.PushBack(core::String(u8"box"));
    c.x = 1;
    c.y = 2;
    c.data[0] = 0x0A;
    c.data[1] = 0xFF;
    c.visible = true;
    return c;
}

// A reading serializer over a parsed text; the document lives as long as the fixture.
struct Reader
{
    // A text that does not parse is reported but does not stop the test; the serializer is then
    // built over whatever the document holds.
    explicit Reader(const std::string& text, bool preserve = false)
    {
        XmlParseSettings settings;
        settings.preserveWhitespace = preserve;
        EXPECT_EQ(document.Parse(V(text), settings), XmlStatus::Ok) << text;
        // Made only after the parse, because the serializer reads from the finished tree.
        serializer = std::make_unique<XmlSerializer>(document);
    }
    // Returns an empty string as long as nothing has failed, so callers can compare it for
    // successful reads too.
    std::string Message() const
    {
        core::String out;
        serializer->DescribeFailure(out);
        return S(out.GetView());
    }
    // Declared before the serializer, so it is destroyed after it; the serializer reads from this
    // document and must not outlive it.
    XmlDocument document;
    std::unique_ptr<XmlSerializer> serializer;
};

// Uses the default write settings, so the expected texts of the callers are indented with tabs.
std::string Written(XmlSerializer& s)
{
    XmlString out;
    s.GetOutput(out);
    return S(out.GetView());
}

TEST(XmlSerializer, WritesTheCrateExampleByteExactAndReadsItBack)
{
    Crate crate = MakeCrate();
    XmlSerializer writer(core::DefaultAllocator());
    Serialize(writer, crate);
    EXPECT_TRUE(writer.IsOk());
    EXPECT_EQ(Written(writer), kCrateText);

    // Reads the expected text itself rather than the writer's output, so an error that both
    // directions share cannot hide here.
    Reader reader(kCrateText);
    Crate back;
    Serialize(*reader.serializer, back);
    ASSERT_TRUE(reader.serializer->IsOk()) << reader.Message();
    EXPECT_EQ(S(back.title.GetView()), "Crate");
    EXPECT_EQ(back.mass, 12.5f);
    // Asserted, because the next line takes the second element and must not run with fewer than
    // two.
    ASSERT_EQ(back.tags.Size(), 2u);
    EXPECT_EQ(S(back.tags[1].GetView()), "box");
    EXPECT_EQ(back.x, 1);
    EXPECT_EQ(back.y, 2);
    EXPECT_EQ(back.data[0], 0x0A);
    EXPECT_EQ(back.data[1], 0xFF);
    EXPECT_TRUE(back.visible);
}

TEST(XmlSerializer, EmptyValuesAreSelfClosedAndReadBackEmpty)
{
    XmlSerializer writer(core::DefaultAllocator());
    core::String empty;
    // The count is passed by reference since reading fills it in, so even a plain zero needs a
    // variable.
    uint32_t zero = 0;
    writer.Key("s");
    writer.Text(empty);
    writer.Key("b");
    // A null pointer is accepted together with a length of zero.
    writer.Blob(nullptr, 0);
    writer.Key("o");
    writer.BeginObject();
    writer.EndObject();
    writer.Key("a");
    writer.BeginArray(zero);
    writer.EndArray();
    EXPECT_EQ(Written(writer), "<root>\n\t<string name=\"s\"/>\n\t<blob name=\"b\"/>\n\t<object name=\"o\"/>\n"
                               "\t<array name=\"a\" count=\"0\"/>\n</root>");
    // Closing an object when none is open is an error of the caller and sets the status. It comes
    // after the output has been compared, so it does not affect that check.
    writer.EndObject();  // nothing open
    EXPECT_EQ(writer.GetStatus(), ErrorCode::Internal);
}

// Scalar texts and what they read as: the C-library decimal rules, integers truncated to the kind.
TEST(XmlSerializer, ScalarTextsReadByKind)
{
    struct Case
    {
        const char* element;
        ScalarKind kind;
        // What the target holds before the read. A failed integer or bool read leaves it there:
        // "a7" reads into a 5 and the 5 stays.
        int64_t initial;
        ErrorCode code;
        int64_t expected;  // the value after the read (integers and bools)
        const char* message;
    };
    // Integers are read as far as the digits go, so "7a" gives 7, while "a7" has none and fails.
    // Values are then cut to the width: 300 is 256 + 44 and gives 44, and -129 + 256 gives 127.
    // Text beyond 64 bits stops at the largest value. Bools are stricter: "true" with a space in
    // front or in capitals is refused. The messages say that nothing is left because the cursor
    // has already passed the element.
    const Case cases[] = {
        {"<i32> 7 </i32>", ScalarKind::I32, 0, ErrorCode::Ok, 7, ""},
        {"<i32>7a</i32>", ScalarKind::I32, 0, ErrorCode::Ok, 7, ""},
        {"<i32>a7</i32>", ScalarKind::I32, 5, ErrorCode::Internal, 5, "not a i32: <i32> at the top (nothing left there)"},
        {"<u8>300</u8>", ScalarKind::U8, 9, ErrorCode::Ok, 44, ""},
        {"<u8>255</u8>", ScalarKind::U8, 0, ErrorCode::Ok, 255, ""},
        {"<u16>-1</u16>", ScalarKind::U16, 3, ErrorCode::Ok, 65535, ""},
        {"<i8>-129</i8>", ScalarKind::I8, 0, ErrorCode::Ok, 127, ""},
        {"<i8>-128</i8>", ScalarKind::I8, 0, ErrorCode::Ok, -128, ""},
        {"<i64>99999999999999999999</i64>", ScalarKind::I64, 0, ErrorCode::Ok, INT64_MAX, ""},
        {"<u64>18446744073709551615</u64>", ScalarKind::U64, 0, ErrorCode::Ok, -1, ""},
        {"<bool>1</bool>", ScalarKind::Bool, 0, ErrorCode::Ok, 1, ""},
        {"<bool>TRUE</bool>", ScalarKind::Bool, 0, ErrorCode::Internal, 0, "not a bool: <bool> at the top (nothing left there)"},
        {"<bool> true</bool>", ScalarKind::Bool, 1, ErrorCode::Internal, 1, "not a bool: <bool> at the top (nothing left there)"},
        {"<scalar/>", ScalarKind(11), 0, ErrorCode::Internal, 0, "not a scalar: <scalar> at the top (nothing left there)"},
    };
    for (const Case& c : cases)
    {
        // No key is set, so the read takes the next element under the root.
        Reader reader(std::string("<root>") + c.element + "</root>");
        int64_t value = c.initial;
        reader.serializer->Scalar(&value, c.kind);
        EXPECT_EQ(reader.serializer->GetStatus(), c.code) << c.element;
        EXPECT_EQ(reader.Message(), c.message) << c.element;
        int64_t stored = c.initial;
        // Only as many bytes as the kind occupies are taken from the target; the rest of the
        // comparison value keeps the initial content.
        uint64_t width = c.kind == ScalarKind::Bool || c.kind == ScalarKind::U8 || c.kind == ScalarKind::I8 ? 1
                         : c.kind == ScalarKind::U16                                                       ? 2
                         : c.kind == ScalarKind::I32                                                       ? 4
                                                                                                           : 8;
        std::memcpy(&stored, &value, width);
        // The copied byte fills only the low end, so -128 would appear as 128 without extending
        // the sign.
        if (c.kind == ScalarKind::I8)
            stored = int8_t(stored);
        EXPECT_EQ(stored, c.expected) << c.element;
    }
}

// One value outside its field's range must not make a settings file or an asset unloadable: it is
// kept as the C library reads it, truncated, and a Warning names the key and the text.
TEST(XmlSerializer, OutOfRangeIntegersAreKeptWithAWarning)
{
    struct Case
    {
        const char* element;
        ScalarKind kind;
        int64_t expected;
        const char* warning;
    };
    // Each stored value is the number modulo the width: -40000 + 65536 is 25536, and 999 - 3 * 256
    // is 231. The last case sits exactly on the limit of a u8 and must give no warning.
    const Case cases[] = {
        {"<u8 name=\"level\">300</u8>", ScalarKind::U8, 44, "'level': \"300\" is out of range for a u8, stored as 44"},
        {"<i16 name=\"level\">-40000</i16>", ScalarKind::I16, 25536,
         "'level': \"-40000\" is out of range for a i16, stored as 25536"},
        {"<u32 name=\"level\">-1</u32>", ScalarKind::U32, 4294967295,
         "'level': \"-1\" is out of range for a u32, stored as 4294967295"},
        // Text from the file is quoted with its control bytes spelled out: no forged log lines.
        {"<u8 name=\"level\">999&#xA;[Error] x</u8>", ScalarKind::U8, 231,
         "'level': \"999\\x0a[Error] x\" is out of range for a u8, stored as 231"},
        {"<u8 name=\"level\">255</u8>", ScalarKind::U8, 255, ""},
    };
    for (const Case& c : cases)
    {
        // Starts recording before anything is read, so the warnings of this case, and only of this
        // case, end up in it.
        test::LogRecorder log;
        Reader reader(std::string("<root>") + c.element + "<i32 name=\"next\">5</i32></root>");
        int64_t value = 0;
        int32_t next = 0;
        reader.serializer->Key("level");
        reader.serializer->Scalar(&value, c.kind);
        reader.serializer->Key("next");
        reader.serializer->Scalar(&next, ScalarKind::I32);
        EXPECT_TRUE(reader.serializer->IsOk()) << reader.Message();
        EXPECT_EQ(next, 5);  // reading goes on
        const uint64_t width = c.kind == ScalarKind::U8 ? 1 : c.kind == ScalarKind::I16 ? 2 : 4;
        uint64_t stored = 0;
        // Copied into a zeroed unsigned value, so the upper bytes are zero and -1 read as u32
        // compares as 4294967295.
        std::memcpy(&stored, &value, width);
        EXPECT_EQ(int64_t(stored), c.expected) << c.element;
        // All warnings are joined into one string, so a second or unexpected warning breaks the
        // comparison just as a missing one does.
        std::string warnings;
        for (const auto& entry : log.entries)
            if (entry.level == core::LogLevel::Warning)
                warnings += entry.message;
        EXPECT_EQ(warnings, c.warning) << c.element;
    }
}

TEST(XmlSerializer, FloatsReadAnyNumberAndStoreZeroOnFailure)
{
    // The first element is an integer read as a float, the second a float whose text is no number.
    Reader reader("<root><i32>3</i32><f64>x</f64></root>");
    float f = 1;
    double d = 1;
    reader.serializer->Scalar(&f, ScalarKind::F32);  // unkeyed: the i32 element, tag never compared
    EXPECT_EQ(f, 3.0f);
    // Unlike the integer kinds, which keep the old value on failure, a float target is set to
    // zero.
    reader.serializer->Scalar(&d, ScalarKind::F64);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(reader.Message(), "not a f64: <f64> at the top (nothing left there)");
}

// Plain numbers take a quicker road than the C library; both roads must store the same bits,
// so every text here is read in every kind and compared with what the C library makes of it.
TEST(XmlSerializer, NumberTextsReadAsTheCLibraryReadsThem)
{
    // The texts sit where a shortcut could go wrong: the ends of the float and double ranges,
    // values that round to subnormals, zero or infinity, 64-bit limits and one past them, leading
    // zeros, and incomplete numbers. 16777217 is 2^24 + 1 and 9007199254740993 is 2^53 + 1, the
    // first integers that a float and a double cannot hold.
    const char* const texts[] = {
        "0", "-0", "7", "0.5", "-12.25", "0.1", "3.4028235e38", "3.4028236e38", "1e39", "1e-45", "1e-50",
        "1.17549435e-38", "2.2250738585072014e-308", "4.9e-324", "1e-400", "1e400", "123456789012345678901234567890",
        " 2.5", "+2.5", "2.5x", "0x1p3", "inf", "-infinity", "1e+5", ".5", "5.", "1e", "-", "", "007",
        "999999999999999999", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
        "-9223372036854775809", "18446744073709551615", "18446744073709551616", "0000000000000000000000012",
        "-1", "255", "256", "-129", "4294967296", "9999999", "-8388607", "16777217", "999999999999999",
        "-999999999999999", "9007199254740993", "00000001", "1-"};
    const ScalarKind kinds[] = {ScalarKind::F32, ScalarKind::F64, ScalarKind::I8, ScalarKind::U8, ScalarKind::I16,
                                ScalarKind::U16, ScalarKind::I32, ScalarKind::U32, ScalarKind::I64, ScalarKind::U64};
    for (const char* text : texts)
    {
        for (const ScalarKind kind : kinds)
        {
            Reader reader(std::string("<root><v>") + text + "</v></root>");
            // Both sides start as eight zero bytes and are compared whole, so a read that stores
            // more bytes than its kind has would be noticed.
            uint64_t value = 0;
            reader.serializer->Scalar(&value, kind);
            uint64_t expected = 0;
            char* end = nullptr;
            switch (kind)
            {
            // The bits are copied rather than the values compared, which tells "-0" from "0".
            case ScalarKind::F32: { const float f = std::strtof(text, &end); std::memcpy(&expected, &f, 4); break; }
            case ScalarKind::F64: { const double d = std::strtod(text, &end); std::memcpy(&expected, &d, 8); break; }
            // The cast to the unsigned type of the same width keeps the upper bytes zero, matching
            // a target of which only the low bytes were written.
            case ScalarKind::I8: expected = uint8_t(std::strtoll(text, &end, 10)); break;
            case ScalarKind::I16: expected = uint16_t(std::strtoll(text, &end, 10)); break;
            case ScalarKind::I32: expected = uint32_t(std::strtoll(text, &end, 10)); break;
            case ScalarKind::I64: expected = uint64_t(std::strtoll(text, &end, 10)); break;
            // Unsigned kinds go through strtoull, which accepts a minus sign and wraps: "-1"
            // becomes the largest value of each width. Signed kinds use strtoll, which stops at
            // its limits instead.
            case ScalarKind::U8: expected = uint8_t(std::strtoull(text, &end, 10)); break;
            case ScalarKind::U16: expected = uint16_t(std::strtoull(text, &end, 10)); break;
            case ScalarKind::U32: expected = uint32_t(std::strtoull(text, &end, 10)); break;
            default: expected = std::strtoull(text, &end, 10); break;
            }
            // The C library leaves the end pointer at the start if it found no number, as for "",
            // "-" and, for integers, "inf" or ".5". Out of range still counts as parsed, so the
            // read must succeed.
            const bool parsed = end != text;
            EXPECT_EQ(reader.serializer->IsOk(), parsed) << text << " kind " << int(kind);
            // Floats are compared even after a failure, because both sides then hold zero.
            // Integers are not, since the check is only about what a successful read stores.
            if (parsed || kind == ScalarKind::F32 || kind == ScalarKind::F64)
            {
                EXPECT_EQ(value, expected) << text << " kind " << int(kind);
            }
        }
    }
}

TEST(XmlSerializer, FailureMessagesNameKeyPathAndCursor)
{
    // The payload starts with an object that has no name, so paths and cursor notes have to fall
    // back to the tag, and the array's count is no number.
    const std::string text = "<root><object name=\"payload\"><object/><i32 name=\"n\">1</i32></object>"
                             "<array name=\"list\" count=\"x\"/></root>";
    struct Case
    {
        // Selects the sequence of calls below and labels the failure output.
        const char* what;
        ErrorCode code;
        const char* message;
    };
    // A message gives the wanted kind and key, the path of open objects and the element the cursor
    // stands at. A failed lookup does not move the cursor: looking for "speed" passes over both
    // children in vain, yet the next one reported is still the first. A missing element is
    // NotFound, a present but unreadable one is Internal.
    const Case cases[] = {
        {"f32 speed in payload", ErrorCode::NotFound, "no f32 'speed' at payload (next there: <object>)"},
        {"string guid at top", ErrorCode::NotFound, "no string 'guid' at the top (nothing left there)"},
        {"object in unnamed", ErrorCode::NotFound, "no object 'deep' at payload/<object> (nothing left there)"},
        {"array count", ErrorCode::Internal, "no count on the array 'list' at the top (nothing left there)"},
        {"blob", ErrorCode::NotFound, "no blob 'bytes' at payload (next there: <object>)"},
        {"array missing", ErrorCode::NotFound, "no array 'none' at payload (next there: <i32 name=\"n\">)"},
    };
    for (const Case& c : cases)
    {
        Reader reader(text);
        XmlSerializer& s = *reader.serializer;
        std::string what = c.what;
        float f = 0;
        core::String str;
        // Starts at a value other than zero, so the checks below prove that a failed BeginArray
        // resets it and a loop over the count would not run.
        uint32_t count = 7;
        uint8_t byte = 0;
        if (what == "f32 speed in payload")
        {
            s.Key("payload");
            s.BeginObject();
            s.Key("speed");
            s.Scalar(&f, ScalarKind::F32);
        }
        else if (what == "string guid at top")
        {
            core::Array<uint8_t> rest;
            s.RawRemainder(rest);  // everything passed over
            s.Key("guid");
            s.Text(str);
        }
        else if (what == "object in unnamed")
        {
            s.Key("payload");
            s.BeginObject();
            // Without a key this enters the next child, the unnamed object, which then appears in
            // the path as "<object>".
            s.BeginObject();
            s.Key("deep");
            s.BeginObject();
        }
        else if (what == "array count")
        {
            s.Key("list");
            s.BeginArray(count);
            EXPECT_EQ(count, 0u);
        }
        else if (what == "blob")
        {
            s.Key("payload");
            s.BeginObject();
            s.Key("bytes");
            s.Blob(&byte, 1);
        }
        else
        {
            s.Key("payload");
            s.BeginObject();
            // Entering and leaving the unnamed object moves the cursor past it, so the message
            // names the i32 as the next element, unlike in the blob case.
            s.BeginObject();
            s.EndObject();
            s.Key("none");
            s.BeginArray(count);
            EXPECT_EQ(count, 0u);
        }
        EXPECT_EQ(s.GetStatus(), c.code) << what;
        EXPECT_EQ(reader.Message(), c.message) << what;
        // Only the first failure's message stays.
        s.Key("later");
        // This read fails as well, but the message must remain that of the first failure, which is
        // the one that points at the cause.
        s.Text(str);
        EXPECT_EQ(reader.Message(), c.message) << what;
    }
}

// Elements that a lookup passes over are gone for later lookups. After "b" was read, "a" cannot be
// found although it is in the file.
TEST(XmlSerializer, KeysMatchForwardOnly)
{
    Reader reader("<root><i32 name=\"a\">1</i32><i32 name=\"b\">2</i32><i32 name=\"c\">3</i32></root>");
    XmlSerializer& s = *reader.serializer;
    int32_t v = 0;
    s.Key("b");
    s.Scalar(&v, ScalarKind::I32);  // "a" passed over
    EXPECT_EQ(v, 2);
    EXPECT_FALSE(s.HasKey("a"));
    // HasKey looks ahead without moving the cursor; the message at the end still names "c" as the
    // next element.
    EXPECT_TRUE(s.HasKey("c"));
    s.Key("a");
    s.Scalar(&v, ScalarKind::I32);
    EXPECT_EQ(s.GetStatus(), ErrorCode::NotFound);
    EXPECT_EQ(reader.Message(), "no i32 'a' at the top (next there: <i32 name=\"c\">)");
}

// A key matches a name only whole: neither may be the other's prefix, an empty name matches only
// an empty key, and a "name" that is not the first attribute still counts.
TEST(XmlSerializer, KeysMatchWholeNamesOnly)
{
    const char* const text = "<root><i32 name=\"ab\">1</i32><i32 name=\"\">2</i32><i32 name=\"abc\">3</i32>"
                             "<i32 id=\"x\" name=\"a\">4</i32></root>";
    struct Case
    {
        const char* key;
        bool found;
        int32_t value;
    };
    // The longer and shorter neighbours of each name are in the text too: "a" must skip "ab", the
    // empty name and "abc" to reach the fourth element, and "abc " with its space at the end
    // matches nothing.
    const Case cases[] = {{"ab", true, 1}, {"", true, 2}, {"abc", true, 3}, {"a", true, 4},
                          {"abcd", false, 0}, {"b", false, 0}, {"abc ", false, 0}};
    for (const Case& c : cases)
    {
        // A new reader for each key, because a successful read moves the cursor past elements that
        // the next case may need.
        Reader reader(text);
        XmlSerializer& s = *reader.serializer;
        EXPECT_EQ(s.HasKey(c.key), c.found) << c.key;
        int32_t v = 0;
        s.Key(c.key);
        // For a missing key the target is left alone, so the expected value in those cases is the
        // initial 0.
        s.Scalar(&v, ScalarKind::I32);
        EXPECT_EQ(s.IsOk(), c.found) << c.key;
        EXPECT_EQ(v, c.value) << c.key;
    }
}

// Building a serializer over a document without a root element is allowed; only the read fails.
// The message then leaves out the key, even though one was set.
TEST(XmlSerializer, ReaderWithoutRootNamesNoKey)
{
    XmlDocument empty;
    XmlSerializer s(empty);
    core::String text;
    s.Key("guid");
    s.Text(text);
    core::String out;
    s.DescribeFailure(out);
    EXPECT_EQ(S(out.GetView()), "no string at the top (nothing left there)");
}

TEST(XmlSerializer, BlobDigitsEitherCaseExactLength)
{
    uint8_t bytes[2] = {};
    // Mixes upper and lower case within one byte; reading accepts both, while writing uses
    // lowercase.
    Reader upper("<root><blob>0AfF</blob></root>");
    upper.serializer->Blob(bytes, 2);
    EXPECT_TRUE(upper.serializer->IsOk());
    EXPECT_EQ(bytes[1], 0xFF);
    // Three digits cannot fill two bytes. The read fails with a status, but this kind of failure
    // leaves no message behind.
    Reader shortText("<root><blob>0af</blob></root>");
    shortText.serializer->Blob(bytes, 2);
    EXPECT_EQ(shortText.serializer->GetStatus(), ErrorCode::Internal);
    EXPECT_EQ(shortText.Message(), "");
}

// The same call works in both directions: a reader hands out the elements it has not read as
// compact markup, and a writer takes such markup and adds it to its own output. This is how a
// program can keep data it does not understand.
TEST(XmlSerializer, RawRemainderCarriesUnreadElements)
{
    Reader reader("<root><i32 name=\"known\">1</i32><object name=\"extra\"><u8>4</u8></object>"
                  "<!-- dropped --><string name=\"more\">t &amp; u</string></root>");
    int32_t known = 0;
    // Has to be read first, or it would still count as unread and be carried along as well.
    reader.serializer->Key("known");
    reader.serializer->Scalar(&known, ScalarKind::I32);
    core::Array<uint8_t> rest;
    ASSERT_TRUE(reader.serializer->RawRemainder(rest));
    // The array is a run of bytes with a length and no ending zero, so the string is built from
    // both. The comment between the elements is missing from it, while the ampersand is escaped
    // again.
    std::string carried(reinterpret_cast<const char*>(rest.Data()), rest.Size());
    EXPECT_EQ(carried, "<object name=\"extra\"><u8>4</u8></object><string name=\"more\">t &amp; u</string>");

    XmlSerializer writer(core::DefaultAllocator());
    writer.Key("known");
    writer.Scalar(&known, ScalarKind::I32);
    ASSERT_TRUE(writer.RawRemainder(rest));
    // Compact output keeps the carried markup in the form in which it was handed over, so it can
    // be compared as one piece.
    XmlWriteSettings compact;
    compact.compact = true;
    XmlString out;
    writer.GetOutput(out, compact);
    EXPECT_EQ(S(out.GetView()), "<root><i32 name=\"known\">1</i32>" + carried + "</root>");

    // Markup that does not parse, here an element without its end tag, is refused with a return of
    // false and also puts the writer into a failed state.
    core::Array<uint8_t> broken;
    for (char c : std::string("<a>"))
        broken.PushBack(uint8_t(c));
    EXPECT_FALSE(writer.RawRemainder(broken));
    EXPECT_EQ(writer.GetStatus(), ErrorCode::Internal);
}

// The strings are taken by mutable reference because Text serves reading too and accepts nothing
// else. The returned stream is left where the writing ended.
std::unique_ptr<core::MemoryStream> WriteThroughFactory(core::String& spaces, core::String& padded)
{
    auto factory = XmlSerializerFactory();
    auto stream = std::make_unique<core::MemoryStream>(core::DefaultAllocator());
    auto context = factory(*stream, core::SerializeMode::Write);
    core::Serializer& s = *context->GetSerializer();
    s.Key("spaces");
    s.Text(spaces);
    s.Key("padded");
    s.Text(padded);
    // The stream receives the finished text here; the serializer's calls before it only build the
    // document.
    EXPECT_TRUE(context->Flush(*stream).IsOk());
    return stream;
}

TEST(XmlSerializer, ContextsRoundTripTextsWithSpaces)
{
    core::String spaces(u8"   ");
    core::String padded(u8"  a b ");
    auto stream = WriteThroughFactory(spaces, padded);
    // Writing left the position at the end, so without going back the read context would find an
    // empty text.
    stream->Seek(0, core::sys::SeekOrigin::Begin);
    auto context = XmlSerializerFactory()(*stream, core::SerializeMode::Read);
    core::Serializer& s = *context->GetSerializer();
    // Starts with other content, so a read that stores nothing cannot pass for one that gives the
    // spaces back.
    core::String a(u8"x");
    core::String b;
    s.Key("spaces");
    s.Text(a);
    s.Key("padded");
    s.Text(b);
    EXPECT_TRUE(s.IsOk());
    EXPECT_EQ(S(a.GetView()), "   ");
    EXPECT_EQ(S(b.GetView()), "  a b ");
}

// One load and save of a file through the contexts, carrying what the reader does not know.
std::string ResaveThroughContexts(const std::string& file)
{
    core::MemoryStream input(core::DefaultAllocator());
    input.Write(file.data(), int64_t(file.size()));
    // The factory reads from the current position, which the write above has moved to the end.
    input.Seek(0, core::sys::SeekOrigin::Begin);
    auto reader = XmlSerializerFactory()(input, core::SerializeMode::Read);
    core::String known;
    core::Array<uint8_t> rest;
    reader->GetSerializer()->Key("known");
    reader->GetSerializer()->Text(known);
    // Comes after the known key, so the remainder holds just what this reader did not ask for.
    EXPECT_TRUE(reader->GetSerializer()->RawRemainder(rest));
    EXPECT_TRUE(reader->GetSerializer()->IsOk());

    core::MemoryStream output(core::DefaultAllocator());
    auto writer = XmlSerializerFactory()(output, core::SerializeMode::Write);
    writer->GetSerializer()->Key("known");
    writer->GetSerializer()->Text(known);
    // Added after the known key, which puts the carried elements back behind it, in the same order
    // as in the file.
    EXPECT_TRUE(writer->GetSerializer()->RawRemainder(rest));
    EXPECT_TRUE(writer->Flush(output).IsOk());
    return std::string(reinterpret_cast<const char*>(output.Bytes().Data()), output.Bytes().Size());
}

// The indentation of a saved file must not come back as content: carried elements would gain a
// blank line per level with every save.
TEST(XmlSerializer, CarriedElementsKeepTheirLayoutAcrossSaves)
{
    // The known key stands first, because the save writes it before the carried elements and the
    // result must equal the input byte for byte. The string of two spaces is a real value and must
    // not be dropped together with the indentation.
    const std::string file = "<root>\n"
                             "\t<string name=\"known\">k</string>\n"
                             "\t<object name=\"extra\">\n"
                             "\t\t<string name=\"spaces\">  </string>\n"
                             "\t\t<object name=\"inner\">\n"
                             "\t\t\t<u8 name=\"a\">4</u8>\n"
                             "\t\t</object>\n"
                             "\t</object>\n"
                             "</root>";
    const std::string once = ResaveThroughContexts(file);
    EXPECT_EQ(once, file);
    // A second round shows that the result is stable; layout that was taken for content would add
    // up with each save.
    EXPECT_EQ(ResaveThroughContexts(once), file);

    // Text beside elements (no reader's value, but carried all the same) keeps its place too.
    const std::string mixed = "<root>\n"
                              "\t<string name=\"known\">k</string>\n"
                              "\t<object name=\"extra\">\n"
                              "\t\t<u8 name=\"a\">4</u8>\n"
                              "\t\t,\n"
                              "\t</object>\n"
                              "</root>";
    EXPECT_EQ(ResaveThroughContexts(mixed), mixed);
    EXPECT_EQ(ResaveThroughContexts(ResaveThroughContexts(mixed)), mixed);
}

TEST(XmlSerializer, ReadContextRefusesTextThatIsNotXml)
{
    struct Case
    {
        const char* text;
        const char* message;
    };
    // Column 13 of the first text is the last character of the wrong end tag "</b>". The second
    // text lacks its root end tag and is only checked for the start of the message; the third has
    // no root at all.
    const Case cases[] = {
        {"<root><a></b></root>", "not XML: TAMS at line 1, column 13"},
        {"<root>\n<i32 name=\"n\">1</i32>", "not XML: "},
        {"", "not XML: NORT at line 1, column 1"},
    };
    for (const Case& c : cases)
    {
        core::MemoryStream stream(core::DefaultAllocator());
        stream.Write(c.text, int64_t(std::strlen(c.text)));
        stream.Seek(0, core::sys::SeekOrigin::Begin);
        // The factory returns a context even for broken text; the failure shows in the status of
        // its serializer, so callers have to check that before they trust any value.
        auto context = XmlSerializerFactory()(stream, core::SerializeMode::Read);
        core::Serializer& s = *context->GetSerializer();
        EXPECT_EQ(s.GetStatus(), ErrorCode::Internal) << c.text;
        // The second text holds an element "n" with the value 1 before its error, so a 5 that
        // stays proves that nothing was taken from it.
        int32_t n = 5;
        s.Key("n");
        s.Scalar(&n, ScalarKind::I32);  // the partial tree is not read
        EXPECT_EQ(n, 5) << c.text;
        core::String out;
        s.DescribeFailure(out);
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // message begins with the expected text.
        EXPECT_EQ(S(out.GetView()).rfind(c.message, 0), 0u) << S(out.GetView());
    }
}

} // namespace

namespace {

// Whitespace-only text read through the context stays only where it is its element's only child;
// beside anything else (elements, comments, instructions, CDATA) it is layout and makes no node.
TEST(XmlSerializer, ReadContextKeepsOnlyLoneWhitespace)
{
    struct Case
    {
        const char* content;  // of <w>, carried from the object "o" under the root
        const char* carried;  // the content of <w> as carried
    };
    // A space written as a reference is treated like a plain one: kept if alone, dropped beside an
    // element. A CDATA section holding only a space is a node of its own and stays, while the
    // blanks next to it go. The rule applies at each level, so the breaks around a nested <b/>
    // vanish too.
    const Case cases[] = {
        {"  ", "  "},
        {"&#32;\t", " \t"},
        {"\n\t<a/>\n", "<a/>"},
        {"\n<a>  </a>\n<b> x </b>\n", "<a>  </a><b> x </b>"},
        {" <!--c--> ", "<!--c-->"},
        {" <?p d?>", "<?p d?>"},
        {"<![CDATA[ ]]> ", "<![CDATA[ ]]>"},
        {" <![CDATA[ ]]>", "<![CDATA[ ]]>"},
        {" <a>\n<b/>\n</a> ", "<a><b/></a>"},
        {" &#32;<a/>", "<a/>"},
        // Text beside other nodes loses only its blank edges.
        {"\n\t, <a/>\n", ",<a/>"},
        {"<a/>\n x y \n", "<a/>x y"},
        {" x <!--c--> ", "x<!--c-->"},
    };
    for (const Case& c : cases)
    {
        // The tested content sits two levels below the root, inside an object that is entered
        // before the rest is taken.
        const std::string file = std::string("<root><object name=\"o\"><w>") + c.content + "</w></object></root>";
        core::MemoryStream stream(core::DefaultAllocator());
        stream.Write(file.data(), int64_t(file.size()));
        stream.Seek(0, core::sys::SeekOrigin::Begin);
        auto context = XmlSerializerFactory()(stream, core::SerializeMode::Read);
        core::Serializer& s = *context->GetSerializer();
        s.Key("o");
        s.BeginObject();
        // Only the unread children of the open object are collected, so the result is the <w>
        // element without the object around it.
        core::Array<uint8_t> rest;
        EXPECT_TRUE(s.RawRemainder(rest)) << c.content;
        // Taking the rest leaves the object properly open, so it can be closed as usual without an
        // error.
        s.EndObject();
        EXPECT_TRUE(s.IsOk()) << c.content;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest.Data()), rest.Size()),
                  std::string("<w>") + c.carried + "</w>") << c.content;
    }
}

} // namespace
