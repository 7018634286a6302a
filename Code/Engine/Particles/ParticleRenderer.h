// ParticleRenderer: the renderer plug-in that draws particle billboards and ribbon trails in the
// transparent forward pass. Billboard records become instanced six-index quads of the "particle"
// shader (the vertex stage builds the corner from the vertex index), trail records triangle lists of
// the "particletrail" shader over a prebuilt identity index buffer; consecutive billboard records
// with the same texture and blend mode share one draw. Mesh and light particles are not drawn here.
//
// Per-frame data goes through three rings that grow to the largest frame seen and never shrink, so
// a steady scene makes no device object: instance and trail data are one copy into a mapped ring,
// pipelines are cached per blend mode (rebuilt on a colour-format change or shader reload), texture
// and scene-depth bind groups are cached per view and identified by the view's unique id.
//
// Ownership: the device and shader system are borrowed and outlive the renderer; the renderer owns
// every GPU object it made. Objects that frames in flight may still read (a replaced bind group or
// pipeline) go to the retire queue, or without one wait in a pending list for the frames in flight
// to pass; Shutdown destroys everything at once, after the device went idle. Render thread only;
// nothing is locked (the draws it appends are only read afterwards).
#pragma once

#include "Engine/Particles/ParticleRenderData.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Render/Renderer.h"
#include "Foundation/Rhi/Descriptors.h"
#include "Foundation/Rhi/ExtDescriptors.h"
#include "Foundation/Rhi/Types.h"

#include <cstddef>
#include <cstdint>

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::rhi {
class BindGroup;
class BindGroupLayout;
class Buffer;
class PipelineLayout;
class RenderPipeline;
class Sampler;
class Texture;
class TextureView;
} // namespace foundation::rhi

namespace engine::particles {

namespace rhi = foundation::rhi;
namespace render = foundation::render;

// The view block both particle shaders read (the first 144 bytes of a 256-byte ring slot). The
// three projection elements turn a reversed depth-buffer value back into view depth.
struct ParticleViewBlock
{
    float viewProj[16];   // row vectors: clip = world x viewProj
    float cameraView[16]; // world to view
    float proj22 = 1.0f;  // projection element row 2, column 2
    float proj32 = 0.0f;  // row 3, column 2
    float proj23 = 0.0f;  // row 2, column 3 (0: orthographic)
    float zero = 0.0f;
};
static_assert(sizeof(ParticleViewBlock) == 144);
static_assert(offsetof(ParticleViewBlock, cameraView) == 64 && offsetof(ParticleViewBlock, proj22) == 128 &&
              offsetof(ParticleViewBlock, proj32) == 132 && offsetof(ParticleViewBlock, proj23) == 136 &&
              offsetof(ParticleViewBlock, zero) == 140);

// The colour blend of a blend mode (any value above 3 blends as Alpha) and its pipeline label.
rhi::ColorTargetState BlendFor(ParticleBlendMode mode) noexcept;
const char8_t* BlendLabel(ParticleBlendMode mode) noexcept;

class ParticleRenderer final : public render::Renderer
{
public:
    static constexpr uint32_t kInstanceBytes = 80;
    static constexpr uint32_t kTrailVertexBytes = 36;
    static constexpr uint32_t kViewSlotBytes = 256;
    static constexpr uint32_t kViewBlockBytes = 144;
    static constexpr uint32_t kRingStep = 8192;
    static constexpr uint32_t kViewStep = 8;
    static constexpr uint32_t kTrailMaxIndices = 262144;
    static constexpr uint32_t kSoftDotSize = 64;
    // A texture or depth bind group left unused for this many PrepareFrame calls is retired.
    static constexpr uint32_t kUnusedGroupFrames = 300;
    static constexpr uint16_t kCats[] = {render::category::kTransparent};

    struct PendingBg
    {
        rhi::BindGroup* group = nullptr;
        uint32_t frame = 0; // the frame counter when it was queued
    };
    struct TexBindGroup
    {
        rhi::BindGroup* group = nullptr;
        uint64_t viewId = 0;   // the view's unique id when the group was made
        uint32_t lastUsed = 0; // the frame counter of its last use
    };
    struct PipelineSlot
    {
        rhi::RenderPipeline* pipeline = nullptr;
        rhi::TextureFormat format = rhi::TextureFormat::Undefined;
        uint64_t version = 0;
        rhi::TextureFormat depthFormat = rhi::TextureFormat::Undefined;
    };

    // `framesInFlight` 0 counts as 1. Creates no GPU object.
    ParticleRenderer(rhi::Device& device, foundation::shaders::ShaderSystem& shaders, uint32_t framesInFlight);
    ~ParticleRenderer() override;
    ParticleRenderer(const ParticleRenderer&) = delete;
    ParticleRenderer& operator=(const ParticleRenderer&) = delete;

    // 0 on success, 1 as soon as a creation fails (what was made stays until Shutdown). A device
    // whose buffers cannot be mapped, or without a transfer batch, leaves the index buffers or the
    // soft dot unwritten, which is no failure.
    int32_t Initialize();
    // Idempotent; destroys everything at once (the caller made sure the GPU is done with it).
    void Shutdown();
    // Also hands the queue to the three rings.
    void SetRetireQueue(render::GpuRetireQueue* queue) noexcept;

    // Renderer operations.
    core::Span<const uint16_t> SupportedCategories() const override;
    void PrepareFrame(uint32_t itemHint, uint32_t frameIndex) override;
    void Resolve(const render::RenderRecordContext& context, core::Span<const render::DrawItem> items,
                 core::Array<render::ResolvedDraw>& out) override;
    void FinishFrame() override;

    // The internal steps of Resolve; each gives null when it cannot make its object.
    rhi::BindGroup* EnsureViewBindGroup();
    rhi::BindGroup* EnsureTextureBindGroup(rhi::TextureView* view);
    rhi::BindGroup* AcquireDepthBindGroup(rhi::TextureView* view);
    // For the depth format of the last resolved pass.
    rhi::RenderPipeline* EnsurePipeline(rhi::TextureFormat format, ParticleBlendMode blend);
    rhi::RenderPipeline* EnsureTrailPipeline(rhi::TextureFormat format, ParticleBlendMode blend);
    void EmitTrailDraw(const render::RenderRecordContext& context, const ParticleRenderData& record,
                       rhi::BindGroup* viewGroup, uint32_t viewOffset, core::Array<render::ResolvedDraw>& out);

    // The soft dot's RGBA8 texels, 64 rows of 256 bytes.
    static void SoftDotTexels(uint8_t (&texels)[kSoftDotSize * kSoftDotSize * 4]) noexcept;

    // What the renderer holds, for the frame renderer's checks and for tests.
    rhi::BindGroupLayout* ViewLayout() const noexcept { return m_viewLayout; }
    rhi::BindGroupLayout* TextureLayout() const noexcept { return m_textureLayout; }
    rhi::BindGroupLayout* DepthLayout() const noexcept { return m_depthLayout; }
    rhi::PipelineLayout* Layout() const noexcept { return m_pipelineLayout; }
    rhi::PipelineLayout* TrailLayout() const noexcept { return m_trailPipelineLayout; }
    rhi::Sampler* SamplerObject() const noexcept { return m_sampler; }
    rhi::Buffer* QuadIndices() const noexcept { return m_quadIndices; }
    rhi::Buffer* TrailIndices() const noexcept { return m_trailIndices; }
    rhi::Texture* SoftDotTexture() const noexcept { return m_softDotTexture; }
    rhi::TextureView* SoftDotView() const noexcept { return m_softDotView; }
    const PipelineSlot& Pipeline(uint32_t slot) const noexcept { return m_pipelines[slot < 4 ? slot : 0]; }
    const PipelineSlot& TrailPipeline(uint32_t slot) const noexcept { return m_trailPipelines[slot < 4 ? slot : 0]; }
    render::DynamicUniformRing& InstanceRing() noexcept { return m_instanceRing; }
    render::DynamicUniformRing& TrailRing() noexcept { return m_trailRing; }
    render::DynamicUniformRing& ViewRing() noexcept { return m_viewRing; }
    uint64_t TextureGroupCount() const noexcept { return m_textureBindGroups.Size(); }
    uint64_t DepthGroupCount() const noexcept { return m_depthBindGroups.Size(); }
    uint64_t PendingGroupCount() const noexcept { return m_pendingBindGroups.Size(); }
    uint32_t FrameCounter() const noexcept { return m_frameCounter; }
    uint32_t InstanceHighWater() const noexcept { return m_instanceHighWater; }
    uint32_t TrailHighWater() const noexcept { return m_trailHighWater; }
    uint32_t ViewHighWater() const noexcept { return m_viewHighWater; }
    rhi::TextureFormat DepthFormat() const noexcept { return m_depthFormat; }
    // Bind groups and pipelines made since construction, and the rings' buffer replacements: what
    // a steady frame must leave unchanged.
    uint64_t FrameObjectsMade() const noexcept
    {
        return m_objectsMade + m_instanceRing.Generation() + m_trailRing.Generation() + m_viewRing.Generation();
    }

private:
    // To the retire queue, or without one into the pending list for the frames in flight to pass.
    void Retire(rhi::BindGroup*& group);
    void RetirePipeline(rhi::RenderPipeline*& pipeline);
    rhi::RenderPipeline* Ensure(PipelineSlot (&slots)[4], bool trail, rhi::TextureFormat format,
                                ParticleBlendMode blend);
    rhi::BindGroup* CachedGroup(core::HashMap<rhi::TextureView*, TexBindGroup>& cache, rhi::TextureView* view,
                                bool depth);
    void RetireUnused(core::HashMap<rhi::TextureView*, TexBindGroup>& cache);
    bool MakeSoftDot();

    rhi::Device& m_device;
    foundation::shaders::ShaderSystem& m_shaders;
    uint32_t m_framesInFlight;
    uint32_t m_frameCounter = 0;
    render::DynamicUniformRing m_instanceRing;
    render::DynamicUniformRing m_trailRing;
    render::DynamicUniformRing m_viewRing;
    rhi::BindGroupLayout* m_viewLayout = nullptr;
    rhi::BindGroupLayout* m_textureLayout = nullptr;
    rhi::BindGroupLayout* m_depthLayout = nullptr;
    core::Array<PendingBg> m_pendingBindGroups;
    rhi::PipelineLayout* m_pipelineLayout = nullptr;
    rhi::Sampler* m_sampler = nullptr;
    rhi::Buffer* m_quadIndices = nullptr;
    rhi::Texture* m_softDotTexture = nullptr;
    rhi::TextureView* m_softDotView = nullptr;
    bool m_trailErrorLogged = false;
    bool m_shaderErrorLogged = false;
    rhi::BindGroup* m_viewBindGroup = nullptr;
    uint32_t m_viewBindGroupGeneration = 0;
    core::HashMap<rhi::TextureView*, TexBindGroup> m_textureBindGroups;
    PipelineSlot m_pipelines[4];
    rhi::Buffer* m_trailIndices = nullptr;
    rhi::PipelineLayout* m_trailPipelineLayout = nullptr;
    PipelineSlot m_trailPipelines[4];
    rhi::TextureFormat m_depthFormat = rhi::TextureFormat::Depth32Float;
    uint32_t m_instanceHighWater = 0;
    uint32_t m_instancesThisFrame = 0;
    uint32_t m_trailVerticesThisFrame = 0;
    uint32_t m_trailHighWater = 0;

    // Resolves come once per run of particle items, and a sorted transparent pass interleaves
    // particles with other renderers: the view ring grows with the resolves a frame asked for.
    uint32_t m_viewsThisFrame = 0;
    uint32_t m_viewHighWater = 0;
    bool m_viewDropLogged = false; // this frame
    // One depth group per scene-depth view, instead of one per resolve and frame.
    core::HashMap<rhi::TextureView*, TexBindGroup> m_depthBindGroups;
    render::GpuRetireQueue* m_retireQueue = nullptr;
    uint64_t m_objectsMade = 0;
    // Scratch for expired cache keys.
    core::Array<rhi::TextureView*> m_expired;
};

} // namespace engine::particles
