// ScriptPhysicsContactBridge: physics contacts to scene scripts, without either side knowing the
// other. Installed, it is a contact listener of the physics subsystem and hands every contact to
// the script subsystem, which queues it for the behaviours of both entities ("onContactBegin",
// "onContactEnd", "onTriggerEnter", "onTriggerExit"); their handlers run when the scene's behaviour
// system next drains its queue. Neither subsystem is owned; the bridge must be uninstalled (or
// destroyed) before either goes.
//
// Threads: main thread; OnContact runs inside the physics fixed step.
#pragma once

#include "Engine/Physics/PhysicsSceneSystem.h"
#include "Engine/Script/ScriptSubsystem.h"

namespace engine::physics {
class PhysicsSubsystem;
}

namespace engine::integration {

// 0 to 3 pass through; any other kind is told as a contact begin.
engine::script::ScriptContactKind ToScriptContactKind(foundation::physics::ContactKind kind) noexcept;

class ScriptPhysicsContactBridge
{
public:
    class Listener final : public engine::physics::IContactListener
    {
    public:
        ~Listener() override = default;
        void OnContact(const engine::physics::EntityContact& contact) override;

        engine::script::ScriptSubsystem* scripts = nullptr;
    };

    ScriptPhysicsContactBridge() noexcept = default;
    ~ScriptPhysicsContactBridge();
    ScriptPhysicsContactBridge(const ScriptPhysicsContactBridge&) = delete;
    ScriptPhysicsContactBridge& operator=(const ScriptPhysicsContactBridge&) = delete;

    // Installed already: leaves the previous physics subsystem first.
    void Install(engine::physics::PhysicsSubsystem& physics, engine::script::ScriptSubsystem& scripts);
    void Uninstall();
    bool Installed() const noexcept { return m_physics != nullptr; }

private:
    Listener m_listener;
    engine::physics::PhysicsSubsystem* m_physics = nullptr;
};

} // namespace engine::integration
