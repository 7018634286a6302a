/*
 * Records GPU work into Vulkan command buffers and recycles the memory behind it. A pool hands out
 * an encoder around a begun primary buffer; the encoder translates barriers, copies, mip
 * generation, queries and labels into commands, and Finish ends the buffer and gives the pool a
 * wrapper to track. Buffers, wrappers and encoder storage go onto spare lists, and a pool Reset
 * makes the recorded buffers available again in one step. Texture layouts are tracked on the
 * texture while recording, so barriers depend on the order in which commands are recorded. Copies
 * expect their images to be in the transfer layouts already.
 */
#include "Foundation/RhiVulkan/Commands.h"

#include "Foundation/RhiVulkan/Adapter.h"
#include "Foundation/RhiVulkan/Barriers.h"
#include "Foundation/RhiVulkan/Device.h"
#include "Foundation/RhiVulkan/Resources.h"

#include <algorithm>
#include <cstring>

namespace foundation::rhi::vulkan {

namespace {

// Describes one mip of one array layer for a copy in either direction. The same region serves both
// ways except for the image height, which depends on intoTexture.
VkBufferImageCopy bufferImageRegion(const VkTextureImpl* texture, const BufferTextureCopyRegion& region,
                                    bool intoTexture)
{
    // A format whose table entry has no texel size also gets a row length of 0 below. Vulkan reads
    // 0 in either field as tightly packed to the image extent, so an upload of such a format
    // ignores both the caller's pitch and its row count, while a readback still passes
    // rowsPerImage on.
    const bool packed = texelBytes(texture->desc.format) != 0;
    VkBufferImageCopy copy{};
    copy.bufferOffset = region.bufferOffset;
    copy.bufferRowLength = bufferRowLength(texture->desc.format, region.bytesPerRow);
    copy.bufferImageHeight = packed || !intoTexture ? region.rowsPerImage : 0;
    copy.imageSubresource = {aspectOf(texture->desc.format), region.mipLevel, region.arrayLayer, 1};
    copy.imageOffset = {int32_t(region.originX), int32_t(region.originY), int32_t(region.originZ)};
    copy.imageExtent = {region.width, region.height, region.depth};
    return copy;
}

// Exclusive end of a mip or layer range, clamped to what the texture has. With a total of 4, base
// 1 and count 2 give 3, while base 2 and count 3 give 4. A base past the total also yields the
// total, so a loop from base to the end runs zero times.
uint32_t rangeEnd(uint32_t base, uint32_t count, uint32_t total)
{
    // The sum is widened to 64 bits because a huge count would wrap in 32 bits and pass for a
    // small range.
    return (count == kAllMipLevels || uint64_t(base) + count > total) ? total : base + count;
}

// Image barriers for one texture transition. Subresources of the range whose recorded layouts
// differ need barriers of their own: a single barrier would take the first one's layout as the
// old layout of all, and a subresource left elsewhere would be transitioned from the wrong layout.
// Each layer's mips are split into runs of equal old layout; a texture without per-subresource
// records takes one barrier.
void appendTextureBarriers(core::Array<VkImageMemoryBarrier2>& out, const TextureBarrier& barrier, QueueType queue)
{
    // The queue type takes part in the lookup because the stages a barrier may name depend on what
    // the queue supports.
    const StateMasks src = stateMasks(barrier.before, queue);
    const StateMasks dst = stateMasks(barrier.after, queue);
    auto* texture = static_cast<VkTextureImpl*>(barrier.texture);
    const TextureFormat format = texture ? texture->desc.format : TextureFormat::Undefined;
    // Template for the barriers of this transition: destination scope, new layout and image are
    // common to them, while push fills in the old layout, the range and the source scope.
    VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    b.dstStageMask = dst.stages;
    b.dstAccessMask = dst.access;
    b.newLayout = stateLayout(barrier.after, format);
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = texture ? texture->handle() : VK_NULL_HANDLE;
    b.subresourceRange = {texture ? aspectOf(format) : VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT),
                          barrier.baseMipLevel, barrier.mipLevelCount, barrier.baseArrayLayer,
                          barrier.arrayLayerCount};
    // Works on a copy of the template, so the source stages changed for one run's old layout do
    // not leak into the next run's barrier.
    const auto push = [&](VkImageLayout oldLayout, VkImageSubresourceRange range) {
        VkImageMemoryBarrier2 one = b;
        one.oldLayout = oldLayout;
        one.subresourceRange = range;
        one.srcStageMask = src.stages;
        one.srcAccessMask = src.access;
        if (oldLayout == VK_IMAGE_LAYOUT_UNDEFINED)
        {
            // Nothing to preserve, so nothing to wait for.
            one.srcStageMask = VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT;
            one.srcAccessMask = VK_ACCESS_2_NONE;
        }
        // A swap-chain image is handed over by a semaphore waited on at colour-attachment output:
        // the transition away from its acquired state must come after that wait, so its first
        // scope includes the stage.
        if (texture && !texture->ownsImage() &&
            (oldLayout == VK_IMAGE_LAYOUT_UNDEFINED || oldLayout == VK_IMAGE_LAYOUT_PRESENT_SRC_KHR))
            one.srcStageMask |= VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
        out.PushBack(one);
    };
    if (!texture)
    {
        // Without a texture there is no recorded layout to consult, so the old layout has to come
        // from the caller's stated state.
        push(stateLayout(barrier.before, format), b.subresourceRange);
        return;
    }
    // The old layout is the one recorded on the texture, not the one implied by barrier.before;
    // the before state only supplies the stages and accesses to wait for.
    if (!texture->hasSubresourceLayouts())
        push(texture->layout, b.subresourceRange);
    else
    {
        const uint32_t mipEnd = rangeEnd(barrier.baseMipLevel, barrier.mipLevelCount, texture->desc.mipLevels);
        const uint32_t layerEnd =
            rangeEnd(barrier.baseArrayLayer, barrier.arrayLayerCount, std::max(texture->desc.arrayLayers, 1u));
        // For one layer with four mips recorded as A, A, B, B, the first pass pushes mips 0 to 1
        // with old layout A and the second pushes mips 2 to 3 with B. Runs do not span layers, so
        // two such layers give four barriers.
        for (uint32_t layer = barrier.baseArrayLayer; layer < layerEnd; ++layer)
            for (uint32_t mip = barrier.baseMipLevel; mip < mipEnd;)
            {
                const VkImageLayout old = texture->getSubresourceLayout(mip, layer);
                uint32_t runEnd = mip + 1;
                while (runEnd < mipEnd && texture->getSubresourceLayout(runEnd, layer) == old)
                    ++runEnd;
                push(old, {b.subresourceRange.aspectMask, mip, runEnd - mip, layer, 1});
                mip = runEnd;
            }
    }
    // The record changes as soon as the barrier is recorded, not when the GPU executes it. Later
    // barriers take their old layout from here, so command buffers touching the same texture must
    // be submitted in the order they were recorded. This must also stay after the loop, which
    // still reads the old layouts.
    texture->setSubresourceLayout(barrier.baseMipLevel, barrier.mipLevelCount, barrier.baseArrayLayer,
                                  barrier.arrayLayerCount, b.newLayout);
}

} // namespace

// Bytes per texel as given by the format table, or 0 when the format has no entry or its entry
// says 0. Callers take 0 to mean that a byte pitch cannot be turned into texels.
uint32_t texelBytes(TextureFormat format)
{
    const uint32_t value = uint32_t(format);
    // Values outside 1 to 45 never reach the switch. A format added with a higher value would
    // report 0 until this bound is raised with it.
    if (value < 1 || value > 45)
        return 0;
    switch (format)
    {
#define RHI_X(name, v, bytes, bw, bh, depth, stencil)                                                                 \
    case TextureFormat::name: return bytes;
        RHI_TEXTURE_FORMATS(RHI_X)
#undef RHI_X
    }
    return 0;
}

// Converts a pitch in bytes to the texels Vulkan expects in bufferRowLength. The result is 0,
// meaning tightly packed, for a format without a texel size and also for a pitch of 0.
uint32_t bufferRowLength(TextureFormat format, uint32_t bytesPerRow)
{
    uint32_t bytes = texelBytes(format);
    if (bytes == 0)
        return 0;
    uint32_t shift = 0;
    // Counts the halvings down to 1, which is the base-2 logarithm of a power-of-two texel size.
    // For 4 bytes the shift is 2, so a pitch of 1024 bytes becomes 256 texels.
    while (bytes > 1)
    {
        bytes >>= 1;
        ++shift;
    }
    return bytesPerRow >> shift;
}

// ---- Pool -----------------------------------------------------------------------------------------

int VkCommandPoolImpl::init(VkDevice device, VkAdapterImpl* adapter, QueueType type, core::IAllocator& allocator)
{
    m_device = device;
    m_allocator = &allocator;
    // m_owner is dereferenced here, so it must be set before init is called. The entry points are
    // kept by pointer and have to outlive the pool.
    m_functions = &m_owner->commandFunctions();
    const int family = adapter->findQueueFamily(type);
    // A negative index means the adapter has no family for this queue type; the pool then fails
    // with 1, as it does when Vulkan refuses to create it.
    if (family < 0)
        return 1;
    m_family = uint32_t(family);
    m_queueType = type;
    VkCommandPoolCreateInfo info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Only the transient flag is set. Without the flag for resetting single buffers, a buffer can
    // be recorded again only after the whole pool is reset, and the free and abandoned lists are
    // built around that.
    info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    info.queueFamilyIndex = m_family;
    return vkCreateCommandPool(device, &info, nullptr, &m_pool) == VK_SUCCESS ? 0 : 1;
}

// Releases what the pool owns, after which pointers it handed out are dead. The GPU must have
// finished with its command buffers, since destroying the pool frees them.
void VkCommandPoolImpl::cleanup()
{
    for (VkCommandBufferImpl* commandBuffer : m_finished)
        if (commandBuffer)
            m_allocator->Delete(commandBuffer);
    m_finished.Destroy();
    for (VkCommandBufferImpl* commandBuffer : m_spareCommandBuffers)
        m_allocator->Delete(commandBuffer);
    m_spareCommandBuffers.Destroy();
    for (VkRenderBundleEncoderImpl* encoder : m_bundleEncoders)
        if (encoder)
            m_allocator->Delete(encoder);
    m_bundleEncoders.Destroy();
    // These entries are raw storage whose objects were already destructed when they were put on
    // the list, so the memory is freed without running a destructor again. The same holds for the
    // spare encoders below.
    for (void* memory : m_spareBundleEncoders)
        m_allocator->Free(memory);
    m_spareBundleEncoders.Destroy();
    for (void* memory : m_spareEncoders)
        m_allocator->Free(memory);
    m_spareEncoders.Destroy();
    m_barrierScratch.memory.Destroy();
    m_barrierScratch.buffers.Destroy();
    m_barrierScratch.images.Destroy();
    // The lists from here on hold bare Vulkan handles. The buffers behind them are freed together
    // with the pool, so dropping the handles is enough.
    m_freePrimary.Destroy();
    m_abandoned.Destroy();
    m_freeSecondary.Destroy();
    m_secondaryInUse.Destroy();
    if (m_pool)
        vkDestroyCommandPool(m_device, m_pool, nullptr);
    m_pool = VK_NULL_HANDLE;
}

// Returns a null handle on failure, which both callers test for. The new buffer belongs to m_pool
// and is not tracked here; the caller has to put it on a list for it to be reused.
VkCommandBuffer VkCommandPoolImpl::allocate(VkCommandBufferLevel level)
{
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    info.commandPool = m_pool;
    info.level = level;
    info.commandBufferCount = 1;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    return m_functions->AllocateCommandBuffers(m_device, &info, &commandBuffer) == VK_SUCCESS ? commandBuffer : VK_NULL_HANDLE;
}

// Prefers a recycled buffer and allocates only when none is free. The buffer is listed as in use
// at once, so Reset reclaims it even if the caller fails afterwards.
VkCommandBuffer VkCommandPoolImpl::acquireSecondary()
{
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    if (!m_freeSecondary.IsEmpty())
    {
        commandBuffer = m_freeSecondary.Back();
        m_freeSecondary.PopBack();
    }
    else if (!(commandBuffer = allocate(VK_COMMAND_BUFFER_LEVEL_SECONDARY)))
        return VK_NULL_HANDLE;
    m_secondaryInUse.PushBack(commandBuffer);
    return commandBuffer;
}

// Gives back an encoder whose command buffer is already recording, or 1 with out left null.
// Buffers on the free list need no reset of their own, because they get there only through Reset,
// which resets the whole pool.
int VkCommandPoolImpl::CreateEncoder(CommandEncoder*& out)
{
    out = nullptr;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    if (!m_freePrimary.IsEmpty())
    {
        commandBuffer = m_freePrimary.Back();
        m_freePrimary.PopBack();
    }
    else if (!(commandBuffer = allocate(VK_COMMAND_BUFFER_LEVEL_PRIMARY)))
        return 1;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    m_functions->BeginCommandBuffer(commandBuffer, &begin);
    void* memory = takeSpare(m_spareEncoders, sizeof(VkCommandEncoderImpl), alignof(VkCommandEncoderImpl));
    if (!memory)
    {
        // The buffer has already been begun, so it cannot go straight back on the free list; it
        // waits with the abandoned ones for the next Reset.
        releaseUnfinished(commandBuffer);
        return 1;
    }
    out = ::new (memory) VkCommandEncoderImpl(commandBuffer, m_device, this, *m_allocator);
    return 0;
}

// Destructs the encoder but keeps its storage for the next CreateEncoder. The caller's pointer is
// cleared, so a second call with it does nothing. An encoder must be destroyed before its pool,
// which its destructor may call into.
void VkCommandPoolImpl::DestroyEncoder(CommandEncoder*& encoder)
{
    if (!encoder)
        return;
    auto* impl = static_cast<VkCommandEncoderImpl*>(encoder);
    impl->~VkCommandEncoderImpl();
    m_spareEncoders.PushBack(impl);
    encoder = nullptr;
}

// Hands out storage without constructing anything in it. Size and alignment matter only for a
// fresh allocation, so one list must hold blocks for a single type. The result is null when the
// allocator has nothing to give.
void* VkCommandPoolImpl::takeSpare(core::Array<void*>& spare, uint64_t size, uint64_t alignment)
{
    if (spare.IsEmpty())
        return m_allocator->Allocate(size, alignment);
    void* memory = spare.Back();
    spare.PopBack();
    return memory;
}

VkCommandBufferImpl* VkCommandPoolImpl::newCommandBufferObject()
{
    if (m_spareCommandBuffers.IsEmpty())
        return m_allocator->New<VkCommandBufferImpl>();
    VkCommandBufferImpl* commandBuffer = m_spareCommandBuffers.Back();
    m_spareCommandBuffers.PopBack();
    // A recycled wrapper still carries the handle of its previous recording, so it is cleared
    // until Finish stores the new one.
    commandBuffer->handle = VK_NULL_HANDLE;
    return commandBuffer;
}

// Takes back a begun buffer that will not be submitted, either from an encoder destroyed without
// Finish or from a failed CreateEncoder.
void VkCommandPoolImpl::releaseUnfinished(VkCommandBuffer commandBuffer)
{
    // Without the per-buffer reset flag a buffer is begun again only after the pool's reset, so it
    // is ended now and joins the free list at the next Reset.
    m_functions->EndCommandBuffer(commandBuffer);
    m_abandoned.PushBack(commandBuffer);
}

// Returns everything handed out since the last Reset to the free lists. The GPU must be done with
// the pool's buffers. Wrappers from Finish and bundle encoders become invalid for the caller,
// because their memory is given to later recordings. The result is the VkResult as an int, so 0 is
// success.
int VkCommandPoolImpl::Reset()
{
    for (VkCommandBufferImpl* commandBuffer : m_finished)
    {
        m_freePrimary.PushBack(commandBuffer->handle);
        m_spareCommandBuffers.PushBack(commandBuffer);
    }
    m_finished.Clear();
    for (VkCommandBuffer commandBuffer : m_abandoned)
        m_freePrimary.PushBack(commandBuffer);
    m_abandoned.Clear();
    for (VkRenderBundleEncoderImpl* encoder : m_bundleEncoders)
        if (encoder)
        {
            // Bundle encoders have no destroy call of their own here; their lifetime ends at this
            // point and only the storage is kept.
            encoder->~VkRenderBundleEncoderImpl();
            m_spareBundleEncoders.PushBack(encoder);
        }
    m_bundleEncoders.Clear();
    for (VkCommandBuffer commandBuffer : m_secondaryInUse)
        m_freeSecondary.PushBack(commandBuffer);
    m_secondaryInUse.Clear();
    return int(m_functions->ResetCommandPool(m_device, m_pool, 0));
}

// Opens a secondary buffer for draws that a render pass executes later. The encoder stays owned by
// the pool until Reset, and a null result means an empty rectangle or a failed allocation.
RenderBundleEncoder* VkCommandPoolImpl::CreateRenderBundleEncoder(const RenderBundleDesc& desc)
{
    // A secondary command buffer inherits no viewport or scissor from the pass that runs it, so a
    // bundle must set its own; without a rectangle its draws would use undefined state.
    if (desc.width == 0 || desc.height == 0)
        return nullptr;
    const VkCommandBuffer commandBuffer = acquireSecondary();
    if (!commandBuffer)
        return nullptr;
    VkFormat colorFormats[MaxColorAttachments] = {};
    // Formats beyond MaxColorAttachments are dropped, which keeps the loop inside the fixed array.
    const uint32_t colorCount = std::min<uint32_t>(desc.colorFormatCount, MaxColorAttachments);
    for (uint32_t i = 0; i < colorCount; ++i)
        colorFormats[i] = toVkFormat(desc.colorFormats[i]);
    // With dynamic rendering there is no render pass object to inherit from, so the attachment
    // formats and sample count are stated here. They must match those of the pass that executes
    // the bundle.
    VkCommandBufferInheritanceRenderingInfo rendering{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_RENDERING_INFO};
    rendering.colorAttachmentCount = colorCount;
    rendering.pColorAttachmentFormats = colorFormats;
    if (desc.depthStencilFormat != TextureFormat::Undefined)
    {
        rendering.depthAttachmentFormat = toVkFormat(desc.depthStencilFormat);
        // A combined format is named for both attachments; a depth-only one leaves the stencil
        // format undefined.
        if (aspectOf(desc.depthStencilFormat) & VK_IMAGE_ASPECT_STENCIL_BIT)
            rendering.stencilAttachmentFormat = rendering.depthAttachmentFormat;
    }
    rendering.rasterizationSamples = VkSampleCountFlagBits(desc.sampleCount ? desc.sampleCount : 1);
    VkCommandBufferInheritanceInfo inheritance{VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO};
    inheritance.pNext = &rendering;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    // The continue flag declares that the buffer runs entirely inside a render pass, and it is
    // what makes Vulkan take the inherited rendering info into account.
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT | VK_COMMAND_BUFFER_USAGE_RENDER_PASS_CONTINUE_BIT;
    begin.pInheritanceInfo = &inheritance;
    m_functions->BeginCommandBuffer(commandBuffer, &begin);
    // The negative height flips Y so that clip-space +1 is at the top. For a rectangle at 0, 0 of
    // 800 by 600, the viewport starts at y 600 with height -600, and clip y +1 lands on row 0. The
    // scissor is not flipped and keeps the plain rectangle.
    const VkViewport viewport{float(desc.x), float(desc.y) + float(desc.height), float(desc.width),
                              -float(desc.height), 0.0f, 1.0f};
    m_functions->CmdSetViewport(commandBuffer, 0, 1, &viewport);
    const VkRect2D scissor{{desc.x, desc.y}, {desc.width, desc.height}};
    m_functions->CmdSetScissor(commandBuffer, 0, 1, &scissor);
    void* memory =
        takeSpare(m_spareBundleEncoders, sizeof(VkRenderBundleEncoderImpl), alignof(VkRenderBundleEncoderImpl));
    // The secondary buffer stays in use until Reset, which takes it back with the others.
    if (!memory)
        return nullptr;
    auto* encoder = ::new (memory) VkRenderBundleEncoderImpl(commandBuffer, m_functions);
    // Listed so that Reset can destruct it and recycle its storage.
    m_bundleEncoders.PushBack(encoder);
    return encoder;
}

// ---- Encoder --------------------------------------------------------------------------------------

VkCommandEncoderImpl::VkCommandEncoderImpl(VkCommandBuffer commandBuffer, VkDevice device, VkCommandPoolImpl* pool,
                                           core::IAllocator& allocator)
    : m_commandBuffer(commandBuffer), m_device(device), m_pool(pool), m_vk(&pool->functions()),
      m_allocator(allocator), m_renderPass(commandBuffer, m_vk), m_computePass(commandBuffer, m_vk)
{
    // Both pass encoders were built from m_vk in the initialiser list. Members initialise in
    // declaration order, so m_vk must stay declared ahead of them in the class.
    m_renderPass.setDevice(device);
}

// An encoder dropped before Finish still holds a recording buffer, which goes back to the pool
// here instead of being lost to reuse.
VkCommandEncoderImpl::~VkCommandEncoderImpl()
{
    if (!m_finished)
        m_pool->releaseUnfinished(m_commandBuffer);
}

// The returned pass encoder is a member that is reused for each pass, so the pointer lives as long
// as this encoder and only one render pass can be open at a time.
RenderPassEncoder* VkCommandEncoderImpl::BeginRenderPass(const RenderPassDesc& desc)
{
    m_renderPass.begin(desc);
    return &m_renderPass;
}

// Vulkan has no begin command for compute work, so nothing is recorded and the label is ignored.
ComputePassEncoder* VkCommandEncoderImpl::BeginComputePass(core::StringView)
{
    return &m_computePass;
}

RenderBundleEncoder* VkCommandEncoderImpl::CreateRenderBundleEncoder(const RenderBundleDesc& desc)
{
    return m_pool->CreateRenderBundleEncoder(desc);
}

// Translates the whole group and records it as a single pipeline barrier. The arrays are scratch
// space shared by the pool's encoders, so two encoders of one pool must not call this at the same
// time.
void VkCommandEncoderImpl::Barrier(const BarrierGroup& group)
{
    const QueueType queue = m_pool->queueType();
    VkCommandPoolImpl::BarrierScratch& scratch = m_pool->barrierScratch();
    core::Array<VkMemoryBarrier2>& memory = scratch.memory;
    core::Array<VkBufferMemoryBarrier2>& buffers = scratch.buffers;
    core::Array<VkImageMemoryBarrier2>& images = scratch.images;
    // The scratch still holds the previous call's barriers, which would otherwise be recorded
    // again.
    memory.Clear();
    buffers.Clear();
    images.Clear();
    memory.Reserve(group.memory.Size());
    buffers.Reserve(group.buffers.Size());
    // One slot per texture is only a starting size, since a texture with mixed layouts can append
    // several barriers.
    images.Reserve(group.textures.Size());
    for (const MemoryBarrier& m : group.memory)
    {
        const StateMasks src = stateMasks(m.before, queue);
        const StateMasks dst = stateMasks(m.after, queue);
        memory.PushBack({VK_STRUCTURE_TYPE_MEMORY_BARRIER_2, nullptr, src.stages, src.access, dst.stages, dst.access});
    }
    for (const BufferBarrier& bb : group.buffers)
    {
        const StateMasks src = stateMasks(bb.before, queue);
        const StateMasks dst = stateMasks(bb.after, queue);
        VkBufferMemoryBarrier2 b{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2};
        b.srcStageMask = src.stages;
        b.srcAccessMask = src.access;
        b.dstStageMask = dst.stages;
        b.dstAccessMask = dst.access;
        // Ignored family indices mean that no queue ownership is transferred; the barrier only
        // orders and makes memory visible.
        b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.buffer = bb.buffer ? static_cast<VkBufferImpl*>(bb.buffer)->handle() : VK_NULL_HANDLE;
        b.offset = bb.offset;
        b.size = bb.size;
        buffers.PushBack(b);
    }
    for (const TextureBarrier& tb : group.textures)
        appendTextureBarriers(images, tb, queue);
    // The array pointers are taken only after the last push, because growing an array may move its
    // storage.
    VkDependencyInfo info{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    info.memoryBarrierCount = uint32_t(memory.Size());
    info.pMemoryBarriers = memory.Data();
    info.bufferMemoryBarrierCount = uint32_t(buffers.Size());
    info.pBufferMemoryBarriers = buffers.Data();
    info.imageMemoryBarrierCount = uint32_t(images.Size());
    info.pImageMemoryBarriers = images.Data();
    m_vk->CmdPipelineBarrier2(m_commandBuffer, &info);
}

// Like the other copies, records nothing when either resource is null. Ordering against earlier
// writes is left to the caller's barriers.
void VkCommandEncoderImpl::CopyBufferToBuffer(Buffer* src, uint64_t srcOffset, Buffer* dst, uint64_t dstOffset,
                                              uint64_t size)
{
    if (!src || !dst)
        return;
    const VkBufferCopy region{srcOffset, dstOffset, size};
    m_vk->CmdCopyBuffer(m_commandBuffer, static_cast<VkBufferImpl*>(src)->handle(),
                    static_cast<VkBufferImpl*>(dst)->handle(), 1, &region);
}

// The layout passed to Vulkan is fixed, not looked up, so the caller must have moved the
// subresource to the transfer destination layout first. CopyTextureToBuffer expects the transfer
// source layout in the same way.
void VkCommandEncoderImpl::CopyBufferToTexture(Buffer* src, Texture* dst, const BufferTextureCopyRegion& region)
{
    if (!src || !dst)
        return;
    auto* texture = static_cast<VkTextureImpl*>(dst);
    const VkBufferImageCopy copy = bufferImageRegion(texture, region, true);
    m_vk->CmdCopyBufferToImage(m_commandBuffer, static_cast<VkBufferImpl*>(src)->handle(), texture->handle(),
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
}

void VkCommandEncoderImpl::CopyTextureToBuffer(Texture* src, Buffer* dst, const BufferTextureCopyRegion& region)
{
    if (!src || !dst)
        return;
    auto* texture = static_cast<VkTextureImpl*>(src);
    const VkBufferImageCopy copy = bufferImageRegion(texture, region, false);
    m_vk->CmdCopyImageToBuffer(m_commandBuffer, texture->handle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                           static_cast<VkBufferImpl*>(dst)->handle(), 1, &copy);
}

void VkCommandEncoderImpl::CopyTextureToTexture(Texture* src, Texture* dst, const TextureCopyRegion& region)
{
    if (!src || !dst)
        return;
    auto* from = static_cast<VkTextureImpl*>(src);
    auto* to = static_cast<VkTextureImpl*>(dst);
    VkImageCopy copy{};
    copy.srcSubresource = {aspectOf(from->desc.format), region.srcMipLevel, region.srcArrayLayer, 1};
    copy.dstSubresource = {aspectOf(to->desc.format), region.dstMipLevel, region.dstArrayLayer, 1};
    // The offsets stay zero, so the copy starts at the corner of both subresources. Only mip,
    // layer and extent can be chosen.
    copy.extent = {region.width, region.height, region.depth};
    m_vk->CmdCopyImage(m_commandBuffer, from->handle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, to->handle(),
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
}

// Scales the whole of mip 0, layer 0 of one texture onto the same level of the other with linear
// filtering. The first corner of each box stays at zero and the second is the full size, so
// differing sizes stretch or shrink the image.
void VkCommandEncoderImpl::Blit(Texture* src, Texture* dst)
{
    if (!src || !dst)
        return;
    auto* from = static_cast<VkTextureImpl*>(src);
    auto* to = static_cast<VkTextureImpl*>(dst);
    VkImageBlit blit{};
    blit.srcSubresource = {aspectOf(from->desc.format), 0, 0, 1};
    blit.srcOffsets[1] = {int32_t(from->desc.width), int32_t(from->desc.height), 1};
    blit.dstSubresource = {aspectOf(to->desc.format), 0, 0, 1};
    blit.dstOffsets[1] = {int32_t(to->desc.width), int32_t(to->desc.height), 1};
    m_vk->CmdBlitImage(m_commandBuffer, from->handle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, to->handle(),
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
}

// Fills each level by halving the one before it, for all layers at once. A null texture or one
// with a single level is left untouched, layout included.
void VkCommandEncoderImpl::GenerateMipmaps(Texture* texture)
{
    auto* impl = static_cast<VkTextureImpl*>(texture);
    if (!impl || impl->desc.mipLevels < 2)
        return;
    const VkImageAspectFlags aspect = aspectOf(impl->desc.format);
    const uint32_t layers = std::max(impl->desc.arrayLayers, 1u);
    // Builds a barrier for one mip across all layers. The destination stage is fixed to transfer
    // because only blits follow within this method.
    const auto levelBarrier = [&](uint32_t mip, VkPipelineStageFlags2 srcStage, VkAccessFlags2 srcAccess,
                                  VkAccessFlags2 dstAccess, VkImageLayout oldLayout, VkImageLayout newLayout) {
        VkImageMemoryBarrier2 b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
        b.srcStageMask = srcStage;
        b.srcAccessMask = srcAccess;
        b.dstStageMask = VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT;
        b.dstAccessMask = dstAccess;
        b.oldLayout = oldLayout;
        b.newLayout = newLayout;
        b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = impl->handle();
        b.subresourceRange = {aspect, mip, 1, 0, layers};
        return b;
    };
    const auto record = [&](const VkImageMemoryBarrier2* barriers, uint32_t count) {
        VkDependencyInfo info{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
        info.imageMemoryBarrierCount = count;
        info.pImageMemoryBarriers = barriers;
        m_vk->CmdPipelineBarrier2(m_commandBuffer, &info);
    };
    // Prepares the pair of levels for one blit: mip - 1 becomes the source and mip the
    // destination. The source scope covers transfer writes only, so level 0 is expected to have
    // been filled by a copy or blit, with its layers sharing one layout.
    const auto readyLevel = [&](uint32_t mip, VkImageLayout oldLayout) {
        // The level before is read from; the level itself is written whole, so its contents go.
        const VkImageMemoryBarrier2 barriers[2] = {
            levelBarrier(mip - 1, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                         VK_ACCESS_2_TRANSFER_READ_BIT, oldLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL),
            levelBarrier(mip, VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT, VK_ACCESS_2_NONE, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                         VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL)};
        record(barriers, 2);
    };
    // Level 0 comes from wherever the texture's record says it was left.
    readyLevel(1, impl->getSubresourceLayout(0, 0));
    int32_t width = int32_t(impl->desc.width);
    int32_t height = int32_t(impl->desc.height);
    for (uint32_t mip = 1; mip < impl->desc.mipLevels; ++mip)
    {
        // Level 1 was readied before the loop, with level 0's recorded layout. From level 2 on,
        // the level before was just written by a blit and is therefore in the transfer destination
        // layout.
        if (mip > 1)
            readyLevel(mip, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        // Clamping to 1 keeps the shorter side valid once it runs out: 8 by 2 goes to 4 by 1, 2 by
        // 1 and 1 by 1, where plain halving would give a height of 0.
        const int32_t nextWidth = std::max(1, width / 2);
        const int32_t nextHeight = std::max(1, height / 2);
        VkImageBlit blit{};
        blit.srcSubresource = {aspect, mip - 1, 0, layers};
        blit.srcOffsets[1] = {width, height, 1};
        blit.dstSubresource = {aspect, mip, 0, layers};
        blit.dstOffsets[1] = {nextWidth, nextHeight, 1};
        m_vk->CmdBlitImage(m_commandBuffer, impl->handle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, impl->handle(),
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
        width = nextWidth;
        height = nextHeight;
    }
    // Every earlier level was switched to the transfer source layout when it was read. The last
    // one is never read, so it needs its own barrier to end up in the same layout.
    const VkImageMemoryBarrier2 last =
        levelBarrier(impl->desc.mipLevels - 1, VK_PIPELINE_STAGE_2_ALL_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                     VK_ACCESS_2_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                     VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    record(&last, 1);
    // The barriers above bypassed Barrier, so the record is brought up to date by hand. The
    // texture is left as a transfer source and needs a transition before it is sampled.
    impl->setSubresourceLayout(0, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
}

// Resolves mip 0, layer 0 at the source's full size. The destination must be at least that large,
// and the source's aspect is applied to both images.
void VkCommandEncoderImpl::ResolveTexture(Texture* src, Texture* dst)
{
    if (!src || !dst)
        return;
    auto* from = static_cast<VkTextureImpl*>(src);
    const VkImageAspectFlags aspect = aspectOf(from->desc.format);
    VkImageResolve resolve{};
    resolve.srcSubresource = {aspect, 0, 0, 1};
    resolve.dstSubresource = {aspect, 0, 0, 1};
    resolve.extent = {from->desc.width, from->desc.height, 1};
    m_vk->CmdResolveImage(m_commandBuffer, from->handle(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                      static_cast<VkTextureImpl*>(dst)->handle(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &resolve);
}

// Queries must be reset before they are written again, and Vulkan accepts this command only
// outside a render pass.
void VkCommandEncoderImpl::ResetQuerySet(QuerySet* set, uint32_t first, uint32_t count)
{
    if (set)
        m_vk->CmdResetQueryPool(m_commandBuffer, static_cast<VkQuerySetImpl*>(set)->handle(), first, count);
}

void VkCommandEncoderImpl::WriteTimestamp(QuerySet* set, uint32_t index)
{
    // The bottom-of-pipe stage makes the time be taken once the commands recorded before it have
    // completed.
    if (set)
        m_vk->CmdWriteTimestamp(m_commandBuffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                            static_cast<VkQuerySetImpl*>(set)->handle(), index);
}

void VkCommandEncoderImpl::ResolveQuerySet(QuerySet* set, uint32_t first, uint32_t count, Buffer* dst,
                                           uint64_t dstOffset)
{
    if (!set || !dst)
        return;
    // Results are written as 64-bit values 8 bytes apart: with first 4 and count 2, query 4 lands
    // at dstOffset and query 5 at dstOffset + 8. The offset must be a multiple of 8. The wait flag
    // holds the copy until the results are available, so the queries in the range must have been
    // written.
    m_vk->CmdCopyQueryPoolResults(m_commandBuffer, static_cast<VkQuerySetImpl*>(set)->handle(), first, count,
                              static_cast<VkBufferImpl*>(dst)->handle(), dstOffset, 8,
                              VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
}

void VkCommandEncoderImpl::recordLabel(bool insert, StringView name, float r, float g, float b, float a)
{
    const char* command = insert ? "vkCmdInsertDebugUtilsLabelEXT" : "vkCmdBeginDebugUtilsLabelEXT";
    // Both commands share one signature, so a single function type serves for either. The lookup
    // gives null when the debug utils extension is not enabled, and the label is then skipped.
    const auto function = reinterpret_cast<PFN_vkCmdBeginDebugUtilsLabelEXT>(vkGetDeviceProcAddr(m_device, command));
    if (!function)
        return;
    char text[256] = {};
    // The view need not end in a zero, while Vulkan wants a terminated string. At most 255 bytes
    // are copied into the zero-filled buffer, so a 300-byte name is cut and text[255] remains the
    // terminator.
    std::memcpy(text, name.Data(), std::min<uint64_t>(name.Size(), 255));
    VkDebugUtilsLabelEXT label{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
    label.pLabelName = text;
    label.color[0] = r;
    label.color[1] = g;
    label.color[2] = b;
    label.color[3] = a;
    function(m_commandBuffer, &label);
}

// Opens a label region that a matching EndDebugLabel has to close, whereas InsertDebugLabel marks
// a single point and needs no end.
void VkCommandEncoderImpl::BeginDebugLabel(StringView name, float r, float g, float b, float a)
{
    recordLabel(false, name, r, g, b, a);
}

void VkCommandEncoderImpl::InsertDebugLabel(StringView name, float r, float g, float b, float a)
{
    recordLabel(true, name, r, g, b, a);
}

void VkCommandEncoderImpl::EndDebugLabel()
{
    const auto function =
        reinterpret_cast<PFN_vkCmdEndDebugUtilsLabelEXT>(vkGetDeviceProcAddr(m_device, "vkCmdEndDebugUtilsLabelEXT"));
    if (function)
        function(m_commandBuffer);
}

// Ends recording and returns a wrapper owned by the pool, valid until its next Reset. Nothing more
// may be recorded through this encoder afterwards.
CommandBuffer* VkCommandEncoderImpl::Finish()
{
    m_vk->EndCommandBuffer(m_commandBuffer);
    // Set before the wrapper is requested, so the destructor does not end the same buffer a second
    // time on any path out of here.
    m_finished = true;
    VkCommandBufferImpl* commandBuffer = m_pool->newCommandBufferObject();
    if (!commandBuffer)
        return nullptr;
    commandBuffer->handle = m_commandBuffer;
    // Tracking is what lets Reset find both the wrapper and its buffer for reuse.
    m_pool->trackCommandBuffer(commandBuffer);
    return commandBuffer;
}

} // namespace foundation::rhi::vulkan
