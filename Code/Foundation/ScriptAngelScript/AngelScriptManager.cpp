/*
 * Owns one AngelScript engine: sets it up with limits, strings, arrays and coroutine functions,
 * feeds it reflected types, and gathers its compile errors. Types given to RegisterType wait in a
 * list until FinalizeTypes declares and binds them together; later ones are handled on arrival.
 * During a build, BeginMessageCapture opens a list that OnMessage and RefuseTooDeepSources fill
 * and EndMessageCapture hands to the error handler. The engine can fail to be created, so
 * MakeAngelScriptManager gives out only managers that have one.
 */
#include "Foundation/ScriptAngelScript/AngelScriptManager.h"

#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/Script/ScriptBackendRegistry.h"
#include "Foundation/Script/ScriptTypeNames.h"
#include "Foundation/ScriptAngelScript/AngelScriptBackend.h"
#include "Foundation/ScriptAngelScript/AngelScriptMemory.h"
#include "Foundation/ScriptAngelScript/AngelScriptString.h"

#include "Foundation/ScriptAngelScript/AngelScriptText.h"

#include <angelscript.h>
#include <angelscript/scriptarray.h>

namespace foundation::script {

using namespace AngelScript;

// The library gives no engine for a version it is not compatible with, so a mismatch would
// otherwise show only at run time, as managers that cannot be made.
static_assert(kAngelScriptLibraryVersion == ANGELSCRIPT_VERSION, "the engine is made with the installed library's version");

namespace {

constexpr asPWORD kMaxCallDepth = 2'000;

// The predicate is tested before the first wait, so one that already holds returns at once. The
// text compiles only on an engine where CoroutinePredicate and wait are registered.
constexpr char kCoroutinePrelude[] =
    "namespace Coroutine { void waitUntil(CoroutinePredicate@ pred) { while (!pred()) { wait(0.0f); } } }\n";

void CoroutineStartDispatch(asIScriptGeneric* generic)
{
    auto* function = static_cast<asIScriptFunction*>(generic->GetArgObject(0));
    if (auto* manager = static_cast<AngelScriptManager*>(generic->GetAuxiliary()))
        manager->StartCoroutine(function);
    if (function)
        function->Release(); // a handle passed by value is the callee's to release
}

void CoroutineWaitDispatch(asIScriptGeneric* generic)
{
    if (auto* manager = static_cast<AngelScriptManager*>(generic->GetAuxiliary()))
        manager->CoroutineWaitCurrent(generic->GetArgFloat(0));
}

// The declarations of startCoroutine and wait; nothing without an engine.
void RegisterCoroutineSurface(asIScriptEngine* engine, AngelScriptManager* manager)
{
    if (!engine)
        return;
    // The funcdef comes before startCoroutine, whose declaration names it and is parsed on
    // registration.
    engine->RegisterFuncdef("void ScriptCoroutine()");
    engine->RegisterFuncdef("bool CoroutinePredicate()");
    // The manager travels as the auxiliary pointer, which the dispatch function reads back with
    // GetAuxiliary; a global script function has no object to find it through.
    engine->RegisterGlobalFunction("void startCoroutine(ScriptCoroutine@ fn)", asFUNCTION(CoroutineStartDispatch),
                                   asCALL_GENERIC, manager);
    engine->RegisterGlobalFunction("void wait(float seconds)", asFUNCTION(CoroutineWaitDispatch), asCALL_GENERIC,
                                   manager);
}

// The funcdefs reflected delegates and engine callbacks travel as.
void RegisterDelegateSurface(asIScriptEngine* engine)
{
    if (!engine)
        return;
    engine->RegisterFuncdef("void Action()");
    engine->RegisterFuncdef("double ScriptDelegate(double)");
}

// The library releases its thread manager when its last engine goes; holding one reference for
// the whole process keeps engines of later managers from racing its re-creation. The counting
// memory functions go in first, before the library has allocated anything.
void PinThreadManager()
{
    // A local static is initialised once, even when several threads make their first manager
    // together, so later calls do nothing.
    static const int s_threadManagerPin = [] {
        InstallCountingMemoryFunctions();
        return asPrepareMultithread(nullptr);
    }();
    (void)s_threadManagerPin;
}

using angelscript_detail::ViewOfText;

} // namespace

// --- registration ---------------------------------------------------------------------------------

void RegisterAngelScriptBackend()
{
    ScriptBackendDesc desc;
    desc.language = String(u8"angelscript");
    desc.displayName = String(u8"AngelScript");
    desc.extensions.PushBack(String(u8"as"));
    desc.factory = [](core::IAllocator& allocator) { return CreateScriptManager(allocator); };
    ScriptBackendRegistry::Get().Register(static_cast<ScriptBackendDesc&&>(desc));
}

core::RefPtr<AngelScriptManager> MakeAngelScriptManager(core::IAllocator& allocator, uint32_t libraryVersion)
{
    core::RefPtr<AngelScriptManager> manager = core::MakeRef<AngelScriptManager>(allocator, libraryVersion);
    // A manager whose engine failed is dropped here, and its destructor copes with the null
    // engine. Callers need only test the returned pointer.
    if (!manager || !manager->Engine())
        return core::RefPtr<AngelScriptManager>();
    return manager;
}

core::RefPtr<IScriptManager> CreateScriptManager(core::IAllocator& allocator)
{
    return core::RefPtr<IScriptManager>(MakeAngelScriptManager(allocator, kAngelScriptLibraryVersion));
}

void* AngelScriptEngineHandle(IScriptManager& manager) noexcept
{
    // The cast is unchecked: the manager passed in must be an AngelScriptManager, not one of
    // another backend.
    return static_cast<AngelScriptManager&>(manager).Engine();
}

StringView AngelScriptCoroutineModulePrelude() noexcept
{
    // The array's size counts the terminating zero, which is not part of the prelude.
    return StringView(reinterpret_cast<const char8_t*>(kCoroutinePrelude), sizeof(kCoroutinePrelude) - 1);
}

// --- life -----------------------------------------------------------------------------------------

AngelScriptManager::AngelScriptManager(uint32_t libraryVersion)
{
    PinThreadManager();
    m_account = NewMemoryAccount(m_limits.memoryBudget);
    m_engine = asCreateScriptEngine(libraryVersion);
    if (!m_engine)
        return; // every add-on below would dereference the engine
    // Set before the registrations below, so errors they cause are reported too. No capture is
    // open yet, so OnMessage writes those to the console. The library passes `this` back as the
    // callback's second argument.
    m_engine->SetMessageCallback(asFUNCTION(OnMessage), this, asCALL_CDECL);
    // Contexts run global initialisers themselves, as an entry under the budgets.
    m_engine->SetEngineProperty(asEP_INIT_GLOBAL_VARS_AFTER_BUILD, 0);
    // Runaway recursion ends as a "Stack overflow" exception at a depth no game script needs; the
    // library's unwinding of deeper stacks grows with the square of the depth.
    m_engine->SetEngineProperty(asEP_MAX_CALL_STACK_SIZE, kMaxCallDepth);
    // The string add-on's interface, with its text counted to the engine (AngelScriptString.h).
    RegisterScriptString(m_engine);
    // The name is known to the engine only once the string type is registered.
    m_stringTypeId = m_engine->GetTypeIdByDecl("string");
    // The library's own array add-on is the fallback when the charged one does not register;
    // `true` makes it the default array, which gives scripts the T[] syntax.
    if (!RegisterChargedScriptArray(m_engine))
        RegisterScriptArray(m_engine, true);
    RegisterCoroutineSurface(m_engine, this);
    RegisterDelegateSurface(m_engine);
}

AngelScriptManager::~AngelScriptManager()
{
    // Coroutines go while the engine still exists. The bindings are freed after it, so nothing run
    // during its shutdown meets a deleted one, and the memory account goes last, after those
    // frees.
    DropAllCoroutines();
    if (m_engine)
        m_engine->ShutDownAndRelease();
    m_engine = nullptr;
    for (Binding* binding : m_bindings)
    {
        if (binding->argSlots)
            MemoryAllocator().Delete(binding->argSlots);
        MemoryAllocator().Delete(binding);
    }
    m_bindings.Clear();
    ReleaseMemoryAccount(m_account);
    m_account = nullptr;
}

// --- types ----------------------------------------------------------------------------------------

void AngelScriptManager::RegisterType(const core::TypeInfo& type)
{
    // Types are told apart by the address of their TypeInfo, and a second registration of the same
    // one changes nothing.
    for (core::TypeInfo const* known : m_registeredTypes)
        if (known == &type)
            return;
    m_registeredTypes.PushBack(&type);
    // Before FinalizeTypes the type is only queued. Afterwards it takes the three steps alone, so
    // its members can rely only on types declared by then, and types bound earlier are not bound
    // again.
    if (!m_finalized)
        return;
    DeclareType(type);
    DeclareReferencedEnums(type);
    BindType(type);
}

void AngelScriptManager::FinalizeTypes()
{
    // Only the first call does the work; types that come later go through RegisterType's direct
    // path.
    if (m_finalized)
        return;
    m_finalized = true;
    ValidateScriptMethodNames(RegisteredTypes());
    ValidateScriptTypeNames(RegisteredTypes());
    // Three passes, so members may name any registered type and the enums they use.
    for (core::TypeInfo const* type : m_registeredTypes)
        DeclareType(*type);
    for (core::TypeInfo const* type : m_registeredTypes)
        DeclareReferencedEnums(*type);
    for (core::TypeInfo const* type : m_registeredTypes)
        BindType(*type);
}

void AngelScriptManager::AddDeclaredType(core::TypeInfo const* type, int typeId)
{
    m_declaredTypes.PushBack(RegisteredType{type, typeId});
}

core::TypeInfo const* AngelScriptManager::TypeInfoForTypeId(int typeId) const noexcept
{
    // The two handle bits are masked off, so the ids of T, T@ and const T@ all find the entry made
    // for T. The other bits take part in the comparison.
    const int base = typeId & ~(asTYPEID_OBJHANDLE | asTYPEID_HANDLETOCONST);
    for (const RegisteredType& declared : m_declaredTypes)
        if (declared.typeId == base)
            return declared.type;
    return nullptr;
}

bool AngelScriptManager::IsDeclared(core::TypeInfo const* type) const noexcept
{
    for (const RegisteredType& declared : m_declaredTypes)
        if (declared.type == type)
            return true;
    return false;
}

void AngelScriptManager::SetLimits(AngelScriptLimits const& limits) noexcept
{
    m_limits = limits;
    // The account was given its budget when it was made, so storing the limits alone would leave
    // the old budget in force.
    SetMemoryBudget(m_account, limits.memoryBudget);
}

uint64_t AngelScriptManager::CountedBytes() const noexcept { return MemoryAccountBytes(m_account); }

void AngelScriptManager::CollectGarbage()
{
    // A full cycle runs to its end before returning, unlike a single step, so its cost grows with
    // the number of objects the collector tracks.
    if (m_engine)
        m_engine->GarbageCollect(asGC_FULL_CYCLE, 1);
}

// --- compiler messages ----------------------------------------------------------------------------

void AngelScriptManager::WriteBareText(StringView text)
{
    const String escaped = core::EscapeForLog(text);
    (void)core::sys::ConsoleWriteError(escaped.Data(), escaped.Size());
}

void AngelScriptManager::OnMessage(asSMessageInfo const* message, void* self)
{
    // Warnings and information messages are dropped, in a capture or outside one.
    if (!message || message->type != asMSGTYPE_ERROR)
        return;
    auto* manager = static_cast<AngelScriptManager*>(self);
    if (!manager || !manager->m_capturingMessages)
    {
        WriteBareText(ViewOfText(message->message));
        return;
    }
    // The section and text are copied, because the library's strings are good only during the
    // callback.
    CapturedMessage captured;
    captured.section = String(ViewOfText(message->section));
    captured.row = message->row;
    captured.message = String(ViewOfText(message->message));
    manager->m_capturedMessages.PushBack(static_cast<CapturedMessage&&>(captured));
}

bool AngelScriptManager::RefuseTooDeepSources(Span<const StringView> sectionNames, Span<const StringView> sources)
{
    bool refused = false;
    // Adds to the list directly, whether or not a capture is open. As BeginMessageCapture empties
    // that list, the call belongs between it and EndMessageCapture.
    const auto refuse = [&](uint64_t i, uint32_t line, String message) {
        refused = true;
        CapturedMessage captured;
        captured.section = String(sectionNames[i]);
        captured.row = static_cast<int>(line);
        captured.message = static_cast<String&&>(message);
        m_capturedMessages.PushBack(static_cast<CapturedMessage&&>(captured));
    };
    // Section names are read by the source's index, so there must be at least as many as sources.
    // The loop goes on after a refusal, so each offending source is reported.
    for (uint64_t i = 0; i < sources.Size(); ++i)
    {
        // Both searches answer a line number, or 0 for nothing found. The name search runs only
        // when the nesting passes, so a source gets at most one message.
        if (const uint32_t line = FindTooDeepNesting(sources[i]); line != 0)
            refuse(i, line, core::Format(u8"nesting is deeper than {} levels", kAngelScriptMaxNesting));
        else if (const uint32_t named = FindTooLongName(sources[i]); named != 0)
            refuse(i, named, core::Format(u8"a name is longer than {} characters", kAngelScriptMaxNameBytes));
    }
    return refused;
}

void AngelScriptManager::BeginMessageCapture() noexcept
{
    // Messages left by an earlier build would otherwise be reported with this one.
    m_capturedMessages.Clear();
    m_capturingMessages = true;
}

void AngelScriptManager::EndMessageCapture(IScriptErrorHandler* handler, ScriptErrorKind kind)
{
    // Switched off before any handler runs, so an engine error raised from inside one goes to the
    // console unless a new capture is begun.
    m_capturingMessages = false;
    // Taken out first: a handler may start another build, which captures afresh.
    const Array<CapturedMessage> messages(static_cast<Array<CapturedMessage>&&>(m_capturedMessages));
    m_capturedMessages.Clear();
    for (const CapturedMessage& captured : messages)
    {
        // Without a handler only the text reaches the console; the section and row are left out.
        if (!handler)
        {
            WriteBareText(captured.message.GetView());
            continue;
        }
        ScriptError error;
        // Captured messages carry no kind of their own, so all of one batch get the kind the
        // caller names.
        error.kind = kind;
        error.source = captured.section.GetView();
        error.line = captured.row;
        error.message = captured.message.GetView();
        handler->OnError(error);
    }
}

} // namespace foundation::script
