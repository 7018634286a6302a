// The bounds of audio the module accepts, for the engine format and for every decoded source.
#pragma once

#include <cstdint>

namespace foundation::audio {

inline constexpr uint32_t kMaxChannels = 8;
inline constexpr uint32_t kMinSampleRate = 1000;
inline constexpr uint32_t kMaxSampleRate = 384000;

} // namespace foundation::audio
