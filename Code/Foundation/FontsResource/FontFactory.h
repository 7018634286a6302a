// FontFactory: makes Font products from cooked font assets (a FontResource record and its side data
// "data"), at once (Create) or in two stages (DecodeStage on a resource worker, FinalizeStage on the
// main thread, which hands the decoded font on unchanged). RegisterFontResource makes the record and
// the product known to the type registry and the record to the serializable registry.
//
// A cooked font is outside input and never fails loudly (nothing is logged): a missing or foreign
// record, or one whose sizes all fail, gives a null product. A size is left out unless its atlas is
// 1 to kMaxAtlasSide texels on each side and its texel range lies inside the data and holds exactly
// width x height texels (one byte each for coverage, four for distance fields); glyph rectangles are
// taken as they are (outside the atlas they only sample its edge).
//
// Ownership: the factory keeps the allocator it was made with; every Font, and each entry's font,
// atlas and image, comes from it. Threads: BuildFont, and so DecodeStage, runs on any thread and
// touches only the asset, the allocators and its own new objects; the rest on the main thread.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/FontsResource/Font.h"
#include "Foundation/FontsResource/FontResource.h"
#include "Foundation/Resource/ResourceFactory.h"

namespace foundation::fonts {

class FontFactory final : public resource::IResourceFactory
{
public:
    // The largest atlas side a cooked size may have.
    static constexpr uint32_t kMaxAtlasSide = 16384;

    explicit FontFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}

    core::TypeInfo const* ProductType() const override { return &Font::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &FontResource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
    bool SupportsAsync() const override { return true; }
    core::RefPtr<core::Object> DecodeStage(content::Instance& instance) override;
    core::RefPtr<core::Object> FinalizeStage(resource::ResourceManager& manager,
                                             core::RefPtr<core::Object> decoded) override;

    // The Font of the asset, or null (see the top of this file).
    core::RefPtr<Font> BuildFont(const content::Instance& instance) const;
    // The Font of a record over its side data; null when no size is usable.
    core::RefPtr<Font> BuildFont(const FontResource& record, core::Span<const uint8_t> data) const;

    // The texels of a size, or an empty span when its atlas size or texel range is not usable.
    static core::Span<const uint8_t> EntryTexels(const FontResourceEntry& entry, bool distanceField,
                                                 core::Span<const uint8_t> data) noexcept;

private:
    // One cooked size as a Font entry; false when the size is left out.
    bool BuildEntry(const FontResource& record, const FontResourceEntry& entry, core::Span<const uint8_t> data,
                    Font::Entry& out) const;

    core::IAllocator& m_allocator;
};

// FontResource and Font in the global type registry's run-time domain, and a maker of empty
// FontResource records (MakeRef on the default allocator) in the global serializable registry;
// once per process.
void RegisterFontResource();

inline constexpr resource::ResourceFactoryDesc kFontFactory =
    resource::FactoryWithAllocator<Font, FontResource, FontFactory>();

} // namespace foundation::fonts
