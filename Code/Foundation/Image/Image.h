#pragma once

// image::Image: the editable CPU image. It owns its pixels (tightly packed rows, top row first, on
// the default allocator), converts single pixels to and from Color32, fills, flips and converts
// between pixel formats, and builds procedural images (solid colours, checkerboards, gradients and
// tangent-space normal maps) for placeholder and test content.
//
// Pixel access is narrow on purpose: only the 8-bit formats are written per pixel, and only they
// plus RGBA16F are read per pixel; every other format is raw bytes (flips, ReplaceData, Clear).
// GetPixel/SetPixel dispatch on the format per call; FillColor and ConvertFormat dispatch once per
// call and then run a loop specialised for the formats involved.
//
// Plain data: one thread at a time per image.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Color32.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Image/ImageData.h"

#include <cstdint>

namespace foundation::image {

// IEEE 754 half to single precision, subnormals, infinities and NaN included.
float HalfToFloat(uint16_t half) noexcept;

class Image final : public ImageData
{
public:
    // An empty 0 x 0 RGBA8 image, to be filled with ReplaceData.
    Image() noexcept = default;
    // All zero; the span's first DataSize() bytes are copied only when it holds that many (a
    // shorter span is ignored entirely).
    Image(uint32_t width, uint32_t height, PixelFormat format, core::Span<const uint8_t> pixels = {});

    uint32_t Width() const noexcept override { return m_width; }
    uint32_t Height() const noexcept override { return m_height; }
    PixelFormat Format() const noexcept override { return m_format; }
    core::Span<const uint8_t> PixelData() const noexcept override { return {m_pixels.Data(), m_pixels.Size()}; }
    ImageColorSpace ColorSpace() const noexcept override { return m_colorSpace; }
    // Changes the tag only, never the bytes.
    void SetColorSpace(ImageColorSpace colorSpace) noexcept { m_colorSpace = colorSpace; }

    core::Span<uint8_t> PixelDataMut() noexcept { return {m_pixels.Data(), m_pixels.Size()}; }
    uint32_t PixelCount() const noexcept { return m_width * m_height; }
    uint64_t DataSize() const noexcept { return uint64_t(m_width) * m_height * GetBytesPerPixel(m_format); }

    // 4 for a value above R16.
    static uint32_t GetBytesPerPixel(PixelFormat format) noexcept { return BytesPerPixel(format); }
    // 0 for a value above R16.
    uint32_t GetChannelCount() const noexcept { return ChannelCount(m_format); }
    // True exactly for RGBA8, RGBA16F, RGBA32F and BGRA8.
    bool HasAlpha() const noexcept;
    // No bounds test.
    uint64_t PixelOffset(uint32_t x, uint32_t y) const noexcept
    {
        return (uint64_t(x) + uint64_t(y) * m_width) * GetBytesPerPixel(m_format);
    }

    // New size and format; copies min(span, DataSize()) bytes and zeroes the rest (a short span is
    // copied in part). The colour space stays; the storage grows like an Array's Resize and never
    // shrinks.
    void ReplaceData(uint32_t width, uint32_t height, PixelFormat format, core::Span<const uint8_t> pixels);

    // Opaque black outside the image and for formats that are not read per pixel.
    core::Color32 GetPixel(uint32_t x, uint32_t y) const noexcept;
    // Nothing outside the image or for formats that are not written per pixel. R8 stores the
    // truncated average of r, g and b.
    void SetPixel(uint32_t x, uint32_t y, core::Color32 color) noexcept;
    // As SetPixel on every pixel, and RG8 too (r, g).
    void FillColor(core::Color32 color) noexcept;
    // Every byte zero, whatever the format.
    void Clear() noexcept;
    void Clear(core::Color32 color) noexcept { FillColor(color); }

    void FlipVertical() noexcept;
    void FlipHorizontal() noexcept;

    // Same format: a copy (new instance id). Otherwise a cleared Srgb image in `target` with every
    // pixel SetPixel(GetPixel): only the per-pixel formats carry colour across.
    Image ConvertFormat(PixelFormat target) const;

    // Generators. Each builds a cleared image of the given size and format and writes colours with
    // FillColor or SetPixel, so only 8-bit formats receive content. Normal maps are tangent space,
    // x to r, y to g (rows grow downwards), z to b.
    static Image CreateSolidColor(uint32_t width, uint32_t height, core::Color32 color, PixelFormat format);
    // size x size; `first` where (x / cellSize + y / cellSize) is even. A cellSize of 0 counts as 1.
    static Image CreateCheckerboard(uint32_t size, core::Color32 first, core::Color32 second, uint32_t cellSize,
                                    PixelFormat format);
    // One colour per row, `top` in the first row and `bottom` in the last.
    static Image CreateGradient(uint32_t width, uint32_t height, core::Color32 top, core::Color32 bottom,
                                PixelFormat format);
    // (128, 128, 255, 255) everywhere, one step off EncodeNormal(0, 0, 1).
    static Image CreateFlatNormalMap(uint32_t width, uint32_t height, PixelFormat format);
    static Image CreateWaveNormalMap(uint32_t width, uint32_t height, float frequencyX, float frequencyY,
                                     float amplitude, PixelFormat format);
    // bricksX and bricksY are clamped to 1..width and 1..height.
    static Image CreateBrickNormalMap(uint32_t width, uint32_t height, uint32_t bricksX, uint32_t bricksY,
                                      float mortarDepth, PixelFormat format);
    static Image CreateCircularBumpNormalMap(uint32_t width, uint32_t height, float bumpHeight, float exponent,
                                             PixelFormat format);
    // Four octaves of value noise keyed by HashToFloat.
    static Image CreateNoiseNormalMap(uint32_t width, uint32_t height, float frequency, float amplitude, int32_t seed,
                                      PixelFormat format);
    // Quadrants: flat, vertical stripes, horizontal stripes, a cone.
    static Image CreateTestPatternNormalMap(uint32_t width, uint32_t height, PixelFormat format);

    // Each component c becomes truncate((c x 0.5 + 0.5) x 255); alpha 255.
    static core::Color32 EncodeNormal(core::Float3 normal) noexcept;
    // A deterministic value in [-1, 1) for an integer key.
    static float HashToFloat(int32_t key) noexcept;
    // normalize(-strength x (right - left), -strength x (nextRow - previousRow), 1).
    static core::Float3 CalculateNormalFromHeight(float left, float right, float previousRow, float nextRow,
                                                  float strength) noexcept;

private:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    PixelFormat m_format = PixelFormat::RGBA8;
    ImageColorSpace m_colorSpace = ImageColorSpace::Srgb;
    core::Array<uint8_t> m_pixels;
};

} // namespace foundation::image
