/*
 * Declares a chain of four full-screen draws that trace light from the scene colour and blend it
 * over time into a new scene texture. DeclareSsgi runs per frame: it shrinks the colour, traces
 * against depth and normals, blurs the result, then resolves it with the previous history. Each
 * draw fetches its bind group from a per-stage cache while the graph executes, because graph
 * handles become texture views there. Initialize must succeed before the first declaration, and
 * Shutdown releases what it made. When a stage cannot be prepared, the caller gets its own colour
 * handle back and the frame continues without the effect.
 */
#include "Foundation/Render/SsgiPass.h"

#include "Foundation/Core/Log.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <cstring>
#include <iterator>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

const core::StringView kSsgiShaderNames[] = {u8"ssgi", u8"ssgi_down", u8"ssgi_blur", u8"ssgi_resolve"};
// Must equal the length of kSsgiShaderNames. A name left out of the count would drop out of the
// version sum, so reloading that shader would not trigger a pipeline rebuild.
constexpr uint32_t kSsgiShaderCount = 4;
// Six textures, one storage buffer and two samplers make 9. The resolve layout and its bind group
// both size their arrays with this, so a new binding has to be added in both places.
constexpr uint32_t kSsgiResolveEntries = 9;
// Each group label serves twice: it names the bind group at creation and is the key passed to
// Refuses before the cache is consulted. Sharing one constant keeps the two in step.
constexpr core::StringView kSsgiDownGroup = u8"ssgi.downGroup";
constexpr core::StringView kSsgiTraceGroup = u8"ssgi.traceGroup";
constexpr core::StringView kSsgiBlurGroup = u8"ssgi.blurGroup";
constexpr core::StringView kSsgiResolveGroup = u8"ssgi.resolveGroup";

} // namespace

// Keeps a pointer to the shader system, which DeclareSsgi queries on each call, so the shader
// system has to outlive the pass.
SsgiPass::SsgiPass(rhi::Device& device_, shaders::ShaderSystem& shaders_)
    : ResolveChainPass(device_, {kFormat, u8"ssgi.history"}), shaders(&shaders_)
{
}

// The device must still be alive here, because Shutdown destroys objects through it. An earlier
// explicit Shutdown is fine, since that leaves null handles and empty caches behind.
SsgiPass::~SsgiPass()
{
    Shutdown();
}

// Builds the two layouts a stage needs before its pipeline can be created. If only the second one
// fails, the bind group layout stays in the stage and is released by Shutdown.
bool SsgiPass::MakeStage(Stage& stage, core::Span<const rhi::BindGroupLayoutEntry> entries, uint32_t pushSize,
                         core::StringView label)
{
    rhi::BindGroupLayoutDesc desc;
    desc.entries = entries;
    desc.label = label;
    // A success status with a null layout counts as failure too. Resetting the field means
    // Shutdown never sees a half-written handle.
    if (device->CreateBindGroupLayout(desc, stage.layout) != rhi::kStatusOk || !stage.layout)
    {
        stage.layout = nullptr;
        return false;
    }
    stage.pipelineLayout = fullscreen::CreatePipelineLayout(*device, stage.layout, pushSize, label);
    return stage.pipelineLayout != nullptr;
}

// Returns 0 on success and 1 at the first failure. Nothing is rolled back on failure: objects made
// so far stay in their fields until Shutdown. Calling it again without a Shutdown in between would
// overwrite live handles.
int SsgiPass::Initialize()
{
    namespace fs = fullscreen;
    // Textures and samplers are numbered separately, each from 0. The order has to match
    // EnsureBindGroup: quarter colour, depth, normal, then the point and linear samplers.
    const rhi::BindGroupLayoutEntry traceEntries[] = {fs::TextureEntry(0), fs::TextureEntry(1, true),
                                                      fs::TextureEntry(2), fs::SamplerEntry(0, true),
                                                      fs::SamplerEntry(1)};
    if (!MakeStage(trace, {traceEntries, std::size(traceEntries)}, kTracePushSize, u8"ssgi.trace"))
        return 1;
    if (device->CreateSampler(fs::PointSamplerDesc(u8"ssgi.sampler"), pointSampler) != rhi::kStatusOk ||
        !pointSampler)
    {
        pointSampler = nullptr;
        return 1;
    }
    if (device->CreateSampler(fs::LinearSamplerDesc(u8"ssgi.linear"), linearSampler) != rhi::kStatusOk ||
        !linearSampler)
    {
        linearSampler = nullptr;
        return 1;
    }
    if (!CreateTracePipeline())
        return 1;
    const rhi::BindGroupLayoutEntry downEntries[] = {fs::TextureEntry(0), fs::SamplerEntry(0)};
    if (!MakeStage(down, {downEntries, std::size(downEntries)}, kDownPushSize, u8"ssgi.down") || !CreateDownPipeline())
        return 1;
    // Slot 0 is the raw trace and slot 1 is depth, read with the point sampler alone, matching
    // EnsureBlurBindGroup.
    const rhi::BindGroupLayoutEntry blurEntries[] = {fs::TextureEntry(0), fs::TextureEntry(1, true),
                                                     fs::SamplerEntry(0, true)};
    if (!MakeStage(blur, {blurEntries, std::size(blurEntries)}, kBlurPushSize, u8"ssgi.blur") || !CreateBlurPipeline())
        return 1;
    // Texture slots 0 to 5 are filtered light, previous history, velocity, scene colour, albedo
    // and normal. The storage buffer takes slot 6, after the textures, while samplers start again
    // at 0.
    const rhi::BindGroupLayoutEntry resolveEntries[kSsgiResolveEntries] = {
        fs::TextureEntry(0),
        fs::TextureEntry(1),
        fs::TextureEntry(2),
        fs::TextureEntry(3),
        fs::TextureEntry(4),
        fs::TextureEntry(5),
        rhi::BindGroupLayoutEntry::StorageBuffer(6, rhi::ShaderStage::Fragment, true, 16),
        fs::SamplerEntry(0),
        fs::SamplerEntry(1),
    };
    if (!MakeStage(resolve, {resolveEntries, std::size(resolveEntries)}, kResolvePushSize, u8"ssgi.resolve") || !CreateResolvePipeline())
        return 1;
    // Zeroed, not left undefined: the resolve weights it by 0, and 0 x NaN is still NaN. Read-only
    // storage, since a writable one cannot live in upload memory on every backend.
    rhi::BufferDesc shDesc;
    shDesc.size = kShBufferSize;
    shDesc.usage = rhi::BufferUsage::StorageRead;
    // CPU-visible memory lets the zeros be written through Map below, with no upload command.
    shDesc.memory = rhi::MemoryLocation::CpuToGpu;
    shDesc.label = u8"ssgi.dummySH";
    if (device->CreateBuffer(shDesc, dummySh) != rhi::kStatusOk || !dummySh)
    {
        dummySh = nullptr;
        return 1;
    }
    void* mapped = dummySh->Map();
    // The buffer already belongs to dummySh, so Shutdown frees it even when mapping fails.
    if (!mapped)
        return 1;
    std::memset(mapped, 0, size_t(kShBufferSize));
    // Recorded after the pipelines are built, so the first DeclareSsgi sees an equal sum and skips
    // the rebuild unless a shader has changed since.
    shaderVersion = fs::ShaderVersionSum(*shaders, {kSsgiShaderNames, kSsgiShaderCount});
    // Optional: without it a failing frame shows the cleared scene colour.
    temporal.Initialize(*device, *shaders, u8"ssgi.passThrough");
    return 0;
}

// Called from Initialize and again after a shader change. Like the other three Create functions,
// it overwrites the pipeline field without destroying the old value, so the caller must destroy it
// first. The layouts survive a rebuild and are reused.
bool SsgiPass::CreateTracePipeline()
{
    const rhi::ColorTargetState target = fullscreen::OpaqueTarget(kFormat);
    trace.pipeline = fullscreen::CreatePipeline(*device, *shaders, trace.pipelineLayout, u8"ssgi", {&target, 1});
    return trace.pipeline != nullptr;
}

bool SsgiPass::CreateDownPipeline()
{
    const rhi::ColorTargetState target = fullscreen::OpaqueTarget(kFormat);
    down.pipeline = fullscreen::CreatePipeline(*device, *shaders, down.pipelineLayout, u8"ssgi_down", {&target, 1});
    return down.pipeline != nullptr;
}

bool SsgiPass::CreateBlurPipeline()
{
    const rhi::ColorTargetState target = fullscreen::OpaqueTarget(kFormat);
    blur.pipeline = fullscreen::CreatePipeline(*device, *shaders, blur.pipelineLayout, u8"ssgi_blur", {&target, 1});
    return blur.pipeline != nullptr;
}

// The only stage with two colour targets. Both use kFormat, and the shader has to write two
// outputs to match.
bool SsgiPass::CreateResolvePipeline()
{
    const rhi::ColorTargetState targets[2] = {fullscreen::OpaqueTarget(kFormat), fullscreen::OpaqueTarget(kFormat)};
    resolve.pipeline =
        fullscreen::CreatePipeline(*device, *shaders, resolve.pipelineLayout, u8"ssgi_resolve", {targets, 2});
    return resolve.pipeline != nullptr;
}

// The stages feed one another, so a single missing pipeline disables the whole effect. DeclareSsgi
// relies on this check after a rebuild instead of testing the four Create results.
bool SsgiPass::PipelinesReady() const noexcept
{
    return trace.pipeline && down.pipeline && blur.pipeline && resolve.pipeline;
}

// Works after a partly failed Initialize and when run twice, because handles are nulled and caches
// cleared as they are released. The sampler, pipeline and layout destroy calls are made without a
// null check, so the device has to accept null there.
void SsgiPass::Shutdown()
{
    if (dummySh)
        device->DestroyBuffer(dummySh);
    dummySh = nullptr;
    temporal.Shutdown(*device);
    // Pipelines go in a first loop and their layouts in a second one further down, so no layout is
    // destroyed while a pipeline built from it still exists.
    for (Stage* stage : {&trace, &down, &blur, &resolve})
    {
        device->DestroyRenderPipeline(stage->pipeline);
        stage->pipeline = nullptr;
    }
    device->DestroySampler(pointSampler);
    device->DestroySampler(linearSampler);
    pointSampler = linearSampler = nullptr;
    for (Stage* stage : {&trace, &down, &blur, &resolve})
    {
        device->DestroyPipelineLayout(stage->pipelineLayout);
        device->DestroyBindGroupLayout(stage->layout);
        stage->pipelineLayout = nullptr;
        stage->layout = nullptr;
    }
    for (auto& entry : traceGroups)
        device->DestroyBindGroup(entry.value.group);
    traceGroups.Clear();
    for (auto& entry : downGroups)
        device->DestroyBindGroup(entry.value.group);
    downGroups.Clear();
    for (auto& entry : blurGroups)
        device->DestroyBindGroup(entry.value.group);
    blurGroups.Clear();
    resolveGroups.DestroyAll([this](rhi::BindGroup* group) { device->DestroyBindGroup(group); });
}

// Folds three texture generations into one cache key. A view address alone cannot identify a
// texture, since a recreated one may land at the same address; the generation tells them apart.
uint64_t SsgiPass::Combine(const rg::RenderGraph& graph, rg::RGHandle a, rg::RGHandle b, rg::RGHandle c) noexcept
{
    return fullscreen::GenerationKey(graph.GetTextureGeneration(a), graph.GetTextureGeneration(b),
                                     graph.GetTextureGeneration(c));
}

// Finds or creates the trace bind group. The quarter view is the map key, and the Entry carries
// the other views plus the generation key for comparison. Returns null when an input is missing or
// the label is refused, and that null goes on to DrawStage.
rhi::BindGroup* SsgiPass::EnsureBindGroup(rhi::TextureView* quarter, rhi::TextureView* depth, rhi::TextureView* normal,
                                          uint64_t inputKey)
{
    if (!quarter || !depth || !normal || temporal.Fallback().Refuses(kSsgiTraceGroup))
        return nullptr;
    return fullscreen::EnsureCachedGroup(traceGroups, temporal.Retired(), quarter,
                                         Entry{nullptr, depth, normal, inputKey}, [&] {
                                             const rhi::BindGroupEntry entries[] = {
                                                 rhi::BindGroupEntry::TextureEntry(quarter),
                                                 rhi::BindGroupEntry::TextureEntry(depth),
                                                 rhi::BindGroupEntry::TextureEntry(normal),
                                                 rhi::BindGroupEntry::SamplerEntry(pointSampler),
                                                 rhi::BindGroupEntry::SamplerEntry(linearSampler),
                                             };
                                             return fullscreen::CreateBindGroup(
                                                 *device, trace.layout, {entries, std::size(entries)},
                                                 kSsgiTraceGroup);
                                         });
}

rhi::BindGroup* SsgiPass::EnsureDownBindGroup(rhi::TextureView* colour, uint64_t inputKey)
{
    if (!colour || temporal.Fallback().Refuses(kSsgiDownGroup))
        return nullptr;
    // With a single input texture, its plain generation serves as the key and needs no combining.
    return fullscreen::EnsureCachedGroup(downGroups, temporal.Retired(), colour, DownEntry{nullptr, inputKey}, [&] {
        const rhi::BindGroupEntry entries[] = {rhi::BindGroupEntry::TextureEntry(colour),
                                               rhi::BindGroupEntry::SamplerEntry(linearSampler)};
        return fullscreen::CreateBindGroup(*device, down.layout, {entries, std::size(entries)}, kSsgiDownGroup);
    });
}

// Keyed by the raw trace view. Depth and the combined generation sit in the entry, so a change in
// either one is visible even when the raw view stays the same.
rhi::BindGroup* SsgiPass::EnsureBlurBindGroup(rhi::TextureView* raw, rhi::TextureView* depth, uint64_t inputKey)
{
    if (!raw || !depth || temporal.Fallback().Refuses(kSsgiBlurGroup))
        return nullptr;
    return fullscreen::EnsureCachedGroup(blurGroups, temporal.Retired(), raw, BlurEntry{nullptr, depth, inputKey},
                                         [&] {
                                             const rhi::BindGroupEntry entries[] = {
                                                 rhi::BindGroupEntry::TextureEntry(raw),
                                                 rhi::BindGroupEntry::TextureEntry(depth),
                                                 rhi::BindGroupEntry::SamplerEntry(pointSampler)};
                                             return fullscreen::CreateBindGroup(
                                                 *device, blur.layout, {entries, std::size(entries)}, kSsgiBlurGroup);
                                         });
}

// Keyed by the previous history view, with the five other views, the buffer address and its
// generation held in inputs. A null among the views or the buffer gives a null group, so no group
// is ever built with a hole in it.
rhi::BindGroup* SsgiPass::EnsureResolveBindGroup(rhi::TextureView* previousHistory, const ResolveInputs& inputs)
{
    if (!previousHistory || temporal.Fallback().Refuses(kSsgiResolveGroup))
        return nullptr;
    for (rhi::TextureView* view : inputs.views)
        if (!view)
            return nullptr;
    // The buffer pointer travels as an integer in extra[0], where DeclareSsgi put it, so that it
    // takes part in the cache comparison. This cast reverses that one exactly.
    rhi::Buffer* sh = reinterpret_cast<rhi::Buffer*>(static_cast<uintptr_t>(inputs.extra[0]));
    if (!sh)
        return nullptr;
    rhi::BindGroup* group = fullscreen::EnsureCachedGroup(resolveGroups, temporal.Retired(), previousHistory, inputs, [&] {
        // The history view is slotted in at position 1, so views[0] stays at slot 0 while views[1]
        // to views[4] move to slots 2 to 5. The buffer is bound from offset 0 for kShBufferSize
        // bytes, so a caller's buffer must be at least that large.
        const rhi::BindGroupEntry entries[kSsgiResolveEntries] = {
            rhi::BindGroupEntry::TextureEntry(inputs.views[0]), rhi::BindGroupEntry::TextureEntry(previousHistory),
            rhi::BindGroupEntry::TextureEntry(inputs.views[1]), rhi::BindGroupEntry::TextureEntry(inputs.views[2]),
            rhi::BindGroupEntry::TextureEntry(inputs.views[3]), rhi::BindGroupEntry::TextureEntry(inputs.views[4]),
            rhi::BindGroupEntry::BufferEntry(sh, 0, kShBufferSize), rhi::BindGroupEntry::SamplerEntry(pointSampler),
            rhi::BindGroupEntry::SamplerEntry(linearSampler),
        };
        rhi::BindGroup* made =
            fullscreen::CreateBindGroup(*device, resolve.layout, {entries, kSsgiResolveEntries}, kSsgiResolveGroup);
        // Updated only when a new group is created successfully; a failed creation leaves the
        // earlier value in place.
        if (made)
            lastBoundSh = sh;
        return made;
    });
    return group;
}

// Turns the caller's settings into the trace shader's push data, forcing each one into a usable
// range so that zero or negative settings never reach the shader.
SsgiTracePushBlock SsgiPass::MakeTraceBlock(const Params& params, const core::Float4x4& inverseProjection,
                                            const core::Float4x4& projection, core::Float4 viewportRect,
                                            bool deviceFlipsY, uint32_t frameCounter) noexcept
{
    SsgiTracePushBlock block;
    fullscreen::SetTraceProjection(block, inverseProjection, projection, viewportRect);
    // The floors also turn NaN into the floor: every comparison with it is false.
    block.traceParamC = params.traceParamC > 0.001f ? params.traceParamC : 0.001f;
    block.traceParamB = params.traceParamB > 0.01f ? params.traceParamB : 0.01f;
    block.maxSteps = params.maxSteps > 1 ? params.maxSteps : 1;
    // Clamps to 1 through 4: 0 becomes 1, 3 stays 3 and 9 becomes 4.
    block.traceSamples = params.traceSamples < 1 ? 1 : (params.traceSamples > 4 ? 4 : params.traceSamples);
    block.yFlip = deviceFlipsY ? 1.0f : -1.0f;
    block.frameCounter = frameCounter;
    block.traceParamA = params.traceParamA > 0.1f ? params.traceParamA : 0.1f;
    return block;
}

SsgiBlurPushBlock SsgiPass::MakeBlurBlock(const Params& params, const core::Float4x4& inverseProjection,
                                          core::Float4 viewportRect, uint32_t width, uint32_t height,
                                          bool deviceFlipsY) noexcept
{
    SsgiBlurPushBlock block;
    // One texel of the full target, not of the viewport: a width of 1920 gives about 0.00052.
    // Width and height must be non-zero, which DeclareSsgi checks before calling.
    block.invSize = {1.0f / float(width), 1.0f / float(height)};
    block.blurParam = params.blurParam > 0.001f ? params.blurParam : 0.001f;
    block.inverseProjection = inverseProjection;
    block.viewportRect = viewportRect;
    block.yFlip = deviceFlipsY ? 1.0f : -1.0f;
    return block;
}

// Packs the settings, view rotation and sky term for the resolve shader. historyValid comes from
// the temporal helper's BeginResolve, so this can only be filled in after that call.
SsgiResolvePushBlock SsgiPass::MakeResolveBlock(const Params& params, const Sky& sky, core::Float4 viewportRect,
                                                uint32_t width, uint32_t height, float historyValid) noexcept
{
    SsgiResolvePushBlock block;
    fullscreen::SetResolveFields(block, params, viewportRect, width, height, historyValid);
    // Also turns NaN into 0.
    block.intensity = params.intensity >= 0.0f ? params.intensity : 0.0f;
    const core::Float4x4& m = sky.invView;
    // Only the upper-left 3x3 part of the matrix is copied. The fourth component is fixed at 0, so
    // whatever m[i][3] holds does not reach the shader.
    block.invViewRow0 = {m.m[0][0], m.m[0][1], m.m[0][2], 0.0f};
    block.invViewRow1 = {m.m[1][0], m.m[1][1], m.m[1][2], 0.0f};
    block.invViewRow2 = {m.m[2][0], m.m[2][1], m.m[2][2], 0.0f};
    // The w component weights the buffer's contribution. Without a sky buffer it is 0 whatever
    // skyIntensity says, so an intensity of 0.8 still yields 0 and the zero-filled dummy adds
    // nothing.
    block.ambient = {sky.ambient.x, sky.ambient.y, sky.ambient.z, sky.shBuffer ? sky.skyIntensity : 0.0f};
    return block;
}

// Adds the passes for one frame and returns the handle later passes should use as scene colour:
// the resolved scene on success, or the colour argument unchanged on any early exit. Callers can
// therefore use the result without checking for failure.
rg::RGHandle SsgiPass::DeclareSsgi(rg::RenderGraph& graph, rg::RGHandle colour, rg::RGHandle depth,
                                   rg::RGHandle normal, rg::RGHandle velocity, rg::RGHandle albedo, const Sky& sky,
                                   uint32_t width, uint32_t height, int32_t viewportX, int32_t viewportY,
                                   uint32_t viewportWidth, uint32_t viewportHeight,
                                   const core::Float4x4& inverseProjection, const core::Float4x4& projection,
                                   const Params& params, uint32_t historySlot, uint32_t frameCounter)
{
    // A zero size would divide by zero in the texel sizes below, and historySlot is used to select
    // history, so both are rejected before any state changes.
    if (width == 0 || height == 0 || !fullscreen::HistorySlotValid(historySlot))
        return colour;
    const uint64_t version = fullscreen::ShaderVersionSum(*shaders, {kSsgiShaderNames, kSsgiShaderCount});
    if (version != shaderVersion)
    {
        // Stored before the rebuild is attempted. If the rebuild fails, it is not retried and the
        // warning is not repeated until the version sum changes again; the check below keeps the
        // pass off meanwhile.
        shaderVersion = version;
        for (Stage* stage : {&trace, &down, &blur, &resolve})
        {
            device->DestroyRenderPipeline(stage->pipeline);
            stage->pipeline = nullptr;
        }
        CreateTracePipeline();
        CreateDownPipeline();
        CreateResolvePipeline();
        CreateBlurPipeline();
        if (!PipelinesReady())
            core::Logf(core::LogLevel::Warning, u8"Render",
                       u8"SSGI pipelines failed to rebuild after shader reload - the pass is OFF (shader/binary "
                       u8"mismatch? restart with a rebuilt editor)");
    }
    if (!PipelinesReady())
        return colour;
    // Reached only when all four pipelines exist, so a frame with the pass off neither ticks nor
    // begins a chain. BeginChain comes before the draws that report to the same history slot.
    Tick(frameCounter);
    temporal.BeginChain(historySlot);

    const bool flips = device->NeedsClipSpaceYFlip();
    const core::Float4 rect = fullscreen::ViewportRect(width, height, viewportX, viewportY, viewportWidth, viewportHeight);
    rg::RenderGraph* const graphPtr = &graph;
    // Each target is cleared to this, so a stage whose draw does not happen leaves black for the
    // next one to read instead of undefined contents.
    constexpr rhi::ClearColor kBlack{0.0f, 0.0f, 0.0f, 1.0f};

    const uint32_t qw = QuarterSize(width);
    const uint32_t qh = QuarterSize(height);
    const rg::RGHandle quarter = graph.CreateTransient(u8"ssgi.scene.quarter", rg::RGTextureDesc(kFormat, qw, qh));
    // Texel size of the small output, not of the scene being read: with qw at 480 the first value
    // is 1/480.
    const SsgiDownPushBlock downBlock{{1.0f / float(qw), 1.0f / float(qh)}, 0.0f, 0.0f};
    // Captured by value, so the draw uses the very pipeline that PipelinesReady has just checked.
    // The trace and blur stages do the same.
    rhi::RenderPipeline* const downDrawn = down.pipeline;
    graph.AddPass(u8"ssgi.down", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        builder.SetColorTarget(0, quarter, rhi::LoadOp::Clear, rhi::StoreOp::Store, kBlack);
        builder.ReadTexture(colour);
        builder.SetViewport(0, 0, qw, qh);
        builder.NeverCull();
        // Runs when the graph executes, after this function has returned, so the push data and
        // handles are copied. The graph is held by pointer and must still exist then. Views are
        // looked up here because CreateTransient only hands out a handle.
        builder.SetExecute([this, graphPtr, colour, downBlock, downDrawn, historySlot](rhi::RenderPassEncoder& encoder) {
            const rg::RenderGraph& g = *graphPtr;
            rhi::BindGroup* group = EnsureDownBindGroup(g.GetTextureView(colour), g.GetTextureGeneration(colour));
            temporal.DrawStage(encoder, historySlot, downDrawn, group, &downBlock, kDownPushSize);
        });
    });

    const SsgiTracePushBlock traceBlock =
        MakeTraceBlock(params, inverseProjection, projection, rect, flips, frameCounter);
    lastTrace = traceBlock;
    // The trace writes at full size although its colour input is the reduced texture; depth and
    // normal come in as the caller supplied them.
    const rg::RGHandle raw = graph.CreateTransient(u8"ssgi.raw", rg::RGTextureDesc(kFormat, width, height));
    rhi::RenderPipeline* const traceDrawn = trace.pipeline;
    graph.AddPass(u8"ssgi.trace", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        builder.SetColorTarget(0, raw, rhi::LoadOp::Clear, rhi::StoreOp::Store, kBlack);
        for (const rg::RGHandle input : {quarter, depth, normal})
            builder.ReadTexture(input);
        builder.SetViewport(0, 0, width, height);
        builder.NeverCull();
        builder.SetExecute([this, graphPtr, quarter, depth, normal, traceBlock, traceDrawn,
                            historySlot](rhi::RenderPassEncoder& encoder) {
            const rg::RenderGraph& g = *graphPtr;
            rhi::BindGroup* group = EnsureBindGroup(g.GetTextureView(quarter), fullscreen::SampledView(g, depth),
                                                    g.GetTextureView(normal), Combine(g, quarter, depth, normal));
            temporal.DrawStage(encoder, historySlot, traceDrawn, group, &traceBlock, kTracePushSize);
        });
    });

    const SsgiBlurPushBlock blurBlock = MakeBlurBlock(params, inverseProjection, rect, width, height, flips);
    lastBlur = blurBlock;
    const rg::RGHandle filtered = graph.CreateTransient(u8"ssgi.filtered", rg::RGTextureDesc(kFormat, width, height));
    rhi::RenderPipeline* const blurDrawn = blur.pipeline;
    graph.AddPass(u8"ssgi.blur", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        builder.SetColorTarget(0, filtered, rhi::LoadOp::Clear, rhi::StoreOp::Store, kBlack);
        // Reading raw is what orders this pass after the trace. Depth is declared too because the
        // callback binds both.
        builder.ReadTexture(raw);
        builder.ReadTexture(depth);
        builder.SetViewport(0, 0, width, height);
        builder.NeverCull();
        builder.SetExecute([this, graphPtr, raw, depth, blurBlock, blurDrawn, historySlot](rhi::RenderPassEncoder& encoder) {
            const rg::RenderGraph& g = *graphPtr;
            rhi::BindGroup* group =
                EnsureBlurBindGroup(g.GetTextureView(raw), fullscreen::SampledView(g, depth),
                                    fullscreen::GenerationKey(g.GetTextureGeneration(raw), g.GetTextureGeneration(depth)));
            temporal.DrawStage(encoder, historySlot, blurDrawn, group, &blurBlock, kBlurPushSize);
        });
    });

    const fullscreen::ResolveHistory::ResolveDesc desc{u8"ssgi.resolve", u8"ssgi.scene",  u8"ssgi.histPrev",
                                                       u8"ssgi.histCur", kFormat,         historySlot,
                                                       width,            height,          colour};
    // Called after the first three passes have been declared. If it is not ready, those passes
    // stay in the graph but the caller keeps its original colour.
    const fullscreen::ResolveHistory::Resolve resolved = temporal.BeginResolve(*device, graph, desc);
    if (!resolved.ready)
        return colour;
    const SsgiResolvePushBlock resolveBlock =
        MakeResolveBlock(params, sky, rect, width, height, resolved.history.historyValid);
    // Set only once the resolve is certain to be added, so after a frame that stops above,
    // lastTrace and lastBlur are newer than this.
    lastResolve = resolveBlock;
    // A graph dependency needs both a buffer and a valid handle. A buffer with an invalid handle
    // is still bound below, just without a declared read; a handle with no buffer is ignored and
    // the dummy is bound.
    const bool readsSh = sky.shBuffer && sky.shHandle.Index() != rg::RGHandle::kInvalidIndex;
    rhi::Buffer* const shBound = sky.shBuffer ? sky.shBuffer : dummySh;
    // The dummy is never recreated while the pass is live, so a constant 0 is enough for its
    // generation.
    const uint64_t shGeneration = sky.shBuffer ? sky.shGeneration : 0;
    const rg::RGHandle previous = resolved.history.previous;
    // Must list each texture the callback binds, so the graph knows about it: these six are the
    // history plus the five in bound. The order here need not match the binding slots.
    const rg::RGHandle reads[] = {filtered, previous, velocity, colour, albedo, normal};
    temporal.AddResolve(graph, desc, resolved, {reads, std::size(reads)},
                        readsSh ? sky.shHandle : rg::RGHandle::Invalid(), resolve.pipeline, &resolveBlock,
                        kResolvePushSize,
                        [this, filtered, previous, velocity, colour, albedo, normal, shBound,
                         shGeneration](const rg::RenderGraph& g) {
                            // This order fixes the indices in inputs.views, which
                            // EnsureResolveBindGroup maps to shader slots. Swapping two entries
                            // would bind the wrong textures without any error, since all are plain
                            // texture views.
                            const rg::RGHandle bound[5] = {filtered, velocity, colour, albedo, normal};
                            ResolveInputs inputs = fullscreen::GatherInputs(g, bound);
                            inputs.extra[0] = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(shBound));
                            inputs.extra[1] = shGeneration;
                            return EnsureResolveBindGroup(g.GetTextureView(previous), inputs);
                        });
    return resolved.scene;
}

} // namespace foundation::render
