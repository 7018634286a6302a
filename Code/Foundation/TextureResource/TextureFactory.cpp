/*
 * Turns a cooked texture record and its texel blob, or a render texture record, into a GPU texture
 * with a view and a sampler. DecodeStage gathers the record and bytes into a DecodedTexture, and
 * FinalizeStage hands that to BuildTexture or BuildRenderTexture, which both go through Upload and
 * Wrap. Upload sends what the blob holds in a transfer batch and leaves the rest to ClearOnGpu.
 * The batches share one fence with rising values: a batch is reused or destroyed once the fence
 * has reached its value, and the value 0 means that nothing is pending.
 */
#include "Foundation/TextureResource/TextureFactory.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/Queue.h"
#include "Foundation/Texture/Data.h"
#include "Foundation/Resource/AssetRecord.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace foundation::texture {

using namespace core;

namespace {

constexpr StringView kCategory = u8"Texture";

// Colour formats only: a depth or stencil format cannot be filled by a copy of packed texel rows
// and sampled through an All-aspect view.
bool IsColourFormat(uint32_t format) noexcept
{
    // 0, 40 to 45 and anything above 67 are refused. The ranges follow the numeric values of
    // rhi::TextureFormat, so a format added or renumbered there has to be matched here.
    return (format >= 1 && format <= 39) || (format >= 46 && format <= 67);
}

// Halves the longer side until it reaches 1, counting the full-size level too: 256x64 goes through
// 128, 64, 32, 16, 8, 4, 2 and 1, which gives 9 levels. Odd sides round down, so 300 also gives 9.
uint32_t MaxMipLevels(uint32_t width, uint32_t height) noexcept
{
    uint32_t side = std::max(width, height);
    uint32_t levels = 1;
    while (side > 1)
    {
        side >>= 1;
        ++levels;
    }
    return levels;
}

// The record of a plain 2D array with every level of every layer of `record`: its plan over an
// unbounded blob lists each subresource once, with its size and layout.
TextureResource EverySubresource(const TextureResource& record) noexcept
{
    TextureResource all = record;
    all.shape = 0;
    // Layers() is asked of the untouched record, not of the copy, whose shape has just been
    // cleared and might give another count.
    all.depthOrArrayLayers = record.Layers();
    return all;
}

// Bytes of every level of every layer: one layer's levels, times the layers.
uint64_t TotalTextureBytes(const TextureResource& record)
{
    // Planning a single layer keeps the list at one layer's levels even for a record with 2048
    // layers. CheckRecord calls this after it has bounded sides and layers, which keeps the
    // product far inside 64 bits: 16384x16384 at 16 bytes a texel is 2^32 bytes, under 2^33 with
    // its mips, and under 2^44 over 2048 layers.
    TextureResource layer = record;
    layer.shape = 0;
    layer.depthOrArrayLayers = 1;
    Array<TextureWrite> levels;
    EnumerateTextureWrites(layer, UINT64_MAX, levels);
    uint64_t bytes = 0;
    for (const TextureWrite& level : levels)
        bytes += level.size;
    return bytes * record.Layers();
}

} // namespace

// Runs both stages back to back on the calling thread. A null from DecodeStage needs no test here,
// since FinalizeStage answers it with null.
RefPtr<Object> TextureFactory::Create(resource::ResourceManager& manager, content::Instance& instance)
{
    return FinalizeStage(manager, DecodeStage(instance));
}

RefPtr<Object> TextureFactory::DecodeStage(content::Instance& instance)
{
    RefPtr<ISerializable> record = resource::ReadAssetRecord(instance, kCategory);
    if (!record)
        return RefPtr<Object>();
    // Decided while `record` still holds the object, because the reference is moved into the
    // decoded texture further down.
    const bool render = Cast<RenderTextureResource>(record.Get()) != nullptr;
    if (!render && !Cast<TextureResource>(record.Get()))
    {
        resource::WarnWrongRecord(instance, kCategory, record.Get(), u8"texture");
        return RefPtr<Object>();
    }
    RefPtr<DecodedTexture> decoded = MakeRef<DecodedTexture>(DefaultAllocator());
    if (!decoded)
        return RefPtr<Object>();
    // A render texture has no texels to load, so its array stays empty and no side data is opened.
    if (!render)
        decoded->texels = ReadCookedPixels(instance);
    decoded->record = static_cast<RefPtr<ISerializable>&&>(record);
    // The path travels with the record because FinalizeStage gets no instance, yet its warnings
    // must name the asset.
    decoded->name = instance.Path();
    return RefPtr<Object>(decoded);
}

// Consumes the texels of a cooked texture whether or not the build succeeds, so a DecodedTexture
// is good for one call: a second one would find an empty blob and build a texture of zeros.
RefPtr<Object> TextureFactory::FinalizeStage(resource::ResourceManager&, RefPtr<Object> decoded)
{
    auto* texture = decoded ? Cast<DecodedTexture>(decoded.Get()) : nullptr;
    if (!texture || !texture->record)
        return RefPtr<Object>();
    if (auto* render = Cast<RenderTextureResource>(texture->record.Get()))
        return RefPtr<Object>(BuildRenderTexture(*render, texture->name.GetView()));
    if (auto* cooked = Cast<TextureResource>(texture->record.Get()))
    {
        RefPtr<Texture> product = BuildTexture(*cooked, texture->texels, texture->name.GetView());
        texture->texels.Destroy(); // the bytes are on the GPU now
        return RefPtr<Object>(product);
    }
    return RefPtr<Object>();
}

Array<uint8_t> TextureFactory::ReadCookedPixels(const content::Instance& instance)
{
    Array<uint8_t> bytes;
    UniquePtr<IStream> stream = instance.ReadData(u8"data");
    if (!stream)
        return bytes;
    const int64_t size = stream->Size();
    // A size of zero or below yields the empty array without a message; only a read that fails or
    // falls short is worth the warning.
    if (size > 0)
    {
        bytes.ResizeForOverwrite(uint64_t(size));
        // The array's size is compared first, so Read is not called with room for fewer than
        // `size` bytes. On either failure the array is emptied, which keeps partly read content
        // from being planned as texels.
        if (bytes.Size() != uint64_t(size) || stream->Read(bytes.Data(), size) != size)
        {
            Logf(LogLevel::Warning, kCategory,
                 u8"the texels of the texture '{}' could not be read: its levels are uploaded as zeros",
                 EscapeForLog(instance.Path()));
            bytes.Clear();
        }
    }
    return bytes;
}

rhi::FilterMode TextureFactory::ToFilterMode(TextureFilter filter) noexcept
{
    // The mask drops bit 1, so the values 0 and 2 give Nearest and the rest Linear: 2 & 0xFD is 0,
    // while 3 & 0xFD is 1. Values outside the enum also end up as Linear.
    return (uint8_t(filter) & 0xFD) != 0 ? rhi::FilterMode::Linear : rhi::FilterMode::Nearest;
}

rhi::AddressMode TextureFactory::ToAddressMode(TextureWrap wrap) noexcept
{
    switch (wrap)
    {
    case TextureWrap::Clamp: return rhi::AddressMode::ClampToEdge;
    case TextureWrap::Border: return rhi::AddressMode::ClampToBorder;
    case TextureWrap::Mirror: return rhi::AddressMode::MirrorRepeat;
    // Also catches bytes that match no enumerator, since SamplerFor casts the record's wrap fields
    // without checking them.
    default: return rhi::AddressMode::Repeat;
    }
}

rhi::SamplerDesc TextureFactory::SamplerFor(const TextureResource& record) noexcept
{
    rhi::SamplerDesc desc;
    desc.minFilter = ToFilterMode(TextureFilter(record.minFilter));
    desc.magFilter = ToFilterMode(TextureFilter(record.magFilter));
    // Two or more levels are enough for blending between them, even when the record's minFilter
    // asks for Nearest within a level. With a single level only LinearMipmapLinear selects Linear.
    desc.mipmapFilter = (record.mipLevels >= 2 || record.minFilter == uint8_t(TextureFilter::LinearMipmapLinear))
                            ? rhi::MipmapFilterMode::Linear
                            : rhi::MipmapFilterMode::Nearest;
    desc.addressModeU = ToAddressMode(TextureWrap(record.wrapU));
    desc.addressModeV = ToAddressMode(TextureWrap(record.wrapV));
    desc.addressModeW = ToAddressMode(TextureWrap(record.wrapW));
    desc.mipLodBias = 0.0f;
    desc.lodMinClamp = 0.0f;
    // Far above the highest level a record can have (15 levels at a side of 16384), so the clamp
    // leaves the whole mip chain reachable.
    desc.lodMaxClamp = 1000.0f;
    // Clamped before the conversion: a float beyond the target's range has no defined value.
    const float anisotropy = std::min(std::max(1.0f, record.anisotropy), 65535.0f);
    // The cast drops the fraction: 7.9 becomes 7, 0 was raised to 1 and 100000 cut to 65535. A NaN
    // becomes 1 because std::max returns its first argument when the comparison is false, so the
    // order of its arguments matters.
    desc.maxAnisotropy = static_cast<uint16_t>(anisotropy);
    desc.borderColor = rhi::BorderColor::TransparentBlack;
    return desc;
}

// Stops at the first failed test, so a bad record logs one warning. The order counts: the mip
// limit is derived from sides already known to be valid, and the byte total from sides, levels,
// layers and format that have all passed.
bool TextureFactory::CheckRecord(const TextureResource& record, StringView assetName)
{
    const uint32_t maxSide = std::min(kMaxSide, m_device.features.maxTextureDimension2D);
    if (record.width < 1 || record.height < 1 || record.width > maxSide || record.height > maxSide)
    {
        Logf(LogLevel::Warning, kCategory, u8"the texture '{}' is {}x{}: each side must be 1 to {}",
             EscapeForLog(assetName), record.width, record.height, maxSide);
        return false;
    }
    const uint32_t maxLevels = MaxMipLevels(record.width, record.height);
    if (record.mipLevels < 1 || record.mipLevels > maxLevels)
    {
        Logf(LogLevel::Warning, kCategory, u8"the texture '{}' has {} mip levels: a {}x{} texture has 1 to {}",
             EscapeForLog(assetName), record.mipLevels, record.width, record.height, maxLevels);
        return false;
    }
    const uint32_t maxLayers = std::min(kMaxLayers, m_device.features.maxTextureArrayLayers);
    if (record.Layers() < 1 || record.Layers() > maxLayers)
    {
        Logf(LogLevel::Warning, kCategory, u8"the texture '{}' has {} layers: 1 to {} are allowed",
             EscapeForLog(assetName), record.Layers(), maxLayers);
        return false;
    }
    if (record.IsCube() && record.width != record.height)
    {
        Logf(LogLevel::Warning, kCategory, u8"the cube texture '{}' is {}x{}: its faces must be square",
             EscapeForLog(assetName), record.width, record.height);
        return false;
    }
    // The range test comes first, so the device is asked only about values within the colour
    // ranges, not about an arbitrary number from the record.
    if (!IsColourFormat(record.format) ||
        (m_device.GetFormatSupport(record.Format()) & rhi::FormatSupport::Sampled) == rhi::FormatSupport::None)
    {
        Logf(LogLevel::Warning, kCategory, u8"the texture '{}' has the format {}, which this device cannot sample",
             EscapeForLog(assetName), record.format);
        return false;
    }
    // Sides and layers each within their limits can still ask for more than the device holds.
    const uint64_t total = TotalTextureBytes(record);
    // A limit of 0 means the device states none, and the size test is skipped.
    const uint64_t limit = m_device.features.maxTextureBytes;
    if (limit != 0 && total > limit)
    {
        Logf(LogLevel::Warning, kCategory, u8"the texture '{}' needs {} bytes: this device holds textures of up to {}",
             EscapeForLog(assetName), total, limit);
        return false;
    }
    return true;
}

TextureFactory::~TextureFactory()
{
    // A batch's destruction waits for its own upload.
    ReleaseOwnBatches(true);
    if (m_batch)
        m_batchQueue->DestroyTransferBatch(m_batch);
    // Destroyed last, because the batches released above signal this fence when their uploads
    // complete.
    m_device.DestroyFence(m_uploadFence);
}

uint64_t TextureFactory::SubmitUpload(rhi::TransferBatch& batch)
{
    // The fence is made on first use. If that fails, the pointer is reset so the next upload tries
    // again, and this batch goes through the plain Submit with nothing left to wait for.
    if (!m_uploadFence && (m_device.CreateFence(0, m_uploadFence) != rhi::kStatusOk || !m_uploadFence))
    {
        m_uploadFence = nullptr;
        (void)batch.Submit();
        return 0;
    }
    // A value is never used twice: a submission reported as failed may still signal it.
    const uint64_t value = ++m_uploadsSubmitted;
    // The counter is raised before use, so the first value is 1. That keeps 0 free to mean
    // "nothing pending" and lies above the fence's starting value of 0.
    return batch.SubmitAsync(m_uploadFence, value) == rhi::kStatusOk ? value : 0;
}

void TextureFactory::ReleaseOwnBatches(bool all)
{
    // Without a fence no own batch can be listed, since each entry carries a nonzero value from
    // SubmitUpload; the maximum merely stands for "all complete".
    const uint64_t completed = m_uploadFence ? m_uploadFence->CompletedValue() : UINT64_MAX;
    uint64_t kept = 0;
    // Compacts the list in place and keeps its order, so entry 0 stays the oldest. With values 3,
    // 4 and 5 and a completed value of 4, the first two are destroyed and 5 moves to slot 0.
    for (uint64_t i = 0; i < m_ownBatches.Size(); ++i)
    {
        OwnBatch& own = m_ownBatches[i];
        if (all || own.value <= completed)
            own.queue->DestroyTransferBatch(own.batch);
        else
            m_ownBatches[kept++] = own;
    }
    m_ownBatches.Resize(kept);
}

void TextureFactory::Upload(rhi::Texture& texture, const TextureResource& record, const Array<uint8_t>& texels)
{
    rhi::Queue* queue = m_device.GetQueue(rhi::QueueType::Graphics, 0);
    if (!queue)
        return;
    // Every subresource once, with its size and layout; the blob's plan says which come from it.
    Array<TextureWrite> all;
    EnumerateTextureWrites(EverySubresource(record), UINT64_MAX, all);
    uint64_t totalBytes = 0;
    for (const TextureWrite& write : all)
        totalBytes += write.size;
    ReleaseOwnBatches(false);
    // Measured on the whole texture, including levels the blob lacks, and not on the size of the
    // blob.
    const bool keep = totalBytes <= kKeptBatchBytes;
    if (keep && m_batch && m_batchQueue != queue)
    {
        m_batchQueue->DestroyTransferBatch(m_batch);
        m_batchValue = 0;
    }
    // A value of 0 means the kept batch has no upload pending. It is tested first because the
    // fence may not exist yet; a nonzero value implies that it does.
    const bool keptIdle = m_batch && (m_batchValue == 0 || m_uploadFence->CompletedValue() >= m_batchValue);
    bool kept = keep && keptIdle;
    rhi::TransferBatch* batch = kept ? m_batch : nullptr;
    if (!batch)
    {
        if (queue->CreateTransferBatch(batch) != rhi::kStatusOk || !batch)
            return;
        // The first batch made for a small enough texture becomes the kept one. If a kept batch
        // exists but is still busy, the new batch stays separate and goes to m_ownBatches after
        // its submission.
        if (keep && !m_batch)
        {
            m_batch = batch;
            m_batchQueue = queue;
            kept = true;
        }
    }
    // The staging memory of a kept batch is written again only after its last upload.
    batch->Reset();

    const uint32_t mips = record.mipLevels;
    Array<uint8_t> covered; // per subresource, mip + layer x mips
    // One flag for each subresource. With 3 mips and 2 layers there are 6 flags, and mip 2 of
    // layer 1 is at 2 + 1 x 3 = 5. The loop over `all` below must use the same index.
    covered.Resize(uint64_t(mips) * record.Layers());
    Array<TextureWrite> writes;
    // Given the blob's real size, the plan lists only writes the blob can supply, so a short or
    // empty blob leaves subresources uncovered instead of reading past its end.
    EnumerateTextureWrites(record, texels.Size(), writes);
    for (const TextureWrite& write : writes)
    {
        batch->WriteTexture(&texture, Span<const uint8_t>(texels.Data() + write.sourceOffset, write.size),
                            write.layout, write.extent, write.mipLevel, write.arrayLayer);
        covered[write.mipLevel + uint64_t(write.arrayLayer) * mips] = 1;
    }

    // A batch without writes submits nothing, so nothing would signal its value.
    const uint64_t value = writes.IsEmpty() ? 0 : SubmitUpload(*batch);
    // For the kept batch a value of 0 marks it idle again at once. A separate batch with 0 has
    // nothing to wait for and is destroyed here, since only nonzero values may enter m_ownBatches.
    if (kept)
        m_batchValue = value;
    else if (value == 0)
        queue->DestroyTransferBatch(batch);
    else
    {
        if (m_ownBatches.Size() >= kMaxOwnBatches)
        {
            // Entry 0 has the lowest value, so waiting for it is the shortest wait that lets the
            // release below free a slot before the new batch is listed.
            m_uploadFence->Wait(m_ownBatches[0].value, rhi::kNoTimeout);
            ReleaseOwnBatches(false);
        }
        m_ownBatches.PushBack({batch, queue, value});
    }

    // What the blob lacks becomes zeros, so no level or face is ever sampled undefined.
    Array<TextureWrite> missing;
    for (const TextureWrite& write : all)
        if (!covered[write.mipLevel + uint64_t(write.arrayLayer) * mips])
            missing.PushBack(write);
    // Runs after the batch was submitted to the same queue, so the clear's commands follow the
    // texel copies in queue order.
    if (!missing.IsEmpty())
        ClearOnGpu(texture, record.Format(), missing, *queue);
}

namespace {

uint32_t BlockHeight(rhi::TextureFormat format) noexcept
{
    switch (format)
    {
// Expands the format list into one case per format that returns its block height column, so a
// format added to the list is covered without a change here.
#define TEXTURE_BLOCK_HEIGHT(name, value, bytes, blockWidth, blockHeight, hasDepth, hasStencil)                        \
    case rhi::TextureFormat::name:                                                                                     \
        return blockHeight;
        RHI_TEXTURE_FORMATS(TEXTURE_BLOCK_HEIGHT)
#undef TEXTURE_BLOCK_HEIGHT
    default:
        return 1;
    }
}

} // namespace

void TextureFactory::ClearOnGpu(rhi::Texture& texture, rhi::TextureFormat format, const Array<TextureWrite>& missing,
                                rhi::Queue& queue)
{
    // Host memory stays at one small zero buffer whatever the texture's size: each level is copied
    // from it in bands of whole rows, all in one submission.
    uint64_t widestRow = 1;
    for (const TextureWrite& write : missing)
        widestRow = std::max<uint64_t>(widestRow, write.layout.bytesPerRow);
    // The rows are rows of blocks. A widest row of 16384 bytes gives 1048576 / 16384 = 64 rows a
    // band, so a level of 4096 rows takes 64 copies. A row wider than the budget still gets a band
    // of one, and the buffer grows to that row. Starting widestRow at 1 avoids a division by zero.
    const uint64_t bandRows = std::max<uint64_t>(1, kZeroBufferBytes / widestRow);
    rhi::BufferDesc desc;
    desc.size = widestRow * bandRows;
    desc.usage = rhi::BufferUsage::CopySrc;
    desc.memory = rhi::MemoryLocation::CpuToGpu;
    rhi::Buffer* zeros = nullptr;
    rhi::CommandPool* pool = nullptr;
    rhi::CommandEncoder* encoder = nullptr;
    rhi::Fence* fence = nullptr;
    // Each step runs only if the one before succeeded, so after a failure the later pointers are
    // still null and the cleanup below can tell what was made.
    if (m_device.CreateBuffer(desc, zeros) == rhi::kStatusOk && zeros != nullptr &&
        m_device.CreateCommandPool(rhi::QueueType::Graphics, pool) == rhi::kStatusOk && pool != nullptr &&
        pool->CreateEncoder(encoder) == rhi::kStatusOk && encoder != nullptr &&
        m_device.CreateFence(0, fence) == rhi::kStatusOk && fence != nullptr)
    {
        if (void* mapped = zeros->Map())
        {
            std::memset(mapped, 0, desc.size);
            zeros->Unmap();
        }
        const uint32_t blockHeight = BlockHeight(format);
        // Starts from the recorded state, because the texture may have just been written by the
        // batch or, as with a render texture, not been touched since its creation.
        encoder->TransitionTexture(&texture, texture.state, rhi::ResourceState::CopyDest);
        for (const TextureWrite& write : missing)
            for (uint64_t row = 0; row < write.layout.rowsPerImage; row += bandRows)
            {
                const uint64_t rows = std::min<uint64_t>(bandRows, write.layout.rowsPerImage - row);
                // No buffer offset is set, so each band reads the same zeros from the start of the
                // buffer, which is sized for the widest row.
                rhi::BufferTextureCopyRegion region;
                region.bytesPerRow = write.layout.bytesPerRow;
                region.rowsPerImage = static_cast<uint32_t>(rows);
                region.mipLevel = write.mipLevel;
                region.arrayLayer = write.arrayLayer;
                // Converts block rows to texels: with blocks 4 texels high, a band starting at row
                // 64 begins at y = 256.
                region.originY = static_cast<uint32_t>(row * blockHeight);
                region.width = write.extent.width;
                // The last band may reach past the level's edge when its height is no multiple of
                // the block height: 3 rows of 4 texels make 12, cut to 10 for an extent 10 high.
                region.height = static_cast<uint32_t>(
                    std::min<uint64_t>(rows * blockHeight, write.extent.height - region.originY));
                region.depth = 1;
                encoder->CopyBufferToTexture(zeros, &texture, region);
            }
        encoder->TransitionTexture(&texture, rhi::ResourceState::CopyDest, rhi::ResourceState::ShaderRead);
        texture.state = rhi::ResourceState::ShaderRead;
        rhi::CommandBuffer* commands = encoder->Finish();
        rhi::CommandBuffer* const list[] = {commands};
        // The wait is needed because the encoder, pool and zero buffer are destroyed right below
        // while the GPU would still be using them. It is skipped when the submission fails, as
        // nothing would then signal the fence.
        if (commands != nullptr && queue.Submit(Span<rhi::CommandBuffer* const>(list, 1), fence, 1) == rhi::kStatusOk)
            (void)fence->Wait(1, rhi::kNoTimeout);
    }
    // The encoder belongs to the pool and has to go back before the pool itself is destroyed.
    if (pool != nullptr && encoder != nullptr)
        pool->DestroyEncoder(encoder);
    m_device.DestroyCommandPool(pool);
    m_device.DestroyFence(fence);
    m_device.DestroyBuffer(zeros);
}

// Takes over the three handles in either case: the product adopts them, or, if it cannot be
// allocated, they are destroyed here in reverse order of creation. Callers must not touch them
// afterwards. `sampler` may be null.
RefPtr<Texture> TextureFactory::Wrap(rhi::Texture* texture, rhi::TextureView* view, rhi::Sampler* sampler,
                                     uint32_t width, uint32_t height, rhi::TextureFormat format, bool isCube)
{
    RefPtr<Texture> product = MakeRef<Texture>(m_allocator);
    if (!product)
    {
        m_device.DestroySampler(sampler);
        m_device.DestroyTextureView(view);
        m_device.DestroyTexture(texture);
        return product;
    }
    product->Adopt(&m_device, texture, view, sampler, width, height, format, isCube);
    return product;
}

RefPtr<Texture> TextureFactory::BuildTexture(const TextureResource& record, const Array<uint8_t>& texels,
                                             StringView assetName)
{
    if (!CheckRecord(record, assetName))
        return RefPtr<Texture>();
    const bool cube = record.IsCube();
    const uint32_t layers = record.Layers();

    rhi::TextureDesc desc;
    desc.dimension = rhi::TextureDimension::D2;
    desc.format = record.Format();
    desc.width = record.width;
    desc.height = record.height;
    desc.depth = 1;
    desc.arrayLayers = layers;
    desc.mipLevels = record.mipLevels;
    desc.sampleCount = 1;
    // CopyDst is required by both the batch's writes and the zero copies of ClearOnGpu.
    desc.usage = rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled;
    rhi::Texture* texture = nullptr;
    if (m_device.CreateTexture(desc, texture) != rhi::kStatusOk || !texture)
    {
        Logf(LogLevel::Warning, kCategory, u8"the device refused the texture '{}' ({}x{}, format {}, {} levels, {} layers)",
             EscapeForLog(assetName), record.width, record.height, record.format, record.mipLevels, layers);
        return RefPtr<Texture>();
    }

    rhi::TextureViewDesc viewDesc;
    viewDesc.format = record.Format();
    // The cube test comes first because a cube has several layers too and would otherwise be
    // viewed as a D2Array.
    viewDesc.dimension = cube          ? rhi::TextureViewDimension::Cube
                         : layers > 1 ? rhi::TextureViewDimension::D2Array
                                      : rhi::TextureViewDimension::D2;
    viewDesc.baseMipLevel = 0;
    viewDesc.mipLevelCount = record.mipLevels;
    viewDesc.baseArrayLayer = 0;
    viewDesc.arrayLayerCount = layers;
    viewDesc.aspect = rhi::TextureAspect::All;
    rhi::TextureView* view = nullptr;
    if (m_device.CreateTextureView(texture, viewDesc, view) != rhi::kStatusOk || !view)
    {
        Logf(LogLevel::Warning, kCategory, u8"the device refused a view of the texture '{}'", EscapeForLog(assetName));
        m_device.DestroyTexture(texture);
        return RefPtr<Texture>();
    }

    // Placed after the last early return, so a refused view costs no upload.
    Upload(*texture, record, texels);

    rhi::Sampler* sampler = nullptr;
    // A refused sampler does not fail the texture: the product is still made, with a null sampler
    // and no warning.
    if (m_device.CreateSampler(SamplerFor(record), sampler) != rhi::kStatusOk)
        sampler = nullptr;
    return Wrap(texture, view, sampler, record.width, record.height, record.Format(), cube);
}

RefPtr<Texture> TextureFactory::BuildRenderTexture(const RenderTextureResource& record, StringView assetName)
{
    const uint32_t maxSide = std::min(RenderTextureResource::kMaxSide, m_device.features.maxTextureDimension2D);
    const String name = EscapeForLog(assetName);
    if (record.width < 1 || record.height < 1 || record.width > maxSide || record.height > maxSide)
    {
        Logf(LogLevel::Warning, kCategory, u8"the render texture '{}' is {}x{}: each side must be 1 to {}", name,
             record.width, record.height, maxSide);
        return RefPtr<Texture>();
    }
    // The sides were tested above, so a record that fails here is reported by its format.
    if (!record.IsValid())
    {
        Logf(LogLevel::Warning, kCategory,
             u8"the render texture '{}' has the format {}: a render texture is {} (RGBA8UnormSrgb) or {} (RGBA16Float)",
             name, record.format, uint32_t(rhi::TextureFormat::RGBA8UnormSrgb), uint32_t(rhi::TextureFormat::RGBA16Float));
        return RefPtr<Texture>();
    }
    const auto format = static_cast<rhi::TextureFormat>(record.format);
    rhi::TextureDesc desc = rhi::TextureDesc::RenderTarget(format, record.width, record.height, 1, u8"RenderTexture");
    // Added to the usage that RenderTarget already set. CopyDst is what lets ClearOnGpu fill the
    // target with zeros.
    desc.usage |= rhi::TextureUsage::CopySrc | rhi::TextureUsage::CopyDst;
    rhi::Texture* texture = nullptr;
    if (m_device.CreateTexture(desc, texture) != rhi::kStatusOk || !texture)
    {
        Logf(LogLevel::Warning, kCategory, u8"the device refused the render texture '{}' ({}x{}, format {})", name,
             record.width, record.height, record.format);
        return RefPtr<Texture>();
    }
    rhi::TextureViewDesc viewDesc;
    viewDesc.format = format;
    viewDesc.dimension = rhi::TextureViewDimension::D2;
    rhi::TextureView* view = nullptr;
    if (m_device.CreateTextureView(texture, viewDesc, view) != rhi::kStatusOk || !view)
    {
        Logf(LogLevel::Warning, kCategory, u8"the device refused a view of the render texture '{}'", name);
        m_device.DestroyTexture(texture);
        return RefPtr<Texture>();
    }

    // Zeroed once, as one level of a cooked texture with an empty blob.
    TextureResource level;
    level.width = record.width;
    level.height = record.height;
    level.format = record.format;
    // With no texels there is nothing to put in the batch, so the filling falls to ClearOnGpu,
    // which also leaves the target in ShaderRead.
    Upload(*texture, level, Array<uint8_t>());

    // The record has no say in this sampler. Clamping keeps linear filtering at one border from
    // blending in texels of the opposite one.
    rhi::SamplerDesc samplerDesc;
    samplerDesc.minFilter = rhi::FilterMode::Linear;
    samplerDesc.magFilter = rhi::FilterMode::Linear;
    samplerDesc.mipmapFilter = rhi::MipmapFilterMode::Linear;
    samplerDesc.addressModeU = rhi::AddressMode::ClampToEdge;
    samplerDesc.addressModeV = rhi::AddressMode::ClampToEdge;
    samplerDesc.addressModeW = rhi::AddressMode::ClampToEdge;
    samplerDesc.maxAnisotropy = 1;
    samplerDesc.borderColor = rhi::BorderColor::TransparentBlack;
    rhi::Sampler* sampler = nullptr;
    if (m_device.CreateSampler(samplerDesc, sampler) != rhi::kStatusOk)
        sampler = nullptr;
    return Wrap(texture, view, sampler, record.width, record.height, format, false);
}

// A type added here also needs a branch in DecodeStage and FinalizeStage, which turn away records
// they cannot cast to one of their two known types.
TypeInfo const* TextureAlsoCooked(size_t index) { return index == 0 ? &RenderTextureResource::StaticType() : nullptr; }

} // namespace foundation::texture
