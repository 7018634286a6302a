/*
 * Declares a view's forward, transparent and post-tonemap UI passes and records their draws into
 * render bundles. Each declaration sets up targets and reads straight away and leaves a callback
 * with the graph, which calls ResolveAndEmit at execution; a forward pass without surface targets
 * gets an empty callback instead. ResolveAndEmit filters the draw list by affinity, resolves it
 * and encodes the result itself or through EmitParallel. The resolved draws and the bundle list
 * are members that each recording clears and refills, so two recordings must not overlap. The
 * times and worker pools are also read at execution, so SetTime and BeginFrame belong before it.
 */
#include "Foundation/Render/ForwardPass.h"

#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/Views.h"
#include "Foundation/Rhi/Device.h"

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

constexpr rhi::ClearColor kSurfaceClear{0.0f, 0.0f, 0.0f, 1.0f};
// ResolveAndEmit puts these four formats into bundle slots 1 to 4, in the order in which
// DeclarePass binds normal, velocity, material and albedo. A bundle must name the same formats as
// the pass that executes it, so the textures handed to DeclarePass have to be created with them.
constexpr rhi::TextureFormat kNormalFormat = rhi::TextureFormat::RG16Float;
constexpr rhi::TextureFormat kVelocityFormat = rhi::TextureFormat::RG16Float;
constexpr rhi::TextureFormat kMaterialFormat = rhi::TextureFormat::RG8Unorm;
constexpr rhi::TextureFormat kAlbedoFormat = rhi::TextureFormat::RGBA8Unorm;

// ResolveAndEmit copies the same rectangle into the bundle description, so a change here has to be
// made there too.
void ViewViewport(rg::PassBuilder& builder, const RenderView& view)
{
    builder.SetViewport(int(view.ViewportX()), int(view.ViewportY()), view.ViewportWidth(), view.ViewportHeight());
}

// The reads every lit pass shares; the probe array only where the pass samples it.
void DeclareLightingReads(rg::PassBuilder& builder, const ClusterBinding& clusters, const ShadowBinding& shadows,
                          const IblBinding& ibl)
{
    // An unset binding declares no reads, which keeps its handles away from the graph.
    if (clusters.Valid())
    {
        builder.ReadBuffer(clusters.offsetsHandle);
        builder.ReadBuffer(clusters.indicesHandle);
    }
    // The shadow maps are sampled by the fragment stage: a plain depth read would order them only
    // against the depth tests, not against the shader that reads them.
    if (shadows.MapBound())
        builder.ReadTexture(shadows.mapHandle);
    // Tested apart from the map above, since either one can be bound without the other.
    if (shadows.atlasBound)
        builder.ReadTexture(shadows.atlasHandle);
    if (ibl.Valid())
    {
        builder.ReadTexture(ibl.prefilterHandle);
        builder.ReadTexture(ibl.brdfHandle);
        builder.ReadBuffer(ibl.shHandle);
    }
}

// One empty side is enough: 1920 x 0 counts as zero. The three declarations then return before
// adding a pass, so such a view gets no colour clear either.
bool HasZeroSize(const RenderView& view)
{
    return view.Width() == 0 || view.Height() == 0;
}

} // namespace

// A count of 0 becomes 1 because frame indices are taken modulo this value. No pools are made yet;
// the first EnsureWorkerPools call does that.
ForwardPass::ForwardPass(rhi::Device& device, uint32_t framesInFlight, core::IAllocator& allocator)
    : m_device(&device), m_framesInFlight(framesInFlight ? framesInFlight : 1), m_resolved(allocator),
      m_bundles(allocator), m_workerPools(allocator)
{
}

ForwardPass::~ForwardPass()
{
    // The pools go back through the stored device pointer, so the device must outlive this object.
    ReleaseWorkerPools();
}

core::JobSystem* ForwardPass::Jobs() const noexcept
{
    // A system set through SetJobSystem wins over the global one. Null means that neither exists,
    // and recording then stays on the calling thread.
    if (m_jobs)
        return m_jobs;
    return core::HasGlobalJobSystem() ? core::GlobalJobs() : nullptr;
}

void ForwardPass::BeginFrame(uint32_t frameIndex)
{
    core::JobSystem* jobs = Jobs();
    // Building the pools here gets a growing slot count dealt with before the frame records
    // anything.
    if (!jobs || !EnsureWorkerPools(jobs->SlotCount()))
        return;
    // Pools lie in one block per frame slot. With 3 frames in flight and 8 worker slots, frame
    // index 4 gives 4 % 3 = 1 and base 8, so pools 8 to 15 are reset and the other frames' pools
    // stay untouched.
    const uint64_t base = uint64_t(frameIndex % m_framesInFlight) * m_workerSlots;
    for (uint32_t k = 0; k < m_workerSlots; ++k)
        if (rhi::CommandPool* pool = m_workerPools[base + k])
            pool->Reset();
}

// Makes one graphics pool per frame slot and worker slot, or none at all. The set only grows: a
// request for fewer slots keeps the larger one, which is why the index arithmetic uses
// m_workerSlots and not the job system's current count.
bool ForwardPass::EnsureWorkerPools(uint32_t slots)
{
    // With no pools and a request for 0 slots this returns false, so true always means that pools
    // exist.
    if (m_workerSlots >= slots)
        return m_workerSlots != 0;
    // The old pools cannot be kept in place, because the slot count is the stride of the array and
    // a new one moves each later frame's block.
    ReleaseWorkerPools();
    const uint64_t count = uint64_t(m_framesInFlight) * slots;
    m_workerPools.Resize(count);
    for (uint64_t i = 0; i < count; ++i)
    {
        m_workerPools[i] = nullptr;
        if (m_device->CreateCommandPool(rhi::QueueType::Graphics, m_workerPools[i]) != rhi::kStatusOk ||
            !m_workerPools[i])
        {
            // One failure gives up the whole set. m_workerSlots is then 0, so the next call with a
            // nonzero count tries again.
            ReleaseWorkerPools();
            return false;
        }
    }
    // Set only after the last pool exists, so a nonzero value stands for a complete set.
    m_workerSlots = slots;
    return true;
}

void ForwardPass::ReleaseWorkerPools()
{
    for (rhi::CommandPool*& pool : m_workerPools)
        m_device->DestroyCommandPool(pool);
    m_workerPools.Clear();
    // Zero makes the next EnsureWorkerPools call rebuild instead of accepting an empty array.
    m_workerSlots = 0;
}

// Leaves the view-projection matrices for the caller to fill in, because the passes take them at
// different moments. The context keeps a pointer to the view and must not outlive it.
RenderRecordContext ForwardPass::CameraRecordContext(const RenderView& view, float time, float prevTime)
{
    RenderRecordContext context;
    context.view = &view;
    context.cameraView = view.Camera().view;
    context.cameraPosition = view.Camera().position;
    context.time = time;
    context.prevTime = prevTime;
    // The scene's two times replace the caller's as a pair, so their difference stays a real time
    // step.
    if (const ExtractedScene* scene = view.Scene(); scene && scene->HasTime())
    {
        context.time = scene->TimeSeconds();
        context.prevTime = scene->PrevTimeSeconds();
    }
    return context;
}

void ForwardPass::DeclarePass(const RenderView& view, const RendererRegistry& registry, rg::RenderGraph& graph,
                              uint32_t frameIndex, uint32_t viewSlot, rg::RGHandle colour, rg::RGHandle depth,
                              bool clearColour, rhi::TextureFormat colourFormat, rg::RGHandle normal,
                              rg::RGHandle velocity, rg::RGHandle material, rg::RGHandle albedo,
                              const core::Float4x4& prevViewProj, core::Float2 jitter, core::Float2 prevJitter,
                              const ClusterBinding& clusters, const ShadowBinding& shadows, const IblBinding& ibl,
                              rhi::LoadOp depthLoad, rg::RGSubresourceRange colourRange, rg::RGHandle probeArray,
                              bool probesBound, uint32_t probeFirst, uint32_t probeCount, uint8_t samples)
{
    if (HasZeroSize(view))
        return;
    // The setup lambda captures by reference and so depends on AddPass running it before
    // returning. The execute callback inside runs later, when these parameters are gone, and
    // therefore captures values and pointers.
    graph.AddPass(u8"forward", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        const core::Color& clear = view.Settings().clearColor;
        // With clearColour false the existing contents are kept and drawn over. colourRange picks
        // the part of the texture that is bound.
        builder.SetColorTarget(0, colour, clearColour ? rhi::LoadOp::Clear : rhi::LoadOp::Load, rhi::StoreOp::Store,
                               rhi::ClearColor{clear.r, clear.g, clear.b, clear.a}, colourRange);
        // Without surface targets (a view with no opaque draws whose chain reads none) the pass only
        // clears the colour.
        const bool surfaces = normal.IsValid();
        // The normal handle alone decides for all four surface targets, so callers must pass them
        // all valid or all invalid.
        if (surfaces)
        {
            builder.SetColorTarget(1, normal, rhi::LoadOp::Clear, rhi::StoreOp::Store, kSurfaceClear);
            builder.SetColorTarget(2, velocity, rhi::LoadOp::Clear, rhi::StoreOp::Store, kSurfaceClear);
            builder.SetColorTarget(3, material, rhi::LoadOp::Clear, rhi::StoreOp::Store, kSurfaceClear);
            builder.SetColorTarget(4, albedo, rhi::LoadOp::Clear, rhi::StoreOp::Store, kSurfaceClear);
        }
        if (depth.IsValid())
            builder.SetDepthTarget(depth, depthLoad, rhi::StoreOp::Store, 0.0f, {}, rhi::LoadOp::DontCare,
                                   rhi::StoreOp::Discard, 0);
        ViewViewport(builder, view);
        DeclareLightingReads(builder, clusters, shadows, ibl);
        if (probesBound)
            builder.ReadTexture(probeArray);
        builder.NeverCull();
        // The load operations already do the clearing, so nothing needs recording. Returning here
        // also avoids the bundle path, whose opaque bundles name five colour formats where this
        // pass has one target.
        if (!surfaces)
        {
            builder.SetExecute([](rhi::RenderPassEncoder&) {});
            return;
        }
        // Pointers, because capturing the view by value would copy it, and the camera read at
        // execution would then miss later changes to the original.
        const RenderView* viewPtr = &view;
        const RendererRegistry* registryPtr = &registry;
        const bool withDepth = depth.IsValid();
        builder.SetBundleExecute([this, viewPtr, registryPtr, frameIndex, viewSlot, colourFormat, prevViewProj, jitter,
                                  prevJitter, clusters, shadows, ibl, probesBound, probeFirst, probeCount, samples,
                                  withDepth](rhi::CommandEncoder& encoder, core::Array<rhi::RenderBundle*>& out) {
            // Taken now, so that a jitter applied to the view after declaration is included.
            const core::Float4x4 viewProj = viewPtr->Camera().ViewProjection();
            // The scene depth argument is null, since this pass has the depth texture bound as its
            // own writable target.
            ResolveAndEmit(*viewPtr, *registryPtr, encoder, frameIndex, viewSlot, colourFormat, viewProj, prevViewProj,
                           jitter, prevJitter, PassAffinity::Opaque, clusters, shadows, ibl, out, nullptr, probesBound,
                           probeFirst, probeCount, samples, withDepth);
        });
    });
}

// Differs from the opaque pass in taking viewProj at declaration: a jitter applied to the view
// afterwards does not reach it.
void ForwardPass::DeclareTransparent(const RenderView& view, const RendererRegistry& registry, rg::RenderGraph& graph,
                                     uint32_t frameIndex, uint32_t viewSlot, rg::RGHandle colour, rg::RGHandle depth,
                                     rhi::TextureFormat colourFormat, const core::Float4x4& viewProj,
                                     const core::Float4x4& prevViewProj, core::Float2 jitter, core::Float2 prevJitter,
                                     const ClusterBinding& clusters, const ShadowBinding& shadows,
                                     const IblBinding& ibl, uint32_t probeFirst, uint32_t probeCount)
{
    if (HasZeroSize(view))
        return;
    graph.AddPass(u8"transparent", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        // Loaded and not cleared, as transparent draws blend over what is already in the colour
        // target.
        builder.SetColorTarget(0, colour, rhi::LoadOp::Load, rhi::StoreOp::Store);
        // Read-only depth still hides draws behind nearer surfaces, and lets the shaders sample
        // the same texture while it is bound.
        if (depth.IsValid())
            builder.SetReadOnlyDepthTarget(depth);
        ViewViewport(builder, view);
        DeclareLightingReads(builder, clusters, shadows, ibl);
        builder.NeverCull();
        const RenderView* viewPtr = &view;
        const RendererRegistry* registryPtr = &registry;
        // The callback asks the graph for the depth texture's view only at execution, so the graph
        // object must still be alive then.
        rg::RenderGraph* graphPtr = &graph;
        builder.SetBundleExecute([this, viewPtr, registryPtr, graphPtr, depth, frameIndex, viewSlot, colourFormat,
                                  viewProj, prevViewProj, jitter, prevJitter, clusters, shadows, ibl, probeFirst,
                                  probeCount](rhi::CommandEncoder& encoder, core::Array<rhi::RenderBundle*>& out) {
            const bool withDepth = depth.IsValid();
            // The sample count is fixed at 1 whatever the view uses, so the colour target given
            // here must be single-sampled.
            ResolveAndEmit(*viewPtr, *registryPtr, encoder, frameIndex, viewSlot, colourFormat, viewProj, prevViewProj,
                           jitter, prevJitter, PassAffinity::Transparent, clusters, shadows, ibl, out,
                           withDepth ? graphPtr->GetTextureView(depth) : nullptr, true, probeFirst, probeCount, 1,
                           withDepth);
        });
    });
}

bool ForwardPass::DeclarePostTonemapUI(const RenderView& view, const RendererRegistry& registry,
                                       rg::RenderGraph& graph, uint32_t frameIndex, uint32_t viewSlot,
                                       rg::RGHandle colour, rg::RGHandle depth, rhi::TextureFormat colourFormat,
                                       const core::Float4x4& viewProj, const core::Float4x4& prevViewProj)
{
    if (HasZeroSize(view))
        return false;
    const CategoryRegistry& categories = Categories();
    bool any = false;
    // One match is enough to need the pass, so the scan stops there. Items without data are
    // skipped before their category is read.
    for (const DrawItem& item : view.DrawList())
        if (item.data && categories.Affinity(item.data->category) == PassAffinity::PostTonemap)
        {
            any = true;
            break;
        }
    if (!any)
        return false;
    graph.AddPass(u8"worldui", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        builder.SetColorTarget(0, colour, rhi::LoadOp::Load, rhi::StoreOp::Store);
        const bool withDepth = depth.IsValid();
        if (withDepth)
            builder.SetReadOnlyDepthTarget(depth);
        ViewViewport(builder, view);
        builder.NeverCull();
        const RenderView* viewPtr = &view;
        const RendererRegistry* registryPtr = &registry;
        builder.SetBundleExecute([this, viewPtr, registryPtr, frameIndex, viewSlot, colourFormat, viewProj, prevViewProj,
                                  withDepth](rhi::CommandEncoder& encoder, core::Array<rhi::RenderBundle*>& out) {
            // Jitter is zero and the lighting bindings are empty. The pass declares no lighting
            // reads, so renderers must not be handed those resources.
            ResolveAndEmit(*viewPtr, *registryPtr, encoder, frameIndex, viewSlot, colourFormat, viewProj, prevViewProj,
                           {0.0f, 0.0f}, {0.0f, 0.0f}, PassAffinity::PostTonemap, ClusterBinding{}, ShadowBinding{},
                           IblBinding{}, out, nullptr, false, 0, 0, 1, withDepth);
        });
    });
    return true;
}

// Works in four steps: fill the record context, resolve the matching runs, describe a bundle that
// fits the pass, then encode. The resolved draws and bundles stay in the members afterwards, where
// LastResolved and LastBundles show them until the next recording.
void ForwardPass::ResolveAndEmit(const RenderView& view, const RendererRegistry& registry, rhi::CommandEncoder& encoder,
                                 uint32_t frameIndex, uint32_t viewSlot, rhi::TextureFormat colourFormat,
                                 const core::Float4x4& viewProj, const core::Float4x4& prevViewProj,
                                 core::Float2 jitter, core::Float2 prevJitter, PassAffinity affinity,
                                 const ClusterBinding& clusters, const ShadowBinding& shadows, const IblBinding& ibl,
                                 core::Array<rhi::RenderBundle*>& out, rhi::TextureView* sceneDepth, bool probesBound,
                                 uint32_t probeFirst, uint32_t probeCount, uint8_t samples, bool withDepth)
{
    // Renderers pick their pipelines by the pass's depth format; Undefined is a pass without one.
    const rhi::TextureFormat depthFormat = withDepth ? m_depthFormat : rhi::TextureFormat::Undefined;
    RenderRecordContext context = CameraRecordContext(view, m_time, m_prevTime);
    context.viewProj = viewProj;
    context.prevViewProj = prevViewProj;
    context.jitter = jitter;
    context.prevJitter = prevJitter;
    // Without a scene the ambient, sky and light fields keep the context's defaults.
    if (const ExtractedScene* scene = view.Scene())
    {
        context.ambient = scene->Ambient();
        context.iblDiffuseIntensity = scene->Sky().iblDiffuseIntensity;
        context.iblSpecularIntensity = scene->Sky().iblSpecularIntensity;
        context.lights = scene->Lights();
    }
    context.cascades = shadows.cascades;
    context.cascadeBaseLayer = shadows.baseLayer;
    context.localShadowBase = shadows.localShadowBase;
    context.clusters = clusters;
    context.ibl = ibl;
    context.frameIndex = frameIndex;
    context.viewSlot = viewSlot;
    context.colorFormat = colourFormat;
    context.depthFormat = depthFormat;
    // Only the opaque pass draws into the view's multisampled targets; the caller's count is what
    // those targets were made with.
    context.sampleCount = affinity == PassAffinity::Opaque && samples >= 2 ? samples : 1;
    // Set only by the transparent pass, and only when it has a depth target.
    context.sceneDepth = sceneDepth;
    context.probesBound = probesBound ? 1 : 0;
    context.probeFirst = probeFirst;
    context.probeCount = probeCount;
    context.motionVectors = view.Settings().motionVectors;
    context.debugViewFlag = view.Settings().debugView.enabled ? 1 : 0;

    m_resolved.Clear();
    const CategoryRegistry& categories = Categories();
    // The filter asks for one affinity per category, so the passes can share one draw list without
    // an item being drawn in two of them.
    ResolveRuns(
        registry, context, view.DrawList(), ResolveKind::Draw, false,
        [&](const RenderData& data) { return categories.Affinity(data.category) == affinity; }, m_resolved);

    // The formats, sample count and read-only flags must agree with the pass declaration, or the
    // bundle cannot be executed in that pass.
    rhi::RenderBundleDesc desc;
    const bool forward = affinity == PassAffinity::Opaque;
    desc.colorFormats[0] = colourFormat;
    if (forward)
    {
        desc.colorFormats[1] = kNormalFormat;
        desc.colorFormats[2] = kVelocityFormat;
        desc.colorFormats[3] = kMaterialFormat;
        desc.colorFormats[4] = kAlbedoFormat;
    }
    desc.colorFormatCount = forward ? 5 : 1;
    desc.depthStencilFormat = depthFormat;
    // Only the opaque pass writes depth. The other two bind it read-only, and a bundle run there
    // has to promise the same.
    desc.depthReadOnly = !forward;
    desc.stencilReadOnly = false;
    // Taken from the context, so that the pipelines the renderers choose and the bundle have the
    // same count.
    desc.sampleCount = context.sampleCount;
    desc.x = int32_t(view.ViewportX());
    desc.y = int32_t(view.ViewportY());
    desc.width = view.ViewportWidth();
    desc.height = view.ViewportHeight();
    desc.label = u8"forward.bundle";
    m_bundles.Clear();

    // Without worker pools a large recording still draws, on this thread.
    const bool parallel = m_resolved.Size() >= kParallelThreshold && Jobs() && EmitParallel(desc, frameIndex);
    if (!parallel)
    {
        // The serial path makes one bundle with the draws in resolved order. An empty list still
        // produces a bundle, just without draws.
        m_bundles.Clear();
        if (rhi::RenderBundleEncoder* bundle = encoder.CreateRenderBundleEncoder(desc))
        {
            for (const ResolvedDraw& draw : m_resolved)
                EmitDraw(*bundle, draw);
            m_bundles.PushBack(bundle->Finish());
        }
    }
    // The list is in chunk order whichever job finished first, so the draws keep their resolved
    // order.
    for (rhi::RenderBundle* bundle : m_bundles)
        if (bundle)
            out.PushBack(bundle);
}

bool ForwardPass::EmitParallel(const rhi::RenderBundleDesc& desc, uint32_t frameIndex)
{
    core::JobSystem* jobs = Jobs();
    if (!jobs)
        return false;
    const uint32_t slots = jobs->SlotCount();
    if (!EnsureWorkerPools(slots) || m_workerSlots == 0)
        return false;
    const uint64_t draws = m_resolved.Size();
    // Rounded up so that the chunks never outnumber the slots. 1000 draws on 12 slots give (1000 +
    // 11) / 12 = 84 per chunk and (1000 + 83) / 84 = 12 chunks, the last holding 76 draws.
    const uint64_t chunk = (draws + slots - 1) / slots;
    // No draws make the chunk size 0, which the next line would divide by. This counts as success
    // with an empty bundle list.
    if (chunk == 0)
        return true;
    const uint64_t chunks = (draws + chunk - 1) / chunk;
    m_bundles.Resize(chunks);
    // A chunk that gets no pool or encoder leaves its entry null, and ResolveAndEmit skips it.
    for (rhi::RenderBundle*& bundle : m_bundles)
        bundle = nullptr;
    // The stride is the count the pools were laid out with, which can exceed the current slot
    // count.
    const uint64_t base = uint64_t(frameIndex % m_framesInFlight) * m_workerSlots;
    // Each chunk has its own pool and its own bundle entry, so the jobs need no lock. The lambda
    // captures locals by reference and relies on ParallelFor returning only after the last chunk
    // is done.
    jobs->ParallelFor(
        uint32_t(chunks),
        [&](uint32_t k) {
            rhi::CommandPool* pool = m_workerPools[base + k];
            if (!pool)
                return;
            rhi::RenderBundleEncoder* encoder = pool->CreateRenderBundleEncoder(desc);
            if (!encoder)
                return;
            // The last chunk is cut at the list's end: for 1000 draws in chunks of 84, chunk 11
            // would run to 1008 and stops at 1000.
            const uint64_t end = (k + 1) * chunk < draws ? (k + 1) * chunk : draws;
            for (uint64_t i = k * chunk; i < end; ++i)
                EmitDraw(*encoder, m_resolved[i]);
            m_bundles[k] = encoder->Finish();
        },
        1);
    return true;
}

} // namespace foundation::render
