/*
 * Translates the RHI's recording calls into WebGPU command encoder calls. The library encoder is
 * opened by the first call that needs it and closed by Finish, which puts the result into a
 * command buffer object embedded in the encoder; the pass objects are embedded too and started
 * anew for each pass. Scaled blits and mipmaps go through the blit helper of the recording
 * context, using texture views made for one operation and released once it is recorded. Encoders
 * belong to their pool, and bundle encoders to the pool or command encoder that made them, until
 * that owner is destroyed.
 */
#include "Foundation/RhiWebGpu/Commands.h"

#include "Foundation/Rhi/Log.h"
#include "Foundation/RhiWebGpu/Pipelines.h"
#include "Foundation/RhiWebGpu/Resources.h"

#include <algorithm>

namespace foundation::rhi::webgpu {

namespace {

// The library takes a row pitch of several rows only in multiples of this many bytes.
constexpr uint32_t kRowPitchAlignment = 256;

// Passes the length along, so the text needs no terminating zero; it is borrowed and must stay
// valid during the call.
WGPUStringView ToWgpuText(core::StringView text)
{
    return WGPUStringView{reinterpret_cast<const char*>(text.Data()), static_cast<size_t>(text.Size())};
}

WGPULoadOp ToWgpuLoad(LoadOp op)
{
    // Whatever is not Load becomes a clear.
    return op == LoadOp::Load ? WGPULoadOp_Load : WGPULoadOp_Clear;
}

WGPUStoreOp ToWgpuStore(StoreOp op)
{
    return op == StoreOp::Store ? WGPUStoreOp_Store : WGPUStoreOp_Discard;
}

WGPUTextureView ViewHandle(TextureView* view)
{
    // An absent view, such as an unused resolve target, becomes a null handle.
    return view != nullptr ? static_cast<WebGpuTextureView*>(view)->Handle() : nullptr;
}

WGPUTexture TextureHandle(Texture* texture)
{
    // There is no null test here, so callers check the texture first.
    return static_cast<WebGpuTexture*>(texture)->Handle();
}

const char* FormatName(TextureFormat format)
{
    switch (format)
    {
// Each row of the format list becomes one case that returns the format's name as text, so a format
// added to the list needs no edit here.
#define RHI_X(name, value, bytes, bw, bh, depth, stencil) \
    case TextureFormat::name: return #name;
        RHI_TEXTURE_FORMATS(RHI_X)
#undef RHI_X
    default: return "unknown";
    }
}

// The size of a level of the texture a view shows (each side at least 1); 0 by 0 without one.
void ViewedLevelSize(TextureView* view, uint32_t& width, uint32_t& height)
{
    // Set first, so that the early return leaves 0 by 0.
    width = 0;
    height = 0;
    if (view == nullptr || view->texture == nullptr)
        return;
    const uint32_t level = view->desc.baseMipLevel;
    const TextureDesc& desc = view->texture->desc;
    // Shifting a 32-bit value by 32 or more is undefined, hence the separate case. At level 3 a
    // 1000 by 5 texture gives 125 by 1: 5 >> 3 is 0 and is raised to 1.
    width = level >= 32 ? 1 : std::max(desc.width >> level, 1u);
    height = level >= 32 ? 1 : std::max(desc.height >> level, 1u);
}

// Keeps `item` in `list`; false when there was no room for it.
template <typename T>
bool Remember(core::Array<T*>& list, T* item)
{
    // The size is compared because a push without room leaves it unchanged.
    const uint64_t before = list.Size();
    list.PushBack(item);
    return list.Size() != before;
}

} // namespace

bool HasStencil(TextureFormat format) noexcept
{
    return format == TextureFormat::Depth24PlusStencil8 || format == TextureFormat::Depth32FloatStencil8 ||
        format == TextureFormat::Stencil8;
}

// ---- command buffer ---------------------------------------------------------------------------

void WebGpuCommandBuffer::Adopt(const WebGpuApi* api, WGPUCommandBuffer handle) noexcept
{
    // Must run before m_api changes, since a handle still held is released through the table it
    // came with. A buffer that nobody took is dropped here.
    ReleaseHandle();
    m_api = api;
    m_buffer = handle;
}

WGPUCommandBuffer WebGpuCommandBuffer::Take() noexcept
{
    // Ownership moves to the caller. A second Take gives null, and a later ReleaseHandle finds
    // nothing to release.
    WGPUCommandBuffer handle = m_buffer;
    m_buffer = nullptr;
    return handle;
}

void WebGpuCommandBuffer::ReleaseHandle() noexcept
{
    if (m_buffer != nullptr)
        m_api->wgpuCommandBufferRelease(m_buffer);
    m_buffer = nullptr;
}

// ---- command encoder --------------------------------------------------------------------------

WebGpuCommandEncoder::WebGpuCommandEncoder(const WebGpuRecordingContext& context) noexcept
    : m_context(context), m_bundleEncoders(*context.allocator)
{
}

WebGpuCommandEncoder::~WebGpuCommandEncoder()
{
    // Passes still open are given up before the encoder they record into is released.
    m_renderPass.Abandon();
    m_computePass.Abandon();
    if (m_encoder != nullptr)
        m_context.api->wgpuCommandEncoderRelease(m_encoder);
    m_encoder = nullptr;
    m_commandBuffer.ReleaseHandle();
    if (m_scratch != nullptr)
        m_context.api->wgpuBufferRelease(m_scratch);
    m_scratch = nullptr;
    // Bundle encoders handed out by CreateRenderBundleEncoder die here, so pointers to them must
    // not outlive this encoder.
    for (WebGpuRenderBundleEncoder* bundleEncoder : m_bundleEncoders)
        m_context.allocator->Delete(bundleEncoder);
    m_bundleEncoders.Destroy();
}

WGPUCommandEncoder WebGpuCommandEncoder::EnsureOpen()
{
    // Finish leaves m_encoder null, so recording after it opens a new library encoder. When the
    // library makes none the result is null, and callers then record nothing.
    if (m_encoder == nullptr)
    {
        const WGPUCommandEncoderDescriptor descriptor{nullptr, NoWgpuLabel()};
        m_encoder = m_context.api->wgpuDeviceCreateCommandEncoder(m_context.device, &descriptor);
    }
    return m_encoder;
}

RenderPassEncoder* WebGpuCommandEncoder::BeginRenderPass(const RenderPassDesc& desc)
{
    // The caller gets the embedded pass object even on failure, never null. As there is just one,
    // a render pass must be ended before the next is begun.
    if (EnsureOpen() == nullptr)
        return &m_renderPass;
    WGPURenderPassColorAttachment colours[MaxColorAttachments]{};
    // Attachments beyond the limit are dropped, which keeps the loop inside the local array.
    const uint32_t colourCount = std::min(desc.colorAttachmentCount, MaxColorAttachments);
    for (uint32_t i = 0; i < colourCount; ++i)
    {
        const RenderPassColorAttachment& in = desc.colorAttachments[i];
        WGPURenderPassColorAttachment& out = colours[i];
        out.view = ViewHandle(in.view);
        out.resolveTarget = ViewHandle(in.resolveTarget);
        // WebGPU accepts a slice only for 3D views; a zero left here would count as slice 0 and be
        // refused for 2D ones.
        out.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        out.loadOp = ToWgpuLoad(in.loadOp);
        out.storeOp = ToWgpuStore(in.storeOp);
        out.clearValue = WGPUColor{in.clearColor.r, in.clearColor.g, in.clearColor.b, in.clearColor.a};
    }
    WGPURenderPassDepthStencilAttachment depth{};
    const RenderPassDepthStencilAttachment& in = desc.depthStencilAttachment;
    if (desc.hasDepthStencil)
    {
        depth.view = ViewHandle(in.view);
        depth.depthClearValue = in.clearDepth;
        // For a read-only aspect WebGPU wants the load and store operations left undefined, as the
        // zeroed structure has them.
        if (in.depthReadOnly)
            depth.depthReadOnly = 1;
        else
        {
            depth.depthLoadOp = ToWgpuLoad(in.depthLoadOp);
            depth.depthStoreOp = ToWgpuStore(in.depthStoreOp);
        }
        // A view may leave its format undefined, in which case the texture's own format decides
        // whether there is stencil.
        TextureFormat format = in.view != nullptr ? in.view->desc.format : TextureFormat::Undefined;
        if (format == TextureFormat::Undefined && in.view != nullptr && in.view->texture != nullptr)
            format = in.view->texture->desc.format;
        // Stencil operations on a format without stencil are a library error.
        if (HasStencil(format))
        {
            if (in.stencilReadOnly)
                depth.stencilReadOnly = 1;
            else
            {
                depth.stencilLoadOp = ToWgpuLoad(in.stencilLoadOp);
                depth.stencilStoreOp = ToWgpuStore(in.stencilStoreOp);
                depth.stencilClearValue = in.clearStencil;
            }
        }
    }
    // Declared out here because the descriptor keeps a pointer to it until the pass has begun.
    WGPUPassTimestampWrites timestamps{};
    WGPURenderPassDescriptor descriptor{};
    descriptor.label = ToWgpuLabel(desc.label);
    descriptor.colorAttachmentCount = colourCount;
    descriptor.colorAttachments = colourCount > 0 ? colours : nullptr;
    descriptor.depthStencilAttachment = desc.hasDepthStencil ? &depth : nullptr;
    if (desc.occlusionQuerySet != nullptr)
        descriptor.occlusionQuerySet = static_cast<WebGpuQuerySet*>(desc.occlusionQuerySet)->Handle();
    if (desc.timestampQuerySet != nullptr)
    {
        timestamps.querySet = static_cast<WebGpuQuerySet*>(desc.timestampQuerySet)->Handle();
        timestamps.beginningOfPassWriteIndex = desc.timestampBeginIndex;
        timestamps.endOfPassWriteIndex = desc.timestampEndIndex;
        descriptor.timestampWrites = &timestamps;
    }
    WGPURenderPassEncoder pass = m_context.api->wgpuCommandEncoderBeginRenderPass(m_encoder, &descriptor);

    // The pass is told the size of the viewed mip level, taken from the first colour attachment
    // or, in a depth-only pass, from the depth view. A view of level 2 of a 1024 by 512 texture
    // gives 256 by 128.
    uint32_t width = 0;
    uint32_t height = 0;
    if (colourCount > 0)
        ViewedLevelSize(desc.colorAttachments[0].view, width, height);
    else if (desc.hasDepthStencil)
        ViewedLevelSize(in.view, width, height);
    m_renderPass.Begin(m_context.api, m_context.device, pass, width, height, m_context.overflowTold, m_context.created);
    return &m_renderPass;
}

ComputePassEncoder* WebGpuCommandEncoder::BeginComputePass(core::StringView label)
{
    // As with render passes, the one embedded object is returned in either case and serves one
    // compute pass at a time.
    if (EnsureOpen() == nullptr)
        return &m_computePass;
    WGPUComputePassDescriptor descriptor{};
    descriptor.label = ToWgpuLabel(label);
    WGPUComputePassEncoder pass = m_context.api->wgpuCommandEncoderBeginComputePass(m_encoder, &descriptor);
    m_computePass.Begin(m_context.api, m_context.device, pass, m_context.overflowTold, m_context.created);
    return &m_computePass;
}

RenderBundleEncoder* WebGpuCommandEncoder::CreateRenderBundleEncoder(const RenderBundleDesc& desc)
{
    // The new encoder goes into this encoder's own list, so it survives Finish and is deleted with
    // this object. The result is null when it could not be made.
    return NewRenderBundleEncoder(m_context, desc, m_bundleEncoders);
}

// The library orders every hazard itself.
void WebGpuCommandEncoder::Barrier(const BarrierGroup&) {}

void WebGpuCommandEncoder::CopyBufferToBuffer(Buffer* src, uint64_t srcOffset, Buffer* dst, uint64_t dstOffset, uint64_t size)
{
    // Offsets and size are passed on unchanged; WebGPU requires multiples of 4 for all three.
    if (src == nullptr || dst == nullptr || EnsureOpen() == nullptr)
        return;
    m_context.api->wgpuCommandEncoderCopyBufferToBuffer(m_encoder, WgpuBufferOf(src), srcOffset, WgpuBufferOf(dst),
        dstOffset, size);
}

void WebGpuCommandEncoder::CopyBufferTexture(Buffer* buffer, Texture* texture, const BufferTextureCopyRegion& region,
    bool toTexture)
{
    // Both copy directions share this code. A pitch the library accepts becomes one copy, while
    // any other is split into one copy per row of blocks and slice.
    if (buffer == nullptr || texture == nullptr || EnsureOpen() == nullptr)
        return;
    const WebGpuApi& api = *m_context.api;
    auto record = [&](const WGPUTexelCopyBufferInfo& bufferInfo, const WGPUTexelCopyTextureInfo& textureInfo,
                      const WGPUExtent3D& extent) {
        if (toTexture)
            api.wgpuCommandEncoderCopyBufferToTexture(m_encoder, &bufferInfo, &textureInfo, &extent);
        else
            api.wgpuCommandEncoderCopyTextureToBuffer(m_encoder, &textureInfo, &bufferInfo, &extent);
    };
    // WebGPU has a single z for depth slices and array layers. A nonzero originZ wins; otherwise
    // the layer is used, so originZ 0 with arrayLayer 3 starts at z 3.
    const uint32_t originZ = region.originZ != 0 ? region.originZ : region.arrayLayer;
    WGPUTexelCopyTextureInfo textureInfo{TextureHandle(texture), region.mipLevel,
        WGPUOrigin3D{region.originX, region.originY, originZ}, WGPUTextureAspect_All};
    const TexelBlock block = TexelBlockOf(texture->desc.format);
    // Rounded up to whole blocks: a height of 10 with blocks 4 high gives (10 + 3) / 4 = 3 rows.
    const uint32_t blockRows = (region.height + block.height - 1) / block.height;
    // Heights and pitches of 0 are the RHI's tightly packed rows and images.
    const uint32_t rowsPerImage = region.rowsPerImage != 0 ? region.rowsPerImage : blockRows;
    WGPUTexelCopyBufferInfo bufferInfo{WGPUTexelCopyBufferLayout{region.bufferOffset, region.bytesPerRow, rowsPerImage},
        WgpuBufferOf(buffer)};
    // A given pitch is kept even when the library would refuse it, because the row copies below
    // use it only to compute offsets. Without one, a width of 100 at 4 bytes per texel gives 400,
    // and a width of 10 in 4-wide blocks of 16 bytes gives 3 × 16 = 48.
    const uint64_t rowBytes = region.bytesPerRow != 0
        ? region.bytesPerRow
        : uint64_t((region.width + block.width - 1) / block.width) * block.bytes;
    // A pitch of 512 passes and goes out as one copy; 400 does not. A pitch of 0 takes the row
    // path too, whatever the tight size comes to.
    if (region.bytesPerRow != 0 && region.bytesPerRow % kRowPitchAlignment == 0)
    {
        record(bufferInfo, textureInfo, WGPUExtent3D{region.width, region.height, region.depth});
        return;
    }
    // Callers pass tight rows (a screenshot's width × 4, 4-byte rows of small maps), which the
    // library refuses for more than one row and then copies nothing. One row alone takes any pitch.
    bufferInfo.layout.bytesPerRow = WGPU_COPY_STRIDE_UNDEFINED;
    bufferInfo.layout.rowsPerImage = WGPU_COPY_STRIDE_UNDEFINED;
    for (uint32_t slice = 0; slice < region.depth; ++slice)
    {
        for (uint32_t row = 0; row < blockRows; ++row)
        {
            // With 400-byte rows, 100 rows per image and no buffer offset, row 2 of slice 1 starts
            // at (100 + 2) × 400 = 40800. The cast makes the sum 64 bits wide, so large copies do
            // not wrap.
            bufferInfo.layout.offset = region.bufferOffset + (uint64_t(slice) * rowsPerImage + row) * rowBytes;
            // Rows count blocks while the origin counts texels: row 2 of a format with blocks 4
            // high lies 8 texels down.
            textureInfo.origin = WGPUOrigin3D{region.originX, region.originY + row * block.height, originZ + slice};
            record(bufferInfo, textureInfo, WGPUExtent3D{region.width, block.height, 1});
        }
    }
}

void WebGpuCommandEncoder::CopyBufferToTexture(Buffer* src, Texture* dst, const BufferTextureCopyRegion& region)
{
    CopyBufferTexture(src, dst, region, true);
}

void WebGpuCommandEncoder::CopyTextureToBuffer(Texture* src, Buffer* dst, const BufferTextureCopyRegion& region)
{
    // The shared function takes the buffer first in both directions, so the arguments change
    // places here.
    CopyBufferTexture(dst, src, region, false);
}

void WebGpuCommandEncoder::CopyTextureToTexture(Texture* src, Texture* dst, const TextureCopyRegion& region)
{
    if (src == nullptr || dst == nullptr || EnsureOpen() == nullptr)
        return;
    // Both sides start at x 0 and y 0; the region selects only level, layer and size. The z origin
    // carries the array layer.
    const WGPUTexelCopyTextureInfo source{TextureHandle(src), region.srcMipLevel, WGPUOrigin3D{0, 0, region.srcArrayLayer},
        WGPUTextureAspect_All};
    const WGPUTexelCopyTextureInfo destination{TextureHandle(dst), region.dstMipLevel,
        WGPUOrigin3D{0, 0, region.dstArrayLayer}, WGPUTextureAspect_All};
    const WGPUExtent3D extent{region.width, region.height, region.depth};
    m_context.api->wgpuCommandEncoderCopyTextureToTexture(m_encoder, &source, &destination, &extent);
}

WGPUTextureView WebGpuCommandEncoder::MipView(Texture* texture, uint32_t level, uint32_t layer)
{
    // Shows exactly one level of one layer as a 2D texture, which is what a render attachment must
    // be. The caller releases the view, and has to expect null. Level and layer are not checked
    // against the texture.
    WGPUTextureViewDescriptor descriptor{};
    descriptor.label = NoWgpuLabel();
    descriptor.format = ToWgpuTextureFormat(texture->desc.format);
    descriptor.dimension = WGPUTextureViewDimension_2D;
    descriptor.baseMipLevel = level;
    descriptor.mipLevelCount = 1;
    descriptor.baseArrayLayer = layer;
    descriptor.arrayLayerCount = 1;
    descriptor.aspect = WGPUTextureAspect_All;
    return m_context.api->wgpuTextureCreateView(TextureHandle(texture), &descriptor);
}

void WebGpuCommandEncoder::SayNotFilterable(TextureFormat format)
{
    LogErrorf("[webgpu] blit: format %s cannot be sampled with filtering; nothing recorded", FormatName(format));
}

void WebGpuCommandEncoder::Blit(Texture* src, Texture* dst)
{
    if (src == nullptr || dst == nullptr || EnsureOpen() == nullptr)
        return;
    const TextureDesc& from = src->desc;
    const TextureDesc& to = dst->desc;
    // Equal size and format need no sampling, so this comes before the format test: a format the
    // blit shader cannot filter can still be copied this way.
    if (from.width == to.width && from.height == to.height && from.format == to.format)
    {
        CopyTextureToTexture(src, dst, TextureCopyRegion{0, 0, 0, 0, from.width, from.height, 1});
        return;
    }
    const bool float32 = m_context.blitHelper->Float32Filterable();
    if (!IsBlitSampleable(from.format, float32) || !IsBlitTarget(to.format, float32))
    {
        // Names the side that failed: the source if it cannot be sampled, otherwise the
        // destination.
        SayNotFilterable(IsBlitSampleable(from.format, float32) ? to.format : from.format);
        return;
    }
    // A scaled blit reads and writes level 0 of layer 0 alone.
    WGPUTextureView source = MipView(src, 0, 0);
    WGPUTextureView destination = MipView(dst, 0, 0);
    if (source != nullptr && destination != nullptr)
        m_context.blitHelper->Blit(m_encoder, source, destination, ToWgpuTextureFormat(to.format));
    // The recorded pass keeps the views alive, so our references can go at once.
    if (source != nullptr)
        m_context.api->wgpuTextureViewRelease(source);
    if (destination != nullptr)
        m_context.api->wgpuTextureViewRelease(destination);
}

void WebGpuCommandEncoder::GenerateMipmaps(Texture* texture)
{
    if (texture == nullptr || EnsureOpen() == nullptr)
        return;
    const TextureDesc& desc = texture->desc;
    // Nothing to do or no way to do it, and nothing is logged: the levels are filled by drawing,
    // so the format must be renderable, and the views are 2D.
    if (desc.dimension != TextureDimension::D2 || desc.mipLevels <= 1 || !IsColourRenderable(desc.format))
        return;
    if (!IsBlitSampleable(desc.format, m_context.blitHelper->Float32Filterable()))
    {
        SayNotFilterable(desc.format);
        return;
    }
    const WGPUTextureFormat format = ToWgpuTextureFormat(desc.format);
    for (uint32_t layer = 0; layer < desc.arrayLayers; ++layer)
    {
        // Levels must go upwards, because each is drawn from the one just before it. A texture
        // with 9 levels and 6 layers takes 6 × 8 = 48 passes.
        for (uint32_t level = 1; level < desc.mipLevels; ++level)
        {
            // Two views of one level each let the same texture be read and drawn in one pass;
            // WebGPU refuses a pass in which the sampled and drawn parts overlap.
            WGPUTextureView above = MipView(texture, level - 1, layer);
            WGPUTextureView below = MipView(texture, level, layer);
            if (above != nullptr && below != nullptr)
                m_context.blitHelper->Blit(m_encoder, above, below, format);
            if (above != nullptr)
                m_context.api->wgpuTextureViewRelease(above);
            if (below != nullptr)
                m_context.api->wgpuTextureViewRelease(below);
        }
    }
}

void WebGpuCommandEncoder::ResolveTexture(Texture* src, Texture* dst)
{
    if (src == nullptr || dst == nullptr || EnsureOpen() == nullptr)
        return;
    const WebGpuApi& api = *m_context.api;
    WGPUTextureView source = MipView(src, 0, 0);
    WGPUTextureView destination = MipView(dst, 0, 0);
    if (source != nullptr && destination != nullptr)
    {
        // A pass without any draw does the work, since the library resolves the attachment when
        // the pass ends. WebGPU requires a multisampled source and a single-sampled destination of
        // the same format.
        WGPURenderPassColorAttachment attachment{};
        attachment.view = source;
        attachment.resolveTarget = destination;
        attachment.depthSlice = WGPU_DEPTH_SLICE_UNDEFINED;
        // Load is essential: a clear would wipe the samples before they are resolved. Discard then
        // drops them, so the source's contents cannot be used afterwards.
        attachment.loadOp = WGPULoadOp_Load;
        attachment.storeOp = WGPUStoreOp_Discard;
        WGPURenderPassDescriptor descriptor{};
        descriptor.label = NoWgpuLabel();
        descriptor.colorAttachmentCount = 1;
        descriptor.colorAttachments = &attachment;
        WGPURenderPassEncoder pass = api.wgpuCommandEncoderBeginRenderPass(m_encoder, &descriptor);
        if (pass != nullptr)
        {
            api.wgpuRenderPassEncoderEnd(pass);
            api.wgpuRenderPassEncoderRelease(pass);
        }
    }
    if (source != nullptr)
        api.wgpuTextureViewRelease(source);
    if (destination != nullptr)
        api.wgpuTextureViewRelease(destination);
}

// Query sets need no reset on WebGPU.
void WebGpuCommandEncoder::ResetQuerySet(QuerySet*, uint32_t, uint32_t) {}

void WebGpuCommandEncoder::WriteTimestamp(QuerySet* set, uint32_t index)
{
    // The timestamp is written on the encoder itself, which WebGPU locks while a pass is open, so
    // this belongs between passes.
    if (set == nullptr || EnsureOpen() == nullptr)
        return;
    m_context.api->wgpuCommandEncoderWriteTimestamp(m_encoder, static_cast<WebGpuQuerySet*>(set)->Handle(), index);
}

bool WebGpuCommandEncoder::EnsureQueryScratch(uint64_t bytes)
{
    // The buffer only grows. After 8 queries (64 bytes) a request for 4 reuses it, while one for
    // 16 replaces it with 128 bytes.
    if (m_scratch != nullptr && m_scratchSize >= bytes)
        return true;
    // Copies already recorded from the old buffer stay valid, as the command encoder holds its own
    // reference.
    if (m_scratch != nullptr)
        m_context.api->wgpuBufferRelease(m_scratch);
    // Cleared before the attempt, so a failed creation leaves no stale handle or size behind.
    m_scratch = nullptr;
    m_scratchSize = 0;
    WGPUBufferDescriptor descriptor{};
    descriptor.label = NoWgpuLabel();
    descriptor.usage = WGPUBufferUsage_QueryResolve | WGPUBufferUsage_CopySrc;
    descriptor.size = bytes;
    m_scratch = m_context.api->wgpuDeviceCreateBuffer(m_context.device, &descriptor);
    if (m_scratch == nullptr)
        return false;
    // Only a running count that orders no other memory, so relaxed is enough.
    if (m_context.created != nullptr)
        m_context.created->fetch_add(1, std::memory_order_relaxed);
    m_scratchSize = bytes;
    return true;
}

void WebGpuCommandEncoder::ResolveQuerySet(QuerySet* set, uint32_t first, uint32_t count, Buffer* dst, uint64_t dstOffset)
{
    if (set == nullptr || dst == nullptr || count == 0 || EnsureOpen() == nullptr)
        return;
    // The library resolves only into buffers with the query-resolve usage, which RHI buffers lack.
    const uint64_t bytes = uint64_t(count) * 8;
    if (!EnsureQueryScratch(bytes))
        return;
    const WebGpuApi& api = *m_context.api;
    // Commands run in recorded order, so a later resolve may overwrite the scratch buffer: this
    // copy has already read it. Resolving to offset 0 also meets WebGPU's rule that resolve
    // offsets be multiples of 256, which leaves dstOffset bound only by the copy's multiple of 4.
    api.wgpuCommandEncoderResolveQuerySet(m_encoder, static_cast<WebGpuQuerySet*>(set)->Handle(), first, count, m_scratch, 0);
    api.wgpuCommandEncoderCopyBufferToBuffer(m_encoder, m_scratch, 0, WgpuBufferOf(dst), dstOffset, bytes);
}

void WebGpuCommandEncoder::BeginDebugLabel(StringView name, float, float, float, float)
{
    // WebGPU debug groups have no colour, so the four floats are ignored.
    if (EnsureOpen() != nullptr)
        m_context.api->wgpuCommandEncoderPushDebugGroup(m_encoder, ToWgpuText(name));
}

void WebGpuCommandEncoder::EndDebugLabel()
{
    // Pushes and pops must balance within one library encoder: WebGPU rejects a Finish with a
    // group still open, and recording after Finish goes to a new encoder.
    if (EnsureOpen() != nullptr)
        m_context.api->wgpuCommandEncoderPopDebugGroup(m_encoder);
}

void WebGpuCommandEncoder::InsertDebugLabel(StringView name, float, float, float, float)
{
    if (EnsureOpen() != nullptr)
        m_context.api->wgpuCommandEncoderInsertDebugMarker(m_encoder, ToWgpuText(name));
}

CommandBuffer* WebGpuCommandEncoder::Finish()
{
    // Opening here means that an encoder with nothing recorded still yields an empty command
    // buffer.
    if (EnsureOpen() == nullptr)
        return &m_commandBuffer;
    const WGPUCommandBufferDescriptor descriptor{nullptr, NoWgpuLabel()};
    WGPUCommandBuffer handle = m_context.api->wgpuCommandEncoderFinish(m_encoder, &descriptor);
    // A finished library encoder takes no more commands; dropping it lets EnsureOpen start a new
    // one.
    m_context.api->wgpuCommandEncoderRelease(m_encoder);
    m_encoder = nullptr;
    // The same embedded object is returned each time, and adopting a new handle releases one not
    // yet taken, so a command buffer has to be taken before the next Finish.
    m_commandBuffer.Adopt(m_context.api, handle);
    return &m_commandBuffer;
}

// ---- bundle encoders and the pool -------------------------------------------------------------

WebGpuRenderBundleEncoder* NewRenderBundleEncoder(const WebGpuRecordingContext& context, const RenderBundleDesc& desc,
    core::Array<WebGpuRenderBundleEncoder*>& owner)
{
    // Serves both the command encoder and the pool, and the list passed in decides which of them
    // owns the result.
    WebGpuRenderBundleEncoder* bundleEncoder = context.allocator->New<WebGpuRenderBundleEncoder>(*context.allocator);
    if (bundleEncoder == nullptr)
        return nullptr;
    // The order matters: the object enters the list only after Initialize succeeded, so the Delete
    // below never leaves a dangling pointer in it.
    if (bundleEncoder->Initialize(context.api, context.device, desc, context.overflowTold, context.created) != kStatusOk ||
        !Remember(owner, bundleEncoder))
    {
        context.allocator->Delete(bundleEncoder);
        return nullptr;
    }
    return bundleEncoder;
}

WebGpuCommandPool::~WebGpuCommandPool()
{
    // Each encoder deletes its own bundle encoders along with itself; the second loop covers those
    // made directly by the pool.
    for (WebGpuCommandEncoder* encoder : m_encoders)
        m_context.allocator->Delete(encoder);
    for (WebGpuRenderBundleEncoder* bundleEncoder : m_bundleEncoders)
        m_context.allocator->Delete(bundleEncoder);
    m_encoders.Destroy();
    m_bundleEncoders.Destroy();
}

int WebGpuCommandPool::CreateEncoder(CommandEncoder*& out)
{
    out = nullptr;
    WebGpuCommandEncoder* encoder = m_context.allocator->New<WebGpuCommandEncoder>(m_context);
    if (encoder == nullptr)
        return kStatusOutOfMemory;
    // An encoder that cannot be listed would never be deleted, so it is given up at once and the
    // caller keeps null.
    if (!Remember(m_encoders, encoder))
    {
        m_context.allocator->Delete(encoder);
        return kStatusOutOfMemory;
    }
    out = encoder;
    return kStatusOk;
}

void WebGpuCommandPool::DestroyEncoder(CommandEncoder*& encoder)
{
    if (encoder == nullptr)
        return;
    // Only an encoder found in this pool's list is deleted; for any other pointer nothing happens
    // except that the caller's variable becomes null.
    for (uint64_t i = 0; i < m_encoders.Size(); ++i)
    {
        if (m_encoders[i] == encoder)
        {
            // The last entry fills the gap, which is fine because the list's order carries no
            // meaning and the loop stops here.
            m_encoders.RemoveAtSwap(i);
            m_context.allocator->Delete(static_cast<WebGpuCommandEncoder*>(encoder));
            break;
        }
    }
    encoder = nullptr;
}

RenderBundleEncoder* WebGpuCommandPool::CreateRenderBundleEncoder(const RenderBundleDesc& desc)
{
    // These stay in the pool's list until the pool itself is destroyed; DestroyEncoder does not
    // reach them.
    return NewRenderBundleEncoder(m_context, desc, m_bundleEncoders);
}

} // namespace foundation::rhi::webgpu
