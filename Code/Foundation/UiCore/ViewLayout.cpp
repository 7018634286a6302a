// Measure and layout: the frame every view shares (margins, fixed sizes and limits, padding and
// border around the content, snapping to whole device pixels) and the default behaviour of
// groups (children stacked at the content origin, absolute children placed by their edges) and
// roots (every child fills the root).
#include "Foundation/UiCore/View.h"

#include <algorithm>
#include <cmath>

namespace foundation::ui {

namespace {

// Nearest integer, halves away from zero, bit for bit std::round (the sign of a zero result
// included) without the library call. From 2^23 up every float is whole, and NaN falls through.
float SnapToDevicePixel(float v) noexcept
{
    // The test is negated so that NaN, for which every comparison is false, also returns here. The
    // integer cast below is undefined for NaN and for values outside the int32 range, so this
    // guard has to come first.
    if (!(std::fabs(v) < 8388608.0f))
        return v;
    // The cast drops the fraction toward zero, so v - whole keeps the sign of v. For 2.5 the whole
    // part is 2 and the fraction 0.5, which steps up to 3; for -2.5 it steps down to -3.
    const float whole = float(int32_t(v));
    const float rounded = std::fabs(v - whole) >= 0.5f ? whole + std::copysign(1.0f, v) : whole;
    // Restores the sign that the trip through an integer loses: -0.3 has a whole part of 0 and
    // returns -0.0.
    return std::copysign(rounded, v);
}

// A coefficient of zero counts as absent, which lets Measure skip the font size lookup for units
// with neither part.
bool UnitHasPercentOrEm(const Unit& u) noexcept { return u.percent != 0.0f || u.em != 0.0f; }

// Every property RecomputeEffectiveLayout reads, one bit each.
constexpr uint64_t kLayoutPropertyMask = [] {
    // Runs at compile time. A property that RecomputeEffectiveLayout starts to read must be listed
    // here too, or a rule that sets only that property takes the early return there and has no
    // effect. Property numbers must stay below 64 to fit the mask.
    uint64_t mask = 0;
    for (StyleProperty p : {StyleProperty::Width, StyleProperty::Height, StyleProperty::Margin, StyleProperty::MinWidth,
                            StyleProperty::MinHeight, StyleProperty::MaxWidth, StyleProperty::MaxHeight,
                            StyleProperty::FlexBasis, StyleProperty::Top, StyleProperty::Right, StyleProperty::Bottom,
                            StyleProperty::Left, StyleProperty::FlexGrow, StyleProperty::FlexShrink,
                            StyleProperty::ZIndex, StyleProperty::Position, StyleProperty::AlignSelf,
                            StyleProperty::Overflow})
        mask |= uint64_t(1) << uint32_t(p);
    return mask;
}();

// The same kind of filter for ResolveBoxMetrics: while no rule sets one of these three and nothing
// is transitioning, it skips the cascade.
constexpr uint64_t kBoxPropertyMask = (uint64_t(1) << uint32_t(StyleProperty::Padding)) |
                                      (uint64_t(1) << uint32_t(StyleProperty::Background)) |
                                      (uint64_t(1) << uint32_t(StyleProperty::BorderWidth));

// Raises both limits of one axis to the minimum, then lowers them to the maximum, so a maximum
// below the minimum wins. Unset limits change nothing.
void ApplySizeLimits(float& lo, float& hi, const Unit& min, const Unit& max, float dpi, float basis,
                     float font) noexcept
{
    // With limits 0 to 300, a minimum of 100 and a maximum of 80, this step gives 100 to 300 and
    // the next one 80 to 80.
    if (IsUnitSet(min))
    {
        // A negative result counts as 0, so limits never turn negative through a minimum or
        // maximum.
        const float m = std::max(ResolveUnit(min, dpi, basis, font), 0.0f);
        lo = std::max(lo, m);
        hi = std::max(hi, m);
    }
    if (IsUnitSet(max))
    {
        const float m = std::max(ResolveUnit(max, dpi, basis, font), 0.0f);
        lo = std::min(lo, m);
        hi = std::min(hi, m);
    }
}

} // namespace

// Inside a pass the memo answers without looking for the root. A view that is not attached to a
// root measures at scale 1.
float View::LayoutDpi() const noexcept
{
    if (const PassMemo* pass = PassInfo())
        return pass->dpi;
    const RootView* root = Root();
    if (!root)
        return 1.0f;
    // Layout divides by this value, so a zero or negative scale must not get through.
    return std::max(root->DpiScale(), 0.01f);
}

float View::FontSize() const { return ResolveStyleLength(StyleProperty::FontSize, 0.0f, 16.0f); }

// Accepts null, which counts as out of flow. A view that is hidden but not Gone still takes up
// space.
bool View::IsInFlow(const View* view) noexcept
{
    return view && view->GetVisibility() != Visibility::Gone && !view->Layout().absolute.value;
}

const LayoutStyle& View::DefaultLayoutStyle() noexcept
{
    // One shared constant object, built on first use. Its address stays the same for the life of
    // the program, so views may point at it instead of owning a copy.
    static const LayoutStyle s_default;
    return s_default;
}

void View::SetLayout(const LayoutStyle& layout)
{
    // An equal layout stops here, so setting the same values repeatedly costs no recompute and no
    // invalidation.
    if (layout == DeclaredLayout())
        return;
    // Assigning in place keeps the object's address, which m_effectiveLayout may be holding. Only
    // the first call allocates.
    if (m_declaredLayout)
        *m_declaredLayout = layout;
    else
    {
        core::IAllocator& allocator = core::DefaultAllocator();
        m_declaredLayout = core::UniquePtr<LayoutStyle>(allocator.New<LayoutStyle>(layout), &allocator);
        if (!m_declaredLayout)
            return;
    }
    // The first allocation moves the declared layout to a new address, and new values can change
    // m_sizeRules. Clearing the flag makes RecomputeEffectiveLayout run SetEffectiveLayout again
    // instead of taking its shortcut.
    m_effectiveIsDeclared = false;
    RecomputeEffectiveLayout();
    Invalidate();
}

namespace {

// "width" and "height" from the style: a fill word, a wrap word, a number or a length; any other
// word leaves the field as it was.
bool SizeFromStyle(const StyleValue& v, SizeSpec& out) noexcept
{
    // Words are tested first, and an unknown word ends the attempt with false, so the caller
    // leaves the field undeclared.
    if (const core::Optional<core::StringView> word = v.AsString())
    {
        for (const char8_t* fill : {u8"match", u8"match-parent", u8"fill", u8"stretch"})
            if (*word == fill)
            {
                out.mode = SizeMode::Fill;
                return true;
            }
        for (const char8_t* wrap : {u8"wrap-content", u8"wrap", u8"auto"})
            if (*word == wrap)
            {
                out.mode = SizeMode::WrapContent;
                return true;
            }
        return false;
    }
    if (const core::Optional<float> f = v.AsFloat())
    {
        out = SizeSpec::Fixed(*f);
        return true;
    }
    if (const core::Optional<Unit> u = v.AsLength())
    {
        out.mode = SizeMode::Length;
        out.length = *u;
        return true;
    }
    return false;
}

// A bare number goes into the plain part of a fresh unit, so no percentage or em survives from the
// old value. On failure the output is untouched, which lets callers pass the field itself.
bool UnitFromStyle(const StyleValue& v, Unit& out) noexcept
{
    if (const core::Optional<float> f = v.AsFloat())
    {
        out = Unit{};
        out.plain = *f;
        return true;
    }
    if (const core::Optional<Unit> u = v.AsLength())
    {
        out = *u;
        return true;
    }
    return false;
}

// Words outside these, "auto" included, give an empty result, so the view's own alignment stays
// unset.
core::Optional<AlignSelf> AlignFromWord(core::StringView word) noexcept
{
    if (word == u8"start" || word == u8"flex-start")
        return AlignSelf::Start;
    if (word == u8"end" || word == u8"flex-end")
        return AlignSelf::End;
    if (word == u8"center")
        return AlignSelf::Center;
    if (word == u8"stretch")
        return AlignSelf::Stretch;
    if (word == u8"baseline")
        return AlignSelf::Baseline;
    return {};
}

} // namespace

void View::RefreshEffectiveLayout()
{
    // A parent refreshes its children before measuring them, and a child may be measured more
    // than once: once per pass is enough.
    const uint32_t pass = ActivePassStamp();
    // A stamp of 0 means that no pass is running. Then nothing is remembered and each call
    // recomputes.
    if (pass != 0 && m_pass.layoutStamp == pass)
        return;
    RecomputeEffectiveLayout();
    if (pass != 0)
        m_pass.layoutStamp = pass;
}

void View::RecomputeEffectiveLayout()
{
    const StyleCache& cache = EnsureStyleCache();
    const auto styled = [&](StyleProperty p) { return cache.Styled(p); };
    // Reset before the early return below; otherwise a view would go on clipping after its
    // overflow rule stopped matching.
    m_overflowClip = false;
    // The usual case: no rule sets a layout field, so the declared layout is the effective one.
    if ((cache.styledMask & kLayoutPropertyMask) == 0)
    {
        // The pointer needs changing only when the view comes back from a styled copy or SetLayout
        // cleared the flag. In the steady state this path costs one mask test.
        if (!m_effectiveIsDeclared)
            SetEffectiveLayout(DeclaredLayout());
        m_effectiveIsDeclared = true;
        return;
    }
    m_effectiveIsDeclared = false;

    // Declared fields win; the style sheet completes the others only where a rule sets them.
    LayoutStyle l = DeclaredLayout();
    // All lookups below share this one scratch value, and the reference that value() returns may
    // point into it. Each result must be used up before the next lookup.
    StyleValue scratch;
    const auto value = [&](StyleProperty p) -> const StyleValue& { return ResolvedStyleRef(p, scratch); };

    // The field is marked as declared only when the conversion succeeds, so an unusable style
    // value leaves it as it was.
    const auto size = [&](Declared<SizeSpec>& field, StyleProperty p) {
        if (!field.declared && styled(p) && SizeFromStyle(value(p), field.value))
            field.declared = true;
    };
    size(l.width, StyleProperty::Width);
    size(l.height, StyleProperty::Height);
    if (!l.margin.declared && styled(StyleProperty::Margin))
        if (const core::Optional<Thickness> t = value(StyleProperty::Margin).AsThickness())
            l.margin.Set(*t);
    const auto unit = [&](Declared<Unit>& field, StyleProperty p) {
        if (!field.declared && styled(p) && UnitFromStyle(value(p), field.value))
            field.declared = true;
    };
    unit(l.minWidth, StyleProperty::MinWidth);
    unit(l.minHeight, StyleProperty::MinHeight);
    unit(l.maxWidth, StyleProperty::MaxWidth);
    unit(l.maxHeight, StyleProperty::MaxHeight);
    unit(l.flexBasis, StyleProperty::FlexBasis);
    // Percentages of these resolve against 0.
    const auto number = [&](Declared<float>& field, StyleProperty p) {
        // The field's current value is the fallback, so a style value that is no number keeps it,
        // yet Set still runs. Size and unit fields, by contrast, stay undeclared when the
        // conversion fails.
        if (!field.declared && styled(p))
            field.Set(ResolveStyleLength(p, 0.0f, field.value));
    };
    number(l.top, StyleProperty::Top);
    number(l.right, StyleProperty::Right);
    number(l.bottom, StyleProperty::Bottom);
    number(l.left, StyleProperty::Left);
    number(l.flexGrow, StyleProperty::FlexGrow);
    number(l.flexShrink, StyleProperty::FlexShrink);
    // The cast truncates toward zero, so a styled value of 2.9 becomes 2.
    if (!l.zIndex.declared && styled(StyleProperty::ZIndex))
        l.zIndex.Set(int32_t(ResolveStyleFloat(StyleProperty::ZIndex, float(l.zIndex.value))));
    if (!l.absolute.declared && styled(StyleProperty::Position))
    {
        const core::Optional<core::StringView> word = value(StyleProperty::Position).AsString();
        // Any other word, and any value that is not a word, puts the view in the normal flow.
        l.absolute.Set(word && *word == u8"absolute");
    }
    if (!l.alignSelf && styled(StyleProperty::AlignSelf))
        if (const core::Optional<core::StringView> word = value(StyleProperty::AlignSelf).AsString())
            l.alignSelf = AlignFromWord(*word);
    // Overflow has no declared field to compete with, so the rule alone decides.
    if (styled(StyleProperty::Overflow))
    {
        const core::Optional<core::StringView> word = value(StyleProperty::Overflow).AsString();
        m_overflowClip = word && *word == u8"hidden";
    }
    SetEffectiveLayout(l);
}

void View::SetEffectiveLayout(const LayoutStyle& l) noexcept
{
    // Compares addresses, not contents: the declared object itself is shared, and anything else is
    // copied, because the caller's layout is a local that dies on return.
    if (&l == &DeclaredLayout())
        m_effectiveLayout = &l;
    else
    {
        // The copy is allocated the first time a rule styles the layout and is then reused by
        // assignment, also after the view has gone back to its declared layout for a while.
        if (!m_styledLayout)
        {
            core::IAllocator& allocator = core::DefaultAllocator();
            m_styledLayout = core::UniquePtr<LayoutStyle>(allocator.New<LayoutStyle>(l), &allocator);
        }
        else
            *m_styledLayout = l;
        // Without room for the styled copy the view keeps its declared layout.
        m_effectiveLayout = m_styledLayout ? m_styledLayout.Get() : &DeclaredLayout();
    }
    // Worked out once per change so that Measure can skip unit resolution for views without length
    // sizes or limits.
    m_sizeRules = l.width.value.mode == SizeMode::Length || l.height.value.mode == SizeMode::Length ||
                  IsUnitSet(l.minWidth.value) || IsUnitSet(l.maxWidth.value) || IsUnitSet(l.minHeight.value) ||
                  IsUnitSet(l.maxHeight.value);
}

// Each padding edge is the largest of its three sources, not their sum: a style padding of 4, a
// background that asks for 6 and an own padding of 2 give 6.
BoxMetrics View::ResolveBoxMetrics() const
{
    BoxMetrics metrics;
    metrics.margin = m_effectiveLayout->margin.value;
    // None of the three inherits: without a rule and a transition each resolves to its default.
    if ((EnsureStyleCache().styledMask & kBoxPropertyMask) == 0 && !IsTransitioning())
    {
        const Thickness base = DefaultStylePadding();
        const Thickness own = OwnPaddingField();
        // The zero stands for the missing background's padding.
        metrics.padding = {std::max({base.left, 0.0f, own.left}), std::max({base.top, 0.0f, own.top}),
                           std::max({base.right, 0.0f, own.right}), std::max({base.bottom, 0.0f, own.bottom})};
        return metrics;
    }
    const Thickness base = ResolveStyleThickness(StyleProperty::Padding, DefaultStylePadding());
    const Drawable* background = ResolveStyleDrawable(StyleProperty::Background);
    const Thickness frame = background ? background->DrawablePadding() : Thickness();
    const Thickness own = OwnPaddingField();
    metrics.padding = {std::max({base.left, frame.left, own.left}), std::max({base.top, frame.top, own.top}),
                       std::max({base.right, frame.right, own.right}),
                       std::max({base.bottom, frame.bottom, own.bottom})};
    // One number serves all four edges.
    metrics.border = Thickness(ResolveStyleFloat(StyleProperty::BorderWidth, 0.0f));
    return metrics;
}

void View::Measure(const BoxConstraints& k)
{
    const PassScope pass;
    RefreshEffectiveLayout();
    // Groups read their children's sizes, visibility and position mode while measuring, so the
    // children's layouts must be current before OnMeasure runs.
    RefreshChildEffectiveLayouts();
    const BoxMetrics metrics = ResolveBoxMetrics();
    // Sizes and limits below describe the box inside the margin, and m_measured leaves the margin
    // out as well.
    BoxConstraints outer = k.Deflate(metrics.margin);

    const LayoutStyle& l = *m_effectiveLayout;
    if (m_sizeRules)
    {
        const bool fixedW = l.width.value.mode == SizeMode::Length;
        const bool fixedH = l.height.value.mode == SizeMode::Length;
        // The bases are read before a fixed size overwrites outer, so a percentage limit refers to
        // the space the parent offered and not to the view's own width. An unbounded axis passes 0
        // as its basis.
        const float wBasis = outer.BoundedMaxWidth(0.0f);
        const float hBasis = outer.BoundedMaxHeight(0.0f);
        const float dpi = LayoutDpi();
        const bool needFont = UnitHasPercentOrEm(l.width.value.length) || UnitHasPercentOrEm(l.height.value.length) ||
                              UnitHasPercentOrEm(l.minWidth.value) || UnitHasPercentOrEm(l.maxWidth.value) ||
                              UnitHasPercentOrEm(l.minHeight.value) || UnitHasPercentOrEm(l.maxHeight.value);
        // Looking up the font size may walk up the parents, so it happens only when a unit has a
        // percentage or em part.
        const float font = needFont ? FontSize() : 16.0f;
        // Equal minimum and maximum leave the content no choice of width.
        if (fixedW)
            outer.minWidth = outer.maxWidth = std::max(ResolveUnit(l.width.value.length, dpi, wBasis, font), 0.0f);
        if (fixedH)
            outer.minHeight = outer.maxHeight =
                std::max(ResolveUnit(l.height.value.length, dpi, hBasis, font), 0.0f);
        // Limits come after the fixed size so that they can override it: a width of 300 with a
        // maximum of 200 ends as exactly 200.
        ApplySizeLimits(outer.minWidth, outer.maxWidth, l.minWidth.value, l.maxWidth.value, dpi, wBasis, font);
        ApplySizeLimits(outer.minHeight, outer.maxHeight, l.minHeight.value, l.maxHeight.value, dpi, hBasis, font);
    }

    const Thickness chrome = metrics.Chrome();
    const float chromeW = chrome.left + chrome.right;
    const float chromeH = chrome.top + chrome.bottom;
    // A view measures in one of two ways. It returns its content size here, without padding and
    // border, or it returns a negative x, and then OnMeasure gets the full box and must store the
    // measured size itself.
    const core::Float2 content = OnMeasureContent(outer.Deflate(chrome));
    if (content.x >= 0.0f)
        m_measured = {outer.ConstrainWidth(content.x + chromeW), outer.ConstrainHeight(content.y + chromeH)};
    else
        OnMeasure(outer);
    // Runs last because absolute children resolve against this view's final size less its padding
    // and border, and they never enlarge it.
    MeasureAbsoluteChildren(std::max(m_measured.x - chromeW, 0.0f), std::max(m_measured.y - chromeH, 0.0f));
}

void View::Layout(float x, float y, float width, float height)
{
    const PassScope pass;
    const float dpi = LayoutDpi();
    const Thickness& m = m_effectiveLayout->margin.value;
    // Edges are rounded, not the width. At scale 1 without margins, x 10.4 and width 20.3 give
    // edges 10 and 31; a neighbour that starts at 30.7 also snaps to 31, so no gap or overlap
    // appears.
    const float left = SnapToDevicePixel((x + m.left) * dpi);
    const float top = SnapToDevicePixel((y + m.top) * dpi);
    // Margins wider than the slot give an empty box at the left edge instead of a right edge that
    // lies before it.
    const float right = SnapToDevicePixel((x + m.left + std::max(width - m.left - m.right, 0.0f)) * dpi);
    const float bottom = SnapToDevicePixel((y + m.top + std::max(height - m.top - m.bottom, 0.0f)) * dpi);
    // Bounds are kept in logical units, so the snapped pixel edges are divided back by the scale.
    const float px = left / dpi;
    const float py = top / dpi;
    m_bounds = {px, py, std::max(right / dpi - px, 0.0f), std::max(bottom / dpi - py, 0.0f)};
    // Both child steps follow the bounds, since absolute children are placed from the size just
    // stored.
    OnLayout(m_bounds.x, m_bounds.y, m_bounds.width, m_bounds.height);
    LayoutAbsoluteChildren();
}

void ViewGroup::RefreshChildEffectiveLayouts()
{
    constexpr uint64_t kAhead = 4;
    const uint64_t count = m_children.Size();
    for (uint64_t i = 0; i < count; ++i)
    {
        // Asks for the fields of the child four places ahead while the current one is being
        // refreshed. The bound check keeps the index inside the array for the last four.
        if (i + kAhead < count)
            m_children[i + kAhead]->PrefetchPassFields();
        m_children[i]->RefreshEffectiveLayout();
    }
}

void ViewGroup::OnMeasure(const BoxConstraints& k)
{
    const Thickness chrome = ResolveBoxMetrics().Chrome();
    const BoxConstraints inner = k.Deflate(chrome);
    // Children overlap at the same origin, so the group takes the largest extent on each axis:
    // boxes of 50 by 20 and 30 by 40 need 50 by 40.
    float w = 0.0f, h = 0.0f;
    for (core::RefPtr<View>& child : m_children)
    {
        if (!IsInFlow(child.Get()))
            continue;
        const LayoutStyle& l = child->Layout();
        // A Fill child gets a minimum equal to the maximum and so has to take the whole inner
        // space. Other children may be anything from 0 up to it.
        child->Measure({l.width.value.mode == SizeMode::Fill ? inner.maxWidth : 0.0f, inner.maxWidth,
                        l.height.value.mode == SizeMode::Fill ? inner.maxHeight : 0.0f, inner.maxHeight});
        const core::Float2 box = child->MarginBoxSize();
        w = std::max(w, box.x);
        h = std::max(h, box.y);
    }
    SetMeasuredSize({k.ConstrainWidth(chrome.left + chrome.right + w), k.ConstrainHeight(chrome.top + chrome.bottom + h)});
}

// The group's own position is ignored because children are placed relative to its top left corner,
// starting inside the border and padding.
void ViewGroup::OnLayout(float, float, float, float)
{
    const Thickness chrome = ResolveBoxMetrics().Chrome();
    for (core::RefPtr<View>& child : m_children)
    {
        if (!IsInFlow(child.Get()))
            continue;
        const core::Float2 box = child->MarginBoxSize();
        child->Layout(chrome.left, chrome.top, box.x, box.y);
    }
}

void ViewGroup::MeasureAbsoluteChildren(float availableWidth, float availableHeight)
{
    for (core::RefPtr<View>& child : m_children)
    {
        const LayoutStyle& l = child->Layout();
        if (child->GetVisibility() == Visibility::Gone || !l.absolute.value)
            continue;
        // An edge nobody declared takes nothing from the span, but it also does not pin the child;
        // exactW and exactH below need both edges.
        const float left = l.left.declared ? l.left.value : 0.0f;
        const float right = l.right.declared ? l.right.value : 0.0f;
        const float top = l.top.declared ? l.top.value : 0.0f;
        const float bottom = l.bottom.declared ? l.bottom.value : 0.0f;
        // With 200 available, left 10 and right 30, the span is 160. The child must be exactly
        // that wide if both edges are declared or it fills, and at most that wide otherwise.
        const float spanW = std::max(availableWidth - left - right, 0.0f);
        const float spanH = std::max(availableHeight - top - bottom, 0.0f);
        const bool exactW = l.left.declared && l.right.declared;
        const bool exactH = l.top.declared && l.bottom.declared;
        const bool fillW = l.width.value.mode == SizeMode::Fill;
        const bool fillH = l.height.value.mode == SizeMode::Fill;
        child->Measure({exactW || fillW ? spanW : 0.0f, spanW, exactH || fillH ? spanH : 0.0f, spanH});
    }
}

void ViewGroup::LayoutAbsoluteChildren()
{
    const Thickness chrome = ResolveBoxMetrics().Chrome();
    const float innerW = std::max(Width() - chrome.left - chrome.right, 0.0f);
    const float innerH = std::max(Height() - chrome.top - chrome.bottom, 0.0f);
    for (core::RefPtr<View>& child : m_children)
    {
        const LayoutStyle& l = child->Layout();
        if (child->GetVisibility() == Visibility::Gone || !l.absolute.value)
            continue;
        const core::Float2 box = child->MarginBoxSize();
        // Left wins when both edges are declared. With only right set to 10, an inner width of 200
        // and a box of 50, the child starts at 140.
        float x = l.left.value;
        if (!l.left.declared && l.right.declared)
            x = innerW - l.right.value - box.x;
        float y = l.top.value;
        if (!l.top.declared && l.bottom.declared)
            y = innerH - l.bottom.value - box.y;
        child->Layout(chrome.left + x, chrome.top + y, box.x, box.y);
    }
}

void RootView::OnMeasure(const BoxConstraints&)
{
    // The constraints are ignored: a root is as large as its surface, and each child that is not
    // Gone is measured at exactly that size, whether it is in flow or not.
    const core::Float2 size = LogicalSize();
    SetMeasuredSize(size);
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (child->GetVisibility() != Visibility::Gone)
            child->Measure(BoxConstraints::Exact(size.x, size.y));
    }
}

void RootView::OnLayout(float, float, float width, float height)
{
    // Uses the size after snapping rather than LogicalSize, with the origin at the root's own
    // corner.
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (child->GetVisibility() != Visibility::Gone)
            child->Layout(0.0f, 0.0f, width, height);
    }
}

} // namespace foundation::ui
