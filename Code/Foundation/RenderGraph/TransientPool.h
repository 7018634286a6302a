// TransientTexturePool: the GPU textures (with their views) of finished frames, handed back to a
// later frame that asks for exactly the same description, so that steady-state frames create no
// textures. A texture nobody asks for during more than four frame ends is destroyed.
//
// Holds only free textures, oldest first; an acquired texture belongs to its graph resource until
// it is returned. The pool destroys what it holds through its device. Main thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Rhi/Rhi.h"

#include <cstdint>

namespace foundation::rendergraph {

class TransientTexturePool
{
public:
    struct PooledTexture
    {
        // As created, except the label: the name it viewed belongs to a resource of an ended
        // frame, so the pool keeps no view of it.
        rhi::TextureDesc desc;
        rhi::Texture* texture = nullptr;
        rhi::TextureView* view = nullptr;
        uint64_t generation = 0;
        uint32_t idleFrames = 0;
        // The frame slot it was returned in while a frame of that slot may still be using it on
        // the GPU; -1 once it may be handed out.
        int32_t pendingSlot = -1;
        // Handed out and waiting for the next compaction; never seen through Entries().
        bool taken = false;
    };

    static constexpr int32_t kIdleLimit = 4;

    explicit TransientTexturePool(rhi::Device& device, core::IAllocator& allocator = core::DefaultAllocator());
    ~TransientTexturePool();
    TransientTexturePool(const TransientTexturePool&) = delete;
    TransientTexturePool& operator=(const TransientTexturePool&) = delete;

    // Takes the oldest entry whose description matches and is not pending; without one the outputs
    // are null, null, 0.
    bool TryAcquire(const rhi::TextureDesc& desc, rhi::Texture*& texture, rhi::TextureView*& view,
                    uint64_t& generation);
    // Dimension, format, width, height, depth, layers, mips, samples and usage; not the label.
    static bool DescriptorsMatch(const rhi::TextureDesc& a, const rhi::TextureDesc& b) noexcept;
    // Appends the texture with an idle count of 0; with a frame slot it stays pending until
    // ReleaseSlot of that slot.
    void ReturnToPool(const rhi::TextureDesc& desc, rhi::Texture* texture, rhi::TextureView* view,
                      uint64_t generation, int32_t pendingSlot = -1);
    // The frame of `slot` has finished on the GPU: what was returned in it may be handed out.
    void ReleaseSlot(int32_t slot) noexcept;
    // Whether anything returned in `slot` still waits for that slot's frame.
    bool HasPending(int32_t slot) const noexcept;
    // Ages every entry; one idle for more than the limit has its view and then its texture
    // destroyed, unless it is still pending.
    void EndFrame();
    void DestroyAll();

    int32_t IdleLimit() const noexcept { return m_idleLimit; }
    const core::Array<PooledTexture>& Entries() const noexcept
    {
        Compact();
        return m_entries;
    }

private:
    // An entry handed out stays in place, marked taken, until the next compaction (frame end, or
    // a look at the entries): a frame takes dozens of textures, and closing the gap behind each
    // one moved the whole rest of the list every time.
    // Drops the taken entries, keeping the others in order.
    void Compact() const noexcept;

    int32_t m_idleLimit = kIdleLimit;
    rhi::Device* m_device;
    mutable core::Array<PooledTexture> m_entries;
    mutable uint32_t m_taken = 0;
};

} // namespace foundation::rendergraph
