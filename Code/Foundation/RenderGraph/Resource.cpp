/*
 * Creates and destroys the GPU objects behind a graph resource and keeps its bookkeeping.
 * AllocateTexture and AllocateBuffer build from the resource's own descriptor and set initialState
 * together with the new object; ReleaseTransient destroys the result. The format helpers decide
 * which attachment usage a texture gets and whether it needs a second, depth-only view. The
 * destructor frees just the PersistentResource, so GPU objects have to be released or handed on
 * before it runs.
 */
#include "Foundation/RenderGraph/Resource.h"

namespace foundation::rendergraph {

namespace {

rhi::TextureViewDesc FirstSubresourceView(rhi::TextureAspect aspect, core::StringView label)
{
    rhi::TextureViewDesc desc;
    desc.format = rhi::TextureFormat::Undefined;
    desc.dimension = rhi::TextureViewDimension::D2;
    desc.baseMipLevel = 0;
    desc.mipLevelCount = 1;
    desc.baseArrayLayer = 0;
    desc.arrayLayerCount = 1;
    desc.aspect = aspect;
    desc.label = label;
    return desc;
}

} // namespace

bool IsDepthFormat(rhi::TextureFormat format) noexcept
{
    // Relies on the order of the enum: each value between these two counts as a depth format, so a
    // colour format must not be placed there.
    return format >= rhi::TextureFormat::Depth16Unorm && format <= rhi::TextureFormat::Depth32FloatStencil8;
}

bool HasDepthOnlyView(rhi::TextureFormat format) noexcept
{
    return format == rhi::TextureFormat::Depth24PlusStencil8 || format == rhi::TextureFormat::Depth32FloatStencil8;
}

rhi::TextureView* CreateDepthOnlyView(rhi::Device& device, rhi::Texture* texture)
{
    rhi::TextureView* view = nullptr;
    // Covers mip 0 of layer 0, like the full view made in AllocateTexture, not the whole mip
    // chain.
    const rhi::TextureViewDesc desc = FirstSubresourceView(rhi::TextureAspect::DepthOnly, kDepthOnlyViewLabel);
    if (device.CreateTextureView(texture, desc, view) != rhi::kStatusOk)
        return nullptr;
    return view;
}

RenderGraphResource::RenderGraphResource(core::StringView resourceName, RGResourceType resourceType,
                                         RGResourceLifetime resourceLifetime, core::IAllocator& allocator)
    : name(resourceName, allocator), type(resourceType), lifetime(resourceLifetime), m_allocator(&allocator)
{
}

RenderGraphResource::~RenderGraphResource()
{
    m_allocator->Delete(persistent);
}

void RenderGraphResource::SetPersistent(PersistentResource* record) noexcept
{
    // Setting the record already held must not delete it, or the pointer stored below would
    // dangle.
    if (persistent != record)
        m_allocator->Delete(persistent);
    persistent = record;
}

void RenderGraphResource::ResetTracking() noexcept
{
    refCount = 0;
    // In these four fields -1 stands for no pass.
    lastWriter = -1;
    lastReader = -1;
    firstUse = -1;
    lastUse = -1;
}

uint32_t RenderGraphResource::TotalMipLevels() const noexcept
{
    if (texture)
        return texture->desc.mipLevels;
    return type == RGResourceType::Buffer ? 1 : textureDesc.mipLevels;
}

uint32_t RenderGraphResource::TotalArrayLayers() const noexcept
{
    if (texture)
        return texture->desc.arrayLayers;
    return type == RGResourceType::Buffer ? 1 : textureDesc.arrayLayers;
}

int RenderGraphResource::AllocateTexture(rhi::Device& device)
{
    rhi::TextureDesc desc = textureDesc.ToTextureDesc(name);
    // Added on top of the usage the descriptor asks for, so the result can be both attached and
    // sampled. The format test picks the one attachment flag that fits.
    desc.usage |= IsDepthFormat(desc.format) ? rhi::TextureUsage::DepthStencil | rhi::TextureUsage::Sampled
                                             : rhi::TextureUsage::RenderTarget | rhi::TextureUsage::Sampled;
    // Everything is built in locals and stored at the end, so a failure leaves the members as they
    // were. A failing step destroys what the earlier steps made, views before their texture.
    rhi::Texture* created = nullptr;
    if (device.CreateTexture(desc, created) != rhi::kStatusOk || !created)
        return 1;
    rhi::TextureView* fullView = nullptr;
    if (device.CreateTextureView(created, FirstSubresourceView(rhi::TextureAspect::All, {}), fullView) !=
            rhi::kStatusOk ||
        !fullView)
    {
        device.DestroyTexture(created);
        return 1;
    }
    rhi::TextureView* depthView = nullptr;
    // For other formats depthView stays null, which is not a failure.
    if (HasDepthOnlyView(desc.format))
    {
        depthView = CreateDepthOnlyView(device, created);
        if (!depthView)
        {
            device.DestroyTextureView(fullView);
            device.DestroyTexture(created);
            return 1;
        }
    }
    texture = created;
    view = fullView;
    depthOnlyView = depthView;
    initialState = created->state;
    return 0;
}

int RenderGraphResource::AllocateBuffer(rhi::Device& device)
{
    rhi::BufferDesc desc;
    desc.size = bufferDesc.size;
    desc.usage = bufferDesc.usage;
    desc.memory = rhi::MemoryLocation::GpuOnly;
    desc.label = name;
    rhi::Buffer* created = nullptr;
    if (device.CreateBuffer(desc, created) != rhi::kStatusOk || !created)
        return 1;
    buffer = created;
    initialState = ResourceState::Undefined;
    return 0;
}

void RenderGraphResource::ReleaseTransient(rhi::Device& device)
{
    if (lifetime != RGResourceLifetime::Transient)
        return;
    // Views go before the texture they look at.
    device.DestroyTextureView(depthOnlyView);
    device.DestroyTextureView(view);
    device.DestroyTexture(texture);
    device.DestroyBuffer(buffer);
}

} // namespace foundation::rendergraph
