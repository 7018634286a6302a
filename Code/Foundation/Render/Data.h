#pragma once

// Render categories and render data: the process-wide category registry (ten built-ins with fixed
// ids, room for 64), the RenderData base record every drawable reaches the renderer as, the mesh
// renderer's MeshRenderData, and the DrawItem with its 64-bit sort key.
//
// Records are frame-lifetime: allocated from an ExtractedScene's or RenderContext slot's frame
// arena and never destroyed one by one, so they may only point at data that outlives the frame.
// Categories() may be called from any thread; the registry is written only while it is built
// (later Register calls are for start-up, on the main thread).

#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::geometry {
class StaticMesh;
}
namespace foundation::materials {
class Material;
}

namespace foundation::render {

namespace core = foundation::core;

enum class SortMode : uint8_t
{
    FrontToBack = 0, // state key in the key, near first
    BackToFront = 1, // no state key, far first
};

// Which forward-pass call draws a category.
enum class PassAffinity : uint8_t
{
    Opaque = 0,
    Transparent = 1,
    PostTonemap = 2, // world-space UI
    None = 3,        // dedicated passes, or not drawn
};

// Ids of the built-in categories, fixed by their registration order.
namespace category {
inline constexpr uint16_t kOpaque = 0;
inline constexpr uint16_t kMasked = 1;
inline constexpr uint16_t kTransparent = 2;
inline constexpr uint16_t kSky = 3;
inline constexpr uint16_t kDecal = 4;
inline constexpr uint16_t kLight = 5;
inline constexpr uint16_t kReflectionProbe = 6;
inline constexpr uint16_t kGui = 7;
inline constexpr uint16_t kParticle = 8;
inline constexpr uint16_t kWorldUi = 9;
} // namespace category

class CategoryRegistry
{
public:
    static constexpr uint16_t kCapacity = 64;

    // Registers the ten built-ins.
    CategoryRegistry() noexcept;

    // The id of the entry named `name` byte for byte (its modes unchanged), else a new entry's;
    // kCapacity when the table is full. The text is not copied: names must be static.
    uint16_t Register(core::StringView name, SortMode sort, PassAffinity affinity) noexcept;
    // Ids at or past Count() read as an unused entry: FrontToBack, None, empty name.
    SortMode Sort(uint16_t id) const noexcept;
    PassAffinity Affinity(uint16_t id) const noexcept;
    core::StringView Name(uint16_t id) const noexcept;
    uint16_t Count() const noexcept { return m_count; }

private:
    struct Entry
    {
        core::StringView name;
        SortMode sort = SortMode::FrontToBack;
        PassAffinity affinity = PassAffinity::None;
    };
    Entry m_entries[kCapacity];
    uint16_t m_count = 0;
};

// The process-wide registry, built on first use (thread-safe).
CategoryRegistry& Categories() noexcept;

// Base of every drawable's record; derived records begin with these fields.
struct RenderData
{
    uint16_t category = 0;
    uint16_t rendererId = 0; // the Renderer that draws it
    uint8_t isMesh = 0;      // 1 for MeshRenderData and what derives from it; test before reading mesh fields
    core::Float3 boundsCenter;
    float boundsRadius = 0.0f;
    uint32_t stateKey = 0; // low 24 bits group draws of one mesh and material in FrontToBack categories
    uint8_t castShadows = 1;
    uint64_t entity = 0; // packed entity handle, 0 for none
};

struct MeshRenderData : RenderData
{
    core::Float4x4 world = core::Float4x4::Identity(); // row vectors
    core::Float4 color{1.0f, 1.0f, 1.0f, 1.0f};         // linear tint
    float fade = 0.0f;                                  // dither cut-away: 0 solid, 1 gone
    const geometry::StaticMesh* mesh = nullptr;
    const materials::Material* material = nullptr; // slot 0
    // The component's slots when it has two or more, else null and 0.
    const core::RefPtr<materials::Material>* materials = nullptr;
    uint32_t materialCount = 0;
    // The mesh component's property override records; the revision changes with the set.
    const void* overrides = nullptr;
    uint32_t overrideCount = 0;
    uint32_t overrideRevision = 0;
    // Skinned when bones is set and boneCount is not 0.
    const core::Float4x4* bones = nullptr;
    const core::Float4x4* prevBones = nullptr;
    uint32_t boneCount = 0;
    float lodBias = 0.0f; // positive: coarser levels sooner
    int32_t forceLod = -1; // -1: automatic
    uint8_t isMultiMesh = 0;

    MeshRenderData() noexcept { isMesh = 1; }
};

// One draw record standing for many instances of one mesh (isMultiMesh 1); the base record's world
// is not used. The arrays are the producer's, valid for the frame.
struct MultiMeshRenderData : MeshRenderData
{
    uint64_t setKey = 0;                       // stable across frames
    const core::Float4x4* instances = nullptr; // world matrices, row vectors
    const core::Color* colors = nullptr;       // linear, one per instance, or null for the base colour
    uint32_t instanceCount = 0;
    uint32_t reserveCount = 0; // matrices `instances` holds; 0 when the same as instanceCount
    float fadeStart = 0.0f;
    float fadeEnd = 0.0f; // > 0 fades the set with distance
    uint32_t instancesRevision = 0; // moves whenever the matrices or colours change
    const core::Float4x4* poseBones = nullptr;
    const core::Float4x4* prevPoseBones = nullptr;
    uint32_t poseCount = 0;
    uint32_t bonesPerPose = 0;
    uint8_t poseMode = 0; // 1 sequential, 2 explicit indices, else hashed
    const uint32_t* poseIndices = nullptr;

    MultiMeshRenderData() noexcept { isMultiMesh = 1; }
};

// One entry of a view's draw list. Key: category in bits 48..63, the low 24 bits of the state key
// in 24..47 (FrontToBack only), the depth code in 0..23.
struct DrawItem
{
    uint64_t key = 0;
    const RenderData* data = nullptr;
};

// Inline: the draw-list build runs these once per record.

// 1 / far, or 1 when the far distance is not positive (or NaN).
inline float DepthScale(float far) noexcept
{
    return far > 0.0f ? 1.0f / far : 1.0f;
}

// The record's view-space depth under `view`, normalised by `scale` and clamped to 0..1, reversed
// for BackToFront, as 24 bits. A NaN depth gives 0.
inline uint32_t DepthCode(const core::Float4x4& view, core::Float3 center, float scale, SortMode sort) noexcept
{
    const float z = center.x * view.m[0][2] + center.y * view.m[1][2] + center.z * view.m[2][2] + view.m[3][2];
    float d = -z * scale;
    // Converting a NaN would give a value that spills into the state-key bits.
    if (d != d)
        return 0;
    if (d < 0.0f)
        d = 0.0f;
    else if (d > 1.0f)
        d = 1.0f;
    if (sort == SortMode::BackToFront)
        d = 1.0f - d;
    return static_cast<uint32_t>(d * 16777215.0f) & 0xFFFFFFu;
}

// The full sort key of a record with its depth code.
inline uint64_t SortKey(const RenderData& data, SortMode sort, uint32_t depthCode) noexcept
{
    const uint64_t state = sort == SortMode::FrontToBack ? (data.stateKey & 0xFFFFFFu) : 0u;
    return (uint64_t(data.category) << 48) | (state << 24) | (depthCode & 0xFFFFFFu);
}

} // namespace foundation::render
