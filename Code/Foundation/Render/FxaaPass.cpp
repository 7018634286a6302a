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
    const rhi::BindGroupLayoutEntry entries[] = {fullscreen::TextureEntry(0), fullscreen::SamplerEntry(0)};
    rhi::BindGroupLayoutDesc layoutDesc;
    layoutDesc.entries = {entries, std::size(entries)};
    layoutDesc.label = u8"fxaa";
    if (m_device->CreateBindGroupLayout(layoutDesc, m_groupLayout) != rhi::kStatusOk || !m_groupLayout)
        return 1;
    m_pipelineLayout = fullscreen::CreatePipelineLayout(*m_device, m_groupLayout, kPushSize, u8"fxaa");
    if (!m_pipelineLayout)
        return 1;
    if (m_device->CreateSampler(fullscreen::LinearSamplerDesc(u8"fxaa.sampler"), m_sampler) != rhi::kStatusOk ||
        !m_sampler)
        return 1;
    return 0;
}

void FxaaPass::Shutdown()
{
    for (BindSlot& slot : m_slots)
    {
        m_device->DestroyBindGroup(slot.group);
        slot = BindSlot{};
    }
    for (fullscreen::FormatPipeline& entry : m_pipelines)
    {
        m_device->DestroyRenderPipeline(entry.pipeline);
        entry = fullscreen::FormatPipeline{};
    }
    m_device->DestroyPipelineLayout(m_pipelineLayout);
    m_device->DestroySampler(m_sampler);
    m_device->DestroyBindGroupLayout(m_groupLayout);
    m_pipelineLayout = nullptr;
    m_sampler = nullptr;
    m_groupLayout = nullptr;
}

rhi::RenderPipeline* FxaaPass::EnsurePipeline(rhi::TextureFormat format)
{
    return fullscreen::EnsureFormatPipeline(*m_device, *m_shaders, m_retireQueue, m_pipelineLayout, kFxaaShader,
                                            {m_pipelines, kPipelineCacheSize}, format);
}

uint32_t FxaaPass::FormulaSlot(uint32_t viewIndex, uint32_t frameIndex) const noexcept
{
    return (viewIndex % 8) * m_framesInFlight + frameIndex % m_framesInFlight;
}

FxaaPushBlock FxaaPass::BuildPushBlock(rhi::TextureFormat targetFormat, core::Float2 texelSize,
                                       core::Float2 viewportScale, core::Float2 viewportOffset,
                                       float subpixel) noexcept
{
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
            rhi::BindGroup* group =
                EnsureBindGroup(slot, graphPtr->GetTextureView(source), graphPtr->GetTextureGeneration(source));
            fullscreen::Draw(encoder, pipeline, group, &block, kPushSize);
        });
    });
}

rhi::BindGroup* FxaaPass::EnsureBindGroup(uint32_t slot, rhi::TextureView* source, uint64_t generation)
{
    if (!source || slot >= kBindSlots || !m_groupLayout)
        return nullptr;
    BindSlot& entry = m_slots[slot];
    if (entry.group && entry.source == source && entry.generation == generation)
        return entry.group;
    // The slot was last drawn with by a frame of the same index modulo frames in flight, which
    // the GPU has finished.
    m_device->DestroyBindGroup(entry.group);
    entry = BindSlot{};
    const rhi::BindGroupEntry entries[] = {rhi::BindGroupEntry::TextureEntry(source),
                                           rhi::BindGroupEntry::SamplerEntry(m_sampler)};
    rhi::BindGroupDesc desc;
    desc.layout = m_groupLayout;
    desc.entries = {entries, std::size(entries)};
    desc.label = u8"fxaa";
    rhi::BindGroup* group = nullptr;
    if (m_device->CreateBindGroup(desc, group) != rhi::kStatusOk || !group)
        return nullptr;
    entry = BindSlot{group, source, generation};
    return group;
}

} // namespace foundation::render
