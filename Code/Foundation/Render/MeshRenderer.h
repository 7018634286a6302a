// MeshRenderer: the built-in renderer of mesh records. This header holds its long-lived GPU side:
// the bind group and pipeline layouts, the default PBR material, the dummy textures and buffers
// that stand in for absent shadow, image-based-lighting, probe and cluster data, the eight
// per-frame rings, the per-view bind groups and the view record, the per-frame preparation, the
// pipeline configuration rules per blend mode and pass, and the delayed release of replaced bind
// groups and buffers. Vertex and index data come from its GpuMeshCache.
//
// Every dummy is zero-filled when it is made and left in its sampled state, so no shader ever
// reads undefined memory, whatever a frame binds.
//
// Ownership: the renderer owns every GPU object it makes; the device, shader system, pipeline
// cache and material system are borrowed and outlive it. Shutdown (also run by the destructor)
// destroys everything at once, after the device went idle. Render thread only; nothing is locked.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Materials/Pipeline.h"
#include "Foundation/Render/Data.h"
#include "Foundation/Render/GpuMesh.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Render/MeshRecords.h"
#include "Foundation/Render/Renderer.h"

#include <cstdint>

namespace foundation::materials {
class Material;
class MaterialInstance;
class MaterialSystem;
class PipelineStateCache;
} // namespace foundation::materials

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::rhi {
class BindGroupLayout;
class PipelineLayout;
class Sampler;
class Texture;
struct BindGroupLayoutEntry;
} // namespace foundation::rhi

namespace foundation::render {

// The pose instance `instance` of a skinned multi-mesh set takes: 2 explicit indices (wrapped), 1
// sequential, anything else a hash of the instance index; 0 without poses.
uint32_t MultiMeshPoseFor(uint8_t poseMode, const uint32_t* poseIndices, uint32_t instance,
                          uint32_t poseCount) noexcept;

// A mesh's own streams on a draw: its vertices in slot 0, its skin stream in slot 1 when the draw
// is skinned, and its index buffer.
inline void BindMeshStreams(ResolvedDraw& draw, const GpuMesh& gpu, bool skinned) noexcept
{
    draw.vertexBuffer0 = gpu.vertexBuffer;
    draw.vertexOffset0 = gpu.vertexOffset;
    if (skinned)
    {
        draw.vertexBuffer1 = gpu.skinBuffer;
        draw.vertexOffset1 = gpu.skinOffset;
    }
    draw.indexBuffer = gpu.indexBuffer;
    draw.indexFormat = gpu.index32 ? rhi::IndexFormat::Uint32 : rhi::IndexFormat::Uint16;
}

// The same with a per-instance stream in the slot after the mesh's own.
inline void BindMeshStreams(ResolvedDraw& draw, const GpuMesh& gpu, bool skinned, rhi::Buffer* perInstance,
                            uint64_t perInstanceOffset) noexcept
{
    BindMeshStreams(draw, gpu, skinned);
    (skinned ? draw.vertexBuffer2 : draw.vertexBuffer1) = perInstance;
    (skinned ? draw.vertexOffset2 : draw.vertexOffset1) = perInstanceOffset;
}

class MeshRenderer : public Renderer
{
public:
    static constexpr uint32_t kViewRecordBytes = 688;
    static constexpr uint32_t kObjectRecordBytes = 176;
    static constexpr uint32_t kInstanceRecordBytes = 144;
    static constexpr uint32_t kOffsetRecordBytes = 16;
    static constexpr uint32_t kShadowViewRecordBytes = 96;
    // The level-of-detail history is emptied whole once it holds more entries.
    static constexpr uint64_t kMaxLodHistory = 65536;
    // Dropped-batch warnings written per process.
    static constexpr uint32_t kMaxInstanceRingWarnings = 8;
    static constexpr uint32_t kMaxLights = 256;
    static constexpr uint32_t kClusterSlots = 64;
    static constexpr uint32_t kInitialBonePoolSlots = 4096;
    // Bone matrices per frame the staging ring may hold (64 MiB per frame in flight).
    static constexpr uint32_t kMaxBonePoolSlots = 1048576;
    // A multi-mesh set keeps one instance region per frame in flight, up to this many.
    static constexpr uint32_t kMaxMultiMeshSlots = 4;
    // Multi-mesh uploads a set may go unseen before it is released.
    static constexpr uint32_t kMultiMeshEvictAfter = 120;
    // The categories drawn: opaque, masked, transparent.
    static constexpr uint16_t kCats[] = {0, 1, 2};

    // A bind group (or buffer) that frames in flight may still read, and the PrepareFrame calls
    // it still waits.
    struct RetiredBG
    {
        rhi::BindGroup* group = nullptr;
        uint32_t framesLeft = 0;
    };
    struct RetiredBuffer
    {
        rhi::Buffer* buffer = nullptr;
        uint32_t framesLeft = 0;
    };

    // What one view slot's bind group was built from; any change rebuilds it.
    struct ViewBGSlot
    {
        rhi::BindGroup* bindGroup = nullptr;
        uint32_t viewRingGeneration = 0;
        uint32_t lightRingGeneration = 0;
        uint32_t localShadowRingGeneration = 0;
        uint32_t boneGeneration = 0;
        rhi::TextureView* shadowMapView = nullptr;
        uint64_t shadowMapGeneration = 0;
        rhi::TextureView* atlasView = nullptr;
        uint64_t atlasGeneration = 0;
        uint64_t iblGeneration = 0;
        rhi::TextureView* prefilterView = nullptr;
        rhi::TextureView* probeArrayView = nullptr;
        rhi::Buffer* probeBuffer = nullptr;
    };

    // A per-entity material instance for draws with property overrides.
    struct OverrideInstance
    {
        uint64_t entity = 0;
        uint32_t slot = 0;
        uint64_t materialUid = 0;
        uint32_t revision = 0;
        uint8_t valid = 0;
        uint64_t lastUsedFrame = 0;
        core::UniquePtr<materials::MaterialInstance> instance;
    };

    // An instance upload of the depth prepass the forward pass of the same view reuses.
    struct InstShare
    {
        uint64_t offsetsOffset = 0; // byte offset of the instance-offset range in the offset ring
        uint32_t instanceCount = 0;
    };

    // Last frame's world matrix of one entity of one scene.
    struct WorldEntry
    {
        uint64_t sceneSerial = 0;
        uint64_t entity = 0;
        core::Float4x4 world;
    };

    // Where one distinct bone array sits in the bone buffer: its current pose from `base`, its
    // previous pose from `prevBase` (absolute matrix indices).
    struct BoneSlot
    {
        uint32_t base = 0;
        uint32_t prevBase = 0;
    };
    // One distinct bone array of the frame, in discovery order.
    struct SkinnedRef
    {
        const core::Float4x4* bones = nullptr;
        const core::Float4x4* prevBones = nullptr; // null: the current pose stands in
        uint32_t count = 0;                        // matrices per pose
        uint8_t hasPrev = 0;
    };

    // The persistent instance data of one multi-mesh set: one region of `capacity` instance
    // records per frame slot, re-written only when the producer's revision moves.
    struct MultiMeshSet
    {
        rhi::Buffer* buffer = nullptr;
        rhi::BindGroup* groups[kMaxMultiMeshSlots] = {};
        rhi::BindGroup* currentGroup = nullptr;
        uint32_t capacity = 0; // instances per frame slot, a multiple of 16
        uint32_t count = 0;    // instances drawn this frame
        uint32_t slotRevision[kMaxMultiMeshSlots] = {};
        uint32_t slotUploaded[kMaxMultiMeshSlots] = {};
        uint32_t lastUsed = 0;
        rhi::Buffer* offsetsBuffer = nullptr; // skinned sets: per-frame instance-offset records
        uint32_t offsetsCapacity = 0;
        uint32_t offsetsOffset = 0;
        uint8_t hasSkinOffsets = 0;
        uint32_t slotCount = 0; // frame slots of `buffer`
    };

    // `framesInFlight` 0 counts as 1. Creates no GPU object.
    MeshRenderer(core::IAllocator& allocator, rhi::Device& device, shaders::ShaderSystem& shaders,
                 materials::PipelineStateCache& pipelines, materials::MaterialSystem& materials,
                 uint32_t framesInFlight);
    ~MeshRenderer() override;
    MeshRenderer(const MeshRenderer&) = delete;
    MeshRenderer& operator=(const MeshRenderer&) = delete;

    // 0 on success, 1 at the first failed creation (what was made stays until Shutdown).
    int32_t Initialize();
    int32_t CreateDefaultMaterial();
    int32_t CreateShadowResources();
    int32_t CreateDummyClusters();
    // Handed to the eight rings too.
    void SetRetireQueue(GpuRetireQueue* queue) noexcept;
    // Idempotent; destroys everything at once.
    void Shutdown();

    bool MakeLayout(const rhi::BindGroupLayoutEntry& entry, rhi::BindGroupLayout*& layout);
    bool MakePipelineLayout(rhi::BindGroupLayout* a, rhi::BindGroupLayout* b, rhi::PipelineLayout*& out);
    bool MakePipelineLayout3(rhi::BindGroupLayout* a, rhi::BindGroupLayout* b, rhi::BindGroupLayout* c,
                             rhi::PipelineLayout*& out);
    bool MakePipelineLayout(rhi::BindGroupLayout* a, rhi::BindGroupLayout* b, rhi::BindGroupLayout* c,
                            rhi::BindGroupLayout* d, rhi::PipelineLayout*& out);

    // Renderer operations.
    core::Span<const uint16_t> SupportedCategories() const override;
    void PrepareFrame(uint32_t drawCount, uint32_t frameIndex) override;
    void Resolve(const RenderRecordContext& context, core::Span<const DrawItem> items,
                 core::Array<ResolvedDraw>& out) override;
    void ResolveDepthOnly(const RenderRecordContext& context, core::Span<const DrawItem> items,
                          core::Array<ResolvedDraw>& out) override;
    void ResolvePickIds(const RenderRecordContext& context, core::Span<const DrawItem> items,
                        core::Array<ResolvedDraw>& out) override;
    void SetShadowMap(rhi::TextureView* view, uint64_t generation) override;
    void SetShadowAtlas(rhi::TextureView* view, uint64_t generation, uint32_t atlasDraws) override;
    void SetCaptureFacePasses(uint32_t passes) override { m_captureFacePasses = passes; }
    void SetPickPasses(uint32_t passes) override { m_pickPasses = passes; }
    void SetShadowCasterDraws(uint32_t draws) override { m_shadowCasterDraws = draws; }
    void SetProbes(rhi::TextureView* probeArray, rhi::Buffer* probeBuffer, uint32_t probeCount) override;
    void UploadLocalShadows(core::Span<const GpuLocalShadow> shadows, uint32_t frameIndex) override;
    void UploadSkinning(const ExtractedScene& scene, rhi::CommandEncoder& encoder) override;
    void FinishFrame() override;

    // Grows the bone staging ring to at least `slots` matrices per frame (doubling from 4096) and
    // the bone buffer with it; false above kMaxBonePoolSlots or when the device refuses.
    bool GrowBonePool(uint32_t slots);
    // The slot of a bone array uploaded this frame, or null.
    const BoneSlot* FindBoneSlot(const void* bones) const noexcept;
    uint64_t BoneSlotCount() const noexcept { return m_boneSlots.Size(); }
    core::Span<const SkinnedRef> SkinnedRefs() const noexcept { return m_skinnedRefs; }

    // Multi-mesh sets. A set is known by MultiMeshSetKey(scene serial, the record's setKey), so
    // equal producer keys of two scenes never share instance data.
    static uint64_t MultiMeshSetKey(uint64_t sceneSerial, uint64_t setKey) noexcept;
    void UploadMultiMeshes(const ExtractedScene& scene);
    bool EnsureRamp(uint32_t count);
    void EnsureMultiMeshSet(const MultiMeshRenderData& record, uint64_t sceneSerial);
    void EvictStaleMultiMeshSets();
    void ReleaseMultiMeshSet(MultiMeshSet& set);
    void FillSkinnedMultiMeshOffsets(const ExtractedScene& scene);
    void ResolveMultiMesh(const RenderRecordContext& context, uint32_t viewOffset, rhi::BindGroup* clusterGroup,
                          const MultiMeshRenderData& record, const GpuMesh& gpu, core::Array<ResolvedDraw>& out);
    void ResolveMultiMeshDepth(const RenderRecordContext& context, uint32_t shadowViewOffset,
                               const MultiMeshRenderData& record, const GpuMesh& gpu, core::Array<ResolvedDraw>& out,
                               bool pick);
    // Read one instance's matrix or colour back from the set's region `frameSlot` (maps the buffer).
    bool ReadMultiMeshInstance(uint64_t setKey, uint32_t frameSlot, uint32_t index, core::Float4x4& out);
    bool ReadMultiMeshInstanceTint(uint64_t setKey, uint32_t frameSlot, uint32_t index, core::Color& out);
    uint64_t MultiMeshSetCount() const noexcept { return m_multiMeshSets.Size(); }
    const MultiMeshSet* FindMultiMeshSet(uint64_t setKey) const noexcept { return m_multiMeshSets.Find(setKey); }
    uint32_t MultiMeshFrame() const noexcept { return m_multiMeshFrame; }
    // The draw fields every multi-mesh draw shares (group 1, vertex streams, index buffer, instance
    // count); false when the set is not drawn. `skinned` tells whether the pose offsets are bound.
    bool MultiMeshDrawBase(uint64_t sceneSerial, const MultiMeshRenderData& record, const GpuMesh& gpu,
                           ResolvedDraw& draw, bool& skinned) const;
    rhi::Buffer* RampBuffer() const noexcept { return m_rampBuffer; }
    uint32_t RampCount() const noexcept { return m_rampCount; }

    // max(drawCount, casterDraws) x (shadowPasses + extraPasses + 2).
    static uint32_t InstanceSlotsPerFrame(uint32_t drawCount, uint32_t casterDraws, uint32_t shadowPasses,
                                          uint32_t extraPasses) noexcept;
    // The transparent pass never writes depth: ReadWrite and WriteOnly become ReadOnly.
    static materials::DepthMode TransparentPassDepth(materials::DepthMode mode) noexcept;
    uint32_t BonePoolSlotsPerFrame() const noexcept { return m_boneStagingRing.SlotsPerFrame(); }

    // How a material's shaders take their inputs, from their own code: the engine's mesh layout
    // (view, object, material and cluster groups), or one material group in set 0 with the clip
    // transform as a push constant (the built-in "unlit" shader's form). Only single draws can
    // push a transform: such materials never draw instanced.
    struct MaterialShaderInterface
    {
        bool transformPush = false;
        uint32_t pushBytes = 0;
        rhi::ShaderStage pushStages = rhi::ShaderStage::None;
    };
    MaterialShaderInterface InterfaceFor(const materials::PipelineConfig& config);
    // Where a backend without push constants binds the pushed transform: after the material group.
    static constexpr uint32_t kTransformPushGroup = 1;
    bool TakesTransformPush(const materials::Material* material);

    // Pipeline layouts of forward and shadow-masked draws per material layout; null when the
    // device refuses (nothing is cached then).
    rhi::PipelineLayout* GetOrCreatePipelineLayout(rhi::BindGroupLayout* materialLayout, bool instanced);
    rhi::PipelineLayout* GetOrCreateTransformPushLayout(rhi::BindGroupLayout* materialLayout,
                                                        const MaterialShaderInterface& shader);
    rhi::PipelineLayout* GetOrCreateShadowMaskedLayout(rhi::BindGroupLayout* materialLayout, bool instanced);

    // Pipeline configurations of forward, pick and depth-like draws.
    materials::PipelineConfig ConfigFor(const MeshRenderData& data, const RenderRecordContext& context,
                                        bool instanced) const;
    static bool MaterialWantsWind(const materials::Material* material) noexcept;
    static materials::PipelineConfig PickConfigFor(const RenderRecordContext& context, bool instanced, bool alphaTest,
                                                   bool wind) noexcept;
    static materials::PipelineConfig ShadowConfigFor(const RenderRecordContext& context, bool instanced,
                                                     bool alphaTest, bool wind) noexcept;

    // Null is ignored; otherwise released after framesInFlight PrepareFrame calls.
    void RetireBindGroup(rhi::BindGroup* group);
    void RetireBuffer(rhi::Buffer* buffer);
    // To the retire queue, or without one destroyed after the device went idle; nulls the pointer.
    void RetireOrDrainBuffer(rhi::Buffer*& buffer);
    void TickRetiredBindGroups();

    // The bind group of a ring bound at offset 0 (size `size`, or the ring's whole capacity),
    // rebuilt when the ring's generation moved. False without a ring buffer or on a refusal.
    bool EnsureBindGroup(DynamicUniformRing& ring, rhi::BindGroupLayout* layout, uint64_t size,
                         rhi::BindGroup*& group, uint32_t& generation, bool wholeBuffer);
    bool EnsureShadowViewBindGroup();
    // Chooses (and when its inputs changed rebuilds) the view slot's group as ViewBindGroup().
    bool EnsureViewBindGroup(const RenderRecordContext& context);
    // The slot's cluster group, or the dummy for slot 64 and up, missing buffers or a refusal.
    rhi::BindGroup* EnsureClusterBindGroup(uint32_t slot, rhi::Buffer* offsets, rhi::Buffer* indices,
                                           uint32_t generation);
    // The GPU-only bone buffer at the staging ring's capacity.
    bool EnsureBoneDevice();

    // The view record of a forward resolve: the context's camera, shadows, IBL and clusters, with
    // `lightCount` lights from ring slot `lightFirst`.
    MeshViewRecord BuildViewRecord(const RenderRecordContext& context, uint32_t lightCount, uint32_t lightFirst) const;
    // The first steps of every forward resolve: the view group, the lights, the cluster group and
    // the view record in a fresh view-ring slot (also kept as ViewMirror()). False when the call
    // draws nothing.
    bool BeginForwardResolve(const RenderRecordContext& context, uint32_t& viewOffset, rhi::BindGroup*& clusterGroup);

    // The draws of one record, and of a run of equal records as one instanced draw.
    void ResolveSingle(const RenderRecordContext& context, uint32_t viewOffset, rhi::BindGroup* clusterGroup,
                       const MeshRenderData& record, const GpuMesh& gpu, core::Array<ResolvedDraw>& out);
    void ResolveInstanced(const RenderRecordContext& context, uint32_t viewOffset, rhi::BindGroup* clusterGroup,
                          core::Span<const DrawItem> items, uint64_t first, uint32_t count,
                          const MeshRenderData& firstRecord, const GpuMesh& gpu, core::Array<ResolvedDraw>& out);
    // The depth-only and pick-id draws of the depth prepass, shadow maps and pick passes: one
    // shadow-view record per call, runs of equal mesh and material as one instanced draw.
    void ResolveDepthLike(const RenderRecordContext& context, core::Span<const DrawItem> items,
                          core::Array<ResolvedDraw>& out, bool pick);
    void ResolveDepthSingle(const RenderRecordContext& context, uint32_t shadowViewOffset,
                            const MeshRenderData& record, const GpuMesh& gpu, core::Array<ResolvedDraw>& out,
                            bool pick);
    void ResolveDepthInstanced(const RenderRecordContext& context, uint32_t shadowViewOffset,
                               core::Span<const DrawItem> items, uint64_t first, uint32_t count, const GpuMesh& gpu,
                               core::Array<ResolvedDraw>& out, bool pick);
    // Pick id (entity slot + 1) and generation of a packed entity handle; 0 and 0 for none.
    static void PickIdFor(uint64_t entity, uint32_t& pickId, uint32_t& generation) noexcept;
    // The level to draw of the record's mesh in the context's view; damped by the per-view history.
    uint32_t SelectLod(const RenderRecordContext& context, const MeshRenderData& record);

    // Last frame's world matrix of the entity in the scene, or `world` when it was not drawn then
    // (also for records without an entity); remembers `world` for the next frame.
    core::Float4x4 PrevWorldFor(uint64_t sceneSerial, uint64_t entity, const core::Float4x4& world);
    // FNV-1a 64 over the three pointer values taken as whole words.
    static uint64_t InstShareKey(const void* a, const void* b, const void* c) noexcept;
    // Capped per process; the last message says the rest are suppressed.
    static void WarnInstanceRingFull(const char* kind, uint32_t count, uint32_t used);
    static void ResetInstanceRingWarningsForTesting() noexcept;

    // Material instances shared per material; the unreferenced ones go each frame.
    materials::MaterialInstance* InstanceFor(materials::Material* material);
    // The record's private instance of a slot with overrides, refilled when the override revision
    // moved; the shared instance for a slot without overrides.
    materials::MaterialInstance* InstanceFor(const MeshRenderData& record, uint32_t slot, materials::Material* material);
    rhi::BindGroup* MaterialBindGroup(materials::Material* material);
    void PruneStaleMaterialInstances();
    void PruneOverrideInstances();
    // Detaches the instance's group and uniform buffer from the material system and retires both.
    void ReleaseInstance(materials::MaterialInstance& instance);

    // Accessors for passes and tests.
    bool IsReady() const noexcept { return m_ready != 0; }
    uint32_t FramesInFlight() const noexcept { return m_framesInFlight; }
    uint32_t FrameIndex() const noexcept { return m_frameIndex; }
    uint64_t FrameCounter() const noexcept { return m_frameCounter; }
    GpuMeshCache& MeshCache() noexcept { return m_meshCache; }
    materials::Material* DefaultMaterial() const noexcept { return m_defaultMaterial.Get(); }
    rhi::BindGroup* ViewBindGroup() const noexcept { return m_viewBindGroup; }
    rhi::BindGroup* ShadowViewBindGroup() const noexcept { return m_shadowViewBindGroup; }
    rhi::BindGroup* ObjectBindGroup() const noexcept { return m_objectBindGroup; }
    rhi::BindGroup* InstancesBindGroup() const noexcept { return m_instancesBindGroup; }
    rhi::BindGroup* DummyClusterBindGroup() const noexcept { return m_dummyClusterBindGroup; }
    rhi::BindGroupLayout* ViewLayout() const noexcept { return m_viewLayout; }
    rhi::BindGroupLayout* ObjectLayout() const noexcept { return m_objectLayout; }
    rhi::BindGroupLayout* InstancesLayout() const noexcept { return m_instancesLayout; }
    rhi::BindGroupLayout* ClusterLayout() const noexcept { return m_clusterLayout; }
    rhi::BindGroupLayout* ShadowViewLayout() const noexcept { return m_shadowViewLayout; }
    rhi::PipelineLayout* DepthLayout() const noexcept { return m_depthLayout; }
    rhi::PipelineLayout* DepthInstancedLayout() const noexcept { return m_depthInstancedLayout; }
    rhi::TextureView* ShadowMapView() const noexcept { return m_shadowMapView; }
    rhi::TextureView* AtlasView() const noexcept { return m_atlasView; }
    rhi::TextureView* DummyShadowView() const noexcept { return m_dummyShadowView; }
    rhi::TextureView* DummyAtlasView() const noexcept { return m_dummyAtlasView; }
    rhi::TextureView* ProbeArrayView() const noexcept { return m_probeArrayView; }
    rhi::Buffer* ProbeBuffer() const noexcept { return m_probeBuffer; }
    uint32_t ProbeCount() const noexcept { return m_probeCount; }
    rhi::TextureView* DummyProbeView() const noexcept { return m_dummyProbeView; }
    rhi::Buffer* DummyProbeBuffer() const noexcept { return m_dummyProbeBuffer; }
    rhi::Buffer* BoneDevice() const noexcept { return m_boneDevice; }
    uint32_t BoneDeviceGeneration() const noexcept { return m_boneDeviceGeneration; }
    uint32_t LocalShadowFirst() const noexcept { return m_localShadowFirst; }
    uint32_t AtlasDraws() const noexcept { return m_atlasDraws; }
    bool DummyTexturesReady() const noexcept { return m_dummyTexturesReady != 0; }
    const MeshViewRecord& ViewMirror() const noexcept { return m_viewMirror; }
    core::Span<const ViewBGSlot> ViewSlots() const noexcept { return m_viewSlots; }
    uint64_t RetiredBindGroupCount() const noexcept { return m_retiredBindGroups.Size(); }
    uint64_t RetiredBufferCount() const noexcept { return m_retiredBuffers.Size(); }
    uint64_t ForwardLayoutCount() const noexcept { return m_forwardLayouts.Size(); }
    uint64_t SharedInstanceCount() const noexcept { return m_sharedInstances.Size(); }
    uint64_t OverrideInstanceCount() const noexcept { return m_overrideInstances.Size(); }
    core::HashMap<uint64_t, InstShare>& InstShares() noexcept { return m_instShares; }
    core::HashMap<uint64_t, uint32_t>& LodHistory() noexcept { return m_lodHistory; }
    const OverrideInstance* FindOverrideInstance(const MeshRenderData& record, uint32_t slot) const noexcept;
    DynamicUniformRing& ViewRing() noexcept { return m_viewRing; }
    DynamicUniformRing& ShadowViewRing() noexcept { return m_shadowViewRing; }
    DynamicUniformRing& ObjectRing() noexcept { return m_objectRing; }
    DynamicUniformRing& InstanceRing() noexcept { return m_instanceRing; }
    DynamicUniformRing& OffsetRing() noexcept { return m_offsetRing; }
    DynamicUniformRing& LightRing() noexcept { return m_lightRing; }
    DynamicUniformRing& LocalShadowRing() noexcept { return m_localShadowRing; }
    DynamicUniformRing& BoneStagingRing() noexcept { return m_boneStagingRing; }

protected:
    core::HashMap<uint64_t, OverrideInstance>& OverrideInstances() noexcept { return m_overrideInstances; }
    core::UniquePtr<materials::MaterialInstance> NewInstance(materials::Material* material);

private:
    struct ClusterSlot
    {
        rhi::BindGroup* group = nullptr;
        rhi::Buffer* offsets = nullptr;
        uint32_t generation = 0;
    };

    // Zero-fills the colour dummies and the storage dummies through one transfer batch and clears
    // the depth dummies on the graphics queue, leaving every dummy texture in its sampled state.
    bool FillDummyTextures();
    void DestroyRetired();

    core::IAllocator& m_allocator;
    rhi::Device& m_device;
    shaders::ShaderSystem& m_shaders;
    materials::PipelineStateCache& m_pipelines;
    materials::MaterialSystem& m_materials;
    GpuRetireQueue* m_retireQueue = nullptr;
    GpuMeshCache m_meshCache;
    uint32_t m_framesInFlight;
    uint32_t m_frameIndex = 0;

    rhi::BindGroupLayout* m_viewLayout = nullptr;
    rhi::BindGroupLayout* m_objectLayout = nullptr;
    rhi::BindGroupLayout* m_instancesLayout = nullptr;
    rhi::BindGroupLayout* m_clusterLayout = nullptr;
    rhi::BindGroupLayout* m_shadowViewLayout = nullptr;
    rhi::PipelineLayout* m_depthLayout = nullptr;
    rhi::PipelineLayout* m_depthInstancedLayout = nullptr;
    core::HashMap<uint64_t, rhi::PipelineLayout*> m_forwardLayouts;
    core::HashMap<uint64_t, rhi::PipelineLayout*> m_shadowMaskedLayouts;
    core::HashMap<uint64_t, rhi::PipelineLayout*> m_transformPushLayouts;

    core::RefPtr<materials::Material> m_defaultMaterial;
    core::HashMap<uint64_t, materials::MaterialInstance*> m_sharedInstances;
    core::Array<core::UniquePtr<materials::MaterialInstance>> m_ownedInstances;
    core::HashMap<uint64_t, OverrideInstance> m_overrideInstances;
    uint64_t m_frameCounter = 0;
    core::HashMap<uint64_t, InstShare> m_instShares;
    core::HashMap<uint64_t, uint32_t> m_lodHistory;
    core::HashMap<uint64_t, WorldEntry> m_prevWorlds;
    core::HashMap<uint64_t, WorldEntry> m_currWorlds;

    DynamicUniformRing m_viewRing;
    DynamicUniformRing m_shadowViewRing;
    DynamicUniformRing m_objectRing;
    DynamicUniformRing m_instanceRing;
    DynamicUniformRing m_offsetRing;
    DynamicUniformRing m_lightRing;
    DynamicUniformRing m_localShadowRing;
    DynamicUniformRing m_boneStagingRing;

    uint32_t m_bonePoolSlots = kInitialBonePoolSlots;
    rhi::Buffer* m_boneDevice = nullptr;
    uint64_t m_boneDeviceSize = 0;
    uint32_t m_boneDeviceGeneration = 0;
    // What the bone buffer was last left in; a copy into it first waits for earlier reads.
    uint32_t m_boneDeviceState = 0;
    // Filled by every scene's UploadSkinning, emptied by PrepareFrame: the draws of every scene of
    // the frame find their bones.
    core::HashMap<uint64_t, BoneSlot> m_boneSlots;
    core::Array<SkinnedRef> m_skinnedRefs;

    core::HashMap<uint64_t, MultiMeshSet> m_multiMeshSets;
    uint32_t m_multiMeshFrame = 0;
    rhi::Buffer* m_rampBuffer = nullptr;
    uint32_t m_rampCount = 0;

    core::Array<RetiredBG> m_retiredBindGroups;
    core::Array<RetiredBuffer> m_retiredBuffers;
    core::Array<ViewBGSlot> m_viewSlots;
    rhi::BindGroup* m_viewBindGroup = nullptr;
    rhi::BindGroup* m_shadowViewBindGroup = nullptr;
    uint32_t m_shadowViewRingGeneration = 0;
    uint32_t m_shadowViewBoneGeneration = 0;
    rhi::BindGroup* m_objectBindGroup = nullptr;
    uint32_t m_objectRingGeneration = 0;
    rhi::BindGroup* m_instancesBindGroup = nullptr;
    uint32_t m_instanceRingGeneration = 0;

    rhi::Sampler* m_shadowSampler = nullptr;
    rhi::Texture* m_dummyShadowTexture = nullptr;
    rhi::TextureView* m_dummyShadowView = nullptr;
    rhi::TextureView* m_shadowMapView = nullptr;
    uint64_t m_shadowMapGeneration = 0;
    rhi::Texture* m_dummyAtlasTexture = nullptr;
    rhi::TextureView* m_dummyAtlasView = nullptr;
    rhi::TextureView* m_atlasView = nullptr;
    uint64_t m_atlasGeneration = 0;
    uint32_t m_atlasDraws = 0;
    uint32_t m_localShadowFirst = 0;
    uint32_t m_captureFacePasses = 0;
    uint32_t m_pickPasses = 0;
    uint32_t m_shadowCasterDraws = 0;
    uint8_t m_dummyTexturesReady = 0;

    rhi::Sampler* m_envSampler = nullptr;
    rhi::Buffer* m_dummySHBuffer = nullptr;
    rhi::Texture* m_dummyCubeTexture = nullptr;
    rhi::TextureView* m_dummyCubeView = nullptr;
    rhi::Texture* m_dummyBrdfTexture = nullptr;
    rhi::TextureView* m_dummyBrdfView = nullptr;
    rhi::Texture* m_dummyProbeTexture = nullptr;
    rhi::TextureView* m_dummyProbeView = nullptr;
    rhi::Buffer* m_dummyProbeBuffer = nullptr;
    rhi::TextureView* m_probeArrayView = nullptr;
    rhi::Buffer* m_probeBuffer = nullptr;
    uint32_t m_probeCount = 0;

    rhi::Buffer* m_dummyClusterOffsets = nullptr;
    rhi::Buffer* m_dummyClusterIndices = nullptr;
    rhi::BindGroup* m_dummyClusterBindGroup = nullptr;
    ClusterSlot m_clusterBindGroups[kClusterSlots];

    MeshViewRecord m_viewMirror = MeshViewRecord::MirrorDefaults();
    uint8_t m_ready = 0;
};

} // namespace foundation::render
