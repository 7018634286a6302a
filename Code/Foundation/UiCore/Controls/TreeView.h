// `TreeView`: hierarchical data as an indented, scrollable list whose nodes with children open and
// close. The rows are an inner `ListView` over a `FlattenedTreeAdapter` of the application's
// `ITreeAdapter`; the list virtualises, recycles, scrolls and selects. The tree view adds the
// expand arrows (part "chevron", checked while expanded; a flat triangle without a style) in a
// column `Indent` wide per depth, their hit area, Left and Right to collapse and expand, the
// selection carried by node id across rows appearing and disappearing, and events by node id.
//
// The tree view owns its inner list and its flat adapter, not the data source. Destroying it or
// replacing the source detaches the list from the flat adapter before that is destroyed, and the
// flat adapter leaves its source. UI thread only.
#pragma once

#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/UiCore/Controls/Event.h"
#include "Foundation/UiCore/Controls/ListView.h"
#include "Foundation/UiCore/Controls/Property.h"
#include "Foundation/UiCore/Controls/TreeAdapter.h"
#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

struct TreeNodeClick
{
    int32_t nodeId = -1;
    int32_t clickCount = 0;
};

class TreeView : public ViewGroup
{
public:
    TreeView();
    ~TreeView() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "TreeView" in "rtti::ui", base ViewGroup.
    static core::TypeInfo const& StaticType() noexcept;

    // The inner list, then the arrows over it.
    void OnDraw(UIDrawContext& context) override;
    // What the focused inner list leaves: NodeKeyDown, then Left collapses and Right expands the
    // selected node.
    void OnKeyDown(KeyEventArgs& e) override;
    // The inner list's size, over the whole tree view.
    void OnMeasure(const BoxConstraints& constraints) override;
    void OnLayout(float x, float y, float width, float height) override;
    uint64_t VisualChildCount() const override { return 1; }
    View* GetVisualChild(uint64_t index) const override { return index == 0 ? m_list.Get() : nullptr; }

    // Replaces the flat adapter (and with it every expansion mark); null shows nothing.
    void SetAdapter(ITreeAdapter* adapter);
    ITreeAdapter* GetAdapter() const noexcept { return m_treeAdapter; }
    FlattenedTreeAdapter* FlatAdapter() const noexcept { return m_flat.Get(); }
    ListView* InternalListView() const noexcept { return m_list.Get(); }
    SelectionModel& Selection() const noexcept { return m_list->Selection; }
    float ItemHeight() const noexcept { return m_list->ItemHeight.Value(); }
    void SetItemHeight(float height) { m_list->ItemHeight.SetValue(height); }

    // Where a row's own content begins, right of its arrow column: (depth + 1) x Indent.
    float ContentInset(int32_t depth) const noexcept { return float(depth + 1) * Indent.Value(); }
    // Toggles the node at the position, keeping the selected nodes selected where still visible.
    void ToggleExpand(int32_t position);
    // Whether x (in the list's coordinates) falls in the arrow column of a node with children.
    bool IsArrowHit(int32_t position, float x) const;

    // Pixels; not finite is refused, below 0 becomes 0.
    Property<float> Indent{20.0f};
    Property<float> ChevronSize{8.0f};
    Event<void(TreeNodeClick)> NodeClicked;
    Event<void(int32_t nodeId, float x, float y)> NodeContextRequested;
    Event<void(int32_t nodeId, KeyEventArgs& e)> NodeKeyDown;
    Event<void(int32_t nodeId)> NodeToggled;

private:
    void ToggleNodePreservingSelection(int32_t nodeId);
    int32_t NodeAt(int32_t position) const noexcept;
    static bool CoerceLength(IPropertyOwner& owner, float& value);

    ITreeAdapter* m_treeAdapter = nullptr;
    core::RefPtr<ListView> m_list;
    core::UniquePtr<FlattenedTreeAdapter> m_flat;
};

} // namespace foundation::ui
