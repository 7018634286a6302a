/*
 * Checks the Run and RunEvents types that scripts use, mostly by calling Run's methods by name
 * through reflection. Run finds its target in the script context that a ScriptCallScope makes
 * current: the "run.runtime" service is a binding whose slots are functions and plain values.
 * Where the context, the service or a slot is absent, a call answers with a default. RunEvents
 * hashes an event name and queues the event on a run's bus, and subscribers hear of it at the next
 * drain.
 */
#include "Engine/GameInstance/GameInstance.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Support/FakeScriptContext.h"
#include "Support/FileTestSupport.h"
#include "Support/ReflectionCall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace foundation;
using engine::runtime::GameInstance;
using engine::runtime::Run;
using engine::runtime::RunEvents;

namespace {

// Overloads share one name, so the arguments decide which is called: requestExit without any, or
// with an exit code.
core::Variant Call(const char* name, std::initializer_list<core::Variant> args = {})
{
    return test::CallStatic(Run::StaticType(), name, args);
}

// An arbitrary id that is not all zero, because loadSceneAsync turns an all-zero id away before
// the run sees it.
core::Guid SomeScene()
{
    return core::Guid(0x1234, 0x5678);
}

} // namespace

TEST(RunFacade, RegistersAsRunWithItsMethodsInOrder)
{
    engine::runtime::RegisterRunScriptFacade();
    const core::TypeInfo& type = Run::StaticType();
    EXPECT_STREQ(type.name, "Run");
    const char* const expected[] = {"events",      "loadSceneAsync", "loadProgress", "loadComplete", "loadFailed",
                                    "loadScene",   "sceneReady",     "currentScene", "requestExit",  "requestExit",
                                    "setTimeScale", "timeScale",     "realDeltaTime", "realTime"};
    // Must be an ASSERT: with a larger count the loop below would read past the end of `expected`.
    ASSERT_EQ(type.methodCount, std::size(expected));
    for (uint32_t i = 0; i < type.methodCount; ++i)
        EXPECT_STREQ(type.methods[i].name, expected[i]) << i;
    // The two requestExit entries sit at indices 8 and 9, the one without a parameter first. Name
    // lookup alone cannot tell them apart, so their order is fixed here.
    EXPECT_EQ(type.methods[8].paramCount, 0u);
    EXPECT_EQ(type.methods[9].paramCount, 1u);
    bool named = false;
    // The facade list uses the lower-case "run", unlike the type name "Run" checked above.
    for (core::StringView name : script::ExtraFacadeNames())
        named = named || test::Std(name) == "run";
    EXPECT_TRUE(named);
}

TEST(RunFacade, AnswersItsDefaultsWithoutARun)
{
    test::FakeScriptContext foreign; // a context of another owner: no "run.runtime"
    for (script::IScriptContext* context : {static_cast<script::IScriptContext*>(nullptr),
                                            static_cast<script::IScriptContext*>(&foreign)})
    {
        // Makes this context the current one until the end of the iteration; the Run calls below
        // look it up rather than take it as an argument.
        script::ScriptCallScope scope(context);
        EXPECT_EQ(test::As<int32_t>(Call("loadSceneAsync", {core::Variant::From(SomeScene())})), 0);
        // Without a run, a load counts as finished and not failed, so a script that waits for
        // completion does not wait forever.
        EXPECT_EQ(test::As<double>(Call("loadProgress", {core::Variant::From(int32_t(1))})), 1.0);
        EXPECT_TRUE(test::As<bool>(Call("loadComplete", {core::Variant::From(int32_t(1))})));
        EXPECT_FALSE(test::As<bool>(Call("loadFailed", {core::Variant::From(int32_t(1))})));
        EXPECT_FALSE(test::As<bool>(Call("loadScene", {core::Variant::From(SomeScene())})));
        EXPECT_FALSE(test::As<bool>(Call("sceneReady")));
        EXPECT_EQ(test::As<foundation::script::Scene>(Call("currentScene")).scene, nullptr);
        EXPECT_EQ(test::As<float>(Call("timeScale")), 1.0f);
        EXPECT_EQ(test::As<float>(Call("realDeltaTime")), 0.0f);
        EXPECT_EQ(test::As<double>(Call("realTime")), 0.0);
        EXPECT_EQ(Run::events().Bus(), nullptr);
        // Nothing can be read back from these two. The check is that they return quietly with no
        // run to act on.
        Call("requestExit");
        Call("setTimeScale", {core::Variant::From(2.0f)});
    }
}

TEST(RunFacade, CallsTheSlotsOfTheCurrentRun)
{
    GameInstance game;
    // A reference to the game's own binding, so the slots set here and the later clock reset act
    // on the same object.
    engine::runtime::RunScriptBinding& run = game.RunBinding();
    std::vector<int32_t> exits;
    int asyncCalls = 0;
    run.loadSceneAsync = [&](const core::Guid&) { return ++asyncCalls; };
    run.loadFailed = [&](int32_t id) { return game.ScriptLoadFailed(id); };
    run.requestExit = [&](int32_t code) { exits.push_back(code); };
    run.setTimeScale = [&](float scale) { game.Scenes().SetTimeScale(scale); };
    run.timeScale = [&] { return game.Scenes().TimeScale(); };
    run.events = &game.RunEvents();
    run.realDeltaTime = 0.25f;
    test::FakeScriptContext context;
    context.SetService(u8"run.runtime", &run);
    script::ScriptCallScope scope(&context);

    EXPECT_EQ(test::As<int32_t>(Call("loadSceneAsync", {core::Variant::From(core::Guid())})), 0);
    EXPECT_EQ(asyncCalls, 0); // an all-zero id never reaches the run
    EXPECT_EQ(test::As<int32_t>(Call("loadSceneAsync", {core::Variant::From(SomeScene())})), 1);
    // Id 0 is what a refused loadSceneAsync returns, and asking about it reports failure. A script
    // can therefore pass the id on without testing it first.
    EXPECT_TRUE(test::As<bool>(Call("loadFailed", {core::Variant::From(int32_t(0))})));
    EXPECT_TRUE(test::As<bool>(Call("loadComplete", {core::Variant::From(int32_t(1))}))); // empty slot

    EXPECT_EQ(test::As<foundation::script::Scene>(Call("currentScene")).scene, nullptr); // empty slot
    run.currentScene = [&] { return game.GetScene(); };
    scene::Scene* level = game.CreateScene(u8"level", true);
    game.SetScene(level);
    EXPECT_EQ(test::As<foundation::script::Scene>(Call("currentScene")).scene, level);

    // A negative scale is clamped, so -2 reads back as 0 and time stops instead of running
    // backwards.
    Call("setTimeScale", {core::Variant::From(-2.0f)});
    EXPECT_EQ(test::As<float>(Call("timeScale")), 0.0f);
    // The scale went with the scenes that were cleared, so the answer returns to 1.
    game.ClearScenes();
    EXPECT_EQ(test::As<float>(Call("timeScale")), 1.0f);

    // The overload without a code passes 0, which is the first entry in `exits`.
    Call("requestExit");
    test::CallStatic(Run::StaticType(), "requestExit", {core::Variant::From(int32_t(3))});
    test::CallStatic(Run::StaticType(), "requestExit", {core::Variant::From(int32_t(5))});
    EXPECT_EQ(exits, (std::vector<int32_t>{0, 3, 5}));
    EXPECT_EQ(test::As<float>(Call("realDeltaTime")), 0.25f);
    // Resetting the clock writes to the binding itself, so the 0.25 set by hand above becomes 0.
    game.ResetRunClock();
    EXPECT_EQ(test::As<float>(Call("realDeltaTime")), 0.0f);
    EXPECT_EQ(Run::events().Bus(), &game.RunEvents());
}

TEST(RunEventsFacade, PublishesOnTheFnv1aHashOfTheName)
{
    GameInstance game;
    std::vector<std::string> got;
    // 64-bit FNV-1a of "Hit" and of "".
    game.RunEvents().Subscribe(core::StringHash(0x497c4819cdbf8d0aull), [&](const core::Variant& payload) {
        // Shows whether a payload arrived: emitting with 7 gives "Hit 7", while emitting the name
        // alone gives "Hit".
        got.push_back(payload.Is<int32_t>() ? "Hit " + std::to_string(test::As<int32_t>(payload)) : "Hit");
    });
    game.RunEvents().Subscribe(core::StringHash(0xcbf29ce484222325ull), [&](const core::Variant&) {
        got.push_back("<empty>");
    });
    const RunEvents events(&game.RunEvents());
    events.emit(core::String(u8"Hit"));
    events.emit(core::String(u8"Hit"), core::Variant::From(int32_t(7)));
    events.emit(core::String(u8""));
    RunEvents().emit(core::String(u8"Hit")); // no bus: ignored
    EXPECT_TRUE(got.empty()); // delivered on the next drain
    game.DrainRunEvents();
    EXPECT_EQ(got, (std::vector<std::string>{"Hit", "Hit 7", "<empty>"}));

    engine::runtime::RttiRegisterValue_RunEvents();
    const core::TypeInfo& type = core::TypeOf<RunEvents>();
    EXPECT_STREQ(type.name, "RunEvents");
    ASSERT_EQ(type.methodCount, 2u);
    // The first overload takes the event name alone, the second the name and a payload.
    EXPECT_EQ(type.methods[0].paramCount, 1u);
    EXPECT_EQ(type.methods[1].paramCount, 2u);
}
