// The mesh renderer's per-scene uploads before any pass resolves: the persistent instance buffers
// of multi-mesh sets (with the shared ramp stream and the per-frame pose offsets of skinned sets)
// and the bone matrices of every skinned record, staged in a CPU-visible ring and copied once per
// scene into the GPU-only bone buffer the vertex stages read.
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"

#include <cstring>

namespace foundation::render {

namespace {

// The start value and multiplier of MultiMeshSetKey's hash. Its keys live only in memory, yet
// callers that look a set up by key must get it from that method.
constexpr uint64_t kSkinFnvBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kSkinFnvPrime = 0x100000001B3ull;
constexpr uint32_t kMatrixBytes = 64;

uint64_t SkinPointerKey(const void* pointer) noexcept
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

bool SkinIsOurs(const RenderData* data, uint16_t rendererId) noexcept
{
    return data != nullptr && data->rendererId == rendererId && data->isMesh != 0;
}

// Multi-mesh records of this renderer whose sets take baked poses.
bool SkinnedSetRecord(const MultiMeshRenderData& record) noexcept
{
    return record.poseBones != nullptr && record.poseCount != 0 && record.bonesPerPose != 0;
}

// Creates a buffer the CPU can map and write directly. Returns null when the device refuses, so
// callers test the pointer and never see a status code.
rhi::Buffer* SkinCreateMappable(rhi::Device& device, uint64_t size, rhi::BufferUsage usage, rhi::Label label)
{
    rhi::BufferDesc desc;
    desc.size = size;
    desc.usage = usage;
    desc.memory = rhi::MemoryLocation::CpuToGpu;
    desc.label = label;
    rhi::Buffer* buffer = nullptr;
    if (device.CreateBuffer(desc, buffer) != rhi::kStatusOk)
        return nullptr;
    return buffer;
}

} // namespace

// Picks the baked pose an instance shows; the result is below poseCount, or 0 when there are no
// poses. Mode 2 reads the caller's table and wraps each entry, mode 1 cycles (instance 6 of 4
// poses gives 2), and any other mode, or mode 2 without a table, hashes the index.
uint32_t MultiMeshPoseFor(uint8_t poseMode, const uint32_t* poseIndices, uint32_t instance, uint32_t poseCount) noexcept
{
    if (poseCount == 0)
        return 0;
    if (poseMode == 2 && poseIndices != nullptr)
        return poseIndices[instance] % poseCount;
    if (poseMode == 1)
        return instance % poseCount;
    // The hash depends on the instance index alone, so an instance keeps its pose from frame to
    // frame while neighbours look unrelated. Instance 0 hashes to 0 and so takes pose 0.
    uint64_t k = uint64_t(instance) * 0xFF51AFD7ED558CCDull;
    k ^= k >> 33;
    k *= 0xC4CEB9FE1A85EC53ull;
    k ^= k >> 33;
    return static_cast<uint32_t>(k % poseCount);
}

// Mixes the scene serial in first and the set key second, so the same set key in two scenes names
// two entries. Within one scene different set keys cannot collide, because the xor and the
// multiplication by an odd number are both reversible in 64 bits.
uint64_t MeshRenderer::MultiMeshSetKey(uint64_t sceneSerial, uint64_t setKey) noexcept
{
    return ((kSkinFnvBasis ^ sceneSerial) * kSkinFnvPrime ^ setKey) * kSkinFnvPrime;
}

// Slots are looked up by the address of the bone array, not by its contents. Null means the array
// was not uploaded, and the caller must then draw without skinning.
const MeshRenderer::BoneSlot* MeshRenderer::FindBoneSlot(const void* bones) const noexcept
{
    return bones != nullptr ? m_boneSlots.Find(SkinPointerKey(bones)) : nullptr;
}

// Makes the ring hold at least `slots` matrices per frame, and returns false above the limit or
// when an allocation fails. Slots handed out earlier in the frame are void afterwards, so the
// caller has to stage those arrays again.
bool MeshRenderer::GrowBonePool(uint32_t slots)
{
    if (slots > kMaxBonePoolSlots)
        return false;
    uint32_t n = m_bonePoolSlots > kInitialBonePoolSlots ? m_bonePoolSlots : kInitialBonePoolSlots;
    // Doubling keeps regrowth rare: from 1024, a need of 3000 goes through 2048 to 4096. Clamping
    // to half the limit before doubling keeps the size from passing the limit or overflowing.
    while (n < slots)
        n = (n < kMaxBonePoolSlots / 2 ? n : kMaxBonePoolSlots / 2) * 2;
    m_bonePoolSlots = n;
    if (!m_boneStagingRing.Reserve(n))
        return false;
    // The frame's bone allocations restart in the new buffer.
    m_boneStagingRing.BeginFrame(m_frameIndex);
    return EnsureBoneDevice();
}

// Works in a fixed order: instance buffers, gathering of bone arrays, staging, the GPU copy, and
// last the pose offsets, which need both the sets and the final bone slots. The encoder must be
// outside a render pass, since this records a buffer copy.
void MeshRenderer::UploadSkinning(const ExtractedScene& scene, rhi::CommandEncoder& encoder)
{
    if (m_ready == 0)
        return;
    UploadMultiMeshes(scene);

    // Bone arrays an earlier scene of this frame uploaded keep their slots; only new ones are added.
    const uint64_t firstNew = m_skinnedRefs.Size();
    uint64_t total = 0;
    // Registers a bone array once, however many records share its pointer. The empty slot inserted
    // here marks it as seen; the real slot numbers replace it when the matrices are staged. Each
    // array counts twice, for its current and its previous pose.
    auto gather = [&](const core::Float4x4* bones, const core::Float4x4* prevBones, uint32_t count) {
        const uint64_t key = SkinPointerKey(bones);
        if (m_boneSlots.Contains(key))
            return;
        m_boneSlots.InsertOrAssign(key, BoneSlot{});
        m_skinnedRefs.PushBack(SkinnedRef{bones, prevBones, count, 1});
        total += 2 * uint64_t(count);
    };
    for (const RenderData* data : scene.Items())
    {
        if (!SkinIsOurs(data, RendererId()))
            continue;
        const auto& record = static_cast<const MeshRenderData&>(*data);
        if (record.isMultiMesh == 0 && record.bones != nullptr && record.boneCount != 0 && record.mesh != nullptr &&
            record.mesh->IsSkinned())
            gather(record.bones, record.prevBones, record.boneCount);
    }
    for (const RenderData* data : scene.Items())
    {
        if (!SkinIsOurs(data, RendererId()) || static_cast<const MeshRenderData&>(*data).isMultiMesh == 0)
            continue;
        const auto& record = static_cast<const MultiMeshRenderData&>(*data);
        // The product is formed in 64 bits so that a huge pose count cannot wrap round and pass
        // the limit test below. It also makes the later narrowing to 32 bits lossless.
        const uint64_t matrices = uint64_t(record.poseCount) * record.bonesPerPose;
        // A pose array no pool could hold is left out: that set alone draws unskinned.
        if (SkinnedSetRecord(record) && record.mesh != nullptr && record.mesh->IsSkinned() &&
            matrices <= kMaxBonePoolSlots)
            gather(record.poseBones, record.prevPoseBones, static_cast<uint32_t>(matrices));
    }
    if (total == 0)
    {
        // Nothing new to copy does not mean nothing to do: a set here may share a pose array that
        // an earlier scene uploaded, and its own offsets still have to be written.
        FillSkinnedMultiMeshOffsets(scene);
        return;
    }

    // This scene's arrays lose their slots on failure: its skinned draws fall back to the static
    // path while the scenes uploaded before keep theirs.
    auto dropNew = [&]() {
        for (uint64_t i = firstNew; i < m_skinnedRefs.Size(); ++i)
            m_boneSlots.Remove(SkinPointerKey(m_skinnedRefs[i].bones));
        m_skinnedRefs.Resize(firstNew);
    };
    uint64_t copyFrom = firstNew;
    const uint64_t used = m_boneStagingRing.FrameAllocatedSlots();
    // The new arrays must fit behind what earlier scenes took this frame. With 300 of 512 slots
    // used, 200 more matrices fit, while 250 force the ring to grow.
    if (used + total > m_boneStagingRing.SlotsPerFrame())
    {
        // A larger ring starts the frame's allocations over, so the earlier scenes' arrays are
        // staged again into it, and the new bone buffer receives them too.
        uint64_t all = 0;
        for (const SkinnedRef& ref : m_skinnedRefs)
            all += 2 * uint64_t(ref.count);
        if (all > kMaxBonePoolSlots || !GrowBonePool(static_cast<uint32_t>(all)))
        {
            // The two failures differ in what survives. Over the limit, the ring was never
            // touched, so only this scene's arrays are dropped.
            if (all > kMaxBonePoolSlots)
            {
                dropNew();
            }
            else
            {
                // A growth that failed part way may already have restarted or replaced the
                // buffers, so no slot given out this frame can be relied on and every array is
                // forgotten.
                m_boneSlots.Clear();
                m_skinnedRefs.Clear();
            }
            FillSkinnedMultiMeshOffsets(scene);
            return;
        }
        copyFrom = 0;
        total = all;
    }
    // One contiguous range for all arrays lets a single buffer copy carry them to the GPU.
    const DynamicUniformRing::Allocation range = m_boneStagingRing.AllocateRange(static_cast<uint32_t>(total));
    if (range.ok == 0 || m_boneDevice == nullptr)
    {
        dropNew();
        FillSkinnedMultiMeshOffsets(scene);
        return;
    }
    auto* out = static_cast<uint8_t*>(range.data);
    // Counts matrices written so far, relative to the start of the range. With the range at slot
    // 200 and arrays of 30 and 10 bones, the first gets bases 200 and 230, the second 260 and 270.
    uint32_t h = 0;
    for (uint64_t i = copyFrom; i < m_skinnedRefs.Size(); ++i)
    {
        const SkinnedRef& ref = m_skinnedRefs[i];
        const uint64_t bytes = uint64_t(ref.count) * kMatrixBytes;
        std::memcpy(out + uint64_t(h) * kMatrixBytes, ref.bones, bytes);
        BoneSlot* slot = m_boneSlots.Find(SkinPointerKey(ref.bones));
        if (ref.hasPrev != 0)
        {
            // Without a previous pose the current one stands in: the mesh shows no skinned motion.
            std::memcpy(out + (uint64_t(h) + ref.count) * kMatrixBytes,
                        ref.prevBones != nullptr ? ref.prevBones : ref.bones, bytes);
            if (slot != nullptr)
                *slot = BoneSlot{range.slot + h, range.slot + h + ref.count};
            h += 2 * ref.count;
        }
        else
        {
            if (slot != nullptr)
                *slot = BoneSlot{range.slot + h, range.slot + h};
            h += ref.count;
        }
    }
    // Earlier draws of this buffer (last frames, earlier scenes) must have read it before the copy.
    const auto before = static_cast<rhi::ResourceState>(m_boneDeviceState);
    // The tracked state outlives this call, so the barrier starts from whatever state the last
    // upload left the buffer in.
    if (before != rhi::ResourceState::CopyDest)
        encoder.TransitionBuffer(m_boneDevice, before, rhi::ResourceState::CopyDest);
    // Source and destination use the same offset. That is why slot numbers taken from the staging
    // ring index the bone buffer unchanged; packing the copy differently would break every stored
    // BoneSlot.
    encoder.CopyBufferToBuffer(m_boneStagingRing.Buffer(), range.offset, m_boneDevice, range.offset,
                               total * kMatrixBytes);
    encoder.TransitionBuffer(m_boneDevice, rhi::ResourceState::CopyDest, rhi::ResourceState::ShaderRead);
    m_boneDeviceState = static_cast<uint32_t>(rhi::ResourceState::ShaderRead);
    // Has to follow the staging loop, because until then the slots of new arrays are empty
    // placeholders.
    FillSkinnedMultiMeshOffsets(scene);
}

// Evicts old sets, sizes the shared ramp for the largest set of the scene, then brings each set's
// buffers up to date. If the ramp cannot be made, no set is updated in this call.
void MeshRenderer::UploadMultiMeshes(const ExtractedScene& scene)
{
    // Advances on each call, so a set's age is counted in scene uploads rather than in frames. It
    // moves before the eviction and before sets are stamped with it.
    ++m_multiMeshFrame;
    EvictStaleMultiMeshSets();
    uint32_t n = 0;
    for (const RenderData* data : scene.Items())
        if (SkinIsOurs(data, RendererId()) && static_cast<const MeshRenderData&>(*data).isMultiMesh != 0)
        {
            const uint32_t count = static_cast<const MultiMeshRenderData&>(*data).instanceCount;
            n = count > n ? count : n;
        }
    if (n == 0 || !EnsureRamp(n))
        return;
    for (const RenderData* data : scene.Items())
        if (SkinIsOurs(data, RendererId()) && static_cast<const MeshRenderData&>(*data).isMultiMesh != 0)
            EnsureMultiMeshSet(static_cast<const MultiMeshRenderData&>(*data), scene.SceneSerial());
}

// Keeps one vertex stream that all unskinned sets share, in which record i holds just the index i
// and zero bone offsets. It only grows, and its contents never depend on a scene, so it is written
// once per size.
bool MeshRenderer::EnsureRamp(uint32_t count)
{
    if (m_rampBuffer != nullptr && m_rampCount >= count)
        return true;
    RetireOrDrainBuffer(m_rampBuffer);
    // The count stays 0 until the records are written. A failure on the way therefore makes the
    // next call build the ramp again instead of using a half-made one.
    m_rampCount = 0;
    m_rampBuffer = SkinCreateMappable(m_device, uint64_t(count) * kOffsetRecordBytes,
                                      rhi::BufferUsage::Vertex | rhi::BufferUsage::CopyDst, u8"mesh.multimesh.ramp");
    if (m_rampBuffer == nullptr)
        return false;
    auto* out = static_cast<MeshInstanceOffset*>(m_rampBuffer->Map());
    if (out == nullptr)
    {
        RetireOrDrainBuffer(m_rampBuffer);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
        out[i] = MeshInstanceOffset{i, 0, 0, 0.0f};
    m_rampBuffer->Unmap();
    m_rampCount = count;
    return true;
}

// Finds or creates the set's entry and makes its buffer large enough, then refreshes the region of
// the current frame. One buffer holds a region per frame slot, so the CPU writes one region while
// the GPU may still read the others.
void MeshRenderer::EnsureMultiMeshSet(const MultiMeshRenderData& record, uint64_t sceneSerial)
{
    const uint64_t key = MultiMeshSetKey(sceneSerial, record.setKey);
    MultiMeshSet* found = m_multiMeshSets.Find(key);
    if (found == nullptr)
    {
        m_multiMeshSets.InsertOrAssign(key, MultiMeshSet{});
        // The entry is looked up again after the insertion. The reference taken from it holds only
        // as long as the map is not changed, so nothing below may insert or remove sets.
        found = m_multiMeshSets.Find(key);
    }
    MultiMeshSet& set = *found;
    set.lastUsed = m_multiMeshFrame;
    const uint32_t slots = m_framesInFlight < kMaxMultiMeshSlots ? m_framesInFlight : kMaxMultiMeshSlots;
    const uint32_t g = m_frameIndex % slots;
    // Sized for the reserve as well as the drawn instances, so a set can raise its count up to the
    // reserve without a new buffer or another upload.
    const uint32_t m = record.instanceCount > record.reserveCount ? record.instanceCount : record.reserveCount;

    if (set.buffer == nullptr || m > set.capacity)
    {
        // The groups point into the old buffer, so they are retired with it. Retiring rather than
        // destroying matters because earlier frames may still be using them.
        for (rhi::BindGroup*& group : set.groups)
        {
            RetireBindGroup(group);
            group = nullptr;
        }
        set.currentGroup = nullptr;
        RetireOrDrainBuffer(set.buffer);
        set.capacity = 0;
        set.slotCount = 0;
        // Rounds up to a multiple of 16 so that small growth does not reallocate: 17 becomes 32,
        // 16 stays 16. Zero stays zero, and then no buffer is made.
        const uint64_t c = (uint64_t(m) + 15) / 16 * 16;
        const uint64_t region = c * kInstanceRecordBytes;
        set.buffer = c == 0 ? nullptr
                            : SkinCreateMappable(m_device, region * slots,
                                                 rhi::BufferUsage::StorageRead | rhi::BufferUsage::CopyDst,
                                                 u8"mesh.multimesh.instances");
        if (set.buffer == nullptr)
            return;
        // Each group covers exactly one region, so choosing the frame's group is enough to choose
        // its data.
        for (uint32_t k = 0; k < slots; ++k)
        {
            const rhi::BindGroupEntry entry = rhi::BindGroupEntry::BufferEntry(set.buffer, k * region, region);
            rhi::BindGroupDesc desc;
            desc.layout = m_instancesLayout;
            desc.entries = core::Span<const rhi::BindGroupEntry>(&entry, 1);
            if (m_device.CreateBindGroup(desc, set.groups[k]) != rhi::kStatusOk || set.groups[k] == nullptr)
            {
                // Nothing has used these yet: they go at once.
                for (rhi::BindGroup*& group : set.groups)
                    if (group != nullptr)
                        m_device.DestroyBindGroup(group);
                for (rhi::BindGroup*& group : set.groups)
                    group = nullptr;
                m_device.DestroyBuffer(set.buffer);
                set.buffer = nullptr;
                return;
            }
        }
        // Set only after every group exists. A failure above leaves the capacity at 0 and the
        // buffer null, and the next call tries again.
        set.capacity = static_cast<uint32_t>(c);
        set.slotCount = slots;
        // An uploaded count of 0 makes every region look stale, even if the record's revision also
        // happens to be 0.
        for (uint32_t k = 0; k < kMaxMultiMeshSlots; ++k)
            set.slotRevision[k] = set.slotUploaded[k] = 0;
    }
    set.count = record.instanceCount;
    set.currentGroup = set.groups[g];

    // Each region remembers the revision it holds, so a change is written once per region as its
    // frame comes round. With three slots, going from revision 5 to 6 costs three uploads over
    // three frames, then none. A failed map leaves the marks alone and is retried.
    if (!(set.slotRevision[g] == record.instancesRevision && set.slotUploaded[g] >= m) && record.instances != nullptr)
        if (auto* base = static_cast<uint8_t*>(set.buffer->Map()))
        {
            auto* out = base + uint64_t(g) * set.capacity * kInstanceRecordBytes;
            // Reads `m` matrices, not just the drawn ones: the record's instance array must be as
            // long as the larger of its instance and reserve counts.
            for (uint32_t i = 0; i < m; ++i)
            {
                MeshInstanceRecord instance;
                std::memcpy(instance.world, record.instances[i].Data(), sizeof(instance.world));
                // The previous transform equals the current one, so moving an instance between
                // revisions produces no motion from its transform.
                std::memcpy(instance.prevWorld, instance.world, sizeof(instance.world));
                // Colours come one per drawn instance; the reserve beyond takes the base colour.
                if (record.colors != nullptr && i < record.instanceCount)
                    std::memcpy(instance.color, &record.colors[i], sizeof(instance.color));
                else
                    std::memcpy(instance.color, &record.color, sizeof(instance.color));
                // The instance's place in the set is its fade threshold: instances drop out one by one.
                if (record.fadeEnd > 0.0f)
                    instance.color[3] = (float(i) + 0.5f) / float(m);
                std::memcpy(out + uint64_t(i) * kInstanceRecordBytes, &instance, sizeof(instance));
            }
            set.buffer->Unmap();
            set.slotRevision[g] = record.instancesRevision;
            set.slotUploaded[g] = m;
        }

    if (!SkinnedSetRecord(record))
    {
        set.hasSkinOffsets = 0;
        return;
    }
    set.hasSkinOffsets = 1;
    // Only the size matters here. The contents are rewritten on each upload by
    // FillSkinnedMultiMeshOffsets, because bone slots change between frames.
    if (set.offsetsBuffer != nullptr && set.offsetsCapacity >= record.instanceCount)
        return;
    RetireOrDrainBuffer(set.offsetsBuffer);
    set.offsetsCapacity = 0;
    set.offsetsBuffer =
        record.instanceCount == 0
            ? nullptr
            : SkinCreateMappable(m_device, uint64_t(record.instanceCount) * m_framesInFlight * kOffsetRecordBytes,
                                 rhi::BufferUsage::Vertex | rhi::BufferUsage::CopyDst, u8"mesh.multimesh.offsets");
    if (set.offsetsBuffer != nullptr)
        set.offsetsCapacity = record.instanceCount;
}

// Writes, for each drawn instance, where its pose starts in the bone buffer, now and in the
// previous pose set. Sets without a buffer or bone slot are skipped; MultiMeshDrawBase makes the
// same slot test and then draws them unskinned.
void MeshRenderer::FillSkinnedMultiMeshOffsets(const ExtractedScene& scene)
{
    const uint32_t f = m_frameIndex % m_framesInFlight;
    for (const RenderData* data : scene.Items())
    {
        if (!SkinIsOurs(data, RendererId()) || static_cast<const MeshRenderData&>(*data).isMultiMesh == 0)
            continue;
        const auto& record = static_cast<const MultiMeshRenderData&>(*data);
        if (!SkinnedSetRecord(record))
            continue;
        MultiMeshSet* set = m_multiMeshSets.Find(MultiMeshSetKey(scene.SceneSerial(), record.setKey));
        const BoneSlot* slot = FindBoneSlot(record.poseBones);
        if (set == nullptr || set->offsetsBuffer == nullptr || set->offsetsCapacity == 0 || slot == nullptr)
            continue;
        auto* base = static_cast<MeshInstanceOffset*>(set->offsetsBuffer->Map());
        if (base == nullptr)
            continue;
        MeshInstanceOffset* out = base + uint64_t(f) * set->offsetsCapacity;
        const uint32_t count =
            record.instanceCount < set->offsetsCapacity ? record.instanceCount : set->offsetsCapacity;
        for (uint32_t i = 0; i < count; ++i)
        {
            // With 4 poses of 30 bones, mode 1 gives instance 6 pose 2, so `first` is 60. For an
            // array at slot 200 whose previous copy begins at 320, the record holds 260 and 380.
            const uint32_t first = MultiMeshPoseFor(record.poseMode, record.poseIndices, i, record.poseCount) *
                                   record.bonesPerPose;
            out[i] = MeshInstanceOffset{i, slot->base + first, slot->prevBase + first, 0.0f};
        }
        set->offsetsBuffer->Unmap();
        // Kept in bytes, since the draw binds the stream at this offset to read the current
        // frame's region.
        set->offsetsOffset = static_cast<uint32_t>(uint64_t(f) * set->offsetsCapacity * kOffsetRecordBytes);
    }
}

// Removes sets not seen for more than kMultiMeshEvictAfter uploads. Removing an entry disturbs the
// iteration, so the scan starts afresh after each removal and ends with a pass that finds nothing.
void MeshRenderer::EvictStaleMultiMeshSets()
{
    bool removed = true;
    while (removed)
    {
        removed = false;
        for (auto& entry : m_multiMeshSets)
            if (m_multiMeshFrame - entry.value.lastUsed > kMultiMeshEvictAfter)
            {
                ReleaseMultiMeshSet(entry.value);
                // Copied out first, because `entry` refers into the map that Remove is about to
                // change.
                const uint64_t key = entry.key;
                m_multiMeshSets.Remove(key);
                removed = true;
                break;
            }
    }
}

// Gives up the set's GPU objects through the retire path and zeroes its sizes, so the entry reads
// as empty. It leaves the map entry itself to the caller.
void MeshRenderer::ReleaseMultiMeshSet(MultiMeshSet& set)
{
    for (rhi::BindGroup*& group : set.groups)
    {
        RetireBindGroup(group);
        group = nullptr;
    }
    RetireOrDrainBuffer(set.buffer);
    RetireOrDrainBuffer(set.offsetsBuffer);
    set.currentGroup = nullptr;
    set.capacity = 0;
    set.slotCount = 0;
    set.offsetsCapacity = 0;
    set.hasSkinOffsets = 0;
}

// Reads `bytes` at `offset` of instance `index` of the set's region `frameSlot`.
static bool ReadMultiMeshBytes(const MeshRenderer::MultiMeshSet* set, uint32_t frameSlot, uint32_t index,
                               uint32_t offset, void* out, uint64_t bytes)
{
    // The index is tested against the capacity, not the drawn count, so reserved instances can be
    // read as well.
    if (set == nullptr || frameSlot >= set->slotCount || set->buffer == nullptr || index >= set->capacity)
        return false;
    const auto* base = static_cast<const uint8_t*>(set->buffer->Map());
    if (base == nullptr)
        return false;
    std::memcpy(out,
                base + (uint64_t(frameSlot) * set->capacity + index) * MeshRenderer::kInstanceRecordBytes + offset,
                bytes);
    set->buffer->Unmap();
    return true;
}

// `setKey` goes straight to the map, so it must be the value MultiMeshSetKey returns and not a
// record's own set key. `out` is left unchanged on failure.
bool MeshRenderer::ReadMultiMeshInstance(uint64_t setKey, uint32_t frameSlot, uint32_t index, core::Float4x4& out)
{
    float values[16] = {};
    if (!ReadMultiMeshBytes(m_multiMeshSets.Find(setKey), frameSlot, index, 0, values, sizeof(values)))
        return false;
    std::memcpy(out.Data(), values, sizeof(values));
    return true;
}

bool MeshRenderer::ReadMultiMeshInstanceTint(uint64_t setKey, uint32_t frameSlot, uint32_t index, core::Color& out)
{
    float values[4] = {};
    // The colour lies at byte 128, behind the two 64-byte matrices for the current and previous
    // transform. For a fading set the fourth value is the fade threshold, not the colour's alpha.
    if (!ReadMultiMeshBytes(m_multiMeshSets.Find(setKey), frameSlot, index, 128, values, sizeof(values)))
        return false;
    out = core::Color{values[0], values[1], values[2], values[3]};
    return true;
}

// Fills the draw with the set's instance group, streams and count, and reports through `skinned`
// which path was taken. False means there is nothing that can be drawn. Run it after
// UploadSkinning for the same scene, which prepares everything it reads.
bool MeshRenderer::MultiMeshDrawBase(uint64_t sceneSerial, const MultiMeshRenderData& record, const GpuMesh& gpu,
                                     ResolvedDraw& draw, bool& skinned) const
{
    const MultiMeshSet* set = m_multiMeshSets.Find(MultiMeshSetKey(sceneSerial, record.setKey));
    if (set == nullptr || set->currentGroup == nullptr || set->count == 0)
        return false;
    // Without this frame's bone slot the offsets were not written: the set is drawn in its rest pose.
    skinned = set->hasSkinOffsets == 1 && set->offsetsBuffer != nullptr && gpu.HasSkinStream() &&
              FindBoneSlot(record.poseBones) != nullptr;
    // The unskinned path reads one ramp record per instance, so a ramp shorter than the set would
    // be read past its end.
    if (!skinned && (m_rampBuffer == nullptr || m_rampCount < set->count))
        return false;
    draw.group1 = set->currentGroup;
    // The group already covers only this frame's region, so no extra offset is passed when it is
    // bound.
    draw.group1HasOffset = 0;
    // Each instance's offsets record: its pose offsets when skinned, else the ramp (instance i, slot i).
    if (skinned)
        BindMeshStreams(draw, gpu, true, set->offsetsBuffer, set->offsetsOffset);
    else
        BindMeshStreams(draw, gpu, false, m_rampBuffer, 0);
    draw.instanceCount = set->count;
    return true;
}

} // namespace foundation::render
