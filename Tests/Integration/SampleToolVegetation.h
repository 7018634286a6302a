// The sample game's vegetation, authored by sample_tool: grass grown by a painted mask over the
// "Hills" terrain everywhere beyond the paved courtyard, and three rocks on the hills that stand
// as solid trunks for physics. Kept apart from the tool's other content so that the vegetation and
// the rest of the sample change independently.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Scene/Scene.h"

namespace sample_vegetation {

inline const foundation::core::Guid kGrassMeshId = foundation::core::Guid(0x6a8c0e1f3b5d4f9bull, 0xcd4f6b8dafc13257ull);
inline const foundation::core::Guid kGrassMaterialId =
    foundation::core::Guid(0x7b9d1f2a4c6e40acull, 0xde5a7c9eb0d24368ull);
inline const foundation::core::Guid kRockMeshId = foundation::core::Guid(0x8cae2a3b5d7f41bdull, 0xef6b8dafc1e35479ull);
inline const foundation::core::Guid kRockMaterialId =
    foundation::core::Guid(0x9dbf3b4c6e8042ceull, 0xf07c9eb0d2f4658aull);
inline const foundation::core::Guid kGrassMaskId = foundation::core::Guid(0xaec04c5d7f9143dfull, 0x018dafc1e305769bull);

// Registers the vegetation mask asset type and the vegetation component's reflection.
void RegisterVegetationAssetTypes();
// The terrain vegetation scene system, for scenes that carry vegetation records.
void AddVegetationSceneManagers(foundation::scene::Scene& scene);
// The grass and the rocks on the "Hills" entity (which holds the terrain); false when the scene
// has no such entity.
bool AddCourtyardVegetation(foundation::scene::Scene& main);
// The tool's writer of one asset record (made or rewritten under `id`).
using AssetWriter = bool (*)(foundation::content::ContentDatabase& database, const foundation::core::Guid& id,
                             foundation::core::StringView name, foundation::core::ISerializable& object);
// Writes GrassMesh, GrassMaterial, RockMesh, RockMaterial and GrassMask (with its densities);
// false when a write fails.
bool WriteCourtyardVegetation(foundation::content::ContentDatabase& database, AssetWriter write);

} // namespace sample_vegetation
