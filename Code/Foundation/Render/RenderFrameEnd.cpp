// RenderFrame::End: the frame-level chain (scene contexts, renderer notifications and uploads,
// execution, history roll-over) and the per-view chain from the colour target to the scene
// overlays. The steps of systems the frame was not given (shadows, image-based lighting, probes,
// clusters, post effects, picking, debug drawing) are left out while they are null; the
// conditions that decide the shape of the rest (tonemapping, multisampling, jitter) are kept.
#include "Foundation/Render/AoPass.h"
#include "Foundation/Render/BloomPass.h"
#include "Foundation/Render/ClusterSystem.h"
#include "Foundation/Render/DebugBlitPass.h"
#include "Foundation/Render/DebugDrawPass.h"
#include "Foundation/Render/DecalPass.h"
#include "Foundation/Render/ExposurePass.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/Render/FxaaPass.h"
#include "Foundation/Render/IBLSystem.h"
#include "Foundation/Render/MsaaResolvePass.h"
#include "Foundation/Render/PickSystem.h"
#include "Foundation/Render/ReflectionProbeSystem.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/ShadowSystem.h"
#include "Foundation/Render/SkyPass.h"
#include "Foundation/Render/SsgiPass.h"
#include "Foundation/Render/TaaPass.h"
#include "Foundation/Render/TonemapPass.h"
#include "Foundation/Rhi/Device.h"

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

constexpr uint32_t kNoScene = 0xFFFFFFFFu;

// The Halton radical inverse of `index` in `base`.
float RadicalInverse(uint32_t index, uint32_t base)
{
    float result = 0.0f;
    float fraction = 1.0f / float(base);
    while (index > 0)
    {
        result += float(index % base) * fraction;
        index /= base;
        fraction /= float(base);
    }
    return result;
}

// Render-texture targets arrive shader-readable; the window's arrive as render targets.
bool RendersToTexture(const RenderView& view)
{
    const TargetState& target = view.Settings().target;
    return target.texture != nullptr && target.initialState == rhi::ResourceState::ShaderRead;
}

// The cluster view slot of view v. Render-texture cameras are added before the window's view, so
// counting in view order would hand the window's views the slots past the last one; they count
// first instead, and the render-texture views take the slots that are left.
uint32_t ClusterViewSlot(const RenderViewPool& views, uint32_t v)
{
    const bool texture = RendersToTexture(*views.At(v));
    uint32_t slot = 0;
    for (uint32_t i = 0; i < views.ActiveCount(); ++i)
    {
        const bool otherTexture = RendersToTexture(*views.At(i));
        if (otherTexture == texture ? i < v : !otherTexture)
            ++slot;
    }
    return slot;
}

rg::RGTextureDesc RenderSized(rhi::TextureFormat format, const RenderView& view, uint32_t samples)
{
    rg::RGTextureDesc desc(format, view.Width(), view.Height());
    desc.sampleCount = samples;
    return desc;
}

} // namespace

void RenderFrame::TakeSceneContexts()
{
    const uint32_t viewCount = m_views.ActiveCount();
    m_viewScene.Resize(viewCount);
    m_sceneContextsTaken = 0;
    for (uint32_t v = 0; v < viewCount; ++v)
    {
        m_viewScene[v] = kNoScene;
        const ExtractedScene* scene = m_views.At(v)->Scene();
        if (!scene)
            continue;
        uint32_t found = kNoScene;
        for (uint32_t c = 0; c < m_sceneContextsTaken; ++c)
            if (m_sceneContexts[c].scene == scene)
            {
                found = c;
                break;
            }
        if (found == kNoScene)
        {
            if (m_sceneContextsTaken == m_sceneContexts.Size())
                m_sceneContexts.PushBack(SceneContext{});
            found = m_sceneContextsTaken++;
            while (m_shadowContexts.Size() <= found)
                m_shadowContexts.PushBack(core::UniquePtr<SceneShadowCtx>(
                    m_allocator->New<SceneShadowCtx>(*m_allocator), m_allocator));
            SceneShadowCtx& shadow = *m_shadowContexts[found].Get();
            shadow.scene = scene;
            shadow.casterDraws.Clear();
            shadow.casterSpheres.Clear();
            shadow.previousMovingSpheres = shadow.movingSpheres;
            shadow.movingSpheres.Clear();
            shadow.sceneStaticTiles.Clear();
            shadow.redrawTiles.Clear();
            shadow.localShadowBase = 0;
            shadow.ibl = nullptr;
            m_sceneContexts[found] = SceneContext{scene, 0, 0, nullptr, &shadow};
        }
        m_viewScene[v] = found;
    }
    for (uint64_t c = m_sceneContextsTaken; c < m_sceneContexts.Size(); ++c)
        m_sceneContexts[c].scene = nullptr;
    for (uint64_t c = m_sceneContextsTaken; c < m_shadowContexts.Size(); ++c)
        m_shadowContexts[c]->scene = nullptr;
}

void RenderFrame::NotifyRenderers(rhi::TextureView* shadowMap, uint64_t shadowGeneration, uint64_t atlasGeneration)
{
    core::Span<Renderer* const> renderers = m_registry->Unique();
    uint32_t totalDraws = 0;
    for (uint32_t v = 0; v < m_views.ActiveCount(); ++v)
        totalDraws += uint32_t(m_views.At(v)->DrawList().Size());

    // Without a shadow system, probes or picking the renderers are told there is nothing.
    for (Renderer* renderer : renderers)
        renderer->SetShadowMap(shadowMap, shadowGeneration);
    const uint32_t atlasDraws = uint32_t(m_dynamicTiles.Size() + m_redrawDraws.Size());
    for (Renderer* renderer : renderers)
        renderer->SetShadowAtlas(m_atlasView, atlasGeneration, atlasDraws);
    // 8. A frame with a queued probe capture draws six more passes.
    const bool capturing = m_probes && m_probes->Captures().Size() != 0;
    for (Renderer* renderer : renderers)
        renderer->SetCaptureFacePasses(capturing ? 6 : 0);
    const uint32_t pickPasses = m_pick != nullptr ? m_pick->PendingTotal() : 0;
    for (Renderer* renderer : renderers)
        renderer->SetPickPasses(pickPasses);
    // A scene seen by two views has its casters drawn twice.
    uint32_t casterDraws = 0;
    for (uint32_t v = 0; v < m_viewScene.Size(); ++v)
        if (m_viewScene[v] != kNoScene)
            casterDraws += m_sceneContexts[m_viewScene[v]].casterDraws;
    for (Renderer* renderer : renderers)
        renderer->SetShadowCasterDraws(casterDraws);
    // 11. The probe records of this frame, in their own buffer of the frame in flight.
    const bool probesActive = m_probes && m_probes->ActiveCount() != 0;
    if (probesActive)
        m_probes->Upload();
    for (Renderer* renderer : renderers)
        if (probesActive)
            renderer->SetProbes(m_probes->PrefilterArrayView(), m_probes->ProbeBuffer(), m_probes->ActiveCount());
        else
            renderer->SetProbes(nullptr, nullptr, 0);
    // 12. Pending sky sources are copied before the graph samples them.
    if (m_ibl && m_ibl->Ready())
        m_ibl->Upload(*m_encoder);
    for (Renderer* renderer : renderers)
        renderer->PrepareFrame(totalDraws, m_frameIndex);
    for (Renderer* renderer : renderers)
        renderer->UploadLocalShadows(m_localShadows, m_frameIndex);
    for (uint32_t c = 0; c < m_sceneContextsTaken; ++c)
        for (Renderer* renderer : renderers)
            renderer->UploadSkinning(*m_sceneContexts[c].scene, *m_encoder);
}

void RenderFrame::End()
{
    if (!m_encoder)
        return;
    const uint32_t viewCount = m_views.ActiveCount();
    TakeSceneContexts();
    // 4, 5. The cascade texture and the scenes' shadow casters.
    rhi::TextureView* shadowMap = nullptr;
    uint64_t shadowGeneration = 0;
    PrepareShadows(shadowMap, shadowGeneration);
    // 6. The local shadow atlas tiles.
    m_atlasView = AssignLocalShadowTiles();
    const uint64_t atlasGeneration = m_shadows != nullptr ? m_shadows->Generation() : 0;
    NotifyRenderers(shadowMap, shadowGeneration, atlasGeneration);
    if (m_clusters)
        m_clusters->PrepareFrame(m_frameIndex);
    m_forward.BeginFrame(m_frameIndex);
    if (m_debugPass)
        m_debugPass->BeginFrame(m_frameIndex);
    if (m_debugBlit)
        m_debugBlit->BeginFrame(m_frameIndex);
    if (m_msaaResolve)
        m_msaaResolve->BeginFrame();
    if (viewCount > 0)
        m_graph.SetOutputSize(m_views.At(0)->Width(), m_views.At(0)->Height());

    // 17. IBL contexts, one per distinct scene.
    if (m_ibl && m_ibl->Ready())
    {
        m_ibl->BeginFrame(m_graph);
        for (uint32_t c = 0; c < m_sceneContextsTaken; ++c)
        {
            const ExtractedScene& scene = *m_sceneContexts[c].scene;
            const DirectionalShadow& sun = scene.DirectionalShadowData();
            const core::Float3 sunDirection = sun.enabled == 1 ? sun.direction : core::Float3{0.0f, -1.0f, 0.0f};
            m_sceneContexts[c].ibl = m_ibl->Prepare(&scene, scene.Sky(), sunDirection, m_graph);
        }
    }
    if (m_sky)
        m_sky->BeginFrame(m_frameCounter);

    m_bindings.Resize(viewCount);
    m_viewSamples.Resize(viewCount);
    for (uint32_t v = 0; v < viewCount; ++v)
    {
        m_bindings[v] = ShadowBinding{};
        m_viewSamples[v] = 1;
        if (m_viewScene[v] != kNoScene)
            m_bindings[v].localShadowBase = m_sceneContexts[m_viewScene[v]].localShadowBase;
    }
    // 19, 20. The shadow map, the views' bindings and their cascade passes.
    DeclareShadowPasses(shadowMap);

    // 21. Probe captures, one probe a frame.
    m_probeArrayHandle = rg::RGHandle{};
    m_probeArrayValid = 0;
    if (m_probes && m_probes->ActiveCount() != 0)
        DeclareProbeCapture();

    m_targets.Clear();
    m_firstViewResources = m_graph.Resources().Size();
    // 22. The decal ring opens the frame every view's decals share.
    if (m_decals)
        m_decals->BeginFrame(m_frameIndex);
    for (uint32_t v = 0; v < viewCount; ++v)
        DeclareView(v);

    // 24. Screen debug over every target, after all views drew into it.
    if (m_debugPass && m_screenDebug)
        for (uint64_t k = 0; k < m_targets.Size(); ++k)
        {
            const FrameTarget& known = m_targets[k];
            m_debugPass->DeclareScreen(m_graph, known.handle, core::Float4x4::Identity(), m_screenDebug, nullptr,
                                       nullptr, known.format, 0, 0, known.outputWidth, known.outputHeight,
                                       m_frameIndex, viewCount + uint32_t(k));
        }

    // 25. The decal constants are written before the graph records the draws that read them.
    if (m_decals)
        m_decals->EndFrame();
    m_graph.Execute(m_encoder);
    m_graph.EndFrame();
    if (m_clusters)
        m_clusters->FinishFrame();
    for (Renderer* renderer : m_registry->Unique())
        renderer->FinishFrame();
    RollHistory();
    m_encoder = nullptr;
}

// 19, 20. The cascade texture is imported once for every view's cascades; the views' bindings get
// the map, and the first four views in cascade order (the window's views before render-texture
// cameras, as for the cluster slots) get their cascade passes.
void RenderFrame::DeclareShadowPasses(rhi::TextureView* sampleView)
{
    const uint32_t viewCount = m_views.ActiveCount();
    // 18. The atlas tiles go first: the views' bindings below keep the atlas marks.
    DeclareAtlasPasses();
    rg::RGHandle shadowMap;
    if (sampleView != nullptr && m_shadows != nullptr)
        shadowMap = m_shadows->ImportTarget(m_graph, m_frameIndex);
    m_viewShadowDebug.Resize(viewCount);
    for (uint32_t v = 0; v < viewCount; ++v)
    {
        ShadowBinding& binding = m_bindings[v];
        ViewShadowDebug& debug = m_viewShadowDebug[v];
        debug = ViewShadowDebug{};
        const uint32_t c = m_viewScene[v];
        binding.localShadowBase = c != kNoScene ? m_sceneContexts[c].localShadowBase : 0;
        debug.localShadowBase = binding.localShadowBase;
        if (sampleView == nullptr)
            continue;
        binding.map = sampleView;
        binding.mapHandle = shadowMap;
        debug.mapBound = 1;
        const uint32_t slot = ClusterViewSlot(m_views, v);
        if (slot < ShadowSystem::kCascadeViews && c != kNoScene &&
            m_sceneContexts[c].scene->DirectionalShadowData().enabled == 1 && shadowMap.IsValid())
        {
            binding.baseLayer = slot * 4;
            DeclareCascades(v, shadowMap);
        }
    }
}

template <typename T>
void RenderFrame::StoreHistory(core::Array<T>& values, uint32_t slot, const T& value)
{
    while (values.Size() <= slot)
        values.PushBack(value);
    values[slot] = value;
}

void RenderFrame::RollHistory()
{
    m_historyPrevViewProj = m_historyViewProj;
    m_historyPrevJitter = m_historyJitter;
    if (m_jitterApplied)
        m_jitterIndex = (m_jitterIndex + 1) % 8;
    m_jitterApplied = 0;
}

// Whether any draw of the view goes to the opaque forward pass, which writes the surface targets.
static bool HasOpaqueDraws(const RenderView& view)
{
    const CategoryRegistry& categories = Categories();
    for (const DrawItem& item : view.DrawList())
        if (item.data && categories.Affinity(item.data->category) == PassAffinity::Opaque)
            return true;
    return false;
}

void RenderFrame::EnsureViewPasses(const ViewSettings& settings)
{
    if (m_onDemand == nullptr)
        return;
    if (settings.taaEnabled && !m_taa)
        m_taa = m_onDemand->MakeTaa();
    if ((settings.aoMode != AoMode::Off || m_aoDebugView != 0) && !m_ao)
        m_ao = m_onDemand->MakeAo();
    if (settings.ssrEnabled && !m_ssr)
        m_ssr = m_onDemand->MakeSsr();
    if (settings.ssgiEnabled && !m_ssgi)
        m_ssgi = m_onDemand->MakeSsgi();
}

void RenderFrame::DeclareView(uint32_t v)
{
    RenderView& view = *m_views.At(v);
    if (!view.Target())
        return;
    EnsureViewPasses(view.Settings());
    const uint64_t viewResources = m_graph.Resources().Size();

    // 1. The target, imported once per frame however many views draw into it.
    rg::RGHandle target;
    bool firstUse = true;
    for (const FrameTarget& known : m_targets)
        if (known.view == view.Target())
        {
            target = known.handle;
            firstUse = false;
            break;
        }
    if (firstUse)
    {
        const TargetState& state = view.Settings().target;
        target = m_graph.ImportTarget(u8"forward.color", state.texture, view.Target(), state.finalState,
                                      state.initialState);
        m_targets.PushBack(FrameTarget{view.Target(), target, view.OutputWidth(), view.OutputHeight(),
                                       view.TargetFormat()});
    }

    // 2. A scaled view renders into a texture of its own only when a tonemap can copy it out. A
    // tonemap without a pipeline for this target (its shader missing) counts as none, so the view
    // is still drawn, straight into its target; so does one whose settings leave it nothing to do.
    const bool tonemapped =
        m_tonemap && ViewNeedsTonemap(view) && m_tonemap->EnsurePipeline(view.TargetFormat());
    const bool scaled = view.IsScaled() && tonemapped;
    rg::RGHandle colour = target;
    if (scaled)
        colour = m_graph.CreateTransient(u8"view.scene", RenderSized(view.TargetFormat(), view, 1));

    // 3. History.
    bool isNew = false;
    const uint32_t slot = HistorySlotFor(view.Settings().historyKey, v, isNew);
    if (isNew && m_taa)
        m_taa->InvalidateHistory(slot);
    if (isNew && m_exposurePass)
        m_exposurePass->InvalidateHistory(slot);
    if (isNew && m_ssr)
        m_ssr->InvalidateHistory(slot);
    if (isNew && m_ssgi)
        m_ssgi->InvalidateHistory(slot);

    // 4, 5. Bindings: no clusters, shadows, probes or image-based lighting without their systems.
    const ClusterBinding clusters =
        m_clusters ? m_clusters->DeclareBuild(m_graph, view, m_frameIndex, ClusterViewSlot(m_views, v)) : ClusterBinding{};
    const ShadowBinding& shadows = m_bindings[v];
    const IblBinding ibl = ViewIbl(v);
    const uint64_t probeRange = ViewProbeRange(view);
    const uint32_t probeFirst = uint32_t(probeRange);
    const uint32_t probeCount = uint32_t(probeRange >> 32);
    const rg::RGHandle probeArray = m_probeArrayHandle;
    const bool probeArrayValid = m_probeArrayValid != 0;

    // 6. Multisampled targets only where a resolve and a tonemap take them back to one sample.
    const uint8_t msaa = view.Settings().msaaSamples;
    const uint8_t samples = m_msaaResolve && tonemapped && msaa > 1 ? msaa : 1;
    m_viewSamples[v] = samples;

    // 7. The surface targets; no depth for a view that needs none (2D frames).
    const rhi::TextureFormat depthFormat = m_forward.DepthFormat();
    const rg::RGHandle depth = ViewNeedsDepth(view, samples)
                                   ? m_graph.CreateTransient(u8"forward.depth", RenderSized(depthFormat, view, samples))
                                   : rg::RGHandle{};
    // The chain without a tonemap reads none of them: they are made only for opaque draws, which
    // write them, and for a named debug view, which may show one.
    const bool surfaces = tonemapped || view.Settings().debugView.name.Size() != 0 || HasOpaqueDraws(view);
    const auto surface = [&](const char8_t* name, rhi::TextureFormat surfaceFormat) {
        return surfaces ? m_graph.CreateTransient(name, RenderSized(surfaceFormat, view, samples)) : rg::RGHandle{};
    };
    const rg::RGHandle normal = surface(u8"forward.normal", rhi::TextureFormat::RG16Float);
    const rg::RGHandle velocity = surface(u8"forward.velocity", rhi::TextureFormat::RG16Float);
    const rg::RGHandle material = surface(u8"forward.material", rhi::TextureFormat::RG8Unorm);
    const rg::RGHandle albedo = surface(u8"forward.albedo", rhi::TextureFormat::RGBA8Unorm);

    // 8. Picking. Requests are given in target pixels; the view draws its viewport's.
    const void* pickKey = view.Settings().pickKey;
    if (m_pick && pickKey && m_pick->PendingCount(pickKey) > 0)
        m_pick->DeclarePasses(m_graph, pickKey, view.Camera().view, view.Camera().projection, view.ViewportWidth(),
                              view.ViewportHeight(), depthFormat, m_frameIndex, RecordPickIdsThunk, this, &view,
                              int32_t(view.ViewportX()), int32_t(view.ViewportY()));

    // 9, 10. The camera's matrix, then the sub-pixel jitter temporal anti-aliasing needs. Only a
    // view that is resolved by TAA (its own setting after every override) is jittered: an
    // orthographic or render-texture view without TAA keeps a still image under global TAA.
    const core::Float4x4 viewProj = view.Camera().ViewProjection();
    core::Float2 jitter{0.0f, 0.0f};
    if (view.Settings().taaEnabled && m_taa)
    {
        const uint32_t n = m_jitterIndex + 1;
        const float hx = RadicalInverse(n, 2);
        const float hy = RadicalInverse(n, 3);
        const uint32_t w = view.Width() > 0 ? view.Width() : 1;
        const uint32_t h = view.Height() > 0 ? view.Height() : 1;
        jitter = {2.0f * (hx - 0.5f) / float(w), 2.0f * (hy - 0.5f) / float(h)};
        // Row 2 meets the view-space z, which is negative in front of the camera: the negated
        // terms move the image by +jitter in NDC, the offset the forward pass takes back out of
        // its velocities.
        view.ApplyProjectionJitter(-jitter.x, -jitter.y);
        m_jitterApplied = 1;
    }
    const core::Float4x4 jitteredViewProj = view.Camera().ViewProjection();

    // 11. Last frame's matrices of this slot, or this frame's for a new history.
    const core::Float4x4 prevViewProj =
        isNew || slot >= m_historyPrevViewProj.Size() ? jitteredViewProj : m_historyPrevViewProj[slot];
    StoreHistory(m_historyViewProj, slot, jitteredViewProj);
    const core::Float2 prevJitter = isNew || slot >= m_historyPrevJitter.Size() ? jitter : m_historyPrevJitter[slot];
    StoreHistory(m_historyJitter, slot, jitter);

    // 12. Depth prepass.
    const RenderView* viewPtr = &view;
    if (depth.IsValid())
        m_graph.AddPass(u8"depth.prepass", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
            builder.SetDepthTarget(depth, rhi::LoadOp::Clear, rhi::StoreOp::Store, 0.0f, {}, rhi::LoadOp::DontCare,
                                   rhi::StoreOp::Discard, 0);
            builder.SetViewport(int(view.ViewportX()), int(view.ViewportY()), view.ViewportWidth(),
                                view.ViewportHeight());
            builder.NeverCull();
            builder.SetExecute([this, viewPtr, v](rhi::RenderPassEncoder& encoder) {
                RecordDepthPrepass(encoder, *viewPtr, *m_registry, v);
            });
        });

    const rhi::TextureFormat format = view.TargetFormat();
    if (tonemapped)
    {
        rg::RGHandle sceneDepth = depth;
        DeclareHdrChain(view, v, colour, firstUse, scaled, sceneDepth, normal, velocity, material, albedo, viewProj,
                        prevViewProj, jitter, prevJitter, samples, slot, clusters);
        DeclareViewDebug(view, v, colour, sceneDepth, viewProj, viewResources);
        if (scaled)
            DeclareScaledOutput(view, v, target, colour, firstUse);
        return;
    }

    // 31. Without a tonemap the view is lit straight into its colour target.
    m_forward.DeclarePass(view, *m_registry, m_graph, m_frameIndex, v, colour, depth, firstUse || scaled, format,
                          normal, velocity, material, albedo, prevViewProj, jitter, prevJitter, clusters, shadows, ibl,
                          rhi::LoadOp::Load, {}, probeArray, probeArrayValid, probeFirst, probeCount, samples);
    DeclareViewSky(view, v, ibl, colour, velocity, depth, format, viewProj, prevViewProj, jitter, prevJitter, samples);
    m_forward.DeclareTransparent(view, *m_registry, m_graph, m_frameIndex, v, colour, depth, format, viewProj,
                                 prevViewProj, jitter, prevJitter, clusters, shadows, ibl, probeFirst, probeCount);
    m_forward.DeclarePostTonemapUI(view, *m_registry, m_graph, m_frameIndex, v, colour, depth, format, viewProj,
                                   prevViewProj);

    DeclareViewDebug(view, v, colour, depth, viewProj, viewResources);
}

// Debug lines and triangles are drawn against the view's depth (the overlay ones in the same pass).
static bool HasDebugGeometry(const debug::DebugDraw* list)
{
    return list && (!list->LineVertices().IsEmpty() || !list->OverlayLineVertices().IsEmpty() ||
                    !list->TriVertices().IsEmpty() || !list->OverlayTriVertices().IsEmpty());
}

// Whether the view's chain needs a depth target. Without one the software rasterisers fill
// blended quads much faster, and nothing changes for a view whose draws neither write depth nor
// test against depth written by others, as long as no pass of its chain reads depth: decals,
// screen-space effects, TAA, the MSAA resolve, picking, debug drawing and debug views do.
bool RenderFrame::ViewNeedsDepth(const RenderView& view, uint8_t samples) const
{
    const ViewSettings& settings = view.Settings();
    if (samples >= 2 || settings.debugView.enabled || settings.debugView.name.Size() != 0)
        return true;
    if (m_pick && settings.pickKey && m_pick->PendingCount(settings.pickKey) > 0)
        return true;
    if ((m_ssgi && settings.ssgiEnabled) || (m_ssr && settings.ssrEnabled) || (m_taa && settings.taaEnabled) ||
        (m_ao && (settings.aoMode != AoMode::Off || m_aoDebugView != 0)))
        return true;
    if (m_debugPass && (HasDebugGeometry(static_cast<const debug::DebugDraw*>(view.DebugScene())) ||
                        HasDebugGeometry(static_cast<const debug::DebugDraw*>(view.DebugViewList())) ||
                        HasDebugGeometry(m_worldDebug)))
        return true;
    if (m_decals && view.Scene() && view.Scene()->Decals().Size() != 0)
        return true;
    for (const DrawItem& item : view.DrawList())
    {
        const Renderer* renderer = item.data ? m_registry->ById(item.data->rendererId) : nullptr;
        if (!renderer || !renderer->DrawsWithoutDepth())
            return true;
    }
    return false;
}

// Whether the view's settings give the tonemap anything to do. A view that clamps at exposure 1
// with no effect of the high-dynamic-range chain (a 2D game's: every sprite already a display
// colour) gets the same picture from the chain without a tonemap, lit and blended straight into
// its 8-bit target, which is the one the software rasterisers fill fast; its blending then
// happens in the target's own encoding, as 2D frameworks blend. Any effect the view asks for
// keeps the chain whole, even when the pass for it is missing, so the picture never depends on
// which passes started.
bool RenderFrame::ViewNeedsTonemap(const RenderView& view) const
{
    const ViewSettings& s = view.Settings();
    if (s.tonemapAgx || s.exposure != 1.0f || m_exposure != 1.0f || view.IsScaled() || s.msaaSamples >= 2)
        return true;
    if ((s.bloomEnabled && s.bloomIntensity > 0.0f) || s.autoExposure || (s.gradingLut && s.gradingLutSize >= 2.0f))
        return true;
    if (s.aoMode != AoMode::Off || m_aoDebugView != 0 || s.ssrEnabled || s.ssgiEnabled || s.taaEnabled ||
        s.fxaaEnabled)
        return true;
    // The unnamed debug view shows the scene colour before the tonemap; decals draw into that too.
    if (s.debugView.enabled && s.debugView.name.Size() == 0)
        return true;
    if (view.Scene() && view.Scene()->Decals().Size() != 0)
        return true;
    // A target that stores linear values (sRGB or float) encodes whatever is written into it; an
    // 8-bit unorm one shows it as written, so every draw must encode for it (the sky does).
    if (fullscreen::IsLinearStorageFormat(view.TargetFormat()))
        return false;
    for (const DrawItem& item : view.DrawList())
    {
        const Renderer* renderer = item.data ? m_registry->ById(item.data->rendererId) : nullptr;
        if (!renderer || !renderer->EncodesForDisplayTargets())
            return true;
    }
    return false;
}

// 5. The view's image-based lighting from its scene's IBL context; empty without one.
IblBinding RenderFrame::ViewIbl(uint32_t v) const
{
    if (!m_ibl || v >= m_viewScene.Size() || m_viewScene[v] == kNoScene)
        return IblBinding{};
    return ContextIbl(m_sceneContexts[m_viewScene[v]].ibl);
}

// The view's scene's records in the probe buffer (first low, count high); 0 without captures.
uint64_t RenderFrame::ViewProbeRange(const RenderView& view) const
{
    return m_probeArrayValid ? m_probes->RangeFor(view.Scene()) : 0;
}

IblBinding RenderFrame::ContextIbl(const void* iblContext) const
{
    IblBinding binding;
    const auto* context = static_cast<const IBLSystem::Context*>(iblContext);
    if (!m_ibl || !context)
        return binding;
    binding.prefilterHandle = context->PrefilterHandle();
    binding.brdfHandle = m_ibl->BrdfHandle();
    binding.shHandle = context->ShHandle();
    binding.shBuffer = context->ShBuffer();
    binding.prefilterView = context->PrefilterView();
    binding.brdfView = m_ibl->BrdfView();
    binding.maxLod = IBLSystem::MaxLod();
    binding.generation = context->Generation();
    binding.valid = 1;
    return binding;
}

// 16. The sky where the depth still holds the far plane, when the view's IBL binding is valid.
void RenderFrame::DeclareViewSky(const RenderView& view, uint32_t v, const IblBinding& ibl, rg::RGHandle colour,
                                 rg::RGHandle velocity, rg::RGHandle depth, rhi::TextureFormat format,
                                 const core::Float4x4& viewProj, const core::Float4x4& prevViewProj,
                                 core::Float2 jitter, core::Float2 prevJitter, uint8_t samples)
{
    if (!m_sky || !ibl.Valid())
        return;
    const auto* context = static_cast<const IBLSystem::Context*>(m_sceneContexts[m_viewScene[v]].ibl);
    const float sunIntensity = context->HasSunDisc() ? context->SunIntensity() : 0.0f;
    m_sky->DeclareSky(m_graph, colour, velocity, depth, context->EnvHandle(), context->EnvView(), format,
                      depth.IsValid() ? m_forward.DepthFormat() : rhi::TextureFormat::Undefined, core::Inverse(viewProj), prevViewProj, jitter, prevJitter,
                      view.Camera().position, context->SkyBackgroundIntensity(), context->SunDir(),
                      context->SunAngularSize(), core::Float3{1.0f, 0.98f, 0.92f}, sunIntensity,
                      int32_t(view.ViewportX()), int32_t(view.ViewportY()), view.ViewportWidth(),
                      view.ViewportHeight(), m_frameIndex, v, context->Uid(), samples);
}

void RenderFrame::DeclareProbeCapture()
{
    m_probes->InitLayouts(*m_encoder);
    const rg::RGHandle captured = m_probes->ImportCaptured(m_graph);
    m_probeArrayHandle = m_probes->ImportPrefiltered(m_graph);
    m_probeArrayValid = 1;
    const core::Span<const ReflectionProbeSystem::CaptureTask> requests = m_probes->Captures();
    if (!m_ibl || !m_ibl->Ready() || requests.Size() == 0)
        return;
    const uint32_t count = uint32_t(requests.Size());
    const ReflectionProbeSystem::CaptureTask request =
        requests[m_captureCounter < count ? m_captureCounter : m_captureCounter % count];
    ++m_captureCounter;
    // A request of a scene no view renders this frame is skipped; the rotation moves on.
    const IBLSystem::Context* context = nullptr;
    for (uint32_t c = 0; c < m_sceneContextsTaken && request.scene; ++c)
        if (m_sceneContexts[c].scene == request.scene)
        {
            context = static_cast<const IBLSystem::Context*>(m_sceneContexts[c].ibl);
            break;
        }
    if (!context)
        return;

    const IblBinding ibl = ContextIbl(context);
    const ShadowBinding shadows = m_bindings.Size() != 0 ? m_bindings[0] : ShadowBinding{};
    const uint32_t layerBase = ReflectionProbeSystem::LayerBase(request.slot);
    const float sunIntensity = context->HasSunDisc() ? context->SunIntensity() : 0.0f;
    const rhi::TextureFormat format = rhi::TextureFormat::RGBA16Float;
    const rhi::TextureFormat depthFormat = m_forward.DepthFormat();
    constexpr uint32_t kSize = ReflectionProbeSystem::kFaceSize;
    const core::Float3 dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const core::Float3 ups[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
    const core::Float3 p = request.position;
    for (uint32_t f = 0; f < 6; ++f)
    {
        ViewCamera camera;
        camera.view = core::Float4x4::LookAtRH(p, {p.x + dirs[f].x, p.y + dirs[f].y, p.z + dirs[f].z}, ups[f]);
        camera.projection = core::Float4x4::PerspectiveFovRH(1.5707964f, 1.0f, 0.1f, 1000.0f);
        camera.position = p;
        camera.far = 1000.0f;
        RenderView& view = m_captureViews[f];
        view.Bind(request.scene, camera, ViewSettings{}, nullptr, format, kSize, kSize);
        view.BuildDrawList(m_drawScratch, false);

        const rg::RGHandle depth = m_graph.CreateTransient(u8"probe.depth", rg::RGTextureDesc(depthFormat, kSize, kSize));
        const rg::RGHandle normal =
            m_graph.CreateTransient(u8"probe.normal", rg::RGTextureDesc(rhi::TextureFormat::RG16Float, kSize, kSize));
        const rg::RGHandle velocity =
            m_graph.CreateTransient(u8"probe.velocity", rg::RGTextureDesc(rhi::TextureFormat::RG16Float, kSize, kSize));
        const rg::RGHandle material =
            m_graph.CreateTransient(u8"probe.material", rg::RGTextureDesc(rhi::TextureFormat::RG8Unorm, kSize, kSize));
        const rg::RGHandle albedo =
            m_graph.CreateTransient(u8"probe.albedo", rg::RGTextureDesc(rhi::TextureFormat::RGBA8Unorm, kSize, kSize));
        const rg::RGSubresourceRange layer{0, 1, layerBase + f, 1};
        const core::Float4x4 viewProj = camera.ViewProjection();
        // Captures have no depth prepass: the forward pass clears depth itself.
        m_forward.DeclarePass(view, *m_registry, m_graph, m_frameIndex, 64 + f, captured, depth, true, format, normal,
                              velocity, material, albedo, viewProj, {0.0f, 0.0f}, {0.0f, 0.0f}, ClusterBinding{},
                              shadows, ibl, rhi::LoadOp::Clear, layer, rg::RGHandle{}, false, 0, 0, 1);
        if (m_sky)
            m_sky->DeclareSky(m_graph, captured, velocity, depth, context->EnvHandle(), context->EnvView(), format,
                              depthFormat, core::Inverse(viewProj), viewProj, {0.0f, 0.0f}, {0.0f, 0.0f}, p,
                              context->SkyBackgroundIntensity(), context->SunDir(), context->SunAngularSize(),
                              core::Float3{1.0f, 0.98f, 0.92f}, sunIntensity, 0, 0, kSize, kSize, m_frameIndex, 10 + f,
                              context->Uid(), 1, layer);
    }
    m_probes->DeclareBlit(m_graph, captured, m_probeArrayHandle, request.slot);
    m_probes->DeclarePrefilter(m_graph, m_probeArrayHandle, request.slot);
    m_probes->MarkCaptured(request.slot);
}

// 32 to 34: the named debug view, the scene overlays and debug drawing over the view's colour.
void RenderFrame::DeclareViewDebug(const RenderView& view, uint32_t v, rg::RGHandle colour, rg::RGHandle depth,
                                   const core::Float4x4& viewProj, uint64_t viewResources)
{
    // 32. A named debug view shows that texture of the graph instead.
    if (m_debugBlit && view.Settings().debugView.name.Size() != 0)
        DeclareNamedDebugView(view, v, colour, viewResources);

    // 33. Scene overlays.
    DeclareSceneOverlays(view, v, colour, viewProj);

    // 34. Debug drawing, depth-tested against the single-sampled depth.
    const auto* sceneDebug = static_cast<const debug::DebugDraw*>(view.DebugScene());
    const auto* viewDebug = static_cast<const debug::DebugDraw*>(view.DebugViewList());
    if (m_debugPass && (sceneDebug || viewDebug || m_worldDebug))
    {
        const rhi::TextureFormat format = view.TargetFormat();
        const int32_t x = int32_t(view.ViewportX());
        const int32_t y = int32_t(view.ViewportY());
        m_debugPass->DeclareGeometry(m_graph, colour, depth, viewProj, m_worldDebug, sceneDebug, viewDebug, format,
                                     m_forward.DepthFormat(), x, y, view.ViewportWidth(), view.ViewportHeight(),
                                     m_frameIndex, v);
        m_debugPass->DeclareScreen(m_graph, colour, viewProj, m_worldDebug, sceneDebug, viewDebug, format, x, y,
                                   view.ViewportWidth(), view.ViewportHeight(), m_frameIndex, v);
    }
}

void RenderFrame::DeclareNamedDebugView(const RenderView& view, uint32_t v, rg::RGHandle colour, uint64_t viewResources)
{
    const ViewDebugView& debugView = view.Settings().debugView;
    const core::Array<rg::RenderGraphResource*>& resources = m_graph.Resources();
    // This view's own textures first, then those made before the first view.
    const uint64_t ranges[2][2] = {{viewResources, resources.Size()}, {0, m_firstViewResources}};
    for (const auto& range : ranges)
        for (uint64_t i = range[0]; i < range[1] && i < resources.Size(); ++i)
        {
            const rg::RenderGraphResource* resource = resources[i];
            if (!resource || resource->type != rg::RGResourceType::Texture ||
                resource->lifetime != rg::RGResourceLifetime::Transient || resource->textureDesc.width == 0 ||
                resource->textureDesc.height == 0 || !(resource->name == debugView.name))
                continue;
            // A multisampled texture cannot be loaded as one: nothing is shown.
            if (resource->textureDesc.sampleCount >= 2)
                return;
            const rg::RGTextureDesc& desc = resource->textureDesc;
            m_debugBlit->DeclareDebugBlit(m_graph, rg::RGHandle(uint32_t(i), resource->generation), colour,
                                          view.TargetFormat(), int32_t(view.ViewportX()), int32_t(view.ViewportY()),
                                          view.ViewportWidth(), view.ViewportHeight(), m_frameIndex, v,
                                          float(desc.width), float(desc.height),
                                          DebugBlitPass::IsDepthFormat(desc.format), debugView);
            return;
        }
}

// The HDR chain: the view is lit into a half-float texture and tonemapped into its colour target.
// The effect passes between (decals, screen-space effects, TAA, bloom, exposure, FXAA) are left
// out while the frame has none of them.
void RenderFrame::DeclareHdrChain(RenderView& view, uint32_t v, rg::RGHandle colour, bool firstUse, bool scaled,
                                  rg::RGHandle& depth, rg::RGHandle normal, rg::RGHandle velocity,
                                  rg::RGHandle material, rg::RGHandle albedo,
                                  const core::Float4x4& viewProj, const core::Float4x4& prevViewProj,
                                  core::Float2 jitter, core::Float2 prevJitter, uint8_t samples, uint32_t slot,
                                  const ClusterBinding& clusters)
{
    const ShadowBinding& shadows = m_bindings[v];
    const IblBinding ibl = ViewIbl(v);
    const uint64_t probeRange = ViewProbeRange(view);
    const uint32_t probeFirst = uint32_t(probeRange);
    const uint32_t probeCount = uint32_t(probeRange >> 32);
    const rhi::TextureFormat format = view.TargetFormat();
    const rhi::TextureFormat hdrFormat = TonemapPass::HdrFormat();
    // Slots are handed out per rendered frame, so two views of one frame never share one.
    m_tonemap->BeginFrame(m_frameCounter);
    if (m_exposurePass)
        m_exposurePass->BeginFrame(m_frameCounter);
    if (m_fxaa)
        m_fxaa->BeginFrame(m_frameCounter);

    // 14, 15. The lit scene in HDR.
    rg::RGHandle hdr = m_graph.CreateTransient(u8"forward.hdr", RenderSized(hdrFormat, view, samples));
    m_forward.DeclarePass(view, *m_registry, m_graph, m_frameIndex, v, hdr, depth, true, hdrFormat, normal, velocity,
                          material, albedo, prevViewProj, jitter, prevJitter, clusters, shadows, ibl,
                          rhi::LoadOp::Load, {}, m_probeArrayHandle, m_probeArrayValid != 0, probeFirst, probeCount,
                          samples);

    // 16. The sky behind the lit scene.
    DeclareViewSky(view, v, ibl, hdr, velocity, depth, hdrFormat, viewProj, prevViewProj, jitter, prevJitter, samples);

    // 17. A multisampled view continues single-sampled: the graph resolves the lit colour, the
    // resolve pass the depth and surface targets.
    if (samples >= 2 && m_msaaResolve)
    {
        const rg::RGHandle resolved =
            m_graph.CreateTransient(u8"forward.hdr.resolved", RenderSized(hdrFormat, view, 1));
        m_graph.AddPass(u8"msaa.colorResolve", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
            builder.SetColorTarget(0, hdr, rhi::LoadOp::Load, rhi::StoreOp::Store);
            builder.SetResolveTarget(0, resolved);
            builder.NeverCull();
            builder.SetExecute([](rhi::RenderPassEncoder&) {});
        });
        const MsaaResolvePass::Result single = m_msaaResolve->DeclareResolve(
            m_graph, depth, normal, velocity, material, albedo, m_forward.DepthFormat(), view.Width(), view.Height());
        if (single.depth.IsValid())
        {
            depth = single.depth;
            normal = single.normal;
            velocity = single.velocity;
            material = single.material;
            albedo = single.albedo;
        }
        hdr = resolved;
    }
    // The scene colour right after the resolve is what the unnamed debug view shows (step 30).
    const rg::RGHandle sceneColour = hdr;

    // 18. Decals over the opaque scene, matched to the depth with the camera's jittered matrix
    // (the view's camera carries the jitter by now).
    if (m_decals && view.Scene())
        m_decals->DeclareDecals(m_graph, hdr, depth, view.Scene()->Decals(), view.Camera().ViewProjection(),
                                view.Width(), view.Height(), int32_t(view.ViewportX()), int32_t(view.ViewportY()),
                                view.ViewportWidth(), view.ViewportHeight(), 1);

    // 19. Screen-space global illumination where the view asks for it. The SH ambient comes from
    // the view's image-based lighting when it has any; the frame counter ages the retired groups.
    if (m_ssgi && view.Settings().ssgiEnabled)
    {
        SsgiPass::Params params;
        params.intensity = view.Settings().ssgiIntensity;
        SsgiPass::Sky sky;
        if (ibl.Valid())
        {
            sky.shBuffer = ibl.shBuffer;
            sky.shHandle = ibl.shHandle;
            sky.shGeneration = ibl.generation;
        }
        if (const ExtractedScene* scene = view.Scene())
        {
            sky.ambient = scene->Ambient();
            sky.skyIntensity = scene->Sky().iblDiffuseIntensity;
        }
        sky.invView = core::Inverse(view.Camera().view);
        const core::Float4x4& projection = view.Camera().projection;
        hdr = m_ssgi->DeclareSsgi(m_graph, hdr, depth, normal, velocity, albedo, sky, view.Width(), view.Height(),
                                  int32_t(view.ViewportX()), int32_t(view.ViewportY()), view.ViewportWidth(),
                                  view.ViewportHeight(), core::Inverse(projection), projection, params, slot,
                                  m_frameCounter);
    }

    // 20. Screen-space reflections where the view asks for them, at the view's own intensity. The
    // history ages by rendered frames, so one frame in flight still frees replaced groups.
    if (m_ssr && view.Settings().ssrEnabled)
    {
        SsrPass::Params params = m_ssrParams;
        params.intensity = view.Settings().ssrIntensity;
        const core::Float4x4& projection = view.Camera().projection;
        hdr = m_ssr->DeclareSsr(m_graph, hdr, depth, normal, material, velocity, view.Width(), view.Height(),
                                int32_t(view.ViewportX()), int32_t(view.ViewportY()), view.ViewportWidth(),
                                view.ViewportHeight(), core::Inverse(projection), projection, params, slot,
                                m_frameCounter);
    }

    const ViewSettings& settings = view.Settings();

    // 21. Ambient occlusion; with a debug view the tonemap shows it instead of it being applied.
    rg::RGHandle ao;
    if (m_ao && (settings.aoMode != AoMode::Off || m_aoDebugView != 0))
    {
        const core::Float4x4& projection = view.Camera().projection;
        const AoMode mode = settings.aoMode == AoMode::Off ? AoMode::Gtao : settings.aoMode;
        // The frame counter, not the frame-in-flight index: the pass ages its retired groups by it.
        ao = m_ao->DeclareAo(m_graph, depth, normal, view.Width(), view.Height(), core::Inverse(projection),
                             projection, settings.aoRadius, settings.aoIntensity, m_frameCounter, mode,
                             m_aoDebugView);
        if (ao.IsValid() && m_aoDebugView == 0 && settings.aoMode != AoMode::Off)
            hdr = m_ao->DeclareApply(m_graph, hdr, ao, view.Width(), view.Height(), settings.aoStrength);
    }
    const bool showAo = ao.IsValid() && m_aoDebugView != 0;

    // 22. Temporal anti-aliasing.
    if (settings.taaEnabled && m_taa)
    {
        const float far = view.Camera().far > 0.0f ? view.Camera().far : 1000.0f;
        hdr = m_taa->DeclareTaa(m_graph, hdr, velocity, depth, slot, view.Width(), view.Height(),
                                settings.taaBlendFactor, settings.taaVarianceGamma, m_taaTuning, 0.1f, far);
    }

    // 23. Transparent surfaces over the HDR scene.
    m_forward.DeclareTransparent(view, *m_registry, m_graph, m_frameIndex, v, hdr, depth, hdrFormat, viewProj,
                                 prevViewProj, jitter, prevJitter, clusters, shadows, ibl, probeFirst, probeCount);

    const float renderWidth = float(view.Width() > 0 ? view.Width() : 1);
    const float renderHeight = float(view.Height() > 0 ? view.Height() : 1);
    const core::Float2 viewportScale{float(view.ViewportWidth()) / renderWidth,
                                     float(view.ViewportHeight()) / renderHeight};
    const core::Float2 viewportOffset{float(view.ViewportX()) / renderWidth, float(view.ViewportY()) / renderHeight};
    const core::Color& clear = settings.clearColor;
    const rhi::ClearColor clearColor{clear.r, clear.g, clear.b, clear.a};

    // 24. Bloom; a source too small for it, or no pipelines, leaves the tonemap without bloom.
    rg::RGHandle bloom = hdr;
    float bloomIntensity = 0.0f;
    if (m_bloom && settings.bloomEnabled && settings.bloomIntensity > 0.0f)
    {
        const rg::RGHandle mip = m_bloom->DeclareBloom(m_graph, hdr, view.Width(), view.Height(),
                                                       settings.bloomThreshold, settings.bloomKnee);
        if (mip.IsValid())
        {
            bloom = mip;
            bloomIntensity = settings.bloomIntensity;
        }
    }

    // 25. FXAA (never together with TAA) reads the tonemapped image from an intermediate.
    const bool fxaa = m_fxaa && settings.fxaaEnabled && !settings.taaEnabled;
    rg::RGHandle tonemapTarget = colour;
    if (fxaa)
        tonemapTarget = m_graph.CreateTransient(u8"post.ldr", RenderSized(format, view, 1));

    // 26. The adapted exposure; without it the record stays off with its defaults.
    TonemapAutoExposure autoExposure;
    if (settings.autoExposure && m_exposurePass)
    {
        const ExtractedScene* scene = view.Scene();
        const ExposureResult measured = m_exposurePass->DeclareExposure(
            m_graph, hdr, slot, m_frameIndex, viewportScale, viewportOffset, m_deltaSeconds,
            settings.autoExposureSpeed, scene ? scene->SceneSerial() : 0);
        autoExposure.enabled = measured.view != nullptr;
        autoExposure.exposure = measured.exposure;
        autoExposure.view = measured.view;
        autoExposure.viewKey = measured.viewKey;
        autoExposure.key = settings.autoExposureKey;
        autoExposure.minExposure = settings.autoExposureMin;
        autoExposure.maxExposure = settings.autoExposureMax;
    }

    // 27. Grading, and the AO texture when the debug view shows it.
    TonemapGrading grading;
    grading.lut = settings.gradingLut;
    grading.lutId = settings.gradingLutId;
    grading.lutSize = settings.gradingLutSize;
    grading.intensity = settings.gradingIntensity;
    m_tonemap->DeclareTonemap(m_graph, hdr, bloom, ao.IsValid() ? ao : hdr, tonemapTarget, firstUse || scaled || fxaa,
                              clearColor, format, int32_t(view.ViewportX()), int32_t(view.ViewportY()),
                              view.ViewportWidth(), view.ViewportHeight(), m_frameIndex, v, m_exposure, bloomIntensity, viewportScale,
                              viewportOffset, 0.0f, showAo, settings.tonemapAgx != 0, settings.taaEnabled == 0, autoExposure,
                              grading, false);

    // 28. World-space UI after tonemapping.
    m_forward.DeclarePostTonemapUI(view, *m_registry, m_graph, m_frameIndex, v, tonemapTarget, depth, format,
                                   viewProj, prevViewProj);

    // 29. FXAA from the intermediate into the view's colour target.
    if (fxaa)
        m_fxaa->DeclareFxaa(m_graph, tonemapTarget, colour, firstUse || scaled, clearColor, format,
                            int32_t(view.ViewportX()), int32_t(view.ViewportY()), view.ViewportWidth(),
                            view.ViewportHeight(), m_frameIndex, v, {1.0f / renderWidth, 1.0f / renderHeight},
                            viewportScale, viewportOffset, settings.fxaaSubpixel);

    // 30. The switched-on debug view without a texture name shows the scene colour itself.
    if (m_debugBlit && settings.debugView.enabled && settings.debugView.name.Size() == 0)
        m_debugBlit->DeclareDebugBlit(m_graph, sceneColour, colour, format, int32_t(view.ViewportX()),
                                      int32_t(view.ViewportY()), view.ViewportWidth(), view.ViewportHeight(),
                                      m_frameIndex, v, float(view.Width()), float(view.Height()), false,
                                      ViewDebugView{});
}

// 35. A view rendered at its own size is copied, scaled and cropped, into its real target.
void RenderFrame::DeclareScaledOutput(RenderView& view, uint32_t v, rg::RGHandle target, rg::RGHandle scene,
                                      bool firstUse)
{
    const core::Float4 crop = view.Settings().sceneSize.crop;
    m_tonemap->DeclareTonemap(m_graph, scene, scene, scene, target, firstUse, {0.0f, 0.0f, 0.0f, 1.0f},
                              view.TargetFormat(), int32_t(view.OutputViewportX()), int32_t(view.OutputViewportY()),
                              view.OutputViewportWidth(), view.OutputViewportHeight(), m_frameIndex, v, 1.0f, 0.0f,
                              {crop.z, crop.w}, {crop.x, crop.y}, 0.0f, false, false, false, TonemapAutoExposure{},
                              TonemapGrading{}, true);
}

rhi::TextureFormat PickStencilFormat(rhi::Device& device)
{
    // A small attachment actually made answers for the device; a support query may promise more.
    for (const rhi::TextureFormat candidate : {rhi::TextureFormat::Depth24PlusStencil8,
                                               rhi::TextureFormat::Depth32FloatStencil8, rhi::TextureFormat::Stencil8})
    {
        rhi::Texture* probe = nullptr;
        if (device.CreateTexture(rhi::TextureDesc::DepthBuffer(candidate, 4, 4), probe) == rhi::kStatusOk && probe)
        {
            device.DestroyTexture(probe);
            return candidate;
        }
    }
    return rhi::TextureFormat::Undefined;
}

rhi::TextureFormat RenderFrame::PickStencilFormat()
{
    if (!m_pickStencilResolved)
    {
        m_pickStencilResolved = 1;
        m_pickStencilFormat = render::PickStencilFormat(*m_device);
    }
    return m_pickStencilFormat;
}

void RenderFrame::DeclareSceneOverlays(const RenderView& view, uint32_t v, rg::RGHandle colour,
                                       const core::Float4x4& viewProj)
{
    (void)v;
    if (!m_sceneOverlays || m_sceneOverlays->IsEmpty() || view.Settings().sceneOverlays != 1)
        return;
    const rhi::TextureFormat stencilFormat = PickStencilFormat();
    rg::RGHandle depthStencil;
    if (stencilFormat != rhi::TextureFormat::Undefined)
        depthStencil = m_graph.CreateTransient(u8"scene.overlay.ds", RenderSized(stencilFormat, view, 1));
    SceneOverlayView record;
    record.sceneKey = view.SceneKey();
    record.viewProj = viewProj;
    record.cameraPosition = view.Camera().position;
    record.viewportX = view.ViewportX();
    record.viewportY = view.ViewportY();
    record.viewportWidth = view.ViewportWidth();
    record.viewportHeight = view.ViewportHeight();
    record.width = view.Width();
    record.height = view.Height();
    record.colorFormat = view.TargetFormat();
    record.depthStencilFormat = stencilFormat;
    record.frameIndex = m_frameIndex;
    const core::Array<ISceneOverlay*>* overlays = m_sceneOverlays;
    m_graph.AddPass(u8"scene.overlay", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        builder.SetColorTarget(0, colour, rhi::LoadOp::Load, rhi::StoreOp::Store);
        if (depthStencil.IsValid())
            builder.SetDepthTarget(depthStencil, rhi::LoadOp::Clear, rhi::StoreOp::Discard, 0.0f, {},
                                   rhi::LoadOp::Clear, rhi::StoreOp::Discard, 0);
        builder.NeverCull();
        builder.SetExecute([overlays, record](rhi::RenderPassEncoder& encoder) {
            for (ISceneOverlay* overlay : *overlays)
                if (overlay)
                    overlay->Render(encoder, record);
        });
    });
}

} // namespace foundation::render
