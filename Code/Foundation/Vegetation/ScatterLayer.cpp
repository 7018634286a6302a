/*
 * Feeds the rules that decide placement into one running hash, byte by byte, so the order and
 * width of the fields are part of the key.
 */
#include "Foundation/Vegetation/ScatterLayer.h"

#include <cstring>

namespace foundation::vegetation {

namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

struct Fnv
{
    uint64_t hash = kFnvOffset;

    void Byte(uint8_t b) noexcept
    {
        hash ^= b;
        hash *= kFnvPrime;
    }
    void U32(uint32_t v) noexcept
    {
        // Shifts put the low byte first on any machine: 0x01020304 enters as 04, 03, 02, 01.
        for (int i = 0; i < 4; ++i)
            Byte(uint8_t(v >> (8 * i)));
    }
    void F32(float f) noexcept
    {
        // Bits are hashed, not values, so 0.0 and -0.0 give different keys.
        uint32_t bits = 0;
        std::memcpy(&bits, &f, sizeof(bits));
        U32(bits);
    }
};

} // namespace

uint64_t LayerScatterHash(const ScatterLayer& layer) noexcept
{
    Fnv fnv;
    fnv.Byte(uint8_t(layer.placement));
    fnv.U32(layer.splatLayer);
    fnv.F32(layer.splatThreshold);
    fnv.U32(layer.maskPlane);
    fnv.F32(layer.density);
    fnv.F32(layer.scaleRange.x);
    fnv.F32(layer.scaleRange.y);
    fnv.F32(layer.maxSlopeDegrees);
    fnv.F32(layer.heightRange.x);
    fnv.F32(layer.heightRange.y);
    fnv.Byte(layer.alignToNormal ? 1 : 0);
    fnv.U32(layer.maxInstancesPerChunk);
    return fnv.hash;
}

} // namespace foundation::vegetation
