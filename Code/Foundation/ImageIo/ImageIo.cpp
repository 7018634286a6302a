/*
 * Checks an image against the encoder's limits, brings its bytes into R, G, B order and hands them
 * to the stb writer, which is compiled into this translation unit as static functions. SaveImage
 * rejects unsuitable input before it allocates anything, fills a temporary array only for BGR8 and
 * BGRA8, and then calls one encoder according to the requested file format. The image itself is
 * only read.
 */
#include "Foundation/ImageIo/ImageIo.h"

#include "Foundation/Core/Containers/Array.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include <climits>

namespace foundation::image::io {

namespace {

// Channels in the file, 0 for a format the encoder cannot take.
int FileChannels(PixelFormat format) noexcept
{
    switch (format)
    {
    case PixelFormat::R8: return 1;
    case PixelFormat::RG8: return 2;
    case PixelFormat::RGB8:
    case PixelFormat::BGR8: return 3;
    case PixelFormat::RGBA8:
    case PixelFormat::BGRA8: return 4;
    default: return 0;
    }
}

} // namespace

core::ErrorCode SaveImage(const ImageData& image, core::StringView path, ImageFileFormat format, int32_t quality)
{
    const uint32_t width = image.Width();
    const uint32_t height = image.Height();
    const int channels = FileChannels(image.Format());
    if (width == 0 || height == 0 || channels == 0)
        return core::ErrorCode::Unknown;
    // stb takes int sizes and strides.
    if (width > static_cast<uint32_t>(INT_MAX / channels) || height > static_cast<uint32_t>(INT_MAX))
        return core::ErrorCode::Unknown;
    // Widened to 64 bits first, since width x height can exceed 32 bits within the limits above.
    const uint64_t size = uint64_t(width) * height * uint32_t(channels);
    const core::Span<const uint8_t> pixels = image.PixelData();
    if (pixels.Size() < size)
        return core::ErrorCode::Unknown;
    const uint8_t* data = pixels.Data();
    core::Array<uint8_t> swapped;
    if (image.Format() == PixelFormat::BGR8 || image.Format() == PixelFormat::BGRA8)
    {
        swapped.ResizeForOverwrite(size);
        if (swapped.Size() != size)
            return core::ErrorCode::Unknown;
        for (uint64_t i = 0; i < size; i += uint32_t(channels))
        {
            // Copies the pixel whole, which carries G and A over, then exchanges bytes 0 and 2:
            // 10, 20, 30, 255 becomes 30, 20, 10, 255.
            for (int c = 0; c < channels; ++c)
                swapped[i + c] = data[i + c];
            swapped[i] = data[i + 2];
            swapped[i + 2] = data[i];
        }
        data = swapped.Data();
    }
    const core::String text(path); // zero-terminated copy
    const char* file = reinterpret_cast<const char*>(text.CStr());
    const int w = static_cast<int>(width);
    const int h = static_cast<int>(height);
    // Stays 0 for a file format outside the enum, so such a value ends as Unknown without an
    // encoder being called.
    int ok = 0;
    switch (format)
    {
    case ImageFileFormat::Png: ok = stbi_write_png(file, w, h, channels, data, w * channels); break;
    case ImageFileFormat::Jpeg: ok = stbi_write_jpg(file, w, h, channels, data, quality); break;
    case ImageFileFormat::Bmp: ok = stbi_write_bmp(file, w, h, channels, data); break;
    }
    return ok ? core::ErrorCode::Ok : core::ErrorCode::Unknown;
}

} // namespace foundation::image::io
