// The WebGPU backend's resources. Private to the backend (it carries the library's types).
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/RhiWebGpu/Api.h"

namespace foundation::rhi::webgpu {

class WebGpuBuffer;

// Every live buffer of one device, so that a submission can carry the bytes of buffers that are
// still mapped. Embedded in the device; order is not kept.
class WebGpuBufferRegistry
{
public:
    void Add(WebGpuBuffer* buffer) { m_buffers.PushBack(buffer); }
    void Remove(WebGpuBuffer* buffer) noexcept
    {
        for (uint64_t i = 0; i < m_buffers.Size(); ++i)
        {
            if (m_buffers[i] == buffer)
            {
                m_buffers.RemoveAtSwap(i);
                return;
            }
        }
    }
    uint64_t Size() const noexcept { return m_buffers.Size(); }
    // Frees the list's storage (the device's teardown).
    void Release() noexcept { m_buffers.Destroy(); }

private:
    core::Array<WebGpuBuffer*> m_buffers;
};

} // namespace foundation::rhi::webgpu
