#pragma once

// Screen overlays: drawers (the game UI among them) that paint over the final image once per frame,
// after every scene view, in one render pass over the window's target.

#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::rhi {
class RenderPassEncoder;
}

namespace engine::render {

// What a screen overlay draws into. depthStencilFormat is Undefined when the pass has no
// depth-stencil attachment.
struct ScreenOverlayView
{
    uint32_t width = 0;
    uint32_t height = 0;
    foundation::rhi::TextureFormat format = foundation::rhi::TextureFormat::Undefined;
    foundation::rhi::TextureFormat depthStencilFormat = foundation::rhi::TextureFormat::Undefined;
    uint32_t frameIndex = 0;
};

class IScreenOverlay
{
public:
    virtual ~IScreenOverlay() = default;
    // Lower orders draw first; must not change while registered.
    virtual int32_t OverlayOrder() const { return 0; }
    virtual void Render(foundation::rhi::RenderPassEncoder& pass, const ScreenOverlayView& view) = 0;
};

} // namespace engine::render
