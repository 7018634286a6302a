#include "Engine/Animation/AnimationSubsystem.h"

namespace engine::animation {

int32_t AnimationSubsystem::UpdateOrder() const
{
    return foundation::runtime::update_order::kDefault;
}

} // namespace engine::animation
