// Test support of the lavapipe render tests: an RGBA8 read-back compared with a golden PNG in
// Tests/Foundation/Render/Golden, within 2/255 per channel except for at most 0.2 % of the
// pixels (edges, where rasterisers may differ), which may be off by up to 16/255. The goldens are
// written only by update-goldens.sh, which sets ENGINE_WRITE_RENDER_GOLDENS for the test run.
#pragma once

#include "Foundation/Image/ImageData.h"
#include "Foundation/ImageIo/ImageIo.h"

// The decoder is file-local, so every test source of the suite may include this header.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace foundation::render::golden {

inline std::string GoldenPath(const char* name)
{
    return std::string(ENGINE_TEST_DATA_DIR) + "/Foundation/Render/Golden/" + name + ".png";
}

inline bool WritingGoldens()
{
    return std::getenv("ENGINE_WRITE_RENDER_GOLDENS") != nullptr;
}

// Empty when the pixels match; otherwise what went wrong. Writes the golden instead when
// update-goldens.sh asks for it.
inline std::string CompareWithGolden(const char* name, const std::vector<uint8_t>& rgba, uint32_t width,
                                     uint32_t height)
{
    const std::string path = GoldenPath(name);
    if (WritingGoldens())
    {
        const image::ImageDataRef image(width, height, image::PixelFormat::RGBA8, rgba.data(), rgba.size());
        const core::ErrorCode status = image::io::SaveImage(
            image, core::StringView(reinterpret_cast<const char8_t*>(path.c_str())), image::io::ImageFileFormat::Png, 90);
        return status == core::ErrorCode::Ok ? std::string() : "could not write " + path;
    }
    int w = 0, h = 0, channels = 0;
    stbi_uc* golden = stbi_load(path.c_str(), &w, &h, &channels, 4);
    if (golden == nullptr)
        return path + " is missing; run Tests/Foundation/Render/update-goldens.sh";
    std::ostringstream problem;
    if (uint32_t(w) != width || uint32_t(h) != height || rgba.size() != uint64_t(width) * height * 4)
        problem << path << " is " << w << " x " << h << ", the render " << width << " x " << height;
    else
    {
        uint64_t loose = 0;
        int worst = 0;
        for (uint64_t p = 0; p < uint64_t(width) * height; ++p)
        {
            int diff = 0;
            for (int c = 0; c < 4; ++c)
            {
                const int d = std::abs(int(rgba[p * 4 + c]) - int(golden[p * 4 + c]));
                diff = d > diff ? d : diff;
            }
            worst = diff > worst ? diff : worst;
            loose += diff > 2 ? 1 : 0;
        }
        if (worst > 16 || loose * 1000 > uint64_t(width) * height * 2)
            problem << name << ": " << loose << " pixels off by more than 2/255, the worst by " << worst << "/255";
    }
    stbi_image_free(golden);
    return problem.str();
}

} // namespace foundation::render::golden
