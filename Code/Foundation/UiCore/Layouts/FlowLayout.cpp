/*
 * Places children one after another and starts a new line when the next would pass the limit, with
 * the axes swapped for the vertical form. Measuring gives each in-flow child the same loose
 * constraints and adds up the lines. Layout walks the children again with their measured margin
 * boxes and decides the breaks anew, as no line list is stored. The two wrap tests must therefore
 * stay alike, or the children would no longer fit the size that was reported.
 */
#include "Foundation/UiCore/Layouts/FlowLayout.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <algorithm>

namespace foundation::ui {

core::TypeInfo const& FlowLayout::StaticType() noexcept
{
    // The type data is created once, on first use, and lives until the program ends.
    static const core::TypeData s_type =
        core::TypeBuilder<FlowLayout>("FlowLayout", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

void FlowLayout::OnMeasure(const BoxConstraints& constraints)
{
    if (m_vertical)
        MeasureVertical(constraints);
    else
        MeasureHorizontal(constraints);
}

void FlowLayout::OnLayout(float, float, float width, float height)
{
    // Only the extent along the main axis is passed on, because lines simply stack across it and
    // never adapt to the cross size.
    if (m_vertical)
        LayoutVertical(height);
    else
        LayoutHorizontal(width);
}

void FlowLayout::MeasureHorizontal(const BoxConstraints& constraints) { MeasureAlong(constraints, false); }
void FlowLayout::MeasureVertical(const BoxConstraints& constraints) { MeasureAlong(constraints, true); }
void FlowLayout::LayoutHorizontal(float width) { LayoutAlong(width, false); }
void FlowLayout::LayoutVertical(float height) { LayoutAlong(height, true); }

void FlowLayout::MeasureAlong(const BoxConstraints& c, bool vertical)
{
    const Thickness pad = Padding();
    const float padMain = vertical ? pad.top + pad.bottom : pad.left + pad.right;
    const float padCross = vertical ? pad.left + pad.right : pad.top + pad.bottom;
    const float maxMain = vertical ? c.maxHeight : c.maxWidth;
    const float maxCross = vertical ? c.maxWidth : c.maxHeight;
    // The spacings are named by screen direction, so the vertical form swaps which one separates
    // children and which one separates lines.
    const float gap = vertical ? m_verticalSpacing : m_horizontalSpacing;
    const float lineGap = vertical ? m_horizontalSpacing : m_verticalSpacing;

    // The limit may go negative with a large padding: then every child after the first wraps.
    const float limit = maxMain < kUnbounded ? maxMain - padMain : kUnbounded;
    const float crossLimit = maxCross < kUnbounded ? std::max(maxCross - padCross, 0.0f) : kUnbounded;
    const BoxConstraints childConstraints =
        vertical ? BoxConstraints{0.0f, crossLimit, 0.0f, limit} : BoxConstraints{0.0f, limit, 0.0f, crossLimit};

    // lineMain and lineCross describe the open line; longest and linesCross cover only lines
    // already closed.
    float lineMain = 0.0f, lineCross = 0.0f, longest = 0.0f, linesCross = 0.0f;
    bool first = true;
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (!IsInFlow(child))
            continue;
        child->Measure(childConstraints);
        const core::Float2 box = child->MarginBoxSize();
        const float main = vertical ? box.y : box.x;
        const float cross = vertical ? box.x : box.y;
        if (!first)
        {
            // The comparison is strict and has no slack. With limit 100, gap 10 and widths of 60,
            // 30 and 50, the first two make exactly 100 and share a row, while the third would
            // reach 160 and wraps.
            if (lineMain + gap + main > limit)
            {
                longest = std::max(longest, lineMain);
                // The line gap is added only when another line follows, so none trails after the
                // last.
                linesCross += lineCross + lineGap;
                lineMain = 0.0f;
                lineCross = 0.0f;
            }
            else
                lineMain += gap;
        }
        // Cleared only by a child in flow, so skipped children at the front cause neither a
        // leading gap nor an early wrap.
        first = false;
        lineMain += main;
        lineCross = std::max(lineCross, cross);
    }
    // The last line is never closed in the loop and has to be included here. Rows of 30 and 25
    // with a line gap of 5 come to 60 in height. With no children in flow, only the padding is
    // left.
    const float sizeMain = padMain + std::max(lineMain, longest);
    const float sizeCross = padCross + linesCross + lineCross;
    const float w = vertical ? sizeCross : sizeMain;
    const float h = vertical ? sizeMain : sizeCross;
    SetMeasuredSize({c.ConstrainWidth(w), c.ConstrainHeight(h)});
}

void FlowLayout::LayoutAlong(float mainSize, bool vertical)
{
    const Thickness pad = Padding();
    const float mainStart = vertical ? pad.top : pad.left;
    const float crossStart = vertical ? pad.left : pad.top;
    // The limit comes from the final size and not from the measuring constraints, so a smaller
    // final size can produce more lines than were measured.
    const float limit = mainSize - (vertical ? pad.top + pad.bottom : pad.left + pad.right);
    const float gap = vertical ? m_verticalSpacing : m_horizontalSpacing;
    const float lineGap = vertical ? m_horizontalSpacing : m_verticalSpacing;

    float main = mainStart, cross = crossStart, lineCross = 0.0f;
    bool first = true;
    for (uint64_t i = 0; i < ChildCount(); ++i)
    {
        View* child = GetChildAt(i);
        if (!IsInFlow(child))
            continue;
        const core::Float2 box = child->MarginBoxSize();
        const float childMain = vertical ? box.y : box.x;
        const float childCross = vertical ? box.x : box.y;
        if (!first)
        {
            // `main` includes the starting padding, which is taken off so that the line's length
            // alone is compared with the limit.
            if ((main - mainStart) + gap + childMain > limit)
            {
                main = mainStart;
                // The closed line's cross size has to be used before it is reset for the next
                // line.
                cross += lineCross + lineGap;
                lineCross = 0.0f;
            }
            else
                main += gap;
        }
        first = false;
        if (vertical)
            child->Layout(cross, main, box.x, box.y);
        else
            child->Layout(main, cross, box.x, box.y);
        main += childMain;
        lineCross = std::max(lineCross, childCross);
    }
}

} // namespace foundation::ui
