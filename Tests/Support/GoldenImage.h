#pragma once

// Golden images of rendering tests: RGBA8 PNG files under the test data folder, compared channel by
// channel within a tolerance. The test file that includes this defines the stb implementations
// itself (one translation unit per executable), so only the declarations are pulled in here.

#ifndef STBI_INCLUDE_STB_IMAGE_H
#include <stb_image.h>
#endif
#ifndef INCLUDE_STB_IMAGE_WRITE_H
#include <stb_image_write.h>
#endif

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace test {

// The golden at `path`, `width` x `height` RGBA8, or nothing (after a test failure) when it is missing
// or of another size. When the environment names `writeVariable`, `pixels` becomes the golden first:
// that is how the images are made after a deliberate change.
inline std::vector<uint8_t> ReadGolden(const char* path, uint32_t width, uint32_t height, const void* pixels,
                                       const char* writeVariable)
{
    if (std::getenv(writeVariable))
    {
        EXPECT_NE(stbi_write_png(path, int(width), int(height), 4, pixels, int(width * 4)), 0) << path;
    }
    int w = 0, h = 0, channels = 0;
    unsigned char* data = stbi_load(path, &w, &h, &channels, 4);
    EXPECT_NE(data, nullptr) << path;
    std::vector<uint8_t> golden;
    if (!data)
        return golden;
    EXPECT_EQ(w, int(width)) << path;
    EXPECT_EQ(h, int(height)) << path;
    if (w == int(width) && h == int(height))
        golden.assign(data, data + size_t(width) * height * 4);
    stbi_image_free(data);
    return golden;
}

// How many of `count` channel values differ by more than `tolerance`.
inline int CountChannelsOff(const uint8_t* a, const uint8_t* b, size_t count, int tolerance)
{
    int off = 0;
    for (size_t i = 0; i < count; ++i)
        off += std::abs(int(a[i]) - int(b[i])) > tolerance ? 1 : 0;
    return off;
}

} // namespace test
