#pragma once

// FxaaPass smooths a view's tonemapped image in one full-screen pass, "fxaa", reading the
// intermediate the tonemap wrote and writing the view's output viewport: luma edges are found,
// searched along their length and blended across, plus a sub-pixel blend of the given amount.
//
// Pipelines are cached per target format (four at once); an evicted or rebuilt pipeline goes to
// the retire queue when one is set (a pass of this frame or a frame in flight may still draw with
// it). Bind groups live in fixed slots, one set per frame in flight, handed out per rendered frame
// so that two declarations of one frame never share one.
//
// Owned by scene rendering and borrowed by the frame renderer. Render thread only.

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::render {

// The fragment push block of "fxaa"; its offsets are held against the compiled shader by a test.
struct FxaaPushBlock
{
    core::Float2 texelSize{0.0f, 0.0f};
    core::Float2 viewportScale{1.0f, 1.0f};
    core::Float2 viewportOffset{0.0f, 0.0f};
    float subpixel = 0.75f;
    float edgeThreshold = 0.166f;
    float edgeThresholdMin = 0.0312f;
    float linearTarget = 0.0f; // 1: the source samples linear, so luma is taken after encoding
};
static_assert(sizeof(FxaaPushBlock) == 40);

class FxaaPass
{
public:
    static constexpr uint32_t kPipelineCacheSize = 4;
    static constexpr uint32_t kBindSlots = 64;
    static constexpr uint32_t kPushSize = 40;

    FxaaPass(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight);
    ~FxaaPass();
    FxaaPass(const FxaaPass&) = delete;
    FxaaPass& operator=(const FxaaPass&) = delete;

    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_retireQueue = queue; }
    // 0 when the layouts and the sampler exist, 1 at the first failure.
    int32_t Initialize();
    void Shutdown();

    // The cached pipeline for `format`, rebuilt after a shader reload; null when it cannot be made.
    rhi::RenderPipeline* EnsurePipeline(rhi::TextureFormat format);

    // Marks the start of a rendered frame (a monotonic counter): bind slots are handed out afresh.
    void BeginFrame(uint64_t frameCounter) noexcept { m_frameSlots.BeginFrame(frameCounter); }

    void DeclareFxaa(rendergraph::RenderGraph& graph, rendergraph::RGHandle source, rendergraph::RGHandle target,
                     bool clearTarget, const rhi::ClearColor& clearColor, rhi::TextureFormat targetFormat,
                     int32_t viewportX, int32_t viewportY, uint32_t viewportWidth, uint32_t viewportHeight,
                     uint32_t frameIndex, uint32_t viewIndex, core::Float2 texelSize, core::Float2 viewportScale,
                     core::Float2 viewportOffset, float subpixel);

    // Null for a null view or slot > 63; the group is rebuilt when the view or generation changes.
    rhi::BindGroup* EnsureBindGroup(uint32_t slot, rhi::TextureView* source, uint64_t generation);

    // The slot the fixed formula gives: (view mod 8) x frames in flight + frame index mod frames in flight.
    uint32_t FormulaSlot(uint32_t viewIndex, uint32_t frameIndex) const noexcept;
    static FxaaPushBlock BuildPushBlock(rhi::TextureFormat targetFormat, core::Float2 texelSize,
                                        core::Float2 viewportScale, core::Float2 viewportOffset,
                                        float subpixel) noexcept;
    uint32_t FramesInFlight() const noexcept { return m_framesInFlight; }
    // Test access: the slot of the last declaration and the cached formats.
    uint32_t LastSlot() const noexcept { return m_lastSlot; }
    rhi::TextureFormat CachedFormat(uint32_t entry) const noexcept { return m_pipelines[entry].format; }

private:
    struct SlotInputs
    {
        rhi::TextureView* source = nullptr;
        uint64_t generation = 0;

        bool operator==(const SlotInputs&) const = default;
    };

    rhi::Device* m_device;
    shaders::ShaderSystem* m_shaders;
    uint32_t m_framesInFlight;
    GpuRetireQueue* m_retireQueue = nullptr;
    fullscreen::PassLayouts m_layouts;
    fullscreen::FormatPipeline m_pipelines[kPipelineCacheSize];
    fullscreen::SlotGroups<SlotInputs, kBindSlots> m_slots;
    fullscreen::FrameSlots m_frameSlots;
    uint32_t m_lastSlot = ~0u;
};

} // namespace foundation::render
