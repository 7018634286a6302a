// The WebGPU backend's resources: buffers (with a CPU shadow for upload buffers, since WebGPU has
// no persistently mapped memory), textures, views, samplers and shader modules, and the format
// conversion every WebGPU object uses. Private to the backend (it carries the library's types).
//
// Each object's Initialize returns the RHI status: 0, 1 when the library returned no object, 2 for
// an invalid argument, 6 for an unsupported request. Release gives the library handle back.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Rhi/Rhi.h"
#include "Foundation/RhiWebGpu/Api.h"

namespace foundation::rhi::webgpu {

// ---- conversions ------------------------------------------------------------------------------

// The library format of the same name; Undefined for RGBA16Unorm and RGBA16Snorm (which WebGPU
// lacks), for Undefined and for any value outside the RHI's formats.
WGPUTextureFormat ToWgpuTextureFormat(TextureFormat format) noexcept;

// Bytes, width and height of a format's texel block (1 by 1 for uncompressed formats; 0 bytes for
// none).
struct TexelBlock
{
    uint32_t bytes = 0;
    uint32_t width = 1;
    uint32_t height = 1;
};
TexelBlock TexelBlockOf(TextureFormat format) noexcept;

// The formats a mip level can be drawn into: mipmap generation draws each level from the one
// above, so textures of these formats with several levels get the render-attachment usage.
bool IsColourRenderable(TextureFormat format) noexcept;

// A label as the library's string view; an empty one is the library's null string.
inline WGPUStringView ToWgpuLabel(Label label) noexcept
{
    return label.IsEmpty() ? WGPUStringView{nullptr, WGPU_STRLEN}
                           : WGPUStringView{reinterpret_cast<const char*>(label.Data()), static_cast<size_t>(label.Size())};
}

inline WGPUStringView NoWgpuLabel() noexcept
{
    return WGPUStringView{nullptr, WGPU_STRLEN};
}

// ---- buffer -----------------------------------------------------------------------------------

// Zero-filled bytes whose pages the system gives only as they are written: a shadow of a large
// buffer that is only partly used costs only what is written into it. Owned; moves by handing over.
class ZeroedBytes
{
public:
    ZeroedBytes() = default;
    ~ZeroedBytes() { Destroy(); }
    ZeroedBytes(const ZeroedBytes&) = delete;
    ZeroedBytes& operator=(const ZeroedBytes&) = delete;

    // At `size` bytes: new bytes read as zero. False (and unchanged) when memory is short.
    bool Resize(uint64_t size) noexcept;
    void Destroy() noexcept;
    uint8_t* Data() noexcept { return m_data; }
    const uint8_t* Data() const noexcept { return m_data; }
    uint64_t Size() const noexcept { return m_size; }
    bool IsEmpty() const noexcept { return m_size == 0; }

private:
    uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
};

// Upload buffers (CpuToGpu, and GpuPreferred: unlike Vulkan, which gives no address for a
// device-local one, this backend shadows it too) are written through a CPU shadow that reaches the
// GPU by queue writes on Unmap, on FlushRange, and at each submission while the buffer stays
// mapped, each skipped when the bytes equal what was last written. Read-back buffers (GpuToCpu)
// map the library buffer itself, waiting for the library. Other buffers cannot be mapped.
class WebGpuBuffer final : public Buffer
{
public:
    int Initialize(const WebGpuApi* api, core::IAllocator* allocator, WGPUInstance instance, WGPUDevice device,
        WGPUQueue queue, const BufferDesc& bufferDesc);
    void Release() noexcept;

    void* Map() override;
    void Unmap() override;
    void FlushRange(uint64_t offset, uint64_t size) override;

    void UploadShadowIfChanged();
    void FlushShadowIfOutstanding()
    {
        if (m_mapped)
            UploadShadowIfChanged();
    }
    bool IsMapped() const noexcept { return m_mapped; }
    uint64_t UploadCount() const noexcept { return m_uploadCount; }
    uint64_t AlignedSize() const noexcept { return (desc.size + 3) & ~uint64_t(3); }
    WGPUBuffer Handle() const noexcept { return m_buffer; }

private:
    void Write(uint64_t start, uint64_t end);

    const WebGpuApi* m_api = nullptr;
    core::IAllocator* m_allocator = nullptr;
    WGPUInstance m_instance = nullptr;
    WGPUDevice m_device = nullptr;
    WGPUQueue m_queue = nullptr;
    WGPUBuffer m_buffer = nullptr;
    ZeroedBytes m_shadow;
    ZeroedBytes m_uploaded;
    bool m_mapped = false;
    bool m_rangeFlushed = false;
    bool m_nativelyMapped = false;
    uint64_t m_uploadCount = 0;
};

// The library buffer of an RHI buffer of this backend; null for null.
inline WGPUBuffer WgpuBufferOf(Buffer* buffer) noexcept
{
    return buffer != nullptr ? static_cast<WebGpuBuffer*>(buffer)->Handle() : nullptr;
}

// Every live buffer of one device, so that a submission can carry the bytes of buffers that are
// still mapped. Embedded in the device; order is not kept.
class WebGpuBufferRegistry
{
public:
    void Add(WebGpuBuffer* buffer) { m_buffers.PushBack(buffer); }
    void Remove(WebGpuBuffer* buffer) noexcept;
    // Uploads the shadow of every buffer that is still mapped (each submission's first step).
    void FlushOutstanding();
    uint64_t Size() const noexcept { return m_buffers.Size(); }
    // Frees the list's storage (the device's teardown).
    void Release() noexcept { m_buffers.Destroy(); }

private:
    core::Array<WebGpuBuffer*> m_buffers;
};

// ---- texture ----------------------------------------------------------------------------------

class WebGpuTexture final : public Texture
{
public:
    int Initialize(const WebGpuApi* api, WGPUDevice device, const TextureDesc& textureDesc);
    // A texture the backend did not make (a swap-chain image): Release only forgets it.
    void WrapExternal(const WebGpuApi* api, WGPUTexture texture, const TextureDesc& textureDesc) noexcept;
    void Release() noexcept;
    WGPUTexture Handle() const noexcept { return m_texture; }

private:
    const WebGpuApi* m_api = nullptr;
    WGPUTexture m_texture = nullptr;
    bool m_owned = false;
};

// ---- texture_view -----------------------------------------------------------------------------

class WebGpuTextureView final : public TextureView
{
public:
    int Initialize(const WebGpuApi* api, Texture* viewed, const TextureViewDesc& viewDesc);
    void Release() noexcept;
    WGPUTextureView Handle() const noexcept { return m_view; }

private:
    const WebGpuApi* m_api = nullptr;
    WGPUTextureView m_view = nullptr;
};

// ---- sampler ----------------------------------------------------------------------------------

class WebGpuSampler final : public Sampler
{
public:
    int Initialize(const WebGpuApi* api, WGPUDevice device, const SamplerDesc& samplerDesc);
    void Release() noexcept;
    WGPUSampler Handle() const noexcept { return m_sampler; }

private:
    const WebGpuApi* m_api = nullptr;
    WGPUSampler m_sampler = nullptr;
};

// ---- shader_module ----------------------------------------------------------------------------

// SPIR-V is told by its first word; anything else is WGSL text.
class WebGpuShaderModule final : public ShaderModule
{
public:
    int Initialize(const WebGpuApi* api, WGPUDevice device, const ShaderModuleDesc& moduleDesc);
    void Release() noexcept;
    WGPUShaderModule Handle() const noexcept { return m_module; }

    static bool IsSpirV(const void* code, uint64_t size) noexcept;

private:
    const WebGpuApi* m_api = nullptr;
    WGPUShaderModule m_module = nullptr;
};

} // namespace foundation::rhi::webgpu
