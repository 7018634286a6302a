// Arbitrary bytes read as a TrueType or OpenType file: parsed at 16 pixels, then everything a text
// view does with a face: glyph records for U+0000 to U+00FF, pair kerning, a bake of the default
// code points into a 256 x 256 atlas and a wrapped line. Font files ship with games and mods, so a
// file the checks let through must never make the library read outside it, loop or recurse
// without end.
#include "Foundation/Fonts/TextShaper.h"
#include "Foundation/FontsTrueType/TrueTypeFonts.h"
#include "Support/Check.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace fonts = foundation::fonts;
namespace core = foundation::core;

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fonts::TrueTypeFontParser parser;
    fonts::FontLoadOptions options;
    options.pixelHeight = 16.0f;
    auto parsed = parser.ParseFromMemory(core::Span<const uint8_t>(data, size), options, core::DefaultAllocator());
    if (!parsed.HasValue())
    {
        const core::ErrorCode code = parsed.Error();
        Check(code == core::ErrorCode::InvalidArgument || code == core::ErrorCode::OutOfMemory);
        Check(size >= 12 || code == core::ErrorCode::InvalidArgument);
        return 0;
    }
    fonts::IFont* font = parsed.Value();
    Check(std::isfinite(font->Metrics().lineHeight));

    for (int32_t codepoint = 0; codepoint <= 0xFF; ++codepoint)
    {
        const fonts::GlyphInfo info = font->GetGlyphInfo(codepoint);
        Check(info.codepoint == codepoint && std::isfinite(info.advanceWidth));
        // A code point the face lacks takes the missing-glyph box; control characters take nothing.
        Check(!fonts::IsControlCodepoint(codepoint) || info.glyphIndex != 0 ||
              (!info.hasBitmap && info.advanceWidth == 0.0f));
    }
    const int32_t pairs[10][2] = {{'A', 'V'}, {'V', 'A'}, {'T', 'o'}, {'W', 'a'}, {'L', 'T'},
                                  {'f', 'f'}, {'r', '.'}, {'y', ','}, {0, 'A'}, {0xFF, 0xFE}};
    for (const auto& pair : pairs)
        Check(std::isfinite(font->GetKerning(pair[0], pair[1])));

    fonts::FontLoadOptions bake = fonts::FontLoadOptions::Default();
    bake.atlasWidth = bake.atlasHeight = 256;
    fonts::TrueTypeFontAtlasBaker baker;
    auto baked = baker.Bake(*font, bake, core::DefaultAllocator());
    if (baked.HasValue())
    {
        Check(baked.Value()->PixelData().Size() == 256u * 256u);
        Check(baked.Value()->PixelData()[256u * 256u - 1] == 255);
        core::DefaultAllocator().Delete(baked.Value());
    }
    else
        Check(baked.Error() == core::ErrorCode::AlreadyExists);

    fonts::TrueTypeTextShaper shaper;
    core::Array<fonts::GlyphPosition> glyphs;
    float height = 0.0f;
    Check(shaper.ShapeTextWrapped(*font, u8"Hello world", 50.0f, glyphs, height).IsOk());
    Check(glyphs.Size() == 11 && std::isfinite(height));

    core::DefaultAllocator().Delete(font);
    return 0;
}
