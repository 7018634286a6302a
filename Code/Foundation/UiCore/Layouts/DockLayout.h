// DockLayout: children attached one by one to an edge of the space still free, or filling it. The
// last child in flow (a gone or absolute child after it does not count) can be made to fill what
// remains. Insets by the resolved padding and border. UI thread only.
#pragma once

#include "Foundation/UiCore/Layouts/LayoutField.h"
#include "Foundation/UiCore/View.h"

namespace foundation::ui {

// The values of a child's LayoutStyle::dock.
enum class DockSide : int32_t
{
    Left = 0,
    Top = 1,
    Right = 2,
    Bottom = 3,
    Fill = 4,
};

class DockLayout : public ViewGroup
{
public:
    DockLayout() noexcept = default;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "DockLayout" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;

    // Only the sizes along each child's docking axis add up; a fill child adds nothing.
    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;

    bool LastChildFill() const noexcept { return m_lastChildFill; }
    void SetLastChildFill(bool fill) { SetLayoutField(*this, m_lastChildFill, fill); }

private:
    // The index of the last in-flow child, or ChildCount() when there is none.
    uint64_t LastInFlowIndex() const noexcept;

    bool m_lastChildFill = false;
};

} // namespace foundation::ui
