// The procedural images: the shared helpers, the edge cases of each generator, and a golden
// 64 x 64 PNG per generator compared byte for byte.
//
// The goldens are written by make_goldens.sh beside this file, which runs this suite with
// ENGINE_WRITE_IMAGE_GOLDENS=1; a normal run only reads them.

#include "Foundation/Image/Image.h"
#include "Foundation/ImageIo/ImageIo.h"

#include <stb_image.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace foundation::image {
namespace {

using core::Color32;
using core::Float3;

// What EncodeNormal yields for (0, 0, 1): a zero component maps to 127.5 and is cut to 127, while
// 1 maps to 255. CreateFlatNormalMap stores 128 instead, so its pixels don't compare equal to
// this.
const Color32 kFlat{127, 127, 255, 255};

// One row of the table that drives the zero-fill and golden tests. Callers pass equal width and
// height, because the checkerboard entry takes only the width.
struct Generator
{
    // Also the stem of the golden file, so renaming an entry means its PNG must be written again
    // under the new name.
    const char* name;
    std::function<Image(uint32_t width, uint32_t height, PixelFormat format)> make;
};

// The parameters of the goldens; each generator appears once.
const std::vector<Generator>& Generators()
{
    // Built on the first call and then shared by the tests that loop over it. Changing an argument
    // here changes the expected picture, so the goldens must be regenerated with it.
    static const std::vector<Generator> generators = {
        {"solid", [](uint32_t w, uint32_t h, PixelFormat f) { return Image::CreateSolidColor(w, h, {200, 120, 40, 255}, f); }},
        {"checkerboard",
         [](uint32_t w, uint32_t, PixelFormat f) {
             return Image::CreateCheckerboard(w, {230, 230, 230, 255}, {40, 40, 60, 255}, 8, f);
         }},
        {"gradient",
         [](uint32_t w, uint32_t h, PixelFormat f) {
             // The alphas differ (255 to 128) so that the golden covers blending of alpha as well
             // as colour.
             return Image::CreateGradient(w, h, {255, 40, 0, 255}, {0, 60, 255, 128}, f);
         }},
        {"flat_normal", [](uint32_t w, uint32_t h, PixelFormat f) { return Image::CreateFlatNormalMap(w, h, f); }},
        {"wave_normal", [](uint32_t w, uint32_t h, PixelFormat f) { return Image::CreateWaveNormalMap(w, h, 4.0f, 3.0f, 0.5f, f); }},
        {"brick_normal", [](uint32_t w, uint32_t h, PixelFormat f) { return Image::CreateBrickNormalMap(w, h, 4, 8, 0.3f, f); }},
        {"bump_normal",
         [](uint32_t w, uint32_t h, PixelFormat f) { return Image::CreateCircularBumpNormalMap(w, h, 1.0f, 2.0f, f); }},
        {"noise_normal",
         [](uint32_t w, uint32_t h, PixelFormat f) { return Image::CreateNoiseNormalMap(w, h, 0.08f, 1.0f, 7, f); }},
        {"test_pattern_normal", [](uint32_t w, uint32_t h, PixelFormat f) { return Image::CreateTestPatternNormalMap(w, h, f); }},
    };
    return generators;
}

std::string GoldenPath(const char* name)
{
    return std::string(ENGINE_TEST_DATA_DIR) + "/Foundation/Image/Golden/" + name + ".png";
}

TEST(Generators, SharedHelpers)
{
    // These two values pin the hash itself. The loop below checks only repeatability and the
    // half-open range [-1, 1), which a different hash could also satisfy.
    EXPECT_FLOAT_EQ(Image::HashToFloat(0), -0.8835386f);
    EXPECT_FLOAT_EQ(Image::HashToFloat(1), 0.8902576f);
    for (int32_t key : {0, 1, -1, 123456, INT32_MIN, INT32_MAX})
    {
        const float value = Image::HashToFloat(key);
        EXPECT_EQ(value, Image::HashToFloat(key));
        EXPECT_GE(value, -1.0f);
        EXPECT_LT(value, 1.0f);
    }

    struct Row
    {
        Float3 normal;
        Color32 encoded;
    };
    // Each component n becomes (n * 0.5 + 0.5) * 255, truncated: -1 gives 0, 0 gives 127 and 1
    // gives 255. The last row shows that a zero vector is encoded as it stands, not replaced by an
    // upright normal.
    const Row rows[] = {
        {{0, 0, 1}, kFlat},
        {{1, 0, 0}, {255, 127, 127, 255}},
        {{-1, 0, 0}, {0, 127, 127, 255}},
        {{0, -1, 0}, {127, 0, 127, 255}},
        {{0, 0, 0}, {127, 127, 127, 255}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Image::EncodeNormal(row.normal), row.encoded);

    const Float3 flat = Image::CalculateNormalFromHeight(0.5f, 0.5f, 0.5f, 0.5f, 8.0f);
    EXPECT_EQ(flat, Float3(0, 0, 1));
    // Height rising to the right tilts the normal to -x; rising downwards tilts it to -y.
    const Float3 slope = Image::CalculateNormalFromHeight(0.0f, 0.25f, 0.0f, 0.0f, 8.0f);
    // The height difference 0.25 times the strength 8 is 2, so the unnormalised normal is (-2, 0,
    // 1) with length sqrt(5). The difference is not halved, although it spans two neighbours.
    EXPECT_FLOAT_EQ(slope.x, -2.0f / std::sqrt(5.0f));
    EXPECT_FLOAT_EQ(slope.z, 1.0f / std::sqrt(5.0f));
    EXPECT_LT(Image::CalculateNormalFromHeight(0, 0, 0, 1, 1).y, 0.0f);
}

TEST(Generators, FlatRegionsAndConstantMaps)
{
    // This generator is the exception to kFlat: red and green are 128 here, not the truncated 127.
    const Image flat = Image::CreateFlatNormalMap(4, 3, PixelFormat::RGBA8);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(flat.GetPixel(x, y), (Color32{128, 128, 255, 255}));
    // Elsewhere a flat region is the encoding of (0, 0, 1).
    EXPECT_EQ(Image::CreateTestPatternNormalMap(64, 64, PixelFormat::RGBA8).GetPixel(5, 5), kFlat);
    // The corner lies about 45.3 pixels from the centre, well beyond the bump's radius of 64 * 0.4
    // = 25.6.
    EXPECT_EQ(Image::CreateCircularBumpNormalMap(64, 64, 1.0f, 2.0f, PixelFormat::RGBA8).GetPixel(0, 0), kFlat);
    EXPECT_EQ(Image::CreateWaveNormalMap(8, 8, 1.0f, 1.0f, 0.0f, PixelFormat::RGBA8).GetPixel(3, 3), kFlat);

    // An R8 result holds the integer average of r, g and b.
    const Image gray = Image::CreateSolidColor(2, 2, {10, 20, 31, 0}, PixelFormat::R8);
    // (10 + 20 + 31) / 3 is 20 in integer division. Alpha is left out; averaging it in would give
    // 15. Index 3 is the last of the four one-byte pixels.
    EXPECT_EQ(gray.PixelData()[3], 20);
    EXPECT_EQ(Image::CreateSolidColor(0, 5, {1, 2, 3, 4}, PixelFormat::RGBA8).PixelData().Size(), 0u);
}

TEST(Generators, GradientRowsRunFromTopToBottom)
{
    const Color32 top{250, 10, 0, 255};
    const Color32 bottom{10, 250, 100, 0};
    // With a single row, a fraction of y / (height - 1) would be 0 / 0, so this case has to yield
    // the top colour.
    const Image one = Image::CreateGradient(3, 1, top, bottom, PixelFormat::RGBA8);
    EXPECT_EQ(one.GetPixel(2, 0), top);
    const Image two = Image::CreateGradient(3, 2, top, bottom, PixelFormat::RGBA8);
    EXPECT_EQ(two.GetPixel(0, 0), top);
    EXPECT_EQ(two.GetPixel(2, 1), bottom);
    // Three rows: the middle one truncates half the signed difference.
    const Image three = Image::CreateGradient(1, 3, top, bottom, PixelFormat::RGBA8);
    // Halfway, red is (250 + 10) / 2 = 130, green is also 130 and blue is 50. Only alpha lands
    // between two integers, at 127.5, and is expected as 127.
    EXPECT_EQ(three.GetPixel(0, 1), (Color32{130, 130, 50, 127}));
}

TEST(Generators, CheckerboardCells)
{
    const Color32 a{255, 0, 0, 255};
    const Color32 b{0, 0, 255, 255};
    const Image board = Image::CreateCheckerboard(4, a, b, 2, PixelFormat::RGBA8);
    ASSERT_EQ(board.Width(), 4u);
    ASSERT_EQ(board.Height(), 4u);
    // The cell at the origin has colour a. A pixel is a when x and y fall in the same half: (3, 3)
    // is a, (3, 0) is b.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(board.GetPixel(x, y), ((x < 2) == (y < 2) ? a : b)) << x << "," << y;
    // A zero cell size is taken as one instead of dividing by zero.
    const Image fine = Image::CreateCheckerboard(2, a, b, 0, PixelFormat::RGBA8);
    EXPECT_EQ(fine.GetPixel(0, 0), a);
    EXPECT_EQ(fine.GetPixel(1, 0), b);
}

TEST(Generators, BumpIsFlatFromItsRadiusOutwards)
{
    // The second size is not square, which shows that the radius follows the shorter side: 30 *
    // 0.4 = 12.
    for (auto [w, h] : {std::pair{64u, 64u}, std::pair{50u, 30u}})
    {
        const Image bump = Image::CreateCircularBumpNormalMap(w, h, 2.0f, 3.0f, PixelFormat::RGBA8);
        const float radius = static_cast<float>(std::min(w, h)) * 0.4f;
        // Counts tilted pixels inside the radius; without it, an entirely flat image would pass.
        int tilted = 0;
        for (uint32_t y = 0; y < h; ++y)
        {
            for (uint32_t x = 0; x < w; ++x)
            {
                // Distances run from whole pixel coordinates to (w / 2, h / 2), without a
                // half-pixel offset, so the centre falls exactly on a pixel.
                const float dx = static_cast<float>(x) - static_cast<float>(w) * 0.5f;
                const float dy = static_cast<float>(y) - static_cast<float>(h) * 0.5f;
                const Color32 pixel = bump.GetPixel(x, y);
                if (std::sqrt(dx * dx + dy * dy) >= radius)
                    EXPECT_EQ(pixel, kFlat) << x << "," << y;
                else if (pixel != kFlat)
                    ++tilted;
            }
        }
        EXPECT_GT(tilted, 0);
        EXPECT_EQ(bump.GetPixel(w / 2, h / 2), kFlat); // the very centre
    }
}

TEST(Generators, BrickMortarIsFlatAndFaceNormalsPointOut)
{
    // 64 / 4 = 16 wide, 64 / 8 = 8 high, mortar 2 pixels.
    const Image bricks = Image::CreateBrickNormalMap(64, 64, 4, 8, 0.3f, PixelFormat::RGBA8);
    EXPECT_EQ(bricks.GetPixel(0, 0), kFlat);  // inside the mortar cross
    EXPECT_EQ(bricks.GetPixel(8, 0), kFlat);  // mortar band, both neighbours mortar
    // Where a face rises out of the mortar the normal leans away from the step.
    EXPECT_LT(bricks.GetPixel(2, 4).r, 127);  // face left edge: height rises to the right of mortar
    // At x = 13 the height drops towards the mortar that starts at x = 14, so the normal leans to
    // +x and red rises above 127.
    EXPECT_GT(bricks.GetPixel(13, 4).r, 127); // face right edge
    // Blue above 127 means a positive z, so no pixel's normal points into the surface.
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            EXPECT_GT(bricks.GetPixel(x, y).b, 127) << x << "," << y;
    // Brick counts outside 1..size are clamped rather than dividing by zero.
    EXPECT_EQ(Image::CreateBrickNormalMap(8, 8, 0, 100, 0.5f, PixelFormat::RGBA8).DataSize(), 256u);
}

TEST(Generators, WithoutPerPixelFormatsTheResultStaysZero)
{
    for (const Generator& generator : Generators())
    {
        // For these formats the generators still allocate an image of the requested format and
        // size, but leave its bytes zero.
        for (PixelFormat format : {PixelFormat::RGBA32F, PixelFormat::RGBA16F, PixelFormat::R16})
        {
            const Image image = generator.make(8, 8, format);
            EXPECT_EQ(image.Format(), format);
            ASSERT_EQ(image.PixelData().Size(), 64u * Image::GetBytesPerPixel(format)) << generator.name;
            for (uint8_t byte : image.PixelData())
                ASSERT_EQ(byte, 0) << generator.name;
        }
        EXPECT_EQ(generator.make(0, 0, PixelFormat::RGBA8).PixelData().Size(), 0u) << generator.name;
    }
}

TEST(Generators, MatchTheirGoldenImages)
{
    // Only the variable's presence counts, so even an empty value switches to writing.
    const bool write = std::getenv("ENGINE_WRITE_IMAGE_GOLDENS") != nullptr;
    for (const Generator& generator : Generators())
    {
        const Image image = generator.make(64, 64, PixelFormat::RGBA8);
        const std::string path = GoldenPath(generator.name);
        if (write)
        {
            // In write mode nothing is compared; a pass means only that each file was saved.
            ASSERT_EQ(io::SaveImage(image, core::StringView(reinterpret_cast<const char8_t*>(path.c_str())),
                                    io::ImageFileFormat::Png, 90),
                      core::ErrorCode::Ok)
                << path;
            continue;
        }
        int width = 0, height = 0, channels = 0;
        // The final 4 makes stb_image return RGBA whatever the file stores, matching the RGBA8
        // image. The file's own channel count goes to `channels`, which is not checked.
        stbi_uc* golden = stbi_load(path.c_str(), &width, &height, &channels, 4);
        ASSERT_NE(golden, nullptr) << path << " is missing; run make_goldens.sh";
        const std::vector<uint8_t> expected(golden, golden + 64 * 64 * 4);
        stbi_image_free(golden);
        ASSERT_EQ(width, 64);
        ASSERT_EQ(height, 64);
        const std::vector<uint8_t> actual(image.PixelData().Data(), image.PixelData().Data() + image.PixelData().Size());
        // Decoded pixels are compared, not PNG file bytes, so different compression of the same
        // picture still passes. A mismatch lets the loop go on to the other generators, whereas a
        // missing golden ends the test.
        EXPECT_TRUE(actual == expected) << generator.name << " differs from " << path;
    }
}

} // namespace
} // namespace foundation::image
