#include "Foundation/UiCore/Text/TextLineIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::ui;

namespace text_line_index_tests {

// Every position's line and column, and every line's start, by walking the text one code point
// at a time the way the counting rule reads it.
struct Walk
{
    std::vector<TextLineIndex::Place> places;
    std::vector<TextLineIndex::LineStart> starts{{0, 0}};
};

Walk WalkText(core::StringView text)
{
    Walk w;
    TextLineIndex::Place place{0, 0};
    uint64_t at = 0;
    int index = 0;
    w.places.push_back(place);
    while (at < text.Size())
    {
        const bool feed = text.Data()[at] == u8'\n';
        TextLineIndex::Step(text, at);
        ++index;
        place = feed ? TextLineIndex::Place{place.line + 1, 0} : TextLineIndex::Place{place.line, place.column + 1};
        if (feed)
            w.starts.push_back({at, index});
        w.places.push_back(place);
    }
    return w;
}

TEST(TextLineIndex, AgreesWithAWalkOverTheText)
{
    const char* const texts[] = {
        "",
        "one line",
        "\n",
        "a\nbc\n\ndef\n",
        "\xC3\xA9t\xC3\xA9\n\xE4\xB8\x80\xE4\xB8\x81\nz",   // two- and three-byte code points
        "\xE4\xB8\nx\xF0\x9F\x98\x80\n\xC3",              // a sequence cut by a line feed, a 4-byte one, a lone lead at the end
        "\x80\x80\n\xFF\xC3\xC3\xA9\n",                    // stray continuation bytes and invalid leads
    };
    for (const char* raw : texts)
    {
        const core::StringView text(reinterpret_cast<const char8_t*>(raw), std::char_traits<char>::length(raw));
        TextLineIndex index;
        index.Build(text);
        const Walk w = WalkText(text);
        SCOPED_TRACE(raw);
        EXPECT_EQ(index.CodePointCount(), int(w.places.size()) - 1);
        ASSERT_EQ(index.LineCount(), int(w.starts.size()));
        for (int line = 0; line < index.LineCount(); ++line)
        {
            EXPECT_EQ(index.StartOfLine(line).byte, w.starts[size_t(line)].byte);
            EXPECT_EQ(index.StartOfLine(line).index, w.starts[size_t(line)].index);
        }
        for (int i = -2; i < int(w.places.size()) + 2; ++i)
        {
            const TextLineIndex::Place expected = w.places[size_t(std::clamp(i, 0, int(w.places.size()) - 1))];
            const TextLineIndex::Place got = index.Locate(i);
            EXPECT_EQ(got.line, expected.line) << "index " << i;
            EXPECT_EQ(got.column, expected.column) << "index " << i;
        }
        // Lines outside the text answer with the nearest one.
        EXPECT_EQ(index.StartOfLine(-1).index, 0);
        EXPECT_EQ(index.StartOfLine(index.LineCount() + 3).index, w.starts.back().index);
    }
}

TEST(TextLineIndex, RebuildForgetsTheOldText)
{
    TextLineIndex index;
    index.Build(u8"a\nb\nc\nd");
    index.Build(u8"xyz");
    EXPECT_EQ(index.LineCount(), 1);
    EXPECT_EQ(index.CodePointCount(), 3);
    EXPECT_EQ(index.Locate(7).column, 3);
}

} // namespace text_line_index_tests
