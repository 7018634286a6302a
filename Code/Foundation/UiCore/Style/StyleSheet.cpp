/*
 * Stores style declarations in shared rules and finds, for a view, the value that wins within one
 * sheet. Each rule keeps pointers to the version counters of the sheets that hold it, so an edit
 * through the rule's setters shows up in each of those sheets as a changed version. A lookup
 * passes through FindWinning, which has CollectMatching gather and sort the matching rules, then
 * walks them from most to least specific; the typed Resolve functions only convert what it
 * returns. A sheet must unbind its counter before it dies, since the rule holds its raw address.
 */
#include "Foundation/UiCore/Style/StyleSheet.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/View.h"

namespace foundation::ui {

// --- rules ---------------------------------------------------------------------------------------

core::TypeInfo const& StyleRule::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<StyleRule>("StyleRule", "rtti::ui", core::Object::StaticType()).Build();
    return s_type.info;
}

// Adds one to each bound counter. Assigning to the selector does not come through here, so that
// alone leaves the versions as they were.
void StyleRule::Changed() noexcept
{
    for (uint32_t* version : m_owners)
        ++*version;
}

// The versions are bumped even when the new value equals the old one. An existing entry is
// replaced in place, so this method never adds a second entry for a property. Adding a new entry
// may move the array and leave pointers from FindValue dangling.
void StyleRule::SetOverwrite(StyleProperty property, StyleValue value)
{
    Changed();
    for (Entry& entry : m_entries)
    {
        if (entry.property == property)
        {
            entry.value = static_cast<StyleValue&&>(value);
            return;
        }
    }
    m_entries.PushBack(Entry{property, static_cast<StyleValue&&>(value)});
}

void StyleRule::SetCustom(core::StringView name, StyleValue value)
{
    const uint64_t hash = detail::StyleNameHash(name);
    bool replaced = false;
    for (CustomEntry& entry : m_custom)
    {
        // The hash is the cheap filter and the name decides, so two names with the same hash keep
        // separate entries.
        if (entry.hash == hash && entry.name.GetView() == name)
        {
            entry.value = static_cast<StyleValue&&>(value);
            replaced = true;
            break;
        }
    }
    if (!replaced)
        m_custom.PushBack(CustomEntry{core::String(name), hash, static_cast<StyleValue&&>(value)});
    Changed();
}

const StyleValue* StyleRule::FindValue(StyleProperty property) const noexcept
{
    for (const Entry& entry : m_entries)
        if (entry.property == property)
            return &entry.value;
    return nullptr;
}

core::Optional<StyleValue> StyleRule::GetValue(StyleProperty property) const
{
    if (const StyleValue* value = FindValue(property))
        return *value;
    return {};
}

// Bumps the versions only when an entry was removed; a property that was not set returns false and
// changes nothing.
bool StyleRule::Remove(StyleProperty property)
{
    for (uint64_t i = 0; i < m_entries.Size(); ++i)
    {
        if (m_entries[i].property == property)
        {
            m_entries.RemoveAt(i);
            Changed();
            return true;
        }
    }
    return false;
}

// The hash must come from detail::StyleNameHash, which SetCustom uses for the stored one; with a
// different hash the entry is not found even if the name matches.
const StyleValue* StyleRule::FindCustom(uint64_t hash, core::StringView name) const noexcept
{
    for (const CustomEntry& entry : m_custom)
        if (entry.hash == hash && entry.name.GetView() == name)
            return &entry.value;
    return nullptr;
}

// Keeps each counter in the list once, so one unbind is enough and an edit counts once even for a
// sheet that holds the rule twice. The counter must stay at its address until it is unbound.
void StyleRule::BindOwnerVersion(uint32_t* version)
{
    if (!version)
        return;
    for (uint64_t i = 0; i < m_owners.Size(); ++i)
    {
        if (m_owners[i] == version)
        {
            // Bound again: it becomes the last binder.
            m_owners.RemoveAt(i);
            break;
        }
    }
    m_owners.PushBack(version);
}

void StyleRule::UnbindOwnerVersion(uint32_t* version) noexcept
{
    for (uint64_t i = 0; i < m_owners.Size(); ++i)
    {
        if (m_owners[i] == version)
        {
            m_owners.RemoveAt(i);
            return;
        }
    }
}

// --- sheets --------------------------------------------------------------------------------------

core::TypeInfo const& StyleSheet::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<StyleSheet>("StyleSheet", "rtti::ui", core::Object::StaticType()).Build();
    return s_type.info;
}

StyleSheet::~StyleSheet()
{
    // Rules that other sheets share outlive this one and must stop bumping its counter.
    for (core::RefPtr<StyleRule>& rule : m_rules)
        rule->UnbindOwnerVersion(&m_version);
    m_ownedResources.Destroy();
    m_ownedDrawables.Destroy();
    m_rules.Destroy();
}

core::IAllocator& StyleSheet::RuleAllocator() const noexcept
{
    return Control() ? MemoryAllocator() : core::DefaultAllocator();
}

// The shared end of AddRule, AddNewRule and GetOrCreateInlinePartRule. Null passes through without
// a bump, which is how a failed allocation reaches the caller as null.
StyleRule* StyleSheet::Append(core::RefPtr<StyleRule> rule)
{
    if (!rule)
        return nullptr;
    rule->BindOwnerVersion(&m_version);
    StyleRule* raw = rule.Get();
    m_rules.PushBack(static_cast<core::RefPtr<StyleRule>&&>(rule));
    ++m_version;
    return raw;
}

void StyleSheet::AddRule(core::RefPtr<StyleRule> rule) { Append(static_cast<core::RefPtr<StyleRule>&&>(rule)); }

void StyleSheet::PrependRule(core::RefPtr<StyleRule> rule)
{
    if (!rule)
        return;
    rule->BindOwnerVersion(&m_version);
    // At the front the rule loses to later rules of equal specificity, because the sort keeps
    // sheet order and the lookup starts from the end.
    m_rules.Insert(0, static_cast<core::RefPtr<StyleRule>&&>(rule));
    ++m_version;
}

StyleRule* StyleSheet::AddNewRule() { return Append(core::MakeRef<StyleRule>(RuleAllocator())); }

// The rule is already in the sheet, with an empty selector, when its type is set. The bump made by
// Append covers this assignment because no lookup runs in between; changing the selector later
// leaves the version as it is.
StyleRule* StyleSheet::ForType(core::TypeInfo const* type)
{
    StyleRule* rule = AddNewRule();
    if (rule)
        rule->selector.type = type;
    return rule;
}

StyleRule* StyleSheet::ForType(core::TypeInfo const* type, core::StringView className)
{
    StyleRule* rule = ForType(type);
    if (rule)
        rule->selector.AddClass(className);
    return rule;
}

StyleRule* StyleSheet::ForTypeState(core::TypeInfo const* type, ControlState state)
{
    StyleRule* rule = ForType(type);
    if (rule)
        rule->selector.state = state;
    return rule;
}

StyleRule* StyleSheet::ForTypeClassState(core::TypeInfo const* type, core::StringView className, ControlState state)
{
    StyleRule* rule = ForType(type, className);
    if (rule)
        rule->selector.state = state;
    return rule;
}

StyleRule* StyleSheet::ForClass(core::StringView className)
{
    StyleRule* rule = AddNewRule();
    if (rule)
        rule->selector.AddClass(className);
    return rule;
}

StyleRule* StyleSheet::ForTypePseudo(core::TypeInfo const* type, core::StringView part)
{
    StyleRule* rule = ForType(type);
    if (rule)
        rule->selector.SetPseudoElement(part);
    return rule;
}

StyleRule* StyleSheet::ForTypePseudoState(core::TypeInfo const* type, core::StringView part, ControlState state)
{
    StyleRule* rule = ForTypePseudo(type, part);
    if (rule)
        rule->selector.state = state;
    return rule;
}

StyleRule* StyleSheet::FindInlineElementRule() const noexcept
{
    for (const core::RefPtr<StyleRule>& rule : m_rules)
        if (rule->selector.IsEmpty())
            return rule.Get();
    return nullptr;
}

StyleRule* StyleSheet::GetOrCreateInlineElementRule()
{
    if (StyleRule* rule = FindInlineElementRule())
        return rule;
    return AddNewRule();
}

StyleRule* StyleSheet::FindInlinePartRule(core::StringView part) const noexcept
{
    for (const core::RefPtr<StyleRule>& rule : m_rules)
        if (rule->selector.IsPseudoElementOnly(part))
            return rule.Get();
    return nullptr;
}

StyleRule* StyleSheet::GetOrCreateInlinePartRule(core::StringView part)
{
    if (StyleRule* rule = FindInlinePartRule(part))
        return rule;
    core::RefPtr<StyleRule> rule = core::MakeRef<StyleRule>(RuleAllocator());
    if (!rule)
        return nullptr;
    // Set before Append, so the rule never stands in the sheet with an empty selector, where
    // FindInlineElementRule would take it for the view's own inline rule.
    rule->selector.SetPseudoElement(part);
    return Append(static_cast<core::RefPtr<StyleRule>&&>(rule));
}

// The shared rules land behind this sheet's own, so they win ties in specificity. With 3 rules
// here and 2 in `other`, the result is 5 rules and a single version step. A rule that was in both
// sheets is then listed twice but bound once.
void StyleSheet::MergeFrom(StyleSheet& other)
{
    // Appending to the arrays while looping over them could move the storage under the loop.
    if (&other == this)
        return;
    for (const core::RefPtr<StyleRule>& rule : other.m_rules)
    {
        rule->BindOwnerVersion(&m_version);
        m_rules.PushBack(rule);
    }
    for (const core::RefPtr<Drawable>& drawable : other.m_ownedDrawables)
        m_ownedDrawables.PushBack(drawable);
    for (const core::RefPtr<core::Object>& resource : other.m_ownedResources)
        m_ownedResources.PushBack(resource);
    ++m_version;
}

// No version bump: owning a drawable keeps it alive but changes no rule, so no lookup gives a
// different result.
void StyleSheet::OwnDrawable(core::RefPtr<Drawable> drawable)
{
    if (drawable)
        m_ownedDrawables.PushBack(static_cast<core::RefPtr<Drawable>&&>(drawable));
}

void StyleSheet::OwnResource(core::RefPtr<core::Object> resource)
{
    if (resource)
        m_ownedResources.PushBack(static_cast<core::RefPtr<core::Object>&&>(resource));
}

core::RefPtr<ColorDrawable> StyleSheet::OwnColor(core::Color color)
{
    core::RefPtr<ColorDrawable> drawable = core::MakeRef<ColorDrawable>(RuleAllocator(), color);
    if (drawable)
        m_ownedDrawables.PushBack(core::RefPtr<Drawable>(drawable));
    return drawable;
}

// --- matching ------------------------------------------------------------------------------------

void StyleSheet::CollectMatching(const View& view, ControlState state, core::StringView part,
                                 core::Array<StyleRule const*>& out) const
{
    const uint64_t first = out.Size();
    const detail::TypeChain viewType(view.GetType());
    // Rules live in blocks of their own, so the walk fetches the selectors a few rules ahead.
    constexpr uint64_t kAhead = 4;
    const uint64_t count = m_rules.Size();
    const core::RefPtr<StyleRule>* rules = m_rules.Data();
    for (uint64_t i = 0; i < count; ++i)
    {
        if (i + kAhead < count)
            __builtin_prefetch(&rules[i + kAhead]->selector);
        StyleRule const* rule = rules[i].Get();
        if (rule->selector.MatchesWith(view, viewType, state, part))
            out.PushBack(rule);
    }

    // Stable insertion sort of the appended run: a rule passes an earlier one only when strictly
    // less specific. Each rule's specificity is computed once per collection, beside the run.
    const uint64_t runLength = out.Size() - first;
    if (runLength < 2)
        return;
    // Runs of up to 256 matches need no allocation for their scores; a run of 257 goes to the heap
    // array.
    constexpr uint64_t kInlineScores = 256;
    int32_t inlineScores[kInlineScores];
    core::Array<int32_t> heapScores;
    int32_t* scores = inlineScores;
    if (runLength > kInlineScores)
    {
        heapScores.Resize(runLength);
        scores = heapScores.Data();
    }
    StyleRule const** run = out.Data() + first;
    for (uint64_t j = 0; j < runLength; ++j)
        scores[j] = run[j]->selector.Specificity();
    for (uint64_t j = 1; j < runLength; ++j)
    {
        StyleRule const* moving = run[j];
        const int32_t score = scores[j];
        uint64_t k = j;
        // Scores move in step with the rules, so the two arrays still correspond after each pass.
        // For rules A, B, C scoring 10, 1, 10, B passes A because 10 > 1, then C stops behind A
        // because 10 > 10 is false: B, A, C.
        while (k > 0 && scores[k - 1] > score)
        {
            run[k] = run[k - 1];
            scores[k] = scores[k - 1];
            --k;
        }
        run[k] = moving;
        scores[k] = score;
    }
}

// Walks from the end, so the later of two equals wins, and goes on to less specific rules when a
// better one does not declare the property. If rules score 1 and 10 and only the first sets it,
// the first supplies the value. The pointer leads into that rule's entries, so use it before the
// rule is edited or released. Each call collects and sorts anew.
const StyleValue* StyleSheet::FindWinning(const View& view, ControlState state, core::StringView part,
                                          StyleProperty property) const
{
    core::Array<StyleRule const*> matching;
    CollectMatching(view, state, part, matching);
    for (uint64_t i = matching.Size(); i-- > 0;)
        if (const StyleValue* value = matching[i]->FindValue(property))
            return value;
    return nullptr;
}

StyleValue StyleSheet::ResolveMatching(const View& view, ControlState state, core::StringView part,
                                       StyleProperty property) const
{
    const StyleValue* value = FindWinning(view, state, part, property);
    return value ? *value : StyleValue::None();
}

StyleValue StyleSheet::Resolve(const View& view, StyleProperty property) const
{
    return ResolveMatching(view, view.GetControlState(), {}, property);
}

// The caller passes the state, while Resolve reads it from the view, so a part can be looked up in
// a state that differs from the view's.
StyleValue StyleSheet::ResolvePart(const View& view, core::StringView part, StyleProperty property,
                                   ControlState state) const
{
    return ResolveMatching(view, state, part, property);
}

namespace {

// The payload of a winning value of exactly that kind, else the caller's default.
template <typename T>
T KindOr(const StyleValue* value, core::Optional<T> (StyleValue::*as)() const noexcept, T fallback)
{
    if (!value)
        return fallback;
    // A winner of another kind gives the fallback; the search does not go on to less specific
    // rules. If the winner holds a Length, ResolveFloat returns the fallback even when a weaker
    // rule holds a Float.
    const core::Optional<T> payload = (value->*as)();
    return payload ? *payload : fallback;
}

} // namespace

core::Color StyleSheet::ResolveColor(const View& view, StyleProperty property, core::Color fallback) const
{
    return KindOr(FindWinning(view, view.GetControlState(), {}, property), &StyleValue::AsColor, fallback);
}

float StyleSheet::ResolveFloat(const View& view, StyleProperty property, float fallback) const
{
    return KindOr(FindWinning(view, view.GetControlState(), {}, property), &StyleValue::AsFloat, fallback);
}

Thickness StyleSheet::ResolveThickness(const View& view, StyleProperty property, Thickness fallback) const
{
    return KindOr(FindWinning(view, view.GetControlState(), {}, property), &StyleValue::AsThickness, fallback);
}

bool StyleSheet::ResolveBool(const View& view, StyleProperty property, bool fallback) const
{
    return KindOr(FindWinning(view, view.GetControlState(), {}, property), &StyleValue::AsBool, fallback);
}

Drawable* StyleSheet::ResolveDrawable(const View& view, StyleProperty property) const
{
    return ResolvePartDrawable(view, {}, property, view.GetControlState());
}

Drawable* StyleSheet::ResolvePartDrawable(const View& view, core::StringView part, StyleProperty property,
                                          ControlState state) const
{
    const StyleValue* value = FindWinning(view, state, part, property);
    // Null means either that no matching rule declares the property or that the winner is not a
    // Drawable. The pointer carries no reference of its own.
    return value ? value->AsDrawable() : nullptr;
}

core::Color StyleSheet::ResolvePartColor(const View& view, core::StringView part, StyleProperty property,
                                         ControlState state, core::Color fallback) const
{
    return KindOr(FindWinning(view, state, part, property), &StyleValue::AsColor, fallback);
}

float StyleSheet::ResolvePartFloat(const View& view, core::StringView part, StyleProperty property,
                                   ControlState state, float fallback) const
{
    return KindOr(FindWinning(view, state, part, property), &StyleValue::AsFloat, fallback);
}

} // namespace foundation::ui
