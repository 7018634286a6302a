// Entity behaviours ticked on a real scene with the real Luau backend. Handlers record what ran in
// the script global `calls` (and counters), which the tests read back after each frame.
#include "BehaviourTestSupport.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/ScriptLuau/LuauScript.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace behaviourtest;

namespace {

// A class whose lifecycle handlers append "<tag>:<handler>;" to `calls`; "onUpdate" also counts
// into `<tag>_updates` and keeps its argument in `<tag>_arg`.
std::string Recorder(const std::string& cls, const std::string& tag, const std::string& extra = "")
{
    // Builds the Luau source of one recording method. For class "Life" with tag "l", the name
    // "onStart" gives `Life:onStart`, which appends "l:onStart;". The `or ''` covers the first
    // call, when the global is still nil.
    auto handler = [&](const std::string& name) {
        return "function " + cls + ":" + name + "()\n  calls = (calls or '') .. '" + tag + ":" + name + ";'\nend\n";
    };
    // `extra` goes last because a later Luau definition of a method replaces the earlier one; a
    // test can so swap a single handler. The tag becomes part of global names such as `t_updates`,
    // so it must be a valid identifier.
    return cls + " = {}\n" + cls + ".__index = " + cls + "\n" + "function " + cls +
           ".new(entity)\n  return setmetatable({}, " + cls + ")\nend\n" + handler("onEnable") + handler("onStart") +
           handler("onDisable") + handler("onDestroy") + "function " + cls +
           ":onUpdate(dt)\n  calls = (calls or '') .. '" + tag + ":onUpdate;'\n  " + tag + "_updates = (" + tag +
           "_updates or 0) + 1\n  " + tag + "_arg = dt\nend\n" + extra;
}

const std::vector<std::string> kLifecycle = {"onEnable", "onStart", "onUpdate", "onDisable", "onDestroy"};

// Registers the Luau backend for each test and removes it again, with one host shared by whatever
// scenes the test creates.
class LuauBehaviours : public ::testing::Test
{
protected:
    void SetUp() override { fscript::RegisterLuauScriptBackend(); }
    void TearDown() override
    {
        // The host goes first, so its context is gone before the backend that it came from is
        // unregistered.
        host.Teardown();
        fscript::ScriptBackendRegistry::Get().Unregister(u8"luau");
    }

    core::RefPtr<fscript::ScriptClass> Class(const std::string& name, const std::string& source,
                                             std::vector<std::string> handlers = kLifecycle, bool coroutines = false)
    {
        return MakeClass("luau", name, source, std::move(handlers), coroutines);
    }
    // Returns -1 when there is no context, when the global was not set or when it is not a number.
    // The counters only grow from zero, so tests read -1 as "this handler did not run".
    double Number(const char* name)
    {
        if (!host.Context())
            return -1.0;
        const core::Variant value = host.Context()->GetGlobal(Text(name).GetView());
        return value.Is<double>() ? *static_cast<const double*>(value.Data()) : -1.0;
    }
    // What the handlers appended since the last call.
    std::string TakeCalls()
    {
        // Before the first behaviour starts, or after a teardown, there is no context to ask.
        if (!host.Context())
            return "";
        const core::Variant value = host.Context()->GetGlobal(u8"calls");
        // The value was fetched above, so clearing the global now loses nothing and the next call
        // reports only newer entries.
        host.Context()->SetGlobal(u8"calls", core::Variant::From(core::String()));
        return value.Is<core::String>() ? test::Std(*static_cast<const core::String*>(value.Data())) : "";
    }

    ScriptRunHost host;
};

// Finds out in which frames "onUpdate" ran by watching its counter, and compares the last argument
// with the time gathered since the previous call.
TEST_F(LuauBehaviours, UpdateIntervalThrottlesOnUpdate)
{
    struct Case
    {
        float interval;
        float frame;
        int frames;
        std::vector<int> updateFrames; // 1-based
        double argument;               // of the last onUpdate
    };
    // In the first case the time adds up to 0.2, 0.4, 0.6, so frame 3 passes 0.5 and hands over
    // 0.6. Counting restarts at zero, which leads to frame 6. Carrying the surplus 0.1 over would
    // have reached 0.5 in frame 5 already.
    const Case cases[] = {
        {0.5f, 0.2f, 7, {3, 6}, 0.6},          // the surplus 0.1 is dropped each time
        {0.3f, 0.1f, 9, {3, 6, 9}, 0.3},       // the float sum falls short of 0.3 by less than 1e-6
        {0.0f, 0.25f, 3, {1, 2, 3}, 0.25},     // no throttle: the frame time
        {-1.0f, 0.125f, 2, {1, 2}, 0.125},
    };
    for (const Case& c : cases)
    {
        BehaviourScene s(host);
        s.Add(u8"ticker", Class("Ticker", Recorder("Ticker", "t")), c.interval);
        std::vector<int> seen;
        double last = 0.0;
        for (int frame = 1; frame <= c.frames; ++frame)
        {
            // Reads -1 until the first update has run, so the step from "not set" to 1 is noticed
            // like any later increase.
            const double before = Number("t_updates");
            s.scene.Update(c.frame);
            if (Number("t_updates") != before)
            {
                seen.push_back(frame);
                last = Number("t_arg");
            }
        }
        EXPECT_EQ(seen, c.updateFrames) << c.interval << " at " << c.frame;
        EXPECT_NEAR(last, c.argument, 1e-5) << c.interval << " at " << c.frame;
        s.scene.Stop();
        // Drops the context and its globals, so the next case does not start with this one's
        // `t_updates`.
        host.Teardown();
    }
}

// Takes one behaviour through its own enabled flag and then through an inactive parent, which are
// handled differently: the flag triggers handlers, the parent's state does not.
TEST_F(LuauBehaviours, DisableEnableAndInactiveAncestorsFollowTheLifecycle)
{
    BehaviourScene s(host);
    const fs::EntityHandle parent = s.scene.CreateEntity(u8"parent");
    const fs::EntityHandle child = s.Add(u8"child", Class("Life", Recorder("Life", "l")));
    s.scene.SetParent(child, parent);
    s.scene.Update(0.1f);
    EXPECT_EQ(TakeCalls(), "l:onEnable;l:onStart;l:onUpdate;");

    s.Behavior(child).enabled = false;
    s.scene.Update(0.1f);
    EXPECT_EQ(TakeCalls(), "l:onDisable;");
    // A second frame in the disabled state shows that "onDisable" belongs to the change and is not
    // repeated.
    s.scene.Update(0.1f);
    EXPECT_EQ(TakeCalls(), "");
    EXPECT_NE(s.Behavior(child).instance, nullptr); // a disabled behaviour keeps its instance
    s.Behavior(child).enabled = true;
    s.scene.Update(0.1f);
    EXPECT_EQ(TakeCalls(), "l:onEnable;l:onUpdate;"); // no second onStart

    s.scene.SetActive(parent, false);
    // Neither frame may run a handler: an inactive ancestor silences the behaviour without an
    // "onDisable".
    s.scene.Update(0.1f);
    s.scene.Update(0.1f);
    EXPECT_EQ(TakeCalls(), "");
    EXPECT_TRUE(s.Behavior(child).inactiveHandled);
    s.scene.SetActive(parent, true);
    s.scene.Update(0.1f);
    EXPECT_EQ(TakeCalls(), "l:onUpdate;"); // no onEnable again

    s.scene.Stop();
    EXPECT_EQ(TakeCalls(), "l:onDestroy;"); // and no onDisable on the way out
    EXPECT_EQ(s.system->InstanceCount(), 0u);
}

TEST_F(LuauBehaviours, DeactivatingCancelsTheInstancesCoroutines)
{
    // The coroutine counts once and then waits for zero seconds, so `pulses` grows from frame to
    // frame for as long as it is alive.
    BehaviourScene s(host);
    const std::string extra = "function Pulse:onStart()\n  startCoroutine(function()\n    while true do\n"
                              "      pulses = (pulses or 0) + 1\n      waitSeconds(0)\n    end\n  end, self)\nend\n";
    // The appended "onStart" replaces the recorder's. The last argument turns coroutines on for
    // the class, and passing `self` to startCoroutine ties the coroutine to this instance.
    const fs::EntityHandle pulse =
        s.Add(u8"pulse", Class("Pulse", Recorder("Pulse", "p", extra), kLifecycle, true));
    s.scene.Update(0.1f);
    const double started = Number("pulses");
    s.scene.Update(0.1f);
    const double running = Number("pulses");
    EXPECT_GT(running, started);
    s.scene.SetActive(pulse, false);
    s.scene.Update(0.1f);
    s.scene.Update(0.1f);
    EXPECT_EQ(Number("pulses"), running);
    // "onStart" does not run again on reactivation, so nothing starts a new coroutine and the
    // count must stay where it was.
    s.scene.SetActive(pulse, true);
    s.scene.Update(0.1f);
    EXPECT_EQ(Number("pulses"), running); // cancelled, not paused
}

TEST_F(LuauBehaviours, AFailingOnStartFaultsTheBehaviourOnly)
{
    test::LogRecorder log;
    {
        BehaviourScene s(host);
        // The second definition of "onStart" replaces the recording one, so the handler raises an
        // error without leaving an entry in `calls`.
        const std::string broken = Recorder("Broken", "b") + "function Broken:onStart()\n  error('boom')\nend\n";
        const fs::EntityHandle bad = s.Add(u8"bad", Class("Broken", broken));
        s.Add(u8"good", Class("Fine", Recorder("Fine", "f")));
        s.scene.Update(0.1f);
        s.scene.Update(0.1f);
        EXPECT_TRUE(s.Behavior(bad).faulted);
        EXPECT_EQ(s.Behavior(bad).instance, nullptr); // a faulted behaviour lets its instance go
        // The counter was not even created: the fault came in "onStart", before the first
        // "onUpdate".
        EXPECT_EQ(Number("b_updates"), -1.0);
        EXPECT_EQ(Number("f_updates"), 2.0);
        // Empties the record before the scene goes out of scope, so the check after the block sees
        // just what ending the scene caused.
        TakeCalls();
    }
    EXPECT_EQ(TakeCalls(), "f:onDestroy;"); // nothing for the faulted one
    int faults = 0;
    // Each comparison adds 0 or 1, giving the number of matching entries. One after two updates
    // means the fault is neither retried nor logged again.
    for (const auto& entry : log.entries)
        faults += entry.level == core::LogLevel::Error && entry.category == "Script" &&
                  entry.message == "'bad': behavior 'Broken' faulted in onStart - behavior disabled";
    EXPECT_EQ(faults, 1);
}

TEST_F(LuauBehaviours, ABehaviourWaitsForItsClassAndFollowsAClassSwap)
{
    BehaviourScene s(host);
    const fs::EntityHandle entity = s.scene.CreateEntity(u8"swapper");
    // Attached without a class. The script reference is then pointed at a handle that is still
    // empty, as it is while a resource loads.
    ScriptBehavior& behavior = s.Attach(entity, core::RefPtr<fscript::ScriptClass>());
    const core::RefPtr<foundation::resource::ResourceHandle> handle =
        core::MakeRef<foundation::resource::ResourceHandle>(core::DefaultAllocator());
    behavior.script.Assign(foundation::resource::Proxy<fscript::ScriptClass>(handle));

    s.scene.Update(0.1f); // still loading: nothing, not even a context
    EXPECT_FALSE(host.IsActive());
    EXPECT_EQ(s.Behavior(entity).instance, nullptr);

    // Filling the handle is enough: the behaviour looks through it on the next tick and needs no
    // new assignment.
    handle->Replace(core::RefPtr<core::Object>(Class("Swap", Recorder("Swap", "v1"))));
    s.scene.Update(0.1f);
    EXPECT_EQ(TakeCalls(), "v1:onEnable;v1:onStart;v1:onUpdate;");

    // A new class object under the live instance: the old one goes without handlers, the new one
    // starts in the same tick. A faulted behaviour recovers the same way.
    s.Behavior(entity).faulted = true;
    // The class keeps its name but is a different object, which is what tells the tick that the
    // live instance is out of date.
    handle->Replace(core::RefPtr<core::Object>(Class("Swap", Recorder("Swap", "v2"))));
    s.scene.Update(0.1f);
    // No entry with the tag "v1" may appear, since the replaced instance is dropped without a
    // farewell.
    EXPECT_EQ(TakeCalls(), "v2:onEnable;v2:onStart;v2:onUpdate;");
    EXPECT_FALSE(s.Behavior(entity).faulted);
    EXPECT_EQ(host.LoadedClasses().Size(), 1u); // the new version took the old one's place

    // The class gone under a started instance: onDestroy, and the instance goes.
    handle->Flush();
    s.scene.Update(0.1f);
    // Losing the class leads to "onDestroy" alone, with no "onDisable" before it.
    EXPECT_EQ(TakeCalls(), "v2:onDestroy;");
    EXPECT_EQ(s.Behavior(entity).instance, nullptr);
}

// The broken class stands between two good ones, so the test shows that neither the class loaded
// before it nor the one after it is affected.
TEST_F(LuauBehaviours, AClassThatDoesNotCompileFaultsOnlyItsOwnBehaviours)
{
    test::LogRecorder log;
    BehaviourScene s(host);
    const fs::EntityHandle a = s.Add(u8"a", Class("A", Recorder("A", "a")));
    const fs::EntityHandle b = s.Add(u8"b", Class("B", "B = {\nfunction B.new(\n"));
    const fs::EntityHandle c = s.Add(u8"c", Class("C", Recorder("C", "c")));
    s.scene.Update(0.1f);
    s.scene.Update(0.1f);
    EXPECT_EQ(Number("a_updates"), 2.0);
    EXPECT_EQ(Number("c_updates"), 2.0);
    EXPECT_TRUE(s.Behavior(b).faulted);
    EXPECT_FALSE(s.Behavior(a).faulted);
    EXPECT_FALSE(s.Behavior(c).faulted);
    // The failed class is not kept in the list, so loading "C" afterwards does not compile it
    // again. The order is that of loading.
    ASSERT_EQ(host.LoadedClasses().Size(), 2u);
    EXPECT_EQ(test::Std(host.LoadedClasses()[0]->className), "A");
    EXPECT_EQ(test::Std(host.LoadedClasses()[1]->className), "C");
    bool compileError = false, instantiateError = false;
    for (const auto& entry : log.entries)
    {
        compileError |= entry.message == "behaviors module failed to compile (class 'B' newly added)";
        instantiateError |= entry.message == "'b': behavior 'B' failed to instantiate - behavior disabled";
    }
    EXPECT_TRUE(compileError);
    EXPECT_TRUE(instantiateError);
}

TEST_F(LuauBehaviours, CoroutinesAdvanceOncePerFrameHoweverManyScenesRun)
{
    // Both scenes share the fixture's host and so its coroutines, while each is updated once per
    // frame.
    BehaviourScene first(host, u8"first");
    BehaviourScene second(host, u8"second");
    // `frame` is raised by the waiter's "onUpdate" only, so it counts the first scene's updates.
    // The coroutine stores its value at the moment it resumes.
    const std::string waiter = "Waiter = {}\nWaiter.__index = Waiter\n"
                               "function Waiter.new(entity) return setmetatable({}, Waiter) end\n"
                               "function Waiter:onUpdate(dt) frame = (frame or 0) + 1 end\n"
                               "function Waiter:onStart()\n  startCoroutine(function()\n    waitSeconds(1)\n"
                               "    resumedAt = frame\n  end, self)\nend\n";
    first.Add(u8"waiter", Class("Waiter", waiter, {"onStart", "onUpdate"}, true));
    second.Add(u8"other", Class("Other", Recorder("Other", "o")));
    for (int frame = 1; frame <= 12; ++frame)
    {
        first.scene.Update(0.1f);
        second.scene.Update(0.1f);
        if (frame == 9)
        {
            EXPECT_EQ(Number("resumedAt"), -1.0);
        }
    }
    // One second at 0.1 per frame ends at a `frame` of 10. If the second scene's update advanced
    // the wait as well, it would end after about half as many frames.
    EXPECT_EQ(Number("resumedAt"), 10.0);
}

TEST_F(LuauBehaviours, ReadingTheComponentReleasesInstancesWithoutHandlers)
{
    BehaviourScene s(host);
    const fs::EntityHandle entity = s.Add(u8"reader", Class("Read", Recorder("Read", "r")));
    s.scene.Update(0.1f);
    // Discards the entries from starting, so the final check covers the read alone.
    TakeCalls();
    ASSERT_EQ(s.system->InstanceCount(), 1u);
    core::MemoryStream stream(core::DefaultAllocator());
    {
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        s.components->WriteComponent(writer, entity);
    }
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::BinarySerializer reader(stream, core::SerializeMode::Read);
    // Reading over a component that has a live instance replaces its behaviours, and the old
    // instance has to be let go here or it would stay counted.
    EXPECT_TRUE(s.components->ReadComponent(reader, entity));
    EXPECT_EQ(s.system->InstanceCount(), 0u);
    EXPECT_EQ(TakeCalls(), "");
}

} // namespace

namespace {

// The sample's bench behaviour runs on a bare Luau binding without faulting, its "speed" set from
// the declared default before "onStart".
TEST_F(LuauBehaviours, TheSampleSpinnerRunsAndTakesItsDeclaredSpeed)
{
    std::ifstream file(ENGINE_TEST_DATA_DIR "/../Samples/Courtyard/Scripts/Spinner.luau", std::ios::binary);
    // The extra parentheses around the first iterator matter: without them C++ would take the line
    // for a function declaration.
    const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that cannot be opened gives an empty string, so the test stops here instead of
    // reporting a confusing script error.
    ASSERT_FALSE(source.empty());
    core::RefPtr<fscript::ScriptClass> spinner = Class("Spinner", source, {"onStart", "onUpdate"});
    fscript::ScriptPropertyDesc speed;
    speed.name = Text("speed");
    // The hash is computed from the name, so that it matches the property it describes.
    speed.hash = core::StringHash(u8"speed").value;
    speed.type = uint8_t(fscript::ScriptPropertyType::Number);
    speed.defaultValue.kind = speed.type;
    speed.defaultValue.number = 45.0;
    // The description is copied into the list, so it has to be complete by now, and the class must
    // carry it before the first update starts the instance.
    spinner->properties.PushBack(speed);
    test::LogRecorder log;
    BehaviourScene s(host);
    const fs::EntityHandle bench = s.Add(u8"Bench", spinner);
    s.scene.Update(0.5f);
    s.scene.Update(0.5f);
    const ScriptBehavior& behavior = s.Behavior(bench);
    ASSERT_NE(behavior.instance, nullptr);
    EXPECT_FALSE(behavior.faulted);
    const auto angle = behavior.instance->GetProperty(u8"angle");
    ASSERT_TRUE(angle.HasValue());
    // Two frames of 0.5 at the declared speed of 45 give 45 × 1.0 = 45. These numbers have exact
    // binary forms, so the comparison needs no tolerance.
    EXPECT_EQ(*static_cast<const double*>(angle.Value().Data()), 45.0);
    for (const auto& entry : log.entries)
        EXPECT_NE(entry.level, core::LogLevel::Error) << entry.message;
}

} // namespace
