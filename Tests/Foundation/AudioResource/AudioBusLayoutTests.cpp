/*
 * Writes bus layouts into memory streams and reads them back, in binary and in XML, to pin down
 * what the record keeps. Write and Read choose the serializer by a flag and call the same
 * Serialize method in both directions, and Sample supplies a layout with non-default values. One
 * test compares fields and then bytes after a round trip. The other feeds handwritten XML whose
 * counts are smaller than the layout or far larger than the stored data.
 */
#include "Foundation/AudioResource/AudioBusLayoutResource.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <gtest/gtest.h>

#include <string>

using namespace foundation;
using audio::AudioBusLayoutSource;

namespace {

// Flush comes before the bytes are taken, and both it and the serializer's status are checked. A
// failure is recorded by EXPECT, but whatever bytes exist are still returned.
std::string Write(AudioBusLayoutSource& layout, bool binary)
{
    core::MemoryStream stream(core::DefaultAllocator());
    core::UniquePtr<core::SerializerContext> context =
        (binary ? core::BinarySerializerFactory() : xml::XmlSerializerFactory())(stream, core::SerializeMode::Write);
    layout.Serialize(*context->GetSerializer());
    EXPECT_TRUE(context->GetSerializer()->IsOk());
    EXPECT_TRUE(context->Flush(stream).IsOk());
    const auto bytes = stream.Bytes();
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

// Returns the serializer's verdict instead of asserting it, since one caller expects the read to
// fail. The layout may then be partly filled.
bool Read(const std::string& bytes, bool binary, AudioBusLayoutSource& layout)
{
    core::MemoryStream stream(core::DefaultAllocator());
    stream.Write(bytes.data(), int64_t(bytes.size()));
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::UniquePtr<core::SerializerContext> context =
        (binary ? core::BinarySerializerFactory() : xml::XmlSerializerFactory())(stream, core::SerializeMode::Read);
    layout.Serialize(*context->GetSerializer());
    return context->GetSerializer()->IsOk();
}

// Touches three different fixed buses and two custom ones, so a value stored under the wrong index
// would show up in the checks.
AudioBusLayoutSource Sample()
{
    AudioBusLayoutSource layout;
    layout.buses[1].volume = 0.5f;
    layout.buses[3].muted = true;
    audio::AudioBusEffectDesc lowPass;
    lowPass.kind = 1;
    lowPass.frequencyHz = 800.0f;
    layout.buses[2].effects.PushBack(lowPass);
    audio::AudioNamedBus footsteps;
    footsteps.name = core::String(u8"Footsteps");
    footsteps.settings.volume = 0.75f;
    // A default effect: the round trip later expects its wetLevel to be 0.4, a value nobody sets
    // here.
    footsteps.settings.effects.PushBack(audio::AudioBusEffectDesc{});
    layout.customBuses.PushBack(footsteps);
    audio::AudioNamedBus gravel;
    gravel.name = core::String(u8"Gravel");
    // The parent is given by name, and refers to the custom bus added just before.
    gravel.parent = core::String(u8"Footsteps");
    layout.customBuses.PushBack(gravel);
    return layout;
}

} // namespace

TEST(AudioBusLayoutSource, RoundTripsInBothEncodings)
{
    for (const bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        AudioBusLayoutSource layout = Sample();
        const std::string bytes = Write(layout, binary);
        AudioBusLayoutSource back;
        back.customBuses.PushBack(audio::AudioNamedBus{}); // a read replaces what was there
        ASSERT_TRUE(Read(bytes, binary, back));
        EXPECT_FLOAT_EQ(back.buses[1].volume, 0.5f);
        EXPECT_TRUE(back.buses[3].muted);
        ASSERT_EQ(back.buses[2].effects.Size(), 1u);
        EXPECT_EQ(back.buses[2].effects[0].kind, 1u);
        EXPECT_FLOAT_EQ(back.buses[2].effects[0].frequencyHz, 800.0f);
        ASSERT_EQ(back.customBuses.Size(), 2u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.customBuses[1].parent.Data()),
                              back.customBuses[1].parent.Size()),
                  "Footsteps");
        EXPECT_FLOAT_EQ(back.customBuses[0].settings.volume, 0.75f);
        EXPECT_FLOAT_EQ(back.customBuses[0].settings.effects[0].wetLevel, 0.4f);
        // Writing the result again must give the same bytes, which also covers stored fields that
        // have no check of their own above.
        EXPECT_EQ(Write(back, binary), bytes);
    }
}

// Counts come from the asset: fewer fixed buses leave the rest at their defaults, and a claimed
// count far beyond what is stored fails the read without allocating for it.
TEST(AudioBusLayoutSource, StoredCountsAreBoundedByWhatIsThere)
{
    const std::string twoBuses = "<root><u32 name=\"busCount\">2</u32>"
                                 "<f32 name=\"volume\">0.5</f32><bool name=\"muted\">true</bool><u32 name=\"effectCount\">0</u32>"
                                 "<f32 name=\"volume\">0.25</f32><bool name=\"muted\">false</bool><u32 name=\"effectCount\">0</u32>"
                                 "<u32 name=\"customBusCount\">0</u32></root>";
    // Starts from the filled sample, not an empty layout: bus 2's low-pass, bus 3's mute and both
    // custom buses must be gone afterwards, although the text stores only buses 0 and 1.
    AudioBusLayoutSource layout = Sample();
    ASSERT_TRUE(Read(twoBuses, false, layout));
    EXPECT_FLOAT_EQ(layout.buses[0].volume, 0.5f);
    EXPECT_TRUE(layout.buses[0].muted);
    EXPECT_FLOAT_EQ(layout.buses[1].volume, 0.25f);
    EXPECT_FLOAT_EQ(layout.buses[2].volume, 1.0f);
    EXPECT_TRUE(layout.buses[2].effects.IsEmpty());
    EXPECT_FALSE(layout.buses[3].muted);
    EXPECT_TRUE(layout.customBuses.IsEmpty());

    // Claims four billion custom buses but holds just one name, so the read runs out of data
    // within the first element. At most that one element may have been added.
    const std::string huge = "<root><u32 name=\"busCount\">0</u32><u32 name=\"customBusCount\">4000000000</u32>"
                             "<string name=\"name\">one</string></root>";
    AudioBusLayoutSource hostile;
    EXPECT_FALSE(Read(huge, false, hostile));
    EXPECT_LE(hostile.customBuses.Size(), 1u);
}
