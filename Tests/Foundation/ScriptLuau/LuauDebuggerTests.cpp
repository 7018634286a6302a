/*
 * Holds running scripts at breakpoints, steps and break requests, and checks what the debugger
 * reports meanwhile. A stop makes the host's call return without a value and leaves its thread
 * suspended; Continue or a step then resumes it from the debugger, with states sent to a recording
 * listener whose Take returns and empties them. Stack frames, locals and object properties can be
 * captured only while something is held. The tests also cover how a hold ends when its debugger,
 * context or coroutine record goes away first.
 */
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/ScriptLuau/LuauDebugger.h"
#include "LuauTestSupport.h"
#include "Support/ScriptDebugTestSupport.h"

using namespace foundation;
using namespace foundation::script;
using test::LuauFixture;
using test::ViewOf;

namespace {

using State = ScriptDebuggerState;

// Lines are the fixture's own: the tests name them.
constexpr const char* kScript = R"(function helper(x)
  local y = x * 2
  return y
end
function run(a)
  local b = helper(a)
  local c = b + 1
  done = c
  return c
end
function sorted()
  local t = {3, 1, 2}
  table.sort(t, function(p, q)
    return p < q
  end)
  local first = t[1]
  return first
end
function looped()
  local total = 0
  for i = 1, 2 do
    total = total + i
  end
  return total
end
function spin()
  while true do
    ticks = (ticks or 0) + 1
    coroutine.yield()
  end
end
function startSpin() startCoroutine(spin) end
)";

using debug_test::RecordingListener;

class LuauDebuggerTest : public LuauFixture
{
protected:
    // The script is loaded before the debugger exists, so these tests also show that code already
    // in a context can be debugged.
    void SetUp() override
    {
        LuauFixture::SetUp();
        ASSERT_TRUE(Load(kScript).IsOk()) << LastMessage();
        debugger = Luau().CreateDebugger();
        ASSERT_NE(debugger.Get(), nullptr);
        debugger->SetListener(&listener);
    }
    // The debugger must go first, while the manager and the listener it refers to are still alive.
    // Left to member destruction, the listener, declared after it, would be destroyed before it.
    void TearDown() override
    {
        debugger.Reset();
        LuauFixture::TearDown();
    }

    // Level 0 is the innermost frame. The value is -1 when nothing is held, which cannot be
    // mistaken for a script line.
    int TopLine()
    {
        const auto frames = debugger->CaptureStackFrames();
        return frames.IsEmpty() ? -1 : frames[0].line;
    }
    std::string TopFunction()
    {
        const auto frames = debugger->CaptureStackFrames();
        return frames.IsEmpty() ? std::string() : test::Std(frames[0].function.GetView());
    }
    // Gives -1 for a global that is unset or not a number, so a test can tell that an assignment
    // has not run yet.
    double Global(const char* name)
    {
        const Variant value = context->GetGlobal(ViewOf(name));
        return value.Is<double>() ? *static_cast<const double*>(value.Data()) : -1.0;
    }
    std::vector<std::string> LocalNames(uint32_t level)
    {
        std::vector<std::string> names;
        for (const ScriptVariable& v : debugger->CaptureLocals(level))
            names.push_back(test::Std(v.name.GetView()));
        return names;
    }

    core::UniquePtr<IScriptDebugger> debugger;
    RecordingListener listener;
};

TEST_F(LuauDebuggerTest, BreakpointHoldsTheCallUntilContinuedAndFiresOnTheNextPass)
{
    debugger->SetBreakpoint(u8"Game", 7);
    const auto held = Call("run", {Variant::From(2.0)});
    ASSERT_FALSE(held.HasValue());
    // A held call looks like a failure to its caller but puts nothing in the error list. Tests use
    // that empty list to tell a stop from a script error.
    EXPECT_EQ(held.Error(), ErrorCode::Internal);
    EXPECT_TRUE(errors.entries.empty()) << LastMessage();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::BreakpointHit}));
    const auto frames = debugger->CaptureStackFrames();
    ASSERT_EQ(frames.Size(), 1u);
    EXPECT_EQ(test::Std(frames[0].source.GetView()), "Game");
    EXPECT_EQ(frames[0].line, 7);
    EXPECT_EQ(Global("done"), -1.0);

    // The rest runs once continued; its result goes nowhere, the side effect shows it ran.
    debugger->Continue();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Finished}));
    EXPECT_EQ(Global("done"), 5.0);
    EXPECT_TRUE(debugger->CaptureStackFrames().IsEmpty());

    ASSERT_FALSE(Call("run", {Variant::From(1.0)}).HasValue());
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::BreakpointHit}));
    debugger->Continue();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Finished}));

    // The same breakpoint twice is one; one removal takes it.
    debugger->SetBreakpoint(u8"Game", 7);
    debugger->RemoveBreakpoint(u8"Game", 7);
    auto free = Call("run", {Variant::From(1.0)});
    ASSERT_TRUE(free.HasValue()) << LastMessage();
    EXPECT_TRUE(listener.Take().empty());
    // Another chunk's name does not match.
    debugger->SetBreakpoint(u8"Other", 7);
    EXPECT_TRUE(Call("run", {Variant::From(1.0)}).HasValue());
    EXPECT_TRUE(listener.Take().empty());
}

TEST_F(LuauDebuggerTest, ALoopStopsAgainOnTheNextPassThroughTheLine)
{
    debugger->SetBreakpoint(u8"Game", 22);
    ASSERT_FALSE(Call("looped").HasValue());
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::BreakpointHit}));
    debugger->Continue();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::BreakpointHit}));
    EXPECT_EQ(TopLine(), 22);
    debugger->Continue();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Finished}));
}

TEST_F(LuauDebuggerTest, StepsOverAndIntoCallsAndOutOfTheOutermostFunction)
{
    debugger->SetBreakpoint(u8"Game", 6);
    ASSERT_FALSE(Call("run", {Variant::From(1.0)}).HasValue());
    listener.Take();
    debugger->StepOver();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Paused}));
    EXPECT_EQ(TopLine(), 7);
    EXPECT_EQ(debugger->CaptureStackFrames().Size(), 1u);
    debugger->Continue();
    listener.Take();

    ASSERT_FALSE(Call("run", {Variant::From(1.0)}).HasValue());
    listener.Take();
    debugger->StepInto();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Paused}));
    const auto frames = debugger->CaptureStackFrames();
    ASSERT_EQ(frames.Size(), 2u);
    EXPECT_EQ(test::Std(frames[0].function.GetView()), "helper");
    EXPECT_EQ(frames[0].line, 2);
    EXPECT_EQ(frames[1].line, 6);
    debugger->Continue();
    listener.Take();

    debugger->RemoveBreakpoint(u8"Game", 6);
    debugger->SetBreakpoint(u8"Game", 9);
    ASSERT_FALSE(Call("run", {Variant::From(1.0)}).HasValue());
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::BreakpointHit}));
    debugger->StepOver();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Finished}));
}

// A request made while nothing runs stays pending until the next call. Its stop is reported as
// Paused, not as a breakpoint hit.
TEST_F(LuauDebuggerTest, ABreakRequestStopsTheNextCallAtItsFirstLine)
{
    debugger->Break();
    ASSERT_FALSE(Call("run", {Variant::From(1.0)}).HasValue());
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Paused}));
    EXPECT_EQ(TopLine(), 6);
    // While held, nothing else stops.
    debugger->Break();
    debugger->SetBreakpoint(u8"Game", 2);
    // Only one thread can be held at a time, so this call runs through both the pending request
    // and the breakpoint and returns its value normally.
    EXPECT_TRUE(Call("helper", {Variant::From(1.0)}).HasValue());
    EXPECT_TRUE(listener.Take().empty());
    debugger->RemoveBreakpoint(u8"Game", 2);
    debugger->Continue();
    // The request made while held stops the resumed run at its next line.
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Paused}));
    debugger->Continue();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Finished}));
}

// The comparator runs beneath table.sort, a native function that a yield cannot cross. The hit is
// kept until control is back in sorted, and the several comparisons of one sort still produce a
// single stop.
TEST_F(LuauDebuggerTest, ABreakpointInCodeThatCannotYieldStopsAtTheNextLineThatCan)
{
    debugger->SetBreakpoint(u8"Game", 14); // the comparator, called by the engine's sort
    ASSERT_FALSE(Call("sorted").HasValue());
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::BreakpointHit}));
    EXPECT_EQ(debugger->CaptureStackFrames().Size(), 1u); // back in the caller
    EXPECT_GT(TopLine(), 14);
    debugger->Continue();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Finished}));
    EXPECT_TRUE(errors.entries.empty()) << LastMessage();
}

TEST_F(LuauDebuggerTest, LocalsLeaveTemporariesOut)
{
    debugger->SetBreakpoint(u8"Game", 22);
    ASSERT_FALSE(Call("looped").HasValue());
    const auto names = LocalNames(0);
    EXPECT_NE(std::find(names.begin(), names.end(), "total"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "i"), names.end());
    // Luau keeps loop state in internal slots whose names begin with a parenthesis; those must not
    // show up as script variables.
    for (const std::string& name : names)
        EXPECT_NE(name.front(), '(') << name;
    for (const ScriptVariable& v : debugger->CaptureLocals(0))
        if (test::Std(v.name.GetView()) == "total")
        {
            EXPECT_EQ(test::Std(v.typeText.GetView()), "number");
            EXPECT_EQ(test::Std(v.valueText.GetView()), "0");
        }
    // A level deeper than the stack yields an empty list rather than an error.
    EXPECT_TRUE(debugger->CaptureLocals(5).IsEmpty());
    debugger->Continue();
    // The first Continue stops again at the second loop pass and the second one finishes the call,
    // after which nothing is left to capture.
    debugger->Continue();
    EXPECT_TRUE(debugger->CaptureLocals(0).IsEmpty());
}

// A coroutine stopped by the debugger keeps its record, but passes must not resume it; only the
// debugger may, or the script would run on behind the stop.
TEST_F(LuauDebuggerTest, AHeldCoroutineIsSkippedUntilResumed)
{
    ASSERT_TRUE(Call("startSpin").HasValue());
    debugger->SetBreakpoint(u8"Game", 28);
    Luau().AdvanceCoroutines(0.1);
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::BreakpointHit}));
    // The stop precedes the first assignment, so this is normally -1 for an unset global. The sums
    // below count that as 0: Continue brings ticks to 1 and the next pass to 2.
    const double before = Global("ticks");
    for (int i = 0; i < 3; ++i)
        Luau().AdvanceCoroutines(0.1);
    EXPECT_EQ(Global("ticks"), before);
    EXPECT_TRUE(listener.Take().empty());
    debugger->RemoveBreakpoint(u8"Game", 28);
    // Resumed, it runs to its next yield: no end to report.
    debugger->Continue();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running}));
    EXPECT_EQ(Global("ticks"), (before < 0 ? 0 : before) + 1);
    Luau().AdvanceCoroutines(0.1);
    EXPECT_EQ(Global("ticks"), (before < 0 ? 0 : before) + 2);
    ASSERT_EQ(Luau().Coroutines().Size(), 1u);
}

TEST_F(LuauDebuggerTest, ADebuggerGoingWhileHoldingLeavesNothingBehind)
{
    // A held call: its thread goes back to the pool and later calls run normally.
    debugger->SetBreakpoint(u8"Game", 7);
    ASSERT_FALSE(Call("run", {Variant::From(1.0)}).HasValue());
    debugger.Reset();
    listener.Take();
    auto after = Call("run", {Variant::From(1.0)});
    ASSERT_TRUE(after.HasValue()) << LastMessage();

    // A held coroutine: its record goes with the debugger.
    debugger = Luau().CreateDebugger();
    debugger->SetListener(&listener);
    ASSERT_TRUE(Call("startSpin").HasValue());
    debugger->SetBreakpoint(u8"Game", 28);
    Luau().AdvanceCoroutines(0.1);
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::BreakpointHit}));
    debugger.Reset();
    EXPECT_TRUE(Luau().Coroutines().IsEmpty());
    Luau().AdvanceCoroutines(0.1);
    // A collection after the held thread was let go would bring out any reference still kept to
    // it.
    Luau().CollectGarbage();
    EXPECT_TRUE(errors.entries.empty()) << LastMessage();
}

TEST_F(LuauDebuggerTest, AContextMadeLaterIsDebuggedToo)
{
    core::RefPtr<IScriptContext> other = manager->CreateContext();
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(other->Load(ViewOf("function f()\n  return 1\nend"), u8"Other").IsOk());
    debugger->SetBreakpoint(u8"Other", 2);
    EXPECT_FALSE(other->Call(u8"f", {}).HasValue());
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::BreakpointHit}));
    // The context goes while its call is held: the debugger lets go of it, and the run is over.
    other = nullptr;
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Finished}));
    EXPECT_TRUE(debugger->CaptureStackFrames().IsEmpty());
    debugger->Continue();
    EXPECT_TRUE(listener.Take().empty());
}

// Here the record is removed by the manager, not by the debugger. The hold must end with it, since
// a later Continue would otherwise resume a thread that nothing keeps alive.
TEST_F(LuauDebuggerTest, AHeldCoroutineDroppedByTheEngineEndsTheHold)
{
    ASSERT_TRUE(Call("startSpin").HasValue());
    debugger->SetBreakpoint(u8"Game", 28);
    Luau().AdvanceCoroutines(0.1);
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::BreakpointHit}));
    Luau().DropCoroutineAt(0);
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Finished}));
    Luau().CollectGarbage();
    debugger->Continue();
    EXPECT_TRUE(listener.Take().empty());
}

} // namespace

namespace {

class LuauDebuggerObjects : public LuauFixture
{
protected:
    // Builds its own manager instead of calling the base SetUp, because the probe type has to be
    // registered before FinalizeTypes and the context is created only after that.
    void SetUp() override
    {
        manager = CreateLuauScriptManager(core::DefaultAllocator());
        manager->RegisterType(debug_test::ProbeType());
        manager->FinalizeTypes();
        context = manager->CreateContext();
        ASSERT_NE(context, nullptr);
        context->SetErrorHandler(&errors);
        ASSERT_TRUE(Load("function probe()\n"
                         "  local p = DebugProbe.new()\n"
                         "  local word = 'hi'\n"
                         "  local v = vector.create(1, 2, 3)\n"
                         "  return p.x\n"
                         "end\n")
                        .IsOk())
            << LastMessage();
        // No listener is set: holding and capturing have to work without one.
        debugger = Luau().CreateDebugger();
    }
    void TearDown() override
    {
        debugger.Reset();
        LuauFixture::TearDown();
    }
    core::UniquePtr<IScriptDebugger> debugger;
};

TEST_F(LuauDebuggerObjects, ReflectedLocalsAreCapturedUntilTheNextResume)
{
    debugger->SetBreakpoint(u8"Game", 5);
    ASSERT_FALSE(Call("probe").HasValue());
    ASSERT_TRUE(errors.entries.empty()) << LastMessage();
    const Array<ScriptVariable> locals = debugger->CaptureLocals(0);
    ASSERT_EQ(locals.Size(), 3u);
    EXPECT_EQ(test::Std(locals[0].name.GetView()), "p");
    EXPECT_EQ(test::Std(locals[0].typeText.GetView()), "DebugProbe");
    EXPECT_EQ(test::Std(locals[0].valueText.GetView()), "DebugProbe");
    // Reflected objects get ids from 1 upwards in the order captured, and 0 marks a value that
    // cannot be expanded. The id is what CaptureObject takes, and an unknown one gives an empty
    // list.
    EXPECT_EQ(locals[0].objectId, 1u);
    EXPECT_EQ(test::Std(locals[1].typeText.GetView()), "string");
    EXPECT_EQ(test::Std(locals[1].valueText.GetView()), "hi");
    EXPECT_EQ(locals[1].objectId, 0u);
    EXPECT_EQ(test::Std(locals[2].typeText.GetView()), "vector");
    EXPECT_EQ(test::Std(locals[2].valueText.GetView()), "(1, 2, 3)");

    const Array<ScriptVariable> properties = debugger->CaptureObject(1);
    ASSERT_EQ(properties.Size(), 2u); // the nested member is left out
    EXPECT_EQ(test::Std(properties[0].name.GetView()), "x");
    EXPECT_EQ(test::Std(properties[0].valueText.GetView()), "1.5");
    EXPECT_EQ(test::Std(properties[1].name.GetView()), "count");
    EXPECT_EQ(test::Std(properties[1].valueText.GetView()), "3");
    EXPECT_TRUE(debugger->CaptureObject(7).IsEmpty());

    debugger->Continue();
    // Ids are valid only during the hold that handed them out, so after resuming even 1 finds
    // nothing.
    EXPECT_TRUE(debugger->CaptureObject(1).IsEmpty());
    EXPECT_TRUE(errors.entries.empty()) << LastMessage();
}

} // namespace

// The budget's step at each function entry and loop pass adds no line of its own: stepping walks
// the script's lines as they run.
TEST_F(LuauDebuggerTest, SteppingWalksALoopLineByLine)
{
    debugger->SetBreakpoint(u8"Game", 20);
    ASSERT_FALSE(Call("looped").HasValue());
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::BreakpointHit}));
    std::vector<int> lines;
    // Twelve is only a cap against endless stepping. The expected walk takes six pauses, and the
    // seventh step finishes the call and leaves the loop.
    for (int step = 0; step < 12; ++step)
    {
        debugger->StepOver();
        const std::vector<State> states = listener.Take();
        if (states.empty() || states.back() != State::Paused)
            break;
        lines.push_back(TopLine());
        // Variables belonging to the budget check must stay hidden at each stop, not only at the
        // first.
        for (const std::string& name : LocalNames(0))
            EXPECT_NE(name.rfind("__budget", 0), 0u) << name << " at line " << lines.back();
    }
    EXPECT_EQ(lines, (std::vector<int>{21, 22, 21, 22, 21, 24}));
}
