// FrameLayout: every in-flow child overlaps the others inside the frame's padding and border, each
// placed by its own gravity. UI thread only, like every view.
#pragma once

#include "Foundation/UiCore/View.h"

namespace foundation::ui {

class FrameLayout : public ViewGroup
{
public:
    FrameLayout() noexcept = default;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "FrameLayout" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;

    // As large as the largest child's margin box, plus the chrome.
    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;
};

} // namespace foundation::ui
