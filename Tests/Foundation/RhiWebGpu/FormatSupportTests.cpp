// The WebGPU device's fixed format table, over every RHI format.
#include "Foundation/RhiWebGpu/FormatSupport.h"

#include <gtest/gtest.h>

namespace foundation::rhi::webgpu {
namespace {

// Checks WebGpuFormatSupport against a table of expected support masks, one row per format, under
// all four combinations of the BC and ASTC flags. Most rows hold a literal mask that must stay the
// same whichever flags are set. Compressed formats hold a marker instead, which the test turns
// into 0x101 or 0 for the current flags before comparing. A last check passes a value beyond the
// table.
constexpr uint32_t kBC = 0x10000;   // 0x101 with the BC feature, else 0
constexpr uint32_t kASTC = 0x20000; // 0x101 with the ASTC feature, else 0

// The expected field is either a final mask or one of the two markers. The markers lie above the
// largest literal mask, 0x185, so the two kinds cannot be confused.
struct Row
{
    TextureFormat format;
    uint32_t expected;
};

// Rows carry their own format, so their order has no effect on the result. A new compressed format
// needs the marker of its family, since a literal 0x101 would fail whenever that flag is off.
const Row kRows[] = {
    {TextureFormat::Undefined, 0x000},
    {TextureFormat::R8Unorm, 0x185},
    {TextureFormat::R8Snorm, 0x101},
    {TextureFormat::R8Uint, 0x005},
    {TextureFormat::R8Sint, 0x005},
    {TextureFormat::R16Uint, 0x005},
    {TextureFormat::R16Sint, 0x005},
    {TextureFormat::R16Float, 0x185},
    {TextureFormat::RG8Unorm, 0x185},
    {TextureFormat::RG8Snorm, 0x101},
    {TextureFormat::RG8Uint, 0x005},
    {TextureFormat::RG8Sint, 0x005},
    {TextureFormat::R32Uint, 0x005},
    {TextureFormat::R32Sint, 0x005},
    {TextureFormat::R32Float, 0x007},
    {TextureFormat::RG16Uint, 0x005},
    {TextureFormat::RG16Sint, 0x005},
    {TextureFormat::RG16Float, 0x185},
    {TextureFormat::RGBA8Unorm, 0x185},
    {TextureFormat::RGBA8UnormSrgb, 0x185},
    {TextureFormat::RGBA8Snorm, 0x101},
    {TextureFormat::RGBA8Uint, 0x005},
    {TextureFormat::RGBA8Sint, 0x005},
    {TextureFormat::BGRA8Unorm, 0x185},
    {TextureFormat::BGRA8UnormSrgb, 0x185},
    {TextureFormat::RGB10A2Unorm, 0x185},
    {TextureFormat::RGB10A2Uint, 0x005},
    {TextureFormat::RG11B10Ufloat, 0x101},
    {TextureFormat::RGB9E5Ufloat, 0x101},
    {TextureFormat::RG32Uint, 0x005},
    {TextureFormat::RG32Sint, 0x005},
    {TextureFormat::RG32Float, 0x007},
    {TextureFormat::RGBA16Uint, 0x005},
    {TextureFormat::RGBA16Sint, 0x005},
    {TextureFormat::RGBA16Float, 0x185},
    {TextureFormat::RGBA16Unorm, 0x000},
    {TextureFormat::RGBA16Snorm, 0x000},
    {TextureFormat::RGBA32Uint, 0x005},
    {TextureFormat::RGBA32Sint, 0x005},
    {TextureFormat::RGBA32Float, 0x007},
    {TextureFormat::Depth16Unorm, 0x009},
    {TextureFormat::Depth24Plus, 0x009},
    {TextureFormat::Depth24PlusStencil8, 0x009},
    {TextureFormat::Depth32Float, 0x009},
    {TextureFormat::Depth32FloatStencil8, 0x000}, // needs an optional feature the device does not take
    {TextureFormat::Stencil8, 0x009},
    {TextureFormat::BC1RGBAUnorm, kBC},
    {TextureFormat::BC1RGBAUnormSrgb, kBC},
    {TextureFormat::BC2RGBAUnorm, kBC},
    {TextureFormat::BC2RGBAUnormSrgb, kBC},
    {TextureFormat::BC3RGBAUnorm, kBC},
    {TextureFormat::BC3RGBAUnormSrgb, kBC},
    {TextureFormat::BC4RUnorm, kBC},
    {TextureFormat::BC4RSnorm, kBC},
    {TextureFormat::BC5RGUnorm, kBC},
    {TextureFormat::BC5RGSnorm, kBC},
    {TextureFormat::BC6HRGBUfloat, kBC},
    {TextureFormat::BC6HRGBFloat, kBC},
    {TextureFormat::BC7RGBAUnorm, kBC},
    {TextureFormat::BC7RGBAUnormSrgb, kBC},
    {TextureFormat::ASTC4x4Unorm, kASTC},
    {TextureFormat::ASTC4x4UnormSrgb, kASTC},
    {TextureFormat::ASTC5x5Unorm, kASTC},
    {TextureFormat::ASTC5x5UnormSrgb, kASTC},
    {TextureFormat::ASTC6x6Unorm, kASTC},
    {TextureFormat::ASTC6x6UnormSrgb, kASTC},
    {TextureFormat::ASTC8x8Unorm, kASTC},
    {TextureFormat::ASTC8x8UnormSrgb, kASTC},
};

// Runs 68 rows under 4 flag pairs, which makes 272 comparisons.
TEST(WebGpuFormatSupport, EveryFormatOfTheTable)
{
    // Adding a format without a row stops the build here once the count grows. Only the number of
    // rows is compared, so a duplicated row hiding an absent one would still compile.
    static_assert(sizeof(kRows) / sizeof(kRows[0]) == kTextureFormatCount);
    for (const bool bc : {false, true})
    {
        for (const bool astc : {false, true})
        {
            for (const Row& row : kRows)
            {
                uint32_t expected = row.expected;
                // Each marker follows its own flag: with bc true and astc false, a BC1 row expects
                // 0x101 while an ASTC4x4 row expects 0. The replaced value is never equal to
                // kASTC, so the second test cannot change it again.
                if (expected == kBC)
                    expected = bc ? 0x101 : 0;
                if (expected == kASTC)
                    expected = astc ? 0x101 : 0;
                // The message names the format by number along with both flags, because the loops
                // share this one line and a failure could not be placed otherwise.
                EXPECT_EQ(static_cast<uint32_t>(WebGpuFormatSupport(row.format, bc, astc)), expected)
                    << "format " << static_cast<uint32_t>(row.format) << " bc " << bc << " astc " << astc;
            }
        }
    }
    // With 68 formats numbered from 0, 68 is the first value past the end. Both flags are on, so
    // the zero cannot come from a feature being switched off.
    EXPECT_EQ(static_cast<uint32_t>(WebGpuFormatSupport(static_cast<TextureFormat>(68), true, true)), 0u);
}

} // namespace
} // namespace foundation::rhi::webgpu
