#pragma once

// ClusterSystem: the light grid forward shading looks its lights up in. Every view is cut into
// 16 x 16-pixel tiles and 24 depth slices spaced logarithmically from 0.1 to the camera's far
// distance; the "cluster.build" compute pass writes, per cluster, the view's lights that can reach
// it. The system owns the compute pipeline, the two upload rings ("cluster.params" for the grid
// parameters, "cluster.lights" for the view's GpuLights) and, per view slot and frame slot, the
// offsets and indices storage buffers, which only ever grow. Whatever fails yields the default
// ClusterBinding, and consumers then shade without clusters for that view.
//
// Scene rendering owns one and hands it to the frame renderer, which calls PrepareFrame once per
// frame, DeclareBuild per view before that view's forward pass and FinishFrame after execution.
// Render thread only.

#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/RenderApi/Bindings.h"

#include <cstddef>
#include <cstdint>

namespace foundation::rhi {
class BindGroupLayout;
class ComputePipeline;
class PipelineLayout;
} // namespace foundation::rhi

namespace foundation::rendergraph {
class RenderGraph;
}

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::render {

class RenderView;

// The grid parameter block of one view: 176 bytes, bound with a dynamic offset into a
// "cluster.params" slot. The shader reads every member at the offset pinned below.
struct ClusterParams
{
    uint32_t tilesX = 0;
    uint32_t tilesY = 0;
    uint32_t slices = 24;
    uint32_t tileSize = 16;
    float near = 0.1f;
    float far = 1000.0f;
    float sliceScale = 0.0f;
    float sliceBias = 0.0f;
    uint32_t lightCount = 0;
    uint32_t lightFirst = 0; // first "cluster.lights" slot of the view
    uint32_t orthographic = 0;
    uint32_t reserved = 0;
    core::Float4x4 view;
    core::Float4x4 inverseProjection;
};
static_assert(sizeof(ClusterParams) == 176, "ClusterParams is a GPU record");
static_assert(offsetof(ClusterParams, near) == 16 && offsetof(ClusterParams, sliceBias) == 28 &&
                  offsetof(ClusterParams, lightCount) == 32 && offsetof(ClusterParams, orthographic) == 40 &&
                  offsetof(ClusterParams, view) == 48 && offsetof(ClusterParams, inverseProjection) == 112,
              "ClusterParams layout is shared with cluster_build");

class ClusterSystem
{
public:
    static constexpr uint32_t kTileSize = 16;
    static constexpr uint32_t kSlices = 24;
    static constexpr float kNear = 0.1f;
    static constexpr float kDefaultFar = 1000.0f;
    // Below this a far distance would make the slice scale infinite or negative.
    static constexpr float kMinFar = 0.2f;
    static constexpr uint32_t kMaxLights = 256;
    static constexpr uint32_t kMaxViewSlots = 8;
    static constexpr uint32_t kSlots = 64;
    static constexpr uint32_t kWorkgroupSize = 64;
    static constexpr uint64_t kOffsetBytes = 8;   // (first index, count) per cluster
    static constexpr uint64_t kIndexBytes = 256;  // 64 four-byte light indices per cluster
    static constexpr uint32_t kParamsSlotsPerFrame = 8;
    static constexpr uint32_t kLightSlotsPerFrame = 2048;

    ClusterSystem(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight);
    ~ClusterSystem();
    ClusterSystem(const ClusterSystem&) = delete;
    ClusterSystem& operator=(const ClusterSystem&) = delete;

    void SetRetireQueue(GpuRetireQueue* queue) noexcept;

    // 0 on success; 1 without the compute variant of "cluster_build" or when a layout or the
    // pipeline cannot be made.
    int32_t Initialize();
    // Once per frame before any view: rebuilds the pipeline after a shader reload and opens both
    // rings for the frame.
    void PrepareFrame(uint32_t frameIndex);
    // Uploads the view's lights and grid, declares "cluster.build" and returns where the result
    // will be; the default binding when anything is missing.
    ClusterBinding DeclareBuild(rendergraph::RenderGraph& graph, const RenderView& view, uint32_t frameIndex,
                                uint32_t viewSlot);
    // After the frame's graph ran: flushes what the rings took this frame.
    void FinishFrame();
    void Shutdown();

    bool EnsureBuffers(uint32_t slot, uint32_t clusterCount);
    bool EnsureBindGroup(uint32_t slot, rhi::Buffer* offsets, rhi::Buffer* indices);

    // The far distance the grid uses for a camera's, and the slice scale of a far distance.
    static float GridFar(float cameraFar) noexcept;
    static float SliceScale(float far) noexcept;
    // The grid of a viewport: tiles across and down.
    static uint32_t TilesFor(uint32_t pixels) noexcept { return (pixels + kTileSize - 1) / kTileSize; }

    // Inspection for tests and debugging.
    const ClusterParams& LastParams() const noexcept { return m_lastParams; }
    rhi::ComputePipeline* Pipeline() const noexcept { return m_pipeline; }
    uint64_t OffsetsSize(uint32_t slot) const noexcept { return slot < kSlots ? m_slots[slot].offsetsSize : 0; }
    uint64_t IndicesSize(uint32_t slot) const noexcept { return slot < kSlots ? m_slots[slot].indicesSize : 0; }
    uint32_t Generation(uint32_t slot) const noexcept { return slot < kSlots ? m_slots[slot].generation : 0; }
    bool FrameReady() const noexcept { return m_frameReady != 0; }

private:
    struct Slot
    {
        rhi::Buffer* offsetsBuffer = nullptr;
        rhi::Buffer* indicesBuffer = nullptr;
        uint64_t offsetsSize = 0;
        uint64_t indicesSize = 0;
        uint32_t generation = 0;
        rhi::BindGroup* bindGroup = nullptr;
        uint32_t paramsGeneration = 0;
        uint32_t lightsGeneration = 0;
        rhi::Buffer* builtFromOffsets = nullptr;
    };

    bool CreatePipeline();

    GpuRetireQueue* m_retireQueue = nullptr;
    rhi::Device* m_device;
    shaders::ShaderSystem* m_shaders;
    uint32_t m_framesInFlight;
    rhi::BindGroupLayout* m_layout = nullptr;
    rhi::PipelineLayout* m_pipelineLayout = nullptr;
    rhi::ComputePipeline* m_pipeline = nullptr;
    uint64_t m_shaderVersion = 0;
    DynamicUniformRing m_params;
    DynamicUniformRing m_lightRing;
    Slot m_slots[kSlots];
    uint8_t m_frameReady = 0;
    ClusterParams m_lastParams;
};

} // namespace foundation::render
