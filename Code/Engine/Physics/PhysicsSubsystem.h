// PhysicsSubsystem: the application's owner of rigid-body physics.
//
// For now it only takes its place in the context's update order (-600, before the scene); the
// rigid-body physics it will drive are not built yet, so each frame it does nothing.
//
// Threads: main thread.
#pragma once

#include "Foundation/Runtime/Subsystem.h"

namespace engine::physics {

class PhysicsSubsystem final : public foundation::runtime::Subsystem
{
public:
    PhysicsSubsystem() noexcept = default;

    int32_t UpdateOrder() const override;
};

} // namespace engine::physics
