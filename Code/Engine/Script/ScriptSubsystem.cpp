/*
 * Connects scenes to one script run host and lets that host go when nothing uses it. A scene
 * enters through OnSystemsReady, which hands the host to its script systems and records the scene
 * in m_scenes, and leaves through OnDestroying. Contact delivery and the teardown check both work
 * from that list. Update moves the host's clock, while a stopping scene reports back through its
 * run observer, which ends in MaybeTeardownRunHost.
 */
#include "Engine/Script/ScriptSubsystem.h"

#include "Engine/Scene/SceneSubsystem.h"
#include "Engine/Script/ScriptSystems.h"
#include "Foundation/Runtime/Context.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"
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
    // Reflection comes first because a context binds the reflected types when it is created; types
    // registered afterwards would be missing from it.
    RegisterScriptComponentReflection();
    foundation::script::RegisterScriptFacadeReflection();
}

void ScriptSubsystem::OnReady()
{
    // The host gets its hooks before the watch can hand it to a scene.
    ConfigureRunHost(m_host);
    m_sceneWatch.Start(GetContext(), this);
}

void ScriptSubsystem::Unwatch()
{
    m_sceneWatch.Stop();
}

void ScriptSubsystem::Update(float dt)
{
    ScriptRunBinding& binding = m_host.Binding();
    // The sum is kept in double: a float clock past 524288 seconds moves in steps of 0.0625 and
    // would lose a frame of 0.016 entirely.
    binding.elapsed += static_cast<double>(dt);
    binding.delta = dt;
    if (IScriptManager* manager = m_host.Manager())
        manager->CollectGarbage();
}

void ScriptSubsystem::OnShutdown()
{
    Unwatch();
    // Systems stop while the context still exists, so that onDestroy handlers can run. Their
    // observers may already tear the host down; the unconditional call below also covers a host
    // that a game script holds.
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
        // The host is looked up when the observer runs, not captured, so a system that was moved
        // to another host has that one checked.
        behaviours->SetRunObserver([this, behaviours] {
            if (ScriptRunHost* host = behaviours->Host())
                MaybeTeardownRunHost(*host);
        });
    }
    // A scene without a behaviour system is recorded too, with a null system that the users of the
    // list skip.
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
        // The host is read before its entry goes, and the entry goes before the check, so the
        // dying scene does not count as a user of the host.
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
    // Any scene of the run: a game instance's scenes are not in this subsystem's list.
    host.Binding().sendMessage = [](fs::Scene* scene, fs::EntityHandle entity, core::StringView name,
                                    core::Span<const core::Variant> args) {
        // The pointer may have outlived its scene, so it is checked before it is used; a message
        // to a dead scene is dropped.
        if (!fs::Scene::IsLive(scene))
            return;
        if (ScriptSceneSystem* behaviours = scene->GetSystem<ScriptSceneSystem>())
            behaviours->EnqueueMessage(entity, name, args);
    };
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

void ScriptSubsystem::DeliverContact(fs::Scene* scene, fs::EntityHandle a, fs::EntityHandle b, ScriptContactKind kind,
                                     const core::Float3& point, const core::Float3& normal, float approachSpeed)
{
    core::StringView handler;
    bool trigger = false;
    switch (kind)
    {
    case ScriptContactKind::ContactBegin: handler = u8"onContactBegin"; break;
    case ScriptContactKind::ContactEnd: handler = u8"onContactEnd"; break;
    case ScriptContactKind::TriggerEnter:
        handler = u8"onTriggerEnter";
        trigger = true;
        break;
    case ScriptContactKind::TriggerExit:
        handler = u8"onTriggerExit";
        trigger = true;
        break;
    }
    ScriptSceneSystem* system = nullptr;
    for (const SceneEntry& entry : m_scenes)
    {
        if (entry.scene == scene)
        {
            system = entry.system;
            break;
        }
    }
    if (!system)
        return;
    // The two calls swap the entities; point, normal and speed reach both sides unchanged.
    DeliverContactSide(*system, scene, a, b, handler, point, normal, approachSpeed, trigger);
    DeliverContactSide(*system, scene, b, a, handler, point, normal, approachSpeed, trigger);
}

void ScriptSubsystem::DeliverContactSide(ScriptSceneSystem& system, fs::Scene* scene, fs::EntityHandle self,
                                         fs::EntityHandle other, core::StringView handler, const core::Float3& point,
                                         const core::Float3& normal, float approachSpeed, bool trigger)
{
    if (self.IsNull())
        return;
    core::Array<core::Variant> args;
    args.Reserve(8);
    args.PushBack(core::Variant::From(foundation::script::Entity(scene, other)));
    if (!trigger)
    {
        args.PushBack(core::Variant::From(point));
        args.PushBack(core::Variant::From(normal));
        args.PushBack(core::Variant::From(static_cast<double>(approachSpeed)));
    }
    system.EnqueueContact(self, handler, static_cast<core::Array<core::Variant>&&>(args));
}

void ScriptSubsystem::MaybeTeardownRunHost(ScriptRunHost& host)
{
    if (!host.IsActive() || host.HasGameScriptHold())
        return;
    for (const SceneEntry& entry : m_scenes)
    {
        // Scenes bound to another host have no say here. For the rest, a started and simulating
        // scene keeps the host even with no instances, and a stopped one keeps it while instances
        // remain, since those live in its context.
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
