// The sample game's navigation, authored by sample_tool: the "Yard" zone over the courtyard, its
// asset "CourtyardNav" baked from the ground, the bench and the crate where it rests, and the two
// figures, "Gardener" and "Visitor", that the behaviour "Patrol" (Scripts/Patrol.luau) walks round
// the bench and the crate in opposite directions. Kept apart from the tool's other content so that
// navigation and the rest of the sample change independently.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Scene/Scene.h"

#include <filesystem>

namespace sample_navigation {

inline const foundation::core::Guid kCourtyardNavId =
    foundation::core::Guid(0x7a9c1e3f5b7d4a26ull, 0x9c1e3a5b7d9f0b48ull);
inline const foundation::core::Guid kPatrolId = foundation::core::Guid(0x8b0d2f4a6c8e4b37ull, 0xad2f4b6c8e0a1c59ull);

// What the figures are made of: the Walker's assets and the sample's one material.
struct FigureAssets
{
    foundation::core::Guid mesh;
    foundation::core::Guid skeleton;
    foundation::core::Guid graph;
    foundation::core::Guid material;
};

// Registers the navigation asset and component types with the global registries.
void RegisterNavigationAssetTypes();
// The navigation component managers, for scenes that carry or transcode navigation records.
void AddNavigationSceneManagers(foundation::scene::Scene& scene);
// The "Yard" zone and the two figures, each carrying the behaviour "Patrol".
void AddCourtyardNavigation(foundation::scene::Scene& main, const FigureAssets& figure);
// The tool's writer of one asset record (made or rewritten under `id`).
using AssetWriter = bool (*)(foundation::content::ContentDatabase& database, const foundation::core::Guid& id,
                             foundation::core::StringView name, foundation::core::ISerializable& object);
// "CourtyardNav", baked here, and the behaviour class "Patrol" with its source in Scripts/: the
// checked-in sample's Patrol.luau, or for a game in AngelScript (whose one script context runs no
// Luau behaviour) its translation in Tests/Integration/Fixtures/Patrol.as. False when the bake or
// a write fails.
bool WriteCourtyardNavigation(const std::filesystem::path& dir, foundation::content::ContentDatabase& database,
                              AssetWriter write, bool angelScript);

} // namespace sample_navigation
