/*
 * Checks what InputManager does with events when the context has no root view: keys and text reach
 * a focused view or nobody, and pointer events only update the stored position and records. One
 * test drives a TextField through the focus manager, the other has no views, so its pointer and
 * wheel calls return false while their data is still kept.
 */
#include "Foundation/UiCore/UIContext.h"

#include <gtest/gtest.h>

#include <vector>

using namespace foundation;
using namespace foundation::ui;

namespace {

class TextField final : public View
{
public:
    // Makes the context's own WantsTextInput() answer true while this view has the focus.
    bool WantsTextInput() const override { return true; }
    void OnKeyDown(KeyEventArgs& e) override
    {
        // Recorded before handled is decided, so an unhandled key shows too: A lands in keys
        // although ProcessKeyDown returns false for it.
        keys.push_back(e.key);
        e.handled = e.key == KeyCode::Return;
    }
    void OnTextInput(TextInputEventArgs& e) override
    {
        text.push_back(e.codepoint);
        e.handled = true;
    }
    std::vector<KeyCode> keys;
    std::vector<char32_t> text;
};

TEST(UiInputManager, KeysAndTextGoToTheFocusedViewOnly)
{
    UIContext context(core::DefaultAllocator());
    InputManager& input = *context.GetInputManager();
    EXPECT_FALSE(input.ProcessKeyDown(KeyCode::Return, KeyModifiers::LeftShift, false, 0));
    EXPECT_EQ(input.CurrentModifiers(), KeyModifiers::LeftShift); // recorded even without a target
    EXPECT_FALSE(input.ProcessTextInput(U'x'));
    EXPECT_FALSE(context.WantsTextInput());

    TextField field;
    context.AttachView(&field); // focus names views the context knows
    context.GetFocusManager()->SetFocus(&field, FocusSource::Pointer);
    EXPECT_TRUE(context.WantsTextInput());
    EXPECT_TRUE(input.ProcessKeyDown(KeyCode::Return, KeyModifiers::None, false, 0));
    EXPECT_FALSE(input.ProcessKeyDown(KeyCode::A, KeyModifiers::None, false, 0));
    EXPECT_TRUE(input.ProcessTextInput(U'\u00E9'));
    EXPECT_EQ(field.keys, (std::vector<KeyCode>{KeyCode::Return, KeyCode::A}));
    EXPECT_EQ(field.text, std::vector<char32_t>{U'\u00E9'});

    context.GetFocusManager()->SetFocus(nullptr, FocusSource::Unspecified);
    EXPECT_FALSE(context.WantsTextInput());
}

TEST(UiInputManager, PointerEventsKeepTheLogicalPositionAndTheirRecords)
{
    UIContext context(core::DefaultAllocator());
    // Frame times add up, and both values are exact in binary: 0.25 + 0.5 = 0.75.
    context.BeginFrame(0.25f);
    context.BeginFrame(0.5f);
    EXPECT_FLOAT_EQ(context.TotalTime(), 0.75f);
    InputManager& input = *context.GetInputManager();
    EXPECT_FALSE(input.ProcessMouseMove(12, 34));
    EXPECT_EQ(input.MouseX(), 12.0f);
    EXPECT_EQ(input.MouseY(), 34.0f);
    EXPECT_EQ(input.CurrentCursor(), CursorType::None);
    // A press moves the stored pointer from (12, 34) to (5, 6), which the last check relies on.
    EXPECT_FALSE(input.ProcessMouseDown(MouseButton::Right, 5, 6, 0.75f));
    EXPECT_EQ(input.MouseRecord().button, MouseButton::Right);
    EXPECT_EQ(input.MouseRecord().time, 0.75f);
    EXPECT_FALSE(input.ProcessMouseWheel(7, 8, 0, -1, KeyModifiers::Ctrl));
    EXPECT_EQ(input.WheelRecord().deltaY, -1.0f);
    EXPECT_EQ(input.WheelRecord().modifiers, KeyModifiers::Ctrl);
    EXPECT_EQ(input.MouseX(), 5.0f) << "a wheel event leaves the pointer where the last move or press put it";
}

} // namespace
