// The seed corpus of the font_asset fuzz target, made with the test cooker: with ASSET_FUZZ_CORPUS
// set to a directory (make_fuzz_seeds.sh passes Fuzz/corpus), it is written to its font_asset folder.

#include "FontAssetSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace font_test;

void WriteSeed(const std::filesystem::path& dir, const std::string& name, bool binary, font_cook::Cooked& cooked)
{
    FontWorld world(binary);
    content::Instance* instance = world.AddFont(name, cooked);
    ASSERT_NE(instance, nullptr) << name;
    const std::vector<uint8_t> input = texture_fixture::FuzzInput(binary, world.Envelope(*instance), cooked.data);
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
}

TEST(FuzzSeeds, WriteTheFontAssetCorpus)
{
    const char* dir = std::getenv("ASSET_FUZZ_CORPUS");
    if (dir == nullptr || *dir == '\0')
        GTEST_SKIP() << "set ASSET_FUZZ_CORPUS to write the seed corpus";
    const std::filesystem::path corpus = std::filesystem::path(dir) / "font_asset";
    const std::vector<uint8_t> roboto = ReadWholeFile(kRobotoRegular);
    ASSERT_FALSE(roboto.empty());

    // Small real fonts: the capitals A to V, in small atlases, as cooks wrote them before sizes
    // carried the missing-glyph box, then with it.
    const font_cook::Range capitals{0x41, 0x56};
    for (const bool box : {false, true})
    {
        const font_cook::Coverage coverage{capitals, {}, box};
        const std::string suffix = box ? "-box" : "";
        font_cook::Cooked sizes = font_cook::CookCoverage(roboto, u8"Roboto", {10.0f, 12.0f}, 64, 1, coverage);
        ASSERT_EQ(sizes.record.entries.Size(), 2u);
        WriteSeed(corpus, "binary-coverage" + suffix, true, sizes);
        WriteSeed(corpus, "xml-coverage" + suffix, false, sizes);
        font_cook::Cooked field = font_cook::CookDistanceField(roboto, u8"Roboto", 12.0f, 3.0f, 128, coverage);
        ASSERT_EQ(field.record.entries.Size(), 1u);
        WriteSeed(corpus, "binary-distance-field" + suffix, true, field);
        WriteSeed(corpus, "xml-distance-field" + suffix, false, field);
    }

    // Sizes the factory leaves out, beside one it keeps.
    font_cook::Cooked edges = PlainFont("Edges", {12.0f}, true);
    edges.record.entries.PushBack(PlainEntry(16.0f, 2, ~uint64_t(0) - 7, true));
    edges.record.entries.PushBack(PlainEntry(20.0f, 2, 1, true));
    edges.record.entries.PushBack(PlainEntry(24.0f, 16385, 0, true));
    WriteSeed(corpus, "binary-edges", true, edges);
    WriteSeed(corpus, "xml-edges", false, edges);
    font_cook::Cooked nothing = PlainFont("Nothing", {}, false);
    WriteSeed(corpus, "binary-no-sizes", true, nothing);
}

} // namespace
