// Splat weights: which surface layers cover a terrain and how strongly. SplatWeights is a grid of
// width x height texels stretched over the whole heightfield (texel (0, 0) on its corner
// (-W/2, -D/2), texel (width-1, height-1) on the opposite one); each texel names up to four palette
// layers (the index plane) with an 8-bit weight each (the weights plane), and what the four weights
// leave of 255 belongs to the terrain's base layer. SplatRegion names a changed rectangle of texels.
// SplatWeightsSource is the asset's record (width, height) with its side files "pixels" (the
// weights plane) and "indices" (the index plane), 4 x width x height bytes each; SplatWeightsFactory
// builds a SplatWeights from such an asset for the resource manager, decoding on a job worker.
//
// Storage: row-major, x fastest; the four bytes of texel (x, y) start at (y * width + x) * 4 in
// both planes, slot s at that offset plus s. A slot of weight 0 contributes nothing, whatever its
// index says. Every texel coordinate is clamped into the grid first, so no accessor fails; on an
// empty map (width or height <= 0) reads give 0.
//
// Assets come from outside the player (games, mods): a record that does not read, or is of another
// type, gives a null product; a record beyond kMaxSide, or side files of another size than the
// record asks for, give an empty SplatWeights (IsEmpty), which users treat as no splat share at all.
// Both are told in a Warning of category "Terrain" naming the asset. A side file is sized against
// the record before anything is allocated for it.
//
// Ownership: a reference-counted object; both planes live on the default allocator.
// Threads: built on a resource worker, then read on the main thread without a lock. The uid counter
// (shared with TerrainPaletteData) is the only shared state, an atomic increment. A factory keeps
// no state besides its allocator, so its stages may run concurrently.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <climits>
#include <cstdint>

namespace foundation::terrain {

namespace core = foundation::core;
namespace content = foundation::content;
namespace resource = foundation::resource;

// An inclusive rectangle of texel coordinates; empty when maxX < minX or maxY < minY. The default is
// empty, and Add makes it the added texel.
struct SplatRegion
{
    int32_t minX = INT32_MAX;
    int32_t minY = INT32_MAX;
    int32_t maxX = INT32_MIN;
    int32_t maxY = INT32_MIN;

    bool IsEmpty() const noexcept { return maxX < minX || maxY < minY; }
    // maxX - minX + 1 and maxY - minY + 1 (64-bit: the full int32 range does not wrap); 0 when empty.
    int64_t Width() const noexcept { return IsEmpty() ? 0 : int64_t(maxX) - int64_t(minX) + 1; }
    int64_t Height() const noexcept { return IsEmpty() ? 0 : int64_t(maxY) - int64_t(minY) + 1; }
    // Widens the bounds to include texel (x, y).
    void Add(int32_t x, int32_t y) noexcept
    {
        minX = x < minX ? x : minX;
        minY = y < minY ? y : minY;
        maxX = x > maxX ? x : maxX;
        maxY = y > maxY ? y : maxY;
    }
};

class SplatWeights final : public core::Object
{
public:
    // Empty: width and height 0, no planes, version 1, a new uid.
    SplatWeights() noexcept;
    // width x height texels with every index and weight 0 (nothing is stored unless both are above 0).
    SplatWeights(int32_t width, int32_t height);
    SplatWeights(const SplatWeights&) = delete;
    SplatWeights& operator=(const SplatWeights&) = delete;

    // The next process-unique id of splat weights and terrain palette data; the first is 1. Any thread.
    static uint64_t NextUid() noexcept;

    bool IsEmpty() const noexcept { return m_width <= 0 || m_height <= 0; }
    uint64_t Uid() const noexcept { return m_uid; }
    int32_t Width() const noexcept { return m_width; }
    int32_t Height() const noexcept { return m_height; }
    // 1 at construction; raised only by BumpVersion (GPU and scatter caches key on uid and version).
    uint64_t Version() const noexcept { return m_version; }
    void BumpVersion() noexcept { ++m_version; }

    // The two planes, 4 bytes per texel each (empty when IsEmpty).
    core::Span<const uint8_t> Indices() const noexcept { return {m_indices.Data(), m_indices.Size()}; }
    core::Span<uint8_t> Indices() noexcept { return {m_indices.Data(), m_indices.Size()}; }
    core::Span<const uint8_t> Weights() const noexcept { return {m_weights.Data(), m_weights.Size()}; }
    core::Span<uint8_t> Weights() noexcept { return {m_weights.Data(), m_weights.Size()}; }

    // (clamp(y, 0, height-1) * width + clamp(x, 0, width-1)) * 4; 0 when empty.
    uint64_t TexelOffset(int32_t x, int32_t y) const noexcept;
    // The index or weight byte of slot (slot & 3) of the clamped texel.
    uint8_t SlotIndex(int32_t x, int32_t y, uint32_t slot) const noexcept;
    uint8_t SlotWeight(int32_t x, int32_t y, uint32_t slot) const noexcept;
    // The weight of the first slot (0 to 3) whose weight is nonzero and whose index is `layer`; 0
    // when none is.
    uint8_t WeightOfLayer(int32_t x, int32_t y, uint32_t layer) const noexcept;
    // 255 minus the sum of the clamped texel's four weights, 0 when the sum is 255 or more.
    uint8_t BaseWeight(int32_t x, int32_t y) const noexcept;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "SplatWeights" in "rtti::terrain", base Object, data version 0.
    static core::TypeInfo const& StaticType() noexcept;

private:
    uint64_t m_uid;
    int32_t m_width = 0;
    int32_t m_height = 0;
    uint64_t m_version = 1;
    core::Array<uint8_t> m_indices;
    core::Array<uint8_t> m_weights;
};

// Keys in serialized order: "width" (i32), "height" (i32); both 0 when default-constructed.
class SplatWeightsSource final : public core::ISerializable
{
public:
    // The largest width and height Build accepts: a plane of 8192 x 8192 texels is 256 MiB.
    static constexpr int32_t kMaxSide = 8192;

    int32_t width = 0;
    int32_t height = 0;

    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "SplatWeightsSource" in "rtti::terrain", base ISerializable, data version 1.
    static core::TypeInfo const& StaticType() noexcept;

    // What a writer needs: the record of a splat map, its weights plane ("pixels") and its index
    // plane ("indices").
    static void FromWeights(const SplatWeights& weights, SplatWeightsSource& out) noexcept;
    static core::Span<const uint8_t> WeightBlob(const SplatWeights& weights) noexcept;
    static core::Span<const uint8_t> IndexBlob(const SplatWeights& weights) noexcept;

    // 4 x width x height (in 64 bits) when both sides are 1 to kMaxSide, else 0.
    uint64_t ExpectedBytes() const noexcept;
    // Why Build would give an empty map for planes of these sizes, or null when it would not.
    const char* Fault(uint64_t indexBytes, uint64_t weightBytes) const noexcept;

    // New splat weights through `allocator` with both planes copied; empty when Fault is not null.
    // Null only when the allocator fails.
    core::RefPtr<SplatWeights> Build(core::Span<const uint8_t> indexBytes, core::Span<const uint8_t> weightBytes,
                                     core::IAllocator& allocator) const;
};

class SplatWeightsFactory final : public resource::IResourceFactory
{
public:
    explicit SplatWeightsFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &SplatWeights::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &SplatWeightsSource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
    bool SupportsAsync() const override { return true; }
    core::RefPtr<core::Object> DecodeStage(content::Instance& instance) override;
    // Hands the decoded splat weights back unchanged: there is no main-thread work.
    core::RefPtr<core::Object> FinalizeStage(resource::ResourceManager& manager, core::RefPtr<core::Object> decoded) override;

    // Reads the record (null for none or another type), then "pixels" and "indices", and builds.
    core::RefPtr<core::Object> BuildFrom(content::Instance& instance) const;

    // The side file `name` when it opens and has exactly `expected` bytes (at least 1), all of which
    // arrive in one read; otherwise empty. `found` is its size, -1 when there is none. Nothing is
    // allocated for a file of another size.
    static core::Array<uint8_t> ReadBlob(const content::Instance& instance, core::StringView name, uint64_t expected,
                                         int64_t& found);

private:
    core::IAllocator& m_allocator;
};

} // namespace foundation::terrain
