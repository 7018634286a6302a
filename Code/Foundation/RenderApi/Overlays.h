#pragma once

// The interfaces through which the application and the game UI talk to scene rendering: the scene
// renderer (one view of a scene into a target), the screen renderer (overlays over the final
// image), the scene and screen overlays with the view records they are drawn with, and the GPU
// resource listing row tools show.
//
// Overlays are owned by whoever registers them and must stay alive while registered; scene
// rendering keeps them sorted by OverlayOrder. All calls come from the render thread.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/RenderApi/ViewRecords.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::rhi {
class CommandEncoder;
class RenderPassEncoder;
class TextureView;
} // namespace foundation::rhi

namespace foundation::scene {
class Scene;
}

namespace foundation::render {

// What a scene overlay is told when it draws into one view.
struct SceneOverlayView
{
    const void* sceneKey = nullptr; // identifies the scene; opaque
    core::Float4x4 viewProj = core::Float4x4::Identity();
    core::Float3 cameraPosition{0.0f, 0.0f, 0.0f};
    uint32_t viewportX = 0;
    uint32_t viewportY = 0;
    uint32_t viewportWidth = 0;
    uint32_t viewportHeight = 0;
    uint32_t width = 0; // render size of the view's scene texture
    uint32_t height = 0;
    rhi::TextureFormat colorFormat = rhi::TextureFormat::Undefined;
    rhi::TextureFormat depthStencilFormat = rhi::TextureFormat::Undefined; // Undefined: the pass has none
    uint32_t frameIndex = 0;
};

// What a screen overlay draws into.
struct ScreenOverlayView
{
    uint32_t width = 0;
    uint32_t height = 0;
    rhi::TextureFormat colorFormat = rhi::TextureFormat::Undefined;
    rhi::TextureFormat depthStencilFormat = rhi::TextureFormat::Undefined; // Undefined: the pass has none
    uint32_t frameIndex = 0;
};

// One row of the GPU resource listing.
struct DebugResourceInfo
{
    core::String name;
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t sampleCount = 1;
    uint8_t isDepth = 0;
};

class ISceneOverlay
{
public:
    virtual ~ISceneOverlay() = default;
    // Lower orders draw first; must not change while registered.
    virtual int32_t OverlayOrder() const { return 0; }
    virtual void Render(rhi::RenderPassEncoder& pass, const SceneOverlayView& view) = 0;
};

class IScreenOverlay
{
public:
    virtual ~IScreenOverlay() = default;
    // Lower orders draw first; must not change while registered.
    virtual int32_t OverlayOrder() const { return 0; }
    virtual void Render(rhi::RenderPassEncoder& pass, const ScreenOverlayView& view) = 0;
};

class ISceneRenderer
{
public:
    virtual ~ISceneRenderer() = default;

    virtual void BeginRendering(rhi::CommandEncoder& encoder, uint32_t frameIndex) = 0;
    // One view of `scene` into `target`; the optional records may be null.
    virtual void RenderScene(scene::Scene& scene, rhi::TextureView* target, rhi::TextureFormat format, uint32_t width,
                             uint32_t height, ViewportRect viewport, const CameraOverride* camera,
                             const TargetState& targetState, const ViewPostOverride* post, const void* viewKey,
                             const ViewDebugView* debugView, const SceneSize& sceneSize) = 0;
    virtual void EndRendering() = 0;
    // Empties `out` and lists the GPU resources of the last frame; the base lists nothing.
    virtual void GetDebugResources(core::Array<DebugResourceInfo>& out) { out.Clear(); }
    virtual void RegisterOverlay(ISceneOverlay* overlay) = 0;
    virtual void UnregisterOverlay(ISceneOverlay* overlay) = 0;
};

class IScreenRenderer
{
public:
    virtual ~IScreenRenderer() = default;

    virtual void RegisterOverlay(IScreenOverlay* overlay) = 0;
    virtual void UnregisterOverlay(IScreenOverlay* overlay) = 0;
    virtual void RenderOverlays(rhi::CommandEncoder& encoder, rhi::TextureView* target, rhi::TextureFormat format,
                                uint32_t width, uint32_t height, uint32_t frameIndex) = 0;
};

} // namespace foundation::render
