// The sample game's particle effects, authored by sample_tool: "LanternFlame" (the flame, its
// flickering glow and the smoke over the lantern's cap) and "CrateImpact" (the dust and sparks the
// crate throws up where it lands, which its behaviour restarts). Kept apart from the tool's other
// content so that the effects and the rest of the sample change independently.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Scene/Scene.h"

namespace sample_particles {

inline const foundation::core::Guid kLanternFlameId =
    foundation::core::Guid(0x7c9e1a3b5d7f4c26ull, 0xb8d0f2a4c6e81a3bull);
inline const foundation::core::Guid kCrateImpactId =
    foundation::core::Guid(0x8daf2b4c6e804d37ull, 0xc9e1a3b5d7f92b4cull);

// Registers the effect asset type and the component's reflection with the global registries.
void RegisterParticleAssetTypes();
// The particle component manager, for scenes that carry or transcode effect records.
void AddParticleSceneManagers(foundation::scene::Scene& scene);
// "LanternFlame" on a child of the lantern where its lamp hangs; its light particles shine with
// intensity 3 over 4 m.
void AddLanternFlame(foundation::scene::Scene& main, foundation::scene::EntityHandle lantern);
// "CrateImpact" on "CrateImpact", a child of the entity "Crate" at its base; nothing without a crate.
void AddCrateImpact(foundation::scene::Scene& main);
// The tool's writer of one asset record (made or rewritten under `id`).
using AssetWriter = bool (*)(foundation::content::ContentDatabase& database, const foundation::core::Guid& id,
                             foundation::core::StringView name, foundation::core::ISerializable& object);
// Writes both effect assets, the flame's drawn with `flameTexture`; false when a write fails.
bool WriteCourtyardParticles(foundation::content::ContentDatabase& database, const foundation::core::Guid& flameTexture,
                             AssetWriter write);

} // namespace sample_particles
