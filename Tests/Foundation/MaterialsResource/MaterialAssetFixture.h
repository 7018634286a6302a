// Material assets in memory, shared by the material resource tests, the material_asset fuzz target
// and its seeds: the registrations the records need, an "unlit" record as the authoring side lays
// it out, a null device that records bind groups and counts live texture views, and a manager
// with the material, texture and image factories over one content database.
// No test framework here: the fuzz target includes it too.
#pragma once

#include "../TextureResource/TextureAssetFixture.h"

#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/MaterialsResource/MaterialFactory.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/RhiNull/NullBackend.h"
#include "Foundation/ShadersResource/ShaderResource.h"
#include "Foundation/TextureResource/TextureFactory.h"

#include <memory>
#include <vector>

namespace material_fixture {

using namespace foundation;

inline void RegisterTypes()
{
    texture_fixture::RegisterTypes();
    materials::RegisterMaterialResourceTypes();
    shaders::RegisterShaderResourceTypes();
}

// The built-in "unlit" layout (BaseColor at 0, AlbedoMap, MainSampler), BaseColor stored as a
// plain Float4 the way older tools wrote colours.
inline materials::MaterialSource UnlitRecord(const char8_t* name = u8"ground")
{
    materials::MaterialSource record;
    const core::RefPtr<materials::Material> templ = materials::BuiltinMaterialTemplate(u8"unlit");
    materials::MaterialSource::FromMaterial(*templ, core::Guid(), record);
    record.name = core::String(name);
    record.propertyTypes[0] = uint8_t(materials::MaterialPropertyType::Float4);
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    const auto* bytes = reinterpret_cast<const uint8_t*>(color);
    for (int i = 0; i < 16; ++i)
        record.uniformDefaults[uint64_t(i)] = bytes[i];
    return record;
}

// The "unlit" record with its base colour alone: no AlbedoMap and no MainSampler, although the
// shader samples one with the other.
inline materials::MaterialSource BareUnlitRecord(const char8_t* name = u8"bare")
{
    materials::MaterialSource record = UnlitRecord(name);
    record.propertyNames.Resize(1);
    record.propertyTypes.Resize(1);
    record.propertyBindings.Resize(1);
    record.propertyOffsets.Resize(1);
    record.propertySizes.Resize(1);
    return record;
}

// Records the entries of the last bind group and counts the texture views alive.
class BindRecordingDevice final : public rhi::null::NullDevice
{
public:
    BindRecordingDevice() : NullDevice(core::DefaultAllocator()) {}
    int CreateBindGroup(const rhi::BindGroupDesc& desc, rhi::BindGroup*& out) override
    {
        lastEntries.assign(desc.entries.Data(), desc.entries.Data() + desc.entries.Size());
        ++groups;
        return NullDevice::CreateBindGroup(desc, out);
    }
    int CreateTextureView(rhi::Texture* texture, const rhi::TextureViewDesc& desc, rhi::TextureView*& out) override
    {
        const int result = NullDevice::CreateTextureView(texture, desc, out);
        liveViews += out != nullptr;
        return result;
    }
    void DestroyTextureView(rhi::TextureView*& view) override
    {
        liveViews -= view != nullptr;
        NullDevice::DestroyTextureView(view);
    }

    std::vector<rhi::BindGroupEntry> lastEntries;
    int groups = 0;
    int liveViews = 0;
};

// A content database and a manager with the material, texture and image factories.
struct MaterialWorld
{
    explicit MaterialWorld(bool binary = true, core::JobSystem* jobs = nullptr) : assets(binary)
    {
        RegisterTypes();
        manager = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *assets.db, jobs);
        manager->AddFactory(&materialFactory);
        manager->AddFactory(&textureFactory);
        manager->AddFactory(&imageFactory);
    }

    // A 4x4 texture asset with every texel filled.
    content::Instance* AddTexture(const std::string& name)
    {
        texture::TextureResource record = texture_fixture::Record(4, 4, 1);
        static const std::vector<uint8_t> s_texels(4 * 4 * 4, uint8_t(0xc0));
        return assets.Add(name, record, u8"data", &s_texels);
    }
    content::Instance* AddMaterial(const std::string& name, materials::MaterialSource& record)
    {
        return assets.Add(name, record);
    }
    materials::Material* Bind(const content::Instance& instance)
    {
        handles.push_back(manager->Bind(materials::Material::StaticType(), instance.Id()));
        return handles.back() ? core::Cast<materials::Material>(handles.back()->Get()) : nullptr;
    }

    BindRecordingDevice device;
    texture_fixture::AssetWorld assets;
    materials::MaterialFactory materialFactory;
    texture::TextureFactory textureFactory{core::DefaultAllocator(), device};
    image::ImageFactory imageFactory;
    std::unique_ptr<resource::ResourceManager> manager;
    std::vector<core::RefPtr<resource::ResourceHandle>> handles;
};

} // namespace material_fixture
