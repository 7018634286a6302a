// The sample game's sound content, authored by sample_tool: the project's bus layout. Kept apart
// from the tool's other content so that sound and the rest of the sample change independently.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Guid.h"

namespace sample_sound {

inline const foundation::core::Guid kBusLayoutId =
    foundation::core::Guid(0x3c5e7a9b1d2f4e60ull, 0x8a1c3e5f7b9d0f42ull);

// Registers the audio asset types with the global registries.
void RegisterSoundAssetTypes();
// The tool's writer of one asset record (made or rewritten under `id`).
using AssetWriter = bool (*)(foundation::content::ContentDatabase& database, const foundation::core::Guid& id,
                             foundation::core::StringView name, foundation::core::ISerializable& object);
// Writes the sound assets into `database`; false when a write fails.
bool WriteCourtyardSound(foundation::content::ContentDatabase& database, AssetWriter write);

} // namespace sample_sound
