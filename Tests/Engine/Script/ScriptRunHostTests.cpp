/*
 * Drives the script run host, its event subscriptions, the script domain record and the script
 * subsystem against fake backends that record what reaches them. A host test registers its fakes,
 * asks a ScriptRunHost for a context by file or by language, and then reads the answer from the
 * host, the fake's counters and the recorded log. Backends have to be registered before a context
 * is asked for, and the recorder has to exist before the call whose messages are checked. The
 * later tests put a scene under the subsystem and check when an idle host may go down.
 */
#include <optional>
#include "Engine/Script/ScriptDomain.h"
#include "Engine/Script/ScriptEventSubscriptions.h"
#include "Engine/Script/ScriptRunHost.h"
#include "Engine/Script/ScriptSubsystem.h"
#include "Engine/Script/ScriptSystems.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "Support/FakeScriptBackend.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation;
using engine::script::ScriptRunHost;

namespace {

// Reinterprets the bytes without converting them, which holds for the plain ASCII literals used
// here, as ASCII text is also valid UTF-8.
core::StringView View(const char* text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text));
}

// Matches level, category and the whole text exactly. One matching entry is enough, so this can't
// show that a message came only once; tests that need that count the entries themselves.
bool Logged(const test::LogRecorder& log, core::LogLevel level, const std::string& category, const std::string& text)
{
    for (const auto& entry : log.entries)
        if (entry.level == level && entry.category == category && entry.message == text)
            return true;
    return false;
}

} // namespace

TEST(ScriptRunHost, ChoosesTheBackendByTheExtensionAfterTheLastSeparator)
{
    test::FakeScript as, luau;
    struct Case
    {
        const char* file;
        bool bothRegistered;
        const char* language; // null: no context
    };
    // In "dir.fas/game" the dot stands before the last separator, so the extension is empty and
    // two backends leave nothing to choose by. The two "game.FAS" rows differ only in the number
    // of backends: with one, an extension that matches nothing still goes to it.
    const Case cases[] = {
        {"game.fas", true, "fakeas"},
        {"scripts/game.fluau", true, "fakeluau"},
        {"game.", true, nullptr},             // empty extension, two backends
        {"dir.fas/game", true, nullptr},      // the only dot lies in a directory
        {"dir.fas\\game", false, "fakeas"},   // one backend: it runs everything without an extension
        {"game.FAS", true, nullptr},          // extensions are exact
        {"game.FAS", false, "fakeas"},
        {"game", false, "fakeas"},
    };
    for (const Case& c : cases)
    {
        // Registrations live for one iteration, so a row with one backend doesn't see the pair of
        // the row before. The optional stays empty in those rows and registers nothing.
        test::FakeBackendRegistration first("fakeas", "fas", as);
        std::optional<test::FakeBackendRegistration> second;
        if (c.bothRegistered)
            second.emplace("fakeluau", "fluau", luau);
        test::LogRecorder log;
        ScriptRunHost host;
        script::IScriptContext* context = host.EnsureContextForFile(View(c.file));
        if (!c.language)
        {
            EXPECT_EQ(context, nullptr) << c.file;
            // The message quotes the file as it was passed in, with its directory.
            EXPECT_TRUE(Logged(log, core::LogLevel::Error, "Script",
                               std::string("no script backend matches '") + c.file + "'"))
                << c.file;
            continue;
        }
        // A failed ASSERT leaves the whole test, not just this row, so the language is not read
        // from a host without a context.
        ASSERT_NE(context, nullptr) << c.file;
        EXPECT_EQ(test::Std(host.Language()), c.language) << c.file;
    }
}

TEST(ScriptRunHost, NoBackendAtAllLogsTheErrorAndGivesNoContext)
{
    test::LogRecorder log;
    ScriptRunHost host;
    EXPECT_EQ(host.EnsureContextForFile(View("main.as")), nullptr);
    EXPECT_TRUE(Logged(log, core::LogLevel::Error, "Script", "no script backend matches 'main.as'"));
    EXPECT_FALSE(host.IsActive());
    // Asking by language leaves two messages, a warning that nothing is registered and an error
    // that no context came of it. Asking by file is checked for its single error above.
    EXPECT_EQ(host.EnsureContext(View("luau")), nullptr);
    EXPECT_TRUE(Logged(log, core::LogLevel::Warning, "Script", "no script backend registered for language 'luau'"));
    EXPECT_TRUE(Logged(log, core::LogLevel::Error, "Script", "no script backend for language 'luau'"));
}

TEST(ScriptRunHost, PublishesTheBindingThenTheConfiguratorThenTheOwnerServices)
{
    test::FakeScript script;
    test::FakeBackendRegistration backend("fakeas", "fas", script);
    ScriptRunHost host;
    std::vector<std::string> order;
    // The configurator looks the service up while it runs, so the recorded text tells whether the
    // binding was already published at that moment.
    host.SetContextConfigurator([&](script::IScriptContext& context) {
        order.push_back(context.GetService(u8"script.runtime") == &host.Binding() ? "configurator after binding"
                                                                                   : "configurator");
    });
    host.SetOwnerServices([&](script::IScriptContext&) { order.push_back("owner"); });
    // Set to something other than 0 first, since the check for 0 further down would otherwise pass
    // without a reset.
    host.Binding().elapsed = 9.0;
    script::IScriptContext* context = host.EnsureContext(View("fakeas"));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(order, (std::vector<std::string>{"configurator after binding", "owner"}));
    EXPECT_EQ(host.Binding().elapsed, 0.0); // a new context restarts the run clock
    EXPECT_FALSE(script.typesBound.empty());

    // The same language answers the same context; setting new owner services runs them at once.
    EXPECT_EQ(host.EnsureContext(View("fakeas")), context);
    // Comparing addresses shows that the callback got the context already in use; a different one
    // would be recorded as "?".
    host.SetOwnerServices([&](script::IScriptContext& c) { order.push_back(&c == context ? "owner again" : "?"); });
    EXPECT_EQ(order.back(), "owner again");
    EXPECT_EQ(script.contextsCreated, 1);
}

// The first language asked for fixes the context's language. Both later requests, one by language
// and one by the "fluau" extension, get null, but the refusal is logged for the first of them
// only.
TEST(ScriptRunHost, RefusesASecondLanguageAndSaysSoOncePerContext)
{
    test::FakeScript as, luau;
    test::FakeBackendRegistration first("fakeas", "fas", as);
    test::FakeBackendRegistration second("fakeluau", "fluau", luau);
    test::LogRecorder log;
    ScriptRunHost host;
    ASSERT_NE(host.EnsureContext(View("fakeas")), nullptr);
    EXPECT_EQ(host.EnsureContext(View("fakeluau")), nullptr);
    EXPECT_EQ(host.EnsureContextForFile(View("level.fluau")), nullptr);
    // Counted by hand because a repeated message is the failure looked for here; each comparison
    // adds 0 or 1.
    int mismatches = 0;
    for (const auto& entry : log.entries)
        mismatches += entry.message.find("differs from the run context's 'fakeas'") != std::string::npos;
    EXPECT_EQ(mismatches, 1);
    // The refusal comes before the second backend is asked to create anything.
    EXPECT_EQ(luau.contextsCreated, 0);
}

// One compile error takes three ways out of the host: the log, the external sink and the last
// error kept for the caller. The first two get it at once, the third waits until it is taken.
TEST(ScriptRunHost, RecordsLogsAndForwardsScriptErrors)
{
    test::FakeScript script;
    script.compiles = false;
    script.compileError = "unexpected symbol";
    test::FakeBackendRegistration backend("fakeas", "fas", script);
    // Declared before the host and so destroyed after it, which keeps the pointer given to the
    // host valid for the host's whole life.
    struct Sink final : script::IScriptErrorHandler
    {
        void OnError(const script::ScriptError& error) override { messages.push_back(test::Std(error.message)); }
        std::vector<std::string> messages;
    } sink;
    test::LogRecorder log;
    ScriptRunHost host;
    host.SetExternalErrorSink(&sink);
    script::IScriptContext* context = host.EnsureContextForFile(View("game.fas"));
    ASSERT_NE(context, nullptr);
    EXPECT_FALSE(context->Load(u8"x", u8"game.fas").IsOk());
    // The log puts the place as "file:line:", the last error as "file (line n):", and the sink
    // gets the bare message.
    EXPECT_TRUE(Logged(log, core::LogLevel::Error, "Script", "game.fas:3: unexpected symbol"));
    EXPECT_EQ(sink.messages, (std::vector<std::string>{"unexpected symbol"}));
    EXPECT_EQ(test::Std(host.TakeLastError()), "game.fas (line 3): unexpected symbol");
    // Taking the error also clears it, so a second call gives an empty text.
    EXPECT_EQ(test::Std(host.TakeLastError()), "");
}

TEST(ScriptRunHost, TeardownReleasesTheContextOnceAndKeepsTheBindingAndHold)
{
    test::FakeScript script;
    test::FakeBackendRegistration backend("fakeas", "fas", script);
    ScriptRunHost host;
    ASSERT_NE(host.EnsureContext(View("fakeas")), nullptr);
    // The hold and the clock get values other than their defaults, so that surviving the teardown
    // can be told from being reset.
    host.SetGameScriptHold(true);
    host.Binding().elapsed = 3.5;
    test::LogRecorder log;
    // The teardown message is looked for at Debug level, so the threshold is lowered around the
    // two calls. The logger is global, and Info is put back so that later tests don't run with the
    // lower threshold.
    core::GlobalLogger().SetMinLevel(core::LogLevel::Debug);
    host.Teardown();
    host.Teardown();
    core::GlobalLogger().SetMinLevel(core::LogLevel::Info);
    EXPECT_FALSE(host.IsActive());
    EXPECT_EQ(host.Manager(), nullptr);
    EXPECT_TRUE(host.Language().IsEmpty());
    EXPECT_TRUE(host.HasGameScriptHold());
    EXPECT_EQ(host.Binding().elapsed, 3.5);
    // Two calls must give one message: the second finds no context and does nothing.
    int torn = 0;
    for (const auto& entry : log.entries)
        torn += entry.message == "run script context torn down";
    EXPECT_EQ(torn, 1);
}

TEST(ScriptRunHost, TracksTheDebuggersPauseState)
{
    test::FakeScript script;
    script.debuggable = true;
    test::FakeBackendRegistration backend("fakeas", "fas", script);
    ScriptRunHost host;
    int ready = 0;
    // A request made before there is a context is kept and answered when the context is created,
    // exactly once.
    host.RequestDebugger([&](script::IScriptDebugger&) { ++ready; });
    EXPECT_EQ(ready, 0); // no manager yet: the debugger comes with the context
    ASSERT_NE(host.EnsureContext(View("fakeas")), nullptr);
    EXPECT_EQ(ready, 1);
    // The test plays the debugger's part by calling the listener the host attached to the fake.
    ASSERT_NE(script.debugListener, nullptr);
    script.debugListener->OnDebuggerStateChanged(script::ScriptDebuggerState::BreakpointHit);
    EXPECT_TRUE(host.IsDebugPaused());
    script.debugListener->OnDebuggerStateChanged(script::ScriptDebuggerState::Running);
    EXPECT_FALSE(host.IsDebugPaused());
}

TEST(ScriptEventSubscriptions, SubscribesEventHandlersOnceByTheirEventName)
{
    messaging::EventBus bus;
    engine::script::ScriptEventSubscriptions subscriptions;
    std::vector<std::string> delivered;
    subscriptions.Bind(&bus, [&](core::StringView name, const core::Variant& payload) {
        delivered.push_back(test::Std(name) + (payload.IsEmpty() ? "" : " with payload"));
    });
    // Two names remain: "onPlayerDied", whose duplicate adds nothing, and "onA". "ongoing", "on"
    // and "on_x" have no capital letter after "on"; "onUpdate" and "onTriggerEnter" have one but
    // get no bus subscription either.
    const core::StringView handlers[] = {u8"onPlayerDied", u8"onPlayerDied", u8"ongoing", u8"on", u8"onUpdate",
                                         u8"onTriggerEnter", u8"on_x", u8"onA"};
    subscriptions.EnsureFor(core::Span<const core::StringView>(handlers, std::size(handlers)));
    EXPECT_EQ(subscriptions.Count(), 2u);
    EXPECT_EQ(bus.SubscriberCount(), 2u);

    bus.Publish(core::StringHash(u8"PlayerDied"), core::Variant::From(int32_t(3)));
    bus.Publish(core::StringHash(u8"A"), core::Variant());
    // Nothing listens to "going", so this event is drained without a delivery.
    bus.Publish(core::StringHash(u8"going"), core::Variant());
    bus.Drain();
    EXPECT_EQ(delivered, (std::vector<std::string>{"PlayerDied with payload", "A"}));

    subscriptions.Clear();
    EXPECT_EQ(bus.SubscriberCount(), 0u);
}

TEST(ScriptEventSubscriptions, AHandlerMayClearTheSubscriptionsWhileTheBusDelivers)
{
    messaging::EventBus bus;
    engine::script::ScriptEventSubscriptions subscriptions;
    std::vector<std::string> delivered;
    subscriptions.Bind(&bus, [&](core::StringView name, const core::Variant&) {
        // Clears before the name is read, so the name passed in has to stay valid after its own
        // subscription is gone. "Miss" is already queued by then and must still not arrive.
        subscriptions.Clear();
        delivered.push_back(test::Std(name));
    });
    const core::StringView handlers[] = {u8"onHit", u8"onMiss"};
    subscriptions.EnsureFor(core::Span<const core::StringView>(handlers, 2));
    bus.Publish(core::StringHash(u8"Hit"), core::Variant());
    bus.Publish(core::StringHash(u8"Miss"), core::Variant());
    bus.Drain();
    EXPECT_EQ(delivered, (std::vector<std::string>{"Hit"}));
}

TEST(ScriptDomain, IsTheScriptRecordWithTheScriptResourceModule)
{
    const engine::domain::DomainModule& domain = engine::script::ScriptDomain();
    // Both calls must return the same object, so its address can be compared and kept.
    EXPECT_EQ(&domain, &engine::script::ScriptDomain());
    EXPECT_EQ(test::Std(domain.name), "script");
    ASSERT_EQ(domain.resources.Size(), 1u);
    EXPECT_EQ(test::Std(domain.resources[0]->name), "script");
    EXPECT_EQ(domain.resources[0]->factoryCount, 1u);
    EXPECT_TRUE(domain.HasScene());
}

TEST(ScriptSubsystem, BindsScenesToItsHostAndTearsAnIdleHostDown)
{
    test::FakeScript script;
    test::FakeBackendRegistration backend("fakeas", "fas", script);
    engine::script::ScriptSubsystem subsystem;
    subsystem.OnReady();
    int configured = 0;
    subsystem.SetContextConfigurator([&](script::IScriptContext&) { ++configured; });
    // The cast gives the lambda a pointer return type; a bare nullptr would make it return
    // nullptr_t.
    subsystem.SetResourceManager([] { return static_cast<resource::ResourceManager*>(nullptr); });

    scene::Scene scene(core::DefaultAllocator(), u8"s");
    engine::script::AddScriptSceneManagers(scene);
    // Hands the subsystem's host to both script systems of the scene, which therefore have to be
    // added beforehand.
    subsystem.OnSystemsReady(scene);
    auto* behaviours = scene.GetSystem<engine::script::ScriptSceneSystem>();
    ASSERT_NE(behaviours, nullptr);
    EXPECT_EQ(behaviours->Host(), &subsystem.RunHost());
    EXPECT_EQ(scene.GetSystem<engine::script::SceneScriptSystem>()->RunHost(), &subsystem.RunHost());
    EXPECT_EQ(subsystem.SystemForScene(&scene), behaviours);

    ASSERT_NE(subsystem.RunHost().EnsureContext(View("fakeas")), nullptr);
    EXPECT_EQ(configured, 1);
    EXPECT_EQ(subsystem.RunHost().Binding().resources(), nullptr);
    // One update moves the run clock on by its time step and runs one garbage collection.
    subsystem.Update(0.5f);
    EXPECT_EQ(subsystem.RunHost().Binding().elapsed, 0.5);
    EXPECT_EQ(script.garbageCollections, 1);

    behaviours->OnSceneStarted();
    subsystem.MaybeTeardownRunHost(subsystem.RunHost());
    EXPECT_TRUE(subsystem.RunHost().IsActive()); // a running scene keeps it
    // Set before the scene stops, so that after the stop the hold is the only thing keeping the
    // host up.
    subsystem.RunHost().SetGameScriptHold(true);
    behaviours->OnSceneStopped();
    EXPECT_TRUE(subsystem.RunHost().IsActive()); // a game script holds it
    subsystem.RunHost().SetGameScriptHold(false);
    // With no running scene and no hold left, destroying the scene takes the host down and also
    // drops the scene's entry from the subsystem's lookup.
    subsystem.OnDestroying(scene);
    EXPECT_FALSE(subsystem.RunHost().IsActive());
    EXPECT_EQ(subsystem.SystemForScene(&scene), nullptr);
}

TEST(ScriptScene, IsAReflectedValueHoldingTheScenePointer)
{
    foundation::script::RegisterScriptFacadeReflection();
    const core::TypeInfo& type = foundation::script::RttiRegisterValue_Scene();
    EXPECT_STREQ(type.name, "Scene");
    EXPECT_STREQ(type.ns, "rtti::script");
    scene::Scene scene(core::DefaultAllocator(), u8"s");
    // The value wraps the address of a scene owned elsewhere; a default value wraps null.
    foundation::script::Scene value{&scene};
    EXPECT_EQ(value.scene, &scene);
    EXPECT_EQ(foundation::script::Scene().scene, nullptr);
}
