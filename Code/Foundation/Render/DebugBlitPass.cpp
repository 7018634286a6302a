/*
 * Draws one render-graph texture into a view's colour target with a full-screen pass. Initialize
 * makes the two layouts and has to succeed before any blit is declared, since the pipelines and
 * bind groups are built from them. DeclareDebugBlit picks the pipeline and packs the push block at
 * once, but leaves the bind group to the execute callback, where the source's view is looked up.
 * Replaced objects move into the retired queue.
 */
#include "Foundation/Render/DebugBlitPass.h"

#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

namespace foundation::render {

namespace rg = foundation::rendergraph;

// A framesInFlight of 0 is raised to 1 because SlotOf takes a remainder by it.
DebugBlitPass::DebugBlitPass(rhi::Device& device_, shaders::ShaderSystem& shaders_, uint32_t framesInFlight_)
    : device(&device_), shaders(&shaders_), framesInFlight(framesInFlight_ ? framesInFlight_ : 1)
{
    retired.Initialize(device, int32_t(framesInFlight));
}

DebugBlitPass::~DebugBlitPass()
{
    Shutdown();
}

int DebugBlitPass::Initialize()
{
    // Unfilterable, so that depth textures can be bound; the shader loads without a sampler.
    const rhi::BindGroupLayoutEntry entry = fullscreen::TextureEntry(0, true);
    rhi::BindGroupLayoutDesc desc;
    desc.entries = {&entry, 1};
    desc.label = u8"debug.blitTexture";
    // Both the status and the pointer are checked. Failure leaves textureLayout null and skips the
    // pipeline layout, which depends on it.
    if (device->CreateBindGroupLayout(desc, textureLayout) != rhi::kStatusOk || !textureLayout)
    {
        textureLayout = nullptr;
        return 1;
    }
    pipelineLayout =
        fullscreen::CreatePipelineLayout(*device, textureLayout, sizeof(DebugBlitPushBlock), u8"debug.blitLayout");
    return pipelineLayout ? 0 : 1;
}

void DebugBlitPass::BeginFrame(uint32_t frameIndex)
{
    (void)frameIndex;
    // The queue ages per call, not by frameIndex, so a second call within a frame would age the
    // retired objects too early.
    retired.Tick();
}

// Live objects are destroyed directly instead of being retired, so the GPU must have finished with
// them. Handles and cached keys are reset, so the destructor's call after an explicit one finds
// only null handles. The layouts go last, after the objects made from them.
void DebugBlitPass::Shutdown()
{
    for (uint32_t i = 0; i < kSlotCount; ++i)
    {
        device->DestroyBindGroup(bindGroups[i]);
        bindGroups[i] = nullptr;
        boundViews[i] = nullptr;
        boundGenerations[i] = 0;
    }
    for (PipelineSlot& slot : pipelines)
    {
        device->DestroyRenderPipeline(slot.pipeline);
        slot = PipelineSlot{};
    }
    retired.Flush();
    device->DestroyPipelineLayout(pipelineLayout);
    device->DestroyBindGroupLayout(textureLayout);
    pipelineLayout = nullptr;
    textureLayout = nullptr;
}

bool DebugBlitPass::IsDepthFormat(rhi::TextureFormat format) noexcept
{
    // Relies on the numeric order of TextureFormat, both ends included: 40 and 44 pass, 39 and 45
    // do not.
    const uint32_t value = uint32_t(format);
    return value >= 40 && value <= 44;
}

DebugBlitPushBlock DebugBlitPass::MakePushBlock(float sourceWidth, float sourceHeight, bool sourceIsDepth,
                                                const ViewDebugView& debugView) noexcept
{
    DebugBlitPushBlock block;
    block.sourceWidth = sourceWidth;
    block.sourceHeight = sourceHeight;
    block.rangeMin = debugView.rangeMin;
    block.rangeMax = debugView.rangeMax;
    block.nearZ = debugView.nearZ;
    block.farZ = debugView.farZ;
    // The mode takes bits 0 to 2. Bit 4 is added only for a depth source whose depthFlag is set,
    // so mode 3 then gives 3 | 16 = 19.
    block.modeBits = uint32_t(debugView.mode & 7u) | (sourceIsDepth && debugView.depthFlag != 0 ? kLinearDepthBit : 0u);
    return block;
}

rhi::RenderPipeline* DebugBlitPass::EnsurePipeline(rhi::TextureFormat format)
{
    const uint64_t version = shaders->Version(u8"debug_blit");
    PipelineSlot* slot = nullptr;
    for (PipelineSlot& candidate : pipelines)
        if (candidate.pipeline && candidate.format == format)
        {
            if (candidate.version == version)
                return candidate.pipeline;
            // Rebuilding in the slot of the same format keeps a format from taking two slots.
            slot = &candidate;
            break;
        }
    if (!slot)
        for (PipelineSlot& candidate : pipelines)
            if (!candidate.pipeline)
            {
                slot = &candidate;
                break;
            }
    // With four other formats cached, a fifth takes over slot 0.
    if (!slot)
        slot = &pipelines[0];
    // A missing variant keeps the slot as it was.
    if (!shaders->GetVariant(u8"debug_blit", shaders::ShaderStage::Vertex, shaders::ShaderFlags::None) ||
        !shaders->GetVariant(u8"debug_blit", shaders::ShaderStage::Pixel, shaders::ShaderFlags::None))
        return nullptr;
    // Passes declared earlier this frame hold the old pointer in their execute callbacks, so it is
    // retired.
    fullscreen::Release(*device, &retired, slot->pipeline);
    *slot = PipelineSlot{};
    const rhi::ColorTargetState target = fullscreen::OpaqueTarget(format);
    rhi::RenderPipeline* pipeline =
        fullscreen::CreatePipeline(*device, *shaders, pipelineLayout, u8"debug_blit", {&target, 1});
    // The slot is already empty here, so the next call tries the build again.
    if (!pipeline)
        return nullptr;
    *slot = PipelineSlot{pipeline, format, version};
    return pipeline;
}

rhi::BindGroup* DebugBlitPass::EnsureBindGroup(uint32_t slot, rhi::TextureView* view, uint64_t generation)
{
    if (!view || slot >= kSlotCount)
        return nullptr;
    // The generation is compared too, as a new view may reuse an old one's address.
    if (bindGroups[slot] && boundViews[slot] == view && boundGenerations[slot] == generation)
        return bindGroups[slot];
    // Another view of this slot may have recorded the old group into this frame's commands.
    fullscreen::Release(*device, &retired, bindGroups[slot]);
    boundViews[slot] = nullptr;
    const rhi::BindGroupEntry entry = rhi::BindGroupEntry::TextureEntry(view);
    rhi::BindGroupDesc desc;
    desc.layout = textureLayout;
    desc.entries = {&entry, 1};
    desc.label = u8"debug.blitGroup";
    if (device->CreateBindGroup(desc, bindGroups[slot]) != rhi::kStatusOk || !bindGroups[slot])
    {
        bindGroups[slot] = nullptr;
        return nullptr;
    }
    boundViews[slot] = view;
    boundGenerations[slot] = generation;
    return bindGroups[slot];
}

void DebugBlitPass::DeclareDebugBlit(rg::RenderGraph& graph, rg::RGHandle source, rg::RGHandle target,
                                     rhi::TextureFormat targetFormat, int32_t viewportX, int32_t viewportY,
                                     uint32_t viewportWidth, uint32_t viewportHeight, uint32_t frameIndex,
                                     uint32_t viewIndex, float sourceWidth, float sourceHeight, bool sourceIsDepth,
                                     const ViewDebugView& debugView)
{
    rhi::RenderPipeline* pipeline = EnsurePipeline(targetFormat);
    if (!pipeline)
        return;
    const DebugBlitPushBlock block = MakePushBlock(sourceWidth, sourceHeight, sourceIsDepth, debugView);
    // With 3 frames in flight, view 2 in frame 4 gets slot 2 * 3 + 4 % 3 = 7. Views 2 and 10 share
    // slots.
    const uint32_t slot = SlotOf(viewIndex, frameIndex, framesInFlight);
    rg::RenderGraph* graphPtr = &graph;
    graph.AddPass(u8"debug.blit", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        // Load keeps what the target holds outside the viewport.
        builder.SetColorTarget(0, target, rhi::LoadOp::Load, rhi::StoreOp::Store,
                               rhi::ClearColor{0.0f, 0.0f, 0.0f, 1.0f});
        builder.ReadTexture(source);
        builder.SetViewport(viewportX, viewportY, viewportWidth, viewportHeight);
        builder.NeverCull();
        // Captured by value because the callback outlives this call's locals; the graph itself
        // must stay in place until it runs.
        builder.SetExecute([this, graphPtr, source, sourceIsDepth, slot, pipeline,
                            block](rhi::RenderPassEncoder& encoder) {
            rhi::TextureView* view = sourceIsDepth ? graphPtr->GetDepthOnlyTextureView(source) : nullptr;
            if (!view)
                view = graphPtr->GetTextureView(source);
            rhi::BindGroup* group = EnsureBindGroup(slot, view, graphPtr->GetTextureGeneration(source));
            fullscreen::Draw(encoder, pipeline, group, &block, sizeof block);
        });
    });
}

} // namespace foundation::render
