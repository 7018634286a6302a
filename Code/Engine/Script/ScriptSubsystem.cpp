#include "Engine/Script/ScriptSubsystem.h"

#include "Engine/Scene/SceneSubsystem.h"
#include "Engine/Script/ScriptSystems.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"

namespace engine::script {

namespace fs = foundation::scene;

ScriptSubsystem::ScriptSubsystem() = default;

ScriptSubsystem::~ScriptSubsystem()
{
    Unwatch();
}

void ScriptSubsystem::OnInit()
{
    RegisterScriptComponentReflection();
    foundation::script::RegisterScriptFacadeReflection();
}

void ScriptSubsystem::OnReady()
{
    ConfigureRunHost(m_host);
    foundation::runtime::Context* context = GetContext();
    engine::scene::SceneSubsystem* scenes = context ? context->GetSubsystem<engine::scene::SceneSubsystem>() : nullptr;
    if (scenes && !m_watching)
    {
        scenes->RegisterObserver(this, fs::SceneLifecycleStage::SystemsReady);
        scenes->RegisterObserver(this, fs::SceneLifecycleStage::Destroying);
        m_watching = true;
    }
}

void ScriptSubsystem::Unwatch()
{
    if (!m_watching)
        return;
    m_watching = false;
    foundation::runtime::Context* context = GetContext();
    if (engine::scene::SceneSubsystem* scenes =
            context ? context->GetSubsystem<engine::scene::SceneSubsystem>() : nullptr)
        scenes->UnregisterObserver(this);
}

void ScriptSubsystem::Update(float dt)
{
    ScriptRunBinding& binding = m_host.Binding();
    binding.elapsed += static_cast<double>(dt);
    binding.delta = dt;
    if (IScriptManager* manager = m_host.Manager())
        manager->CollectGarbage();
}

void ScriptSubsystem::OnShutdown()
{
    Unwatch();
    for (const SceneEntry& entry : m_scenes)
        if (entry.scene && entry.system)
            entry.system->OnSceneStopped();
    m_host.Teardown();
}

void ScriptSubsystem::OnSystemsReady(fs::Scene& scene)
{
    ScriptSceneSystem* behaviours = scene.GetSystem<ScriptSceneSystem>();
    if (behaviours)
    {
        behaviours->SetRunHost(&m_host);
        behaviours->SetRunObserver([this, behaviours] {
            if (ScriptRunHost* host = behaviours->Host())
                MaybeTeardownRunHost(*host);
        });
    }
    m_scenes.PushBack(SceneEntry{&scene, behaviours});
    if (SceneScriptSystem* level = scene.GetSystem<SceneScriptSystem>())
        level->SetRunHost(&m_host);
}

void ScriptSubsystem::OnDestroying(fs::Scene& scene)
{
    for (uint64_t i = 0; i < m_scenes.Size(); ++i)
    {
        if (m_scenes[i].scene != &scene)
            continue;
        ScriptRunHost* host = m_scenes[i].system ? m_scenes[i].system->Host() : nullptr;
        m_scenes.RemoveAt(i);
        if (host)
            MaybeTeardownRunHost(*host);
        return;
    }
}

void ScriptSubsystem::ConfigureRunHost(ScriptRunHost& host)
{
    host.SetContextConfigurator([this](IScriptContext& context) {
        if (m_contextConfigurator)
            m_contextConfigurator(context);
    });
    host.Binding().resources = [this]() -> foundation::resource::ResourceManager* {
        return m_resourceManager ? m_resourceManager() : nullptr;
    };
    // Entity messages reach the behaviours once they exist; until then a message finds no system
    // that takes it and is dropped here.
    host.Binding().sendMessage = [](fs::Scene*, fs::EntityHandle, core::StringView, core::Span<const core::Variant>) {};
}

void ScriptSubsystem::SetContextConfigurator(ContextConfigurator configurator)
{
    m_contextConfigurator = static_cast<ContextConfigurator&&>(configurator);
}

void ScriptSubsystem::SetResourceManager(ResourceProvider provider)
{
    m_resourceManager = static_cast<ResourceProvider&&>(provider);
}

ScriptSceneSystem* ScriptSubsystem::SystemForScene(const fs::Scene* scene) const noexcept
{
    for (const SceneEntry& entry : m_scenes)
        if (entry.scene == scene)
            return entry.system;
    return nullptr;
}

void ScriptSubsystem::MaybeTeardownRunHost(ScriptRunHost& host)
{
    if (!host.IsActive() || host.HasGameScriptHold())
        return;
    for (const SceneEntry& entry : m_scenes)
    {
        if (!entry.scene || !entry.system || entry.system->Host() != &host)
            continue;
        if (entry.system->Started() && entry.scene->SimulationEnabled())
            return;
        if (entry.system->InstanceCount() != 0)
            return;
    }
    host.Teardown();
}

} // namespace engine::script
