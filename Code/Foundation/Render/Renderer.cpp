/*
 * Supplies the base renderer's empty hooks, the registry's bookkeeping and the encoding of a
 * resolved draw. The registry keeps two arrays in step: one indexed by id, where a removed
 * renderer leaves a null, and a compact one for broadcasts. Passes look renderers up by id,
 * collect their ResolvedDraw records and hand each to EmitDraw, which reads nothing but the record
 * and so needs no registry.
 */
#include "Foundation/Render/Renderer.h"

#include "Foundation/Rhi/Commands.h"

namespace foundation::render {

void Renderer::PrepareFrame(uint32_t, uint32_t) {}
// A renderer that doesn't override this adds no draws to a depth-only walk, though ResolveRuns
// still counts the run as handed over.
void Renderer::ResolveDepthOnly(const RenderRecordContext&, core::Span<const DrawItem>, core::Array<ResolvedDraw>&) {}
void Renderer::ResolvePickIds(const RenderRecordContext&, core::Span<const DrawItem>, core::Array<ResolvedDraw>&) {}
void Renderer::SetShadowMap(rhi::TextureView*, uint64_t) {}
void Renderer::SetShadowAtlas(rhi::TextureView*, uint64_t, uint32_t) {}
void Renderer::SetCaptureFacePasses(uint32_t) {}
void Renderer::SetPickPasses(uint32_t) {}
void Renderer::SetShadowCasterDraws(uint32_t) {}
void Renderer::SetProbes(rhi::TextureView*, rhi::Buffer*, uint32_t) {}
void Renderer::UploadLocalShadows(core::Span<const GpuLocalShadow>, uint32_t) {}
void Renderer::UploadSkinning(const ExtractedScene&, rhi::CommandEncoder&) {}
void Renderer::FinishFrame() {}

void RendererRegistry::Register(Renderer* renderer)
{
    if (!renderer)
        return;
    // The id is the slot about to be filled, so it must be read before the PushBack: the third
    // renderer gets 2.
    renderer->SetRendererId(static_cast<uint16_t>(m_renderers.Size()));
    m_renderers.PushBack(renderer);
    m_live.PushBack(renderer);
}

void RendererRegistry::Unregister(uint16_t id)
{
    if (id >= m_renderers.Size() || !m_renderers[id])
        return;
    // The pointer is kept because m_live has no gaps and can't be indexed by id. After removing id
    // 1 of three, m_live holds two entries while Count stays 3.
    Renderer* const gone = m_renderers[id];
    m_renderers[id] = nullptr;
    for (uint64_t i = 0; i < m_live.Size(); ++i)
    {
        if (m_live[i] == gone)
        {
            m_live.RemoveAt(i);
            break;
        }
    }
}

Renderer* RendererRegistry::ById(uint16_t id) const noexcept
{
    return id < m_renderers.Size() ? m_renderers[id] : nullptr;
}

void EmitDraw(rhi::RenderCommandEncoder& encoder, const ResolvedDraw& draw)
{
    if (!draw.pipeline || !draw.indexBuffer)
        return;
    encoder.SetPipeline(draw.pipeline);
    // A null group is skipped, not unbound. The offset is passed only when the flag is exactly 1.
    if (draw.group0)
        encoder.SetBindGroup(0, draw.group0,
                             draw.group0HasOffset == 1 ? core::Span<const uint32_t>(&draw.group0Offset, 1)
                                                       : core::Span<const uint32_t>());
    if (draw.group1)
        encoder.SetBindGroup(1, draw.group1,
                             draw.group1HasOffset == 1 ? core::Span<const uint32_t>(&draw.group1Offset, 1)
                                                       : core::Span<const uint32_t>());
    if (draw.group2)
        encoder.SetBindGroup(2, draw.group2, {});
    if (draw.group3)
        encoder.SetBindGroup(3, draw.group3, {});
    if (draw.pushBytes != 0)
        encoder.SetPushConstants(draw.pushStages, 0, draw.pushBytes, draw.push);
    if (draw.vertexBuffer0)
        encoder.SetVertexBuffer(0, draw.vertexBuffer0, draw.vertexOffset0);
    if (draw.vertexBuffer1)
        encoder.SetVertexBuffer(1, draw.vertexBuffer1, draw.vertexOffset1);
    if (draw.vertexBuffer2)
        encoder.SetVertexBuffer(2, draw.vertexBuffer2, draw.vertexOffset2);
    encoder.SetIndexBuffer(draw.indexBuffer, draw.indexFormat, draw.indexOffset);
    encoder.DrawIndexed(draw.indexCount, draw.instanceCount, 0, 0, 0);
}

} // namespace foundation::render
