#pragma once

// Per-view binding records: where a view's light clusters, cascaded shadow maps, local shadow atlas
// and image-based lighting inputs are this frame. The frame renderer fills them per view and hands
// them to the forward pass and every renderer through the record context; GpuLocalShadow is the
// GPU record of one local shadow atlas tile. A default-constructed binding is invalid, and every
// consumer checks Valid() before it binds anything. Values only; any thread.

#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/RenderGraph/Types.h"

#include <cstddef>
#include <cstdint>

namespace foundation::rhi {
class Buffer;
class TextureView;
} // namespace foundation::rhi

namespace foundation::render {

namespace core = foundation::core;
namespace rhi = foundation::rhi;
namespace rg = foundation::rendergraph;

// A view's light clusters (built by the cluster system).
struct ClusterBinding
{
    rhi::Buffer* offsets = nullptr;
    rhi::Buffer* indices = nullptr;
    uint32_t generation = 0; // cluster bind groups are rebuilt when this changes
    rg::RGHandle offsetsHandle; // "cluster.offsets"
    rg::RGHandle indicesHandle; // "cluster.indices"
    uint32_t tilesX = 0;
    uint32_t tilesY = 0;
    uint32_t slices = 24;
    uint32_t tileSize = 16;
    uint32_t viewportX = 0;
    uint32_t viewportY = 0;
    float near = 0.1f;
    float far = 0.0f;
    float sliceScale = 0.0f;
    float sliceBias = 0.0f;

    bool Valid() const noexcept { return offsets != nullptr && indices != nullptr; }
};

// The sun's shadow cascades of one view. Default: identity matrices, zero splits, not valid.
struct CascadeSet
{
    core::Float4x4 viewProj[4]; // world to shadow clip, row vectors
    float splitFar[4] = {0.0f, 0.0f, 0.0f, 0.0f};       // view-space distance each cascade ends at
    float texelWorldSize[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // 2 x radius / resolution
    float fadeDistance = 40.0f;
    float normalBias = 0.02f;
    float depthBias = 0.0009f;
    float strength = 1.0f;
    uint8_t valid = 0;
};

struct ShadowBinding
{
    rhi::TextureView* map = nullptr; // cascade sample view
    rg::RGHandle mapHandle;
    CascadeSet cascades;
    uint32_t baseLayer = 0; // view index x 4
    uint8_t hasCascades = 0;
    rg::RGHandle atlasHandle;
    uint8_t atlasBound = 0;
    uint32_t localShadowBase = 0; // first GpuLocalShadow of the view's scene in the frame's array

    bool Valid() const noexcept { return map != nullptr && hasCascades == 1; }
    bool MapBound() const noexcept { return map != nullptr; }
};

struct IblBinding
{
    rhi::Buffer* shBuffer = nullptr;
    rhi::TextureView* prefilterView = nullptr;
    rhi::TextureView* brdfView = nullptr;
    float maxLod = 4.0f;
    uint64_t generation = 0; // the context's
    rg::RGHandle prefilterHandle;
    rg::RGHandle brdfHandle;
    rg::RGHandle shHandle;
    uint8_t valid = 0; // 1 when built from a context

    bool Valid() const noexcept { return valid != 0; }
};

// GPU record of one local shadow atlas tile (96 bytes, read by the shaders as laid out here).
// The default is the unassigned entry: identity matrix, zero tile, the default depth bias.
struct GpuLocalShadow
{
    core::Float4x4 viewProj;
    core::Float2 uvScale{0.0f, 0.0f};  // tile size / atlas size
    core::Float2 uvOffset{0.0f, 0.0f}; // (column, row) x uvScale
    float depthBias = 0.0015f;
    float layer = 0.0f;      // 1 for a static light, 0 for a dynamic one
    float normalBias = 0.0f; // times the tile's texel size at unit distance
    uint32_t padding = 0;
};
static_assert(sizeof(GpuLocalShadow) == 96, "GpuLocalShadow is a GPU record");
static_assert(offsetof(GpuLocalShadow, uvScale) == 64 && offsetof(GpuLocalShadow, uvOffset) == 72 &&
                  offsetof(GpuLocalShadow, depthBias) == 80 && offsetof(GpuLocalShadow, layer) == 84 &&
                  offsetof(GpuLocalShadow, normalBias) == 88,
              "GpuLocalShadow layout is shared with the shaders");

} // namespace foundation::render
