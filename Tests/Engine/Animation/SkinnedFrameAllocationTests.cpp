// A steady frame of animated skinned meshes drawn through the render subsystem on the null device:
// the two animator systems, the extraction, the bone upload and the whole frame road keep what the
// first frames grew, so a later frame makes no allocation on the recording thread.
#include "Engine/Animation/AnimationComponents.h"
#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Animation/AnimationManagers.h"
#include "Engine/Render/RenderComponents.h"
#include "Engine/Render/RenderDomain.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include "Engine/Animation/AnimationTestSupport.h"
#include "Support/AllocationCount.h"

#include <gtest/gtest.h>

#include <vector>

namespace core = foundation::core;
namespace fa = foundation::animation;
namespace fs = foundation::scene;
namespace rhi = foundation::rhi;
namespace er = engine::render;
using core::RefPtr;

namespace {

// The texture, the projection's aspect ratio (64 / 48, about 1.33) and the size given to
// RenderScene come from these two, so they change together.
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;
// Shared by the skeleton, the mesh and the bone count check: ChainMesh writes joint indices 0 to
// 3, which must exist in the skeleton built from the same number.
constexpr int kBones = 4;

// One quad per bone of the chain, at the bone's height; the lower edge of each follows its parent
// by half.
RefPtr<foundation::geometry::SkinnedMesh> ChainMesh()
{
    namespace fg = foundation::geometry;
    RefPtr<fg::SkinnedMesh> mesh = core::MakeRef<fg::SkinnedMesh>(core::DefaultAllocator());
    std::vector<uint32_t> indices;
    for (int b = 0; b < kBones; ++b)
    {
        // Read before this quad's vertices are pushed, so it is the index of its first corner: 8
        // for bone 2.
        const uint32_t base = mesh->VertexCount();
        for (int corner = 0; corner < 4; ++corner)
        {
            fg::StaticMeshVertex vertex;
            // Even corners lie left and odd ones right; corners 0 and 1 form the lower edge, 2 and
            // 3 the upper. For bone 1 the edges are at y = 1 and y = 1.9.
            vertex.position = {corner % 2 == 0 ? -0.3f : 0.3f, float(b) + (corner < 2 ? 0.0f : 0.9f), 0.0f};
            vertex.normal = {0.0f, 0.0f, 1.0f};
            mesh->vertices.PushBack(vertex);
            fg::VertexSkinning skin;
            skin.joints[0] = uint16_t(b);
            // Bone 0 has no parent, so its lower corners keep the weights VertexSkinning starts
            // with, as upper corners do; b - 1 would otherwise wrap to 65535.
            if (corner < 2 && b > 0)
            {
                skin.joints[1] = uint16_t(b - 1);
                skin.weights[0] = skin.weights[1] = 0.5f;
            }
            // Pushed once per vertex, so a skinning record and its vertex share an index.
            mesh->skinning.PushBack(skin);
        }
        // Both triangles run counter-clockwise seen from +z, in agreement with the normal and
        // facing the camera at z = 8.
        indices.insert(indices.end(), {base, base + 1, base + 3, base, base + 3, base + 2});
    }
    mesh->indices.Assign(core::Span<const uint32_t>(indices.data(), indices.size()));
    fg::SubMesh all;
    // One submesh spans the whole mesh: 4 quads of 6 indices, 24 in all.
    all.count = int32_t(indices.size());
    mesh->subMeshes.PushBack(all);
    mesh->name = u8"chain quads";
    // This call and the next come after the loop because they concern the finished vertices and
    // joints; the highest joint written is 3.
    mesh->CalculateBounds();
    mesh->RecordHighestJoint();
    return mesh;
}

TEST(SkinnedFrameAllocations, ASteadySkinnedFrameOnTheNullDeviceAllocatesNothing)
{
    // Declared ahead of the subsystem, which is built on it, so it is destroyed after it.
    rhi::null::NullDevice device(core::DefaultAllocator());
    foundation::vfs::NativeFileSystem files(core::StringView(u8"" ENGINE_DATA_DIR), core::DefaultAllocator());
    // The 2 matches the `% 2` in the frame lambda, which hands BeginRendering the indices 0 and 1
    // in turn.
    er::RenderSubsystem subsystem(core::DefaultAllocator(), device, 2, files);
    subsystem.Init();
    ASSERT_TRUE(subsystem.IsReady());
    ASSERT_NE(subsystem.Meshes(), nullptr);

    RefPtr<fa::Skeleton> skeleton = animation_test::Chain(kBones);
    RefPtr<fa::AnimationClip> clip = animation_test::RootClip(u8"sway", {0, 0, 0}, {0.5f, 0, 0}, 0.0f);
    RefPtr<fa::AnimationGraph> graph = animation_test::OneState(clip.Get());
    RefPtr<foundation::geometry::SkinnedMesh> mesh = ChainMesh();

    fs::Scene world(core::DefaultAllocator(), u8"skinned");
    er::AddRenderSceneManagers(world);
    engine::animation::AddAnimationSceneManagers(world);
    auto* meshes = world.GetSystem<er::MeshComponentManager>();
    auto* graphs = world.GetSystem<engine::animation::AnimationGraphComponentManager>();
    auto* skeletal = world.GetSystem<engine::animation::SkeletalAnimationComponentManager>();
    ASSERT_NE(meshes, nullptr);
    std::vector<fs::EntityHandle> entities;
    // Three entities play the graph, one the clip directly: both animator systems take part.
    for (int i = 0; i < 4; ++i)
    {
        const fs::EntityHandle e = world.CreateEntity();
        entities.push_back(e);
        // The x positions are -2.25, -0.75, 0.75 and 2.25, and y = -2 centres the 3.9 high chain
        // near the origin, so the four meshes stand inside the view and the cull check can expect
        // them.
        world.SetLocalPosition(e, {1.5f * float(i) - 2.25f, -2.0f, 0.0f});
        meshes->Add(e)->mesh.SetDirect(RefPtr<foundation::geometry::StaticMesh>(mesh.Get()));
        if (i < 3)
        {
            // The reference is used within this pass alone, before another Add on the same
            // manager.
            engine::animation::AnimationGraphComponent& c = *graphs->Add(e);
            c.skeleton.SetDirect(skeleton);
            c.graph.SetDirect(graph);
        }
        else
        {
            engine::animation::SkeletalAnimationComponent& c = *skeletal->Add(e);
            c.skeleton.SetDirect(skeleton);
            c.clip.SetDirect(clip);
        }
    }

    rhi::TextureDesc desc;
    desc.width = kWidth;
    desc.height = kHeight;
    desc.format = rhi::TextureFormat::BGRA8Unorm;
    desc.usage = rhi::TextureUsage::RenderTarget;
    rhi::Texture* image = nullptr;
    rhi::TextureView* view = nullptr;
    ASSERT_EQ(device.CreateTexture(desc, image), 0);
    ASSERT_EQ(device.CreateTextureView(image, {}, view), 0);
    rhi::CommandPool* pool = nullptr;
    ASSERT_EQ(device.CreateCommandPool(rhi::QueueType::Graphics, pool), 0);

    foundation::render::CameraOverride camera;
    const core::Float3 eye{0.0f, 0.0f, 8.0f};
    camera.camera.view = core::Float4x4::LookAtRH(eye, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    camera.camera.projection = core::Float4x4::PerspectiveFovRH(1.0f, float(kWidth) / float(kHeight), 0.1f, 50.0f);
    camera.camera.position = eye;
    // Repeats the far distance of the projection above; the two values belong together.
    camera.camera.far = 50.0f;
    // Lives outside the lambda so that the same target state is passed to each frame.
    foundation::render::TargetState target;
    uint32_t frameIndex = 0;
    // Update runs first so that the draw sees this frame's pose. The pool is reset before a new
    // encoder is taken from it, and the encoder is finished before it is destroyed. A failed
    // ASSERT in here leaves the lambda, not the test.
    auto frame = [&] {
        world.Update(1.0f / 60.0f);
        pool->Reset();
        rhi::CommandEncoder* encoder = nullptr;
        ASSERT_EQ(pool->CreateEncoder(encoder), 0);
        subsystem.BeginRendering(*encoder, frameIndex++ % 2);
        subsystem.RenderScene(world, view, desc.format, kWidth, kHeight, {}, &camera, target, nullptr, nullptr,
                              nullptr, {});
        subsystem.EndRendering();
        encoder->Finish();
        pool->DestroyEncoder(encoder);
    };
    // The first frames build the players, upload the mesh, grow the rings and outlast the
    // image-based lighting's first bakes.
    for (int f = 0; f < 30; ++f)
        frame();

    // Every mesh is fed and its matrices have a place in this frame's bone buffer.
    for (const fs::EntityHandle e : entities)
    {
        const er::MeshComponent& component = *meshes->Get(e);
        // Fatal, because the lookup below needs the pointer as its key.
        ASSERT_NE(component.bones, nullptr);
        EXPECT_EQ(component.boneCount, uint32_t(kBones));
        EXPECT_NE(subsystem.Meshes()->FindBoneSlot(component.bones), nullptr);
    }
    uint32_t culled = 0;
    uint32_t total = 0;
    subsystem.ViewCullStats(culled, total);
    // Compares the number left after culling, so the test demands four visible meshes without
    // fixing the total.
    EXPECT_EQ(total - culled, uint32_t(entities.size()));

#if ENGINE_TEST_COUNTS_ALLOCATIONS
    // The count is taken after the warm-up and compared as a difference, so setup allocations
    // don't matter. Eight frames use each of the two frame indices four times.
    const uint64_t before = test::ThreadAllocations();
    for (int f = 0; f < 8; ++f)
        frame();
    EXPECT_EQ(test::ThreadAllocations() - before, 0u);
#endif

    // The subsystem shuts down while the device and the image are still alive; then the view goes
    // before the texture it was made from.
    subsystem.Shutdown();
    device.DestroyCommandPool(pool);
    device.DestroyTextureView(view);
    device.DestroyTexture(image);
}

} // namespace
