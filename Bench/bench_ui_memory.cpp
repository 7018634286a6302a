// What a loaded document holds per byte of its source: the heap in use after the load, less the
// heap in use before it, over the input's size (counter "bytes_per_input_byte", goal: at most 64).
// Each iteration loads the document anew and keeps the result until the next one, so the figure is
// what a game pays to keep the document, not a peak of the load.
//
// Memory/Markup65kLabels: a flex layout holding 65,535 `<Label text="x"/>` (the element cap),
//   17 bytes of markup a label.
// Memory/Sheet65kRules: 65,536 rules of a class and state with two declarations, about 62 bytes a
//   rule (the rule cap).
// Memory/Svg200kRects: 200,000 filled rectangles.
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Sss/StyleSheetLoader.h"
#include "Foundation/UiCore/View.h"
#include "Foundation/VgSvg/SVGLoader.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <string>

using namespace foundation;

namespace {

core::StringView View8(const std::string& text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

int64_t HeapInUse()
{
    malloc_trim(0);
    return int64_t(mallinfo2().uordblks);
}

template <typename Load>
void MeasureHeld(benchmark::State& state, const std::string& text, Load&& load)
{
    int64_t held = 0;
    for (auto _ : state)
    {
        const int64_t before = HeapInUse();
        auto result = load(text);
        benchmark::DoNotOptimize(result);
        held = HeapInUse() - before;
        if (!result)
        {
            state.SkipWithError("the document did not load");
            return;
        }
    }
    state.counters["bytes_per_input_byte"] = double(held) / double(text.size());
    state.counters["input_bytes"] = double(text.size());
}

void Memory_Markup65kLabels(benchmark::State& state)
{
    ui::MarkupLoader::Initialize();
    std::string text = "<FlexLayout>";
    for (uint64_t i = 1; i < ui::MarkupLoader::kMaxElements; ++i)
        text += "<Label text=\"x\"/>";
    text += "</FlexLayout>";
    MeasureHeld(state, text, [](const std::string& markup) {
        return ui::MarkupLoader::LoadFromString(core::DefaultAllocator(), View8(markup), nullptr, nullptr, u8"bench");
    });
}
BENCHMARK(Memory_Markup65kLabels)->Name("Memory/Markup65kLabels")->Unit(benchmark::kMillisecond)->Iterations(3);

void Memory_Sheet65kRules(benchmark::State& state)
{
    std::string text;
    for (uint64_t i = 0; i < ui::SSSParser::kMaxRules; ++i)
        text += ".item" + std::to_string(i) + ":hover { background-color: #336699; padding: 4px; }\n";
    ui::StyleSheetLoader loader(core::DefaultAllocator());
    MeasureHeld(state, text,
                [&](const std::string& sheet) { return loader.Load(View8(sheet), u8"", u8"bench.sss"); });
}
BENCHMARK(Memory_Sheet65kRules)->Name("Memory/Sheet65kRules")->Unit(benchmark::kMillisecond)->Iterations(3);

void Memory_Svg200kRects(benchmark::State& state)
{
    std::string text = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">";
    for (int i = 0; i < 200000; ++i)
        text += "<rect x=\"" + std::to_string(i % 100) + "\" y=\"2\" width=\"3\" height=\"4\" fill=\"red\"/>";
    text += "</svg>";
    MeasureHeld(state, text, [](const std::string& svg) { return vg::svg::SVGLoader::Load(View8(svg)); });
}
BENCHMARK(Memory_Svg200kRects)->Name("Memory/Svg200kRects")->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
