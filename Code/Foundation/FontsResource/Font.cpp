/*
 * Describes Font to the reflection system and picks the baked size nearest a requested height by
 * scanning the entries.
 */
#include "Foundation/FontsResource/Font.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <cmath>

namespace foundation::fonts {

core::TypeInfo const& Font::StaticType() noexcept
{
    static const core::TypeData s_type = core::TypeBuilder<Font>("Font", "rtti::fonts", core::Object::StaticType()).Build();
    return s_type.info;
}

const Font::Entry& Font::EntryAt(uint64_t index) const
{
    return m_entries[index];
}

const Font::Entry* Font::ClosestEntry(float pixelHeight) const noexcept
{
    const Entry* best = nullptr;
    float bestDistance = 0.0f;
    for (const Entry& entry : m_entries)
    {
        const float distance = std::fabs(entry.pixelHeight - pixelHeight);
        // The strict comparison keeps the earlier entry on a tie: with 16 then 24 stored, a
        // request for 20 returns 16.
        if (!best || distance < bestDistance)
        {
            best = &entry;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace foundation::fonts
