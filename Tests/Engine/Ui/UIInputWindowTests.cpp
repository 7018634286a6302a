// The game UI's input over a real SDL2 window under the test display: xdotool moves and presses
// the X pointer, the desktop shell turns that into device state, the input subsystem's shell
// source hands it to the UI pump and to the game's actions.
#include "Engine/Input/InputSubsystem.h"
#include "Engine/Ui/UISubsystem.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/ShellDesktop/DesktopShell.h"
#include "Foundation/UiCore/Controls/Buttons.h"

#include "Support/MemoryFileSystem.h"
#include "Support/ShellSettle.h"
#include "Support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

namespace core = foundation::core;
namespace fui = foundation::ui;
namespace shell = foundation::shell;
namespace input = foundation::input;

bool Xdotool(const std::string& arguments)
{
    return std::system(("xdotool " + arguments + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

// A button of a screen overlay takes a real click once, and the game's "Jump", bound to the left
// button, stays quiet while the pointer is over it; the same click beside the button jumps.
TEST(UIInputWindow, XdotoolClickOnAnOverlayButtonClicksItAndKeepsJumpQuiet)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool (Scripts/setup.sh installs it)";
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    shell::WindowSettings settings;
    settings.title = u8"ui input test";
    settings.width = 320;
    settings.height = 240;
    // In the screen's corner, away from the centred windows other tests open at the same time: the
    // pointer moved here never crosses them.
    settings.positioned = true;
    settings.x = 0;
    settings.y = 0;
    core::UniquePtr<shell::IShell> desktop = shell::CreateShell(core::DefaultAllocator(), settings);
    ::unsetenv("SDL_VIDEODRIVER");
    ASSERT_TRUE(desktop);
    shell::IWindow* window = desktop->MainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::SettleShell(*desktop));
    const std::string windowId = std::to_string(window->Native().window);
    ASSERT_NE(windowId, "0");

    test::MemoryFileSystem files;
    foundation::runtime::Context context(core::DefaultAllocator());
    auto* inputs = context.AddSubsystem<engine::input::InputSubsystem>(desktop->Input());
    auto* ui = context.AddSubsystem<engine::ui::UISubsystem>(context.Allocator(), files);
    input::Binding left;
    left.source = uint8_t(input::BindingSource::MouseButton);
    left.code = uint32_t(shell::MouseButton::Left);
    input::Action jump;
    jump.name = u8"Jump";
    jump.bindings.PushBack(left);
    input::ActionSet set;
    set.name = u8"Game";
    set.actions.PushBack(jump);
    input::InputMap map;
    map.sets.PushBack(set);
    inputs->SetMap(map);
    context.Startup();
    ui->SetTextInputTarget(window);
    const input::ActionRef jumpRef = inputs->Runtime().Resolve(u8"Jump");

    // The overlay holds the button and lets clicks beside it through.
    core::RefPtr<fui::ViewGroup> overlay = core::MakeRef<fui::ViewGroup>(core::DefaultAllocator());
    overlay->SetHitTestSelf(false);
    fui::LayoutStyle fill;
    fill.width.Set(fui::SizeSpec::Fixed(320));
    fill.height.Set(fui::SizeSpec::Fixed(240));
    overlay->SetLayout(fill);
    core::RefPtr<fui::Button> button = core::MakeRef<fui::Button>(core::DefaultAllocator());
    fui::LayoutStyle at;
    at.absolute.Set(true);
    at.left.Set(100);
    at.top.Set(80);
    at.width.Set(fui::SizeSpec::Fixed(120));
    at.height.Set(fui::SizeSpec::Fixed(60));
    overlay->AddView(button.Get(), at);
    ui->PushScreenOverlay(overlay);
    ui->ScreenRoot()->SetPhysicalSize(core::Float2(320, 240));
    ui->Context().UpdateRootView(ui->ScreenRoot());
    int clicks = 0;
    button->Click.Add([&](fui::ButtonBase*) { ++clicks; });

    int jumps = 0;
    auto frame = [&] {
        desktop->ProcessEvents();
        context.BeginFrame(1.0f / 60.0f);
        context.Update(1.0f / 60.0f);
        if (inputs->Runtime().WasPressed(jumpRef))
            ++jumps;
    };
    fui::InputManager& manager = *ui->Context().GetInputManager();
    const shell::IMouse& mouse = *desktop->Input()->Mouse();

    // Moves the pointer until the UI sees it there. The X pointer may already rest at the point
    // (then no motion arrives, and an unmoved pointer does not count), so the moves alternate
    // between the point and its neighbour pixel.
    auto pointAt = [&](int x, int y, auto&& there, const char* what) {
        int attempt = 0;
        return test::WaitUntil(
            [&] {
                Xdotool("mousemove --window " + windowId + " " + std::to_string(x + attempt++ % 2) + " " +
                        std::to_string(y));
                for (int i = 0; i < 5; ++i)
                    frame();
                return there();
            },
            test::kEventSeconds, what, std::chrono::milliseconds(20));
    };
    ASSERT_TRUE(pointAt(160, 110, [&] { return manager.HoveredId() == button->Id(); }, "the pointer to hover the button"))
        << "pointer at " << mouse.X() << "," << mouse.Y() << ", hovered " << manager.HoveredId().value << ", button "
        << button->Id().value;
    EXPECT_TRUE(ui->PointerOverUI());
    ASSERT_TRUE(Xdotool("mousedown 1"));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            frame();
            return button->IsPressed();
        },
        test::kEventSeconds, "the button to be pressed"));
    ASSERT_TRUE(Xdotool("mouseup 1"));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            frame();
            return !mouse.IsButtonDown(shell::MouseButton::Left) && !button->IsPressed();
        },
        test::kEventSeconds, "the release"));
    frame();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(jumps, 0);
    EXPECT_EQ(ui->Context().ActiveInputRoot(), ui->ScreenRoot());

    // Beside the button the same press is the game's.
    ASSERT_TRUE(pointAt(20, 20, [&] { return mouse.X() < 40.0f && !ui->PointerOverUI(); },
                        "the pointer to leave the button"));
    ASSERT_TRUE(Xdotool("mousedown 1"));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            frame();
            return jumps > 0;
        },
        test::kEventSeconds, "the game's jump"));
    ASSERT_TRUE(Xdotool("mouseup 1"));
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            frame();
            return !mouse.IsButtonDown(shell::MouseButton::Left);
        },
        test::kEventSeconds, "the second release"));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(jumps, 1);

    context.Shutdown();
    context.Dispose();
}
