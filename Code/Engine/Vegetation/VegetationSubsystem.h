// VegetationSubsystem: the application's owner of terrain vegetation drawing. It registers the
// vegetation component's reflection and hooks every new scene's vegetation manager up to the
// render subsystem as a render-data provider.
//
// Scenes are followed through the scene subsystem from OnReady (systems-ready stage) until
// OnShutdown. Registering does not replay scenes that already exist: a scene composed before
// OnReady gets no vegetation provider. Without a render subsystem nothing is registered and
// vegetation is not drawn; its colliders do not depend on this subsystem (physics pulls them from
// the scene's manager). The application adds this subsystem only with a graphics device.
//
// Threads: main thread.
#pragma once

#include "Foundation/Runtime/Subsystem.h"
#include "Foundation/Scene/Manager.h"

#include <cstdint>

namespace engine::render {
class RenderSubsystem;
}

namespace engine::vegetation {

class VegetationSubsystem final : public foundation::runtime::Subsystem, public foundation::scene::ISceneObserver
{
public:
    VegetationSubsystem() noexcept = default;

    int32_t UpdateOrder() const override;
    // Registers the vegetation component's reflection.
    void OnInit() override;
    // Follows the scenes and takes the render subsystem (none when the context has none).
    void OnReady() override;
    // Stops following the scenes.
    void OnShutdown() override;

    // Scene observer: the scene's vegetation manager becomes a provider when there is a renderer.
    void OnSystemsReady(foundation::scene::Scene& scene) override;

    engine::render::RenderSubsystem* Render() const noexcept { return m_render; }

private:
    engine::render::RenderSubsystem* m_render = nullptr;
};

} // namespace engine::vegetation
