// Texture formats for images, the three-channel expansion, texture records and their mip sizes.

#include "Foundation/Core/Log.h"
#include "Foundation/Texture/Data.h"
#include "Foundation/Texture/FormatUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace foundation::texture {
namespace {

using image::ImageColorSpace;
using image::PixelFormat;
using rhi::TextureFormat;

// Checks the CPU side of texture preparation: a pixel format and colour space select a texture
// format, three-channel pixels are widened to four, and a record ties pixel memory to a shape and
// format from which mip sizes are computed. Expected results sit in tables that loops feed through
// the call under test. Formats are written as plain numbers where a table pins exact enum values.
// The sink is registered with the global logger for as long as it lives, so a test has to create
// it before the calls whose warnings it counts.
struct CapturingSink final : core::ILogSink
{
    CapturingSink() { core::GlobalLogger().AddSink(this); }
    // The destructor body runs before the members are destroyed, so lines still exists while the
    // logger drops the pointer.
    ~CapturingSink() override { core::GlobalLogger().RemoveSink(this); }
    void Write(core::LogLevel level, core::StringView category, core::StringView message) override
    {
        // The views are read by pointer and length, so no terminator is needed. Copying into
        // std::string keeps the text usable after the logging call returns.
        lines.push_back({level, std::string(reinterpret_cast<const char*>(category.Data()), category.Size()),
                         std::string(reinterpret_cast<const char*>(message.Data()), message.Size())});
    }
    struct Line
    {
        core::LogLevel level;
        std::string category;
        std::string message;
    };
    std::vector<Line> lines;
};

// Lays typed values out as raw bytes in the host's byte order. T has to be trivially copyable
// because memcpy takes the object bytes as they are; six uint16_t values give 12 bytes.
template <typename T>
std::vector<uint8_t> BytesOf(std::initializer_list<T> values)
{
    std::vector<uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

TEST(TextureFormatUtils, ConvertPicksTheColumnOfTheColourSpace)
{
    // Numbers instead of enumerators make a renumbering of either enum fail here. The result
    // depends on the colour space for formats 2, 3, 12 and 13: format 2 gives 19 for sRGB and 18
    // for linear. Formats 15 and 99 give 0 in both columns.
    struct Row
    {
        uint32_t format;
        uint32_t srgb;
        uint32_t linear;
    };
    const Row rows[] = {{0, 1, 1},    {1, 8, 8},    {2, 19, 18},  {3, 19, 18},  {4, 7, 7},
                        {5, 17, 17},  {6, 34, 34},  {7, 34, 34},  {8, 14, 14},  {9, 31, 31},
                        {10, 39, 39}, {11, 39, 39}, {12, 24, 23}, {13, 24, 23}, {14, 5, 5},
                        {15, 0, 0},   {99, 0, 0}};
    for (const Row& row : rows)
    {
        EXPECT_EQ(uint32_t(TextureFormatUtils::Convert(PixelFormat(row.format), ImageColorSpace::Srgb)), row.srgb)
            << row.format;
        EXPECT_EQ(uint32_t(TextureFormatUtils::Convert(PixelFormat(row.format), ImageColorSpace::Linear)), row.linear)
            << row.format;
        // Any non-zero colour space is linear.
        EXPECT_EQ(uint32_t(TextureFormatUtils::Convert(PixelFormat(row.format), ImageColorSpace(7))), row.linear)
            << row.format;
    }
}

TEST(TextureFormatUtils, ExpandsEachThreeChannelFormatWithOpaqueAlpha)
{
    struct Row
    {
        PixelFormat format;
        std::vector<uint8_t> source; // two texels
        std::vector<uint8_t> expanded;
    };
    // Channel order is kept: BGR8 texel 3, 2, 1 becomes 3, 2, 1, 255. Opaque alpha depends on the
    // component type: 255 for bytes, 0x3C00 (1.0 as a half float) for 16-bit and 1.0f for 32-bit.
    // The half inputs include infinity (0x7C00) and negative zero (0x8000), whose bits must pass
    // through unchanged. A second texel proves that source and destination advance by different
    // strides.
    const Row rows[] = {
        {PixelFormat::RGB8, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
        {PixelFormat::BGR8, {3, 2, 1, 6, 5, 4}, {3, 2, 1, 255, 6, 5, 4, 255}},
        {PixelFormat::RGB16F, BytesOf<uint16_t>({0x3800, 0x4000, 0xBC00, 0x0001, 0x7C00, 0x8000}),
         BytesOf<uint16_t>({0x3800, 0x4000, 0xBC00, 0x3C00, 0x0001, 0x7C00, 0x8000, 0x3C00})},
        {PixelFormat::RGB32F, BytesOf<float>({0.5f, -2.0f, 3.0f, 0.0f, 1e-30f, 7.0f}),
         BytesOf<float>({0.5f, -2.0f, 3.0f, 1.0f, 0.0f, 1e-30f, 7.0f, 1.0f})},
    };
    for (const Row& row : rows)
    {
        const image::ImageDataRef source(2, 1, row.format, row.source.data(), row.source.size());
        core::Array<uint8_t> out;
        ASSERT_EQ(TextureFormatUtils::ExpandToFourChannels(source, out), core::ErrorCode::Ok) << uint32_t(row.format);
        // Comparing whole vectors also catches missing or surplus bytes at the end.
        EXPECT_EQ(std::vector<uint8_t>(out.Data(), out.Data() + out.Size()), row.expanded) << uint32_t(row.format);
    }

    // Refused: formats that already have one, two or four channels, and pixel data that is short.
    core::Array<uint8_t> out;
    // With an element already present, the first refused call has to empty the array for the size
    // check to pass.
    out.PushBack(9);
    // Sixteen bytes exceed what one texel of each named format in the loop needs, so those
    // refusals come from the format and not from short data.
    const uint8_t bytes[16] = {};
    for (PixelFormat format : {PixelFormat::RGBA8, PixelFormat::R8, PixelFormat::RGBA16F, PixelFormat(15)})
    {
        EXPECT_EQ(TextureFormatUtils::ExpandToFourChannels(image::ImageDataRef(1, 1, format, bytes, 16), out),
                  core::ErrorCode::InvalidArgument);
        EXPECT_EQ(out.Size(), 0u);
    }
    // Four RGB8 texels need 12 bytes, so 11 is one byte short.
    EXPECT_EQ(TextureFormatUtils::ExpandToFourChannels(image::ImageDataRef(2, 2, PixelFormat::RGB8, bytes, 11), out),
              core::ErrorCode::InvalidArgument);
    // An image without texels needs no bytes, so a missing pixel pointer is accepted and the
    // result is an empty array.
    EXPECT_EQ(TextureFormatUtils::ExpandToFourChannels(image::ImageDataRef(0, 0, PixelFormat::RGB8), out),
              core::ErrorCode::Ok);
    EXPECT_EQ(out.Size(), 0u);
}

TEST(TextureData, FromImageDescribesFourChannelImagesAndRefusesThreeChannelOnes)
{
    CapturingSink sink;
    image::Image rgba(2, 2, PixelFormat::RGBA8);
    const TextureData record = TextureData::FromImage(rgba, ImageColorSpace::Linear);
    // The record borrows the image's own pixels, so the image has to outlive it.
    EXPECT_EQ(record.data, rgba.PixelData().Data());
    // 2 x 2 texels of 4 bytes.
    EXPECT_EQ(record.size, 16u);
    EXPECT_EQ(record.width, 2u);
    EXPECT_EQ(record.height, 2u);
    EXPECT_EQ(record.arrayLayers, 1u);
    EXPECT_EQ(record.mipLevels, 1u);
    EXPECT_EQ(record.format, TextureFormat::RGBA8Unorm);
    EXPECT_EQ(TextureData::FromImage(rgba, ImageColorSpace::Srgb).format, TextureFormat::RGBA8UnormSrgb);
    // Covers both conversions above: accepting an image logs nothing.
    EXPECT_TRUE(sink.lines.empty());

    for (auto [format, name] : {std::pair{PixelFormat::RGB8, "RGB8"}, std::pair{PixelFormat::BGR8, "BGR8"},
                                std::pair{PixelFormat::RGB16F, "RGB16F"}, std::pair{PixelFormat::RGB32F, "RGB32F"}})
    {
        // Each format must produce its own warning, so lines from the previous pass are dropped
        // first.
        sink.lines.clear();
        const image::Image rgb(2, 2, format);
        const TextureData short3 = TextureData::FromImage(rgb, ImageColorSpace::Srgb);
        EXPECT_EQ(short3.size, 0u) << name;
        // An assertion, because the checks below index the first line.
        ASSERT_EQ(sink.lines.size(), 1u) << name;
        EXPECT_EQ(sink.lines[0].level, core::LogLevel::Warning);
        EXPECT_EQ(sink.lines[0].category, "Texture");
        // The surrounding spaces require the format name as a separate word, not as part of a
        // longer one.
        EXPECT_NE(sink.lines[0].message.find(std::string(" ") + name + " "), std::string::npos) << sink.lines[0].message;
    }
}

TEST(TextureData, NamedConstructorsKeepPointerAndSize)
{
    const uint8_t bytes[4] = {};
    struct Row
    {
        TextureData record;
        uint32_t width, height, layers, mips;
    };
    // The size of 3 fits none of these shapes; a 4 x 2 R8 texture alone would take 8 bytes. A cube
    // takes one edge length for both width and height and gets 6 layers. Layers and mips are 1
    // unless the constructor takes them or makes a cube.
    const Row rows[] = {
        {TextureData::Create2D(bytes, 3, 4, 2, TextureFormat::R8Unorm), 4, 2, 1, 1},
        {TextureData::Create2DWithMips(bytes, 3, 4, 2, 3, TextureFormat::R8Unorm), 4, 2, 1, 3},
        {TextureData::CreateCube(bytes, 3, 5, TextureFormat::R8Unorm), 5, 5, 6, 1},
        {TextureData::Create2DArray(bytes, 3, 4, 2, 7, TextureFormat::R8Unorm), 4, 2, 7, 1},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.record.data, bytes);
        EXPECT_EQ(row.record.size, 3u); // never checked against the shape
        EXPECT_EQ(row.record.width, row.width);
        EXPECT_EQ(row.record.height, row.height);
        EXPECT_EQ(row.record.arrayLayers, row.layers);
        EXPECT_EQ(row.record.mipLevels, row.mips);
        EXPECT_EQ(row.record.format, TextureFormat::R8Unorm);
    }
}

TEST(TextureData, TexelAndMipSizes)
{
    struct Texel
    {
        uint32_t format;
        uint32_t bytes;
    };
    // Neighbouring values mark where the size changes: 11 gives 2 bytes and 12 gives 4, then 28
    // gives 4 and 29 gives 8. Zero is the answer for a value without a per-texel size, including
    // an out-of-range one such as 1000.
    const Texel texels[] = {{0, 0},  {1, 1},  {4, 1},  {5, 2},  {11, 2}, {12, 4},  {28, 4},  {29, 8},  {36, 8},
                            {37, 16}, {39, 16}, {40, 2}, {41, 4}, {43, 4}, {44, 8}, {45, 1}, {46, 0}, {58, 0},
                            {67, 0}, {68, 0}, {1000, 0}};
    for (const Texel& texel : texels)
        EXPECT_EQ(TextureData::GetBytesPerPixel(TextureFormat(texel.format)), texel.bytes) << texel.format;

    // The records carry a null pointer and zero size, so the result can come from shape, format
    // and level alone.
    struct Mip
    {
        TextureData record;
        uint32_t level;
        uint64_t bytes;
    };
    // Each edge halves per level and stops at 1: 256 x 256 RGBA8 gives 128 x 128 x 4 = 65536 at
    // level 1 and 4 bytes from level 8 on, even at levels of 32 and above, where a plain 32-bit
    // shift would be undefined. Block formats round up to whole blocks: 130 x 66 in BC1 is 33 x 17
    // blocks of 8 bytes, 4488. ASTC 8x8 at 17 x 9 is 3 x 2 blocks of 16 bytes, 96. Layers multiply
    // the result, so the cube's last level is 6 x 8 = 48 bytes.
    const Mip mips[] = {
        {TextureData::Create2D(nullptr, 0, 256, 256, TextureFormat::RGBA8Unorm), 0, 262144},
        {TextureData::Create2D(nullptr, 0, 256, 256, TextureFormat::RGBA8Unorm), 1, 65536},
        {TextureData::Create2D(nullptr, 0, 256, 256, TextureFormat::RGBA8Unorm), 8, 4},
        {TextureData::Create2D(nullptr, 0, 256, 256, TextureFormat::RGBA8Unorm), 9, 4},
        {TextureData::Create2D(nullptr, 0, 256, 256, TextureFormat::RGBA8Unorm), 31, 4},
        {TextureData::Create2D(nullptr, 0, 256, 256, TextureFormat::RGBA8Unorm), 32, 4},
        {TextureData::Create2D(nullptr, 0, 256, 256, TextureFormat::RGBA8Unorm), 1000, 4},
        {TextureData::Create2D(nullptr, 0, 130, 66, TextureFormat::BC1RGBAUnorm), 0, 4488},
        {TextureData::Create2D(nullptr, 0, 130, 66, TextureFormat::BC4RSnorm), 0, 4488},
        {TextureData::Create2D(nullptr, 0, 130, 66, TextureFormat::BC7RGBAUnorm), 0, 8976},
        {TextureData::Create2D(nullptr, 0, 130, 66, TextureFormat::BC1RGBAUnorm), 7, 8}, // 1 x 1 is one block
        {TextureData::Create2D(nullptr, 0, 10, 10, TextureFormat::ASTC6x6Unorm), 0, 64},
        {TextureData::Create2D(nullptr, 0, 10, 10, TextureFormat::ASTC5x5UnormSrgb), 0, 64},
        {TextureData::Create2D(nullptr, 0, 17, 9, TextureFormat::ASTC8x8Unorm), 0, 96},
        {TextureData::Create2DArray(nullptr, 0, 16, 16, 3, TextureFormat::BC3RGBAUnorm), 0, 768},
        {TextureData::CreateCube(nullptr, 0, 64, TextureFormat::RGBA16Float), 0, 196608},
        {TextureData::CreateCube(nullptr, 0, 64, TextureFormat::RGBA16Float), 6, 48},
        {TextureData::Create2D(nullptr, 0, 64, 64, TextureFormat::Undefined), 0, 0},
        {TextureData::Create2D(nullptr, 0, 64, 64, TextureFormat(200)), 0, 0},
        {TextureData::Create2D(nullptr, 0, 0, 0, TextureFormat::R8Unorm), 0, 1},
    };
    for (const Mip& mip : mips)
        EXPECT_EQ(mip.record.CalculateMipSize(mip.level), mip.bytes)
            << uint32_t(mip.record.format) << " " << mip.record.width << "x" << mip.record.height << " level "
            << mip.level;
}

} // namespace
} // namespace foundation::texture
