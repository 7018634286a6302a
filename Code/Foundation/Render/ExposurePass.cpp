/*
 * Turns scene colour into one exposure value through a fullscreen draw that the render graph runs
 * later. DeclareExposure gets the pipeline and the view's texture pair, decides whether the
 * previous value may be used, and records a pass whose callback makes the bind group and draws.
 * The pair swaps roles with each successful declaration, so declaring a view slot twice advances
 * its history twice. Initialize has to succeed first: without a pipeline layout there is no
 * pipeline, and the declaration returns an empty result.
 */
#include "Foundation/Render/ExposurePass.h"

#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <iterator>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

constexpr core::StringView kExposureShader = u8"exposure_measure";

} // namespace

ExposurePass::ExposurePass(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight)
    : m_device(&device), m_shaders(&shaders), m_framesInFlight(framesInFlight ? framesInFlight : 1),
      m_frameSlots(kBindSlots, framesInFlight)
{
}

ExposurePass::~ExposurePass()
{
    Shutdown();
}

int32_t ExposurePass::Initialize()
{
    // The order is a contract with EnsureBindGroup, which puts the scene colour in texture 0, the
    // previous value in texture 1 and the sampler last.
    const rhi::BindGroupLayoutEntry entries[] = {fullscreen::TextureEntry(0), fullscreen::TextureEntry(1),
                                                 fullscreen::SamplerEntry(0)};
    return m_layouts.Create(*m_device, {entries, std::size(entries)}, kPushSize, u8"exposure",
                            fullscreen::LinearSamplerDesc(u8"exposure.sampler"))
               ? 0
               : 1;
}

void ExposurePass::Shutdown()
{
    // Bind groups go first, since they refer to the views and the layout destroyed below. Nothing
    // here passes through the retire queue, so no frame may still be using these objects.
    m_slots.DestroyAll(*m_device);
    for (ViewState& state : m_states)
        DestroyState(state);
    m_device->DestroyRenderPipeline(m_pipeline);
    m_pipeline = nullptr;
    m_layouts.Destroy(*m_device);
}

rhi::RenderPipeline* ExposurePass::EnsurePipeline()
{
    const uint64_t version = m_shaders->Version(kExposureShader);
    if (m_pipeline && m_version == version)
        return m_pipeline;
    // Both stages are checked before the old pipeline is released, so a shader that is not ready
    // leaves it alone. Null is still returned meanwhile, and no pass is declared.
    if (!m_layouts.pipelineLayout ||
        !m_shaders->GetVariant(kExposureShader, shaders::ShaderStage::Vertex, shaders::ShaderFlags::None) ||
        !m_shaders->GetVariant(kExposureShader, shaders::ShaderStage::Pixel, shaders::ShaderFlags::None))
        return nullptr;
    // A pass declared this frame, or a frame in flight, may still draw with the old pipeline.
    fullscreen::Release(*m_device, m_retireQueue, m_pipeline);
    const rhi::ColorTargetState target = fullscreen::OpaqueTarget(Format());
    m_pipeline = fullscreen::CreatePipeline(*m_device, *m_shaders, m_layouts.pipelineLayout, kExposureShader, {&target, 1});
    if (!m_pipeline)
        return nullptr;
    m_version = version;
    return m_pipeline;
}

bool ExposurePass::EnsureState(ViewState& state)
{
    // The first texture stands for the whole pair: a failure below destroys both, so a non-null
    // one means the pair and its views are complete.
    if (state.textures[0])
        return true;
    rhi::TextureDesc desc;
    desc.format = Format();
    desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::RenderTarget;
    desc.label = u8"exposure.adapted";
    rhi::TextureViewDesc viewDesc;
    viewDesc.format = Format();
    for (uint32_t i = 0; i < 2; ++i)
    {
        if (m_device->CreateTexture(desc, state.textures[i]) != rhi::kStatusOk || !state.textures[i] ||
            m_device->CreateTextureView(state.textures[i], viewDesc, state.views[i]) != rhi::kStatusOk ||
            !state.views[i])
        {
            DestroyState(state);
            return false;
        }
        state.states[i] = rhi::ResourceState::Undefined;
    }
    state.current = 0;
    state.valid = false;
    // A view key is the generation plus the index 0 or 1, so a step of 2 gives a new pair unused
    // keys: 2 and 3 for the first pair, 4 and 5 for the next. DestroyState leaves the generation
    // alone for this reason.
    state.generation += 2;
    return true;
}

void ExposurePass::DestroyState(ViewState& state)
{
    for (uint32_t i = 0; i < 2; ++i)
    {
        m_device->DestroyTextureView(state.views[i]);
        m_device->DestroyTexture(state.textures[i]);
        state.views[i] = nullptr;
        state.textures[i] = nullptr;
        state.states[i] = rhi::ResourceState::Undefined;
    }
    state.valid = false;
}

void ExposurePass::InvalidateHistory(uint32_t historySlot) noexcept
{
    // DeclareExposure wraps a large slot instead of ignoring it: slot 9 declares into state 1 but
    // invalidates nothing here.
    if (historySlot < kViewStates)
        m_states[historySlot].valid = false;
}

uint32_t ExposurePass::FormulaSlot(uint32_t historySlot, uint32_t frameIndex) const noexcept
{
    // With 3 frames in flight, history slot 9 and frame index 4 give 1 x 3 + 1 = 4. The largest
    // result is 8 x frames in flight - 1, which fits the 64 bind slots up to 8 frames in flight.
    return (historySlot % kViewStates) * m_framesInFlight + frameIndex % m_framesInFlight;
}

ExposureResult ExposurePass::DeclareExposure(rg::RenderGraph& graph, rg::RGHandle sceneColour, uint32_t historySlot,
                                             uint32_t frameIndex, core::Float2 viewportScale,
                                             core::Float2 viewportOffset, float deltaSeconds, float speed,
                                             uint64_t sceneKey)
{
    ExposureResult result;
    rhi::RenderPipeline* pipeline = EnsurePipeline();
    if (!pipeline)
        return result;
    ViewState& state = m_states[historySlot % kViewStates];
    if (!EnsureState(state))
        return result;
    if (sceneKey == state.sceneKey)
        state.snapped = !state.valid;
    else
    {
        state.valid = false;
        state.sceneKey = sceneKey;
        state.snapped = true;
    }

    // With current at 0 this declaration writes texture 0 and reads texture 1; current then
    // becomes 1, so the next one reads what was just written.
    const uint32_t prev = state.current ^ 1u;
    const uint32_t cur = state.current;
    const rg::RGHandle previous = graph.ImportTarget(u8"exposure.prev", state.textures[prev], state.views[prev],
                                                     rhi::ResourceState::ShaderRead, state.states[prev]);
    // The import above has already taken the old state; from here on the texture is tracked as
    // ShaderRead, so the next declaration does not start from Undefined.
    state.states[prev] = rhi::ResourceState::ShaderRead;
    const rg::RGHandle written = graph.ImportTarget(u8"exposure.cur", state.textures[cur], state.views[cur],
                                                    rhi::ResourceState::ShaderRead, state.states[cur]);
    state.states[cur] = rhi::ResourceState::ShaderRead;

    const uint32_t slot = m_frameSlots.Take(FormulaSlot(historySlot, frameIndex), frameIndex);
    ExposurePushBlock block;
    block.viewportScale = viewportScale;
    block.viewportOffset = viewportOffset;
    // Negative and NaN inputs fail the comparisons and count as 0. A frame of 0.02 s at speed 3
    // gives 0.06.
    block.rate = (deltaSeconds > 0.0f ? deltaSeconds : 0.0f) * (speed > 0.0f ? speed : 0.0f);
    block.historyValid = state.valid ? 1.0f : 0.0f;
    m_lastSlot = slot;
    m_lastBlock = block;

    rg::RenderGraph* graphPtr = &graph;
    rhi::TextureView* previousView = state.views[prev];
    graph.AddPass(u8"exposure.measure", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        builder.SetColorTarget(0, written, rhi::LoadOp::Clear, rhi::StoreOp::Store,
                               rhi::ClearColor{0.0f, 0.0f, 0.0f, 1.0f});
        builder.ReadTexture(sceneColour);
        builder.ReadTexture(previous);
        builder.SetViewport(0, 0, 1, 1);
        // The next declaration uses this texture as history, so the draw must happen even if
        // nothing in this graph reads it.
        builder.NeverCull();
        builder.SetExecute(
            [this, graphPtr, sceneColour, previousView, slot, pipeline, block](rhi::RenderPassEncoder& encoder) {
                // The scene colour's view is looked up while the graph executes, so the group is
                // made here and not at declaration. The graph and this pass are captured as
                // pointers and must outlive execution.
                rhi::BindGroup* group = EnsureBindGroup(slot, graphPtr->GetTextureView(sceneColour), previousView,
                                                        graphPtr->GetTextureGeneration(sceneColour));
                fullscreen::Draw(encoder, pipeline, group, &block, kPushSize);
            });
    });

    // Set before the draw has run, so the graph must be executed for the next declaration to find
    // a real value.
    state.valid = true;
    state.current = prev;
    result.exposure = written;
    result.view = state.views[cur];
    result.viewKey = cur + state.generation;
    return result;
}

rhi::BindGroup* ExposurePass::EnsureBindGroup(uint32_t slot, rhi::TextureView* scene, rhi::TextureView* previous,
                                              uint64_t key)
{
    if (!scene || !previous || !m_layouts.groupLayout)
        return nullptr;
    const rhi::BindGroupEntry entries[] = {rhi::BindGroupEntry::TextureEntry(scene),
                                           rhi::BindGroupEntry::TextureEntry(previous),
                                           rhi::BindGroupEntry::SamplerEntry(m_layouts.sampler)};
    return m_slots.Ensure(*m_device, m_layouts.groupLayout, slot, SlotInputs{scene, previous, key},
                          {entries, std::size(entries)}, u8"exposure");
}

} // namespace foundation::render
