/*
 * Turns a point into a gradient colour in steps: the geometry gives a raw parameter, the spread or
 * a clamp brings it into [0, 1], and the stops are searched for the pair around it. GetParameterAt
 * leaves the spread out, so each GetColorAt applies its own folding before it reads the ramp.
 * GradientCoord serves per-pixel evaluation instead and returns an offset from the centre.
 */
#include "Foundation/Vg/Fills.h"

#include "Foundation/Vg/VgMath.h"

#include <algorithm>
#include <cmath>

namespace foundation::vg {

namespace {


float Clamp01(float t) noexcept { return std::min(std::max(t, 0.0f), 1.0f); }

// Pad for anything but repeat (1) and reflect (2).
float ApplySpread(float t, uint8_t spread) noexcept
{
    // Floor, unlike truncation, also wraps negative values upwards: -0.25 becomes 0.75.
    if (spread == 1)
        return t - std::floor(t);
    if (spread == 2)
    {
        // Folds t into one period of length 2, whose upper half is then mirrored: 1.25 gives 0.75,
        // and -0.25 becomes 1.75, then 0.25.
        const float m = t - 2.0f * std::floor(t * 0.5f);
        return m <= 1.0f ? m : 2.0f - m;
    }
    return Clamp01(t);
}

// The angle from the start angle, in whole turns brought into [0, 1).
float ConicParameter(float dx, float dy, float startAngle) noexcept
{
    float a = std::atan2(dy, dx) - startAngle;
    if (!std::isfinite(a))
        return 0.0f;
    a -= detail::kTwoPi * std::floor(a / detail::kTwoPi);
    // Adding a turn to a tiny negative angle can round to a whole turn, which must become 0 to
    // stay below 1.
    if (a >= detail::kTwoPi)
        a -= detail::kTwoPi;
    return a / detail::kTwoPi;
}

} // namespace

core::Color ColorUtils::LerpColor(core::Color a, core::Color b, float u) noexcept
{
    u = Clamp01(u);
    return {a.r + (b.r - a.r) * u, a.g + (b.g - a.g) * u, a.b + (b.b - a.b) * u, a.a + (b.a - a.a) * u};
}

core::Color ColorUtils::InterpolateStops(core::Span<const GradientStop> stops, float t) noexcept
{
    if (stops.Size() == 0)
        return {1, 1, 1, 1};
    if (stops.Size() == 1)
        return stops[0].color;
    t = Clamp01(t);
    if (stops[0].offset >= t)
        return stops[0].color;
    if (t >= stops[stops.Size() - 1].offset)
        return stops[stops.Size() - 1].color;
    for (uint64_t i = 1; i < stops.Size(); ++i)
    {
        // The first matching pair wins: with stops at 0, 0.5, 0.5 and 1, t = 0.5 ends the first
        // pair, so the lower colour is taken.
        if (!(stops[i - 1].offset <= t && t <= stops[i].offset))
            continue;
        const float span = stops[i].offset - stops[i - 1].offset;
        if (span < 1e-4f)
            return stops[i - 1].color;
        return LerpColor(stops[i - 1].color, stops[i].color, (t - stops[i - 1].offset) / span);
    }
    return stops[stops.Size() - 1].color; // unsorted offsets
}

core::Float2 VGLinearGradientFill::GetParameterAt(core::Float2 p, const core::Rectangle&) const
{
    const core::Float2 d = m_end - m_start;
    const float lengthSq = d.x * d.x + d.y * d.y;
    // Ends less than 0.01 apart give no usable direction, so the parameter is 0 everywhere.
    if (lengthSq < 1e-4f)
        return {};
    // Projection on the axis, left unclamped for the spread: from (0, 0) to (10, 0), the point
    // (15, 3) gives 150 / 100 = 1.5.
    return {((p.x - m_start.x) * d.x + (p.y - m_start.y) * d.y) / lengthSq, 0.0f};
}

core::Color VGLinearGradientFill::GetColorAt(core::Float2 p, const core::Rectangle& bounds) const
{
    return ColorUtils::InterpolateStops(Stops(), ApplySpread(GetParameterAt(p, bounds).x, m_spread));
}

core::Float2 VGRadialGradientFill::GetParameterAt(core::Float2 p, const core::Rectangle&) const
{
    if (m_radius < 1e-4f)
        return {};
    const float dx = p.x - m_center.x;
    const float dy = p.y - m_center.y;
    return {std::sqrt(dx * dx + dy * dy) / m_radius, 0.0f};
}

core::Color VGRadialGradientFill::GetColorAt(core::Float2 p, const core::Rectangle& bounds) const
{
    return ColorUtils::InterpolateStops(Stops(), ApplySpread(GetParameterAt(p, bounds).x, m_spread));
}

core::Float2 VGRadialGradientFill::GradientCoord(core::Float2 p, const core::Rectangle&) const
{
    // The offset is linear in p and so can be interpolated between vertices, which a distance
    // cannot.
    const float r = m_radius < 1e-4f ? 1.0f : m_radius;
    return {(p.x - m_center.x) / r, (p.y - m_center.y) / r};
}

core::Float2 VGConicGradientFill::GetParameterAt(core::Float2 p, const core::Rectangle&) const
{
    return {ConicParameter(p.x - m_center.x, p.y - m_center.y, m_startAngle), 0.0f};
}

core::Color VGConicGradientFill::GetColorAt(core::Float2 p, const core::Rectangle& bounds) const
{
    return ColorUtils::InterpolateStops(Stops(), Clamp01(GetParameterAt(p, bounds).x));
}

core::Float2 VGConicGradientFill::GradientCoord(core::Float2 p, const core::Rectangle&) const
{
    // Rotates by minus the start angle, so that direction lands on +x: with a start of a quarter
    // turn, the offset (0, 1) becomes (1, 0).
    const float c = std::cos(-m_startAngle);
    const float s = std::sin(-m_startAngle);
    const float dx = p.x - m_center.x;
    const float dy = p.y - m_center.y;
    return {c * dx - s * dy, s * dx + c * dy};
}

} // namespace foundation::vg
