// NavigationSubsystem: the application's owner of navigation meshes and agents.
//
// For now it only takes its place in the context's update order (0, the default); the
// navigation meshes and agents it will drive are not built yet, so each frame it does nothing.
//
// Threads: main thread.
#pragma once

#include "Foundation/Runtime/Subsystem.h"

namespace engine::navigation {

class NavigationSubsystem final : public foundation::runtime::Subsystem
{
public:
    NavigationSubsystem() noexcept = default;

    int32_t UpdateOrder() const override;
};

} // namespace engine::navigation
