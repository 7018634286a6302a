/*
 * Gives material instances the GPU objects they are drawn with: a bind group layout shared by
 * materials of the same shape, a uniform buffer and a bind group per instance, and samplers cached
 * by their settings. Prepare settles the layout, then the uniforms, then the bind group, and
 * rebuilds only what is out of date. Changed instances can be queued and handled together by
 * PrepareDirtyInstances. A replaced buffer or group goes to the retired list, and TickRetired
 * destroys it some calls later, as frames in flight may still read it. Nothing here takes a lock,
 * so calls must not overlap.
 */
#include "Foundation/Materials/System.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/Queue.h"
#include "Foundation/Rhi/Resources.h"
#include "Foundation/TextureResource/TextureResource.h"

#include <cmath>
#include <cstring>

namespace foundation::materials {

namespace {

// The standard sRGB curve, linear near black: 0.5 becomes about 0.214. Negative input takes the
// linear branch, so pow gets no negative base, and values above 1 carry on along the curve.
float SrgbToLinear(float c) noexcept
{
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

uint64_t SignatureWord(const MaterialPropertyDef& property) noexcept
{
    return static_cast<uint64_t>(property.type) << 32 | property.binding;
}

bool SameSignature(const Array<uint64_t>& signature, uint32_t uniformSize, const Material& material) noexcept
{
    if (uniformSize != material.UniformDataSize() || signature.Size() != material.PropertyCount())
        return false;
    for (uint64_t i = 0; i < signature.Size(); ++i)
        if (signature[i] != SignatureWord(material.GetProperty(i)))
            return false;
    return true;
}

// What a slot's shader declares: a 2D texture for `Texture`, a cube for `TextureCube`. A view of
// another kind (a cube or a layer array in a 2D slot) is invalid to bind there on every backend.
bool ViewFitsSlot(const rhi::TextureView& view, MaterialPropertyType type) noexcept
{
    const rhi::TextureViewDimension wanted =
        type == MaterialPropertyType::TextureCube ? rhi::TextureViewDimension::Cube : rhi::TextureViewDimension::D2;
    return view.desc.dimension == wanted;
}

// The sampler the cooked texture asked for, from the first texture slot that shows the texture
// the material holds through its handle (an instance's own view in that slot has no asset sampler).
rhi::Sampler* BoundTextureSampler(const MaterialInstance& instance, const Material& material) noexcept
{
    for (uint64_t i = 0; i < material.PropertyCount(); ++i)
    {
        if (!material.GetProperty(i).IsTexture())
            continue;
        core::Object* held = material.HeldTexture(i);
        const auto* texture = held != nullptr ? core::Cast<texture::Texture>(held) : nullptr;
        // A view that does not fit its slot is replaced by a fallback in UpdateBindGroup, so its
        // sampler is passed over as well.
        if (texture != nullptr && texture->Sampler() != nullptr && texture->View() == instance.GetTexture(i) &&
            ViewFitsSlot(*texture->View(), material.GetProperty(i).type))
            return texture->Sampler();
    }
    return nullptr;
}

} // namespace

// Shutdown uses the device, so the device must still be alive here unless Shutdown ran before.
// Without a device it returns early; the containers free their own storage either way.
MaterialSystem::~MaterialSystem()
{
    Shutdown();
    m_layouts.Destroy();
    m_samplers.Destroy();
    m_uniformBuffers.Destroy();
    m_bindGroups.Destroy();
    m_retired.Destroy();
    m_dirty.Destroy();
    m_reportedViews.Destroy();
}

// Returns 0 on success and 1 on failure. The device is stored before anything can fail, so
// Shutdown can free what a failed start has already created.
int MaterialSystem::Initialize(rhi::Device& device)
{
    m_device = &device;
    m_queue = device.GetQueue(rhi::QueueType::Graphics, 0);
    if (m_queue == nullptr)
        return 1;
    return CreateDefaultResources();
}

int MaterialSystem::CreateDefaultResources()
{
    rhi::SamplerDesc desc;
    desc.minFilter = desc.magFilter = rhi::FilterMode::Linear;
    desc.mipmapFilter = rhi::MipmapFilterMode::Linear;
    desc.addressModeU = desc.addressModeV = desc.addressModeW = rhi::AddressMode::Repeat;
    desc.lodMaxClamp = 1000.0f;
    desc.maxAnisotropy = 1;
    desc.borderColor = rhi::BorderColor::TransparentBlack;
    if (m_device->CreateSampler(desc, m_defaultSampler) != 0)
    {
        m_defaultSampler = nullptr;
        return 1;
    }
    // The normal texel decodes to about (0, 0, 1), an unbent surface: 128 / 255 * 2 - 1 is 0.004,
    // and 255 gives 1. The first failure skips the rest.
    if (!CreateTexture1x1({255, 255, 255, 255}, m_whiteTexture, m_whiteView) ||
        !CreateTexture1x1({128, 128, 255, 255}, m_normalTexture, m_normalView) ||
        !CreateTexture1x1({0, 0, 0, 255}, m_blackTexture, m_blackView))
        return 1;
    return 0;
}

bool MaterialSystem::CreateTexture1x1(core::Color32 color, rhi::Texture*& texture, rhi::TextureView*& view)
{
    rhi::TextureDesc desc;
    desc.dimension = rhi::TextureDimension::D2;
    desc.format = rhi::TextureFormat::RGBA8Unorm;
    desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst;
    desc.label = u8"1x1";
    if (m_device->CreateTexture(desc, texture) != 0 || texture == nullptr)
    {
        texture = nullptr;
        return false;
    }
    rhi::TransferBatch* batch = nullptr;
    if (m_queue != nullptr && m_queue->CreateTransferBatch(batch) == 0 && batch != nullptr)
    {
        const uint8_t bytes[4] = {color.r, color.g, color.b, color.a};
        rhi::TextureDataLayout layout;
        layout.bytesPerRow = 4;
        layout.rowsPerImage = 1;
        batch->WriteTexture(texture, Span<const uint8_t>(bytes, 4), layout, {1, 1, 1}, 0, 0);
        batch->Submit();
        m_queue->DestroyTransferBatch(batch);
    }
    rhi::TextureViewDesc viewDesc;
    viewDesc.format = rhi::TextureFormat::RGBA8Unorm;
    viewDesc.dimension = rhi::TextureViewDimension::D2;
    if (m_device->CreateTextureView(texture, viewDesc, view) != 0 || view == nullptr)
    {
        view = nullptr;
        return false;
    }
    return true;
}

// The live bind groups go before the buffers, layouts and samplers they refer to. Retired objects
// are destroyed at once, whatever ticks they have left, so the GPU must have finished with them. A
// second call finds no device and does nothing.
void MaterialSystem::Shutdown()
{
    if (m_device == nullptr)
        return;
    for (auto& entry : m_bindGroups)
        m_device->DestroyBindGroup(entry.value);
    for (uint64_t i = 0; i < m_retired.Size(); ++i)
    {
        if (m_retired[i].group != nullptr)
            m_device->DestroyBindGroup(m_retired[i].group);
        if (m_retired[i].buffer != nullptr)
            m_device->DestroyBuffer(m_retired[i].buffer);
    }
    for (auto& entry : m_uniformBuffers)
        m_device->DestroyBuffer(entry.value);
    for (auto& entry : m_layouts)
    {
        m_device->DestroyBindGroupLayout(entry.value->layout);
        core::DefaultAllocator().Delete(entry.value);
    }
    for (auto& entry : m_samplers)
        m_device->DestroySampler(entry.value);
    m_bindGroups.Clear();
    m_retired.Clear();
    m_uniformBuffers.Clear();
    m_layouts.Clear();
    m_samplers.Clear();
    const auto destroyPair = [this](rhi::TextureView*& view, rhi::Texture*& texture) {
        if (view != nullptr)
            m_device->DestroyTextureView(view);
        if (texture != nullptr)
            m_device->DestroyTexture(texture);
        view = nullptr;
        texture = nullptr;
    };
    destroyPair(m_whiteView, m_whiteTexture);
    destroyPair(m_normalView, m_normalTexture);
    destroyPair(m_blackView, m_blackTexture);
    if (m_defaultSampler != nullptr)
        m_device->DestroySampler(m_defaultSampler);
    m_defaultSampler = nullptr;
    m_queue = nullptr;
    m_device = nullptr;
}

// Only a first guess at identity, since different shapes can meet: type 1 with binding 31 and type
// 2 with binding 0 both add 62. GetOrCreateLayout settles such cases with SameSignature.
uint64_t MaterialSystem::ComputeLayoutHash(const Material& material) noexcept
{
    uint64_t h = 527u + material.UniformDataSize();
    for (const MaterialPropertyDef& property : material.Properties())
        h = (h * 31u + static_cast<uint64_t>(property.type)) * 31u + property.binding;
    return h;
}

rhi::BindGroupLayout* MaterialSystem::GetOrCreateLayout(Material& material)
{
    // A hash taken by another signature probes on; layouts are never dropped one by one, so the
    // first free hash ends the chain.
    uint64_t hash = m_layoutHash != nullptr ? m_layoutHash(material) : ComputeLayoutHash(material);
    // When the loop ends without a match, hash has been advanced to a free key, the one the new
    // entry is stored under.
    for (LayoutEntry** found = m_layouts.Find(hash); found != nullptr; found = m_layouts.Find(++hash))
        if (SameSignature((*found)->signature, (*found)->uniformSize, material))
            return (*found)->layout;

    Array<rhi::BindGroupLayoutEntry> entries;
    bool anyUniform = false;
    for (const MaterialPropertyDef& property : material.Properties())
        anyUniform = anyUniform || property.IsUniform();
    if (anyUniform && material.UniformDataSize() != 0)
        entries.PushBack(rhi::BindGroupLayoutEntry::UniformBuffer(0, rhi::ShaderStage::Vertex | rhi::ShaderStage::Fragment));
    // Textures and samplers are numbered separately, by their order among the properties;
    // property.binding plays no part here. Texture, sampler, cube gives texture 0, sampler 0,
    // texture 1. UpdateBindGroup walks the properties in the same order, and the two must stay in
    // step.
    uint32_t textureBinding = 0;
    uint32_t samplerBinding = 0;
    for (const MaterialPropertyDef& property : material.Properties())
    {
        if (property.type == MaterialPropertyType::Texture)
            entries.PushBack(rhi::BindGroupLayoutEntry::SampledTexture(textureBinding++, rhi::ShaderStage::Fragment,
                                                                       rhi::TextureViewDimension::D2));
        else if (property.type == MaterialPropertyType::TextureCube)
            entries.PushBack(rhi::BindGroupLayoutEntry::SampledTexture(textureBinding++, rhi::ShaderStage::Fragment,
                                                                       rhi::TextureViewDimension::Cube));
        else if (property.IsSampler())
            entries.PushBack(rhi::BindGroupLayoutEntry::Sampler(samplerBinding++, rhi::ShaderStage::Fragment));
    }
    // A material with nothing to bind has no layout, so Prepare answers null for it unless the
    // caller passes one. Neither this result nor a failed creation is cached; the next call tries
    // again.
    if (entries.Size() == 0)
        return nullptr;
    rhi::BindGroupLayoutDesc desc;
    desc.entries = Span<const rhi::BindGroupLayoutEntry>(entries.Data(), entries.Size());
    rhi::BindGroupLayout* layout = nullptr;
    if (m_device->CreateBindGroupLayout(desc, layout) != 0 || layout == nullptr)
        return nullptr;
    LayoutEntry* entry = core::DefaultAllocator().New<LayoutEntry>();
    entry->layout = layout;
    entry->uniformSize = material.UniformDataSize();
    for (const MaterialPropertyDef& property : material.Properties())
        entry->signature.PushBack(SignatureWord(property));
    m_layouts.InsertOrAssign(hash, entry);
    return layout;
}

// Builds a whole new buffer from the instance's data instead of patching the old one. Returns
// false only when the buffer cannot be created, and the old buffer then stays in the map.
bool MaterialSystem::UpdateUniformBuffer(MaterialInstance& instance)
{
    const Material& material = *instance.GetMaterial();
    const uint32_t size = material.UniformDataSize();
    if (size == 0)
        return true;
    // The GPU may still read the current buffer for frames in flight: a change goes into a new
    // one, and the bind group that names the old one is rebuilt.
    rhi::BufferDesc desc;
    // Rounds up to a multiple of 16: 52 + 15 = 67, which masks to 64, while 64 stays 64.
    desc.size = (uint64_t(size) + 15u) & ~uint64_t(15);
    desc.usage = rhi::BufferUsage::Uniform;
    desc.memory = rhi::MemoryLocation::CpuToGpu;
    rhi::Buffer* buffer = nullptr;
    if (m_device->CreateBuffer(desc, buffer) != 0 || buffer == nullptr)
        return false;

    const Span<const uint8_t> data = instance.UniformData();
    if (!data.IsEmpty())
    {
        if (auto* mapped = static_cast<uint8_t*>(buffer->Map()))
        {
            const uint64_t bytes = data.Size() < desc.size ? data.Size() : desc.size;
            std::memcpy(mapped, data.Data(), bytes);
            for (const MaterialPropertyDef& property : material.Properties())
            {
                // Skips a colour that does not lie wholly inside the copied bytes: offset 48 needs
                // 64 bytes, so with 52 it is left alone. The widening keeps the sum from wrapping.
                if (!property.IsColor() || uint64_t(property.offset) + 16u > bytes)
                    continue;
                float c[4];
                // The conversion works on the mapped copy only. The instance keeps its sRGB
                // values, so each upload starts from them and no colour is converted twice.
                std::memcpy(c, mapped + property.offset, 16);
                for (int i = 0; i < 3; ++i)
                    c[i] = SrgbToLinear(c[i]);
                // Alpha acts as the intensity and is folded into the colour: a linear 0.5 with
                // alpha 4 is stored as 2.0 with alpha 1.
                if (property.type == MaterialPropertyType::ColorHdr)
                {
                    for (int i = 0; i < 3; ++i)
                        c[i] *= c[3];
                    c[3] = 1.0f;
                }
                std::memcpy(mapped + property.offset, c, 16);
            }
            buffer->Unmap();
        }
    }

    if (rhi::Buffer** old = m_uniformBuffers.Find(&instance))
    {
        Retire(nullptr, *old);
        *old = buffer;
        instance.MarkBindGroupDirty();
    }
    else
        m_uniformBuffers.InsertOrAssign(&instance, buffer);
    return true;
}

// Collects the entries in layout order, then swaps the group. A false return before the swap
// leaves the old group in the map; a failed creation after it leaves none, and GetBindGroup then
// answers null.
bool MaterialSystem::UpdateBindGroup(MaterialInstance& instance, rhi::BindGroupLayout* layout)
{
    const Material& material = *instance.GetMaterial();
    Array<rhi::BindGroupEntry> entries;
    if (rhi::Buffer** buffer = m_uniformBuffers.Find(&instance))
        entries.PushBack(rhi::BindGroupEntry::BufferEntry(*buffer, 0, material.UniformDataSize()));
    for (uint64_t i = 0; i < material.PropertyCount(); ++i)
    {
        const MaterialPropertyDef& property = material.GetProperty(i);
        if (property.IsTexture())
        {
            rhi::TextureView* view = instance.GetTexture(i);
            if (view != nullptr && !ViewFitsSlot(*view, property.type))
            {
                ReportUnfitView(material, property, *view);
                view = nullptr;
            }
            // The missing first letter lets one case-sensitive search match both Normal and
            // normal.
            if (view == nullptr)
                view = Contains(property.name, u8"ormal") ? m_normalView : m_whiteView;
            // Without any view the group would be shorter than its layout.
            if (view == nullptr)
                return false;
            entries.PushBack(rhi::BindGroupEntry::TextureEntry(view));
        }
        else if (property.IsSampler())
        {
            // Tried in turn: the instance's own sampler, the one of the bound texture asset, a
            // cached one with the material's address modes, and last the default.
            rhi::Sampler* sampler = instance.GetSampler(i);
            if (sampler == nullptr)
                sampler = BoundTextureSampler(instance, material);
            if (sampler == nullptr && m_device != nullptr)
                sampler = GetOrCreateSampler(material.AddressU(), material.AddressV(), rhi::FilterMode::Linear,
                                             rhi::FilterMode::Linear, rhi::MipmapFilterMode::Linear);
            if (sampler == nullptr)
                sampler = m_defaultSampler;
            if (sampler == nullptr)
                return false;
            entries.PushBack(rhi::BindGroupEntry::SamplerEntry(sampler));
        }
    }
    if (entries.Size() == 0)
        return false;
    if (rhi::BindGroup** old = m_bindGroups.Find(&instance))
    {
        Retire(*old, nullptr);
        m_bindGroups.Remove(&instance);
    }
    rhi::BindGroupDesc desc;
    desc.layout = layout;
    desc.entries = Span<const rhi::BindGroupEntry>(entries.Data(), entries.Size());
    rhi::BindGroup* group = nullptr;
    if (m_device->CreateBindGroup(desc, group) != 0 || group == nullptr)
        return false;
    m_bindGroups.InsertOrAssign(&instance, group);
    return true;
}

void MaterialSystem::ReportUnfitView(const Material& material, const MaterialPropertyDef& property,
                                     const rhi::TextureView& view)
{
    // Once per material, slot and view: the group is rebuilt whenever the instance changes.
    const uint64_t key = (material.Uid() * 0x9E3779B97F4A7C15ull + property.binding) * 0x9E3779B97F4A7C15ull +
                         view.uniqueId;
    if (m_reportedViews.Contains(key))
        return;
    m_reportedViews.InsertOrAssign(key, true);
    const bool cubeSlot = property.type == MaterialPropertyType::TextureCube;
    const char8_t* given = view.desc.dimension == rhi::TextureViewDimension::Cube ? u8"a cube"
                           : view.desc.dimension == rhi::TextureViewDimension::D2 ? u8"a 2D texture"
                                                                                  : u8"a layered texture";
    core::Logf(core::LogLevel::Warning, u8"Materials",
               u8"material '{}': slot '{}' takes {} but is given {}; its fallback texture is drawn instead",
               core::EscapeForLog(material.Name()), core::EscapeForLog(property.name),
               cubeSlot ? u8"a cube" : u8"a 2D texture", given);
}

// Returns the instance's bind group, or null when there is no material, nothing to bind or a
// creation failed. Uniforms come before the group check because a replaced buffer marks the group
// dirty, and the same call then rebuilds it. Each dirty flag is cleared only after its step
// succeeded, so a failed step is tried again by the next call.
rhi::BindGroup* MaterialSystem::Prepare(MaterialInstance& instance, rhi::BindGroupLayout* layout)
{
    Material* material = instance.GetMaterial();
    if (material == nullptr)
        return nullptr;
    instance.SetSink(this);
    if (layout == nullptr)
        layout = GetOrCreateLayout(*material);
    if (layout == nullptr)
        return nullptr;
    if (instance.IsUniformDirty() && material->UniformDataSize() != 0)
    {
        if (!UpdateUniformBuffer(instance))
            return nullptr;
        instance.ClearUniformDirty();
    }
    instance.SetBindGroupLayout(layout);
    const uint64_t revision = material->DefaultsRevision();
    // A new defaults revision rebuilds the group even when the instance itself was not marked.
    // With revision 4 built and 5 read, the group is rebuilt and 5 is stored, so the next call can
    // skip the step.
    if (instance.IsBindGroupDirty() || instance.BuiltDefaultsRevision() != revision)
    {
        if (!UpdateBindGroup(instance, layout))
            return nullptr;
        instance.ClearBindGroupDirty();
        instance.SetBuiltDefaultsRevision(revision);
    }
    rhi::BindGroup* const* group = m_bindGroups.Find(&instance);
    return group != nullptr ? *group : nullptr;
}

// Does only the uniform half of Prepare; a replaced buffer leaves the bind group dirty for a later
// Prepare. The instance must have a material, as that is not checked here.
rhi::Buffer* MaterialSystem::EnsureUniformBuffer(MaterialInstance& instance)
{
    if (instance.GetMaterial()->UniformDataSize() == 0)
        return nullptr;
    instance.SetSink(this);
    if (instance.IsUniformDirty())
    {
        if (!UpdateUniformBuffer(instance))
            return nullptr;
        instance.ClearUniformDirty();
    }
    return GetUniformBuffer(instance);
}

rhi::BindGroup* MaterialSystem::GetBindGroup(MaterialInstance& instance) const
{
    rhi::BindGroup* const* group = m_bindGroups.Find(&instance);
    return group != nullptr ? *group : nullptr;
}

rhi::Buffer* MaterialSystem::GetUniformBuffer(MaterialInstance& instance) const
{
    rhi::Buffer* const* buffer = m_uniformBuffers.Find(&instance);
    return buffer != nullptr ? *buffer : nullptr;
}

// The flag on the instance keeps it in the list at most once without a search. The list holds
// plain pointers, so an instance must be released before it dies.
void MaterialSystem::MarkInstanceDirty(MaterialInstance* instance)
{
    if (instance == nullptr || instance->IsInDirtyList())
        return;
    instance->SetInDirtyList(true);
    m_dirty.PushBack(instance);
}

void MaterialSystem::PrepareDirtyInstances()
{
    // Preparing may list instances again (a replaced buffer marks the bind group); those wait for
    // the next call.
    Array<MaterialInstance*> dirty = std::move(m_dirty);
    m_dirty = Array<MaterialInstance*>();
    for (uint64_t i = 0; i < dirty.Size(); ++i)
    {
        MaterialInstance* instance = dirty[i];
        if (instance == nullptr)
            continue;
        // Cleared before the preparation, or MarkInstanceDirty would ignore a mark made during it.
        instance->SetInDirtyList(false);
        if (instance->IsUniformDirty() || instance->IsBindGroupDirty())
            PrepareInstance(*instance, nullptr);
    }
}

void MaterialSystem::RemoveFromDirty(MaterialInstance* instance)
{
    for (uint64_t i = 0; i < m_dirty.Size(); ++i)
        if (m_dirty[i] == instance)
        {
            // The slot is emptied, not erased, and PrepareDirtyInstances skips null entries. An
            // instance is listed once, so the search can stop.
            m_dirty[i] = nullptr;
            return;
        }
}

// Destroys the group and the buffer at once, without Retire, so the GPU must be done with them.
// The instance also leaves the dirty list, since its pointer there would dangle once it is
// destroyed.
void MaterialSystem::ReleaseInstance(MaterialInstance* instance)
{
    if (instance == nullptr)
        return;
    if (instance->IsInDirtyList())
    {
        RemoveFromDirty(instance);
        instance->SetInDirtyList(false);
    }
    if (rhi::BindGroup* group = DetachBindGroup(instance))
        m_device->DestroyBindGroup(group);
    if (rhi::Buffer* buffer = DetachUniformBuffer(instance))
        m_device->DestroyBuffer(buffer);
}

// Hands ownership to the caller: once removed from the map, the buffer is out of reach of
// Shutdown. Null when the instance is null or has no buffer.
rhi::Buffer* MaterialSystem::DetachUniformBuffer(MaterialInstance* instance)
{
    rhi::Buffer** found = instance != nullptr ? m_uniformBuffers.Find(instance) : nullptr;
    if (found == nullptr)
        return nullptr;
    rhi::Buffer* buffer = *found;
    m_uniformBuffers.Remove(instance);
    return buffer;
}

rhi::BindGroup* MaterialSystem::DetachBindGroup(MaterialInstance* instance)
{
    rhi::BindGroup** found = instance != nullptr ? m_bindGroups.Find(instance) : nullptr;
    if (found == nullptr)
        return nullptr;
    rhi::BindGroup* group = *found;
    m_bindGroups.Remove(instance);
    return group;
}

// Either pointer may be null. With a count of 3, two TickRetired calls lower it to 1 and the third
// destroys the object.
void MaterialSystem::Retire(rhi::BindGroup* group, rhi::Buffer* buffer)
{
    m_retired.PushBack(RetiredBindGroup{group, buffer, kRetireTicks});
}

// Compacts the list in place: kept never passes i, so a survivor is written to a slot already
// read, and the order is preserved. The pops at the end drop the leftover slots. Calls are the
// only clock, so they have to follow the frames.
void MaterialSystem::TickRetired()
{
    uint64_t kept = 0;
    for (uint64_t i = 0; i < m_retired.Size(); ++i)
    {
        RetiredBindGroup retired = m_retired[i];
        if (retired.framesLeft < 2)
        {
            if (retired.group != nullptr)
                m_device->DestroyBindGroup(retired.group);
            if (retired.buffer != nullptr)
                m_device->DestroyBuffer(retired.buffer);
            continue;
        }
        --retired.framesLeft;
        m_retired[kept++] = retired;
    }
    while (m_retired.Size() > kept)
        m_retired.PopBack();
}

// Requests with equal settings share one sampler, which the system owns. If creation fails, the
// default sampler is returned but not cached, so a later call tries again.
rhi::Sampler* MaterialSystem::GetOrCreateSampler(rhi::AddressMode u, rhi::AddressMode v, rhi::FilterMode first,
                                                 rhi::FilterMode second, rhi::MipmapFilterMode mip)
{
    const auto field = [](auto value) { return static_cast<uint64_t>(value) & 15u; };
    // Four bits per field: u = 1, v = 2 and first = 1 with the rest 0 give 0x121. A value above 15
    // would lose its high bits and share a key with another.
    const uint64_t key = field(u) | field(v) << 4 | field(first) << 8 | field(second) << 12 | field(mip) << 16;
    if (rhi::Sampler** cached = m_samplers.Find(key))
        return *cached;
    rhi::SamplerDesc desc;
    desc.minFilter = first;
    desc.magFilter = second;
    desc.mipmapFilter = mip;
    desc.addressModeU = u;
    desc.addressModeV = v;
    desc.addressModeW = rhi::AddressMode::Repeat;
    desc.lodMinClamp = 0.0f;
    desc.lodMaxClamp = 1000.0f;
    desc.maxAnisotropy = 1;
    desc.mipLodBias = 0.0f;
    desc.borderColor = static_cast<rhi::BorderColor>(0);
    rhi::Sampler* sampler = nullptr;
    if (m_device->CreateSampler(desc, sampler) != 0 || sampler == nullptr)
        return m_defaultSampler;
    m_samplers.InsertOrAssign(key, sampler);
    return sampler;
}

// Compares bytes, so case matters, and an empty needle matches nothing. For a haystack of 9 bytes
// and a needle of 5, i runs from 0 to 4.
bool MaterialSystem::Contains(StringView haystack, StringView needle) noexcept
{
    if (needle.IsEmpty() || needle.Size() > haystack.Size())
        return false;
    for (uint64_t i = 0; i + needle.Size() <= haystack.Size(); ++i)
        if (std::memcmp(haystack.Data() + i, needle.Data(), needle.Size()) == 0)
            return true;
    return false;
}

} // namespace foundation::materials
