// Profile assets in memory, shared by the profile tests, the render_profiles fuzz target and its
// seeds: a content database in either encoding, a manager with both profile factories and a
// texture factory that only counts what it is asked to build.
// No test framework here: the fuzz target includes it too.
#pragma once

#include "../../Foundation/TextureResource/TextureAssetFixture.h"

#include "Engine/Render/RenderProfiles.h"
#include "Foundation/Resource/ResourceManager.h"

#include <memory>
#include <vector>

namespace profile_fixture {

using namespace foundation;

// Stands in for the texture factory: records the assets it builds and makes no product.
class CountingTextureFactory final : public resource::IResourceFactory
{
public:
    core::TypeInfo const* ProductType() const override { return &texture::Texture::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &texture::TextureResource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager&, content::Instance& instance) override
    {
        built.push_back(instance.Id());
        return core::RefPtr<core::Object>();
    }

    std::vector<core::Guid> built;
};

struct ProfileWorld
{
    explicit ProfileWorld(bool binary = true) : assets(binary)
    {
        engine::render::RegisterRenderProfileResources();
        manager = std::make_unique<resource::ResourceManager>(core::DefaultAllocator(), *assets.db, nullptr);
        manager->AddFactory(&environmentFactory);
        manager->AddFactory(&postFactory);
        manager->AddFactory(&textureFactory);
    }

    content::Instance* AddTexture(const std::string& name)
    {
        texture::TextureResource record = texture_fixture::Record(4, 4, 1);
        return assets.Add(name, record);
    }

    // The product bound as `type`, kept alive by the world.
    core::Object* Bind(const core::TypeInfo& type, const core::Guid& id)
    {
        handles.push_back(manager->Bind(type, id));
        return handles.back() ? handles.back()->Get() : nullptr;
    }

    texture_fixture::AssetWorld assets;
    engine::render::EnvironmentProfileFactory environmentFactory{core::DefaultAllocator()};
    engine::render::PostProcessProfileFactory postFactory{core::DefaultAllocator()};
    CountingTextureFactory textureFactory;
    std::unique_ptr<resource::ResourceManager> manager;
    std::vector<core::RefPtr<resource::ResourceHandle>> handles;
};

// The fuzz target's kind bit: the input's first byte has bit 0 for the encoding (the asset
// fixture's) and bit 1 set for a post-process profile.
inline constexpr uint8_t kPostProcessKind = 2;

} // namespace profile_fixture
