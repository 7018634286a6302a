// Splat weights: texel reads as a table, and splat weights assets through the resource manager over
// real files, bound at once and decoded on job workers: the record and both planes decide the map,
// sizes it cannot take give an empty map, a record of another type gives none.
#include "TerrainDiskAssets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace foundation;
using namespace terrain_fixture;
using terrain::SplatRegion;

// Texel (x, y) of `splat` set to these indices and weights.
void SetTexel(SplatWeights& splat, int32_t x, int32_t y, std::vector<uint8_t> indices, std::vector<uint8_t> weights)
{
    // A texel owns four consecutive bytes in each plane, with slot s at the texel offset plus s.
    // The offset is clamped to the grid, so coordinates outside it would overwrite an edge texel.
    // The map must not be empty, and both vectors need at least four entries.
    const uint64_t at = splat.TexelOffset(x, y);
    for (uint64_t s = 0; s < 4; ++s)
    {
        splat.Indices()[at + s] = indices[s];
        splat.Weights()[at + s] = weights[s];
    }
}

TEST(SplatWeights, TexelReadsAsATable)
{
    // A 3 x 2 map: (0, 0) sums past 255, (1, 0) leaves 245 to the base layer, (2, 0) names layer 3
    // twice with the first slot at weight 0, (0, 1) has slot bytes that tell their slot, (1, 1) and
    // (2, 1) are zero.
    SplatWeights map(3, 2);
    SetTexel(map, 0, 0, {1, 2, 4, 0}, {100, 100, 60, 0});
    SetTexel(map, 1, 0, {1, 0, 0, 0}, {10, 0, 0, 0});
    SetTexel(map, 2, 0, {3, 3, 5, 0}, {0, 40, 70, 0});
    SetTexel(map, 0, 1, {20, 21, 22, 23}, {30, 31, 32, 33});
    // With a single texel, every coordinate clamps to (0, 0). Its weights add up to 110, which
    // leaves 255 - 110 = 145 to the base layer.
    SplatWeights single(1, 1);
    SetTexel(single, 0, 0, {6, 7, 8, 9}, {50, 60, 0, 0});

    // Picks the accessor a row of the table calls; Base ignores the row's arg.
    enum Query
    {
        Base,
        Layer,
        Index,
        Weight,
    };
    struct Case
    {
        const char* name;
        const SplatWeights* map;
        Query query;
        int32_t x, y;
        uint32_t arg; // the layer or slot
        int expected;
    };
    // Base weight is 255 minus the sum of the four slot weights, held at 0 when the sum is larger:
    // (2, 0) gives 255 - (0 + 40 + 70) = 145. Slot numbers wrap modulo 4, so slot 6 reads slot 2.
    // Coordinates clamp to the nearest texel, so (99, 99) reads the zero texel (2, 1) and gives
    // 255. The layer 3 row needs a lookup that goes on past a matching slot of weight 0.
    const Case cases[] = {
        {"base of (100, 100, 60, 0): the sum 260 leaves nothing", &map, Base, 0, 0, 0, 0},
        {"base of (10, 0, 0, 0)", &map, Base, 1, 0, 0, 245},
        {"base of a zero texel", &map, Base, 1, 1, 0, 255},
        {"layer 3: slot 0 has weight 0, slot 1 gives 40", &map, Layer, 2, 0, 3, 40},
        {"layer 5", &map, Layer, 2, 0, 5, 70},
        {"layer 0: only slot 3 names it, at weight 0", &map, Layer, 2, 0, 0, 0},
        {"layer 9 is named nowhere", &map, Layer, 2, 0, 9, 0},
        {"slot 6 is slot 2", &map, Index, 0, 1, 6, 22},
        {"slot 7 is slot 3", &map, Weight, 0, 1, 7, 33},
        {"slot 0", &map, Index, 0, 1, 0, 20},
        {"left of the grid reads column 0", &map, Index, -5, 1, 1, 21},
        {"below the grid reads row 0", &map, Layer, 2, -40, 5, 70},
        {"right of and above the grid read the corner", &map, Base, 99, 99, 0, 255},
        {"right of the grid on row 0 reads (2, 0)", &map, Base, 3, 0, 0, 145},
        {"the far corner of int32", &map, Weight, INT32_MIN, INT32_MAX, 2, 32},
        {"1 x 1 at its texel", &single, Layer, 0, 0, 7, 60},
        {"1 x 1 far left", &single, Layer, -1000, 0, 6, 50},
        {"1 x 1 far up", &single, Base, 0, 1 << 30, 0, 145},
        {"1 x 1 anywhere", &single, Index, INT32_MAX, INT32_MIN, 3, 9},
    };
    for (const Case& c : cases)
    {
        // Every expected value lies in 0..255, so a query that no case handles leaves -1 and
        // fails.
        int got = -1;
        switch (c.query)
        {
        case Base: got = c.map->BaseWeight(c.x, c.y); break;
        case Layer: got = c.map->WeightOfLayer(c.x, c.y, c.arg); break;
        case Index: got = c.map->SlotIndex(c.x, c.y, c.arg); break;
        case Weight: got = c.map->SlotWeight(c.x, c.y, c.arg); break;
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }

    // Texel offsets clamp each axis on its own; an empty map reads 0 everywhere.
    EXPECT_EQ(map.TexelOffset(2, 1), 20u);
    // Column -1 becomes 0 and row 7 becomes 1, so the offset is (1 * 3 + 0) * 4 = 12.
    EXPECT_EQ(map.TexelOffset(-1, 7), 12u);
    // One zero dimension is enough to make the map empty, whatever the other says. Its base weight
    // reads 0, unlike a zero texel in a map with samples, which reads 255.
    const SplatWeights empty(0, 10);
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_TRUE(empty.Indices().IsEmpty());
    EXPECT_EQ(empty.TexelOffset(3, 3), 0u);
    EXPECT_EQ(empty.BaseWeight(0, 0), 0);
    EXPECT_EQ(empty.WeightOfLayer(0, 0, 0), 0);
    EXPECT_EQ(empty.SlotIndex(0, 0, 0), 0);
}

TEST(SplatWeights, UidsAreSharedWithPalettesAndVersionsMoveOnlyByBump)
{
    // The declaration order matters: the three objects must take their uids one after another from
    // the same counter, so another map or palette created between them would break the + 1 checks.
    SplatWeights a;
    TerrainPaletteData palette;
    SplatWeights b(2, 2);
    EXPECT_GT(a.Uid(), 0u);
    EXPECT_EQ(palette.Uid(), a.Uid() + 1);
    EXPECT_EQ(b.Uid(), palette.Uid() + 1);
    EXPECT_EQ(b.Version(), 1u);
    EXPECT_EQ(palette.Version(), 1u);
    // Writing through the plane leaves the version alone. Code that edits texels has to call
    // BumpVersion itself for the change to show in the version.
    b.Weights()[0] = 9;
    EXPECT_EQ(b.Version(), 1u);
    b.BumpVersion();
    EXPECT_EQ(b.Version(), 2u);
    EXPECT_EQ(b.Indices().Size(), 16u);

    SplatRegion region;
    EXPECT_TRUE(region.IsEmpty());
    EXPECT_EQ(region.Width(), 0);
    // Both ends of a region are inclusive: x from -1 to 3 is 5 columns and y from -2 to 5 is 8
    // rows.
    region.Add(3, -2);
    region.Add(-1, 5);
    EXPECT_FALSE(region.IsEmpty());
    EXPECT_EQ(region.Width(), 5);
    EXPECT_EQ(region.Height(), 8);
    // The full int32 range holds 2^32 columns, one more than uint32_t can express, so the width
    // has to be computed in 64 bits.
    const SplatRegion whole{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    EXPECT_EQ(whole.Width(), int64_t(1) << 32);
}

// The parameter is handed to Load: false binds the asset at once, true decodes it on job workers.
// Both paths must give the same maps and the same warnings.
class SplatWeightsAssets : public ::testing::TestWithParam<bool>
{
};

TEST_P(SplatWeightsAssets, TheRecordAndBothPlanesDecideTheMap)
{
    struct Case
    {
        const char* name;
        int32_t width, height;
        int64_t pixels; // bytes; -1: no file
        int64_t indices;
        bool empty;
    };
    // Each plane must hold exactly 4 * width * height bytes, 16 for 2 x 2; one byte more or less
    // empties the map. The 8193 wide row has planes of the right size, so only the limit on a side
    // can reject it.
    const Case cases[] = {
        {"2 x 2", 2, 2, 16, 16, false},
        {"5 x 3", 5, 3, 60, 60, false},
        {"0 x 10", 0, 10, 0, 0, true},
        {"10 x 0 with planes", 10, 0, 40, 40, true},
        {"negative width", -2, 2, 16, 16, true},
        {"indices one byte short", 2, 2, 16, 15, true},
        {"pixels one byte long", 2, 2, 17, 16, true},
        {"no indices file", 2, 2, 16, -1, true},
        {"no pixels file", 2, 2, -1, 16, true},
        {"empty pixels file", 2, 2, 0, 16, true},
        // 4 x 32769 x 32768 wraps in 32 bits to 131072: planes of that size must not pass.
        {"a record of 32769 x 32768 with small planes", 32769, 32768, 131072, 131072, true},
        {"8193 wide", 8193, 1, 4 * 8193, 4 * 8193, true},
    };
    DiskAssets assets;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The -1 that stands for no file is raised to 0 first, since converting it to size_t would
        // ask for an enormous vector.
        std::vector<uint8_t> pixels(size_t(std::max<int64_t>(c.pixels, 0)));
        std::vector<uint8_t> indices(size_t(std::max<int64_t>(c.indices, 0)));
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 3 + 1);
        // The two patterns differ at every offset: i * 3 + 1 and i * 5 + 2 are 2 * i + 1 apart, an
        // odd number and so not a multiple of 256. Swapped planes would therefore fail the
        // comparisons below.
        for (size_t i = 0; i < indices.size(); ++i)
            indices[i] = uint8_t(i * 5 + 2);
        SideFiles sides;
        if (c.pixels >= 0)
            sides.push_back({u8"pixels", pixels});
        if (c.indices >= 0)
            sides.push_back({u8"indices", indices});
        SplatWeightsSource record;
        record.width = c.width;
        record.height = c.height;
        content::Instance* asset = assets.Add(c.name, record, sides);
        // The recorder has to exist before Load so that it catches the warnings of the decode.
        test::LogRecorder log;
        const SplatWeights* splat = assets.Load<SplatWeights>(asset, GetParam());
        ASSERT_NE(splat, nullptr) << "never null for a splat weights record";
        const std::vector<std::string> warned = TerrainWarnings(log);
        EXPECT_EQ(splat->Version(), 1u);
        EXPECT_EQ(splat->IsEmpty(), c.empty);
        // A rejected record still yields a map, but one with no size and no planes, and exactly
        // one warning that names the asset.
        if (c.empty)
        {
            EXPECT_EQ(splat->Width(), 0);
            EXPECT_EQ(splat->Height(), 0);
            EXPECT_TRUE(splat->Weights().IsEmpty());
            EXPECT_TRUE(splat->Indices().IsEmpty());
            ASSERT_EQ(warned.size(), 1u);
            EXPECT_NE(warned[0].find(std::string("splat weights asset '") + c.name + "'"), std::string::npos) << warned[0];
            continue;
        }
        EXPECT_TRUE(warned.empty()) << warned[0];
        EXPECT_EQ(splat->Width(), c.width);
        EXPECT_EQ(splat->Height(), c.height);
        EXPECT_EQ(Bytes(splat->Weights()), pixels);
        EXPECT_EQ(Bytes(splat->Indices()), indices);
        // Texel (1, 1), slot 2, sits at (width + 1) * 4 + 2 in both planes.
        const size_t at = size_t(c.width + 1) * 4 + 2;
        // For 5 x 3 the offset is (5 + 1) * 4 + 2 = 26, where the weight is 26 * 3 + 1 = 79 and
        // the index 26 * 5 + 2 = 132.
        EXPECT_EQ(splat->SlotWeight(1, 1, 2), pixels[at]);
        EXPECT_EQ(splat->SlotIndex(1, 1, 2), indices[at]);
    }
}

TEST_P(SplatWeightsAssets, AWrittenMapReadsBackEqualAndARecordOfAnotherTypeGivesNone)
{
    DiskAssets assets;
    const core::RefPtr<SplatWeights> written = MakeSplat(7, 4);
    // Moves the written map on from its version, so that the version 1 expected of the loaded map
    // shows that versions are not stored with the asset.
    written->BumpVersion();
    content::Instance* asset = assets.db->GetInstance(assets.AddSplat("written", *written));
    const SplatWeights* read = assets.Load<SplatWeights>(asset, GetParam());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Width(), 7);
    EXPECT_EQ(read->Height(), 4);
    EXPECT_EQ(Bytes(read->Weights()), Bytes(written->Weights()));
    EXPECT_EQ(Bytes(read->Indices()), Bytes(written->Indices()));
    EXPECT_NE(read->Uid(), written->Uid());
    EXPECT_EQ(read->Version(), 1u);
    EXPECT_EQ(read->WeightOfLayer(5, 3, 5), 15);

    // Both side files are present here, so it is the record's type that rules the asset out. The
    // result is null, whereas a splat weights record with bad sizes gives an empty map.
    OtherRecord other;
    test::LogRecorder log;
    EXPECT_EQ(assets.Load<SplatWeights>(assets.Add("other", other, {{u8"pixels", std::vector<uint8_t>(16)},
                                                                   {u8"indices", std::vector<uint8_t>(16)}}),
                                        GetParam()),
              nullptr);
    const std::vector<std::string> warned = TerrainWarnings(log);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("'other' holds a OtherRecord record"), std::string::npos) << warned[0];
}

// Runs each TEST_P above once per binding mode, with the mode as the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Binds, SplatWeightsAssets, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OnWorkers" : "AtOnce"; });

TEST(SplatWeightsSource, SizesAreCappedAndComputedIn64Bits)
{
    SplatWeightsSource record;
    record.width = 8192;
    record.height = 8192;
    EXPECT_EQ(record.ExpectedBytes(), 4ull * 8192 * 8192);
    // A null Fault means the record accepts planes of these sizes; 8192 is the largest side
    // allowed.
    EXPECT_EQ(record.Fault(4ull * 8192 * 8192, 4ull * 8192 * 8192), nullptr);
    record.height = 8193;
    EXPECT_EQ(record.ExpectedBytes(), 0u);
    // The planes passed have the exact size for 8192 x 8193, so the refusal comes from the side
    // limit and not from a size mismatch.
    EXPECT_NE(record.Fault(4ull * 8192 * 8193, 4ull * 8192 * 8193), nullptr);
    record.width = 32769;
    record.height = 32768;
    EXPECT_EQ(record.ExpectedBytes(), 0u);
    const std::vector<uint8_t> planes(131072, 0);
    // Build checks the record itself and returns an empty map rather than null, so a caller that
    // skips Fault still gets an object.
    const core::RefPtr<SplatWeights> built =
        record.Build({planes.data(), planes.size()}, {planes.data(), planes.size()}, core::DefaultAllocator());
    ASSERT_NE(built, nullptr);
    EXPECT_TRUE(built->IsEmpty());
}

TEST(SplatWeightsSource, KeysTravelInOrderAndTheFactoryDecodesOnWorkers)
{
    DiskAssets assets;
    SplatWeightsSource record;
    record.width = 12;
    // The negative height must survive the round trip unchanged: sizes are judged when the map is
    // built, not when the record is written or read. Two different values also reveal swapped
    // keys.
    record.height = -3;
    content::Instance* asset = assets.Add("keys", record);
    ASSERT_NE(asset, nullptr);
    const std::string text = assets.tree.Read(test::Std(asset->EnvelopePath().GetView()));
    const size_t width = text.find("name=\"width\"");
    const size_t height = text.find("name=\"height\"");
    ASSERT_NE(width, std::string::npos) << text;
    // Both finds must succeed before the positions are compared, because npos is the largest
    // size_t and a missing height would pass as coming after width.
    ASSERT_NE(height, std::string::npos) << text;
    EXPECT_LT(width, height);
    const core::RefPtr<core::ISerializable> read = asset->ReadObject();
    // The cast gives a plain pointer into the object that read owns, so read has to outlive back.
    const SplatWeightsSource* back = core::Cast<SplatWeightsSource>(read.Get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->width, 12);
    EXPECT_EQ(back->height, -3);

    terrain::SplatWeightsFactory& factory = assets.splats;
    EXPECT_EQ(factory.ProductType(), &SplatWeights::StaticType());
    EXPECT_EQ(factory.CookedType(), &SplatWeightsSource::StaticType());
    EXPECT_TRUE(factory.SupportsAsync());
    const core::RefPtr<SplatWeights> decoded = core::MakeRef<SplatWeights>(core::DefaultAllocator());
    // The decoded map passes through the final stage as the same object, not as a copy.
    EXPECT_EQ(factory.FinalizeStage(*assets.sync, core::RefPtr<core::Object>(decoded)).Get(), decoded.Get());
    EXPECT_EQ(SplatWeights::StaticType().base, &core::Object::StaticType());
    EXPECT_EQ(SplatWeights::StaticType().dataVersion, 0u);
    EXPECT_EQ(SplatWeightsSource::StaticType().base, &core::ISerializable::StaticType());
    EXPECT_EQ(SplatWeightsSource::StaticType().dataVersion, 1u);
}

} // namespace
