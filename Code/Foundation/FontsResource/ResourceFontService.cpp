/*
 * Answers font requests from a flat list of entries, one per baked size plus the scaled sizes made
 * on demand. GetFont looks for an exact entry, then for the nearest baked size, and for a
 * distance-field atlas goes on to SynthesizedFor, which rounds the size and reuses or makes a
 * scaled entry. The list can grow during a request, so a pointer or reference to an Entry must not
 * be used after a new one is pushed; the CachedFont pointers inside are separate allocations and
 * stay put.
 */
#include "Foundation/FontsResource/ResourceFontService.h"

#include "Foundation/Fonts/FontViews.h"
#include "Foundation/Fonts/TextShaper.h"

#include <cmath>
#include <cstring>

namespace foundation::fonts {

namespace {

bool SameFamily(const core::String& a, core::StringView b) noexcept
{
    // The sizes are compared first so that memcmp sees equal lengths, and two empty names match
    // without handing it a pointer that may be null.
    return a.Size() == b.Size() && (b.Size() == 0 || std::memcmp(a.Data(), b.Data(), b.Size()) == 0);
}

// Sizes come from float arithmetic, so 16.0005 still counts as 16; 16.002 does not.
bool IsExact(float pixelHeight, float size) noexcept
{
    return std::fabs(pixelHeight - size) < 0.001f;
}

} // namespace

ResourceFontService::ResourceFontService(core::IAllocator& allocator) noexcept
    : m_allocator(allocator), m_entries(allocator), m_fonts(allocator)
{
}

ResourceFontService::~ResourceFontService()
{
    // Entries go before the fonts: the cached fonts of baked sizes borrow from the Font products
    // that m_fonts keeps alive.
    DestroyEntries();
    m_defaultFamily.Clear();
    m_fonts.Destroy();
}

void ResourceFontService::DestroyEntries() noexcept
{
    for (Entry& entry : m_entries)
    {
        if (!entry.synthesized)
        {
            // The baked font and atlas belong to the Font product.
            entry.cachedFont->font = nullptr;
            entry.cachedFont->atlas = nullptr;
        }
        // What is still attached goes with the cached font: the shaper of a baked size, the views
        // and shaper of a synthesized one.
        m_allocator.Delete(entry.cachedFont);
    }
    m_entries.Destroy();
}

void ResourceFontService::Clear()
{
    DestroyEntries();
    m_defaultFamily.Clear();
}

void ResourceFontService::AddFont(const Font* font)
{
    if (!font)
        return;
    // This reference keeps the raw font, atlas and image pointers stored below valid after the
    // caller lets go of its own.
    m_fonts.PushBack(core::RefPtr<Font>(const_cast<Font*>(font)));
    for (uint64_t i = 0; i < font->EntryCount(); ++i)
    {
        const Font::Entry& cooked = font->EntryAt(i);
        ITextShaper* shaper = m_allocator.New<TrueTypeTextShaper>();
        CachedFont* cached = m_allocator.New<CachedFont>(m_allocator, cooked.font.Get(), cooked.atlas.Get(), shaper);
        if (!cached)
        {
            m_allocator.Delete(shaper);
            continue;
        }
        m_entries.PushBack(Entry{core::String(font->Family()), cooked.pixelHeight, cached, cooked.image.Get(), false});
    }
    if (font->EntryCount() != 0 && m_defaultFamily.IsEmpty())
        m_defaultFamily = core::String(font->Family());
}

const ResourceFontService::Entry* ResourceFontService::FindExact(core::StringView family, float size) const noexcept
{
    for (const Entry& entry : m_entries)
        if (SameFamily(entry.family, family) && IsExact(entry.pixelHeight, size))
            return &entry;
    return nullptr;
}

const ResourceFontService::Entry* ResourceFontService::FindClosest(core::StringView family, float size) const noexcept
{
    const Entry* best = nullptr;
    float bestDistance = 0.0f;
    for (const Entry& entry : m_entries)
    {
        // Synthesized entries are passed over, so a scaled view is built on a baked size and not
        // on another view.
        if (entry.synthesized || !SameFamily(entry.family, family))
            continue;
        const float distance = std::fabs(entry.pixelHeight - size);
        // The strict comparison keeps the earlier entry on a tie: for a request of 14 with 12 and
        // 16 added in that order, 12 wins.
        if (!best || distance < bestDistance)
        {
            best = &entry;
            bestDistance = distance;
        }
    }
    return best;
}

const ResourceFontService::Entry* ResourceFontService::FindClosestWithFallback(core::StringView family,
                                                                               float size) const noexcept
{
    if (const Entry* entry = FindClosest(family, size))
        return entry;
    return FindClosest(m_defaultFamily.GetView(), size);
}

CachedFont* ResourceFontService::GetFont(core::StringView family, float size)
{
    if (m_entries.IsEmpty())
        return nullptr;
    if (const Entry* exact = FindExact(family, size))
        return exact->cachedFont;
    const Entry* chosen = FindClosestWithFallback(family, size);
    if (!chosen)
        return nullptr;
    if (chosen->cachedFont->atlas && chosen->cachedFont->atlas->Mode() == AtlasMode::DistanceField &&
        chosen->pixelHeight != size)
        return SynthesizedFor(*chosen, size);
    return chosen->cachedFont;
}

CachedFont* ResourceFontService::SynthesizedFor(const Entry& base, float size)
{
    // A request for 13.3 gives 106.4 eighths, rounded to 106, so the entry is made at 13.25.
    const float quantised = std::round(size * kSynthesizedSizeSteps) / kSynthesizedSizeSteps;
    // Rounding can land on the baked size itself: 16.04 becomes 16, and a base of 16 then needs no
    // view.
    if (base.pixelHeight == quantised)
        return base.cachedFont;
    const Entry* nearest = nullptr;
    float nearestDistance = 0.0f;
    uint32_t synthesized = 0;
    for (const Entry& entry : m_entries)
    {
        if (!entry.synthesized || !SameFamily(entry.family, base.family.GetView()))
            continue;
        ++synthesized;
        const float distance = std::fabs(entry.pixelHeight - quantised);
        if (!nearest || distance < nearestDistance)
        {
            nearest = &entry;
            nearestDistance = distance;
        }
    }
    // Below the cap a kept size is reused only when it matches the rounded one; at the cap the
    // nearest one answers whatever its distance.
    if (nearest && (nearestDistance < 0.001f || synthesized >= kMaxSynthesizedPerFamily))
        return nearest->cachedFont;
    // `base` lives in the entry array, which the new entry may move.
    CachedFont* const fallback = base.cachedFont;
    CachedFont* made = SynthesizeScaled(base, quantised);
    return made ? made : fallback;
}

CachedFont* ResourceFontService::SynthesizeScaled(const Entry& base, float size)
{
    if (!base.cachedFont || !base.cachedFont->font || !base.cachedFont->atlas)
        return nullptr;
    ScaledFontView* font = m_allocator.New<ScaledFontView>(*base.cachedFont->font, size);
    // Each allocation is tried only if the one before it worked, so the single test of `cached`
    // covers a failure at any step.
    ScaledFontAtlasView* atlas = font ? m_allocator.New<ScaledFontAtlasView>(*base.cachedFont->atlas, font->Scale())
                                      : nullptr;
    ITextShaper* shaper = atlas ? m_allocator.New<TrueTypeTextShaper>() : nullptr;
    CachedFont* cached = shaper ? m_allocator.New<CachedFont>(m_allocator, font, atlas, shaper) : nullptr;
    if (!cached)
    {
        m_allocator.Delete(shaper);
        m_allocator.Delete(atlas);
        m_allocator.Delete(font);
        return nullptr;
    }
    // Made before the push, which may move the array `base` lives in.
    Entry entry{core::String(base.family.GetView()), size, cached, base.image, true};
    m_entries.PushBack(static_cast<Entry&&>(entry));
    return cached;
}

image::ImageData* ResourceFontService::GetAtlasTexture(CachedFont* cachedFont)
{
    if (!cachedFont)
        return nullptr;
    for (const Entry& entry : m_entries)
        if (entry.cachedFont == cachedFont)
            return entry.image;
    return nullptr;
}

image::ImageData* ResourceFontService::GetAtlasTexture(core::StringView family, float size)
{
    const Entry* entry = FindClosestWithFallback(family, size);
    return entry ? entry->image : nullptr;
}

} // namespace foundation::fonts
