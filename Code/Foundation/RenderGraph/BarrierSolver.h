// BarrierSolver: knows, while a frame is recorded, the state of every graph resource and of every
// subresource of every texture, and turns each pass's declared accesses into the buffer and texture
// barriers recorded right before it (one Barrier call per pass); after a pass it moves
// readable-after-write targets back to ShaderRead, it establishes required final states, and at
// the end of the frame it writes the states reached back into the resources so that persistent
// textures start the next frame where this one left them.
//
// Resources that share one Texture share one tracker. The solver is embedded in the graph and
// describes one frame: Reset starts the next. It never changes the Texture objects' own recorded
// states. Main thread only.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/RenderGraph/Pass.h"
#include "Foundation/RenderGraph/Resource.h"
#include "Foundation/RenderGraph/StateTracker.h"

#include <cstdint>

namespace foundation::rendergraph {

using RGResourceSpan = core::Span<RenderGraphResource* const>;

class BarrierSolver
{
public:
    // Trackers and containers come from `allocator`.
    explicit BarrierSolver(core::IAllocator& allocator = core::DefaultAllocator());
    ~BarrierSolver();
    BarrierSolver(const BarrierSolver&) = delete;
    BarrierSolver& operator=(const BarrierSolver&) = delete;

    // Starts a frame: every resource's start state (imported: its initial state; persistent: the
    // saved state, or its texture's recorded state before any was saved; transients: Undefined, so
    // their earlier contents are never preserved) and one tracker per texture.
    void Reset(RGResourceSpan resources);
    // Records, in one Barrier call, the transitions that bring the pass's accesses to their states.
    void EmitBarriers(const RenderGraphPass& pass, RGResourceSpan resources, rhi::CommandEncoder& encoder);
    // Queues the transitions of a texture range to `target`; nothing for a subresource already
    // there unless the access reads and writes (which must still wait for earlier writes).
    void EmitTextureBarriers(SubresourceStateTracker& tracker, rhi::Texture* texture, RGSubresourceRange range,
                             ResourceState target, bool readWrite);
    // Submits what is pending as one group, when anything is.
    void FlushBarriers(rhi::CommandEncoder& encoder);
    // After a pass: the written ranges of readable-after-write textures go to ShaderRead.
    void EmitReadableAfterWriteBarriers(const RenderGraphPass& pass, RGResourceSpan resources,
                                        rhi::CommandEncoder& encoder);
    // Queues the whole texture's transition to the resource's final state, when it has one.
    void QueueFinalTransition(int index, RenderGraphResource* resource);
    // The final transition of one resource (at its last use), flushed at once.
    void EmitFinalTransition(int index, RGResourceSpan resources, rhi::CommandEncoder& encoder);
    // The final transitions of every resource in slot order, flushed once.
    void EmitFinalTransitions(RGResourceSpan resources, rhi::CommandEncoder& encoder);
    // Writes the states reached into the resources' initial states and persistent records.
    void UpdatePersistentStates(RGResourceSpan resources);

    // Undefined when the slot has no entry.
    ResourceState GetState(int index) const;
    // Undefined for a null or untracked texture; mip 0, layer 0 for a non-uniform tracker.
    ResourceState GetTextureState(rhi::Texture* texture) const;
    SubresourceStateTracker* GetTextureTracker(rhi::Texture* texture) const;
    void ClearTrackers();

    // What the last flush would submit; for tests and tools.
    const core::Array<rhi::TextureBarrier>& PendingTextureBarriers() const noexcept { return m_pendingTextures; }
    const core::Array<rhi::BufferBarrier>& PendingBufferBarriers() const noexcept { return m_pendingBuffers; }

private:
    void ClearPending() noexcept;
    SubresourceStateTracker* MakeTracker(uint32_t mips, uint32_t layers, ResourceState state);

    core::IAllocator* m_allocator;
    core::HashMap<int32_t, ResourceState> m_states;
    core::HashMap<rhi::Texture*, SubresourceStateTracker*> m_trackers;
    // Trackers of earlier frames, reused so that steady-state frames allocate none.
    core::Array<SubresourceStateTracker*> m_spareTrackers;
    core::Array<rhi::TextureBarrier> m_pendingTextures;
    core::Array<rhi::BufferBarrier> m_pendingBuffers;
};

} // namespace foundation::rendergraph
