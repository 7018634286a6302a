// The player's default loading screen as it looks in the sample's 960 x 540 window, drawn on the
// machine's Vulkan device (lavapipe in CI) with the validation layer and its synchronization checks
// on, any message failing the test: the default loading document pushed as the screen overlay and
// driven to half, over the frame's clear colour, against Golden/loading-screen.png. The text is in
// the built-in Roboto from the data root. Tests/Integration/update-goldens.sh rewrites the golden.
#include "Engine/Player/PlayerApplication.h"
#include "Engine/Ui/UIVulkanFrame.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Foundation/UiCore/View.h"
#include "Foundation/UiResource/UIResource.h"
#include "Support/GoldenImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fui = foundation::ui;
namespace rhi = foundation::rhi;
using engine::player::PlayerApplication;

const std::string kGolden = std::string(ENGINE_TEST_DATA_DIR) + "/Engine/Player/Golden/loading-screen.png";
constexpr uint32_t kWidth = 960;
constexpr uint32_t kHeight = 540;

class PlayerSplashVulkan : public uitest::UIVulkanFrame
{
protected:
    PlayerSplashVulkan() : UIVulkanFrame(kWidth, kHeight) {}
};

TEST_F(PlayerSplashVulkan, DefaultLoadingScreenAtHalfMatchesItsGolden)
{
    if (!device)
        GTEST_SKIP() << "no Vulkan device";
    const core::RefPtr<fui::View> root = ui->PushScreenOverlay(*PlayerApplication::DefaultSplashDocument());
    ASSERT_NE(root, nullptr);
    PlayerApplication::DriveLoadingProgress(root.Get(), 0.5f);
    auto* bar = core::Cast<fui::ProgressBar>(fui::ViewGroup::FindInSubtree(root.Get(), u8"progress"));
    ASSERT_NE(bar, nullptr);
    EXPECT_FLOAT_EQ(bar->Value.Value(), 0.5f);
    ui->BeginFrame(1.0f / 60.0f);
    std::vector<uint8_t> pixels;
    Submit([&](rhi::CommandEncoder& encoder) { DrawScreenOverlay(encoder); }, &pixels);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(test::CompareWithGolden(kGolden, pixels.data(), pixels.size(), kWidth, kHeight,
                                      "ENGINE_WRITE_INTEGRATION_GOLDENS", "Tests/Integration/update-goldens.sh"),
              "");
}

} // namespace
