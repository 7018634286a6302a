// RenderGraph: the per-frame graph a renderer owns for its whole life. Each frame the renderer
// declares passes (AddPass, AddComputePass) and the resources they touch (transients, imports,
// persistent textures); the graph then compiles: counts references, culls passes whose results
// nobody needs, orders every hazard between the survivors (read after write, write after read,
// write after write), sorts them and gives every transient its GPU object, from the transient
// texture pool when it can. The embedded barrier solver turns the accesses into barriers when the
// frame is recorded. Execute records the surviving passes in order (label, barriers, body, final
// transitions, optional GPU and CPU timing); GPU objects the frame no longer needs go back to the
// pool or wait in the frame's deletion slot until the same slot comes round again.
//
// Ownership: passes, resources, persistent records and the pool come from the graph's allocator
// and belong to the graph; imported and persistent GPU objects stay the caller's, transients' GPU
// objects the graph's. With a null device the graph declares, compiles and records but creates and
// destroys no GPU object. Slots are reused by later frames, each occupant with a new generation,
// so a handle kept from an earlier frame stops resolving through the checked lookups.
// Main thread only; no locks.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Optional.h"
#include "Foundation/Core/Memory/Arena.h"
#include "Foundation/RenderGraph/BarrierSolver.h"
#include "Foundation/RenderGraph/PassBuilder.h"
#include "Foundation/RenderGraph/TransientPool.h"

#include <cstdint>
#include <new>
#include <utility>

namespace foundation::rendergraph {

class GraphProfiler;

struct RenderGraphConfig
{
    // Frame slots for deferred deletion; the renderer passes its frames in flight.
    uint32_t frameSlots = 2;
};

class RenderGraph
{
public:
    // GPU objects the frame has finished with, destroyed when its frame slot comes round again.
    struct DeferredDeletion
    {
        rhi::Texture* texture = nullptr;
        rhi::TextureView* view = nullptr;
        rhi::TextureView* depthOnlyView = nullptr;
        rhi::Buffer* buffer = nullptr;

        // Depth-only view, view, texture, buffer; nothing with a null device.
        void Execute(rhi::Device* device);
    };
    // One recorded pass's CPU recording time; the name views the pass's own, so it lasts until the
    // next BeginFrame.
    struct PassCpu
    {
        core::StringView passName;
        uint64_t ticks = 0;
    };

    RenderGraph(core::IAllocator& allocator, rhi::Device* device, RenderGraphConfig config = {});
    ~RenderGraph();
    RenderGraph(const RenderGraph&) = delete;
    RenderGraph& operator=(const RenderGraph&) = delete;

    // ---- Passes -----------------------------------------------------------------------------------

    // Makes a pass, lets `setup(PassBuilder&)` fill it and appends it; returns its index, or
    // kInvalidPass when the allocator has no room (setup is then not called).
    template <typename Setup>
    PassHandle AddPass(core::StringView name, RGPassType type, Setup&& setup)
    {
        RenderGraphPass* pass = MakePass(name, type);
        if (!pass)
            return kInvalidPass;
        PassBuilder builder(*pass, CallbackAllocator());
        std::forward<Setup>(setup)(builder);
        const auto index = PassHandle(m_passes.Size());
        m_passes.PushBack(pass);
        return index;
    }
    template <typename Setup>
    PassHandle AddComputePass(core::StringView name, Setup&& setup)
    {
        return AddPass(name, RGPassType::Compute, std::forward<Setup>(setup));
    }

    uint32_t PassCount() const noexcept { return uint32_t(m_passes.Size()); }
    uint32_t CulledPassCount() const noexcept;
    core::Span<RenderGraphPass* const> Passes() const noexcept { return {m_passes.Data(), m_passes.Size()}; }
    const core::Array<int32_t>& ExecutionOrder() const noexcept { return m_executionOrder; }
    // Destroys every pass and empties the execution order; the compiled flag stays.
    void ClearPasses();

    // ---- Resources --------------------------------------------------------------------------------

    // The record is sized against the output size the graph has now.
    RGHandle CreateTransient(core::StringView name, RGTextureDesc desc);
    RGHandle CreateTransientBuffer(core::StringView name, RGBufferDesc desc);
    RGHandle RegisterPersistent(core::StringView name, rhi::Texture* texture, rhi::TextureView* view);
    RGHandle RegisterPersistentPingPong(core::StringView name, rhi::Texture* textureA, rhi::Texture* textureB,
                                        rhi::TextureView* viewA, rhi::TextureView* viewB);
    // The start state is `initialState` when given, else the state recorded in the texture, else
    // (no texture) Undefined; `finalState` is the state the frame must leave the texture in.
    RGHandle ImportTarget(core::StringView name, rhi::Texture* texture, rhi::TextureView* view,
                          core::Optional<ResourceState> finalState = {}, core::Optional<ResourceState> initialState = {});
    RGHandle ImportTarget(core::StringView name, rhi::Texture* texture, rhi::TextureView* view,
                          rhi::TextureView* depthOnlyView, core::Optional<ResourceState> finalState,
                          core::Optional<ResourceState> initialState);
    RGHandle ImportBuffer(core::StringView name, rhi::Buffer* buffer);
    // Takes ownership of a resource made with New from this graph's allocator.
    RGHandle AddResource(RenderGraphResource* resource);
    // After every pass that writes the resource its written range goes back to ShaderRead.
    void RequireReadableAfterWrite(RGHandle handle);

    // By index alone: null for an invalid index or an empty slot.
    RenderGraphResource* Resolve(RGHandle handle) const noexcept;
    // These also require the handle's generation to be the resource's.
    RenderGraphResource* ResolveChecked(RGHandle handle) const noexcept;
    rhi::Texture* GetTexture(RGHandle handle) const noexcept;
    rhi::TextureView* GetTextureView(RGHandle handle) const noexcept;
    rhi::TextureView* GetDepthOnlyTextureView(RGHandle handle) const noexcept;
    rhi::Buffer* GetBuffer(RGHandle handle) const noexcept;
    uint64_t GetTextureGeneration(RGHandle handle) const noexcept;
    ResourceState GetResourceState(RGHandle handle) const noexcept;
    // The first resource in slot order with exactly this name, or the invalid handle.
    RGHandle GetResource(core::StringView name) const noexcept;
    // Alternates a ping-pong pair and shows its current texture and view through the resource.
    void SwapPingPong(RGHandle handle);

    uint32_t ResourceCount() const noexcept;
    const core::Array<RenderGraphResource*>& Resources() const noexcept { return m_resources; }
    RGResourceSpan ResourceSpan() const noexcept { return {m_resources.Data(), m_resources.Size()}; }

    void SetOutputSize(uint32_t width, uint32_t height) noexcept;
    uint32_t OutputWidth() const noexcept { return m_outputWidth; }
    uint32_t OutputHeight() const noexcept { return m_outputHeight; }

    // ---- Compile ----------------------------------------------------------------------------------

    // True on failure (a dependency cycle or a dependency on a culled pass: nothing is allocated and
    // the graph stays uncompiled). A graph without passes returns false and stays uncompiled.
    bool Compile();
    bool IsCompiled() const noexcept { return m_compiled; }
    void BuildResourceReferences();
    void CullPasses();
    void BuildDependencies();
    // True on failure.
    bool TopologicalSort();
    void AllocateTransientResources();
    static void AddDependencyIfNew(RenderGraphPass& pass, PassHandle dependency);

    // ---- Frame lifecycle --------------------------------------------------------------------------

    // Runs the deletions of the frame's slot, lets the pool hand out what was returned in that
    // slot, and drops the passes and the frame's transient and imported resources; persistent
    // ones stay.
    void BeginFrame(int frameIndex);
    // Clears the compiled flag and ages the pool.
    void EndFrame();
    // Abandons the frame: its transients' GPU objects go back, passes and frame resources go.
    void Reset();
    // Destroys, in order, what was queued in the slot of `frameIndex`.
    void FlushDeferred(int frameIndex);
    int DeferredSlot() const noexcept;
    const core::Array<DeferredDeletion>& DeferredDeletions(int slot) const noexcept { return m_deferred[uint64_t(slot)]; }

    // Compiles when needed and records every surviving pass into `encoder`. 1 when the compile
    // failed (nothing recorded); a null encoder compiles only.
    int Execute(rhi::CommandEncoder* encoder);
    void ExecuteRenderPass(RenderGraphPass& pass, rhi::CommandEncoder& encoder);
    void ExecuteComputePass(RenderGraphPass& pass, rhi::CommandEncoder& encoder);
    void ExecuteCopyPass(RenderGraphPass& pass, rhi::CommandEncoder& encoder);
    // The size of the first colour target, then the depth target, that has one; false for none.
    bool PassRenderArea(RenderGraphPass& pass, uint32_t& width, uint32_t& height);
    // A view of part of a texture, destroyed by the graph once the frame is done with it; a zero
    // count means one. Null without a device, for a stale handle, without a texture or on failure.
    rhi::TextureView* CreateSubresourceView(RGHandle handle, RGSubresourceRange range);
    // After a recorded frame: transient textures go to the pool (returned in this frame's slot),
    // buffers and depth-only views into the slot's deletions.
    void ReturnTransientResources();

    // The CPU recording time of the last profiled frame, by pass name, most expensive first.
    void AppendCpuPassReport(core::String& out) const;
    // Whether the last frame recorded in frame slot `slot` has finished on the GPU (a look, never a
    // wait). With one, a transient texture that no free pooled texture matches may take one that an
    // earlier frame of another slot returned once that frame is done, instead of a new texture: the
    // first frames of a scene then make one set of targets, not one per frame in flight.
    using SlotFinishedProbe = bool (*)(void* user, int slot);
    void SetSlotFinishedProbe(SlotFinishedProbe probe, void* user) noexcept
    {
        m_slotFinished = probe;
        m_slotFinishedUser = user;
    }

    // Times every recorded pass on the GPU from now on (up to 64 a frame); nothing without a
    // device or when the timestamp queries cannot be made.
    void EnableGpuProfiling();
    GraphProfiler* GpuProfiler() const noexcept { return m_profiler; }
    uint32_t LastProfiledPassCount() const noexcept { return m_lastProfiledPassCount; }
    // The records of the last profiled frame; tools may add their own before asking for the report.
    core::Array<PassCpu>& CpuPassRecords() noexcept { return m_cpuRecords; }
    // Frees every non-persistent slot for reuse and resets the persistent ones' tracking.
    void RecycleNonPersistent();

    int FrameIndex() const noexcept { return m_frameIndex; }
    int FrameSlotCount() const noexcept { return m_frameSlots; }
    rhi::Device* GetDevice() const noexcept { return m_device; }
    core::IAllocator& Allocator() const noexcept { return *m_allocator; }
    // What the builders of this graph's passes give callables too large for a callback's inline
    // storage.
    core::IAllocator& CallbackAllocator() const noexcept
    {
        return m_callbackArena ? static_cast<core::IAllocator&>(*m_callbackArena) : *m_allocator;
    }
    BarrierSolver& Solver() noexcept { return m_solver; }
    // Null without a device.
    TransientTexturePool* Pool() const noexcept { return m_pool; }

private:
    RGHandle Place(RenderGraphResource* resource);
    // A pass or resource of an earlier frame made new again, else a fresh one.
    RenderGraphPass* MakePass(core::StringView name, RGPassType type);
    RenderGraphResource* Make(core::StringView name, RGResourceType type, RGResourceLifetime lifetime);
    bool ValidIndex(RGHandle handle) const noexcept;
    // Transients whose frame was compiled but never recorded still hold their GPU objects: textures
    // go back to the pool (or are destroyed without one), everything else is destroyed at once,
    // since no recorded command uses them.
    void ReclaimTransients();
    // Views made for a frame that was never executed go to that frame's slot.
    void QueueSubresourceViews();
    void Queue(const DeferredDeletion& deletion);
    void DestroyPasses();
    // Each non-culled pass's GetInputs and GetOutputs, flattened, made once per compile.
    void BuildAccessLists();
    core::Span<const RGResourceAccess> Inputs(uint32_t pass) const noexcept;
    core::Span<const RGResourceAccess> Outputs(uint32_t pass) const noexcept;
    bool Overlaps(const RGResourceAccess& a, const RGResourceAccess& b, bool cullingFallback) const noexcept;

    core::IAllocator* m_allocator;
    rhi::Device* m_device;
    int m_frameSlots;
    core::Array<RenderGraphResource*> m_resources;
    core::Array<uint32_t> m_freeSlots;
    // The generation the next occupant of each slot receives.
    core::Array<uint32_t> m_slotGenerations;
    core::Array<RenderGraphPass*> m_passes;
    // Passes and resources of ended frames, kept with their storage so that steady-state frames
    // allocate nothing.
    core::Array<RenderGraphPass*> m_sparePasses;
    core::Array<RenderGraphResource*> m_spareResources;
    // Where pass callables too large to live inside their callback keep their captures: every
    // one goes with its pass at the end of the frame, so the arena rewinds and the next frame
    // reuses the same memory. Null when it could not be made; those captures then use the heap.
    core::ArenaAllocator* m_callbackArena = nullptr;
    // The bundles one pass's callback records, kept with its capacity for the next pass.
    core::Array<rhi::RenderBundle*> m_passBundles;
    core::Array<int32_t> m_executionOrder;
    // Per resource slot: the execution position of its last use, rebuilt by every Execute.
    core::Array<int32_t> m_lastUse;
    bool m_compiled = false;
    GraphProfiler* m_profiler = nullptr;
    uint32_t m_lastProfiledPassCount = 0;
    core::Array<PassCpu> m_cpuRecords;
    BarrierSolver m_solver;
    TransientTexturePool* m_pool = nullptr;
    SlotFinishedProbe m_slotFinished = nullptr;
    void* m_slotFinishedUser = nullptr;
    core::Array<core::Array<DeferredDeletion>> m_deferred;
    core::Array<rhi::TextureView*> m_subresourceViews;
    int m_frameIndex = 0;
    uint32_t m_outputWidth = 1920;
    uint32_t m_outputHeight = 1080;

    // Compile scratch, kept so that steady-state frames allocate nothing.
    core::Array<RGResourceAccess> m_inputs;
    core::Array<RGResourceAccess> m_outputs;
    core::Array<uint32_t> m_inputStart;  // pass count + 1 offsets into m_inputs
    core::Array<uint32_t> m_outputStart; // pass count + 1 offsets into m_outputs
    // Per pass, one bit per resource index modulo 64 of its inputs and outputs: a pass whose mask
    // lacks a resource's bit cannot touch it, which spares most overlap tests.
    core::Array<uint64_t> m_inputMask;
    core::Array<uint64_t> m_outputMask;
    core::Array<uint32_t> m_inDegree;
    core::Array<uint32_t> m_successorStart;
    core::Array<uint32_t> m_successors;
};

} // namespace foundation::rendergraph
