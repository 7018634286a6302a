#pragma once

// The "ui.script" domain: only the script surface of the UI (RegisterUiScriptSurface); no scene part
// and no resources.

#include "Engine/Domain/Domain.h"

namespace engine::uiscript {

const engine::domain::DomainModule& UiScriptDomain();

// Registers the script UI surface; once per process.
void RegisterUiScriptSurface();

} // namespace engine::uiscript
