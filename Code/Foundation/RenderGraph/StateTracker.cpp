/*
 * Records which state each mip and layer of a texture is in, switching between one value and an
 * array as writes demand. An empty m_states is what marks the uniform form, so counts of zero are
 * raised to one and the array is not built with zero entries. SetState expands the array when a
 * write differs from the uniform state; TryCollapseToUniform drops it again once the entries
 * agree.
 */
#include "Foundation/RenderGraph/StateTracker.h"

namespace foundation::rendergraph {

SubresourceStateTracker::SubresourceStateTracker(uint32_t mipCount, uint32_t layerCount, ResourceState state,
                                                 core::IAllocator& allocator)
    : m_mipCount(mipCount == 0 ? 1 : mipCount), m_layerCount(layerCount == 0 ? 1 : layerCount), m_uniform(state),
      m_states(allocator)
{
}

void SubresourceStateTracker::Reuse(uint32_t mipCount, uint32_t layerCount, ResourceState state) noexcept
{
    m_mipCount = mipCount == 0 ? 1 : mipCount;
    m_layerCount = layerCount == 0 ? 1 : layerCount;
    m_uniform = state;
    m_states.Clear();
}

ResourceState SubresourceStateTracker::GetState(uint32_t mip, uint32_t layer) const noexcept
{
    if (m_states.IsEmpty())
        return m_uniform;
    // With 4 mips, mip 1 of layer 2 is entry 9. Just this flat index is checked, so mip must be
    // below the mip count to stay in its own layer.
    const uint64_t index = uint64_t(layer) * m_mipCount + mip;
    return index < m_states.Size() ? m_states[index] : m_uniform;
}

uint32_t SubresourceStateTracker::ResolveEnd(uint32_t base, uint32_t count, uint32_t total) noexcept
{
    if (count == 0 || count == 0xFFFFFFFFu)
        return total;
    // Summed in 64 bits: base 2 with count 0xFFFFFFFE would wrap to 0 in 32 bits, but here it is
    // capped at total.
    const uint64_t end = uint64_t(base) + count;
    return end > total ? total : uint32_t(end);
}

void SubresourceStateTracker::SetState(uint32_t baseMip, uint32_t mipCount, uint32_t baseLayer, uint32_t layerCount,
                                       ResourceState state)
{
    const uint32_t mipEnd = ResolveEnd(baseMip, mipCount, m_mipCount);
    const uint32_t layerEnd = ResolveEnd(baseLayer, layerCount, m_layerCount);
    // A write over everything sets m_uniform first, so that a uniform tracker leaves at the test
    // below without building the array.
    if (baseMip == 0 && baseLayer == 0 && mipEnd >= m_mipCount && layerEnd >= m_layerCount)
        m_uniform = state;
    if (m_states.IsEmpty())
    {
        if (state == m_uniform)
            return;
        // Entries outside the written range must keep the old state: with 4 mips in state A,
        // writing B to mip 1 gives A, B, A, A.
        m_states.Resize(uint64_t(m_mipCount) * m_layerCount, m_uniform);
    }
    for (uint32_t layer = baseLayer; layer < layerEnd; ++layer)
        for (uint32_t mip = baseMip; mip < mipEnd; ++mip)
            m_states[uint64_t(layer) * m_mipCount + mip] = state;
    TryCollapseToUniform();
}

void SubresourceStateTracker::SetState(RGSubresourceRange range, ResourceState state)
{
    SetState(range.baseMipLevel, range.mipLevelCount == 0 ? 0xFFFFFFFFu : range.mipLevelCount, range.baseArrayLayer,
             range.arrayLayerCount == 0 ? 0xFFFFFFFFu : range.arrayLayerCount, state);
}

void SubresourceStateTracker::SetAll(ResourceState state) noexcept
{
    m_uniform = state;
    m_states.Clear();
}

void SubresourceStateTracker::TryCollapseToUniform() noexcept
{
    if (m_states.IsEmpty())
        return;
    for (const ResourceState s : m_states)
        if (s != m_states[0])
            return;
    // Read before Clear, which removes the entry.
    m_uniform = m_states[0];
    m_states.Clear();
}

void SubresourceStateTracker::InitFromStates(const core::Array<ResourceState>& states, ResourceState fallback)
{
    if (states.Size() != uint64_t(m_mipCount) * m_layerCount)
    {
        SetAll(fallback);
        return;
    }
    m_states = states;
    TryCollapseToUniform();
}

} // namespace foundation::rendergraph
