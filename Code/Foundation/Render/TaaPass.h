#pragma once

// TaaPass resolves a view's jittered HDR colour against its accumulated history, reprojected with
// the per-pixel velocity and clipped to the current neighbourhood, and writes the anti-aliased
// colour and the next history in one full-screen pass, "taa". The jitter and the choice of history
// slot are the frame renderer's; this pass keeps one history pair per slot.
//
// Bind groups are cached per previous-history view (so they alternate with the pair). A replaced
// group may still be bound by a frame in flight: it goes to the retire queue when one is set, else
// it is destroyed after the device idles. When a group cannot be made the pass draws its input
// colour unchanged instead, and the slot's history is put back as it was before the frame, so the
// next frame blends with the last good history and not with the cleared target.
//
// Owned by scene rendering and borrowed by the frame renderer. Render thread only.

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/Render/FullscreenPassThrough.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/RenderGraph/Graph.h"

#include <cstdint>

namespace foundation::render {

// The fragment push block; its offsets are held against the compiled shader by a test.
struct TaaPushBlock
{
    core::Float2 texelSize{0.0f, 0.0f};
    float blendFactor = 0.97f;
    float historyValid = 0.0f;
    float varianceGamma = 1.25f;
    float motionScale = 0.03125f; // history weight lost per pixel of motion
    float nearZ = 0.1f;
    float farZ = 1000.0f;
};
static_assert(sizeof(TaaPushBlock) == 32);

class TaaPass
{
public:
    static constexpr uint32_t kPushSize = 32;
    // Bindings in order: colour, velocity, depth (the previous history is the key).
    using Inputs = BindGroupInputs<3>;

    TaaPass(rhi::Device& device, shaders::ShaderSystem& shaders);
    ~TaaPass();
    TaaPass(const TaaPass&) = delete;
    TaaPass& operator=(const TaaPass&) = delete;

    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_retireQueue = queue; }
    // 0 when the layouts, both samplers and the pipeline exist; 1 at the first failure.
    int32_t Initialize();
    void Shutdown();

    static rhi::TextureFormat HistoryFormat() noexcept { return rhi::TextureFormat::RGBA16Float; }
    rhi::RenderPipeline* MakePipeline();

    // "taa.resolved", or `colour` when the slot, the size, the pipeline or the history rules it out.
    rendergraph::RGHandle DeclareTaa(rendergraph::RenderGraph& graph, rendergraph::RGHandle colour,
                                     rendergraph::RGHandle velocity, rendergraph::RGHandle depth, uint32_t historySlot,
                                     uint32_t width, uint32_t height, float blendFactor, float varianceGamma,
                                     float motionScale, float nearZ, float farZ);

    bool EnsureHistory(fullscreen::ViewHistory& history, uint32_t width, uint32_t height);
    void DestroyHistory(fullscreen::ViewHistory& history);
    // Slots 0 to 7 lose their previous frame; other slots are ignored.
    void InvalidateHistory(uint32_t slot) noexcept;

    // Null when a view is null or the device refuses.
    rhi::BindGroup* EnsureBindGroup(rhi::TextureView* previousHistory, const Inputs& inputs);

    static TaaPushBlock BuildPushBlock(uint32_t width, uint32_t height, float blendFactor, float historyValid,
                                       float varianceGamma, float motionScale, float nearZ, float farZ) noexcept;

    // Test access.
    const fullscreen::ViewHistory& History(uint32_t slot) const noexcept { return m_histories[slot % 8]; }
    rhi::RenderPipeline* Pipeline() const noexcept { return m_pipeline; }
    uint64_t CachedGroups() const noexcept { return m_groups.Size(); }
    // Groups whose label starts with `prefix` ("taa") count as refused by the device; empty for none.
    void RefuseGroups(core::StringView prefix) { m_passThrough.RefuseGroups(prefix); }

private:
    rhi::Device* m_device;
    shaders::ShaderSystem* m_shaders;
    GpuRetireQueue* m_retireQueue = nullptr;
    rhi::BindGroupLayout* m_groupLayout = nullptr;
    rhi::PipelineLayout* m_pipelineLayout = nullptr;
    rhi::RenderPipeline* m_pipeline = nullptr;
    uint64_t m_shaderVersion = 0;
    rhi::Sampler* m_pointSampler = nullptr;
    rhi::Sampler* m_linearSampler = nullptr;
    fullscreen::ViewHistory m_histories[fullscreen::kHistorySlots];
    BindGroupCache<3> m_groups;
    fullscreen::PassThrough m_passThrough;
};

} // namespace foundation::render
