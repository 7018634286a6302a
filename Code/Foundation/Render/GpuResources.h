#pragma once

// The renderer's GPU memory discipline in four small utilities. GpuRetireQueue holds objects that
// earlier frames may still read and destroys them once enough frames have passed.
// DynamicUniformRing gives every frame in flight its own region of one CPU-visible buffer, carved
// into fixed-size slots for per-draw and per-view constants. GpuBufferPool sub-allocates
// long-lived vertex and index data from large chunk buffers. BindGroupCache keeps one bind group
// per key texture view and hands a group back as stale when the textures behind it change.
//
// The retire queue is owned by scene rendering and shared with every pass; rings, pools and
// caches belong to the passes and renderers that use them. Render thread only; nothing is locked.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Rhi/Descriptors.h"
#include "Foundation/Rhi/Types.h"

#include <cstdint>

namespace foundation::render {

namespace core = foundation::core;
namespace rhi = foundation::rhi;

// Destroys one object at once (null allowed), for owners that know no frame in flight still
// reads it.
void DestroyGpuObject(rhi::Device& device, rhi::Texture*& object);
void DestroyGpuObject(rhi::Device& device, rhi::TextureView*& object);
void DestroyGpuObject(rhi::Device& device, rhi::Buffer*& object);
void DestroyGpuObject(rhi::Device& device, rhi::BindGroup*& object);
void DestroyGpuObject(rhi::Device& device, rhi::RenderPipeline*& object);
void DestroyGpuObject(rhi::Device& device, rhi::ComputePipeline*& object);
void DestroyGpuObject(rhi::Device& device, rhi::Sampler*& object);
void DestroyGpuObject(rhi::Device& device, rhi::PipelineLayout*& object);
void DestroyGpuObject(rhi::Device& device, rhi::BindGroupLayout*& object);

class GpuRetireQueue
{
public:
    explicit GpuRetireQueue(core::IAllocator& allocator = core::DefaultAllocator()) noexcept : m_entries(allocator) {}
    // Destroys nothing: owners Flush once the device is idle.
    ~GpuRetireQueue() = default;
    GpuRetireQueue(const GpuRetireQueue&) = delete;
    GpuRetireQueue& operator=(const GpuRetireQueue&) = delete;

    // The delay is framesInFlight + 1, and at least 2.
    void Initialize(rhi::Device* device, int32_t framesInFlight) noexcept;

    // Null is ignored; otherwise the object waits Delay() ticks.
    void Retire(rhi::Buffer* buffer);
    void Retire(rhi::Texture* texture);
    void Retire(rhi::TextureView* view);
    void Retire(rhi::BindGroup* group);
    void Retire(rhi::Sampler* sampler);
    void Retire(rhi::RenderPipeline* pipeline);
    void Retire(rhi::ComputePipeline* pipeline);

    // Once per rendered frame: an object retired with delay D is destroyed by the D-th Tick after
    // it. Nothing happens without a device.
    void Tick();
    // Destroys everything queued at once (after the device went idle); without a device it only
    // empties the queue.
    void Flush();

    uint64_t PendingCount() const noexcept { return m_entries.Size(); }
    int32_t Delay() const noexcept { return m_delay; }
    rhi::Device* Device() const noexcept { return m_device; }

private:
    // Exactly one pointer is set.
    struct Entry
    {
        rhi::Texture* texture = nullptr;
        rhi::TextureView* view = nullptr;
        rhi::BindGroup* bindGroup = nullptr;
        rhi::Buffer* buffer = nullptr;
        rhi::Sampler* sampler = nullptr;
        rhi::RenderPipeline* renderPipeline = nullptr;
        rhi::ComputePipeline* computePipeline = nullptr;
        int32_t framesLeft = 0;
    };
    void Push(Entry entry);
    void Destroy(Entry& entry);

    rhi::Device* m_device = nullptr;
    int32_t m_delay = 2;
    core::Array<Entry> m_entries;
};

class DynamicUniformRing
{
public:
    // Empty on failure: every field zero.
    struct Allocation
    {
        uint32_t slot = 0;   // absolute slot index in the buffer
        uint32_t offset = 0; // slot x slot size: the dynamic offset to bind
        void* data = nullptr;
        uint8_t ok = 0;
    };

    // No buffer until the first Reserve; framesInFlight 0 counts as 1. `label` must be static.
    DynamicUniformRing(rhi::Device& device, uint32_t framesInFlight, uint64_t slotSize, rhi::BufferUsage usage,
                       core::StringView label) noexcept;
    ~DynamicUniformRing();
    DynamicUniformRing(const DynamicUniformRing&) = delete;
    DynamicUniformRing& operator=(const DynamicUniformRing&) = delete;

    // Replaced buffers go to the queue instead of being destroyed after a device wait.
    void SetRetireQueue(GpuRetireQueue* queue) noexcept { m_retireQueue = queue; }
    // Makes room for `slots` per frame (at least 1); the buffer grows only to the request. False,
    // with no buffer, when the buffer cannot be made.
    bool Reserve(uint32_t slots);
    void BeginFrame(uint32_t frameIndex) noexcept;
    // Empty unless a frame is open, there is a buffer and `count` slots (at least 1) are left.
    Allocation Allocate() { return AllocateRange(1); }
    Allocation AllocateRange(uint32_t count);
    // Flushes exactly the written range and unmaps.
    void EndFrame();
    // Destroys the buffer at once (no retiring).
    void Release();

    uint32_t FrameAllocatedSlots() const noexcept { return m_used; }
    bool IsMappedThisFrame() const noexcept { return m_mapped != nullptr; }
    rhi::Buffer* Buffer() const noexcept { return m_buffer; }
    uint64_t SlotSize() const noexcept { return m_slotSize; }
    uint32_t SlotsPerFrame() const noexcept { return m_slotsPerFrame; }
    uint64_t ByteCapacity() const noexcept { return m_slotSize * m_framesInFlight * m_slotsPerFrame; }
    uint32_t Generation() const noexcept { return m_generation; }

private:
    rhi::Device* m_device;
    rhi::BufferUsage m_usage;
    core::StringView m_label;
    GpuRetireQueue* m_retireQueue = nullptr;
    rhi::Buffer* m_buffer = nullptr;
    uint8_t* m_mapped = nullptr;
    uint32_t m_framesInFlight;
    uint64_t m_slotSize;
    uint32_t m_slotsPerFrame = 0;
    uint32_t m_frameBase = 0;
    uint32_t m_used = 0;
    uint32_t m_generation = 0;
    uint8_t m_frameOpen = 0;
};

class GpuBufferPool
{
public:
    // Empty on failure.
    struct Allocation
    {
        rhi::Buffer* buffer = nullptr;
        uint64_t offset = 0;
        uint8_t ok = 0;
    };

    // `label` must be static.
    GpuBufferPool(rhi::Device& device, rhi::BufferUsage usage, uint64_t chunkSize, core::StringView label,
                  core::IAllocator& allocator = core::DefaultAllocator()) noexcept;
    ~GpuBufferPool() { Clear(); }
    GpuBufferPool(const GpuBufferPool&) = delete;
    GpuBufferPool& operator=(const GpuBufferPool&) = delete;

    // From the current chunk when the aligned range fits, else from a new chunk of
    // max(chunk size, size). Size 0, and a size or offset whose alignment would overflow, fail.
    Allocation Allocate(uint64_t size, uint64_t alignment);
    // A chunk of exactly `size` bytes, made current.
    bool AddChunk(uint64_t size);
    // Destroys every chunk.
    void Clear();
    uint64_t ChunkCount() const noexcept { return m_chunks.Size(); }

private:
    struct Chunk
    {
        rhi::Buffer* buffer = nullptr;
        uint64_t used = 0;
        uint64_t size = 0;
    };

    rhi::Device* m_device;
    rhi::BufferUsage m_usage;
    uint64_t m_chunkSize;
    core::StringView m_label;
    core::Array<Chunk> m_chunks;
    uint64_t m_current = 0;
};

// The identity of a bind group's inputs: its N texture views, their render-graph texture
// generations, and two further identities (0 when unused).
template <uint32_t N>
struct BindGroupInputs
{
    rhi::TextureView* views[N] = {};
    uint64_t generations[N] = {};
    uint64_t extra[2] = {0, 0};

    bool operator==(const BindGroupInputs& other) const noexcept
    {
        for (uint32_t i = 0; i < N; ++i)
            if (views[i] != other.views[i] || generations[i] != other.generations[i])
                return false;
        return extra[0] == other.extra[0] && extra[1] == other.extra[1];
    }
};

// One bind group per key view. The groups belong to the cache's owner, who creates them, inserts
// them and destroys every cached group at shutdown.
template <uint32_t N>
class BindGroupCache
{
public:
    struct Entry
    {
        rhi::BindGroup* group = nullptr;
        BindGroupInputs<N> inputs;
    };

    explicit BindGroupCache(core::IAllocator& allocator = core::DefaultAllocator()) noexcept : m_entries(allocator) {}

    // The cached group when its inputs equal `inputs`; else null, and when an entry existed its
    // group (possibly null) comes back as `stale` and the entry is gone.
    rhi::BindGroup* Find(rhi::TextureView* key, const BindGroupInputs<N>& inputs, rhi::BindGroup*& stale)
    {
        stale = nullptr;
        Entry* entry = m_entries.Find(key);
        if (!entry)
            return nullptr;
        if (entry->group && entry->inputs == inputs)
            return entry->group;
        stale = entry->group;
        m_entries.Remove(key);
        return nullptr;
    }
    void Insert(rhi::TextureView* key, rhi::BindGroup* group, const BindGroupInputs<N>& inputs)
    {
        m_entries.InsertOrAssign(key, Entry{group, inputs});
    }
    // Calls `destroy(BindGroup*)` for every cached group and empties the cache.
    template <typename Destroy>
    void DestroyAll(Destroy&& destroy)
    {
        for (auto& entry : m_entries)
            if (entry.value.group)
                destroy(entry.value.group);
        m_entries.Clear();
    }
    uint64_t Size() const noexcept { return m_entries.Size(); }

private:
    core::HashMap<rhi::TextureView*, Entry> m_entries;
};

} // namespace foundation::render
