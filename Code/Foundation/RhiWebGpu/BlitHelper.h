// The device-wide draw pipelines behind scaled blits and mipmap generation, which WebGPU has no
// command for. Embedded in the device; every library object is created on first use and released
// with the device. Private to the backend (it carries the library's types).
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/RhiWebGpu/Api.h"

namespace foundation::rhi::webgpu {

class WebGpuBlitHelper
{
public:
    struct FormatPipeline
    {
        WGPUTextureFormat format = WGPUTextureFormat_Undefined;
        WGPURenderPipeline pipeline = nullptr;
    };

    void Initialize(const WebGpuApi* api, WGPUDevice device) noexcept;
    // Releases every library object made so far and forgets them; the helper can be used again.
    void Release() noexcept;

    uint64_t PipelineCount() const noexcept { return m_pipelines.Size(); }

private:
    const WebGpuApi* m_api = nullptr;
    WGPUDevice m_device = nullptr;
    WGPUShaderModule m_module = nullptr;
    WGPUSampler m_sampler = nullptr;
    WGPUBindGroupLayout m_bindGroupLayout = nullptr;
    WGPUPipelineLayout m_pipelineLayout = nullptr;
    core::Array<FormatPipeline> m_pipelines;
};

} // namespace foundation::rhi::webgpu
