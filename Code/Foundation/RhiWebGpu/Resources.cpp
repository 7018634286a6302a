/*
 * Turns the RHI's resource descriptors into library objects and keeps CPU-written buffer bytes in
 * step with the GPU. Each Initialize stores the descriptor, translates it field by field, calls
 * the library and returns a status; the handle goes back only through Release, which nulls it so a
 * second call does nothing. Buffers hold the real state: Map hands out m_shadow, m_uploaded
 * remembers what the GPU was last sent, and Write sends bytes and updates that record. m_mapped
 * and m_rangeFlushed decide whether Unmap, FlushRange or the registry's pass before a submission
 * does the sending.
 */
#include "Foundation/RhiWebGpu/Resources.h"

#include "Foundation/Rhi/Log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace foundation::rhi::webgpu {

namespace {

// True when the two masks share at least one bit, so a combined `bit` asks for any of its flags,
// not all of them, and a zero `bit` gives false.
bool HasBufferUsage(BufferUsage usage, BufferUsage bit)
{
    return (static_cast<uint32_t>(usage) & static_cast<uint32_t>(bit)) != 0;
}

bool HasTextureUsage(TextureUsage usage, TextureUsage bit)
{
    return (static_cast<uint32_t>(usage) & static_cast<uint32_t>(bit)) != 0;
}

} // namespace

// WebGpuTexture::Initialize relies on this list when it adds usages the caller did not ask for.
// Leaving a format out only withholds the extra usage; adding one the library cannot render to
// would make creation of its multi-level textures fail.
bool IsColourRenderable(TextureFormat format) noexcept
{
    switch (format)
    {
    case TextureFormat::R8Unorm:
    case TextureFormat::R8Uint:
    case TextureFormat::R8Sint:
    case TextureFormat::R16Uint:
    case TextureFormat::R16Sint:
    case TextureFormat::R16Float:
    case TextureFormat::RG8Unorm:
    case TextureFormat::RG8Uint:
    case TextureFormat::RG8Sint:
    case TextureFormat::R32Uint:
    case TextureFormat::R32Sint:
    case TextureFormat::R32Float:
    case TextureFormat::RG16Uint:
    case TextureFormat::RG16Sint:
    case TextureFormat::RG16Float:
    case TextureFormat::RGBA8Unorm:
    case TextureFormat::RGBA8UnormSrgb:
    case TextureFormat::RGBA8Uint:
    case TextureFormat::RGBA8Sint:
    case TextureFormat::BGRA8Unorm:
    case TextureFormat::BGRA8UnormSrgb:
    case TextureFormat::RGB10A2Unorm:
    case TextureFormat::RGB10A2Uint:
    case TextureFormat::RG32Uint:
    case TextureFormat::RG32Sint:
    case TextureFormat::RG32Float:
    case TextureFormat::RGBA16Uint:
    case TextureFormat::RGBA16Sint:
    case TextureFormat::RGBA16Float:
    case TextureFormat::RGBA32Uint:
    case TextureFormat::RGBA32Sint:
    case TextureFormat::RGBA32Float: return true;
    default: return false;
    }
}

namespace {

// Next multiple at or above the value, by integer division: 10 with multiple 4 gives 13 / 4 * 4 =
// 12, and 12 stays 12. The test for 1 or less also keeps a multiple of 0 from dividing by zero.
uint32_t RoundUp(uint32_t value, uint32_t multiple)
{
    return multiple <= 1 ? value : (value + multiple - 1) / multiple * multiple;
}

WGPUAddressMode ToAddressMode(AddressMode mode)
{
    switch (mode)
    {
    case AddressMode::MirrorRepeat: return WGPUAddressMode_MirrorRepeat;
    // WebGPU has no border colour: clamping to the border becomes clamping to the edge.
    case AddressMode::ClampToEdge:
    case AddressMode::ClampToBorder: return WGPUAddressMode_ClampToEdge;
    // Plain repeat, and any value outside the cases above, ends here.
    default: return WGPUAddressMode_Repeat;
    }
}

// Completes the request that WebGpuBuffer::Map is pumping for. The library's message is dropped,
// so Map can report that mapping failed but not why.
void OnBufferMapped(WGPUMapAsyncStatus status, WGPUStringView, void* userdata1, void*)
{
    SettleRequest(static_cast<WebGpuRequest*>(userdata1), status, nullptr, nullptr);
}

} // namespace

// ---- conversions ------------------------------------------------------------------------------

WGPUTextureFormat ToWgpuTextureFormat(TextureFormat format) noexcept
{
    // The library this engine ships with lacks the 16-bit normalised RGBA formats.
    if (format == TextureFormat::RGBA16Unorm || format == TextureFormat::RGBA16Snorm)
        return WGPUTextureFormat_Undefined;
    switch (format)
    {
// Each row of the format list becomes one case, so a row named R8Unorm returns
// WGPUTextureFormat_R8Unorm. A new row therefore needs a library constant of exactly the same name
// or the build stops. Formats to be refused must be caught before the switch, since their rows
// expand here too.
#define RHI_X(name, value, bytes, bw, bh, depth, stencil) \
    case TextureFormat::name: return WGPUTextureFormat_##name;
        RHI_TEXTURE_FORMATS(RHI_X)
#undef RHI_X
    default: return WGPUTextureFormat_Undefined;
    }
}

// Expands the same format list as the conversion above, so block sizes and format names cannot
// drift apart. An unknown format yields 0 bytes in a 1 by 1 block, which leaves width and height
// usable as rounding multiples.
TexelBlock TexelBlockOf(TextureFormat format) noexcept
{
    switch (format)
    {
#define RHI_X(name, value, blockBytes, bw, bh, depth, stencil) \
    case TextureFormat::name: return TexelBlock{blockBytes, bw, bh};
        RHI_TEXTURE_FORMATS(RHI_X)
#undef RHI_X
    default: return TexelBlock{};
    }
}

// ---- buffer -----------------------------------------------------------------------------------

int WebGpuBuffer::Initialize(const WebGpuApi* api, core::IAllocator* allocator, WGPUInstance instance, WGPUDevice device,
    WGPUQueue queue, const BufferDesc& bufferDesc)
{
    desc = bufferDesc;
    m_api = api;
    m_allocator = allocator;
    m_instance = instance;
    m_device = device;
    m_queue = queue;
    // Bytes left from an earlier life must go: a stale m_uploaded could compare equal to the new
    // shadow and suppress an upload the new library buffer has never received.
    m_shadow.Destroy();
    m_uploaded.Destroy();
    // A read-back buffer may come with no usage, because its library usage is fixed below and the
    // requested bits are not consulted.
    const bool readBack = desc.memory == MemoryLocation::GpuToCpu;
    if (desc.size == 0 || (desc.usage == BufferUsage::None && !readBack))
        return kStatusInvalidArgument;

    WGPUBufferUsage usage = WGPUBufferUsage_None;
    // WebGPU lets MapRead be combined with CopyDst and nothing else, so results must be copied
    // into this buffer; it cannot be bound or written by a shader directly.
    if (readBack)
        usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    else
    {
        const BufferUsage bits = desc.usage;
        if (HasBufferUsage(bits, BufferUsage::CopySrc))
            usage |= WGPUBufferUsage_CopySrc;
        // Upload buffers get CopyDst even when the caller did not ask, since their shadow travels
        // by queue writes, which require it.
        if (HasBufferUsage(bits, BufferUsage::CopyDst) || desc.memory == MemoryLocation::CpuToGpu)
            usage |= WGPUBufferUsage_CopyDst;
        if (HasBufferUsage(bits, BufferUsage::Vertex))
            usage |= WGPUBufferUsage_Vertex;
        if (HasBufferUsage(bits, BufferUsage::Index))
            usage |= WGPUBufferUsage_Index;
        if (HasBufferUsage(bits, BufferUsage::Uniform))
            usage |= WGPUBufferUsage_Uniform;
        // WebGPU has a single storage usage; read-only and read-write access are told apart in the
        // bind group layout, not on the buffer.
        if (HasBufferUsage(bits, BufferUsage::Storage) || HasBufferUsage(bits, BufferUsage::StorageRead))
            usage |= WGPUBufferUsage_Storage;
        if (HasBufferUsage(bits, BufferUsage::Indirect))
            usage |= WGPUBufferUsage_Indirect;
    }
    WGPUBufferDescriptor descriptor{};
    descriptor.label = ToWgpuLabel(desc.label);
    descriptor.usage = usage;
    // Queue writes need a size that is a multiple of 4 and the shadow is written whole, so the
    // library buffer is rounded up as well: 10 requested bytes make a 12-byte buffer. desc.size
    // keeps the requested 10.
    descriptor.size = AlignedSize();
    descriptor.mappedAtCreation = 0;
    m_buffer = m_api->wgpuDeviceCreateBuffer(m_device, &descriptor);
    if (m_buffer == nullptr)
        return kStatusBackendFailure;
    if (desc.memory == MemoryLocation::CpuToGpu || desc.memory == MemoryLocation::GpuPreferred)
    {
        // The library buffer exists by now and stays in m_buffer when this fails, so Release is
        // still due after an out-of-memory status.
        if (!m_shadow.Resize(AlignedSize()))
            return kStatusOutOfMemory;
    }
    return kStatusOk;
}

// Builds the new block completely before giving up the old one, which is why a failed allocation
// leaves data and size as they were. Growing from 8 to 16 bytes keeps the first 8 and leaves the
// rest zero; shrinking keeps what fits. Pointers taken from Data() are invalid after any change of
// size.
bool ZeroedBytes::Resize(uint64_t size) noexcept
{
    if (size == m_size)
        return true;
    // Handled apart because calloc may return null for zero bytes, which would read as a failed
    // allocation below.
    if (size == 0)
    {
        Destroy();
        return true;
    }
    // calloc hands large blocks over as fresh zero pages without writing them.
    auto* grown = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size), 1));
    if (grown == nullptr)
        return false;
    if (m_data != nullptr)
        std::memcpy(grown, m_data, static_cast<size_t>(std::min(size, m_size)));
    std::free(m_data);
    m_data = grown;
    m_size = size;
    return true;
}

void ZeroedBytes::Destroy() noexcept
{
    std::free(m_data);
    m_data = nullptr;
    m_size = 0;
}

// Gives back the library buffer and both CPU copies, so a pointer obtained from Map dangles
// afterwards. The buffer's entry in a WebGpuBufferRegistry is not touched here and has to be
// removed separately.
void WebGpuBuffer::Release() noexcept
{
    if (m_buffer != nullptr)
    {
        if (m_nativelyMapped)
            m_api->wgpuBufferUnmap(m_buffer);
        m_api->wgpuBufferRelease(m_buffer);
    }
    m_buffer = nullptr;
    m_nativelyMapped = false;
    m_shadow.Destroy();
    m_uploaded.Destroy();
}

// Three outcomes: a shadowed buffer returns its shadow at once, a read-back buffer blocks until
// the library has mapped it, and any other buffer gets null. The read-back pointer is to const
// data with the const cast away, so callers must only read through it.
void* WebGpuBuffer::Map()
{
    if (!m_shadow.IsEmpty())
    {
        // While this is set, each FlushOutstanding of the registry compares the shadow and uploads
        // it if it changed, so a buffer may stay mapped across submissions.
        m_mapped = true;
        return m_shadow.Data();
    }
    if (desc.memory != MemoryLocation::GpuToCpu || m_buffer == nullptr)
        return nullptr;
    // Asking the library to map a buffer that is already mapped is an error, so a repeated Map
    // returns the existing range without a new request.
    if (m_nativelyMapped)
        return const_cast<void*>(m_api->wgpuBufferGetConstMappedRange(m_buffer, 0, static_cast<size_t>(AlignedSize())));
    WebGpuRequest* request = NewRequest(*m_allocator, *m_api);
    if (request == nullptr)
        return nullptr;
    // With AllowProcessEvents the callback runs only while events are processed, so without the
    // pumping on the next line the request would never finish.
    m_api->wgpuBufferMapAsync(m_buffer, WGPUMapMode_Read, 0, static_cast<size_t>(AlignedSize()),
        WGPUBufferMapCallbackInfo{nullptr, WGPUCallbackMode_AllowProcessEvents, &OnBufferMapped, request, nullptr});
    m_api->PumpUntilWithDevice(m_instance, m_device, request->done);
    if (!request->done)
    {
        LogErrorf("[webgpu] Buffer::Map timed out with the map request PENDING");
        // The library still holds the request as callback data and may call back later, so it is
        // marked and left alive; freeing it here would let that callback write into released
        // memory.
        request->abandoned = true;
        return nullptr;
    }
    // Copied out first, as the request is gone after FreeRequest.
    const uint32_t status = request->status;
    FreeRequest(request);
    if (status != WGPUMapAsyncStatus_Success)
    {
        LogErrorf("[webgpu] Buffer::Map failed (MapAsync error)");
        return nullptr;
    }
    m_nativelyMapped = true;
    return const_cast<void*>(m_api->wgpuBufferGetConstMappedRange(m_buffer, 0, static_cast<size_t>(AlignedSize())));
}

// Ends either kind of mapping. For a shadowed buffer this is the last automatic upload: bytes
// written through the old pointer afterwards wait until the buffer is mapped again or a range is
// flushed.
void WebGpuBuffer::Unmap()
{
    if (!m_shadow.IsEmpty())
    {
        // A caller that used FlushRange has taken over choosing what is sent, so the full compare
        // and upload is skipped. Bytes changed outside the flushed ranges are not sent by this
        // Unmap.
        if (!m_rangeFlushed)
            UploadShadowIfChanged();
        m_mapped = false;
        m_rangeFlushed = false;
    }
    if (m_nativelyMapped)
    {
        // WebGPU rejects a submission that uses a mapped buffer, so a read-back buffer must pass
        // through here before the next copy into it.
        m_api->wgpuBufferUnmap(m_buffer);
        m_nativelyMapped = false;
    }
}

// Sends shadow bytes from `start` up to but not including `end`, then records them in m_uploaded.
// Both bounds must be multiples of 4, as queue writes demand, and m_uploaded must already have the
// shadow's size, since it is indexed by the same offsets.
void WebGpuBuffer::Write(uint64_t start, uint64_t end)
{
    m_api->wgpuQueueWriteBuffer(m_queue, m_buffer, start, m_shadow.Data() + start, static_cast<size_t>(end - start));
    // Page by page, skipping what already matches: the copy's pages that were never written and
    // match zeros in the shadow stay untouched.
    constexpr uint64_t kPage = 4096;
    for (uint64_t at = start; at < end;)
    {
        // Steps end on multiples of 4096 counted from the buffer's start: a write from 5000 to
        // 9000 is handled as 5000 to 8192, then 8192 to 9000.
        const uint64_t next = std::min(end, (at / kPage + 1) * kPage);
        const auto n = static_cast<size_t>(next - at);
        if (std::memcmp(m_uploaded.Data() + at, m_shadow.Data() + at, n) != 0)
            std::memcpy(m_uploaded.Data() + at, m_shadow.Data() + at, n);
        at = next;
    }
    ++m_uploadCount;
}

// All or nothing: one changed byte sends the whole buffer, and even an unchanged one costs a
// compare over its full size at each submission while mapped. FlushRange is the cheaper path for
// small edits to large buffers.
void WebGpuBuffer::UploadShadowIfChanged()
{
    // Also covers a buffer that was released while still marked as mapped, whose shadow is gone.
    if (m_shadow.IsEmpty())
        return;
    const uint64_t size = m_shadow.Size();
    // Before the first upload m_uploaded is empty, so the sizes differ and the shadow is sent even
    // if it is all zeros.
    if (m_uploaded.Size() == size && std::memcmp(m_uploaded.Data(), m_shadow.Data(), static_cast<size_t>(size)) == 0)
        return;
    if (!m_uploaded.Resize(size))
        return;
    Write(0, size);
}

// Uploads only the given bytes, widened to 4-byte borders: offset 5 and size 6 cover bytes 5 to 10
// and send 4 up to 12. The neighbouring bytes come from the shadow, so they carry its current
// contents.
void WebGpuBuffer::FlushRange(uint64_t offset, uint64_t size)
{
    if (m_shadow.IsEmpty() || size == 0)
        return;
    const uint64_t shadowSize = m_shadow.Size();
    const uint64_t start = offset & ~uint64_t(3);
    // The shadow's size is a multiple of 4, so passing this test means `offset` itself lies inside
    // the shadow and the subtraction below cannot wrap.
    if (start >= shadowSize)
        return;
    // Rounded up without overflowing: a range running past the shadow ends at the shadow's end.
    const uint64_t rest = shadowSize - offset;
    const uint64_t end = size >= rest ? shadowSize : ((offset + size + 3) & ~uint64_t(3));
    const uint64_t clampedEnd = end > shadowSize ? shadowSize : end;
    // Done before the flags change, so when memory is short the buffer keeps its mapped state and
    // a later submission or Unmap still tries to upload it. A fresh record reads as zeros,
    // matching WebGPU's zero-initialised buffers, so a range that is still zero needs no write.
    if (!m_uploaded.Resize(shadowSize))
        return;
    // Takes the buffer out of the per-submission upload until the next Map, while the second flag
    // makes the next Unmap skip its own. Both are set even if the range turns out unchanged.
    m_mapped = false;
    m_rangeFlushed = true;
    if (std::memcmp(m_uploaded.Data() + start, m_shadow.Data() + start, static_cast<size_t>(clampedEnd - start)) == 0)
        return;
    Write(start, clampedEnd);
}

// Moves the last entry into the gap, so positions change and the search is linear. Only the first
// match goes; an unknown pointer changes nothing.
void WebGpuBufferRegistry::Remove(WebGpuBuffer* buffer) noexcept
{
    for (uint64_t i = 0; i < m_buffers.Size(); ++i)
    {
        if (m_buffers[i] == buffer)
        {
            m_buffers.RemoveAtSwap(i);
            return;
        }
    }
}

// Visits every registered buffer, mapped or not, through its raw pointer, so a buffer has to be
// removed before it is destroyed.
void WebGpuBufferRegistry::FlushOutstanding()
{
    for (WebGpuBuffer* buffer : m_buffers)
        buffer->FlushShadowIfOutstanding();
}

// ---- texture ----------------------------------------------------------------------------------

int WebGpuTexture::Initialize(const WebGpuApi* api, WGPUDevice device, const TextureDesc& textureDesc)
{
    desc = textureDesc;
    m_api = api;
    m_owned = true;
    const WGPUTextureFormat format = ToWgpuTextureFormat(desc.format);
    // Refuses a named format that has no library counterpart before anything is created. A request
    // for Undefined itself goes on to the library.
    if (format == WGPUTextureFormat_Undefined && desc.format != TextureFormat::Undefined)
        return kStatusNotSupported;

    WGPUTextureUsage usage = WGPUTextureUsage_None;
    const TextureUsage bits = desc.usage;
    if (HasTextureUsage(bits, TextureUsage::CopySrc))
        usage |= WGPUTextureUsage_CopySrc;
    if (HasTextureUsage(bits, TextureUsage::CopyDst))
        usage |= WGPUTextureUsage_CopyDst;
    // WebGPU has no input attachments, so these are read as ordinary bound textures.
    if (HasTextureUsage(bits, TextureUsage::Sampled) || HasTextureUsage(bits, TextureUsage::InputAttachment))
        usage |= WGPUTextureUsage_TextureBinding;
    if (HasTextureUsage(bits, TextureUsage::Storage))
        usage |= WGPUTextureUsage_StorageBinding;
    if (HasTextureUsage(bits, TextureUsage::RenderTarget) || HasTextureUsage(bits, TextureUsage::DepthStencil))
        usage |= WGPUTextureUsage_RenderAttachment;
    // Mip levels are generated by drawing each one from the level above.
    if (desc.dimension == TextureDimension::D2 && desc.mipLevels > 1 && IsColourRenderable(desc.format))
        usage |= WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_TextureBinding;

    const TexelBlock block = TexelBlockOf(desc.format);
    const uint32_t blockWidth = block.width;
    const uint32_t blockHeight = block.height;
    WGPUTextureDescriptor descriptor{};
    descriptor.label = ToWgpuLabel(desc.label);
    descriptor.usage = usage;
    descriptor.dimension = desc.dimension == TextureDimension::D1   ? WGPUTextureDimension_1D
                           : desc.dimension == TextureDimension::D3 ? WGPUTextureDimension_3D
                                                                    : WGPUTextureDimension_2D;
    // WebGPU wants the size of a block-compressed texture in whole blocks: 10 by 10 texels in 4 by
    // 4 blocks become 12 by 12, while desc keeps 10 by 10. The third component is depth for a 3D
    // texture and the layer count otherwise.
    descriptor.size = WGPUExtent3D{RoundUp(desc.width, blockWidth), RoundUp(desc.height, blockHeight),
        desc.dimension == TextureDimension::D3 ? desc.depth : desc.arrayLayers};
    descriptor.format = format;
    descriptor.mipLevelCount = desc.mipLevels;
    descriptor.sampleCount = desc.sampleCount;
    m_texture = m_api->wgpuDeviceCreateTexture(device, &descriptor);
    return m_texture != nullptr ? kStatusOk : kStatusBackendFailure;
}

// Replaces the handle without releasing a previous one, so an owned texture must be released
// first. The wrapped handle has to be kept alive by whoever supplied it.
void WebGpuTexture::WrapExternal(const WebGpuApi* api, WGPUTexture texture, const TextureDesc& textureDesc) noexcept
{
    desc = textureDesc;
    m_api = api;
    m_texture = texture;
    m_owned = false;
}

void WebGpuTexture::Release() noexcept
{
    if (m_texture != nullptr && m_owned)
        m_api->wgpuTextureRelease(m_texture);
    m_texture = nullptr;
}

// ---- texture_view -----------------------------------------------------------------------------

int WebGpuTextureView::Initialize(const WebGpuApi* api, Texture* viewed, const TextureViewDesc& viewDesc)
{
    desc = viewDesc;
    texture = viewed;
    m_api = api;
    WGPUTextureViewDescriptor descriptor{};
    switch (desc.dimension)
    {
    case TextureViewDimension::D1: descriptor.dimension = WGPUTextureViewDimension_1D; break;
    case TextureViewDimension::D1Array: return kStatusNotSupported; // WebGPU has no 1D arrays
    case TextureViewDimension::D2Array: descriptor.dimension = WGPUTextureViewDimension_2DArray; break;
    case TextureViewDimension::Cube: descriptor.dimension = WGPUTextureViewDimension_Cube; break;
    case TextureViewDimension::CubeArray: descriptor.dimension = WGPUTextureViewDimension_CubeArray; break;
    case TextureViewDimension::D3: descriptor.dimension = WGPUTextureViewDimension_3D; break;
    default: descriptor.dimension = WGPUTextureViewDimension_2D; break;
    }
    descriptor.label = ToWgpuLabel(desc.label);
    // An Undefined format makes the library use the texture's own.
    descriptor.format = ToWgpuTextureFormat(desc.format);
    descriptor.aspect = desc.aspect == TextureAspect::DepthOnly     ? WGPUTextureAspect_DepthOnly
                        : desc.aspect == TextureAspect::StencilOnly ? WGPUTextureAspect_StencilOnly
                                                                    : WGPUTextureAspect_All;
    // A count of 0 is the RHI's "every level (layer) from the base on"; the library takes 0 as an
    // empty view and refuses it.
    const TextureDesc& whole = viewed->desc;
    descriptor.baseMipLevel = desc.baseMipLevel;
    // With 8 levels and base 3 a count of 0 becomes 5. A base at or past the end gives 1 instead
    // of letting the unsigned subtraction wrap, leaving the bad range for the library to reject.
    // Layers below follow the same rule.
    descriptor.mipLevelCount = desc.mipLevelCount != 0 ? desc.mipLevelCount
                               : whole.mipLevels > desc.baseMipLevel ? whole.mipLevels - desc.baseMipLevel
                                                                     : 1;
    descriptor.baseArrayLayer = desc.baseArrayLayer;
    descriptor.arrayLayerCount = desc.arrayLayerCount != 0 ? desc.arrayLayerCount
                                 : whole.arrayLayers > desc.baseArrayLayer ? whole.arrayLayers - desc.baseArrayLayer
                                                                           : 1;
    m_view = m_api->wgpuTextureCreateView(static_cast<WebGpuTexture*>(viewed)->Handle(), &descriptor);
    return m_view != nullptr ? kStatusOk : kStatusBackendFailure;
}

void WebGpuTextureView::Release() noexcept
{
    if (m_view != nullptr)
        m_api->wgpuTextureViewRelease(m_view);
    m_view = nullptr;
}

// ---- sampler ----------------------------------------------------------------------------------

int WebGpuSampler::Initialize(const WebGpuApi* api, WGPUDevice device, const SamplerDesc& samplerDesc)
{
    desc = samplerDesc;
    m_api = api;
    WGPUSamplerDescriptor descriptor{};
    descriptor.label = ToWgpuLabel(desc.label);
    descriptor.minFilter = desc.minFilter == FilterMode::Nearest ? WGPUFilterMode_Nearest : WGPUFilterMode_Linear;
    descriptor.magFilter = desc.magFilter == FilterMode::Nearest ? WGPUFilterMode_Nearest : WGPUFilterMode_Linear;
    descriptor.mipmapFilter =
        desc.mipmapFilter == MipmapFilterMode::Nearest ? WGPUMipmapFilterMode_Nearest : WGPUMipmapFilterMode_Linear;
    descriptor.addressModeU = ToAddressMode(desc.addressModeU);
    descriptor.addressModeV = ToAddressMode(desc.addressModeV);
    descriptor.addressModeW = ToAddressMode(desc.addressModeW);
    descriptor.lodMinClamp = desc.lodMinClamp;
    descriptor.lodMaxClamp = desc.lodMaxClamp;
    // Without a compare function the field stays at the library's undefined value, which makes an
    // ordinary sampler rather than a comparison one.
    if (desc.compare.HasValue())
    {
        const uint32_t compare = static_cast<uint32_t>(desc.compare.Value());
        // The library's functions are the RHI's, one higher (0 is its "undefined").
        descriptor.compare = compare > 7 ? WGPUCompareFunction_Always : static_cast<WGPUCompareFunction>(compare + 1);
    }
    // The library filters anisotropically only when every filter is linear.
    const bool anyNearest = desc.minFilter == FilterMode::Nearest || desc.magFilter == FilterMode::Nearest ||
        desc.mipmapFilter == MipmapFilterMode::Nearest;
    // The library requires at least 1, so 0 is raised. A request for 16 with a nearest
    // magnification filter also becomes 1, where passing 16 on would be a validation error.
    descriptor.maxAnisotropy = anyNearest || desc.maxAnisotropy == 0 ? 1 : desc.maxAnisotropy;
    m_sampler = m_api->wgpuDeviceCreateSampler(device, &descriptor);
    return m_sampler != nullptr ? kStatusOk : kStatusBackendFailure;
}

void WebGpuSampler::Release() noexcept
{
    if (m_sampler != nullptr)
        m_api->wgpuSamplerRelease(m_sampler);
    m_sampler = nullptr;
}

// ---- shader_module ----------------------------------------------------------------------------

bool WebGpuShaderModule::IsSpirV(const void* code, uint64_t size) noexcept
{
    if (code == nullptr || size < 4)
        return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(code);
    // Assembled byte by byte in little-endian order, so the test does not depend on the alignment
    // of `code` or on the host's byte order.
    const uint32_t word = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return word == kSpirvMagic;
}

int WebGpuShaderModule::Initialize(const WebGpuApi* api, WGPUDevice device, const ShaderModuleDesc& moduleDesc)
{
    m_api = api;
    if (moduleDesc.code == nullptr && moduleDesc.size != 0)
        return kStatusInvalidArgument;
    WGPUShaderModuleDescriptor descriptor{};
    descriptor.label = ToWgpuLabel(moduleDesc.label);
    // Both sources live outside the branches because the descriptor keeps a pointer into the
    // chosen one until the create call below has run.
    WGPUShaderSourceSPIRV spirv{};
    WGPUShaderSourceWGSL wgsl{};
    if (IsSpirV(moduleDesc.code, moduleDesc.size))
    {
        if (!m_api->instanceSpirV)
            return kStatusNotSupported;
        // The library counts SPIR-V in 32-bit words, not bytes, so a 400-byte module is passed as
        // 100. The limit is checked before the cast, which would otherwise silently cut the count.
        if (moduleDesc.size / 4 > 0xFFFFFFFFu)
            return kStatusInvalidArgument;
        spirv.chain.sType = WGPUSType_ShaderSourceSPIRV;
        spirv.codeSize = static_cast<uint32_t>(moduleDesc.size / 4);
        spirv.code = static_cast<const uint32_t*>(moduleDesc.code);
        descriptor.nextInChain = &spirv.chain;
    }
    else
    {
        wgsl.chain.sType = WGPUSType_ShaderSourceWGSL;
        // The length is passed explicitly, so the text needs no terminating zero.
        wgsl.code = WGPUStringView{static_cast<const char*>(moduleDesc.code), static_cast<size_t>(moduleDesc.size)};
        descriptor.nextInChain = &wgsl.chain;
    }
    m_module = m_api->wgpuDeviceCreateShaderModule(device, &descriptor);
    return m_module != nullptr ? kStatusOk : kStatusBackendFailure;
}

void WebGpuShaderModule::Release() noexcept
{
    if (m_module != nullptr)
        m_api->wgpuShaderModuleRelease(m_module);
    m_module = nullptr;
}

} // namespace foundation::rhi::webgpu
