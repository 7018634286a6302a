/*
 * Records render passes, render bundles and compute passes into Vulkan command buffers. Passes and
 * bundles share VkRenderCommands, which compares serials to skip binds the command buffer already
 * has. Vertex and index buffers are only noted when set; the next draw flushes them and, where it
 * can, turns byte offsets into vertexOffset and firstIndex, so that draws from the same buffers
 * need no new bind. What is remembered is dropped when a pass begins or ends and after bundles
 * run. The compute encoder remembers just its pipeline, whose layout bind groups and push
 * constants need, so the pipeline has to be set first.
 */
#include "Foundation/RhiVulkan/Passes.h"

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/RhiVulkan/BindGroups.h"
#include "Foundation/RhiVulkan/Pipelines.h"
#include "Foundation/RhiVulkan/Resources.h"

#include <algorithm>

namespace foundation::rhi::vulkan {

namespace {

// Any other value becomes DONT_CARE, which leaves the old contents undefined.
VkAttachmentLoadOp toVkLoadOp(LoadOp op)
{
    switch (op)
    {
    case LoadOp::Load: return VK_ATTACHMENT_LOAD_OP_LOAD;
    case LoadOp::Clear: return VK_ATTACHMENT_LOAD_OP_CLEAR;
    default: return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    }
}

VkAttachmentStoreOp toVkStoreOp(StoreOp op)
{
    return op == StoreOp::Store ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
}

// Decides whether begin attaches the depth view as the stencil attachment too.
bool hasStencil(TextureFormat format)
{
    return format == TextureFormat::Depth24PlusStencil8 || format == TextureFormat::Depth32FloatStencil8 ||
           format == TextureFormat::Stencil8;
}

// The attachment's single subresource is now in `layout`.
void recordViewLayout(VkTextureViewImpl* view, VkImageLayout layout)
{
    // This updates the texture's own record and gets no command buffer, so it records no barrier:
    // the image has to be in this layout by the time the pass runs.
    if (auto* texture = static_cast<VkTextureImpl*>(view->texture))
        texture->setSubresourceLayout(view->desc.baseMipLevel, 1, view->desc.baseArrayLayer, 1, layout);
}

VkBuffer bufferHandle(Buffer* buffer)
{
    return static_cast<VkBufferImpl*>(buffer)->handle();
}

// Shared by the graphics and compute encoders. A missing group or layout drops the call, which is
// how binding a group before a pipeline ends up ignored.
void bindGroup(const VkCommandFunctions& vk, VkCommandBuffer commandBuffer, VkPipelineBindPoint point,
               VkPipelineLayout layout, uint32_t index, BindGroup* group, Span<const uint32_t> dynamicOffsets)
{
    if (!group || !layout)
        return;
    const VkDescriptorSet set = static_cast<VkBindGroupImpl*>(group)->handle();
    vk.CmdBindDescriptorSets(commandBuffer, point, layout, index, 1, &set, uint32_t(dynamicOffsets.Size()),
                             dynamicOffsets.Data());
}

void pushConstants(const VkCommandFunctions& vk, VkCommandBuffer commandBuffer, VkPipelineLayout layout,
                   ShaderStage stages, uint32_t offset, uint32_t size, const void* data)
{
    if (layout)
        vk.CmdPushConstants(commandBuffer, layout, toVkShaderStages(stages), offset, size, data);
}

void writeTimestamp(const VkCommandFunctions& vk, VkCommandBuffer commandBuffer, QuerySet* set, uint32_t index,
                    VkPipelineStageFlagBits stage)
{
    if (set)
        vk.CmdWriteTimestamp(commandBuffer, stage, static_cast<VkQuerySetImpl*>(set)->handle(), index);
}

} // namespace

// ---- Render pass ----------------------------------------------------------------------------------

void VkRenderPassEncoderImpl::begin(const RenderPassDesc& desc)
{
    // Attachments past MaxColorAttachments are dropped, which keeps the stack array in bounds.
    const uint32_t colorCount = std::min<uint32_t>(desc.colorAttachmentCount, MaxColorAttachments);
    // At most eight attachments: the temporary array lives on the stack.
    VkRenderingAttachmentInfo colors[MaxColorAttachments];
    for (uint32_t i = 0; i < colorCount; ++i)
    {
        const RenderPassColorAttachment& a = desc.colorAttachments[i];
        auto* view = static_cast<VkTextureViewImpl*>(a.view);
        VkRenderingAttachmentInfo info{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
        // A null view still takes up its slot, so the later attachments keep the indices the
        // fragment shader writes to. Vulkan discards writes to a slot without an image.
        info.imageView = view ? view->handle() : VK_NULL_HANDLE;
        info.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        info.loadOp = toVkLoadOp(a.loadOp);
        info.storeOp = toVkStoreOp(a.storeOp);
        info.clearValue.color = {{a.clearColor.r, a.clearColor.g, a.clearColor.b, a.clearColor.a}};
        // Vulkan averages the samples of the multisampled view into this target when the pass
        // ends.
        if (a.resolveTarget)
        {
            info.resolveMode = VK_RESOLVE_MODE_AVERAGE_BIT;
            info.resolveImageView = static_cast<VkTextureViewImpl*>(a.resolveTarget)->handle();
            info.resolveImageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        }
        if (view)
            recordViewLayout(view, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        colors[i] = info;
    }

    VkRenderingInfo info{VK_STRUCTURE_TYPE_RENDERING_INFO};
    // Vulkan requires an area that is not empty, so 1x1 stands when no view gives a size. The size
    // comes from the first color view, or from the depth view when there are no color attachments.
    info.renderArea.extent = {1, 1};
    auto* depthView =
        desc.hasDepthStencil ? static_cast<VkTextureViewImpl*>(desc.depthStencilAttachment.view) : nullptr;
    if (colorCount > 0)
    {
        if (const auto* first = static_cast<VkTextureViewImpl*>(desc.colorAttachments[0].view))
            info.renderArea.extent = {std::max(first->Width(), 1u), std::max(first->Height(), 1u)};
    }
    else if (depthView)
        info.renderArea.extent = {std::max(depthView->Width(), 1u), std::max(depthView->Height(), 1u)};
    info.layerCount = 1;
    info.colorAttachmentCount = colorCount;
    info.pColorAttachments = colors;

    VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    VkRenderingAttachmentInfo stencil{};
    if (depthView)
    {
        const RenderPassDepthStencilAttachment& d = desc.depthStencilAttachment;
        depth.imageView = depthView->handle();
        // The layout is a combined one, so depthReadOnly makes the stencil part read-only as well.
        depth.imageLayout = d.depthReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                            : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        depth.loadOp = toVkLoadOp(d.depthLoadOp);
        depth.storeOp = toVkStoreOp(d.depthStoreOp);
        depth.clearValue.depthStencil = {d.clearDepth, d.clearStencil};
        recordViewLayout(depthView, depth.imageLayout);
        info.pDepthAttachment = &depth;
        if (hasStencil(depthView->Format()))
        {
            // The copy brings the structure type, view, layout and clear value, which already
            // holds clearStencil beside clearDepth. Only the load and store operations differ.
            stencil = depth;
            stencil.loadOp = toVkLoadOp(d.stencilLoadOp);
            stencil.storeOp = toVkStoreOp(d.stencilStoreOp);
            info.pStencilAttachment = &stencil;
        }
    }
    // With this flag the pass takes its draws from ExecuteBundles, not from commands recorded
    // inline.
    if (desc.bundleContents)
        info.flags = VK_RENDERING_CONTENTS_SECONDARY_COMMAND_BUFFERS_BIT;
    // Whatever was bound before the pass is not relied on, so the first pipeline, groups and
    // buffers set in it are recorded even if they were used before.
    forgetBindings();
    m_pipeline = nullptr;
    m_layout = VK_NULL_HANDLE;
    m_vk->CmdBeginRendering(m_commandBuffer, &info);
}

// Serial 0 stands for nothing bound and no object has it, so the next bind of each kind cannot
// match. Requests not yet flushed are dropped too: vertex and index buffers have to be set again
// before the next draw that reads them.
template <typename Base>
void VkRenderCommands<Base>::forgetBindings()
{
    m_boundPipeline = 0;
    m_boundLayout = 0;
    for (BoundSet& bound : m_boundSets)
        bound = BoundSet{};
    for (BoundVertexBuffer& bound : m_boundVertexBuffers)
        bound = BoundVertexBuffer{};
    m_vertexRequests = 0;
    m_boundIndexBuffer = 0;
    m_indexBuffer = 0;
    m_indexHandle = VK_NULL_HANDLE;
}

template <typename Base>
void VkRenderCommands<Base>::bindPipeline(VkPipeline pipeline, uint64_t serial, VkPipelineLayout layout,
                                          uint64_t layoutSerial)
{
    // Vulkan may disturb bound sets when the layout changes. Forgetting them makes the next
    // SetBindGroup record its bind even for the same group.
    if (layoutSerial != m_boundLayout)
        for (BoundSet& bound : m_boundSets)
            bound = BoundSet{};
    m_boundLayout = layoutSerial;
    m_layout = layout;
    // The layout is stored before this return because SetPipeline(nullptr) clears m_layout while
    // the command buffer keeps its pipeline. Setting the same pipeline again then records no bind
    // but still restores the layout.
    if (serial == m_boundPipeline)
        return;
    m_boundPipeline = serial;
    m_vk->CmdBindPipeline(m_commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
}

template <typename Base>
void VkRenderCommands<Base>::SetPipeline(RenderPipeline* pipeline)
{
    m_pipeline = static_cast<VkRenderPipelineImpl*>(pipeline);
    if (m_pipeline)
        bindPipeline(m_pipeline->handle(), m_pipeline->serial(), m_pipeline->vkLayout(), m_pipeline->layoutSerial());
    else
        m_layout = VK_NULL_HANDLE;
}

// Skips the bind when the slot already has the same group with equal offsets. The same group with
// offset 256 and then 512 is bound twice, since the offsets are part of the comparison.
template <typename Base>
void VkRenderCommands<Base>::SetBindGroup(uint32_t index, BindGroup* group, Span<const uint32_t> dynamicOffsets)
{
    if (!group || !m_layout)
        return;
    const uint64_t serial = static_cast<VkBindGroupImpl*>(group)->serial();
    const uint64_t offsetCount = dynamicOffsets.Size();
    // A tracked slot given more offsets than it can store is reset below, so that a later call
    // cannot match what the slot held before. Slots from kTrackedSets up are bound on every call.
    if (index < kTrackedSets && offsetCount <= BoundSet::kMaxOffsets)
    {
        BoundSet& bound = m_boundSets[index];
        if (bound.group == serial && bound.offsetCount == offsetCount &&
            std::equal(dynamicOffsets.begin(), dynamicOffsets.end(), bound.offsets))
            return;
        bound.group = serial;
        bound.offsetCount = uint32_t(offsetCount);
        std::copy(dynamicOffsets.begin(), dynamicOffsets.end(), bound.offsets);
    }
    else if (index < kTrackedSets)
        m_boundSets[index] = BoundSet{};
    bindGroup(*m_vk, m_commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, m_layout, index, group, dynamicOffsets);
}

template <typename Base>
void VkRenderCommands<Base>::SetPushConstants(ShaderStage stages, uint32_t offset, uint32_t size, const void* data)
{
    pushConstants(*m_vk, m_commandBuffer, m_layout, stages, offset, size, data);
}

// Notes what the next draw should read without binding it. Slots from kTrackedVertexBuffers up
// have no record and are bound at once.
template <typename Base>
void VkRenderCommands<Base>::SetVertexBuffer(uint32_t slot, Buffer* buffer, uint64_t offset)
{
    if (!buffer)
        return;
    const uint64_t serial = static_cast<VkBufferImpl*>(buffer)->serial();
    if (slot >= kTrackedVertexBuffers)
    {
        const VkBuffer handle = bufferHandle(buffer);
        m_vk->CmdBindVertexBuffers(m_commandBuffer, slot, 1, &handle, &offset);
        return;
    }
    BoundVertexBuffer& bound = m_boundVertexBuffers[slot];
    bound.buffer = serial;
    bound.handle = bufferHandle(buffer);
    bound.offset = offset;
    // buffer, handle and offset are the request; boundBuffer and boundOffset are what the command
    // buffer has. The slot's bit is set while the two differ: with 0 bound, asking for 256 sets
    // it, and asking for 0 again clears it.
    if (bound.boundBuffer == serial && bound.boundOffset == offset)
        m_vertexRequests &= ~(1u << slot);
    else
        m_vertexRequests |= 1u << slot;
}

// Brings the requested vertex buffers into effect for one draw. elementShift returns the number of
// elements the caller must add to its vertex offset, and is 0 when every stream is bound exactly
// where it was requested.
template <typename Base>
void VkRenderCommands<Base>::flushVertexBuffers(bool foldable, int64_t& elementShift)
{
    elementShift = 0;
    if (m_vertexRequests == 0)
        return;
    // Only the slots the pipeline reads need to be right for this draw; without a render
    // pipeline every request is bound as it is.
    const VkRenderPipelineImpl* pipeline = m_pipeline;
    const uint32_t slots = pipeline ? std::min(pipeline->vertexSlotCount(), kTrackedVertexBuffers) : kTrackedVertexBuffers;
    // A stride of 0 marks a stream that is not folded, and such a stream is bound at its exact
    // offset. Folding needs both a draw that can take the shift and a pipeline that allows it.
    const bool fold = foldable && pipeline && pipeline->foldsVertexOffset();
    const auto strideOf = [&](uint32_t s) -> uint64_t {
        return fold && m_boundVertexBuffers[s].buffer != 0 ? pipeline->foldStride(s) : 0;
    };
    if (fold)
    {
        // Every per-vertex stream as bound, when each requested start lies the same whole number
        // of elements past its bound one (never before it: the vertex index stays non-negative).
        int64_t shift = -1;
        // Here -1 means no stream seen yet and -2 means no common shift. With strides 12 and 32
        // both bound at 0, requests at 1200 and 3200 are each 100 elements on, so the shift is 100
        // and nothing is bound. A request at 3232 would be 101 elements on and give -2.
        for (uint32_t s = 0; s < slots && shift != -2; ++s)
        {
            const BoundVertexBuffer& b = m_boundVertexBuffers[s];
            const uint64_t stride = strideOf(s);
            if (stride == 0)
                continue;
            if (b.boundBuffer != b.buffer || b.offset < b.boundOffset || (b.offset - b.boundOffset) % stride != 0)
                shift = -2;
            else if (const int64_t q = int64_t((b.offset - b.boundOffset) / stride); shift == -1 || shift == q)
                shift = q;
            else
                shift = -2;
        }
        if (shift >= 0)
            elementShift = shift;
        else if (shift == -2)
        {
            // Rebind them as early in their buffers as a common element count allows, so that
            // the following draws of the same buffers reach their ranges by that count.
            uint64_t common = UINT64_MAX;
            // For offsets 1200 and 3232 with strides 12 and 32 the counts are 100 and 101, so
            // common is 100 and the streams are bound at 0 and 32. Later requests at 2400 and 6432
            // are then both 200 elements on and need no bind.
            for (uint32_t s = 0; s < slots; ++s)
                if (const uint64_t stride = strideOf(s); stride != 0)
                    common = std::min(common, m_boundVertexBuffers[s].offset / stride);
            // Vulkan's vertexOffset is a signed 32-bit value, so a larger count is given up and
            // the streams are bound exactly.
            elementShift = common > uint64_t(INT32_MAX) ? 0 : int64_t(common);
        }
    }
    for (uint32_t s = 0; s < slots; ++s)
    {
        BoundVertexBuffer& b = m_boundVertexBuffers[s];
        if (b.buffer == 0)
            continue;
        // This cannot wrap below zero: the shift is at most offset / stride for every folded
        // stream.
        const uint64_t target = b.offset - uint64_t(elementShift) * strideOf(s);
        if (b.boundBuffer == b.buffer && b.boundOffset == target)
            continue;
        m_vk->CmdBindVertexBuffers(m_commandBuffer, s, 1, &b.handle, &target);
        b.boundBuffer = b.buffer;
        b.boundOffset = target;
        // The bit stays set while the bound start differs from the requested one. The next draw
        // then comes back here, and one that cannot fold binds the exact offset.
        if (target == b.offset)
            m_vertexRequests &= ~(1u << s);
        else
            m_vertexRequests |= 1u << s;
    }
}

// Only notes the request; flushIndexBuffer binds it at the next indexed draw. A nonzero format
// value selects 32-bit indices.
template <typename Base>
void VkRenderCommands<Base>::SetIndexBuffer(Buffer* buffer, IndexFormat format, uint64_t offset)
{
    if (!buffer)
        return;
    m_indexBuffer = static_cast<VkBufferImpl*>(buffer)->serial();
    m_indexHandle = bufferHandle(buffer);
    m_indexOffset = offset;
    m_indexType = uint32_t(format) != 0 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16;
}

// Binds the index buffer if needed and returns the first index to draw with. When foldable, the
// byte offset moves into that index: 16-bit indices at offset 600 with firstIndex 6 are bound at 0
// and drawn from 6 + 300 = 306. Without an index buffer it binds nothing.
template <typename Base>
uint32_t VkRenderCommands<Base>::flushIndexBuffer(bool foldable, uint32_t firstIndex)
{
    if (m_indexBuffer == 0)
        return firstIndex;
    const uint64_t indexSize = m_indexType == VK_INDEX_TYPE_UINT32 ? 4 : 2;
    if (foldable)
    {
        const bool sameBuffer = m_indexBuffer == m_boundIndexBuffer && m_indexType == m_boundIndexType;
        if (!sameBuffer || m_indexOffset < m_boundIndexOffset || (m_indexOffset - m_boundIndexOffset) % indexSize != 0)
        {
            // Starting at 0 lets any later aligned offset in this buffer be reached by index
            // alone. An offset that is not a multiple of the index size can only be reached by
            // binding it.
            const uint64_t start = m_indexOffset % indexSize == 0 ? 0 : m_indexOffset;
            m_vk->CmdBindIndexBuffer(m_commandBuffer, m_indexHandle, start, m_indexType);
            m_boundIndexBuffer = m_indexBuffer;
            m_boundIndexOffset = start;
            m_boundIndexType = m_indexType;
        }
        const uint64_t first = uint64_t(firstIndex) + (m_indexOffset - m_boundIndexOffset) / indexSize;
        // A sum past 32 bits does not fit firstIndex, so the code falls through to an exact bind.
        if (first <= UINT32_MAX)
            return uint32_t(first);
    }
    if (m_indexBuffer != m_boundIndexBuffer || m_indexType != m_boundIndexType || m_indexOffset != m_boundIndexOffset)
    {
        m_vk->CmdBindIndexBuffer(m_commandBuffer, m_indexHandle, m_indexOffset, m_indexType);
        m_boundIndexBuffer = m_indexBuffer;
        m_boundIndexOffset = m_indexOffset;
        m_boundIndexType = m_indexType;
    }
    return firstIndex;
}

template <typename Base>
void VkRenderCommands<Base>::Draw(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                                   uint32_t firstInstance)
{
    // Not folded: the streams are bound at their requested offsets, so shift stays 0 and
    // firstVertex passes unchanged.
    int64_t shift = 0;
    flushVertexBuffers(false, shift);
    m_vk->CmdDraw(m_commandBuffer, vertexCount, instanceCount, firstVertex, firstInstance);
}

template <typename Base>
void VkRenderCommands<Base>::DrawIndexed(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
                                          int32_t baseVertex, uint32_t firstInstance)
{
    int64_t shift = 0;
    flushVertexBuffers(true, shift);
    int64_t vertexOffset = int64_t(baseVertex) + shift;
    // With baseVertex 10 and a shift of 100 the draw uses 110. If the sum leaves the 32-bit range,
    // the second flush binds the exact offsets and baseVertex is used alone. That flush does find
    // work, because a nonzero shift leaves request bits set.
    if (vertexOffset < INT32_MIN || vertexOffset > INT32_MAX)
    {
        flushVertexBuffers(false, shift);
        vertexOffset = baseVertex;
    }
    firstIndex = flushIndexBuffer(true, firstIndex);
    m_vk->CmdDrawIndexed(m_commandBuffer, indexCount, instanceCount, firstIndex, int32_t(vertexOffset), firstInstance);
}

template <typename Base>
void VkRenderCommands<Base>::DrawIndirect(Buffer* args, uint64_t offset, uint32_t drawCount, uint32_t stride)
{
    // The GPU reads the vertex offset from args, so no shift could be added here and the streams
    // are bound exactly. A stride of 0 means packed commands of four 32-bit values, 16 bytes.
    int64_t shift = 0;
    flushVertexBuffers(false, shift);
    if (args)
        m_vk->CmdDrawIndirect(m_commandBuffer, bufferHandle(args), offset, drawCount, stride ? stride : 16);
}

template <typename Base>
void VkRenderCommands<Base>::DrawIndexedIndirect(Buffer* args, uint64_t offset, uint32_t drawCount, uint32_t stride)
{
    int64_t shift = 0;
    flushVertexBuffers(false, shift);
    // The first index also comes from args, so the buffer is bound at its exact offset and the
    // returned index has no use. Packed commands here are five 32-bit values, 20 bytes.
    flushIndexBuffer(false, 0);
    if (args)
        m_vk->CmdDrawIndexedIndirect(m_commandBuffer, bufferHandle(args), offset, drawCount, stride ? stride : 20);
}

// The template's members are defined in this source file, so both encoder variants are
// instantiated here for other files to link against. A new base type needs its own line.
template class VkRenderCommands<RenderPassEncoder>;
template class VkRenderCommands<RenderBundleEncoder>;

// With y 0 and height 720 the origin becomes 720 and the height -720, covering the same rows. The
// device's NeedsClipSpaceYFlip returns false to match: a second flip in the shaders would turn the
// image over.
void VkRenderPassEncoderImpl::SetViewport(float x, float y, float width, float height, float minDepth,
                                          float maxDepth)
{
    // A negative height turns Vulkan's upward y into the RHI's downward one.
    const VkViewport viewport{x, y + height, width, -height, minDepth, maxDepth};
    m_vk->CmdSetViewport(m_commandBuffer, 0, 1, &viewport);
}

// Vulkan scissors already count rows from the top, so nothing is flipped here.
void VkRenderPassEncoderImpl::SetScissor(int32_t x, int32_t y, uint32_t width, uint32_t height)
{
    const VkRect2D scissor{{x, y}, {width, height}};
    m_vk->CmdSetScissor(m_commandBuffer, 0, 1, &scissor);
}

void VkRenderPassEncoderImpl::SetBlendConstant(float r, float g, float b, float a)
{
    const float constants[4] = {r, g, b, a};
    m_vk->CmdSetBlendConstants(m_commandBuffer, constants);
}

void VkRenderPassEncoderImpl::SetStencilReference(uint32_t reference)
{
    m_vk->CmdSetStencilReference(m_commandBuffer, VK_STENCIL_FACE_FRONT_AND_BACK, reference);
}

void VkRenderPassEncoderImpl::ExecuteBundles(Span<RenderBundle* const> bundles)
{
    if (bundles.Size() == 0)
        return;
    // In runs of a fixed size, so that running bundles allocates nothing; consecutive calls run
    // the buffers in the same order as one would.
    constexpr uint64_t kRun = 16;
    VkCommandBuffer handles[kRun];
    // Forty bundles run as 16, 16 and 8.
    for (uint64_t first = 0; first < bundles.Size(); first += kRun)
    {
        const uint64_t count = bundles.Size() - first < kRun ? bundles.Size() - first : kRun;
        for (uint64_t i = 0; i < count; ++i)
            handles[i] = static_cast<VkRenderBundleImpl*>(bundles[first + i])->handle;
        m_vk->CmdExecuteCommands(m_commandBuffer, uint32_t(count), handles);
    }
    // Vulkan leaves the primary's bound state undefined after secondary command buffers run.
    // Pipeline, groups and buffers have to be set again before another draw, and each is then
    // recorded.
    forgetBindings();
}

// Bottom of pipe: the time is written once the commands before it have finished.
void VkRenderPassEncoderImpl::WriteTimestamp(QuerySet* set, uint32_t index)
{
    writeTimestamp(*m_vk, m_commandBuffer, set, index, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
}

void VkRenderPassEncoderImpl::BeginOcclusionQuery(QuerySet* set, uint32_t index)
{
    // Without the precise flag, Vulkan promises only zero or nonzero, not an exact sample count.
    if (set)
        m_vk->CmdBeginQuery(m_commandBuffer, static_cast<VkQuerySetImpl*>(set)->handle(), index, 0);
}

void VkRenderPassEncoderImpl::EndOcclusionQuery(QuerySet* set, uint32_t index)
{
    if (set)
        m_vk->CmdEndQuery(m_commandBuffer, static_cast<VkQuerySetImpl*>(set)->handle(), index);
}

void VkRenderPassEncoderImpl::End()
{
    m_vk->CmdEndRendering(m_commandBuffer);
    // With the layout gone, bind groups and push constants set after the end are ignored.
    m_pipeline = nullptr;
    m_layout = VK_NULL_HANDLE;
    forgetBindings();
}

// ---- Render bundle --------------------------------------------------------------------------------

RenderBundle* VkRenderBundleEncoderImpl::Finish()
{
    // Ends the command buffer on the first call only; later calls return the same bundle. It is a
    // member of the encoder, so the pointer is valid only as long as the encoder is.
    if (!m_finished)
    {
        m_vk->EndCommandBuffer(m_commandBuffer);
        m_bundle.handle = m_commandBuffer;
        m_finished = true;
    }
    return &m_bundle;
}

// ---- Compute pass ---------------------------------------------------------------------------------

void VkComputePassEncoderImpl::SetPipeline(ComputePipeline* pipeline)
{
    // Every non-null pipeline is bound, with no check for repeats. Null records nothing and makes
    // SetBindGroup and SetPushConstants do nothing until a pipeline is set.
    m_pipeline = static_cast<VkComputePipelineImpl*>(pipeline);
    if (m_pipeline)
        m_vk->CmdBindPipeline(m_commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, m_pipeline->handle());
}

void VkComputePassEncoderImpl::SetBindGroup(uint32_t index, BindGroup* group, Span<const uint32_t> dynamicOffsets)
{
    if (m_pipeline)
        bindGroup(*m_vk, m_commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, m_pipeline->vkLayout(), index, group,
                  dynamicOffsets);
}

void VkComputePassEncoderImpl::SetPushConstants(ShaderStage stages, uint32_t offset, uint32_t size, const void* data)
{
    if (m_pipeline)
        pushConstants(*m_vk, m_commandBuffer, m_pipeline->vkLayout(), stages, offset, size, data);
}

void VkComputePassEncoderImpl::Dispatch(uint32_t x, uint32_t y, uint32_t z)
{
    m_vk->CmdDispatch(m_commandBuffer, x, y, z);
}

void VkComputePassEncoderImpl::DispatchIndirect(Buffer* args, uint64_t offset)
{
    if (args)
        m_vk->CmdDispatchIndirect(m_commandBuffer, bufferHandle(args), offset);
}

// Makes shader writes of earlier dispatches visible to the shader reads and writes of later ones.
// It covers the compute stage alone: indirect arguments or graphics reads need a barrier of their
// own, and image layouts do not change.
void VkComputePassEncoderImpl::ComputeBarrier()
{
    VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    barrier.srcAccessMask = VK_ACCESS_2_SHADER_WRITE_BIT;
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    barrier.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT;
    VkDependencyInfo info{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    info.memoryBarrierCount = 1;
    info.pMemoryBarriers = &barrier;
    m_vk->CmdPipelineBarrier2(m_commandBuffer, &info);
}

void VkComputePassEncoderImpl::WriteTimestamp(QuerySet* set, uint32_t index)
{
    // Waits for earlier compute work only, unlike the render pass version.
    writeTimestamp(*m_vk, m_commandBuffer, set, index, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
}

// Vulkan has no command that ends a compute pass, so only the encoder's own state is cleared.
void VkComputePassEncoderImpl::End()
{
    m_pipeline = nullptr;
}

} // namespace foundation::rhi::vulkan
