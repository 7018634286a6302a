/*
 * Relays physics contacts to the script subsystem through one listener object held inside the
 * bridge. Installing registers that listener and uninstalling removes it; the physics pointer
 * doubles as the installed flag.
 */
#include "Engine/Integration/ScriptPhysicsContactBridge.h"

#include "Engine/Physics/PhysicsSubsystem.h"

namespace engine::integration {

using engine::script::ScriptContactKind;

ScriptContactKind ToScriptContactKind(foundation::physics::ContactKind kind) noexcept
{
    const uint8_t value = static_cast<uint8_t>(kind);
    // The range is checked before the cast: 3 passes through as 3, while 4 becomes ContactBegin.
    return value <= 3 ? static_cast<ScriptContactKind>(value) : ScriptContactKind::ContactBegin;
}

void ScriptPhysicsContactBridge::Listener::OnContact(const engine::physics::EntityContact& contact)
{
    if (!scripts)
        return;
    scripts->DeliverContact(contact.scene, contact.entityA, contact.entityB, ToScriptContactKind(contact.kind),
                            contact.point, contact.normal, contact.approachSpeed);
}

ScriptPhysicsContactBridge::~ScriptPhysicsContactBridge()
{
    // The listener is a member, so physics must drop its pointer before the bridge's memory goes.
    Uninstall();
}

void ScriptPhysicsContactBridge::Install(engine::physics::PhysicsSubsystem& physics,
                                         engine::script::ScriptSubsystem& scripts)
{
    // Leaving first keeps the listener from being registered twice when the same subsystem is
    // passed again.
    if (m_physics)
        m_physics->UnregisterContactListener(&m_listener);
    m_physics = &physics;
    m_listener.scripts = &scripts;
    physics.RegisterContactListener(&m_listener);
}

void ScriptPhysicsContactBridge::Uninstall()
{
    if (m_physics)
        m_physics->UnregisterContactListener(&m_listener);
    // Nulling both makes a second call, or the destructor after it, do nothing.
    m_physics = nullptr;
    m_listener.scripts = nullptr;
}

} // namespace engine::integration
