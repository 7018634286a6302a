// Entity messages, scene events and physics contacts on a real scene whose systems are bound the
// way the script subsystem binds them, with Luau behaviours (the sends come from script code) and
// native ones where a test reads the arguments a handler got.
#include "BehaviourTestSupport.h"
#include "Engine/Script/SceneScripts.h"
#include "Engine/Script/ScriptDomain.h"
#include "Engine/Script/ScriptSubsystem.h"
#include "Foundation/Messaging/EventBus.h"
#include "Foundation/ScriptLuau/LuauScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace behaviourtest;
using engine::script::ScriptContactKind;
using engine::script::ScriptSubsystem;

namespace {

// A scene on an event bus, watched by a script subsystem whose host runs its scripts.
struct WatchedScene
{
    // The order matters: the bus is set and the managers are added before they are looked up, and
    // the subsystem learns of the scene before it starts. Behaviours therefore come to life with
    // their bus and run host in place.
    WatchedScene(ScriptSubsystem& subsystem_, const char8_t* name = u8"messages")
        : subsystem(subsystem_), scene(core::DefaultAllocator(), name)
    {
        scene.SetEventBus(&bus);
        engine::script::AddScriptSceneManagers(scene);
        system = scene.GetSystem<ScriptSceneSystem>();
        components = scene.GetSystem<ScriptComponentManager>();
        subsystem.OnSystemsReady(scene);
        scene.Start();
    }
    // The body runs before any member is destroyed, so the scene stops and the subsystem lets go
    // of it while scene and bus both still exist.
    ~WatchedScene()
    {
        scene.Stop();
        subsystem.OnDestroying(scene);
    }
    // Makes a new entity and appends one behaviour of the given class, which a test then finds at
    // `behaviors[0]`. Nothing is instantiated here; that happens in a later scene update.
    fs::EntityHandle Add(const char8_t* name, const core::RefPtr<fscript::ScriptClass>& cls)
    {
        const fs::EntityHandle entity = scene.CreateEntity(name);
        ScriptBehavior behavior;
        behavior.script = foundation::resource::Ref<fscript::ScriptClass>(cls);
        ScriptComponent* component = components->Get(entity);
        if (!component)
            component = components->Add(entity);
        component->behaviors.PushBack(static_cast<ScriptBehavior&&>(behavior));
        return entity;
    }

    // Held by reference, so the subsystem must outlive this object. The fixtures own it as a
    // member and the tests make the scene as a local.
    ScriptSubsystem& subsystem;
    // Declared before the scene, which keeps a pointer to it, so the bus is destroyed after the
    // scene.
    foundation::messaging::EventBus bus;
    fs::Scene scene;
    ScriptSceneSystem* system = nullptr;
    ScriptComponentManager* components = nullptr;
};

// Luau class `name` whose constructor keeps its entity in `self.entity`, with the given methods.
std::string LuauClass(const std::string& name, const std::string& methods)
{
    // The methods are appended as they are and must be written for the same class name. Through
    // `self.entity` they can send messages and reach the scene.
    return name + " = {}\n" + name + ".__index = " + name + "\nfunction " + name +
           ".new(entity)\n  local self = setmetatable({}, " + name + ")\n  self.entity = entity\n  return self\nend\n" +
           methods;
}

// A method appending "<tag>;" (and its argument, when it has one) to the global `calls`.
std::string Recording(const std::string& cls, const std::string& method, const std::string& tag)
{
    // For the tag "hit", an argument of 7 appends "hit(7);" and a nil one appends "hit;". An unset
    // `calls` counts as empty, so the first call needs no preparation.
    return "function " + cls + ":" + method + "(arg)\n  calls = (calls or '') .. '" + tag +
           "' .. (arg ~= nil and ('(' .. tostring(arg) .. ')') or '') .. ';'\nend\n";
}

// Runs Luau classes on the subsystem's own run host. Handlers leave their traces in script
// globals, which the tests read back through Number and TakeCalls.
class LuauMessages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fscript::RegisterLuauScriptBackend();
        engine::script::RegisterScriptSceneFacade();
        // The subsystem sets up its own host directly, so the tests need no engine around it.
        subsystem.ConfigureRunHost(subsystem.RunHost());
    }
    void TearDown() override
    {
        subsystem.RunHost().Teardown();
        fscript::ScriptBackendRegistry::Get().Unregister(u8"luau");
    }
    // Gives -1 when there is no context or the global is not a number, which a counter starting at
    // 1 can't produce.
    double Number(const char* name)
    {
        IScriptContextPtr context = subsystem.RunHost().Context();
        const core::Variant value = context ? context->GetGlobal(Text(name).GetView()) : core::Variant();
        return value.Is<double>() ? *static_cast<const double*>(value.Data()) : -1.0;
    }
    // Returns what the handlers recorded and clears it, so each check sees only the calls made
    // since the previous one.
    std::string TakeCalls()
    {
        IScriptContextPtr context = subsystem.RunHost().Context();
        if (!context)
            return "";
        const core::Variant value = context->GetGlobal(u8"calls");
        context->SetGlobal(u8"calls", core::Variant::From(core::String()));
        return value.Is<core::String>() ? test::Std(*static_cast<const core::String*>(value.Data())) : "";
    }

    using IScriptContextPtr = fscript::IScriptContext*;
    ScriptSubsystem subsystem;
};

TEST(ScriptMessageNames, TheFirstAsciiLetterIsCapitalisedAfterOn)
{
    // Only a first byte from a to z changes. "hit" and "Hit" thus share onHit, while a digit, an
    // underscore or the lead byte of a UTF-8 letter stays as it is. An empty name leaves the bare
    // "on".
    const std::pair<std::string, std::string> cases[] = {
        {"hit", "onHit"}, {"Hit", "onHit"}, {"1up", "on1up"}, {"\xc3\xa9t\xc3\xa9", "on\xc3\xa9t\xc3\xa9"},
        {"z", "onZ"},     {"", "on"},       {"_x", "on_x"},
    };
    for (const auto& [name, handler] : cases)
        EXPECT_EQ(test::Std(ScriptSceneSystem::BuildMessageHandlerName(Text(name).GetView())), handler) << name;

    ScriptSceneSystem system;
    // Empty names are refused on entry, for messages and contacts alike, so the count stays 0. The
    // handle {1, 1} belongs to no entity, yet "x" is queued with it: whether the target exists is
    // not checked at this point.
    system.EnqueueMessage(fs::EntityHandle{1, 1}, u8"", {});
    system.EnqueueContact(fs::EntityHandle{1, 1}, u8"", core::Array<core::Variant>());
    EXPECT_EQ(system.PendingMessageCount(), 0u);
    system.EnqueueMessage(fs::EntityHandle{1, 1}, u8"x", {});
    EXPECT_EQ(system.PendingMessageCount(), 1u);
}

TEST_F(LuauMessages, ScriptSendsReachTheHandlersInOrderWithinOneDrain)
{
    WatchedScene s(subsystem);
    const std::string target = LuauClass("Target", Recording("Target", "onStart", "start") +
                                                       Recording("Target", "onHit", "hit") +
                                                       "function Target:onPing()\n  calls = calls .. 'ping;'\n"
                                                       "  self.entity:send('pong')\nend\n" +
                                                       Recording("Target", "onPong", "pong"));
    // The target is added before the sender, and its real onStart puts the first "start;" in the
    // record before any message is delivered.
    const fs::EntityHandle targetEntity =
        s.Add(u8"target", MakeClass("luau", "Target", target, {"onStart", "onHit", "onPing", "onPong"}));
    // The sender's first update sends to the target found by name: a message of each spelling, one
    // named "start", one that sends again while the drain runs, and one the target does not handle.
    const std::string sender =
        LuauClass("Sender", "function Sender:onUpdate()\n  if sent then return end\n  sent = true\n"
                            "  local t = self.entity.scene:find('target')\n  t:send('hit', 7)\n  t:send('Hit')\n"
                            "  t:send('ping')\n  t:send('start')\n  t:send('nothing')\n  t:send('')\n"
                            "  SceneScripts.of(self.entity.scene):send(t, 'hit', 'via facade')\nend\n");
    s.Add(u8"sender", MakeClass("luau", "Sender", sender, {"onUpdate"}));
    // A single update covers both halves: the sender's onUpdate queues the messages and the drain
    // later in that update delivers them.
    s.scene.Update(0.1f);
    // Delivery is first in, first out. The "start" message calls onStart a second time, "nothing"
    // finds no handler and is skipped without a fault, and the empty name never enters the queue.
    // The pong sent from onPing joins the back, so it comes after the facade's hit, which was
    // already waiting.
    EXPECT_EQ(TakeCalls(), "start;hit(7);hit;ping;start;hit(via facade);pong;");
    EXPECT_EQ(s.system->PendingMessageCount(), 0u);
    EXPECT_FALSE(s.components->Get(targetEntity)->behaviors[0].faulted);
}

TEST_F(LuauMessages, ASelfSendingHandlerStopsAtTheDrainCap)
{
    WatchedScene s(subsystem);
    const std::string loop = LuauClass("Loop", "function Loop:onLoop()\n  loops = (loops or 0) + 1\n"
                                               "  self.entity:send('loop')\nend\n");
    const fs::EntityHandle entity = s.Add(u8"loop", MakeClass("luau", "Loop", loop, {"onLoop"}));
    s.scene.Update(0.1f);
    // One message from outside is enough to start the loop, since each delivery queues the next.
    s.system->EnqueueMessage(entity, u8"loop", {});
    // Recording starts after the first update, so the count below covers only the draining update.
    test::LogRecorder log;
    s.scene.Update(0.1f);
    // Every delivery takes one message and adds one, so the queue never runs empty. After 4096
    // deliveries one message is left over, and it is dropped with the warning, which leaves the
    // pending count at 0.
    EXPECT_EQ(Number("loops"), 4096.0);
    EXPECT_EQ(LogCount(log, core::LogLevel::Warning, "Script",
                       "message drain hit the 4096 cap - dropping the rest (send loop?)"),
              1);
    EXPECT_EQ(s.system->PendingMessageCount(), 0u);
    s.scene.Update(0.1f);
    EXPECT_EQ(Number("loops"), 4096.0); // the rest was dropped, not kept
}

TEST_F(LuauMessages, MessagesReachOnlyLiveScriptedEntitiesAndWaitOutAStop)
{
    WatchedScene s(subsystem);
    const auto cls = MakeClass("luau", "Ear", LuauClass("Ear", "function Ear:onHit()\n  calls = (calls or '') .. "
                                                              "self.entity:name() .. ';'\nend\n"),
                               {"onHit"});
    const fs::EntityHandle parent = s.scene.CreateEntity(u8"parent");
    const fs::EntityHandle child = s.Add(u8"child", cls);
    s.scene.SetParent(child, parent);
    const fs::EntityHandle gone = s.Add(u8"gone", cls);
    const fs::EntityHandle plain = s.scene.CreateEntity(u8"plain");
    const fs::EntityHandle kept = s.Add(u8"kept", cls);
    // Instantiates the behaviours of all three scripted entities, so the silence of two of them
    // below comes from their state at delivery and not from a missing instance.
    s.scene.Update(0.1f);

    // Switching off the parent is enough to silence the child, which is not itself switched off.
    s.scene.SetActive(parent, false);
    s.scene.DestroyEntity(gone);
    // Four cases in one drain: inactive through its parent, destroyed, without a script component,
    // and live. Only the last one hears; the handles of the others may be queued without harm to
    // its delivery.
    for (fs::EntityHandle entity : {child, gone, plain, kept})
        s.system->EnqueueMessage(entity, u8"hit", {});
    s.scene.Update(0.1f);
    EXPECT_EQ(TakeCalls(), "kept;");

    // Queued while stopped: delivered after the restart, once the behaviours exist again.
    s.scene.Stop();
    // A stopped scene still accepts messages. Its updates don't drain them, so this one waits in
    // the queue until after the restart.
    s.system->EnqueueMessage(kept, u8"hit", {});
    s.scene.Update(0.1f);
    EXPECT_EQ(TakeCalls(), "");
    s.scene.Start();
    s.scene.Update(0.1f);
    EXPECT_EQ(TakeCalls(), "kept;");
}

TEST_F(LuauMessages, EventHandlersSubscribeByTheirExactName)
{
    WatchedScene s(subsystem);
    // Two handlers that differ only in case show that events, unlike messages, are matched without
    // capitalising the name.
    const std::string first = LuauClass("First", Recording("First", "onHit", "First.Hit") +
                                                     Recording("First", "onhit", "First.hit") +
                                                     Recording("First", "onAlarm", "First.Alarm"));
    const std::string second = LuauClass("Second", Recording("Second", "onAlarm", "Second.Alarm"));
    s.Add(u8"first", MakeClass("luau", "First", first, {"onHit", "onhit", "onAlarm"}));
    s.Add(u8"second", MakeClass("luau", "Second", second, {"onAlarm"}));
    s.scene.Update(0.1f);
    // Four event handlers give two subscriptions: onHit subscribes to "Hit", both onAlarm handlers
    // share "Alarm", and onhit subscribes to nothing because a lower-case letter follows its "on".
    EXPECT_EQ(s.bus.SubscriberCount(), 2u); // "Hit" and one "Alarm" for both classes

    // Nobody subscribes to "hit", so this event vanishes. As a message, the same name would have
    // reached onHit.
    s.bus.Publish(core::StringHash(u8"hit"), core::Variant());
    s.bus.Publish(core::StringHash(u8"Hit"), core::Variant());
    s.bus.Publish(core::StringHash(u8"Hit"), core::Variant::From(2.5));
    s.bus.Publish(core::StringHash(u8"Alarm"), core::Variant());
    // Publish only queues; the handlers run here, in the order of publishing. Within one event,
    // the behaviour added first hears first.
    s.bus.Drain();
    EXPECT_EQ(TakeCalls(), "First.Hit;First.Hit(2.5);First.Alarm;Second.Alarm;");

    // The facade publishes on the same bus; nothing for an empty name.
    const engine::script::SceneScripts facade(&s.scene);
    facade.emit(core::String());
    EXPECT_EQ(s.bus.PendingCount(), 0u);
    facade.emit(core::String(u8"Alarm"), core::Variant::From(core::String(u8"loud")));
    s.bus.Drain();
    EXPECT_EQ(TakeCalls(), "First.Alarm(loud);Second.Alarm(loud);");

    // Emitted and drained while stopped: lost, also once the scene runs again.
    s.scene.Stop();
    EXPECT_EQ(s.bus.SubscriberCount(), 0u);
    facade.emit(core::String(u8"Alarm"));
    s.bus.Drain();
    s.scene.Start();
    s.scene.Update(0.1f);
    // The scene has subscribed again by now, so an event that had survived the stop would show up
    // in this drain.
    s.bus.Drain();
    EXPECT_EQ(TakeCalls(), "");
}

// --- contacts, with native handlers that keep their arguments ----------------------------------

class NativeContacts : public ::testing::Test
{
protected:
    NativeContacts() : backend(script) { subsystem.ConfigureRunHost(subsystem.RunHost()); }
    // The host is torn down in the body, before the members go: the backend and the handlers still
    // refer to `script`, `heard` and the fixture itself.
    ~NativeContacts() override { subsystem.RunHost().Teardown(); }

    core::RefPtr<fscript::ScriptClass> Listener()
    {
        const std::vector<std::string> handlers = {"onContactBegin", "onContactEnd", "onTriggerEnter",
                                                   "onTriggerExit"};
        // Each handler keeps its own copy of its name, because the vector it comes from ends with
        // this function. It also captures the fixture, which must outlive the calls.
        for (const std::string& handler : handlers)
            script.classes["Listener"][handler] = [this, handler](fs::EntityHandle self,
                                                                  core::Span<const core::Variant> args) {
                // The span only views the caller's arguments, so they are copied to stay readable
                // after the handler returns.
                heard.push_back({self, handler, std::vector<core::Variant>(args.begin(), args.end())});
                return true;
            };
        return MakeClass("native", "Listener", "", handlers);
    }

    struct Heard
    {
        fs::EntityHandle self;
        std::string handler;
        std::vector<core::Variant> args;
    };
    // Declared before the backend, which is built from it, so it is constructed first and
    // destroyed last.
    NativeScript script;
    NativeBackend backend;
    ScriptSubsystem subsystem;
    std::vector<Heard> heard;
};

TEST_F(NativeContacts, EachSideHearsOfTheOtherWithThePointNormalAndImpulse)
{
    WatchedScene s(subsystem);
    const auto listener = Listener();
    const fs::EntityHandle a = s.Add(u8"a", listener);
    const fs::EntityHandle b = s.Add(u8"b", listener);
    s.scene.Update(0.1f);
    const core::Float3 point{1.0f, 2.0f, 3.0f};
    const core::Float3 normal{0.0f, 1.0f, 0.0f};

    // With both sides scripted, one contact queues two messages, one to each side.
    subsystem.DeliverContact(&s.scene, a, b, ScriptContactKind::ContactBegin, point, normal, 0.1f);
    // A side with an empty handle gets no message, but the other side still hears, with an empty
    // handle as its argument.
    subsystem.DeliverContact(&s.scene, a, fs::EntityHandle(), ScriptContactKind::ContactEnd, point, normal, 2.0f);
    subsystem.DeliverContact(&s.scene, fs::EntityHandle(), b, ScriptContactKind::TriggerEnter, point, normal, 0.0f);
    // A kind outside the known ones queues nothing, and neither does the contact below on a scene
    // the subsystem does not watch. The total is 2 + 1 + 1 = 4.
    subsystem.DeliverContact(&s.scene, a, b, ScriptContactKind(4), point, normal, 1.0f);
    fs::Scene other(core::DefaultAllocator(), u8"unwatched");
    subsystem.DeliverContact(&other, a, b, ScriptContactKind::ContactBegin, point, normal, 1.0f);
    EXPECT_EQ(s.system->PendingMessageCount(), 4u);
    s.scene.Update(0.1f);

    ASSERT_EQ(heard.size(), 4u);
    const Heard expected[] = {{a, "onContactBegin", {}}, {b, "onContactBegin", {}}, {a, "onContactEnd", {}},
                              {b, "onTriggerEnter", {}}};
    // The partner each handler should be told about, by index: a hears of b and b of a, then two
    // empty handles for the contacts with a missing side.
    const fs::EntityHandle others[] = {b, a, fs::EntityHandle(), fs::EntityHandle()};
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(heard[i].self, expected[i].self);
        EXPECT_EQ(heard[i].handler, expected[i].handler);
        ASSERT_GE(heard[i].args.size(), 1u);
        ASSERT_TRUE(heard[i].args[0].Is<fscript::Entity>());
        const auto* entity = static_cast<const fscript::Entity*>(heard[i].args[0].Data());
        // The scene is filled in even when the partner's handle is empty, so a handler always gets
        // an Entity as its first argument.
        EXPECT_EQ(entity->scene, &s.scene);
        EXPECT_EQ(entity->handle, others[i]);
    }
    // Contacts: (other, point, normal, impulse widened to 64 bits); triggers: (other) alone.
    ASSERT_EQ(heard[0].args.size(), 4u);
    EXPECT_TRUE(heard[0].args[1].Is<core::Float3>());
    // The two vectors differ in y, 2 for the point and 1 for the normal, so swapped arguments
    // would be caught.
    EXPECT_EQ(static_cast<const core::Float3*>(heard[0].args[1].Data())->y, 2.0f);
    EXPECT_EQ(static_cast<const core::Float3*>(heard[0].args[2].Data())->y, 1.0f);
    ASSERT_TRUE(heard[0].args[3].Is<double>());
    // Widening keeps the float's rounding: double(0.1f) is about 0.1000000015, so a comparison
    // with the literal 0.1 would fail.
    EXPECT_EQ(*static_cast<const double*>(heard[0].args[3].Data()), double(0.1f));
    EXPECT_EQ(heard[3].args.size(), 1u);
}

} // namespace

namespace {

// A script adds a behaviour through the facade: it joins the entity in the same update and, once
// its class is there, is instantiated and started in the next one.
TEST_F(LuauMessages, ABehaviourAddedByScriptJoinsThenStarts)
{
    WatchedScene s(subsystem);
    // The context is made ahead of the first update, because the global below has to be in place
    // before the adder's onStart reads it.
    ASSERT_NE(subsystem.RunHost().EnsureContext(u8"luau"), nullptr);
    const core::Guid joinerId(0x51, 0x52);
    subsystem.RunHost().Context()->SetGlobal(u8"joinerId", core::Variant::From(joinerId));
    // The second call passes an entity that belongs to no scene and is refused with false, so the
    // answers read "true,false" and just one behaviour is added.
    const std::string adder = LuauClass(
        "Adder", "function Adder:onStart()\n  local scripts = SceneScripts.of(self.entity.scene)\n"
                 "  answers = tostring(scripts:addBehavior(self.entity, joinerId)) .. ',' ..\n"
                 "    tostring(scripts:addBehavior(Entity.new(), joinerId))\nend\n");
    const fs::EntityHandle entity = s.Add(u8"adder", MakeClass("luau", "Adder", adder, {"onStart"}));
    s.scene.Update(0.1f);
    const core::Variant answers = subsystem.RunHost().Context()->GetGlobal(u8"answers");
    ASSERT_TRUE(answers.Is<core::String>());
    EXPECT_EQ(test::Std(*static_cast<const core::String*>(answers.Data())), "true,false");
    ASSERT_EQ(s.components->Get(entity)->behaviors.Size(), 2u);
    // A reference into the component's array, good only while the array does not change. It is
    // used up to the next update, after which the behaviour is looked up again.
    ScriptBehavior& joined = s.components->Get(entity)->behaviors[1];
    EXPECT_EQ(joined.script.AssetGuid(), joinerId);
    // The behaviour so far has only the asset's id and no class, so there is nothing to
    // instantiate yet.
    EXPECT_EQ(joined.instance, nullptr);

    // The class arrives through the behaviour's handle, as a resource manager would bind it.
    const auto handle = core::MakeRef<foundation::resource::ResourceHandle>(core::DefaultAllocator());
    handle->Replace(core::RefPtr<core::Object>(
        MakeClass("luau", "Joiner", LuauClass("Joiner", Recording("Joiner", "onStart", "joined")), {"onStart"})));
    joined.script.Assign(foundation::resource::Proxy<fscript::ScriptClass>(handle));
    s.scene.Update(0.1f);
    EXPECT_NE(s.components->Get(entity)->behaviors[1].instance, nullptr);
    EXPECT_EQ(TakeCalls(), "joined;");
}

} // namespace

namespace {

// A handler that holds the run (a breakpoint) ends the drain: the messages after it are dropped,
// and events that arrive while the run is held are lost.
TEST_F(NativeContacts, AHoldInAHandlerDropsTheRestOfTheDrainAndLosesEvents)
{
    script.debug.debuggable = true;
    // The callback ignores the debugger because the test plays that part itself, reporting state
    // changes to the listener. The request has to come before the context is made, which the
    // listener assertion below confirms.
    subsystem.RunHost().RequestDebugger([](fscript::IScriptDebugger&) {});
    WatchedScene s(subsystem);
    script.scene = &s.scene;
    script.classes["Ear"]["onHit"] = [](fs::EntityHandle, core::Span<const core::Variant>) { return true; };
    script.classes["Ear"]["onAlarm"] = [](fs::EntityHandle, core::Span<const core::Variant>) { return true; };
    script.classes["Ear"]["onHold"] = [this](fs::EntityHandle, core::Span<const core::Variant>) {
        // Reporting the breakpoint from inside the handler holds the run while the drain is still
        // going on. The native handler itself returns normally.
        script.debug.debugListener->OnDebuggerStateChanged(fscript::ScriptDebuggerState::BreakpointHit);
        return true;
    };
    const auto ear = MakeClass("native", "Ear", "", {"onHit", "onHold", "onAlarm"});
    const fs::EntityHandle a = s.Add(u8"a", ear);
    const fs::EntityHandle b = s.Add(u8"b", ear);
    s.scene.Update(0.1f);
    ASSERT_NE(script.debug.debugListener, nullptr);
    // Clears the calls recorded while the behaviours were set up, so the comparisons below start
    // from nothing.
    script.calls.clear();

    s.system->EnqueueMessage(a, u8"hit", {});
    s.system->EnqueueMessage(b, u8"hold", {});
    s.system->EnqueueMessage(a, u8"hit", {});
    s.scene.Update(0.1f);
    // The hold comes second of three messages. The third, another hit for a, is neither delivered
    // nor kept for later, as the pending count of 0 shows.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"Ear.onHit a", "Ear.onHold b"}));
    EXPECT_EQ(s.system->PendingMessageCount(), 0u);

    // This event is published and drained during the hold, so it is used up without reaching a
    // handler.
    s.bus.Publish(core::StringHash(u8"Alarm"), core::Variant());
    s.bus.Drain();
    script.debug.debugListener->OnDebuggerStateChanged(fscript::ScriptDebuggerState::Running);
    s.scene.Update(0.1f);
    s.bus.Drain();
    // The list is unchanged after the resume, an update and a further drain: neither the dropped
    // hit nor the alarm comes back.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"Ear.onHit a", "Ear.onHold b"}));
    s.bus.Publish(core::StringHash(u8"Alarm"), core::Variant());
    s.bus.Drain();
    // Events published after the resume arrive again, so the subscriptions outlived the hold. Both
    // behaviours handle the alarm, and b, added second, is the last to record it.
    EXPECT_EQ(script.calls.back(), "Ear.onAlarm b");
}

} // namespace
