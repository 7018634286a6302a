// Pixel-format tables, instance ids and the two light ImageData implementations.

#include "Foundation/Image/Image.h"
#include "Foundation/Image/ImageData.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace foundation::image {
namespace {

// Taken before main, while no image exists yet: the counter's first value.
const uint64_t g_firstId = ImageData::NextInstanceId();

// An instance id belongs to the object, not to its contents. Copy construction draws a fresh id,
// while assignment replaces size, format and pixels under the id the target already had.
TEST(ImageData, IdsStartAtOneAndCopiesAreNewInstancesWhileAssignmentKeepsTheTargetsId)
{
    // The counter is shared by the whole test program, so this holds only while no other static
    // initialiser draws an id before g_firstId does.
    EXPECT_EQ(g_firstId, 1u);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    OwnedImageData a(1, 1, PixelFormat::RGBA8, core::Span<const uint8_t>(bytes, 4));
    OwnedImageData b(a);
    EXPECT_NE(a.InstanceId(), 0u);
    EXPECT_NE(b.InstanceId(), a.InstanceId());
    // Differs from a in size and format and holds no pixels, so the assignment below has to
    // replace everything except the id.
    OwnedImageData c(2, 2, PixelFormat::R8, core::Span<const uint8_t>());
    const uint64_t cId = c.InstanceId();
    c = a;
    EXPECT_EQ(c.InstanceId(), cId);
    EXPECT_EQ(c.Width(), 1u); // the contents do follow
    EXPECT_EQ(c.PixelData()[3], 4);

    Image image(1, 1, PixelFormat::RGBA8);
    Image copy(image);
    EXPECT_NE(copy.InstanceId(), image.InstanceId());
    const uint64_t copyId = copy.InstanceId();
    copy = Image(3, 3, PixelFormat::R8);
    EXPECT_EQ(copy.InstanceId(), copyId);
    EXPECT_EQ(copy.Width(), 3u);
}

TEST(ImageData, FormatTablesGiveBytesChannelsAndAlpha)
{
    struct Row
    {
        uint32_t format;
        uint32_t bytes;
        uint32_t channels;
        bool alpha;
    };
    // The formats are raw numbers, so a renumbered enum fails here. Rows 15 and 1000 expect 4
    // bytes a pixel but 0 channels and no alpha.
    const Row rows[] = {{0, 1, 1, false},   {1, 2, 2, false},  {2, 3, 3, false},  {3, 4, 4, true},
                        {4, 2, 1, false},   {5, 4, 2, false},  {6, 6, 3, false},  {7, 8, 4, true},
                        {8, 4, 1, false},   {9, 8, 2, false},  {10, 12, 3, false}, {11, 16, 4, true},
                        {12, 3, 3, false},  {13, 4, 4, true},  {14, 2, 1, false}, {15, 4, 0, false},
                        {1000, 4, 0, false}};
    for (const Row& row : rows)
    {
        const auto format = PixelFormat(row.format);
        const Image image(2, 1, format);
        EXPECT_EQ(Image::GetBytesPerPixel(format), row.bytes) << row.format;
        EXPECT_EQ(image.GetChannelCount(), row.channels) << row.format;
        EXPECT_EQ(image.HasAlpha(), row.alpha) << row.format;
        EXPECT_EQ(image.DataSize(), 2u * row.bytes) << row.format;
        EXPECT_EQ(image.PixelData().Size(), 2u * row.bytes) << row.format;
        // DataSize is computed from the shape, not from what is stored: format 10 gives 3 x 2 x 12
        // = 72 although the span is empty.
        const OwnedImageData owned(3, 2, format, core::Span<const uint8_t>());
        EXPECT_EQ(owned.DataSize(), 6u * row.bytes) << row.format;
    }
}

TEST(ImageData, OwnedCopiesExactlyItsSpanAndTakesArraysOver)
{
    const uint8_t bytes[5] = {9, 8, 7, 6, 5};
    // A 2 x 2 RGBA8 image needs 16 bytes and gets 5. PixelData then has 5 and DataSize still says
    // 16, so a reader must bound itself by the span's size.
    OwnedImageData shortImage(2, 2, PixelFormat::RGBA8, core::Span<const uint8_t>(bytes, 5), ImageColorSpace::Linear);
    ASSERT_EQ(shortImage.PixelData().Size(), 5u);
    EXPECT_EQ(shortImage.DataSize(), 16u);
    EXPECT_EQ(shortImage.PixelData()[4], 5);
    EXPECT_EQ(shortImage.ColorSpace(), ImageColorSpace::Linear);
    shortImage.PixelDataMut()[0] = 1;
    EXPECT_EQ(bytes[0], 9); // a copy, not a view

    core::Array<uint8_t> pixels;
    for (uint8_t v : {10, 20, 30})
        pixels.PushBack(v);
    // Noted before the move: the same address afterwards proves that the array was taken over
    // without copying.
    const uint8_t* storage = pixels.Data();
    const OwnedImageData taken(3, 1, PixelFormat::R8, std::move(pixels));
    EXPECT_EQ(taken.PixelData().Data(), storage);
    EXPECT_EQ(taken.PixelData().Size(), 3u);
    // The moved-from array is read on purpose; it must have given up its storage, or two owners
    // would hold it.
    EXPECT_EQ(pixels.Size(), 0u);
    EXPECT_EQ(pixels.Data(), nullptr);
    EXPECT_EQ(taken.ColorSpace(), ImageColorSpace::Srgb);
}

TEST(ImageData, RefsViewBorrowedBytesAndNoneWithoutThem)
{
    const ImageDataRef empty(4, 4, PixelFormat::RGBA8, ImageColorSpace::Linear);
    EXPECT_EQ(empty.PixelData().Size(), 0u);
    EXPECT_EQ(empty.PixelData().Data(), nullptr);
    EXPECT_EQ(empty.Width(), 4u);
    EXPECT_EQ(empty.ColorSpace(), ImageColorSpace::Linear);
    // A null pointer makes the view empty whatever size comes with it, so the 64 is dropped.
    const ImageDataRef nullWithSize(1, 1, PixelFormat::R8, nullptr, 64);
    EXPECT_EQ(nullWithSize.PixelData().Size(), 0u);

    std::vector<uint8_t> bytes = {1, 2, 3};
    const ImageDataRef ref(3, 1, PixelFormat::R8, bytes.data(), bytes.size());
    // Written in place, so the vector does not reallocate and the borrowed pointer stays valid;
    // the change must show through the view.
    bytes[1] = 42;
    EXPECT_EQ(ref.PixelData().Data(), bytes.data());
    EXPECT_EQ(ref.PixelData()[1], 42);
    EXPECT_EQ(ref.Format(), PixelFormat::R8);

    // Destruction through the interface frees the owned pixels (the leak checker watches).
    const std::unique_ptr<ImageData> owned =
        std::make_unique<OwnedImageData>(2, 2, PixelFormat::RGBA8, core::Span<const uint8_t>(bytes.data(), 3));
    EXPECT_EQ(owned->PixelData().Size(), 3u);
}

} // namespace
} // namespace foundation::image
