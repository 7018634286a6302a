/*
 * Tracks resource states through one recorded frame and derives barriers from the difference
 * between the tracked state and the state an access needs. Reset seeds a state per slot and a
 * tracker per texture, and has to run before the frame's first barrier. The emitting methods then
 * share one pattern: clear the pending lists, queue transitions while moving the tracked state
 * forward, and flush the lists as one group. Buffers are tracked by slot index, textures by
 * pointer. UpdatePersistentStates closes the frame by copying the reached states back, and the
 * next Reset starts from them.
 */
#include "Foundation/RenderGraph/BarrierSolver.h"

namespace foundation::rendergraph {

namespace {

// Used as a mip or layer count in a barrier, where it means everything from the base onwards.
constexpr uint32_t kAll = 0xFFFFFFFFu;

// An invalid index, an index past the span and an empty slot all give null, so callers need a
// single test.
RenderGraphResource* At(RGResourceSpan resources, RGHandle handle)
{
    const uint32_t index = handle.Index();
    if (index == RGHandle::kInvalidIndex || index >= resources.Size())
        return nullptr;
    return resources[index];
}

// The kinds whose texture barrier is queued even when the state stays the same. Two RWStorage
// passes in a row share a state, yet the second must still wait for the writes of the first.
bool ReadsAndWrites(RGAccessKind kind)
{
    return kind == RGAccessKind::RWStorage || kind == RGAccessKind::DepthRW || kind == RGAccessKind::ColorRW;
}

} // namespace

BarrierSolver::BarrierSolver(core::IAllocator& allocator)
    : m_allocator(&allocator), m_states(allocator), m_trackers(allocator), m_spareTrackers(allocator),
      m_pendingTextures(allocator), m_pendingBuffers(allocator)
{
}

BarrierSolver::~BarrierSolver()
{
    ClearTrackers();
}

// A tracker sits either in the map or in the spare list, so the two loops together delete each one
// once. Pointers handed out by GetTextureTracker dangle afterwards.
void BarrierSolver::ClearTrackers()
{
    for (auto& entry : m_trackers)
        m_allocator->Delete(entry.value);
    m_trackers.Clear();
    for (SubresourceStateTracker* tracker : m_spareTrackers)
        m_allocator->Delete(tracker);
    m_spareTrackers.Clear();
}

// Takes a tracker out of the spare list, or allocates one when the list is empty. The caller has
// to put the result into m_trackers, because ClearTrackers can no longer reach it through the
// spares.
SubresourceStateTracker* BarrierSolver::MakeTracker(uint32_t mips, uint32_t layers, ResourceState state)
{
    if (m_spareTrackers.IsEmpty())
        return m_allocator->New<SubresourceStateTracker>(mips, layers, state, *m_allocator);
    SubresourceStateTracker* tracker = m_spareTrackers.Back();
    m_spareTrackers.PopBack();
    tracker->Reuse(mips, layers, state);
    return tracker;
}

// FlushBarriers leaves the lists filled so they can still be inspected, so each emitting pass over
// the resources has to start here or it would submit the previous barriers again.
void BarrierSolver::ClearPending() noexcept
{
    m_pendingTextures.Clear();
    m_pendingBuffers.Clear();
}

void BarrierSolver::Reset(RGResourceSpan resources)
{
    m_states.Clear();
    // The old map is keyed by last frame's texture pointers, which may no longer be in use. Its
    // trackers move to the spare list before the map is cleared, otherwise they would leak.
    for (auto& entry : m_trackers)
        m_spareTrackers.PushBack(entry.value);
    m_trackers.Clear();
    for (uint64_t i = 0; i < resources.Size(); ++i)
    {
        RenderGraphResource* resource = resources[i];
        if (!resource)
            continue;
        const auto index = int32_t(i);
        ResourceState start = ResourceState::Undefined;
        // Resources that match neither branch, transients among them, keep Undefined. A persistent
        // resource without a saved state falls back to what its texture records, and to Undefined
        // when it has no texture.
        if (resource->lifetime == RGResourceLifetime::Imported)
            start = resource->initialState;
        else if (resource->lifetime == RGResourceLifetime::Persistent && resource->persistent)
            start = resource->persistent->noSavedState
                        ? (resource->texture ? resource->texture->state : ResourceState::Undefined)
                        : resource->persistent->savedState;
        m_states.InsertOrAssign(index, start);

        if (resource->type != RGResourceType::Texture || !resource->texture)
            continue;
        if (SubresourceStateTracker** shared = m_trackers.Find(resource->texture))
        {
            // A second resource over the same texture: one tracker tells the truth for both.
            SubresourceStateTracker& tracker = **shared;
            // An Undefined start says nothing about the texture, so the existing tracker wins: if
            // an earlier slot set it uniformly to ShaderRead, this slot's entry becomes ShaderRead
            // too. A defined start overwrites the whole tracker instead, so among such slots the
            // later one decides.
            if (start == ResourceState::Undefined)
            {
                if (tracker.IsUniform() && tracker.UniformState() != ResourceState::Undefined)
                    m_states.InsertOrAssign(index, tracker.UniformState());
            }
            else
                tracker.SetAll(start);
            continue;
        }
        SubresourceStateTracker* tracker =
            MakeTracker(resource->texture->desc.mipLevels, resource->texture->desc.arrayLayers, start);
        if (!tracker)
            continue;
        // The single saved state of a texture with mixed subresources is just that of mip 0, layer
        // 0. The saved list restores the others, without which their first barriers would name a
        // wrong old state.
        if (resource->persistent && !resource->persistent->noSavedState && !resource->persistent->savedStates.IsEmpty())
            tracker->InitFromStates(resource->persistent->savedStates, start);
        m_trackers.InsertOrAssign(resource->texture, tracker);
    }
}

// Reads the tracker but does not advance it. Callers must set the new state after this call; doing
// so before would make the old state equal the target and drop the barrier.
void BarrierSolver::EmitTextureBarriers(SubresourceStateTracker& tracker, rhi::Texture* texture,
                                        RGSubresourceRange range, ResourceState target, bool readWrite)
{
    const auto needed = [&](ResourceState before) { return before != target || readWrite; };
    if (tracker.IsUniform())
    {
        const ResourceState before = tracker.UniformState();
        if (!needed(before))
            return;
        // Starts out covering the whole texture; a partial range then narrows it. A count of 0
        // means the rest, so base mip 2 with count 0 covers mip 2 to the last.
        rhi::TextureBarrier barrier{texture, before, target, 0, kAll, 0, kAll};
        if (!range.IsWhole())
        {
            barrier.baseMipLevel = range.baseMipLevel;
            barrier.mipLevelCount = range.mipLevelCount == 0 ? kAll : range.mipLevelCount;
            barrier.baseArrayLayer = range.baseArrayLayer;
            barrier.arrayLayerCount = range.arrayLayerCount == 0 ? kAll : range.arrayLayerCount;
        }
        m_pendingTextures.PushBack(barrier);
        return;
    }
    // Each subresource carries its own old state: one barrier for the range would claim the first
    // subresource's state for all of them.
    const uint32_t mipEnd = SubresourceStateTracker::ResolveEnd(range.baseMipLevel, range.mipLevelCount,
                                                                tracker.MipCount());
    const uint32_t layerEnd = SubresourceStateTracker::ResolveEnd(range.baseArrayLayer, range.arrayLayerCount,
                                                                  tracker.LayerCount());
    for (uint32_t layer = range.baseArrayLayer; layer < layerEnd; ++layer)
        for (uint32_t mip = range.baseMipLevel; mip < mipEnd; ++mip)
        {
            // With mip 0 in ShaderRead, mip 1 in Undefined and a ShaderRead target, a plain read
            // queues one barrier, for mip 1. A read-write access queues both.
            const ResourceState before = tracker.GetState(mip, layer);
            if (needed(before))
                m_pendingTextures.PushBack({texture, before, target, mip, 1, layer, 1});
        }
}

void BarrierSolver::FlushBarriers(rhi::CommandEncoder& encoder)
{
    if (m_pendingTextures.IsEmpty() && m_pendingBuffers.IsEmpty())
        return;
    rhi::BarrierGroup group;
    // The group points into the pending arrays without copying them, so they must not change until
    // Barrier returns.
    group.buffers = {m_pendingBuffers.Data(), m_pendingBuffers.Size()};
    group.textures = {m_pendingTextures.Data(), m_pendingTextures.Size()};
    encoder.Barrier(group);
}

void BarrierSolver::EmitBarriers(const RenderGraphPass& pass, RGResourceSpan resources, rhi::CommandEncoder& encoder)
{
    // Accesses are handled in declared order, and each moves the tracked state on, so a later
    // access to the same resource in this pass starts from the state the earlier one asked for.
    ClearPending();
    for (const RGResourceAccess& access : pass.accesses)
    {
        RenderGraphResource* resource = At(resources, access.handle);
        if (!resource)
            continue;
        const ResourceState target = access.ToResourceState();
        const auto index = int32_t(access.handle.Index());
        if (resource->type == RGResourceType::Buffer && resource->buffer)
        {
            // A buffer has one state for its whole size, kept under its slot index.
            const ResourceState* known = m_states.Find(index);
            const ResourceState before = known ? *known : ResourceState::Undefined;
            if (before != target)
            {
                m_pendingBuffers.PushBack({resource->buffer, before, target, 0, rhi::kWholeSize});
                m_states.InsertOrAssign(index, target);
            }
        }
        else if (resource->type == RGResourceType::Texture && resource->texture)
        {
            SubresourceStateTracker* tracker = GetTextureTracker(resource->texture);
            if (!tracker)
                continue;
            // The barrier takes its old state from the tracker, so it is queued before SetState
            // overwrites that state.
            EmitTextureBarriers(*tracker, resource->texture, access.range, target, ReadsAndWrites(access.kind));
            tracker->SetState(access.range, target);
        }
    }
    FlushBarriers(encoder);
}

void BarrierSolver::EmitReadableAfterWriteBarriers(const RenderGraphPass& pass, RGResourceSpan resources,
                                                   rhi::CommandEncoder& encoder)
{
    ClearPending();
    for (const RGResourceAccess& access : pass.accesses)
    {
        if (!access.IsWrite())
            continue;
        RenderGraphResource* resource = At(resources, access.handle);
        if (!resource || !resource->readableAfterWrite || resource->type != RGResourceType::Texture)
            continue;
        SubresourceStateTracker* tracker = GetTextureTracker(resource->texture);
        if (!tracker)
            continue;
        // Passing false for readWrite leaves out subresources that are already in ShaderRead.
        EmitTextureBarriers(*tracker, resource->texture, access.range, ResourceState::ShaderRead, false);
        tracker->SetState(access.range, ResourceState::ShaderRead);
        m_states.InsertOrAssign(int32_t(access.handle.Index()), ResourceState::ShaderRead);
    }
    FlushBarriers(encoder);
}

// Neither clears nor flushes, so that one caller can submit a single resource and another can
// gather all of them into one group. Once the tracker has reached the wanted state, a repeated
// call queues nothing.
void BarrierSolver::QueueFinalTransition(int index, RenderGraphResource* resource)
{
    if (!resource || !resource->finalState.HasValue() || !resource->texture)
        return;
    SubresourceStateTracker* tracker = GetTextureTracker(resource->texture);
    if (!tracker)
        return;
    const ResourceState wanted = *resource->finalState;
    EmitTextureBarriers(*tracker, resource->texture, {}, wanted, false);
    tracker->SetAll(wanted);
    m_states.InsertOrAssign(int32_t(index), wanted);
}

void BarrierSolver::EmitFinalTransition(int index, RGResourceSpan resources, rhi::CommandEncoder& encoder)
{
    if (index < 0 || uint64_t(index) >= resources.Size())
        return;
    ClearPending();
    QueueFinalTransition(index, resources[uint64_t(index)]);
    FlushBarriers(encoder);
}

void BarrierSolver::EmitFinalTransitions(RGResourceSpan resources, rhi::CommandEncoder& encoder)
{
    ClearPending();
    // Covers resources whose last use did not trigger their transition, such as those of a pass
    // skipped by its enable condition. Those already moved add no barrier.
    for (uint64_t i = 0; i < resources.Size(); ++i)
        QueueFinalTransition(int(i), resources[i]);
    FlushBarriers(encoder);
}

void BarrierSolver::UpdatePersistentStates(RGResourceSpan resources)
{
    for (uint64_t i = 0; i < resources.Size(); ++i)
    {
        RenderGraphResource* resource = resources[i];
        if (!resource)
            continue;
        SubresourceStateTracker* tracker = resource->type == RGResourceType::Texture && resource->texture
                                               ? GetTextureTracker(resource->texture)
                                               : nullptr;
        if (tracker)
        {
            // One value has to stand for the whole texture here, so a mixed tracker reports mip 0,
            // layer 0. The full set goes into savedStates below.
            const ResourceState state = tracker->IsUniform() ? tracker->UniformState() : tracker->GetState(0, 0);
            resource->initialState = state;
            if (PersistentResource* record = resource->persistent)
            {
                record->savedState = state;
                // From now on Reset starts from savedState instead of the state recorded on the
                // texture.
                record->noSavedState = false;
                record->savedStates = tracker->CopyStates();
            }
            continue;
        }
        // Reached by buffers and by textures without a tracker, whose state is known per slot at
        // best.
        const ResourceState* known = m_states.Find(int32_t(i));
        if (!known)
            continue;
        resource->initialState = *known;
        if (PersistentResource* record = resource->persistent)
        {
            record->savedState = *known;
            record->noSavedState = false;
        }
    }
}

ResourceState BarrierSolver::GetState(int index) const
{
    const ResourceState* known = m_states.Find(int32_t(index));
    return known ? *known : ResourceState::Undefined;
}

ResourceState BarrierSolver::GetTextureState(rhi::Texture* texture) const
{
    const SubresourceStateTracker* tracker = GetTextureTracker(texture);
    if (!tracker)
        return ResourceState::Undefined;
    return tracker->IsUniform() ? tracker->UniformState() : tracker->GetState(0, 0);
}

// The solver keeps ownership. The next Reset may hand the same tracker to a different texture, so
// the pointer should not be held across frames.
SubresourceStateTracker* BarrierSolver::GetTextureTracker(rhi::Texture* texture) const
{
    if (!texture)
        return nullptr;
    SubresourceStateTracker* const* found = m_trackers.Find(texture);
    return found ? *found : nullptr;
}

} // namespace foundation::rendergraph
