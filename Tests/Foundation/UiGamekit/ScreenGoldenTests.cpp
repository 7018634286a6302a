// Screens as a player sees them: an opaque main menu (a framed panel, a title bar and three
// buttons) and an options screen pushed over it, caught mid fade, drawn through BeginFrame,
// UpdateRootView and DrawRootView. The CPU reference rasteriser makes the goldens; the Vulkan
// device (lavapipe in CI) draws the menu within tolerance.
#include "Foundation/UiCore/FirstFrame.h"
#include "Foundation/UiCore/UiGolden.h"
#include "Foundation/UiCore/VgVulkanReadBack.h"
#include "Foundation/Core/Math/Easing.h"
#include "Foundation/UiGamekit/ScreenStack.h"

#include <gtest/gtest.h>

#include <string>

namespace gamekittest {
namespace {

namespace core = foundation::core;
namespace ui = foundation::ui;
namespace gk = foundation::ui::gamekit;
namespace vg = foundation::vg;
using uitest::BoxView;
using uitest::New;
using uitest::Placed;

// The size of the root, of the raster and of the golden images alike. The positions of the views
// below are written out for it, so a change here calls for new coordinates and new goldens.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 400;
inline const std::string kGoldenDir = std::string(ENGINE_TEST_DATA_DIR) + "/Foundation/UiGamekit/Golden/";
constexpr const char* kUpdateScript = "Tests/Foundation/UiGamekit/update-goldens.sh";
constexpr const char* kMenuGolden = "main-menu.png";
constexpr const char* kOptionsGolden = "options-fading-in.png";
// A quarter of the 0.2 s fade: EaseOutCubic puts the options screen at 58 % opacity.
constexpr float kFadeSeconds = 0.05f;

// Makes a new drawable on each call, so no two buttons share one.
core::RefPtr<ui::RoundedRectDrawable> ButtonLook()
{
    return New<ui::RoundedRectDrawable>(core::Color{0.22f, 0.5f, 0.35f, 1.0f}, 8.0f,
                                        core::Color{0.1f, 0.3f, 0.2f, 1.0f}, 2.0f);
}

// The frame goes in first, so that the title bar and the buttons are drawn over it. It leaves 16
// units on each side: 16 + 608 = 624 of 640 across, 16 + 368 = 384 of 400 down.
core::RefPtr<gk::UIScreen> MainMenu()
{
    core::RefPtr<gk::UIScreen> menu = New<gk::UIScreen>();
    menu->SetMode(gk::ScreenMode::Opaque);
    menu->AddView(New<BoxView>(New<ui::RoundedRectDrawable>(core::Color{0.16f, 0.18f, 0.24f, 1.0f}, 10.0f,
                                                            core::Color{0.35f, 0.4f, 0.5f, 1.0f}, 1.5f))
                      .Get(),
                  Placed(16, 16, 608, 368));
    menu->AddView(New<BoxView>(New<ui::GradientDrawable>(core::Color{0.25f, 0.45f, 0.85f, 1.0f},
                                                         core::Color{0.55f, 0.2f, 0.6f, 1.0f},
                                                         ui::GradientDirection::LeftToRight),
                               "Main menu")
                      .Get(),
                  Placed(28, 28, 584, 40));
    const char* labels[] = {"Play", "Options", "Quit"};
    // A step of 56 with a height of 40 leaves gaps of 16: the buttons start at y = 96, 152 and
    // 208.
    for (int i = 0; i < 3; ++i)
        menu->AddView(New<BoxView>(ButtonLook(), labels[i]).Get(), Placed(48, 96 + 56.0f * float(i), 180, 40));
    return menu;
}

core::RefPtr<gk::UIScreen> Options()
{
    // Left in its default mode, Modal, which does not hide the screens below; the menu therefore
    // shows through while this one fades in.
    core::RefPtr<gk::UIScreen> options = New<gk::UIScreen>();
    // Sets only the kind. The duration stays at its default of 0.2 s, on which the expected
    // opacity in the golden rests.
    options->SetTransitionFromString(u8"fade");
    options->AddView(New<BoxView>(New<ui::RoundedRectDrawable>(core::Color{0.93f, 0.93f, 0.95f, 1.0f}, 12.0f,
                                                               core::Color{1.0f, 0.8f, 0.3f, 1.0f}, 3.0f))
                         .Get(),
                     Placed(260, 60, 340, 280));
    options->AddView(New<BoxView>(New<ui::ColorDrawable>(core::Color{0.2f, 0.22f, 0.3f, 1.0f}), "Options").Get(),
                     Placed(276, 76, 308, 40));
    const char* rows[] = {"Sound: on", "Music: 70 %"};
    // The rows start at y = 132 and 184, which keeps both clear of the button at 284.
    for (int i = 0; i < 2; ++i)
        options->AddView(New<BoxView>(New<ui::ColorDrawable>(core::Color{0.3f, 0.34f, 0.45f, 1.0f}), rows[i]).Get(),
                         Placed(276, 132 + 52.0f * float(i), 308, 40));
    options->AddView(New<BoxView>(ButtonLook(), "Back").Get(), Placed(276, 284, 140, 40));
    return options;
}

// One context with its root and stack, built the same way for the reference raster and for the
// device, so that both draw the same screens.
struct ScreenFrame
{
    ScreenFrame(vgtest::VgTextFonts& fonts, bool withOptions) : context(core::DefaultAllocator())
    {
        // The order matters: fonts are in place before any screen is built, and the stack has its
        // root before the first push, because a stack without a root ignores pushes.
        context.SetFontService(&fonts.service);
        root = uitest::NewRoot(context, float(kWidth), float(kHeight));
        stack.Attach(root.Get());
        stack.Push(MainMenu());
        // No frame runs between the two pushes, so the first call to Draw is also the first step
        // of the fade.
        if (withOptions)
            stack.Push(Options());
    }
    ~ScreenFrame()
    {
        // The screens leave while the root still belongs to the context; only then is the root
        // taken out.
        stack.Clear();
        context.RemoveRootView(root.Get());
    }

    void Draw(vg::VGContext& vg, float dt)
    {
        // Animations advance by `dt` first, layout follows, and drawing comes last, so the picture
        // shows the state at the end of the step. Clearing the recorder keeps earlier output out
        // of the batch.
        context.BeginFrame(dt);
        context.UpdateRootView(root.Get());
        vg.Clear();
        context.DrawRootView(root.Get(), vg);
    }

    // Members are destroyed in reverse order: the stack first, then the root, and the context
    // last, since the other two work on it.
    ui::UIContext context;
    core::RefPtr<ui::RootView> root;
    gk::ScreenStack stack;
};

// Returns an empty string when the picture equals the golden, otherwise a description of the
// problem for the caller to print.
std::string DrawnAgainstGolden(vgtest::VgTextFonts& fonts, bool withOptions, const char* golden)
{
    ScreenFrame frame(fonts, withOptions);
    vg::VGContext vgc;
    frame.Draw(vgc, kFadeSeconds);
    if (withOptions)
    {
        // 0.05 s of 0.2 s is a progress of 0.25, and 1 - 0.75³ = 0.578. Checking the number first
        // separates a fault in the timing from one in the drawing.
        EXPECT_NEAR(frame.stack.Top()->Opacity(), core::EaseOutCubic(0.25f), 1e-5f);
    }
    vgtest::VgReferenceRaster raster(kWidth, kHeight);
    raster.Clear(uitest::kFrameClear);
    raster.Draw(vgc.GetBatch());
    // A command the rasteriser passed over would be absent from the picture, and a golden written
    // from it would keep that gap.
    EXPECT_EQ(raster.SkippedCommands(), 0u);
    return uitest::CompareExactlyAt(kGoldenDir + golden, kUpdateScript, raster);
}

TEST(UiScreenFrame, GoldenMainMenu)
{
    vgtest::VgTextFonts fonts;
    // Without the fonts the labels could not be drawn as in the golden, so the comparison is not
    // attempted.
    ASSERT_TRUE(fonts.loaded);
    const std::string problem = DrawnAgainstGolden(fonts, false, kMenuGolden);
    EXPECT_TRUE(problem.empty()) << problem;
}

TEST(UiScreenFrame, GoldenOptionsFadingInOverTheMenu)
{
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    const std::string problem = DrawnAgainstGolden(fonts, true, kOptionsGolden);
    EXPECT_TRUE(problem.empty()) << problem;
}

// Adds nothing to its base; it gives the device tests of this file a suite name of their own.
class UiScreenFrameVulkan : public uitest::VgVulkanReadBack
{
};

TEST_F(UiScreenFrameVulkan, MainMenuMatchesTheGolden)
{
    // Without a device the test ends here and passes with nothing compared.
    if (!device)
        return;
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    ScreenFrame frame(fonts, false);
    // Uses the golden that the reference raster is held to exactly, but with a tolerance. The
    // lambda captures `frame` by reference, so the frame has to outlive the call. The menu has no
    // transition, so the time step does not alter its picture.
    const std::string problem =
        DrawAgainstGoldenAt([&](vg::VGContext& vgc) { frame.Draw(vgc, kFadeSeconds); }, kWidth, kHeight,
                            uitest::kFrameClear, kGoldenDir + kMenuGolden, kUpdateScript,
                            // One pixel at a rounded border's inner corner is split differently by
                            // the device's stencilled fill and the reference's bridged one (51/255).
                            ::test::GoldenTolerance{2, 64, 2});
    EXPECT_TRUE(problem.empty()) << problem;
}

} // namespace
} // namespace gamekittest
