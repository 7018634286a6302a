// Check boxes, radio buttons and groups, switches and toggle buttons: state changes from scripted
// pointer and key input through the real input manager, the order of the events they publish,
// disabled controls, the group's single checked button (and its lifetime against its buttons'),
// sizes, the knob's place, the part drawables and the toggle button's content.
#include "ControlScene.h"

#include "Support/LiveBytesAllocator.h"

#include "Foundation/UiCore/Controls/CheckControls.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Drawable.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace foundation::ui {
namespace check_test {

using uitest::New;
using uitest::Utf8;
using Log = std::vector<std::string>;

// Logs every drawing with its rectangle and state.
class RecordingDrawable : public Drawable
{
public:
    // The log is borrowed and must exist whenever the drawable draws; the name is copied.
    explicit RecordingDrawable(Log* log, const char* name) : m_log(log), m_name(name) {}
    // The two entry points leave different endings, "plain" here and the number of the state in
    // DrawState, so a log line also tells which one the control called.
    void Draw(UIDrawContext&, const core::Rectangle& r) override { Record(r, "plain"); }
    void DrawState(UIDrawContext&, const core::Rectangle& r, ControlState state) override
    {
        Record(r, std::to_string(uint32_t(state)).c_str());
    }

private:
    void Record(const core::Rectangle& r, const char* state)
    {
        char line[96];
        // The %g format drops trailing zeros, which keeps the expected lines short, as in
        // "box(0,6,18,18):16". A line too long for the buffer would be cut off by snprintf.
        std::snprintf(line, sizeof line, "%s(%g,%g,%g,%g):%s", m_name.c_str(), double(r.x), double(r.y),
                      double(r.width), double(r.height), state);
        m_log->push_back(line);
    }
    Log* m_log;
    std::string m_name;
};

// Scripted input on a control placed at (10, 10) with size 120 x 30.
enum class Input
{
    Press,
    // Stands for a full press and release, not for a release alone.
    Release,
    SecondaryPress,
    Space,
    Return,
    Escape,
    // Calls OnActivate directly, without any input event.
    Activate,
};

struct Outcome
{
    bool checked;
    bool taken; // the event was marked handled
};

// Sends one input to the view and returns the state after it. The state is read through a callback
// so that the same code serves all four control types.
Outcome Apply(uitest::ControlScene& scene, View& view, Input input, const std::function<bool()>& checked)
{
    // Stays false for Activate, which has no event that could be marked handled.
    bool taken = false;
    switch (input)
    {
    case Input::Press:
        scene.Down(20, 20);
        taken = scene.Input().MouseRecord().handled;
        break;
    case Input::Release:
        scene.Down(20, 20);
        scene.Up(20, 20);
        // Read after the release, so this reports whether the release was handled and not the
        // press before it.
        taken = scene.Input().MouseRecord().handled;
        break;
    case Input::SecondaryPress:
        scene.Down(20, 20, MouseButton::Right);
        taken = scene.Input().MouseRecord().handled;
        break;
    case Input::Space:
    case Input::Return:
    case Input::Escape:
    {
        // Each of the three keys first gives the view the focus, the state in which it would
        // receive keys from a user.
        scene.Focus(&view);
        const KeyCode key = input == Input::Space ? KeyCode::Space : input == Input::Return ? KeyCode::Return
                                                                                            : KeyCode::Escape;
        // Return left unhandled activates the view; ask the view itself whether it took the key.
        KeyEventArgs e;
        e.key = key;
        view.OnKeyDown(e);
        taken = e.handled;
        break;
    }
    case Input::Activate: view.OnActivate(); break;
    }
    return {checked(), taken};
}

// Check boxes and switches flip on the press. A radio button can be switched on but not off by
// input, and when already checked it leaves the event unhandled. A toggle button takes the press
// but flips on the release.
TEST(UiCheckControls, InputChangesTheStateOnlyAsEachControlAllows)
{
    struct Case
    {
        const char* control;
        Input input;
        bool initially;
        Outcome outcome;
    };
    const Case cases[] = {
        {"CheckBox", Input::Press, false, {true, true}},
        {"CheckBox", Input::Press, true, {false, true}},
        {"CheckBox", Input::SecondaryPress, false, {false, false}},
        {"CheckBox", Input::Space, false, {true, true}},
        {"CheckBox", Input::Return, true, {false, true}},
        {"CheckBox", Input::Escape, false, {false, false}},
        {"CheckBox", Input::Activate, false, {true, false}},
        {"RadioButton", Input::Press, false, {true, true}},
        {"RadioButton", Input::Press, true, {true, false}},
        {"RadioButton", Input::SecondaryPress, false, {false, false}},
        {"RadioButton", Input::Space, false, {true, true}},
        {"RadioButton", Input::Space, true, {true, false}},
        {"RadioButton", Input::Activate, false, {true, false}},
        {"ToggleSwitch", Input::Press, false, {true, true}},
        {"ToggleSwitch", Input::Return, true, {false, true}},
        {"ToggleSwitch", Input::Escape, true, {true, false}},
        {"ToggleSwitch", Input::SecondaryPress, true, {true, false}},
        {"ToggleButton", Input::Press, false, {false, true}},
        {"ToggleButton", Input::Release, false, {true, true}},
        {"ToggleButton", Input::Release, true, {false, true}},
        {"ToggleButton", Input::Space, false, {true, true}},
        {"ToggleButton", Input::Escape, false, {false, false}},
        {"ToggleButton", Input::Activate, true, {false, false}},
    };
    for (const Case& c : cases)
    {
        uitest::ControlScene scene;
        core::RefPtr<View> view;
        std::function<bool()> checked;
        std::function<void(bool)> set;
        // Copied into a std::string so that the comparisons below look at the characters and not
        // at pointers.
        const std::string control = c.control;
        if (control == "CheckBox")
        {
            core::RefPtr<CheckBox> v = New<CheckBox>(Utf8("Box"), c.initially);
            // The lambda holds a plain pointer; the object stays alive through `view`, which takes
            // over the reference when this block ends.
            checked = [p = v.Get()] { return p->IsChecked.Value(); };
            view = v;
        }
        else if (control == "RadioButton")
        {
            core::RefPtr<RadioButton> v = New<RadioButton>(Utf8("Radio"));
            v->IsChecked.SetValue(c.initially);
            checked = [p = v.Get()] { return p->IsChecked.Value(); };
            view = v;
        }
        else if (control == "ToggleSwitch")
        {
            core::RefPtr<ToggleSwitch> v = New<ToggleSwitch>(Utf8("Switch"));
            v->IsChecked.SetValue(c.initially);
            checked = [p = v.Get()] { return p->IsChecked.Value(); };
            view = v;
        }
        else
        {
            core::RefPtr<ToggleButton> v = New<ToggleButton>(Utf8("Toggle"));
            v->IsChecked.SetValue(c.initially);
            checked = [p = v.Get()] { return p->IsChecked.Value(); };
            view = v;
        }
        scene.Place(view, 10, 10, 120, 30);
        const std::string name = control + " input " + std::to_string(int(c.input)) + " from " +
                                 (c.initially ? "checked" : "unchecked");
        const Outcome got = Apply(scene, *view, c.input, checked);
        EXPECT_EQ(got.checked, c.outcome.checked) << name;
        // Activation has no handled flag to compare, so its `taken` value in the table means
        // nothing.
        if (c.input != Input::Activate)
        {
            EXPECT_EQ(got.taken, c.outcome.taken) << name;
        }

        // Disabled, nothing changes whatever the input.
        uitest::ControlScene still;
        // The same view moves to a second scene because the first may still have a button held
        // down, as after Press. The disabled run then starts with no press, hover or focus from
        // the enabled one.
        still.Place(view, 10, 10, 120, 30);
        view->SetEnabled(false);
        // The starting point is whatever the first run left. A check box pressed from unchecked is
        // now checked, and must still be checked after the disabled input.
        const bool before = checked();
        Apply(still, *view, c.input, checked);
        EXPECT_EQ(checked(), before) << name << ", disabled";
    }
}

TEST(UiCheckControls, CheckBoxTogglesOnThePressAndPublishesEveryChange)
{
    uitest::ControlScene scene;
    CheckBox* box = scene.Place(New<CheckBox>(Utf8("Box")), 10, 10, 120, 30);
    Log log;
    // The prefix checks the sender: a publisher other than this box would be logged as "?:".
    box->CheckedChanged.Add([&](CheckBox* b, bool v) { log.push_back((b == box ? "box:" : "?:") + std::to_string(v)); });
    scene.Down(20, 20);
    EXPECT_EQ(log, (Log{"box:1"})) << "before the release";
    scene.Up(20, 20);
    EXPECT_EQ(log, (Log{"box:1"})) << "the release changes nothing";
    box->IsChecked.SetValue(false);
    // Setting the value it already has publishes nothing, so the log gains a single "box:0" from
    // the two calls.
    box->IsChecked.SetValue(false);
    EXPECT_EQ(log, (Log{"box:1", "box:0"})) << "programmatic changes too, once per change";
    EXPECT_EQ(box->Cursor(), CursorType::Hand);
    EXPECT_TRUE(box->IsFocusable() && box->IsTabStop());
}

// Both events write to one log, so their order can be checked and not just their number.
TEST(UiToggleButton, AClickPublishesTheChangeThenTheClickAndKeysOnlyTheChange)
{
    uitest::ControlScene scene;
    ToggleButton* toggle = scene.Place(New<ToggleButton>(Utf8("Bold")), 10, 10, 120, 30);
    Log log;
    toggle->CheckedChanged.Add([&](ToggleButton*, bool v) { log.push_back("checked:" + std::to_string(v)); });
    toggle->Click.Add([&](ButtonBase*) { log.push_back("click"); });
    scene.Down(20, 20);
    scene.Up(20, 20);
    // The change comes first, so a click handler already finds the new value in IsChecked.
    EXPECT_EQ(log, (Log{"checked:1", "click"}));
    // The pointer is still over the button, hence Hover. Pressed ended with the release, and a
    // click with the pointer does not show the Focused state.
    EXPECT_EQ(toggle->GetControlState(), ControlState::Hover | ControlState::Checked);
    log.clear();
    scene.Focus(toggle);
    EXPECT_TRUE(scene.Key(KeyCode::Space));
    // The key flips the state back from checked and raises no click, unlike a plain Button, where
    // Space clicks.
    EXPECT_EQ(log, (Log{"checked:0"}));
    log.clear();
    scene.Down(20, 20);
    scene.Move(300, 200);
    scene.Up(300, 200);
    EXPECT_TRUE(log.empty()) << "released away: neither";
}

// ---------------------------------------------------------------- RadioGroup

struct Group
{
    // Builds a group of three buttons whose events, and the group's own, go to one log. The group
    // and its buttons come from the given allocator, so a counting allocator sees all of them.
    explicit Group(uitest::ControlScene& scene, core::IAllocator& allocator = core::DefaultAllocator())
        : group(core::MakeRef<RadioGroup>(allocator))
    {
        for (const char* name : {"a", "b", "c"})
        {
            core::RefPtr<RadioButton> b = core::MakeRef<RadioButton>(allocator, Utf8(name));
            // The log outlives the fixture: a button may outlive both.
            b->CheckedChanged.Add([log = logRef, name](RadioButton*, bool v) {
                // The captured name points to a string literal, so like the shared log it stays
                // valid for a button that outlives the fixture.
                log->push_back(std::string(name) + ":" + std::to_string(v));
            });
            group->AddRadioButton(b.Get());
            // Borrowed pointers: the group's child references keep the buttons alive. A test that
            // takes a button out must hold a reference of its own.
            buttons.push_back(b.Get());
        }
        group->CheckedButtonChanged.Add([log = logRef](RadioGroup*, RadioButton* b) {
            // The group may report a null button, which is logged as "group:none".
            log->push_back("group:" + (b ? uitest::Str(b->Text.Value().GetView()) : std::string("none")));
        });
        scene.stage->AddView(group.Get());
        // Lays the group out, so that tests can ask a button for its place on the screen.
        scene.context.UpdateRootView(scene.root.Get());
    }

    std::shared_ptr<Log> logRef = std::make_shared<Log>();
    // Bound to the object logRef points to, so logRef must stay declared above it: members are
    // initialised in the order of their declaration.
    Log& log = *logRef;
    core::RefPtr<RadioGroup> group;
    std::vector<RadioButton*> buttons;
};

TEST(UiRadioGroup, CheckingOneUnchecksTheOtherBeforeTheGroupPublishes)
{
    uitest::ControlScene scene;
    Group g(scene);
    EXPECT_TRUE(g.group->IsColumn());
    EXPECT_EQ(g.group->Spacing(), 4.0f);
    EXPECT_EQ(g.group->CheckedButton(), nullptr);
    g.buttons[0]->IsChecked.SetValue(true);
    EXPECT_EQ(g.log, (Log{"a:1", "group:a"}));
    g.log.clear();
    // The second button by the pointer: its row is below the first (20 high, spacing 4).
    const core::Float2 at = g.buttons[1]->LocalToScreen({5, 5});
    // The second row starts at 20 + 4 = 24 from the top of the group, so the local point (5, 5) is
    // at 29 there, inside the second button.
    scene.Down(at.x, at.y);
    // The pressed button reports itself, the group then unchecks the old one, and the group's own
    // event comes last. A handler of that event therefore finds exactly one grouped button
    // checked.
    EXPECT_EQ(g.log, (Log{"b:1", "a:0", "group:b"}));
    EXPECT_EQ(g.group->CheckedButton(), g.buttons[1]);
    EXPECT_FALSE(g.buttons[0]->IsChecked.Value());
}

// CheckAt counts all children and not just radio buttons: 0 to 2 are the grouped buttons, 3 is the
// check box added here, and 99 is past the end.
TEST(UiRadioGroup, CheckAtSkipsOtherChildrenAndClearCheckPublishesNothingFromTheGroup)
{
    uitest::ControlScene scene;
    Group g(scene);
    core::RefPtr<CheckBox> other = New<CheckBox>(Utf8("other"));
    g.group->AddView(other.Get());
    g.group->CheckAt(3);
    g.group->CheckAt(99);
    EXPECT_FALSE(other->IsChecked.Value());
    EXPECT_TRUE(g.log.empty()) << "a child that is no radio button, and no child at all";
    g.group->CheckAt(2);
    EXPECT_EQ(g.log, (Log{"c:1", "group:c"}));
    g.log.clear();
    g.group->CheckAt(2);
    EXPECT_TRUE(g.log.empty()) << "already checked";
    // ClearCheck unchecks the button, which publishes its own change as usual, but there is no
    // "group:none" line. Code that follows only the group's event does not learn of the clearing.
    g.group->ClearCheck();
    EXPECT_EQ(g.group->CheckedButton(), nullptr);
    EXPECT_EQ(g.log, (Log{"c:0"})) << "the button reports, the group does not";
    for (RadioButton* b : g.buttons)
        EXPECT_FALSE(b->IsChecked.Value());
    // A radio button added as a plain child stays independent.
    core::RefPtr<RadioButton> plain = New<RadioButton>(Utf8("plain"));
    // AddRadioButton is what makes a button part of the group. Added with AddView it is laid out
    // as a child, but checking it does not uncheck the others.
    g.group->AddView(plain.Get());
    g.buttons[0]->IsChecked.SetValue(true);
    plain->IsChecked.SetValue(true);
    EXPECT_EQ(g.group->CheckedButton(), g.buttons[0]);
    // Two radio buttons below the same parent are now checked at once, since one of them is not
    // grouped.
    EXPECT_TRUE(g.buttons[0]->IsChecked.Value());
}

TEST(UiRadioGroup, AButtonLeavingOrOutlivingItsGroupNeverReachesIt)
{
    // Declared outside the block so that it outlives the scene, the group and the buttons, and can
    // be read after they are gone.
    test::LiveBytesAllocator live;
    {
        uitest::ControlScene scene;
        // Declared outside the inner block so that this button survives the group that is created
        // and destroyed inside it.
        core::RefPtr<RadioButton> kept;
        {
            Group g(scene, live);
            g.buttons[1]->IsChecked.SetValue(true);
            g.log.clear();
            // Removing the checked button forgets it quietly and ends its subscription.
            core::RefPtr<RadioButton> removed(g.buttons[1]);
            // `removed` holds the button through the removal, so it can be checked and unchecked
            // afterwards to see whether the group still listens.
            g.group->RemoveView(removed.Get());
            EXPECT_EQ(g.group->CheckedButton(), nullptr);
            // One of the three has left; the other two stay grouped.
            EXPECT_EQ(g.group->GroupedCount(), 2u);
            EXPECT_TRUE(g.log.empty());
            removed->IsChecked.SetValue(false);
            removed->IsChecked.SetValue(true);
            // The button's own handler still writes these lines. With a live subscription a
            // "group:b" line would follow "b:1".
            EXPECT_EQ(g.log, (Log{"b:0", "b:1"})) << "the group no longer hears it";
            EXPECT_EQ(g.group->CheckedButton(), nullptr);
            // Drops the last reference, so the memory of this button is returned while the group
            // still exists.
            removed = nullptr;

            // Moving a grouped button into another group ungroups it as well.
            core::RefPtr<ViewGroup> elsewhere = core::MakeRef<ViewGroup>(live);
            // AddView takes the button out of its old parent, and that must end the grouping just
            // as RemoveView does. The count falls from 2 to 1.
            elsewhere->AddView(g.buttons[2]);
            EXPECT_EQ(g.group->GroupedCount(), 1u);

            // The group goes first while a button is still held elsewhere.
            kept = core::RefPtr<RadioButton>(g.buttons[0]);
            // The stage gives up its reference here; the fixture holds the last one and releases
            // it at the end of the block.
            scene.stage->RemoveView(g.group.Get());
            g.log.clear();
        }
        // The group is destroyed; a click on the button it left must not call into it.
        scene.stage->AddView(kept.Get(), uitest::Placed(0, 0, 100, 20));
        scene.context.UpdateRootView(scene.root.Get());
        // The button was unchecked until now, so this press changes its state and runs its
        // CheckedChanged handlers. A subscription left behind by the group would be called on a
        // destroyed object.
        scene.Down(5, 5);
        EXPECT_TRUE(kept->IsChecked.Value());
        EXPECT_EQ(kept->Parent(), scene.stage.Get());
        scene.stage->RemoveView(kept.Get());
    }
    // Read after the block has closed, when the scene and all references are gone. A cycle between
    // the group and its buttons' handlers would leave bytes here.
    EXPECT_EQ(live.live, 0u) << "the group, its buttons and their handlers gave everything back";
}

// ---------------------------------------------------------------- sizes and drawing

TEST(UiCheckControls, SizesFollowTheBoxOrTrackAndTheText)
{
    struct Case
    {
        const char* name;
        // A factory and not a ready view, so that each control is created inside the loop, next to
        // the scene it is measured in.
        std::function<core::RefPtr<View>()> make;
        // The width is box or track, gap and text; the height is the larger of box and line. A
        // check box with "abc" is 18 + 6 + 24 = 48 wide and max(18, 20) = 20 high.
        core::Float2 size;
    };
    const Case cases[] = {
        {"check box without text", [] { return core::RefPtr<View>(New<CheckBox>()); }, {18, 18}},
        {"check box with text", [] { return core::RefPtr<View>(New<CheckBox>(Utf8("abc"))); }, {18 + 6 + 24, 20}},
        {"check box, \"spacing\" 10",
         [] {
             core::RefPtr<CheckBox> b = New<CheckBox>(Utf8("abc"));
             // Replaces the default gap of 6, so the width becomes 18 + 10 + 24 = 52 and the
             // height is unchanged.
             b->SetStyle(StyleProperty::Spacing, 10.0f);
             return core::RefPtr<View>(b);
         },
         {18 + 10 + 24, 20}},
        {"check box, a 30 box",
         [] {
             core::RefPtr<CheckBox> b = New<CheckBox>(Utf8("abc"));
             // Setting the width alone also makes the box 30 high: the box is square, and at 30 it
             // is taller than the 20-unit line.
             b->SetPartStyle(u8"box", StyleProperty::Width, 30.0f);
             return core::RefPtr<View>(b);
         },
         {30 + 6 + 24, 30}},
        {"check box, FontSize 32",
         [] {
             core::RefPtr<CheckBox> b = New<CheckBox>(Utf8("abc"));
             // Twice the default size doubles the text to 48 x 40, while the box keeps its 18
             // units. The text now sets the height.
             b->FontSize.SetValue(32.0f);
             return core::RefPtr<View>(b);
         },
         {18 + 6 + 48, 40}},
        {"radio button with text", [] { return core::RefPtr<View>(New<RadioButton>(Utf8("abc"))); }, {18 + 8 + 24, 20}},
        {"switch without text", [] { return core::RefPtr<View>(New<ToggleSwitch>()); }, {44, 24}},
        {"switch with text", [] { return core::RefPtr<View>(New<ToggleSwitch>(Utf8("abc"))); }, {44 + 8 + 24, 24}},
    };
    for (const Case& c : cases)
    {
        uitest::ControlScene scene;
        core::RefPtr<View> view = c.make();
        scene.stage->AddView(view.Get());
        view->Measure({});
        EXPECT_EQ(view->MeasuredSize().x, c.size.x) << c.name;
        EXPECT_EQ(view->MeasuredSize().y, c.size.y) << c.name;
        // At most 20 wide and 10 high. A check box without text stays 18 wide because it already
        // fits, and all the others are cut to 20.
        view->Measure({0, 20, 0, 10});
        EXPECT_EQ(view->MeasuredSize().x, std::min(c.size.x, 20.0f)) << c.name << ", clamped";
        EXPECT_EQ(view->MeasuredSize().y, 10.0f) << c.name << ", clamped";
    }
    // Detached, the text is not measured.
    const core::RefPtr<CheckBox> detached = New<CheckBox>(Utf8("abc"));
    detached->Measure({});
    // Without a context there is no font service, so the width is that of the box alone.
    EXPECT_EQ(detached->MeasuredSize().x, 18.0f);
}

TEST(UiToggleSwitch, TheKnobSitsTwoFromTheEndItsStateNames)
{
    uitest::ControlScene scene;
    ToggleSwitch* sw = scene.Place(New<ToggleSwitch>(), 0, 0, 44, 40);
    const core::Rectangle track = sw->TrackRect();
    // The 24-unit track is centred in the height of 40: (40 - 24) / 2 = 8.
    EXPECT_TRUE(track == core::Rectangle(0, 8, 44, 24));
    // The 20-unit knob lies 2 inside the track at the top as well, at 8 + 2 = 10. Checked, its
    // left edge is 44 - 2 - 20 = 22.
    EXPECT_TRUE(sw->KnobRect() == core::Rectangle(2, 10, 20, 20)) << "unchecked: 2 from the left";
    sw->IsChecked.SetValue(true);
    const core::Rectangle on = sw->KnobRect();
    EXPECT_TRUE(on == core::Rectangle(22, 10, 20, 20));
    EXPECT_EQ(track.x + track.width - (on.x + on.width), 2.0f) << "checked: 2 from the right";

    // Part drawables replace the fallbacks, drawn plainly with the checked look's rectangles.
    Log log;
    sw->SetPartStyle(u8"track", StyleProperty::Background, New<RecordingDrawable>(&log, "track"));
    sw->SetPartStyle(u8"knob", StyleProperty::Background, New<RecordingDrawable>(&log, "knob"));
    scene.Frame();
    // The track is drawn before the knob, which therefore lies on top. Both go through Draw and
    // not DrawState, so a drawable for these parts is not told the state.
    EXPECT_EQ(log, (Log{"track(0,8,44,24):plain", "knob(22,10,20,20):plain"}));
}

TEST(UiCheckControls, BoxAndMarkPartsDrawInTheBoxAndTheTextFollowsIt)
{
    struct Case
    {
        const char* name;
        bool radio;
        bool checked;
        Log drawn;
        // The text starts after the box and its gap: 18 + 6 = 24 for the check box and 18 + 8 = 26
        // for the radio button.
        float textX;
    };
    // 18-unit box centred in 30: at y 6. Checked is state 16.
    const Case cases[] = {
        {"check box", false, false, {"box(0,6,18,18):0"}, 24},
        {"checked check box", false, true, {"box(0,6,18,18):16", "checkmark(0,6,18,18):plain"}, 24},
        {"radio button", true, false, {"box(0,6,18,18):0"}, 26},
        {"checked radio button", true, true, {"box(0,6,18,18):16", "mark(0,6,18,18):plain"}, 26},
    };
    for (const Case& c : cases)
    {
        uitest::ControlScene scene;
        Log log;
        // The common base of both controls, so that the steps after the construction are the same
        // for both.
        core::RefPtr<CheckableTextView> view;
        if (c.radio)
            view = New<RadioButton>(Utf8("abc"));
        else
            view = New<CheckBox>(Utf8("abc"));
        view->IsChecked.SetValue(c.checked);
        view->SetPartStyle(u8"box", StyleProperty::Background, New<RecordingDrawable>(&log, "box"));
        // Both mark parts are set on both controls. The log then shows that the check box draws
        // "checkmark", the radio button draws "mark", and neither draws one while unchecked.
        view->SetPartStyle(u8"checkmark", StyleProperty::Background, New<RecordingDrawable>(&log, "checkmark"));
        view->SetPartStyle(u8"mark", StyleProperty::Background, New<RecordingDrawable>(&log, "mark"));
        scene.Place(view, 0, 0, 120, 30);
        scene.Frame();
        // The box receives its state through DrawState, as 0 or 16, while the mark is drawn
        // plainly and just when checked. The mark comes second, over the box.
        EXPECT_EQ(log, c.drawn) << c.name;
        const std::vector<uitest::DrawnLine> lines = scene.fonts.log.Lines();
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].text, "abc") << c.name;
        EXPECT_EQ(lines[0].x, c.textX) << c.name;
    }
}

TEST(UiToggleButton, ItsLabelContentIsSizedInThePaddingAndCentred)
{
    uitest::ControlScene scene;
    const core::RefPtr<ToggleButton> toggle = New<ToggleButton>(Utf8("ab"));
    scene.stage->AddView(toggle.Get());
    // Attaches and lays out the button together with its content, which the context and size
    // checks below need.
    scene.context.UpdateRootView(scene.root.Get());
    Label* label = core::Cast<Label>(toggle->Content());
    // Stops the test here if the content is not a Label, since the pointer is used from the next
    // line on.
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Context(), &scene.context) << "attached through the button";
    EXPECT_EQ(toggle->MeasuredSize().x, 12 + 16 + 12.0f);
    EXPECT_EQ(toggle->MeasuredSize().y, 8 + 20 + 8.0f);

    toggle->SetStyle(StyleProperty::FontSize, 32.0f);
    scene.stage->RemoveView(toggle.Get());
    // `toggle` still holds the button, so the label is alive and has merely lost its context.
    EXPECT_EQ(label->Context(), nullptr) << "the content leaves with its button";
    scene.Place(toggle, 0, 0, 200, 100);
    // The label's font size is an optional value. It must be set before the next line may read it.
    ASSERT_TRUE(label->FontSize.Value());
    EXPECT_EQ(*label->FontSize.Value(), 32.0f) << "the button's font size";
    // At font size 32 "ab" measures 32 x 40. Centred in 200 x 100 it starts at (84, 30).
    EXPECT_TRUE(label->Bounds() == core::Rectangle((200 - 32) / 2.0f, (100 - 40) / 2.0f, 32, 40));

    // Replacing the content lets the old one leave the context.
    const core::RefPtr<View> old(label);
    // `old` keeps the first label alive through the replacement; otherwise the check on the next
    // line could read a destroyed object.
    toggle->SetContent(New<Label>(Utf8("x")));
    EXPECT_EQ(old->Context(), nullptr);
    // The new label must be both the content and the child of the button, or it would be set
    // without being part of the tree.
    EXPECT_EQ(toggle->ContentChild(), toggle->Content());
}

} // namespace check_test
} // namespace foundation::ui
