// Frame recording: Execute and the pass bodies, subresource views, the return of transients,
// deferred deletion by frame slot, GPU profiling and the CPU pass report.
#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/RenderGraph/Profiler.h"

#include <utility>

namespace foundation::rendergraph {

namespace {

// Handed to GraphProfiler::Init as its capacity.
constexpr uint32_t kGpuProfilerCapacity = 64;

} // namespace

// Destroys the views before the texture they were made from. Null fields are skipped, so one
// record can hold a texture with its views, a lone view or a lone buffer.
void RenderGraph::DeferredDeletion::Execute(rhi::Device* device)
{
    if (!device)
        return;
    if (depthOnlyView)
        device->DestroyTextureView(depthOnlyView);
    if (view)
        device->DestroyTextureView(view);
    if (texture)
        device->DestroyTexture(texture);
    if (buffer)
        device->DestroyBuffer(buffer);
}

// The remainder keeps the sign of the frame index, so the result can be negative and callers add
// m_frameSlots before using it. m_frameSlots must not be zero.
int RenderGraph::DeferredSlot() const noexcept
{
    return m_frameIndex % m_frameSlots;
}

void RenderGraph::Queue(const DeferredDeletion& deletion)
{
    // With 3 slots, frame 7 uses slot 1; frame -1 gives -1, which becomes slot 2.
    int slot = DeferredSlot();
    if (slot < 0)
        slot += m_frameSlots; // a negative frame index still names a slot
    m_deferred[uint64_t(slot)].PushBack(deletion);
}

// Frames that lie m_frameSlots apart share a list: with 3 slots, flushing for frame 4 destroys
// what frame 1 queued. The GPU must have finished with that earlier frame by then.
void RenderGraph::FlushDeferred(int frameIndex)
{
    int slot = frameIndex % m_frameSlots;
    if (slot < 0)
        slot += m_frameSlots;
    core::Array<DeferredDeletion>& deletions = m_deferred[uint64_t(slot)];
    for (DeferredDeletion& deletion : deletions)
        deletion.Execute(m_device);
    deletions.Clear();
}

void RenderGraph::QueueSubresourceViews()
{
    // Commands just recorded still refer to these views, so they are queued for later destruction
    // instead of being destroyed here.
    for (rhi::TextureView* view : m_subresourceViews)
        Queue({nullptr, view, nullptr, nullptr});
    m_subresourceViews.Clear();
}

// Hands the frame's transient objects to the pool, or to the deferred list when there is no pool.
// Buffers take the deferred route in both cases.
void RenderGraph::ReturnTransientResources()
{
    const int slot = DeferredSlot();
    for (RenderGraphResource* resource : m_resources)
    {
        if (!resource || resource->lifetime != RGResourceLifetime::Transient)
            continue;
        if (resource->type == RGResourceType::Buffer)
        {
            if (resource->buffer)
                Queue({nullptr, nullptr, nullptr, resource->buffer});
            resource->buffer = nullptr;
            continue;
        }
        if (!resource->texture)
            continue;
        if (!m_pool)
            Queue({resource->texture, resource->view, resource->depthOnlyView, nullptr});
        else
        {
            // The pool gets the description along with the texture and its main view, plus the
            // frame slot made non-negative in the same way as in Queue.
            m_pool->ReturnToPool(resource->textureDesc.ToTextureDesc(resource->name), resource->texture, resource->view,
                                 resource->textureGeneration, slot < 0 ? slot + m_frameSlots : slot);
            // The pool call does not take the depth-only view, so it is queued for destruction on
            // its own.
            if (resource->depthOnlyView)
                Queue({nullptr, resource->depthOnlyView, nullptr, nullptr});
        }
        // Ownership has moved on, so the graph drops its pointers and cannot return the same
        // objects twice.
        resource->texture = nullptr;
        resource->view = nullptr;
        resource->depthOnlyView = nullptr;
    }
}

// ---- Recording ------------------------------------------------------------------------------------

int RenderGraph::Execute(rhi::CommandEncoder* encoder)
{
    // Compiles on demand, and a nonzero result from Compile becomes 1. This comes before the
    // encoder test, so a call with a null encoder still compiles the graph.
    if (!m_compiled && !m_passes.IsEmpty() && Compile())
        return 1;
    if (!encoder)
        return 0;
    const RGResourceSpan resources = ResourceSpan();
    // Has to come before the first EmitBarriers, which reads the start states set here.
    m_solver.Reset(resources);
    const bool profiling = m_profiler != nullptr;
    if (profiling)
    {
        m_profiler->BeginFrame(*encoder);
        m_cpuRecords.Clear();
    }

    m_lastUse.Clear();
    // For each resource, the position in the execution order of the last pass that uses it, or -1
    // for none. With order {2, 0, 3}, a resource used by passes 2 and 3 ends at position 2,
    // because later positions overwrite earlier ones.
    m_lastUse.Resize(m_resources.Size(), -1);
    for (uint64_t k = 0; k < m_executionOrder.Size(); ++k)
    {
        const RenderGraphPass& pass = *m_passes[uint64_t(m_executionOrder[k])];
        if (pass.culled)
            continue;
        for (const RGResourceAccess& access : pass.accesses)
            if (access.handle.IsValid() && access.handle.Index() < m_lastUse.Size())
                m_lastUse[access.handle.Index()] = int32_t(k);
    }

    // Counts recorded passes, not positions in the order, so skipped passes leave no gaps in the
    // profiler's indices.
    int profiled = 0;
    for (uint64_t k = 0; k < m_executionOrder.Size(); ++k)
    {
        RenderGraphPass& pass = *m_passes[uint64_t(m_executionOrder[k])];
        // The condition is asked here, after the last uses were worked out. A skipped pass may
        // therefore be some resource's last use, and the final sweep after the loop then makes
        // that transition.
        if (pass.culled || !IsEnabled(pass.enableCondition))
            continue;
        const uint64_t start = profiling ? core::sys::GetTicks() : 0;
        encoder->BeginDebugLabel(pass.name, 0.0f, 0.0f, 0.0f, 1.0f);
        if (profiling)
            m_profiler->BeginPass(*encoder, profiled, pass.name);
        // Recorded on the command encoder before the pass body opens a render or compute pass of
        // its own.
        m_solver.EmitBarriers(pass, resources, *encoder);
        switch (pass.type)
        {
        case RGPassType::Copy: ExecuteCopyPass(pass, *encoder); break;
        case RGPassType::Compute: ExecuteComputePass(pass, *encoder); break;
        case RGPassType::Render: ExecuteRenderPass(pass, *encoder); break;
        }
        // Follows the body, because it moves what the pass has just written to ShaderRead for
        // later readers.
        m_solver.EmitReadableAfterWriteBarriers(pass, resources, *encoder);
        for (const RGResourceAccess& access : pass.accesses)
        {
            if (!access.handle.IsValid() || access.handle.Index() >= m_lastUse.Size())
                continue;
            int32_t& last = m_lastUse[access.handle.Index()];
            if (last != int32_t(k))
                continue;
            // No later pass in the order uses the resource, so it can go to its final state now.
            // Clearing the entry keeps a second access to it in the same pass from repeating the
            // work.
            m_solver.EmitFinalTransition(int(access.handle.Index()), resources, *encoder);
            last = -1;
        }
        if (profiling)
        {
            m_profiler->EndPass(*encoder, profiled);
            encoder->EndDebugLabel();
            // The time covers barriers, callbacks and labels on the CPU, not the work on the GPU.
            m_cpuRecords.PushBack({pass.name.GetView(), core::sys::GetTicks() - start});
            ++profiled;
        }
        else
            encoder->EndDebugLabel();
    }
    if (profiling)
    {
        m_profiler->Resolve(*encoder, profiled);
        m_lastProfiledPassCount = uint32_t(profiled);
    }
    // Catches resources that were unused or whose last pass was skipped. Textures already in their
    // final state add no barrier.
    m_solver.EmitFinalTransitions(resources, *encoder);
    // Must run before the transients are returned, because that clears the texture pointers by
    // which trackers are found.
    m_solver.UpdatePersistentStates(resources);
    // Comes before the transients so that, without a pool, the shared deferred list destroys these
    // views ahead of their textures.
    QueueSubresourceViews();
    ReturnTransientResources();
    return 0;
}

void RenderGraph::ExecuteCopyPass(RenderGraphPass& pass, rhi::CommandEncoder& encoder)
{
    if (pass.copyCallback)
        pass.copyCallback(encoder);
}

void RenderGraph::ExecuteComputePass(RenderGraphPass& pass, rhi::CommandEncoder& encoder)
{
    // With no callback or no encoder the body is empty, but Execute has already recorded the
    // barriers, so the tracked states still hold.
    if (!pass.computeCallback)
        return;
    rhi::ComputePassEncoder* compute = encoder.BeginComputePass(pass.name);
    if (!compute)
        return;
    pass.computeCallback(*compute);
    compute->End();
}

namespace {

// A persistent resource is asked for its current view through its record; the others carry the
// view themselves.
rhi::TextureView* CurrentView(const RenderGraphResource& resource)
{
    return resource.persistent ? resource.persistent->CurrentView() : resource.view;
}

} // namespace

// Checks that all targets have views, lets the bundle callback record, then opens the render pass
// and either runs the bundles or calls the render callback. With both callbacks set, the bundles
// win and the render callback is not called.
void RenderGraph::ExecuteRenderPass(RenderGraphPass& pass, rhi::CommandEncoder& encoder)
{
    if (!pass.renderCallback && !pass.bundleCallback)
        return;
    const auto targetView = [this](RGHandle handle) -> rhi::TextureView* {
        const RenderGraphResource* resource = ResolveChecked(handle);
        return resource ? CurrentView(*resource) : nullptr;
    };
    // Checked before any callback runs, so a pass with a missing target records nothing at all
    // instead of a partial set of attachments.
    for (const RGColorTarget& target : pass.colorTargets)
        if (!targetView(target.handle))
            return;
    if (pass.depth.hasDepth && !targetView(pass.depth.handle))
        return;

    // A member array is reused from pass to pass, so it has to be emptied first or the previous
    // pass's bundles would run again.
    core::Array<rhi::RenderBundle*>& bundles = m_passBundles;
    bundles.Clear();
    // Bundles are recorded on the command encoder before BeginRenderPass, since the pass can run
    // them only once they are complete.
    if (pass.bundleCallback)
        pass.bundleCallback(encoder, bundles);

    rhi::RenderPassDesc desc;
    for (const RGColorTarget& target : pass.colorTargets)
    {
        // The count doubles as the next free attachment index. Targets beyond the limit trip the
        // assertion and, where assertions are compiled out, are dropped before they could write
        // past the array.
        const uint64_t count = desc.colorAttachmentCount;
        constexpr uint64_t Capacity = rhi::MaxColorAttachments;
        CORE_ASSERT(count < Capacity);
        if (count >= Capacity)
            break;
        rhi::RenderPassColorAttachment& attachment = desc.colorAttachments[count];
        attachment.view = targetView(target.handle);
        // The attachment starts with the whole view and keeps it if the view of the range cannot
        // be created.
        if (!target.range.IsWhole())
            if (rhi::TextureView* part = CreateSubresourceView(target.handle, target.range))
                attachment.view = part;
        // Null when the target's resolve handle leads to no resource.
        attachment.resolveTarget = targetView(target.resolveHandle);
        attachment.loadOp = target.loadOp;
        attachment.storeOp = target.storeOp;
        attachment.clearColor = target.clearColor;
        ++desc.colorAttachmentCount;
    }
    if (pass.depth.hasDepth)
    {
        desc.hasDepthStencil = true;
        rhi::RenderPassDepthStencilAttachment& depth = desc.depthStencilAttachment;
        depth.view = targetView(pass.depth.handle);
        if (!pass.depth.range.IsWhole())
            if (rhi::TextureView* part = CreateSubresourceView(pass.depth.handle, pass.depth.range))
                depth.view = part;
        depth.depthLoadOp = pass.depth.depthLoadOp;
        depth.depthStoreOp = pass.depth.depthStoreOp;
        depth.clearDepth = pass.depth.clearDepth;
        depth.depthReadOnly = pass.depth.readOnly;
        depth.stencilLoadOp = pass.depth.stencilLoadOp;
        depth.stencilStoreOp = pass.depth.stencilStoreOp;
        depth.clearStencil = pass.depth.clearStencil;
        depth.stencilReadOnly = false;
    }
    // Set even if the callback added no bundles. The pass is then still begun and ended, so its
    // load and store operations take place.
    desc.bundleContents = bool(pass.bundleCallback);
    desc.label = pass.name;
    rhi::RenderPassEncoder* render = encoder.BeginRenderPass(desc);
    if (!render)
        return;

    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    if (pass.viewport.hasViewport)
    {
        x = pass.viewport.x;
        y = pass.viewport.y;
        width = pass.viewport.width;
        height = pass.viewport.height;
    }
    else if (!PassRenderArea(pass, width, height))
        width = height = 0;
    // A pass made of bundles takes viewport and scissor from each bundle on Vulkan, where a render
    // pass that runs secondary command buffers may record no state of its own. WebGPU's bundles
    // cannot set them and inherit both from their pass, which must then set them.
    const bool bundlesInherit = m_device != nullptr && m_device->api == rhi::GraphicsApi::WebGpu;
    // A zero size means that no area is known, and the encoder's own viewport and scissor stay as
    // they are.
    if (width != 0 && height != 0 && (!pass.bundleCallback || bundlesInherit))
    {
        render->SetViewport(float(x), float(y), float(width), float(height), 0.0f, 1.0f);
        render->SetScissor(x, y, width, height);
    }
    if (!pass.bundleCallback)
        pass.renderCallback(*render);
    else if (!bundles.IsEmpty())
        render->ExecuteBundles(core::Span<rhi::RenderBundle* const>(bundles.Data(), bundles.Size()));
    render->End();
}

bool RenderGraph::PassRenderArea(RenderGraphPass& pass, uint32_t& width, uint32_t& height)
{
    // Writes width and height only on success, so a failed target leaves the caller's values alone
    // and the next one can be tried. The first color target with a known size decides; depth is
    // the last resort.
    const auto sizeOf = [&](RGHandle handle) {
        const RenderGraphResource* resource = Resolve(handle);
        if (!resource)
            return false;
        // The size in the description comes first and needs no view.
        if (resource->textureDesc.width != 0 && resource->textureDesc.height != 0)
        {
            width = resource->textureDesc.width;
            height = resource->textureDesc.height;
            return true;
        }
        // The size of a live view counts only if the handle's generation matches the slot's, since
        // the slot may have been taken by another resource.
        if (resource->generation != handle.Generation())
            return false;
        const rhi::TextureView* view = CurrentView(*resource);
        if (!view || !view->texture || view->texture->desc.width == 0 || view->texture->desc.height == 0)
            return false;
        width = view->texture->desc.width;
        height = view->texture->desc.height;
        return true;
    };
    for (const RGColorTarget& target : pass.colorTargets)
        if (sizeOf(target.handle))
            return true;
    return pass.depth.hasDepth && sizeOf(pass.depth.handle);
}

// Makes a new view on each call, even for a range already seen. Null on failure, which the render
// pass answers by keeping the whole view.
rhi::TextureView* RenderGraph::CreateSubresourceView(RGHandle handle, RGSubresourceRange range)
{
    if (!m_device)
        return nullptr;
    const RenderGraphResource* resource = ResolveChecked(handle);
    if (!resource)
        return nullptr;
    rhi::Texture* texture = resource->persistent ? resource->persistent->CurrentTexture() : resource->texture;
    if (!texture)
        return nullptr;
    rhi::TextureViewDesc desc;
    desc.format = rhi::TextureFormat::Undefined;
    // A count of 0 becomes 1 for layers and mips alike. Base layer 2 with count 3 gives an array
    // view of layers 2 to 4, while a single layer gives a plain 2D view.
    const uint32_t layers = range.arrayLayerCount == 0 ? 1 : range.arrayLayerCount;
    desc.dimension = layers == 1 ? rhi::TextureViewDimension::D2 : rhi::TextureViewDimension::D2Array;
    desc.baseMipLevel = range.baseMipLevel;
    desc.mipLevelCount = range.mipLevelCount == 0 ? 1 : range.mipLevelCount;
    desc.baseArrayLayer = range.baseArrayLayer;
    desc.arrayLayerCount = layers;
    desc.aspect = rhi::TextureAspect::All;
    desc.label = {};
    rhi::TextureView* view = nullptr;
    if (m_device->CreateTextureView(texture, desc, view) != rhi::kStatusOk || !view)
        return nullptr;
    // The graph owns the view, and Execute queues it for deferred destruction once the frame is
    // recorded. The caller must not destroy it.
    m_subresourceViews.PushBack(view);
    return view;
}

// ---- Timing ---------------------------------------------------------------------------------------

void RenderGraph::EnableGpuProfiling()
{
    // A second call changes nothing, and without a device there is nothing to create queries on.
    if (m_profiler || !m_device)
        return;
    m_profiler = m_allocator->New<GraphProfiler>(*m_allocator);
    if (!m_profiler)
        return;
    if (m_profiler->Init(*m_device, int(kGpuProfilerCapacity)) != 0)
    {
        // Execute takes a non-null m_profiler as the sign to profile, so a profiler that failed to
        // start has to be removed completely.
        m_allocator->Delete(m_profiler);
        m_profiler = nullptr;
        return;
    }
    if (rhi::Queue* queue = m_device->GetQueue(rhi::QueueType::Graphics, 0))
        m_profiler->SetTimestampPeriod(queue->TimestampPeriod());
}

// Reports the passes of the last Execute that ran with profiling on, which is also what fills
// these records. Passes with the same name are added up, so the output has one line per name.
void RenderGraph::AppendCpuPassReport(core::String& out) const
{
    struct Group
    {
        core::StringView name;
        uint64_t ticks;
        uint32_t count;
    };
    core::Array<Group> groups(*m_allocator);
    uint64_t total = 0;
    for (const PassCpu& record : m_cpuRecords)
    {
        total += record.ticks;
        bool found = false;
        // A linear search is enough for the few names of a graph, and it compares the text, not
        // the pass.
        for (Group& group : groups)
            if (group.name == record.passName)
            {
                group.ticks += record.ticks;
                ++group.count;
                found = true;
                break;
            }
        if (!found)
            groups.PushBack({record.passName, record.ticks, 1});
    }
    // Sorts by falling cost, moving the largest remaining entry to position i: 2, 5, 3 becomes 5,
    // 2, 3 and then 5, 3, 2. The order of equal entries is not fixed.
    for (uint64_t i = 0; i < groups.Size(); ++i)
        for (uint64_t j = i + 1; j < groups.Size(); ++j)
            if (groups[j].ticks > groups[i].ticks)
                std::swap(groups[i], groups[j]);
    // Ticks per second, so 50,000 ticks at 10,000,000 per second print as 5 ms.
    const double frequency = double(core::sys::GetTickFrequency());
    out.Append(u8"=== CPU by pass name (record cost, expensive first) ===\n");
    for (const Group& group : groups)
        core::FormatToV(out, u8"  {} ms  (x{})  {}\n", double(group.ticks) / frequency * 1000.0, group.count, group.name);
    core::FormatToV(out, u8"  --------\n  {} ms  TOTAL (pass record)\n", double(total) / frequency * 1000.0);
}

} // namespace foundation::rendergraph
