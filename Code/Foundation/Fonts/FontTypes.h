// The records every font back-end and every text consumer passes around: UTF-8 decoding
// (NextCodepoint), vertical metrics with their decoration metrics, glyph and atlas records, selection
// ranges and hit-test results, the load options that say how a face is baked, and the cache key.
//
// Coordinates are pixels, x to the right and y downwards; glyph boxes and quad offsets are relative
// to the pen on the baseline, so what lies above the baseline has negative y. All plain values,
// without synchronisation.
#pragma once

#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::fonts {

namespace core = foundation::core;

// One decoding step: the code point at `position` of `text` and, in `position`, the byte after it.
// This is core::DecodeUtf8, so fonts, text input and caret counting agree on every byte: malformed
// input never fails, each maximal subpart of an ill-formed sequence (overlong forms, surrogates and
// values above U+10FFFF included) gives one U+FFFD. Requires position < text.Size().
int32_t NextCodepoint(core::StringView text, uint64_t& position) noexcept;

inline constexpr int32_t kReplacementCodepoint = 0xFFFD;

// Underline and strike-through placement; offsets are from the baseline, positive downwards.
struct TextDecorationMetrics
{
    float underlineOffset = 0.0f;
    float underlineThickness = 0.0f;
    float strikethroughOffset = 0.0f;
    float strikethroughThickness = 0.0f;

    // Underline 0.12 x pixelHeight below the baseline, strike-through 0.35 x ascent above it, both
    // max(0.05 x pixelHeight, 1) thick.
    static TextDecorationMetrics FromFontMetrics(float ascent, float pixelHeight) noexcept;
};

struct FontMetrics
{
    float ascent = 0.0f;
    float descent = 0.0f; // negative for usual faces
    float lineGap = 0.0f;
    float lineHeight = 0.0f; // always ascent - descent + lineGap
    float pixelHeight = 0.0f;
    float scale = 1.0f; // font units to pixels
    TextDecorationMetrics decoration;

    FontMetrics() noexcept : FontMetrics(0.0f, 0.0f, 0.0f, 0.0f, 1.0f) {}
    // Derives the decoration from (ascent, pixelHeight).
    FontMetrics(float ascent_, float descent_, float lineGap_, float pixelHeight_, float scale_) noexcept;
    FontMetrics(float ascent_, float descent_, float lineGap_, float pixelHeight_, float scale_,
                const TextDecorationMetrics& decoration_) noexcept;

    static FontMetrics Default() noexcept { return FontMetrics(0.0f, 0.0f, 0.0f, 0.0f, 1.0f); }
};

struct GlyphInfo
{
    int32_t codepoint = 0;
    int32_t glyphIndex = 0; // 0 when the face has no glyph for the code point
    float advanceWidth = 0.0f;
    float leftSideBearing = 0.0f;
    // The glyph's bitmap box relative to the pen on the baseline.
    float boundsX = 0.0f;
    float boundsY = 0.0f;
    float boundsWidth = 0.0f;
    float boundsHeight = 0.0f;
    bool hasBitmap = false; // the box is not empty
};

// One shaped glyph.
struct GlyphPosition
{
    // Ordinal of the glyph's code point in the shaped text, counting every decoded code point, also
    // those that make no glyph (line feeds and carriage returns in wrapped layout).
    int32_t index = 0;
    int32_t codepoint = 0;
    float x = 0.0f; // pen position where the advance box starts
    float y = 0.0f; // the caller's y on one line; the top of the glyph's line when wrapped
    float advance = 0.0f;
    GlyphInfo glyph;
};

struct GlyphQuad
{
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f; // screen rectangle
    float s0 = 0.0f, t0 = 0.0f, s1 = 0.0f, t1 = 0.0f; // atlas texture coordinates
};

// A glyph image inside an atlas.
struct AtlasRegion
{
    uint16_t x = 0, y = 0, width = 0, height = 0; // pixel rectangle in the atlas
    float offsetX = 0.0f, offsetY = 0.0f;          // the image's top-left relative to the pen
    float advanceX = 0.0f;

    bool IsEmpty() const noexcept { return width == 0 || height == 0; }
    void GetUVs(float atlasWidth, float atlasHeight, float& s0, float& t0, float& s1, float& t1) const noexcept
    {
        s0 = float(x) / atlasWidth;
        t0 = float(y) / atlasHeight;
        s1 = float(x + width) / atlasWidth;
        t1 = float(y + height) / atlasHeight;
    }
};

// An ordered range of code-point ordinals; the direction of the selection is not kept.
struct SelectionRange
{
    int32_t start = 0;
    int32_t end = 0;

    SelectionRange() noexcept = default;
    SelectionRange(int32_t a, int32_t b) noexcept : start(a < b ? a : b), end(a < b ? b : a) {}
    static SelectionRange FromAnchorActive(int32_t anchor, int32_t active) noexcept
    {
        return SelectionRange(anchor, active);
    }

    bool IsEmpty() const noexcept { return start == end; }
    int32_t Length() const noexcept { return end - start; }
    bool Contains(int32_t i) const noexcept { return start <= i && i < end; }
};

struct HitTestResult
{
    int32_t index = 0; // code-point ordinal of the glyph hit (GlyphPosition::index)
    bool isTrailing = false;
    bool isInside = false;
    int32_t line = 0;

    // The caret position the hit stands for.
    int32_t InsertionIndex() const noexcept { return index + (isTrailing ? 1 : 0); }
};

// A selection rectangle; a type of the fonts module, distinct from core::Rectangle.
struct Rectangle
{
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
};

// How a face is baked into an atlas.
// An inclusive run of code points baked besides the main range of FontLoadOptions.
struct CodepointRange
{
    int32_t first = 0;
    int32_t last = -1;
};

// True for the C0 and C1 control characters and DEL: they have no box and no advance in any face, and
// a face that maps none of them still draws nothing for them.
constexpr bool IsControlCodepoint(int32_t codepoint) noexcept
{
    return codepoint < 0x20 || (codepoint >= 0x7F && codepoint <= 0x9F);
}

struct FontLoadOptions
{
    float pixelHeight = 32.0f;
    int32_t firstCodepoint = 0x20;
    int32_t lastCodepoint = 0x7E; // inclusive
    int32_t atlasWidth = 512;
    int32_t atlasHeight = 512;
    uint8_t oversampleX = 2;
    uint8_t oversampleY = 2;
    uint8_t glyphPadding = 2; // empty pixels around each packed glyph
    bool distanceField = false;
    // Further ranges baked into the same atlas (static storage; empty for every preset but
    // UserInterface). A code point in none of the ranges draws the face's missing-glyph box.
    core::Span<const CodepointRange> extraRanges;

    int32_t CharacterCount() const noexcept { return lastCodepoint - firstCodepoint + 1; }
    // The main range and every extra range.
    int32_t TotalCharacterCount() const noexcept
    {
        int32_t count = CharacterCount();
        for (const CodepointRange& range : extraRanges)
            count += range.last - range.first + 1;
        return count;
    }

    static FontLoadOptions Default() noexcept { return Make(32.0f, 0x7E, 512, 2, 2, false); }
    static FontLoadOptions ExtendedLatin() noexcept { return Make(32.0f, 0xFF, 1024, 2, 2, false); }
    static FontLoadOptions Small() noexcept { return Make(16.0f, 0x7E, 256, 2, 2, false); }
    static FontLoadOptions Large() noexcept { return Make(64.0f, 0x7E, 1024, 2, 2, false); }
    static FontLoadOptions DistanceField() noexcept { return Make(32.0f, 0x7E, 512, 1, 4, true); }
    // The built-in UI font: ExtendedLatin (U+0020-U+00FF) plus Latin Extended-A (U+0100-U+017F), the
    // General Punctuation block (U+2000-U+206F: dashes, quotes, ellipsis) and the euro sign (U+20AC),
    // in the same 1024 x 1024 atlas at 32 px.
    static FontLoadOptions UserInterface() noexcept
    {
        static constexpr CodepointRange kRanges[] = {{0x100, 0x17F}, {0x2000, 0x206F}, {0x20AC, 0x20AC}};
        FontLoadOptions o = ExtendedLatin();
        o.extraRanges = core::Span<const CodepointRange>(kRanges, sizeof(kRanges) / sizeof(kRanges[0]));
        return o;
    }

private:
    static FontLoadOptions Make(float pixelHeight, int32_t last, int32_t atlas, uint8_t oversample, uint8_t padding,
                                bool distanceField) noexcept
    {
        FontLoadOptions o;
        o.pixelHeight = pixelHeight;
        o.firstCodepoint = 0x20;
        o.lastCodepoint = last;
        o.atlasWidth = atlas;
        o.atlasHeight = atlas;
        o.oversampleX = oversample;
        o.oversampleY = oversample;
        o.glyphPadding = padding;
        o.distanceField = distanceField;
        return o;
    }
};

// Coverage: one coverage byte per pixel. DistanceField: a signed distance field drawn with a range.
enum class AtlasMode : uint8_t
{
    Coverage = 0,
    DistanceField = 1,
};

enum class TextAlignment : uint8_t
{
    Left = 0,
    Center = 1,
    Right = 2,
};

enum class VerticalAlignment : uint8_t
{
    Top = 0,
    Middle = 1,
    Bottom = 2,
};

// A family and a pixel size. Part of the module's interface; no service keys a map with it.
struct FontCacheKey
{
    core::String family; // owned copy on the default allocator
    float size = 0.0f;

    FontCacheKey() = default;
    FontCacheKey(core::StringView family_, float size_) : family(family_), size(size_) {}

    // Identical family bytes (letter case counts) and sizes closer than 0.001.
    bool Equals(const FontCacheKey& other) const noexcept;
    // FNV-1a 64 of the family bytes x 31 + trunc(size x 100), in wrapping 64-bit arithmetic.
    uint64_t Hash() const noexcept;
};

} // namespace foundation::fonts
