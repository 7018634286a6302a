// Keyboard, text, mouse, wheel and touch: SDL events pushed into the queue come out as the mapped
// input events and device state. On the X display when there is one, else on the dummy driver.
#include "ShellDesktopTestSupport.h"

#include <cstring>
#include <iterator>

namespace shelltest {
namespace {

// Builds SDL events by hand, pushes them for the main window and checks what one ProcessEvents
// call makes of them. Results are read in two ways: the list of mapped events, which covers a
// single call, and the keyboard, mouse and touch objects, whose held state carries over to later
// calls. Several tests therefore make an extra call with nothing pushed, to see which values fall
// back and which remain. Dropped files take a separate path and are collected with
// DrainDroppedFiles.
class ShellInput : public ShellFixture
{
protected:
    void SetUp() override { Open(!HasDisplay()); }

    // Only the scancode is filled in and the keycode stays zero, so a mapping that went by keycode
    // would fail these tests. The type and the state field are kept in agreement, as SDL does.
    SDL_Event Key(bool down, SDL_Scancode scancode, Uint16 mod = 0) const
    {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.windowID = main->Id();
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = scancode;
        event.key.keysym.mod = mod;
        return event;
    }
};

TEST_F(ShellInput, KeysMapScancodesAndModifiers)
{
    struct Row
    {
        SDL_Scancode scancode;
        Uint16 sdlMod;
        KeyCode key;
        // Compared as raw bits, which fixes the numeric layout of the modifier flags and not just
        // their names.
        uint32_t modifiers;
    };
    // The expected bits are SDL's packed closer together. Both Ctrl bits, 0xC0 in SDL, become 0xC;
    // both Alt bits, 0x300, become 0x30; Num and Caps, 0x3000, become 0x300. Scroll lies above the
    // dropped mode bit in SDL, so 0x8000 ends up as 0x400. Pairs of left and right keys are set
    // together to cover two bits in one row.
    const Row rows[] = {
        {SDL_SCANCODE_A, 0, KeyCode::A, 0},
        {SDL_SCANCODE_0, KMOD_LSHIFT, KeyCode::Num0, 0x1},
        {SDL_SCANCODE_F13, KMOD_RSHIFT, KeyCode::F13, 0x2},
        {SDL_SCANCODE_RETURN, KMOD_LCTRL | KMOD_RCTRL, KeyCode::Return, 0xC},
        {SDL_SCANCODE_KP_0, KMOD_LALT | KMOD_RALT, KeyCode::Keypad0, 0x30},
        {SDL_SCANCODE_RGUI, KMOD_LGUI | KMOD_RGUI, KeyCode::RightGui, 0xC0},
        {SDL_SCANCODE_MENU, KMOD_NUM | KMOD_CAPS, KeyCode::Unknown, 0x300}, // SDL's Menu is usage 118
        {SDL_SCANCODE_APPLICATION, KMOD_SCROLL, KeyCode::Menu, 0x400},
        // Level 5 (0x4) and mode are dropped.
        {SDL_SCANCODE_NONUSHASH, Uint16(0x4 | KMOD_MODE), KeyCode::Unknown, 0},
    };
    // All rows go into one frame, so the index of a down event is also the index of its row.
    for (const Row& row : rows)
        Push(Key(true, row.scancode, row.sdlMod));
    shell->ProcessEvents();
    const std::vector<InputEvent> downs = InputEventsOf(InputEventType::KeyDown);
    ASSERT_EQ(downs.size(), std::size(rows));
    for (size_t i = 0; i < downs.size(); ++i)
    {
        EXPECT_EQ(downs[i].key, rows[i].key) << "row " << i;
        EXPECT_EQ(uint32_t(downs[i].modifiers), rows[i].modifiers) << "row " << i;
        EXPECT_EQ(downs[i].windowId, main->Id());
        EXPECT_EQ(downs[i].button, MouseButton::Left); // fields of other types stay zero
        EXPECT_EQ(downs[i].x, 0.0f);
    }
    IKeyboard* keyboard = shell->Input()->Keyboard();
    EXPECT_TRUE(keyboard->IsKeyDown(KeyCode::A));
    EXPECT_TRUE(keyboard->IsKeyDown(KeyCode::Unknown)); // slot 0 holds the last unmapped key
    EXPECT_TRUE(keyboard->IsKeyDown(KeyCode(500)));     // out of range reads slot 0
    // The last row carries only dropped bits. The zero shows that modifiers are replaced by each
    // key event and not collected: the row before it had set 0x400.
    EXPECT_EQ(uint32_t(keyboard->Modifiers()), 0u);     // the latest key event's state
}

// Walks one key through four frames: pressed, held, released, idle. Pressed and released are
// changes between frames, while down is the lasting state.
TEST_F(ShellInput, PressedAndReleasedLastOneFrameEach)
{
    IKeyboard* keyboard = shell->Input()->Keyboard();
    Push(Key(true, SDL_SCANCODE_SPACE));
    shell->ProcessEvents();
    EXPECT_TRUE(keyboard->IsKeyDown(KeyCode::Space));
    EXPECT_TRUE(keyboard->IsKeyPressed(KeyCode::Space));
    // Nothing is pushed, yet the call matters: it starts a new frame, which ends the pressed state
    // but keeps the key down.
    shell->ProcessEvents();
    EXPECT_TRUE(keyboard->IsKeyDown(KeyCode::Space));
    EXPECT_FALSE(keyboard->IsKeyPressed(KeyCode::Space));
    Push(Key(false, SDL_SCANCODE_SPACE));
    shell->ProcessEvents();
    EXPECT_TRUE(keyboard->IsKeyReleased(KeyCode::Space));
    EXPECT_EQ(InputEventsOf(InputEventType::KeyUp).size(), 1u);
    shell->ProcessEvents();
    EXPECT_FALSE(keyboard->IsKeyReleased(KeyCode::Space));
    EXPECT_TRUE(shell->Input()->Events().IsEmpty());

    // Down and up within one frame: both events, no state change seen.
    Push(Key(true, SDL_SCANCODE_B));
    Push(Key(false, SDL_SCANCODE_B));
    // The key is up at the end of this frame as it was at the end of the last one, so code that
    // polls the state misses such a tap; the event list still has both halves.
    shell->ProcessEvents();
    EXPECT_EQ(InputEventsOf(InputEventType::KeyDown).size(), 1u);
    EXPECT_EQ(InputEventsOf(InputEventType::KeyUp).size(), 1u);
    EXPECT_FALSE(keyboard->IsKeyDown(KeyCode::B));
    EXPECT_FALSE(keyboard->IsKeyPressed(KeyCode::B));
    EXPECT_FALSE(keyboard->IsKeyReleased(KeyCode::B));
}

TEST_F(ShellInput, TextEventsCarryWholeCodePoints)
{
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    event.text.windowID = main->Id();
    // 30 bytes and a two-byte code point: one SDL event, two of ours.
    std::memset(event.text.text, 'x', 30);
    // SDL2's text buffer holds 32 bytes: 30 letters, this lead byte of a two-byte sequence and the
    // terminator fill it exactly.
    event.text.text[30] = char(0xC3);
    event.text.text[31] = 0; // SDL2 itself cut the code point: the lone lead byte is dropped
    Push(event);
    // Reuses the event with a shorter text of five bytes. The old letters behind the new
    // terminator must not show up in the result.
    std::strcpy(event.text.text, "\xC3\xA9t\xC3\xA9");
    Push(event);
    shell->ProcessEvents();
    const std::vector<InputEvent> texts = InputEventsOf(InputEventType::TextInput);
    ASSERT_EQ(texts.size(), 2u);
    // The lead byte at index 30 is gone and the 30 letters before it are kept.
    EXPECT_EQ(std::string(texts[0].text), std::string(30, 'x'));
    EXPECT_STREQ(texts[1].text, "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(texts[1].windowId, main->Id());
}

TEST_F(ShellInput, MouseMotionButtonsAndWheel)
{
    IMouse* mouse = shell->Input()->Mouse();
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = main->Id();
    event.motion.x = 10;
    event.motion.y = 20;
    event.motion.xrel = 3;
    event.motion.yrel = -4;
    Push(event);
    // Second motion in the same frame, used below to tell summed deltas from the latest position.
    event.motion.x = 12;
    event.motion.y = 25;
    event.motion.xrel = 2;
    event.motion.yrel = 5;
    Push(event);

    struct ButtonRow
    {
        Uint8 sdlButton;
        MouseButton button;
    };
    // SDL numbers its named buttons 1 to 5, so 6 stands for any extra button and maps to Other.
    const ButtonRow buttons[] = {{SDL_BUTTON_LEFT, MouseButton::Left},   {SDL_BUTTON_MIDDLE, MouseButton::Middle},
                                 {SDL_BUTTON_RIGHT, MouseButton::Right}, {SDL_BUTTON_X1, MouseButton::X1},
                                 {SDL_BUTTON_X2, MouseButton::X2},       {6, MouseButton::Other}};
    for (const ButtonRow& row : buttons)
    {
        SDL_Event press{};
        press.type = SDL_MOUSEBUTTONDOWN;
        press.button.windowID = main->Id();
        press.button.button = row.sdlButton;
        // Differs from the last motion position on purpose: the press event must report 7 and 8,
        // while the mouse object still reads 12 and 25 afterwards.
        press.button.x = 7;
        press.button.y = 8;
        Push(press);
    }
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = main->Id();
    // The integer wheel fields stay zero, so the expected values can only come from the precise
    // ones.
    wheel.wheel.preciseX = 0.5f;
    wheel.wheel.preciseY = -1.0f;
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED; // not applied
    Push(wheel);
    // Pushed twice to show that the events stay separate while the device state adds them up.
    Push(wheel);
    shell->ProcessEvents();

    const std::vector<InputEvent> moves = InputEventsOf(InputEventType::MouseMove);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].x, 10.0f);
    EXPECT_EQ(moves[0].deltaY, -4.0f);
    // Position is the last motion's. Deltas are the frame's sum: 3 + 2 = 5 across and -4 + 5 = 1
    // down.
    EXPECT_EQ(mouse->X(), 12.0f);
    EXPECT_EQ(mouse->Y(), 25.0f);
    EXPECT_EQ(mouse->DeltaX(), 5.0f);
    EXPECT_EQ(mouse->DeltaY(), 1.0f);
    // No enter event is pushed here; the motion names the window.
    EXPECT_EQ(shell->Input()->HoverWindow(), main->Id());

    const std::vector<InputEvent> downs = InputEventsOf(InputEventType::MouseButtonDown);
    ASSERT_EQ(downs.size(), std::size(buttons));
    for (size_t i = 0; i < downs.size(); ++i)
    {
        EXPECT_EQ(downs[i].button, buttons[i].button) << "row " << i;
        EXPECT_EQ(downs[i].x, 7.0f);
        EXPECT_EQ(downs[i].y, 8.0f);
    }
    for (uint32_t b = 0; b < 5; ++b)
        EXPECT_TRUE(mouse->IsButtonPressed(MouseButton(b))) << b;
    EXPECT_TRUE(mouse->IsButtonDown(MouseButton(9))); // reads Left

    const std::vector<InputEvent> wheels = InputEventsOf(InputEventType::MouseWheel);
    ASSERT_EQ(wheels.size(), 2u);
    EXPECT_EQ(wheels[0].x, 0.5f);
    EXPECT_EQ(wheels[0].y, -1.0f);
    // Two steps of 0.5 and -1.0 add up to 1.0 and -2.0. The sign is as sent, although the events
    // are marked as flipped.
    EXPECT_EQ(mouse->ScrollX(), 1.0f);
    EXPECT_EQ(mouse->ScrollY(), -2.0f);
    EXPECT_EQ(mouse->X(), 12.0f); // the wheel never moves the pointer

    // An empty frame clears scroll and deltas, which belong to one frame, but leaves the buttons
    // held.
    shell->ProcessEvents();
    EXPECT_EQ(mouse->ScrollY(), 0.0f);
    EXPECT_EQ(mouse->DeltaX(), 0.0f);
    EXPECT_TRUE(mouse->IsButtonDown(MouseButton::X2));
    EXPECT_FALSE(mouse->IsButtonPressed(MouseButton::X2));

    SDL_Event release{};
    release.type = SDL_MOUSEBUTTONUP;
    release.button.windowID = main->Id();
    release.button.button = SDL_BUTTON_RIGHT;
    Push(release);
    shell->ProcessEvents();
    ASSERT_EQ(InputEventsOf(InputEventType::MouseButtonUp).size(), 1u);
    EXPECT_TRUE(mouse->IsButtonReleased(MouseButton::Right));
    // Releasing one button leaves the others alone.
    EXPECT_TRUE(mouse->IsButtonDown(MouseButton::Left));
}

TEST_F(ShellInput, FingersBecomeTouchEventsAndPoints)
{
    // Positions are in SDL's normalised form, 0 to 1 across the window, and are expected to come
    // out unscaled.
    auto finger = [&](Uint32 type, SDL_FingerID id, float x, float y, float pressure) {
        SDL_Event event{};
        event.type = type;
        event.tfinger.touchId = 1;
        event.tfinger.fingerId = id;
        event.tfinger.x = x;
        event.tfinger.y = y;
        event.tfinger.pressure = pressure;
        event.tfinger.windowID = main->Id();
        return event;
    };
    Push(finger(SDL_FINGERDOWN, 7, 0.25f, 0.5f, 0.9f));
    Push(finger(SDL_FINGERDOWN, 8, 0.75f, 0.5f, 0.4f));
    // Moves a finger that went down in the same frame. The point shows the newest position and
    // pressure, while the down and move events are all kept.
    Push(finger(SDL_FINGERMOTION, 7, 0.3f, 0.6f, 0.8f));
    shell->ProcessEvents();
    ITouch* touch = shell->Input()->Touch();
    ASSERT_EQ(touch->TouchCount(), 2);
    TouchPoint point;
    ASSERT_TRUE(touch->GetTouchPoint(0, point));
    EXPECT_EQ(point.id, 7u);
    EXPECT_EQ(point.x, 0.3f);
    EXPECT_EQ(point.pressure, 0.8f);
    // With two points, 2 and -1 lie just outside the range; the call reports that through its
    // result.
    EXPECT_FALSE(touch->GetTouchPoint(2, point));
    EXPECT_FALSE(touch->GetTouchPoint(-1, point));
    const std::vector<InputEvent> moves = InputEventsOf(InputEventType::TouchMove);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].touchId, 7u);
    // Touch events carry the pressure in value, the field that gamepad axes use for their
    // position.
    EXPECT_EQ(moves[0].value, 0.8f);
    EXPECT_EQ(moves[0].windowId, main->Id());
    EXPECT_EQ(InputEventsOf(InputEventType::TouchDown).size(), 2u);

    // Lifts the finger at index 0, so the remaining one moves there. Code that follows a finger
    // over several frames has to go by id, not by index.
    Push(finger(SDL_FINGERUP, 7, 0.3f, 0.6f, 0.0f));
    shell->ProcessEvents();
    const std::vector<InputEvent> ups = InputEventsOf(InputEventType::TouchUp);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].value, 0.0f);
    ASSERT_EQ(touch->TouchCount(), 1);
    ASSERT_TRUE(touch->GetTouchPoint(0, point));
    EXPECT_EQ(point.id, 8u); // the last point took the removed one's place
    Push(finger(SDL_FINGERUP, 8, 0.0f, 0.0f, 0.0f));
    shell->ProcessEvents();
    EXPECT_FALSE(touch->HasTouch());
}

TEST_F(ShellInput, DroppedFilesArriveOnceWithThePointerPosition)
{
    for (const char* path : {"/tmp/a b.png", "/tmp/second"})
    {
        SDL_Event event{};
        event.type = SDL_DROPFILE;
        event.drop.windowID = main->Id();
        // SDL's drop events own a string from SDL's allocator that the receiver frees with
        // SDL_free, so a literal must not be put here.
        event.drop.file = SDL_strdup(path);
        Push(event);
    }
    SDL_Event text{};
    text.type = SDL_DROPTEXT; // ignored, but its text is still freed
    text.drop.file = SDL_strdup("some text");
    Push(text);
    shell->ProcessEvents();
    core::Array<DroppedFile> files;
    // The drop text is missing from the result: two files are expected from three pushed events.
    shell->DrainDroppedFiles(files);
    ASSERT_EQ(files.Size(), 2u);
    EXPECT_EQ(files[0].path, u8"/tmp/a b.png");
    EXPECT_EQ(files[1].path, u8"/tmp/second");
    EXPECT_EQ(files[0].windowId, main->Id());
    // The array is passed again without being cleared. The size staying at 2 shows that the second
    // drain adds nothing and also does not empty the caller's array.
    shell->DrainDroppedFiles(files);
    EXPECT_EQ(files.Size(), 2u);
}

} // namespace
} // namespace shelltest
