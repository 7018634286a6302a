// The scatter rules of a layer and the hash that keys a scattered set: the 42 bytes it covers, in
// their order, and the fields it leaves out.
#include "Foundation/Vegetation/ScatterLayer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace fv = foundation::vegetation;

namespace {

// FNV-1a 64 over a byte buffer packed as the hash defines them, written apart from the code.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes)
{
    // The start value and the multiplier are the standard 64-bit FNV constants. Each byte is mixed
    // in before the multiplication, which is what makes it the 1a variant, and the product wraps
    // modulo 2^64.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes)
    {
        hash ^= b;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    // Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutF(std::vector<uint8_t>& out, float f)
{
    // The float's bit pattern is hashed, not its value, so 0.25f (0x3E800000) becomes 00 00 80 3E,
    // and 0.0f and -0.0f would give different hashes.
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    Put32(out, bits);
}

// Fields are written one at a time, so struct padding never enters the hash. Two single bytes and
// ten four-byte fields make 2 + 10 * 4 = 42. Moving a line changes the result for nearly every
// layer.
std::vector<uint8_t> Packed(const fv::ScatterLayer& l)
{
    std::vector<uint8_t> out;
    out.push_back(uint8_t(l.placement));
    Put32(out, l.splatLayer);
    PutF(out, l.splatThreshold);
    Put32(out, l.maskPlane);
    PutF(out, l.density);
    PutF(out, l.scaleRange.x);
    PutF(out, l.scaleRange.y);
    PutF(out, l.maxSlopeDegrees);
    PutF(out, l.heightRange.x);
    PutF(out, l.heightRange.y);
    out.push_back(l.alignToNormal ? 1 : 0);
    Put32(out, l.maxInstancesPerChunk);
    return out;
}

} // namespace

TEST(ScatterLayer, PlacementValuesAndDefaultsAreTheProceduralLayerDefaults)
{
    EXPECT_EQ(uint8_t(fv::VegetationPlacement::Uniform), 0);
    EXPECT_EQ(uint8_t(fv::VegetationPlacement::Splat), 1);
    EXPECT_EQ(uint8_t(fv::VegetationPlacement::Mask), 2);
    // The values have a gap, with 3 unused here. They go into the hash as a byte, so renumbering
    // them would change existing hashes.
    EXPECT_EQ(uint8_t(fv::VegetationPlacement::SplatTimesMask), 4);
    static_assert(sizeof(fv::VegetationPlacement) == 1);

    const fv::ScatterLayer l;
    EXPECT_EQ(l.placement, fv::VegetationPlacement::Mask);
    EXPECT_EQ(l.splatThreshold, 0.25f);
    EXPECT_EQ(l.density, 2.0f);
    EXPECT_EQ(l.scaleRange.x, 0.8f);
    EXPECT_EQ(l.scaleRange.y, 1.2f);
    EXPECT_EQ(l.maxSlopeDegrees, 35.0f);
    EXPECT_EQ(l.heightRange.x, -1000000.0f);
    EXPECT_EQ(l.heightRange.y, 1000000.0f);
    EXPECT_EQ(l.maxInstancesPerChunk, 4096u);
    EXPECT_EQ(Packed(l).size(), 42u);
    // A fixed number catches what the comparison with Packed cannot: a change made to the hash and
    // to this packing alike, or a changed default.
    EXPECT_EQ(fv::LayerScatterHash(l), 0xd59229dca4f04ed8ull);
}

TEST(ScatterLayer, HashCoversThePlacementRulesAndLeavesOutFadesAndShadows)
{
    // `edit` is a plain function pointer, so the lambdas in the table cannot capture anything.
    struct Case
    {
        const char* what;
        void (*edit)(fv::ScatterLayer&);
        bool changes;
    };
    const Case cases[] = {
        {"placement", [](fv::ScatterLayer& l) { l.placement = fv::VegetationPlacement(7); }, true},
        {"splatLayer", [](fv::ScatterLayer& l) { l.splatLayer = 3; }, true},
        {"splatThreshold", [](fv::ScatterLayer& l) { l.splatThreshold = 0.5f; }, true},
        {"maskPlane", [](fv::ScatterLayer& l) { l.maskPlane = 15; }, true},
        {"density", [](fv::ScatterLayer& l) { l.density = -1.0f; }, true},
        {"scaleRange.x", [](fv::ScatterLayer& l) { l.scaleRange.x = 1.0f; }, true},
        {"scaleRange.y", [](fv::ScatterLayer& l) { l.scaleRange.y = 2.0f; }, true},
        {"maxSlopeDegrees", [](fv::ScatterLayer& l) { l.maxSlopeDegrees = 90.0f; }, true},
        {"heightRange.x", [](fv::ScatterLayer& l) { l.heightRange.x = 0.0f; }, true},
        {"heightRange.y", [](fv::ScatterLayer& l) { l.heightRange.y = 10.0f; }, true},
        {"alignToNormal", [](fv::ScatterLayer& l) { l.alignToNormal = true; }, true},
        {"maxInstancesPerChunk", [](fv::ScatterLayer& l) { l.maxInstancesPerChunk = 1; }, true},
        {"fadeStart", [](fv::ScatterLayer& l) { l.fadeStart = 1.0f; }, false},
        {"fadeEnd", [](fv::ScatterLayer& l) { l.fadeEnd = 1000.0f; }, false},
        {"castShadows", [](fv::ScatterLayer& l) { l.castShadows = true; }, false},
    };
    const uint64_t base = fv::LayerScatterHash(fv::ScatterLayer());
    for (const Case& c : cases)
    {
        // A fresh layer for each case, so exactly one field differs from the defaults behind
        // `base`.
        fv::ScatterLayer l;
        c.edit(l);
        const uint64_t hash = fv::LayerScatterHash(l);
        EXPECT_EQ(hash != base, c.changes) << c.what;
        // This holds for the fade and shadow rows too, because Packed leaves those fields out.
        EXPECT_EQ(hash, Fnv1a(Packed(l))) << c.what << ": the bytes in their defined order";
    }
}
