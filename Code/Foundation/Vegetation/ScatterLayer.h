// The placement rules of one vegetation layer as the scatter consumes them: where a layer grows
// (VegetationPlacement) and the flat ScatterLayer record of its rules, with LayerScatterHash, the
// key under which a scattered instance set is kept until a rule that changes placement changes.
//
// Not here: the layers and component that tools edit (the game layer's vegetation module), nor
// the scatter itself. Values are taken as they come: nothing here bounds them.
//
// Threads: plain values and a pure function; any thread.
#pragma once

#include "Foundation/Core/Math/Vector.h"

#include <cstdint>

namespace foundation::vegetation {

namespace core = foundation::core;

// Stored as a byte. 3 is no placement: old data used it for hand-placed layers. Bytes outside the
// named values are kept as read; their consumers decide what they mean.
enum class VegetationPlacement : uint8_t
{
    Uniform = 0,
    Splat = 1,
    Mask = 2,
    SplatTimesMask = 4,
};

struct ScatterLayer
{
    VegetationPlacement placement = VegetationPlacement::Mask;
    uint32_t splatLayer = 0;
    float splatThreshold = 0.25f;
    uint32_t maskPlane = 0;
    float density = 2.0f; // instances per square metre
    core::Float2 scaleRange{0.8f, 1.2f};
    float maxSlopeDegrees = 35.0f;
    core::Float2 heightRange{-1000000.0f, 1000000.0f};
    bool alignToNormal = false;
    float fadeStart = 40.0f;
    float fadeEnd = 80.0f;
    bool castShadows = false;
    uint32_t maxInstancesPerChunk = 4096;
};

// FNV-1a 64 over the 42 bytes of the rules that decide where instances stand: placement (1 byte),
// splatLayer, splatThreshold, maskPlane, density, scaleRange x and y, maxSlopeDegrees, heightRange
// x and y (4 little-endian bytes each, floats as their bits), alignToNormal (1 byte) and
// maxInstancesPerChunk (4 bytes). The fades and castShadows are left out: changing them only
// changes how a set is drawn, never which set it is.
uint64_t LayerScatterHash(const ScatterLayer& layer) noexcept;

} // namespace foundation::vegetation
