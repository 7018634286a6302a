/*
 * Connects each scene's vegetation manager to the renderer through scene callbacks. OnInit
 * registers reflection, OnReady looks up the two neighbouring subsystems, and OnSystemsReady then
 * joins manager and renderer scene by scene.
 */
#include "Engine/Vegetation/VegetationSubsystem.h"

#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Engine/Vegetation/VegetationDomain.h"
#include "Engine/Vegetation/VegetationManager.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"

namespace engine::vegetation {

namespace fs = foundation::scene;

int32_t VegetationSubsystem::UpdateOrder() const
{
    return foundation::runtime::update_order::kDefault;
}

void VegetationSubsystem::OnInit()
{
    RegisterVegetationComponentReflection();
}

void VegetationSubsystem::OnReady()
{
    foundation::runtime::Context* context = GetContext();
    if (context == nullptr)
        return;
    if (auto* scenes = context->GetSubsystem<engine::scene::SceneSubsystem>())
        scenes->RegisterObserver(this, fs::SceneLifecycleStage::SystemsReady);
    // May stay null, so OnSystemsReady tests it for each scene.
    m_render = context->GetSubsystem<engine::render::RenderSubsystem>();
}

void VegetationSubsystem::OnShutdown()
{
    foundation::runtime::Context* context = GetContext();
    if (context == nullptr)
        return;
    // The scene subsystem was handed a raw `this` in OnReady, so it has to be withdrawn before
    // this object goes away.
    if (auto* scenes = context->GetSubsystem<engine::scene::SceneSubsystem>())
        scenes->UnregisterObserver(this);
}

void VegetationSubsystem::OnSystemsReady(fs::Scene& scene)
{
    TerrainVegetationComponentManager* manager = scene.GetSystem<TerrainVegetationComponentManager>();
    if (manager != nullptr && m_render != nullptr)
        m_render->RegisterProvider(scene, *manager);
}

} // namespace engine::vegetation
