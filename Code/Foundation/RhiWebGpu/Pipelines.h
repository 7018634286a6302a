// The WebGPU backend's render and compute pipelines, pipeline cache and query sets. Private to the
// backend (it carries the library's types). Statuses as in Resources.h.
#pragma once

#include "Foundation/Rhi/Rhi.h"
#include "Foundation/RhiWebGpu/Api.h"
#include "Foundation/RhiWebGpu/Binding.h"

namespace foundation::rhi::webgpu {

WGPUVertexFormat ToWgpuVertexFormat(VertexFormat format) noexcept;

// Strip topologies take 32-bit strip indices: indexed strips must use 32-bit indices. WebGPU has no
// wireframe (6).
class WebGpuRenderPipeline final : public RenderPipeline
{
public:
    int Initialize(const WebGpuApi* api, WGPUDevice device, const RenderPipelineDesc& desc);
    void Release() noexcept;
    const PushConstantEmulation& PushConstants() const noexcept { return m_pushConstants; }
    WGPURenderPipeline Handle() const noexcept { return m_pipeline; }

private:
    const WebGpuApi* m_api = nullptr;
    WGPURenderPipeline m_pipeline = nullptr;
    PushConstantEmulation m_pushConstants;
};

class WebGpuComputePipeline final : public ComputePipeline
{
public:
    int Initialize(const WebGpuApi* api, WGPUDevice device, const ComputePipelineDesc& desc);
    void Release() noexcept;
    const PushConstantEmulation& PushConstants() const noexcept { return m_pushConstants; }
    WGPUComputePipeline Handle() const noexcept { return m_pipeline; }

private:
    const WebGpuApi* m_api = nullptr;
    WGPUComputePipeline m_pipeline = nullptr;
    PushConstantEmulation m_pushConstants;
};

// WebGPU keeps no pipeline cache: this one holds nothing, so that callers saving and loading
// caches need no special case.
class WebGpuPipelineCache final : public PipelineCache
{
public:
    uint64_t GetDataSize() override { return 0; }
    int GetData(Span<uint8_t>) override { return kStatusOk; }
    void Release() noexcept {}
};

class WebGpuQuerySet final : public QuerySet
{
public:
    // Timestamp and occlusion sets; any other type is 6.
    int Initialize(const WebGpuApi* api, WGPUDevice device, const QuerySetDesc& desc);
    void Release() noexcept;

    QueryType Type() const noexcept { return m_type; }
    uint32_t Count() const noexcept { return m_count; }
    WGPUQuerySet Handle() const noexcept { return m_set; }

private:
    QueryType m_type = QueryType::Timestamp;
    uint32_t m_count = 0;
    const WebGpuApi* m_api = nullptr;
    WGPUQuerySet m_set = nullptr;
};

} // namespace foundation::rhi::webgpu
