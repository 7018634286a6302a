/*
 * Brings plug-ins in, from a native library or as a ready object, and takes them all out again.
 * Both ways in go through RecordedLoad, which runs the load hook while the type registry, the
 * serializable registry and each recorder write new ids into the plug-in's entry. UnloadAll walks
 * the entries from newest to oldest, runs each unload hook and uses those ids to undo the
 * registrations, and only then closes libraries.
 */
#include "Foundation/Runtime/PluginHost.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"

namespace foundation::runtime {

namespace {

constexpr const char8_t* kLogCategory = u8"Runtime";

// Paths and plug-in names come from outside the engine: control bytes are shown as \xNN so that
// no name can forge or split a log line.
core::String Printable(core::StringView text)
{
    static constexpr char8_t kHex[] = u8"0123456789abcdef";
    core::String shown;
    for (char8_t c : text)
    {
        // A newline, 0x0a, becomes the four characters \x0a: the high four bits pick the first
        // digit, the low four the second. Bytes from 0x80 up pass unchanged, so UTF-8 text stays
        // readable.
        if (c < 0x20 || c == 0x7f)
        {
            shown.Append(core::StringView(u8"\\x"));
            shown.PushBack(kHex[c >> 4]);
            shown.PushBack(kHex[c & 0xf]);
        }
        else
        {
            shown.PushBack(c);
        }
    }
    return shown;
}

void AppendId(void* userData, uint64_t id)
{
    static_cast<core::Array<uint64_t>*>(userData)->PushBack(id);
}

} // namespace

namespace detail {

// An empty result means failure, since a successful one holds at least "/". Segments of ".." are
// kept as they are, and links are not resolved.
core::String AbsoluteLibraryPath(core::StringView path)
{
    core::String joined;
    if (path.IsEmpty() || path[0] != u8'/')
    {
        char directory[4096];
        const size_t length = core::sys::GetCurrentDirectory(directory, sizeof(directory));
        if (length == 0 || length >= sizeof(directory))
            return core::String();
        joined.Append(core::StringView(reinterpret_cast<const char8_t*>(directory), length));
        joined.PushBack(u8'/');
    }
    joined.Append(path);

    // Drop empty and "." segments; the result starts with "/" and never ends with one unless it
    // is the root.
    core::String result;
    const core::StringView all(joined.Data(), joined.Size());
    uint64_t start = 0;
    // Running one step past the end closes the last segment as if a slash followed. For "/a/./b"
    // the segments are "", "a", "." and "b", which gives "/a/b".
    for (uint64_t i = 0; i <= all.Size(); ++i)
    {
        if (i < all.Size() && all[i] != u8'/')
            continue;
        const core::StringView segment = all.SubStr(start, i - start);
        start = i + 1;
        if (segment.IsEmpty() || segment == u8".")
            continue;
        result.PushBack(u8'/');
        result.Append(segment);
    }
    if (result.Size() == 0)
        result.PushBack(u8'/');
    return result;
}

} // namespace detail

PluginHost::PluginHost(Context& context) noexcept : m_context(&context) {}

// Unloading calls the plug-ins with the context and goes through the recorders, so both must still
// be alive here if entries remain.
PluginHost::~PluginHost()
{
    UnloadAll(true);
}

void PluginHost::AddRecorder(IRegistrationRecorder* recorder)
{
    if (recorder != nullptr)
        m_recorders.PushBack(recorder);
}

core::Result<IRuntimePlugin*> PluginHost::Load(core::StringView path)
{
    const core::String absolute = detail::AbsoluteLibraryPath(path);
    const core::String shown = Printable(absolute.Size() != 0 ? core::StringView(absolute) : path);
    core::Logf(core::LogLevel::Info, kLogCategory, u8"loading native module '{}'", shown);

    // The entry stays local until the load hook has run, so a failed load leaves m_entries
    // untouched.
    Entry entry;
    if (absolute.Size() == 0 || !entry.library.Load(absolute).IsOk())
    {
        core::Logf(core::LogLevel::Warning, kLogCategory, u8"native module '{}' did not open", shown);
        return core::ErrorCode::NotFound;
    }
    const auto create =
        reinterpret_cast<CreatePluginFunction>(core::sys::LibrarySymbol(entry.library.Handle(), kCreatePluginSymbol));
    if (create == nullptr)
    {
        entry.library.Unload();
        core::Logf(core::LogLevel::Warning, kLogCategory,
                   u8"native module '{}' does not export CreatePlugin - unloaded again", shown);
        return core::ErrorCode::NotFound;
    }
    IRuntimePlugin* plugin = create();
    if (plugin == nullptr)
    {
        entry.library.Unload();
        core::Logf(core::LogLevel::Warning, kLogCategory,
                   u8"native module '{}': CreatePlugin returned no plug-in - unloaded again", shown);
        return core::ErrorCode::Internal;
    }
    entry.plugin = plugin;
    RecordedLoad(entry);
    m_entries.PushBack(std::move(entry));
    return plugin;
}

// No library is opened for such an entry, but its registrations are recorded and undone like those
// of a loaded module.
IRuntimePlugin* PluginHost::Add(IRuntimePlugin* plugin)
{
    if (plugin == nullptr)
        return nullptr;
    Entry entry;
    entry.plugin = plugin;
    RecordedLoad(entry);
    m_entries.PushBack(std::move(entry));
    return plugin;
}

void PluginHost::RecordedLoad(Entry& entry)
{
    core::TypeRegistry& types = core::GlobalTypeRegistry();
    core::SerializableRegistry& serializables = core::GlobalSerializableRegistry();
    // Whoever registers while the hook runs, it is attributed to this plug-in.
    types.SetRegistrationObserver(&AppendId, &entry.typeIds);
    serializables.SetRegistrationObserver(&AppendId, &entry.serializableIds);

    entry.recordedIds.Clear();
    // All lists are made before the first recorder is armed. Arm takes its list by reference, and
    // growing the outer array afterwards could move it.
    for (uint64_t i = 0; i < m_recorders.Size(); ++i)
        entry.recordedIds.PushBack(core::Array<uint64_t>());
    for (uint64_t i = 0; i < m_recorders.Size(); ++i)
        m_recorders[i]->Arm(entry.recordedIds[i]);

    entry.plugin->OnLoad(*m_context);

    // Recording must stop before returning: the callers move the entry into m_entries, and the
    // sinks point into the local one.
    for (uint64_t i = m_recorders.Size(); i > 0; --i)
        m_recorders[i - 1]->Disarm();
    serializables.SetRegistrationObserver(nullptr, nullptr);
    types.SetRegistrationObserver(nullptr, nullptr);
}

// Undoes in the opposite order to recording: recorders from last to first, then serializables,
// then types. Within a list the newest id goes first, so 4, 7, 9 is undone as 9, 7, 4.
void PluginHost::UndoRegistrations(Entry& entry)
{
    // Lists match recorders by position. A recorder added after this plug-in was loaded has no
    // list here and is not called.
    for (uint64_t r = entry.recordedIds.Size(); r > 0; --r)
    {
        if (r > m_recorders.Size())
            continue;
        core::Array<uint64_t>& ids = entry.recordedIds[r - 1];
        for (uint64_t i = ids.Size(); i > 0; --i)
            m_recorders[r - 1]->Reverse(ids[i - 1]);
        ids.Clear();
    }
    core::SerializableRegistry& serializables = core::GlobalSerializableRegistry();
    for (uint64_t i = entry.serializableIds.Size(); i > 0; --i)
        serializables.Unregister(entry.serializableIds[i - 1]);
    core::TypeRegistry& types = core::GlobalTypeRegistry();
    for (uint64_t i = entry.typeIds.Size(); i > 0; --i)
        types.Unregister(entry.typeIds[i - 1]);
    entry.serializableIds.Clear();
    entry.typeIds.Clear();
}

void PluginHost::UnloadAll(bool closeLibraries)
{
    for (uint64_t i = m_entries.Size(); i > 0; --i)
    {
        Entry& entry = m_entries[i - 1];
        // The hook runs while the plug-in's registrations still exist. They are undone before any
        // library closes, because they may refer to code or data inside it.
        entry.plugin->OnUnload(*m_context);
        UndoRegistrations(entry);
        // Detaching has to come before the closing loop, which calls Unload on every entry
        // whatever the flag says.
        if (!closeLibraries)
            entry.library.Detach();
    }
    // Every unload hook has run before the first library closes; libraries close oldest first.
    for (uint64_t i = 0; i < m_entries.Size(); ++i)
        m_entries[i].library.Unload();
    // With the list empty, a further call does nothing, such as the destructor's after an explicit
    // UnloadAll.
    m_entries.Clear();
}

} // namespace foundation::runtime
