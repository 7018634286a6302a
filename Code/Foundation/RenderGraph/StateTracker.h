// SubresourceStateTracker: the resource state of every mip level and array layer of one texture,
// kept as a single value while all subresources agree and as a layer-major array (entry of
// (mip, layer) at layer x mip count + mip) only while they differ.
//
// Owned by the barrier solver, one per texture per recorded frame. Main thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/RenderGraph/Types.h"

#include <cstdint>

namespace foundation::rendergraph {

class SubresourceStateTracker
{
public:
    // Counts of 0 become 1.
    SubresourceStateTracker(uint32_t mipCount, uint32_t layerCount, ResourceState state,
                            core::IAllocator& allocator = core::DefaultAllocator());

    // As if newly made, keeping the storage of the per-subresource array.
    void Reuse(uint32_t mipCount, uint32_t layerCount, ResourceState state) noexcept;

    uint32_t MipCount() const noexcept { return m_mipCount; }
    uint32_t LayerCount() const noexcept { return m_layerCount; }
    bool IsUniform() const noexcept { return m_states.IsEmpty(); }
    ResourceState UniformState() const noexcept { return m_uniform; }
    // The uniform state for a uniform tracker or an index outside the array.
    ResourceState GetState(uint32_t mip, uint32_t layer) const noexcept;

    // `total` for a count of 0 or all ones, else base + count capped at `total`.
    static uint32_t ResolveEnd(uint32_t base, uint32_t count, uint32_t total) noexcept;

    void SetState(uint32_t baseMip, uint32_t mipCount, uint32_t baseLayer, uint32_t layerCount, ResourceState state);
    // A zero count in the range means up to the last one.
    void SetState(RGSubresourceRange range, ResourceState state);
    void SetAll(ResourceState state) noexcept;
    void TryCollapseToUniform() noexcept;
    // The per-subresource array; empty for a uniform tracker.
    core::Array<ResourceState> CopyStates() const { return m_states; }
    // Takes the states when there are exactly mip count x layer count of them, else SetAll(fallback).
    void InitFromStates(const core::Array<ResourceState>& states, ResourceState fallback);

private:
    uint32_t m_mipCount;
    uint32_t m_layerCount;
    ResourceState m_uniform;
    core::Array<ResourceState> m_states;
};

} // namespace foundation::rendergraph
