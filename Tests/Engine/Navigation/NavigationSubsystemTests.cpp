// The navigation subsystem in a context and the debug view it draws: which scenes it follows, that
// debugDraw off draws nothing and debugDraw alone draws the edges of valid zones (a zone's
// resource resolved every frame), the zone's drawn mesh following its entity while its crowd
// stays, agent lines and labels with their texts and colours, and the thinning of bake stages.
#include "Engine/Navigation/NavigationComponents.h"
#include "Engine/Navigation/NavigationDomain.h"
#include "Engine/Navigation/NavigationSceneSystem.h"
#include "Engine/Navigation/NavigationSubsystem.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/Navigation/NavigationMeshBuilder.h"
#include "Foundation/Navigation/NavigationTestGeometry.h"
#include "Foundation/Render/DebugDraw.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "Foundation/RenderGraph/GraphTestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace navigation_subsystem_test {
namespace {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fnav = foundation::navigation;
namespace en = engine::navigation;
using core::Float3;
using foundation::render::debug::DebugDraw;
using foundation::render::debug::PackColor;

constexpr float kDt = 1.0f / 60.0f;

core::RefPtr<fnav::NavigationZoneResource> SquareZone()
{
    static core::Array<std::byte> s_blob;
    if (s_blob.IsEmpty())
    {
        test::navigation::TriangleSoup soup;
        test::navigation::AddPlane(soup, -10, -10, 20, 20);
        EXPECT_TRUE(fnav::NavigationMeshBuilder::BuildTiled(soup.vertices, soup.indices, fnav::NavigationBakeParams{},
                                                            s_blob, nullptr)
                        .IsOk());
    }
    core::RefPtr<fnav::NavigationZoneResource> zone =
        core::MakeRef<fnav::NavigationZoneResource>(core::DefaultAllocator(), core::DefaultAllocator());
    EXPECT_TRUE(zone->mesh.Load(s_blob).IsOk());
    return zone;
}

core::Array<Float3> Points(std::initializer_list<Float3> list)
{
    core::Array<Float3> out;
    for (const Float3& p : list)
        out.PushBack(p);
    return out;
}

uint64_t TriangleCorners(const fnav::NavigationZoneResource& zone)
{
    core::Array<Float3> corners;
    zone.mesh.DebugTriangles(corners);
    return corners.Size();
}

std::vector<std::string> Labels(const DebugDraw& draw)
{
    std::vector<std::string> out;
    for (const auto& text : draw.TextCommands3D())
        out.emplace_back(reinterpret_cast<const char*>(draw.TextChars().Data() + text.firstChar), text.charCount);
    return out;
}

// A scene of the navigation domain with the zone "Yard" (extents 10, 3, 10).
struct NavScene
{
    std::unique_ptr<fs::Scene> scene = std::make_unique<fs::Scene>(core::DefaultAllocator(), u8"yard");
    fs::EntityHandle yard;

    explicit NavScene(core::RefPtr<fnav::NavigationZoneResource> resource = SquareZone())
    {
        en::AddNavigationSceneManagers(*scene);
        yard = scene->CreateEntity(u8"Yard");
        en::NavMeshZoneComponent& zone = *Zones().Add(yard);
        zone.extents = {10, 3, 10};
        if (resource)
            zone.zone.SetDirect(resource);
    }
    ~NavScene() { scene->Stop(); }
    en::NavMeshZoneComponentManager& Zones() { return *scene->GetSystem<en::NavMeshZoneComponentManager>(); }
    en::NavigationSceneSystem& System() { return *scene->GetSystem<en::NavigationSceneSystem>(); }
    en::NavigationSceneSettings& Settings() { return System().Settings(); }
    en::NavAgentComponent& Agent(const char8_t* name, Float3 position)
    {
        const fs::EntityHandle e = scene->CreateEntity(name);
        scene->SetLocalPosition(e, position);
        return *scene->GetSystem<en::NavAgentComponentManager>()->Add(e);
    }
    void Start()
    {
        scene->InitializePendingComponents();
        scene->Start();
    }
    DebugDraw Draw()
    {
        DebugDraw draw;
        en::DrawNavigationDebug(*scene, Settings(), draw);
        EXPECT_TRUE(draw.OverlayLineVertices().IsEmpty()) << "all lines are depth-tested";
        return draw;
    }
};

// A context with the scene subsystem, optionally a render subsystem on a recording null device,
// and the navigation subsystem, started.
struct NavContext
{
    explicit NavContext(bool withRender = true)
    {
        scenes = context.AddSubsystem<engine::scene::SceneSubsystem>();
        if (withRender)
            render = context.AddSubsystem<engine::render::RenderSubsystem>(core::DefaultAllocator(), device, 1, files);
        navigation = context.AddSubsystem<en::NavigationSubsystem>();
        context.Startup();
    }
    ~NavContext() { context.Shutdown(); }
    void Ready(fs::Scene& scene) { scenes->Registry().Notify(fs::SceneLifecycleStage::SystemsReady, scene); }
    void Destroy(fs::Scene& scene) { scenes->Registry().Notify(fs::SceneLifecycleStage::Destroying, scene); }
    std::vector<std::pair<const fs::Scene*, const en::NavigationSceneSystem*>> Followed() const
    {
        std::vector<std::pair<const fs::Scene*, const en::NavigationSceneSystem*>> out;
        for (const en::NavigationSubsystem::SceneEntry& entry : navigation->Scenes())
            out.emplace_back(entry.scene, entry.system);
        return out;
    }

    foundation::rendergraph::test::LoggingDevice device;
    foundation::vfs::NativeFileSystem files{u8"/tmp", core::DefaultAllocator()};
    foundation::runtime::Context context{core::DefaultAllocator()};
    engine::scene::SceneSubsystem* scenes = nullptr;
    engine::render::RenderSubsystem* render = nullptr;
    en::NavigationSubsystem* navigation = nullptr;
};

} // namespace

// Scenes ready after the subsystem are followed in their order, with their navigation system or
// null; destroying one removes it and keeps the others in order; an unknown scene changes nothing.
TEST(NavigationSubsystem, FollowsReadyScenesInOrderUntilTheyAreDestroyed)
{
    NavContext c;
    NavScene a, b;
    fs::Scene bare(core::DefaultAllocator(), u8"bare");
    fs::Scene unknown(core::DefaultAllocator(), u8"unknown");
    c.Ready(*a.scene);
    c.Ready(bare);
    c.Ready(*b.scene);
    using Followed = std::vector<std::pair<const fs::Scene*, const en::NavigationSceneSystem*>>;
    EXPECT_EQ(c.Followed(), (Followed{{a.scene.get(), &a.System()}, {&bare, nullptr}, {b.scene.get(), &b.System()}}));
    c.Destroy(unknown);
    c.Destroy(bare);
    EXPECT_EQ(c.Followed(), (Followed{{a.scene.get(), &a.System()}, {b.scene.get(), &b.System()}}));
    c.Destroy(bare);
    EXPECT_EQ(c.Followed().size(), 2u);
    c.navigation->Update(kDt); // debugDraw off everywhere, a scene without the system: nothing
    EXPECT_FALSE(c.render->HasDebugScene(*a.scene));
    EXPECT_FALSE(c.render->HasDebugScene(bare));
}

// debugDraw off draws nothing, even with paths and stages on; debugDraw alone draws the edges of
// the valid zones only, three lines per triangle, and a zone that had no resource at the start is
// drawn once it has one.
TEST(NavigationSubsystem, DebugDrawOffDrawsNothingAndAloneDrawsTheEdgesOfValidZones)
{
    NavContext c;
    NavScene s;
    const fs::EntityHandle late = s.scene->CreateEntity(u8"Late");
    s.scene->SetLocalPosition(late, {40, 0, 0});
    s.Zones().Add(late)->extents = {10, 3, 10};
    s.Agent(u8"Walker", {-4, 0, -4}).navigate(3, 0, 3);
    s.System().SetBakeStages(s.yard, Points({Float3{}, Float3(1, 0, 0)}), Points({Float3{}}));
    s.Start();
    c.Ready(*s.scene);
    s.scene->Update(kDt);
    ASSERT_GE(s.scene->GetSystem<en::NavAgentComponentManager>()->Components()[0].agentIndex, 0);

    s.Settings() = {false, true, true};
    c.navigation->Update(kDt);
    EXPECT_FALSE(c.render->HasDebugScene(*s.scene)) << "no buffer asked for";

    s.Settings() = {true, false, false};
    core::RefPtr<fnav::NavigationZoneResource> resource = SquareZone();
    const uint64_t corners = TriangleCorners(*resource);
    ASSERT_GT(corners, 0u);
    ASSERT_EQ(corners % 3, 0u);
    c.navigation->Update(kDt);
    ASSERT_TRUE(c.render->HasDebugScene(*s.scene));
    {
        const DebugDraw& draw = c.render->DebugScene(*s.scene);
        EXPECT_EQ(draw.LineVertices().Size(), corners * 2) << "3 lines per triangle, one zone";
        EXPECT_TRUE(draw.TextCommands3D().IsEmpty());
        for (const auto& vertex : draw.LineVertices())
            ASSERT_EQ(vertex.color, PackColor(core::Color(0.2f, 0.85f, 1.0f, 1.0f)));
    }
    c.render->DebugScene(*s.scene).Clear(); // as the renderer does at the end of the frame
    s.Zones().Get(late)->zone.SetDirect(resource);
    c.navigation->Update(kDt);
    EXPECT_EQ(c.render->DebugScene(*s.scene).LineVertices().Size(), corners * 4) << "both zones";
    c.Destroy(*s.scene);
}

// Without a render subsystem Update draws nothing and the scenes are followed all the same.
TEST(NavigationSubsystem, WithoutARenderSubsystemUpdateDrawsNothing)
{
    NavContext c(false);
    NavScene s;
    s.Settings() = {true, true, true};
    c.Ready(*s.scene);
    c.navigation->Update(kDt);
    EXPECT_EQ(c.navigation->Scenes().Size(), 1u);
    c.Destroy(*s.scene);
    EXPECT_EQ(c.navigation->Scenes().Size(), 0u);
}

// Moving the zone entity at run time moves the drawn mesh, not the crowd's frame.
TEST(NavigationDebugDraw, AMovedZoneEntityMovesTheDrawnMeshNotTheCrowd)
{
    NavScene s;
    s.Settings().debugDraw = true;
    s.Start();
    const DebugDraw before = s.Draw();
    ASSERT_FALSE(before.LineVertices().IsEmpty());
    s.scene->SetLocalPosition(s.yard, {5, 1, 0});
    const DebugDraw after = s.Draw();
    ASSERT_EQ(after.LineVertices().Size(), before.LineVertices().Size());
    for (uint64_t i = 0; i < after.LineVertices().Size(); ++i)
    {
        EXPECT_FLOAT_EQ(after.LineVertices()[i].position.x, before.LineVertices()[i].position.x + 5);
        EXPECT_FLOAT_EQ(after.LineVertices()[i].position.y, before.LineVertices()[i].position.y + 1);
        EXPECT_FLOAT_EQ(after.LineVertices()[i].position.z, before.LineVertices()[i].position.z);
    }
    ASSERT_EQ(s.System().Zones().Size(), 1u);
    EXPECT_EQ(s.System().Zones()[0].localToWorld.m[3][0], 0.0f) << "the crowd keeps the frame of the start";
}

// Agent lines and labels: a line to the target only while navigating, a label only in a crowd,
// its text from the state tables (out-of-range states read as the first name), the speed cut to
// one decimal, and the failure colour for a failed path request.
TEST(NavigationDebugDraw, AgentLinesAndLabels)
{
    NavScene s;
    s.Settings() = {true, true, false};
    en::NavAgentComponent& walking = s.Agent(u8"Walking", {-4, 0, -4});
    walking.height = 1.8f;
    en::NavAgentComponent& failed = s.Agent(u8"Failed", {4, 0, 4});
    en::NavAgentComponent& outside = s.Agent(u8"Outside", {40, 0, 0});
    s.Start();
    ASSERT_GE(walking.agentIndex, 0);
    ASSERT_GE(failed.agentIndex, 0);
    ASSERT_EQ(outside.agentIndex, -1);
    s.Zones().Get(s.yard)->zone.SetDirect(nullptr); // only the agents are drawn now
    const uint32_t agentColour = PackColor(core::Color(1.0f, 0.85f, 0.2f, 1.0f));

    // As the scene system would have left them.
    walking.crowdState = 1;
    walking.crowdTargetState = 2;
    walking.crowdDesiredSpeed = 3.47f;
    walking.navigating = true;
    walking.target = {2, 0, 3};
    failed.crowdState = 7;
    failed.crowdTargetState = 4;
    failed.crowdDesiredSpeed = 0.96f;
    {
        const DebugDraw draw = s.Draw();
        EXPECT_EQ(Labels(draw), (std::vector<std::string>{"walking [valid] 3.4u/s", "invalid [failed] 0.9u/s"}));
        ASSERT_EQ(draw.TextCommands3D().Size(), 2u);
        const auto& label = draw.TextCommands3D()[0];
        EXPECT_FLOAT_EQ(label.position.x, -4.0f);
        EXPECT_FLOAT_EQ(label.position.y, 1.8f + 0.3f);
        EXPECT_FLOAT_EQ(label.position.z, -4.0f);
        EXPECT_EQ(PackColor(label.color), agentColour);
        EXPECT_EQ(PackColor(draw.TextCommands3D()[1].color), PackColor(core::Color(1.0f, 0.35f, 0.3f, 1.0f)));
        ASSERT_EQ(draw.LineVertices().Size(), 2u) << "only the navigating agent has a line";
        EXPECT_FLOAT_EQ(draw.LineVertices()[0].position.x, -4.0f);
        EXPECT_FLOAT_EQ(draw.LineVertices()[1].position.z, 3.0f);
        EXPECT_EQ(draw.LineVertices()[0].color, agentColour);
    }
    // Outside every zone: never a label, a line while navigating.
    walking.navigating = false;
    failed.crowdTargetState = 9;
    outside.navigating = true;
    outside.target = {41, 0, 0};
    {
        const DebugDraw draw = s.Draw();
        EXPECT_EQ(Labels(draw), (std::vector<std::string>{"walking [valid] 3.4u/s", "invalid [none] 0.9u/s"}));
        ASSERT_EQ(draw.LineVertices().Size(), 2u);
        EXPECT_FLOAT_EQ(draw.LineVertices()[0].position.x, 40.0f);
        EXPECT_FLOAT_EQ(draw.LineVertices()[1].position.x, 41.0f);
    }
    // Paths off: no agent drawing at all.
    s.Settings().debugDrawPaths = false;
    EXPECT_FALSE(s.Draw().HasAnyDraws());
}

// Segments in pairs (an odd last point ignored) and point ticks thinned by the stride
// floor(n / 20000) + 1, in the stages entity's frame, the identity once that entity is gone.
TEST(NavigationDebugDraw, BakeStagesAreThinnedByTheStride)
{
    const struct
    {
        uint64_t points;
        uint64_t ticks;
    } cases[] = {{1, 1}, {19999, 19999}, {20000, 10000}, {39999, 20000}, {40000, 13334}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.points);
        NavScene s(nullptr);
        s.Settings() = {true, false, true};
        const fs::EntityHandle baker = s.scene->CreateEntity(u8"Baker");
        s.scene->SetLocalPosition(baker, {0, 2, 0});
        core::Array<Float3> points;
        for (uint64_t i = 0; i < c.points; ++i)
            points.PushBack(Float3(float(i), 0, 0));
        s.System().SetBakeStages(baker, Points({Float3{}, Float3(1, 0, 0), Float3(2, 0, 0)}),
                                 std::move(points));
        const DebugDraw draw = s.Draw();
        ASSERT_EQ(draw.LineVertices().Size(), 2 * (1 + c.ticks));
        EXPECT_EQ(draw.LineVertices()[0].color, PackColor(core::Color(1.0f, 0.55f, 0.15f, 1.0f)));
        EXPECT_FLOAT_EQ(draw.LineVertices()[1].position.y, 2.0f);
        const uint64_t stride = c.points / 20000 + 1;
        const uint64_t last = 2 * (1 + c.ticks) - 2;
        EXPECT_FLOAT_EQ(draw.LineVertices()[last].position.x, float((c.ticks - 1) * stride)) << "the last tick";
        EXPECT_FLOAT_EQ(draw.LineVertices()[last + 1].position.y, 2.15f);
        EXPECT_EQ(draw.LineVertices()[2].color, PackColor(core::Color(0.35f, 0.9f, 0.35f, 1.0f)));
        s.scene->DestroyEntity(baker);
        EXPECT_FLOAT_EQ(s.Draw().LineVertices()[1].position.y, 0.0f) << "identity without the entity";
        s.Settings().debugDrawBakeStages = false;
        EXPECT_FALSE(s.Draw().HasAnyDraws());
    }
}

} // namespace navigation_subsystem_test
