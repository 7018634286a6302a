/*
 * Ties one particle renderer, shared by the scenes, to the render subsystem and to each scene's
 * effect manager. Creation is tried when the subsystem becomes ready and again whenever a scene's
 * systems are ready, until it succeeds. Managers are remembered from then until their scene is
 * destroyed, so a renderer id obtained late still reaches them. Shutdown takes the id back from
 * the managers before the renderer is deleted, and the observers are unregistered last.
 */
#include "Engine/Particles/ParticleSubsystem.h"

#include "Engine/Particles/ParticleComponents.h"
#include "Engine/Particles/ParticleDomain.h"
#include "Engine/Particles/ParticleRenderData.h"
#include "Engine/Particles/ParticleRenderer.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"

namespace engine::particles {

namespace core = foundation::core;
namespace fs = foundation::scene;

namespace {

engine::scene::SceneSubsystem* Scenes(foundation::runtime::Context* context)
{
    return context ? context->GetSubsystem<engine::scene::SceneSubsystem>() : nullptr;
}

} // namespace

ParticleSubsystem::~ParticleSubsystem()
{
    DestroyRenderer();
}

int32_t ParticleSubsystem::UpdateOrder() const
{
    return foundation::runtime::update_order::kDefault;
}

void ParticleSubsystem::OnInit()
{
    RegisterParticleComponentReflection();
}

void ParticleSubsystem::OnReady()
{
    foundation::runtime::Context* context = GetContext();
    if (context == nullptr)
        return;
    if (engine::scene::SceneSubsystem* scenes = Scenes(context))
    {
        scenes->RegisterObserver(this, fs::SceneLifecycleStage::SystemsReady);
        // Managers are remembered until their scene goes, for the renderer id handed out later.
        scenes->RegisterObserver(this, fs::SceneLifecycleStage::Destroying);
    }
    m_render = context->GetSubsystem<engine::render::RenderSubsystem>();
    EnsureRenderer();
}

void ParticleSubsystem::EnsureRenderer()
{
    // Repeated calls do nothing once a renderer exists. Missing shaders are no final failure,
    // since the next ready scene asks again.
    if (m_renderer != nullptr || m_render == nullptr || m_closing || m_render->Shaders() == nullptr)
        return;
    foundation::runtime::Context* context = GetContext();
    core::IAllocator& allocator = context ? context->Allocator() : core::DefaultAllocator();
    ParticleRenderer* renderer =
        allocator.New<ParticleRenderer>(m_render->Device(), *m_render->Shaders(), m_render->FramesInFlight());
    if (renderer == nullptr)
        return;
    // Stored before Initialize so that DestroyRenderer can free a half-built renderer through the
    // allocator that made it.
    m_renderer = renderer;
    m_rendererAllocator = &allocator;
    if (renderer->Initialize() != 0)
    {
        // What it made goes with it; the next scene tries anew.
        DestroyRenderer();
        return;
    }
    m_rendererId = uint16_t(m_render->RegisterRenderer(*renderer));
    renderer->SetRetireQueue(&m_render->RetireQueue());
    // Reaches scenes that became ready while creation still failed. If two scenes hold
    // kNoRendererId and the third one's attempt succeeds, the first two get the id here and the
    // third in OnSystemsReady.
    for (ParticleEffectComponentManager* manager : m_managers)
        manager->SetBillboardRendererId(m_rendererId);
}

void ParticleSubsystem::OnSystemsReady(fs::Scene& scene)
{
    EnsureRenderer();
    ParticleEffectComponentManager* manager = scene.GetSystem<ParticleEffectComponentManager>();
    if (manager == nullptr)
        return;
    // Without a renderer of our own no id is given: 0 would send billboards to the mesh renderer.
    manager->SetBillboardRendererId(m_renderer != nullptr ? m_rendererId : kNoRendererId);
    if (m_render == nullptr)
        return;
    manager->SetMeshRendererId(uint16_t(m_render->MeshRendererId()));
    m_render->RegisterProvider(scene, *manager);
    // Added after EnsureRenderer ran, so this manager is not in its loop and needs the id set
    // directly above.
    m_managers.PushBack(manager);
}

void ParticleSubsystem::OnDestroying(fs::Scene& scene)
{
    ParticleEffectComponentManager* manager = scene.GetSystem<ParticleEffectComponentManager>();
    for (uint64_t i = 0; i < m_managers.Size(); ++i)
        if (m_managers[i] == manager)
        {
            m_managers.RemoveAt(i);
            return;
        }
}

void ParticleSubsystem::OnPrepareShutdown()
{
    // Set before the early return, so a scene that becomes ready during shutdown cannot create a
    // renderer, even if none existed.
    m_closing = true;
    if (m_renderer == nullptr)
        return;
    // Frames in flight may still read the renderer's buffers and bind groups.
    m_render->Device().WaitIdle();
    m_render->UnregisterRenderer(m_rendererId);
    for (ParticleEffectComponentManager* manager : m_managers)
        manager->SetBillboardRendererId(kNoRendererId);
    m_renderer->Shutdown();
    DestroyRenderer();
    // Zero is no "none" value here; the null m_renderer is what makes OnSystemsReady hand out
    // kNoRendererId.
    m_rendererId = 0;
}

void ParticleSubsystem::OnShutdown()
{
    if (engine::scene::SceneSubsystem* scenes = Scenes(GetContext()))
        scenes->UnregisterObserver(this);
    m_managers.Clear();
}

// Harmless to repeat: after OnPrepareShutdown the destructor's call finds null and returns.
void ParticleSubsystem::DestroyRenderer() noexcept
{
    if (m_renderer == nullptr)
        return;
    m_rendererAllocator->Delete(m_renderer);
    m_renderer = nullptr;
    m_rendererAllocator = nullptr;
}

} // namespace engine::particles
