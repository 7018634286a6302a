#include "Engine/Terrain/TerrainSubsystem.h"

namespace engine::terrain {

int32_t TerrainSubsystem::UpdateOrder() const
{
    return foundation::runtime::update_order::kDefault;
}

} // namespace engine::terrain
