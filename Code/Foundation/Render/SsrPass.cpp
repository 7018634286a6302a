#include "Foundation/Render/SsrPass.h"

#include "Foundation/Core/Log.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <cmath>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

constexpr uint32_t kSsrEntryCount = 6;
const core::StringView kSsrShaderNames[] = {u8"ssr", u8"ssr_resolve"};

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

rhi::BindGroup* MakeSsrGroup(rhi::Device& device, rhi::BindGroupLayout* layout, rhi::TextureView* const (&views)[4],
                             rhi::Sampler* point, rhi::Sampler* linear, core::StringView label)
{
    rhi::BindGroupEntry entries[kSsrEntryCount];
    for (uint32_t i = 0; i < 4; ++i)
        entries[i] = rhi::BindGroupEntry::TextureEntry(views[i]);
    entries[4] = rhi::BindGroupEntry::SamplerEntry(point);
    entries[5] = rhi::BindGroupEntry::SamplerEntry(linear);
    rhi::BindGroupDesc desc;
    desc.layout = layout;
    desc.entries = {entries, kSsrEntryCount};
    desc.label = label;
    rhi::BindGroup* group = nullptr;
    if (device.CreateBindGroup(desc, group) != rhi::kStatusOk)
        return nullptr;
    return group;
}

} // namespace

SsrPass::SsrPass(rhi::Device& device_, shaders::ShaderSystem& shaders_) : device(&device_), shaders(&shaders_) {}

SsrPass::~SsrPass()
{
    Shutdown();
}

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
    shaderVersion = fullscreen::ShaderVersionSum(*shaders, {kSsrShaderNames, 2});
    return 0;
}

bool SsrPass::CreateTracePipeline()
{
    const rhi::ColorTargetState target = fullscreen::OpaqueTarget(kFormat);
    tracePipeline = fullscreen::CreatePipeline(*device, *shaders, tracePipelineLayout, u8"ssr", {&target, 1});
    return tracePipeline != nullptr;
}

bool SsrPass::CreateResolvePipeline()
{
    const rhi::ColorTargetState targets[2] = {fullscreen::OpaqueTarget(kFormat), fullscreen::OpaqueTarget(kFormat)};
    resolvePipeline = fullscreen::CreatePipeline(*device, *shaders, resolvePipelineLayout, u8"ssr_resolve", {targets, 2});
    return resolvePipeline != nullptr;
}

void SsrPass::Shutdown()
{
    for (auto& entry : traceGroups)
        device->DestroyBindGroup(entry.value.group);
    traceGroups.Clear();
    resolveGroups.DestroyAll([this](rhi::BindGroup* group) { device->DestroyBindGroup(group); });
    retired.DestroyAll(*device);
    for (ViewHistory& history : histories)
        fullscreen::DestroyHistory(*device, nullptr, history);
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

void SsrPass::Tick(uint32_t frameIndex)
{
    if (frameIndex == lastTickFrame)
        return;
    lastTickFrame = frameIndex;
    retired.Tick(*device, frameIndex);
}

bool SsrPass::EnsureHistory(ViewHistory& history, uint32_t width, uint32_t height)
{
    return fullscreen::EnsureHistory(*device, retireQueue, history, {kFormat, u8"ssr.history"}, width, height);
}

void SsrPass::DestroyHistory(ViewHistory& history)
{
    fullscreen::DestroyHistory(*device, retireQueue, history);
}

void SsrPass::InvalidateHistory(uint32_t slot) noexcept
{
    fullscreen::InvalidateHistory(histories, slot);
}

uint64_t SsrPass::Combine(const rg::RenderGraph& graph, rg::RGHandle a, rg::RGHandle b, rg::RGHandle c,
                          rg::RGHandle d) noexcept
{
    return fullscreen::GenerationKey(graph.GetTextureGeneration(a), graph.GetTextureGeneration(b),
                                     graph.GetTextureGeneration(c), graph.GetTextureGeneration(d));
}

rhi::BindGroup* SsrPass::EnsureBindGroup(rhi::TextureView* colour, rhi::TextureView* depth, rhi::TextureView* normal,
                                         rhi::TextureView* material, uint64_t inputKey)
{
    if (!colour || !depth || !normal || !material)
        return nullptr;
    if (Entry* found = traceGroups.Find(colour))
    {
        if (found->group && found->depth == depth && found->normal == normal && found->material == material &&
            found->inputKey == inputKey)
            return found->group;
        // A frame in flight may still read through it.
        retired.Retire(found->group);
        traceGroups.Remove(colour);
    }
    rhi::TextureView* const views[4] = {colour, depth, normal, material};
    rhi::BindGroup* group = MakeSsrGroup(*device, traceLayout, views, pointSampler, linearSampler, u8"ssr.traceGroup");
    if (!group)
        return nullptr;
    traceGroups.InsertOrAssign(colour, Entry{group, depth, normal, material, inputKey});
    return group;
}

rhi::BindGroup* SsrPass::EnsureResolveBindGroup(rhi::TextureView* previousHistory, const ResolveInputs& inputs)
{
    if (!previousHistory)
        return nullptr;
    for (rhi::TextureView* view : inputs.views)
        if (!view)
            return nullptr;
    rhi::BindGroup* stale = nullptr;
    if (rhi::BindGroup* cached = resolveGroups.Find(previousHistory, inputs, stale))
        return cached;
    retired.Retire(stale);
    rhi::TextureView* const views[4] = {inputs.views[0], previousHistory, inputs.views[1], inputs.views[2]};
    rhi::BindGroup* group =
        MakeSsrGroup(*device, resolveLayout, views, pointSampler, linearSampler, u8"ssr.resolveGroup");
    if (!group)
        return nullptr;
    resolveGroups.Insert(previousHistory, group, inputs);
    return group;
}

SsrTracePushBlock SsrPass::MakeTraceBlock(const Params& params, const core::Float4x4& inverseProjection,
                                          const core::Float4x4& projection, core::Float4 viewportRect,
                                          bool deviceFlipsY) noexcept
{
    SsrTracePushBlock block;
    block.inverseProjection = inverseProjection;
    block.viewportRect = viewportRect;
    block.projectionRow2 = {projection.m[2][0], projection.m[2][1]};
    block.projection00 = projection.m[0][0];
    block.projection11 = projection.m[1][1];
    block.traceParamA = params.traceParamA;
    block.intensity = params.intensity;
    block.traceParamB = params.traceParamB > 0.0001f ? params.traceParamB : 0.0001f;
    block.traceParamC = params.traceParamC;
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
    block.viewportRect = viewportRect;
    block.invSize = {1.0f / float(width), 1.0f / float(height)};
    block.historyWeight = params.historyWeight;
    block.historyValid = historyValid;
    block.resolveParamA = params.resolveParamA;
    block.resolveParamB = params.resolveParamB;
    block.temporal = params.temporal ? 1u : 0u;
    block.mode = params.mode;
    block.resolveParamC = params.resolveParamC;
    return block;
}

rg::RGHandle SsrPass::DeclareSsr(rg::RenderGraph& graph, rg::RGHandle colour, rg::RGHandle depth, rg::RGHandle normal,
                                 rg::RGHandle material, rg::RGHandle velocity, uint32_t width, uint32_t height,
                                 int32_t viewportX, int32_t viewportY, uint32_t viewportWidth,
                                 uint32_t viewportHeight, const core::Float4x4& inverseProjection,
                                 const core::Float4x4& projection, const Params& params, uint32_t historySlot,
                                 uint32_t frameIndex)
{
    if (width == 0 || height == 0 || !fullscreen::HistorySlotValid(historySlot))
        return colour;
    const uint64_t version = fullscreen::ShaderVersionSum(*shaders, {kSsrShaderNames, 2});
    if (version != shaderVersion)
    {
        shaderVersion = version;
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

    const float w = float(width);
    const float h = float(height);
    const core::Float4 rect{float(viewportX) / w, float(viewportY) / h, float(viewportWidth) / w,
                            float(viewportHeight) / h};
    const SsrTracePushBlock trace =
        MakeTraceBlock(params, inverseProjection, projection, rect, device->NeedsClipSpaceYFlip());
    lastTrace = trace;
    const rg::RGHandle reflection = graph.CreateTransient(u8"ssr.refl", rg::RGTextureDesc(kFormat, width, height));
    rg::RenderGraph* const graphPtr = &graph;
    rhi::RenderPipeline* const traceDrawn = tracePipeline;
    graph.AddPass(u8"ssr.trace", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        builder.SetColorTarget(0, reflection, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 1.0f});
        for (const rg::RGHandle input : {colour, depth, normal, material})
            builder.ReadTexture(input);
        builder.SetViewport(0, 0, width, height);
        builder.NeverCull();
        builder.SetExecute([this, graphPtr, colour, depth, normal, material, trace,
                            traceDrawn](rhi::RenderPassEncoder& encoder) {
            const rg::RenderGraph& g = *graphPtr;
            rhi::BindGroup* group = EnsureBindGroup(g.GetTextureView(colour), g.GetTextureView(depth),
                                                    g.GetTextureView(normal), g.GetTextureView(material),
                                                    Combine(g, colour, depth, normal, material));
            fullscreen::Draw(encoder, traceDrawn, group, &trace, kTracePushSize);
        });
    });

    ViewHistory& history = histories[historySlot];
    if (!EnsureHistory(history, width, height))
        return colour;
    const rg::RGHandle scene = graph.CreateTransient(u8"ssr.scene", rg::RGTextureDesc(kFormat, width, height));
    const fullscreen::HistoryHandles handles = fullscreen::ImportHistory(graph, history, u8"ssr.histPrev", u8"ssr.histCur");
    const SsrResolvePushBlock resolve = MakeResolveBlock(params, rect, width, height, handles.historyValid);
    lastResolve = resolve;
    const fullscreen::HistoryMark mark = fullscreen::MarkHistory(history);
    rhi::RenderPipeline* const resolveDrawn = resolvePipeline;
    graph.AddPass(u8"ssr.resolve", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        builder.SetColorTarget(0, scene, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 1.0f});
        builder.SetColorTarget(1, handles.current, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 1.0f});
        for (const rg::RGHandle input : {reflection, handles.previous, velocity, colour})
            builder.ReadTexture(input);
        builder.SetViewport(0, 0, width, height);
        builder.NeverCull();
        const rg::RGHandle previous = handles.previous;
        builder.SetExecute([this, graphPtr, reflection, previous, velocity, colour, resolve, mark,
                            resolveDrawn](rhi::RenderPassEncoder& encoder) {
            const rg::RenderGraph& g = *graphPtr;
            ResolveInputs inputs;
            const rg::RGHandle bound[3] = {reflection, velocity, colour};
            for (uint32_t i = 0; i < 3; ++i)
            {
                inputs.views[i] = g.GetTextureView(bound[i]);
                inputs.generations[i] = g.GetTextureGeneration(bound[i]);
            }
            rhi::BindGroup* group = EnsureResolveBindGroup(g.GetTextureView(previous), inputs);
            if (!group)
            {
                // Nothing drawn: the history this frame cleared is not the one the next frame reads.
                mark.Restore();
                return;
            }
            fullscreen::Draw(encoder, resolveDrawn, group, &resolve, kResolvePushSize);
        });
    });
    fullscreen::AdvanceHistory(history);
    return scene;
}

} // namespace foundation::render
