// Font: the run-time product of a cooked font asset, as the game UI receives it (its default font and
// its extra fonts): a family and, per usable cooked size, a baked font, its glyph atlas and the RGBA
// image uploaded for that atlas. Made by FontFactory (FontFactory.h).
//
// Ownership: an entry owns its three objects (made on the factory's allocator) and destroys the
// image, then the atlas, then the font. Threads: a Font is immutable once made and may be read from
// any thread; it is used on the main thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/FontsCoverage/BakedFont.h"
#include "Foundation/Image/ImageData.h"

namespace foundation::fonts {

class Font final : public core::Object
{
public:
    struct Entry
    {
        float pixelHeight = 0.0f;
        // Declared in this order so that the image goes first, then the atlas, then the font.
        core::UniquePtr<BakedFont> font;
        core::UniquePtr<IFontAtlas> atlas;
        core::UniquePtr<image::OwnedImageData> image;
    };

    Font() = default;
    // The entry array on `allocator`.
    explicit Font(core::IAllocator& allocator) noexcept : m_entries(allocator) {}

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Font" in "rtti::fonts", base Object, data version 0.
    static core::TypeInfo const& StaticType() noexcept;

    // Copies the text.
    void SetFamily(core::StringView family) { m_family = core::String(family); }
    core::StringView Family() const noexcept { return m_family.GetView(); }

    // Moves the entry to the end.
    void AddEntry(Entry&& entry) { m_entries.PushBack(static_cast<Entry&&>(entry)); }
    uint64_t EntryCount() const noexcept { return m_entries.Size(); }
    // An index past the end is a contract violation.
    const Entry& EntryAt(uint64_t index) const;
    // The entry whose pixel height differs least from `pixelHeight`, the first of equals; null
    // without entries.
    const Entry* ClosestEntry(float pixelHeight) const noexcept;

private:
    core::String m_family;
    core::Array<Entry> m_entries;
};

} // namespace foundation::fonts
