/*
 * Answers requests for a font family at a pixel size from a list of cached entries, adding entries
 * when a request can't be met. A load parses a face, and CacheFont bakes its atlas, builds the
 * RGBA image and appends the entry; the first successful load of a family also records its source.
 * GetFont tries an exact entry first, then a scaled view of a distance-field atlas, then a fresh
 * bake from the recorded source, and finally the closest size. Lookups, loads and bakes share the
 * entry list and the running total of atlas bytes, which BakeSize checks against the budget before
 * packing.
 */
#include "Foundation/FontsTrueType/TrueTypeFontService.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Fonts/FontRegistry.h"
#include "Foundation/Fonts/FontViews.h"
#include "Foundation/Fonts/TextShaper.h"
#include "Foundation/FontsTrueType/TrueTypeFont.h"
#include "Foundation/FontsTrueType/TrueTypeFonts.h"
#include "Foundation/Image/ImageData.h"
#include "Foundation/Vfs/IFileSystem.h"

#include <cmath>

namespace foundation::fonts {

namespace {

constexpr float kSizeTolerance = 0.001f;
constexpr int32_t kMaxAtlasSide = 4096;

bool SameSize(float a, float b) noexcept { return std::fabs(a - b) < kSizeTolerance; }

uint8_t LowerAscii(uint8_t c) noexcept { return (c >= 'A' && c <= 'Z') ? uint8_t(c - 'A' + 'a') : c; }

// Coverage bytes plus the RGBA image of an atlas.
uint64_t AtlasCost(uint64_t width, uint64_t height) noexcept { return width * height * 5; }

// Gives the service bytes of its own, so a span passed to a load needs to stay valid only during
// that call.
core::Array<uint8_t> CopyOfBytes(core::Span<const uint8_t> bytes)
{
    core::Array<uint8_t> copy;
    copy.ResizeForOverwrite(bytes.Size());
    for (uint64_t i = 0; i < bytes.Size(); ++i)
        copy[i] = bytes[i];
    return copy;
}

} // namespace

// Entries, sources and failed sizes are all matched through this, so a family loaded as "Body" is
// found as "BODY". UTF-8 bytes of non-ASCII letters are left alone, which makes "É" and "é"
// different families.
bool FamilyEquals(core::StringView a, core::StringView b) noexcept
{
    if (a.Size() != b.Size())
        return false;
    for (uint64_t i = 0; i < a.Size(); ++i)
        if (LowerAscii(uint8_t(a.Data()[i])) != LowerAscii(uint8_t(b.Data()[i])))
            return false;
    return true;
}

TrueTypeFontService::TrueTypeFontService(core::IAllocator& allocator, vfs::IFileSystem* fileSystem,
                                         uint64_t atlasBudgetBytes)
    : m_allocator(allocator), m_fileSystem(fileSystem), m_defaultFamily(u8"Default"), m_atlasBudget(atlasBudgetBytes)
{
    // LoadFont and CacheFont go through the factories, which need the parser and baker registered.
    // Repeating the call does nothing, so several services can be constructed.
    TrueTypeFonts::Initialize();
}

TrueTypeFontService::~TrueTypeFontService()
{
    for (FontEntry* entry : m_entries)
        DeleteEntry(entry);
}

void TrueTypeFontService::DeleteEntry(FontEntry* entry)
{
    if (!entry)
        return;
    m_allocator.Delete(entry->font);
    // A scaled entry borrows the image of the entry it was made from; deleting it here too would
    // free the same image twice.
    if (!entry->sharedImage)
        m_allocator.Delete(entry->image);
    m_allocator.Delete(entry);
}

core::Status TrueTypeFontService::LoadFont(core::StringView family, core::StringView path,
                                           const FontLoadOptions& options)
{
    const core::Status status = LoadFontUnremembered(family, path, options);
    // Only a successful load leaves a source behind. The empty byte array marks it as a file,
    // which BakeSize then opens again for each further size.
    if (status)
        Remember(family, path, core::Array<uint8_t>(), options);
    return status;
}

core::Status TrueTypeFontService::LoadFontFromMemory(core::StringView family, core::Span<const uint8_t> bytes,
                                                     const FontLoadOptions& options)
{
    const core::Status status = BakeFromMemory(family, bytes, options);
    // The bytes are copied a second time: BakeFromMemory gives its own copy to the face, and this
    // one stays with the source for later sizes.
    if (status)
        Remember(family, core::StringView(), CopyOfBytes(bytes), options);
    return status;
}

core::Status TrueTypeFontService::LoadFontUnremembered(core::StringView family, core::StringView path,
                                                       const FontLoadOptions& options)
{
    // Paths are content paths: only the file system, whose roots confine them, may open them.
    if (!m_fileSystem)
        return core::ErrorCode::InvalidArgument;
    core::UniquePtr<core::IStream> stream = m_fileSystem->Open(path, core::sys::FileMode::Read);
    if (!stream || !stream->IsValid())
        return core::ErrorCode::Unknown;
    core::Result<IFont*> parsed =
        FontParserFactory::ParseFromStream(*stream, FontFileExtension(path), options, m_allocator);
    // The file is closed before the atlas is baked, and on the failure path as well.
    stream.Reset();
    if (!parsed.HasValue())
    {
        const char* reason = TrueTypeFont::LastRefusal();
        core::Logf(core::LogLevel::Warning, u8"Fonts", u8"font \"{}\" refused: {}", core::EscapeForLog(path),
                   reason ? reason : "not a font this service reads");
        return parsed.Error();
    }
    return CacheFont(family, parsed.Value(), options);
}

// Builds the face directly instead of going through the parser factory, as there is no file
// extension to choose a parser by. The face belongs to this method until CacheFont takes it over,
// so only a failed Initialize deletes it here.
core::Status TrueTypeFontService::BakeFromMemory(core::StringView family, core::Span<const uint8_t> bytes,
                                                 const FontLoadOptions& options)
{
    // Initialize consumes its array, while BakeSize passes a span over a source's stored bytes
    // that must survive for the next size.
    core::Array<uint8_t> copy = CopyOfBytes(bytes);
    TrueTypeFont* face = m_allocator.New<TrueTypeFont>();
    if (!face)
        return core::ErrorCode::OutOfMemory;
    const core::Status status = face->Initialize(std::move(copy), options.pixelHeight);
    if (!status)
    {
        const char* reason = TrueTypeFont::LastRefusal();
        core::Logf(core::LogLevel::Warning, u8"Fonts", u8"font \"{}\" refused: {}", core::EscapeForLog(family),
                   reason ? reason : "out of memory");
        m_allocator.Delete(face);
        return status;
    }
    return CacheFont(family, face, options);
}

void TrueTypeFontService::Remember(core::StringView family, core::StringView path, core::Array<uint8_t>&& bytes,
                                   const FontLoadOptions& options)
{
    // The first source of a family wins. Loading "Body" at 16 and then at 32 caches both sizes,
    // but other sizes are baked from the source and options of the first load.
    for (const FamilySource& source : m_sources)
        if (FamilyEquals(source.family, family))
            return;
    FamilySource& source = m_sources.EmplaceBack();
    source.family = core::String(family);
    source.path = core::String(path);
    source.bytes = std::move(bytes);
    source.options = options;
}

// The font is deleted on every failing path, so callers must not touch it after an error.
core::Status TrueTypeFontService::CacheFont(core::StringView family, IFont* font, const FontLoadOptions& options)
{
    core::Result<IFontAtlas*> baked = FontAtlasBakerFactory::Bake(*font, options, m_allocator);
    if (!baked.HasValue())
    {
        m_allocator.Delete(font);
        // The baker's code is passed on unchanged because BakeSize looks for AlreadyExists to
        // retry with a larger atlas.
        return baked.Error();
    }
    IFontAtlas* atlas = baked.Value();
    image::ImageData* image = nullptr;
    // A distance-field atlas is shown as it is, so it must hold a whole RGBA image: fewer bytes
    // would have the renderer read past them.
    if (atlas->Mode() == AtlasMode::DistanceField)
    {
        // The product is computed in 64 bits. A 512 by 512 atlas needs 1,048,576 bytes; with fewer
        // the image stays null and the load fails below.
        if (atlas->PixelData().Size() >= uint64_t(atlas->Width()) * atlas->Height() * 4)
            image = m_allocator.New<image::OwnedImageData>(atlas->Width(), atlas->Height(), image::PixelFormat::RGBA8,
                                                           atlas->PixelData(), image::ImageColorSpace::Linear);
    }
    else
        image = FontAtlasTexture::ExpandR8ToRGBA8(atlas, m_allocator);
    // Each allocation is attempted only if the one before it succeeded, so the single test of the
    // entry covers the whole chain, a null image included.
    TrueTypeTextShaper* shaper = image ? m_allocator.New<TrueTypeTextShaper>() : nullptr;
    CachedFont* bundle = shaper ? m_allocator.New<CachedFont>(m_allocator, font, atlas, shaper) : nullptr;
    FontEntry* entry = bundle ? m_allocator.New<FontEntry>() : nullptr;
    if (!entry)
    {
        if (bundle)
            m_allocator.Delete(bundle); // takes the face, atlas and shaper with it
        else
        {
            m_allocator.Delete(shaper);
            m_allocator.Delete(atlas);
            m_allocator.Delete(font);
        }
        // The image is not part of the bundle, so it is freed separately whichever branch ran.
        m_allocator.Delete(image);
        return core::ErrorCode::NotFound;
    }
    entry->family = core::String(family);
    entry->size = options.pixelHeight;
    entry->font = bundle;
    entry->image = image;
    entry->atlasBytes = AtlasCost(atlas->Width(), atlas->Height());
    m_atlasBytes += entry->atlasBytes;
    m_entries.PushBack(entry);
    // The first font cached becomes the fallback for unknown families and also sets the reported
    // default family.
    if (!m_defaultFont)
    {
        m_defaultFont = bundle;
        m_defaultFamily = core::String(family);
    }
    return core::Status();
}

// Changes only the reported name; the font GetFont falls back to stays the first one cached. Call
// it after the first load, which writes the name itself.
void TrueTypeFontService::SetDefaultFamily(core::StringView family) { m_defaultFamily = core::String(family); }

// Scaled entries count too, so a size synthesized once is found here next time. If a size was
// loaded twice, the earlier entry is returned.
FontEntry* TrueTypeFontService::FindExact(core::StringView family, float size) const
{
    for (FontEntry* entry : m_entries)
        if (FamilyEquals(entry->family, family) && SameSize(entry->size, size))
            return entry;
    return nullptr;
}

FontEntry* TrueTypeFontService::FindClosest(core::StringView family, float size) const
{
    FontEntry* best = nullptr;
    float bestDistance = 3.4e38f;
    for (FontEntry* entry : m_entries)
    {
        // Scaled entries are skipped so that a new view is built over a baked face and atlas, not
        // over another view.
        if (entry->sharedImage || !FamilyEquals(entry->family, family))
            continue;
        const float distance = std::fabs(entry->size - size);
        // A tie keeps the earlier entry: with 16 cached before 24, a request for 20 is 4 away from
        // both and gets 16.
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = entry;
        }
    }
    return best;
}

CachedFont* TrueTypeFontService::GetFont(core::StringView family, float size)
{
    if (m_entries.IsEmpty())
        return m_defaultFont;
    if (FontEntry* exact = FindExact(family, size))
        return exact->font;
    FontEntry* closest = FindClosest(family, size);
    if (!closest)
        return m_defaultFont;
    if (closest->font->atlas && closest->font->atlas->Mode() == AtlasMode::DistanceField && size != closest->size)
        return SynthesizeScaled(*closest, family, size);
    if (CachedFont* baked = BakeSize(family, size))
        return baked;
    return closest->font;
}

CachedFont* TrueTypeFontService::BakeSize(core::StringView family, float size)
{
    const FamilySource* source = nullptr;
    for (const FamilySource& candidate : m_sources)
        if (FamilyEquals(candidate.family, family))
        {
            source = &candidate;
            break;
        }
    // Distance-field families are resized by SynthesizeScaled, not by packing a new atlas.
    if (!source || source->options.distanceField)
        return nullptr;
    // Rounding to whole pixels between 4 and 256 limits how many atlases a family can cause: 12.5
    // becomes 13, 300 becomes 256.
    float s = std::round(size);
    s = s < 4.0f ? 4.0f : (s > 256.0f ? 256.0f : s);
    if (FontEntry* existing = FindExact(family, s))
        return existing->font;
    // Both values went through the rounding above, so comparing the floats exactly is enough.
    for (const FailedSize& failed : m_failedSizes)
        if (FamilyEquals(failed.family, family) && failed.size == s)
            return nullptr;

    FontLoadOptions options = source->options;
    options.pixelHeight = s;
    // Small sizes take finer oversampling in the same atlas side: the glyphs are smaller, and the
    // filtered magnification of a coarse oversampling blurs thin stems noticeably at these sizes.
    if (s < 20.0f && options.oversampleX == 2 && options.oversampleY == 2)
        options.oversampleX = options.oversampleY = 3;
    // The side grows with the glyphs but is not reduced for smaller sizes. A source of 16 pixels
    // in a 512 by 512 atlas asked for 40 gives ratio 2.5 and needs 1280, so the side doubles from
    // 512 to 1024 to 2048. The divisor is at least 1, which avoids dividing by zero.
    const float ratio = s / (source->options.pixelHeight > 1.0f ? source->options.pixelHeight : 1.0f);
    const float needed = float(source->options.atlasWidth) * (ratio > 1.0f ? ratio : 1.0f);
    int32_t side = source->options.atlasWidth > source->options.atlasHeight ? source->options.atlasWidth
                                                                            : source->options.atlasHeight;
    while (side <= kMaxAtlasSide - 1 && needed > float(side))
        side *= 2;

    // Baking adds entries, never sources, so the source stays where it is.
    const core::StringView sourcePath = source->path;
    const core::Span<const uint8_t> sourceBytes(source->bytes.Data(), source->bytes.Size());
    // The budget is tested again for each doubled side, as the cost quadruples: 5,242,880 bytes at
    // 1024, 20,971,520 at 2048. A refusal for budget is not recorded as a failed size.
    for (;;)
    {
        // Past the budget a new size is not baked: the caller answers with the closest one.
        if (m_atlasBytes + AtlasCost(uint64_t(side), uint64_t(side)) > m_atlasBudget)
            return nullptr;
        options.atlasWidth = options.atlasHeight = side;
        core::Status status = core::ErrorCode::NotFound;
        if (!sourceBytes.IsEmpty())
            status = BakeFromMemory(family, sourceBytes, options);
        else if (!sourcePath.IsEmpty())
            status = LoadFontUnremembered(family, sourcePath, options);
        else
            return nullptr;
        if (status)
        {
            // CacheFont stored the entry under the rounded size, so the search uses that and not
            // the requested one.
            FontEntry* entry = FindExact(family, s);
            return entry ? entry->font : nullptr;
        }
        if (status == core::ErrorCode::AlreadyExists && side < kMaxAtlasSide)
        {
            // AlreadyExists is the baker's answer when the glyphs do not fit. CacheFont has
            // deleted the face by then, so the next round parses the source again.
            side *= 2;
            continue;
        }
        // A size that cannot be baked is not packed again on every request.
        FailedSize& failed = m_failedSizes.EmplaceBack();
        failed.family = core::String(family);
        failed.size = s;
        return nullptr;
    }
}

// Adds an entry that owns two views and a shaper but no pixels, so it leaves the atlas total
// unchanged. The size is stored unrounded, which lets FindExact return it for the same request. If
// memory runs out, the caller gets the unscaled font.
CachedFont* TrueTypeFontService::SynthesizeScaled(FontEntry& entry, core::StringView family, float size)
{
    ScaledFontView* view = m_allocator.New<ScaledFontView>(*entry.font->font, size);
    ScaledFontAtlasView* atlas = view ? m_allocator.New<ScaledFontAtlasView>(*entry.font->atlas, view->Scale()) : nullptr;
    TrueTypeTextShaper* shaper = atlas ? m_allocator.New<TrueTypeTextShaper>() : nullptr;
    CachedFont* bundle = shaper ? m_allocator.New<CachedFont>(m_allocator, view, atlas, shaper) : nullptr;
    FontEntry* scaled = bundle ? m_allocator.New<FontEntry>() : nullptr;
    if (!scaled)
    {
        if (bundle)
            m_allocator.Delete(bundle);
        else
        {
            m_allocator.Delete(shaper);
            m_allocator.Delete(atlas);
            m_allocator.Delete(view);
        }
        return entry.font;
    }
    scaled->family = core::String(family);
    scaled->size = size;
    scaled->font = bundle;
    scaled->image = entry.image;
    scaled->sharedImage = true;
    m_entries.PushBack(scaled);
    return bundle;
}

// Matches by pointer, so a font this service did not cache gives null. The image stays owned by
// its entry.
image::ImageData* TrueTypeFontService::GetAtlasTexture(CachedFont* cachedFont)
{
    for (FontEntry* entry : m_entries)
        if (entry->font == cachedFont)
            return entry->image;
    return nullptr;
}

image::ImageData* TrueTypeFontService::GetAtlasTexture(core::StringView family, float size)
{
    // Called for its effect: it may add the entry that the searches below then find. After a bake
    // for 31.6 the exact search misses and the closest one finds 32.
    GetFont(family, size);
    if (m_entries.IsEmpty())
        return nullptr;
    if (FontEntry* exact = FindExact(family, size))
        return exact->image;
    if (FontEntry* closest = FindClosest(family, size))
        return closest->image;
    return m_defaultFont ? GetAtlasTexture(m_defaultFont) : nullptr;
}

} // namespace foundation::fonts
