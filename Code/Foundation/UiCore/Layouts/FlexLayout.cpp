/*
 * Lays out children in lines along a main axis, with one algorithm for rows and columns that swaps
 * axes through isRow. Measuring collects the in-flow children, sizes those that do not grow,
 * breaks lines, shares each line's free space among the growing ones and then fits "match"
 * children to the line. Layout collects and breaks lines again, this time from the measured margin
 * boxes, and only positions. Both passes overwrite the shared m_items and m_lines, so their
 * contents belong to whichever pass ran last, and layout relies on an earlier measure.
 */
#include "Foundation/UiCore/Layouts/FlexLayout.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <algorithm>

namespace foundation::ui {

namespace {

// BoxConstraints takes its width range first and its height range second, so for a column the two
// pairs trade places.
BoxConstraints AlongAxes(float minMain, float maxMain, float minCross, float maxCross, bool isRow) noexcept
{
    return isRow ? BoxConstraints{minMain, maxMain, minCross, maxCross}
                 : BoxConstraints{minCross, maxCross, minMain, maxMain};
}

SizeMode CrossRule(const View* child, bool isRow) noexcept
{
    return (isRow ? FlexLayout::ChildHeight(child) : FlexLayout::ChildWidth(child)).mode;
}

} // namespace

core::TypeInfo const& FlexLayout::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<FlexLayout>("FlexLayout", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

float FlexLayout::MainGap() const noexcept
{
    const core::Optional<float>& gap = m_column ? m_rowGap : m_columnGap;
    // A gap explicitly set to 0 still wins over the spacing, since the test is for presence and
    // not for a nonzero value.
    return gap.HasValue() ? *gap : m_spacing;
}

float FlexLayout::CrossGap() const noexcept
{
    const core::Optional<float>& gap = m_column ? m_columnGap : m_rowGap;
    return gap.HasValue() ? *gap : m_crossSpacing;
}

float FlexLayout::DeclaredBasis(const View* child, float available) noexcept
{
    const Unit& basis = child->Layout().flexBasis.value;
    // Callers test for `>= 0`, so -1 can mean "unset" while a declared basis of 0 stays valid. The
    // clamp on the result keeps a negative basis from looking unset.
    if (!IsUnitSet(basis))
        return -1.0f;
    // A percentage of an unbounded axis has no meaning, so its base becomes 0.
    const float base = available < kUnbounded ? available : 0.0f;
    const float font = basis.em != 0.0f ? child->FontSize() : 16.0f;
    return std::max(ResolveUnit(basis, child->LayoutDpi(), base, font), 0.0f);
}

BoxConstraints FlexLayout::MakeChildConstraintsLooseCross(const BoxConstraints& inner, const View* child,
                                                          bool isRow) noexcept
{
    // Padding larger than the offered space may leave negative maxima, which are raised to zero.
    // The cross minimum stays 0 even for a "match" child, because the line's cross size is not
    // known yet. In a row with 200 by 50 inside, a "match" width gives a width of 200 to 200 and a
    // height of 0 to 50.
    const float mainMax = std::max(isRow ? inner.maxWidth : inner.maxHeight, 0.0f);
    const float crossMax = std::max(isRow ? inner.maxHeight : inner.maxWidth, 0.0f);
    const SizeMode mainRule = (isRow ? ChildWidth(child) : ChildHeight(child)).mode;
    return AlongAxes(mainRule == SizeMode::Fill ? mainMax : 0.0f, mainMax, 0.0f, crossMax, isRow);
}

void FlexLayout::BreakLines(float limit, float gap)
{
    m_lines.Clear();
    // Without this return, `Size() - 1` would wrap around to a huge unsigned number and
    // `m_items[0]` would read past the end.
    if (m_items.IsEmpty())
        return;
    // The negated comparison also sends a NaN limit down the single-line path.
    if (!(limit < kUnbounded))
    {
        FlexLine& line = m_lines.EmplaceBack();
        line.count = m_items.Size();
        line.mainSize = static_cast<float>(m_items.Size() - 1) * gap;
        for (const FlexItem& item : m_items)
            line.mainSize += item.mainSize;
        return;
    }
    // Half a unit of slack keeps rounding in the items' sizes from pushing a fitting item over.
    const float raised = limit + 0.5f;
    FlexLine* line = &m_lines.EmplaceBack();
    line->mainSize = m_items[0].mainSize;
    line->count = 1;
    for (uint64_t i = 1; i < m_items.Size(); ++i)
    {
        // With limit 100, gap 10 and items of 40, 50 and 30, the second gives 100 and stays. The
        // third would give 140, so it opens a line with `first` = 2.
        const float candidate = line->mainSize + gap + m_items[i].mainSize;
        if (candidate > raised)
        {
            // The pointer is replaced along with the new line, so one taken before the array grew
            // is not used again.
            line = &m_lines.EmplaceBack();
            line->first = i;
            line->count = 1;
            line->mainSize = m_items[i].mainSize;
        }
        else
        {
            line->mainSize = candidate;
            ++line->count;
        }
    }
}

void FlexLayout::ComputeJustify(Justify justify, float available, float used, uint64_t count, float& offset,
                                float& spacing) noexcept
{
    // `used` already contains the main gaps, so the free space comes on top of the incoming
    // spacing. With 100 available, 70 used, 3 items and a gap of 5, SpaceBetween gives spacing 20,
    // SpaceAround offset 5 and spacing 15, SpaceEvenly offset 7.5 and spacing 12.5. Overfull lines
    // have no free space and begin at the start.
    const float free = std::max(available - used, 0.0f);
    const float n = static_cast<float>(count);
    offset = 0.0f;
    switch (justify)
    {
    case Justify::End: offset = free; break;
    case Justify::Center: offset = free * 0.5f; break;
    case Justify::SpaceBetween:
        // A single item has no space between and would divide by zero, so it stays at the start.
        if (count >= 2)
            spacing += free / (n - 1.0f);
        break;
    case Justify::SpaceAround:
        if (count > 0)
        {
            offset = free / n * 0.5f;
            spacing += free / n;
        }
        break;
    case Justify::SpaceEvenly:
        if (count > 0)
        {
            offset = free / (n + 1.0f);
            spacing += free / (n + 1.0f);
        }
        break;
    default: break;
    }
}

void FlexLayout::CollectItems(bool isRow)
{
    m_items.Clear();
    constexpr uint64_t kAhead = 4;
    const uint64_t count = ChildCount();
    for (uint64_t i = 0; i < count; ++i)
    {
        // Asks for the fields of a child four places ahead, so they can be loading while the
        // nearer ones are handled.
        if (i + kAhead < count)
            GetChildAt(i + kAhead)->PrefetchPassFields();
        View* child = GetChildAt(i);
        if (!IsInFlow(child))
            continue;
        FlexItem& item = m_items.EmplaceBack();
        item.view = child;
        item.grow = Grow(child);
        item.crossMatch = CrossRule(child, isRow) == SizeMode::Fill;
    }
}

void FlexLayout::OnMeasure(const BoxConstraints& constraints)
{
    // Children are measured within the padding, while the layout's own size is clamped to the
    // undeflated constraints.
    MeasureLines(constraints.Deflate(Padding()), constraints, !m_column);
}

void FlexLayout::OnLayout(float, float, float width, float height) { LayoutLines(width, height, !m_column); }

void FlexLayout::MeasureLines(const BoxConstraints& inner, const BoxConstraints& outer, bool isRow)
{
    const float mainMax = isRow ? inner.maxWidth : inner.maxHeight;
    const float crossMax = std::max(isRow ? inner.maxHeight : inner.maxWidth, 0.0f);
    const bool mainBounded = mainMax < kUnbounded;

    CollectItems(isRow);
    for (FlexItem& item : m_items)
    {
        View* child = item.view;
        const float basis = DeclaredBasis(child, mainMax);
        // Until the lines are known, a growing child counts with its basis, or 0 without one, and
        // that value decides where lines break.
        if (item.grow > 0.0f)
        {
            // Measured once its share of the free space is known.
            item.mainSize = std::max(basis, 0.0f);
            continue;
        }
        // A declared basis fixes the main size by equal minimum and maximum, overriding the
        // child's own main-axis size rule.
        if (basis >= 0.0f)
            child->Measure(AlongAxes(basis, basis, 0.0f, crossMax, isRow));
        else
            child->Measure(MakeChildConstraintsLooseCross(inner, child, isRow));
        const core::Float2 box = child->MarginBoxSize();
        item.mainSize = MainOf(box, isRow);
        item.crossSize = CrossOf(box, isRow);
    }

    const float mainGap = MainGap();
    // Wrapping needs a bounded main axis; otherwise everything stays on one line.
    BreakLines(m_wrap && mainBounded ? mainMax : kUnbounded, mainGap);

    float mainExtent = 0.0f, crossExtent = 0.0f;
    for (FlexLine& line : m_lines)
    {
        float used = static_cast<float>(line.count - 1) * mainGap;
        float totalGrow = 0.0f;
        for (uint64_t i = line.first; i < line.first + line.count; ++i)
        {
            used += m_items[i].mainSize;
            if (m_items[i].grow > 0.0f)
                totalGrow += m_items[i].grow;
        }
        // Free space belongs to one line, so growing children on different lines do not compete.
        // An unbounded axis has none to share.
        const float free = mainBounded ? std::max(mainMax - used, 0.0f) : 0.0f;
        // The total from BreakLines still holds the bases of growing children, so it is built
        // again from the final sizes.
        line.mainSize = static_cast<float>(line.count - 1) * mainGap;
        line.crossSize = 0.0f;
        for (uint64_t i = line.first; i < line.first + line.count; ++i)
        {
            FlexItem& item = m_items[i];
            if (item.grow > 0.0f)
            {
                if (mainBounded)
                {
                    // With 300 available, a gap of 15, a fixed child of 90 and two growing
                    // children of weights 1 and 2 without a basis, 120 is used and 180 free,
                    // giving 60 and 120. totalGrow cannot be zero here, since this item was added
                    // to it.
                    const float target = item.grow * free / totalGrow + item.mainSize;
                    item.view->Measure(AlongAxes(target, std::max(target, 0.0f), 0.0f, crossMax, isRow));
                }
                else
                    item.view->Measure(MakeChildConstraintsLooseCross(inner, item.view, isRow));
                const core::Float2 box = item.view->MarginBoxSize();
                item.mainSize = MainOf(box, isRow);
                item.crossSize = CrossOf(box, isRow);
            }
            line.mainSize += item.mainSize;
            line.crossSize = std::max(line.crossSize, item.crossSize);
        }
        if (line.crossSize > 0.0f)
        {
            // "match" children take the line's cross size, known only now.
            for (uint64_t i = line.first; i < line.first + line.count; ++i)
            {
                FlexItem& item = m_items[i];
                if (!item.crossMatch)
                    continue;
                // The main size is pinned to what the line has already counted, so the second
                // measure changes only the cross axis. With heights of 20 and 35 in a row, a
                // "match" child is measured again at 35.
                item.view->Measure(
                    AlongAxes(item.mainSize, item.mainSize, line.crossSize, line.crossSize, isRow));
                item.crossSize = CrossOf(item.view->MarginBoxSize(), isRow);
            }
        }
        mainExtent = std::max(mainExtent, line.mainSize);
        crossExtent += line.crossSize;
    }
    // The guard also covers an empty layout, where the unsigned `Size() - 1` would wrap around.
    if (m_lines.Size() > 1)
        crossExtent += static_cast<float>(m_lines.Size() - 1) * CrossGap();

    const Thickness pad = Padding();
    const float w = (isRow ? mainExtent : crossExtent) + pad.left + pad.right;
    const float h = (isRow ? crossExtent : mainExtent) + pad.top + pad.bottom;
    SetMeasuredSize({outer.ConstrainWidth(w), outer.ConstrainHeight(h)});
}

void FlexLayout::LayoutLines(float width, float height, bool isRow)
{
    const Thickness pad = Padding();
    const float mainStart = isRow ? pad.left : pad.top;
    const float crossStart = isRow ? pad.top : pad.left;
    const float mainAvail = isRow ? width - pad.left - pad.right : height - pad.top - pad.bottom;
    const float crossAvail = isRow ? height - pad.top - pad.bottom : width - pad.left - pad.right;

    // Growth is already part of the measured boxes, so nothing is shared out again. Lines break
    // against the final size, which can differ from the limit used while measuring.
    CollectItems(isRow);
    for (FlexItem& item : m_items)
    {
        const core::Float2 box = item.view->MarginBoxSize();
        item.mainSize = MainOf(box, isRow);
        item.crossSize = CrossOf(box, isRow);
    }
    const float mainGap = MainGap();
    BreakLines(m_wrap ? mainAvail : kUnbounded, mainGap);
    // Divisions by the number of lines below depend on this return.
    if (m_lines.IsEmpty())
        return;
    for (FlexLine& line : m_lines)
    {
        line.crossSize = 0.0f;
        for (uint64_t i = line.first; i < line.first + line.count; ++i)
            line.crossSize = std::max(line.crossSize, m_items[i].crossSize);
    }

    float crossGap = CrossGap();
    float offset = 0.0f;
    const float lines = static_cast<float>(m_lines.Size());
    // Without wrapping, the one line takes the whole cross space, so items align against the
    // container. A wrapping layout goes through align-content even with a single line.
    if (!m_wrap && m_lines.Size() == 1)
        m_lines[0].crossSize = crossAvail;
    else
    {
        float total = (lines - 1.0f) * crossGap;
        for (const FlexLine& line : m_lines)
            total += line.crossSize;
        const float free = std::max(crossAvail - total, 0.0f);
        switch (m_alignContent)
        {
        case AlignContent::End: offset = free; break;
        case AlignContent::Center: offset = free * 0.5f; break;
        case AlignContent::SpaceBetween:
            if (m_lines.Size() > 1)
                crossGap += free / (lines - 1.0f);
            break;
        case AlignContent::SpaceAround:
            crossGap += free / lines;
            offset = free / lines * 0.5f;
            break;
        case AlignContent::Stretch:
            for (FlexLine& line : m_lines)
                line.crossSize += free / lines;
            break;
        default: break;
        }
    }

    float cross = crossStart + offset;
    for (const FlexLine& line : m_lines)
    {
        float used = static_cast<float>(line.count - 1) * mainGap;
        for (uint64_t i = line.first; i < line.first + line.count; ++i)
            used += m_items[i].mainSize;
        float justifyOffset = 0.0f, spacing = mainGap;
        ComputeJustify(m_justify, mainAvail, used, line.count, justifyOffset, spacing);

        float main = mainStart + justifyOffset;
        for (uint64_t i = line.first; i < line.first + line.count; ++i)
        {
            const FlexItem& item = m_items[i];
            if (i > line.first)
                main += spacing;
            const core::Optional<AlignSelf>& self = item.view->Layout().alignSelf;
            // A child's own align-self takes precedence over the layout's align.
            const AlignSelf align = self.HasValue() ? *self : m_align;
            float size = item.crossSize;
            float at = cross;
            switch (align)
            {
            case AlignSelf::Stretch:
                // A fixed length keeps its size; content-sized and "match" children fill the line.
                if (CrossRule(item.view, isRow) != SizeMode::Length)
                    size = line.crossSize;
                break;
            // An item larger than its line sticks out equally on both sides: 60 in a line of 40
            // starts 10 before it. With End, all the excess lies before the line.
            case AlignSelf::Center: at = cross + (line.crossSize - item.crossSize) * 0.5f; break;
            case AlignSelf::End: at = cross + line.crossSize - item.crossSize; break;
            default: break;
            }
            // The cross space turns negative when padding exceeds the final size, and a stretched
            // item would inherit that, hence the clamp.
            const core::Rectangle r = MainCross(main, at, item.mainSize, std::max(size, 0.0f), isRow);
            item.view->Layout(r.x, r.y, r.width, r.height);
            main += item.mainSize;
        }
        cross += line.crossSize + crossGap;
    }
}

} // namespace foundation::ui
