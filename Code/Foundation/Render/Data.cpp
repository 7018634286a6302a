#include "Foundation/Render/Data.h"

#include <cmath>

namespace foundation::render {

CategoryRegistry::CategoryRegistry() noexcept
{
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

float DepthScale(float far) noexcept
{
    return far > 0.0f ? 1.0f / far : 1.0f;
}

uint32_t DepthCode(const core::Float4x4& view, core::Float3 center, float scale, SortMode sort) noexcept
{
    const float z = center.x * view.m[0][2] + center.y * view.m[1][2] + center.z * view.m[2][2] + view.m[3][2];
    float d = -z * scale;
    // Converting a NaN would give a value that spills into the state-key bits.
    if (std::isnan(d))
        return 0;
    if (d < 0.0f)
        d = 0.0f;
    else if (d > 1.0f)
        d = 1.0f;
    if (sort == SortMode::BackToFront)
        d = 1.0f - d;
    return static_cast<uint32_t>(d * 16777215.0f) & 0xFFFFFFu;
}

uint64_t SortKey(const RenderData& data, SortMode sort, uint32_t depthCode) noexcept
{
    const uint64_t state = sort == SortMode::FrontToBack ? (data.stateKey & 0xFFFFFFu) : 0u;
    return (uint64_t(data.category) << 48) | (state << 24) | (depthCode & 0xFFFFFFu);
}

} // namespace foundation::render
