/*
 * Keeps a game's saved values in memory beside an estimate of their file size, and moves them to
 * and from an XML file. A script call finds its save through the current script context; a store
 * is checked against the size limit, applied, booked in the byte count and marked as a change. A
 * flush encodes the whole document in memory first, then sets a damaged file aside and replaces
 * the file. The byte count has to follow the values, because the limit check and the encoder's
 * first reservation both rest on it.
 */
#include "Engine/GameInstance/Save.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Platform/SystemUtils.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace engine::runtime {

using namespace foundation;
using core::sys::FileMode;

namespace {

constexpr StringView kSaveLogCategory = u8"Save";

// The only section type a save builds from its file: a save is user-writable, so it never names
// the types that get instantiated.
struct SaveTypes
{
    SaveTypes()
    {
        settings::RegisterSaveValuesType();
        types.Register(SaveValues::StaticType(), core::kRuntimeTypeDomain);
        core::RegisterSerializable<SaveValues>(serializables);
    }
    // Kept apart from the global registry, so types registered there for scripts do not become
    // loadable from a save.
    core::TypeRegistry types;
    core::SerializableRegistry serializables;
};

SaveTypes& OnlySaveValues()
{
    static SaveTypes s_types;
    return s_types;
}

// The encoded save, grown through the save's allocator without the containers' check: a block that
// cannot be had ends the write short, and the flush fails as an encoding failure instead of
// stopping the player.
class SaveEncoding final : public core::IStream
{
public:
    explicit SaveEncoding(core::IAllocator& allocator) : m_allocator(allocator) {}
    ~SaveEncoding() override { m_allocator.Free(m_data); }
    SaveEncoding(const SaveEncoding&) = delete;
    SaveEncoding& operator=(const SaveEncoding&) = delete;

    // Allocates, copies and only then frees, so a failed allocation leaves the old block and its
    // bytes intact. It never shrinks the block.
    bool Reserve(uint64_t capacity)
    {
        if (capacity <= m_capacity)
            return true;
        auto* grown = static_cast<std::byte*>(m_allocator.Allocate(capacity, 1));
        if (!grown)
            return false;
        // While nothing is written m_data may be null, and memcpy must not be given a null source
        // even for zero bytes.
        if (m_size != 0)
            std::memcpy(grown, m_data, m_size);
        m_allocator.Free(m_data);
        m_data = grown;
        m_capacity = capacity;
        return true;
    }
    // All or nothing: the answer is the full size or 0, and a 0 leaves the bytes written before
    // untouched.
    int64_t Write(const void* source, int64_t size) override
    {
        if (size <= 0)
            return 0;
        const uint64_t n = uint64_t(size);
        // Subtracting cannot wrap because m_size never exceeds m_capacity, whereas m_size + n
        // could.
        if (n > m_capacity - m_size)
        {
            // Doubles from at least 4096. With 4000 of 4096 bytes used, a write of 10000 finds 96
            // bytes free, then 4192 at 8192, then 12384 at 16384, and reserves 16384.
            uint64_t capacity = m_capacity < 4096 ? 4096 : m_capacity;
            while (capacity - m_size < n)
            {
                // One more doubling would overflow 64 bits, so the write fails instead of looping
                // on a wrapped capacity.
                if (capacity > UINT64_MAX / 2)
                    return 0;
                capacity *= 2;
            }
            if (!Reserve(capacity))
                return 0;
        }
        std::memcpy(m_data + m_size, source, n);
        m_size += n;
        return size;
    }
    int64_t Read(void*, int64_t) override { return 0; }
    // Written front to back only: a seek is accepted where it lands at the end.
    int64_t Seek(int64_t offset, core::sys::SeekOrigin origin) override
    {
        // Any origin but Begin counts from the end, which is also the current position. With 100
        // bytes written, offset 100 from Begin answers 100 and offset 40 answers -1.
        const int64_t base = origin == core::sys::SeekOrigin::Begin ? 0 : int64_t(m_size);
        return base + offset == int64_t(m_size) ? int64_t(m_size) : -1;
    }
    int64_t Tell() const override { return int64_t(m_size); }
    int64_t Size() const override { return int64_t(m_size); }
    bool IsValid() const override { return true; }
    // A view into the buffer, valid until the next write that grows it or until the encoding is
    // destroyed.
    core::Span<const std::byte> Bytes() const noexcept { return core::Span<const std::byte>(m_data, m_size); }

private:
    core::IAllocator& m_allocator;
    std::byte* m_data = nullptr;
    uint64_t m_size = 0;
    uint64_t m_capacity = 0;
};

} // namespace

// The document exists from construction on, so Values() can dereference it without a check even
// before Open.
RunSave::RunSave(core::IAllocator& allocator) : m_allocator(allocator), m_path(allocator) { ResetDocument(); }

// Replacing the pointer destroys the former document, so references obtained from Values() must
// not be kept across this call.
void RunSave::ResetDocument()
{
    settings::Settings* document = m_allocator.New<settings::Settings>(m_allocator);
    CORE_ASSERT_MSG(document != nullptr, "save document allocation failed");
    m_document = core::UniquePtr<settings::Settings>(document, &m_allocator);
    // Matches the empty document; whoever fills it by loading has to call Recount afterwards.
    m_bytes = 0;
}

SaveValues& RunSave::Values() { return m_document->Section<SaveValues>(); }

bool RunSave::Fits(StringView key, uint64_t valueBytes) const
{
    // Values() is not const because it may create the section; creating it leaves the saved values
    // as they were, so the cast is harmless here.
    const SaveValues::Entry* old = const_cast<RunSave*>(this)->Values().Find(key);
    const uint64_t oldBytes = old ? EntryBytes(key, ValueBytes(*old)) : 0;
    // The old entry is taken off first, so a replacement costs only the difference. With 1000
    // bytes booked, changing the text under "name" from 10 to 30 bytes gives 1000 - 78 + 98 =
    // 1020. Landing exactly on the limit still fits.
    return m_bytes - oldBytes + EntryBytes(key, valueBytes) <= m_sizeLimit;
}

// Walks all entries, for the cases where the change in size was not measured beforehand: after a
// load, a removal or a clear.
void RunSave::Recount() noexcept
{
    m_bytes = 0;
    const SaveValues& values = Values();
    for (uint64_t i = 0; i < values.Count(); ++i)
        m_bytes += EntryBytes(values.At(i).key.GetView(), ValueBytes(values.At(i)));
}

void RunSave::Open(StringView path)
{
    m_path = String(path, m_allocator);
    // Unflushed changes of an earlier path are dropped here, so a caller that wants them flushes
    // first.
    ResetDocument();
    // Both flags are cleared before the early returns below, so no state of the former path
    // reaches the new one.
    m_changed = false;
    m_damagedOnDisk = false;
    if (m_path.Size() == 0)
        return;
    core::detail::NullTerminated cpath(m_path.GetView());
    if (core::sys::DirectoryExists(cpath.CStr()))
    {
        // Not a damaged save but someone else's folder: it is never read, moved or replaced.
        core::Logf(core::LogLevel::Error, kSaveLogCategory, u8"the save '{}' is a directory; it is left alone",
                   core::EscapeForLog(m_path.GetView()));
        // The path stays set, so the save counts as open and takes stores in memory, while a flush
        // with pending changes fails for as long as the directory is there.
        return;
    }
    if (!core::sys::FileExists(cpath.CStr()))
        return;
    SaveTypes& only = OnlySaveValues();
    core::FileStream stream(m_path.GetView(), FileMode::Read);
    if (stream.IsValid() &&
        m_document->Load(stream, xml::XmlSerializerFactory(), only.types, only.serializables).IsOk())
    {
        // Load filled the document without touching the byte count.
        Recount();
        return;
    }
    core::Logf(core::LogLevel::Warning, kSaveLogCategory, u8"could not read the save '{}'; starting from an empty save",
               core::EscapeForLog(m_path.GetView()));
    // A load that failed midway may have left some sections behind; they are thrown away so the
    // save really starts empty.
    ResetDocument();
    // Only noted here: opening moves nothing on disk, and the file is set aside by the first flush
    // that has something to write.
    m_damagedOnDisk = true;
}

bool RunSave::SetDamagedFileAside()
{
    core::detail::NullTerminated from(m_path.GetView());
    // The file has gone since Open, so there is nothing to keep and the flush may go on.
    if (!core::sys::FileExists(from.CStr()))
        return true;
    // Only a file is ever moved aside; a directory that took its place since Open stays put.
    if (core::sys::DirectoryExists(from.CStr()))
        return false;
    // Takes the first free number: if ".bad-1" exists, the file becomes ".bad-2". With all 999
    // names taken the loop runs out and the flush is refused.
    for (uint32_t n = 1; n < 1000; ++n)
    {
        String backup = core::Format(u8"{}.bad-{}", m_path.GetView(), n);
        core::detail::NullTerminated to(backup.GetView());
        if (core::sys::FileExists(to.CStr()))
            continue;
        // A failed move ends the search; a higher number is not tried.
        if (!core::sys::FileMove(from.CStr(), to.CStr()))
            break;
        core::Logf(core::LogLevel::Warning, kSaveLogCategory, u8"kept the unreadable save '{}' as '{}'",
                   core::EscapeForLog(m_path.GetView()), core::EscapeForLog(backup.GetView()));
        return true;
    }
    core::Logf(core::LogLevel::Warning, kSaveLogCategory, u8"could not set the unreadable save '{}' aside; not replacing it",
               core::EscapeForLog(m_path.GetView()));
    return false;
}

// Encodes before it touches the disk, so a failed encoding leaves the old file, damaged or not, in
// its place. The pending mark is cleared only at the very end, which lets every failed attempt be
// repeated.
bool RunSave::Flush()
{
    if (!IsOpen())
        return false;
    // A damaged file therefore stays where it is when nothing was stored after Open.
    if (!m_changed)
        return true;
    // The markup takes about what the values do plus its elements; asking for that first fails a
    // flush that cannot have it before any of the encoding is built.
    SaveEncoding encoded(m_allocator);
    // For 10000 booked bytes this asks for 10000 + 5000 + 4096 = 19096. The estimate need not be
    // exact, as Write grows the buffer when it falls short.
    if (!encoded.Reserve(m_bytes + m_bytes / 2 + 4096) || !m_document->Save(encoded, xml::XmlSerializerFactory()).IsOk())
    {
        core::Logf(core::LogLevel::Warning, kSaveLogCategory, u8"could not encode the save '{}'",
                   core::EscapeForLog(m_path.GetView()));
        return false;
    }
    // Checked again although Open did so, since a directory may have appeared at the path in the
    // meantime.
    if (core::sys::DirectoryExists(core::detail::NullTerminated(m_path.GetView()).CStr()))
    {
        core::Logf(core::LogLevel::Error, kSaveLogCategory, u8"could not write the save '{}': a directory is in the way",
                   core::EscapeForLog(m_path.GetView()));
        return false;
    }
    StringView directory = core::detail::DirectoryPart(m_path.GetView());
    // A bare file name has no directory part, and then there is nothing to create.
    if (directory.Size() != 0)
        core::CreateDirectories(directory);
    if (m_damagedOnDisk)
    {
        if (!SetDamagedFileAside())
            return false;
        // Cleared as soon as the move is done, so a retry after a failed write below does not set
        // aside a second file.
        m_damagedOnDisk = false;
    }
    if (!core::WriteFileAtomic(m_path.GetView(), encoded.Bytes(), m_allocator).IsOk())
    {
        core::Logf(core::LogLevel::Warning, kSaveLogCategory, u8"could not write the save '{}'",
                   core::EscapeForLog(m_path.GetView()));
        return false;
    }
    m_changed = false;
    core::sys::PersistUserData();
    return true;
}

// --- the facade --------------------------------------------------------------------------------------

namespace {

using InvokeFunction = core::Result<core::Variant> (*)(core::Instance const&, core::Span<core::Variant const>);
// Filled by BuildSaveRecord before it installs InvokeSetFloats, the sole reader, so it is set by
// the time a script can call through it.
InvokeFunction g_setFloatsOfFloats = nullptr;

// "setFloats" takes either list: a list of variants (what a Luau table becomes) goes to the
// variant form, anything else to the float list's own invocation, which checks it.
core::Result<core::Variant> InvokeSetFloats(core::Instance const& self, core::Span<core::Variant const> args)
{
    // The count is tested first so that both arguments exist, and the type tests are what make the
    // unchecked casts below valid.
    if (args.Size() == 2 && args[0].Is<String>() && args[1].Is<Array<core::Variant>>())
    {
        Save::setFloatVariants(*static_cast<const String*>(args[0].Data()),
                               *static_cast<const Array<core::Variant>*>(args[1].Data()));
        return core::Variant();
    }
    return g_setFloatsOfFloats(self, args);
}

core::TypeData BuildSaveRecord()
{
    core::TypeData data =
        core::TypeBuilder<Save>("Save", "rtti::engine::runtime", core::Object::StaticType())
            .Constructor<>()
            .Method<&Save::has>("has", {"key"})
            .Method<&Save::remove>("remove", {"key"})
            .Method<&Save::clear>("clear")
            .Method<&Save::getInt>("getInt", {"key", "fallback"})
            .Method<&Save::setInt>("setInt", {"key", "value"})
            .Method<&Save::getFloat>("getFloat", {"key", "fallback"})
            .Method<&Save::setFloat>("setFloat", {"key", "value"})
            .Method<&Save::getBool>("getBool", {"key", "fallback"})
            .Method<&Save::setBool>("setBool", {"key", "value"})
            .Method<&Save::getString>("getString", {"key", "fallback"})
            .Method<&Save::setString>("setString", {"key", "value"})
            .Method<&Save::getFloats>("getFloats", {"key"})
            .Method<&Save::setFloats>("setFloats", {"key", "values"})
            .Method<&Save::setFloatVariants>("setFloats", {"key", "values"})
            // Script backends bind each name once per arity; the float list keeps "setFloats".
            .OverloadedName("setFloatVariants")
            .Method<&Save::flush>("flush")
            .Build();
    // Both list forms are called "setFloats", but only the variant form has an overloaded name.
    // Skipping that one puts the dispatcher on the float list's entry.
    for (core::MethodInfo& method : data.methods)
        if (std::strcmp(method.name, "setFloats") == 0 && !method.overloadedName)
        {
            // The original invocation must be stored before it is overwritten, or the dispatcher
            // would have nothing to hand float lists to.
            g_setFloatsOfFloats = method.invoke;
            method.invoke = &InvokeSetFloats;
            break;
        }
    return data;
}

} // namespace

core::TypeInfo const& Save::StaticType() noexcept
{
    static const core::TypeData s_type = BuildSaveRecord();
    return s_type.info;
}

RunSave* Save::Resolve() noexcept
{
    foundation::script::IScriptContext* context = foundation::script::CurrentScriptContext();
    // The cast is unchecked: whatever is provided as "run.save" has to be a RunSave pointer.
    return context ? static_cast<RunSave*>(context->GetService(u8"run.save")) : nullptr;
}

namespace {

// Runs a store of `valueBytes` under `key` on the current save and marks a change only when the
// store changed something; a store that would take the save past its limit is the script's error
// and changes nothing.
template <typename Store>
void Change(const String& key, uint64_t valueBytes, Store store)
{
    RunSave* save = Save::Resolve();
    if (!save)
        return;
    if (!save->Fits(key.GetView(), valueBytes))
    {
        foundation::script::FailScriptCall(kSaveFull);
        return;
    }
    // Measured before the store runs, because the store may overwrite this entry and its old size
    // would be lost.
    const SaveValues::Entry* old = save->Values().Find(key.GetView());
    const uint64_t oldBytes = old ? RunSave::EntryBytes(key.GetView(), RunSave::ValueBytes(*old)) : 0;
    if (store(save->Values()))
    {
        save->Account(oldBytes, RunSave::EntryBytes(key.GetView(), valueBytes));
        save->MarkChanged();
    }
}

} // namespace

bool Save::has(const String& key)
{
    RunSave* save = Resolve();
    return save && save->Values().Has(key);
}
void Save::remove(const String& key)
{
    RunSave* save = Resolve();
    // Remove answers whether it changed anything, so removing an unknown key leaves the save
    // without a pending change.
    if (save && save->Values().Remove(key))
    {
        save->Recount();
        save->MarkChanged();
    }
}
void Save::clear()
{
    RunSave* save = Resolve();
    if (save && save->Values().Clear())
    {
        save->Recount();
        save->MarkChanged();
    }
}
int32_t Save::getInt(const String& key, int32_t fallback)
{
    RunSave* save = Resolve();
    return save ? save->Values().GetInt(key, fallback) : fallback;
}
void Save::setInt(const String& key, int32_t value)
{
    // Numbers and flags have no variable part and pass 0; under the key "level" the entry is
    // booked as 5 + 0 + 64 = 69 bytes.
    Change(key, 0, [&](SaveValues& v) { return v.SetInt(key, value); });
}
float Save::getFloat(const String& key, float fallback)
{
    RunSave* save = Resolve();
    return save ? save->Values().GetFloat(key, fallback) : fallback;
}
void Save::setFloat(const String& key, float value)
{
    Change(key, 0, [&](SaveValues& v) { return v.SetFloat(key, value); });
}
bool Save::getBool(const String& key, bool fallback)
{
    RunSave* save = Resolve();
    return save ? save->Values().GetBool(key, fallback) : fallback;
}
void Save::setBool(const String& key, bool value)
{
    Change(key, 0, [&](SaveValues& v) { return v.SetBool(key, value); });
}
String Save::getString(const String& key, const String& fallback)
{
    RunSave* save = Resolve();
    return save ? save->Values().GetText(key, fallback) : fallback;
}
void Save::setString(const String& key, const String& value)
{
    Change(key, value.Size(), [&](SaveValues& v) { return v.SetText(key, value); });
}
Array<float> Save::getFloats(const String& key)
{
    RunSave* save = Resolve();
    return save ? save->Values().GetFloats(key) : Array<float>();
}
void Save::setFloats(const String& key, const Array<float>& values)
{
    // Three floats under "pos" are booked as 3 + 12 + 64 = 79 bytes.
    Change(key, values.Size() * sizeof(float),
           [&](SaveValues& v) { return v.SetFloats(key, core::Span<const float>(values.Data(), values.Size())); });
}
// Collects the whole list before storing, so one element of another type leaves the list already
// saved under the key as it was.
void Save::setFloatVariants(const String& key, const Array<core::Variant>& values)
{
    Array<float> floats;
    floats.Reserve(values.Size());
    for (const core::Variant& value : values)
    {
        if (!value.Is<float>())
            return;
        floats.PushBack(*static_cast<const float*>(value.Data()));
    }
    // Goes through the typed form to get the same limit check and booking.
    setFloats(key, floats);
}
bool Save::flush()
{
    RunSave* save = Resolve();
    return save && save->Flush();
}

void RegisterSaveScriptFacade()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        settings::RegisterSaveValuesType();
        // getFloats and setFloats carry Array<float> through variants, so that type is registered
        // along with the facade.
        core::RegisterArrayType<float>();
        core::GlobalTypeRegistry().Register(Save::StaticType(), core::kRuntimeTypeDomain);
    });
    foundation::script::RegisterExtraFacadeName(u8"Save");
}

} // namespace engine::runtime
