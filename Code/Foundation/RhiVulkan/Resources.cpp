/*
 * Creates and destroys the Vulkan objects behind the RHI's buffers, textures, views, samplers,
 * shader modules, fences and query sets, translating descriptions and formats on the way. Each
 * init returns a status and each cleanup releases the handles that are set and nulls them, so
 * cleanup also serves an object whose init stopped halfway. Buffers and created textures own one
 * memory allocation each; views borrow their texture and read its description. Textures also keep
 * a record of image layouts, for the whole image or per subresource. The GPU must have finished
 * with an object before its cleanup.
 */
#include "Foundation/RhiVulkan/Resources.h"

#include "Foundation/Core/Log.h"
#include "Foundation/RhiVulkan/Adapter.h"
#include "Foundation/RhiVulkan/Barriers.h"

#include <algorithm>

namespace foundation::rhi::vulkan {

// The switch has no default, so a compiler can warn when a new format is added without a case.
// Undefined maps to VK_FORMAT_UNDEFINED.
VkFormat toVkFormat(TextureFormat format)
{
    switch (format)
    {
    case TextureFormat::R8Unorm: return VK_FORMAT_R8_UNORM;
    case TextureFormat::R8Snorm: return VK_FORMAT_R8_SNORM;
    case TextureFormat::R8Uint: return VK_FORMAT_R8_UINT;
    case TextureFormat::R8Sint: return VK_FORMAT_R8_SINT;
    case TextureFormat::R16Uint: return VK_FORMAT_R16_UINT;
    case TextureFormat::R16Sint: return VK_FORMAT_R16_SINT;
    case TextureFormat::R16Float: return VK_FORMAT_R16_SFLOAT;
    case TextureFormat::RG8Unorm: return VK_FORMAT_R8G8_UNORM;
    case TextureFormat::RG8Snorm: return VK_FORMAT_R8G8_SNORM;
    case TextureFormat::RG8Uint: return VK_FORMAT_R8G8_UINT;
    case TextureFormat::RG8Sint: return VK_FORMAT_R8G8_SINT;
    case TextureFormat::R32Uint: return VK_FORMAT_R32_UINT;
    case TextureFormat::R32Sint: return VK_FORMAT_R32_SINT;
    case TextureFormat::R32Float: return VK_FORMAT_R32_SFLOAT;
    case TextureFormat::RG16Uint: return VK_FORMAT_R16G16_UINT;
    case TextureFormat::RG16Sint: return VK_FORMAT_R16G16_SINT;
    case TextureFormat::RG16Float: return VK_FORMAT_R16G16_SFLOAT;
    case TextureFormat::RGBA8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case TextureFormat::RGBA8UnormSrgb: return VK_FORMAT_R8G8B8A8_SRGB;
    case TextureFormat::RGBA8Snorm: return VK_FORMAT_R8G8B8A8_SNORM;
    case TextureFormat::RGBA8Uint: return VK_FORMAT_R8G8B8A8_UINT;
    case TextureFormat::RGBA8Sint: return VK_FORMAT_R8G8B8A8_SINT;
    case TextureFormat::BGRA8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case TextureFormat::BGRA8UnormSrgb: return VK_FORMAT_B8G8R8A8_SRGB;
    // Vulkan names packed formats from the highest bits down, so A2B10G10R10 has red in the lowest
    // ten bits, and the reversed letters are the same channel order.
    case TextureFormat::RGB10A2Unorm: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case TextureFormat::RGB10A2Uint: return VK_FORMAT_A2B10G10R10_UINT_PACK32;
    case TextureFormat::RG11B10Ufloat: return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
    case TextureFormat::RGB9E5Ufloat: return VK_FORMAT_E5B9G9R9_UFLOAT_PACK32;
    case TextureFormat::RG32Uint: return VK_FORMAT_R32G32_UINT;
    case TextureFormat::RG32Sint: return VK_FORMAT_R32G32_SINT;
    case TextureFormat::RG32Float: return VK_FORMAT_R32G32_SFLOAT;
    case TextureFormat::RGBA16Uint: return VK_FORMAT_R16G16B16A16_UINT;
    case TextureFormat::RGBA16Sint: return VK_FORMAT_R16G16B16A16_SINT;
    case TextureFormat::RGBA16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case TextureFormat::RGBA16Unorm: return VK_FORMAT_R16G16B16A16_UNORM;
    case TextureFormat::RGBA16Snorm: return VK_FORMAT_R16G16B16A16_SNORM;
    case TextureFormat::RGBA32Uint: return VK_FORMAT_R32G32B32A32_UINT;
    case TextureFormat::RGBA32Sint: return VK_FORMAT_R32G32B32A32_SINT;
    case TextureFormat::RGBA32Float: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case TextureFormat::Depth16Unorm: return VK_FORMAT_D16_UNORM;
    // 24-bit depth is optional in Vulkan, so both "Plus" formats fall back to 32-bit float depth.
    // The support flags must be settled before the first call: if they changed later, a view could
    // ask for another format than its image was created with.
    case TextureFormat::Depth24Plus:
        return detail::g_depth24Supported ? VK_FORMAT_X8_D24_UNORM_PACK32 : VK_FORMAT_D32_SFLOAT;
    case TextureFormat::Depth24PlusStencil8:
        return detail::g_depth24S8Supported ? VK_FORMAT_D24_UNORM_S8_UINT : VK_FORMAT_D32_SFLOAT_S8_UINT;
    case TextureFormat::Depth32Float: return VK_FORMAT_D32_SFLOAT;
    case TextureFormat::Depth32FloatStencil8: return VK_FORMAT_D32_SFLOAT_S8_UINT;
    case TextureFormat::Stencil8: return VK_FORMAT_S8_UINT;
    case TextureFormat::BC1RGBAUnorm: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case TextureFormat::BC1RGBAUnormSrgb: return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
    case TextureFormat::BC2RGBAUnorm: return VK_FORMAT_BC2_UNORM_BLOCK;
    case TextureFormat::BC2RGBAUnormSrgb: return VK_FORMAT_BC2_SRGB_BLOCK;
    case TextureFormat::BC3RGBAUnorm: return VK_FORMAT_BC3_UNORM_BLOCK;
    case TextureFormat::BC3RGBAUnormSrgb: return VK_FORMAT_BC3_SRGB_BLOCK;
    case TextureFormat::BC4RUnorm: return VK_FORMAT_BC4_UNORM_BLOCK;
    case TextureFormat::BC4RSnorm: return VK_FORMAT_BC4_SNORM_BLOCK;
    case TextureFormat::BC5RGUnorm: return VK_FORMAT_BC5_UNORM_BLOCK;
    case TextureFormat::BC5RGSnorm: return VK_FORMAT_BC5_SNORM_BLOCK;
    case TextureFormat::BC6HRGBUfloat: return VK_FORMAT_BC6H_UFLOAT_BLOCK;
    case TextureFormat::BC6HRGBFloat: return VK_FORMAT_BC6H_SFLOAT_BLOCK;
    case TextureFormat::BC7RGBAUnorm: return VK_FORMAT_BC7_UNORM_BLOCK;
    case TextureFormat::BC7RGBAUnormSrgb: return VK_FORMAT_BC7_SRGB_BLOCK;
    case TextureFormat::ASTC4x4Unorm: return VK_FORMAT_ASTC_4x4_UNORM_BLOCK;
    case TextureFormat::ASTC4x4UnormSrgb: return VK_FORMAT_ASTC_4x4_SRGB_BLOCK;
    case TextureFormat::ASTC5x5Unorm: return VK_FORMAT_ASTC_5x5_UNORM_BLOCK;
    case TextureFormat::ASTC5x5UnormSrgb: return VK_FORMAT_ASTC_5x5_SRGB_BLOCK;
    case TextureFormat::ASTC6x6Unorm: return VK_FORMAT_ASTC_6x6_UNORM_BLOCK;
    case TextureFormat::ASTC6x6UnormSrgb: return VK_FORMAT_ASTC_6x6_SRGB_BLOCK;
    case TextureFormat::ASTC8x8Unorm: return VK_FORMAT_ASTC_8x8_UNORM_BLOCK;
    case TextureFormat::ASTC8x8UnormSrgb: return VK_FORMAT_ASTC_8x8_SRGB_BLOCK;
    case TextureFormat::Undefined: break;
    }
    return VK_FORMAT_UNDEFINED;
}

// The test relies on the depth formats being contiguous in the enum. A colour format inserted
// between these two ends would count as depth.
bool isDepthFormat(TextureFormat format)
{
    return format >= TextureFormat::Depth16Unorm && format <= TextureFormat::Depth32FloatStencil8;
}

// ---- Buffers --------------------------------------------------------------------------------------

int VkBufferImpl::init(VkDevice device, VkAdapterImpl* adapter, const BufferDesc& bufferDesc)
{
    // The description and device are kept because Map and FlushRange need them later and receive
    // neither.
    desc = bufferDesc;
    m_device = device;
    // Usage bits are tested by number, so these masks must stay in step with the RHI enum. For
    // example 258 is 256 + 2: it gives transfer destination, device address and acceleration
    // structure build input.
    const uint32_t u = uint32_t(desc.usage);
    VkBufferUsageFlags usage = 0;
    if (u & 1) usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    if (u & 2) usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (u & 4) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (u & 8) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (u & 16) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    // Either bit leads to the same Vulkan storage usage.
    if (u & (32 | 64)) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (u & 128) usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
    if (u & 256)
        usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT |
                 VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    if (u & 512) usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    if (u & 1024) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;

    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = desc.size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Vulkan does not allow buffers of size 0, so they are refused before the call.
    if (desc.size == 0 || vkCreateBuffer(device, &info, nullptr, &m_buffer) != VK_SUCCESS)
        return kStatusBackendFailure;

    // The usable memory types and the real size are known only once the buffer exists. The size
    // may be larger than asked for, which is why the allocation below uses requirements.size.
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, m_buffer, &requirements);
    constexpr VkMemoryPropertyFlags hostCoherent =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    int type = adapter->findMemoryType(requirements.memoryTypeBits, VkAdapterImpl::getMemoryFlags(desc.memory));
    // Device-local memory is only preferred; cached read-back memory may not exist at all.
    if (type < 0 && (desc.memory == MemoryLocation::GpuPreferred || desc.memory == MemoryLocation::GpuToCpu))
        type = adapter->findMemoryType(requirements.memoryTypeBits, hostCoherent);
    // A negative type means no match. The two locations handled above have had a second attempt by
    // now; for the others a first miss is final.
    if (type < 0)
    {
        LogErrorf("[Vulkan] CreateBuffer: no memory type for a buffer of %llu bytes in location %u",
                  static_cast<unsigned long long>(desc.size), unsigned(desc.memory));
        return kStatusBackendFailure;
    }
    // Coherence is read from the type actually chosen, not from the one requested, since the
    // fallback may have changed it. Map and FlushRange decide by this flag whether cache
    // maintenance is needed.
    const VkMemoryPropertyFlags flags = adapter->memoryProperties().memoryTypes[type].propertyFlags;
    m_coherent = (flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;

    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = requirements.size;
    alloc.memoryTypeIndex = uint32_t(type);
    VkMemoryAllocateFlagsInfo allocFlags{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
    // Vulkan requires this flag on memory bound to a buffer with device address usage. The mask
    // names the same three bits that add that usage above, so the two places must change together.
    if (u & (256 | 512 | 1024))
    {
        allocFlags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
        alloc.pNext = &allocFlags;
    }
    // The buffer already exists at this point and is left for cleanup to destroy, as on the later
    // failures.
    if (vkAllocateMemory(device, &alloc, nullptr, &m_memory) != VK_SUCCESS)
        return kStatusOutOfMemory;
    if (vkBindBufferMemory(device, m_buffer, m_memory, 0) != VK_SUCCESS)
        return kStatusBackendFailure;
    // These buffers stay mapped until cleanup. The test looks at the requested location, so a
    // GpuPreferred buffer that fell back to host-visible memory is not mapped and Map returns null
    // for it.
    if (desc.memory == MemoryLocation::CpuToGpu || desc.memory == MemoryLocation::GpuToCpu)
    {
        if (vkMapMemory(device, m_memory, 0, VK_WHOLE_SIZE, 0, &m_mapped) != VK_SUCCESS)
        {
            m_mapped = nullptr;
            return kStatusBackendFailure;
        }
    }
    return kStatusOk;
}

void* VkBufferImpl::Map()
{
    // Only read-back memory that is not coherent needs this: without it the CPU could read stale
    // cache lines. The GPU's writes must be complete before the call. The pointer returned is the
    // same each time.
    if (m_mapped && !m_coherent && desc.memory == MemoryLocation::GpuToCpu)
    {
        VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
        range.memory = m_memory;
        range.offset = 0;
        range.size = VK_WHOLE_SIZE;
        vkInvalidateMappedMemoryRanges(m_device, 1, &range);
    }
    return m_mapped;
}

void VkBufferImpl::FlushRange(uint64_t offset, uint64_t size)
{
    (void)offset, (void)size;
    // Whole-memory flush: ranges must be aligned to the device's atom size, the whole mapping always is.
    if (m_mapped && !m_coherent)
    {
        // The offset stays 0 from the initializer. Callers flush after writing and before
        // submitting the work that reads the data; on coherent memory the call does nothing.
        VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
        range.memory = m_memory;
        range.size = VK_WHOLE_SIZE;
        vkFlushMappedMemoryRanges(m_device, 1, &range);
    }
}

void VkBufferImpl::cleanup(VkDevice device)
{
    // Unmapping comes first because it needs the memory handle that is freed next.
    if (m_mapped)
        vkUnmapMemory(device, m_memory);
    m_mapped = nullptr;
    if (m_memory)
        vkFreeMemory(device, m_memory, nullptr);
    m_memory = VK_NULL_HANDLE;
    if (m_buffer)
        vkDestroyBuffer(device, m_buffer, nullptr);
    m_buffer = VK_NULL_HANDLE;
}

// ---- Textures -------------------------------------------------------------------------------------

namespace {

// Vulkan's sample counts are single bits. Any count not listed, such as 0 or 3, becomes one
// sample.
VkSampleCountFlagBits SampleCount(uint32_t count)
{
    switch (count)
    {
    case 2: return VK_SAMPLE_COUNT_2_BIT;
    case 4: return VK_SAMPLE_COUNT_4_BIT;
    case 8: return VK_SAMPLE_COUNT_8_BIT;
    case 16: return VK_SAMPLE_COUNT_16_BIT;
    case 32: return VK_SAMPLE_COUNT_32_BIT;
    case 64: return VK_SAMPLE_COUNT_64_BIT;
    default: return VK_SAMPLE_COUNT_1_BIT;
    }
}

} // namespace

int VkTextureImpl::init(VkDevice device, VkAdapterImpl* adapter, const TextureDesc& textureDesc)
{
    desc = textureDesc;
    // Set before anything can fail, so cleanup destroys the image even when a later step returns
    // early.
    m_ownsImage = true;
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    // Everything that is neither D1 nor D3 is created as a 2D image.
    info.imageType = desc.dimension == TextureDimension::D1   ? VK_IMAGE_TYPE_1D
                     : desc.dimension == TextureDimension::D3 ? VK_IMAGE_TYPE_3D
                                                              : VK_IMAGE_TYPE_2D;
    info.format = toVkFormat(desc.format);
    info.extent = {desc.width, desc.height, desc.depth};
    info.mipLevels = desc.mipLevels;
    info.arrayLayers = desc.arrayLayers;
    info.samples = SampleCount(desc.sampleCount);
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Vulkan allows cube views only on images created with this flag. A 512x512 texture with 6
    // layers gets it, a 512x256 one does not.
    if (info.imageType == VK_IMAGE_TYPE_2D && desc.arrayLayers >= 6 && desc.width == desc.height)
        info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    // The texture bits have their own numbering: 4 means sampled here, but vertex buffer in
    // VkBufferImpl::init.
    const uint32_t u = uint32_t(desc.usage);
    if (u & 1) info.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (u & 2) info.usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (u & 4) info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (u & 8) info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (u & 16) info.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (u & 32) info.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (u & 64) info.usage |= VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
    if (vkCreateImage(device, &info, nullptr, &m_image) != VK_SUCCESS)
    {
        m_image = VK_NULL_HANDLE;
        return kStatusBackendFailure;
    }
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, m_image, &requirements);
    // Textures have no fallback to host memory, unlike the buffers above.
    const int type = adapter->findMemoryType(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type < 0)
    {
        LogErrorf("[Vulkan] CreateTexture: no device-local memory type for a %ux%u texture", desc.width, desc.height);
        return kStatusBackendFailure;
    }
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = requirements.size;
    alloc.memoryTypeIndex = uint32_t(type);
    const VkResult result = vkAllocateMemory(device, &alloc, nullptr, &m_memory);
    if (result != VK_SUCCESS)
    {
        m_memory = VK_NULL_HANDLE;
        // Logs one failure in 90, so repeated failures do not flood the log. Counting from 0, the
        // 1st, 91st and 181st are written.
        if (s_failN++ % 90 == 0)
            core::Logf(core::LogLevel::Warning, u8"VkTexture",
                       u8"vkAllocateMemory FAILED VkResult={} size={}B liveTexAllocs={} (fail#{})", int(result),
                       uint64_t(requirements.size), g_liveTexAllocs, s_failN);
        return kStatusOutOfMemory;
    }
    // Counted as soon as the memory is held, even if binding fails next. Cleanup lowers the count
    // exactly when it frees memory, so the two stay balanced.
    ++g_liveTexAllocs;
    if (vkBindImageMemory(device, m_image, m_memory, 0) != VK_SUCCESS)
        return kStatusBackendFailure;
    return kStatusOk;
}

// Wraps an image that someone else owns. No memory is recorded and the live count is not touched,
// so cleanup merely forgets the handle.
void VkTextureImpl::initFromExisting(VkImage image, const TextureDesc& textureDesc)
{
    desc = textureDesc;
    m_image = image;
    m_ownsImage = false;
}

void VkTextureImpl::cleanup(VkDevice device)
{
    if (m_memory)
    {
        vkFreeMemory(device, m_memory, nullptr);
        --g_liveTexAllocs;
    }
    m_memory = VK_NULL_HANDLE;
    if (m_image && m_ownsImage)
        vkDestroyImage(device, m_image, nullptr);
    m_image = VK_NULL_HANDLE;
    // With the array gone, layout queries answer from the single layout field again.
    m_subresourceLayouts.Destroy();
}

// An empty array means that the whole image is in one layout. Otherwise entries run mip by mip
// within each layer: with 4 mips, mip 2 of layer 3 is entry 2 + 3 * 4 = 14. An index past the end
// gets the whole-image layout.
VkImageLayout VkTextureImpl::getSubresourceLayout(uint32_t mip, uint32_t layer) const
{
    if (m_subresourceLayouts.IsEmpty())
        return layout;
    const uint64_t index = uint64_t(mip) + uint64_t(layer) * desc.mipLevels;
    return index < m_subresourceLayouts.Size() ? m_subresourceLayouts[index] : layout;
}

// Updates the record only; the barrier that really changes the layout is recorded elsewhere. The
// array exists only while subresources differ, which keeps the common case down to one field.
void VkTextureImpl::setSubresourceLayout(uint32_t baseMip, uint32_t mipCount, uint32_t baseLayer,
                                         uint32_t layerCount, VkImageLayout newLayout)
{
    const uint32_t mips = desc.mipLevels;
    const uint32_t layers = std::max(desc.arrayLayers, 1u);
    // Gives the end of a range, cut off at the total. A count of 0xFFFFFFFF means all the rest,
    // and the sum is made in 64 bits so that it cannot wrap. With a total of 4, base 1 and count 2
    // end at 3, and base 2 and count 5 end at 4.
    const auto end = [](uint32_t base, uint32_t count, uint32_t total) {
        return (count == 0xFFFFFFFFu || uint64_t(base) + count > total) ? total : base + count;
    };
    const uint32_t mipEnd = end(baseMip, mipCount, mips);
    const uint32_t layerEnd = end(baseLayer, layerCount, layers);
    // A change of the whole image replaces whatever was tracked per subresource.
    if (baseMip == 0 && baseLayer == 0 && mipEnd == mips && layerEnd == layers)
    {
        layout = newLayout;
        m_subresourceLayouts.Destroy();
        return;
    }
    if (m_subresourceLayouts.IsEmpty())
    {
        // The image is already in this layout everywhere, so no array needs to be allocated.
        if (newLayout == layout)
            return;
        // Filling with the old layout preserves the state of the subresources outside the range.
        // The size matches the index formula: 4 mips and 6 layers make 24 entries.
        m_subresourceLayouts.Resize(uint64_t(mips) * layers, layout);
    }
    for (uint32_t layer = baseLayer; layer < layerEnd; ++layer)
        for (uint32_t mip = baseMip; mip < mipEnd; ++mip)
            m_subresourceLayouts[mip + uint64_t(layer) * mips] = newLayout;
    // Once all entries agree again the array is folded back into the single field. With two mips
    // moved one after the other to the same layout, the first call creates the array and the
    // second removes it.
    for (const VkImageLayout l : m_subresourceLayouts)
        if (l != m_subresourceLayouts[0])
            return;
    layout = m_subresourceLayouts[0];
    m_subresourceLayouts.Destroy();
}

// ---- Views ----------------------------------------------------------------------------------------

int VkTextureViewImpl::init(VkDevice device, VkTextureImpl* source, const TextureViewDesc& viewDesc)
{
    desc = viewDesc;
    // The view keeps a plain pointer, so the texture must outlive it.
    texture = source;
    const TextureDesc& t = source->desc;
    // Each mip halves the size, but never below 1: width 256 at mip 3 is 32, width 5 at mip 3 is
    // 1. Shifting a 32-bit value by 32 or more is undefined in C++, hence the test.
    m_width = std::max(desc.baseMipLevel < 32 ? t.width >> desc.baseMipLevel : 0u, 1u);
    m_height = std::max(desc.baseMipLevel < 32 ? t.height >> desc.baseMipLevel : 0u, 1u);
    // A view without a format of its own takes the texture's.
    m_format = desc.format == TextureFormat::Undefined ? t.format : desc.format;

    // Indexed by the numeric value of the RHI view dimension, so the order must follow that enum.
    // Values past the table become plain 2D views.
    static constexpr VkImageViewType kTypes[] = {
        VK_IMAGE_VIEW_TYPE_1D,   VK_IMAGE_VIEW_TYPE_1D_ARRAY,   VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_VIEW_TYPE_2D_ARRAY,
        VK_IMAGE_VIEW_TYPE_CUBE, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, VK_IMAGE_VIEW_TYPE_3D};
    const uint32_t dim = uint32_t(desc.dimension);
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = source->handle();
    info.viewType = dim < 7 ? kTypes[dim] : VK_IMAGE_VIEW_TYPE_2D;
    info.format = toVkFormat(m_format);
    info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                       VK_COMPONENT_SWIZZLE_IDENTITY};
    info.subresourceRange.baseMipLevel = desc.baseMipLevel;
    // A count of 0 means everything from the base on: 10 mips with base 3 give 7. The subtraction
    // is unsigned, so the base must not exceed the texture's count; the same holds for layers
    // below.
    info.subresourceRange.levelCount = desc.mipLevelCount != 0 ? desc.mipLevelCount : t.mipLevels - desc.baseMipLevel;
    info.subresourceRange.baseArrayLayer = desc.baseArrayLayer;
    info.subresourceRange.layerCount =
        desc.arrayLayerCount != 0 ? desc.arrayLayerCount : t.arrayLayers - desc.baseArrayLayer;
    // A shader can read only one aspect of a depth-stencil image through a view, so the caller
    // picks depth or stencil here. By default the aspect follows from the format.
    switch (desc.aspect)
    {
    case TextureAspect::DepthOnly: m_aspect = VK_IMAGE_ASPECT_DEPTH_BIT; break;
    case TextureAspect::StencilOnly: m_aspect = VK_IMAGE_ASPECT_STENCIL_BIT; break;
    default: m_aspect = aspectOf(m_format); break;
    }
    info.subresourceRange.aspectMask = m_aspect;
    if (vkCreateImageView(device, &info, nullptr, &m_view) != VK_SUCCESS)
    {
        m_view = VK_NULL_HANDLE;
        return kStatusBackendFailure;
    }
    return kStatusOk;
}

void VkTextureViewImpl::cleanup(VkDevice device)
{
    if (m_view)
        vkDestroyImageView(device, m_view, nullptr);
    m_view = VK_NULL_HANDLE;
}

// ---- Samplers, shader modules, fences, query sets ---------------------------------------------------

VkCompareOp toVkCompareOp(CompareFunction f)
{
    // Values 1 to 7 are cast directly, so the RHI enum must number its functions as Vulkan does;
    // 3, for instance, becomes less-or-equal. Anything else never passes.
    const uint32_t v = uint32_t(f);
    return v >= 1 && v <= 7 ? VkCompareOp(v) : VK_COMPARE_OP_NEVER;
}

int VkSamplerImpl::init(VkDevice device, VkAdapterImpl* adapter, const SamplerDesc& samplerDesc)
{
    desc = samplerDesc;
    // Repeat and unknown modes share the default.
    const auto address = [](AddressMode m) {
        switch (m)
        {
        case AddressMode::MirrorRepeat: return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
        case AddressMode::ClampToEdge: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        case AddressMode::ClampToBorder: return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
        default: return VK_SAMPLER_ADDRESS_MODE_REPEAT;
        }
    };
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // Any filter other than Nearest counts as linear.
    info.magFilter = desc.magFilter != FilterMode::Nearest ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.minFilter = desc.minFilter != FilterMode::Nearest ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.mipmapMode = desc.mipmapFilter != MipmapFilterMode::Nearest ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                                     : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = address(desc.addressModeU);
    info.addressModeV = address(desc.addressModeV);
    info.addressModeW = address(desc.addressModeW);
    info.mipLodBias = desc.mipLodBias;
    info.minLod = desc.lodMinClamp;
    info.maxLod = desc.lodMaxClamp;
    // Anisotropy is an optional device feature; without it the request quietly filters without it.
    if (desc.maxAnisotropy >= 2 && adapter->features10().samplerAnisotropy)
    {
        // The request is capped at the device limit: 16 on a device that allows 8 gives 8.
        // Requests of 0 or 1 leave anisotropy off.
        info.anisotropyEnable = VK_TRUE;
        info.maxAnisotropy = std::min(float(desc.maxAnisotropy), adapter->properties().limits.maxSamplerAnisotropy);
    }
    // Comparison is switched on only when a function was given; otherwise the sampler returns
    // plain texel values.
    if (desc.compare.HasValue())
    {
        info.compareEnable = VK_TRUE;
        info.compareOp = toVkCompareOp(*desc.compare);
    }
    // The border colour matters only for axes that clamp to the border. Transparent black is the
    // default.
    info.borderColor = desc.borderColor == BorderColor::OpaqueBlack   ? VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK
                       : desc.borderColor == BorderColor::OpaqueWhite ? VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE
                                                                      : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    if (vkCreateSampler(device, &info, nullptr, &m_sampler) != VK_SUCCESS)
    {
        m_sampler = VK_NULL_HANDLE;
        return kStatusBackendFailure;
    }
    return kStatusOk;
}

void VkSamplerImpl::cleanup(VkDevice device)
{
    if (m_sampler)
        vkDestroySampler(device, m_sampler, nullptr);
    m_sampler = VK_NULL_HANDLE;
}

namespace {

// Whether the words decorate anything as the vertex index or the base vertex: a draw's vertex
// offset changes both, so only a module that reads neither may have its vertex offset used to
// move its vertex streams. Anything malformed counts as reading them.
bool DecoratesVertexIndex(const uint32_t* words, uint64_t count)
{
    constexpr uint32_t kOpDecorate = 71;
    constexpr uint32_t kOpMemberDecorate = 72;
    constexpr uint32_t kDecorationBuiltIn = 11;
    constexpr uint32_t kBuiltInVertexId = 5;
    constexpr uint32_t kBuiltInVertexIndex = 42;
    constexpr uint32_t kBuiltInBaseVertex = 4424;
    const auto isVertexIndex = [](uint32_t builtIn) {
        return builtIn == kBuiltInVertexIndex || builtIn == kBuiltInBaseVertex || builtIn == kBuiltInVertexId;
    };
    // A SPIR-V header is five words, so a shorter module is malformed.
    uint64_t i = 5; // past the header
    if (count < i)
        return true;
    while (i < count)
    {
        // The first word of an instruction holds its length in words in the upper half and its
        // opcode in the lower. 0x00040047 is length 4 and opcode 71, a decoration.
        const uint32_t length = words[i] >> 16;
        const uint32_t opcode = words[i] & 0xFFFFu;
        // A length of 0 would keep the loop on the same word forever, and one past the end would
        // let the checks below read outside the module.
        if (length == 0 || i + length > count)
            return true;
        // The operands are target, decoration and built-in, so the built-in is at word 3. The
        // length is checked first because decorations without an operand are shorter.
        if (opcode == kOpDecorate && length >= 4 && words[i + 2] == kDecorationBuiltIn && isVertexIndex(words[i + 3]))
            return true;
        // A member decoration carries a member index after the target, which moves the decoration
        // and the built-in one word further.
        if (opcode == kOpMemberDecorate && length >= 5 && words[i + 3] == kDecorationBuiltIn &&
            isVertexIndex(words[i + 4]))
            return true;
        i += length;
    }
    return false;
}

} // namespace

int VkShaderModuleImpl::init(VkDevice device, const ShaderModuleDesc& desc)
{
    // The driver trusts the words it is given: refuse what is plainly not SPIR-V before it sees it.
    if (!desc.code || desc.size < 4 || desc.size % 4 != 0 || *static_cast<const uint32_t*>(desc.code) != kSpirvMagic)
        return kStatusInvalidArgument;
    // The scan counts words, not bytes, which the check on multiples of 4 makes exact. The result
    // is stored now because the code itself is not kept.
    m_readsVertexIndex = DecoratesVertexIndex(static_cast<const uint32_t*>(desc.code), desc.size / 4);
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = desc.size;
    info.pCode = static_cast<const uint32_t*>(desc.code);
    if (vkCreateShaderModule(device, &info, nullptr, &m_module) != VK_SUCCESS)
    {
        m_module = VK_NULL_HANDLE;
        return kStatusBackendFailure;
    }
    return kStatusOk;
}

void VkShaderModuleImpl::cleanup(VkDevice device)
{
    if (m_module)
        vkDestroyShaderModule(device, m_module, nullptr);
    m_module = VK_NULL_HANDLE;
}

// The fence is a timeline semaphore, a counter that submissions raise. VkQueueImpl::submit passes
// its handle together with the value to wait for or to signal.
int VkFenceImpl::init(VkDevice device, uint64_t initialValue)
{
    m_device = device;
    VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    type.initialValue = initialValue;
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    // Without this chained struct Vulkan would create a binary semaphore, which has no counter to
    // read or wait on.
    info.pNext = &type;
    if (vkCreateSemaphore(device, &info, nullptr, &m_semaphore) != VK_SUCCESS)
    {
        m_semaphore = VK_NULL_HANDLE;
        return kStatusBackendFailure;
    }
    return kStatusOk;
}

void VkFenceImpl::cleanup(VkDevice device)
{
    if (m_semaphore)
        vkDestroySemaphore(device, m_semaphore, nullptr);
    m_semaphore = VK_NULL_HANDLE;
}

uint64_t VkFenceImpl::CompletedValue()
{
    uint64_t value = 0;
    // A failed query reads as 0, so an error is not mistaken for finished work.
    return vkGetSemaphoreCounterValue(m_device, m_semaphore, &value) == VK_SUCCESS ? value : 0;
}

bool VkFenceImpl::Wait(uint64_t value, uint64_t timeout)
{
    VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    info.semaphoreCount = 1;
    info.pSemaphores = &m_semaphore;
    info.pValues = &value;
    // The result is true only when the value was reached. A timeout and an error both give false.
    // The timeout is in nanoseconds, and 0 just polls.
    return vkWaitSemaphores(m_device, &info, timeout) == VK_SUCCESS;
}

int VkQuerySetImpl::init(VkDevice device, const QuerySetDesc& desc)
{
    // Type and count are stored before the pool is created, so they are set even when init fails.
    m_type = uint32_t(desc.type);
    m_count = desc.count;
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    info.queryCount = desc.count;
    if (desc.type == QueryType::Timestamp)
        info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    else if (desc.type == QueryType::PipelineStatistics)
    {
        // Each query of this type yields five counters, written in the order of the flag bits, so
        // a result buffer needs five values per query: 40 bytes with 64-bit results. Changing the
        // flags changes that layout. The device feature for pipeline statistics must be enabled.
        info.queryType = VK_QUERY_TYPE_PIPELINE_STATISTICS;
        info.pipelineStatistics = VK_QUERY_PIPELINE_STATISTIC_INPUT_ASSEMBLY_VERTICES_BIT |
                                  VK_QUERY_PIPELINE_STATISTIC_INPUT_ASSEMBLY_PRIMITIVES_BIT |
                                  VK_QUERY_PIPELINE_STATISTIC_VERTEX_SHADER_INVOCATIONS_BIT |
                                  VK_QUERY_PIPELINE_STATISTIC_FRAGMENT_SHADER_INVOCATIONS_BIT |
                                  VK_QUERY_PIPELINE_STATISTIC_COMPUTE_SHADER_INVOCATIONS_BIT;
    }
    else
        info.queryType = VK_QUERY_TYPE_OCCLUSION;
    // Vulkan does not allow empty pools. The queries of a new pool must be reset before their
    // first use.
    if (desc.count == 0 || vkCreateQueryPool(device, &info, nullptr, &m_pool) != VK_SUCCESS)
    {
        m_pool = VK_NULL_HANDLE;
        return kStatusBackendFailure;
    }
    return kStatusOk;
}

void VkQuerySetImpl::cleanup(VkDevice device)
{
    if (m_pool)
        vkDestroyQueryPool(device, m_pool, nullptr);
    m_pool = VK_NULL_HANDLE;
}

} // namespace foundation::rhi::vulkan
