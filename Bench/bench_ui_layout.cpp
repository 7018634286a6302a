// Layout of a 10,000-view tree against a hand-written loop computing the same rectangles.
//
// Layout/Flex10k: a 1280 x 1200 root holding a column FlexLayout of 100 row FlexLayouts of 99
// leaves each (10,000 views under the root). Every leaf reports a fixed content size and has a grow
// factor of 0, 1 or 2; nothing wraps. Each iteration invalidates the root, then measures and lays
// out the whole tree. Flat/Flex10k computes the same 10,000 snapped rectangles (the rows and their
// leaves, each in its parent's coordinates) from arrays of sizes and grow factors: the floor. Both
// check once that they agree before timing. Counter "allocs" is heap allocations per iteration
// after the first (goal: 0, a steady frame allocates nothing).
#define BENCH_COUNT_GLOBAL_NEW
#define BENCH_COUNT_ALIGNED_ALLOC
#include "AllocationCount.h"

#include "Foundation/UiCore/Layouts/FlexLayout.h"
#include "Foundation/UiCore/View.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace foundation;

namespace {

constexpr int kRows = 100;
constexpr int kLeaves = 99;
constexpr float kWidth = 1280.0f;
constexpr float kHeight = 1200.0f;

float LeafWidth(int r, int i) { return float(4 + (r * 3 + i * 7) % 9); }
float LeafHeight(int r, int i) { return float(6 + (r + i * 5) % 6); }
float LeafGrow(int r, int i) { return float((r + i) % 3); }

class Leaf final : public ui::View
{
public:
    explicit Leaf(core::Float2 content) : m_content(content) {}
    core::Float2 OnMeasureContent(const ui::BoxConstraints&) override { return m_content; }

private:
    core::Float2 m_content;
};

struct Tree
{
    core::RefPtr<ui::RootView> root;
    core::RefPtr<ui::FlexLayout> column;
};

Tree BuildTree()
{
    Tree t;
    t.root = core::MakeRef<ui::RootView>(core::DefaultAllocator());
    t.root->SetPhysicalSize({kWidth, kHeight});
    t.column = core::MakeRef<ui::FlexLayout>(core::DefaultAllocator());
    t.column->SetColumn(true);
    t.root->AddView(t.column.Get());
    for (int r = 0; r < kRows; ++r)
    {
        core::RefPtr<ui::FlexLayout> row = core::MakeRef<ui::FlexLayout>(core::DefaultAllocator());
        t.column->AddView(row.Get());
        for (int i = 0; i < kLeaves; ++i)
        {
            core::RefPtr<Leaf> leaf = core::MakeRef<Leaf>(core::DefaultAllocator(), core::Float2{LeafWidth(r, i), LeafHeight(r, i)});
            ui::LayoutStyle l;
            l.flexGrow.Set(LeafGrow(r, i));
            row->AddView(leaf.Get(), l);
        }
    }
    return t;
}

void TreeFrame(Tree& t)
{
    t.root->Invalidate();
    t.root->Measure(ui::BoxConstraints::Exact(kWidth, kHeight));
    t.root->Layout(0.0f, 0.0f, kWidth, kHeight);
}

// The flat inputs: one entry per leaf, row by row.
struct FlatInput
{
    std::vector<float> width, height, grow;
};

FlatInput BuildFlat()
{
    FlatInput in;
    for (int r = 0; r < kRows; ++r)
        for (int i = 0; i < kLeaves; ++i)
        {
            in.width.push_back(LeafWidth(r, i));
            in.height.push_back(LeafHeight(r, i));
            in.grow.push_back(LeafGrow(r, i));
        }
    return in;
}

// Rows first, then the leaves row by row, as the views snap them (whole units at scale 1).
void FlatFrame(const FlatInput& in, std::vector<core::Rectangle>& out, std::vector<float>& mainSizes)
{
    float y = 0.0f;
    core::Rectangle* rows = out.data();
    core::Rectangle* leaves = out.data() + kRows;
    for (int r = 0; r < kRows; ++r)
    {
        const float* w = &in.width[size_t(r) * kLeaves];
        const float* h = &in.height[size_t(r) * kLeaves];
        const float* g = &in.grow[size_t(r) * kLeaves];
        float used = 0.0f, totalGrow = 0.0f, rowHeight = 0.0f;
        for (int i = 0; i < kLeaves; ++i)
        {
            if (g[i] > 0.0f)
                totalGrow += g[i];
            else
                used += w[i];
            rowHeight = std::max(rowHeight, h[i]);
        }
        const float free = std::max(kWidth - used, 0.0f);
        float* sizes = &mainSizes[size_t(r) * kLeaves];
        for (int i = 0; i < kLeaves; ++i)
            sizes[i] = g[i] > 0.0f ? g[i] * free / totalGrow + 0.0f : w[i];

        const float top = std::round(y);
        rows[r] = {0.0f, top, kWidth, std::round(y + rowHeight) - top};
        const float height = rows[r].height;
        float x = 0.0f;
        for (int i = 0; i < kLeaves; ++i)
        {
            const float left = std::round(x);
            leaves[r * kLeaves + i] = {left, 0.0f, std::round(x + sizes[i]) - left, height};
            x += sizes[i];
        }
        y += rowHeight;
    }
}

bool SameRect(const core::Rectangle& a, const core::Rectangle& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The tree's rectangles in the flat order.
bool TreeMatchesFlat(const Tree& t, const std::vector<core::Rectangle>& flat)
{
    for (int r = 0; r < kRows; ++r)
    {
        const auto* row = static_cast<const ui::ViewGroup*>(t.column->GetChildAt(uint64_t(r)));
        if (!SameRect(row->Bounds(), flat[size_t(r)]))
            return false;
        for (int i = 0; i < kLeaves; ++i)
            if (!SameRect(row->GetChildAt(uint64_t(i))->Bounds(), flat[size_t(kRows + r * kLeaves + i)]))
                return false;
    }
    return true;
}

std::vector<core::Rectangle> FlatRects()
{
    const FlatInput in = BuildFlat();
    std::vector<core::Rectangle> out(size_t(kRows + kRows * kLeaves));
    std::vector<float> sizes(size_t(kRows * kLeaves));
    FlatFrame(in, out, sizes);
    return out;
}

template <typename Frame>
void RunSteadyFrames(benchmark::State& state, Frame&& frame)
{
    frame();
    const uint64_t before = bench::g_news.load();
    for (auto _ : state)
        frame();
    state.counters["allocs"] = benchmark::Counter(double(bench::g_news.load() - before) / double(state.iterations()));
    state.counters["views"] = double(kRows + kRows * kLeaves);
}

void Layout_Flex10k(benchmark::State& state)
{
    Tree t = BuildTree();
    TreeFrame(t);
    if (!TreeMatchesFlat(t, FlatRects()))
        return state.SkipWithError("the tree's rectangles differ from the flat loop's");
    RunSteadyFrames(state, [&] {
        TreeFrame(t);
        benchmark::DoNotOptimize(t.column->GetChildAt(kRows - 1)->Bounds());
    });
}
BENCHMARK(Layout_Flex10k)->Name("Layout/Flex10k")->Unit(benchmark::kMicrosecond);

void Flat_Flex10k(benchmark::State& state)
{
    const FlatInput in = BuildFlat();
    std::vector<core::Rectangle> out(size_t(kRows + kRows * kLeaves));
    std::vector<float> sizes(size_t(kRows * kLeaves));
    {
        Tree t = BuildTree();
        TreeFrame(t);
        FlatFrame(in, out, sizes);
        if (!TreeMatchesFlat(t, out))
            return state.SkipWithError("the flat loop's rectangles differ from the tree's");
    }
    RunSteadyFrames(state, [&] {
        FlatFrame(in, out, sizes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
}
BENCHMARK(Flat_Flex10k)->Name("Flat/Flex10k")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
