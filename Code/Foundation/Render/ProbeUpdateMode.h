#pragma once

// When a reflection probe captures the scene. The probe component stores it and the probe system
// reads it; the value travels unchanged, so an unnamed value is kept as it is.

#include <cstdint>

namespace foundation::render {

enum class ProbeUpdateMode : uint32_t
{
    Static = 0,   // once, after the probe appears
    Realtime = 1, // every frame
    Manual = 2,   // only when asked
};

} // namespace foundation::render
