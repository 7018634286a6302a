// The mesh renderer's per-scene uploads on a null device with a ledger of live objects: the
// persistent instance buffers of multi-mesh sets (capacity, frame slots, revisions, eviction,
// read-back, per-scene keys), the pose choice of skinned sets and their offset records, and the
// bone upload (shared arrays, previous poses, pool growth, the matrix limit, several scenes in a
// frame, the shadow-view group after a mid-frame growth).
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/Rhi/Commands.h"

#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

namespace foundation::render {
namespace {

using mesh_test::LedgerDevice;
using mesh_test::MeshRendererRig;

// Uploads pick records by this id: one that carries kSkinRendererId + 1 is passed over and gets no
// bone slot, as the shared-array test checks.
constexpr uint16_t kSkinRendererId = 3;

// Row-vector layout: the translation sits in the last row. The tests use m[3][0] as a tag, so a
// matrix read back from a buffer tells by one number which source element it came from.
core::Float4x4 Translation(float x)
{
    core::Float4x4 m;
    m.m[3][0] = x;
    return m;
}

// A renderer ready for frames, a null encoder for the uploads, and helpers to make records.
class MeshSkinningTest : public testing::Test
{
protected:
    // The count decides how many regions a persistent buffer gets, up to a cap of four; the
    // six-frame fixture passes 6.
    explicit MeshSkinningTest(uint32_t framesInFlight = 2) : rig(framesInFlight) {}

    void SetUp() override
    {
        ASSERT_EQ(rig.renderer->Initialize(), 0);
        rig.renderer->SetRendererId(kSkinRendererId);
        ASSERT_EQ(rig.device.CreateCommandPool(rhi::QueueType::Graphics, pool), rhi::kStatusOk);
        ASSERT_EQ(pool->CreateEncoder(encoder), rhi::kStatusOk);
        // One entry gives the otherwise empty mesh skinning data. No vertices are needed, since
        // these tests look at buffers and records and draw nothing.
        skinned.skinning.Resize(1);
    }
    void TearDown() override
    {
        // The renderer goes first, while the device inside the rig is still alive. The pool is
        // null when SetUp stopped before making it.
        rig.renderer.reset();
        if (pool != nullptr)
            rig.device.DestroyCommandPool(pool);
    }

    MeshRenderer& R() { return *rig.renderer; }
    LedgerDevice& D() { return rig.device; }

    // Closes the previous frame and opens the next, which also drops the old frame's bone slots. A
    // test's first frame calls PrepareFrame directly, as there is nothing to finish yet. A failed
    // assertion here leaves this helper, not the calling test.
    void Frame(uint32_t frameIndex)
    {
        R().FinishFrame();
        R().PrepareFrame(1, frameIndex);
        ASSERT_TRUE(R().IsReady());
    }

    // The record keeps a pointer into the caller's vector. The vector has to outlive the upload,
    // and after a resize, which may move the array, the test must set record.instances again.
    MultiMeshRenderData& Set(uint64_t key, const std::vector<core::Float4x4>& instances, uint32_t revision = 1)
    {
        auto& data = multi.emplace_back();
        data.rendererId = kSkinRendererId;
        data.mesh = &plain;
        data.setKey = key;
        data.instances = instances.data();
        data.instanceCount = static_cast<uint32_t>(instances.size());
        data.instancesRevision = revision;
        return data;
    }
    // The address of `bones` doubles as the key under which FindBoneSlot finds the matrices later.
    // A null `prev` makes the upload stage the current pose a second time as the previous one.
    MeshRenderData& Skinned(const core::Float4x4* bones, uint32_t count, const core::Float4x4* prev = nullptr)
    {
        auto& data = meshes.emplace_back();
        data.rendererId = kSkinRendererId;
        data.mesh = &skinned;
        data.bones = bones;
        data.prevBones = prev;
        data.boneCount = count;
        return data;
    }
    // The staging ring's matrix at absolute slot `slot`.
    core::Float4x4 Staged(uint32_t slot)
    {
        core::Float4x4 m;
        const auto* base = static_cast<const uint8_t*>(R().BoneStagingRing().Buffer()->Map());
        // One matrix is sixteen floats, 64 bytes, so slot 3 starts at byte 192. Counting from the
        // start of the buffer lets the tests pass BoneSlot::base and prevBase straight in.
        std::memcpy(m.Data(), base + uint64_t(slot) * 64, 64);
        return m;
    }

    MeshRendererRig rig;
    rhi::CommandPool* pool = nullptr;
    rhi::CommandEncoder* encoder = nullptr;
    geometry::StaticMesh plain;
    geometry::SkinnedMesh skinned;
    // Stable addresses for the records the scenes point at.
    std::deque<MultiMeshRenderData> multi;
    std::deque<MeshRenderData> meshes;
};

// The deque keeps earlier references valid while more scenes are added. The serial becomes part of
// a set's key, so a lookup must pass the same serial to MultiMeshSetKey.
ExtractedScene& SceneOf(std::deque<ExtractedScene>& scenes, uint64_t serial, std::initializer_list<RenderData*> items)
{
    ExtractedScene& scene = scenes.emplace_back(core::DefaultAllocator());
    scene.SetSceneSerial(serial);
    for (RenderData* item : items)
        scene.AddExternal(item);
    return scene;
}

// Capacities round up to a multiple of 16: 17 instances take 32, 32 still fit, and 33 take 48. The
// buffer holds that capacity once per frame slot.
TEST_F(MeshSkinningTest, SetCapacityGrowsInStepsOfSixteenAndRegionsFollowTheFrameSlots)
{
    std::vector<core::Float4x4> instances(17);
    MultiMeshRenderData& record = Set(9, instances);
    std::deque<ExtractedScene> scenes;
    ExtractedScene& scene = SceneOf(scenes, 1, {&record});
    R().PrepareFrame(1, 0);
    R().UploadSkinning(scene, *encoder);
    const uint64_t key = MeshRenderer::MultiMeshSetKey(1, 9);
    const MeshRenderer::MultiMeshSet* set = R().FindMultiMeshSet(key);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->capacity, 32u);
    EXPECT_EQ(set->slotCount, 2u);
    // Two slots of 32 instances at 144 bytes each make 9,216 bytes in one buffer.
    EXPECT_EQ(D().BufferSizes("mesh.multimesh.instances"), std::vector<uint64_t>{2 * 32 * 144});
    // The ramp follows the 17 instances, not the rounded capacity of 32.
    EXPECT_EQ(R().RampCount(), 17u);
    rhi::Buffer* first = set->buffer;

    struct GrowCase
    {
        uint32_t count;
        uint32_t capacity;
        bool sameBuffer;
    };
    // The order matters: 32 must find the buffer made for 17 instances, and 33 is the first count
    // that no longer fits it.
    for (const GrowCase& c : {GrowCase{32, 32, true}, GrowCase{33, 48, false}})
    {
        instances.resize(c.count);
        // The resize may have moved the array, so the pointer is renewed along with the count. The
        // revision stays at 1, so the new count has to reach the set without it.
        record.instances = instances.data();
        record.instanceCount = c.count;
        Frame(0);
        R().UploadSkinning(scene, *encoder);
        set = R().FindMultiMeshSet(key);
        EXPECT_EQ(set->capacity, c.capacity) << c.count;
        // The address is checked just when the buffer should stay. A grown buffer may land at a
        // freed one's address, so a different pointer is not demanded; the size below shows the
        // growth.
        if (c.sameBuffer)
        {
            EXPECT_EQ(set->buffer, first) << c.count;
        }
        // A list with a single size also shows that the old buffer has left the ledger of live
        // objects.
        EXPECT_EQ(D().BufferSizes("mesh.multimesh.instances"), std::vector<uint64_t>{2ull * c.capacity * 144})
            << c.count;
        EXPECT_EQ(set->count, c.count);
    }
    // The reserve counts too, so a drawn count below it needs no new buffer.
    record.reserveCount = 40;
    // The array gets 40 entries to back the reserve, although 5 are drawn.
    instances.resize(40);
    record.instances = instances.data();
    record.instanceCount = 5;
    Frame(1);
    R().UploadSkinning(scene, *encoder);
    // A count of 5 alone would round to 16. The reserve of 40 rounds to 48, which the set has held
    // since it took 33 instances.
    EXPECT_EQ(R().FindMultiMeshSet(key)->capacity, 48u);
    EXPECT_EQ(R().FindMultiMeshSet(key)->count, 5u);
    // Growth replaced the buffer inside the one entry; the key stayed the same throughout.
    EXPECT_EQ(R().MultiMeshSetCount(), 1u);
}

class MeshSkinningSixFramesTest : public MeshSkinningTest
{
protected:
    MeshSkinningSixFramesTest() : MeshSkinningTest(6) {}
};

TEST_F(MeshSkinningSixFramesTest, AtMostFourFrameSlots)
{
    std::vector<core::Float4x4> instances(1);
    MultiMeshRenderData& record = Set(1, instances);
    std::deque<ExtractedScene> scenes;
    ExtractedScene& scene = SceneOf(scenes, 1, {&record});
    R().PrepareFrame(1, 5);
    R().UploadSkinning(scene, *encoder);
    const MeshRenderer::MultiMeshSet* set = R().FindMultiMeshSet(MeshRenderer::MultiMeshSetKey(1, 1));
    ASSERT_NE(set, nullptr);
    // Six frames in flight are capped at four slots, and the frame index wraps by that cap: 5 mod
    // 4 = 1. One instance rounds up to 16, which gives 4 x 16 x 144 = 9,216 bytes.
    EXPECT_EQ(set->slotCount, 4u);
    EXPECT_EQ(D().BufferSizes("mesh.multimesh.instances"), std::vector<uint64_t>{4 * 16 * 144});
    // Frame 5 writes slot 1.
    EXPECT_EQ(set->slotUploaded[1], 1u);
    // An upload writes the region of its own frame; the other slots stay at 0 until their turn.
    EXPECT_EQ(set->slotUploaded[0], 0u);
}

// An upload skips a slot that already holds the record's revision. The producer must therefore
// raise instancesRevision after changing the arrays, or the buffer keeps the old content.
TEST_F(MeshSkinningTest, AnUnchangedRevisionUploadsEachFrameSlotOnce)
{
    std::vector<core::Float4x4> instances = {Translation(1), Translation(2)};
    std::vector<core::Color> colors = {{1, 0, 0, 1}, {0, 1, 0, 1}};
    MultiMeshRenderData& record = Set(4, instances, 7);
    record.colors = colors.data();
    std::deque<ExtractedScene> scenes;
    ExtractedScene& scene = SceneOf(scenes, 2, {&record});
    const uint64_t key = MeshRenderer::MultiMeshSetKey(2, 4);
    R().PrepareFrame(1, 0);
    R().UploadSkinning(scene, *encoder);
    // The second frame fills slot 1, so both regions hold revision 7 before the arrays change.
    Frame(1);
    R().UploadSkinning(scene, *encoder);

    // The producer's arrays change without a new revision: neither slot is written again.
    instances[1] = Translation(5);
    colors[1] = {0, 0, 1, 1};
    for (uint32_t frame = 2; frame < 6; ++frame)
    {
        // Frames 2 to 5 visit the slots in the order 0, 1, 0, 1, so each gets two chances to pick
        // up the changed arrays.
        Frame(frame % 2);
        R().UploadSkinning(scene, *encoder);
    }
    for (uint32_t slot = 0; slot < 2; ++slot)
    {
        core::Float4x4 world;
        core::Color tint;
        ASSERT_TRUE(R().ReadMultiMeshInstance(key, slot, 1, world));
        ASSERT_TRUE(R().ReadMultiMeshInstanceTint(key, slot, 1, tint));
        // 2 and the green tint are the first upload's values; 5 and blue would mean that the slot
        // was rewritten.
        EXPECT_EQ(world.m[3][0], 2.0f) << slot;
        EXPECT_EQ(tint.g, 1.0f) << slot;
    }
    record.instancesRevision = 8;
    // One frame with the new revision refreshes one slot. The other region belongs to a frame that
    // the GPU may still be reading, so it has to wait.
    Frame(0);
    R().UploadSkinning(scene, *encoder);
    core::Float4x4 world;
    core::Color tint;
    ASSERT_TRUE(R().ReadMultiMeshInstance(key, 0, 1, world));
    ASSERT_TRUE(R().ReadMultiMeshInstanceTint(key, 0, 1, tint));
    EXPECT_EQ(world.m[3][0], 5.0f);
    EXPECT_EQ(tint.b, 1.0f);
    ASSERT_TRUE(R().ReadMultiMeshInstance(key, 1, 1, world));
    EXPECT_EQ(world.m[3][0], 2.0f); // slot 1 waits for its own frame

    // A faded set carries each instance's threshold in the colour's fourth component.
    record.fadeEnd = 50.0f;
    // Slot 0 already holds revision 8, so a further revision is needed to have the thresholds
    // written.
    record.instancesRevision = 9;
    Frame(0);
    R().UploadSkinning(scene, *encoder);
    for (uint32_t i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(R().ReadMultiMeshInstanceTint(key, 0, i, tint));
        // (i + 0.5) / count gives 0.25 and 0.75 for the two instances, in place of the alpha of 1
        // in both source colours.
        EXPECT_FLOAT_EQ(tint.a, (float(i) + 0.5f) / 2.0f);
    }
}

TEST_F(MeshSkinningTest, ReadBackFailsOutsideTheSet)
{
    std::vector<core::Float4x4> instances(3);
    MultiMeshRenderData& record = Set(5, instances);
    std::deque<ExtractedScene> scenes;
    ExtractedScene& scene = SceneOf(scenes, 1, {&record});
    R().PrepareFrame(1, 0);
    R().UploadSkinning(scene, *encoder);
    const uint64_t key = MeshRenderer::MultiMeshSetKey(1, 5);
    core::Float4x4 world;
    core::Color tint;
    // The bound is the capacity of 16, not the three instances in use, so index 15 can still be
    // read.
    EXPECT_TRUE(R().ReadMultiMeshInstance(key, 0, 15, world));
    EXPECT_FALSE(R().ReadMultiMeshInstance(key, 0, 16, world)); // index = capacity
    EXPECT_FALSE(R().ReadMultiMeshInstance(key, 2, 0, world));  // two frame slots
    EXPECT_FALSE(R().ReadMultiMeshInstance(key + 1, 0, 0, world));
    EXPECT_FALSE(R().ReadMultiMeshInstanceTint(key, 0, 16, tint));
}

TEST_F(MeshSkinningTest, EqualSetKeysOfTwoScenesKeepTheirOwnInstances)
{
    std::vector<core::Float4x4> a = {Translation(1)};
    std::vector<core::Float4x4> b = {Translation(2)};
    std::deque<ExtractedScene> scenes;
    // Both records carry set key 42 and differ in their scene's serial. The uploads fall in the
    // same frame, so a shared entry would leave the second scene's instances in both.
    ExtractedScene& sceneA = SceneOf(scenes, 1, {&Set(42, a)});
    ExtractedScene& sceneB = SceneOf(scenes, 2, {&Set(42, b)});
    R().PrepareFrame(1, 0);
    R().UploadSkinning(sceneA, *encoder);
    R().UploadSkinning(sceneB, *encoder);
    EXPECT_EQ(R().MultiMeshSetCount(), 2u);
    core::Float4x4 world;
    ASSERT_TRUE(R().ReadMultiMeshInstance(MeshRenderer::MultiMeshSetKey(1, 42), 0, 0, world));
    EXPECT_EQ(world.m[3][0], 1.0f);
    ASSERT_TRUE(R().ReadMultiMeshInstance(MeshRenderer::MultiMeshSetKey(2, 42), 0, 0, world));
    EXPECT_EQ(world.m[3][0], 2.0f);
}

TEST_F(MeshSkinningTest, ASetUnseenForMoreThan120UploadsIsReleasedBeforeTheScenesSetsAreEnsured)
{
    std::vector<core::Float4x4> instances(1);
    MultiMeshRenderData& record = Set(6, instances);
    std::deque<ExtractedScene> scenes;
    ExtractedScene& withSet = SceneOf(scenes, 1, {&record});
    // Same serial as the scene with the set, but without records: uploading it advances the
    // counter while the set goes unseen.
    ExtractedScene& empty = SceneOf(scenes, 1, {});
    R().PrepareFrame(1, 0);
    R().UploadSkinning(withSet, *encoder);
    // After the first upload the counter equals the set's last use, F in the notes below.
    const uint32_t f = R().MultiMeshFrame();
    const uint64_t key = MeshRenderer::MultiMeshSetKey(1, 6);
    // 120 calls take the counter to F + 120. The set's age is then exactly 120 and it is kept, as
    // release needs more than that.
    while (R().MultiMeshFrame() < f + 120)
        R().UploadMultiMeshes(empty);
    EXPECT_NE(R().FindMultiMeshSet(key), nullptr);
    EXPECT_EQ(D().Count("buffer", "mesh.multimesh.instances"), 1);
    // The call that reaches F + 121 releases the set first and then makes it anew.
    R().UploadMultiMeshes(withSet);
    const MeshRenderer::MultiMeshSet* set = R().FindMultiMeshSet(key);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->lastUsed, f + 121);
    EXPECT_EQ(set->slotUploaded[0], 1u);
    // The retired bind groups tell a set made anew from one whose use was merely renewed; lastUsed
    // and slotUploaded would look the same in both cases.
    EXPECT_EQ(R().RetiredBindGroupCount(), 2u);
    // The set was last used at F + 121, so 121 empty calls take the counter to F + 242 and its age
    // to 121, one past the limit.
    for (uint32_t i = 0; i < 121; ++i)
        R().UploadMultiMeshes(empty);
    EXPECT_EQ(R().FindMultiMeshSet(key), nullptr);
    EXPECT_EQ(R().MultiMeshSetCount(), 0u);
}

TEST(MultiMeshPoseTest, ModesPickTheirPoses)
{
    // Mode 1 takes the instance index modulo the pose count: instance 4 with 3 poses gives pose 1.
    const uint32_t sequential[] = {0, 1, 2, 0, 1};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(MultiMeshPoseFor(1, nullptr, i, 3), sequential[i]) << i;
    const uint32_t indices[] = {7, 2};
    // Mode 2 reads the index list and wraps its values too: 7 mod 3 = 1 and 2 mod 3 = 2.
    EXPECT_EQ(MultiMeshPoseFor(2, indices, 0, 3), 1u);
    EXPECT_EQ(MultiMeshPoseFor(2, indices, 1, 3), 2u);
    // Mode 2 without indices and every other mode hash the instance index.
    for (const uint8_t mode : {0, 2, 3, 255})
        for (uint32_t i = 0; i < 64; ++i)
        {
            // A pose of 5 or more would send an instance's bone offset past the uploaded poses.
            EXPECT_LT(MultiMeshPoseFor(mode, nullptr, i, 5), 5u);
            EXPECT_EQ(MultiMeshPoseFor(mode, nullptr, i, 5), MultiMeshPoseFor(0, nullptr, i, 5));
        }
    EXPECT_EQ(MultiMeshPoseFor(0, nullptr, 0, 5), 0u); // the hash of 0 is 0
    // With no poses the result is 0, where a plain modulo would divide by zero.
    EXPECT_EQ(MultiMeshPoseFor(1, nullptr, 4, 0), 0u);
}

// The offset records hold absolute bone slots, which are known once the bone upload has placed the
// pose array. Written earlier, they could not name the right base.
TEST_F(MeshSkinningTest, SkinnedSetsWriteTheirPoseOffsetsAfterTheBoneUpload)
{
    std::vector<core::Float4x4> instances(5);
    std::vector<core::Float4x4> poses(6); // 3 poses of 2 bones
    for (uint32_t k = 0; k < poses.size(); ++k)
        poses[k] = Translation(float(k));
    MultiMeshRenderData& record = Set(8, instances);
    record.mesh = &skinned;
    record.poseBones = poses.data();
    record.poseCount = 3;
    record.bonesPerPose = 2;
    record.poseMode = 1;
    std::deque<ExtractedScene> scenes;
    ExtractedScene& scene = SceneOf(scenes, 1, {&record});
    // Frame index 1 puts the offset records in the second region, so leaving out the region's
    // start would show.
    R().PrepareFrame(1, 1);
    R().UploadSkinning(scene, *encoder);
    const MeshRenderer::MultiMeshSet* set = R().FindMultiMeshSet(MeshRenderer::MultiMeshSetKey(1, 8));
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->hasSkinOffsets, 1);
    // Unlike the instance capacity, this one is not rounded to 16. Two slots of 5 records at 16
    // bytes make 160 bytes, and slot 1 starts at byte 80.
    EXPECT_EQ(set->offsetsCapacity, 5u);
    EXPECT_EQ(D().BufferSizes("mesh.multimesh.offsets"), std::vector<uint64_t>{5 * 2 * 16});
    EXPECT_EQ(set->offsetsOffset, 5u * 16);
    // The whole pose array is one bone slot: 3 x 2 = 6 matrices, with six more behind them for the
    // previous pose.
    const MeshRenderer::BoneSlot* slot = R().FindBoneSlot(poses.data());
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->prevBase, slot->base + 6);
    const auto* offsets = static_cast<const MeshInstanceOffset*>(set->offsetsBuffer->Map()) + 5;
    for (uint32_t i = 0; i < 5; ++i)
    {
        // Instance 4 takes pose 1, so its first bone is base + 2 and the matrix staged there is
        // tagged 2.
        const uint32_t pose = i % 3;
        EXPECT_EQ(offsets[i].instanceSlot, i);
        EXPECT_EQ(offsets[i].boneFirst, slot->base + pose * 2) << i;
        EXPECT_EQ(offsets[i].prevBoneFirst, slot->prevBase + pose * 2) << i;
        EXPECT_EQ(Staged(offsets[i].boneFirst).m[3][0], float(pose * 2));
    }
}

TEST_F(MeshSkinningTest, SharedBoneArraysTakeOneSlotAndUnskinnedRecordsNone)
{
    const core::Float4x4 bones[3] = {Translation(1), Translation(2), Translation(3)};
    const core::Float4x4 prev[3] = {Translation(-1), Translation(-2), Translation(-3)};
    const core::Float4x4 other[2] = {Translation(7), Translation(8)};
    MeshRenderData& a = Skinned(bones, 3, prev);
    MeshRenderData& b = Skinned(bones, 3, prev);
    MeshRenderData& noPrev = Skinned(other, 2);
    // The last three records use other + 1, an address no accepted record has, so one lookup shows
    // whether any of them got a slot. They fail in turn by bone count, mesh and renderer id.
    MeshRenderData& zero = Skinned(other + 1, 0);
    MeshRenderData& staticMesh = Skinned(other + 1, 1);
    staticMesh.mesh = &plain;
    MeshRenderData& foreign = Skinned(other + 1, 1);
    foreign.rendererId = kSkinRendererId + 1;
    std::deque<ExtractedScene> scenes;
    ExtractedScene& scene = SceneOf(scenes, 1, {&a, &b, &noPrev, &zero, &staticMesh, &foreign});
    R().PrepareFrame(1, 0);
    R().UploadSkinning(scene, *encoder);

    // Six records leave two references: a and b share one array, and the last three are left out.
    ASSERT_EQ(R().SkinnedRefs().Size(), 2u);
    EXPECT_EQ(R().BoneSlotCount(), 2u);
    EXPECT_EQ(R().SkinnedRefs()[0].bones, bones);
    EXPECT_EQ(R().FindBoneSlot(other + 1), nullptr);
    const MeshRenderer::BoneSlot* shared = R().FindBoneSlot(bones);
    const MeshRenderer::BoneSlot* single = R().FindBoneSlot(other);
    ASSERT_NE(shared, nullptr);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(shared->prevBase, shared->base + 3);
    // The shared array takes 3 current and 3 previous matrices, so the next range starts 6 further
    // on.
    EXPECT_EQ(single->base, shared->base + 6);
    EXPECT_EQ(single->prevBase, single->base + 2);
    for (uint32_t k = 0; k < 3; ++k)
    {
        EXPECT_EQ(Staged(shared->base + k).m[3][0], float(k + 1));
        // Negative tags mark the previous pose, so swapped ranges would fail.
        EXPECT_EQ(Staged(shared->prevBase + k).m[3][0], -float(k + 1));
    }
    // Without a previous pose the current one is staged twice.
    for (uint32_t k = 0; k < 2; ++k)
        EXPECT_EQ(Staged(single->prevBase + k).m[3][0], float(k + 7));
}

TEST_F(MeshSkinningTest, BoneSlotsOfEverySceneOfTheFrameStayUntilTheNextFrame)
{
    const core::Float4x4 first[2] = {Translation(1), Translation(2)};
    const core::Float4x4 second[2] = {Translation(3), Translation(4)};
    std::deque<ExtractedScene> scenes;
    ExtractedScene& sceneA = SceneOf(scenes, 1, {&Skinned(first, 2)});
    ExtractedScene& sceneB = SceneOf(scenes, 2, {&Skinned(second, 2)});
    R().PrepareFrame(1, 0);
    R().UploadSkinning(sceneA, *encoder);
    // The second upload of a frame has to add to the slots of the first. If it started over, the
    // first scene's draws would read the second scene's bones.
    R().UploadSkinning(sceneB, *encoder);
    const MeshRenderer::BoneSlot* a = R().FindBoneSlot(first);
    const MeshRenderer::BoneSlot* b = R().FindBoneSlot(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a->base, b->base);
    EXPECT_EQ(Staged(a->base).m[3][0], 1.0f);
    EXPECT_EQ(Staged(b->base).m[3][0], 3.0f);
    // A new frame starts with no bone slots, so an array must be uploaded again in each frame that
    // draws it.
    Frame(1);
    EXPECT_EQ(R().BoneSlotCount(), 0u);
}

TEST_F(MeshSkinningTest, GrowingThePoolMidFrameRestagesEarlierScenesAndRebuildsTheShadowViewGroup)
{
    const core::Float4x4 small[2] = {Translation(1), Translation(2)};
    std::vector<core::Float4x4> large(2500, Translation(9));
    std::deque<ExtractedScene> scenes;
    MeshRenderData& caster = Skinned(small, 2);
    ExtractedScene& sceneA = SceneOf(scenes, 1, {&caster});
    ExtractedScene& sceneB = SceneOf(scenes, 2, {&Skinned(large.data(), 2500)});
    R().PrepareFrame(1, 0);
    EXPECT_EQ(R().BonePoolSlotsPerFrame(), 4096u);
    R().UploadSkinning(sceneA, *encoder);
    // Taken between the two uploads, so the checks below see the change made by the growth and not
    // the one made by PrepareFrame.
    const uint32_t generation = R().BoneDeviceGeneration();
    rhi::BindGroup* shadowGroup = R().ShadowViewBindGroup();

    // 5,000 matrices of the second scene and 4 of the first do not fit 4096.
    R().UploadSkinning(sceneB, *encoder);
    // 5,004 matrices are needed, so the pool goes from 4,096 to 8,192.
    EXPECT_EQ(R().BonePoolSlotsPerFrame(), 8192u);
    EXPECT_EQ(R().BoneDeviceGeneration(), generation + 1);
    // 8,192 slots for two frames at 64 bytes make 1,048,576 bytes, and the old buffer is no longer
    // listed.
    EXPECT_EQ(D().BufferSizes("mesh.bones.device"), std::vector<uint64_t>{8192ull * 2 * 64});
    // The first scene was staged before the growth, so finding its slot is not enough: its
    // matrices must stand in the ring that is mapped now.
    const MeshRenderer::BoneSlot* a = R().FindBoneSlot(small);
    const MeshRenderer::BoneSlot* b = R().FindBoneSlot(large.data());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Staged(a->base + 1).m[3][0], 2.0f);
    // Index 2499 is the last matrix of the previous pose, so a range copied short would fail here.
    EXPECT_EQ(Staged(b->prevBase + 2499).m[3][0], 9.0f);

    // The depth-like passes resolve against the new bone buffer.
    RenderRecordContext context;
    // The caster belongs to the first scene, whose bones were uploaded before the pool grew.
    const DrawItem item{0, &caster};
    core::Array<ResolvedDraw> out;
    R().ResolveDepthOnly(context, core::Span<const DrawItem>(&item, 1), out);
    EXPECT_NE(R().ShadowViewBindGroup(), shadowGroup);
    EXPECT_NE(R().ShadowViewBindGroup(), nullptr);
}

TEST_F(MeshSkinningTest, MoreMatricesThanThePoolMayHoldLeaveTheSceneUnskinned)
{
    const core::Float4x4 kept[1] = {Translation(1)};
    // Never read: a request above the limit fails before anything is staged.
    const core::Float4x4 huge[1] = {Translation(2)};
    std::deque<ExtractedScene> scenes;
    ExtractedScene& sceneA = SceneOf(scenes, 1, {&Skinned(kept, 1)});
    // 600,000 matrices and their previous pose: 1,200,000.
    MeshRenderData& big = Skinned(huge, 600000);
    // This scene also lists the array that the first one uploaded. Its slot must come from that
    // earlier upload, because the failed one adds none.
    ExtractedScene& sceneB = SceneOf(scenes, 2, {&big, &Skinned(kept, 1)});
    R().PrepareFrame(1, 0);
    R().UploadSkinning(sceneA, *encoder);
    R().UploadSkinning(sceneB, *encoder);
    EXPECT_EQ(R().FindBoneSlot(huge), nullptr);
    EXPECT_NE(R().FindBoneSlot(kept), nullptr); // an earlier scene keeps its bones
    // The failed upload leaves the references and the pool size as the first scene left them.
    EXPECT_EQ(R().SkinnedRefs().Size(), 1u);
    EXPECT_EQ(R().BonePoolSlotsPerFrame(), 4096u);
    // One slot above the limit is refused, and the result reports it.
    EXPECT_FALSE(R().GrowBonePool(MeshRenderer::kMaxBonePoolSlots + 1));

}

} // namespace
} // namespace foundation::render
