/*
 * Blends each frame's colour with the view slot's earlier result, using velocity and depth, in one
 * full-screen pass that writes both the shown image and the next history. DeclareTaa prepares the
 * pipeline and the slot's texture pair, records the pass and moves the slot on at once, before
 * anything is drawn. The execute callback therefore carries the slot's earlier state and puts it
 * back if no bind group can be made. Replaced bind groups go through the retire queue, while
 * Shutdown destroys directly and needs an idle device.
 */
#include "Foundation/Render/TaaPass.h"

#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <iterator>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

constexpr core::StringView kTaaShader = u8"taa";
// Same text as the shader name but a separate use: this one labels the bind group and is the name
// checked with Refuses.
constexpr core::StringView kTaaGroup = u8"taa";
// The pipeline's targets and the resolved texture take their format from HistoryFormat(), so the
// two have to agree.
constexpr fullscreen::HistoryFormat kTaaHistory{rhi::TextureFormat::RGBA16Float, u8"taa.history"};

} // namespace

// Only stores the pointers. The device must outlive the pass, because the destructor still
// destroys objects through it.
TaaPass::TaaPass(rhi::Device& device, shaders::ShaderSystem& shaders) : m_device(&device), m_shaders(&shaders) {}

TaaPass::~TaaPass()
{
    Shutdown();
}

// Layouts and samplers stop the setup at the first failure. The pipeline's result is reported only
// at the end, after the pass-through has been set up. What was made before a failure stays in the
// members for Shutdown.
int32_t TaaPass::Initialize()
{
    // Texture slots are 0 colour, 1 previous history, 2 velocity and 3 depth. Depth is the
    // unfilterable one and pairs with the point sampler in sampler slot 0; EnsureBindGroup fills
    // its entries in this same order.
    const rhi::BindGroupLayoutEntry entries[] = {
        fullscreen::TextureEntry(0),       fullscreen::TextureEntry(1),       fullscreen::TextureEntry(2),
        fullscreen::TextureEntry(3, true), fullscreen::SamplerEntry(0, true), fullscreen::SamplerEntry(1),
    };
    rhi::BindGroupLayoutDesc layoutDesc;
    layoutDesc.entries = {entries, std::size(entries)};
    layoutDesc.label = u8"taa";
    if (m_device->CreateBindGroupLayout(layoutDesc, m_groupLayout) != rhi::kStatusOk || !m_groupLayout)
    {
        m_groupLayout = nullptr;
        return 1;
    }
    m_pipelineLayout = fullscreen::CreatePipelineLayout(*m_device, m_groupLayout, kPushSize, u8"taa");
    if (!m_pipelineLayout)
        return 1;
    if (m_device->CreateSampler(fullscreen::PointSamplerDesc(), m_pointSampler) != rhi::kStatusOk || !m_pointSampler)
    {
        m_pointSampler = nullptr;
        return 1;
    }
    if (m_device->CreateSampler(fullscreen::LinearSamplerDesc(), m_linearSampler) != rhi::kStatusOk ||
        !m_linearSampler)
    {
        m_linearSampler = nullptr;
        return 1;
    }
    m_pipeline = MakePipeline();
    // Optional: without it a failing frame shows the cleared target.
    m_passThrough.Initialize(*m_device, *m_shaders, HistoryFormat(), 2, u8"taa.passThrough");
    return m_pipeline ? 0 : 1;
}

void TaaPass::Shutdown()
{
    // The groups go first, since they refer to the history views destroyed below.
    m_groups.DestroyAll([this](rhi::BindGroup* group) { m_device->DestroyBindGroup(group); });
    m_passThrough.Shutdown();
    // Whoever shuts the pass down has let the device finish with it.
    for (fullscreen::ViewHistory& history : m_histories)
    {
        for (uint32_t i = 0; i < 2; ++i)
        {
            m_device->DestroyTextureView(history.views[i]);
            m_device->DestroyTexture(history.textures[i]);
            history.views[i] = nullptr;
            history.textures[i] = nullptr;
        }
        // Also resets the current index and the valid flag, so a slot used after a new Initialize
        // does not claim an old history.
        history = fullscreen::ViewHistory{};
    }
    m_device->DestroyRenderPipeline(m_pipeline);
    m_device->DestroySampler(m_pointSampler);
    m_device->DestroySampler(m_linearSampler);
    m_device->DestroyPipelineLayout(m_pipelineLayout);
    m_device->DestroyBindGroupLayout(m_groupLayout);
    // Nulled because the destructor calls Shutdown again after an explicit call.
    m_pipeline = nullptr;
    m_pointSampler = nullptr;
    m_linearSampler = nullptr;
    m_pipelineLayout = nullptr;
    m_groupLayout = nullptr;
}

// Returns the pipeline instead of storing it, so the caller decides when the old one is destroyed.
// The two targets are the resolved image and the next history, in the order DeclareTaa binds them.
rhi::RenderPipeline* TaaPass::MakePipeline()
{
    const rhi::ColorTargetState targets[] = {fullscreen::OpaqueTarget(HistoryFormat()),
                                             fullscreen::OpaqueTarget(HistoryFormat())};
    return fullscreen::CreatePipeline(*m_device, *m_shaders, m_pipelineLayout, kTaaShader, {targets, 2});
}

bool TaaPass::EnsureHistory(fullscreen::ViewHistory& history, uint32_t width, uint32_t height)
{
    return fullscreen::EnsureHistory(*m_device, m_retireQueue, history, kTaaHistory, width, height);
}

// Hands the textures over together with the retire queue, unlike Shutdown, which destroys them on
// the spot.
void TaaPass::DestroyHistory(fullscreen::ViewHistory& history)
{
    fullscreen::DestroyHistory(*m_device, m_retireQueue, history);
}

void TaaPass::InvalidateHistory(uint32_t slot) noexcept
{
    fullscreen::InvalidateHistory(m_histories, slot);
}

// Looks up the group by the previous history view. A slot swaps between two history textures, so
// each keeps its own group and a steady view makes no new ones. A null result sends the caller to
// its fallback.
rhi::BindGroup* TaaPass::EnsureBindGroup(rhi::TextureView* previousHistory, const Inputs& inputs)
{
    if (!previousHistory || m_passThrough.Refuses(kTaaGroup))
        return nullptr;
    for (rhi::TextureView* view : inputs.views)
        if (!view)
            return nullptr;
    // Find fills this when the key is known but the other inputs have changed, for example after
    // the depth texture was recreated.
    rhi::BindGroup* stale = nullptr;
    if (rhi::BindGroup* cached = m_groups.Find(previousHistory, inputs, stale))
        return cached;
    // The frames in flight may still bind the stale group.
    fullscreen::Release(*m_device, m_retireQueue, stale);
    const rhi::BindGroupEntry entries[] = {
        rhi::BindGroupEntry::TextureEntry(inputs.views[0]), rhi::BindGroupEntry::TextureEntry(previousHistory),
        rhi::BindGroupEntry::TextureEntry(inputs.views[1]), rhi::BindGroupEntry::TextureEntry(inputs.views[2]),
        rhi::BindGroupEntry::SamplerEntry(m_pointSampler),  rhi::BindGroupEntry::SamplerEntry(m_linearSampler),
    };
    rhi::BindGroup* group = fullscreen::CreateBindGroup(*m_device, m_groupLayout, {entries, std::size(entries)}, kTaaGroup);
    // Nothing is cached on failure, so the next frame tries again.
    if (!group)
        return nullptr;
    m_groups.Insert(previousHistory, group, inputs);
    return group;
}

TaaPushBlock TaaPass::BuildPushBlock(uint32_t width, uint32_t height, float blendFactor, float historyValid,
                                     float varianceGamma, float motionScale, float nearZ, float farZ) noexcept
{
    TaaPushBlock block;
    // A side of 0 gives 0 instead of a division by zero; a width of 1920 gives about 0.00052.
    block.texelSize = {width ? 1.0f / float(width) : 0.0f, height ? 1.0f / float(height) : 0.0f};
    block.blendFactor = blendFactor;
    block.historyValid = historyValid;
    block.varianceGamma = varianceGamma;
    block.motionScale = motionScale;
    block.nearZ = nearZ;
    // A far plane that is not beyond the near one is replaced: near 0.1 with far 0 gives 1000, and
    // so does a NaN far plane, since the comparison is then false.
    block.farZ = farZ > nearZ ? farZ : 1000.0f;
    return block;
}

rg::RGHandle TaaPass::DeclareTaa(rg::RenderGraph& graph, rg::RGHandle colour, rg::RGHandle velocity,
                                 rg::RGHandle depth, uint32_t historySlot, uint32_t width, uint32_t height,
                                 float blendFactor, float varianceGamma, float motionScale, float nearZ, float farZ)
{
    if (!fullscreen::HistorySlotValid(historySlot) || width == 0 || height == 0)
        return colour;
    const uint64_t version = m_shaders->Version(kTaaShader);
    if (version != m_shaderVersion)
    {
        // The reload already waited for the device, so nothing in flight still draws with it.
        m_device->DestroyRenderPipeline(m_pipeline);
        m_pipeline = MakePipeline();
        // Stored even if the rebuild failed, so it is not retried each frame; the pass hands the
        // colour through until the version changes again.
        m_shaderVersion = version;
    }
    if (!m_pipeline)
        return colour;
    fullscreen::ViewHistory& history = m_histories[historySlot];
    if (!EnsureHistory(history, width, height))
        return colour;

    const rg::RGHandle resolved =
        graph.CreateTransient(u8"taa.resolved", rg::RGTextureDesc(HistoryFormat(), width, height));
    // Saved before the slot is moved on at the end of this function, so the callback can undo that
    // step.
    const uint32_t currentBefore = history.current;
    const bool validBefore = history.valid;
    const fullscreen::HistoryHandles pair = fullscreen::ImportHistory(graph, history, u8"taa.histPrev", u8"taa.histCur");
    const TaaPushBlock block = BuildPushBlock(width, height, blendFactor, pair.historyValid, varianceGamma,
                                              motionScale, nearZ, farZ);
    rg::RenderGraph* graphPtr = &graph;
    rhi::RenderPipeline* drawn = m_pipeline;
    fullscreen::ViewHistory* slot = &history;
    // Identifies the texture pair this pass was declared with. If the slot has been given other
    // textures by the time the callback runs, the saved index and flag no longer describe it and
    // are not restored.
    rhi::Texture* slotTexture = history.textures[0];
    graph.AddPass(u8"taa", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        builder.SetColorTarget(0, resolved, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 1.0f});
        builder.SetColorTarget(1, pair.current, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 1.0f});
        builder.ReadTexture(colour);
        builder.ReadTexture(pair.previous);
        builder.ReadTexture(velocity);
        builder.ReadTexture(depth);
        builder.SetViewport(0, 0, width, height);
        // The pass has to run even if nothing reads the resolved image, because the slot has
        // already been moved on to the history it writes.
        builder.NeverCull();
        builder.SetExecute([this, graphPtr, colour, velocity, depth, previous = pair.previous, drawn, block, slot,
                            slotTexture, currentBefore, validBefore](rhi::RenderPassEncoder& encoder) {
            // GatherInputs keeps this order, and EnsureBindGroup maps it to texture slots 0, 2 and
            // 3.
            const rg::RGHandle handles[3] = {colour, velocity, depth};
            rhi::BindGroup* group =
                EnsureBindGroup(graphPtr->GetTextureView(previous), fullscreen::GatherInputs(*graphPtr, handles));
            if (!group)
            {
                // The cleared target must not become the history the next frame blends with: the
                // slot goes back to the texture it read, still holding the last good frame. The
                // frame shows the colour as it came in.
                if (slot->textures[0] == slotTexture)
                {
                    slot->current = currentBefore;
                    slot->valid = validBefore;
                }
                // Receives a group the pass-through has replaced. It is released through the queue
                // because earlier frames may still use it.
                rhi::BindGroup* stale = nullptr;
                m_passThrough.Draw(encoder, *graphPtr, colour, stale);
                fullscreen::Release(*m_device, m_retireQueue, stale);
                return;
            }
            fullscreen::Draw(encoder, drawn, group, &block, kPushSize);
        });
    });
    // Happens at declaration, not after drawing, so the next declaration for this slot reads what
    // this pass writes.
    fullscreen::AdvanceHistory(history);
    return resolved;
}

} // namespace foundation::render
