// Entries into script code, delegates and coroutines. Every entry runs with its owner context
// current; a coroutine is a suspended engine context of its own that AdvanceCoroutines resumes once
// its wait has run out. Coroutines belong to the manager but die with the context they started
// under, so a resume never makes a destroyed context current.
#include "Foundation/ScriptAngelScript/AngelScriptContext.h"
#include "Foundation/ScriptAngelScript/AngelScriptDebugger.h"

#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/ScriptAngelScript/AngelScriptMemory.h"

#include <angelscript.h>

namespace foundation::script {

using namespace AngelScript;

namespace {

constexpr double kReadyWithin = 0.0001;
constexpr const char8_t* kInstructionBudgetText = u8"script exceeded its instruction budget";
constexpr const char8_t* kTimeBudgetText = u8"script exceeded its time budget";
// Library work worth one statement: copying or scanning this many bytes into fresh memory (whose
// pages the system first has to hand out) costs about as much as a statement does.
constexpr uint64_t kWorkBytesPerStatement = 8;
// Statements between two looks at the clock when no library work was charged meanwhile.
constexpr uint64_t kClockInterval = 256;

// The deadline of the outermost entry on this thread: entries nested inside it (a delegate the
// engine calls back, a coroutine started from script code) end with it, so nesting cannot stretch
// the wall-clock time one entry may take.
thread_local uint64_t t_deadline = 0;
thread_local uint32_t t_entryDepth = 0;

enum class Spent : uint8_t
{
    No,
    Instructions,
    Time,
};

// One entry's costs: statements plus the library work they caused, against the limit, and the
// clock against the deadline; the line callback aborts the run once either passes and remembers
// where.
struct EntryBudget
{
    uint64_t statements = 0;
    uint64_t limit = 0;
    uint64_t workAtStart = 0;
    uint64_t lastWork = 0;
    uint64_t deadline = 0; // monotonic ticks (nanoseconds)
    Spent spent = Spent::No;
    const char* section = nullptr;
    int line = -1;
};

Spent CheckBudget(EntryBudget& budget) noexcept
{
    ++budget.statements;
    const uint64_t work = (LibraryWorkOnThread() - budget.workAtStart) / kWorkBytesPerStatement;
    if (budget.statements + work > budget.limit)
        return Spent::Instructions;
    if (work == budget.lastWork && budget.statements % kClockInterval != 0)
        return Spent::No;
    budget.lastWork = work;
    return core::sys::GetTicks() >= budget.deadline ? Spent::Time : Spent::No;
}

// The budget of the innermost entry running on this thread, for library calls to charge ahead.
thread_local EntryBudget* t_innermostBudget = nullptr;

void BudgetLineCallback(asIScriptContext* context, void* param)
{
    auto* budget = static_cast<EntryBudget*>(param);
    if (budget->spent != Spent::No)
        return;
    budget->spent = CheckBudget(*budget);
    if (budget->spent == Spent::No)
    {
        // An armed call's lines are the debugger's to see as well.
        if (AngelScriptDebugger* debugger = ArmedDebugger(context))
            DebuggerLineCallback(context, debugger);
        return;
    }
    budget->line = context->GetLineNumber(0, nullptr, &budget->section);
    context->Abort();
}

// Arms `context` with a fresh budget and the manager's memory account for one run.
class EntryGuard
{
public:
    EntryGuard(asIScriptContext* context, AngelScriptLimits const& limits, AngelScriptMemoryAccount* account,
               AngelScriptContext* owner)
        : m_context(context), m_memory(account), m_owner(owner)
    {
        if (t_entryDepth++ == 0)
        {
            const double nanoseconds = limits.deadlineSeconds > 0.0 ? limits.deadlineSeconds * 1e9 : 0.0;
            t_deadline = core::sys::GetTicks() + (nanoseconds > 9e18 ? uint64_t(9e18) : uint64_t(nanoseconds));
        }
        m_budget.limit = limits.instructionBudget;
        m_budget.deadline = t_deadline;
        m_budget.workAtStart = LibraryWorkOnThread();
        m_context->SetLineCallback(asFUNCTION(BudgetLineCallback), &m_budget, asCALL_CDECL);
        m_outerBudget = t_innermostBudget;
        t_innermostBudget = &m_budget;
    }
    ~EntryGuard()
    {
        t_innermostBudget = m_outerBudget;
        --t_entryDepth;
        m_context->ClearLineCallback();
        if (m_budget.spent == Spent::No)
            return;
        const StringView text = m_budget.spent == Spent::Time ? kTimeBudgetText : kInstructionBudgetText;
        const StringView section =
            m_budget.section ? StringView(reinterpret_cast<const char8_t*>(m_budget.section)) : StringView();
        if (m_owner)
            m_owner->ReportError(ScriptErrorKind::Runtime, section, m_budget.line, text);
        else
            (void)core::sys::ConsoleWriteError(text.Data(), text.Size());
    }
    EntryGuard(const EntryGuard&) = delete;
    EntryGuard& operator=(const EntryGuard&) = delete;

private:
    asIScriptContext* m_context;
    ScopedMemoryAccount m_memory;
    AngelScriptContext* m_owner;
    EntryBudget m_budget;
    EntryBudget* m_outerBudget = nullptr;
};

AngelScriptContext* CurrentAngelScriptContext() noexcept
{
    IScriptContext* current = CurrentScriptContext();
    if (!current || current->GetType() != &AngelScriptContext::StaticType())
        return nullptr;
    return static_cast<AngelScriptContext*>(current);
}

} // namespace

bool SpendLibraryWorkUpFront(uint64_t bytes) noexcept
{
    // Far past any budget either way, and the running total may not wrap past the entry's start.
    ChargeLibraryWork(bytes < (1ull << 62) ? bytes : (1ull << 62));
    EntryBudget* budget = t_innermostBudget;
    if (!budget)
        return true;
    if (budget->spent != Spent::No)
        return false;
    const uint64_t work = (LibraryWorkOnThread() - budget->workAtStart) / kWorkBytesPerStatement;
    if (budget->statements + work > budget->limit)
        budget->spent = Spent::Instructions;
    else if (core::sys::GetTicks() >= budget->deadline)
        budget->spent = Spent::Time;
    else
        return true;
    // The entry ends as the line callback ends it, once the library call returns.
    if (asIScriptContext* context = AngelScript::asGetActiveContext())
    {
        budget->line = context->GetLineNumber(0, nullptr, &budget->section);
        context->Abort();
    }
    return false;
}

int AngelScriptManager::RunEntry(asIScriptContext* engineContext, AngelScriptContext* owner)
{
    ScriptCallScope scope(owner);
    EntryGuard guard(engineContext, m_limits, m_account, owner);
    return engineContext->Execute();
}

int AngelScriptManager::InitialiseModuleGlobals(asIScriptModule* module, asIScriptContext* engineContext,
                                                AngelScriptContext* owner)
{
    ScriptCallScope scope(owner);
    EntryGuard guard(engineContext, m_limits, m_account, owner);
    return module->ResetGlobalVars(engineContext);
}

Variant AngelScriptManager::MakeDelegateVariant(asIScriptFunction* function) const
{
    AngelScriptContext* context = CurrentAngelScriptContext();
    if (!context || !function || context->Manager() != this)
        return Variant();
    core::RefPtr<AngelScriptDelegate> delegate = core::MakeRef<AngelScriptDelegate>(
        context->MemoryAllocator(), core::RefPtr<AngelScriptManager>(const_cast<AngelScriptManager*>(this)), context, function);
    if (!delegate)
        return Variant::From(core::RefPtr<IScriptDelegate>());
    context->TrackDelegate(delegate.Get());
    return Variant::From(core::RefPtr<IScriptDelegate>(static_cast<core::RefPtr<AngelScriptDelegate>&&>(delegate)));
}

Result<Variant, ErrorCode> AngelScriptManager::ExecuteDelegate(asIScriptFunction* function, Span<const Variant> arguments,
                                                              AngelScriptContext* owner)
{
    if (!function || !m_engine)
        return ErrorCode::Internal;
    void* object = nullptr;
    asIScriptFunction* method = function;
    if (function->GetFuncType() == asFUNC_DELEGATE)
    {
        object = function->GetDelegateObject();
        method = function->GetDelegateFunction();
        if (!method)
            return ErrorCode::Internal;
    }
    asIScriptContext* engineContext = m_engine->RequestContext();
    if (!engineContext)
        return ErrorCode::Internal;
    if (engineContext->Prepare(method) < 0)
    {
        m_engine->ReturnContext(engineContext);
        return ErrorCode::Internal;
    }
    if (object)
        engineContext->SetObject(object);
    AngelScriptCallSlots slots;
    BindArgsInto(engineContext, method, arguments, slots);
    const int outcome = RunEntry(engineContext, owner);
    slots.ReleaseBoxes();
    Result<Variant, ErrorCode> result = ErrorCode::Internal;
    if (outcome == asEXECUTION_FINISHED)
        result = method->GetReturnTypeId() == asTYPEID_VOID
                     ? Variant()
                     : VariantFromTypedAddress(method->GetReturnTypeId(), engineContext->GetAddressOfReturnValue());
    else if (outcome == asEXECUTION_EXCEPTION && owner)
        owner->ReportException(engineContext);
    if (engineContext->GetState() == asEXECUTION_SUSPENDED)
        engineContext->Abort();
    m_engine->ReturnContext(engineContext);
    return result;
}

// --- coroutines -------------------------------------------------------------------------------------------

void AngelScriptManager::StartCoroutine(asIScriptFunction* function)
{
    if (!function || !m_engine)
        return;
    void* object = nullptr;
    asITypeInfo* objectType = nullptr;
    asIScriptFunction* method = function;
    if (function->GetFuncType() == asFUNC_DELEGATE)
    {
        object = function->GetDelegateObject();
        objectType = function->GetDelegateObjectType();
        method = function->GetDelegateFunction();
        if (!method)
            return;
    }
    asIScriptContext* engineContext = m_engine->CreateContext();
    if (!engineContext)
        return;
    if (engineContext->Prepare(method) < 0)
    {
        engineContext->Release();
        return;
    }
    if (object)
    {
        engineContext->SetObject(object);
        m_engine->AddRefScriptObject(object, objectType);
    }
    Coroutine coroutine;
    coroutine.context = engineContext;
    coroutine.object = object;
    coroutine.objectType = objectType;
    coroutine.owner = CurrentAngelScriptContext();
    m_coroutines.PushBack(coroutine);
    ResolveCoroutineExecution(engineContext, RunEntry(engineContext, coroutine.owner));
}

void AngelScriptManager::CoroutineWaitCurrent(float seconds)
{
    asIScriptContext* active = asGetActiveContext();
    if (!active)
        return;
    const int64_t index = FindCoroutine(active);
    if (index >= 0)
        m_coroutines[static_cast<uint64_t>(index)].waitSeconds = seconds;
    active->Suspend();
}

int64_t AngelScriptManager::FindCoroutine(asIScriptContext* context) const noexcept
{
    for (uint64_t i = 0; i < m_coroutines.Size(); ++i)
        if (m_coroutines[i].context == context)
            return static_cast<int64_t>(i);
    return -1;
}

void AngelScriptManager::ResolveCoroutineExecution(asIScriptContext* context, int executeResult)
{
    const int64_t index = FindCoroutine(context);
    if (index < 0 || executeResult == asEXECUTION_SUSPENDED)
        return;
    if (executeResult == asEXECUTION_EXCEPTION && m_coroutines[static_cast<uint64_t>(index)].owner)
        m_coroutines[static_cast<uint64_t>(index)].owner->ReportException(context);
    DropCoroutineAt(static_cast<uint64_t>(index));
}

void AngelScriptManager::DropCoroutineAt(uint64_t index) noexcept
{
    if (m_coroutines[index].context && m_coroutines[index].context->GetState() == asEXECUTION_ACTIVE)
    {
        // Dropped from inside its own run: it stops when control returns to it, and the resume that
        // runs it drops it then (an aborted run is no suspension).
        m_coroutines[index].context->Abort();
        return;
    }
    Coroutine coroutine = m_coroutines[index];
    m_coroutines.RemoveAt(index);
    if (coroutine.context)
    {
        coroutine.context->Abort();
        coroutine.context->Release();
    }
    if (coroutine.object && m_engine)
        m_engine->ReleaseScriptObject(coroutine.object, coroutine.objectType);
}

void AngelScriptManager::DropAllCoroutines() noexcept
{
    while (!m_coroutines.IsEmpty())
        DropCoroutineAt(m_coroutines.Size() - 1);
}

void AngelScriptManager::DropCoroutinesOf(AngelScriptContext const* owner) noexcept
{
    for (uint64_t i = m_coroutines.Size(); i-- > 0;)
        if (m_coroutines[i].owner == owner)
            DropCoroutineAt(i);
}

void AngelScriptManager::AdvanceCoroutines(double dt)
{
    if (m_coroutines.IsEmpty())
    {
        m_readyContexts.Clear();
        return;
    }
    m_readyContexts.Clear();
    for (Coroutine& coroutine : m_coroutines)
    {
        coroutine.waitSeconds -= dt;
        if (coroutine.waitSeconds <= kReadyWithin)
            m_readyContexts.PushBack(coroutine.context);
    }
    // Taken out: a resume may start coroutines, which run inside startCoroutine and use no list.
    const Array<asIScriptContext*> ready(static_cast<Array<asIScriptContext*>&&>(m_readyContexts));
    m_readyContexts.Clear();
    for (asIScriptContext* context : ready)
    {
        const int64_t index = FindCoroutine(context);
        if (index < 0)
            continue; // dropped by an earlier resume
        AngelScriptContext* owner = m_coroutines[static_cast<uint64_t>(index)].owner;
        ResolveCoroutineExecution(context, RunEntry(context, owner));
    }
}

void AngelScriptManager::CancelCoroutinesFor(ScriptObject& object)
{
    if (object.GetType() != &AngelScriptObject::StaticType())
        return;
    void* instance = static_cast<AngelScriptObject&>(object).ScriptInstance();
    for (uint64_t i = m_coroutines.Size(); i-- > 0;)
        if (instance && m_coroutines[i].object == instance)
            DropCoroutineAt(i);
}

} // namespace foundation::script
