/*
 * Checks the audio source, listener and reverb zone components from three sides: their defaults
 * and reflected properties, their stored records, and their life inside a scene's managers. Most
 * record tests write a component of one entity to a string, sometimes damage that string, and read
 * it back into another entity or a loose component. The reflection tests register the types first,
 * then read TypeInfo and call setters and methods through it. DistinctSource and AudioSceneFixture
 * supply the shared input, while the expected sizes, names and versions pin the stored and
 * scripted form, so a change to a component's fields shows up here.
 */
#include "Engine/Audio/AudioComponents.h"
#include "Engine/Audio/AudioDomain.h"
#include "Foundation/Audio/AudioReflection.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"

#include "Engine/Render/RenderRecordSupport.h"
#include "Support/ReflectionCall.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace audio = engine::audio;
namespace core = foundation::core;
namespace fa = foundation::audio;
namespace fs = foundation::scene;
using render_test::ReadWith;
using render_test::WriteWith;

namespace {

// Keeps the order of the property table, so comparisons against the result pin the order as well
// as the names.
std::vector<std::string> AudioPropertyNames(const core::TypeInfo& type)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        names.push_back(type.properties[i].name);
    return names;
}

// Returns the text of the first attribute called "visibleWhen", or an empty string when the
// property has none, which is how a property without a condition is recognised. The cast is needed
// because the engine string holds UTF-8 characters and std::string takes char.
std::string VisibleWhen(const core::PropertyInfo& property)
{
    for (uint32_t i = 0; i < property.attributeCount; ++i)
        if (std::strcmp(property.attributes[i].name, "visibleWhen") == 0)
            return std::string(reinterpret_cast<const char*>(test::As<core::String>(property.attributes[i].value).Data()),
                               test::As<core::String>(property.attributes[i].value).Size());
    return {};
}

// Where the element written for `key` starts and ends in an XML record; npos when absent.
std::pair<size_t, size_t> AudioXmlElement(const std::string& xml, const std::string& key)
{
    // The quotes are part of the search text, so a key matches whole and not as the beginning of a
    // longer one.
    const size_t name = xml.find("name=\"" + key + "\"");
    if (name == std::string::npos)
        return {std::string::npos, std::string::npos};
    // Walks back from the name to the opening '<', then forward to the end of the first closing
    // tag; this fits elements without children. The end is exclusive: for `<f32
    // name="pitch">1</f32>` alone the result is {0, 25}, so end - start is the element's length.
    const size_t start = xml.rfind('<', name);
    const size_t close = xml.find("</", name);
    return {start, xml.find('>', close) + 1};
}

// The managers are added in the constructor, and the accessors dereference what GetSystem returns,
// so they rely on that having happened.
struct AudioSceneFixture
{
    fs::Scene scene{core::DefaultAllocator(), u8"audio"};
    AudioSceneFixture() { audio::AddAudioSceneManagers(scene); }
    audio::AudioSourceManager& sources() { return *scene.GetSystem<audio::AudioSourceManager>(); }
    audio::AudioListenerManager& listeners() { return *scene.GetSystem<audio::AudioListenerManager>(); }
    audio::AudioReverbZoneManager& zones() { return *scene.GetSystem<audio::AudioReverbZoneManager>(); }
};

// A source whose every stored field differs from its default, and whose run-time fields are set.
audio::AudioSourceComponent DistinctSource()
{
    audio::AudioSourceComponent c;
    c.sourceType = audio::AudioSourceType::Cue;
    // Clip and cue both get a GUID although the source type selects the cue: the record holds both
    // whatever the type.
    c.clip.SetAssetGuid(core::Guid{0x1111, 0x2222});
    c.cue.SetAssetGuid(core::Guid{0x3333, 0x4444});
    c.bus = fa::AudioBus::Music;
    c.busName = core::String(u8"voices");
    c.volume = 0.5f;
    c.pitch = 1.5f;
    c.loop = true;
    c.spatial = false;
    c.autoPlay = true;
    c.distanceLowpassHz = 2000.0f;
    c.reverbSend = 0.3f;
    c.priority = 7;
    c.minDistance = 2.0f;
    c.maxDistance = 50.0f;
    c.attenuationModel = fa::AudioAttenuationModel::Exponential;
    c.rolloff = 2.0f;
    c.dopplerFactor = 0.5f;
    c.coneInnerAngleDegrees = 90.0f;
    c.coneOuterAngleDegrees = 180.0f;
    c.coneOuterGain = 0.25f;
    // From here on the fields are run-time state. They are set so that a round trip can show they
    // are left out of the record; with default values a leak would go unnoticed.
    c.voice = fa::VoiceHandle{3, 9};
    c.pendingPlay = true;
    c.lastCueIndex = 2;
    c.cueSequence = 5;
    c.lastPosition = {1, 2, 3};
    c.hasLastPosition = true;
    return c;
}

} // namespace

// The defaults matter beyond construction: a field that is not in a record keeps its default on a
// newly read component. The second half pins the reflected names, versions and property order.
TEST(AudioComponents, DefaultsAndReflectedForm)
{
    const audio::AudioSourceComponent source;
    EXPECT_EQ(source.sourceType, audio::AudioSourceType::Clip);
    EXPECT_TRUE(source.clip.AssetGuid().IsNil());
    EXPECT_TRUE(source.cue.AssetGuid().IsNil());
    EXPECT_EQ(source.bus, fa::AudioBus::Effects);
    EXPECT_TRUE(source.busName.IsEmpty());
    EXPECT_EQ(source.volume, 1.0f);
    EXPECT_EQ(source.pitch, 1.0f);
    EXPECT_FALSE(source.loop);
    EXPECT_TRUE(source.spatial);
    EXPECT_FALSE(source.autoPlay);
    EXPECT_EQ(source.distanceLowpassHz, 4000.0f);
    EXPECT_EQ(source.reverbSend, 0.0f);
    EXPECT_EQ(source.priority, 128);
    EXPECT_EQ(source.minDistance, 1.0f);
    EXPECT_EQ(source.maxDistance, 100.0f);
    EXPECT_EQ(source.attenuationModel, fa::AudioAttenuationModel::Inverse);
    EXPECT_EQ(source.coneInnerAngleDegrees, 360.0f);
    EXPECT_EQ(source.coneOuterAngleDegrees, 360.0f);
    EXPECT_EQ(source.coneOuterGain, 0.0f);
    EXPECT_FALSE(source.voice.IsValid());
    // The generation is 0 in an invalid handle, but it is the slot that makes it invalid, as the
    // VoiceHandle test below shows.
    EXPECT_EQ(source.voice.generation, 0u);
    EXPECT_FALSE(source.pendingPlay);
    EXPECT_EQ(source.lastCueIndex, -1);
    EXPECT_EQ(source.cueSequence, 0u);
    EXPECT_FALSE(source.hasLastPosition);
    EXPECT_TRUE(audio::AudioListenerComponent{}.isActive);
    const audio::AudioReverbZoneComponent zone;
    EXPECT_EQ(zone.radius, 8.0f);
    EXPECT_EQ(zone.edgeFade, 0.25f);
    EXPECT_EQ(zone.roomSize, 0.6f);
    EXPECT_EQ(zone.damping, 0.4f);
    EXPECT_EQ(zone.wetLevel, 0.5f);
    EXPECT_TRUE(zone.enabled);

    // Registration comes before the property, attribute and method tables are inspected.
    audio::RegisterAudioComponentReflection();
    const core::TypeInfo& type = core::TypeOf<audio::AudioSourceComponent>();
    EXPECT_STREQ(type.name, "AudioSourceComponent");
    EXPECT_STREQ(type.ns, "rtti::engine::audio");
    // The damaged-record test depends on this number: it rewrites the stored version to 3 and
    // expects a refusal.
    EXPECT_EQ(type.dataVersion, 4u);
    // Run-time fields such as voice, pendingPlay and lastCueIndex are absent from this list, so
    // they are not offered as properties.
    EXPECT_EQ(AudioPropertyNames(type),
              (std::vector<std::string>{"sourceType", "clip", "cue", "bus", "busName", "volume", "pitch", "loop",
                                        "autoPlay", "priority", "reverbSend", "spatial", "distanceLowpassHz",
                                        "minDistance", "maxDistance", "attenuationModel", "rolloff", "dopplerFactor",
                                        "coneInnerAngleDegrees", "coneOuterAngleDegrees", "coneOuterGain"}));
    // The number in the condition is the enumerator's value: 0 shows the clip, 1 the cue. The cone
    // gain depends on a flag instead and names it without a value.
    EXPECT_EQ(VisibleWhen(test::PropertyNamed(type, "clip")), "sourceType=0");
    EXPECT_EQ(VisibleWhen(test::PropertyNamed(type, "cue")), "sourceType=1");
    EXPECT_EQ(VisibleWhen(test::PropertyNamed(type, "coneOuterGain")), "spatial");
    EXPECT_EQ(VisibleWhen(test::PropertyNamed(type, "volume")), "");
    // Compares addresses, so the reference property must point at the very TypeInfo of the asset
    // class, not at one with an equal name.
    EXPECT_EQ(test::PropertyNamed(type, "clip").type->referenceOps->productType(), &fa::AudioClip::StaticType());
    EXPECT_EQ(test::PropertyNamed(type, "cue").type->referenceOps->productType(), &fa::SoundCue::StaticType());
    // Fatal because methods[0] is read next; the tests of "of" also call it by that index.
    ASSERT_EQ(type.methodCount, 1u);
    EXPECT_STREQ(type.methods[0].name, "of");
    EXPECT_EQ(type.methods[0].paramCount, 1u);

    const core::TypeInfo& listener = core::TypeOf<audio::AudioListenerComponent>();
    EXPECT_EQ(listener.dataVersion, 1u);
    EXPECT_EQ(AudioPropertyNames(listener), (std::vector<std::string>{"isActive"}));
    const core::TypeInfo& zoneType = core::TypeOf<audio::AudioReverbZoneComponent>();
    EXPECT_STREQ(zoneType.name, "AudioReverbZoneComponent");
    EXPECT_EQ(zoneType.dataVersion, 1u);
    EXPECT_EQ(AudioPropertyNames(zoneType),
              (std::vector<std::string>{"radius", "edgeFade", "roomSize", "damping", "wetLevel", "enabled"}));
    EXPECT_EQ(zoneType.methodCount, 0u);
}

// Each encoding gets a fresh reader entity, so the second pass can't succeed on what the first one
// left behind.
TEST(AudioComponents, RecordsRoundTripInBothEncodingsWithoutRunTimeState)
{
    AudioSceneFixture fixture;
    const fs::EntityHandle writer = fixture.scene.CreateEntity(u8"writer");
    *fixture.sources().Add(writer) = DistinctSource();
    fixture.listeners().Add(writer)->isActive = false;
    audio::AudioReverbZoneComponent& zone = *fixture.zones().Add(writer);
    zone.radius = 3;
    zone.edgeFade = 0.5f;
    zone.enabled = false;
    for (const bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        const fs::EntityHandle reader = fixture.scene.CreateEntity(u8"reader");
        for (fs::ComponentManagerBase* manager : std::initializer_list<fs::ComponentManagerBase*>{
                 &fixture.sources(), &fixture.listeners(), &fixture.zones()})
        {
            // Goes through the manager's base class, as one loop serves three component types. The
            // reader has no components yet; ReadComponent creates them, which the Get calls below
            // confirm.
            const std::string bytes = WriteWith(binary, [&](core::ISerializer& s) { manager->WriteComponent(s, writer); });
            EXPECT_EQ(ReadWith(bytes, binary, [&](core::ISerializer& s) { manager->ReadComponent(s, reader); }),
                      core::ErrorCode::Ok);
        }
        const audio::AudioSourceComponent* read = fixture.sources().Get(reader);
        ASSERT_NE(read, nullptr);
        audio::AudioSourceComponent expected = DistinctSource();
        // Compares the serialized form of both components, which covers the stored fields in one
        // step and ignores run-time ones. The cast is there because StoredBytes takes a mutable
        // reference; Get's result is held as const.
        EXPECT_EQ(render_test::StoredBytes(*const_cast<audio::AudioSourceComponent*>(read)),
                  render_test::StoredBytes(expected));
        // The writer had these set to other values, so defaults here prove that they were neither
        // written nor copied.
        EXPECT_FALSE(read->voice.IsValid());
        EXPECT_FALSE(read->pendingPlay);
        EXPECT_EQ(read->lastCueIndex, -1);
        EXPECT_EQ(read->cueSequence, 0u);
        EXPECT_FALSE(read->hasLastPosition);
        EXPECT_EQ(read->lastPosition, core::Float3{});
        EXPECT_FALSE(fixture.listeners().Get(reader)->isActive);
        EXPECT_EQ(fixture.zones().Get(reader)->radius, 3.0f);
        EXPECT_EQ(fixture.zones().Get(reader)->edgeFade, 0.5f);
        EXPECT_FALSE(fixture.zones().Get(reader)->enabled);
    }
    // Nothing is written for an entity without the component.
    const fs::EntityHandle bare = fixture.scene.CreateEntity(u8"bare");
    EXPECT_TRUE(WriteWith(true, [&](core::ISerializer& s) { fixture.sources().WriteComponent(s, bare); }).empty());
}

// Pins the binary layout by its length. A changed size means that records already stored no longer
// match the reader, so the data version has to be considered along with it.
TEST(AudioComponents, BinaryPayloadSizes)
{
    AudioSceneFixture fixture;
    const fs::EntityHandle entity = fixture.scene.CreateEntity(u8"sizes");
    audio::AudioSourceComponent& source = *fixture.sources().Add(entity);
    fixture.listeners().Add(entity);
    fixture.zones().Add(entity);
    auto size = [&](fs::ComponentManagerBase& manager) {
        return WriteWith(true, [&](core::ISerializer& s) { manager.WriteComponent(s, entity); }).size();
    };
    EXPECT_EQ(size(fixture.sources()), 103u);
    // The six characters add six bytes, 103 to 109, so text takes one byte per ASCII character and
    // its length field doesn't grow. The reference is still good, since no source was added or
    // removed since.
    source.busName = core::String(u8"dialog");
    EXPECT_EQ(size(fixture.sources()), 109u);
    // Listener and zone differ by 20 bytes, the zone's five floats; each also stores one flag,
    // which leaves 16 bytes in front of the fields.
    EXPECT_EQ(size(fixture.listeners()), 17u);
    EXPECT_EQ(size(fixture.zones()), 37u);
}

// Takes one good record and harms it in several ways: an older version, a cut-off end, and XML
// with an added, moved or missing element. The error code tells the cases apart where it is
// checked.
TEST(AudioComponents, DamagedRecordsFailAndAreSurvived)
{
    AudioSceneFixture fixture;
    const fs::EntityHandle writer = fixture.scene.CreateEntity(u8"writer");
    fixture.sources().Add(writer)->volume = 0.25f;
    fixture.listeners().Add(writer);
    const std::string source = WriteWith(true, [&](core::ISerializer& s) { fixture.sources().WriteComponent(s, writer); });
    // Fatal, since the byte offset used below holds for this layout.
    ASSERT_EQ(source.size(), 103u);

    // Data version 3 (bytes 12..15 of the payload) is refused.
    std::string old = source;
    // Byte 12 is the low byte of the little-endian version, so replacing its 4 with 3 yields
    // version 3 while bytes 13 to 15 stay zero.
    old[12] = 3;
    // Also the target of the truncated reads below, which cover lengths 0 to 102. They expect some
    // failure without naming it, since the code may depend on where the record ends.
    const fs::EntityHandle reader = fixture.scene.CreateEntity(u8"reader");
    EXPECT_EQ(ReadWith(old, true, [&](core::ISerializer& s) { fixture.sources().ReadComponent(s, reader); }),
              core::ErrorCode::NotSupported);

    // Every truncation ends in a failure, never a crash.
    for (size_t length = 0; length < source.size(); ++length)
        EXPECT_NE(ReadWith(source.substr(0, length), true,
                           [&](core::ISerializer& s) { fixture.sources().ReadComponent(s, reader); }),
                  core::ErrorCode::Ok)
            << length;

    // XML: an extra element between two keys is skipped; keys out of order fail.
    const std::string xml = WriteWith(false, [&](core::ISerializer& s) { fixture.sources().WriteComponent(s, writer); });
    const auto [pitch, pitchEnd] = AudioXmlElement(xml, "pitch");
    ASSERT_NE(pitch, std::string::npos) << xml;
    std::string extra = xml;
    // Placed right before "pitch", so the reader meets the unknown element while looking for that
    // key.
    extra.insert(pitch, "<f32 name=\"unknown\">1</f32>");
    const fs::EntityHandle extraReader = fixture.scene.CreateEntity(u8"extra");
    EXPECT_EQ(ReadWith(extra, false, [&](core::ISerializer& s) { fixture.sources().ReadComponent(s, extraReader); }),
              core::ErrorCode::Ok);
    // Volume is read before the added element; that the keys behind it were found too is shown by
    // the Ok above.
    ASSERT_NE(fixture.sources().Get(extraReader), nullptr);
    EXPECT_EQ(fixture.sources().Get(extraReader)->volume, 0.25f);

    // "volume" moved behind "pitch".
    const auto [volume, volumeEnd] = AudioXmlElement(xml, "volume");
    // The cutting below assumes this order; with the two reversed, the substrings would overlap.
    ASSERT_LT(volume, pitch);
    // Joins the text before volume, then the pitch element, the volume element and the text after
    // pitch. What stood between the two elements is dropped.
    std::string swapped = xml.substr(0, volume) + xml.substr(pitch, pitchEnd - pitch) +
                          xml.substr(volume, volumeEnd - volume) + xml.substr(pitchEnd);
    const fs::EntityHandle swappedReader = fixture.scene.CreateEntity(u8"swapped");
    // Elements are skipped forward while a key is sought: the search for volume passes over pitch,
    // and the later search for pitch doesn't go back to it.
    EXPECT_EQ(ReadWith(swapped, false, [&](core::ISerializer& s) { fixture.sources().ReadComponent(s, swappedReader); }),
              core::ErrorCode::NotFound);

    // A listener without "isActive": NotFound, and the component keeps its default.
    std::string listener = WriteWith(false, [&](core::ISerializer& s) { fixture.listeners().WriteComponent(s, writer); });
    const auto [active, activeEnd] = AudioXmlElement(listener, "isActive");
    ASSERT_NE(active, std::string::npos) << listener;
    // Removes the whole element, tags included, so the XML stays well formed and the key alone is
    // missing.
    listener.erase(active, activeEnd - active);
    // A loose component, outside any manager, can still be inspected after the failed read.
    audio::AudioListenerComponent lone;
    lone.isActive = true;
    EXPECT_EQ(ReadWith(listener, false,
                       [&](core::ISerializer& s) {
                           // Does by hand what surrounds the fields in a stored component: open
                           // the versioned payload, read the fields, close the scope. The pop
                           // pairs with the scope opened here and runs even when the read failed.
                           core::BeginVersionedPayload(s, core::TypeOf<audio::AudioListenerComponent>());
                           audio::Serialize(s, lone);
                           s.PopVersionScope();
                       }),
              core::ErrorCode::NotFound);
    EXPECT_TRUE(lone.isActive);
}

// Reading a record over a component that is already bound must not drop the loaded clip if the
// GUID is unchanged; a different GUID must drop it, or the component would go on using the old
// asset under the new identity.
TEST(AudioComponents, AnEqualClipGuidKeepsItsBinding)
{
    audio::AudioSourceComponent written;
    written.clip.SetAssetGuid(core::Guid{7, 8});
    const std::string bytes = render_test::StoredBytes(written);

    core::RefPtr<fa::AudioClip> clip = core::MakeRef<fa::AudioClip>(core::DefaultAllocator());
    audio::AudioSourceComponent same;
    // The GUID is set before the direct binding, so the component starts with both, like a source
    // whose asset has been resolved.
    same.clip.SetAssetGuid(core::Guid{7, 8});
    same.clip.SetDirect(clip);
    EXPECT_EQ(ReadWith(bytes, true, [&](core::ISerializer& s) { audio::Serialize(s, same); }), core::ErrorCode::Ok);
    EXPECT_EQ(same.clip.Get(), clip.Get());

    audio::AudioSourceComponent other;
    other.clip.SetAssetGuid(core::Guid{9, 9});
    other.clip.SetDirect(clip);
    EXPECT_EQ(ReadWith(bytes, true, [&](core::ISerializer& s) { audio::Serialize(s, other); }), core::ErrorCode::Ok);
    // The stored GUID {7, 8} replaces {9, 9}, and the binding made for the old one is cleared.
    EXPECT_EQ(other.clip.Get(), nullptr);
    EXPECT_EQ(other.clip.AssetGuid(), (core::Guid{7, 8}));
}

TEST(AudioComponents, ReflectionWritesAcceptOnlyTheirTypes)
{
    audio::RegisterAudioComponentReflection();
    const core::TypeInfo& type = core::TypeOf<audio::AudioSourceComponent>();
    audio::AudioSourceComponent source;
    // Refers to the local component by address, so what a setter writes is seen directly in
    // `source`.
    const core::Instance instance(&source, &type);
    const core::PropertyInfo& sourceType = test::PropertyNamed(type, "sourceType");
    // An enum property takes numbers and converts them: 1.9 loses its fraction and becomes 1, the
    // cue.
    EXPECT_EQ(sourceType.set(instance, core::Variant::From(1.9)).Code(), core::ErrorCode::Ok);
    EXPECT_EQ(source.sourceType, audio::AudioSourceType::Cue);
    // Set back to Clip so that the next check can't pass on the value left by this one.
    source.sourceType = audio::AudioSourceType::Clip;
    // The integer is narrowed to eight bits: 257 - 256 = 1, which is the cue again.
    EXPECT_EQ(sourceType.set(instance, core::Variant::From(int64_t(257))).Code(), core::ErrorCode::Ok);
    EXPECT_EQ(source.sourceType, audio::AudioSourceType::Cue);
    source.sourceType = audio::AudioSourceType::Clip;
    // A bool is not taken as a number here, and the refused write leaves the field as it was.
    EXPECT_EQ(sourceType.set(instance, core::Variant::From(true)).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(source.sourceType, audio::AudioSourceType::Clip);

    const core::PropertyInfo& volume = test::PropertyNamed(type, "volume");
    // Unlike the enum, a float property wants exactly a float: a double is refused even though 0.5
    // converts without loss.
    EXPECT_EQ(volume.set(instance, core::Variant::From(0.5)).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(source.volume, 1.0f);
    EXPECT_EQ(volume.set(instance, core::Variant::From(0.5f)).Code(), core::ErrorCode::Ok);
    EXPECT_EQ(source.volume, 0.5f);
}

// An entity that leads to no source yields an empty Variant, while a wrong call yields an error;
// the test keeps these two outcomes apart.
TEST(AudioComponents, OfFindsTheSourceThroughTheScene)
{
    audio::RegisterAudioComponentReflection();
    const core::TypeInfo& type = core::TypeOf<audio::AudioSourceComponent>();
    namespace fscript = foundation::script;
    // A default Entity belongs to no scene, so there is nowhere to look.
    EXPECT_TRUE(test::CallStatic(type, "of", {core::Variant::From(fscript::Entity())}).IsEmpty());

    // This scene has no audio managers, so the lookup must cope with a missing system as well as a
    // missing component.
    fs::Scene bare{core::DefaultAllocator(), u8"bare"};
    const fs::EntityHandle lone = bare.CreateEntity(u8"lone");
    EXPECT_TRUE(test::CallStatic(type, "of", {core::Variant::From(fscript::Entity(&bare, lone))}).IsEmpty());

    AudioSceneFixture fixture;
    const fs::EntityHandle entity = fixture.scene.CreateEntity(u8"speaker");
    fixture.sources().Add(entity)->pitch = 2.0f;
    core::Variant found = test::CallStatic(type, "of", {core::Variant::From(fscript::Entity(&fixture.scene, entity))});
    // Fatal, as the cast below is valid only if the Variant really refers to an
    // AudioSourceComponent.
    ASSERT_EQ(found.Type(), &type);
    const void* resolved = core::ToAddress(found);
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(static_cast<const audio::AudioSourceComponent*>(resolved)->pitch, 2.0f);

    // Two arguments, or one that is not an Entity: InvalidArgument.
    const core::Variant args[] = {core::Variant::From(fscript::Entity(&fixture.scene, entity)),
                                  core::Variant::From(fscript::Entity(&fixture.scene, entity))};
    // The method is static, so the instance is empty. The argument count is checked even though
    // both arguments have the right type.
    EXPECT_EQ(type.methods[0].invoke(core::Instance(), core::Span<const core::Variant>(args, 2)).Error(),
              core::ErrorCode::InvalidArgument);
    const core::Variant number[] = {core::Variant::From(1.0)};
    EXPECT_EQ(type.methods[0].invoke(core::Instance(), core::Span<const core::Variant>(number, 1)).Error(),
              core::ErrorCode::InvalidArgument);
}

// Covers the two value types that scripts handle next to the components, and ends by checking that
// repeated registration is harmless to pointers already held.
TEST(AudioValueTypes, VoiceHandleAndBusReflection)
{
    audio::RegisterAudioScriptFacade();
    const core::TypeInfo& handle = core::TypeOf<fa::VoiceHandle>();
    EXPECT_STREQ(handle.name, "VoiceHandle");
    EXPECT_STREQ(handle.ns, "rtti::engine::audio");
    EXPECT_EQ(handle.dataVersion, 0u);
    ASSERT_EQ(handle.constructorCount, 1u);
    EXPECT_EQ(handle.constructors[0].paramCount, 0u);
    EXPECT_EQ(AudioPropertyNames(handle), (std::vector<std::string>{"slot", "generation"}));
    ASSERT_EQ(handle.methodCount, 1u);
    EXPECT_STREQ(handle.methods[0].name, "isValid");

    fa::VoiceHandle value;
    const core::Instance instance(&value, &handle);
    // Value() is read only if the call succeeded, so a failed call reports a test failure and
    // counts as false.
    auto isValid = [&] {
        auto result = handle.methods[0].invoke(instance, core::Span<const core::Variant>());
        EXPECT_TRUE(result.HasValue());
        return result.HasValue() && test::As<bool>(result.Value());
    };
    // The default slot is the largest 32-bit value, 2^32 - 1, which marks the handle as invalid.
    EXPECT_EQ(test::As<uint32_t>(test::PropertyNamed(handle, "slot").get(instance)), 4294967295u);
    EXPECT_EQ(test::As<uint32_t>(test::PropertyNamed(handle, "generation").get(instance)), 0u);
    EXPECT_FALSE(isValid());
    const core::PropertyInfo& slot = test::PropertyNamed(handle, "slot");
    // Slot 0 is a real slot: setting it makes the handle valid although the generation is still 0.
    EXPECT_EQ(slot.set(instance, core::Variant::From(uint32_t(0))).Code(), core::ErrorCode::Ok);
    EXPECT_TRUE(isValid());
    // The slot accepts uint32_t alone. A double, int32_t or int64_t is refused even when its
    // value, 2, would fit, and the slot keeps the 0 written before.
    EXPECT_EQ(slot.set(instance, core::Variant::From(2.0)).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(slot.set(instance, core::Variant::From(int32_t(2))).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(slot.set(instance, core::Variant::From(int64_t(2))).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(value.slot, 0u);
    // isValid takes no parameters, so one surplus argument is an error and is not ignored.
    const core::Variant extra[] = {core::Variant::From(true)};
    EXPECT_EQ(handle.methods[0].invoke(instance, core::Span<const core::Variant>(extra, 1)).Error(),
              core::ErrorCode::InvalidArgument);

    const core::TypeInfo& bus = core::TypeOf<fa::AudioBus>();
    std::vector<std::string> names;
    for (uint32_t i = 0; i < bus.enumeratorCount; ++i)
        names.push_back(std::string(bus.enumerators[i].name) + "=" + std::to_string(bus.enumerators[i].value));
    // Names and values are compared together, so reordering the enumerators fails here as well as
    // renaming them.
    EXPECT_EQ(names, (std::vector<std::string>{"Master=0", "Effects=1", "Music=2", "UI=3"}));
    EXPECT_STREQ(bus.ns, "rtti::engine::audio");

    // Registering again, through either entry, builds nothing anew.
    const core::PropertyInfo* handleProperties = handle.properties;
    // The table addresses are kept and compared after registering again; equal addresses show that
    // the tables were not rebuilt and that pointers such as `slot` above remain usable.
    const auto* busEnumerators = bus.enumerators;
    const core::PropertyInfo* sourceProperties = core::TypeOf<audio::AudioSourceComponent>().properties;
    audio::RegisterAudioComponentReflection();
    audio::RegisterAudioScriptFacade();
    // The per-type registration functions are called directly too, since they can be reached
    // without the two entries above.
    fa::RttiRegisterEnum_AudioBus();
    fa::RttiRegisterValue_VoiceHandle();
    EXPECT_EQ(handle.properties, handleProperties);
    EXPECT_EQ(bus.enumerators, busEnumerators);
    EXPECT_EQ(bus.enumeratorCount, 4u);
    EXPECT_EQ(core::TypeOf<audio::AudioSourceComponent>().properties, sourceProperties);
}

// Removal fills the gap with the last component, so that component changes its place in storage
// and must bring its reference, string and run-time fields along.
TEST(AudioComponents, RemovingASourceMovesTheLastWithItsBindingsAndState)
{
    AudioSceneFixture fixture;
    const fs::EntityHandle first = fixture.scene.CreateEntity(u8"first");
    const fs::EntityHandle last = fixture.scene.CreateEntity(u8"last");
    // The removed source has a clip of its own, so the move has to replace a live reference and
    // not just fill an empty one.
    fixture.sources().Add(first)->clip.SetDirect(core::MakeRef<fa::AudioClip>(core::DefaultAllocator()));
    audio::AudioSourceComponent& moved = *fixture.sources().Add(last);
    core::RefPtr<fa::AudioClip> clip = core::MakeRef<fa::AudioClip>(core::DefaultAllocator());
    moved.clip.SetDirect(clip);
    moved.busName = core::String(u8"voices");
    moved.voice = fa::VoiceHandle{5, 2};
    moved.lastCueIndex = 1;
    fixture.sources().RemoveComponent(first);
    // Looked up again by entity, because the reference `moved` names the old place and must not be
    // used after the removal.
    const audio::AudioSourceComponent* kept = fixture.sources().Get(last);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->clip.Get(), clip.Get());
    EXPECT_EQ(kept->busName, core::String(u8"voices"));
    EXPECT_EQ(kept->voice, (fa::VoiceHandle{5, 2}));
    EXPECT_EQ(kept->lastCueIndex, 1);
    EXPECT_EQ(clip->RefCount(), 2); // the test's and the component's: the moved-from one let go
}
