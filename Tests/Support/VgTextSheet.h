// The text sheet: Roboto at 16 and 32 px, "Hello" left, centred and right in three rows, a wrapped
// paragraph and a line truncated with an ellipsis, on a 320 x 160 surface; the CPU golden and the
// GPU renderer's read-backs draw the same. Also a view presenting a coverage atlas as a
// distance-field atlas, so the distance-field path is drawn from real glyphs.
#pragma once

#include "Foundation/FontsTrueType/TrueTypeFontService.h"
#include "Foundation/FontsTrueType/TrueTypeTestSupport.h"
#include "Foundation/Fonts/FontViews.h"
#include "Foundation/Vg/VGContext.h"

#include <vector>

namespace vgtest {

// The base atlas presented as a distance-field atlas of range 6.
class DistanceFieldAtlasView final : public foundation::fonts::IFontAtlas
{
public:
    explicit DistanceFieldAtlasView(const foundation::fonts::IFontAtlas& base) : m_base(base) {}
    uint32_t Width() const override { return m_base.Width(); }
    uint32_t Height() const override { return m_base.Height(); }
    foundation::core::Span<const uint8_t> PixelData() const override { return m_base.PixelData(); }
    bool TryGetRegion(int32_t c, foundation::fonts::AtlasRegion& r) const override { return m_base.TryGetRegion(c, r); }
    bool GetGlyphQuad(int32_t c, float& x, float y, foundation::fonts::GlyphQuad& q) const override
    {
        return m_base.GetGlyphQuad(c, x, y, q);
    }
    bool GetGlyphQuadAt(int32_t c, float x, float y, foundation::fonts::GlyphQuad& q) const override
    {
        return m_base.GetGlyphQuadAt(c, x, y, q);
    }
    bool Contains(int32_t c) const override { return m_base.Contains(c); }
    foundation::core::Float2 WhitePixelUV() const override { return m_base.WhitePixelUV(); }
    foundation::fonts::AtlasMode Mode() const override { return foundation::fonts::AtlasMode::DistanceField; }
    float DistanceFieldRange() const override { return 6.0f; }

private:
    const foundation::fonts::IFontAtlas& m_base;
};

inline foundation::core::StringView TextUtf8(const char* text)
{
    return foundation::core::StringView(reinterpret_cast<const char8_t*>(text));
}

// Roboto at 16 px (Latin-1, a 512² atlas) and 32 px through one font service, as the UI gets them.
struct VgTextFonts
{
    VgTextFonts() : service(foundation::core::DefaultAllocator(), nullptr)
    {
        const std::vector<uint8_t> bytes = truetype_test::ReadWholeFile(truetype_test::kRobotoRegular);
        foundation::fonts::FontLoadOptions options = foundation::fonts::FontLoadOptions::ExtendedLatin();
        options.pixelHeight = 16.0f;
        options.atlasWidth = options.atlasHeight = 512;
        loaded = service.LoadFontFromMemory(u8"Roboto", {bytes.data(), bytes.size()}, options).IsOk();
        font = service.GetFont(16.0f);
        image = font ? service.GetAtlasTexture(font) : nullptr;
    }
    foundation::fonts::TrueTypeFontService service;
    bool loaded = false;
    foundation::fonts::CachedFont* font = nullptr;
    foundation::image::ImageData* image = nullptr;
};

inline const foundation::core::Color kTextSheetBackground{0.1f, 0.1f, 0.14f, 1.0f};

// The sheet in `small` (16 px) and `large` (32 px) fonts of the context's service.
inline void DrawTextSheet(foundation::vg::VGContext& ctx, foundation::fonts::CachedFont* small,
                          foundation::fonts::CachedFont* large)
{
    namespace fonts = foundation::fonts;
    const foundation::core::Color ink{0.95f, 0.93f, 0.85f, 1.0f};
    const fonts::TextAlignment aligns[] = {fonts::TextAlignment::Left, fonts::TextAlignment::Center,
                                           fonts::TextAlignment::Right};
    for (int row = 0; row < 3; ++row)
    {
        const foundation::core::Rectangle band{8, 4 + 34.0f * float(row), 150, 32};
        ctx.FillRect(band, {0.2f, 0.22f, 0.3f, 1});
        ctx.DrawText(TextUtf8("Hello"), large, band, aligns[row], fonts::VerticalAlignment::Middle, ink);
    }
    ctx.DrawTextWrapped(TextUtf8("A wrapped paragraph of small text, broken at spaces to fit."), small,
                        foundation::core::Rectangle{168, 6, 144, 10}, ink, fonts::TextAlignment::Left);
    const foundation::core::String cut = fonts::TruncateToWidth(
        *small->font, TextUtf8("A line far too long to fit the space it is given"), 144.0f, u8"...");
    ctx.DrawText(cut, small, foundation::core::Rectangle{168, 120, 144, 20}, fonts::TextAlignment::Left,
                 fonts::VerticalAlignment::Bottom, {1.0f, 0.75f, 0.4f, 1});
}

} // namespace vgtest
