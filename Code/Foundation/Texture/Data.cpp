/*
 * Describes texel bytes for a texture and works out how many bytes a mip level takes. The named
 * constructors fill in the record without looking at the bytes, and FromImage also checks whether
 * the image's format can be described at all. The size rules compare the numeric values of the RHI
 * format enum, so the ranges here must change whenever that enum is renumbered.
 */
#include "Foundation/Texture/Data.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Texture/FormatUtils.h"

#include <algorithm>

namespace foundation::texture {

namespace core = foundation::core;

namespace {

constexpr uint32_t kFirstCompressed = 46;
constexpr uint32_t kLastCompressed = 67;

// The edge applies to both directions, as the blocks are square. Values outside the listed ranges
// fall back to 4, so the caller must first establish that the format is compressed.
uint32_t BlockEdge(uint32_t format) noexcept
{
    if (format >= 62 && format <= 63)
        return 5;
    if (format >= 64 && format <= 65)
        return 6;
    if (format >= 66 && format <= 67)
        return 8;
    return 4;
}

// The first test has no lower bound: CalculateMipSize calls this from 46 upwards, so it matches 46
// and 47.
uint32_t BlockBytes(uint32_t format) noexcept
{
    return (format <= 47 || format == 52 || format == 53) ? 8u : 16u;
}

} // namespace

TextureData TextureData::Create2D(const uint8_t* data, uint64_t size, uint32_t width, uint32_t height,
                                  rhi::TextureFormat format) noexcept
{
    // Positional initialisation follows the field order in the struct. Layers come before mip
    // levels and both are uint32_t, so swapping them would still compile.
    return {data, size, width, height, 1, 1, format};
}

TextureData TextureData::Create2DWithMips(const uint8_t* data, uint64_t size, uint32_t width, uint32_t height,
                                          uint32_t mipLevels, rhi::TextureFormat format) noexcept
{
    return {data, size, width, height, 1, mipLevels, format};
}

TextureData TextureData::CreateCube(const uint8_t* data, uint64_t size, uint32_t edge, rhi::TextureFormat format) noexcept
{
    return {data, size, edge, edge, 6, 1, format};
}

TextureData TextureData::Create2DArray(const uint8_t* data, uint64_t size, uint32_t width, uint32_t height,
                                       uint32_t layers, rhi::TextureFormat format) noexcept
{
    return {data, size, width, height, layers, 1, format};
}

TextureData TextureData::FromImage(const image::Image& image, image::ImageColorSpace colorSpace)
{
    const core::Span<const uint8_t> pixels = image.PixelData();
    TextureData record = Create2D(pixels.Data(), pixels.Size(), image.Width(), image.Height(),
                                  TextureFormatUtils::Convert(image.Format(), colorSpace));
    if (TextureFormatUtils::IsThreeChannel(image.Format()))
    {
        // Three bytes per texel paired with a four-channel format would read past the pixels.
        core::Logf(core::LogLevel::Warning, u8"Texture",
                   u8"an image in the three-channel format {} cannot be uploaded as is; expand it to four "
                   u8"channels first",
                   TextureFormatUtils::PixelFormatName(image.Format()));
        // Just the size is cleared; pointer, extent and format stay set, so a zero size is the
        // sign to test for.
        record.size = 0;
    }
    return record;
}

uint32_t TextureData::GetBytesPerPixel(rhi::TextureFormat format) noexcept
{
    const auto value = static_cast<uint32_t>(format);
    if (value == 0 || value >= kFirstCompressed)
        return 0;
    // The ranges ascend, so an upper bound is enough for each: 10 fails the first test and gives 2
    // here below.
    if (value <= 4)
        return 1;
    if (value <= 11)
        return 2;
    if (value <= 28)
        return 4;
    if (value <= 36)
        return 8;
    if (value <= 39)
        return 16;
    switch (value)
    {
    case 40: return 2;
    case 44: return 8;
    case 45: return 1;
    default: return 4; // 41 to 43
    }
}

uint64_t TextureData::CalculateMipSize(uint32_t mipLevel) const noexcept
{
    // A shift by 32 or more would be undefined; such levels are 1 x 1 like every level past the last.
    const uint64_t w = mipLevel < 32 ? std::max(width >> mipLevel, 1u) : 1u;
    const uint64_t h = mipLevel < 32 ? std::max(height >> mipLevel, 1u) : 1u;
    const auto value = static_cast<uint32_t>(format);
    if (value >= kFirstCompressed && value <= kLastCompressed)
    {
        const uint64_t edge = BlockEdge(value);
        // Rounds up to whole blocks: 10 texels with edge 4 take 3 blocks, and a 1 x 1 level still
        // takes one. A 10 x 10 level with 8-byte blocks is 3 x 3 x 8 = 72 bytes per layer.
        const uint64_t across = (w + edge - 1) / edge;
        const uint64_t down = (h + edge - 1) / edge;
        return down * arrayLayers * across * BlockBytes(value);
    }
    return uint64_t(GetBytesPerPixel(format)) * arrayLayers * w * h;
}

} // namespace foundation::texture
