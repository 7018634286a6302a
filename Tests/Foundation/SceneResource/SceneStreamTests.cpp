// Scene streams in both encodings, scene loading, transcoding, snapshots and component blobs.
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/SceneResource/SceneDocument.h"
#include "Foundation/SceneResource/SceneSnapshot.h"
#include "Foundation/SceneResource/SceneStream.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "SceneStreamFixture.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace foundation;
using foundation::core::DefaultAllocator;
using foundation::core::ErrorCode;
using foundation::scene::EntityHandle;
using foundation::scene::Scene;
using foundation::scene::ScenePrefabMode;
using foundation::scene::detail::SceneStreamEncoding;
using namespace scenefixture;

namespace {

using Bytes = std::vector<uint8_t>;

// Returns whatever reached the stream even when the write was refused, because the status check is
// a non-fatal EXPECT. Callers that pass another `expected` code use the call for that check alone
// and drop the bytes.
Bytes WriteBinary(Scene& scene, ScenePrefabMode mode = ScenePrefabMode::Referenced,
                  ErrorCode expected = ErrorCode::Ok)
{
    // The serializer writes into this stream, so the bytes are copied out through a pointer pair
    // before both locals go out of scope.
    core::MemoryStream stream(DefaultAllocator());
    core::BinarySerializer writer(stream, core::SerializeMode::Write);
    scene::SerializeScene(writer, scene, mode, true, SceneStreamEncoding::Binary);
    EXPECT_EQ(writer.GetStatus(), expected);
    return Bytes(stream.Bytes().Data(), stream.Bytes().Data() + stream.Bytes().Size());
}

// The XML twin of WriteBinary. The text is fetched from the serializer after the scene has been
// written, and its length comes from Size(), so nothing here depends on a terminating zero.
std::string WriteXml(Scene& scene, ErrorCode expected = ErrorCode::Ok)
{
    xml::XmlSerializer writer(DefaultAllocator());
    scene::SerializeScene(writer, scene, ScenePrefabMode::Referenced, true, SceneStreamEncoding::Xml);
    EXPECT_EQ(writer.GetStatus(), expected);
    core::String text;
    writer.GetOutput(text);
    return std::string(reinterpret_cast<const char*>(text.Data()), text.Size());
}

// Reads as a loader does: the encoding sniffed from the first non-blank byte.
ErrorCode Read(const void* data, size_t size, Scene& scene)
{
    core::MemoryStream stream(DefaultAllocator());
    // The data() of an empty vector may be null, so a size of 0 skips the write and the reader
    // meets an empty stream instead.
    if (size != 0)
        stream.Write(data, int64_t(size));
    // Writing leaves the position at the end; without this seek the reader would find nothing to
    // sniff.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    scene::detail::SceneStreamReader reader;
    // Open decides between the encodings, so reader.Encoding() is asked only after it has
    // succeeded. A null serializer is reported as Internal, the same code a failed read can give,
    // so callers cannot tell the two apart by status.
    core::Serializer* serializer = reader.Open(stream);
    if (!serializer)
        return ErrorCode::Internal;
    scene::SerializeScene(*serializer, scene, ScenePrefabMode::Referenced, true, reader.Encoding());
    return serializer->GetStatus();
}
ErrorCode Read(const Bytes& bytes, Scene& scene) { return Read(bytes.data(), bytes.size(), scene); }
ErrorCode Read(const std::string& text, Scene& scene) { return Read(text.data(), text.size(), scene); }

// A scene that has the three fixture systems in both forms, filled or empty. The empty form is the
// usual read target: with the managers present, glow and tag records become components and the fog
// settings have a system to land in.
struct FixtureScene
{
    // The systems come first because Populate fetches them by type and uses the pointers without a
    // check.
    FixtureScene(bool populate = true)
    {
        AddSystems(scene);
        if (populate)
            Populate(scene);
    }
    // The name differs from the "Fixture" that Populate sets, so finding "Fixture" in a scene
    // built with false shows that the name came from the stream.
    Scene scene{DefaultAllocator(), u8"s"};
};

std::string Name(Scene& scene, EntityHandle entity)
{
    return test::Std(scene.GetEntityName(entity));
}

// The parts of the fixture a round trip must keep.
void ExpectFixture(Scene& scene)
{
    // An ASSERT here leaves only this function; the calling test goes on after it. Lookups go by
    // id, not by handle, since the scene checked is often not the one that was populated.
    EXPECT_EQ(test::Std(scene.Name()), "Fixture");
    const EntityHandle root = scene.FindEntity(Id(1));
    const EntityHandle a = scene.FindEntity(Id(2));
    const EntityHandle b = scene.FindEntity(Id(3));
    const EntityHandle c = scene.FindEntity(Id(4));
    const EntityHandle solo = scene.FindEntity(Id(5));
    ASSERT_TRUE(scene.IsValid(root) && scene.IsValid(a) && scene.IsValid(b) && scene.IsValid(c) && scene.IsValid(solo));
    EXPECT_EQ(Name(scene, c), "c");
    EXPECT_EQ(scene.GetParent(a), root);
    EXPECT_EQ(scene.GetParent(b), root);
    EXPECT_EQ(scene.GetParent(c), b);
    EXPECT_TRUE(scene.GetParent(solo).IsNull());
    EXPECT_FALSE(scene.IsActive(a));
    EXPECT_TRUE(scene.IsActive(b));
    EXPECT_EQ(scene.GetLocalTransform(a).scale.z, 0.5f);
    // Compared exactly, not within a tolerance: a float has to come through the XML text with the
    // same bits it had in the source.
    EXPECT_EQ(scene.GetLocalTransform(a).rotation.y, 0.70710677f);
    GlowManager* glow = scene.GetSystem<GlowManager>();
    ASSERT_NE(glow->Get(c), nullptr);
    EXPECT_EQ(glow->Get(c)->intensity, 4.0f);
    // The label holds the characters that XML has to escape (less-than, greater-than, ampersand
    // and both quotes), so it fails if escaping and unescaping do not match.
    EXPECT_EQ(test::Std(glow->Get(c)->label), "lamp <\"&'>");
    // Two are the Glows on root and c. A larger count would mean that the scratch component used
    // to build the prefab override had leaked into the scene.
    EXPECT_EQ(glow->ComponentCount(), 2u);
    // The largest u32, which would not survive a detour through a signed 32-bit integer or a
    // float.
    EXPECT_EQ(scene.GetSystem<TagManager>()->Get(solo)->value, 0xFFFFFFFFu);
    EXPECT_EQ(scene.GetSystem<FogSystem>()->fog.density, 0.5f);
}

} // namespace

// Pins the binary layout byte by byte: magic (4), version 3 (4), name length 1 (4), the letter A
// (1), then the entity, component and system settings counts (4 each), prefab mode 4 (1) and the
// prefab instance count (4). That is 4 + 4 + 4 + 1 + 12 + 1 + 4 = 30 bytes, integers
// little-endian.
TEST(SceneStream, EmptySceneNamedAIsExactlyThirtyBytes)
{
    Scene scene(DefaultAllocator(), u8"A");
    const Bytes bytes = WriteBinary(scene);
    const Bytes golden = {0xEE, 0x5C, 0xC3, 0xD5, 3, 0, 0, 0, 1, 0, 0, 0, 'A', 0, 0, 0, 0,
                          0,    0,    0,    0,    0, 0, 0, 0, 4, 0, 0, 0, 0};
    EXPECT_EQ(bytes, golden);

    // Starts with another name and must end up as "A", so the name check cannot pass on a value
    // the scene already had.
    Scene back(DefaultAllocator(), u8"other");
    EXPECT_EQ(Read(bytes, back), ErrorCode::Ok);
    EXPECT_EQ(test::Std(back.Name()), "A");
    EXPECT_EQ(back.EntityCount(), 0u);
    EXPECT_EQ(scene::PendingPrefabInstanceCount(back), 0u);
}

// Goes XML, scene, binary, scene, XML and compares whole outputs at each end. Equal bytes demand
// more than equal content: entities, components and prefab records must also come out in the same
// order after each read.
TEST(SceneStream, XmlToBinaryToXmlGivesTheSameTextAndScene)
{
    FixtureScene source;
    const std::string xmlText = WriteXml(source.scene);
    // Makes sure the waiting prefab record is really in the text; otherwise the comparisons below
    // could pass without covering it.
    ASSERT_NE(xmlText.find("name=\"prefabInstances\" count=\"1\""), std::string::npos);

    FixtureScene fromXml(false);
    ASSERT_EQ(Read(xmlText, fromXml.scene), ErrorCode::Ok);
    ExpectFixture(fromXml.scene);
    const Bytes binary = WriteBinary(fromXml.scene);
    // The scene read from XML and the scene built by hand must give the same binary stream, so
    // nothing may depend on which way the scene was made.
    EXPECT_EQ(binary, WriteBinary(source.scene));

    FixtureScene fromBinary(false);
    ASSERT_EQ(Read(binary, fromBinary.scene), ErrorCode::Ok);
    ExpectFixture(fromBinary.scene);
    EXPECT_EQ(WriteXml(fromBinary.scene), xmlText);
    // The temporary entities of the override records are gone again.
    EXPECT_EQ(fromBinary.scene.EntityCount(), 5u);

    // The same through the conversion function.
    core::MemoryStream stream(DefaultAllocator());
    stream.Write(xmlText.data(), int64_t(xmlText.size()));
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    // The conversion gets a scene with the fixture's systems but no entities. It needs the
    // managers to turn the XML component fields into binary ones.
    FixtureScene scratch(false);
    const core::Result<core::Array<uint8_t>> converted = scene::TranscodeSceneStreamToBinary(stream, scratch.scene, true);
    ASSERT_TRUE(converted.HasValue());
    EXPECT_EQ(Bytes(converted.Value().Data(), converted.Value().Data() + converted.Value().Size()), binary);
}

// Three bytes that are no scene stream at all still convert with success, which shows that input
// not starting like XML is handed on without being parsed. The stream stands at 1, so the result
// is the two bytes from there on, 0x02 and 0x03, not the whole stream.
TEST(SceneStream, BinaryIsPassedThroughTheConversionUnread)
{
    const Bytes bytes = {0x01, 0x02, 0x03};
    core::MemoryStream stream(DefaultAllocator());
    stream.Write(bytes.data(), 3);
    stream.Seek(1, core::sys::SeekOrigin::Begin);
    Scene scratch(DefaultAllocator(), u8"s");
    const auto converted = scene::TranscodeSceneStreamToBinary(stream, scratch, true);
    ASSERT_TRUE(converted.HasValue());
    EXPECT_EQ(converted.Value().Size(), 2u);
    EXPECT_EQ(converted.Value()[0], 0x02);
}

// Without a manager for "tag" its records are kept in the encoding they came in and written back
// unchanged; the other encoding cannot carry them, so writing it fails instead of losing them.
TEST(SceneStream, UnknownComponentsSurviveInTheirEncodingAndRefuseTheOther)
{
    FixtureScene source;
    const std::string xmlText = WriteXml(source.scene);
    const Bytes binary = WriteBinary(source.scene);

    for (const SceneStreamEncoding encoding : {SceneStreamEncoding::Xml, SceneStreamEncoding::Binary})
    {
        SCOPED_TRACE(int(encoding));
        test::LogRecorder log;
        // Has the glow and fog systems but no TagManager, so the Tags on a and solo are the two
        // records that cannot be resolved.
        Scene partial(DefaultAllocator(), u8"s");
        partial.AddSystem<GlowManager>();
        partial.AddSystem<FogSystem>();
        const bool xml = encoding == SceneStreamEncoding::Xml;
        ASSERT_EQ(xml ? Read(xmlText, partial) : Read(binary, partial), ErrorCode::Ok);
        ASSERT_EQ(partial.UnresolvedComponents().Size(), 2u);
        // Two records lack a manager but one warning is expected: the type is reported once, not
        // each record.
        size_t warnings = 0;
        for (const auto& line : log.lines)
            warnings += line.find("component type 'tag' has no manager") != std::string::npos ? 1 : 0;
        EXPECT_EQ(warnings, 1u);

        if (xml)
        {
            EXPECT_EQ(WriteXml(partial), xmlText);
            // The bytes are ignored; the helper's own status check is the test. The same holds for
            // the WriteXml call in the other branch.
            WriteBinary(partial, ScenePrefabMode::Referenced, ErrorCode::NotSupported);
        }
        else
        {
            EXPECT_EQ(WriteBinary(partial), binary);
            WriteXml(partial, ErrorCode::NotSupported);
        }
        EXPECT_EQ(partial.UnresolvedComponents().Size(), 2u); // still held after the refused write

        // Once the manager arrives the records become components.
        TagManager* tags = partial.AddSystem<TagManager>();
        scene::ResolveAllUnresolvedRecords(partial);
        EXPECT_TRUE(partial.UnresolvedComponents().IsEmpty());
        // Both Tags must arrive with their values: solo holds 0xFFFFFFFF and a holds 7, as
        // Populate set them, whichever encoding the records were kept in.
        ASSERT_NE(tags->Get(partial.FindEntity(Id(5))), nullptr);
        EXPECT_EQ(tags->Get(partial.FindEntity(Id(5)))->value, 0xFFFFFFFFu);
        EXPECT_EQ(tags->Get(partial.FindEntity(Id(2)))->value, 7u);
    }

    // The conversion reports the refusal, never a stream with the records missing.
    core::MemoryStream stream(DefaultAllocator());
    stream.Write(xmlText.data(), int64_t(xmlText.size()));
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    Scene scratch(DefaultAllocator(), u8"s");
    // Only Glow is known here, so the tag records stay in their XML form and the binary writer has
    // to refuse them.
    scratch.AddSystem<GlowManager>();
    const auto converted = scene::TranscodeSceneStreamToBinary(stream, scratch, true);
    ASSERT_FALSE(converted.HasValue());
    EXPECT_EQ(converted.Error(), ErrorCode::NotSupported);
}

TEST(SceneStream, DuplicateIdsGetFreshOnesAndParentsAreLinkedAfterAllRecords)
{
    Scene scene(DefaultAllocator(), u8"s");
    // Written by hand to get an order that needs late linking: the child comes first and names
    // parent (1, 1), which is read after it. The next two records then both claim id (1, 1). The
    // magic is 0xD5C35CEE in decimal, the value whose little-endian bytes open a binary stream.
    const std::string text =
        "<root><u32 name=\"magic\">3586350318</u32><u32 name=\"version\">3</u32><string name=\"name\">d</string>"
        "<array name=\"entities\" count=\"3\">"
        "<string name=\"id\">00000000-0000-0002-0000-000000000002</string><string name=\"name\">child</string>"
        "<u8 name=\"active\">1</u8><string name=\"parent\">00000000-0000-0001-0000-000000000001</string>"
        "<string name=\"id\">00000000-0000-0001-0000-000000000001</string><string name=\"name\">first</string>"
        "<u8 name=\"active\">1</u8><string name=\"parent\">00000000-0000-0000-0000-000000000000</string>"
        "<string name=\"id\">00000000-0000-0001-0000-000000000001</string><string name=\"name\">second</string>"
        "<u8 name=\"active\">0</u8><string name=\"parent\">00000000-0000-0000-0000-000000000000</string>"
        "</array><array name=\"components\" count=\"0\"/><array name=\"systemSettings\" count=\"0\"/>"
        "<u8 name=\"prefabMode\">4</u8><array name=\"prefabInstances\" count=\"0\"/></root>";
    // Installed before the first read, so its lines include what the failing load logs; they are
    // cleared before the load whose warning is checked.
    test::LogRecorder log;
    // Transforms are missing from these records: each read fails, so the load reports it.
    EXPECT_NE(Read(text, scene), ErrorCode::Ok);

    // With the transforms the records load; the duplicate is renamed, the child finds its parent.
    std::string full = text;
    // An identity transform: zero position, rotation w of 1, unit scale. It belongs after the
    // parent, at the end of an entity record.
    const std::string transform =
        "<object name=\"position\"><f32 name=\"x\">0</f32><f32 name=\"y\">0</f32><f32 name=\"z\">0</f32></object>"
        "<object name=\"rotation\"><f32 name=\"x\">0</f32><f32 name=\"y\">0</f32><f32 name=\"z\">0</f32>"
        "<f32 name=\"w\">1</f32></object>"
        "<object name=\"scale\"><f32 name=\"x\">1</f32><f32 name=\"y\">1</f32><f32 name=\"z\">1</f32></object>";
    // A record's end is found as a closing string tag directly followed by the next id. The
    // insertion goes 9 characters in, just past that closing tag. The search then resumes beyond
    // the inserted text, in the middle of the id tag that has been dealt with. This fills the
    // first two records; the third has no id after it.
    for (size_t at = full.find("</string><string name=\"id\">"); at != std::string::npos;
         at = full.find("</string><string name=\"id\">", at + transform.size() + 10))
        full.insert(at + 9, transform);
    // The first closing array tag ends the entities, so this completes the third record.
    full.insert(full.find("</array>"), transform);
    Scene good(DefaultAllocator(), u8"s");
    log.lines.clear();
    ASSERT_EQ(Read(full, good), ErrorCode::Ok);
    EXPECT_EQ(good.EntityCount(), 3u);
    // The id stays with the record that came first; "second" is the one that got a fresh id.
    const EntityHandle first = good.FindEntity(core::Guid{1, 1});
    EXPECT_EQ(Name(good, first), "first");
    // Holds only if parents are linked after the entity records are in, because the child was read
    // before its parent existed.
    EXPECT_EQ(good.GetParent(good.FindEntity(core::Guid{2, 2})), first);
    // Ties the number spelled out in the hand-written text to the constant the code uses.
    EXPECT_TRUE(scene::detail::kSceneStreamMagic == 3586350318u);
    bool warned = false;
    for (const auto& line : log.lines)
        warned = warned || line == "[Warning] Scene: duplicate entity guid in save for 'second' - assigning a fresh id\n";
    EXPECT_TRUE(warned);
}

// Every corrupt input ends in a status: no crash, no hang, no allocation from a claimed count.
TEST(SceneStream, CorruptStreamsEndInAStatus)
{
    FixtureScene source;
    const Bytes binary = WriteBinary(source.scene);
    const std::string xmlText = WriteXml(source.scene);
    Scene empty(DefaultAllocator(), u8"A");
    const Bytes golden = WriteBinary(empty);

    // Takes the bytes by value, so the shared golden stream stays as it is for the other cases.
    // The patch must fit: the longest reach is offset 26 plus 4 values, exactly the 30 bytes of
    // the golden stream.
    const auto patched = [](Bytes bytes, size_t at, std::initializer_list<uint8_t> values) {
        for (const uint8_t v : values)
            bytes[at++] = v;
        return bytes;
    };
    // `from` has to occur in the fixture's XML. If a change to the format removes it, find gives
    // npos and replace throws std::out_of_range, which fails the test rather than reading
    // unchanged text.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = xmlText;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // 5000 nested objects, none of them closed. The missing end tags alone make the text
    // malformed; what this case adds is the depth, which has to end in a status and not in an
    // exhausted stack.
    std::string deep = "<root>";
    for (int i = 0; i < 5000; ++i)
        deep += "<object name=\"o\">";

    struct Case
    {
        const char* name;
        std::string bytes;
        ErrorCode expected;
    };
    // Built from iterators, so the zero bytes in the binary streams are kept and the string has
    // the full length.
    const auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    // Offsets into the golden stream: 0 magic, 4 version, 8 name length, 12 the name, 13 entity
    // count, 17 component count, 21 settings count, 25 prefab mode, 26 prefab count. FF FF FF 7F
    // at 13 thus claims 2147483647 entities with only 13 bytes following. The last XML case asks
    // for 1048577 members, one more than 2 to the power of 20.
    const Case cases[] = {
        // A short header read is the serializer's own failure, which it keeps.
        {"empty", "", ErrorCode::Internal},
        {"blanks only", " \n\t", ErrorCode::Internal},
        {"wrong magic", text(patched(golden, 0, {0xEF})), ErrorCode::NotSupported},
        {"version 2", text(patched(golden, 4, {2})), ErrorCode::NotSupported},
        {"magic without version", text(Bytes(golden.begin(), golden.begin() + 6)), ErrorCode::Internal},
        {"huge entity count", text(patched(golden, 13, {0xFF, 0xFF, 0xFF, 0x7F})), ErrorCode::Internal},
        {"huge name length", text(patched(golden, 8, {0xFF, 0xFF, 0xFF, 0xFF})), ErrorCode::Internal},
        {"retired prefab mode", text(patched(golden, 25, {2})), ErrorCode::NotSupported},
        {"huge prefab count", text(patched(golden, 26, {0xFF, 0xFF, 0xFF, 0xFF})), ErrorCode::Internal},
        {"xml syntax error", xmlText.substr(0, xmlText.size() / 2), ErrorCode::Internal},
        {"xml deep nesting", deep, ErrorCode::Internal},
        {"xml version 2", replaced("<u32 name=\"version\">3<", "<u32 name=\"version\">2<"), ErrorCode::NotSupported},
        {"xml entity count above the records", replaced("name=\"entities\" count=\"5\"", "name=\"entities\" count=\"4000000000\""),
         ErrorCode::NotFound},
        {"xml prefab members above the limit", replaced("name=\"members\" count=\"1\"", "name=\"members\" count=\"1048577\""),
         ErrorCode::OutOfRange},
    };
    for (const Case& c : cases)
    {
        // A new target for each case, since a read that fails late may already have put entities
        // into its scene.
        FixtureScene target(false);
        EXPECT_EQ(Read(c.bytes, target.scene), c.expected) << c.name;
    }

    // Every cut of a real stream fails; none is read as a whole scene.
    for (size_t size = 0; size < binary.size(); ++size)
    {
        // The size runs from 0 to one byte short of the whole, so the uncut stream, which would
        // succeed, is not among them.
        FixtureScene target(false);
        EXPECT_NE(Read(binary.data(), size, target.scene), ErrorCode::Ok) << size;
    }
}

// An expanded stream whose prefab state names a root that is not in the scene (kept in the scene
// stream target's corpus): the reader drops the state as the writer's compaction would, so the
// instance list is right at once and writing the scene again is stable.
TEST(SceneStream, APrefabStateWithoutItsRootIsDroppedOnRead)
{
    // Opened as binary so that no platform translates line ends. A file that cannot be opened
    // gives no bytes and stops at the size check below.
    std::ifstream file(ENGINE_TEST_DATA_DIR "/../Fuzz/corpus/scene_stream/dangling-prefab-state.bin", std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 155u);
    FixtureScene first(false);
    {
        test::LogRecorder log;
        ASSERT_EQ(Read(bytes, first.scene), ErrorCode::Ok);
        // Exactly one entry: dropping the state is reported once, and nothing else in the stream
        // may cause a message.
        ASSERT_EQ(log.entries.size(), 1u);
        EXPECT_EQ(log.entries[0].level, core::LogLevel::Warning);
        EXPECT_EQ(log.entries[0].message, "prefab instance state dropped - its root entity is not in the scene");
    }
    EXPECT_EQ(scene::PrefabInstanceCount(first.scene), 0u);
    EXPECT_TRUE(scene::PrefabInstances(first.scene).IsEmpty());
    // Written after the state was dropped, so this stream differs from the file in what it
    // carries. Reading and writing it once more must change nothing.
    const Bytes written = WriteBinary(first.scene);
    FixtureScene second(false);
    ASSERT_EQ(Read(written, second.scene), ErrorCode::Ok);
    EXPECT_EQ(second.scene.EntityCount(), first.scene.EntityCount());
    EXPECT_EQ(WriteBinary(second.scene), written);
}

// The header is 8 bytes, magic and version, followed here by one foreign byte. The first call
// returns 3 and leaves the stream at 8. The second finds no header there, returns 0 and puts the
// position back at 8, so a caller can go on to sniff the same bytes for another format.
TEST(SceneStream, ReadSceneStreamVersionLeavesForeignStreamsWhereTheyWere)
{
    core::MemoryStream stream(DefaultAllocator());
    const uint8_t bytes[] = {0xEE, 0x5C, 0xC3, 0xD5, 3, 0, 0, 0, '<'};
    stream.Write(bytes, sizeof bytes);
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    EXPECT_EQ(scene::detail::ReadSceneStreamVersion(stream), 3u);
    EXPECT_EQ(stream.Tell(), 8);
    EXPECT_EQ(scene::detail::ReadSceneStreamVersion(stream), 0u);
    EXPECT_EQ(stream.Tell(), 8);
}

TEST(ComponentBlob, EmptyOrShortBlobsFailAndAddNothing)
{
    FixtureScene fixture;
    GlowManager* glow = fixture.scene.GetSystem<GlowManager>();
    const EntityHandle c = fixture.scene.FindEntity(Id(4));
    core::Array<uint8_t> blob;
    ASSERT_EQ(scene::detail::ComponentToBlob(*glow, c, blob), ErrorCode::Ok);
    ASSERT_FALSE(blob.IsEmpty());

    // The entity "solo" has a Tag but no Glow, so it serves both as a source without the component
    // and as a target on which a partly read one would show.
    const EntityHandle bare = fixture.scene.FindEntity(Id(5));
    core::Array<uint8_t> none;
    // Starts with a stale byte to show that writing a missing component empties the array instead
    // of leaving old content in it. A missing component counts as Ok with an empty blob, not as an
    // error.
    none.PushBack(9);
    EXPECT_EQ(scene::detail::ComponentToBlob(*glow, bare, none), ErrorCode::Ok);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_NE(scene::detail::ComponentFromBlob(*glow, bare, core::Span<const uint8_t>()), ErrorCode::Ok);
    // One byte short cuts into the label, the last field that Glow serializes. The intensity
    // before it is complete by then, yet no component may stay behind.
    EXPECT_NE(scene::detail::ComponentFromBlob(*glow, bare, core::Span<const uint8_t>(blob.Data(), blob.Size() - 1)),
              ErrorCode::Ok);
    EXPECT_FALSE(glow->HasComponent(bare));
    EXPECT_EQ(scene::detail::ComponentFromBlob(*glow, bare, core::Span<const uint8_t>(blob.Data(), blob.Size())),
              ErrorCode::Ok);
    EXPECT_EQ(glow->Get(bare)->intensity, 4.0f);
}

// One reader and one writer serve many blobs; a failed blob leaves nothing behind for the next.
TEST(ComponentBlob, OneReaderAndWriterCarryManyBlobsAcrossFailures)
{
    // The same writer is used for root and then c, and the second blob must equal one made by the
    // one-shot function: nothing of the first may carry over. The reader then alternates between
    // failing and good blobs on two entities that had no Glow.
    FixtureScene fixture;
    GlowManager* glow = fixture.scene.GetSystem<GlowManager>();
    const EntityHandle root = fixture.scene.FindEntity(Id(1));
    const EntityHandle c = fixture.scene.FindEntity(Id(4));
    scene::detail::ComponentBlobWriter writer;
    core::Array<uint8_t> rootBlob;
    core::Array<uint8_t> cBlob;
    ASSERT_EQ(writer.Write(*glow, root, rootBlob), ErrorCode::Ok);
    ASSERT_EQ(writer.Write(*glow, c, cBlob), ErrorCode::Ok);
    core::Array<uint8_t> oneShot;
    ASSERT_EQ(scene::detail::ComponentToBlob(*glow, c, oneShot), ErrorCode::Ok);
    EXPECT_EQ(Bytes(cBlob.begin(), cBlob.end()), Bytes(oneShot.begin(), oneShot.end()));

    const EntityHandle a = fixture.scene.FindEntity(Id(2));
    const EntityHandle solo = fixture.scene.FindEntity(Id(5));
    scene::detail::ComponentBlobReader reader;
    EXPECT_NE(reader.Read(*glow, a, core::Span<const uint8_t>(cBlob.Data(), cBlob.Size() - 1)), ErrorCode::Ok);
    EXPECT_FALSE(glow->HasComponent(a));
    EXPECT_EQ(reader.Read(*glow, a, core::Span<const uint8_t>(cBlob.Data(), cBlob.Size())), ErrorCode::Ok);
    EXPECT_NE(reader.Read(*glow, solo, core::Span<const uint8_t>()), ErrorCode::Ok);
    // Root's blob, not c's, follows the failed empty one. Its intensity of 0.25 differs from the
    // 4.0 read before, so values left over from the earlier blob would show.
    EXPECT_EQ(reader.Read(*glow, solo, core::Span<const uint8_t>(rootBlob.Data(), rootBlob.Size())), ErrorCode::Ok);
    ASSERT_TRUE(glow->HasComponent(a) && glow->HasComponent(solo));
    EXPECT_EQ(glow->Get(a)->intensity, 4.0f);
    EXPECT_EQ(test::Std(glow->Get(a)->label), "lamp <\"&'>");
    EXPECT_EQ(glow->Get(solo)->intensity, 0.25f);
}

// Component records name their owners by id in whatever order the managers hold them; each lands
// on the entity that holds the id in the reading scene, also when that entity was there before.
TEST(SceneStream, ComponentsFindTheirOwnersInAnyOrder)
{
    constexpr uint64_t kCount = 40;
    FixtureScene source(false);
    std::vector<EntityHandle> entities;
    for (uint64_t i = 0; i < kCount; ++i)
        entities.push_back(source.scene.CreateEntity(Id(i + 1), u8"e"));
    // The source pointers are kept because the component counts of these managers are compared
    // with those of the reading scene.
    GlowManager* glow = source.scene.GetSystem<GlowManager>();
    TagManager* tag = source.scene.GetSystem<TagManager>();
    // Glow backwards with gaps, then a stride that wraps around; tags interleaved the other way.
    for (uint64_t i = kCount; i-- > 0;)
    {
        // Skips the indices 2, 7, 12 and so on up to 37, which is 8 of the 40, so 32 entities have
        // a Glow. The loop decrements inside its condition, which takes the unsigned index from 39
        // down to 0 without wrapping.
        if (i % 5 != 2)
            glow->Add(entities[i])->intensity = float(i);
    }
    for (uint64_t k = 0; k < kCount; ++k)
    {
        // 17 and 40 share no factor, so the stride visits each index once: 0, 17, 34, 11 and so
        // on. Of these the multiples of 3 get a Tag, in the order 0, 39, 33, 27, 10 excluded, for
        // 14 in all.
        const uint64_t i = (k * 17) % kCount;
        if (i % 3 == 0)
            tag->Add(entities[i])->value = uint32_t(1000 + i);
    }
    const Bytes bytes = WriteBinary(source.scene);

    for (const bool preexisting : {false, true})
    {
        FixtureScene target(false);
        // An entity that already holds id 7: the stream's entity of that id gets a fresh one, and
        // the records naming id 7 go to the entity that was there.
        EntityHandle before;
        // Id 7 belongs to index 6, which has both a Glow (6 % 5 is 1) and a Tag (6 % 3 is 0), so
        // the clash is tested for both managers. The Tag that must land on this entity has the
        // value 1006.
        if (preexisting)
            before = target.scene.CreateEntity(Id(7), u8"before");
        test::LogRecorder log;
        ASSERT_EQ(Read(bytes, target.scene), ErrorCode::Ok);
        GlowManager* readGlow = target.scene.GetSystem<GlowManager>();
        TagManager* readTag = target.scene.GetSystem<TagManager>();
        // Equal counts rule out both lost records and extra ones, for instance a second copy on
        // the entity that was given a fresh id.
        EXPECT_EQ(readGlow->ComponentCount(), glow->ComponentCount());
        EXPECT_EQ(readTag->ComponentCount(), tag->ComponentCount());
        for (uint64_t i = 0; i < kCount; ++i)
        {
            const EntityHandle owner = target.scene.FindEntity(Id(i + 1));
            ASSERT_FALSE(owner.IsNull());
            // True for id 7 in the second pass alone. In the first pass `before` was not assigned,
            // and the owner is known not to be null, so the two differ throughout.
            EXPECT_EQ(owner == before, preexisting && i + 1 == 7);
            EXPECT_EQ(readGlow->HasComponent(owner), i % 5 != 2) << i;
            if (i % 5 != 2 && readGlow->HasComponent(owner))
            {
                EXPECT_EQ(readGlow->Get(owner)->intensity, float(i));
            }
            EXPECT_EQ(readTag->HasComponent(owner), i % 3 == 0) << i;
            if (i % 3 == 0 && readTag->HasComponent(owner))
            {
                EXPECT_EQ(readTag->Get(owner)->value, uint32_t(1000 + i));
            }
        }
    }
}

// A duplicate id in either encoding: the same status, the same warning, and a fresh id for the
// second entity, which keeps its name.
TEST(SceneStream, DuplicateIdsAreRefusedAlikeInBothEncodings)
{
    FixtureScene source(false);
    const EntityHandle first = source.scene.CreateEntity(Id(1), u8"first");
    const EntityHandle second = source.scene.CreateEntity(Id(2), u8"second");
    const EntityHandle child = source.scene.CreateEntity(Id(3), u8"child");
    source.scene.SetParent(child, second);
    source.scene.GetSystem<TagManager>()->Add(second)->value = 9;
    (void)first;
    // The second entity and the records that name it are moved onto the first one's id.
    Bytes binary = WriteBinary(source.scene);
    // A guid is two little-endian u64 values. Id(2) has high 0x1002, stored as 02 10 and six
    // zeros, and low 2, stored as 02 and seven zeros. The target differs in the first byte of each
    // half.
    const uint8_t from[16] = {0x02, 0x10, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}; // Id(2): high, low
    const uint8_t to[16] = {0x01, 0x10, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0};
    // Replaces the id wherever it stands: in the second entity's own record, as the child's parent
    // and as the owner of the Tag. The scan goes byte by byte because the fields before it have
    // varying lengths, so ids are not aligned.
    for (size_t at = 0; at + 16 <= binary.size(); ++at)
    {
        if (std::memcmp(binary.data() + at, from, 16) == 0)
            std::memcpy(binary.data() + at, to, 16);
    }
    std::string xmlText = WriteXml(source.scene);
    const std::string idText = test::Std(core::String(core::StringView(u8"00000000-0000-1002-0000-000000000002")));
    // The replacement does not contain the searched id, so searching again from the same position
    // moves on and the loop ends.
    for (size_t at = xmlText.find(idText); at != std::string::npos; at = xmlText.find(idText, at))
        xmlText.replace(at, idText.size(), "00000000-0000-1001-0000-000000000001");

    for (const bool xml : {false, true})
    {
        SCOPED_TRACE(xml ? "xml" : "binary");
        FixtureScene target(false);
        test::LogRecorder log;
        ASSERT_EQ(xml ? Read(xmlText, target.scene) : Read(binary, target.scene), ErrorCode::Ok);
        // The whole log is compared, so the warning has to be the only message and has to be
        // worded alike for both encodings.
        EXPECT_EQ(log.lines,
                  std::vector<std::string>{
                      "[Warning] Scene: duplicate entity guid in save for 'second' - assigning a fresh id\n"});
        EXPECT_EQ(target.scene.EntityCount(), 3u);
        const EntityHandle kept = target.scene.FindEntity(Id(1));
        EXPECT_EQ(Name(target.scene, kept), "first");
        const EntityHandle renamed = target.scene.FindEntityByName(u8"second");
        ASSERT_TRUE(target.scene.IsValid(renamed));
        // Neither the id it shared in the stream nor the one it had before the patch: the fresh id
        // is a new one.
        EXPECT_NE(target.scene.GetEntityId(renamed), Id(1));
        EXPECT_NE(target.scene.GetEntityId(renamed), Id(2));
        EXPECT_TRUE(target.scene.GetParent(renamed).IsNull());
        // Parents and records naming the shared id go to the entity that holds it.
        EXPECT_EQ(target.scene.GetParent(target.scene.FindEntity(Id(3))), kept);
        ASSERT_NE(target.scene.GetSystem<TagManager>()->Get(kept), nullptr);
        EXPECT_EQ(target.scene.GetSystem<TagManager>()->Get(kept)->value, 9u);
    }
}

// A read that fails before its first entity record is complete leaves the scene as it was, the
// room made for the records it announced notwithstanding: the same bytes written, the same
// revision, and it goes on taking entities and components.
TEST(SceneStream, AReadFailingInItsFirstRecordLeavesTheSceneAsItWas)
{
    FixtureScene source(false);
    // Seven letters, which kFirstRecord counts on. It is also the name Populate gives the target,
    // so the byte comparison below holds whether or not the failing read had already set the name.
    source.scene.SetName(u8"Fixture");
    for (uint64_t i = 0; i < 200; ++i)
    {
        // Ids from 1000 up share nothing with the fixture's 1 to 5, so a clash of ids cannot
        // influence the outcome.
        const EntityHandle e = source.scene.CreateEntity(Id(1000 + i), u8"many");
        source.scene.GetSystem<GlowManager>()->Add(e)->intensity = float(i);
    }
    const Bytes bytes = WriteBinary(source.scene);
    // Header (8), name (4 + 7), entity count (4): the first record starts at 23.
    constexpr size_t kFirstRecord = 23;
    struct Cut
    {
        const char* name;
        size_t size;
    };
    // A record is the id (16), the name length (4) and "many" (4), the active flag (1), the parent
    // (16) and the transform of ten floats (40), 81 bytes in all. The last cut keeps 80 of them,
    // so the record lacks a single byte. The first cut promises 200 entities and delivers none.
    const Cut cuts[] = {
        {"after the count", kFirstRecord},
        {"inside the id", kFirstRecord + 9},
        {"inside the name", kFirstRecord + 16 + 4 + 2},
        {"inside the parent", kFirstRecord + 16 + 4 + 4 + 1 + 3},
        {"inside the transform", kFirstRecord + 16 + 4 + 4 + 1 + 16 + 39},
    };
    for (const Cut& cut : cuts)
    {
        SCOPED_TRACE(cut.name);
        // Populated, unlike most read targets here, because the test is about what happens to
        // existing content.
        FixtureScene target;
        const Bytes before = WriteBinary(target.scene);
        const uint64_t revision = target.scene.Revision();
        EXPECT_EQ(Read(bytes.data(), cut.size, target.scene), ErrorCode::Internal);
        EXPECT_EQ(target.scene.Revision(), revision);
        EXPECT_EQ(WriteBinary(target.scene), before);
        ExpectFixture(target.scene);

        // The scene has to stay usable, not just look the same. One more entity makes six, and its
        // Glow is the third next to those on root and c.
        const EntityHandle added = target.scene.CreateEntity(Id(77), u8"added");
        target.scene.SetParent(added, target.scene.FindEntity(Id(1)));
        target.scene.GetSystem<GlowManager>()->Add(added)->intensity = 2.0f;
        EXPECT_EQ(target.scene.EntityCount(), 6u);
        EXPECT_EQ(target.scene.GetSystem<GlowManager>()->ComponentCount(), 3u);
        EXPECT_EQ(target.scene.GetSystem<GlowManager>()->Get(target.scene.FindEntity(Id(77)))->intensity, 2.0f);
    }
}

namespace {

// Forwards to a memory stream without being one.
class ForwardingStream final : public core::IStream
{
public:
    // Copies the bytes into the inner stream and rewinds it, so a reader starts at the first byte.
    // An empty vector skips the write, as its data() may be null.
    explicit ForwardingStream(const Bytes& bytes) : m_inner(DefaultAllocator())
    {
        if (!bytes.empty())
            m_inner.Write(bytes.data(), int64_t(bytes.size()));
        m_inner.Seek(0, core::sys::SeekOrigin::Begin);
    }
    int64_t Read(void* destination, int64_t size) override { return m_inner.Read(destination, size); }
    int64_t Write(const void* source, int64_t size) override { return m_inner.Write(source, size); }
    int64_t Seek(int64_t offset, core::sys::SeekOrigin origin) override { return m_inner.Seek(offset, origin); }
    int64_t Tell() const override { return m_inner.Tell(); }
    int64_t Size() const override { return m_inner.Size(); }
    bool IsValid() const override { return true; }

private:
    // A member and not a base class: code that checks whether a stream is a memory stream must not
    // recognise this one, or the copying path would go untested.
    core::MemoryStream m_inner;
};

} // namespace

// XML text is parsed where a memory stream holds it and copied out of any other stream: both read
// the same scene from wherever the stream stands, and both refuse a cut text.
TEST(SceneStream, XmlReadsAlikeInMemoryAndThroughOtherStreams)
{
    // Opens from wherever the caller left the stream and expects the text to be used up to its
    // end. That position check also runs for the cut texts, provided that a serializer could be
    // opened.
    const auto open = [](core::IStream& stream, Scene& scene) {
        scene::detail::SceneStreamReader reader;
        core::Serializer* serializer = reader.Open(stream);
        if (!serializer)
            return ErrorCode::Internal;
        EXPECT_EQ(reader.Encoding(), SceneStreamEncoding::Xml);
        scene::SerializeScene(*serializer, scene, ScenePrefabMode::Referenced, true, reader.Encoding());
        EXPECT_EQ(stream.Tell(), stream.Size()); // the whole text was taken
        return serializer->GetStatus();
    };
    const auto inMemory = [&](const std::string& prefix, const std::string& text, Scene& scene) {
        core::MemoryStream stream(DefaultAllocator());
        const std::string all = prefix + text;
        stream.Write(all.data(), int64_t(all.size()));
        // Skips the prefix, so a reader that went back to the beginning of the buffer would meet
        // the junk instead of the XML.
        stream.Seek(int64_t(prefix.size()), core::sys::SeekOrigin::Begin);
        return open(stream, scene);
    };
    const auto forwarded = [&](const std::string& prefix, const std::string& text, Scene& scene) {
        const std::string all = prefix + text;
        ForwardingStream stream(Bytes(all.begin(), all.end()));
        stream.Seek(int64_t(prefix.size()), core::sys::SeekOrigin::Begin);
        return open(stream, scene);
    };
    FixtureScene source;
    const std::string text = WriteXml(source.scene);
    // The second prefix is five bytes, a 0x01 and "junk". Its first byte is not the opening
    // bracket of XML, so sniffing from position 0 would not detect the encoding.
    for (const std::string prefix : {"", "\x01junk"})
    {
        FixtureScene a(false), b(false);
        ASSERT_EQ(inMemory(prefix, text, a.scene), ErrorCode::Ok) << prefix;
        ASSERT_EQ(forwarded(prefix, text, b.scene), ErrorCode::Ok) << prefix;
        ExpectFixture(a.scene);
        ExpectFixture(b.scene);
        EXPECT_EQ(WriteXml(a.scene), text);
        EXPECT_EQ(WriteXml(b.scene), text);
    }
    // A lone opening bracket is enough to look like XML but is no document; the other two sizes
    // cut in the middle and directly before the last character.
    for (const size_t size : {size_t(1), text.size() / 2, text.size() - 1})
    {
        FixtureScene a(false), b(false);
        EXPECT_NE(inMemory("", text.substr(0, size), a.scene), ErrorCode::Ok) << size;
        EXPECT_NE(forwarded("", text.substr(0, size), b.scene), ErrorCode::Ok) << size;
    }
}

// A stream that is not in memory is read through copies instead of views: the same scene, and
// every cut of it still fails.
TEST(SceneStream, StreamsNotInMemoryReadTheSameScene)
{
    // Builds the BinarySerializer directly on the forwarding stream instead of going through
    // SceneStreamReader, so the encoding is given and not sniffed.
    const auto read = [](const Bytes& bytes, Scene& scene) {
        ForwardingStream stream(bytes);
        core::BinarySerializer reader(stream, core::SerializeMode::Read);
        scene::SerializeScene(reader, scene, ScenePrefabMode::Referenced, true, SceneStreamEncoding::Binary);
        return reader.GetStatus();
    };
    FixtureScene source;
    const Bytes bytes = WriteBinary(source.scene);
    FixtureScene target(false);
    ASSERT_EQ(read(bytes, target.scene), ErrorCode::Ok);
    ExpectFixture(target.scene);
    EXPECT_EQ(WriteBinary(target.scene), bytes);
    for (size_t size = 0; size < bytes.size(); ++size)
    {
        FixtureScene cut(false);
        EXPECT_NE(read(Bytes(bytes.begin(), bytes.begin() + long(size)), cut.scene), ErrorCode::Ok) << size;
    }
}

// Blobs of one type in a row have their header compared rather than read; a header that differs
// in any field still gets the full check and the one-shot reader's outcome.
TEST(ComponentBlob, ARunOfOneTypeChecksEveryHeader)
{
    FixtureScene fixture;
    GlowManager* glow = fixture.scene.GetSystem<GlowManager>();
    TagManager* tag = fixture.scene.GetSystem<TagManager>();
    const EntityHandle c = fixture.scene.FindEntity(Id(4));
    core::Array<uint8_t> good;
    ASSERT_EQ(scene::detail::ComponentToBlob(*glow, c, good), ErrorCode::Ok);
    core::Array<uint8_t> tagBlob;
    ASSERT_EQ(scene::detail::ComponentToBlob(*tag, fixture.scene.FindEntity(Id(2)), tagBlob), ErrorCode::Ok);
    const Bytes goodBytes(good.begin(), good.end());
    // The header: u32 entry count, then per entry a u64 type id and a u32 version.
    const auto patched = [&](size_t at, uint8_t value) {
        Bytes bytes = goodBytes;
        bytes[at] ^= value;
        return bytes;
    };
    struct Case
    {
        const char* name;
        Bytes blob;
    };
    // With one entry the header is 4 + 8 + 4 = 16 bytes, so offset 4 is the first byte of the type
    // id and 12 that of the version. The cut at 10 ends inside the type id, while the cut at 16
    // leaves a complete header with no fields after it.
    const Case cases[] = {
        {"good", goodBytes},
        {"entry count", patched(0, 1)},
        {"type id", patched(4, 1)},
        {"version", patched(12, 1)},
        {"cut inside the header", Bytes(goodBytes.begin(), goodBytes.begin() + 10)},
        {"cut after the header", Bytes(goodBytes.begin(), goodBytes.begin() + 16)},
        {"good again", goodBytes},
    };
    scene::detail::ComponentBlobReader reader;
    // Two good blobs first, so the run's header is known before the cases come.
    const EntityHandle warm = fixture.scene.CreateEntity(u8"warm");
    ASSERT_EQ(reader.Read(*glow, warm, core::Span<const uint8_t>(good.Data(), good.Size())), ErrorCode::Ok);
    // The same entity is the target twice, so this also needs a read onto an entity that already
    // has the component to succeed.
    ASSERT_EQ(reader.Read(*glow, warm, core::Span<const uint8_t>(good.Data(), good.Size())), ErrorCode::Ok);
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // Each case gets two new entities, one for the shared reader and one for the one-shot
        // function. Whether a component is left behind can then be compared without traces of
        // earlier cases.
        const EntityHandle run = fixture.scene.CreateEntity(u8"run");
        const EntityHandle once = fixture.scene.CreateEntity(u8"once");
        const core::Span<const uint8_t> blob(test.blob.data(), test.blob.size());
        // The expected status is taken from the one-shot function rather than written down, so the
        // two readers are held to the same outcome, whatever code it is.
        const ErrorCode expected = scene::detail::ComponentFromBlob(*glow, once, blob);
        EXPECT_EQ(reader.Read(*glow, run, blob), expected);
        EXPECT_EQ(glow->HasComponent(run), glow->HasComponent(once));
        if (glow->HasComponent(run))
        {
            EXPECT_EQ(glow->Get(run)->intensity, glow->Get(once)->intensity);
            // The loop variable is named like the namespace, but a name before the scope operator
            // is looked up only among namespaces, types and templates, so this still reaches the
            // test helpers.
            EXPECT_EQ(test::Std(glow->Get(run)->label), test::Std(glow->Get(once)->label));
        }
        // Another type between two of the same leaves both read as they should.
        EXPECT_EQ(reader.Read(*tag, run, core::Span<const uint8_t>(tagBlob.Data(), tagBlob.Size())), ErrorCode::Ok);
        EXPECT_EQ(tag->Get(run)->value, 7u);
    }
    EXPECT_EQ(scene::detail::ComponentFromBlob(*glow, c, core::Span<const uint8_t>(good.Data(), good.Size())),
              ErrorCode::Ok);
}

namespace {

// A scene asset "Level" whose "scene" stream holds `body`; no stream when `body` is null.
struct AssetTree
{
    // Lays out an asset on disk: the envelope as Level.xasset and the body next to it as
    // Level.scene.data. It then opens a content database on that directory. The scene types are
    // registered first, since the database is given the global registries to work with.
    explicit AssetTree(const std::string* body)
    {
        scene::RegisterSceneResourceTypes();
        // The type id is taken from the running build instead of being written out, so the
        // dataVersions entry matches the SceneDocument type that the registry knows.
        const std::string envelope =
            "<root><string name=\"guid\">00000000-0000-4000-8000-0000000000aa</string>"
            "<string name=\"typeNamespace\">rtti::scene</string><string name=\"typeName\">SceneDocument</string>"
            "<array name=\"dataVersions\" count=\"1\"><u64 name=\"type\">" +
            std::to_string(scene::SceneDocument::StaticType().id) +
            "</u64><u32 name=\"version\">0</u32></array><object name=\"payload\"><string name=\"name\">Level</string>"
            "</object></root>";
        tree.Write("Content/Level.xasset", envelope);
        if (body)
            tree.Write("Content/Level.scene.data", *body);
        fs = std::make_unique<vfs::NativeFileSystem>(test::View(tree.Path("Content")), DefaultAllocator());
        db = std::make_unique<content::ContentDatabase>(DefaultAllocator(), *fs, xml::XmlSerializerFactory(), u8".xasset",
                                                        core::GlobalSerializableRegistry(), core::GlobalTypeRegistry());
    }
    // Dereferences the lookup without a check, so a test that is not sure of the asset has to ask
    // the database first.
    content::Instance& Level() { return *db->GetInstance(u8"Level"); }

    // Declaration order matters: members are destroyed in reverse, so the database goes before the
    // file system it was given by reference, and that goes before the directory tree beneath it.
    test::TempTree tree;
    std::unique_ptr<vfs::NativeFileSystem> fs;
    std::unique_ptr<content::ContentDatabase> db;
};

} // namespace

TEST(SceneDocuments, LoadSceneReportsEachOutcome)
{
    FixtureScene source;
    const std::string good = WriteXml(source.scene);
    // The closing root tag alone takes 7 characters, so dropping 10 removes it and damages what
    // stands before it.
    const std::string broken = good.substr(0, good.size() - 10);
    const Bytes binary = WriteBinary(source.scene);
    Bytes old = binary;
    // Byte 4 is the low byte of the version, which turns 3 into 2 and leaves the rest of the
    // stream valid.
    old[4] = 2;
    const std::string oldText(old.begin(), old.end());
    struct Case
    {
        const char* name;
        const std::string* body;
        ErrorCode expected;
    };
    // The bodies are pointers to the strings above, so those have to outlive the table; null
    // stands for an asset without a scene stream.
    const Case cases[] = {
        {"no scene stream", nullptr, ErrorCode::NotFound},
        {"xml syntax error", &broken, ErrorCode::Internal},
        {"older version", &oldText, ErrorCode::NotSupported},
        {"good xml", &good, ErrorCode::Ok},
    };
    for (const Case& c : cases)
    {
        AssetTree assets(c.body);
        ASSERT_NE(assets.db->GetInstance(u8"Level"), nullptr) << c.name;
        FixtureScene target(false);
        EXPECT_EQ(scene::LoadScene(assets.Level(), target.scene), c.expected) << c.name;
        if (c.expected == ErrorCode::Ok)
        {
            ExpectFixture(target.scene);
            EXPECT_EQ(scene::PendingPrefabInstanceCount(target.scene), 1u);
        }
        else if (c.expected != ErrorCode::NotSupported)
        {
            // A missing or malformed stream must leave the target without entities, not with the
            // part that could still be read.
            EXPECT_EQ(target.scene.EntityCount(), 0u) << c.name;
        }
    }
    AssetTree assets(&good);
    // Loads the envelope's object itself, apart from the scene stream, and checks that it comes
    // back as a SceneDocument.
    const core::RefPtr<core::ISerializable> document = assets.Level().ReadObject();
    ASSERT_TRUE(document);
    EXPECT_EQ(document->GetType(), &scene::SceneDocument::StaticType());
}

namespace {

// Restores a snapshot from inside the scene's update.
struct RestoringSystem : scene::SceneSystem
{
    void OnSceneCreate(Scene& s) override { owner = &s; }
    void OnUpdate(scene::ScenePhase phase, float) override
    {
        // Acts once a snapshot has been assigned, so the system can sit in a scene without doing
        // anything. The Early phase lies within Update, which is where Restore has to refuse.
        if (phase == scene::ScenePhase::Early && snapshot)
            result = snapshot->Restore(*owner, nullptr);
    }
    Scene* owner = nullptr;
    // Borrowed: the test keeps the owning pointer alive for as long as it updates the scene.
    scene::SceneSnapshot* snapshot = nullptr;
    // Starts as Ok, so an error found here later also shows that OnUpdate really ran.
    ErrorCode result = ErrorCode::Ok;
};

} // namespace

TEST(SceneSnapshot, RoundTripRestoresIdsNamesHierarchyComponentsAndCarriedState)
{
    FixtureScene fixture;
    Scene& scene = fixture.scene;
    // A live instance whose saved override has no manager here: it stays carried.
    core::IAllocator& allocator = scene.Allocator();
    // A live instance with one member: prefab entity Id(200) corresponds to scene entity Id(3),
    // the fixture's b, which is also the root. The src, live and memberTransforms arrays each get
    // one element for it.
    core::UniquePtr<scene::PrefabInstanceState> state(allocator.New<scene::PrefabInstanceState>(), &allocator);
    state->prefab = Id(100);
    state->root = Id(3);
    state->src.PushBack(Id(200));
    state->live.PushBack(Id(3));
    state->memberTransforms.PushBack(core::Transform());
    scene::PrefabComponentBaseline baseline;
    baseline.src = Id(200);
    baseline.typeId = core::String(u8"glow");
    // The baseline's single byte is no valid Glow blob. It is there to be carried and compared,
    // and the check after Restore looks for the same 5.
    baseline.blob.PushBack(5);
    state->baselines.PushBack(std::move(baseline));
    scene::PendingPrefabComponentOp carried;
    carried.src = Id(200);
    carried.typeId = core::String(u8"ghost");
    carried.blob.PushBack(1);
    state->carriedOps.PushBack(std::move(carried));
    state->dependencies.PushBack(Id(100));
    scene::AddPrefabInstance(scene, std::move(state));
    // A binary record of a type without a manager.
    Scene::UnresolvedComponent unknown;
    unknown.owner = Id(1);
    unknown.typeId = core::String(u8"ghost");
    unknown.payload.PushBack(42);
    // The payload is marked with the encoding it is meant for, since a record without a manager
    // can be written back only in its own one.
    unknown.encoding = uint8_t(SceneStreamEncoding::Binary);
    scene.AddUnresolvedComponent(std::move(unknown));

    core::UniquePtr<scene::SceneSnapshot> snapshot = scene::SceneSnapshot::Capture(scene);
    ASSERT_TRUE(snapshot);

    // Two rounds, because restoring must not use the snapshot up: the second one repeats the
    // damage and needs the full state again.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        // Removes the root entity of the live prefab instance, so Restore has to bring back the
        // entity and the instance state that refers to it.
        scene.DestroyEntity(scene.FindEntity(Id(3)));
        scene.GetSystem<GlowManager>()->Get(scene.FindEntity(Id(1)))->intensity = 99.0f;
        scene.CreateEntity(u8"extra");
        scene.SetName(u8"changed");
        scene.GetSystem<FogSystem>()->fog.density = 0.0f;

        ASSERT_EQ(snapshot->Restore(scene, nullptr), ErrorCode::Ok);
        ExpectFixture(scene);
        // Five again: b is back and "extra" is gone, so Restore replaces the content and does not
        // merge into it.
        EXPECT_EQ(scene.EntityCount(), 5u);
        EXPECT_EQ(scene.GetSystem<GlowManager>()->Get(scene.FindEntity(Id(1)))->intensity, 0.25f);
        EXPECT_EQ(scene.UnresolvedComponents().Size(), 1u);
        ASSERT_EQ(scene::PrefabInstances(scene).Size(), 1u);
        const scene::PrefabInstanceState& back = *scene::PrefabInstances(scene)[0];
        EXPECT_EQ(back.root, Id(3));
        ASSERT_EQ(back.baselines.Size(), 1u);
        EXPECT_EQ(back.baselines[0].blob[0], 5);
        EXPECT_EQ(back.carriedOps.Size(), 1u);
        EXPECT_EQ(back.dependencies.Size(), 1u);
        EXPECT_EQ(scene::PendingPrefabInstanceCount(scene), 1u); // untouched by restore
    }

    // Refused inside the update; the scene stays as it was.
    RestoringSystem* restorer = scene.AddSystem<RestoringSystem>();
    restorer->snapshot = snapshot.Get();
    // A visible difference from the snapshot. If the restore during the update took effect, solo
    // would return and the count would be 5 instead of 4.
    scene.DestroyEntity(scene.FindEntity(Id(5)));
    scene.Update(0.016f);
    EXPECT_EQ(restorer->result, ErrorCode::InvalidArgument);
    EXPECT_TRUE(scene.FindEntity(Id(5)).IsNull());
    EXPECT_EQ(scene.EntityCount(), 4u);
}

// The snapshot comes from a scene without systems, yet restoring it also has to clear the
// components held by a manager that the captured scene did not have.
TEST(SceneSnapshot, AnEmptySnapshotEmptiesAPopulatedScene)
{
    Scene empty(DefaultAllocator(), u8"e");
    core::UniquePtr<scene::SceneSnapshot> snapshot = scene::SceneSnapshot::Capture(empty);
    ASSERT_TRUE(snapshot);
    FixtureScene fixture;
    EXPECT_EQ(snapshot->Restore(fixture.scene, nullptr), ErrorCode::Ok);
    EXPECT_EQ(fixture.scene.EntityCount(), 0u);
    EXPECT_EQ(fixture.scene.GetSystem<GlowManager>()->ComponentCount(), 0u);
}

// Writes the fuzz target's seed corpus when SCENE_STREAM_CORPUS names a directory.
TEST(SceneStream, SeedCorpus)
{
    const char* dir = std::getenv("SCENE_STREAM_CORPUS");
    // An unset and an empty variable both skip. GTEST_SKIP returns from the test, so an ordinary
    // run writes no files.
    if (!dir || !*dir)
        GTEST_SKIP() << "set SCENE_STREAM_CORPUS to write the seed corpus";
    FixtureScene fixture;
    Scene empty(DefaultAllocator(), u8"A");
    const auto save = [&](const std::string& name, const std::string& bytes) {
        // The temporary stream is closed at the end of the statement, which flushes the file.
        // Binary mode keeps the bytes as they are, and the directory has to exist already because
        // ofstream creates files only.
        std::ofstream(std::string(dir) + "/" + name, std::ios::binary) << bytes;
    };
    const Bytes binary = WriteBinary(fixture.scene);
    save("fixture.bin", std::string(binary.begin(), binary.end()));
    save("fixture.xml", WriteXml(fixture.scene));
    const Bytes golden = WriteBinary(empty);
    save("empty.bin", std::string(golden.begin(), golden.end()));
    save("empty.xml", WriteXml(empty));
    core::UniquePtr<scene::SceneSnapshot> snapshot = scene::SceneSnapshot::Capture(fixture.scene);
    // The raw data of a snapshot is saved too, which gives the fuzz target a seed produced by
    // Capture next to those from the stream writers.
    save("snapshot.bin", std::string(reinterpret_cast<const char*>(snapshot->data.Data()), snapshot->data.Size()));
}
