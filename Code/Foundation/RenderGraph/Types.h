// The value types every part of the render graph shares: resource and pass handles, subresource
// ranges, access kinds with their read/write character and resource state, colour target records
// and the small enumerations of passes and resources.
//
// Plain values only: no ownership, no state beyond the record itself. Main thread only, like the
// whole graph.
#pragma once

#include "Foundation/Rhi/Rhi.h"

#include <cstdint>

namespace foundation::rendergraph {

using rhi::ClearColor;
using rhi::LoadOp;
using rhi::ResourceState;
using rhi::StoreOp;

// Low 32 bits: the slot index in the graph's resource table; high 32 bits: the generation the
// slot's occupant was given. Lookups other than RenderGraph::Resolve compare both.
struct RGHandle
{
    static constexpr uint32_t kInvalidIndex = 0xFFFFFFFFu;

    uint64_t value = kInvalidIndex;

    constexpr RGHandle() noexcept = default;
    constexpr explicit RGHandle(uint64_t raw) noexcept : value(raw) {}
    constexpr RGHandle(uint32_t index, uint32_t generation) noexcept
        : value(uint64_t(index) | (uint64_t(generation) << 32))
    {
    }

    constexpr uint32_t Index() const noexcept { return uint32_t(value); }
    constexpr uint32_t Generation() const noexcept { return uint32_t(value >> 32); }
    // Only says the index is not the "no resource" index; the table decides the rest.
    constexpr bool IsValid() const noexcept { return Index() != kInvalidIndex; }
    constexpr bool operator==(const RGHandle&) const noexcept = default;

    static constexpr RGHandle Invalid() noexcept { return RGHandle(); }
};

// An index into the graph's pass list, in declaration order.
using PassHandle = uint32_t;
inline constexpr PassHandle kInvalidPass = 0xFFFFFFFFu;

// A count of 0 means from the base to the last one; the all-zero range is the whole resource.
struct RGSubresourceRange
{
    uint32_t baseMipLevel = 0;
    uint32_t mipLevelCount = 0;
    uint32_t baseArrayLayer = 0;
    uint32_t arrayLayerCount = 0;

    constexpr bool IsWhole() const noexcept
    {
        return baseMipLevel == 0 && mipLevelCount == 0 && baseArrayLayer == 0 && arrayLayerCount == 0;
    }
    constexpr bool operator==(const RGSubresourceRange&) const noexcept = default;

    static constexpr RGSubresourceRange Whole() noexcept { return {}; }
    static constexpr RGSubresourceRange Mip(uint32_t mip) noexcept { return {mip, 1, 0, 0}; }
};

// What a pass does with a resource. The numbering is fixed: tables and tools key on it.
enum class RGAccessKind : uint8_t
{
    ReadTexture = 0,
    ReadBuffer = 1,
    ReadDepth = 2,
    CopySrc = 3,
    SampleDepth = 4,
    ColorWrite = 5,
    DepthWrite = 6,
    WriteStorage = 7,
    CopyDst = 8,
    RWStorage = 9,
    DepthRW = 10,
    ColorRW = 11,
};
inline constexpr uint32_t kAccessKindCount = 12;

// False, false and Undefined for a value outside the enumeration.
bool AccessReads(RGAccessKind kind) noexcept;
bool AccessWrites(RGAccessKind kind) noexcept;
ResourceState AccessState(RGAccessKind kind) noexcept;

struct RGResourceAccess
{
    RGHandle handle;
    RGAccessKind kind = RGAccessKind::ReadTexture;
    RGSubresourceRange range;

    bool IsRead() const noexcept { return AccessReads(kind); }
    bool IsWrite() const noexcept { return AccessWrites(kind); }
    ResourceState ToResourceState() const noexcept { return AccessState(kind); }
};

// The defaults are those of an entry that exists only because a higher slot was set: no texture,
// clear to opaque black, store, the whole range, no resolve texture.
struct RGColorTarget
{
    RGHandle handle;
    LoadOp loadOp = LoadOp::Clear;
    StoreOp storeOp = StoreOp::Store;
    ClearColor clearColor;
    RGSubresourceRange range;
    RGHandle resolveHandle;
};

enum class RGPassType : uint8_t
{
    Render = 0,
    Compute = 1,
    Copy = 2,
};

enum class RGResourceType : uint8_t
{
    Texture = 0,
    Buffer = 1,
};

enum class RGResourceLifetime : uint8_t
{
    Transient = 0,
    Persistent = 1,
    Imported = 2,
};

} // namespace foundation::rendergraph
