// A root with a modal dialog open over its content: the content (a panel with a header and three
// buttons) dimmed by the shared backdrop, the dialog centred in the popup layer with its title and
// two buttons, drawn through BeginFrame, UpdateRootView and DrawRootView. The CPU reference
// rasteriser makes the golden; the Vulkan device (lavapipe in CI) draws the same batch within
// tolerance.
#include "FirstFrame.h"
#include "Foundation/UiCore/PopupLayer.h"
#include "Foundation/UiCore/PopupPositioner.h"
#include "UiGolden.h"
#include "VgVulkanReadBack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foundation::ui {
namespace {

constexpr const char* kModalGolden = "modal-popup.png";
constexpr uint32_t kModalWidth = 640;
constexpr uint32_t kModalHeight = 400;

struct ModalFrame
{
    explicit ModalFrame(vgtest::VgTextFonts& fonts) : context(core::DefaultAllocator())
    {
        using uitest::BoxView;
        using uitest::New;
        using uitest::Placed;
        context.SetFontService(&fonts.service);
        root = uitest::NewRoot(context, float(kModalWidth), float(kModalHeight));
        // The root gives each child its whole size; the content is placed inside a group.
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
        const char* labels[] = {"Play", "Options", "Quit"};
        for (int i = 0; i < 3; ++i)
            content->AddView(New<BoxView>(New<RoundedRectDrawable>(core::Color{0.22f, 0.5f, 0.35f, 1.0f}, 8.0f,
                                                                core::Color{0.1f, 0.3f, 0.2f, 1.0f}, 2.0f),
                                       labels[i])
                              .Get(),
                          Placed(48, 96 + 56.0f * float(i), 180, 40));

        // The dialog: a framed panel with a title and two buttons, placed by its own children.
        dialog = New<ViewGroup>();
        LayoutStyle size;
        size.width.Set(SizeSpec::Fixed(320));
        size.height.Set(SizeSpec::Fixed(150));
        dialog->SetLayout(size);
        dialog->AddView(New<BoxView>(New<RoundedRectDrawable>(core::Color{0.93f, 0.93f, 0.95f, 1.0f}, 12.0f,
                                                              core::Color{1.0f, 0.8f, 0.3f, 1.0f}, 3.0f))
                            .Get(),
                        Placed(0, 0, 320, 150));
        dialog->AddView(New<BoxView>(New<ColorDrawable>(core::Color{0.2f, 0.22f, 0.3f, 1.0f}), "Quit the game?")
                            .Get(),
                        Placed(16, 16, 288, 40));
        dialog->AddView(New<BoxView>(New<RoundedRectDrawable>(core::Color{0.75f, 0.25f, 0.2f, 1.0f}, 8.0f,
                                                                                core::Color{0.4f, 0.1f, 0.1f, 1.0f}, 2.0f), "Quit")
                            .Get(),
                        Placed(16, 94, 136, 40));
        dialog->AddView(New<BoxView>(New<RoundedRectDrawable>(core::Color{0.22f, 0.5f, 0.35f, 1.0f}, 8.0f,
                                                                                core::Color{0.1f, 0.3f, 0.2f, 1.0f}, 2.0f), "Stay")
                            .Get(),
                        Placed(168, 94, 136, 40));
        const core::Float2 at =
            PopupPositioner::Center({320, 150}, {0, 0, float(kModalWidth), float(kModalHeight)});
        root->GetPopupLayer()->ShowPopup(dialog.Get(), nullptr, at.x, at.y, false, true, false, true);
    }
    ~ModalFrame() { context.RemoveRootView(root.Get()); }

    void Draw(vg::VGContext& vg)
    {
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        vg.Clear();
        context.DrawRootView(root.Get(), vg);
    }

    UIContext context;
    core::RefPtr<RootView> root;
    core::RefPtr<ViewGroup> dialog;
};

TEST(UiModalPopup, GoldenFromTheReferenceRasteriser)
{
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    ModalFrame frame(fonts);
    vg::VGContext vgc;
    frame.Draw(vgc);

    vgtest::VgReferenceRaster raster(kModalWidth, kModalHeight);
    raster.Clear(uitest::kFrameClear);
    raster.Draw(vgc.GetBatch());
    EXPECT_EQ(raster.SkippedCommands(), 0u);
    // The backdrop dims the content: the margin outside the panel is the clear colour at
    // 1 - 120/255 of its strength.
    const uint8_t* dimmed = raster.At(4, 4);
    EXPECT_NEAR(dimmed[2], 0.12f * 255.0f * (135.0f / 255.0f), 1.5f);
    // The dialog's face is not dimmed.
    EXPECT_GE(raster.At(kModalWidth / 2, 200)[0], 230);
    const std::string problem = uitest::CompareExactly(kModalGolden, raster);
    EXPECT_TRUE(problem.empty()) << problem;
}

class UiModalPopupVulkan : public uitest::VgVulkanReadBack
{
};

TEST_F(UiModalPopupVulkan, MatchesTheGolden)
{
    if (!device)
        return;
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    ModalFrame frame(fonts);
    // Stencilled on the device, bridged in the reference: the rounded border's ring is the same
    // region both ways, but one pixel at a corner of its inner contour is split between them
    // differently (27/255), so edge pixels may be off by more than the usual 16/255.
    const std::string problem =
        DrawAgainstGolden([&](vg::VGContext& vgc) { frame.Draw(vgc); }, kModalWidth, kModalHeight, uitest::kFrameClear,
                          kModalGolden, ::test::GoldenTolerance{2, 64, 2});
    EXPECT_TRUE(problem.empty()) << problem;
}

} // namespace
} // namespace foundation::ui
