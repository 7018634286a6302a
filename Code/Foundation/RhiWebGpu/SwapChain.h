// Presenting on the WebGPU backend: the surface on the shell's native window and the swap chain
// over it, which negotiates the surface format (keeping the requested sRGB-ness where it can),
// falls back on the present mode, and wraps each acquired surface image as a texture and view.
//
// The backend makes surfaces and the device makes swap chains; the render window destroys the
// swap chain before the surface. The current image belongs to the library: the wrapped texture
// never releases it. Private to the backend (it carries the library's types); render thread only.
#pragma once

#include "Foundation/Rhi/Rhi.h"
#include "Foundation/RhiWebGpu/Api.h"
#include "Foundation/RhiWebGpu/Resources.h"

namespace foundation::rhi::webgpu {

class WebGpuSurface final : public Surface
{
public:
    void Adopt(const WebGpuApi* api, WGPUSurface handle) noexcept;
    void Release() noexcept;
    WGPUSurface Handle() const noexcept { return m_surface; }

private:
    const WebGpuApi* m_api = nullptr;
    WGPUSurface m_surface = nullptr;
};

// RGBA8UnormSrgb → RGBA8Unorm and BGRA8UnormSrgb → BGRA8Unorm; any other format unchanged.
TextureFormat BaseColorFormat(TextureFormat format) noexcept;
// The reverse: RGBA8Unorm → RGBA8UnormSrgb and BGRA8Unorm → BGRA8UnormSrgb; any other unchanged.
TextureFormat SrgbColorFormat(TextureFormat format) noexcept;

class WebGpuSwapChain final : public SwapChain
{
public:
    // Stores the arguments and configures at the descriptor's size; the status of Configure.
    int Initialize(const WebGpuApi* api, WGPUAdapter adapter, WGPUDevice device, Queue* queue, WebGpuSurface* surface,
        const SwapChainDesc& desc);
    // A size of 0 (a minimised window) leaves the surface unconfigured and returns 0; 6 when the
    // surface lists no format this adapter can present.
    int Configure(uint32_t width, uint32_t height);

    TextureFormat Format() const override { return m_format; }
    uint32_t Width() const override { return m_width; }
    uint32_t Height() const override { return m_height; }
    uint32_t BufferCount() const override { return m_bufferCount; }
    // The acquisitions so far modulo the buffer count: WebGPU exposes no image indices, this only
    // lets callers rotate per-image resources.
    uint32_t CurrentImageIndex() const override { return m_bufferCount == 0 ? 0 : m_frames % m_bufferCount; }
    // 1 when no image can be had now (unconfigured, timed out, outdated, lost), with no line.
    int AcquireNextImage() override;
    Texture* CurrentTexture() override { return m_acquired ? &m_texture : nullptr; }
    TextureView* CurrentTextureView() override { return m_acquired ? &m_view : nullptr; }
    // 2 without an acquired image; the library presents on its own queue.
    int Present(Queue* queue) override;
    int Resize(uint32_t width, uint32_t height) override;

    // Drops the image and unconfigures the surface (before the device frees the chain).
    void Cleanup() noexcept;
    void DropCurrent() noexcept;
    bool IsConfigured() const noexcept { return m_configured; }
    // Whether the surface's capabilities include any of `usage`.
    bool SupportsUsage(WGPUTextureUsage usage) const;
    // The present mode Configure uses for `requested` on this surface.
    WGPUPresentMode SupportedPresentMode(WGPUPresentMode requested) const;

private:
    const WebGpuApi* m_api = nullptr;
    WGPUAdapter m_adapter = nullptr;
    WGPUDevice m_device = nullptr;
    Queue* m_queue = nullptr;
    WebGpuSurface* m_surface = nullptr;
    TextureFormat m_format = TextureFormat::Undefined;
    PresentMode m_presentMode = PresentMode::Fifo;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_bufferCount = 0;
    uint32_t m_frames = 0;
    bool m_configured = false;
    bool m_acquired = false;
    WebGpuTexture m_texture;
    WebGpuTextureView m_view;
    WGPUTexture m_surfaceTexture = nullptr;
};

} // namespace foundation::rhi::webgpu
