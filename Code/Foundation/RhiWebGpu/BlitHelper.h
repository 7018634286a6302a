// The device-wide draw pipelines behind scaled blits and mipmap generation, which WebGPU has no
// command for: a full-screen triangle samples the source with linear filtering into the
// destination. Embedded in the device; every library object is created on first use, the
// pipelines one per destination format, and all are released with the device. Private to the
// backend (it carries the library's types); main thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Rhi/Types.h"
#include "Foundation/RhiWebGpu/Api.h"

namespace foundation::rhi::webgpu {

// The blit shader: "vertexMain" makes a full-screen triangle from the vertex index, "fragmentMain"
// samples level 0 of the source at the flipped texture coordinate.
extern const char kBlitWgsl[];

// The formats the blit can sample with its filtering sampler: unorm, sRGB and 16-bit float, and
// the 32-bit float ones when the device was granted float32-filterable. Sampling any other format
// through a filtering sampler is a library error.
bool IsBlitSampleable(TextureFormat format, bool float32Filterable) noexcept;
// The formats the blit can draw into: those above, and the 32-bit float ones in any case (drawing
// into them needs no filtering).
bool IsBlitTarget(TextureFormat format, bool float32Filterable) noexcept;

class WebGpuBlitHelper
{
public:
    struct FormatPipeline
    {
        WGPUTextureFormat format = WGPUTextureFormat_Undefined;
        WGPURenderPipeline pipeline = nullptr;
    };

    void Initialize(const WebGpuApi* api, WGPUDevice device) noexcept;
    void SetFloat32Filterable(bool granted) noexcept { m_float32Filterable = granted; }
    bool Float32Filterable() const noexcept { return m_float32Filterable; }

    // Draws `source` over the whole of `destination` (a view of format `format`) in a pass of its
    // own on `encoder`; false, with nothing recorded, when no pipeline could be had.
    bool Blit(WGPUCommandEncoder encoder, WGPUTextureView source, WGPUTextureView destination, WGPUTextureFormat format);
    // The cached or new pipeline drawing into `format`; null for the undefined format or when the
    // library makes none.
    WGPURenderPipeline PipelineForFormat(WGPUTextureFormat format);
    // Releases every library object made so far and forgets them; the helper can be used again.
    void Release() noexcept;

    uint64_t PipelineCount() const noexcept { return m_pipelines.Size(); }

private:
    // The shader module, sampler and layouts, made once.
    void EnsureCommon();

    const WebGpuApi* m_api = nullptr;
    WGPUDevice m_device = nullptr;
    WGPUShaderModule m_module = nullptr;
    WGPUSampler m_sampler = nullptr;
    WGPUBindGroupLayout m_bindGroupLayout = nullptr;
    WGPUPipelineLayout m_pipelineLayout = nullptr;
    core::Array<FormatPipeline> m_pipelines;
    bool m_float32Filterable = false;
};

} // namespace foundation::rhi::webgpu
