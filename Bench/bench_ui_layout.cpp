// Layout of a 10,000-view tree against a hand-written loop computing the same rectangles.
//
// Layout/Flex10k: a 1280 x 1200 root holding a column FlexLayout of 100 row FlexLayouts of 99
// leaves each (10,000 views under the root). Every leaf reports a fixed content size and has a grow
// factor of 0, 1 or 2; nothing wraps. Each iteration invalidates the root, then measures and lays
// out the whole tree. Flat/Flex10k computes the same 10,000 snapped rectangles (the rows and their
// leaves, each in its parent's coordinates) from arrays of sizes and grow factors: the floor. Both
// check once that they agree before timing. Counter "allocs" is heap allocations per iteration
// after the first (goal: 0, a steady frame allocates nothing).
//
// Ui/StyleLayout10k: the same tree attached to a context, its views of eight types (the column and
// rows four FlexLayout types, the leaves four), each with 0 to 3 classes and a control state, and
// a global sheet of 500 rules in the mix of the style-matching benchmark. Each iteration replaces
// the sheet with its twin, so every view's style cache is invalid, then measures and lays out the
// tree, which resolves every view's style on the way. Flat/StyleLayout10k is that benchmark's flat
// matching loop over the same views followed by the flat layout loop above. Both check once that
// they match the same rules and compute the same rectangles. Counters: "steady_allocs" and
// "steady_us", allocations and time of a frame with nothing changed; "bytes_per_view", the heap the
// tree holds per view after its first frame, the views themselves included.
#define BENCH_COUNT_GLOBAL_NEW
#define BENCH_COUNT_ALIGNED_ALLOC
#include "AllocationCount.h"
#include "StyleMix.h"

#include "Foundation/UiCore/Layouts/FlexLayout.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/View.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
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

class Leaf : public ui::View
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

// ---- styled ------------------------------------------------------------------------------------

constexpr int kRules = 500;

const char* const kTypeNames[] = {"LayoutPanel", "LayoutStack", "LayoutList", "LayoutGrid",
                                  "LayoutLabel", "LayoutButton", "LayoutToggle", "LayoutIcon"};

// Groups 0-3 (1 derives from 0), leaves 4-7 (6 derives from 5).
template <int N, typename Base>
using Styled = bench::MixView<kTypeNames, N, Base>;
using G0 = Styled<0, ui::FlexLayout>;
using G1 = Styled<1, G0>;
using G2 = Styled<2, ui::FlexLayout>;
using G3 = Styled<3, ui::FlexLayout>;
using L4 = Styled<4, Leaf>;
using L5 = Styled<5, Leaf>;
using L6 = Styled<6, L5>;
using L7 = Styled<7, Leaf>;

template <typename T, typename... Args>
core::RefPtr<T> Make(std::mt19937& rng, Args&&... args)
{
    core::RefPtr<T> v = core::MakeRef<T>(core::DefaultAllocator(), static_cast<Args&&>(args)...);
    v->state = bench::kMixStates[rng() % 7u];
    for (uint32_t c = rng() % 4u; c > 0; --c)
        v->AddClass(bench::MixClassName(int(rng() % uint32_t(bench::kClassPool))));
    return v;
}

core::RefPtr<ui::FlexLayout> MakeGroup(std::mt19937& rng, uint32_t type)
{
    switch (type)
    {
    case 0: return core::RefPtr<ui::FlexLayout>(Make<G0>(rng).Get());
    case 1: return core::RefPtr<ui::FlexLayout>(Make<G1>(rng).Get());
    case 2: return core::RefPtr<ui::FlexLayout>(Make<G2>(rng).Get());
    default: return core::RefPtr<ui::FlexLayout>(Make<G3>(rng).Get());
    }
}

core::RefPtr<Leaf> MakeLeaf(std::mt19937& rng, uint32_t type, core::Float2 content)
{
    switch (type)
    {
    case 0: return core::RefPtr<Leaf>(Make<L4>(rng, content).Get());
    case 1: return core::RefPtr<Leaf>(Make<L5>(rng, content).Get());
    case 2: return core::RefPtr<Leaf>(Make<L6>(rng, content).Get());
    default: return core::RefPtr<Leaf>(Make<L7>(rng, content).Get());
    }
}

struct StyledScene
{
    ui::UIContext context{core::DefaultAllocator()};
    // Two identical sheets: setting either replaces the other.
    core::RefPtr<ui::StyleSheet> sheets[2];
    Tree tree;
    // The column, the rows and the leaves, in the flat loop's order after the column.
    std::vector<const ui::View*> views;
    uint64_t bytesPerView = 0;

    StyledScene()
    {
        core::TypeInfo const* const types[8] = {&G0::StaticType(), &G1::StaticType(), &G2::StaticType(),
                                                &G3::StaticType(), &L4::StaticType(), &L5::StaticType(),
                                                &L6::StaticType(), &L7::StaticType()};
        for (core::RefPtr<ui::StyleSheet>& sheet : sheets)
        {
            std::mt19937 rng(1234);
            sheet = core::MakeRef<ui::StyleSheet>(core::DefaultAllocator());
            bench::FillMixedSheet(*sheet, types, kRules, [&](int n) { return int(rng() % uint32_t(n)); });
        }
        context.SetStyleSheet(sheets[0]);

        const size_t heldBefore = mallinfo2().uordblks;
        std::mt19937 rng(5678);
        tree.root = core::MakeRef<ui::RootView>(core::DefaultAllocator());
        tree.root->SetPhysicalSize({kWidth, kHeight});
        tree.column = MakeGroup(rng, 0);
        tree.column->SetColumn(true);
        tree.root->AddView(tree.column.Get());
        std::vector<const ui::View*> leaves;
        views.push_back(tree.column.Get());
        for (int r = 0; r < kRows; ++r)
        {
            core::RefPtr<ui::FlexLayout> row = MakeGroup(rng, rng() % 4u);
            tree.column->AddView(row.Get());
            views.push_back(row.Get());
            for (int i = 0; i < kLeaves; ++i)
            {
                core::RefPtr<Leaf> leaf = MakeLeaf(rng, rng() % 4u, {LeafWidth(r, i), LeafHeight(r, i)});
                ui::LayoutStyle l;
                l.flexGrow.Set(LeafGrow(r, i));
                row->AddView(leaf.Get(), l);
                leaves.push_back(leaf.Get());
            }
        }
        views.insert(views.end(), leaves.begin(), leaves.end());
        context.AddRootView(tree.root.Get());
        Frame();
        bytesPerView = (mallinfo2().uordblks - heldBefore) / uint64_t(kRows + kRows * kLeaves);
    }
    ~StyledScene() { context.RemoveRootView(tree.root.Get()); }

    void Frame()
    {
        tree.root->Invalidate();
        context.UpdateRootView(tree.root.Get());
    }
    void ReplaceSheet(uint32_t which) { context.SetStyleSheet(sheets[which & 1u]); }
};

// The flat floor's inputs: the same views and the first sheet, flattened.
bench::FlatMatcher FlatStyled(const StyledScene& scene)
{
    bench::FlatMatcher flat;
    flat.FlattenRules(*scene.sheets[0]);
    flat.FlattenViews(scene.views);
    return flat;
}

// Every view's matched rules, from its cache, against the flat loop's.
bool StylesMatchFlat(const StyledScene& scene, const bench::FlatMatcher& flat)
{
    std::vector<uint32_t> out;
    const ui::StyleSheet& sheet = *scene.context.GetStyleSheet();
    for (size_t k = 0; k < scene.views.size(); ++k)
    {
        flat.Collect(int32_t(k), out);
        const core::Array<ui::StyleRule const*>& matched = scene.views[k]->EnsureStyleCache().matchedRules;
        if (matched.Size() != out.size())
            return false;
        for (size_t m = 0; m < out.size(); ++m)
            if (matched[m] != sheet.GetRule(out[m]))
                return false;
    }
    return true;
}

void Ui_StyleLayout10k(benchmark::State& state)
{
    StyledScene scene;
    if (!TreeMatchesFlat(scene.tree, FlatRects()))
        return state.SkipWithError("the styled tree's rectangles differ from the flat loop's");
    if (!StylesMatchFlat(scene, FlatStyled(scene)))
        return state.SkipWithError("the styled tree's matched rules differ from the flat loop's");
    uint32_t flip = 0;
    RunSteadyFrames(state, [&] {
        scene.ReplaceSheet(++flip);
        scene.Frame();
        benchmark::DoNotOptimize(scene.tree.column->GetChildAt(kRows - 1)->Bounds());
    });

    // Steady frames: nothing changed since the last one.
    constexpr int kSteady = 20;
    scene.Frame();
    const uint64_t before = bench::g_news.load();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSteady; ++i)
        scene.Frame();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["steady_allocs"] = double(bench::g_news.load() - before) / kSteady;
    state.counters["steady_us"] = seconds * 1e6 / kSteady;
    state.counters["bytes_per_view"] = double(scene.bytesPerView);
}
BENCHMARK(Ui_StyleLayout10k)->Name("Ui/StyleLayout10k")->Unit(benchmark::kMicrosecond);

void Flat_StyleLayout10k(benchmark::State& state)
{
    bench::FlatMatcher flat;
    {
        StyledScene scene;
        flat = FlatStyled(scene);
    }
    const FlatInput in = BuildFlat();
    std::vector<core::Rectangle> out(size_t(kRows + kRows * kLeaves));
    std::vector<float> sizes(size_t(kRows * kLeaves));
    std::vector<uint32_t> matched;
    matched.reserve(kRules);
    uint64_t total = 0;
    RunSteadyFrames(state, [&] {
        total = 0;
        for (int32_t i = 0; i < int32_t(flat.views.size()); ++i)
        {
            flat.Collect(i, matched);
            total += matched.size();
        }
        FlatFrame(in, out, sizes);
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    });
}
BENCHMARK(Flat_StyleLayout10k)->Name("Flat/StyleLayout10k")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
