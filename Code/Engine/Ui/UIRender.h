#pragma once

// UISubsystem::RenderState: what drawing the game UI needs on the GPU. It owns a shader host of
// its own over the data root (pack or compiler, picked automatically), borrows the six vector
// shaders from it, keeps the one VGContext every UI draw clears and refills, and one VGRenderer
// per kind of target (colour format, stencil on or off, sample count), made at first use and kept
// for the render state's life. The stencil format is the device's first stencil-capable format;
// Undefined turns stencil fills off everywhere.
//
// It also keeps the off-screen targets of render-texture canvases and world panels (CanvasTarget):
// made and resized on demand by UISubsystem::RenderCanvasTextures, destroyed by its sweep in the
// first frame that does not reach them, and with the render state. The device is waited for until
// idle before any of their textures goes, so no frame in flight still samples them.
//
// Made by UISubsystem::EnsureRenderReady with the subsystem's "GameUI" allocator and destroyed by
// OnShutdown or the subsystem's destructor; the device is borrowed and outlives it. Destruction
// waits for the device once, so no frame in flight still reads the renderers' buffers or the canvas
// targets. Main thread only.

#include "Engine/Ui/UISubsystem.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Scene/Entity.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vg/VGContext.h"
#include "Foundation/VgRenderer/VGRenderer.h"

#include <cstdint>

namespace foundation::scene {
class Scene;
}

namespace engine::ui {

// What places one billboard view over its anchor for one scene view; the orientation and scale
// values are those of the billboard component (readers test for 1).
struct BillboardPlacement
{
    foundation::core::Float3 offset{0.0f, 0.0f, 0.0f};
    uint8_t orientation = 0; // 1: cylindrical (offset added unrotated to the translation), else screen
    uint8_t scaleMode = 0;   // 1: by distance, else fixed
    float referenceDistance = 10.0f;
    float minScale = 0.5f;
    float maxScale = 2.0f;
};

class UISubsystem::RenderState
{
public:
    // One renderer per kind of target.
    struct FormatRenderer
    {
        foundation::rhi::TextureFormat colorFormat = foundation::rhi::TextureFormat::Undefined;
        bool stencil = false;
        uint32_t sampleCount = 1;
        foundation::core::UniquePtr<foundation::vg::renderer::VGRenderer> renderer;
        // The frame number at the renderer's last BeginFrame; 0 when made.
        uint64_t frameToken = 0;
    };

    // Shader modules in the order they are fetched and kept.
    enum Module : uint32_t
    {
        kVertex = 0,
        kSolid,
        kRadial,
        kDistanceField,
        kConic,
        kShadow,
        kModuleCount,
    };

    // What a canvas target is drawn for: a canvas and a world panel on one entity each get one of
    // their own, so neither resizes nor overwrites the other's.
    enum class CanvasTargetKind : uint8_t
    {
        Canvas = 0,
        WorldPanel = 1,
    };

    // The off-screen targets of one render-texture canvas or world panel, found by scene, entity
    // (index and generation) and kind. Every texture is 2D with one level and one layer and has a
    // view of the whole of it; each is null when absent.
    struct CanvasTarget
    {
        foundation::scene::Scene* scene = nullptr; // not owned; only compared
        foundation::scene::EntityHandle entity;
        CanvasTargetKind kind = CanvasTargetKind::Canvas;
        // "UICanvasTexture": single-sampled, render target and sampled; the texture handed out.
        foundation::rhi::Texture* colorTexture = nullptr;
        foundation::rhi::TextureView* colorView = nullptr;
        // "UICanvasStencil": only when the render state has a stencil format; at sampleCount.
        foundation::rhi::Texture* stencilTexture = nullptr;
        foundation::rhi::TextureView* stencilView = nullptr;
        // "UICanvasMsaa": 4 samples, render target only, resolved into the colour texture.
        foundation::rhi::Texture* msaaTexture = nullptr;
        foundation::rhi::TextureView* msaaView = nullptr;
        // 4 while the multisample texture and view exist, else 1.
        uint32_t sampleCount = 1;
        // Pixels the textures were made for.
        uint32_t width = 0;
        uint32_t height = 0;
        // rhi::ResourceState the colour texture was last left in; 0 (undefined) after creation.
        uint32_t colorState = 0;
        // 0 until the multisample texture's first transition, then 32 (render target) for good.
        uint32_t msaaState = 0;
        // Reached by the current RenderCanvasTextures.
        bool used = false;
    };

    RenderState(foundation::core::IAllocator& allocator, foundation::fonts::IFontService* fonts);
    // Waits for the device when one is set, then frees the canvas targets, the renderers, the
    // context and the host.
    ~RenderState();
    RenderState(const RenderState&) = delete;
    RenderState& operator=(const RenderState&) = delete;

    // The renderer for this kind of target, begun for `token` (one BeginFrame per token); null when
    // the "vg" shaders are missing or the renderer fails to initialise (tried again next time).
    foundation::vg::renderer::VGRenderer* RendererFor(foundation::rhi::TextureFormat format, uint64_t token,
                                                      int32_t frameIndex, bool stencil, uint32_t samples);

    // The target of (scene, entity, kind), made or remade at width x height (the caller keeps both
    // within the device's limits). A target of another size is remade after a device wait; one
    // that has its colour texture is returned as it is (the format is not compared). A new target
    // gets 4 samples when the device offers them and the multisample texture can be made, and a
    // stencil texture when the render state has a stencil format; either failing leaves it out.
    // Null when the colour texture or its view cannot be made: the record stays without textures
    // (tried again at the next call) until a sweep removes it. Null without a device.
    CanvasTarget* EnsureCanvasTarget(foundation::scene::Scene* scene, foundation::scene::EntityHandle entity,
                                     CanvasTargetKind kind, uint32_t width, uint32_t height,
                                     foundation::rhi::TextureFormat format);
    // Destroys the textures of the target at `index` (each view before its texture; the device
    // waited for first when `wait` is set and the target has its colour texture or view) and
    // removes the record, the others keeping their order. Nothing for an index past the count.
    void DestroyCanvasTarget(uint64_t index, bool wait);

    foundation::core::IAllocator& allocator;
    foundation::shaders::ShaderSystemHost shaderHost;
    // Borrowed; set once by EnsureRenderReady. A render state with a device counts as ready.
    foundation::rhi::Device* device = nullptr;
    // Borrowed from the shader host; each null when missing.
    foundation::rhi::ShaderModule* modules[kModuleCount] = {};
    foundation::vg::VGContext vg;
    foundation::core::Array<FormatRenderer> renderers;
    // In the order made; pointers into it last only until the next EnsureCanvasTarget.
    foundation::core::Array<CanvasTarget> canvasTargets;
    uint32_t framesInFlight = 2;
    foundation::rhi::TextureFormat stencilFormat = foundation::rhi::TextureFormat::Undefined;
};

} // namespace engine::ui
