#pragma once

// The bridge from CPU image formats to GPU texture formats.
//
// Convert picks the RHI format an image of a pixel format and colour space is uploaded as. Only
// the four-channel 8-bit texture formats have sRGB variants, and the GPU has no three-channel
// formats, so every three-channel pixel format maps to the four-channel texture format of its
// component type: its bytes must be widened with ExpandToFourChannels before they are uploaded.
// Pure functions: any thread.

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Image/ImageData.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::texture {

namespace core = foundation::core;
namespace image = foundation::image;
namespace rhi = foundation::rhi;

class TextureFormatUtils
{
public:
    // The sRGB column for Srgb, the linear one for any other value; Undefined for a pixel format
    // above R16.
    static rhi::TextureFormat Convert(image::PixelFormat format, image::ImageColorSpace colorSpace) noexcept;

    // True for RGB8, BGR8, RGB16F and RGB32F, whose texture formats have four channels.
    static bool IsThreeChannel(image::PixelFormat format) noexcept;

    // Widens a three-channel image to four channels in `out` (resized to width x height x 4
    // components), with opaque alpha: 255, half 1.0 or float 1.0. BGR8 keeps its B, G, R order,
    // to suit BGRA8. InvalidArgument (and `out` emptied) for a format that is not three-channel or
    // pixel data shorter than the image's size.
    static core::ErrorCode ExpandToFourChannels(const image::ImageData& source, core::Array<uint8_t>& out);

    // "RGB8", "BGRA8", ...; "?" for a value above R16.
    static const char* PixelFormatName(image::PixelFormat format) noexcept;
};

} // namespace foundation::texture
