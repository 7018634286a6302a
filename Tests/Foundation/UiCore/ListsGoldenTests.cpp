// The scrolling views at 480 x 300 on a card: a scroll view over a column of colour tiles, scrolled
// partway so a tile is cut at the top edge and its bar shows over the content, and a list of 40
// rows (a swatch, a text-like bar and a rule each) scrolled by half a row with three rows
// selected, the selection painted behind them, and its own bar. Drawn through BeginFrame,
// UpdateRootView and DrawRootView; the CPU reference rasteriser makes the golden and the Vulkan
// device (lavapipe in CI) draws the same batch within tolerance.
#include "FirstFrame.h"
#include "ListSupport.h"
#include "UiGolden.h"
#include "VgVulkanReadBack.h"

#include "Foundation/UiCore/Controls/ControlLook.h"
#include "Foundation/UiCore/Controls/ListView.h"
#include "Foundation/UiCore/Controls/Panel.h"
#include "Foundation/UiCore/Controls/ScrollView.h"
#include "Foundation/UiCore/Controls/SimpleViews.h"
#include "Foundation/UiCore/Layouts/FlexLayout.h"
#include "Foundation/UiCore/UIDrawContext.h"

#include <gtest/gtest.h>

#include <string>

namespace foundation::ui {
namespace lists_golden_test {

using uitest::New;

constexpr const char* kListsGolden = "lists.png";
constexpr uint32_t kWidth = 480;
constexpr uint32_t kHeight = 300;

// A row of the list: a swatch in the position's hue, a bar as long as a caption would be, a rule.
class SwatchRow : public View
{
public:
    void OnDraw(UIDrawContext& context) override
    {
        const float h = Height();
        const int hue = position % 4;
        const core::Color swatches[] = {control_look::Rgb(230, 120, 90), control_look::Rgb(110, 190, 120),
                                        control_look::Rgb(90, 150, 230), control_look::Rgb(220, 190, 80)};
        context.VG().FillRoundedRect({8, 6, h - 12, h - 12}, 3, swatches[hue]);
        const float caption = 50.0f + float((position * 37) % 90);
        context.VG().FillRect({h + 4, h * 0.5f - 3, caption, 6}, control_look::Rgb(200, 205, 215));
        context.VG().FillRect({0, h - 1, Width(), 1}, control_look::Rgb(70, 74, 88));
    }
    int32_t position = 0;
};

class SwatchAdapter : public ListAdapterBase
{
public:
    int32_t ItemCount() const override { return 40; }
    core::RefPtr<View> CreateView(int32_t) override { return New<SwatchRow>(); }
    void BindView(View* view, int32_t position) override { static_cast<SwatchRow*>(view)->position = position; }
};

struct ListsFrame
{
    ListsFrame() : context(core::DefaultAllocator())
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

        scroll = New<ScrollView>();
        core::RefPtr<FlexLayout> column = New<FlexLayout>();
        column->SetColumn(true);
        column->SetSpacing(8);
        for (int i = 0; i < 12; ++i)
        {
            const float t = float(i) / 11.0f;
            column->AddView(New<ColorView>(core::Color{0.25f + 0.6f * t, 0.45f, 0.85f - 0.55f * t, 1.0f}, 170, 40).Get());
        }
        scroll->AddView(column.Get());
        stage->AddView(scroll.Get(), uitest::Placed(16, 16, 196, 244));

        list = New<ListView>();
        list->Selection.mode = SelectionMode::Multiple;
        list->ItemHeight.SetValue(28);
        list->SetAdapter(&adapter);
        stage->AddView(list.Get(), uitest::Placed(232, 16, 208, 244));
        context.UpdateRootView(root.Get());

        scroll->ScrollTo(0, 110);
        list->ScrollBy(14);
        list->Selection.Select(2);
        list->Selection.Toggle(3);
        list->Selection.Toggle(5);
    }
    ~ListsFrame() { context.RemoveRootView(root.Get()); }

    void Draw(vg::VGContext& vg)
    {
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        vg.Clear();
        context.DrawRootView(root.Get(), vg);
    }

    SwatchAdapter adapter;
    UIContext context;
    core::RefPtr<RootView> root;
    core::RefPtr<ViewGroup> stage;
    core::RefPtr<ScrollView> scroll;
    core::RefPtr<ListView> list;
};

TEST(UiListsFrame, GoldenFromTheReferenceRasteriser)
{
    ListsFrame frame;
    vg::VGContext vgc;
    frame.Draw(vgc);
    EXPECT_EQ(frame.scroll->ScrollY(), 110.0f);
    EXPECT_TRUE(frame.scroll->NeedsVBar());
    EXPECT_EQ(frame.list->FirstActive(), 0);
    EXPECT_EQ(frame.list->LastActive(), 9);
    const std::string problem =
        uitest::RasterMatchesGolden(vgc.GetBatch(), kWidth, kHeight, uitest::kFrameClear, kListsGolden);
    EXPECT_TRUE(problem.empty()) << problem;
}

class UiListsFrameVulkan : public uitest::VgVulkanReadBack
{
};

TEST_F(UiListsFrameVulkan, MatchesTheGolden)
{
    if (!device)
        return;
    ListsFrame frame;
    const std::string problem = DrawAgainstGolden([&](vg::VGContext& vgc) { frame.Draw(vgc); }, kWidth, kHeight,
                                                  uitest::kFrameClear, kListsGolden);
    EXPECT_TRUE(problem.empty()) << problem;
}

} // namespace lists_golden_test
} // namespace foundation::ui
