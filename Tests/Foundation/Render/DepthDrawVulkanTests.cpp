// The mesh renderer's depth-like draws (depth prepass, shadow maps, pick passes) on the machine's
// Vulkan device with the validation layer and its synchronization checks on: the variants and
// layouts an opaque and a masked material get, runs that ignore fade, the instance uploads the
// depth prepass shares with the forward pass (and a pick pass never does), the pick id of an
// entity; the sun's cascaded shadows through the whole frame renderer, a cube on a plane read back
// against its golden and checked where the shadow must fall and where the floor stays lit; and the
// local shadow atlas: a static spot and a dynamic point light against their golden, and the static
// tile cache across frames.
#include "Foundation/Materials/Instance.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "GoldenImage.h"
#include "LitCubeScene.h"
#include "TonemappedVulkanTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace foundation::render {
namespace {

using rhi::vulkan::testing_support::VulkanTest;

class DepthDrawVulkanTest : public lit_cube::MeshRigVulkanTest
{
protected:
    std::vector<DrawItem> Items(std::vector<MeshRenderData>& records)
    {
        std::vector<DrawItem> items;
        for (MeshRenderData& record : records)
        {
            record.rendererId = rig->renderer->RendererId();
            items.push_back(DrawItem{0, &record});
        }
        return items;
    }

};

TEST_F(DepthDrawVulkanTest, OpaqueAndMaskedMaterialsGetTheirLayoutsAndGroups)
{
    if (!device)
        return;
    lit_cube::LitCubeAssets assets;
    const core::RefPtr<materials::Material> masked = lit_cube::PbrWithBlend(u8"leaf", materials::BlendMode::Masked);
    std::vector<MeshRenderData> records(2);
    records[0].mesh = &assets.cube;
    records[0].material = assets.cubeMaterial.Get();
    records[1].mesh = &assets.cube;
    records[1].material = masked.Get();
    records[1].category = category::kMasked;
    std::vector<DrawItem> items = Items(records);
    MeshRenderer& renderer = *rig->renderer;
    for (const bool pick : {false, true})
    {
        renderer.PrepareFrame(2, 0);
        RenderRecordContext context;
        context.colorFormat = rhi::TextureFormat::RG32Uint;
        core::Array<ResolvedDraw> out;
        if (pick)
            renderer.ResolvePickIds(context, core::Span<const DrawItem>(items.data(), items.size()), out);
        else
            renderer.ResolveDepthOnly(context, core::Span<const DrawItem>(items.data(), items.size()), out);
        renderer.FinishFrame();
        ASSERT_EQ(out.Size(), 2u) << pick;
        for (const ResolvedDraw& draw : out)
        {
            EXPECT_NE(draw.pipeline, nullptr) << pick;
            EXPECT_EQ(draw.group0, renderer.ShadowViewBindGroup()) << pick;
            EXPECT_EQ(draw.group0HasOffset, 1) << pick;
            EXPECT_EQ(draw.group1, renderer.ObjectBindGroup()) << pick;
            EXPECT_EQ(draw.group3, nullptr) << pick;
            EXPECT_EQ(draw.indexCount, 36u) << pick;
        }
        // The opaque draw binds no material; the masked one its instance for the alpha test.
        EXPECT_EQ(out[0].group2, nullptr) << pick;
        EXPECT_NE(out[1].group2, nullptr) << pick;
        EXPECT_NE(out[0].pipeline, out[1].pipeline) << pick;
    }
}

TEST_F(DepthDrawVulkanTest, RunsIgnoreFadeAndOnlyThePrepassSharesItsInstances)
{
    if (!device)
        return;
    lit_cube::LitCubeAssets assets;
    std::vector<MeshRenderData> records(3);
    for (size_t i = 0; i < records.size(); ++i)
    {
        records[i].mesh = &assets.cube;
        records[i].material = assets.cubeMaterial.Get();
        records[i].entity = 20 + i;
    }
    records[1].fade = 0.5f;
    std::vector<DrawItem> items = Items(records);
    const core::Span<const DrawItem> span(items.data(), items.size());
    MeshRenderer& renderer = *rig->renderer;
    RenderView view;
    view.Bind(nullptr, lit_cube::CameraAt({0, 2, 5}, {0, 0, 0}, 8, 8), ViewSettings{}, nullptr,
              rhi::TextureFormat::RGBA8Unorm, 8, 8);

    struct PassCase
    {
        const char* name;
        ResolveKind kind;
        uint8_t prepass;
        uint8_t sharing;
        uint64_t shares;
    };
    for (const PassCase& c : {PassCase{"pick", ResolveKind::PickIds, 0, 1, 0},
                              PassCase{"shadow", ResolveKind::DepthOnly, 0, 0, 0},
                              PassCase{"prepass", ResolveKind::DepthOnly, 1, 1, 1}})
    {
        renderer.PrepareFrame(3, 0);
        RenderRecordContext context;
        context.view = &view;
        context.colorFormat = rhi::TextureFormat::RG32Uint;
        context.isDepthPrepass = c.prepass;
        context.instanceSharing = c.sharing;
        core::Array<ResolvedDraw> out;
        if (c.kind == ResolveKind::PickIds)
            renderer.ResolvePickIds(context, span, out);
        else
            renderer.ResolveDepthOnly(context, span, out);
        ASSERT_EQ(out.Size(), 1u) << c.name;
        EXPECT_EQ(out[0].instanceCount, 3u) << c.name;
        EXPECT_EQ(out[0].group1, renderer.InstancesBindGroup()) << c.name;
        EXPECT_EQ(renderer.InstShares().Size(), c.shares) << c.name;
        renderer.FinishFrame();
    }

    // A forward run equal to the prepass's (no fade this time) draws from the shared upload.
    records[1].fade = 0.0f;
    renderer.PrepareFrame(3, 0);
    RenderRecordContext prepass;
    prepass.view = &view;
    prepass.isDepthPrepass = 1;
    prepass.instanceSharing = 1;
    core::Array<ResolvedDraw> depth;
    renderer.ResolveDepthOnly(prepass, span, depth);
    const uint32_t used = renderer.InstanceRing().FrameAllocatedSlots();
    EXPECT_EQ(used, 3u);
    RenderRecordContext forward;
    forward.view = &view;
    forward.colorFormat = rhi::TextureFormat::RGBA8Unorm;
    core::Array<ResolvedDraw> lit;
    renderer.Resolve(forward, span, lit);
    ASSERT_EQ(lit.Size(), 1u);
    EXPECT_EQ(renderer.InstanceRing().FrameAllocatedSlots(), used);
    EXPECT_EQ(lit[0].vertexOffset1, depth[0].vertexOffset1);
    renderer.FinishFrame();
}

constexpr uint32_t kShadowWidth = 160;
constexpr uint32_t kShadowHeight = 120;

// The brightness (mean of red, green and blue) of the pixel a world point lands on in a read-back
// of `width` x `height` seen by `camera`; -1 off screen.
int BrightnessAt(const std::vector<uint8_t>& pixels, const ViewCamera& camera, core::Float3 p, uint32_t width,
                 uint32_t height)
{
    const core::Float4x4 m = camera.ViewProjection();
    const float cx = p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0];
    const float cy = p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1];
    const float cw = p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3];
    const float fx = (cx / cw * 0.5f + 0.5f) * float(width);
    const float fy = (0.5f - cy / cw * 0.5f) * float(height);
    if (!(cw > 0.0f) || fx < 0.0f || fy < 0.0f || fx >= float(width) || fy >= float(height) ||
        pixels.size() < size_t(width) * height * 4)
        return -1;
    const uint8_t* q = pixels.data() + (uint64_t(fy) * width + uint64_t(fx)) * 4;
    return (q[0] + q[1] + q[2]) / 3;
}

TEST_F(DepthDrawVulkanTest, ACubeOnAPlaneUnderAShadowCastingSunMatchesItsGolden)
{
    if (!device)
        return;
    ShadowSystem shadowSystem(*device, 2);
    shadowSystem.SetRetireQueue(&rig->retire);
    ShadowSystem* const shadows = &shadowSystem;
    lit_cube::LitCubeAssets assets;
    ExtractedScene scene(core::DefaultAllocator());
    const uint16_t id = rig->renderer->RendererId();
    lit_cube::AddMeshRecord(scene, id, assets.plane, assets.planeMaterial.Get(),
                            lit_cube::Translation({0, -0.5f, 0}), 1)
        ->boundsRadius = 6.0f;
    lit_cube::AddMeshRecord(scene, id, assets.cube, assets.cubeMaterial.Get(), core::Float4x4::Identity(), 2);
    // A low sun from the left and behind throws the cube's shadow across the floor to the front right.
    GpuLight sun;
    sun.type = 0.0f;
    sun.direction = {0.8f, -0.6f, 0.35f};
    sun.color = {1.0f, 0.95f, 0.9f};
    sun.intensity = 3.0f;
    sun.shadowIndex = 0.0f;
    scene.AddLight(sun);
    scene.SetAmbient({0.05f, 0.05f, 0.05f});
    DirectionalShadow shadow;
    shadow.enabled = 1;
    shadow.direction = sun.direction;
    scene.SetDirectionalShadow(shadow);
    SceneShadowSettings settings;
    settings.shadowDistance = 20.0f;
    scene.SetShadowSettings(settings);

    const ViewCamera camera = lit_cube::CameraAt({0.0f, 4.0f, 6.0f}, {0.5f, 0, 0.5f}, kShadowWidth, kShadowHeight);
    const std::vector<uint8_t> pixels =
        lit_cube::RenderScene(*rig, scene, camera, kShadowWidth, kShadowHeight, ViewSettings{}, shadows);
    ASSERT_EQ(pixels.size(), size_t(kShadowWidth) * kShadowHeight * 4);
    EXPECT_EQ(shadows->Generation(), 1u);

    // The shadow of the cube's top centre falls at (0, 0.5, 0) + t x direction with y = -0.5.
    const float t = 1.0f / 0.6f;
    const int shadowed = BrightnessAt(pixels, camera, {0.8f * t * 0.8f, -0.5f, 0.35f * t * 0.8f}, kShadowWidth,
                                      kShadowHeight);
    const int lit = BrightnessAt(pixels, camera, {-2.5f, -0.5f, 1.5f}, kShadowWidth, kShadowHeight);
    ASSERT_GE(shadowed, 0);
    ASSERT_GE(lit, 0);
    EXPECT_LT(shadowed + 30, lit) << "shadowed " << shadowed << " lit " << lit;
    EXPECT_EQ(golden::CompareWithGolden("sun-shadow", pixels, kShadowWidth, kShadowHeight), "");
}

constexpr uint32_t kLocalWidth = 160;
constexpr uint32_t kLocalHeight = 120;

// A spot light and a point light over a floor with two cubes; the spot is static (layer 1), the
// point light dynamic (layer 0). Lights index their first local shadow entry in scene order.
struct LocalShadowScene
{
    explicit LocalShadowScene(uint16_t id) : scene(core::DefaultAllocator())
    {
        lit_cube::AddMeshRecord(scene, id, assets.plane, assets.planeMaterial.Get(),
                                lit_cube::Translation({0, -0.5f, 0}), 1)
            ->boundsRadius = 6.0f;
        left = lit_cube::AddMeshRecord(scene, id, assets.cube, assets.cubeMaterial.Get(),
                                       lit_cube::Translation({-2.0f, 0, 0}), 2);
        right = lit_cube::AddMeshRecord(scene, id, assets.cube, assets.cubeMaterial.Get(),
                                        lit_cube::Translation({2.0f, 0, 0}), 3);
        scene.SetAmbient({0.04f, 0.04f, 0.04f});
        AddSpot({-2.5f, 3.0f, -0.5f}, true, 0.0f);
        AddPoint({3.0f, 1.8f, 1.0f}, false, 1.0f);
    }
    void AddSpot(core::Float3 position, bool isStatic, float shadowIndex)
    {
        LocalShadowCaster caster;
        caster.type = 2;
        caster.position = position;
        caster.direction = core::Normalized(core::Float3{0.3f, -1.0f, 0.2f});
        caster.range = 9.0f;
        caster.outerAngle = 0.7f;
        caster.cached = isStatic ? 1 : 0;
        caster.normalBias = 1.0f;
        caster.depthBias = 0.0015f;
        scene.AddLocalShadowCaster(caster);
        GpuLight light;
        light.type = 2.0f;
        light.position = position;
        light.direction = caster.direction;
        light.range = caster.range;
        light.color = {1.0f, 0.9f, 0.7f};
        light.intensity = 90.0f;
        light.cosInner = std::cos(0.5f);
        light.cosOuter = std::cos(0.7f);
        light.shadowIndex = shadowIndex;
        scene.AddLight(light);
    }
    void AddPoint(core::Float3 position, bool isStatic, float shadowIndex)
    {
        LocalShadowCaster caster;
        caster.type = 1;
        caster.position = position;
        caster.range = 9.0f;
        caster.cached = isStatic ? 1 : 0;
        caster.normalBias = 1.0f;
        caster.depthBias = 0.0015f;
        scene.AddLocalShadowCaster(caster);
        GpuLight light;
        light.type = 1.0f;
        light.position = position;
        light.range = caster.range;
        light.color = {0.6f, 0.7f, 1.0f};
        light.intensity = 60.0f;
        light.shadowIndex = shadowIndex;
        scene.AddLight(light);
    }
    lit_cube::LitCubeAssets assets;
    ExtractedScene scene;
    MeshRenderData* left = nullptr;
    MeshRenderData* right = nullptr;
};

ViewCamera LocalShadowCamera()
{
    return lit_cube::CameraAt({0.0f, 5.0f, 6.0f}, {0, 0, 0}, kLocalWidth, kLocalHeight);
}

TEST_F(DepthDrawVulkanTest, SpotAndPointLightShadowsMatchTheirGolden)
{
    if (!device)
        return;
    ShadowSystem shadows(*device, 2);
    shadows.SetRetireQueue(&rig->retire);
    LocalShadowScene local(rig->renderer->RendererId());
    const std::vector<uint8_t> pixels = lit_cube::RenderScene(*rig, local.scene, LocalShadowCamera(), kLocalWidth,
                                                              kLocalHeight, ViewSettings{}, &shadows);
    ASSERT_EQ(pixels.size(), size_t(kLocalWidth) * kLocalHeight * 4);
    EXPECT_EQ(golden::CompareWithGolden("local-shadows", pixels, kLocalWidth, kLocalHeight), "");
}

int LocalBrightness(const std::vector<uint8_t>& pixels, core::Float3 at)
{
    return BrightnessAt(pixels, LocalShadowCamera(), at, kLocalWidth, kLocalHeight);
}

// Static tiles are cached per frame slot: a caster moving inside a static light redraws only that
// light's tile, which starts from empty depth (the old shadow goes), while the other static light's
// tile keeps the depth drawn frames ago.
TEST_F(DepthDrawVulkanTest, AMovedCasterRedrawsOnlyItsStaticTileFromEmptyDepth)
{
    if (!device)
        return;
    ShadowSystem shadows(*device, 2);
    shadows.SetRetireQueue(&rig->retire);
    ExtractedScene scene(core::DefaultAllocator());
    lit_cube::LitCubeAssets assets;
    const uint16_t id = rig->renderer->RendererId();
    lit_cube::AddMeshRecord(scene, id, assets.plane, assets.planeMaterial.Get(), lit_cube::Translation({0, -0.5f, 0}),
                            1)
        ->boundsRadius = 6.0f;
    MeshRenderData* mover = lit_cube::AddMeshRecord(scene, id, assets.cube, assets.cubeMaterial.Get(),
                                                    lit_cube::Translation({-3.0f, 0, 0}), 2);
    lit_cube::AddMeshRecord(scene, id, assets.cube, assets.cubeMaterial.Get(), lit_cube::Translation({3.0f, 0, 0}), 3);
    scene.SetAmbient({0.04f, 0.04f, 0.04f});
    // Two static spots straight down, each over its cube and out of the other's reach.
    for (const float x : {-3.0f, 3.0f})
    {
        LocalShadowCaster caster;
        caster.type = 2;
        caster.position = {x - 0.8f, 3.0f, 0.0f};
        caster.direction = core::Normalized(core::Float3{0.35f, -1.0f, 0.0f});
        caster.range = 4.5f;
        caster.outerAngle = 0.75f;
        caster.cached = 1;
        caster.normalBias = 1.0f;
        caster.depthBias = 0.0015f;
        scene.AddLocalShadowCaster(caster);
        GpuLight light;
        light.type = 2.0f;
        light.position = caster.position;
        light.direction = caster.direction;
        light.range = caster.range;
        light.color = {1.0f, 1.0f, 1.0f};
        light.intensity = 160.0f;
        light.cosInner = std::cos(0.55f);
        light.cosOuter = std::cos(0.75f);
        light.shadowIndex = x < 0.0f ? 0.0f : 1.0f;
        scene.AddLight(light);
    }
    RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, nullptr, &shadows);
    uint32_t frameIndex = 0;
    auto render = [&]() {
        return lit_cube::RenderScene(*rig, scene, LocalShadowCamera(), kLocalWidth, kLocalHeight, ViewSettings{},
                                     &shadows, &frame, frameIndex++);
    };
    // The shadows of both cubes fall to their right (+x) on the floor.
    const core::Float3 oldShadow{-2.25f, -0.5f, 0.0f};
    const core::Float3 otherShadow{3.75f, -0.5f, 0.0f};
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 4; ++i)
        pixels = render();
    EXPECT_TRUE(frame.RedrawDraws().IsEmpty()) << "both static tiles are cached";
    const int shadowedBefore = LocalBrightness(pixels, oldShadow);
    const int otherBefore = LocalBrightness(pixels, otherShadow);
    const int litFloor = LocalBrightness(pixels, {-2.25f, -0.5f, -0.8f});
    EXPECT_LT(shadowedBefore + 20, litFloor) << shadowedBefore << " " << litFloor;

    // The cube moves back inside its light's range; only that light's tile is owed redraws.
    mover->world = lit_cube::Translation({-3.0f, 0, -1.6f});
    mover->boundsCenter = {-3.0f, 0, -1.6f};
    for (int i = 0; i < 4; ++i)
    {
        pixels = render();
        EXPECT_LE(frame.RedrawDraws().Size(), 1u) << i;
    }
    EXPECT_TRUE(frame.RedrawDraws().IsEmpty()) << "the countdown ran out";
    EXPECT_GT(LocalBrightness(pixels, oldShadow), shadowedBefore + 20) << "the old shadow is gone";
    EXPECT_NEAR(LocalBrightness(pixels, otherShadow), otherBefore, 2) << "the other static tile kept its depth";
}

TEST(DepthDrawPickIdTest, PickIdsAreSlotPlusOneWithTheGeneration)
{
    struct PickCase
    {
        uint64_t entity;
        uint32_t pickId;
        uint32_t generation;
    };
    for (const PickCase& c : {PickCase{(uint64_t(3) << 32) | 41u, 42, 3}, PickCase{0, 0, 0},
                              PickCase{uint64_t(7) << 32, 1, 7}})
    {
        uint32_t pickId = 99;
        uint32_t generation = 99;
        MeshRenderer::PickIdFor(c.entity, pickId, generation);
        EXPECT_EQ(pickId, c.pickId) << c.entity;
        EXPECT_EQ(generation, c.generation) << c.entity;
    }
}

} // namespace
} // namespace foundation::render
