// A text-edit host over a plain string for tests, benchmarks and fuzzing: fixed-width layout
// (every code point kCharWidth wide, lines kLineHeight high, no decoration, so view and text
// coordinates agree), a clock the caller sets and a clipboard the caller fills. Like a real host it
// answers caret and hit-test queries from an index of its lines; callers assign `text` freely, so
// the index is checked against a copy of the text it was built from before each use.
#pragma once

#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Clipboard.h"
#include "Foundation/UiCore/Text/ITextEditHost.h"
#include "Foundation/UiCore/Text/TextLineIndex.h"

#include <cmath>
#include <cstdint>

namespace ui_text_test {

using namespace foundation;
using namespace foundation::ui;

class FakeClipboard final : public IClipboard
{
public:
    core::ErrorCode GetText(core::String& out) override
    {
        if (readError != core::ErrorCode::Ok)
            return readError;
        out = text;
        return core::ErrorCode::Ok;
    }
    core::ErrorCode SetText(core::StringView value) override
    {
        text = core::String(value);
        hasText = true;
        ++writes;
        return core::ErrorCode::Ok;
    }
    bool HasText() override { return hasText; }

    core::String text;
    bool hasText = false;
    core::ErrorCode readError = core::ErrorCode::Ok;
    int writes = 0;
};

class StringTextHost final : public ITextEditHost
{
public:
    static constexpr float kCharWidth = 10.0f;
    static constexpr float kLineHeight = 20.0f;

    core::StringView Text() const override { return text; }
    int GetMaxLength() const override { return maxLength; }
    bool GetIsReadOnly() const override { return readOnly; }
    bool IsMultiline() const override { return multiline; }
    int TextCharCount() const override { return int(core::Utf8Length(text)); }

    void ReplaceText(int start, int count, core::StringView replacement) override
    {
        const uint64_t from = ByteOffset(start);
        const uint64_t to = ByteOffset(start + (count > 0 ? count : 0), from, start);
        if (from == to)
        {
            text.Insert(from, replacement); // one move of the tail
            return;
        }
        core::String result;
        result.Reserve(text.Size() - (to - from) + replacement.Size());
        result.Append(text.Data(), from);
        result.Append(replacement);
        result.Append(text.Data() + to, text.Size() - to);
        text = static_cast<core::String&&>(result);
    }

    void OnTextModified() override { ++modifications; }

    int HitTestPosition(float x, float y) override { return HitTestGlyphPosition(x, y); }

    int HitTestGlyphPosition(float x, float y) override
    {
        const core::StringView view = text;
        const TextLineIndex& lines = Lines();
        // The wanted line, or the last line when it lies below.
        const double lineValue = std::floor(double(y) / kLineHeight);
        const int last = lines.LineCount() - 1;
        const int line = !(lineValue > 0.0) ? 0 : lineValue >= double(last) ? last : int(lineValue);
        const TextLineIndex::LineStart start = lines.StartOfLine(line);
        uint64_t at = start.byte;
        int index = start.index;
        const double column = std::round(double(x) / kCharWidth);
        for (double c = 0; c < column && at < view.Size() && view.Data()[at] != u8'\n'; c += 1)
            Step(view, at, index);
        return index;
    }

    float GetCursorXPosition(int index) override { return float(Lines().Locate(index).column) * kCharWidth; }
    float GetCursorYPosition(int index) override { return float(Lines().Locate(index).line) * kLineHeight; }
    float LineHeight() override { return kLineHeight; }
    IClipboard* Clipboard() override { return clipboardAttached ? &clipboard : nullptr; }
    float CurrentTime() override { return now; }

    core::String text;
    int maxLength = 0;
    bool readOnly = false;
    bool multiline = false;
    bool clipboardAttached = true;
    float now = 0.0f;
    int modifications = 0;
    FakeClipboard clipboard;

private:
    // One code point by core::Utf8Length's rule.
    static void Step(core::StringView view, uint64_t& at, int& index)
    {
        const char8_t lead = view.Data()[at++];
        int expected = lead >= 0xF0 && lead <= 0xF7 ? 3 : lead >= 0xE0 && lead <= 0xEF ? 2 : lead >= 0xC0 && lead <= 0xDF ? 1 : 0;
        while (expected-- > 0 && at < view.Size() && (view.Data()[at] & 0xC0) == 0x80)
            ++at;
        ++index;
    }

    uint64_t ByteOffset(int index, uint64_t at = 0, int from = 0) const
    {
        const core::StringView view = text;
        while (from < index && at < view.Size())
            Step(view, at, from);
        return at;
    }

    const TextLineIndex& Lines() const
    {
        if (!m_indexValid || !(m_indexedText == text))
        {
            m_indexedText = text;
            m_lines.Build(m_indexedText);
            m_indexValid = true;
        }
        return m_lines;
    }

    mutable core::String m_indexedText;
    mutable TextLineIndex m_lines;
    mutable bool m_indexValid = false;
};

} // namespace ui_text_test
