/*
 * Drives a game instance's script through a fake scripting backend and checks a run from start to
 * stop: launch, scaled updates, event delivery, faults and cleanup. The backend appends the calls
 * it receives to a list of strings, so the tests compare that list together with log lines and the
 * fault text. Settings on the fake, such as which methods exist or which of them raise, have to be
 * in place before the start or frame they should affect. A run begins with StartScript, advances
 * through TickScript and the event queue, and ends with StopScript or a fault.
 */
#include "Engine/GameInstance/GameInstance.h"
#include "Foundation/Shell/Shell.h"
#include "Support/FakeScriptBackend.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation;
using engine::runtime::GameInstance;

namespace {

// The view borrows the string's bytes and copies nothing, so the string must outlive every use of
// the view. A temporary passed in lasts only until the end of the full expression.
core::StringView View(const std::string& text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

// Level, category and message must all match exactly, so rewording a log line in the engine makes
// these tests fail.
bool Logged(const test::LogRecorder& log, core::LogLevel level, const std::string& category, const std::string& text)
{
    for (const auto& entry : log.entries)
        if (entry.level == level && entry.category == category && entry.message == text)
            return true;
    return false;
}

// A connected pad with neutral input. Its only behaviour is to record rumble requests, which lets
// a test see whether a stop silenced the motors.
class RumblePad final : public shell::IGamepad
{
public:
    explicit RumblePad(int32_t index) : index(index) {}
    int32_t Index() const override { return index; }
    core::StringView Name() const override { return u8"pad"; }
    bool Connected() const override { return true; }
    bool IsButtonDown(shell::GamepadButton) const override { return false; }
    bool IsButtonPressed(shell::GamepadButton) const override { return false; }
    bool IsButtonReleased(shell::GamepadButton) const override { return false; }
    float Axis(shell::GamepadAxis) const override { return 0.0f; }
    void SetRumble(float low, float high, uint32_t ms) override
    {
        // std::to_string prints floats with six decimals, so switching the motors off is recorded
        // as "0.000000/0.000000/0".
        rumble.push_back(std::to_string(low) + "/" + std::to_string(high) + "/" + std::to_string(ms));
    }
    int32_t index;
    std::vector<std::string> rumble;
};

// Offers pads but no keyboard or mouse. The count includes absent pads, so a caller that walks all
// indices has to cope with a null in the middle.
class PadSource final : public input::IInputSourceProvider
{
public:
    shell::IKeyboard* Keyboard() override { return nullptr; }
    shell::IMouse* Mouse() override { return nullptr; }
    int32_t GamepadCount() const override { return int32_t(pads.size()); }
    shell::IGamepad* Gamepad(int32_t i) override
    {
        // The range check comes first because both vectors are indexed unchecked after it. With
        // present = {true, false, true}, index 1 gives null while the count stays 3.
        return i >= 0 && size_t(i) < pads.size() && present[size_t(i)] ? &pads[size_t(i)] : nullptr;
    }
    std::vector<RumblePad> pads;
    // Runs parallel to `pads` and must be at least as long, because only the size of `pads` is
    // checked before it is indexed.
    std::vector<bool> present;
};

// One game instance over the fake backend "fakeas" (files "*.fas").
class GameScript : public ::testing::Test
{
protected:
    // The order of these members matters. The registration refers to `script`, and members are
    // destroyed in reverse, so `game` goes first while the backend and its call list still exist.
    test::FakeScript script;
    test::FakeBackendRegistration backend{"fakeas", "fas", script};
    GameInstance game;
};

} // namespace

TEST_F(GameScript, LaunchesUpdatesWithTheScaledFrameTimeAndExits)
{
    test::LogRecorder log;
    ASSERT_TRUE(game.StartScript(u8"source", u8"scripts/game.fas"));
    EXPECT_TRUE(game.ScriptRunning());
    EXPECT_TRUE(game.ScriptFault().IsEmpty());
    EXPECT_TRUE(Logged(log, core::LogLevel::Info, "App", "game script 'scripts/game.fas' launched"));

    scene::Scene* level = game.CreateScene(u8"level", true);
    ASSERT_NE(level, nullptr);
    game.SetScene(level);
    level->SetTimeScale(0.25f);
    game.SetInstanceTimeScale(0.5f);
    // The script sees the frame time multiplied by the second argument and both time scales: 0.1 *
    // 2 * 0.5 * 0.25 = 0.025. The run clock and the real delta take the unscaled 0.1.
    game.TickScript(0.1f, 2.0f);
    // 0.1f widened to double is not the same number as 0.1, so the expected value is widened in
    // the same way.
    EXPECT_DOUBLE_EQ(game.RunTime(), double(0.1f));
    EXPECT_FLOAT_EQ(game.RunBinding().realDeltaTime, 0.1f);
    game.StopScript();
    EXPECT_FALSE(game.ScriptRunning());
    EXPECT_EQ(game.ScriptContext(), nullptr);
    EXPECT_FALSE(game.RunHost().HasGameScriptHold());

    const std::vector<std::string> expected = {"load scripts/game.fas", "new Game", "launch",
                                               "update " + std::to_string(0.1f * 2.0f * 0.5f * 0.25f), "exit"};
    EXPECT_EQ(script.calls, expected);
    game.StopScript(); // harmless when none runs
    EXPECT_EQ(script.calls.size(), expected.size());
}

TEST_F(GameScript, PublishesTheRunServicesOnTheGameScriptsContext)
{
    ASSERT_TRUE(game.StartScript(u8"", u8"game.fas"));
    script::IScriptContext* context = game.ScriptContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context, game.RunHost().Context());
    EXPECT_EQ(context->GetService(u8"script.runtime"), &game.RunHost().Binding());
    EXPECT_EQ(context->GetService(u8"run.runtime"), &game.RunBinding());
    EXPECT_EQ(context->GetService(u8"input.runtime"), &game.InputRuntime());
    EXPECT_EQ(context->GetService(u8"run.save"), &game.Saves());
    // The service comes back as an untyped pointer, so this cast is valid only while the name is
    // published with exactly this binding type.
    auto* net = static_cast<const engine::net::NetScriptBinding*>(context->GetService(u8"net.runtime"));
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->controller, &game.Network());
    EXPECT_EQ(game.RunBinding().events, &game.RunEvents());
    EXPECT_EQ(game.RunHost().Binding().run, &game);
    EXPECT_TRUE(game.RunHost().HasGameScriptHold());
}

TEST_F(GameScript, FailedStartsSayWhy)
{
    struct Case
    {
        // Labels the assertion messages and also selects the row that expects the error handler to
        // remain on the host.
        const char* name;
        const char* file;
        bool compiles;
        const char* compileError;
        bool hasGame;
        const char* error; // the App Error line
        const char* fault;
    };
    // The rows fail at successive stages: choosing a backend, compiling, and creating the game
    // object. The two compile rows share one log line and differ only in the fault text, which
    // gains file, line and message when the backend supplies them.
    const Case cases[] = {
        {"no backend", "game.lua", true, "", true, "no script backend for 'game.lua'",
         "no script backend runs 'game.lua'"},
        {"compile error", "game.fas", false, "unexpected symbol", true, "game script 'game.fas' failed to compile",
         "the game script 'game.fas' did not compile: game.fas (line 3): unexpected symbol"},
        {"compile failure without a message", "game.fas", false, "", true, "game script 'game.fas' failed to compile",
         "the game script 'game.fas' did not compile"},
        {"no Game class", "game.fas", true, "", false, "game script 'game.fas' has no `Game` class (construct new())",
         "the game script 'game.fas' did not instantiate (log_read, category Script, has why)"},
    };
    test::FakeScript other;
    test::FakeBackendRegistration second("fakeluau", "fluau", other); // two backends: no fallback
    for (const Case& c : cases)
    {
        script.compiles = c.compiles;
        script.compileError = c.compileError;
        script.hasGame = c.hasGame;
        // The fake is shared by all rows, so its call list is emptied before each one.
        script.calls.clear();
        struct Sink final : script::IScriptErrorHandler
        {
            void OnError(const script::ScriptError&) override {}
        } sink;
        game.SetScriptErrorHandler(&sink);
        // A recorder per row keeps an earlier row's line from satisfying this one, which matters
        // because both compile rows expect the same text.
        test::LogRecorder log;
        EXPECT_FALSE(game.StartScript(u8"x", View(c.file))) << c.name;
        EXPECT_FALSE(game.ScriptRunning()) << c.name;
        EXPECT_EQ(game.ScriptContext(), nullptr) << c.name;
        EXPECT_TRUE(Logged(log, core::LogLevel::Error, "App", c.error)) << c.name;
        EXPECT_EQ(test::Std(game.ScriptFault()), c.fault) << c.name;
        EXPECT_FALSE(game.RunHost().HasGameScriptHold()) << c.name;
        // Only a missing backend leaves the handler on the host: no start got far enough to stop.
        EXPECT_EQ(game.RunHost().ExternalErrorSink(), std::string(c.name) == "no backend" ? &sink : nullptr)
            << c.name;
        // `sink` lives for one iteration while `game` outlives the loop, so the instance and the
        // host must both drop its address before it is destroyed. Clearing the host separately is
        // needed for the row without a backend, where the handler is still set there.
        game.SetScriptErrorHandler(nullptr);
        game.RunHost().SetExternalErrorSink(nullptr);
    }
}

TEST_F(GameScript, AGameWithoutUpdateFaultsOnItsFirstFrame)
{
    // Replaces the whole method set, leaving out "update". The fake still records the attempted
    // call, which is why "update 0.016000" shows up in the list below.
    script.methods = {"launch", "exit"};
    test::LogRecorder log;
    ASSERT_TRUE(game.StartScript(u8"", u8"game.fas"));
    EXPECT_TRUE(game.ScriptRunning()); // "launch" ran
    game.TickScript(0.016f, 1.0f);
    EXPECT_FALSE(game.ScriptRunning());
    EXPECT_EQ(test::Std(game.ScriptFault()), "faulted in update");
    EXPECT_TRUE(Logged(log, core::LogLevel::Error, "App", "game script update() faulted - stopping script"));
    // The context, its services and the hold stay until the next stop.
    EXPECT_NE(game.ScriptContext(), nullptr);
    EXPECT_TRUE(game.RunHost().HasGameScriptHold());
    // A frame after the fault must not call the script again, so the count stays at one and the
    // fault text is unchanged.
    game.TickScript(0.016f, 1.0f);
    EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), "update " + std::to_string(0.016f)), 1);
    EXPECT_EQ(test::Std(game.ScriptFault()), "faulted in update");
    game.StopScript(); // no object: no "exit"
    EXPECT_EQ(script.calls.back(), "update " + std::to_string(0.016f));
    EXPECT_EQ(test::Std(game.ScriptFault()), "faulted in update"); // kept until the next start
}

TEST_F(GameScript, AnUpdateThatRaisesFaultsWithTheScriptError)
{
    script.raising["update"] = "attempt to index nil";
    ASSERT_TRUE(game.StartScript(u8"", u8"game.fas"));
    game.TickScript(0.02f, 1.0f);
    EXPECT_EQ(test::Std(game.ScriptFault()), "faulted in update: game.fake (line 12): attempt to index nil");
    // Once the fault text carries the script error, the host must not still hold it, or a later
    // failure could be reported with an old message.
    EXPECT_TRUE(game.RunHost().TakeLastError().IsEmpty());
    // A new start clears the fault.
    script.raising.clear();
    // Starts over without calling StopScript first, so a faulted run needs no explicit cleanup
    // before the next one.
    ASSERT_TRUE(game.StartScript(u8"", u8"game.fas"));
    EXPECT_TRUE(game.ScriptFault().IsEmpty());
}

TEST_F(GameScript, DeliversGameEventsToTheirHandlers)
{
    script.methods.insert("onPlayerDied");
    // Only the first of these names becomes a subscription, keyed by what follows "on":
    // onPlayerDied listens for PlayerDied. A lower-case letter after the prefix, nothing after it,
    // or the name onStart gives none.
    const core::String handlers[] = {core::String(u8"onPlayerDied"), core::String(u8"ongoing"),
                                     core::String(u8"on"), core::String(u8"onStart")};
    ASSERT_TRUE(game.StartScript(u8"", u8"game.fas", core::Span<const core::String>(handlers, 4)));
    EXPECT_EQ(game.RunEvents().SubscriberCount(), 1u);
    script.calls.clear();
    // Publishing only queues the event; handlers run at the drain, in publishing order. An empty
    // payload calls the handler without an argument, so the second entry is plain "onPlayerDied".
    game.RunEvents().Publish(core::StringHash(u8"PlayerDied"), core::Variant::From(int32_t(7)));
    game.RunEvents().Publish(core::StringHash(u8"PlayerDied"), core::Variant());
    // This is the event that "ongoing" would listen for if the prefix alone were enough. No call
    // may result from it.
    game.RunEvents().Publish(core::StringHash(u8"going"), core::Variant());
    game.DrainRunEvents();
    EXPECT_EQ(script.calls, (std::vector<std::string>{"onPlayerDied 7", "onPlayerDied"}));
    EXPECT_TRUE(script.lastArguments.empty());

    // A handler that fails faults the game script with its name.
    script.raising["onPlayerDied"] = "boom";
    test::LogRecorder log;
    // Reaches the handler directly by event name, without going through the queue, so no drain is
    // needed before checking the fault.
    game.DispatchGameEvent(u8"PlayerDied", core::Variant());
    EXPECT_FALSE(game.ScriptRunning());
    EXPECT_TRUE(Logged(log, core::LogLevel::Error, "App",
                       "game script event handler onPlayerDied faulted - stopping script"));
    EXPECT_EQ(test::Std(game.ScriptFault()), "faulted in onPlayerDied: game.fake (line 12): boom");
    game.StopScript();
    EXPECT_EQ(game.RunEvents().SubscriberCount(), 0u);
}

TEST_F(GameScript, StartingAgainStopsTheFirstScriptCompletely)
{
    test::TempTree tree;
    game.SetSaveFile(View(tree.Path("demo.save.xml")));
    PadSource pads;
    pads.pads = {RumblePad(0), RumblePad(1), RumblePad(2)};
    // The middle pad is absent, so the stop has to skip a null and still reach the third pad.
    pads.present = {true, false, true};

    ASSERT_TRUE(game.StartScript(u8"", u8"game.fas"));
    game.SetInputSource(&pads);
    ASSERT_TRUE(game.StartServer(0, false));
    game.Saves().Values().SetInt(u8"coins", 3);
    // Gives the stop something to save. The cleared change flag and the file in the temporary tree
    // show that it was written.
    game.Saves().MarkChanged();
    test::LogRecorder log;
    // The second start first performs a full stop: the script exits, networking closes, the save
    // is written and the pads that are present fall silent.
    ASSERT_TRUE(game.StartScript(u8"", u8"game.fas"));
    EXPECT_EQ(std::count(script.calls.begin(), script.calls.end(), "exit"), 1);
    EXPECT_EQ(game.NetEndpoint(), nullptr);
    EXPECT_TRUE(Logged(log, core::LogLevel::Info, "App", "networking stopped"));
    EXPECT_FALSE(game.Saves().HasChanges());
    EXPECT_TRUE(tree.Has("demo.save.xml"));
    EXPECT_EQ(pads.pads[0].rumble, (std::vector<std::string>{"0.000000/0.000000/0"}));
    EXPECT_TRUE(pads.pads[1].rumble.empty());
    EXPECT_EQ(pads.pads[2].rumble, (std::vector<std::string>{"0.000000/0.000000/0"}));
    EXPECT_EQ(script.contextsCreated, 1); // the run keeps its one context
}

TEST_F(GameScript, APausedDebuggerHoldsTheRunClockButNotTheHostClock)
{
    script.debuggable = true;
    // Requested before the start, so the debugger is attached when the script launches and its
    // listener is set by the next check.
    game.RunHost().RequestDebugger([](script::IScriptDebugger&) {});
    ASSERT_TRUE(game.StartScript(u8"", u8"game.fas"));
    ASSERT_NE(script.debugListener, nullptr);
    game.TickScript(0.5f, 1.0f);
    script.debugListener->OnDebuggerStateChanged(script::ScriptDebuggerState::Paused);
    script.calls.clear();
    // The host clock advances only here, which is why it reads 0.25. The run clock got 0.5 from
    // the first tick and gains nothing from the paused one.
    game.DriveRunHost(0.25f);
    game.TickScript(0.25f, 1.0f);
    EXPECT_DOUBLE_EQ(game.RunTime(), 0.5);
    EXPECT_DOUBLE_EQ(game.RunBinding().realTime, 0.5);
    EXPECT_DOUBLE_EQ(game.RunHost().Binding().elapsed, 0.25);
    EXPECT_FLOAT_EQ(game.RunHost().Binding().delta, 0.25f);
    EXPECT_EQ(script.garbageCollections, 1);
    EXPECT_TRUE(script.calls.empty());
    EXPECT_TRUE(game.ScriptRunning());
}

TEST_F(GameScript, ReadsPropertiesOfTheGameObject)
{
    // With no script running there is no object to ask, and the answer is the same NotFound as for
    // a property the object lacks.
    EXPECT_EQ(game.GetScriptProperty(u8"score").Error(), core::ErrorCode::NotFound);
    ASSERT_TRUE(game.StartScript(u8"", u8"game.fas"));
    auto score = game.GetScriptProperty(u8"score");
    ASSERT_TRUE(score.HasValue());
    // The payload is read as raw int32_t, so the cast holds only while the fake stores its score
    // with that type.
    EXPECT_EQ(*static_cast<const int32_t*>(score.Value().Data()), 42);
    EXPECT_EQ(game.GetScriptProperty(u8"missing").Error(), core::ErrorCode::NotFound);
}

TEST_F(GameScript, StartsFromAScriptClassWithItsHandlers)
{
    script::ScriptClass cls;
    cls.source = core::String(u8"class Game {}");
    // The name does two jobs: its extension picks the backend, and it is the name under which the
    // source is loaded.
    cls.sourceName = core::String(u8"main.fas");
    cls.handlers.PushBack(core::String(u8"onLevelDone"));
    ASSERT_TRUE(game.StartScript(cls));
    EXPECT_EQ(script.calls.front(), "load main.fas");
    EXPECT_EQ(game.RunEvents().SubscriberCount(), 1u);
}
