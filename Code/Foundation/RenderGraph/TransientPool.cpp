/*
 * Recycles textures by exact description. ReturnToPool appends an entry, TryAcquire marks the
 * first usable match as taken, and Compact later drops the marked ones; m_taken counts them so
 * that Compact can return at once when there are none. EndFrame and DestroyAll compact first,
 * because the texture of a taken entry is no longer the pool's to destroy. An entry with a pending
 * slot is not handed out until ReleaseSlot clears it.
 */
#include "Foundation/RenderGraph/TransientPool.h"

namespace foundation::rendergraph {

TransientTexturePool::TransientTexturePool(rhi::Device& device, core::IAllocator& allocator)
    : m_device(&device), m_entries(allocator)
{
}

TransientTexturePool::~TransientTexturePool()
{
    DestroyAll();
    m_entries.Destroy();
}

bool TransientTexturePool::DescriptorsMatch(const rhi::TextureDesc& a, const rhi::TextureDesc& b) noexcept
{
    return a.dimension == b.dimension && a.format == b.format && a.width == b.width && a.height == b.height &&
           a.depth == b.depth && a.arrayLayers == b.arrayLayers && a.mipLevels == b.mipLevels &&
           a.sampleCount == b.sampleCount && a.usage == b.usage;
}

bool TransientTexturePool::TryAcquire(const rhi::TextureDesc& desc, rhi::Texture*& texture, rhi::TextureView*& view,
                                      uint64_t& generation)
{
    for (PooledTexture& entry : m_entries)
    {
        if (entry.taken || entry.pendingSlot >= 0 || !DescriptorsMatch(entry.desc, desc))
            continue;
        texture = entry.texture;
        view = entry.view;
        // The generation travels with the texture, so reuse keeps its identity.
        generation = entry.generation;
        entry.taken = true;
        ++m_taken;
        return true;
    }
    texture = nullptr;
    view = nullptr;
    generation = 0;
    return false;
}

void TransientTexturePool::ReturnToPool(const rhi::TextureDesc& desc, rhi::Texture* texture, rhi::TextureView* view,
                                        uint64_t generation, int32_t pendingSlot)
{
    PooledTexture entry;
    entry.desc = desc;
    entry.desc.label = {};
    entry.texture = texture;
    entry.view = view;
    entry.generation = generation;
    entry.pendingSlot = pendingSlot;
    m_entries.PushBack(entry);
}

void TransientTexturePool::ReleaseSlot(int32_t slot) noexcept
{
    for (PooledTexture& entry : m_entries)
        if (entry.pendingSlot == slot)
            entry.pendingSlot = -1;
}

bool TransientTexturePool::HasPending(int32_t slot) const noexcept
{
    for (const PooledTexture& entry : m_entries)
        if (!entry.taken && entry.pendingSlot == slot)
            return true;
    return false;
}

void TransientTexturePool::Compact() const noexcept
{
    if (m_taken == 0)
        return;
    PooledTexture* entries = m_entries.Data();
    uint64_t kept = 0;
    // Moves the kept entries forward in place: A, B (taken), C becomes A, C, C with kept at 2, and
    // the loop below pops the last one.
    for (uint64_t i = 0; i < m_entries.Size(); ++i)
        if (!entries[i].taken)
            entries[kept++] = entries[i];
    while (m_entries.Size() > kept)
        m_entries.PopBack();
    m_taken = 0;
}

void TransientTexturePool::EndFrame()
{
    Compact();
    // Runs backwards so that RemoveAt shifts only entries already visited.
    for (uint64_t i = m_entries.Size(); i-- > 0;)
    {
        PooledTexture& entry = m_entries[i];
        // The count rises before either test, so pending entries age too. With a limit of 4, an
        // entry survives four frame ends and goes at the fifth; one held past that by its slot
        // goes at the first frame end after its release.
        if (int64_t(++entry.idleFrames) <= m_idleLimit || entry.pendingSlot >= 0)
            continue;
        m_device->DestroyTextureView(entry.view);
        m_device->DestroyTexture(entry.texture);
        m_entries.RemoveAt(i);
    }
}

void TransientTexturePool::DestroyAll()
{
    Compact();
    // Pending entries are destroyed too, so the GPU must have finished with them.
    for (PooledTexture& entry : m_entries)
    {
        m_device->DestroyTextureView(entry.view);
        m_device->DestroyTexture(entry.texture);
    }
    m_entries.Clear();
}

} // namespace foundation::rendergraph
