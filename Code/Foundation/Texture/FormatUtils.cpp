/*
 * Maps image pixel formats to texture formats and widens three-channel pixels to four channels.
 * Convert and PixelFormatName index one table by the format's number. For a three-channel format
 * Convert names a four-channel texture format, so the pixels have to pass through
 * ExpandToFourChannels before they fit it; IsThreeChannel tells when.
 */
#include "Foundation/Texture/FormatUtils.h"

#include <cstring>

namespace foundation::texture {

using image::PixelFormat;
using rhi::TextureFormat;

namespace {

struct FormatEntry
{
    const char* name;
    TextureFormat srgb;
    TextureFormat linear;
};

// Rows must stand in the numeric order of PixelFormat, because the enum value is the index.
// Formats whose colour space makes no difference here repeat one texture format in both columns;
// the 8-bit formats with three or four channels are the ones that differ.
constexpr FormatEntry kFormats[image::kPixelFormatCount] = {
    {"R8", TextureFormat::R8Unorm, TextureFormat::R8Unorm},
    {"RG8", TextureFormat::RG8Unorm, TextureFormat::RG8Unorm},
    {"RGB8", TextureFormat::RGBA8UnormSrgb, TextureFormat::RGBA8Unorm},
    {"RGBA8", TextureFormat::RGBA8UnormSrgb, TextureFormat::RGBA8Unorm},
    {"R16F", TextureFormat::R16Float, TextureFormat::R16Float},
    {"RG16F", TextureFormat::RG16Float, TextureFormat::RG16Float},
    {"RGB16F", TextureFormat::RGBA16Float, TextureFormat::RGBA16Float},
    {"RGBA16F", TextureFormat::RGBA16Float, TextureFormat::RGBA16Float},
    {"R32F", TextureFormat::R32Float, TextureFormat::R32Float},
    {"RG32F", TextureFormat::RG32Float, TextureFormat::RG32Float},
    {"RGB32F", TextureFormat::RGBA32Float, TextureFormat::RGBA32Float},
    {"RGBA32F", TextureFormat::RGBA32Float, TextureFormat::RGBA32Float},
    {"BGR8", TextureFormat::BGRA8UnormSrgb, TextureFormat::BGRA8Unorm},
    {"BGRA8", TextureFormat::BGRA8UnormSrgb, TextureFormat::BGRA8Unorm},
    {"R16", TextureFormat::R16Uint, TextureFormat::R16Uint},
};

// Copies `count` texels of `Component` triples into quadruples ending in `alpha`.
template <typename Component>
void Widen(const uint8_t* source, uint8_t* destination, uint64_t count, Component alpha) noexcept
{
    constexpr uint64_t kSize = sizeof(Component);
    for (uint64_t i = 0; i < count; ++i)
    {
        // Copying bytes rather than assigning components puts no alignment demand on either
        // buffer. With 8-bit components, texel 1 moves from bytes 3 to 5 to bytes 4 to 6, and its
        // alpha lands in byte 7.
        std::memcpy(destination + i * 4 * kSize, source + i * 3 * kSize, 3 * kSize);
        std::memcpy(destination + i * 4 * kSize + 3 * kSize, &alpha, kSize);
    }
}

} // namespace

TextureFormat TextureFormatUtils::Convert(PixelFormat format, image::ImageColorSpace colorSpace) noexcept
{
    const auto index = static_cast<uint32_t>(format);
    // A value outside the table gives Undefined instead of an index past its end.
    if (index >= image::kPixelFormatCount)
        return TextureFormat::Undefined;
    return colorSpace == image::ImageColorSpace::Srgb ? kFormats[index].srgb : kFormats[index].linear;
}

bool TextureFormatUtils::IsThreeChannel(PixelFormat format) noexcept
{
    return format == PixelFormat::RGB8 || format == PixelFormat::BGR8 || format == PixelFormat::RGB16F ||
           format == PixelFormat::RGB32F;
}

const char* TextureFormatUtils::PixelFormatName(PixelFormat format) noexcept
{
    const auto index = static_cast<uint32_t>(format);
    return index < image::kPixelFormatCount ? kFormats[index].name : "?";
}

core::ErrorCode TextureFormatUtils::ExpandToFourChannels(const image::ImageData& source, core::Array<uint8_t>& out)
{
    const PixelFormat format = source.Format();
    const uint64_t count = uint64_t(source.Width()) * source.Height();
    const core::Span<const uint8_t> pixels = source.PixelData();
    // Surplus source bytes are accepted and ignored; too few would make Widen read past the end.
    if (!IsThreeChannel(format) || pixels.Size() < count * image::BytesPerPixel(format))
    {
        out.Clear();
        return core::ErrorCode::InvalidArgument;
    }
    // Three equal channels make the division exact: a 2 x 2 RGB8 image goes from 12 bytes to 16.
    // The source must not borrow its pixels from `out`, which is resized before they are read.
    const uint64_t size = count * image::BytesPerPixel(format) / 3u * 4u;
    out.ResizeForOverwrite(size);
    if (out.Size() != size)
        return core::ErrorCode::OutOfMemory;
    // An image without texels succeeds with an empty `out`.
    if (count == 0)
        return core::ErrorCode::Ok;
    switch (format)
    {
    // 0x3C00 is the bit pattern of 1.0 in half precision; the components are only copied, so
    // uint16_t can carry them.
    case PixelFormat::RGB16F: Widen<uint16_t>(pixels.Data(), out.Data(), count, 0x3C00u); break;
    case PixelFormat::RGB32F: Widen<float>(pixels.Data(), out.Data(), count, 1.0f); break;
    // RGB8 and BGR8 arrive here, as the check above lets no other format through. Channel order is
    // kept and alpha is opaque.
    default: Widen<uint8_t>(pixels.Data(), out.Data(), count, 255u); break;
    }
    return core::ErrorCode::Ok;
}

} // namespace foundation::texture
