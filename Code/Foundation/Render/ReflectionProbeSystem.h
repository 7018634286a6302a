#pragma once
// ReflectionProbeSystem gives box reflection probes persistent cube captures with prefiltered mip
// chains. Two cube arrays hold 16 probes (slot s owns layers 6s to 6s + 5 of both); each active
// probe of a frame gets one 64-byte record in the buffer the mesh renderer binds, in assignment
// order, and each scene its range of those records. The frame renders one queued capture a frame
// into the captured array; this system then copies it into mip 0 of the prefiltered array and
// filters mips 1 to 4 (roughness 0.25 to 1.0).
//
// Slots belong to (scene serial, probe entity), since entity handles of two scenes collide. A slot
// whose probe has not been seen for framesInFlight + 1 frames, or whose scene is released, is free
// again and is captured anew before its next probe uses it; frames in flight may still sample the
// old layers until then. The records are kept per frame in flight, so an upload never rewrites
// what the GPU may still read. Render thread only; nothing is locked.
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/RenderGraph/Graph.h"

#include <cstdint>

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::render {

// One active probe as the forward shader reads it (64 bytes).
struct GpuProbeRecord
{
    core::Float3 position{0.0f, 0.0f, 0.0f};
    float intensity = 0.0f;
    core::Float3 boxMin{0.0f, 0.0f, 0.0f};
    float blendDistance = 0.0f;
    core::Float3 boxMax{0.0f, 0.0f, 0.0f};
    float slot = 0.0f; // the cube index in both arrays
    float mipCount = 0.0f;
    float priority = 0.0f;
    float parallax = 0.0f;
    float reserved = 0.0f;
};
static_assert(sizeof(GpuProbeRecord) == 64, "GpuProbeRecord is a GPU record");

// The fragment push record of the prefilter passes (16 bytes).
struct ProbePrefilterPush
{
    uint32_t face = 0;
    float roughness = 0.0f;
    uint32_t reserved[2] = {0, 0};
};
static_assert(sizeof(ProbePrefilterPush) == 16, "ProbePrefilterPush is a GPU record");

class ReflectionProbeSystem
{
public:
    static constexpr uint32_t kMaxProbes = 16;
    static constexpr uint32_t kFaceSize = 128;
    static constexpr uint32_t kMipCount = 5;
    static constexpr uint32_t kLayerCount = kMaxProbes * 6;
    static constexpr uint32_t kWarmupFrames = 20;
    static constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
    static constexpr uint64_t kRecordBytes = kMaxProbes * sizeof(GpuProbeRecord);
    static constexpr uint32_t kMaxFramesInFlight = 4;

    struct CaptureTask
    {
        uint32_t slot = 0;
        core::Float3 position{0.0f, 0.0f, 0.0f};
        const ExtractedScene* scene = nullptr;
    };

    struct SceneRange
    {
        const ExtractedScene* scene = nullptr;
        uint32_t first = 0;
        uint32_t count = 0;
    };

    struct Slot
    {
        uint64_t sceneSerial = 0;
        uint64_t probeId = 0;
        uint64_t signature = 0;
        uint64_t lastSeen = 0; // frame of the last Assign that used the slot
        uint8_t used = 0;
        uint8_t captured = 0;
        uint8_t capturePending = 0;
    };

    ReflectionProbeSystem(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight = 2);
    ~ReflectionProbeSystem();
    ReflectionProbeSystem(const ReflectionProbeSystem&) = delete;
    ReflectionProbeSystem& operator=(const ReflectionProbeSystem&) = delete;

    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_retireQueue = queue; }
    // 0 when the buffers, the sampler and the layouts exist, else 1. The probe arrays and both
    // pipelines (tens of MiB and two pipeline builds) come with the first probe assigned.
    int32_t Initialize();
    // Per frame before any Assign: shader reloads, the per-frame lists, warm-up, slot ageing.
    void BeginFrame();
    // Takes a scene's probes for this frame; the active count after it.
    uint32_t Assign(const ExtractedScene* scene, core::Span<const ReflectionProbe> probes);
    // The probe's slot, taking a free one on first sight; kNoSlot when all 16 are held.
    uint32_t SlotFor(uint64_t sceneSerial, uint64_t probeId);
    // Frees every slot of that scene (it is being destroyed).
    void ReleaseScene(uint64_t sceneSerial);
    static uint64_t TransformSignature(const ReflectionProbe& probe) noexcept;
    // `first` in the low 32 bits, `count` in the high; 0 when the scene was not assigned.
    uint64_t RangeFor(const ExtractedScene* scene) const noexcept;

    uint32_t ActiveCount() const noexcept { return m_activeCount; }
    core::Span<const GpuProbeRecord> CpuProbes() const noexcept { return {m_gpuProbes, m_activeCount}; }
    core::Span<const CaptureTask> Captures() const noexcept { return m_captures; }
    const Slot& SlotState(uint32_t slot) const noexcept { return m_slots[slot < kMaxProbes ? slot : 0]; }
    static constexpr uint32_t LayerBase(uint32_t slot) noexcept { return slot * 6; }
    // This frame's record buffer (one per frame in flight).
    rhi::Buffer* ProbeBuffer() const noexcept { return m_probeBuffers[m_bufferIndex]; }
    rhi::Sampler* Sampler() const noexcept { return m_sampler; }
    rhi::TextureView* CapturedSampleView() const noexcept { return m_capturedView; }
    rhi::TextureView* PrefilterArrayView() const noexcept { return m_prefilteredView; }
    bool HasBlitPipeline() const noexcept { return m_blitPipeline != nullptr; }
    bool HasPrefilterPipeline() const noexcept { return m_prefilterPipeline != nullptr; }

    // Copies the active records into this frame's buffer.
    void Upload();
    void InitLayouts(rhi::CommandEncoder& encoder);
    rendergraph::RGHandle ImportCaptured(rendergraph::RenderGraph& graph);
    rendergraph::RGHandle ImportPrefiltered(rendergraph::RenderGraph& graph);
    void DeclareBlit(rendergraph::RenderGraph& graph, rendergraph::RGHandle captured,
                     rendergraph::RGHandle prefiltered, uint32_t slot);
    void DeclarePrefilter(rendergraph::RenderGraph& graph, rendergraph::RGHandle prefiltered, uint32_t slot);
    void MarkCaptured(uint32_t slot);
    // Through the retire queue when one is set (frames in flight may still read them).
    void DestroyResources();

    static ProbePrefilterPush MakePrefilterPush(uint32_t face, uint32_t mip) noexcept;

private:
    // The probe arrays, their views and the pipelines, made with the first probe; false when
    // they cannot be made (tried once).
    bool EnsureArrays();
    bool CreatePipelines();
    void DestroyPipelines(bool deferred);
    void FreeSlot(uint32_t slot);
    rhi::BindGroup* BlitGroup(uint32_t layer);
    rhi::BindGroup* PrefilterGroup(uint32_t slot);
    template <typename T>
    void Release(T*& object, bool deferred);

    rhi::Device* m_device;
    shaders::ShaderSystem* m_shaders;
    GpuRetireQueue* m_retireQueue = nullptr;
    uint32_t m_framesInFlight;

    rhi::BindGroupLayout* m_blitGroupLayout = nullptr;
    rhi::PipelineLayout* m_blitLayout = nullptr;
    rhi::RenderPipeline* m_blitPipeline = nullptr;
    rhi::TextureView* m_blitViews[kLayerCount] = {};
    rhi::BindGroup* m_blitGroups[kLayerCount] = {};
    rhi::BindGroupLayout* m_prefilterGroupLayout = nullptr;
    rhi::PipelineLayout* m_prefilterLayout = nullptr;
    uint64_t m_shaderVersionSum = 0;
    rhi::RenderPipeline* m_prefilterPipeline = nullptr;
    rhi::TextureView* m_prefilterViews[kMaxProbes] = {};
    rhi::BindGroup* m_prefilterGroups[kMaxProbes] = {};
    rhi::Texture* m_captured = nullptr;
    rhi::TextureView* m_capturedView = nullptr;
    uint32_t m_capturedState = 0;
    uint8_t m_layoutsInitialised = 0;
    bool m_arraysFailed = false;
    rhi::Texture* m_prefiltered = nullptr;
    rhi::TextureView* m_prefilteredView = nullptr;
    uint32_t m_prefilteredState = 0;
    rhi::Buffer* m_probeBuffers[kMaxFramesInFlight] = {};
    uint32_t m_bufferIndex = 0;
    rhi::Sampler* m_sampler = nullptr;

    core::Array<CaptureTask> m_captures;
    core::Array<SceneRange> m_sceneRanges;
    Slot m_slots[kMaxProbes];
    GpuProbeRecord m_gpuProbes[kMaxProbes];
    uint32_t m_activeCount = 0;
    uint32_t m_warmupFrames = kWarmupFrames;
    uint64_t m_frame = 0;
};

} // namespace foundation::render
