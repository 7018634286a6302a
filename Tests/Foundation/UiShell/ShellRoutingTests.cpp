/*
 * Pushes raw SDL events into a real desktop shell and follows them to a view. The shell turns
 * SDL's queue into its own input events, the bridge dispatches these into the UI context, and a
 * view logs each handler call as a string, so a single comparison checks order, coordinates and
 * focus. The way back is checked too, from the hovered view's cursor to SDL's current one. Without
 * a display the test is skipped.
 */
#include "Foundation/UiCore/UIContext.h"
#include "Foundation/UiShell/InputBridge.h"
#include "Support/ShellSettle.h"
#include "X11Shell.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::ui;

namespace {

class Button final : public View
{
public:
    void OnMouseEnter() override { log.push_back("enter"); }
    void OnMouseMove(MouseEventArgs& e) override { log.push_back("move " + Point(e)); }
    void OnMouseDown(MouseEventArgs& e) override
    {
        log.push_back("down " + Point(e));
        e.handled = true;
    }
    void OnMouseUp(MouseEventArgs& e) override { log.push_back("up " + Point(e)); }
    void OnKeyDown(KeyEventArgs& e) override
    {
        log.push_back("key " + std::to_string(uint32_t(e.key)));
        e.handled = true;
    }
    // Coordinates are cut to whole numbers to keep the log strings exact; the positions used here
    // are whole already.
    static std::string Point(const MouseEventArgs& e)
    {
        return std::to_string(int(e.x)) + "," + std::to_string(int(e.y));
    }
    std::vector<std::string> log;
};

// The whole road of a pointer and a key: SDL's queue, the desktop shell's events, the bridge, the
// routing to a view's handlers, and the cursor the view asks for back on the shell's mouse.
TEST(UiShellRouting, PushedEventsReachAViewAndItsCursorReachesTheMouse)
{
    if (!uishelltest::HasDisplay())
        GTEST_SKIP() << uishelltest::kNoDisplay;
    core::UniquePtr<shell::IShell> desktop = uishelltest::OpenX11Shell(u8"routing test");
    ASSERT_TRUE(desktop);
    ASSERT_NE(desktop->MainWindow(), nullptr);
    ASSERT_TRUE(test::SettleShell(*desktop));

    UIContext context(core::DefaultAllocator());
    const core::RefPtr<RootView> root = core::MakeRef<RootView>(core::DefaultAllocator());
    root->SetPhysicalSize({160, 120});
    context.AddRootView(root.Get());
    const core::RefPtr<ViewGroup> stage = core::MakeRef<ViewGroup>(core::DefaultAllocator());
    stage->SetHitTestSelf(false);
    root->AddView(stage.Get());
    const core::RefPtr<Button> button = core::MakeRef<Button>(core::DefaultAllocator());
    button->SetFocusable(true);
    button->SetCursor(CursorType::Hand);
    // The button covers x 20 to 80 and y 30 to 70 of the root. The pointer at (30, 45) is
    // therefore at (10, 15) inside it.
    LayoutStyle at;
    at.absolute.Set(true);
    at.left.Set(20);
    at.top.Set(30);
    at.width.Set(SizeSpec::Fixed(60));
    at.height.Set(SizeSpec::Fixed(40));
    stage->AddView(button.Get(), at);
    context.UpdateRootView(root.Get());
    UiInputBridge bridge(&context);

    const uint32_t window = desktop->MainWindow()->Id();
    // ProcessEvents has to run first, as it fills the event list the loop reads. One call handles
    // everything pushed so far, in push order.
    auto pump = [&] {
        desktop->ProcessEvents();
        for (const shell::InputEvent& event : desktop->Input()->Events())
            bridge.Dispatch(event);
    };
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = window;
    event.motion.x = 30;
    event.motion.y = 45;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    // SDL_Event is a union, so it is cleared before another member is filled. SDL_PushEvent copies
    // the event into the queue, which makes reusing the variable fine.
    event = {};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.windowID = window;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = SDL_PRESSED;
    event.button.x = 30;
    event.button.y = 45;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    // The window, the button and y carry over from the press.
    event.type = SDL_MOUSEBUTTONUP;
    event.button.state = SDL_RELEASED;
    event.button.x = 100; // released off the button
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    event = {};
    event.type = SDL_KEYDOWN;
    event.key.windowID = window;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = SDL_SCANCODE_A;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    pump();

    // The release at x = 100 is outside the button, yet the view that took the press still gets
    // it, at 100 - 20 = 80. The key goes to the same view because the press gave it focus; 4 is
    // the code of A.
    EXPECT_EQ(button->log, (std::vector<std::string>{"enter", "move 10,15", "down 10,15", "up 80,15", "key 4"}));
    EXPECT_EQ(context.GetFocusManager()->FocusedView(), button.Get()) << "the press focused it";

    // The cursor the hovered view asks for becomes SDL's: the hand, then the arrow off the button.
    context.GetInputManager()->ProcessMouseMove(30, 45);
    bridge.SyncCursor(*desktop->Input()->Mouse());
    SDL_Cursor* hand = SDL_GetCursor();
    // (150, 110) is still inside the 160 x 120 root but off the button, so the cursor falls back
    // to the arrow.
    context.GetInputManager()->ProcessMouseMove(150, 110);
    bridge.SyncCursor(*desktop->Input()->Mouse());
    SDL_Cursor* arrow = SDL_GetCursor();
    EXPECT_NE(hand, nullptr);
    EXPECT_NE(hand, arrow);
    context.GetInputManager()->ProcessMouseMove(30, 45);
    bridge.SyncCursor(*desktop->Input()->Mouse());
    // Compares pointers: coming back to the button must select the same SDL cursor object as
    // before.
    EXPECT_EQ(SDL_GetCursor(), hand);
    context.RemoveRootView(root.Get());
}

} // namespace
