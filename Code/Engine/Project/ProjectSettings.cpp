/*
 * Loads a project manifest into a ProjectSettings record, writes the same layout back, and
 * describes the record's fields to the reflection system. LoadProjectSettings goes over the stream
 * twice: the versioned serializer first fills a fresh record through Serialize, then the same
 * bytes are parsed as an XML tree for AuditManifest, which finds what the serializer would skip
 * silently and words the reason for a failure. The caller's record is assigned only when the
 * combined result is Ok. Serialize and kManifestKeys must name the same keys in the same order, or
 * the audit describes a different reader from the one that ran.
 */
#include "Engine/Project/ProjectSettings.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Vfs/IFileSystem.h"
#include "Foundation/Xml/Document.h"
#include "Foundation/Xml/XmlSerializer.h"

namespace engine::project {

using namespace foundation::core;
namespace xml = foundation::xml;

namespace {

constexpr StringView kCategory = u8"Project";

// The manifest's keys in the one order its reader looks for them, with the widest value each
// numeric key's field can hold (0 for keys that are not integers).
struct ManifestKey
{
    const char* name;
    // Set for the keys Serialize reads only when present; a missing one is then no fault.
    bool optional;
    int64_t minimum;
    // Zero also switches off the number checks in AuditManifest, so an integer key needs a
    // non-zero maximum.
    int64_t maximum;
};

constexpr int64_t kU32Max = 0xffffffffll;
// Apart from "dataVersions", which Serialize does not name, this repeats the key sequence of
// Serialize. The limits are those of the storage type, not of the meaningful values: windowMode
// accepts 7 because it fits one byte, though no enumerator has that value.
constexpr ManifestKey kManifestKeys[] = {
    {"dataVersions", false, 0, 0},
    {"name", false, 0, 0},
    {"engineVersion", false, 0, 0},
    {"defaultSceneId", false, 0, 0},
    {"defaultScene", false, 0, 0},
    {"startupScript", false, 0, 0},
    {"nativeModule", false, 0, 0},
    {"defaultInputMapId", false, 0, 0},
    {"defaultBusLayoutId", false, 0, 0},
    {"defaultUiThemeId", false, 0, 0},
    {"startupScriptId", false, 0, 0},
    {"defaultUiFontId", false, 0, 0},
    {"loadingDocumentId", false, 0, 0},
    {"renderMsaaSamples", false, 0, kU32Max},
    {"uiFontIds", true, 0, 0},
    {"renderWidth", true, 0, kU32Max},
    {"renderHeight", true, 0, kU32Max},
    {"renderFit", true, -2147483648ll, 2147483647ll},
    {"windowWidth", true, 0, kU32Max},
    {"windowHeight", true, 0, kU32Max},
    {"windowMode", true, 0, 255},
    {"windowResizable", true, 0, 0},
};

void GuidKey(ISerializer& s, const char* key, Guid& value)
{
    s.Key(key);
    s.GuidValue(value);
}

// Passes the enum through a copy of its underlying integer. The copy starts from the current
// value, so a read that leaves it alone keeps the field. The result is not checked against the
// enumerators.
template <typename E>
void EnumKey(ISerializer& s, const char* key, E& value)
{
    auto raw = static_cast<std::underlying_type_t<E>>(value);
    KeyedScalar(s, key, raw);
    value = static_cast<E>(raw);
}

// Whether `text` is written as a decimal integer at all (so that a value the strict parser gives
// up on is too large rather than malformed).
bool LooksDecimal(StringView text)
{
    text = Trim(text);
    // Skips one sign. An empty text or a lone "-" leaves no digits and is refused just below.
    uint64_t i = (text.Size() > 0 && (text[0] == u8'-' || text[0] == u8'+')) ? 1 : 0;
    if (i == text.Size())
        return false;
    for (; i < text.Size(); ++i)
        if (text[i] < u8'0' || text[i] > u8'9')
            return false;
    return true;
}

// The serializer reads a key only after the previous one and narrows numbers to their field
// without a word. This walk sees the file as that reader does and reports what it would pass over
// in silence: unknown keys, keys it cannot reach because they stand out of order or twice, and
// numbers too large for their field (which fail the load instead of becoming another value).
// `fault`, when given, receives the first reason the reader would fail over: a required key it
// cannot reach, a number that is no number, or one too large for its field.
ErrorCode AuditManifest(const xml::XmlDocument& document, StringView path, String* fault)
{
    const xml::XmlElement* root = document.RootElement();
    // Without a root there are no keys to check, and the serializer's own status has to stand.
    if (!root)
        return ErrorCode::Ok;
    String where = EscapeForLog(path);
    ErrorCode result = ErrorCode::Ok;
    constexpr uint64_t kKeyCount = sizeof(kManifestKeys) / sizeof(kManifestKeys[0]);
    const xml::XmlElement* cursor = root->FirstChildElement();
    // The element the reader would take for each key; null means it never reaches one.
    const xml::XmlElement* readBy[kKeyCount] = {};
    // Replays the reader's forward search. With renderHeight placed before renderWidth, the search
    // for renderWidth moves the cursor past both, so renderHeight is no longer found.
    for (uint64_t k = 0; k < kKeyCount; ++k)
    {
        StringView want(reinterpret_cast<const char8_t*>(kManifestKeys[k].name));
        for (const xml::XmlElement* e = cursor; e; e = e->NextSiblingElement())
        {
            if (StringView(e->GetAttribute(u8"name")) == want)
            {
                readBy[k] = e;
                // Only a match moves the cursor; a missing key leaves it in place, so the keys
                // after it can still be found.
                cursor = e->NextSiblingElement();
                break;
            }
        }
        // Records text only, and only the first fault; the returned code does not change, as the
        // serializer reports this failure itself.
        if (!readBy[k] && !kManifestKeys[k].optional && fault && fault->IsEmpty())
            *fault = Format(u8"key '{}' is missing or out of order", want);
    }
    // The second walk goes in document order and compares each element with the one the reader
    // would have taken.
    for (const xml::XmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement())
    {
        StringView name(e->GetAttribute(u8"name"));
        uint64_t k = 0;
        while (k < kKeyCount && name != StringView(reinterpret_cast<const char8_t*>(kManifestKeys[k].name)))
            ++k;
        if (k == kKeyCount)
        {
            Logf(LogLevel::Warning, kCategory, u8"manifest '{}': unknown key '{}' ignored", where,
                 EscapeForLog(name));
            continue;
        }
        // Catches duplicates as well: of two "name" elements in a row the first is in readBy and
        // the second lands here.
        if (readBy[k] != e)
        {
            Logf(LogLevel::Warning, kCategory, u8"manifest '{}': key '{}' stands out of order or twice and is not read",
                 where, EscapeForLog(name));
            continue;
        }
        const ManifestKey& key = kManifestKeys[k];
        if (key.maximum == 0)
            continue;
        String text;
        e->GetInnerText(text);
        Optional<int64_t> value = ParseInt(text.GetView());
        // For windowMode, 300 parses but exceeds 255, and -1 is below the minimum; both count as
        // not fitting. A run of digits beyond int64_t does not parse, yet LooksDecimal still
        // classes it as too large, while "12a" is not a number.
        bool tooLarge = value ? (*value < key.minimum || *value > key.maximum) : LooksDecimal(text.GetView());
        if (!value && !tooLarge && fault && fault->IsEmpty())
            *fault = Format(u8"value '{}' of key '{}' is not a number", EscapeForLog(Trim(text.GetView())), name);
        if (tooLarge && fault && fault->IsEmpty())
            *fault = Format(u8"value '{}' of key '{}' does not fit its field", EscapeForLog(Trim(text.GetView())), name);
        if (tooLarge)
        {
            Logf(LogLevel::Warning, kCategory, u8"manifest '{}': value '{}' of key '{}' does not fit its field", where,
                 EscapeForLog(Trim(text.GetView())), EscapeForLog(name));
            // The walk continues after a value that does not fit, so one load warns about each of
            // them.
            if (result == ErrorCode::Ok)
                result = ErrorCode::OutOfRange;
        }
    }
    return result;
}

} // namespace

void RttiRegisterEnum_WindowMode()
{
    // The function-local static runs the builder on the first call only, and its initialization is
    // thread-safe, so repeated or concurrent calls do not register twice.
    static const bool s_once = EnumBuilder<WindowMode>("WindowMode", "rtti::engine::project")
                                   .Value("Windowed", WindowMode::Windowed)
                                   .Value("Fullscreen", WindowMode::Fullscreen)
                                   .Value("Borderless", WindowMode::Borderless)
                                   .Build();
    (void)s_once;
}

namespace {

// label, assetType and emptyText, in that order, on the property just declared.
void AssetAttributes(TypeBuilder<ProjectSettings>& b, const char* label, const char* assetType, const char* emptyText)
{
    b.PropAttribute("label", String(reinterpret_cast<const char8_t*>(label)))
        .PropAttribute("assetType", String(reinterpret_cast<const char8_t*>(assetType)))
        .PropAttribute("emptyText", String(reinterpret_cast<const char8_t*>(emptyText)));
}

// Like the other attribute helpers, it acts on the builder's latest property and so must follow
// the Property call it belongs to.
void Label(TypeBuilder<ProjectSettings>& b, const char* label)
{
    b.PropAttribute("label", String(reinterpret_cast<const char8_t*>(label)));
}

// The range is descriptive only. Neither Serialize nor AuditManifest consults it, so a manifest
// with renderWidth 20000 still loads.
void Range(TypeBuilder<ProjectSettings>& b, float minimum, float maximum)
{
    b.PropAttribute("range", Float4{minimum, maximum, 1.0f, 0.0f});
}

} // namespace

// Leaves out engineVersion, defaultScene and startupScript, which are serialized but not
// reflected; the last two are derived from their ids by RefreshPathMirrors.
void RttiReflect_ProjectSettings(TypeBuilder<ProjectSettings>& b)
{
    using P = ProjectSettings;
    b.Property<&P::name>("name");
    Label(b, "Name");
    b.Property<&P::nativeModule>("nativeModule");
    Label(b, "Native module");
    b.Property<&P::defaultSceneId>("defaultSceneId");
    AssetAttributes(b, "Default scene", "SceneDocument", "(none)");
    b.Property<&P::startupScriptId>("startupScriptId");
    AssetAttributes(b, "Startup script", "ScriptClassAsset", "(none)");
    b.Property<&P::defaultInputMapId>("defaultInputMapId");
    AssetAttributes(b, "Default input map", "InputMapAsset", "(none)");
    b.Property<&P::defaultBusLayoutId>("defaultBusLayoutId");
    AssetAttributes(b, "Default bus layout", "AudioBusLayoutAsset", "(built-in)");
    b.Property<&P::defaultUiThemeId>("defaultUiThemeId");
    AssetAttributes(b, "Default UI theme", "UIThemeAsset", "(built-in)");
    b.Property<&P::loadingDocumentId>("loadingDocumentId");
    AssetAttributes(b, "Loading screen", "UIDocumentAsset", "(built-in)");
    b.Property<&P::defaultUiFontId>("defaultUiFontId");
    AssetAttributes(b, "Default UI font", "FontAsset", "(built-in)");
    b.Property<&P::renderMsaaSamples>("renderMsaaSamples");
    Label(b, "MSAA");
    // uiFontIds is an array of Guid, so that array type is registered before the property that
    // uses it.
    RegisterArrayType<Guid>();
    b.Property<&P::uiFontIds>("uiFontIds");
    AssetAttributes(b, "Other UI fonts", "FontAsset", "(none)");
    b.Property<&P::renderWidth>("renderWidth");
    Label(b, "Render width");
    // Zero is in range because HasRenderResolution takes a zero in either dimension to mean no
    // render resolution; the window sizes below start at 1.
    Range(b, 0.0f, 16384.0f);
    b.Property<&P::renderHeight>("renderHeight");
    Label(b, "Render height");
    Range(b, 0.0f, 16384.0f);
    b.Property<&P::renderFit>("renderFit");
    Label(b, "Render fit");
    b.Property<&P::windowWidth>("windowWidth");
    Label(b, "Window width");
    Range(b, 1.0f, 16384.0f);
    b.Property<&P::windowHeight>("windowHeight");
    Label(b, "Window height");
    Range(b, 1.0f, 16384.0f);
    b.Property<&P::windowMode>("windowMode");
    Label(b, "Window mode");
    b.Property<&P::windowResizable>("windowResizable");
    Label(b, "Window resizable");
}

TypeInfo const& ProjectSettings::StaticType() noexcept
{
    // Runs once, on first use. Core types and WindowMode are registered before the properties that
    // refer to them are reflected. The 9 passed to the builder is the data version that
    // LoadProjectSettings hands to BeginVersionedPayload and quotes on a mismatch.
    static const TypeData s_type = [] {
        RegisterCoreTypes();
        RttiRegisterEnum_WindowMode();
        TypeBuilder<ProjectSettings> builder("ProjectSettings", "rtti::engine::project", ISerializable::StaticType(), 9);
        RttiReflect_ProjectSettings(builder);
        return builder.Build();
    }();
    return s_type.info;
}

// One sequence serves both directions, so moving a call changes the written layout and what can be
// read. Keys up to renderMsaaSamples are requested unconditionally and must be in the manifest.
void ProjectSettings::Serialize(ISerializer& s)
{
    s.Key("name");
    s.Text(name);
    s.Key("engineVersion");
    s.Text(engineVersion);
    GuidKey(s, "defaultSceneId", defaultSceneId);
    s.Key("defaultScene");
    s.Text(defaultScene);
    s.Key("startupScript");
    s.Text(startupScript);
    s.Key("nativeModule");
    s.Text(nativeModule);
    GuidKey(s, "defaultInputMapId", defaultInputMapId);
    GuidKey(s, "defaultBusLayoutId", defaultBusLayoutId);
    GuidKey(s, "defaultUiThemeId", defaultUiThemeId);
    GuidKey(s, "startupScriptId", startupScriptId);
    GuidKey(s, "defaultUiFontId", defaultUiFontId);
    GuidKey(s, "loadingDocumentId", loadingDocumentId);
    KeyedScalar(s, "renderMsaaSamples", renderMsaaSamples);

    const bool writing = s.Mode() == SerializeMode::Write;
    // Writing emits every optional key. Reading skips absent ones, so the member keeps what it
    // held: in a fresh record, a manifest without windowWidth gives 1280.
    auto present = [&](const char* key) { return writing || s.HasKey(key); };
    if (present("uiFontIds"))
    {
        s.Key("uiFontIds");
        // Qualified because the member function of the same name would otherwise hide the free
        // one.
        foundation::core::Serialize(s, uiFontIds);
    }
    if (present("renderWidth"))
        KeyedScalar(s, "renderWidth", renderWidth);
    if (present("renderHeight"))
        KeyedScalar(s, "renderHeight", renderHeight);
    if (present("renderFit"))
        EnumKey(s, "renderFit", renderFit);
    if (present("windowWidth"))
        KeyedScalar(s, "windowWidth", windowWidth);
    if (present("windowHeight"))
        KeyedScalar(s, "windowHeight", windowHeight);
    if (present("windowMode"))
        EnumKey(s, "windowMode", windowMode);
    if (present("windowResizable"))
        KeyedScalar(s, "windowResizable", windowResizable);
}

// Call after changing either id, since the stored paths do not follow on their own.
void ProjectSettings::RefreshPathMirrors(const Function<String(const Guid&)>& resolver)
{
    auto refresh = [&](const Guid& id, String& mirror) {
        if (id.IsNil())
        {
            mirror = String();
            return;
        }
        CORE_ASSERT_MSG(static_cast<bool>(resolver), "RefreshPathMirrors needs a resolver while an id is set");
        // If execution continues past the assertion with an empty resolver, the mirror keeps its
        // old text.
        if (resolver)
            mirror = resolver(id);
    };
    refresh(defaultSceneId, defaultScene);
    refresh(startupScriptId, startupScript);
}

ErrorCode LoadProjectSettings(foundation::vfs::IFileSystem& fileSystem, ProjectSettings& settings, StringView path,
                              String* reason)
{
    // Gives the code below a string to write to in either case, so no later step tests reason for
    // null.
    String unused;
    String& why = reason ? *reason : unused;
    // Must start empty: AuditManifest and the fallback at the end fill it only while it is empty.
    why = String();
    UniquePtr<IStream> stream = fileSystem.Open(path, sys::FileMode::Read);
    if (!stream || !stream->IsValid())
    {
        why = String(u8"the file cannot be opened");
        return ErrorCode::NotFound;
    }
    int64_t size = stream->Size();
    // Also bounds the buffer of the second pass. The limit is 1048576 bytes; a file of exactly
    // that size is still read.
    if (size < 0 || uint64_t(size) > kMaxManifestBytes)
    {
        Logf(LogLevel::Warning, kCategory, u8"manifest '{}' is larger than {} bytes; not read", EscapeForLog(path),
             kMaxManifestBytes);
        why = Format(u8"larger than {} bytes", kMaxManifestBytes);
        return ErrorCode::OutOfRange;
    }

    // Read into a fresh record so that a manifest that fails half way never leaves the caller a
    // mix of its values and the file's.
    ProjectSettings fresh;
    ErrorCode result = ErrorCode::Ok;
    {
        // The inner scope destroys the serializer context before the stream is rewound for the
        // second pass.
        UniquePtr<SerializerContext> context = xml::XmlSerializerFactory()(*stream, SerializeMode::Read);
        Serializer* serializer = context ? context->GetSerializer() : nullptr;
        if (!serializer)
            return ErrorCode::Internal;
        BeginVersionedPayload(*serializer, ProjectSettings::StaticType());
        fresh.Serialize(*serializer);
        serializer->PopVersionScope();
        // Serialize returns nothing, so failures of its calls are seen only in this status.
        result = serializer->GetStatus();
    }

    // Runs even when the first pass failed, because the audit supplies the reason. If the seek,
    // the read or the parse fails, the first pass's result stands.
    if (stream->Seek(0, sys::SeekOrigin::Begin) == 0)
    {
        Array<char8_t> bytes;
        bytes.Resize(uint64_t(size));
        if (size == 0 || stream->Read(bytes.Data(), size) == size)
        {
            xml::XmlDocument document;
            const xml::XmlParseStatus parsed = document.Parse(xml::XmlStringView(bytes.Data(), bytes.Size()));
            if (parsed == xml::XmlStatus::Ok)
            {
                ErrorCode audit = AuditManifest(document, path, &why);
                // The serializer's error takes precedence; the audit can only turn an Ok into
                // OutOfRange.
                if (result == ErrorCode::Ok)
                    result = audit;
            }
            else if (size == 0)
                why = String(u8"the file is empty");
            else
            {
                // The status packs four characters into one integer, highest byte first:
                // 0x41424344 would print as "ABCD".
                const char8_t code[4] = {char8_t(parsed >> 24), char8_t(parsed >> 16), char8_t(parsed >> 8), char8_t(parsed)};
                why = Format(u8"not well-formed XML (status {} at line {}, column {})", StringView(code, 4),
                             document.ErrorLine(), document.ErrorColumn());
            }
        }
    }

    if (result == ErrorCode::Ok)
    {
        settings = fresh;
        // The audit may have noted a fault although the result is Ok, so the text is cleared on
        // success.
        why = String();
    }
    else if (why.IsEmpty())
        why = result == ErrorCode::NotSupported
                  ? Format(u8"data version other than {}", ProjectSettings::StaticType().dataVersion)
                  : Format(u8"the reader failed ({})", ErrorCodeName(result));
    return result;
}

} // namespace engine::project
