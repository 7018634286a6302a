// A cooker of font assets for tests, fuzz seeds and the sample: a FontResource record and its side
// data "data" made from a TrueType file through the run-time parser and atlas packer. Coverage
// sizes are packed as the run-time atlas packs them (oversampled); a distance-field size is a
// brute-force distance transform of a coverage bake at four times its size, stored as four bytes per
// texel with the distance in every colour channel (0.5 on the edge, `range` texels either side).
// Each size keeps the code points the face has and, unless asked not to (as cooks before it wrote),
// the face's missing-glyph box under fonts::kMissingGlyphCodepoint.
// No test framework here: fuzz seed writers and the sample tool include it too.
#pragma once

#include "Foundation/FontsResource/FontResource.h"
#include "Foundation/FontsTrueType/TrueTypeFonts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace font_cook {

namespace fonts = foundation::fonts;
namespace core = foundation::core;

struct Cooked
{
    fonts::FontResource record;
    std::vector<uint8_t> data;
};

struct Range
{
    int32_t first = 0x20;
    int32_t last = 0x7E;
};

// The face at `pixelHeight`, owned by the caller (default allocator); null when it does not parse.
inline fonts::TrueTypeFont* ParseFace(const std::vector<uint8_t>& ttf, float pixelHeight)
{
    core::Array<uint8_t> bytes;
    bytes.Resize(ttf.size());
    std::copy(ttf.begin(), ttf.end(), bytes.Data());
    fonts::FontLoadOptions options;
    options.pixelHeight = pixelHeight;
    auto result = fonts::TrueTypeFontParser::Build(static_cast<core::Array<uint8_t>&&>(bytes), options,
                                                   core::DefaultAllocator());
    return result.HasValue() ? static_cast<fonts::TrueTypeFont*>(result.Value()) : nullptr;
}

// What a size holds: the main range, further ranges, and whether the face's missing-glyph box goes
// with it (records under fonts::kMissingGlyphCodepoint; cooks before the box had none).
struct Coverage
{
    Range range;
    std::vector<fonts::CodepointRange> extra;
    bool missingGlyph = true;

    // The built-in UI face's code points, with the box.
    static Coverage UserInterface()
    {
        const fonts::FontLoadOptions options = fonts::FontLoadOptions::UserInterface();
        return Coverage{Range{options.firstCodepoint, options.lastCodepoint},
                        std::vector<fonts::CodepointRange>(options.extraRanges.begin(), options.extraRanges.end()),
                        true};
    }
    std::vector<int32_t> Codepoints() const
    {
        std::vector<int32_t> all;
        for (int32_t c = range.first; c <= range.last; ++c)
            all.push_back(c);
        for (const fonts::CodepointRange& more : extra)
            for (int32_t c = more.first; c <= more.last; ++c)
                all.push_back(c);
        return all;
    }
};

// The options that pack `coverage` at `pixelHeight` into a side x side atlas.
inline fonts::FontLoadOptions PackOptions(const Coverage& coverage, float pixelHeight, int side, uint8_t oversample)
{
    fonts::FontLoadOptions options;
    options.pixelHeight = pixelHeight;
    options.firstCodepoint = coverage.range.first;
    options.lastCodepoint = coverage.range.last;
    options.extraRanges = core::Span<const fonts::CodepointRange>(coverage.extra.data(), coverage.extra.size());
    options.atlasWidth = options.atlasHeight = side;
    options.oversampleX = options.oversampleY = oversample;
    return options;
}

// Whether a size keeps a record of `c`: the face maps it, or it is the space.
inline bool Kept(fonts::TrueTypeFont& face, int32_t c)
{
    return face.HasGlyph(c) || c == 0x20;
}

// Metrics, the glyph records of the code points the face has (and the space), the missing-glyph box's
// record when asked for, and every non-zero kerning pair among the kept code points, at the face's
// size divided by `divide`.
inline fonts::FontResourceEntry EntryFromFace(fonts::TrueTypeFont& face, const Coverage& coverage,
                                              float divide = 1.0f)
{
    fonts::FontResourceEntry entry;
    const fonts::FontMetrics metrics = face.Metrics();
    entry.pixelHeight = face.PixelHeight() / divide;
    entry.ascent = metrics.ascent / divide;
    entry.descent = metrics.descent / divide;
    entry.lineGap = metrics.lineGap / divide;
    entry.scale = metrics.scale / divide;
    const auto scaled = [&](fonts::GlyphInfo info) {
        info.advanceWidth /= divide;
        info.leftSideBearing /= divide;
        info.boundsX /= divide;
        info.boundsY /= divide;
        info.boundsWidth /= divide;
        info.boundsHeight /= divide;
        return info;
    };
    std::vector<int32_t> present;
    for (int32_t c : coverage.Codepoints())
        if (Kept(face, c))
        {
            present.push_back(c);
            entry.glyphs.PushBack(fonts::FontResourceGlyph{c, scaled(face.GetGlyphInfo(c))});
        }
    if (coverage.missingGlyph)
        for (int32_t unmapped : {0xFFFF, 0xFFFE, 0x10FFFF})
            if (!face.HasGlyph(unmapped))
            {
                // The run-time face measures any code point it lacks as its glyph 0.
                fonts::GlyphInfo box = scaled(face.GetGlyphInfo(unmapped));
                box.codepoint = fonts::kMissingGlyphCodepoint;
                entry.glyphs.PushBack(fonts::FontResourceGlyph{fonts::kMissingGlyphCodepoint, box});
                break;
            }
    for (int32_t a : present)
        for (int32_t b : present)
            if (const float k = face.GetKerning(a, b); k != 0.0f)
                entry.kerning.PushBack(fonts::FontResourceKerning{a, b, k / divide});
    return entry;
}

// Appends one coverage size (oversampled) to a record whose "pixels" is 0, in the first square atlas
// from side x side up, doubling to 4096, that holds the code points.
inline bool AddCoverageSize(Cooked& cooked, const std::vector<uint8_t>& ttf, float pixelHeight, int side,
                            uint8_t oversample, const Coverage& coverage)
{
    fonts::TrueTypeFont* face = ParseFace(ttf, pixelHeight);
    if (!face)
        return false;
    fonts::FontLoadOptions options = PackOptions(coverage, pixelHeight, side, oversample);
    fonts::TrueTypeFontAtlas atlas;
    bool packed = false;
    for (; !packed && options.atlasWidth <= 4096; options.atlasWidth = options.atlasHeight = options.atlasWidth * 2)
        packed = atlas.Create(*face, options).IsOk();
    if (packed)
    {
        fonts::FontResourceEntry entry = EntryFromFace(*face, coverage);
        entry.atlasWidth = atlas.Width();
        entry.atlasHeight = atlas.Height();
        entry.whitePixelU = atlas.WhitePixelUV().x;
        entry.whitePixelV = atlas.WhitePixelUV().y;
        entry.oversampleX = entry.oversampleY = float(oversample);
        const auto regionOf = [](const fonts::TrueTypePackedGlyph& g) {
            fonts::AtlasRegion region;
            if (g.x0 < g.x1 && g.y0 < g.y1)
            {
                region.x = g.x0;
                region.y = g.y0;
                region.width = uint16_t(g.x1 - g.x0);
                region.height = uint16_t(g.y1 - g.y0);
                region.offsetX = g.xoff;
                region.offsetY = g.yoff;
            }
            region.advanceX = g.xadvance;
            return region;
        };
        for (int32_t c : coverage.Codepoints())
            if (const fonts::TrueTypePackedGlyph* g = atlas.PackedGlyph(c); g && Kept(*face, c))
                entry.regions.PushBack(fonts::FontResourceRegion{c, regionOf(*g)});
        if (const fonts::TrueTypePackedGlyph* box = atlas.MissingGlyph(); box && coverage.missingGlyph)
            entry.regions.PushBack(fonts::FontResourceRegion{fonts::kMissingGlyphCodepoint, regionOf(*box)});
        entry.pixelOffset = cooked.data.size();
        entry.pixelBytes = atlas.PixelData().Size();
        cooked.data.insert(cooked.data.end(), atlas.PixelData().Data(),
                           atlas.PixelData().Data() + atlas.PixelData().Size());
        cooked.record.entries.PushBack(static_cast<fonts::FontResourceEntry&&>(entry));
    }
    core::DefaultAllocator().Delete(face);
    return packed;
}

inline Cooked CookCoverage(const std::vector<uint8_t>& ttf, core::StringView family, std::vector<float> sizes,
                           int side, uint8_t oversample, const Coverage& coverage)
{
    Cooked cooked;
    cooked.record.family = core::String(family);
    cooked.record.pixels = 0;
    for (float size : sizes)
        AddCoverageSize(cooked, ttf, size, side, oversample, coverage);
    return cooked;
}

inline Cooked CookCoverage(const std::vector<uint8_t>& ttf, core::StringView family, std::vector<float> sizes,
                           int side = 256, uint8_t oversample = 2, Range range = {})
{
    return CookCoverage(ttf, family, sizes, side, oversample, Coverage{range, {}, true});
}

// One distance-field size: every glyph of a 4x coverage bake (not oversampled) becomes a cell of
// `range` texels of margin around its box at 1x, whose texels hold the signed distance from their
// centre to the nearest 4x texel of the other side, shelf-packed into a side x side atlas with a
// solid 2 x 2 block in its bottom-right corner.
inline bool AddDistanceFieldSize(Cooked& cooked, const std::vector<uint8_t>& ttf, float pixelHeight, float range,
                                 int side, const Coverage& coverage)
{
    constexpr int kFactor = 4;
    fonts::TrueTypeFont* face = ParseFace(ttf, pixelHeight * kFactor);
    if (!face)
        return false;
    const fonts::FontLoadOptions options = PackOptions(coverage, pixelHeight * kFactor, 2048, 1);
    fonts::TrueTypeFontAtlas big;
    bool ok = big.Create(*face, options).IsOk();
    fonts::FontResourceEntry entry;
    std::vector<uint8_t> texels(size_t(side) * size_t(side) * 4, 0);
    if (ok)
    {
        entry = EntryFromFace(*face, coverage, float(kFactor));
        entry.atlasWidth = entry.atlasHeight = uint32_t(side);
        entry.distanceFieldPixelRange = range;
        const core::Span<const uint8_t> hi = big.PixelData();
        const int hiWidth = int(big.Width());
        const int margin = int(std::ceil(range));
        const float reach = range * kFactor + 1.0f;
        int penX = 0, penY = 0, shelf = 0;
        // The kept code points, then the missing-glyph box.
        std::vector<std::pair<int32_t, const fonts::TrueTypePackedGlyph*>> cells;
        for (int32_t c : coverage.Codepoints())
            if (Kept(*face, c))
                cells.emplace_back(c, big.PackedGlyph(c));
        if (coverage.missingGlyph)
            cells.emplace_back(fonts::kMissingGlyphCodepoint, big.MissingGlyph());
        for (const auto& cell : cells)
        {
            const int32_t c = cell.first;
            // A plain local, not a structured binding: clang before 16 cannot capture a binding.
            const auto g = cell.second;
            if (!g)
                continue;
            fonts::AtlasRegion region;
            region.advanceX = g->xadvance / kFactor;
            if (g->x0 < g->x1 && g->y0 < g->y1)
            {
                const int gw = g->x1 - g->x0, gh = g->y1 - g->y0;
                const int w = (gw + kFactor - 1) / kFactor + 2 * margin;
                const int h = (gh + kFactor - 1) / kFactor + 2 * margin;
                if (penX + w > side - 3)
                {
                    penX = 0;
                    penY += shelf;
                    shelf = 0;
                }
                if (penY + h > side - 3)
                {
                    ok = false;
                    break;
                }
                const auto inside = [&](int x, int y) {
                    return x >= 0 && y >= 0 && x < gw && y < gh && hi[uint64_t(g->y0 + y) * hiWidth + g->x0 + x] >= 128;
                };
                for (int ty = 0; ty < h; ++ty)
                    for (int tx = 0; tx < w; ++tx)
                    {
                        // The texel centre in 4x texels of the glyph box.
                        const float px = (float(tx) + 0.5f - float(margin)) * kFactor;
                        const float py = (float(ty) + 0.5f - float(margin)) * kFactor;
                        const bool in = inside(int(std::floor(px)), int(std::floor(py)));
                        float best = reach;
                        for (int y = int(py - reach); y <= int(py + reach); ++y)
                            for (int x = int(px - reach); x <= int(px + reach); ++x)
                                if (inside(x, y) != in)
                                    best = std::min(best, std::hypot(float(x) + 0.5f - px, float(y) + 0.5f - py));
                        const float distance = (in ? best : -best) / kFactor;
                        const float value = std::clamp(0.5f + distance / (2.0f * range), 0.0f, 1.0f);
                        uint8_t* texel = &texels[(size_t(penY + ty) * side + size_t(penX + tx)) * 4];
                        texel[0] = texel[1] = texel[2] = uint8_t(std::lround(value * 255.0f));
                        texel[3] = 255;
                    }
                region.x = uint16_t(penX);
                region.y = uint16_t(penY);
                region.width = uint16_t(w);
                region.height = uint16_t(h);
                region.offsetX = g->xoff / kFactor - float(margin);
                region.offsetY = g->yoff / kFactor - float(margin);
                penX += w;
                shelf = std::max(shelf, h);
            }
            entry.regions.PushBack(fonts::FontResourceRegion{c, region});
        }
        for (int y = side - 2; y < side; ++y)
            for (int x = side - 2; x < side; ++x)
                std::fill_n(&texels[(size_t(y) * side + size_t(x)) * 4], 4, uint8_t(255));
        entry.whitePixelU = (float(side) - 1.0f) / float(side);
        entry.whitePixelV = (float(side) - 1.0f) / float(side);
    }
    if (ok)
    {
        entry.pixelOffset = cooked.data.size();
        entry.pixelBytes = texels.size();
        cooked.data.insert(cooked.data.end(), texels.begin(), texels.end());
        cooked.record.entries.PushBack(static_cast<fonts::FontResourceEntry&&>(entry));
    }
    core::DefaultAllocator().Delete(face);
    return ok;
}

inline Cooked CookDistanceField(const std::vector<uint8_t>& ttf, core::StringView family, float pixelHeight,
                                float range, int side, const Coverage& coverage)
{
    Cooked cooked;
    cooked.record.family = core::String(family);
    cooked.record.pixels = fonts::kFontPixelsDistanceField;
    AddDistanceFieldSize(cooked, ttf, pixelHeight, range, side, coverage);
    return cooked;
}

inline Cooked CookDistanceField(const std::vector<uint8_t>& ttf, core::StringView family, float pixelHeight,
                                float range = 4.0f, int side = 512, Range codepoints = {})
{
    return CookDistanceField(ttf, family, pixelHeight, range, side, Coverage{codepoints, {}, true});
}

} // namespace font_cook
