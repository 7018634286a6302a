#pragma once

// RenderSubsystem: the engine subsystem that owns the renderer and turns scenes into frames over
// the rhi device.
//
// Start-up (OnInit, once): the render component reflection, the shader system host (automatic
// policy), the pipeline cache, the material system, the mesh renderer (registered first, so its
// renderer id is 0), the retire queue every pass shares, then every pass and system, and last the
// frame renderer over whatever of them exists. A pass or system that cannot be made stays null and
// the frame leaves its work out; without a shader system, material system or mesh renderer there
// is no frame renderer and the subsystem stays not ready. OnShutdown drains the device and destroys
// everything in the reverse of its dependencies; what is left goes with the destructor.
//
// The frame road, driven by the application once per frame on the main thread, in this order:
// BeginRendering once, RenderScene once per view, EndRendering once (the frame's render graph is
// declared and executed then), RenderOverlays once over the final target. Each scene is extracted
// once per frame and shared by all its views. Without a frame renderer (IsReady false) the road
// does nothing and the application clears the target itself.
//
// Global post settings: every setter except those of time, AO debug view, instance sharing, view
// culling and TAA motion scale also sets the override flag, which is never cleared; with it set
// every view takes the global settings instead of its scene's post-processing settings.
//
// Debug drawing: a world-space and a screen buffer for the whole frame, one buffer per scene and
// one per view key, each its own allocation so that a reference taken from DebugScene or DebugView
// stays put while other keys are added. EndRendering empties all of them.
//
// Ownership: the device and the data file system belong to the host and outlive the subsystem;
// overlays and providers belong to their registrants and unregister before they go (a scene's
// providers go with the scene). Main thread only.

#include "Engine/Render/Camera.h"
#include "Engine/Render/Overlay.h"
#include "Engine/Render/PipelineCacheStore.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Memory/MemoryTag.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Render/DebugDraw.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Render/PickSystem.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/SsgiPass.h"
#include "Foundation/Render/SsrPass.h"
#include "Foundation/Render/Renderer.h"
#include "Foundation/RenderApi/Overlays.h"
#include "Foundation/Runtime/Subsystem.h"
#include "Foundation/Scene/Manager.h"
#include "Foundation/ShadersSystem/Host.h"

#include <cstdint>

namespace foundation::rhi {
class Device;
class CommandEncoder;
class Texture;
class TextureView;
} // namespace foundation::rhi
namespace foundation::rendergraph {
class RenderGraph;
}
namespace foundation::vfs {
class IFileSystem;
}
namespace foundation::scene {
class Scene;
}
namespace foundation::shaders {
class ShaderSystem;
} // namespace foundation::shaders
namespace foundation::materials {
class MaterialSystem;
class PipelineStateCache;
} // namespace foundation::materials
namespace foundation::script {
class IScriptContext;
}
namespace foundation::render {
class MeshRenderer;
class SpriteRenderer;
} // namespace foundation::render

namespace engine::render {

struct PostProcessSettings;

using foundation::render::AoMode;
using foundation::render::DebugResourceInfo;
using foundation::render::IRenderDataProvider;
using foundation::render::ISceneOverlay;
using foundation::render::Renderer;

// The combined depth-stencil format overlay passes use (the frame renderer's own choice).
using foundation::render::PickStencilFormat;

// The parameters of screen-space reflections the subsystem hands to every frame.
using SsrParameters = foundation::render::SsrPass::Params;

class RenderSubsystem final : public foundation::runtime::Subsystem,
                              public foundation::render::ISceneRenderer,
                              public foundation::render::IScreenRenderer,
                              public foundation::scene::ISceneObserver
{
public:
    // The clear colour of a view whose scene has no usable camera (linear).
    static constexpr core::Color kDefaultClear{0.127f, 0.3f, 0.846f, 1.0f};

    struct SceneProvider
    {
        foundation::scene::Scene* scene = nullptr;
        IRenderDataProvider* provider = nullptr;
    };

    // Nothing is created on the GPU here; framesInFlight 0 counts as 1.
    RenderSubsystem(core::IAllocator& allocator, rhi::Device& device, uint32_t framesInFlight,
                    foundation::vfs::IFileSystem& files);
    ~RenderSubsystem() override;
    RenderSubsystem(const RenderSubsystem&) = delete;
    RenderSubsystem& operator=(const RenderSubsystem&) = delete;

    int32_t UpdateOrder() const override { return foundation::runtime::update_order::kRender; }
    void Update(float dt) override;
    void OnInit() override;
    // Registers for the destruction of scenes, so their providers and debug buffers go with them.
    void OnReady() override;
    // Drains the device and destroys the frame renderer, the passes and the shader system.
    void OnShutdown() override;

    // Scene observer, destroying stage.
    void OnDestroying(foundation::scene::Scene& scene) override;

    rhi::Device& Device() const noexcept { return *m_device; }
    foundation::vfs::IFileSystem& Files() const noexcept { return *m_files; }
    uint32_t FramesInFlight() const noexcept { return m_framesInFlight; }
    foundation::render::GpuRetireQueue& RetireQueue() noexcept { return m_retire; }
    foundation::render::debug::DebugDraw& DebugGlobal() noexcept { return m_debugGlobal; }
    foundation::render::debug::DebugDraw& DebugScreen() noexcept { return m_debugScreen; }
    // True when the frame renderer exists.
    bool IsReady() const noexcept { return m_frame.Get() != nullptr; }
    // The mesh renderer's id; 0 when there is none.
    uint32_t MeshRendererId() const noexcept;
    uint64_t FrameCounter() const noexcept { return m_frameCounter; }
    // Views added since the last BeginRendering.
    uint32_t LastViewCount() const noexcept;
    // The largest sample count scene views may use: the device's once a resolve pass exists, else 1.
    uint32_t MsaaCeiling() const noexcept { return m_msaaCeiling; }

    // Picking: a request for a rectangle {x, y, width, height} of the target of the next view whose
    // view key is `key`; 0 for a null key (the pick system is then not made). The other calls
    // answer false, false and nothing while there is no pick system.
    uint32_t RequestPick(const void* key, int32_t x, int32_t y, uint32_t width, uint32_t height);
    bool TryTakePickResult(uint32_t id, foundation::render::PickResult& out);
    bool IsPickPending(uint32_t id) const noexcept;
    void CancelPicks(const void* key);
    // Made on first use, with the retire queue.
    foundation::render::PickSystem& EnsurePickSystem();
    foundation::render::PickSystem* Picks() const noexcept { return m_pick; }

    // Registers with the renderer registry and returns the renderer's id (ids follow registration).
    uint32_t RegisterRenderer(Renderer& renderer);
    // Empties the renderer's slot (before its owner destroys it); the id is not reused, so draw
    // items still carrying it reach no renderer. The caller waits for the device first when the
    // renderer's objects may still be in use.
    void UnregisterRenderer(uint32_t id);
    // Every RenderScene of `scene` lets the provider add its render data, in registration order.
    void RegisterProvider(foundation::scene::Scene& scene, IRenderDataProvider& provider);
    core::Span<const SceneProvider> Providers() const noexcept { return m_providers; }

    // Global settings (see the top of this file for which set the override flag).
    void SetExposure(float linear) noexcept { m_exposure = linear, m_override = true; }
    float Exposure() const noexcept { return m_exposure; }
    void SetTime(float seconds) noexcept { m_time = seconds; }
    float TimeSeconds() const noexcept { return m_time; }
    void SetBloomEnabled(bool on) noexcept { m_bloomEnabled = on, m_override = true; }
    bool BloomEnabled() const noexcept { return m_bloomEnabled; }
    void SetAoMode(AoMode mode) noexcept { m_aoMode = mode, m_override = true; }
    AoMode GetAoMode() const noexcept { return m_aoMode; }
    void SetAoDebug(int32_t view) noexcept { m_aoDebug = view; }
    int32_t AoDebug() const noexcept { return m_aoDebug; }
    void SetAoStrength(float value) noexcept { m_aoStrength = value, m_override = true; }
    float AoStrength() const noexcept { return m_aoStrength; }
    void SetAoRadius(float value) noexcept { m_aoRadius = value, m_override = true; }
    float AoRadius() const noexcept { return m_aoRadius; }
    void SetAoIntensity(float value) noexcept { m_aoIntensity = value, m_override = true; }
    float AoIntensity() const noexcept { return m_aoIntensity; }
    void SetSsrEnabled(bool on) noexcept { m_ssrEnabled = on, m_override = true; }
    bool SsrEnabled() const noexcept { return m_ssrEnabled; }
    // 0 is stored as 1.
    void SetMsaaSamples(uint32_t samples) noexcept;
    uint32_t MsaaSamples() const noexcept { return m_msaaSamples; }
    SsrParameters& SsrParams() noexcept { return m_ssrParams; }
    void SetInstanceSharing(bool on) noexcept { m_instanceSharing = on; }
    bool InstanceSharing() const noexcept { return m_instanceSharing; }
    void SetViewCulling(bool on) noexcept { m_viewCulling = on; }
    bool ViewCulling() const noexcept { return m_viewCulling; }
    void SetFxaaEnabled(bool on) noexcept { m_fxaaEnabled = on, m_override = true; }
    bool FxaaEnabled() const noexcept { return m_fxaaEnabled; }
    void SetFxaaSubpixel(float value) noexcept { m_fxaaSubpixel = value, m_override = true; }
    float FxaaSubpixel() const noexcept { return m_fxaaSubpixel; }
    void SetTaaEnabled(bool on) noexcept { m_taaEnabled = on, m_override = true; }
    bool TaaEnabled() const noexcept { return m_taaEnabled; }
    void SetTaaBlend(float value) noexcept { m_taaBlend = value, m_override = true; }
    float TaaBlend() const noexcept { return m_taaBlend; }
    void SetTaaGamma(float value) noexcept { m_taaGamma = value, m_override = true; }
    float TaaGamma() const noexcept { return m_taaGamma; }
    void SetTaaMotionScale(float value) noexcept { m_taaMotionScale = value; }
    float TaaMotionScale() const noexcept { return m_taaMotionScale; }
    void SetBloomIntensity(float value) noexcept { m_bloomIntensity = value, m_override = true; }
    float BloomIntensity() const noexcept { return m_bloomIntensity; }
    void SetBloomThreshold(float value) noexcept { m_bloomThreshold = value, m_override = true; }
    float BloomThreshold() const noexcept { return m_bloomThreshold; }
    // Whether a setter has asked for the global settings to apply to every view.
    bool SettingsOverride() const noexcept { return m_override; }

    // Below 2 always; more needs the resolve pass, at most the ceiling and the device's support.
    bool SupportsMsaaSamples(uint32_t samples) const;
    void ViewCullStats(uint32_t& culled, uint32_t& total) const;

    // The frame road (ISceneRenderer).
    void BeginRendering(rhi::CommandEncoder& encoder, uint32_t frameIndex) override;
    void RenderScene(foundation::scene::Scene& scene, rhi::TextureView* target, rhi::TextureFormat format,
                     uint32_t width, uint32_t height, ViewportRect viewport, const CameraOverride* camera,
                     const TargetState& targetState, const ViewPostOverride* post, const void* viewKey,
                     const ViewDebugView* debugView, const SceneSize& sceneSize) override;
    void EndRendering() override;
    // Renders the scene's render-texture cameras due this frame into their textures, without post
    // effects; at most once per scene and frame, and never from inside one of those views.
    void RenderTargetCameras(foundation::scene::Scene& scene);
    void GetDebugResources(core::Array<DebugResourceInfo>& out) override;
    // Screen overlays (IScreenRenderer); see Overlays below.
    void RenderOverlays(rhi::CommandEncoder& encoder, rhi::TextureView* target, rhi::TextureFormat format,
                        uint32_t width, uint32_t height, uint32_t frameIndex) override;

    // Both lists are kept in ascending OverlayOrder, equal orders in registration order; null and
    // repeats are ignored, and unregistering what is not there changes nothing.
    void RegisterOverlay(ISceneOverlay* overlay) override;
    void UnregisterOverlay(ISceneOverlay* overlay) override;
    void RegisterOverlay(IScreenOverlay* overlay) override;
    void UnregisterOverlay(IScreenOverlay* overlay) override;
    core::Span<ISceneOverlay* const> SceneOverlays() const noexcept { return m_sceneOverlays; }
    core::Span<IScreenOverlay* const> ScreenOverlays() const noexcept { return m_screenOverlays; }
    uint64_t ScreenOverlayCount() const noexcept { return m_screenOverlays.Size(); }
    // The screen overlays' own depth-stencil, null until an overlay pass needed one.
    rhi::Texture* OverlayDepthStencil() const noexcept { return m_overlayDepth; }

    // The scene's (or view key's) debug buffer, made empty on first use; each stays where it is
    // until its scene is destroyed.
    foundation::render::debug::DebugDraw& DebugScene(foundation::scene::Scene& scene);
    // Whether DebugScene made the scene's buffer (and the scene was not destroyed since).
    bool HasDebugScene(const foundation::scene::Scene& scene) const noexcept { return m_debugScenes.Contains(&scene); }
    // How many debug primitives (segments, triangles, texts) scripts may queue for one scene in one
    // frame; past it their draws fail, and the first time is logged once.
    static constexpr uint64_t kDefaultScriptDebugPrimitiveLimit = 1u << 20;
    void SetScriptDebugPrimitiveLimit(uint64_t limit) noexcept { m_scriptDebugPrimitiveLimit = limit; }
    uint64_t ScriptDebugPrimitiveLimit() const noexcept { return m_scriptDebugPrimitiveLimit; }
    void NoteScriptDebugPrimitiveLimitReached();
    foundation::render::debug::DebugDraw& DebugView(const void* key);

    // An extracted scene from the pool, reset; the pool grows when all are in use this frame.
    foundation::render::ExtractedScene& AcquireScene();
    // The post block of a view from a scene's post-processing settings.
    static void ResolveScenePost(const PostProcessSettings& settings, ViewSettings& out);

    // Nothing before OnInit; otherwise waits for the device and appends the frame's GPU pass times
    // (when profiled) and its CPU pass report.
    void BuildGpuProfileReport(core::String& out);

    // The image-based lighting inputs; nothing without an image-based lighting system.
    void SetSkyEquirect(uint32_t width, uint32_t height, core::Span<const float> pixels);
    void SetSkyCubemap(uint32_t faceSize, core::Span<const uint8_t> data);

    // The shader system host (its System() is null before OnInit or when it failed to start).
    foundation::shaders::ShaderSystemHost* ShaderHost() noexcept { return Shaders() ? &m_shaderHost : nullptr; }
    foundation::shaders::ShaderSystem* Shaders() const noexcept { return m_shaders; }
    // The host itself, for set-up before OnInit (tools and tests naming the compiler library).
    foundation::shaders::ShaderSystemHost& ShaderHostSetup() noexcept { return m_shaderHost; }
    // Keeps the device's pipeline cache in `folder` between runs, tied to the shaders in use (see
    // PipelineCacheStore); after OnInit, before the first frame. It is written back at shutdown.
    void KeepPipelineCacheIn(core::StringView folder);
    const PipelineCacheStore& PipelineCacheFile() const noexcept { return m_pipelineCache; }
    foundation::materials::MaterialSystem* Materials() const noexcept { return m_materials.Get(); }
    foundation::materials::PipelineStateCache* Pipelines() const noexcept { return m_pipelines.Get(); }
    foundation::render::MeshRenderer* Meshes() const noexcept { return m_meshes.Get(); }
    foundation::render::SpriteRenderer* Sprites() const noexcept { return m_sprites.Get(); }
    foundation::render::RenderFrame* Frame() const noexcept { return m_frame.Get(); }
    // The frame renderer's graph after OnInit, else null; for tools and tests.
    foundation::rendergraph::RenderGraph* Graph() const noexcept;

    // Publishes "render.runtime": the address of a slot holding this subsystem's address.
    void ExposeToScript(foundation::script::IScriptContext& context);

private:
    template <typename T>
    T* Create(core::UniquePtr<T>& slot, T* made);
    // Drops the bloom, FXAA and exposure passes and the pointers borrowing them; the frame goes first.
    void ReleasePostPasses();
    // The view's own copy of the scene's snapshot when a draw in it samples the texture it renders
    // into (logged once per texture), else null.
    foundation::render::ExtractedScene* TargetViewScene(const foundation::scene::Scene& scene, const Texture& texture);
    void RetireOverlayDepth();
    void EnsureOverlayDepth(uint32_t width, uint32_t height);
    // The FNV-1a history key of a view (0 becomes 1).
    uint64_t HistoryKeyOf(const void* viewKey, const rhi::TextureView* target, const foundation::scene::Scene& scene,
                          ViewportRect viewport) const;

public:
    // The history key rule over its words: 64-bit FNV-1a over the view key, the target view (while
    // render-texture cameras render, else 0), the scene's serial and the viewport origin; 0 becomes 1.
    static uint64_t HistoryKey(uint64_t viewKey, uint64_t targetView, uint64_t sceneSerial, int32_t x,
                               int32_t y) noexcept;
    // The sample count a view gets for `requested`: at most the ceiling, halved until the device
    // supports it, and 1 once a count of 3 or less was refused.
    static uint32_t FallbackSamples(rhi::Device& device, uint32_t requested, uint32_t ceiling);

private:
    // 1.
    core::TaggedAllocator m_alloc;
    // 2.
    rhi::Device* m_device;
    foundation::vfs::IFileSystem* m_files;
    uint32_t m_framesInFlight;
    uint32_t m_msaaCeiling = 1;
    // 3.
    foundation::shaders::ShaderSystemHost m_shaderHost;
    foundation::shaders::ShaderSystem* m_shaders = nullptr;
    PipelineCacheStore m_pipelineCache;
    // 4. Passes whose classes are not part of the engine yet are borrowed pointers that stay null.
    core::UniquePtr<foundation::materials::PipelineStateCache> m_pipelines;
    core::UniquePtr<foundation::materials::MaterialSystem> m_materials;
    core::UniquePtr<foundation::render::MeshRenderer> m_meshes;
    core::UniquePtr<foundation::render::SpriteRenderer> m_sprites;
    core::UniquePtr<foundation::render::ClusterSystem> m_clusters;
    core::UniquePtr<foundation::render::TonemapPass> m_tonemap;
    foundation::render::ShadowSystem* m_shadows = nullptr;
    core::UniquePtr<foundation::render::ShadowSystem> m_shadowSystem; // owns m_shadows
    // 5.
    foundation::render::GpuRetireQueue m_retire;
    // 6.
    foundation::render::IBLSystem* m_ibl = nullptr;
    foundation::render::ReflectionProbeSystem* m_probes = nullptr;
    foundation::render::SkyPass* m_sky = nullptr;
    // The owners of the image-based lighting and sky objects the pointers above borrow.
    core::UniquePtr<foundation::render::IBLSystem> m_iblSystem;
    core::UniquePtr<foundation::render::SkyPass> m_skyPass;
    core::UniquePtr<foundation::render::ReflectionProbeSystem> m_probeSystem; // what m_probes borrows
    foundation::render::BloomPass* m_bloom = nullptr;
    foundation::render::TaaPass* m_taa = nullptr;
    foundation::render::AoPass* m_ao = nullptr;
    core::UniquePtr<foundation::render::TaaPass> m_taaPass; // what m_taa borrows
    core::UniquePtr<foundation::render::AoPass> m_aoPass;   // what m_ao borrows
    core::UniquePtr<foundation::render::SsrPass> m_ssr;
    foundation::render::SsgiPass* m_ssgi = nullptr;
    core::UniquePtr<foundation::render::SsgiPass> m_ssgiPass; // what m_ssgi borrows
    // TAA, AO, SSR and SSGI are made when a view first turns them on (each tried once): their
    // pipelines are a large part of the start-up of a game whose views use none of them.
    class OnDemandPasses final : public foundation::render::RenderFrame::OnDemandPasses
    {
    public:
        explicit OnDemandPasses(RenderSubsystem& owner) noexcept : m_owner(&owner) {}
        foundation::render::TaaPass* MakeTaa() override;
        foundation::render::AoPass* MakeAo() override;
        foundation::render::SsrPass* MakeSsr() override;
        foundation::render::SsgiPass* MakeSsgi() override;
        void Reset() noexcept { m_triedTaa = m_triedAo = m_triedSsr = m_triedSsgi = false; }

    private:
        RenderSubsystem* m_owner;
        bool m_triedTaa = false;
        bool m_triedAo = false;
        bool m_triedSsr = false;
        bool m_triedSsgi = false;
    };
    OnDemandPasses m_onDemand{*this};
    core::UniquePtr<foundation::render::MsaaResolvePass> m_msaaResolve;
    foundation::render::PickSystem* m_pick = nullptr;
    core::UniquePtr<foundation::render::PickSystem> m_pickSystem; // owns m_pick
    foundation::render::FxaaPass* m_fxaa = nullptr;
    core::UniquePtr<foundation::render::DebugBlitPass> m_debugBlit;
    // 7.
    core::Array<DebugResourceInfo> m_debugResources;
    // 8.
    foundation::render::ExposurePass* m_exposurePass = nullptr;
    core::UniquePtr<foundation::render::DecalPass> m_decals;
    core::UniquePtr<foundation::render::DebugDrawPass> m_debugPass;
    // The post passes this subsystem owns (the pointers above borrow them).
    core::UniquePtr<foundation::render::BloomPass> m_bloomPass;
    core::UniquePtr<foundation::render::FxaaPass> m_fxaaPass;
    core::UniquePtr<foundation::render::ExposurePass> m_exposureOwner;
    // 9. Each per-key buffer is its own allocation, so growing a map never moves a buffer.
    foundation::render::debug::DebugDraw m_debugGlobal;
    foundation::render::debug::DebugDraw m_debugScreen;
    core::HashMap<const foundation::scene::Scene*, core::UniquePtr<foundation::render::debug::DebugDraw>> m_debugScenes;
    uint64_t m_scriptDebugPrimitiveLimit = kDefaultScriptDebugPrimitiveLimit;
    bool m_scriptDebugLimitLogged = false;
    core::HashMap<const void*, core::UniquePtr<foundation::render::debug::DebugDraw>> m_debugViews;
    // 10.
    void* m_scriptSlot = nullptr;
    // 11.
    float m_exposure = 1.0f;
    float m_time = 0.0f;
    bool m_bloomEnabled = true;
    AoMode m_aoMode = AoMode::Off;
    int32_t m_aoDebug = 0;
    float m_aoStrength = 0.6f;
    float m_aoRadius = 0.5f;
    float m_aoIntensity = 1.0f;
    bool m_ssrEnabled = false;
    uint32_t m_msaaSamples = 1;
    SsrParameters m_ssrParams;
    bool m_instanceSharing = true;
    bool m_viewCulling = true;
    bool m_fxaaEnabled = false;
    float m_fxaaSubpixel = 0.75f;
    bool m_taaEnabled = false;
    float m_taaBlend = 0.97f;
    float m_taaGamma = 1.25f;
    float m_taaMotionScale = 0.03125f;
    float m_bloomIntensity = 0.05f;
    float m_bloomThreshold = 1.0f;
    float m_bloomKnee = 0.6f;
    bool m_override = false;
    // 12.
    foundation::render::RendererRegistry m_registry;
    // 13.
    core::Array<SceneProvider> m_providers;
    // 14.
    core::Array<ISceneOverlay*> m_sceneOverlays;
    core::Array<IScreenOverlay*> m_screenOverlays;
    // 15.
    rhi::Texture* m_overlayDepth = nullptr;
    rhi::TextureView* m_overlayDepthView = nullptr;
    uint32_t m_overlayWidth = 0;
    uint32_t m_overlayHeight = 0;
    rhi::TextureFormat m_overlayFormat = rhi::TextureFormat::Undefined;
    bool m_overlayFormatKnown = false;
    // 16.
    core::UniquePtr<foundation::render::RenderFrame> m_frame;
    // 17.
    core::Array<core::UniquePtr<foundation::render::ExtractedScene>> m_scenePool;
    uint32_t m_scenesUsed = 0;
    core::Array<const foundation::scene::Scene*> m_sceneOfEntry;
    uint64_t m_frameCounter = 0;
    core::Array<const foundation::scene::Scene*> m_targetCameraScenes;
    core::Array<TargetCameraView> m_targetCameras;
    foundation::render::ExtractedScene* m_targetViewScene = nullptr;
    core::Array<const Texture*> m_feedbackLogged;
    bool m_renderingTargetCameras = false;
    // 18.
    foundation::render::RenderContext m_context;
};

} // namespace engine::render
