#pragma once

// Golden images of rendering tests: RGBA8 PNG files beside the tests, compared with a frame under a
// tolerance the test states, and rewritten only when the environment names the suite's write switch
// (the update-goldens script of each suite sets it). The PNG reader and writer come from the
// engine_test_stb library (Support/StbImage.cpp), which every test program links.

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace test {

// An RGBA8 image as read from a PNG file (any PNG is widened to four channels).
struct Rgba8Image
{
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;

    // False, leaving the image empty, when `path` is missing or no PNG.
    bool Load(const std::string& path)
    {
        int w = 0, h = 0, channels = 0;
        unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
        width = height = 0;
        pixels.clear();
        if (!data)
            return false;
        width = uint32_t(w);
        height = uint32_t(h);
        pixels.assign(data, data + size_t(width) * height * 4);
        stbi_image_free(data);
        return true;
    }
    uint64_t PixelCount() const { return uint64_t(width) * height; }
    const uint8_t* At(uint32_t x, uint32_t y) const { return pixels.data() + (size_t(y) * width + x) * 4; }
};

inline bool WritePng(const std::string& path, uint32_t width, uint32_t height, const void* rgba)
{
    return stbi_write_png(path.c_str(), int(width), int(height), 4, rgba, int(width * 4)) != 0;
}

// Whether this run rewrites the goldens: the suite's update-goldens script sets `writeVariable`.
inline bool WritingGoldens(const char* writeVariable)
{
    return writeVariable != nullptr && std::getenv(writeVariable) != nullptr;
}

// How many of `count` channel values differ by more than `tolerance`.
inline int CountChannelsOff(const uint8_t* a, const uint8_t* b, size_t count, int tolerance)
{
    int off = 0;
    for (size_t i = 0; i < count; ++i)
        off += std::abs(int(a[i]) - int(b[i])) > tolerance ? 1 : 0;
    return off;
}

// The largest channel difference of pixel `p` between two RGBA8 images.
inline int PixelDifference(const uint8_t* a, const uint8_t* b, uint64_t p)
{
    int worst = 0;
    for (uint64_t c = p * 4; c < p * 4 + 4; ++c)
    {
        const int d = std::abs(int(a[c]) - int(b[c]));
        worst = d > worst ? d : worst;
    }
    return worst;
}

// How many of `pixelCount` RGBA8 pixels differ in some channel by more than `tolerance`.
inline uint64_t CountPixelsOff(const uint8_t* a, const uint8_t* b, uint64_t pixelCount, int tolerance)
{
    uint64_t off = 0;
    for (uint64_t p = 0; p < pixelCount; ++p)
        off += PixelDifference(a, b, p) > tolerance ? 1 : 0;
    return off;
}

// How far a frame may be from its golden: every channel within `close`/255, except at most
// `edgePerMille` of the pixels (edges, where rasterisers may differ), which may be off by up to
// `edge`/255.
struct GoldenTolerance
{
    int close = 2;
    int edge = 16;
    uint64_t edgePerMille = 2;
};

// Empty when the RGBA8 pixels `actual` are within `tolerance` of `expected` (`pixelCount` pixels
// each); otherwise how far they are.
inline std::string CompareWithTolerance(const uint8_t* actual, const uint8_t* expected, uint64_t pixelCount,
                                        GoldenTolerance tolerance = {})
{
    uint64_t loose = 0;
    int worst = 0;
    for (uint64_t p = 0; p < pixelCount; ++p)
    {
        const int diff = PixelDifference(actual, expected, p);
        worst = diff > worst ? diff : worst;
        loose += diff > tolerance.close ? 1 : 0;
    }
    if (worst <= tolerance.edge && loose * 1000 <= pixelCount * tolerance.edgePerMille)
        return std::string();
    std::ostringstream problem;
    problem << loose << " pixels off by more than " << tolerance.close << "/255, the worst by " << worst << "/255";
    return problem.str();
}

// Writes where two RGBA8 images of `pixelCount` pixels (`width` x `height`) differ, for a failed
// comparison to be looked at: each pixel is its largest channel difference scaled by `gain`, grey,
// over a dimmed copy of `expected` so the regions can be placed.
inline bool WriteDifferenceImage(const std::string& path, const uint8_t* actual, const uint8_t* expected, uint32_t width,
                                 uint32_t height, int gain = 8)
{
    std::vector<uint8_t> out(size_t(width) * height * 4);
    for (uint64_t p = 0; p < uint64_t(width) * height; ++p)
    {
        const int diff = PixelDifference(actual, expected, p);
        for (int c = 0; c < 3; ++c)
        {
            const int shown = diff > 0 ? std::min(255, 64 + diff * gain) : expected[p * 4 + c] / 4;
            out[p * 4 + c] = uint8_t(c == 0 || diff == 0 ? shown : shown / 2);
        }
        out[p * 4 + 3] = 255;
    }
    return WritePng(path, width, height, out.data());
}

// Empty when the RGBA8 pixels `rgba` (`size` bytes, width x height) match the golden PNG at `path`
// within `tolerance`; otherwise what went wrong, naming `updateScript` when the golden is missing.
// When the environment names `writeVariable`, the pixels become the golden instead.
inline std::string CompareWithGolden(const std::string& path, const uint8_t* rgba, size_t size, uint32_t width,
                                     uint32_t height, const char* writeVariable, const char* updateScript,
                                     GoldenTolerance tolerance = {})
{
    if (WritingGoldens(writeVariable))
        return WritePng(path, width, height, rgba) ? std::string() : "could not write " + path;
    Rgba8Image golden;
    if (!golden.Load(path))
        return path + " is missing; run " + updateScript;
    if (golden.width != width || golden.height != height || size != uint64_t(width) * height * 4)
    {
        std::ostringstream problem;
        problem << path << " is " << golden.width << " x " << golden.height << ", the render " << width << " x "
                << height;
        return problem.str();
    }
    const std::string problem = CompareWithTolerance(rgba, golden.pixels.data(), golden.PixelCount(), tolerance);
    return problem.empty() ? problem : path + ": " + problem;
}

// The golden at `path`, `width` x `height` RGBA8, or nothing (after a test failure) when it is missing
// or of another size. When the environment names `writeVariable`, `pixels` becomes the golden first:
// for tests that compare with a tolerance of their own.
inline std::vector<uint8_t> ReadGolden(const char* path, uint32_t width, uint32_t height, const void* pixels,
                                       const char* writeVariable)
{
    if (WritingGoldens(writeVariable))
    {
        EXPECT_TRUE(WritePng(path, width, height, pixels)) << path;
    }
    Rgba8Image golden;
    EXPECT_TRUE(golden.Load(path)) << path;
    if (golden.pixels.empty())
        return {};
    EXPECT_EQ(golden.width, width) << path;
    EXPECT_EQ(golden.height, height) << path;
    if (golden.width != width || golden.height != height)
        return {};
    return std::move(golden.pixels);
}

} // namespace test
