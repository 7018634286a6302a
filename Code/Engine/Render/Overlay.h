#pragma once

// Screen overlays: drawers (the game UI among them) that paint over the final image once per frame,
// after every scene view, in one render pass over the window's target. The interface belongs to the
// render API; the engine names it here.
//
// The pass's own depth-stencil is cleared to depth 1.0 and stencil 0, although every scene depth
// target is cleared to 0.0 (reversed depth): the game UI draws its layers against a far plane of 1.

#include "Foundation/RenderApi/Overlays.h"

namespace engine::render {

using foundation::render::IScreenOverlay;
using foundation::render::ScreenOverlayView;

} // namespace engine::render
