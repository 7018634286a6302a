// The scene subsystem: composing scenes of registered managers, observers, frame timing, and
// run-time contributions reaching live scenes through the plug-in host and the recorder.
#include "Engine/Scene/SceneSubsystem.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Runtime/PluginHost.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/SceneResource/UnresolvedRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using engine::scene::SceneSubsystem;
using foundation::core::DefaultAllocator;
using foundation::runtime::Context;
using foundation::scene::EntityHandle;
using foundation::scene::ISceneObserver;
using foundation::scene::Scene;
using foundation::scene::SceneComposition;
using foundation::scene::SceneLifecycleStage;
using foundation::scene::SceneManager;
using foundation::scene::SceneModule;
using foundation::scene::SceneModuleContributions;
using foundation::scene::SceneSystem;

namespace {

// Shared log of the fakes below. Entries are appended as the calls happen, so comparing the whole
// vector checks the order of events as well as their content. The fixture empties it before each
// of its tests.
std::vector<std::string> g_journal;

std::string NameOf(const Scene& scene)
{
    return std::string(reinterpret_cast<const char*>(scene.Name().Data()), scene.Name().Size());
}

// Logs its fixed steps and its destruction. std::to_string prints six decimals, so a step of 1/60
// reads "fixed 0.016667"; expected strings should be built with the same call.
struct ModuleSystem : SceneSystem
{
    ~ModuleSystem() override { g_journal.push_back("module system destroyed"); }
    void OnFixedUpdate(float step) override { g_journal.push_back("fixed " + std::to_string(step)); }
};

void InstallModuleSystem(Scene& scene)
{
    // Logged before the system is added, which places the install step between the observer
    // entries of a new scene.
    g_journal.push_back("install " + NameOf(scene));
    scene.AddSystem<ModuleSystem>();
}

// Writes its name and the scene's into the journal at each stage. Order decides who is called
// first within a stage, lower values before higher ones.
class Observer : public ISceneObserver
{
public:
    Observer(std::string name, int32_t order) : m_name(std::move(name)), m_order(order) {}
    void OnComposing(Scene& scene) override { g_journal.push_back(m_name + " composing " + NameOf(scene)); }
    void OnSystemsReady(Scene& scene) override
    {
        // Looks the system up at the time of the call, so the entry shows whether the composition
        // had already been installed.
        g_journal.push_back(m_name + " ready " + NameOf(scene) +
                            (scene.GetSystem<ModuleSystem>() ? " with system" : " without system"));
    }
    void OnDestroying(Scene& scene) override { g_journal.push_back(m_name + " destroying " + NameOf(scene)); }
    int32_t Order() const override { return m_order; }

private:
    std::string m_name;
    int32_t m_order;
};

// A component type that arrives with a game module.
struct Charge
{
    int32_t level = 0;
};

// Serves both directions, as Scalar gets the address of level: ChargeBlob writes through it, and
// attaching a kept record reads the value back.
void Serialize(foundation::core::ISerializer& s, Charge& charge)
{
    s.Key("level");
    s.Scalar(&charge.level, foundation::core::ScalarKind::I32);
}

// Charge refers to no resources, so there is nothing to resolve.
void ResolveResources(foundation::resource::ResourceManager&, Charge&) {}

struct ChargeManager : foundation::scene::SerializableComponentManager<Charge>
{
    // This id ties stored records to the manager; KeepUnresolved must use the same text, or its
    // records would not be matched.
    ChargeManager() : SerializableComponentManager<Charge>(u8"game.Charge") {}
};

// The blob a scene stream would have kept for a Charge record.
std::vector<uint8_t> ChargeBlob(int32_t level)
{
    // A throwaway scene lets the real manager write a real component, so the bytes have the layout
    // that the manager later reads.
    Scene scratch(DefaultAllocator(), u8"scratch");
    ChargeManager* manager = scratch.AddSystem<ChargeManager>();
    const EntityHandle e = scratch.CreateEntity();
    manager->Add(e)->level = level;
    foundation::core::MemoryStream stream(DefaultAllocator());
    foundation::core::BinarySerializer writer(stream, foundation::core::SerializeMode::Write);
    manager->WriteComponent(writer, e);
    // Copies the bytes out, since the stream and its buffer end with this function.
    return std::vector<uint8_t>(stream.Bytes().begin(), stream.Bytes().end());
}

// Gives a scene the kind of record it keeps for a component whose manager is not there yet,
// holding the given level.
void KeepUnresolved(Scene& scene, EntityHandle owner, int32_t level)
{
    Scene::UnresolvedComponent record;
    // The owner is kept as an entity id and not as a handle, so the entity must be looked up again
    // on attaching, when it may be gone.
    record.owner = scene.GetEntityId(owner);
    record.typeId = foundation::core::String(u8"game.Charge");
    for (const uint8_t byte : ChargeBlob(level))
        record.payload.PushBack(byte);
    // Must agree with the BinarySerializer used by ChargeBlob, because the payload itself is only
    // bytes.
    record.encoding = uint8_t(foundation::scene::detail::SceneStreamEncoding::Binary);
    scene.AddUnresolvedComponent(std::move(record));
}

// A game module linked into the test: contributes the Charge manager to every scene.
class ChargePlugin : public foundation::runtime::IRuntimePlugin
{
public:
    foundation::core::StringView Name() const override { return u8"charge"; }
    void OnLoad(Context&) override
    {
        SceneModuleContributions::Contribution contribution;
        contribution.id = u8"charge";
        contribution.install = [](Scene& scene) { scene.AddSystem<ChargeManager>(); };
        // The manager's type id names the contribution; the same key is used to find it again when
        // it is reversed.
        contribution.key = foundation::core::TypeOf<ChargeManager>().id;
        SceneModuleContributions::Global().Add(contribution);
    }
    // Nothing is undone by hand: the host's recorder notes the key added in OnLoad and reverses it
    // when the plug-in goes.
    void OnUnload(Context&) override {}
};

class SceneSubsystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_journal.clear();
        subsystem = context.AddSubsystem<SceneSubsystem>();
    }

    // Declared as a member, so each test gets a new context with its own subsystem, and the
    // context outlives the locals of the test body. Managers and observers made there are
    // therefore unregistered before the body ends.
    Context context{DefaultAllocator()};
    SceneSubsystem* subsystem = nullptr;
};

} // namespace

TEST_F(SceneSubsystemTest, NewScenesAreComposedBetweenTheObserverStages)
{
    static const SceneModule module(u8"module", &InstallModuleSystem, nullptr);
    const SceneModule* modules[] = {&module};
    subsystem->SetComposition(SceneComposition::Build(foundation::core::Span<const SceneModule* const>(modules, 1)));
    // Registered in the opposite order to their Order values, so the journal shows that -5 runs
    // before 5 whatever came first.
    Observer second("second", 5);
    Observer first("first", -5);
    subsystem->RegisterObserver(&second, SceneLifecycleStage::Composing);
    subsystem->RegisterObserver(&first, SceneLifecycleStage::Composing);
    // Registration is per stage: second hears of ready but not of destroying, and first the other
    // way round, which is why each has no entry for the stage it left out.
    subsystem->RegisterObserver(&second, SceneLifecycleStage::SystemsReady);
    subsystem->RegisterObserver(&first, SceneLifecycleStage::Destroying);
    {
        SceneManager manager(DefaultAllocator());
        subsystem->RegisterManager(&manager);
        // A null manager is ignored, so the count stays at 1.
        subsystem->RegisterManager(nullptr);
        EXPECT_EQ(subsystem->Registry().ManagerCount(), 1u);
        Scene* scene = manager.CreateScene(u8"level", true);
        EXPECT_NE(scene->GetSystem<ModuleSystem>(), nullptr);
        EXPECT_EQ(g_journal, (std::vector<std::string>{"first composing level", "second composing level",
                                                       "install level", "second ready level with system"}));
        g_journal.clear();
        manager.DestroyScene(scene);
        // The observer runs while the scene still has its systems; they are destroyed afterwards.
        EXPECT_EQ(g_journal, (std::vector<std::string>{"first destroying level", "module system destroyed"}));
        subsystem->UnregisterManager(&manager);
        EXPECT_EQ(subsystem->Registry().ManagerCount(), 0u);
    }
    // One call per observer is enough here, although each was registered for two stages.
    subsystem->UnregisterObserver(&first);
    subsystem->UnregisterObserver(&second);
}

TEST_F(SceneSubsystemTest, ContextTimeScaleAndFixedStepReachEveryActiveScene)
{
    static const SceneModule module(u8"module", &InstallModuleSystem, nullptr);
    const SceneModule* modules[] = {&module};
    subsystem->SetComposition(SceneComposition::Build(foundation::core::Span<const SceneModule* const>(modules, 1)));
    SceneManager manager(DefaultAllocator());
    subsystem->RegisterManager(&manager);
    Scene* scene = manager.CreateScene(u8"level", true);
    context.SetTimeScale(0.5f);
    context.SetFixedTimeStep(1.0f / 60.0f);
    scene->SetFixedTiming(0.5f, 4); // replaced by the context's step
    // Drops the install entry, leaving just what the frame adds.
    g_journal.clear();
    // Half speed turns 1/30 s into 1/60 s, exactly one fixed step, so one entry is expected. With
    // the scene's own step of 0.5 s none would have run. The journal is checked before Update, so
    // the fixed step belongs to BeginFrame.
    context.BeginFrame(1.0f / 30.0f);
    EXPECT_FLOAT_EQ(scene->FixedTimeStep(), 1.0f / 60.0f);
    EXPECT_EQ(g_journal, std::vector<std::string>{"fixed " + std::to_string(1.0f / 60.0f)});
    context.Update(123.0f); // the update uses the frame time of BeginFrame
    subsystem->UnregisterManager(&manager);
}

TEST_F(SceneSubsystemTest, AContributedManagerReachesEveryLiveSceneAndAttachesItsKeptRecords)
{
    SceneManager one(DefaultAllocator());
    SceneManager two(DefaultAllocator());
    subsystem->RegisterManager(&one);
    subsystem->RegisterManager(&two);
    // Three scenes over two managers, one of them created inactive: a contribution must reach them
    // all, not just the active ones.
    Scene* active = one.CreateScene(u8"active", true);
    Scene* background = one.CreateScene(u8"background", false);
    Scene* other = two.CreateScene(u8"other", true);
    const EntityHandle a = active->CreateEntity(u8"a");
    const EntityHandle b = background->CreateEntity(u8"b");
    const EntityHandle gone = background->CreateEntity(u8"gone");
    KeepUnresolved(*active, a, 7);
    KeepUnresolved(*background, b, 9);
    KeepUnresolved(*background, gone, 11);
    // Destroyed after its record was kept, so the record with level 11 names an owner that no
    // longer exists.
    background->DestroyEntity(gone);

    // Declared outside the block so that it outlives the host, which holds a pointer to it.
    ChargePlugin plugin;
    {
        foundation::runtime::PluginHost host(context);
        // Added before the plug-in, as the recorder collects only keys that are contributed while
        // it is armed.
        host.AddRecorder(engine::scene::GlobalSceneContributionRecorder());
        host.Add(&plugin);
        for (Scene* scene : {active, background, other})
            ASSERT_NE(scene->GetSystem<ChargeManager>(), nullptr) << NameOf(*scene);
        ASSERT_NE(active->GetSystem<ChargeManager>()->Get(a), nullptr);
        EXPECT_EQ(active->GetSystem<ChargeManager>()->Get(a)->level, 7);
        ASSERT_NE(background->GetSystem<ChargeManager>()->Get(b), nullptr);
        EXPECT_EQ(background->GetSystem<ChargeManager>()->Get(b)->level, 9);
        // The record of the deleted entity is gone, not kept.
        EXPECT_TRUE(background->UnresolvedComponents().IsEmpty());
        // Just b has a component: its record was attached, and the one with level 11 made none.
        EXPECT_EQ(background->GetSystem<ChargeManager>()->ComponentCount(), 1u);

        // A scene created now gets the contributed manager through the composition.
        Scene* later = two.CreateScene(u8"later", false);
        EXPECT_NE(later->GetSystem<ChargeManager>(), nullptr);
    }
    // Unloading the plug-in reversed the contribution: the manager left every live scene.
    for (Scene* scene : {active, background, other})
        EXPECT_EQ(scene->GetSystem<ChargeManager>(), nullptr) << NameOf(*scene);
    // The global list must be clean too, or scenes composed by later tests in this process would
    // still get the manager.
    EXPECT_FALSE(SceneModuleContributions::Global().Contains(foundation::core::TypeOf<ChargeManager>().id));
    subsystem->UnregisterManager(&one);
    subsystem->UnregisterManager(&two);
}

TEST_F(SceneSubsystemTest, TheRecorderCollectsKeysWhileArmed)
{
    SceneManager manager(DefaultAllocator());
    subsystem->RegisterManager(&manager);
    Scene* scene = manager.CreateScene(u8"s", true);
    // Three empty types, needed only for their distinct type ids, which serve as contribution
    // keys.
    struct First : SceneSystem
    {
    };
    struct Second : SceneSystem
    {
    };
    struct Third : SceneSystem
    {
    };
    // Takes a plain function pointer, so the install lambdas passed in must not capture anything.
    const auto contribution = [](uint64_t key, void (*install)(Scene&)) {
        SceneModuleContributions::Contribution c;
        c.id = u8"test";
        c.install = install;
        c.key = key;
        return c;
    };
    const uint64_t firstKey = foundation::core::TypeOf<First>().id;
    const uint64_t secondKey = foundation::core::TypeOf<Second>().id;
    const uint64_t thirdKey = foundation::core::TypeOf<Third>().id;
    auto* recorder = engine::scene::GlobalSceneContributionRecorder();
    foundation::core::Array<uint64_t> sink;
    // From here until Disarm each added key is appended to sink, in the order of the Add calls.
    recorder->Arm(sink);
    SceneModuleContributions& contributions = SceneModuleContributions::Global();
    contributions.Add(contribution(firstKey, [](Scene& s) { s.AddSystem<First>(); }));
    contributions.Add(contribution(secondKey, [](Scene& s) { s.AddSystem<Second>(); }));
    recorder->Disarm();
    // Added after Disarm, so it is installed in the live scene like the others but its key is not
    // recorded.
    contributions.Add(contribution(thirdKey, [](Scene& s) { s.AddSystem<Third>(); }));
    ASSERT_EQ(sink.Size(), 2u);
    EXPECT_EQ(sink[0], firstKey);
    EXPECT_EQ(sink[1], secondKey);
    EXPECT_NE(scene->GetSystem<Third>(), nullptr);

    // Reversing takes one key at a time: First leaves the live scene while Second stays.
    recorder->Reverse(firstKey);
    EXPECT_EQ(scene->GetSystem<First>(), nullptr);
    EXPECT_NE(scene->GetSystem<Second>(), nullptr);
    recorder->Reverse(secondKey);
    // Third was not recorded, so it is removed directly from the contributions. That route also
    // uninstalls it from the live scene, which ends up with no systems.
    contributions.Remove(thirdKey);
    EXPECT_TRUE(scene->Systems().IsEmpty());
    subsystem->UnregisterManager(&manager);
}

TEST(SceneSubsystem, WithoutAContextTheFrameKeepsEachScenesStep)
{
    // Built on its own, with no context to supply a time scale or a fixed step, so the scene's own
    // step of 0.25 must survive the frame.
    SceneSubsystem subsystem;
    EXPECT_EQ(subsystem.UpdateOrder(), -500);
    SceneManager manager(DefaultAllocator());
    subsystem.RegisterManager(&manager);
    Scene* scene = manager.CreateScene(u8"s", true);
    scene->SetFixedTiming(0.25f, 4);
    subsystem.Update(1.0f); // before any BeginFrame: dt 0
    subsystem.BeginFrame(0.5f);
    EXPECT_FLOAT_EQ(scene->FixedTimeStep(), 0.25f);
    // 0.5 s holds exactly two steps of 0.25 s, so nothing is left over and the fraction towards
    // the next step is 0.
    EXPECT_NEAR(scene->FixedAlpha(), 0.0f, 1e-6f); // two whole steps ran
}

TEST(SceneSubsystem, AContextDestroyedWithoutUnregisteringLeavesNoLiveSceneSinkBehind)
{
    SceneManager manager(DefaultAllocator());
    {
        // Destroyed at the end of this block while manager, declared outside, is still registered
        // and keeps its scene.
        Context context(DefaultAllocator());
        context.AddSubsystem<SceneSubsystem>()->RegisterManager(&manager);
        manager.CreateScene(u8"s", true);
    }
    struct Late : SceneSystem
    {
    };
    SceneModuleContributions::Contribution late;
    late.id = u8"late";
    late.install = [](Scene& s) { s.AddSystem<Late>(); };
    late.key = foundation::core::TypeOf<Late>().id;
    SceneModuleContributions::Global().Add(late); // reaches no scene, and no freed subsystem
    // The scene outlived the context, and the contribution must not be installed in it.
    EXPECT_EQ(manager.ActiveScenes()[0]->GetSystem<Late>(), nullptr);
    // Takes the entry out of the process-wide list again, so that scenes composed by other tests
    // do not receive Late.
    SceneModuleContributions::Global().Remove(late.key);
    // No UnregisterManager call ran for this manager, so the test drops its installer and
    // uninstaller itself before the manager is destroyed.
    manager.ClearSceneInstaller();
    manager.ClearSceneUninstaller();
}
