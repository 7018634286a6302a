// The sample game's UI content, authored by sample_tool: the heads-up display over the Main scene
// (a canvas on the "Hud" entity), the pause menu the game script pushes as a screen, the project's
// default theme, and the "Pause" input action that opens and closes the menu. Kept apart from the
// tool's other content so that the UI and the rest of the sample change independently.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/InputResource/InputMapResource.h"
#include "Foundation/Scene/Scene.h"

namespace sample_ui {

inline const foundation::core::Guid kHudId = foundation::core::Guid(0x4f1a7c2e9b3d4e15ull, 0xa7c9e1b3d5f70812ull);
// Written in Game.luau as "6e2b8d4f-0a1c-4b26-b8da-fc2e4a6c8e03".
inline const foundation::core::Guid kPauseMenuId =
    foundation::core::Guid(0x6e2b8d4f0a1c4b26ull, 0xb8dafc2e4a6c8e03ull);
inline const foundation::core::Guid kCourtyardThemeId =
    foundation::core::Guid(0x7f3c9e5a1b2d4c37ull, 0xc9ebad3f5b7d9f14ull);

// The pause menu's buttons, Host, Join, Quit, Reset and Resume from the top: each 120 x 28, one
// above the other 6 apart, below the title's line of the same height; the column is centred on the
// window, so Quit's centre lies 17 below the window's, Reset's 34 below that and Resume's 68, and
// the column with the card's padding fits 240 rows.
inline constexpr float kMenuButtonWidth = 120.0f;
inline constexpr float kMenuButtonHeight = 28.0f;
inline constexpr float kMenuButtonGap = 6.0f;
// The pause menu's card: as wide as the window up to this, with this padding above and below.
inline constexpr float kMenuCardMaxWidth = 320.0f;
inline constexpr float kMenuCardPadding = 10.0f;

// Registers the UI asset and component types with the global registries.
void RegisterUiAssetTypes();
// The UI component managers, for scenes that carry or transcode UI records.
void AddUiSceneManagers(foundation::scene::Scene& scene);
// "Pause": Escape and the gamepad's Start.
foundation::input::Action PauseAction();
// The "Hud" entity with its canvas showing the Hud document.
void AddCourtyardHud(foundation::scene::Scene& main);
// The tool's writer of one asset record (made or rewritten under `id`).
using AssetWriter = bool (*)(foundation::content::ContentDatabase& database, const foundation::core::Guid& id,
                             foundation::core::StringView name, foundation::core::ISerializable& object);
// Writes Hud, PauseMenu and CourtyardTheme into `database`; false when a write fails.
bool WriteCourtyardUi(foundation::content::ContentDatabase& database, AssetWriter write);

} // namespace sample_ui
