// NavigationSubsystem: the application's owner of navigation in the running game.
//
// It registers the navigation reflection when the context initialises it and, once ready, watches
// scenes: every scene whose systems become ready gets an entry (with its NavigationSceneSystem, or
// null when it has none), in the order the scenes became ready; an entry leaves when its scene is
// being destroyed. Each frame (update order 0, the default) it draws the navigation debug view of
// every listed scene whose settings ask for it into that scene's debug buffer of the render
// subsystem; without a render subsystem (no graphics device) it draws nothing. The buffer is
// emptied by the renderer every frame, so the view is rebuilt each frame, simulation on or off.
//
// Threads: main thread.
#pragma once

#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Runtime/Subsystem.h"
#include "Foundation/Scene/Manager.h"

namespace foundation::render::debug {
class DebugDraw;
}

namespace engine::navigation {

class NavigationSceneSystem;
struct NavigationSceneSettings;

class NavigationSubsystem final : public foundation::runtime::Subsystem, public foundation::scene::ISceneObserver
{
public:
    struct SceneEntry
    {
        foundation::scene::Scene* scene = nullptr;
        NavigationSceneSystem* system = nullptr; // null when the scene has none
    };

    NavigationSubsystem() noexcept = default;
    ~NavigationSubsystem() override;

    int32_t UpdateOrder() const override;
    void OnInit() override;
    void OnReady() override;
    // dt is not used.
    void Update(float dt) override;
    void OnShutdown() override;

    void OnSystemsReady(foundation::scene::Scene& scene) override;
    // Removes the first entry of the scene, keeping the order of the others.
    void OnDestroying(foundation::scene::Scene& scene) override;

    foundation::core::Span<const SceneEntry> Scenes() const noexcept
    {
        return foundation::core::Span<const SceneEntry>(m_scenes.Data(), m_scenes.Size());
    }

private:
    foundation::core::Array<SceneEntry> m_scenes;
    engine::scene::SceneLifecycleWatch m_sceneWatch;
};

// The navigation debug view of one scene, all lines depth-tested:
// - the triangle edges of every zone whose resource is valid now, in the zone entity's current
//   world frame without its scale (a moved zone entity moves its drawn mesh, not its crowd);
// - with `debugDrawBakeStages`, the scene system's bake-stage segments and, thinned to every
//   (floor(n / 20000) + 1)-th of n points, vertical ticks of 0.15 at the points, in the stages
//   entity's frame (the identity once that entity is gone);
// - with `debugDrawPaths`, a line to the target of every navigating agent and, for agents in a
//   crowd, a label "<state> [<target state>] <desired speed>u/s" 0.3 above the agent's height,
//   in the failure colour when its path request failed.
// `settings.debugDraw` is not looked at: the caller decides whether to draw.
void DrawNavigationDebug(foundation::scene::Scene& scene, const NavigationSceneSettings& settings,
                         foundation::render::debug::DebugDraw& draw);

} // namespace engine::navigation
