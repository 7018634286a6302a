// Rule collection for a whole tree: 10,000 views of depth 8 (eight view types, 0 to 3 classes,
// varied states) against a sheet of 500 rules (40 % type, 30 % class, 20 % type with a state or a
// part, 10 % with one or two ancestor compounds), CollectMatching for every view. The floor is a
// hand loop over the same rules pre-flattened into arrays (type id, class hashes, state mask,
// ancestor type ids and class hashes) doing the same tests, the same ancestor search and the same
// stable sort, over views flattened the same way.
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Style/StyleSheet.h"
#include "Foundation/UiCore/View.h"

#include <benchmark/benchmark.h>

#include <random>
#include <unordered_map>
#include <vector>

using namespace foundation;
using namespace foundation::ui;

namespace {

constexpr int kViews = 10000;
constexpr int kDepth = 8;
constexpr int kRules = 500;
constexpr int kClassPool = 24;

const char* const kTypeNames[] = {"BenchPanel", "BenchStack", "BenchList", "BenchGrid",
                                  "BenchLabel", "BenchButton", "BenchToggle", "BenchIcon"};

// Groups 0-3 (1 derives from 0), leaves 4-7 (6 derives from 5): base chains of two to four records.
template <int N, typename Base>
class BenchView : public Base
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    static core::TypeInfo const& StaticType() noexcept
    {
        static const core::TypeData s_type =
            core::TypeBuilder<BenchView>(kTypeNames[N], "rtti::bench", Base::StaticType()).Build();
        return s_type.info;
    }
    ControlState GetControlState() const override { return state; }
    ControlState state = ControlState::None;
};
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

core::String ClassName(int i)
{
    char8_t text[16] = u8"cls-";
    text[4] = char8_t(u8'a' + i % 26);
    text[5] = char8_t(u8'0' + i / 26);
    return core::String(core::StringView(text, 6));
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

// --- the flat floor ------------------------------------------------------------------------------

struct FlatCompound
{
    uint64_t typeId = 0; // 0: any
    uint64_t classHash = 0;
    bool hasClass = false;
};

struct FlatRule
{
    uint64_t typeId = 0;
    uint64_t classHashes[2] = {};
    uint32_t classCount = 0;
    uint32_t stateMask = 0;
    bool hasPart = false;
    uint32_t ancestorCount = 0;
    FlatCompound ancestors[2];
    bool child[2] = {};
    int32_t specificity = 0;
};

struct FlatView
{
    uint64_t typeChain[4] = {}; // ids, the view's own first
    uint32_t chainLength = 0;
    uint64_t classHashes[3] = {};
    uint32_t classCount = 0;
    uint32_t state = 0;
    int32_t parent = -1;
};

struct Fixture
{
    std::vector<core::RefPtr<View>> views; // views[0] is the root
    core::RefPtr<StyleSheet> sheet;
    std::vector<FlatRule> flatRules;
    std::vector<FlatView> flatViews;

    Fixture()
    {
        std::mt19937 rng(1234);
        auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
        const ControlState states[] = {ControlState::None, ControlState::None, ControlState::Hover,
                                       ControlState::Pressed | ControlState::Hover, ControlState::Focused,
                                       ControlState::Disabled, ControlState::Checked};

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
                View* v = NewOfType(type, states[pick(7)]);
                const int classes = pick(4);
                for (int c = 0; c < classes; ++c)
                    v->AddClass(ClassName(pick(kClassPool)));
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
        const char8_t* parts[] = {u8"thumb", u8"track", u8"box"};
        for (int r = 0; r < kRules; ++r)
        {
            StyleRule* rule = nullptr;
            const int kind = r % 10; // 0-3 type, 4-6 class, 7-8 type+state or part, 9 ancestors
            if (kind < 4)
                rule = sheet->ForType(TypeOfIndex(pick(8)));
            else if (kind < 7)
                rule = sheet->ForClass(ClassName(pick(kClassPool)));
            else if (kind < 9)
            {
                if (pick(2) == 0)
                    rule = sheet->ForTypeState(TypeOfIndex(pick(8)), states[2 + pick(5)]);
                else
                    rule = sheet->ForTypePseudo(TypeOfIndex(pick(8)), parts[pick(3)]);
            }
            else
            {
                rule = pick(2) == 0 ? sheet->ForType(TypeOfIndex(pick(8))) : sheet->ForClass(ClassName(pick(kClassPool)));
                const int ancestors = 1 + pick(2);
                for (int a = 0; a < ancestors; ++a)
                {
                    SelectorCompound c;
                    if (pick(2) == 0)
                        c.type = TypeOfIndex(pick(4));
                    else
                        c.AddClass(ClassName(pick(kClassPool)));
                    rule->selector.AddAncestor(static_cast<SelectorCompound&&>(c), pick(3) == 0);
                }
            }
            rule->Set(StyleProperty::Opacity, float(r));
        }

        Flatten();
    }

    void Flatten()
    {
        auto compound = [](const SelectorCompound& c) {
            FlatCompound f;
            f.typeId = c.type ? c.type->id : 0;
            if (c.ClassCount() > 0)
            {
                f.hasClass = true;
                f.classHash = detail::StyleNameHash(c.GetClass(0));
            }
            return f;
        };
        for (uint64_t i = 0; i < sheet->RuleCount(); ++i)
        {
            const StyleSelector& s = sheet->GetRule(i)->selector;
            FlatRule f;
            f.typeId = s.type ? s.type->id : 0;
            for (uint64_t c = 0; c < s.ClassCount() && c < 2; ++c)
                f.classHashes[f.classCount++] = detail::StyleNameHash(s.GetClass(c));
            f.stateMask = s.state ? uint32_t(*s.state) : 0;
            f.hasPart = static_cast<bool>(s.part);
            for (uint64_t a = 0; a < s.ancestors.Size() && a < 2; ++a)
            {
                f.ancestors[a] = compound(s.ancestors[a].compound);
                f.child[a] = s.ancestors[a].child;
                ++f.ancestorCount;
            }
            f.specificity = s.Specificity();
            flatRules.push_back(f);
        }
        std::unordered_map<const View*, int32_t> indexOf;
        for (size_t k = 0; k < views.size(); ++k)
            indexOf[views[k].Get()] = int32_t(k);
        for (const core::RefPtr<View>& v : views)
        {
            FlatView f;
            for (core::TypeInfo const* t = v->GetType(); t && f.chainLength < 4; t = t->base)
                f.typeChain[f.chainLength++] = t->id;
            f.state = uint32_t(v->GetControlState());
            if (v->Parent())
                f.parent = indexOf[v->Parent()];
            flatViews.push_back(f);
        }
        // Class hashes, read back the way views keep them.
        for (size_t k = 0; k < views.size(); ++k)
            for (int c = 0; c < kClassPool; ++c)
            {
                const core::String name = ClassName(c);
                if (views[k]->HasClass(name) && flatViews[k].classCount < 3)
                    flatViews[k].classHashes[flatViews[k].classCount++] = detail::StyleNameHash(name);
            }
    }

    bool FlatCompoundMatches(const FlatCompound& c, const FlatView& v) const
    {
        if (c.typeId != 0 && !HasType(v, c.typeId))
            return false;
        return !c.hasClass || HasClassHash(v, c.classHash);
    }
    static bool HasType(const FlatView& v, uint64_t id)
    {
        for (uint32_t k = 0; k < v.chainLength; ++k)
            if (v.typeChain[k] == id)
                return true;
        return false;
    }
    static bool HasClassHash(const FlatView& v, uint64_t hash)
    {
        for (uint32_t k = 0; k < v.classCount; ++k)
            if (v.classHashes[k] == hash)
                return true;
        return false;
    }
    bool FlatAncestors(const FlatRule& r, uint32_t i, int32_t current) const
    {
        if (i == r.ancestorCount)
            return true;
        if (r.child[i])
        {
            const int32_t p = flatViews[size_t(current)].parent;
            return p >= 0 && FlatCompoundMatches(r.ancestors[i], flatViews[size_t(p)]) && FlatAncestors(r, i + 1, p);
        }
        for (int32_t p = flatViews[size_t(current)].parent; p >= 0; p = flatViews[size_t(p)].parent)
            if (FlatCompoundMatches(r.ancestors[i], flatViews[size_t(p)]) && FlatAncestors(r, i + 1, p))
                return true;
        return false;
    }
    void FlatCollect(int32_t index, std::vector<uint32_t>& out) const
    {
        out.clear();
        const FlatView& v = flatViews[size_t(index)];
        for (uint32_t r = 0; r < flatRules.size(); ++r)
        {
            const FlatRule& rule = flatRules[r];
            if (rule.hasPart)
                continue;
            if (rule.typeId != 0 && !HasType(v, rule.typeId))
                continue;
            bool classes = true;
            for (uint32_t c = 0; c < rule.classCount && classes; ++c)
                classes = HasClassHash(v, rule.classHashes[c]);
            if (!classes || (v.state & rule.stateMask) != rule.stateMask)
                continue;
            if (rule.ancestorCount != 0 && !FlatAncestors(rule, 0, index))
                continue;
            out.push_back(r);
        }
        for (size_t j = 1; j < out.size(); ++j)
        {
            const uint32_t moving = out[j];
            const int32_t score = flatRules[moving].specificity;
            size_t k = j;
            while (k > 0 && flatRules[out[k - 1]].specificity > score)
            {
                out[k] = out[k - 1];
                --k;
            }
            out[k] = moving;
        }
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
        for (int32_t i = 0; i < int32_t(f.flatViews.size()); ++i)
        {
            f.FlatCollect(i, out);
            total += out.size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["matches"] = double(total);
}
BENCHMARK(Flat_Match10k)->Name("Flat/Match10k")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
