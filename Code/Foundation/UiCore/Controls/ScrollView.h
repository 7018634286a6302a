// `ScrollView`, the general scrolling container: it measures its children without limit along the
// axes it scrolls, offsets them by its scroll position, clips them, and moves them on wheel,
// pointer drag (panning) and keys, coasting with momentum after a wheel turn or a pan. Per axis it
// can disable scrolling, always show its bar, or show it only while the content overflows; the bars
// lie over the content (`Overlay`) or take their thickness out of the viewport (`Inset`).
//
// The two `ScrollBar`s belong to the scroll view: they are not children but extra visual children
// it lays out itself, drawn and hit-tested over the content. Every clamp of a scroll offset uses
// `MaxScrollX/Y` of the current geometry. Momentum advances once per drawn frame. UI thread only.
#pragma once

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/UiCore/Controls/Property.h"
#include "Foundation/UiCore/Controls/ScrollBar.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

enum class ScrollBarVisibility : uint32_t
{
    Disabled = 0, // no scrolling along the axis, children get the padded extent; no bar
    Visible = 1,  // scrolls, bar always shown
    Auto = 2,     // scrolls, bar shown only while the content exceeds the padded extent
};

enum class ScrollBarPlacement : uint32_t
{
    Overlay = 0, // bars over the content; any unknown value behaves as this
    Inset = 1,   // a shown bar's thickness comes out of the viewport
};

class ScrollView : public ViewGroup
{
public:
    // Pixels per wheel unit, and what a key step moves.
    static constexpr float kWheelStep = 40.0f;

    ScrollView();
    ~ScrollView() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ScrollView" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;

    // Advances the momentum by the frame's time, then draws the children and the bars.
    void OnDraw(UIDrawContext& context) override;
    // A primary press while the content overflows starts panning (captures the mouse, stops the
    // momentum); the event stays unhandled so the content still sees it.
    void OnMouseDown(MouseEventArgs& e) override;
    void OnMouseUp(MouseEventArgs& e) override;
    void OnMouseMove(MouseEventArgs& e) override;
    // 40 px a unit; a horizontal delta, Shift, or a vertical axis that cannot scroll turn it
    // horizontal.
    void OnMouseWheel(MouseWheelEventArgs& e) override;
    // Home, End, Page Up/Down and Up/Down (always taken); other keys pass on.
    void OnKeyDown(KeyEventArgs& e) override;
    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;
    // The children, then the vertical bar, then the horizontal bar.
    uint64_t VisualChildCount() const override { return ChildCount() + 2; }
    View* GetVisualChild(uint64_t index) const override;

    float ScrollX() const noexcept { return m_scrollX; }
    float ScrollY() const noexcept { return m_scrollY; }
    // The largest child margin box of the last measure.
    float ContentWidth() const noexcept { return m_contentWidth; }
    float ContentHeight() const noexcept { return m_contentHeight; }
    float ViewportWidth() const;
    float ViewportHeight() const;
    float MaxScrollX() const;
    float MaxScrollY() const;
    bool NeedsVBar() const;
    bool NeedsHBar() const;

    // Clamped; invalidates when changed. The momentum keeps running.
    void SetScrollX(float x);
    void SetScrollY(float y);
    void ScrollBy(float dx, float dy);
    // These stop the momentum.
    void ScrollTo(float x, float y);
    void ScrollToTop();
    void ScrollToBottom();
    void ScrollToLeft();
    void ScrollToRight();
    // The least scroll that brings a descendant's box into the viewport; nothing for a view
    // outside the scroll view.
    void ScrollToView(View* target);
    // Measures every child that is not collapsed and raises width and height to the largest
    // margin box met (not reset first).
    void MeasureChildren(const BoxConstraints& constraints, float& width, float& height);
    // The pointer in screen coordinates; (0, 0) when not attached.
    core::Float2 MouseScreenPos() const;

    ScrollBar* VerticalBar() const noexcept { return m_vBar.Get(); }
    ScrollBar* HorizontalBar() const noexcept { return m_hBar.Get(); }
    MomentumHelper& Momentum() noexcept { return m_momentum; }
    bool IsPanning() const noexcept { return m_panning; }

    Property<ScrollBarVisibility> VerticalScrollBarVisibility{ScrollBarVisibility::Auto};
    Property<ScrollBarVisibility> HorizontalScrollBarVisibility{ScrollBarVisibility::Auto};
    Property<ui::ScrollBarPlacement> ScrollBarPlacement{ui::ScrollBarPlacement::Overlay};
    Property<bool> IsMomentumEnabled{true};
    // Finite and at least 0; other values are refused.
    Property<float> ScrollBarThickness{10.0f};

private:
    Thickness Pad() const;
    bool Reserving() const noexcept { return ScrollBarPlacement.Value() == ui::ScrollBarPlacement::Inset; }
    bool VerticalOverflow() const;
    bool HorizontalOverflow() const;
    bool CanScrollHorizontally() const;
    // Clamped into 0 .. max; true when it changed (the caller invalidates).
    bool StoreScrollX(float x);
    bool StoreScrollY(float y);
    core::Float2 PointerLocal(const MouseEventArgs& e) const;

    float m_scrollX = 0.0f;
    float m_scrollY = 0.0f;
    float m_contentWidth = 0.0f;
    float m_contentHeight = 0.0f;
    MomentumHelper m_momentum;
    bool m_panning = false;
    core::Float2 m_lastPan{0.0f, 0.0f};
    core::RefPtr<ScrollBar> m_vBar;
    core::RefPtr<ScrollBar> m_hBar;
};

} // namespace foundation::ui
