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
#include <string_view>
#include <string>
#include <vector>

namespace {

using namespace foundation;
using namespace terrain_fixture;
using terrain::TerrainFactory;
using terrain::TerrainResource;
using Texture = texture::Texture;

// Checks the palette arithmetic in three steps: bytes of one layer's mip chain, the size, mip and
// layer limits, and then how a palette object combines both with the actual lengths of its arrays.
TEST(TerrainPaletteData, SliceAndArrayBytesAndTheLimitsOfAGpuArray)
{
    // One row of the slice table: the edge length and mip count passed in, and the bytes one layer
    // must take.
    struct Slice
    {
        uint32_t size, mips;
        uint64_t bytes;
    };
    // A level costs 4 bytes per texel and its edge halves, rounding down but never below 1. Size 5
    // with 2 mips is 4 * 25 + 4 * 4 = 116. Size 0x7fffffff comes to 2^64 - 2^34 + 4, just inside
    // 64 bits, while 0xffffffff needs about 2^66 and must clamp to UINT64_MAX instead of wrapping
    // to a small size.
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

    // One row of the limits table; within is the expected answer for the three header values
    // together.
    struct Limit
    {
        uint32_t size, mips, layers;
        bool within;
    };
    // Size runs from 1 to 4096, layers from 1 to 256, and mips from 1 to the level that reaches 1
    // x 1. Size 4 has the levels 4, 2, 1, so 3 mips pass and 4 fail; size 5 has 5, 2, 1 and so the
    // same limit; size 4096 stops at 13.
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
    // Three layers of 84 bytes make 252. The header values alone do not make the palette valid,
    // because its albedo is still empty.
    EXPECT_EQ(palette.ArrayBytes(), 252u);
    EXPECT_FALSE(palette.IsValid());
    palette.albedo.Resize(252);
    // The ORM is left one byte short on purpose. It makes HasOrm false but leaves IsValid true,
    // since validity hangs on the albedo and the other arrays are optional.
    palette.orm.Resize(251);
    palette.normal.Resize(252);
    EXPECT_TRUE(palette.IsValid());
    EXPECT_TRUE(palette.HasNormal());
    EXPECT_FALSE(palette.HasOrm());
    EXPECT_FALSE(palette.HasHeight());
    // One byte too many in the albedo spoils the whole palette: HasNormal turns false although the
    // normal array still has its matching 252 bytes.
    palette.albedo.Resize(253);
    EXPECT_FALSE(palette.IsValid());
    EXPECT_FALSE(palette.HasNormal());
    // A chain past 1 x 1 is no GPU array, however exactly its bytes match.
    palette.mipCount = 9;
    // Nine mips of size 4 take 64 + 16 + 7 * 4 = 108 bytes a layer, so 324 for three. The length
    // now matches exactly, which leaves the mip limit as the one reason to refuse.
    palette.albedo.Resize(palette.ArrayBytes());
    EXPECT_FALSE(palette.IsValid());
    // With no mips the array takes no bytes, whatever the size and layer count say.
    palette.mipCount = 0;
    EXPECT_EQ(palette.ArrayBytes(), 0u);
}

// The binary form of a default record: ids of 16 zero bytes (u64 high, u64 low), arrays as a u32
// count, floats and the bool at their widths, in key order.
std::vector<uint8_t> DefaultRecordGolden()
{
    const std::vector<uint8_t> id(16, 0);
    // An empty array is just its count of zero; no element bytes follow.
    const std::vector<uint8_t> none = {0, 0, 0, 0};
    std::vector<uint8_t> bytes;
    // Appends one field. The bytes hold no key names, so the order of the calls below is the
    // format itself: moving, adding or dropping one shifts everything after it.
    const auto put = [&](const std::vector<uint8_t>& part) { bytes.insert(bytes.end(), part.begin(), part.end()); };
    put(id);                   // heightfieldId
    put(id);                   // weightsId
    put(id);                   // baseAlbedoId
    // Floats are stored low byte first: 1.0 is 0x3f800000, and the 0.25 further down is
    // 0x3e800000.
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

// Writes a default record in both encodings and compares each with a fixed expectation, and reads
// the binary form back over a filled record to show that stored defaults replace old values.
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
    // Six ids of 16 bytes, six array counts of 4, two floats of 4 and one bool: 96 + 24 + 8 + 1 =
    // 129. The size is checked first because it shows a missing or extra field more plainly than
    // the byte comparison does.
    EXPECT_EQ(written.size(), 129u);
    EXPECT_EQ(written, DefaultRecordGolden());

    // Read back into a record whose every field differs.
    TerrainSource back = SeedTerrain();
    // SeedTerrain leaves this field at its default of true, so without this line the check after
    // reading would pass even if the reader skipped the field.
    back.castShadows = false;
    // Writing left the stream position at the end; the reader has to start from the first byte.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    {
        core::BinarySerializer reader(stream, core::SerializeMode::Read);
        back.Serialize(reader);
        EXPECT_TRUE(reader.IsPayloadOk());
    }
    EXPECT_TRUE(back.heightfieldId.IsNil() && back.weightsId.IsNil() && back.baseAlbedoId.IsNil());
    EXPECT_EQ(back.baseTileScale, 1.0f);
    // The seed record had three albedo ids, two tile scales and one normal id. A stored count of
    // zero must therefore empty the arrays, not merely add nothing to them.
    EXPECT_TRUE(back.paletteAlbedoIds.IsEmpty() && back.paletteTileScales.IsEmpty() && back.paletteNormalIds.IsEmpty());
    EXPECT_EQ(back.heightBlendContrast, 0.25f);
    EXPECT_TRUE(back.castShadows);

    xml::XmlSerializer xmlWriter(core::DefaultAllocator());
    record.Serialize(xmlWriter);
    core::String text;
    xmlWriter.GetOutput(text);
    const std::string nil = "00000000-0000-0000-0000-000000000000";
    // The text has the same fifteen keys in the same order as the binary form. Ids are written as
    // strings, empty arrays close at once with a count of 0, and the floats carry no trailing
    // zeros, so 1.0 appears as 1.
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

// Follows one complete terrain through the manager that owns job workers: the references it binds,
// the values it copies from its record, and the dependency edges the manager keeps for it.
TEST(TerrainAssets, ATerrainBindsItsHeightfieldSplatWeightsAndTexturesAtOnce)
{
    DiskAssets assets;
    const core::Guid field = assets.AddHeightfield("field");
    const core::Guid splat = assets.AddSplat("splat", *MakeSplat(3, 3));
    const core::Guid rock = assets.AddTexture("rock");
    const core::Guid grass = assets.AddTexture("grass");
    TerrainSource record;
    record.heightfieldId = field;
    record.weightsId = splat;
    record.baseAlbedoId = rock;
    record.baseTileScale = 8.0f;
    record.paletteAlbedoIds.PushBack(grass);
    record.paletteTileScales.PushBack(3.0f);
    record.heightBlendContrast = 0.6f;
    record.castShadows = false;
    content::Instance* asset = assets.Add("ground", record);

    // Async binds are on, yet the terrain and everything it names are ready on return.
    assets.async->SetAsyncBinds(true);
    // Recording starts after the assets are written, so the warnings checked below come from the
    // bind alone.
    test::LogRecorder log;
    const core::RefPtr<resource::ResourceHandle> handle = assets.async->BindAsync(TerrainResource::StaticType(), asset->Id());
    ASSERT_NE(handle, nullptr);
    // WaitAll is never called here. The terrain factory does not support async creation, so the
    // handle must already be ready when BindAsync returns.
    EXPECT_EQ(handle->State(), resource::ResourceState::Ready);
    const TerrainResource* terrain = core::Cast<TerrainResource>(handle->Get());
    ASSERT_NE(terrain, nullptr);
    EXPECT_TRUE(TerrainWarnings(log).empty());
    // Nothing the terrain refers to may still be waiting on a worker either; otherwise the
    // products checked next could be null.
    EXPECT_EQ(assets.async->PendingCount(), 0u);

    ASSERT_NE(terrain->heightfield.Get(), nullptr);
    EXPECT_EQ(terrain->heightfield.Get()->Size(), 65);
    EXPECT_EQ(terrain->heightfield.AssetGuid(), field);
    ASSERT_NE(terrain->weights.Get(), nullptr);
    EXPECT_EQ(terrain->weights.Get()->Width(), 3);
    // Texel (2, 1) has indices (2, 1, 2, 3) and weights (12, 21, 30, 0), so layer 2 stands in slot
    // 0 and again in slot 2. The answer is the 12 of the first matching slot, neither the later 30
    // nor the sum of 42.
    EXPECT_EQ(terrain->weights.Get()->WeightOfLayer(2, 1, 2), 12); // slot 0 of (2, 1, 2, 3)
    const Texture* base = terrain->base.albedo.Get();
    ASSERT_NE(base, nullptr);
    EXPECT_NE(base->View(), nullptr);
    EXPECT_EQ(base->Width(), 4u);
    EXPECT_EQ(terrain->base.tileScale, 8.0f);
    // No mask was given for the base layer, and an unset reference has no handle at all, unlike
    // one whose asset cannot be found.
    EXPECT_EQ(terrain->base.mask.Handle(), nullptr);
    ASSERT_EQ(terrain->PaletteCount(), 1u);
    ASSERT_NE(terrain->layers[0].albedo.Get(), nullptr);
    // Rock and grass have the same size and pixels but different ids, so they must be two separate
    // products.
    EXPECT_NE(terrain->layers[0].albedo.Get(), base);
    EXPECT_EQ(terrain->layers[0].tileScale, 3.0f);
    EXPECT_EQ(terrain->heightBlendContrast, 0.6f);
    EXPECT_FALSE(terrain->castShadows);
    // The palette object comes from side streams, and this asset was written without any. Its one
    // palette layer comes from the record's ids and does not need them.
    EXPECT_EQ(terrain->palette, nullptr);

    // Four dependency edges: each bound asset names the terrain as its one dependent.
    for (const core::Guid& bound : {field, splat, rock, grass})
    {
        const core::Span<const core::Guid> dependents = assets.async->Dependents(bound);
        ASSERT_EQ(dependents.Size(), 1u);
        EXPECT_EQ(dependents[0], asset->Id());
    }
    // The edges run one way, from a bound asset to the terrain that uses it; nothing depends on
    // the terrain itself.
    EXPECT_TRUE(assets.async->Dependents(asset->Id()).IsEmpty());
    // And the manager's cache holds the same products the terrain refers to.
    EXPECT_EQ(assets.async->Bind(texture::Texture::StaticType(), grass)->Get(), terrain->layers[0].albedo.Get());
}

// The number of albedo ids sets the number of layers. The other per-layer arrays may be shorter,
// which leaves defaults, or longer, which is ignored. The test also sets a nil id against an id
// that names no asset.
TEST(TerrainAssets, PaletteLayersFollowTheAlbedoIdsAndMissingAssetsKeepTheirHandles)
{
    DiskAssets assets;
    const core::Guid a = assets.AddTexture("a");
    const core::Guid b = assets.AddTexture("b");
    const core::Guid n = assets.AddTexture("n");
    // No asset is ever added under this id, so binding it has to fail.
    const core::Guid missing(0xdead, 0xbeef);
    TerrainSource record;
    record.heightfieldId = missing;
    record.baseNormalId = missing;
    for (const core::Guid& id : {a, core::Guid(), b})
        record.paletteAlbedoIds.PushBack(id);
    // Two scales for three layers: the last layer has to fall back to 1.0.
    record.paletteTileScales.PushBack(2.5f);
    record.paletteTileScales.PushBack(0.75f);
    record.paletteNormalIds.PushBack(n);
    // Entries past the layer count are never bound.
    for (const core::Guid& id : {core::Guid(), core::Guid(), core::Guid(), n})
        record.paletteMaskIds.PushBack(id);
    const TerrainResource* terrain = assets.Load<TerrainResource>(assets.Add("layers", record));
    // A missing heightfield does not stop the load; the terrain still comes back, with that
    // reference empty.
    ASSERT_NE(terrain, nullptr);

    // The nil id in the middle counts as a layer. Dropping it would move b to index 1 and pair it
    // with the wrong scale and splat index.
    ASSERT_EQ(terrain->PaletteCount(), 3u);
    const float scales[] = {2.5f, 0.75f, 1.0f};
    const core::Guid albedos[] = {a, core::Guid(), b};
    for (uint32_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const TerrainResource::Layer& layer = terrain->layers[i];
        EXPECT_EQ(layer.tileScale, scales[i]);
        EXPECT_EQ(layer.albedo.AssetGuid(), albedos[i]);
        EXPECT_EQ(layer.albedo.Get() != nullptr, !albedos[i].IsNil());
        EXPECT_EQ(layer.normal.Get() != nullptr, i == 0);
        // These three stay unset in every layer. For the mask this shows the cut-off: its array
        // has nil ids at 0 to 2 and the real texture at index 3, one past the last layer.
        for (const resource::Ref<Texture>* unset : {&layer.orm, &layer.height, &layer.mask})
        {
            EXPECT_TRUE(unset->AssetGuid().IsNil());
            EXPECT_EQ(unset->Handle(), nullptr);
        }
    }
    // A nil id is never bound, so the layer has no handle, not even a failed one.
    EXPECT_EQ(terrain->layers[1].albedo.Handle(), nullptr);
    // Binding the same id again gives the cached product, so the layer shares its texture with the
    // manager and holds no copy of its own.
    EXPECT_EQ(terrain->layers[0].normal.Get(), assets.sync->Bind(Texture::StaticType(), n)->Get());

    // The missing heightfield and normal keep their id and a handle without a product.
    for (const auto* ref : {&terrain->base.normal})
    {
        EXPECT_EQ(ref->AssetGuid(), missing);
        ASSERT_NE(ref->Handle(), nullptr);
        EXPECT_EQ(ref->Get(), nullptr);
    }
    EXPECT_EQ(terrain->heightfield.AssetGuid(), missing);
    ASSERT_NE(terrain->heightfield.Handle(), nullptr);
    // The failed handle is kept together with the id, so a failed reference can be told from the
    // unset weights below, which have a null handle.
    EXPECT_EQ(terrain->heightfield.Handle()->State(), resource::ResourceState::Failed);
    EXPECT_EQ(terrain->heightfield.Get(), nullptr);
    EXPECT_EQ(terrain->weights.Handle(), nullptr);
    EXPECT_EQ(terrain->base.tileScale, 1.0f);
    EXPECT_EQ(terrain->heightBlendContrast, 0.25f);
    EXPECT_TRUE(terrain->castShadows);
}

// Loads one terrain for each combination of side streams. The albedo stream alone decides whether
// there is a palette; each other stream is then kept or dropped by itself, according to whether it
// matches the albedo.
TEST(TerrainAssets, ThePaletteStreamsDecideThePalette)
{
    const std::vector<uint8_t> albedo = PaletteStream(4, 3, 3, 1);
    // One combination of streams and what must come of it. The name is also the asset's name,
    // which the warnings have to quote. In a case that expects a palette, the albedo must be the
    // first stream, because the checks below take it from index 0.
    struct Case
    {
        const char* name;
        SideFiles streams;
        bool palette;
        bool normal, orm, height, mask;
        // Exact number of warnings: one for each stream refused. A stream that is absent costs
        // none, and neither do the four others when there is no albedo to go with them.
        size_t warnings;
    };
    // An intact 4 x 4 stream of 3 mips and 3 layers has 252 bytes after its header, so 251 is one
    // short and 253 one long. A bad optional stream costs only itself, while a bad albedo costs
    // the whole palette. The 256 and 257 layer rows stand on either side of the layer limit.
    const Case cases[] = {
        {"all five", {{u8"palette", albedo}, {u8"palette.normal", PaletteStream(4, 3, 3, 2)}, {u8"palette.orm", PaletteStream(4, 3, 3, 3)},
                      {u8"palette.height", PaletteStream(4, 3, 3, 4)}, {u8"palette.mask", PaletteStream(4, 3, 3, 5)}},
         true, true, true, true, true, 0},
        {"albedo alone", {{u8"palette", albedo}}, true, false, false, false, false, 0},
        {"an ORM of other mips beside a matching normal",
         {{u8"palette", albedo}, {u8"palette.normal", PaletteStream(4, 3, 3, 2)}, {u8"palette.orm", PaletteStream(4, 2, 3, 3)}},
         true, true, false, false, false, 1},
        {"a height of other layers and a mask of another size",
         {{u8"palette", albedo}, {u8"palette.height", PaletteStream(4, 3, 2, 4)}, {u8"palette.mask", PaletteStream(8, 3, 3, 5)}},
         true, false, false, false, false, 2},
        {"a normal one byte short", {{u8"palette", albedo}, {u8"palette.normal", PaletteStream(4, 3, 3, 2, 251)}},
         true, false, false, false, false, 1},
        {"no albedo beside the other four",
         {{u8"palette.normal", PaletteStream(4, 3, 3, 2)}, {u8"palette.orm", PaletteStream(4, 3, 3, 3)},
          {u8"palette.height", PaletteStream(4, 3, 3, 4)}, {u8"palette.mask", PaletteStream(4, 3, 3, 5)}},
         false, false, false, false, false, 0},
        {"a header-only albedo", {{u8"palette", PaletteStream(4, 3, 3, 1, 0)}, {u8"palette.normal", PaletteStream(4, 3, 3, 2)}},
         false, false, false, false, false, 1},
        {"an albedo one byte long", {{u8"palette", PaletteStream(4, 3, 3, 1, 253)}}, false, false, false, false, false, 1},
        {"size 4 with 9 mips", {{u8"palette", PaletteStream(4, 9, 1, 1)}}, false, false, false, false, false, 1},
        {"size 4 with 3 mips", {{u8"palette", PaletteStream(4, 3, 1, 1)}}, true, false, false, false, false, 0},
        {"size 0", {{u8"palette", PaletteStream(0, 1, 1, 1, 4)}}, false, false, false, false, false, 1},
        {"257 layers", {{u8"palette", PaletteStream(1, 1, 257, 1)}}, false, false, false, false, false, 1},
        {"256 layers", {{u8"palette", PaletteStream(1, 1, 256, 1)}}, true, false, false, false, false, 0},
        // 4096 x 4096 of 13 mips and 256 layers claims 22 GiB: refused from its size, not read.
        {"a header of 22 GiB with 64 bytes", {{u8"palette", PaletteStream(4096, 13, 256, 1, 64)}}, false, false, false, false, false, 1},
        {"size 8192", {{u8"palette", PaletteStream(8192, 1, 1, 1, 64)}}, false, false, false, false, false, 1},
    };
    // One set of managers serves all the cases; each case adds an asset under a fresh id, so no
    // case gets another's cached terrain.
    DiskAssets assets;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TerrainSource record;
        // The record stays at its defaults with every id nil, so any warning counted below is
        // about the streams.
        content::Instance* asset = assets.Add(c.name, record, c.streams);
        test::LogRecorder log;
        const TerrainResource* terrain = assets.Load<TerrainResource>(asset);
        // Even a refused palette leaves a terrain behind; only its palette pointer is null.
        ASSERT_NE(terrain, nullptr);
        const std::vector<std::string> warned = TerrainWarnings(log);
        EXPECT_EQ(warned.size(), c.warnings) << (warned.empty() ? "" : warned[0]);
        for (const std::string& line : warned)
            EXPECT_NE(line.find(std::string("terrain asset '") + c.name + "'"), std::string::npos) << line;
        ASSERT_EQ(terrain->palette != nullptr, c.palette);
        // Without a palette there is nothing further to compare, and the lines below would read
        // through a null pointer.
        if (!c.palette)
            continue;
        const TerrainPaletteData& palette = *terrain->palette;
        EXPECT_TRUE(palette.IsValid());
        // The stored stream begins with three u32 header fields, so the expected texels start at
        // byte 12.
        const std::vector<uint8_t>& stream = c.streams[0].second; // the albedo stream comes first
        ASSERT_EQ(std::u8string_view(c.streams[0].first), u8"palette");
        EXPECT_EQ(Bytes({palette.albedo.Data(), palette.albedo.Size()}),
                  std::vector<uint8_t>(stream.begin() + 12, stream.end()));
        EXPECT_EQ(palette.HasNormal(), c.normal);
        EXPECT_EQ(palette.HasOrm(), c.orm);
        EXPECT_EQ(palette.HasHeight(), c.height);
        EXPECT_EQ(palette.HasMask(), c.mask);
        for (const core::Array<uint8_t>* array : {&palette.normal, &palette.orm, &palette.height, &palette.mask})
            EXPECT_TRUE(array->IsEmpty() || array->Size() == palette.albedo.Size());
        // A freshly loaded palette already has a non-zero uid and stands at version 1.
        EXPECT_NE(palette.Uid(), 0u);
        EXPECT_EQ(palette.Version(), 1u);
    }
}

// Calls the stream reader directly to pin its contract: true with header and bytes, false with a
// fault text for a stream that is there but wrong, and false with a null fault for one that is
// absent.
TEST(TerrainAssets, ReadArrayStreamTakesExactlyWhatItsHeaderAsks)
{
    DiskAssets assets;
    TerrainSource record;
    // 256 x 256 with 9 mips and 4 layers: exactly 4 x 349524 bytes after the header.
    const std::vector<uint8_t> exact = PaletteStream(256, 9, 4, 7);
    // That is 12 + 1398096 = 1398108 bytes. The long and short streams below miss this length by
    // one byte, and the torn one ends a byte before its header is complete.
    ASSERT_EQ(exact.size(), 12u + 4 * 349524);
    content::Instance* asset = assets.Add("streams", record,
                                          {{u8"exact", exact},
                                           {u8"long", PaletteStream(256, 9, 4, 7, 4 * 349524 + 1)},
                                           {u8"short", PaletteStream(256, 9, 4, 7, 4 * 349524 - 1)},
                                           {u8"header", PaletteStream(256, 9, 4, 7, 0)},
                                           {u8"torn", std::vector<uint8_t>(exact.begin(), exact.begin() + 11)}});
    uint32_t header[3] = {};
    core::Array<uint8_t> bytes;
    ASSERT_TRUE(TerrainFactory::ReadArrayStream(*asset, u8"exact", header, bytes));
    EXPECT_EQ(header[0], 256u);
    EXPECT_EQ(header[1], 9u);
    EXPECT_EQ(header[2], 4u);
    EXPECT_EQ(bytes.Size(), 4u * 349524);
    // Texel byte 5 sits at 12 + 5 = 17 in the stream. Its value is 5 * 7 + 7 = 42, so a header
    // left in the output or a shifted start would show here.
    EXPECT_EQ(bytes[5], exact[17]);
    for (const char8_t* name : {u8"long", u8"short", u8"header", u8"torn"})
    {
        // Reset for every stream, so that a non-null text can only come from the call that
        // follows.
        const char* fault = nullptr;
        EXPECT_FALSE(TerrainFactory::ReadArrayStream(*asset, name, header, bytes, &fault)) << test::Std(name);
        EXPECT_NE(fault, nullptr);
        // The array still holds the 1398096 bytes of the exact stream when the first of these
        // calls is made, so a refusal has to empty the output and not just leave it alone.
        EXPECT_TRUE(bytes.IsEmpty());
    }
    // Starts as non-null so that the null afterwards proves the call wrote it. This null is how a
    // caller can tell an asset without the stream from one with a damaged stream.
    const char* fault = "unset";
    EXPECT_FALSE(TerrainFactory::ReadArrayStream(*asset, u8"absent", header, bytes, &fault));
    EXPECT_EQ(fault, nullptr);
}

// A weights id that names a heightfield loads the terrain without weights and says so once: the
// terrain's own heightfield (already bound, so the terrain finds a product of another kind and lets
// the id go, leaving nobody waiting for weights) or another one (whose record the weights' factory
// refuses).
TEST(TerrainAssets, AWeightsIdNamingAHeightfieldWarnsAndLeavesNoWeights)
{
    DiskAssets assets;
    const core::Guid field = assets.AddHeightfield("field");
    const core::Guid other = assets.AddHeightfield("other field");
    // Each row holds the asset's name, the id put into weightsId, and the text the single warning
    // must contain. The first message comes from the terrain, the second from the failed load of
    // the weights.
    const struct
    {
        const char* name;
        core::Guid weights;
        const char* warning;
    } cases[] = {
        {"own", field, "terrain asset 'own': weightsId names a Heightfield asset, not splat weights"},
        {"another", other, "'other field' holds a HeightfieldSource record, not a splat weights"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TerrainSource record;
        record.heightfieldId = field;
        record.weightsId = c.weights;
        test::LogRecorder log;
        const TerrainResource* terrain = assets.Load<TerrainResource>(assets.Add(c.name, record));
        ASSERT_NE(terrain, nullptr);
        // The wrong weights id must not disturb the heightfield, even when both fields name the
        // same asset.
        EXPECT_NE(terrain->heightfield.Get(), nullptr);
        EXPECT_EQ(terrain->weights.Get(), nullptr);
        // Only the first case clears the id. In the second the reference keeps it, as it does for
        // any asset that failed to load.
        EXPECT_EQ(terrain->weights.AssetGuid().IsNil(), c.weights == field);
        const std::vector<std::string> warned = TerrainWarnings(log);
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_NE(warned[0].find(c.warning), std::string::npos) << warned[0];
    }
}

// Covers the two reasons for which a terrain itself is refused, too many layers and a record of
// the wrong type, after first showing that exactly 256 layers still load.
TEST(TerrainAssets, MoreThan256PaletteLayersOrAnotherRecordGiveNoTerrain)
{
    DiskAssets assets;
    const core::Guid rock = assets.AddTexture("rock");
    TerrainSource record;
    for (int i = 0; i < 256; ++i)
        record.paletteAlbedoIds.PushBack(rock);
    const TerrainResource* most = assets.Load<TerrainResource>(assets.Add("most", record));
    ASSERT_NE(most, nullptr);
    EXPECT_EQ(most->PaletteCount(), 256u);
    // All 256 layers name one id, so they share a single texture product.
    EXPECT_EQ(most->layers[255].albedo.Get(), most->layers[0].albedo.Get());

    // The 257th id is nil and would bind nothing; it is the number of entries that is refused, not
    // what they refer to.
    record.paletteAlbedoIds.PushBack(core::Guid());
    test::LogRecorder log;
    EXPECT_EQ(assets.Load<TerrainResource>(assets.Add("too many", record)), nullptr);
    // The asset is intact but holds another record type. The bind asks for a terrain, so the
    // factory has to check what it read before using it as one.
    OtherRecord other;
    EXPECT_EQ(assets.Load<TerrainResource>(assets.Add("other", other)), nullptr);
    const std::vector<std::string> warned = TerrainWarnings(log);
    // One warning for each refusal, in the order of the two loads, so the indices below match
    // them.
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_NE(warned[0].find("'too many' names 257 palette layers, more than 256"), std::string::npos) << warned[0];
    EXPECT_NE(warned[1].find("'other' holds a OtherRecord record, not a terrain"), std::string::npos) << warned[1];
}

// Goes through the module record as a host program would: register the types, look at the factory
// entries, create a factory, then find the types in the global registries.
TEST(TerrainResourceModule, RegistersItsTypesAndMakesBothFactoriesInOrder)
{
    const resource::ResourceModule& module = terrain::kTerrainResourceModule;
    EXPECT_EQ(test::Std(module.name), "terrain");
    module.RegisterTypes();
    ASSERT_EQ(module.factoryCount, 2u);
    EXPECT_EQ(module.factories[0].productType(), &TerrainResource::StaticType());
    EXPECT_EQ(module.factories[0].cookedType(), &TerrainSource::StaticType());
    EXPECT_EQ(module.factories[1].productType(), &SplatWeights::StaticType());
    EXPECT_EQ(module.factories[1].cookedType(), &SplatWeightsSource::StaticType());
    // The terrain factory can be created from an empty set of services; it asks for none.
    resource::NoResourceServices services;
    core::UniquePtr<resource::IResourceFactory> factory = module.factories[0].create(core::DefaultAllocator(), services);
    ASSERT_TRUE(factory);
    // Terrains are made at bind time and not on a worker, which is why a terrain bound with
    // BindAsync is ready on return.
    EXPECT_FALSE(factory->SupportsAsync());

    const core::TypeRegistry& types = core::GlobalTypeRegistry();
    // One expected type entry; creator says whether the serializable registry can make an instance
    // from the type's id.
    struct Row
    {
        const core::TypeInfo* type;
        const char* name;
        const core::TypeInfo* base;
        uint32_t version;
        bool creator;
    };
    const Row rows[] = {
        {&TerrainResource::StaticType(), "TerrainResource", &core::Object::StaticType(), 0, false},
        {&TerrainPaletteData::StaticType(), "TerrainPaletteData", &core::Object::StaticType(), 0, false},
        {&TerrainSource::StaticType(), "TerrainSource", &core::ISerializable::StaticType(), 5, true},
        {&SplatWeights::StaticType(), "SplatWeights", &core::Object::StaticType(), 0, false},
        {&SplatWeightsSource::StaticType(), "SplatWeightsSource", &core::ISerializable::StaticType(), 1, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The lookup must return the very object StaticType gives, not an equal copy, since types
        // are compared by address here.
        EXPECT_EQ(types.FindByName("rtti::terrain", row.name), row.type);
        EXPECT_EQ(row.type->base, row.base);
        EXPECT_EQ(row.type->dataVersion, row.version);
        const core::RefPtr<core::ISerializable> made = core::GlobalSerializableRegistry().Create(row.type->id);
        // Creating from the id of a runtime product type gives null; only the two source records
        // have a creator.
        EXPECT_EQ(made != nullptr, row.creator);
        if (made)
        {
            EXPECT_EQ(made->GetType(), row.type);
        }
    }
    const core::RefPtr<core::ISerializable> made = core::GlobalSerializableRegistry().Create(TerrainSource::StaticType().id);
    const TerrainSource* fresh = core::Cast<TerrainSource>(made.Get());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->baseTileScale, 1.0f);
    EXPECT_EQ(fresh->heightBlendContrast, 0.25f);
    EXPECT_TRUE(fresh->castShadows);
}

// The fuzz target's seeds are the writer's assets in the fuzz input's layout, kept in
// Fuzz/corpus/terrain_asset: a terrain of 3 layers with 4 x 4 palettes of 3 mips and a 2 x 2 splat
// map, the same with mismatched ORM and mask arrays, and one whose albedo header claims 22 GiB. They
// must stay what the current writer makes; with TERRAIN_ASSET_SEEDS set to a directory they are
// written there instead of compared.
TEST(TerrainAssets, FuzzSeedsAreTheAssetsAsWrittenNow)
{
    // Declared first so that it is destroyed last: every world below makes its textures on this
    // device.
    NullGpu gpu;
    ASSERT_NE(gpu.device, nullptr);
    const char* out = std::getenv("TERRAIN_ASSET_SEEDS");
    const std::string corpus = std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/terrain_asset";
    // Writes or compares one seed. An ASSERT in here only leaves the lambda, so the test goes on
    // to the remaining seeds after a failure.
    const auto check = [&](const std::string& file, const std::vector<uint8_t>& seed) {
        ASSERT_FALSE(seed.empty());
        // An empty variable counts as unset, so the seeds are compared and nothing is written.
        if (out && *out)
        {
            std::filesystem::create_directories(out);
            std::ofstream(std::string(out) + "/" + file, std::ios::binary)
                .write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
            // In writing mode the stored corpus is not read, so such a run says nothing about
            // whether it is current.
            return;
        }
        std::ifstream in(corpus + "/" + file, std::ios::binary);
        // A file that cannot be opened reads as no bytes. The seed was checked to be non-empty, so
        // a missing file fails the comparison like a changed one.
        const std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(stored == seed) << file << " differs from what the writer makes now";
    };
    const core::RefPtr<SplatWeights> splat = MakeSplat(2, 2);
    SplatWeightsSource splatRecord;
    SplatWeightsSource::FromWeights(*splat, splatRecord);
    const std::vector<uint8_t> pixels = Bytes(SplatWeightsSource::WeightBlob(*splat));
    const std::vector<uint8_t> indices = Bytes(SplatWeightsSource::IndexBlob(*splat));
    // Builds each input in a world of its own, so envelopes stored for one seed cannot reach the
    // next. Streams left out of the list become parts of length 0, which are stored as empty files
    // and not as absent ones.
    const auto seed = [&](std::vector<std::vector<uint8_t>> streams) {
        MemoryWorld world(*gpu.device);
        TerrainSource record = SeedTerrain();
        return FuzzInput(world, record, streams, splatRecord, pixels, indices);
    };
    // The five streams share one shape and differ in their fill value, 1 to 5, so mixing two of
    // them up would change the seed.
    std::vector<std::vector<uint8_t>> full;
    for (uint8_t i = 0; i < 5; ++i)
        full.push_back(PaletteStream(4, 3, 3, uint8_t(1 + i)));
    check("terrain-3-layers", seed(full));
    // The ORM has 2 mips where the albedo has 3, and the mask has 2 layers where it has 3. Each
    // stream is intact in itself; only the match with the albedo is wrong.
    check("terrain-mismatched",
          seed({full[0], full[1], PaletteStream(4, 2, 3, 3), full[3], PaletteStream(4, 3, 2, 5)}));
    // The albedo part is just 12 header bytes and 64 texel bytes, so the seed stays small whatever
    // its header claims.
    check("terrain-header-22gib", seed({PaletteStream(4096, 13, 256, 1, 64)}));

    // The first seed loads whole: three layers, a valid palette with all five arrays, the splat map.
    MemoryWorld world(*gpu.device);
    const std::vector<uint8_t> input = seed(full);
    // Replaces the world's default terrain and splat files with the parts of the seed. This has to
    // happen before Create, which reads them.
    StoreFuzzInput(world, input.data(), input.size());
    // Calls the factory itself and uses the manager only for what the terrain refers to. The
    // product is declared after the world, so it is released before the factories and the manager
    // go.
    const core::RefPtr<core::Object> product = world.terrains.Create(*world.manager, *world.terrainInstance);
    const TerrainResource* terrain = core::Cast<TerrainResource>(product.Get());
    ASSERT_NE(terrain, nullptr);
    EXPECT_EQ(terrain->PaletteCount(), 3u);
    ASSERT_NE(terrain->palette, nullptr);
    // The mask is the last of the five palette streams, so finding it also shows that the parts
    // before it were split at the right lengths.
    EXPECT_TRUE(terrain->palette->HasMask());
    ASSERT_NE(terrain->weights.Get(), nullptr);
    // The 2 x 2 map comes from the seed's last three parts; the world's own splat record was still
    // at 0 x 0 before the seed was stored.
    EXPECT_EQ(terrain->weights.Get()->Width(), 2);
    EXPECT_NE(terrain->heightfield.Get(), nullptr);
    EXPECT_NE(terrain->layers[2].albedo.Get(), nullptr);
}

} // namespace
