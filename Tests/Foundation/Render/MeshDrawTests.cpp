// The parts of the mesh draws that need no pipelines, on a null device: the level-of-detail
// functions and SelectLod with its per-view history, the previous world matrices kept per scene
// and entity, the instance-share key and the capped dropped-batch warning.
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Materials/System.h"
#include "Foundation/MaterialsPipelineCache/PipelineStateCache.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/Lod.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/Render/Views.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace foundation::render {
namespace {

using mesh_test::MeshRendererRig;

// Four levels with thresholds {x, 0.5, 0.25, 0.1}.
void FourLevels(geometry::StaticMesh& mesh)
{
    mesh.lodCount = 4;
    for (const float coverage : {1.0f, 0.5f, 0.25f, 0.1f})
        mesh.lodCoverage.PushBack(coverage);
}

// A camera whose projection[1][1] is 1, at the origin looking down -Z.
ViewCamera UnitCamera(bool perspective)
{
    ViewCamera camera;
    camera.projection = perspective ? core::Float4x4::PerspectiveFovRH(1.5707964f, 1.0f, 0.1f, 100.0f)
                                    : core::Float4x4::OrthographicRH(2.0f, 2.0f, 0.1f, 100.0f);
    return camera;
}

TEST(MeshLodTest, ThresholdsAndHysteresisGiveTheLevels)
{
    geometry::StaticMesh mesh;
    FourLevels(mesh);
    struct PickCase
    {
        float coverage;
        uint32_t level;
    };
    for (const PickCase& c : {PickCase{0.6f, 0}, PickCase{0.3f, 1}, PickCase{0.2f, 2}, PickCase{0.05f, 3}})
        EXPECT_EQ(PickLodLevel(mesh, c.coverage), c.level) << c.coverage;
    EXPECT_EQ(PickLodLevel(mesh, std::nanf("")), 0u);

    struct BandCase
    {
        float coverage;
        uint32_t current;
        uint32_t expected;
    };
    for (const BandCase& c : {BandCase{0.51f, 1, 1}, BandCase{0.53f, 1, 0}, BandCase{0.49f, 0, 0},
                              BandCase{0.47f, 0, 1}})
        EXPECT_EQ(ApplyLodHysteresis(mesh, c.coverage, PickLodLevel(mesh, c.coverage), c.current), c.expected)
            << c.coverage << " from " << c.current;

    geometry::StaticMesh single;
    EXPECT_EQ(PickLodLevel(single, 0.0f), 0u);
    EXPECT_EQ(ApplyLodHysteresis(single, 0.0f, 0, 3), 0u);
}

TEST(MeshLodTest, CoverageFollowsDistanceBiasAndProjection)
{
    const ViewCamera perspective = UnitCamera(true);
    EXPECT_NEAR(LodCoverageFor(perspective, {0, 0, -4}, 1.0f, 0.0f), 0.25f, 1e-5f);
    EXPECT_NEAR(LodCoverageFor(perspective, {0, 0, -4}, 1.0f, 1.0f), 0.125f, 1e-5f);
    EXPECT_NEAR(LodCoverageFor(perspective, {0, 0, -4}, 1.0f, -1.0f), 0.5f, 1e-5f);
    // At or behind the camera plane: 0.001 in front.
    EXPECT_NEAR(LodCoverageFor(perspective, {0, 0, 3}, 1.0f, 0.0f), 1000.0f, 0.5f);
    EXPECT_NEAR(LodCoverageFor(perspective, {0, 0, 0}, 1.0f, 0.0f), 1000.0f, 0.5f);
    const ViewCamera ortho = UnitCamera(false);
    EXPECT_FLOAT_EQ(LodCoverageFor(ortho, {0, 0, -4}, 0.5f, 0.0f), LodCoverageFor(ortho, {0, 0, -90}, 0.5f, 0.0f));
    EXPECT_FLOAT_EQ(LodCoverageFor(ortho, {0, 0, -4}, 0.5f, 0.0f), 0.5f);
}

TEST(MeshLodTest, SelectLodKeepsAHistoryPerViewAndRecord)
{
    MeshRendererRig rig;
    MeshRenderer& renderer = *rig.renderer;
    geometry::StaticMesh mesh;
    FourLevels(mesh);
    RenderView viewA;
    RenderView viewB;
    viewA.Bind(nullptr, UnitCamera(true), ViewSettings{}, nullptr, rhi::TextureFormat::RGBA8Unorm, 4, 4);
    viewB.Bind(nullptr, UnitCamera(true), ViewSettings{}, nullptr, rhi::TextureFormat::RGBA8Unorm, 4, 4);
    RenderRecordContext context;
    MeshRenderData record;
    record.mesh = &mesh;
    record.boundsRadius = 1.0f;

    // Without levels, without a mesh, forced or without a view: no history.
    geometry::StaticMesh flat;
    MeshRenderData flatRecord = record;
    flatRecord.mesh = &flat;
    context.view = &viewA;
    EXPECT_EQ(renderer.SelectLod(context, flatRecord), 0u);
    flat.lodCount = 0;
    EXPECT_EQ(renderer.SelectLod(context, flatRecord), 0u);
    flatRecord.mesh = nullptr;
    EXPECT_EQ(renderer.SelectLod(context, flatRecord), 0u);
    geometry::StaticMesh three;
    three.lodCount = 3;
    MeshRenderData forced = record;
    forced.mesh = &three;
    forced.forceLod = 7;
    EXPECT_EQ(renderer.SelectLod(context, forced), 2u);
    context.view = nullptr;
    EXPECT_EQ(renderer.SelectLod(context, record), 3u);
    EXPECT_EQ(renderer.LodHistory().Size(), 0u);

    // Coverage 1 / 1.96 = 0.51: level 0 fresh, then held at 1 once the history says 1.
    context.view = &viewA;
    record.boundsCenter = {0, 0, -1.96f};
    EXPECT_EQ(renderer.SelectLod(context, record), 0u);
    EXPECT_EQ(renderer.LodHistory().Size(), 1u);
    record.boundsCenter = {0, 0, -3.3f}; // 0.30: level 1
    EXPECT_EQ(renderer.SelectLod(context, record), 1u);
    record.boundsCenter = {0, 0, -1.96f};
    EXPECT_EQ(renderer.SelectLod(context, record), 1u);
    record.boundsCenter = {0, 0, -1.887f}; // 0.53
    EXPECT_EQ(renderer.SelectLod(context, record), 0u);

    // Records without an entity share the mesh's entry in one view; another view has its own.
    MeshRenderData other = record;
    EXPECT_EQ(renderer.SelectLod(context, other), 0u);
    EXPECT_EQ(renderer.LodHistory().Size(), 1u);
    context.view = &viewB;
    renderer.SelectLod(context, record);
    EXPECT_EQ(renderer.LodHistory().Size(), 2u);
    other.entity = 42;
    renderer.SelectLod(context, other);
    EXPECT_EQ(renderer.LodHistory().Size(), 3u);

    // Past 65,536 entries the history starts over with the one record.
    for (uint64_t key = 0; renderer.LodHistory().Size() < MeshRenderer::kMaxLodHistory + 1; ++key)
        renderer.LodHistory().InsertOrAssign(0xABC00000000ull + key, 0);
    renderer.SelectLod(context, record);
    EXPECT_EQ(renderer.LodHistory().Size(), 1u);
}

TEST(MeshMotionTest, PreviousWorldsArePerSceneAndEntityHandle)
{
    MeshRendererRig rig;
    MeshRenderer& renderer = *rig.renderer;
    auto moved = [](float x) {
        core::Float4x4 m;
        m.m[3][0] = x;
        return m;
    };
    auto same = [](const core::Float4x4& a, const core::Float4x4& b) {
        return std::memcmp(a.Data(), b.Data(), sizeof(float) * 16) == 0;
    };
    // Two scenes whose entities have the same slot (low 32 bits), and a slot reused with a new
    // generation in the high bits.
    const uint64_t slot7 = (uint64_t(1) << 32) | 7;
    const uint64_t slot7Reused = (uint64_t(2) << 32) | 7;
    EXPECT_TRUE(same(renderer.PrevWorldFor(1, slot7, moved(1)), moved(1)));
    EXPECT_TRUE(same(renderer.PrevWorldFor(2, slot7, moved(2)), moved(2)));
    EXPECT_TRUE(same(renderer.PrevWorldFor(1, 1000, moved(3)), moved(3))); // first frame: previous = world
    renderer.FinishFrame();

    EXPECT_TRUE(same(renderer.PrevWorldFor(1, slot7, moved(10)), moved(1)));
    EXPECT_TRUE(same(renderer.PrevWorldFor(2, slot7, moved(20)), moved(2)));
    EXPECT_TRUE(same(renderer.PrevWorldFor(1, slot7Reused, moved(30)), moved(30)));
    // No entity: no identity to carry motion by.
    EXPECT_TRUE(same(renderer.PrevWorldFor(1, 0, moved(40)), moved(40)));
    renderer.FinishFrame();
    EXPECT_TRUE(same(renderer.PrevWorldFor(1, slot7, moved(11)), moved(10)));
    // Slot 1000 was not drawn last frame: it has no history now.
    EXPECT_TRUE(same(renderer.PrevWorldFor(1, 1000, moved(4)), moved(4)));
}

TEST(MeshDrawWarningTest, DroppedBatchWarningsStopAfterTheEighth)
{
    MeshRenderer::ResetInstanceRingWarningsForTesting();
    mesh_test::LogCapture log;
    for (uint32_t i = 0; i < 9; ++i)
        MeshRenderer::WarnInstanceRingFull("forward", 100 + i, 7);
    ASSERT_EQ(log.lines.size(), 8u);
    EXPECT_EQ(log.lines[0], "[MeshRenderer] the instance ring is full: a forward batch of 100 instances was dropped "
                            "(7 slots already used this frame).");
    EXPECT_EQ(log.lines[7], "[MeshRenderer] the instance ring is full: a forward batch of 107 instances was dropped "
                            "(7 slots already used this frame). Further such warnings suppressed.");
    MeshRenderer::ResetInstanceRingWarningsForTesting();
}

TEST(MeshDrawWarningTest, InstanceShareKeyIsFnvOverWholeWords)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (const uint64_t v : {uint64_t(0x10), uint64_t(0x20), uint64_t(0x30)})
        h = (h ^ v) * 0x100000001B3ull;
    EXPECT_EQ(MeshRenderer::InstShareKey(reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(0x20),
                                         reinterpret_cast<void*>(0x30)),
              h);
}

} // namespace
} // namespace foundation::render
