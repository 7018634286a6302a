/*
 * Maps a cooked font record to and from a keyed serializer. One set of functions serves both
 * directions: the serializer's mode decides whether a call stores a field or fills it, so the keys
 * and their order here are the stored format. FontResource::Serialize goes through the family, the
 * texel kind and the sizes, and a size nests its glyphs, kerning pairs and regions through the
 * same array helper. The type information that names and versions the record is built here as
 * well.
 */
#include "Foundation/FontsResource/FontResource.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/Serializer.h"

namespace foundation::fonts {

using core::ISerializer;
using core::KeyedScalar;

namespace {

// "BeginArray" with the count, then one object per element. Reading empties the array first and
// appends each element as it arrives, read into a freshly defaulted record, so a stored count never
// sizes an allocation.
template <typename T, typename Visit>
void ObjectArray(ISerializer& s, const char* key, core::Array<T>& array, Visit&& visit)
{
    s.Key(key);
    const bool reading = s.Mode() == core::SerializeMode::Read;
    uint32_t count = uint32_t(array.Size());
    if (reading)
        array.Clear();
    s.BeginArray(count);
    // The payload state is tested before each element, so a stored count far above the real data
    // stops the loop once the serializer reports a bad payload.
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        T read;
        // When writing, `element` is the array's own and `read` stays unused; when reading, the
        // array is still empty here, so `array[i]` must not be touched.
        T& element = reading ? read : array[i];
        s.BeginObject();
        visit(element);
        s.EndObject();
        // An element whose reading broke off is dropped instead of being appended half filled; the
        // elements before it stay.
        if (reading && s.IsPayloadOk())
            array.PushBack(static_cast<T&&>(read));
    }
    s.EndArray();
}

void SerializeGlyph(ISerializer& s, FontResourceGlyph& glyph)
{
    KeyedScalar(s, "codepoint", glyph.codepoint);
    KeyedScalar(s, "glyphIndex", glyph.glyph.glyphIndex);
    KeyedScalar(s, "advanceWidth", glyph.glyph.advanceWidth);
    KeyedScalar(s, "leftSideBearing", glyph.glyph.leftSideBearing);
    KeyedScalar(s, "boundsX", glyph.glyph.boundsX);
    KeyedScalar(s, "boundsY", glyph.glyph.boundsY);
    KeyedScalar(s, "boundsWidth", glyph.glyph.boundsWidth);
    KeyedScalar(s, "boundsHeight", glyph.glyph.boundsHeight);
    KeyedScalar(s, "hasBitmap", glyph.glyph.hasBitmap);
    if (s.Mode() == core::SerializeMode::Read)
        glyph.glyph.codepoint = glyph.codepoint;
}

void SerializeKerning(ISerializer& s, FontResourceKerning& pair)
{
    KeyedScalar(s, "first", pair.first);
    KeyedScalar(s, "second", pair.second);
    KeyedScalar(s, "amount", pair.amount);
}

void SerializeRegion(ISerializer& s, FontResourceRegion& region)
{
    KeyedScalar(s, "codepoint", region.codepoint);
    KeyedScalar(s, "x", region.region.x);
    KeyedScalar(s, "y", region.region.y);
    KeyedScalar(s, "width", region.region.width);
    KeyedScalar(s, "height", region.region.height);
    KeyedScalar(s, "offsetX", region.region.offsetX);
    KeyedScalar(s, "offsetY", region.region.offsetY);
    KeyedScalar(s, "advanceX", region.region.advanceX);
}

// Values are taken over as they come: the atlas size and the texel range are not compared with the
// side data here, so a user of the entry has to do that.
void SerializeEntry(ISerializer& s, FontResourceEntry& entry)
{
    KeyedScalar(s, "pixelHeight", entry.pixelHeight);
    KeyedScalar(s, "ascent", entry.ascent);
    KeyedScalar(s, "descent", entry.descent);
    KeyedScalar(s, "lineGap", entry.lineGap);
    KeyedScalar(s, "scale", entry.scale);
    ObjectArray(s, "glyphs", entry.glyphs, [&](FontResourceGlyph& glyph) { SerializeGlyph(s, glyph); });
    ObjectArray(s, "kerning", entry.kerning, [&](FontResourceKerning& pair) { SerializeKerning(s, pair); });
    ObjectArray(s, "regions", entry.regions, [&](FontResourceRegion& region) { SerializeRegion(s, region); });
    KeyedScalar(s, "atlasWidth", entry.atlasWidth);
    KeyedScalar(s, "atlasHeight", entry.atlasHeight);
    KeyedScalar(s, "whitePixelU", entry.whitePixelU);
    KeyedScalar(s, "whitePixelV", entry.whitePixelV);
    KeyedScalar(s, "distanceFieldPixelRange", entry.distanceFieldPixelRange);
    KeyedScalar(s, "oversampleX", entry.oversampleX);
    KeyedScalar(s, "oversampleY", entry.oversampleY);
    KeyedScalar(s, "pixelOffset", entry.pixelOffset);
    KeyedScalar(s, "pixelBytes", entry.pixelBytes);
}

} // namespace

void FontResource::Serialize(ISerializer& s)
{
    core::KeyedText(s, "family", family);
    KeyedScalar(s, "pixels", pixels);
    ObjectArray(s, "entries", entries, [&](FontResourceEntry& entry) { SerializeEntry(s, entry); });
}

core::TypeInfo const& FontResource::StaticType() noexcept
{
    // Built on the first call, which the language makes thread-safe for a local static, and kept
    // for the rest of the process, so the returned reference stays valid.
    static const core::TypeData s_type =
        core::TypeBuilder<FontResource>("FontResource", "rtti::fonts", core::ISerializable::StaticType(), 2).Build();
    return s_type.info;
}

} // namespace foundation::fonts
