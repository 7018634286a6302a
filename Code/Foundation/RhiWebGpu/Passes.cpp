/*
 * Records render passes, compute passes and render bundles into the library's encoders. Passes and
 * bundles share one templated set of draw-level commands, whose entry points come from the Entries
 * type, and that code skips pipeline and group binds the library encoder already holds. Push
 * constants go through an emulator first: what it accepts is held until a draw or dispatch, which
 * flushes it as a bind group before recording. A pass runs from Begin through recording to End,
 * and outside that span its calls do nothing. A bundle encoder is initialised once, finished once,
 * and keeps the resulting bundle until it is destroyed.
 */
#include "Foundation/RhiWebGpu/Passes.h"

#include "Foundation/RhiWebGpu/Binding.h"
#include "Foundation/RhiWebGpu/Pipelines.h"
#include "Foundation/RhiWebGpu/Resources.h"

#include <algorithm>

namespace foundation::rhi::webgpu {

namespace {

// The RHI's stride 0 means tightly packed records.
constexpr uint32_t kDrawIndirectBytes = 16;
// Five 32-bit values per record, against four for a non-indexed draw: the extra one is the base
// vertex.
constexpr uint32_t kDrawIndexedIndirectBytes = 20;
// Bundles are handed to the library from the stack in groups of this many.
constexpr uint32_t kBundleBatch = 16;

} // namespace

// ---- draw-level commands ----------------------------------------------------------------------

template <typename Base, typename Entries>
void WebGpuRenderCommands<Base, Entries>::FlushPushConstants()
{
    int32_t group = -1;
    WGPUBindGroup bindGroup = nullptr;
    if (m_emulator.FlushBeforeDraw(group, bindGroup))
    {
        (m_api->*Entries::SetBindGroup)(m_encoder, static_cast<uint32_t>(group), bindGroup, 0, nullptr);
        // This bind bypasses SetBindGroup, so the remembered slot must be updated here. Suppose
        // slot 3 remembers A and the flush binds B there: with a stale slot, a caller setting A
        // again would be skipped and the draw would run with B.
        if (static_cast<uint32_t>(group) < kRememberedGroups)
            m_boundGroups[group] = BoundGroup{bindGroup, 0, {}};
    }
}

template <typename Base, typename Entries>
void WebGpuRenderCommands<Base, Entries>::ForgetBound() noexcept
{
    m_boundPipeline = nullptr;
    for (BoundGroup& bound : m_boundGroups)
        bound = BoundGroup{};
}

template <typename Base, typename Entries>
void WebGpuRenderCommands<Base, Entries>::SetPipeline(RenderPipeline* pipeline)
{
    if (m_encoder == nullptr || pipeline == nullptr)
        return;
    WebGpuRenderPipeline* own = static_cast<WebGpuRenderPipeline*>(pipeline);
    // Only the library call is skipped for a repeated pipeline. The emulator below is told each
    // time, since it takes its push constant description from the RHI pipeline object.
    if (own->Handle() != m_boundPipeline)
    {
        (m_api->*Entries::SetPipeline)(m_encoder, own->Handle());
        m_boundPipeline = own->Handle();
    }
    m_emulator.SetPipeline(own->PushConstants());
}

template <typename Base, typename Entries>
void WebGpuRenderCommands<Base, Entries>::SetBindGroup(uint32_t index, BindGroup* group, Span<const uint32_t> dynamicOffsets)
{
    if (m_encoder == nullptr || group == nullptr)
        return;
    const WGPUBindGroup handle = static_cast<WebGpuBindGroup*>(group)->Handle();
    const uint64_t offsetCount = dynamicOffsets.Size();
    // Indices of kRememberedGroups and above have no slot, so their binds go to the library each
    // time.
    BoundGroup* bound = index < kRememberedGroups ? &m_boundGroups[index] : nullptr;
    // The counts are compared before the offsets, which also bounds std::equal: a slot remembers
    // at most four offsets, so an equal count cannot read past its array. The null test matters
    // because an empty slot holds a null group and no offsets, and would otherwise match a null
    // handle.
    if (bound != nullptr && bound->group == handle && handle != nullptr && bound->offsetCount == offsetCount &&
        std::equal(dynamicOffsets.begin(), dynamicOffsets.end(), bound->offsets))
        return;
    (m_api->*Entries::SetBindGroup)(m_encoder, index, handle, static_cast<size_t>(offsetCount),
        dynamicOffsets.IsEmpty() ? nullptr : dynamicOffsets.Data());
    if (bound == nullptr)
        return;
    // A longer offset list does not fit the slot. With five offsets the slot is emptied instead,
    // so setting the same group again reaches the library rather than being compared with a
    // partial list.
    if (offsetCount <= kRememberedOffsets)
    {
        *bound = BoundGroup{handle, static_cast<uint32_t>(offsetCount), {}};
        std::copy(dynamicOffsets.begin(), dynamicOffsets.end(), bound->offsets);
    }
    else
        *bound = BoundGroup{};
}

template <typename Base, typename Entries>
void WebGpuRenderCommands<Base, Entries>::SetPushConstants(ShaderStage, uint32_t offset, uint32_t size, const void* data)
{
    if (m_encoder == nullptr)
        return;
    // When Write returns false the emulator has not taken the data, and it goes to the library as
    // immediates. Otherwise it waits for FlushPushConstants, so several writes before one draw can
    // share a single bind.
    if (!m_emulator.Write(offset, size, data))
        (m_api->*Entries::SetImmediates)(m_encoder, offset, size, data);
}

// Binds from the offset to the end of the buffer. Vertex and index buffers are not remembered, so
// repeated binds are passed on.
template <typename Base, typename Entries>
void WebGpuRenderCommands<Base, Entries>::SetVertexBuffer(uint32_t slot, Buffer* buffer, uint64_t offset)
{
    if (m_encoder == nullptr || buffer == nullptr)
        return;
    (m_api->*Entries::SetVertexBuffer)(m_encoder, slot, WgpuBufferOf(buffer), offset, WGPU_WHOLE_SIZE);
}

// Any format other than Uint16 is bound as Uint32.
template <typename Base, typename Entries>
void WebGpuRenderCommands<Base, Entries>::SetIndexBuffer(Buffer* buffer, IndexFormat format, uint64_t offset)
{
    if (m_encoder == nullptr || buffer == nullptr)
        return;
    (m_api->*Entries::SetIndexBuffer)(m_encoder, WgpuBufferOf(buffer),
        format == IndexFormat::Uint16 ? WGPUIndexFormat_Uint16 : WGPUIndexFormat_Uint32, offset, WGPU_WHOLE_SIZE);
}

template <typename Base, typename Entries>
void WebGpuRenderCommands<Base, Entries>::Draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
    uint32_t firstInstance)
{
    if (m_encoder == nullptr)
        return;
    // The flush has to come before the draw is recorded, because the library encoder uses the
    // groups bound at that moment.
    FlushPushConstants();
    (m_api->*Entries::Draw)(m_encoder, vertexCount, instanceCount, firstVertex, firstInstance);
}

template <typename Base, typename Entries>
void WebGpuRenderCommands<Base, Entries>::DrawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
    int32_t baseVertex, uint32_t firstInstance)
{
    if (m_encoder == nullptr)
        return;
    FlushPushConstants();
    (m_api->*Entries::DrawIndexed)(m_encoder, indexCount, instanceCount, firstIndex, baseVertex, firstInstance);
}

template <typename Base, typename Entries>
void WebGpuRenderCommands<Base, Entries>::DrawIndirect(Buffer* args, uint64_t offset, uint32_t drawCount, uint32_t stride)
{
    if (m_encoder == nullptr || args == nullptr)
        return;
    FlushPushConstants();
    // With offset 64, stride 0 and three draws the records are read at 64, 80 and 96. The step is
    // 64-bit so that step * i does not wrap at 32 bits.
    const uint64_t step = stride == 0 ? kDrawIndirectBytes : stride;
    for (uint32_t i = 0; i < drawCount; ++i)
        (m_api->*Entries::DrawIndirect)(m_encoder, WgpuBufferOf(args), offset + step * i);
}

template <typename Base, typename Entries>
void WebGpuRenderCommands<Base, Entries>::DrawIndexedIndirect(Buffer* args, uint64_t offset, uint32_t drawCount,
    uint32_t stride)
{
    if (m_encoder == nullptr || args == nullptr)
        return;
    FlushPushConstants();
    // The same walk with 20-byte records: offset 64 and stride 0 give 64, 84 and 104. One flush
    // serves all the draws, since no push constants can change between them.
    const uint64_t step = stride == 0 ? kDrawIndexedIndirectBytes : stride;
    for (uint32_t i = 0; i < drawCount; ++i)
        (m_api->*Entries::DrawIndexedIndirect)(m_encoder, WgpuBufferOf(args), offset + step * i);
}

// The member templates are defined in this source file, so both encoder kinds are instantiated
// here. A further Entries type needs its own line.
template class WebGpuRenderCommands<RenderPassEncoder, WebGpuPassEntries>;
template class WebGpuRenderCommands<RenderBundleEncoder, WebGpuBundleEntries>;

// ---- render pass ------------------------------------------------------------------------------

void WebGpuRenderPassEncoder::Begin(const WebGpuApi* api, WGPUDevice device, WGPURenderPassEncoder pass,
    uint32_t targetWidth, uint32_t targetHeight, bool* overflowTold, std::atomic<uint64_t>* created) noexcept
{
    m_api = api;
    m_encoder = pass;
    m_targetWidth = targetWidth;
    m_targetHeight = targetHeight;
    // The object is reused from pass to pass while a new library pass starts with nothing bound.
    // Bindings remembered from the last pass would make the first binds of this one be skipped.
    ForgetBound();
    m_emulator.Begin(api, device, overflowTold, created);
}

// Also the last step of End. Clearing the handle turns later recording calls into no-ops and makes
// a second call harmless to the library pass.
void WebGpuRenderPassEncoder::Abandon() noexcept
{
    if (m_encoder != nullptr)
        m_api->wgpuRenderPassEncoderRelease(m_encoder);
    m_encoder = nullptr;
    m_emulator.Release();
}

void WebGpuRenderPassEncoder::SetViewport(float x, float y, float width, float height, float minDepth, float maxDepth)
{
    if (m_encoder != nullptr)
        m_api->wgpuRenderPassEncoderSetViewport(m_encoder, x, y, width, height, minDepth, maxDepth);
}

void WebGpuRenderPassEncoder::SetScissor(int32_t x, int32_t y, uint32_t width, uint32_t height)
{
    if (m_encoder == nullptr)
        return;
    // One zero dimension is enough to count the target size as unknown.
    if (m_targetWidth == 0 || m_targetHeight == 0)
    {
        m_api->wgpuRenderPassEncoderSetScissorRect(m_encoder, static_cast<uint32_t>(x), static_cast<uint32_t>(y), width, height);
        return;
    }
    // The library refuses a rectangle reaching past the target; the RHI lets callers pass one.
    const int64_t x0 = std::max<int64_t>(x, 0);
    const int64_t y0 = std::max<int64_t>(y, 0);
    // The sum is taken in 64 bits, since x plus width can exceed 32. On an 800 by 600 target, x
    // -10, y 20, width 100 and height 700 give edges 0 to 90 and 20 to 600, hence the rectangle 0,
    // 20, 90, 580.
    const int64_t x1 = std::min<int64_t>(int64_t(x) + width, m_targetWidth);
    const int64_t y1 = std::min<int64_t>(int64_t(y) + height, m_targetHeight);
    // Nothing of the rectangle lies on the target, for example x 900 on a width of 800. An empty
    // scissor is still set, because skipping the call would leave the previous one in force.
    if (x1 <= x0 || y1 <= y0)
        m_api->wgpuRenderPassEncoderSetScissorRect(m_encoder, 0, 0, 0, 0);
    else
        m_api->wgpuRenderPassEncoderSetScissorRect(m_encoder, static_cast<uint32_t>(x0), static_cast<uint32_t>(y0),
            static_cast<uint32_t>(x1 - x0), static_cast<uint32_t>(y1 - y0));
}

void WebGpuRenderPassEncoder::SetBlendConstant(float r, float g, float b, float a)
{
    if (m_encoder == nullptr)
        return;
    const WGPUColor colour{r, g, b, a};
    m_api->wgpuRenderPassEncoderSetBlendConstant(m_encoder, &colour);
}

void WebGpuRenderPassEncoder::SetStencilReference(uint32_t reference)
{
    if (m_encoder != nullptr)
        m_api->wgpuRenderPassEncoderSetStencilReference(m_encoder, reference);
}

void WebGpuRenderPassEncoder::ExecuteBundles(Span<RenderBundle* const> bundles)
{
    if (m_encoder == nullptr)
        return;
    WGPURenderBundle handles[kBundleBatch];
    size_t count = 0;
    for (RenderBundle* bundle : bundles)
    {
        // Null bundles, and bundles whose library handle is gone, are left out so that the batch
        // holds only real handles.
        WGPURenderBundle handle = bundle != nullptr ? static_cast<WebGpuRenderBundle*>(bundle)->Handle() : nullptr;
        if (handle == nullptr)
            continue;
        handles[count++] = handle;
        // A full batch is sent at once and the array reused, which keeps the order: 20 bundles go
        // out as 16 and then 4.
        if (count == kBundleBatch)
        {
            m_api->wgpuRenderPassEncoderExecuteBundles(m_encoder, count, handles);
            count = 0;
        }
    }
    if (count > 0)
        m_api->wgpuRenderPassEncoderExecuteBundles(m_encoder, count, handles);
    // The pass holds no pipeline or group after bundles ran.
    ForgetBound();
}

// Records nothing: WebGPU takes a pass's timestamp writes in the descriptor that begins the pass.
void WebGpuRenderPassEncoder::WriteTimestamp(QuerySet*, uint32_t) {}

// The query set is ignored because WebGPU fixes it when the pass begins; only the index is given
// here.
void WebGpuRenderPassEncoder::BeginOcclusionQuery(QuerySet*, uint32_t index)
{
    if (m_encoder != nullptr)
        m_api->wgpuRenderPassEncoderBeginOcclusionQuery(m_encoder, index);
}

void WebGpuRenderPassEncoder::EndOcclusionQuery(QuerySet*, uint32_t)
{
    if (m_encoder != nullptr)
        m_api->wgpuRenderPassEncoderEndOcclusionQuery(m_encoder);
}

void WebGpuRenderPassEncoder::End()
{
    if (m_encoder == nullptr)
        return;
    // The pass must be ended before its handle is released, so Abandon comes second.
    m_api->wgpuRenderPassEncoderEnd(m_encoder);
    Abandon();
}

// ---- compute pass -----------------------------------------------------------------------------

void WebGpuComputePassEncoder::Begin(const WebGpuApi* api, WGPUDevice device, WGPUComputePassEncoder pass,
    bool* overflowTold, std::atomic<uint64_t>* created) noexcept
{
    // Unlike the render pass, no bound pipeline or groups are remembered, so there is nothing to
    // forget here.
    m_api = api;
    m_pass = pass;
    m_emulator.Begin(api, device, overflowTold, created);
}

void WebGpuComputePassEncoder::Abandon() noexcept
{
    if (m_pass != nullptr)
        m_api->wgpuComputePassEncoderRelease(m_pass);
    m_pass = nullptr;
    m_emulator.Release();
}

void WebGpuComputePassEncoder::FlushPushConstants()
{
    int32_t group = -1;
    WGPUBindGroup bindGroup = nullptr;
    // Compute binds always go to the library, so this one needs no slot update as the render
    // version does.
    if (m_emulator.FlushBeforeDraw(group, bindGroup))
        m_api->wgpuComputePassEncoderSetBindGroup(m_pass, static_cast<uint32_t>(group), bindGroup, 0, nullptr);
}

void WebGpuComputePassEncoder::SetPipeline(ComputePipeline* pipeline)
{
    if (m_pass == nullptr || pipeline == nullptr)
        return;
    WebGpuComputePipeline* own = static_cast<WebGpuComputePipeline*>(pipeline);
    m_api->wgpuComputePassEncoderSetPipeline(m_pass, own->Handle());
    m_emulator.SetPipeline(own->PushConstants());
}

void WebGpuComputePassEncoder::SetBindGroup(uint32_t index, BindGroup* group, Span<const uint32_t> dynamicOffsets)
{
    if (m_pass == nullptr || group == nullptr)
        return;
    m_api->wgpuComputePassEncoderSetBindGroup(m_pass, index, static_cast<WebGpuBindGroup*>(group)->Handle(),
        static_cast<size_t>(dynamicOffsets.Size()), dynamicOffsets.IsEmpty() ? nullptr : dynamicOffsets.Data());
}

void WebGpuComputePassEncoder::SetPushConstants(ShaderStage, uint32_t offset, uint32_t size, const void* data)
{
    if (m_pass == nullptr)
        return;
    if (!m_emulator.Write(offset, size, data))
        m_api->wgpuComputePassEncoderSetImmediates(m_pass, offset, size, data);
}

void WebGpuComputePassEncoder::Dispatch(uint32_t x, uint32_t y, uint32_t z)
{
    if (m_pass == nullptr)
        return;
    // As with draws, pending push constants must be bound before the dispatch is recorded.
    FlushPushConstants();
    m_api->wgpuComputePassEncoderDispatchWorkgroups(m_pass, x, y, z);
}

void WebGpuComputePassEncoder::DispatchIndirect(Buffer* args, uint64_t offset)
{
    if (m_pass == nullptr || args == nullptr)
        return;
    FlushPushConstants();
    m_api->wgpuComputePassEncoderDispatchWorkgroupsIndirect(m_pass, WgpuBufferOf(args), offset);
}

// The library orders storage writes between dispatches itself.
void WebGpuComputePassEncoder::ComputeBarrier() {}

void WebGpuComputePassEncoder::WriteTimestamp(QuerySet*, uint32_t) {}

void WebGpuComputePassEncoder::End()
{
    if (m_pass == nullptr)
        return;
    m_api->wgpuComputePassEncoderEnd(m_pass);
    Abandon();
}

// ---- render bundles ---------------------------------------------------------------------------

void WebGpuRenderBundle::Adopt(const WebGpuApi* api, WGPURenderBundle handle) noexcept
{
    // Must run before m_api is replaced, so that an old handle is released through the API table
    // it came with.
    Release();
    m_api = api;
    m_bundle = handle;
}

void WebGpuRenderBundle::Release() noexcept
{
    if (m_bundle != nullptr)
        m_api->wgpuRenderBundleRelease(m_bundle);
    m_bundle = nullptr;
}

int WebGpuRenderBundleEncoder::Initialize(const WebGpuApi* api, WGPUDevice device, const RenderBundleDesc& desc,
    bool* overflowTold, std::atomic<uint64_t>* created)
{
    m_api = api;
    WGPUTextureFormat colours[MaxColorAttachments] = {};
    // Colour formats past MaxColorAttachments are dropped without an error, which keeps the loop
    // inside the local array.
    const uint32_t count = std::min(desc.colorFormatCount, MaxColorAttachments);
    for (uint32_t i = 0; i < count; ++i)
        colours[i] = ToWgpuTextureFormat(desc.colorFormats[i]);
    WGPURenderBundleEncoderDescriptor descriptor{};
    descriptor.label = ToWgpuLabel(desc.label);
    descriptor.colorFormatCount = count;
    descriptor.colorFormats = count > 0 ? colours : nullptr;
    descriptor.depthStencilFormat = ToWgpuTextureFormat(desc.depthStencilFormat);
    // A count of 0 in the RHI description means a single sample.
    descriptor.sampleCount = desc.sampleCount == 0 ? 1 : desc.sampleCount;
    descriptor.depthReadOnly = desc.depthReadOnly ? 1 : 0;
    descriptor.stencilReadOnly = desc.stencilReadOnly ? 1 : 0;
    ForgetBound();
    m_emulator.Begin(api, device, overflowTold, created);
    // Created last, so on failure the emulator has already begun; the destructor releases it
    // whether or not an encoder exists.
    m_encoder = m_api->wgpuDeviceCreateRenderBundleEncoder(device, &descriptor);
    return m_encoder != nullptr ? kStatusOk : kStatusBackendFailure;
}

RenderBundle* WebGpuRenderBundleEncoder::Finish()
{
    // Later calls end here. They return null if the first attempt failed, since m_finished is set
    // only once the bundle is owned.
    if (m_isFinished || m_encoder == nullptr)
        return m_finished;
    m_isFinished = true;
    const WGPURenderBundleDescriptor descriptor{nullptr, WGPUStringView{nullptr, WGPU_STRLEN}};
    WGPURenderBundle handle = m_api->wgpuRenderBundleEncoderFinish(m_encoder, &descriptor);
    // The library encoder is spent whether or not it gave a bundle. Nulling the handle makes
    // further recording calls return early and keeps the destructor from releasing it twice.
    m_api->wgpuRenderBundleEncoderRelease(m_encoder);
    m_encoder = nullptr;
    // A bundle without a library bundle would run nothing and say nothing: the caller is told.
    if (handle == nullptr)
        return nullptr;
    WebGpuRenderBundle* bundle = m_allocator->New<WebGpuRenderBundle>();
    if (bundle == nullptr)
    {
        // No bundle object has taken the handle yet, so it has to be released here.
        m_api->wgpuRenderBundleRelease(handle);
        return nullptr;
    }
    bundle->Adopt(m_api, handle);
    // An unchanged size after PushBack is how a failed append is noticed. Returning the bundle
    // then would leave it without an owner, as the destructor frees only what the array holds.
    const uint64_t before = m_bundles.Size();
    m_bundles.PushBack(bundle);
    if (m_bundles.Size() == before)
    {
        bundle->Release();
        m_allocator->Delete(bundle);
        return nullptr;
    }
    m_finished = bundle;
    return bundle;
}

WebGpuRenderBundleEncoder::~WebGpuRenderBundleEncoder()
{
    // Bundles die with their encoder, so pointers returned by Finish must not be used after this.
    for (WebGpuRenderBundle* bundle : m_bundles)
    {
        bundle->Release();
        m_allocator->Delete(bundle);
    }
    m_bundles.Destroy();
    // Still set only when recording was never finished.
    if (m_encoder != nullptr)
        m_api->wgpuRenderBundleEncoderRelease(m_encoder);
    m_encoder = nullptr;
    m_emulator.Release();
}

} // namespace foundation::rhi::webgpu
