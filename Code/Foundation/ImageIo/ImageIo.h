#pragma once

// Writing CPU images to PNG, JPEG or BMP files.
//
// An Image here is a view: it borrows its pixels, tightly packed rows top to bottom, 8 bits per
// channel. The encoder runs on the calling thread and writes the file directly at the given path;
// nothing is kept between calls. Any thread may call SaveImage.

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::image {

// Stored values: 0 to 3 are the 8-bit formats with one to four channels.
enum class PixelFormat : uint32_t
{
    R8 = 0,
    RG8 = 1,
    RGB8 = 2,
    RGBA8 = 3,
};

struct Image
{
    uint32_t width = 0;
    uint32_t height = 0;
    PixelFormat format = PixelFormat::RGBA8;
    const uint8_t* pixels = nullptr; // width * height * channels bytes
};

namespace io {

enum class ImageFileFormat : uint32_t
{
    Png = 0,
    Jpeg = 1,
    Bmp = 2,
};

// Ok when the encoder wrote the file; Unknown for an empty image, a format above RGBA8, no pixels,
// or a failed write. `quality` (1 to 100) is used by JPEG only.
core::ErrorCode SaveImage(const Image& image, core::StringView path, ImageFileFormat format, int32_t quality);

} // namespace io
} // namespace foundation::image
