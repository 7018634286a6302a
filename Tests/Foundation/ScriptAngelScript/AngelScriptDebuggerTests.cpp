/*
 * Drives the script debugger through breakpoints, steps and break requests on one fixed script and
 * checks states, stack frames and captured variables. A call that stops is held: Call returns at
 * once with Internal, and the script goes on only when the test continues or steps through the
 * debugger. The listener records each state change, and Take hands over those since the last Take,
 * so tests take them after every action. Script globals such as done show how far a held call has
 * really run.
 */
#include "AngelScriptTestSupport.h"
#include "Support/ScriptDebugTestSupport.h"

#include "Foundation/ScriptAngelScript/AngelScriptContext.h"
#include "Foundation/ScriptAngelScript/AngelScriptDebugger.h"

#include <string>
#include <vector>

using namespace foundation;
using namespace foundation::script;

namespace {

using State = ScriptDebuggerState;

// Borrows the text without copying it, so the pointer has to outlive the view.
StringView DebugView(const char* text) { return StringView(reinterpret_cast<const char8_t*>(text)); }

// Lines are the fixture's own: the tests name them.
constexpr const char* kScript = "int helper(int x)\n"      // 1
                                "{\n"                      // 2
                                "  int y = x * 2;\n"       // 3
                                "  return y;\n"            // 4
                                "}\n"                      // 5
                                "int run(int a)\n"         // 6
                                "{\n"                      // 7
                                "  int b = helper(a);\n"   // 8
                                "  int c = b + 1;\n"       // 9
                                "  done = c;\n"            // 10
                                "  return c;\n"            // 11
                                "}\n"                      // 12
                                "int done = 0;\n"          // 13
                                "void inspect(const string &in word)\n" // 14
                                "{\n"                      // 15
                                "  string s = word;\n"     // 16
                                "  DebugProbe@ p = DebugProbe();\n" // 17
                                "  p.x = 2.5f;\n"          // 18
                                "  done = 1;\n"            // 19
                                "  heard = s;\n"           // 20
                                "}\n"                      // 21
                                "string heard;\n"          // 22
                                "void spaced()\n"          // 23
                                "{\n"                      // 24
                                "  int a = 1;\n"           // 25
                                "  int b = 2;\n"           // 26
                                "  string s = 'after two ints';\n" // 27
                                "  done = a + b;\n"        // 28
                                "}\n";                     // 29

using debug_test::RecordingListener;

// Loads kScript under the section name "game", which breakpoints have to name exactly. Every test
// has its own manager, context and debugger, so no breakpoint or held call reaches the next test.
class AngelDebugger : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager = MakeAngelScriptManager(core::DefaultAllocator(), kAngelScriptLibraryVersion);
        ASSERT_TRUE(manager);
        // The probe type is registered and the types are finalized before the script loads,
        // because inspect names DebugProbe and would not compile otherwise.
        manager->RegisterType(debug_test::ProbeType());
        manager->FinalizeTypes();
        context = MakeContext();
        ASSERT_TRUE(context);
        ASSERT_TRUE(context->Load(DebugView(kScript), DebugView("game")).IsOk());
        debugger = manager->CreateDebugger();
        ASSERT_NE(debugger.Get(), nullptr);
        debugger->SetListener(&listener);
    }
    void TearDown() override
    {
        // Released by hand, in this order: the debugger points to listener and the context to
        // errors, and both of those are declared later and so would be destroyed first if this
        // were left to the destructor.
        debugger.Reset();
        context = nullptr;
        manager = nullptr;
    }

    core::RefPtr<AngelScriptContext> MakeContext()
    {
        core::RefPtr<IScriptContext> made = manager->CreateContext();
        if (!made)
            return core::RefPtr<AngelScriptContext>();
        made->SetErrorHandler(&errors);
        return core::RefPtr<AngelScriptContext>(static_cast<AngelScriptContext*>(made.Get()));
    }

    // The arguments die when this returns, even if the call is only held, so a held call cannot
    // depend on them.
    Result<Variant, ErrorCode> Call(const char* name, std::vector<Variant> args = {})
    {
        return context->Call(DebugView(name), Span<const Variant>(args.data(), args.size()));
    }
    // Gives -1.0 when done is not a number. The script starts it at 0, so 0 means that no line
    // assigning it has run yet.
    double Done()
    {
        const Variant value = context->GetGlobal(DebugView("done"));
        return value.Is<double>() ? *static_cast<const double*>(value.Data()) : -1.0;
    }
    // Frame 0 is the innermost function; -1 means that no call is held.
    int TopLine()
    {
        const auto frames = debugger->CaptureStackFrames();
        return frames.IsEmpty() ? -1 : frames[0].line;
    }
    // The result points into the given array, so that array has to stay alive while it is used;
    // null means that no variable has the name.
    const ScriptVariable* Find(const Array<ScriptVariable>& variables, const char* name)
    {
        for (const ScriptVariable& v : variables)
            if (test::Std(v.name.GetView()) == name)
                return &v;
        return nullptr;
    }

    core::RefPtr<AngelScriptManager> manager;
    core::RefPtr<AngelScriptContext> context;
    core::UniquePtr<IScriptDebugger> debugger;
    RecordingListener listener;
    test::ErrorLog errors;
};

TEST_F(AngelDebugger, BreakpointHoldsTheCallUntilContinuedAndFiresOnTheNextPass)
{
    debugger->SetBreakpoint(u8"game", 9);
    const auto held = Call("run", {Variant::From(2)});
    ASSERT_FALSE(held);
    EXPECT_EQ(held.Error(), ErrorCode::Internal);
    EXPECT_TRUE(errors.entries.empty());
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::BreakpointHit}));
    const auto frames = debugger->CaptureStackFrames();
    ASSERT_EQ(frames.Size(), 1u);
    EXPECT_EQ(test::Std(frames[0].source.GetView()), "game");
    EXPECT_EQ(test::Std(frames[0].function.GetView()), "int run(int)");
    EXPECT_EQ(frames[0].line, 9);
    EXPECT_EQ(Done(), 0.0);

    // Continue runs the rest of the call before it returns: c = 4 + 1 = 5 goes into done, and
    // Finished is already recorded on the next line.
    debugger->Continue();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Finished}));
    EXPECT_EQ(Done(), 5.0);
    EXPECT_TRUE(debugger->CaptureStackFrames().IsEmpty());

    // A breakpoint stays set after a hit and stops the next call as well.
    ASSERT_FALSE(Call("run", {Variant::From(1)}));
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::BreakpointHit}));
    debugger->Continue();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Finished}));

    // The breakpoint is still there, so this sets it twice. One removal has to be enough, or the
    // next call would stop.
    debugger->SetBreakpoint(u8"game", 9);
    debugger->RemoveBreakpoint(u8"game", 9);
    EXPECT_TRUE(Call("run", {Variant::From(1)}));
    // The section was loaded as "game", so a breakpoint for "game.as" matches nothing and the call
    // runs through.
    debugger->SetBreakpoint(u8"game.as", 9);
    EXPECT_TRUE(Call("run", {Variant::From(1)}));
    EXPECT_TRUE(listener.Take().empty());
}

TEST_F(AngelDebugger, StepsOverAndIntoCallsAndOutOfTheOutermostFunction)
{
    debugger->SetBreakpoint(u8"game", 8);
    ASSERT_FALSE(Call("run", {Variant::From(1)}));
    listener.Take();
    // helper runs to its end without a stop, and the step comes to rest on the next line of run,
    // in the same frame.
    debugger->StepOver();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Paused}));
    EXPECT_EQ(TopLine(), 9);
    EXPECT_EQ(debugger->CaptureStackFrames().Size(), 1u);
    debugger->Continue();
    listener.Take();

    ASSERT_FALSE(Call("run", {Variant::From(1)}));
    listener.Take();
    debugger->StepInto();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Paused}));
    const auto frames = debugger->CaptureStackFrames();
    ASSERT_EQ(frames.Size(), 2u);
    EXPECT_EQ(test::Std(frames[0].function.GetView()), "int helper(int)");
    EXPECT_EQ(frames[0].line, 3);
    EXPECT_EQ(frames[1].line, 8);
    debugger->Continue();
    listener.Take();

    debugger->RemoveBreakpoint(u8"game", 8);
    debugger->SetBreakpoint(u8"game", 11);
    ASSERT_FALSE(Call("run", {Variant::From(1)}));
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::BreakpointHit}));
    debugger->StepOver();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Finished}));
    EXPECT_EQ(Done(), 3.0);
}

TEST_F(AngelDebugger, ABreakRequestStopsTheNextCallAndOtherCallsRunWhileOneIsHeld)
{
    // Nothing is running yet, so the request waits for the next call and stops it on its first
    // line, 8. The state is Paused, since no breakpoint was involved.
    debugger->Break();
    ASSERT_FALSE(Call("run", {Variant::From(1)}));
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Paused}));
    EXPECT_EQ(TopLine(), 8);

    debugger->SetBreakpoint(u8"game", 3);
    // While run is held, a second call is not stopped, not even by the breakpoint inside helper:
    // it goes through and returns 4 * 2 = 8.
    const auto free = Call("helper", {Variant::From(4)});
    ASSERT_TRUE(free);
    EXPECT_EQ(*static_cast<const double*>(free.Value().Data()), 8.0);
    EXPECT_TRUE(listener.Take().empty());
    debugger->RemoveBreakpoint(u8"game", 3);
    debugger->Continue();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Finished}));
    EXPECT_EQ(Done(), 3.0);
}

TEST_F(AngelDebugger, ATextLocalInAFourByteSlotReadsAsItsText)
{
    // Two ints before it leave the string in a stack slot a std::string is misaligned in.
    debugger->SetBreakpoint(u8"game", 28);
    ASSERT_FALSE(Call("spaced"));
    ASSERT_EQ(listener.Take(), (std::vector<State>{State::BreakpointHit}));
    const Array<ScriptVariable> locals = debugger->CaptureLocals(0);
    const ScriptVariable* s = Find(locals, "s");
    ASSERT_NE(s, nullptr);
    // Text is shown in quotes, which tells it apart from numbers and from type names.
    EXPECT_EQ(test::Std(s->valueText.GetView()), "\"after two ints\"");
    debugger->Continue();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Finished}));
    // Resuming after the capture has to leave the other locals as they were: 1 + 2 = 3.
    EXPECT_EQ(Done(), 3.0);
}

TEST_F(AngelDebugger, LocalsDescribeTextsAndCaptureReflectedObjectsUntilTheNextResume)
{
    debugger->SetBreakpoint(u8"game", 19);
    std::vector<Variant> args{Variant::From(String(u8"hi"))};
    ASSERT_FALSE(context->Call(DebugView("inspect"), Span<const Variant>(args.data(), args.size())));
    args.clear(); // the held call reads its own copy of the argument
    ASSERT_EQ(listener.Take(), (std::vector<State>{State::BreakpointHit}));

    const Array<ScriptVariable> locals = debugger->CaptureLocals(0);
    const ScriptVariable* s = Find(locals, "s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(test::Std(s->valueText.GetView()), "\"hi\"");
    // Id 0 marks a value that has no object to open; the first captured object gets id 1, which is
    // what CaptureObject takes.
    EXPECT_EQ(s->objectId, 0u);
    const ScriptVariable* word = Find(locals, "word");
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(test::Std(word->valueText.GetView()), "\"hi\"");
    const ScriptVariable* p = Find(locals, "p");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->objectId, 1u);
    EXPECT_EQ(test::Std(p->valueText.GetView()), "DebugProbe");

    const Array<ScriptVariable> properties = debugger->CaptureObject(1);
    ASSERT_EQ(properties.Size(), 2u); // the nested member is left out
    EXPECT_EQ(test::Std(properties[0].name.GetView()), "x");
    EXPECT_EQ(test::Std(properties[0].typeText.GetView()), "float");
    EXPECT_EQ(test::Std(properties[0].valueText.GetView()), "2.5");
    EXPECT_EQ(test::Std(properties[1].name.GetView()), "count");
    EXPECT_EQ(test::Std(properties[1].typeText.GetView()), "int");
    EXPECT_EQ(test::Std(properties[1].valueText.GetView()), "3");
    // An id that was not handed out and a frame index past the single frame both give an empty
    // list.
    EXPECT_TRUE(debugger->CaptureObject(2).IsEmpty());
    EXPECT_TRUE(debugger->CaptureLocals(3).IsEmpty());

    debugger->StepOver();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Paused}));
    // Ids hold only for the stop they were captured at; the step resumed the script, so id 1 no
    // longer leads anywhere.
    EXPECT_TRUE(debugger->CaptureObject(1).IsEmpty());
    debugger->Continue();
    EXPECT_EQ(listener.Take(), (std::vector<State>{State::Running, State::Finished}));
    const Variant heard = context->GetGlobal(DebugView("heard"));
    ASSERT_TRUE(heard.Is<String>());
    EXPECT_EQ(test::Std(static_cast<const String*>(heard.Data())->GetView()), "hi");
}

TEST_F(AngelDebugger, ValueTextsFollowTheirKind)
{
    // Whole numbers show no decimals, and a reflected object shows the name of its type.
    EXPECT_EQ(test::Std(DebugValueText(Variant()).GetView()), "null");
    EXPECT_EQ(test::Std(DebugValueText(Variant::From(true)).GetView()), "true");
    EXPECT_EQ(test::Std(DebugValueText(Variant::From(2.5)).GetView()), "2.5");
    EXPECT_EQ(test::Std(DebugValueText(Variant::From(7)).GetView()), "7");
    EXPECT_EQ(test::Std(DebugValueText(Variant::From(debug_test::Probe{})).GetView()), "DebugProbe");
}

TEST_F(AngelDebugger, ADebuggerGoingWhileHoldingACallLeavesNothingBehind)
{
    debugger->SetBreakpoint(u8"game", 19);
    std::vector<Variant> args{Variant::From(String(u8"gone"))};
    ASSERT_FALSE(context->Call(DebugView("inspect"), Span<const Variant>(args.data(), args.size())));
    debugger.Reset();
    EXPECT_EQ(manager->ActiveDebugger(), nullptr);
    // A new call runs to its end without a debugger, 1 * 2 + 1 = 3, and the dropped call has left
    // no entry in the error log.
    const auto after = Call("run", {Variant::From(1)});
    ASSERT_TRUE(after);
    EXPECT_EQ(Done(), 3.0);
    EXPECT_TRUE(errors.entries.empty());
}

} // namespace
