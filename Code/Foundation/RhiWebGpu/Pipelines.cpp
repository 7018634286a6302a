#include "Foundation/RhiWebGpu/Pipelines.h"

#include "Foundation/RhiWebGpu/Resources.h"

namespace foundation::rhi::webgpu {

int WebGpuQuerySet::Initialize(const WebGpuApi* api, WGPUDevice device, const QuerySetDesc& desc)
{
    m_type = desc.type;
    m_count = desc.count;
    m_api = api;
    WGPUQuerySetDescriptor descriptor{};
    switch (desc.type)
    {
    case QueryType::Timestamp: descriptor.type = WGPUQueryType_Timestamp; break;
    case QueryType::Occlusion: descriptor.type = WGPUQueryType_Occlusion; break;
    default: return kStatusNotSupported;
    }
    descriptor.count = desc.count;
    descriptor.label = ToWgpuLabel(desc.label);
    m_set = m_api->wgpuDeviceCreateQuerySet(device, &descriptor);
    return m_set != nullptr ? kStatusOk : kStatusBackendFailure;
}

void WebGpuQuerySet::Release() noexcept
{
    if (m_set != nullptr)
        m_api->wgpuQuerySetRelease(m_set);
    m_set = nullptr;
}

} // namespace foundation::rhi::webgpu
