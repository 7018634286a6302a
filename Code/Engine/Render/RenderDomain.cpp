#include "Engine/Render/RenderDomain.h"

#include "Engine/Render/Camera.h"
#include "Engine/Render/PendingProduct.h"
#include "Engine/Render/RenderSettings.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Scene/Scene.h"

#include <mutex>

namespace engine::render {

namespace res = foundation::resource;

namespace {

constexpr char kGeometry[] = "rtti::geometry";
constexpr char kStaticMesh[] = "StaticMesh";
constexpr char kStaticMeshSource[] = "StaticMeshSource";
constexpr char kSkinnedMesh[] = "SkinnedMesh";
constexpr char kSkinnedMeshSource[] = "SkinnedMeshSource";
constexpr char kModelImporter[] = "rtti::modelimporter";
constexpr char kModelResource[] = "ModelResource";
constexpr char kModelManifestSource[] = "ModelManifestSource";
constexpr char kMaterials[] = "rtti::materials";
constexpr char kMaterial[] = "Material";
constexpr char kMaterialSource[] = "MaterialSource";
constexpr char kTextureNs[] = "rtti::texture";
constexpr char kTexture[] = "Texture";
constexpr char kTextureResource[] = "TextureResource";
constexpr char kImageNs[] = "rtti::image";
constexpr char kImageResource[] = "ImageResource";
constexpr char kShadersNs[] = "rtti::shaders";
constexpr char kShaderResource[] = "ShaderResource";
constexpr char kShaderSource[] = "ShaderSource";
constexpr char kRenderNs[] = "rtti::engine::render";
constexpr char kEnvironmentProfile[] = "EnvironmentProfile";
constexpr char kEnvironmentProfileSource[] = "EnvironmentProfileSource";
constexpr char kPostProcessProfile[] = "PostProcessProfile";
constexpr char kPostProcessProfileSource[] = "PostProcessProfileSource";

constexpr res::ResourceFactoryDesc kGeometryFactories[] = {
    PendingFactory<kStaticMesh, kStaticMeshSource, kGeometry>(),
    PendingFactory<kSkinnedMesh, kSkinnedMeshSource, kGeometry>(),
};
constexpr res::ResourceFactoryDesc kModelFactories[] = {
    PendingFactory<kModelResource, kModelManifestSource, kModelImporter>(),
};
constexpr res::ResourceFactoryDesc kMaterialsFactories[] = {
    PendingFactory<kMaterial, kMaterialSource, kMaterials>(),
};
constexpr res::ResourceFactoryDesc kTextureFactories[] = {
    PendingFactory<kTexture, kTextureResource, kTextureNs>(),
};
constexpr res::ResourceFactoryDesc kImageFactories[] = {
    PendingFactory<kImageResource, kImageResource, kImageNs>(),
};
constexpr res::ResourceFactoryDesc kShadersFactories[] = {
    PendingFactory<kShaderResource, kShaderSource, kShadersNs>(),
};
constexpr res::ResourceFactoryDesc kRenderProfileFactories[] = {
    PendingFactory<kEnvironmentProfile, kEnvironmentProfileSource, kRenderNs>(),
    PendingFactory<kPostProcessProfile, kPostProcessProfileSource, kRenderNs>(),
};

template <uint64_t N>
constexpr res::ResourceModule Module(const char8_t* name, const res::ResourceFactoryDesc (&factories)[N]) noexcept
{
    return res::ResourceModule{core::StringView(name), nullptr, factories, N};
}

} // namespace

const res::ResourceModule kGeometryResourceModule = Module(u8"geometry", kGeometryFactories);
const res::ResourceModule kModelResourceModule = Module(u8"model", kModelFactories);
const res::ResourceModule kMaterialsResourceModule = Module(u8"materials", kMaterialsFactories);
const res::ResourceModule kTextureResourceModule = Module(u8"texture", kTextureFactories);
const res::ResourceModule kImageResourceModule = Module(u8"image", kImageFactories);
const res::ResourceModule kShadersResourceModule = Module(u8"shaders", kShadersFactories);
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
        &kGeometryResourceModule, &kModelResourceModule, &kMaterialsResourceModule, &kTextureResourceModule,
        &kImageResourceModule,    &kShadersResourceModule, &kRenderProfileResourceModule,
    };
    static const engine::domain::DomainModule s_domain{
        u8"render", {}, &AddRenderSceneManagers, &RegisterRenderComponentReflection, &RegisterRenderScriptFacade,
        core::Span<const res::ResourceModule* const>(s_resources, 7)};
    return s_domain;
}

} // namespace engine::render
