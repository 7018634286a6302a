#include "Foundation/RhiWebGpu/BlitHelper.h"

namespace foundation::rhi::webgpu {

void WebGpuBlitHelper::Initialize(const WebGpuApi* api, WGPUDevice device) noexcept
{
    m_api = api;
    m_device = device;
}

void WebGpuBlitHelper::Release() noexcept
{
    if (m_api == nullptr)
        return;
    for (FormatPipeline& entry : m_pipelines)
    {
        if (entry.pipeline != nullptr)
            m_api->wgpuRenderPipelineRelease(entry.pipeline);
    }
    m_pipelines.Clear();
    if (m_pipelineLayout != nullptr)
        m_api->wgpuPipelineLayoutRelease(m_pipelineLayout);
    if (m_bindGroupLayout != nullptr)
        m_api->wgpuBindGroupLayoutRelease(m_bindGroupLayout);
    if (m_sampler != nullptr)
        m_api->wgpuSamplerRelease(m_sampler);
    if (m_module != nullptr)
        m_api->wgpuShaderModuleRelease(m_module);
    m_pipelineLayout = nullptr;
    m_bindGroupLayout = nullptr;
    m_sampler = nullptr;
    m_module = nullptr;
}

} // namespace foundation::rhi::webgpu
