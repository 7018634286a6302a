// TerrainSubsystem: the application's owner of heightfield terrain.
//
// For now it only takes its place in the context's update order (0, the default); the
// heightfield terrain it will drive are not built yet, so each frame it does nothing.
//
// Threads: main thread.
#pragma once

#include "Foundation/Runtime/Subsystem.h"

namespace engine::terrain {

class TerrainSubsystem final : public foundation::runtime::Subsystem
{
public:
    TerrainSubsystem() noexcept = default;

    int32_t UpdateOrder() const override;
};

} // namespace engine::terrain
