#pragma once

// MsaaResolvePass turns a multisampled view's depth and four surface targets (normal, velocity,
// material, albedo) into single-sampled ones with one full-screen pass, "msaa.resolve", so that
// the screen-space passes after it can sample them. The lit colour is resolved by the render
// graph; this pass handles what a plain attachment resolve cannot (depth, and targets whose
// samples must not be averaged). One pipeline per depth format; bind groups cached per
// multisampled depth view.
//
// A replaced bind group may still be bound by the GPU work of a frame in flight, so it goes to the
// pass's retire queue, which BeginFrame ages once per frame. Render thread only.

#include "Foundation/Render/GpuResources.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Rhi.h"

#include <cstdint>

namespace foundation::shaders {
class ShaderSystem;
}

namespace foundation::render {

class MsaaResolvePass
{
public:
    // The single-sampled results; all invalid when nothing was declared.
    struct Result
    {
        rendergraph::RGHandle depth;
        rendergraph::RGHandle normal;
        rendergraph::RGHandle velocity;
        rendergraph::RGHandle material;
        rendergraph::RGHandle albedo;
    };
    // Bindings in order: normal, velocity, material, depth, albedo.
    using Inputs = BindGroupInputs<5>;

    MsaaResolvePass(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight = 2);
    ~MsaaResolvePass();
    MsaaResolvePass(const MsaaResolvePass&) = delete;
    MsaaResolvePass& operator=(const MsaaResolvePass&) = delete;

    // 0 on success, 1 when a layout cannot be made; the pipeline is built on first use.
    int Initialize();
    // Once per frame: ages the replaced bind groups.
    void BeginFrame();
    void Shutdown();

    Result DeclareResolve(rendergraph::RenderGraph& graph, rendergraph::RGHandle depth, rendergraph::RGHandle normal,
                          rendergraph::RGHandle velocity, rendergraph::RGHandle material,
                          rendergraph::RGHandle albedo, rhi::TextureFormat depthFormat, uint32_t width,
                          uint32_t height);
    rhi::RenderPipeline* MakePipeline(rhi::TextureFormat depthFormat);
    rhi::BindGroup* EnsureBindGroup(const Inputs& inputs);

    rhi::RenderPipeline* Pipeline() const noexcept { return pipeline; }
    rhi::TextureFormat PipelineDepthFormat() const noexcept { return pipelineDepthFormat; }
    const GpuRetireQueue& Retired() const noexcept { return retired; }

private:
    rhi::Device* device;
    shaders::ShaderSystem* shaders;
    rhi::BindGroupLayout* layout = nullptr;
    rhi::PipelineLayout* pipelineLayout = nullptr;
    rhi::RenderPipeline* pipeline = nullptr;
    rhi::TextureFormat pipelineDepthFormat = rhi::TextureFormat::Undefined;
    uint64_t shaderVersion = 0;
    BindGroupCache<5> groups;
    GpuRetireQueue retired;
};

} // namespace foundation::render
