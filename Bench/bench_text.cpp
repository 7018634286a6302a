// Text formatting and float text conversion against the C library and fmt, case by case: the same
// <Case> name does the same work in every family.
#include "Foundation/Core/Text/Format.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace foundation::core;

namespace {

// A typical log line: a text, two integers and a float.
constexpr const char8_t* kAsset = u8"Textures/Terrain/grass_albedo.rtex";
constexpr int kWidth = 2048;
constexpr int kHeight = 1024;
// Has six significant digits, which is as many as %g prints by default, so the snprintf case
// writes 0.0123456 in full.
constexpr double kSeconds = 0.0123456;

void Format_LogLine(benchmark::State& state)
{
    for (auto _ : state)
    {
        // The string is built and destroyed inside the loop, so its storage is part of the
        // measured time.
        String s = Format(u8"Loaded {} ({}x{}) in {} s", kAsset, kWidth, kHeight, kSeconds);
        benchmark::DoNotOptimize(s.Data());
    }
}
void Snprintf_LogLine(benchmark::State& state)
{
    for (auto _ : state)
    {
        // The finished line is 68 characters, so 256 bytes hold it without truncation.
        char buffer[256];
        int n = std::snprintf(buffer, sizeof buffer, "Loaded %s (%dx%d) in %g s", reinterpret_cast<const char*>(kAsset),
                              kWidth, kHeight, kSeconds);
        // Makes the compiler treat the buffer as read; without it the formatting could be dropped
        // as dead work.
        benchmark::DoNotOptimize(buffer);
        benchmark::DoNotOptimize(n);
    }
}
void Fmt_LogLine(benchmark::State& state)
{
    for (auto _ : state)
    {
        // At 68 characters the result is too long for the inline storage of the common std::string
        // implementations, so an iteration also pays for a heap allocation. The cast is needed
        // because char8_t is a distinct type from char.
        std::string s = fmt::format("Loaded {} ({}x{}) in {} s", reinterpret_cast<const char*>(kAsset), kWidth, kHeight,
                                    kSeconds);
        benchmark::DoNotOptimize(s.data());
    }
}

// The same line into a reused buffer, as the logger does with its FormatBuffer.
void Format_LogLineReused(benchmark::State& state)
{
    // Lives outside the loop so that its set-up is not timed and its storage carries over between
    // iterations.
    FormatBuffer buffer;
    for (auto _ : state)
    {
        buffer.Clear();
        FormatToV(buffer, u8"Loaded {} ({}x{}) in {} s", kAsset, kWidth, kHeight, kSeconds);
        benchmark::DoNotOptimize(buffer.Data());
    }
}
// The plain case already writes into a stack buffer, so reuse changes nothing; this forwards to it
// to give the family an entry under the same case name.
void Snprintf_LogLineReused(benchmark::State& state) { Snprintf_LogLine(state); }
void Fmt_LogLineReused(benchmark::State& state)
{
    fmt::memory_buffer buffer;
    for (auto _ : state)
    {
        // The back inserter appends, so without this the buffer would grow by one line per
        // iteration.
        buffer.clear();
        fmt::format_to(std::back_inserter(buffer), "Loaded {} ({}x{}) in {} s", reinterpret_cast<const char*>(kAsset),
                       kWidth, kHeight, kSeconds);
        benchmark::DoNotOptimize(buffer.data());
    }
}

// A short line that stays inside the inline buffer of every string type.
void Format_Short(benchmark::State& state)
{
    for (auto _ : state)
    {
        String s = Format(u8"id {}", kWidth);
        benchmark::DoNotOptimize(s.Data());
    }
}
void Snprintf_Short(benchmark::State& state)
{
    for (auto _ : state)
    {
        // The text is "id 2048", 7 characters plus the terminator.
        char buffer[64];
        int n = std::snprintf(buffer, sizeof buffer, "id %d", kWidth);
        benchmark::DoNotOptimize(buffer);
        benchmark::DoNotOptimize(n);
    }
}
void Fmt_Short(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::string s = fmt::format("id {}", kWidth);
        benchmark::DoNotOptimize(s.data());
    }
}

// The same six numbers as kFloatValues, in the same order; change both together so that parsing
// and printing cover the same inputs.
constexpr const char* kFloatTexts[] = {"0.1", "3.14159265358979", "-2.5e-8", "1e21", "123456.789", "0.0078125"};
constexpr double kFloatValues[] = {0.1, 3.14159265358979, -2.5e-8, 1e21, 123456.789, 0.0078125};

void ParseFloat_Mixed(benchmark::State& state)
{
    // One iteration converts all six texts, so the reported time is for six conversions, not one.
    for (auto _ : state)
        for (const char* text : kFloatTexts)
        {
            double out = 0;
            // Built from a bare pointer inside the timed loop, so making the view counts towards
            // the parse time.
            const StringView view(reinterpret_cast<const char8_t*>(text));
            benchmark::DoNotOptimize(detail::FloatFromChars(view.begin(), view.end(), out));
            benchmark::DoNotOptimize(out);
        }
}
void Strtod_Mixed(benchmark::State& state)
{
    for (auto _ : state)
        for (const char* text : kFloatTexts)
        {
            char* end = nullptr;
            double out = std::strtod(text, &end);
            benchmark::DoNotOptimize(out);
            benchmark::DoNotOptimize(end);
        }
}

void FloatToChars_Mixed(benchmark::State& state)
{
    for (auto _ : state)
        for (double value : kFloatValues)
        {
            char8_t buffer[48];
            benchmark::DoNotOptimize(detail::FloatToChars(buffer, sizeof buffer, value));
            benchmark::DoNotOptimize(buffer);
        }
}
void SnprintfG_Mixed(benchmark::State& state)
{
    for (auto _ : state)
        for (double value : kFloatValues)
        {
            char buffer[48];
            // %g keeps six significant digits: 123456.789 becomes "123457" and 3.14159265358979
            // becomes "3.14159".
            benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%g", value));
            benchmark::DoNotOptimize(buffer);
        }
}

} // namespace

// Name replaces the function name in the report and in filters, so a filter such as /LogLine$
// picks that case from the three families.
BENCHMARK(Format_LogLine)->Name("Format/LogLine");
BENCHMARK(Snprintf_LogLine)->Name("Snprintf/LogLine");
BENCHMARK(Fmt_LogLine)->Name("Fmt/LogLine");
BENCHMARK(Format_LogLineReused)->Name("Format/LogLineReused");
BENCHMARK(Snprintf_LogLineReused)->Name("Snprintf/LogLineReused");
BENCHMARK(Fmt_LogLineReused)->Name("Fmt/LogLineReused");
BENCHMARK(Format_Short)->Name("Format/Short");
BENCHMARK(Snprintf_Short)->Name("Snprintf/Short");
BENCHMARK(Fmt_Short)->Name("Fmt/Short");
BENCHMARK(ParseFloat_Mixed)->Name("ParseFloat/Mixed");
BENCHMARK(Strtod_Mixed)->Name("Strtod/Mixed");
BENCHMARK(FloatToChars_Mixed)->Name("FloatToChars/Mixed");
BENCHMARK(SnprintfG_Mixed)->Name("SnprintfG/Mixed");

BENCHMARK_MAIN();
