/*
 * Implements a GPU-less device chain: a factory makes the backend, its adapter makes devices, and
 * devices make buffers, textures, fences and swap chains. One allocator reference is handed down
 * this chain and each object is later deleted through it. Submitted work is dropped, so progress
 * shows only in fence values, raised during the submit or wait call itself. Creation reports
 * allocation failure by a status code and a null out pointer.
 */
#include "Foundation/RhiNull/NullBackend.h"

#include <cstring>

namespace foundation::rhi::null {

int CreateNullBackend(Backend*& out, IAllocator& allocator)
{
    // The allocator is passed twice, to allocate the object and to be stored in it, because
    // Destroy deletes the backend through the stored reference.
    out = allocator.New<NullBackend>(allocator);
    if (!out)
        return kStatusOutOfMemory;
    out->initialized = true;
    return kStatusOk;
}

NullBackend::NullBackend(IAllocator& allocator) : m_allocator(allocator), m_adapter(allocator)
{
    // The array points into this same object, so the span from EnumerateAdapters is valid only
    // while the backend lives at this address.
    m_adapters[0] = &m_adapter;
}

int NullBackend::CreateSurface(void*, void*, Surface*& out, SurfacePlatform)
{
    // The device's DestroySurface frees this from the device's allocator, which matches because
    // the adapter passes the backend's allocator on.
    out = m_allocator.New<NullSurface>();
    return out ? kStatusOk : kStatusOutOfMemory;
}

void NullBackend::Destroy() { m_allocator.Delete(this); }

void NullAdapter::GetInfo(AdapterInfo& info)
{
    info.name = core::String(u8"Null Device");
    info.vendorId = 0;
    info.deviceId = 0;
    info.type = AdapterType::Cpu;
}

int NullAdapter::CreateDevice(const DeviceDesc&, Device*& out)
{
    out = m_allocator.New<NullDevice>(m_allocator);
    return out ? kStatusOk : kStatusOutOfMemory;
}

// Nothing runs that could signal later, so the wait raises the value itself and ignores the
// timeout: a fence at 5 waited on for 7 returns at once at 7.
bool NullFence::Wait(uint64_t target, uint64_t)
{
    Signal(target);
    return true;
}

int NullQueue::Submit(Span<CommandBuffer* const>, Fence* signalFence, uint64_t signalValue)
{
    // The cast is unchecked, so the fence must be a NullFence; a wrapper has to be unwrapped
    // first.
    if (signalFence)
        static_cast<NullFence*>(signalFence)->Signal(signalValue);
    return kStatusOk;
}

int NullQueue::Submit(Span<CommandBuffer* const> commandBuffers, Span<Fence* const>, Span<const uint64_t>,
                      Fence* signalFence, uint64_t signalValue)
{
    // This call is virtual, so a derived queue overriding the three-argument form also receives
    // these submissions.
    return Submit(commandBuffers, signalFence, signalValue);
}

NullBuffer::~NullBuffer() { core::DefaultAllocator().Free(memory); }

NullSwapChain::NullSwapChain(const SwapChainDesc& desc)
    : format(desc.format), width(desc.width), height(desc.height),
      bufferCount(desc.bufferCount ? desc.bufferCount : 1) // acquisition cycles through at least one image
{
    texture.desc.format = format;
    texture.desc.usage = TextureUsage::RenderTarget | TextureUsage::CopySrc;
    Resize(width, height);
}

int NullSwapChain::AcquireNextImage()
{
    // With 3 buffers the index runs 0, 1, 2, 0, so the first acquire gives 1; a single buffer
    // stays at 0.
    currentIndex = (currentIndex + 1) % bufferCount;
    return kStatusOk;
}

int NullSwapChain::Resize(uint32_t newWidth, uint32_t newHeight)
{
    width = newWidth;
    height = newHeight;
    // The image descriptor must follow the size fields; the constructor relies on this call to
    // fill it.
    texture.desc.width = newWidth;
    texture.desc.height = newHeight;
    return kStatusOk;
}

NullDevice::NullDevice(IAllocator& allocator) : m_allocator(allocator) {}

Queue* NullDevice::GetQueue(QueueType type, uint32_t)
{
    switch (type)
    {
    case QueueType::Graphics: return &m_graphicsQueue;
    case QueueType::Compute: return &m_computeQueue;
    case QueueType::Transfer: return &m_transferQueue;
    }
    return nullptr;
}

int NullDevice::CreateBuffer(const BufferDesc& desc, Buffer*& out)
{
    void* memory = nullptr;
    if (desc.size > 0)
    {
        // Must be the same allocator that ~NullBuffer frees to, not the device's.
        memory = core::DefaultAllocator().Allocate(desc.size, 16);
        if (!memory)
        {
            out = nullptr;
            return kStatusOutOfMemory;
        }
        std::memset(memory, 0, desc.size);
    }
    auto* buffer = m_allocator.New<NullBuffer>();
    if (!buffer)
    {
        // No buffer owns the memory yet, so no destructor would free it.
        core::DefaultAllocator().Free(memory);
        out = nullptr;
        return kStatusOutOfMemory;
    }
    buffer->desc = desc;
    buffer->memory = memory;
    out = buffer;
    return kStatusOk;
}

int NullDevice::CreateTexture(const TextureDesc& desc, Texture*& out)
{
    int status = Make<NullTexture>(out);
    if (out)
        out->desc = desc;
    return status;
}

int NullDevice::CreateTextureView(Texture* texture, const TextureViewDesc& desc, TextureView*& out)
{
    int status = Make<NullTextureView>(out);
    if (out)
    {
        out->desc = desc;
        // Borrowed: destroying the view leaves the texture alone.
        out->texture = texture;
    }
    return status;
}

int NullDevice::CreateSampler(const SamplerDesc& desc, Sampler*& out)
{
    int status = Make<NullSampler>(out);
    if (out)
        out->desc = desc;
    return status;
}

int NullDevice::CreateShaderModule(const ShaderModuleDesc&, ShaderModule*& out) { return Make<NullShaderModule>(out); }

int NullDevice::CreateBindGroupLayout(const BindGroupLayoutDesc&, BindGroupLayout*& out)
{
    return Make<NullBindGroupLayout>(out);
}

int NullDevice::CreateBindGroup(const BindGroupDesc&, BindGroup*& out) { return Make<NullBindGroup>(out); }

int NullDevice::CreatePipelineLayout(const PipelineLayoutDesc&, PipelineLayout*& out)
{
    return Make<NullPipelineLayout>(out);
}

int NullDevice::CreatePipelineCache(const PipelineCacheDesc&, PipelineCache*& out)
{
    return Make<NullPipelineCache>(out);
}

int NullDevice::CreateRenderPipeline(const RenderPipelineDesc&, RenderPipeline*& out)
{
    return Make<NullRenderPipeline>(out);
}

int NullDevice::CreateComputePipeline(const ComputePipelineDesc&, ComputePipeline*& out)
{
    return Make<NullComputePipeline>(out);
}

int NullDevice::CreateCommandPool(QueueType, CommandPool*& out) { return Make<NullCommandPool>(out); }

int NullDevice::CreateFence(uint64_t initialValue, Fence*& out) { return Make<NullFence>(out, initialValue); }

int NullDevice::CreateQuerySet(const QuerySetDesc& desc, QuerySet*& out)
{
    // Make would yield only a QuerySet pointer, while type and count are set through NullQuerySet.
    auto* set = m_allocator.New<NullQuerySet>();
    out = set;
    if (!set)
        return kStatusOutOfMemory;
    set->type = desc.type;
    set->count = desc.count;
    return kStatusOk;
}

int NullDevice::CreateSwapChain(Surface*, const SwapChainDesc& desc, SwapChain*& out)
{
    return Make<NullSwapChain>(out, desc);
}

void NullDevice::Destroy() { m_allocator.Delete(this); }

} // namespace foundation::rhi::null
