/*
 * Turns the passes of a frame, with the reads and writes they declare, into an execution order,
 * and owns the resources those passes name. Compiling counts uses, drops passes whose results are
 * not needed, derives dependencies from overlapping accesses, sorts, and only then gives transient
 * resources their textures and buffers. Resources sit in slots addressed by index and generation,
 * so a handle kept past its resource can be told from a current one. BeginFrame hands the last
 * frame's transients back and empties passes and non-persistent slots, so declarations come after
 * it and Compile after them. Retired pass and resource objects wait on spare lists for reuse.
 */
#include "Foundation/RenderGraph/Graph.h"

#include "Foundation/Core/Log.h"
#include "Foundation/RenderGraph/Profiler.h"

#include <atomic>

namespace foundation::rendergraph {

namespace {

constexpr core::StringView kLogCategory = u8"RenderGraph";

// Passes cache bind groups by texture view and generation, and the caches outlive a graph: the
// next graph's views may take a destroyed one's addresses, so a generation counted per graph
// would let such a cache hand out a group over a destroyed view. Counted once for the process.
uint64_t NextTextureGeneration() noexcept
{
    static std::atomic<uint64_t> s_last{0};
    // Relaxed order is enough, since callers need distinct numbers and nothing else is published
    // through the counter. The first value is 1, which leaves 0 for GetTextureGeneration to return
    // when a handle does not resolve.
    return s_last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// [start, end) of one side of a range; a zero count runs to the fallback.
struct Interval
{
    uint64_t start;
    uint64_t end;
};

// The sum is taken in 64 bits, so a large base plus count cannot wrap. Base 2 with count 3 gives
// [2, 5); base 2 with count 0 and fallback 5 gives the same.
Interval Side(uint32_t base, uint32_t count, uint32_t fallback)
{
    return {base, count == 0 ? uint64_t(fallback) : uint64_t(base) + count};
}

// Ends are exclusive, so ranges that merely touch do not intersect: for [0, 2) and [2, 4) the
// second test is 2 < 2, which fails.
bool Intersect(Interval a, Interval b)
{
    return a.start < b.end && b.start < a.end;
}

// Indices 64 apart share a bit: 3 and 67 both give bit 3. A clear bit in a mask therefore proves
// that a resource is absent, while a set bit still needs a look at the access list.
uint64_t ResourceBit(RGHandle handle)
{
    return uint64_t(1) << (handle.Index() & 63);
}

} // namespace

// A frame slot count below 2 becomes 1, so there is at least one deferred list. The device may be
// null; the graph then has no pool and the compile gives out no transient textures or buffers.
RenderGraph::RenderGraph(core::IAllocator& allocator, rhi::Device* device, RenderGraphConfig config)
    : m_allocator(&allocator), m_device(device), m_frameSlots(config.frameSlots >= 2 ? int(config.frameSlots) : 1),
      m_resources(allocator), m_freeSlots(allocator), m_slotGenerations(allocator), m_passes(allocator),
      m_sparePasses(allocator), m_spareResources(allocator), m_passBundles(allocator), m_executionOrder(allocator), m_lastUse(allocator), m_cpuRecords(allocator), m_solver(allocator),
      m_deferred(allocator), m_subresourceViews(allocator), m_inputs(allocator), m_outputs(allocator),
      m_inputStart(allocator), m_outputStart(allocator), m_inputMask(allocator), m_outputMask(allocator), m_inDegree(allocator), m_successorStart(allocator),
      m_successors(allocator)
{
    if (m_device)
        m_pool = allocator.New<TransientTexturePool>(*m_device, allocator);
    m_callbackArena = core::ArenaAllocator::Create(allocator, 4 * 1024);
    for (int slot = 0; slot < m_frameSlots; ++slot)
        m_deferred.PushBack(core::Array<DeferredDeletion>(allocator));
}

// Deferred deletions of every slot are executed here at once, without regard to which frame they
// were waiting for.
RenderGraph::~RenderGraph()
{
    // Views go first, before the deferred deletions and the resources whose textures they may look
    // at.
    for (rhi::TextureView*& view : m_subresourceViews)
        if (m_device)
            m_device->DestroyTextureView(view);
    m_subresourceViews.Clear();
    for (core::Array<DeferredDeletion>& slot : m_deferred)
    {
        for (DeferredDeletion& deletion : slot)
            deletion.Execute(m_device);
        slot.Clear();
    }
    // Moves the live passes onto the spare list, so the loop after it must come second to free
    // them all.
    DestroyPasses();
    for (RenderGraphPass* pass : m_sparePasses)
    {
        // MakePass builds passes with placement new in raw memory, so they need an explicit
        // destructor call and Free; resources come from New and go through Delete.
        pass->~RenderGraphPass();
        m_allocator->Free(pass);
    }
    m_sparePasses.Clear();
    for (RenderGraphResource* resource : m_spareResources)
        m_allocator->Delete(resource);
    m_spareResources.Clear();
    for (RenderGraphResource*& resource : m_resources)
    {
        if (resource && m_device)
            resource->ReleaseTransient(*m_device);
        m_allocator->Delete(resource);
        resource = nullptr;
    }
    m_allocator->Delete(m_pool);
    m_pool = nullptr;
    m_solver.ClearTrackers();
    m_allocator->Delete(m_profiler);
    m_profiler = nullptr;
    // The passes and their callbacks are gone; a callback moved out of one keeps the arena alive.
    if (m_callbackArena)
        m_callbackArena->Release();
    m_callbackArena = nullptr;
}

// ---- Passes ---------------------------------------------------------------------------------------

uint32_t RenderGraph::CulledPassCount() const noexcept
{
    // The flags are those CullPasses last set, so the count describes the latest compile.
    uint32_t count = 0;
    for (const RenderGraphPass* pass : m_passes)
        count += pass->culled ? 1 : 0;
    return count;
}

void RenderGraph::DestroyPasses()
{
    // The pass's callbacks and their captures go now; its storage waits for the next frame.
    for (RenderGraphPass* pass : m_passes)
    {
        // The name and type given here are placeholders; MakePass calls Reuse again with the real
        // ones when it takes the pass off the spare list.
        pass->Reuse({}, RGPassType::Render);
        m_sparePasses.PushBack(pass);
    }
    m_passes.Clear();
}

// Returns a spare pass if there is one and allocates otherwise, giving null when memory runs out.
// The pass is not added to m_passes here; that is left to the caller.
RenderGraphPass* RenderGraph::MakePass(core::StringView name, RGPassType type)
{
    if (!m_sparePasses.IsEmpty())
    {
        RenderGraphPass* pass = m_sparePasses.Back();
        m_sparePasses.PopBack();
        pass->Reuse(name, type);
        return pass;
    }
    void* memory = m_allocator->Allocate(sizeof(RenderGraphPass), 16);
    if (!memory)
        return nullptr;
    return ::new (memory) RenderGraphPass(name, type, *m_allocator);
}

void RenderGraph::ClearPasses()
{
    DestroyPasses();
    // The order holds indices into m_passes, so it would point at nothing once the passes are
    // gone.
    m_executionOrder.Clear();
}

// ---- Resources ------------------------------------------------------------------------------------

RGHandle RenderGraph::Place(RenderGraphResource* resource)
{
    // A null resource becomes the invalid handle, which lets AddResource pass its argument
    // straight on.
    if (!resource)
        return RGHandle::Invalid();
    uint32_t index;
    if (!m_freeSlots.IsEmpty())
    {
        index = m_freeSlots.Back();
        m_freeSlots.PopBack();
        m_resources[index] = resource;
    }
    else
    {
        index = uint32_t(m_resources.Size());
        m_resources.PushBack(resource);
        // Kept parallel to m_resources, one entry per slot. Generations start at 1 because 0
        // belongs to the invalid handle.
        m_slotGenerations.PushBack(1);
    }
    // The resource carries its slot's generation so that handles can be checked against it. If
    // slot 3 is recycled at generation 1, its next occupant gets 2, and the old handle (3, 1) no
    // longer passes ResolveChecked.
    resource->generation = m_slotGenerations[index];
    return RGHandle(index, resource->generation);
}

RenderGraphResource* RenderGraph::Make(core::StringView name, RGResourceType type, RGResourceLifetime lifetime)
{
    if (m_spareResources.IsEmpty())
        return m_allocator->New<RenderGraphResource>(name, type, lifetime, *m_allocator);
    RenderGraphResource* resource = m_spareResources.Back();
    m_spareResources.PopBack();
    // RecycleNonPersistent leaves spares constructed, so the old object is destroyed here before a
    // new one is built in its place. The rebuild keeps fields of the earlier use from leaking into
    // the new resource.
    resource->~RenderGraphResource();
    return ::new (resource) RenderGraphResource(name, type, lifetime, *m_allocator);
}

// Records a description only. The texture arrives in AllocateTransientResources, and only if some
// pass accesses the handle.
RGHandle RenderGraph::CreateTransient(core::StringView name, RGTextureDesc desc)
{
    RenderGraphResource* resource = Make(name, RGResourceType::Texture, RGResourceLifetime::Transient);
    if (!resource)
        return RGHandle::Invalid();
    // Resolved against the output size known now, so SetOutputSize has to come first; a later
    // change does not reach this resource.
    desc.Resolve(m_outputWidth, m_outputHeight);
    resource->textureDesc = desc;
    return Place(resource);
}

RGHandle RenderGraph::CreateTransientBuffer(core::StringView name, RGBufferDesc desc)
{
    RenderGraphResource* resource = Make(name, RGResourceType::Buffer, RGResourceLifetime::Transient);
    if (!resource)
        return RGHandle::Invalid();
    resource->bufferDesc = desc;
    return Place(resource);
}

// A persistent resource keeps its slot and generation through BeginFrame and Reset, so its handle
// stays good from frame to frame.
RGHandle RenderGraph::RegisterPersistent(core::StringView name, rhi::Texture* texture, rhi::TextureView* view)
{
    RenderGraphResource* resource = Make(name, RGResourceType::Texture, RGResourceLifetime::Persistent);
    if (!resource)
        return RGHandle::Invalid();
    resource->texture = texture;
    resource->view = view;
    // The plain fields above hold the same pair. GetTexture and GetTextureView prefer the
    // persistent object and fall back to those fields if there is none.
    resource->SetPersistent(m_allocator->New<PersistentResource>(texture, view, *m_allocator));
    return Place(resource);
}

RGHandle RenderGraph::RegisterPersistentPingPong(core::StringView name, rhi::Texture* textureA, rhi::Texture* textureB,
                                                 rhi::TextureView* viewA, rhi::TextureView* viewB)
{
    RenderGraphResource* resource = Make(name, RGResourceType::Texture, RGResourceLifetime::Persistent);
    if (!resource)
        return RGHandle::Invalid();
    // The plain fields start on the A side and are brought up to date by SwapPingPong.
    resource->texture = textureA;
    resource->view = viewA;
    resource->SetPersistent(m_allocator->New<PersistentResource>(textureA, textureB, viewA, viewB, *m_allocator));
    return Place(resource);
}

RGHandle RenderGraph::ImportTarget(core::StringView name, rhi::Texture* texture, rhi::TextureView* view,
                                   core::Optional<ResourceState> finalState, core::Optional<ResourceState> initialState)
{
    return ImportTarget(name, texture, view, nullptr, std::move(finalState), std::move(initialState));
}

// An import lasts until the next BeginFrame or Reset recycles its slot, so it has to be made again
// each frame. Giving a final state also protects the passes that write it from culling.
RGHandle RenderGraph::ImportTarget(core::StringView name, rhi::Texture* texture, rhi::TextureView* view,
                                   rhi::TextureView* depthOnlyView, core::Optional<ResourceState> finalState,
                                   core::Optional<ResourceState> initialState)
{
    RenderGraphResource* resource = Make(name, RGResourceType::Texture, RGResourceLifetime::Imported);
    if (!resource)
        return RGHandle::Invalid();
    resource->texture = texture;
    resource->view = view;
    resource->depthOnlyView = depthOnlyView;
    resource->finalState = std::move(finalState);
    // An explicit state wins; without one the state recorded on the texture is used, and a null
    // texture counts as Undefined.
    if (initialState.HasValue())
        resource->initialState = *initialState;
    else
        resource->initialState = texture ? texture->state : ResourceState::Undefined;
    return Place(resource);
}

RGHandle RenderGraph::ImportBuffer(core::StringView name, rhi::Buffer* buffer)
{
    RenderGraphResource* resource = Make(name, RGResourceType::Buffer, RGResourceLifetime::Imported);
    if (!resource)
        return RGHandle::Invalid();
    resource->buffer = buffer;
    return Place(resource);
}

// The graph owns the object from here on and later deletes or rebuilds it through m_allocator, so
// it must have been allocated from that same allocator.
RGHandle RenderGraph::AddResource(RenderGraphResource* resource)
{
    return Place(resource);
}

void RenderGraph::RequireReadableAfterWrite(RGHandle handle)
{
    if (RenderGraphResource* resource = Resolve(handle))
        resource->readableAfterWrite = true;
}

// The null test matters because a recycled slot stays in the array, empty, until Place fills it
// again.
bool RenderGraph::ValidIndex(RGHandle handle) const noexcept
{
    return handle.IsValid() && handle.Index() < m_resources.Size() && m_resources[handle.Index()] != nullptr;
}

// Looks at the index alone and does not compare generations. The getters below go through
// ResolveChecked instead.
RenderGraphResource* RenderGraph::Resolve(RGHandle handle) const noexcept
{
    return ValidIndex(handle) ? m_resources[handle.Index()] : nullptr;
}

RenderGraphResource* RenderGraph::ResolveChecked(RGHandle handle) const noexcept
{
    RenderGraphResource* resource = Resolve(handle);
    return resource && resource->generation == handle.Generation() ? resource : nullptr;
}

rhi::Texture* RenderGraph::GetTexture(RGHandle handle) const noexcept
{
    const RenderGraphResource* resource = ResolveChecked(handle);
    if (!resource)
        return nullptr;
    return resource->persistent ? resource->persistent->CurrentTexture() : resource->texture;
}

rhi::TextureView* RenderGraph::GetTextureView(RGHandle handle) const noexcept
{
    const RenderGraphResource* resource = ResolveChecked(handle);
    if (!resource)
        return nullptr;
    return resource->persistent ? resource->persistent->CurrentView() : resource->view;
}

rhi::TextureView* RenderGraph::GetDepthOnlyTextureView(RGHandle handle) const noexcept
{
    const RenderGraphResource* resource = ResolveChecked(handle);
    return resource ? resource->depthOnlyView : nullptr;
}

rhi::Buffer* RenderGraph::GetBuffer(RGHandle handle) const noexcept
{
    const RenderGraphResource* resource = ResolveChecked(handle);
    return resource ? resource->buffer : nullptr;
}

// Zero means the handle did not resolve or the resource has not been given a number;
// NextTextureGeneration starts at 1.
uint64_t RenderGraph::GetTextureGeneration(RGHandle handle) const noexcept
{
    const RenderGraphResource* resource = ResolveChecked(handle);
    return resource ? resource->textureGeneration : 0;
}

ResourceState RenderGraph::GetResourceState(RGHandle handle) const noexcept
{
    const RenderGraphResource* resource = ResolveChecked(handle);
    return resource ? resource->initialState : ResourceState::Undefined;
}

// Scans in slot order, so of two resources with the same name the one in the lower slot wins.
// Since slots are reused, that need not be the one declared first.
RGHandle RenderGraph::GetResource(core::StringView name) const noexcept
{
    for (uint64_t i = 0; i < m_resources.Size(); ++i)
        if (const RenderGraphResource* resource = m_resources[i]; resource && resource->name.GetView() == name)
            return RGHandle(uint32_t(i), resource->generation);
    return RGHandle::Invalid();
}

void RenderGraph::SwapPingPong(RGHandle handle)
{
    RenderGraphResource* resource = Resolve(handle);
    if (!resource || !resource->persistent)
        return;
    // The plain fields are copies of the current side, so they must be refreshed after the swap or
    // code reading them directly would still see the previous texture.
    resource->persistent->Swap();
    resource->texture = resource->persistent->CurrentTexture();
    resource->view = resource->persistent->CurrentView();
}

uint32_t RenderGraph::ResourceCount() const noexcept
{
    uint32_t count = 0;
    for (const RenderGraphResource* resource : m_resources)
        count += resource ? 1 : 0;
    return count;
}

void RenderGraph::SetOutputSize(uint32_t width, uint32_t height) noexcept
{
    m_outputWidth = width;
    m_outputHeight = height;
}

// ---- Compile --------------------------------------------------------------------------------------

bool RenderGraph::Compile()
{
    // The result is true only when the sort could not place every surviving pass. An empty frame
    // and a successful compile both return false; only the latter sets m_compiled.
    if (m_passes.IsEmpty())
        return false;
    BuildResourceReferences();
    CullPasses();
    BuildDependencies();
    // Stops before allocation, so a graph that cannot be ordered takes no textures and is not
    // marked compiled.
    if (TopologicalSort())
        return true;
    AllocateTransientResources();
    m_compiled = true;
    return false;
}

// Two passes are often linked through several resources, and the frame may be compiled twice; the
// search keeps one entry per pair in both cases.
void RenderGraph::AddDependencyIfNew(RenderGraphPass& pass, PassHandle dependency)
{
    for (const PassHandle existing : pass.dependencies)
        if (existing == dependency)
            return;
    pass.dependencies.PushBack(dependency);
}

// Runs ahead of culling, so accesses of passes that are culled later are counted as well. The use
// indices are positions in declaration order, not in execution order.
void RenderGraph::BuildResourceReferences()
{
    // A second compile of the same frame counts afresh instead of on top of the first.
    for (RenderGraphResource* resource : m_resources)
        if (resource)
            resource->ResetTracking();
    for (uint64_t p = 0; p < m_passes.Size(); ++p)
    {
        const auto passIndex = int32_t(p);
        for (const RGResourceAccess& access : m_passes[p]->accesses)
        {
            RenderGraphResource* resource = Resolve(access.handle);
            if (!resource)
                continue;
            ++resource->refCount;
            // The value -1 means no pass has used the resource yet.
            if (resource->firstUse == -1 || resource->firstUse > passIndex)
                resource->firstUse = passIndex;
            if (resource->lastUse < passIndex)
                resource->lastUse = passIndex;
            // Passes are visited in ascending order, so plain overwriting leaves the last one. The
            // two tests are separate, so an access that is both a write and a read sets both
            // fields.
            if (access.IsWrite())
                resource->lastWriter = passIndex;
            if (access.IsRead())
                resource->lastReader = passIndex;
        }
    }
}

// Lays the accesses of all passes end to end, with a start offset per pass. Passes with 2, 0 and 3
// inputs give the starts 0, 2, 2, 5, and an empty pass is simply two equal offsets.
void RenderGraph::BuildAccessLists()
{
    m_inputs.Clear();
    m_outputs.Clear();
    m_inputStart.Clear();
    m_outputStart.Clear();
    m_inputMask.Clear();
    m_outputMask.Clear();
    const auto mask = [](core::Span<const RGResourceAccess> accesses) {
        uint64_t bits = 0;
        for (const RGResourceAccess& access : accesses)
            bits |= ResourceBit(access.handle);
        return bits;
    };
    for (const RenderGraphPass* pass : m_passes)
    {
        const auto inputStart = uint32_t(m_inputs.Size());
        const auto outputStart = uint32_t(m_outputs.Size());
        m_inputStart.PushBack(inputStart);
        m_outputStart.PushBack(outputStart);
        // Relies on GetInputs and GetOutputs appending to the array, since the entries of earlier
        // passes must stay where their offsets point.
        pass->GetInputs(m_inputs);
        pass->GetOutputs(m_outputs);
        m_inputMask.PushBack(mask({m_inputs.Data() + inputStart, m_inputs.Size() - inputStart}));
        m_outputMask.PushBack(mask({m_outputs.Data() + outputStart, m_outputs.Size() - outputStart}));
    }
    // One closing offset past the last pass, so that Inputs and Outputs can read pass + 1 without
    // a special case.
    m_inputStart.PushBack(uint32_t(m_inputs.Size()));
    m_outputStart.PushBack(uint32_t(m_outputs.Size()));
}

core::Span<const RGResourceAccess> RenderGraph::Inputs(uint32_t pass) const noexcept
{
    return {m_inputs.Data() + m_inputStart[pass], uint64_t(m_inputStart[pass + 1] - m_inputStart[pass])};
}

core::Span<const RGResourceAccess> RenderGraph::Outputs(uint32_t pass) const noexcept
{
    return {m_outputs.Data() + m_outputStart[pass], uint64_t(m_outputStart[pass + 1] - m_outputStart[pass])};
}

// Accesses overlap when they name the same handle and share at least one mip and at least one
// layer. A whole range on either side settles it without looking the resource up.
bool RenderGraph::Overlaps(const RGResourceAccess& a, const RGResourceAccess& b, bool cullingFallback) const noexcept
{
    if (a.handle != b.handle)
        return false;
    if (a.range.IsWhole() || b.range.IsWhole())
        return true;
    uint32_t mips = 1;
    uint32_t layers = 1;
    if (!cullingFallback)
        if (const RenderGraphResource* resource = Resolve(a.handle))
        {
            mips = resource->TotalMipLevels();
            layers = resource->TotalArrayLayers();
        }
    const RGSubresourceRange& x = a.range;
    // On a texture with 4 mips, base mip 1 with count 0 means [1, 4) and meets a single access to
    // mip 2, [2, 3). Sharing mips is not enough: layers [0, 1) and [1, 2) still keep the accesses
    // apart.
    const RGSubresourceRange& y = b.range;
    return Intersect(Side(x.baseMipLevel, x.mipLevelCount, mips), Side(y.baseMipLevel, y.mipLevelCount, mips)) &&
           Intersect(Side(x.baseArrayLayer, x.arrayLayerCount, layers),
                     Side(y.baseArrayLayer, y.arrayLayerCount, layers));
}

// Starts from the passes that must run, then works back to the producers of their inputs. All
// flags are set afresh, so a repeated compile does not inherit earlier decisions.
void RenderGraph::CullPasses()
{
    BuildAccessLists();
    for (RenderGraphPass* pass : m_passes)
        pass->culled = !pass->ShouldSurviveCulling();
    for (uint32_t p = 0; p < m_passes.Size(); ++p)
    {
        if (!m_passes[p]->culled)
            continue;
        for (const RGResourceAccess& output : Outputs(p))
            if (const RenderGraphResource* resource = Resolve(output.handle); resource && resource->finalState.HasValue())
            {
                m_passes[p]->culled = false; // leaving an import in its final state is an output of the frame
                break;
            }
    }
    // Repeats until a sweep brings nothing back, because a restored pass has inputs of its own. If
    // A feeds B and B feeds the surviving C, declared in that order, the first sweep restores B,
    // the second A, and the third ends the loop. It must end, as passes only go from culled to
    // kept.
    for (bool changed = true; changed;)
    {
        changed = false;
        for (uint32_t p = 0; p < m_passes.Size(); ++p)
        {
            if (m_passes[p]->culled)
                continue;
            for (const RGResourceAccess& input : Inputs(p))
            {
                if (!input.handle.IsValid() || input.handle.Index() >= m_resources.Size())
                    continue;
                // Every culled producer of a needed input comes back, not only the nearest one.
                for (uint32_t q = uint32_t(m_passes.Size()); q-- > 0;)
                {
                    // The mask rejects most candidates cheaply before the access lists are
                    // compared. Passes declared after the consumer are searched too.
                    if (!m_passes[q]->culled || !(m_outputMask[q] & ResourceBit(input.handle)))
                        continue;
                    for (const RGResourceAccess& output : Outputs(q))
                        if (Overlaps(input, output, true))
                        {
                            m_passes[q]->culled = false;
                            changed = true;
                            break;
                        }
                }
            }
        }
    }
}

// Each edge added here leads from a pass to one declared earlier, so these edges alone cannot form
// a cycle.
void RenderGraph::BuildDependencies()
{
    BuildAccessLists();
    const auto anyOverlap = [this](const RGResourceAccess& access, core::Span<const RGResourceAccess> list) {
        for (const RGResourceAccess& other : list)
            if (Overlaps(access, other, false))
                return true;
        return false;
    };
    // A culled pass takes part in no hazard: its masks are cleared, so the backward scans below
    // (which, for a resource written once a frame, run to the first pass) read two flat arrays.
    const uint32_t passCount = uint32_t(m_passes.Size());
    uint64_t* const outputMask = m_outputMask.Data();
    uint64_t* const inputMask = m_inputMask.Data();
    for (uint32_t q = 0; q < passCount; ++q)
        if (m_passes[q]->culled)
        {
            // Only the masks are cleared; the access lists stay as they are. BuildAccessLists
            // makes the masks anew at the next compile, so the zeros do not carry over into its
            // culling.
            outputMask[q] = 0;
            inputMask[q] = 0;
        }
    for (uint32_t p = 0; p < passCount; ++p)
    {
        RenderGraphPass& pass = *m_passes[p];
        if (pass.culled)
            continue;
        // Read after write: the nearest earlier writer of each input.
        for (const RGResourceAccess& input : Inputs(p))
        {
            if (!ValidIndex(input.handle))
                continue;
            const uint64_t bit = ResourceBit(input.handle);
            // Scans back from the pass just before p. When passes 0 and 1 both write a whole
            // resource that pass 2 reads, pass 2 gets an edge to 1 only, and 1 already waits for
            // 0.
            for (uint32_t q = p; q-- > 0;)
                if ((outputMask[q] & bit) && anyOverlap(input, Outputs(q)))
                {
                    AddDependencyIfNew(pass, q);
                    break;
                }
        }
        // Write after read and write after write: a writer waits for every reader since the
        // previous writer of the range, and for that writer; earlier readers are ordered before the
        // previous writer by its own dependencies.
        for (const RGResourceAccess& output : Outputs(p))
        {
            if (!ValidIndex(output.handle))
                continue;
            const uint64_t bit = ResourceBit(output.handle);
            // For whole-resource accesses where pass 0 writes, 1 and 2 read and 3 writes, pass 3
            // collects edges to 2, 1 and 0, then stops at 0 because it is a writer.
            for (uint32_t q = p; q-- > 0;)
            {
                if (!((outputMask[q] | inputMask[q]) & bit))
                    continue;
                const bool writes = (outputMask[q] & bit) && anyOverlap(output, Outputs(q));
                if (writes || ((inputMask[q] & bit) && anyOverlap(output, Inputs(q))))
                    AddDependencyIfNew(pass, q);
                if (writes)
                    break;
            }
        }
    }
}

// Counts unmet dependencies per pass and releases a pass when its count reaches zero. Returns true
// on failure, when some surviving passes could not be placed.
bool RenderGraph::TopologicalSort()
{
    const auto count = uint32_t(m_passes.Size());
    m_executionOrder.Clear();
    m_inDegree.Clear();
    m_inDegree.Resize(count, 0);
    m_successorStart.Clear();
    m_successorStart.Resize(uint64_t(count) + 1, 0);
    uint32_t alive = 0;
    for (uint32_t p = 0; p < count; ++p)
    {
        RenderGraphPass& pass = *m_passes[p];
        // Remains -1 for a culled pass and for one the sort never reaches.
        pass.executionIndex = -1;
        if (pass.culled)
            continue;
        ++alive;
        for (const PassHandle d : pass.dependencies)
            if (d < count)
            {
                // Counted one place to the right, so that the running sum below turns counts into
                // start offsets. With passes 1 and 2 both depending on 0, the array goes from 0,
                // 2, 0, 0 to 0, 2, 2, 2.
                ++m_successorStart[d + 1];
                ++m_inDegree[p];
            }
    }
    for (uint32_t p = 0; p < count; ++p)
        m_successorStart[p + 1] += m_successorStart[p];
    m_successors.Clear();
    m_successors.Resize(m_successorStart[count], 0);
    // Filled in declaration order of the dependants, so that ties among successors keep it too;
    // the starts move up by one list while filling and are moved back after.
    for (uint32_t p = 0; p < count; ++p)
    {
        const RenderGraphPass& pass = *m_passes[p];
        if (pass.culled)
            continue;
        for (const PassHandle d : pass.dependencies)
            if (d < count)
                m_successors[m_successorStart[d]++] = p;
    }
    // Goes from the end down so that each value is read before it is overwritten. In the same
    // example filling leaves 2, 2, 2, 2, and the shift restores 0, 2, 2, 2.
    for (uint32_t p = count; p > 0; --p)
        m_successorStart[p] = m_successorStart[p - 1];
    m_successorStart[0] = 0;

    // Breadth first: the queue is the execution order itself, read from a cursor.
    for (uint32_t p = 0; p < count; ++p)
        if (!m_passes[p]->culled && m_inDegree[p] == 0)
            m_executionOrder.PushBack(int32_t(p));
    // The size is read again on each turn because the loop body appends to the array it walks.
    for (uint64_t cursor = 0; cursor < m_executionOrder.Size(); ++cursor)
    {
        const auto p = uint32_t(m_executionOrder[cursor]);
        m_passes[p]->executionIndex = int32_t(cursor);
        // A pass enters the queue exactly when its last unmet dependency has been placed, so it is
        // queued once and after all of them.
        for (uint32_t s = m_successorStart[p]; s < m_successorStart[p + 1]; ++s)
            if (--m_inDegree[m_successors[s]] == 0)
                m_executionOrder.PushBack(int32_t(m_successors[s]));
    }
    // Passes on a cycle, and those waiting for them, never reach zero and are missing from the
    // order, which makes it shorter than the number alive.
    return m_executionOrder.Size() < alive;
}

// Tries the pool first, then textures released by other finished slots, and creates a new texture
// only when both fail.
void RenderGraph::AllocateTransientResources()
{
    uint32_t poolHits = 0;
    uint32_t attempts = 0;
    uint32_t failures = 0;
    const RenderGraphResource* firstFailure = nullptr;
    bool otherSlotsLooked = false;
    for (RenderGraphResource* resource : m_resources)
    {
        if (!resource || resource->lifetime != RGResourceLifetime::Transient || resource->refCount == 0 || !m_device)
            continue;
        if (resource->type == RGResourceType::Buffer)
        {
            if (!resource->buffer)
                (void)resource->AllocateBuffer(*m_device); // a failure leaves the passes using it skipped
            continue;
        }
        if (resource->texture)
            continue; // a repeated compile of the frame keeps what the first one gave
        const rhi::TextureDesc desc = resource->textureDesc.ToTextureDesc(resource->name);
        bool pooled = m_pool && m_pool->TryAcquire(desc, resource->texture, resource->view, resource->textureGeneration);
        // The current slot is left out below because BeginFrame has already released it. For the
        // others the callback must confirm that the slot's frame is finished before its textures
        // may be reused.
        if (!pooled && m_pool && m_slotFinished && !otherSlotsLooked)
        {
            // Once per compile: what the other slots' finished frames returned may be handed out now.
            otherSlotsLooked = true;
            bool released = false;
            for (int slot = 0; slot < m_frameSlots; ++slot)
                if (slot != DeferredSlot() && m_pool->HasPending(slot) && m_slotFinished(m_slotFinishedUser, slot))
                {
                    m_pool->ReleaseSlot(slot);
                    released = true;
                }
            // A second lookup makes sense only if some slot gave textures back.
            pooled = released && m_pool->TryAcquire(desc, resource->texture, resource->view, resource->textureGeneration);
        }
        if (pooled)
        {
            ++poolHits;
            // The pool keeps a texture with its main view and generation but not the depth-only
            // view, so that one is made again on each hit.
            if (HasDepthOnlyView(desc.format))
                resource->depthOnlyView = CreateDepthOnlyView(*m_device, resource->texture);
            continue;
        }
        // Counts new allocations only; pool hits are tallied separately and never reach this line.
        ++attempts;
        if (resource->AllocateTexture(*m_device) != 0)
        {
            ++failures;
            if (!firstFailure && !resource->name.IsEmpty())
                firstFailure = resource;
        }
        // A newly created texture needs a number of its own, while a pooled one keeps the number
        // it was returned with, so caches keyed on it can still match.
        resource->textureGeneration = NextTextureGeneration();
    }
    if (failures == 0)
        return;
    const core::StringView name = firstFailure ? firstFailure->name.GetView() : core::StringView();
    // One line per compile, however many textures failed. A message with 2/5 and poolHit=7 means
    // two of five new allocations failed while seven textures came from the pool.
    core::Logf(core::LogLevel::Warning, kLogCategory, u8"transient alloc FAILED {}/{} (poolHit={}); first fail '{}' {}x{}",
               failures, attempts, poolHits, name, firstFailure ? firstFailure->textureDesc.width : 0u,
               firstFailure ? firstFailure->textureDesc.height : 0u);
}

// ---- Frame lifecycle ------------------------------------------------------------------------------

void RenderGraph::ReclaimTransients()
{
    if (!m_device)
        return;
    for (RenderGraphResource* resource : m_resources)
    {
        if (!resource || resource->lifetime != RGResourceLifetime::Transient)
            continue;
        if (resource->texture && m_pool)
        {
            // The description is built by the same call as in AllocateTransientResources, so that
            // a later request for an equal texture can find this one.
            m_pool->ReturnToPool(resource->textureDesc.ToTextureDesc(resource->name), resource->texture,
                                 resource->view, resource->textureGeneration);
            // The pool holds the texture and view now, so they must be cleared before
            // ReleaseTransient handles what is left on the resource.
            resource->texture = nullptr;
            resource->view = nullptr;
        }
        resource->ReleaseTransient(*m_device);
    }
}

// Must run after ReclaimTransients: the objects moved to the spare list are rebuilt by Make, and
// their textures have to be handed back before that.
void RenderGraph::RecycleNonPersistent()
{
    for (uint64_t i = 0; i < m_resources.Size(); ++i)
    {
        RenderGraphResource*& resource = m_resources[i];
        if (!resource)
            continue;
        if (resource->lifetime == RGResourceLifetime::Persistent)
        {
            // The slot and generation stay, so handles remain valid; only the use counts of the
            // past frame are dropped.
            resource->ResetTracking();
            continue;
        }
        // Place takes from the back, so with slots 2, 3 and 4 freed here, slot 4 is filled first.
        m_freeSlots.PushBack(uint32_t(i));
        resource->SetPersistent(nullptr);
        m_spareResources.PushBack(resource);
        resource = nullptr;
        // The slot's next occupant is another resource; 0 stays the invalid handle's generation.
        uint32_t& generation = m_slotGenerations[i];
        generation = generation == 0xFFFFFFFFu ? 1 : generation + 1;
    }
}

void RenderGraph::BeginFrame(int frameIndex)
{
    // This step and ReclaimTransients run while m_frameIndex still names the previous frame, whose
    // views and textures they deal with.
    QueueSubresourceViews();
    ReclaimTransients();
    m_frameIndex = frameIndex;
    FlushDeferred(frameIndex);
    // The slot's fence wait has run before this call: the textures its last frame returned are
    // free of GPU work now, and not before.
    if (m_pool)
        m_pool->ReleaseSlot(DeferredSlot());
    ClearPasses();
    // Follows ReclaimTransients above, which needs the transient resources still in their slots.
    RecycleNonPersistent();
    m_compiled = false;
}

// Passes and resources stay in place until the next BeginFrame or Reset; only the compiled mark is
// dropped and the pool is told the frame is over.
void RenderGraph::EndFrame()
{
    m_compiled = false;
    if (m_pool)
        m_pool->EndFrame();
}

// Clears the graph as BeginFrame does but keeps the frame index. It neither flushes deferred
// deletions nor releases a pool slot, since no fence wait is implied here.
void RenderGraph::Reset()
{
    QueueSubresourceViews();
    ReclaimTransients();
    ClearPasses();
    RecycleNonPersistent();
    m_compiled = false;
}

} // namespace foundation::rendergraph
