/*
 * Checks text formatting: Format returns a new String, while FormatToV appends to an existing
 * String or FormatBuffer. The first tests cover the placeholder rules and the printed form of each
 * argument type, the later ones the growth of the output and its behaviour when memory runs out.
 * The two allocators below serve those later tests, one by refusing every request and one by
 * spoiling freed blocks. Str turns each result into a form that can be compared with a
 * std::string.
 */
#include "Foundation/Core/StdTextSupport.h"
#include "Foundation/Core/Text/Format.h"
#include "Support/AssertCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

using namespace foundation::core;

namespace {

using test::Str;

// Makes every growth attempt fail. Free can stay empty because no block is ever handed out.
class NullAllocator final : public IAllocator
{
public:
    void* Allocate(uint64_t, uint64_t) override { return nullptr; }
    void Free(void*) override {}
};

// Overwrites every block with '#' before freeing it, so a read of freed text shows in the
// result even without a sanitizer.
class ScribblingAllocator final : public IAllocator
{
public:
    // Stores the requested size in a 16-byte header and returns the address just after it, two
    // uint64_t further on, so that Free knows how much to overwrite. The alignment argument is
    // ignored, and blocks are requested with an alignment of 16.
    void* Allocate(uint64_t size, uint64_t) override
    {
        auto* block = static_cast<uint64_t*>(DefaultAllocator().Allocate(size + 16, 16));
        block[0] = size;
        return block + 2;
    }
    void Free(void* ptr) override
    {
        // Must come before the step back to the header, which makes no sense for a null pointer.
        if (!ptr)
            return;
        uint64_t* block = static_cast<uint64_t*>(ptr) - 2;
        std::memset(ptr, '#', block[0]);
        DefaultAllocator().Free(block);
    }
};

} // namespace

TEST(FormatTest, PlaceholdersAndBraces)
{
    EXPECT_EQ(Str(Format(u8"a{}b{}c", 1, 2)), "a1b2c");
    // A placeholder without an argument stays in the text as it is; surplus arguments are ignored.
    EXPECT_EQ(Str(Format(u8"a{}b{}c", 1)), "a1b{}c");
    EXPECT_EQ(Str(Format(u8"{{}}")), "{}");
    EXPECT_EQ(Str(Format(u8"{{{}}}", 5)), "{5}");
    EXPECT_EQ(Str(Format(u8"{x}")), "{x}");
    EXPECT_EQ(Str(Format(u8"x{")), "x{");
    EXPECT_EQ(Str(Format(u8"}x}", 1)), "}x}");
    EXPECT_EQ(Str(Format(u8"plain", 1, 2)), "plain");
    EXPECT_EQ(Str(Format(u8"{}", 1, 2)), "1");
    EXPECT_EQ(Str(Format(u8"{}{}", 1)), "1{}");
    // Read from the left: {} gives 1, }} gives a closing brace, {{ an opening one, and the last {}
    // gives 2.
    EXPECT_EQ(Str(Format(u8"{}}}{{{}", 1, 2)), "1}{2");
    EXPECT_EQ(Str(Format(u8"{}}", 7)), "7}");
    EXPECT_EQ(Str(Format(u8"")), "");
}

TEST(FormatTest, ValuesPrintByType)
{
    int value = 0;
    const void* null = nullptr;
    // The smallest int64_t has no positive counterpart, so printing it by negating it in the same
    // type would overflow.
    EXPECT_EQ(Str(Format(u8"{}", std::numeric_limits<int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(Str(Format(u8"{}", std::numeric_limits<uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(Str(Format(u8"{} {} {}", 0, int16_t(-32768), uint16_t(65535))), "0 -32768 65535");
    // Signed and unsigned char print as numbers, while plain char and char8_t print as characters.
    EXPECT_EQ(Str(Format(u8"{} {}", static_cast<signed char>(-5), static_cast<unsigned char>(200))), "-5 200");
    EXPECT_EQ(Str(Format(u8"{} {}", 0.1f, 1e21)), "0.1 1e+21");
    EXPECT_EQ(Str(Format(u8"{} {}", true, false)), "true false");
    EXPECT_EQ(Str(Format(u8"{}|{}", static_cast<const char8_t*>(nullptr), u8"txt")), "(null)|txt");
    EXPECT_EQ(Str(Format(u8"{}", "narrow")), "narrow");
    EXPECT_EQ(Str(Format(u8"{}", null)), "0x0");
    EXPECT_EQ(Str(Format(u8"{}", reinterpret_cast<int*>(uintptr_t{0xABC0}))), "0xabc0");
    // The address changes between runs, so only the presence of some text can be checked.
    EXPECT_NE(Str(Format(u8"{}", &value)), "");
    EXPECT_EQ(Str(Format(u8"{}{}", StringView(u8"view", 2), String(u8"str"))), "vistr");
    // U+20AC is written as its three UTF-8 bytes, E2 82 AC.
    EXPECT_EQ(Str(Format(u8"{}{}{}", 'c', char8_t(u8'8'), char16_t(0x20AC))), "c8\xE2\x82\xAC");
}

TEST(FormatTest, ResultIsInlineWhenShortAndWholeWhenLong)
{
    const String shortText = Format(u8"a{}b{}c{}", 1, 2, 3);
    EXPECT_TRUE(shortText.IsInline());
    EXPECT_EQ(Str(shortText), "a1b2c3");

    // Past the formatter's stack scratch space (256 bytes), with the crossing inside an argument.
    const std::string piece(100, 'q');
    const char* text = piece.c_str();
    // The third copy of the piece starts after 206 bytes (1 + 100 + 1 + 100 + 1 + 2 + 1), so its
    // first 50 characters fit within 256 and the rest do not.
    const String longText = Format(u8"<{}|{}|{}|{}>", text, text, 42, text);
    EXPECT_EQ(Str(longText), "<" + piece + "|" + piece + "|42|" + piece + ">");
    EXPECT_EQ(longText.CStr()[longText.Size()], 0);
}

TEST(FormatTest, FormatToAppendsToBothOutputs)
{
    String s(u8"pre:");
    FormatToV(s, u8"{}-{}", 1, u8"x");
    EXPECT_EQ(Str(s), "pre:1-x");

    FormatBuffer buffer;
    buffer.Append(u8"[");
    FormatToV(buffer, u8"{}]", 42u);
    EXPECT_EQ(Str(buffer.View()), "[42]");
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.CStr()), "[42]");

    // Long output outgrows several blocks of both kinds.
    String long1;
    FormatBuffer long2;
    for (int i = 0; i < 100; ++i)
    {
        FormatToV(long1, u8"{},", i);
        FormatToV(long2, u8"{},", i);
    }
    EXPECT_EQ(Str(long1), Str(long2.View()));
    // The numbers 0 to 9 take 2 characters each with their comma and 10 to 99 take 3: 20 + 270 =
    // 290.
    EXPECT_EQ(long1.Size(), 290u);
}

TEST(FormatBufferTest, GrowthAndTerminator)
{
    FormatBuffer buffer;
    // Before the first allocation the buffer already offers a readable, terminated empty text,
    // although its capacity is 0.
    ASSERT_NE(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Data()[0], 0);
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.Capacity(), 0u);

    buffer.Append(u8'a');
    EXPECT_EQ(buffer.Capacity(), 64u);
    for (int i = 1; i < 63; ++i)
        buffer.Append(u8'a');
    EXPECT_EQ(buffer.Capacity(), 64u); // 63 characters and the terminator fill it
    buffer.Append(u8'a');              // the 64th
    EXPECT_EQ(buffer.Capacity(), 128u);
    EXPECT_EQ(buffer.Size(), 64u);
    EXPECT_EQ(buffer.Data()[64], 0);

    buffer.Append(u8"x", 0);
    EXPECT_EQ(buffer.Size(), 64u);
    // The argument counts characters and Capacity includes the terminator, hence 1001. Doubling
    // 128 would not be enough, so the requested size decides.
    buffer.EnsureCapacity(1000);
    EXPECT_EQ(buffer.Capacity(), 1001u);
    // Clearing drops the text but keeps the block for reuse.
    buffer.Clear();
    EXPECT_EQ(buffer.Capacity(), 1001u);
    EXPECT_EQ(buffer.Data()[0], 0);
    EXPECT_TRUE(buffer.IsEmpty());

    FormatBuffer cleared; // Clear before the first block is harmless
    cleared.Clear();
    EXPECT_EQ(cleared.Data()[0], 0);
}

TEST(FormatBufferTest, AllocationFailureReportsAndKeepsText)
{
    // Has to be in place before the failing call so that the assertion is recorded here.
    test::ScopedAssertCapture capture;
    NullAllocator none;
    FormatBuffer buffer(none);
    FormatToV(buffer, u8"{}", 12345);
    EXPECT_GE(capture.Count(), 1);
    // These strings repeat the wording of the assertion, so renaming the variable or the function
    // it sits in breaks this test.
    EXPECT_EQ(capture.Last().expression, "newData != nullptr");
    EXPECT_EQ(capture.Last().message, "FormatBuffer allocation failed");
    EXPECT_EQ(capture.Last().function, "EnsureCapacity");
    EXPECT_TRUE(buffer.IsEmpty());
    EXPECT_EQ(buffer.Data()[0], 0);
}

// Arguments (and the format) that point into the output print as they were at the call, also when
// the output must grow and its old block goes away.
TEST(FormatTest, ArgumentsThatLiveInTheOutputReadTheirValueAtTheCall)
{
    ScribblingAllocator scribbling;
    const std::string start(40, 'a'); // a 64-byte block: doubling it must move the text
    const char8_t* text = reinterpret_cast<const char8_t*>(start.c_str());

    {
        FormatBuffer b(scribbling);
        b.Append(text);
        // The argument points into the block being replaced: 40 + 40 characters and a terminator
        // need 81 bytes, more than 64.
        FormatToV(b, u8"{}", b.View());
        EXPECT_EQ(Str(b.View()), start + start);
    }
    {
        FormatBuffer b(scribbling);
        b.Append(text);
        FormatToV(b, u8"<{}|{}>", b.CStr(), b.View());
        EXPECT_EQ(Str(b.View()), start + "<" + start + "|" + start + ">");
    }
    {
        FormatBuffer b(scribbling);
        b.Append(text);
        b.Append(u8"{}!");
        // Here the format text itself lives in the buffer and must stay readable while the output
        // grows.
        FormatToV(b, BasicFormatString<int>(b.CStr()), 7);
        EXPECT_EQ(Str(b.View()), start + "{}!" + start + "7!");
    }
    {
        FormatBuffer b(scribbling);
        b.Append(text);
        // Needs 40 + 30 + 1 = 71 bytes, so the source must be copied before the old block is
        // freed.
        b.Append(b.Data() + 10, 30); // a plain self-append that grows
        EXPECT_EQ(Str(b.View()), start + std::string(30, 'a'));
    }
    {
        String s(StringView(text, start.size()), scribbling);
        // The second argument must still print 40 characters, not the 80 present after the first.
        FormatToV(s, u8"{}{}", s, s.GetView());
        EXPECT_EQ(Str(s), start + start + start);
    }
    {
        String s(StringView(text, 10), scribbling); // inline: the text lives in the string itself
        // If the text is extended in place, the first appended character replaces the terminator
        // that ends s.CStr(), so the length of that argument must be fixed before writing starts.
        FormatToV(s, u8"{}-{}", s.CStr(), s);
        EXPECT_EQ(Str(s), std::string(10, 'a') + std::string(10, 'a') + "-" + std::string(10, 'a'));
    }
}
