// The SceneAnimation facade and the animation components from Luau and AngelScript, bound the way a
// run binds them (every registered type), over real scenes with their animation systems and clips
// bound through a resource manager: the player calls and their neutral answers, graph parameters,
// IK targets and readings, root motion, a default facade, entities of another scene, a new clip
// with and without a script run, and component properties written by scripts.
#include "Engine/Animation/AnimationComponents.h"
#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Animation/AnimationFacade.h"
#include "Engine/Animation/AnimationManagers.h"
#include "Engine/Animation/IkManagers.h"
#include "Engine/Render/RenderComponents.h"
#include "Foundation/AnimationResource/AnimationResource.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "Support/AnimationAssets.h"
#include "Support/ScriptRunContext.h"

#include "Engine/Animation/AnimationTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace animation_facade_tests {

namespace core = foundation::core;
namespace ea = engine::animation;
namespace fa = foundation::animation;
namespace fs = foundation::scene;
namespace fsc = foundation::script;
namespace res = foundation::resource;
using core::RefPtr;
using fs::EntityHandle;

namespace {

constexpr float kDt = 1.0f / 60.0f;

// The view borrows the bytes of text without copying them, so text must outlive it. A temporary
// string is good until the end of the full expression that makes it.
core::StringView View(const std::string& text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

// A script context of one language with a run binding that hands out the world's resource manager.
struct ScriptRun : test::ScriptRunContext
{
    // The base builds the context first, and a failure there leaves the binding unset. The
    // callback captures the manager by reference, so the manager must outlive this run. The tests
    // get this by declaring their World before the ScriptRun.
    bool Make(bool angel, res::ResourceManager& resources)
    {
        if (!ScriptRunContext::Make(angel))
            return false;
        binding.resources = [&resources] { return &resources; };
        return true;
    }
    std::string Call(const std::string& function) { return ScriptRunContext::Call(function.c_str()); }
};

// A scene with the animation systems and the mesh system they feed.
std::unique_ptr<fs::Scene> AnimationScene(const char8_t* name)
{
    auto scene = std::make_unique<fs::Scene>(core::DefaultAllocator(), name);
    scene->AddSystem<engine::render::MeshComponentManager>();
    ea::AddAnimationSceneManagers(*scene);
    return scene;
}

// A chain of four bones named Root, Upper, Fore and Hand, each one unit above its parent.
RefPtr<fa::Skeleton> Arm()
{
    RefPtr<fa::Skeleton> skeleton = animation_test::Chain(4);
    const char8_t* names[] = {u8"Root", u8"Upper", u8"Fore", u8"Hand"};
    for (uint64_t i = 0; i < 4; ++i)
        skeleton->Bones()[i].name = names[i];
    // Built once the names are in place, so the map holds these names. The two-bone setup refers
    // to its joints as Upper, Fore and Hand.
    skeleton->BuildNameMap();
    return skeleton;
}

// Two scenes of animated entities. Clips are assets bound through the resource manager (so a new
// asset id can replace them); the skeleton and the graph are products held directly.
struct World
{
    // Member order matters, because members are destroyed in reverse. The manager uses the asset
    // database and is given pointers to both factories, so it is declared after them. The scenes
    // come later still and are gone before the manager their clips were bound through.
    test::AnimationAssets assets{false};
    fa::SkeletonFactory skeletons{core::DefaultAllocator()};
    fa::AnimationClipFactory clips{core::DefaultAllocator()};
    res::ResourceManager resources{core::DefaultAllocator(), *assets.db, nullptr};
    RefPtr<fa::Skeleton> arm = Arm();
    RefPtr<fa::AnimationClip> still = animation_test::RootClip(u8"still", {}, {}, 0.0f);
    RefPtr<fa::AnimationGraph> graph = animation_test::OneState(still.Get());
    core::Guid first;
    core::Guid second;
    std::unique_ptr<fs::Scene> main = AnimationScene(u8"main");
    std::unique_ptr<fs::Scene> other = AnimationScene(u8"other");
    animation_test::WarningCount warnings;

    World()
    {
        // The member initialisers have run by now, so both scenes exist, but no component has been
        // added and no script context made. The tests can then count on the reflection being in
        // place for both.
        core::RegisterCoreTypes();
        fsc::RegisterScriptFacadeReflection();
        ea::RegisterAnimationScriptFacade();
        resources.AddFactory(&skeletons);
        resources.AddFactory(&clips);
        // The assets are saved under different ids and with different motion, so a test can swap
        // one for the other and tell by id or by pointer which one a component holds.
        first = assets.AddClip("first", *animation_test::RootClip(u8"first", {}, {1, 0, 0}, 0.0f))->Id();
        second = assets.AddClip("second", *animation_test::RootClip(u8"second", {}, {0, 1, 0}, 0.0f))->Id();
        // The order fixes the indices that the graph row reads back: blend is 0, run is 1 and hop
        // is 2. Insert new parameters at the end, or change those indices too.
        graph->Parameters().PushBack(fa::AnimationGraphParameter(u8"blend", fa::AnimationParameterType::Float));
        graph->Parameters().PushBack(fa::AnimationGraphParameter(u8"run", fa::AnimationParameterType::Bool));
        graph->Parameters().PushBack(fa::AnimationGraphParameter(u8"hop", fa::AnimationParameterType::Trigger));
    }
    // The scenes are stopped while every other member is still alive. The null check covers main
    // because a test may reset it, while other stays set for the whole life of the World.
    ~World()
    {
        if (main)
            main->Stop();
        other->Stop();
    }

    EntityHandle Entity(fs::Scene& scene, const char8_t* name) { return scene.CreateEntity(name); }
    // The id is set before Bind, which resolves it through the manager to the clip product. The
    // skeleton skips that step because it is handed over as a ready object. Tests add these
    // components before they start the scene.
    ea::SkeletalAnimationComponent& Skeletal(fs::Scene& scene, EntityHandle e, bool autoPlay = true)
    {
        ea::SkeletalAnimationComponent& c = *scene.GetSystem<ea::SkeletalAnimationComponentManager>()->Add(e);
        c.skeleton.SetDirect(arm);
        c.clip.SetAssetGuid(first);
        c.clip.Bind(resources);
        c.autoPlay = autoPlay;
        return c;
    }
    ea::AnimationGraphComponent& Graph(fs::Scene& scene, EntityHandle e)
    {
        ea::AnimationGraphComponent& c = *scene.GetSystem<ea::AnimationGraphComponentManager>()->Add(e);
        c.skeleton.SetDirect(arm);
        c.graph.SetDirect(graph);
        return c;
    }
    ea::TwoBoneIkComponent& TwoBone(fs::Scene& scene, EntityHandle e)
    {
        ea::TwoBoneIkComponent& c = *scene.GetSystem<ea::TwoBoneIkComponentManager>()->Add(e);
        c.startBone = u8"Upper";
        c.midBone = u8"Fore";
        c.endBone = u8"Hand";
        // No fade time, so gaining or losing a target shows at once. The destroyed-target test
        // expects the modifier to be detached after a single frame.
        c.fadeSeconds = 0.0f;
        return c;
    }
    // Looks the entity up by name and its component in the given manager on each call. Neither
    // result is checked, so the name must exist in that scene and carry that component.
    template <typename Manager>
    auto& Of(fs::Scene& scene, const char8_t* name)
    {
        return *scene.GetSystem<Manager>()->Get(scene.FindEntityByName(name));
    }
    // The player is dereferenced unchecked. Callers run at least one frame after starting the
    // scene before they ask for it.
    fa::AnimationPlayer& Player(fs::Scene& scene, const char8_t* name)
    {
        return *Of<ea::SkeletalAnimationComponentManager>(scene, name).player;
    }
    // Both scenes advance by the same step of 1/60 second, so a test that involves two scenes sees
    // them at the same age.
    void Frame()
    {
        main->Update(kDt);
        other->Update(kDt);
    }
};

// What an IK component's modifier reports, set by hand: these rows are about how the facade reads
// it, not about the solvers.
void Solved(ea::IkRuntime& runtime, bool reached, float error)
{
    ASSERT_TRUE(runtime.modifier) << "made on the component's first update";
    runtime.status = ea::IkStatus::Active;
    // The facade also looks at whether the modifier is attached. A stored result that says reached
    // is not enough, as the destroyed-target test shows.
    runtime.attached = 1;
    runtime.modifier->hasResult = 1;
    runtime.modifier->result.reached = reached ? 1 : 0;
    runtime.modifier->result.error = error;
}

// The scenes every row runs on. Main: "Skel" plays its clip, "Still" has a player that never
// started, "Graph" has only a graph animator, "Both" has both animators with different root-motion
// readings, "Split" has a two-bone component that reached and an aim component that did not,
// "Solved" only a two-bone one that reached, "Fresh" a two-bone one never solved, "AllThree" one of
// each kind. Other: a playing "Skel" with the same handle as main's.
void Populate(World& w)
{
    fs::Scene& main = *w.main;
    // Skel has to be the first entity made in main, because its handle is compared below with that
    // of the first entity made in the other scene.
    w.Skeletal(main, w.Entity(main, u8"Skel"));
    w.Skeletal(main, w.Entity(main, u8"Still"), false);
    w.Graph(main, w.Entity(main, u8"Graph"));
    const EntityHandle both = w.Entity(main, u8"Both");
    w.Skeletal(main, both);
    w.Graph(main, both);
    const EntityHandle split = w.Entity(main, u8"Split");
    w.TwoBone(main, split);
    main.GetSystem<ea::AimIkComponentManager>()->Add(split);
    w.TwoBone(main, w.Entity(main, u8"Solved"));
    w.TwoBone(main, w.Entity(main, u8"Fresh"));
    const EntityHandle all = w.Entity(main, u8"AllThree");
    w.TwoBone(main, all);
    main.GetSystem<ea::AimIkComponentManager>()->Add(all);
    main.GetSystem<ea::FootIkComponentManager>()->Add(all);
    // Equal handles give the foreign-entity row its point. A facade that looked at the handle
    // alone would accept the other scene's Skel and act on main's.
    ASSERT_EQ(w.Entity(*w.other, u8"Skel"), main.FindEntityByName(u8"Skel"));
    w.Skeletal(*w.other, w.other->FindEntityByName(u8"Skel"));
    main.Start();
    w.other->Start();
    w.Frame();
    w.Frame();

    ea::AnimationGraphComponent& graph = w.Of<ea::AnimationGraphComponentManager>(main, u8"Graph");
    // The first two values are what scripts read back as translation and yaw: this entity answers
    // 1 2 3 and 0.5.
    graph.rootMotionRuntime = {{1, 2, 3}, 0.5f, false, {}};
    // The two animators of Both get different numbers, so the answer shows which was read. The row
    // expects 4 5 6 0.25 from the graph, where the skeletal one would give 7 8 9 0.75.
    w.Of<ea::AnimationGraphComponentManager>(main, u8"Both").rootMotionRuntime = {{4, 5, 6}, 0.25f, false, {}};
    w.Of<ea::SkeletalAnimationComponentManager>(main, u8"Both").rootMotionRuntime = {{7, 8, 9}, 0.75f, false, {}};
    // Split mixes a solver that reached, with error 0.25, and one that did not, with error 0.5.
    // The rows expect reached to be false, since one miss is enough, and the error to be 0.5, the
    // larger of the two.
    Solved(w.Of<ea::TwoBoneIkComponentManager>(main, u8"Split").runtime, true, 0.25f);
    Solved(w.Of<ea::AimIkComponentManager>(main, u8"Split").runtime, false, 0.5f);
    // With one solver that reached, the answer is true. Fresh is left alone here, so it stands for
    // a component without a result and answers false and 0.
    Solved(w.Of<ea::TwoBoneIkComponentManager>(main, u8"Solved").runtime, true, 0.0f);
}

// One scripted case. The script returns a string that is compared with the expected text, and the
// optional check then looks at the native state behind it.
struct Row
{
    // Doubles as the script function's name, so it must be unique and a valid identifier in both
    // languages.
    const char* name;
    const char* luau;
    // The same row in AngelScript, for the rows both languages run; null for Luau only.
    const char* angel;
    // Both languages must print this same text. The fractions used, such as 0.25 and 0.75, are
    // exact in binary, so no rounding digits appear.
    const char* expected;
    // What the row changed, checked after it ran.
    std::function<void(World&)> check;
};

// The same point that the setIkTarget scripts spell out as 1.5, 2, -3. Change the scripts and this
// constant together.
const core::Float3 kPoint{1.5f, 2.0f, -3.0f};

// The rows share one World and run in this order, so a change made by one is visible to those
// after it. Skel has to be left playing, for example, because the last two rows expect to find it
// so.
std::vector<Row> Rows()
{
    // In the first row, Skel goes from playing to paused to playing, which gives true false true.
    // Resuming Still, whose player was not started, adds the final false: resume continues a
    // paused player and does not start a stopped one.
    return {
        {"pausedIsNotPlaying",
         "local a, e, s = SceneAnimation.of(main), main:find(\"Skel\"), main:find(\"Still\")\n"
         "local before = a:isPlaying(e)\n"
         "a:pause(e)\n"
         "local paused = a:isPlaying(e)\n"
         "a:resume(e)\n"
         "local resumed = a:isPlaying(e)\n"
         "a:resume(s)\n"
         "return `{before} {paused} {resumed} {a:isPlaying(s)}`",
         "SceneAnimation@ a = SceneAnimation::of(main);\n"
         "Entity@ e = main.find(\"Skel\");\n"
         "Entity@ s = main.find(\"Still\");\n"
         "bool before = a.isPlaying(e);\n"
         "a.pause(e);\n"
         "bool paused = a.isPlaying(e);\n"
         "a.resume(e);\n"
         "bool resumed = a.isPlaying(e);\n"
         "a.resume(s);\n"
         "return \"\" + before + \" \" + paused + \" \" + resumed + \" \" + a.isPlaying(s);",
         "true false true false",
         [](World& w) { EXPECT_EQ(w.Player(*w.main, u8"Still").State(), fa::PlaybackState::Stopped); }},
        {"seekStopAndPlay",
         "local a, e = SceneAnimation.of(main), main:find(\"Skel\")\n"
         "a:setTime(e, 0.75)\n"
         "local seeked = a:time(e)\n"
         "a:stop(e)\n"
         "local stopped = `{a:isPlaying(e)} {a:time(e)}`\n"
         "a:setTime(e, 1.5)\n"
         "a:play(e)\n"
         "return `{seeked} {stopped} {a:isPlaying(e)} {a:time(e)}`",
         nullptr, "0.75 false 0 true 0",
         [](World& w) {
             // Play starts the component's clip from the beginning. The script seeks to 1.5 on the
             // stopped player and still reads time 0 after play.
             fa::AnimationPlayer& player = w.Player(*w.main, u8"Skel");
             EXPECT_EQ(player.CurrentClip(), w.Of<ea::SkeletalAnimationComponentManager>(*w.main, u8"Skel").clip.Get());
             EXPECT_NE(player.CurrentClip(), nullptr);
         }},
        {"graphOnlyEntity",
         "local a, g = SceneAnimation.of(main), main:find(\"Graph\")\n"
         "a:play(g)\n"
         "a:setTime(g, 1)\n"
         "a:setClip(g, Guid.new())\n"
         "a:setFloat(g, \"blend\", 0.25)\n"
         "a:setFloat(g, \"Blend\", 0.75)\n"
         "a:setBool(g, \"run\", true)\n"
         "a:setTrigger(g, \"hop\")\n"
         "local r = a:rootMotionTranslation(g)\n"
         "return `{a:isPlaying(g)} {a:time(g)} {r.x} {r.y} {r.z} {a:rootMotionYaw(g)}`",
         "SceneAnimation@ a = SceneAnimation::of(main);\n"
         "Entity@ g = main.find(\"Graph\");\n"
         "a.play(g);\n"
         "a.setTime(g, 1);\n"
         "a.setClip(g, Guid());\n"
         "a.setFloat(g, \"blend\", 0.25f);\n"
         "a.setFloat(g, \"Blend\", 0.75f);\n"
         "a.setBool(g, \"run\", true);\n"
         "a.setTrigger(g, \"hop\");\n"
         "Float3@ r = a.rootMotionTranslation(g);\n"
         "return \"\" + a.isPlaying(g) + \" \" + a.time(g) + \" \" + r.x + \" \" + r.y + \" \" + r.z + \" \" +\n"
         "    a.rootMotionYaw(g);",
         "false 0 1 2 3 0.5",
         [](World& w) {
             // The skeletal calls find no clip player on this entity, hence false and 0 in the
             // text, while the parameter calls reach the graph. Setting Blend to 0.75 must leave
             // blend at 0.25.
             const fa::AnimationGraphPlayer& player = *w.Of<ea::AnimationGraphComponentManager>(*w.main, u8"Graph").player;
             EXPECT_EQ(player.GetFloat(0), 0.25f) << "names match exactly";
             EXPECT_TRUE(player.GetBool(1));
             // The trigger is stored as a bool. It is read before another update runs, so it is
             // still set as the script left it.
             EXPECT_TRUE(player.Params()[2].boolValue);
         }},
        {"bothAnimatorsReadTheGraphsRootMotion",
         "local a, b = SceneAnimation.of(main), main:find(\"Both\")\n"
         "local r = a:rootMotionTranslation(b)\n"
         "return `{r.x} {r.y} {r.z} {a:rootMotionYaw(b)}`",
         nullptr, "4 5 6 0.25", nullptr},
        {"ikReached",
         "local a = SceneAnimation.of(main)\n"
         "return `{a:ikReached(main:find(\"Skel\"))} {a:ikReached(main:find(\"Split\"))} "
         "{a:ikReached(main:find(\"Solved\"))} {a:ikReached(main:find(\"Fresh\"))}`",
         nullptr, "false false true false", nullptr},
        {"ikError",
         "local a = SceneAnimation.of(main)\n"
         "return `{a:ikError(main:find(\"Fresh\"))} {a:ikError(main:find(\"Split\"))} {a:ikError(main:find(\"Skel\"))}`",
         nullptr, "0 0.5 0", nullptr},
        {"setIkTargetReachesAllThree",
         "SceneAnimation.of(main):setIkTarget(main:find(\"AllThree\"), vector.create(1.5, 2, -3))\n"
         "return \"set\"",
         "SceneAnimation::of(main).setIkTarget(main.find(\"AllThree\"), Float3(1.5f, 2, -3));\n"
         "return \"set\";",
         "set",
         [](World& w) {
             // One call has to reach all three kinds of component on the entity. The target is
             // recorded on each runtime during the call, so no frame is needed before checking.
             const ea::IkRuntime* runtimes[] = {&w.Of<ea::TwoBoneIkComponentManager>(*w.main, u8"AllThree").runtime,
                                                &w.Of<ea::AimIkComponentManager>(*w.main, u8"AllThree").runtime,
                                                &w.Of<ea::FootIkComponentManager>(*w.main, u8"AllThree").runtime};
             for (const ea::IkRuntime* runtime : runtimes)
             {
                 EXPECT_TRUE(runtime->hasScriptTarget);
                 EXPECT_EQ(runtime->scriptTarget, kPoint);
             }
         }},
        {"defaultFacadeDoesNothing",
         "local d, e, b = SceneAnimation.new(), main:find(\"Skel\"), main:find(\"Both\")\n"
         "d:pause(e)\n"
         "d:setTime(e, 1)\n"
         "d:setIkTarget(main:find(\"Solved\"), vector.create(9, 9, 9))\n"
         "local r = d:rootMotionTranslation(b)\n"
         "return `{d:isPlaying(e)} {d:time(e)} {d:ikReached(main:find(\"Solved\"))} {d:ikError(main:find(\"Split\"))} "
         "{r.x} {r.y} {r.z} {d:rootMotionYaw(b)}`",
         nullptr, "false 0 false 0 0 0 0 0",
         [](World& w) {
             // A neutral answer alone would not show that the calls were ignored, so the real
             // player and the real IK runtime are checked for changes as well.
             EXPECT_EQ(w.Player(*w.main, u8"Skel").State(), fa::PlaybackState::Playing);
             EXPECT_FALSE(w.Of<ea::TwoBoneIkComponentManager>(*w.main, u8"Solved").runtime.hasScriptTarget);
         }},
        {"anotherScenesEntityChangesNothing",
         "local a, foreign = SceneAnimation.of(main), other:find(\"Skel\")\n"
         "a:pause(foreign)\n"
         "a:setTime(foreign, 1)\n"
         "a:setClip(foreign, secondId)\n"
         "return `{a:isPlaying(foreign)} {a:time(foreign)} {SceneAnimation.of(other):isPlaying(foreign)}`",
         nullptr, "false 0 true",
         [](World& w) {
             // Both scenes are checked because their Skel entities share a handle. A mix-up could
             // pause the player or replace the clip in either one.
             for (fs::Scene* scene : {w.main.get(), w.other.get()})
             {
                 EXPECT_EQ(w.Player(*scene, u8"Skel").State(), fa::PlaybackState::Playing);
                 EXPECT_EQ(w.Of<ea::SkeletalAnimationComponentManager>(*scene, u8"Skel").clip.AssetGuid(), w.first);
             }
         }},
    };
}

// One script of every row the language runs, each a function named after its row.
std::string RowScript(const std::vector<Row>& rows, bool angel)
{
    // AngelScript needs its globals declared with their types before the test can set them. The
    // Luau rows use the same names without a declaration.
    std::string source = angel ? "Scene@ main;\nScene@ other;\nGuid secondId;\n" : "";
    for (const Row& row : rows)
    {
        // The test loop skips by the same condition. If the two differed, it would call a function
        // that was not written into the script.
        if (angel && !row.angel)
            continue;
        // Wraps the body as the language needs. A row named ikError becomes function ikError() ...
        // end in Luau, and an AngelScript row becomes a function that returns string, with braces
        // around the body.
        source += angel ? "string " + std::string(row.name) + "()\n{\n" + row.angel + "\n}\n"
                        : "function " + std::string(row.name) + "()\n" + row.luau + "\nend\n";
    }
    return source;
}

// The parameter picks the language: true for AngelScript, false for Luau.
class SceneAnimationRows : public ::testing::TestWithParam<bool>
{
};

} // namespace

TEST_P(SceneAnimationRows, EachCallDoesWhatItsRowSays)
{
    const bool angel = GetParam();
    // Declared before the script run and so destroyed after it. The run's binding refers to this
    // World's resources, and its globals refer to the World's scenes.
    World w;
    Populate(w);
    ScriptRun run;
    ASSERT_TRUE(run.Make(angel, w.resources));
    const std::vector<Row> rows = Rows();
    ASSERT_TRUE(run.Load(RowScript(rows, angel), angel ? "Rows.as" : "Rows"));
    // Set after loading, because the AngelScript variables come into being with the script that
    // declares them. Each row reads them when it is called, which is later still.
    run.context->SetGlobal(u8"main", core::Variant::From(fsc::Scene(w.main.get())));
    run.context->SetGlobal(u8"other", core::Variant::From(fsc::Scene(w.other.get())));
    run.context->SetGlobal(u8"secondId", core::Variant::From(w.second));
    for (const Row& row : rows)
    {
        if (angel && !row.angel)
            continue;
        SCOPED_TRACE(row.name);
        // A mismatch here does not end the test, so the remaining rows still run. The trace above
        // puts the row's name into the message.
        EXPECT_EQ(run.Call(row.name), row.expected);
        if (row.check)
            row.check(w);
    }
    // The message operand is evaluated only when the expectation fails, that is when there is at
    // least one entry. An empty list is therefore not indexed.
    EXPECT_TRUE(run.errors.entries.empty()) << run.errors.entries[0].message;
}

// The suffix becomes part of the test name, so a failure or a filter shows the language instead of
// a bare 0 or 1.
INSTANTIATE_TEST_SUITE_P(Backends, SceneAnimationRows, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AngelScript" : "Luau"; });

// A hand that reached its target stops counting as reached once the target is gone: the modifier
// then leaves the pose, and its last result no longer says where the hand is.
TEST(SceneAnimationIk, ReachedTurnsFalseOnceTheTargetEntityIsDestroyed)
{
    World w;
    fs::Scene& main = *w.main;
    const EntityHandle arm = w.Entity(main, u8"Arm");
    w.Skeletal(main, arm);
    const EntityHandle handle = w.Entity(main, u8"Handle");
    // Within the arm's reach. With Root at the origin, Upper is at (0, 1, 0) and this point is
    // sqrt(1 + 1 + 0.25) = 1.5 away, while the two bones together span 2.
    main.SetLocalPosition(handle, {1.0f, 2.0f, 0.5f});
    // The target is held by entity id, so the handle entity has to exist before the component is
    // set up.
    w.TwoBone(main, arm).target = fs::EntityRef(main.GetEntityId(handle));
    main.Start();
    ScriptRun run;
    ASSERT_TRUE(run.Make(false, w.resources));
    // The error is compared with 0.01 inside the script because a solved distance need not be
    // exactly zero.
    ASSERT_TRUE(run.Load("function hand()\n"
                         "\tlocal a, e = SceneAnimation.of(main), main:find(\"Arm\")\n"
                         "\treturn `{a:ikReached(e)} {a:ikError(e) < 0.01}`\n"
                         "end\n",
                         "Hand"));
    run.context->SetGlobal(u8"main", core::Variant::From(fsc::Scene(&main)));
    // With no result yet, the error is the neutral 0, so its half reads true although nothing was
    // reached. The first word is the one that tells the two states apart.
    EXPECT_EQ(run.Call("hand"), "false true") << "before the first solve";
    // The modifier is made on the component's first update, so the solved answer is asked for
    // after the second.
    w.Frame();
    w.Frame();
    EXPECT_EQ(run.Call("hand"), "true true");
    main.DestroyEntity(handle);
    w.Frame();
    EXPECT_FALSE(w.Of<ea::TwoBoneIkComponentManager>(main, u8"Arm").runtime.attached);
    // Shows that the false below comes from the detached modifier. The stored result by itself
    // would still answer true.
    EXPECT_TRUE(w.Of<ea::TwoBoneIkComponentManager>(main, u8"Arm").runtime.modifier->result.reached)
        << "the last result stays as it was";
    EXPECT_EQ(run.Call("hand"), "false true");
    EXPECT_TRUE(run.errors.entries.empty()) << run.errors.entries[0].message;
}

// A new clip id binds through the running script's resources: with autoPlay the animator plays the
// new clip from the start on the next frame; without autoPlay the player keeps what it plays until
// play. Outside a script run only the id is recorded and the old clip keeps playing.
TEST(SceneAnimationClip, SetClipBindsThroughTheScriptRunAndAutoPlayStartsIt)
{
    World w;
    fs::Scene& main = *w.main;
    // Three entities for three paths: Auto has its clip set by a script with autoPlay on, Manual
    // by a script with autoPlay off, and Native from C++ outside any script call.
    w.Skeletal(main, w.Entity(main, u8"Auto"));
    w.Skeletal(main, w.Entity(main, u8"Manual"), false);
    w.Skeletal(main, w.Entity(main, u8"Native"));
    main.Start();
    w.Frame();
    w.Frame();
    // Kept as a raw pointer to recognise the old clip later. It is the same product on Auto and
    // Native, since both were bound to the same id.
    const fa::AnimationClip* first = w.Of<ea::SkeletalAnimationComponentManager>(main, u8"Auto").clip.Get();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(w.Player(main, u8"Auto").CurrentClip(), first);

    ScriptRun run;
    ASSERT_TRUE(run.Make(false, w.resources));
    // Both functions take the entity name as an argument, so one script serves Auto and Manual and
    // play can be called later on its own.
    ASSERT_TRUE(run.Load("function clip(name) SceneAnimation.of(main):setClip(main:find(name), secondId) end\n"
                         "function play(name) SceneAnimation.of(main):play(main:find(name)) end\n",
                         "Clips"));
    run.context->SetGlobal(u8"main", core::Variant::From(fsc::Scene(&main)));
    run.context->SetGlobal(u8"secondId", core::Variant::From(w.second));
    for (const char* name : {"Auto", "Manual"})
    {
        const core::Variant argument = core::Variant::From(core::String(View(name)));
        // The span points at the local variant, which must live until the call returns. A failed
        // call ends the test here, as the checks below rest on the new clip being set.
        ASSERT_TRUE(run.context->Call(u8"clip", core::Span<const core::Variant>(&argument, 1)).HasValue());
    }
    // The script context exists at this point, but none of its calls is in progress. The facade
    // then has no run to take a resource manager from.
    const ea::SceneAnimation native = ea::SceneAnimation::of(fsc::Scene(&main));
    native.setClip(fsc::Entity(&main, main.FindEntityByName(u8"Native")), w.second);

    // The new product is bound during the script call, with no frame in between. Just the player
    // has yet to follow.
    const fa::AnimationClip* second = w.Of<ea::SkeletalAnimationComponentManager>(main, u8"Auto").clip.Get();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(w.Player(main, u8"Auto").CurrentClip(), first) << "playback changes in the next frame";
    const ea::SkeletalAnimationComponent& unbound = w.Of<ea::SkeletalAnimationComponentManager>(main, u8"Native");
    // The id and the product now disagree on purpose: the reference names the second clip while it
    // still holds the first.
    EXPECT_EQ(unbound.clip.AssetGuid(), w.second);
    EXPECT_EQ(unbound.clip.Get(), first);
    w.Frame();
    EXPECT_EQ(w.Player(main, u8"Auto").CurrentClip(), second);
    EXPECT_EQ(w.Player(main, u8"Auto").State(), fa::PlaybackState::Playing);
    // One step into the new clip. Had the old playback time carried over, three frames would have
    // given 3/60 = 0.05 instead of about 0.0167.
    EXPECT_FLOAT_EQ(w.Player(main, u8"Auto").CurrentTime(), kDt);
    EXPECT_EQ(w.Player(main, u8"Manual").CurrentClip(), nullptr) << "it never played";
    EXPECT_EQ(w.Player(main, u8"Native").CurrentClip(), first);
    const core::Variant manual = core::Variant::From(core::String(u8"Manual"));
    // Without autoPlay the new clip waits for this call, which acts on the player at once. No
    // frame runs before the checks below.
    ASSERT_TRUE(run.context->Call(u8"play", core::Span<const core::Variant>(&manual, 1)).HasValue());
    EXPECT_EQ(w.Player(main, u8"Manual").CurrentClip(), second);
    EXPECT_EQ(w.Player(main, u8"Manual").State(), fa::PlaybackState::Playing);
    EXPECT_TRUE(run.errors.entries.empty()) << run.errors.entries[0].message;
}

// Numbers a script writes into component properties arrive converted to the declared types: a
// float, a signed and an unsigned 32-bit integer (all 32 bits of the mask, which no signed
// conversion would keep). The component is found anew at each use.
TEST(SceneAnimationComponents, ScriptsWriteIkPropertiesConvertedToTheirTypes)
{
    World w;
    fs::Scene& main = *w.main;
    const EntityHandle e = w.Entity(main, u8"Legs");
    w.TwoBone(main, e);
    // Cleared first, so that a full mask found afterwards must have come from the script and not
    // from a default value.
    main.GetSystem<ea::FootIkComponentManager>()->Add(e)->groupMask = 0;
    main.Start();
    ScriptRun run;
    ASSERT_TRUE(run.Make(false, w.resources));
    ASSERT_TRUE(run.Load("function write()\n"
                         "\tlocal e = main:find(\"Legs\")\n"
                         "\tTwoBoneIkComponent.of(e).weight = 0.5\n"
                         "\tTwoBoneIkComponent.of(e).order = 2\n"
                         "\tFootIkComponent.of(e).groupMask = 0xFFFFFFFF\n"
                         "\tlocal two, foot = TwoBoneIkComponent.of(e), FootIkComponent.of(e)\n"
                         "\treturn `{two.weight} {two.order} {foot.groupMask}`\n"
                         "end\n",
                         "Write"));
    run.context->SetGlobal(u8"main", core::Variant::From(fsc::Scene(&main)));
    // The text shows what the script reads back, and the checks after it look at the native
    // fields. The full mask prints as 4294967295, above the largest signed 32-bit value of
    // 2147483647.
    EXPECT_EQ(run.Call("write"), "0.5 2 4294967295");
    const ea::TwoBoneIkComponent& two = w.Of<ea::TwoBoneIkComponentManager>(main, u8"Legs");
    EXPECT_EQ(two.weight, 0.5f);
    EXPECT_EQ(two.order, 2);
    EXPECT_EQ(w.Of<ea::FootIkComponentManager>(main, u8"Legs").groupMask, 0xFFFFFFFFu);
    EXPECT_TRUE(run.errors.entries.empty()) << run.errors.entries[0].message;
}

// A facade kept past its scene acts on nothing, even on an entity of a later scene.
TEST(SceneAnimationScenes, AFacadeKeptPastItsSceneIsOneOfNoScene)
{
    World w;
    w.Skeletal(*w.main, w.Entity(*w.main, u8"Skel"));
    w.main->Start();
    // Taken while the scene is alive and kept on purpose until after that scene has been
    // destroyed.
    const ea::SceneAnimation kept = ea::SceneAnimation::of(fsc::Scene(w.main.get()));
    w.main->Stop();
    // The old scene is destroyed before the new one is made, so the new one may land at the same
    // address. A facade that compared bare pointers could then take it for its own scene.
    w.main.reset();
    w.main = AnimationScene(u8"later");
    // Same name and the same position in the creation order as in the first scene, so neither sets
    // the new entity apart from the old one.
    const EntityHandle e = w.Entity(*w.main, u8"Skel");
    w.Skeletal(*w.main, e);
    w.main->Start();
    w.Frame();
    const fsc::Entity entity(w.main.get(), e);
    EXPECT_EQ(kept.Skeletal(entity), nullptr);
    kept.pause(entity);
    EXPECT_FALSE(kept.isPlaying(entity));
    // The pause above must not have reached the new scene's player, even though the entity passed
    // in is a valid one there.
    EXPECT_EQ(w.Player(*w.main, u8"Skel").State(), fa::PlaybackState::Playing);
    // The counter-check: a facade made from the new scene does see the entity playing, so the
    // false above is due to the kept facade and not to the setup.
    EXPECT_TRUE(ea::SceneAnimation::of(fsc::Scene(w.main.get())).isPlaying(entity));
    // Making a facade from an empty scene value is allowed and gives one without a scene.
    EXPECT_EQ(ea::SceneAnimation::of(fsc::Scene()).SceneValue().scene, nullptr);
}

// The facade's record (its script names and parameter names, in order) and what the registration
// publishes: the seven component types, then the facade, each a root type and a facade name.
TEST(SceneAnimationRegistration, PublishesTheComponentsThenTheFacade)
{
    core::RegisterCoreTypes();
    fsc::RegisterScriptFacadeReflection();
    ea::RegisterAnimationScriptFacade();
    // Called twice on purpose. A registration that added its entries again would show up below as
    // repeated names.
    ea::RegisterAnimationScriptFacade();
    const core::TypeInfo& type = ea::RttiRegisterValue_SceneAnimation();
    EXPECT_STREQ(type.name, "SceneAnimation");
    EXPECT_STREQ(type.ns, "rtti::engine::animation");
    EXPECT_EQ(type.propertyCount, 0u);
    const std::vector<std::string> expected = {
        "play(entity)",          "stop(entity)",        "pause(entity)",
        "resume(entity)",        "isPlaying(entity)",   "time(entity)",
        "setTime(entity,seconds)", "setClip(entity,resourceId)", "setFloat(entity,name,value)",
        "setBool(entity,name,value)", "setTrigger(entity,name)", "setIkTarget(entity,worldPosition)",
        "ikReached(entity)",     "ikError(entity)",     "rootMotionTranslation(entity)",
        "rootMotionYaw(entity)", "of(scene)"};
    std::vector<std::string> methods;
    for (uint32_t i = 0; i < type.methodCount; ++i)
    {
        const core::MethodInfo& m = type.methods[i];
        std::string shown = std::string(m.name) + "(";
        // Joins the parameter names with commas, with none before the first. For setTime, entity
        // and then seconds give setTime(entity,seconds).
        for (uint32_t p = 0; p < m.paramCount; ++p)
            shown += std::string(p ? "," : "") + m.params[p].name;
        methods.push_back(shown + ")");
        // Of the whole list, of is the one static method, as it makes the facade. The rest are
        // const, setters included, because they change components in the scene and not the facade
        // itself.
        EXPECT_EQ(m.isStatic, methods.back() == "of(scene)") << shown;
        EXPECT_EQ(m.isConst, !m.isStatic) << shown;
    }
    EXPECT_EQ(methods, expected);

    const std::vector<std::string> names = {"SkeletalAnimationComponent", "AnimationGraphComponent",
                                            "InstancedSkinningComponent", "PropertyAnimatorComponent",
                                            "TwoBoneIkComponent",         "AimIkComponent",
                                            "FootIkComponent",            "SceneAnimation"};
    std::vector<std::string> facades;
    // Each name is copied with its explicit length, since a string view need not end in a zero
    // byte.
    for (core::StringView name : fsc::ExtraFacadeNames())
        facades.emplace_back(reinterpret_cast<const char*>(name.Data()), name.Size());
    std::vector<std::string> roots;
    for (const core::TypeInfo* root : fsc::ExtraScriptRootTypes())
        roots.emplace_back(root->name);
    // The lists are shared by the process and may hold entries from other modules, so names
    // outside ours are filtered out first. The filter keeps order and repeats: X, AimIkComponent,
    // Y, FootIkComponent becomes AimIkComponent, FootIkComponent, and a name entered twice would
    // still fail the comparison.
    for (const std::vector<std::string>* list : {&facades, &roots})
    {
        std::vector<std::string> ours;
        for (const std::string& name : *list)
            if (std::find(names.begin(), names.end(), name) != names.end())
                ours.push_back(name);
        EXPECT_EQ(ours, names);
    }
    for (const core::TypeInfo* root : fsc::ExtraScriptRootTypes())
    {
        if (std::find(names.begin(), names.end(), std::string(root->name)) != names.end())
        {
            // Compares addresses: looking a type up by id must lead to the very record that was
            // published as a root, not to a second one of the same name.
            EXPECT_EQ(core::GlobalTypeRegistry().FindById(root->id), root) << root->name;
        }
    }
}

} // namespace animation_facade_tests
