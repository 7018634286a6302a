#pragma once

// RenderSubsystem: the engine subsystem that turns scenes into frames over the rhi device.
//
// The frame road, driven by the application once per frame on the main thread, in this order:
// BeginRendering once, RenderScene once per view, EndRendering once (the views are recorded then),
// RenderOverlays once over the final target. Without a frame renderer (IsReady false) the road does
// nothing and the application clears the target itself. The views are recorded through one render
// graph the subsystem owns (with one deletion slot per frame in flight): each target is imported
// with the states the caller gave, never the state recorded in its texture.
//
// What this renderer draws today: each view's background, the linear clear colour of its camera
// (the scene's primary camera, a caller's override, or the default), cleared over the whole target
// by the first view drawn into it in a frame; and the registered screen overlays. Meshes, sprites,
// lights, post-processing and shaders are not drawn yet.
//
// Shaders: from OnInit to OnShutdown the subsystem owns one ShaderSystemHost over its device and
// data file system (policy Auto: the data root's "Shaders" compiled at run time, or its cooked
// pack). BeginRendering pumps its hot reloads once per frame and waits for the device whenever a
// shader changed, so pipelines built from the old modules are out of use before owners rebuild.
//
// Materials: over the same span it owns one MaterialSystem (initialised with the device) and,
// when there is a shader system, one PipelineStateCache; BeginRendering ticks both, so what they
// replaced goes once no frame in flight can read it. Nothing draws materials yet.
//
// Ownership: the device and the data file system belong to the host and outlive the subsystem;
// overlays belong to their registrants and unregister before they go. Main thread only.

#include "Engine/Render/Camera.h"
#include "Engine/Render/Overlay.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Runtime/Subsystem.h"

#include <cstdint>

namespace foundation::rhi {
class Device;
class CommandEncoder;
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
class ShaderSystemHost;
} // namespace foundation::shaders
namespace foundation::materials {
class MaterialSystem;
class PipelineStateCache;
} // namespace foundation::materials
namespace foundation::script {
class IScriptContext;
}

namespace engine::render {

class RenderSubsystem final : public foundation::runtime::Subsystem
{
public:
    // The clear colour of a view whose scene has no usable camera (linear).
    static constexpr core::Color kDefaultClear{0.127f, 0.3f, 0.846f, 1.0f};

    // Nothing is created on the GPU here; framesInFlight 0 counts as 1.
    RenderSubsystem(core::IAllocator& allocator, rhi::Device& device, uint32_t framesInFlight,
                    foundation::vfs::IFileSystem& files);
    ~RenderSubsystem() override;

    int32_t UpdateOrder() const override { return foundation::runtime::update_order::kRender; }
    // Registers the render component reflection and creates the frame renderer, its graph and the
    // shader system host (a host that finds neither compiler nor pack is logged and kept unready).
    void OnInit() override;
    // Waits for the device and drops the frame renderer, its graph and the shader system host.
    void OnShutdown() override;

    rhi::Device& Device() const noexcept { return *m_device; }
    foundation::vfs::IFileSystem& Files() const noexcept { return *m_files; }
    uint32_t FramesInFlight() const noexcept { return m_framesInFlight; }
    bool IsReady() const noexcept { return m_ready; }
    uint64_t FrameCounter() const noexcept { return m_frameCounter; }
    // Views recorded by the last EndRendering.
    uint32_t LastViewCount() const noexcept { return m_lastViewCount; }

    // Global settings.
    void SetTime(float seconds) noexcept { m_time = seconds; }
    float TimeSeconds() const noexcept { return m_time; }
    // 0 is stored as 1; sets the override flag.
    void SetMsaaSamples(uint32_t samples) noexcept;
    uint32_t MsaaSamples() const noexcept { return m_msaaSamples; }
    // Below 2 always; more needs a multisample resolve pass, which this renderer does not have.
    bool SupportsMsaaSamples(uint32_t samples) const noexcept { return samples < 2; }
    // Whether a setter has asked for the global settings to apply to every view.
    bool SettingsOverride() const noexcept { return m_override; }

    // The frame road.
    void BeginRendering(rhi::CommandEncoder& encoder, uint32_t frameIndex);
    void RenderScene(foundation::scene::Scene& scene, rhi::TextureView* target, rhi::TextureFormat format,
                     uint32_t width, uint32_t height, ViewportRect viewport, const CameraOverride* camera,
                     const TargetState& targetState, const ViewPostOverride* post, const void* viewKey,
                     const ViewDebugView* debugView, const SceneSize& sceneSize);
    void EndRendering();
    void RenderOverlays(rhi::CommandEncoder& encoder, rhi::TextureView* target, rhi::TextureFormat format,
                        uint32_t width, uint32_t height, uint32_t frameIndex);

    // Kept in ascending OverlayOrder, equal orders in registration order; null and repeats ignored.
    void RegisterOverlay(IScreenOverlay* overlay);
    void UnregisterOverlay(IScreenOverlay* overlay);
    uint64_t ScreenOverlayCount() const noexcept { return m_screenOverlays.Size(); }

    // Nothing before OnInit; otherwise waits for the device, switches GPU pass timing on (it stays
    // on) and appends the last frame's GPU pass report, when there was a timed frame, and the CPU
    // pass report.
    void BuildGpuProfileReport(core::String& out);

    // The shader system host after OnInit, else null; its System() is null when it found neither a
    // compiler nor a cooked pack.
    foundation::shaders::ShaderSystemHost* ShaderHost() const noexcept { return m_shaderHost; }
    // The shader system every renderer asks for variants, or null.
    foundation::shaders::ShaderSystem* Shaders() const noexcept;

    // The material system and the pipeline cache after OnInit, else null.
    foundation::materials::MaterialSystem* Materials() const noexcept { return m_materials; }
    foundation::materials::PipelineStateCache* Pipelines() const noexcept { return m_pipelines; }

    // The frame's graph after OnInit, else null; for tools and tests.
    foundation::rendergraph::RenderGraph* Graph() const noexcept { return m_graph; }

    // Publishes "render.runtime": the address of a slot holding this subsystem's address.
    void ExposeToScript(foundation::script::IScriptContext& context);

private:
    void DestroyMaterials();

    struct PendingView
    {
        rhi::TextureView* target = nullptr;
        core::Color clear;
        TargetState state;
        uint32_t width = 0;
        uint32_t height = 0;
    };

    core::IAllocator* m_allocator;
    rhi::Device* m_device;
    foundation::vfs::IFileSystem* m_files;
    uint32_t m_framesInFlight;
    bool m_ready = false;
    void* m_scriptSlot = nullptr;
    float m_time = 0.0f;
    uint32_t m_msaaSamples = 1;
    bool m_override = false;
    core::Array<IScreenOverlay*> m_screenOverlays;
    // The frame in progress: the encoder between BeginRendering and EndRendering, and its views.
    rhi::CommandEncoder* m_encoder = nullptr;
    uint32_t m_frameIndex = 0;
    uint64_t m_frameCounter = 0;
    core::Array<PendingView> m_views;
    foundation::rendergraph::RenderGraph* m_graph = nullptr;
    uint32_t m_lastViewCount = 0;
    foundation::shaders::ShaderSystemHost* m_shaderHost = nullptr;
    foundation::materials::MaterialSystem* m_materials = nullptr;
    foundation::materials::PipelineStateCache* m_pipelines = nullptr;
};

} // namespace engine::render
