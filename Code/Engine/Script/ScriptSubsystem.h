// ScriptSubsystem: the engine subsystem of scripting. It owns one run host of its own (for scenes
// no game instance claims), installs its hooks on every run host it configures (the application's
// context configurator, the resource-manager provider, entity message delivery), binds the script
// systems of every new scene to its own host, advances that host's clock each frame and tears a
// host down once no scene and no game script needs it.
//
// The hooks call through to the subsystem's functions when used, so a later SetContextConfigurator
// or SetResourceManager reaches every configured host. A configured host must not outlive the
// subsystem. Threads: main thread.
#pragma once

#include "Engine/Script/ScriptRunHost.h"
#include "Foundation/Core/Math/Vector.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/Runtime/Subsystem.h"
#include "Foundation/Scene/Manager.h"

namespace engine::script {

class ScriptSceneSystem;

// A physics contact as behaviours hear of it; each kind names its handler ("onContactBegin",
// "onContactEnd", "onTriggerEnter", "onTriggerExit"). Triggers pass only the other entity.
enum class ScriptContactKind : uint8_t
{
    ContactBegin = 0,
    ContactEnd = 1,
    TriggerEnter = 2,
    TriggerExit = 3,
};

class ScriptSubsystem final : public foundation::runtime::Subsystem, public foundation::scene::ISceneObserver
{
public:
    using ContextConfigurator = core::Function<void(IScriptContext&)>;
    using ResourceProvider = core::Function<foundation::resource::ResourceManager*()>;

    ScriptSubsystem();
    ~ScriptSubsystem() override;

    void OnInit() override;
    // Configures its own host and watches scenes when the runtime context has a scene subsystem.
    void OnReady() override;
    void Update(float dt) override;
    void OnShutdown() override;

    void OnSystemsReady(foundation::scene::Scene& scene) override;
    void OnDestroying(foundation::scene::Scene& scene) override;

    void ConfigureRunHost(ScriptRunHost& host);
    void SetContextConfigurator(ContextConfigurator configurator);
    void SetResourceManager(ResourceProvider provider);
    ScriptSceneSystem* SystemForScene(const foundation::scene::Scene* scene) const noexcept;
    // Queues the contact for both entities, a hearing of b first, for the next message drain of
    // the scene's behaviour system; nothing for a scene this subsystem does not watch or a kind
    // outside the four.
    void DeliverContact(foundation::scene::Scene* scene, foundation::scene::EntityHandle a,
                        foundation::scene::EntityHandle b, ScriptContactKind kind, const core::Float3& point,
                        const core::Float3& normal, float approachSpeed);
    // One side: (other, point, normal, the approach speed along the normal in m/s as a 64-bit number), or (other) for a trigger; the
    // other entity goes as it is, even null. Nothing for a null `self`.
    static void DeliverContactSide(ScriptSceneSystem& system, foundation::scene::Scene* scene,
                                   foundation::scene::EntityHandle self, foundation::scene::EntityHandle other,
                                   core::StringView handler, const core::Float3& point, const core::Float3& normal,
                                   float approachSpeed, bool trigger);
    ScriptRunHost& RunHost() noexcept { return m_host; }
    // Tears the host down unless a game script holds it or a scene bound to it still runs scripts.
    void MaybeTeardownRunHost(ScriptRunHost& host);

private:
    struct SceneEntry
    {
        foundation::scene::Scene* scene = nullptr;
        ScriptSceneSystem* system = nullptr;
    };
    void Unwatch();

    ScriptRunHost m_host;
    core::Array<SceneEntry> m_scenes;
    ContextConfigurator m_contextConfigurator;
    ResourceProvider m_resourceManager;
    engine::scene::SceneLifecycleWatch m_sceneWatch;
};

} // namespace engine::script
