// ParticleSubsystem: the application's owner of particle drawing. It owns the one ParticleRenderer,
// registers it with the render subsystem, and connects every new scene's ParticleEffectComponentManager
// to it: the manager learns the renderer ids and becomes a render-data provider of its scene.
//
// The renderer is made at OnReady, or, when the render subsystem had no shaders yet or Initialize
// failed, at the next scene whose systems are ready; a renderer that fails to initialise is discarded
// at once. Managers connected while there is none are providers all the same, but make no billboards
// (their billboard renderer id is kNoRendererId, so nothing reaches another renderer); the first
// renderer that stands hands its id to every manager connected so far. Without a render subsystem
// managers are not connected: their particles are simulated but not drawn.
//
// Scenes are followed through the scene subsystem from OnReady to OnShutdown: the systems-ready stage
// connects, the destroying stage forgets the scene's manager. OnPrepareShutdown waits for the device to
// go idle, unregisters the renderer, takes the billboard id back from the managers and destroys the
// renderer, so no frame rendered afterwards reaches it and the GPU no longer reads its objects.
//
// Ownership: the renderer is this subsystem's, allocated from the context's allocator (the default
// one without a context); managers belong to their scenes. Threads: main thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Runtime/Subsystem.h"
#include "Foundation/Scene/Manager.h"

#include <cstdint>

namespace engine::render {
class RenderSubsystem;
}

namespace engine::particles {

class ParticleEffectComponentManager;
class ParticleRenderer;

class ParticleSubsystem final : public foundation::runtime::Subsystem, public foundation::scene::ISceneObserver
{
public:
    ParticleSubsystem() noexcept = default;
    ~ParticleSubsystem() override;
    ParticleSubsystem(const ParticleSubsystem&) = delete;
    ParticleSubsystem& operator=(const ParticleSubsystem&) = delete;

    int32_t UpdateOrder() const override;
    // Registers the effect component's reflection.
    void OnInit() override;
    // Follows the scenes, takes the render subsystem and makes the renderer.
    void OnReady() override;
    // Waits for the device, unregisters and destroys the renderer; later calls do nothing.
    void OnPrepareShutdown() override;
    // Stops following the scenes; scenes made afterwards are not connected.
    void OnShutdown() override;

    // Makes the renderer when there is none, the render subsystem has shaders and shutdown has not
    // begun; on success every manager connected so far gets its billboard renderer id.
    void EnsureRenderer();

    // Scene observer: systems ready and destroying.
    void OnSystemsReady(foundation::scene::Scene& scene) override;
    void OnDestroying(foundation::scene::Scene& scene) override;

    ParticleRenderer* Renderer() const noexcept { return m_renderer; }
    // 0 while there is no registered renderer.
    uint16_t RendererId() const noexcept { return m_rendererId; }
    foundation::core::Span<ParticleEffectComponentManager* const> Managers() const noexcept { return m_managers; }

private:
    void DestroyRenderer() noexcept;

    engine::render::RenderSubsystem* m_render = nullptr;
    ParticleRenderer* m_renderer = nullptr;
    foundation::core::IAllocator* m_rendererAllocator = nullptr;
    uint16_t m_rendererId = 0;
    bool m_closing = false;
    // The managers registered as providers, in the order their scenes became ready.
    foundation::core::Array<ParticleEffectComponentManager*> m_managers;
};

} // namespace engine::particles
