// Gamepads through SDL's virtual joysticks: announcement, mapped buttons and axes, renumbering on
// removal and rumble. Virtual pads need no display; the X display is used when there is one.
#include "ShellDesktopTestSupport.h"
#include "Support/VirtualGamepad.h"

#include <mutex>

namespace shelltest {
namespace {

// Checks the path from an SDL virtual joystick to the shell's gamepads and back. The tests set
// button or axis state on a joystick from Attach, call ProcessEvents, then read the event list and
// the IGamepad. Rumble runs the other way: SetRumble ends in RecordRumble, which appends to the
// fixture's log under its mutex. The fixture keeps both handles and instance ids, because closing
// a joystick and detaching its pad are separate steps.
struct RumbleLog
{
    // Taken by RecordRumble as well as by the tests, so a test must not hold it while calling
    // something that may rumble.
    std::mutex mutex;
    // Low and high motor strengths in call order; a stop shows up as the pair (0, 0).
    std::vector<std::pair<Uint16, Uint16>> calls;
};

// SDL hands back as userdata the pointer given at attach time, here the fixture's log. Returning 0
// tells SDL the rumble succeeded.
int SDLCALL RecordRumble(void* userdata, Uint16 low, Uint16 high)
{
    auto* log = static_cast<RumbleLog*>(userdata);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->calls.emplace_back(low, high);
    return 0;
}

class ShellGamepads : public ShellFixture
{
protected:
    void SetUp() override
    {
        // SDL drops pad presses while none of the process's windows has keyboard focus, and a test
        // window under Xvfb may not have it.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        Open(!HasDisplay());
    }

    void TearDown() override
    {
        // Handles are closed before their pads are detached, and both happen ahead of the base
        // fixture's teardown.
        for (SDL_Joystick* joystick : m_opened)
            SDL_JoystickClose(joystick);
        for (SDL_JoystickID id : m_attached)
            Detach(id);
        ShellFixture::TearDown();
    }

    // Attaches a virtual game controller with every button and axis; returns its SDL joystick,
    // opened so the test can set its state.
    SDL_Joystick* Attach(const char* name)
    {
        // Every pad of a test writes to the same log, so the entries do not tell which pad
        // rumbled.
        SDL_Joystick* joystick = test::AttachVirtualGamepad(name, &RecordRumble, &rumble);
        // An ASSERT would not compile here: it returns without a value, and this function returns
        // the joystick.
        EXPECT_NE(joystick, nullptr) << SDL_GetError();
        m_opened.push_back(joystick);
        // The instance id is stored next to the handle because detaching goes by id and happens
        // after the handle is closed.
        m_attached.push_back(SDL_JoystickInstanceID(joystick));
        return joystick;
    }

    void Detach(SDL_JoystickID id)
    {
        test::DetachVirtualGamepad(id);
        std::erase(m_attached, id);
    }

    // Unplugs one pad in the middle of a test. The id is read first, since the handle is dead once
    // closed, and both lists forget the pad so that TearDown does not close or detach it a second
    // time.
    void Remove(SDL_Joystick* joystick)
    {
        const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
        SDL_JoystickClose(joystick);
        std::erase(m_opened, joystick);
        Detach(id);
    }

    RumbleLog rumble;

private:
    std::vector<SDL_Joystick*> m_opened;
    std::vector<SDL_JoystickID> m_attached;
};

TEST_F(ShellGamepads, ButtonsAndAxesArriveMapped)
{
    SDL_Joystick* joystick = Attach("virtual pad");
    shell->ProcessEvents();
    ASSERT_EQ(shell->Input()->GamepadCount(), 1);
    IGamepad* pad = shell->Input()->GetGamepad(0);
    ASSERT_NE(pad, nullptr);
    EXPECT_EQ(pad->Index(), 0);
    EXPECT_TRUE(pad->Connected());
    EXPECT_FALSE(pad->Name().IsEmpty());
    // With one pad, 0 is the only valid index; the neighbours on both sides give null instead of
    // some default pad.
    EXPECT_EQ(shell->Input()->GetGamepad(-1), nullptr);
    EXPECT_EQ(shell->Input()->GetGamepad(1), nullptr);

    struct Row
    {
        // Used directly as the raw button number of the joystick: the virtual pad numbers its
        // buttons as SDL's controller enum does.
        int sdlButton;
        GamepadButton button;
    };
    // SDL's paddle numbers alternate between the sides: 1 is the first right one, 2 the first left
    // one and 4 the second left one.
    const Row rows[] = {
        {SDL_CONTROLLER_BUTTON_A, GamepadButton::South},
        {SDL_CONTROLLER_BUTTON_Y, GamepadButton::North},
        {SDL_CONTROLLER_BUTTON_BACK, GamepadButton::Back},
        {SDL_CONTROLLER_BUTTON_START, GamepadButton::Start},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, GamepadButton::LeftStick},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, GamepadButton::LeftShoulder},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, GamepadButton::RightShoulder},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, GamepadButton::DpadLeft},
        {SDL_CONTROLLER_BUTTON_MISC1, GamepadButton::Misc1},
        {SDL_CONTROLLER_BUTTON_PADDLE1, GamepadButton::RightPaddle1},
        {SDL_CONTROLLER_BUTTON_PADDLE2, GamepadButton::LeftPaddle1},
        {SDL_CONTROLLER_BUTTON_PADDLE4, GamepadButton::LeftPaddle2},
    };
    // Buttons stay held from one pass to the next. Exactly one down event per pass therefore also
    // shows that held buttons are not reported again and that the list starts afresh with each
    // ProcessEvents.
    for (const Row& row : rows)
    {
        SDL_JoystickSetVirtualButton(joystick, row.sdlButton, SDL_PRESSED);
        shell->ProcessEvents();
        const std::vector<InputEvent> downs = InputEventsOf(InputEventType::GamepadButtonDown);
        ASSERT_EQ(downs.size(), 1u) << "SDL button " << row.sdlButton;
        EXPECT_EQ(downs[0].gamepadButton, row.button) << "SDL button " << row.sdlButton;
        EXPECT_EQ(downs[0].gamepadIndex, 0);
        EXPECT_TRUE(pad->IsButtonPressed(row.button)) << "SDL button " << row.sdlButton;
    }
    // SDL2's virtual pads have no touchpad mapping: the controller event is pushed instead, with
    // events the shell must drop (no such button, no such axis, no such pad).
    auto controllerEvent = [&](Uint32 type, SDL_JoystickID which, Uint8 number) {
        SDL_Event event{};
        event.type = type;
        if (type == SDL_CONTROLLERAXISMOTION)
        {
            event.caxis.which = which;
            event.caxis.axis = number;
            event.caxis.value = 100;
        }
        else
        {
            event.cbutton.which = which;
            event.cbutton.button = number;
            event.cbutton.state = SDL_PRESSED;
        }
        return event;
    };
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
    Push(controllerEvent(SDL_CONTROLLERBUTTONDOWN, id, SDL_CONTROLLER_BUTTON_TOUCHPAD));
    // SDL's touchpad button is number 20 and its last axis is 5, so 21 and 6 are the first values
    // past each range. No attached pad has the id id + 50.
    Push(controllerEvent(SDL_CONTROLLERBUTTONDOWN, id, 21));
    Push(controllerEvent(SDL_CONTROLLERBUTTONDOWN, id + 50, 0));
    Push(controllerEvent(SDL_CONTROLLERAXISMOTION, id, 6));
    Push(controllerEvent(SDL_CONTROLLERAXISMOTION, id + 50, 0));
    shell->ProcessEvents();
    // Counts the whole list rather than button events alone, so a stray axis event would fail here
    // too.
    ASSERT_EQ(shell->Input()->Events().Size(), 1u);
    EXPECT_EQ(shell->Input()->Events()[0].gamepadButton, GamepadButton::Touchpad);
    EXPECT_TRUE(pad->IsButtonPressed(GamepadButton::Touchpad));

    // The touchpad press was only an event with no joystick state behind it, so it stays down
    // until a release event comes. One frame later it is down but no longer pressed.
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, SDL_RELEASED);
    shell->ProcessEvents();
    ASSERT_EQ(InputEventsOf(InputEventType::GamepadButtonUp).size(), 1u);
    EXPECT_TRUE(pad->IsButtonReleased(GamepadButton::South));
    EXPECT_TRUE(pad->IsButtonDown(GamepadButton::Touchpad));
    EXPECT_FALSE(pad->IsButtonPressed(GamepadButton::Touchpad));
    EXPECT_FALSE(pad->IsButtonDown(GamepadButton(77))); // out of range reads South, which is up

    // Both axes go to their limits. Dividing by 32767 makes full positive exactly 1, while full
    // negative comes out near -1.00003 and is not clamped.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    shell->ProcessEvents();
    const std::vector<InputEvent> axes = InputEventsOf(InputEventType::GamepadAxisMotion);
    ASSERT_EQ(axes.size(), 2u);
    EXPECT_EQ(axes[0].gamepadAxis, GamepadAxis::LeftX);
    EXPECT_FLOAT_EQ(axes[0].value, -32768.0f / 32767.0f);
    EXPECT_EQ(axes[1].gamepadAxis, GamepadAxis::RightTrigger);
    EXPECT_FLOAT_EQ(axes[1].value, 1.0f);
    EXPECT_FLOAT_EQ(pad->Axis(GamepadAxis::LeftX), -32768.0f / 32767.0f);
    EXPECT_FLOAT_EQ(pad->Axis(GamepadAxis::RightTrigger), 1.0f);
    // Unlike an unknown button, which reads the first one, an unknown axis reads as zero.
    EXPECT_EQ(pad->Axis(GamepadAxis(6)), 0.0f);
}

TEST_F(ShellGamepads, RemovalRenumbersAndAReaddedPadGoesLast)
{
    SDL_Joystick* first = Attach("first pad");
    SDL_Joystick* second = Attach("second pad");
    shell->ProcessEvents();
    ASSERT_EQ(shell->Input()->GamepadCount(), 2);
    // Kept across the removal to show that the object stays the same while its index moves from 1
    // to 0.
    IGamepad* survivor = shell->Input()->GetGamepad(1);
    EXPECT_EQ(survivor->Index(), 1);

    Remove(first);
    shell->ProcessEvents();
    ASSERT_EQ(shell->Input()->GamepadCount(), 1);
    EXPECT_EQ(shell->Input()->GetGamepad(0), survivor);
    EXPECT_EQ(survivor->Index(), 0);
    // The second joystick now has to report index 0: events carry the index at the time they are
    // processed, not the one given on arrival.
    SDL_JoystickSetVirtualButton(second, SDL_CONTROLLER_BUTTON_B, SDL_PRESSED);
    shell->ProcessEvents();
    const std::vector<InputEvent> downs = InputEventsOf(InputEventType::GamepadButtonDown);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].gamepadIndex, 0);
    EXPECT_EQ(downs[0].gamepadButton, GamepadButton::East);

    Attach("third pad");
    shell->ProcessEvents();
    ASSERT_EQ(shell->Input()->GamepadCount(), 2);
    EXPECT_EQ(shell->Input()->GetGamepad(1)->Index(), 1);
    // The newcomer is appended behind the survivor and does not take back slot 0.
    EXPECT_NE(shell->Input()->GetGamepad(1), survivor);
}

TEST_F(ShellGamepads, RumbleReachesTheMotorsAndAZeroDurationStillEnds)
{
    Attach("rumble pad");
    shell->ProcessEvents();
    IGamepad* pad = shell->Input()->GetGamepad(0);
    ASSERT_NE(pad, nullptr);

    // Strengths are scaled by 65535 and cut, not rounded: 0.5 gives 32767.5 and so 32767, while
    // 1.0 gives 65535.
    pad->SetRumble(0.5f, 1.0f, 1000);
    {
        // The scope ends the lock before the next SetRumble. The callback takes the same
        // non-recursive mutex, possibly on this very thread.
        std::lock_guard<std::mutex> lock(rumble.mutex);
        ASSERT_FALSE(rumble.calls.empty());
        EXPECT_EQ(rumble.calls.back(), std::make_pair(Uint16(32767), Uint16(65535)));
    }
    pad->SetRumble(0.0f, 0.0f, 0);
    {
        std::lock_guard<std::mutex> lock(rumble.mutex);
        EXPECT_EQ(rumble.calls.back(), std::make_pair(Uint16(0), Uint16(0)));
        // Emptied so that front() below is the first call of the short rumble, not a leftover.
        rumble.calls.clear();
    }

    // A strength with 0 ms is the shortest rumble, never one that runs until stopped.
    pad->SetRumble(0.25f, 0.0f, 0);
    // Waits for at least two calls, the start and the stop. ProcessEvents runs before the lock is
    // taken, so a callback made inside it can still get the mutex.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            shell->ProcessEvents();
            std::lock_guard<std::mutex> lock(rumble.mutex);
            return rumble.calls.size() >= 2 && rumble.calls.back() == std::make_pair(Uint16(0), Uint16(0));
        },
        "the shortest rumble to stop by itself"));
    std::lock_guard<std::mutex> lock(rumble.mutex);
    ASSERT_FALSE(rumble.calls.empty());
    // 0.25 * 65535 is 16383.75, cut to 16383. The start must have reached the motors even though
    // the duration was zero.
    EXPECT_EQ(rumble.calls.front(), std::make_pair(Uint16(16383), Uint16(0)));
}

} // namespace
} // namespace shelltest
