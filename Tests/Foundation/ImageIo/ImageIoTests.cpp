/*
 * Saves small images through SaveImage into a scratch directory and judges the result by the error
 * code and the file left on disk. Images that cannot be encoded and paths that cannot be opened
 * both come back as ErrorCode::Unknown. Channel order is checked without decoding: the same
 * colours saved from RGB and from BGR input must give files equal byte for byte.
 */
#include "Foundation/ImageIo/ImageIo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>
#include <utility>

namespace core = foundation::core;

namespace {

// Removes what an earlier run left and creates the directory anew, so an old file cannot make a
// check pass. Tests that may run at the same time need different names.
std::filesystem::path TempDir(const char* name)
{
    const char* base = std::getenv("ENGINE_TEST_TMP");
    auto dir = std::filesystem::path(base ? base : "/tmp") / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace

TEST(ImageIo, WritesEachFormatAndRefusesBadImages)
{
    const auto dir = TempDir("imageio");
    const uint8_t pixels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 9};
    using foundation::image::ImageDataRef;
    using foundation::image::PixelFormat;
    const ImageDataRef image(2, 2, PixelFormat::RGBA8, pixels, sizeof pixels);
    using foundation::image::io::ImageFileFormat;
    for (auto [format, name] : {std::pair{ImageFileFormat::Png, "a.png"}, std::pair{ImageFileFormat::Jpeg, "a.jpg"},
                                std::pair{ImageFileFormat::Bmp, "a.bmp"}})
    {
        const std::string path = (dir / name).string();
        // The view borrows the string's characters, so path has to be a named variable that lives
        // through the call.
        EXPECT_EQ(foundation::image::io::SaveImage(image, core::StringView(reinterpret_cast<const char8_t*>(path.c_str())), format, 90),
                  core::ErrorCode::Ok);
        EXPECT_GT(std::filesystem::file_size(path), 0u);
    }
    // The bytes are there but the width is 0, so it is the shape that gets refused.
    const ImageDataRef empty(0, 2, PixelFormat::RGBA8, pixels, sizeof pixels);
    EXPECT_EQ(foundation::image::io::SaveImage(empty, core::StringView(u8"x.png"), ImageFileFormat::Png, 90), core::ErrorCode::Unknown);
    // Format 4 takes 2 bytes a pixel for one channel, so 16 bytes would be plenty; the format
    // itself is the reason for the refusal.
    const ImageDataRef bad(2, 2, PixelFormat(4), pixels, sizeof pixels);
    EXPECT_EQ(foundation::image::io::SaveImage(bad, core::StringView(u8"x.png"), ImageFileFormat::Png, 90), core::ErrorCode::Unknown);
    // The parent directories do not exist and SaveImage is not expected to create them.
    const std::string missing = (dir / "no" / "such" / "dir.png").string();
    EXPECT_EQ(foundation::image::io::SaveImage(image, core::StringView(reinterpret_cast<const char8_t*>(missing.c_str())), ImageFileFormat::Png, 90),
              core::ErrorCode::Unknown);
}

namespace {

// A file that cannot be opened reads as an empty string, and two such strings are equal. Callers
// must therefore check that the save worked before they compare.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(ImageIo, BgrImagesAreWrittenInTheFilesChannelOrderAndShortPixelDataIsRefused)
{
    using foundation::image::ImageDataRef;
    using foundation::image::PixelFormat;
    using foundation::image::io::ImageFileFormat;
    using foundation::image::io::SaveImage;
    const auto dir = TempDir("imageio_bgr");
    auto path = [&](const char* name) { return (dir / name).string(); };
    // The view is valid only as long as its string. A temporary from path(...) lasts to the end of
    // the full expression, which covers the SaveImage call.
    auto view = [](const std::string& text) { return core::StringView(reinterpret_cast<const char8_t*>(text.c_str())); };
    const uint8_t rgba[2 * 4] = {10, 20, 30, 40, 50, 60, 70, 80};
    // The pixels of rgba with red and blue exchanged and alpha in place; bgr relates to rgb in the
    // same way.
    const uint8_t bgra[2 * 4] = {30, 20, 10, 40, 70, 60, 50, 80};
    const uint8_t rgb[2 * 3] = {10, 20, 30, 50, 60, 70};
    const uint8_t bgr[2 * 3] = {30, 20, 10, 70, 60, 50};
    for (ImageFileFormat format : {ImageFileFormat::Png, ImageFileFormat::Bmp})
    {
        ASSERT_EQ(SaveImage(ImageDataRef(2, 1, PixelFormat::RGBA8, rgba, 8), view(path("rgba")), format, 90), core::ErrorCode::Ok);
        ASSERT_EQ(SaveImage(ImageDataRef(2, 1, PixelFormat::BGRA8, bgra, 8), view(path("bgra")), format, 90), core::ErrorCode::Ok);
        ASSERT_EQ(SaveImage(ImageDataRef(2, 1, PixelFormat::RGB8, rgb, 6), view(path("rgb")), format, 90), core::ErrorCode::Ok);
        ASSERT_EQ(SaveImage(ImageDataRef(2, 1, PixelFormat::BGR8, bgr, 6), view(path("bgr")), format, 90), core::ErrorCode::Ok);
        EXPECT_EQ(ReadAll(path("bgra")), ReadAll(path("rgba")));
        EXPECT_EQ(ReadAll(path("bgr")), ReadAll(path("rgb")));
    }
    // One byte short of 2 x 1 x 4, and a format that is not 8-bit.
    EXPECT_EQ(SaveImage(ImageDataRef(2, 1, PixelFormat::RGBA8, rgba, 7), view(path("short.png")), ImageFileFormat::Png, 90),
              core::ErrorCode::Unknown);
    // R16 needs only 2 x 1 x 2 = 4 of these 8 bytes, so the refusal does not come from the length.
    EXPECT_EQ(SaveImage(ImageDataRef(2, 1, PixelFormat::R16, rgba, 8), view(path("r16.png")), ImageFileFormat::Png, 90),
              core::ErrorCode::Unknown);
    // The refusal has to come before the file is created, or an empty file would be left behind.
    EXPECT_FALSE(std::filesystem::exists(path("short.png")));
}
