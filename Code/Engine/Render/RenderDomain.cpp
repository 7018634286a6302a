#include "Engine/Render/RenderDomain.h"

#include "Engine/Render/Camera.h"
#include "Engine/Render/RenderProfiles.h"
#include "Foundation/GeometryResource/MeshFactory.h"
#include "Foundation/ImageResource/ImageResource.h"
#include "Foundation/MaterialsResource/MaterialFactory.h"
#include "Foundation/ModelResource/ModelResource.h"
#include "Foundation/ShadersResource/ShaderResource.h"
#include "Foundation/TextureResource/TextureFactory.h"
#include "Engine/Render/RenderSettings.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Scene/Scene.h"

#include <mutex>

namespace engine::render {

namespace res = foundation::resource;

namespace {

constexpr res::ResourceFactoryDesc kRenderProfileFactories[] = {
    res::FactoryWithAllocator<EnvironmentProfile, EnvironmentProfileSource, EnvironmentProfileFactory>(),
    res::FactoryWithAllocator<PostProcessProfile, PostProcessProfileSource, PostProcessProfileFactory>(),
};

template <uint64_t N>
constexpr res::ResourceModule Module(const char8_t* name, const res::ResourceFactoryDesc (&factories)[N]) noexcept
{
    return res::ResourceModule{core::StringView(name), &RegisterRenderProfileResources, factories, N};
}

} // namespace

const res::ResourceModule kRenderProfileResourceModule = Module(u8"render.profiles", kRenderProfileFactories);

void AddRenderSceneManagers(foundation::scene::Scene& scene)
{
    scene.AddSystem<MeshComponentManager>();
    scene.AddSystem<InstancedMeshComponentManager>();
    scene.AddSystem<SpriteComponentManager>();
    scene.AddSystem<DecalComponentManager>();
    scene.AddSystem<CameraComponentManager>();
    scene.AddSystem<LightComponentManager>();
    scene.AddSystem<ReflectionProbeComponentManager>();
    scene.AddSystem<EnvironmentSystem>();
    scene.AddSystem<PostProcessSystem>();
}

void RegisterRenderScriptFacade()
{
    RegisterRenderComponentReflection();
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        core::TypeRegistry& registry = core::GlobalTypeRegistry();
        registry.Register(core::TypeOf<MeshComponent>(), core::kRuntimeTypeDomain);
        registry.Register(core::TypeOf<InstancedMeshComponent>(), core::kRuntimeTypeDomain);
        registry.Register(core::TypeOf<CameraComponent>(), core::kRuntimeTypeDomain);
        registry.Register(core::TypeOf<LightComponent>(), core::kRuntimeTypeDomain);
        registry.Register(core::TypeOf<SpriteComponent>(), core::kRuntimeTypeDomain);
        registry.Register(core::TypeOf<DecalComponent>(), core::kRuntimeTypeDomain);
        registry.Register(core::TypeOf<ReflectionProbeComponent>(), core::kRuntimeTypeDomain);
        registry.Register(core::TypeOf<EnvironmentSettings>(), core::kRuntimeTypeDomain);
        registry.Register(core::TypeOf<PostProcessSettings>(), core::kRuntimeTypeDomain);
    });
}

const engine::domain::DomainModule& RenderDomain()
{
    static const res::ResourceModule* const s_resources[] = {
        &foundation::geometry::kGeometryResourceModule, &foundation::model::kModelResourceModule,
        &foundation::materials::kMaterialsResourceModule, &foundation::texture::kTextureResourceModule,
        &foundation::image::kImageResourceModule,         &foundation::shaders::kShadersResourceModule,
        &kRenderProfileResourceModule,
    };
    static const engine::domain::DomainModule s_domain{
        u8"render", {}, &AddRenderSceneManagers, &RegisterRenderComponentReflection, &RegisterRenderScriptFacade,
        core::Span<const res::ResourceModule* const>(s_resources, 7)};
    return s_domain;
}

} // namespace engine::render
