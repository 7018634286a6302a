/*
 * Pushes synthetic space key events into SDL and checks the state of an action bound to that key.
 * A small helper queues one key down or up, ProcessEvents lets the shell take the queued events,
 * and context.Update turns the keyboard state into held state and edges. Each of the three frames
 * needs those two calls in that order before its checks.
 */
#include "Engine/Input/InputSubsystem.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/ShellDesktop/DesktopShell.h"
#include "Support/ShellSettle.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace foundation;
using engine::input::InputSubsystem;

// The whole road a key takes: an X (or dummy) window, SDL's event queue, the shell's keyboard,
// the shell input source of the subsystem, and the action runtime's held state and edges.
TEST(InputSubsystemOverTheShell, APushedKeyDrivesAnAction)
{
    // The driver is picked before CreateShell, because SDL reads the variable when its video
    // system starts. An unset or empty DISPLAY selects the dummy driver.
    const char* display = std::getenv("DISPLAY");
    ::setenv("SDL_VIDEODRIVER", display && *display ? "x11" : "dummy", 1);
    shell::WindowSettings window;
    window.title = u8"input test";
    window.width = 160;
    window.height = 120;
    core::UniquePtr<shell::IShell> desktop = shell::CreateShell(core::DefaultAllocator(), window);
    ASSERT_TRUE(desktop);
    ASSERT_NE(desktop->MainWindow(), nullptr);
    ASSERT_TRUE(test::SettleShell(*desktop)); // mapping and focus events pass before the pushed key

    // Declared after the desktop, so it is destroyed before the shell whose input the subsystem
    // was given.
    runtime::Context context(core::DefaultAllocator());
    InputSubsystem* input = context.AddSubsystem<InputSubsystem>(desktop->Input());
    input::Binding key;
    key.source = uint8_t(input::BindingSource::Key);
    key.code = uint32_t(shell::KeyCode::Space);
    input::Action jump;
    jump.name = u8"Jump";
    jump.bindings.PushBack(key);
    input::ActionSet set;
    set.name = u8"Game";
    set.actions.PushBack(jump);
    input::InputMap map;
    map.sets.PushBack(set);
    input->SetMap(map);
    context.Startup();
    input::ActionRef ref = input->Runtime().Resolve(u8"Jump");

    auto push = [&](bool down) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.windowID = desktop->MainWindow()->Id();
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = SDL_SCANCODE_SPACE;
        // SDL_PushEvent returns 1 when queued, 0 when filtered out and a negative value on error.
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    };
    push(true);
    desktop->ProcessEvents();
    context.Update(0.016f);
    EXPECT_TRUE(input->Runtime().IsDown(ref));
    EXPECT_TRUE(input->Runtime().WasPressed(ref));

    // No event is pushed for this frame: the key stays held, but the press edge is gone.
    desktop->ProcessEvents();
    context.Update(0.016f);
    EXPECT_TRUE(input->Runtime().IsDown(ref));
    EXPECT_FALSE(input->Runtime().WasPressed(ref));

    push(false);
    desktop->ProcessEvents();
    context.Update(0.016f);
    EXPECT_FALSE(input->Runtime().IsDown(ref));
    EXPECT_TRUE(input->Runtime().WasReleased(ref));
    context.Shutdown();
    context.Dispose();
}
