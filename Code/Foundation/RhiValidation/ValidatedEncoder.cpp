/*
 * Checks command recording and transfer-batch calls before passing them to a wrapped backend
 * object, logging misuse under a [Validation] prefix. The command encoder moves between Recording,
 * an open render or compute pass, and Finished, and its copy, barrier, query and ray tracing
 * commands are accepted only in Recording. Beginning a pass hands out a wrapper held inside the
 * encoder, and that wrapper reports back when the pass ends. As a rule an error drops the call and
 * a warning lets it through, though some checks depart from this. Transfer batches keep their own
 * destroyed flag and a count of writes awaiting submission.
 */
#include "Foundation/RhiValidation/ValidatedCommands.h"
#include "Foundation/RhiValidation/ValidatedDevice.h"

namespace foundation::rhi::validation {

namespace {

// Names only the two pass states, because checkState reports Finished with its own message and
// does not get here when the state already matches. Any other value prints as a question mark.
const char* StateName(EncoderState state)
{
    switch (state)
    {
    case EncoderState::InRenderPass: return "InRenderPass";
    case EncoderState::InComputePass: return "InComputePass";
    default: return "?";
    }
}

} // namespace

// Returns false only for a Vulkan bundle with a zero width or height; for other backends the size
// is not looked at. For example, 1280 by 0 is refused on Vulkan and accepted elsewhere.
bool CheckBundleRectangle(GraphicsApi api, const RenderBundleDesc& desc)
{
    if (api != GraphicsApi::Vulkan || (desc.width != 0 && desc.height != 0))
        return true;
    LogErrorf("[Validation] createRenderBundleEncoder: bundle has no viewport rectangle (Vulkan bundles do not "
              "inherit the pass viewport)");
    return false;
}

// ---- Command encoder ----------------------------------------------------------------------------

ValidatedCommandEncoder::~ValidatedCommandEncoder()
{
    // Encoders in this list are released through m_allocator, the same allocator and list that
    // CreateRenderBundleEncoder hands to MakeBundleEncoder. A pointer to one of them dangles once
    // the command encoder is destroyed.
    for (ValidatedRenderBundleEncoder* encoder : m_bundleEncoders)
        m_allocator.Delete(encoder);
}

// Gate for the top-level commands below: it logs and returns false on a mismatch, and never
// changes m_state. The message spells out Recording instead of printing the expected argument, so
// it is accurate only while callers pass Recording, as those here do.
bool ValidatedCommandEncoder::checkState(const char* name, EncoderState expected) const
{
    if (m_state == expected)
        return true;
    if (m_state == EncoderState::Finished)
        LogErrorf("[Validation] %s: encoder already finished", name);
    else
        LogErrorf("[Validation] %s: wrong state (expected Recording, got %s)", name, StateName(m_state));
    return false;
}

// In the wrong state the caller still gets a non-null pointer to the wrapper, and the backend is
// not touched; null comes back only when the backend fails to begin. There is a single render pass
// wrapper, so a pointer kept from an earlier pass refers to the same object as the current one.
RenderPassEncoder* ValidatedCommandEncoder::BeginRenderPass(const RenderPassDesc& desc)
{
    if (!checkState("beginRenderPass", EncoderState::Recording))
        return &m_renderPass;
    if (desc.colorAttachmentCount == 0 && !desc.hasDepthStencil)
        LogWarningf("[Validation] beginRenderPass: no color or depth attachment");
    // The second bound keeps the index below MaxColorAttachments whatever count the descriptor
    // claims. A null view is logged for each slot concerned, and the descriptor is still
    // forwarded.
    for (uint32_t i = 0; i < desc.colorAttachmentCount && i < MaxColorAttachments; ++i)
        if (!desc.colorAttachments[i].view)
            LogErrorf("[Validation] beginRenderPass: color attachment %d view is null", int(i));
    RenderPassEncoder* pass = m_inner->BeginRenderPass(desc);
    if (!pass)
        return nullptr; // the backend began nothing: the encoder stays at top level
    // State and wrapper change only after the backend has succeeded. begin also clears the
    // wrapper's flags, so pipeline, viewport and scissor have to be set again in each pass.
    m_state = EncoderState::InRenderPass;
    m_renderPass.begin(pass, this);
    return &m_renderPass;
}

// Follows the BeginRenderPass pattern: state check, backend call, then state change. A null from
// the backend leaves m_state at Recording, so the caller can go on with top-level commands.
ComputePassEncoder* ValidatedCommandEncoder::BeginComputePass(core::StringView label)
{
    if (!checkState("beginComputePass", EncoderState::Recording))
        return &m_computePass;
    ComputePassEncoder* pass = m_inner->BeginComputePass(label);
    if (!pass)
        return nullptr;
    m_state = EncoderState::InComputePass;
    m_computePass.begin(pass, this);
    return &m_computePass;
}

RenderBundleEncoder* ValidatedCommandEncoder::CreateRenderBundleEncoder(const RenderBundleDesc& desc)
{
    // Unlike the two Begin methods, a wrong state gives null here, so the caller must check the
    // result.
    if (!checkState("createRenderBundleEncoder", EncoderState::Recording))
        return nullptr;
    return MakeBundleEncoder(*m_inner, desc, m_api, m_allocator, m_bundleEncoders);
}

void ValidatedCommandEncoder::Barrier(const BarrierGroup& group)
{
    // Accepted only between passes. Inside a compute pass the wrapper's ComputeBarrier is the
    // route instead.
    if (checkState("barrier", EncoderState::Recording))
        m_inner->Barrier(group);
}

void ValidatedCommandEncoder::CopyBufferToBuffer(Buffer* src, uint64_t srcOffset, Buffer* dst, uint64_t dstOffset,
                                                 uint64_t size)
{
    if (!checkState("copyBufferToBuffer", EncoderState::Recording))
        return;
    // LogErrorf returns void, which is what allows this log-and-return form in a void method. Each
    // such line drops the command before the backend sees it.
    if (!src)
        return LogErrorf("[Validation] copyBufferToBuffer: src is null");
    if (!dst)
        return LogErrorf("[Validation] copyBufferToBuffer: dst is null");
    // A zero-sized copy is only suspicious, so it is logged and still forwarded.
    if (size == 0)
        LogWarningf("[Validation] copyBufferToBuffer: size is 0");
    m_inner->CopyBufferToBuffer(src, srcOffset, dst, dstOffset, size);
}

void ValidatedCommandEncoder::CopyBufferToTexture(Buffer* src, Texture* dst, const BufferTextureCopyRegion& region)
{
    if (!checkState("copyBufferToTexture", EncoderState::Recording))
        return;
    if (!src)
        return LogErrorf("[Validation] copyBufferToTexture: src is null");
    if (!dst)
        return LogErrorf("[Validation] copyBufferToTexture: dst is null");
    m_inner->CopyBufferToTexture(src, dst, region);
}

void ValidatedCommandEncoder::CopyTextureToBuffer(Texture* src, Buffer* dst, const BufferTextureCopyRegion& region)
{
    if (!checkState("copyTextureToBuffer", EncoderState::Recording))
        return;
    if (!src)
        return LogErrorf("[Validation] copyTextureToBuffer: src is null");
    if (!dst)
        return LogErrorf("[Validation] copyTextureToBuffer: dst is null");
    m_inner->CopyTextureToBuffer(src, dst, region);
}

void ValidatedCommandEncoder::CopyTextureToTexture(Texture* src, Texture* dst, const TextureCopyRegion& region)
{
    if (!checkState("copyTextureToTexture", EncoderState::Recording))
        return;
    if (!src)
        return LogErrorf("[Validation] copyTextureToTexture: src is null");
    if (!dst)
        return LogErrorf("[Validation] copyTextureToTexture: dst is null");
    m_inner->CopyTextureToTexture(src, dst, region);
}

void ValidatedCommandEncoder::Blit(Texture* src, Texture* dst)
{
    if (!checkState("blit", EncoderState::Recording))
        return;
    // One message covers both pointers, so the log does not tell which of them was null.
    if (!src || !dst)
        return LogErrorf("[Validation] blit: src or dst is null");
    m_inner->Blit(src, dst);
}

void ValidatedCommandEncoder::GenerateMipmaps(Texture* texture)
{
    if (!checkState("generateMipmaps", EncoderState::Recording))
        return;
    if (!texture)
        return LogErrorf("[Validation] generateMipmaps: texture is null");
    m_inner->GenerateMipmaps(texture);
}

void ValidatedCommandEncoder::ResolveTexture(Texture* src, Texture* dst)
{
    if (!checkState("resolveTexture", EncoderState::Recording))
        return;
    if (!src || !dst)
        return LogErrorf("[Validation] resolveTexture: src or dst is null");
    m_inner->ResolveTexture(src, dst);
}

void ValidatedCommandEncoder::ResetQuerySet(QuerySet* set, uint32_t first, uint32_t count)
{
    if (!checkState("resetQuerySet", EncoderState::Recording))
        return;
    if (!set)
        return LogErrorf("[Validation] resetQuerySet: querySet is null");
    m_inner->ResetQuerySet(set, first, count);
}

void ValidatedCommandEncoder::WriteTimestamp(QuerySet* set, uint32_t index)
{
    // While a pass is open the encoder is not in Recording, so timestamps inside a pass must go
    // through the pass wrapper's own WriteTimestamp.
    if (!checkState("writeTimestamp", EncoderState::Recording))
        return;
    if (!set)
        return LogErrorf("[Validation] writeTimestamp: querySet is null");
    m_inner->WriteTimestamp(set, index);
}

void ValidatedCommandEncoder::ResolveQuerySet(QuerySet* set, uint32_t first, uint32_t count, Buffer* dst,
                                              uint64_t dstOffset)
{
    if (!checkState("resolveQuerySet", EncoderState::Recording))
        return;
    if (!set)
        return LogErrorf("[Validation] resolveQuerySet: querySet is null");
    if (!dst)
        return LogErrorf("[Validation] resolveQuerySet: dst is null");
    m_inner->ResolveQuerySet(set, first, count, dst, dstOffset);
}

void ValidatedCommandEncoder::BeginDebugLabel(StringView name, float r, float g, float b, float a)
{
    // Labels are not tied to Recording: they may be opened while a pass is active, and only
    // Finished refuses them. m_openLabels counts begins that have no end yet, for the checks in
    // EndDebugLabel and Finish.
    if (m_state == EncoderState::Finished)
        return LogErrorf("[Validation] beginDebugLabel: encoder finished");
    ++m_openLabels;
    m_inner->BeginDebugLabel(name, r, g, b, a);
}

void ValidatedCommandEncoder::EndDebugLabel()
{
    if (m_state == EncoderState::Finished)
        return LogErrorf("[Validation] endDebugLabel: encoder finished");
    // Stops an unmatched end from taking the count below zero or reaching the backend. With begin,
    // begin, end the count goes 1, 2, 1, and Finish would then warn about one open label.
    if (m_openLabels <= 0)
        return LogErrorf("[Validation] endDebugLabel: no matching begin");
    --m_openLabels;
    m_inner->EndDebugLabel();
}

void ValidatedCommandEncoder::InsertDebugLabel(StringView name, float r, float g, float b, float a)
{
    // Leaves the count alone because an inserted label has no end. After Finish the call is
    // dropped without a message.
    if (m_state != EncoderState::Finished)
        m_inner->InsertDebugLabel(name, r, g, b, a);
}

// Open passes and open labels are logged but do not prevent finishing; only a second call is
// refused, with null. Nothing here closes an open pass, so callers should End it first.
CommandBuffer* ValidatedCommandEncoder::Finish()
{
    if (m_state == EncoderState::InRenderPass)
        LogErrorf("[Validation] finish: render pass still open");
    if (m_state == EncoderState::Finished)
    {
        LogErrorf("[Validation] finish: encoder already finished");
        return nullptr;
    }
    if (m_state == EncoderState::InComputePass)
        LogErrorf("[Validation] finish: compute pass still open");
    if (m_openLabels > 0)
        LogWarningf("[Validation] finish: %d debug label(s) not closed", int(m_openLabels));
    // Set before the backend call, so the encoder counts as finished even if the backend returns
    // null, and a retry is refused.
    m_state = EncoderState::Finished;
    return m_inner->Finish();
}

// ---- Ray tracing --------------------------------------------------------------------------------

void ValidatedCommandEncoder::BuildBottomLevelAccelStruct(AccelStruct* dst, Buffer* scratch, uint64_t scratchOffset,
                                                          Span<const AccelStructGeometryTriangles> triangles,
                                                          Span<const AccelStructGeometryAABBs> boxes)
{
    // Builds are top-level commands, so no pass may be open. The null checks come before the
    // extension lookup, so a bad argument is reported even when the backend has no ray tracing.
    if (!checkState("buildBLAS", EncoderState::Recording))
        return;
    if (!dst)
        return LogErrorf("[Validation] buildBLAS: dst is null");
    if (!scratch)
        return LogErrorf("[Validation] buildBLAS: scratch is null");
    RayTracingEncoderExt* ext = m_inner->AsRayTracingExt();
    if (!ext)
        return LogErrorf("[Validation] buildBLAS: inner encoder does not support ray tracing");
    ext->BuildBottomLevelAccelStruct(dst, scratch, scratchOffset, triangles, boxes);
}

void ValidatedCommandEncoder::BuildTopLevelAccelStruct(AccelStruct* dst, Buffer* scratch, uint64_t scratchOffset,
                                                       Buffer* instances, uint64_t instancesOffset,
                                                       uint32_t instanceCount)
{
    if (!checkState("buildTLAS", EncoderState::Recording))
        return;
    if (!dst || !scratch || !instances)
        return LogErrorf("[Validation] buildTLAS: null argument");
    RayTracingEncoderExt* ext = m_inner->AsRayTracingExt();
    if (!ext)
        return LogErrorf("[Validation] buildTLAS: inner encoder does not support ray tracing");
    ext->BuildTopLevelAccelStruct(dst, scratch, scratchOffset, instances, instancesOffset, instanceCount);
}

void ValidatedCommandEncoder::SetRayTracingPipeline(RayTracingPipeline* pipeline)
{
    if (!checkState("setRayTracingPipeline", EncoderState::Recording))
        return;
    if (!pipeline)
        return LogErrorf("[Validation] setRayTracingPipeline: pipeline is null");
    // Remembered for the warnings in SetBindGroup and SetPushConstants and for the hard check in
    // TraceRays. No method in this file clears it, so one accepted call covers the later ones on
    // this encoder.
    m_rayTracingPipelineBound = true;
    if (RayTracingEncoderExt* ext = m_inner->AsRayTracingExt())
        ext->SetRayTracingPipeline(pipeline);
}

void ValidatedCommandEncoder::SetBindGroup(uint32_t index, BindGroup* group, Span<const uint32_t> dynamicOffsets)
{
    // This method and SetPushConstants serve ray tracing outside any pass; the pass wrappers have
    // their own versions. A missing pipeline only warns, so the group is still forwarded.
    if (!checkState("RT setBindGroup", EncoderState::Recording))
        return;
    if (!group)
        return LogErrorf("[Validation] RT setBindGroup: group is null");
    if (!m_rayTracingPipelineBound)
        LogWarningf("[Validation] RT setBindGroup: no RT pipeline bound");
    if (RayTracingEncoderExt* ext = m_inner->AsRayTracingExt())
        ext->SetBindGroup(index, group, dynamicOffsets);
}

void ValidatedCommandEncoder::SetPushConstants(ShaderStage stages, uint32_t offset, uint32_t size, const void* data)
{
    if (!checkState("RT setPushConstants", EncoderState::Recording))
        return;
    if (!m_rayTracingPipelineBound)
        LogWarningf("[Validation] RT setPushConstants: no RT pipeline bound");
    // Null data is accepted when size is 0, since there is nothing to read; null with size 16 is
    // refused.
    if (!data && size != 0)
        return LogErrorf("[Validation] RT setPushConstants: data is null");
    if (RayTracingEncoderExt* ext = m_inner->AsRayTracingExt())
        ext->SetPushConstants(stages, offset, size, data);
}

void ValidatedCommandEncoder::TraceRays(Buffer* raygenTable, uint64_t raygenOffset, uint64_t raygenStride,
                                        Buffer* missTable, uint64_t missOffset, uint64_t missStride, Buffer* hitTable,
                                        uint64_t hitOffset, uint64_t hitStride, uint32_t width, uint32_t height,
                                        uint32_t depth)
{
    if (!checkState("traceRays", EncoderState::Recording))
        return;
    // Here a missing pipeline drops the call, in contrast to the warnings in the setters above.
    if (!m_rayTracingPipelineBound)
        return LogErrorf("[Validation] traceRays: no RT pipeline bound");
    // Only the ray generation table is required. The miss and hit tables are forwarded even when
    // null.
    if (!raygenTable)
        return LogErrorf("[Validation] traceRays: raygenSBT is null");
    if (RayTracingEncoderExt* ext = m_inner->AsRayTracingExt())
        ext->TraceRays(raygenTable, raygenOffset, raygenStride, missTable, missOffset, missStride, hitTable,
                       hitOffset, hitStride, width, height, depth);
}

// ---- Transfer batch -----------------------------------------------------------------------------

void ValidatedTransferBatch::WriteBuffer(Buffer* dst, uint64_t dstOffset, Span<const uint8_t> data)
{
    // Tested first so that m_inner is not used for a write after Destroy. Empty data also ends the
    // call, but with a warning only.
    if (destroyed)
        return LogErrorf("[Validation] TransferBatch::writeBuffer: batch already destroyed");
    if (!dst)
        return LogErrorf("[Validation] TransferBatch::writeBuffer: dst is null");
    if (data.IsEmpty())
        return LogWarningf("[Validation] TransferBatch::writeBuffer: data is empty");
    // Counts just the writes that passed the checks. The submit methods use it only to warn about
    // an empty batch.
    ++pendingWrites;
    m_inner->WriteBuffer(dst, dstOffset, data);
}

void ValidatedTransferBatch::WriteTexture(Texture* dst, Span<const uint8_t> data, const TextureDataLayout& layout,
                                          Extent3D extent, uint32_t mipLevel, uint32_t arrayLayer)
{
    if (destroyed)
        return LogErrorf("[Validation] TransferBatch::writeTexture: batch already destroyed");
    if (!dst)
        return LogErrorf("[Validation] TransferBatch::writeTexture: dst is null");
    if (data.IsEmpty())
        return LogWarningf("[Validation] TransferBatch::writeTexture: data is empty");
    // Either side at zero is enough to refuse the write, so 256 by 0 never reaches the backend or
    // the pending count.
    if (extent.width == 0 || extent.height == 0)
        return LogErrorf("[Validation] TransferBatch::writeTexture: extent is zero");
    ++pendingWrites;
    m_inner->WriteTexture(dst, data, layout, extent, mipLevel, arrayLayer);
}

int ValidatedTransferBatch::Submit()
{
    if (destroyed)
    {
        LogErrorf("[Validation] TransferBatch::submit: batch already destroyed");
        return kStatusBackendFailure;
    }
    if (pendingWrites == 0)
        LogWarningf("[Validation] TransferBatch::submit: no pending writes");
    // Cleared before the backend call, so the count restarts at zero whatever status comes back.
    // An empty batch is still submitted.
    pendingWrites = 0;
    return m_inner->Submit();
}

int ValidatedTransferBatch::SubmitAsync(Fence* fence, uint64_t value)
{
    if (destroyed)
    {
        LogErrorf("[Validation] TransferBatch::submitAsync: batch already destroyed");
        return kStatusBackendFailure;
    }
    if (!fence)
    {
        LogErrorf("[Validation] TransferBatch::submitAsync: fence is null");
        return kStatusBackendFailure;
    }
    if (pendingWrites == 0)
        LogWarningf("[Validation] TransferBatch::submitAsync: no pending writes");
    pendingWrites = 0;
    // The fence must be a ValidatedFence, because the cast is unchecked and any other type would
    // be undefined behaviour. The signal value is recorded on the wrapper before submission, and
    // the backend receives the unwrapped fence.
    auto* wrapper = static_cast<ValidatedFence*>(fence);
    wrapper->trackSignal(value);
    return m_inner->SubmitAsync(wrapper->inner(), value);
}

void ValidatedTransferBatch::Reset()
{
    // Forgets the counted writes, so a Submit straight after Reset warns that nothing is pending.
    pendingWrites = 0;
    m_inner->Reset();
}

void ValidatedTransferBatch::Destroy()
{
    if (destroyed)
        return LogWarningf("[Validation] TransferBatch::destroy: already destroyed");
    // Marked first, so a second Destroy stops at the warning above and the backend batch is
    // destroyed only once through this wrapper. Writes and submits are refused from here on.
    destroyed = true;
    m_inner->Destroy();
}

} // namespace foundation::rhi::validation
