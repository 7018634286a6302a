/*
 * Holds the settings and state of one rendered frame and the helpers that record its depth prepass
 * and pick ids. SetTime comes before Begin, which opens the graph and the view pool; AddView then
 * binds views and builds their draw lists, which the recording methods resolve into draws. History
 * slots and settings outlive the frame, while the resolved-draw arrays are scratch, cleared at
 * each use.
 */
#include "Foundation/Render/RenderFrame.h"

#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/RenderGraph/Profiler.h"
#include "Foundation/RenderGraph/Resource.h"
#include "Foundation/Rhi/Device.h"

namespace foundation::render {

namespace rg = foundation::rendergraph;

// The allocator, device and registry are kept by address, so all three must outlive the frame
// object.
RenderFrame::RenderFrame(core::IAllocator& allocator, rhi::Device& device, RendererRegistry& registry,
                         uint32_t framesInFlight, ClusterSystem* clusters, TonemapPass* tonemap, ShadowSystem* shadows,
                         IBLSystem* ibl, SkyPass* sky, BloomPass* bloom, TaaPass* taa, AoPass* ao, FxaaPass* fxaa,
                         ExposurePass* exposure, DebugBlitPass* debugBlit)
    : m_allocator(&allocator), m_registry(&registry), m_forward(device, framesInFlight, allocator),
      m_graph(allocator, &device, rg::RenderGraphConfig{2}), m_clusters(clusters), m_tonemap(tonemap),
      m_shadows(shadows), m_ibl(ibl), m_sky(sky), m_bloom(bloom), m_taa(taa), m_ao(ao), m_fxaa(fxaa),
      m_device(&device), m_exposurePass(exposure), m_debugBlit(debugBlit), m_historyPrevViewProj(allocator),
      m_historyViewProj(allocator), m_historyPrevJitter(allocator), m_historyJitter(allocator),
      m_depthResolved(allocator), m_pickResolved(allocator), m_sceneContexts(allocator), m_shadowContexts(allocator),
      m_viewShadowDebug(allocator), m_casterSelection(allocator), m_shadowResolved(allocator), m_viewScene(allocator),
      m_viewSamples(allocator), m_bindings(allocator), m_localShadows(allocator), m_dynamicTiles(allocator),
      m_staticTiles(allocator), m_redrawDraws(allocator), m_targets(allocator),
      m_views(allocator), m_drawScratch(allocator)
{
}

RenderFrame::~RenderFrame() = default;

// Like the other setters, it stores the values as given, without range checks, and they hold until
// set again because Begin does not reset them.
void RenderFrame::SetBloom(float intensity, float threshold, float knee) noexcept
{
    m_bloomIntensity = intensity;
    m_bloomThreshold = threshold;
    m_bloomKnee = knee;
}

void RenderFrame::SetTaa(bool enabled, float blend, float varianceGamma, float tuning) noexcept
{
    m_taaEnabled = enabled ? 1 : 0;
    m_taaBlend = blend;
    m_taaVarianceGamma = varianceGamma;
    m_taaTuning = tuning;
}

void RenderFrame::SetAo(AoMode mode, float strength, float radius, float intensity, int32_t debugView) noexcept
{
    m_aoMode = mode;
    m_aoStrength = strength;
    m_aoRadius = radius;
    m_aoIntensity = intensity;
    m_aoDebugView = debugView;
}

void RenderFrame::SetFxaa(bool enabled, float subpixel) noexcept
{
    m_fxaaEnabled = enabled ? 1 : 0;
    m_fxaaSubpixel = subpixel;
}

// Call it once per frame. After SetTime(1.0) and SetTime(1.5) the previous time is 1.0, but a
// repeated SetTime(1.5) makes both equal and the step between frames zero.
void RenderFrame::SetTime(float seconds) noexcept
{
    m_prevTime = m_time;
    m_time = seconds;
}

// The encoder is kept by address and must stay alive while the frame is recorded. Times are handed
// to the forward pass here, so a later SetTime does not reach it this frame.
void RenderFrame::Begin(rhi::CommandEncoder& encoder, uint32_t frameIndex)
{
    m_encoder = &encoder;
    m_frameIndex = frameIndex;
    ++m_frameCounter;
    m_views.Begin();
    m_forward.SetTime(m_time, m_prevTime);
    m_graph.BeginFrame(int(frameIndex));
}

// Returns null when the pool has no view to give, so callers must check. The scene is held by
// pointer and has to outlive the view's use.
RenderView* RenderFrame::AddView(const ExtractedScene& scene, const ViewCamera& camera, const ViewSettings& settings,
                                 rhi::TextureView* target, rhi::TextureFormat format, uint32_t width, uint32_t height,
                                 const void* debugScene, const void* sceneKey, const void* debugViewList)
{
    RenderView* view = m_views.Acquire();
    if (!view)
        return nullptr;
    view->Bind(&scene, camera, settings, target, format, width, height);
    view->SetDebugScene(debugScene);
    view->SetDebugView(debugViewList);
    view->SetSceneKey(sceneKey);
    // Comes after Bind because the list is built from the bound scene and camera. Culling needs
    // both the view's own setting and the frame-wide switch to be 1.
    view->BuildDrawList(m_drawScratch, settings.cullEnabled == 1 && m_viewCulling == 1);
    return view;
}

// Returns the view's slot for temporal history and reports through isNew whether it was just
// assigned, in which case whatever it holds belongs to another view or to none.
uint32_t RenderFrame::HistorySlotFor(uint64_t key, uint32_t viewIndex, bool& isNew)
{
    // Views without a key are told apart by their index, so they keep their history only while
    // their order stays the same.
    const uint64_t k = key != 0 ? key : (kUnkeyedHistory | viewIndex);
    isNew = false;
    for (uint32_t i = 0; i < kHistorySlots; ++i)
        if (m_historySlots[i].used && m_historySlots[i].key == k)
        {
            m_historySlots[i].lastFrame = m_frameCounter;
            return i;
        }
    uint32_t chosen = kHistorySlots;
    for (uint32_t i = 0; i < kHistorySlots; ++i)
        if (!m_historySlots[i].used)
        {
            chosen = i;
            break;
        }
    if (chosen == kHistorySlots)
    {
        // Least recently used; later slots win ties and a slot used this frame is never taken.
        chosen = 0;
        uint32_t chosenAge = m_frameCounter - m_historySlots[0].lastFrame;
        for (uint32_t i = 0; i < kHistorySlots; ++i)
        {
            const uint32_t age = m_frameCounter - m_historySlots[i].lastFrame;
            // Starting from slot 0, ages 0, 3, 1, 3 pick slot 1 and then slot 3, since an equal
            // age also replaces the choice.
            if (age != 0 && age >= chosenAge)
            {
                chosen = i;
                chosenAge = age;
            }
        }
        // An age of 0 means that every slot was already used this frame, so one is shared by index
        // and its earlier user loses its entry.
        if (chosenAge == 0)
            chosen = viewIndex % kHistorySlots;
    }
    m_historySlots[chosen] = {k, m_frameCounter, 1};
    isNew = true;
    return chosen;
}

// Sums over the active views, so an item seen by two views counts twice in both numbers.
void RenderFrame::CullStats(uint32_t& culled, uint32_t& total) const
{
    culled = 0;
    total = 0;
    for (uint32_t i = 0; i < m_views.ActiveCount(); ++i)
        if (const RenderView* view = m_views.At(i))
        {
            culled += view->CulledCount();
            total += view->SceneItemCount();
        }
}

// GPU timings are added only if the graph has a profiler; the CPU report is appended either way.
void RenderFrame::ReadGpuProfile(core::String& out)
{
    if (rg::GraphProfiler* profiler = m_graph.GpuProfiler())
        profiler->ReadResults(int(m_graph.LastProfiledPassCount()), out);
    m_graph.AppendCpuPassReport(out);
}

// Lists the graph's transient textures that have a size, one row per name. Imported targets are
// left out.
void RenderFrame::CollectDebugResources(core::Array<DebugResourceInfo>& out) const
{
    out.Clear();
    for (const rg::RenderGraphResource* resource : m_graph.Resources())
    {
        if (!resource || resource->type != rg::RGResourceType::Texture ||
            resource->lifetime != rg::RGResourceLifetime::Transient)
            continue;
        const rg::RGTextureDesc& desc = resource->textureDesc;
        if (desc.width == 0 || desc.height == 0)
            continue;
        // When several textures share a name, the first one supplies the size and format shown.
        bool listed = false;
        for (const DebugResourceInfo& row : out)
            if (row.name == resource->name)
            {
                listed = true;
                break;
            }
        if (listed)
            continue;
        DebugResourceInfo row;
        row.name = resource->name;
        row.width = desc.width;
        row.height = desc.height;
        row.sampleCount = uint8_t(desc.sampleCount);
        row.isDepth = rg::IsDepthFormat(desc.format) ? 1 : 0;
        out.PushBack(static_cast<DebugResourceInfo&&>(row));
    }
}

// An index without an entry counts as single-sampled.
uint8_t RenderFrame::ViewSamples(uint32_t viewIndex) const noexcept
{
    return viewIndex < m_viewSamples.Size() ? m_viewSamples[viewIndex] : 1;
}

// A slot with no stored matrix yields identity, so callers need no bounds check of their own.
core::Float4x4 RenderFrame::HistoryViewProj(uint32_t slot) const noexcept
{
    return slot < m_historyViewProj.Size() ? m_historyViewProj[slot] : core::Float4x4::Identity();
}

// Draws only the opaque items of the view, writing depth alone. The runs are first resolved into a
// reused array and then emitted in that order.
void RenderFrame::RecordDepthPrepass(rhi::RenderPassEncoder& encoder, const RenderView& view,
                                     const RendererRegistry& registry, uint32_t viewIndex)
{
    RenderRecordContext context = ForwardPass::CameraRecordContext(view, m_time, m_prevTime);
    context.viewProj = view.Camera().ViewProjection();
    // Depth format and sample count must equal those of the bound target, or the pipelines chosen
    // from this context would not fit the pass.
    context.depthFormat = m_forward.DepthFormat();
    // The depth target was made with the view's effective count, which may be below msaaSamples.
    context.sampleCount = ViewSamples(viewIndex);
    context.frameIndex = m_frameIndex;
    context.viewSlot = viewIndex;
    context.instanceSharing = m_instanceSharing;
    context.motionVectors = view.Settings().motionVectors;
    context.isDepthPrepass = 1;
    m_depthResolved.Clear();
    ResolveRuns(
        registry, context, view.DrawList(), ResolveKind::DepthOnly, true,
        [](const RenderData& data) { return data.category == category::kOpaque; }, m_depthResolved);
    for (const ResolvedDraw& draw : m_depthResolved)
        EmitDraw(encoder, draw);
}

// Differs from the prepass in taking its projection from the caller instead of the camera and in
// accepting every category, so transparent items can be picked too.
void RenderFrame::RecordPickIds(rhi::RenderPassEncoder& encoder, const RenderView& view,
                                const RendererRegistry& registry, uint32_t viewIndex, const core::Float4x4& viewProj)
{
    RenderRecordContext context = ForwardPass::CameraRecordContext(view, m_time, m_prevTime);
    context.viewProj = viewProj;
    context.colorFormat = rhi::TextureFormat::RG32Uint;
    context.depthFormat = m_forward.DepthFormat();
    // Ids are integers that cannot be averaged across samples, so the target is single-sampled
    // whatever the view uses.
    context.sampleCount = 1;
    context.frameIndex = m_frameIndex;
    context.viewSlot = viewIndex;
    context.motionVectors = 0;
    context.instanceSharing = 0;
    m_pickResolved.Clear();
    ResolveRuns(
        registry, context, view.DrawList(), ResolveKind::PickIds, true, [](const RenderData&) { return true; },
        m_pickResolved);
    for (const ResolvedDraw& draw : m_pickResolved)
        EmitDraw(encoder, draw);
}

// Adapts RecordPickIds to a plain function pointer with untyped arguments. The casts are
// unchecked: frame must point to a RenderFrame and view to a RenderView.
void RenderFrame::RecordPickIdsThunk(void* frame, rhi::RenderPassEncoder& encoder, const core::Float4x4& viewProj,
                                     const PickRect&, const void* view)
{
    if (!frame || !view)
        return;
    RenderFrame& self = *static_cast<RenderFrame*>(frame);
    const auto* renderView = static_cast<const RenderView*>(view);
    // Finds the view's index by comparing addresses, because the caller passes only the pointer;
    // the record context needs the index as its view slot.
    uint32_t index = 0;
    for (uint32_t i = 0; i < self.m_views.ActiveCount(); ++i)
        if (self.m_views.At(i) == renderView)
        {
            index = i;
            break;
        }
    self.RecordPickIds(encoder, *renderView, *self.m_registry, index, viewProj);
}

} // namespace foundation::render
