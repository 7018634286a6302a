/*
 * These tests pin down the exact behaviour of the string, string view and text helpers:
 * capacities, allocator ownership, clamping, parsing and UTF-8 handling. Strings are given
 * allocators that count or refuse requests, so inline and heap storage can be told apart from
 * outside. Failed checks are gathered by an assert capture, which lets a test inspect the report
 * and then the state left behind. Most text tests walk a table of inputs and expected results,
 * streaming the input or its size into the failure message. Expected capacities, messages and byte
 * sequences are literal, so a change to the growth policy or an assertion text must be matched
 * here.
 */
#include "Foundation/Core/StdTextSupport.h"
#include "Foundation/Core/Text/String.h"
#include "Support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace foundation::core;

namespace {

// Counts live blocks and remembers the requests, so a test sees which allocator a string used.
class CountingAllocator final : public IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        lastSize = size;
        lastAlignment = alignment;
        ++live;
        return DefaultAllocator().Allocate(size, alignment);
    }
    void Free(void* ptr) override
    {
        // A null pointer is not counted, since no Allocate call that raised the count stands
        // behind it.
        if (ptr)
            --live;
        DefaultAllocator().Free(ptr);
    }
    int live = 0;
    uint64_t lastSize = 0;
    uint64_t lastAlignment = 0;
};

// Refuses each request, so a string that outgrows its inline buffer takes the failure path. Free
// has nothing to release.
class NullAllocator final : public IAllocator
{
public:
    void* Allocate(uint64_t, uint64_t) override { return nullptr; }
    void Free(void*) override {}
};

using test::Str;

// Builds the text one PushBack at a time in a string that names no allocator. Its blocks therefore
// never show up in a test's CountingAllocator, and its capacity comes from repeated growth rather
// than from one exact request.
String Repeat(char8_t ch, uint64_t count)
{
    String s;
    for (uint64_t i = 0; i < count; ++i)
        s.PushBack(ch);
    return s;
}

} // namespace

TEST(StringTest, InlineUpTo23ThenGrowsTo48Then96)
{
    CountingAllocator heap;
    String s(heap);
    // Has its own storage, so heap.live still reads 0 after the append unless s itself allocates.
    const String text23 = Repeat(u8'a', 23);
    s.Append(text23);
    EXPECT_TRUE(s.IsInline());
    EXPECT_EQ(s.Capacity(), 23u);
    EXPECT_EQ(heap.live, 0);

    // The 24th character is the first that does not fit. The heap capacity goes straight to 48,
    // not to 24 or to twice 23.
    s.PushBack(u8'b');
    EXPECT_FALSE(s.IsInline());
    EXPECT_EQ(s.Capacity(), 48u);
    EXPECT_EQ(heap.lastSize, 49u); // capacity + terminator
    EXPECT_EQ(heap.lastAlignment, 1u);

    // 24 + 30 = 54 characters exceed 48, so the capacity doubles to 96. The live count is 1
    // afterwards because the old block was released once its text had moved.
    s.Append(Repeat(u8'c', 30));
    EXPECT_EQ(s.Capacity(), 96u);
    EXPECT_EQ(s.Size(), 54u);
    EXPECT_EQ(heap.live, 1);
    EXPECT_EQ(Str(s), std::string(23, 'a') + "b" + std::string(30, 'c'));
    EXPECT_EQ(s.CStr()[s.Size()], 0);

    s.Clear(); // never shrinks, never returns to inline
    EXPECT_EQ(s.Capacity(), 96u);
    EXPECT_FALSE(s.IsInline());
    EXPECT_EQ(s.CStr()[0], 0);
}

// A text of up to 23 characters stays inline, a longer one gets at least 48, and beyond that the
// capacity is the length itself. Thus 24 and 48 both give 48, while 100 gives 100.
TEST(StringTest, ConstructionPicksInlineOrExactHeapCapacity)
{
    struct Case
    {
        uint64_t length;
        bool isInline;
        uint64_t capacity;
    };
    for (const Case& c : {Case{0, true, 23}, Case{23, true, 23}, Case{24, false, 48}, Case{48, false, 48},
                          Case{100, false, 100}})
    {
        const std::string source(c.length, 'x');
        const String s(StringView(reinterpret_cast<const char8_t*>(source.data()), source.size()));
        EXPECT_EQ(s.IsInline(), c.isInline) << c.length;
        EXPECT_EQ(s.Capacity(), c.capacity) << c.length;
        EXPECT_EQ(Str(s), source);
    }
    String appended;
    // A single large append is not rounded up either: 100 exceeds both the 48 minimum and a
    // doubling of the inline 23, so the capacity becomes exactly 100.
    appended.Append(Repeat(u8'y', 100));
    EXPECT_EQ(appended.Capacity(), 100u);
}

TEST(StringTest, NullTextIsEmpty)
{
    // The cast gives the null a character pointer type, which selects the constructor from text.
    // CStr must still return a readable, terminated buffer, so callers need no null check.
    const String s(static_cast<const char8_t*>(nullptr));
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_NE(s.CStr(), nullptr);
    EXPECT_EQ(s.CStr()[0], 0);
}

TEST(StringTest, AppendFromItselfSurvivesGrowth)
{
    String s(u8"0123456789abcdefghij"); // 20, inline
    // 20 + 18 = 38 characters force the move from the inline buffer to the heap. The source bytes
    // sit in the buffer being replaced, so they must be copied before it is reused.
    s.Append(s.Data() + 2, 18);          // outgrows the inline buffer the bytes come from
    EXPECT_EQ(Str(s), "0123456789abcdefghij23456789abcdefghij");
    // Now 38 + 38 = 76 exceeds the capacity of 48. The old block may be freed only after the
    // argument's characters have been read from it.
    s.Append(s);                         // heap block replaced while reading from it
    EXPECT_EQ(Str(s), "0123456789abcdefghij23456789abcdefghij0123456789abcdefghij23456789abcdefghij");
}

TEST(StringTest, InsertClampsAndReadsSelfAsBefore)
{
    String ab(u8"ab");
    // A position past the end is clamped to the size, so 1000 acts as 2 and the text is appended.
    ab.Insert(1000, u8"x");
    EXPECT_EQ(Str(ab), "abx");
    ab.Insert(0, u8"");
    EXPECT_EQ(Str(ab), "abx");

    struct Case
    {
        uint64_t position, offset, count;
        const char* expected;
    };
    // "abcdef" with a piece of itself inserted: wholly before, across and after the position.
    for (const Case& c : {Case{4, 0, 2, "abcdabef"}, Case{2, 1, 3, "abbcdcdef"}, Case{1, 3, 3, "adefbcdef"},
                          Case{0, 0, 6, "abcdefabcdef"}})
    {
        String s(u8"abcdef");
        // The view points into the buffer of s itself, so Insert receives a source that it is
        // about to overwrite.
        s.Insert(c.position, s.GetView().SubStr(c.offset, c.count));
        EXPECT_EQ(Str(s), c.expected) << c.position << " " << c.offset << " " << c.count;
    }
    // The same when the insertion forces a new heap block.
    String big = Repeat(u8'z', 40);
    big.Insert(0, u8"<");
    // 41 + 30 = 71 characters exceed the capacity of 48. The inserted piece is "<" and 29 z,
    // placed after "<" and 9 z, which leaves the remaining 31 z behind it.
    big.Insert(10, big.GetView().SubStr(0, 30));
    EXPECT_EQ(Str(big), "<zzzzzzzzz<" + std::string(29, 'z') + std::string(31, 'z'));
}

TEST(StringTest, AllocatorTravelsWithStorage)
{
    // Declared before the strings, so both allocators are destroyed after them and can still take
    // back their blocks.
    CountingAllocator a, b;
    String heapA(Repeat(u8'a', 30).GetView(), a);
    String copy(heapA); // copy construction takes the source's allocator
    EXPECT_EQ(&copy.GetAllocator(), &a);
    EXPECT_EQ(a.live, 2);

    String onB(b);
    onB = heapA; // copy assignment keeps the destination's
    EXPECT_EQ(&onB.GetAllocator(), &b);
    EXPECT_EQ(b.live, 1);

    // The move hands over the block instead of allocating, so the live count of a stays at 2 and
    // the source falls back to an empty inline string.
    String moved(std::move(copy));
    EXPECT_EQ(&moved.GetAllocator(), &a);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_TRUE(copy.IsInline());
    EXPECT_EQ(a.live, 2);

    onB = std::move(moved); // frees b's block, takes a's allocator and block
    EXPECT_EQ(b.live, 0);
    EXPECT_EQ(&onB.GetAllocator(), &a);
    EXPECT_EQ(Str(onB), std::string(30, 'a'));
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_TRUE(moved.IsInline());
    EXPECT_EQ(moved.CStr()[0], 0);

    String inlineMove(u8"short", b);
    String target(Repeat(u8'q', 50).GetView(), a);
    // An inline source has no block to hand over, so its characters are copied and only the
    // allocator pointer travels. The 50-character block of target must go back to a, which brings
    // its count from 3 down to 2.
    target = std::move(inlineMove);
    EXPECT_EQ(Str(target), "short");
    EXPECT_TRUE(target.IsInline());
    EXPECT_EQ(&target.GetAllocator(), &b);
    EXPECT_EQ(a.live, 2); // heapA and onB remain

    String& self = onB; // through a reference: the compiler would flag a plain x = x
    onB = self;
    EXPECT_EQ(Str(onB), std::string(30, 'a'));
}

TEST(StringTest, ContractViolationsReportAndStayInBounds)
{
    test::ScopedAssertCapture capture;
    NullAllocator none;
    // Three characters fit inline, so construction succeeds without asking the allocator for
    // anything.
    String s(u8"abc", none);
    // 3 + 30 = 33 characters need a heap block, which is refused. The append is dropped as a
    // whole: the old text and the inline storage stay as they were.
    s.Append(Repeat(u8'x', 30));
    // A fatal check, because Last is meaningful only once something has been captured.
    ASSERT_EQ(capture.Count(), 1);
    EXPECT_EQ(capture.Last().expression, "newData != nullptr");
    EXPECT_EQ(capture.Last().message, "WideString allocation failed");
    EXPECT_EQ(capture.Last().function, "Reserve");
    EXPECT_EQ(Str(s), "abc");
    EXPECT_TRUE(s.IsInline());

    const String& cs = s;
    // The index equal to the size is already out of range for operator[]: it reports and yields 0,
    // although CStr allows that terminator to be read.
    EXPECT_EQ(cs[3], 0);
    EXPECT_EQ(capture.Last().expression, "index < m_size");
    EXPECT_EQ(capture.Last().function, "operator[]");

    const StringView view(u8"abc");
    EXPECT_EQ(view[5], 0);
    EXPECT_EQ(capture.Last().expression, "index < m_size");
    // The count is cut to what remains after the offset: 2 + 5 passes the size 3, so one character
    // is left.
    EXPECT_EQ(Str(view.SubStr(2, 5)), "c");
    EXPECT_EQ(capture.Last().expression, "offset + count <= m_size");
    EXPECT_EQ(capture.Last().function, "SubStr");
    // One report for each violation: the failed append, the two bad indexes and the oversized
    // SubStr.
    EXPECT_EQ(capture.Count(), 4);
}

TEST(StringViewTest, ComparisonAndSubStr)
{
    // A null pointer compares like an empty string, so it equals both a default view and an empty
    // one, but no view that has characters.
    EXPECT_TRUE(StringView() == static_cast<const char8_t*>(nullptr));
    EXPECT_TRUE(StringView(u8"") == static_cast<const char8_t*>(nullptr));
    EXPECT_FALSE(StringView(u8"a") == static_cast<const char8_t*>(nullptr));
    EXPECT_TRUE(StringView(u8"abc") == u8"abc");
    // A shared prefix is not enough; the other text must also end where the view ends.
    EXPECT_FALSE(StringView(u8"abc") == u8"ab");
    EXPECT_FALSE(StringView(u8"abc") == u8"abd");
    const char8_t raw[] = {'a', 'b', 'c', 'd'}; // unterminated
    EXPECT_TRUE(StringView(raw, 4).SubStr(1, 2) == u8"bc");
    EXPECT_TRUE(String(u8"xyz") == StringView(u8"xyz"));
}

TEST(TextTest, Trim)
{
    EXPECT_EQ(Str(Trim(u8"\t a b \n")), "a b");
    // Trim strips vertical tab and form feed as well, unlike ParseInt and ParseFloat, which reject
    // them.
    EXPECT_EQ(Str(Trim(u8"\v\fx\r")), "x");
    const char8_t* blanks = u8"   ";
    const StringView trimmed = Trim(blanks);
    EXPECT_TRUE(trimmed.IsEmpty());
    // Leading blanks are removed first, so an all-blank input leaves an empty view at its end,
    // still pointing into the caller's text.
    EXPECT_EQ(trimmed.Data(), blanks + 3);
    EXPECT_TRUE(Trim(StringView()).IsEmpty());
}

TEST(TextTest, FloatToChars)
{
    char8_t buffer[64];
    struct Case
    {
        double value;
        const char* expected;
    };
    // The output is the shortest text that reads back as the same double, which is why 1/3 stops
    // after sixteen digits. The function returns the length written, and the test builds its
    // string from that rather than from a terminator.
    for (const Case& c : {Case{0.1, "0.1"}, Case{1e21, "1e+21"}, Case{-2.5, "-2.5"}, Case{0.0, "0"},
                          Case{1.0 / 3.0, "0.3333333333333333"}})
    {
        const uint64_t n = detail::FloatToChars(buffer, sizeof buffer, c.value);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), c.expected);
    }
    // Widened to double first, the same value would print as 0.10000000149011612.
    uint64_t n = detail::FloatToChars(buffer, sizeof buffer, 0.1f); // printed as a 32-bit value
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "0.1");
    // "0.125" needs five characters, so a buffer of two yields length 0 rather than a cut-off
    // number.
    EXPECT_EQ(detail::FloatToChars(buffer, 2, 0.125), 0u);

    n = detail::FloatToCharsFixed(buffer, sizeof buffer, 2.0, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "2.000");
    // A negative precision behaves like zero digits.
    n = detail::FloatToCharsFixed(buffer, sizeof buffer, 2.0, -1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), n), "2");
    EXPECT_EQ(detail::FloatToCharsFixed(buffer, 3, 2.0, 3), 0u);
}

TEST(TextTest, FloatFromCharsWholeRangeOnly)
{
    struct Case
    {
        const char8_t* text;
        bool ok;
        double value;
    };
    // The number must fill the range from first to last character: a suffix, leading blank, plus
    // sign or hex prefix fails, and so does a value too large for a double.
    for (const Case& c : {Case{u8"1e3", true, 1000}, Case{u8"-0.5", true, -0.5}, Case{u8"2.5f", false, 0},
                          Case{u8"+1", false, 0}, Case{u8"0x1p3", false, 0}, Case{u8"1e999", false, 0},
                          Case{u8" 1", false, 0}, Case{u8"", false, 0}})
    {
        // The preset 42 shows that a failed parse leaves the output untouched.
        double out = 42;
        const StringView text(c.text);
        EXPECT_EQ(detail::FloatFromChars(text.begin(), text.end(), out), c.ok) << Str(text);
        EXPECT_EQ(out, c.ok ? c.value : 42) << Str(text);
    }
    // An infinity that is spelled out is accepted, whereas 1e999, which would overflow to one, is
    // refused.
    double inf = 0;
    const StringView text(u8"-inf");
    EXPECT_TRUE(detail::FloatFromChars(text.begin(), text.end(), inf));
    EXPECT_EQ(inf, -std::numeric_limits<double>::infinity());
}

TEST(TextTest, AppendUtf8Encodings)
{
    struct Case
    {
        uint32_t codePoint;
        std::vector<uint8_t> bytes;
    };
    // The encoder picks the length by magnitude alone, so the surrogate 0xD800 and the
    // out-of-range 0x110000 are encoded like their neighbours. For 0xE9, the top bits 0xE9 >> 6 =
    // 3 give 0xC3 and the low six bits 0x29 give 0xA9.
    for (const Case& c : {Case{0x41, {0x41}}, Case{0xE9, {0xC3, 0xA9}}, Case{0x7FF, {0xDF, 0xBF}},
                          Case{0x20AC, {0xE2, 0x82, 0xAC}}, Case{0xD800, {0xED, 0xA0, 0x80}},
                          Case{0x1F600, {0xF0, 0x9F, 0x98, 0x80}}, Case{0x110000, {0xF4, 0x90, 0x80, 0x80}}})
    {
        String s(u8"<");
        AppendUtf8(s, c.codePoint);
        // Fatal, so the byte loop below cannot index past the end. The extra one is the leading
        // "<", which shows that the text already there is kept.
        ASSERT_EQ(s.Size(), c.bytes.size() + 1) << c.codePoint;
        for (size_t i = 0; i < c.bytes.size(); ++i)
            EXPECT_EQ(static_cast<uint8_t>(s[i + 1]), c.bytes[i]) << c.codePoint << " byte " << i;
    }
}

TEST(TextTest, Utf8LengthCountsMalformedSequencesAsTheyEnd)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        uint64_t expected;
    };
    // A broken sequence counts once and ends before the first byte that cannot continue it. In F0
    // 9F 'x' the two-byte stump is one and the x another, giving 2; stray bytes such as 80 BF FF
    // count one each.
    for (const Case& c : {Case{{}, 0}, Case{{'h', 0xE9, 'l', 'l', 'o'}, 5}, Case{{0xF0, 0x9F, 0x98, 0x80}, 1},
                          Case{{'a', 0xE2, 0x82}, 2}, Case{{0x80, 0xBF, 0xFF}, 3}, Case{{0xC3, 0xA9, 0xC3}, 2},
                          Case{{0xF0, 0x9F, 'x'}, 2}})
    {
        const StringView view(reinterpret_cast<const char8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(Utf8Length(view), c.expected) << c.bytes.size();
    }
}

// The examples of the Unicode standard (chapter 3, "U+FFFD Substitution of Maximal Subparts") and
// the edges of every row of its table of well-formed byte sequences.
TEST(TextTest, DecodeUtf8ReplacesEachMaximalSubpart)
{
    struct Case
    {
        const char* bytes;
        std::u32string expected;
    };
    // In the first row F1 80 80, E1 80 and C2 are each a valid start cut short, so they give three
    // replacements between a and b. In the second row E0 cannot be followed by 80, so E0, 80 and
    // BF are replaced one by one.
    const Case cases[] = {
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDA"},
        {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDA"},
        {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFDA\uFFFD\uFFFDB"},
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", U"\uFFFD\uFFFD\uFFFD\uFFFDA"},
        {"\x7F\xC2\x80\xDF\xBF", U"\x7F\u0080\u07FF"},
        {"\xE0\xA0\x80\xE1\x80\x80\xEC\xBF\xBF\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", U"\u0800\u1000\uCFFF\uD7FF\uE000\uFFFF"},
        {"\xF0\x90\x80\x80\xF3\xBF\xBF\xBF\xF4\x8F\xBF\xBF", U"\U00010000\U000FFFFF\U0010FFFF"},
        {"\xC1\xBF\xF5\x80\xF8", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xE2\x82\xAC\xF0\x9F", U"\u20AC\uFFFD"}, // cut off by the end: one replacement
    };
    for (const Case& c : cases)
    {
        // strlen gives the full length because no row contains a zero byte.
        const StringView view(reinterpret_cast<const char8_t*>(c.bytes), std::strlen(c.bytes));
        std::u32string decoded;
        // The loop has no step of its own: DecodeUtf8 advances the position by reference. The
        // fatal check on progress keeps a decoder that stands still from looping forever.
        for (uint64_t at = 0; at < view.Size();)
        {
            const uint64_t before = at;
            decoded.push_back(DecodeUtf8(view, at));
            ASSERT_GT(at, before);
        }
        EXPECT_EQ(decoded, c.expected) << c.bytes;
        // Counting and decoding must agree on malformed input too, or a length would not match the
        // code points actually produced.
        EXPECT_EQ(Utf8Length(view), c.expected.size()) << c.bytes;
    }
    // Decoding at the end yields the replacement character and leaves the position alone, so
    // callers must test the position against the size themselves.
    uint64_t end = 3;
    EXPECT_EQ(DecodeUtf8(StringView(u8"abc"), end), kReplacementCharacter);
    EXPECT_EQ(end, 3u);
}

TEST(TextTest, NullTerminatedCopiesAView)
{
    const char8_t raw[] = {'p', 'a', 't', 'h', 'X'};
    // The byte after the view is 'X', not a zero, so the terminator can exist only in a copy.
    const detail::NullTerminated path(StringView(raw, 4));
    EXPECT_STREQ(path.CStr(), "path");
}

TEST(TextTest, ParseIntIsStrict)
{
    struct Case
    {
        const char* text;
        bool ok;
        int64_t value;
    };
    // The negative range reaches one further than the positive, so the magnitude
    // 9223372036854775808 is valid only with a minus sign. 18446744073709551616 is 2^64 and would
    // wrap to 0, passing as a valid number if overflow went unnoticed.
    for (const Case& c : {
             Case{" 42\r\n", true, 42},
             Case{"-9223372036854775808", true, INT64_MIN},
             Case{"9223372036854775807", true, INT64_MAX},
             Case{"9223372036854775808", false, 0},
             Case{"-9223372036854775809", false, 0},
             Case{"18446744073709551616", false, 0}, // overflows the unsigned accumulator
             Case{"99999999999999999999", false, 0},
             Case{"007", true, 7},
             Case{"-0", true, 0},
             Case{"\t-12 ", true, -12},
             Case{"+1", false, 0},
             Case{"1 2", false, 0},
             Case{"0x10", false, 0},
             Case{"", false, 0},
             Case{"  ", false, 0},
             Case{"-", false, 0},
             Case{"- 1", false, 0},
             Case{"\v5", false, 0}, // vertical tab and form feed are not stripped here
             Case{"5\f", false, 0},
         })
    {
        const Optional<int64_t> parsed = ParseInt(StringView(reinterpret_cast<const char8_t*>(c.text)));
        EXPECT_EQ(parsed.HasValue(), c.ok) << c.text;
        // The value is read only when there is one; a mismatch has already been reported above.
        if (parsed.HasValue() && c.ok)
        {
            EXPECT_EQ(parsed.Value(), c.value) << c.text;
        }
    }
}

TEST(TextTest, ParseFloatStripsThenNeedsOneWholeNumber)
{
    struct Case
    {
        const char* text;
        bool ok;
        double value;
    };
    // Spaces, tabs and line ends around the number are stripped, and then all that remains must be
    // consumed: "1.5.2" fails because ".2" is left over.
    for (const Case& c : {Case{"1e3", true, 1000}, Case{" 2.5 ", true, 2.5}, Case{"\r\n-0.25\t", true, -0.25},
                          Case{"2.5f", false, 0}, Case{"+1", false, 0}, Case{"0x1p3", false, 0}, Case{"", false, 0},
                          Case{" \t ", false, 0}, Case{"1.5.2", false, 0}, Case{"\v1", false, 0},
                          Case{"1e400", false, 0}})
    {
        const Optional<double> parsed = ParseFloat(StringView(reinterpret_cast<const char8_t*>(c.text)));
        EXPECT_EQ(parsed.HasValue(), c.ok) << c.text;
        if (parsed.HasValue() && c.ok)
        {
            EXPECT_EQ(parsed.Value(), c.value) << c.text;
        }
    }
}

// Copies and assignments of every size around the inline bound and the word-sized moves, from
// other strings and from inside the string itself.
TEST(StringTest, CopyAndAssignAtEverySize)
{
    std::string model;
    // The range 0 to 40 crosses the inline limit of 23, so both kinds of storage are covered,
    // along with lengths that are not multiples of a word.
    for (uint64_t size = 0; size <= 40; ++size)
    {
        model.assign(size, 'x');
        // Neighbouring characters differ, so a copy that is off by one byte cannot pass unnoticed.
        for (uint64_t i = 0; i < size; ++i)
            model[i] = static_cast<char>('a' + i % 26);
        const String source(StringView(reinterpret_cast<const char8_t*>(model.data()), size));
        const String copy(source);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.Data()), copy.Size()), model);
        EXPECT_EQ(copy.Data()[size], 0);
        EXPECT_EQ(copy.IsInline(), size <= String::kInlineCapacity);

        // Its 36 characters start on the heap, so even short results are assigned over a longer
        // text and need a fresh terminator.
        String assigned(u8"previous text that lives on the heap");
        assigned.Assign(source.Data(), source.Size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(assigned.Data()), assigned.Size()), model);
        EXPECT_EQ(assigned.Data()[size], 0);

        // The tail of itself, overlapping the destination.
        String self = copy;
        if (size > 1)
        {
            // Source and destination overlap by all but one byte, so each byte must be read before
            // it is overwritten: "abcd" has to become "bcd".
            self.Assign(self.Data() + 1, size - 1);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(self.Data()), self.Size()), model.substr(1));
        }
    }
}
