// Level scripts on a real scene with the real backends (Luau, AngelScript), the pause rule with a
// debugger-capable fake backend, the "sceneScript" settings, the script domain's records and the
// SceneScripts facade.
#include "BehaviourTestSupport.h"
#include "Engine/Script/SceneScripts.h"
#include "Engine/Script/ScriptSubsystem.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Messaging/EventBus.h"
#include "Foundation/ScriptAngelScript/AngelScriptBackend.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptLuau/LuauScript.h"
#include "Support/FakeScriptBackend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace behaviourtest;
using engine::script::SceneScriptSettings;
using engine::script::SceneScripts;
using engine::script::SceneScriptSystem;

namespace {

// A scene on an event bus with its script systems bound to `host`; not started.
struct LevelScene
{
    // Leaves the scene unstarted so that a test can still change the settings, such as `enabled`
    // or an override, before the level is made. Both script systems get the same host, so the
    // level and the behaviours share one run. A null `level` leaves the script reference as it
    // was.
    LevelScene(ScriptRunHost& host, const core::RefPtr<fscript::ScriptClass>& level, const char8_t* name = u8"Main")
        : scene(core::DefaultAllocator(), name)
    {
        scene.SetEventBus(&bus);
        engine::script::AddScriptSceneManagers(scene);
        system = scene.GetSystem<SceneScriptSystem>();
        scene.GetSystem<ScriptSceneSystem>()->SetRunHost(&host);
        system->SetRunHost(&host);
        if (level)
            system->Settings().script = foundation::resource::Ref<fscript::ScriptClass>(level);
    }
    // Some tests have already stopped the scene by hand. The second stop must then be silent: the
    // first test below expects a single "stopped" line.
    ~LevelScene() { scene.Stop(); }

    // Declared before the scene, and so destroyed after it, because the scene keeps using the bus
    // while it stops.
    foundation::messaging::EventBus bus;
    fs::Scene scene;
    SceneScriptSystem* system = nullptr;
};

// Every lifecycle handler and the event handler "onJumped" log "<tag>: <what>".
const char* const kLuauLevel = R"(Level = {}
Level.__index = Level
function Level.new(scene)
  local self = setmetatable({}, Level)
  self.scene = scene
  self.greeting = 'hello'
  return self
end
function Level:onStart() Log.info(`level: {self.scene:name()} started ({self.greeting})`) end
function Level:onUpdate(dt) updates = (updates or 0) + 1; lastDt = dt end
function Level:onFixedUpdate(step) fixed = (fixed or 0) + 1 end
function Level:onJumped(x) Log.info(`level: jumped at x={x and string.format('%.2f', x) or 'nil'}`) end
function Level:onStop() Log.info(`level: {self.scene:name()} stopped`) end
)";

// Levels that compare above Info are kept too, so a test that compares the whole list also fails
// on an unexpected line of such a level.
std::vector<std::string> Infos(const test::LogRecorder& log)
{
    std::vector<std::string> lines;
    for (const auto& entry : log.entries)
        if (entry.level >= core::LogLevel::Info)
            lines.push_back(entry.message);
    return lines;
}

class LuauLevels : public ::testing::Test
{
protected:
    void SetUp() override { fscript::RegisterLuauScriptBackend(); }
    void TearDown() override
    {
        // The host goes first: its context was made by the backend that the next line removes.
        host.Teardown();
        fscript::ScriptBackendRegistry::Get().Unregister(u8"luau");
    }
    // Answers -1.0 if there is no context, no such global, or a value that is not a double. The
    // script's counters start at 1, so -1.0 means that the counting handler never ran.
    double Number(const char* name)
    {
        const core::Variant value = host.Context() ? host.Context()->GetGlobal(Text(name).GetView()) : core::Variant();
        return value.Is<double>() ? *static_cast<const double*>(value.Data()) : -1.0;
    }
    core::RefPtr<fscript::ScriptClass> Level(const std::string& source, std::vector<std::string> handlers)
    {
        return MakeClass("luau", "Level", source, std::move(handlers));
    }

    // GoogleTest builds a new fixture for each test, so the host is shared by the scenes within
    // one test but not between tests.
    ScriptRunHost host;
};

// Four of the names are lifecycle handlers. "onJumped" is the only one that needs the event bus,
// which is why the subscriber count below is 1.
const std::vector<std::string> kLevelHandlers = {"onStart", "onUpdate", "onFixedUpdate", "onJumped", "onStop"};

TEST_F(LuauLevels, TheLevelHearsItsLifecycleAndTheScenesEvents)
{
    // A declared property with a per-scene override reaches the instance before "onStart".
    core::RefPtr<fscript::ScriptClass> cls = Level(kLuauLevel, kLevelHandlers);
    // The same hash is used for the override further down; it is the key that ties the scene's
    // value to this property.
    fscript::ScriptPropertyDesc greeting;
    greeting.name = Text("greeting");
    greeting.hash = core::StringHash(u8"greeting").value;
    greeting.type = uint8_t(fscript::ScriptPropertyType::Text);
    greeting.defaultValue.kind = greeting.type;
    cls->properties.PushBack(greeting);
    test::LogRecorder log;
    {
        // The inner scope destroys the scene before the log is compared, so whatever its
        // destructor might log is part of the comparison.
        LevelScene s(host, cls);
        fscript::ScriptPropertyValue value;
        value.kind = uint8_t(fscript::ScriptPropertyType::Text);
        value.text = Text("from the scene");
        // Level.new sets 'hello', so the logged "from the scene" shows that the override was
        // written after the constructor and before onStart.
        s.system->Settings().SetOverride(greeting.hash, value);
        // Bound and configured is not enough: the system is ready only once Start has made the
        // level.
        EXPECT_FALSE(s.system->Ready());
        s.scene.Start();
        EXPECT_TRUE(s.system->Ready());
        EXPECT_TRUE(s.system->LevelActive());
        // 0.25 has an exact binary form, so the step can pass from float to the script's double
        // and still be compared with plain equality.
        s.scene.Update(0.25f);
        s.scene.FixedUpdate(0.02f);
        EXPECT_EQ(Number("updates"), 1.0);
        EXPECT_EQ(Number("lastDt"), 0.25);
        EXPECT_EQ(Number("fixed"), 1.0);
        EXPECT_EQ(s.bus.SubscriberCount(), 1u); // "Jumped"
        s.bus.Publish(core::StringHash(u8"Jumped"), core::Variant::From(1.5));
        // An empty payload still calls the handler. `x` is nil there, so the line ends in "x=nil".
        s.bus.Publish(core::StringHash(u8"Jumped"), core::Variant());
        // The name is matched by hash, case included. "jumped" does not reach onJumped, and
        // "x=9.00" is missing from the expected lines.
        s.bus.Publish(core::StringHash(u8"jumped"), core::Variant::From(9.0));
        // Publishing only queues; the handlers run here, in the order of publishing.
        s.bus.Drain();
        s.scene.Stop();
        EXPECT_FALSE(s.system->LevelActive());
        EXPECT_EQ(s.bus.SubscriberCount(), 0u);
        // With the subscription gone, this event has no listener, so no "x=2.00" may appear in the
        // log.
        s.bus.Publish(core::StringHash(u8"Jumped"), core::Variant::From(2.0));
        s.bus.Drain();
    }
    EXPECT_EQ(Infos(log), (std::vector<std::string>{"level: Main started (from the scene)", "level: jumped at x=1.50",
                                                     "level: jumped at x=nil", "level: Main stopped"}));
}

TEST_F(LuauLevels, FailuresDisableTheLevelUntilTheNextStart)
{
    // One recorder spans all three cases, so each case uses its own scene or class name to keep
    // its lines apart.
    test::LogRecorder log;
    {
        // No "onUpdate": nothing to call and nothing to fault.
        LevelScene s(host, Level("Level = {}\nLevel.__index = Level\nfunction Level.new(scene) return "
                                 "setmetatable({}, Level) end\nfunction Level:onStart() end\n",
                                 {"onStart"}));
        s.scene.Start();
        s.scene.Update(0.1f);
        EXPECT_TRUE(s.system->Ready());
        EXPECT_FALSE(s.system->LevelFaulted());
    }
    // Ends the run between the cases, so that the next one does not start on what this one left in
    // its context.
    host.Teardown();
    {
        // The later definition of Level:onStart replaces the one in kLuauLevel. It counts before
        // it raises, so attempts can be told from successes.
        const std::string source = std::string(kLuauLevel) + "function Level:onStart() starts = (starts or 0) + 1; "
                                                              "error('no start') end\n";
        LevelScene s(host, Level(source, kLevelHandlers), u8"Broken");
        s.scene.Start();
        EXPECT_TRUE(s.system->LevelFaulted());
        EXPECT_FALSE(s.system->Ready());
        // A faulted level must ignore both kinds of tick. If either got through, its counter would
        // be 1 and not the -1.0 of a global that was never set.
        s.scene.Update(0.1f);
        s.scene.FixedUpdate(0.02f);
        s.scene.Stop();
        EXPECT_EQ(Number("updates"), -1.0);
        EXPECT_EQ(Number("fixed"), -1.0);
        // The count must be exactly 1: the ticks and the stop after the fault may not report it
        // again.
        EXPECT_EQ(LogCount(log, core::LogLevel::Error, "Script",
                           "scene 'Broken': level script 'Level' faulted in onStart - level disabled"),
                  1);
        // The next start tries again with a new instance.
        s.scene.Start();
        // `starts` is a global of the context, which outlives the scene's stop, so it adds up over
        // both starts: 1 + 1 = 2.
        EXPECT_EQ(Number("starts"), 2.0);
    }
    // Runs after the scope has closed, so it covers the explicit stop as well as the destructor's.
    // A level whose onStart failed must not get onStop, which would have logged this line.
    for (const auto& entry : log.entries)
        EXPECT_NE(entry.message, "level: Broken stopped");
    host.Teardown();
    {
        // A class the context cannot make: both lines, and the level stays off.
        LevelScene s(host, MakeClass("luau", "Missing", "Other = {}\n", {"onStart"}), u8"Empty");
        s.scene.Start();
        // Faulted without being active: there is no instance behind the fault.
        EXPECT_TRUE(s.system->LevelFaulted());
        EXPECT_FALSE(s.system->LevelActive());
        // One line names the class and the other adds the scene, which a user with several scenes
        // needs to find the culprit.
        EXPECT_EQ(LogCount(log, core::LogLevel::Error, "Script", "class 'Missing' failed to instantiate"), 1);
        EXPECT_EQ(LogCount(log, core::LogLevel::Error, "Script",
                           "scene 'Empty': level script 'Missing' failed to instantiate"),
                  1);
    }
}

TEST_F(LuauLevels, ADisabledOrMissingLevelIsNeverMade)
{
    test::LogRecorder log;
    LevelScene disabled(host, Level(kLuauLevel, kLevelHandlers));
    // Has to be set before Start, since that is when the level would be made.
    disabled.system->Settings().enabled = false;
    disabled.scene.Start();
    disabled.scene.Update(0.1f);
    EXPECT_FALSE(disabled.system->LevelActive());
    EXPECT_FALSE(disabled.system->Ready());
    EXPECT_FALSE(host.IsActive()); // not even a context was made

    // No class was set at all. That is a normal state for a scene and must not count as a fault.
    LevelScene none(host, nullptr, u8"None");
    none.scene.Start();
    none.scene.Update(0.1f);
    EXPECT_FALSE(none.system->LevelActive());
    EXPECT_FALSE(none.system->LevelFaulted());

    // An unbound Guid: no class yet, and no message.
    LevelScene unresolved(host, nullptr, u8"Unresolved");
    // Only the Guid is set, as for an asset that has not been loaded. The system has to wait
    // quietly and not treat it as a failed class.
    unresolved.system->Settings().script.SetAssetGuid(core::Guid(1, 2));
    unresolved.scene.Start();
    EXPECT_FALSE(unresolved.system->LevelActive());
    // The recorder has been listening since before the first scene, so this covers all three.
    EXPECT_TRUE(log.entries.empty());
}

// The scene's own coroutine, started without an owner, outlives the scene: once the scene is gone
// its body finds nothing to touch, and creating in it is the coroutine's error.
TEST_F(LuauLevels, ACoroutineThatOutlivesItsSceneDoesNothingToIt)
{
    // pcall turns the failed creation into a value: `late` becomes 1 if an entity was made and 0
    // if the call raised. The coroutine goes on after it, so `count` is set in both cases.
    const std::string source = std::string(kLuauLevel) +
                               "function Level:onStart()\n  local scene = self.scene\n  startCoroutine(function()\n"
                               "    waitSeconds(1)\n    late = pcall(function() return scene:createEntity('late') end) and 1 or 0\n"
                               "    count = scene:entityCount()\n  end)\nend\n";
    {
        // The scene advances by 0.1 s and the coroutine waits for 1 s, so it is still suspended
        // when the scene is destroyed at the end of this scope.
        LevelScene s(host, Level(source, kLevelHandlers));
        s.scene.Start();
        s.scene.Update(0.1f);
    }
    // The run belongs to the host and not to the scene, so the manager must still be there to wake
    // the coroutine.
    ASSERT_NE(host.Manager(), nullptr);
    // 2.0 s is well past the 1 s wait, so the rest of the body runs now, without its scene.
    host.Manager()->AdvanceCoroutines(2.0);
    // Zero matters here: -1.0 would mean that the coroutine had never resumed and the test had
    // shown nothing.
    EXPECT_EQ(Number("late"), 0.0);
    EXPECT_EQ(Number("count"), 0.0);
}

// --- AngelScript -------------------------------------------------------------------------------

TEST(AngelScriptLevels, TheLevelRunsOnAnAngelScriptRun)
{
    // There is no fixture here, so the test removes the backend itself at the end, after the
    // host's teardown.
    fscript::RegisterAngelScriptBackend();
    ScriptRunHost host;
    // onStart emits "Jumped" on its own scene's events, so the level has to hear an event that it
    // sent itself while starting.
    const std::string source = "class Level\n{\n  Scene@ scene;\n  int updates = 0;\n"
                               "  Level(Scene@ s) { @scene = s; }\n"
                               "  void onStart() { Log::info(\"level: \" + scene.name() + \" started\");\n"
                               "    scene.events.emit(\"Jumped\", double(0.25)); }\n"
                               "  void onUpdate(float dt) { updates++; }\n"
                               "  void onJumped(double x) { Log::info(\"level: jumped at x=\" + formatFloat(x, '', 0, 2)); }\n"
                               "  void onStop() { Log::info(\"level: \" + scene.name() + \" stopped after \" + updates); }\n}\n";
    test::LogRecorder log;
    {
        LevelScene s(host, MakeClass("angelscript", "Level", source, kLevelHandlers));
        s.scene.Start();
        // Two updates give the "stopped after 2" that onStop reports from its member counter.
        s.scene.Update(0.1f);
        s.scene.Update(0.1f);
        // Published after the level's own 0.25, and therefore expected after it in the log.
        s.bus.Publish(core::StringHash(u8"Jumped"), core::Variant::From(-0.5));
        s.bus.Drain();
        EXPECT_FALSE(s.system->LevelFaulted());
    }
    // The scene has been stopped by its destructor at this point, so onStop has run before the
    // context goes away.
    host.Teardown();
    fscript::ScriptBackendRegistry::Get().Unregister(u8"angelscript");
    EXPECT_EQ(Infos(log), (std::vector<std::string>{"level: Main started", "level: jumped at x=0.25",
                                                     "level: jumped at x=-0.50",
                                                     "level: Main stopped after 2"}));
}

// --- the debugger's hold -----------------------------------------------------------------------

TEST(LevelScriptPause, AnInstanceTheHeldRunCouldNotMakeIsTriedAgainAfterTheResume)
{
    test::FakeScript script;
    script.debuggable = true;
    script.hasGame = false; // every instance comes back null
    script.methods = {"onStart", "onUpdate"};
    // Makes each call of onUpdate fail with this text, which shows at the end that faults count
    // again once the run is no longer held.
    script.raising["onUpdate"] = "held";
    test::FakeBackendRegistration backend("fakeas", "fas", script);
    ScriptRunHost host;
    // The debugger must be asked for before the context is made, and the context before the scene,
    // so that a listener exists by the time the test reports a breakpoint.
    host.RequestDebugger([](fscript::IScriptDebugger&) {});
    ASSERT_NE(host.EnsureContext(u8"fakeas"), nullptr);
    ASSERT_NE(script.debugListener, nullptr);

    test::LogRecorder log;
    LevelScene s(host, MakeClass("fakeas", "Game", "", {"onStart", "onUpdate"}));
    // Calls the listener by hand, as a real debugger would on a breakpoint. From here the host
    // regards the run as held.
    script.debugListener->OnDebuggerStateChanged(fscript::ScriptDebuggerState::BreakpointHit);
    s.scene.Start();
    s.scene.Update(0.1f);
    // The instance came back null, just as for the class 'Missing' in the Luau test, but under a
    // hold that is neither a fault nor worth a log line.
    EXPECT_FALSE(s.system->LevelFaulted());
    EXPECT_FALSE(s.system->LevelActive());
    EXPECT_TRUE(log.entries.empty());

    // Resumed: the next update makes the instance and starts it; a failure while held is no fault.
    script.hasGame = true;
    script.debugListener->OnDebuggerStateChanged(fscript::ScriptDebuggerState::Running);
    // Drops whatever was recorded under the hold; the list compared below then holds only what
    // follows the resume.
    script.calls.clear();
    s.scene.Update(0.1f);
    EXPECT_TRUE(s.system->LevelActive());
    // A single update catches up in full: it makes the instance, starts it, and then passes on its
    // own tick of 0.1.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"new Game", "onStart", "onUpdate 0.100000"}));
    // The level is active and faulted at once: the instance exists, but its handler has failed.
    EXPECT_TRUE(s.system->LevelFaulted()); // "onUpdate" raised while running
    EXPECT_TRUE(log.entries.size() >= 1u);
}

// --- settings and records ----------------------------------------------------------------------

TEST(SceneScriptSettings, ReadingKeepsTheBindingOnlyForTheSameGuid)
{
    auto cls = MakeClass("luau", "Level", "", {});
    const core::Guid id(0x11, 0x22);
    // Writes settings with the Guid `stored`, `enabled` off and override 7 = 3.0 from a throwaway
    // scene, then reads them into `target`. These values differ from a new system's, so the checks
    // can see that they really arrived.
    auto roundTrip = [&](const core::Guid& stored, SceneScriptSystem& target) {
        fs::Scene source(core::DefaultAllocator(), u8"source");
        engine::script::AddScriptSceneManagers(source);
        SceneScriptSystem& writer = *source.GetSystem<SceneScriptSystem>();
        writer.Settings().script.SetAssetGuid(stored);
        writer.Settings().enabled = false;
        fscript::ScriptPropertyValue value;
        value.kind = uint8_t(fscript::ScriptPropertyType::Number);
        value.number = 3.0;
        writer.Settings().SetOverride(7, value);
        core::MemoryStream stream(core::DefaultAllocator());
        {
            // The inner scope ends the writing serializer before the stream is rewound and read.
            core::BinarySerializer out(stream, core::SerializeMode::Write);
            writer.SerializeSettings(out);
        }
        // Writing left the position at the end, so reading has to start from the beginning again.
        stream.Seek(0, core::sys::SeekOrigin::Begin);
        core::BinarySerializer in(stream, core::SerializeMode::Read);
        target.SerializeSettings(in);
        EXPECT_TRUE(in.IsPayloadOk());
    };
    fs::Scene scene(core::DefaultAllocator(), u8"target");
    engine::script::AddScriptSceneManagers(scene);
    SceneScriptSystem& target = *scene.GetSystem<SceneScriptSystem>();
    // The order matters: assigning the reference replaces it as a whole, so the Guid must be set
    // afterwards. The target then has both a bound class and an identity to compare.
    target.Settings().script = foundation::resource::Ref<fscript::ScriptClass>(cls);
    target.Settings().script.SetAssetGuid(id);

    // The same Guid comes back, so the class already bound stays, while the flag and the overrides
    // are taken from the stream.
    roundTrip(id, target);
    EXPECT_EQ(target.Settings().script.Get(), cls.Get());
    EXPECT_FALSE(target.Settings().enabled);
    ASSERT_EQ(target.Settings().overrides.Size(), 1u);
    EXPECT_EQ(target.Settings().overrides[0].value.number, 3.0);

    // A different Guid must drop the old class, or the scene would go on running a script it no
    // longer names. The new Guid is kept while no class is bound to it.
    roundTrip(core::Guid(0x33, 0x44), target);
    EXPECT_EQ(target.Settings().script.Get(), nullptr);
    EXPECT_EQ(target.Settings().script.AssetGuid(), core::Guid(0x33, 0x44));

    SceneScriptSettings settings;
    fscript::ScriptPropertyValue first, second;
    first.number = 1.0;
    second.number = 2.0;
    // Setting a hash twice replaces the value and adds no entry: 5, 5 and 6 leave two overrides,
    // and 5 holds 2.0.
    settings.SetOverride(5, first);
    settings.SetOverride(5, second);
    settings.SetOverride(6, first);
    ASSERT_EQ(settings.overrides.Size(), 2u);
    EXPECT_EQ(settings.FindOverride(5)->value.number, 2.0);
    // Removing 5 leaves the entry for 6 as the only one, now at index 0.
    settings.RemoveOverride(5);
    EXPECT_EQ(settings.FindOverride(5), nullptr);
    EXPECT_EQ(settings.overrides[0].nameHash, 6u);
}

// Answers an empty string if the attribute is missing or is not a String, so a wrong record shows
// up as a failed comparison and not as a bad cast.
std::string Attribute(const core::Attribute* attributes, uint32_t count, const char* name)
{
    for (uint32_t i = 0; i < count; ++i)
        if (std::string(attributes[i].name) == name && attributes[i].value.Is<core::String>())
            return test::Std(*static_cast<const core::String*>(attributes[i].value.Data()));
    return "";
}

TEST(ScriptDomainRecords, DescribeTheComponentTheSettingsAndTheFacade)
{
    // Both registrations are called twice on purpose. The counts at the end must still be 1, which
    // shows that repeating the facade's registration adds no second entry.
    engine::script::RegisterScriptComponentReflection();
    engine::script::RegisterScriptComponentReflection();
    engine::script::RegisterScriptSceneFacade();
    engine::script::RegisterScriptSceneFacade();
    const core::TypeInfo& component = core::TypeOf<ScriptComponent>();
    EXPECT_STREQ(component.name, "ScriptComponent");
    EXPECT_STREQ(component.ns, "rtti::engine::script");
    EXPECT_EQ(component.dataVersion, 1u);
    EXPECT_EQ(component.propertyCount, 0u);
    EXPECT_EQ(Attribute(component.attributes, component.attributeCount, "displayName"), "Script");

    const core::TypeInfo& settings = core::TypeOf<SceneScriptSettings>();
    EXPECT_STREQ(settings.name, "SceneScriptSettings");
    EXPECT_EQ(settings.dataVersion, 2u);
    EXPECT_EQ(Attribute(settings.attributes, settings.attributeCount, "displayName"), "Scene Script");
    EXPECT_EQ(Attribute(settings.attributes, settings.attributeCount, "category"), "Scripting");
    ASSERT_EQ(settings.propertyCount, 2u);
    EXPECT_STREQ(settings.properties[0].name, "script");
    EXPECT_EQ(Attribute(settings.properties[0].attributes, settings.properties[0].attributeCount, "displayName"),
              "Level Script");
    // The property must be known to reflection as a reference, not as a plain value; the pointer
    // is null for a type without such operations.
    ASSERT_NE(settings.properties[0].type->referenceOps, nullptr);
    EXPECT_STREQ(settings.properties[1].name, "enabled");
    EXPECT_EQ(Attribute(settings.properties[1].attributes, settings.properties[1].attributeCount, "displayName"),
              "Enabled");
    SceneScriptSettings value;
    // Binds the object to its type record, so the setters below write straight into `value`.
    const core::Instance instance(&value, &settings);
    EXPECT_TRUE(settings.properties[1].set(instance, core::Variant::From(false)).IsOk());
    EXPECT_FALSE(value.enabled);
    // A double is no script reference, so the setter has to refuse it and report the error.
    EXPECT_EQ(settings.properties[0].set(instance, core::Variant::From(1.0)).Code(), core::ErrorCode::InvalidArgument);

    const core::TypeInfo& facade = core::TypeOf<SceneScripts>();
    EXPECT_STREQ(facade.name, "SceneScripts");
    ASSERT_EQ(facade.methodCount, 8u);
    // "send" and "emit" appear twice because each has two overloads. The order is part of the
    // check: the facade test below picks a method by its index.
    const char* const names[] = {"deltaTime", "elapsed", "send", "send", "emit", "emit", "addBehavior", "of"};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_STREQ(facade.methods[i].name, names[i]);
    EXPECT_TRUE(facade.methods[7].isStatic);
    // Compares addresses, so it counts entries for this very type record and not others with the
    // same name.
    int listed = 0;
    for (const core::TypeInfo* root : fscript::ExtraScriptRootTypes())
        listed += root == &facade;
    EXPECT_EQ(listed, 1);
    int named = 0;
    for (core::StringView name : fscript::ExtraFacadeNames())
        named += name == core::StringView(u8"SceneScripts");
    EXPECT_EQ(named, 1);
}

TEST(SceneScriptsFacade, AnswersOnlyForItsOwnSceneAndItsBehaviourSystem)
{
    fs::Scene scene(core::DefaultAllocator(), u8"own");
    engine::script::AddScriptSceneManagers(scene);
    fs::Scene other(core::DefaultAllocator(), u8"other");
    engine::script::AddScriptSceneManagers(other);
    // Gets no script managers, so it stands for a scene in which the facade finds no behaviour
    // system.
    fs::Scene bare(core::DefaultAllocator(), u8"bare");
    const fs::EntityHandle mine = scene.CreateEntity(u8"mine");
    const fs::EntityHandle theirs = other.CreateEntity(u8"theirs");
    const fs::EntityHandle stale = scene.CreateEntity(u8"stale");
    // The handle is kept after the entity is gone, to be used below as a stale one.
    scene.DestroyEntity(stale);
    const fs::EntityHandle onBare = bare.CreateEntity(u8"bare");

    // Every new scene: the manager wired to the behaviour system, and the level first in order.
    auto* behaviours = scene.GetSystem<ScriptSceneSystem>();
    auto* levels = scene.GetSystem<SceneScriptSystem>();
    ASSERT_NE(behaviours, nullptr);
    ASSERT_NE(levels, nullptr);
    EXPECT_EQ(scene.GetSystem<ScriptComponentManager>()->ScriptSystem(), behaviours);
    // The level's system comes first, so that it takes its turn in a tick before the behaviours
    // do. The cast makes both sides pointers to the common base.
    EXPECT_EQ(scene.Systems()[0], static_cast<fs::SceneSystem*>(levels));

    const SceneScripts facade = SceneScripts::of(fscript::Scene(&scene));
    const core::Guid cls(0x99, 0x1);
    struct Case
    {
        SceneScripts facade;
        fscript::Entity entity;
        core::Guid scriptClass;
        bool answer;
    };
    // The first row is the only valid request. The others fail for one reason each: an empty class
    // Guid, a destroyed entity, an entity of another scene, no entity, a scene without the
    // behaviour system, and a facade without a scene.
    const Case cases[] = {
        {facade, {&scene, mine}, cls, true},
        {facade, {&scene, mine}, core::Guid(), false},
        {facade, {&scene, stale}, cls, false},
        {facade, {&other, theirs}, cls, false},
        {facade, {}, cls, false},
        {SceneScripts(&bare), {&bare, onBare}, cls, false},
        {SceneScripts(), {}, cls, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].facade.addBehavior(cases[i].entity, cases[i].scriptClass), cases[i].answer) << i;

    // The queued behaviour joins the entity in the next update (the asset never arrives).
    ScriptRunHost host;
    // Bound only after the requests were made, so addBehavior has to work on a scene that has
    // neither a host nor been started.
    behaviours->SetRunHost(&host);
    scene.Start();
    scene.Update(0.5f);
    ASSERT_NE(scene.GetSystem<ScriptComponentManager>()->Get(mine), nullptr);
    // Exactly one: of the requests above, only the first row may have been queued.
    EXPECT_EQ(scene.GetSystem<ScriptComponentManager>()->Get(mine)->behaviors.Size(), 1u);
    EXPECT_EQ(facade.elapsed(), 0.5);
    EXPECT_EQ(facade.deltaTime(), 0.5f);
    // `elapsed` adds up the steps, 0.5 + 0.25 = 0.75, while `deltaTime` holds just the latest one.
    // These values are exact in binary, so plain equality works.
    scene.Update(0.25f);
    EXPECT_EQ(facade.elapsed(), 0.75);
    // A facade without a scene answers zero and does not touch a null pointer.
    EXPECT_EQ(SceneScripts().deltaTime(), 0.0f);
    EXPECT_EQ(SceneScripts().elapsed(), 0.0);

    // A send to another scene's entity, or a reflected call with a wrong argument, queues nothing.
    const core::TypeInfo& type = engine::script::RttiRegisterValue_SceneScripts();
    SceneScripts target = facade;
    const core::Instance self(&target, &type);
    // The first argument is a number where "send" expects an entity; the second one is valid, so
    // the refusal can only come from the first.
    const core::Variant wrong[] = {core::Variant::From(1.0), core::Variant::From(core::String(u8"hit"))};
    // Index 2 is the first "send" in the list of names checked in the test above.
    const auto refused = type.methods[2].invoke(self, core::Span<const core::Variant>(wrong, 2));
    ASSERT_FALSE(refused.HasValue());
    EXPECT_EQ(refused.Error(), core::ErrorCode::InvalidArgument);
    // The direct call has no result to report, so both queues are checked: the message may land
    // neither in the other scene nor in the facade's own.
    facade.send(fscript::Entity(&other, theirs), core::String(u8"hit"));
    EXPECT_EQ(other.GetSystem<ScriptSceneSystem>()->PendingMessageCount(), 0u);
    EXPECT_EQ(behaviours->PendingMessageCount(), 0u);
    EXPECT_EQ(SceneScripts::of(fscript::Scene()).scene, nullptr);
    // The host was declared after the scene and is destroyed before it, so the scene has to be
    // stopped here, while the host still exists.
    scene.Stop();
}

} // namespace
