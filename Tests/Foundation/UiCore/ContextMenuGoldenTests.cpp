// An open context menu over a panel: Cut, Copy, a separator, Paste, a disabled item and "Arrange"
// with its submenu open to the right, the pointer on the submenu's second item, all drawn through
// the menus' own look (built-in colours, Roboto through the context's font service). The CPU
// reference rasteriser makes the golden; the Vulkan device (lavapipe in CI) draws the same batch
// within tolerance.
#include "FirstFrame.h"
#include "Foundation/UiCore/ContextMenu.h"
#include "Foundation/UiCore/PopupLayer.h"
#include "UiGolden.h"
#include "VgVulkanReadBack.h"

#include <gtest/gtest.h>

#include <string>

namespace foundation::ui {
namespace {

constexpr const char* kMenuGolden = "context-menu.png";
constexpr uint32_t kMenuWidth = 480;
constexpr uint32_t kMenuHeight = 300;

struct MenuFrame
{
    explicit MenuFrame(vgtest::VgTextFonts& fonts) : context(core::DefaultAllocator())
    {
        context.SetFontService(&fonts.service);
        root = uitest::NewRoot(context, float(kMenuWidth), float(kMenuHeight));
        core::RefPtr<ViewGroup> content = uitest::New<ViewGroup>();
        root->AddView(content.Get());
        content->AddView(uitest::New<uitest::BoxView>(
                             uitest::New<RoundedRectDrawable>(core::Color{0.16f, 0.18f, 0.24f, 1.0f}, 10.0f,
                                                              core::Color{0.35f, 0.4f, 0.5f, 1.0f}, 1.5f),
                             "Right-click the text")
                             .Get(),
                         uitest::Placed(16, 16, 448, 268));

        menu = uitest::New<ContextMenu>();
        menu->AddItem(u8"Cut", {});
        menu->AddItem(u8"Copy", {});
        menu->AddSeparator();
        menu->AddItem(u8"Paste", {});
        menu->AddItem(u8"Paste as plain text", {}, false);
        MenuItem* arrange = menu->AddSubmenu(u8"Arrange");
        arrange->submenu->AddItem(u8"Bring to front", {});
        arrange->submenu->AddItem(u8"Send to back", {});
        arrange->submenu->AddItem(u8"Align left", {});
        context.UpdateRootView(root.Get());
        menu->Show(&context, 60, 70, nullptr);
        context.UpdateRootView(root.Get());
        // Hover "Arrange" (its top is 4 + 3 * 28 + 8 + 28 = 124 below the menu's), then the
        // submenu's second item.
        InputManager& input = *context.GetInputManager();
        input.ProcessMouseMove(100, 70 + 124 + 14);
        context.UpdateRootView(root.Get());
        submenu = menu->OpenSubmenu();
        if (submenu)
            input.ProcessMouseMove(submenu->Bounds().x + 40, submenu->Bounds().y + 4 + 28 + 14);
    }
    ~MenuFrame() { context.RemoveRootView(root.Get()); }

    void Draw(vg::VGContext& vg)
    {
        context.BeginFrame(1.0f / 60.0f);
        context.UpdateRootView(root.Get());
        vg.Clear();
        context.DrawRootView(root.Get(), vg);
    }

    UIContext context;
    core::RefPtr<RootView> root;
    core::RefPtr<ContextMenu> menu;
    ContextMenu* submenu = nullptr;
};

TEST(UiContextMenuFrame, GoldenFromTheReferenceRasteriser)
{
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    MenuFrame frame(fonts);
    ASSERT_NE(frame.submenu, nullptr);
    vg::VGContext vgc;
    frame.Draw(vgc);
    EXPECT_EQ(frame.menu->HoveredIndex(), 5);
    EXPECT_EQ(frame.submenu->HoveredIndex(), 1);
    EXPECT_EQ(frame.submenu->Bounds().x, frame.menu->Bounds().x + frame.menu->Width() + 2.0f);

    vgtest::VgReferenceRaster raster(kMenuWidth, kMenuHeight);
    raster.Clear(uitest::kFrameClear);
    raster.Draw(vgc.GetBatch());
    EXPECT_EQ(raster.SkippedCommands(), 0u);
    // The submenu's highlighted row carries the accent over the menu's face.
    const core::Rectangle sub = frame.submenu->Bounds();
    const uint8_t* row = raster.At(uint32_t(sub.x + sub.width - 8), uint32_t(sub.y + 4 + 28 + 3));
    const uint8_t* face = raster.At(uint32_t(sub.x + sub.width - 8), uint32_t(sub.y + 4 + 3));
    EXPECT_GT(row[2], face[2] + 20);
    const std::string problem = uitest::CompareExactly(kMenuGolden, raster);
    EXPECT_TRUE(problem.empty()) << problem;
}

class UiContextMenuFrameVulkan : public uitest::VgVulkanReadBack
{
};

TEST_F(UiContextMenuFrameVulkan, MatchesTheGolden)
{
    if (!device)
        return;
    vgtest::VgTextFonts fonts;
    ASSERT_TRUE(fonts.loaded);
    MenuFrame frame(fonts);
    const std::string problem = DrawAgainstGolden([&](vg::VGContext& vgc) { frame.Draw(vgc); }, kMenuWidth,
                                                  kMenuHeight, uitest::kFrameClear, kMenuGolden);
    EXPECT_TRUE(problem.empty()) << problem;
}

} // namespace
} // namespace foundation::ui
