// Tooltips: after the pointer has rested on a view for showDelay seconds, TooltipManager opens a
// small floating TooltipView beside it in the input root's popup layer, and closes it again after
// hideDelay seconds, on a press, or when the pointer moves to a view with another tooltip owner.
// The owner is the hovered view or its nearest ancestor with tooltip text or a tooltip provider;
// the content is the provider's view or a Label of the text. TooltipPlacement picks the side, with
// flips at the root's edges.
//
// The manager belongs to its UIContext: the context advances it from BeginFrame (Update) and tells
// it of views leaving (OnViewDeleted); the InputManager reports hover changes and presses. It
// refers to the owner by ViewId and keeps one TooltipView for its whole life, reused for every
// tooltip. A tooltip never closes on outside clicks through the layer, is not modal and takes no
// focus; a non-interactive one is invisible to hit testing, so the view under it stays hovered.
// UI thread only.
#pragma once

#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

class UIContext;

// The value of View::TooltipPlacement.
enum class TooltipPlacement : int32_t
{
    Below = 0,     // under the view, left edges aligned; above it when it would leave the bottom
    Above = 1,     // over the view, left edges aligned; below it when it would leave the top
    Right = 2,     // right of the view, tops aligned; left of it when it would leave the right side
    Left = 3,      // left of the view, tops aligned; right of it when it would leave the left side
    AtPointer = 4, // 12 right of and 6 below the pointer; above it when it would leave the bottom
};

// What View::AsTooltipProvider answers for a view that builds its own tooltip content.
class ITooltipProvider
{
public:
    virtual ~ITooltipProvider() = default;
    // The view to show now, or null for no tooltip at the moment (asked again next frame).
    virtual core::RefPtr<View> GetTooltipContent() = 0;
};

// The tooltip's frame: one content view inside a padding of 8 by 4, on a dark rounded box unless
// the style gives a "background" drawable.
class TooltipView : public ViewGroup
{
public:
    TooltipView();

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "TooltipView" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;
    void OnDraw(UIDrawContext& context) override;
    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;

    // Replaces the content child; null leaves the view empty.
    void SetContent(View* content);
    void ClearContent() { SetContent(nullptr); }
    View* Content() const noexcept { return m_content; }

private:
    // Owned as the only child.
    View* m_content = nullptr;
};

class TooltipManager
{
public:
    explicit TooltipManager(UIContext* context);
    // Closes the tooltip when it is open and detaches its view before releasing it.
    ~TooltipManager();
    TooltipManager(const TooltipManager&) = delete;
    TooltipManager& operator=(const TooltipManager&) = delete;

    // Seconds the pointer must rest before the tooltip opens, and an open tooltip stays.
    float showDelay = 0.5f;
    float hideDelay = 5.0f;

    // The pointer is over `hovered` now (null: over nothing).
    void OnHoverChanged(View* hovered);
    // A press, reported before it is hit-tested: closes the tooltip unless it is interactive and
    // the press lies inside it.
    void OnMouseDown();
    // One frame of `dt` seconds.
    void Update(float dt);
    // Opens the view's tooltip now; nothing when it has none at the moment or there is no input root.
    void Show(View* view);
    // Closes the tooltip; with the pointer still resting it opens again showDelay later.
    void Hide();
    bool IsTooltipOrDescendant(const View* view) const noexcept;
    void OnViewDeleted(const View* view) noexcept;

    // Where a tooltip of `size` goes for an anchor rectangle, inside `bounds`; a tooltip larger than
    // the bounds sticks to their left or top edge.
    static core::Float2 PositionTooltip(TooltipPlacement placement, float anchorX, float anchorY, float anchorWidth,
                                        float anchorHeight, core::Float2 size, const core::Rectangle& bounds) noexcept;

    TooltipView* GetTooltipView() const noexcept { return m_view.Get(); }
    ViewId Target() const noexcept { return m_target; }
    float HoverTime() const noexcept { return m_hoverTime; }
    float ShownTime() const noexcept { return m_shownTime; }
    bool IsVisible() const noexcept { return m_visible; }
    bool IsInteractive() const noexcept { return m_interactive; }

private:
    // Takes the tooltip view out of the layer it is open in; visible := false.
    void ClosePopup();

    UIContext* m_context;
    core::RefPtr<TooltipView> m_view;
    ViewId m_target;
    float m_hoverTime = 0.0f;
    float m_shownTime = 0.0f;
    bool m_visible = false;
    bool m_interactive = false;
};

} // namespace foundation::ui
