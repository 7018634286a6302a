/*
 * Assembles one DomainModule record from three contributions: the systems a scene gets, the
 * reflection and script registrations, and the list of resource modules. RenderDomain hands this
 * record out, and its function pointers lead back to functions such as AddRenderSceneManagers and
 * RegisterRenderScriptFacade. Facade registration may be repeated, since its table is walked under
 * a once flag, while AddRenderSceneManagers adds its systems anew to the scene it is given. The
 * record refers to its module list by pointer, so both live in static storage.
 */
#include "Engine/Render/RenderDomain.h"

#include "Engine/Render/Camera.h"
#include "Engine/Render/RenderFacades.h"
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
#include "Foundation/ScriptFacades/FacadeRegistry.h"

#include <mutex>

namespace engine::render {

namespace res = foundation::resource;

namespace {

constexpr res::ResourceFactoryDesc kRenderProfileFactories[] = {
    res::FactoryWithAllocator<EnvironmentProfile, EnvironmentProfileSource, EnvironmentProfileFactory>(),
    res::FactoryWithAllocator<PostProcessProfile, PostProcessProfileSource, PostProcessProfileFactory>(),
};

// Deducing N from the array reference keeps the stored count equal to the table's length: adding a
// third factory description turns 2 into 3 with no other edit.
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
    // The flag guards only the facade table; the reflection call above sits outside it and relies
    // on its own once-per-process rule. A second caller arriving during the first run waits until
    // the whole table is registered.
    std::call_once(s_once, [] {
        struct Facade
        {
            const core::TypeInfo* type;
            const char8_t* name;
        };
        const Facade facades[] = {
            {&core::TypeOf<MeshComponent>(), u8"MeshComponent"},
            {&core::TypeOf<InstancedMeshComponent>(), u8"InstancedMeshComponent"},
            {&core::TypeOf<CameraComponent>(), u8"CameraComponent"},
            {&core::TypeOf<LightComponent>(), u8"LightComponent"},
            {&core::TypeOf<SpriteComponent>(), u8"SpriteComponent"},
            {&core::TypeOf<DecalComponent>(), u8"DecalComponent"},
            {&core::TypeOf<ReflectionProbeComponent>(), u8"ReflectionProbeComponent"},
            {&RttiRegisterValue_SceneRender(), u8"SceneRender"},
            {&RttiRegisterValue_DebugDraw(), u8"DebugDraw"},
            {&core::TypeOf<EnvironmentSettings>(), u8"EnvironmentSettings"},
            {&core::TypeOf<PostProcessSettings>(), u8"PostProcessSettings"},
        };
        for (const Facade& facade : facades)
            foundation::script::RegisterFacadeType(*facade.type, core::StringView(facade.name));
    });
}

const engine::domain::DomainModule& RenderDomain()
{
    // The span below points into this array, so the array must outlive the call, hence static. The
    // 7 passed with it is written by hand and has to change together with the entries.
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
