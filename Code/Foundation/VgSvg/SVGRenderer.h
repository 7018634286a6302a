// Draws a loaded SVG document into a rectangle of a vector context, optionally with a tint that
// replaces every colour (icons). Stateless: everything goes into the context's current batch
// through its public drawing operations, and every state and opacity push is matched before a
// call returns. Group levels deeper than kMaxDepth (only a tree built by hand has them) are not
// drawn. The thread that owns the context.
#pragma once

#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Vg/VGContext.h"
#include "Foundation/VgSvg/SVGTypes.h"

namespace foundation::vg::svg {

struct SVGRenderer
{
    // Stretched to `target`, aspect ratio or not; a size of 0 draws at scale 1 on that axis.
    static void Render(VGContext& context, const SVGDocument& document, core::Rectangle target,
                       core::Optional<core::Color> tint);
    // One element and, for a group, its children. `document` (may be null) holds the gradients.
    static void RenderElement(VGContext& context, const SVGElement& element, core::Optional<core::Color> tint,
                              const SVGDocument* document);
    // Upright glyphs at the transformed baseline start, sized by the transformed y axis.
    static void RenderText(VGContext& context, const SVGElement& element, core::Optional<core::Color> tint);
    // Bounding-box coordinates are fractions of the path's bounds, control points included.
    static void FillWithGradient(VGContext& context, const Path& path, const SVGGradient& gradient,
                                 FillRule rule = FillRule::NonZero);
};

} // namespace foundation::vg::svg
