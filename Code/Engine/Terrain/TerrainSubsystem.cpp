/*
 * Creates the terrain renderer, registers it with the render subsystem and passes its id, the
 * device and the retire queue to each scene's terrain manager. OnReady must fetch the render
 * subsystem before EnsureRenderer can do anything; OnSystemsReady calls EnsureRenderer again, so a
 * failed attempt is repeated with the next scene. Hooked managers are kept in m_managers until
 * their scene is destroyed or shutdown is prepared.
 */
#include "Engine/Terrain/TerrainSubsystem.h"

#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Engine/Terrain/TerrainComponents.h"
#include "Engine/Terrain/TerrainDomain.h"
#include "Engine/Terrain/TerrainRenderer.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"

namespace engine::terrain {

namespace fs = foundation::scene;

namespace {

// Null without a context; callers test the result, so scene tracking is simply skipped then.
engine::scene::SceneSubsystem* Scenes(foundation::runtime::Context* context)
{
    return context ? context->GetSubsystem<engine::scene::SceneSubsystem>() : nullptr;
}

} // namespace

TerrainSubsystem::~TerrainSubsystem()
{
    DestroyRenderer();
}

int32_t TerrainSubsystem::UpdateOrder() const
{
    return foundation::runtime::update_order::kDefault;
}

void TerrainSubsystem::OnInit()
{
    RegisterTerrainComponentReflection();
}

void TerrainSubsystem::OnReady()
{
    foundation::runtime::Context* context = GetContext();
    if (engine::scene::SceneSubsystem* scenes = Scenes(context))
    {
        scenes->RegisterObserver(this, fs::SceneLifecycleStage::SystemsReady);
        scenes->RegisterObserver(this, fs::SceneLifecycleStage::Destroying);
    }
    m_render = context ? context->GetSubsystem<engine::render::RenderSubsystem>() : nullptr;
    EnsureRenderer();
}

void TerrainSubsystem::EnsureRenderer()
{
    if (m_renderer != nullptr || m_render == nullptr || m_render->Shaders() == nullptr)
        return;
    core::IAllocator& allocator = core::DefaultAllocator();
    TerrainRenderer* renderer =
        allocator.New<TerrainRenderer>(m_render->Device(), *m_render->Shaders(), m_render->FramesInFlight());
    if (renderer == nullptr)
        return;
    // Both members are set before Initialize runs, because DestroyRenderer needs them to delete a
    // renderer that fails.
    m_renderer = renderer;
    m_rendererAllocator = &allocator;
    if (renderer->Initialize() != 0)
    {
        // What it made goes with it; the next scene tries anew.
        DestroyRenderer();
        return;
    }
    // Reached only after a successful Initialize, so a renderer that failed is not registered.
    m_rendererId = uint16_t(m_render->RegisterRenderer(*renderer));
    renderer->SetRetireQueue(&m_render->RetireQueue());
}

void TerrainSubsystem::OnSystemsReady(fs::Scene& scene)
{
    EnsureRenderer();
    TerrainComponentManager* manager = scene.GetSystem<TerrainComponentManager>();
    if (manager == nullptr || m_render == nullptr || m_renderer == nullptr)
        return;
    manager->SetRenderContext(&m_render->Device(), m_rendererId, &m_render->RetireQueue());
    m_render->RegisterProvider(scene, *manager);
    // Listed only after hooking, so OnPrepareShutdown does not visit managers that were passed
    // over for want of a renderer.
    m_managers.PushBack(manager);
}

void TerrainSubsystem::OnDestroying(fs::Scene& scene)
{
    TerrainComponentManager* manager = scene.GetSystem<TerrainComponentManager>();
    if (manager == nullptr)
        return;
    // Runs before the list is searched, so a manager that was not hooked is cleared too.
    manager->ClearGpu();
    for (uint64_t i = 0; i < m_managers.Size(); ++i)
        if (m_managers[i] == manager)
        {
            // Shifting keeps the later managers in the order their scenes became ready.
            m_managers.RemoveAt(i);
            // Leaving here also means the loop does not go on over an array whose later elements
            // have just shifted.
            return;
        }
}

void TerrainSubsystem::OnPrepareShutdown()
{
    for (TerrainComponentManager* manager : m_managers)
        manager->ClearGpu();
    m_managers.Clear();
}

void TerrainSubsystem::OnShutdown()
{
    if (engine::scene::SceneSubsystem* scenes = Scenes(GetContext()))
        scenes->UnregisterObserver(this);
}

void TerrainSubsystem::DestroyRenderer() noexcept
{
    if (m_renderer == nullptr)
        return;
    // Deleted through the allocator that made it, which is why that allocator is stored beside the
    // renderer.
    m_rendererAllocator->Delete(m_renderer);
    m_renderer = nullptr;
    m_rendererAllocator = nullptr;
}

} // namespace engine::terrain
