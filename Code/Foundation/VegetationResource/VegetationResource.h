// Painted vegetation density: VegetationMask, up to 16 planes of 8-bit densities, each plane a grid
// stretched over the whole heightfield, which a mask-driven vegetation layer reads as a share
// between 0 and 1; MaskRegion, a changed rectangle of texels; the asset that stores a mask
// (VegetationMaskSource, the record, and its side file "densities", planeCount planes of
// width x height bytes, plane after plane, rows x fastest); VegetationMaskFactory, which builds a
// mask for the resource manager on a job worker; and the resource module "vegetation".
//
// Assets come from outside the player. A missing or foreign record gives a null product; any other
// problem (sizes out of range, a side file of another length) gives the empty mask, whose shares
// are all 0, so layers driven by it place nothing. Nothing is logged. The side file is sized
// against the record before anything is allocated for it.
//
// Threads: built on resource workers and then read without a lock; the uid counter is an atomic.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <cstdint>

namespace foundation::core {
class TypeRegistry;
class SerializableRegistry;
} // namespace foundation::core

namespace foundation::vegetation {

namespace core = foundation::core;
namespace content = foundation::content;
namespace resource = foundation::resource;

// An inclusive rectangle of texels; empty when maxX < minX or maxY < minY. The default is empty,
// and Add makes it the added texel.
struct MaskRegion
{
    int32_t minX = INT32_MAX;
    int32_t minY = INT32_MAX;
    int32_t maxX = INT32_MIN;
    int32_t maxY = INT32_MIN;

    bool IsEmpty() const noexcept { return maxX < minX || maxY < minY; }
    // 64-bit: the full int32 range does not wrap; 0 when empty.
    int64_t Width() const noexcept { return IsEmpty() ? 0 : int64_t(maxX) - int64_t(minX) + 1; }
    int64_t Height() const noexcept { return IsEmpty() ? 0 : int64_t(maxY) - int64_t(minY) + 1; }
    void Add(int32_t x, int32_t y) noexcept
    {
        minX = x < minX ? x : minX;
        minY = y < minY ? y : minY;
        maxX = x > maxX ? x : maxX;
        maxY = y > maxY ? y : maxY;
    }
};

class VegetationMask final : public core::Object
{
public:
    static constexpr uint32_t kMaxPlanes = 16;

    // The empty mask: 0 x 0, one plane, version 1, a new uid.
    VegetationMask() noexcept : VegetationMask(0, 0, 1) {}
    // planeCount is clamped into [1, 16]; width x height x planeCount zero bytes when both sizes
    // are positive, nothing otherwise.
    VegetationMask(int32_t width, int32_t height, uint32_t planeCount);
    VegetationMask(const VegetationMask&) = delete;
    VegetationMask& operator=(const VegetationMask&) = delete;

    // The next process-unique mask id; the first is 1. Any thread.
    static uint64_t NextUid() noexcept;

    bool IsEmpty() const noexcept { return m_width <= 0 || m_height <= 0; }
    uint64_t Uid() const noexcept { return m_uid; }
    int32_t Width() const noexcept { return m_width; }
    int32_t Height() const noexcept { return m_height; }
    uint32_t PlaneCount() const noexcept { return m_planeCount; }
    // 1 at construction; raised only by BumpVersion (painting does not).
    uint64_t Version() const noexcept { return m_version; }
    void BumpVersion() noexcept { ++m_version; }

    // width x height (0 when empty).
    uint64_t PlaneBytes() const noexcept { return IsEmpty() ? 0 : uint64_t(m_width) * uint64_t(m_height); }
    core::Span<const uint8_t> Densities() const noexcept { return {m_densities.Data(), m_densities.Size()}; }
    core::Span<uint8_t> Densities() noexcept { return {m_densities.Data(), m_densities.Size()}; }
    // Plane p, or an empty span when p >= planeCount or the mask is empty.
    core::Span<const uint8_t> Plane(uint32_t p) const noexcept;
    core::Span<uint8_t> Plane(uint32_t p) noexcept;

    // The density byte; 0 outside the planes or the grid (no clamping).
    uint8_t DensityAt(uint32_t p, int32_t x, int32_t y) const noexcept;
    // Does nothing outside the planes or the grid; leaves the version alone.
    void SetDensity(uint32_t p, int32_t x, int32_t y, uint8_t value) noexcept;
    // Density / 255 of the texel nearest to (u, v), both clamped into [0, 1]: tx = int((width-1) u
    // + 0.5), likewise ty. 0 when p >= planeCount or the mask is empty.
    float ShareAt(uint32_t p, float u, float v) const noexcept;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "VegetationMask" in "rtti::vegetation", base Object, data version 0.
    static core::TypeInfo const& StaticType() noexcept;

private:
    bool InRange(uint32_t p, int32_t x, int32_t y) const noexcept
    {
        return p < m_planeCount && x >= 0 && y >= 0 && x < m_width && y < m_height && !m_densities.IsEmpty();
    }
    uint64_t Offset(uint32_t p, int32_t x, int32_t y) const noexcept
    {
        return uint64_t(m_width) * (uint64_t(p) * uint64_t(m_height) + uint64_t(y)) + uint64_t(x);
    }

    uint64_t m_uid;
    int32_t m_width = 0;
    int32_t m_height = 0;
    uint32_t m_planeCount = 1;
    uint64_t m_version = 1;
    core::Array<uint8_t> m_densities;
};

// Keys in serialized order: "width" (i32), "height" (i32), "planeCount" (u32); all 0 by default.
class VegetationMaskSource final : public core::ISerializable
{
public:
    // Larger masks are refused: each side of a painted mask is at most this many texels.
    static constexpr int32_t kMaxSide = 8192;

    int32_t width = 0;
    int32_t height = 0;
    uint32_t planeCount = 0;

    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "VegetationMaskSource" in "rtti::vegetation", base ISerializable, data version 1.
    static core::TypeInfo const& StaticType() noexcept;

    static void FromMask(const VegetationMask& mask, VegetationMaskSource& out) noexcept;
    static core::Span<const uint8_t> DensityBlob(const VegetationMask& mask) noexcept;

    // width x height x planeCount in 64 bits when the record's sizes are ones Build takes
    // (1..8192 per side, 1..16 planes), else 0.
    uint64_t ExpectedBytes() const noexcept;
    // A new mask through `allocator` holding `densities` when their length is ExpectedBytes (not
    // 0); the empty mask otherwise. Null only when the allocator fails.
    core::RefPtr<VegetationMask> Build(core::Span<const uint8_t> densities, core::IAllocator& allocator) const;
};

class VegetationMaskFactory final : public resource::IResourceFactory
{
public:
    explicit VegetationMaskFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &VegetationMask::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &VegetationMaskSource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
    bool SupportsAsync() const override { return true; }
    core::RefPtr<core::Object> DecodeStage(content::Instance& instance) override;
    // Hands the decoded mask back unchanged: there is no main-thread work.
    core::RefPtr<core::Object> FinalizeStage(resource::ResourceManager& manager, core::RefPtr<core::Object> decoded) override;

    // Reads the record (null for none or another type), then "densities" when its size is the one
    // the record asks for, and builds.
    core::RefPtr<core::Object> BuildFrom(content::Instance& instance) const;

private:
    core::IAllocator& m_allocator;
};

// VegetationMask and VegetationMaskSource in the type registry (run-time domain), then
// VegetationMaskSource's creator in the serializable registry; once per process, into the global
// registries.
void RegisterVegetationMaskResourceTypes();
// The same calls in the same order into the registries given, on every call (the registries keep one
// entry per type).
void RegisterVegetationMaskResourceTypes(core::TypeRegistry& types, core::SerializableRegistry& serializables);

inline constexpr resource::ResourceFactoryDesc kVegetationResourceFactories[] = {
    resource::FactoryWithAllocator<VegetationMask, VegetationMaskSource, VegetationMaskFactory>(),
};

inline constexpr resource::ResourceModule kVegetationResourceModule = {
    u8"vegetation", &RegisterVegetationMaskResourceTypes, kVegetationResourceFactories,
    sizeof(kVegetationResourceFactories) / sizeof(kVegetationResourceFactories[0])};

} // namespace foundation::vegetation
