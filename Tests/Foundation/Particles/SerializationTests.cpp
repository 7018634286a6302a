/*
 * Checks that particle value types survive a round trip through the XML and the binary serializer,
 * and pins the layout of both forms. A lambda that serializes some values goes to WriteXml or
 * WriteBinary to get the stored text or bytes, and then to ReadXml or ReadBinary to fill values
 * from them. The first two tests share one populated record and compare it field by field after
 * reading. The later ones cover empty curves, reads into a longer curve and stored key counts
 * outside the slots.
 */
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Particles/Shapes.h"
#include "Foundation/Particles/Types.h"
#include "Foundation/Xml/Document.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

using namespace foundation;
using core::Float2;
using core::Float3;
using core::Float4;
using core::ScalarKind;
using particles::EmissionShape;
using particles::EmissionShapeType;
using particles::ParticleCurveColor;
using particles::ParticleCurveFloat;
using particles::ParticleCurveFloat2;
using particles::RangeColor;
using particles::RangeFloat;

namespace {

// What a particle module record looks like around its values: its own "type" entry first, then
// the fields under their names, which the flat forms supersede.
struct ModuleRecord
{
    uint8_t moduleType = 0;
    RangeFloat speed;
    RangeFloat size;
    ParticleCurveFloat curve;
    RangeColor tint;
    EmissionShape shape;
};

// Serves both directions: the serializer's mode decides whether r is stored or filled, so r is a
// mutable reference even when writing. The order of the calls is the binary layout, and moving one
// changes the bytes compared with the golden file. Each Key call is followed by a value that sets
// its own first key, such as "min" or "keyCount", and that one ends up in the XML.
void SerializeModuleRecord(core::ISerializer& s, ModuleRecord& r)
{
    core::KeyedScalar(s, "type", r.moduleType);
    s.Key("speed");
    particles::Serialize(s, r.speed);
    s.Key("size");
    particles::Serialize(s, r.size);
    s.Key("curve");
    particles::Serialize(s, r.curve);
    s.Key("tint");
    particles::Serialize(s, r.tint);
    particles::Serialize(s, "shape", r.shape);
}

// Min and max, the keys and the colour channels all hold different values, so a swap shows up in
// the comparison. The size range runs from 0.25 down to -4, which shows that a reversed range is
// stored as it is and not sorted.
ModuleRecord MakeModuleRecord()
{
    ModuleRecord r;
    r.moduleType = 7;
    r.speed = {1.5f, 2.5f};
    r.size = {0.25f, -4.0f};
    r.curve.AddKey(0.0f, 1.0f, 0.5f, -0.5f);
    r.curve.AddKey(0.5f, 2.0f, 0.0f, 0.0f);
    r.curve.AddKey(1.0f, 0.125f, 3.0f, 4.0f);
    r.tint = {Float4(0.1f, 0.2f, 0.3f, 0.4f), Float4(0.5f, 0.6f, 0.7f, 0.8f)};
    r.shape = EmissionShape::Cone(2.0f, 0.5f);
    r.shape.extents = Float3(1.0f, 2.0f, 3.0f);
    r.shape.arc = 0.75f;
    r.shape.emitFromShell = true;
    return r;
}

void ExpectSameRecord(const ModuleRecord& a, const ModuleRecord& b)
{
    EXPECT_EQ(a.moduleType, b.moduleType);
    EXPECT_EQ(a.speed.min, b.speed.min);
    EXPECT_EQ(a.speed.max, b.speed.max);
    EXPECT_EQ(a.size.min, b.size.min);
    EXPECT_EQ(a.size.max, b.size.max);
    // A failed ASSERT leaves only this helper, and the calling test goes on. It has to precede the
    // loop, which indexes both key arrays by a's count.
    ASSERT_EQ(a.curve.keyCount, b.curve.keyCount);
    for (int k = 0; k < a.curve.keyCount; ++k)
    {
        EXPECT_EQ(a.curve.keys[k].time, b.curve.keys[k].time) << k;
        EXPECT_EQ(a.curve.keys[k].value, b.curve.keys[k].value) << k;
        EXPECT_EQ(a.curve.keys[k].tangentIn, b.curve.keys[k].tangentIn) << k;
        EXPECT_EQ(a.curve.keys[k].tangentOut, b.curve.keys[k].tangentOut) << k;
    }
    EXPECT_EQ(a.tint.min, b.tint.min);
    EXPECT_EQ(a.tint.max, b.tint.max);
    EXPECT_EQ(a.shape.type, b.shape.type);
    EXPECT_EQ(a.shape.radius, b.shape.radius);
    EXPECT_EQ(a.shape.extents, b.shape.extents);
    EXPECT_EQ(a.shape.angle, b.shape.angle);
    EXPECT_EQ(a.shape.arc, b.shape.arc);
    EXPECT_EQ(a.shape.emitFromShell, b.shape.emitFromShell);
}

// Runs visit against a fresh writer and returns the document as plain chars. The check inside is
// an EXPECT because the fatal ASSERT forms need a function returning void, so after a failed write
// the caller still gets a string.
template <typename Visit>
std::string WriteXml(Visit&& visit)
{
    xml::XmlSerializer writer(core::DefaultAllocator());
    visit(writer);
    EXPECT_TRUE(writer.IsOk());
    xml::XmlString out;
    writer.GetOutput(out);
    return std::string(reinterpret_cast<const char*>(out.GetView().Data()), out.GetView().Size());
}

// Reads `text` through `visit`; false (with the reason) when the serializer failed.
template <typename Visit>
::testing::AssertionResult ReadXml(const std::string& text, Visit&& visit)
{
    xml::XmlDocument document;
    if (document.Parse(xml::XmlStringView(reinterpret_cast<const char8_t*>(text.data()), text.size())) !=
        xml::XmlStatus::Ok)
        return ::testing::AssertionFailure() << "no XML: " << text;
    xml::XmlSerializer reader(document);
    visit(reader);
    if (reader.IsOk())
        return ::testing::AssertionSuccess();
    core::String message;
    reader.DescribeFailure(message);
    return ::testing::AssertionFailure() << std::string(reinterpret_cast<const char*>(message.GetView().Data()),
                                                        message.GetView().Size());
}

template <typename Visit>
std::string WriteBinary(Visit&& visit)
{
    core::MemoryStream stream(core::DefaultAllocator());
    {
        // The writer has its own block, so it is destroyed before the stream's bytes are taken.
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        visit(writer);
        EXPECT_TRUE(writer.IsOk());
    }
    const core::Span<const uint8_t> bytes = stream.Bytes();
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

template <typename Visit>
bool ReadBinary(const std::string& bytes, Visit&& visit)
{
    core::MemoryStream stream(core::DefaultAllocator());
    stream.Write(bytes.data(), int64_t(bytes.size()));
    // After the write the position stands behind the last byte; without going back to the start
    // the reader would find nothing to read.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::BinarySerializer reader(stream, core::SerializeMode::Read);
    visit(reader);
    return reader.IsOk();
}

// Every name attribute of the written document, in document order.
std::vector<std::string> EntryNames(const std::string& text)
{
    std::vector<std::string> names;
    const std::regex name("name=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), name); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}

std::string GoldenPath() { return std::string(ENGINE_TEST_DATA_DIR) + "/Foundation/Particles/Golden/values.bin"; }

// The golden's bytes; with ENGINE_WRITE_PARTICLE_GOLDENS set, `actual` is written over it first
// (make_goldens.sh beside this file does that).
std::string ReadGolden(const std::string& actual)
{
    // Being set is enough: getenv returns non-null for an empty value too. The output stream
    // closes at the end of this block, so the read below sees the new bytes and the caller
    // compares its own output with itself.
    if (std::getenv("ENGINE_WRITE_PARTICLE_GOLDENS"))
    {
        std::ofstream out(GoldenPath(), std::ios::binary | std::ios::trunc);
        out.write(actual.data(), std::streamsize(actual.size()));
    }
    // A file that cannot be opened gives an empty string and no error here; the size checks in the
    // caller then fail.
    std::ifstream in(GoldenPath(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

TEST(ParticleValueForms, XmlStoresFlatEntriesWithoutFieldNamesAndReadsBack)
{
    ModuleRecord written = MakeModuleRecord();
    const std::string text = WriteXml([&](core::ISerializer& s) { SerializeModuleRecord(s, written); });

    const std::vector<std::string> key = {"key", "t", "v", "in", "out"};
    // Six names come before the keys, 3 x 5 from the keys and 19 after them, 40 in all. Comparing
    // the whole sequence catches a missing, extra or reordered entry.
    std::vector<std::string> expected = {"type", "min", "max", "min", "max", "keyCount"};
    for (int k = 0; k < 3; ++k)
        expected.insert(expected.end(), key.begin(), key.end());
    const std::vector<std::string> tail = {"min", "x",      "y", "z", "w", "max",   "x",   "y",    "z", "w",
                                           "type", "radius", "extents", "x", "y", "z", "angle", "arc", "shell"};
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(EntryNames(text), expected) << text;
    for (const char* field : {"speed", "size", "curve", "tint", "shape"})
        EXPECT_EQ(text.find(field), std::string::npos) << field;

    ModuleRecord back;
    // Starting from a sphere of radius 9 makes sure that type and radius come from the text and
    // not from what back already held.
    back.shape = EmissionShape::Sphere(9.0f, false);
    ASSERT_TRUE(ReadXml(text, [&](core::ISerializer& s) { SerializeModuleRecord(s, back); }));
    ExpectSameRecord(back, written);
}

TEST(ParticleValueForms, BinaryFormMatchesTheGoldenAndReadsBack)
{
    ModuleRecord written = MakeModuleRecord();
    const std::string bytes = WriteBinary([&](core::ISerializer& s) { SerializeModuleRecord(s, written); });
    // type u8; two ranges 4 x f32; keyCount i32 + 3 keys x 4 f32; colour range 8 f32; shape u8 + 6 f32
    // + bool.
    EXPECT_EQ(bytes.size(), 1u + 16u + 4u + 48u + 32u + 1u + 24u + 1u);
    const std::string golden = ReadGolden(bytes);
    EXPECT_EQ(golden.size(), bytes.size());
    EXPECT_TRUE(golden == bytes) << "the binary form differs from Golden/values.bin";

    // Spot checks that the golden holds the values in field order, little-endian.
    ASSERT_GE(golden.size(), 25u);
    float speedMin = 0.0f;
    int32_t keyCount = 0;
    // speed.min follows the one-byte type at offset 1, and keyCount follows the four range floats
    // at 1 + 16 = 17. Neither offset is a multiple of 4, so the values are copied out and not read
    // through a cast pointer.
    std::memcpy(&speedMin, golden.data() + 1, 4);
    std::memcpy(&keyCount, golden.data() + 17, 4);
    EXPECT_EQ(uint8_t(golden[0]), 7);
    EXPECT_EQ(speedMin, 1.5f);
    EXPECT_EQ(keyCount, 3);
    EXPECT_EQ(uint8_t(golden[1 + 16 + 4 + 48 + 32]), uint8_t(EmissionShapeType::Cone));

    ModuleRecord back;
    // Reads the stored file and not the bytes just written, so the reader is held to the layout on
    // disk even if writer and reader change together.
    ASSERT_TRUE(ReadBinary(golden, [&](core::ISerializer& s) { SerializeModuleRecord(s, back); }));
    ExpectSameRecord(back, written);
}

TEST(ParticleValueForms, EmptyCurvesAndTheOtherCurveForms)
{
    ParticleCurveFloat empty;
    const std::string emptyText = WriteXml([&](core::ISerializer& s) {
        s.Key("curve");
        particles::Serialize(s, empty);
    });
    EXPECT_EQ(EntryNames(emptyText), std::vector<std::string>{"keyCount"});

    ParticleCurveFloat2 f2 = ParticleCurveFloat2::Linear(Float2(1.0f, 2.0f), Float2(3.0f, 4.0f));
    f2.tangentsIn[1] = Float2(5.0f, 6.0f);
    ParticleCurveColor color = ParticleCurveColor::FadeAlpha(Float4(1.0f, 0.5f, 0.25f, 1.0f), 0.5f);
    particles::RangeFloat2 range2{Float2(1.0f, 2.0f), Float2(3.0f, 4.0f)};
    // Captures by reference, so the same lambda writes the filled values now and, once they are
    // reset below, reads into the same objects. The order of the three values is thereby equal on
    // both sides.
    auto visit = [&](core::ISerializer& s) {
        particles::Serialize(s, f2);
        particles::Serialize(s, color);
        particles::Serialize(s, range2);
    };
    const std::string text = WriteXml(visit);
    std::vector<std::string> expected = {"keyCount"};
    for (int k = 0; k < 2; ++k)
        expected.insert(expected.end(), {"key", "t", "v", "x", "y", "in", "x", "y", "out", "x", "y"});
    expected.push_back("keyCount");
    for (int k = 0; k < 3; ++k)
        expected.insert(expected.end(), {"key", "t", "c", "x", "y", "z", "w"});
    expected.insert(expected.end(), {"min", "x", "y", "max", "x", "y"});
    EXPECT_EQ(EntryNames(text), expected) << text;

    const ParticleCurveFloat2 f2Written = f2;
    const ParticleCurveColor colorWritten = color;
    f2 = ParticleCurveFloat2();
    color = ParticleCurveColor();
    range2 = particles::RangeFloat2();
    ASSERT_TRUE(ReadXml(text, visit));
    ASSERT_EQ(f2.keyCount, 2);
    EXPECT_EQ(f2.values[1], f2Written.values[1]);
    EXPECT_EQ(f2.tangentsIn[1], Float2(5.0f, 6.0f));
    ASSERT_EQ(color.keyCount, 3);
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(color.keys[k].time, colorWritten.keys[k].time);
        EXPECT_EQ(color.keys[k].color, colorWritten.keys[k].color);
    }
    EXPECT_EQ(range2.max, Float2(3.0f, 4.0f));

    // The same in binary.
    const std::string bytes = WriteBinary(visit);
    // A Float2 key takes 4 + 3 x 8 = 28 bytes, a colour key 4 + 16 = 20 and the range 16; with the
    // two counts that makes 140.
    EXPECT_EQ(bytes.size(), 4u + 2u * 28u + 4u + 3u * 20u + 16u);
    f2 = ParticleCurveFloat2();
    color = ParticleCurveColor();
    ASSERT_TRUE(ReadBinary(bytes, visit));
    EXPECT_EQ(f2.tangentsIn[1], Float2(5.0f, 6.0f));
    EXPECT_EQ(color.keys[2].color, colorWritten.keys[2].color);
}

TEST(ParticleValueForms, AShorterReadLeavesTheSlotsAboveAsTheyWere)
{
    ParticleCurveFloat two = ParticleCurveFloat::Linear(5.0f, 6.0f);
    ParticleCurveFloat five;
    for (int k = 0; k < 5; ++k)
        five.AddKey(float(k), float(10 + k), 0.0f, 0.0f);
    const ParticleCurveFloat before = five;

    // Both forms must behave alike: the count drops from five to two, slots 0 and 1 take the
    // values 5 and 6, and slots 2 to 4, now beyond the count, keep times 2 to 4 and values 12 to
    // 14.
    for (bool binary : {false, true})
    {
        ParticleCurveFloat target = before;
        auto visitTwo = [&](core::ISerializer& s) { particles::Serialize(s, two); };
        auto visitTarget = [&](core::ISerializer& s) { particles::Serialize(s, target); };
        if (binary)
            ASSERT_TRUE(ReadBinary(WriteBinary(visitTwo), visitTarget));
        else
            ASSERT_TRUE(ReadXml(WriteXml(visitTwo), visitTarget));
        EXPECT_EQ(target.keyCount, 2);
        EXPECT_EQ(target.keys[0].value, 5.0f);
        EXPECT_EQ(target.keys[1].value, 6.0f);
        for (int k = 2; k < 5; ++k)
        {
            EXPECT_EQ(target.keys[k].time, before.keys[k].time) << k;
            EXPECT_EQ(target.keys[k].value, before.keys[k].value) << k;
        }
    }
}

TEST(ParticleValueForms, StoredCountsOutsideTheSlotsAreClampedOnReading)
{
    // A hand-made file: a count of 100 followed by eight keys, and a count of -5 with one key.
    auto keys = [](int count, int stored) {
        // count is how many key entries are written and stored is the number the file claims, so
        // keys(8, 100) claims 92 more than it holds.
        std::string text = "<root>\n\t<i32 name=\"keyCount\">" + std::to_string(stored) + "</i32>\n";
        for (int k = 0; k < count; ++k)
            text += "\t<object name=\"key\"><f32 name=\"t\">" + std::to_string(k) + "</f32><f32 name=\"v\">" +
                    std::to_string(k * 2) + "</f32><f32 name=\"in\">0</f32><f32 name=\"out\">0</f32></object>\n";
        return text + "</root>";
    };
    ParticleCurveFloat eight;
    for (int k = 0; k < 8; ++k)
        eight.AddKey(float(k), float(k * 2), 0.0f, 0.0f);

    ParticleCurveFloat over;
    ASSERT_TRUE(ReadXml(keys(8, 100), [&](core::ISerializer& s) { particles::Serialize(s, over); }));
    EXPECT_EQ(over.keyCount, 8);
    for (float t : {-1.0f, 0.5f, 3.25f, 7.0f, 9.0f})
        EXPECT_EQ(over.Evaluate(t), eight.Evaluate(t)) << t;
    EXPECT_FALSE(over.AddKey(0.5f, 1.0f, 0.0f, 0.0f));

    // Starts with eight keys, so a count of 0 afterwards has to come from clamping the stored -5.
    ParticleCurveFloat under = eight;
    ASSERT_TRUE(ReadXml(keys(1, -5), [&](core::ISerializer& s) { particles::Serialize(s, under); }));
    EXPECT_EQ(under.keyCount, 0);
    EXPECT_EQ(under.Evaluate(0.5f), 0.0f);

    // The writer never stores a count its reader would read differently.
    ParticleCurveFloat raw = eight;
    // There are eight slots, yet keyCount is a plain field that can be set past them. The writer
    // must limit it to 8 and store 4 + 8 x 16 = 132 bytes; 100 keys would take 1604.
    raw.keyCount = 100;
    const std::string bytes = WriteBinary([&](core::ISerializer& s) { particles::Serialize(s, raw); });
    int32_t stored = 0;
    ASSERT_EQ(bytes.size(), 4u + 8u * 16u);
    std::memcpy(&stored, bytes.data(), 4);
    EXPECT_EQ(stored, 8);

    // A binary count of 100 with only eight keys present reads eight and stops.
    ParticleCurveFloat fromBinary;
    std::string crafted = bytes;
    const int32_t hundred = 100;
    // Replaces just the count in the first four bytes. A reader that followed it would look for 92
    // keys past the end of the data, so the limit has to apply before the keys are read.
    std::memcpy(crafted.data(), &hundred, 4);
    EXPECT_TRUE(ReadBinary(crafted, [&](core::ISerializer& s) { particles::Serialize(s, fromBinary); }));
    EXPECT_EQ(fromBinary.keyCount, 8);
    EXPECT_EQ(fromBinary.Evaluate(3.25f), eight.Evaluate(3.25f));
}
