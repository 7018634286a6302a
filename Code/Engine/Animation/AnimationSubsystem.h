// AnimationSubsystem: the application's owner of skeletal and property animation.
//
// For now it only takes its place in the context's update order (0, the default); the
// skeletal and property animation it will drive are not built yet, so each frame it does nothing.
//
// Threads: main thread.
#pragma once

#include "Foundation/Runtime/Subsystem.h"

namespace engine::animation {

class AnimationSubsystem final : public foundation::runtime::Subsystem
{
public:
    AnimationSubsystem() noexcept = default;

    int32_t UpdateOrder() const override;
};

} // namespace engine::animation
