// The scene record of the vegetation component in both encodings: the current layout, the older
// data versions it still reads (version 1's single list split by placement, version 2's single
// material, version 3 without trunks), transforms of other lengths than 16, a newer version that
// is skipped, reference bindings across a read, the caps on stored counts, and the fuzz seeds.
#include "Engine/Vegetation/VegetationComponents.h"
#include "Engine/Vegetation/VegetationDomain.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace core = foundation::core;
namespace ev = engine::vegetation;
using ev::VegetationPlacement;

namespace {

using Visit = std::function<void(core::ISerializer&)>;

// The copy goes by Size(), not up to a terminator, so the length the string reports is what the
// comparisons see.
std::string Str(const core::String& s)
{
    return std::string(reinterpret_cast<const char*>(s.Data()), s.Size());
}

core::String Name(const std::string& text)
{
    return core::String(reinterpret_cast<const char8_t*>(text.c_str()));
}

// Runs `visit` once against a fresh write-mode serializer over a memory stream and returns what
// was stored. The checks are EXPECTs, so a failed write is reported here while the caller still
// gets a string and goes on; without a serializer that string is empty.
std::string WriteWith(bool binary, const Visit& visit)
{
    core::MemoryStream stream(core::DefaultAllocator());
    const core::SerializerContextFactory factory =
        binary ? core::BinarySerializerFactory() : foundation::xml::XmlSerializerFactory();
    core::UniquePtr<core::SerializerContext> context = factory(stream, core::SerializeMode::Write);
    EXPECT_TRUE(context && context->GetSerializer());
    if (!context || !context->GetSerializer())
        return {};
    visit(*context->GetSerializer());
    EXPECT_TRUE(context->GetSerializer()->IsOk());
    // The context is flushed before the bytes are taken; the stream is only relied on as complete
    // after this call. The bytes are then copied out because the span views the stream, which ends
    // with this function.
    EXPECT_TRUE(context->Flush(stream).IsOk());
    const core::Span<const uint8_t> bytes = stream.Bytes();
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

// The counterpart of WriteWith. It returns the serializer's status instead of checking it, since
// some tests expect InvalidArgument or NotSupported. Internal is returned when no serializer could
// be made, a code no test here expects, so that failure can't pass for a refused record.
core::ErrorCode ReadWith(const std::string& bytes, bool binary, const Visit& visit)
{
    core::MemoryStream stream(core::DefaultAllocator());
    if (!bytes.empty())
        stream.Write(bytes.data(), int64_t(bytes.size()));
    // The write above leaves the position behind the last byte, so the stream is rewound before
    // the reader is created over it.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    const core::SerializerContextFactory factory =
        binary ? core::BinarySerializerFactory() : foundation::xml::XmlSerializerFactory();
    core::UniquePtr<core::SerializerContext> context = factory(stream, core::SerializeMode::Read);
    if (!context || !context->GetSerializer())
        return core::ErrorCode::Internal;
    visit(*context->GetSerializer());
    return context->GetSerializer()->GetStatus();
}

// The payload as the component store frames it.
void Payload(core::ISerializer& s, ev::TerrainVegetationComponent& c)
{
    // The same three steps write and read; the serializer's mode decides the direction. The scope
    // opened by the header has to be popped after the body, so the two calls stay paired.
    // AtVersion replaces only the first step with a header of its own choosing.
    core::BeginVersionedPayload(s, core::TypeOf<ev::TerrainVegetationComponent>());
    ev::Serialize(s, c);
    s.PopVersionScope();
}

// A payload header claiming data version `version`, then `body`.
Visit AtVersion(uint32_t version, std::function<void(core::ISerializer&)> body)
{
    // Both values are captured by copy because the returned function runs after this call has
    // ended. Anything `body` itself refers to must live until then.
    return [version, body](core::ISerializer& s) {
        const core::SerializedDataVersion entry{core::TypeOf<ev::TerrainVegetationComponent>().id, version};
        core::VersionHeader(s, &entry, 1, 0);
        body(s);
        s.PopVersionScope();
    };
}

// Whole-component equality by way of the binary encoding: two components count as equal when they
// store the same bytes. A field the writer leaves out is invisible here, which is why the tests
// also compare fields one by one.
std::string Stored(ev::TerrainVegetationComponent& c)
{
    return WriteWith(true, [&](core::ISerializer& s) { Payload(s, c); });
}

// Sixteen different values in row order: Counting(100) puts 100 at m[0][0] and 106 at m[1][2]. A
// transposed, shifted or truncated transform therefore shows up, and whole numbers this small are
// exact as floats.
core::Float4x4 Counting(float start)
{
    core::Float4x4 m;
    for (int i = 0; i < 16; ++i)
        m.m[i / 4][i % 4] = start + float(i);
    return m;
}

// Derives a layer's shared fields from `seed`, so that two layers mixed up in a list differ. Seed
// 1 gives "layer 1", a slope of 21 and collision group 41. The result depends on the seed alone;
// tests call this again to rebuild the values they expect, and the stored fuzz seeds contain them.
void FillBase(ev::VegetationLayerBase& l, int seed)
{
    l.name = Name("layer " + std::to_string(seed));
    l.mesh = ev::Ref<ev::StaticMesh>(core::Guid(0x3e5, uint64_t(seed)));
    l.materials.PushBack(ev::Ref<ev::Material>(core::Guid(0x3a7, uint64_t(seed))));
    l.materials.PushBack(ev::Ref<ev::Material>()); // a nil slot stays a slot
    // From seed 2 on, the first value is above the second, for example {2.5, 1.5}. The pair is
    // expected back in this order, so a read that sorted it would fail.
    l.scaleRange = {0.5f + float(seed), 1.5f};
    l.maxSlopeDegrees = 20.0f + float(seed);
    l.heightRange = {-5.0f, 50.0f + float(seed)};
    l.alignToNormal = true;
    l.fadeStart = 90.0f; // beyond fadeEnd: stored as given
    l.fadeEnd = 30.0f;
    // castShadows is true for even seeds and visible for odd ones, so the two flags are never
    // equal and a mix-up between them is caught.
    l.castShadows = seed % 2 == 0;
    l.maxInstancesPerChunk = 100u + uint32_t(seed);
    l.visible = seed % 2 == 1;
    // Non-zero for the seeds used, which start at 1. ExpectBaseEqual needs that: when an older
    // layout drops the collision fields, the zeros it looks for can't have come from the source.
    l.collisionRadius = 0.25f * float(seed);
    l.collisionHeight = 2.0f;
    l.collisionGroup = uint8_t(40 + seed); // above 31: stored as given
}

// Two layers of both kinds with values away from the defaults. It serves as the record to write
// and also as a target that already holds data, so that anything a read fails to replace is
// noticed. Repeated calls must give equal contents, and a change here also changes the bytes of
// the fuzz seeds.
ev::TerrainVegetationComponent Filled()
{
    ev::TerrainVegetationComponent c;
    for (int i = 0; i < 2; ++i)
    {
        ev::ProceduralVegetationLayer l;
        FillBase(l, i + 1);
        // The second layer carries the raw value 9, and the round-trip test expects it back
        // unchanged. The threshold of 1.5 and the density of -1 below are likewise expected back
        // as given, not clamped.
        l.placement = i == 0 ? VegetationPlacement::Splat : VegetationPlacement(9);
        l.splatLayer = 3u + uint32_t(i);
        l.splatThreshold = 1.5f;
        l.maskPlane = 7;
        l.density = -1.0f;
        c.proceduralLayers.PushBack(std::move(l));
    }
    for (int i = 0; i < 2; ++i)
    {
        ev::PropVegetationLayer l;
        FillBase(l, i + 10);
        // Layer 0 gets one transform and layer 1 gets two, starting at 100 and 120. Steps of 20
        // keep the sixteen values of one matrix apart from those of the next, and the unequal
        // lengths reveal swapped lists.
        for (int k = 0; k <= i; ++k)
            l.instances.PushBack(Counting(float(100 * i + 20 * k)));
        c.propLayers.PushBack(std::move(l));
    }
    c.mask = ev::Ref<ev::VegetationMask>(core::Guid(0x4a5, 1));
    c.visible = false;
    return c;
}

// `a` is the expected layer and `b` the one read. Floats are compared exactly, so the XML text has
// to give back the same float too. Materials are left to the callers because their number depends
// on the version. With `collision` false, `b` must hold zeros whatever `a` holds.
void ExpectBaseEqual(const ev::VegetationLayerBase& a, const ev::VegetationLayerBase& b, bool collision)
{
    EXPECT_EQ(Str(a.name), Str(b.name));
    EXPECT_EQ(a.mesh.AssetGuid(), b.mesh.AssetGuid());
    EXPECT_EQ(a.scaleRange.x, b.scaleRange.x);
    EXPECT_EQ(a.scaleRange.y, b.scaleRange.y);
    EXPECT_EQ(a.maxSlopeDegrees, b.maxSlopeDegrees);
    EXPECT_EQ(a.heightRange.x, b.heightRange.x);
    EXPECT_EQ(a.heightRange.y, b.heightRange.y);
    EXPECT_EQ(a.alignToNormal, b.alignToNormal);
    EXPECT_EQ(a.fadeStart, b.fadeStart);
    EXPECT_EQ(a.fadeEnd, b.fadeEnd);
    EXPECT_EQ(a.castShadows, b.castShadows);
    EXPECT_EQ(a.maxInstancesPerChunk, b.maxInstancesPerChunk);
    EXPECT_EQ(a.visible, b.visible);
    if (collision)
    {
        EXPECT_EQ(a.collisionRadius, b.collisionRadius);
        EXPECT_EQ(a.collisionHeight, b.collisionHeight);
        EXPECT_EQ(a.collisionGroup, b.collisionGroup);
    }
    else
    {
        EXPECT_EQ(b.collisionRadius, 0.0f);
        EXPECT_EQ(b.collisionHeight, 0.0f);
        EXPECT_EQ(b.collisionGroup, 0);
    }
}

void ExpectTransformsEqual(const core::Array<core::Float4x4>& a, const core::Array<core::Float4x4>& b)
{
    // Stops before the loop when the sizes differ, as indexing `b` up to the size of `a` could run
    // past its end. ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(a.Size(), b.Size());
    for (uint64_t i = 0; i < a.Size(); ++i)
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(a[i].m[k / 4][k % 4], b[i].m[k / 4][k % 4]) << i << "/" << k;
}

// --- writers of the older layouts, as their writers once stored them -------------------------------

void KeyedFloat2(core::ISerializer& s, const char* key, core::Float2 v)
{
    // `v` is a copy, so this helper is for writing only: in read mode the values would be lost on
    // return.
    s.Key(key);
    s.BeginObject();
    core::KeyedScalar(s, "x", v.x);
    core::KeyedScalar(s, "y", v.y);
    s.EndObject();
}

// The shared part of versions 2 and 3: no trunks; version 2 with one "material".
void WriteOldBase(core::ISerializer& s, ev::VegetationLayerBase l, uint32_t version)
{
    // The order of these calls is part of the stored layout. It is spelled out here instead of
    // calling SerializeLayerBase, so that a field added to the current layer doesn't slip into the
    // old records.
    core::KeyedText(s, "name", l.name);
    foundation::resource::KeyedRef(s, "mesh", l.mesh);
    if (version == 2)
    {
        // Version 2 has room for one material, so only the first slot is stored: a filled layer
        // with a real and a nil slot writes just the real one. An empty list is written as a nil
        // reference, because the key has to be there either way.
        ev::Ref<ev::Material> single = l.materials.IsEmpty() ? ev::Ref<ev::Material>() : l.materials[0];
        foundation::resource::KeyedRef(s, "material", single);
    }
    else
    {
        s.Key("materials");
        // The list goes through the current Serialize overload, as do the transforms in
        // WriteOldComponent. A change to either list encoding would therefore change these old
        // records as well.
        ev::Serialize(s, l.materials);
    }
    KeyedFloat2(s, "scaleRange", l.scaleRange);
    core::KeyedScalar(s, "maxSlopeDegrees", l.maxSlopeDegrees);
    KeyedFloat2(s, "heightRange", l.heightRange);
    core::KeyedScalar(s, "alignToNormal", l.alignToNormal);
    core::KeyedScalar(s, "fadeStart", l.fadeStart);
    core::KeyedScalar(s, "fadeEnd", l.fadeEnd);
    core::KeyedScalar(s, "castShadows", l.castShadows);
    core::KeyedScalar(s, "maxInstancesPerChunk", l.maxInstancesPerChunk);
    core::KeyedScalar(s, "visible", l.visible);
}

void WriteOldComponent(core::ISerializer& s, ev::TerrainVegetationComponent& c, uint32_t version)
{
    s.Key("proceduralLayers");
    uint32_t count = uint32_t(c.proceduralLayers.Size());
    s.BeginArray(count);
    for (ev::ProceduralVegetationLayer& l : c.proceduralLayers)
    {
        WriteOldBase(s, l, version);
        // Converted to one byte first, since the type of the variable passed on decides how the
        // scalar is stored. The value 9 fits and is written as it is.
        uint8_t placement = uint8_t(l.placement);
        core::KeyedScalar(s, "placement", placement);
        core::KeyedScalar(s, "splatLayer", l.splatLayer);
        core::KeyedScalar(s, "splatThreshold", l.splatThreshold);
        core::KeyedScalar(s, "maskPlane", l.maskPlane);
        core::KeyedScalar(s, "density", l.density);
    }
    s.EndArray();
    s.Key("propLayers");
    // `count` is shared by both lists and must be set again before the second BeginArray, or the
    // header would announce the number of procedural layers.
    count = uint32_t(c.propLayers.Size());
    s.BeginArray(count);
    for (ev::PropVegetationLayer& l : c.propLayers)
    {
        WriteOldBase(s, l, version);
        s.Key("instances");
        ev::Serialize(s, l.instances);
    }
    s.EndArray();
    foundation::resource::KeyedRef(s, "mask", c.mask);
    core::KeyedScalar(s, "visible", c.visible);
}

// Version 1: one list; placements 0, 3, 4, 3 and 7; every layer with its own transforms.
core::Array<ev::legacy::VegetationLayerV1> VersionOneLayers()
{
    // Placement 3 marks a prop layer in this version; the other values, 7 included, end up in the
    // procedural list. The two 3s are kept apart by a 4 so that a split which disturbs the order
    // is noticed.
    core::Array<ev::legacy::VegetationLayerV1> layers;
    const uint8_t placements[] = {0, 3, 4, 3, 7};
    for (int i = 0; i < 5; ++i)
    {
        ev::legacy::VegetationLayerV1 l;
        FillBase(l, i + 1);
        // FillBase adds a real and a nil slot; dropping the last leaves the real one.
        l.materials.PopBack(); // one material in this version
        l.placement = placements[i];
        l.splatLayer = uint32_t(i);
        // For i above 0 this is not an exact binary fraction. The test compares it with EXPECT_EQ
        // after the XML read, so the text must carry enough digits to restore the same float.
        l.splatThreshold = 0.1f * float(i);
        l.maskPlane = uint32_t(10 + i);
        l.density = float(i) + 0.5f;
        // Layer i gets i + 1 transforms: the fourth layer has four, starting at 30, 31, 32 and 33.
        // Layers bound for the procedural list get some too, so that the reader has to step over
        // them to reach the next layer.
        for (int k = 0; k <= i; ++k)
            l.instances.PushBack(Counting(float(10 * i + k)));
        layers.PushBack(std::move(l));
    }
    return layers;
}

Visit VersionOneRecord()
{
    // Nothing is captured; the layers are built anew whenever the function runs. It can thus be
    // kept, run for both encodings and stored in the seed table without depending on a caller's
    // objects.
    return AtVersion(1, [](core::ISerializer& s) {
        core::Array<ev::legacy::VegetationLayerV1> layers = VersionOneLayers();
        s.Key("layers");
        ev::Serialize(s, layers);
        // This Guid ends in 9 while the one in Filled ends in 1, so reading over a filled
        // component shows that the mask was really replaced.
        ev::Ref<ev::VegetationMask> mask(core::Guid(0x4a5, 9));
        foundation::resource::KeyedRef(s, "mask", mask);
        bool visible = false;
        core::KeyedScalar(s, "visible", visible);
    });
}

// One prop layer whose transforms are stored with the given numbers of values (1, 2, 3, ...), and
// a procedural layer after it.
Visit PropWithInnerCounts(std::vector<uint32_t> counts)
{
    // The layout is written by hand because a Float4x4 always holds sixteen values and the normal
    // writer could not store 3 or 20 of them. Keys and order have to follow the current component
    // layout, or the reader would fail before it reaches the transforms.
    return AtVersion(4, [counts](core::ISerializer& s) {
        uint32_t none = 0;
        s.Key("proceduralLayers");
        s.BeginArray(none);
        s.EndArray();
        // Has to match the number of layers written below, `first` and `second`.
        uint32_t two = 2;
        s.Key("propLayers");
        s.BeginArray(two);
        ev::PropVegetationLayer first;
        first.name = Name("long");
        ev::SerializeLayerBase(s, first);
        s.Key("instances");
        uint32_t n = uint32_t(counts.size());
        s.BeginArray(n);
        for (uint32_t count : counts)
        {
            uint32_t values = count;
            s.BeginArray(values);
            for (uint32_t v = 0; v < count; ++v)
            {
                float value = float(v + 1);
                s.Scalar(&value, core::ScalarKind::F32);
            }
            s.EndArray();
        }
        s.EndArray();
        // This layer is the check on the one before it. If the reader took sixteen of 20 values
        // and left four behind, those four would be read as the start of this layer, and its name,
        // slope or group would come out wrong.
        ev::PropVegetationLayer second;
        second.name = Name("after");
        second.maxSlopeDegrees = 12.0f;
        second.collisionGroup = 5;
        second.instances.PushBack(Counting(-3.0f));
        ev::SerializeLayerBase(s, second);
        s.Key("instances");
        ev::Serialize(s, second.instances);
        s.EndArray();
        ev::Ref<ev::VegetationMask> mask;
        foundation::resource::KeyedRef(s, "mask", mask);
        bool visible = true;
        core::KeyedScalar(s, "visible", visible);
    });
}

std::string SeedPath(const std::string& name)
{
    // ENGINE_TEST_DATA_DIR comes from the build. The corpus is reached from its parent folder, so
    // moving either directory breaks the seed test.
    return std::string(ENGINE_TEST_DATA_DIR) + "/../Fuzz/corpus/vegetation_component_records/" + name;
}

} // namespace

TEST(VegetationRecords, AnEmptyComponentWritesTwoEmptyListsANilMaskAndVisible)
{
    // The tests in this suite make this call first, so that any of them can run alone or in any
    // order. In a full run it is repeated within one process, which it has to tolerate.
    ev::RegisterVegetationComponentReflection();
    ev::TerrainVegetationComponent empty;
    const std::string xml = WriteWith(false, [&](core::ISerializer& s) { Payload(s, empty); });
    for (const char* part : {"name=\"proceduralLayers\" count=\"0\"", "name=\"propLayers\" count=\"0\"",
                             "00000000-0000-0000-0000-000000000000", "name=\"visible\""})
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
    EXPECT_NE(xml.find("<bool name=\"visible\">true</bool>"), std::string::npos) << xml;
    for (bool binary : {false, true})
    {
        const std::string bytes = WriteWith(binary, [&](core::ISerializer& s) { Payload(s, empty); });
        // The target starts out filled, so the read has to clear both lists, the mask and the
        // hidden state. With a default component the checks below would hold even if the read did
        // nothing.
        ev::TerrainVegetationComponent read = Filled();
        EXPECT_EQ(ReadWith(bytes, binary, [&](core::ISerializer& s) { Payload(s, read); }), core::ErrorCode::Ok);
        EXPECT_EQ(Stored(read), Stored(empty)) << (binary ? "binary" : "xml");
        EXPECT_TRUE(read.proceduralLayers.IsEmpty());
        EXPECT_TRUE(read.propLayers.IsEmpty());
        EXPECT_TRUE(read.mask.AssetGuid().IsNil());
        EXPECT_TRUE(read.visible);
    }
}

TEST(VegetationRecords, TheCurrentLayoutRoundTripsEveryFieldInBothEncodings)
{
    ev::RegisterVegetationComponentReflection();
    ev::TerrainVegetationComponent c = Filled();
    for (bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        const std::string bytes = WriteWith(binary, [&](core::ISerializer& s) { Payload(s, c); });
        ev::TerrainVegetationComponent read;
        ASSERT_EQ(ReadWith(bytes, binary, [&](core::ISerializer& s) { Payload(s, read); }), core::ErrorCode::Ok);
        // Compares everything the writer stores in one go. The field checks that follow cover what
        // this can't: a field missing from both the writer and the reader would leave these bytes
        // equal.
        EXPECT_EQ(Stored(read), Stored(c));
        ASSERT_EQ(read.proceduralLayers.Size(), 2u);
        ASSERT_EQ(read.propLayers.Size(), 2u);
        for (int i = 0; i < 2; ++i)
        {
            ExpectBaseEqual(c.proceduralLayers[i], read.proceduralLayers[i], true);
            ExpectBaseEqual(c.propLayers[i], read.propLayers[i], true);
            ExpectTransformsEqual(c.propLayers[i].instances, read.propLayers[i].instances);
        }
        EXPECT_EQ(uint8_t(read.proceduralLayers[1].placement), 9) << "kept as stored";
        EXPECT_EQ(read.proceduralLayers[0].splatThreshold, 1.5f);
        EXPECT_EQ(read.proceduralLayers[0].density, -1.0f);
        ASSERT_EQ(read.proceduralLayers[0].materials.Size(), 2u);
        EXPECT_EQ(read.proceduralLayers[0].materials[0].AssetGuid(), core::Guid(0x3a7, 1));
        EXPECT_TRUE(read.proceduralLayers[0].materials[1].AssetGuid().IsNil()) << "a nil entry stays";
        EXPECT_EQ(read.mask.AssetGuid(), core::Guid(0x4a5, 1));
        EXPECT_FALSE(read.visible);
    }
}

TEST(VegetationRecords, VersionOneSplitsItsLayersByPlacement)
{
    ev::RegisterVegetationComponentReflection();
    // Built separately from the layers inside the record. The comparison holds because
    // VersionOneLayers gives the same result on every call.
    const core::Array<ev::legacy::VegetationLayerV1> stored = VersionOneLayers();
    for (bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        const std::string bytes = WriteWith(binary, VersionOneRecord());
        ev::TerrainVegetationComponent read = Filled();
        ASSERT_EQ(ReadWith(bytes, binary, [&](core::ISerializer& s) { Payload(s, read); }), core::ErrorCode::Ok);
        // Placements 0, 3, 4, 3, 7: procedural [first, third, fifth], props [second, fourth].
        ASSERT_EQ(read.proceduralLayers.Size(), 3u);
        ASSERT_EQ(read.propLayers.Size(), 2u);
        // Maps a position in the procedural list back to the old single list: entry 2 was stored
        // fifth, at index 4, with placement 7. `props` below does the same for the other list.
        const int procedural[] = {0, 2, 4};
        const uint8_t placements[] = {0, 4, 7};
        for (int i = 0; i < 3; ++i)
        {
            const ev::ProceduralVegetationLayer& l = read.proceduralLayers[i];
            const ev::legacy::VegetationLayerV1& old = stored[procedural[i]];
            // The old layers do hold collision values in memory, the first one a radius of 0.25
            // and group 41. Passing false requires zeros in the layer read, as version 1 stores
            // none of them.
            ExpectBaseEqual(old, l, false);
            EXPECT_EQ(uint8_t(l.placement), placements[i]);
            EXPECT_EQ(l.splatLayer, old.splatLayer);
            EXPECT_EQ(l.splatThreshold, old.splatThreshold);
            EXPECT_EQ(l.maskPlane, old.maskPlane);
            EXPECT_EQ(l.density, old.density);
            ASSERT_EQ(l.materials.Size(), 1u);
            EXPECT_EQ(l.materials[0].AssetGuid(), old.materials[0].AssetGuid());
        }
        const int props[] = {1, 3};
        for (int i = 0; i < 2; ++i)
        {
            ExpectBaseEqual(stored[props[i]], read.propLayers[i], false);
            ExpectTransformsEqual(stored[props[i]].instances, read.propLayers[i].instances);
        }
        EXPECT_EQ(read.mask.AssetGuid(), core::Guid(0x4a5, 9));
        EXPECT_FALSE(read.visible);
    }

    // The split on its own: list order is kept, procedural transforms go.
    core::Array<ev::legacy::VegetationLayerV1> layers = VersionOneLayers();
    // Starts with two layers of both kinds. Exactly three and two afterwards mean the split
    // replaces the lists; appending would give five and four.
    ev::TerrainVegetationComponent c = Filled();
    ev::legacy::SplitLayers(layers, c);
    ASSERT_EQ(c.proceduralLayers.Size(), 3u);
    ASSERT_EQ(c.propLayers.Size(), 2u);
    EXPECT_EQ(Str(c.proceduralLayers[2].name), "layer 5");
    EXPECT_EQ(Str(c.propLayers[1].name), "layer 4");
    // "layer 4" came from index 3 and so keeps its 3 + 1 transforms. Its collision group was 44
    // before the split and must be 0 after it.
    EXPECT_EQ(c.propLayers[1].instances.Size(), 4u);
    EXPECT_EQ(c.propLayers[1].collisionGroup, 0);
}

TEST(VegetationRecords, VersionsTwoAndThreeReadTheirOwnLayouts)
{
    ev::RegisterVegetationComponentReflection();
    ev::TerrainVegetationComponent c = Filled();
    // Reduces the second layer to one nil slot, the case in which the versions differ: version 2
    // reads a nil material as an empty list, version 3 keeps a list with one nil entry.
    c.proceduralLayers[1].materials.Clear();
    c.proceduralLayers[1].materials.PushBack(ev::Ref<ev::Material>()); // a nil single material
    for (uint32_t version : {2u, 3u})
    {
        for (bool binary : {false, true})
        {
            SCOPED_TRACE(std::string(binary ? "binary" : "xml") + " v" + std::to_string(version));
            const std::string bytes =
                WriteWith(binary, AtVersion(version, [&](core::ISerializer& s) { WriteOldComponent(s, c, version); }));
            // A check on the fixture, not on the reader: the XML form spells out field names, so a
            // collision field that got into the old writer would be found here.
            EXPECT_EQ(bytes.find("collision"), std::string::npos);
            ev::TerrainVegetationComponent read;
            ASSERT_EQ(ReadWith(bytes, binary, [&](core::ISerializer& s) { Payload(s, read); }), core::ErrorCode::Ok);
            ASSERT_EQ(read.proceduralLayers.Size(), 2u);
            ASSERT_EQ(read.propLayers.Size(), 2u);
            for (int i = 0; i < 2; ++i)
            {
                ExpectBaseEqual(c.proceduralLayers[i], read.proceduralLayers[i], false);
                ExpectBaseEqual(c.propLayers[i], read.propLayers[i], false);
                ExpectTransformsEqual(c.propLayers[i].instances, read.propLayers[i].instances);
            }
            EXPECT_EQ(read.proceduralLayers[1].density, c.proceduralLayers[1].density);
            EXPECT_EQ(read.mask.AssetGuid(), c.mask.AssetGuid());
            EXPECT_FALSE(read.visible);
            if (version == 2)
            {
                ASSERT_EQ(read.proceduralLayers[0].materials.Size(), 1u) << "a non-nil material: one entry";
                EXPECT_EQ(read.proceduralLayers[0].materials[0].AssetGuid(), core::Guid(0x3a7, 1));
                EXPECT_TRUE(read.proceduralLayers[1].materials.IsEmpty()) << "a nil material: none";
            }
            else
            {
                EXPECT_EQ(read.proceduralLayers[0].materials.Size(), 2u);
                EXPECT_EQ(read.proceduralLayers[1].materials.Size(), 1u);
            }
            // Written back, it is the current layout.
            EXPECT_NE(WriteWith(false, [&](core::ISerializer& s) { Payload(s, read); }).find("collisionGroup"),
                      std::string::npos);
        }
    }
}

TEST(VegetationRecords, TransformsOfOtherLengthsZeroFillOrPassOverTheRest)
{
    ev::RegisterVegetationComponentReflection();
    for (bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        // One record covers the cases: 3 values give 1, 2, 3 and thirteen zeros, 0 values give all
        // zeros, 20 values keep 1 to 16 and pass over 17 to 20, and 16 values are the normal
        // length.
        const std::string bytes = WriteWith(binary, PropWithInnerCounts({3, 0, 20, 16}));
        ev::TerrainVegetationComponent read;
        ASSERT_EQ(ReadWith(bytes, binary, [&](core::ISerializer& s) { Payload(s, read); }), core::ErrorCode::Ok);
        ASSERT_EQ(read.propLayers.Size(), 2u);
        const core::Array<core::Float4x4>& t = read.propLayers[0].instances;
        ASSERT_EQ(t.Size(), 4u);
        for (int k = 0; k < 16; ++k)
        {
            EXPECT_EQ(t[0].m[k / 4][k % 4], k < 3 ? float(k + 1) : 0.0f) << "short: zero-filled, not identity " << k;
            EXPECT_EQ(t[1].m[k / 4][k % 4], 0.0f) << "empty: all zero " << k;
            EXPECT_EQ(t[2].m[k / 4][k % 4], float(k + 1)) << "long: the first sixteen " << k;
            EXPECT_EQ(t[3].m[k / 4][k % 4], float(k + 1)) << k;
        }
        // The layer after the long transform reads intact.
        const ev::PropVegetationLayer& after = read.propLayers[1];
        EXPECT_EQ(Str(after.name), "after");
        EXPECT_EQ(after.maxSlopeDegrees, 12.0f);
        EXPECT_EQ(after.collisionGroup, 5);
        core::Array<core::Float4x4> expected;
        expected.PushBack(Counting(-3.0f));
        ExpectTransformsEqual(expected, after.instances);
        EXPECT_TRUE(read.visible);
    }
}

TEST(VegetationRecords, ANewerVersionIsSkippedAndTheNextRecordReadsIntact)
{
    ev::RegisterVegetationComponentReflection();
    ev::TerrainVegetationComponent next = Filled();
    // Version 5 in a layout this reader does not know: here the current keys behind a leading value.
    Visit newer = AtVersion(5, [](core::ISerializer& s) {
        // The extra leading value shifts everything behind it. A reader that ignored the version
        // and tried the current layout would take this number for the start of the first list.
        uint32_t future = 0xdeadbeef;
        core::KeyedScalar(s, "future", future);
        ev::TerrainVegetationComponent other = Filled();
        ev::Serialize(s, other);
    });
    core::MemoryStream stream(core::DefaultAllocator());
    {
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        // Both records are written in a framed region of their own. That marks where the first one
        // ends, so the reader can get past a body it doesn't understand.
        writer.BeginFramedRegion();
        newer(writer);
        writer.EndFramedRegion();
        writer.BeginFramedRegion();
        Payload(writer, next);
        writer.EndFramedRegion();
        ASSERT_TRUE(writer.IsOk());
    }
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::BinarySerializer reader(stream, core::SerializeMode::Read);
    ev::TerrainVegetationComponent skipped;
    reader.BeginFramedRegion();
    Payload(reader, skipped);
    // Closing the region takes the reader to the end of the first frame although its body was not
    // read. The second record can only be read from the right place because of this.
    reader.EndFramedRegion();
    EXPECT_EQ(reader.GetStatus(), core::ErrorCode::NotSupported);
    // Stored takes a non-const reference, to which a temporary can't bind. Dereferencing the
    // unique_ptr gives an lvalue, and the pointer lives until the end of the statement.
    EXPECT_EQ(Stored(skipped), Stored(*std::make_unique<ev::TerrainVegetationComponent>())) << "defaults kept";
    // The NotSupported status stays on the reader until it is cleared. Without this call the IsOk
    // check after the second record would still see the first one's failure.
    reader.Restart();
    ev::TerrainVegetationComponent read;
    reader.BeginFramedRegion();
    Payload(reader, read);
    reader.EndFramedRegion();
    EXPECT_TRUE(reader.IsOk());
    EXPECT_EQ(Stored(read), Stored(next));

    // The keyed form skips it too: nothing of it lands in the component.
    const std::string xml = WriteWith(false, newer);
    ev::TerrainVegetationComponent keyed;
    EXPECT_EQ(ReadWith(xml, false, [&](core::ISerializer& s) { Payload(s, keyed); }), core::ErrorCode::NotSupported);
    EXPECT_TRUE(keyed.proceduralLayers.IsEmpty());
    EXPECT_TRUE(keyed.visible);
}

TEST(VegetationRecords, AReadKeepsTheMaskBindingOnlyForTheSameGuidAndLeavesLayersUnbound)
{
    ev::RegisterVegetationComponentReflection();
    // Both objects are held outside the loops, so they outlive the components bound to them, and a
    // null Get() after a read means the reference was dropped, not that the object went away.
    core::RefPtr<ev::VegetationMask> mask = core::MakeRef<ev::VegetationMask>(core::DefaultAllocator());
    core::RefPtr<ev::StaticMesh> mesh = core::MakeRef<ev::StaticMesh>(core::DefaultAllocator());
    ev::TerrainVegetationComponent source = Filled();
    for (bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        const std::string bytes = WriteWith(binary, [&](core::ISerializer& s) { Payload(s, source); });
        for (bool same : {true, false})
        {
            ev::TerrainVegetationComponent over = Filled();
            // Filled already has the Guid of the record, 1, so only the other case needs a change,
            // to 2. The object is bound afterwards so that the binding is in place under that Guid
            // when the read begins.
            if (!same)
                over.mask.SetAssetGuid(core::Guid(0x4a5, 2));
            over.mask.SetDirect(mask);
            // These meshes have the same Guids as the ones in the record, since both components
            // come from Filled. The binding is lost all the same because the read builds new
            // layers, which is where layers differ from the mask.
            for (ev::ProceduralVegetationLayer& l : over.proceduralLayers)
                l.mesh.SetDirect(mesh);
            ASSERT_EQ(ReadWith(bytes, binary, [&](core::ISerializer& s) { Payload(s, over); }),
                      core::ErrorCode::Ok);
            EXPECT_EQ(over.mask.AssetGuid(), core::Guid(0x4a5, 1));
            EXPECT_EQ(over.mask.Get(), same ? mask.Get() : nullptr) << (same ? "same Guid" : "new Guid");
            for (const ev::ProceduralVegetationLayer& l : over.proceduralLayers)
            {
                EXPECT_EQ(l.mesh.Get(), nullptr) << "a layer read is a fresh layer";
                EXPECT_EQ(l.mesh.Handle().Get(), nullptr);
            }
        }
    }
}

TEST(VegetationRecords, StoredCountsBeyondTheirCapsOrTheBytesLeftFailTheRecord)
{
    ev::RegisterVegetationComponentReflection();
    struct Case
    {
        // `what` is more than a label: the loop below searches it for "layers" to decide on an
        // extra check, so renaming a case can change what is tested. `xmlToo` is false for the
        // hand-made counts, which depend on how many bytes follow them.
        const char* what;
        Visit write;
        bool xmlToo;
    };
    // A list of `count` layers, each with `materials` material slots and `instances` transforms.
    auto real = [](uint32_t layers, uint32_t materials, uint32_t instances) {
        // Captures by value, as the parameters are gone when the function runs. Writing is
        // expected to succeed even with 257 layers or 65 materials; the limits are enforced on
        // reading.
        return [=](core::ISerializer& s) {
            ev::TerrainVegetationComponent c;
            for (uint32_t i = 0; i < layers; ++i)
            {
                ev::PropVegetationLayer l;
                for (uint32_t m = 0; m < materials; ++m)
                    l.materials.PushBack(ev::Ref<ev::Material>(core::Guid(1, m + 1)));
                for (uint32_t t = 0; t < instances; ++t)
                    l.instances.PushBack(core::Float4x4());
                c.propLayers.PushBack(std::move(l));
            }
            Payload(s, c);
        };
    };
    // A claimed count at the named array with `padding` bytes behind it: the binary reader itself
    // refuses a count above the bytes left, so these counts fit the bytes but their elements do not.
    auto claimed = [](const char* where, uint32_t count, uint32_t padding) {
        return AtVersion(4, [=](core::ISerializer& s) {
            uint32_t none = 0;
            s.Key("proceduralLayers");
            // `where` picks the array that gets the false count. For "layers" it is the first
            // list, and the record stops there. Otherwise that list is written empty and one prop
            // layer follows, up to the chosen array. An array with a false count is left open, as
            // its elements don't exist.
            uint32_t n = std::string(where) == "layers" ? count : none;
            s.BeginArray(n);
            if (std::string(where) != "layers")
            {
                uint32_t one = 1;
                s.EndArray();
                s.Key("propLayers");
                s.BeginArray(one);
                ev::PropVegetationLayer l;
                core::KeyedText(s, "name", l.name);
                foundation::resource::KeyedRef(s, "mesh", l.mesh);
                s.Key("materials");
                uint32_t m = std::string(where) == "materials" ? count : 0;
                s.BeginArray(m);
                if (std::string(where) != "materials")
                {
                    // From here the fields repeat the current layer layout up to the transforms.
                    // Order and types must stay in step with SerializeLayerBase; otherwise the
                    // reader would fail earlier, on a shifted field, and the case would no longer
                    // test the count.
                    s.EndArray();
                    KeyedFloat2(s, "scaleRange", l.scaleRange);
                    core::KeyedScalar(s, "maxSlopeDegrees", l.maxSlopeDegrees);
                    KeyedFloat2(s, "heightRange", l.heightRange);
                    core::KeyedScalar(s, "alignToNormal", l.alignToNormal);
                    core::KeyedScalar(s, "fadeStart", l.fadeStart);
                    core::KeyedScalar(s, "fadeEnd", l.fadeEnd);
                    core::KeyedScalar(s, "castShadows", l.castShadows);
                    core::KeyedScalar(s, "maxInstancesPerChunk", l.maxInstancesPerChunk);
                    core::KeyedScalar(s, "visible", l.visible);
                    core::KeyedScalar(s, "collisionRadius", l.collisionRadius);
                    core::KeyedScalar(s, "collisionHeight", l.collisionHeight);
                    core::KeyedScalar(s, "collisionGroup", l.collisionGroup);
                    s.Key("instances");
                    // For "inner" the list holds one transform, and it is that transform's own
                    // value count that is false. For "instances" the list itself carries the
                    // count.
                    uint32_t t = std::string(where) == "instances" ? count : 1;
                    s.BeginArray(t);
                    if (std::string(where) == "inner")
                    {
                        uint32_t inner = count;
                        s.BeginArray(inner);
                    }
                }
            }
            std::vector<uint8_t> pad(padding, 0);
            s.Blob(pad.data(), pad.size());
        });
    };
    // The claimed counts lie below the padding behind them, so the plain bytes-left check lets
    // them through: 65537 against 70000, or 200 against 1000. The elements still can't fit: 200
    // layers would have five bytes apiece, and 30000 floats need 120000 bytes. The 200 layers and
    // 60 materials are also under the limits of 256 and 64, so these two cases fail for want of
    // bytes and not because of a cap.
    const Case cases[] = {
        {"257 layers", real(257, 0, 0), true},
        {"65 materials", real(1, 65, 0), true},
        {"65537 transforms", claimed("instances", 65537, 70000), false},
        {"layers beyond the bytes", claimed("layers", 200, 1000), false},
        {"materials beyond the bytes", claimed("materials", 60, 500), false},
        {"transforms beyond the bytes", claimed("instances", 60000, 70000), false},
        {"transform values beyond the bytes", claimed("inner", 30000, 70000), false},
    };
    for (const Case& c : cases)
    {
        for (bool binary : {true, false})
        {
            if (!binary && !c.xmlToo)
                continue;
            SCOPED_TRACE(std::string(c.what) + (binary ? " binary" : " xml"));
            const std::string bytes = WriteWith(binary, c.write);
            ev::TerrainVegetationComponent read = Filled();
            EXPECT_EQ(ReadWith(bytes, binary, [&](core::ISerializer& s) { Payload(s, read); }),
                      core::ErrorCode::InvalidArgument);
            // When a layer list is refused, both lists must be empty, although the target was
            // filled before the read. The other cases only check the error code.
            if (std::string(c.what).find("layers") != std::string::npos)
            {
                EXPECT_TRUE(read.proceduralLayers.IsEmpty() && read.propLayers.IsEmpty());
            }
        }
    }
    // At the caps the record reads.
    const std::string bytes = WriteWith(true, real(256, 64, 1));
    ev::TerrainVegetationComponent read;
    EXPECT_EQ(ReadWith(bytes, true, [&](core::ISerializer& s) { Payload(s, read); }), core::ErrorCode::Ok);
    // 256 layers and 64 materials are one below the refused 257 and 65, so together the cases pin
    // both limits exactly.
    EXPECT_EQ(read.propLayers.Size(), 256u);
    EXPECT_EQ(read.propLayers[255].materials.Size(), 64u);
}

// The replay corpus of the record fuzz target: what the writer writes (empty and filled), the
// version-1 fixture and version-2 and -3 records, each file a selector byte and the payload
// (binary | 7 << 1: the payload carries its own version header). They stay what the code writes;
// ENGINE_WRITE_VEGETATION_SEEDS=1 rewrites them after a deliberate format change.
TEST(VegetationRecords, FuzzSeedsAreTheRecordsTheCodeWrites)
{
    ev::RegisterVegetationComponentReflection();
    // Only the presence of the variable counts; setting it to 0 also turns rewriting on.
    const bool rewrite = std::getenv("ENGINE_WRITE_VEGETATION_SEEDS") != nullptr;
    ev::TerrainVegetationComponent empty;
    ev::TerrainVegetationComponent filled = Filled();
    struct Seed
    {
        const char* name;
        Visit write;
    };
    // The lambdas refer to `empty` and `filled` above, which live as long as the table. A change
    // to a helper that feeds this table, such as FillBase, Counting or VersionOneLayers, alters
    // the expected bytes and makes the stored files differ.
    const Seed seeds[] = {
        {"empty", [&](core::ISerializer& s) { Payload(s, empty); }},
        {"filled", [&](core::ISerializer& s) { Payload(s, filled); }},
        {"v1-split", VersionOneRecord()},
        {"v2", AtVersion(2, [&](core::ISerializer& s) { WriteOldComponent(s, filled, 2); })},
        {"v3", AtVersion(3, [&](core::ISerializer& s) { WriteOldComponent(s, filled, 3); })},
        {"long-transform", PropWithInnerCounts({3, 0, 20})},
    };
    for (const Seed& seed : seeds)
    {
        for (bool binary : {false, true})
        {
            const std::string name = std::string(seed.name) + (binary ? ".bin" : ".xml");
            // The selector byte comes to 14 for XML and 15 for binary: 7 shifted left by one, with
            // the lowest bit naming the encoding.
            const std::string bytes = std::string(1, char(7 << 1 | (binary ? 1 : 0))) + WriteWith(binary, seed.write);
            if (rewrite)
            {
                std::ofstream(SeedPath(name), std::ios::binary) << bytes;
                // A rewriting run compares nothing, so it takes a second run without the variable
                // to check the files.
                continue;
            }
            // Opened in binary mode, as for writing, so that no platform converts line ends and
            // the comparison is byte for byte. The checks are EXPECTs, so one stale or absent file
            // doesn't hide the state of the others.
            std::ifstream in(SeedPath(name), std::ios::binary);
            EXPECT_TRUE(in.good()) << name;
            EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), bytes)
                << name;
        }
    }
}
