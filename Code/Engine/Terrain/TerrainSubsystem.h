// TerrainSubsystem: the application's owner of heightfield terrain drawing. It owns the one
// TerrainRenderer of the engine, registers it with the render subsystem, and hooks every new
// scene's terrain manager up to it as a render-data provider.
//
// The renderer is made at OnReady, or, when that was not possible or its Initialize failed, at the
// next scene whose systems are ready; a renderer that fails to initialise is destroyed at once, and
// scenes made while there is none get no terrain render data. Without a render subsystem (or one
// without shaders) nothing is made. The application adds this subsystem only with a device.
//
// Scenes are followed through the scene subsystem (registered in OnReady, unregistered in
// OnShutdown). A scene's manager gives up its GPU objects when the scene is destroyed, and every
// hooked manager does at OnPrepareShutdown, while the render subsystem's retire queue still runs.
//
// Ownership: the renderer is this subsystem's, destroyed with it (its own destructor releases its
// GPU objects through the device, which outlives every subsystem); managers belong to their scenes.
// Threads: main thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Runtime/Subsystem.h"
#include "Foundation/Scene/Manager.h"

#include <cstdint>

namespace engine::render {
class RenderSubsystem;
}

namespace engine::terrain {

class TerrainComponentManager;
class TerrainRenderer;

class TerrainSubsystem final : public foundation::runtime::Subsystem, public foundation::scene::ISceneObserver
{
public:
    TerrainSubsystem() noexcept = default;
    ~TerrainSubsystem() override;

    int32_t UpdateOrder() const override;
    // Registers the terrain component's reflection.
    void OnInit() override;
    // Follows the scenes, takes the render subsystem and makes the renderer.
    void OnReady() override;
    // Releases the GPU objects of every hooked manager and forgets them.
    void OnPrepareShutdown() override;
    // Stops following the scenes.
    void OnShutdown() override;

    // Makes the renderer when there is none yet and the render subsystem has shaders.
    void EnsureRenderer();

    // Scene observer: systems ready and destroying.
    void OnSystemsReady(foundation::scene::Scene& scene) override;
    void OnDestroying(foundation::scene::Scene& scene) override;

    TerrainRenderer* Renderer() const noexcept { return m_renderer; }
    // 0 until the renderer is registered.
    uint16_t RendererId() const noexcept { return m_rendererId; }
    foundation::core::Span<TerrainComponentManager* const> Managers() const noexcept { return m_managers; }

private:
    void DestroyRenderer() noexcept;

    engine::render::RenderSubsystem* m_render = nullptr;
    // The managers hooked up as providers, in the order their scenes became ready.
    foundation::core::Array<TerrainComponentManager*> m_managers;
    TerrainRenderer* m_renderer = nullptr;
    foundation::core::IAllocator* m_rendererAllocator = nullptr;
    uint16_t m_rendererId = 0;
};

} // namespace engine::terrain
