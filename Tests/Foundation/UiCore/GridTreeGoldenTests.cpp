// The grid and tree views at 480 x 300 on a card: a grid of 30 colour swatches in 52 px cells
// with two cells selected (the selection painted around the swatches), and a tree with two open
// nodes, one closed one and leaves, its chevrons in the fallback look, its rows starting at their
// content inset and one row selected. Drawn through BeginFrame, UpdateRootView and DrawRootView;
// the CPU reference rasteriser makes the golden and the Vulkan device (lavapipe in CI) draws the
// same batch within tolerance.
#include "FirstFrame.h"
#include "ListSupport.h"
#include "UiGolden.h"
#include "VgVulkanReadBack.h"

#include "Foundation/UiCore/Controls/ControlLook.h"
#include "Foundation/UiCore/Controls/GridView.h"
#include "Foundation/UiCore/Controls/Panel.h"
#include "Foundation/UiCore/Controls/TreeView.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace foundation::ui {
namespace grid_tree_golden_test {

using uitest::New;

constexpr const char* kGridTreeGolden = "grid-tree.png";
constexpr uint32_t kWidth = 480;
constexpr uint32_t kHeight = 300;

// A tree row: a caption bar from the node's content inset, longer for parents.
class TreeRow : public View
{
public:
    void OnDraw(UIDrawContext& context) override
    {
        const float h = Height();
        context.VG().FillRect({inset, h * 0.5f - 3, parent ? 90.0f : 60.0f, 6},
                              parent ? control_look::Rgb(215, 220, 230) : control_look::Rgb(160, 168, 185));
    }
    float inset = 0.0f;
    bool parent = false;
};

class Outline : public uitest::OutlineSource
{
public:
    explicit Outline(TreeView& view)
        : OutlineSource({{-1, {1, 2, 3}}, {1, {10, 11, 12}}, {11, {110, 111}}, {2, {20, 21}}, {3, {30}}}), m_view(view)
    {
    }
    core::RefPtr<View> CreateView(int32_t) override { return New<TreeRow>(); }
    void BindView(View* view, int32_t node, int32_t depth, bool) override
    {
        auto* row = static_cast<TreeRow*>(view);
        row->inset = m_view.ContentInset(depth);
        row->parent = HasChildren(node);
    }

private:
    TreeView& m_view;
};

struct GridTreeFrame
{
    GridTreeFrame() : context(core::DefaultAllocator()), tree(New<TreeView>()), outline(*tree)
    {
        root = uitest::NewRoot(context, float(kWidth), float(kHeight));
        core::RefPtr<Panel> card = New<Panel>();
        LayoutStyle margin;
        margin.margin.Set(Thickness(12));
        root->AddView(card.Get(), margin);
        card->SetStyle(StyleProperty::Background,
                       New<RoundedRectDrawable>(core::Color{0.15f, 0.17f, 0.22f, 1.0f}, 12.0f,
                                                core::Color{0.36f, 0.42f, 0.52f, 1.0f}, 2.0f));
        stage = New<ViewGroup>();
        card->AddView(stage.Get(), uitest::Placed(0, 0, float(kWidth) - 24, float(kHeight) - 24));

        grid = New<GridView>();
        grid->CellWidth.SetValue(52);
        grid->CellHeight.SetValue(52);
        grid->Selection.mode = SelectionMode::Multiple;
        grid->SetAdapter(&cells);
        stage->AddView(grid.Get(), uitest::Placed(16, 16, 228, 244));

        tree->SetItemHeight(26);
        tree->SetAdapter(&outline);
        stage->AddView(tree.Get(), uitest::Placed(256, 16, 184, 244));
        context.UpdateRootView(root.Get());

        grid->Selection.Select(5);
        grid->Selection.Toggle(10);
        tree->ToggleExpand(0);                                  // 1 open: 1, 10, 11, 12, 2, 3
        tree->ToggleExpand(2);                                  // 11 open: 1, 10, 11, 110, 111, 12, 2, 3
        tree->Selection().Select(tree->FlatAdapter()->PositionOfNode(111));
    }
    ~GridTreeFrame()
    {
        // The outline dies before the tree view's reference: take the tree off it first.
        tree->SetAdapter(nullptr);
        context.RemoveRootView(root.Get());
    }

    void Draw(vg::VGContext& vg)
    {
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        vg.Clear();
        context.DrawRootView(root.Get(), vg);
    }

    uitest::SwatchCells cells{30};
    UIContext context;
    core::RefPtr<RootView> root;
    core::RefPtr<ViewGroup> stage;
    core::RefPtr<GridView> grid;
    core::RefPtr<TreeView> tree;
    Outline outline;
};

TEST(UiGridTreeFrame, GoldenFromTheReferenceRasteriser)
{
    GridTreeFrame frame;
    vg::VGContext vgc;
    frame.Draw(vgc);
    EXPECT_EQ(frame.grid->Columns(), 4);
    EXPECT_EQ(frame.tree->FlatAdapter()->ItemCount(), 8);
    const std::string problem =
        uitest::RasterMatchesGolden(vgc.GetBatch(), kWidth, kHeight, uitest::kFrameClear, kGridTreeGolden);
    EXPECT_TRUE(problem.empty()) << problem;
}

class UiGridTreeFrameVulkan : public uitest::VgVulkanReadBack
{
};

TEST_F(UiGridTreeFrameVulkan, MatchesTheGolden)
{
    if (!device)
        return;
    GridTreeFrame frame;
    const std::string problem = DrawAgainstGolden([&](vg::VGContext& vgc) { frame.Draw(vgc); }, kWidth, kHeight,
                                                  uitest::kFrameClear, kGridTreeGolden);
    EXPECT_TRUE(problem.empty()) << problem;
}

} // namespace grid_tree_golden_test
} // namespace foundation::ui
