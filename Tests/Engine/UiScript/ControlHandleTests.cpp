// Label, Button, Slider and ProgressBar handles through their reflection thunks: what each setter
// stores and whom it tells (equal values tell nobody, a nested change is ignored), the slider's
// range, step and NaN rules as a table, the progress bar's clamp, kinds and empty handles, and the
// delivery of handlers (queued on an attached control, at once on a detached one; order, doubles,
// disabled buttons, a raise that registers more handlers).
#include "UiScriptTestSupport.h"

#include "Foundation/Script/ScriptDelegate.h"
#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/CheckControls.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/Slider.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace uiscripttest {
namespace {

namespace fs = foundation::script;

// A native stand-in for a script function: counts its calls and runs an optional body.
class CountingDelegate final : public fs::IScriptDelegate
{
public:
    // The log is borrowed, so it must outlive every call of the delegate; null keeps only the
    // counts. Delegates that share one log under different tags let a test compare the order of
    // calls across handlers.
    explicit CountingDelegate(std::vector<std::string>* log = nullptr, std::string tag = {})
        : m_log(log), m_tag(std::move(tag))
    {
    }
    // Counts before it runs the body, so a body that raises or registers something sees its own
    // call already counted. Arguments are summed over all calls and not read. The empty variant
    // returned is a success without a value.
    core::Result<core::Variant, core::ErrorCode> Invoke(core::Span<const core::Variant> arguments) override
    {
        ++calls;
        argumentCount += arguments.Size();
        if (m_log)
            m_log->push_back(m_tag);
        if (body)
            body();
        return core::Variant();
    }
    uint32_t calls = 0;
    uint64_t argumentCount = 0;
    // Read anew at each call, so a test may replace it after the delegate has been registered. It
    // may stay empty. Whatever it captures by reference must live until the last raise or frame
    // that can run it.
    std::function<void()> body;

private:
    std::vector<std::string>* m_log;
    std::string m_tag;
};

core::RefPtr<CountingDelegate> Counter(std::vector<std::string>* log = nullptr, std::string tag = {})
{
    return New<CountingDelegate>(log, std::move(tag));
}

// Wraps the delegate as a pointer to the IScriptDelegate interface, because the thunks check the
// variant's type: a RefPtr to a View is refused with InvalidArgument further down.
core::Variant Handler(const core::RefPtr<CountingDelegate>& d)
{
    return core::Variant::From(core::RefPtr<fs::IScriptDelegate>(d.Get()));
}

// Takes the length from the string instead of searching for a terminator, which suits the texts of
// 64 KiB and more used at the end.
core::Variant Str(const std::string& text)
{
    return core::Variant::From(core::String(core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size())));
}

// One control of each kind under the tree's group. The base Tree is built before these members, so
// its group already exists when the initialisers call Attach. The pointers kept here let a test go
// on using a control after removing it from the group.
struct Controls : Tree
{
    core::RefPtr<ui::Label> label = Attach(New<ui::Label>());
    core::RefPtr<ui::Button> button = Attach(New<ui::Button>());
    core::RefPtr<ui::Slider> slider = Attach(New<ui::Slider>());
    core::RefPtr<ui::ProgressBar> bar = Attach(New<ui::ProgressBar>());

    // Returns the view it was given, so it serves both as a member initialiser and for further
    // controls that a single test adds, such as the toggle button.
    template <typename T>
    core::RefPtr<T> Attach(core::RefPtr<T> view)
    {
        group->AddView(view.Get());
        return view;
    }
};

TEST(UiScriptLabel, TextAndColourNotifyOnlyOnChangeAndNeverNested)
{
    Controls t;
    us::Label label(t.label);
    std::vector<std::string> texts;
    uint32_t colours = 0;
    // The listener writes to the label from inside its own notification. Were that write let
    // through, texts would also hold "nested"; the single "score" after two equal calls shows that
    // neither the nested nor the repeated write was told.
    t.label->Text.Changed.Add([&](core::String text) {
        texts.push_back(Text(text.GetView()));
        label.setText(core::String(u8"nested")); // ignored while the text notifies
    });
    t.label->TextColor.Changed.Add([&](core::Optional<core::Color>) { ++colours; });

    ASSERT_TRUE(Call(label, "setText", {S("score")}).HasValue());
    ASSERT_TRUE(Call(label, "setText", {S("score")}).HasValue());
    EXPECT_EQ(texts, std::vector<std::string>{"score"}) << "an equal text tells nobody";
    EXPECT_EQ(Text(As<core::String>(Read(label, "text")).GetView()), "score");

    // With no colour set, the handle reads the one from the style: 220, 225 and 235 divided by 255
    // as floats, with alpha 1. The same red must come back once a set colour is cleared.
    const core::Color fallback = As<core::Color>(Read(label, "textColor"));
    EXPECT_EQ(fallback.r, 0.8627451f);
    EXPECT_EQ(fallback.g, 0.88235295f);
    EXPECT_EQ(fallback.b, 0.92156863f);
    EXPECT_EQ(fallback.a, 1.0f);
    ASSERT_TRUE(Call(label, "clearTextColor").HasValue());
    EXPECT_EQ(colours, 0u) << "nothing to clear";
    // Two channels lie outside 0 to 1 and must be stored as they are. The notices add up to 0
    // after clearing nothing, 1 after both equal sets and 2 after the clear that removes a colour.
    const core::Color bright{2.0f, -1.0f, 0.5f, 1.0f};
    ASSERT_TRUE(Call(label, "setTextColor", {core::Variant::From(bright)}).HasValue());
    t.Frame(0.0f);
    ASSERT_TRUE(Call(label, "setTextColor", {core::Variant::From(bright)}).HasValue());
    EXPECT_EQ(colours, 1u) << "the same colour tells nobody";
    const core::Color stored = As<core::Color>(Read(label, "textColor"));
    EXPECT_EQ(stored.r, 2.0f) << "not clamped";
    EXPECT_EQ(stored.g, -1.0f);
    ASSERT_TRUE(Call(label, "clearTextColor").HasValue());
    EXPECT_EQ(colours, 2u);
    EXPECT_EQ(As<core::Color>(Read(label, "textColor")).r, 0.8627451f) << "the style's colour again";

    EXPECT_EQ(Call(label, "setText", {F(1.0f)}).Error(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Call(label, "setTextColor", {S("red")}).Error(), core::ErrorCode::InvalidArgument);
    // As a property the text is read-only: its set thunk exists but answers NotSupported, so a
    // script has to write through setText.
    EXPECT_EQ(FindProperty(core::TypeOf<us::Label>(), "text")->set(core::Instance(&label, &core::TypeOf<us::Label>()), S("x")).Code(),
              core::ErrorCode::NotSupported);
}

TEST(UiScriptControls, EmptyHandlesAndOtherKindsReadNeutralValuesAndChangeNothing)
{
    Controls t;
    core::RefPtr<ui::ToggleButton> toggle = t.Attach(New<ui::ToggleButton>(core::StringView(u8"On")));
    us::Label empty;
    us::Label notLabel(t.button);
    us::Button emptyButton;
    // A toggle button offers the click but not the text of a ui::Button, so this one handle reads
    // an empty text and still registers a click handler.
    us::Button onToggle(toggle);
    us::Slider emptySlider;
    us::Slider notSlider(t.bar);
    us::ProgressBar notBar(t.slider);
    for (us::Label* l : {&empty, &notLabel})
    {
        EXPECT_EQ(Text(l->text().GetView()), "");
        const core::Color c = l->textColor();
        // Alpha is part of the sum: an unusable handle reads zero in all channels, whereas the
        // style's fallback colour with its alpha of 1 would fail here.
        EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f);
        l->setText(core::String(u8"x"));
        l->setTextColor(core::Color{1, 1, 1, 1});
        l->clearTextColor();
    }
    EXPECT_EQ(Text(t.button->Text.Value().GetView()), "") << "a label handle over a button changed nothing";
    EXPECT_EQ(Text(onToggle.text().GetView()), "") << "text needs a ui::Button";
    onToggle.setText(core::String(u8"Off"));
    auto clicks = Counter();
    // The same counter goes to the toggle and to the empty handle. After one click and one frame
    // it stands at 1, from the toggle alone. The frame is needed because the toggle is attached
    // and queues its handlers.
    ASSERT_TRUE(Call(onToggle, "onClick", {Handler(clicks)}).HasValue());
    ASSERT_TRUE(Call(emptyButton, "onClick", {Handler(clicks)}).HasValue());
    EXPECT_EQ(Text(emptyButton.text().GetView()), "");
    toggle->FireClick();
    t.Frame(0.0f);
    EXPECT_EQ(clicks->calls, 1u) << "onClick works on a toggle button";
    EXPECT_EQ(clicks->argumentCount, 0u);

    for (us::Slider* s : {&emptySlider, &notSlider})
    {
        ASSERT_TRUE(Call(*s, "setValue", {D(0.5)}).HasValue());
        ASSERT_TRUE(Call(*s, "setRange", {D(2.0), D(3.0)}).HasValue());
        ASSERT_TRUE(Call(*s, "setStep", {D(0.1)}).HasValue());
        ASSERT_TRUE(Call(*s, "onChanged", {Handler(clicks)}).HasValue());
        EXPECT_EQ(As<double>(Read(*s, "value")), 0.0);
        EXPECT_EQ(As<double>(Read(*s, "min")), 0.0);
        EXPECT_EQ(As<double>(Read(*s, "max")), 0.0);
    }
    // Bar and slider each have a Value of their own, so a handle of the wrong kind could do harm
    // if it skipped the kind check. Neither the 0.5 sent to the bar above nor the 0.7 sent to the
    // slider below may arrive.
    EXPECT_EQ(t.bar->Value.Value(), 0.0f);
    notBar.setValue(0.7);
    EXPECT_EQ(t.slider->Value.Value(), 0.0f);
    EXPECT_EQ(us::ProgressBar().value(), 0.0);
    // A null delegate is ignored; no object at all is refused.
    ASSERT_TRUE(Call(emptyButton, "onClick", {core::Variant::From(core::RefPtr<fs::IScriptDelegate>())}).HasValue());
    us::Button button(t.button);
    EXPECT_EQ(Call(button, "onClick", {core::Variant()}).Error(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Call(button, "onClick", {D(1.0)}).Error(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Call(button, "onClick", {core::Variant::From(core::RefPtr<ui::View>(t.label.Get()))}).Error(),
              core::ErrorCode::InvalidArgument);
    us::Slider slider(t.slider);
    EXPECT_EQ(Call(slider, "setValue", {F(0.5f)}).Error(), core::ErrorCode::InvalidArgument) << "a double, not a float";
}

TEST(UiScriptSlider, ValuesFollowTheRangeAndTheStepAsTheTableSays)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row sets up a fresh slider, makes its calls in order, then compares the final value,
    // the number of ValueChanged notices and the range. NaN in min_ or max_ means that the
    // starting bound is expected unchanged.
    struct Row
    {
        const char* name;
        float min, max, step, start;
        std::vector<std::pair<const char*, std::vector<double>>> calls;
        double value;
        uint32_t changes;
        double min_ = std::numeric_limits<double>::quiet_NaN(); // the row's min and max unless given
        double max_ = std::numeric_limits<double>::quiet_NaN();
    };
    // Values are stored as floats, hence 0.10000000149011612 for 0.1. With step 0.25, 0.6 lands on
    // 0.5; with step 0.4, 1 ends at 0.8, the last step inside the range. Steps count from min: in
    // "two moves" the range 1 to 5 with step 3 allows 1 and 4, so 6 ends at 4, and that single
    // setRange tells listeners twice. For an inverted range min wins: 5 to 3 gives 5.
    const Row rows[] = {
        {"plain", 0, 1, 0, 0, {{"setValue", {0.1}}}, 0.10000000149011612, 1},
        {"same value", 0, 1, 0, 0.5f, {{"setValue", {0.5}}}, 0.5, 0},
        // The control corrects before it compares: the second 2 becomes the stored 1 and tells nobody.
        {"above max twice", 0, 1, 0, 0.5f, {{"setValue", {2}}, {"setValue", {2}}}, 1.0, 1},
        {"NaN gives min", 0.25f, 1, 0, 0.5f, {{"setValue", {nan}}}, 0.25, 1},
        {"step 0.25", 0, 1, 0.25f, 0, {{"setValue", {0.6}}}, 0.5, 1},
        {"snap past max comes back", 0, 1, 0.4f, 0, {{"setValue", {1}}}, 0.800000011920929, 1},
        {"negative step snaps nothing", 0, 1, 0.25f, 0, {{"setStep", {-1}}, {"setValue", {0.33}}},
         0.33000001311302185, 1},
        {"NaN step snaps nothing", 0, 1, 0.25f, 0, {{"setStep", {nan}}, {"setValue", {0.33}}}, 0.33000001311302185,
         1},
        {"inverted range", 0, 1, 0, 0.5f, {{"setRange", {5, 3}}}, 5.0, 1, 5, 3},
        {"range above", 0, 1, 0, 0.5f, {{"setRange", {2, 3}}}, 2.0, 1, 2, 3},
        {"range below", 0, 1, 0, 0.5f, {{"setRange", {-1, 0}}}, 0.0, 1, -1, 0},
        {"two moves", 0, 10, 3, 6, {{"setRange", {1, 5}}}, 4.0, 2, 1, 5},
        {"huge", 0, 1, 0, 0.5f, {{"setValue", {1e300}}}, 1.0, 1},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Controls t;
        // Range and step go in before the starting value, because the control corrects a value
        // against them: the start of 6 needs the max of 10 in place. The listener is added
        // afterwards, so none of this setup is counted in seen.
        t.slider->Min.SetValue(row.min);
        t.slider->Max.SetValue(row.max);
        t.slider->Step.SetValue(row.step);
        t.slider->Value.SetValue(row.start);
        std::vector<double> seen;
        t.slider->ValueChanged.Add([&](ui::Slider*, float v) { seen.push_back(v); });
        us::Slider s(t.slider);
        for (const auto& [member, args] : row.calls)
        {
            std::vector<core::Variant> vs;
            for (double a : args)
                vs.push_back(D(a));
            // Looked up by name and number of arguments, so one loop can reach setValue with one
            // number and setRange with two.
            const core::MethodInfo* m = FindMethod(core::TypeOf<us::Slider>(), member, vs.size());
            ASSERT_NE(m, nullptr);
            ASSERT_TRUE(m->invoke(core::Instance(&s, &core::TypeOf<us::Slider>()),
                                  core::Span<const core::Variant>(vs.data(), vs.size()))
                            .HasValue());
        }
        EXPECT_EQ(As<double>(Read(s, "value")), row.value);
        EXPECT_EQ(seen.size(), row.changes);
        // NaN compares unequal even to itself, so the unset bound has to be found with isnan. The
        // inverted row expects 5 and 3 back, not swapped.
        EXPECT_EQ(s.min(), std::isnan(row.min_) ? double(row.min) : row.min_);
        EXPECT_EQ(s.max(), std::isnan(row.max_) ? double(row.max) : row.max_);
    }
}

TEST(UiScriptProgressBar, ValuesClampIntoZeroToOne)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN becomes 0 instead of being stored, and -1e300, far beyond what a float can hold, becomes
    // 0 as well. Every expected value is exact as a float, so no tolerance is needed.
    const std::pair<double, double> rows[] = {{0.25, 0.25}, {1.5, 1.0}, {-3.0, 0.0}, {nan, 0.0}, {-1e300, 0.0}};
    for (const auto& [in, out] : rows)
    {
        Controls t;
        // No row expects 0.5, so a setter that ignored its input would fail in each of them.
        t.bar->Value.SetValue(0.5f);
        us::ProgressBar bar(t.bar);
        ASSERT_TRUE(Call(bar, "setValue", {D(in)}).HasValue());
        EXPECT_EQ(As<double>(Read(bar, "value")), out) << in;
    }
}

TEST(UiScriptHandlers, AttachedControlsQueueEachCallInOrderForTheNextFrame)
{
    Controls t;
    std::vector<std::string> log;
    us::Button button(t.button);
    auto a = Counter(&log, "a");
    auto b = Counter(&log, "b");
    ASSERT_TRUE(Call(button, "onClick", {Handler(a)}).HasValue());
    ASSERT_TRUE(Call(button, "onClick", {Handler(b)}).HasValue());
    ASSERT_TRUE(Call(button, "onClick", {Handler(a)}).HasValue());
    t.button->FireClick();
    EXPECT_TRUE(log.empty()) << "nothing runs during the click";
    t.Frame(0.0f);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "a"})) << "in order, twice when registered twice";

    // A disabled button, or one inside a disabled group, queues nothing.
    log.clear();
    // Whether a control is enabled counts at the click, not at delivery: the button and the group
    // are both enabled again before the frame runs, and still nothing is logged.
    button.setEnabled(false);
    t.button->FireClick();
    button.setEnabled(true);
    t.group->SetEnabled(false);
    t.button->FireClick();
    t.group->SetEnabled(true);
    t.Frame(0.0f);
    EXPECT_TRUE(log.empty());

    // A click followed by the button's removal still runs its handlers at the next frame.
    t.button->FireClick();
    // The three calls were queued while the button was attached, so removing it does not take them
    // back: a, b and a again.
    t.group->RemoveView(t.button.Get());
    t.Frame(0.0f);
    EXPECT_EQ(log.size(), 3u);

    // Two changes in one frame give two calls, both reading the value current when they run.
    us::Slider slider(t.slider);
    std::vector<double> read;
    auto changed = Counter();
    changed->body = [&] { read.push_back(slider.value()); };
    ASSERT_TRUE(Call(slider, "onChanged", {Handler(changed)}).HasValue());
    slider.setValue(0.7);
    slider.setValue(0.2);
    EXPECT_TRUE(read.empty());
    t.Frame(0.0f);
    // Neither call sees 0.7, since both run after the second change. The long decimal is 0.2 after
    // its trip through the control's float.
    EXPECT_EQ(read, (std::vector<double>{0.20000000298023224, 0.20000000298023224}));
}

TEST(UiScriptHandlers, DetachedControlsCallAtOnceAndARaiseCallsWhatWasRegisteredWhenItBegan)
{
    RegisterHandleTypes();
    // This slider, like the button and label below, is never added to a group, so its handlers run
    // inside the setter call and the counts can be checked without a frame.
    core::RefPtr<ui::Slider> detached = New<ui::Slider>();
    us::Slider slider(detached);
    uint32_t calls = 0;
    std::vector<core::RefPtr<CountingDelegate>> handlers;
    for (int i = 0; i < 8; ++i)
    {
        handlers.push_back(Counter());
        handlers.back()->body = [&] { ++calls; };
        slider.onChanged(core::RefPtr<fs::IScriptDelegate>(handlers.back().Get()));
    }
    bool added = false;
    // Replaces the body of the eighth handler, which is already registered. The added flag limits
    // the registration to the first raise; without it every raise would add another 20.
    handlers.back()->body = [&] {
        ++calls;
        if (added)
            return;
        added = true;
        for (int i = 0; i < 20; ++i)
        {
            // The local pointer ends with each turn of the loop, yet these handlers run in the
            // next raise, so the slider's registration has to keep them alive.
            auto more = Counter();
            more->body = [&] { ++calls; };
            slider.onChanged(core::RefPtr<fs::IScriptDelegate>(more.Get()));
        }
        slider.setValue(0.9); // the slider is notifying: ignored
    };
    slider.setValue(0.5);
    EXPECT_EQ(calls, 8u) << "handlers added during a raise wait for the next";
    EXPECT_EQ(slider.value(), 0.5);
    // The second raise reaches the 8 first handlers and the 20 added during the first, 28 in all,
    // which brings the total to 36.
    slider.setValue(0.6);
    EXPECT_EQ(calls, 8u + 28u);

    // The script handler cap: 64 per event, counted per control.
    core::RefPtr<ui::Button> b = New<ui::Button>();
    us::Button button(b);
    auto one = Counter();
    // Five registrations too many are dropped without an error. The same delegate counts once per
    // registration, so a single click calls it as often as the cap allows.
    for (uint32_t i = 0; i < us::kMaxScriptHandlersPerEvent + 5; ++i)
        button.onClick(core::RefPtr<fs::IScriptDelegate>(one.Get()));
    EXPECT_EQ(b->Click.Count(), us::kMaxScriptHandlersPerEvent);
    b->FireClick();
    EXPECT_EQ(one->calls, us::kMaxScriptHandlersPerEvent);
    EXPECT_EQ(detached->ValueChanged.Count(), 28u);

    // Texts longer than 64 KiB change nothing.
    core::RefPtr<ui::Label> l = New<ui::Label>();
    us::Label label(l);
    // The bound is inclusive and counts bytes: a text of exactly kMaxScriptTextBytes is stored in
    // full, and only the one that is a byte longer is turned away.
    label.setText(As<core::String>(Str(std::string(us::kMaxScriptTextBytes, 'x'))));
    EXPECT_EQ(l->Text.Value().Size(), us::kMaxScriptTextBytes);
    label.setText(As<core::String>(Str(std::string(us::kMaxScriptTextBytes + 1, 'y'))));
    EXPECT_EQ(l->Text.Value().Size(), us::kMaxScriptTextBytes) << "past the bound nothing changes";
}

} // namespace
} // namespace uiscripttest
