#pragma once

// SsrPass adds screen-space reflections to a view's HDR scene colour with two full-screen passes:
// "ssr.trace" marches the reflected ray over the depth buffer into "ssr.refl", and "ssr.resolve"
// blends that with the view slot's reflection history into the new scene colour and the next
// history. Pipelines, samplers, history pairs, bind-group keys and the retire list follow the
// shared full-screen building blocks. When a group of either pass cannot be made, the resolve
// shows the input colour and the slot keeps its last good history.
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

// The trace pass's push block (128 bytes).
struct SsrTracePushBlock
{
    core::Float4x4 inverseProjection;
    core::Float4 viewportRect; // viewport origin and size over the render size
    core::Float2 projectionRow2;
    float projection00 = 0.0f;
    float projection11 = 0.0f;
    float traceParamA = 0.0f;
    float intensity = 0.0f;
    float traceParamB = 0.0f;
    float traceParamC = 0.0f;
    int32_t maxSteps = 1;
    float yFlip = -1.0f; // +1 when the device flips clip-space Y
    uint32_t mode = 0;
    float traceParamD = 0.0f;
};
static_assert(sizeof(SsrTracePushBlock) == 128 && offsetof(SsrTracePushBlock, viewportRect) == 64 &&
                  offsetof(SsrTracePushBlock, projectionRow2) == 80 && offsetof(SsrTracePushBlock, maxSteps) == 112 &&
                  offsetof(SsrTracePushBlock, traceParamD) == 124,
              "the trace block is shared with ssr.ps.hlsl");

// The resolve pass's push block (52 bytes).
struct SsrResolvePushBlock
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
};
static_assert(sizeof(SsrResolvePushBlock) == 52 && offsetof(SsrResolvePushBlock, historyValid) == 28 &&
                  offsetof(SsrResolvePushBlock, temporal) == 40 && offsetof(SsrResolvePushBlock, resolveParamC) == 48,
              "the resolve block is shared with ssr_resolve.ps.hlsl");

class SsrPass : public fullscreen::ResolveChainPass
{
public:
    // The tuning record the render subsystem owns; the frame renderer puts each view's intensity
    // into the first field.
    struct Params
    {
        float intensity = 1.0f;
        float traceParamA = 0.5f; // ray length, in camera distances of the reflecting point
        float traceParamB = 0.1f; // thickness of what the ray may pass behind, view-space units
        float traceParamC = 0.8f; // screen-edge fade start (0 centre, 1 edge)
        float traceParamD = 1.0f; // screen-edge fade end
        int32_t maxSteps = 96;
        uint32_t mode = 0; // 1: the resolve shows the reflection alone
        bool temporal = true;
        float historyWeight = 0.88f;
        float resolveParamA = 1.0f;  // strength of the reflection over the scene
        float resolveParamB = 24.0f; // brightest reflection kept (fireflies)
        float resolveParamC = 6.0f;  // motion, in pixels, at which the history stops counting
    };
    struct Entry
    {
        rhi::BindGroup* group = nullptr;
        rhi::TextureView* depth = nullptr;
        rhi::TextureView* normal = nullptr;
        rhi::TextureView* material = nullptr;
        uint64_t inputKey = 0;

        bool SameInputs(const Entry& other) const noexcept
        {
            return depth == other.depth && normal == other.normal && material == other.material &&
                   inputKey == other.inputKey;
        }
    };
    using ResolveInputs = BindGroupInputs<3>;

    static constexpr uint32_t kTracePushSize = 128;
    static constexpr uint32_t kResolvePushSize = 52;
    static constexpr rhi::TextureFormat kFormat = rhi::TextureFormat::RGBA16Float;

    SsrPass(rhi::Device& device, shaders::ShaderSystem& shaders);
    ~SsrPass();

    // 0 on success, 1 at the first object that cannot be made.
    int Initialize();
    bool CreateTracePipeline();
    bool CreateResolvePipeline();
    // The new scene colour, or `colour` when the pass is off for this view.
    rendergraph::RGHandle DeclareSsr(rendergraph::RenderGraph& graph, rendergraph::RGHandle colour,
                                     rendergraph::RGHandle depth, rendergraph::RGHandle normal,
                                     rendergraph::RGHandle material, rendergraph::RGHandle velocity, uint32_t width,
                                     uint32_t height, int32_t viewportX, int32_t viewportY, uint32_t viewportWidth,
                                     uint32_t viewportHeight, const core::Float4x4& inverseProjection,
                                     const core::Float4x4& projection, const Params& params, uint32_t historySlot,
                                     uint32_t frameIndex);
    static uint64_t Combine(const rendergraph::RenderGraph& graph, rendergraph::RGHandle a, rendergraph::RGHandle b,
                            rendergraph::RGHandle c, rendergraph::RGHandle d) noexcept;
    rhi::BindGroup* EnsureBindGroup(rhi::TextureView* colour, rhi::TextureView* depth, rhi::TextureView* normal,
                                    rhi::TextureView* material, uint64_t inputKey);
    rhi::BindGroup* EnsureResolveBindGroup(rhi::TextureView* previousHistory, const ResolveInputs& inputs);
    void Shutdown();

    // The blocks as DeclareSsr pushes them, with the clamps applied.
    static SsrTracePushBlock MakeTraceBlock(const Params& params, const core::Float4x4& inverseProjection,
                                            const core::Float4x4& projection, core::Float4 viewportRect,
                                            bool deviceFlipsY) noexcept;
    static SsrResolvePushBlock MakeResolveBlock(const Params& params, core::Float4 viewportRect, uint32_t width,
                                                uint32_t height, float historyValid) noexcept;

    const SsrTracePushBlock& LastTraceBlock() const noexcept { return lastTrace; }
    const SsrResolvePushBlock& LastResolveBlock() const noexcept { return lastResolve; }
    // The labels RefuseGroups takes: "ssr.traceGroup", "ssr.resolveGroup".

private:
    shaders::ShaderSystem* shaders;
    rhi::BindGroupLayout* traceLayout = nullptr;
    rhi::PipelineLayout* tracePipelineLayout = nullptr;
    rhi::RenderPipeline* tracePipeline = nullptr;
    rhi::BindGroupLayout* resolveLayout = nullptr;
    rhi::PipelineLayout* resolvePipelineLayout = nullptr;
    rhi::RenderPipeline* resolvePipeline = nullptr;
    uint64_t shaderVersion = 0;
    rhi::Sampler* pointSampler = nullptr;
    rhi::Sampler* linearSampler = nullptr;
    core::HashMap<rhi::TextureView*, Entry> traceGroups;
    BindGroupCache<3> resolveGroups;
    SsrTracePushBlock lastTrace;
    SsrResolvePushBlock lastResolve;
};

} // namespace foundation::render
