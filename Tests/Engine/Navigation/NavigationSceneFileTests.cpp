// A scene file holding a navigation zone, an agent and the scene's navigation settings, through
// both encodings of the scene stream. The scene-stream fuzz target's seeds "navigation.xml" and
// "navigation.bin" are this scene as written (rewritten when ENGINE_WRITE_NAVIGATION_SEEDS is set).
#include "Engine/Navigation/NavigationComponents.h"
#include "Engine/Navigation/NavigationDomain.h"
#include "Engine/Navigation/NavigationSceneSystem.h"
#include "Engine/Physics/PhysicsSceneBytes.h"
#include "Foundation/Scene/Scene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fr = foundation::resource;
namespace en = engine::navigation;
using fs::detail::SceneStreamEncoding;

namespace {

// Fixed ids serve two purposes: the entities can be found again in the scene that was read, and
// the written bytes stay the same from run to run, which the comparison with the seed files needs.
constexpr core::Guid kZoneId{0xa71ull, 0x1ull};
constexpr core::Guid kAgentId{0xa71ull, 0x2ull};
constexpr core::Guid kAssetId{0xa71ull, 0x99ull};

void BuildNavigationScene(fs::Scene& scene)
{
    // The managers must come first, since the GetSystem results below are dereferenced without a
    // check.
    en::AddNavigationSceneManagers(scene);
    const fs::EntityHandle area = scene.CreateEntity(kZoneId, u8"area");
    const fs::EntityHandle walker = scene.CreateEntity(kAgentId, u8"walker");
    en::NavMeshZoneComponent& zone = *scene.GetSystem<en::NavMeshZoneComponentManager>()->Add(area);
    zone.extents = {12, 4, 8};
    zone.cellSize = 0.25f;
    zone.agentMaxSlopeDegrees = 35;
    zone.zone = fr::Ref<foundation::navigation::NavigationZoneResource>(kAssetId);
    en::NavAgentComponent& agent = *scene.GetSystem<en::NavAgentComponentManager>()->Add(walker);
    // maxAcceleration is deliberately absent here: it keeps its default 8, the text that the
    // damaged record test looks for.
    agent.radius = 0.4f;
    agent.maxSpeed = 5;
    agent.moveEntity = false;
    agent.stopDistance = 0.5f;
    en::NavigationSceneSettings& settings = scene.GetSystem<en::NavigationSceneSystem>()->Settings();
    settings.debugDraw = true;
    settings.debugDrawBakeStages = true;
}

// Rewrites the seed if asked to, then reads it back in either case. A missing file gives an empty
// string, so the caller's comparison fails rather than being skipped.
std::string NavigationSeedFile(const char* name, const std::string& written)
{
    const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/scene_stream/" + name;
    // The stream is a temporary that closes at the end of this statement, so the read below sees
    // the complete file. Binary mode keeps line ends untouched, as the comparison is byte for
    // byte.
    if (std::getenv("ENGINE_WRITE_NAVIGATION_SEEDS"))
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(written.data(), std::streamsize(written.size()));
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(NavigationSceneFile, ZonesAgentsAndSettingsRoundTripThroughBothEncodings)
{
    fs::Scene original{core::DefaultAllocator(), u8"original"};
    BuildNavigationScene(original);
    for (const SceneStreamEncoding encoding : {SceneStreamEncoding::Binary, SceneStreamEncoding::Xml})
    {
        const bool binary = encoding == SceneStreamEncoding::Binary;
        SCOPED_TRACE(binary ? "binary" : "xml");
        const std::string written = test::SceneBytes(original, encoding);
        fs::Scene read{core::DefaultAllocator(), u8"read"};
        en::AddNavigationSceneManagers(read);
        ASSERT_EQ(test::ReadScene(written, read), core::ErrorCode::Ok);
        // Zero here means that both component records found a manager in the new scene.
        EXPECT_EQ(read.UnresolvedComponents().Size(), 0u);
        const en::NavMeshZoneComponent* zone =
            read.GetSystem<en::NavMeshZoneComponentManager>()->Get(read.FindEntity(kZoneId));
        ASSERT_NE(zone, nullptr);
        EXPECT_EQ(zone->extents, core::Float3(12, 4, 8));
        EXPECT_EQ(zone->cellSize, 0.25f);
        EXPECT_EQ(zone->agentMaxSlopeDegrees, 35.0f);
        EXPECT_EQ(zone->zone.AssetGuid(), kAssetId);
        const en::NavAgentComponent* agent =
            read.GetSystem<en::NavAgentComponentManager>()->Get(read.FindEntity(kAgentId));
        ASSERT_NE(agent, nullptr);
        EXPECT_EQ(agent->radius, 0.4f);
        EXPECT_EQ(agent->maxSpeed, 5.0f);
        EXPECT_FALSE(agent->moveEntity);
        EXPECT_EQ(agent->stopDistance, 0.5f);
        const en::NavigationSceneSettings& settings = read.GetSystem<en::NavigationSceneSystem>()->Settings();
        EXPECT_TRUE(settings.debugDraw);
        EXPECT_FALSE(settings.debugDrawPaths);
        EXPECT_TRUE(settings.debugDrawBakeStages);
        // Writing the scene that was read must give the same bytes. This also covers what the
        // checks above leave out, such as the agent's height.
        EXPECT_EQ(test::SceneBytes(read, encoding), written);
        // Any change to the stream format or to the scene built above fails here until the seeds
        // are rewritten.
        EXPECT_EQ(NavigationSeedFile(binary ? "navigation.bin" : "navigation.xml", written), written);
    }
}

// A damaged agent record fails the load and leaves no half-read agent behind.
TEST(NavigationSceneFile, ATruncatedAgentRecordFailsTheLoad)
{
    fs::Scene original{core::DefaultAllocator(), u8"original"};
    BuildNavigationScene(original);
    std::string written = test::SceneBytes(original, SceneStreamEncoding::Xml);
    const std::string stored = "<f32 name=\"maxAcceleration\">8</f32>";
    const size_t at = written.find(stored);
    // Without this stop, a change in how numbers are written would leave nothing to damage.
    ASSERT_NE(at, std::string::npos) << written;
    // The XML stays well formed, so the failure has to come from reading "fast" as a number. The
    // fields before it, radius among them, have already been read by then.
    written.replace(at, stored.size(), "<f32 name=\"maxAcceleration\">fast</f32>");
    fs::Scene read{core::DefaultAllocator(), u8"read"};
    en::AddNavigationSceneManagers(read);
    EXPECT_NE(test::ReadScene(written, read), core::ErrorCode::Ok);
    const fs::EntityHandle walker = read.FindEntity(kAgentId);
    // Whether the entity itself survives the failed load is left open; if it does, it must have no
    // agent. The null test comes first, so the manager is asked only about a real entity.
    EXPECT_TRUE(walker.IsNull() || !read.GetSystem<en::NavAgentComponentManager>()->HasComponent(walker));
}
