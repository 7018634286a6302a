// Draws a loaded SVG document into a rectangle of a vector context, optionally with a tint that
// replaces every colour (icons). Stateless: everything goes into the context's current batch
// through its public drawing operations, and every state and opacity push is matched before a
// call returns. Group levels deeper than kMaxDepth (only a tree built by hand has them) are not
// drawn, nor is a shape whose device-space bounds exceed kMaxDeviceExtent pixels either way (the
// document is outside input, and the cost of flattening and tessellating a curve grows with its
// size on the device), nor one whose transform collapses it to nothing. One Render flattens at
// most kMaxDocumentVertices points for all its shapes, each fill at most the context's
// kMaxFillVertices. The thread that owns the context.
#pragma once

#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Vg/VGContext.h"
#include "Foundation/VgSvg/SVGTypes.h"

namespace foundation::vg::svg {

// Far beyond any surface the UI draws on, well below where tessellation time runs away.
inline constexpr float kMaxDeviceExtent = 32768.0f;
// Flattened vertices one Render may use for all its shapes; the shapes past it are not drawn, with
// one Warning.
inline constexpr uint64_t kMaxDocumentVertices = 1048576;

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
