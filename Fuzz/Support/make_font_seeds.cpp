// Writes the truetype_font seeds: the generated six-glyph face, truncations of it, a ".ttc" of
// two faces (the second kerns through GPOS), and the same face with CFF outlines, plain and
// CID-keyed, with truncations of the first.
//   c++ -std=c++20 -I Tests Fuzz/Support/make_font_seeds.cpp -o make_font_seeds
//   ./make_font_seeds Fuzz/corpus/truetype_font
#include "Support/TrueTypeFixtures.h"

#include <cstdio>
#include <string>

static void WriteSeed(const std::string& dir, const std::string& name, const test_fonts::Bytes& bytes)
{
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f)
        std::exit(1);
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::string dir = argv[1];
    const test_fonts::Bytes face = test_fonts::BuildTtf(test_fonts::SixGlyphSpec());
    WriteSeed(dir, "six-glyphs.ttf", face);
    for (size_t size : {size_t(0), size_t(11), size_t(12), size_t(100), face.size() / 2, face.size() - 8})
        WriteSeed(dir, "six-glyphs-" + std::to_string(size) + ".ttf",
                  test_fonts::Bytes(face.begin(), face.begin() + std::ptrdiff_t(size)));
    test_fonts::TtfSpec other = test_fonts::SixGlyphSpec();
    other.names = {{1, 0, 0, 1, {0xE9}}};
    other.kerningInGpos = true;
    WriteSeed(dir, "two-faces.ttc", test_fonts::BuildCollection({face, test_fonts::BuildTtf(other)}));
    const test_fonts::Bytes otf = test_fonts::BuildOtf(test_fonts::SixGlyphSpec());
    WriteSeed(dir, "six-glyphs-cff.otf", otf);
    for (size_t size : {size_t(100), otf.size() / 2, otf.size() - 8})
        WriteSeed(dir, "six-glyphs-cff-" + std::to_string(size) + ".otf",
                  test_fonts::Bytes(otf.begin(), otf.begin() + std::ptrdiff_t(size)));
    test_fonts::OtfOptions cid;
    cid.cid = true;
    WriteSeed(dir, "six-glyphs-cid.otf", test_fonts::BuildOtf(test_fonts::SixGlyphSpec(), cid));
    return 0;
}
