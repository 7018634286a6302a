// AbsoluteLayout: each in-flow child sits at its own left and top offsets inside the group's
// padding; "match" children stretch from there to the far padding edge. The right and bottom
// offsets belong to absolutely positioned children, which the group places itself. UI thread only.
#pragma once

#include "Foundation/UiCore/View.h"

namespace foundation::ui {

class AbsoluteLayout : public ViewGroup
{
public:
    AbsoluteLayout() noexcept = default;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AbsoluteLayout" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;

    // Large enough for every child's offset plus its margin box, plus the own padding.
    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;
};

} // namespace foundation::ui
