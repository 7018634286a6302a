/*
 * Owns the single script context of a run, together with its backend manager, optional debugger
 * and the one module that holds all behaviour classes. The first language asked for fixes the
 * context, and other languages are refused until Teardown. Instantiate is the main path: it makes
 * sure the context exists, brings the module up to date with the class, then creates the object by
 * class name. Errors and debugger states pass through two small listeners, which record them
 * before forwarding. Context, module and debugger are made on demand, so hooks and requests may
 * arrive before there is a context.
 */
#include "Engine/Script/ScriptRunHost.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Script/ScriptBackendRegistry.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"

namespace engine::script {

using foundation::script::ScriptBackendDesc;
using foundation::script::ScriptBackendRegistry;
using foundation::script::ScriptDebuggerState;
using foundation::script::ScriptClass;
using foundation::script::ScriptErrorKind;

namespace {

constexpr const char8_t* kCategory = u8"Script";

// The extension after the last "." that follows the last "/" or "\"; empty when there is none.
core::StringView ExtensionOf(core::StringView fileName) noexcept
{
    // The index runs one ahead of the character so that the unsigned counter can stop at 0. In
    // "door.as" the dot is found at i = 5, and SubStr(5, 2) gives "as". A separator met first ends
    // the search, so "v1.2/door" has no extension, and "door." gives an empty one.
    for (uint64_t i = fileName.Size(); i > 0; --i)
    {
        const char8_t c = fileName[i - 1];
        if (c == u8'/' || c == u8'\\')
            return core::StringView();
        if (c == u8'.')
            return fileName.SubStr(i, fileName.Size() - i);
    }
    return core::StringView();
}

} // namespace

// --- error sink and pause tracker ----------------------------------------------------------------

void ScriptRunHost::ErrorSink::OnError(const ScriptError& error)
{
    // TakeLastError hands out this raw text; only the log lines get the escaped copies.
    lastError = core::Format(u8"{} (line {}): {}", error.source, error.line, error.message);
    const core::String source = core::EscapeForLog(error.source);
    const core::String message = core::EscapeForLog(error.message);
    if (error.kind == ScriptErrorKind::Compile)
        core::Logf(core::LogLevel::Error, kCategory, u8"{}:{}: {}", source, error.line, message);
    else
        core::Logf(core::LogLevel::Error, kCategory, u8"{} (line {}): {}", source, error.line, message);
    if (external)
        external->OnError(error);
}

void ScriptRunHost::PauseTracker::OnDebuggerStateChanged(ScriptDebuggerState state)
{
    // Every other state clears the flag, so a resume needs no handling of its own.
    paused = state == ScriptDebuggerState::BreakpointHit || state == ScriptDebuggerState::Paused;
    if (external)
        external->OnDebuggerStateChanged(state);
}

// --- host ------------------------------------------------------------------------------------------

ScriptRunHost::ScriptRunHost(core::IAllocator& allocator) : m_allocator(allocator) {}

ScriptRunHost::~ScriptRunHost()
{
    // The context is reference counted and may outlive this host, but the error sink is a member
    // and cannot.
    if (m_context)
        m_context->SetErrorHandler(nullptr);
    // Released in reverse order of creation: the debugger and the context both came from the
    // manager.
    m_debugger.Reset();
    m_context = nullptr;
    m_manager = nullptr;
}

void ScriptRunHost::WarnLanguageMismatchOnce(core::StringView language)
{
    // One report per run: the flag is cleared only by Teardown, so a second foreign language is
    // refused without a log line.
    if (m_mismatchWarned)
        return;
    m_mismatchWarned = true;
    core::Logf(core::LogLevel::Error, kCategory,
               u8"behavior language '{}' differs from the run context's '{}' - one gameplay context per run; these "
               u8"behaviors stay disabled",
               core::EscapeForLog(language), m_language);
}

IScriptContext* ScriptRunHost::EnsureContext(core::StringView language)
{
    if (m_context)
    {
        if (m_language == language)
            return m_context.Get();
        WarnLanguageMismatchOnce(language);
        return nullptr;
    }

    // The core and facade types must be in the global registry before the loop below copies it
    // into the backend.
    core::RegisterCoreTypes();
    foundation::script::RegisterScriptFacadeReflection();

    const ScriptBackendDesc* backend = ScriptBackendRegistry::Get().FindByLanguage(language);
    if (backend && backend->factory)
    {
        m_manager = backend->factory(m_allocator);
    }
    else
    {
        core::Logf(core::LogLevel::Warning, kCategory, u8"no script backend registered for language '{}'",
                   core::EscapeForLog(language));
        m_manager = nullptr;
    }
    // Null either because no backend matched or because its factory returned nothing. The first
    // case has already logged a warning, so it shows up twice.
    if (!m_manager)
    {
        core::Logf(core::LogLevel::Error, kCategory, u8"no script backend for language '{}'",
                   core::EscapeForLog(language));
        return nullptr;
    }

    for (const core::TypeInfo* type : core::GlobalTypeRegistry().All())
        m_manager->RegisterType(*type);
    // Ends type registration for this manager. A type added to the global registry later reaches
    // scripts only through a new context after Teardown.
    m_manager->FinalizeTypes();

    m_context = m_manager->CreateContext();
    if (!m_context)
    {
        // Leaves the host as empty as before the call, so a later attempt starts again at the
        // factory.
        m_manager = nullptr;
        return nullptr;
    }
    m_language = core::String(language);

    // Time and random state start anew with each context and carry nothing over from an earlier
    // one.
    m_binding.elapsed = 0.0;
    m_binding.delta = 0.0f;
    m_binding.random = core::Random();

    m_context->SetErrorHandler(&m_errorSink);
    // The context receives the address of a member, so later changes to the binding are seen
    // without setting the service again.
    m_context->SetService(foundation::script::kScriptRuntimeService, &m_binding);
    if (m_contextConfigurator)
        m_contextConfigurator(*m_context);
    // Runs after the configurator, so where both set the same thing the owner's choice is the one
    // that stays.
    if (m_ownerServices)
        m_ownerServices(*m_context);
    m_moduleCurrent = false;
    // Serves a RequestDebugger call that came before there was a manager to create one.
    EnsureDebugger();
    core::Logf(core::LogLevel::Debug, kCategory, u8"run script context created ({})", m_language);
    return m_context.Get();
}

IScriptContext* ScriptRunHost::EnsureContextForFile(core::StringView fileName)
{
    const ScriptBackendRegistry& registry = ScriptBackendRegistry::Get();
    const core::StringView extension = ExtensionOf(fileName);
    const ScriptBackendDesc* backend = extension.IsEmpty() ? nullptr : registry.FindByExtension(extension);
    // With exactly one backend registered, a missing or unknown extension still goes to it. With
    // two or more there is no basis for a choice and the call fails.
    if (!backend && registry.All().Size() == 1)
        backend = &registry.All()[0];
    if (!backend)
    {
        core::Logf(core::LogLevel::Error, kCategory, u8"no script backend matches '{}'", core::EscapeForLog(fileName));
        return nullptr;
    }
    // EnsureContext may log with the language; copy it first, a backend's factory could register more.
    const core::String language(backend->language);
    return EnsureContext(language.GetView());
}

void ScriptRunHost::SetContextConfigurator(ContextHook hook)
{
    // Takes effect at the next context creation; a context that already exists is not configured
    // again.
    m_contextConfigurator = static_cast<ContextHook&&>(hook);
}

void ScriptRunHost::SetOwnerServices(ContextHook hook)
{
    m_ownerServices = static_cast<ContextHook&&>(hook);
    // Unlike the configurator, this hook is also applied at once to a running context.
    if (m_ownerServices && m_context)
        m_ownerServices(*m_context);
}

core::String ScriptRunHost::TakeLastError()
{
    core::String text = static_cast<core::String&&>(m_errorSink.lastError);
    // The text was moved out, which leaves the source unspecified; the reset makes a second call
    // return an empty string.
    m_errorSink.lastError = core::String();
    return text;
}

void ScriptRunHost::RequestDebugger(DebuggerReady ready)
{
    // The callback is stored before EnsureDebugger, which may call it right away. Request and
    // context can come in either order: the later one creates the debugger.
    m_debuggerReady = static_cast<DebuggerReady&&>(ready);
    m_debuggerRequested = true;
    EnsureDebugger();
}

void ScriptRunHost::EnsureDebugger()
{
    if (m_debugger || !m_debuggerRequested || !m_manager ||
        (m_manager->Capabilities() & foundation::script::kScriptCapabilityDebugger) == 0)
        return;
    m_debugger = m_manager->CreateDebugger();
    if (!m_debugger)
        return;
    // The listener is set before the ready callback runs, so a pause that follows from the
    // callback is already tracked.
    m_debugger->SetListener(&m_pause);
    if (m_debuggerReady)
        m_debuggerReady(*m_debugger);
}

// --- combined behaviour module ---------------------------------------------------------------------

bool ScriptRunHost::BuildBehaviorModule()
{
    // The whole list is built each time: adding a third class compiles all three again. The
    // entries are views into the loaded classes, whose references in m_loadedClasses keep the text
    // and bytecode alive.
    m_moduleClasses.Clear();
    m_moduleClasses.Reserve(m_loadedClasses.Size());
    for (const core::RefPtr<ScriptClass>& loaded : m_loadedClasses)
        m_moduleClasses.PushBack(foundation::script::BehaviorModuleClass{
            loaded->sourceName.GetView(), loaded->source.GetView(),
            core::Span<const uint8_t>(loaded->bytecode.Data(), loaded->bytecode.Size())});
    // Gives every attempt its own name, "behaviors#1", then "behaviors#2", failed builds included.
    // Teardown does not reset the counter.
    ++m_moduleCounter;
    const core::String name = core::Format(u8"behaviors#{}", m_moduleCounter);
    // Script code runs while the module loads; the context must outlive the call whatever it does.
    const core::RefPtr<IScriptContext> context = m_context;
    // A failed load leaves the flag false, so the next EnsureClassLoaded builds again even for a
    // class already in the list.
    m_moduleCurrent = context->LoadBehaviorModule(
                              core::Span<const foundation::script::BehaviorModuleClass>(m_moduleClasses.Data(),
                                                                                        m_moduleClasses.Size()),
                              name.GetView())
                          .IsOk();
    return m_moduleCurrent;
}

bool ScriptRunHost::EnsureClassLoaded(ScriptClass& cls)
{
    // A class that names no language counts as angelscript, and if it comes first it fixes the
    // context to that language.
    const core::StringView language = cls.language.IsEmpty() ? core::StringView(u8"angelscript") : cls.language.GetView();
    if (!EnsureContext(language))
        return false;
    bool listed = false;
    for (core::RefPtr<ScriptClass>& loaded : m_loadedClasses)
    {
        if (loaded.Get() == &cls)
        {
            // The usual path for a class in use: same object, current module, no build.
            if (m_moduleCurrent)
                return true;
            listed = true;
            break;
        }
        if (loaded->className == cls.className)
        {
            // Another object with the same class name, such as a reloaded class, takes over the
            // old slot. Appending it would put two classes of one name into the module.
            loaded = core::RefPtr<ScriptClass>(&cls);
            m_moduleCurrent = false;
            listed = true;
            break;
        }
    }
    if (!listed)
    {
        m_loadedClasses.PushBack(core::RefPtr<ScriptClass>(&cls));
        m_moduleCurrent = false;
    }
    if (BuildBehaviorModule())
        return true;
    core::Logf(core::LogLevel::Error, kCategory, u8"behaviors module failed to compile (class '{}' newly added)",
               core::EscapeForLog(cls.className));
    // Kept in the list, the class would fail every later build and fault every behaviour
    // instantiated after it; taken out, only its own behaviours go without.
    for (uint64_t i = 0; i < m_loadedClasses.Size(); ++i)
    {
        if (m_loadedClasses[i].Get() == &cls)
        {
            m_loadedClasses.RemoveAt(i);
            break;
        }
    }
    // No classes means nothing to build, so the empty state counts as current; the next class
    // added clears the flag again.
    if (m_loadedClasses.IsEmpty())
        m_moduleCurrent = true;
    else if (m_context)
        BuildBehaviorModule();
    return false;
}

core::RefPtr<foundation::script::ScriptObject> ScriptRunHost::Instantiate(ScriptClass& cls,
                                                                          core::Span<const core::Variant> arguments)
{
    if (!EnsureClassLoaded(cls))
        return core::RefPtr<foundation::script::ScriptObject>();
    // The object is looked up by class name in the module, not through cls, which is why the
    // module has to be current first.
    core::RefPtr<foundation::script::ScriptObject> object = m_context->CreateInstance(cls.className.GetView(), arguments);
    // A constructor stopped in the debugger failed nothing: its caller tries again after the resume.
    if (!object && !IsDebugPaused())
        core::Logf(core::LogLevel::Error, kCategory, u8"class '{}' failed to instantiate",
                   core::EscapeForLog(cls.className));
    return object;
}

// Lets one of several callers advance coroutines per round; a round ends when a caller already in
// it comes back. With A and B taking turns, A gets true, B false, then A is seen again and opens a
// new round with true. If A stops calling, B's next call finds B in the list and takes over. A
// lone caller gets true each time.
bool ScriptRunHost::ClaimCoroutineAdvance(const void* advancer)
{
    for (const void* seen : m_coroutineRound)
    {
        if (seen == advancer)
        {
            m_coroutineRound.Clear();
            m_coroutineRound.PushBack(advancer);
            return true;
        }
    }
    m_coroutineRound.PushBack(advancer);
    // Only the first caller of a round finds itself alone in the list.
    return m_coroutineRound.Size() == 1;
}

void ScriptRunHost::ForgetCoroutineAdvancer(const void* advancer) noexcept
{
    // Callers are told apart by address alone. One that goes away must be taken out, or a new one
    // at the same address would count as already seen.
    for (uint64_t i = 0; i < m_coroutineRound.Size(); ++i)
    {
        if (m_coroutineRound[i] == advancer)
        {
            m_coroutineRound.RemoveAt(i);
            return;
        }
    }
}

void ScriptRunHost::Teardown()
{
    if (m_context)
        m_context->SetErrorHandler(nullptr);
    // With nothing created, a pending debugger request is kept for the first context.
    if (!m_context && !m_manager)
        return;
    m_debugger.Reset();
    // With the debugger gone no further state change arrives, so a pause still in force would
    // otherwise last into the next run.
    m_pause.paused = false;
    m_debuggerRequested = false;
    m_debuggerReady = DebuggerReady();
    m_context = nullptr;
    m_manager = nullptr;
    m_language = core::String();
    // The views go before the classes they point into. The two context hooks are not cleared and
    // apply again to the next context.
    m_moduleClasses.Clear();
    m_loadedClasses.Clear();
    m_coroutineRound.Clear();
    m_moduleCurrent = false;
    m_mismatchWarned = false;
    core::Logf(core::LogLevel::Debug, kCategory, u8"run script context torn down");
}

} // namespace engine::script
