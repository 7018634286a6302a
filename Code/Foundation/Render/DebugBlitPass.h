#pragma once

// DebugBlitPass shows one texture of the frame in a view's colour target instead of the normal
// image: the view's scene colour or any render-graph texture its debug-view record names, depth
// buffers included (linearised with the record's near and far distances). One pass "debug.blit"
// draws a full-screen triangle that loads the source texel for texel, without a sampler.
//
// Pipelines are cached per target format (four slots) and rebuilt after a reload of the shader;
// bind groups per slot, rebuilt when the source view or its graph generation changes. Replaced
// pipelines and bind groups go through a retire queue ticked by BeginFrame, since a pass of this
// frame or a frame in flight may still use them. Main thread only.

#include "Foundation/Render/GpuResources.h"
#include "Foundation/RenderApi/ViewRecords.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Rhi.h"

#include <cstdint>

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::render {

// The fragment push block of "debug_blit" (GPU-visible, 48 bytes).
struct DebugBlitPushBlock
{
    float fixedScale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    float sourceWidth = 0.0f;
    float sourceHeight = 0.0f;
    float rangeMin = 0.0f;
    float rangeMax = 1.0f;
    float nearZ = 0.1f;
    float farZ = 1000.0f;
    uint32_t modeBits = 0;
    uint32_t reserved = 0;
};
static_assert(sizeof(DebugBlitPushBlock) == 48, "DebugBlitPushBlock is a GPU record");

class DebugBlitPass
{
public:
    static constexpr uint32_t kSlotCount = 64;
    static constexpr uint32_t kPipelineSlots = 4;
    // Mode bit of a depth source shown linearised.
    static constexpr uint32_t kLinearDepthBit = 16;

    struct PipelineSlot
    {
        rhi::RenderPipeline* pipeline = nullptr;
        rhi::TextureFormat format = rhi::TextureFormat::Undefined;
        uint64_t version = 0;
    };

    DebugBlitPass(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight);
    ~DebugBlitPass();
    DebugBlitPass(const DebugBlitPass&) = delete;
    DebugBlitPass& operator=(const DebugBlitPass&) = delete;

    // 0 on success, 1 when a layout could not be made.
    int Initialize();
    // Once per frame before any declaration: ages the retired objects.
    void BeginFrame(uint32_t frameIndex);
    void Shutdown();

    rhi::RenderPipeline* EnsurePipeline(rhi::TextureFormat format);
    rhi::BindGroup* EnsureBindGroup(uint32_t slot, rhi::TextureView* view, uint64_t generation);
    void DeclareDebugBlit(rendergraph::RenderGraph& graph, rendergraph::RGHandle source, rendergraph::RGHandle target,
                          rhi::TextureFormat targetFormat, int32_t viewportX, int32_t viewportY,
                          uint32_t viewportWidth, uint32_t viewportHeight, uint32_t frameIndex, uint32_t viewIndex,
                          float sourceWidth, float sourceHeight, bool sourceIsDepth, const ViewDebugView& debugView);

    static DebugBlitPushBlock MakePushBlock(float sourceWidth, float sourceHeight, bool sourceIsDepth,
                                            const ViewDebugView& debugView) noexcept;
    static uint32_t SlotOf(uint32_t viewIndex, uint32_t frameIndex, uint32_t framesInFlight) noexcept
    {
        return (viewIndex % 8) * framesInFlight + frameIndex % framesInFlight;
    }
    // Formats 40 to 44.
    static bool IsDepthFormat(rhi::TextureFormat format) noexcept;

    const PipelineSlot& Pipeline(uint32_t slot) const noexcept { return pipelines[slot]; }
    rhi::BindGroup* BindGroup(uint32_t slot) const noexcept { return slot < kSlotCount ? bindGroups[slot] : nullptr; }
    const GpuRetireQueue& Retired() const noexcept { return retired; }

private:
    rhi::Device* device;
    shaders::ShaderSystem* shaders;
    uint32_t framesInFlight;
    rhi::BindGroupLayout* textureLayout = nullptr;
    rhi::PipelineLayout* pipelineLayout = nullptr;
    PipelineSlot pipelines[kPipelineSlots];
    rhi::BindGroup* bindGroups[kSlotCount] = {};
    rhi::TextureView* boundViews[kSlotCount] = {};
    uint64_t boundGenerations[kSlotCount] = {};
    GpuRetireQueue retired;
};

} // namespace foundation::render
