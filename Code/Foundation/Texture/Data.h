#pragma once

// TextureData: a plain description of texel bytes about to become a GPU texture (a borrowed
// pointer and size, the extent, layers, mip levels and RHI format), with named constructors for
// the common shapes and the byte-size rules of uncompressed and block-compressed formats, which
// also drive upload plans. The constructors neither copy nor check the bytes; the owner of the
// bytes keeps them alive while the record is used. Plain data: any thread.

#include "Foundation/Image/Image.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::texture {

namespace image = foundation::image;
namespace rhi = foundation::rhi;

struct TextureData
{
    const uint8_t* data = nullptr; // not owned
    uint64_t size = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t arrayLayers = 1; // 6 for a cube
    uint32_t mipLevels = 1;
    rhi::TextureFormat format = rhi::TextureFormat::Undefined;

    static TextureData Create2D(const uint8_t* data, uint64_t size, uint32_t width, uint32_t height,
                                rhi::TextureFormat format) noexcept;
    static TextureData Create2DWithMips(const uint8_t* data, uint64_t size, uint32_t width, uint32_t height,
                                        uint32_t mipLevels, rhi::TextureFormat format) noexcept;
    static TextureData CreateCube(const uint8_t* data, uint64_t size, uint32_t edge, rhi::TextureFormat format) noexcept;
    static TextureData Create2DArray(const uint8_t* data, uint64_t size, uint32_t width, uint32_t height,
                                     uint32_t layers, rhi::TextureFormat format) noexcept;
    // The image's bytes as one 2D level in TextureFormatUtils::Convert's format; the image must
    // outlive the record. A three-channel image has no texture format of its own width, so it
    // gives size 0 (and a Warning naming the format): expand it with
    // TextureFormatUtils::ExpandToFourChannels and describe the expanded bytes instead.
    static TextureData FromImage(const image::Image& image, image::ImageColorSpace colorSpace);

    // Bytes of one texel; 0 for Undefined and for block-compressed formats.
    static uint32_t GetBytesPerPixel(rhi::TextureFormat format) noexcept;
    // Bytes of one mip level over all layers; levels past the smallest stay at 1 x 1 texels.
    uint64_t CalculateMipSize(uint32_t mipLevel) const noexcept;
};

} // namespace foundation::texture
