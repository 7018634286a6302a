#pragma once

// CPU-side image description: the closed set of pixel formats, the colour-space tag, and the
// abstract ImageData through which every consumer reads an image's size, format and bytes.
//
// Two light implementations live here: OwnedImageData owns a copy of its pixels, ImageDataRef
// points at pixels owned elsewhere (which must outlive it). The editable image is image::Image
// (Image.h). Rows are tightly packed (row pitch = width x bytes per pixel), top row first; 8-bit
// formats hold R, G, B, A in memory except BGR8 and BGRA8; half formats hold IEEE 754 halves.
//
// Instance ids come from one process-wide atomic counter, so any thread may create images; each
// image itself is plain data used by one thread at a time.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"

#include <cstdint>

namespace foundation::image {

namespace core = foundation::core;

// Stored values. Values 0 to 3 are the 8-bit formats with one to four channels.
enum class PixelFormat : uint32_t
{
    R8 = 0,
    RG8 = 1,
    RGB8 = 2,
    RGBA8 = 3,
    R16F = 4,
    RG16F = 5,
    RGB16F = 6,
    RGBA16F = 7,
    R32F = 8,
    RG32F = 9,
    RGB32F = 10,
    RGBA32F = 11,
    BGR8 = 12,
    BGRA8 = 13,
    R16 = 14, // unsigned 16-bit integer
};

inline constexpr uint32_t kPixelFormatCount = 15;

// Any non-zero value is treated as linear.
enum class ImageColorSpace : uint32_t
{
    Srgb = 0,
    Linear = 1,
};

// A value above R16 counts as 4 bytes wherever a byte size is computed.
constexpr uint32_t BytesPerPixel(PixelFormat format) noexcept
{
    constexpr uint8_t kBytes[kPixelFormatCount] = {1, 2, 3, 4, 2, 4, 6, 8, 4, 8, 12, 16, 3, 4, 2};
    const auto index = static_cast<uint32_t>(format);
    return index < kPixelFormatCount ? kBytes[index] : 4u;
}

// 0 for a value above R16.
constexpr uint32_t ChannelCount(PixelFormat format) noexcept
{
    constexpr uint8_t kChannels[kPixelFormatCount] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 3, 4, 1};
    const auto index = static_cast<uint32_t>(format);
    return index < kPixelFormatCount ? kChannels[index] : 0u;
}

class ImageData
{
public:
    // Both take a fresh id: a copy is a new instance.
    ImageData() noexcept : m_instanceId(NextInstanceId()) {}
    ImageData(const ImageData&) noexcept : m_instanceId(NextInstanceId()) {}
    // Copies nothing: the target keeps its own id.
    ImageData& operator=(const ImageData&) noexcept { return *this; }
    virtual ~ImageData() = default;

    virtual uint32_t Width() const noexcept = 0;
    virtual uint32_t Height() const noexcept = 0;
    virtual PixelFormat Format() const noexcept = 0;
    virtual core::Span<const uint8_t> PixelData() const noexcept = 0;
    virtual ImageColorSpace ColorSpace() const noexcept = 0;

    // Unique per object in the process, never 0; GPU caches key textures by it.
    uint64_t InstanceId() const noexcept { return m_instanceId; }
    // The counter's current value, then increments it; the first id is 1.
    static uint64_t NextInstanceId() noexcept;

private:
    uint64_t m_instanceId;
};

class OwnedImageData final : public ImageData
{
public:
    // Copies exactly the span's bytes; their count is not compared with the image's size.
    OwnedImageData(uint32_t width, uint32_t height, PixelFormat format, core::Span<const uint8_t> pixels,
                   ImageColorSpace colorSpace = ImageColorSpace::Srgb);
    // Takes the array over (storage and allocator); `pixels` is left empty.
    OwnedImageData(uint32_t width, uint32_t height, PixelFormat format, core::Array<uint8_t>&& pixels,
                   ImageColorSpace colorSpace = ImageColorSpace::Srgb) noexcept;

    uint32_t Width() const noexcept override { return m_width; }
    uint32_t Height() const noexcept override { return m_height; }
    PixelFormat Format() const noexcept override { return m_format; }
    core::Span<const uint8_t> PixelData() const noexcept override { return {m_pixels.Data(), m_pixels.Size()}; }
    ImageColorSpace ColorSpace() const noexcept override { return m_colorSpace; }

    core::Span<uint8_t> PixelDataMut() noexcept { return {m_pixels.Data(), m_pixels.Size()}; }
    // width x height x bytes per pixel, whatever the array holds.
    uint64_t DataSize() const noexcept { return uint64_t(m_width) * m_height * BytesPerPixel(m_format); }

private:
    uint32_t m_width;
    uint32_t m_height;
    PixelFormat m_format;
    ImageColorSpace m_colorSpace;
    core::Array<uint8_t> m_pixels;
};

class ImageDataRef final : public ImageData
{
public:
    // No pixels: PixelData is empty.
    ImageDataRef(uint32_t width, uint32_t height, PixelFormat format,
                 ImageColorSpace colorSpace = ImageColorSpace::Srgb) noexcept
        : m_width(width), m_height(height), m_format(format), m_colorSpace(colorSpace)
    {
    }
    // Refers to `size` bytes at `pixels` (not owned, may be null).
    ImageDataRef(uint32_t width, uint32_t height, PixelFormat format, const uint8_t* pixels, uint64_t size,
                 ImageColorSpace colorSpace = ImageColorSpace::Srgb) noexcept
        : m_width(width), m_height(height), m_format(format), m_colorSpace(colorSpace), m_pixels(pixels), m_size(size)
    {
    }

    uint32_t Width() const noexcept override { return m_width; }
    uint32_t Height() const noexcept override { return m_height; }
    PixelFormat Format() const noexcept override { return m_format; }
    core::Span<const uint8_t> PixelData() const noexcept override
    {
        return m_pixels ? core::Span<const uint8_t>(m_pixels, m_size) : core::Span<const uint8_t>();
    }
    ImageColorSpace ColorSpace() const noexcept override { return m_colorSpace; }

private:
    uint32_t m_width;
    uint32_t m_height;
    PixelFormat m_format;
    ImageColorSpace m_colorSpace;
    const uint8_t* m_pixels = nullptr;
    uint64_t m_size = 0;
};

// The border insets, in pixels, of an image drawn stretched: the corners keep their size, the
// edges stretch along one axis and the centre along both.
struct NineSlice
{
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
};

} // namespace foundation::image
