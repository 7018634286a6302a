#pragma once

// SkyPass draws the visible sky behind the opaque scene: one full-screen triangle per view (and
// per probe-capture face) that samples the scene's environment cube, adds the sun disc and writes
// colour and motion vectors wherever the depth buffer still holds the far plane.
//
// Uniform buffers and bind groups live in 64 slots, one residue class per frame in flight. Slots
// are handed out per frame, so two sky passes of one frame never share a uniform even when their
// view slots agree modulo 16; a pass that finds no free slot draws nothing. A replaced pipeline
// goes to the retire queue when one is set, else it is kept for three rendered frames.
//
// Owned by scene rendering and borrowed by the frame renderer. Render thread only.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::render {

// The uniform both sky stages read (208 bytes); a test holds it against the compiled shaders.
struct SkyUniform
{
    core::Float4x4 inverseViewProjection;
    core::Float4x4 motionViewProjection;
    core::Float3 cameraPosition{0.0f, 0.0f, 0.0f};
    float backgroundIntensity = 1.0f;
    core::Float3 sunDirection{0.0f, -1.0f, 0.0f};
    float sunAngularSize = 0.5f;
    core::Float3 sunColor{1.0f, 0.98f, 0.92f};
    float sunIntensity = 0.0f;
    core::Float4 jitter{0.0f, 0.0f, 0.0f, 0.0f};
    float clipYSign = 1.0f;
    // 1 when the colour target stores display-encoded texels (8-bit unorm with no tonemap after
    // it): the shader encodes the sky's colour itself.
    uint32_t encodeSrgb = 0;
    uint32_t reserved[2] = {0, 0};
};
static_assert(sizeof(SkyUniform) == 208, "SkyUniform is a GPU record");

class SkyPass
{
public:
    static constexpr uint32_t kSlots = 64;
    static constexpr uint32_t kRetireFrames = 3;

    struct RetiredPipe
    {
        rhi::RenderPipeline* pipeline = nullptr;
        uint32_t framesLeft = 0;
    };

    SkyPass(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight);
    ~SkyPass();
    SkyPass(const SkyPass&) = delete;
    SkyPass& operator=(const SkyPass&) = delete;

    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_retireQueue = queue; }
    // 0 when the layouts and the sampler exist, 1 at the first failure.
    int32_t Initialize();
    void Shutdown();

    // Marks the start of a rendered frame (a monotonic counter): slots are handed out afresh and
    // retired pipelines age. A change of the frame index between declarations also starts a frame.
    void BeginFrame(uint64_t frameCounter);

    // An invalid `depth` with depthFormat Undefined draws the sky over the whole viewport.
    bool DeclareSky(rendergraph::RenderGraph& graph, rendergraph::RGHandle colorTarget, rendergraph::RGHandle velocity,
                    rendergraph::RGHandle depth, rendergraph::RGHandle environment, rhi::TextureView* environmentView,
                    rhi::TextureFormat colorFormat, rhi::TextureFormat depthFormat,
                    const core::Float4x4& inverseViewProjection, const core::Float4x4& motionViewProjection,
                    core::Float2 jitter, core::Float2 previousJitter, const core::Float3& cameraPosition,
                    float backgroundIntensity, const core::Float3& sunDirection, float sunAngularSize,
                    const core::Float3& sunColor, float sunIntensity, int32_t x, int32_t y, uint32_t width,
                    uint32_t height, uint32_t frameIndex, uint32_t viewSlot, uint64_t environmentUid,
                    uint32_t sampleCount, rendergraph::RGSubresourceRange colorRange = {});

    // `withVelocity` false: colour only, for a chain in which nothing reads motion vectors (a
    // declaration with an invalid velocity handle).
    rhi::RenderPipeline* EnsurePipeline(rhi::TextureFormat colorFormat, rhi::TextureFormat depthFormat,
                                        uint32_t sampleCount, bool withVelocity = true);
    // Null for a slot past 63 or when the buffer or group cannot be made.
    rhi::BindGroup* EnsureBindGroup(uint32_t slot, rhi::TextureView* environmentView, uint64_t environmentUid,
                                    const SkyUniform& uniform);

    // The slot the formula gives (frame index modulo frames in flight, view slot modulo 16).
    uint32_t FormulaSlot(uint32_t frameIndex, uint32_t viewSlot) const noexcept;
    uint32_t LastSlot() const noexcept { return m_lastSlot; }
    uint64_t RetiredCount() const noexcept { return m_retired.Size(); }
    rhi::RenderPipeline* CurrentPipeline() const noexcept { return m_pipeline; }

private:
    struct Slot
    {
        rhi::Buffer* uniform = nullptr;
        rhi::BindGroup* group = nullptr;
        rhi::TextureView* environmentView = nullptr;
        uint64_t environmentUid = 0;
    };

    void StartFrame();
    uint32_t TakeSlot(uint32_t frameIndex, uint32_t viewSlot) noexcept;

    rhi::Device* m_device;
    shaders::ShaderSystem* m_shaders;
    uint32_t m_framesInFlight;
    GpuRetireQueue* m_retireQueue = nullptr;
    rhi::BindGroupLayout* m_groupLayout = nullptr;
    rhi::PipelineLayout* m_pipelineLayout = nullptr;
    rhi::RenderPipeline* m_pipeline = nullptr;
    rhi::TextureFormat m_colorFormat = rhi::TextureFormat::Undefined;
    rhi::TextureFormat m_depthFormat = rhi::TextureFormat::Undefined;
    uint32_t m_sampleCount = 1;
    uint64_t m_version = 0;
    bool m_withVelocity = true;
    core::Array<RetiredPipe> m_retired;
    uint32_t m_lastFrameIndex = 0xFFFFFFFFu;
    uint64_t m_lastCounter = ~0ull;
    uint8_t m_frameFresh = 0;
    rhi::Sampler* m_sampler = nullptr;
    Slot m_slots[kSlots];
    uint64_t m_slotFrame[kSlots] = {};
    uint64_t m_frameStamp = 1;
    uint32_t m_lastSlot = 0;
};

} // namespace foundation::render
