#include "Engine/Navigation/NavigationSubsystem.h"

namespace engine::navigation {

int32_t NavigationSubsystem::UpdateOrder() const
{
    return foundation::runtime::update_order::kDefault;
}

} // namespace engine::navigation
