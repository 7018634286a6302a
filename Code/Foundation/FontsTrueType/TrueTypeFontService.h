// The font service over TrueType and OpenType faces: families loaded from files (through the
// service's file system) or from memory, each size baked on demand from the family's source into
// its own atlas with the RGBA image the renderer uploads. Requests for a family it lacks fall back
// to the first font it cached. Main (UI) thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Fonts/FontInterfaces.h"

namespace foundation::vfs {
class IFileSystem;
}

namespace foundation::image {
class ImageData;
}

namespace foundation::fonts {

// Equal byte length; ASCII letters compare without case, every other byte exactly.
bool FamilyEquals(core::StringView a, core::StringView b) noexcept;

// One family at one size.
struct FontEntry
{
    core::String family;
    float size = 0.0f;
    CachedFont* font = nullptr;
    image::ImageData* image = nullptr;
    bool sharedImage = false; // a scaled entry showing the image of the entry it scales
    uint64_t atlasBytes = 0;  // coverage and image bytes this entry holds against the budget
};

// Where a family's bytes come from, kept for baking further sizes.
struct FamilySource
{
    core::String family;
    core::String path;          // empty for a source in memory
    core::Array<uint8_t> bytes; // empty for a file
    FontLoadOptions options;    // of the family's first load
};

class TrueTypeFontService final : public IFontService
{
public:
    // What baked atlases may hold together (coverage plus RGBA image) before further sizes are
    // answered with the closest size already baked.
    static constexpr uint64_t kDefaultAtlasBudget = uint64_t(256) << 20;

    // Font paths are opened only through `fileSystem`, whose roots confine them; without one only
    // memory loads work.
    TrueTypeFontService(core::IAllocator& allocator, vfs::IFileSystem* fileSystem,
                        uint64_t atlasBudgetBytes = kDefaultAtlasBudget);
    ~TrueTypeFontService() override;
    TrueTypeFontService(const TrueTypeFontService&) = delete;
    TrueTypeFontService& operator=(const TrueTypeFontService&) = delete;

    core::Status LoadFont(core::StringView family, core::StringView path, const FontLoadOptions& options);
    core::Status LoadFontFromMemory(core::StringView family, core::Span<const uint8_t> bytes,
                                    const FontLoadOptions& options);
    core::Status LoadFontUnremembered(core::StringView family, core::StringView path, const FontLoadOptions& options);
    core::Status BakeFromMemory(core::StringView family, core::Span<const uint8_t> bytes,
                                const FontLoadOptions& options);
    void Remember(core::StringView family, core::StringView path, core::Array<uint8_t>&& bytes,
                  const FontLoadOptions& options);
    // Bakes the atlas of a parsed face and adds its entry; takes `font` over.
    core::Status CacheFont(core::StringView family, IFont* font, const FontLoadOptions& options);
    void SetDefaultFamily(core::StringView family);

    using IFontService::GetFont;
    CachedFont* GetFont(core::StringView family, float size) override;
    image::ImageData* GetAtlasTexture(CachedFont* cachedFont) override;
    image::ImageData* GetAtlasTexture(core::StringView family, float size) override;
    void ReleaseFont(CachedFont*) override {}
    core::StringView DefaultFontFamily() const override { return m_defaultFamily; }

    FontEntry* FindExact(core::StringView family, float size) const;
    FontEntry* FindClosest(core::StringView family, float size) const;
    CachedFont* BakeSize(core::StringView family, float size);
    CachedFont* SynthesizeScaled(FontEntry& entry, core::StringView family, float size);
    void DeleteEntry(FontEntry* entry);

    core::Span<FontEntry* const> Entries() const noexcept { return {m_entries.Data(), m_entries.Size()}; }
    uint64_t AtlasBytes() const noexcept { return m_atlasBytes; }

private:
    struct FailedSize
    {
        core::String family;
        float size = 0.0f;
    };

    core::IAllocator& m_allocator;
    vfs::IFileSystem* m_fileSystem;
    core::Array<FontEntry*> m_entries;
    core::Array<FamilySource> m_sources;
    core::String m_defaultFamily;
    CachedFont* m_defaultFont = nullptr;
    uint64_t m_atlasBudget;
    uint64_t m_atlasBytes = 0;
    core::Array<FailedSize> m_failedSizes; // rounded sizes whose bake failed: never packed again
};

} // namespace foundation::fonts
