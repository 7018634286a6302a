/*
 * Drives the input bridge from both sides: hand-built shell events and fake devices go in, and
 * recording views, the UI's input records and a counting window show what came out. The fixture
 * keeps one context with a focused view, so keys and text have somewhere to arrive, and the bridge
 * dispatches into that context. Table tests pin the static key, modifier, button and cursor
 * mappings and the UTF-8 decoder. The later tests cover state the bridge keeps between calls,
 * namely the last pointer position and the text-input target, and the pumps that read a surface or
 * a mouse instead of single events.
 */
#include "Foundation/UiShell/InputBridge.h"

#include "Foundation/Shell/FakeInputManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::ui;
namespace sh = foundation::shell;

namespace {

// A focus target that records what it receives. Key downs and key ups share one list, so a test
// reads them back in arrival order, and `wants` lets a test change in mid-run whether the view
// asks for text input.
class TextField final : public View
{
public:
    bool WantsTextInput() const override { return wants; }
    void OnKeyDown(KeyEventArgs& e) override { keys.push_back(e); }
    void OnKeyUp(KeyEventArgs& e) override { keys.push_back(e); }
    void OnTextInput(TextInputEventArgs& e) override { text.push_back(e.codepoint); }
    bool wants = false;
    std::vector<KeyEventArgs> keys;
    std::u32string text;
};

// Counts the text-input switches the bridge makes.
class TextWindow final : public sh::IWindow
{
public:
    uint32_t Id() const override { return 1; }
    uint32_t Width() const override { return 320; }
    uint32_t Height() const override { return 240; }
    int32_t X() const override { return 0; }
    int32_t Y() const override { return 0; }
    void SetPosition(int32_t, int32_t) override {}
    void SetSize(uint32_t, uint32_t) override {}
    float ContentScale() const override { return 1.0f; }
    sh::NativeWindowHandle Native() const override { return {}; }
    bool IsOpen() const override { return true; }
    bool IsMinimized() const override { return false; }
    void Close() override {}
    // Counts calls, not changes: starting an already active window would still raise `starts`, so
    // a redundant switch by the bridge shows up in the tests. `active` follows the last call, as a
    // real window's state would.
    void StartTextInput() override { ++starts, active = true; }
    void StopTextInput() override { ++stops, active = false; }
    bool IsTextInputActive() const override { return active; }
    int starts = 0, stops = 0;
    bool active = false;
};

// Everything but the type keeps its default, so a test sets just the fields it is about.
sh::InputEvent Event(sh::InputEventType type)
{
    sh::InputEvent event;
    event.type = type;
    return event;
}

// The text must fit the event's fixed buffer. The terminating zero is not copied, so what follows
// the bytes is whatever a default event already holds there.
sh::InputEvent Text(const char* bytes)
{
    sh::InputEvent event = Event(sh::InputEventType::TextInput);
    std::memcpy(event.text, bytes, std::strlen(bytes)); // raw bytes, malformed ones included
    return event;
}

class Bridge : public ::testing::Test
{
protected:
    Bridge()
    {
        context.AttachView(&field); // focus names views the context knows
        context.GetFocusManager()->SetFocus(&field, FocusSource::Pointer);
    }

    // Sends the bytes down the whole path, from the text event through the bridge to the focused
    // view, and returns the code points that arrived. Clearing first keeps one row's output out of
    // the next.
    std::u32string Decode(const char* bytes)
    {
        field.text.clear();
        EXPECT_TRUE(bridge.Dispatch(Text(bytes)));
        return field.text;
    }

    // The order matters: the bridge holds a pointer to the context, and members are destroyed in
    // reverse, so the context outlives both the bridge and the view attached to it.
    UIContext context{core::DefaultAllocator()};
    TextField field;
    UiInputBridge bridge{&context};
};

// A malformed piece is the longest run that could still begin a valid sequence, or a single byte
// if there is none. E2 82 is a good start of a three-byte form, so it gives one U+FFFD. After E0
// only A0 to BF may follow, so in E0 80 AF the E0 stands alone and 80 and AF are strays: three
// replacements.
TEST_F(Bridge, TextEventsDecodeUtf8WithOneReplacementPerMalformedPiece)
{
    struct Row
    {
        const char* bytes;
        std::u32string expected;
    };
    const Row rows[] = {
        {"a\xC3\xA9z", U"a\u00E9z"},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u20AC\U0001F600"},
        {"\x61\x80\x62", U"a\uFFFDb"},          // stray continuation byte
        {"x\xE2\x82", U"x\uFFFD"},              // cut by the end: one replacement, then stop
        {"\xC3\x41", U"\uFFFDA"},               // cut by a non-continuation, which is read again
        {"\xF8\xFF\x41", U"\uFFFD\uFFFDA"},     // bytes that start nothing
        {"\xC0\xAF", U"\uFFFD\uFFFD"},          // overlong '/': one per maximal subpart
        {"\xC1\xBF", U"\uFFFD\uFFFD"},          // overlong
        {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"}, // overlong 3-byte
        {"\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD"}, // overlong 4-byte (U+FFFF)
        {"\xED\xA0\x80\xED\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"}, // surrogates D800, DFFF
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"}, // U+110000
        {"\xF7\xBF\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD"}, // the largest 4-byte form
        {"\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", U"\uD7FF\uE000\U0010FFFF"}, // the edges that stay
        {"\xDF\xBF\xE0\xA0\x80\xF0\x90\x80\x80", U"\u07FF\u0800\U00010000"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Decode(row.bytes), row.expected) << "bytes: " << row.bytes;
}

// The length 3 cuts the pair C3 A9 in half, with A9 lying just past the end. A decoder that read
// on would give U+00E9 instead of the replacement, and the array has no zero byte to stop it.
TEST(Utf8Decoding, StopsAtTheBufferEndWithoutAZeroByte)
{
    const char bytes[4] = {'a', 'b', '\xC3', '\xA9'};
    std::u32string out;
    DecodeUtf8(bytes, 3, [&](char32_t c) { out.push_back(c); });
    EXPECT_EQ(out, U"ab\uFFFD");
}

TEST(BridgeTables, MapKeyCoversEveryShellCode)
{
    struct Row
    {
        sh::KeyCode shell;
        KeyCode ui;
    };
    using S = sh::KeyCode;
    // The UI codes are written as numbers to pin their values. The digits run 1 to 9 and then 0,
    // so Num1 is 30 and Num0 is 39, and F13 does not continue from F12 but jumps from 69 to 104.
    // Return and KeypadEnter both give 40, so the UI cannot tell them apart. Keys without a UI
    // code, and values outside the shell's enum, give None.
    const Row rows[] = {
        {S::A, KeyCode::A}, {S::Z, KeyCode(29)}, {S::Num0, KeyCode(39)}, {S::Num1, KeyCode(30)}, {S::Num9, KeyCode(38)},
        {S::F1, KeyCode(58)}, {S::F12, KeyCode(69)}, {S::F13, KeyCode(104)}, {S::F24, KeyCode(115)},
        {S::Return, KeyCode(40)}, {S::Escape, KeyCode(41)}, {S::Backspace, KeyCode(42)}, {S::Tab, KeyCode(43)},
        {S::Space, KeyCode(44)}, {S::Minus, KeyCode(45)}, {S::Equals, KeyCode(46)}, {S::LeftBracket, KeyCode(47)},
        {S::RightBracket, KeyCode(48)}, {S::Backslash, KeyCode(49)}, {S::Semicolon, KeyCode(51)},
        {S::Apostrophe, KeyCode(52)}, {S::Grave, KeyCode(53)}, {S::Comma, KeyCode(54)}, {S::Period, KeyCode(55)},
        {S::Slash, KeyCode(56)}, {S::Insert, KeyCode(73)}, {S::Home, KeyCode(74)}, {S::PageUp, KeyCode(75)},
        {S::Delete, KeyCode(76)}, {S::End, KeyCode(77)}, {S::PageDown, KeyCode(78)}, {S::Right, KeyCode(79)},
        {S::Left, KeyCode(80)}, {S::Down, KeyCode(81)}, {S::Up, KeyCode(82)}, {S::KeypadEnter, KeyCode(40)},
        {S::LeftCtrl, KeyCode(224)}, {S::LeftShift, KeyCode(225)}, {S::LeftAlt, KeyCode(226)},
        {S::LeftGui, KeyCode(227)}, {S::RightCtrl, KeyCode(228)}, {S::RightShift, KeyCode(229)},
        {S::RightAlt, KeyCode(230)}, {S::RightGui, KeyCode(231)},
        {S::Unknown, KeyCode::None}, {S::CapsLock, KeyCode::None}, {S::ScrollLock, KeyCode::None},
        {S::NumLock, KeyCode::None}, {S::PrintScreen, KeyCode::None}, {S::Pause, KeyCode::None},
        {S::Keypad0, KeyCode::None}, {S::Keypad9, KeyCode::None}, {S::KeypadDivide, KeyCode::None},
        {S::KeypadMultiply, KeyCode::None}, {S::KeypadMinus, KeyCode::None}, {S::KeypadPlus, KeyCode::None},
        {S::KeypadPeriod, KeyCode::None}, {S::Menu, KeyCode::None}, {S(117), KeyCode::None}, {S(0xFFFFFFFF), KeyCode::None},
    };
    for (const Row& row : rows)
        EXPECT_EQ(uint32_t(UiInputBridge::MapKey(row.shell)), uint32_t(row.ui)) << "shell key " << uint32_t(row.shell);
    // Letters, digits and F-keys as runs: each shell code lands on the HID usage the shell itself uses.
    for (uint32_t k = 1; k <= 60; ++k)
        EXPECT_EQ(uint32_t(UiInputBridge::MapKey(S(k))), sh::HidUsageFromKeyCode(S(k))) << k;
}

TEST(BridgeTables, ModifiersButtonsAndCursors)
{
    using M = sh::KeyModifiers;
    // Either side's key sets both bits of its UI pair, so left and right are no longer distinct,
    // and the lock keys add nothing. LeftShift | RightCtrl | CapsLock gives 0x3 | 0xC0 | 0 = 0xC3,
    // and all the bits of 0x7FF together give 0x3 | 0xC0 | 0x300 | 0xC00 = 0xFC3.
    const std::pair<M, uint32_t> modifiers[] = {
        {M::None, 0},          {M::LeftShift, 0x3},  {M::RightShift, 0x3}, {M::LeftCtrl, 0xC0},
        {M::RightCtrl, 0xC0},  {M::LeftAlt, 0x300},  {M::RightAlt, 0x300}, {M::LeftGui, 0xC00},
        {M::RightGui, 0xC00},  {M::NumLock, 0},      {M::CapsLock, 0},     {M::ScrollLock, 0},
        {M::LeftShift | M::RightCtrl | M::CapsLock, 0xC3}, {M(0x7FF), 0xFC3},
    };
    for (const auto& [shell, ui] : modifiers)
        EXPECT_EQ(uint32_t(UiInputBridge::MapModifiers(shell)), ui) << uint32_t(shell);

    using B = sh::MouseButton;
    // The five named buttons keep their number across the mapping. The assert stops the test
    // before an empty optional would be dereferenced.
    for (B b : {B::Left, B::Middle, B::Right, B::X1, B::X2})
    {
        const core::Optional<MouseButton> mapped = UiInputBridge::MapButton(b);
        ASSERT_TRUE(mapped.HasValue());
        EXPECT_EQ(uint32_t(*mapped), uint32_t(b));
    }
    // Having no counterpart is reported as an empty optional rather than a default button, which
    // would turn an unknown button into a real click.
    EXPECT_FALSE(UiInputBridge::MapButton(B::Other).HasValue());
    EXPECT_FALSE(UiInputBridge::MapButton(B(99)).HasValue());

    using C = sh::CursorType;
    // UI values 0 and 1 both mean the arrow, and a number past the last known one, such as 12 or
    // 1000, falls back to it too.
    const std::pair<uint32_t, C> cursors[] = {
        {0, C::Arrow},       {1, C::Arrow},      {2, C::Hand},        {3, C::IBeam},  {4, C::Crosshair},
        {5, C::ResizeNS},    {6, C::ResizeEW},   {7, C::ResizeNWSE},  {8, C::ResizeNESW}, {9, C::Move},
        {10, C::NotAllowed}, {11, C::Wait},      {12, C::Arrow},      {1000, C::Arrow},
    };
    for (const auto& [ui, shell] : cursors)
        EXPECT_EQ(UiInputBridge::MapCursor(CursorType(ui)), shell) << ui;
}

TEST_F(Bridge, KeysCarryMappedCodesModifiersAndTheContextTime)
{
    // Events are stamped with the context's time, so the frame has to begin before the dispatch
    // for 1.5 to appear in the recorded key.
    context.BeginFrame(1.5f);
    sh::InputEvent down = Event(sh::InputEventType::KeyDown);
    down.key = sh::KeyCode::KeypadEnter;
    down.modifiers = sh::KeyModifiers::RightShift | sh::KeyModifiers::CapsLock;
    EXPECT_TRUE(bridge.Dispatch(down));
    sh::InputEvent up = Event(sh::InputEventType::KeyUp);
    // CapsLock has no UI code, yet the event is still handed over, with the key None. That differs
    // from an unmapped mouse button, which is refused.
    up.key = sh::KeyCode::CapsLock;
    EXPECT_TRUE(bridge.Dispatch(up));
    ASSERT_EQ(field.keys.size(), 2u);
    EXPECT_EQ(field.keys[0].key, KeyCode::Return);
    EXPECT_EQ(field.keys[0].modifiers, KeyModifiers::Shift);
    EXPECT_FALSE(field.keys[0].repeat);
    EXPECT_EQ(field.keys[0].time, 1.5f);
    EXPECT_EQ(field.keys[1].key, KeyCode::None);
}

TEST_F(Bridge, MouseEventsRememberThePointerAndTheWheelUsesIt)
{
    InputManager& input = *context.GetInputManager();
    sh::InputEvent move = Event(sh::InputEventType::MouseMove);
    move.x = 120;
    move.y = 40;
    EXPECT_TRUE(bridge.Dispatch(move));
    sh::InputEvent wheel = Event(sh::InputEventType::MouseWheel);
    // On a wheel event x and y are scroll amounts, not a position. The place of the scroll has to
    // come from the move before it, hence 120, 40 in the wheel record.
    wheel.x = 0.5f;
    wheel.y = -2;
    wheel.modifiers = sh::KeyModifiers::LeftCtrl;
    EXPECT_TRUE(bridge.Dispatch(wheel));
    EXPECT_EQ(input.WheelRecord().x, 120.0f);
    EXPECT_EQ(input.WheelRecord().y, 40.0f);
    EXPECT_EQ(input.WheelRecord().deltaX, 0.5f);
    EXPECT_EQ(input.WheelRecord().deltaY, -2.0f);
    EXPECT_EQ(input.WheelRecord().modifiers, KeyModifiers::Ctrl);

    sh::InputEvent press = Event(sh::InputEventType::MouseButtonDown);
    press.button = sh::MouseButton::X2;
    press.x = 7;
    press.y = 9;
    EXPECT_TRUE(bridge.Dispatch(press));
    EXPECT_EQ(input.MouseRecord().button, MouseButton::X2);
    // A press carries its own position, and that replaces the remembered one: (120, 40) becomes
    // (7, 9) without a move event.
    EXPECT_EQ(bridge.LastMouse(), core::Float2(7, 9));

    // A button the UI has no number for is not handed over, and never becomes a left click.
    sh::InputEvent other = Event(sh::InputEventType::MouseButtonDown);
    other.button = sh::MouseButton::Other;
    other.x = 30;
    other.y = 31;
    EXPECT_FALSE(bridge.Dispatch(other));
    EXPECT_EQ(input.MouseRecord().button, MouseButton::X2);
    EXPECT_EQ(input.MouseRecord().x, 7.0f);
}

TEST_F(Bridge, TextInputFollowsTheUiOncePerChangeAndOnlyWithATarget)
{
    TextWindow window;
    field.wants = true;
    EXPECT_TRUE(bridge.Dispatch(Event(sh::InputEventType::MouseMove)));
    EXPECT_EQ(window.starts, 0); // no target yet
    // Setting the target comes before the first expected start. The gamepad event after it is
    // refused, but dispatching it still brings the window in line with the focused view's wish.
    bridge.SetTextInputTarget(&window);
    EXPECT_FALSE(bridge.Dispatch(Event(sh::InputEventType::GamepadButtonDown))); // not handed over...
    EXPECT_EQ(window.starts, 1);                                                 // ...but synced
    EXPECT_TRUE(bridge.Dispatch(Event(sh::InputEventType::KeyDown)));
    EXPECT_EQ(window.starts, 1);
    field.wants = false;
    // The first call stops text input and the second finds nothing to change, so `stops` ends at
    // 1, not 2.
    bridge.SyncTextInput();
    bridge.SyncTextInput();
    EXPECT_EQ(window.stops, 1);
    // With the target taken away, a new wish for text must not reach the old window, so `starts`
    // stays at 1.
    bridge.SetTextInputTarget(nullptr);
    field.wants = true;
    bridge.SyncTextInput();
    EXPECT_EQ(window.starts, 1);
}

TEST(BridgeWithoutContext, DoesNothing)
{
    UiInputBridge bridge(nullptr);
    TextWindow window;
    bridge.SetTextInputTarget(&window);
    // Begins as active so that a wrong sync would be visible: with no UI there is no view wanting
    // text, and a bridge that acted on that would call StopTextInput and raise `stops`.
    window.active = true;
    EXPECT_FALSE(bridge.Dispatch(Event(sh::InputEventType::KeyDown)));
    bridge.SyncTextInput();
    shelltest::FakeMouse mouse;
    bridge.SyncCursor(mouse);
    bridge.PumpMouseAt(1, 2, &mouse);
    EXPECT_EQ(window.stops, 0);
    EXPECT_TRUE(mouse.cursors.empty());
}

TEST_F(Bridge, PumpsFeedTheSurfacePointerButtonEdgesAndWheel)
{
    shelltest::FakeInputManager devices;
    sh::ContentFit fit;
    fit.destination = {0, 0, 100, 100};
    fit.contentSize = {50, 50};
    sh::InputSurface surface(&devices, 1, fit);
    devices.mouse.scrollY = 3;
    // The button is set as device state here, where the test with the Clicker writes the event
    // list. The press must therefore come out of the surface's button edge.
    devices.mouse.Set(sh::MouseButton::Right, true);
    devices.keyboard.modifiers = sh::KeyModifiers::LeftAlt;
    // The gate's position is already in content units: (10, 20) arrives unchanged although the fit
    // halves window coordinates.
    surface.ApplyGate(true, true, false, {10, 20}, {});
    bridge.PumpFromSurface(surface);
    InputManager& input = *context.GetInputManager();
    EXPECT_EQ(input.MouseRecord().button, MouseButton::Right);
    EXPECT_EQ(input.WheelRecord().x, 10.0f);
    EXPECT_EQ(input.WheelRecord().deltaY, 3.0f);
    EXPECT_EQ(input.WheelRecord().modifiers, KeyModifiers::Alt);
    EXPECT_EQ(bridge.LastMouse(), core::Float2(10, 20));

    // The device update separates the two frames, so letting go of the button is a fresh edge
    // against the held state.
    devices.Update();
    devices.mouse.Set(sh::MouseButton::Right, false);
    bridge.PumpMouseAt(4, 5, &devices.mouse);
    EXPECT_EQ(input.MouseRecord().x, 4.0f); // the release, at the given position
    // No frame was begun in this test, so the context's time is still 0.
    EXPECT_EQ(input.MouseRecord().time, 0.0f);
    EXPECT_EQ(input.WheelRecord().x, 10.0f); // no wheel from a plain mouse

    // The list must hold exactly one entry: one sync sets one cursor, the arrow, as no view with
    // its own cursor is under the pointer.
    bridge.SyncCursor(devices.mouse);
    EXPECT_EQ(devices.mouse.cursors, std::vector<sh::CursorType>{sh::CursorType::Arrow});
}

// Records the presses and releases routed to it, in its own coordinates.
class Clicker final : public View
{
public:
    Clicker() { SetHitTestSelf(true); }
    void OnMouseDown(MouseEventArgs& e) override { seen.push_back({true, e.x, e.y}); }
    void OnMouseUp(MouseEventArgs& e) override { seen.push_back({false, e.x, e.y}); }
    // One routed button event: `down` is true for a press and false for a release, with the
    // position in the view's coordinates.
    struct Seen
    {
        bool down;
        float x, y;
    };
    std::vector<Seen> seen;
};

// A surface's button events reach the UI in order, each at its content position, though the button
// is up again and reports no edge: a click inside one frame is one click. Events of another window,
// or while the surface does not have the mouse, are not the surface's.
TEST_F(Bridge, SurfaceButtonEventsWithinOneFrameReachTheUiInOrder)
{
    core::RefPtr<RootView> root = core::MakeRef<RootView>(core::DefaultAllocator());
    root->SetPhysicalSize({50, 50});
    context.AddRootView(root.Get());
    context.SetActiveInputRoot(root.Get());
    // The view fills the 50 x 50 root, which is as large as the surface's content, so its own
    // coordinates equal content positions and the expected values need no further offset.
    core::RefPtr<Clicker> clicker = core::MakeRef<Clicker>(core::DefaultAllocator());
    LayoutStyle fill;
    fill.absolute.Set(true);
    fill.width.Set(SizeSpec::Fixed(50));
    fill.height.Set(SizeSpec::Fixed(50));
    root->AddView(clicker.Get(), fill);
    // Layout has to run before the first pump, since routing by position needs the view's final
    // rectangle.
    context.UpdateRootView(root.Get());

    shelltest::FakeInputManager devices;
    sh::ContentFit fit;
    fit.destination = {0, 0, 100, 100};
    fit.contentSize = {50, 50};
    sh::InputSurface surface(&devices, 1, fit);
    auto button = [](sh::InputEventType type, float x, float y, uint32_t window) {
        sh::InputEvent e = Event(type);
        e.button = sh::MouseButton::Left;
        e.x = x;
        e.y = y;
        e.windowId = window;
        return e;
    };
    // `hovered` goes to the surface's gate, `events` is what the devices report in that frame, and
    // `seen` is what the view must have recorded, in order.
    struct Case
    {
        const char* what;
        bool hovered;
        std::vector<sh::InputEvent> events;
        std::vector<Clicker::Seen> seen;
    };
    // The fit maps 100 window units to 50 content units, so a press at (20, 40) arrives at (20 *
    // 50 / 100, 40 * 50 / 100) = (10, 20) and a release at (60, 80) at (30, 40). The surface
    // belongs to window 1, so events for window 2 leave the list empty.
    const std::vector<Case> cases = {
        {"a click",
         true,
         {button(sh::InputEventType::MouseButtonDown, 20, 40, 1), button(sh::InputEventType::MouseButtonUp, 20, 40, 1)},
         {{true, 10, 20}, {false, 10, 20}}},
        {"a press and a release apart",
         true,
         {button(sh::InputEventType::MouseButtonDown, 20, 40, 1), button(sh::InputEventType::MouseButtonUp, 60, 80, 1)},
         {{true, 10, 20}, {false, 30, 40}}},
        {"another window's click",
         true,
         {button(sh::InputEventType::MouseButtonDown, 20, 40, 2), button(sh::InputEventType::MouseButtonUp, 20, 40, 2)},
         {}},
        {"a click while the surface does not have the mouse",
         false,
         {button(sh::InputEventType::MouseButtonDown, 20, 40, 1), button(sh::InputEventType::MouseButtonUp, 20, 40, 1)},
         {}},
    };
    for (const Case& c : cases)
    {
        clicker->seen.clear();
        devices.events = c.events;
        // The pointer is put at (5, 5), away from all the event positions, so a button event
        // delivered at the pointer instead of at its own place would fail.
        surface.ApplyGate(c.hovered, true, false, {5, 5}, {});
        bridge.PumpFromSurface(surface);
        // The sizes have to agree before the loop indexes both lists.
        ASSERT_EQ(clicker->seen.size(), c.seen.size()) << c.what;
        for (size_t i = 0; i < c.seen.size(); ++i)
        {
            EXPECT_EQ(clicker->seen[i].down, c.seen[i].down) << c.what << ", " << i;
            EXPECT_NEAR(clicker->seen[i].x, c.seen[i].x, 1e-4f) << c.what << ", " << i;
            EXPECT_NEAR(clicker->seen[i].y, c.seen[i].y, 1e-4f) << c.what << ", " << i;
        }
    }
    // The root is a local and the context a fixture member that outlives it, so the root is taken
    // out before its reference goes.
    context.RemoveRootView(root.Get());
}

} // namespace
