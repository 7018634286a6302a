// The player's own section of the user settings file, and reading and writing that file.
//
// The file is a settings document (XML) in the user folder; sections of other owners (the audio
// engine's) live in the same document and survive a rewrite. The file is the user's, never the
// game's: a game cannot grant itself what this section allows. Main thread.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"

namespace foundation::settings {
class Settings;
}

namespace engine::player {

class PlayerUserSettings final : public foundation::core::ISerializable
{
public:
    // A game's native module may be loaded (as with "--allow-native-module").
    bool allowNativeModule = false;

    void Serialize(foundation::core::ISerializer& s) override;
    foundation::core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "PlayerUserSettings" in "rtti::engine::player", data version 1.
    static foundation::core::TypeInfo const& StaticType() noexcept;
};

// Registers PlayerUserSettings in the global type and serializable registries, once.
void RegisterPlayerUserSettings();

// Reads the document at `path` into `settings`: NotFound when the file does not open, else the
// document's load status (a failed load leaves `settings` as it was).
foundation::core::ErrorCode ReadUserSettings(foundation::core::StringView path, foundation::settings::Settings& settings);

// Writes `settings` to `path` through a unique temporary file renamed over it; the folder is made
// first. Ok or the failing step's code.
foundation::core::ErrorCode WriteUserSettings(foundation::core::StringView folder, foundation::core::StringView path,
                                              const foundation::settings::Settings& settings);

} // namespace engine::player
