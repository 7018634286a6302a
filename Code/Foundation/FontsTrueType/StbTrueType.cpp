// The one translation unit that compiles and calls stb_truetype (with stb_rect_pack for packing).
// Every face reaches the library only after the file checks of FontFileCheck.h passed.
#include "Foundation/FontsTrueType/FontFileCheck.h"
#include "Foundation/FontsTrueType/TrueTypeFont.h"

#include <cmath>
#include <cstddef>
#include <limits>

// The library's own assertions abort on input it does not handle (point-matched composites, unknown
// cmap formats); the file checks keep what it would misread away, and the rest it answers with
// nothing.
#define STBTT_assert(x) ((void)0)
// The order of what follows matters. Both assert macros must be defined before the library
// headers, and stb_rect_pack.h must come before stb_truetype.h, which otherwise compiles a simpler
// packer of its own. TrueTypeFontAtlas::Create edits the skyline nodes of the real one.
#define STBRP_ASSERT(x) ((void)0)
#define STB_RECT_PACK_IMPLEMENTATION
#define STBRP_STATIC
#include <stb_rect_pack.h>
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

namespace foundation::fonts {

namespace {

// The header reserves raw bytes for the record so that no library type appears there. A library
// whose record outgrows them stops the build here instead of overrunning m_face.
static_assert(sizeof(stbtt_fontinfo) <= 256 && alignof(stbtt_fontinfo) <= 8, "face record storage");
// Create hands the library pointers into an array of TrueTypePackedGlyph, cast to
// stbtt_packedchar, so size and field positions must agree exactly.
static_assert(sizeof(TrueTypePackedGlyph) == sizeof(stbtt_packedchar) &&
                  offsetof(TrueTypePackedGlyph, xoff) == offsetof(stbtt_packedchar, xoff) &&
                  offsetof(TrueTypePackedGlyph, yoff2) == offsetof(stbtt_packedchar, yoff2),
              "packed glyph layout");

stbtt_fontinfo* StbFace(void* storage) { return static_cast<stbtt_fontinfo*>(storage); }
const stbtt_fontinfo* StbFace(const void* storage) { return static_cast<const stbtt_fontinfo*>(storage); }

// The offset table of a single face: shorter inputs are refused without inspection.
constexpr uint64_t kOffsetTableSize = 12;

} // namespace

TrueTypeFont::TrueTypeFont() noexcept
{
    // The record is created in place, so StbFace may cast m_face from here on, even before
    // Initialize.
    new (m_face) stbtt_fontinfo{};
    for (GlyphInfo& recent : m_recentGlyphs)
        recent.codepoint = kNoCodepoint;
}

// The record is a plain C struct whose pointers lead into m_bytes. It owns nothing, so it needs no
// destructor call of its own.
TrueTypeFont::~TrueTypeFont() = default;

namespace {

// Why the last Initialize on this thread refused its bytes.
thread_local const char* t_refusal = nullptr;

// Only the pointer is kept, so the reason must be text that outlives the call, such as a string
// literal.
core::Status Refused(const char* reason) noexcept
{
    t_refusal = reason;
    return core::ErrorCode::InvalidArgument;
}

} // namespace

// The value belongs to the thread, not to a face: the next Initialize on this thread, of whichever
// face, overwrites it. Read it straight after the failure.
const char* TrueTypeFont::LastRefusal() noexcept { return t_refusal; }

// The steps run from cheap to deep: length, header, the full table check, the library's set-up,
// then a comparison of what the library selected with what was checked. The buffer is taken over
// before the first check, so a refused file stays held and the caller doesn't get it back.
core::Status TrueTypeFont::Initialize(core::Array<uint8_t>&& bytes, float pixelHeight)
{
    // The library's record will point into this buffer, so the bytes must reach their final home
    // before anything is set up from them.
    m_bytes = std::move(bytes);
    m_pixelHeight = pixelHeight;
    // Cleared before the first possible return, so that after a failure GetGlyphInfo, GetKerning
    // and HasGlyph don't touch the face record.
    m_ready = false;
    // GetGlyphInfo also stores blank records while the face is not ready. Without this clearing
    // they would go on answering after a successful set-up.
    m_glyphCache.Clear();
    for (GlyphInfo& recent : m_recentGlyphs)
        recent.codepoint = kNoCodepoint;
    t_refusal = nullptr;
    if (m_bytes.Size() < kOffsetTableSize)
        return Refused("file shorter than an offset table");
    const core::Span<const uint8_t> file(m_bytes.Data(), m_bytes.Size());
    const int64_t offset = truetype_check::FirstFaceOffset(file);
    // The library's call takes no length, so it runs only once FirstFaceOffset has accepted the
    // header. Equality with its int result also shows that the offset fits the int passed to
    // stbtt_InitFont below.
    if (offset < 0 || stbtt_GetFontOffsetForIndex(m_bytes.Data(), 0) != offset)
        return Refused("no font or collection header, or its first face outside the file");
    truetype_check::CheckedFace checked;
    if (!truetype_check::CheckFace(file, static_cast<uint64_t>(offset), checked))
        return Refused(checked.failure ? checked.failure : "malformed face");

    stbtt_fontinfo* face = StbFace(m_face);
    *face = stbtt_fontinfo{};
    if (!stbtt_InitFont(face, m_bytes.Data(), static_cast<int>(offset)))
    {
        t_refusal = "face set-up failed";
        return core::ErrorCode::OutOfMemory;
    }
    // The guarantee that mapped glyphs lie below numGlyphs holds for the checked subtable alone,
    // so a different choice by the library has to be refused.
    if (static_cast<uint32_t>(face->index_map) != checked.cmapSubtable)
        return Refused("cmap subtable other than the one checked");
    // A non-zero size marks a face with CFF outlines; glyf faces skip this block.
    if (face->cff.size != 0)
    {
        // The library's CFF window is a fixed 512 MiB; the checked table is where it really ends.
        if (face->cff.data != m_bytes.Data() + checked.cffOffset)
            return Refused("CFF table other than the one checked");
        face->cff.size = static_cast<int>(checked.cffLength);
        if (face->fdselect.size != 0)
        {
            // The library sized this buffer to reach the end of its oversized window, so it is cut
            // back to the rest of the real table. With a table of 40000 bytes and the buffer
            // starting at 1200, 38800 remain.
            const int64_t at = face->fdselect.data - face->cff.data;
            face->fdselect.size = static_cast<int>(int64_t(checked.cffLength) - at);
        }
    }

    // The scale maps the span from ascender to descender onto pixelHeight. With ascent 1900,
    // descent -500 and a height of 24 it is 24 / 2400 = 0.01, which gives an ascent of 19 pixels
    // and a descent of -5.
    m_scale = stbtt_ScaleForPixelHeight(face, pixelHeight);
    int ascent = 0, descent = 0, lineGap = 0;
    stbtt_GetFontVMetrics(face, &ascent, &descent, &lineGap);
    m_metrics = FontMetrics(float(ascent) * m_scale, float(descent) * m_scale, float(lineGap) * m_scale, pixelHeight,
                            m_scale);
    m_ready = true;
    ExtractFamilyName(m_familyName);
    return core::Status();
}

// Looks in the recent slot, then in the map, and only then asks the library, filling both on the
// way out. The record is returned by value because a later call may overwrite the slot.
GlyphInfo TrueTypeFont::GetGlyphInfo(int32_t codepoint)
{
    // Code points with the same low byte share a slot: U+0041 and U+0141 both use slot 0x41. The
    // stored code point therefore has to be compared before the slot is used.
    GlyphInfo& recent = m_recentGlyphs[uint32_t(codepoint) & 0xFF];
    if (recent.codepoint == codepoint)
        return recent;
    if (const GlyphInfo* cached = m_glyphCache.Find(codepoint))
    {
        recent = *cached;
        return recent;
    }
    GlyphInfo info;
    info.codepoint = codepoint;
    // A face that is not ready yields a record holding just the code point, and that record is
    // cached as well.
    if (m_ready)
    {
        const stbtt_fontinfo* face = StbFace(m_face);
        info.glyphIndex = stbtt_FindGlyphIndex(face, codepoint);
        // A code point the face lacks takes the face's missing-glyph box (glyph 0) with its advance,
        // which is what the atlas draws for it; control characters stay empty.
        if (info.glyphIndex > 0 || !IsControlCodepoint(codepoint))
        {
            int advance = 0, bearing = 0;
            stbtt_GetGlyphHMetrics(face, info.glyphIndex, &advance, &bearing);
            info.advanceWidth = float(advance) * m_scale;
            info.leftSideBearing = float(bearing) * m_scale;
            int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
            // The box is in whole pixels relative to the pen on the baseline with y pointing down,
            // so boundsY is negative for a glyph rising above the baseline. A glyph without an
            // outline gives an empty box, and hasBitmap stays false while its advance still
            // counts.
            stbtt_GetGlyphBitmapBox(face, info.glyphIndex, m_scale, m_scale, &x0, &y0, &x1, &y1);
            info.boundsX = float(x0);
            info.boundsY = float(y0);
            info.boundsWidth = float(x1 - x0);
            info.boundsHeight = float(y1 - y0);
            info.hasBitmap = x0 < x1 && y0 < y1;
        }
    }
    m_glyphCache.InsertOrAssign(codepoint, info);
    recent = info;
    return info;
}

float TrueTypeFont::GetKerning(int32_t first, int32_t second)
{
    if (!m_ready)
        return 0.0f;
    // The library's code-point kerning with the glyph indices taken from the cache rather than
    // looked up in the cmap twice per pair; the pair itself is looked up on every call.
    const uint32_t a = uint32_t(first - kAsciiFirst), b = uint32_t(second - kAsciiFirst);
    // The unsigned subtraction folds both range tests into one: code point 10 wraps to a huge
    // value and fails. Codes 32 to 126 pass. For 'A' and 'V', a is 33 and b is 54, so the entry is
    // 33 * 95 + 54 = 3189.
    if (a < uint32_t(kAsciiCount) && b < uint32_t(kAsciiCount))
    {
        if (m_asciiKerns.IsEmpty())
            m_asciiKerns.Resize(uint64_t(kAsciiCount) * kAsciiCount, std::numeric_limits<float>::quiet_NaN());
        // If the table could not be made, the pair falls through to CachedKern and still gets its
        // answer.
        if (!m_asciiKerns.IsEmpty())
        {
            float& kern = m_asciiKerns[uint64_t(a) * kAsciiCount + b];
            // Zero is a common real answer, so NaN is what marks an entry not asked yet. The
            // GetGlyphInfo calls leave this table alone, so the reference stays valid across them.
            if (std::isnan(kern))
                kern = KernGlyphs(GetGlyphInfo(first).glyphIndex, GetGlyphInfo(second).glyphIndex);
            return kern;
        }
    }
    return CachedKern(GetGlyphInfo(first).glyphIndex, GetGlyphInfo(second).glyphIndex);
}

// A direct-mapped cache: each pair has one possible slot, and a pair that lands on an occupied
// slot replaces what was there. A collision costs another table walk but never a wrong answer,
// because both glyph indices are compared.
float TrueTypeFont::CachedKern(int32_t firstGlyph, int32_t secondGlyph)
{
    const stbtt_fontinfo* face = StbFace(m_face);
    // Tested before the slots are made, so a face without kerning tables never allocates them.
    if (!face->kern && !face->gpos)
        return 0.0f;
    if (m_kernSlots.IsEmpty())
    {
        m_kernSlots.Resize(kKernSlots);
        if (m_kernSlots.Size() != kKernSlots)
            return KernGlyphs(firstGlyph, secondGlyph);
    }
    // Multiplication carries bits only upwards, so the well-mixed bits are the high ones. The
    // shift folds them into the low ten that the mask keeps. The mask needs kKernSlots to be a
    // power of two.
    const uint32_t hash = (uint32_t(firstGlyph) * 0x9E3779B1u) ^ (uint32_t(secondGlyph) * 0x85EBCA77u);
    KernSlot& slot = m_kernSlots[(hash ^ (hash >> 15)) & (kKernSlots - 1)];
    if (slot.first != firstGlyph || slot.second != secondGlyph)
        slot = {firstGlyph, secondGlyph, KernGlyphs(firstGlyph, secondGlyph)};
    return slot.kern;
}

// The library answers from GPOS when the face has it and from kern otherwise, in font units. The
// scale turns that into pixels, and a negative result pulls the second glyph closer.
float TrueTypeFont::KernGlyphs(int32_t firstGlyph, int32_t secondGlyph) const
{
    const stbtt_fontinfo* face = StbFace(m_face);
    if (!face->kern && !face->gpos)
        return 0.0f;
    return float(stbtt_GetGlyphKernAdvance(face, firstGlyph, secondGlyph)) * m_scale;
}

// Asks the cmap directly, without creating a glyph record. Index 0 is the missing glyph, so it
// counts as absent.
bool TrueTypeFont::HasGlyph(int32_t codepoint)
{
    return m_ready && stbtt_FindGlyphIndex(StbFace(m_face), codepoint) > 0;
}

// The width is the sum of the advances plus the kerning between neighbours, with no rounding. Zero
// in `previous` means there is no left neighbour, so a zero code point in the text also suppresses
// kerning with the one after it.
float TrueTypeFont::MeasureString(core::StringView text)
{
    float width = 0.0f;
    int32_t previous = 0;
    int32_t previousGlyph = 0;
    for (uint64_t at = 0; at < text.Size();)
    {
        // NextCodepoint moves `at` forward, and the loop has no other step.
        const int32_t codepoint = NextCodepoint(text, at);
        const GlyphInfo info = GetGlyphInfo(codepoint);
        if (previous != 0 && m_ready)
            width += CachedKern(previousGlyph, info.glyphIndex);
        width += info.advanceWidth;
        previous = codepoint;
        previousGlyph = info.glyphIndex;
    }
    return width;
}

float TrueTypeFont::MeasureString(core::StringView text, core::Array<GlyphPosition>& positions)
{
    // LayOutLine's loop with this face's own records and kerning read in place (a drawn line is
    // laid out here), room made once for a record per byte.
    positions.Clear();
    positions.ReserveForGrowth(text.Size());
    // Each code point uses at least one byte, so the byte count is an upper limit on the records,
    // and the loop can write through a bare pointer without testing for room.
    positions.ResizeForOverwrite(text.Size());
    if (positions.Size() != text.Size())
        return LayOutLine(*this, text, 0.0f, 0.0f, positions);
    GlyphPosition* out = positions.Data();
    float pen = 0.0f;
    int32_t previous = 0;
    int32_t ordinal = 0;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.Data());
    for (uint64_t at = 0; at < text.Size(); ++ordinal)
    {
        // ASCII bytes are decoded in place; only bytes from 0x80 up go through the decoder. Both
        // branches advance `at`.
        const int32_t codepoint = bytes[at] < 0x80 ? int32_t(bytes[at++]) : NextCodepoint(text, at);
        const GlyphInfo& info = Glyph(codepoint);
        if (previous != 0)
            pen += Kerning(previous, codepoint);
        *out++ = GlyphPosition{ordinal, codepoint, pen, 0.0f, info.advanceWidth, info};
        pen += info.advanceWidth;
        previous = codepoint;
    }
    // Trims the unused tail. Three bytes holding one two-byte character and one ASCII letter leave
    // two records.
    positions.Resize(uint64_t(out - positions.Data()));
    return pen;
}

void TrueTypeFont::AppendUtf8(core::String& out, uint32_t codepoint)
{
    // Name units are 16-bit, so the core's encoder writes at most the three bytes meant here.
    core::AppendUtf8(out, codepoint & 0xFFFF);
}

void TrueTypeFont::AppendBigEndianUtf16(const uint8_t* bytes, uint64_t length, core::String& out)
{
    // Written as i + 1 < length because length - 1 would wrap for an empty name. With length 0 the
    // pointer is never read.
    for (uint64_t i = 0; i + 1 < length; i += 2)
    {
        const uint32_t unit = (uint32_t(bytes[i]) << 8) | bytes[i + 1];
        if (unit != 0)
            AppendUtf8(out, unit);
    }
}

// The result is a view into m_bytes with no terminator, so its size must travel with it, and it is
// good only while the face keeps those bytes.
core::Span<const uint8_t> TrueTypeFont::FindNameBytes(uint16_t platform, uint16_t encoding, uint16_t language,
                                                       uint16_t nameId) const
{
    int length = 0;
    const char* name = stbtt_GetFontNameString(StbFace(m_face), &length, platform, encoding, language, nameId);
    if (!name || length <= 0)
        return {};
    return {reinterpret_cast<const uint8_t*>(name), uint64_t(length)};
}

// Success means that some text came out, not just that a record exists. A name made up of zero
// units returns false, so the caller moves on to its next candidate.
bool TrueTypeFont::TryReadUtf16Name(uint16_t platform, uint16_t encoding, uint16_t language, uint16_t nameId,
                                    core::String& out) const
{
    out.Clear();
    const core::Span<const uint8_t> name = FindNameBytes(platform, encoding, language, nameId);
    AppendBigEndianUtf16(name.Data(), name.Size(), out);
    return !out.IsEmpty();
}

bool TrueTypeFont::TryReadUtf16NameAnyLanguage(uint16_t platform, uint16_t encoding, uint16_t nameId,
                                               core::String& out) const
{
    // US English (0x409) is absent because ExtractFamilyName tries it first. The first non-empty
    // name ends the search.
    for (uint16_t language : {uint16_t(0x809), uint16_t(0xC09), uint16_t(0x1009), uint16_t(0x1409), uint16_t(0)})
        if (TryReadUtf16Name(platform, encoding, language, nameId, out))
            return true;
    return false;
}

bool TrueTypeFont::TryReadLatin1Name(uint16_t platform, uint16_t encoding, uint16_t language, uint16_t nameId,
                                     core::String& out) const
{
    out.Clear();
    for (uint8_t byte : FindNameBytes(platform, encoding, language, nameId))
        if (byte != 0)
            AppendUtf8(out, byte);
    return !out.IsEmpty();
}

// Each attempt clears `out` before reading, so nothing from a failed attempt is left in the name
// that is finally kept.
void TrueTypeFont::ExtractFamilyName(core::String& out) const
{
    constexpr uint16_t kFamily = 1;
    if (TryReadUtf16Name(3, 1, 0x409, kFamily, out) || TryReadUtf16NameAnyLanguage(3, 1, kFamily, out) ||
        TryReadLatin1Name(1, 0, 0, kFamily, out))
        return;
    out.Clear();
    out.Append(u8"TrueType Font");
}

// The ranges and the missing index stay set, but PackedGlyph and MissingGlyph compare their index
// with the size of m_packed, so with the records gone they return null.
void TrueTypeFontAtlas::Release() noexcept
{
    m_pixels.Destroy();
    m_packed.Destroy();
}

const TrueTypePackedGlyph* TrueTypeFontAtlas::MissingGlyph() const noexcept
{
    return m_missingIndex >= 0 && uint64_t(m_missingIndex) < m_packed.Size() ? &m_packed[uint64_t(m_missingIndex)]
                                                                             : nullptr;
}

// Validates the ranges, gives each code point a record slot, gathers one rectangle per slot, packs
// all of them together, then draws the glyphs and the solid block. The font is read only during
// this call, but it must stay alive until the call returns.
core::Status TrueTypeFontAtlas::Create(const TrueTypeFont& font, const FontLoadOptions& options)
{
    const int width = options.atlasWidth;
    const int height = options.atlasHeight;
    const int padding = options.glyphPadding;
    const stbtt_fontinfo* face = StbFace(font.FaceRecord());

    // The main range, the extra ranges, and one code point the face does not map, which the packer
    // draws as the face's glyph 0: the box shown for code points outside every range.
    core::Array<CodepointRange> wanted;
    wanted.PushBack(CodepointRange{options.firstCodepoint, options.lastCodepoint});
    for (const CodepointRange& extra : options.extraRanges)
        wanted.PushBack(extra);
    int64_t count = 0;
    for (const CodepointRange& range : wanted)
    {
        if (range.last < range.first)
            return core::ErrorCode::AlreadyExists;
        // Widened before subtracting, since last - first can overflow 32 bits for extreme ranges.
        count += int64_t(range.last) - range.first + 1;
    }
    int missingCodepoint = -1;
    // The library returns 0 for a code point the face lacks. If the face maps all three
    // candidates, no slot is reserved and MissingGlyph returns null.
    for (int candidate : {0xFFFF, 0xFFFE, 0x10FFFF})
        if (stbtt_FindGlyphIndex(face, candidate) == 0)
        {
            missingCodepoint = candidate;
            break;
        }
    // The corner block and its padding must fit beside at least one pixel of glyph room.
    const int reserved = 2 + padding;
    // With a padding of 1, reserved is 3, so each side must be at least 5 pixels. The upper limit
    // on count also keeps the int arithmetic on range lengths and on `gathered` below from
    // overflowing.
    if (width <= reserved + padding || height <= reserved + padding || count <= 0 || count > (int64_t(1) << 21))
        return core::ErrorCode::AlreadyExists;

    m_width = uint32_t(width);
    m_height = uint32_t(height);
    m_inverseWidth = 1.0f / float(width);
    m_inverseHeight = 1.0f / float(height);
    m_firstCodepoint = options.firstCodepoint;
    m_lastCodepoint = options.lastCodepoint;
    m_characterCount = int32_t(options.CharacterCount());
    m_ranges.Clear();
    uint64_t start = 0;
    for (const CodepointRange& range : wanted)
    {
        // Records lie back to back in range order. The ranges 32 to 126 and 160 to 255 start at 0
        // and 95, and the missing glyph follows at 191, making 192 records. Where ranges overlap,
        // PackedGlyph answers from the earlier one.
        m_ranges.PushBack(PackedRange{range.first, range.last, start});
        start += uint64_t(int64_t(range.last) - range.first + 1);
    }
    m_missingIndex = missingCodepoint >= 0 ? int64_t(start) : -1;
    const uint64_t total = start + (missingCodepoint >= 0 ? 1 : 0);
    m_pixels.Clear();
    m_pixels.Resize(uint64_t(width) * uint64_t(height), 0);
    m_packed.Clear();
    // Must reach its final size here, because the ranges built below keep raw pointers into this
    // array.
    m_packed.Resize(total);

    stbtt_pack_context pack;
    // A stride of 0 means rows are packed tightly at `width` bytes. From here to stbtt_PackEnd the
    // context writes into m_pixels and holds memory of its own, so m_pixels must not be resized
    // and each way out must call stbtt_PackEnd.
    if (!stbtt_PackBegin(&pack, m_pixels.Data(), width, height, 0, padding, nullptr))
        return core::ErrorCode::AlreadyExists;
    // Goes after stbtt_PackBegin, which resets oversampling to 1, and before gathering, because
    // the rectangle sizes depend on it.
    stbtt_PackSetOversampling(&pack, options.oversampleX, options.oversampleY);

    core::Array<stbtt_pack_range> ranges;
    for (uint64_t i = 0; i < m_ranges.Size(); ++i)
    {
        stbtt_pack_range range{};
        range.font_size = options.pixelHeight;
        range.first_unicode_codepoint_in_range = m_ranges[i].first;
        range.num_chars = m_ranges[i].last - m_ranges[i].first + 1;
        range.chardata_for_range = reinterpret_cast<stbtt_packedchar*>(m_packed.Data() + m_ranges[i].start);
        ranges.PushBack(range);
    }
    if (missingCodepoint >= 0)
    {
        stbtt_pack_range range{};
        range.font_size = options.pixelHeight;
        // The library keeps this address and reads it again while drawing, so missingCodepoint has
        // to live until the render loop is done.
        range.array_of_unicode_codepoints = &missingCodepoint;
        range.num_chars = 1;
        range.chardata_for_range = reinterpret_cast<stbtt_packedchar*>(m_packed.Data() + start);
        ranges.PushBack(range);
    }

    // Each range is gathered and drawn on its own: the library's copy of the missing glyph for
    // further unmapped code points indexes within one range, so a range never borrows another's.
    core::Array<stbrp_rect> rects;
    rects.Resize(total);
    core::Array<uint64_t> rectStart;
    int gathered = 0;
    for (stbtt_pack_range& range : ranges)
    {
        rectStart.PushBack(uint64_t(gathered));
        // Gathering yields one rectangle per code point, empty ones included, so rects run
        // parallel to the records, and rectStart finds each range's share again.
        gathered += stbtt_PackFontRangesGatherRects(&pack, face, &range, 1, rects.Data() + gathered);
    }

    // The packer fills its skyline from row 0 down. It packs here in rows counted from the bottom, so
    // that a raised first stretch of skyline keeps the bottom-right corner (the solid block with its
    // padding) free of glyphs; the rows are turned over before the glyphs are drawn.
    auto* packer = static_cast<stbrp_context*>(pack.pack_info);
    const int packWidth = packer->width;
    const int packHeight = packer->height;
    stbrp_node* corner = packer->free_head;
    if (!corner || packWidth <= reserved)
    {
        stbtt_PackEnd(&pack);
        return core::ErrorCode::AlreadyExists;
    }
    // Takes a node off the free list and links it in after the head. The skyline then reads height
    // 0 from the left edge and height `reserved` from corner->x on. In a 512 x 512 atlas with a
    // padding of 1 the packer is 511 wide, and the raised stretch covers columns 508 to 510.
    packer->free_head = corner->next;
    corner->x = packWidth - reserved;
    corner->y = reserved;
    corner->next = packer->active_head->next;
    packer->active_head->next = corner;

    // All ranges go in at once and compete for the same space. The packer returns the rectangles
    // in the order it was given them, which rectStart relies on.
    stbtt_PackFontRangesPackRects(&pack, rects.Data(), gathered);
    bool allPacked = true;
    for (int i = 0; i < gathered; ++i)
    {
        stbrp_rect& r = rects[uint64_t(i)];
        if (!r.was_packed)
            allPacked = false;
        else if (r.w != 0 && r.h != 0)
            r.y = packHeight - r.y - r.h;
    }
    bool rendered = allPacked;
    for (uint64_t i = 0; rendered && i < ranges.Size(); ++i)
        rendered = stbtt_PackFontRangesRenderIntoRects(&pack, face, &ranges[i], 1, rects.Data() + rectStart[i]) != 0;
    stbtt_PackEnd(&pack);
    if (!allPacked || !rendered)
        return core::ErrorCode::AlreadyExists;

    // Written after the glyphs are drawn, straight into the two last rows and columns.
    for (int row = height - 2; row < height; ++row)
        for (int column = width - 2; column < width; ++column)
            m_pixels[uint64_t(row) * uint64_t(width) + uint64_t(column)] = 255;
    // The centre of the block's first texel: for a width of 512 this is 510.5 / 512, about 0.9971.
    m_whitePixelUV = core::Float2((float(width) - 2.0f + 0.5f) / float(width),
                                  (float(height) - 2.0f + 0.5f) / float(height));
    return core::Status();
}

// Unlike the quad methods, this does not fall back to the missing-glyph box for a code point
// outside the ranges. `region` is reset first, so it is blank whenever the result is false.
bool TrueTypeFontAtlas::TryGetRegion(int32_t codepoint, AtlasRegion& region) const
{
    region = AtlasRegion{};
    const TrueTypePackedGlyph* packed = PackedGlyph(codepoint);
    if (!packed || !(packed->x0 < packed->x1 && packed->y0 < packed->y1))
        return false;
    region.x = packed->x0;
    region.y = packed->y0;
    region.width = uint16_t(packed->x1 - packed->x0);
    region.height = uint16_t(packed->y1 - packed->y0);
    region.offsetX = packed->xoff;
    region.offsetY = packed->yoff;
    region.advanceX = packed->xadvance;
    return true;
}

bool TrueTypeFontAtlas::Contains(int32_t codepoint) const
{
    const TrueTypePackedGlyph* packed = PackedGlyph(codepoint);
    return packed && packed->x0 < packed->x1 && packed->y0 < packed->y1;
}

// Moves the caller's pen by the glyph's advance, without kerning. When nothing is drawn, as for
// control characters, the quad is blanked and x stays where it was.
bool TrueTypeFontAtlas::GetGlyphQuad(int32_t codepoint, float& x, float y, GlyphQuad& quad) const
{
    const TrueTypePackedGlyph* packed = DrawnGlyph(codepoint);
    if (!packed)
    {
        quad = GlyphQuad{};
        return false;
    }
    QuadAt(*packed, x, y, quad);
    x += packed->xadvance;
    return true;
}

// The same quad for callers that place each glyph themselves: x is taken by value, so no pen
// moves.
bool TrueTypeFontAtlas::GetGlyphQuadAt(int32_t codepoint, float x, float y, GlyphQuad& quad) const
{
    const TrueTypePackedGlyph* packed = DrawnGlyph(codepoint);
    if (!packed)
    {
        quad = GlyphQuad{};
        return false;
    }
    QuadAt(*packed, x, y, quad);
    return true;
}

} // namespace foundation::fonts
