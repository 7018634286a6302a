/*
 * Tests how a game instance loads scenes, blocking or asynchronously, and how load ids, activation
 * and the current scene follow from that. Each test writes scene streams into a content database
 * and loads them back through a resource manager whose builds wait until the test drains them, so
 * a load can be examined before and after its builds. The usual path is to store an asset, start a
 * load, finish the builds and then pump the script loads, which is the step that makes a finished
 * scene current. The prefab tests save a level that only refers to a crate and let an opener fetch
 * the crate's stream from the same database by id.
 */
#include "Engine/GameInstance/GameInstance.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Resource/ResourceTestSupport.h"
#include "Foundation/SceneResource/Prefab.h"
#include "Foundation/SceneResource/PrefabFixture.h"
#include "Foundation/SceneResource/SceneDocument.h"
#include "Foundation/SceneResource/SceneStream.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace foundation;
using engine::runtime::GameInstance;
using engine::runtime::PrefabStreamOpener;
using engine::runtime::SceneLoadHandle;
using foundation::scene::Scene;
using namespace resource_test;

namespace {

// Binds, when the scene's resources are resolved, every asset listed for the scene's name.
struct BindingSystem : scene::SceneSystem
{
    explicit BindingSystem(std::vector<core::Guid> ids) : assets(std::move(ids)) {}
    void ResolveResources(resource::ResourceManager& resources) override
    {
        // Each id starts one bind of its own, so a scene with four unbuilt assets listed has four
        // builds to wait for. An empty list leaves the load with nothing to wait for.
        for (const core::Guid& id : assets)
            handles.push_back(resources.BindAsync(TestProduct::StaticType(), id));
    }
    std::vector<core::Guid> assets;
    // The references keep the bound handles alive for as long as the scene's system lives.
    std::vector<RefPtr<resource::ResourceHandle>> handles;
};

// Writes a scene without entities through the real serializer, so that loads read a genuine
// stream. The bytes are copied out because the memory stream ends with this function, and the size
// is passed along because binary data may contain zero bytes.
std::string EmptySceneStream(const char* name)
{
    Scene source(core::DefaultAllocator(), test::View(name));
    core::MemoryStream stream(core::DefaultAllocator());
    core::BinarySerializer writer(stream, core::SerializeMode::Write);
    scene::SerializeScene(writer, source, scene::ScenePrefabMode::Referenced, true,
                          scene::detail::SceneStreamEncoding::Binary);
    return std::string(reinterpret_cast<const char*>(stream.Bytes().Data()), stream.Bytes().Size());
}

// A game instance over a content database of test products and scene assets, with a resource
// manager whose builds stay pending until pumped (no workers).
struct Game
{
    Game()
    {
        scene::RegisterSceneResourceTypes();
        // The core count is overridden only around the construction of the pool. With no workers,
        // a job runs when the test asks for it, through RunOneJob or WaitAll, which makes the
        // pending counts below predictable.
        core::detail::OverrideLogicalCoreCount(1);
        pool = std::make_unique<core::JobSystem>(core::DefaultAllocator(), 0);
        core::detail::OverrideLogicalCoreCount(0);
        resources = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *world.db, pool.get());
        resources->AddFactory(&factory);
        // The installer looks up the scene's name in binds, so a test must fill binds, and set
        // prefabSystems, before it starts the load. A name without an entry gets an empty list
        // from operator[] and binds nothing. The lambda captures this, so a Game has to stay where
        // it was constructed.
        game.Scenes().SetSceneInstaller([this](Scene& scene) {
            const std::string name(reinterpret_cast<const char*>(scene.Name().Data()), scene.Name().Size());
            scene.AddSystem<BindingSystem>(binds[name]);
            if (prefabSystems)
                prefabfixture::AddSystems(scene);
        });
        // An id the database does not know gives a null stream, which is how the missing prefab
        // test makes a spawn impossible.
        opener = [this](const core::Guid& id) -> core::UniquePtr<core::IStream> {
            content::Instance* asset = world.db->GetInstance(id);
            return asset ? asset->ReadData(u8"scene") : core::UniquePtr<core::IStream>();
        };
    }

    // A scene asset whose stream is `body` (an empty scene of that name by default).
    content::Instance& SceneAsset(const std::string& name, const std::string* body = nullptr)
    {
        // The counter is raised before use, so ids run 1001, 1002 and so on. Two assets with the
        // same name therefore still get different ids, and none meets the crate's 900.
        content::Instance* asset = world.db->RootGroup().CreateInstanceWithId(
            World::IdOf(1000 + ++scenes), test::View(name), scene::SceneDocument::StaticType());
        const std::string stream = body ? *body : EmptySceneStream(name.c_str());
        EXPECT_TRUE(asset->WriteData(u8"scene", test::Bytes(stream), content::StreamEncoding::Data).IsOk());
        return *asset;
    }
    // Leaves the handle with the caller, for tests that look at the load itself or activate it by
    // hand.
    SceneLoadHandle Async(content::Instance& asset) { return game.LoadSceneAsync(asset, *resources, opener); }
    // Gives the handle away to the instance. From then on the test can ask about the load only
    // through the returned id.
    int32_t Track(content::Instance& asset) { return game.TrackScriptLoad(Async(asset)); }
    void FinishBuilds() { resources->WaitAll(); }

    // The order of these members matters, since they are destroyed in reverse: the game with its
    // scenes goes first, then the opener, the resource manager, the pool, the factory and last the
    // database. The manager was handed the database, pool and factory, so it must not outlive
    // them.
    World world;
    TestFactory factory{true};
    std::unique_ptr<core::JobSystem> pool;
    std::unique_ptr<resource::ResourceManager> resources;
    std::map<std::string, std::vector<core::Guid>> binds; // by scene name
    PrefabStreamOpener opener; // serves the prefab documents of the content database
    bool prefabSystems = false;
    GameInstance game;
    uint64_t scenes = 0;
};

} // namespace

TEST(GameInstanceLoads, IdsCountFromOnePerInstanceAndFinishedLoadsBecomeCurrentInOrder)
{
    Game a;
    Game b;
    // A scene that is already current, so that the first finished load has something to replace.
    Scene* before = a.game.CreateScene(u8"Before", true);
    a.game.AdoptLoadedScene(before);
    std::vector<Scene*> activated;
    std::vector<std::string> names;
    // Set after "Before" was adopted, so only the three loads are recorded. The switch has already
    // happened when the policy runs, as GetScene shows. Names are copied here because the earlier
    // scenes are gone by the time the list is compared.
    a.game.SetSceneActivationPolicy([&](Scene* scene) {
        activated.push_back(scene);
        names.push_back(test::Std(scene->Name()));
        EXPECT_EQ(a.game.GetScene(), scene);
    });

    const int32_t first = a.Track(a.SceneAsset("One"));
    const int32_t second = a.Track(a.SceneAsset("Two"));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(a.Track(a.SceneAsset("Three")), 3);
    // The second instance starts again at 1 although the first has already given out three ids.
    EXPECT_EQ(b.Track(b.SceneAsset("Other")), 1);

    // Nothing to build: all three finish in the same pump, each replacing the one before.
    EXPECT_FLOAT_EQ(a.game.ScriptLoadProgress(first), 1.0f);
    // Full progress is not completion: the builds are done, but the load counts as complete only
    // after a pump has made its scene current.
    EXPECT_FALSE(a.game.ScriptLoadComplete(first));
    a.game.PumpScriptLoads();
    ASSERT_EQ(activated.size(), 3u);
    EXPECT_EQ(names, (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(a.game.GetScene(), activated[2]);
    EXPECT_EQ(a.game.Scenes().CurrentScene(), activated[2]);
    // The replaced scenes are destroyed, so these pointers serve only as keys to ask about
    // ownership and must not be dereferenced.
    EXPECT_FALSE(a.game.Scenes().Owns(before));
    EXPECT_FALSE(a.game.Scenes().Owns(activated[0]));
    EXPECT_TRUE(a.game.Scenes().IsActive(activated[2]));
    // Finished loads leave the list, yet their ids go on answering as complete, not failed and at
    // full progress.
    EXPECT_EQ(a.game.TrackedLoadCount(), 0u);
    for (int32_t id : {1, 2, 3})
    {
        EXPECT_TRUE(a.game.ScriptLoadComplete(id)) << id;
        EXPECT_FALSE(a.game.ScriptLoadFailed(id)) << id;
        EXPECT_FLOAT_EQ(a.game.ScriptLoadProgress(id), 1.0f) << id;
    }
}

TEST(GameInstanceLoads, ALoadWaitsOnlyForItsOwnBuildsAndItsProgressCountsThem)
{
    Game g;
    const core::Guid unrelated = g.world.Add("unrelated");
    g.binds["Level"] = {g.world.Add("mesh"), g.world.Add("texture"), g.world.Add("sound"), g.world.Add("music")};
    // Started before the level's load and belonging to no scene, so it must not enter that load's
    // count.
    RefPtr<resource::ResourceHandle> streaming = g.resources->BindAsync(TestProduct::StaticType(), unrelated);
    ASSERT_EQ(g.resources->PendingCount(), 1u);

    SceneLoadHandle handle = g.Async(g.SceneAsset("Level"));
    // The load counts its own four builds, while the manager has five pending with the unrelated
    // one.
    EXPECT_EQ(handle.BuildCount(), 4u);
    // Taken before the handle is moved into the instance, because the moved-from handle can no
    // longer be asked for it.
    Scene* level = handle.Scene();
    const int32_t id = g.game.TrackScriptLoad(std::move(handle));
    ASSERT_EQ(g.resources->PendingCount(), 5u);
    ASSERT_NE(level, nullptr);
    EXPECT_FALSE(g.game.Scenes().IsActive(level));
    EXPECT_FLOAT_EQ(g.game.ScriptLoadProgress(id), 0.0f);
    // With 0 of 4 builds done, a pump must leave the load waiting and must not make its scene
    // current.
    g.game.PumpScriptLoads();
    EXPECT_EQ(g.game.GetScene(), nullptr);
    EXPECT_FALSE(g.game.ScriptLoadComplete(id));

    g.FinishBuilds();
    // All four builds are finished, so progress is 4/4, but the switch still waits for the pump on
    // the next line.
    EXPECT_FLOAT_EQ(g.game.ScriptLoadProgress(id), 1.0f);
    g.game.PumpScriptLoads();
    EXPECT_EQ(g.game.GetScene(), level);
    EXPECT_TRUE(g.game.ScriptLoadComplete(id));
    EXPECT_FALSE(g.game.ScriptLoadFailed(id));
}

TEST(GameInstanceLoads, ALoadCompletesWhileAnUnrelatedBuildIsPending)
{
    Game g;
    RefPtr<resource::ResourceHandle> streaming = g.resources->BindAsync(TestProduct::StaticType(), g.world.Add("big"));
    const SceneLoadHandle handle = g.Async(g.SceneAsset("Menu"));
    EXPECT_EQ(g.resources->PendingCount(), 1u);
    // The scene binds nothing, so its load is complete at once. Progress with zero builds reads as
    // 1, and the one pending build belongs to someone else.
    EXPECT_TRUE(handle.IsComplete());
    EXPECT_FLOAT_EQ(handle.Progress(), 1.0f);
    Scene* menu = g.game.ActivateLoadedScene(handle);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(g.game.Scenes().IsActive(menu));
    EXPECT_EQ(g.game.GetScene(), nullptr); // activation alone does not make it current
}

TEST(GameInstanceLoads, UnfinishedActivationChangesNothing)
{
    Game g;
    g.binds["Slow"] = {g.world.Add("asset")};
    const SceneLoadHandle handle = g.Async(g.SceneAsset("Slow"));
    EXPECT_FALSE(handle.IsComplete());
    // Null means the activation was refused. The scene stays loaded but inactive, and the same
    // handle succeeds once the builds are finished.
    EXPECT_EQ(g.game.ActivateLoadedScene(handle), nullptr);
    EXPECT_FALSE(g.game.Scenes().IsActive(handle.Scene()));
    g.FinishBuilds();
    EXPECT_EQ(g.game.ActivateLoadedScene(handle), handle.Scene());
}

TEST(GameInstanceLoads, IdsWithoutASuccessfulLoadNeverReadAsFinished)
{
    Game g;
    Scene* current = g.game.CreateScene(u8"Current", true);
    g.game.AdoptLoadedScene(current);
    g.binds["Doomed"] = {g.world.Add("asset")};
    g.binds["Kept"] = {g.world.Add("other asset")};
    const std::string corrupt = "\xEE\x5C\xC3\xD5 this is not a scene stream";
    // Recording starts before the broken asset is loaded, so the count of two below covers the
    // failure from its first line.
    test::LogRecorder log;
    // A load that fails at once still gets an id, which is how a script can learn of the failure.
    const int32_t broken = g.Track(g.SceneAsset("Broken", &corrupt));
    SceneLoadHandle doomedHandle = g.Async(g.SceneAsset("Doomed"));
    Scene* doomedScene = doomedHandle.Scene();
    const int32_t doomed = g.game.TrackScriptLoad(std::move(doomedHandle));
    const int32_t kept = g.Track(g.SceneAsset("Kept"));

    ASSERT_EQ(log.lines.size(), 2u); // the stream reader's, then which scene failed
    EXPECT_NE(log.lines[1].find("could not load the scene 'Broken'"), std::string::npos) << log.lines[1];
    EXPECT_EQ(g.game.Scenes().GetScene(u8"Broken"), nullptr);
    // Without a pump the broken load is failed and complete at the same time, since nothing is
    // left to wait for. The ids in the table below differ: they are failed but not complete.
    EXPECT_TRUE(g.game.ScriptLoadFailed(broken));
    EXPECT_TRUE(g.game.ScriptLoadComplete(broken));
    EXPECT_FLOAT_EQ(g.game.ScriptLoadProgress(broken), 1.0f);

    ASSERT_NE(doomedScene, nullptr);
    // Destroying a scene that is still loading takes its tracked load away too. When the builds
    // then finish, the pump passes over it and only "Kept" becomes current.
    g.game.DestroyScene(doomedScene);
    g.FinishBuilds();
    g.game.PumpScriptLoads();
    ASSERT_NE(g.game.GetScene(), nullptr);
    EXPECT_EQ(test::Std(g.game.GetScene()->Name()), "Kept");
    EXPECT_FALSE(g.game.Scenes().Owns(current));
    EXPECT_TRUE(g.game.ScriptLoadComplete(kept));
    EXPECT_FALSE(g.game.ScriptLoadFailed(kept));

    struct Case
    {
        const char* what;
        int32_t id;
    };
    // Only ids 1 to 3 were given out, so 99 stands for an id from nowhere. Progress still reads 1
    // for these, so a loop that waits for full progress ends, and the failed flag tells the script
    // that no scene came of it.
    const Case cases[] = {{"id 0", 0}, {"never given", 99}, {"negative", -1}, {"scene destroyed", doomed}};
    for (const Case& c : cases)
    {
        EXPECT_TRUE(g.game.ScriptLoadFailed(c.id)) << c.what;
        EXPECT_FALSE(g.game.ScriptLoadComplete(c.id)) << c.what;
        EXPECT_FLOAT_EQ(g.game.ScriptLoadProgress(c.id), 1.0f) << c.what;
    }

    // A failed load leaves the list only when the scenes are cleared, or a scene-less destroy.
    EXPECT_EQ(g.game.TrackedLoadCount(), 1u);
    // One entry is left, the broken load: "Kept" left on completion and "Doomed" went with its
    // scene. The null argument removes that entry as well.
    g.game.DestroyScene(nullptr);
    EXPECT_EQ(g.game.TrackedLoadCount(), 0u);
    // The id is no longer tracked, so it now reads as failed in the way an id without a load does.
    EXPECT_TRUE(g.game.ScriptLoadFailed(broken));
}

TEST(GameInstanceLoads, ACorruptSceneFailsAndTheCurrentSceneKeepsRunning)
{
    Game g;
    // A blocking load returns the scene but does not make it current, so the test adopts it
    // itself.
    Scene* current = g.game.LoadScene(g.SceneAsset("Home"), *g.resources, g.opener);
    ASSERT_NE(current, nullptr);
    g.game.AdoptLoadedScene(current);
    const std::string corrupt = "<root><broken";
    test::LogRecorder log;
    EXPECT_EQ(g.game.LoadScene(g.SceneAsset("Bad", &corrupt), *g.resources, g.opener), nullptr);
    // The same corrupt bytes go through the tracked path as well, to show that both ways of
    // loading leave the current scene alone.
    const int32_t id = g.Track(g.SceneAsset("Bad", &corrupt));
    g.game.PumpScriptLoads();
    EXPECT_TRUE(g.game.ScriptLoadFailed(id));
    EXPECT_EQ(g.game.GetScene(), current);
    EXPECT_TRUE(g.game.Scenes().IsActive(current));
    EXPECT_EQ(g.game.Scenes().GetScene(u8"Bad"), nullptr);
    // The blocking and the tracked attempt leave two lines between them, and the last one names
    // the scene.
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[1].find("could not load the scene 'Bad'"), std::string::npos) << log.lines[1];
}

TEST(GameInstanceScenes, DestroyingAndClearingLeaveNoCurrentSceneAndResetTheTimeScale)
{
    Game g;
    Scene* home = g.game.CreateScene(u8"Home", true);
    g.game.AdoptLoadedScene(home);
    EXPECT_TRUE(g.game.SceneReady());
    int policyCalls = 0;
    // Installed after the first adoption, so the count of one below belongs to the repeated call
    // alone.
    g.game.SetSceneActivationPolicy([&](Scene*) { ++policyCalls; });
    g.game.AdoptLoadedScene(home); // again: the policy runs, nothing is destroyed
    EXPECT_EQ(policyCalls, 1);
    EXPECT_TRUE(g.game.Scenes().Owns(home));

    g.game.DestroyScene(home);
    EXPECT_FALSE(g.game.SceneReady());
    Scene* next = g.game.CreateScene(u8"Next", true);
    // The destroyed scene is no longer current, so this adoption has no old scene to replace.
    g.game.AdoptLoadedScene(next);
    EXPECT_EQ(g.game.GetScene(), next);

    // The scene manager limits a negative scale to 0, whereas the instance's own scale at the end
    // of the test keeps its -3.
    g.game.Scenes().SetTimeScale(-2.0f);
    EXPECT_EQ(g.game.Scenes().TimeScale(), 0.0f);
    // Never pumped, so this load is still on the list when the scenes are cleared, and clearing
    // must drop it.
    g.Track(g.SceneAsset("Pending"));
    g.game.ClearScenes();
    EXPECT_EQ(g.game.Scenes().TimeScale(), 1.0f);
    EXPECT_FALSE(g.game.SceneReady());
    EXPECT_EQ(g.game.TrackedLoadCount(), 0u);
    g.game.SetInstanceTimeScale(-3.0f);
    EXPECT_EQ(g.game.InstanceTimeScale(), -3.0f);
}

namespace {

// Both the asset and the references saved in levels use this id, which is what lets the opener get
// from one to the other.
const core::Guid kCrate = World::IdOf(900);

// A crate prefab asset in the game's content database.
void AddCrate(Game& g)
{
    // The ASSERT checks in this helper return from the helper alone, so a calling test goes on
    // even when the crate could not be added.
    content::Instance* asset = g.world.db->RootGroup().CreateInstanceWithId(kCrate, u8"crate",
                                                                            scene::PrefabDocument::StaticType());
    ASSERT_NE(asset, nullptr);
    const std::string body = prefabfixture::CrateDocument(scene::detail::SceneStreamEncoding::Binary);
    ASSERT_FALSE(body.empty());
    EXPECT_TRUE(asset->WriteData(u8"scene", test::Bytes(body), content::StreamEncoding::Data).IsOk());
}

// A level holding one crate instance, saved as a reference to the crate; the instance root's id.
std::string LevelWithCrate(core::Guid& rootId)
{
    Scene source(core::DefaultAllocator(), u8"Level");
    prefabfixture::AddSystems(source);
    core::UniquePtr<core::IStream> payload =
        prefabfixture::StreamOf(prefabfixture::CrateDocument(scene::detail::SceneStreamEncoding::Binary));
    // Spawned as an instance of kCrate, so the scene knows where the entities came from and can
    // save a reference to that prefab.
    const scene::EntityHandle root =
        scene::SpawnPrefab(source, *payload, kCrate, {}, nullptr, nullptr, nullptr, false);
    EXPECT_FALSE(root.IsNull());
    // Entity handles belong to this temporary scene, but the id is saved with it, so the test can
    // find the same root in the loaded copy.
    rootId = source.GetEntityId(root);
    core::MemoryStream stream(core::DefaultAllocator());
    core::BinarySerializer writer(stream, core::SerializeMode::Write);
    // Referenced mode makes loading depend on the crate's own stream, which is the dependency the
    // tests below switch on and off.
    scene::SerializeScene(writer, source, scene::ScenePrefabMode::Referenced, true,
                          scene::detail::SceneStreamEncoding::Binary);
    return std::string(reinterpret_cast<const char*>(stream.Bytes().Data()), stream.Bytes().Size());
}

// The live entity of the crate member with document id Src(n), or null.
scene::EntityHandle CrateMember(Scene& scene, const core::Guid& rootId, uint64_t n)
{
    scene::PrefabInstanceState* state = scene::FindPrefabInstanceByRoot(scene, rootId);
    if (!state)
        return {};
    // The src and live arrays run in parallel: the position of the document id in one is the
    // position of the live entity's id in the other. A number that is not a member falls through
    // to the null handle.
    for (uint64_t i = 0; i < state->src.Size(); ++i)
        if (state->src[i] == prefabfixture::Src(n))
            return scene.FindEntity(state->live[i]);
    return {};
}

} // namespace

TEST(GameInstanceLoads, SyncAndAsyncLoadsSpawnTheScenesPrefabInstancesFromTheContentDatabase)
{
    for (const bool async : {false, true})
    {
        SCOPED_TRACE(async ? "async" : "sync");
        Game g;
        // The installer reads this flag while a scene is being set up, so it has to be set before
        // the load starts.
        g.prefabSystems = true;
        AddCrate(g);
        core::Guid rootId;
        const std::string level = LevelWithCrate(rootId);
        content::Instance& asset = g.SceneAsset("Level", &level);
        Scene* loaded = nullptr;
        if (async)
        {
            SceneLoadHandle handle = g.Async(asset);
            loaded = handle.Scene();
            // Here the builds are finished before the load is tracked, the reverse of the earlier
            // tests, and one pump is still enough to make the scene current.
            g.FinishBuilds();
            g.game.TrackScriptLoad(std::move(handle));
            g.game.PumpScriptLoads();
            EXPECT_EQ(g.game.GetScene(), loaded);
        }
        else
        {
            loaded = g.game.LoadScene(asset, *g.resources, g.opener);
        }
        ASSERT_NE(loaded, nullptr);
        // No record is left waiting, so the crate was spawned as part of the load itself.
        EXPECT_EQ(scene::PendingPrefabInstanceCount(*loaded), 0u);
        const scene::EntityHandle crate = loaded->FindEntity(rootId);
        ASSERT_FALSE(crate.IsNull());
        const scene::EntityHandle lid = CrateMember(*loaded, rootId, 2);
        const scene::EntityHandle handleMember = CrateMember(*loaded, rootId, 3);
        ASSERT_FALSE(lid.IsNull());
        ASSERT_FALSE(handleMember.IsNull());
        // The parents are checked as a chain, crate to lid to handle, so members that all hung
        // directly from the root would not pass.
        EXPECT_EQ(loaded->GetParent(lid), crate);
        EXPECT_EQ(loaded->GetParent(handleMember), lid);
        ASSERT_NE(loaded->GetSystem<scenefixture::TagManager>()->Get(lid), nullptr);
        EXPECT_EQ(loaded->GetSystem<scenefixture::TagManager>()->Get(lid)->value, 3u);
        ASSERT_NE(loaded->GetSystem<scenefixture::GlowManager>()->Get(crate), nullptr);
        EXPECT_FLOAT_EQ(loaded->GetSystem<scenefixture::GlowManager>()->Get(crate)->intensity, 0.5f);
    }
}

TEST(GameInstanceLoads, APrefabMissingFromTheDatabaseKeepsItsRecordPending)
{
    for (const bool withOpener : {true, false})
    {
        SCOPED_TRACE(withOpener ? "unknown prefab" : "no opener");
        Game g;
        g.prefabSystems = true; // no crate in the database
        core::Guid rootId;
        const std::string level = LevelWithCrate(rootId);
        const PrefabStreamOpener none{};
        Scene* loaded = g.game.LoadScene(g.SceneAsset("Level", &level), *g.resources, withOpener ? g.opener : none);
        // A prefab that cannot be opened does not fail the load. The scene arrives without the
        // crate's entities and keeps one pending record instead.
        ASSERT_NE(loaded, nullptr);
        EXPECT_TRUE(loaded->FindEntity(rootId).IsNull());
        EXPECT_EQ(scene::PendingPrefabInstanceCount(*loaded), 1u);

        // Saved again, the record is still there: a later load with the prefab present spawns it.
        core::MemoryStream saved(core::DefaultAllocator());
        core::BinarySerializer writer(saved, core::SerializeMode::Write);
        scene::SerializeScene(writer, *loaded, scene::ScenePrefabMode::Referenced, true,
                              scene::detail::SceneStreamEncoding::Binary);
        const std::string again(reinterpret_cast<const char*>(saved.Bytes().Data()), saved.Bytes().Size());
        AddCrate(g);
        // Uses the real opener in both passes, so the crate can be found even where the first load
        // had no opener at all.
        Scene* reloaded = g.game.LoadScene(g.SceneAsset("Again", &again), *g.resources, g.opener);
        ASSERT_NE(reloaded, nullptr);
        EXPECT_FALSE(reloaded->FindEntity(rootId).IsNull());
        EXPECT_FALSE(CrateMember(*reloaded, rootId, 3).IsNull());
    }
}

TEST(GameInstanceLoads, ProgressPolledEveryFrameNeverGoesBackwardsAndEndsAtOne)
{
    Game g;
    const std::vector<core::Guid> assets = {g.world.Add("mesh"), g.world.Add("texture"), g.world.Add("sound"),
                                            g.world.Add("music")};
    g.binds["Level"] = assets;
    const int32_t id = g.Track(g.SceneAsset("Level"));
    ASSERT_EQ(g.resources->PendingCount(), 4u);

    std::vector<float> seen;
    bool reloaded = false;
    RefPtr<resource::ResourceHandle> rebound;
    // The limit of 200 frames ends the test if the load does not complete; the checks after the
    // loop then report it.
    for (int frame = 0; frame < 200 && !g.game.ScriptLoadComplete(id); ++frame)
    {
        g.pool->RunOneJob(); // one decode per frame, finalized by the frame's pump
        g.resources->Pump(0.0);
        seen.push_back(g.game.ScriptLoadProgress(id));
        // A build of this load that finished is released and bound again by someone else while the
        // rest run: that new build is not this load's.
        if (!reloaded && !g.resources->IsPending(assets[0]) && g.resources->PendingCount() > 0)
        {
            // Flushing the finished build and binding the same id again puts that id back to
            // pending, though this load has already counted it.
            ASSERT_TRUE(g.resources->Flush(assets[0]));
            rebound = g.resources->BindAsync(TestProduct::StaticType(), assets[0]);
            ASSERT_TRUE(g.resources->IsPending(assets[0]));
            reloaded = true;
            // If progress looked only at whether ids are pending, rebinding the first finished
            // asset would drop this sample from 1/4 to 0.
            seen.push_back(g.game.ScriptLoadProgress(id)); // a script may poll at any point of the frame
        }
        g.game.PumpScriptLoads();
    }
    // The loop ends as soon as the load completes, so the value after completion has to be sampled
    // here.
    seen.push_back(g.game.ScriptLoadProgress(id));
    EXPECT_TRUE(reloaded);
    EXPECT_TRUE(g.game.ScriptLoadComplete(id));
    EXPECT_FALSE(g.game.ScriptLoadFailed(id));
    ASSERT_GE(seen.size(), 3u);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i], seen[i - 1]) << "frame " << i;
    EXPECT_FLOAT_EQ(seen.back(), 1.0f);
    // The first sample follows one job and one pump, so exactly one of the four builds is done.
    EXPECT_FLOAT_EQ(seen.front(), 0.25f);
}
