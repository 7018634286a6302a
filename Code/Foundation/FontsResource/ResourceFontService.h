// ResourceFontService: the IFontService over cooked fonts. It hands out the sizes of the Font
// products added to it: a coverage font at its nearest cooked size, unscaled; a distance-field font
// at the requested size through scaled views of its nearest cooked size, made on first request and
// kept. Family names compare byte for byte (letter case counts); a family without entries falls back
// to the default family, and a service without a usable entry answers null. Nothing is logged.
//
// Synthesized sizes are quantised to 1/8 pixel and at most kMaxSynthesizedPerFamily are kept per
// family; past that, the kept synthesized size nearest the request answers, so a size animated
// every frame cannot grow the service without bound.
//
// Ownership: the service owns every CachedFont it hands out (and, for synthesized sizes, their views
// and shapers) until it is cleared or destroyed; base sizes borrow the Font's baked font and atlas,
// and images always belong to the Font, which the service keeps referenced until it is destroyed.
// Threads: main thread only, no locks.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/FontsResource/Font.h"

namespace foundation::fonts {

class ResourceFontService final : public IFontService
{
public:
    static constexpr uint32_t kMaxSynthesizedPerFamily = 256;
    // Synthesized sizes are multiples of 1 / kSynthesizedSizeSteps pixels.
    static constexpr float kSynthesizedSizeSteps = 8.0f;

    struct Entry
    {
        core::String family;
        float pixelHeight = 0.0f;
        CachedFont* cachedFont = nullptr;
        image::ImageData* image = nullptr; // the Font's
        bool synthesized = false;
    };

    explicit ResourceFontService(core::IAllocator& allocator) noexcept;
    ~ResourceFontService() override;
    ResourceFontService(const ResourceFontService&) = delete;
    ResourceFontService& operator=(const ResourceFontService&) = delete;

    using IFontService::GetFont;
    // The exact size (base or synthesized), else the nearest base size of the family, else of the
    // default family; a distance-field size other than the request is presented through a
    // synthesized entry. Null when nothing matches.
    CachedFont* GetFont(core::StringView family, float size) override;
    // The image of the entry holding `cachedFont` (a synthesized one shares its base's); null for a
    // font not handed out here.
    image::ImageData* GetAtlasTexture(CachedFont* cachedFont) override;
    // The image of the nearest base size (family, then default family), without synthesis.
    image::ImageData* GetAtlasTexture(core::StringView family, float size) override;
    // Frees nothing: handed-out fonts stay valid until Clear or destruction.
    void ReleaseFont(CachedFont*) override {}
    core::StringView DefaultFontFamily() const override { return m_defaultFamily.GetView(); }

    // Keeps a reference to the font (also one without entries) and adds its sizes in order; the
    // default family becomes the font's family while it is empty. Null does nothing.
    void AddFont(const Font* font);
    void SetDefaultFamily(core::StringView family) { m_defaultFamily = core::String(family); }
    // Destroys every entry and empties the default family; the added fonts stay referenced.
    void Clear();

    // The first entry of the family within 0.001 of `size`, or null.
    const Entry* FindExact(core::StringView family, float size) const noexcept;
    // The nearest base entry of the family (the first of equals), or null.
    const Entry* FindClosest(core::StringView family, float size) const noexcept;
    // A new synthesized entry presenting `base` at `size`; null when it cannot be made.
    CachedFont* SynthesizeScaled(const Entry& base, float size);

    core::Span<const Entry> Entries() const noexcept { return {m_entries.Data(), m_entries.Size()}; }

private:
    // FindClosest of the family, else of the default family.
    const Entry* FindClosestWithFallback(core::StringView family, float size) const noexcept;
    // A distance-field size for a request its base does not have exactly.
    CachedFont* SynthesizedFor(const Entry& base, float size);
    void DestroyEntries() noexcept;

    core::IAllocator& m_allocator;
    core::Array<Entry> m_entries;
    core::Array<core::RefPtr<Font>> m_fonts;
    core::String m_defaultFamily;
};

} // namespace foundation::fonts
