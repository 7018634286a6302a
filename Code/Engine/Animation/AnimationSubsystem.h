// AnimationSubsystem: the application's owner of skeletal and property animation.
//
// The per-scene work (sampling, blending, skinning, property animation, inverse kinematics) is
// done by the scene systems AddAnimationSceneManagers installs, which the scene subsystem runs;
// this subsystem only registers the component reflection when it is initialised and, once per
// frame, adds the debug drawing of the IK components whose debugDraw is on to each scene's debug
// buffer. The application adds it only when it has a graphics device.
//
// It observes scene creation and destruction through the scene subsystem (registered in OnReady,
// unregistered in OnShutdown): m_scenes holds the scenes whose systems are ready and which are not
// being destroyed, in the order they became ready; scenes created before OnReady are not in it.
// A scene without any IK component gets no debug buffer from it.
//
// Threads: main thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Runtime/Subsystem.h"
#include "Foundation/Scene/Manager.h"

namespace engine::animation {

class AnimationSubsystem final : public foundation::runtime::Subsystem, public foundation::scene::ISceneObserver
{
public:
    AnimationSubsystem() noexcept = default;

    int32_t UpdateOrder() const override;
    // `dt` is not used.
    void Update(float dt) override;
    void OnInit() override;
    void OnReady() override;
    void OnShutdown() override;
    void OnSystemsReady(foundation::scene::Scene& scene) override;
    void OnDestroying(foundation::scene::Scene& scene) override;

    foundation::core::Span<foundation::scene::Scene* const> Scenes() const noexcept { return m_scenes; }

private:
    // Not owned.
    foundation::core::Array<foundation::scene::Scene*> m_scenes;
};

} // namespace engine::animation
