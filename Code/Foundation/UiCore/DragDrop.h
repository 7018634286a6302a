// Drag and drop between views: DragDropManager follows a primary-button press on a drag source
// (a view whose AsDragSource answers) until the pointer has travelled far enough, then asks the
// source for its data and a visual, floats that visual under the pointer in a DragAdorner popup,
// tracks the drop target under the pointer (one hit test per move) and on release drops the data on
// it or cancels. Escape cancels a running drag (the input manager calls CancelDrag).
//
// The data is an opaque reference-counted object and the effect a number: sources and targets agree
// on both; the manager only tells 0 ("refused") from anything else. No view of the UI core
// implements the two interfaces; applications do.
//
// Ownership: the manager belongs to its UIContext. For the whole drag it holds a reference on the
// source view, the current target view and the adorner, and it calls nothing on a view that has
// left the context, so a handler may delete either view at any point of the drag. UI thread only.
#pragma once

#include "Foundation/Core/RefCounted.h"
#include "Foundation/UiCore/InputTypes.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

class UIContext;

// 0 is "none": the target refuses the drop.
using DragDropEffects = uint32_t;

class IDragSource
{
public:
    virtual ~IDragSource() = default;
    // Null means no drag.
    virtual core::RefPtr<core::RefCounted> CreateDragData() = 0;
    // Null gives the default box.
    virtual core::RefPtr<View> CreateDragVisual() = 0;
    virtual void OnDragStarted(core::RefCounted* data) = 0;
    virtual void OnDragCompleted(core::RefCounted* data, DragDropEffects effect, bool cancelled) = 0;
};

// Points are in the target view's local coordinates.
class IDropTarget
{
public:
    virtual ~IDropTarget() = default;
    virtual DragDropEffects GetEffect(core::RefCounted* data, float x, float y) = 0;
    virtual void OnDragEnter(core::RefCounted* data, float x, float y) = 0;
    virtual void OnDragOver(core::RefCounted* data, float x, float y) = 0;
    virtual void OnDragLeave(core::RefCounted* data) = 0;
    // The effect applied.
    virtual DragDropEffects OnDrop(core::RefCounted* data, float x, float y) = 0;
};

// The popup that follows the pointer: the source's visual, or a grey rounded box, at 70 % opacity.
// Pointer queries pass through it to the view beneath.
class DragAdorner : public ViewGroup
{
public:
    DragAdorner(View* visual, float offsetX, float offsetY);

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "DragAdorner" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;
    void OnDraw(UIDrawContext& context) override;
    // The largest child plus the padding; 32 x 32 without a visual.
    void OnMeasure(const BoxConstraints& constraints) override;
    // Every child fills the adorner.
    void OnLayout(float x, float y, float width, float height) override;

    float OffsetX() const noexcept { return m_offsetX; }
    float OffsetY() const noexcept { return m_offsetY; }

private:
    float m_offsetX;
    float m_offsetY;
};

class DragDropManager
{
public:
    enum class DragState : uint32_t
    {
        Idle = 0,
        Pending = 1,
        Dragging = 2,
    };

    explicit DragDropManager(UIContext* context) noexcept : m_context(context) {}
    // Releases the data and every view it holds without calling them.
    ~DragDropManager();
    DragDropManager(const DragDropManager&) = delete;
    DragDropManager& operator=(const DragDropManager&) = delete;

    // Distance in logical units the pointer must move from the press before a pending drag starts.
    float dragThreshold = 4.0f;
    // Of the adorner's top-left from the pointer; reset to (4, 4) whenever a drag starts.
    float adornerOffsetX = 4.0f;
    float adornerOffsetY = 4.0f;

    // Only for the primary button while idle: the drag becomes pending. Points are logical root
    // coordinates.
    bool BeginPotentialDrag(View* view, IDragSource* source, float x, float y, MouseButton button);
    // True when the move belongs to the drag (and must not be routed).
    bool UpdateDrag(float x, float y);
    // True when a drag was running and has ended (dropped or refused).
    bool EndDrag(float x, float y);
    void CancelDrag();
    // The source view leaving cancels the drag; the target view leaving only drops the target.
    void OnViewDeleted(View* view);
    // From `start` up its ancestors, the first view with a drop target; both null when none.
    static void FindDropTarget(View* start, View*& targetView, IDropTarget*& target);

    DragState State() const noexcept { return m_state; }
    bool IsDragging() const noexcept { return m_state == DragState::Dragging; }
    bool IsPotentialDrag() const noexcept { return m_state == DragState::Pending; }
    core::RefCounted* CurrentDragData() const noexcept { return m_data.Get(); }
    DragDropEffects CurrentEffect() const noexcept { return m_effect; }
    float LastScreenX() const noexcept { return m_lastX; }
    float LastScreenY() const noexcept { return m_lastY; }
    // The open adorner, or null.
    DragAdorner* Adorner() const noexcept { return m_adorner.Get(); }

private:
    bool StartDrag();
    void TrackTarget(float x, float y);
    // Forgets the current target (effect 0), telling it when it is still in the context.
    void LeaveTarget();
    void CompleteDrag(DragDropEffects effect, bool cancelled);
    void CloseAdorner();
    // Back to idle without telling anyone.
    void Forget() noexcept;
    // The view is still in this manager's context (it has not been deleted or detached).
    bool InContext(const View* view) const noexcept;
    core::Float2 LocalPoint(const View* view) const noexcept;

    UIContext* m_context;
    DragState m_state = DragState::Idle;
    core::RefPtr<View> m_sourceView;
    IDragSource* m_source = nullptr;
    core::RefPtr<core::RefCounted> m_data;
    // Closed through the layer it is open in, its parent while it is.
    core::RefPtr<DragAdorner> m_adorner;
    MouseButton m_button = MouseButton::Left;
    float m_pressX = 0.0f;
    float m_pressY = 0.0f;
    core::RefPtr<View> m_targetView;
    IDropTarget* m_target = nullptr;
    DragDropEffects m_effect = 0;
    float m_lastX = 0.0f;
    float m_lastY = 0.0f;
    // While OnDrop runs the source view is not the drag's: deleting it then does not cancel.
    bool m_dropping = false;
};

} // namespace foundation::ui
