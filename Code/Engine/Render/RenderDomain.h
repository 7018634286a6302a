#pragma once

// The "render" domain: what scene rendering contributes to the engine composition.
//
// Scene part: AddRenderSceneManagers gives every scene the seven render component managers (mesh,
// instanced mesh, sprite, decal, camera, light, reflection probe, in this order), then the
// environment and post-process settings systems. Reflection: RegisterRenderComponentReflection publishes the render
// component records once per process. Script facades: RegisterRenderScriptFacade. Resources, in
// this order: "geometry" (2 factory descriptions), "model" (1), "materials" (1), "texture" (1),
// "image" (1), "shaders" (1), the asset modules of the base layer, and "render.profiles" (2: the
// environment and post-process profiles, RenderProfiles.h). The texture factory needs the
// rendering device and the shader factory the render subsystem's ShaderSystem among the services.

#include "Engine/Domain/Domain.h"

namespace foundation::scene {
class Scene;
}

namespace engine::render {

// The same record on every call, built on the first.
const engine::domain::DomainModule& RenderDomain();

void AddRenderSceneManagers(foundation::scene::Scene& scene);
// Once per process; later calls do nothing.
void RegisterRenderComponentReflection();
// Registers the render component reflection first.
void RegisterRenderScriptFacade();

extern const foundation::resource::ResourceModule kRenderProfileResourceModule;

} // namespace engine::render
