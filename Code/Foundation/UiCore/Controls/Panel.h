// Panel: a group that paints its "background" style and stacks its children over its padded area,
// each child given the whole inner size (margins and alignment inside it are the child's own). UI
// thread only.
#pragma once

#include "Foundation/UiCore/View.h"

namespace foundation::ui {

class Panel : public ViewGroup
{
public:
    Panel() noexcept = default;
    ~Panel() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Panel" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;

    // The background drawable in the panel's control state, then the children.
    void OnDraw(UIDrawContext& context) override;
    // The largest child margin box plus the padding and border.
    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;

    // Padding plus border.
    Thickness EffectivePadding() const { return ResolveBoxMetrics().Chrome(); }
};

} // namespace foundation::ui
