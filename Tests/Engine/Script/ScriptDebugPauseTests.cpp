// Behaviours whose script code stops in the debugger: a stop is no fault, and what it held goes on
// after the resume.
#include "BehaviourTestSupport.h"
#include "Foundation/ScriptLuau/LuauScript.h"

#include <gtest/gtest.h>

#include <string>

using namespace behaviourtest;

namespace {

// Lines: 3-5 the constructor, 6-9 onStart, 10-12 onUpdate.
constexpr const char* kHeld = "Held = {}\n"
                              "Held.__index = Held\n"
                              "function Held.new(entity)\n"
                              "  made = (made or 0) + 1\n"
                              "  return setmetatable({}, Held)\n"
                              "end\n"
                              "function Held:onStart()\n"
                              "  started = 1\n"
                              "  finished = 1\n"
                              "end\n"
                              "function Held:onUpdate(dt)\n"
                              "  updates = (updates or 0) + 1\n"
                              "end\n";

// The fixture runs Luau behaviours on a host with a debugger attached, keeps that debugger at hand
// and records the log, so a test can tell a stop from a fault.
class DebugPausedBehaviours : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fscript::RegisterLuauScriptBackend();
        // The host calls this once it has a debugger, which needs a script context. Until then
        // `debugger` is null, so each test calls EnsureContext and asserts the pointer before
        // setting a breakpoint.
        host.RequestDebugger([this](fscript::IScriptDebugger& made) { debugger = &made; });
    }
    void TearDown() override
    {
        // The host goes down while the luau backend is still registered; unregistering comes last.
        host.Teardown();
        fscript::ScriptBackendRegistry::Get().Unregister(u8"luau");
    }
    double Number(const char* name)
    {
        // With no context, or a global that is unset or no number, the result is -1. The script's
        // counters start at 1, so -1 reads as "that line has not run".
        if (!host.Context())
            return -1.0;
        const core::Variant value = host.Context()->GetGlobal(Text(name).GetView());
        return value.Is<double>() ? *static_cast<const double*>(value.Data()) : -1.0;
    }
    int Errors() const
    {
        int count = 0;
        for (const auto& entry : log.entries)
            count += entry.level == core::LogLevel::Error;
        return count;
    }

    // Declared before the host, so it is destroyed after it.
    test::LogRecorder log;
    ScriptRunHost host;
    fscript::IScriptDebugger* debugger = nullptr;
};

TEST_F(DebugPausedBehaviours, AStopInOnStartIsNoFaultAndTheBehaviourGoesOnAfterTheResume)
{
    BehaviourScene s(host);
    const fs::EntityHandle entity = s.Add(u8"held", MakeClass("luau", "Held", kHeld, {"onStart", "onUpdate"}));
    host.EnsureContext(u8"luau");
    ASSERT_NE(debugger, nullptr);
    debugger->SetBreakpoint(u8"Held.luau", 9);
    s.scene.Update(0.1f);
    EXPECT_TRUE(host.IsDebugPaused());
    EXPECT_FALSE(s.Behavior(entity).faulted);
    EXPECT_EQ(Number("started"), 1.0);
    EXPECT_EQ(Number("finished"), -1.0);
    s.scene.Update(0.1f); // nothing ticks while paused
    EXPECT_EQ(Number("updates"), -1.0);

    // Continue runs the rest of the held onStart before it returns, so `finished` is readable
    // without another update.
    debugger->Continue();
    EXPECT_FALSE(host.IsDebugPaused());
    EXPECT_EQ(Number("finished"), 1.0);
    s.scene.Update(0.1f);
    // One tick, not two: the update made during the pause is not caught up.
    EXPECT_EQ(Number("updates"), 1.0);
    EXPECT_FALSE(s.Behavior(entity).faulted);
    EXPECT_EQ(Errors(), 0);
}

TEST_F(DebugPausedBehaviours, AStopInTheConstructorIsNoFaultAndTheInstanceIsMadeAfterTheResume)
{
    BehaviourScene s(host);
    const fs::EntityHandle entity = s.Add(u8"held", MakeClass("luau", "Held", kHeld, {"onStart", "onUpdate"}));
    host.EnsureContext(u8"luau");
    ASSERT_NE(debugger, nullptr);
    debugger->SetBreakpoint(u8"Held.luau", 5);
    s.scene.Update(0.1f);
    EXPECT_TRUE(host.IsDebugPaused());
    EXPECT_FALSE(s.Behavior(entity).faulted);
    EXPECT_EQ(s.Behavior(entity).instance, nullptr);

    // The next update constructs again and would stop on this line once more if the breakpoint
    // stayed.
    debugger->RemoveBreakpoint(u8"Held.luau", 5);
    debugger->Continue(); // the held construction ends; what it made goes nowhere
    EXPECT_FALSE(host.IsDebugPaused());
    s.scene.Update(0.1f);
    EXPECT_NE(s.Behavior(entity).instance, nullptr);
    // The held construction counted 1 and the fresh one counted 2. That same update also starts
    // the new instance and ticks it once.
    EXPECT_EQ(Number("made"), 2.0);
    EXPECT_EQ(Number("finished"), 1.0);
    EXPECT_EQ(Number("updates"), 1.0);
    EXPECT_EQ(Errors(), 0);
}

} // namespace
