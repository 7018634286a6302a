// FrameTime: the timing of one frame as the scene managers receive it.
//
// The raw frame length and the three time scales that apply to scenes (the runtime context's, the
// manager's and the scene's), plus the fixed step the context asks for (0 when none). The scene
// subsystem fills it with manager and scene scales of 1; each manager applies its own scale and
// each scene's. A plain value.
#pragma once

namespace foundation::scene {

struct FrameTime
{
    constexpr FrameTime() noexcept = default;
    constexpr FrameTime(float dt_, float contextScale_, float managerScale_, float sceneScale_, float fixedStep_) noexcept
        : dt(dt_), contextScale(contextScale_), managerScale(managerScale_), sceneScale(sceneScale_), fixedStep(fixedStep_)
    {
    }

    constexpr float ContextDt() const noexcept { return dt * contextScale; }
    constexpr float SceneDt() const noexcept { return dt * contextScale * managerScale * sceneScale; }

    float dt = 0.0f; // seconds
    float contextScale = 1.0f;
    float managerScale = 1.0f;
    float sceneScale = 1.0f;
    float fixedStep = 0.0f; // seconds; 0 when none
};

} // namespace foundation::scene
