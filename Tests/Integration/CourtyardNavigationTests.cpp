// The courtyard's navigation in process, on the null device at a fixed frame time of 1/60 s (the
// crowd steps by the frame's time, so a fixed one keeps its walk the same on every run): the
// Gardener and the Visitor patrol their loop round the bench and the crate, and the scene's
// navigation debug view, off in the sample, draws the yard's mesh once it is switched on.
#include "Engine/Navigation/NavigationComponents.h"
#include "Engine/Navigation/NavigationSceneSystem.h"
#include "Engine/Navigation/NavigationSubsystem.h"
#include "Engine/Player/PlayerApplication.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Foundation/GraphicsNull/NullGraphicsDevice.h"
#include "Foundation/Render/DebugDraw.h"
#include "Foundation/RuntimeClient/App.h"
#include "Foundation/Scene/Scene.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace nav = engine::navigation;

constexpr float kFrameTime = 1.0f / 60.0f;

// The sample's player on the null device, every frame handed exactly kFrameTime.
struct FixedStepNullPlayer
{
    FixedStepNullPlayer()
        : device([] {
              auto created = foundation::graphics::CreateNullGraphicsDevice(2);
              return created.HasValue() ? static_cast<core::UniquePtr<foundation::graphics::GraphicsDevice>&&>(
                                              created.Value())
                                        : core::UniquePtr<foundation::graphics::GraphicsDevice>();
          }()),
          app([] {
              engine::player::PlayerOptions options;
              options.gameDirectory = core::String(test::View(SAMPLES_DIR "/Courtyard"));
              return options;
          }())
    {
        // No sound device is needed, and opening a missing one logs an error.
        ::setenv("SDL_AUDIODRIVER", "dummy", 0);
        app.SetDataRoot(test::View(ENGINE_DATA_DIR));
        host.Start(app, nullptr, device.Get());
    }
    ~FixedStepNullPlayer() { host.Stop(); }

    // Ticks until the startup scene runs (its load is asynchronous), bounded in wall time.
    fs::Scene* RunScene()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (host.IsRunning() && !app.RunningScene() && std::chrono::steady_clock::now() < deadline)
            host.Tick(kFrameTime);
        return app.RunningScene();
    }

    bool Logged(const std::string& text) const
    {
        return std::any_of(log.lines.begin(), log.lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    test::LogRecorder log;
    core::UniquePtr<foundation::graphics::GraphicsDevice> device;
    foundation::runtime::ApplicationHost host{core::DefaultAllocator()};
    engine::player::PlayerApplication app;
};

// 900 frames (15 s): each figure ends its first lap, the two keep their centres at least 0.5 m
// apart as they meet and pass, neither steps into the bench's box or the crate's, no position is
// NaN, and nothing logs an error.
TEST(CourtyardNavigation, TheFiguresPatrolTheirLoopWithoutMeetingOrEnteringTheBench)
{
    FixedStepNullPlayer player;
    fs::Scene* scene = player.RunScene();
    ASSERT_NE(scene, nullptr) << testing::PrintToString(player.log.lines);
    const fs::EntityHandle gardener = scene->FindEntityByName(u8"Gardener");
    const fs::EntityHandle visitor = scene->FindEntityByName(u8"Visitor");
    ASSERT_TRUE(scene->IsValid(gardener) && scene->IsValid(visitor));

    // They set out back to back; `met` is how near they come once under way.
    float nearest = 1e9f, met = 1e9f;
    int benchFrames = 0, crateFrames = 0, nanFrames = 0;
    for (int frame = 0; frame < 900 && player.host.IsRunning(); ++frame)
    {
        player.host.Tick(kFrameTime);
        ASSERT_EQ(player.app.RunningScene(), scene);
        const core::Float3 g = scene->GetWorldPosition(gardener);
        const core::Float3 v = scene->GetWorldPosition(visitor);
        for (const core::Float3& p : {g, v})
        {
            nanFrames += std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) ? 0 : 1;
            // The bench's box: 2 m long round x -3, from z 0.69 to 1.31.
            benchFrames += p.x > -4.0f && p.x < -2.0f && p.z > 0.69f && p.z < 1.31f ? 1 : 0;
            // The crate's, where it rests: 0.5 m round (-1.5, 1.2).
            crateFrames += p.x > -1.75f && p.x < -1.25f && p.z > 0.95f && p.z < 1.45f ? 1 : 0;
        }
        nearest = std::min(nearest, std::hypot(g.x - v.x, g.z - v.z));
        if (frame >= 120)
            met = std::min(met, std::hypot(g.x - v.x, g.z - v.z));
    }
    EXPECT_TRUE(player.Logged("[Info] Script: patrol: Gardener lap 1")) << testing::PrintToString(player.log.lines);
    EXPECT_TRUE(player.Logged("[Info] Script: patrol: Visitor lap 1")) << testing::PrintToString(player.log.lines);
    EXPECT_EQ(nanFrames, 0);
    EXPECT_EQ(benchFrames, 0);
    EXPECT_EQ(crateFrames, 0);
    EXPECT_GE(nearest, 0.5f);
    // Halfway round they meet and pass (the crowd's separation keeps them apart as they do).
    EXPECT_LT(met, 3.0f);
    for (const std::string& line : player.log.lines)
        EXPECT_EQ(line.find("[Error]"), std::string::npos) << line;
}

// Ten minutes of game time (36,000 frames of 1/60 s): the two figures meet head on twice a lap,
// and each time they pass and walk on. Neither stands still (within 0.1 m of one spot) for more
// than 3 s, and both keep finishing laps to the end.
TEST(CourtyardNavigation, TheFiguresStillWalkAfterTenMinutes)
{
    FixedStepNullPlayer player;
    fs::Scene* scene = player.RunScene();
    ASSERT_NE(scene, nullptr) << testing::PrintToString(player.log.lines);
    const fs::EntityHandle figures[] = {scene->FindEntityByName(u8"Gardener"), scene->FindEntityByName(u8"Visitor")};
    const char* const names[] = {"Gardener", "Visitor"};
    constexpr int kFrames = 10 * 60 * 60;
    constexpr int kStandstillFrames = 3 * 60;
    constexpr float kStill = 0.1f;
    core::Float3 anchor[2];
    int anchoredAt[2] = {0, 0};
    int longest[2] = {0, 0};
    int longestEndsAt[2] = {0, 0};
    for (int f = 0; f < 2; ++f)
    {
        ASSERT_TRUE(scene->IsValid(figures[f]));
        anchor[f] = scene->GetWorldPosition(figures[f]);
    }
    for (int frame = 1; frame <= kFrames && player.host.IsRunning(); ++frame)
    {
        player.host.Tick(kFrameTime);
        ASSERT_EQ(player.app.RunningScene(), scene);
        for (int f = 0; f < 2; ++f)
        {
            const core::Float3 p = scene->GetWorldPosition(figures[f]);
            if (std::hypot(p.x - anchor[f].x, p.z - anchor[f].z) > kStill)
            {
                anchor[f] = p;
                anchoredAt[f] = frame;
            }
            if (frame - anchoredAt[f] > longest[f])
            {
                longest[f] = frame - anchoredAt[f];
                longestEndsAt[f] = frame;
            }
        }
    }
    // Laps take about 12 s: fifty of them, and more, in ten minutes.
    for (int f = 0; f < 2; ++f)
    {
        SCOPED_TRACE(names[f]);
        EXPECT_LE(longest[f], kStandstillFrames) << "stood still until frame " << longestEndsAt[f];
        EXPECT_TRUE(player.Logged(std::string("[Info] Script: patrol: ") + names[f] + " lap 40"))
            << testing::PrintToString(player.log.lines);
    }
    for (const std::string& line : player.log.lines)
    {
        EXPECT_EQ(line.find("[Error]"), std::string::npos) << line;
        EXPECT_EQ(line.find("[Warning] Navigation"), std::string::npos) << line;
    }
}

// The sample keeps the debug view off; switched on, one navigation update draws the yard's mesh:
// three edges for every triangle of the zone's mesh, in the mesh colour, and nothing else.
TEST(CourtyardNavigation, WithDebugDrawOnTheDebugBufferHoldsTheZonesEdges)
{
    FixedStepNullPlayer player;
    fs::Scene* scene = player.RunScene();
    ASSERT_NE(scene, nullptr) << testing::PrintToString(player.log.lines);
    auto* system = scene->GetSystem<nav::NavigationSceneSystem>();
    auto* zones = scene->GetSystem<nav::NavMeshZoneComponentManager>();
    ASSERT_TRUE(system && zones);
    ASSERT_EQ(zones->Components().Size(), 1u);
    const foundation::navigation::NavigationZoneResource* yard = nav::ResolveZoneResource(zones->Components()[0]);
    ASSERT_NE(yard, nullptr);
    ASSERT_TRUE(yard->IsValid());
    core::Array<core::Float3> corners;
    yard->mesh.DebugTriangles(corners);
    ASSERT_GT(corners.Size(), 0u);

    foundation::runtime::Context& context = player.host.Ctx();
    auto* navigation = context.GetSubsystem<nav::NavigationSubsystem>();
    auto* render = context.GetSubsystem<engine::render::RenderSubsystem>();
    ASSERT_TRUE(navigation && render);
    EXPECT_FALSE(system->Settings().debugDraw);
    EXPECT_FALSE(system->Settings().debugDrawPaths);
    EXPECT_FALSE(system->Settings().debugDrawBakeStages);
    navigation->Update(kFrameTime);
    EXPECT_FALSE(render->HasDebugScene(*scene) && !render->DebugScene(*scene).LineVertices().IsEmpty());

    system->Settings().debugDraw = true;
    navigation->Update(kFrameTime);
    ASSERT_TRUE(render->HasDebugScene(*scene));
    const foundation::render::debug::DebugDraw& draw = render->DebugScene(*scene);
    EXPECT_EQ(draw.LineVertices().Size(), corners.Size() / 3 * 6);
    const uint32_t meshColour = foundation::render::debug::PackColor(core::Color(0.2f, 0.85f, 1.0f, 1.0f));
    for (const auto& vertex : draw.LineVertices())
        ASSERT_EQ(vertex.color, meshColour);
    EXPECT_TRUE(draw.TextCommands3D().IsEmpty());
    // The yard lies at the origin, so its zone space is the world: every edge lies on the ground
    // within the zone's box.
    for (const auto& vertex : draw.LineVertices())
    {
        ASSERT_LE(std::abs(vertex.position.x), 10.0f);
        ASSERT_LE(std::abs(vertex.position.z), 10.0f);
        ASSERT_LT(std::abs(vertex.position.y), 0.6f);
    }
}

} // namespace
