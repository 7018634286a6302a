#pragma once

// The "ui" domain: scene installer AddUISceneManagers (the canvas, billboard and world-panel
// managers, in that order), reflection RegisterUIComponentReflection (the UI resource records, the
// four enumerations and the three components, once per process), script facades
// RegisterUiComponentScriptFacades, and the resource modules "ui" (3 factory descriptions) and
// "fonts" (1).

#include "Engine/Domain/Domain.h"

namespace foundation::scene {
class Scene;
}

namespace engine::ui {

// The same record on every call, built on the first.
const engine::domain::DomainModule& UiDomain();

void AddUISceneManagers(foundation::scene::Scene& scene);
// Once per process.
void RegisterUIComponentReflection();
void RegisterUiComponentScriptFacades();

} // namespace engine::ui
