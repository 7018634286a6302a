// Shapes and dashes: outlines of rounded rectangles, circles, ellipses, regular polygons and stars
// appended to a path builder as cubic arcs and lines, the per-corner radius record the UI passes
// around, and the cutting of a flattened polyline into dashes. Stateless; any thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Vg/Path.h"

namespace foundation::vg {

struct CornerRadii
{
    float topLeft = 0.0f;
    float topRight = 0.0f;
    float bottomRight = 0.0f;
    float bottomLeft = 0.0f;

    constexpr CornerRadii() noexcept = default;
    constexpr explicit CornerRadii(float all) noexcept : topLeft(all), topRight(all), bottomRight(all), bottomLeft(all) {}
    constexpr CornerRadii(float tl, float tr, float br, float bl) noexcept
        : topLeft(tl), topRight(tr), bottomRight(br), bottomLeft(bl)
    {
    }
    bool operator==(const CornerRadii&) const = default;
};

// Each outline is its own sub-path (MoveTo ... Close), running in increasing angle from +x
// towards +y (clockwise on a y-down screen).
struct ShapeBuilder
{
    // Radii clamped to half the shorter side; a radius <= 0 is a square corner.
    static void BuildRoundedRect(const core::Rectangle& rect, CornerRadii radii, PathBuilder& builder);
    // One cubic for the circular arc from a1 to a2; the current point is its start.
    static void ArcCorner(PathBuilder& builder, float cx, float cy, float r, float a1, float a2);
    static void BuildCircle(core::Float2 centre, float r, PathBuilder& builder);
    static void BuildEllipse(core::Float2 centre, float rx, float ry, PathBuilder& builder);
    // Nothing for two sides or fewer; the first vertex straight up from the centre.
    static void BuildRegularPolygon(core::Float2 centre, float r, int sides, PathBuilder& builder);
    static void BuildStar(core::Float2 centre, float outerRadius, float innerRadius, int points,
                          PathBuilder& builder);
};

struct DashGenerator
{
    // The most dashes one polyline is cut into; beyond it the stroke is drawn solid.
    static constexpr double kMaxDashes = 65536.0;

    // Appends one polyline per dash. Even entries are drawn, odd ones skipped; an odd-sized array
    // is read twice. Returns false, appending nothing, when the stroke is to be drawn solid: an
    // entry is negative (dashing is off, as in SVG) or the polyline would need more than
    // kMaxDashes dashes. A pattern of total 0 draws nothing and returns true.
    static bool GenerateDashes(core::Span<const core::Float2> points, bool closed, core::Span<const float> dashes,
                               float offset, core::Array<core::Array<core::Float2>>& out);
};

} // namespace foundation::vg
