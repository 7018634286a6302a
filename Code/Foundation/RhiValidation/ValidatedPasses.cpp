/*
 * Wraps render pass, compute pass and render bundle recording, checking flags held in each wrapper
 * before forwarding to the backend encoder. Pass wrappers are reset by begin for each pass, note
 * pipeline, viewport and scissor as the setters run, and refuse draws or dispatches until what
 * they need is present. End closes the pass and notifies the owning command encoder, which refuses
 * most top-level commands while a pass is open. A bundle encoder is used once: its Finish wraps
 * the backend bundle, and ExecuteBundles on a render pass unwraps it again.
 */
#include "Foundation/RhiValidation/ValidatedCommands.h"

namespace foundation::rhi::validation {

namespace {

// Tests the two lowest bits, which are zero exactly for multiples of 4. For 20 the result is 0 and
// it passes; for 18 it is 2 and it fails. Zero counts as aligned.
bool Aligned4(uint32_t value)
{
    return (value & 3u) == 0;
}

} // namespace

// ---- Render pass --------------------------------------------------------------------------------

void ValidatedRenderPassEncoder::begin(RenderPassEncoder* inner, ValidatedCommandEncoder* owner)
{
    m_inner = inner;
    m_owner = owner;
    // The wrapper is reused from pass to pass, so every flag is cleared to stop old state from
    // counting here. A draw is refused until a pipeline, viewport and scissor have been set in
    // this pass.
    pipelineBound = meshPipelineBound = viewportSet = scissorSet = ended = false;
}

// True means the caller must stop, and the error has then been logged already. Methods that read
// the ended field directly bypass this message.
bool ValidatedRenderPassEncoder::Ended(const char* name) const
{
    if (ended)
        LogErrorf("[Validation] %s: render pass ended", name);
    return ended;
}

// Shared gate for every draw in the pass, mesh draws included. The checks run in order and stop at
// the first failure, so a refused draw logs one message even when several things are missing.
// Either kind of pipeline satisfies the pipeline check.
bool ValidatedRenderPassEncoder::checkDrawReady(const char* name) const
{
    if (Ended(name))
        return false;
    if (!pipelineBound && !meshPipelineBound)
    {
        LogErrorf("[Validation] %s: no pipeline bound", name);
        return false;
    }
    if (!viewportSet)
    {
        LogErrorf("[Validation] %s: viewport not set", name);
        return false;
    }
    if (!scissorSet)
    {
        LogErrorf("[Validation] %s: scissor not set", name);
        return false;
    }
    return true;
}

void ValidatedRenderPassEncoder::SetPipeline(RenderPipeline* pipeline)
{
    if (Ended("setPipeline"))
        return;
    if (!pipeline)
        return LogErrorf("[Validation] setPipeline: pipeline is null");
    // At most one of the two pipeline flags is set at a time, since each setter clears the other.
    // The null check runs first, so a refused call leaves the earlier binding in force.
    pipelineBound = true;
    meshPipelineBound = false;
    m_inner->SetPipeline(pipeline);
}

void ValidatedRenderPassEncoder::SetBindGroup(uint32_t index, BindGroup* group, Span<const uint32_t> dynamicOffsets)
{
    if (Ended("setBindGroup"))
        return;
    // No pipeline is required at this point, so groups may be set before or after SetPipeline.
    if (!group)
        return LogErrorf("[Validation] setBindGroup: group is null");
    m_inner->SetBindGroup(index, group, dynamicOffsets);
}

void ValidatedRenderPassEncoder::SetPushConstants(ShaderStage stages, uint32_t offset, uint32_t size, const void* data)
{
    if (Ended("setPushConstants"))
        return;
    if (!pipelineBound && !meshPipelineBound)
        LogWarningf("[Validation] setPushConstants: no pipeline bound");
    // Order matters: null with a non-zero size is an error, and then size 0 ends the call with a
    // warning whether or not data is null. Past these two checks data is non-null and size is at
    // least 1.
    if (!data && size != 0)
        return LogErrorf("[Validation] setPushConstants: data is null but size > 0");
    if (size == 0)
        return LogWarningf("[Validation] setPushConstants: size is 0");
    // Misalignment is reported but does not block. Offset 6 with size 16 logs one error, for the
    // offset, and the call is still forwarded.
    if (!Aligned4(offset))
        LogErrorf("[Validation] setPushConstants: offset must be 4-byte aligned");
    if (!Aligned4(size))
        LogErrorf("[Validation] setPushConstants: size must be 4-byte aligned");
    m_inner->SetPushConstants(stages, offset, size, data);
}

void ValidatedRenderPassEncoder::SetVertexBuffer(uint32_t slot, Buffer* buffer, uint64_t offset)
{
    if (Ended("setVertexBuffer"))
        return;
    // Null cannot be used to unbind a slot: the call is dropped and the earlier binding stays as
    // it was.
    if (!buffer)
        return LogErrorf("[Validation] setVertexBuffer: buffer is null");
    m_inner->SetVertexBuffer(slot, buffer, offset);
}

void ValidatedRenderPassEncoder::SetIndexBuffer(Buffer* buffer, IndexFormat format, uint64_t offset)
{
    if (Ended("setIndexBuffer"))
        return;
    if (!buffer)
        return LogErrorf("[Validation] setIndexBuffer: buffer is null");
    m_inner->SetIndexBuffer(buffer, format, offset);
}

void ValidatedRenderPassEncoder::Draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                                      uint32_t firstInstance)
{
    if (!checkDrawReady("draw"))
        return;
    // A zero count draws nothing, so it only earns a warning and the draw is still forwarded.
    if (vertexCount == 0)
        LogWarningf("[Validation] draw: vertexCount is 0");
    m_inner->Draw(vertexCount, instanceCount, firstVertex, firstInstance);
}

void ValidatedRenderPassEncoder::DrawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
                                             int32_t baseVertex, uint32_t firstInstance)
{
    if (!checkDrawReady("drawIndexed"))
        return;
    if (indexCount == 0)
        LogWarningf("[Validation] drawIndexed: indexCount is 0");
    m_inner->DrawIndexed(indexCount, instanceCount, firstIndex, baseVertex, firstInstance);
}

void ValidatedRenderPassEncoder::DrawIndirect(Buffer* args, uint64_t offset, uint32_t drawCount, uint32_t stride)
{
    if (!checkDrawReady("drawIndirect"))
        return;
    // The readiness gate comes first, so a null buffer is reported only once pipeline, viewport
    // and scissor are in place.
    if (!args)
        return LogErrorf("[Validation] drawIndirect: buffer is null");
    m_inner->DrawIndirect(args, offset, drawCount, stride);
}

void ValidatedRenderPassEncoder::DrawIndexedIndirect(Buffer* args, uint64_t offset, uint32_t drawCount, uint32_t stride)
{
    if (!checkDrawReady("drawIndexedIndirect"))
        return;
    if (!args)
        return LogErrorf("[Validation] drawIndexedIndirect: buffer is null");
    m_inner->DrawIndexedIndirect(args, offset, drawCount, stride);
}

void ValidatedRenderPassEncoder::SetViewport(float x, float y, float width, float height, float minDepth,
                                             float maxDepth)
{
    if (Ended("setViewport"))
        return;
    // Records only that a viewport was set in this pass; the values themselves are not inspected.
    viewportSet = true;
    m_inner->SetViewport(x, y, width, height, minDepth, maxDepth);
}

void ValidatedRenderPassEncoder::SetScissor(int32_t x, int32_t y, uint32_t width, uint32_t height)
{
    if (Ended("setScissor"))
        return;
    // Tracked apart from the viewport because checkDrawReady asks for both.
    scissorSet = true;
    m_inner->SetScissor(x, y, width, height);
}

void ValidatedRenderPassEncoder::SetBlendConstant(float r, float g, float b, float a)
{
    // Optional state that checkDrawReady does not require. A call after End is dropped without a
    // log, as in SetStencilReference and EndOcclusionQuery.
    if (!ended)
        m_inner->SetBlendConstant(r, g, b, a);
}

void ValidatedRenderPassEncoder::SetStencilReference(uint32_t reference)
{
    if (!ended)
        m_inner->SetStencilReference(reference);
}

void ValidatedRenderPassEncoder::ExecuteBundles(Span<RenderBundle* const> bundles)
{
    // The list is walked twice, first to check every entry and then to collect the backend
    // bundles. A null anywhere means that none of the bundles run.
    if (Ended("executeBundles"))
        return;
    // Vulkan bundles carry their own rectangle (refused at creation without one) and a pass that
    // executes bundles may record nothing else, so the pass's own viewport is never set there.
    const bool bundlesCarryRectangle = m_owner && m_owner->Api() == GraphicsApi::Vulkan;
    // Outside Vulkan each missing setting is logged on its own and execution still goes on.
    if (!viewportSet && !bundlesCarryRectangle)
        LogWarningf("[Validation] executeBundles: viewport not set - bundles inherit viewport from the parent pass");
    if (!scissorSet && !bundlesCarryRectangle)
        LogWarningf("[Validation] executeBundles: scissor not set - bundles inherit scissor from the parent pass");
    // Must run before the unwrapping loop, which dereferences each pointer. With three bundles and
    // the second one null, it logs index 1 and returns.
    for (uint64_t i = 0; i < bundles.Size(); ++i)
        if (!bundles[i])
            return LogErrorf("[Validation] executeBundles: bundle %d is null", int(i));
    core::Array<RenderBundle*> inner;
    inner.Reserve(bundles.Size());
    // Entries must be wrappers such as ValidatedRenderBundleEncoder::Finish returns, because the
    // cast is unchecked. The backend has to receive its own bundles, not the wrappers.
    for (RenderBundle* bundle : bundles)
        inner.PushBack(static_cast<ValidatedRenderBundle*>(bundle)->inner());
    // The span points into the local array, so it is valid only for the duration of this call.
    m_inner->ExecuteBundles(Span<RenderBundle* const>(inner.Data(), inner.Size()));
}

void ValidatedRenderPassEncoder::WriteTimestamp(QuerySet* set, uint32_t index)
{
    if (ended)
        return;
    if (!set)
        return LogErrorf("[Validation] writeTimestamp: querySet is null");
    m_inner->WriteTimestamp(set, index);
}

void ValidatedRenderPassEncoder::BeginOcclusionQuery(QuerySet* set, uint32_t index)
{
    // The wrapper keeps no record of open queries, so pairing begin with end is left to the
    // caller.
    if (ended)
        return;
    if (!set)
        return LogErrorf("[Validation] beginOcclusionQuery: querySet is null");
    m_inner->BeginOcclusionQuery(set, index);
}

void ValidatedRenderPassEncoder::EndOcclusionQuery(QuerySet* set, uint32_t index)
{
    if (!ended)
        m_inner->EndOcclusionQuery(set, index);
}

void ValidatedRenderPassEncoder::End()
{
    if (ended)
        return LogErrorf("[Validation] RenderPassEncoder::End: already ended");
    // The owner has been in InRenderPass since BeginRenderPass and refuses most commands in that
    // state, so it must be told once the backend pass is closed. A second End stops at the check
    // above and does not notify it again.
    ended = true;
    m_inner->End();
    m_owner->onPassEnded();
}

void ValidatedRenderPassEncoder::SetMeshPipeline(MeshPipeline* pipeline)
{
    if (Ended("setMeshPipeline"))
        return;
    if (!pipeline)
        return LogErrorf("[Validation] setMeshPipeline: pipeline is null");
    // Takes the place of any render pipeline binding, mirroring SetPipeline.
    meshPipelineBound = true;
    pipelineBound = false;
    MeshShaderPassExt* ext = m_inner->AsMeshShaderExt();
    if (!ext)
        return LogErrorf("[Validation] setMeshPipeline: inner encoder does not support mesh shaders");
    ext->SetMeshPipeline(pipeline);
}

void ValidatedRenderPassEncoder::DrawMeshTasks(uint32_t x, uint32_t y, uint32_t z)
{
    if (!checkDrawReady("drawMeshTasks"))
        return;
    // Mesh draws go through an optional extension that is looked up on each call. When the backend
    // encoder lacks it the draw is dropped without a message; SetMeshPipeline is where the lack is
    // logged.
    if (MeshShaderPassExt* ext = m_inner->AsMeshShaderExt())
        ext->DrawMeshTasks(x, y, z);
}

void ValidatedRenderPassEncoder::DrawMeshTasksIndirect(Buffer* args, uint64_t offset, uint32_t drawCount,
                                                       uint32_t stride)
{
    if (!checkDrawReady("drawMeshTasksIndirect"))
        return;
    if (!args)
        return LogErrorf("[Validation] drawMeshTasksIndirect: buffer is null");
    if (MeshShaderPassExt* ext = m_inner->AsMeshShaderExt())
        ext->DrawMeshTasksIndirect(args, offset, drawCount, stride);
}

void ValidatedRenderPassEncoder::DrawMeshTasksIndirectCount(Buffer* args, uint64_t offset, Buffer* countBuffer,
                                                            uint64_t countOffset, uint32_t maxDrawCount,
                                                            uint32_t stride)
{
    if (!checkDrawReady("drawMeshTasksIndirectCount"))
        return;
    // Both buffers are required, one for the draw arguments and one for the draw count. A null in
    // either drops the call with the same message.
    if (!args || !countBuffer)
        return LogErrorf("[Validation] drawMeshTasksIndirectCount: buffer is null");
    if (MeshShaderPassExt* ext = m_inner->AsMeshShaderExt())
        ext->DrawMeshTasksIndirectCount(args, offset, countBuffer, countOffset, maxDrawCount, stride);
}

// ---- Compute pass -------------------------------------------------------------------------------

void ValidatedComputePassEncoder::begin(ComputePassEncoder* inner, ValidatedCommandEncoder* owner)
{
    m_inner = inner;
    m_owner = owner;
    // Compute passes need only these two flags, as there is no viewport or scissor to wait for.
    // Resetting them means a pipeline bound in an earlier pass does not count in this one.
    pipelineBound = ended = false;
}

void ValidatedComputePassEncoder::SetPipeline(ComputePipeline* pipeline)
{
    if (ended)
        return LogErrorf("[Validation] compute setPipeline: pass ended");
    if (!pipeline)
        return LogErrorf("[Validation] compute setPipeline: pipeline is null");
    // Unlocks Dispatch and DispatchIndirect, which are refused without it. A null pipeline returns
    // earlier and so unlocks nothing.
    pipelineBound = true;
    m_inner->SetPipeline(pipeline);
}

void ValidatedComputePassEncoder::SetBindGroup(uint32_t index, BindGroup* group, Span<const uint32_t> dynamicOffsets)
{
    // A late call is ignored silently here, whereas SetPipeline and the dispatch calls log an
    // error.
    if (ended)
        return;
    if (!group)
        return LogErrorf("[Validation] compute setBindGroup: group is null");
    // Only a warning, so the group is still forwarded when it is set before the pipeline.
    if (!pipelineBound)
        LogWarningf("[Validation] compute setBindGroup: no pipeline bound");
    m_inner->SetBindGroup(index, group, dynamicOffsets);
}

void ValidatedComputePassEncoder::SetPushConstants(ShaderStage stages, uint32_t offset, uint32_t size, const void* data)
{
    if (ended)
        return;
    if (!pipelineBound)
        LogWarningf("[Validation] compute setPushConstants: no pipeline bound");
    // Size 0 is let through with or without data, while the render pass version stops on it.
    if (!data && size != 0)
        return LogErrorf("[Validation] compute setPushConstants: data is null");
    // As in the render pass, alignment errors are logged and the call still reaches the backend.
    if (!Aligned4(offset))
        LogErrorf("[Validation] compute setPushConstants: offset not 4-byte aligned");
    if (!Aligned4(size))
        LogErrorf("[Validation] compute setPushConstants: size not 4-byte aligned");
    m_inner->SetPushConstants(stages, offset, size, data);
}

void ValidatedComputePassEncoder::Dispatch(uint32_t x, uint32_t y, uint32_t z)
{
    if (ended)
        return LogErrorf("[Validation] dispatch: pass ended");
    // Stops the call, in contrast to the setters above, since a dispatch has nothing to run
    // without a pipeline.
    if (!pipelineBound)
        return LogErrorf("[Validation] dispatch: no pipeline bound");
    // Any zero makes the total number of workgroups zero: 8 by 0 by 1 gives 0. The dispatch is
    // logged and still forwarded.
    if (x == 0 || y == 0 || z == 0)
        LogWarningf("[Validation] dispatch: zero dimension");
    m_inner->Dispatch(x, y, z);
}

void ValidatedComputePassEncoder::DispatchIndirect(Buffer* args, uint64_t offset)
{
    if (ended)
        return LogErrorf("[Validation] dispatchIndirect: pass ended");
    if (!pipelineBound)
        return LogErrorf("[Validation] dispatchIndirect: no pipeline bound");
    // The group counts come from this buffer, so the zero-dimension warning in Dispatch has no
    // counterpart here.
    if (!args)
        return LogErrorf("[Validation] dispatchIndirect: buffer is null");
    m_inner->DispatchIndirect(args, offset);
}

void ValidatedComputePassEncoder::ComputeBarrier()
{
    // This is the barrier to use while the compute pass is open, because the command encoder's
    // Barrier is refused in that state.
    if (!ended)
        m_inner->ComputeBarrier();
}

void ValidatedComputePassEncoder::WriteTimestamp(QuerySet* set, uint32_t index)
{
    if (ended)
        return;
    if (!set)
        return LogErrorf("[Validation] compute writeTimestamp: querySet is null");
    m_inner->WriteTimestamp(set, index);
}

void ValidatedComputePassEncoder::End()
{
    if (ended)
        return LogErrorf("[Validation] ComputePassEncoder::End: already ended");
    // Same order as the render pass: mark the wrapper, close the backend pass, then notify the
    // owner, which has been in InComputePass since BeginComputePass.
    ended = true;
    m_inner->End();
    m_owner->onPassEnded();
}

// ---- Render bundle encoder ----------------------------------------------------------------------

bool ValidatedRenderBundleEncoder::DrawReady(const char* name) const
{
    // Narrower than the render pass gate: viewport and scissor are not checked, because bundles
    // inherit them from the parent pass or, on Vulkan, carry their own rectangle.
    if (finished)
    {
        LogErrorf("[Validation] %s: bundle already finished", name);
        return false;
    }
    if (!pipelineBound)
    {
        LogErrorf("[Validation] %s: no pipeline bound", name);
        return false;
    }
    return true;
}

void ValidatedRenderBundleEncoder::SetPipeline(RenderPipeline* pipeline)
{
    if (finished)
        return LogErrorf("[Validation] bundle setPipeline: bundle already finished");
    if (!pipeline)
        return LogErrorf("[Validation] bundle setPipeline: pipeline is null");
    // Stays set from here on, as no method below resets it and one encoder yields one bundle.
    pipelineBound = true;
    m_inner->SetPipeline(pipeline);
}

void ValidatedRenderBundleEncoder::SetBindGroup(uint32_t index, BindGroup* group, Span<const uint32_t> dynamicOffsets)
{
    if (finished)
        return LogErrorf("[Validation] bundle setBindGroup: bundle already finished");
    if (!group)
        return LogErrorf("[Validation] bundle setBindGroup: group is null");
    m_inner->SetBindGroup(index, group, dynamicOffsets);
}

void ValidatedRenderBundleEncoder::SetPushConstants(ShaderStage stages, uint32_t offset, uint32_t size,
                                                    const void* data)
{
    if (finished)
        return LogErrorf("[Validation] bundle setPushConstants: bundle already finished");
    // Only null data with a non-zero size stops the call after the finished check. Alignment
    // problems are logged and forwarded, and size 0 goes through without the warning that the
    // render pass version gives.
    if (!data && size != 0)
        return LogErrorf("[Validation] bundle setPushConstants: data is null but size > 0");
    if (!Aligned4(offset))
        LogErrorf("[Validation] bundle setPushConstants: offset must be 4-byte aligned");
    if (!Aligned4(size))
        LogErrorf("[Validation] bundle setPushConstants: size must be 4-byte aligned");
    m_inner->SetPushConstants(stages, offset, size, data);
}

void ValidatedRenderBundleEncoder::SetVertexBuffer(uint32_t slot, Buffer* buffer, uint64_t offset)
{
    // The pass wrappers drop some late calls silently, but each bundle method logs an error when
    // used after Finish.
    if (finished)
        return LogErrorf("[Validation] bundle setVertexBuffer: bundle already finished");
    if (!buffer)
        return LogErrorf("[Validation] bundle setVertexBuffer: buffer is null");
    m_inner->SetVertexBuffer(slot, buffer, offset);
}

void ValidatedRenderBundleEncoder::SetIndexBuffer(Buffer* buffer, IndexFormat format, uint64_t offset)
{
    if (finished)
        return LogErrorf("[Validation] bundle setIndexBuffer: bundle already finished");
    if (!buffer)
        return LogErrorf("[Validation] bundle setIndexBuffer: buffer is null");
    m_inner->SetIndexBuffer(buffer, format, offset);
}

void ValidatedRenderBundleEncoder::Draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                                        uint32_t firstInstance)
{
    if (!DrawReady("bundle draw"))
        return;
    // As in the render pass, an empty draw is logged and still recorded.
    if (vertexCount == 0)
        LogWarningf("[Validation] bundle draw: vertexCount is 0");
    m_inner->Draw(vertexCount, instanceCount, firstVertex, firstInstance);
}

void ValidatedRenderBundleEncoder::DrawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
                                               int32_t baseVertex, uint32_t firstInstance)
{
    if (!DrawReady("bundle drawIndexed"))
        return;
    if (indexCount == 0)
        LogWarningf("[Validation] bundle drawIndexed: indexCount is 0");
    m_inner->DrawIndexed(indexCount, instanceCount, firstIndex, baseVertex, firstInstance);
}

void ValidatedRenderBundleEncoder::DrawIndirect(Buffer* args, uint64_t offset, uint32_t drawCount, uint32_t stride)
{
    if (!DrawReady("bundle drawIndirect"))
        return;
    // Checked after the gate, so a bundle that is not ready logs only that reason.
    if (!args)
        return LogErrorf("[Validation] bundle drawIndirect: buffer is null");
    m_inner->DrawIndirect(args, offset, drawCount, stride);
}

void ValidatedRenderBundleEncoder::DrawIndexedIndirect(Buffer* args, uint64_t offset, uint32_t drawCount,
                                                       uint32_t stride)
{
    if (!DrawReady("bundle drawIndexedIndirect"))
        return;
    if (!args)
        return LogErrorf("[Validation] bundle drawIndexedIndirect: buffer is null");
    m_inner->DrawIndexedIndirect(args, offset, drawCount, stride);
}

// Works once: a second call logs an error and returns the stored m_bundle instead of asking the
// backend again. The result is a validation wrapper, which is the type ExecuteBundles expects to
// unwrap.
RenderBundle* ValidatedRenderBundleEncoder::Finish()
{
    if (finished)
    {
        LogErrorf("[Validation] bundle finish: already finished");
        return m_bundle;
    }
    // Set before the backend call, so even a null result closes the encoder; recording cannot
    // resume and Finish cannot be retried.
    finished = true;
    RenderBundle* bundle = m_inner->Finish();
    if (!bundle)
    {
        LogErrorf("[Validation] bundle finish: inner returned null");
        return nullptr;
    }
    // Allocated only once the backend bundle is known to be non-null, so a wrapper made here has a
    // real bundle behind it.
    m_bundle = m_allocator.New<ValidatedRenderBundle>(bundle);
    return m_bundle;
}

} // namespace foundation::rhi::validation
