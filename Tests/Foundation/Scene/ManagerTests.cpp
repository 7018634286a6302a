// Scene managers, frame time, scene modules and their composition, contributions and observers.
#include "SceneTestSupport.h"
#include "Support/FileTestSupport.h"

#include "Foundation/Scene/Manager.h"

#include <algorithm>

using foundation::scene::FrameTime;
using foundation::scene::ISceneObserver;
using foundation::scene::Scene;
using foundation::scene::SceneComposition;
using foundation::scene::SceneLifecycleStage;
using foundation::scene::SceneManager;
using foundation::scene::SceneModule;
using foundation::scene::SceneModuleContributions;
using foundation::scene::SceneRegistry;
using scenetest::RecordingSystem;

namespace {

// Exercises how scenes are built, updated and torn down by a manager, and how modules, observers
// and contributions hook into that. The tests work by journal: installers, systems and observers
// append text lines while a scene goes through its life, and each test compares the lines, order
// included, with a literal list. Tests clear the journal just before the step they examine, so
// creation noise does not count. Two pieces of state outlive a single test: the list of installed
// module letters, and the global contribution registry, whose callbacks must be detached before
// the locals they point at go away.
std::string NameOf(const Scene& scene)
{
    return std::string(reinterpret_cast<const char*>(scene.Name().Data()), scene.Name().Size());
}

// Install functions are plain function pointers that receive just a Scene, so they have nowhere
// else to record a call. The list is shared by the whole process; clear it before each Instantiate
// that is checked.
std::vector<std::string> g_installed;

// N is deduced from the array, so the span's length cannot drift from the list. The span is a
// view, not a copy: the array has to stay alive, and entries written later are seen through it,
// which the cyclic modules below depend on.
template <uint64_t N>
foundation::core::Span<const SceneModule* const> Modules(const SceneModule* (&list)[N])
{
    return foundation::core::Span<const SceneModule* const>(list, N);
}

// Each letter gives a separate function with its own address, so one template serves every module.
// InstallModule<'C'> appends "C".
template <char C>
void InstallModule(Scene&)
{
    g_installed.push_back(std::string(1, C));
}

// Writes "<name> <stage> <scene>" lines, for example "late composing s". Several observers share
// one journal held by reference, which is what makes their relative order visible; the journal
// must outlive them.
class NamedObserver : public ISceneObserver
{
public:
    NamedObserver(std::vector<std::string>& journal, std::string name, int32_t order)
        : m_journal(journal), m_name(std::move(name)), m_order(order)
    {
    }
    void OnComposing(Scene& scene) override { m_journal.push_back(m_name + " composing " + NameOf(scene)); }
    void OnSystemsReady(Scene& scene) override { m_journal.push_back(m_name + " ready " + NameOf(scene)); }
    void OnDestroying(Scene& scene) override { m_journal.push_back(m_name + " destroying " + NameOf(scene)); }
    int32_t Order() const override { return m_order; }

private:
    std::vector<std::string>& m_journal;
    std::string m_name;
    int32_t m_order;
};

} // namespace

TEST(SceneComposition, ModulesComeInDependencyOrderAndACycleIsLoggedAndBroken)
{
    const SceneModule c(u8"C", &InstallModule<'C'>, nullptr);
    // Left out of the given list although A names it as a dependency. The expected result is no
    // log line, no install and a module count of 3, so a dependency outside the list neither
    // blocks A nor gets pulled in.
    const SceneModule outside(u8"outside", &InstallModule<'X'>, nullptr);
    const SceneModule* aDeps[] = {&c, &outside};
    const SceneModule a(u8"A", &InstallModule<'A'>, nullptr, Modules(aDeps));
    const SceneModule b(u8"B", &InstallModule<'B'>, nullptr);
    const SceneModule* given[] = {&a, &b, &c};
    test::LogRecorder log;
    const SceneComposition composition = SceneComposition::Build(Modules(given));
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(composition.ModuleCount(), 3u);
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    g_installed.clear();
    composition.Instantiate(scene);
    // A comes first in the given list but has to wait for C. B and C have nothing to wait for and
    // keep their given order, which leaves A last.
    EXPECT_EQ(g_installed, (std::vector<std::string>{"B", "C", "A"}));

    // Two modules depending on each other: the first pending one goes first, with one Error line.
    const SceneModule* qDeps[1];
    // Each module needs the other's address, so the arrays are passed while still unfilled and get
    // their entries once both p and q exist. They must be filled before Build reads them.
    const SceneModule* pDeps[1];
    const SceneModule p(u8"P", &InstallModule<'P'>, nullptr, Modules(pDeps));
    const SceneModule q(u8"Q", &InstallModule<'Q'>, nullptr, Modules(qDeps));
    pDeps[0] = &q;
    qDeps[0] = &p;
    const SceneModule* cyclic[] = {&p, &q};
    const SceneComposition broken = SceneComposition::Build(Modules(cyclic));
    // The recorder was still empty after the first Build, so this single line belongs to the
    // cyclic one. It is an ASSERT because the next check indexes the line.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "[Error] Scene: scene-module dependency CYCLE - emitting 'P' out of order; fix the "
                            "dependsOn declarations\n");
    g_installed.clear();
    broken.Instantiate(scene);
    // P is emitted although Q is still pending; after that Q's dependency on P is met, so Q
    // follows normally and needs no second error line.
    EXPECT_EQ(g_installed, (std::vector<std::string>{"P", "Q"}));
}

TEST(SceneManager, CreationActivationCurrentSceneAndLookups)
{
    SceneManager manager(scenetest::DefaultAllocator());
    int bus = 0;
    // The run pointer is handed over at creation. The first scene keeps &bus after the manager's
    // value is reset, and the second, created after the reset, gets null.
    manager.SetSceneRun(&bus);
    Scene* first = manager.CreateScene(u8"first", true);
    manager.SetSceneRun(nullptr);
    Scene* second = manager.CreateScene(u8"second", true);
    // Created without activation: it counts towards SceneCount but lookup by name does not find
    // it, since GetScene searches the active scenes.
    Scene* background = manager.CreateScene(u8"background", false);
    EXPECT_EQ(manager.CurrentScene(), first);
    EXPECT_EQ(first->Run(), &bus);
    EXPECT_EQ(second->Run(), nullptr);
    EXPECT_EQ(&first->Allocator(), &scenetest::DefaultAllocator());
    EXPECT_EQ(manager.SceneCount(), 3u);
    EXPECT_EQ(manager.GetScene(u8"second"), second);
    EXPECT_EQ(manager.GetScene(u8"background"), nullptr);

    manager.ActivateScene(background);
    manager.ActivateScene(first); // already active: keeps its place
    // Not created by this manager. Activating it, or null, has to leave the list alone, so the
    // size stays at 3: first, second, background.
    Scene stranger(scenetest::DefaultAllocator(), u8"stranger");
    manager.ActivateScene(&stranger);
    manager.ActivateScene(nullptr);
    ASSERT_EQ(manager.ActiveScenes().Size(), 3u);
    EXPECT_EQ(manager.ActiveScenes()[2], background);
    EXPECT_EQ(manager.GetScene(u8"background"), background);

    manager.DeactivateScene(first);
    // Deactivating the current scene leaves no current scene, even though second and background
    // are still active. Callers must be ready for null here. The manager still owns the
    // deactivated scene.
    EXPECT_EQ(manager.CurrentScene(), nullptr);
    EXPECT_FALSE(manager.IsActive(first));
    EXPECT_TRUE(manager.Owns(first));
    // Negative scales are clamped to 0, so time can stand still but not run backwards.
    manager.SetTimeScale(-3.0f);
    EXPECT_EQ(manager.TimeScale(), 0.0f);
}

TEST(SceneManager, ScenesDestroyedDuringTheUpdateGoAfterAllWereUpdated)
{
    std::vector<std::string> journal;
    SceneManager manager(scenetest::DefaultAllocator());
    // The installer runs for each scene as it is created, so both scenes get a recorder labelled
    // with their own name.
    manager.SetSceneInstaller([&](Scene& scene) { scene.AddSystem<RecordingSystem>(journal, NameOf(scene)); });
    manager.SetSceneUninstaller([&](Scene& scene) { journal.push_back("uninstall " + NameOf(scene)); });
    Scene* a = manager.CreateScene(u8"a", true);
    manager.CreateScene(u8"b", true);
    a->Start();
    a->AddSystem<scenetest::RecordingSystem>(journal, "a destroyer"); // replaces nothing of interest
    // Destroys the very scene whose update is running. Both pointers are filled in after AddSystem
    // and must be set before the first Update.
    struct Destroyer : foundation::scene::SceneSystem
    {
        SceneManager* manager;
        Scene* scene;
        void OnUpdate(foundation::scene::ScenePhase phase, float) override
        {
            // An update calls OnUpdate once for every phase, so without this test the requests
            // would be repeated in each of them.
            if (phase == foundation::scene::ScenePhase::Early)
            {
                // Destroying on the spot would free this system while its own hook is still
                // executing, hence the queue.
                manager->DestroyScene(scene);
                manager->DestroyScene(scene); // queued once
            }
        }
    };
    Destroyer* destroyer = a->AddSystem<Destroyer>();
    destroyer->manager = &manager;
    destroyer->scene = a;
    journal.clear();
    manager.Update(FrameTime(0.016f, 1, 1, 1, 0));
    // The last four lines are enough: they show b finishing its final phase before anything of a
    // is torn down. Both recorders in a hear the stop, in the order they were added, and the
    // uninstaller runs after them.
    std::vector<std::string> tail(journal.end() - 4, journal.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"b: phase 6", "a: stopped", "a destroyer: stopped", "uninstall a"}));
    EXPECT_EQ(manager.SceneCount(), 1u);
    EXPECT_EQ(manager.ActiveScenes().Size(), 1u);
    EXPECT_EQ(manager.GetScene(u8"a"), nullptr);
}

TEST(SceneManager, ClearAndDestructionStopEveryScene)
{
    std::vector<std::string> journal;
    {
        SceneManager manager(scenetest::DefaultAllocator());
        manager.SetSceneInstaller([&](Scene& scene) { scene.AddSystem<RecordingSystem>(journal, NameOf(scene)); });
        manager.SetSceneUninstaller([&](Scene& scene) { journal.push_back("uninstall " + NameOf(scene)); });
        // Reports when the scene's systems are really freed, as opposed to stopped. The destructor
        // writes through the journal pointer, so that has to be set before the scene can die.
        struct Goodbye : foundation::scene::SceneSystem
        {
            std::vector<std::string>* journal;
            std::string name;
            ~Goodbye() override { journal->push_back("destroy " + name); }
        };
        for (const char8_t* name : {u8"old", u8"mid", u8"new"})
        {
            Scene* scene = manager.CreateScene(name, true);
            Goodbye* goodbye = scene->AddSystem<Goodbye>();
            goodbye->journal = &journal;
            goodbye->name = NameOf(*scene);
            scene->Start();
        }
        journal.clear();
        manager.Clear();
        // Two passes with opposite directions: first each scene is stopped and uninstalled, newest
        // to oldest, then the scenes are freed, oldest to newest. While any uninstaller runs, no
        // scene has been freed yet.
        EXPECT_EQ(journal, (std::vector<std::string>{"new: stopped", "uninstall new", "mid: stopped", "uninstall mid",
                                                     "old: stopped", "uninstall old", "destroy old", "destroy mid",
                                                     "destroy new"}));
        EXPECT_EQ(manager.SceneCount(), 0u);
        EXPECT_EQ(manager.CurrentScene(), nullptr);

        // The manager stays usable after Clear and keeps its installer, which is where the
        // recorder behind "last: stopped" comes from.
        manager.CreateScene(u8"last", true)->Start();
        journal.clear();
    }
    // The destructor stops the scene too, but shows it to no uninstaller.
    EXPECT_EQ(journal, std::vector<std::string>{"last: stopped"});
}

TEST(SceneManager, FrameTimeScalesAndFixedSteps)
{
    const FrameTime frame(0.1f, 0.5f, 2.0f, 3.0f, 0.0f);
    // The second argument scales the context time: 0.1 x 0.5 = 0.05.
    EXPECT_FLOAT_EQ(frame.ContextDt(), 0.05f);
    EXPECT_FLOAT_EQ(frame.SceneDt(), 0.3f);

    std::vector<std::string> journal;
    SceneManager manager(scenetest::DefaultAllocator());
    Scene* scene = manager.CreateScene(u8"s", true);
    scene->AddSystem<RecordingSystem>(journal, "sys");
    // One second in steps of 0.25 is exactly four steps, which is also the limit, so the first
    // BeginFrame leaves no time over to disturb the step count checked later.
    scene->SetFixedTiming(0.25f, 4);
    manager.BeginFrame(FrameTime(1.0f, 1, 1, 1, 0)); // no fixed step: the scene's stays
    EXPECT_FLOAT_EQ(scene->FixedTimeStep(), 0.25f);

    manager.SetTimeScale(0.5f);
    scene->SetTimeScale(0.5f);
    journal.clear();
    manager.BeginFrame(FrameTime(0.4f, 1, 1, 1, 0.1f)); // 0.4 x 0.5 x 0.5 = 0.1: one step of 0.1
    EXPECT_FLOAT_EQ(scene->FixedTimeStep(), 0.1f);
    // Counts exact matches of the fixed-step line, so other hooks in the journal make no
    // difference.
    long fixed = std::count(journal.begin(), journal.end(), std::string("sys: fixed"));
    EXPECT_EQ(fixed, 1);
}

TEST(SceneRegistry, ObserversAreCalledInOrderPerStage)
{
    std::vector<std::string> journal;
    NamedObserver late(journal, "late", 10);
    NamedObserver early(journal, "early", -5);
    // Has the same order value as late. Equal values keep the order of registration, so late is
    // called before tie.
    NamedObserver tie(journal, "tie", 10);
    SceneRegistry registry;
    registry.AddObserver(&late, SceneLifecycleStage::Composing);
    registry.AddObserver(&tie, SceneLifecycleStage::Composing);
    registry.AddObserver(&early, SceneLifecycleStage::Composing);
    registry.AddObserver(&early, SceneLifecycleStage::Composing); // a pair already present
    registry.AddObserver(&late, SceneLifecycleStage::Destroying);
    registry.AddObserver(nullptr, SceneLifecycleStage::Destroying);
    Scene scene(scenetest::DefaultAllocator(), u8"s");
    registry.Notify(SceneLifecycleStage::Composing, scene);
    registry.Notify(SceneLifecycleStage::Destroying, scene);
    // A value outside the enumeration reaches no observer and adds no line.
    registry.Notify(static_cast<SceneLifecycleStage>(7), scene);
    EXPECT_EQ(journal, (std::vector<std::string>{"early composing s", "late composing s", "tie composing s",
                                                 "late destroying s"}));
    // Takes the observer out of every stage it was added to: late disappears from Composing as
    // well as Destroying.
    registry.RemoveObserver(&late);
    journal.clear();
    registry.Notify(SceneLifecycleStage::Composing, scene);
    registry.Notify(SceneLifecycleStage::Destroying, scene);
    EXPECT_EQ(journal, (std::vector<std::string>{"early composing s", "tie composing s"}));

    SceneManager one(scenetest::DefaultAllocator());
    registry.RegisterManager(&one);
    // Repeated and null registrations are ignored, so the count stays at 1 and a single Unregister
    // is enough to empty the list.
    registry.RegisterManager(&one);
    registry.RegisterManager(nullptr);
    EXPECT_EQ(registry.ManagerCount(), 1u);
    registry.UnregisterManager(&one);
    EXPECT_EQ(registry.ManagerCount(), 0u);
}

TEST(SceneModuleContributions, AddInstallsIntoLiveScenesAndRemoveTakesTheSystemOut)
{
    // The registry is shared by the whole process and may already hold entries, so the count below
    // is compared with its earlier value rather than with a fixed number.
    SceneModuleContributions& contributions = SceneModuleContributions::Global();
    std::vector<Scene*> live;
    Scene first(scenetest::DefaultAllocator(), u8"first");
    Scene second(scenetest::DefaultAllocator(), u8"second");
    live = {&first, &second};
    // The registry does not hold the list of scenes; it asks this sink to visit them whenever it
    // must reach live scenes. The user pointer carries the vector, as a plain function pointer
    // cannot capture it.
    contributions.SetLiveSceneSink(
        [](void* user, SceneModuleContributions::VisitFn visit, void* context) {
            for (Scene* scene : *static_cast<std::vector<Scene*>*>(user))
                visit(context, *scene);
        },
        &live);
    std::vector<uint64_t> observed;
    contributions.SetRegistrationObserver(
        [](void* user, uint64_t key) { static_cast<std::vector<uint64_t>*>(user)->push_back(key); }, &observed);
    int hooked = 0;
    contributions.SetLiveInstallHook([](void* user, Scene&) { ++*static_cast<int*>(user); }, &hooked);

    struct Contributed : foundation::scene::SceneSystem
    {
    };
    // The key is the system's type id, the same kind of id that Scene::RemoveSystem takes, which
    // ties the contribution to the system it installs.
    const uint64_t key = foundation::core::TypeOf<Contributed>().id;
    SceneModuleContributions::Contribution contribution;
    contribution.id = u8"contributed";
    contribution.install = [](Scene& scene) { scene.AddSystem<Contributed>(); };
    contribution.key = key;
    const uint64_t before = contributions.Count();
    contributions.Add(contribution);
    EXPECT_TRUE(contributions.Contains(key));
    EXPECT_NE(first.GetSystem<Contributed>(), nullptr);
    EXPECT_NE(second.GetSystem<Contributed>(), nullptr);
    // The install hook fires once per live scene, so twice here, while the registration observer
    // fires once per accepted Add.
    EXPECT_EQ(hooked, 2);
    EXPECT_EQ(observed, std::vector<uint64_t>{key});

    contributions.Add(contribution); // the key exists: nothing happens
    SceneModuleContributions::Contribution keyless = contribution;
    // A zero key is refused. Together with the repeated Add above, the count therefore grows by
    // one in total and first still has a single system.
    keyless.key = 0;
    contributions.Add(keyless);
    EXPECT_EQ(contributions.Count(), before + 1);
    EXPECT_EQ(first.Systems().Size(), 1u);
    EXPECT_EQ(observed.size(), 1u);

    Scene later(scenetest::DefaultAllocator(), u8"later");
    SceneComposition().Instantiate(later); // contributions reach new scenes too
    EXPECT_NE(later.GetSystem<Contributed>(), nullptr);

    contributions.Remove(key);
    EXPECT_FALSE(contributions.Contains(key));
    EXPECT_EQ(first.GetSystem<Contributed>(), nullptr);
    EXPECT_EQ(second.Systems().Size(), 0u);
    // Removal is not reported to the registration observer.
    EXPECT_EQ(observed.size(), 1u);
    // The callbacks point at local variables of this test while the registry lives on, so they
    // must be detached before returning.
    contributions.SetLiveSceneSink(nullptr, nullptr);
    contributions.SetRegistrationObserver(nullptr, nullptr);
    contributions.SetLiveInstallHook(nullptr, nullptr);
}
