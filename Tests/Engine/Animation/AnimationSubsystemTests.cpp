// The animation subsystem in a context, and the inverse kinematics debug drawing it adds: which
// scenes it follows (only those ready after it was, in their order, until destroyed or it shut
// down), which scenes get a debug buffer, that it does nothing without a render subsystem, what
// DrawIk puts into a buffer for each kind of component, and the phase-4 order of the seven
// animation systems every scene gets.
#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Animation/AnimationManagers.h"
#include "Engine/Animation/AnimationSubsystem.h"
#include "Engine/Animation/IkDebugDraw.h"
#include "Engine/Animation/IkManagers.h"
#include "Engine/Animation/InstancedSkinning.h"
#include "Engine/Animation/PropertyAnimator.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/Render/DebugDraw.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "Foundation/RenderGraph/GraphTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace ea = engine::animation;
using foundation::render::debug::DebugDraw;
using foundation::render::debug::DebugVertex;

namespace {

// A runtime as a solve leaves it: Active, with a modifier holding a result and `points` drawn.
ea::IkRuntime Solved(ea::IkKind kind, std::vector<core::Float3> points, uint64_t chainLength = 0)
{
    ea::IkRuntime runtime;
    core::IAllocator& a = core::DefaultAllocator();
    runtime.modifier = core::UniquePtr<ea::IkModifier>(a.New<ea::IkModifier>(), &a);
    ea::IkModifier& m = *runtime.modifier;
    m.kind = kind;
    m.hasResult = 1;
    m.result.solved = 1;
    for (uint64_t i = 0; i < points.size(); ++i)
        m.drawnPoints[i] = points[i];
    m.drawnCount = points.size();
    m.drawnChainLength = chainLength;
    runtime.status = ea::IkStatus::Active;
    runtime.drawnTarget = {0.0f, 2.0f, 1.0f};
    return runtime;
}

// Overlay line vertices per colour, named as the drawing uses them.
std::map<std::string, uint64_t> VerticesByUse(const DebugDraw& draw)
{
    using foundation::render::debug::PackColor;
    const std::map<uint32_t, std::string> uses = {{PackColor(core::Color(0.3f, 0.7f, 1.0f, 1.0f)), "chain"},
                                                  {PackColor(core::Color(0.2f, 0.9f, 0.3f, 1.0f)), "found"},
                                                  {PackColor(core::Color(1.0f, 0.55f, 0.1f, 1.0f)), "missed"},
                                                  {PackColor(core::Color(0.8f, 0.4f, 1.0f, 1.0f)), "pole"}};
    std::map<std::string, uint64_t> counts;
    for (const DebugVertex& v : draw.OverlayLineVertices())
    {
        const auto found = uses.find(v.color);
        ++counts[found == uses.end() ? "other" : found->second];
    }
    return counts;
}

// A wire sphere of n segments is three circles of n segments, two vertices each.
constexpr uint64_t Sphere(uint64_t segments)
{
    return 3 * segments * 2;
}
constexpr uint64_t kLine = 2;

} // namespace

// What each kind of solved component draws, all of it overlay: per use, the line vertices of its
// lines and wire spheres (joints 8 segments, target 12, ground 10).
TEST(IkDebugDraw, EachKindDrawsItsChainTargetPoleAndGround)
{
    struct Case
    {
        const char* name;
        std::function<ea::IkRuntime()> make;
        std::map<std::string, uint64_t> expected;
    };
    const std::vector<Case> cases = {
        {"one-bone aim with an up point: a joint and the target, no line",
         [] {
             ea::IkRuntime r = Solved(ea::IkKind::Aim, {{0, 1, 0}});
             r.hasDrawnPole = 1;
             return r;
         },
         {{"chain", Sphere(8)}, {"missed", Sphere(12)}}},
        {"two-bone reached with a pole",
         [] {
             ea::IkRuntime r = Solved(ea::IkKind::TwoBone, {{0, 2, 0}, {0, 1, 0.2f}, {0, 0, 0}});
             r.modifier->result.reached = 1;
             r.hasDrawnPole = 1;
             r.drawnPole = {0, 1, 2};
             return r;
         },
         {{"chain", 2 * kLine + 3 * Sphere(8)}, {"found", Sphere(12)}, {"pole", kLine}}},
        {"two-bone missed without a pole",
         [] { return Solved(ea::IkKind::TwoBone, {{0, 2, 0}, {0, 1, 0.2f}, {0, 0, 0}}); },
         {{"chain", 2 * kLine + 3 * Sphere(8)}, {"missed", Sphere(12)}}},
        {"foot, two legs, the first on ground",
         [] {
             ea::IkRuntime r = Solved(ea::IkKind::Foot, {{0.1f, 1, 0}, {0.1f, 0.5f, 0}, {0.1f, 0, 0}, {-0.1f, 1, 0},
                                                        {-0.1f, 0.5f, 0}, {-0.1f, 0, 0}},
                                      3);
             r.modifier->legs.Resize(2);
             r.modifier->groundHit[0] = 1;
             r.modifier->groundPoint[0] = {0.1f, -0.05f, 0};
             return r;
         },
         {{"chain", 2 * 2 * kLine + 6 * Sphere(8)}, {"found", kLine + Sphere(10)}, {"missed", Sphere(10)}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ea::IkRuntime runtime = c.make();
        DebugDraw draw;
        ea::DrawIk(draw, runtime);
        EXPECT_EQ(VerticesByUse(draw), c.expected);
        EXPECT_TRUE(draw.LineVertices().IsEmpty()) << "nothing depth-tested";
        EXPECT_TRUE(draw.TriVertices().IsEmpty());
    }
}

// The foot chains are not joined: no line runs from one leg's foot to the next leg's thigh.
TEST(IkDebugDraw, FootLegsAreSeparateChains)
{
    const ea::IkRuntime r =
        Solved(ea::IkKind::Foot, {{1, 1, 0}, {1, 0.5f, 0}, {1, 0, 0}, {-1, 1, 0}, {-1, 0.5f, 0}, {-1, 0, 0}}, 3);
    r.modifier->legs.Resize(2);
    DebugDraw draw;
    ea::DrawIk(draw, r);
    const auto& v = draw.OverlayLineVertices();
    for (uint64_t i = 0; i + 1 < v.Size(); i += 2)
        EXPECT_FALSE(v[i].position.x * v[i + 1].position.x < -0.5f) << "segment " << i / 2 << " joins the legs";
}

// A component that is not Active, or that never solved, draws nothing; one faded out while Active
// keeps drawing its last solve.
TEST(IkDebugDraw, OnlyActiveSolvedComponentsDraw)
{
    for (const ea::IkStatus status : {ea::IkStatus::Pending, ea::IkStatus::NoAnimator, ea::IkStatus::MissingBone,
                                      ea::IkStatus::InvalidChain})
    {
        ea::IkRuntime r = Solved(ea::IkKind::TwoBone, {{0, 2, 0}, {0, 1, 0}, {0, 0, 0}});
        r.status = status;
        DebugDraw draw;
        ea::DrawIk(draw, r);
        EXPECT_FALSE(draw.HasAnyDraws()) << int(status);
    }
    ea::IkRuntime unsolved = Solved(ea::IkKind::TwoBone, {{0, 2, 0}, {0, 1, 0}, {0, 0, 0}});
    unsolved.modifier->hasResult = 0;
    ea::IkRuntime bare;
    bare.status = ea::IkStatus::Active;
    ea::IkRuntime faded = Solved(ea::IkKind::TwoBone, {{0, 2, 0}, {0, 1, 0}, {0, 0, 0}});
    faded.weight = 0.0f;
    faded.attached = 0;
    DebugDraw draw;
    ea::DrawIk(draw, unsolved);
    ea::DrawIk(draw, bare);
    EXPECT_FALSE(draw.HasAnyDraws());
    ea::DrawIk(draw, faded);
    EXPECT_TRUE(draw.HasAnyDraws());
}

namespace {

// A context with the scene subsystem, optionally a render subsystem on a recording null device,
// and the animation subsystem, started.
struct AnimationContext
{
    explicit AnimationContext(bool withRender = true)
    {
        scenes = context.AddSubsystem<engine::scene::SceneSubsystem>();
        if (withRender)
            render = context.AddSubsystem<engine::render::RenderSubsystem>(core::DefaultAllocator(), device, 1, files);
        animation = context.AddSubsystem<ea::AnimationSubsystem>();
    }
    ~AnimationContext()
    {
        if (started)
            context.Shutdown();
    }
    void Start()
    {
        context.Startup();
        started = true;
    }
    // A new scene with the animation systems, reported ready as the registry does.
    fs::Scene& Scene(const char8_t* name)
    {
        owned.push_back(std::make_unique<fs::Scene>(core::DefaultAllocator(), name));
        fs::Scene& scene = *owned.back();
        ea::AddAnimationSceneManagers(scene);
        scenes->Registry().Notify(fs::SceneLifecycleStage::SystemsReady, scene);
        return scene;
    }
    void Destroy(fs::Scene& scene) { scenes->Registry().Notify(fs::SceneLifecycleStage::Destroying, scene); }
    std::vector<const fs::Scene*> Followed() const
    {
        std::vector<const fs::Scene*> out;
        for (const fs::Scene* scene : animation->Scenes())
            out.push_back(scene);
        return out;
    }

    foundation::rendergraph::test::LoggingDevice device;
    foundation::vfs::NativeFileSystem files{u8"/tmp", core::DefaultAllocator()};
    foundation::runtime::Context context{core::DefaultAllocator()};
    engine::scene::SceneSubsystem* scenes = nullptr;
    engine::render::RenderSubsystem* render = nullptr;
    ea::AnimationSubsystem* animation = nullptr;
    bool started = false;
    std::vector<std::unique_ptr<fs::Scene>> owned;
};

} // namespace

// Scenes ready before the subsystem was are not followed, and their destruction changes nothing;
// destroying the middle of three keeps the others in order; after shutdown nothing is followed.
TEST(AnimationSubsystem, FollowsTheScenesReadyAfterItInTheirOrder)
{
    AnimationContext c(false);
    fs::Scene& early = c.Scene(u8"early");
    c.Start();
    fs::Scene& a = c.Scene(u8"a");
    fs::Scene& b = c.Scene(u8"b");
    fs::Scene& d = c.Scene(u8"d");
    EXPECT_EQ(c.Followed(), (std::vector<const fs::Scene*>{&a, &b, &d}));
    c.Destroy(early);
    EXPECT_EQ(c.Followed(), (std::vector<const fs::Scene*>{&a, &b, &d}));
    c.Destroy(b);
    EXPECT_EQ(c.Followed(), (std::vector<const fs::Scene*>{&a, &d}));
    c.Destroy(b);
    EXPECT_EQ(c.Followed(), (std::vector<const fs::Scene*>{&a, &d}));
    c.context.Shutdown();
    c.started = false;
    c.Scene(u8"late");
    c.Destroy(a);
    EXPECT_EQ(c.Followed(), (std::vector<const fs::Scene*>{&a, &d})) << "no longer an observer";
}

// A scene without IK components gets no debug buffer; one whose components all have debugDraw off
// gets an empty one; one with debugDraw on gets the drawing of its solved components only.
TEST(AnimationSubsystem, FetchesDebugBuffersOnlyForScenesWithIkComponents)
{
    AnimationContext c;
    c.Start();
    fs::Scene& bare = c.Scene(u8"no IK");
    fs::Scene& quiet = c.Scene(u8"debugDraw off");
    fs::Scene& shown = c.Scene(u8"debugDraw on");
    quiet.GetSystem<ea::AimIkComponentManager>()->Add(quiet.CreateEntity(u8"aim"))->runtime =
        Solved(ea::IkKind::Aim, {{0, 1, 0}});
    auto* twoBone = shown.GetSystem<ea::TwoBoneIkComponentManager>();
    const fs::EntityHandle drawn = shown.CreateEntity(u8"drawn");
    twoBone->Add(drawn)->debugDraw = true;
    twoBone->Get(drawn)->runtime = Solved(ea::IkKind::TwoBone, {{0, 2, 0}, {0, 1, 0}, {0, 0, 0}});
    twoBone->Add(shown.CreateEntity(u8"hidden"))->runtime = Solved(ea::IkKind::TwoBone, {{5, 2, 0}, {5, 1, 0}, {5, 0, 0}});
    ea::FootIkComponent& pending = *shown.GetSystem<ea::FootIkComponentManager>()->Add(shown.CreateEntity(u8"feet"));
    pending.debugDraw = true;

    c.animation->Update(0.016f);
    EXPECT_FALSE(c.render->HasDebugScene(bare));
    ASSERT_TRUE(c.render->HasDebugScene(quiet));
    EXPECT_FALSE(c.render->DebugScene(quiet).HasAnyDraws());
    ASSERT_TRUE(c.render->HasDebugScene(shown));
    DebugDraw expected;
    ea::DrawIk(expected, twoBone->Get(drawn)->runtime);
    EXPECT_EQ(c.render->DebugScene(shown).OverlayLineVertices().Size(), expected.OverlayLineVertices().Size())
        << "only the drawn two-bone component";
}

// Without a render subsystem Update touches nothing, and follows the scenes all the same.
TEST(AnimationSubsystem, WithoutARenderSubsystemUpdateDoesNothing)
{
    AnimationContext c(false);
    c.Start();
    fs::Scene& scene = c.Scene(u8"scene");
    ea::TwoBoneIkComponent& drawn = *scene.GetSystem<ea::TwoBoneIkComponentManager>()->Add(scene.CreateEntity(u8"ik"));
    drawn.debugDraw = true;
    drawn.runtime = Solved(ea::IkKind::TwoBone, {{0, 2, 0}, {0, 1, 0}, {0, 0, 0}});
    c.animation->Update(0.016f);
    EXPECT_EQ(c.Followed(), (std::vector<const fs::Scene*>{&scene}));
}

// Phase 4 runs the seven systems in ascending update order, ties in the order they were added:
// the IK systems fill their modifiers before the animators evaluate, the property animator last.
TEST(AnimationSubsystem, PhaseFourRunsTheSevenSystemsInTheirOrder)
{
    fs::Scene scene(core::DefaultAllocator(), u8"ordered");
    ea::AddAnimationSceneManagers(scene);
    const std::vector<std::pair<const fs::SceneSystem*, const char*>> names = {
        {scene.GetSystem<ea::AnimationGraphComponentManager>(), "graph"},
        {scene.GetSystem<ea::SkeletalAnimationComponentManager>(), "skeletal"},
        {scene.GetSystem<ea::InstancedSkinningComponentManager>(), "instanced skinning"},
        {scene.GetSystem<ea::PropertyAnimatorComponentManager>(), "property animator"},
        {scene.GetSystem<ea::TwoBoneIkComponentManager>(), "two-bone"},
        {scene.GetSystem<ea::AimIkComponentManager>(), "aim"},
        {scene.GetSystem<ea::FootIkComponentManager>(), "foot"},
    };
    std::vector<std::string> order;
    for (const fs::SceneSystem* system : scene.Systems())
    {
        EXPECT_TRUE(system->IsSimulationOnly());
        for (const auto& [known, name] : names)
            if (system == known)
                order.push_back(name);
    }
    EXPECT_EQ(order.size(), scene.Systems().Size()) << "the installer adds these seven only";
    EXPECT_EQ(order, (std::vector<std::string>{"two-bone", "aim", "foot", "graph", "skeletal", "instanced skinning",
                                               "property animator"}));
}
