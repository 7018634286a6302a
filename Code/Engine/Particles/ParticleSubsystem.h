// ParticleSubsystem: the application's owner of particle effects.
//
// For now it only takes its place in the context's update order (0, the default); the
// particle effects it will drive are not built yet, so each frame it does nothing.
//
// Threads: main thread.
#pragma once

#include "Foundation/Runtime/Subsystem.h"

namespace engine::particles {

class ParticleSubsystem final : public foundation::runtime::Subsystem
{
public:
    ParticleSubsystem() noexcept = default;

    int32_t UpdateOrder() const override;
};

} // namespace engine::particles
