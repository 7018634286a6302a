/*
 * Draws indexed triangles on the CPU into a premultiplied RGBA8 buffer, with one stencil byte kept
 * beside each pixel. Commands run in batch order and talk to each other through that stencil:
 * accumulate commands leave a winding count in its low seven bits, and a later cover or clip-set
 * command consumes it, while the top bit marks pixels inside the current clip. Pixels that pass
 * the stencil are textured, given an alpha by draw mode, blended and rounded back to bytes. The
 * sRGB setting steers clearing, sampling and blending alike, so it must be chosen before Clear.
 */
#include "Support/VgReferenceRaster.h"

#include "Foundation/Image/ImageData.h"

#include <algorithm>
#include <cmath>

using namespace foundation;
using namespace foundation::vg;

namespace vgtest {

namespace {

// Carries straight colour out of Sample and premultiplied colour into Blend; the type does not
// tell them apart, so the caller must.
struct Rgba
{
    float r, g, b, a;
};

uint8_t ToByte(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// The stencil roles of the renderer's pipelines, as it picks them for a command.
enum class Role
{
    Draw,
    AccumulateNonZero,
    AccumulateEvenOdd,
    Cover,
    ClipSet,
    ClipClear,
};

// The fill rule matters only while accumulating; cover and clip-set just test whether the count is
// non-zero, which suits both rules.
Role RoleFor(const VGCommand& c)
{
    switch (c.fillPhase)
    {
    case VGFillPhase::Accumulate:
        return c.fillRule == FillRule::EvenOdd ? Role::AccumulateEvenOdd : Role::AccumulateNonZero;
    case VGFillPhase::Cover:
        return Role::Cover;
    case VGFillPhase::ClipSet:
        return Role::ClipSet;
    case VGFillPhase::ClipClear:
        return Role::ClipClear;
    default:
        return Role::Draw;
    }
}

// Maps a whole texel index into the image. With size 4, Repeat takes -1 to 3; Reflect takes 4 to 3
// and -1 to 0, so the border texel is seen twice before the direction turns.
float Wrap(float t, int size, VGGradientSpread spread)
{
    const float n = float(size);
    switch (spread)
    {
    case VGGradientSpread::Repeat:
        return t - n * std::floor(t / n);
    case VGGradientSpread::Reflect: {
        const float m = t - 2 * n * std::floor(t / (2 * n));
        return m < n ? m : 2 * n - 1 - m;
    }
    default:
        return std::clamp(t, 0.0f, n - 1);
    }
}

// Bilinear, texel centres at +0.5; R8 images read as (r, 0, 0, 1), images other than those and
// four 8-bit channels as white. `decode`: sRGB images are linearised before filtering.
Rgba Sample(const image::ImageData* image, float u, float v, VGGradientSpread spread, bool decode)
{
    if (!image || image->Width() == 0 || image->Height() == 0)
        return {1, 1, 1, 1};
    const bool r8 = image->Format() == image::PixelFormat::R8;
    const uint64_t channels = r8 ? 1 : 4;
    // The size product is made in 64 bits, and an image with too few bytes falls back to white, so
    // the texel reads below stay inside the data.
    if ((!r8 && image->Format() != image::PixelFormat::RGBA8) ||
        image->PixelData().Size() < uint64_t(image->Width()) * image->Height() * channels)
        return {1, 1, 1, 1};
    decode = decode && !r8 && image->ColorSpace() == image::ImageColorSpace::Srgb;
    const int w = int(image->Width());
    const int h = int(image->Height());
    const uint8_t* px = image->PixelData().Data();
    // The half-texel shift puts texel centres on whole numbers: with width 4, u = 0.5 gives x =
    // 1.5, an even mix of texels 1 and 2.
    const float x = u * float(w) - 0.5f;
    const float y = v * float(h) - 0.5f;
    const float x0 = std::floor(x), y0 = std::floor(y);
    const float fx = x - x0, fy = y - y0;
    auto texel = [&](float tx, float ty) {
        // Each of the four neighbours is wrapped by itself, so filtering blends across a repeat
        // seam. The outer clamp catches float rounding that would land on the size itself.
        const int ix = std::clamp(int(Wrap(tx, w, spread)), 0, w - 1);
        const int iy = std::clamp(int(Wrap(ty, h, spread)), 0, h - 1);
        const uint8_t* p = px + (size_t(iy) * w + ix) * channels;
        if (r8)
            return Rgba{p[0] / 255.0f, 0, 0, 1};
        if (decode)
            return Rgba{SrgbToLinear(p[0] / 255.0f), SrgbToLinear(p[1] / 255.0f), SrgbToLinear(p[2] / 255.0f),
                        p[3] / 255.0f};
        return Rgba{p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
    };
    const Rgba a = texel(x0, y0), b = texel(x0 + 1, y0), c = texel(x0, y0 + 1), d = texel(x0 + 1, y0 + 1);
    auto mix = [&](float pa, float pb, float pc, float pd) {
        return (pa * (1 - fx) + pb * fx) * (1 - fy) + (pc * (1 - fx) + pd * fx) * fy;
    };
    return {mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b), mix(a.a, b.a, c.a, d.a)};
}

// Source and destination are both premultiplied. In every mode a source of all zeros leaves the
// destination as it was, and results may exceed 1, which is left to the conversion to bytes.
Rgba Blend(Rgba s, Rgba d, VGBlendMode mode)
{
    switch (mode)
    {
    case VGBlendMode::Additive:
        return {s.r + d.r, s.g + d.g, s.b + d.b, s.a + d.a};
    case VGBlendMode::Multiply:
        return {s.r * d.r + d.r * (1 - s.a), s.g * d.g + d.g * (1 - s.a), s.b * d.b + d.b * (1 - s.a),
                s.a + d.a * (1 - s.a)};
    case VGBlendMode::Screen:
        return {s.r + d.r * (1 - s.r), s.g + d.g * (1 - s.g), s.b + d.b * (1 - s.b), s.a + d.a * (1 - s.a)};
    default:
        return {s.r + d.r * (1 - s.a), s.g + d.g * (1 - s.a), s.b + d.b * (1 - s.a), s.a + d.a * (1 - s.a)};
    }
}

// Twice the signed area of a, b and the point: (0,0), (4,0), (0,4) gives 16. With y down, positive
// means clockwise on screen.
float Edge(core::Float2 a, core::Float2 b, float px, float py) { return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x); }

// The factor is 1/sqrt(2), which turns erf into the cumulative distribution of a unit Gaussian.
float NormalCdf(float x) { return 0.5f * (1.0f + std::erf(x * 0.70710678f)); }
float NormalPdf(float x) { return 0.39894228f * std::exp(-0.5f * x * x); }

} // namespace

// Does not clamp, unlike its inverse; callers pass values already in range. 0.5 decodes to about
// 0.214.
float SrgbToLinear(float c)
{
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float LinearToSrgb(float c)
{
    // Blended sums can pass 1, so they are limited before encoding.
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

float ShadowAlpha(float x, float y, float radius)
{
    // Only a strictly negative radius means inset; zero is an outer shadow with a square corner,
    // where the point (0, 0) gets 0.25.
    const bool inset = radius < 0.0f;
    const float r = std::fabs(radius);
    // The straight part (corner x <= 0): the box edge at y = r.
    float alpha = NormalCdf(-x) * NormalCdf(r - y);
    if (r > 0.0f)
    {
        // The rounded part, 0 < x <= r, where the box reaches y = sqrt(r^2 - x^2).
        static constexpr float kNodes[4] = {-0.86113631f, -0.33998104f, 0.33998104f, 0.86113631f};
        static constexpr float kWeights[4] = {0.34785485f, 0.65214515f, 0.65214515f, 0.34785485f};
        float sum = 0.0f;
        for (int i = 0; i < 4; ++i)
        {
            // Moves the node from [-1, 1] to [0, r]; the matching scale of 0.5 * r is applied to
            // the finished sum.
            const float qx = 0.5f * r * (kNodes[i] + 1.0f);
            const float top = std::sqrt(std::max(r * r - qx * qx, 0.0f));
            // The Gaussian weight of this column times the blurred share of the box below its top
            // edge there.
            sum += kWeights[i] * NormalPdf(qx - x) * NormalCdf(top - y);
        }
        alpha += 0.5f * r * sum;
    }
    // Quadrature is approximate and may stray slightly outside the range.
    alpha = std::clamp(alpha, 0.0f, 1.0f);
    return inset ? 1.0f - alpha : alpha;
}

VgReferenceRaster::VgReferenceRaster(uint32_t width, uint32_t height)
    : m_width(width), m_height(height), m_pixels(size_t(width) * height * 4, 0), m_stencil(size_t(width) * height, 0)
{
}

// On an sRGB target the colour is decoded, multiplied by alpha in linear light and encoded again:
// white at alpha 0.5 stores 188 per colour channel instead of 128. Alpha is never encoded. The
// skipped-command count is not reset.
void VgReferenceRaster::Clear(core::Color c)
{
    uint8_t bytes[4] = {ToByte(c.r * c.a), ToByte(c.g * c.a), ToByte(c.b * c.a), ToByte(c.a)};
    if (m_srgb)
        for (int i = 0; i < 3; ++i)
            bytes[i] = ToByte(LinearToSrgb(SrgbToLinear((&c.r)[i]) * c.a));
    for (size_t i = 0; i < m_pixels.size(); i += 4)
        std::copy(bytes, bytes + 4, m_pixels.begin() + std::ptrdiff_t(i));
    std::fill(m_stencil.begin(), m_stencil.end(), 0);
}

// Stencil contents survive from one command to the next and between calls, so a fill or clip may
// depend on earlier commands.
void VgReferenceRaster::Draw(const VGBatch& batch)
{
    for (uint64_t i = 0; i < batch.CommandCount(); ++i)
        DrawCommand(batch, batch.GetCommand(i));
}

void VgReferenceRaster::DrawCommand(const VGBatch& batch, const VGCommand& c)
{
    if (c.indexCount == 0)
        return;
    // Relies on the enumerator order: modes valued above Shadow are counted and leave both pixels
    // and stencil untouched. Empty commands return earlier and are not counted.
    if (c.drawMode > VGDrawMode::Shadow)
    {
        ++m_skipped;
        return;
    }
    // The scissor as the renderer computes it.
    int left = 0, top = 0, right = int(m_width), bottom = int(m_height);
    if (c.clipMode == VGClipMode::Scissor)
    {
        if (c.clipRect.width > 0 && c.clipRect.height > 0)
        {
            // Rounds inwards to whole pixels: x = 1.5 with width 3 keeps columns 2 and 3. An empty
            // rectangle draws nothing.
            left = int(std::ceil(std::max(c.clipRect.x, 0.0f)));
            top = int(std::ceil(std::max(c.clipRect.y, 0.0f)));
            right = int(std::floor(std::min(float(m_width), c.clipRect.x + c.clipRect.width)));
            bottom = int(std::floor(std::min(float(m_height), c.clipRect.y + c.clipRect.height)));
        }
        else
            return;
    }
    const Role role = RoleFor(c);
    const bool clipped = c.clipMode == VGClipMode::Stencil;
    // For clip-set this is the value written; for clipped draws it is the value the top bit must
    // match.
    const uint8_t reference = clipped || c.fillPhase == VGFillPhase::ClipSet ? 128 : 0;
    // A texture index that names nothing binds entry 0, as the renderer does.
    const image::ImageData* texture = nullptr;
    if (!batch.textures.IsEmpty())
        texture = c.textureIndex >= 0 && uint64_t(c.textureIndex) < batch.textures.Size()
                      ? batch.textures[uint64_t(c.textureIndex)]
                      : batch.textures[0];
    const auto vertices = batch.GetVertexData();
    const auto indices = batch.GetIndexData();

    // One or two leftover indices at the end form no triangle and are ignored.
    for (uint32_t t = 0; t + 2 < c.indexCount; t += 3)
    {
        const uint64_t first = uint64_t(c.indexStart) + t;
        if (first + 2 >= indices.Size())
            break;
        const VGVertex* v[3] = {&vertices[indices[first]], &vertices[indices[first + 1]], &vertices[indices[first + 2]]};
        // Zero area is skipped, since the area divides the weights below.
        float area = Edge(v[0]->position, v[1]->position, v[2]->position.x, v[2]->position.y);
        if (area == 0.0f)
            continue;
        // The original direction is kept before the swap because non-zero winding counts up or
        // down by it. After the swap, inside is positive for every edge.
        const bool front = area > 0.0f;
        if (!front)
        {
            std::swap(v[1], v[2]);
            area = -area;
        }
        core::Float2 p[3] = {v[0]->position, v[1]->position, v[2]->position};
        // The uv derivatives across the screen, exact for the affine interpolation the GPU does.
        const float db0x = -(p[2].y - p[1].y) / area, db0y = (p[2].x - p[1].x) / area;
        const float db1x = -(p[0].y - p[2].y) / area, db1y = (p[0].x - p[2].x) / area;
        const float db2x = -(p[1].y - p[0].y) / area, db2y = (p[1].x - p[0].x) / area;
        const core::Float2 duvdx{v[0]->uv.x * db0x + v[1]->uv.x * db1x + v[2]->uv.x * db2x,
                                 v[0]->uv.y * db0x + v[1]->uv.y * db1x + v[2]->uv.y * db2x};
        const core::Float2 duvdy{v[0]->uv.x * db0y + v[1]->uv.x * db1y + v[2]->uv.x * db2y,
                                 v[0]->uv.y * db0y + v[1]->uv.y * db1y + v[2]->uv.y * db2y};
        const int x0 = std::max(left, int(std::floor(std::min({p[0].x, p[1].x, p[2].x}))));
        const int x1 = std::min(right - 1, int(std::ceil(std::max({p[0].x, p[1].x, p[2].x}))));
        const int y0 = std::max(top, int(std::floor(std::min({p[0].y, p[1].y, p[2].y}))));
        const int y1 = std::min(bottom - 1, int(std::ceil(std::max({p[0].y, p[1].y, p[2].y}))));
        // Top-left rule for a triangle of positive area (y down): a top edge runs in +x, a left
        // edge in -y.
        auto owns = [](core::Float2 a, core::Float2 b) { return (a.y == b.y && b.x > a.x) || b.y < a.y; };
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
            {
                const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                // Each value belongs to the vertex opposite its edge, and the three add up to the
                // area.
                const float w0 = Edge(p[1], p[2], px, py);
                const float w1 = Edge(p[2], p[0], px, py);
                const float w2 = Edge(p[0], p[1], px, py);
                if (w0 < 0 || w1 < 0 || w2 < 0)
                    continue;
                if ((w0 == 0 && !owns(p[1], p[2])) || (w1 == 0 && !owns(p[2], p[0])) || (w2 == 0 && !owns(p[0], p[1])))
                    continue;
                uint8_t& s = m_stencil[size_t(y) * m_width + size_t(x)];
                bool colour = false;
                switch (role)
                {
                case Role::Draw:
                    if (clipped && (s & 128) != (reference & 128))
                        continue;
                    colour = true;
                    break;
                case Role::AccumulateNonZero:
                case Role::AccumulateEvenOdd:
                    if (clipped && (s & 128) != (reference & 128))
                        continue;
                    // Both branches keep the clip bit. Non-zero wraps within seven bits: a back
                    // face takes 0 to 127 and a front face brings it back to 0. Even-odd flips all
                    // seven bits, between 0 and 127.
                    if (role == Role::AccumulateNonZero)
                        s = uint8_t((s & 128) | ((front ? s + 1 : s - 1) & 127));
                    else
                        s = uint8_t((s & 128) | (~s & 127));
                    continue;
                case Role::Cover:
                    // Needs a non-zero winding and, when clipped, the clip bit too.
                    if ((s & 127) == 0 || (clipped && (s & 128) == 0))
                    {
                        // Fails: the winding is reset all the same.
                        s = uint8_t(s & 128);
                        continue;
                    }
                    // Clearing the winding here leaves the next path a fresh count, and
                    // overlapping cover triangles shade a pixel only once. The clip bit is known
                    // to be set when clipped.
                    s = clipped ? 128 : uint8_t(s & 128);
                    colour = true;
                    break;
                case Role::ClipSet:
                    // Turns winding into the clip bit and drops the count: 131 becomes 128, and
                    // 128 becomes 0. If the accumulation was itself clipped, outside pixels have
                    // no count, so the new clip is the intersection.
                    s = (s & 127) != 0 ? reference : 0;
                    continue;
                case Role::ClipClear:
                    s = 0;
                    continue;
                }
                if (!colour)
                    continue;
                const float b0 = w0 / area, b1 = w1 / area, b2 = w2 / area;
                auto lerp = [&](float a0, float a1, float a2) { return a0 * b0 + a1 * b1 + a2 * b2; };
                const float u = lerp(v[0]->uv.x, v[1]->uv.x, v[2]->uv.x);
                const float vv = lerp(v[0]->uv.y, v[1]->uv.y, v[2]->uv.y);
                const float coverage = lerp(v[0]->coverage, v[1]->coverage, v[2]->coverage);
                // Stays white for shadow and distance-field commands, whose colour comes from the
                // vertices alone.
                Rgba tex{1, 1, 1, 1};
                float alpha = coverage;
                switch (c.drawMode)
                {
                // The uv holds the position in blur sigmas, and the result replaces the coverage
                // instead of scaling it.
                case VGDrawMode::Shadow:
                    // The coverage channel carries the corner radius, not a coverage.
                    alpha = ShadowAlpha(u, vv, coverage);
                    break;
                case VGDrawMode::DistanceField: {
                    // Read without sRGB decoding, as the value is a distance with the edge at 0.5,
                    // not a colour.
                    const float distance = Sample(texture, u, vv, c.spread, false).r;
                    const float w = texture ? float(texture->Width()) : 1.0f;
                    const float h = texture ? float(texture->Height()) : 1.0f;
                    // Screen pixels per unit of uv; the small floor avoids dividing by zero when
                    // uv is constant.
                    const float sx = 1.0f / std::max(std::fabs(duvdx.x) + std::fabs(duvdy.x), 1e-8f);
                    const float sy = 1.0f / std::max(std::fabs(duvdx.y) + std::fabs(duvdy.y), 1e-8f);
                    // The distance's full span (the range either side) in screen pixels, the
                    // mean of the two axes: a one-pixel ramp across the edge.
                    const float span = std::max(batch.distanceFieldRange / w * sx + batch.distanceFieldRange / h * sy,
                                                1.0f);
                    // With range 4, a 64-texel square atlas and twofold magnification, each axis
                    // gives 4 / 64 * 128 = 8, so the span is 16: distance 0.5 yields 0.5 and
                    // 0.53125 yields full coverage.
                    alpha *= std::clamp(span * (distance - 0.5f) + 0.5f, 0.0f, 1.0f);
                    break;
                }
                case VGDrawMode::RadialGradient:
                    // Distance from the uv origin indexes the ramp, with 1 at its end; the spread
                    // decides what lies beyond.
                    tex = Sample(texture, std::sqrt(u * u + vv * vv), 0.5f, c.spread, m_srgb);
                    break;
                case VGDrawMode::ConicGradient: {
                    float turns = std::atan2(vv, u) / 6.28318530718f;
                    // Moves negative angles up by a full turn: uv (0, -1) gives -0.25, then 0.75.
                    turns -= std::floor(turns);
                    tex = Sample(texture, turns, 0.5f, c.spread, m_srgb);
                    break;
                }
                default: tex = Sample(texture, u, vv, c.spread, m_srgb); break;
                }
                Rgba vertex{lerp(v[0]->color.r, v[1]->color.r, v[2]->color.r),
                            lerp(v[0]->color.g, v[1]->color.g, v[2]->color.g),
                            lerp(v[0]->color.b, v[1]->color.b, v[2]->color.b),
                            lerp(v[0]->color.a, v[1]->color.a, v[2]->color.a)};
                // Decoding follows interpolation, so vertex colours blend across the triangle in
                // their encoded form.
                if (m_srgb)
                    vertex = {SrgbToLinear(vertex.r), SrgbToLinear(vertex.g), SrgbToLinear(vertex.b), vertex.a};
                Rgba src{tex.r * vertex.r, tex.g * vertex.g, tex.b * vertex.b, tex.a * vertex.a * alpha};
                // Premultiplies only after texture, vertex and coverage alphas are combined, as
                // Blend expects.
                src.r *= src.a;
                src.g *= src.a;
                src.b *= src.a;
                uint8_t* d = m_pixels.data() + (size_t(y) * m_width + size_t(x)) * 4;
                // The destination is read back from bytes for each triangle, so rounding builds up
                // over overlapping layers.
                Rgba dst{d[0] / 255.0f, d[1] / 255.0f, d[2] / 255.0f, d[3] / 255.0f};
                if (m_srgb)
                    dst = {SrgbToLinear(dst.r), SrgbToLinear(dst.g), SrgbToLinear(dst.b), dst.a};
                Rgba out = Blend(src, dst, c.blendMode);
                if (m_srgb)
                    out = {LinearToSrgb(out.r), LinearToSrgb(out.g), LinearToSrgb(out.b), out.a};
                d[0] = ToByte(out.r);
                d[1] = ToByte(out.g);
                d[2] = ToByte(out.b);
                d[3] = ToByte(out.a);
            }
    }
}

} // namespace vgtest
