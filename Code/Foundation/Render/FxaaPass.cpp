/*
 * Declares one full-screen pass that reads a source texture and writes a viewport of the target,
 * with the pipeline chosen by target format. DeclareFxaa settles the pipeline, bind slot and push
 * block at once; the recorded callback later looks up the source's view, gets the group for that
 * slot and draws. Initialize must succeed first, as both the pipeline and the group need its
 * layouts, and BeginFrame has to mark each rendered frame before its declarations.
 */
#include "Foundation/Render/FxaaPass.h"

#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <iterator>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

constexpr core::StringView kFxaaShader = u8"fxaa";

} // namespace

// At least 1 is stored, since FormulaSlot takes a remainder by this count.
FxaaPass::FxaaPass(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight)
    : m_device(&device), m_shaders(&shaders), m_framesInFlight(framesInFlight ? framesInFlight : 1),
      m_frameSlots(kBindSlots, framesInFlight)
{
}

FxaaPass::~FxaaPass()
{
    Shutdown();
}

int32_t FxaaPass::Initialize()
{
    // EnsureBindGroup lists its texture and sampler in this same order.
    const rhi::BindGroupLayoutEntry entries[] = {fullscreen::TextureEntry(0), fullscreen::SamplerEntry(0)};
    return m_layouts.Create(*m_device, {entries, std::size(entries)}, kPushSize, u8"fxaa",
                            fullscreen::LinearSamplerDesc(u8"fxaa.sampler"))
               ? 0
               : 1;
}

void FxaaPass::Shutdown()
{
    // Groups and pipelines are destroyed at once, without the retire queue, so the device must
    // have finished with them.
    m_slots.DestroyAll(*m_device);
    fullscreen::DestroyFormatPipelines(*m_device, {m_pipelines, kPipelineCacheSize});
    m_layouts.Destroy(*m_device);
}

rhi::RenderPipeline* FxaaPass::EnsurePipeline(rhi::TextureFormat format)
{
    return fullscreen::EnsureFormatPipeline(*m_device, *m_shaders, m_retireQueue, m_layouts.pipelineLayout, kFxaaShader,
                                            {m_pipelines, kPipelineCacheSize}, format);
}

uint32_t FxaaPass::FormulaSlot(uint32_t viewIndex, uint32_t frameIndex) const noexcept
{
    // With 2 frames in flight, view 3 and frame 5 give 3 * 2 + 1 = 7, and view 9 wraps onto the
    // slots of view 1. The highest result is 8 * frames in flight - 1, which stays within the 64
    // bind slots for up to 8 frames in flight.
    return (viewIndex % 8) * m_framesInFlight + frameIndex % m_framesInFlight;
}

FxaaPushBlock FxaaPass::BuildPushBlock(rhi::TextureFormat targetFormat, core::Float2 texelSize,
                                       core::Float2 viewportScale, core::Float2 viewportOffset,
                                       float subpixel) noexcept
{
    // The two edge thresholds are not set here and keep the defaults of FxaaPushBlock.
    FxaaPushBlock block;
    block.texelSize = texelSize;
    block.viewportScale = viewportScale;
    block.viewportOffset = viewportOffset;
    block.subpixel = subpixel;
    block.linearTarget = fullscreen::IsLinearStorageFormat(targetFormat) ? 1.0f : 0.0f;
    return block;
}

void FxaaPass::DeclareFxaa(rg::RenderGraph& graph, rg::RGHandle source, rg::RGHandle target, bool clearTarget,
                           const rhi::ClearColor& clearColor, rhi::TextureFormat targetFormat, int32_t viewportX,
                           int32_t viewportY, uint32_t viewportWidth, uint32_t viewportHeight, uint32_t frameIndex,
                           uint32_t viewIndex, core::Float2 texelSize, core::Float2 viewportScale,
                           core::Float2 viewportOffset, float subpixel)
{
    rhi::RenderPipeline* pipeline = EnsurePipeline(targetFormat);
    // Without a pipeline no slot is taken and no pass is declared, so the clear asked for by
    // clearTarget does not happen here either.
    if (!pipeline)
        return;
    const uint32_t slot = m_frameSlots.Take(FormulaSlot(viewIndex, frameIndex), frameIndex);
    m_lastSlot = slot;
    const FxaaPushBlock block = BuildPushBlock(targetFormat, texelSize, viewportScale, viewportOffset, subpixel);
    rg::RenderGraph* graphPtr = &graph;
    graph.AddPass(kFxaaShader, rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        builder.SetColorTarget(0, target, clearTarget ? rhi::LoadOp::Clear : rhi::LoadOp::Load, rhi::StoreOp::Store,
                               clearColor);
        builder.ReadTexture(source);
        builder.SetViewport(viewportX, viewportY, viewportWidth, viewportHeight);
        builder.NeverCull();
        builder.SetExecute([this, graphPtr, source, slot, pipeline, block](rhi::RenderPassEncoder& encoder) {
            // The view and generation are looked up during execution, through a plain pointer to
            // the graph, so the graph must outlive this callback.
            rhi::BindGroup* group =
                EnsureBindGroup(slot, graphPtr->GetTextureView(source), graphPtr->GetTextureGeneration(source));
            fullscreen::Draw(encoder, pipeline, group, &block, kPushSize);
        });
    });
}

rhi::BindGroup* FxaaPass::EnsureBindGroup(uint32_t slot, rhi::TextureView* source, uint64_t generation)
{
    if (!source || !m_layouts.groupLayout)
        return nullptr;
    const rhi::BindGroupEntry entries[] = {rhi::BindGroupEntry::TextureEntry(source),
                                           rhi::BindGroupEntry::SamplerEntry(m_layouts.sampler)};
    return m_slots.Ensure(*m_device, m_layouts.groupLayout, slot, SlotInputs{source, generation},
                          {entries, std::size(entries)}, u8"fxaa");
}

} // namespace foundation::render
