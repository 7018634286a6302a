/*
 * Gives one user of a shared material its own copy of the uniform block and its own texture and
 * sampler pointers, with the material as the fallback. A setter turns the name into a property
 * index, checks kind and room, stores the value, sets the override bit and then raises a dirty
 * flag. Getters go by index, so the material's property order must stay as it was. The sink, if
 * set, hears of a change through MarkDirty and of the end through the destructor.
 */
#include "Foundation/Materials/Instance.h"

#include <cstring>

namespace foundation::materials {

namespace {

// The property's place in the block fits `blockSize` bytes for `length` bytes.
bool Fits(uint64_t offset, uint64_t length, uint64_t blockSize) noexcept
{
    // The first test keeps the subtraction from wrapping, and no sum is formed that could
    // overflow. Offset 60 with length 8 in a 64-byte block gives 60 <= 56 and is refused.
    return length <= blockSize && offset <= blockSize - length;
}

} // namespace

MaterialInstance::MaterialInstance(Material* material) : m_material(material)
{
    m_material->AddRef();
    const uint32_t size = m_material->UniformDataSize();
    if (size == 0)
        return;
    m_uniformData.Resize(size, uint8_t(0));
    const Span<const uint8_t> defaults = m_material->DefaultUniformData();
    // The default block can be shorter than the uniform size, because adding a property raises the
    // size without allocating. The bytes past the copy stay zero.
    const uint64_t count = defaults.Size() < size ? defaults.Size() : size;
    if (count != 0)
        std::memcpy(m_uniformData.Data(), defaults.Data(), count);
}

MaterialInstance::~MaterialInstance()
{
    if (m_sink != nullptr)
        m_sink->ReleaseInstance(this);
    m_textures.Destroy();
    m_samplers.Destroy();
    m_uniformData.Destroy();
    m_material->Release();
}

void MaterialInstance::MarkDirty(bool& flag)
{
    // Both flags start set, so the setters of a new instance notify nobody until a flag has been
    // cleared.
    if (flag)
        return;
    flag = true;
    if (!m_inDirtyList && m_sink != nullptr)
        m_sink->MarkInstanceDirty(this);
}

void MaterialInstance::WriteUniform(StringView name, const void* bytes, uint64_t length)
{
    const int64_t index = m_material->GetPropertyIndex(name);
    if (index < 0)
        return;
    const MaterialPropertyDef& def = m_material->GetProperty(static_cast<uint64_t>(index));
    // The block keeps the size it got at construction, so a uniform added to the material later
    // can lie outside it.
    if (!def.IsUniform() || length > def.size || !Fits(def.offset, length, m_uniformData.Size()))
        return;
    if (length != 0)
        std::memcpy(m_uniformData.Data() + def.offset, bytes, length);
    // An index of 128 or more gets no bit, yet its bytes are written and used, since uniforms are
    // read from the block and not through the mask.
    m_overrides.Set(static_cast<uint64_t>(index));
    MarkUniformDirty();
}

void MaterialInstance::SetTexture(StringView name, rhi::TextureView* view)
{
    const int64_t index = m_material->GetPropertyIndex(name);
    // Without a mask bit the override could never be read back, so it is not taken at all.
    if (index < 0 || index >= 128 || !m_material->GetProperty(static_cast<uint64_t>(index)).IsTexture())
        return;
    m_textures.InsertOrAssign(static_cast<uint64_t>(index), view);
    m_overrides.Set(static_cast<uint64_t>(index));
    MarkBindGroupDirty();
}

void MaterialInstance::SetSampler(StringView name, rhi::Sampler* sampler)
{
    const int64_t index = m_material->GetPropertyIndex(name);
    if (index < 0 || index >= 128 || !m_material->GetProperty(static_cast<uint64_t>(index)).IsSampler())
        return;
    m_samplers.InsertOrAssign(static_cast<uint64_t>(index), sampler);
    m_overrides.Set(static_cast<uint64_t>(index));
    MarkBindGroupDirty();
}

rhi::TextureView* MaterialInstance::GetTexture(uint64_t index) const noexcept
{
    if (m_overrides.IsSet(index))
    {
        // Find yields a pointer to the stored entry, so an override that is itself null is
        // returned as null and does not fall back to the default.
        if (rhi::TextureView* const* found = m_textures.Find(index))
            return *found;
    }
    return m_material->GetDefaultTexture(index);
}

rhi::Sampler* MaterialInstance::GetSampler(uint64_t index) const noexcept
{
    if (m_overrides.IsSet(index))
    {
        if (rhi::Sampler* const* found = m_samplers.Find(index))
            return *found;
    }
    return m_material->GetDefaultSampler(index);
}

Span<const uint8_t> MaterialInstance::UniformData() const noexcept
{
    if (!m_uniformData.IsEmpty())
        return m_uniformData;
    return m_material->DefaultUniformData();
}

void MaterialInstance::ResetProperty(StringView name)
{
    const int64_t found = m_material->GetPropertyIndex(name);
    if (found < 0)
        return;
    const uint64_t index = static_cast<uint64_t>(found);
    const MaterialPropertyDef& def = m_material->GetProperty(index);
    // A uniform outside the block matches none of the branches, so just its override bit is
    // cleared.
    if (def.IsUniform() && Fits(def.offset, def.size, m_uniformData.Size()))
    {
        const Span<const uint8_t> defaults = m_material->DefaultUniformData();
        if (def.size != 0 && Fits(def.offset, def.size, defaults.Size()))
            std::memcpy(m_uniformData.Data() + def.offset, defaults.Data() + def.offset, def.size);
        MarkUniformDirty();
    }
    else if (def.IsTexture())
    {
        m_textures.Remove(index);
        MarkBindGroupDirty();
    }
    else if (def.IsSampler())
    {
        m_samplers.Remove(index);
        MarkBindGroupDirty();
    }
    m_overrides.Clear(index);
}

} // namespace foundation::materials
