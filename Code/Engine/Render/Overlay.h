#pragma once

// Screen overlays: drawers (the game UI among them) that paint over the final image once per frame,
// after every scene view, in one render pass over the window's target. The interface belongs to the
// render API; the engine names it here.

#include "Foundation/RenderApi/Overlays.h"

namespace engine::render {

using foundation::render::IScreenOverlay;
using foundation::render::ScreenOverlayView;

} // namespace engine::render
