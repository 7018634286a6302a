// Terrain assets: the palette arithmetic, the record's stored forms (byte golden and XML text), and
// terrains through the resource manager over real files: what they bind and record as
// dependencies, their layers, their palette arrays, and what they survive.
#include "TerrainDiskAssets.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace foundation;
using namespace terrain_fixture;
using terrain::TerrainFactory;
using terrain::TerrainResource;
using Texture = texture::Texture;

TEST(TerrainPaletteData, SliceAndArrayBytesAndTheLimitsOfAGpuArray)
{
    struct Slice
    {
        uint32_t size, mips;
        uint64_t bytes;
    };
    const Slice slices[] = {
        {4, 3, 84},             // 64 + 16 + 4
        {1, 3, 12},             // levels stay 1 x 1
        {8, 0, 0},              //
        {256, 9, 349524},       // the full chain down to 1 x 1
        {4, 9, 64 + 16 + 4 * 7}, // past the chain: six more 1 x 1 levels
        {5, 2, 100 + 16},       // integer halving
        {4096, 13, 89478484},   //
        {1, 4000000000u, 16000000000ull},
        {0x7fffffffu, 1, 4ull * 0x7fffffffull * 0x7fffffffull}, // fits in 64 bits
        {0xffffffffu, 1, UINT64_MAX},                           // saturates
    };
    for (const Slice& s : slices)
        EXPECT_EQ(TerrainPaletteData::SliceBytes(s.size, s.mips), s.bytes) << s.size << " x " << s.mips;

    struct Limit
    {
        uint32_t size, mips, layers;
        bool within;
    };
    const Limit limits[] = {
        {4, 3, 3, true},     {4, 9, 1, false},   {4, 4, 1, false},  {1, 1, 1, true},      {1, 2, 1, false},
        {4096, 13, 256, true}, {4096, 14, 1, false}, {8192, 1, 1, false}, {4, 3, 257, false}, {0, 1, 1, false},
        {4, 0, 1, false},    {4, 1, 0, false},   {5, 3, 1, true},   {5, 4, 1, false},
    };
    for (const Limit& l : limits)
        EXPECT_EQ(TerrainPaletteData::IsWithinLimits(l.size, l.mips, l.layers), l.within)
            << l.size << ", " << l.mips << " mips, " << l.layers << " layers";

    TerrainPaletteData palette;
    palette.size = 4;
    palette.mipCount = 3;
    palette.layerCount = 3;
    EXPECT_EQ(palette.ArrayBytes(), 252u);
    EXPECT_FALSE(palette.IsValid());
    palette.albedo.Resize(252);
    palette.orm.Resize(251);
    palette.normal.Resize(252);
    EXPECT_TRUE(palette.IsValid());
    EXPECT_TRUE(palette.HasNormal());
    EXPECT_FALSE(palette.HasOrm());
    EXPECT_FALSE(palette.HasHeight());
    palette.albedo.Resize(253);
    EXPECT_FALSE(palette.IsValid());
    EXPECT_FALSE(palette.HasNormal());
    // A chain past 1 x 1 is no GPU array, however exactly its bytes match.
    palette.mipCount = 9;
    palette.albedo.Resize(palette.ArrayBytes());
    EXPECT_FALSE(palette.IsValid());
    palette.mipCount = 0;
    EXPECT_EQ(palette.ArrayBytes(), 0u);
}

// The binary form of a default record: ids of 16 zero bytes (u64 high, u64 low), arrays as a u32
// count, floats and the bool at their widths, in key order.
std::vector<uint8_t> DefaultRecordGolden()
{
    const std::vector<uint8_t> id(16, 0);
    const std::vector<uint8_t> none = {0, 0, 0, 0};
    std::vector<uint8_t> bytes;
    const auto put = [&](const std::vector<uint8_t>& part) { bytes.insert(bytes.end(), part.begin(), part.end()); };
    put(id);                   // heightfieldId
    put(id);                   // weightsId
    put(id);                   // baseAlbedoId
    put({0x00, 0x00, 0x80, 0x3f}); // baseTileScale 1.0
    put(none);                 // paletteAlbedoIds
    put(none);                 // paletteTileScales
    put(id);                   // baseNormalId
    put(id);                   // baseOrmId
    put(none);                 // paletteNormalIds
    put(none);                 // paletteOrmIds
    put(id);                   // baseHeightId
    put(none);                 // paletteHeightIds
    put({0x00, 0x00, 0x80, 0x3e}); // heightBlendContrast 0.25
    put(none);                 // paletteMaskIds
    put({0x01});               // castShadows
    return bytes;
}

TEST(TerrainSource, TheDefaultRecordAsBytesAndAsXml)
{
    RegisterTypes();
    TerrainSource record;
    core::MemoryStream stream(core::DefaultAllocator());
    {
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        record.Serialize(writer);
    }
    const std::vector<uint8_t> written(stream.Bytes().Data(), stream.Bytes().Data() + stream.Bytes().Size());
    EXPECT_EQ(written.size(), 129u);
    EXPECT_EQ(written, DefaultRecordGolden());

    // Read back into a record whose every field differs.
    TerrainSource back = SeedTerrain();
    back.castShadows = false;
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    {
        core::BinarySerializer reader(stream, core::SerializeMode::Read);
        back.Serialize(reader);
        EXPECT_TRUE(reader.IsPayloadOk());
    }
    EXPECT_TRUE(back.heightfieldId.IsNil() && back.weightsId.IsNil() && back.baseAlbedoId.IsNil());
    EXPECT_EQ(back.baseTileScale, 1.0f);
    EXPECT_TRUE(back.paletteAlbedoIds.IsEmpty() && back.paletteTileScales.IsEmpty() && back.paletteNormalIds.IsEmpty());
    EXPECT_EQ(back.heightBlendContrast, 0.25f);
    EXPECT_TRUE(back.castShadows);

    xml::XmlSerializer xmlWriter(core::DefaultAllocator());
    record.Serialize(xmlWriter);
    core::String text;
    xmlWriter.GetOutput(text);
    const std::string nil = "00000000-0000-0000-0000-000000000000";
    const std::string expected = "<root>\n"
                                 "\t<string name=\"heightfieldId\">" + nil + "</string>\n"
                                 "\t<string name=\"weightsId\">" + nil + "</string>\n"
                                 "\t<string name=\"baseAlbedoId\">" + nil + "</string>\n"
                                 "\t<f32 name=\"baseTileScale\">1</f32>\n"
                                 "\t<array name=\"paletteAlbedoIds\" count=\"0\"/>\n"
                                 "\t<array name=\"paletteTileScales\" count=\"0\"/>\n"
                                 "\t<string name=\"baseNormalId\">" + nil + "</string>\n"
                                 "\t<string name=\"baseOrmId\">" + nil + "</string>\n"
                                 "\t<array name=\"paletteNormalIds\" count=\"0\"/>\n"
                                 "\t<array name=\"paletteOrmIds\" count=\"0\"/>\n"
                                 "\t<string name=\"baseHeightId\">" + nil + "</string>\n"
                                 "\t<array name=\"paletteHeightIds\" count=\"0\"/>\n"
                                 "\t<f32 name=\"heightBlendContrast\">0.25</f32>\n"
                                 "\t<array name=\"paletteMaskIds\" count=\"0\"/>\n"
                                 "\t<bool name=\"castShadows\">true</bool>\n"
                                 "</root>";
    EXPECT_EQ(test::Std(text.GetView()), expected);
}

} // namespace
