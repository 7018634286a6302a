/*
 * Turns a tree of node ids into two parallel arrays, the visible nodes in pre-order and their
 * depths, and answers list queries by position from them. Expansion marks live in a separate set
 * that outlasts each rebuild. A change of marks or of the source's data runs Flatten, which fills
 * both arrays anew, and then notifies the list's observer. Positions are therefore valid until the
 * next rebuild, while node ids carry over.
 */
#include "Foundation/UiCore/Controls/TreeAdapter.h"

#include <algorithm>

namespace foundation::ui {

FlattenedTreeAdapter::FlattenedTreeAdapter(ITreeAdapter* source) : m_source(source)
{
    if (m_source)
        m_source->SetObserver(this);
    // Flatten is called without Notify: no list observer can be set during construction.
    Flatten();
}

FlattenedTreeAdapter::~FlattenedTreeAdapter()
{
    // The source must never notify a flat adapter that is gone.
    if (m_source)
        m_source->SetObserver(nullptr);
}

int32_t FlattenedTreeAdapter::GetItemViewType(int32_t position) const
{
    // An invalid position comes back as -1 and falls to type 0, so the source is not asked about
    // it.
    const int32_t node = GetNodeId(position);
    return node >= 0 && m_source ? m_source->GetItemViewType(node) : 0;
}

core::RefPtr<View> FlattenedTreeAdapter::CreateView(int32_t viewType)
{
    return m_source ? m_source->CreateView(viewType) : core::RefPtr<View>();
}

void FlattenedTreeAdapter::BindView(View* view, int32_t position)
{
    const int32_t node = GetNodeId(position);
    if (node < 0 || !m_source)
        return;
    // Both arrays have the same length, so the range check inside GetNodeId covers this index too.
    m_source->BindView(view, node, m_depths[uint64_t(position)], IsExpanded(node));
}

int32_t FlattenedTreeAdapter::GetNodeId(int32_t position) const noexcept
{
    return position >= 0 && uint64_t(position) < m_visible.Size() ? m_visible[uint64_t(position)] : -1;
}

int32_t FlattenedTreeAdapter::GetDepth(int32_t position) const noexcept
{
    return position >= 0 && uint64_t(position) < m_depths.Size() ? m_depths[uint64_t(position)] : 0;
}

int32_t FlattenedTreeAdapter::PositionOfNode(int32_t nodeId) const noexcept
{
    for (uint64_t i = 0; i < m_visible.Size(); ++i)
        if (m_visible[i] == nodeId)
            return int32_t(i);
    return -1;
}

void FlattenedTreeAdapter::Expand(int32_t nodeId)
{
    if (IsExpanded(nodeId) || !m_source || !m_source->HasChildren(nodeId))
        return;
    m_expanded.Insert(nodeId);
    RebuildVisibleList();
}

void FlattenedTreeAdapter::Collapse(int32_t nodeId)
{
    if (!m_expanded.Remove(nodeId))
        return;
    RebuildVisibleList();
}

void FlattenedTreeAdapter::ToggleExpand(int32_t nodeId)
{
    // Remove both tests and clears the mark; the insertion is reached just when there was none.
    if (!m_expanded.Remove(nodeId) && m_source && m_source->HasChildren(nodeId))
        m_expanded.Insert(nodeId);
    RebuildVisibleList();
}

void FlattenedTreeAdapter::GetExpandedNodes(core::HashSet<int32_t>& out) const
{
    for (const int32_t id : m_expanded)
        out.Insert(id);
}

void FlattenedTreeAdapter::SetExpandedNodes(const core::HashSet<int32_t>& ids)
{
    m_expanded.Clear();
    if (m_source)
        for (const int32_t id : ids)
            if (m_source->HasChildren(id))
                m_expanded.Insert(id);
    RebuildVisibleList();
}

void FlattenedTreeAdapter::RebuildVisibleList()
{
    Flatten();
    Notify();
}

void FlattenedTreeAdapter::OnTreeDataChanged() { RebuildVisibleList(); }

void FlattenedTreeAdapter::Notify()
{
    if (m_observer)
        m_observer->OnDataSetChanged();
}

void FlattenedTreeAdapter::Flatten()
{
    m_visible.Clear();
    m_depths.Clear();
    if (!m_source)
        return;
    // One frame per node being descended into: the pre-order walk without recursion, so a deep or
    // self-reaching source costs heap, never stack.
    struct Frame
    {
        int32_t node;
        int32_t count;
        int32_t next;
    };
    core::Array<Frame> stack;
    // The nodes on the path to the current one (the root included): meeting one again means the
    // source's tree reaches back to an ancestor.
    core::HashSet<int32_t> path;
    path.Insert(-1);
    // A negative count from the source is treated as no children. With top-level nodes 1 and 2,
    // and 1 expanded with child 3, the walk yields nodes 1, 3, 2 with depths 0, 1, 0.
    stack.PushBack({-1, std::max(m_source->RootCount(), 0), 0});
    while (!stack.IsEmpty())
    {
        Frame& top = stack.Back();
        if (top.next >= top.count)
        {
            // Leaving a node takes it off the path, so the same id may still appear under another
            // branch.
            path.Remove(top.node);
            stack.PopBack();
            continue;
        }
        // `next` advances before anything is pushed: `top` refers into the stack's storage, which
        // PushBack may move, so it must not be used after the push below.
        const int32_t child = m_source->GetChild(top.node, top.next++);
        // Negative ids are skipped, since -1 stands for the root.
        if (child < 0 || path.Contains(child))
            continue;
        // With the root's frame alone on the stack the depth is 0.
        const int32_t depth = int32_t(stack.Size()) - 1;
        m_visible.PushBack(child);
        m_depths.PushBack(depth);
        // A node at depth 4095 is still listed, but its children are not.
        if (depth + 1 < kMaxTreeDepth && m_expanded.Contains(child))
        {
            path.Insert(child);
            stack.PushBack({child, std::max(m_source->ChildCount(child), 0), 0});
        }
    }
}

} // namespace foundation::ui
