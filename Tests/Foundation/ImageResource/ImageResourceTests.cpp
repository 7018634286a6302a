// Image assets through the resource manager: the record becomes the product with its pixels from
// the side data, and pixel files that do not describe the image leave it without pixels.

#include "Foundation/TextureResource/TextureAssetFixture.h"

#include "Foundation/Core/Log.h"
#include "Foundation/ImageResource/ImageResource.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace foundation;
using namespace texture_fixture;
using image::ImageResource;

// Builds the record alone; pixels are added separately as side data. The format is stored as its
// number, and a colorSpace of 1 is read back as Linear by the test below.
ImageResource Record(uint32_t width, uint32_t height, image::PixelFormat format, uint32_t colorSpace = 0)
{
    ImageResource record;
    record.width = width;
    record.height = height;
    record.format = uint32_t(format);
    record.colorSpace = colorSpace;
    return record;
}

// The step 13 is odd, so no value repeats within 256 bytes and shifted or exchanged data cannot
// compare equal. Values wrap at 256: index 20 gives 261, stored as 5.
std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 13 + 1);
    return bytes;
}

// The parameter chooses the encoding of the stored records: true for binary, false for XML.
class ImageAssets : public ::testing::TestWithParam<bool>
{
};

TEST_P(ImageAssets, PixelsComeFromTheSideDataWhenTheyDescribeTheImage)
{
    AssetWorld world(GetParam());
    const std::vector<uint8_t> exact = Pattern(100);  // 5 x 5 RGBA8
    const std::vector<uint8_t> wrong = Pattern(99);
    const std::vector<uint8_t> empty;
    auto rgba = Record(5, 5, image::PixelFormat::RGBA8, 1);
    auto half = Record(3, 2, image::PixelFormat::RGBA16F);
    // 3 x 2 pixels of four 2-byte halves make 48 bytes.
    const std::vector<uint8_t> halfPixels = Pattern(48);
    content::Instance* exactAsset = world.Add("Exact", rgba, u8"pixels", &exact);
    content::Instance* wrongAsset = world.Add("Wrong", rgba, u8"pixels", &wrong);
    content::Instance* emptyAsset = world.Add("Empty", rgba, u8"pixels", &empty);
    // Added without side data, so there is no pixel file at all, unlike "Empty", whose file has no
    // bytes.
    content::Instance* missingAsset = world.Add("Missing", rgba);
    content::Instance* shortAsset = world.Add("Short", rgba, u8"pixels", &exact);
    content::Instance* halfAsset = world.Add("Half", half, u8"pixels", &halfPixels);
    texture::RenderTextureResource other;
    content::Instance* otherAsset = world.Add("Other", other);
    ASSERT_TRUE(exactAsset && wrongAsset && emptyAsset && missingAsset && shortAsset && halfAsset && otherAsset);
    // "Short" was given the same 100 correct bytes as "Exact". Only the read marked here falls
    // short, so the missing pixels can come from nothing else.
    world.fs.shortReads[MemoryFileSystem::Key(shortAsset->DataPath(u8"pixels", content::StreamEncoding::Data).GetView())] =
        true;

    image::ImageFactory factory;
    EXPECT_FALSE(factory.SupportsAsync());
    resource::ResourceManager manager(core::DefaultAllocator(), *world.db, nullptr);
    manager.AddFactory(&factory);
    // A null handle becomes a null pointer, so refused assets can be checked in the same way as
    // loaded ones.
    const auto bind = [&](content::Instance* asset) {
        core::RefPtr<resource::ResourceHandle> handle = manager.Bind(ImageResource::StaticType(), asset->Id());
        return handle ? core::Cast<ImageResource>(handle->Get()) : nullptr;
    };

    // Created after the assets were added, so that its entries come from the binds alone.
    test::LogRecorder log;
    ImageResource* loaded = bind(exactAsset);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(loaded->Pixels().begin(), loaded->Pixels().end()), exact);
    const image::ImageDataRef view = loaded->View();
    EXPECT_EQ(view.Width(), 5u);
    EXPECT_EQ(view.Format(), image::PixelFormat::RGBA8);
    EXPECT_EQ(view.ColorSpace(), image::ImageColorSpace::Linear);
    // The view points into the resource's own array and copies nothing, so it must not be used
    // after the resource or its pixels are gone.
    EXPECT_EQ(view.PixelData().Data(), loaded->Pixels().Data());
    EXPECT_EQ(view.PixelData().Size(), 100u);
    ImageResource* halfImage = bind(halfAsset);
    ASSERT_NE(halfImage, nullptr);
    EXPECT_EQ(halfImage->Pixels().Size(), 48u);
    // Neither of the two good loads may have logged anything.
    EXPECT_TRUE(log.entries.empty());

    // No file, an empty one and a short read: the declared size and no pixels; only the read that
    // failed is said, naming the asset.
    for (content::Instance* asset : {missingAsset, emptyAsset, shortAsset})
    {
        ImageResource* image = bind(asset);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, 5u);
        EXPECT_TRUE(image->Pixels().IsEmpty());
        EXPECT_TRUE(image->View().PixelData().IsEmpty());
    }
    // Three binds, one entry: a missing and an empty file pass silently, only the failed read is
    // reported.
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
    EXPECT_EQ(log.entries[0].message, "the pixels of the image '" + test::Std(shortAsset->Path().GetView()) +
                                          "' could not be read: it loads without pixels");
    log.entries.clear();

    // A file of the wrong size does not describe the image: no pixels, and a Warning naming it.
    ImageResource* mismatched = bind(wrongAsset);
    ASSERT_NE(mismatched, nullptr);
    EXPECT_TRUE(mismatched->Pixels().IsEmpty());
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
    EXPECT_EQ(log.entries[0].category, "Image");
    // The message carries both numbers: 5 x 5 x 4 = 100 bytes are needed and 99 were found. Format
    // 3 is RGBA8.
    EXPECT_NE(log.entries[0].message.find("'Wrong' has 99 bytes of pixels, but a 5x5 image of format 3 takes 100"),
              std::string::npos)
        << log.entries[0].message;

    // Another record type is not an image, and is said to be one of another type.
    log.entries.clear();
    // The record exists and is readable but describes a render texture, so the image factory has
    // to turn it down rather than fill an image from it.
    EXPECT_EQ(bind(otherAsset), nullptr);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
    EXPECT_EQ(log.entries[0].category, "Image");
    EXPECT_NE(log.entries[0].message.find("record, not a cooked image"), std::string::npos) << log.entries[0].message;
}

INSTANTIATE_TEST_SUITE_P(Encodings, ImageAssets, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Binary" : "Xml"; });

TEST(ImageResourceRecord, SetPixelsTakesTheArrayOverAndTheRecordKeepsItsKeys)
{
    ImageResource image = Record(2, 1, image::PixelFormat::RG8);
    core::Array<uint8_t> pixels;
    for (uint8_t b : {1, 2, 3, 4})
        pixels.PushBack(b);
    // The cast does what std::move does: SetPixels takes the storage and leaves the caller's array
    // empty.
    image.SetPixels(static_cast<core::Array<uint8_t>&&>(pixels));
    EXPECT_TRUE(pixels.IsEmpty());
    ASSERT_EQ(image.Pixels().Size(), 4u);
    core::Array<uint8_t> replacement;
    replacement.PushBack(9);
    // Replaces the pixels instead of appending. One byte does not fit a 2 x 1 RG8 image, which
    // takes 4, yet it is stored: the setter does not compare the array with the shape.
    image.SetPixels(static_cast<core::Array<uint8_t>&&>(replacement));
    ASSERT_EQ(image.Pixels().Size(), 1u);
    EXPECT_EQ(image.Pixels()[0], 9);

    // The four keys in order, in the text encoding.
    AssetWorld world(false);
    // The text encoding spells the key names out, which is what makes them searchable below.
    content::Instance* asset = world.Add("Keys", image);
    ASSERT_NE(asset, nullptr);
    const std::vector<uint8_t> envelope = world.Envelope(*asset);
    const std::string text(envelope.begin(), envelope.end());
    const size_t width = text.find("width");
    const size_t height = text.find("height");
    const size_t format = text.find("format");
    const size_t colorSpace = text.find("colorSpace");
    // Together with the three comparisons this shows that all four keys are present: npos is the
    // largest size_t, so a missing key could not be less than the one after it.
    ASSERT_NE(colorSpace, std::string::npos) << text;
    EXPECT_LT(width, height);
    EXPECT_LT(height, format);
    EXPECT_LT(format, colorSpace);
    EXPECT_EQ(ImageResource().format, uint32_t(image::PixelFormat::RGBA8));
}

} // namespace
