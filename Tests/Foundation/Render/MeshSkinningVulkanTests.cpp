// Multi-mesh sets and skinned meshes through the whole frame renderer on the machine's Vulkan
// device (lavapipe in CI) with the validation layer and its synchronization checks on: a tinted
// grid drawn from one set and a box bent by a fixed bone array against their goldens; two scenes
// in one frame, each with its own skinned box or its own set under an equal key; a bone pool that
// grows between two scenes' uploads while a skinned mesh casts a shadow; the faded set's own
// view record; and a rig played by the animation player, skinned on the GPU and on the CPU.
#include "Foundation/Animation/Player.h"
#include "Foundation/RhiVulkan/VulkanFixture.h"

#include "GoldenImage.h"
#include "LitCubeScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace foundation::render {
namespace {

using rhi::vulkan::testing_support::VulkanTest;

// The read-back treats rows as tightly packed, 160 x 4 = 640 bytes each and 61,440 bytes per view.
// The goldens are compared at this size, so changing it calls for new ones.
constexpr uint32_t kSkinWidth = 160;
constexpr uint32_t kSkinHeight = 96;

// Holds the renderer rig and a box whose two halves follow two bones. Most tests fill scenes with
// AddBentBox or AddGrid and pass them to RenderViews, which runs one whole frame and hands back
// pixels; the faded-set test drives the renderer by hand.
class MeshSkinningVulkanTest : public VulkanTest
{
protected:
    void SetUp() override
    {
        VulkanTest::SetUp();
        // Returning here does not stop the test body from running, which is why each test checks
        // the device again.
        if (!device)
            return;
        rig = std::make_unique<lit_cube::MeshRig>(*device);
        ASSERT_TRUE(rig->Initialize());
        lit_cube::BuildCube(box);
        box.name = u8"bent box";
        // The skinning array runs parallel to the vertices, one entry each. The loop sets the
        // first joint alone and leaves the weights at their defaults.
        box.skinning.Resize(box.VertexCount());
        // The upper half follows bone 1, the lower half bone 0.
        for (uint32_t v = 0; v < box.VertexCount(); ++v)
            box.skinning[v].joints[0] = box.vertices[v].position.y > 0.0f ? 1 : 0;
    }
    void TearDown() override
    {
        // The rig was built on the fixture's device, so it has to go before the base class tears
        // down.
        rig.reset();
        VulkanTest::TearDown();
    }

    uint16_t Id() const { return rig->renderer->RendererId(); }

    // A skinned box at the origin posed by `bones` (two matrices).
    MeshRenderData* AddBentBox(ExtractedScene& scene, const core::Float4x4* bones, uint64_t entity)
    {
        // The record points at the fixture's box and at the caller's bones, so both must outlive
        // the rendering of the scene.
        MeshRenderData* data = lit_cube::AddMeshRecord(scene, Id(), box, assets.cubeMaterial.Get(),
                                                       core::Float4x4::Identity(), entity);
        data->bones = bones;
        data->boneCount = 2;
        // The bounds must cover the posed box, not the resting one: a corner at (0.5, 0.5, 0.5)
        // moves to (1.2, 0.9, 0.5), about 1.6 from the origin.
        data->boundsRadius = 2.0f;
        return data;
    }
    // A set of `count` x `count` boxes two units apart, tinted by their place in the grid.
    MultiMeshRenderData* AddGrid(ExtractedScene& scene, uint64_t key, uint32_t count, float x0,
                                 std::vector<core::Float4x4>& worlds, std::vector<core::Color>& tints)
    {
        // Appends row by row, so a box has index z * count + x in both vectors. They should come
        // in empty and must outlive the rendering, since the record points into them.
        for (uint32_t z = 0; z < count; ++z)
            for (uint32_t x = 0; x < count; ++x)
            {
                worlds.push_back(lit_cube::Translation({x0 + float(x) * 2.0f, 0.0f, -float(z) * 2.0f}));
                // Red grows with x and blue with z, so a mixed-up instance order shows in the
                // image. In a grid of 5 the last column has red 0.2 + 0.8 * 4 / 5 = 0.84.
                tints.push_back(core::Color(0.2f + 0.8f * float(x) / float(count), 0.3f,
                                            0.2f + 0.8f * float(z) / float(count), 1.0f));
            }
        // The record lives in the scene's arena, so the returned pointer is good for as long as
        // the scene is.
        auto* data = scene.Arena().New<MultiMeshRenderData>();
        data->category = category::kOpaque;
        data->rendererId = Id();
        data->mesh = &assets.cube;
        data->material = assets.planeMaterial.Get();
        data->entity = key;
        data->setKey = key;
        data->instances = worlds.data();
        data->colors = tints.data();
        data->instanceCount = static_cast<uint32_t>(worlds.size());
        data->instancesRevision = 1;
        // A loose sphere around the grid. For 5 x 5 boxes from x = -4 the centre is (1, 0, -5) and
        // the radius 20, while the farthest box centre is about 7 away.
        data->boundsCenter = {x0 + float(count), 0.0f, -float(count)};
        data->boundsRadius = 4.0f * float(count);
        scene.AddExternal(data);
        return data;
    }

    // Draws every scene through its own view of one frame and returns each view's pixels.
    std::vector<std::vector<uint8_t>> RenderViews(const std::vector<const ExtractedScene*>& scenes,
                                                  const ViewCamera& camera, ShadowSystem* shadows = nullptr)
    {
        // An entry stays empty when a step fails, so callers check the size before they read
        // pixels.
        std::vector<std::vector<uint8_t>> pixels(scenes.size());
        std::vector<rhi::Texture*> targets(scenes.size(), nullptr);
        std::vector<rhi::TextureView*> views(scenes.size(), nullptr);
        std::vector<rhi::Buffer*> readBacks(scenes.size(), nullptr);
        rhi::CommandPool* pool = nullptr;
        rhi::CommandEncoder* encoder = nullptr;
        rhi::Fence* fence = nullptr;
        const uint64_t bytes = uint64_t(kSkinWidth) * kSkinHeight * 4;
        // The chain stops at the first failure, and the loop below then makes nothing. Handles
        // start as null so that the cleanup can run over whatever was reached.
        bool ok = device->CreateCommandPool(rhi::QueueType::Graphics, pool) == rhi::kStatusOk &&
                  device->CreateFence(0, fence) == rhi::kStatusOk && pool->CreateEncoder(encoder) == rhi::kStatusOk;
        for (size_t i = 0; ok && i < scenes.size(); ++i)
        {
            rhi::TextureDesc desc;
            desc.format = rhi::TextureFormat::RGBA8Unorm;
            desc.width = kSkinWidth;
            desc.height = kSkinHeight;
            desc.usage = rhi::TextureUsage::RenderTarget | rhi::TextureUsage::CopySrc;
            rhi::BufferDesc readDesc;
            readDesc.size = bytes;
            readDesc.usage = rhi::BufferUsage::CopyDst;
            // The CPU reads this buffer through Map, so it needs memory that the host can see.
            readDesc.memory = rhi::MemoryLocation::GpuToCpu;
            ok = device->CreateTexture(desc, targets[i]) == rhi::kStatusOk &&
                 device->CreateTextureView(targets[i], {}, views[i]) == rhi::kStatusOk &&
                 device->CreateBuffer(readDesc, readBacks[i]) == rhi::kStatusOk;
        }
        if (ok)
        {
            // The frame object lives to the end of this block. The wait at the block's end must
            // stay inside it, or the frame would be destroyed while the GPU may still use its
            // resources.
            RenderFrame frame(core::DefaultAllocator(), *device, rig->registry, 2, nullptr, nullptr, shadows);
            frame.Begin(*encoder, 0);
            for (size_t i = 0; i < scenes.size(); ++i)
            {
                ViewSettings settings;
                settings.clearColor = core::Color(0.1f, 0.1f, 0.15f, 1.0f);
                settings.target.texture = targets[i];
                // A new texture has no contents to keep, so it starts as Undefined. Ending as
                // CopySource lets the copy below follow without a transition of its own.
                settings.target.initialState = rhi::ResourceState::Undefined;
                settings.target.finalState = rhi::ResourceState::CopySource;
                // Every scene is added between one Begin and one End, so their uploads share a
                // single frame of the renderer. The tests with two scenes depend on that.
                frame.AddView(*scenes[i], camera, settings, views[i], rhi::TextureFormat::RGBA8Unorm, kSkinWidth,
                              kSkinHeight);
            }
            frame.End();
            for (size_t i = 0; i < scenes.size(); ++i)
            {
                rhi::BufferTextureCopyRegion region;
                region.width = kSkinWidth;
                region.height = kSkinHeight;
                region.depth = 1;
                encoder->CopyTextureToBuffer(targets[i], readBacks[i], region);
                // The buffer leaves the copy state before the CPU maps it, which orders the copy's
                // writes ahead of later access.
                encoder->TransitionBuffer(readBacks[i], rhi::ResourceState::CopyDest, rhi::ResourceState::General);
            }
            rhi::CommandBuffer* commands = encoder->Finish();
            rhi::CommandBuffer* const list[] = {commands};
            // The fence starts at 0 and the submission signals 1. Pixels are copied once that
            // value is reached; a failed submission or wait leaves them empty.
            if (commands != nullptr &&
                device->GetQueue(rhi::QueueType::Graphics, 0)->Submit({list, 1}, fence, 1) == rhi::kStatusOk &&
                fence->Wait(1, rhi::kNoTimeout))
                for (size_t i = 0; i < scenes.size(); ++i)
                    if (const auto* mapped = static_cast<const uint8_t*>(readBacks[i]->Map()))
                        pixels[i].assign(mapped, mapped + bytes);
            // Runs even when the submission or the wait failed, as everything made above is
            // destroyed next.
            device->WaitIdle();
        }
        // The encoder is destroyed through its pool, so it goes first, and without a pool there is
        // nothing to call.
        if (pool != nullptr)
            pool->DestroyEncoder(encoder);
        device->DestroyCommandPool(pool);
        device->DestroyFence(fence);
        for (size_t i = 0; i < scenes.size(); ++i)
        {
            device->DestroyBuffer(readBacks[i]);
            // A view refers to its texture, so it is destroyed before it.
            device->DestroyTextureView(views[i]);
            device->DestroyTexture(targets[i]);
        }
        return pixels;
    }

    static const uint8_t* At(const std::vector<uint8_t>& pixels, uint32_t x, uint32_t y)
    {
        // Four bytes per pixel, rows from the top of the buffer: (100, 32) is at (32 * 160 + 100)
        // * 4 = 20,880. The image must not be empty.
        return pixels.data() + (uint64_t(y) * kSkinWidth + x) * 4;
    }

    std::unique_ptr<lit_cube::MeshRig> rig;
    lit_cube::LitCubeAssets assets;
    geometry::SkinnedMesh box;
    // Bone 1 lifts and shifts the upper half: the box leans to the right.
    const core::Float4x4 pose[2] = {core::Float4x4::Identity(), lit_cube::Translation({0.7f, 0.4f, 0.0f})};
    // Equal in value to `pose` but at another address. Bone slots are keyed by address, so this
    // array gets a slot of its own where a second use of `pose` would share the first.
    const core::Float4x4 samePose[2] = {core::Float4x4::Identity(), lit_cube::Translation({0.7f, 0.4f, 0.0f})};
};

// Two scenes of one frame are told apart by their serials.
void NumberScenes(ExtractedScene& a, ExtractedScene& b)
{
    // The serial goes into the key of a multi-mesh set, so without different serials two sets with
    // equal set keys would fall together.
    a.SetSceneSerial(1);
    b.SetSceneSerial(2);
}

ViewCamera BoxCamera()
{
    return lit_cube::CameraAt({0.0f, 1.2f, 4.0f}, {0.3f, 0.2f, 0.0f}, kSkinWidth, kSkinHeight);
}

TEST_F(MeshSkinningVulkanTest, AGridSetWithTintsMatchesItsGolden)
{
    if (!device)
        return;
    ExtractedScene scene(core::DefaultAllocator());
    std::vector<core::Float4x4> worlds;
    std::vector<core::Color> tints;
    // 25 boxes, with x from -4 to 4 and z from 0 to -8; the camera looks at the middle, z = -4.
    AddGrid(scene, 7, 5, -4.0f, worlds, tints);
    lit_cube::AddLights(scene);
    const auto pixels = RenderViews({&scene}, lit_cube::CameraAt({0.0f, 7.0f, 6.0f}, {0, 0, -4.0f}, kSkinWidth,
                                                                 kSkinHeight));
    ASSERT_EQ(pixels[0].size(), size_t(kSkinWidth) * kSkinHeight * 4);
    EXPECT_EQ(rig->renderer->MultiMeshSetCount(), 1u);
    // An empty string means a match; otherwise the text that comes back is what the failed test
    // prints.
    EXPECT_EQ(golden::CompareWithGolden("multimesh-grid", pixels[0], kSkinWidth, kSkinHeight), "");
}

TEST_F(MeshSkinningVulkanTest, ABoxPosedByFixedBonesMatchesItsGoldenInEverySceneOfTheFrame)
{
    if (!device)
        return;
    ExtractedScene sceneA(core::DefaultAllocator());
    ExtractedScene sceneB(core::DefaultAllocator());
    NumberScenes(sceneA, sceneB);
    AddBentBox(sceneA, pose, 1);
    // Same entity and same pose values as in the first scene: the two differ in the scene serial
    // and in the address of the bone array.
    AddBentBox(sceneB, samePose, 1);
    lit_cube::AddLights(sceneA);
    lit_cube::AddLights(sceneB);
    const auto pixels = RenderViews({&sceneA, &sceneB}, BoxCamera());
    ASSERT_EQ(pixels[0].size(), size_t(kSkinWidth) * kSkinHeight * 4);
    ASSERT_EQ(pixels[1].size(), pixels[0].size());
    // Both scenes draw the box bent, the first one too although the second uploaded last.
    EXPECT_EQ(golden::CompareWithGolden("skinned-box", pixels[0], kSkinWidth, kSkinHeight), "");
    // Comparing both views with one golden catches a second upload that overwrites the first
    // scene's bones.
    EXPECT_EQ(golden::CompareWithGolden("skinned-box", pixels[1], kSkinWidth, kSkinHeight), "");
}

TEST_F(MeshSkinningVulkanTest, SetsOfTwoScenesUnderEqualKeysDrawTheirOwnInstances)
{
    if (!device)
        return;
    ExtractedScene sceneA(core::DefaultAllocator());
    ExtractedScene sceneB(core::DefaultAllocator());
    NumberScenes(sceneA, sceneB);
    std::vector<core::Float4x4> worldsA;
    std::vector<core::Float4x4> worldsB;
    std::vector<core::Color> tintsA;
    std::vector<core::Color> tintsB;
    // One box each, on the left in the first scene and on the right in the second.
    AddGrid(sceneA, 9, 1, -1.5f, worldsA, tintsA);
    AddGrid(sceneB, 9, 1, 1.5f, worldsB, tintsB);
    lit_cube::AddLights(sceneA);
    lit_cube::AddLights(sceneB);
    const auto pixels = RenderViews({&sceneA, &sceneB}, lit_cube::CameraAt({0.0f, 1.0f, 5.0f}, {0, 0, 0}, kSkinWidth,
                                                                           kSkinHeight));
    ASSERT_EQ(pixels[0].size(), size_t(kSkinWidth) * kSkinHeight * 4);
    ASSERT_EQ(pixels[1].size(), pixels[0].size());
    // The boxes' centres land at x = 0.5 -+ 1.5 / 8 of the width.
    auto covered = [&](const std::vector<uint8_t>& image, uint32_t x) {
        // The clear colour (0.1, 0.1, 0.15) is stored as 26, 26, 38. A pixel counts as covered
        // when its three channels together differ from that by more than 6.
        const uint8_t* p = At(image, x, kSkinHeight / 2);
        return std::abs(p[0] - 26) + std::abs(p[1] - 26) + std::abs(p[2] - 38) > 6;
    };
    // 0.5 - 1.5 / 8 is 5/16 of the width, pixel 50; the right side mirrors it at 11/16, pixel 110.
    const uint32_t left = kSkinWidth * 5 / 16;
    const uint32_t right = kSkinWidth * 11 / 16;
    EXPECT_TRUE(covered(pixels[0], left));
    // The empty side matters as much as the covered one: if the scenes shared a set, the first
    // image would show the second scene's box here.
    EXPECT_FALSE(covered(pixels[0], right));
    EXPECT_FALSE(covered(pixels[1], left));
    EXPECT_TRUE(covered(pixels[1], right));
    EXPECT_EQ(rig->renderer->MultiMeshSetCount(), 2u);
}

// A column of three stacked boxes on a chain of three bones (one unit apart from the origin up),
// the vertices of each inner joint's face weighted half to either bone.
void BuildRigColumn(geometry::SkinnedMesh& column)
{
    // Each pass appends one box. Its indices are local to the box, so they are shifted by the
    // vertices already there before they join the column's.
    for (int segment = 0; segment < 3; ++segment)
    {
        geometry::StaticMesh box;
        lit_cube::BuildCube(box);
        const uint32_t base = column.VertexCount();
        // Assign replaces the whole index list, so the indices of the earlier segments are read
        // out first and written back together with the new ones.
        std::vector<uint32_t> indices(column.IndexCount());
        for (uint32_t i = 0; i < column.IndexCount(); ++i)
            indices[i] = column.indices.Get(i);
        for (uint32_t i = 0; i < box.IndexCount(); ++i)
            indices.push_back(base + box.indices.Get(i));
        column.indices.Assign(core::Span<const uint32_t>(indices.data(), indices.size()));
        for (geometry::StaticMeshVertex vertex : box.vertices)
        {
            // Read before the position changes. Once the box is lifted, no vertex lies below 0 and
            // the test would fail for all of them.
            const bool bottom = vertex.position.y < 0.0f;
            // Narrows the box to 0.4 and stacks it without changing its height: the bottom of
            // segment 2 goes from y = -0.5 to y = 2, where joint 2 sits.
            vertex.position = {vertex.position.x * 0.4f, vertex.position.y + 0.5f + float(segment),
                               vertex.position.z * 0.4f};
            column.vertices.PushBack(vertex);
            geometry::VertexSkinning skin;
            skin.joints[0] = uint16_t(segment);
            // The lowest segment has no bone beneath it, so its bottom face stays wholly with bone
            // 0. The others split theirs evenly, and the two weights sum to 1.
            if (bottom && segment > 0)
            {
                skin.joints[1] = uint16_t(segment - 1);
                skin.weights[0] = 0.5f;
                skin.weights[1] = 0.5f;
            }
            column.skinning.PushBack(skin);
        }
    }
    column.name = u8"rig column";
    // Both calls come last, when all three segments have their vertices and skinning.
    column.CalculateBounds();
    column.RecordHighestJoint();
}

// v x (sum of w M): what the skinning vertex stage does, on the CPU.
core::Float3 SkinRow(const core::Float4x4& m, core::Float3 v, float w)
{
    // w switches the translation row on or off. With a translation of (0.7, 0.4, 0), (0, 1, 0)
    // becomes (0.7, 1.4, 0) for w = 1 and stays (0, 1, 0) for w = 0.
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + w * m.m[3][0],
            v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + w * m.m[3][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + w * m.m[3][2]};
}

// Gives a plain mesh with the pose baked in. Vertices keep their order, so the indices carry over
// unchanged. `bones` must cover each joint index in the mesh, as all four are read, even those
// with weight 0.
void SkinOnTheCpu(const geometry::SkinnedMesh& column, core::Span<const core::Float4x4> bones, geometry::StaticMesh& out)
{
    out.name = u8"cpu skinned column";
    out.vertices.Clear();
    std::vector<uint32_t> indices(column.IndexCount());
    for (uint32_t i = 0; i < column.IndexCount(); ++i)
        indices[i] = column.indices.Get(i);
    out.indices.Assign(core::Span<const uint32_t>(indices.data(), indices.size()));
    for (uint64_t v = 0; v < column.vertices.Size(); ++v)
    {
        // The matrices are blended first and the vertex is transformed once, so position, normal
        // and tangent share one blend. Each of the 16 elements is assigned below.
        core::Float4x4 blend;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
            {
                float sum = 0.0f;
                for (int j = 0; j < 4; ++j)
                    sum += column.skinning[v].weights[j] * bones[column.skinning[v].joints[j]].m[r][c];
                blend.m[r][c] = sum;
            }
        geometry::StaticMeshVertex vertex = column.vertices[v];
        vertex.position = SkinRow(blend, vertex.position, 1.0f);
        // Directions use w = 0, which keeps the bone's translation out of them.
        vertex.normal = SkinRow(blend, vertex.normal, 0.0f);
        const core::Float3 tangent = SkinRow(blend, {vertex.tangent.x, vertex.tangent.y, vertex.tangent.z}, 0.0f);
        // The tangent's fourth component is not part of the direction, so it passes through as it
        // is.
        vertex.tangent = {tangent.x, tangent.y, tangent.z, vertex.tangent.w};
        out.vertices.PushBack(vertex);
    }
    out.CalculateBounds();
}

// A three-bone rig whose clip bends both upper joints about +Z, stepped by the player at a fixed
// 1/60 s to 0.25 s and drawn skinned, gives the image of the same pose skinned on the CPU with row
// vectors (within 1/255 per channel), which differs from the bind pose's.
TEST_F(MeshSkinningVulkanTest, ARigPlayedToAQuarterSecondSkinsAsOnTheCpu)
{
    if (!device)
        return;
    animation::Skeleton skeleton(3);
    // Bone 0 stays the root. Each further bone sits one unit above its parent, which puts the
    // joints at y = 0, 1 and 2, where BuildRigColumn stacks its boxes.
    for (int i = 1; i < 3; ++i)
    {
        skeleton.Bones()[uint64_t(i)].parent = i - 1;
        skeleton.Bones()[uint64_t(i)].bindPose.position = {0, 1, 0};
    }
    // The three calls need the parents and bind positions set above, so they come after the loop.
    skeleton.FindRootBones();
    skeleton.BuildChildIndices();
    skeleton.ComputeInverseBindPoses();
    animation::AnimationClip clip(u8"bend", 1.0f, false);
    // Both upper bones turn up to 1.2 radians over one second. Bone 2 is a child of bone 1, so it
    // carries that bend on top of its own.
    for (int bone : {1, 2})
    {
        auto* track = clip.GetOrCreateRotationTrack(bone);
        track->keys.PushBack({0.0f, core::Quaternion::Identity, {}, {}});
        track->keys.PushBack({1.0f, core::Quaternion::FromAxisAngle({0, 0, 1}, 1.2f), {}, {}});
    }
    animation::AnimationPlayer player(skeleton);
    player.Play(&clip, true);
    // 15 steps of 1/60 s make 0.25 s. The steps add up rounding errors, hence the tolerance in the
    // check below.
    for (int frame = 0; frame < 15; ++frame)
        player.Update(1.0f / 60.0f);
    ASSERT_NEAR(player.CurrentTime(), 0.25f, 1e-5f);
    // The span does not own the matrices, so the player must stay alive until the last draw. CPU
    // and GPU use this same pose, so a difference between the images comes from the skinning.
    const core::Span<core::Float4x4> bones = player.GetSkinningMatrices();
    ASSERT_EQ(bones.Size(), 3u);

    geometry::SkinnedMesh column;
    BuildRigColumn(column);
    geometry::StaticMesh onCpu;
    SkinOnTheCpu(column, bones, onCpu);
    // Identity skinning matrices leave the vertices where they were modelled, which is the bind
    // pose.
    const core::Float4x4 bind[3] = {core::Float4x4::Identity(), core::Float4x4::Identity(), core::Float4x4::Identity()};
    geometry::StaticMesh unbent;
    SkinOnTheCpu(column, core::Span<const core::Float4x4>(bind, 3), unbent);

    const ViewCamera camera = lit_cube::CameraAt({0.0f, 1.5f, 5.5f}, {-0.6f, 1.4f, 0.0f}, kSkinWidth, kSkinHeight);
    // Camera, material, lights and bounds are the same for all three images, so the mesh and its
    // palette are all that changes.
    auto draw = [&](const geometry::StaticMesh& mesh, const core::Float4x4* palette) {
        ExtractedScene scene(core::DefaultAllocator());
        MeshRenderData* data = lit_cube::AddMeshRecord(scene, Id(), mesh, assets.cubeMaterial.Get(),
                                                       core::Float4x4::Identity(), 1);
        data->bones = palette;
        // Without a palette the bone count is 0 and the mesh is drawn as a static one.
        data->boneCount = palette ? 3 : 0;
        // The upright column reaches from y = 0 to 3. The sphere around its middle has room to
        // spare for the bend.
        data->boundsCenter = {0.0f, 1.5f, 0.0f};
        data->boundsRadius = 3.0f;
        lit_cube::AddLights(scene);
        return RenderViews({&scene}, camera)[0];
    };
    const std::vector<uint8_t> gpu = draw(column, bones.Data());
    const std::vector<uint8_t> cpu = draw(onCpu, nullptr);
    const std::vector<uint8_t> rest = draw(unbent, nullptr);
    ASSERT_EQ(gpu.size(), size_t(kSkinWidth) * kSkinHeight * 4);
    ASSERT_EQ(cpu.size(), gpu.size());
    ASSERT_EQ(rest.size(), gpu.size());
    int worst = 0;
    uint64_t differentFromRest = 0;
    // Steps by pixel and compares red, green and blue; alpha is left out.
    for (size_t i = 0; i < gpu.size(); i += 4)
    {
        int restDelta = 0;
        for (size_t c = 0; c < 3; ++c)
        {
            worst = std::max(worst, std::abs(int(gpu[i + c]) - int(cpu[i + c])));
            restDelta = std::max(restDelta, std::abs(int(gpu[i + c]) - int(rest[i + c])));
        }
        // A pixel counts as different from the bind pose when some channel is off by more than 16,
        // well above the 1 allowed between GPU and CPU.
        differentFromRest += restDelta > 16 ? 1 : 0;
    }
    EXPECT_LE(worst, 1);
    // 160 x 96 / 50 is 307 pixels. Without this check the test would pass with the column out of
    // view or with a pose that does nothing.
    EXPECT_GT(differentFromRest, uint64_t(kSkinWidth) * kSkinHeight / 50) << "the pose bends the column visibly";
}

TEST_F(MeshSkinningVulkanTest, APoolGrownBetweenTwoScenesLeavesSkinnedShadowCastersValid)
{
    if (!device)
        return;
    ShadowSystem shadowSystem(*device, 2);
    // The shadow system is a local and goes before TearDown resets the rig, so the queue it points
    // to outlives it.
    shadowSystem.SetRetireQueue(&rig->retire);
    // Each scene gets its own sun and a shadow along the same direction, so both views run the
    // shadow pass with a skinned caster.
    auto sunLit = [](ExtractedScene& scene) {
        GpuLight sun;
        sun.type = 0.0f;
        sun.direction = {0.8f, -0.6f, 0.35f};
        sun.color = {1.0f, 0.95f, 0.9f};
        sun.intensity = 3.0f;
        sun.shadowIndex = 0.0f;
        scene.AddLight(sun);
        DirectionalShadow shadow;
        shadow.enabled = 1;
        shadow.direction = sun.direction;
        scene.SetDirectionalShadow(shadow);
        SceneShadowSettings settings;
        settings.shadowDistance = 20.0f;
        scene.SetShadowSettings(settings);
    };
    ExtractedScene sceneA(core::DefaultAllocator());
    ExtractedScene sceneB(core::DefaultAllocator());
    NumberScenes(sceneA, sceneB);
    // The ground lies at the box's lower face and gives the first scene a surface to receive the
    // shadow.
    lit_cube::AddMeshRecord(sceneA, Id(), assets.plane, assets.planeMaterial.Get(),
                            lit_cube::Translation({0, -0.5f, 0}), 5)
        ->boundsRadius = 6.0f;
    AddBentBox(sceneA, pose, 1);
    // 2,500 bones and their previous pose: more than the 4,096 matrices the pool starts with.
    std::vector<core::Float4x4> many(2500, core::Float4x4::Identity());
    // The box's vertices use joints 0 and 1. Identity and pose[1] there make it bend like the
    // first scene's box, while the other matrices just fill the pool.
    many[1] = pose[1];
    MeshRenderData* big = AddBentBox(sceneB, many.data(), 1);
    // AddBentBox set the count to 2; the record has to announce the whole array for the pool to
    // grow.
    big->boneCount = 2500;
    sunLit(sceneA);
    sunLit(sceneB);
    // The order matters: the first scene's bones are already placed when the second one makes the
    // pool grow.
    const auto pixels = RenderViews({&sceneA, &sceneB}, BoxCamera(), &shadowSystem);
    ASSERT_EQ(pixels[0].size(), size_t(kSkinWidth) * kSkinHeight * 4);
    EXPECT_EQ(rig->renderer->BonePoolSlotsPerFrame(), 8192u);
    // Made by the frame's preparation, then made anew by the second scene's upload.
    EXPECT_EQ(rig->renderer->BoneDeviceGeneration(), 2u);
    // The second scene's box is bent like the first one's: its bones reached the new buffer.
    const uint8_t* bent = At(pixels[1], kSkinWidth / 2 + 20, kSkinHeight / 3);
    const uint8_t* bentFirst = At(pixels[0], kSkinWidth / 2 + 20, kSkinHeight / 3);
    // Looks at the red channel of one pixel, (100, 32). The margin is wide because the scenes are
    // not equal: the ground plane is in the first one alone.
    EXPECT_NEAR(bent[0], bentFirst[0], 40);
}

TEST_F(MeshSkinningVulkanTest, AFadedSetDrawsWithItsOwnViewRecord)
{
    if (!device)
        return;
    ExtractedScene scene(core::DefaultAllocator());
    std::vector<core::Float4x4> worlds;
    std::vector<core::Color> tints;
    // The sets lie in the same place and have separate vectors, as AddGrid appends and the records
    // keep pointers. This one keeps the default fade range, which reads back as 0 and 0.
    MultiMeshRenderData* solid = AddGrid(scene, 1, 2, 0.0f, worlds, tints);
    std::vector<core::Float4x4> worlds2;
    std::vector<core::Color> tints2;
    MultiMeshRenderData* faded = AddGrid(scene, 2, 2, 0.0f, worlds2, tints2);
    faded->fadeStart = 20.0f;
    faded->fadeEnd = 50.0f;
    MeshRenderer& renderer = *rig->renderer;
    // Drives the renderer without a RenderFrame so that the resolved draws can be looked at:
    // prepare, upload, resolve, finish, in that order.
    renderer.PrepareFrame(2, 0);
    rhi::CommandPool* pool = nullptr;
    rhi::CommandEncoder* encoder = nullptr;
    ASSERT_EQ(device->CreateCommandPool(rhi::QueueType::Graphics, pool), rhi::kStatusOk);
    ASSERT_EQ(pool->CreateEncoder(encoder), rhi::kStatusOk);
    // Has to come before Resolve, which draws from the set's instance buffers made here.
    renderer.UploadSkinning(scene, *encoder);
    RenderRecordContext context;
    context.colorFormat = rhi::TextureFormat::RGBA8Unorm;
    const DrawItem items[] = {{0, solid}, {0, faded}};
    core::Array<ResolvedDraw> out;
    renderer.Resolve(context, core::Span<const DrawItem>(items, 2), out);
    ASSERT_EQ(out.Size(), 2u);
    // The 2 x 2 grid is one draw with four instances.
    EXPECT_EQ(out[0].instanceCount, 4u);
    // The second vertex buffer is the renderer's shared ramp, not a buffer of the set.
    EXPECT_EQ(out[0].vertexBuffer1, renderer.RampBuffer());
    // Different offsets mean two view records, so the fade range of one set cannot reach the
    // other's draw.
    EXPECT_NE(out[0].group0Offset, out[1].group0Offset);
    const auto* view = static_cast<const uint8_t*>(renderer.ViewRing().Buffer()->Map());
    float fade[2][2] = {};
    // The two fade floats sit 0x288 (648) bytes into a view record. The offset is written out by
    // hand here, so it must follow any change to the record's layout.
    std::memcpy(fade[0], view + out[0].group0Offset + 0x288, 8);
    std::memcpy(fade[1], view + out[1].group0Offset + 0x288, 8);
    EXPECT_EQ(fade[0][0], 0.0f);
    EXPECT_EQ(fade[0][1], 0.0f);
    EXPECT_EQ(fade[1][0], 20.0f);
    EXPECT_EQ(fade[1][1], 50.0f);
    renderer.FinishFrame();
    // The commands are finished but not submitted, so there is no GPU work to wait for before the
    // pool goes.
    encoder->Finish();
    pool->DestroyEncoder(encoder);
    device->DestroyCommandPool(pool);
}

} // namespace
} // namespace foundation::render
