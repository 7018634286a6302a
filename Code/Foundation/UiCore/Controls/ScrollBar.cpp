/*
 * Turns a value within a range into a thumb on a track, and turns presses and drags back into
 * values. Input handlers compute a new value and pass it to SetValue, which clamps it, stores it,
 * invalidates and publishes, so listeners hear of user and program changes alike. Thumb geometry
 * is derived afresh from value, maximum, viewport size and bounds whenever it is needed. The
 * momentum code is separate: a caller sets a velocity, then calls Update once per frame and
 * applies the displacement it returns.
 */
#include "Foundation/UiCore/Controls/ScrollBar.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Controls/ControlLook.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/InputManager.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>
#include <cmath>

namespace foundation::ui {

namespace {

constexpr float kMinThumbRatio = 0.05f;
constexpr float kUnboundedLength = 100.0f;

} // namespace

// ---------------------------------------------------------------- ScrollBar

core::TypeInfo const& ScrollBar::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<ScrollBar>("ScrollBar", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

ScrollBar::ScrollBar(bool horizontal) : m_horizontal(horizontal) { SetCursor(CursorType::Arrow); }

ScrollBar::~ScrollBar() = default;

void ScrollBar::SetValue(float value)
{
    // A NaN would pass through std::clamp and never compare equal to the stored value, so it has
    // to be stopped here.
    if (std::isnan(value))
        return;
    value = std::clamp(value, 0.0f, m_maxValue);
    if (value == m_value)
        return;
    // The value is stored before publishing, so a listener that reads it sees the new one, and a
    // listener that sets the same value again ends at the equality test above.
    m_value = value;
    Invalidate();
    ValueChanged.Invoke(this, value);
}

void ScrollBar::SetMaxValue(float maxValue)
{
    if (!std::isfinite(maxValue))
        return;
    m_maxValue = std::max(maxValue, 0.0f);
    // Setting the present value again clamps it to the new range: at value 80, a new maximum of 50
    // moves it to 50 and publishes, while a maximum of 90 changes nothing more.
    SetValue(m_value);
}

void ScrollBar::SetViewportSize(float size)
{
    if (!std::isfinite(size))
        return;
    m_viewportSize = std::max(size, 1.0f);
    Invalidate();
}

void ScrollBar::SetIsHorizontal(bool horizontal)
{
    m_horizontal = horizontal;
    Invalidate();
}

void ScrollBar::SetBarThickness(float thickness)
{
    if (!std::isfinite(thickness) || thickness < 0.0f || thickness == m_thickness)
        return;
    m_thickness = thickness;
    Invalidate();
}

void ScrollBar::Place(float maxValue, float viewportSize, float value, const core::Rectangle& rect)
{
    SetMaxValue(maxValue);
    SetViewportSize(viewportSize);
    SetValue(value);
    Measure(BoxConstraints::Exact(rect.width, rect.height));
    Layout(rect.x, rect.y, rect.width, rect.height);
}

float ScrollBar::ThumbRatio() const noexcept
{
    // The viewport is at least 1 and the maximum at least 0, so the divisor is never 0. A viewport
    // of 50 with a maximum of 100 gives 1/3; 100 with 9900 gives 0.01, raised to 0.05.
    return std::clamp(m_viewportSize / (m_viewportSize + m_maxValue), kMinThumbRatio, 1.0f);
}

float ScrollBar::NormalizedValue() const noexcept { return m_maxValue > 0.0f ? m_value / m_maxValue : 0.0f; }

core::Rectangle ScrollBar::GetThumbRect() const noexcept
{
    const float track = TrackLength();
    const float length = ThumbRatio() * track;
    // The thumb travels over the track less its own length, so at the maximum its far end meets
    // the track's end. On a track of 300 with a thumb of 100, half the range starts it at 100.
    const float start = NormalizedValue() * (track - length);
    return m_horizontal ? core::Rectangle{start, 0.0f, length, Height()} : core::Rectangle{0.0f, start, Width(), length};
}

core::Float2 ScrollBar::PointerOnScreen(const MouseEventArgs& e) const noexcept
{
    return Context() ? PointerOnScreenOf(*this) : LocalToScreen(e.Position());
}

void ScrollBar::OnMouseDown(MouseEventArgs& e)
{
    if (e.button != MouseButton::Left)
        return;
    const core::Float2 screen = PointerOnScreen(e);
    const float position = AlongAxis(ScreenToLocal(screen));
    const float track = TrackLength();
    const float length = ThumbRatio() * track;
    const float start = NormalizedValue() * (track - length);
    // Past this test the press is on the bare track. With a track of 300, a thumb of 100 at the
    // start and a maximum of 100, a press at 200 gives (200 - 50) / 200 * 100 = 75, which puts the
    // thumb at 150 to 250, centred on the press.
    if (start <= position && position <= start + length)
    {
        m_dragging = true;
        m_dragStartValue = m_value;
        m_dragStartPointer = AlongAxis(screen);
        if (Context())
            Context()->GetFocusManager()->SetCapture(this);
    }
    else
        SetValue(std::clamp((position - length * 0.5f) / (track - length) * m_maxValue, 0.0f, m_maxValue));
    e.handled = true;
}

void ScrollBar::OnMouseMove(MouseEventArgs& e)
{
    if (!m_dragging)
        return;
    const float range = TrackLength() - ThumbRatio() * TrackLength();
    if (range > 0.0f)
    {
        const float travel = AlongAxis(PointerOnScreen(e)) - m_dragStartPointer;
        // The value is worked out from the press, not from the previous move, so travel beyond an
        // end does not build up an error. With 200 of free track and a maximum of 100, moving 20
        // adds 10.
        SetValue(std::clamp(travel / range * m_maxValue + m_dragStartValue, 0.0f, m_maxValue));
    }
    e.handled = true;
}

void ScrollBar::OnMouseUp(MouseEventArgs& e)
{
    if (!m_dragging)
        return;
    m_dragging = false;
    ReleaseCaptureOf(*this);
    e.handled = true;
}

void ScrollBar::OnMeasure(const BoxConstraints& c)
{
    if (m_horizontal)
        SetMeasuredSize({c.ConstrainWidth(c.BoundedMaxWidth(kUnboundedLength)), c.ConstrainHeight(m_thickness)});
    else
        SetMeasuredSize({c.ConstrainWidth(m_thickness), c.ConstrainHeight(c.BoundedMaxHeight(kUnboundedLength))});
}

void ScrollBar::OnDraw(UIDrawContext& context)
{
    const ControlState state = GetControlState();
    const core::Rectangle whole{0.0f, 0.0f, Width(), Height()};
    if (Drawable* track = ResolvePartDrawable(u8"track", StyleProperty::Background, state))
        track->Draw(context, whole, state);
    else
        context.VG().FillRect(whole, control_look::kScrollTrack);
    const core::Rectangle thumb = GetThumbRect();
    if (Drawable* look = ResolvePartDrawable(u8"thumb", StyleProperty::Background, state))
        look->Draw(context, thumb, state);
    else
        context.VG().FillRect(thumb, control_look::kScrollThumb);
}

// ---------------------------------------------------------------- MomentumHelper

bool MomentumHelper::IsActive() const noexcept
{
    return std::fabs(velocityX) > stopThreshold || std::fabs(velocityY) > stopThreshold;
}

core::Float2 MomentumHelper::Update(float dt) noexcept
{
    if (!IsActive())
        return {0.0f, 0.0f};
    const core::Float2 velocity{velocityX, velocityY};
    // The cap at 1 keeps the factor from going negative, which would reverse the motion after a
    // long frame. At friction 6 and 0.016 s the factor is 0.904, so 300 pixels per second moves
    // 4.8 and leaves 271.2.
    const float keep = 1.0f - std::min(1.0f, friction * dt);
    velocityX *= keep;
    velocityY *= keep;
    // Each axis stops on its own, so one can rest while the other still coasts.
    if (std::fabs(velocityX) < stopThreshold)
        velocityX = 0.0f;
    if (std::fabs(velocityY) < stopThreshold)
        velocityY = 0.0f;
    return {velocity.x * dt, velocity.y * dt};
}

void MomentumHelper::Stop() noexcept
{
    velocityX = 0.0f;
    velocityY = 0.0f;
}

// ---------------------------------------------------------------- shared by the scrolling views

core::Float2 PointerOnScreenOf(const View& view) noexcept
{
    if (const UIContext* context = view.Context())
        return {context->GetInputManager()->MouseX(), context->GetInputManager()->MouseY()};
    return {0.0f, 0.0f};
}

void ReleaseCaptureOf(View& view) noexcept
{
    // The holder is compared first so that a capture taken by another view is left in place.
    if (UIContext* context = view.Context(); context && context->GetFocusManager()->CapturedView() == &view)
        context->GetFocusManager()->ReleaseCapture();
}

} // namespace foundation::ui
