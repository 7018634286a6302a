// The scatter: candidate counts and the instance cap, the share rules (splat threshold, holes,
// slope), the stamp's bound and spacing, erasing in a disc, the chunks a region touches, and
// determinism down to the bits, pinned by a golden hash that both compilers must reproduce.
#include "Foundation/Vegetation/Scatter.h"

#include "Foundation/Core/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace foundation;
namespace fv = foundation::vegetation;
using heightfield::Heightfield;
using heightfield::HeightfieldRegion;
using terrain::SplatWeights;
using terrain::TerrainChunk;

// Hills whose cells are planar, heights -8..24.
core::RefPtr<Heightfield> Hills(int32_t n, core::Float2 worldSize)
{
    core::RefPtr<Heightfield> field = core::MakeRef<Heightfield>(core::DefaultAllocator(), n, worldSize, -8.0f, 24.0f);
    // The sample is a term in x plus a term in z, so the four corners of a cell lie in one plane,
    // apart from the truncation to whole samples. The sum stays within 30000 plus or minus 26000,
    // that is 4000 to 56000, so the cast to 16 bits cannot overflow.
    for (int32_t z = 0; z < n; ++z)
        for (int32_t x = 0; x < n; ++x)
            field->SetSample(
                x, z, uint16_t(30000.0f + 14000.0f * std::sin(float(x) * 0.19f) + 12000.0f * std::cos(float(z) * 0.13f)));
    return field;
}

// Level ground at height 0 (sample 32768 of -8..8), one unit per cell.
core::RefPtr<Heightfield> Flat(int32_t n)
{
    // n samples span n - 1 cells, so a world side of n - 1 makes a cell one unit wide. Flat(65) is
    // 64 x 64 units, and the tests read their counts off as density x 4096.
    core::RefPtr<Heightfield> field =
        core::MakeRef<Heightfield>(core::DefaultAllocator(), n, core::Float2(float(n - 1), float(n - 1)), -8.0f, 8.0f);
    // 32768 lies half a step above the middle of 0..65535: -8 + 16 x 32768 / 65535 is about
    // 0.00012, not exactly 0. Checks of the ground height therefore need a tolerance.
    for (uint16_t& sample : field->Samples())
        sample = 32768;
    return field;
}

TerrainChunk ChunkZero(const Heightfield& field)
{
    core::Array<TerrainChunk> chunks;
    terrain::BuildChunks(field, chunks);
    // ASSERT cannot be used in a function that returns a value, so the failure is only recorded
    // here and the next line returns a default chunk instead of indexing an empty array.
    EXPECT_FALSE(chunks.IsEmpty());
    return chunks.IsEmpty() ? TerrainChunk{} : chunks[0];
}

// Every texel: slot 0 holds layer `layer` at `weight`.
core::RefPtr<SplatWeights> UniformSplat(int32_t size, uint8_t layer, uint8_t weight)
{
    core::RefPtr<SplatWeights> splat = core::MakeRef<SplatWeights>(core::DefaultAllocator(), size, size);
    // A texel has four slots in two parallel arrays, so a step of 4 visits slot 0 of each texel.
    // The other slots stay as constructed; the base layer check relies on their weights being 0,
    // so that 255 - 102 = 153 is left over.
    for (uint64_t i = 0; i < splat->Indices().Size(); i += 4)
    {
        splat->Indices()[i] = layer;
        splat->Weights()[i] = weight;
    }
    return splat;
}

// The defaults take two limits out of play: a cap of 2^30 lies far above the 2^20 candidates a
// chunk draws at most, and a 90 degree limit lets any slope pass. Fields not set here keep the
// defaults of ScatterLayer.
fv::ScatterLayer Layer(fv::VegetationPlacement placement, float density, uint32_t cap = 1u << 30)
{
    fv::ScatterLayer layer;
    layer.placement = placement;
    layer.density = density;
    layer.maxInstancesPerChunk = cap;
    layer.maxSlopeDegrees = 90.0f;
    return layer;
}

uint64_t HashOf(const core::Array<core::Float4x4>& instances)
{
    // 64-bit FNV-1a over the bytes of the matrices in array order. A changed bit, a swapped pair
    // of instances or a missing one gives another hash, which a comparison with a tolerance would
    // not notice.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (const core::Float4x4& m : instances)
    {
        uint8_t bytes[64];
        // The 16 floats are hashed as raw bytes, so values that compare equal but differ in bits,
        // such as 0.0 and -0.0, count as different.
        std::memcpy(bytes, m.Data(), 64);
        for (uint8_t b : bytes)
        {
            hash ^= b;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

// The box stands on y = 0, so its centre (0, 0.5, 0) is not the mesh origin. That makes the centre
// term in the expected reach of the bounds count.
const core::AABB kUnitMesh{{-0.5f, 0.0f, -0.5f}, {0.5f, 1.0f, 0.5f}};

TEST(Scatter, TheGeneratorMatchesTheReferenceAndTheUpBasisIsAYaw)
{
    core::Random random(42, 54);
    // Two draws in a row pin both the output and the step from one state to the next. The values
    // are the first two outputs of the PCG32 reference demo for seed 42 and stream 54.
    EXPECT_EQ(random.NextU32(), 0xa15c02b7u);
    EXPECT_EQ(random.NextU32(), 0x7b47f409u);

    for (float yaw : {0.0f, 0.7f, 2.5f, 4.0f, 6.2f})
    {
        // With a normal straight up, the aligned basis must agree with a plain turn about y in all
        // 16 entries. So on level ground it makes no visible difference whether a layer aligns to
        // the normal.
        const core::Float4x4 aligned = fv::AlignedBasis({0.0f, 1.0f, 0.0f}, yaw);
        const core::Float4x4 turned = core::Float4x4::RotationY(yaw);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(aligned.m[r][c], turned.m[r][c], 1e-6f) << yaw << " " << r << c;
    }
    // Tilted ground: an orthonormal basis whose up row is the normal.
    const core::Float3 n = core::Normalized(core::Float3{0.3f, 1.0f, -0.2f});
    const core::Float4x4 tilted = fv::AlignedBasis(n, 1.1f);
    // The axes are rows of the matrix: row 0 is the sideways axis, row 1 the up axis, and row 3
    // holds the translation the later tests read as m[3][0..2].
    const core::Float3 t{tilted.m[0][0], tilted.m[0][1], tilted.m[0][2]};
    const core::Float3 up{tilted.m[1][0], tilted.m[1][1], tilted.m[1][2]};
    EXPECT_NEAR(core::Dot(t, up), 0.0f, 1e-6f);
    EXPECT_NEAR(core::Length(t), 1.0f, 1e-6f);
    EXPECT_NEAR(core::Dot(up, n), 1.0f, 1e-6f);
}

TEST(ScatterChunk, WantedCandidatesAreRoundedAndCapped)
{
    core::RefPtr<Heightfield> field = Flat(65);
    const TerrainChunk chunk = ChunkZero(*field);
    // A mask layer without a mask rejects every candidate, so the whole wanted count is drawn.
    struct Case
    {
        float density;
        uint32_t wanted;
    };
    // The chunk covers 4096 square units. 0.01 x 4096 = 40.96 rounds to 41 and 0.0001 x 4096 =
    // 0.41 to 0; 1000 x 4096 exceeds the limit of 2^20 = 1048576. 1e30 gives a product no uint32_t
    // can hold and must end at the same limit.
    for (const Case& c : {Case{0.01f, 41}, Case{1000.0f, 1048576}, Case{1e30f, 1048576}, Case{0.0001f, 0}})
    {
        fv::ScatterResult result;
        fv::ScatterChunk(1, chunk, *field, nullptr, nullptr, Layer(fv::VegetationPlacement::Mask, c.density),
                         kUnitMesh, result);
        EXPECT_EQ(result.candidates, c.wanted) << c.density;
        // The candidate limit leaves the reported density as asked and does not count as over
        // budget. Only the instance cap changes these two, as the next test shows.
        EXPECT_EQ(result.density, c.density);
        EXPECT_TRUE(result.instances.IsEmpty());
        EXPECT_FALSE(result.overBudget);
    }
    fv::ScatterResult result;
    // A cap of 0 draws no candidate at all, and neither does the NaN density below, for which no
    // comparison with a limit would hold.
    fv::ScatterChunk(1, chunk, *field, nullptr, nullptr, Layer(fv::VegetationPlacement::Uniform, 1.0f, 0), kUnitMesh,
                     result);
    EXPECT_EQ(result.candidates, 0u);
    fv::ScatterChunk(1, chunk, *field, nullptr, nullptr, Layer(fv::VegetationPlacement::Uniform, std::nanf("")),
                     kUnitMesh, result);
    EXPECT_EQ(result.candidates, 0u);
}

TEST(ScatterChunk, TheInstanceCapStopsTheLoop)
{
    core::RefPtr<Heightfield> field = Flat(65);
    const TerrainChunk chunk = ChunkZero(*field);
    fv::ScatterResult result;
    fv::ScatterChunk(7, chunk, *field, nullptr, nullptr, Layer(fv::VegetationPlacement::Uniform, 1.0f, 10), kUnitMesh,
                     result);
    EXPECT_EQ(result.instances.Size(), 10u);
    EXPECT_TRUE(result.overBudget);
    // On open flat ground a Uniform layer accepts each candidate, so the loop ends with the tenth
    // draw instead of going on to 4096. The density reported is then the one reached, 10 instances
    // on 4096 square units.
    EXPECT_EQ(result.candidates, 10u);
    EXPECT_EQ(result.density, 10.0f / 4096.0f);

    // Uncapped, a Uniform layer on flat open ground keeps every candidate, inside the chunk, on the
    // ground; the bounds widen by the mesh's reach.
    fv::ScatterChunk(7, chunk, *field, nullptr, nullptr, Layer(fv::VegetationPlacement::Uniform, 1.0f), kUnitMesh,
                     result);
    // The same result object is filled again: exactly 4096 instances and a cleared overBudget show
    // that nothing of the capped run is left in it.
    EXPECT_EQ(result.instances.Size(), 4096u);
    EXPECT_FALSE(result.overBudget);
    for (const core::Float4x4& m : result.instances)
    {
        // The chunk's own lowest y replaces that of the instance, so this checks x and z only. The
        // height has its own check on the next line.
        EXPECT_TRUE(chunk.bounds.Contains({m.m[3][0], chunk.bounds.min.y, m.m[3][2]}));
        EXPECT_NEAR(m.m[3][1], 0.0f, 1e-3f);
    }
    // A mesh turned about its origin reaches no further than the length to its centre plus the
    // length of its extents. The expected bounds therefore grow by one distance on all axes,
    // whatever the yaw or tilt.
    const float reach = 1.2f * (core::Length(kUnitMesh.Extents()) + core::Length(kUnitMesh.Center()));
    EXPECT_NEAR(result.bounds.min.x, chunk.bounds.min.x - reach, 1e-4f);
    EXPECT_NEAR(result.bounds.max.y, chunk.bounds.max.y + reach, 1e-4f);
}

TEST(ScatterChunk, SplatShareBelowTheThresholdPlacesNothing)
{
    core::RefPtr<Heightfield> field = Flat(65);
    const TerrainChunk chunk = ChunkZero(*field);
    core::RefPtr<SplatWeights> splat = UniformSplat(65, 3, 102); // share 0.4
    fv::ScatterLayer layer = Layer(fv::VegetationPlacement::Splat, 2.0f);
    layer.splatLayer = 3;
    EXPECT_FLOAT_EQ(fv::PlacementShareAt(layer, *field, splat.Get(), nullptr, 1.0f, 1.0f), 0.4f);
    layer.splatThreshold = 0.5f;
    fv::ScatterResult result;
    fv::ScatterChunk(3, chunk, *field, splat.Get(), nullptr, layer, kUnitMesh, result);
    EXPECT_TRUE(result.instances.IsEmpty());
    // The threshold rejects candidates after they are drawn, so the count stays at 2 x 4096 = 8192
    // although nothing is placed.
    EXPECT_EQ(result.candidates, 8192u);

    // Below the share the acceptance draw decides: about 40 % stay.
    layer.splatThreshold = 0.3f;
    fv::ScatterChunk(3, chunk, *field, splat.Get(), nullptr, layer, kUnitMesh, result);
    // A share of 0.4 makes about 3277 of 8192 candidates likely. The limits 2867 and 3686 leave
    // room for another draw sequence, but not for a share that is ignored or applied twice (0.16,
    // about 1311).
    EXPECT_GT(result.instances.Size(), 8192u * 35 / 100);
    EXPECT_LT(result.instances.Size(), 8192u * 45 / 100);

    // The base layer takes what the slots leave; another layer has no weight here.
    layer.splatLayer = fv::kBaseSplatLayer;
    EXPECT_FLOAT_EQ(fv::PlacementShareAt(layer, *field, splat.Get(), nullptr, 1.0f, 1.0f), 153.0f / 255.0f);
    layer.splatLayer = 4;
    EXPECT_EQ(fv::PlacementShareAt(layer, *field, splat.Get(), nullptr, 1.0f, 1.0f), 0.0f);
}

TEST(PlacementShareAt, EachPlacementReadsItsInputs)
{
    core::RefPtr<Heightfield> field = Flat(65);
    core::RefPtr<SplatWeights> splat = UniformSplat(9, 0, 204); // 0.8
    fv::VegetationMask mask(4, 4, 2);
    // Only plane 1 is filled and plane 0 stays 0, so a read from the wrong plane would give 0
    // instead of 128 / 255.
    for (uint8_t& d : mask.Plane(1))
        d = 128;
    fv::ScatterLayer layer = Layer(fv::VegetationPlacement::Uniform, 1.0f);
    layer.maskPlane = 1;
    struct Case
    {
        fv::VegetationPlacement placement;
        bool withSplat, withMask;
        float share;
    };
    // A placement that needs a map gets 0 when that map is missing, even if the other one is
    // there: SplatTimesMask without a mask does not fall back to 0.8. A value outside the enum
    // also gives 0. Both maps are uniform, so the position has no influence on the share.
    for (const Case& c : {Case{fv::VegetationPlacement::Uniform, false, false, 1.0f},
                          Case{fv::VegetationPlacement::Splat, true, false, 0.8f},
                          Case{fv::VegetationPlacement::Splat, false, true, 0.0f},
                          Case{fv::VegetationPlacement::Mask, false, true, 128.0f / 255.0f},
                          Case{fv::VegetationPlacement::SplatTimesMask, true, true, 0.8f * 128.0f / 255.0f},
                          Case{fv::VegetationPlacement::SplatTimesMask, true, false, 0.0f},
                          Case{fv::VegetationPlacement(3), true, true, 0.0f}})
    {
        layer.placement = c.placement;
        EXPECT_FLOAT_EQ(fv::PlacementShareAt(layer, *field, c.withSplat ? splat.Get() : nullptr,
                                             c.withMask ? &mask : nullptr, -20.0f, 13.0f),
                        c.share)
            << int(c.placement);
    }
}

TEST(Scatter, HoledCellsPlaceNothing)
{
    core::RefPtr<Heightfield> field = Flat(65);
    // The loop also marks the last row and column of samples, so no cell is left open at the
    // border.
    for (int32_t z = 0; z < 65; ++z)
        for (int32_t x = 0; x < 65; ++x)
            field->SetHole(x, z, true);
    const TerrainChunk chunk = ChunkZero(*field);
    const fv::ScatterLayer layer = Layer(fv::VegetationPlacement::Uniform, 1.0f);
    EXPECT_EQ(fv::PlacementShareAt(layer, *field, nullptr, nullptr, 3.0f, 3.0f), 0.0f);
    fv::ScatterResult result;
    fv::ScatterChunk(5, chunk, *field, nullptr, nullptr, layer, kUnitMesh, result);
    EXPECT_TRUE(result.instances.IsEmpty());
    // Holes do not lower the wanted count: 4096 candidates are drawn and then rejected one by one.
    EXPECT_EQ(result.candidates, 4096u);
    EXPECT_EQ(result.bounds.min.x, chunk.bounds.min.x); // no instance, no widening

    core::Array<core::Float4x4> out;
    const fv::StampResult stamp =
        fv::ScatterStamp(5, *field, layer, kUnitMesh, 0.0f, 0.0f, 8.0f, 1.0f, 1.0f, 0.0f, {}, {}, out);
    EXPECT_GT(stamp.attempts, 0u);
    // Attempts lost to holes are booked as filter rejections, so this counter equals the attempts
    // and none is left for the spacing or the callback.
    EXPECT_EQ(stamp.rejectedByFilter, stamp.attempts);
    EXPECT_EQ(stamp.placed, 0u);
    EXPECT_TRUE(out.IsEmpty());
}

TEST(ScatterChunk, SlopeLimitsClampInto0To90Degrees)
{
    core::RefPtr<Heightfield> hills = Hills(65, {64, 64});
    core::RefPtr<Heightfield> flat = Flat(65);
    fv::ScatterLayer layer = Layer(fv::VegetationPlacement::Uniform, 0.5f);
    fv::ScatterResult result;
    layer.maxSlopeDegrees = 90.0f;
    fv::ScatterChunk(9, ChunkZero(*hills), *hills, nullptr, nullptr, layer, kUnitMesh, result);
    EXPECT_EQ(result.instances.Size(), result.candidates);
    // 400 degrees must act like 90. Without a clamp, a limit compared by its cosine would act like
    // 40 degrees, since 400 - 360 = 40, and drop the steeper parts of the hills.
    layer.maxSlopeDegrees = 400.0f;
    fv::ScatterChunk(9, ChunkZero(*hills), *hills, nullptr, nullptr, layer, kUnitMesh, result);
    EXPECT_EQ(result.instances.Size(), result.candidates);
    // -10 is clamped to 0, which only level ground meets. The hills lose all their plants, while
    // the flat field below keeps them all because the limit itself is allowed.
    layer.maxSlopeDegrees = -10.0f;
    fv::ScatterChunk(9, ChunkZero(*hills), *hills, nullptr, nullptr, layer, kUnitMesh, result);
    EXPECT_TRUE(result.instances.IsEmpty());
    fv::ScatterChunk(9, ChunkZero(*flat), *flat, nullptr, nullptr, layer, kUnitMesh, result);
    EXPECT_EQ(result.instances.Size(), result.candidates);

    // The height range, in either order, bounds the ground heights kept.
    layer.maxSlopeDegrees = 90.0f;
    // The range is given upside down on purpose: heights 0 to 10 must be kept as if it were {0,
    // 10}. The hills reach above and below it, so some candidates stay and some go.
    layer.heightRange = {10.0f, 0.0f};
    fv::ScatterChunk(9, ChunkZero(*hills), *hills, nullptr, nullptr, layer, kUnitMesh, result);
    EXPECT_FALSE(result.instances.IsEmpty());
    EXPECT_LT(result.instances.Size(), result.candidates);
    for (const core::Float4x4& m : result.instances)
    {
        EXPECT_GE(m.m[3][1], 0.0f);
        EXPECT_LE(m.m[3][1], 10.0f);
    }
}

// Ground at 45 degrees everywhere, border included, under a 35 degree limit: no plant stands, also
// not in the strips along the border where the slope was once taken against a clamped sample.
TEST(ScatterChunk, ASteepRampPlacesNothingUpToItsBorder)
{
    // One sample step is 1 / 1023 units high, so a rise of 1023 samples per cell is one unit on a
    // cell one unit wide: 45 degrees. The largest sample, 64 x 1023 = 65472, still fits 16 bits.
    core::RefPtr<Heightfield> ramp =
        core::MakeRef<Heightfield>(core::DefaultAllocator(), 65, core::Float2{64, 64}, 0.0f, 65535.0f / 1023.0f);
    for (int32_t z = 0; z < 65; ++z)
        for (int32_t x = 0; x < 65; ++x)
            ramp->SetSample(x, z, uint16_t(x * 1023));
    fv::ScatterLayer layer = Layer(fv::VegetationPlacement::Uniform, 2.0f);
    layer.maxSlopeDegrees = 35.0f;
    fv::ScatterResult result;
    fv::ScatterChunk(11, ChunkZero(*ramp), *ramp, nullptr, nullptr, layer, kUnitMesh, result);
    EXPECT_GT(result.candidates, 8000u);
    EXPECT_TRUE(result.instances.IsEmpty()) << result.instances.Size() << " plants on 45 degree ground";
    // One degree above the slope of the ramp, nothing may be rejected. Together with the run at 35
    // this shows that the slope is taken neither too flat nor too steep, border included.
    layer.maxSlopeDegrees = 46.0f;
    fv::ScatterChunk(11, ChunkZero(*ramp), *ramp, nullptr, nullptr, layer, kUnitMesh, result);
    EXPECT_EQ(result.instances.Size(), result.candidates);
}

TEST(ScatterChunk, TheSameSeedGivesTheSameBits)
{
    core::RefPtr<Heightfield> field = Hills(129, {128, 96});
    const TerrainChunk chunk = ChunkZero(*field);
    fv::ScatterLayer layer = Layer(fv::VegetationPlacement::Uniform, 0.3f);
    layer.alignToNormal = true;
    fv::ScatterResult a;
    fv::ScatterResult b;
    fv::ScatterResult c;
    fv::ScatterChunk(42, chunk, *field, nullptr, nullptr, layer, kUnitMesh, a);
    fv::ScatterChunk(42, chunk, *field, nullptr, nullptr, layer, kUnitMesh, b);
    fv::ScatterChunk(43, chunk, *field, nullptr, nullptr, layer, kUnitMesh, c);
    // Without this check two empty results would pass as identical. The equal sizes asserted next
    // keep memcmp from reading past the end of the shorter array.
    ASSERT_FALSE(a.instances.IsEmpty());
    ASSERT_EQ(a.instances.Size(), b.instances.Size());
    EXPECT_EQ(std::memcmp(a.instances.Data(), b.instances.Data(), a.instances.Size() * sizeof(core::Float4x4)), 0);
    EXPECT_NE(HashOf(a.instances), HashOf(c.instances));
}

// A splat map over the hills that fades layer 1 in along x and out along z, so that shares, the
// threshold and the acceptance draw all take part.
core::RefPtr<SplatWeights> GoldenSplat()
{
    core::RefPtr<SplatWeights> splat = core::MakeRef<SplatWeights>(core::DefaultAllocator(), 129, 129);
    for (int32_t y = 0; y < 129; ++y)
        for (int32_t x = 0; x < 129; ++x)
        {
            const uint64_t at = splat->TexelOffset(x, y);
            splat->Indices()[at] = 1;
            // On row y = 0 the weight climbs from 128 at x = 0 to 254 at x = 63 and wraps to 0 at
            // x = 64. Chunk 0 thus holds weights on both sides of the 0.2 threshold, which is 51
            // of 255.
            splat->Weights()[at] = uint8_t((x * 2 + (128 - y)) % 256);
        }
    return splat;
}

// The bits of seed 42 on chunk 0 of the 129 x 129 hills with a Splat layer that aligns to the
// ground. The same hash in the GCC and the Clang builds: nothing in the scatter may depend on the
// compiler's choices of float evaluation.
TEST(ScatterChunk, GoldenHashOfTheHillFixture)
{
    core::RefPtr<Heightfield> field = Hills(129, {128, 96});
    core::RefPtr<SplatWeights> splat = GoldenSplat();
    fv::ScatterLayer layer = Layer(fv::VegetationPlacement::Splat, 1.5f);
    layer.splatLayer = 1;
    layer.splatThreshold = 0.2f;
    layer.maxSlopeDegrees = 40.0f;
    layer.alignToNormal = true;
    fv::ScatterResult result;
    fv::ScatterChunk(42, ChunkZero(*field), *field, splat.Get(), nullptr, layer, kUnitMesh, result);
    // Chunk 0 spans 64 of the 128 cells a side, here 64 x 48 units: 3072 x 1.5 = 4608. Threshold,
    // slope limit and acceptance draw leave 609 of them. A change in the order or number of random
    // draws moves the hash even if both counts survive.
    EXPECT_EQ(result.candidates, 4608u);
    EXPECT_EQ(result.instances.Size(), 609u);
    EXPECT_EQ(HashOf(result.instances), 0xb5bf493d21415dd7ull);
}

TEST(ScatterStamp, AttemptsAreBoundedAndSpacingHolds)
{
    core::RefPtr<Heightfield> field = Flat(65);
    fv::ScatterLayer layer = Layer(fv::VegetationPlacement::Uniform, 1.0f);
    core::Array<core::Float4x4> out;

    // A disc of radius 1e6 would ask for 3e12 attempts: capped, and every one filtered away here.
    layer.heightRange = {100.0f, 200.0f};
    fv::StampResult stamp = fv::ScatterStamp(1, *field, layer, kUnitMesh, 0, 0, 1e6f, 1.0f, 1.0f, 0.0f, {}, {}, out);
    EXPECT_EQ(stamp.attempts, 1048576u);
    EXPECT_EQ(stamp.rejectedByFilter, 1048576u);

    // Spacing 2 x mesh radius x scale: no two placed instances (nor one and an existing one) closer.
    layer.heightRange = {-1.0f, 1.0f};
    // One instance at x = 1, inside the disc, stands for plants already there. It is handed over
    // as a pointer and a size, apart from the output array.
    core::Array<core::Float4x4> existing;
    existing.PushBack(core::Float4x4{});
    existing[0].m[3][0] = 1.0f;
    out.Clear();
    stamp = fv::ScatterStamp(2, *field, layer, kUnitMesh, 0, 0, 6.0f, 2.0f, 0.5f, 2.0f,
                             {existing.Data(), existing.Size()}, {}, out);
    // The disc's area times the two factors, rounded: 0.5 x 2 x 3.1415927 x 36 = 113.1, so 113
    // attempts.
    EXPECT_EQ(stamp.attempts, uint32_t(0.5f * 2.0f * 3.1415927f * 36.0f + 0.5f));
    EXPECT_EQ(stamp.placed, out.Size());
    EXPECT_GT(stamp.placed, 0u);
    EXPECT_GT(stamp.rejectedBySpacing, 0u);
    // An attempt ends in exactly one of the four counters, so they add up to the attempts.
    EXPECT_EQ(stamp.placed + stamp.rejectedBySpacing + stamp.rejectedByFilter + stamp.rejectedByCallback,
              stamp.attempts);
    const float minimum = 2.0f * core::Length(kUnitMesh.Extents()) * 0.8f;
    for (uint64_t i = 0; i < out.Size(); ++i)
    {
        const float ex = out[i].m[3][0] - 1.0f;
        const float ez = out[i].m[3][2];
        // Distances are compared squared and in the ground plane only. This also shows that the
        // output holds just the new instances: a copy of the existing one would be at distance 0.
        EXPECT_GE(ex * ex + ez * ez, minimum * minimum);
        for (uint64_t j = i + 1; j < out.Size(); ++j)
        {
            const float dx = out[i].m[3][0] - out[j].m[3][0];
            const float dz = out[i].m[3][2] - out[j].m[3][2];
            EXPECT_GE(dx * dx + dz * dz, minimum * minimum);
        }
    }

    // The predicate sees each survivor of the filters and the spacing.
    uint32_t asked = 0;
    out.Clear();
    // Spacing 0 rejects nothing and the ground lies within the height range, so all 113 attempts
    // reach the predicate. Returning true means reject: calls 2, 4 to 112 are the 56 rejected, and
    // the 57 odd calls are placed.
    stamp = fv::ScatterStamp(2, *field, layer, kUnitMesh, 0, 0, 6.0f, 2.0f, 0.5f, 0.0f, {},
                             [&](core::Float3, float) { return ++asked % 2 == 0; }, out);
    EXPECT_EQ(asked, stamp.attempts);
    EXPECT_EQ(stamp.rejectedByCallback, stamp.attempts / 2);
    EXPECT_EQ(stamp.placed, stamp.attempts - stamp.attempts / 2);
}

TEST(EraseInstancesInDisc, RemovesTheDiscAndKeepsTheOrder)
{
    core::Array<core::Float4x4> instances;
    for (float x : {0.0f, 3.0f, 1.0f, 0.0f, 5.0f})
    {
        core::Float4x4 m;
        m.m[3][0] = x;
        m.m[3][2] = 0.0f;
        instances.PushBack(m);
    }
    // A radius of 0 still removes what lies exactly at the centre, here both instances at x = 0.
    // The rest must stay as 3, 1, 5; filling gaps from the end would give 5, 3, 1.
    EXPECT_EQ(fv::EraseInstancesInDisc(instances, 0.0f, 0.0f, 0.0f), 2u);
    ASSERT_EQ(instances.Size(), 3u);
    EXPECT_EQ(instances[0].m[3][0], 3.0f);
    EXPECT_EQ(instances[1].m[3][0], 1.0f);
    EXPECT_EQ(instances[2].m[3][0], 5.0f);
    EXPECT_EQ(fv::EraseInstancesInDisc(instances, 4.0f, 0.0f, 1.0f), 2u); // the border counts
    ASSERT_EQ(instances.Size(), 1u);
    EXPECT_EQ(instances[0].m[3][0], 1.0f);
}

TEST(ChunksTouchedBy, BorderSamplesBelongToBothNeighbours)
{
    auto region = [](int32_t x0, int32_t z0, int32_t x1, int32_t z1) { return HeightfieldRegion{x0, z0, x1, z1}; };
    struct Case
    {
        HeightfieldRegion region;
        int32_t perSide;
        std::vector<uint32_t> want;
    };
    // A chunk spans 64 cells, so sample 64 ends chunk 0 and starts chunk 1. Indices run row by
    // row: x 65..127 is column 1 and z 130 is row 2, so 2 x 4 + 1 = 9. Regions past the field are
    // clamped to it, an empty region or a side of 0 chunks gives nothing, and the full int32_t
    // range must not overflow.
    for (const Case& c : {Case{region(64, 0, 64, 0), 4, {0, 1}}, Case{region(0, 0, 0, 0), 4, {0}},
                          Case{region(64, 64, 64, 64), 4, {0, 1, 4, 5}}, Case{region(65, 130, 127, 130), 4, {9}},
                          Case{region(-50, -50, 5000, -1), 2, {0, 1}}, Case{region(0, 0, 0, 0), 0, {}},
                          Case{HeightfieldRegion{}, 4, {}},
                          Case{region(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 2, {0, 1, 2, 3}}})
    {
        core::Array<uint32_t> out;
        fv::ChunksTouchedBy(c.region, c.perSide, out);
        EXPECT_EQ(std::vector<uint32_t>(out.begin(), out.end()), c.want) << c.region.minX << " " << c.region.minZ;
        // The output is added to, not replaced, and indices already in it are skipped. Several
        // regions can therefore be gathered in one array without duplicates.
        fv::ChunksTouchedBy(c.region, c.perSide, out);
        EXPECT_EQ(out.Size(), c.want.size()) << "a repeat adds nothing";
    }
}

} // namespace
