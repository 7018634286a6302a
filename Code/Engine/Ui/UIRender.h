#pragma once

// UISubsystem::RenderState: what drawing the game UI needs on the GPU. It owns a shader host of
// its own over the data root (pack or compiler, picked automatically), borrows the six vector
// shaders from it, keeps the one VGContext every UI draw clears and refills, and one VGRenderer
// per kind of target (colour format, stencil on or off, sample count), made at first use and kept
// for the render state's life. The stencil format is the device's first stencil-capable format;
// Undefined turns stencil fills off everywhere.
//
// Made by UISubsystem::EnsureRenderReady with the subsystem's "GameUI" allocator and destroyed by
// OnShutdown or the subsystem's destructor; the device is borrowed and outlives it. Destruction
// waits for the device once, so no frame in flight still reads the renderers' buffers. Main thread
// only.

#include "Engine/Ui/UISubsystem.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/ShadersSystem/Host.h"
#include "Foundation/Vg/VGContext.h"
#include "Foundation/VgRenderer/VGRenderer.h"

#include <cstdint>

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

    RenderState(foundation::core::IAllocator& allocator, foundation::fonts::IFontService* fonts);
    // Waits for the device when one is set, then frees the renderers, the context and the host.
    ~RenderState();
    RenderState(const RenderState&) = delete;
    RenderState& operator=(const RenderState&) = delete;

    // The renderer for this kind of target, begun for `token` (one BeginFrame per token); null when
    // the "vg" shaders are missing or the renderer fails to initialise (tried again next time).
    foundation::vg::renderer::VGRenderer* RendererFor(foundation::rhi::TextureFormat format, uint64_t token,
                                                      int32_t frameIndex, bool stencil, uint32_t samples);

    foundation::core::IAllocator& allocator;
    foundation::shaders::ShaderSystemHost shaderHost;
    // Borrowed; set once by EnsureRenderReady. A render state with a device counts as ready.
    foundation::rhi::Device* device = nullptr;
    // Borrowed from the shader host; each null when missing.
    foundation::rhi::ShaderModule* modules[kModuleCount] = {};
    foundation::vg::VGContext vg;
    foundation::core::Array<FormatRenderer> renderers;
    uint32_t framesInFlight = 2;
    foundation::rhi::TextureFormat stencilFormat = foundation::rhi::TextureFormat::Undefined;
};

} // namespace engine::ui
