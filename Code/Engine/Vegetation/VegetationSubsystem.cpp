#include "Engine/Vegetation/VegetationSubsystem.h"

namespace engine::vegetation {

int32_t VegetationSubsystem::UpdateOrder() const
{
    return foundation::runtime::update_order::kDefault;
}

} // namespace engine::vegetation
