// The sample game's sound content, authored by sample_tool: the project's bus layout, the lantern's
// looping hum (Ogg Vorbis) with the source that plays it, and the jump's blip (WAV), both encoded
// with libsndfile. Kept apart from the tool's other content so that sound and the rest of the
// sample change independently. Also the tool's "render-audio": the Main scene heard headless.
#pragma once

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Scene/Scene.h"

#include <filesystem>

namespace sample_sound {

inline const foundation::core::Guid kBusLayoutId =
    foundation::core::Guid(0x3c5e7a9b1d2f4e60ull, 0x8a1c3e5f7b9d0f42ull);
inline const foundation::core::Guid kAmbientHumId =
    foundation::core::Guid(0x4d6f8b0c2e3a4f71ull, 0x9b2d4f6a8c0e1a53ull);
inline const foundation::core::Guid kJumpBlipId =
    foundation::core::Guid(0x5e7a9c1d3f4b4a82ull, 0xac3e5a7b9d1f2b64ull);

// Registers the audio asset types with the global registries.
void RegisterSoundAssetTypes();
// The tool's writer of one asset record (made or rewritten under `id`).
using AssetWriter = bool (*)(foundation::content::ContentDatabase& database, const foundation::core::Guid& id,
                             foundation::core::StringView name, foundation::core::ISerializable& object);
// Writes the sound assets into `database`; false when a write or an encoding fails.
bool WriteCourtyardSound(foundation::content::ContentDatabase& database, AssetWriter write);
// The audio component managers, for scenes that carry or transcode audio records.
void AddSoundSceneManagers(foundation::scene::Scene& scene);
// The lantern's hum: an auto-playing, looping, spatial source (inverse model, 1 to 30 units).
void AddLanternHum(foundation::scene::Scene& main, foundation::scene::EntityHandle lantern);
// The cooked project's Main scene rendered without a device for `seconds` at 1/60 s updates,
// written to `out` as a 16-bit WAV file; 0 on success, 1 with a message otherwise.
int RenderAudio(const std::filesystem::path& project, const std::filesystem::path& out, float seconds,
                float prerollSeconds = 0.0f);

} // namespace sample_sound
