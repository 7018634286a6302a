// The text-editing engine on a 1 MiB text (ASCII words with 10 % two- and three-byte code points,
// a line feed every 80 code points) held by the plain string host of the tests:
// - TextEdit/TypeMiddle1MB: 1,000 characters typed at the middle (one merged undo step), against
//   Flat/TypeMiddle1MB, a loop that scans to the byte offset of the code-point index and inserts
//   the UTF-8 with one memmove.
// - TextEdit/WordRight1MB (1,000 Ctrl+Right) and TextEdit/LineDown1MB (1,000 Down, multi-line)
//   from the middle, against loops that scan to the caret's byte offset and decode forward to the
//   next word start or to the same column of the next line.
// - TextEdit/UndoMemory1MB: the bytes the undo history holds beyond the text after 100 one-character
//   edits, each its own step (counter undo_peak_bytes, the heap's in-use bytes at their highest).
#include "Foundation/UiCore/Text/TextEditingBehavior.h"

#include "../Tests/Foundation/UiCore/Text/StringTextHost.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstring>
#include <random>
#include <vector>

using namespace foundation;
using namespace foundation::ui;
using ui_text_test::StringTextHost;

namespace {

constexpr uint64_t kTextBytes = 1u << 20;
constexpr int kSteps = 1000;

struct Sample
{
    core::String text;
    int codePoints = 0;
};

const Sample& MegabyteText()
{
    static const Sample sample = [] {
        Sample s;
        std::mt19937 random(20261217);
        std::uniform_int_distribution<int> percent(0, 99);
        std::uniform_int_distribution<int> letter(0, 25);
        std::uniform_int_distribution<int> wordLength(2, 9);
        int column = 0;
        int left = wordLength(random);
        while (s.text.Size() < kTextBytes)
        {
            uint32_t cp;
            if (column == 79)
                cp = U'\n';
            else if (left == 0)
            {
                cp = U' ';
                left = wordLength(random);
            }
            else
            {
                const int roll = percent(random);
                cp = roll < 5 ? 0xE0 + uint32_t(letter(random)) : roll < 10 ? 0x4E00 + uint32_t(letter(random))
                                                                              : U'a' + uint32_t(letter(random));
                --left;
            }
            core::AppendUtf8(s.text, cp);
            ++s.codePoints;
            column = cp == U'\n' ? 0 : column + 1;
        }
        return s;
    }();
    return sample;
}

// The floors' scan: the byte offset of a code-point index (core::Utf8Length's rule).
uint64_t ByteOffsetOf(const char8_t* data, uint64_t size, int index)
{
    uint64_t at = 0;
    for (int i = 0; i < index && at < size; ++i)
    {
        const char8_t lead = data[at++];
        int expected = lead >= 0xF0 && lead <= 0xF7 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        while (expected-- > 0 && at < size && (data[at] & 0xC0) == 0x80)
            ++at;
    }
    return at;
}

char32_t DecodeAt(const char8_t* data, uint64_t size, uint64_t& at)
{
    const char8_t lead = data[at++];
    if (lead < 0x80)
        return lead;
    int expected = lead >= 0xF0 && lead <= 0xF7 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t value = lead & (0x3F >> expected);
    while (expected-- > 0 && at < size && (data[at] & 0xC0) == 0x80)
        value = (value << 6) | (data[at++] & 0x3F);
    return value;
}

bool IsWord(char32_t c)
{
    return c == U'_' || (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c > 0x7F;
}

void TypeMiddle(benchmark::State& state)
{
    const Sample& sample = MegabyteText();
    for (auto _ : state)
    {
        state.PauseTiming();
        StringTextHost host;
        host.text = sample.text;
        TextEditingBehavior edit(&host);
        edit.SetCursorPosition(sample.codePoints / 2);
        edit.SetAnchorPosition(sample.codePoints / 2);
        state.ResumeTiming();
        for (int i = 0; i < kSteps; ++i)
            edit.HandleTextInput(i % 10 == 0 ? char32_t(0xE9) : char32_t(U'a' + i % 26));
        benchmark::DoNotOptimize(host.text.Data());
        if (edit.GetUndoStack().UndoCount() != 1)
            state.SkipWithError("typing was not one undo step");
    }
}

void FlatTypeMiddle(benchmark::State& state)
{
    const Sample& sample = MegabyteText();
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<char8_t> text(sample.text.begin(), sample.text.end());
        text.reserve(text.size() + 4 * kSteps);
        int caret = sample.codePoints / 2;
        state.ResumeTiming();
        for (int i = 0; i < kSteps; ++i)
        {
            char8_t bytes[4];
            const uint64_t n = core::detail::EncodeUtf8(i % 10 == 0 ? 0xE9 : U'a' + i % 26, bytes);
            const uint64_t at = ByteOffsetOf(text.data(), text.size(), caret);
            const uint64_t tail = text.size() - at;
            text.resize(text.size() + n);
            std::memmove(text.data() + at + n, text.data() + at, tail);
            std::memcpy(text.data() + at, bytes, n);
            ++caret;
        }
        benchmark::DoNotOptimize(text.data());
    }
}

// 1,000 presses of one key from the middle of the text.
void PressFromMiddle(benchmark::State& state, KeyCode key, KeyModifiers modifiers, bool multiline)
{
    const Sample& sample = MegabyteText();
    StringTextHost host;
    host.text = sample.text;
    host.multiline = multiline;
    TextEditingBehavior edit(&host);
    for (auto _ : state)
    {
        edit.SetCursorPosition(sample.codePoints / 2);
        for (int i = 0; i < kSteps; ++i)
            edit.HandleKeyDown(key, modifiers);
        benchmark::DoNotOptimize(edit.CursorPosition());
    }
}

void WordRight(benchmark::State& state)
{
    PressFromMiddle(state, KeyCode::Right, KeyModifiers::LeftCtrl, false);
}

void FlatWordRight(benchmark::State& state)
{
    const Sample& sample = MegabyteText();
    const char8_t* data = sample.text.Data();
    const uint64_t size = sample.text.Size();
    for (auto _ : state)
    {
        int caret = sample.codePoints / 2;
        for (int i = 0; i < kSteps; ++i)
        {
            uint64_t at = ByteOffsetOf(data, size, caret);
            bool pastWord = false;
            while (at < size)
            {
                const char32_t c = DecodeAt(data, size, at);
                pastWord = pastWord || !IsWord(c);
                if (pastWord && (IsWord(c) || c == U'\n'))
                    break;
                ++caret;
            }
        }
        benchmark::DoNotOptimize(caret);
    }
}

void LineDown(benchmark::State& state)
{
    PressFromMiddle(state, KeyCode::Down, KeyModifiers::None, true);
}

void FlatLineDown(benchmark::State& state)
{
    const Sample& sample = MegabyteText();
    const char8_t* data = sample.text.Data();
    const uint64_t size = sample.text.Size();
    for (auto _ : state)
    {
        int caret = sample.codePoints / 2;
        for (int i = 0; i < kSteps; ++i)
        {
            // The column needs the line start, found on the way to the caret.
            uint64_t at = 0;
            int index = 0;
            int lineStart = 0;
            while (index < caret && at < size)
            {
                if (DecodeAt(data, size, at) == U'\n')
                    lineStart = index + 1;
                ++index;
            }
            const int column = caret - lineStart;
            while (at < size && DecodeAt(data, size, at) != U'\n')
                ++index;
            ++index; // past the line feed
            for (int c = 0; c < column && at < size; ++c)
            {
                uint64_t peek = at;
                if (DecodeAt(data, size, peek) == U'\n')
                    break;
                at = peek;
                ++index;
            }
            caret = index;
        }
        benchmark::DoNotOptimize(caret);
    }
}

void UndoMemory(benchmark::State& state)
{
    const Sample& sample = MegabyteText();
    for (auto _ : state)
    {
        StringTextHost host;
        host.text = sample.text;
        host.text.Reserve(sample.text.Size() + 4096); // the host's own growth stays out of the figure
        TextEditingBehavior edit(&host);
        edit.SetCursorPosition(sample.codePoints / 2);
        edit.SetAnchorPosition(sample.codePoints / 2);
        const uint64_t before = mallinfo2().uordblks;
        uint64_t peak = 0;
        for (int i = 0; i < 100; ++i)
        {
            host.now += 2.0f; // past the merge window: every character is its own step
            edit.HandleTextInput(U'a' + char32_t(i % 26));
            const uint64_t inUse = mallinfo2().uordblks;
            peak = inUse > before && inUse - before > peak ? inUse - before : peak;
        }
        if (edit.GetUndoStack().UndoCount() != 100)
            state.SkipWithError("expected 100 undo steps");
        state.counters["undo_peak_bytes"] = double(peak);
    }
}

} // namespace

BENCHMARK(TypeMiddle)->Name("TextEdit/TypeMiddle1MB")->Unit(benchmark::kMillisecond);
BENCHMARK(FlatTypeMiddle)->Name("Flat/TypeMiddle1MB")->Unit(benchmark::kMillisecond);
BENCHMARK(WordRight)->Name("TextEdit/WordRight1MB")->Unit(benchmark::kMillisecond);
BENCHMARK(FlatWordRight)->Name("Flat/WordRight1MB")->Unit(benchmark::kMillisecond);
BENCHMARK(LineDown)->Name("TextEdit/LineDown1MB")->Unit(benchmark::kMillisecond);
BENCHMARK(FlatLineDown)->Name("Flat/LineDown1MB")->Unit(benchmark::kMillisecond);
BENCHMARK(UndoMemory)->Name("TextEdit/UndoMemory1MB")->Iterations(1);

BENCHMARK_MAIN();
