// A scene file holding a spline and a follower of it, through both encodings of the scene stream.
// The scene-stream fuzz target's seeds "spline.xml" and "spline.bin" are this scene as written
// (rewritten when ENGINE_WRITE_SPLINE_SEEDS is set).
#include "Engine/Physics/PhysicsSceneBytes.h"
#include "Engine/Spline/SplineComponents.h"
#include "Engine/Spline/SplineDomain.h"
#include "Foundation/Scene/Scene.h"
#include "Support/CategoryWarnings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace es = engine::spline;
using fs::detail::SceneStreamEncoding;

namespace {

// The cart's follower names the rail by this Guid, and the tests use both Guids to find the
// entities again in the scene they read.
constexpr core::Guid kRailId{0x5b0ull, 0x1ull};
constexpr core::Guid kCartId{0x5b0ull, 0x2ull};

// Adds the spline managers itself, and does so first, because the GetSystem results below are
// dereferenced without a check.
void BuildSplineScene(fs::Scene& scene)
{
    es::AddSplineSceneManagers(scene);
    const fs::EntityHandle rail = scene.CreateEntity(kRailId, u8"rail");
    const fs::EntityHandle cart = scene.CreateEntity(kCartId, u8"cart");
    es::SplineComponent& spline = *scene.GetSystem<es::SplineComponentManager>()->Add(rail);
    // The hostile-record test searches for the first stored 6 and takes it to be the second
    // point's x. A change to these coordinates has to keep that true or change the search strings
    // with it.
    for (const core::Float3& p : {core::Float3{0, 0, 0}, core::Float3{6, 0, 0}, core::Float3{6, 0, 6}})
    {
        foundation::spline::SplinePoint point;
        point.position = p;
        spline.points.PushBack(point);
    }
    // Point 2 gets its mode and in handle by hand, while the other two are given only a position.
    spline.points[2].mode = 1;
    spline.points[2].in = {0, 1, -2};
    spline.closed = true;
    // Handles and arc length are derived from the points, so these calls come after the points,
    // the mode and the closed flag are set. The round trip later compares both results with what
    // was read.
    spline.UpdateAutoHandles();
    spline.RebuildArcLength();
    es::PathFollowComponent& follower = *scene.GetSystem<es::PathFollowComponentManager>()->Add(cart);
    follower.spline = fs::EntityRef(kRailId);
    follower.speed = 2.5f;
    follower.distance = 3.0f;
    follower.alignToTangent = false;
}

// Returns the bytes of the seed file, after first overwriting it with the given bytes if the
// variable is set. Its mere presence counts, so a value of "0" rewrites too. A file that cannot be
// opened yields an empty string, which makes the caller's comparison fail.
std::string SplineSeedFile(const char* name, const std::string& written)
{
    const std::string path = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/scene_stream/" + name;
    // The stream is a temporary, destroyed at the end of this statement, so the data is flushed
    // and the file closed before it is opened again for reading.
    if (std::getenv("ENGINE_WRITE_SPLINE_SEEDS"))
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(written.data(), std::streamsize(written.size()));
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(SplineSceneFile, ASplineAndItsFollowerRoundTripThroughBothEncodings)
{
    fs::Scene original{core::DefaultAllocator(), u8"original"};
    BuildSplineScene(original);
    // Refers into the original scene's manager, so that scene has to outlive the loop.
    const es::SplineComponent& authored =
        *original.GetSystem<es::SplineComponentManager>()->Get(original.FindEntity(kRailId));
    for (const SceneStreamEncoding encoding : {SceneStreamEncoding::Binary, SceneStreamEncoding::Xml})
    {
        const bool binary = encoding == SceneStreamEncoding::Binary;
        SCOPED_TRACE(binary ? "binary" : "xml");
        const std::string written = test::SceneBytes(original, encoding);
        fs::Scene read{core::DefaultAllocator(), u8"read"};
        // The managers have to be there before the read, so that both records find one; the
        // unresolved count below checks this.
        es::AddSplineSceneManagers(read);
        ASSERT_EQ(test::ReadScene(written, read), core::ErrorCode::Ok);
        EXPECT_EQ(read.UnresolvedComponents().Size(), 0u);
        read.InitializePendingComponents(); // a stored spline keeps its points
        const es::SplineComponent* spline = read.GetSystem<es::SplineComponentManager>()->Get(read.FindEntity(kRailId));
        ASSERT_NE(spline, nullptr);
        ASSERT_EQ(spline->PointCount(), 3u);
        EXPECT_TRUE(spline->IsClosed());
        // One handle set by hand and one that was not. Both, like the length, must come back
        // exactly, without a tolerance.
        EXPECT_EQ(spline->points[2].in, authored.points[2].in);
        EXPECT_EQ(spline->points[1].out, authored.points[1].out);
        EXPECT_EQ(spline->Length(), authored.Length());
        const es::PathFollowComponent* follower =
            read.GetSystem<es::PathFollowComponentManager>()->Get(read.FindEntity(kCartId));
        ASSERT_NE(follower, nullptr);
        EXPECT_EQ(follower->spline, fs::EntityRef(kRailId));
        EXPECT_EQ(follower->speed, 2.5f);
        EXPECT_EQ(follower->distance, 3.0f);
        EXPECT_TRUE(follower->playing);
        EXPECT_FALSE(follower->alignToTangent);
        // Writing the read scene again must give the same bytes, which also covers stored fields
        // that have no check of their own above.
        EXPECT_EQ(test::SceneBytes(read, encoding), written);
        // Ties the seeds to the current format: a change in the written bytes fails here until the
        // seeds are written anew.
        EXPECT_EQ(SplineSeedFile(binary ? "spline.bin" : "spline.xml", written), written);
    }
}

TEST(SplineSceneFile, AHostileSplineRecordIsRefusedAndTheSceneStillLoads)
{
    // Each edit spoils the spline's record only, in XML and in binary: the scene loads, the rail is
    // there without its spline, the cart keeps its follower, and one Warning names the rail.
    fs::Scene original{core::DefaultAllocator(), u8"original"};
    BuildSplineScene(original);
    const std::string xml = test::SceneBytes(original, SceneStreamEncoding::Xml);
    // The binary form with the first stored 6 (the second point's x) made NaN.
    std::string binaryNan = test::SceneBytes(original, SceneStreamEncoding::Binary);
    const float six = 6.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Looks for the four bytes of the float as they lie in memory, at whatever offset they fall.
    // The NaN that replaces them is also four bytes, so nothing after it shifts.
    const size_t sixAt = binaryNan.find(std::string(reinterpret_cast<const char*>(&six), 4));
    // Has to stop the test, as the memcpy below would otherwise write far outside the string.
    ASSERT_NE(sixAt, std::string::npos);
    std::memcpy(binaryNan.data() + sixAt, &nan, 4);
    // Works on a fresh copy of the XML and changes only the first match. The check is non-fatal
    // because a lambda that returns a value cannot use ASSERT; without a match the text comes back
    // unedited.
    auto edited = [&](const char* stored, const char* hostile) {
        std::string text = xml;
        const size_t at = text.find(stored);
        EXPECT_NE(at, std::string::npos) << xml;
        if (at != std::string::npos)
            text.replace(at, std::strlen(stored), hostile);
        return text;
    };
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // The count edit claims 65537 points while three are stored. 1e39 is a valid number in text
    // but lies above the largest finite float, about 3.4e38.
    const Case cases[] = {
        {"past the point cap", edited("name=\"points\" count=\"3\"", "name=\"points\" count=\"65537\"")},
        {"NaN coordinate", edited("<f32 name=\"x\">6</f32>", "<f32 name=\"x\">nan</f32>")},
        {"infinite coordinate", edited("<f32 name=\"x\">6</f32>", "<f32 name=\"x\">-inf</f32>")},
        {"overflowing coordinate", edited("<f32 name=\"x\">6</f32>", "<f32 name=\"x\">1e39</f32>")},
        {"binary NaN coordinate", binaryNan},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::Scene read{core::DefaultAllocator(), u8"read"};
        es::AddSplineSceneManagers(read);
        // Set up before the read, so that it is listening when the record is refused.
        test::CategoryWarnings warnings(u8"Spline");
        ASSERT_EQ(test::ReadScene(c.bytes, read), core::ErrorCode::Ok);
        const fs::EntityHandle rail = read.FindEntity(kRailId);
        ASSERT_FALSE(rail.IsNull());
        EXPECT_FALSE(read.GetSystem<es::SplineComponentManager>()->HasComponent(rail));
        EXPECT_TRUE(read.GetSystem<es::PathFollowComponentManager>()->HasComponent(read.FindEntity(kCartId)));
        // Fatal, because the next line indexes the first warning.
        ASSERT_EQ(warnings.lines.size(), 1u);
        EXPECT_NE(warnings.lines[0].find("'rail'"), std::string::npos) << warnings.lines[0];
    }
}
