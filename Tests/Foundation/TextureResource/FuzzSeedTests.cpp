// The seed corpora of the texture_asset and image_asset fuzz targets, made from the cooked
// fixtures of these tests: with ASSET_FUZZ_CORPUS set to a directory (make_fuzz_seeds.sh passes
// Fuzz/corpus), they are written to its texture_asset and image_asset folders.

#include "Foundation/TextureResource/TextureAssetFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace foundation;
using namespace texture_fixture;
using rhi::TextureFormat;

// Builds one seed by storing `record` through AssetWorld::Add, so the envelope is what the content
// database wrote, then joins encoding byte, envelope and data with FuzzInput. With null `data` the
// input ends after the envelope.
void WriteSeed(const std::filesystem::path& dir, const std::string& name, bool binary, core::ISerializable& record,
               const char8_t* dataName, const std::vector<uint8_t>* data)
{
    // A new world for each seed, so its file map holds this one asset alone.
    AssetWorld world(binary);
    content::Instance* instance = world.Add(name, record, dataName, data);
    ASSERT_NE(instance, nullptr) << name;
    const std::vector<uint8_t> input = FuzzInput(binary, world.Envelope(*instance), data ? *data : std::vector<uint8_t>());
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
}

TEST(FuzzSeeds, WriteTheAssetCorpora)
{
    // An unset and an empty variable both skip, so an ordinary test run leaves the disk untouched.
    const char* dir = std::getenv("ASSET_FUZZ_CORPUS");
    if (dir == nullptr || *dir == '\0')
        GTEST_SKIP() << "set ASSET_FUZZ_CORPUS to write the seed corpora";
    const std::filesystem::path corpus(dir);
    const std::filesystem::path textures = corpus / "texture_asset";
    const std::filesystem::path images = corpus / "image_asset";

    auto mips = Record(16, 16, 5);
    const std::vector<uint8_t> mipsBlob = PatternBlob(mips);
    WriteSeed(textures, "binary-mips", true, mips, u8"data", &mipsBlob);
    WriteSeed(textures, "xml-mips", false, mips, u8"data", &mipsBlob);
    // The 16 x 16 chain is 1024 + 256 + 64 + 16 + 4 = 1364 bytes. Half of it, 682, ends inside
    // level 0, so not even one level is complete.
    const std::vector<uint8_t> halfBlob(mipsBlob.begin(), mipsBlob.begin() + mipsBlob.size() / 2);
    WriteSeed(textures, "binary-short-blob", true, mips, u8"data", &halfBlob);
    auto cube = Record(8, 8, 2, TextureFormat::RGBA8Unorm, texture::kTextureShapeCube);
    cube.minFilter = 3;
    cube.wrapU = 2;
    const std::vector<uint8_t> cubeBlob = PatternBlob(cube);
    WriteSeed(textures, "binary-cube", true, cube, u8"data", &cubeBlob);
    // Three layers of an 8 x 4 and a 4 x 2 level: 3 x (128 + 32) = 480 bytes.
    auto layers = Record(8, 4, 2, TextureFormat::RGBA8Unorm, 0, 3);
    const std::vector<uint8_t> layersBlob = PatternBlob(layers);
    WriteSeed(textures, "xml-layers", false, layers, u8"data", &layersBlob);
    auto bc1 = Record(10, 6, 1, TextureFormat::BC1RGBAUnorm);
    const std::vector<uint8_t> bc1Blob = PatternBlob(bc1);
    WriteSeed(textures, "xml-bc1", false, bc1, u8"data", &bc1Blob);
    // A 256 x 256 texture has at most 9 levels, so a build refuses 12.
    auto deep = Record(256, 256, 12);
    WriteSeed(textures, "binary-too-many-levels", true, deep, nullptr, nullptr);
    auto empty = Record(4, 4, 1);
    // An empty vector is not a null one: Add writes a data file of zero bytes for it, and no data
    // file for null.
    const std::vector<uint8_t> none;
    WriteSeed(textures, "xml-empty-data", false, empty, u8"data", &none);
    texture::RenderTextureResource target;
    target.width = 64;
    target.height = 32;
    target.format = 34;
    WriteSeed(textures, "binary-render-texture", true, target, nullptr, nullptr);
    // One past the 4096 limit for a side of a render texture.
    target.width = 4097;
    WriteSeed(textures, "xml-render-texture-too-wide", false, target, nullptr, nullptr);

    image::ImageResource rgba;
    rgba.width = 5;
    rgba.height = 5;
    // 5 x 5 pixels of 4 bytes are 100 bytes; `shortPixels` below lacks the last one.
    std::vector<uint8_t> pixels(100);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 13 + 1);
    WriteSeed(images, "binary-rgba", true, rgba, u8"pixels", &pixels);
    WriteSeed(images, "xml-rgba", false, rgba, u8"pixels", &pixels);
    const std::vector<uint8_t> shortPixels(pixels.begin(), pixels.end() - 1);
    WriteSeed(images, "binary-wrong-size", true, rgba, u8"pixels", &shortPixels);
    image::ImageResource half;
    half.width = 3;
    half.height = 2;
    half.format = uint32_t(image::PixelFormat::RGBA16F);
    half.colorSpace = 1;
    // 3 x 2 pixels of four 2-byte channels are 48 bytes.
    const std::vector<uint8_t> halfPixels(48, 0x3c);
    WriteSeed(images, "xml-half-float", false, half, u8"pixels", &halfPixels);
    WriteSeed(images, "binary-no-pixels", true, half, nullptr, nullptr);
}

} // namespace
