// The editable image: per-pixel reads and writes per format, fills, clears, data replacement,
// flips and format conversion.

#include "Foundation/Image/Image.h"

#include <gtest/gtest.h>

#include <vector>

namespace foundation::image {
namespace {

using core::Color32;

// Copies the pixels out, so a result can still be compared after the image has been changed or has
// replaced its storage.
std::vector<uint8_t> Bytes(const Image& image)
{
    const core::Span<const uint8_t> span = image.PixelData();
    return {span.Data(), span.Data() + span.Size()};
}

// The span borrows the vector's storage, so the vector must outlive each use of it and must not
// grow meanwhile.
core::Span<const uint8_t> SpanOf(const std::vector<uint8_t>& bytes)
{
    return {bytes.data(), bytes.size()};
}

TEST(Image, PixelsOutsideAreOpaqueBlackAndWritesThereChangeNothing)
{
    Image image(2, 2, PixelFormat::RGBA8);
    image.FillColor({1, 2, 3, 4});
    const std::vector<uint8_t> before = Bytes(image);
    // Each coordinate has to be checked by itself. In a 2 x 2 image (2, 0) has the linear index 2,
    // which is the pixel (0, 1), so a check of the index alone would let it through; with ~0u the
    // index arithmetic wraps.
    for (auto [x, y] : {std::pair{2u, 0u}, std::pair{0u, 2u}, std::pair{~0u, ~0u}})
    {
        // 4278190080 is 0xFF000000: alpha 255 in the top byte, the three colours 0.
        EXPECT_EQ(image.GetPixel(x, y).ToU32(), 4278190080u);
        image.SetPixel(x, y, {9, 9, 9, 9});
    }
    EXPECT_EQ(Bytes(image), before);
}

TEST(Image, SetAndGetPixelPerFormat)
{
    struct Row
    {
        PixelFormat format;
        std::vector<uint8_t> stored; // the bytes SetPixel(0, 0, (10, 20, 31, 40)) leaves
        Color32 read;                // what GetPixel(0, 0) then returns
    };
    const Color32 black{0, 0, 0, 255};
    // The four channel values differ, so a swapped channel shows. R8 keeps only green and returns
    // it as r, g and b. RGBA16F is the odd one among the formats SetPixel skips: its halves are
    // really read, so zeroed storage gives alpha 0 and not the fixed opaque black.
    const Row rows[] = {
        {PixelFormat::R8, {20}, {20, 20, 20, 255}},
        {PixelFormat::RGB8, {10, 20, 31}, {10, 20, 31, 255}},
        {PixelFormat::RGBA8, {10, 20, 31, 40}, {10, 20, 31, 40}},
        {PixelFormat::BGR8, {31, 20, 10}, {10, 20, 31, 255}},
        {PixelFormat::BGRA8, {31, 20, 10, 40}, {10, 20, 31, 40}},
        // Raw-byte formats: never written per pixel, read as opaque black.
        {PixelFormat::RG8, {0, 0}, black},
        {PixelFormat::R16F, {0, 0}, black},
        {PixelFormat::RGB16F, std::vector<uint8_t>(6, 0), black},
        {PixelFormat::RGBA16F, std::vector<uint8_t>(8, 0), {0, 0, 0, 0}},
        {PixelFormat::R32F, std::vector<uint8_t>(4, 0), black},
        {PixelFormat::RGBA32F, std::vector<uint8_t>(16, 0), black},
        {PixelFormat::R16, {0, 0}, black},
        {PixelFormat(15), {0, 0, 0, 0}, black},
    };
    for (const Row& row : rows)
    {
        // Two pixels wide, so that a write running past the first pixel shows up in the second.
        Image image(2, 1, row.format);
        image.SetPixel(0, 0, {10, 20, 31, 40});
        std::vector<uint8_t> expected = row.stored;
        // For RGB8 the 3 expected bytes grow to 6, the last three being 0.
        expected.resize(2 * Image::GetBytesPerPixel(row.format), 0); // pixel (1, 0) untouched
        EXPECT_EQ(Bytes(image), expected) << uint32_t(row.format);
        EXPECT_EQ(image.GetPixel(0, 0), row.read) << uint32_t(row.format);
    }

    Image bgra(1, 1, PixelFormat::BGRA8);
    bgra.SetPixel(0, 0, {1, 2, 3, 4});
    EXPECT_EQ(Bytes(bgra), (std::vector<uint8_t>{3, 2, 1, 4}));
}

TEST(Image, HalfPixelsReadThroughTheIeeeRules)
{
    struct Row
    {
        uint16_t half;
        uint8_t byte;
    };
    // A half has 1 sign bit, 5 exponent bits and 10 fraction bits. The value is clamped to 0..1,
    // multiplied by 255 and rounded: 0.5 gives 127.5 and so 128, 0.25 gives 63.75 and so 64, and
    // 0x3BFF gives about 254.9 and so 255. Subnormals are far below half a step and become 0.
    const Row rows[] = {
        {0x3800, 128}, // 0.5
        {0x4000, 255}, // 2.0 clamps
        {0xBC00, 0},   // -1.0
        {0x3C00, 255}, // 1.0
        {0x3400, 64},  // 0.25
        {0x3BFF, 255}, // just below 1
        {0x0001, 0},   // smallest subnormal
        {0x03FF, 0},   // largest subnormal
        {0x7C00, 255}, // +infinity
        {0xFC00, 0},   // -infinity
        {0x7E00, 0},   // NaN
        {0x8000, 0},   // -0
    };
    for (const Row& row : rows)
    {
        std::vector<uint8_t> bytes(8, 0);
        for (int c = 0; c < 4; ++c)
        {
            // The low byte comes first: 0x3800 is stored as 00 38.
            bytes[2 * c] = uint8_t(row.half);
            bytes[2 * c + 1] = uint8_t(row.half >> 8);
        }
        const Image image(1, 1, PixelFormat::RGBA16F, SpanOf(bytes));
        // Alpha goes through the same conversion as the colours, so all four channels have the
        // same byte.
        EXPECT_EQ(image.GetPixel(0, 0), (Color32{row.byte, row.byte, row.byte, row.byte})) << std::hex << row.half;
    }
    // Each channel from its own half, in r, g, b, a order.
    const std::vector<uint8_t> mixed = {0x00, 0x38, 0x00, 0x40, 0x00, 0xBC, 0x00, 0x3C};
    // The pairs are 0x3800, 0x4000, 0xBC00 and 0x3C00, that is 0.5, 2.0, -1.0 and 1.0.
    EXPECT_EQ(Image(1, 1, PixelFormat::RGBA16F, SpanOf(mixed)).GetPixel(0, 0), (Color32{128, 255, 0, 255}));
}

TEST(Image, FillAndClear)
{
    struct Row
    {
        PixelFormat format;
        std::vector<uint8_t> pixel; // what FillColor((10, 20, 31, 40)) writes to each pixel
    };
    // Unlike SetPixel, FillColor also writes RG8, from red and green. The 16-bit and float rows
    // stay at the zeros the image was constructed with.
    const Row rows[] = {
        {PixelFormat::R8, {20}},
        {PixelFormat::RG8, {10, 20}},
        {PixelFormat::RGB8, {10, 20, 31}},
        {PixelFormat::RGBA8, {10, 20, 31, 40}},
        {PixelFormat::BGR8, {31, 20, 10}},
        {PixelFormat::BGRA8, {31, 20, 10, 40}},
        {PixelFormat::RG16F, {0, 0, 0, 0}},
        {PixelFormat::RGBA32F, std::vector<uint8_t>(16, 0)},
        {PixelFormat::R16, {0, 0}},
    };
    for (const Row& row : rows)
    {
        Image image(3, 2, row.format);
        image.FillColor({10, 20, 31, 40});
        std::vector<uint8_t> expected;
        for (int i = 0; i < 6; ++i)
            expected.insert(expected.end(), row.pixel.begin(), row.pixel.end());
        EXPECT_EQ(Bytes(image), expected) << uint32_t(row.format);
        image.Clear({10, 20, 31, 40});
        EXPECT_EQ(Bytes(image), expected) << uint32_t(row.format);
    }

    // The table cannot tell "left alone" from "written with zeros", as new images are zero
    // already. Starting from 0xFF separates them: FillColor leaves a float image as it was, Clear
    // zeroes its 2 x 2 x 16 = 64 bytes.
    std::vector<uint8_t> ones(2 * 2 * 16, 0xFF);
    Image floats(2, 2, PixelFormat::RGBA32F, SpanOf(ones));
    floats.FillColor({1, 2, 3, 4});
    EXPECT_EQ(Bytes(floats), ones);
    floats.Clear();
    EXPECT_EQ(Bytes(floats), std::vector<uint8_t>(64, 0));
}

TEST(Image, ConstructorIgnoresAShortSpanWhileReplaceDataCopiesItInPart)
{
    std::vector<uint8_t> fifteen(15);
    for (uint8_t i = 0; i < 15; ++i)
        fifteen[i] = uint8_t(i + 1);
    // One byte short of 2 x 2 x 4 = 16: the constructor takes none of it and the image stays
    // zeroed.
    Image image(2, 2, PixelFormat::RGBA8, SpanOf(fifteen));
    EXPECT_EQ(Bytes(image), std::vector<uint8_t>(16, 0));
    image.SetColorSpace(ImageColorSpace::Linear);
    // The same 15 bytes are now copied and the sixteenth is zeroed. The call has no colour space
    // argument, so the Linear set before it must survive.
    image.ReplaceData(2, 2, PixelFormat::RGBA8, SpanOf(fifteen));
    std::vector<uint8_t> expected = fifteen;
    expected.push_back(0);
    EXPECT_EQ(Bytes(image), expected);
    EXPECT_EQ(image.ColorSpace(), ImageColorSpace::Linear);

    // A span longer than needed: only the image's bytes are taken.
    std::vector<uint8_t> twenty(20, 7);
    EXPECT_EQ(Bytes(Image(2, 2, PixelFormat::RGBA8, SpanOf(twenty))), std::vector<uint8_t>(16, 7));

    // Shrinking and regrowing: the size follows the new shape and stale bytes are zeroed.
    image.ReplaceData(1, 1, PixelFormat::RGB8, SpanOf(twenty));
    EXPECT_EQ(Bytes(image), std::vector<uint8_t>(3, 7));
    EXPECT_EQ(image.Format(), PixelFormat::RGB8);
    image.ReplaceData(3, 1, PixelFormat::R16F, {});
    EXPECT_EQ(Bytes(image), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(image.PixelCount(), 3u);
    // Pixel 2 of row 0 at 2 bytes a pixel starts at byte 4.
    EXPECT_EQ(image.PixelOffset(2, 0), 4u);
    // A view of the image's own bytes is a valid source.
    image.ReplaceData(3, 1, PixelFormat::RGB8, {});
    // Nine zero bytes with a 9 at index 5, so the source below, bytes 3 to 5, is {0, 0, 9}.
    // ReplaceData has to read it before it clears or shrinks the buffer; otherwise the last byte
    // would be lost.
    image.PixelDataMut()[5] = 9;
    image.ReplaceData(1, 1, PixelFormat::RGB8, core::Span<const uint8_t>(image.PixelData().Data() + 3, 3));
    EXPECT_EQ(Bytes(image), (std::vector<uint8_t>{0, 0, 9}));
}

TEST(Image, FlipsMoveRowsAndPixelsAsRawBytes)
{
    // 3 x 2 RGB8: pixel (x, y) holds x + 10 y in every channel.
    std::vector<uint8_t> bytes;
    for (uint8_t y = 0; y < 2; ++y)
        for (uint8_t x = 0; x < 3; ++x)
            bytes.insert(bytes.end(), 3, uint8_t(x + 10 * y));
    Image image(3, 2, PixelFormat::RGB8, SpanOf(bytes));
    image.FlipVertical();
    // The rows have changed places: the top left pixel now holds 0 + 10 x 1 = 10, and the bottom
    // right one holds the 2 of the old top row.
    EXPECT_EQ(image.GetPixel(0, 0).r, 10);
    EXPECT_EQ(image.GetPixel(2, 1).r, 2);
    image.FlipHorizontal();
    EXPECT_EQ(image.GetPixel(0, 0).r, 12);
    EXPECT_EQ(image.GetPixel(1, 0).r, 11); // the middle column stays
    EXPECT_EQ(image.GetPixel(2, 1).r, 0);

    // Odd heights keep the middle row; wide pixels move whole.
    std::vector<uint8_t> wide(1 * 3 * 16);
    for (size_t i = 0; i < wide.size(); ++i)
        wide[i] = uint8_t(i);
    Image floats(1, 3, PixelFormat::RGBA32F, SpanOf(wide));
    floats.FlipVertical();
    // The three rows of 16 bytes in reverse order: 32 to 47, 16 to 31, 0 to 15.
    std::vector<uint8_t> expected(wide.begin() + 32, wide.end());
    expected.insert(expected.end(), wide.begin() + 16, wide.begin() + 32);
    expected.insert(expected.end(), wide.begin(), wide.begin() + 16);
    EXPECT_EQ(Bytes(floats), expected);
    floats.FlipHorizontal(); // one column
    EXPECT_EQ(Bytes(floats), expected);
    // The same 48 bytes laid out as one row of three pixels, so a horizontal flip must give the
    // order the vertical flip gave for one column.
    Image horizontal(3, 1, PixelFormat::RGBA32F, SpanOf(wide));
    horizontal.FlipVertical(); // one row
    EXPECT_EQ(Bytes(horizontal), wide);
    horizontal.FlipHorizontal();
    EXPECT_EQ(Bytes(horizontal), expected);

    // An image without pixels: a loop bound such as height - 1 would wrap around in unsigned
    // arithmetic here.
    Image empty;
    empty.FlipVertical();
    empty.FlipHorizontal();
    EXPECT_EQ(empty.PixelData().Size(), 0u);
}

TEST(Image, ConvertFormatCarriesColourOnlyBetweenPerPixelFormats)
{
    // In b, g, r order, so the two pixels are the colours (1, 2, 3) and (10, 20, 30).
    const std::vector<uint8_t> bgr = {3, 2, 1, 30, 20, 10};
    Image source(2, 1, PixelFormat::BGR8, SpanOf(bgr));
    source.SetColorSpace(ImageColorSpace::Linear);

    const Image rgba = source.ConvertFormat(PixelFormat::RGBA8);
    EXPECT_EQ(Bytes(rgba), (std::vector<uint8_t>{1, 2, 3, 255, 10, 20, 30, 255}));
    // A real conversion builds a new image with the default colour space; the source's Linear is
    // not carried over.
    EXPECT_EQ(rgba.ColorSpace(), ImageColorSpace::Srgb);
    EXPECT_NE(rgba.InstanceId(), source.InstanceId());

    // Asking for the format it already has gives a plain copy, which keeps the colour space but is
    // still a new instance.
    const Image same = source.ConvertFormat(PixelFormat::BGR8);
    EXPECT_EQ(Bytes(same), bgr);
    EXPECT_EQ(same.ColorSpace(), ImageColorSpace::Linear);
    EXPECT_NE(same.InstanceId(), source.InstanceId());

    struct Row
    {
        PixelFormat target;
        std::vector<uint8_t> bytes;
    };
    // R8 receives the green channel, 2 and 20. Targets that cannot be written per pixel keep the
    // zeros of a new image, although RG8 has room for red and green.
    const Row rows[] = {
        {PixelFormat::R8, {2, 20}},
        {PixelFormat::RGB8, {1, 2, 3, 10, 20, 30}},
        {PixelFormat::BGRA8, {3, 2, 1, 255, 30, 20, 10, 255}},
        {PixelFormat::RG8, {0, 0, 0, 0}},
        {PixelFormat::RGBA16F, std::vector<uint8_t>(16, 0)},
        {PixelFormat::RGBA32F, std::vector<uint8_t>(32, 0)},
    };
    for (const Row& row : rows)
    {
        const Image converted = source.ConvertFormat(row.target);
        EXPECT_EQ(converted.Format(), row.target);
        EXPECT_EQ(Bytes(converted), row.bytes) << uint32_t(row.target);
    }

    // From a format that is not read per pixel every pixel is opaque black; from RGBA16F the
    // halves are read.
    const Image fromFloat = Image(2, 1, PixelFormat::R32F).ConvertFormat(PixelFormat::RGBA8);
    EXPECT_EQ(Bytes(fromFloat), (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 255}));
    const std::vector<uint8_t> halves = {0x00, 0x38, 0x00, 0x40, 0x00, 0xBC, 0x00, 0x3C};
    const Image fromHalf = Image(1, 1, PixelFormat::RGBA16F, SpanOf(halves)).ConvertFormat(PixelFormat::BGRA8);
    // The halves read as (128, 255, 0, 255), stored here in b, g, r, a order.
    EXPECT_EQ(Bytes(fromHalf), (std::vector<uint8_t>{0, 255, 128, 255}));
}

} // namespace
} // namespace foundation::image
