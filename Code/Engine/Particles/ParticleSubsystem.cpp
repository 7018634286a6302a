#include "Engine/Particles/ParticleSubsystem.h"

namespace engine::particles {

int32_t ParticleSubsystem::UpdateOrder() const
{
    return foundation::runtime::update_order::kDefault;
}

} // namespace engine::particles
