/*
 * Checks in which order a context drives its subsystems and what it does when they are added,
 * removed or destroyed in different states. Probe subsystems append a "name:event" entry to a
 * journal that the test owns, and the expectations compare that journal, or the names that got one
 * kind of call, with the exact sequence. Clearing the journal between steps limits each comparison
 * to the calls made since. The journal is declared before the context because destroying the
 * context still writes to it.
 */
#include "Foundation/Runtime/Context.h"

#include "Foundation/Core/ContainersTestSupport.h"
#include "Foundation/Runtime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

using foundation::core::DefaultAllocator;
using foundation::core::TypeOf;
using foundation::runtime::Context;
using foundation::runtime::Subsystem;
using runtime_test::Calls;
using runtime_test::Journal;
using runtime_test::Probe;

namespace {

using Names = std::vector<std::string>;

// Orders 0, -500, 0, 1000, -650 added as a, b, c, d, e.
void AddFive(Context& context, Journal& journal)
{
    // Each probe has its own type number, so none shadows another in lookups. Sorting gives e
    // (-650), b (-500), a (0), c (0), d (1000); a and c tie and keep the order in which they were
    // added.
    context.AddSubsystem<Probe<1>>(journal, "a", 0);
    context.AddSubsystem<Probe<2>>(journal, "b", -500);
    context.AddSubsystem<Probe<3>>(journal, "c", 0);
    context.AddSubsystem<Probe<4>>(journal, "d", 1000);
    context.AddSubsystem<Probe<5>>(journal, "e", -650);
}

} // namespace

TEST(RuntimeContext, UpdatesInStableOrderAndRunsTheLifeCycleAroundIt)
{
    Journal journal;
    Context context(DefaultAllocator());
    AddFive(context, journal);
    // Registration happens inside each add call, so it follows the order of adding and not the
    // update order.
    EXPECT_EQ(Calls(journal, "register"), (Names{"a", "b", "c", "d", "e"}));
    EXPECT_FALSE(context.IsRunning());

    context.Startup();
    EXPECT_TRUE(context.IsRunning());
    const Names ordered{"e", "b", "a", "c", "d"};
    // Every init before the first ready.
    const Journal lifeCycle(journal.begin() + 5, journal.end());
    // The five register entries at the front of the journal were skipped above.
    EXPECT_EQ(lifeCycle, (Journal{"e:init", "b:init", "a:init", "c:init", "d:init", "e:ready", "b:ready", "a:ready",
                                  "c:ready", "d:ready"}));

    journal.clear();
    context.BeginFrame(0.1f);
    context.Update(0.1f);
    context.PostUpdate(0.1f);
    context.EndFrame();
    for (const char* call : {"begin", "update", "post", "end"})
        EXPECT_EQ(Calls(journal, call), ordered) << call;
    // Five subsystems times four calls. Entry 4 closes the begin phase and entry 5 opens the
    // update phase, so one phase ends for all before the next starts.
    ASSERT_EQ(journal.size(), 20u);
    EXPECT_EQ(journal[4], "d:begin");
    EXPECT_EQ(journal[5], "e:update");

    journal.clear();
    context.Shutdown();
    EXPECT_FALSE(context.IsRunning());
    // Teardown runs against the update order, and everyone is prepared before the first one shuts
    // down, so a subsystem can still reach the others while preparing.
    EXPECT_EQ(journal, (Journal{"d:prepare", "c:prepare", "a:prepare", "b:prepare", "e:prepare", "d:shutdown",
                                "c:shutdown", "a:shutdown", "b:shutdown", "e:shutdown"}));

    // A second shutdown repeats only the prepare calls: the initialised flags are clear.
    journal.clear();
    context.Shutdown();
    EXPECT_EQ(journal, (Journal{"d:prepare", "c:prepare", "a:prepare", "b:prepare", "e:prepare"}));
}

TEST(RuntimeContext, SubsystemAddedWhileRunningIsRegisteredInitialisedAndReadiedAtOnce)
{
    Journal journal;
    Context context(DefaultAllocator());
    context.AddSubsystem<Probe<1>>(journal, "low", -10);
    context.AddSubsystem<Probe<2>>(journal, "high", 10);
    context.Startup();

    journal.clear();
    auto* late = context.AddSubsystem<Probe<3>>(journal, "late", 0);
    // The context has already started, so the add call itself catches up on the steps that Startup
    // would have made.
    EXPECT_EQ(journal, (Journal{"late:register", "late:init", "late:ready"}));
    EXPECT_TRUE(late->IsInitialized());
    EXPECT_EQ(late->GetContext(), &context);

    journal.clear();
    context.Update(0.0f);
    // Order 0 falls between -10 and 10: a late subsystem is sorted in, not appended.
    EXPECT_EQ(Calls(journal, "update"), (Names{"low", "late", "high"}));
}

TEST(RuntimeContext, LookupByTypeAndRemoval)
{
    Journal journal;
    Context context(DefaultAllocator());
    EXPECT_EQ(context.GetSubsystem<Probe<1>>(), nullptr);

    auto* first = context.AddSubsystem<Probe<1>>(journal, "first");
    auto* other = context.AddSubsystem<Probe<2>>(journal, "other");
    EXPECT_EQ(context.GetSubsystem<Probe<1>>(), first);
    EXPECT_EQ(context.GetSubsystem<Probe<2>>(), other);
    context.Startup();

    journal.clear();
    context.RemoveByType(&TypeOf<Probe<1>>());
    // Removal from a running context makes the full teardown for that one subsystem, with
    // destruction last.
    EXPECT_EQ(journal, (Journal{"first:prepare", "first:shutdown", "first:unregister", "first:destroy"}));
    EXPECT_EQ(context.GetSubsystem<Probe<1>>(), nullptr);
    EXPECT_EQ(context.GetSubsystem<Probe<2>>(), other);

    journal.clear();
    context.RemoveByType(&TypeOf<Probe<1>>()); // already gone
    context.RemoveByType(&TypeOf<Probe<3>>()); // never added
    context.Update(0.0f);
    EXPECT_EQ(journal, (Journal{"other:update"}));
}

// Unlike a shutdown of the whole context, which still prepares uninitialised subsystems, removal
// here goes straight to unregistering.
TEST(RuntimeContext, RemovalWhenNotRunningSkipsPrepareAndShutdownOfUninitialised)
{
    Journal journal;
    Context context(DefaultAllocator());
    context.AddSubsystem<Probe<1>>(journal, "only");
    journal.clear();
    context.RemoveByType(&TypeOf<Probe<1>>());
    EXPECT_EQ(journal, (Journal{"only:unregister", "only:destroy"}));
}

// The type lookup holds one entry per type, while updates reach both subsystems, even though the
// context was never started.
TEST(RuntimeContext, SecondSubsystemOfOneTypeShadowsTheFirstInLookups)
{
    Journal journal;
    Context context(DefaultAllocator());
    auto* older = context.AddSubsystem<Probe<1>>(journal, "older");
    auto* newer = context.AddSubsystem<Probe<1>>(journal, "newer");
    EXPECT_EQ(context.GetSubsystem<Probe<1>>(), newer);
    context.Update(0.0f);
    EXPECT_EQ(Calls(journal, "update"), (Names{"older", "newer"}));

    // Removal takes the one the lookup finds; the older one stays and is destroyed with the context.
    context.RemoveByType(&TypeOf<Probe<1>>());
    // The older one does not return to the lookup once the newer one is gone.
    EXPECT_EQ(context.GetSubsystem<Probe<1>>(), nullptr);
    journal.clear();
    context.Update(0.0f);
    EXPECT_EQ(journal, (Journal{"older:update"}));
    EXPECT_EQ(older->GetContext(), &context);
}

TEST(RuntimeContext, ShutdownOfUninitialisedSubsystemSkipsOnShutdownAndEmptyContextOnlyStops)
{
    Context empty(DefaultAllocator());
    empty.Startup();
    empty.Shutdown();
    EXPECT_FALSE(empty.IsRunning());

    Journal journal;
    Context context(DefaultAllocator());
    context.AddSubsystem<Probe<1>>(journal, "never");
    journal.clear();
    context.Shutdown();
    EXPECT_EQ(journal, (Journal{"never:prepare"}));
}

TEST(RuntimeContext, TimeScaleIsNeverNegativeAndFixedStepIsStoredAsGiven)
{
    Context context(DefaultAllocator());
    EXPECT_FLOAT_EQ(context.TimeScale(), 1.0f);
    EXPECT_FLOAT_EQ(context.FixedTimeStep(), 1.0f / 60.0f);
    const struct
    {
        float given;
        // Negative scales are clamped to 0, so -2 is stored as 0; zero and positive values stay as
        // they are.
        float stored;
    } cases[] = {{-2.0f, 0.0f}, {0.5f, 0.5f}, {0.0f, 0.0f}, {3.0f, 3.0f}};
    for (const auto& c : cases)
    {
        context.SetTimeScale(c.given);
        EXPECT_EQ(context.TimeScale(), c.stored) << c.given;
    }
    // The fixed step has no such clamp.
    context.SetFixedTimeStep(-1.0f);
    EXPECT_EQ(context.FixedTimeStep(), -1.0f);
}

TEST(RuntimeContext, DestroyingARunningContextShutsDownThenDestroysFirstAddedFirst)
{
    Journal journal;
    {
        Context context(DefaultAllocator());
        context.AddSubsystem<Probe<1>>(journal, "a", 5);
        context.AddSubsystem<Probe<2>>(journal, "b", -5);
        context.Startup();
        journal.clear();
    }
    // Shutdown goes against the update order (b at -5, a at 5), destruction follows the order of
    // adding. Both give a before b here. No unregister call is made on this path.
    EXPECT_EQ(journal, (Journal{"a:prepare", "b:prepare", "a:shutdown", "b:shutdown", "a:destroy", "b:destroy"}));
}

TEST(RuntimeContext, DisposeThenDestructionDestroysEverySubsystemOnceThroughTheContextAllocator)
{
    test::CountingAllocator allocator;
    Journal journal;
    {
        Context context(allocator);
        EXPECT_EQ(&context.Allocator(), &allocator);
        context.AddSubsystem<Probe<1>>(journal, "a");
        context.AddSubsystem<Probe<2>>(journal, "b");
        EXPECT_EQ(allocator.allocations, 2); // the containers use the default allocator
        context.Startup();
        context.Dispose();
        EXPECT_EQ(allocator.Live(), 0);
        EXPECT_EQ(context.GetSubsystem<Probe<1>>(), nullptr);
        // Neither this second call nor the destructor may destroy anything again; the journal
        // check below expects one entry for each subsystem.
        context.Dispose();
    }
    EXPECT_EQ(Calls(journal, "destroy"), (Names{"a", "b"}));
    EXPECT_TRUE(Calls(journal, "unregister").empty());
}

TEST(RuntimeContext, SubsystemDefaultsKeepTheContextAndGuardInitAndShutdown)
{
    Context context(DefaultAllocator());
    Subsystem* plain = context.AddSubsystem<Subsystem>();
    EXPECT_EQ(plain->GetContext(), &context);
    EXPECT_EQ(plain->UpdateOrder(), 0);
    EXPECT_FALSE(plain->IsInitialized());
    plain->Init();
    EXPECT_TRUE(plain->IsInitialized());
    plain->Shutdown();
    EXPECT_FALSE(plain->IsInitialized());

    Journal journal;
    // This probe belongs to no context, so the test makes the calls itself.
    Probe<1> probe(journal, "p");
    probe.Init();
    probe.Init();
    probe.Ready();
    probe.Ready();
    probe.Shutdown();
    probe.Shutdown();
    // The initialised flag swallows the repeated init and shutdown, but ready has no guard and is
    // recorded twice.
    EXPECT_EQ(journal, (Journal{"p:init", "p:ready", "p:ready", "p:shutdown"}));
    probe.OnRegister(&context);
    EXPECT_EQ(probe.GetContext(), &context);
    probe.OnUnregister();
    EXPECT_EQ(probe.GetContext(), nullptr);
}
