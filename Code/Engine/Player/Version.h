// The player's build identity.
#pragma once

namespace engine::player {

inline constexpr char kEngineVersionString[] = "0.1.0";

// Fixed text compiled into the executable: the source revision and the build date and time.
const char* BuildStamp() noexcept;

} // namespace engine::player
