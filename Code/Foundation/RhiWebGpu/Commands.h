// Recording on the WebGPU backend outside the passes: the command pool, the command encoder
// (passes, copies, blits, mipmaps, resolves, queries, labels) and the command buffer it finishes
// into. Private to the backend (it carries the library's types); main thread only.
//
// Ownership: the pool owns the encoders and bundle encoders it made, and frees whatever is left
// when it is destroyed; an encoder owns the bundle encoders made through it, its library encoder
// (opened by the first command), its query scratch buffer and a finished command buffer until the
// queue takes it. WebGPU orders hazards itself, so barriers record nothing.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Rhi/Rhi.h"
#include "Foundation/RhiWebGpu/Api.h"
#include "Foundation/RhiWebGpu/BlitHelper.h"
#include "Foundation/RhiWebGpu/Passes.h"

namespace foundation::rhi::webgpu {

// True for the formats with a stencil aspect.
bool HasStencil(TextureFormat format) noexcept;

class WebGpuCommandBuffer final : public CommandBuffer
{
public:
    // Releases a handle still held (a buffer never submitted) and takes the new one.
    void Adopt(const WebGpuApi* api, WGPUCommandBuffer handle) noexcept;
    // Hands the handle to the caller (the queue) and forgets it.
    WGPUCommandBuffer Take() noexcept;
    void ReleaseHandle() noexcept;
    WGPUCommandBuffer Handle() const noexcept { return m_buffer; }

private:
    const WebGpuApi* m_api = nullptr;
    WGPUCommandBuffer m_buffer = nullptr;
};

// What every encoder of a pool shares.
struct WebGpuRecordingContext
{
    const WebGpuApi* api = nullptr;
    WGPUDevice device = nullptr;
    core::IAllocator* allocator = nullptr;
    WebGpuBlitHelper* blitHelper = nullptr;
    bool* overflowTold = nullptr; // the device's once-only line about push constants past the block
    std::atomic<uint64_t>* created = nullptr; // the device's count of the library objects made
};

// A bundle encoder on `context` kept in `owner`'s list, or null when the library refuses one
// (nothing is left behind).
WebGpuRenderBundleEncoder* NewRenderBundleEncoder(const WebGpuRecordingContext& context, const RenderBundleDesc& desc,
    core::Array<WebGpuRenderBundleEncoder*>& owner);

class WebGpuCommandEncoder final : public CommandEncoder
{
public:
    explicit WebGpuCommandEncoder(const WebGpuRecordingContext& context) noexcept;
    ~WebGpuCommandEncoder() override;
    WebGpuCommandEncoder(const WebGpuCommandEncoder&) = delete;
    WebGpuCommandEncoder& operator=(const WebGpuCommandEncoder&) = delete;

    RenderPassEncoder* BeginRenderPass(const RenderPassDesc& desc) override;
    ComputePassEncoder* BeginComputePass(core::StringView label) override;
    RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc& desc) override;
#define RHI_WEBGPU_DECLARE_OVERRIDE(name, params, args) void name params override;
    RHI_COMMAND_ENCODER_RECORDING(RHI_WEBGPU_DECLARE_OVERRIDE)
#undef RHI_WEBGPU_DECLARE_OVERRIDE
    // The encoder may record again afterwards: the next command opens a new library encoder, and
    // the next Finish replaces a command buffer the queue did not take.
    CommandBuffer* Finish() override;

    WGPUCommandEncoder LibraryEncoder() const noexcept { return m_encoder; }
    WebGpuCommandBuffer& Recorded() noexcept { return m_commandBuffer; }
    uint64_t QueryScratchSize() const noexcept { return m_scratchSize; }
    WGPUBuffer QueryScratch() const noexcept { return m_scratch; }
    uint64_t BundleEncoderCount() const noexcept { return m_bundleEncoders.Size(); }

private:
    // The library encoder, opened on first use; null only when the library makes none.
    WGPUCommandEncoder EnsureOpen();
    // A 2D view of one level and layer of `texture` in its own format; null when the library makes none.
    WGPUTextureView MipView(Texture* texture, uint32_t level, uint32_t layer);
    // Copies between buffers and textures; a row pitch the library refuses for several rows (not a
    // multiple of 256) is copied one block row at a time.
    void CopyBufferTexture(Buffer* buffer, Texture* texture, const BufferTextureCopyRegion& region, bool toTexture);
    // A buffer at least `bytes` long to resolve queries into.
    bool EnsureQueryScratch(uint64_t bytes);
    // The once-per-call line for a format the blit cannot filter.
    void SayNotFilterable(TextureFormat format);

    WebGpuRecordingContext m_context;
    WGPUCommandEncoder m_encoder = nullptr;
    WebGpuRenderPassEncoder m_renderPass;
    WebGpuComputePassEncoder m_computePass;
    WGPUBuffer m_scratch = nullptr;
    uint64_t m_scratchSize = 0;
    core::Array<WebGpuRenderBundleEncoder*> m_bundleEncoders;
    WebGpuCommandBuffer m_commandBuffer;
};


class WebGpuCommandPool final : public CommandPool
{
public:
    explicit WebGpuCommandPool(const WebGpuRecordingContext& context) noexcept : m_context(context) {}
    ~WebGpuCommandPool() override;
    WebGpuCommandPool(const WebGpuCommandPool&) = delete;
    WebGpuCommandPool& operator=(const WebGpuCommandPool&) = delete;

    int CreateEncoder(CommandEncoder*& out) override;
    void DestroyEncoder(CommandEncoder*& encoder) override;
    // Encoders are single-use objects their callers destroy: nothing to recycle.
    int Reset() override { return kStatusOk; }
    RenderBundleEncoder* CreateRenderBundleEncoder(const RenderBundleDesc& desc) override;

    uint64_t EncoderCount() const noexcept { return m_encoders.Size(); }
    uint64_t BundleEncoderCount() const noexcept { return m_bundleEncoders.Size(); }

private:
    WebGpuRecordingContext m_context;
    core::Array<WebGpuCommandEncoder*> m_encoders;
    core::Array<WebGpuRenderBundleEncoder*> m_bundleEncoders;
};

} // namespace foundation::rhi::webgpu
