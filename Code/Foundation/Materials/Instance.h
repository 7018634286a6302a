// MaterialInstance: one use of a Material with its own uniform values and its own texture and
// sampler overrides. It keeps a CPU copy of the uniform block, records which properties it
// overrides, and tracks two dirty flags (uniform data, bind group). A sink (the material system)
// is told when the instance first becomes dirty, so GPU updates can be batched, and when it is
// destroyed, so what belongs to the instance on the GPU can be released.
//
// Ownership: an instance holds one reference to its material; the textures and samplers it points
// at belong to others. Threads: the main thread only.
#pragma once

#include "Foundation/Materials/Material.h"

#include <cstdint>

namespace foundation::materials {

// One bit per property index 0 to 127; higher indices have no bit.
struct PropertyOverrideMask
{
    uint64_t words[2] = {0, 0};

    void Set(uint64_t index) noexcept
    {
        if (index < 128)
            words[index / 64] |= uint64_t(1) << (index % 64);
    }
    void Clear(uint64_t index) noexcept
    {
        if (index < 128)
            words[index / 64] &= ~(uint64_t(1) << (index % 64));
    }
    bool IsSet(uint64_t index) const noexcept { return index < 128 && (words[index / 64] >> (index % 64)) & 1u; }
    void Reset() noexcept { words[0] = words[1] = 0; }
    bool HasAny() const noexcept { return (words[0] | words[1]) != 0; }
};

class MaterialInstance;

class IMaterialInstanceSink
{
public:
    virtual ~IMaterialInstanceSink() = default;
    // The instance went from clean to dirty while not in the sink's dirty list.
    virtual void MarkInstanceDirty(MaterialInstance* instance) = 0;
    // The instance is being destroyed; nothing of it is freed yet.
    virtual void ReleaseInstance(MaterialInstance* instance) = 0;
};

class MaterialInstance
{
public:
    // `material` must not be null. The block starts as a copy of the material's current defaults.
    explicit MaterialInstance(Material* material);
    // Tells the sink first, then frees the overrides and the block, then releases the material.
    ~MaterialInstance();
    MaterialInstance(const MaterialInstance&) = delete;
    MaterialInstance& operator=(const MaterialInstance&) = delete;

    Material* GetMaterial() const noexcept { return m_material; }

    // Refused, silently, unless the name is a uniform, the value is no longer than the property and
    // it fits the instance's block (an instance of a material without uniforms takes no writes).
    void WriteUniform(StringView name, const void* bytes, uint64_t length);
    void SetFloat(StringView name, float value) { WriteUniform(name, &value, 4); }
    void SetFloat2(StringView name, Float2 value) { WriteUniform(name, &value, 8); }
    void SetFloat3(StringView name, Float3 value) { WriteUniform(name, &value, 12); }
    void SetFloat4(StringView name, Float4 value) { WriteUniform(name, &value, 16); }
    void SetColor(StringView name, Float4 value) { WriteUniform(name, &value, 16); }
    // Overrides for texture (2D or cube), respectively sampler, properties; a null pointer is an
    // override like any other. A property index of 128 or more has no override bit, so it is
    // refused: nothing is stored and nobody is told.
    void SetTexture(StringView name, rhi::TextureView* view);
    void SetSampler(StringView name, rhi::Sampler* sampler);
    // The override when there is one, else the material's default (possibly null).
    rhi::TextureView* GetTexture(uint64_t index) const noexcept;
    rhi::Sampler* GetSampler(uint64_t index) const noexcept;

    // The instance's block, or the material's (empty) one when the instance has none.
    Span<const uint8_t> UniformData() const noexcept;
    // Back to the material's value, texture or sampler; the override bit is cleared in every case.
    void ResetProperty(StringView name);
    const PropertyOverrideMask& Overrides() const noexcept { return m_overrides; }

    // Setting a flag that was clear notifies the sink unless the instance is in its dirty list.
    void SetUniformDirty() { MarkDirty(m_uniformDirty); }
    void MarkUniformDirty() { MarkDirty(m_uniformDirty); }
    void SetBindGroupDirty() { MarkDirty(m_bindGroupDirty); }
    void MarkBindGroupDirty() { MarkDirty(m_bindGroupDirty); }
    bool IsUniformDirty() const noexcept { return m_uniformDirty; }
    bool IsBindGroupDirty() const noexcept { return m_bindGroupDirty; }
    void ClearUniformDirty() noexcept { m_uniformDirty = false; }
    void ClearBindGroupDirty() noexcept { m_bindGroupDirty = false; }

    void SetSink(IMaterialInstanceSink* sink) noexcept { m_sink = sink; }
    bool IsInDirtyList() const noexcept { return m_inDirtyList; }
    void SetInDirtyList(bool inList) noexcept { m_inDirtyList = inList; }
    rhi::BindGroupLayout* BindGroupLayout() const noexcept { return m_bindGroupLayout; }
    // The material's defaults revision when the instance's bind group was last built.
    uint64_t BuiltDefaultsRevision() const noexcept { return m_builtDefaultsRevision; }
    void SetBuiltDefaultsRevision(uint64_t revision) noexcept { m_builtDefaultsRevision = revision; }
    void SetBindGroupLayout(rhi::BindGroupLayout* layout) noexcept { m_bindGroupLayout = layout; }

private:
    void MarkDirty(bool& flag);

    Material* m_material;
    IMaterialInstanceSink* m_sink = nullptr;
    Array<uint8_t> m_uniformData;
    HashMap<uint64_t, rhi::TextureView*> m_textures;
    HashMap<uint64_t, rhi::Sampler*> m_samplers;
    PropertyOverrideMask m_overrides;
    rhi::BindGroupLayout* m_bindGroupLayout = nullptr; // last used to prepare the instance
    uint64_t m_builtDefaultsRevision = 0;
    bool m_uniformDirty = true;
    bool m_bindGroupDirty = true;
    bool m_inDirtyList = false;
};

} // namespace foundation::materials
