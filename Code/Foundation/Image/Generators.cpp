// The procedural images of image::Image. All arithmetic is single-precision in a fixed order, so
// with contraction off the results are the same bytes on every build.

#include "Foundation/Image/Image.h"

#include <algorithm>
#include <cmath>

namespace foundation::image {

using core::Color32;
using core::Float3;

namespace {

constexpr float kPi = 3.1415927f;

// Returns the zero vector for a vector about a millionth long or shorter. The callers here pass z
// = 1, so with finite input they never take that branch.
Float3 Normalize(Float3 v) noexcept
{
    const float lengthSquared = v.x * v.x + v.y * v.y + v.z * v.z;
    // Written as a negated comparison so that a NaN length also ends here instead of spreading
    // into the division.
    if (!(lengthSquared > 1e-12f))
        return Float3::Zero;
    const float length = std::sqrt(lengthSquared);
    return {v.x / length, v.y / length, v.z / length};
}

// Maps -1..1 onto 0..255 and truncates: -1 gives 0, 1 gives 255, and 0 gives 127.5, stored as 127.
uint8_t EncodeComponent(float c) noexcept
{
    const float scaled = (c * 0.5f + 0.5f) * 255.0f;
    // Only a vector longer than one (or NaN) reaches outside 0..255.
    if (!(scaled > 0.0f))
        return 0;
    // The upper bound is tested before the cast because converting a float outside the range of
    // uint8_t is undefined.
    return scaled >= 255.0f ? 255 : static_cast<uint8_t>(scaled);
}

// A cleared image with colorAt(x, y) written to every pixel in row order.
template <typename F>
Image Generate(uint32_t width, uint32_t height, PixelFormat format, F&& colorAt)
{
    // SetPixel ignores formats without a per-pixel writer, such as RG8 and RGBA16F, so for those
    // colorAt still runs but the image stays zero. With a zero width or height colorAt is never
    // called, which keeps the divisions by width and height inside the callers' lambdas from
    // running.
    Image image(width, height, format);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.SetPixel(x, y, colorAt(x, y));
    return image;
}

} // namespace

Color32 Image::EncodeNormal(Float3 normal) noexcept
{
    return {EncodeComponent(normal.x), EncodeComponent(normal.y), EncodeComponent(normal.z), 255};
}

// Hashes an integer to a repeatable value in -1..1, the corner values of the noise map. Changing
// any constant changes every image made from a given seed.
float Image::HashToFloat(int32_t key) noexcept
{
    // The arithmetic is unsigned so that it wraps; the same multiplication on a signed key could
    // overflow, which is undefined.
    uint32_t h = static_cast<uint32_t>(key) * 1103515245u + 12345u;
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    const uint32_t v = (h & 0x7FFFFFFFu) ^ (h >> 13);
    // v is below 2^31, so the scaling gives -1 for v = 0 and 0 for v = 2^30. The largest values
    // round up to 2^31 as floats, so 1 itself can be returned.
    return static_cast<float>(v) * (1.0f / 2147483648.0f) * 2.0f - 1.0f;
}

// The normal leans away from the rising side. With left 0, right 0.1, equal rows and strength 8
// the vector is (-0.8, 0, 1), normalised to about (-0.62, 0, 0.78) and encoded as (47, 127, 227).
// The differences span two pixels and are not halved, so strength includes that factor.
Float3 Image::CalculateNormalFromHeight(float left, float right, float previousRow, float nextRow,
                                        float strength) noexcept
{
    return Normalize({-strength * (right - left), -strength * (nextRow - previousRow), 1.0f});
}

Image Image::CreateSolidColor(uint32_t width, uint32_t height, Color32 color, PixelFormat format)
{
    Image image(width, height, format);
    // FillColor also handles RG8, which the images built through Generate leave cleared.
    image.FillColor(color);
    return image;
}

Image Image::CreateCheckerboard(uint32_t size, Color32 first, Color32 second, uint32_t cellSize, PixelFormat format)
{
    // A cell size of 0 becomes 1, since it is used as a divisor. With cells of 2, pixel (1, 0) has
    // cell sum 0 and takes the first colour, (2, 0) has sum 1 and takes the second, and (2, 2) has
    // sum 2 and takes the first again.
    const uint32_t cell = std::max(cellSize, 1u);
    return Generate(size, size, format,
                    [&](uint32_t x, uint32_t y) { return ((x / cell + y / cell) % 2u == 0) ? first : second; });
}

Image Image::CreateGradient(uint32_t width, uint32_t height, Color32 top, Color32 bottom, PixelFormat format)
{
    // Dividing by the last row index makes the final row exactly the bottom colour. The minimum of
    // 1 keeps a one-row image from dividing by zero; it gets the top colour.
    const float last = static_cast<float>(std::max(height, 2u) - 1u);
    auto channel = [](float t, uint8_t from, uint8_t to) {
        // The difference is signed because a channel may fall from top to bottom. The result
        // truncates: halfway from 0 to 255 is 127.
        return static_cast<uint8_t>(static_cast<int32_t>(t * static_cast<float>(int32_t(to) - int32_t(from)) +
                                                         static_cast<float>(from)));
    };
    return Generate(width, height, format, [&](uint32_t, uint32_t y) {
        const float t = static_cast<float>(y) / last;
        return Color32{channel(t, top.r, bottom.r), channel(t, top.g, bottom.g), channel(t, top.b, bottom.b),
                       channel(t, top.a, bottom.a)};
    });
}

Image Image::CreateFlatNormalMap(uint32_t width, uint32_t height, PixelFormat format)
{
    // These bytes are written directly; a straight-up normal passed through EncodeNormal gives 127
    // in red and green instead of 128.
    return CreateSolidColor(width, height, {128, 128, 255, 255}, format);
}

Image Image::CreateWaveNormalMap(uint32_t width, uint32_t height, float frequencyX, float frequencyY, float amplitude,
                                 PixelFormat format)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // u and v run from 0 to 1 across the image, so a frequency counts half waves: 2 gives one full
    // sine period.
    auto field = [&](float u, float v) {
        return amplitude * std::sin(u * kPi * frequencyX) + 0.7f * amplitude * std::sin(v * kPi * frequencyY);
    };
    return Generate(width, height, format, [&](uint32_t x, uint32_t y) {
        const float u = static_cast<float>(x) / w;
        const float v = static_cast<float>(y) / h;
        const float here = field(u, v);
        // Forward differences to the next pixel. The field is a formula defined beyond the image
        // too, so the last column and row need no clamping. The step is one pixel, so the same
        // frequencies give gentler slopes on a larger image.
        const float dx = field(u + 1.0f / w, v) - here;
        const float dy = field(u, v + 1.0f / h) - here;
        return EncodeNormal(Normalize({-20.0f * dx, -20.0f * dy, 1.0f}));
    });
}

Image Image::CreateBrickNormalMap(uint32_t width, uint32_t height, uint32_t bricksX, uint32_t bricksY,
                                  float mortarDepth, PixelFormat format)
{
    // Needed before the clamps below: std::clamp with a lower bound of 1 and an upper bound of 0
    // is undefined.
    if (width == 0 || height == 0)
        return Image(width, height, format);
    // Outside these ranges a brick would be zero pixels wide.
    const uint32_t brickWidth = width / std::clamp(bricksX, 1u, width);
    // The division drops the remainder, so a height of 100 with 3 bricks gives rows of 33 and a
    // fourth row one pixel high.
    const uint32_t brickHeight = height / std::clamp(bricksY, 1u, height);
    // This is the mortar on each side of a brick, so a joint is twice as wide: bricks 32 wide get
    // 2 pixels per side and joints of 4. A brick 4 pixels or less in either direction is all
    // mortar.
    const uint32_t mortar = std::max(brickWidth / 16u, 2u);
    const uint32_t halfOffset = brickWidth / 2u;
    auto heightAt = [&](uint32_t x, uint32_t y) {
        const uint32_t row = y / brickHeight;
        const uint32_t ly = y % brickHeight;
        // Odd rows shift by half a brick and wrap around the image width. The sum is 64-bit so
        // that it cannot overflow before the modulo.
        const uint32_t shifted = (row % 2u == 0) ? x : static_cast<uint32_t>((uint64_t(x) + halfOffset) % width);
        const uint32_t lx = shifted % brickWidth;
        // The margin is added on the left side of the comparison because brickWidth - mortar would
        // wrap for a brick narrower than its mortar.
        const bool isMortar = lx < mortar || lx + mortar >= brickWidth || ly < mortar || ly + mortar >= brickHeight;
        if (isMortar)
            return 1.0f - 2.0f * mortarDepth;
        return 1.0f + 0.1f * std::sin(0.2f * static_cast<float>(lx)) * std::sin(0.15f * static_cast<float>(ly));
    };
    // The face height becomes a normal the way the noise map's does: central differences between
    // the clamped neighbours, strength 8.
    return Generate(width, height, format, [&](uint32_t x, uint32_t y) {
        // x is tested before subtracting because 0 - 1 would wrap to a huge column. At the borders
        // one sample is the pixel itself, so the difference covers one pixel instead of two.
        const float left = heightAt(x == 0 ? 0 : x - 1, y);
        const float right = heightAt(std::min(x + 1, width - 1), y);
        const float previous = heightAt(x, y == 0 ? 0 : y - 1);
        const float next = heightAt(x, std::min(y + 1, height - 1));
        return EncodeNormal(CalculateNormalFromHeight(left, right, previous, next, 8.0f));
    });
}

Image Image::CreateCircularBumpNormalMap(uint32_t width, uint32_t height, float bumpHeight, float exponent,
                                         PixelFormat format)
{
    const float centreX = static_cast<float>(width) * 0.5f;
    const float centreY = static_cast<float>(height) * 0.5f;
    const float radius = static_cast<float>(std::min(width, height)) * 0.4f;
    return Generate(width, height, format, [&](uint32_t x, uint32_t y) {
        const float dx = static_cast<float>(x) - centreX;
        const float dy = static_cast<float>(y) - centreY;
        const float d = std::sqrt(dx * dx + dy * dy);
        // The upper limit keeps the base of the power positive; the lower one avoids dividing by
        // zero at the centre, which falls exactly on a pixel when the sizes are even.
        if (d < radius && d > 0.001f)
        {
            // Three times the derivative by d of bumpHeight * (1 - d / radius)^exponent.
            // Multiplying by dx / d and dy / d below splits this radial slope into its x and y
            // parts.
            const float s = std::pow(1.0f - d / radius, exponent - 1.0f) * (-exponent) * bumpHeight * 3.0f / radius;
            return EncodeNormal(Normalize({s * dx / d, s * dy / d, 1.0f}));
        }
        return EncodeNormal(Float3::UnitZ);
    });
}

Image Image::CreateNoiseNormalMap(uint32_t width, uint32_t height, float frequency, float amplitude, int32_t seed,
                                  PixelFormat format)
{
    if (width == 0 || height == 0)
        return Image(width, height, format);
    // All heights are computed before any normal, because each normal reads the neighbours on both
    // sides, including pixels later in row order.
    core::Array<float> heights;
    heights.Resize(uint64_t(width) * height);
    // If the allocation falls short, the cleared image is returned and the loops never index the
    // array.
    if (heights.Size() != uint64_t(width) * height)
        return Image(width, height, format);
    for (uint32_t y = 0; y < height; ++y)
    {
        for (uint32_t x = 0; x < width; ++x)
        {
            float sum = 0.0f;
            float f = frequency;
            float a = amplitude;
            uint32_t offset = static_cast<uint32_t>(seed);
            // Each octave doubles the frequency and halves the amplitude, so the sum stays within
            // 1.875 times the amplitude.
            for (int octave = 0; octave < 4; ++octave)
            {
                const float fxAll = f * static_cast<float>(x);
                const float fyAll = f * static_cast<float>(y);
                // The cast truncates toward zero, which is the cell's lower corner only for a
                // frequency of zero or more; fx and fy then lie in 0..1.
                const auto ix = static_cast<int32_t>(fxAll);
                const auto iy = static_cast<int32_t>(fyAll);
                const float fx = fxAll - static_cast<float>(ix);
                const float fy = fyAll - static_cast<float>(iy);
                // Lattice rows are 1000 keys apart, so neighbouring cells hash the same key for a
                // shared corner and the noise has no jumps. With offset 5, cell (2, 3) has key
                // 3007 and its other corners are 3008, 4007 and 4008.
                const uint32_t key = offset + static_cast<uint32_t>(ix) + static_cast<uint32_t>(iy) * 1000u;
                const float c00 = HashToFloat(static_cast<int32_t>(key));
                const float c10 = HashToFloat(static_cast<int32_t>(key + 1u));
                const float c01 = HashToFloat(static_cast<int32_t>(key + 1000u));
                const float c11 = HashToFloat(static_cast<int32_t>(key + 1001u));
                // Smoothstep weights: 0.25 becomes about 0.156 and 0.5 stays 0.5. Their slope is
                // zero at both ends, so cell borders show no crease in the normals.
                const float sx = fx * fx * (3.0f - 2.0f * fx);
                const float sy = fy * fy * (3.0f - 2.0f * fy);
                const float top = c00 + sx * (c10 - c00);
                const float bottom = c01 + sx * (c11 - c01);
                sum += (top + sy * (bottom - top)) * a;
                f *= 2.0f;
                a *= 0.5f;
                // Without this shift every octave would use the same corner keys at the image
                // origin.
                offset += 10000u;
            }
            heights[uint64_t(y) * width + x] = sum;
        }
    }
    auto at = [&](uint32_t x, uint32_t y) { return heights[uint64_t(y) * width + x]; };
    return Generate(width, height, format, [&](uint32_t x, uint32_t y) {
        return EncodeNormal(CalculateNormalFromHeight(at(x == 0 ? 0 : x - 1, y), at(std::min(x + 1, width - 1), y),
                                                      at(x, y == 0 ? 0 : y - 1), at(x, std::min(y + 1, height - 1)),
                                                      8.0f));
    });
}

// Splits the image into quadrants: flat, ripples along x, ripples along y, and a disc whose
// normals lean outward by a constant amount. Each ripple quadrant holds four full periods.
Image Image::CreateTestPatternNormalMap(uint32_t width, uint32_t height, PixelFormat format)
{
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    return Generate(width, height, format, [&](uint32_t x, uint32_t y) {
        const float u = static_cast<float>(x) / w;
        const float v = static_cast<float>(y) / h;
        Float3 normal = Float3::UnitZ;
        if (v < 0.5f && u >= 0.5f)
            normal = Normalize({0.5f * std::sin(u * kPi * 16.0f), 0.0f, 1.0f});
        else if (v >= 0.5f && u < 0.5f)
            normal = Normalize({0.0f, 0.5f * std::sin(v * kPi * 16.0f), 1.0f});
        else if (v >= 0.5f && u >= 0.5f)
        {
            // Distances are in fractions of the image size, so the disc is an ellipse when width
            // and height differ. At its exact centre atan2(0, 0) gives 0, so that pixel leans
            // toward +x.
            const float du = u - 0.75f;
            const float dv = v - 0.75f;
            if (std::sqrt(du * du + dv * dv) < 0.2f)
            {
                const float angle = std::atan2(dv, du);
                normal = Normalize({0.3f * std::cos(angle), 0.3f * std::sin(angle), 1.0f});
            }
        }
        return EncodeNormal(normal);
    });
}

} // namespace foundation::image
