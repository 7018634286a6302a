#include "Engine/Physics/PhysicsSubsystem.h"

namespace engine::physics {

int32_t PhysicsSubsystem::UpdateOrder() const
{
    return foundation::runtime::update_order::kPhysics;
}

} // namespace engine::physics
