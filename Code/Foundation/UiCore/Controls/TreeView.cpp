/*
 * Shows a tree through an inner list view fed by a flattening adapter, and translates between the
 * list's row positions and the tree's node ids. Clicks and keys arrive by position, are mapped to
 * a node, and either toggle it or go out as an event. Toggling shifts the rows, so the selection
 * is saved as node ids and put back as positions afterwards. The arrows are painted over the
 * finished rows, using the same depth and indent that the hit test uses. The adapter and the list
 * refer to each other, so the list is detached before the adapter is replaced or destroyed.
 */
#include "Foundation/UiCore/Controls/TreeView.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Controls/ControlLook.h"
#include "Foundation/UiCore/Controls/RealizedItems.h"
#include "Foundation/UiCore/Drawable.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <algorithm>
#include <cmath>

namespace foundation::ui {

namespace {

constexpr core::Color kTreeChevronFallback = control_look::Rgb(160, 165, 180);

} // namespace

core::TypeInfo const& TreeView::StaticType() noexcept
{
    // Built on the first call and shared by later ones.
    static const core::TypeData s_type =
        core::TypeBuilder<TreeView>("TreeView", "rtti::ui", ViewGroup::StaticType()).Build();
    return s_type.info;
}

TreeView::TreeView()
{
    SetClipsContent(true);
    Indent.Bind(this, InvalidationKind::Layout);
    ChevronSize.Bind(this, InvalidationKind::Layout);
    Indent.SetCoercion(&TreeView::CoerceLength);
    ChevronSize.SetCoercion(&TreeView::CoerceLength);
    m_list = core::MakeRef<ListView>(MemoryAllocator());
    AdoptVisual(m_list.Get());
    m_list->ItemClicked.Add([this](int32_t position, int32_t clickCount, float x, float) {
        // The arrow is tested first: a click on it toggles the node and raises no NodeClicked.
        if (IsArrowHit(position, x))
        {
            ToggleNodePreservingSelection(NodeAt(position));
            return;
        }
        // Without a flat adapter there is no id to look up, so the bare position is passed on.
        NodeClicked.Invoke(TreeNodeClick{m_flat ? NodeAt(position) : position, clickCount});
    });
    m_list->ItemContextRequested.Add([this](int32_t position, float x, float y) {
        NodeContextRequested.Invoke(m_flat ? NodeAt(position) : position, x, y);
    });
}

TreeView::~TreeView()
{
    // The list may outlive the tree view: it must not keep pointing at the flat adapter.
    m_list->SetAdapter(nullptr);
    // Destroying the flat adapter calls SetObserver on the source, so the application's source
    // must still be alive here.
    m_flat.Reset();
    ReleaseOwnedPart(*this, m_list.Get());
}

bool TreeView::CoerceLength(IPropertyOwner&, float& value)
{
    // Refused before the clamp, because std::max would let a NaN through.
    if (!std::isfinite(value))
        return false;
    value = std::max(value, 0.0f);
    return true;
}

int32_t TreeView::NodeAt(int32_t position) const noexcept { return m_flat ? m_flat->GetNodeId(position) : -1; }

void TreeView::SetAdapter(ITreeAdapter* adapter)
{
    m_treeAdapter = adapter;
    // The list must let go of the old flat adapter before that is destroyed below.
    m_list->SetAdapter(nullptr);
    // The old flat adapter goes first: it leaves the source, which the new one then observes.
    m_flat.Reset();
    if (adapter)
    {
        core::IAllocator& allocator = MemoryAllocator();
        m_flat = core::UniquePtr<FlattenedTreeAdapter>(allocator.New<FlattenedTreeAdapter>(adapter), &allocator);
        m_list->SetAdapter(m_flat.Get());
    }
    Invalidate();
}

bool TreeView::IsArrowHit(int32_t position, float x) const
{
    if (!m_flat || !m_treeAdapter)
        return false;
    const int32_t node = m_flat->GetNodeId(position);
    if (node < 0 || !m_treeAdapter->HasChildren(node))
        return false;
    const float indent = Indent.Value();
    // At depth 2 with an Indent of 20 the column is 40 <= x < 60. The right edge is excluded, so
    // columns of neighbouring depths don't overlap.
    const float left = float(m_flat->GetDepth(position)) * indent;
    return left <= x && x < left + indent;
}

void TreeView::ToggleExpand(int32_t position)
{
    const int32_t node = NodeAt(position);
    if (node >= 0)
        ToggleNodePreservingSelection(node);
}

void TreeView::ToggleNodePreservingSelection(int32_t nodeId)
{
    if (!m_flat)
        return;
    SelectionModel& selection = m_list->Selection;
    // Ids are collected before the toggle, while the positions still match the rows. If a node
    // above a selected row 5 opens and shows 3 children, that selection must move to row 8.
    core::Array<int32_t> nodes;
    const int32_t count = m_flat->ItemCount();
    for (const int32_t p : selection.SelectedPositions())
        if (p >= 0 && p < count)
            nodes.PushBack(m_flat->GetNodeId(p));
    m_flat->ToggleExpand(nodeId);
    m_list->NotifyDataChanged();
    core::Array<int32_t> positions;
    // A node hidden by the collapse has no position any more and drops out of the selection.
    for (const int32_t node : nodes)
        if (const int32_t p = m_flat->PositionOfNode(node); p >= 0)
            positions.PushBack(p);
    selection.ReplaceAll(positions);
    // Raised last, so a handler sees the new rows and the restored selection.
    NodeToggled.Invoke(nodeId);
}

void TreeView::OnKeyDown(KeyEventArgs& e)
{
    if (!m_flat || !m_treeAdapter)
        return;
    const int32_t position = m_list->Selection.FirstSelected();
    if (position < 0)
        return;
    const int32_t node = m_flat->GetNodeId(position);
    if (node < 0)
        return;
    NodeKeyDown.Invoke(node, e);
    if (e.handled)
        return;
    // Read after NodeKeyDown, whose handler may itself have toggled the node.
    const bool expanded = m_flat->IsExpanded(node);
    if (!m_treeAdapter->HasChildren(node))
        return;
    // Left on a closed node and Right on an open one stay unhandled.
    if ((e.key == KeyCode::Left && expanded) || (e.key == KeyCode::Right && !expanded))
    {
        ToggleNodePreservingSelection(node);
        e.handled = true;
    }
}

void TreeView::OnMeasure(const BoxConstraints& c)
{
    m_list->Measure(c);
    SetMeasuredSize(m_list->MeasuredSize());
}

void TreeView::OnLayout(float, float, float width, float height) { m_list->Layout(0.0f, 0.0f, width, height); }

void TreeView::OnDraw(UIDrawContext& context)
{
    // The rows come first so that the arrows lie on top of them.
    DrawChildren(context);
    const float h = m_list->ItemHeight.Value();
    // Written as a negation so that a NaN height is refused along with 0 and below; the divisions
    // below need a positive height.
    if (!m_flat || !m_treeAdapter || !(h > 0.0f))
        return;
    const float s = m_list->ScrollY();
    const int32_t count = m_flat->ItemCount();
    const int32_t first = std::max(0, TruncatedPosition(double(s) / double(h)));
    // The extra row covers a partly scrolled view: with rows 20 high, scrolled by 55 in a height
    // of 110, first is 2 and last is 8, whose top at 105 still shows. The sum is taken in 64 bits
    // so it cannot overflow.
    const int64_t last = std::min<int64_t>(int64_t(count) - 1, int64_t(first) + TruncatedPosition(double(Height()) / double(h)) + 1);
    const float indent = Indent.Value();
    const float size = ChevronSize.Value();
    const float half = size * 0.5f;
    const ControlState base = GetControlState();
    vg::VGContext& vg = context.VG();
    for (int64_t p = first; p <= last; ++p)
    {
        const int32_t node = m_flat->GetNodeId(int32_t(p));
        if (node < 0 || !m_treeAdapter->HasChildren(node))
            continue;
        // Centre of the row in view coordinates: row 3 with height 20 and scroll 50 gives 20.
        const float cy = float(p) * h - s + h * 0.5f;
        // Centres the arrow in its column: depth 1, Indent 20 and size 8 give 26.
        const float left = float(m_flat->GetDepth(int32_t(p))) * indent + (indent - size) * 0.5f;
        const bool expanded = m_flat->IsExpanded(node);
        const ControlState state = expanded ? base | ControlState::Checked : base;
        // A styled chevron replaces the triangle; the state tells it whether the node is open.
        if (Drawable* chevron = ResolvePartDrawable(u8"chevron", StyleProperty::Background, state))
        {
            chevron->Draw(context, {left, cy - half, size, size}, state);
            continue;
        }
        const core::Color colour = ResolveStyleColor(StyleProperty::TextDimColor, kTreeChevronFallback);
        vg.BeginPath();
        if (expanded)
        {
            // Open points down: for size 8 it is 8 wide and 4.8 high.
            vg.MoveTo(left, cy - 0.6f * half);
            vg.LineTo(left + size, cy - 0.6f * half);
            vg.LineTo(left + half, cy + 0.6f * half);
        }
        else
        {
            // Closed points right: for size 8 it is 4.8 wide and 6.4 high.
            vg.MoveTo(left, cy - 0.8f * half);
            vg.LineTo(left + 0.6f * size, cy);
            vg.LineTo(left, cy + 0.8f * half);
        }
        vg.ClosePath();
        vg.Fill(colour, vg::FillRule::EvenOdd, true);
    }
}

} // namespace foundation::ui
