// The font contracts: a face at one pixel height (IFont), glyph images in one texture (IFontAtlas),
// text layout (ITextShaper), the provider of fonts by family and size (IFontService), file parsers
// and atlas bakers chosen by file extension (IFontParser, IFontAtlasBaker) and the optional atlas
// cache, plus CachedFont, the bundle a service hands out.
//
// Ownership: what a parser or baker returns belongs to the caller, who destroys it through its
// virtual destructor and the allocator it passed. A CachedFont owns its font, atlas and shaper; the
// service that made a CachedFont owns it. Everything here runs on the main (UI) thread.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Fonts/FontTypes.h"
#include "Foundation/Image/ImageData.h"

namespace foundation::fonts {

class IFont
{
public:
    virtual ~IFont() = default;

    // Tag of the implementation; 0 unless overridden.
    virtual uint32_t BackendTypeId() const { return 0; }
    virtual core::StringView FamilyName() const = 0;
    virtual FontMetrics Metrics() const = 0;
    virtual float PixelHeight() const = 0;
    // A missing glyph gives glyphIndex 0 and zero metrics.
    virtual GlyphInfo GetGlyphInfo(int32_t codepoint) = 0;
    // Pen adjustment in pixels added before `second` when it follows `first`.
    virtual float GetKerning(int32_t first, int32_t second) = 0;
    virtual bool HasGlyph(int32_t codepoint) = 0;
    // Advances plus pair kerning of all code points; 0 for empty text.
    virtual float MeasureString(core::StringView text) = 0;
    // Clears `positions`, lays the text out on one line from (0, 0) with kerning (one record per code
    // point) and returns the end pen x.
    virtual float MeasureString(core::StringView text, core::Array<GlyphPosition>& positions) = 0;
};

class IFontAtlas
{
public:
    virtual ~IFontAtlas() = default;

    virtual uint32_t Width() const = 0;
    virtual uint32_t Height() const = 0;
    virtual core::Span<const uint8_t> PixelData() const = 0;
    // False when the atlas has no region for the code point; read `region` only after true.
    virtual bool TryGetRegion(int32_t codepoint, AtlasRegion& region) const = 0;
    // The glyph's quad with the pen at (x, baseline y); x moves by the glyph's advance. False, with
    // the quad zeroed, when no quad can be produced.
    virtual bool GetGlyphQuad(int32_t codepoint, float& x, float y, GlyphQuad& quad) const = 0;
    virtual bool GetGlyphQuadAt(int32_t codepoint, float x, float y, GlyphQuad& quad) const = 0;
    virtual bool Contains(int32_t codepoint) const = 0;
    // A fully covered texel, for drawing solid shapes with the atlas bound.
    virtual core::Float2 WhitePixelUV() const = 0;
    virtual AtlasMode Mode() const { return AtlasMode::Coverage; }
    virtual float DistanceFieldRange() const { return 0.0f; }
};

// One line of `text` from (x, y) through the font's own glyph records and pair kerning: `positions`
// is cleared and gets one record per code point (ordinal, code point, pen, y, advance, record); the
// result is the end pen x. What IFont::MeasureString and one-line shaping share.
float LayOutLine(IFont& font, core::StringView text, float x, float y, core::Array<GlyphPosition>& positions);

// Layout of one string with one font. `glyphs` is a sequence the shaper produced.
class ITextShaper
{
public:
    virtual ~ITextShaper() = default;

    virtual core::Result<float> ShapeText(IFont& font, core::StringView text, core::Array<GlyphPosition>& positions) = 0;
    virtual core::Result<float> ShapeText(IFont& font, core::StringView text, float x, float y,
                                          core::Array<GlyphPosition>& positions) = 0;
    virtual core::Status ShapeTextWrapped(IFont& font, core::StringView text, float maxWidth,
                                          core::Array<GlyphPosition>& positions, float& height) = 0;
    virtual HitTestResult HitTest(IFont& font, core::Span<const GlyphPosition> glyphs, float x, float y) = 0;
    virtual HitTestResult HitTestWrapped(IFont& font, core::Span<const GlyphPosition> glyphs, float x, float y,
                                         float lineHeight) = 0;
    virtual float GetCursorPosition(IFont& font, core::Span<const GlyphPosition> glyphs, int32_t index) = 0;
    virtual void GetSelectionRects(IFont& font, core::Span<const GlyphPosition> glyphs, SelectionRange range,
                                   float lineHeight, core::Array<Rectangle>& rects) = 0;
};

// The unit a font service hands out. Owns all three objects (any may be null) and destroys the
// shaper, then the atlas, then the font, through the allocator given to the constructor.
class CachedFont
{
public:
    CachedFont(core::IAllocator& allocator, IFont* font_, IFontAtlas* atlas_, ITextShaper* shaper_) noexcept
        : font(font_), atlas(atlas_), shaper(shaper_), m_allocator(&allocator)
    {
    }
    CachedFont(const CachedFont&) = delete;
    CachedFont& operator=(const CachedFont&) = delete;
    ~CachedFont()
    {
        m_allocator->Delete(shaper);
        m_allocator->Delete(atlas);
        m_allocator->Delete(font);
    }

    core::IAllocator& MemoryAllocator() const noexcept { return *m_allocator; }

    IFont* font;
    IFontAtlas* atlas;
    ITextShaper* shaper;

private:
    core::IAllocator* m_allocator;
};

class IFontService
{
public:
    virtual ~IFontService() = default;

    virtual CachedFont* GetFont(float size) { return GetFont(DefaultFontFamily(), size); }
    // The font for the family and size, or a fallback the service chooses; null when it has none.
    virtual CachedFont* GetFont(core::StringView family, float size) = 0;
    // The RGBA image to upload for the font's atlas, owned by the service; null for a font not its own.
    virtual image::ImageData* GetAtlasTexture(CachedFont* cachedFont) = 0;
    virtual image::ImageData* GetAtlasTexture(core::StringView family, float size) = 0;
    virtual void ReleaseFont(CachedFont* cachedFont) = 0;
    virtual core::StringView DefaultFontFamily() const = 0;
};

// Reads a font file into an IFont created with `allocator` and owned by the caller.
class IFontParser
{
public:
    virtual ~IFontParser() = default;

    // Each with its leading dot.
    virtual core::Span<const core::StringView> SupportedExtensions() const = 0;
    virtual bool SupportsExtension(core::StringView extension) const = 0;
    virtual core::Result<IFont*> ParseFromStream(core::IStream& stream, const FontLoadOptions& options,
                                                 core::IAllocator& allocator) = 0;
    virtual core::Result<IFont*> ParseFromMemory(core::Span<const uint8_t> bytes, const FontLoadOptions& options,
                                                 core::IAllocator& allocator) = 0;
    // A tool entry: opens a plain file; content paths never reach it.
    virtual core::Result<IFont*> ParseFromFile(core::StringView path, const FontLoadOptions& options,
                                               core::IAllocator& allocator) = 0;
};

// Bakes a font into an IFontAtlas created with `allocator` and owned by the caller.
class IFontAtlasBaker
{
public:
    virtual ~IFontAtlasBaker() = default;

    virtual core::Span<const core::StringView> SupportedExtensions() const = 0;
    virtual bool SupportsExtension(core::StringView extension) const = 0;
    virtual bool CanBake(const IFont& font) const = 0;
    virtual bool CanBake(const IFont& font, const FontLoadOptions& options) const = 0;
    virtual core::Result<IFontAtlas*> Bake(IFont& font, const FontLoadOptions& options, core::IAllocator& allocator) = 0;
};

// Optional process-wide cache of baked atlases. An atlas Lookup returns is owned by the caller exactly
// like a freshly baked one.
class IFontAtlasCache
{
public:
    virtual ~IFontAtlasCache() = default;

    virtual IFontAtlas* Lookup(IFont& font, const FontLoadOptions& options, core::IAllocator& allocator) = 0;
    virtual void Store(IFont& font, const FontLoadOptions& options, IFontAtlas* atlas) = 0;
};

} // namespace foundation::fonts
