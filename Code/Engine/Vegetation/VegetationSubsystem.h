// VegetationSubsystem: the application's owner of terrain vegetation.
//
// For now it only takes its place in the context's update order (0, the default); the
// terrain vegetation it will drive are not built yet, so each frame it does nothing.
//
// Threads: main thread.
#pragma once

#include "Foundation/Runtime/Subsystem.h"

namespace engine::vegetation {

class VegetationSubsystem final : public foundation::runtime::Subsystem
{
public:
    VegetationSubsystem() noexcept = default;

    int32_t UpdateOrder() const override;
};

} // namespace engine::vegetation
