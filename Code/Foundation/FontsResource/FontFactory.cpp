/*
 * Builds a Font from a cooked content instance: the serialized record describes the sizes, and the
 * side data holds their texels. Each usable entry becomes a baked font, an atlas and an RGBA
 * image. Create and DecodeStage both run the whole build, which needs nothing from the resource
 * manager, so FinalizeStage only passes the result on. A size that cannot be built is dropped
 * without failing the others; the result is null when no size is left.
 */
#include "Foundation/FontsResource/FontFactory.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Fonts/FontViews.h"
#include "Foundation/FontsCoverage/BakedFontAtlas.h"
#include "Foundation/FontsDistanceField/DistanceFieldFontAtlas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace foundation::fonts {

using core::RefPtr;
using core::Span;
using core::UniquePtr;

namespace {

// The side data "data" whole, or empty without it, for an empty one or when fewer bytes arrive
// than the stream reports (the whole stream then counts as missing).
core::Array<uint8_t> ReadSideData(const content::Instance& instance)
{
    core::Array<uint8_t> bytes;
    UniquePtr<core::IStream> stream = instance.ReadData(u8"data");
    if (!stream)
        return bytes;
    const int64_t size = stream->Size();
    if (size > 0)
    {
        bytes.Resize(uint64_t(size));
        // The size is compared first so that Read never writes into a buffer smaller than asked
        // for. A short read discards everything, since a partly filled buffer would pass later
        // length checks.
        if (bytes.Size() != uint64_t(size) || stream->Read(bytes.Data(), size) != size)
            bytes.Destroy();
    }
    return bytes;
}

// Whether the texel at the white pixel coordinate is fully covered (coverage) or fully inside
// (distance field: the first channel and the alpha), so a box sampled there is solid.
bool WhiteTexelIsSolid(const RegionFontAtlas& atlas, bool distanceField) noexcept
{
    const core::Float2 uv = atlas.WhitePixelUV();
    // Written as a negated range so that NaN is rejected too. It has to precede the casts below,
    // because converting a negative or NaN float to an unsigned integer is undefined.
    if (!(uv.x >= 0.0f && uv.x < 1.0f && uv.y >= 0.0f && uv.y < 1.0f))
        return false;
    const uint64_t x = uint64_t(uv.x * float(atlas.Width()));
    const uint64_t y = uint64_t(uv.y * float(atlas.Height()));
    const uint64_t bytes = distanceField ? 4 : 1;
    // Row-major byte offset: texel (2, 1) of a distance field 256 wide starts at (256 + 2) * 4 =
    // 1032, and its alpha is at 1035.
    const uint64_t at = (y * atlas.Width() + x) * bytes;
    const Span<const uint8_t> texels = atlas.PixelData();
    // Also turns away an atlas of size 0, where x and y are 0 and not below the side.
    if (x >= atlas.Width() || y >= atlas.Height() || at + bytes > texels.Size())
        return false;
    return texels[at] == 255 && (!distanceField || texels[at + 3] == 255);
}

// The size's missing-glyph box for the face and its atlas (whose texels are set): the cooked box when
// the entry holds both its glyph record and its region, else a solid box from the white texel, half
// an em wide and 0.7 em tall on the baseline, or none when that texel is not solid.
void SetMissingGlyph(const FontResourceEntry& entry, bool distanceField, BakedFont& font, RegionFontAtlas& atlas)
{
    const FontResourceGlyph* glyph = nullptr;
    const FontResourceRegion* region = nullptr;
    for (const FontResourceGlyph& g : entry.glyphs)
        if (g.codepoint == kMissingGlyphCodepoint)
            glyph = &g;
    for (const FontResourceRegion& r : entry.regions)
        if (r.codepoint == kMissingGlyphCodepoint)
            region = &r;
    // Half a pair is not used: the font measures with the glyph record and the atlas draws with
    // the region, so both must come from the same source. If a list repeats the reserved code
    // point, its last record counts.
    if (glyph && region)
    {
        font.SetMissingGlyph(glyph->glyph);
        atlas.SetMissingGlyph(region->region);
        return;
    }
    const float em = entry.pixelHeight;
    // The negated test catches a NaN height as well. On this return neither object gets a box, so
    // unknown code points measure zero and draw nothing.
    if (!(em > 0.0f && em <= 65536.0f) || !WhiteTexelIsSolid(atlas, distanceField))
        return;
    // At a height of 20 the box runs from x = 2 to 12 and from y = -14 to 0, and the pen moves by
    // 14, which leaves a margin of 2 on both sides. The lower limit of 1 keeps tiny sizes from
    // rounding to a box without area.
    const float left = std::round(0.1f * em), right = left + std::max(1.0f, std::round(0.5f * em));
    // Negative because y grows downwards and the box stands on the baseline at 0.
    const float top = -std::max(1.0f, std::round(0.7f * em));
    GlyphInfo box;
    box.advanceWidth = right + left;
    box.leftSideBearing = left;
    box.boundsX = left;
    box.boundsY = top;
    box.boundsWidth = right - left;
    box.boundsHeight = -top;
    box.hasBitmap = true;
    font.SetMissingGlyph(box);
    // The same advance goes to the font and the atlas, so measured and drawn text stay in step.
    atlas.SetSolidMissingGlyph(left, top, right, 0.0f, box.advanceWidth);
}

} // namespace

RefPtr<core::Object> FontFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    return RefPtr<core::Object>(BuildFont(instance));
}

RefPtr<core::Object> FontFactory::DecodeStage(content::Instance& instance)
{
    return RefPtr<core::Object>(BuildFont(instance));
}

RefPtr<core::Object> FontFactory::FinalizeStage(resource::ResourceManager&, RefPtr<core::Object> decoded)
{
    return decoded;
}

RefPtr<Font> FontFactory::BuildFont(const content::Instance& instance) const
{
    RefPtr<core::ISerializable> object = instance.ReadObject();
    // The record points into `object`, which therefore has to stay alive until the build is done.
    // A failed read and an object of another type both end in a null font.
    const FontResource* record = object ? core::Cast<FontResource>(object.Get()) : nullptr;
    if (!record)
        return RefPtr<Font>();
    // Only borrowed by the build: each entry copies its own texels, so this buffer can go when the
    // function returns.
    const core::Array<uint8_t> data = ReadSideData(instance);
    return BuildFont(*record, Span<const uint8_t>(data.Data(), data.Size()));
}

RefPtr<Font> FontFactory::BuildFont(const FontResource& record, Span<const uint8_t> data) const
{
    // The first allocator argument places the Font, the second is passed to its constructor for
    // the entry array.
    RefPtr<Font> font = core::MakeRef<Font>(m_allocator, m_allocator);
    if (!font)
        return font;
    font->SetFamily(record.family.GetView());
    for (const FontResourceEntry& entry : record.entries)
    {
        // A fresh entry each time round, filled only on success, so nothing of a failed size
        // reaches the next one.
        Font::Entry built;
        if (BuildEntry(record, entry, data, built))
            font->AddEntry(static_cast<Font::Entry&&>(built));
    }
    return font->EntryCount() != 0 ? font : RefPtr<Font>();
}

Span<const uint8_t> FontFactory::EntryTexels(const FontResourceEntry& entry, bool distanceField,
                                             Span<const uint8_t> data) noexcept
{
    if (entry.atlasWidth < 1 || entry.atlasWidth > kMaxAtlasSide || entry.atlasHeight < 1 ||
        entry.atlasHeight > kMaxAtlasSide)
        return {};
    // Sides of at most 2^14 keep the product below 2^30: no overflow.
    const uint64_t expected = uint64_t(entry.atlasWidth) * entry.atlasHeight * (distanceField ? 4u : 1u);
    // Checked as a length and a remainder, never as pixelOffset + pixelBytes, which can wrap.
    if (entry.pixelBytes != expected || entry.pixelBytes > data.Size() ||
        entry.pixelOffset > data.Size() - entry.pixelBytes)
        return {};
    // With 1000 bytes of data, a 16 x 16 coverage atlas needs pixelBytes of 256, and the largest
    // offset accepted is 744. The span points into `data` and is valid only as long as that is.
    return Span<const uint8_t>(data.Data() + entry.pixelOffset, entry.pixelBytes);
}

bool FontFactory::BuildEntry(const FontResource& record, const FontResourceEntry& entry, Span<const uint8_t> data,
                             Font::Entry& out) const
{
    // Any other pixel kind is handled as one-byte coverage.
    const bool distanceField = record.pixels == kFontPixelsDistanceField;
    // A size whose texels are missing or short is left out whatever its kind: an image with fewer
    // texels than its extent would draw garbage while the load reported success.
    const Span<const uint8_t> texelSpan = EntryTexels(entry, distanceField, data);
    if (texelSpan.Size() == 0)
        return false;

    // Owned from the start, so every early return below releases what was made so far.
    UniquePtr<BakedFont> font(m_allocator.New<BakedFont>(), &m_allocator);
    if (!font)
        return false;
    font->SetFamilyName(record.family.GetView());
    font->SetPixelHeight(entry.pixelHeight);
    font->SetMetrics(FontMetrics(entry.ascent, entry.descent, entry.lineGap, entry.pixelHeight, entry.scale));
    for (const FontResourceGlyph& glyph : entry.glyphs)
    {
        // The reserved code point stays out of the ordinary table; SetMissingGlyph below handles
        // it once the atlas has its texels.
        if (glyph.codepoint == kMissingGlyphCodepoint)
            continue;
        GlyphInfo info = glyph.glyph;
        // The table key wins over whatever code point the nested record carries, so lookups return
        // a matching one.
        info.codepoint = glyph.codepoint;
        font->SetGlyph(glyph.codepoint, info);
    }
    for (const FontResourceKerning& pair : entry.kerning)
        font->SetKerning(pair.first, pair.second, pair.amount);

    core::Array<uint8_t> texels;
    // A copy of its own, because the atlas takes the array over while the side data is only
    // borrowed and shared by the sizes.
    texels.Resize(texelSpan.Size());
    if (texels.Size() != texelSpan.Size())
        return false;
    std::memcpy(texels.Data(), texelSpan.Data(), texelSpan.Size());

    UniquePtr<IFontAtlas> atlas;
    UniquePtr<image::OwnedImageData> image;
    if (distanceField)
    {
        UniquePtr<DistanceFieldFontAtlas> field(m_allocator.New<DistanceFieldFontAtlas>(), &m_allocator);
        if (!field)
            return false;
        field->SetPixelRange(entry.distanceFieldPixelRange);
        field->SetWhitePixelUV(entry.whitePixelU, entry.whitePixelV);
        for (const FontResourceRegion& region : entry.regions)
            if (region.codepoint != kMissingGlyphCodepoint)
                field->SetRegion(region.codepoint, region.region);
        // Made before SetPixels moves the array away, while the span over it still holds the
        // texels. Linear, because the channels carry distances, which an sRGB decode would
        // distort.
        image = UniquePtr<image::OwnedImageData>(
            m_allocator.New<image::OwnedImageData>(entry.atlasWidth, entry.atlasHeight, image::PixelFormat::RGBA8,
                                                   Span<const uint8_t>(texels.Data(), texels.Size()),
                                                   image::ImageColorSpace::Linear),
            &m_allocator);
        field->SetPixels(entry.atlasWidth, entry.atlasHeight, static_cast<core::Array<uint8_t>&&>(texels));
        // Last of the setters: it reads the white pixel and the texels, and the box it stores does
        // not follow later changes.
        SetMissingGlyph(entry, true, *font, *field);
        atlas = static_cast<UniquePtr<DistanceFieldFontAtlas>&&>(field);
    }
    else
    {
        UniquePtr<BakedFontAtlas> coverage(m_allocator.New<BakedFontAtlas>(), &m_allocator);
        if (!coverage)
            return false;
        coverage->SetWhitePixelUV(entry.whitePixelU, entry.whitePixelV);
        // Has to come before SetMissingGlyph, which bakes the oversampling into the size of a
        // cooked box.
        coverage->SetOversample(entry.oversampleX, entry.oversampleY);
        for (const FontResourceRegion& region : entry.regions)
            if (region.codepoint != kMissingGlyphCodepoint)
                coverage->SetRegion(region.codepoint, region.region);
        coverage->SetPixels(entry.atlasWidth, entry.atlasHeight, static_cast<core::Array<uint8_t>&&>(texels));
        SetMissingGlyph(entry, false, *font, *coverage);
        // Here the image follows SetPixels, the reverse of the other branch, because the expansion
        // reads its texels from the atlas.
        image = UniquePtr<image::OwnedImageData>(FontAtlasTexture::ExpandR8ToRGBA8(coverage.Get(), m_allocator),
                                                 &m_allocator);
        atlas = static_cast<UniquePtr<BakedFontAtlas>&&>(coverage);
    }
    if (!image)
        return false;
    // `out` is written only once nothing can fail any more, so a false return leaves it untouched.
    out.pixelHeight = entry.pixelHeight;
    out.font = static_cast<UniquePtr<BakedFont>&&>(font);
    out.atlas = static_cast<UniquePtr<IFontAtlas>&&>(atlas);
    out.image = static_cast<UniquePtr<image::OwnedImageData>&&>(image);
    return true;
}

void RegisterFontResource()
{
    static std::once_flag s_once;
    // Repeated and concurrent calls register once; a caller arriving during the first run waits
    // for it to finish.
    std::call_once(s_once, [] {
        core::GlobalTypeRegistry().Register(FontResource::StaticType(), core::kRuntimeTypeDomain);
        core::GlobalTypeRegistry().Register(Font::StaticType(), core::kRuntimeTypeDomain);
        // The record also gets a creator, so that an empty one can be made from its type id. Font
        // has none, being built from the record.
        core::GlobalSerializableRegistry().Register(FontResource::StaticType().id, [] {
            return RefPtr<core::ISerializable>(core::MakeRef<FontResource>(core::DefaultAllocator()));
        });
    });
}

} // namespace foundation::fonts
