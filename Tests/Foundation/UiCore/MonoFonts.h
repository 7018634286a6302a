// A deterministic monospace font service for the text controls' tests: at size s every code point
// advances s / 2, the ascent is s and the descent -s / 4 (line height 1.25 s). The service counts
// what the costly calls cost (wrapped shaping, line measuring) and its atlas records every glyph
// drawn with its pen position, so tests read back what was drawn as lines of text.
#pragma once

#include "Foundation/Fonts/FontInterfaces.h"
#include "Foundation/Fonts/TextShaper.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace uitest {

namespace core = foundation::core;
namespace fonts = foundation::fonts;
namespace image = foundation::image;

// A text control asks the service for a font by family and size and gets a cached bundle: the
// face, the recording atlas and, unless switched off, the counting shaper. Each part holds a
// reference to the service's one log, so counts and glyphs of every size land there together in
// call order. Layout runs through the library's own line and shaping code over fixed metrics, so
// expected positions can be worked out by hand. Drawing leaves its trace when a glyph quad is
// asked for, and the log folds those glyphs back into lines. No code here resets the log, so a
// test that wants one frame's output clears it first.
struct DrawnGlyph
{
    int32_t codepoint;
    // The pen position before the glyph's own advance is added.
    float x;
    float baseline;
    float size;
};

// Glyphs in a row with the same baseline and size.
struct DrawnLine
{
    std::string text;
    // Where the first glyph of the line was drawn; later glyphs do not change it.
    float x;
    float baseline;
    float size;
};

// What the fonts of one service did.
struct MonoFontLog
{
    // Counts attempts, including those that failWrapping turns into errors.
    int wrappedShapes = 0;
    int measures = 0;
    // Read at each wrapped call, so a test can switch it on or off midway.
    bool failWrapping = false;
    std::vector<DrawnGlyph> glyphs;

    // Rebuilt from the glyphs on each call, comparing a glyph only with the line before it. "ab"
    // at baseline 20 followed by "c" at 37.5 gives "ab" and "c"; two texts drawn one after the
    // other on the same baseline merge, however far apart their x.
    std::vector<DrawnLine> Lines() const
    {
        std::vector<DrawnLine> lines;
        for (const DrawnGlyph& g : glyphs)
        {
            // The comparison is exact: a baseline that differs in its last bit starts a new line.
            if (lines.empty() || lines.back().baseline != g.baseline || lines.back().size != g.size)
                lines.push_back({"", g.x, g.baseline, g.size});
            // Narrowed to one char, so only ASCII text reads back as it was written.
            lines.back().text += char(g.codepoint);
        }
        return lines;
    }
};

class MonoFont final : public fonts::IFont
{
public:
    MonoFont(std::string family, float size, MonoFontLog& log) : m_family(std::move(family)), m_size(size), m_log(log) {}

    core::StringView FamilyName() const override
    {
        // A view into m_family, valid only while this font lives.
        return core::StringView(reinterpret_cast<const char8_t*>(m_family.data()), m_family.size());
    }
    fonts::FontMetrics Metrics() const override { return fonts::FontMetrics(m_size, -m_size / 4.0f, 0.0f, m_size, 1.0f); }
    float PixelHeight() const override { return m_size; }
    fonts::GlyphInfo GetGlyphInfo(int32_t codepoint) override
    {
        fonts::GlyphInfo info;
        info.codepoint = codepoint;
        // Index 0 is the missing glyph in TrueType, so the shift by one keeps code points from 0
        // up clear of it.
        info.glyphIndex = codepoint + 1;
        info.advanceWidth = m_size / 2.0f;
        // Negative because y grows downwards: the box starts one ascent above the baseline.
        info.boundsY = -m_size;
        info.boundsWidth = m_size / 2.0f;
        info.boundsHeight = m_size;
        info.hasBitmap = codepoint != ' ';
        return info;
    }
    float GetKerning(int32_t, int32_t) override { return 0.0f; }
    bool HasGlyph(int32_t) override { return true; }
    float MeasureString(core::StringView text) override
    {
        ++m_log.measures;
        core::Array<fonts::GlyphPosition> positions;
        return fonts::LayOutLine(*this, text, 0.0f, 0.0f, positions);
    }
    // Does not go through the other overload, so one call of either adds exactly one to the count.
    float MeasureString(core::StringView text, core::Array<fonts::GlyphPosition>& positions) override
    {
        ++m_log.measures;
        return fonts::LayOutLine(*this, text, 0.0f, 0.0f, positions);
    }

private:
    std::string m_family;
    float m_size;
    MonoFontLog& m_log;
};

// Every glyph a full-cell quad; each one drawn is logged.
class RecordingAtlas final : public fonts::IFontAtlas
{
public:
    RecordingAtlas(float size, MonoFontLog& log) : m_size(size), m_log(log) {}

    uint32_t Width() const override { return 1; }
    uint32_t Height() const override { return 1; }
    core::Span<const uint8_t> PixelData() const override { return {&m_pixel, 1}; }
    bool TryGetRegion(int32_t, fonts::AtlasRegion&) const override { return false; }
    // Logs every request, spaces included, before it moves x on by half the size. At size 14 with
    // x 10 and y 20 the quad runs from (10, 6) to (17, 23.5) and x becomes 17.
    bool GetGlyphQuad(int32_t codepoint, float& x, float y, fonts::GlyphQuad& quad) const override
    {
        m_log.glyphs.push_back({codepoint, x, y, m_size});
        quad = {x, y - m_size, x + m_size / 2.0f, y + m_size / 4.0f, 0.0f, 0.0f, 1.0f, 1.0f};
        x += m_size / 2.0f;
        return true;
    }
    bool GetGlyphQuadAt(int32_t codepoint, float x, float y, fonts::GlyphQuad& quad) const override
    {
        // Here x is a by-value copy, so the advance is lost and the caller's pen stays put; the
        // glyph is still logged once.
        return GetGlyphQuad(codepoint, x, y, quad);
    }
    bool Contains(int32_t) const override { return true; }
    core::Float2 WhitePixelUV() const override { return {0.5f, 0.5f}; }

private:
    float m_size;
    MonoFontLog& m_log;
    uint8_t m_pixel = 255;
};

// The system's shaper over the monospace face, counting (or failing) wrapped shaping.
class CountingShaper final : public fonts::ITextShaper
{
public:
    explicit CountingShaper(MonoFontLog& log) : m_log(log) {}

    core::Result<float> ShapeText(fonts::IFont& font, core::StringView text,
                                  core::Array<fonts::GlyphPosition>& positions) override
    {
        return m_shaper.ShapeText(font, text, positions);
    }
    core::Result<float> ShapeText(fonts::IFont& font, core::StringView text, float x, float y,
                                  core::Array<fonts::GlyphPosition>& positions) override
    {
        return m_shaper.ShapeText(font, text, x, y, positions);
    }
    core::Status ShapeTextWrapped(fonts::IFont& font, core::StringView text, float maxWidth,
                                  core::Array<fonts::GlyphPosition>& positions, float& height) override
    {
        // Counted before the failure check, and a forced failure leaves positions and height
        // untouched.
        ++m_log.wrappedShapes;
        if (m_log.failWrapping)
            return core::ErrorCode::InvalidArgument;
        return m_shaper.ShapeTextWrapped(font, text, maxWidth, positions, height);
    }
    fonts::HitTestResult HitTest(fonts::IFont& font, core::Span<const fonts::GlyphPosition> glyphs, float x,
                                 float y) override
    {
        return m_shaper.HitTest(font, glyphs, x, y);
    }
    fonts::HitTestResult HitTestWrapped(fonts::IFont& font, core::Span<const fonts::GlyphPosition> glyphs, float x,
                                        float y, float lineHeight) override
    {
        return m_shaper.HitTestWrapped(font, glyphs, x, y, lineHeight);
    }
    float GetCursorPosition(fonts::IFont& font, core::Span<const fonts::GlyphPosition> glyphs, int32_t index) override
    {
        return m_shaper.GetCursorPosition(font, glyphs, index);
    }
    void GetSelectionRects(fonts::IFont& font, core::Span<const fonts::GlyphPosition> glyphs,
                           fonts::SelectionRange range, float lineHeight, core::Array<fonts::Rectangle>& rects) override
    {
        m_shaper.GetSelectionRects(font, glyphs, range, lineHeight, rects);
    }

private:
    MonoFontLog& m_log;
    fonts::TrueTypeTextShaper m_shaper;
};

// One font per (family, size) asked for, made on first use; "Mono" is the default family.
class MonoFontService final : public fonts::IFontService
{
public:
    // Without a shaper the fonts can only be measured and drawn on one line.
    explicit MonoFontService(bool withShaper = true) : m_withShaper(withShaper) {}

    fonts::CachedFont* GetFont(core::StringView family, float size) override
    {
        // The key owns a copy of the name, and both parts must match exactly: sizes 14 and 14.5
        // are two fonts.
        std::pair<std::string, float> key{std::string(reinterpret_cast<const char*>(family.Data()), family.Size()),
                                          size};
        // Recorded before the cache is consulted, so repeated requests show up too.
        requested.push_back(key);
        std::unique_ptr<fonts::CachedFont>& slot = m_fonts[key];
        if (!slot)
        {
            // The parts are made with the same allocator that CachedFont is given.
            core::IAllocator& a = core::DefaultAllocator();
            slot = std::make_unique<fonts::CachedFont>(a, a.New<MonoFont>(key.first, size, log),
                                                       a.New<RecordingAtlas>(size, log),
                                                       m_withShaper ? a.New<CountingShaper>(log) : nullptr);
        }
        return slot.get();
    }
    image::ImageData* GetAtlasTexture(fonts::CachedFont*) override { return &m_atlasImage; }
    image::ImageData* GetAtlasTexture(core::StringView, float) override { return &m_atlasImage; }
    // Fonts stay cached until the service is destroyed, so a pointer from GetFont outlives its
    // release.
    void ReleaseFont(fonts::CachedFont*) override {}
    core::StringView DefaultFontFamily() const override { return u8"Mono"; }

    // Must stay declared before m_fonts: members are destroyed in reverse order, and the cached
    // fonts hold references to this log.
    MonoFontLog log;
    // Every (family, size) GetFont was asked for, in order.
    std::vector<std::pair<std::string, float>> requested;

private:
    bool m_withShaper;
    std::map<std::pair<std::string, float>, std::unique_ptr<fonts::CachedFont>> m_fonts;
    // Declared before m_atlasImage, whose initialiser uses these bytes.
    uint8_t m_white[4] = {255, 255, 255, 255};
    image::ImageDataRef m_atlasImage{1, 1, image::PixelFormat::RGBA8, m_white, 4};
};

} // namespace uitest
