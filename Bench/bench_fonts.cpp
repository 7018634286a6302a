// Text layout and atlas baking on Roboto Regular, the engine's fonts modules beside hand-written
// loops over stb_truetype doing the same work: <Family>/ShapeParagraph wraps a 2,000-character Latin
// paragraph at 400 pixels (16 px face), <Family>/MeasureLine measures an 80-character line, and
// Fonts/BakeExtendedLatin32 and Stb/PackExtendedLatin32 pack U+0020 to U+00FF at 32 px into 1024².
#include "Foundation/Fonts/TextShaper.h"
#include "Foundation/FontsTrueType/TrueTypeFonts.h"

#include "RobotoFile.h"

#include <benchmark/benchmark.h>

#define STB_RECT_PACK_IMPLEMENTATION
#define STBRP_STATIC
#include <stb_rect_pack.h>
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace fonts = foundation::fonts;
namespace core = foundation::core;

// Times paragraph wrapping, line measuring and atlas packing in pairs, one case through the
// engine's font classes and one calling stb_truetype directly. Both halves of a pair use the bytes
// from RobotoBytes, the same pixel height and, where text is involved, the same output of
// LatinText. EngineFace supplies the engine's font, StbFace and StbWrap the hand-written
// counterpart. A case that cannot get its font is skipped with kMissingFont instead of reporting a
// time.
const char* kMissingFont = bench::kMissingRoboto;

const std::vector<uint8_t>& RobotoBytes() { return bench::RobotoRegularBytes(); }

// Repeats the sample text until it is long enough and then cuts it, possibly inside a word. The
// text is ASCII, so the length in bytes is also the number of characters.
std::string LatinText(size_t length)
{
    static const char* kWords = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
                                "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud "
                                "exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat. ";
    std::string text;
    while (text.size() < length)
        text += kWords;
    text.resize(length);
    return text;
}

// Borrows the string's memory, so the string must outlive the view.
core::StringView View(const std::string& text)
{
    return core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
}

// Returns null when parsing fails. Otherwise the caller owns the font and deletes it through the
// default allocator.
fonts::TrueTypeFont* EngineFace(float pixelHeight)
{
    fonts::FontLoadOptions options;
    options.pixelHeight = pixelHeight;
    auto parsed = fonts::TrueTypeFontParser().ParseFromMemory({RobotoBytes().data(), RobotoBytes().size()}, options,
                                                              core::DefaultAllocator());
    return parsed.HasValue() ? static_cast<fonts::TrueTypeFont*>(parsed.Value()) : nullptr;
}

struct StbFace
{
    explicit StbFace(float pixelHeight)
    {
        // The empty check comes first because stbtt_InitFont takes no length and would read from
        // whatever pointer it is given. The info keeps pointing into these bytes, so they must
        // outlive the face.
        ok = !RobotoBytes().empty() && stbtt_InitFont(&info, RobotoBytes().data(), 0) != 0;
        if (!ok)
            return;
        scale = stbtt_ScaleForPixelHeight(&info, pixelHeight);
        int ascent, descent, gap;
        stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
        // The descent is negative below the baseline, so subtracting it adds to the height. With
        // ascent 1900, descent -500 and gap 0 the line is 2400 units, which at 16 pixels scales
        // back to 16.
        lineHeight = float(ascent - descent + gap) * scale;
    }
    stbtt_fontinfo info{};
    float scale = 0.0f, lineHeight = 0.0f;
    bool ok = false;
};

struct StbGlyph
{
    int codepoint;
    float x, y, advance;
};

// The shaper's wrapping rule written directly over the library (ASCII text: one byte, one code point).
float StbWrap(const StbFace& face, const std::string& text, float maxWidth, std::vector<StbGlyph>& out)
{
    // Clearing keeps the capacity, so later iterations reuse the memory of the first.
    out.clear();
    float pen = 0.0f, lineY = 0.0f;
    int previousGlyph = 0;
    // Index in out of the latest space on the current line, or -1 if there is none to break at.
    long breakAt = -1;
    for (unsigned char byte : text)
    {
        const int c = byte;
        const int glyph = stbtt_FindGlyphIndex(&face.info, c);
        int advanceUnits, bearing;
        stbtt_GetGlyphHMetrics(&face.info, glyph, &advanceUnits, &bearing);
        const float advance = float(advanceUnits) * face.scale;
        float kern = previousGlyph ? float(stbtt_GetGlyphKernAdvance(&face.info, previousGlyph, glyph)) * face.scale : 0.0f;
        // The space has not been appended yet, so the current size is the index it is about to
        // get.
        if (c == ' ')
            breakAt = long(out.size());
        // The test on pen keeps a glyph wider than the whole line from breaking an empty line; it
        // is placed at the start and overflows.
        if (pen + kern + advance > maxWidth && pen > 0.0f)
        {
            lineY += face.lineHeight;
            kern = 0.0f;
            if (breakAt < 0)
                pen = 0.0f;
            else
            {
                // Moves the glyphs after the space down to the new line. If three of them advance
                // by 10 each, they land at 0, 10 and 20, and the current glyph follows at 30 plus
                // its kerning.
                const size_t lineStart = size_t(breakAt) + 1;
                float run = 0.0f;
                for (size_t i = lineStart; i < out.size(); ++i)
                {
                    out[i].x = run;
                    out[i].y = lineY;
                    run += out[i].advance;
                }
                // Nothing follows the space when it is the last glyph placed or is itself the one
                // that overflowed; the pen then starts at 0 without kerning.
                pen = lineStart < out.size() ? run : 0.0f;
                if (lineStart < out.size())
                    kern = float(stbtt_GetGlyphKernAdvance(&face.info, stbtt_FindGlyphIndex(&face.info, out.back().codepoint),
                                                           glyph)) *
                           face.scale;
            }
            // The space now belongs to the line above, so the next overflow must not break at it
            // again.
            breakAt = -1;
        }
        out.push_back({c, pen + kern, lineY, advance});
        pen += kern + advance;
        previousGlyph = glyph;
    }
    // lineY is the offset of the last line, so one more line height gives the total: three lines
    // of 16 end at 32 and return 48. Empty text still returns one line.
    return lineY + face.lineHeight;
}

void Fonts_ShapeParagraph(benchmark::State& state)
{
    fonts::TrueTypeFont* font = EngineFace(16.0f);
    if (!font)
        return state.SkipWithError(kMissingFont);
    const std::string text = LatinText(2000);
    fonts::TrueTypeTextShaper shaper;
    // Passed to each call again, as the other side reuses its vector.
    core::Array<fonts::GlyphPosition> glyphs;
    float height = 0.0f;
    for (auto _ : state)
    {
        shaper.ShapeTextWrapped(*font, View(text), 400.0f, glyphs, height);
        benchmark::DoNotOptimize(glyphs.Data());
    }
    // Counting characters as items makes the reported rate one of characters per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    core::DefaultAllocator().Delete(font);
}

void Stb_ShapeParagraph(benchmark::State& state)
{
    const StbFace face(16.0f);
    if (!face.ok)
        return state.SkipWithError(kMissingFont);
    const std::string text = LatinText(2000);
    std::vector<StbGlyph> glyphs;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(StbWrap(face, text, 400.0f, glyphs));
        benchmark::DoNotOptimize(glyphs.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Fonts_MeasureLine(benchmark::State& state)
{
    fonts::TrueTypeFont* font = EngineFace(16.0f);
    if (!font)
        return state.SkipWithError(kMissingFont);
    const std::string text = LatinText(80);
    for (auto _ : state)
        benchmark::DoNotOptimize(font->MeasureString(View(text)));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    core::DefaultAllocator().Delete(font);
}

void Stb_MeasureLine(benchmark::State& state)
{
    const StbFace face(16.0f);
    if (!face.ok)
        return state.SkipWithError(kMissingFont);
    const std::string text = LatinText(80);
    for (auto _ : state)
    {
        float width = 0.0f;
        int previous = 0;
        for (unsigned char c : text)
        {
            const int glyph = stbtt_FindGlyphIndex(&face.info, c);
            int advance, bearing;
            stbtt_GetGlyphHMetrics(&face.info, glyph, &advance, &bearing);
            // The first glyph has no left neighbour, so kerning starts with the second.
            if (previous)
                width += float(stbtt_GetGlyphKernAdvance(&face.info, previous, glyph)) * face.scale;
            width += float(advance) * face.scale;
            previous = glyph;
        }
        benchmark::DoNotOptimize(width);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Fonts_BakeExtendedLatin32(benchmark::State& state)
{
    fonts::TrueTypeFont* font = EngineFace(32.0f);
    if (!font)
        return state.SkipWithError(kMissingFont);
    fonts::TrueTypeFontAtlasBaker baker;
    for (auto _ : state)
    {
        auto atlas = baker.Bake(*font, fonts::FontLoadOptions::ExtendedLatin(), core::DefaultAllocator());
        benchmark::DoNotOptimize(atlas.Value());
        // Releasing the atlas is timed, just as the other side allocates and frees its pixels
        // within each iteration.
        core::DefaultAllocator().Delete(atlas.Value());
    }
    core::DefaultAllocator().Delete(font);
}

void Stb_PackExtendedLatin32(benchmark::State& state)
{
    // The packer reads the raw font file itself, so no StbFace is needed, only the bytes.
    if (RobotoBytes().empty())
        return state.SkipWithError(kMissingFont);
    for (auto _ : state)
    {
        std::vector<uint8_t> pixels(1024 * 1024);
        // One entry per code point: 0x20 + 224 = 0x100, so the range ends at 0xFF.
        std::vector<stbtt_packedchar> packed(224);
        stbtt_pack_context pack{};
        // A stride of 0 means tightly packed rows, and 2 is the padding between glyphs in pixels.
        if (!stbtt_PackBegin(&pack, pixels.data(), 1024, 1024, 0, 2, nullptr))
        {
            state.SkipWithError("packing could not begin");
            break;
        }
        // Must come after stbtt_PackBegin, which resets the oversampling, and before the range is
        // packed. Twice the resolution on both axes means about four times the pixels per glyph.
        stbtt_PackSetOversampling(&pack, 2, 2);
        benchmark::DoNotOptimize(stbtt_PackFontRange(&pack, RobotoBytes().data(), 0, 32.0f, 0x20, 224, packed.data()));
        // Frees what stbtt_PackBegin allocated, so each successful begin needs its own end.
        stbtt_PackEnd(&pack);
        benchmark::DoNotOptimize(pixels.data());
    }
}

BENCHMARK(Fonts_ShapeParagraph)->Name("Fonts/ShapeParagraph");
BENCHMARK(Stb_ShapeParagraph)->Name("Stb/ShapeParagraph");
BENCHMARK(Fonts_MeasureLine)->Name("Fonts/MeasureLine");
BENCHMARK(Stb_MeasureLine)->Name("Stb/MeasureLine");
// The atlas cases are reported in milliseconds, while the text cases above keep the default
// nanoseconds.
BENCHMARK(Fonts_BakeExtendedLatin32)->Name("Fonts/BakeExtendedLatin32")->Unit(benchmark::kMillisecond);
BENCHMARK(Stb_PackExtendedLatin32)->Name("Stb/PackExtendedLatin32")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
