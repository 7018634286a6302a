// TrueType and OpenType faces (".ttf", ".otf", and the first face of a ".ttc" collection) as IFont,
// and their coverage atlases packed at run time as IFontAtlas. stb_truetype does the parsing, metrics,
// kerning, name table and packing; it is compiled into one source file of this module and no type of
// it appears in a header. Font files are outside input: every table the library reads is checked
// against the file before the face is set up (FontFileCheck.h), and a file that fails is refused
// with InvalidArgument.
//
// A face owns the whole file for its life (the library reads from it). It is read-only once
// initialised apart from its glyph cache, which only grows. An atlas is filled once by Create and
// reads the face's bytes only then. Main thread only; nothing here logs.
#pragma once

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Fonts/FontInterfaces.h"

#include <climits>

namespace foundation::fonts {

class TrueTypeFont final : public IFont
{
public:
    // "TTFF" read as a big-endian number.
    static constexpr uint32_t kBackendTypeId = 0x54544646;

    TrueTypeFont() noexcept;
    ~TrueTypeFont() override;
    TrueTypeFont(const TrueTypeFont&) = delete;
    TrueTypeFont& operator=(const TrueTypeFont&) = delete;

    // Takes the file bytes over (earlier bytes are released) and prepares face 0. InvalidArgument
    // (2) when the bytes hold no face at index 0 or fail the file checks (inputs shorter than the
    // 12-byte offset table are refused without inspection); OutOfMemory (4) when the library cannot
    // set the face up.
    core::Status Initialize(core::Array<uint8_t>&& bytes, float pixelHeight);
    // The check the last failed Initialize on this thread stopped at ("cmap subtable past the end
    // of the file or malformed", ...), for the caller's log line naming the file; null after a
    // success.
    static const char* LastRefusal() noexcept;

    uint32_t BackendTypeId() const override { return kBackendTypeId; }
    core::StringView FamilyName() const override { return m_familyName.GetView(); }
    FontMetrics Metrics() const override { return m_metrics; }
    float PixelHeight() const override { return m_pixelHeight; }
    GlyphInfo GetGlyphInfo(int32_t codepoint) override;
    float GetKerning(int32_t first, int32_t second) override;
    bool HasGlyph(int32_t codepoint) override;
    float MeasureString(core::StringView text) override;
    float MeasureString(core::StringView text, core::Array<GlyphPosition>& positions) override;

    const uint8_t* RawData() const noexcept { return m_bytes.Data(); }
    uint64_t RawDataSize() const noexcept { return m_bytes.Size(); }
    // Library-side face record for the atlas packer (the module's own source files only).
    const void* FaceRecord() const noexcept { return m_face; }
    float Scale() const noexcept { return m_scale; }

private:
    // GetGlyphInfo and GetKerning for this face's own loops: the recent record and the ASCII pair
    // table read in place, the rest out of line.
    const GlyphInfo& Glyph(int32_t codepoint)
    {
        GlyphInfo& recent = m_recentGlyphs[uint32_t(codepoint) & 0xFF];
        if (recent.codepoint != codepoint)
            GetGlyphInfo(codepoint);
        return recent;
    }
    float Kerning(int32_t first, int32_t second)
    {
        const uint32_t a = uint32_t(first - kAsciiFirst), b = uint32_t(second - kAsciiFirst);
        if (m_ready && a < uint32_t(kAsciiCount) && b < uint32_t(kAsciiCount) && !m_asciiKerns.IsEmpty())
        {
            const float kern = m_asciiKerns[uint64_t(a) * kAsciiCount + b];
            if (kern == kern)
                return kern;
        }
        return GetKerning(first, second);
    }
    // Pair kerning of two glyph indices, in pixels.
    float KernGlyphs(int32_t firstGlyph, int32_t secondGlyph) const;
    // Name id 1: Windows Unicode English (US, then UK, Australia, Canada, New Zealand, then language
    // 0), then Macintosh Roman language 0; "TrueType Font" when none gives a non-empty name.
    void ExtractFamilyName(core::String& out) const;
    bool TryReadUtf16Name(uint16_t platform, uint16_t encoding, uint16_t language, uint16_t nameId,
                          core::String& out) const;
    bool TryReadUtf16NameAnyLanguage(uint16_t platform, uint16_t encoding, uint16_t nameId, core::String& out) const;
    // The stored bytes of the first matching name record; empty when there is none.
    core::Span<const uint8_t> FindNameBytes(uint16_t platform, uint16_t encoding, uint16_t language,
                                            uint16_t nameId) const;
    bool TryReadLatin1Name(uint16_t platform, uint16_t encoding, uint16_t language, uint16_t nameId,
                           core::String& out) const;

public:
    // Appends big-endian UTF-16 units as UTF-8 (1 to 3 bytes each; zero units skipped, an odd last
    // byte ignored, surrogates not paired).
    static void AppendBigEndianUtf16(const uint8_t* bytes, uint64_t length, core::String& out);
    // One to three bytes by the value (below 0x80, below 0x800, otherwise).
    static void AppendUtf8(core::String& out, uint32_t codepoint);

private:
    core::String m_familyName;
    FontMetrics m_metrics = FontMetrics::Default();
    float m_pixelHeight = 0.0f;
    core::Array<uint8_t> m_bytes;
    // The library's face record; its size is checked where the library is compiled.
    alignas(8) unsigned char m_face[256];
    bool m_ready = false;
    float m_scale = 0.0f;
    core::HashMap<int32_t, GlyphInfo> m_glyphCache;
    // The records last asked for, one slot per low byte of the code point, in front of the cache:
    // shaping asks for each code point up to three times (its record and two kerning pairs).
    static constexpr int32_t kNoCodepoint = INT32_MIN;
    GlyphInfo m_recentGlyphs[256];
    // Pair kerning as the library answered it, by glyph pair, one slot per hash of the pair: its
    // lookup walks the kerning tables on every call, and a text asks for the same few pairs again
    // and again. Made on the first kerned pair.
    struct KernSlot
    {
        int32_t first = -1;
        int32_t second = -1;
        float kern = 0.0f;
    };
    static constexpr uint32_t kKernSlots = 1024;
    core::Array<KernSlot> m_kernSlots;
    float CachedKern(int32_t firstGlyph, int32_t secondGlyph);
    // Pairs of printable ASCII code points, the bulk of a UI's text, have a table of their own
    // (NaN: not asked yet), made on the first such pair.
    static constexpr int32_t kAsciiFirst = 32;
    static constexpr int32_t kAsciiCount = 95;
    core::Array<float> m_asciiKerns;
};

// The layout of one packed glyph as the packer writes it: the box in the atlas, its offsets from the
// pen and the advance (in output pixels), and the far corner's offsets.
struct TrueTypePackedGlyph
{
    uint16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float xoff = 0.0f, yoff = 0.0f, xadvance = 0.0f;
    float xoff2 = 0.0f, yoff2 = 0.0f;
};

class TrueTypeFontAtlas final : public IFontAtlas
{
public:
    // Packs the options' code points of the face (the main range, the extra ranges and one slot for
    // the face's missing-glyph box) into a width x height coverage atlas with
    // glyphPadding empty pixels around each glyph, then writes the solid 2 x 2 block into the
    // bottom-right corner, which the packer keeps free together with the padding beside it.
    // AlreadyExists (7) when packing cannot begin or some glyph does not fit.
    core::Status Create(const TrueTypeFont& font, const FontLoadOptions& options);

    uint32_t Width() const override { return m_width; }
    uint32_t Height() const override { return m_height; }
    core::Span<const uint8_t> PixelData() const override { return {m_pixels.Data(), m_pixels.Size()}; }
    bool TryGetRegion(int32_t codepoint, AtlasRegion& region) const override;
    bool GetGlyphQuad(int32_t codepoint, float& x, float y, GlyphQuad& quad) const override;
    bool GetGlyphQuadAt(int32_t codepoint, float x, float y, GlyphQuad& quad) const override;
    bool Contains(int32_t codepoint) const override;
    core::Float2 WhitePixelUV() const override { return m_whitePixelUV; }

    // Releases the pixels and the packed records.
    void Release() noexcept;
    // The packed record of a code point in one of the ranges, or null. Inline: every drawn glyph
    // asks, and nearly all of them are in the first range.
    const TrueTypePackedGlyph* PackedGlyph(int32_t codepoint) const noexcept
    {
        for (const PackedRange& range : m_ranges)
            if (codepoint >= range.first && codepoint <= range.last)
            {
                const uint64_t index = range.start + uint64_t(int64_t(codepoint) - range.first);
                return index < m_packed.Size() ? &m_packed[index] : nullptr;
            }
        return nullptr;
    }
    // The face's missing-glyph box, drawn for code points in none of the ranges; null when the face
    // maps every code point tried for it.
    const TrueTypePackedGlyph* MissingGlyph() const noexcept;

private:
    // The record a quad is drawn from: none for control characters, the missing-glyph box for code
    // points in no range.
    const TrueTypePackedGlyph* DrawnGlyph(int32_t codepoint) const noexcept
    {
        if (IsControlCodepoint(codepoint))
            return nullptr;
        const TrueTypePackedGlyph* packed = PackedGlyph(codepoint);
        return packed ? packed : MissingGlyph();
    }
    // The library's packed quad without integer alignment, written out so that it is inlined: the
    // same products, in the same order.
    void QuadAt(const TrueTypePackedGlyph& b, float x, float y, GlyphQuad& quad) const noexcept
    {
        const float ipw = m_inverseWidth, iph = m_inverseHeight;
        quad = GlyphQuad{x + b.xoff, y + b.yoff, x + b.xoff2, y + b.yoff2,
                         float(b.x0) * ipw, float(b.y0) * iph, float(b.x1) * ipw, float(b.y1) * iph};
    }

    uint32_t m_width = 0;
    uint32_t m_height = 0;
    core::Array<uint8_t> m_pixels;
    core::Array<TrueTypePackedGlyph> m_packed;
    int32_t m_firstCodepoint = 0;
    int32_t m_lastCodepoint = -1;
    int32_t m_characterCount = 0;
    // Every baked range with the index of its first record in m_packed; the main range first.
    struct PackedRange
    {
        int32_t first;
        int32_t last;
        uint64_t start;
    };
    core::Array<PackedRange> m_ranges;
    int64_t m_missingIndex = -1;
    core::Float2 m_whitePixelUV;
    // 1 / width and 1 / height, as the library's quads scale texel positions by.
    float m_inverseWidth = 0.0f;
    float m_inverseHeight = 0.0f;
};

} // namespace foundation::fonts
