/*
 * Declares the two render-graph passes of screen-space reflections and owns the GPU objects they
 * draw with. Initialize makes the layouts, samplers and pipelines; DeclareSsr then runs per view,
 * rebuilds the pipelines when a shader version changes, and hands back the colour that later
 * passes should read. Push blocks are filled at declaration, while bind groups are looked up or
 * made inside the execute callbacks, where the graph's texture views are fetched. The inherited
 * temporal object ties the two stages together through the history slot, the retired groups and
 * the fallback for a missing group.
 */
#include "Foundation/Render/SsrPass.h"

#include "Foundation/Core/Log.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <cmath>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

// Four textures followed by two samplers. The layout and the bind group share this count and
// order, so a new binding has to go into both.
constexpr uint32_t kSsrEntryCount = 6;
// Both names go into one version sum, so a reload of either shader rebuilds both pipelines.
const core::StringView kSsrShaderNames[] = {u8"ssr", u8"ssr_resolve"};
// The group labels double as the names checked with Refuses, so a refusal has to use exactly this
// text.
constexpr core::StringView kSsrTraceGroup = u8"ssr.traceGroup";
constexpr core::StringView kSsrResolveGroup = u8"ssr.resolveGroup";

// Builds the layout shape shared by both passes. Only texture slot 1 and sampler slot 0 differ:
// the trace binds depth there and asks for unfilterable access, while the resolve binds the
// previous history in slot 1 and passes false. Initialize turns a null result into its failure
// code.
rhi::BindGroupLayout* MakeSsrLayout(rhi::Device& device, bool depthUnfilterable, core::StringView label)
{
    rhi::BindGroupLayoutEntry entries[kSsrEntryCount] = {
        fullscreen::TextureEntry(0),       fullscreen::TextureEntry(1, depthUnfilterable),
        fullscreen::TextureEntry(2),       fullscreen::TextureEntry(3),
        fullscreen::SamplerEntry(0, depthUnfilterable), fullscreen::SamplerEntry(1),
    };
    rhi::BindGroupLayoutDesc desc;
    desc.entries = {entries, kSsrEntryCount};
    desc.label = label;
    rhi::BindGroupLayout* layout = nullptr;
    if (device.CreateBindGroupLayout(desc, layout) != rhi::kStatusOk)
        return nullptr;
    return layout;
}

// The array reference makes the compiler insist on exactly four views. Entries are positional: the
// views fill 0 to 3 in the caller's order, then come the point sampler at 4 and the linear one at
// 5, matching MakeSsrLayout.
rhi::BindGroup* MakeSsrGroup(rhi::Device& device, rhi::BindGroupLayout* layout, rhi::TextureView* const (&views)[4],
                             rhi::Sampler* point, rhi::Sampler* linear, core::StringView label)
{
    rhi::BindGroupEntry entries[kSsrEntryCount];
    for (uint32_t i = 0; i < 4; ++i)
        entries[i] = rhi::BindGroupEntry::TextureEntry(views[i]);
    entries[4] = rhi::BindGroupEntry::SamplerEntry(point);
    entries[5] = rhi::BindGroupEntry::SamplerEntry(linear);
    return fullscreen::CreateBindGroup(device, layout, {entries, kSsrEntryCount}, label);
}

} // namespace

SsrPass::SsrPass(rhi::Device& device_, shaders::ShaderSystem& shaders_)
    : ResolveChainPass(device_, {kFormat, u8"ssr.history"}), shaders(&shaders_)
{
}

SsrPass::~SsrPass()
{
    Shutdown();
}

// Stops at the first failure and leaves what was already made in the members, where Shutdown finds
// it. The order follows the dependencies: a pipeline layout needs its bind group layout, and a
// pipeline needs its pipeline layout.
int SsrPass::Initialize()
{
    traceLayout = MakeSsrLayout(*device, true, u8"ssr.traceLayout");
    if (!traceLayout)
        return 1;
    tracePipelineLayout = fullscreen::CreatePipelineLayout(*device, traceLayout, kTracePushSize, u8"ssr.tracePipeline");
    if (!tracePipelineLayout)
        return 1;
    if (device->CreateSampler(fullscreen::PointSamplerDesc(u8"ssr.sampler"), pointSampler) != rhi::kStatusOk ||
        !pointSampler)
    {
        // Null after a failure, so that Shutdown cannot take a leftover value for a sampler that
        // was made.
        pointSampler = nullptr;
        return 1;
    }
    if (device->CreateSampler(fullscreen::LinearSamplerDesc(u8"ssr.linear"), linearSampler) != rhi::kStatusOk ||
        !linearSampler)
    {
        linearSampler = nullptr;
        return 1;
    }
    if (!CreateTracePipeline())
        return 1;
    resolveLayout = MakeSsrLayout(*device, false, u8"ssr.resolveLayout");
    if (!resolveLayout)
        return 1;
    resolvePipelineLayout =
        fullscreen::CreatePipelineLayout(*device, resolveLayout, kResolvePushSize, u8"ssr.resolvePipeline");
    if (!resolvePipelineLayout || !CreateResolvePipeline())
        return 1;
    // Recorded once both pipelines exist, so the first DeclareSsr rebuilds them only if a shader
    // has changed since.
    shaderVersion = fullscreen::ShaderVersionSum(*shaders, {kSsrShaderNames, 2});
    // Optional: without it a failing frame shows the cleared scene colour.
    temporal.Initialize(*device, *shaders, u8"ssr.passThrough");
    return 0;
}

// Overwrites the member without destroying the old pipeline, so a caller that rebuilds has to
// destroy it first, as DeclareSsr does. The same holds for CreateResolvePipeline.
bool SsrPass::CreateTracePipeline()
{
    const rhi::ColorTargetState target = fullscreen::OpaqueTarget(kFormat);
    tracePipeline = fullscreen::CreatePipeline(*device, *shaders, tracePipelineLayout, u8"ssr", {&target, 1});
    return tracePipeline != nullptr;
}

bool SsrPass::CreateResolvePipeline()
{
    // Two targets of one format, since the resolve writes the new scene colour and the next
    // history in a single draw.
    const rhi::ColorTargetState targets[2] = {fullscreen::OpaqueTarget(kFormat), fullscreen::OpaqueTarget(kFormat)};
    resolvePipeline = fullscreen::CreatePipeline(*device, *shaders, resolvePipelineLayout, u8"ssr_resolve", {targets, 2});
    return resolvePipeline != nullptr;
}

// Destroys the cached groups at once instead of retiring them, so the device must have finished
// with them. The members are nulled at the end because the destructor runs this again after an
// explicit call.
void SsrPass::Shutdown()
{
    for (auto& entry : traceGroups)
        device->DestroyBindGroup(entry.value.group);
    traceGroups.Clear();
    resolveGroups.DestroyAll([this](rhi::BindGroup* group) { device->DestroyBindGroup(group); });
    temporal.Shutdown(*device);
    device->DestroyRenderPipeline(tracePipeline);
    device->DestroyRenderPipeline(resolvePipeline);
    device->DestroySampler(pointSampler);
    device->DestroySampler(linearSampler);
    device->DestroyPipelineLayout(tracePipelineLayout);
    device->DestroyPipelineLayout(resolvePipelineLayout);
    device->DestroyBindGroupLayout(traceLayout);
    device->DestroyBindGroupLayout(resolveLayout);
    tracePipeline = resolvePipeline = nullptr;
    pointSampler = linearSampler = nullptr;
    tracePipelineLayout = resolvePipelineLayout = nullptr;
    traceLayout = resolveLayout = nullptr;
}

// Folds the four texture generations into one key. Entry compares it next to the view pointers, so
// a recreated texture is noticed even if its view lands at the address of the old one.
uint64_t SsrPass::Combine(const rg::RenderGraph& graph, rg::RGHandle a, rg::RGHandle b, rg::RGHandle c,
                          rg::RGHandle d) noexcept
{
    return fullscreen::GenerationKey(graph.GetTextureGeneration(a), graph.GetTextureGeneration(b),
                                     graph.GetTextureGeneration(c), graph.GetTextureGeneration(d));
}

// Finds the trace group by its colour view and compares the other inputs through
// Entry::SameInputs. A missing view, a refused label or a failed creation gives null, which the
// caller passes on to DrawStage.
rhi::BindGroup* SsrPass::EnsureBindGroup(rhi::TextureView* colour, rhi::TextureView* depth, rhi::TextureView* normal,
                                         rhi::TextureView* material, uint64_t inputKey)
{
    if (!colour || !depth || !normal || !material || temporal.Fallback().Refuses(kSsrTraceGroup))
        return nullptr;
    // The probe entry carries a null group because SameInputs ignores that field.
    return fullscreen::EnsureCachedGroup(traceGroups, temporal.Retired(), colour,
                                         Entry{nullptr, depth, normal, material, inputKey}, [&] {
                                             rhi::TextureView* const views[4] = {colour, depth, normal, material};
                                             return MakeSsrGroup(*device, traceLayout, views, pointSampler,
                                                                 linearSampler, kSsrTraceGroup);
                                         });
}

// Keyed by the previous history view, so each texture of a slot's pair keeps its own group while
// the two alternate; the other inputs decide whether that group still fits.
rhi::BindGroup* SsrPass::EnsureResolveBindGroup(rhi::TextureView* previousHistory, const ResolveInputs& inputs)
{
    if (!previousHistory || temporal.Fallback().Refuses(kSsrResolveGroup))
        return nullptr;
    for (rhi::TextureView* view : inputs.views)
        if (!view)
            return nullptr;
    return fullscreen::EnsureCachedGroup(resolveGroups, temporal.Retired(), previousHistory, inputs, [&] {
        // The inputs arrive as reflection, velocity, colour. The history goes in after the first,
        // giving slots 0 reflection, 1 history, 2 velocity, 3 colour.
        rhi::TextureView* const views[4] = {inputs.views[0], previousHistory, inputs.views[1], inputs.views[2]};
        return MakeSsrGroup(*device, resolveLayout, views, pointSampler, linearSampler, kSsrResolveGroup);
    });
}

SsrTracePushBlock SsrPass::MakeTraceBlock(const Params& params, const core::Float4x4& inverseProjection,
                                          const core::Float4x4& projection, core::Float4 viewportRect,
                                          bool deviceFlipsY) noexcept
{
    SsrTracePushBlock block;
    fullscreen::SetTraceProjection(block, inverseProjection, projection, viewportRect);
    block.traceParamA = params.traceParamA;
    block.intensity = params.intensity;
    // The floor catches zero, negative values and NaN alike: 0.1 stays 0.1, while 0 or -2 becomes
    // 0.0001.
    block.traceParamB = params.traceParamB > 0.0001f ? params.traceParamB : 0.0001f;
    block.traceParamC = params.traceParamC;
    // At least one step: 96 stays 96, while 0 and -5 become 1.
    block.maxSteps = params.maxSteps > 1 ? params.maxSteps : 1;
    block.yFlip = deviceFlipsY ? 1.0f : -1.0f;
    block.mode = params.mode;
    // Also turns NaN into 0: every comparison with it is false.
    block.traceParamD = params.traceParamD >= 0.0f ? params.traceParamD : 0.0f;
    return block;
}

SsrResolvePushBlock SsrPass::MakeResolveBlock(const Params& params, core::Float4 viewportRect, uint32_t width,
                                              uint32_t height, float historyValid) noexcept
{
    SsrResolvePushBlock block;
    fullscreen::SetResolveFields(block, params, viewportRect, width, height, historyValid);
    return block;
}

// Returns the input handle whenever the pass cannot run, so the caller can chain the result
// without asking whether reflections are on.
rg::RGHandle SsrPass::DeclareSsr(rg::RenderGraph& graph, rg::RGHandle colour, rg::RGHandle depth, rg::RGHandle normal,
                                 rg::RGHandle material, rg::RGHandle velocity, uint32_t width, uint32_t height,
                                 int32_t viewportX, int32_t viewportY, uint32_t viewportWidth,
                                 uint32_t viewportHeight, const core::Float4x4& inverseProjection,
                                 const core::Float4x4& projection, const Params& params, uint32_t historySlot,
                                 uint32_t frameIndex)
{
    // Checked before any state changes: a zero side has no texel size, and a slot out of range has
    // no history to blend with.
    if (width == 0 || height == 0 || !fullscreen::HistorySlotValid(historySlot))
        return colour;
    const uint64_t version = fullscreen::ShaderVersionSum(*shaders, {kSsrShaderNames, 2});
    if (version != shaderVersion)
    {
        // Stored before the rebuild, so a failure is logged once and not retried each frame; the
        // pass then stays off until a version changes again.
        shaderVersion = version;
        // Destroyed directly, not retired, so no frame in flight may still draw with these when a
        // new shader version shows up.
        device->DestroyRenderPipeline(tracePipeline);
        device->DestroyRenderPipeline(resolvePipeline);
        tracePipeline = resolvePipeline = nullptr;
        CreateTracePipeline();
        CreateResolvePipeline();
        if (!tracePipeline || !resolvePipeline)
            core::Logf(core::LogLevel::Warning, u8"Render",
                       u8"SSR pipelines failed to rebuild after shader reload - the pass is OFF (shader/binary "
                       u8"mismatch? restart with a rebuilt editor)");
    }
    if (!tracePipeline || !resolvePipeline)
        return colour;
    Tick(frameIndex);
    // Opens the slot's chain before a stage is declared. The trace and the resolve carry the same
    // slot number, which is how a missing trace group reaches the resolve.
    temporal.BeginChain(historySlot);

    const core::Float4 rect =
        fullscreen::ViewportRect(width, height, viewportX, viewportY, viewportWidth, viewportHeight);
    const SsrTracePushBlock trace =
        MakeTraceBlock(params, inverseProjection, projection, rect, device->NeedsClipSpaceYFlip());
    // Kept for LastTraceBlock only. The callback holds its own copy, so another view may overwrite
    // this one before the graph runs.
    lastTrace = trace;
    const rg::RGHandle reflection = graph.CreateTransient(u8"ssr.refl", rg::RGTextureDesc(kFormat, width, height));
    // The execute callback runs after this function has returned, so it copies its handles and
    // block and reaches the graph and this pass by pointer; both must still exist then.
    rg::RenderGraph* const graphPtr = &graph;
    // Fixes the pipeline at declaration, whatever the member holds by the time the callback runs.
    rhi::RenderPipeline* const traceDrawn = tracePipeline;
    graph.AddPass(u8"ssr.trace", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        builder.SetColorTarget(0, reflection, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 1.0f});
        for (const rg::RGHandle input : {colour, depth, normal, material})
            builder.ReadTexture(input);
        builder.SetViewport(0, 0, width, height);
        builder.NeverCull();
        builder.SetExecute([this, graphPtr, colour, depth, normal, material, trace, traceDrawn,
                            historySlot](rhi::RenderPassEncoder& encoder) {
            const rg::RenderGraph& g = *graphPtr;
            // Views are fetched here because a transient texture has no view to bind until the
            // graph has given it one.
            rhi::BindGroup* group = EnsureBindGroup(g.GetTextureView(colour), g.GetTextureView(depth),
                                                    g.GetTextureView(normal), g.GetTextureView(material),
                                                    Combine(g, colour, depth, normal, material));
            temporal.DrawStage(encoder, historySlot, traceDrawn, group, &trace, kTracePushSize);
        });
    });

    const fullscreen::ResolveHistory::ResolveDesc desc{u8"ssr.resolve", u8"ssr.scene",  u8"ssr.histPrev",
                                                       u8"ssr.histCur", kFormat,        historySlot,
                                                       width,           height,         colour};
    const fullscreen::ResolveHistory::Resolve resolve = temporal.BeginResolve(*device, graph, desc);
    // The trace pass is already in the graph at this point; returning the input colour just leaves
    // its result unread.
    if (!resolve.ready)
        return colour;
    // Has to follow BeginResolve, which tells whether the slot's history can be used.
    const SsrResolvePushBlock block = MakeResolveBlock(params, rect, width, height, resolve.history.historyValid);
    lastResolve = block;
    const rg::RGHandle previous = resolve.history.previous;
    const rg::RGHandle reads[] = {reflection, previous, velocity, colour};
    temporal.AddResolve(graph, desc, resolve, {reads, 4}, rg::RGHandle::Invalid(), resolvePipeline, &block,
                        kResolvePushSize, [this, reflection, previous, velocity, colour](const rg::RenderGraph& g) {
                            // EnsureResolveBindGroup picks these by index, so the order is a
                            // contract between the two: swapping velocity and colour would still
                            // compile.
                            const rg::RGHandle bound[3] = {reflection, velocity, colour};
                            return EnsureResolveBindGroup(g.GetTextureView(previous),
                                                          fullscreen::GatherInputs(g, bound));
                        });
    return resolve.scene;
}

} // namespace foundation::render
