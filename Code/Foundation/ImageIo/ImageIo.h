#pragma once

// Writing CPU images to PNG, JPEG or BMP files.
//
// SaveImage takes any ImageData in an 8-bit format (R8, RG8, RGB8, RGBA8, BGR8, BGRA8); BGR8 and
// BGRA8 are written in the file's R, G, B order. The encoder runs on the calling thread and writes
// the file directly at the given path; nothing is kept between calls. Any thread may call it.

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Image/ImageData.h"

#include <cstdint>

namespace foundation::image::io {

enum class ImageFileFormat : uint32_t
{
    Png = 0,
    Jpeg = 1,
    Bmp = 2,
};

// Ok when the encoder wrote the file; Unknown for an empty image, a format that is not 8-bit,
// pixel data shorter than width x height x bytes per pixel, or a failed write. `quality` (1 to
// 100) is used by JPEG only.
core::ErrorCode SaveImage(const ImageData& image, core::StringView path, ImageFileFormat format, int32_t quality);

} // namespace foundation::image::io
