// The editable label in the control scene (monospace fonts at 14 px), with scripted pointer and key
// input, the context's frame clock for slow clicks, and the Debug lines of the "UI" category
// captured from the global logger.
#include "ControlScene.h"

#include "Foundation/Core/Log.h"
#include "Foundation/UiCore/ContextMenu.h"
#include "Foundation/UiCore/Controls/EditableLabel.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/PopupLayer.h"
#include "Foundation/UiCore/Sss/UITypeRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foundation::ui {
namespace editable_label_test {

using uitest::New;
using uitest::Str;
using uitest::Utf8;

// Debug lines of "UI" while alive; the logger's level and sinks are put back after.
class UiLogCapture final : public core::ILogSink
{
public:
    // The old level is read in the initializer, before the body lowers it to Debug, so the
    // destructor can put it back. Captures that overlap must end in reverse order, or the wrong
    // level is restored.
    UiLogCapture() : m_previous(core::GlobalLogger().MinLevel())
    {
        core::GlobalLogger().SetMinLevel(core::LogLevel::Debug);
        core::GlobalLogger().AddSink(this);
    }
    ~UiLogCapture() override
    {
        // The logger is handed a plain pointer to this object, so the sink has to leave the logger
        // before `lines` is destroyed.
        core::GlobalLogger().RemoveSink(this);
        core::GlobalLogger().SetMinLevel(m_previous);
    }
    void Write(core::LogLevel level, core::StringView category, core::StringView message) override
    {
        // Lines of other levels and categories are dropped here, which lets the tests compare the
        // whole list for equality.
        if (level == core::LogLevel::Debug && category == u8"UI")
            lines.push_back(Str(message));
    }
    std::vector<std::string> lines;

private:
    core::LogLevel m_previous;
};

struct LabelScene : uitest::ControlScene
{
    // The handlers capture `this`, so a scene must stay where it was built. The label covers x 10
    // to 210 and y 10 to 34, so the fixed click point (50, 20) hits it; `other` lies below as a
    // second place for the focus.
    LabelScene()
    {
        label = Place(New<EditableLabel>(), 10, 10, 200, 24);
        label->SetText(u8"start");
        label->Committed.Add([this](EditableLabel*, core::StringView text) { events.push_back("committed:" + Str(text)); });
        label->Cancelled.Add([this](EditableLabel*) { events.push_back("cancelled"); });
        other = Place(New<EditText>(), 10, 60, 200, 30);
    }
    // A single left click at `time` on the frame clock (event times far apart: never a double).
    void ClickAt(float time)
    {
        // BeginFrame takes a step, not a time, so the step is the distance from the current total.
        // Clicks at 1.0 and then 1.5 advance the second frame by 0.5; times must therefore rise
        // within one scene.
        context.BeginFrame(time - context.TotalTime());
        pressTime += 10.0f;
        Input().ProcessMouseDown(MouseButton::Left, 50, 20, pressTime);
        Input().ProcessMouseUp(MouseButton::Left, 50, 20);
    }
    void DoubleClick()
    {
        pressTime += 10.0f;
        // The second press comes 0.1 after the first on the event clock, and no frame begins
        // between them. On the frame clock the two clicks are 0 apart, so the slow-click path
        // can't be what starts the edit.
        Input().ProcessMouseDown(MouseButton::Left, 50, 20, pressTime);
        Input().ProcessMouseUp(MouseButton::Left, 50, 20);
        Input().ProcessMouseDown(MouseButton::Left, 50, 20, pressTime + 0.1f);
        Input().ProcessMouseUp(MouseButton::Left, 50, 20);
    }
    // Sends one text input per byte, so only ASCII strings arrive as written. The cast through
    // uint8_t keeps a negative char from turning into a huge code point.
    void Type(const char* text)
    {
        for (const char* p = text; *p; ++p)
            Input().ProcessTextInput(char32_t(uint8_t(*p)));
    }

    EditableLabel* label = nullptr;
    EditText* other = nullptr;
    std::vector<std::string> events;
};

// The cases bracket both edges of the window: 0.3 is too soon and 0.5 is enough, 1.45 is still in
// time and 1.55 is too late. A click that misses the window becomes the new starting point: with
// 1.0, 3.0, 3.5 the last gap is 0.5 from the second click, though 2.5 from the first.
TEST(UiEditableLabel, SlowClicksStartEditingOnlyInTheirWindow)
{
    struct Case
    {
        const char* name;
        std::vector<float> clicks; // frame-clock times
        bool editing;
    };
    const Case cases[] = {
        {"0.5 s apart", {1.0f, 1.5f}, true},
        {"1.45 s apart", {1.0f, 2.45f}, true},
        {"0.3 s apart", {1.0f, 1.3f}, false},
        {"2 s apart", {1.0f, 3.0f}, false},
        {"1.55 s apart", {1.0f, 2.55f}, false},
        {"too quick, then the third click counts from the second", {1.0f, 1.3f, 1.8f}, true},
        {"too slow, then the third click counts from the second", {1.0f, 3.0f, 3.5f}, true},
        {"a single click", {1.0f}, false},
    };
    for (const Case& c : cases)
    {
        // A new scene for each case, so neither the clock nor an earlier click carries over.
        LabelScene scene;
        for (float t : c.clicks)
            scene.ClickAt(t);
        EXPECT_EQ(scene.label->IsEditing(), c.editing) << c.name;
    }
}

TEST(UiEditableLabel, DoubleClicksAndTheSwitchesThatTurnClicksOff)
{
    LabelScene scene;
    scene.DoubleClick();
    EXPECT_TRUE(scene.label->IsEditing()) << "a double click starts at once";
    EXPECT_EQ(scene.context.GetFocusManager()->FocusedView(), scene.label);
    EXPECT_EQ(scene.label->SelectionStart(), 0);
    EXPECT_EQ(scene.label->SelectionEnd(), 5) << "the whole text selected";
    scene.Type("x");
    EXPECT_EQ(Str(scene.label->Text()), "x") << "typing replaces it";

    LabelScene noDouble;
    // The slow-click switch stays on here, yet the two clicks share one frame time, so that path
    // does not start an edit either.
    noDouble.label->EditOnDoubleClick.SetValue(false);
    noDouble.DoubleClick();
    EXPECT_FALSE(noDouble.label->IsEditing());

    LabelScene noSlow;
    noSlow.label->EditOnSlowClick.SetValue(false);
    // These are the 0.5 apart clicks that start an edit in the window test; with the switch off
    // they do nothing.
    noSlow.ClickAt(1.0f);
    noSlow.ClickAt(1.5f);
    EXPECT_FALSE(noSlow.label->IsEditing());
}

// A refused commit ends the edit like a cancel: the old text returns and only Cancelled fires.
// Blank text counts as empty, but an accepted text keeps its outer spaces, as " new " shows.
TEST(UiEditableLabel, CommitsAcceptOrRestoreWithTheirLogLines)
{
    struct Case
    {
        const char* typed;
        bool validatorRefusesBad;
        const char* event;
        const char* text;
        const char* rejection; // null when accepted
    };
    const Case cases[] = {
        {" \t ", false, "cancelled", "start", "EditableLabel commit rejected: empty"},
        {"start", false, "cancelled", "start", "EditableLabel commit rejected: unchanged"},
        {"bad", true, "cancelled", "start", "EditableLabel commit rejected: validator"},
        {"good", true, "committed:good", "good", nullptr},
        {" new ", false, "committed: new ", " new ", nullptr},
    };
    for (const Case& c : cases)
    {
        LabelScene scene;
        if (c.validatorRefusesBad)
            scene.label->Validator = [](core::StringView text) { return text != u8"bad"; };
        scene.label->BeginEdit();
        // BeginEdit leaves the old text selected, so typing replaces it; "start" typed over
        // "start" is therefore the unchanged case and not "startstart".
        scene.Type(c.typed);
        // Capturing begins after the typing, so the list holds only what the Return key causes.
        UiLogCapture log;
        EXPECT_TRUE(scene.Key(KeyCode::Return));
        // The trigger is logged first and the reason for a refusal second; an accepted commit
        // leaves the first line alone.
        std::vector<std::string> expected = {"EditableLabel commit via Return key"};
        if (c.rejection)
            expected.push_back(c.rejection);
        EXPECT_EQ(log.lines, expected) << c.typed;
        EXPECT_EQ(scene.events, (std::vector<std::string>{c.event})) << c.typed;
        EXPECT_EQ(Str(scene.label->Text()), c.text) << c.typed;
        EXPECT_FALSE(scene.label->IsEditing());
        // Ending an edit, by either outcome, also returns the label to its display state:
        // read-only and out of reach of the focus.
        EXPECT_TRUE(scene.label->IsReadOnly.Value());
        EXPECT_FALSE(scene.label->IsFocusable());
    }
}

TEST(UiEditableLabel, ActivationAndFocusLossCommitButTheMenuDoesNot)
{
    LabelScene scene;
    scene.label->BeginEdit();
    scene.Type("renamed");
    {
        // The inner scope ends this capture before the later one begins, so the level is saved and
        // restored in pairs.
        UiLogCapture log;
        scene.label->OnActivate();
        EXPECT_EQ(log.lines, (std::vector<std::string>{"EditableLabel commit via OnActivate"}));
    }
    EXPECT_EQ(scene.events, (std::vector<std::string>{"committed:renamed"}));

    scene.events.clear();
    scene.label->BeginEdit();
    scene.Type("again");
    // The context menu takes the focus through the popup layer: the edit goes on.
    const core::Float2 at = scene.label->LocalToScreen({30, 12});
    scene.Down(at.x, at.y, MouseButton::Right);
    scene.Up(at.x, at.y, MouseButton::Right);
    // Proves that the focus really moved into the menu; without it the next check would pass even
    // if no menu had opened.
    ASSERT_NE(core::Cast<ContextMenu>(scene.context.GetFocusManager()->FocusedView()), nullptr);
    EXPECT_TRUE(scene.label->IsEditing());
    scene.root->GetPopupLayer()->CloseAllPopups();
    EXPECT_TRUE(scene.label->IsEditing());
    EXPECT_TRUE(scene.events.empty());

    UiLogCapture log;
    // Moving the focus to another view, unlike the menu, commits. The event list was still empty
    // just before, so this commit is the only one since "again" was typed.
    scene.Focus(scene.other);
    EXPECT_EQ(log.lines, (std::vector<std::string>{"EditableLabel commit via focus-lost"}));
    EXPECT_EQ(scene.events, (std::vector<std::string>{"committed:again"}));
}

TEST(UiEditableLabel, EscapeRestoresAndSetTextWaitsForTheEditToEnd)
{
    LabelScene scene;
    scene.label->BeginEdit();
    scene.Type("changed");
    // The call is dropped, not queued: after Escape the text is "start" and not "from code". Code
    // that sets the text has to do so again once the edit is over.
    scene.label->SetText(u8"from code");
    EXPECT_EQ(Str(scene.label->Text()), "changed") << "ignored while editing";
    EXPECT_TRUE(scene.Key(KeyCode::Escape));
    EXPECT_FALSE(scene.label->IsEditing());
    EXPECT_EQ(Str(scene.label->Text()), "start");
    EXPECT_EQ(scene.events, (std::vector<std::string>{"cancelled"}));
    // The cancelled typing leaves no undo step, so undo can't bring "changed" back into the label.
    EXPECT_FALSE(scene.label->Behavior().GetUndoStack().CanUndo());
    scene.label->SetText(u8"from code");
    EXPECT_EQ(Str(scene.label->Text()), "from code");
    EXPECT_FALSE(scene.Key(KeyCode::Escape)) << "not editing: keys pass";
}

TEST(UiEditableLabel, DisplayModeIsPlainTextAndNoTabStop)
{
    const core::Color box{30.0f / 255.0f, 32.0f / 255.0f, 42.0f / 255.0f, 1.0f};
    // Looks for a vertex of exactly the editor box's red, green and blue; alpha is not compared.
    // The same expression builds the expected floats, so any other way of rounding the colour
    // would miss.
    auto hasBox = [&](const vg::VGBatch& batch) {
        for (const vg::VGVertex& v : batch.vertices)
            if (v.color.r == box.r && v.color.g == box.g && v.color.b == box.b)
                return true;
        return false;
    };
    LabelScene scene;
    // With the other editor gone, its box can't satisfy the colour search, its glyphs don't join
    // the log and Tab has no other stop to land on.
    scene.other->SetVisibility(Visibility::Gone);
    scene.label->TextIndent.SetValue(8.0f);
    EXPECT_FALSE(hasBox(scene.Frame())) << "no background";
    ASSERT_EQ(scene.fonts.log.glyphs.size(), 5u);
    // The label is placed at x 10, yet the glyph is logged at 8, so these positions are relative
    // to the label.
    EXPECT_EQ(scene.fonts.log.glyphs[0].x, 8.0f) << "the text at the indent, no padding";
    scene.context.GetFocusManager()->FocusNext();
    EXPECT_EQ(scene.context.GetFocusManager()->FocusedView(), nullptr) << "Tab skips the label";

    scene.label->BeginEdit();
    EXPECT_TRUE(hasBox(scene.Frame())) << "the editor box";
    EXPECT_TRUE(scene.label->IsTabStop());
    // Hit tests follow the indent: a press just right of the third glyph puts the caret after it.
    scene.Input().ProcessMouseDown(MouseButton::Left, 10.0f + 8.0f + 3.0f * 7.0f + 1.0f, 20, 500.0f);
    scene.Input().ProcessMouseUp(MouseButton::Left, 30, 20);
    // The press is at 10 + 8 + 21 + 1 = 40: the label's place, the indent, three glyphs of 7 and
    // one more pixel. Within the text that is 22, nearest to the caret place at 21. Ignoring the
    // indent would give 30 and a later caret.
    EXPECT_EQ(scene.label->CursorPosition(), 3);

    UITypeRegistry::RegisterBuiltins();
    EXPECT_EQ(UITypeRegistry::Resolve(u8"EditableLabel"), &EditableLabel::StaticType());
}

} // namespace editable_label_test
} // namespace foundation::ui
