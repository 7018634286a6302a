// Two range controls. `ProgressBar` shows a fraction from 0 to 1 as the filled part of a track.
// `Slider` picks a number in [`Min`, `Max`], optionally on a grid of `Step`, by dragging its thumb
// along a horizontal or vertical track or with the arrow, Home and End keys.
//
// Both correct a value before they store it, so every listener of `Value` and of `ValueChanged`
// sees the value the control holds: a progress bar clamps to [0, 1]; a slider clamps to its range
// and snaps to its step, never past `Max`. A NaN value, bound or step is refused (nothing changes,
// nobody is told); an infinite value clamps to the range, while an infinite bound or step is
// refused, as no range or grid can be measured with it.
//
// Without styles both draw in fixed fallback colours; the parts "track", "fill" and "thumb" take
// "background" drawables (and the slider's "thumb" a "width", its "track" a "height"). UI thread
// only.
#pragma once

#include "Foundation/Core/Math/Color.h"
#include "Foundation/UiCore/Controls/Event.h"
#include "Foundation/UiCore/Controls/Property.h"
#include "Foundation/UiCore/Controls/SimpleViews.h"
#include "Foundation/UiCore/View.h"

namespace foundation::ui {

class Drawable;

class ProgressBar : public View
{
public:
    ProgressBar();
    ~ProgressBar() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ProgressBar" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    // The track over the whole bounds, then the fill cut off (not squeezed) at `Value` of the width.
    void OnDraw(UIDrawContext& context) override;
    // The bounded maximum width, else 200; 16 high.
    void OnMeasure(const BoxConstraints& constraints) override;

    // 0 to 1.
    Property<float> Value;

private:
    static bool CoerceValue(IPropertyOwner& owner, float& value);
};

class Slider : public View
{
public:
    // From 0 to 1 at 0.
    Slider();
    // `value` clamped into [min, max] but not snapped; all three taken without notification.
    Slider(float min, float max, float value);
    ~Slider() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Slider" in "rtti::ui", base View.
    static core::TypeInfo const& StaticType() noexcept;

    void OnDraw(UIDrawContext& context) override;
    // A primary press on an enabled slider starts a drag: it captures the mouse, takes the value of
    // the press position and then publishes `DragStarted`.
    void OnMouseDown(MouseEventArgs& e) override;
    // The primary release of a drag publishes `DragCompleted`.
    void OnMouseUp(MouseEventArgs& e) override;
    // While dragging the value follows the pointer (also once the slider is disabled).
    void OnMouseMove(MouseEventArgs& e) override;
    // Arrows along the orientation move by `Step`, or by 0.05 of the range without one; Home and
    // End go to the bounds. These keys are taken even when nothing changes; a disabled slider
    // takes none.
    void OnKeyDown(KeyEventArgs& e) override;
    // Horizontal: the bounded maximum width, else 160, by 20; vertical: 20 by the bounded maximum
    // height, else 160.
    void OnMeasure(const BoxConstraints& constraints) override;

    // x itself without a step, else the nearest point Min + k * Step (halves away from zero),
    // which may lie past `Max`.
    float SnapToStep(float x) const;
    // What the slider stores for x: clamped into the range (first down to `Max`, then up to
    // `Min`), snapped, and a snap past `Max` brought back to the last step inside.
    float CorrectedValue(float x) const;
    // Applies the range and the step to `Value` again; publishes when that moves it.
    void ReclampValue();
    // The value at a pointer position in local coordinates (the bottom is `Min` when vertical).
    void UpdateValueFromMouse(float x, float y);
    // `drawable` in `state` over `rect`, or `rect` filled with `fallback` without one.
    static void DrawPart(UIDrawContext& context, Drawable* drawable, const core::Rectangle& rect,
                         core::Color fallback, ControlState state);

    bool IsDragging() const noexcept { return m_dragging; }

    Property<float> Value;
    Property<float> Min;
    Property<float> Max{1.0f};
    // 0 for no snapping; a negative step is stored as 0.
    Property<float> Step;
    Property<ui::Orientation> Orientation;
    // With the stored value, after every change of `Value`.
    Event<void(Slider*, float)> ValueChanged;
    Event<void(Slider*)> DragStarted;
    Event<void(Slider*)> DragCompleted;

private:
    void Init();
    // The "width" of the part "thumb", default 16.
    float ThumbSize(ControlState state) const;

    bool m_dragging = false;
};

} // namespace foundation::ui
