// What the lavapipe tests of animated Walkers share: the mesh renderer on the fixture's Vulkan
// device (validation and its synchronization checks on), the lit-cube scenes' floor, lights and
// materials, the Walker's skeleton (with its name map), clips and skinned mesh, a scene with the
// mesh components and every animation system, the frame drawn from what extraction gives the
// renderer, and the goldens in Golden/ beside this file, written only by update-goldens.sh.
#pragma once

#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Render/Extract.h"
#include "Engine/Render/RenderComponents.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"
#include "Foundation/Scene/Scene.h"

#include "../../Foundation/Render/LitCubeScene.h"
#include "Support/GoldenImage.h"
#include "Support/WalkerRig.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace walker_test {

namespace core = foundation::core;
namespace fr = foundation::render;
namespace fs = foundation::scene;

constexpr uint32_t kWidth = 256;
constexpr uint32_t kHeight = 160;

inline std::string CompareWithGolden(const char* name, const std::vector<uint8_t>& rgba)
{
    return ::test::CompareWithGolden(std::string(ENGINE_TEST_DATA_DIR) + "/Engine/Animation/Golden/" + name + ".png",
                                     rgba.data(), rgba.size(), kWidth, kHeight, "ENGINE_WRITE_ANIMATION_GOLDENS",
                                     "Tests/Engine/Animation/update-goldens.sh");
}

class WalkerVulkanTest : public foundation::rhi::vulkan::testing_support::VulkanTest
{
protected:
    void SetUp() override
    {
        VulkanTest::SetUp();
        if (!device)
            return;
        rig = std::make_unique<fr::lit_cube::MeshRig>(*device);
        ASSERT_TRUE(rig->Initialize());
        *skeleton = walker_rig::WalkerSkeleton();
        skeleton->BuildNameMap();
        *walk = walker_rig::WalkerWalk();
        *idle = walker_rig::WalkerIdle();
        walker_rig::FillWalkerMesh(*walker);
        scene.AddSystem<engine::render::MeshComponentManager>();
        scene.AddSystem<engine::render::InstancedMeshComponentManager>();
        engine::animation::AddAnimationSceneManagers(scene);
    }
    void TearDown() override
    {
        rig.reset();
        VulkanTest::TearDown();
    }

    // What extraction makes of the scene, for the mesh renderer, with the floor and the lights.
    void Extract(fr::ExtractedScene& extracted)
    {
        engine::render::ExtractSceneInto(scene, extracted);
        engine::render::ExtractInstancedMeshesInto(scene, extracted);
        for (fr::RenderData* item : extracted.Items())
            item->rendererId = rig->renderer->RendererId();
        fr::lit_cube::AddMeshRecord(extracted, rig->renderer->RendererId(), assets.plane, assets.planeMaterial.Get(),
                                    core::Float4x4::Identity(), 99)
            ->boundsRadius = 6.0f;
        fr::lit_cube::AddLights(extracted);
    }

    std::unique_ptr<fr::lit_cube::MeshRig> rig;
    fr::lit_cube::LitCubeAssets assets;
    core::RefPtr<foundation::animation::Skeleton> skeleton =
        core::MakeRef<foundation::animation::Skeleton>(core::DefaultAllocator());
    core::RefPtr<foundation::animation::AnimationClip> walk =
        core::MakeRef<foundation::animation::AnimationClip>(core::DefaultAllocator(), u8"", 0.0f, false);
    core::RefPtr<foundation::animation::AnimationClip> idle =
        core::MakeRef<foundation::animation::AnimationClip>(core::DefaultAllocator(), u8"", 0.0f, false);
    core::RefPtr<foundation::geometry::SkinnedMesh> walker =
        core::MakeRef<foundation::geometry::SkinnedMesh>(core::DefaultAllocator());
    fs::Scene scene{core::DefaultAllocator(), u8"walkers"};
};

} // namespace walker_test
