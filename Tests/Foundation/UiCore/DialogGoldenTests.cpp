// A confirmation over a dimmed screen: a panel with a header and three buttons behind the shared
// backdrop, a `Dialog::Confirm` centred over it in its own look, and the tooltip of its "Cancel"
// button open to the right of it after the pointer rested there, all in Roboto through the
// context's font service and drawn through BeginFrame, UpdateRootView and DrawRootView. The CPU
// reference rasteriser makes the golden; the Vulkan device (lavapipe in CI) draws the same batch
// within tolerance.
#include "FirstFrame.h"
#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Dialog.h"
#include "Foundation/UiCore/Layouts/FlexLayout.h"
#include "Foundation/UiCore/PopupLayer.h"
#include "Foundation/UiCore/TooltipManager.h"
#include "UiGolden.h"
#include "VgVulkanReadBack.h"

#include <gtest/gtest.h>

#include <string>

namespace foundation::ui {
namespace {

constexpr const char* kDialogGolden = "dialog-tooltip.png";
constexpr uint32_t kDialogWidth = 640;
constexpr uint32_t kDialogHeight = 400;

struct DialogFrame
{
    explicit DialogFrame(vgtest::VgTextFonts& fonts) : context(core::DefaultAllocator())
    {
        using uitest::BoxView;
        using uitest::New;
        using uitest::Placed;
        context.SetFontService(&fonts.service);
        root = uitest::NewRoot(context, float(kDialogWidth), float(kDialogHeight));
        core::RefPtr<ViewGroup> content = New<ViewGroup>();
        root->AddView(content.Get());
        content->AddView(New<BoxView>(New<RoundedRectDrawable>(core::Color{0.16f, 0.18f, 0.24f, 1.0f}, 10.0f,
                                                               core::Color{0.35f, 0.4f, 0.5f, 1.0f}, 1.5f))
                             .Get(),
                         Placed(16, 16, 608, 368));
        content->AddView(New<BoxView>(New<GradientDrawable>(core::Color{0.25f, 0.45f, 0.85f, 1.0f},
                                                            core::Color{0.55f, 0.2f, 0.6f, 1.0f},
                                                            GradientDirection::LeftToRight),
                                      "Main menu")
                             .Get(),
                         Placed(28, 28, 584, 40));
        const char8_t* labels[] = {u8"Play", u8"Options", u8"Quit"};
        for (int i = 0; i < 3; ++i)
            content->AddView(New<Button>(labels[i]).Get(), Placed(48, 96 + 56.0f * float(i), 180, 40));
        context.UpdateRootView(root.Get());

        dialog = Dialog::Confirm(core::DefaultAllocator(), u8"Quit the game?", u8"Unsaved progress will be lost.");
        cancel = core::Cast<Button>(dialog->ButtonRow()->GetChildAt(1));
        if (cancel)
            cancel->SetTooltipText(u8"Back to the game");
        if (cancel)
            cancel->SetTooltipPlacement(int32_t(TooltipPlacement::Right));
        dialog->Show(&context);
        context.UpdateRootView(root.Get());
        // The pointer rests on "Cancel" until its tooltip opens.
        if (cancel)
        {
            const core::Float2 at = cancel->LocalToScreen({cancel->Width() * 0.5f, cancel->Height() * 0.5f});
            context.GetInputManager()->ProcessMouseMove(at.x, at.y);
        }
        context.BeginFrame(0.5f);
        context.UpdateRootView(root.Get());
    }
    ~DialogFrame() { context.RemoveRootView(root.Get()); }

    void Draw(vg::VGContext& vg)
    {
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        vg.Clear();
        context.DrawRootView(root.Get(), vg);
    }

    UIContext context;
    core::RefPtr<RootView> root;
    core::RefPtr<Dialog> dialog;
    Button* cancel = nullptr;
};

TEST(UiDialogFrame, GoldenFromTheReferenceRasteriser)
{
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    DialogFrame frame(fonts);
    ASSERT_NE(frame.cancel, nullptr);
    vg::VGContext vgc;
    frame.Draw(vgc);

    // The tooltip is open right of "Cancel", tops aligned, above the dialog in the layer.
    const TooltipManager& tips = *frame.context.Tooltips();
    ASSERT_TRUE(tips.IsVisible());
    const PopupLayer& layer = *frame.root->GetPopupLayer();
    ASSERT_EQ(layer.PopupCount(), 2u);
    EXPECT_EQ(layer.EntryAt(1).view.Get(), tips.GetTooltipView());
    const core::Float2 cancelAt = frame.cancel->LocalToScreen({0, 0});
    const core::Rectangle tip = tips.GetTooltipView()->Bounds();
    EXPECT_EQ(tip.x, cancelAt.x + frame.cancel->Width());
    EXPECT_EQ(tip.y, cancelAt.y);
    EXPECT_LE(tip.x + tip.width, float(kDialogWidth));

    vgtest::VgReferenceRaster raster(kDialogWidth, kDialogHeight);
    raster.Clear(uitest::kFrameClear);
    raster.Draw(vgc.GetBatch());
    EXPECT_EQ(raster.SkippedCommands(), 0u);
    // The backdrop dims the margin outside the panel to 1 - 120/255 of the clear colour.
    EXPECT_NEAR(raster.At(4, 4)[2], 0.12f * 255.0f * (135.0f / 255.0f), 1.5f);
    // The dialog's face is its own fill, not dimmed.
    const core::Rectangle box = frame.dialog->Bounds();
    const uint8_t* face = raster.At(uint32_t(box.x + 6), uint32_t(box.y + box.height * 0.5f));
    EXPECT_NEAR(face[0], 50, 1);
    EXPECT_NEAR(face[1], 52, 1);
    EXPECT_NEAR(face[2], 62, 1);
    // The tooltip's face is its fill over the dimmed panel, near (40, 42, 50).
    const uint8_t* tipFace = raster.At(uint32_t(tip.x + 3), uint32_t(tip.y + tip.height - 3));
    EXPECT_NEAR(tipFace[0], 40, 4);
    EXPECT_NEAR(tipFace[2], 50, 4);
    const std::string problem = uitest::CompareExactly(kDialogGolden, raster);
    EXPECT_TRUE(problem.empty()) << problem;
}

class UiDialogFrameVulkan : public uitest::VgVulkanReadBack
{
};

TEST_F(UiDialogFrameVulkan, MatchesTheGolden)
{
    if (!device)
        return;
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    DialogFrame frame(fonts);
    const std::string problem = DrawAgainstGolden([&](vg::VGContext& vgc) { frame.Draw(vgc); }, kDialogWidth,
                                                  kDialogHeight, uitest::kFrameClear, kDialogGolden);
    EXPECT_TRUE(problem.empty()) << problem;
}

} // namespace
} // namespace foundation::ui
