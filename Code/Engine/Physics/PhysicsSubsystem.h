// PhysicsSubsystem: the application's owner of rigid-body physics.
//
// It watches scenes: every scene whose physics scene system is ready gets an entry, in the order the
// scenes became ready, and that system is handed the subsystem's contact listener list by pointer,
// so a listener registered before or after a scene starts hears that scene's contacts from the next
// fixed step on. Each frame (update order -600: after the UI, before the scene, audio and render) it
// writes the interpolated physics poses into the scenes' entities and, for scenes whose settings ask
// for it and when there is a render subsystem, draws the physics debug view into the scene's debug
// buffer.
//
// Listeners are not owned and must not be registered or removed from inside OnContact.
//
// Threads: main thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/Runtime/Subsystem.h"
#include "Foundation/Scene/Manager.h"

namespace foundation::render::debug {
class DebugDraw;
}

namespace engine::physics {

class IContactListener;
class PhysicsSceneSystem;

class PhysicsSubsystem final : public foundation::runtime::Subsystem, public foundation::scene::ISceneObserver
{
public:
    struct SceneEntry
    {
        foundation::scene::Scene* scene = nullptr;
        PhysicsSceneSystem* system = nullptr;
    };

    PhysicsSubsystem() noexcept = default;
    ~PhysicsSubsystem() override;

    int32_t UpdateOrder() const override;
    void OnInit() override;
    void OnReady() override;
    void Update(float dt) override;
    void OnShutdown() override;

    void OnSystemsReady(foundation::scene::Scene& scene) override;
    void OnDestroying(foundation::scene::Scene& scene) override;

    // Null or already registered: nothing.
    void RegisterContactListener(IContactListener* listener);
    // Removes the first equal entry; one not registered is ignored.
    void UnregisterContactListener(IContactListener* listener);
    foundation::core::Span<const SceneEntry> Systems() const noexcept
    {
        return foundation::core::Span<const SceneEntry>(m_scenes.Data(), m_scenes.Size());
    }
    foundation::core::Span<IContactListener* const> Listeners() const noexcept
    {
        return foundation::core::Span<IContactListener* const>(m_listeners.Data(), m_listeners.Size());
    }

private:
    void Unwatch();

    foundation::core::Array<SceneEntry> m_scenes;
    foundation::core::Array<IContactListener*> m_listeners;
    engine::scene::SceneLifecycleWatch m_sceneWatch;
};

// The physics debug view of one scene: every rigid body's shape, coloured by its state (trigger,
// awake, asleep, static or kinematic), and every character's capsule; all depth-tested. Nothing
// without the system's world or a rigid-body manager.
void DrawPhysicsDebugView(foundation::scene::Scene& scene, PhysicsSceneSystem& system,
                          foundation::render::debug::DebugDraw& draw);

} // namespace engine::physics
