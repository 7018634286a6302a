// Inverse kinematics debug drawing over a skinned Walker on the machine's Vulkan device (lavapipe
// in CI) with the validation layer and its synchronization checks on: the right arm's two-bone IK
// reaches for a point in front of the figure, bending toward a pole behind the elbow, and the
// chain, its joints, the reached target and the pole line are drawn over the mesh, against
// Golden/ik-debug.png.
#include "Engine/Animation/AnimationManagers.h"
#include "Engine/Animation/IkDebugDraw.h"
#include "Engine/Animation/IkManagers.h"
#include "Foundation/Render/DebugDrawPass.h"

#include "WalkerVulkanTest.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace walker_test;
namespace ea = engine::animation;

class IkDebugVulkanTest : public WalkerVulkanTest
{
};

TEST_F(IkDebugVulkanTest, AReachingArmDrawnOverTheWalkerMatchesItsGolden)
{
    if (!device)
        return;
    const fs::EntityHandle figure = scene.CreateEntity(u8"walker");
    engine::render::MeshComponent& mesh = *scene.GetSystem<engine::render::MeshComponentManager>()->Add(figure);
    mesh.mesh.SetDirect(core::RefPtr<foundation::geometry::StaticMesh>(walker.Get()));
    mesh.materials.Resize(1);
    mesh.materials[0].SetDirect(assets.cubeMaterial);
    ea::SkeletalAnimationComponent& animator = *scene.GetSystem<ea::SkeletalAnimationComponentManager>()->Add(figure);
    animator.skeleton.SetDirect(skeleton);
    animator.clip.SetDirect(idle);

    const fs::EntityHandle target = scene.CreateEntity(u8"target");
    scene.SetLocalPosition(target, {-0.3f, 1.2f, 0.35f});
    const fs::EntityHandle pole = scene.CreateEntity(u8"pole");
    scene.SetLocalPosition(pole, {-0.3f, 1.15f, -0.6f});
    auto* arms = scene.GetSystem<ea::TwoBoneIkComponentManager>();
    ea::TwoBoneIkComponent& arm = *arms->Add(figure);
    arm.startBone = u8"RightUpperArm";
    arm.midBone = u8"RightLowerArm";
    arm.endBone = u8"RightHand";
    arm.target = fs::EntityRef(scene.GetEntityId(target));
    arm.pole = fs::EntityRef(scene.GetEntityId(pole));
    arm.fadeSeconds = 0.0f;
    arm.debugDraw = true;
    for (int frame = 0; frame < 4; ++frame)
        scene.Update(1.0f / 60.0f);

    const ea::IkRuntime& runtime = arms->Get(figure)->runtime;
    ASSERT_EQ(runtime.status, ea::IkStatus::Active);
    ASSERT_NE(runtime.modifier.Get(), nullptr);
    EXPECT_TRUE(runtime.modifier->result.reached) << "the hand is within reach of the target";
    EXPECT_TRUE(runtime.hasDrawnPole);

    fr::debug::DebugDraw world;
    ea::DrawIk(world, runtime);
    ASSERT_TRUE(world.HasAnyDraws());
    fr::ExtractedScene extracted(core::DefaultAllocator());
    Extract(extracted);
    fr::DebugDrawPass debugPass(*device, *rig->host->System(), 2);
    ASSERT_EQ(debugPass.Initialize(), 0);
    std::vector<uint8_t> pixels;
    {
        fr::RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2);
        frame.SetDebug(&debugPass, &world, nullptr);
        fr::ViewSettings settings;
        settings.clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
        const fr::ViewCamera camera =
            fr::lit_cube::CameraAt({-1.35f, 1.55f, 1.1f}, {-0.2f, 1.15f, 0.0f}, kWidth, kHeight);
        pixels = fr::lit_cube::RenderSceneThrough(*rig, frame, extracted, camera, kWidth, kHeight, settings);
    }
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    EXPECT_EQ(CompareWithGolden("ik-debug", pixels), "");
}

} // namespace
