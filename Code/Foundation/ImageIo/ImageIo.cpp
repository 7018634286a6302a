#include "Foundation/ImageIo/ImageIo.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include <climits>

namespace foundation::image::io {

core::ErrorCode SaveImage(const Image& image, core::StringView path, ImageFileFormat format, int32_t quality)
{
    if (image.width == 0 || image.height == 0 || static_cast<uint32_t>(image.format) > 3 || !image.pixels)
        return core::ErrorCode::Unknown;
    const int channels = static_cast<int>(image.format) + 1;
    // stb takes int sizes and strides.
    if (image.width > static_cast<uint32_t>(INT_MAX / channels) || image.height > static_cast<uint32_t>(INT_MAX))
        return core::ErrorCode::Unknown;
    const core::String text(path); // zero-terminated copy
    const char* file = reinterpret_cast<const char*>(text.CStr());
    const int w = static_cast<int>(image.width);
    const int h = static_cast<int>(image.height);
    int ok = 0;
    switch (format)
    {
    case ImageFileFormat::Png: ok = stbi_write_png(file, w, h, channels, image.pixels, w * channels); break;
    case ImageFileFormat::Jpeg: ok = stbi_write_jpg(file, w, h, channels, image.pixels, quality); break;
    case ImageFileFormat::Bmp: ok = stbi_write_bmp(file, w, h, channels, image.pixels); break;
    }
    return ok ? core::ErrorCode::Ok : core::ErrorCode::Unknown;
}

} // namespace foundation::image::io
