// Style resolution for views: the per-view cache of matched rules, the cascade across the global,
// local and inline sheets, keywords, variables and inheritance, the typed resolvers controls call
// while measuring and drawing, inline styles and classes, and style transitions (property
// interpolation and the cross-fade between control states' looks).
#include "Foundation/UiCore/Style/StyleSheet.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"
#include "Foundation/UiCore/View.h"

#include <algorithm>

namespace foundation::ui {

namespace {

// Ancestor sheets are gathered into a fixed buffer: deeper nesting keeps only the nearest ones.
constexpr uint32_t kMaxScopeSheets = 64;

// Each curve maps 0 to 0 and 1 to 1. At t = 0.25 they give 0.25, 0.0625 and 0.4375 in the order of
// the cases, and the default gives 0.125. A byte that matches no case also takes the default
// curve.
float Eased(float t, uint8_t easing) noexcept
{
    switch (static_cast<TransitionEasing>(easing))
    {
    case TransitionEasing::Linear:
        return t;
    case TransitionEasing::EaseIn:
        return t * t;
    case TransitionEasing::EaseOut:
        return 1.0f - (1.0f - t) * (1.0f - t);
    default:
        return t < 0.5f ? 2.0f * t * t : 1.0f - 2.0f * (1.0f - t) * (1.0f - t);
    }
}

float EasedProgress(float elapsed, float delay, float duration, uint8_t easing) noexcept
{
    // A duration of zero or less counts as finished, which also avoids the division. During the
    // delay the quotient is negative and clamps to 0, so the start value holds. With delay 0.1 and
    // duration 0.5, an elapsed time of 0.35 gives 0.5.
    float t = 1.0f;
    if (duration > 0.0f)
        t = std::clamp((elapsed - delay) / duration, 0.0f, 1.0f);
    return Eased(t, easing);
}

float EasedProgress(const View::StyleTransition& t) noexcept
{
    return EasedProgress(t.elapsed, t.delay, t.duration, t.easing);
}

bool IsNumber(StyleValueKind kind) noexcept { return kind == StyleValueKind::Float || kind == StyleValueKind::Length; }

// Values a transition can blend between: numbers of either form, or two of the same kind among
// colour, thickness, drawable and shadow.
bool CanInterpolate(const StyleValue& a, const StyleValue& b) noexcept
{
    const StyleValueKind ka = a.GetKind(), kb = b.GetKind();
    if (IsNumber(ka) && IsNumber(kb))
        return true;
    if (ka != kb)
        return false;
    return ka == StyleValueKind::Color || ka == StyleValueKind::Thickness || ka == StyleValueKind::Drawable ||
           ka == StyleValueKind::Shadow;
}

// Functions that return references need something that outlives the call when there is no value;
// this shared empty value is it.
const StyleValue& NoValue() noexcept
{
    static const StyleValue none;
    return none;
}

} // namespace

// ---------------------------------------------------------------- cache

template <typename Visit>
void View::ForEachSheetInScope(Visit&& visit) const
{
    // Sheets are visited from weakest to strongest: global, then local sheets from the farthest
    // ancestor down to this view, then inline. Readers of the matched rules scan from the back, so
    // this order is the precedence between sheets.
    if (m_context)
        if (StyleSheet* global = m_context->GetStyleSheet())
            visit(*global);
    // The walk goes upward from this view, so the nearest sheet lands first in the buffer.
    // Emptying it from the end turns that round and visits the nearest sheet last.
    const StyleSheet* locals[kMaxScopeSheets];
    uint32_t count = 0;
    for (const View* v = this; v && count < kMaxScopeSheets; v = v->m_parent)
        if (v->m_localSheet)
            locals[count++] = v->m_localSheet.Get();
    while (count > 0)
        visit(*locals[--count]);
    if (m_inlineSheet)
        visit(*m_inlineSheet);
}

// The cache is keyed by control state, style generation, sheet epoch and the sum of the versions
// of the sheets in scope. A mismatch in any of them leads to a rebuild.
const StyleCache& View::CheckStyleCache(uint32_t pass) const
{
    const StyleCache& c = m_styleCache;
    const ControlState state = GetControlState();
    const uint32_t generation = m_context ? m_context->StyleGeneration() : 0;
    const uint32_t epoch = m_context ? m_context->SheetEpoch() : 0;
    uint32_t versionSum = 0;
    bool anySheet = true;
    // During a pass the memo already holds the local sheets' version total, so the walk over the
    // ancestors is saved. The global and inline sheets are added here.
    if (const PassMemo* memo = PassInfo())
    {
        const StyleSheet* global = m_context ? m_context->GetStyleSheet() : nullptr;
        versionSum = (global ? global->Version() : 0u) + memo->localSheetVersions +
                     (m_inlineSheet ? m_inlineSheet->Version() : 0u);
        anySheet = global || memo->anyLocalSheet || m_inlineSheet;
    }
    else
        ForEachSheetInScope([&](const StyleSheet& sheet) { versionSum += sheet.Version(); });
    // Without a context the generation and epoch read as 0 and cannot report a change, so such a
    // view never counts as current.
    const bool current = c.valid && m_context && c.controlState == state && c.styleGeneration == generation &&
                         c.sheetEpoch == epoch && c.sheetVersionSum == versionSum;
    // Without a sheet in scope matching finds nothing whatever the key: an empty cache is already
    // what a rebuild would leave, short of the key itself.
    if (!current && !anySheet && c.valid && !m_context && c.matchedRules.IsEmpty() && !IsTransitioning())
    {
        m_styleCache.styleGeneration = generation;
        m_styleCache.sheetEpoch = epoch;
        m_styleCache.sheetVersionSum = versionSum;
        m_styleCache.controlState = state;
    }
    else if (!current)
        RebuildStyleCache(state, generation, epoch, versionSum);
    // Written only if the pass the caller saw is still the active one, so a result is not marked
    // as checked for a different pass.
    if (pass != 0 && ActivePassStamp() == pass)
        m_pass.styleStamp = pass;
    return m_styleCache;
}

void View::RebuildStyleCache(ControlState state, uint32_t generation, uint32_t epoch, uint32_t versionSum) const
{
    StyleCache& c = m_styleCache;
    // Only a new control state or generation animates; new or edited sheets switch at once.
    const bool animate = c.valid && m_context && c.sheetEpoch == epoch && c.sheetVersionSum == versionSum;
    // Filled only when animating and read only then, so the array can stay uninitialised
    // otherwise.
    StyleRule const* previous[kStylePropertyCount];
    const ControlState previousState = c.controlState;
    // The old winners must be copied before the cache is cleared below, since BeginTransitions
    // compares them with the new ones.
    if (animate)
        for (uint32_t p = 0; p < kStylePropertyCount; ++p)
            previous[p] = c.Winner(StyleProperty(p));
    else
        DropTransitions();

    c.matchedRules.Clear();
    ForEachSheetInScope(
        [&](const StyleSheet& sheet) { sheet.CollectMatching(*this, state, {}, c.matchedRules); });
    StyleRule const* winners[kStylePropertyCount] = {};
    uint64_t mask = 0;
    uint32_t taken = 0;
    // Goes from the strongest rule to the weakest, so the first rule to claim a property keeps it.
    // The scan stops early once every property has a winner.
    for (uint64_t i = c.matchedRules.Size(); i-- > 0 && taken < kStylePropertyCount;)
    {
        const StyleRule* rule = c.matchedRules[i];
        for (uint64_t e = 0; e < rule->PropertyCount(); ++e)
        {
            const uint32_t p = static_cast<uint32_t>(rule->GetProperty(e).property);
            // The range test protects both the array index and the shift below.
            if (p < kStylePropertyCount && !winners[p])
            {
                winners[p] = rule;
                mask |= uint64_t(1) << p;
                ++taken;
            }
        }
    }
    c.styledMask = mask;
    // Winners are stored without gaps in ascending property order, one for each bit set in
    // styledMask. The mask and this list must change together.
    c.winners.Clear();
    for (uint32_t p = 0; p < kStylePropertyCount; ++p)
        if (winners[p])
            c.winners.PushBack(winners[p]);
    c.styleGeneration = generation;
    c.sheetEpoch = epoch;
    c.sheetVersionSum = versionSum;
    c.controlState = state;
    // The key and the valid flag must be in place before transitions begin, because
    // BeginTransitions resolves styles through this same cache.
    c.valid = true;
    if (animate)
        const_cast<View*>(this)->BeginTransitions(previous, previousState, state);
}

// ---------------------------------------------------------------- cascade

StyleValue View::RawStyleValue(StyleProperty property) const
{
    // Returns a copy of what the winning rule holds, with no keyword, variable, inheritance or
    // transition applied.
    const uint32_t p = static_cast<uint32_t>(property);
    if (p >= kStylePropertyCount)
        return {};
    const StyleRule* winner = EnsureStyleCache().Winner(property);
    const StyleValue* value = winner ? winner->FindValue(property) : nullptr;
    return value ? *value : StyleValue();
}

// The result refers to a rule's value, to scratch or to the shared empty value. It is usable only
// until scratch is written again or the rules change, so callers must not reuse scratch while they
// hold it.
const StyleValue& View::ComputedStyleRef(StyleProperty property, StyleValue& scratch) const
{
    const uint32_t p = static_cast<uint32_t>(property);
    if (p >= kStylePropertyCount)
        return NoValue();
    const StyleRule* winner = EnsureStyleCache().Winner(property);
    if (const StyleValue* raw = winner ? winner->FindValue(property) : nullptr)
    {
        // Plain values are returned without a copy, which is the cheap route for ordinary rules.
        if (!raw->NeedsResolution())
            return *raw;
        scratch = ResolveKeywords(property, *raw, 0);
        // "initial" stops inheritance as well.
        if (!scratch.IsNone() || raw->GetKind() == StyleValueKind::Initial)
            return scratch;
    }
    // Also reached when a variable resolved to nothing. Asking the parent for its resolved value,
    // not its computed one, makes an inheriting child follow a transition running on the parent.
    if (StylePropertyInherits(property) && m_parent)
        return m_parent->ResolvedStyleRef(property, scratch);
    return NoValue();
}

StyleValue View::ComputeStyle(StyleProperty property) const
{
    StyleValue scratch;
    return ComputedStyleRef(property, scratch);
}

const View::StyleTransition* View::ValueTransition(StyleProperty property) const noexcept
{
    if (!m_transitionState)
        return nullptr;
    // A drawable transition gives null, so resolvers see the end value at once while the drawing
    // code does the fade.
    for (const StyleTransition& t : m_transitionState->transitions)
        if (t.property == property)
            return t.to.GetKind() == StyleValueKind::Drawable ? nullptr : &t;
    return nullptr;
}

const StyleValue& View::ResolvedStyleRef(StyleProperty property, StyleValue& scratch) const
{
    // Must come before the transition lookup: it brings the cache up to date, and a rebuild there
    // can start or drop the transition looked for next.
    const StyleValue& computed = ComputedStyleRef(property, scratch);
    // Drawables are cross-faded while drawing instead (CurrentDrawBlend).
    if (const StyleTransition* t = ValueTransition(property))
    {
        scratch = LerpStyleValue(t->from, t->to, EasedProgress(*t));
        return scratch;
    }
    return computed;
}

StyleValue View::ResolveStyle(StyleProperty property) const
{
    StyleValue scratch;
    return ResolvedStyleRef(property, scratch);
}

// Turns a keyword into a concrete value or into none. The depth counts variable steps, so
// references that lead back to themselves end.
StyleValue View::ResolveKeywords(StyleProperty property, const StyleValue& value, int depth) const
{
    switch (value.GetKind())
    {
    case StyleValueKind::Variable: {
        StyleValue r = ResolveVariableValue(value, depth);
        // A variable may itself hold a keyword such as inherit, which has a meaning only for the
        // property at hand and is therefore resolved here with that property.
        if (depth < kMaxVariableDepth && r.NeedsResolution())
            return ResolveKeywords(property, r, depth + 1);
        return r;
    }
    case StyleValueKind::Initial:
        return {};
    case StyleValueKind::Inherit:
        // An explicit inherit takes the parent's value even for a property that does not inherit
        // by itself.
        return m_parent ? m_parent->ResolveStyle(property) : StyleValue();
    default:
        return value;
    }
}

// The custom property is tried first and the reference's own fallback second. If the result is yet
// another reference, the search continues one level deeper, and at kMaxVariableDepth it yields
// none.
StyleValue View::ResolveVariableValue(const StyleValue& value, int depth) const
{
    const VariableReference* reference = value.Variable();
    if (!reference || depth >= kMaxVariableDepth)
        return {};
    StyleValue r = CustomPropertyAt(reference->Hash(), reference->Name(), depth);
    if (r.IsNone())
        r = VariableFallback(*reference);
    if (r.GetKind() == StyleValueKind::Variable)
        return ResolveVariableValue(r, depth + 1);
    return r;
}

StyleValue View::CustomProperty(core::StringView name) const
{
    return CustomPropertyAt(detail::StyleNameHash(name), name, 0);
}

StyleValue View::CustomPropertyAt(uint64_t hash, core::StringView name, int depth) const
{
    // The nearest view that defines the name wins, and within one view the strongest matching
    // rule, hence the backward scan.
    for (const View* v = this; v; v = v->m_parent)
    {
        const StyleCache& c = v->EnsureStyleCache();
        for (uint64_t i = c.matchedRules.Size(); i-- > 0;)
        {
            const StyleValue* found = c.matchedRules[i]->FindCustom(hash, name);
            // A reference found on an ancestor is followed from this view, not from that ancestor,
            // so definitions closer to this view take part.
            if (!found)
                continue;
            // One chain of references, however it passes through custom properties, is bounded.
            if (found->GetKind() == StyleValueKind::Variable)
                return ResolveVariableValue(*found, depth + 1);
            return *found;
        }
    }
    return {};
}

// ---------------------------------------------------------------- typed resolvers

core::Color View::ResolveStyleColor(StyleProperty property, core::Color fallback) const
{
    StyleValue scratch;
    // A value that does not convert is treated like a missing one and gives the fallback. The
    // other typed resolvers handle this in the same way.
    const core::Optional<core::Color> c = ResolvedStyleRef(property, scratch).AsColor();
    return c ? *c : fallback;
}

float View::ResolveStyleFloat(StyleProperty property, float fallback) const
{
    // Goes through the length resolver so that rules may use units. Percentages resolve against 0.
    return ResolveStyleLength(property, 0.0f, fallback);
}

Thickness View::ResolveStyleThickness(StyleProperty property, Thickness fallback) const
{
    StyleValue scratch;
    const core::Optional<Thickness> t = ResolvedStyleRef(property, scratch).AsThickness();
    return t ? *t : fallback;
}

float View::ResolveStyleLength(StyleProperty property, float basis, float fallback) const
{
    StyleValue scratch;
    const StyleValue& v = ResolvedStyleRef(property, scratch);
    // A bare number is returned as it is; only lengths go through the scale and the basis.
    if (const core::Optional<float> f = v.AsFloat())
        return *f;
    const core::Optional<Unit> u = v.AsLength();
    if (!u)
        return fallback;
    float font = 16.0f;
    // The font size is fetched only for em lengths. For the font size property itself this view
    // cannot be asked, as the call would recurse without end, so the parent is used, and without a
    // parent 16.
    if (u->em != 0.0f)
    {
        // An em of "font-size" itself is the parent's size.
        const View* basisView = property == StyleProperty::FontSize ? m_parent : this;
        font = basisView ? basisView->ResolveStyleLength(StyleProperty::FontSize, 0.0f, 16.0f) : 16.0f;
    }
    return ResolveUnit(*u, LayoutDpi(), basis, font);
}

Drawable* View::ResolveStyleDrawable(StyleProperty property) const
{
    StyleValue scratch;
    const StyleValue& v = ResolvedStyleRef(property, scratch);
    // A computed value lives in the scratch copy; the rule or the transition holds it too.
    return v.AsDrawable();
}

bool View::ResolveStyleBool(StyleProperty property, bool fallback) const
{
    StyleValue scratch;
    const core::Optional<bool> b = ResolvedStyleRef(property, scratch).AsBool();
    return b ? *b : fallback;
}

core::String View::ResolveStyleString(StyleProperty property, core::StringView fallback) const
{
    StyleValue scratch;
    const core::Optional<core::StringView> s = ResolvedStyleRef(property, scratch).AsString();
    // Builds an owned string because the view behind s may point into scratch, which dies on
    // return.
    return core::String(s ? *s : fallback);
}

core::Optional<BoxShadow> View::ResolveStyleBoxShadow(StyleProperty property) const
{
    StyleValue scratch;
    return ResolvedStyleRef(property, scratch).AsShadow();
}

TransitionList* View::ResolveStyleTransitions(StyleProperty property) const
{
    StyleValue scratch;
    return ResolvedStyleRef(property, scratch).AsTransitions();
}

core::String View::ResolveStyleFontFamily() const
{
    StyleValue scratch;
    if (const core::Optional<core::StringView> s = ResolvedStyleRef(StyleProperty::FontFamily, scratch).AsString())
        return core::String(*s);
    // Without a styled family the font service's default is used, and without a context or service
    // the name is empty.
    if (m_context && m_context->FontService())
        return core::String(m_context->FontService()->DefaultFontFamily());
    return {};
}

core::String View::ResolveStyleFontFamily(core::StringView family) const
{
    return family.IsEmpty() ? ResolveStyleFontFamily() : core::String(family);
}

// ---------------------------------------------------------------- part styles

StyleValue View::ResolvePartStyle(core::StringView part, StyleProperty property, ControlState state) const
{
    if (static_cast<uint32_t>(property) >= kStylePropertyCount)
        return {};
    // Part styles are not cached: each call matches all sheets in scope again for the given part
    // and state. They also neither inherit nor follow transitions.
    core::Array<StyleRule const*> matched(MemoryAllocator());
    ForEachSheetInScope([&](const StyleSheet& sheet) { sheet.CollectMatching(*this, state, part, matched); });
    // The strongest rule that holds the property decides, even if its value then resolves to none;
    // weaker rules are not tried.
    for (uint64_t i = matched.Size(); i-- > 0;)
        if (const StyleValue* value = matched[i]->FindValue(property))
            return ResolveKeywords(property, *value, 0);
    return {};
}

core::Color View::ResolvePartColor(core::StringView part, StyleProperty property, ControlState state,
                                   core::Color fallback) const
{
    const core::Optional<core::Color> c = ResolvePartStyle(part, property, state).AsColor();
    return c ? *c : fallback;
}

float View::ResolvePartFloat(core::StringView part, StyleProperty property, ControlState state, float fallback) const
{
    // There is no length step here, unlike in ResolveStyleFloat: a value that AsFloat does not
    // accept gives the fallback.
    const core::Optional<float> f = ResolvePartStyle(part, property, state).AsFloat();
    return f ? *f : fallback;
}

Drawable* View::ResolvePartDrawable(core::StringView part, StyleProperty property, ControlState state) const
{
    // The matched rule (or the custom property it names) keeps the drawable alive.
    return ResolvePartStyle(part, property, state).AsDrawable();
}

// ---------------------------------------------------------------- inline styles and sheets

StyleSheet* View::InlineSheet() const noexcept { return m_inlineSheet.Get(); }

StyleSheet& View::EnsureInlineSheet()
{
    // Created on first use, so views without inline styles carry no sheet. A new sheet changes
    // what is in scope, hence the style invalidation.
    if (!m_inlineSheet)
    {
        m_inlineSheet = core::MakeRef<StyleSheet>(MemoryAllocator());
        InvalidateStyle();
    }
    return *m_inlineSheet;
}

namespace {

template <typename T>
void SetInlineValue(View& view, StyleSheet& sheet, core::StringView part, bool isPart, StyleProperty property,
                    T&& value)
{
    // The part flag decides which rule is used, not whether the name is empty. If no rule can be
    // had, nothing changes and the view is not invalidated.
    StyleRule* rule = isPart ? sheet.GetOrCreateInlinePartRule(part) : sheet.GetOrCreateInlineElementRule();
    if (!rule)
        return;
    rule->Set(property, static_cast<T&&>(value));
    view.Invalidate();
}

} // namespace

void View::SetStyle(StyleProperty property, core::Color color)
{
    SetInlineValue(*this, EnsureInlineSheet(), {}, false, property, color);
}
void View::SetStyle(StyleProperty property, float number)
{
    SetInlineValue(*this, EnsureInlineSheet(), {}, false, property, number);
}
void View::SetStyle(StyleProperty property, Thickness thickness)
{
    SetInlineValue(*this, EnsureInlineSheet(), {}, false, property, thickness);
}
void View::SetStyle(StyleProperty property, bool flag)
{
    SetInlineValue(*this, EnsureInlineSheet(), {}, false, property, flag);
}
void View::SetStyle(StyleProperty property, core::RefPtr<Drawable> drawable)
{
    // The cast moves the reference along, so the drawable passes into the rule without an extra
    // count change here.
    SetInlineValue(*this, EnsureInlineSheet(), {}, false, property, static_cast<core::RefPtr<Drawable>&&>(drawable));
}
void View::SetStyle(StyleProperty property, core::StringView text)
{
    SetInlineValue(*this, EnsureInlineSheet(), {}, false, property, text);
}
void View::SetPartStyle(core::StringView part, StyleProperty property, core::Color color)
{
    // Part values live in a rule of their own for each part, and ResolvePartStyle finds them by
    // matching that part name.
    SetInlineValue(*this, EnsureInlineSheet(), part, true, property, color);
}
void View::SetPartStyle(core::StringView part, StyleProperty property, float number)
{
    SetInlineValue(*this, EnsureInlineSheet(), part, true, property, number);
}
void View::SetPartStyle(core::StringView part, StyleProperty property, core::RefPtr<Drawable> drawable)
{
    SetInlineValue(*this, EnsureInlineSheet(), part, true, property, static_cast<core::RefPtr<Drawable>&&>(drawable));
}

void View::ClearInlineStyle(StyleProperty property)
{
    // Looks for the element rule without creating one. Removing a property that was never set
    // inline causes no invalidation.
    StyleRule* rule = m_inlineSheet ? m_inlineSheet->FindInlineElementRule() : nullptr;
    if (rule && rule->Remove(property))
        Invalidate();
}

void View::ClearInlineStyles()
{
    if (!m_inlineSheet || m_inlineSheet->IsEmpty())
        return;
    m_inlineSheet = nullptr;
    // The cache may name rules of the sheet just freed, and a new inline sheet can reach the same
    // version sum: rebuild without transitions from those rules.
    m_styleCache.valid = false;
    Invalidate();
}

StyleValue View::GetInlineStyle(StyleProperty property) const
{
    // Reports only what was set inline, with keywords and variables left unresolved, and ignores
    // all other sheets.
    const StyleRule* rule = m_inlineSheet ? m_inlineSheet->FindInlineElementRule() : nullptr;
    const StyleValue* value = rule ? rule->FindValue(property) : nullptr;
    return value ? *value : StyleValue();
}

bool View::HasInlineStyle(StyleProperty property) const noexcept
{
    const StyleRule* rule = m_inlineSheet ? m_inlineSheet->FindInlineElementRule() : nullptr;
    return rule && rule->FindValue(property);
}

bool View::HasAnyInlineStyles() const noexcept { return m_inlineSheet && !m_inlineSheet->IsEmpty(); }

void View::SetLocalStyleSheet(core::RefPtr<StyleSheet> sheet)
{
    // Setting the same sheet again must not discard caches, since the call below affects more than
    // this view.
    if (sheet.Get() == m_localSheet.Get())
        return;
    m_localSheet = static_cast<core::RefPtr<StyleSheet>&&>(sheet);
    // The sheet applies to the whole subtree, so descendants must match again too. The new epoch
    // tells them, and it also makes them switch without animation.
    InvalidateStyleSheets();
}

// ---------------------------------------------------------------- classes and invalidation

void View::AddClass(core::StringView name)
{
    const uint64_t hash = detail::StyleNameHash(name);
    // A name is stored at most once, which RemoveClass relies on when it stops at the first match.
    if (HasClassHashed(hash, name))
        return;
    m_classes.PushBack(StyleClass{hash, core::String(name)});
    InvalidateStyle();
}

void View::RemoveClass(core::StringView name)
{
    const uint64_t hash = detail::StyleNameHash(name);
    for (uint64_t i = 0; i < m_classes.Size(); ++i)
    {
        // The hash rejects most names cheaply, and the text comparison settles the case where two
        // names share a hash.
        if (m_classes[i].hash != hash || m_classes[i].name.GetView() != name)
            continue;
        m_classes.RemoveAt(i);
        InvalidateStyle();
        return;
    }
}

void View::ToggleClass(core::StringView name)
{
    if (HasClass(name))
        RemoveClass(name);
    else
        AddClass(name);
}

void View::InvalidateStyle()
{
    // Without a context only this view's cache knows; the pass memos of its subtree must go too.
    InvalidatePassMemos();
    MarkRedraw();
    if (m_context)
    {
        // The cache is left valid on purpose: RebuildStyleCache animates only from a valid cache,
        // so a class change can still transition. Clearing the flag here would make every such
        // change jump.
        m_context->InvalidateStyles();
        m_context->MarkNeedsLayout();
    }
    else
        m_styleCache.valid = false;
}

void View::InvalidateStyleSheets()
{
    InvalidatePassMemos();
    // A changed set of sheets must not animate, and an invalid cache makes the next rebuild drop
    // running transitions.
    m_styleCache.valid = false;
    MarkRedraw();
    if (m_context)
    {
        m_context->BumpSheetEpoch();
        m_context->MarkNeedsLayout();
    }
}

// ---------------------------------------------------------------- transitions

View::TransitionState& View::EnsureTransitionState()
{
    // Allocated when the first transition starts, so views that never animate hold only a pointer.
    if (!m_transitionState)
        m_transitionState = MemoryAllocator().New<TransitionState>();
    return *m_transitionState;
}

void View::DropTransitions() const noexcept
{
    if (!m_transitionState)
        return;
    // The state object is kept for reuse. The registration flag stays set, and the next
    // AdvanceTransitions finds nothing running and clears it.
    m_transitionState->transitions.Clear();
    m_transitionState->active = false;
}

void View::BeginTransitions(const StyleRule* const* previousRules, ControlState previous, ControlState current)
{
    // The specs pointer refers into this value, so the copy has to live until the end of the
    // method. The list comes from the new state's style, which therefore sets the timing in both
    // directions.
    const StyleValue specsValue = ComputeStyle(StyleProperty::Transition);
    const TransitionList* specs = specsValue.AsTransitions();
    if (!specs || specs->Specs().IsEmpty())
        return;
    const StyleCache& cache = m_styleCache;
    bool started = false;
    for (uint32_t p = 0; p < kStylePropertyCount; ++p)
    {
        const auto property = static_cast<StyleProperty>(p);
        // Winners are compared by rule, not by value: an unchanged rule for this property starts
        // nothing, which settles the usual case without resolving anything.
        if (!StylePropertyAnimated(property) || previousRules[p] == cache.Winner(property))
            continue;
        const TransitionSpec* spec = specs->Find(property);
        // Written as a negation so that a NaN duration is rejected together with zero and negative
        // ones.
        if (!spec || !(spec->duration > 0.0f))
            continue;
        StyleTransition* running = nullptr;
        if (m_transitionState)
            for (StyleTransition& t : m_transitionState->transitions)
                if (t.property == property)
                    running = &t;
        StyleValue start;
        // An interrupted transition continues from what is on screen: a linear one from 0 to 10
        // that is 30 percent through restarts at 3.
        if (running)
            start = LerpStyleValue(running->from, running->to, EasedProgress(*running));
        else if (const StyleValue* old = previousRules[p] ? previousRules[p]->FindValue(property) : nullptr)
            start = ResolveKeywords(property, *old, 0);
        // If no earlier rule gave a value, an inheriting property was showing the parent's, so
        // that is where it starts.
        if (start.IsNone() && !running && StylePropertyInherits(property) && m_parent)
            start = m_parent->ResolveStyle(property);
        if (start.IsNone())
            continue;
        // Takes the computed value, since the resolved one would contain the transition still
        // running and not its goal.
        StyleValue end = ComputeStyle(property);
        if (end.IsNone() || StyleValueEquivalent(start, end) || !CanInterpolate(start, end))
            continue;
        // Only drawables are blended for the background. CanInterpolate has already required equal
        // kinds, so testing the start is enough.
        if (property == StyleProperty::Background && start.GetKind() != StyleValueKind::Drawable)
            continue;
        TransitionState& state = EnsureTransitionState();
        if (!running)
            running = &state.transitions.EmplaceBack();
        // A running entry is overwritten in place, so a property has at most one transition and
        // lookups may stop at the first hit.
        running->property = property;
        running->from = static_cast<StyleValue&&>(start);
        running->to = static_cast<StyleValue&&>(end);
        running->elapsed = 0.0f;
        running->duration = spec->duration;
        running->delay = spec->delay;
        running->easing = static_cast<uint8_t>(spec->easing);
        started = true;
    }
    bool crossFading = false;
    const TransitionSpec* fade = specs->Find(StyleProperty::Background);
    // The cross-fade between control states takes its timing from the background entry, but it
    // runs on the state change alone, even if the background value stays the same.
    if (current != previous && fade && fade->duration > 0.0f)
    {
        TransitionState& state = EnsureTransitionState();
        // A reversal starts from the look on screen, not from the state that was left.
        ControlState shown = previous;
        // Two states cannot be averaged, so the one that dominates at the moment is taken. Leaving
        // A for B and returning at 30 percent finds A still shown, equal to the new state, so no
        // cross-fade runs.
        if (state.active)
            shown = EasedProgress(state.elapsed, state.delay, state.duration, state.easing) < 0.5f ? state.fromState
                                                                                                  : state.toState;
        state.active = current != shown;
        state.fromState = shown;
        state.toState = current;
        state.elapsed = 0.0f;
        state.duration = fade->duration;
        state.delay = fade->delay;
        state.easing = static_cast<uint8_t>(fade->easing);
        crossFading = state.active;
    }
    if (started || crossFading)
        RegisterTransitioning();
}

void View::RegisterTransitioning()
{
    // The flag keeps a view from being registered twice while it is already being advanced.
    if (!m_context || m_transitionRegistered)
        return;
    m_context->RegisterTransitioning(this);
    m_transitionRegistered = true;
}

// The result tells the caller whether the view still needs further steps; on false the
// registration flag is cleared as well, so a later transition registers afresh.
bool View::AdvanceTransitions(float dt)
{
    if (!m_transitionState)
    {
        m_transitionRegistered = false;
        return false;
    }
    TransitionState& state = *m_transitionState;
    bool layout = false;
    // Runs backward because RemoveAtSwap fills the gap with the last entry, which by then has
    // already been advanced. A forward loop would skip it.
    for (uint64_t i = state.transitions.Size(); i-- > 0;)
    {
        StyleTransition& t = state.transitions[i];
        t.elapsed += dt;
        // Noted before the entry can be removed, so the last step, where the value reaches its
        // end, still triggers a layout.
        layout = layout || !StylePropertyVisualOnly(t.property);
        if (t.elapsed >= t.delay + t.duration)
            state.transitions.RemoveAtSwap(i);
    }
    if (state.active)
    {
        state.elapsed += dt;
        if (state.elapsed >= state.delay + state.duration)
            state.active = false;
    }
    MarkRedraw();
    if (m_context)
    {
        if (layout)
            m_context->MarkNeedsLayout();
        else
            m_context->MarkNeedsRedraw();
    }
    if (!state.transitions.IsEmpty() || state.active)
        return true;
    m_transitionRegistered = false;
    return false;
}

// Reports two independent blends: one between control states and one between two background
// drawables. Either can run without the other, and with no transition state the default blend is
// returned.
DrawBlend View::CurrentDrawBlend() const noexcept
{
    DrawBlend blend;
    if (!m_transitionState)
        return blend;
    const TransitionState& state = *m_transitionState;
    if (state.active)
    {
        blend.stateBlendActive = true;
        blend.fromState = state.fromState;
        blend.toState = state.toState;
        blend.stateBlend = EasedProgress(state.elapsed, state.delay, state.duration, state.easing);
    }
    for (const StyleTransition& t : state.transitions)
    {
        if (t.property != StyleProperty::Background || t.from.GetKind() != StyleValueKind::Drawable)
            continue;
        // These are plain pointers into the transition's values, so the blend is meant for use
        // right away, before transitions advance or are cleared.
        blend.fromDrawable = t.from.AsDrawable();
        blend.toDrawable = t.to.AsDrawable();
        blend.drawableBlend = EasedProgress(t);
    }
    return blend;
}

void View::ClearTransitions()
{
    // Cleared even without a state object, so the view can register again later.
    m_transitionRegistered = false;
    if (!m_transitionState)
        return;
    // Uses the same allocator call as EnsureTransitionState, and the pointer is reset so that a
    // second call does nothing.
    MemoryAllocator().Delete(m_transitionState);
    m_transitionState = nullptr;
}

uint64_t View::ActiveTransitionCount() const noexcept
{
    // Counts property transitions only; a cross-fade between control states is not included.
    return m_transitionState ? m_transitionState->transitions.Size() : 0;
}

bool View::IsTransitioning() const noexcept
{
    // Includes the cross-fade, so this can be true while ActiveTransitionCount is 0.
    return m_transitionState && (!m_transitionState->transitions.IsEmpty() || m_transitionState->active);
}

} // namespace foundation::ui
