// FlexLayout: the general box layout. Children follow each other along a main axis (a row or a
// column), may grow into the space left over and wrap onto further lines, and are distributed
// along the main axis (justify) and aligned across it (align, a child's align-self, and
// align-content for the lines). Items never shrink below their measured size. Insets by the own
// padding field. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/UiCore/Layouts/LayoutField.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

// Main-axis distribution of each line.
enum class Justify : int32_t
{
    Start = 0,
    End = 1,
    Center = 2,
    SpaceBetween = 3,
    SpaceAround = 4,
    SpaceEvenly = 5,
};

// Cross-axis distribution of the lines.
enum class AlignContent : int32_t
{
    Start = 0,
    End = 1,
    Center = 2,
    SpaceBetween = 3,
    SpaceAround = 4,
    Stretch = 5,
};

class FlexLayout : public ViewGroup
{
public:
    // Scratch per in-flow child, rebuilt by every pass.
    struct FlexItem
    {
        View* view = nullptr;
        float grow = 0.0f;
        float mainSize = 0.0f;
        float crossSize = 0.0f;
        // The child's cross-axis size rule is "match".
        bool crossMatch = false;
    };
    struct FlexLine
    {
        uint64_t first = 0;
        uint64_t count = 0;
        float mainSize = 0.0f;
        float crossSize = 0.0f;
    };

    FlexLayout() noexcept = default;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "FlexLayout" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;

    // Grown sizes are settled here; layout only places what was measured.
    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;

    void MeasureLines(const BoxConstraints& inner, const BoxConstraints& outer, bool isRow);
    void LayoutLines(float width, float height, bool isRow);

    // In a row the column gap, in a column the row gap; the spacing where that gap is unset.
    float MainGap() const noexcept;
    // In a row the row gap, in a column the column gap; the cross spacing where that gap is unset.
    float CrossGap() const noexcept;
    // Splits the items into lines; lines break only when the candidate passes the limit by more
    // than half a unit, and an item that alone passes it still gets a line.
    void BreakLines(float limit, float gap);
    // The start offset and the spacing between items; `spacing` comes in as the main gap.
    static void ComputeJustify(Justify justify, float available, float used, uint64_t count, float& offset,
                               float& spacing) noexcept;
    // The child's flex-basis against `available` (the percent base when bounded), or -1 when unset.
    static float DeclaredBasis(const View* child, float available) noexcept;
    static float Grow(const View* child) noexcept { return child->Layout().flexGrow.value; }
    static const SizeSpec& ChildWidth(const View* child) noexcept { return child->Layout().width.value; }
    static const SizeSpec& ChildHeight(const View* child) noexcept { return child->Layout().height.value; }
    static float MainOf(core::Float2 v, bool isRow) noexcept { return isRow ? v.x : v.y; }
    static float CrossOf(core::Float2 v, bool isRow) noexcept { return isRow ? v.y : v.x; }
    // Main and cross position and size as x, y, width, height.
    static core::Rectangle MainCross(float main, float cross, float mainSize, float crossSize, bool isRow) noexcept
    {
        return isRow ? core::Rectangle{main, cross, mainSize, crossSize} : core::Rectangle{cross, main, crossSize, mainSize};
    }
    // The inner maxima on both axes, the main minimum equal to the maximum for a "match" child.
    static BoxConstraints MakeChildConstraintsLooseCross(const BoxConstraints& inner, const View* child,
                                                        bool isRow) noexcept;

    bool IsColumn() const noexcept { return m_column; }
    void SetColumn(bool column) { SetLayoutField(*this, m_column, column); }
    Justify GetJustify() const noexcept { return m_justify; }
    void SetJustify(Justify justify) { SetLayoutField(*this, m_justify, justify); }
    // For children without align-self; baseline behaves as start.
    AlignSelf Align() const noexcept { return m_align; }
    void SetAlign(AlignSelf align) { SetLayoutField(*this, m_align, align); }
    float Spacing() const noexcept { return m_spacing; }
    void SetSpacing(float spacing) { SetLayoutField(*this, m_spacing, spacing); }
    float CrossSpacing() const noexcept { return m_crossSpacing; }
    void SetCrossSpacing(float spacing) { SetLayoutField(*this, m_crossSpacing, spacing); }
    const core::Optional<float>& RowGap() const noexcept { return m_rowGap; }
    void SetRowGap(core::Optional<float> gap) { SetLayoutField(*this, m_rowGap, gap); }
    const core::Optional<float>& ColumnGap() const noexcept { return m_columnGap; }
    void SetColumnGap(core::Optional<float> gap) { SetLayoutField(*this, m_columnGap, gap); }
    bool Wrap() const noexcept { return m_wrap; }
    void SetWrap(bool wrap) { SetLayoutField(*this, m_wrap, wrap); }
    AlignContent GetAlignContent() const noexcept { return m_alignContent; }
    void SetAlignContent(AlignContent alignContent) { SetLayoutField(*this, m_alignContent, alignContent); }

    const core::Array<FlexItem>& Items() const noexcept { return m_items; }
    const core::Array<FlexLine>& Lines() const noexcept { return m_lines; }

private:
    // One item per in-flow child, in child order, with no sizes yet.
    void CollectItems(bool isRow);

    bool m_column = false;
    Justify m_justify = Justify::Start;
    AlignSelf m_align = AlignSelf::Stretch;
    float m_spacing = 0.0f;
    float m_crossSpacing = 0.0f;
    core::Optional<float> m_rowGap;
    core::Optional<float> m_columnGap;
    bool m_wrap = false;
    AlignContent m_alignContent = AlignContent::Stretch;
    // Kept between passes so a steady frame allocates nothing.
    core::Array<FlexItem> m_items;
    core::Array<FlexLine> m_lines;
};

} // namespace foundation::ui
