/*
 * Keeps per-slot history pairs usable from frame to frame and covers the frames where a chain of
 * passes could not get its bind groups. The failure flag links the passes of one chain: DrawStage
 * sets it while the graph executes, and the resolve callback recorded by AddResolve reads it to
 * choose between its own draw and ShowInput. BeginResolve must come before AddResolve, which needs
 * the handles it returns.
 */
#include "Foundation/Render/FullscreenPassHistory.h"

#include "Foundation/Rhi/Device.h"

namespace foundation::render::fullscreen {

namespace rg = foundation::rendergraph;

bool ResolveHistory::Initialize(rhi::Device& device, shaders::ShaderSystem& shaders, core::StringView label)
{
    // Two targets, because ShowInput draws inside the resolve's render pass, which has the scene
    // colour and the current history attached.
    return m_passThrough.Initialize(device, shaders, m_format.format, 2, label);
}

void ResolveHistory::Shutdown(rhi::Device& device)
{
    m_retired.DestroyAll(device);
    for (ViewHistory& history : m_histories)
        fullscreen::DestroyHistory(device, nullptr, history);
    m_passThrough.Shutdown();
}

void ResolveHistory::Tick(rhi::Device& device, uint32_t frameIndex)
{
    // A second call with the same number, say 7, returns here, so retired groups do not age twice
    // in one frame. The starting value 0xFFFFFFFF lets frame 0 through.
    if (frameIndex == m_lastTickFrame)
        return;
    m_lastTickFrame = frameIndex;
    m_retired.Tick(device, frameIndex);
}

bool ResolveHistory::EnsureHistory(rhi::Device& device, ViewHistory& history, uint32_t width, uint32_t height)
{
    return fullscreen::EnsureHistory(device, m_queue, history, m_format, width, height);
}

void ResolveHistory::DestroyHistory(rhi::Device& device, ViewHistory& history)
{
    fullscreen::DestroyHistory(device, m_queue, history);
}

void ResolveHistory::InvalidateHistory(uint32_t slot) noexcept
{
    fullscreen::InvalidateHistory(m_histories, slot);
}

void ResolveChainPass::Tick(uint32_t frameIndex)
{
    temporal.Tick(*device, frameIndex);
}

bool ResolveChainPass::EnsureHistory(ViewHistory& history, uint32_t width, uint32_t height)
{
    return temporal.EnsureHistory(*device, history, width, height);
}

void ResolveChainPass::DestroyHistory(ViewHistory& history)
{
    temporal.DestroyHistory(*device, history);
}

void ResolveChainPass::InvalidateHistory(uint32_t slot) noexcept
{
    temporal.InvalidateHistory(slot);
}

void ResolveHistory::DrawStage(rhi::RenderPassEncoder& encoder, uint32_t slot, rhi::RenderPipeline* pipeline,
                               rhi::BindGroup* group, const void* block, uint32_t size)
{
    if (!group)
    {
        // The flag stays set until the next BeginChain, so one missing group makes the whole
        // chain's resolve fall back.
        m_failed[slot % kHistorySlots] = true;
        return;
    }
    Draw(encoder, pipeline, group, block, size);
}

ResolveHistory::Resolve ResolveHistory::BeginResolve(rhi::Device& device, rg::RenderGraph& graph,
                                                     const ResolveDesc& desc)
{
    Resolve resolve;
    ViewHistory& history = m_histories[desc.slot % kHistorySlots];
    if (!EnsureHistory(device, history, desc.width, desc.height))
        return resolve;
    resolve.scene = graph.CreateTransient(desc.sceneName, rg::RGTextureDesc(desc.format, desc.width, desc.height));
    resolve.history = ImportHistory(graph, history, desc.previousName, desc.currentName);
    resolve.ready = true;
    return resolve;
}

void ResolveHistory::ShowInput(rhi::RenderPassEncoder& encoder, const rg::RenderGraph& graph, rg::RGHandle colour,
                               const HistoryMark& mark)
{
    // AddResolve took the mark before advancing the pair, so restoring it here undoes that
    // advance.
    mark.Restore();
    rhi::BindGroup* stale = nullptr;
    m_passThrough.Draw(encoder, graph, colour, stale);
    m_retired.Retire(stale);
}

} // namespace foundation::render::fullscreen
