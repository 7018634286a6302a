// Diagnostic marks over one view: its bounds, padding and margin bands, a hover highlight and a
// focus outline, chosen by the debug settings of the draw context. Group child drawing calls it
// for each child it draws, in the child's local coordinates with the child's opacity and clip
// still applied, so the marks are cut where the child's own content is. Stateless. UI thread
// only, inside the drawing pass.
#pragma once

#include "Foundation/Core/Math/Color.h"

namespace foundation::ui {

class UIDrawContext;
class View;

struct UIDebugOverlay
{
    static constexpr core::Color kBounds{255.0f / 255.0f, 60.0f / 255.0f, 60.0f / 255.0f, 180.0f / 255.0f};
    static constexpr core::Color kPadding{60.0f / 255.0f, 200.0f / 255.0f, 60.0f / 255.0f, 60.0f / 255.0f};
    static constexpr core::Color kMargin{255.0f / 255.0f, 160.0f / 255.0f, 40.0f / 255.0f, 60.0f / 255.0f};
    static constexpr core::Color kHover{255.0f / 255.0f, 255.0f / 255.0f, 0.0f, 100.0f / 255.0f};
    static constexpr core::Color kFocused{80.0f / 255.0f, 160.0f / 255.0f, 255.0f / 255.0f, 200.0f / 255.0f};
    static constexpr core::Color kFocusWithin{80.0f / 255.0f, 160.0f / 255.0f, 255.0f / 255.0f, 80.0f / 255.0f};

    // Padding bands (groups only), margin bands, bounds outline, hover fill, then the focus ring.
    static void DrawOverlays(UIDrawContext& context, View& view);
};

} // namespace foundation::ui
