// The behaviour machinery against its scene: handlers that change the scene under the tick, the
// combined module's numbering, property pushing, the "script" record in both scene stream
// encodings, queued behaviours and the idle-host rule. Handlers are C++ here (the native backend),
// so they can destroy, spawn and queue while the tick runs.
#include "BehaviourTestSupport.h"
#include "Engine/Script/ScriptProperties.h"
#include "Engine/Script/ScriptSubsystem.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/SceneResource/Prefab.h"
#include "Foundation/SceneResource/PrefabSpawn.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Foundation/SceneResource/SceneStreamFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace behaviourtest;
using engine::script::ScriptPropertyOverride;
using foundation::scene::detail::SceneStreamEncoding;

namespace {

// Class gives a table entry to each of these names and also passes the list to MakeClass, so a
// class made there handles all five even when a test supplies just one handler of its own.
const std::vector<std::string> kHandlers = {"onEnable", "onStart", "onUpdate", "onDisable", "onDestroy"};

// Both halves are derived from n, so different numbers give different guids and tests can refer to
// one by its number: Id(7) has high 0x5c07 and low 7. The offset on the high half keeps small
// numbers, zero included, from giving a null guid.
core::Guid Id(uint64_t n)
{
    core::Guid id;
    id.high = 0x5c00 + n;
    id.low = n;
    return id;
}

// Compares whole records of the form "Class.handler entity". Entities that share a name are
// therefore counted together, which is how the 40 entities called "added" are checked with one
// call.
int Count(const std::vector<std::string>& calls, const std::string& call)
{
    return int(std::count(calls.begin(), calls.end(), call));
}

// Runs behaviours whose handlers are C++ functions kept in `script.classes`. `script` is declared
// before `backend` because the backend is constructed from it, and members are constructed in
// declaration order.
class NativeBehaviours : public ::testing::Test
{
protected:
    NativeBehaviours() : backend(script) {}
    // The destructor body runs before the members are destroyed, so the host is torn down while
    // the backend and the handler table still exist.
    ~NativeBehaviours() override { host.Teardown(); }

    // Fills the class's handler table with defaults that do nothing but succeed, then lays the
    // given handlers over them. Calling it again with a name already in use resets that name's
    // five entries, which changes the handlers of a class made earlier under the same name.
    core::RefPtr<fscript::ScriptClass> Class(const std::string& name,
                                             std::map<std::string, NativeHandler> handlers = {})
    {
        auto& table = script.classes[name];
        for (const std::string& handler : kHandlers)
            table[handler] = [](fs::EntityHandle, core::Span<const core::Variant>) { return true; };
        // This loop has to come after the defaults, which would otherwise overwrite the handlers
        // the test passed in.
        for (auto& [handler, function] : handlers)
            table[handler] = function;
        return MakeClass("native", name, "", kHandlers);
    }

    NativeScript script;
    NativeBackend backend;
    ScriptRunHost host;
};

// The first update starts everything undisturbed. In the second, one handler spawns, attaches and
// queues while another destroys and removes, so a single tick meets growth, deferred destruction
// and immediate removal together.
TEST_F(NativeBehaviours, HandlersThatChangeTheSceneDoNotDisturbTheTick)
{
    BehaviourScene s(host);
    script.scene = &s.scene;

    // The prefab the spawner spawns: one entity with a behaviour of its own.
    std::string prefab;
    {
        // The prefab is built in a scene of its own that ends with this block. What survives is
        // the captured bytes in `prefab`, so nothing of it is in the scene under test until the
        // handler spawns it.
        fs::Scene source(core::DefaultAllocator(), u8"prefab");
        engine::script::AddScriptSceneManagers(source);
        const fs::EntityHandle root = source.CreateEntity(Id(50), u8"spawned");
        ScriptBehavior behavior;
        // The behaviour names an asset but is given no class in this test, so the spawned entity
        // shows up in the component count and not in the recorded calls.
        behavior.script.SetAssetGuid(Id(60));
        source.GetSystem<ScriptComponentManager>()->Add(root)->behaviors.PushBack(std::move(behavior));
        core::MemoryStream out(core::DefaultAllocator());
        ASSERT_EQ(fs::CapturePrefab(source, root, out, SceneStreamEncoding::Binary), 0u);
        prefab.assign(reinterpret_cast<const char*>(out.Bytes().Data()), out.Bytes().Size());
    }

    const core::RefPtr<fscript::ScriptClass> counter = Class("Counter");
    // Store order: spawner, early, killer, victim, removed, late.
    const fs::EntityHandle spawner = s.scene.CreateEntity(u8"spawner");
    // The store order matters here: `early` is visited before the killer and the other targets
    // after it, so the second tick has entries on both sides of the change.
    const fs::EntityHandle early = s.scene.CreateEntity(u8"early");
    const fs::EntityHandle killer = s.scene.CreateEntity(u8"killer");
    const fs::EntityHandle victim = s.scene.CreateEntity(u8"victim");
    const fs::EntityHandle removed = s.scene.CreateEntity(u8"removed");
    // `plain` gets no behaviour here. It is the target for queueing onto an entity that has no
    // script component yet.
    const fs::EntityHandle plain = s.scene.CreateEntity(u8"plain");
    const fs::EntityHandle late = s.scene.CreateEntity(u8"late");
    // The handlers capture this flag by reference, so they do nothing in the first update and act
    // as soon as the test sets it.
    bool churn = false;
    s.Attach(spawner, Class("Spawner", {{"onUpdate", [&](fs::EntityHandle self, core::Span<const core::Variant>) {
                                             if (!churn)
                                                 return true;
                                             core::MemoryStream in(core::DefaultAllocator());
                                             in.Write(prefab.data(), int64_t(prefab.size()));
                                             // Writing leaves the position at the end of the
                                             // stream, so it has to be moved back before the
                                             // prefab can be read from it.
                                             in.Seek(0, core::sys::SeekOrigin::Begin);
                                             EXPECT_FALSE(fs::SpawnPrefab(s.scene, in, Id(70), {}, nullptr, nullptr,
                                                                          nullptr, true)
                                                              .IsNull());
                                             // Enough new components to move every stored one.
                                             for (int i = 0; i < 40; ++i)
                                                 s.Attach(s.scene.CreateEntity(u8"added"), counter);
                                             // The two calls cover both ways a queued behaviour
                                             // can arrive: `self` already has a component to
                                             // extend, while `plain` needs a new one.
                                             EXPECT_TRUE(s.system->QueueBehavior(self, Id(80)));
                                             EXPECT_TRUE(s.system->QueueBehavior(plain, Id(81)));
                                             return true;
                                         }}}));
    s.Attach(early, counter);
    // The killer stands before its two targets in the store, so when it acts neither `victim` nor
    // `removed` has had its turn in this tick.
    s.Attach(killer, Class("Killer", {{"onUpdate", [&](fs::EntityHandle self, core::Span<const core::Variant>) {
                                           if (!churn)
                                               return true;
                                           s.scene.DestroyEntity(self); // waits for the end of the update
                                           s.scene.DestroyEntity(victim);
                                           // Unlike the two destructions above, this takes the
                                           // component out in the middle of the walk. The tick
                                           // must then skip an entry it had already planned to
                                           // visit.
                                           s.components->RemoveComponent(removed); // at once
                                           return true;
                                       }}}));
    s.Attach(victim, counter);
    s.Attach(removed, counter);
    s.Attach(late, counter);
    s.scene.Update(0.1f);
    // One instance each for spawner, early, killer, victim, removed and late; `plain` has no
    // behaviour.
    EXPECT_EQ(s.system->InstanceCount(), 6u);
    // Dropping the first tick's records lets the counts below speak for the second tick alone.
    script.calls.clear();

    churn = true;
    // Six components at this point, one for each instance counted above.
    const uint32_t before = s.components->ComponentCount();
    s.scene.Update(0.1f);
    // Each gets exactly one update although 40 components were added during the walk. `victim` is
    // included because its destruction is still pending when its turn comes.
    for (const char* name : {"early", "victim", "late"})
        EXPECT_EQ(Count(script.calls, std::string("Counter.onUpdate ") + name), 1) << name;
    // The removed component is told about its end once, and together with the next check this
    // shows that it is not updated afterwards.
    EXPECT_EQ(Count(script.calls, "Counter.onDestroy removed"), 1);
    EXPECT_EQ(Count(script.calls, "Counter.onUpdate removed"), 0);
    EXPECT_EQ(Count(script.calls, "Counter.onUpdate added"), 0); // not in the snapshot
    EXPECT_EQ(Count(script.calls, "Counter.onDestroy victim"), 1); // destroyed at the end of the update
    EXPECT_FALSE(s.scene.IsValid(killer));
    EXPECT_TRUE(s.scene.IsValid(early));
    // The queued behaviours arrived after the tick, the spawned component with the prefab.
    EXPECT_EQ(s.components->Get(spawner)->behaviors.Size(), 2u);
    ASSERT_NE(s.components->Get(plain), nullptr);
    EXPECT_EQ(s.components->Get(plain)->behaviors[0].script.AssetGuid(), Id(81));
    // With six before, this is 6 - 3 + 1 + 40 + 1 = 45. Killer, victim and removed go; the
    // prefab's component, the 40 added ones and the new one on `plain` come. The behaviour queued
    // on the spawner adds no component.
    EXPECT_EQ(s.components->ComponentCount(), before - 3 + 1 + 40 + 1);

    script.calls.clear();
    s.scene.Update(0.1f);
    // The components missing from the last tick's snapshot are picked up by this one, and each
    // starts once.
    EXPECT_EQ(Count(script.calls, "Counter.onStart added"), 40);
}

TEST_F(NativeBehaviours, HandlersThatDestroyEntitiesAtOnceLeaveTheWalkSound)
{
    // Outside a scene update destruction is immediate: the component goes while its own handler runs.
    BehaviourScene s(host);
    script.scene = &s.scene;
    const core::RefPtr<fscript::ScriptClass> counter = Class("Counter");
    bool armed = false;
    // The handler destroys the entity it is running for, so when it returns, the component that
    // holds its behaviour is already gone.
    const fs::EntityHandle self = s.Add(u8"self", Class("Self", {{"onUpdate", [&](fs::EntityHandle me, auto) {
                                                                      if (armed)
                                                                          s.scene.DestroyEntity(me);
                                                                      return true;
                                                                  }}}));
    // It stands behind the behaviour that destroys the entity, so the walk must notice the loss
    // before moving on to it.
    s.Attach(self, counter); // a second behaviour of the destroyed component
    s.Add(u8"next", counter);
    // Declared before the stopper's handler, which captures it by reference, and assigned once the
    // entity exists. The handler reads it only when "onDestroy" runs, so it sees the final value.
    fs::EntityHandle doomed;
    s.Add(u8"stopper", Class("Stopper", {{"onDestroy", [&](fs::EntityHandle, auto) {
                                              s.scene.DestroyEntity(doomed);
                                              return true;
                                          }}}));
    doomed = s.Add(u8"doomed", counter);
    // The system is called directly, not through Scene::Update, because destruction would
    // otherwise wait for the end of the update. This first call starts the instances while the
    // handler is still unarmed.
    s.system->OnUpdate(fs::ScenePhase::Gameplay, 0.1f);
    script.calls.clear();

    armed = true;
    s.system->OnUpdate(fs::ScenePhase::Gameplay, 0.1f);
    EXPECT_FALSE(s.scene.IsValid(self));
    EXPECT_EQ(Count(script.calls, "Self.onDestroy self"), 1);
    // Both behaviours of the destroyed entity get their "onDestroy", including the one whose turn
    // to update never came.
    EXPECT_EQ(Count(script.calls, "Counter.onDestroy self"), 1);
    // The entity after the destroyed one still gets its single update, so the walk neither stops
    // early nor visits it twice.
    EXPECT_EQ(Count(script.calls, "Counter.onUpdate next"), 1);
    EXPECT_EQ(Count(script.calls, "Counter.onUpdate self"), 0);

    script.calls.clear();
    // Stopping runs the stopper's "onDestroy", which destroys another entity while the stop is
    // still under way. The counts below show that `doomed` is nevertheless told exactly once.
    s.scene.Stop();
    EXPECT_EQ(Count(script.calls, "Counter.onDestroy doomed"), 1);
    EXPECT_EQ(Count(script.calls, "Stopper.onDestroy stopper"), 1);
    EXPECT_EQ(s.system->InstanceCount(), 0u);
}

// Follows the number in the module name through repeated loads, an external load and a teardown,
// then checks what a class that cannot be instantiated leaves behind.
TEST_F(NativeBehaviours, ModulesAreNumberedAndACurrentClassCompilesNothing)
{
    const core::RefPtr<fscript::ScriptClass> a = Class("A");
    const core::RefPtr<fscript::ScriptClass> b = Class("B");
    EXPECT_TRUE(host.EnsureClassLoaded(*a));
    // The repeated call succeeds without compiling, which is why three calls leave just two
    // modules in the list below.
    EXPECT_TRUE(host.EnsureClassLoaded(*a));
    EXPECT_TRUE(host.EnsureClassLoaded(*b));
    EXPECT_EQ(script.modules, (std::vector<std::string>{"behaviors#1", "behaviors#2"}));
    // After this the loaded classes no longer count as current: the next request for `a` compiles
    // a third module although `a` was loaded before.
    host.NoteExternalLoad();
    EXPECT_TRUE(host.EnsureClassLoaded(*a));
    EXPECT_EQ(script.modules.back(), "behaviors#3");
    // Teardown empties the class list but leaves the module counter alone, so a name used in the
    // old context is not used again in the new one.
    host.Teardown();
    EXPECT_EQ(host.LoadedClasses().Size(), 0u);
    EXPECT_TRUE(host.EnsureClassLoaded(*b)); // a new context continues the count
    EXPECT_EQ(script.modules.back(), "behaviors#4");
    EXPECT_EQ(host.ModuleCounter(), 4u);

    test::LogRecorder log;
    const core::RefPtr<fscript::ScriptClass> missing = Class("Missing");
    // The class object exists, but its handler table is taken away, so the backend has nothing to
    // create an instance from.
    script.classes.erase("Missing");
    // Failure is reported through a null result and exactly one log entry, so a caller has to
    // check the pointer.
    EXPECT_EQ(host.Instantiate(*missing, {}), nullptr);
    EXPECT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].message, "class 'Missing' failed to instantiate");
}

// Records every setter call; setters named in `refused` fail.
class Recipient final : public fscript::ScriptObject
{
public:
    // Refused names are turned away before anything is recorded. For accepted calls both lists
    // grow together, so `values[i]` is the argument of `setters[i]`.
    core::Result<core::Variant, core::ErrorCode> Invoke(core::StringView method,
                                                        core::Span<const core::Variant> arguments) override
    {
        const std::string name = test::Std(method);
        if (std::find(refused.begin(), refused.end(), name) != refused.end())
            return core::ErrorCode::NotFound;
        setters.push_back(name);
        // A call with any number of arguments other than one is recorded as an empty variant, so
        // the index stays in step with `setters`.
        values.push_back(arguments.Size() == 1 ? arguments[0] : core::Variant());
        return core::Variant();
    }
    core::Result<core::Variant, core::ErrorCode> GetProperty(core::StringView) override
    {
        return core::ErrorCode::NotFound;
    }
    std::vector<std::string> refused;
    std::vector<std::string> setters;
    std::vector<core::Variant> values;
};

// Sets the declared type but leaves the default value untouched. A caller that wants a default
// fills it in afterwards through `properties.Back()`.
fscript::ScriptPropertyDesc Property(const char* name, uint64_t hash, fscript::ScriptPropertyType type)
{
    fscript::ScriptPropertyDesc desc;
    desc.name = Text(name);
    desc.hash = hash;
    desc.type = uint8_t(type);
    return desc;
}

// Applies one set of overrides to a class that declares eight properties, so that each rule shows
// up as a setter call, a recorded value or a log entry.
TEST(ScriptProperties, OverridesByHashDefaultsAndEveryKind)
{
    using T = fscript::ScriptPropertyType;
    fs::Scene scene(core::DefaultAllocator(), u8"props");
    const fs::EntityHandle target = scene.CreateEntity(Id(7), u8"target");
    core::RefPtr<fscript::ScriptClass> cls = MakeClass("native", "Props", "", {});
    cls->properties.PushBack(Property("speed", 1, T::Number));
    // This default of 90 must lose to the override of 5 below, while `label` has no override and
    // must keep its default.
    cls->properties.Back().defaultValue.kind = uint8_t(T::Number);
    cls->properties.Back().defaultValue.number = 90.0;
    cls->properties.PushBack(Property("label", 2, T::Text));
    cls->properties.Back().defaultValue.text = Text("plain"); // kind 0: the declared type decides
    cls->properties.PushBack(Property("target", 3, T::Entity));
    cls->properties.PushBack(Property("gone", 4, T::Entity));
    cls->properties.PushBack(Property("icon", 5, T::Asset));
    // From here on the properties have neither a default nor an override, which shows what a
    // setter receives when nothing was stored for it.
    cls->properties.PushBack(Property("tint", 6, T::Color));
    cls->properties.PushBack(Property("offset", 7, T::Vector));
    cls->properties.PushBack(Property("flag", 8, T::Boolean));

    std::vector<ScriptPropertyOverride> overrides(6);
    overrides[0].nameHash = 1;
    overrides[0].value.kind = uint8_t(T::Number);
    overrides[0].value.number = 5.0;
    overrides[1].nameHash = 1; // a second override of the same hash is not applied
    overrides[1].value.kind = uint8_t(T::Number);
    overrides[1].value.number = 7.0;
    overrides[2].nameHash = 3;
    overrides[2].value.kind = uint8_t(T::Entity);
    overrides[2].value.guid = Id(7);
    overrides[3].nameHash = 4;
    overrides[3].value.kind = uint8_t(T::Entity);
    overrides[3].value.guid = Id(8); // no such entity
    overrides[4].nameHash = 5;
    overrides[4].value.kind = uint8_t(T::Asset);
    overrides[4].value.guid = Id(9);
    // An override whose hash matches no declared property is passed over: it leads to no setter
    // call and to no log entry.
    overrides[5].nameHash = 99; // declared by nobody

    Recipient object;
    // A setter is called by the property name followed by "=", so the refused name needs the sign
    // as well.
    object.refused = {"flag="};
    test::LogRecorder log;
    engine::script::ApplyScriptProperties(object, *cls,
                                          core::Span<const ScriptPropertyOverride>(overrides.data(), overrides.size()),
                                          &scene, u8"owner");
    // The calls follow the order in which the class declares its properties, not the order of the
    // overrides. `flag` is absent because Recipient returns before recording a refused setter.
    EXPECT_EQ(object.setters, (std::vector<std::string>{"speed=", "label=", "target=", "gone=", "icon=", "tint=",
                                                        "offset="}));
    // The checks below index up to 6, so the test must stop here if the count is off.
    ASSERT_EQ(object.values.size(), 7u);
    // The first override of hash 1 wins over both the second one, 7, and the declared default, 90.
    EXPECT_EQ(*static_cast<const double*>(object.values[0].Data()), 5.0);
    EXPECT_EQ(test::Std(*static_cast<const core::String*>(object.values[1].Data())), "plain");
    ASSERT_TRUE(object.values[2].Is<fscript::Entity>());
    // The stored guid was looked up in the scene, so the setter receives a handle to the live
    // entity and not the guid itself.
    EXPECT_EQ(static_cast<const fscript::Entity*>(object.values[2].Data())->handle, target);
    EXPECT_TRUE(object.values[3].IsEmpty()); // the setter still runs, with nothing
    ASSERT_TRUE(object.values[4].Is<core::Guid>());
    EXPECT_EQ(*static_cast<const core::Guid*>(object.values[4].Data()), Id(9));
    ASSERT_TRUE(object.values[5].Is<core::Color>());
    // A colour without a stored value arrives opaque, not fully transparent.
    EXPECT_EQ(static_cast<const core::Color*>(object.values[5].Data())->a, 1.0f);
    EXPECT_TRUE(object.values[6].Is<core::Float3>());
    // One entry in all, for the refused setter. Neither the reference to a missing entity nor the
    // undeclared hash is reported.
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
    EXPECT_EQ(log.entries[0].message, "'owner': class 'Props' has no setter 'flag=' for its declared property");

    // Without a scene an entity reference is empty; an unknown kind is empty too.
    fscript::ScriptPropertyValue entity;
    // The value's own kind is left unset, so the type passed in decides that it is an entity
    // reference. With no scene there is nothing to look the guid up in.
    entity.guid = Id(7);
    EXPECT_TRUE(engine::script::ScriptPropertyValueToVariant(entity, T::Entity, nullptr).IsEmpty());
    fscript::ScriptPropertyValue odd;
    // A kind that is set counts for more than the declared type: the property is declared as a
    // number, yet the unknown kind gives an empty variant.
    odd.kind = 42;
    EXPECT_TRUE(engine::script::ScriptPropertyValueToVariant(odd, T::Number, &scene).IsEmpty());
}

// --- the "script" record ---------------------------------------------------------------------------

std::string WriteScene(fs::Scene& scene, SceneStreamEncoding encoding)
{
    // The binary form goes through a stream and the XML form through a serializer that builds
    // text. Both end up in a std::string, so callers can compare either one byte for byte.
    if (encoding == SceneStreamEncoding::Binary)
    {
        core::MemoryStream stream(core::DefaultAllocator());
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        fs::SerializeScene(writer, scene, fs::ScenePrefabMode::Referenced, true, encoding);
        EXPECT_TRUE(writer.IsOk());
        // The length is passed explicitly because binary data can contain zero bytes, which would
        // cut the string short.
        return std::string(reinterpret_cast<const char*>(stream.Bytes().Data()), stream.Bytes().Size());
    }
    foundation::xml::XmlSerializer writer(core::DefaultAllocator());
    fs::SerializeScene(writer, scene, fs::ScenePrefabMode::Referenced, true, encoding);
    EXPECT_TRUE(writer.IsOk());
    core::String text;
    writer.GetOutput(text);
    return test::Std(text);
}

// The encoding is not passed in: the reader works it out when it opens the stream. The caller adds
// the script managers to the scene beforehand.
bool ReadScene(const std::string& bytes, fs::Scene& scene)
{
    core::MemoryStream stream(core::DefaultAllocator());
    stream.Write(bytes.data(), int64_t(bytes.size()));
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    fs::detail::SceneStreamReader reader;
    // Open returns null for a stream it cannot take, which counts as a failed read.
    core::Serializer* serializer = reader.Open(stream);
    if (!serializer)
        return false;
    fs::SerializeScene(*serializer, scene, fs::ScenePrefabMode::Referenced, true, reader.Encoding());
    return serializer->IsOk();
}

TEST(ScriptComponentStream, RoundTripsThroughBothEncodingsWithItsDataVersion)
{
    fs::Scene source(core::DefaultAllocator(), u8"source");
    engine::script::AddScriptSceneManagers(source);
    const fs::EntityHandle entity = source.CreateEntity(Id(1), u8"carrier");
    ScriptComponent* component = source.GetSystem<ScriptComponentManager>()->Add(entity);
    component->behaviors.Resize(2);
    component->behaviors[0].script.SetAssetGuid(Id(2));
    // The first behaviour gets values that differ from the defaults, so a field lost on the way
    // shows up. The second keeps its defaults apart from the asset.
    component->behaviors[0].enabled = false;
    component->behaviors[0].updateInterval = 0.25f;
    fscript::ScriptPropertyValue speed;
    speed.kind = uint8_t(fscript::ScriptPropertyType::Number);
    speed.number = 12.5;
    component->behaviors[0].SetOverride(11, speed);
    fscript::ScriptPropertyValue name;
    name.kind = uint8_t(fscript::ScriptPropertyType::Text);
    // These characters have a meaning in XML, so the text survives only if it is escaped on
    // writing and restored on reading.
    name.text = Text("left <\"&'>");
    component->behaviors[0].SetOverride(12, name);
    fscript::ScriptPropertyValue link;
    link.kind = uint8_t(fscript::ScriptPropertyType::Entity);
    link.guid = Id(1);
    component->behaviors[0].SetOverride(13, link);
    component->behaviors[1].script.SetAssetGuid(Id(3));
    EXPECT_EQ(engine::script::RttiRegisterValue_ScriptComponent().dataVersion, 1u);

    for (SceneStreamEncoding encoding : {SceneStreamEncoding::Binary, SceneStreamEncoding::Xml})
    {
        const std::string bytes = WriteScene(source, encoding);
        fs::Scene copy(core::DefaultAllocator(), u8"copy");
        engine::script::AddScriptSceneManagers(copy);
        ASSERT_TRUE(ReadScene(bytes, copy));
        // Handles belong to one scene, so the entity is found again in the copy by its guid.
        const ScriptComponent* read = copy.GetSystem<ScriptComponentManager>()->Get(copy.FindEntity(Id(1)));
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(read->behaviors.Size(), 2u);
        const ScriptBehavior& first = read->behaviors[0];
        EXPECT_EQ(first.script.AssetGuid(), Id(2));
        EXPECT_FALSE(first.enabled);
        EXPECT_EQ(first.updateInterval, 0.25f);
        ASSERT_EQ(first.overrides.Size(), 3u);
        EXPECT_EQ(first.FindOverride(11)->value.number, 12.5);
        EXPECT_EQ(test::Std(first.FindOverride(12)->value.text), "left <\"&'>");
        EXPECT_EQ(first.FindOverride(13)->value.guid, Id(1));
        EXPECT_TRUE(read->behaviors[1].enabled);
        EXPECT_EQ(read->behaviors[1].script.AssetGuid(), Id(3));
        // Writing the copy again must give the same bytes, which also covers whatever the checks
        // above do not name.
        EXPECT_EQ(WriteScene(copy, encoding), bytes);
        if (encoding == SceneStreamEncoding::Xml)
        {
            EXPECT_NE(bytes.find("behaviors"), std::string::npos);
        }
    }

    // Override editing keeps the order of the others.
    ScriptBehavior& edited = component->behaviors[0];
    // Removes the middle one of three overrides: 11 stays at index 0 and 13 moves from index 2 to
    // index 1.
    edited.RemoveOverride(12);
    ASSERT_EQ(edited.overrides.Size(), 2u);
    EXPECT_EQ(edited.overrides[1].nameHash, 13u);
    EXPECT_EQ(edited.FindOverride(12), nullptr);
}

// Overwrites a stored element count with one the remaining bytes cannot satisfy. The read must
// report failure, both for the outer list and for one nested inside it.
TEST(ScriptComponentStream, CountsTheBytesCannotHoldFailTheRead)
{
    ScriptComponent component;
    component.behaviors.Resize(2);
    // Only the second behaviour has an override, so the first is stored at its minimum size and
    // the offset below can be worked out from that.
    component.behaviors[1].SetOverride(5, fscript::ScriptPropertyValue());
    core::MemoryStream stream(core::DefaultAllocator());
    {
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        engine::script::Serialize(writer, component);
    }
    const auto written = stream.Bytes();
    const std::vector<uint8_t> good(written.Data(), written.Data() + written.Size());
    // Behaviour count first; the second behaviour's override count after the first behaviour
    // (Guid, bool, float, its own empty count) and its Guid, bool and float.
    const uint64_t secondOverrides = 4 + engine::script::kMinStoredBehaviorBytes + 16 + 1 + 4;
    // Where a count is stored, the value to put there, and whether the read should still succeed.
    struct Case
    {
        uint64_t offset;
        uint32_t count;
        bool ok;
    };
    // The counts 2 and 1 are the ones already stored. Writing them back shows that the offsets hit
    // the right places, so that the raised counts fail for the intended reason.
    const Case cases[] = {
        {0, 2, true},
        {0, 3, false},  // fewer bytes left than three behaviours take, though more than three bytes
        {secondOverrides, 1, true},
        {secondOverrides, 2, false},
    };
    for (const Case& c : cases)
    {
        // Each case patches a fresh copy, so one case's damage does not reach the next.
        std::vector<uint8_t> bytes = good;
        // Copied bytewise because the offset need not be aligned for a 32-bit value.
        std::memcpy(bytes.data() + c.offset, &c.count, sizeof(c.count));
        core::MemoryStream in(core::DefaultAllocator());
        in.Write(bytes.data(), int64_t(bytes.size()));
        in.Seek(0, core::sys::SeekOrigin::Begin);
        core::BinarySerializer reader(in, core::SerializeMode::Read);
        ScriptComponent read;
        engine::script::Serialize(reader, read);
        EXPECT_EQ(reader.IsPayloadOk(), c.ok) << c.offset << " " << c.count;
        if (c.ok)
        {
            EXPECT_EQ(read.behaviors.Size(), 2u);
        }
    }
}

// Writes the scene stream fuzz target's seeds that carry the script record (script.bin, script.xml).
TEST(ScriptComponentStream, SeedCorpus)
{
    // Ordinary runs skip this test. An unset variable and an empty one are treated alike, so no
    // files are written by accident.
    const char* dir = std::getenv("SCENE_STREAM_CORPUS");
    if (!dir || !*dir)
        GTEST_SKIP() << "set SCENE_STREAM_CORPUS to write the script seeds of the seed corpus";
    fs::Scene scene(core::DefaultAllocator(), u8"seed");
    scenefixture::AddSystems(scene);
    engine::script::AddScriptSceneManagers(scene);
    ScriptComponent* component = scene.GetSystem<ScriptComponentManager>()->Add(
        scene.CreateEntity(scenefixture::Id(1), u8"carrier"));
    component->behaviors.Resize(2);
    component->behaviors[0].script.SetAssetGuid(scenefixture::Id(9));
    component->behaviors[0].updateInterval = 0.5f;
    fscript::ScriptPropertyValue number;
    number.kind = uint8_t(fscript::ScriptPropertyType::Number);
    number.number = 90.0;
    component->behaviors[0].SetOverride(77, number);
    fscript::ScriptPropertyValue text;
    text.kind = uint8_t(fscript::ScriptPropertyType::Text);
    text.text = Text("hi");
    component->behaviors[0].SetOverride(78, text);
    // The second behaviour has no asset and is disabled, so the seeds also contain a record that
    // differs from the first in both respects.
    component->behaviors[1].enabled = false;
    // The directory must already exist, since std::ofstream creates files but no folders. Binary
    // mode keeps the bytes unchanged for the XML file too, and each temporary stream closes at the
    // end of its statement.
    std::ofstream(std::string(dir) + "/script.bin", std::ios::binary) << WriteScene(scene, SceneStreamEncoding::Binary);
    std::ofstream(std::string(dir) + "/script.xml", std::ios::binary) << WriteScene(scene, SceneStreamEncoding::Xml);
}

// --- queued behaviours, resources and the idle host ------------------------------------------------

TEST_F(NativeBehaviours, QueuedBehavioursJoinAfterTheTickAndStartInTheNextUpdate)
{
    BehaviourScene s(host);
    script.scene = &s.scene;
    const fs::EntityHandle entity = s.Add(u8"host", Class("First"));
    // Queueing refuses a null asset guid here and a null entity on the next line, and reports both
    // by returning false.
    EXPECT_FALSE(s.system->QueueBehavior(entity, core::Guid()));
    EXPECT_FALSE(s.system->QueueBehavior(fs::EntityHandle(), Id(1)));
    const fs::EntityHandle gone = s.scene.CreateEntity(u8"gone");
    EXPECT_TRUE(s.system->QueueBehavior(entity, Id(1)));
    // The entity is still alive, so the request is accepted. It is destroyed before the update, so
    // the check for a live target has to be made again on delivery.
    EXPECT_TRUE(s.system->QueueBehavior(gone, Id(2)));
    s.scene.DestroyEntity(gone);
    s.scene.Update(0.1f);
    ASSERT_EQ(s.components->Get(entity)->behaviors.Size(), 2u);
    EXPECT_EQ(s.components->Get(entity)->behaviors[1].script.AssetGuid(), Id(1));
    EXPECT_EQ(s.components->ComponentCount(), 1u); // the one for a gone entity was dropped

    // Binding puts a handle on every behaviour with an asset; the class it yields then starts.
    const core::RefPtr<fscript::ScriptClass> second = Class("Second");
    const core::RefPtr<foundation::resource::ResourceHandle> handle =
        core::MakeRef<foundation::resource::ResourceHandle>(core::DefaultAllocator());
    // The class goes into the handle, and the behaviour reaches it through a proxy on that handle.
    handle->Replace(core::RefPtr<core::Object>(second));
    s.components->Get(entity)->behaviors[1].script.Assign(foundation::resource::Proxy<fscript::ScriptClass>(handle));
    script.calls.clear();
    s.scene.Update(0.1f);
    // Behaviours run in their order on the component. "First" is already started and only updates,
    // while "Second" goes through enable, start and update within the same tick.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"First.onUpdate host", "Second.onEnable host",
                                                      "Second.onStart host", "Second.onUpdate host"}));
}

TEST_F(NativeBehaviours, AnIdleHostIsTornDownOnlyWithoutLiveInstances)
{
    engine::script::ScriptSubsystem subsystem;
    subsystem.OnReady();
    // This host belongs to the subsystem. The test uses it instead of the fixture's own, so that
    // the subsystem's teardown rule applies to it.
    ScriptRunHost& own = subsystem.RunHost();
    {
        // The inner block ends the scene before the subsystem shuts down, so the host outlives the
        // instances that run on it.
        BehaviourScene s(own);
        subsystem.OnSystemsReady(s.scene);
        s.Add(u8"a", Class("A"));
        s.scene.Update(0.1f);
        ASSERT_TRUE(own.IsActive());
        s.scene.SetSimulationEnabled(false); // started but paused: its live instance keeps the host
        // Asking for a teardown while an instance is alive changes nothing, even with the
        // simulation switched off.
        subsystem.MaybeTeardownRunHost(own);
        EXPECT_TRUE(own.IsActive());
        s.scene.Stop(); // every instance stopped, then the run observer tears the host down
        EXPECT_FALSE(own.IsActive());
        subsystem.OnDestroying(s.scene);
    }
    subsystem.OnShutdown();
}

} // namespace
