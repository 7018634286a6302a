// The group and control handles from real Luau and AngelScript scripts in a UI frame loop: click
// and change handlers run at the start of the next frame, in order, each error reported once per
// click; hostile scripts meet their limits (handler caps, long texts, numbers that do not fit an
// index, a handler that requeues itself, one that never returns) as script errors while frames
// keep coming; and calls queued when the script side has already shut down run no script code.
#include "UiScriptTestSupport.h"

#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Support/ScriptRunContext.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace uiscripttest {
namespace {

// Runs the same scenarios against a Luau and an AngelScript backend, chosen by the test's bool
// parameter. The fixture puts a button, a slider and a label in one group, leaves a second slider
// without a parent, loads the script text for the backend and binds handles to the views as the
// globals g, b, s, l and d. Tests register handlers by calling a script function, raise events
// from C++ or from script, and call Frame to run what was queued. Outcomes are read as text from
// run.Call, from the recorded errors, or from the views themselves.
struct ScriptUi : Tree
{
    // Base and members initialise in declaration order, so group exists before Named appends to
    // it. The tests see a childCount of 4, so the group already holds one child besides these
    // three.
    core::RefPtr<ui::Button> button = Named<ui::Button>("play");
    core::RefPtr<ui::Slider> slider = Named<ui::Slider>("volume");
    core::RefPtr<ui::Label> label = Named<ui::Label>("score");
    // Made without AddView, so its change handlers run inside setValue and not at a frame.
    core::RefPtr<ui::Slider> detached = New<ui::Slider>();
    // Declared after the views, so it is destroyed before them and before the Tree base.
    test::ScriptRunContext run;
    bool angel = false;

    template <typename T>
    core::RefPtr<T> Named(const char* name)
    {
        core::RefPtr<T> view = New<T>();
        view->SetName(core::StringView(reinterpret_cast<const char8_t*>(name), std::strlen(name)));
        group->AddView(view.Get());
        return view;
    }

    // The script declares its globals (AngelScript) and is loaded; then the handles are bound.
    bool Start(bool angelScript, const std::string& luau, const std::string& as)
    {
        angel = angelScript;
        PublishHandleTypes();
        if (!run.Make(angel))
            return false;
        // AngelScript resolves global names while compiling, so the five handles must be declared
        // in the text; Luau looks them up when the code runs. The prelude moves AngelScript source
        // down by five lines.
        const std::string prelude = angel ? "ViewGroup@ g;\nButton@ b;\nSlider@ s;\nLabel@ l;\nSlider@ d;\n" : "";
        if (!run.Load(prelude + (angel ? as : luau), angel ? "Ui.as" : "Ui"))
            return false;
        // The handles are bound only after loading, so top-level script code must not touch them;
        // the scripts here use them inside functions.
        run.context->SetGlobal(u8"g", core::Variant::From(us::ViewGroup(core::RefPtr<ui::View>(group.Get()))));
        run.context->SetGlobal(u8"b", core::Variant::From(us::Button(core::RefPtr<ui::View>(button.Get()))));
        run.context->SetGlobal(u8"s", core::Variant::From(us::Slider(core::RefPtr<ui::View>(slider.Get()))));
        run.context->SetGlobal(u8"l", core::Variant::From(us::Label(core::RefPtr<ui::View>(label.Get()))));
        run.context->SetGlobal(u8"d", core::Variant::From(us::Slider(core::RefPtr<ui::View>(detached.Get()))));
        return true;
    }
    // Errors accumulate for the life of the fixture, so tests compare against running totals.
    size_t Errors() const { return run.errors.entries.size(); }
    std::string LastError() const { return run.errors.entries.empty() ? "" : run.errors.entries.back().message; }
};

class UiScripts : public ::testing::TestWithParam<bool>
{
};

// The generator turns the parameter into the test name's suffix: false is Luau, true is
// AngelScript.
INSTANTIATE_TEST_SUITE_P(Backends, UiScripts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AngelScript" : "Luau"; });

TEST_P(UiScripts, HandlersRunAtTheNextFrameInOrderAndReadTheValueCurrentThen)
{
    ScriptUi ui;
    // The first handler is registered twice around the second, so one click must log 'aba': a
    // repeated registration is kept, not merged. The change handler logs the value in rounded
    // tenths, so 0.2 gives floor(2.5) = 2 and 0.7 would give 7.
    ASSERT_TRUE(ui.Start(GetParam(),
                         "local log = ''\n"
                         "function setup()\n"
                         "  local a = function() log ..= 'a' end\n"
                         "  b:onClick(a); b:onClick(function() log ..= 'b' end); b:onClick(a)\n"
                         "  s:onChanged(function() log ..= `[{math.floor(s.value * 10 + 0.5)}]` end)\n"
                         "  g:findLabel('score'):setText('ready')\n"
                         "  return g:findButton('play').name .. ' ' .. g.childCount\n"
                         "end\n"
                         "function twoValues() s:setValue(0.7); s:setValue(0.2); return log end\n"
                         "function shown() return log end\n",
                         "string log = '';\n"
                         "void a() { log += 'a'; }\n"
                         "void bee() { log += 'b'; }\n"
                         "void changed() { log += '[' + int(s.value * 10 + 0.5) + ']'; }\n"
                         "string setup()\n{\n"
                         "  b.onClick(@a); b.onClick(@bee); b.onClick(@a);\n"
                         "  s.onChanged(@changed);\n"
                         "  g.findLabel('score').setText('ready');\n"
                         "  return g.findButton('play').name + ' ' + g.childCount;\n}\n"
                         "string twoValues() { s.setValue(0.7); s.setValue(0.2); return log; }\n"
                         "string shown() { return log; }\n"));
    EXPECT_EQ(ui.run.Call("setup"), "play 4");
    // No frame has run yet: setText takes effect at once, unlike the handlers.
    EXPECT_EQ(Text(ui.label->Text.Value().GetView()), "ready");
    ui.button->FireClick();
    EXPECT_EQ(ui.run.Call("shown"), "") << "no script runs inside the click";
    ui.Frame(1.0f / 60.0f);
    EXPECT_EQ(ui.run.Call("shown"), "aba");
    // The script returns its log in the same call that made both changes, before either queued
    // handler has run.
    EXPECT_EQ(ui.run.Call("twoValues"), "aba");
    ui.Frame(1.0f / 60.0f);
    // Passing along the value from the time of each change would log [7][2] instead.
    EXPECT_EQ(ui.run.Call("shown"), "aba[2][2]") << "two calls, both reading the value of the second";
    EXPECT_EQ(ui.Errors(), 0u) << ui.LastError();
}

TEST_P(UiScripts, AHandlersErrorIsReportedOncePerClickAndItRunsAgainOnTheNext)
{
    ScriptUi ui;
    // Both backends count the run before failing, Luau through error() and AngelScript by indexing
    // an empty array. One click therefore adds 1 + 10 = 11.
    ASSERT_TRUE(ui.Start(GetParam(),
                         "runs = 0\n"
                         "function setup()\n"
                         "  b:onClick(function() runs += 1; error('boom') end)\n"
                         "  b:onClick(function() runs += 10 end)\n"
                         "  return 'ok'\nend\n"
                         "function count() return runs end\n",
                         "int runs = 0;\n"
                         "void boom() { runs += 1; array<int> none; none[1] = 0; }\n"
                         "void after() { runs += 10; }\n"
                         "string setup() { b.onClick(@boom); b.onClick(@after); return 'ok'; }\n"
                         "int count() { return runs; }\n"));
    ASSERT_EQ(ui.run.Call("setup"), "ok");
    for (int click = 1; click <= 2; ++click)
    {
        ui.button->FireClick();
        ui.Frame(1.0f / 60.0f);
        // A second frame without a click shows that the failed handler is not retried: the error
        // total must stay at one per click.
        ui.Frame(1.0f / 60.0f);
        EXPECT_EQ(ui.Errors(), size_t(click));
        EXPECT_EQ(ui.run.Call("count"), std::to_string(11 * click)) << "the next handler still ran";
    }
}

TEST_P(UiScripts, HandlerCapsAndLongTextsFailAsTheScriptsErrorNamingTheMember)
{
    ScriptUi ui;
    // The functions return 'ran on' after the offending call, so that text would show that the
    // error did not stop the script. Texts of 71680 bytes must be refused and 65536 accepted.
    ASSERT_TRUE(ui.Start(GetParam(),
                         "local function f() end\n"
                         "function many() for i = 1, 64 do b:onClick(f) end return 'ok' end\n"
                         "function oneMore() b:onClick(f) return 'ran on' end\n"
                         "function changes() for i = 1, 64 do s:onChanged(f) end s:onChanged(f) return 'ran on' end\n"
                         "function long() l:setText(string.rep('x', 70 * 1024)) return 'ran on' end\n"
                         "function longButton() b:setText(string.rep('x', 70 * 1024)) return 'ran on' end\n"
                         "function fits() l:setText(string.rep('y', 64 * 1024)) return #l.text end\n",
                         "void f() {}\n"
                         "string many() { for (int i = 0; i < 64; i++) b.onClick(@f); return 'ok'; }\n"
                         "string oneMore() { b.onClick(@f); return 'ran on'; }\n"
                         "string changes() { for (int i = 0; i < 64; i++) s.onChanged(@f); s.onChanged(@f); return 'ran on'; }\n"
                         "string repeat(uint n) { string t; t.resize(n); for (uint i = 0; i < n; i++) t[i] = 120; return t; }\n"
                         "string long() { l.setText(repeat(70 * 1024)); return 'ran on'; }\n"
                         "string longButton() { b.setText(repeat(70 * 1024)); return 'ran on'; }\n"
                         "int fits() { l.setText(repeat(64 * 1024)); return int(l.text.length()); }\n"));
    EXPECT_EQ(ui.run.Call("many"), "ok");
    EXPECT_EQ(ui.Errors(), 0u) << ui.LastError();
    struct Row
    {
        const char* function;
        const char* error;
    };
    // The rows share one context, and oneMore relies on the 64 click handlers that many() has just
    // registered. The changes row fills its own 64 before trying the 65th.
    const Row rows[] = {{"oneMore", us::kTooManyClickHandlers},
                        {"changes", us::kTooManyChangeHandlers},
                        {"long", us::kLabelTextTooLong},
                        {"longButton", us::kButtonTextTooLong}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.function);
        const std::string shown = ui.run.Call(row.function);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(shown.rfind("error: ", 0), 0u) << shown;
        EXPECT_NE(shown.find(row.error), std::string::npos) << shown;
    }
    EXPECT_EQ(ui.button->Click.Count(), 64u);
    EXPECT_EQ(ui.slider->ValueChanged.Count(), 64u);
    // A refused text is not stored in part. This has to be checked before fits() writes the label.
    EXPECT_EQ(ui.label->Text.Value().Size(), 0u);
    EXPECT_EQ(ui.run.Call("fits"), "65536");
}

TEST_P(UiScripts, AHandlerThatRequeuesItselfIsBoundedPerFrameAndFramesKeepComing)
{
    ScriptUi ui;
    // Each run flips the slider between 0.25 and 0.75, both exact in binary, so the value really
    // changes and queues the handler again without end.
    ASSERT_TRUE(ui.Start(GetParam(),
                         "runs = 0\n"
                         "function setup() s:onChanged(function() runs += 1; s:setValue(1 - s.value) end)\n"
                         "  s:setValue(0.25) return 'ok' end\n"
                         "function take() local n = runs; runs = 0; return n end\n",
                         "int runs = 0;\n"
                         "void flip() { runs++; s.setValue(1 - s.value); }\n"
                         "string setup() { s.onChanged(@flip); s.setValue(0.25); return 'ok'; }\n"
                         "int take() { int n = runs; runs = 0; return n; }\n"));
    ASSERT_EQ(ui.run.Call("setup"), "ok");
    for (int frame = 0; frame < 3; ++frame)
    {
        ui.Frame(1.0f / 60.0f);
        // take() also resets the counter, so this is the count for one frame. A reply that is not
        // a number makes stoi throw.
        const int runs = std::stoi(ui.run.Call("take"));
        EXPECT_GE(runs, 1) << frame;
        // The bound is the one call waiting when the frame starts plus those that may be queued
        // during the drain. The lower bound of 1 shows that the chain carries over into the next
        // frame.
        EXPECT_LE(runs, int(ui::MutationQueue::kMaxQueuedDuringDrain) + 1) << frame;
    }
    EXPECT_EQ(ui.Errors(), 0u) << ui.LastError();
}

TEST_P(UiScripts, AHandlerThatNeverReturnsEndsWithTheBudgetErrorAndRunsAgainOnTheNextClick)
{
    ScriptUi ui;
    // The counter goes up before the endless loop, so count() proves that the handler was entered
    // even though it never finished.
    ASSERT_TRUE(ui.Start(GetParam(),
                         "runs = 0\n"
                         "function setup() b:onClick(function() runs += 1; while true do end end) return 'ok' end\n"
                         "function count() return runs end\n",
                         "int runs = 0;\n"
                         "void spin() { runs++; while (true) {} }\n"
                         "string setup() { b.onClick(@spin); return 'ok'; }\n"
                         "int count() { return runs; }\n"));
    ASSERT_EQ(ui.run.Call("setup"), "ok");
    for (int click = 1; click <= 2; ++click)
    {
        ui.button->FireClick();
        ui.Frame(1.0f / 60.0f);
        ASSERT_EQ(ui.Errors(), size_t(click));
        EXPECT_NE(ui.LastError().find("budget"), std::string::npos) << ui.LastError();
        // The call also shows that the context still answers after a handler was cut off.
        EXPECT_EQ(ui.run.Call("count"), std::to_string(click));
    }
}

// An unattached slider calls its handlers inside the change; handlers registered by one of them
// join at the next raise (under AddressSanitizer: no running handler's storage moved).
TEST_P(UiScripts, HandlersAddedDuringARaiseOnADetachedSliderJoinTheNextRaise)
{
    ScriptUi ui;
    // The first raise runs 7 counters and the adder, so first is 8; the 20 new handlers wait. The
    // second runs 7 + 1 + 20 = 28, making n 36. Both nested calls with 0.9 are ignored, so the
    // value stays 0.6 and prints as 6. No Frame is needed.
    ASSERT_TRUE(ui.Start(GetParam(),
                         "n = 0\nadded = false\n"
                         "function run()\n"
                         "  for i = 1, 7 do d:onChanged(function() n += 1 end) end\n"
                         "  d:onChanged(function()\n"
                         "    n += 1\n"
                         "    if not added then added = true; for i = 1, 20 do d:onChanged(function() n += 1 end) end end\n"
                         "    d:setValue(0.9)\n"
                         "  end)\n"
                         "  d:setValue(0.5); local first = n; d:setValue(0.6)\n"
                         "  return `{first} {n} {math.floor(d.value * 10 + 0.5)}`\n"
                         "end\n",
                         "int n = 0;\nbool added = false;\n"
                         "void inc() { n++; }\n"
                         "void adder() { n++; if (!added) { added = true; for (int i = 0; i < 20; i++) d.onChanged(@inc); }"
                         " d.setValue(0.9); }\n"
                         "string run() {\n"
                         "  for (int i = 0; i < 7; i++) d.onChanged(@inc);\n"
                         "  d.onChanged(@adder);\n"
                         "  d.setValue(0.5); int first = n; d.setValue(0.6);\n"
                         "  return '' + first + ' ' + n + ' ' + int(d.value * 10 + 0.5);\n}\n"));
    EXPECT_EQ(ui.run.Call("run"), "8 36 6") << "the nested setValue was ignored";
    EXPECT_EQ(ui.Errors(), 0u) << ui.LastError();
}

// Calls queued when the script side shuts down before the next frame run no script code; the
// context's drain at destruction is as safe as a frame's.
TEST_P(UiScripts, ClicksQueuedBeforeTheScriptSideShutsDownRunNoScriptCode)
{
    // Pass 1 drains the two queued clicks with a frame. Pass 0 leaves them for the destruction of
    // ui at the end of the loop body, after the label has been read.
    for (int drainByFrame = 0; drainByFrame < 2; ++drainByFrame)
    {
        ScriptUi ui;
        ASSERT_TRUE(ui.Start(GetParam(), "function setup() b:onClick(function() l:setText('ran') end) return 'ok' end\n",
                             "void press() { l.setText('ran'); }\n"
                             "string setup() { b.onClick(@press); return 'ok'; }\n"));
        ASSERT_EQ(ui.run.Call("setup"), "ok");
        ui.button->FireClick();
        ui.button->FireClick();
        // From here the script side is gone, so the result is read from the label in C++ and not
        // through run.Call.
        ui.run.Reset();
        if (drainByFrame)
            ui.Frame(1.0f / 60.0f);
        EXPECT_EQ(Text(ui.label->Text.Value().GetView()), "") << "no script code ran";
    }
}

// childAt takes a 32-bit int: script numbers that do not fit never wrap onto a real child.
TEST_P(UiScripts, IndexesThatDoNotFitAnIntReachNoChild)
{
    ScriptUi ui;
    // In Luau, pcall turns a refused argument into 'refused'. tostring(r) yields the string
    // 'false', which counts as true, so a plain false does not fall through to 'refused'. The
    // AngelScript parameter is already an int.
    ASSERT_TRUE(ui.Start(GetParam(),
                         "function probe(x)\n"
                         "  local ok, r = pcall(function() return g:childAt(x):isValid() end)\n"
                         "  return ok and tostring(r) or 'refused'\n"
                         "end\n",
                         "string probe(int i) { return '' + g.childAt(i).isValid(); }\n"));
    std::vector<std::pair<core::Variant, std::string>> rows;
    if (GetParam())
    {
        // The group has children 0 to 3, so 4 is the first index past the end.
        for (int32_t i : {INT32_MIN, INT32_MIN + 1, -1, 4, INT32_MAX})
            rows.push_back({core::Variant::From(i), "false"});
        rows.push_back({core::Variant::From(int32_t(0)), "true"});
        rows.push_back({core::Variant::From(int32_t(3)), "true"});
    }
    else
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // Keeping just the low 32 bits would turn 4294967296 into 0 and 4294967297 into 1, both
        // real children. The "?" accepts an empty handle or a refusal, but never 'true'.
        for (double x : {1e300, -1e300, nan, 2147483648.0, 4294967296.0, 4294967297.0, -2147483649.0,
                         std::numeric_limits<double>::infinity(), -1.0, 4.0})
            rows.push_back({D(x), "?"});
        rows.push_back({D(0.0), "true"});
        // The fraction is dropped, so 3.9 reaches the last child, 3; rounding up to 4 would find
        // none.
        rows.push_back({D(3.9), "true"});
    }
    for (const auto& [argument, expected] : rows)
    {
        SCOPED_TRACE(test::ShownResult(argument));
        const std::string shown = ui.run.Call("probe", {argument});
        if (expected == "?")
        {
            EXPECT_TRUE(shown == "false" || shown == "refused") << shown;
        }
        else
        {
            EXPECT_EQ(shown, expected);
        }
    }
}

} // namespace
} // namespace uiscripttest
