#pragma once

// The "ui.script" domain: only the script surface of the UI (RegisterUiScriptSurface); no scene part
// and no resources. The surface is the handle types (View, Label, Button, ProgressBar, Slider,
// ViewGroup, Screen) and the Ease enumeration in the global type registry, then the "ui" facade (Ui)
// over the screen stacks.

#include "Engine/Domain/Domain.h"

namespace engine::uiscript {

const engine::domain::DomainModule& UiScriptDomain();

// The handle records in their order, then Ease, into the global type registry; once per process.
void RegisterUiScriptTypes();
// The types above, the Ui record, and "ui" as a facade name; once per process.
void RegisterUiScriptSurface();

} // namespace engine::uiscript
