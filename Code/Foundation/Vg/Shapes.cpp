/*
 * Turns simple shapes into commands on a PathBuilder and cuts flattened polylines into dashes.
 * Ovals and rounded corners become cubics, their handle lengths taken from a fixed quarter-turn
 * factor or from the arc's angle; polygons and stars share one routine that steps round a centre.
 * Dash cutting checks the pattern and bounds the work before it appends anything, then walks the
 * polyline once with a cursor in the pattern.
 */
#include "Foundation/Vg/Shapes.h"

#include "Foundation/Vg/VgMath.h"

#include <algorithm>
#include <cmath>

namespace foundation::vg {

namespace {

// Handle length of a quarter-circle cubic as a fraction of the radius: at radius 10 the control
// points sit about 5.52 from the ends.
constexpr float kKappa = 0.5522848f;

// Handle length, as a fraction of the radius, for a cubic standing in for an arc of delta radians.
// It takes the sign of delta, so a reversed arc gets reversed handles; a quarter turn gives
// (sqrt(7) - 1) / 3, about 0.549.
float ArcControl(float delta) noexcept
{
    const float t = std::tan(delta * 0.5f);
    return std::sin(delta) * (std::sqrt(4.0f + 3.0f * t * t) - 1.0f) / 3.0f;
}

void BuildOvalCubics(core::Float2 c, float rx, float ry, PathBuilder& b)
{
    const float kx = kKappa * rx;
    const float ky = kKappa * ry;
    b.MoveTo(c.x + rx, c.y);
    b.CubicTo(c.x + rx, c.y + ky, c.x + kx, c.y + ry, c.x, c.y + ry);
    b.CubicTo(c.x - kx, c.y + ry, c.x - rx, c.y + ky, c.x - rx, c.y);
    b.CubicTo(c.x - rx, c.y - ky, c.x - kx, c.y - ry, c.x, c.y - ry);
    b.CubicTo(c.x + kx, c.y - ry, c.x + rx, c.y - ky, c.x + rx, c.y);
    b.Close();
}

// Vertex i at angle i * step - pi/2 and the radius the caller picks for it.
template <typename RadiusOf>
void BuildAround(core::Float2 c, int count, RadiusOf radiusOf, PathBuilder& b)
{
    const float step = detail::kTwoPi / float(count);
    for (int i = 0; i < count; ++i)
    {
        const float a = float(i) * step - detail::kPi * 0.5f;
        const float r = radiusOf(i);
        const core::Float2 p{c.x + r * std::cos(a), c.y + r * std::sin(a)};
        if (i == 0)
            b.MoveTo(p);
        else
            b.LineTo(p);
    }
    b.Close();
}

} // namespace

void ShapeBuilder::ArcCorner(PathBuilder& b, float cx, float cy, float r, float a1, float a2)
{
    // The first control point leaves the start along its tangent (-s1, c1); the second lies back
    // along the tangent at the end.
    const float alpha = ArcControl(a2 - a1);
    const float c1 = std::cos(a1), s1 = std::sin(a1), c2 = std::cos(a2), s2 = std::sin(a2);
    b.CubicTo(cx + r * c1 - alpha * r * s1, cy + r * s1 + alpha * r * c1, cx + r * c2 + alpha * r * s2,
              cy + r * s2 - alpha * r * c2, cx + r * c2, cy + r * s2);
}

void ShapeBuilder::BuildRoundedRect(const core::Rectangle& rect, CornerRadii radii, PathBuilder& b)
{
    const float x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    // Held to half the shorter side, two corners on one edge cannot overlap: a 100 by 40 rectangle
    // asked for radius 30 gets 20, and its left and right edges shrink to nothing.
    const float m = std::min(w, h) * 0.5f;
    const float tl = std::min(radii.topLeft, m);
    const float tr = std::min(radii.topRight, m);
    const float br = std::min(radii.bottomRight, m);
    const float bl = std::min(radii.bottomLeft, m);
    b.MoveTo(x + tl, y);
    b.LineTo(x + w - tr, y);
    if (tr > 0.0f)
        ArcCorner(b, x + w - tr, y + tr, tr, -detail::kPi * 0.5f, 0.0f);
    b.LineTo(x + w, y + h - br);
    if (br > 0.0f)
        ArcCorner(b, x + w - br, y + h - br, br, 0.0f, detail::kPi * 0.5f);
    b.LineTo(x + bl, y + h);
    if (bl > 0.0f)
        ArcCorner(b, x + bl, y + h - bl, bl, detail::kPi * 0.5f, detail::kPi);
    b.LineTo(x, y + tl);
    if (tl > 0.0f)
        ArcCorner(b, x + tl, y + tl, tl, detail::kPi, detail::kPi * 1.5f);
    b.Close();
}

void ShapeBuilder::BuildCircle(core::Float2 centre, float r, PathBuilder& b) { BuildOvalCubics(centre, r, r, b); }

void ShapeBuilder::BuildEllipse(core::Float2 centre, float rx, float ry, PathBuilder& b)
{
    BuildOvalCubics(centre, rx, ry, b);
}

void ShapeBuilder::BuildRegularPolygon(core::Float2 centre, float r, int sides, PathBuilder& b)
{
    if (sides <= 2)
        return;
    BuildAround(centre, sides, [r](int) { return r; }, b);
}

void ShapeBuilder::BuildStar(core::Float2 centre, float outerRadius, float innerRadius, int points, PathBuilder& b)
{
    if (points <= 2)
        return;
    // Five points make ten vertices 36 degrees apart, the outer radius first.
    BuildAround(centre, points * 2, [&](int i) { return i % 2 == 0 ? outerRadius : innerRadius; }, b);
}

bool DashGenerator::GenerateDashes(core::Span<const core::Float2> points, bool closed, core::Span<const float> dashes,
                                   float offset, core::Array<core::Array<core::Float2>>& out)
{
    const uint64_t n = points.Size();
    if (n < 2 || dashes.Size() == 0)
        return true;
    const uint64_t size = dashes.Size();
    // An even length is needed because parity decides ink or gap: {5, 3, 2} runs 5 on, 3 off, 2
    // on, 5 off, 3 on, 2 off.
    const uint64_t patternLength = size % 2 == 1 ? size * 2 : size;
    auto entry = [&](uint64_t e) { return dashes[e % size]; };
    double total = 0.0;
    for (uint64_t e = 0; e < patternLength; ++e)
    {
        if (!(entry(e) >= 0.0f)) // negative or NaN: no dashing
            return false;
        total += entry(e);
    }
    if (!(total > 0.0))
        return true;

    // The work is bounded by the dashes the polyline needs; past the bound it is stroked solid.
    double length = 0.0;
    const uint64_t segments = closed ? n : n - 1;
    for (uint64_t i = 0; i < segments; ++i)
    {
        const core::Float2 a = points[i];
        const core::Float2 b = points[(i + 1) % n];
        length += std::sqrt(double(b.x - a.x) * (b.x - a.x) + double(b.y - a.y) * (b.y - a.y));
    }
    // One run of the pattern holds patternLength / 2 dashes, so length 1000 with {4, 6} needs
    // about 100. The test is negated so that a NaN length also falls back to solid.
    if (!(length / total * double(patternLength) * 0.5 <= kMaxDashes))
        return false;

    // The offset brought into [0, total) in one step, whatever its size.
    double start = std::fmod(double(offset), total);
    if (!std::isfinite(start))
        start = 0.0;
    // fmod keeps the sign: an offset of -3 with total 10 becomes 7. A tiny negative remainder can
    // round up to total itself, hence the next test.
    if (start < 0.0)
        start += total;
    if (start >= total)
        start = 0.0;

    uint64_t e = 0;
    float remaining = 0.0f;
    double accumulated = 0.0;
    // Finds the entry holding start and what is left of it: {4, 6} at start 7 begins in the gap
    // with 3 to go. The strict test passes over zero entries.
    for (uint64_t k = 0; k < patternLength; ++k)
    {
        if (accumulated + entry(k) > start)
        {
            e = k;
            remaining = float(accumulated + entry(k) - start);
            break;
        }
        accumulated += entry(k);
    }
    core::Array<core::Float2>* dash = nullptr;
    if (e % 2 == 0)
        dash = &out.EmplaceBack();

    for (uint64_t i = 0; i < segments; ++i)
    {
        core::Float2 p = points[i];
        const core::Float2 end = points[(i + 1) % n];
        float s = std::sqrt((end.x - p.x) * (end.x - p.x) + (end.y - p.y) * (end.y - p.y));
        if (s <= 1e-4f)
            continue;
        const core::Float2 d{(end.x - p.x) / s, (end.y - p.y) / s};
        do
        {
            const float step = std::min(remaining, s);
            const core::Float2 q{p.x + d.x * step, p.y + d.y * step};
            if (e % 2 == 0)
            {
                if (!dash)
                    dash = &out.EmplaceBack();
                // The start is pushed once per dash, so a dash that meets a corner carries on
                // through it: {12, 3} along (0,0), (10,0), (10,10) begins with the dash (0,0),
                // (10,0), (10,2).
                if (dash->IsEmpty())
                    dash->PushBack(p);
                dash->PushBack(q);
            }
            remaining -= step;
            p = q;
            if (remaining <= 1e-4f)
            {
                e = (e + 1) % patternLength;
                remaining = entry(e);
                dash = nullptr;
            }
            s -= step;
        } while (s > 1e-4f);
    }
    return true;
}

} // namespace foundation::vg
