// The sample game's terrain, authored by sample_tool: "Hills", a heightfield terrain around the
// courtyard, flat just below the paved ground and rising into hills beyond it, painted from its
// own splat weights over a two-layer palette (grass, dirt) whose texels the tool generates, with
// a static heightfield body so that what walks or falls off the paving meets the hills. Kept apart
// from the tool's other content so that the terrain and the rest of the sample change
// independently.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Scene/Scene.h"

namespace sample_terrain {

inline const foundation::core::Guid kHillsHeightfieldId =
    foundation::core::Guid(0x3d5f7a9c1e2b4c68ull, 0x9a1c3e5f7b9d0f24ull);
inline const foundation::core::Guid kHillsWeightsId = foundation::core::Guid(0x4e6a8c0e2f3c4d79ull, 0xab2d4f6a8cae1035ull);
inline const foundation::core::Guid kHillsTerrainId = foundation::core::Guid(0x5f7b9d1f3a4d4e8aull, 0xbc3e5a7b9dbf2146ull);

// 257 x 257 samples over 160 x 160 m: flat at kFlatHeight within kFlatRadius of the centre.
inline constexpr int32_t kHillsSize = 257;
inline constexpr float kHillsWorld = 160.0f;
inline constexpr float kFlatHeight = -0.05f;
inline constexpr float kFlatRadius = 14.0f;

// The hills' ground height, terrain-local, at (x, z), as the heightfield's samples follow it.
float HillsHeightAt(float x, float z);

// Registers the heightfield and terrain asset types with the global registries.
void RegisterTerrainAssetTypes();
// The terrain component manager, for scenes that carry terrain records.
void AddTerrainSceneManagers(foundation::scene::Scene& scene);
// The "Hills" entity: its terrain and its static heightfield body (the scene needs the physics
// managers already).
void AddCourtyardHills(foundation::scene::Scene& main);
// The tool's writer of one asset record (made or rewritten under `id`).
using AssetWriter = bool (*)(foundation::content::ContentDatabase& database, const foundation::core::Guid& id,
                             foundation::core::StringView name, foundation::core::ISerializable& object);
// Writes HillsHeights, HillsSplat and Hills with their side files; false when a write fails.
bool WriteCourtyardHills(foundation::content::ContentDatabase& database, AssetWriter write);

} // namespace sample_terrain
