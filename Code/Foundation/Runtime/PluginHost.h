// The plug-in host: loads game code, either native game modules (shared libraries exporting the
// C function "CreatePlugin") or plug-in objects linked into the executable, runs each plug-in's
// load hook while recording everything it registers, and at unload runs the unload hooks and
// undoes those registrations, newest plug-in first, so that nothing of an unloaded module stays
// behind in the process-wide type and serializable registries or in any registration recorder.
//
// The host never destroys a plug-in object: a native module's object belongs to the module, a
// static plug-in's to whoever handed it in. It owns the libraries it opened and closes them only
// after every unload hook has run. Recorders are not owned.
//
// Load takes a path its caller has already confined to where game modules may come from; the
// host makes it absolute (so the dynamic loader never searches for it) and logs that path.
//
// Main thread only. While a plug-in loads, the host's observers are installed on the process-wide
// registries, so no other thread may register types then.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Platform/DynamicLibrary.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Runtime/Context.h"

#include <cstdint>

namespace foundation::runtime {

// What game code implements. The object must stay valid until OnUnload has been called.
class IRuntimePlugin
{
public:
    virtual ~IRuntimePlugin() = default;
    // The display name, used in log lines.
    virtual core::StringView Name() const = 0;
    // Registers what the plug-in contributes: reflected and serializable types, scene
    // contributions, subsystems.
    virtual void OnLoad(Context& context) = 0;
    // Takes back what OnLoad did that the host cannot undo by itself (subsystems it added).
    virtual void OnUnload(Context& context) = 0;
};

// The entry point a native game module exports with C linkage; null means failure.
using CreatePluginFunction = IRuntimePlugin* (*)();
inline constexpr const char* kCreatePluginSymbol = "CreatePlugin";

class PluginHost
{
public:
    struct Entry
    {
        IRuntimePlugin* plugin = nullptr;
        core::DynamicLibrary library;         // holds no handle for a static plug-in
        core::Array<uint64_t> typeIds;         // in registration order
        core::Array<uint64_t> serializableIds; // in registration order
        core::Array<core::Array<uint64_t>> recordedIds; // one list per recorder, in recorder order
    };

    explicit PluginHost(Context& context) noexcept;
    // UnloadAll(true).
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    // Applies to plug-ins loaded from now on; null is ignored.
    void AddRecorder(IRegistrationRecorder* recorder);

    // Opens the native module at `path` (made absolute against the working directory), calls its
    // "CreatePlugin" once and runs the recorded load. NotFound when the library does not open or
    // lacks "CreatePlugin", Internal when "CreatePlugin" returns null; on failure the library is
    // closed again, nothing was registered and a Warning in category "Runtime" names the path.
    core::Result<IRuntimePlugin*> Load(core::StringView path);
    // A statically linked plug-in: runs its recorded load and returns it; null changes nothing.
    IRuntimePlugin* Add(IRuntimePlugin* plugin);

    uint64_t Count() const noexcept { return m_entries.Size(); }

    // Unload hooks and undoing newest first; then the entries go oldest first, closing their
    // libraries when `closeLibraries`, otherwise leaving them loaded for the process's life.
    void UnloadAll(bool closeLibraries);

private:
    void RecordedLoad(Entry& entry);
    void UndoRegistrations(Entry& entry);

    Context* m_context;
    core::Array<Entry> m_entries;
    core::Array<IRegistrationRecorder*> m_recorders;
};

namespace detail {
// `path` as an absolute path: relative paths are joined to the working directory; "." segments
// and repeated separators are dropped, ".." is kept (links make it unsafe to fold). Empty when
// the working directory cannot be read.
core::String AbsoluteLibraryPath(core::StringView path);
} // namespace detail

} // namespace foundation::runtime
