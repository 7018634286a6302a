// The flattened tree adapter and the tree view: the pre-order flattening with depths, expansion
// marks and their notifications, a source that reaches back to an ancestor or nests very deep,
// the selection carried by node id, arrow and row clicks, Left and Right, and the bonds between
// the tree view, its inner list, the flat adapter and the source.
#include "ControlScene.h"
#include "ListSupport.h"

#include "Foundation/UiCore/Controls/TreeView.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Markup/MarkupRegistry.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace foundation::ui {
namespace tree_view_test {

using uitest::New;

constexpr int32_t A = 1, B = 2, A1 = 11, A2 = 12, A1a = 111;

// A tree held in maps: node -> children, roots under -1.
class MapTree : public ITreeAdapter
{
public:
    MapTree() { children[-1] = {A, B}, children[A] = {A1, A2}, children[A1] = {A1a}; }

    int32_t RootCount() const override { return ChildCount(-1); }
    int32_t ChildCount(int32_t node) const override
    {
        const auto found = children.find(node);
        return found == children.end() ? 0 : int32_t(found->second.size());
    }
    int32_t GetChild(int32_t parent, int32_t index) const override { return children.at(parent).at(size_t(index)); }
    bool HasChildren(int32_t node) const override { return ChildCount(node) > 0; }
    core::RefPtr<View> CreateView(int32_t) override { return New<uitest::TaggedRow>(); }
    void BindView(View* view, int32_t node, int32_t depth, bool) override
    {
        static_cast<uitest::TaggedRow*>(view)->position = node;
        binds.push_back({node, depth});
    }
    void SetObserver(ITreeAdapterObserver* o) override { observer = o; }

    std::map<int32_t, std::vector<int32_t>> children;
    ITreeAdapterObserver* observer = nullptr;
    std::vector<std::pair<int32_t, int32_t>> binds;
};

struct CountingObserver : IListAdapterObserver
{
    void OnDataSetChanged() override { ++changes; }
    void OnItemRangeChanged(int32_t, int32_t) override {}
    int changes = 0;
};

std::vector<std::pair<int32_t, int32_t>> Visible(const FlattenedTreeAdapter& flat)
{
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t p = 0; p < flat.ItemCount(); ++p)
        out.push_back({flat.GetNodeId(p), flat.GetDepth(p)});
    return out;
}

using Rows = std::vector<std::pair<int32_t, int32_t>>;

TEST(UiFlattenedTree, ExpandAndCollapse)
{
    MapTree tree;
    FlattenedTreeAdapter flat(&tree);
    EXPECT_EQ(tree.observer, &flat);
    CountingObserver seen;
    flat.SetObserver(&seen);
    EXPECT_EQ(Visible(flat), (Rows{{A, 0}, {B, 0}}));
    flat.Expand(A);
    EXPECT_EQ(Visible(flat), (Rows{{A, 0}, {A1, 1}, {A2, 1}, {B, 0}}));
    flat.Expand(A1);
    EXPECT_EQ(Visible(flat), (Rows{{A, 0}, {A1, 1}, {A1a, 2}, {A2, 1}, {B, 0}}));
    flat.Collapse(A);
    EXPECT_EQ(Visible(flat), (Rows{{A, 0}, {B, 0}}));
    flat.Expand(A); // A1 kept its mark
    EXPECT_EQ(Visible(flat), (Rows{{A, 0}, {A1, 1}, {A1a, 2}, {A2, 1}, {B, 0}}));
    EXPECT_EQ(seen.changes, 4);
    // Already expanded, a leaf, or not expanded: nothing, and nobody is told.
    flat.Expand(A);
    flat.Expand(B);
    flat.Collapse(B);
    EXPECT_EQ(seen.changes, 4);
    // ToggleExpand of a leaf still rebuilds and tells.
    flat.ToggleExpand(B);
    EXPECT_EQ(seen.changes, 5);
    EXPECT_FALSE(flat.IsExpanded(B));
    EXPECT_EQ(flat.PositionOfNode(A2), 3);
    EXPECT_EQ(flat.PositionOfNode(99), -1);
    EXPECT_EQ(flat.GetNodeId(9), -1);
    EXPECT_EQ(flat.GetDepth(-1), 0);
    // The data changed under it.
    tree.children[B] = {21};
    flat.ToggleExpand(B);
    tree.children[-1] = {B};
    tree.observer->OnTreeDataChanged();
    EXPECT_EQ(Visible(flat), (Rows{{B, 0}, {21, 1}}));
}

TEST(UiFlattenedTree, ExpandedNodeSets)
{
    MapTree tree;
    FlattenedTreeAdapter flat(&tree);
    core::HashSet<int32_t> wanted;
    wanted.Insert(A);
    wanted.Insert(B); // a leaf: ignored
    flat.SetExpandedNodes(wanted);
    EXPECT_TRUE(flat.IsExpanded(A));
    EXPECT_FALSE(flat.IsExpanded(B));
    core::HashSet<int32_t> out;
    out.Insert(77);
    flat.GetExpandedNodes(out);
    EXPECT_EQ(out.Size(), 2u);
    EXPECT_TRUE(out.Contains(77));
    EXPECT_TRUE(out.Contains(A));
}

TEST(UiFlattenedTree, SourcesThatReachBackOrNestDeep)
{
    // B's child is A again: the walk shows A, B and stops.
    MapTree cycle;
    cycle.children = {{-1, {A}}, {A, {B}}, {B, {A}}};
    FlattenedTreeAdapter flat(&cycle);
    core::HashSet<int32_t> both;
    both.Insert(A);
    both.Insert(B);
    flat.SetExpandedNodes(both);
    EXPECT_EQ(Visible(flat), (Rows{{A, 0}, {B, 1}}));

    // A node that is its own child, and a child id of -1 (the root itself).
    MapTree self;
    self.children = {{-1, {A, B}}, {A, {A, A2}}, {B, {-1}}};
    FlattenedTreeAdapter selfFlat(&self);
    selfFlat.SetExpandedNodes(both);
    EXPECT_EQ(Visible(selfFlat), (Rows{{A, 0}, {A2, 1}, {B, 0}}));

    // A chain far deeper than any stack would take: cut at the depth limit.
    MapTree deep;
    deep.children.clear();
    core::HashSet<int32_t> all;
    deep.children[-1] = {0};
    for (int32_t n = 0; n < 100000; ++n)
    {
        deep.children[n] = {n + 1};
        all.Insert(n);
    }
    FlattenedTreeAdapter deepFlat(&deep);
    deepFlat.SetExpandedNodes(all);
    EXPECT_EQ(deepFlat.ItemCount(), FlattenedTreeAdapter::kMaxTreeDepth);
    EXPECT_EQ(deepFlat.GetDepth(FlattenedTreeAdapter::kMaxTreeDepth - 1), FlattenedTreeAdapter::kMaxTreeDepth - 1);
}

// A tree view 200 x 300 at the stage's origin over the map tree (declared first: it outlives the view).
struct TreeScene
{
    TreeScene() : scene(false)
    {
        tree = New<TreeView>();
        tree->SetAdapter(&source);
        scene.Place(tree, 0, 0, 200, 300);
    }
    void Layout() { scene.context.UpdateRootView(scene.root.Get()); }
    std::vector<int32_t> SelectedNodes() const
    {
        std::vector<int32_t> out;
        for (const int32_t p : tree->Selection().SelectedPositions())
            out.push_back(tree->FlatAdapter()->GetNodeId(p));
        std::sort(out.begin(), out.end());
        return out;
    }
    bool Key(KeyCode key)
    {
        KeyEventArgs e;
        e.key = key;
        tree->OnKeyDown(e);
        return e.handled;
    }

    MapTree source;
    uitest::ControlScene scene;
    core::RefPtr<TreeView> tree;
};

TEST(UiTreeView, SelectionFollowsNodes)
{
    TreeScene s;
    s.tree->Selection().Select(1); // B
    std::vector<int32_t> toggled;
    s.tree->NodeToggled.Add([&](int32_t node) { toggled.push_back(node); });
    s.tree->FlatAdapter()->Expand(A); // a data change alone keeps positions...
    s.tree->FlatAdapter()->Collapse(A);
    s.tree->ToggleExpand(0); // ...a toggle through the view carries them by node
    EXPECT_EQ(s.tree->Selection().FirstSelected(), 3);
    EXPECT_EQ(s.SelectedNodes(), std::vector<int32_t>{B});
    s.tree->Selection().Select(2); // A2
    s.tree->ToggleExpand(0);
    EXPECT_EQ(s.tree->Selection().SelectedCount(), 0u);
    EXPECT_EQ(toggled, (std::vector<int32_t>{A, A}));
}

TEST(UiTreeView, ArrowAndRowClicks)
{
    TreeScene s;
    s.tree->ToggleExpand(0); // A open: A, A1, A2, B
    s.Layout();
    std::vector<std::pair<int32_t, int32_t>> clicks;
    s.tree->NodeClicked.Add([&](TreeNodeClick c) { clicks.push_back({c.nodeId, c.clickCount}); });
    // Row 1 is A1 at depth 1: its arrow column is 20 .. 40.
    EXPECT_TRUE(s.tree->IsArrowHit(1, 25));
    EXPECT_FALSE(s.tree->IsArrowHit(1, 45));
    EXPECT_FALSE(s.tree->IsArrowHit(2, 25)); // A2 has no children
    s.scene.Down(25, 45);
    s.scene.Up(25, 45);
    EXPECT_TRUE(s.tree->FlatAdapter()->IsExpanded(A1));
    EXPECT_TRUE(clicks.empty());
    s.Layout();
    s.scene.Down(45, 45);
    s.scene.Up(45, 45);
    EXPECT_EQ(clicks, (std::vector<std::pair<int32_t, int32_t>>{{A1, 1}}));
    EXPECT_TRUE(s.tree->FlatAdapter()->IsExpanded(A1));
    EXPECT_EQ(s.tree->ContentInset(0), 20.0f);
    EXPECT_EQ(s.tree->ContentInset(2), 60.0f);
}

TEST(UiTreeView, LeftAndRight)
{
    TreeScene s;
    s.tree->Selection().Select(0); // A
    std::vector<int32_t> keys;
    s.tree->NodeKeyDown.Add([&](int32_t node, KeyEventArgs&) { keys.push_back(node); });
    EXPECT_TRUE(s.Key(KeyCode::Right));
    EXPECT_TRUE(s.tree->FlatAdapter()->IsExpanded(A));
    EXPECT_FALSE(s.Key(KeyCode::Right));
    EXPECT_TRUE(s.Key(KeyCode::Left));
    EXPECT_FALSE(s.tree->FlatAdapter()->IsExpanded(A));
    EXPECT_FALSE(s.Key(KeyCode::Left));
    s.tree->Selection().Select(1); // B, a leaf
    EXPECT_FALSE(s.Key(KeyCode::Right));
    EXPECT_EQ(keys, (std::vector<int32_t>{A, A, A, A, B}));
    EXPECT_EQ(s.SelectedNodes(), std::vector<int32_t>{B});
    // Through the focused inner list: Right comes up to the tree view.
    s.tree->Selection().Select(0);
    s.scene.Focus(s.tree->InternalListView());
    EXPECT_TRUE(s.scene.Key(KeyCode::Right));
    EXPECT_TRUE(s.tree->FlatAdapter()->IsExpanded(A));
}

TEST(UiTreeView, TeardownLeavesNothingPointingAtTheDead)
{
    MapTree source;
    core::RefPtr<ListView> list;
    {
        core::RefPtr<TreeView> tree = New<TreeView>();
        tree->SetAdapter(&source);
        EXPECT_EQ(source.observer, tree->FlatAdapter());
        tree->SetAdapter(&source); // a new flat adapter over the same source still observes it
        EXPECT_EQ(source.observer, tree->FlatAdapter());
        list = core::RefPtr<ListView>(tree->InternalListView());
    }
    EXPECT_EQ(source.observer, nullptr);
    EXPECT_EQ(list->GetAdapter(), nullptr);
    EXPECT_EQ(list->Parent(), nullptr);
    list->NotifyDataChanged();
    // A source that notifies after the tree view is gone reaches nothing.
    if (source.observer)
        source.observer->OnTreeDataChanged();

    TreeScene s;
    s.tree->SetAdapter(nullptr);
    EXPECT_EQ(s.tree->FlatAdapter(), nullptr);
    EXPECT_EQ(s.source.observer, nullptr);
    s.Layout();
    EXPECT_EQ(s.tree->InternalListView()->ActiveCount(), 0u);
}

TEST(UiTreeView, TypeAndMarkupRecords)
{
    EXPECT_STREQ(TreeView::StaticType().name, "TreeView");
    EXPECT_STREQ(TreeView::StaticType().ns, "rtti::ui");
    EXPECT_EQ(TreeView::StaticType().base, &ViewGroup::StaticType());
    UITypeRegistry::RegisterBuiltins();
    EXPECT_EQ(UITypeRegistry::Resolve(u8"TreeView"), &TreeView::StaticType());
    MarkupLoader::Initialize();
    core::RefPtr<View> made = MarkupRegistry::CreateView(u8"TreeView", core::DefaultAllocator());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetType(), &TreeView::StaticType());
    EXPECT_EQ(static_cast<TreeView*>(made.Get())->VisualChildCount(), 1u);
}

} // namespace tree_view_test
} // namespace foundation::ui
