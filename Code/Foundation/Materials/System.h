// MaterialSystem: the GPU side of materials. Per material a cached bind group layout; per
// instance a uniform buffer with the instance's block made ready for the shader (colours from
// sRGB to linear) and a bind group with that buffer and the instance's textures and samplers.
// It owns the fallbacks that keep every binding valid (a default sampler, 1x1 white, flat-normal
// and black textures) and a cache of samplers per address and filter modes.
//
// Buffers and bind groups are never rewritten while frames in flight may read them: a changed
// instance gets a new uniform buffer and a new bind group, and the replaced objects wait in a
// retired list until the third TickRetired after their retirement.
//
// Layouts are shared by materials with the same property signature (uniform size, property types
// and binding numbers). The signature is hashed for the lookup and compared on a hit, so two
// signatures that collide still get layouts of their own.
//
// Ownership: the system owns every GPU object it made; instances point at it as their sink and
// must be destroyed (or detached) before it. Main (render) thread only; nothing is locked.
#pragma once

#include "Foundation/Core/Math/Color32.h"
#include "Foundation/Materials/Instance.h"

#include <cstdint>

namespace foundation::rhi {
class Device;
class Queue;
} // namespace foundation::rhi

namespace foundation::materials {

// A replaced bind group or uniform buffer (either may be null) and the ticks it still waits.
struct RetiredBindGroup
{
    rhi::BindGroup* group = nullptr;
    rhi::Buffer* buffer = nullptr;
    uint32_t framesLeft = 0;
};

class MaterialSystem final : public IMaterialInstanceSink
{
public:
    // Ticks a replaced object waits: the frames that may still read it.
    static constexpr uint32_t kRetireTicks = 3;
    using LayoutHashFn = uint64_t (*)(const Material&);

    MaterialSystem() = default;
    ~MaterialSystem() override;
    MaterialSystem(const MaterialSystem&) = delete;
    MaterialSystem& operator=(const MaterialSystem&) = delete;

    // 0 on success; 1 when the graphics queue 0 is missing or a default resource fails (what was
    // made stays until Shutdown).
    int Initialize(rhi::Device& device);
    int CreateDefaultResources();
    // Destroys everything the system made and forgets the device; nothing without a device.
    void Shutdown();

    rhi::Device* Device() const noexcept { return m_device; }
    rhi::Sampler* DefaultSampler() const noexcept { return m_defaultSampler; }
    rhi::TextureView* WhiteTexture() const noexcept { return m_whiteView; }
    rhi::TextureView* NormalTexture() const noexcept { return m_normalView; }
    rhi::TextureView* BlackTexture() const noexcept { return m_blackView; }

    // Null when the material binds nothing or the device refuses.
    rhi::BindGroupLayout* GetOrCreateLayout(Material& material);
    // 527 + uniform size, then (h x 31 + type) x 31 + binding per property, wrapping.
    static uint64_t ComputeLayoutHash(const Material& material) noexcept;
    // Tests only: replaces ComputeLayoutHash for the layout lookup (null restores it).
    void SetLayoutHashForTesting(LayoutHashFn hash) noexcept { m_layoutHash = hash; }
    uint64_t LayoutCount() const noexcept { return m_layouts.Size(); }

    // The instance's bind group after bringing it up to date, or null; a null layout takes the
    // material's own. First the material takes the views of its texture handles that have become
    // ready; a group built at an older defaults revision of the material is rebuilt. Inline: a
    // clean instance with its group, the per-draw case, is one probe.
    rhi::BindGroup* PrepareInstance(MaterialInstance& instance, rhi::BindGroupLayout* layout)
    {
        Material* material = instance.GetMaterial();
        if (material != nullptr && material->HasPendingTextures())
            material->ResolvePendingTextures();
        if (material != nullptr && !instance.IsUniformDirty() && !instance.IsBindGroupDirty() &&
            instance.BuiltDefaultsRevision() == material->DefaultsRevision())
            if (rhi::BindGroup* const* group = m_bindGroups.Find(&instance))
            {
                // Its sink is this system already: only Prepare makes groups, and it set it.
                if (layout != nullptr)
                    instance.SetBindGroupLayout(layout);
                return *group;
            }
        return Prepare(instance, layout);
    }
    rhi::Buffer* EnsureUniformBuffer(MaterialInstance& instance);
    bool UpdateUniformBuffer(MaterialInstance& instance);
    bool UpdateBindGroup(MaterialInstance& instance, rhi::BindGroupLayout* layout);
    rhi::BindGroup* GetBindGroup(MaterialInstance& instance) const;
    rhi::Buffer* GetUniformBuffer(MaterialInstance& instance) const;

    void MarkInstanceDirty(MaterialInstance* instance) override;
    void PrepareDirtyInstances();
    void RemoveFromDirty(MaterialInstance* instance);
    // Destroys the instance's objects at once: an owner with frames in flight detaches them first.
    void ReleaseInstance(MaterialInstance* instance) override;
    // The caller owns what is returned; null and no change when there is none.
    rhi::Buffer* DetachUniformBuffer(MaterialInstance* instance);
    rhi::BindGroup* DetachBindGroup(MaterialInstance* instance);

    // Once per frame: destroys the retired objects whose wait ran out.
    void TickRetired();
    uint64_t RetiredCount() const noexcept { return m_retired.Size(); }

    // Cached by address and filter modes; the default sampler when the device refuses.
    rhi::Sampler* GetOrCreateSampler(rhi::AddressMode u, rhi::AddressMode v, rhi::FilterMode first,
                                     rhi::FilterMode second, rhi::MipmapFilterMode mip);
    bool CreateTexture1x1(core::Color32 color, rhi::Texture*& texture, rhi::TextureView*& view);

    // False for an empty needle or one longer than the haystack.
    static bool Contains(StringView haystack, StringView needle) noexcept;

private:
    struct LayoutEntry
    {
        rhi::BindGroupLayout* layout = nullptr;
        uint32_t uniformSize = 0;
        Array<uint64_t> signature; // type << 32 | binding per property
    };

    // PrepareInstance for everything but the clean instance with its group.
    [[gnu::noinline]] rhi::BindGroup* Prepare(MaterialInstance& instance, rhi::BindGroupLayout* layout);
    void Retire(rhi::BindGroup* group, rhi::Buffer* buffer);
    // One Warning naming the material and slot given a view of the wrong kind.
    void ReportUnfitView(const Material& material, const MaterialPropertyDef& property, const rhi::TextureView& view);

    rhi::Device* m_device = nullptr;
    rhi::Queue* m_queue = nullptr;
    rhi::Sampler* m_defaultSampler = nullptr;
    Array<RetiredBindGroup> m_retired;
    rhi::Texture* m_whiteTexture = nullptr;
    rhi::TextureView* m_whiteView = nullptr;
    rhi::Texture* m_normalTexture = nullptr;
    rhi::TextureView* m_normalView = nullptr;
    rhi::Texture* m_blackTexture = nullptr;
    rhi::TextureView* m_blackView = nullptr;
    // Boxed so that the signature arrays stay put when the table grows.
    HashMap<uint64_t, LayoutEntry*> m_layouts;
    HashMap<uint64_t, rhi::Sampler*> m_samplers;
    HashMap<const MaterialInstance*, rhi::Buffer*> m_uniformBuffers;
    HashMap<const MaterialInstance*, rhi::BindGroup*> m_bindGroups;
    Array<MaterialInstance*> m_dirty;
    LayoutHashFn m_layoutHash = nullptr;
    HashMap<uint64_t, bool> m_reportedViews; // material, slot and view already warned about
};

} // namespace foundation::materials
