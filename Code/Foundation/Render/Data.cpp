/*
 * Keeps a fixed table in which a category's id is simply its index. The constructor fills in the
 * built-ins through Register, which appends and never removes, so an id stays valid once handed
 * out, and the getters check ids against m_count.
 */
#include "Foundation/Render/Data.h"

namespace foundation::render {

CategoryRegistry::CategoryRegistry() noexcept
{
    // The order must match the constants in namespace category: Opaque lands at index 0, WorldUI
    // at 9. A new built-in belongs at the end.
    Register(u8"Opaque", SortMode::FrontToBack, PassAffinity::Opaque);
    Register(u8"Masked", SortMode::FrontToBack, PassAffinity::Opaque);
    Register(u8"Transparent", SortMode::BackToFront, PassAffinity::Transparent);
    Register(u8"Sky", SortMode::FrontToBack, PassAffinity::None);
    Register(u8"Decal", SortMode::FrontToBack, PassAffinity::None);
    Register(u8"Light", SortMode::FrontToBack, PassAffinity::None);
    Register(u8"ReflectionProbe", SortMode::FrontToBack, PassAffinity::None);
    Register(u8"GUI", SortMode::BackToFront, PassAffinity::Transparent);
    Register(u8"Particle", SortMode::BackToFront, PassAffinity::Transparent);
    Register(u8"WorldUI", SortMode::BackToFront, PassAffinity::PostTonemap);
}

uint16_t CategoryRegistry::Register(core::StringView name, SortMode sort, PassAffinity affinity) noexcept
{
    for (uint16_t i = 0; i < m_count; ++i)
        if (m_entries[i].name == name)
            return i;
    // kCapacity (64) is one past the last index, so the getters answer it with their defaults.
    if (m_count == kCapacity)
        return kCapacity;
    m_entries[m_count] = Entry{name, sort, affinity};
    return m_count++;
}

SortMode CategoryRegistry::Sort(uint16_t id) const noexcept
{
    return id < m_count ? m_entries[id].sort : SortMode::FrontToBack;
}

PassAffinity CategoryRegistry::Affinity(uint16_t id) const noexcept
{
    return id < m_count ? m_entries[id].affinity : PassAffinity::None;
}

core::StringView CategoryRegistry::Name(uint16_t id) const noexcept
{
    return id < m_count ? m_entries[id].name : core::StringView();
}

CategoryRegistry& Categories() noexcept
{
    static CategoryRegistry registry;
    return registry;
}

} // namespace foundation::render
