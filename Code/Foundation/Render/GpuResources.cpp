/*
 * Delays the destruction of GPU objects by a number of frames, hands out per-frame slots of a
 * mapped buffer, and carves long-lived ranges out of chunk buffers. The ring gives a buffer it has
 * outgrown to the retire queue if one is set, and otherwise waits for the device to go idle. Its
 * calls run Reserve, BeginFrame, AllocateRange, EndFrame, because BeginFrame derives the frame's
 * first slot from the reserved count. The pool takes no single range back; its space returns only
 * when Clear destroys the chunks.
 */
#include "Foundation/Render/GpuResources.h"

#include "Foundation/Rhi/Device.h"

#include <limits>

namespace foundation::render {

// ---- Immediate destruction ----------------------------------------------------------------------

void DestroyGpuObject(rhi::Device& device, rhi::Texture*& object) { device.DestroyTexture(object); }
void DestroyGpuObject(rhi::Device& device, rhi::TextureView*& object) { device.DestroyTextureView(object); }
void DestroyGpuObject(rhi::Device& device, rhi::Buffer*& object) { device.DestroyBuffer(object); }
void DestroyGpuObject(rhi::Device& device, rhi::BindGroup*& object) { device.DestroyBindGroup(object); }
void DestroyGpuObject(rhi::Device& device, rhi::RenderPipeline*& object) { device.DestroyRenderPipeline(object); }
void DestroyGpuObject(rhi::Device& device, rhi::ComputePipeline*& object) { device.DestroyComputePipeline(object); }
void DestroyGpuObject(rhi::Device& device, rhi::Sampler*& object) { device.DestroySampler(object); }
void DestroyGpuObject(rhi::Device& device, rhi::PipelineLayout*& object) { device.DestroyPipelineLayout(object); }
void DestroyGpuObject(rhi::Device& device, rhi::BindGroupLayout*& object) { device.DestroyBindGroupLayout(object); }

// ---- GpuRetireQueue ------------------------------------------------------------------------------

void GpuRetireQueue::Initialize(rhi::Device* device, int32_t framesInFlight) noexcept
{
    m_device = device;
    // 0 or 1 frames in flight give a delay of 2, 2 give 3, and 3 give 4. Push copies the delay
    // into the entry, so calling Initialize again does not change what is already queued.
    m_delay = framesInFlight >= 2 ? framesInFlight + 1 : 2;
}

void GpuRetireQueue::Push(Entry entry)
{
    entry.framesLeft = m_delay;
    m_entries.PushBack(entry);
}

void GpuRetireQueue::Retire(rhi::Buffer* buffer)
{
    if (buffer)
        Push(Entry{.buffer = buffer});
}

void GpuRetireQueue::Retire(rhi::Texture* texture)
{
    if (texture)
        Push(Entry{.texture = texture});
}

void GpuRetireQueue::Retire(rhi::TextureView* view)
{
    if (view)
        Push(Entry{.view = view});
}

void GpuRetireQueue::Retire(rhi::BindGroup* group)
{
    if (group)
        Push(Entry{.bindGroup = group});
}

void GpuRetireQueue::Retire(rhi::Sampler* sampler)
{
    if (sampler)
        Push(Entry{.sampler = sampler});
}

void GpuRetireQueue::Retire(rhi::RenderPipeline* pipeline)
{
    if (pipeline)
        Push(Entry{.renderPipeline = pipeline});
}

void GpuRetireQueue::Retire(rhi::ComputePipeline* pipeline)
{
    if (pipeline)
        Push(Entry{.computePipeline = pipeline});
}

// There is no type tag: all seven pointers go to the device, six of them null, so this relies on
// its destroy calls accepting null.
void GpuRetireQueue::Destroy(Entry& entry)
{
    if (!m_device)
        return;
    // Views before the textures they were made from, groups before the buffers they name.
    m_device->DestroyTextureView(entry.view);
    m_device->DestroyTexture(entry.texture);
    m_device->DestroyBindGroup(entry.bindGroup);
    m_device->DestroyBuffer(entry.buffer);
    m_device->DestroySampler(entry.sampler);
    m_device->DestroyRenderPipeline(entry.renderPipeline);
    m_device->DestroyComputePipeline(entry.computePipeline);
}

void GpuRetireQueue::Tick()
{
    // Without a device the countdown stands still too, so entries keep their remaining frames.
    if (!m_device)
        return;
    // Walks backwards so that RemoveAt cannot disturb entries still to be visited. With an empty
    // queue the test fails before i is used.
    for (uint64_t i = m_entries.Size(); i-- > 0;)
    {
        Entry& entry = m_entries[i];
        // With a delay of 3, the values before the decrement are 3, 2 and 1 on successive ticks,
        // so the third tick destroys the object.
        const int32_t before = entry.framesLeft--;
        if (before <= 1)
        {
            Destroy(entry);
            m_entries.RemoveAt(i);
        }
    }
}

void GpuRetireQueue::Flush()
{
    for (Entry& entry : m_entries)
        Destroy(entry);
    m_entries.Clear();
}

// ---- DynamicUniformRing --------------------------------------------------------------------------

DynamicUniformRing::DynamicUniformRing(rhi::Device& device, uint32_t framesInFlight, uint64_t slotSize,
                                       rhi::BufferUsage usage, core::StringView label) noexcept
    : m_device(&device), m_usage(usage), m_label(label), m_framesInFlight(framesInFlight ? framesInFlight : 1),
      m_slotSize(slotSize)
{
}

DynamicUniformRing::~DynamicUniformRing()
{
    Release();
}

bool DynamicUniformRing::Reserve(uint32_t slots)
{
    // Never shrinks: with 8 slots per frame, a request for 4 keeps the buffer, its mapping and the
    // slots already handed out.
    if (m_buffer && m_slotsPerFrame >= slots)
        return true;
    if (m_buffer)
    {
        if (m_mapped)
            m_buffer->Unmap();
        // Frames still in flight may read the old buffer: it must outlive them.
        if (m_retireQueue)
        {
            m_retireQueue->Retire(m_buffer);
            m_buffer = nullptr;
        }
        else
        {
            // With no queue to hold the old buffer, the CPU stalls here until the GPU has finished
            // with it.
            m_device->WaitIdle();
            m_device->DestroyBuffer(m_buffer);
        }
    }
    // Reset before the steps that can fail: after a failed Reserve there are zero slots, so
    // AllocateRange refuses every request.
    m_mapped = nullptr;
    m_slotsPerFrame = 0;
    m_used = 0;
    const uint32_t n = slots > 0 ? slots : 1;
    const uint64_t perFrame = uint64_t(n) * m_framesInFlight;
    // The zero test must come first, as the slot size is the divisor. Dividing the limit detects
    // an overflow that the product itself would hide. For example, 100 slots in 3 frames of 256
    // bytes make 76800 bytes.
    if (m_slotSize == 0 || perFrame > std::numeric_limits<uint64_t>::max() / m_slotSize)
        return false;
    rhi::BufferDesc desc;
    desc.size = m_slotSize * perFrame;
    desc.usage = m_usage;
    desc.memory = rhi::MemoryLocation::CpuToGpu;
    desc.label = m_label;
    if (m_device->CreateBuffer(desc, m_buffer) != rhi::kStatusOk || !m_buffer)
    {
        m_buffer = nullptr;
        return false;
    }
    m_slotsPerFrame = n;
    // Counts successful buffer creations, so a changed value tells users that the buffer they
    // bound has been replaced.
    ++m_generation;
    return true;
}

void DynamicUniformRing::BeginFrame(uint32_t frameIndex) noexcept
{
    // With 3 frames in flight and 100 slots each, frame index 7 gives 7 % 3 = 1 and a base of 100,
    // so the frame owns slots 100 to 199.
    m_frameBase = (frameIndex % m_framesInFlight) * m_slotsPerFrame;
    m_used = 0;
    // The pointer is dropped without an Unmap, so EndFrame must have closed the previous frame.
    m_mapped = nullptr;
    m_frameOpen = 1;
}

DynamicUniformRing::Allocation DynamicUniformRing::AllocateRange(uint32_t count)
{
    // The subtraction cannot wrap, because m_used never exceeds m_slotsPerFrame; adding count to
    // m_used could.
    if (!m_frameOpen || !m_buffer || count == 0 || count > m_slotsPerFrame - m_used)
        return {};
    // Mapped on the first allocation, so a frame that draws nothing from the ring never maps. If
    // mapping fails, no slot is used up and a later call may try again.
    if (!m_mapped)
    {
        m_mapped = static_cast<uint8_t*>(m_buffer->Map());
        if (!m_mapped)
            return {};
    }
    // The slot counts from the start of the whole buffer, as does the mapping. With base 100, 5
    // slots used and 256-byte slots, this is slot 105 at byte 26880.
    const uint32_t slot = m_frameBase + m_used;
    m_used += count;
    const uint64_t offset = uint64_t(slot) * m_slotSize;
    return {slot, uint32_t(offset), m_mapped + offset, 1};
}

void DynamicUniformRing::EndFrame()
{
    if (m_mapped && m_buffer)
    {
        // With base 100, 8 slots used and 256-byte slots, this flushes 2048 bytes from byte 25600,
        // leaving the other frames' regions alone. It has to happen while the buffer is still
        // mapped.
        if (m_used > 0)
            m_buffer->FlushRange(uint64_t(m_frameBase) * m_slotSize, uint64_t(m_used) * m_slotSize);
        m_buffer->Unmap();
    }
    m_mapped = nullptr;
    m_frameOpen = 0;
}

void DynamicUniformRing::Release()
{
    // A frame may still be open here, since the destructor also comes this way.
    if (m_buffer && m_mapped)
        m_buffer->Unmap();
    m_device->DestroyBuffer(m_buffer);
    m_mapped = nullptr;
}

// ---- GpuBufferPool -------------------------------------------------------------------------------

GpuBufferPool::GpuBufferPool(rhi::Device& device, rhi::BufferUsage usage, uint64_t chunkSize, core::StringView label,
                             core::IAllocator& allocator) noexcept
    : m_device(&device), m_usage(usage), m_chunkSize(chunkSize), m_label(label), m_chunks(allocator)
{
}

bool GpuBufferPool::AddChunk(uint64_t size)
{
    rhi::BufferDesc desc;
    desc.size = size;
    desc.usage = m_usage;
    // The CPU cannot write this memory directly, so contents arrive by GPU copies and the pool's
    // usage must allow them, as GpuMeshCache's CopyDst does.
    desc.memory = rhi::MemoryLocation::GpuOnly;
    desc.label = m_label;
    rhi::Buffer* buffer = nullptr;
    if (m_device->CreateBuffer(desc, buffer) != rhi::kStatusOk || !buffer)
        return false;
    m_chunks.PushBack(Chunk{buffer, 0, size});
    // Allocate looks only at the current chunk, so any room left in earlier chunks stays unused
    // until Clear.
    m_current = m_chunks.Size() - 1;
    return true;
}

GpuBufferPool::Allocation GpuBufferPool::Allocate(uint64_t size, uint64_t alignment)
{
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (size == 0)
        return {};
    // The mask works only for powers of two; alignments 0 and 1 both give mask 0, meaning no
    // rounding.
    const uint64_t mask = (alignment > 1 ? alignment : 1) - 1;
    // A range this large could not be aligned in any chunk; refuse it before anything is made.
    if (size > kMax - mask)
        return {};
    if (!m_chunks.IsEmpty())
    {
        Chunk& chunk = m_chunks[m_current];
        if (chunk.used <= kMax - mask)
        {
            // With 100 bytes used and alignment 16, (100 + 15) & ~15 gives 112; a size of 50 then
            // leaves used at 162. Testing the offset first keeps the subtraction below from
            // wrapping.
            const uint64_t offset = (chunk.used + mask) & ~mask;
            if (offset <= chunk.size && size <= chunk.size - offset)
            {
                chunk.used = offset + size;
                return {chunk.buffer, offset, 1};
            }
        }
    }
    // A request above the chunk size gets a chunk of exactly its own size, which is full at once,
    // so the next request opens another.
    if (!AddChunk(size > m_chunkSize ? size : m_chunkSize))
        return {};
    Chunk& chunk = m_chunks[m_current];
    // Offset 0 meets every alignment, so a new chunk needs no rounding.
    chunk.used = size;
    return {chunk.buffer, 0, 1};
}

void GpuBufferPool::Clear()
{
    // Nothing is waited for: the caller must know that the GPU no longer reads any range of this
    // pool.
    for (Chunk& chunk : m_chunks)
        m_device->DestroyBuffer(chunk.buffer);
    m_chunks.Clear();
    m_current = 0;
}

} // namespace foundation::render
