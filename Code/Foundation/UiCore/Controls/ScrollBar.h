// What every scrolling view shares. `ScrollBar` shows a range (a value from 0 to a maximum and the
// size of the visible window) as a track with a proportional thumb, never shorter than 5 % of the
// track; the user drags the thumb or clicks the track to jump, and the owner, which keeps the bar
// in step with its scroll offset, listens to `ValueChanged`. `MomentumHelper` keeps a scroll
// velocity that decays with friction from frame to frame, so content coasts after a wheel turn or
// a drag.
//
// A NaN value, maximum or viewport size is refused (nothing changes); an infinite value clamps to
// the range, while an infinite maximum or viewport size is refused, as no thumb can be measured
// against it. UI thread only.
#pragma once

#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/UiCore/Controls/Event.h"
#include "Foundation/UiCore/View.h"

namespace foundation::ui {

class ScrollBar : public View
{
public:
    explicit ScrollBar(bool horizontal);
    ~ScrollBar() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ScrollBar" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    // The part "track" over the whole bounds, the part "thumb" over the thumb rectangle.
    void OnDraw(UIDrawContext& context) override;
    // A primary press on the thumb starts a drag and captures the mouse; one on the track jumps so
    // that the thumb centres on the pointer.
    void OnMouseDown(MouseEventArgs& e) override;
    void OnMouseUp(MouseEventArgs& e) override;
    // While dragging, the value moves with the pointer's travel since the press.
    void OnMouseMove(MouseEventArgs& e) override;
    // Along the axis the bounded maximum, else 100; across, the thickness (10).
    void OnMeasure(const BoxConstraints& constraints) override;

    float Value() const noexcept { return m_value; }
    float MaxValue() const noexcept { return m_maxValue; }
    float ViewportSize() const noexcept { return m_viewportSize; }
    bool IsHorizontal() const noexcept { return m_horizontal; }
    bool IsDragging() const noexcept { return m_dragging; }

    // Clamped into [0, MaxValue()]; a change invalidates the bar and publishes `ValueChanged`.
    void SetValue(float value);
    // At least 0. Publishes only when the value has to move into the new range; the maximum alone
    // neither publishes nor invalidates.
    void SetMaxValue(float maxValue);
    // At least 1; invalidates, publishes nothing.
    void SetViewportSize(float size);
    void SetIsHorizontal(bool horizontal);
    // The owner's layout step for its bar: the range first (maximum, then viewport), then the
    // value, so a value past the bar's older, smaller range is not clamped (the owner would take
    // that clamped value back as its offset); then measured exactly to `rect` and laid out there.
    void Place(float maxValue, float viewportSize, float value, const core::Rectangle& rect);
    // Across the axis, what OnMeasure gives; a value that is not finite or below 0 is refused.
    float BarThickness() const noexcept { return m_thickness; }
    void SetBarThickness(float thickness);

    // viewport / (viewport + max), clamped into [0.05, 1].
    float ThumbRatio() const noexcept;
    // value / max, 0 without a range.
    float NormalizedValue() const noexcept;
    // In local coordinates.
    core::Rectangle GetThumbRect() const noexcept;

    Event<void(ScrollBar*, float)> ValueChanged;

private:
    float TrackLength() const noexcept { return m_horizontal ? Width() : Height(); }
    // The pointer of a mouse event in root units, and along the bar's axis.
    core::Float2 PointerOnScreen(const MouseEventArgs& e) const noexcept;
    float AlongAxis(core::Float2 p) const noexcept { return m_horizontal ? p.x : p.y; }

    float m_thickness = 10.0f;
    float m_value = 0.0f;
    float m_maxValue = 100.0f;
    float m_viewportSize = 50.0f;
    bool m_horizontal;
    bool m_dragging = false;
    float m_dragStartValue = 0.0f;
    // Along the axis, in root units.
    float m_dragStartPointer = 0.0f;
};

// A scroll velocity (pixels per second) that decays with friction (per second) and stops below a
// threshold (pixels per second). A plain value.
struct MomentumHelper
{
    // Either velocity's magnitude above the threshold.
    bool IsActive() const noexcept;
    // The displacement for a frame of `dt` seconds at the velocity before the decay; then the
    // velocity shrinks by friction × dt (to 0 at dt ≥ 1 / friction), and a component that falls
    // below the threshold stops. An inactive momentum returns (0, 0) and keeps its velocity.
    core::Float2 Update(float dt) noexcept;
    void Stop() noexcept;

    float velocityX = 0.0f;
    float velocityY = 0.0f;
    float friction = 6.0f;
    float stopThreshold = 0.5f;
};

static_assert(sizeof(MomentumHelper) == 16, "four floats, in their order");

// The pointer position the context's input manager last saw, in screen coordinates; (0, 0) for a
// view that is not attached.
core::Float2 PointerOnScreenOf(const View& view) noexcept;
// Lets go of the mouse capture when `view` holds it.
void ReleaseCaptureOf(View& view) noexcept;

} // namespace foundation::ui
