// ScriptRunHost: the one gameplay script context of a run (one running game). The game script, the
// entity behaviours and the level scripts of every scene of the run share it, with its globals, its
// time, its random generator and its named services.
//
// The host creates nothing until something asks for a context; it then chooses the backend (by
// language, or by a file name's extension), creates the backend's manager and context, binds every
// reflected type, publishes the run's binding as "script.runtime" and runs its two hooks: the
// context configurator (the application's services) and the owner's services, in that order. A run
// never holds contexts of two languages. Script errors are recorded (TakeLastError) and logged in
// category "Script"; an external sink may also receive them.
//
// Ownership: the host owns the manager and the context; hooks and the external sink belong to the
// caller. The host also holds every script class it compiled into the run's combined behaviour
// module ("behaviors#N", N counting the builds of this host); a class whose build fails is taken
// out again and the module rebuilt without it, so only that class's behaviours go without.
// Not copyable or movable: the context keeps pointers to the binding and the error sink.
// Threads: main thread.
#pragma once

#include "Foundation/Core/Function.h"
#include "Foundation/Core/Random.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Scene/Entity.h"
#include "Foundation/Script/ScriptManager.h"
#include "Foundation/ScriptFacades/ScriptRunBinding.h"
#include "Foundation/ScriptResource/ScriptClass.h"

namespace foundation::scene {
class Scene;
}

namespace engine::script {

namespace core = foundation::core;
using foundation::script::IScriptContext;
using foundation::script::IScriptDebugger;
using foundation::script::IScriptDebuggerListener;
using foundation::script::IScriptErrorHandler;
using foundation::script::IScriptManager;
using foundation::script::ScriptError;
// Published as "script.runtime" on the run's context; the facades of the base layer read it.
using foundation::script::ScriptRunBinding;

class ScriptRunHost
{
public:
    using ContextHook = core::Function<void(IScriptContext&)>;
    using DebuggerReady = core::Function<void(IScriptDebugger&)>;

    explicit ScriptRunHost(core::IAllocator& allocator = core::DefaultAllocator());
    ~ScriptRunHost();
    ScriptRunHost(const ScriptRunHost&) = delete;
    ScriptRunHost& operator=(const ScriptRunHost&) = delete;

    // The run context for `language`, created on first use; null when no backend makes one or when
    // the run already has a context of another language (that mismatch is logged once per context).
    IScriptContext* EnsureContext(core::StringView language);
    // The language from the extension after the last "." that follows the last "/" or "\", else the
    // only registered backend; null (Error "no script backend matches '{}'") when neither decides.
    IScriptContext* EnsureContextForFile(core::StringView fileName);
    // The owner loaded other code into the context: the next behaviour module load rebuilds.
    void NoteExternalLoad() noexcept { m_moduleCurrent = false; }
    bool BehaviorModuleCurrent() const noexcept { return m_moduleCurrent; }

    // True when `cls` (made by MakeRef) is compiled into the context's combined behaviour module:
    // a new class, or a new version of a class name, rebuilds the module with every loaded class.
    bool EnsureClassLoaded(foundation::script::ScriptClass& cls);
    // A new instance of the class in the run context, or null (logged).
    core::RefPtr<foundation::script::ScriptObject> Instantiate(foundation::script::ScriptClass& cls,
                                                               core::Span<const core::Variant> arguments);
    core::Span<const core::RefPtr<foundation::script::ScriptClass>> LoadedClasses() const noexcept
    {
        return core::Span<const core::RefPtr<foundation::script::ScriptClass>>(m_loadedClasses.Data(),
                                                                               m_loadedClasses.Size());
    }
    // Builds of the combined module so far; never reset.
    uint32_t ModuleCounter() const noexcept { return m_moduleCounter; }

    // Whether `advancer` (a scene system) is the one to advance the coroutines now: the first to
    // ask in a frame. A frame ends when an advancer asks a second time, so however many scenes a
    // run updates, its coroutines advance once per frame.
    bool ClaimCoroutineAdvance(const void* advancer);
    // The advancer updates no more (its scene stopped or it went to another host).
    void ForgetCoroutineAdvancer(const void* advancer) noexcept;

    // Applied to contexts created later.
    void SetContextConfigurator(ContextHook hook);
    // Called with every context created later, and at once with an existing one.
    void SetOwnerServices(ContextHook hook);
    // Receives every script error after the host's own logging; null removes it.
    void SetExternalErrorSink(IScriptErrorHandler* handler) noexcept { m_errorSink.external = handler; }
    IScriptErrorHandler* ExternalErrorSink() const noexcept { return m_errorSink.external; }
    // While set, an idle run keeps its context (a game script holds it).
    void SetGameScriptHold(bool hold) noexcept { m_gameScriptHold = hold; }
    bool HasGameScriptHold() const noexcept { return m_gameScriptHold; }
    // "{source} (line {line}): {message}" of the last error, then empty.
    core::String TakeLastError();

    // Asks for a debugger; it is made with the context when the backend can debug.
    void RequestDebugger(DebuggerReady ready);
    IScriptDebugger* Debugger() const noexcept { return m_debugger.Get(); }
    void SetExternalDebugListener(IScriptDebuggerListener* listener) noexcept { m_pause.external = listener; }
    // While the script debugger holds the run (a breakpoint or a pause).
    bool IsDebugPaused() const noexcept { return m_pause.paused; }

    IScriptContext* Context() const noexcept { return m_context.Get(); }
    IScriptManager* Manager() const noexcept { return m_manager.Get(); }
    core::StringView Language() const noexcept { return m_language.GetView(); }
    bool IsActive() const noexcept { return m_context.Get() != nullptr; }
    ScriptRunBinding& Binding() noexcept { return m_binding; }
    const ScriptRunBinding& Binding() const noexcept { return m_binding; }

    // Releases the context, the manager and the loaded classes; keeps the binding, the hooks, the
    // sink, the hold and the module counter.
    void Teardown();

private:
    class ErrorSink final : public IScriptErrorHandler
    {
    public:
        void OnError(const ScriptError& error) override;
        IScriptErrorHandler* external = nullptr;
        core::String lastError;
    };
    class PauseTracker final : public IScriptDebuggerListener
    {
    public:
        void OnDebuggerStateChanged(foundation::script::ScriptDebuggerState state) override;
        IScriptDebuggerListener* external = nullptr;
        bool paused = false;
    };

    void EnsureDebugger();
    // Loads every loaded class as the next numbered module; sets module current on success.
    bool BuildBehaviorModule();
    void WarnLanguageMismatchOnce(core::StringView language);

    core::RefPtr<IScriptManager> m_manager;
    core::RefPtr<IScriptContext> m_context;
    core::String m_language;
    ErrorSink m_errorSink;
    ScriptRunBinding m_binding;
    core::IAllocator& m_allocator;
    ContextHook m_contextConfigurator;
    ContextHook m_ownerServices;
    core::Array<core::RefPtr<foundation::script::ScriptClass>> m_loadedClasses;
    core::Array<foundation::script::BehaviorModuleClass> m_moduleClasses;
    core::Array<const void*> m_coroutineRound; // advancers seen since the last advance
    core::UniquePtr<IScriptDebugger> m_debugger;
    PauseTracker m_pause;
    DebuggerReady m_debuggerReady;
    uint32_t m_moduleCounter = 0;
    bool m_moduleCurrent = false;
    bool m_mismatchWarned = false;
    bool m_debuggerRequested = false;
    bool m_gameScriptHold = false;
};

} // namespace engine::script
