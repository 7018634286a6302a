/*
 * Walks an element tree and turns it into drawing calls on the context. RenderAt brackets one
 * element with its transform and opacity, and RenderContent draws its text or path, or calls
 * RenderAt again for each child one level deeper. The accumulated transform lives in the context,
 * so the extent check and the text placement read it from there. Render wraps this walk in the
 * mapping to the target and a vertex budget; RenderElement enters the same walk without either.
 */
#include "Foundation/VgSvg/SVGRenderer.h"

#include "Foundation/Core/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace foundation::vg::svg {

namespace {

// Compares bytes, so a matrix holding -0 counts as not identity; that costs one needless
// multiplication and changes no result.
bool IsIdentity(const core::Float4x4& m) noexcept
{
    const core::Float4x4 identity = core::Float4x4::Identity();
    return std::memcmp(m.m, identity.m, sizeof(m.m)) == 0;
}

// Declared ahead because RenderContent and RenderAt call each other.
void RenderAt(VGContext& context, const SVGElement& element, const core::Optional<core::Color>& tint,
              const SVGDocument* document, uint32_t depth);

// Whether the path's bounds under the current transform stay within kMaxDeviceExtent pixels
// each way. Curves are flattened to a tolerance in device pixels, so a tiny text can ask for a
// curve millions of pixels across and the tessellation of it takes seconds to minutes.
bool FitsOnDevice(const VGContext& context, const Path& path) noexcept
{
    const core::Rectangle b = path.GetBounds();
    // All four corners are needed once the transform rotates. A 100 by 100 box turned by 45
    // degrees is about 141 wide, yet its corners (0, 0) and (100, 100) land on the same x.
    const core::Float2 corners[4] = {{b.x, b.y}, {b.x + b.width, b.y}, {b.x, b.y + b.height},
                                     {b.x + b.width, b.y + b.height}};
    // The first corner replaces these zeros. Keeping them would count the distance from the
    // origin, and a small shape at x = 40000 would be refused as too large.
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (int i = 0; i < 4; ++i)
    {
        const core::Float2 p = context.TransformPoint(corners[i]);
        x0 = i == 0 ? p.x : std::min(x0, p.x);
        y0 = i == 0 ? p.y : std::min(y0, p.y);
        x1 = i == 0 ? p.x : std::max(x1, p.x);
        y1 = i == 0 ? p.y : std::max(y1, p.y);
    }
    // Written so that NaN fails too. A transform that collapses the path (to a point, or below a
    // ten-thousandth of its size) leaves nothing to draw.
    return x1 - x0 <= kMaxDeviceExtent && y1 - y0 <= kMaxDeviceExtent && (x1 - x0 > 0.0f || y1 - y0 > 0.0f) &&
           !context.TransformCollapses();
}

// Expects the element's transform and opacity to be on the context already. The fill goes first so
// that the stroke lies over it.
void RenderContent(VGContext& context, const SVGElement& element, const core::Optional<core::Color>& tint,
                   const SVGDocument* document, uint32_t depth)
{
    if (element.IsGroup())
    {
        // Top-level elements have depth 1, so with kMaxDepth at 64 a group on level 64 returns
        // here and nothing on level 65 is drawn.
        if (depth >= kMaxDepth)
            return;
        for (const SVGElement& child : element.children)
            RenderAt(context, child, tint, document, depth + 1);
        return;
    }
    if (element.type == SVGElementType::Text)
    {
        SVGRenderer::RenderText(context, element, tint);
        return;
    }
    if (!element.path || !FitsOnDevice(context, *element.path))
        return;
    const Path& path = *element.path;
    const SVGGradient* gradient = nullptr;
    // A tint rules out the gradient. An id that finds nothing, or a gradient without stops, falls
    // back to the element's plain fill.
    if (!tint && !element.fillGradientId.IsEmpty() && document)
        gradient = document->gradients.Find(element.fillGradientId);
    if (gradient && !gradient->stops.IsEmpty())
        SVGRenderer::FillWithGradient(context, path, *gradient, element.fillRule);
    else if (element.fill)
        context.FillPath(path, tint ? *tint : *element.fill, element.fillRule, true);
    if (element.stroke && element.strokeWidth > 0.0f)
    {
        // SVG's initial values for cap, join, miter limit and dash offset. SVGElement has no
        // fields for them, so each stroke uses these.
        StrokeStyle style;
        style.width = element.strokeWidth;
        style.cap = VGLineCap::Butt;
        style.join = VGLineJoin::Miter;
        style.miterLimit = 4.0f;
        style.dashOffset = 0.0f;
        context.StrokePath(path, tint ? *tint : *element.stroke, style, {}, true);
    }
}

void RenderAt(VGContext& context, const SVGElement& element, const core::Optional<core::Color>& tint,
              const SVGDocument* document, uint32_t depth)
{
    // Negated so that a NaN opacity returns here too, before anything is pushed.
    if (!(element.opacity > 0.0f))
        return;
    context.PushState();
    // With row vectors the local matrix stands on the left to act first. A local scale of 2 under
    // a parent translation of 10 takes x = 3 to 16; the other order would give 26.
    if (!IsIdentity(element.transform))
        context.SetTransform(element.transform * context.GetTransform());
    const bool fade = element.opacity < 1.0f;
    if (fade)
        context.PushOpacity(element.opacity);
    RenderContent(context, element, tint, document, depth);
    // Undone in the reverse order of the pushes. The early returns of RenderContent end only that
    // function, so both pops are still reached.
    if (fade)
        context.PopOpacity();
    context.PopState();
}

} // namespace

void SVGRenderer::Render(VGContext& context, const SVGDocument& document, core::Rectangle target,
                         core::Optional<core::Color> tint)
{
    if (document.elements.IsEmpty())
        return;
    const float sx = document.width > 0.0f ? target.width / document.width : 1.0f;
    const float sy = document.height > 0.0f ? target.height / document.height : 1.0f;
    context.PushState();
    context.Translate(target.x, target.y);
    context.Scale(sx, sy);
    // The caller's budget is kept for restoring below, and the refusal count is a baseline: only
    // refusals that happen during this call stop the loop.
    const uint64_t budget = context.FlattenBudget();
    const uint64_t refusals = context.BudgetRefusals();
    context.SetFlattenBudget(std::min(budget, kMaxDocumentVertices));
    for (const SVGElement& element : document.elements)
    {
        RenderAt(context, element, tint, &document, 1);
        // Looked at after each top-level element, so a refusal inside a group shows only once the
        // whole group has been walked.
        if (context.BudgetRefusals() != refusals)
        {
            core::Logf(core::LogLevel::Warning, u8"Svg",
                       u8"document drawn in part: its shapes flatten to more than {} vertices", kMaxDocumentVertices);
            break;
        }
    }
    // Charges the caller for what was used. From a budget of 2000000 the loop gets 1048576; if
    // 1000000 remain, 48576 were spent and 1951424 are put back. UINT64_MAX is put back
    // undiminished, and the inner minimum keeps the subtraction from wrapping.
    const uint64_t spent = std::min(budget, kMaxDocumentVertices) - context.FlattenBudget();
    context.SetFlattenBudget(budget == UINT64_MAX ? budget : budget - std::min(budget, spent));
    context.PopState();
}

void SVGRenderer::RenderElement(VGContext& context, const SVGElement& element, core::Optional<core::Color> tint,
                                const SVGDocument* document)
{
    // Starts at depth 1 under whatever transform and flatten budget the context has now.
    RenderAt(context, element, tint, document, 1);
}

void SVGRenderer::RenderText(VGContext& context, const SVGElement& element, core::Optional<core::Color> tint)
{
    if (element.text.IsEmpty() || !context.FontService())
        return;
    const core::Float4x4 m = context.GetTransform();
    // The length of the second row is the scale along y, whatever the rotation: size 16 under a
    // scale of 2 gives 32, and under a pure quarter turn stays 16.
    const float size = element.fontSize * std::hypot(m.m[1][0], m.m[1][1]);
    // A hostile size must not reach the font service as a request it would try to honour.
    if (!(size > 0.0f) || !std::isfinite(size))
        return;
    fonts::CachedFont* font = context.FontService()->GetFont(size);
    if (!font || !font->font)
        return;
    const core::Color colour = tint ? *tint : element.fill ? *element.fill : core::Color::Black;
    const core::Float2 p = element.textPosition;
    // The point times the matrix, written out for z = 0.
    core::Float2 position{p.x * m.m[0][0] + p.y * m.m[1][0] + m.m[3][0], p.x * m.m[0][1] + p.y * m.m[1][1] + m.m[3][1]};
    if (element.textAnchor == 1 || element.textAnchor == 2)
    {
        // Measured with the font at its device size, so the shift is made after the transform,
        // along device x. A width of 80 moves the start left by 40 for the middle anchor and by 80
        // for the end.
        const float width = font->font->MeasureString(element.text.GetView());
        position.x -= element.textAnchor == 2 ? width : width / 2.0f;
    }
    context.PushState();
    // Position and size already include the transform; leaving it set would apply it twice.
    context.SetTransform(core::Float4x4::Identity());
    context.DrawText(element.text.GetView(), font, position, colour);
    context.PopState();
}

void SVGRenderer::FillWithGradient(VGContext& context, const Path& path, const SVGGradient& gradient, FillRule rule)
{
    const core::Rectangle b = path.GetBounds();
    // Shared by both gradient kinds. `spread` refers to a member of the same fill object, so it
    // must be set before FillPath uses the ramp.
    const auto fill = [&](VGGradientFill& ramp, uint8_t& spread) {
        for (const GradientStop& stop : gradient.stops)
            ramp.AddStop(stop.offset, stop.color);
        spread = gradient.spread;
        context.FillPath(path, ramp, rule, true);
    };
    if (gradient.radial)
    {
        const bool user = gradient.userSpaceOnUse;
        const core::Float2 centre = user ? core::Float2{gradient.cx, gradient.cy}
                                         : core::Float2{b.x + gradient.cx * b.width, b.y + gradient.cy * b.height};
        // A fraction is taken of the box's diagonal divided by the square root of 2, which for a
        // square is its side: r = 0.5 on a 100 by 100 box gives 50.
        const float radius =
            user ? gradient.r : gradient.r * std::sqrt((b.width * b.width + b.height * b.height) / 2.0f);
        VGRadialGradientFill radial(centre, radius);
        fill(radial, radial.m_spread);
        return;
    }
    // With a box at x = 10 and 200 wide, the fraction 0.5 becomes 110; user space coordinates pass
    // through unchanged.
    const auto at = [&](float x, float y) {
        return gradient.userSpaceOnUse ? core::Float2{x, y} : core::Float2{b.x + x * b.width, b.y + y * b.height};
    };
    VGLinearGradientFill linear(at(gradient.x1, gradient.y1), at(gradient.x2, gradient.y2));
    fill(linear, linear.m_spread);
}

} // namespace foundation::vg::svg
