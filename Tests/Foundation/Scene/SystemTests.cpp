// Scene systems, component managers, unresolved records and the scene update.
#include "SceneTestSupport.h"
#include "Support/AssertCapture.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Scene/Component.h"

using foundation::core::Array;
using foundation::core::String;
using foundation::scene::ComponentManager;
using foundation::scene::EntityHandle;
using foundation::scene::Scene;
using foundation::scene::ScenePhase;
using foundation::scene::SceneSystem;
using scenetest::RecordingSystem;

namespace {

// Checks how a scene orders and runs its systems, stores components, steps time and defers
// destruction. Small test types feed the checks: a component with a known default, a manager that
// logs its component hooks, and a system whose hooks call whatever function the test plugs in. A
// test sets these up, drives the scene through Update, AdvanceTime or RunPhase, and compares the
// journal or the stored values with literals. Update runs the phases and then carries out queued
// destroys, whereas AdvanceTime runs fixed steps, where a destroy takes effect at once.
struct Health
{
    int value = 100;
};

// Records the component hooks.
class HealthManager : public ComponentManager<Health>
{
public:
    std::vector<std::string> hooks;

protected:
    void OnComponentCreated(Health& h, EntityHandle e) override { hooks.push_back(Note("created", h, e)); }
    void OnComponentInitialized(Health& h, EntityHandle e) override { hooks.push_back(Note("initialized", h, e)); }
    void OnComponentDestroyed(Health& h, EntityHandle e) override { hooks.push_back(Note("destroyed", h, e)); }

private:
    // Gives "<hook> <entity index> <value>" with the value as it is at the time of the call. A
    // value assigned after Add therefore shows up in "initialized 2 7" but not in "created 2 100".
    static std::string Note(const char* what, const Health& h, EntityHandle e)
    {
        return std::string(what) + " " + std::to_string(e.index) + " " + std::to_string(h.value);
    }
};

// Distinct system types for the order test: the scene keys systems by type.
template <int N>
class Ordered : public RecordingSystem
{
public:
    using RecordingSystem::RecordingSystem;
};

// Calls a function from one of its hooks.
class ActingSystem : public SceneSystem
{
public:
    // May be left empty; the hooks test it first, since calling an empty std::function throws.
    std::function<void(ScenePhase)> onUpdate;
    std::function<void()> onFixed;
    void OnUpdate(ScenePhase phase, float) override
    {
        if (onUpdate)
            onUpdate(phase);
    }
    void OnFixedUpdate(float) override
    {
        if (onFixed)
            onFixed();
    }
};

} // namespace

TEST(SceneSystems, SystemOrderIsAscendingWithTiesInTheOrderAdded)
{
    std::vector<std::string> journal;
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    scene.AddSystem<Ordered<1>>(journal, "zero first", 0);
    scene.AddSystem<Ordered<2>>(journal, "minus ten", -10);
    scene.AddSystem<Ordered<3>>(journal, "zero second", 0);
    scene.AddSystem<Ordered<4>>(journal, "minus hundred", -100);
    std::vector<std::string> order;
    // The downcast holds because each system added so far derives from RecordingSystem.
    for (SceneSystem* system : scene.Systems())
        order.push_back(static_cast<RecordingSystem*>(system)->Label());
    EXPECT_EQ(order, (std::vector<std::string>{"minus hundred", "minus ten", "zero first", "zero second"}));
    // OnSceneCreate came right as each was added.
    EXPECT_EQ(journal.front(), "zero first: create");
    // Four systems give four create lines and nothing else: adding a system runs no other recorded
    // hook.
    EXPECT_EQ(journal.size(), 4u);

    // A second system of one type: the newer one is found, both stay and are updated.
    RecordingSystem* newer = scene.AddSystem<Ordered<1>>(journal, "zero third", 0);
    // Lookup by type returns the later of the two Ordered<1> systems, but the earlier one is not
    // replaced: the scene now has five systems and one phase produces five lines.
    EXPECT_EQ(scene.GetSystem<Ordered<1>>(), newer);
    EXPECT_EQ(scene.Systems().Size(), 5u);
    journal.clear();
    scene.RunPhase(ScenePhase::Early, 0.0f);
    EXPECT_EQ(journal.size(), 5u);

    const uint64_t before = scene.Systems().Size();
    // An id that no system has is reported with false and leaves the list unchanged.
    EXPECT_FALSE(scene.RemoveSystem(12345));
    EXPECT_EQ(scene.Systems().Size(), before);
    EXPECT_TRUE(scene.RemoveSystem(foundation::core::TypeOf<Ordered<2>>().id));
    EXPECT_EQ(scene.GetSystem<Ordered<2>>(), nullptr);
    EXPECT_EQ(scene.Systems().Size(), before - 1);
}

TEST(SceneSystems, DenseRemovalMovesTheLastComponentIntoTheHole)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    HealthManager* manager = scene.AddSystem<HealthManager>();
    const EntityHandle a = scene.CreateEntity(u8"a");
    const EntityHandle b = scene.CreateEntity(u8"b");
    const EntityHandle c = scene.CreateEntity(u8"c");
    manager->Add(a)->value = 1;
    manager->Add(b)->value = 2;
    manager->Add(c)->value = 3;

    // The reference is taken while c sits last in storage, so that the removal below has to move
    // the component it refers to.
    const foundation::core::Variant refToC = scene.MakeComponentRef(c, foundation::core::TypeOf<Health>());
    ASSERT_TRUE(refToC.IsResolving());
    EXPECT_EQ(refToC.Resolve(), manager->Get(c));

    // Storage holds a, b, c. Removing a moves c into slot 0 and leaves b in slot 1, so component
    // pointers obtained before a removal may no longer point at the same entity's data.
    manager->RemoveComponent(a);
    ASSERT_EQ(manager->ComponentCount(), 2u);
    EXPECT_EQ(manager->OwnerHandles()[0], c);
    EXPECT_EQ(manager->Get(b)->value, 2);
    EXPECT_EQ(manager->Get(c)->value, 3);
    EXPECT_EQ(manager->Get(a), nullptr);
    // The reference follows the move.
    EXPECT_EQ(refToC.Resolve(), manager->Get(c));
    // Resolve returns an untyped pointer, so the caller has to cast to the type the reference was
    // made for.
    EXPECT_EQ(static_cast<Health*>(refToC.Resolve())->value, 3);

    // A stale handle whose slot now holds a new entity with a component finds nothing.
    scene.DestroyEntity(c);
    EXPECT_EQ(refToC.Resolve(), nullptr);
    const EntityHandle reuse = scene.CreateEntity(u8"reuse");
    // The new entity gets the old slot index, yet lookups with c still fail. A handle is therefore
    // more than its index, and comparing indices alone would confuse the two entities.
    EXPECT_EQ(reuse.index, c.index);
    manager->Add(reuse);
    EXPECT_FALSE(manager->HasComponent(c));
    EXPECT_EQ(refToC.Resolve(), nullptr);
    EXPECT_TRUE(manager->HasComponent(reuse));

    // No manager stores int components, so the result is an empty variant rather than a reference
    // that fails later.
    EXPECT_TRUE(scene.MakeComponentRef(a, foundation::core::TypeOf<int>()).IsEmpty());
    EXPECT_EQ(scene.FindManagerByComponentType(foundation::core::TypeOf<Health>()), manager);
    EXPECT_EQ(scene.FindManagerBySerializationId(u8""), nullptr); // not serializable
}

TEST(SceneSystems, ComponentLifecycleHooks)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    HealthManager* manager = scene.AddSystem<HealthManager>();
    const EntityHandle kept = scene.CreateEntity(u8"kept");
    const EntityHandle brief = scene.CreateEntity(u8"brief");
    const EntityHandle doomed = scene.CreateEntity(u8"doomed");
    manager->Add(kept);
    manager->Add(brief);
    // Initialisation waits for the next Update, so this component is created and destroyed without
    // an "initialized" line between.
    manager->RemoveComponent(brief); // added and removed before the next update
    manager->Add(doomed)->value = 7;
    scene.Update(0.0f);
    // Outside an update the destroy is immediate. The hook still sees the component's value, 7, so
    // it runs before the data is gone.
    scene.DestroyEntity(doomed);
    EXPECT_EQ(manager->hooks, (std::vector<std::string>{"created 0 100", "created 1 100", "destroyed 1 100",
                                                        "created 2 100", "initialized 0 100", "initialized 2 7",
                                                        "destroyed 2 7"}));
    EXPECT_FALSE(manager->HasComponent(doomed));
    EXPECT_EQ(manager->ComponentCount(), 1u);

    // Adding twice is a contract violation that leaves the component alone.
    test::ScopedAssertCapture capture;
    // The capture records the failed assertion so the test can go on. Add then returns the
    // component that is already there instead of making a second one.
    EXPECT_EQ(manager->Add(kept), manager->Get(kept));
    EXPECT_EQ(capture.Count(), 1);
    // Pins the text of the condition and the function name, so rewording the assertion in Add
    // means changing these checks.
    EXPECT_EQ(capture.Last().expression, "!HasComponent(entity)");
    EXPECT_EQ(capture.Last().function, "Add");
    // The type-erased way of adding reports the duplicate by returning false.
    EXPECT_FALSE(manager->AddDefaultComponent(kept));
    EXPECT_EQ(manager->ComponentCount(), 1u);
}

TEST(SceneSystems, TakeUnresolvedComponentsMovesMatchingRecordsLastFirst)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    const auto record = [](uint64_t owner, const char8_t* type) {
        Scene::UnresolvedComponent r;
        // The number goes into the low half of the Guid, which is the part the checks below read
        // back.
        r.owner = foundation::core::Guid(0, owner);
        r.typeId = String(type);
        return r;
    };
    scene.AddUnresolvedComponent(record(1, u8"mesh"));
    scene.AddUnresolvedComponent(record(2, u8"light"));
    scene.AddUnresolvedComponent(record(3, u8"mesh"));
    Array<Scene::UnresolvedComponent> out;
    // An entry already in the output shows that taking appends and does not clear the array first.
    out.PushBack(record(9, u8"earlier"));
    scene.TakeUnresolvedComponents(u8"mesh", out);
    ASSERT_EQ(scene.UnresolvedComponents().Size(), 1u);
    EXPECT_EQ(scene.UnresolvedComponents()[0].owner.low, 2u);
    // The earlier entry 9 stays in front, followed by the mesh records 3 and 1, since matches are
    // taken from the end. The light record 2 stays with the scene. Code that needs the original
    // order has to reverse the new part.
    ASSERT_EQ(out.Size(), 3u);
    EXPECT_EQ(out[0].owner.low, 9u);
    EXPECT_EQ(out[1].owner.low, 3u);
    EXPECT_EQ(out[2].owner.low, 1u);

    Scene::UnresolvedSettings settings;
    settings.systemId = String(u8"environment");
    settings.payload.PushBack(1);
    scene.AddUnresolvedSettings(settings);
    // Changes the local record after it was added. The first stored record must still hold 1, so
    // the scene keeps its own copy.
    settings.payload[0] = 2;
    scene.AddUnresolvedSettings(settings);
    Scene::UnresolvedSettings taken;
    EXPECT_FALSE(scene.TakeUnresolvedSettings(u8"fog", taken));
    // One call takes one record, and the oldest match comes first: payload 1 is returned and the
    // record with payload 2 remains.
    ASSERT_TRUE(scene.TakeUnresolvedSettings(u8"environment", taken));
    EXPECT_EQ(taken.payload[0], 1u);
    EXPECT_EQ(scene.UnresolvedSettingsRecords().Size(), 1u);
}

TEST(SceneUpdate, FixedStepsAndAlpha)
{
    std::vector<std::string> journal;
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    scene.AddSystem<RecordingSystem>(journal, "sys");
    EXPECT_FLOAT_EQ(scene.FixedTimeStep(), 1.0f / 60.0f);

    journal.clear();
    EXPECT_EQ(scene.AdvanceTime(0.1f), 4u); // 6 due, 4 run, the rest dropped
    EXPECT_EQ(journal.size(), 4u);
    // The two steps over the limit are discarded with their time, so no backlog is carried into
    // the next call.
    EXPECT_NEAR(scene.FixedAlpha(), 0.0f, 1e-3f);
    EXPECT_EQ(scene.AdvanceTime(0.02f), 1u);
    // 0.02 s holds one step of 1/60 s and leaves about 0.0033 s, which is 0.2 of a step. Alpha is
    // that leftover fraction.
    EXPECT_NEAR(scene.FixedAlpha(), 0.2f, 1e-3f);
    EXPECT_EQ(scene.AdvanceTime(0.0f), 0u);
    // A negative delta runs nothing and does not reduce the leftover time either, as the next
    // block still finds it.
    EXPECT_EQ(scene.AdvanceTime(-1.0f), 0u);

    // A smaller step keeps the accumulated time, so even a zero frame can run a step now.
    scene.SetFixedTiming(0.001f, 4);
    // The leftover 0.0033 s now contains three whole steps of 0.001 s.
    EXPECT_EQ(scene.AdvanceTime(0.0f), 3u);
    // A step of zero switches fixed stepping off: no steps run, however long the frame, and alpha
    // reads 0.
    scene.SetFixedTiming(0.0f, 4);
    EXPECT_EQ(scene.AdvanceTime(1.0f), 0u);
    EXPECT_EQ(scene.FixedAlpha(), 0.0f);
    scene.SetFixedTiming(0.5f, 4);
    EXPECT_EQ(scene.AdvanceTime(0.4f), 0u); // the accumulator was cleared

    scene.SetTimeScale(-1.0f);
    EXPECT_EQ(scene.TimeScale(), 0.0f);
}

TEST(SceneUpdate, PhasesSimulationAndStartStop)
{
    std::vector<std::string> journal;
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    scene.AddSystem<Ordered<1>>(journal, "always");
    scene.AddSystem<Ordered<2>>(journal, "sim", 0, true);
    journal.clear();
    scene.Update(0.016f);
    // Each phase goes through all systems before the next phase begins. Phase 5 does not reach the
    // systems, which is why the numbers jump from 4 to 6.
    EXPECT_EQ(journal, (std::vector<std::string>{"always: phase 1", "sim: phase 1", "always: phase 2", "sim: phase 2",
                                                 "always: phase 3", "sim: phase 3", "always: phase 4", "sim: phase 4",
                                                 "always: phase 6", "sim: phase 6"}));

    scene.SetSimulationEnabled(false);
    journal.clear();
    scene.Update(0.016f);
    // Exactly one fixed step, so the filter on simulation-only systems is checked for
    // OnFixedUpdate as well as for the phases.
    scene.AdvanceTime(1.0f / 60.0f);
    // rfind with position 0 can match just at the start, so this tests that the line begins with
    // "always".
    for (const std::string& line : journal)
        EXPECT_EQ(line.rfind("always", 0), 0u) << line;
    EXPECT_EQ(journal.back(), "always: fixed");

    journal.clear();
    scene.Stop(); // never started: nothing
    scene.Start();
    scene.Start();
    EXPECT_TRUE(scene.IsStarted());
    // Simulation was switched off further up; Start has turned it on again.
    EXPECT_TRUE(scene.SimulationEnabled());
    scene.SetSimulationEnabled(false);
    scene.Stop();
    scene.Stop();
    // Repeated Start and Stop calls add no lines. The simulation-only system hears the stop even
    // though simulation is disabled, because the flag filters updates and not the start and stop
    // hooks.
    EXPECT_EQ(journal, (std::vector<std::string>{"always: started", "sim: started", "always: stopped", "sim: stopped"}));
    EXPECT_FALSE(scene.SimulationEnabled());
}

TEST(SceneUpdate, DestroysWaitForTheEndOfUpdateButNotForFixedSteps)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    std::vector<std::string> journal;
    ActingSystem* actor = scene.AddSystem<ActingSystem>();
    scene.AddSystem<RecordingSystem>(journal, "sys");
    const EntityHandle parent = scene.CreateEntity(u8"parent");
    const EntityHandle child = scene.CreateEntity(u8"child");
    const EntityHandle inFixed = scene.CreateEntity(u8"in fixed");
    scene.SetParent(child, parent);

    // Starts as false so that the test also fails if the PostTransform phase is not reached.
    bool validAtPhase6 = false;
    actor->onUpdate = [&](ScenePhase phase) {
        if (phase == ScenePhase::Gameplay)
        {
            // Both entities are requested twice, and destroying the parent would take its child
            // along too. Each must still be reported once in the end.
            scene.DestroyEntity(child);
            scene.DestroyEntity(parent);
            scene.DestroyEntity(child);
            scene.DestroyEntity(parent);
        }
        // PostTransform comes after Gameplay in the same update, so both entities must still be
        // valid here; systems in later phases can go on using their handles.
        if (phase == ScenePhase::PostTransform)
            validAtPhase6 = scene.IsValid(parent) && scene.IsValid(child);
    };
    actor->onFixed = [&] {
        scene.DestroyEntity(inFixed);
        // Checked inside the hook itself, right after the call: during a fixed step nothing is
        // queued.
        EXPECT_FALSE(scene.IsValid(inFixed));
    };
    journal.clear();
    scene.AdvanceTime(1.0f / 60.0f);
    scene.Update(0.016f);
    EXPECT_TRUE(validAtPhase6);
    EXPECT_FALSE(scene.IsValid(parent));
    EXPECT_FALSE(scene.IsValid(child));
    const std::vector<std::string> destroyed = {"sys: destroyed in fixed", "sys: destroyed child",
                                                "sys: destroyed parent"};
    std::vector<std::string> seen;
    // Drops the phase and fixed-step lines, so the comparison covers the order of the destroys
    // alone. The fixed-step one leads because AdvanceTime was called before Update.
    for (const std::string& line : journal)
        if (line.find("destroyed") != std::string::npos)
            seen.push_back(line);
    EXPECT_EQ(seen, destroyed);
    EXPECT_EQ(scene.EntityCount(), 0u);
}

TEST(SceneUpdate, AComponentAddedDuringAnUpdateIsInitialisedAtTheNext)
{
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    ActingSystem* actor = scene.AddSystem<ActingSystem>();
    HealthManager* manager = scene.AddSystem<HealthManager>();
    const EntityHandle e = scene.CreateEntity(u8"e");
    actor->onUpdate = [&](ScenePhase phase) {
        // The second Update reaches this phase too; without the HasComponent test it would add the
        // component twice and break the contract of Add.
        if (phase == ScenePhase::Gameplay && !manager->HasComponent(e))
            manager->Add(e);
    };
    scene.Update(0.0f);
    // Components waiting for initialisation were handled before Gameplay ran, so this one has to
    // wait for the next update.
    EXPECT_EQ(manager->hooks, std::vector<std::string>{"created 0 100"});
    scene.Update(0.0f);
    EXPECT_EQ(manager->hooks, (std::vector<std::string>{"created 0 100", "initialized 0 100"}));
}

namespace {

struct Stamina
{
    int32_t current = 10;
    float regen = 0.5f;
};

// One function serves both directions: the serializer's mode decides whether the fields are
// written or filled. The component manager finds it through the namespace of Stamina, so it has to
// stay next to that type.
void Serialize(foundation::core::ISerializer& s, Stamina& stamina)
{
    s.Key("current");
    // The scalar kind must match the type of the field, as the call passes just an address.
    s.Scalar(&stamina.current, foundation::core::ScalarKind::I32);
    s.Key("regen");
    s.Scalar(&stamina.regen, foundation::core::ScalarKind::F32);
}

// A global counter, because the resolve function below is a free function with no state of its
// own.
int g_resolvedStamina = 0;
void ResolveResources(foundation::resource::ResourceManager&, Stamina&)
{
    ++g_resolvedStamina;
}

using StaminaManager = foundation::scene::SerializableComponentManager<Stamina>;

} // namespace

TEST(SceneSystems, SerializableManagersWriteAndReadComponentsAndNeverKeepAFailedRead)
{
    using foundation::core::BinarySerializer;
    using foundation::core::MemoryStream;
    using foundation::core::SerializeMode;
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    StaminaManager* manager = scene.AddSystem<StaminaManager>(u8"game.Stamina");
    EXPECT_EQ(scene.FindManagerBySerializationId(u8"game.Stamina"), manager);
    // Serialization ids are case-sensitive.
    EXPECT_EQ(scene.FindManagerBySerializationId(u8"game.stamina"), nullptr);
    const EntityHandle source = scene.CreateEntity(u8"source");
    const EntityHandle target = scene.CreateEntity(u8"target");
    const EntityHandle bare = scene.CreateEntity(u8"bare");
    *manager->Add(source) = Stamina{42, 2.5f};

    MemoryStream stream(scenetest::DefaultAllocator());
    {
        // The inner block ends the writer's life before the same stream is read.
        BinarySerializer writer(stream, SerializeMode::Write);
        manager->WriteComponent(writer, source);
        manager->WriteComponent(writer, bare); // nothing for an entity without the component
        ASSERT_TRUE(writer.IsOk());
    }
    const uint64_t written = stream.Bytes().Size();
    // The two fields take 4 bytes each, so a record carries more than the bare 8 bytes of values.
    ASSERT_GT(written, 8u);

    // Writing leaves the position at the end of the stream, so it must go back to the start before
    // reading.
    stream.Seek(0, foundation::core::sys::SeekOrigin::Begin);
    BinarySerializer reader(stream, SerializeMode::Read);
    // Target has no component yet; a successful read creates it.
    EXPECT_TRUE(manager->ReadComponent(reader, target));
    ASSERT_NE(manager->Get(target), nullptr);
    EXPECT_EQ(manager->Get(target)->current, 42);
    EXPECT_EQ(manager->Get(target)->regen, 2.5f);

    // The stream is used up: the next read fails and adds nothing.
    EXPECT_FALSE(manager->ReadComponent(reader, bare));
    EXPECT_FALSE(manager->HasComponent(bare));

    // A truncated record over an existing component leaves its values as they were.
    MemoryStream truncated(scenetest::DefaultAllocator());
    // Drops the last two bytes, so the record starts normally and runs out before its end.
    truncated.Write(stream.Bytes().Data(), written - 2);
    truncated.Seek(0, foundation::core::sys::SeekOrigin::Begin);
    // 5 is neither the stored 42 nor the default 10, so a partial read or a reset of the component
    // would both show.
    manager->Get(target)->current = 5;
    BinarySerializer shortReader(truncated, SerializeMode::Read);
    EXPECT_FALSE(manager->ReadComponent(shortReader, target));
    EXPECT_EQ(manager->Get(target)->current, 5);
    // Source and target have components; the failed read for bare left none behind.
    EXPECT_EQ(manager->ComponentCount(), 2u);

    g_resolvedStamina = 0;
    // The component type's own function is what receives the manager; this one never touches it.
    alignas(64) unsigned char storage[64] = {};
    auto* noResources = reinterpret_cast<foundation::resource::ResourceManager*>(storage);
    manager->ResolveResources(*noResources);
    // One call per stored component: source and target.
    EXPECT_EQ(g_resolvedStamina, 2);
    // Without a component there is nothing to resolve, so just the call for source raises the
    // counter, from 2 to 3.
    manager->ResolveEntityResources(bare, *noResources);
    manager->ResolveEntityResources(source, *noResources);
    EXPECT_EQ(g_resolvedStamina, 3);
}
