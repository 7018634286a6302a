#include "Foundation/ImageIo/ImageIo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

namespace core = foundation::core;

namespace {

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
    const foundation::image::Image image{2, 2, foundation::image::PixelFormat::RGBA8, pixels};
    using foundation::image::io::ImageFileFormat;
    for (auto [format, name] : {std::pair{ImageFileFormat::Png, "a.png"}, std::pair{ImageFileFormat::Jpeg, "a.jpg"},
                                std::pair{ImageFileFormat::Bmp, "a.bmp"}})
    {
        const std::string path = (dir / name).string();
        EXPECT_EQ(foundation::image::io::SaveImage(image, core::StringView(reinterpret_cast<const char8_t*>(path.c_str())), format, 90),
                  core::ErrorCode::Ok);
        EXPECT_GT(std::filesystem::file_size(path), 0u);
    }
    foundation::image::Image empty = image;
    empty.width = 0;
    EXPECT_EQ(foundation::image::io::SaveImage(empty, core::StringView(u8"x.png"), ImageFileFormat::Png, 90), core::ErrorCode::Unknown);
    foundation::image::Image bad = image;
    bad.format = foundation::image::PixelFormat(4);
    EXPECT_EQ(foundation::image::io::SaveImage(bad, core::StringView(u8"x.png"), ImageFileFormat::Png, 90), core::ErrorCode::Unknown);
    const std::string missing = (dir / "no" / "such" / "dir.png").string();
    EXPECT_EQ(foundation::image::io::SaveImage(image, core::StringView(reinterpret_cast<const char8_t*>(missing.c_str())), ImageFileFormat::Png, 90),
              core::ErrorCode::Unknown);
}
