// A text-edit host over a plain string for tests, benchmarks and fuzzing: fixed-width layout
// (every code point kCharWidth wide, lines kLineHeight high, no decoration, so view and text
// coordinates agree), a clock the caller sets and a clipboard the caller fills.
#pragma once

#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Clipboard.h"
#include "Foundation/UiCore/Text/ITextEditHost.h"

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
        const double lineValue = std::floor(double(y) / kLineHeight);
        int index = 0;
        uint64_t at = 0;
        // Down to the start of the wanted line, or the last line when it lies below.
        for (double line = 0; line < lineValue;)
        {
            uint64_t probe = at;
            int probeIndex = index;
            while (probe < view.Size() && view.Data()[probe] != u8'\n')
                Step(view, probe, probeIndex);
            if (probe == view.Size())
                break;
            at = probe + 1;
            index = probeIndex + 1;
            line += 1;
        }
        const double column = std::round(double(x) / kCharWidth);
        for (double c = 0; c < column && at < view.Size() && view.Data()[at] != u8'\n'; c += 1)
            Step(view, at, index);
        return index;
    }

    float GetCursorXPosition(int index) override { return float(Locate(index).column) * kCharWidth; }
    float GetCursorYPosition(int index) override { return float(Locate(index).line) * kLineHeight; }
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
    struct Place
    {
        int line;
        int column;
    };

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

    Place Locate(int index) const
    {
        const core::StringView view = text;
        Place place{0, 0};
        uint64_t at = 0;
        int i = 0;
        while (i < index && at < view.Size())
        {
            if (view.Data()[at] == u8'\n')
            {
                ++place.line;
                place.column = -1;
            }
            Step(view, at, i);
            ++place.column;
        }
        return place;
    }
};

} // namespace ui_text_test
