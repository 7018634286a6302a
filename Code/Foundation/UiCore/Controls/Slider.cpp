/*
 * Shows a fraction as a partly filled bar, and lets the user pick a number from a range by pointer
 * or keys. Coercions installed on the properties keep the stored numbers usable, so drawing and
 * input can rely on them. In the slider, a pointer position or a key becomes a candidate value,
 * the value's coercion clamps and snaps it, and the change is passed on to the slider's own event.
 * Changing a bound or the step corrects the current value again. Pointer mapping and drawing use
 * the same geometry and must be changed together.
 */
#include "Foundation/UiCore/Controls/Slider.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Controls/ControlLook.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>
#include <cmath>

namespace foundation::ui {

namespace {

constexpr float kProgressUnboundedWidth = 200.0f;
constexpr float kProgressHeight = 16.0f;
constexpr float kSliderUnboundedLength = 160.0f;
constexpr float kSliderThickness = 20.0f;
constexpr float kDefaultThumb = 16.0f;
constexpr float kDefaultTrack = 4.0f;
// A key moves a slider without a step by this share of its range.
constexpr float kKeyFraction = 0.05f;

// Down to `hi` first, then up to `lo`: an inverted range settles on `lo`.
float ClampIntoRange(float x, float lo, float hi) noexcept { return std::max(std::min(x, hi), lo); }

float FiniteOr(float x, float fallback) noexcept { return std::isfinite(x) ? x : fallback; }

// A bound or a step must be a finite number: either a NaN or an infinity would turn the snap
// arithmetic into NaN.
bool RefuseNonFinite(IPropertyOwner&, float& value) { return std::isfinite(value); }

} // namespace

// ---------------------------------------------------------------- ProgressBar

core::TypeInfo const& ProgressBar::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<ProgressBar>("ProgressBar", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

ProgressBar::ProgressBar()
{
    Value.Bind(this, InvalidationKind::Visual);
    Value.SetCoercion(&ProgressBar::CoerceValue);
}

ProgressBar::~ProgressBar() = default;

bool ProgressBar::CoerceValue(IPropertyOwner&, float& value)
{
    // NaN has no place in the range and is refused, which keeps the old value; infinities pass and
    // are clamped, so positive infinity becomes 1.
    if (std::isnan(value))
        return false;
    value = ClampIntoRange(value, 0.0f, 1.0f);
    return true;
}

void ProgressBar::OnMeasure(const BoxConstraints& c)
{
    SetMeasuredSize({c.ConstrainWidth(c.BoundedMaxWidth(kProgressUnboundedWidth)), c.ConstrainHeight(kProgressHeight)});
}

void ProgressBar::OnDraw(UIDrawContext& context)
{
    const core::Rectangle rect{0.0f, 0.0f, Width(), Height()};
    const ControlState state = GetControlState();
    if (Drawable* track = ResolvePartDrawable(u8"track", StyleProperty::Background, state))
        track->Draw(context, rect);
    else
        context.VG().FillRect(rect, control_look::kRangeTrack);
    const float value = Value.Value();
    if (!(value > 0.0f))
        return;
    // The fill is drawn at full size and cut off by the clip, so a styled fill is revealed and not
    // squeezed: at value 0.25 a bar 200 wide shows the left 50 pixels of it. The clip must be
    // popped on the way out.
    context.PushClip({0.0f, 0.0f, Width() * value, Height()});
    if (Drawable* fill = ResolvePartDrawable(u8"fill", StyleProperty::Background, state))
        fill->Draw(context, rect);
    else
        context.VG().FillRect(rect, control_look::kRangeFill);
    context.PopClip();
}

// ---------------------------------------------------------------- Slider

core::TypeInfo const& Slider::StaticType() noexcept
{
    static const core::TypeData s_type = core::TypeBuilder<Slider>("Slider", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

Slider::Slider() { Init(); }

Slider::Slider(float min, float max, float value)
    : Value(std::isnan(value) ? FiniteOr(min, 0.0f) : ClampIntoRange(value, FiniteOr(min, 0.0f), FiniteOr(max, 1.0f))),
      Min(FiniteOr(min, 0.0f)), Max(FiniteOr(max, 1.0f))
{
    Init();
}

Slider::~Slider() = default;

void Slider::Init()
{
    Value.Bind(this, InvalidationKind::Visual);
    Min.Bind(this, InvalidationKind::Visual);
    Max.Bind(this, InvalidationKind::Visual);
    Step.Bind(this, InvalidationKind::Visual);
    Orientation.Bind(this, InvalidationKind::Layout);
    SetFocusable(true);
    SetTabStop(true);
    SetCursor(CursorType::Hand);

    // The cast holds because the owner passed in is the slider this property was bound to above.
    // CorrectedValue reads Min, Max and Step, so the result depends on their values at the time of
    // the assignment.
    Value.SetCoercion([](IPropertyOwner& owner, float& value) {
        if (std::isnan(value))
            return false;
        value = static_cast<Slider&>(owner).CorrectedValue(value);
        return true;
    });
    Min.SetCoercion(&RefuseNonFinite);
    Max.SetCoercion(&RefuseNonFinite);
    Step.SetCoercion([](IPropertyOwner&, float& step) {
        if (!std::isfinite(step))
            return false;
        step = std::max(step, 0.0f);
        return true;
    });

    // The listeners run first, as they were added first; the value they see is already corrected.
    Value.Changed.Add([this](float value) { ValueChanged.Invoke(this, value); });
    // A new bound or step can leave the stored value outside the range or between two steps, so
    // each of the three triggers a correction.
    Min.Changed.Add([this](float) { ReclampValue(); });
    Max.Changed.Add([this](float) { ReclampValue(); });
    Step.Changed.Add([this](float) { ReclampValue(); });
}

float Slider::SnapToStep(float x) const
{
    const float step = Step.Value();
    if (!(step > 0.0f))
        return x;
    const float min = Min.Value();
    // Steps are counted from Min, not from zero: with Min 1 and step 2, 4.2 gives round(1.6) = 2
    // steps and so 5.
    return std::round((x - min) / step) * step + min;
}

float Slider::CorrectedValue(float x) const
{
    const float min = Min.Value();
    const float max = Max.Value();
    // Clamping comes before snapping, so the number of steps from Min cannot be negative and the
    // snap can only overshoot at the top.
    float v = ClampIntoRange(x, min, max);
    const float step = Step.Value();
    if (!(step > 0.0f))
        return v;
    v = SnapToStep(v);
    // With a range of 0 to 10 and step 4, 10 is 2.5 steps, which rounds to 3 and snaps to 12. The
    // code below then takes floor(2.5) = 2 steps and returns 8.
    if (!(v > max))
        return v;
    // A range that is not a whole number of steps: the last step inside, computed as the snap
    // computes its points so that correcting it again leaves it unchanged.
    const float k = std::floor((max - min) / step);
    // An inverted range, with Max below Min, gives a negative count and settles on Min, as the
    // clamp does.
    if (!(k >= 0.0f))
        return min;
    const float last = k * step + min;
    if (last <= max)
        return last;
    // Float rounding can lift even the last whole step just above Max; the step before it is taken
    // then, or Min when there is none.
    const float previous = (k - 1.0f) * step + min;
    return k >= 1.0f && previous <= max ? previous : min;
}

void Slider::ReclampValue()
{
    const float v = CorrectedValue(Value.Value());
    // Nothing is written while the value is itself changing, so a value listener that moves a
    // bound does not start a second change inside the first.
    if (Value.IsChanging() || v == Value.Value())
        return;
    Value.SetValue(v);
}

float Slider::ThumbSize(ControlState state) const
{
    // Pointer mapping and drawing both take the size from here, so the drawn thumb and the pressed
    // position agree.
    return ResolvePartFloat(u8"thumb", StyleProperty::Width, state, kDefaultThumb);
}

void Slider::UpdateValueFromMouse(float x, float y)
{
    // The thumb's centre travels from half a thumb inside one end to half a thumb inside the
    // other. With width 216, thumb 16 and x = 58, t is (58 - 8) / 200 = 0.25, which is 25 in a
    // range of 0 to 100. Vertically t is turned round, so the top is Max. Without room to travel t
    // stays 0, which avoids the division and selects Min.
    const float thumb = ThumbSize(GetControlState());
    const float half = thumb / 2.0f;
    float t = 0.0f;
    if (Orientation.Value() == ui::Orientation::Vertical)
    {
        if (Height() - thumb > 0.0f)
            t = 1.0f - (y - half) / (Height() - thumb);
    }
    else if (Width() - thumb > 0.0f)
        t = (x - half) / (Width() - thumb);
    if (Value.IsChanging())
        return;
    const float min = Min.Value();
    // A captured drag can run past either end; limiting t holds the value at the bound there.
    const float v = std::clamp(t, 0.0f, 1.0f) * (Max.Value() - min) + min;
    if (v != Value.Value())
        Value.SetChangedValue(v);
}

void Slider::OnMouseDown(MouseEventArgs& e)
{
    if (e.button != MouseButton::Left || !IsEffectivelyEnabled())
        return;
    m_dragging = true;
    // Capture keeps the moves and the release coming to the slider when the pointer leaves it
    // during a drag.
    if (Context())
        Context()->GetFocusManager()->SetCapture(this);
    // The value jumps to the pressed point before DragStarted, so its listeners already read the
    // new value.
    UpdateValueFromMouse(e.x, e.y);
    DragStarted.Invoke(this);
    e.handled = true;
}

void Slider::OnMouseMove(MouseEventArgs& e)
{
    if (!m_dragging)
        return;
    UpdateValueFromMouse(e.x, e.y);
    e.handled = true;
}

void Slider::OnMouseUp(MouseEventArgs& e)
{
    if (e.button != MouseButton::Left || !m_dragging)
        return;
    m_dragging = false;
    // Another view may have taken the capture during the drag, so it is released only while this
    // slider still holds it.
    if (Context() && Context()->GetFocusManager()->CapturedView() == this)
        Context()->GetFocusManager()->ReleaseCapture();
    DragCompleted.Invoke(this);
    e.handled = true;
}

void Slider::OnKeyDown(KeyEventArgs& e)
{
    if (!IsEffectivelyEnabled())
        return;
    const bool vertical = Orientation.Value() == ui::Orientation::Vertical;
    const float step = Step.Value();
    // Without a step, a range of 0 to 200 moves by 10 a key press.
    const float amount = step > 0.0f ? step : (Max.Value() - Min.Value()) * kKeyFraction;
    const float value = Value.Value();
    float target = value;
    switch (e.key)
    {
    case KeyCode::Right:
    case KeyCode::Left:
        // Arrows across the slider's axis return unhandled, which leaves them to others, such as a
        // surrounding scroller.
        if (vertical)
            return;
        target = e.key == KeyCode::Right ? value + amount : value - amount;
        break;
    case KeyCode::Up:
    case KeyCode::Down:
        if (!vertical)
            return;
        target = e.key == KeyCode::Up ? value + amount : value - amount;
        break;
    case KeyCode::Home: target = Min.Value(); break;
    case KeyCode::End: target = Max.Value(); break;
    default: return;
    }
    // The target may lie past a bound; the coercion brings it back. The key counts as handled even
    // when the value is already at its end and does not move.
    Value.SetValue(target);
    e.handled = true;
}

void Slider::OnMeasure(const BoxConstraints& c)
{
    if (Orientation.Value() == ui::Orientation::Vertical)
        SetMeasuredSize({c.ConstrainWidth(kSliderThickness), c.ConstrainHeight(c.BoundedMaxHeight(kSliderUnboundedLength))});
    else
        SetMeasuredSize({c.ConstrainWidth(c.BoundedMaxWidth(kSliderUnboundedLength)), c.ConstrainHeight(kSliderThickness)});
}

void Slider::DrawPart(UIDrawContext& context, Drawable* drawable, const core::Rectangle& rect, core::Color fallback,
                      ControlState state)
{
    if (drawable)
        drawable->Draw(context, rect, state);
    else
        context.VG().FillRect(rect, fallback);
}

void Slider::OnDraw(UIDrawContext& context)
{
    const ControlState state = GetControlState();
    const float track = ResolvePartFloat(u8"track", StyleProperty::Height, state, kDefaultTrack);
    const float thumb = ThumbSize(state);
    const float half = thumb / 2.0f;
    const float min = Min.Value();
    const float max = Max.Value();
    // An empty or inverted range would divide by zero or turn the fraction round, so the thumb
    // rests at the start instead.
    const float t = max > min ? (Value.Value() - min) / (max - min) : 0.0f;
    const float w = Width();
    const float h = Height();

    core::Rectangle trackRect;
    core::Rectangle filled;
    core::Float2 centre;
    float filledLength = 0.0f;
    if (Orientation.Value() == ui::Orientation::Vertical)
    {
        const float length = h - thumb;
        const float x = (w - track) / 2.0f;
        filledLength = t * length;
        trackRect = {x, half, track, length};
        // The vertical fill grows upwards from the bottom. With height 216, thumb 16 and t = 0.25,
        // it starts at 8 + 200 - 50 = 158 and is 50 long, and the thumb is centred on its upper
        // edge. This is the inverse of the mapping in UpdateValueFromMouse.
        filled = {x, half + length - t * length, track, t * length};
        centre = {w / 2.0f, half + length - t * length};
    }
    else
    {
        const float length = w - thumb;
        const float y = (h - track) / 2.0f;
        filledLength = t * length;
        trackRect = {half, y, length, track};
        filled = {half, y, t * length, track};
        centre = {half + t * length, h / 2.0f};
    }
    DrawPart(context, ResolvePartDrawable(u8"track", StyleProperty::Background, state), trackRect, control_look::kRangeTrack,
             state);
    // Also skips a slider shorter than its thumb, where the length would be negative.
    if (filledLength > 0.0f)
        DrawPart(context, ResolvePartDrawable(u8"fill", StyleProperty::Background, state), filled, control_look::kRangeFill,
                 state);
    // Drawn last so that the thumb covers the joint between fill and track.
    if (Drawable* thumbLook = ResolvePartDrawable(u8"thumb", StyleProperty::Background, state))
        thumbLook->Draw(context, {centre.x - half, centre.y - half, thumb, thumb}, state);
    else
        context.VG().FillCircle(centre, half, control_look::kSliderThumb);
}

} // namespace foundation::ui
