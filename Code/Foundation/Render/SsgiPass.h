#pragma once

// SsgiPass adds one temporal bounce of diffuse light gathered from the visible scene to a view's
// HDR colour with four full-screen passes: "ssgi.down" shrinks the scene colour to a quarter-size
// texture, "ssgi.trace" gathers indirect light at full size from it, "ssgi.blur" filters the
// result with depth awareness, and "ssgi.resolve" accumulates it with the view slot's history,
// lights it with the albedo plus the sky's SH ambient and writes the new scene colour and the
// next history. Pipelines, samplers, history pairs, bind-group keys and the retire list follow
// the shared full-screen building blocks. When a group of any of the four passes cannot be made,
// the resolve shows the input colour and the slot keeps its last good history.
//
// Render thread only.

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/Render/FullscreenPassHistory.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Rhi.h"

#include <cstddef>
#include <cstdint>

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::render {

class GpuRetireQueue;

// The down pass's push block (16 bytes).
struct SsgiDownPushBlock
{
    core::Float2 invSize;
    float pad0 = 0.0f;
    float pad1 = 0.0f;
};
static_assert(sizeof(SsgiDownPushBlock) == 16, "the down block is shared with ssgi_down.ps.hlsl");

// The trace pass's push block (128 bytes).
struct SsgiTracePushBlock
{
    core::Float4x4 inverseProjection;
    core::Float4 viewportRect; // viewport origin and size over the render size
    core::Float2 projectionRow2;
    float projection00 = 0.0f;
    float projection11 = 0.0f;
    float traceParamC = 0.0f;
    float traceParamB = 0.0f;
    int32_t maxSteps = 1;
    int32_t traceSamples = 1;
    float yFlip = -1.0f; // +1 when the device flips clip-space Y
    uint32_t frameCounter = 0;
    float traceParamA = 0.0f;
    float pad = 0.0f;
};
static_assert(sizeof(SsgiTracePushBlock) == 128 && offsetof(SsgiTracePushBlock, traceParamC) == 96 &&
                  offsetof(SsgiTracePushBlock, maxSteps) == 104 && offsetof(SsgiTracePushBlock, frameCounter) == 116 &&
                  offsetof(SsgiTracePushBlock, traceParamA) == 120,
              "the trace block is shared with ssgi.ps.hlsl");

// The blur pass's push block (104 bytes).
struct SsgiBlurPushBlock
{
    core::Float2 invSize;
    float blurParam = 0.0f;
    float pad0 = 0.0f;
    core::Float4x4 inverseProjection;
    core::Float4 viewportRect;
    float yFlip = -1.0f;
    float pad1 = 0.0f;
};
static_assert(sizeof(SsgiBlurPushBlock) == 104 && offsetof(SsgiBlurPushBlock, inverseProjection) == 16 &&
                  offsetof(SsgiBlurPushBlock, viewportRect) == 80 && offsetof(SsgiBlurPushBlock, yFlip) == 96,
              "the blur block is shared with ssgi_blur.ps.hlsl");

// The resolve pass's push block (128 bytes).
struct SsgiResolvePushBlock
{
    core::Float4 viewportRect;
    core::Float2 invSize;
    float historyWeight = 0.0f;
    float historyValid = 0.0f;
    float resolveParamA = 0.0f;
    float resolveParamB = 0.0f;
    uint32_t temporal = 0;
    uint32_t mode = 0;
    float resolveParamC = 0.0f;
    float intensity = 0.0f;
    float pad0 = 0.0f;
    float pad1 = 0.0f;
    core::Float4 invViewRow0; // rows of the inverse view matrix, w 0
    core::Float4 invViewRow1;
    core::Float4 invViewRow2;
    core::Float4 ambient; // the flat ambient colour; w the SH weight, 0 without an SH buffer
};
static_assert(sizeof(SsgiResolvePushBlock) == 128 && offsetof(SsgiResolvePushBlock, temporal) == 40 &&
                  offsetof(SsgiResolvePushBlock, intensity) == 52 && offsetof(SsgiResolvePushBlock, invViewRow0) == 64 &&
                  offsetof(SsgiResolvePushBlock, ambient) == 112,
              "the resolve block is shared with ssgi_resolve.ps.hlsl");

class SsgiPass : public fullscreen::ResolveChainPass
{
public:
    // What the frame renderer fills every frame; only the intensity comes from the view.
    struct Params
    {
        float intensity = 1.0f;
        float traceParamA = 4.0f; // gather radius, in multiples of the distance to the camera x 0.1
        float traceParamB = 3.0f; // thickness of what a ray may pass behind, view-space units
        float traceParamC = 0.6f; // falloff of a sample's contribution with its distance
        int32_t maxSteps = 24;
        int32_t traceSamples = 2;
        bool temporal = true;
        float historyWeight = 0.95f;
        float resolveParamA = 2.5f;  // strength of the gathered bounce
        float blurParam = 0.05f;     // relative depth difference the blur still mixes across
        float resolveParamB = 24.0f; // brightest indirect light kept (fireflies)
        float resolveParamC = 3.0f;  // motion, in pixels, at which the history stops counting
        uint32_t mode = 0;           // 1: the resolve shows the indirect light alone
    };
    // The sky the resolve adds its SH ambient from.
    struct Sky
    {
        rhi::Buffer* shBuffer = nullptr; // nine float4 SH coefficients, or null
        rendergraph::RGHandle shHandle;
        uint64_t shGeneration = 0;
        float skyIntensity = 1.0f;
        core::Float3 ambient{0.0f, 0.0f, 0.0f};
        core::Float4x4 invView = core::Float4x4::Identity();
    };
    struct Entry
    {
        rhi::BindGroup* group = nullptr;
        rhi::TextureView* depth = nullptr;
        rhi::TextureView* normal = nullptr;
        uint64_t inputKey = 0;

        bool SameInputs(const Entry& other) const noexcept
        {
            return depth == other.depth && normal == other.normal && inputKey == other.inputKey;
        }
    };
    struct DownEntry
    {
        rhi::BindGroup* group = nullptr;
        uint64_t inputKey = 0;

        bool SameInputs(const DownEntry& other) const noexcept { return inputKey == other.inputKey; }
    };
    struct BlurEntry
    {
        rhi::BindGroup* group = nullptr;
        rhi::TextureView* depth = nullptr;
        uint64_t inputKey = 0;

        bool SameInputs(const BlurEntry& other) const noexcept
        {
            return depth == other.depth && inputKey == other.inputKey;
        }
    };
    using ResolveInputs = BindGroupInputs<5>;

    static constexpr uint32_t kDownPushSize = 16;
    static constexpr uint32_t kTracePushSize = 128;
    static constexpr uint32_t kBlurPushSize = 104;
    static constexpr uint32_t kResolvePushSize = 128;
    static constexpr uint64_t kShBufferSize = 144;
    static constexpr rhi::TextureFormat kFormat = rhi::TextureFormat::RGBA16Float;

    SsgiPass(rhi::Device& device, shaders::ShaderSystem& shaders);
    ~SsgiPass();

    // 0 on success, 1 at the first object that cannot be made.
    int Initialize();
    bool CreateTracePipeline();
    bool CreateDownPipeline();
    bool CreateBlurPipeline();
    bool CreateResolvePipeline();
    // The new scene colour, or `colour` when the pass is off for this view.
    rendergraph::RGHandle DeclareSsgi(rendergraph::RenderGraph& graph, rendergraph::RGHandle colour,
                                      rendergraph::RGHandle depth, rendergraph::RGHandle normal,
                                      rendergraph::RGHandle velocity, rendergraph::RGHandle albedo, const Sky& sky,
                                      uint32_t width, uint32_t height, int32_t viewportX, int32_t viewportY,
                                      uint32_t viewportWidth, uint32_t viewportHeight,
                                      const core::Float4x4& inverseProjection, const core::Float4x4& projection,
                                      const Params& params, uint32_t historySlot, uint32_t frameCounter);
    static uint64_t Combine(const rendergraph::RenderGraph& graph, rendergraph::RGHandle a, rendergraph::RGHandle b,
                            rendergraph::RGHandle c) noexcept;
    rhi::BindGroup* EnsureBindGroup(rhi::TextureView* quarter, rhi::TextureView* depth, rhi::TextureView* normal,
                                    uint64_t inputKey);
    rhi::BindGroup* EnsureDownBindGroup(rhi::TextureView* colour, uint64_t inputKey);
    rhi::BindGroup* EnsureBlurBindGroup(rhi::TextureView* raw, rhi::TextureView* depth, uint64_t inputKey);
    rhi::BindGroup* EnsureResolveBindGroup(rhi::TextureView* previousHistory, const ResolveInputs& inputs);
    void Shutdown();

    // The quarter-size texture's side for a view side: at least 1.
    static constexpr uint32_t QuarterSize(uint32_t side) noexcept { return (side >= 5 ? side : 4) / 4; }
    // The blocks as DeclareSsgi pushes them, with the clamps applied.
    static SsgiTracePushBlock MakeTraceBlock(const Params& params, const core::Float4x4& inverseProjection,
                                             const core::Float4x4& projection, core::Float4 viewportRect,
                                             bool deviceFlipsY, uint32_t frameCounter) noexcept;
    static SsgiBlurPushBlock MakeBlurBlock(const Params& params, const core::Float4x4& inverseProjection,
                                           core::Float4 viewportRect, uint32_t width, uint32_t height,
                                           bool deviceFlipsY) noexcept;
    static SsgiResolvePushBlock MakeResolveBlock(const Params& params, const Sky& sky, core::Float4 viewportRect,
                                                 uint32_t width, uint32_t height, float historyValid) noexcept;

    const SsgiTracePushBlock& LastTraceBlock() const noexcept { return lastTrace; }
    const SsgiBlurPushBlock& LastBlurBlock() const noexcept { return lastBlur; }
    const SsgiResolvePushBlock& LastResolveBlock() const noexcept { return lastResolve; }
    // The labels RefuseGroups takes: "ssgi.downGroup", "ssgi.traceGroup", "ssgi.blurGroup",
    // "ssgi.resolveGroup".
    rhi::Buffer* DummyShBuffer() const noexcept { return dummySh; }
    // The SH buffer the last resolve group was made with (the dummy one without a sky).
    rhi::Buffer* LastBoundShBuffer() const noexcept { return lastBoundSh; }

private:
    struct Stage
    {
        rhi::BindGroupLayout* layout = nullptr;
        rhi::PipelineLayout* pipelineLayout = nullptr;
        rhi::RenderPipeline* pipeline = nullptr;
    };
    bool MakeStage(Stage& stage, core::Span<const rhi::BindGroupLayoutEntry> entries, uint32_t pushSize,
                   core::StringView label);
    bool PipelinesReady() const noexcept;

    shaders::ShaderSystem* shaders;
    Stage trace;
    Stage down;
    Stage blur;
    Stage resolve;
    uint64_t shaderVersion = 0;
    rhi::Sampler* pointSampler = nullptr;
    rhi::Sampler* linearSampler = nullptr;
    core::HashMap<rhi::TextureView*, Entry> traceGroups;
    core::HashMap<rhi::TextureView*, DownEntry> downGroups;
    core::HashMap<rhi::TextureView*, BlurEntry> blurGroups;
    BindGroupCache<5> resolveGroups;
    rhi::Buffer* dummySh = nullptr;
    SsgiTracePushBlock lastTrace;
    SsgiBlurPushBlock lastBlur;
    SsgiResolvePushBlock lastResolve;
    rhi::Buffer* lastBoundSh = nullptr;
};

} // namespace foundation::render
