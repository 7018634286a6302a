// The edit field and the password box in the control scene: monospace fonts at the fields' default
// 14 px (a glyph advances 7, a line is 17.5 high), a fake clipboard, and scripted pointer, key and
// text input through the context's real InputManager. A field placed 200 wide has a text area of
// 188 (padding 6 on each side).
#include "ControlScene.h"
#include "Foundation/UiCore/Text/StringTextHost.h"

#include "Foundation/UiCore/ContextMenu.h"
#include "Foundation/UiCore/Controls/EditText.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/Markup/MarkupLoader.h"
#include "Foundation/UiCore/Markup/MarkupRegistry.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"
#include "Foundation/UiCore/Style/Palette.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace foundation::ui {
namespace edit_text_test {

using uitest::New;
using uitest::Str;
using uitest::Utf8;

// Half of 14 and 1.25 times 14. Both, and their small multiples, are exact in a float, which is
// why the tests can compare positions with EXPECT_EQ and need no tolerance.
constexpr float kAdvance = 7.0f;
constexpr float kLine = 17.5f;

// Puts a field into the control scene and writes each of its events to one log, so that a test can
// check which events came and in what order. Input goes through the InputManager to whatever holds
// the focus, so a test has to focus the field before it types.
struct FieldScene : uitest::ControlScene
{
    FieldScene() { context.SetClipboard(&clipboard); }

    // Works for EditText and for classes derived from it. The handlers are attached before the
    // test touches the field, so a later SetText that raised TextChanged would show in the log.
    // They capture the scene, which has to outlive the field's events.
    template <typename T = EditText>
    T* Field(float width = 200, float height = 30)
    {
        T* field = Place(New<T>(), 10, 10, width, height);
        field->TextChanged.Add([this](EditText*) { log.push_back("changed"); });
        field->Submitted.Add([this](EditText*) { log.push_back("submitted"); });
        field->FocusLost.Add([this](EditText*) { log.push_back("lost"); });
        field->TextCommitted.Add([this](EditText*) { log.push_back("committed"); });
        return field;
    }
    void Type(const char* text)
    {
        // Each byte is sent as one code point, so this takes ASCII text only; a two-byte UTF-8
        // letter would arrive as two characters. The cast through uint8_t keeps a char above 127
        // from being sign-extended.
        for (const char* p = text; *p; ++p)
            Input().ProcessTextInput(char32_t(uint8_t(*p)));
    }
    bool Ctrl(KeyCode key) { return Input().ProcessKeyDown(key, KeyModifiers::LeftCtrl, false, 0.0f); }
    // The menu a right press opened: it holds the focus.
    ContextMenu* OpenMenu(View* field)
    {
        // A menu left open by an earlier call goes first, so that the press is meant for the
        // field.
        root->GetPopupLayer()->CloseAllPopups();
        const core::Float2 at = field->LocalToScreen({20, 15});
        Down(at.x, at.y, MouseButton::Right);
        Up(at.x, at.y, MouseButton::Right);
        // The cast gives null when something other than a menu has the focus, which is what the
        // callers assert on. While the menu is open the field is not focused, so tests focus it
        // again before they type.
        return core::Cast<ContextMenu>(context.GetFocusManager()->FocusedView());
    }
    // Where the first drawn glyph of `c` stands; -1 when none was drawn.
    float GlyphX(char c) const
    {
        for (const uitest::DrawnGlyph& g : fonts.log.glyphs)
            if (g.codepoint == c)
                return g.x;
        return -1.0f;
    }
    std::string Lines()
    {
        std::string all;
        // Each line ends in a bar, so an empty result means that no text was drawn at all.
        for (const uitest::DrawnLine& line : fonts.log.Lines())
            all += line.text + "|";
        return all;
    }

    ui_text_test::FakeClipboard clipboard;
    std::vector<std::string> log;
};

// Writes the menu as one string: a dash for a separator, "(off)" after a disabled item and a space
// after each entry. Separators count as items, so the indices passed to ItemAt include them.
std::string Items(const ContextMenu& menu)
{
    std::string out;
    for (int32_t i = 0; i < menu.ItemCount(); ++i)
    {
        const MenuItem* item = menu.ItemAt(i);
        out += item->separator ? std::string("-") : Str(item->text.GetView()) + (item->enabled ? "" : "(off)");
        out += " ";
    }
    return out;
}

bool BatchHasColour(const vg::VGBatch& batch, core::Color colour)
{
    // Compares exactly and looks at every vertex, whatever it belongs to. A test can conclude
    // something about the caret only if nothing else in the frame uses the caret's colour.
    for (const vg::VGVertex& v : batch.vertices)
        if (v.color.r == colour.r && v.color.g == colour.g && v.color.b == colour.b && v.color.a == colour.a)
            return true;
    return false;
}

TEST(UiEditText, ReturnEscapeAndOtherKeys)
{
    struct Case
    {
        const char* name;
        bool multiline;
        KeyCode key;
        bool handled;
        const char* text;
        const char* events;
    };
    // "Handled" tells whether the key stops at the field. Escape is passed on so that an enclosing
    // view can act on it, while F5 and Down are kept although they change nothing. Return submits
    // without a change in one mode and changes without submitting in the other.
    const Case cases[] = {
        {"single-line Return submits and inserts nothing", false, KeyCode::Return, true, "ab", "submitted "},
        {"multi-line Return inserts a line feed", true, KeyCode::Return, true, "ab\n", "changed "},
        {"Escape is left to the dialog", false, KeyCode::Escape, false, "ab", ""},
        {"Escape, multi-line", true, KeyCode::Escape, false, "ab", ""},
        {"F5 is taken and ignored", false, KeyCode::F5, true, "ab", ""},
        {"Down in a single-line field stays in the field", false, KeyCode::Down, true, "ab", ""},
    };
    for (const Case& c : cases)
    {
        FieldScene scene;
        EditText* field = scene.Field();
        field->Multiline.SetValue(c.multiline);
        field->SetText(u8"ab");
        scene.Focus(field);
        // SetText leaves the caret at 0, so without this step the line feed would go in front of
        // "ab" and not after it.
        field->Behavior().MoveEnd(false);
        EXPECT_EQ(scene.Key(c.key), c.handled) << c.name;
        EXPECT_EQ(Str(field->Text()), c.text) << c.name;
        std::string events;
        for (const std::string& e : scene.log)
            events += e + " ";
        EXPECT_EQ(events, c.events) << c.name;
        EXPECT_EQ(scene.context.GetFocusManager()->FocusedView(), field) << c.name;
    }
}

TEST(UiEditText, SetTextIsSilentStartsOverAndKeepsTheMaximumLength)
{
    FieldScene scene;
    EditText* field = scene.Field();
    scene.Focus(field);
    scene.Type("xyz");
    // One TextChanged for each of the three typed characters.
    ASSERT_EQ(scene.log.size(), 3u);
    scene.log.clear();
    field->SetText(u8"hello");
    EXPECT_TRUE(scene.log.empty()) << "no TextChanged";
    EXPECT_EQ(field->CursorPosition(), 0);
    EXPECT_FALSE(field->Behavior().HasSelection());
    // The typed "xyz" had left undo history. If SetText kept it, this undo would bring back the
    // older text.
    scene.Ctrl(KeyCode::Z);
    EXPECT_EQ(Str(field->Text()), "hello") << "no undo back to the typed text";

    struct Case
    {
        int maxLength;
        const char* given;
        const char* kept;
    };
    // The limit counts code points, not bytes: at 2, the three two-byte letters are cut from 6
    // bytes to 4 and no letter is split. Zero and negative limits mean no limit.
    const Case cases[] = {
        {3, "abcdef", "abc"},
        {2, "\xC3\xA4\xC3\xB6\xC3\xBC", "\xC3\xA4\xC3\xB6"}, // whole code points
        {0, "abcdef", "abcdef"},
        {-1, "abcdef", "abcdef"},
        {10, "abc", "abc"},
    };
    for (const Case& c : cases)
    {
        field->MaxLength.SetValue(c.maxLength);
        field->SetText(Utf8(c.given));
        EXPECT_EQ(Str(field->Text()), c.kept) << c.given << " at " << c.maxLength;
    }

    // The whole-text form stores past the limit, as silently; typing then adds nothing.
    field->MaxLength.SetValue(3);
    scene.log.clear();
    // The limit of 3 is not applied here, so six characters stay. A text already past the limit is
    // not cut when a character is typed either; the character is just refused.
    field->SetWholeText(u8"abcdef");
    EXPECT_EQ(Str(field->Text()), "abcdef");
    EXPECT_EQ(field->CursorPosition(), 0);
    EXPECT_TRUE(scene.log.empty());
    scene.Type("x");
    EXPECT_EQ(Str(field->Text()), "abcdef");
}

TEST(UiEditText, PlaceholderShowsOnlyWhileEmptyAndUnfocused)
{
    FieldScene scene;
    EditText* field = scene.Field();
    field->SetPlaceholder(u8"Name");
    scene.Frame();
    EXPECT_EQ(scene.Lines(), "Name|");
    scene.Focus(field);
    scene.Frame();
    EXPECT_EQ(scene.Lines(), "") << "gone on focus, while still empty";
    scene.Type("Al");
    // The focus is gone again, but the field now holds text, so the text is drawn and the
    // placeholder stays away.
    scene.context.GetFocusManager()->ClearFocus();
    scene.Frame();
    EXPECT_EQ(scene.Lines(), "Al|");
}

TEST(UiEditText, CommitsWhenFocusLeavesWithAnotherTextAndOnEveryActivation)
{
    FieldScene scene;
    EditText* field = scene.Field();
    field->SetText(u8"A");
    scene.Focus(field);
    // With everything selected, the next typed character replaces the text, so the field goes from
    // A to B and back to A.
    field->Behavior().SelectAll();
    scene.Type("B");
    field->Behavior().SelectAll();
    scene.Type("A");
    scene.log.clear();
    scene.context.GetFocusManager()->ClearFocus();
    // The commit compares the text at focus loss with the one at focus gain, and does not ask
    // whether there were edits in between.
    EXPECT_EQ(scene.log, (std::vector<std::string>{"lost"})) << "A to B to A is no change";

    scene.Focus(field);
    scene.Type("C");
    scene.log.clear();
    scene.context.GetFocusManager()->ClearFocus();
    // FocusLost is raised before TextCommitted.
    EXPECT_EQ(scene.log, (std::vector<std::string>{"lost", "committed"}));

    scene.log.clear();
    // Activation commits without that comparison: the text has not changed since the last commit,
    // and the event still comes.
    field->OnActivate();
    EXPECT_EQ(scene.log, (std::vector<std::string>{"submitted", "committed"})) << "even unchanged";
}

TEST(UiEditText, ReadOnlyAndDisabledFields)
{
    FieldScene scene;
    scene.clipboard.SetText(u8"clip");
    EditText* field = scene.Field();
    field->SetText(u8"fixed");
    scene.Focus(field);
    EXPECT_TRUE(field->WantsTextInput());
    ContextMenu* menu = scene.OpenMenu(field);
    ASSERT_NE(menu, nullptr);
    // Without a selection there is nothing to cut or copy, so both entries are shown but disabled.
    // The read-only menu further down leaves out Cut and Paste altogether.
    EXPECT_EQ(Items(*menu), "Cut(off) Copy(off) Paste - Select All ");

    field->IsReadOnly.SetValue(true);
    EXPECT_FALSE(field->WantsTextInput());
    menu = scene.OpenMenu(field);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Items(*menu), "Copy(off) - Select All ");
    // Index 2 is Select All, since the separator takes index 1. It selects the five characters of
    // "fixed".
    menu->ItemAt(2)->action();
    EXPECT_EQ(field->SelectionEnd() - field->SelectionStart(), 5) << "Select All works read-only";
    menu = scene.OpenMenu(field);
    EXPECT_EQ(Items(*menu), "Copy - Select All ") << "copy once there is a selection";

    // The open menu holds the focus. It has to close and the field be focused again, or the typed
    // character would not reach the field and the refusal would prove nothing.
    scene.root->GetPopupLayer()->CloseAllPopups();
    scene.Focus(field);
    scene.Type("x");
    scene.Ctrl(KeyCode::V);
    EXPECT_EQ(Str(field->Text()), "fixed") << "typing and pasting refused";

    // A read-only field draws no caret: focused, the frame holds no rectangle of the caret colour
    // where an editable one does.
    field->Behavior().SetCursorPosition(0);
    field->Behavior().SetAnchorPosition(0);
    const core::Color caret{220.0f / 255.0f, 225.0f / 255.0f, 235.0f / 255.0f, 1.0f};
    // Text is drawn in the same colour as the caret, so the field has to be empty for the colour
    // to speak for the caret alone.
    field->SetText(u8"");
    EXPECT_FALSE(BatchHasColour(scene.Frame(), caret));
    field->IsReadOnly.SetValue(false);
    scene.Focus(field);
    EXPECT_TRUE(BatchHasColour(scene.Frame(), caret));

    // Disabled: presses, keys and characters are ignored and the text dims.
    field->SetText(u8"dim");
    field->SetEnabled(false);
    EXPECT_FALSE(field->WantsTextInput());
    KeyEventArgs key;
    key.key = KeyCode::Backspace;
    // The handlers are called directly, so what is tested is the field's own refusal and not the
    // InputManager's routing. Each event has to stay unhandled as well.
    field->OnKeyDown(key);
    TextInputEventArgs ch;
    ch.codepoint = U'q';
    field->OnTextInput(ch);
    MouseEventArgs press;
    press.clickCount = 1;
    field->OnMouseDown(press);
    EXPECT_FALSE(key.handled || ch.handled || press.handled);
    EXPECT_EQ(Str(field->Text()), "dim");
    // The glyphs of "dim" carry the dimmed form of the text colour.
    EXPECT_TRUE(BatchHasColour(scene.Frame(), Palette::ComputeDisabled(caret)));
}

TEST(UiEditText, TheCaretBlinksByItselfWhileFocused)
{
    FieldScene scene;
    EditText* field = scene.Field();
    // Red for the caret and blue for the accent, so that red in a frame can only come from the
    // caret.
    const core::Color caret{1, 0, 0, 1};
    field->SetStyle(StyleProperty::CursorColor, caret);
    field->SetStyle(StyleProperty::AccentColor, core::Color{0, 0, 1, 1});
    scene.Frame();
    EXPECT_FALSE(scene.context.NeedsRedraw()) << "unfocused, nothing to blink";
    scene.Focus(field);
    // Shown for the first half of each second after the focus, with no input in between; every
    // drawn frame asks for the next.
    struct Step
    {
        float dt;
        bool shown;
    };
    // The steps add up to 0.25, 0.75, 1.25 and 1.85 seconds after the focus. The fractions .25 and
    // .25 fall in the first half of a second and show the caret; .75 and .85 fall in the second
    // half and hide it.
    for (const Step& step : {Step{0.25f, true}, Step{0.5f, false}, Step{0.5f, true}, Step{0.6f, false}})
    {
        EXPECT_EQ(BatchHasColour(scene.Frame(step.dt), caret), step.shown) << scene.context.TotalTime();
        EXPECT_TRUE(scene.context.NeedsRedraw());
    }
    scene.Type("a");
    // About 1.86 seconds after the focus the caret would be hidden, so seeing it means that typing
    // has restarted the blink period.
    EXPECT_TRUE(BatchHasColour(scene.Frame(0.01f), caret)) << "solid again after typing";
}

TEST(UiEditText, ScrollsToTheCaretWithinTheRun)
{
    FieldScene scene;
    EditText* field = scene.Field();
    scene.Focus(field);
    scene.Type("abcdefghijklmnopqrstuvwxyz0123456789ABCD"); // 40 glyphs, 280 wide
    scene.Frame();
    const float visible = 188.0f;
    // The run is 40 * 7 = 280 wide and 188 of it are visible, so the scroll is 92.
    EXPECT_EQ(field->ScrollOffsetX(), 40 * kAdvance - visible) << "the caret at the right edge";
    scene.Key(KeyCode::Home);
    scene.Frame();
    EXPECT_EQ(field->ScrollOffsetX(), 0.0f);
    scene.Key(KeyCode::End);
    scene.Frame();
    EXPECT_EQ(field->ScrollOffsetX(), 40 * kAdvance - visible);
    // Deleting from the end pulls the scroll back so it never passes run - visible.
    for (int i = 0; i < 10; ++i)
        scene.Key(KeyCode::Backspace);
    scene.Frame();
    // The run is now 210 wide, which allows a scroll of at most 22. The earlier 92 would leave
    // empty space behind the text.
    EXPECT_EQ(field->ScrollOffsetX(), 30 * kAdvance - visible);
    // The caret goes to 3 and Left takes it to 2, which is x 14. That lies left of the current
    // scroll of 22, so the field scrolls back just far enough to show it, to 14 and not to 0.
    field->Behavior().MoveCursor(3, false);
    scene.Key(KeyCode::Left);
    scene.Frame();
    EXPECT_EQ(field->ScrollOffsetX(), 2 * kAdvance) << "the caret at the left edge";
}

TEST(UiEditText, TheWheelPassesUnlessAMultiLineTextOverflows)
{
    // Left unhandled, the wheel bubbles to an enclosing scroll view.
    auto wheel = [](EditText* field, float notches) {
        MouseWheelEventArgs e;
        e.deltaY = notches;
        field->OnMouseWheel(e);
        return e.handled;
    };
    FieldScene scene;
    EditText* single = scene.Field();
    single->SetText(u8"one line");
    // The field is 60 high and its text area 52, after a padding of 4 above and below. Two lines
    // need 35 and fit; the six lines of the next field need 105 and do not.
    EditText* fits = scene.Place(New<EditText>(), 10, 60, 200, 60);
    fits->Multiline.SetValue(true);
    fits->SetText(u8"a\nb");
    EditText* tall = scene.Place(New<EditText>(), 10, 140, 200, 60);
    tall->Multiline.SetValue(true);
    tall->SetText(u8"1\n2\n3\n4\n5\n6");
    scene.Frame();
    EXPECT_FALSE(wheel(single, -1));
    EXPECT_FALSE(wheel(fits, -1));

    // This notch goes through the InputManager, at a point inside the tall field, so it also
    // covers the routing. The others call the handler directly.
    EXPECT_TRUE(scene.Input().ProcessMouseWheel(50, 160, 0, -1, KeyModifiers::None));
    EXPECT_EQ(tall->ScrollOffsetY(), 3 * kLine) << "three lines a notch";
    EXPECT_TRUE(wheel(tall, -1));
    // One notch is 3 * 17.5 = 52.5, so a second would reach 105, but the scroll ends at 105 - 52 =
    // 53. Two notches back ask for 105 and stop at 0.
    EXPECT_EQ(tall->ScrollOffsetY(), 6 * kLine - 52.0f) << "clamped to the run";
    EXPECT_TRUE(wheel(tall, 2));
    EXPECT_EQ(tall->ScrollOffsetY(), 0.0f);
}

TEST(UiEditText, PressesPlaceTheCaretAndADoubleClickSelectsAWord)
{
    FieldScene scene;
    EditText* field = scene.Field();
    field->SetText(u8"alpha beta gamma");
    scene.Frame();
    const float y = 25.0f;
    const float textLeft = 10.0f + 6.0f;
    // "beta" spans characters 6 to 10.
    const float onBeta = textLeft + 7.4f * kAdvance;
    // The point lies 7.4 glyphs into the text, nearer to the boundary at 7 than to the one at 8,
    // so the caret goes to 7. The last argument is the time of the press.
    scene.Input().ProcessMouseDown(MouseButton::Left, onBeta, y, 100.0f);
    EXPECT_EQ(field->CursorPosition(), 7);
    EXPECT_EQ(scene.context.GetFocusManager()->CapturedView(), field) << "a single press drags";
    scene.Input().ProcessMouseMove(textLeft + 9.0f * kAdvance, y);
    EXPECT_EQ(field->SelectionStart(), 7);
    EXPECT_EQ(field->SelectionEnd(), 9);
    scene.Input().ProcessMouseUp(MouseButton::Left, textLeft + 9.0f * kAdvance, y);
    EXPECT_EQ(scene.context.GetFocusManager()->CapturedView(), nullptr);

    // At the same place and 0.1 seconds after the first press this counts as a double click. It
    // selects "beta" without the space after it, whatever the drag had selected before.
    scene.Input().ProcessMouseDown(MouseButton::Left, onBeta, y, 100.1f);
    EXPECT_EQ(field->SelectionStart(), 6);
    EXPECT_EQ(field->SelectionEnd(), 10);
    EXPECT_EQ(scene.context.GetFocusManager()->CapturedView(), nullptr) << "a double click starts no drag";
    // Without a capture this move does not extend the selection; a drag would have pulled its end
    // towards character 1.
    scene.Input().ProcessMouseMove(textLeft + 1.0f * kAdvance, y);
    EXPECT_EQ(field->SelectionStart(), 6) << "the word stays selected";
    scene.Input().ProcessMouseUp(MouseButton::Left, textLeft, y);
}

TEST(UiEditText, WrappedLinesCountForCaretHitsAndUpDown)
{
    FieldScene scene;
    // A text area 12 glyphs wide: "aaaa bbbb cccc dddd eeee ffff" wraps after each second word.
    EditText* field = scene.Field(12 * kAdvance + 12.0f, 3 * kLine + 8.0f);
    // The padding of 6 and 4 on each side is included in the size above, so the text area is
    // exactly 12 glyphs wide and three lines high.
    field->Multiline.SetValue(true);
    field->SetText(u8"aaaa bbbb cccc dddd eeee ffff");
    scene.Focus(field);
    scene.Frame();
    // Lines: "aaaa bbbb " (0..9), "cccc dddd " (10..19), "eeee ffff" (20..28).
    EXPECT_EQ(field->GetCursorYPosition(3), 0.0f);
    EXPECT_EQ(field->GetCursorYPosition(12), kLine);
    EXPECT_EQ(field->GetCursorYPosition(22), 2 * kLine);
    EXPECT_EQ(field->GetCursorXPosition(12), 2 * kAdvance);

    // The caret stands in column 2 of the first line. Each Down keeps that column and adds the ten
    // characters of a wrapped line, from 2 to 12 to 22. A search for line feeds alone would find a
    // single line here.
    field->Behavior().MoveCursor(2, false);
    scene.Key(KeyCode::Down);
    EXPECT_EQ(field->CursorPosition(), 12) << "Down from line 1 lands on line 2";
    scene.Key(KeyCode::Down);
    EXPECT_EQ(field->CursorPosition(), 22);
    scene.Key(KeyCode::Down);
    EXPECT_EQ(field->CursorPosition(), 22) << "the last line keeps the caret";
    scene.Key(KeyCode::Up);
    EXPECT_EQ(field->CursorPosition(), 12);

    // In the field's own coordinates: the left padding and three glyphs across, the top padding
    // and two and a half lines down, which is the middle of the third line. That line starts at
    // character 20, so the hit is 20 + 3 = 23.
    const core::Float2 line3 = field->LocalToScreen({6.0f + 3.0f * kAdvance, 4.0f + 2.5f * kLine});
    scene.Down(line3.x, line3.y);
    scene.Up(line3.x, line3.y);
    EXPECT_EQ(field->CursorPosition(), 23) << "a click on line 3 puts the caret there";

    // The drawn caret stands on the shaped line.
    EXPECT_EQ(field->GetCursorYPosition(field->CursorPosition()), 2 * kLine);
    // Hard line feeds still break lines, empty lines included.
    field->SetText(u8"ab\n\ncd");
    // The characters are a 0, b 1, the feeds 2 and 3, c 4 and d 5. Position 3 is the empty second
    // line and position 4 starts the third.
    EXPECT_EQ(field->GetCursorYPosition(3), kLine);
    EXPECT_EQ(field->GetCursorYPosition(4), 2 * kLine);
    EXPECT_EQ(field->HitTestGlyphPosition(50.0f, 1.5f * kLine), 3) << "the empty line";
    // The hit stays at 2, in front of the line feed; position 3 would already put the caret on the
    // next line.
    EXPECT_EQ(field->HitTestGlyphPosition(50.0f, 0.5f * kLine), 2) << "past the end of a line";
}

TEST(UiEditText, PastedTextIsBoundedByTheMaximumLength)
{
    FieldScene scene;
    EditText* field = scene.Field();
    field->MaxLength.SetValue(64);
    // A megabyte of text against a limit of 64. The line feed at index 100 lies beyond the part
    // that is kept, so it has no influence on the count.
    std::string huge(1 << 20, 'x');
    huge[100] = '\n';
    scene.clipboard.SetText(Utf8(huge.c_str()));
    scene.Focus(field);
    scene.Ctrl(KeyCode::V);
    EXPECT_EQ(field->TextCharCount(), 64);
    scene.Ctrl(KeyCode::V);
    EXPECT_EQ(field->TextCharCount(), 64) << "a full field takes nothing more";
    scene.Frame();
    // The shaped glyphs are bounded as well, with one for each character that was kept.
    EXPECT_EQ(field->GlyphSpan().Size(), 64u);
}

TEST(UiEditText, APrefixIsATextOrAViewNeverBoth)
{
    FieldScene scene;
    EditText* field = scene.Field();
    field->SetText(u8"12");
    field->SetPrefix(u8"$");
    field->SetSuffix(u8"kg");
    // The width a prefix takes up includes a gap of 4 to the text: 7 + 4 = 11, and for the two
    // glyphs of the suffix 14 + 4 = 18.
    EXPECT_EQ(field->GetPrefixWidth(), kAdvance + 4.0f);
    EXPECT_EQ(field->GetSuffixWidth(), 2 * kAdvance + 4.0f);
    scene.Frame();
    // Glyphs are logged in the field's own coordinates.
    EXPECT_EQ(scene.GlyphX('$'), 6.0f);
    EXPECT_EQ(scene.GlyphX('1'), 6.0f + kAdvance + 4.0f) << "the text after the prefix and its gap";
    // Suffixes are placed from the right: 200 - 6 - 14 = 180. The gap of 4 lies on the side of the
    // text and so does not appear here.
    EXPECT_EQ(scene.GlyphX('k'), 200.0f - 6.0f - 2 * kAdvance) << "the suffix ends at the content edge";

    // The test holds its own reference, so the view can still be asked for its context and id
    // after it has been given to the field.
    core::RefPtr<uitest::ContentView> icon = New<uitest::ContentView>(core::Float2{10, 10});
    field->SetPrefix(icon.Get());
    // The view's width of 10 plus the same gap of 4.
    EXPECT_EQ(field->GetPrefixWidth(), 14.0f);
    scene.Frame();
    EXPECT_EQ(scene.GlyphX('$'), -1.0f) << "the prefix text is gone";
    EXPECT_EQ(scene.GlyphX('1'), 6.0f + 14.0f);
    EXPECT_EQ(icon->Context(), &scene.context) << "the view draws with the field's context";
    EXPECT_EQ(scene.context.GetViewById(icon->Id()), nullptr) << "but is not routed to";
    field->SetPrefix(u8"#");
    EXPECT_EQ(field->GetPrefixWidth(), kAdvance + 4.0f) << "the view is gone";
    // The cast selects the overload that takes a view. A null view clears the prefix, and the gap
    // goes with it.
    field->SetPrefix(static_cast<View*>(nullptr));
    EXPECT_EQ(field->GetPrefixWidth(), 0.0f);
}

TEST(UiPasswordBox, MasksTheTextAndKeepsItFromTheClipboardAndHistory)
{
    FieldScene scene;
    PasswordBox* box = scene.Field<PasswordBox>();
    scene.clipboard.SetText(u8"before");
    // Read after the text was put on the clipboard, so that this write is not counted against the
    // box.
    const int writes = scene.clipboard.writes;
    scene.Focus(box);
    scene.Type("abc");
    scene.Frame();
    EXPECT_EQ(scene.Lines(), "***|");
    EXPECT_EQ(Str(box->Text()), "abc");

    box->Behavior().SelectAll();
    // Both shortcuts are reported as handled although they copy nothing, so they do not travel on
    // to another view.
    EXPECT_TRUE(scene.Ctrl(KeyCode::C));
    EXPECT_TRUE(scene.Ctrl(KeyCode::X));
    EXPECT_EQ(scene.clipboard.writes, writes);
    EXPECT_EQ(Str(scene.clipboard.text.GetView()), "before");
    EXPECT_EQ(Str(box->Text()), "abc") << "cut removes nothing";

    // The menu shows the two entries that would reveal the text, disabled.
    ContextMenu* menu = scene.OpenMenu(box);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Items(*menu), "Cut(off) Copy(off) Paste - Select All ") << "with a selection";
    // Index 1 is Copy. Running its action in spite of the disabled state shows that the refusal
    // does not rest on the menu item's flag alone.
    menu->ItemAt(1)->action();
    EXPECT_EQ(scene.clipboard.writes, writes);

    // No undo history: nothing to undo to, no snapshot of the secret kept.
    scene.Focus(box);
    // Drops the selection and puts the caret behind "abc"; otherwise the typed character would
    // replace the whole text.
    box->Behavior().MoveEnd(false);
    scene.Type("d");
    scene.Key(KeyCode::Backspace);
    scene.Ctrl(KeyCode::V);
    EXPECT_EQ(box->Behavior().GetUndoStack().UndoCount(), 0);
    scene.Ctrl(KeyCode::Z);
    // Pasting is allowed, so the text is now "abc" followed by "before", nine characters, and the
    // undo takes none of it away.
    EXPECT_EQ(Str(box->Text()), "abcbefore") << "Ctrl+Z does nothing";
    EXPECT_EQ(box->Behavior().GetUndoStack().UndoCount(), 0);

    // A changed mask redraws; positions stay one to one.
    box->MaskChar.SetValue(U'\u2022');
    scene.Frame();
    // Nine glyphs for nine characters, although the new mask character takes three bytes in UTF-8:
    // the mask is counted in characters, so caret positions carry over to the text unchanged.
    EXPECT_EQ(box->GlyphSpan().Size(), 9u);
    scene.log.clear();
    scene.context.GetFocusManager()->ClearFocus();
    EXPECT_EQ(scene.log, (std::vector<std::string>{"lost", "committed"})) << "tracked without a copy";
}

// Zero-filled blocks, each checked when freed: how many still held a non-zero byte.
class ScrubCheckAllocator final : public core::IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t) override
    {
        // Blocks start zeroed, so bytes the string never wrote cannot count as leftovers: a
        // non-zero byte found in Free was written by its owner.
        void* p = std::calloc(1, size_t(size));
        // Free is given no size, so it is kept here by address. The entry is erased on release
        // because the address may be handed out again with another size.
        m_sizes[p] = size;
        return p;
    }
    void Free(void* ptr) override
    {
        if (!ptr)
            return;
        const auto* bytes = static_cast<const unsigned char*>(ptr);
        for (uint64_t i = 0; i < m_sizes[ptr]; ++i)
            if (bytes[i] != 0)
            {
                // Counts blocks and not bytes, so the first non-zero byte settles it.
                ++unscrubbed;
                break;
            }
        m_sizes.erase(ptr);
        std::free(ptr);
    }
    int unscrubbed = 0;

private:
    std::map<void*, uint64_t> m_sizes;
};

TEST(UiPasswordBox, EditsOfASecretLeaveNoCopyInFreedMemory)
{
    // The second pass runs the same edits without wiping and expects leftovers. Without it, a
    // check that never noticed anything would pass as well.
    for (const bool wipe : {true, false})
    {
        ScrubCheckAllocator allocator;
        {
            // The inner scope makes the string give back its last buffer before the count is read,
            // and the allocator outlives it.
            core::String secret(u8"correct horse battery staple, and more", allocator);
            // Takes out "rect" and leaves "cor" in front of the inserted text, which is long
            // enough to need a larger buffer. The old buffer is freed during the call, and that is
            // where a copy could stay behind.
            text_field::ReplaceCodePoints(secret, 3, 4, u8"[inserted text long enough to grow]", wipe);
            text_field::ReplaceCodePoints(secret, 0, 10, u8"", wipe);
            // Only 59 characters are left, so position 100 is pulled back to the end and the text
            // is appended.
            text_field::ReplaceCodePoints(secret, 100, 0, u8" appended at the end", wipe);
            EXPECT_EQ(Str(secret.GetView()), "ed text long enough to grow] horse battery staple, and more appended at the end");
            if (wipe)
                text_field::Wipe(secret);
        }
        if (wipe)
            EXPECT_EQ(allocator.unscrubbed, 0) << "every buffer zeroed before it went";
        else
            EXPECT_GT(allocator.unscrubbed, 0) << "the check sees copies left behind";
    }
}

TEST(UiEditText, MarkupAndStyleTypesKnowBothFields)
{
    UITypeRegistry::RegisterBuiltins();
    EXPECT_EQ(UITypeRegistry::Resolve(u8"EditText"), &EditText::StaticType());
    EXPECT_EQ(UITypeRegistry::Resolve(u8"PasswordBox"), &PasswordBox::StaticType());
    EXPECT_TRUE(core::IsSameOrDerived(&PasswordBox::StaticType(), EditText::StaticType()));

    MarkupLoader::Initialize();
    using R = MarkupRegistry;
    // The order matters: the limit of 4 is set before the text, which is then cut to "abcd". The
    // last entry gives the limit a value that is not a number; SetProperty still returns true,
    // since the attribute is known, and the 4 stays.
    const std::vector<std::pair<const char*, const char*>> attributes = {
        {"max-length", "4"}, {"text", "abcdef"}, {"placeholder", "Who"}, {"is-read-only", "true"},
        {"multiline", "true"}, {"max-length", "many"}};
    const core::RefPtr<View> view = R::CreateView(u8"EditText", core::DefaultAllocator());
    // The pointer does not own the field; the reference above keeps it alive.
    EditText* field = core::Cast<EditText>(view.Get());
    ASSERT_NE(field, nullptr);
    for (const auto& [attribute, value] : attributes)
        EXPECT_TRUE(R::SetProperty(u8"EditText", field, Utf8(attribute), Utf8(value))) << attribute;
    EXPECT_EQ(Str(field->Text()), "abcd");
    EXPECT_EQ(Str(field->Placeholder.Value().GetView()), "Who");
    EXPECT_TRUE(field->IsReadOnly.Value());
    EXPECT_TRUE(field->Multiline.Value());
    EXPECT_EQ(field->MaxLength.Value(), 4) << "an unreadable number changes nothing";

    // A password box takes only its placeholder from markup.
    const core::RefPtr<View> secret = R::CreateView(u8"PasswordBox", core::DefaultAllocator());
    PasswordBox* password = core::Cast<PasswordBox>(secret.Get());
    ASSERT_NE(password, nullptr);
    // The same list as before, with the expectation turned round: each attribute but the
    // placeholder has to be refused by its return value, and the checks below make sure that the
    // refused ones had no effect.
    for (const auto& [attribute, value] : attributes)
        EXPECT_EQ(R::SetProperty(u8"PasswordBox", password, Utf8(attribute), Utf8(value)),
                  std::string(attribute) == "placeholder")
            << attribute;
    EXPECT_TRUE(password->Text().IsEmpty());
    EXPECT_EQ(Str(password->Placeholder.Value().GetView()), "Who");
    EXPECT_FALSE(password->IsReadOnly.Value());
    EXPECT_FALSE(password->Multiline.Value());
}

} // namespace edit_text_test
} // namespace foundation::ui
