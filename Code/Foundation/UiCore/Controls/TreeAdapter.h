// The tree side of the tree view. `ITreeAdapter` is the application's hierarchical data source:
// nodes named by non-negative ids, -1 being the invisible root whose children are the top-level
// nodes. `FlattenedTreeAdapter` turns it into the flat, pre-order sequence of the visible nodes
// (each followed by its visible descendants, with its depth) and serves that as an `IListAdapter`
// to a list view. Expansion is remembered by node id, so ids must stay stable for nodes to stay
// open; marks of nodes that disappear are kept.
//
// Flattening keeps its own stack (no recursion), skips a node that is already on the path to it
// (a source whose tree reaches back to an ancestor), and descends at most kMaxTreeDepth levels.
// The flat adapter observes its source while it lives and leaves it when destroyed. UI thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/UiCore/Controls/ListAdapter.h"

#include <cstdint>

namespace foundation::ui {

class ITreeAdapterObserver
{
public:
    virtual ~ITreeAdapterObserver() = default;
    // After any change of the tree.
    virtual void OnTreeDataChanged() = 0;
};

class ITreeAdapter
{
public:
    virtual ~ITreeAdapter() = default;
    virtual int32_t RootCount() const = 0;
    virtual int32_t ChildCount(int32_t nodeId) const = 0;
    // The child's node id; parent -1 for the top level.
    virtual int32_t GetChild(int32_t parentId, int32_t index) const = 0;
    // Whether the node can be expanded (its arrow shows).
    virtual bool HasChildren(int32_t nodeId) const = 0;
    virtual core::RefPtr<View> CreateView(int32_t viewType) = 0;
    virtual void BindView(View* view, int32_t nodeId, int32_t depth, bool expanded) = 0;
    virtual int32_t GetItemViewType(int32_t) const { return 0; }
    // The one observer to notify, kept without ownership; null detaches.
    virtual void SetObserver(ITreeAdapterObserver* observer) = 0;
};

class FlattenedTreeAdapter : public IListAdapter, public ITreeAdapterObserver
{
public:
    // Deepest level the flattening descends to (depths 0 .. kMaxTreeDepth - 1).
    static constexpr int32_t kMaxTreeDepth = 4096;

    // Observes the source and shows its top-level nodes, nothing expanded.
    explicit FlattenedTreeAdapter(ITreeAdapter* source);
    ~FlattenedTreeAdapter() override;
    FlattenedTreeAdapter(const FlattenedTreeAdapter&) = delete;
    FlattenedTreeAdapter& operator=(const FlattenedTreeAdapter&) = delete;

    // ---- IListAdapter over the visible nodes ----
    int32_t ItemCount() const override { return int32_t(m_visible.Size()); }
    int32_t GetItemViewType(int32_t position) const override;
    core::RefPtr<View> CreateView(int32_t viewType) override;
    void BindView(View* view, int32_t position) override;
    void SetObserver(IListAdapterObserver* observer) override { m_observer = observer; }
    IListAdapterObserver* Observer() const noexcept { return m_observer; }

    void OnTreeDataChanged() override;

    ITreeAdapter* Source() const noexcept { return m_source; }
    // -1 out of range.
    int32_t GetNodeId(int32_t position) const noexcept;
    // 0 out of range.
    int32_t GetDepth(int32_t position) const noexcept;
    // The first position showing the node, -1 when none.
    int32_t PositionOfNode(int32_t nodeId) const noexcept;
    bool IsExpanded(int32_t nodeId) const noexcept { return m_expanded.Contains(nodeId); }

    // Nothing (no notification) when already expanded or without children.
    void Expand(int32_t nodeId);
    // Nothing when not expanded; the descendants keep their marks.
    void Collapse(int32_t nodeId);
    // Flips the mark (marking only a node with children); rebuilds and notifies in every case.
    void ToggleExpand(int32_t nodeId);
    // Adds every expanded id to `out`, keeping what it held.
    void GetExpandedNodes(core::HashSet<int32_t>& out) const;
    // Exactly the ids that have children become the marks; rebuilds and notifies.
    void SetExpandedNodes(const core::HashSet<int32_t>& ids);
    // Rebuilds and notifies.
    void RebuildVisibleList();

private:
    void Flatten();
    void Notify();

    ITreeAdapter* m_source;
    core::Array<int32_t> m_visible;
    core::Array<int32_t> m_depths;
    core::HashSet<int32_t> m_expanded;
    IListAdapterObserver* m_observer = nullptr;
};

} // namespace foundation::ui
