/*
 * Shows children larger than itself by laying them out shifted by a scroll offset, with two bars
 * it parents and places itself. OnMeasure records the content size; overflow, viewport and maximum
 * offset are derived from that size and the current bounds, so measuring has to come before
 * layout. Wheel, pan, keys, bar changes and calls from code all reach the offsets through the
 * clamping StoreScrollX and StoreScrollY. Wheel and pan also leave a velocity behind, which OnDraw
 * spends frame by frame through ScrollBy. OnLayout passes the resulting offsets and ranges back to
 * the bars.
 */
#include "Foundation/UiCore/Controls/ScrollView.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Controls/RealizedItems.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/InputManager.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>
#include <cmath>

namespace foundation::ui {

namespace {

// The momentum of a wheel turn: three times the distance of the notch, per second.
constexpr float kScrollWheelVelocityScale = 3.0f;
// The momentum of a pan: the last move's distance at 60 moves a second.
constexpr float kScrollPanVelocityScale = 60.0f;
// A page key moves this share of the viewport.
constexpr float kScrollPageShare = 0.9f;
// The frame time without a context.
constexpr float kScrollDetachedDt = 0.016f;

// True for a finite thickness of 0 or more. A NaN or infinite one would spoil the viewport sizes
// it is subtracted from.
bool RefuseBadThickness(IPropertyOwner&, float& value) { return std::isfinite(value) && value >= 0.0f; }

bool HasShift(KeyModifiers m) noexcept { return (m & KeyModifiers::Shift) != KeyModifiers::None; }

} // namespace

core::TypeInfo const& ScrollView::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<ScrollView>("ScrollView", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

ScrollView::ScrollView()
{
    // Scrolled children are laid out partly outside the bounds, so without clipping they would
    // paint over neighbouring views.
    SetClipsContent(true);
    VerticalScrollBarVisibility.Bind(this, InvalidationKind::Layout);
    HorizontalScrollBarVisibility.Bind(this, InvalidationKind::Layout);
    ScrollBarPlacement.Bind(this, InvalidationKind::Layout);
    IsMomentumEnabled.Bind(this, InvalidationKind::Layout);
    ScrollBarThickness.Bind(this, InvalidationKind::Layout);
    ScrollBarThickness.SetCoercion(&RefuseBadThickness);

    core::IAllocator& allocator = MemoryAllocator();
    m_vBar = core::MakeRef<ScrollBar>(allocator, false);
    m_hBar = core::MakeRef<ScrollBar>(allocator, true);
    for (ScrollBar* bar : {m_vBar.Get(), m_hBar.Get()})
    {
        // This gives the bars their starting thickness; OnLayout later hands each shown bar an
        // exact rectangle made from the property's current value.
        bar->SetBarThickness(ScrollBarThickness.Value());
        bar->SetVisibility(Visibility::Gone);
    }
    // The result of the store is tested so that a value equal to the offset asks for no redraw, as
    // when OnLayout gives the bar the offset the view already has.
    m_vBar->ValueChanged.Add([this](ScrollBar*, float value) {
        if (StoreScrollY(value))
            Invalidate();
    });
    m_hBar->ValueChanged.Add([this](ScrollBar*, float value) {
        if (StoreScrollX(value))
            Invalidate();
    });
}

ScrollView::~ScrollView()
{
    // Someone else may still hold a bar: it must neither stay in a context's table nor point back.
    ReleaseOwnedPart(*this, m_vBar.Get());
    ReleaseOwnedPart(*this, m_hBar.Get());
}

View* ScrollView::GetVisualChild(uint64_t index) const
{
    // The bars follow the children, vertical first: with three children, index 3 is the vertical
    // bar, 4 the horizontal one, and 5 gives null. They are reported even while collapsed.
    const uint64_t children = ChildCount();
    if (index < children)
        return GetChildAt(index);
    if (index == children)
        return m_vBar.Get();
    if (index == children + 1)
        return m_hBar.Get();
    return nullptr;
}

// ---------------------------------------------------------------- geometry

Thickness ScrollView::Pad() const { return ResolveBoxMetrics().Chrome(); }

bool ScrollView::VerticalOverflow() const
{
    const Thickness p = Pad();
    // Both overflow tests compare with the whole padded box, not with the viewport, because the
    // viewport's size itself depends on which bars are needed.
    return m_contentHeight > Height() - (p.top + p.bottom);
}

bool ScrollView::HorizontalOverflow() const
{
    const Thickness p = Pad();
    return m_contentWidth > Width() - (p.left + p.right);
}

bool ScrollView::NeedsVBar() const
{
    switch (VerticalScrollBarVisibility.Value())
    {
    case ScrollBarVisibility::Disabled: return false;
    case ScrollBarVisibility::Visible: return true;
    default: return VerticalOverflow();
    }
}

bool ScrollView::NeedsHBar() const
{
    switch (HorizontalScrollBarVisibility.Value())
    {
    case ScrollBarVisibility::Disabled: return false;
    case ScrollBarVisibility::Visible: return true;
    default: return HorizontalOverflow();
    }
}

float ScrollView::ViewportWidth() const
{
    const Thickness p = Pad();
    // The vertical bar takes width, the horizontal one height. A width of 300 with 10 of padding
    // on each side and a reserved bar of 12 leaves 268; without reserving, the bar takes no room
    // and 280 remain.
    const float reserved = Reserving() && NeedsVBar() ? ScrollBarThickness.Value() : 0.0f;
    return std::max(0.0f, Width() - (p.left + p.right) - reserved);
}

float ScrollView::ViewportHeight() const
{
    const Thickness p = Pad();
    const float reserved = Reserving() && NeedsHBar() ? ScrollBarThickness.Value() : 0.0f;
    return std::max(0.0f, Height() - (p.top + p.bottom) - reserved);
}

// Content that fits gives 0, so clamping to this range brings the offset back to the start.
float ScrollView::MaxScrollX() const { return std::max(0.0f, m_contentWidth - ViewportWidth()); }
float ScrollView::MaxScrollY() const { return std::max(0.0f, m_contentHeight - ViewportHeight()); }

bool ScrollView::CanScrollHorizontally() const
{
    const ScrollBarVisibility mode = HorizontalScrollBarVisibility.Value();
    return mode == ScrollBarVisibility::Visible || (mode == ScrollBarVisibility::Auto && HorizontalOverflow());
}

// ---------------------------------------------------------------- offsets

namespace {

// Clamped into 0 .. max; NaN is refused. True when the offset changed.
bool StoreClampedOffset(float& offset, float value, float max) noexcept
{
    // std::clamp lets a NaN through, and a NaN offset would then spread into the children's layout
    // positions.
    if (std::isnan(value))
        return false;
    value = std::clamp(value, 0.0f, max);
    if (value == offset)
        return false;
    offset = value;
    return true;
}

} // namespace

// The limit is worked out at each call, but a stored offset is not corrected when content or
// bounds shrink until it is stored again, as OnLayout does.
bool ScrollView::StoreScrollX(float x) { return StoreClampedOffset(m_scrollX, x, MaxScrollX()); }
bool ScrollView::StoreScrollY(float y) { return StoreClampedOffset(m_scrollY, y, MaxScrollY()); }

void ScrollView::SetScrollX(float x)
{
    if (StoreScrollX(x))
        Invalidate();
}

void ScrollView::SetScrollY(float y)
{
    if (StoreScrollY(y))
        Invalidate();
}

void ScrollView::ScrollBy(float dx, float dy)
{
    // Both axes are stored before the test, since calling them inside the || would skip the
    // vertical move whenever the horizontal one succeeded. One invalidation then serves both.
    const bool movedX = StoreScrollX(m_scrollX + dx);
    const bool movedY = StoreScrollY(m_scrollY + dy);
    if (movedX || movedY)
        Invalidate();
}

void ScrollView::ScrollTo(float x, float y)
{
    SetScrollX(x);
    SetScrollY(y);
    // Any velocity left over would carry the content away from the requested position on later
    // draws.
    m_momentum.Stop();
}

void ScrollView::ScrollToTop()
{
    SetScrollY(0.0f);
    m_momentum.Stop();
}

void ScrollView::ScrollToBottom()
{
    SetScrollY(MaxScrollY());
    m_momentum.Stop();
}

void ScrollView::ScrollToLeft()
{
    SetScrollX(0.0f);
    m_momentum.Stop();
}

void ScrollView::ScrollToRight()
{
    SetScrollX(MaxScrollX());
    m_momentum.Stop();
}

void ScrollView::ScrollToView(View* target)
{
    if (!target)
        return;
    float sumX = 0.0f, sumY = 0.0f;
    // The walk adds up positions relative to each parent until it reaches this view. Running out
    // of parents means the target is not inside this view, and nothing moves.
    const View* v = target;
    for (; v && v != this; v = v->Parent())
    {
        sumX += v->Bounds().x;
        sumY += v->Bounds().y;
    }
    if (!v)
        return;
    // The store is called on the left of each || below, so an earlier true result cannot skip it.
    bool moved = false;
    // Layout subtracted the offset from the children's positions, so adding it back gives a
    // position that does not move with scrolling. With offset 100, viewport 200 and a target of
    // width 50 found at 250, x is 350; its end at 400 lies past 300, so the offset becomes 200.
    const float x = m_scrollX + sumX;
    if (x < m_scrollX)
        moved = StoreScrollX(x) || moved;
    else if (x + target->Width() > m_scrollX + ViewportWidth())
        moved = StoreScrollX(x + target->Width() - ViewportWidth()) || moved;
    const float y = m_scrollY + sumY;
    if (y < m_scrollY)
        moved = StoreScrollY(y) || moved;
    else if (y + target->Height() > m_scrollY + ViewportHeight())
        moved = StoreScrollY(y + target->Height() - ViewportHeight()) || moved;
    if (moved)
        Invalidate();
    m_momentum.Stop();
}

core::Float2 ScrollView::MouseScreenPos() const { return PointerOnScreenOf(*this); }

// ---------------------------------------------------------------- measure and layout

void ScrollView::MeasureChildren(const BoxConstraints& constraints, float& width, float& height)
{
    // Sizes are combined by maximum, not added, so the content is as wide as its widest child and
    // as tall as its tallest. The caller has to start width and height at 0.
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (child->GetVisibility() == Visibility::Gone)
            continue;
        child->Measure(constraints);
        const core::Float2 box = child->MarginBoxSize();
        width = std::max(width, box.x);
        height = std::max(height, box.y);
    }
}

void ScrollView::OnMeasure(const BoxConstraints& c)
{
    const Thickness p = Pad();
    const float t = ScrollBarThickness.Value();
    const ScrollBarVisibility vMode = VerticalScrollBarVisibility.Value();
    const ScrollBarVisibility hMode = HorizontalScrollBarVisibility.Value();
    const float availW = std::max(0.0f, c.maxWidth - (p.left + p.right));
    const float availH = std::max(0.0f, c.maxHeight - (p.top + p.bottom));

    // The two axes differ: width is unlimited when the horizontal bar is set to Visible, so in
    // Auto the children are still offered the available width and can wrap to it. Height is
    // unlimited unless vertical scrolling is disabled.
    const float childMaxW = hMode == ScrollBarVisibility::Visible ? kUnbounded : availW;
    const float childMaxH = vMode != ScrollBarVisibility::Disabled ? kUnbounded : availH;
    float w = 0.0f, h = 0.0f;
    MeasureChildren({0.0f, childMaxW, 0.0f, childMaxH}, w, h);

    // A reserved bar takes room from the children, and narrower children may become taller, so
    // they are measured a second time. With 300 available, a bar of 12 and content too tall to
    // fit, the second pass offers 288 unless the horizontal mode is Visible.
    if (Reserving())
    {
        const bool vShown =
            vMode == ScrollBarVisibility::Visible || (vMode == ScrollBarVisibility::Auto && h > availH);
        const bool hShown =
            hMode == ScrollBarVisibility::Visible || (hMode == ScrollBarVisibility::Auto && w > availW);
        if (hMode == ScrollBarVisibility::Visible || vShown || hShown)
        {
            const float maxW =
                hMode == ScrollBarVisibility::Visible ? kUnbounded : std::max(0.0f, availW - (vShown ? t : 0.0f));
            const float maxH = vMode != ScrollBarVisibility::Disabled
                                   ? kUnbounded
                                   : std::max(0.0f, availH - (hShown || hMode == ScrollBarVisibility::Visible ? t : 0.0f));
            // MeasureChildren only ever raises these, so without the reset the first pass's larger
            // sizes would survive.
            w = h = 0.0f;
            MeasureChildren({0.0f, maxW, 0.0f, maxH}, w, h);
        }
    }
    // Overflow tests and maximum offsets read these until the next measure.
    m_contentWidth = w;
    m_contentHeight = h;

    // A scrolling axis takes all the room it is offered; offered no limit, it takes its content,
    // as a view of unbounded size could be placed nowhere.
    const float fitW = p.left + p.right + w;
    const float fitH = h + p.top + p.bottom + (Reserving() && hMode != ScrollBarVisibility::Disabled ? t : 0.0f);
    const float desiredW = hMode != ScrollBarVisibility::Disabled ? c.BoundedMaxWidth(fitW) : fitW;
    const float desiredH = vMode != ScrollBarVisibility::Disabled ? c.BoundedMaxHeight(fitH) : fitH;
    SetMeasuredSize({c.ConstrainWidth(desiredW), c.ConstrainHeight(desiredH)});
}

void ScrollView::OnLayout(float, float, float width, float height)
{
    const bool vBar = NeedsVBar();
    const bool hBar = NeedsHBar();
    m_vBar->SetVisibility(vBar ? Visibility::Visible : Visibility::Gone);
    m_hBar->SetVisibility(hBar ? Visibility::Visible : Visibility::Gone);
    // Storing the offsets again clamps them to the range of this layout. If content shrinks from
    // 1000 to 600 in a viewport of 400, an offset of 500 becomes 200. The results are ignored, as
    // the children are placed with the new offsets just below.
    StoreScrollX(m_scrollX);
    StoreScrollY(m_scrollY);

    for (ScrollBar* bar : {m_vBar.Get(), m_hBar.Get()})
    {
        AdoptVisual(bar);
        // The bars are made in the constructor, so they are attached here once the view has a
        // context, and again if that context has changed.
        if (UIContext* context = Context(); context && bar->Context() != context)
            context->AttachView(bar);
    }

    const Thickness p = Pad();
    const float viewportW = ViewportWidth();
    const float viewportH = ViewportHeight();
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (child->GetVisibility() == Visibility::Gone)
            continue;
        const core::Float2 box = child->MarginBoxSize();
        // The offset is subtracted from the padding: 10 of padding and an offset of 40 place a
        // child at -30. A narrow child is given the full viewport width, while height stays that
        // of its own margin box.
        child->Layout(p.left - m_scrollX, p.top - m_scrollY, std::max(viewportW, box.x), box.y);
    }

    const float t = ScrollBarThickness.Value();
    // The bar sits against the outer right edge, outside the padding: in a width of 300 a bar of
    // 12 starts at 288. Its length is the viewport's, so when both bars reserve room they do not
    // overlap in the corner.
    if (vBar)
        m_vBar->Place(MaxScrollY(), viewportH, m_scrollY, {width - t, p.top, t, viewportH});
    if (hBar)
        m_hBar->Place(MaxScrollX(), viewportW, m_scrollX, {p.left, height - t, viewportW, t});
}

// ---------------------------------------------------------------- drawing and input

void ScrollView::OnDraw(UIDrawContext& context)
{
    // Drawing is what advances the momentum. ScrollBy invalidates while an offset still changes,
    // and goes quiet once both are held at the ends of their ranges. Moving before DrawChildren
    // lets this frame use the new offsets.
    if (IsMomentumEnabled.Value() && m_momentum.IsActive())
    {
        const float dt = Context() ? Context()->DeltaTime() : kScrollDetachedDt;
        const core::Float2 d = m_momentum.Update(dt);
        ScrollBy(d.x, d.y);
    }
    DrawChildren(context);
}

void ScrollView::OnMouseWheel(MouseWheelEventArgs& e)
{
    const ScrollBarVisibility vMode = VerticalScrollBarVisibility.Value();
    // True when the wheel has nothing to move vertically, which lets an ordinary vertical turn
    // drive the horizontal axis below. Visible mode never counts as stuck, even when the content
    // fits.
    const bool verticalStuck =
        vMode == ScrollBarVisibility::Disabled || (vMode == ScrollBarVisibility::Auto && !VerticalOverflow());
    const bool horizontal = CanScrollHorizontally();
    float h = 0.0f;
    if (e.deltaX != 0.0f)
        h = e.deltaX;
    else if (horizontal && e.deltaY != 0.0f && (HasShift(e.modifiers) || verticalStuck))
        h = e.deltaY;

    // A sideways delta on a view that cannot scroll horizontally falls through, so a vertical
    // delta in the same event still takes effect.
    if (HorizontalScrollBarVisibility.Value() != ScrollBarVisibility::Disabled && h != 0.0f && horizontal)
    {
        const float dx = h * -kWheelStep;
        SetScrollX(m_scrollX + dx);
        // The velocity replaces the old one instead of adding to it, so quick turns do not pile up
        // speed. A step of 60 pixels leaves 180 pixels per second.
        if (IsMomentumEnabled.Value())
            m_momentum.velocityX = dx * kScrollWheelVelocityScale;
        e.handled = true;
        return;
    }
    // The event is left unhandled here. Past this point it is marked handled even when the offset
    // is already at its end.
    if (verticalStuck || e.deltaY == 0.0f)
        return;
    const float dy = e.deltaY * -kWheelStep;
    SetScrollY(m_scrollY + dy);
    if (IsMomentumEnabled.Value())
        m_momentum.velocityY = dy * kScrollWheelVelocityScale;
    e.handled = true;
}

core::Float2 ScrollView::PointerLocal(const MouseEventArgs& e) const
{
    return Context() ? ScreenToLocal(MouseScreenPos()) : e.Position();
}

void ScrollView::OnMouseDown(MouseEventArgs& e)
{
    if (e.button != MouseButton::Left)
        return;
    // A press starts a pan, and takes the capture, when at least one axis has content beyond the
    // viewport.
    if (!(m_contentWidth > ViewportWidth() || m_contentHeight > ViewportHeight()))
        return;
    m_panning = true;
    m_lastPan = PointerLocal(e);
    // Pressing on coasting content brings it to rest.
    m_momentum.Stop();
    if (Context())
        Context()->GetFocusManager()->SetCapture(this);
}

void ScrollView::OnMouseMove(MouseEventArgs& e)
{
    if (!m_panning)
        return;
    const core::Float2 at = PointerLocal(e);
    // Previous minus current makes the content follow the pointer: moving up from 100 to 90 gives
    // +10, which raises the offset.
    const core::Float2 d{m_lastPan.x - at.x, m_lastPan.y - at.y};
    // Smaller moves leave m_lastPan where it was, so slow travel adds up: two moves of 0.8 count
    // as 1.6 and then scroll.
    if (std::fabs(d.x) > 1.0f || std::fabs(d.y) > 1.0f)
    {
        ScrollBy(d.x, d.y);
        // Each counted move overwrites the velocity, so the last one before release decides the
        // coasting speed: 10 pixels give 600 per second.
        m_momentum.velocityX = d.x * kScrollPanVelocityScale;
        m_momentum.velocityY = d.y * kScrollPanVelocityScale;
        m_lastPan = at;
    }
}

void ScrollView::OnMouseUp(MouseEventArgs&)
{
    if (!m_panning)
        return;
    // The velocity is kept on purpose of the pan's end: OnDraw goes on from it when momentum is
    // enabled.
    m_panning = false;
    ReleaseCaptureOf(*this);
}

void ScrollView::OnKeyDown(KeyEventArgs& e)
{
    switch (e.key)
    {
    case KeyCode::Home:
        SetScrollY(0.0f);
        m_momentum.Stop();
        break;
    case KeyCode::PageUp: SetScrollY(m_scrollY - kScrollPageShare * ViewportHeight()); break;
    case KeyCode::End: ScrollToBottom(); break;
    // Moving 0.9 of the viewport keeps some context in sight: with a height of 400 the page moves
    // 360 and 40 stay visible.
    case KeyCode::PageDown: SetScrollY(m_scrollY + kScrollPageShare * ViewportHeight()); break;
    case KeyCode::Down: SetScrollY(m_scrollY + kWheelStep); break;
    case KeyCode::Up: SetScrollY(m_scrollY - kWheelStep); break;
    // Returning here leaves other keys unhandled, while the keys above count as handled even if
    // the offset could not move.
    default: return;
    }
    e.handled = true;
}

} // namespace foundation::ui
