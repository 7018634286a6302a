// The game UI drawn on the machine's Vulkan device (lavapipe in CI) with the validation layer and
// its synchronization checks on, any message failing the test: the screen overlay with a label, a
// button and a half-full progress bar against Golden/ui-overlay.png, a preview of the same document
// drawn into a texture against that overlay draw, and the UI shut down right after a submitted
// frame. The shaders come cooked from the data root, the text in the built-in Roboto.
// Tests/Integration/update-goldens.sh rewrites the golden.
#include "Engine/Ui/UIRender.h"
#include "Engine/Ui/UIVulkanFrame.h"
#include "Foundation/UiResource/UIResource.h"

#include "Foundation/UiCore/VgVulkanReadBack.h"
#include "Support/GoldenImage.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fui = foundation::ui;
namespace rhi = foundation::rhi;
using engine::ui::UISubsystem;

const std::string kGolden = std::string(ENGINE_TEST_DATA_DIR) + "/Engine/Ui/Golden/";
constexpr const char* kWriteGoldens = "ENGINE_WRITE_INTEGRATION_GOLDENS";
constexpr const char* kUpdateScript = "Tests/Integration/update-goldens.sh";
constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 200;

// A HUD-like screen overlay: a title, a button and a progress bar at half.
constexpr const char8_t* kDocument =
    u8"<Flex direction=\"vertical\" spacing=\"12\" padding=\"16\">"
    u8"<Label font-size=\"24\" text=\"Courtyard\"/>"
    u8"<Button text=\"Resume\" width=\"160\" height=\"40\"/>"
    u8"<ProgressBar value=\"0.5\" width=\"240\" height=\"16\"/>"
    u8"</Flex>";

fui::UIDocument Document()
{
    fui::UIDocument document;
    document.markup = core::String(kDocument);
    return document;
}

class UIRenderVulkan : public uitest::UIVulkanFrame
{
protected:
    UIRenderVulkan() : UIVulkanFrame(kWidth, kHeight) {}
};

// The screen overlay matches its golden, and a preview of the same document drawn into a texture
// reads back the same pixels.
TEST_F(UIRenderVulkan, ScreenOverlayMatchesItsGoldenAndThePreviewDrawsTheSame)
{
    if (!device)
        GTEST_SKIP() << "no Vulkan device";
    ASSERT_NE(ui->PushScreenOverlay(Document()), nullptr);
    ui->BeginFrame(1.0f / 60.0f);
    std::vector<uint8_t> overlay;
    Submit([&](rhi::CommandEncoder& encoder) { DrawScreenOverlay(encoder); }, &overlay);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(test::CompareWithGolden(kGolden + "ui-overlay.png", overlay.data(), overlay.size(), kWidth, kHeight,
                                      kWriteGoldens, kUpdateScript),
              "");

    core::RefPtr<fui::RootView> preview = ui->CreatePreview(Document());
    ASSERT_NE(preview, nullptr);
    ui->BeginFrame(1.0f / 60.0f);
    std::vector<uint8_t> drawn;
    Submit([&](rhi::CommandEncoder& encoder) {
        ui->RenderPreview(*preview, encoder, colourView, kFormat, kWidth, kHeight, 0);
    }, &drawn);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(test::CompareWithTolerance(drawn.data(), overlay.data(), uint64_t(kWidth) * kHeight), "");
    ui->DestroyPreview(preview.Get());
}

// Shutting the UI down right after a submitted frame that drew a label, with nothing waited for
// yet: the render state waits for the device before its buffers go, so the layer reports nothing
// (the fixture fails the test on any message).
TEST_F(UIRenderVulkan, ShutdownRightAfterASubmittedFrameIsQuiet)
{
    if (!device)
        GTEST_SKIP() << "no Vulkan device";
    fui::UIDocument label;
    label.markup = core::String(u8"<Label font-size=\"32\" text=\"Paused\"/>");
    ASSERT_NE(ui->PushScreenOverlay(label), nullptr);
    ui->BeginFrame(1.0f / 60.0f);
    Submit([&](rhi::CommandEncoder& encoder) { DrawScreenOverlay(encoder); }, nullptr);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(ui->GetRenderState()->renderers.Size(), 1u);
    ui->OnShutdown();
    EXPECT_EQ(ui->GetRenderState(), nullptr);
    pool->DestroyEncoder(inFlight);
}

} // namespace
