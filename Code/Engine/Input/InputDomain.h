// The input domain's record for the engine composition: no scene part, the Input script facade
// and the input-map resource module.
#pragma once

#include "Engine/Domain/Domain.h"

namespace engine::input {

// Built on the first call; the same record on every call.
const engine::domain::DomainModule& InputDomain();

} // namespace engine::input
