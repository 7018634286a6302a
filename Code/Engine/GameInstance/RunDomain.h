// The run domain: the DomainModule record "run". It has no scene part and no resources; its
// script-facade registration makes the Run, RunEvents and Save facades reachable from scripts.
#pragma once

#include "Engine/Domain/Domain.h"

namespace engine::runtime {

// The same record on every call.
const engine::domain::DomainModule& RunDomain();

// Run and RunEvents (once per process), then Save.
void RegisterRunDomainFacades();

} // namespace engine::runtime
