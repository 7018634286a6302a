// Dialogs through the real context, input routing, focus and popup layer, with Roboto: sizes and
// centring, the limits on a small root, closing by Escape and by buttons (once per showing), focus
// given back, long messages, presses beside the dialog, and the context's dialog filter.
#include "InputSupport.h"

#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Dialog.h"
#include "Foundation/UiCore/Layouts/FlexLayout.h"
#include "Foundation/UiCore/PopupLayer.h"
#include "Foundation/UiCore/UIContext.h"
#include "Support/VgTextSheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::ui;
using uitest::New;
using uitest::Placed;
using uitest::ProbeView;

namespace {

// A root with a focusable probe behind where dialogs open, and Roboto as the font service.
struct DialogScene
{
    // The default 1280 x 720 root is roomy enough that a dialog's own limits (250 to 400 wide, 120
    // to 300 high) decide its size. Tests about a small root pass their own numbers.
    explicit DialogScene(float width = 1280, float height = 720)
    {
        context.SetFontService(&fonts.service);
        root = uitest::NewRoot(context, width, height);
        content = New<ViewGroup>();
        root->AddView(content.Get());
        behind = New<ProbeView>(&log, "behind");
        behind->SetFocusable(true);
        // The probe fills the whole root, so any press or hover that got past an open dialog would
        // land on it and leave a line in the log.
        content->AddView(behind.Get(), Placed(0, 0, width, height));
        Frame();
    }
    // The root is taken out of the context while both are still alive, since members are destroyed
    // only after this body has run.
    ~DialogScene() { context.RemoveRootView(root.Get()); }

    // Begins a frame and lays the root out, without drawing. A closed dialog's popup leaves the
    // layer here, so tests call this between a close and the checks on an empty layer.
    void Frame()
    {
        context.BeginFrame(0.016f);
        context.UpdateRootView(root.Get());
    }
    InputManager& Input() { return *context.GetInputManager(); }
    PopupLayer& Layer() { return *root->GetPopupLayer(); }
    View* Focused() { return context.GetFocusManager()->FocusedView(); }
    bool Key(KeyCode key) { return Input().ProcessKeyDown(key, KeyModifiers::None, false, 1.0f); }
    // Returns whether the press was taken; the result of the release is dropped. The release
    // follows at the same point, so on a button the pair makes a click.
    bool Press(float x, float y)
    {
        const bool taken = Input().ProcessMouseDown(MouseButton::Left, x, y, 1.0f);
        Input().ProcessMouseUp(MouseButton::Left, x, y);
        return taken;
    }
    // Aims at the view's centre, so the view must be laid out first: a button of 80 x 36 is hit at
    // its local (40, 18), converted to root units. The move comes first so that hover is on the
    // view when the press arrives.
    void Click(View* view)
    {
        const core::Float2 at = view->LocalToScreen({view->Width() * 0.5f, view->Height() * 0.5f});
        Input().ProcessMouseMove(at.x, at.y);
        Press(at.x, at.y);
    }
    // Shows the dialog and logs its closed events as "closed:<result>".
    void Show(Dialog* dialog)
    {
        // Each call adds another handler, so use this once per dialog and call the dialog's own
        // Show for later showings; otherwise one close would be logged twice. The handler keeps a
        // pointer to the scene, which must outlive the dialog's last close.
        dialog->Closed.Add([this](Dialog*, DialogResult r) { log.push_back("closed:" + std::to_string(int(r))); });
        dialog->Show(&context);
    }
    // The log is shared with the probe behind, so only the lines that start with "closed:" are
    // picked out, in the order they were written.
    std::vector<std::string> Closes() const
    {
        std::vector<std::string> out;
        for (const std::string& line : log)
            if (line.rfind("closed:", 0) == 0)
                out.push_back(line);
        return out;
    }

    // The order of these members matters, as they are destroyed from last to first: the fonts
    // outlive the context that was given their service, and the log outlives the scene's reference
    // to the probe that writes to it.
    vgtest::VgTextFonts fonts;
    UIContext context{core::DefaultAllocator()};
    uitest::Log log;
    core::RefPtr<RootView> root;
    core::RefPtr<ViewGroup> content;
    core::RefPtr<ProbeView> behind;
};

// Buttons are indexed in the order they were added. In a Confirm dialog 0 is "OK" and 1 is
// "Cancel", and one added afterwards by a test is 2.
Button* ButtonAt(const Dialog& dialog, uint64_t index)
{
    return core::Cast<Button>(dialog.ButtonRow()->GetChildAt(index));
}

// Copies the UTF-8 bytes into a plain string so they compare with ordinary literals. The size is
// passed along, so no terminating zero is needed.
std::string TextOf(const Button* button)
{
    const core::StringView text = button->Text.Value().GetView();
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}

// Records the constraints of its first measure.
class RecordingDialog : public Dialog
{
public:
    using Dialog::Dialog;
    // One showing can measure more than once, so only the first constraints are kept. Setting the
    // flag back to false captures the next measure. The base call still runs, so the measured size
    // is the real one.
    void OnMeasure(const BoxConstraints& constraints) override
    {
        if (!recorded)
            first = constraints;
        recorded = true;
        Dialog::OnMeasure(constraints);
    }
    BoxConstraints first;
    bool recorded = false;
};

constexpr const char8_t* kShortMessage = u8"Unsaved progress will be lost.";

} // namespace

TEST(UiDialogs, ConfirmIsCentredWithItsButtonsAtTheRight)
{
    DialogScene s;
    ASSERT_TRUE(s.fonts.loaded);
    core::RefPtr<Dialog> dialog = Dialog::Confirm(core::DefaultAllocator(), u8"Quit the game?", kShortMessage);
    s.Show(dialog.Get());
    s.Frame();

    const core::Rectangle b = dialog->Bounds();
    EXPECT_GE(b.width, 250.0f);
    EXPECT_LE(b.width, 400.0f);
    EXPECT_GE(b.height, 120.0f);
    EXPECT_LE(b.height, 300.0f);
    ASSERT_EQ(s.Layer().PopupCount(), 1u);
    const PopupEntry& entry = s.Layer().EntryAt(0);
    EXPECT_EQ(entry.view.Get(), dialog.Get());
    // Centring leaves half the spare room on each side: a dialog 300 wide would start at (1280 -
    // 300) / 2 = 490.
    EXPECT_FLOAT_EQ(entry.x, (1280.0f - b.width) * 0.5f);
    EXPECT_FLOAT_EQ(entry.y, (720.0f - b.height) * 0.5f);
    EXPECT_TRUE(entry.modal);
    EXPECT_TRUE(entry.focusScope);
    EXPECT_FALSE(entry.closeOnClickOutside);
    EXPECT_FALSE(entry.extra);
    ASSERT_NE(s.Layer().Backdrop(), nullptr);
    EXPECT_EQ(s.Layer().Backdrop()->Parent(), &s.Layer());

    // Title, content, buttons; the title 24 high at the top inside the 12 by 10 inset.
    FlexLayout* body = dialog->Body();
    ASSERT_EQ(body->ChildCount(), 3u);
    EXPECT_EQ(body->GetChildAt(0), dialog->TitleLabel());
    EXPECT_EQ(body->GetChildAt(1), dialog->Content());
    EXPECT_EQ(body->GetChildAt(2), dialog->ButtonRow());
    // The inset of 12 applies left and right, so a dialog 300 wide has a title 276 wide.
    EXPECT_EQ(dialog->TitleLabel()->Bounds(), (core::Rectangle{12, 10, b.width - 24, 24}));
    EXPECT_EQ(body->Bounds(), (core::Rectangle{0, 0, b.width, b.height}));

    // "OK" then "Cancel" at the right end of the 36-unit row at the bottom, 8 apart.
    const core::Rectangle row = dialog->ButtonRow()->Bounds();
    EXPECT_EQ(row.height, 36.0f);
    EXPECT_EQ(row.y + row.height, b.height - 10.0f);
    ASSERT_EQ(dialog->ButtonRow()->ChildCount(), 2u);
    Button* ok = ButtonAt(*dialog, 0);
    Button* cancel = ButtonAt(*dialog, 1);
    ASSERT_TRUE(ok && cancel);
    EXPECT_EQ(TextOf(ok), "OK");
    EXPECT_EQ(TextOf(cancel), "Cancel");
    // Button bounds are relative to the row, so the last button's right edge equals the row's
    // width and not a position in the dialog.
    EXPECT_EQ(cancel->Bounds().x + cancel->Bounds().width, row.width);
    EXPECT_EQ(cancel->Bounds().x - (ok->Bounds().x + ok->Bounds().width), 8.0f);
    EXPECT_GT(ok->Bounds().x, 100.0f);
    // Showing the dialog moves focus to its first button, which is why Return alone can confirm
    // it.
    EXPECT_EQ(s.Focused(), ok);
}

TEST(UiDialogs, ASmallRootLimitsTheMaximaButNotTheMinima)
{
    DialogScene s(300, 200);
    core::RefPtr<RecordingDialog> dialog = core::MakeRef<RecordingDialog>(core::DefaultAllocator(), u8"Title");
    dialog->AddButton(u8"OK", DialogResult::Ok);
    s.Show(dialog.Get());
    // No frame has run yet, so Show itself must have measured the dialog. The maxima below are 0.8
    // of the root, 300 * 0.8 = 240 and 200 * 0.8 = 160, which puts the maximum width under the
    // minimum of 250.
    ASSERT_TRUE(dialog->recorded);
    EXPECT_EQ(dialog->first.minWidth, 250.0f);
    EXPECT_EQ(dialog->first.maxWidth, 240.0f);
    EXPECT_EQ(dialog->first.minHeight, 120.0f);
    EXPECT_EQ(dialog->first.maxHeight, 160.0f);
    // The minimum wins.
    EXPECT_EQ(dialog->MeasuredSize(), (core::Float2{250, 120}));
    // Centred with the size that won: (300 - 250) / 2 = 25 across and (200 - 120) / 2 = 40 down.
    EXPECT_EQ(s.Layer().EntryAt(0).x, 25.0f);
    EXPECT_EQ(s.Layer().EntryAt(0).y, 40.0f);

    // Changed limits ask for a new layout and apply to the next showing.
    dialog->MinWidth.SetValue(200.0f);
    EXPECT_TRUE(s.context.NeedsLayout());
    // Lets the next Show record afresh. The dialog is still open at that point, so it is measured
    // again with the new minimum while the layer keeps its single entry.
    dialog->recorded = false;
    dialog->Show(&s.context);
    EXPECT_EQ(dialog->first.minWidth, 200.0f);
    EXPECT_EQ(s.Layer().PopupCount(), 1u);
}

TEST(UiDialogs, EscapeAndButtonsCloseOnceWithTheirResult)
{
    struct Case
    {
        const char* name;
        // "esc", "ok", "cancel", "apply" (a button without a result), "return" (on the focused "OK").
        std::vector<std::string> actions;
        // The expected log lines, where 1 is DialogResult::Ok and 2 is DialogResult::Cancel. An
        // empty list means the dialog must stay open.
        std::vector<std::string> closes;
    };
    const Case cases[] = {
        {"Escape", {"esc"}, {"closed:2"}},
        {"OK", {"ok"}, {"closed:1"}},
        {"Cancel", {"cancel"}, {"closed:2"}},
        {"Return on the focused OK", {"return"}, {"closed:1"}},
        {"a button without a result", {"apply"}, {}},
        {"Escape, then OK in the same frame", {"esc", "ok"}, {"closed:2"}},
        {"OK, then Escape in the same frame", {"ok", "esc"}, {"closed:1"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DialogScene s;
        core::RefPtr<Dialog> dialog = Dialog::Confirm(core::DefaultAllocator(), u8"Quit?", kShortMessage);
        // Added after the two standard buttons, so their indexes 0 and 1 still hold. Its result
        // None makes a click run the handlers without closing the dialog.
        Button* apply = dialog->AddButton(u8"Apply", DialogResult::None);
        int clicks = 0;
        apply->Click.Add([&clicks](ButtonBase*) { ++clicks; });
        s.Show(dialog.Get());
        s.Frame();
        // No frame runs between the actions, so a second one still meets the popup of a dialog
        // that is already closing. The first result must win, and Escape must still count as
        // handled.
        for (const std::string& action : c.actions)
        {
            if (action == "esc")
                EXPECT_TRUE(s.Key(KeyCode::Escape));
            else if (action == "return")
                s.Key(KeyCode::Return);
            else
                s.Click(action == "ok" ? ButtonAt(*dialog, 0) : action == "cancel" ? ButtonAt(*dialog, 1) : apply);
        }
        // The popup goes at the next frame, not inside the handler.
        EXPECT_EQ(s.Layer().PopupCount(), 1u);
        s.Frame();
        EXPECT_EQ(s.Closes(), c.closes);
        const bool closed = !c.closes.empty();
        EXPECT_EQ(s.Layer().PopupCount(), closed ? 0u : 1u);
        // The closing state outlasts the popup's removal; it is cleared by the next Show.
        EXPECT_EQ(dialog->IsClosing(), closed);
        EXPECT_EQ(s.Layer().Backdrop()->Parent() != nullptr, !closed);
        if (!closed)
        {
            // The click did reach the button, so the dialog stayed open because of the missing
            // result and not because the press missed.
            EXPECT_EQ(clicks, 1);
            EXPECT_EQ(dialog->Result(), DialogResult::None);
        }
    }
}

TEST(UiDialogs, LaterClosesChangeNothingUntilTheNextShowing)
{
    DialogScene s;
    core::RefPtr<Dialog> dialog = Dialog::Alert(core::DefaultAllocator(), u8"Saved", u8"The game was saved.");
    s.Show(dialog.Get());
    // Only the first call counts. The two after it neither log another event nor replace the
    // stored Ok.
    dialog->Close(DialogResult::Ok);
    dialog->Close(DialogResult::None);
    dialog->Close(DialogResult::Cancel);
    EXPECT_EQ(s.Closes(), (std::vector<std::string>{"closed:1"}));
    EXPECT_EQ(dialog->Result(), DialogResult::Ok);
    s.Frame();
    EXPECT_EQ(s.Layer().PopupCount(), 0u);

    // Shown again it closes again; None reports the stored result.
    s.log.clear();
    // Called on the dialog directly because the logging handler from the first showing is still
    // attached. Show clears the closing state but keeps the stored result, so closing with None
    // below logs 1 again.
    dialog->Show(&s.context);
    EXPECT_FALSE(dialog->IsClosing());
    EXPECT_EQ(s.Layer().PopupCount(), 1u);
    dialog->Close(DialogResult::None);
    s.Frame();
    EXPECT_EQ(s.Closes(), (std::vector<std::string>{"closed:1"}));
    EXPECT_EQ(s.Layer().PopupCount(), 0u);
    // Showing an open dialog again keeps one entry.
    dialog->Show(&s.context);
    dialog->Show(&s.context);
    EXPECT_EQ(s.Layer().PopupCount(), 1u);
}

TEST(UiDialogs, FocusReturnsToWhereItWas)
{
    struct Case
    {
        const char* name;
        bool withButtons;
    };
    for (const Case& c : {Case{"with buttons", true}, Case{"without a focusable view", false}})
    {
        SCOPED_TRACE(c.name);
        DialogScene s;
        // Focus is given with the keyboard as its source so that the end of the test can check
        // both the view and the source are restored.
        s.context.GetFocusManager()->SetFocus(s.behind.Get(), FocusSource::Keyboard);
        core::RefPtr<Dialog> dialog = core::MakeRef<Dialog>(core::DefaultAllocator(), u8"Note");
        if (c.withButtons)
        {
            dialog->AddButton(u8"Yes", DialogResult::Ok);
            dialog->AddButton(u8"No", DialogResult::Cancel);
        }
        s.Show(dialog.Get());
        s.Frame();
        // With no buttons, focus falls to the dialog itself, which is focusable. The cast gives
        // both branches of the conditional a common pointer type.
        EXPECT_EQ(s.Focused(), c.withButtons ? static_cast<View*>(ButtonAt(*dialog, 0)) : dialog.Get());
        // Tab stays inside.
        s.Key(KeyCode::Tab);
        EXPECT_TRUE(PopupLayer::IsDescendant(s.Focused(), dialog.Get()));
        EXPECT_TRUE(s.Key(KeyCode::Escape));
        s.Frame();
        EXPECT_EQ(s.Focused(), s.behind.Get());
        EXPECT_EQ(s.context.GetFocusManager()->Source(), FocusSource::Keyboard);
    }
}

TEST(UiDialogs, ALongMessageWrapsAndIsMeasuredAgainAtTheFinalSize)
{
    DialogScene s;
    std::u8string longText;
    for (int i = 0; i < 24; ++i)
        longText += u8"The castle gates close at dusk and open again at dawn. ";
    struct Case
    {
        const char* name;
        std::u8string message;
        bool cut;
    };
    const Case cases[] = {
        {"a few lines", u8"The castle gates close at dusk and open again at dawn; travellers who arrive late "
                        u8"must wait outside the walls until the bells ring.",
         false},
        {"taller than the maximum", longText, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        core::RefPtr<Dialog> dialog = Dialog::Alert(core::DefaultAllocator(), u8"Notice",
                                                    core::StringView(c.message.data(), c.message.size()));
        s.Show(dialog.Get());
        auto* label = core::Cast<Label>(dialog->Content());
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->WordWrap.Value());
        // At the width limit, wrapped onto several lines.
        EXPECT_EQ(dialog->MeasuredSize().x, 400.0f);
        EXPECT_TRUE(label->MeasureCache().wrap);
        // The text wraps at the width left inside the insets, 400 - 24 = 376.
        EXPECT_EQ(label->MeasureCache().maxWidth, 400.0f - 24.0f);
        // The label keeps its full text height even when the dialog is capped, so the long message
        // measures over 300. The shorter one only has to exceed two font sizes, which shows it
        // wrapped.
        EXPECT_GT(label->MeasureCache().extent.y, c.cut ? 300.0f : 2.0f * label->ResolveFontSize());
        const float height = dialog->MeasuredSize().y;
        if (c.cut)
            EXPECT_EQ(height, 300.0f);
        else
        {
            EXPECT_GT(height, 120.0f);
            EXPECT_LT(height, 300.0f);
        }
        // The body was measured again at exactly the dialog's size, and so is laid out in it.
        EXPECT_EQ(dialog->Body()->MeasuredSize(), dialog->MeasuredSize());
        s.Frame();
        EXPECT_EQ(dialog->Body()->Bounds(), (core::Rectangle{0, 0, 400, height}));
        const core::Rectangle row = dialog->ButtonRow()->Bounds();
        // The button row keeps its place when the message is too tall: at the maximum height of
        // 300 it ends at 290, so the message gives way and the buttons stay reachable.
        EXPECT_EQ(row.y + row.height, height - 10.0f);
        // The scene is shared by both cases, so the dialog is closed and a frame run to empty the
        // layer before the next one opens.
        dialog->Close(DialogResult::Ok);
        s.Frame();
    }
}

TEST(UiDialogs, PressesOutsideReachNothingBeneath)
{
    DialogScene s;
    core::RefPtr<Dialog> dialog = Dialog::Confirm(core::DefaultAllocator(), u8"Quit?", kShortMessage);
    s.Show(dialog.Get());
    s.Frame();
    s.log.clear();
    // A dialog is at most 400 wide, so on this root it starts no further left than 440 and (20,
    // 20) is well outside. The press counts as taken although the probe never hears of it.
    EXPECT_TRUE(s.Press(20, 20));
    s.Input().ProcessMouseMove(30, 30);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty log.
    EXPECT_TRUE(s.log.empty()) << s.log.front();
    EXPECT_EQ(s.Input().HoveredId(), s.Layer().Id());
    EXPECT_EQ(s.Layer().PopupCount(), 1u);
    EXPECT_TRUE(PopupLayer::IsDescendant(s.Focused(), dialog.Get()));
    s.Frame();
    EXPECT_TRUE(s.Closes().empty());
}

TEST(UiDialogs, TheDialogFilterCanRefuseADialog)
{
    DialogScene s;
    Dialog* asked = nullptr;
    bool allow = false;
    // Both variables are captured by reference, so changing the flag later changes the answer for
    // the next showing.
    s.context.dialogFilter = [&](Dialog& d) {
        asked = &d;
        return allow;
    };
    core::RefPtr<Dialog> dialog = Dialog::Confirm(core::DefaultAllocator(), u8"Quit?", kShortMessage);
    s.Show(dialog.Get());
    EXPECT_EQ(asked, dialog.Get());
    // A refusal is reported from within Show, with no frame needed, as a close with Cancel.
    // Callers waiting for a result therefore still get one.
    EXPECT_EQ(s.Closes(), (std::vector<std::string>{"closed:2"}));
    EXPECT_EQ(dialog->Result(), DialogResult::Cancel);
    // The root may have no popup layer at this point, so it is peeked at first and a missing layer
    // counts as zero popups.
    EXPECT_EQ(s.root->PeekPopupLayer() ? s.Layer().PopupCount() : 0u, 0u);
    EXPECT_FALSE(dialog->IsAttached());
    s.Frame();

    s.log.clear();
    allow = true;
    dialog->Show(&s.context);
    EXPECT_EQ(s.Layer().PopupCount(), 1u);
    EXPECT_TRUE(s.Closes().empty());

    // Without an input root nothing opens and nothing closes.
    core::RefPtr<Dialog> other = Dialog::Alert(core::DefaultAllocator(), u8"A", u8"B");
    s.context.SetActiveInputRoot(nullptr);
    // Unlike a refusal by the filter, a missing input root produces no closed event, so a caller
    // gets no result from this showing.
    s.Show(other.Get());
    EXPECT_FALSE(other->IsAttached());
    EXPECT_TRUE(s.Closes().empty());
    s.context.SetActiveInputRoot(s.root.Get());
}

TEST(UiDialogs, ContentIsReplacedBetweenTheTitleAndTheButtons)
{
    core::RefPtr<Dialog> dialog = core::MakeRef<Dialog>(core::DefaultAllocator(), u8"Options");
    EXPECT_TRUE(dialog->TitleLabel()->Text.Value().GetView() == core::StringView(u8"Options"));
    // Only the title and the button row exist at first. Content is inserted between them as index
    // 1, moving the row to index 2.
    EXPECT_EQ(dialog->Body()->ChildCount(), 2u);
    EXPECT_EQ(dialog->VisualChildCount(), 1u);
    EXPECT_EQ(dialog->GetVisualChild(0), dialog->Body());
    EXPECT_EQ(dialog->GetVisualChild(1), nullptr);
    EXPECT_EQ(dialog->Body()->Parent(), dialog.Get());
    EXPECT_TRUE(dialog->IsFocusable());
    EXPECT_TRUE(dialog->ClipsContent());

    core::RefPtr<View> first = New<View>();
    core::RefPtr<View> second = New<View>();
    dialog->SetContent(first.Get());
    dialog->SetContent(second.Get());
    ASSERT_EQ(dialog->Body()->ChildCount(), 3u);
    EXPECT_EQ(dialog->Body()->GetChildAt(1), second.Get());
    // Replacing content detaches the old view, which the test's own reference keeps alive.
    EXPECT_EQ(first->Parent(), nullptr);
    // Setting content also changes the view's layout: it fills the width and takes the spare
    // height, which pushes the button row to the bottom.
    EXPECT_EQ(second->DeclaredLayout().width.value.mode, SizeMode::Fill);
    EXPECT_EQ(second->DeclaredLayout().flexGrow.value, 1.0f);
    // The same view again stays.
    dialog->SetContent(second.Get());
    ASSERT_EQ(dialog->Body()->ChildCount(), 3u);
    EXPECT_EQ(dialog->Body()->GetChildAt(1), second.Get());
    dialog->SetContent(nullptr);
    ASSERT_EQ(dialog->Body()->ChildCount(), 2u);
    EXPECT_EQ(dialog->Body()->GetChildAt(1), dialog->ButtonRow());
    EXPECT_EQ(dialog->Content(), nullptr);

    // A button taken out of the dialog, or outliving it, closes nothing.
    core::RefPtr<Button> kept(dialog->AddButton(u8"OK", DialogResult::Ok));
    int closes = 0;
    dialog->Closed.Add([&closes](Dialog*, DialogResult) { ++closes; });
    // The button still carries the result it was added with, but its click must not close a dialog
    // it no longer belongs to.
    dialog->ButtonRow()->RemoveView(kept.Get());
    kept->FireClick();
    EXPECT_EQ(closes, 0);
    dialog->ButtonRow()->AddView(kept.Get());
    // Drops the test's reference to the dialog while the button lives on through its own. The
    // click that follows must cope with its dialog being gone.
    dialog = nullptr;
    kept->FireClick();
}
