// FontResource: the cooked record of a font asset, made ahead of time by tools outside the engine:
// one family baked at one or more pixel sizes, each with its metrics, glyph records, kerning pairs
// and glyph rectangles; the atlas texels of every size live in the asset's side data "data".
// The engine reads these records and never writes them, but Serialize works both ways.
//
// Threads: a record is read on whichever thread decodes the asset and is not shared while it is.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Fonts/FontTypes.h"

#include <cstdint>

namespace foundation::fonts {

// "pixels": the texel kind of every size's atlas.
inline constexpr uint32_t kFontPixelsDistanceField = 1; // four bytes per texel
// Any other value: 8-bit coverage, one byte per texel.

// The code point of a size's missing-glyph box: a glyph record and a region under it are what a
// code point without records of its own measures and draws. No decoded text yields a negative code
// point, so a reader that predates the box keeps it as a record nobody asks for. A size without
// both records draws a solid box from its white texel instead, when that texel is solid.
inline constexpr int32_t kMissingGlyphCodepoint = -1;

// "codepoint", then the GlyphInfo fields under "glyphIndex", "advanceWidth", "leftSideBearing",
// "boundsX", "boundsY", "boundsWidth", "boundsHeight", "hasBitmap". The GlyphInfo's own code point
// is not stored: reading sets it to the record's.
struct FontResourceGlyph
{
    int32_t codepoint = 0;
    GlyphInfo glyph;
};

// "first", "second", "amount" (pixels added between the two code points).
struct FontResourceKerning
{
    int32_t first = 0;
    int32_t second = 0;
    float amount = 0.0f;
};

// "codepoint", then the AtlasRegion under "x", "y", "width", "height", "offsetX", "offsetY", "advanceX".
struct FontResourceRegion
{
    int32_t codepoint = 0;
    AtlasRegion region;
};

// One baked pixel size, keys as the field names, in this order.
struct FontResourceEntry
{
    float pixelHeight = 0.0f;
    float ascent = 0.0f;
    float descent = 0.0f;
    float lineGap = 0.0f;
    float scale = 1.0f;
    core::Array<FontResourceGlyph> glyphs;
    core::Array<FontResourceKerning> kerning;
    core::Array<FontResourceRegion> regions;
    uint32_t atlasWidth = 0;
    uint32_t atlasHeight = 0;
    float whitePixelU = 0.0f;
    float whitePixelV = 0.0f;
    float distanceFieldPixelRange = 4.0f;
    float oversampleX = 1.0f;
    float oversampleY = 1.0f;
    // This size's texels are the bytes [pixelOffset, pixelOffset + pixelBytes) of "data".
    uint64_t pixelOffset = 0;
    uint64_t pixelBytes = 0;
};

class FontResource final : public core::ISerializable
{
public:
    // "family", "pixels", "entries", in this order. Every array is emptied before it is read and
    // grows only with the elements that arrive, each read into a freshly defaulted record; the
    // record reads the same whatever its data version.
    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "FontResource" in "rtti::fonts", base ISerializable, data version 2.
    static core::TypeInfo const& StaticType() noexcept;

    core::String family;
    uint32_t pixels = 0;
    core::Array<FontResourceEntry> entries;
};

} // namespace foundation::fonts
