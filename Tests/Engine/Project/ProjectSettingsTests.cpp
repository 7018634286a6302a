/*
 * Checks how project settings pass between a record and its XML manifest: key order, defaults,
 * error codes, reasons and warnings. The line helpers keep a manifest as a list of one-element
 * strings that a test can edit before Join makes a document of it, while WriteManifest gets its
 * text from the serializer. Load puts either text on disk, runs the loader with a log recorder
 * listening, and returns the code, record, warnings and reason together. The tests for missing and
 * oversized files call the loader themselves, because they need a file that Load would not write
 * or a reason kept across calls. The path mirrors, the type record and the log escaping are tested
 * without a manifest.
 */
#include "Engine/Project/ProjectSettings.h"

#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace foundation;
using engine::project::LoadProjectSettings;
using engine::project::ProjectSettings;
using engine::project::WindowMode;

namespace {

// These texts have to parse, as ParseGuid records a failure otherwise, and they differ from one
// another so that two swapped ids cannot compare equal.
const char* const kSceneId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// The round trip also uses kFontA as the default UI font and kFontB as the startup script id;
// there they only need to be valid ids.
const char* const kFontA = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const char* const kFontB = "16fd2706-8baf-433b-82eb-8c7fada847da";

// The manifest's keys as the loader expects them, one element per line.
std::vector<std::string> RequiredLines(uint32_t version = 9)
{
    // Positions matter here. Tests replace or swap entries by index (1 is name, 3 is
    // defaultSceneId), and renderMsaaSamples stays last so that optional keys appended by With
    // land where the manifest order wants them.
    return {
        "<array name=\"dataVersions\" count=\"1\"><u64 name=\"type\">" +
            std::to_string(ProjectSettings::StaticType().id) + "</u64><u32 name=\"version\">" +
            std::to_string(version) + "</u32></array>",
        "<string name=\"name\">Sample</string>",
        "<string name=\"engineVersion\">0.1.0</string>",
        std::string("<string name=\"defaultSceneId\">") + kSceneId + "</string>",
        "<string name=\"defaultScene\">Scenes/Main.scene</string>",
        "<string name=\"startupScript\"/>",
        "<string name=\"nativeModule\"/>",
        "<string name=\"defaultInputMapId\"/>",
        "<string name=\"defaultBusLayoutId\"/>",
        "<string name=\"defaultUiThemeId\"/>",
        "<string name=\"startupScriptId\"/>",
        "<string name=\"defaultUiFontId\"/>",
        "<string name=\"loadingDocumentId\"/>",
        "<u32 name=\"renderMsaaSamples\">4</u32>",
    };
}

// The line breaks and the indent are layout between elements; the single root element is what
// makes the list a well-formed document.
std::string Join(const std::vector<std::string>& lines)
{
    std::string text = "<?xml version=\"1.0\"?>\n<root>\n";
    for (const std::string& line : lines)
        text += "  " + line + "\n";
    return text + "</root>\n";
}

// Takes the list by value, so the caller's copy is untouched. The additions go at the end in the
// order given, which must be the manifest's order unless the test is about a misplaced key.
std::vector<std::string> With(std::vector<std::string> lines, std::initializer_list<std::string> more)
{
    lines.insert(lines.end(), more);
    return lines;
}

// Drops the lines that carry the key's name attribute. The closing quote in the search text makes
// it match whole names: removing defaultScene would leave defaultSceneId in place. A key that is
// not there gives back an unchanged copy.
std::vector<std::string> Without(std::vector<std::string> lines, const std::string& key)
{
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (line.find("name=\"" + key + "\"") == std::string::npos)
            out.push_back(line);
    return out;
}

// `settings` written as a manifest, exactly as tooling would write it.
std::string WriteManifest(ProjectSettings& settings)
{
    core::MemoryStream out(core::DefaultAllocator());
    core::UniquePtr<core::SerializerContext> context = xml::XmlSerializerFactory()(out, core::SerializeMode::Write);
    core::Serializer& s = *context->GetSerializer();
    // The fields are written inside the version scope opened here, and the scope is popped before
    // the flush. The order mirrors a manifest, where dataVersions comes ahead of the name.
    core::BeginVersionedPayload(s, ProjectSettings::StaticType());
    settings.Serialize(s);
    s.PopVersionScope();
    EXPECT_TRUE(context->Flush(out).IsOk());
    // Writing leaves the stream positioned after the last byte, so it is rewound before the text
    // is read back.
    out.Seek(0, core::sys::SeekOrigin::Begin);
    return test::ReadAll(out);
}

// What one load left behind, gathered so that a test can check the result code, the record and the
// messages of the same call.
struct Loaded
{
    core::ErrorCode code;
    // Begins as a copy of the starting record, so after a failed load it shows whether the loader
    // touched it.
    ProjectSettings settings;
    // Holds only entries of Warning level in the Project category; anything else logged during the
    // load is left out.
    std::vector<std::string> warnings;
    std::string reason;
};

// Loads `text` as "Project.xml" of a fresh game directory over a record that starts from `start`.
Loaded Load(const std::string& text, const ProjectSettings& start = ProjectSettings())
{
    test::TempTree tree;
    tree.Write("Project.xml", text);
    vfs::NativeFileSystem fs(test::View(tree.Root()), core::DefaultAllocator());
    Loaded result{core::ErrorCode::Ok, start, {}, {}};
    // The recorder has to exist before the loader runs, and being local it holds the messages of
    // this load alone.
    test::LogRecorder log;
    // Starts non-empty, so a loader that failed without setting a reason would be seen returning
    // "stale".
    core::String reason(u8"stale");
    result.code = LoadProjectSettings(fs, result.settings, u8"Project.xml", &reason);
    result.reason = test::Std(reason.GetView());
    for (const auto& entry : log.entries)
        if (entry.level == core::LogLevel::Warning && entry.category == "Project")
            result.warnings.push_back(entry.message);
    return result;
}

// Compares field by field, so a field added to the record has to be added here too, or the round
// trip and failure tests will not notice it being lost or changed. The sizes of uiFontIds are
// compared before the elements because std::equal reads as many entries from b as a has. Empty
// arrays skip that call.
bool SameSettings(const ProjectSettings& a, const ProjectSettings& b)
{
    return a.name == b.name && a.engineVersion == b.engineVersion && a.defaultSceneId == b.defaultSceneId &&
           a.defaultScene == b.defaultScene && a.startupScriptId == b.startupScriptId &&
           a.startupScript == b.startupScript && a.nativeModule == b.nativeModule &&
           a.defaultInputMapId == b.defaultInputMapId && a.defaultBusLayoutId == b.defaultBusLayoutId &&
           a.defaultUiThemeId == b.defaultUiThemeId && a.defaultUiFontId == b.defaultUiFontId &&
           a.loadingDocumentId == b.loadingDocumentId && a.renderMsaaSamples == b.renderMsaaSamples &&
           a.uiFontIds.Size() == b.uiFontIds.Size() &&
           (a.uiFontIds.Size() == 0 || std::equal(a.uiFontIds.begin(), a.uiFontIds.end(), b.uiFontIds.begin())) &&
           a.renderWidth == b.renderWidth && a.renderHeight == b.renderHeight && a.renderFit == b.renderFit &&
           a.windowWidth == b.windowWidth && a.windowHeight == b.windowHeight && a.windowMode == b.windowMode &&
           a.windowResizable == b.windowResizable;
}

// Uses EXPECT because an ASSERT cannot return from a function that yields a value. On a bad text
// the test is marked failed but goes on with whatever TryParse left in g.
core::Guid ParseGuid(const char* text)
{
    core::Guid g;
    EXPECT_TRUE(core::Guid::TryParse(core::StringView(reinterpret_cast<const char8_t*>(text)), g));
    return g;
}

} // namespace

TEST(ProjectSettings, DefaultRecordWritesAllKeysInManifestOrder)
{
    ProjectSettings defaults;
    const std::string text = WriteManifest(defaults);
    const char* const order[] = {"dataVersions", "name", "engineVersion", "defaultSceneId", "defaultScene",
                                 "startupScript", "nativeModule", "defaultInputMapId", "defaultBusLayoutId",
                                 "defaultUiThemeId", "startupScriptId", "defaultUiFontId", "loadingDocumentId",
                                 "renderMsaaSamples", "uiFontIds", "renderWidth", "renderHeight", "renderFit",
                                 "windowWidth", "windowHeight", "windowMode", "windowResizable"};
    // Each search starts where the previous key was found, so a key that exists only earlier in
    // the text counts as missing. The closing quote keeps defaultScene from matching
    // defaultSceneId.
    size_t at = 0;
    for (const char* key : order)
    {
        size_t found = text.find(std::string("name=\"") + key + "\"", at);
        ASSERT_NE(found, std::string::npos) << key << " missing or out of order in\n" << text;
        at = found;
    }
    // An empty list is still written, as an element with count 0, so the default manifest has
    // every key of the order above.
    EXPECT_NE(text.find("<array name=\"uiFontIds\" count=\"0\"/>"), std::string::npos);
    EXPECT_NE(text.find("<u8 name=\"windowMode\">0</u8>"), std::string::npos);
    // 9 is the one version the loader accepts; the failure cases show 8 and 10 both refused.
    EXPECT_NE(text.find("<u32 name=\"version\">9</u32>"), std::string::npos);
}

TEST(ProjectSettings, WrittenManifestReadsBackEqual)
{
    // Values are chosen away from the defaults, such as 1920 x 1080 against 1280 x 720, Borderless
    // against Windowed and resizable off against on. A field dropped by the writer or the reader
    // would fall back to its default and fail the comparison.
    ProjectSettings written;
    written.name = u8"Sample Game";
    written.engineVersion = u8"0.1.0";
    written.defaultSceneId = ParseGuid(kSceneId);
    written.defaultScene = u8"Scenes/Main.scene";
    written.startupScriptId = ParseGuid(kFontB);
    written.nativeModule = u8"Modules/libgame.so";
    written.defaultUiFontId = ParseGuid(kFontA);
    written.renderMsaaSamples = 4;
    written.uiFontIds.PushBack(ParseGuid(kFontA));
    written.uiFontIds.PushBack(ParseGuid(kFontB));
    written.renderWidth = 640;
    written.renderHeight = 360;
    written.renderFit = core::FitMode::IntegerScale;
    written.windowWidth = 1920;
    written.windowHeight = 1080;
    written.windowMode = WindowMode::Borderless;
    written.windowResizable = false;

    Loaded loaded = Load(WriteManifest(written));
    ASSERT_EQ(loaded.code, core::ErrorCode::Ok);
    EXPECT_TRUE(SameSettings(loaded.settings, written));
    EXPECT_TRUE(loaded.settings.HasRenderResolution());
    // No warnings means that the writer's key order is also the order in which the reader looks
    // for keys; a mismatch would have some of them passed over.
    EXPECT_TRUE(loaded.warnings.empty());
}

TEST(ProjectSettings, RequiredKeysOnlyKeepTheDefaults)
{
    Loaded loaded = Load(Join(RequiredLines()));
    ASSERT_EQ(loaded.code, core::ErrorCode::Ok);
    const ProjectSettings& s = loaded.settings;
    EXPECT_EQ(s.name, u8"Sample");
    EXPECT_EQ(s.defaultSceneId, ParseGuid(kSceneId));
    // This 4 is read from the manifest. The window size, mode, render fit and font list below have
    // no line in it, so they show what the record itself starts with.
    EXPECT_EQ(s.renderMsaaSamples, 4u);
    EXPECT_EQ(s.windowWidth, 1280u);
    EXPECT_EQ(s.windowHeight, 720u);
    EXPECT_EQ(s.windowMode, WindowMode::Windowed);
    EXPECT_TRUE(s.windowResizable);
    EXPECT_FALSE(s.HasRenderResolution());
    EXPECT_EQ(s.renderFit, core::FitMode::Letterbox);
    EXPECT_EQ(s.uiFontIds.Size(), 0u);
}

// Every failure leaves the caller's record exactly as it was: a failed "player.xml" must not leave
// half a manifest for the "Project.xml" read after it to build on.
TEST(ProjectSettings, FailuresReportTheirCodeAndLeaveTheRecordAlone)
{
    // One bad manifest with the exact code and reason expected for it; what names the case in a
    // failure message.
    struct Case
    {
        const char* what;
        std::string text;
        core::ErrorCode code;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"version 8", Join(RequiredLines(8)), core::ErrorCode::NotSupported, "data version other than 9"},
        {"version 10", Join(RequiredLines(10)), core::ErrorCode::NotSupported, "data version other than 9"},
        {"no engineVersion", Join(Without(RequiredLines(), "engineVersion")), core::ErrorCode::NotFound,
         "key 'engineVersion' is missing or out of order"},
        {"defaultSceneId before name",
         [] {
             auto lines = RequiredLines();
             // After the swap the keys run defaultSceneId, engineVersion, name. Looking for name
             // moves the reader past the first two, so engineVersion is the first key it can no
             // longer find, and the reason names that key and not one of the two that moved.
             std::swap(lines[1], lines[3]);
             return Join(lines);
         }(),
         core::ErrorCode::NotFound, "key 'engineVersion' is missing or out of order"},
        // An empty file is not XML, which the XML reader reports as such.
        {"empty file", "", core::ErrorCode::Internal, "the file is empty"},
        {"not XML", "<root><string name=\"name\">x</root>", core::ErrorCode::Internal,
         "not well-formed XML (status TAMS at line 1, column 34)"},
        {"no renderMsaaSamples", Join(Without(RequiredLines(), "renderMsaaSamples")), core::ErrorCode::NotFound,
         "key 'renderMsaaSamples' is missing or out of order"},
        {"window width text",
         Join(With(RequiredLines(), {"<u32 name=\"windowWidth\">wide</u32>"})), core::ErrorCode::Internal,
         "value 'wide' of key 'windowWidth' is not a number"},
        {"windowMode 257", Join(With(RequiredLines(), {"<u8 name=\"windowMode\">257</u8>"})),
         core::ErrorCode::OutOfRange, "value '257' of key 'windowMode' does not fit its field"},
        {"window height past u32",
         Join(With(RequiredLines(), {"<u32 name=\"windowHeight\">4294967296</u32>"})), core::ErrorCode::OutOfRange,
         "value '4294967296' of key 'windowHeight' does not fit its field"},
        {"negative width", Join(With(RequiredLines(), {"<u32 name=\"windowWidth\">-1</u32>"})),
         core::ErrorCode::OutOfRange, "value '-1' of key 'windowWidth' does not fit its field"},
        {"fit past i32", Join(With(RequiredLines(), {"<i32 name=\"renderFit\">99999999999999999999</i32>"})),
         core::ErrorCode::OutOfRange, "value '99999999999999999999' of key 'renderFit' does not fit its field"},
    };
    // None of these values is a default or appears in the manifests. In the windowMode 257 case
    // all the required keys before it are valid, so a loader that filled the caller's record as it
    // read would leave "Sample" where "kept" is expected.
    ProjectSettings start;
    start.name = u8"kept";
    start.windowWidth = 77;
    start.windowMode = WindowMode::Borderless;
    for (const Case& c : cases)
    {
        Loaded loaded = Load(c.text, start);
        EXPECT_EQ(loaded.code, c.code) << c.what;
        EXPECT_TRUE(SameSettings(loaded.settings, start)) << c.what;
        EXPECT_EQ(loaded.reason, c.reason) << c.what;
    }
}

TEST(ProjectSettings, OutOfRangeNumbersAreWarnedWithTheirKey)
{
    // 257 cut to eight bits would be 1, so the load has to fail instead of storing a wrapped mode.
    Loaded loaded = Load(Join(With(RequiredLines(), {"<u8 name=\"windowMode\">257</u8>"})));
    EXPECT_EQ(loaded.code, core::ErrorCode::OutOfRange);
    // ASSERT, because the checks below index the first warning.
    ASSERT_EQ(loaded.warnings.size(), 1u);
    EXPECT_NE(loaded.warnings[0].find("'257'"), std::string::npos) << loaded.warnings[0];
    EXPECT_NE(loaded.warnings[0].find("'windowMode'"), std::string::npos) << loaded.warnings[0];
}

TEST(ProjectSettings, LenientValuesLoad)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> lines;
    };
    // A Guid text that does not parse leaves the id zero; a window mode the player does not know is
    // kept as read (and means a plain window).
    auto badGuid = RequiredLines();
    // Entry 3 of the required lines is defaultSceneId, so the key stays in its place and only its
    // value is bad.
    badGuid[3] = "<string name=\"defaultSceneId\">not-a-guid</string>";
    Loaded guid = Load(Join(badGuid));
    EXPECT_EQ(guid.code, core::ErrorCode::Ok);
    EXPECT_TRUE(guid.settings.defaultSceneId.IsNil());

    Loaded mode = Load(Join(With(RequiredLines(), {"<u8 name=\"windowMode\">3</u8>"})));
    EXPECT_EQ(mode.code, core::ErrorCode::Ok);
    // 3 fits the eight-bit field, so unlike 257 it is no range error. It is compared as a number
    // because the test has no enumerator name for it.
    EXPECT_EQ(static_cast<uint8_t>(mode.settings.windowMode), 3u);

    // A render resolution needs both sides: 1920 x 0 loads and keeps its width, yet
    // HasRenderResolution says no.
    Loaded half = Load(Join(With(RequiredLines(), {"<u32 name=\"renderWidth\">1920</u32>",
                                                    "<u32 name=\"renderHeight\">0</u32>",
                                                    "<bool name=\"windowResizable\">0</bool>"})));
    EXPECT_EQ(half.code, core::ErrorCode::Ok);
    EXPECT_EQ(half.settings.renderWidth, 1920u);
    EXPECT_FALSE(half.settings.HasRenderResolution());
    EXPECT_FALSE(half.settings.windowResizable);
}

TEST(ProjectSettings, KeysTheReaderPassesOverAreWarned)
{
    // windowWidth before renderWidth cannot be reached once renderWidth has been read.
    Loaded order = Load(Join(With(RequiredLines(), {"<u32 name=\"windowWidth\">800</u32>",
                                                     "<u32 name=\"renderWidth\">320</u32>"})));
    EXPECT_EQ(order.code, core::ErrorCode::Ok);
    // The 800 was passed over on the way to renderWidth, so the default width stays and the load
    // still succeeds with a single warning.
    EXPECT_EQ(order.settings.windowWidth, 1280u);
    EXPECT_EQ(order.settings.renderWidth, 320u);
    ASSERT_EQ(order.warnings.size(), 1u);
    EXPECT_NE(order.warnings[0].find("'windowWidth'"), std::string::npos) << order.warnings[0];

    Loaded unknown = Load(Join(With(RequiredLines(), {"<u32 name=\"windowDepth\">3</u32>"})));
    // A key the loader does not know costs one warning, not the load.
    EXPECT_EQ(unknown.code, core::ErrorCode::Ok);
    ASSERT_EQ(unknown.warnings.size(), 1u);
    EXPECT_NE(unknown.warnings[0].find("unknown key 'windowDepth'"), std::string::npos) << unknown.warnings[0];

    // A hostile key cannot forge a log line.
    Loaded forged = Load(Join(With(RequiredLines(), {"<u32 name=\"x&#10;Error [App] fake\">3</u32>"})));
    // The reference &#10; in the key is decoded by XML into a real line break, so the warning must
    // escape the name before it is logged.
    ASSERT_EQ(forged.warnings.size(), 1u);
    EXPECT_EQ(forged.warnings[0].find('\n'), std::string::npos) << forged.warnings[0];
}

TEST(ProjectSettings, MissingAndOversizedFiles)
{
    test::TempTree tree;
    vfs::NativeFileSystem fs(test::View(tree.Root()), core::DefaultAllocator());
    ProjectSettings settings;
    EXPECT_EQ(LoadProjectSettings(fs, settings, u8"player.xml"), core::ErrorCode::NotFound);

    // The reason pointer is optional, so the failing calls are made both without and with it. The
    // same string is reused below, which shows each load replacing the text of the one before.
    core::String reason;
    EXPECT_EQ(LoadProjectSettings(fs, settings, u8"player.xml", &reason), core::ErrorCode::NotFound);
    EXPECT_EQ(test::Std(reason.GetView()), "the file cannot be opened");

    // One byte over the limit is enough. The content is only spaces and so is not XML either, but
    // the code is OutOfRange and not Internal: the size decides first.
    tree.Write("big.xml", std::string(engine::project::kMaxManifestBytes + 1, ' '));
    EXPECT_EQ(LoadProjectSettings(fs, settings, u8"big.xml"), core::ErrorCode::OutOfRange);
    EXPECT_EQ(LoadProjectSettings(fs, settings, u8"big.xml", &reason), core::ErrorCode::OutOfRange);
    EXPECT_EQ(test::Std(reason.GetView()), "larger than " + std::to_string(engine::project::kMaxManifestBytes) + " bytes");

    // A load that succeeds clears what an earlier failure left.
    tree.Write("good.xml", Join(RequiredLines()));
    EXPECT_EQ(LoadProjectSettings(fs, settings, u8"good.xml", &reason), core::ErrorCode::Ok);
    EXPECT_EQ(test::Std(reason.GetView()), "");
}

TEST(ProjectSettings, RefreshPathMirrors)
{
    // Both ids are nil here, so their paths must be cleared without asking the resolver, even
    // though it would have an answer.
    ProjectSettings s;
    s.defaultScene = u8"stale";
    s.startupScript = u8"stale";
    int calls = 0;
    s.RefreshPathMirrors([&](const core::Guid&) {
        ++calls;
        return core::String(u8"x");
    });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(s.defaultScene.Size(), 0u);
    EXPECT_EQ(s.startupScript.Size(), 0u);

    s.defaultSceneId = ParseGuid(kSceneId);
    // The counter carries on from 0 and ends at 1: only the scene id is set, so the resolver is
    // asked once and the nil script id is again skipped.
    s.RefreshPathMirrors([&](const core::Guid& id) {
        ++calls;
        return id == ParseGuid(kSceneId) ? core::String(u8"Scenes/Main.scene") : core::String();
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s.defaultScene, u8"Scenes/Main.scene");
}

TEST(ProjectSettings, TypeRecord)
{
    const core::TypeInfo& type = ProjectSettings::StaticType();
    EXPECT_EQ(core::StringView(reinterpret_cast<const char8_t*>(type.name)), u8"ProjectSettings");
    EXPECT_EQ(type.dataVersion, 9u);
    // Indexes here are positions in the property table, not in the manifest. The table has 18
    // entries against 21 keys after dataVersions, so windowMode is at 16 here while it is at 19
    // among those keys.
    ASSERT_EQ(type.propertyCount, 18u);
    EXPECT_STREQ(type.properties[0].name, "name");
    EXPECT_STREQ(type.properties[2].name, "defaultSceneId");
    EXPECT_STREQ(type.properties[17].name, "windowResizable");

    // The enumeration property also takes a 64-bit integer.
    ProjectSettings s;
    // The instance refers to s, so a successful set shows up directly in the record.
    core::Instance instance(&s, &type);
    const core::PropertyInfo& mode = type.properties[16];
    EXPECT_STREQ(mode.name, "windowMode");
    EXPECT_TRUE(mode.set(instance, core::Variant::From(int64_t(2))).IsOk());
    EXPECT_EQ(s.windowMode, WindowMode::Borderless);
    // A value of the wrong type is refused, and the mode set just before must survive it.
    EXPECT_FALSE(mode.set(instance, core::Variant::From(core::String(u8"x"))).IsOk());
    EXPECT_EQ(s.windowMode, WindowMode::Borderless);
}

TEST(EscapeForLog, ControlBytesAndBackslashes)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"plain/path.xml", "plain/path.xml"}, {"a\nb", "a\\nb"},     {"a\r\tb", "a\\r\\tb"},
        {"c:\\x", "c:\\\\x"},                 {"\x1b[31m", "\\x1b[31m"}, {"\x7f", "\\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        // C1 controls, first, CSI and last of the range; the code points either side pass.
        {"\xc2\x80", "\\u{80}"}, {"a\xc2\x9b" "31mb", "a\\u{9b}31mb"}, {"\xc2\x9f", "\\u{9f}"},
        {"\xc2\xa0\xc2\xa9", "\xc2\xa0\xc2\xa9"}, {"\x7f\xc2\x85\x1b", "\\x7f\\u{85}\\x1b"},
        // A lead byte cut off at the end of the text is not taken for a C1 control.
        {"x\xc2", "x\xc2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::Std(core::EscapeForLog(core::StringView(reinterpret_cast<const char8_t*>(c.in)))),
                  std::string(c.out));
}
