#pragma once

// RenderFrame: the backend-neutral frame renderer. It owns the forward pass, the render graph and
// the per-frame bookkeeping, borrows the long-lived pass objects (clusters, shadows, image-based
// lighting, sky, post effects, probes, picking, debug drawing; each may be null and its work is
// then left out), and turns the views added during a frame into one render graph that End
// declares and executes. Per view it keeps temporal history in one of eight slots.
//
// Scene rendering creates it once, pushes settings every frame, calls Begin, AddView per camera
// and End. Everything runs on the render thread; nothing is locked. The scenes, targets and debug
// lists handed to AddView must stay alive until End returns.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Render/ForwardPass.h"
#include "Foundation/Render/Renderer.h"
#include "Foundation/Render/SsrPass.h"
#include "Foundation/Render/Views.h"
#include "Foundation/RenderApi/Overlays.h"
#include "Foundation/RenderApi/ViewRecords.h"
#include "Foundation/RenderGraph/Graph.h"

#include <cstdint>

namespace foundation::render {

namespace debug {
class DebugDraw;
}

// The pass objects of their own subsystems; the frame renderer only borrows them.
class AoPass;
class BloomPass;
class ClusterSystem;
class DebugBlitPass;
class DebugDrawPass;
class DecalPass;
class ExposurePass;
class FxaaPass;
class IBLSystem;
class MsaaResolvePass;
class PickSystem;
class ReflectionProbeSystem;
class ShadowSystem;
class SkyPass;
class SsgiPass;
class TaaPass;
class TonemapPass;
struct PickRect;

// The combined depth-stencil format overlay passes use: the first of combined depth and stencil,
// 32-bit float depth with stencil and stencil only that the device can make a small attachment
// of; Undefined when none.
rhi::TextureFormat PickStencilFormat(rhi::Device& device);

class RenderFrame
{
public:
    static constexpr uint32_t kHistorySlots = 8;
    // The history key of a view without one: this or-ed with the view index.
    static constexpr uint64_t kUnkeyedHistory = 0xFFFFFFFF00000000ull;

    // One tile of the local shadow atlas to render this frame.
    struct SceneShadowCtx;
    struct AtlasDraw
    {
        core::Float4x4 viewProj = core::Float4x4::Identity();
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
        core::Float3 lightPosition;
        float range = 0.1f;
        SceneShadowCtx* ctx = nullptr;
    };

    // The shadow casters of one distinct scene of the frame, shared by every cascade and atlas
    // tile of it. Contexts are reused by position every frame, so the bounds history compares a
    // slot with the same slot's scene of the last frame.
    struct SceneShadowCtx
    {
        explicit SceneShadowCtx(core::IAllocator& allocator) noexcept
            : casterDraws(allocator), casterSpheres(allocator), movingSpheres(allocator),
              previousMovingSpheres(allocator), casterBounds{core::HashMap<uint64_t, core::Float4>(allocator),
                                                             core::HashMap<uint64_t, core::Float4>(allocator)},
              sceneStaticTiles(allocator), redrawTiles(allocator), redrawCountdown(allocator)
        {
        }
        const ExtractedScene* scene = nullptr;
        core::Array<DrawItem> casterDraws; // sorted
        core::Array<core::Float4> casterSpheres; // centre xyz, radius w; one per caster draw
        core::Array<core::Float4> movingSpheres;
        core::Array<core::Float4> previousMovingSpheres;
        uint64_t movingCasterCount = 0;
        core::HashMap<uint64_t, core::Float4> casterBounds[2];
        uint32_t currentBounds = 0;
        // The static local-shadow cache: the scene's static tiles, those owed a redraw this frame
        // and the redraws each still owes, with what the cache was last reset for.
        core::Array<AtlasDraw> sceneStaticTiles;
        core::Array<AtlasDraw> redrawTiles;
        core::Array<uint32_t> redrawCountdown;
        uint64_t staticSignature = 0;
        const ExtractedScene* staticScene = nullptr;
        uint32_t staticTileBase = 0;
        uint32_t localShadowBase = 0;
        const void* ibl = nullptr;
    };
    struct ViewShadowDebug
    {
        uint8_t hasCascades = 0;
        uint8_t mapBound = 0;
        uint32_t localShadowBase = 0;
    };

    // Makes the screen-space passes the frame was not given when a view first asks for one, so a
    // game whose views use none never builds their pipelines. Each returns the pass, or null when
    // it cannot be made (then the frame leaves that work out, as without the pass).
    class OnDemandPasses
    {
    public:
        virtual ~OnDemandPasses() = default;
        virtual TaaPass* MakeTaa() = 0;
        virtual AoPass* MakeAo() = 0;
        virtual SsrPass* MakeSsr() = 0;
        virtual SsgiPass* MakeSsgi() = 0;
    };

    RenderFrame(core::IAllocator& allocator, rhi::Device& device, RendererRegistry& registry, uint32_t framesInFlight,
                ClusterSystem* clusters = nullptr, TonemapPass* tonemap = nullptr, ShadowSystem* shadows = nullptr,
                IBLSystem* ibl = nullptr, SkyPass* sky = nullptr, BloomPass* bloom = nullptr, TaaPass* taa = nullptr,
                AoPass* ao = nullptr, FxaaPass* fxaa = nullptr, ExposurePass* exposure = nullptr,
                DebugBlitPass* debugBlit = nullptr);
    ~RenderFrame();
    RenderFrame(const RenderFrame&) = delete;
    RenderFrame& operator=(const RenderFrame&) = delete;

    void SetDecal(DecalPass* decals) noexcept { m_decals = decals; }
    // Null: only the passes given are used. The maker outlives the frame's use of it.
    void SetOnDemandPasses(OnDemandPasses* maker) noexcept { m_onDemand = maker; }
    void SetSsr(SsrPass* ssr) noexcept { m_ssr = ssr; }
    void SetSsgi(SsgiPass* ssgi) noexcept { m_ssgi = ssgi; }
    // Whether SSR is on frame-wide (kept for callers: each view carries its own switch) and the
    // tuning every view's reflections start from.
    void SetSsrParams(bool enabled, const SsrPass::Params& params) noexcept
    {
        m_ssrEnabled = enabled ? 1 : 0;
        m_ssrParams = params;
    }
    void SetMsaaResolve(MsaaResolvePass* resolve) noexcept { m_msaaResolve = resolve; }
    void SetPick(PickSystem* pick) noexcept { m_pick = pick; }
    void SetProbes(ReflectionProbeSystem* probes) noexcept { m_probes = probes; }
    void SetDebug(DebugDrawPass* pass, const debug::DebugDraw* world, const debug::DebugDraw* screen) noexcept
    {
        m_debugPass = pass;
        m_worldDebug = world;
        m_screenDebug = screen;
    }
    // The caller's overlay list, read every frame; null for none.
    void SetSceneOverlays(const core::Array<ISceneOverlay*>* overlays) noexcept { m_sceneOverlays = overlays; }
    void SetBloom(float intensity, float threshold, float knee) noexcept;
    void SetTaa(bool enabled, float blend, float varianceGamma, float tuning) noexcept;
    void SetAo(AoMode mode, float strength, float radius, float intensity, int32_t debugView) noexcept;
    void SetFxaa(bool enabled, float subpixel) noexcept;
    void SetExposure(float exposure) noexcept { m_exposure = exposure; }
    void SetDeltaSeconds(float seconds) noexcept { m_deltaSeconds = seconds; }
    void SetInstanceSharing(bool on) noexcept { m_instanceSharing = on ? 1 : 0; }
    void SetViewCulling(bool on) noexcept { m_viewCulling = on ? 1 : 0; }
    // The previous time becomes the current one's.
    void SetTime(float seconds) noexcept;
    float TimeSeconds() const noexcept { return m_time; }

    bool InstanceSharing() const noexcept { return m_instanceSharing != 0; }
    bool ViewCulling() const noexcept { return m_viewCulling != 0; }
    rendergraph::RenderGraph& Graph() noexcept { return m_graph; }
    ForwardPass& Forward() noexcept { return m_forward; }
    uint32_t ViewCount() const noexcept { return m_views.ActiveCount(); }
    const RenderViewPool& Views() const noexcept { return m_views; }
    uint32_t FrameCounter() const noexcept { return m_frameCounter; }

    void EnableGpuProfiling() { m_graph.EnableGpuProfiling(); }

    // Opens a frame: the encoder is used until End.
    void Begin(rhi::CommandEncoder& encoder, uint32_t frameIndex);
    // A view of `scene` for this frame with its draw list built (culled when the settings and the
    // frame both allow it); null only when no view can be made.
    RenderView* AddView(const ExtractedScene& scene, const ViewCamera& camera, const ViewSettings& settings,
                        rhi::TextureView* target, rhi::TextureFormat format, uint32_t width, uint32_t height,
                        const void* debugScene = nullptr, const void* sceneKey = nullptr,
                        const void* debugViewList = nullptr);
    // Declares the frame's passes, executes the graph and closes the frame; nothing without Begin.
    void End();

    // The temporal history slot of a view (key 0: keyed by the view index); `isNew` when the slot
    // was (re)assigned, so its history must be dropped.
    uint32_t HistorySlotFor(uint64_t key, uint32_t viewIndex, bool& isNew);
    void CullStats(uint32_t& culled, uint32_t& total) const;
    // The graph's GPU pass times when profiling, then its CPU pass report.
    void ReadGpuProfile(core::String& out);
    // One row per distinct transient texture name of the frame's graph, first one wins.
    void CollectDebugResources(core::Array<DebugResourceInfo>& out) const;

    // Fills the context with the scene's shadow casters of this frame, sorted, and the spheres of
    // the casters that moved, appeared or disappeared since the slot's last frame.
    void BuildShadowCasterList(const ExtractedScene& scene, SceneShadowCtx& context);
    // 0 for null or a scene not rendered by the last End.
    uint64_t ShadowCasterCount(const ExtractedScene* scene) const noexcept;
    uint64_t MovingShadowCasterCount(const ExtractedScene* scene) const noexcept;
    // FNV-1a 64 over the static local shadow casters (0 for null).
    static uint64_t StaticCasterSignature(const ExtractedScene* scene) noexcept;
    // The depth-only draws of the casters seen by a shadow view: culled against `viewProj` (by
    // `spheres` when it has one per caster) or, without frustum culling, by the light's range.
    void RecordShadowCasters(rhi::RenderPassEncoder& encoder, core::Span<const DrawItem> casters,
                             const RendererRegistry& registry, const core::Float4x4& viewProj,
                             core::Float3 lightPosition, float lightRange, bool frustumCull,
                             core::Span<const core::Float4> spheres, const RenderView* view,
                             const ExtractedScene* scene);
    // The local shadow records of the last End, one per atlas tile (at most 64).
    core::Span<const GpuLocalShadow> LocalShadowEntries() const noexcept { return m_localShadows; }
    core::Span<const AtlasDraw> DynamicTiles() const noexcept { return m_dynamicTiles; }
    core::Span<const AtlasDraw> RedrawDraws() const noexcept { return m_redrawDraws; }
    // One record per view of the last End.
    core::Span<const ViewShadowDebug> ViewShadowInfo() const noexcept { return m_viewShadowDebug; }

    void RecordDepthPrepass(rhi::RenderPassEncoder& encoder, const RenderView& view, const RendererRegistry& registry,
                            uint32_t viewIndex);
    void RecordPickIds(rhi::RenderPassEncoder& encoder, const RenderView& view, const RendererRegistry& registry,
                       uint32_t viewIndex, const core::Float4x4& viewProj);
    // The plain-function form picking is given; the rectangle is not used.
    static void RecordPickIdsThunk(void* frame, rhi::RenderPassEncoder& encoder, const core::Float4x4& viewProj,
                                   const PickRect& rect, const void* view);

    // The sample count the view's targets were made with this frame (1 for an unknown view).
    uint8_t ViewSamples(uint32_t viewIndex) const noexcept;
    // The history matrices of a slot, as the last End left them.
    core::Float4x4 HistoryViewProj(uint32_t slot) const noexcept;

private:
    struct HistorySlot
    {
        uint64_t key = 0;
        uint32_t lastFrame = 0;
        uint8_t used = 0;
    };
    // What the frame knows about one distinct scene of its views.
    struct SceneContext
    {
        const ExtractedScene* scene = nullptr;
        uint32_t casterDraws = 0;
        uint32_t localShadowBase = 0;
        const void* ibl = nullptr;
        SceneShadowCtx* shadow = nullptr; // the owned context of the same position
    };
    // A colour target imported this frame.
    struct FrameTarget
    {
        rhi::TextureView* view = nullptr;
        rendergraph::RGHandle handle;
        uint32_t outputWidth = 0;
        uint32_t outputHeight = 0;
        rhi::TextureFormat format = rhi::TextureFormat::Undefined;
    };

    void TakeSceneContexts();
    // Frame steps 4 and 5: the cascade texture and the caster lists.
    void PrepareShadows(rhi::TextureView*& sampleView, uint64_t& generation);
    // Frame step 6: atlas tiles, local shadow records and the static cache. The atlas view, or null.
    rhi::TextureView* AssignLocalShadowTiles();
    // Frame step 18: the atlas import and its tile passes; marks every binding.
    void DeclareAtlasPasses();
    void DeclareAtlasTilePass(rendergraph::RGHandle atlas, uint32_t layer, const core::Array<AtlasDraw>& tiles);
    // Frame steps 19 and 20: the shadow map import, the bindings and the cascade passes.
    void DeclareShadowPasses(rhi::TextureView* sampleView);
    void DeclareCascades(uint32_t v, rendergraph::RGHandle shadowMap);
    void NotifyRenderers(rhi::TextureView* shadowMap, uint64_t shadowGeneration, uint64_t atlasGeneration);
    void DeclareView(uint32_t v);
    // Asks the on-demand maker for the passes the view's settings turn on and the frame lacks.
    void EnsureViewPasses(const ViewSettings& settings);
    bool ViewNeedsDepth(const RenderView& view, uint8_t samples) const;
    bool ViewNeedsTonemap(const RenderView& view) const;
    void DeclareHdrChain(RenderView& view, uint32_t v, rendergraph::RGHandle colour, bool firstUse, bool scaled,
                         rendergraph::RGHandle& depth, rendergraph::RGHandle normal, rendergraph::RGHandle velocity,
                         rendergraph::RGHandle material, rendergraph::RGHandle albedo,
                         const core::Float4x4& viewProj, const core::Float4x4& prevViewProj, core::Float2 jitter,
                         core::Float2 prevJitter, uint8_t samples, uint32_t slot, const ClusterBinding& clusters);
    IblBinding ViewIbl(uint32_t v) const;
    IblBinding ContextIbl(const void* context) const;
    uint64_t ViewProbeRange(const RenderView& view) const;
    // 21. One queued probe capture: six faces, then the blit and the prefilter.
    void DeclareProbeCapture();
    void DeclareViewSky(const RenderView& view, uint32_t v, const IblBinding& ibl, rendergraph::RGHandle colour,
                        rendergraph::RGHandle velocity, rendergraph::RGHandle depth, rhi::TextureFormat format,
                        const core::Float4x4& viewProj, const core::Float4x4& prevViewProj, core::Float2 jitter,
                        core::Float2 prevJitter, uint8_t samples);
    void DeclareScaledOutput(RenderView& view, uint32_t v, rendergraph::RGHandle target, rendergraph::RGHandle scene,
                             bool firstUse);
    void DeclareSceneOverlays(const RenderView& view, uint32_t v, rendergraph::RGHandle colour,
                              const core::Float4x4& viewProj);
    void DeclareViewDebug(const RenderView& view, uint32_t v, rendergraph::RGHandle colour, rendergraph::RGHandle depth,
                          const core::Float4x4& viewProj, uint64_t viewResources);
    void DeclareNamedDebugView(const RenderView& view, uint32_t v, rendergraph::RGHandle colour,
                               uint64_t viewResources);
    rhi::TextureFormat PickStencilFormat();
    void RollHistory();
    template <typename T>
    static void StoreHistory(core::Array<T>& values, uint32_t slot, const T& value);

    core::IAllocator* m_allocator;
    RendererRegistry* m_registry;
    ForwardPass m_forward;
    rendergraph::RenderGraph m_graph;
    ClusterSystem* m_clusters;
    TonemapPass* m_tonemap;
    ShadowSystem* m_shadows;
    IBLSystem* m_ibl;
    SkyPass* m_sky;
    BloomPass* m_bloom;
    TaaPass* m_taa;
    AoPass* m_ao;
    FxaaPass* m_fxaa;
    DecalPass* m_decals = nullptr;
    SsrPass* m_ssr = nullptr;
    SsgiPass* m_ssgi = nullptr;
    OnDemandPasses* m_onDemand = nullptr;
    uint8_t m_ssrEnabled = 0;
    SsrPass::Params m_ssrParams;
    MsaaResolvePass* m_msaaResolve = nullptr;
    ReflectionProbeSystem* m_probes = nullptr;
    uint32_t m_captureCounter = 0;
    rendergraph::RGHandle m_probeArrayHandle;
    uint8_t m_probeArrayValid = 0;
    RenderView m_captureViews[6];
    DebugDrawPass* m_debugPass = nullptr;
    const debug::DebugDraw* m_worldDebug = nullptr;
    const debug::DebugDraw* m_screenDebug = nullptr;
    rhi::Device* m_device;
    const core::Array<ISceneOverlay*>* m_sceneOverlays = nullptr;
    rhi::TextureFormat m_pickStencilFormat = rhi::TextureFormat::Undefined;
    uint8_t m_pickStencilResolved = 0;
    float m_exposure = 1.0f;
    float m_time = 0.0f;
    float m_prevTime = 0.0f;
    uint8_t m_fxaaEnabled = 0;
    float m_fxaaSubpixel = 0.75f;
    uint8_t m_instanceSharing = 1;
    uint8_t m_viewCulling = 1;
    AoMode m_aoMode = AoMode::Off;
    int32_t m_aoDebugView = 0;
    float m_aoStrength = 0.6f;
    float m_aoRadius = 0.5f;
    float m_aoIntensity = 1.0f;
    float m_bloomIntensity = 0.05f;
    float m_bloomThreshold = 1.0f;
    float m_bloomKnee = 0.6f;
    uint8_t m_taaEnabled = 0;
    float m_taaBlend = 0.97f;
    float m_taaVarianceGamma = 1.25f;
    float m_taaTuning = 0.03125f;
    ExposurePass* m_exposurePass;
    DebugBlitPass* m_debugBlit;
    float m_deltaSeconds = 1.0f / 60.0f;
    uint32_t m_jitterIndex = 0;
    uint32_t m_frameCounter = 0;
    uint8_t m_jitterApplied = 0;
    core::Array<core::Float4x4> m_historyPrevViewProj;
    core::Array<core::Float4x4> m_historyViewProj;
    core::Array<core::Float2> m_historyPrevJitter;
    core::Array<core::Float2> m_historyJitter;
    HistorySlot m_historySlots[kHistorySlots];
    core::Array<ResolvedDraw> m_depthResolved;
    core::Array<ResolvedDraw> m_pickResolved;
    PickSystem* m_pick = nullptr;
    core::Array<SceneContext> m_sceneContexts;
    core::Array<core::UniquePtr<SceneShadowCtx>> m_shadowContexts; // only grows
    core::Array<ViewShadowDebug> m_viewShadowDebug;
    core::Array<DrawItem> m_casterSelection;
    core::Array<ResolvedDraw> m_shadowResolved;
    uint32_t m_sceneContextsTaken = 0;
    core::Array<uint32_t> m_viewScene; // per view: its scene context, all ones for none
    core::Array<uint8_t> m_viewSamples;
    core::Array<ShadowBinding> m_bindings;
    core::Array<GpuLocalShadow> m_localShadows;
    core::Array<AtlasDraw> m_dynamicTiles;
    core::Array<AtlasDraw> m_staticTiles;
    core::Array<AtlasDraw> m_redrawDraws;
    rhi::TextureView* m_atlasView = nullptr; // this frame's, null without tiles
    core::Array<FrameTarget> m_targets;
    uint64_t m_firstViewResources = 0; // graph resources that existed before the first view
    RenderViewPool m_views;
    core::Array<DrawItem> m_drawScratch;
    rhi::CommandEncoder* m_encoder = nullptr;
    uint32_t m_frameIndex = 0;
};

} // namespace foundation::render
