// The range controls at 480 x 300 on a card: three horizontal and three vertical sliders (normal,
// focused from the keyboard, disabled; a local sheet styles the focused and disabled thumbs and the
// disabled fill, the rest is the fallback look), progress bars at 0, 0.5 and 1, and a horizontal
// and a vertical scroll bar. Drawn through BeginFrame, UpdateRootView and DrawRootView; the CPU
// reference rasteriser makes the golden and the Vulkan device (lavapipe in CI) draws the same
// batch within tolerance.
#include "FirstFrame.h"
#include "UiGolden.h"
#include "VgVulkanReadBack.h"

#include "Foundation/UiCore/Controls/ControlLook.h"
#include "Foundation/UiCore/Controls/Panel.h"
#include "Foundation/UiCore/Controls/ScrollBar.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/Style/StyleRule.h"
#include "Foundation/UiCore/Style/StyleSheet.h"

#include <gtest/gtest.h>

#include <string>

namespace foundation::ui {
namespace ranges_golden_test {

using uitest::New;

// Both tests name this one image, so the rasteriser and the Vulkan device are held to the same
// picture.
constexpr const char* kRangesGolden = "ranges.png";
constexpr uint32_t kWidth = 480;
constexpr uint32_t kHeight = 300;

// Builds the whole scene in its constructor and renders it through Draw. Each test makes its own
// instance, so no focus or layout state passes from one to the other.
struct RangesFrame
{
    RangesFrame() : context(core::DefaultAllocator())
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
        // The margin of 12 on each side leaves 456 x 276 of the 480 x 300 root, which is the size
        // given here.
        card->AddView(stage.Get(), uitest::Placed(0, 0, float(kWidth) - 24, float(kHeight) - 24));
        stage->SetLocalStyleSheet(Looks());

        const float values[] = {0.3f, 0.6f, 0.85f};
        Slider* focused = nullptr;
        for (int i = 0; i < 3; ++i)
        {
            core::RefPtr<Slider> h = New<Slider>(0.0f, 1.0f, values[i]);
            // Rows start at 28, 64 and 100; the last ends at 120, clear of the first progress bar
            // at 146.
            Place(h.Get(), 28, 28 + 36.0f * float(i), 240, 20);
            // The vertical range is ten times the horizontal one and the value is scaled with it,
            // so 3 of 10 sits at the same fraction as 0.3 of 1.
            core::RefPtr<Slider> v = New<Slider>(0.0f, 10.0f, 10.0f * values[i]);
            v->Orientation.SetValue(Orientation::Vertical);
            // Columns start at 310, 346 and 382; the last ends at 402, left of the scroll bar at
            // 428.
            Place(v.Get(), 310 + 36.0f * float(i), 28, 20, 150);
            // The RefPtr ends with this pass of the loop, so the raw pointer relies on the stage
            // holding the slider.
            if (i == 1)
                focused = h.Get();
            if (i == 2)
            {
                h->SetEnabled(false);
                v->SetEnabled(false);
            }
        }
        // Done after the loop, when the slider is already in the tree under the root.
        context.GetFocusManager()->SetFocus(focused, FocusSource::Keyboard);

        const float progress[] = {0.0f, 0.5f, 1.0f};
        for (int i = 0; i < 3; ++i)
        {
            core::RefPtr<ProgressBar> bar = New<ProgressBar>();
            bar->Value.SetValue(progress[i]);
            Place(bar.Get(), 28, 146 + 26.0f * float(i), 240, 16);
        }

        core::RefPtr<ScrollBar> across = New<ScrollBar>(true);
        // The range goes in before the value, so 100 is within it when set: halfway along, with a
        // thumb of 100 / (200 + 100), a third of the track.
        across->SetMaxValue(200);
        across->SetViewportSize(100);
        across->SetValue(100);
        Place(across.Get(), 28, 236, 240, 10);
        core::RefPtr<ScrollBar> down = New<ScrollBar>(false);
        // A quarter-length thumb, 100 / (300 + 100), a quarter of the way down, 75 / 300.
        down->SetMaxValue(300);
        down->SetViewportSize(100);
        down->SetValue(75);
        Place(down.Get(), 428, 28, 10, 220);
    }
    // Takes the root out of the context while both are still alive.
    ~RangesFrame() { context.RemoveRootView(root.Get()); }

    void Place(View* view, float x, float y, float w, float h) { stage->AddView(view, uitest::Placed(x, y, w, h)); }

    // A ringed thumb for focus, a flat grey thumb and fill for the disabled look.
    static core::RefPtr<StyleSheet> Looks()
    {
        core::RefPtr<StyleSheet> sheet = New<StyleSheet>();
        const core::TypeInfo* slider = &Slider::StaticType();
        sheet->ForTypePseudoState(slider, u8"thumb", ControlState::Focused)
            ->SetValue(StyleProperty::Background,
                       StyleValue::DrawableRef(New<RoundedRectDrawable>(core::Color{1.0f, 1.0f, 1.0f, 1.0f}, 8.0f,
                                                                        control_look::kRangeFill, 3.0f)));
        sheet->ForTypePseudoState(slider, u8"thumb", ControlState::Disabled)
            ->SetValue(StyleProperty::Background,
                       StyleValue::DrawableRef(New<RoundedRectDrawable>(control_look::Rgb(120, 122, 130), 8.0f,
                                                                        core::Color{0, 0, 0, 0}, 0.0f)));
        // Only the disabled state gets its own fill; the focused slider keeps the fallback one.
        sheet->ForTypePseudoState(slider, u8"fill", ControlState::Disabled)
            ->SetValue(StyleProperty::Background, StyleValue::DrawableRef(New<ColorDrawable>(control_look::Rgb(90, 95, 110))));
        return sheet;
    }

    // Layout has to run before drawing, since the batch is built from the arranged bounds.
    void Draw(vg::VGContext& vg)
    {
        // A fixed time step keeps the picture independent of the real clock.
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        // Drops what the context held before, so the batch contains this frame alone.
        vg.Clear();
        context.DrawRootView(root.Get(), vg);
    }

    // Declared first and so destroyed last, after the views that were attached to it.
    UIContext context;
    core::RefPtr<RootView> root;
    core::RefPtr<ViewGroup> stage;
};

TEST(UiRanges, GoldenFromTheReferenceRasteriser)
{
    RangesFrame frame;
    vg::VGContext vgc;
    frame.Draw(vgc);
    // An empty string means a match; otherwise the text says what differed and becomes the failure
    // message.
    const std::string problem =
        uitest::RasterMatchesGolden(vgc.GetBatch(), kWidth, kHeight, uitest::kFrameClear, kRangesGolden);
    EXPECT_TRUE(problem.empty()) << problem;
}

class UiRangesVulkan : public uitest::VgVulkanReadBack
{
};

TEST_F(UiRangesVulkan, MatchesTheGolden)
{
    // With no device there is nothing to compare, so the test ends before the scene is built.
    if (!device)
        return;
    RangesFrame frame;
    const std::string problem = DrawAgainstGolden([&](vg::VGContext& vgc) { frame.Draw(vgc); }, kWidth, kHeight,
                                                  uitest::kFrameClear, kRangesGolden);
    EXPECT_TRUE(problem.empty()) << problem;
}

} // namespace ranges_golden_test
} // namespace foundation::ui
