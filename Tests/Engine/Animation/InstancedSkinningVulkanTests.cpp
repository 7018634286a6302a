// A crowd on the machine's Vulkan device (lavapipe in CI) with the validation layer and its
// synchronization checks on: sixteen Walkers of one instanced mesh, skinned with four poses of the
// walk clip baked by instanced skinning in a scene and extracted as the render subsystem does,
// against Golden/instanced-walkers.png; and one Walker drawn with two different poses differs.
// The goldens are written only by update-goldens.sh beside this file.
#include "Engine/Animation/InstancedSkinning.h"
#include "Engine/Render/Extract.h"
#include "Engine/Render/RenderComponents.h"

#include "WalkerVulkanTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace walker_test;
using engine::animation::InstancedSkinningComponent;
using engine::animation::InstancedSkinningComponentManager;
using engine::render::InstancedMeshComponent;
using engine::render::InstancedMeshComponentManager;

class InstancedSkinningVulkanTest : public WalkerVulkanTest
{
protected:
    // An instanced Walker mesh on a new entity, its instances at `places` taking `poses`, fed by
    // its own instanced skinning of four walk poses.
    InstancedMeshComponent& Crowd(const std::vector<core::Float3>& places, const std::vector<uint32_t>& poses)
    {
        const fs::EntityHandle e = scene.CreateEntity(u8"crowd");
        InstancedMeshComponent& mesh = *scene.GetSystem<InstancedMeshComponentManager>()->Add(e);
        mesh.mesh.SetDirect(core::RefPtr<foundation::geometry::StaticMesh>(walker.Get()));
        mesh.material.SetDirect(assets.cubeMaterial);
        std::vector<core::Float4x4> instances;
        for (const core::Float3& at : places)
            instances.push_back(fr::lit_cube::Translation(at));
        mesh.SetInstances(core::Span<const core::Float4x4>(instances.data(), instances.size()));
        mesh.SetInstancePoses(2, core::Span<const uint32_t>(poses.data(), poses.size()));
        InstancedSkinningComponent& crowd = *scene.GetSystem<InstancedSkinningComponentManager>()->Add(e);
        crowd.skeleton = skeleton.Get();
        crowd.clip = walk.Get();
        crowd.poseCount = 4;
        return mesh;
    }

    // One scene update (the bake), then the frame.
    std::vector<uint8_t> Draw()
    {
        scene.Update(0.0f);
        fr::ExtractedScene extracted(core::DefaultAllocator());
        Extract(extracted);
        const fr::ViewCamera camera = fr::lit_cube::CameraAt({3.6f, 2.2f, 3.0f}, {-0.2f, 0.7f, -1.8f}, kWidth, kHeight);
        return fr::lit_cube::RenderScene(*rig, extracted, camera, kWidth, kHeight);
    }
};

// Four rows of four, each row stepping through the four poses a quarter stride apart.
TEST_F(InstancedSkinningVulkanTest, SixteenWalkersWithFourBakedPosesMatchTheirGolden)
{
    if (!device)
        return;
    std::vector<core::Float3> places;
    std::vector<uint32_t> poses;
    for (int z = 0; z < 4; ++z)
        for (int x = 0; x < 4; ++x)
        {
            places.push_back({(float(x) - 1.5f) * 1.2f, 0.0f, -float(z) * 1.2f});
            poses.push_back(uint32_t(x + z) % 4);
        }
    const InstancedMeshComponent& mesh = Crowd(places, poses);
    const std::vector<uint8_t> pixels = Draw();
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    EXPECT_EQ(mesh.poseCount, 4u);
    EXPECT_EQ(mesh.boneCount, 15u);
    EXPECT_EQ(mesh.Count(), 16u);
    EXPECT_EQ(rig->renderer->MultiMeshSetCount(), 1u) << "one set for the whole crowd";
    EXPECT_EQ(CompareWithGolden("instanced-walkers", pixels), "");
}

// The same Walker at the same place in pose 0 and in pose 2 (half a stride on, the legs crossed
// the other way) gives visibly different frames; pose 0 twice gives the same.
TEST_F(InstancedSkinningVulkanTest, OneWalkerInTwoPosesDrawsDifferently)
{
    if (!device)
        return;
    InstancedMeshComponent& mesh = Crowd({{0.0f, 0.0f, 0.0f}}, {0});
    const std::vector<uint8_t> first = Draw();
    const std::vector<uint8_t> again = Draw();
    const uint32_t two = 2;
    mesh.SetInstancePoses(2, core::Span<const uint32_t>(&two, 1));
    const std::vector<uint8_t> other = Draw();
    ASSERT_EQ(first.size(), size_t(kWidth) * kHeight * 4);
    ASSERT_EQ(other.size(), first.size());
    ASSERT_EQ(again.size(), first.size());
    auto differing = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        uint64_t count = 0;
        for (size_t i = 0; i < a.size(); i += 4)
            count += std::abs(int(a[i]) - int(b[i])) + std::abs(int(a[i + 1]) - int(b[i + 1])) +
                             std::abs(int(a[i + 2]) - int(b[i + 2])) >
                         24
                         ? 1
                         : 0;
        return count;
    };
    EXPECT_GT(differing(first, other), uint64_t(60)) << "the legs and arms moved";
    EXPECT_EQ(differing(first, again), 0u);
}

} // namespace
