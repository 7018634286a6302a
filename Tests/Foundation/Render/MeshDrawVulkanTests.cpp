// Mesh draws through the whole frame renderer on the machine's Vulkan device (lavapipe in CI)
// with the validation layer and its synchronization checks on: a hand-built lit cube on a plane
// through the straight path, and a grid of 100 equal cubes through the instanced path, read back
// and checked where the cube, the floor and the background must land.
#include "Foundation/Materials/Instance.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "GoldenImage.h"
#include "LitCubeScene.h"
#include "TonemappedVulkanTest.h"

#include <gtest/gtest.h>

#include <cstring>

namespace foundation::render {
namespace {

using rhi::vulkan::testing_support::VulkanTest;

constexpr uint32_t kWidth = 256;
constexpr uint32_t kHeight = 144;

class MeshDrawVulkanTest : public lit_cube::MeshRigVulkanTest
{
protected:
    static const uint8_t* At(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y)
    {
        return pixels.data() + (uint64_t(y) * kWidth + x) * 4;
    }
    static bool IsClear(const uint8_t* p) { return p[0] == 26 && p[1] == 26 && p[2] == 38; }

};

TEST_F(MeshDrawVulkanTest, ALitCubeOnAPlaneMatchesItsGolden)
{
    if (!device)
        return;
    lit_cube::LitCubeAssets assets;
    ExtractedScene scene(core::DefaultAllocator());
    lit_cube::FillLitCube(scene, rig->renderer->RendererId(), assets);
    const std::vector<uint8_t> pixels =
        lit_cube::RenderScene(*rig, scene, lit_cube::CameraAt({2.2f, 1.8f, 3.0f}, {0, 0, 0}, kWidth, kHeight), kWidth,
                              kHeight);
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    // The sky above the floor's far edge stays the clear colour; the centre is the red cube, the
    // bottom corner the grey floor.
    EXPECT_TRUE(IsClear(At(pixels, 2, 2)));
    const uint8_t* cube = At(pixels, kWidth / 2, kHeight / 2);
    EXPECT_FALSE(IsClear(cube));
    EXPECT_GT(cube[0], cube[1] + 20) << int(cube[0]) << " " << int(cube[1]) << " " << int(cube[2]);
    const uint8_t* floor = At(pixels, 10, kHeight - 4);
    EXPECT_FALSE(IsClear(floor));
    EXPECT_NEAR(floor[0], floor[1], 40);
    EXPECT_EQ(golden::CompareWithGolden("cube-straight", pixels, kWidth, kHeight), "");
}

TEST_F(MeshDrawVulkanTest, AGridOfEqualCubesMatchesItsGolden)
{
    if (!device)
        return;
    lit_cube::LitCubeAssets assets;
    ExtractedScene scene(core::DefaultAllocator());
    lit_cube::FillCubeGrid(scene, rig->renderer->RendererId(), assets);
    const std::vector<uint8_t> pixels = lit_cube::RenderScene(
        *rig, scene, lit_cube::CameraAt({0.0f, 14.0f, 16.0f}, {0, 0, 0}, kWidth, kHeight), kWidth, kHeight);
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    uint32_t red = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
        {
            const uint8_t* p = At(pixels, x, y);
            red += p[0] > p[1] + 20 ? 1 : 0;
        }
    // A hundred cubes cover a good part of the view; far fewer would mean instances went missing.
    EXPECT_GT(red, kWidth * kHeight / 8);
    EXPECT_GT(rig->renderer->SharedInstanceCount(), 0u);
    EXPECT_EQ(golden::CompareWithGolden("cube-grid-instanced", pixels, kWidth, kHeight), "");
}

// Resolves one forward run of `records` in a frame of its own and returns the draws.
std::vector<ResolvedDraw> ResolveRun(MeshRenderer& renderer, std::vector<MeshRenderData>& records)
{
    std::vector<DrawItem> items;
    for (MeshRenderData& record : records)
        items.push_back(DrawItem{0, &record});
    renderer.PrepareFrame(static_cast<uint32_t>(items.size()), 0);
    RenderRecordContext context;
    context.colorFormat = rhi::TextureFormat::RGBA8Unorm;
    core::Array<ResolvedDraw> out;
    renderer.Resolve(context, core::Span<const DrawItem>(items.data(), items.size()), out);
    renderer.FinishFrame();
    return std::vector<ResolvedDraw>(out.begin(), out.end());
}

std::vector<uint32_t> InstanceCounts(const std::vector<ResolvedDraw>& draws)
{
    std::vector<uint32_t> counts;
    for (const ResolvedDraw& draw : draws)
        counts.push_back(draw.instanceCount);
    return counts;
}

TEST_F(MeshDrawVulkanTest, RunsOfEqualRecordsBecomeInstancedDraws)
{
    if (!device)
        return;
    lit_cube::LitCubeAssets assets;
    MaterialPropertyOverride tint;
    tint.slot = 0;
    tint.valueSize = 16;
    tint.value = {0.0f, 1.0f, 0.0f, 1.0f};
    tint.name = u8"BaseColor";
    struct RunCase
    {
        const char* name;
        uint16_t category;
        std::vector<float> fades;
        int overriddenItem; // -1: none
        std::vector<uint32_t> instanceCounts;
    };
    const RunCase cases[] = {
        {"three equal opaque items", category::kOpaque, {0, 0, 0}, -1, {3}},
        {"a faded middle item", category::kOpaque, {0, 0.5f, 0}, -1, {1, 1, 1}},
        {"an item with overrides", category::kOpaque, {0, 0, 0, 0, 0}, 2, {2, 1, 2}},
        {"a transparent run", category::kTransparent, {0, 0, 0}, -1, {1, 1, 1}},
    };
    for (const RunCase& c : cases)
    {
        std::vector<MeshRenderData> records(c.fades.size());
        for (size_t i = 0; i < records.size(); ++i)
        {
            records[i].category = c.category;
            records[i].mesh = &assets.cube;
            records[i].material = assets.cubeMaterial.Get();
            records[i].fade = c.fades[i];
            records[i].entity = 10 + i;
        }
        if (c.overriddenItem >= 0)
        {
            records[c.overriddenItem].overrides = &tint;
            records[c.overriddenItem].overrideCount = 1;
            records[c.overriddenItem].overrideRevision = 1;
        }
        const std::vector<ResolvedDraw> draws = ResolveRun(*rig->renderer, records);
        EXPECT_EQ(InstanceCounts(draws), c.instanceCounts) << c.name;
        for (const ResolvedDraw& draw : draws)
        {
            EXPECT_NE(draw.pipeline, nullptr) << c.name;
            EXPECT_EQ(draw.group1, draw.instanceCount > 1 ? rig->renderer->InstancesBindGroup()
                                                          : rig->renderer->ObjectBindGroup())
                << c.name;
            EXPECT_EQ(draw.indexCount, 36u) << c.name;
        }
    }
}

TEST_F(MeshDrawVulkanTest, SubMeshesTakeTheirSlotsMaterialsAndLevels)
{
    if (!device)
        return;
    lit_cube::LitCubeAssets assets;
    // Two sub-meshes: faces 0-1 in slot 0, the rest in slot 5 (past the record's two slots).
    assets.cube.subMeshes.PushBack(geometry::SubMesh{0, 12, 0, 0});
    assets.cube.subMeshes.PushBack(geometry::SubMesh{12, 24, 5, 0});
    const core::RefPtr<materials::Material> second =
        materials::CreatePBR(u8"second", core::Float4(0, 0, 1, 1), 0.0f, 0.5f, u8"forward");
    const core::RefPtr<materials::Material> slots[2] = {assets.cubeMaterial, second};
    MaterialPropertyOverride tint;
    tint.valueSize = 16;
    tint.value = {0.0f, 1.0f, 0.0f, 1.0f};
    tint.name = u8"BaseColor";

    std::vector<MeshRenderData> records(1);
    MeshRenderData& record = records[0];
    record.mesh = &assets.cube;
    record.material = assets.cubeMaterial.Get();
    record.materials = slots;
    record.materialCount = 2;
    record.entity = 77;
    record.overrides = &tint;
    record.overrideCount = 1;
    record.overrideRevision = 1;
    std::vector<ResolvedDraw> draws = ResolveRun(*rig->renderer, records);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].indexCount, 12u);
    EXPECT_EQ(draws[1].indexCount, 24u);
    EXPECT_EQ(draws[1].indexOffset - draws[0].indexOffset, 12u * 4u);
    // Slot 5 falls back to slot 0: its material and its override instance.
    EXPECT_EQ(draws[1].group2, draws[0].group2);
    const MeshRenderer::OverrideInstance* slot0 = rig->renderer->FindOverrideInstance(record, 0);
    ASSERT_NE(slot0, nullptr);
    EXPECT_EQ(slot0->materialUid, assets.cubeMaterial->Uid());
    EXPECT_EQ(rig->renderer->FindOverrideInstance(record, 5), nullptr);
    EXPECT_EQ(rig->renderer->OverrideInstanceCount(), 1u);

    // The instance is refilled only when the override revision moves.
    const materials::MaterialPropertyDef* baseColor = assets.cubeMaterial->FindProperty(u8"BaseColor");
    ASSERT_NE(baseColor, nullptr);
    auto filledGreen = [&] {
        float value[4] = {};
        std::memcpy(value, slot0->instance->UniformData().Data() + baseColor->offset, sizeof(value));
        return value[0] == 0.0f && value[1] == 1.0f;
    };
    EXPECT_TRUE(filledGreen());
    tint.value = {1.0f, 0.0f, 0.0f, 1.0f};
    ResolveRun(*rig->renderer, records);
    EXPECT_TRUE(filledGreen());
    record.overrideRevision = 2;
    ResolveRun(*rig->renderer, records);
    EXPECT_FALSE(filledGreen());

    // Another material in the overridden slot: a new instance, the old one's GPU objects retired.
    const uint64_t retiredGroups = rig->renderer->RetiredBindGroupCount();
    const uint64_t retiredBuffers = rig->renderer->RetiredBufferCount();
    const core::RefPtr<materials::Material> replaced[2] = {second, second};
    record.materials = replaced;
    record.material = second.Get();
    draws = ResolveRun(*rig->renderer, records);
    ASSERT_EQ(draws.size(), 2u);
    slot0 = rig->renderer->FindOverrideInstance(record, 0);
    ASSERT_NE(slot0, nullptr);
    EXPECT_EQ(slot0->materialUid, second->Uid());
    EXPECT_EQ(rig->renderer->RetiredBindGroupCount(), retiredGroups + 1);
    EXPECT_EQ(rig->renderer->RetiredBufferCount(), retiredBuffers + 1);

    // Level 1 of two, whose sub-meshes are empty, draws nothing; level 0 draws.
    assets.cube.lodCount = 2;
    assets.cube.lodCoverage.PushBack(1.0f);
    assets.cube.lodCoverage.PushBack(0.5f);
    assets.cube.lodSubMeshes.PushBack(geometry::SubMesh{0, 0, 0, 0});
    assets.cube.lodSubMeshes.PushBack(geometry::SubMesh{0, 0, 0, 0});
    record.overrides = nullptr;
    record.overrideCount = 0;
    record.forceLod = 1;
    EXPECT_TRUE(ResolveRun(*rig->renderer, records).empty());
    record.forceLod = 0;
    EXPECT_EQ(ResolveRun(*rig->renderer, records).size(), 2u);
}

} // namespace
} // namespace foundation::render
