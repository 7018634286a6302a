/*
 * Places content in a destination as a pair of rectangles and maps points between them.
 * UniformScale resolves the mode, and its 0 result tells Compute and Scale to use the plain
 * stretch mapping. ToContent and FromContent interpolate between the two rectangles from Compute,
 * while Scale works out the same ratio separately, so a change to a mode must reach both.
 */
#include "Foundation/Core/Math/ContentFit.h"

#include <algorithm>
#include <cmath>

namespace foundation::core {

namespace {

// The uniform scale of the modes that have one, 0 for Stretch and unusable fits.
float UniformScale(const ContentFit& fit) noexcept
{
    const Rectangle& d = fit.destination;
    const float cw = fit.contentSize.x, ch = fit.contentSize.y;
    if (d.width <= 0.0f || d.height <= 0.0f || cw <= 0.0f || ch <= 0.0f)
        return 0.0f;
    // Content of 400x300 in 1000x600 gives sx 2.5 and sy 2: Letterbox and IntegerScale use 2, Crop
    // uses 2.5.
    const float sx = d.width / cw, sy = d.height / ch;
    switch (fit.mode)
    {
    case FitMode::Letterbox:
        return std::min(sx, sy);
    case FitMode::Crop:
        return std::max(sx, sy);
    case FitMode::IntegerScale:
        // For content larger than the destination the minimum of 1 wins, so dst extends past the
        // destination.
        return std::max(std::trunc(std::min(sx, sy)), 1.0f);
    default:
        return 0.0f;
    }
}

float QuotientOrZero(float numerator, float divisor) noexcept { return divisor == 0.0f ? 0.0f : numerator / divisor; }

} // namespace

FitRects ContentFit::Compute() const noexcept
{
    const Rectangle& d = destination;
    const float cw = contentSize.x, ch = contentSize.y;
    const float s = UniformScale(*this);
    FitRects r{destination, {0.0f, 0.0f, cw, ch}};
    if (s == 0.0f)
        return r;
    if (mode == FitMode::Crop)
    {
        // Crop leaves dst whole and trims src: at scale 2.5 the 1000x600 destination shows 400x240
        // of 400x300, starting 30 down.
        const float visibleW = d.width / s, visibleH = d.height / s;
        r.src = {(cw - visibleW) * 0.5f, (ch - visibleH) * 0.5f, visibleW, visibleH};
        return r;
    }
    const float drawnW = s * cw, drawnH = s * ch;
    // At scale 2, 400x300 content draws as 800x600 in 1000x600, leaving 100 on the left and right.
    r.dst = {d.x + (d.width - drawnW) * 0.5f, d.y + (d.height - drawnH) * 0.5f, drawnW, drawnH};
    return r;
}

Float2 ContentFit::Scale() const noexcept
{
    const float cw = contentSize.x, ch = contentSize.y;
    const float dw = destination.width, dh = destination.height;
    const float s = UniformScale(*this);
    if (s == 0.0f)
        return {QuotientOrZero(cw, dw), QuotientOrZero(ch, dh)};
    if (mode == FitMode::Crop)
        return {QuotientOrZero(dw / s, dw), QuotientOrZero(dh / s, dh)};
    // Reduces to 1 / s on both axes, the inverse of the drawing scale.
    return {QuotientOrZero(cw, s * cw), QuotientOrZero(ch, s * ch)};
}

bool ContentFit::ToContent(Float2 p, Float2& out) const noexcept
{
    const FitRects r = Compute();
    // Rejecting empty rectangles first keeps the divisions below away from zero.
    if (r.dst.width <= 0.0f || r.dst.height <= 0.0f || !r.dst.Contains(p))
        return false;
    out = {r.src.x + (p.x - r.dst.x) / r.dst.width * r.src.width,
           r.src.y + (p.y - r.dst.y) / r.dst.height * r.src.height};
    return true;
}

Float2 ContentFit::FromContent(Float2 q) const noexcept
{
    const FitRects r = Compute();
    const float kx = QuotientOrZero(q.x - r.src.x, r.src.width);
    const float ky = QuotientOrZero(q.y - r.src.y, r.src.height);
    return {r.dst.x + kx * r.dst.width, r.dst.y + ky * r.dst.height};
}

} // namespace foundation::core
