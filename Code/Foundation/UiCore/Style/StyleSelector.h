// Selectors: which views (and which parts of them) a style rule applies to, and how specific it is.
// A selector is a subject compound, an optional part name and a list of ancestor compounds, the
// nearest first. Matching reads only a view's identity: type, classes, name, state and its place
// among its parent's children. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/UiCore/Style/StyleProperty.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

namespace detail {

// The base chain walk of the type test, inline: it runs for most rules of every collection.
inline bool IsTypeOrDerived(core::TypeInfo const* type, core::TypeInfo const& target) noexcept
{
    for (; type; type = type->base)
        if (type == &target || type->id == target.id)
            return true;
    return false;
}

// A view type's base chain read once, for a caller that tests it against many selectors.
class TypeChain
{
public:
    explicit TypeChain(core::TypeInfo const* type) noexcept
    {
        for (; type && m_count < kMax; type = type->base, ++m_count)
        {
            m_types[m_count] = type;
            m_ids[m_count] = type->id;
        }
        m_rest = type;
    }
    bool Has(core::TypeInfo const& target) const noexcept
    {
        for (uint32_t k = 0; k < m_count; ++k)
            if (m_types[k] == &target || m_ids[k] == target.id)
                return true;
        return m_rest && IsTypeOrDerived(m_rest, target);
    }

private:
    static constexpr uint32_t kMax = 8;
    core::TypeInfo const* m_types[kMax];
    uint64_t m_ids[kMax];
    uint32_t m_count = 0;
    core::TypeInfo const* m_rest = nullptr; // what lies beyond kMax records, walked on demand
};

// The plain walk, for a single test.
struct TypeWalk
{
    core::TypeInfo const* type;
    bool Has(core::TypeInfo const& target) const noexcept { return IsTypeOrDerived(type, target); }
};

} // namespace detail

enum class StructuralMatch : uint8_t
{
    None = 0,
    FirstChild = 1,
    LastChild = 2,
    Empty = 4,
};

constexpr StructuralMatch operator|(StructuralMatch a, StructuralMatch b) noexcept
{
    return static_cast<StructuralMatch>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr bool HasStructural(StructuralMatch set, StructuralMatch flag) noexcept
{
    return (static_cast<uint8_t>(set) & static_cast<uint8_t>(flag)) != 0;
}

// One compound: every condition set must hold for the element tested.
class SelectorCompound
{
public:
    // The view's type or one derived from it; null for any type.
    core::TypeInfo const* type = nullptr;
    // Present with no flags for a pseudo-class that names no state: matches every state.
    core::Optional<ControlState> state;
    // A type name was written that no registered type has: such a compound never matches.
    bool unresolvedType = false;
    StructuralMatch structural = StructuralMatch::None;
    core::Optional<core::String> id;

    // Appends a class (a duplicate too); the view must carry every class.
    void AddClass(core::StringView name);
    void SetId(core::StringView name) { id = core::String(name); }
    uint64_t ClassCount() const noexcept { return m_classes.Size(); }
    core::StringView GetClass(uint64_t index) const noexcept { return m_classes[index].name; }

    bool IsEmpty() const noexcept;
    // 100 for an id, 10 per class, state flag (10 for a flagless state) and structural flag, 1 for a type.
    int32_t Specificity() const noexcept
    {
        int32_t score = (id ? 100 : 0) + 10 * static_cast<int32_t>(m_classes.Size());
        if (state)
        {
            const int32_t flags = CountFlags(static_cast<uint32_t>(*state));
            score += flags == 0 ? 10 : 10 * flags;
        }
        score += 10 * CountFlags(static_cast<uint32_t>(structural));
        return score + (type || unresolvedType ? 1 : 0);
    }
    // The conditions tested on `view` in `state`; ancestors and parts are the selector's business.
    // Inline, cheapest and most selective tests first: a sheet runs it for every rule and view.
    bool MatchesElement(const View& view, core::TypeInfo const* viewType, ControlState viewState) const noexcept
    {
        return MatchesElementWith(view, detail::TypeWalk{viewType}, viewState);
    }
    template <typename TypeTest>
    [[gnu::always_inline]] bool MatchesElementWith(const View& view, const TypeTest& viewType,
                                                   ControlState viewState) const noexcept
    {
        if (unresolvedType)
            return false;
        if (type && !viewType.Has(*type))
            return false;
        if (state && !HasAllStates(viewState, *state))
            return false;
        if (!m_classes.IsEmpty() && (!view.HasClassHash(m_firstClassHash) || !MatchesClasses(view)))
            return false;
        if (id && !(view.Name() == id->GetView()))
            return false;
        return structural == StructuralMatch::None || MatchesStructure(view);
    }

private:
    // The flags of a small set; the compiler's own count may be a library call on the baseline target.
    static int32_t CountFlags(uint32_t bits) noexcept
    {
        int32_t n = 0;
        for (; bits != 0; bits &= bits - 1)
            ++n;
        return n;
    }
    bool MatchesClasses(const View& view) const noexcept;
    bool MatchesStructure(const View& view) const noexcept;

    struct Class
    {
        core::String name;
        uint64_t hash; // of the name's bytes, as views keep theirs
    };
    // Most selectors fail on their first class: its hash sits here so that the test reads no
    // other memory than the view's.
    uint64_t m_firstClassHash = 0;
    core::Array<Class> m_classes;
};

struct SelectorAncestor
{
    SelectorCompound compound;
    // The compound must match the direct parent of the element matched before it; otherwise any
    // ancestor of it.
    bool child = false;
};

class StyleSelector : public SelectorCompound
{
public:
    // The part of a view ("thumb", "track") the selector styles; none for the view itself.
    core::Optional<core::String> part;
    // Entry 0 relates to the subject, entry 1 to entry 0, and so on.
    core::Array<SelectorAncestor> ancestors;

    void SetPseudoElement(core::StringView name) { part = core::String(name); }
    // Inserts at index 0: a left-to-right reader adds the compounds before the subject in reading
    // order, each with whether the combinator after it is the child combinator.
    void AddAncestor(SelectorCompound compound, bool child);

    bool IsEmpty() const noexcept { return SelectorCompound::IsEmpty() && !part && ancestors.IsEmpty(); }
    bool IsPseudoElementOnly(core::StringView name) const noexcept;
    SelectorCompound Subject() const { return *this; }
    // The subject's, plus 1 for a part, plus every ancestor compound's.
    int32_t Specificity() const noexcept
    {
        int32_t score = SelectorCompound::Specificity() + (part ? 1 : 0);
        for (const SelectorAncestor& a : ancestors)
            score += a.compound.Specificity();
        return score;
    }

    // An empty part asks about the view itself.
    bool Matches(const View& view, ControlState state, core::StringView part) const noexcept;
    // Matches with the view's type already read (the caller tests many selectors on one view).
    bool MatchesTyped(const View& view, core::TypeInfo const* viewType, ControlState state,
                      core::StringView askedPart) const noexcept
    {
        return MatchesWith(view, detail::TypeWalk{viewType}, state, askedPart);
    }
    template <typename TypeTest>
    [[gnu::always_inline]] bool MatchesWith(const View& view, const TypeTest& viewType, ControlState state,
                                            core::StringView askedPart) const noexcept
    {
        // The element first: most rules fail there, and the part is further away in memory.
        if (!MatchesElementWith(view, viewType, state))
            return false;
        if (part ? (askedPart.IsEmpty() || !(part->GetView() == askedPart)) : !askedPart.IsEmpty())
            return false;
        return ancestors.IsEmpty() || MatchAncestors(view);
    }

private:
    bool MatchAncestors(const View& subject) const noexcept;
};

} // namespace foundation::ui
