// Where the lines of a UTF-8 text start, as byte offsets and code-point indices, so that a host of
// the text-editing behaviour answers its caret and hit-test queries from the line in question
// instead of decoding the text from its start. Code points are counted as core::Utf8Length counts
// them (a lead byte, then the continuation bytes it announces); a line starts after every line feed. The index does not hold the text: a host rebuilds it
// whenever its text changed. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::ui {

class TextLineIndex
{
public:
    struct LineStart
    {
        uint64_t byte;
        int index;
    };
    struct Place
    {
        int line;
        int column;
    };

    void Build(core::StringView text);

    int CodePointCount() const noexcept { return m_count; }
    // At least 1: an empty text is one empty line.
    int LineCount() const noexcept { return int(m_starts.Size()); }
    LineStart StartOfLine(int line) const noexcept;
    // The line and column of code point `index`, clamped to 0 .. CodePointCount().
    Place Locate(int index) const noexcept;

    // One code point by core::Utf8Length's rule, from `at`, which is below the size.
    static void Step(core::StringView text, uint64_t& at) noexcept;

private:
    core::Array<LineStart> m_starts;
    int m_count = 0;
};

} // namespace foundation::ui
