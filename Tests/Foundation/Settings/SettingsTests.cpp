/*
 * Checks a settings document made of typed sections, and the sorted key-value table that can be
 * one of them. Documents are saved to memory streams, in places edited as text or written by hand,
 * and loaded back through the XML or the binary serializer. Small local registries decide whether
 * a section loads as an object or is kept as unknown. A stream is left at its end by writing, so
 * it has to be rewound before a load. The failure tests compare the target with what it held
 * before the load.
 */
#include "Foundation/Settings/SaveValues.h"
#include "Foundation/Settings/Settings.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Xml/XmlSerializer.h"

#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace foundation;
using namespace foundation::core;
using foundation::settings::SaveValues;
using foundation::settings::Settings;

namespace {

// A section type the tests register only in their own registries.
class AudioLevels final : public ISerializable
{
public:
    TypeInfo const* GetType() const override { return &StaticType(); }
    void Serialize(ISerializer& s) override
    {
        // One method serves both directions, so the order of the fields here is the order in the
        // document for reading and writing alike.
        s.Key("master");
        s.Scalar(&master, ScalarKind::F32);
        s.Key("label");
        s.Text(label);
    }
    static TypeInfo const& StaticType() noexcept
    {
        // The last argument is the data version. Saved documents carry it as "version", and the
        // failed-section test searches for that 3, so changing it here means changing the text
        // there.
        static const TypeInfo s_record =
            MakeTypeInfo<AudioLevels>("AudioLevels", "tests::settings", &ISerializable::StaticType(), 3);
        return s_record;
    }
    float master = 0.0f;
    String label;
};

// Accepts at most `capacity` bytes in all, then writes short: a full disk.
class ShortStream final : public IStream
{
public:
    explicit ShortStream(int64_t capacity) : m_capacity(capacity) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t size) override
    {
        // Takes what still fits. With a capacity of 16 and 10 bytes written, a write of 20 takes 6
        // and the following one takes 0. The checks below turn a negative result into 0, so the
        // total never shrinks.
        const int64_t taken = size < m_capacity - m_written ? size : m_capacity - m_written;
        m_written += taken > 0 ? taken : 0;
        return taken > 0 ? taken : 0;
    }
    // Ignores the origin and moves nothing: it answers with the offset if that lies within the
    // written bytes and with -1 otherwise. Tell stays at the written total.
    int64_t Seek(int64_t offset, sys::SeekOrigin) override { return offset <= m_written ? offset : -1; }
    int64_t Tell() const override { return m_written; }
    int64_t Size() const override { return m_written; }
    bool IsValid() const override { return true; }

private:
    int64_t m_capacity;
    int64_t m_written = 0;
};

// A private pair of registries for one test, so its types stay out of the global ones. It starts
// empty; a test calls Add for both section types, or registers by hand to leave one unknown.
struct Registries
{
    TypeRegistry types;
    SerializableRegistry serializables;
    // A type has to be in both registries: the first finds it by namespace and name, the second
    // creates an object from its id.
    void Add()
    {
        types.Register(AudioLevels::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<AudioLevels>(serializables);
        types.Register(SaveValues::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<SaveValues>(serializables);
    }
};

// Copies the bytes, so the result stays valid when the stream changes or goes away. The length is
// passed along, which lets binary documents with zero bytes come through whole.
std::string Text(const MemoryStream& stream)
{
    Span<const uint8_t> bytes = stream.Bytes();
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

// Rewinds after writing so that a load can start at the first byte. Meant for a new stream, since
// writing starts at the current position.
void Fill(MemoryStream& stream, const std::string& text)
{
    stream.Write(text.data(), static_cast<int64_t>(text.size()));
    stream.Seek(0, sys::SeekOrigin::Begin);
}

// Ends every key with a semicolon, so an empty key still shows, as a semicolon with nothing before
// it.
std::string KeysOf(const SaveValues& values)
{
    std::string keys;
    for (uint64_t i = 0; i < values.Count(); ++i)
        keys += std::string(reinterpret_cast<const char*>(values.At(i).key.CStr())) + ";";
    return keys;
}

} // namespace

// Follows a section through a reader that does not know its type: saved by a full document, loaded
// with the partial registries, saved again, and loaded where the type is known.
TEST(SettingsDocument, XmlRoundTripPreservesUnknownSectionWithWarning)
{
    Registries full;
    full.Add();
    Registries partial; // knows SaveValues only
    partial.types.Register(SaveValues::StaticType(), kRuntimeTypeDomain);
    RegisterSerializable<SaveValues>(partial.serializables);
    const SerializerContextFactory xml = foundation::xml::XmlSerializerFactory();

    Settings original(DefaultAllocator());
    AudioLevels& audio = original.Section<AudioLevels>();
    audio.master = 0.25f;
    // The ampersand and the angle brackets have to be escaped in XML. A preserved section that was
    // escaped twice or not at all on the way through would give a different label at the end.
    audio.label = String(u8"loud & <clear>");
    original.Section<SaveValues>().SetInt(u8"level", 4);
    MemoryStream first(DefaultAllocator());
    ASSERT_TRUE(original.Save(first, xml).IsOk());
    // Unlike the binary form, the XML form carries no format version.
    EXPECT_EQ(Text(first).find("formatVersion"), std::string::npos);

    Settings reader(DefaultAllocator());
    // Has to exist before the load, because the warning is logged while the section is read.
    test::LogRecorder sink;
    first.Seek(0, sys::SeekOrigin::Begin);
    ASSERT_TRUE(reader.Load(first, xml, partial.types, partial.serializables).IsOk());
    // Known and unknown sections are counted apart, so the preserved one does not appear here or
    // through FindSection.
    EXPECT_EQ(reader.SectionCount(), 1u);
    EXPECT_EQ(reader.UnknownSectionCount(), 1u);
    ASSERT_NE(reader.FindSection<SaveValues>(), nullptr);
    EXPECT_EQ(reader.FindSection<SaveValues>()->GetInt(u8"level", 0), 4);
    EXPECT_EQ(reader.FindSection<AudioLevels>(), nullptr);
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(sink.entries[0].level, LogLevel::Warning);
    EXPECT_EQ(sink.entries[0].category, "Settings");
    EXPECT_EQ(sink.entries[0].message, "preserving unknown settings section 'tests::settings::AudioLevels'");

    // Written back by a reader that never knew the type, the section still loads where it is known.
    MemoryStream second(DefaultAllocator());
    ASSERT_TRUE(reader.Save(second, xml).IsOk());
    Settings restored(DefaultAllocator());
    second.Seek(0, sys::SeekOrigin::Begin);
    ASSERT_TRUE(restored.Load(second, xml, full.types, full.serializables).IsOk());
    EXPECT_EQ(restored.SectionCount(), 2u);
    EXPECT_EQ(restored.UnknownSectionCount(), 0u);
    ASSERT_NE(restored.FindSection<AudioLevels>(), nullptr);
    EXPECT_EQ(restored.FindSection<AudioLevels>()->master, 0.25f);
    EXPECT_TRUE(restored.FindSection<AudioLevels>()->label == u8"loud & <clear>");
    EXPECT_EQ(restored.FindSection<SaveValues>()->GetInt(u8"level", 0), 4);
}

TEST(SettingsDocument, LoadKeepsSectionsItDoesNotReadAndReplacesThoseItDoes)
{
    Registries full;
    full.Add();
    const SerializerContextFactory xml = foundation::xml::XmlSerializerFactory();
    Settings source(DefaultAllocator());
    source.Section<SaveValues>().SetBool(u8"seen", true);
    MemoryStream stream(DefaultAllocator());
    ASSERT_TRUE(source.Save(stream, xml).IsOk());

    // The target holds both sections while the stream holds only SaveValues. AudioLevels must
    // therefore stay at 0.75, and SaveValues must be replaced as a whole: "stale" disappears and
    // is not merged with "seen".
    Settings target(DefaultAllocator());
    target.Section<AudioLevels>().master = 0.75f;
    target.Section<SaveValues>().SetBool(u8"stale", true);
    stream.Seek(0, sys::SeekOrigin::Begin);
    ASSERT_TRUE(target.Load(stream, xml, full.types, full.serializables).IsOk());
    EXPECT_EQ(target.FindSection<AudioLevels>()->master, 0.75f);
    EXPECT_TRUE(target.FindSection<SaveValues>()->GetBool(u8"seen", false));
    EXPECT_FALSE(target.FindSection<SaveValues>()->Has(u8"stale"));
}

// A section this build cannot read (a newer data version, a damaged value) fails the load and
// leaves the section of its type as it was.
TEST(SettingsDocument, FailedSectionDoesNotReplaceTheSectionOfItsType)
{
    Registries full;
    full.Add();
    const SerializerContextFactory xml = foundation::xml::XmlSerializerFactory();
    Settings source(DefaultAllocator());
    source.Section<AudioLevels>().master = 0.25f;
    source.Section<AudioLevels>().label = String(u8"written");
    MemoryStream stream(DefaultAllocator());
    ASSERT_TRUE(source.Save(stream, xml).IsOk());
    const std::string text = Text(stream);
    const std::string version = "<u32 name=\"version\">3</u32>";
    // Guards the edits below: replace at a position of npos would throw instead of failing the
    // test with a clear message.
    ASSERT_NE(text.find(version), std::string::npos);

    // Both cases start from the same good text. The first raises the data version from 3 to 4,
    // which is refused as NotSupported. The second swaps the six characters ">0.25<" for a word
    // where a float is expected, which gives Internal.
    const struct
    {
        const char* what;
        std::string document;
        ErrorCode expected;
    } cases[] = {
        {"newer data version",
         std::string(text).replace(text.find(version), version.size(), "<u32 name=\"version\">4</u32>"),
         ErrorCode::NotSupported},
        {"unreadable value", std::string(text).replace(text.find(">0.25<"), 6, ">loud<"), ErrorCode::Internal},
    };
    for (const auto& c : cases)
    {
        // A new target for each case, with values that differ from the stored 0.25 and "written",
        // so a field taken over from the failed section would show.
        Settings target(DefaultAllocator());
        target.Section<AudioLevels>().master = 0.75f;
        target.Section<AudioLevels>().label = String(u8"kept");
        MemoryStream input(DefaultAllocator());
        Fill(input, c.document);
        const Status status = target.Load(input, xml, full.types, full.serializables);
        EXPECT_EQ(status.Code(), c.expected) << c.what;
        EXPECT_EQ(target.FindSection<AudioLevels>()->master, 0.75f) << c.what;
        EXPECT_TRUE(target.FindSection<AudioLevels>()->label == u8"kept") << c.what;
    }
}

// A binary document starts with its format version; only 2 is read.
TEST(SettingsDocument, BinaryFormRequiresFormatVersionTwo)
{
    Registries full;
    full.Add();
    const SerializerContextFactory binary = BinarySerializerFactory();

    // First a normal round trip, to show that what Save writes is accepted by Load. The version
    // cases below then build their documents by hand.
    Settings original(DefaultAllocator());
    original.Section<AudioLevels>().master = 1.5f;
    original.Section<SaveValues>().SetText(u8"name", u8"hero");
    MemoryStream saved(DefaultAllocator());
    ASSERT_TRUE(original.Save(saved, binary).IsOk());
    Settings restored(DefaultAllocator());
    saved.Seek(0, sys::SeekOrigin::Begin);
    ASSERT_TRUE(restored.Load(saved, binary, full.types, full.serializables).IsOk());
    EXPECT_EQ(restored.FindSection<AudioLevels>()->master, 1.5f);
    EXPECT_TRUE(restored.FindSection<SaveValues>()->GetText(u8"name", u8"") == u8"hero");

    // The documents hold a version and an empty section array, so the version alone decides the
    // result.
    const struct
    {
        uint32_t version;
        ErrorCode expected;
    } cases[] = {{0, ErrorCode::NotSupported}, {1, ErrorCode::NotSupported}, {2, ErrorCode::Ok},
                 {3, ErrorCode::NotSupported}};
    for (const auto& c : cases)
    {
        MemoryStream stream(DefaultAllocator());
        {
            // The factory ties the context to the stream and the mode. Flush has to succeed before
            // the block ends, and the stream is rewound only after the writing context is gone.
            UniquePtr<SerializerContext> context = binary(stream, SerializeMode::Write);
            Serializer& s = *context->GetSerializer();
            uint32_t version = c.version;
            uint32_t count = 0;
            s.Key("formatVersion");
            s.Scalar(&version, ScalarKind::U32);
            s.Key("sections");
            s.BeginArray(count);
            s.EndArray();
            ASSERT_TRUE(context->Flush(stream).IsOk());
        }
        Settings doc(DefaultAllocator());
        stream.Seek(0, sys::SeekOrigin::Begin);
        EXPECT_EQ(doc.Load(stream, binary, full.types, full.serializables).Code(), c.expected) << c.version;
    }

    // An empty stream holds no version to read, and this too is reported as NotSupported.
    Settings empty(DefaultAllocator());
    MemoryStream nothing(DefaultAllocator());
    EXPECT_EQ(empty.Load(nothing, binary, full.types, full.serializables).Code(), ErrorCode::NotSupported);
}

TEST(SettingsDocument, SaveReportsAShortFinalWriteAndAMissingSerializer)
{
    const SerializerContextFactory factories[] = {foundation::xml::XmlSerializerFactory(),
                                                  BinarySerializerFactory()};
    Settings doc(DefaultAllocator());
    // The text alone has 47 characters, so neither encoding can fit the document into the 16 bytes
    // given below.
    doc.Section<SaveValues>().SetText(u8"long", u8"a text long enough to overflow the small stream");
    for (const SerializerContextFactory& factory : factories)
    {
        ShortStream full(16);
        EXPECT_FALSE(doc.Save(full, factory).IsOk());
    }

    // A factory may hand back no context. Save and Load both have to report Internal then, without
    // using the null pointer.
    const SerializerContextFactory none([](IStream&, SerializeMode) { return UniquePtr<SerializerContext>(); });
    MemoryStream stream(DefaultAllocator());
    // Left empty on purpose: without a serializer the load ends before a type would have to be
    // looked up.
    Registries registries;
    EXPECT_EQ(doc.Save(stream, none).Code(), ErrorCode::Internal);
    EXPECT_EQ(doc.Load(stream, none, registries.types, registries.serializables).Code(), ErrorCode::Internal);
}

TEST(SaveValues, KeysSortByUnsignedBytesShorterPrefixFirst)
{
    SaveValues values;
    for (const char8_t* key : {u8"a", u8"B", u8"ab", u8"\u00e9", u8"z", u8""})
        values.SetInt(key, 1);
    // In UTF-8 the last key starts with byte 0xC3, so it follows "z" (0x7A) only when bytes
    // compare as unsigned; as signed values it would come first. "B" (0x42) precedes "a" (0x61),
    // and the empty key precedes everything.
    EXPECT_EQ(KeysOf(values), ";B;a;ab;z;\u00e9;");
    // The order is "", "B", "a", "ab", "z" and the accented key. "aa" would go after "a" at index
    // 2 and before "ab", hence 3.
    EXPECT_EQ(values.LowerBound(u8"aa"), 3u);
    // Remove and Clear return whether they changed something, so the second call of each gives
    // false.
    EXPECT_TRUE(values.Remove(u8"ab"));
    EXPECT_FALSE(values.Remove(u8"ab"));
    EXPECT_FALSE(values.Has(u8"A"));
    EXPECT_EQ(KeysOf(values), ";B;a;z;\u00e9;");
    EXPECT_TRUE(values.Clear());
    EXPECT_FALSE(values.Clear());
}

TEST(SaveValues, SettersReportChangesAndReplaceTheWholeValue)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float pair[] = {1.0f, 2.0f};
    const float nanPair[] = {1.0f, nan};
    SaveValues values;
    // The setters run while this array is being built. Braced initializers are evaluated from left
    // to right, so the rows execute in order on one table and each depends on those above it;
    // moving a row can change the expected results.
    const struct
    {
        const char* what;
        // NaN does not compare equal to itself, so storing it again counts as a change, alone or
        // inside a float array. A change of kind counts too: 5 as an int and 5.0 as a float are
        // different values.
        bool changed;
        bool actual;
    } steps[] = {
        {"new key, default-looking value", true, values.SetInt(u8"a", 0)},
        {"same int", false, values.SetInt(u8"a", 0)},
        {"other int", true, values.SetInt(u8"a", 5)},
        {"same int again", false, values.SetInt(u8"a", 5)},
        {"same number, other kind", true, values.SetFloat(u8"a", 5.0f)},
        {"NaN", true, values.SetFloat(u8"n", nan)},
        {"NaN on NaN", true, values.SetFloat(u8"n", nan)},
        {"text", true, values.SetText(u8"t", u8"abc")},
        {"same text", false, values.SetText(u8"t", u8"abc")},
        {"longer text", true, values.SetText(u8"t", u8"abcd")},
        {"floats", true, values.SetFloats(u8"f", Span<const float>(pair, 2))},
        {"same floats", false, values.SetFloats(u8"f", Span<const float>(pair, 2))},
        {"shorter floats", true, values.SetFloats(u8"f", Span<const float>(pair, 1))},
        {"floats with NaN", true, values.SetFloats(u8"g", Span<const float>(nanPair, 2))},
        {"same floats with NaN", true, values.SetFloats(u8"g", Span<const float>(nanPair, 2))},
        {"bool over text", true, values.SetBool(u8"t", false)},
        {"same bool", false, values.SetBool(u8"t", false)},
    };
    for (const auto& step : steps)
        EXPECT_EQ(step.actual, step.changed) << step.what;

    // Setting a new kind also clears what the old kind stored. "t" held "abcd" before it became a
    // bool, and "a" held the int 5 before it became a float, so their old fields must be empty and
    // 0.
    const SaveValues::Entry* replaced = values.Find(u8"t");
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->kind, SaveValues::kBool);
    EXPECT_EQ(replaced->text.Size(), 0u);
    EXPECT_EQ(values.Find(u8"a")->intValue, 0);
}

TEST(SaveValues, GettersGiveTheValueOnlyForTheirKind)
{
    SaveValues values;
    values.SetBool(u8"x", true);
    values.SetInt(u8"n", 3);
    values.SetFloat(u8"f", 2.5f);
    values.SetText(u8"t", u8"word");
    const float three[] = {1.0f, 2.0f, 3.0f};
    values.SetFloats(u8"v", Span<const float>(three, 3));

    // A stored bool is not read as a number: both GetInt here and GetFloat further down return
    // their fallback for "x".
    EXPECT_EQ(values.GetInt(u8"x", 7), 7);
    EXPECT_TRUE(values.GetBool(u8"x", false));
    // The one conversion tested that succeeds: an int can be read as a float. The next line shows
    // that the reverse gives the fallback.
    EXPECT_EQ(values.GetFloat(u8"n", 0.0f), 3.0f);
    EXPECT_EQ(values.GetInt(u8"f", -1), -1);
    EXPECT_EQ(values.GetFloat(u8"x", 9.0f), 9.0f);
    EXPECT_TRUE(values.GetText(u8"n", u8"none") == u8"none");
    EXPECT_TRUE(values.GetText(u8"t", u8"none") == u8"word");
    EXPECT_FALSE(values.GetBool(u8"missing", false));
    // GetFloats takes no fallback, so a value of another kind gives an empty array.
    EXPECT_EQ(values.GetFloats(u8"t").Size(), 0u);
    Array<float> read = values.GetFloats(u8"v");
    ASSERT_EQ(read.Size(), 3u);
    EXPECT_EQ(read[2], 3.0f);
}

// Through the XML encoding: typed values round trip in key order; on reading, a repeated key keeps
// the later element and an element of an unknown kind is skipped.
TEST(SaveValues, SerializedValuesRoundTripAndTolerateOddElements)
{
    Registries full;
    full.Add();
    const SerializerContextFactory xml = foundation::xml::XmlSerializerFactory();
    Settings doc(DefaultAllocator());
    SaveValues& values = doc.Section<SaveValues>();
    const float pair[] = {0.5f, -2.0f};
    // Set from "e" down to "a", so that the order in the file can come only from the table's
    // sorting and not from the order of the calls.
    values.SetFloats(u8"e", Span<const float>(pair, 2));
    values.SetBool(u8"d", true);
    values.SetText(u8"c", u8"x<y");
    values.SetFloat(u8"b", 1.25f);
    values.SetInt(u8"a", -7);
    MemoryStream stream(DefaultAllocator());
    ASSERT_TRUE(doc.Save(stream, xml).IsOk());
    const std::string text = Text(stream);
    // -7 belongs to "a" and 1.25 to "b", so the int has to come earlier in the text.
    EXPECT_LT(text.find("<i32 name=\"value\">-7</i32>"), text.find("<f32 name=\"value\">1.25</f32>"));
    // Kinds are stored as words. The edited document below depends on this when it swaps "text"
    // for a kind that does not exist.
    EXPECT_NE(text.find("<string name=\"kind\">floats</string>"), std::string::npos);

    Settings restored(DefaultAllocator());
    stream.Seek(0, sys::SeekOrigin::Begin);
    ASSERT_TRUE(restored.Load(stream, xml, full.types, full.serializables).IsOk());
    const SaveValues& read = *restored.FindSection<SaveValues>();
    EXPECT_EQ(KeysOf(read), "a;b;c;d;e;");
    EXPECT_EQ(read.GetInt(u8"a", 0), -7);
    EXPECT_EQ(read.GetFloat(u8"b", 0.0f), 1.25f);
    EXPECT_TRUE(read.GetText(u8"c", u8"") == u8"x<y");
    EXPECT_TRUE(read.GetBool(u8"d", false));
    ASSERT_EQ(read.GetFloats(u8"e").Size(), 2u);
    EXPECT_EQ(read.GetFloats(u8"e")[1], -2.0f);

    // "b" becomes a second "a"; "c" gets a kind nobody knows.
    std::string odd = text;
    odd.replace(odd.find("<string name=\"key\">b</string>"), 31, "<string name=\"key\">a</string>");
    odd.replace(odd.find("<string name=\"kind\">text</string>"), 34, "<string name=\"kind\">double</string>");
    MemoryStream oddStream(DefaultAllocator());
    Fill(oddStream, odd);
    Settings oddDoc(DefaultAllocator());
    ASSERT_TRUE(oddDoc.Load(oddStream, xml, full.types, full.serializables).IsOk());
    const SaveValues& oddValues = *oddDoc.FindSection<SaveValues>();
    // The renamed element comes after the real "a", so its float 1.25 replaces the int -7, kind
    // included. The element of the unknown kind drops out and the load still succeeds.
    EXPECT_EQ(KeysOf(oddValues), "a;d;e;");
    EXPECT_EQ(oddValues.GetFloat(u8"a", 0.0f), 1.25f);
    EXPECT_EQ(oddValues.Find(u8"a")->kind, SaveValues::kFloat);
}

TEST(SaveValues, RegistersItsTypeOnceInTheGlobalRegistries)
{
    // Called twice on purpose: the second call must neither fail nor register another record.
    settings::RegisterSaveValuesType();
    settings::RegisterSaveValuesType();
    TypeInfo const* type = GlobalTypeRegistry().FindByName("rtti::foundation::settings", "SaveValues");
    // Compares addresses: the registry has to hand out the very record that StaticType returns,
    // since types are told apart by it.
    ASSERT_EQ(type, &SaveValues::StaticType());
    EXPECT_EQ(type->dataVersion, 1u);
    RefPtr<ISerializable> made = GlobalSerializableRegistry().Create(type->id);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetType(), type);
}

// A value may be a view of another entry of the same table; adding the key moves the entries, so
// the setter must take its copy before it makes room.
TEST(SaveValues, SettersAcceptViewsOfTheTablesOwnValues)
{
    SaveValues values;
    values.SetText(u8"m", u8"short");
    const float pair[] = {1.5f, -3.0f};
    values.SetFloats(u8"n", Span<const float>(pair, 2));
    // These keys sort before "m" and "n", so each insertion shifts the two entries whose values
    // are being copied.
    for (const char8_t* key : {u8"a", u8"b", u8"c", u8"d", u8"e"})
    {
        EXPECT_TRUE(values.SetText(key, values.Find(u8"m")->text.GetView())) << reinterpret_cast<const char*>(key);
        // A reference into the table, good only until the next insertion. It is fetched anew in
        // each round, after SetText has moved the entries.
        const Array<float>& floats = values.Find(u8"n")->floats;
        // Gives "af", "bf" and so on, which also sort before "m" and so shift the source entries
        // again.
        const std::u8string floatsKey = std::u8string(key) + u8"f";
        EXPECT_TRUE(values.SetFloats(floatsKey.c_str(), Span<const float>(floats.Data(), floats.Size())));
    }
    // Includes the source key "m", to show that the copying left the original intact; the loop
    // below does the same with "n".
    for (const char8_t* key : {u8"a", u8"b", u8"c", u8"d", u8"e", u8"m"})
        EXPECT_TRUE(values.GetText(key, u8"") == u8"short") << reinterpret_cast<const char*>(key);
    for (const char8_t* key : {u8"af", u8"bf", u8"cf", u8"df", u8"ef", u8"n"})
    {
        Array<float> read = values.GetFloats(key);
        ASSERT_EQ(read.Size(), 2u) << reinterpret_cast<const char*>(key);
        EXPECT_EQ(read[0], 1.5f);
        EXPECT_EQ(read[1], -3.0f);
    }
}

namespace {

// The "values" array of a save-values payload with int elements in the given order, in binary.
void WriteIntElements(MemoryStream& stream, const std::vector<std::pair<std::string, int32_t>>& elements)
{
    // Writes the elements by hand because a SaveValues table would sort them and merge repeated
    // keys before they reached the stream.
    UniquePtr<SerializerContext> context = BinarySerializerFactory()(stream, SerializeMode::Write);
    Serializer& s = *context->GetSerializer();
    uint32_t count = static_cast<uint32_t>(elements.size());
    s.Key("values");
    s.BeginArray(count);
    for (const auto& [key, value] : elements)
    {
        // The serializer uses the same calls to read and to write, so it takes its arguments by
        // reference or pointer. The const elements are therefore copied into locals first.
        String keyText(reinterpret_cast<const char8_t*>(key.c_str()));
        String kind(u8"int");
        int32_t stored = value;
        s.BeginObject();
        s.Key("key");
        s.Text(keyText);
        s.Key("kind");
        s.Text(kind);
        s.Key("value");
        s.Scalar(&stored, ScalarKind::I32);
        s.EndObject();
    }
    s.EndArray();
    // A failed ASSERT leaves only this helper, so the calling test carries on.
    ASSERT_TRUE(context->Flush(stream).IsOk());
    stream.Seek(0, sys::SeekOrigin::Begin);
}

// Reads the bare payload straight into `values`, with no Settings document around it, and returns
// the table as text such as "a=1;b=2;". It uses EXPECT for its check because ASSERT needs a
// function that returns void.
std::string ReadIntElements(const std::vector<std::pair<std::string, int32_t>>& elements, SaveValues& values)
{
    MemoryStream stream(DefaultAllocator());
    WriteIntElements(stream, elements);
    UniquePtr<SerializerContext> context = BinarySerializerFactory()(stream, SerializeMode::Read);
    values.Serialize(*context->GetSerializer());
    EXPECT_TRUE(context->GetSerializer()->IsOk());
    std::string read;
    for (uint64_t i = 0; i < values.Count(); ++i)
        read += reinterpret_cast<const char*>(values.At(i).key.CStr()) + std::string("=") +
                std::to_string(values.At(i).intValue) + ";";
    return read;
}

} // namespace

// Whatever order the file holds, the table comes out sorted with one entry per key, the later
// element of a repeated key winning; a large file out of order must not cost quadratic time.
TEST(SaveValues, ReadingSortsElementsInAnyOrderAndKeepsTheLaterOfARepeatedKey)
{
    // In "repeats out of order", "b" arrives as 1, 3 and 6 and "a" as 2 and 4. The last of each
    // wins, which gives a=4, b=6 and c=5. A sort that lost the arrival order of equal keys could
    // keep the wrong one.
    const struct
    {
        const char* what;
        std::vector<std::pair<std::string, int32_t>> elements;
        const char* expected;
    } cases[] = {
        {"in order", {{"a", 1}, {"b", 2}, {"c", 3}}, "a=1;b=2;c=3;"},
        {"reversed", {{"c", 3}, {"b", 2}, {"a", 1}}, "a=1;b=2;c=3;"},
        {"repeat in order", {{"a", 1}, {"a", 2}, {"b", 3}}, "a=2;b=3;"},
        {"repeats out of order", {{"b", 1}, {"a", 2}, {"b", 3}, {"a", 4}, {"c", 5}, {"b", 6}}, "a=4;b=6;c=5;"},
        {"repeat after a smaller key", {{"b", 1}, {"c", 2}, {"a", 3}, {"c", 4}}, "a=3;b=1;c=4;"},
    };
    for (const auto& c : cases)
    {
        SaveValues values;
        // Present before the read and missing from each expected text: reading replaces the
        // contents of the table and does not add to them.
        values.SetInt(u8"stale", 9);
        EXPECT_EQ(ReadIntElements(c.elements, values), c.expected) << c.what;
    }

    // Large enough that inserting one by one at the front, moving the rest each time, would be
    // noticeably slow.
    constexpr int32_t kMany = 200000;
    std::vector<std::pair<std::string, int32_t>> reversed;
    // Adding 1000000 gives every key seven digits, so byte order matches number order. Without it
    // "10" would sort before "9". Counting down makes the input fully reversed, from 1200000 to
    // 1000001.
    for (int32_t i = kMany; i > 0; --i)
        reversed.emplace_back(std::to_string(1000000 + i), i);
    SaveValues values;
    ReadIntElements(reversed, values);
    ASSERT_EQ(values.Count(), uint64_t(kMany));
    EXPECT_EQ(values.GetInt(u8"1000001", 0), 1);
    EXPECT_EQ(values.GetInt(u8"1200000", 0), kMany);
}

namespace {

// A keyed reader without framed regions: one section of the given type, nothing else.
class OneSectionReader final : public Serializer
{
public:
    // Keeps the pointers and copies no text, so the strings must outlive the reader; the literals
    // passed by the context do.
    OneSectionReader(const char8_t* typeNamespace, const char8_t* typeName)
        : Serializer(SerializeMode::Read), m_texts{typeNamespace, typeName}
    {
    }
    bool IsSelfDescribing() const override { return true; }
    void BeginArray(uint32_t& count) override { count = 1; }
    // Fails on any scalar, so a successful load also shows that no format version was requested
    // from this reader.
    void Scalar(void*, ScalarKind) override { Fail(ErrorCode::Internal); }
    void Text(String& text) override
    {
        // Answers the first request with the namespace and the second with the type name. A third
        // would mean that the load tried to read the payload of a section it does not know, and
        // fails.
        if (m_next < 2)
            text = String(m_texts[m_next++]);
        else
            Fail(ErrorCode::Internal);
    }
    void Blob(void*, uint64_t) override { Fail(ErrorCode::Internal); }

private:
    const char8_t* m_texts[2];
    int m_next = 0;
};

class OneSectionContext final : public SerializerContext
{
public:
    // The base class is given a pointer to a member of this object, so a context must stay at the
    // address where it was built.
    OneSectionContext() : m_reader(u8"tests::elsewhere", u8"Unheard") { m_serializer = &m_reader; }

private:
    OneSectionReader m_reader;
};

} // namespace

TEST(SettingsDocument, UnknownSectionIsDroppedWithWarningWhenTheEncodingCannotKeepIt)
{
    Registries full;
    full.Add();
    // Ignores the stream and the mode, which is why an empty stream can be loaded below. The
    // allocator is passed along with the object it created so that the pointer can release it
    // there.
    const SerializerContextFactory reader([](IStream&, SerializeMode) {
        return UniquePtr<SerializerContext>(DefaultAllocator().New<OneSectionContext>(), &DefaultAllocator());
    });
    Settings doc(DefaultAllocator());
    doc.Section<SaveValues>().SetInt(u8"kept", 1);
    MemoryStream stream(DefaultAllocator());
    test::LogRecorder sink;
    // Dropping the section is not an error. The load succeeds, the loss shows only in the log, and
    // the existing SaveValues section stays.
    ASSERT_TRUE(doc.Load(stream, reader, full.types, full.serializables).IsOk());
    EXPECT_EQ(doc.UnknownSectionCount(), 0u);
    EXPECT_EQ(doc.FindSection<SaveValues>()->GetInt(u8"kept", 0), 1);
    ASSERT_EQ(sink.entries.size(), 1u);
    EXPECT_EQ(sink.entries[0].level, LogLevel::Warning);
    EXPECT_EQ(sink.entries[0].category, "Settings");
    EXPECT_EQ(sink.entries[0].message,
              "dropping unknown settings section 'tests::elsewhere::Unheard' (backend cannot preserve it)");
}

namespace {

// A binary document of one section with the given type names whose payload is `values`.
void WriteBinarySection(MemoryStream& stream, const std::string& typeNamespace, const std::string& typeName,
                        SaveValues& values)
{
    UniquePtr<SerializerContext> context = BinarySerializerFactory()(stream, SerializeMode::Write);
    Serializer& s = *context->GetSerializer();
    // The one format version that Load accepts; with another the load would stop before it came to
    // the section.
    uint32_t version = 2;
    uint32_t count = 1;
    // Built from pointer and length, so a zero byte inside a name is kept. Building it from a C
    // string would cut the name there.
    String ns(StringView(reinterpret_cast<const char8_t*>(typeNamespace.data()), typeNamespace.size()));
    String name(StringView(reinterpret_cast<const char8_t*>(typeName.data()), typeName.size()));
    s.Key("formatVersion");
    s.Scalar(&version, ScalarKind::U32);
    s.Key("sections");
    s.BeginArray(count);
    s.BeginObject();
    s.Key("typeNamespace");
    s.Text(ns);
    s.Key("typeName");
    s.Text(name);
    // The frame marks where the payload begins and ends, so a reader that does not know the type
    // can keep it as a block.
    s.BeginFramedRegion();
    // The payload is that of SaveValues whatever names were written above, so a test can put valid
    // data under a name that is not its own.
    SerializeVersionedPayload(s, SaveValues::StaticType(), values);
    s.EndFramedRegion();
    s.EndObject();
    s.EndArray();
    ASSERT_TRUE(context->Flush(stream).IsOk());
    stream.Seek(0, sys::SeekOrigin::Begin);
}

} // namespace

// A load that fails, wherever it fails, leaves the document as it was: read sections do not
// replace good ones halfway, and preserved unknown sections survive to the next save.
TEST(SettingsDocument, AFailedLoadLeavesTheDocumentAsItWas)
{
    Registries full;
    full.Add();
    Registries partial; // knows SaveValues only: AudioLevels stays an unknown section
    partial.types.Register(SaveValues::StaticType(), kRuntimeTypeDomain);
    RegisterSerializable<SaveValues>(partial.serializables);
    const SerializerContextFactory xml = foundation::xml::XmlSerializerFactory();
    const SerializerContextFactory binary = BinarySerializerFactory();

    // Returns a saved document as a string, which holds the binary form as well. `k` and `master`
    // tell documents apart: the target gets 1 and 0.25, the input 2 and 0.5.
    auto saved = [&](const SerializerContextFactory& factory, float master, int32_t k) {
        Settings doc(DefaultAllocator());
        doc.Section<SaveValues>().SetInt(u8"k", k);
        doc.Section<AudioLevels>().master = master;
        MemoryStream stream(DefaultAllocator());
        EXPECT_TRUE(doc.Save(stream, factory).IsOk());
        return Text(stream);
    };
    const std::string binaryDocument = saved(binary, 0.5f, 2);
    std::string badVersion = binaryDocument;
    // Overwrites the low byte of the version, turning 2 into 1, and leaves the rest of the
    // document valid.
    badVersion[0] = 1; // the little-endian format version
    std::string xmlDocument = saved(xml, 0.5f, 2);
    const std::string value = "<i32 name=\"value\">2</i32>";
    ASSERT_NE(xmlDocument.find(value), std::string::npos);
    // A word where an int is expected makes the value of "k" unreadable while the XML itself stays
    // well formed.
    xmlDocument.replace(xmlDocument.find(value), value.size(), "<i32 name=\"value\">two</i32>");

    const struct
    {
        const char* what;
        // A reference, so the two factories declared above have to outlive this array.
        const SerializerContextFactory& factory;
        std::string document;
    } cases[] = {
        {"binary cut short after a good section", binary, binaryDocument.substr(0, binaryDocument.size() - 6)},
        {"binary of another format version", binary, badVersion},
        {"xml with a damaged value", xml, xmlDocument},
    };
    for (const auto& c : cases)
    {
        Settings target(DefaultAllocator());
        MemoryStream first(DefaultAllocator());
        // Loaded with the partial registries, so the target starts with one known section and with
        // AudioLevels preserved as unknown.
        Fill(first, saved(xml, 0.25f, 1));
        ASSERT_TRUE(target.Load(first, xml, partial.types, partial.serializables).IsOk());
        ASSERT_EQ(target.UnknownSectionCount(), 1u);
        // The whole document is saved before the failing load, as the reference for the comparison
        // at the end.
        MemoryStream before(DefaultAllocator());
        ASSERT_TRUE(target.Save(before, xml).IsOk());

        MemoryStream input(DefaultAllocator());
        Fill(input, c.document);
        EXPECT_FALSE(target.Load(input, c.factory, partial.types, partial.serializables).IsOk()) << c.what;
        EXPECT_EQ(target.FindSection<SaveValues>()->GetInt(u8"k", 0), 1) << c.what;
        EXPECT_EQ(target.UnknownSectionCount(), 1u) << c.what;
        MemoryStream after(DefaultAllocator());
        ASSERT_TRUE(target.Save(after, xml).IsOk());
        // Compares more than the counts can show: the preserved AudioLevels section must still
        // hold 0.25, not the 0.5 of the input, and nothing may be added or lost.
        EXPECT_EQ(Text(after), Text(before)) << c.what;
    }
}

// The registry looks type names up as C strings; a section named "SaveValues\0Ghost" is not the
// SaveValues section and must not replace it.
TEST(SettingsDocument, ASectionNameHoldingANulNamesNoType)
{
    Registries full;
    full.Add();
    // The payload is valid and would load as SaveValues, so a name cut at the zero byte would show
    // up as 666 in the document.
    SaveValues ghost;
    ghost.SetInt(u8"k", 666);
    MemoryStream stream(DefaultAllocator());
    // Ten characters, the zero byte and five more make 16. The length has to be given, since
    // std::string would otherwise stop at the zero byte.
    WriteBinarySection(stream, "rtti::foundation::settings", std::string("SaveValues\0Ghost", 16), ghost);

    Settings doc(DefaultAllocator());
    doc.Section<SaveValues>().SetInt(u8"k", 1);
    ASSERT_TRUE(doc.Load(stream, BinarySerializerFactory(), full.types, full.serializables).IsOk());
    EXPECT_EQ(doc.FindSection<SaveValues>()->GetInt(u8"k", 0), 1);
    EXPECT_EQ(doc.UnknownSectionCount(), 1u); // kept as written, not read as a known type
}
