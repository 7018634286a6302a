// Rule collection for a whole tree: 10,000 views of depth 8 (eight view types, 0 to 3 classes,
// varied states) against a sheet of 500 rules (40 % type, 30 % class, 20 % type with a state or a
// part, 10 % with one or two ancestor compounds), CollectMatching for every view. The floor is a
// hand loop over the same rules pre-flattened into arrays (type id, class hashes, state mask,
// ancestor type ids and class hashes) doing the same tests, the same ancestor search and the same
// stable sort, over views flattened the same way.
#include "StyleMix.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Style/StyleSheet.h"
#include "Foundation/UiCore/View.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace foundation;
using namespace foundation::ui;

namespace {

constexpr int kViews = 10000;
constexpr int kDepth = 8;
constexpr int kRules = 500;

const char* const kTypeNames[] = {"BenchPanel", "BenchStack", "BenchList", "BenchGrid",
                                  "BenchLabel", "BenchButton", "BenchToggle", "BenchIcon"};

// Groups 0-3 (1 derives from 0), leaves 4-7 (6 derives from 5): base chains of two to four records.
template <int N, typename Base>
using BenchView = bench::MixView<kTypeNames, N, Base>;
using G0 = BenchView<0, ViewGroup>;
using G1 = BenchView<1, G0>;
using G2 = BenchView<2, ViewGroup>;
using G3 = BenchView<3, ViewGroup>;
using L4 = BenchView<4, View>;
using L5 = BenchView<5, View>;
using L6 = BenchView<6, L5>;
using L7 = BenchView<7, View>;

core::TypeInfo const* TypeOfIndex(int i)
{
    static core::TypeInfo const* const types[] = {&G0::StaticType(), &G1::StaticType(), &G2::StaticType(),
                                                  &G3::StaticType(), &L4::StaticType(), &L5::StaticType(),
                                                  &L6::StaticType(), &L7::StaticType()};
    return types[i];
}

template <typename T>
View* NewView(ControlState state)
{
    core::RefPtr<T> v = core::MakeRef<T>(core::DefaultAllocator());
    v->state = state;
    return v.Detach();
}

View* NewOfType(int type, ControlState state)
{
    switch (type)
    {
    case 0: return NewView<G0>(state);
    case 1: return NewView<G1>(state);
    case 2: return NewView<G2>(state);
    case 3: return NewView<G3>(state);
    case 4: return NewView<L4>(state);
    case 5: return NewView<L5>(state);
    case 6: return NewView<L6>(state);
    default: return NewView<L7>(state);
    }
}

struct Fixture
{
    std::vector<core::RefPtr<View>> views; // views[0] is the root
    core::RefPtr<StyleSheet> sheet;
    bench::FlatMatcher flat;

    Fixture()
    {
        std::mt19937 rng(1234);
        auto pick = [&](int n) { return int(rng() % uint32_t(n)); };

        // Level sizes growing to 10,000 views over eight levels; groups above the last level.
        const int levels[kDepth] = {1, 4, 16, 64, 256, 1024, 3000, kViews - 1 - 4 - 16 - 64 - 256 - 1024 - 3000};
        std::vector<int> previous;
        std::vector<int> types;
        for (int level = 0; level < kDepth; ++level)
        {
            std::vector<int> current;
            for (int k = 0; k < levels[level]; ++k)
            {
                const bool leaf = level == kDepth - 1 || (level >= 5 && pick(8) == 0);
                const int type = leaf ? 4 + pick(4) : pick(4);
                View* v = NewOfType(type, bench::kMixStates[pick(7)]);
                const int classes = pick(4);
                for (int c = 0; c < classes; ++c)
                    v->AddClass(bench::MixClassName(pick(bench::kClassPool)));
                if (!previous.empty())
                {
                    // A random group of the level above.
                    int parent = previous[size_t(pick(int(previous.size())))];
                    for (int tries = 0; types[size_t(parent)] >= 4 && tries < 64; ++tries)
                        parent = previous[size_t(pick(int(previous.size())))];
                    if (types[size_t(parent)] >= 4)
                        parent = previous[0];
                    static_cast<ViewGroup*>(views[size_t(parent)].Get())->AddView(v);
                }
                current.push_back(int(views.size()));
                types.push_back(type);
                views.push_back(core::RefPtr<View>(v));
                v->Release(); // the vector and the parent hold it now
            }
            // Only groups take children.
            previous.clear();
            for (int index : current)
                if (types[size_t(index)] < 4)
                    previous.push_back(index);
            if (previous.empty())
                previous.push_back(0);
        }

        sheet = core::MakeRef<StyleSheet>(core::DefaultAllocator());
        core::TypeInfo const* const typeInfos[8] = {TypeOfIndex(0), TypeOfIndex(1), TypeOfIndex(2), TypeOfIndex(3),
                                                    TypeOfIndex(4), TypeOfIndex(5), TypeOfIndex(6), TypeOfIndex(7)};
        bench::FillMixedSheet(*sheet, typeInfos, kRules, pick);

        flat.FlattenRules(*sheet);
        std::vector<const View*> list;
        for (const core::RefPtr<View>& v : views)
            list.push_back(v.Get());
        flat.FlattenViews(list);
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void Style_CollectMatching10k(benchmark::State& state)
{
    Fixture& f = Shared();
    core::Array<StyleRule const*> out;
    uint64_t total = 0;
    for (auto _ : state)
    {
        total = 0;
        for (const core::RefPtr<View>& v : f.views)
        {
            out.Clear();
            f.sheet->CollectMatching(*v, v->GetControlState(), {}, out);
            total += out.Size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["matches"] = double(total);
}
BENCHMARK(Style_CollectMatching10k)->Name("Style/CollectMatching10k")->Unit(benchmark::kMillisecond);

void Flat_Match10k(benchmark::State& state)
{
    Fixture& f = Shared();
    std::vector<uint32_t> out;
    out.reserve(kRules);
    uint64_t total = 0;
    for (auto _ : state)
    {
        total = 0;
        for (int32_t i = 0; i < int32_t(f.flat.views.size()); ++i)
        {
            f.flat.Collect(i, out);
            total += out.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["matches"] = double(total);
}
BENCHMARK(Flat_Match10k)->Name("Flat/Match10k")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
