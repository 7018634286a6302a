// FlowLayout: children one after another in rows (or, vertical, in columns), a new row started when
// the next child would pass the limit. The first child of a row always stays in it, so a child
// larger than the limit gets a row of its own. Rows are top-aligned and never stretched. Insets by
// the own padding field. UI thread only.
#pragma once

#include "Foundation/UiCore/Layouts/LayoutField.h"
#include "Foundation/UiCore/View.h"

namespace foundation::ui {

class FlowLayout : public ViewGroup
{
public:
    FlowLayout() noexcept = default;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "FlowLayout" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;

    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;

    void MeasureHorizontal(const BoxConstraints& constraints);
    void MeasureVertical(const BoxConstraints& constraints);
    void LayoutHorizontal(float width);
    void LayoutVertical(float height);

    // Vertical fills columns top to bottom and wraps rightwards.
    bool IsVertical() const noexcept { return m_vertical; }
    void SetVertical(bool vertical) { SetLayoutField(*this, m_vertical, vertical); }
    // Between horizontally adjacent children: within a row, or between columns.
    float HorizontalSpacing() const noexcept { return m_horizontalSpacing; }
    void SetHorizontalSpacing(float spacing) { SetLayoutField(*this, m_horizontalSpacing, spacing); }
    // Between vertically adjacent children: between rows, or within a column.
    float VerticalSpacing() const noexcept { return m_verticalSpacing; }
    void SetVerticalSpacing(float spacing) { SetLayoutField(*this, m_verticalSpacing, spacing); }

private:
    // One algorithm for both orientations: "main" is the axis children follow, "cross" the one
    // lines stack along.
    void MeasureAlong(const BoxConstraints& constraints, bool vertical);
    void LayoutAlong(float mainSize, bool vertical);

    bool m_vertical = false;
    float m_horizontalSpacing = 0.0f;
    float m_verticalSpacing = 0.0f;
};

} // namespace foundation::ui
