// The style-matching workload the UI benchmarks share: a sheet of rules in a fixed mix (40 % type,
// 30 % class, 20 % type with a state or a part, 10 % with one or two ancestor compounds) over eight
// view types (four groups, then four leaves) and a pool of class names, and the hand-written
// floor: the same rules and views flattened into arrays (type ids, class hashes, state masks,
// ancestor compounds, parent indices), tested the same way and stably sorted by specificity.
#pragma once

#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Style/StyleSheet.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace bench {

// A StyleSheet and a list of views go in, and for one view at a time the indices of its matching
// rules come out. FillMixedSheet turns the caller's draws into rules; FlatMatcher::FlattenRules
// and FlattenViews then copy the sheet and the view tree into plain arrays, with class names
// reduced to hashes and parents to indices. Collect reads only those arrays, so both must be
// filled first, and again after the sheet or the views change. MixView supplies views whose type
// name and control state the caller fixes.
inline constexpr int kClassPool = 24;

// The first two entries are None, so an even draw over all seven leaves two in seven without a
// state. FillMixedSheet starts its draw at index 2 to get a real state.
inline const foundation::ui::ControlState kMixStates[] = {
    foundation::ui::ControlState::None,    foundation::ui::ControlState::None,
    foundation::ui::ControlState::Hover,   foundation::ui::ControlState::Pressed | foundation::ui::ControlState::Hover,
    foundation::ui::ControlState::Focused, foundation::ui::ControlState::Disabled,
    foundation::ui::ControlState::Checked};

// Index 0 gives "cls-a0", 23 gives "cls-x0" and 27 gives "cls-b1". The second character stays a
// digit up to index 259. The view takes exactly six characters, so the array's trailing zeros stay
// out of the name.
inline foundation::core::String MixClassName(int i)
{
    char8_t text[16] = u8"cls-";
    text[4] = char8_t(u8'a' + i % 26);
    text[5] = char8_t(u8'0' + i / 26);
    return foundation::core::String(foundation::core::StringView(text, 6));
}

// `types` are the eight view types, groups first; `pick(n)` draws from [0, n). Every rule sets
// "opacity" to its index.
template <typename Pick>
void FillMixedSheet(foundation::ui::StyleSheet& sheet, foundation::core::TypeInfo const* const (&types)[8], int rules,
                    Pick&& pick)
{
    using namespace foundation::ui;
    // The draw for these below is pick(3), so a part added here needs that bound raised.
    const char8_t* parts[] = {u8"thumb", u8"track", u8"box"};
    for (int r = 0; r < rules; ++r)
    {
        // The kind follows from the rule's index, not from a draw, so whole tens of rules hit the
        // mix exactly; 25 rules give 12 type, 7 class, 4 state or part and 2 ancestor rules.
        StyleRule* rule = nullptr;
        const int kind = r % 10; // 0-3 type, 4-6 class, 7-8 type+state or part, 9 ancestors
        if (kind < 4)
            rule = sheet.ForType(types[pick(8)]);
        else if (kind < 7)
            rule = sheet.ForClass(MixClassName(pick(kClassPool)));
        else if (kind < 9)
        {
            // `2 + pick(5)` covers indices 2 to 6 of kMixStates, stepping over the two None
            // entries.
            if (pick(2) == 0)
                rule = sheet.ForTypeState(types[pick(8)], kMixStates[2 + pick(5)]);
            else
                rule = sheet.ForTypePseudo(types[pick(8)], parts[pick(3)]);
        }
        else
        {
            rule = pick(2) == 0 ? sheet.ForType(types[pick(8)]) : sheet.ForClass(MixClassName(pick(kClassPool)));
            // One or two ancestors, the most a FlatRule can hold; a higher count needs larger
            // arrays there too.
            const int ancestors = 1 + pick(2);
            for (int a = 0; a < ancestors; ++a)
            {
                SelectorCompound c;
                // Only the first four types, the groups, are drawn: a leaf has no children, so a
                // rule asking for one as an ancestor could not match.
                if (pick(2) == 0)
                    c.type = types[pick(4)];
                else
                    c.AddClass(MixClassName(pick(kClassPool)));
                rule->selector.AddAncestor(static_cast<SelectorCompound&&>(c), pick(3) == 0);
            }
        }
        // A float holds whole numbers exactly up to 16777216, so the resolved value tells which
        // rule won.
        rule->Set(StyleProperty::Opacity, float(r));
    }
}

// View type N of eight, named Names[N], derived from Base, reporting a fixed control state.
template <const char* const* Names, int N, typename Base>
class MixView : public Base
{
public:
    using Base::Base;
    foundation::core::TypeInfo const* GetType() const override { return &StaticType(); }
    // The type data is built on the first call for each instantiation, reading Names[N] then, and
    // lives until exit. Base's type is passed as the parent, so a rule on a base type can also
    // match these views through the type chain.
    static foundation::core::TypeInfo const& StaticType() noexcept
    {
        static const foundation::core::TypeData s_type =
            foundation::core::TypeBuilder<MixView>(Names[N], "rtti::bench", Base::StaticType()).Build();
        return s_type.info;
    }
    foundation::ui::ControlState GetControlState() const override { return state; }
    // Set by the caller; FlattenViews copies it, so a later change needs another flattening.
    foundation::ui::ControlState state = foundation::ui::ControlState::None;
};

// One ancestor's condition: a type, a class, or both. With neither it matches any view.
struct FlatCompound
{
    uint64_t typeId = 0; // 0: any
    uint64_t classHash = 0;
    // Kept apart from the hash, so that a name hashing to 0 is still a class to test.
    bool hasClass = false;
};

// A style rule at a fixed size, so testing one follows no pointers to strings or further lists. It
// has room for two classes and two ancestors, which covers what FillMixedSheet makes.
struct FlatRule
{
    uint64_t typeId = 0;
    uint64_t classHashes[2] = {};
    uint32_t classCount = 0;
    uint32_t stateMask = 0;
    bool hasPart = false;
    uint32_t ancestorCount = 0;
    FlatCompound ancestors[2];
    // True: ancestors[i] must be the direct parent of the view matched one step before. False: it
    // may be any view above that one.
    bool child[2] = {};
    int32_t specificity = 0;
};

// What matching needs of one view. The chain holds the view's type and up to three bases, so a
// rule on a base type matches by the same id search.
struct FlatView
{
    uint64_t typeChain[4] = {}; // ids, the view's own first
    uint32_t chainLength = 0;
    uint64_t classHashes[3] = {};
    uint32_t classCount = 0;
    uint32_t state = 0;
    // Index into FlatMatcher::views, or -1 for a root.
    int32_t parent = -1;
};

class FlatMatcher
{
public:
    // Entry i comes from the sheet's rule i, so the indices Collect returns also name sheet rules.
    std::vector<FlatRule> rules;
    std::vector<FlatView> views;

    void FlattenRules(const foundation::ui::StyleSheet& sheet)
    {
        using namespace foundation::ui;
        // Keeps only the first class of an ancestor, which is enough here as FillMixedSheet gives
        // each ancestor either one type or one class.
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
        rules.clear();
        for (uint64_t i = 0; i < sheet.RuleCount(); ++i)
        {
            const StyleSelector& s = sheet.GetRule(i)->selector;
            FlatRule f;
            f.typeId = s.type ? s.type->id : 0;
            for (uint64_t c = 0; c < s.ClassCount() && c < 2; ++c)
                f.classHashes[f.classCount++] = detail::StyleNameHash(s.GetClass(c));
            // Without a state the mask is 0, and the test in Collect then passes for every view.
            f.stateMask = s.state ? uint32_t(*s.state) : 0;
            // The part's name is dropped, because Collect skips part rules whatever their part is.
            f.hasPart = static_cast<bool>(s.part);
            for (uint64_t a = 0; a < s.ancestors.Size() && a < 2; ++a)
            {
                f.ancestors[a] = compound(s.ancestors[a].compound);
                f.child[a] = s.ancestors[a].child;
                ++f.ancestorCount;
            }
            // Computed once here, so that sorting in Collect compares plain integers.
            f.specificity = s.Specificity();
            rules.push_back(f);
        }
    }

    // In the given order; a parent outside the list counts as none.
    void FlattenViews(const std::vector<const foundation::ui::View*>& list)
    {
        views.clear();
        // Filled before any view is copied, so a parent may stand later in the list than its
        // child. If a view is listed twice, the later index wins.
        std::unordered_map<const foundation::ui::View*, int32_t> indexOf;
        for (size_t k = 0; k < list.size(); ++k)
            indexOf[list[k]] = int32_t(k);
        for (const foundation::ui::View* v : list)
        {
            FlatView f;
            for (foundation::core::TypeInfo const* t = v->GetType(); t && f.chainLength < 4; t = t->base)
                f.typeChain[f.chainLength++] = t->id;
            f.state = uint32_t(v->GetControlState());
            if (const auto found = indexOf.find(v->Parent()); v->Parent() && found != indexOf.end())
                f.parent = found->second;
            // Class hashes, read back the way views keep them.
            for (int c = 0; c < kClassPool; ++c)
            {
                // Views are probed with each pool name, so a class from outside the pool is not
                // seen, and only the first three found are kept.
                const foundation::core::String name = MixClassName(c);
                if (v->HasClass(name) && f.classCount < 3)
                    f.classHashes[f.classCount++] = foundation::ui::detail::StyleNameHash(name);
            }
            views.push_back(f);
        }
    }

    // The indices of the rules matching view `index`, by ascending specificity, ties in sheet order.
    void Collect(int32_t index, std::vector<uint32_t>& out) const
    {
        // Clearing keeps the vector's capacity, so a reused `out` stops allocating once it has
        // grown.
        out.clear();
        const FlatView& v = views[size_t(index)];
        for (uint32_t r = 0; r < rules.size(); ++r)
        {
            const FlatRule& rule = rules[r];
            if (rule.hasPart)
                continue;
            if (rule.typeId != 0 && !HasType(v, rule.typeId))
                continue;
            bool classes = true;
            for (uint32_t c = 0; c < rule.classCount && classes; ++c)
                classes = HasClassHash(v, rule.classHashes[c]);
            // All the rule's bits must be set in the view: mask 11 fails against state 01, while
            // mask 01 passes against 11. The ancestor walk, the costliest test, comes after this
            // one.
            if (!classes || (v.state & rule.stateMask) != rule.stateMask)
                continue;
            if (rule.ancestorCount != 0 && !Ancestors(rule, 0, index))
                continue;
            out.push_back(r);
        }
        // Insertion sort; the strict comparison never moves a rule past an equal one, which keeps
        // sheet order for ties. Rules 0 to 3 with specificities 10, 1, 10, 1 come out as 1, 3, 0,
        // 2.
        for (size_t j = 1; j < out.size(); ++j)
        {
            const uint32_t moving = out[j];
            const int32_t score = rules[moving].specificity;
            size_t k = j;
            while (k > 0 && rules[out[k - 1]].specificity > score)
            {
                out[k] = out[k - 1];
                --k;
            }
            out[k] = moving;
        }
    }

private:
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
    bool CompoundMatches(const FlatCompound& c, const FlatView& v) const
    {
        if (c.typeId != 0 && !HasType(v, c.typeId))
            return false;
        return !c.hasClass || HasClassHash(v, c.classHash);
    }
    // Matches ancestors i and up above view `current`, with backtracking. Say ancestor 0 is A at
    // any height and ancestor 1 is B as A's direct parent, and the views upwards are A, C, A, B.
    // The first A fails, as its parent is C, but the loop goes on to the second A, whose parent is
    // B, and succeeds.
    bool Ancestors(const FlatRule& r, uint32_t i, int32_t current) const
    {
        if (i == r.ancestorCount)
            return true;
        // A child link has a single candidate, so a miss here fails this branch at once.
        if (r.child[i])
        {
            const int32_t p = views[size_t(current)].parent;
            return p >= 0 && CompoundMatches(r.ancestors[i], views[size_t(p)]) && Ancestors(r, i + 1, p);
        }
        for (int32_t p = views[size_t(current)].parent; p >= 0; p = views[size_t(p)].parent)
            if (CompoundMatches(r.ancestors[i], views[size_t(p)]) && Ancestors(r, i + 1, p))
                return true;
        return false;
    }
};

} // namespace bench
