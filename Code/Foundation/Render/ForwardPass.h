#pragma once

// ForwardPass declares the three render-graph passes in which renderers draw a view's draw list:
// "forward" (opaque and masked categories into the lit colour and four surface targets),
// "transparent" (over the colour, depth read-only) and "worldui" (world-space UI after
// tonemapping). Each records through render bundles when the graph executes: the renderers
// resolve their runs into ResolvedDraws, which are encoded into one bundle, or from 256 draws on
// into one bundle per job-system slot, recorded in parallel with command pools kept per frame slot
// and chunk.
//
// Owned by the frame renderer. Declaration, resolution and the serial path run on the render
// thread; parallel chunks only read the resolved list and write their own bundle entries. The view
// and registry handed to a declaration must outlive the graph's execution of that frame.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Render/Renderer.h"
#include "Foundation/RenderApi/Bindings.h"
#include "Foundation/RenderGraph/Graph.h"

#include <cstdint>

namespace foundation::core {
class JobSystem;
}

namespace foundation::render {

class RenderView;

class ForwardPass
{
public:
    // Resolved draws from this count on are recorded in parallel when a job system exists.
    static constexpr uint64_t kParallelThreshold = 256;

    ForwardPass(rhi::Device& device, uint32_t framesInFlight, core::IAllocator& allocator = core::DefaultAllocator());
    ~ForwardPass();
    ForwardPass(const ForwardPass&) = delete;
    ForwardPass& operator=(const ForwardPass&) = delete;

    void SetTime(float time, float prevTime) noexcept
    {
        m_time = time;
        m_prevTime = prevTime;
    }
    rhi::TextureFormat DepthFormat() const noexcept { return m_depthFormat; }
    // The pool parallel recording runs on; the process-wide one when none is set.
    void SetJobSystem(core::JobSystem* jobs) noexcept { m_jobs = jobs; }

    // Once per frame before any declaration: makes sure the worker pools exist and resets the ones
    // of this frame slot, whose work has finished by now.
    void BeginFrame(uint32_t frameIndex);

    // An invalid `depth` handle (here and in the other two declarations) is a view drawn without a
    // depth target: its passes get no depth attachment and its renderers Undefined as the depth
    // format.
    // `samples` is the view's effective sample count: its attachments have it, so the opaque
    // record context must too.
    void DeclarePass(const RenderView& view, const RendererRegistry& registry, rendergraph::RenderGraph& graph,
                     uint32_t frameIndex, uint32_t viewSlot, rendergraph::RGHandle colour, rendergraph::RGHandle depth,
                     bool clearColour, rhi::TextureFormat colourFormat, rendergraph::RGHandle normal,
                     rendergraph::RGHandle velocity, rendergraph::RGHandle material, rendergraph::RGHandle albedo,
                     const core::Float4x4& prevViewProj, core::Float2 jitter, core::Float2 prevJitter,
                     const ClusterBinding& clusters, const ShadowBinding& shadows, const IblBinding& ibl,
                     rhi::LoadOp depthLoad, rendergraph::RGSubresourceRange colourRange,
                     rendergraph::RGHandle probeArray, bool probesBound, uint32_t probeFirst, uint32_t probeCount,
                     uint8_t samples = 1);
    void DeclareTransparent(const RenderView& view, const RendererRegistry& registry, rendergraph::RenderGraph& graph,
                            uint32_t frameIndex, uint32_t viewSlot, rendergraph::RGHandle colour,
                            rendergraph::RGHandle depth, rhi::TextureFormat colourFormat,
                            const core::Float4x4& viewProj, const core::Float4x4& prevViewProj, core::Float2 jitter,
                            core::Float2 prevJitter, const ClusterBinding& clusters, const ShadowBinding& shadows,
                            const IblBinding& ibl, uint32_t probeFirst, uint32_t probeCount);
    // Whether a pass was declared: only for views with an item of a post-tonemap category.
    bool DeclarePostTonemapUI(const RenderView& view, const RendererRegistry& registry, rendergraph::RenderGraph& graph,
                              uint32_t frameIndex, uint32_t viewSlot, rendergraph::RGHandle colour,
                              rendergraph::RGHandle depth, rhi::TextureFormat colourFormat,
                              const core::Float4x4& viewProj, const core::Float4x4& prevViewProj);

    // The record context defaults with the view, its camera and the times (the scene's when it
    // has time).
    static RenderRecordContext CameraRecordContext(const RenderView& view, float time, float prevTime);

    // Records the view's draws of one affinity into bundles appended to `out` (null ones left out).
    void ResolveAndEmit(const RenderView& view, const RendererRegistry& registry, rhi::CommandEncoder& encoder,
                        uint32_t frameIndex, uint32_t viewSlot, rhi::TextureFormat colourFormat,
                        const core::Float4x4& viewProj, const core::Float4x4& prevViewProj, core::Float2 jitter,
                        core::Float2 prevJitter, PassAffinity affinity, const ClusterBinding& clusters,
                        const ShadowBinding& shadows, const IblBinding& ibl, core::Array<rhi::RenderBundle*>& out,
                        rhi::TextureView* sceneDepth, bool probesBound, uint32_t probeFirst, uint32_t probeCount,
                        uint8_t samples = 1, bool withDepth = true);

    // Records `resolved` in ceil(draws / chunk) chunks on the job system; false when the worker
    // pools are missing (nothing recorded).
    bool EmitParallel(const rhi::RenderBundleDesc& desc, uint32_t frameIndex);
    bool EnsureWorkerPools(uint32_t slots);
    void ReleaseWorkerPools();

    uint32_t WorkerSlots() const noexcept { return m_workerSlots; }
    // The bundles of the last recording, chunk order, null entries included.
    core::Span<rhi::RenderBundle* const> LastBundles() const noexcept { return m_bundles; }
    core::Span<const ResolvedDraw> LastResolved() const noexcept { return m_resolved; }

private:
    core::JobSystem* Jobs() const noexcept;

    rhi::Device* m_device;
    uint32_t m_framesInFlight;
    rhi::TextureFormat m_depthFormat = rhi::TextureFormat::Depth32Float;
    float m_time = 0.0f;
    float m_prevTime = 0.0f;
    core::Array<ResolvedDraw> m_resolved;
    core::Array<rhi::RenderBundle*> m_bundles;
    core::Array<rhi::CommandPool*> m_workerPools; // frame f, chunk k at f x workerSlots + k
    uint32_t m_workerSlots = 0;
    core::JobSystem* m_jobs = nullptr;
};

} // namespace foundation::render
