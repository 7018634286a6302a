// The coroutine scheduler of the Luau backend and the delegates through which the engine holds
// script functions.
#include "Foundation/ScriptLuau/LuauDebugger.h"
#include "Foundation/ScriptLuau/LuauScript.h"

namespace foundation::script {

namespace {

constexpr const char* kStartExpectsFunction = "startCoroutine expects a function";
constexpr const char* kWaitOutsideCoroutine = "waitSeconds outside a startCoroutine coroutine";
constexpr const char* kWaitUntilExpectsPredicate = "waitUntil expects a predicate, inside a coroutine";
constexpr int kNoPredicate = -1;

LuauScriptContext& ContextOf(lua_State* L) { return *static_cast<LuauScriptContext*>(luavm::ClosureData(L)); }

int StartCoroutineFunction(lua_State* L)
{
    LuauScriptContext& context = ContextOf(L);
    if (luavm::TypeAt(L, 1) != luavm::ValueType::Function)
        luavm::RaiseErrorAt(L, kStartExpectsFunction);
    LuauScriptManager::Coroutine coroutine;
    coroutine.context = &context;
    if (luavm::GetTop(L) >= 2 && luavm::TypeAt(L, 2) == luavm::ValueType::Table)
    {
        coroutine.owner = luavm::ToPointer(L, 2);
        luavm::PushValue(L, 2);
        coroutine.ownerReference = luavm::Reference(L);
    }
    coroutine.thread = luavm::NewThread(L);
    coroutine.threadReference = luavm::Reference(L);
    luavm::PushValue(L, 1);
    luavm::MoveValues(L, coroutine.thread, 1);
    context.Manager().StartCoroutine(coroutine);
    return 0;
}

int WaitSecondsFunction(lua_State* L)
{
    LuauScriptManager::Coroutine* coroutine = ContextOf(L).Manager().FindCoroutine(L);
    if (!coroutine)
        luavm::RaiseErrorAt(L, kWaitOutsideCoroutine);
    coroutine->wait = luavm::ToNumber(L, 1); // 0 for what is no number
    if (coroutine->predicate != kNoPredicate)
        luavm::Unreference(L, coroutine->predicate);
    coroutine->predicate = kNoPredicate;
    luavm::SetTop(L, 0);
    return luavm::Yield(L);
}

int WaitUntilFunction(lua_State* L)
{
    LuauScriptManager::Coroutine* coroutine = ContextOf(L).Manager().FindCoroutine(L);
    if (!coroutine || luavm::TypeAt(L, 1) != luavm::ValueType::Function)
        luavm::RaiseErrorAt(L, kWaitUntilExpectsPredicate);
    if (coroutine->predicate != kNoPredicate)
        luavm::Unreference(L, coroutine->predicate);
    luavm::PushValue(L, 1);
    coroutine->predicate = luavm::Reference(L);
    coroutine->wait = 0.0;
    luavm::SetTop(L, 0);
    return luavm::Yield(L);
}

} // namespace

// --- context -------------------------------------------------------------------------------------

void LuauScriptContext::InstallCoroutineApi()
{
    luavm::SetGlobalFunction(m_state, "startCoroutine", StartCoroutineFunction, this);
    luavm::SetGlobalFunction(m_state, "waitSeconds", WaitSecondsFunction, this);
    luavm::SetGlobalFunction(m_state, "waitUntil", WaitUntilFunction, this);
}

void LuauScriptContext::UntrackDelegate(LuauScriptDelegate* delegate)
{
    for (uint64_t i = 0; i < m_delegates.Size(); ++i)
    {
        if (m_delegates[i] == delegate)
        {
            m_delegates.RemoveAtSwap(i);
            return;
        }
    }
}

// --- manager: the coroutine list -----------------------------------------------------------------

int LuauScriptManager::ClassifyResume(int status) noexcept
{
    switch (status)
    {
    case luavm::kStatusOk: return 0;
    case luavm::kStatusYield: return 1;
    case luavm::kStatusBreak: return 2;
    default: return 3;
    }
}

uint64_t LuauScriptManager::IndexOfCoroutine(lua_State* thread) const noexcept
{
    for (uint64_t i = 0; i < m_coroutines.Size(); ++i)
        if (m_coroutines[i].thread == thread)
            return i;
    return kNotListed;
}

LuauScriptManager::Coroutine* LuauScriptManager::FindCoroutine(lua_State* thread) noexcept
{
    const uint64_t index = IndexOfCoroutine(thread);
    return index == kNotListed ? nullptr : &m_coroutines[index];
}

bool LuauScriptManager::ProcessCoroutineResume(Coroutine& coroutine, int status) const noexcept
{
    (void)coroutine;
    switch (ClassifyResume(status))
    {
    case 1: return false;
    case 2: return m_debugger == nullptr;
    default: return true;
    }
}

bool LuauScriptManager::ContinueCoroutine(Coroutine& coroutine, int status)
{
    const bool drop = ProcessCoroutineResume(coroutine, status);
    lua_State* thread = coroutine.thread;
    switch (ClassifyResume(status))
    {
    case 1:
        // Yielded values mean nothing to the scheduler; the next resume passes none.
        luavm::SetTop(thread, 0);
        break;
    case 3:
    {
        const String message = luavm::GetTop(thread) > 0 ? luavm::ErrorText(thread, -1) : String(u8"coroutine failed");
        coroutine.context->ReportError(ScriptErrorKind::Runtime, u8"coroutine", message.GetView());
        break;
    }
    case 2:
        if (m_debugger)
            m_debugger->OnBroke(coroutine.context, thread);
        break;
    default: break;
    }
    return drop;
}

bool LuauScriptManager::ResumeCoroutine(Coroutine& coroutine)
{
    // The record may move while the script runs (starting coroutines grows the list), so only
    // what it names is kept, and the context stays alive for the report.
    core::RefPtr<LuauScriptContext> context(coroutine.context);
    lua_State* thread = coroutine.thread;
    int status;
    {
        ScriptCallScope scope(context.Get());
        status = luavm::Resume(thread, 0, m_debugger != nullptr);
    }
    Coroutine* current = FindCoroutine(thread);
    if (!current)
        return false; // dropped while it ran
    const bool drop = ContinueCoroutine(*current, status);
    luavm::CollectAfterMemoryFault(context->State());
    return drop;
}

void LuauScriptManager::DropCoroutineAt(uint64_t index)
{
    if (index >= m_coroutines.Size())
        return;
    const Coroutine coroutine = m_coroutines[index];
    m_coroutines.RemoveAt(index);
    if (m_debugger)
        m_debugger->ForgetThread(coroutine.thread);
    lua_State* L = coroutine.context->State();
    if (coroutine.predicate != kNoPredicate)
        luavm::Unreference(L, coroutine.predicate);
    luavm::Unreference(L, coroutine.threadReference);
    luavm::Unreference(L, coroutine.ownerReference);
}

void LuauScriptManager::DropCoroutinesOf(LuauScriptContext* context)
{
    for (uint64_t i = m_coroutines.Size(); i-- > 0;)
        if (m_coroutines[i].context == context)
            DropCoroutineAt(i);
}

int LuauScriptManager::TestPredicate(uint64_t index)
{
    LuauScriptContext& context = *m_coroutines[index].context;
    lua_State* L = context.State();
    luavm::PushReference(L, m_coroutines[index].predicate);
    int status;
    {
        ScriptCallScope scope(&context);
        status = luavm::ProtectedCall(L, 0, 1);
    }
    if (status != luavm::kStatusOk)
    {
        luavm::Pop(L, 1);
        return -1;
    }
    const bool truthy = luavm::ToBoolean(L, -1);
    luavm::Pop(L, 1);
    return truthy ? 1 : 0;
}

void LuauScriptManager::AdvanceCoroutines(double dt)
{
    // By index against the current length: coroutines started during the pass run in it, and a
    // dropped record's successor takes its index. Script code may change the list under any step,
    // so a record is found again by its thread after each.
    uint64_t i = 0;
    while (i < m_coroutines.Size())
    {
        lua_State* thread = m_coroutines[i].thread;
        if (luavm::ThreadStatus(thread) == luavm::kStatusBreak)
        {
            ++i;
            continue;
        }
        if (!m_coroutines[i].started)
        {
            m_coroutines[i].started = true;
            const bool drop = ResumeCoroutine(m_coroutines[i]);
            const uint64_t at = IndexOfCoroutine(thread);
            if (at == kNotListed)
                continue;
            i = at;
            if (drop)
            {
                DropCoroutineAt(i);
                continue;
            }
            if (luavm::ThreadStatus(thread) == luavm::kStatusBreak || m_coroutines[i].predicate != kNoPredicate)
            {
                ++i;
                continue;
            }
        }
        else if (m_coroutines[i].predicate != kNoPredicate)
        {
            const int held = TestPredicate(i);
            const uint64_t at = IndexOfCoroutine(thread);
            if (at == kNotListed)
                continue;
            i = at;
            if (held < 0)
            {
                DropCoroutineAt(i); // a failing condition ends its coroutine without a word
                continue;
            }
            if (held == 0)
            {
                ++i;
                continue;
            }
            luavm::Unreference(m_coroutines[i].context->State(), m_coroutines[i].predicate);
            m_coroutines[i].predicate = kNoPredicate;
            ResumeAndMoveOn(i);
            continue;
        }
        Coroutine& waiting = m_coroutines[i];
        waiting.wait -= dt;
        if (waiting.wait > 0.0)
        {
            ++i;
            continue;
        }
        ResumeAndMoveOn(i);
    }
}

void LuauScriptManager::ResumeAndMoveOn(uint64_t& index)
{
    lua_State* thread = m_coroutines[index].thread;
    const bool drop = ResumeCoroutine(m_coroutines[index]);
    const uint64_t at = IndexOfCoroutine(thread);
    if (at == kNotListed)
        return; // dropped while it ran: its successor already took the index
    index = at;
    if (drop)
        DropCoroutineAt(index);
    else
        ++index;
}

void LuauScriptManager::CancelCoroutinesFor(ScriptObject& object)
{
    if (object.GetType() != &LuauScriptObject::StaticType())
        return;
    const void* owner = static_cast<LuauScriptObject&>(object).TablePointer();
    if (!owner)
        return;
    for (uint64_t i = m_coroutines.Size(); i-- > 0;)
        if (i < m_coroutines.Size() && m_coroutines[i].owner == owner)
            DropCoroutineAt(i);
}

// --- delegates -----------------------------------------------------------------------------------

LuauScriptDelegate::~LuauScriptDelegate()
{
    if (!IsAttached())
        return;
    m_context->UntrackDelegate(this);
    luavm::Unreference(m_state, m_reference);
}

void LuauScriptDelegate::Detach() noexcept
{
    m_context = nullptr;
    m_state = nullptr;
    m_reference = -1;
}

Result<Variant, ErrorCode> LuauScriptDelegate::Invoke(Span<const Variant> arguments)
{
    if (!IsAttached())
        return ErrorCode::Internal;
    // Script code may let go of the context's last holder while it runs.
    const core::RefPtr<LuauScriptContext> keep(m_context);
    LuauScriptContext& context = *keep;
    lua_State* L = m_state;
    luavm::PushReference(L, m_reference);
    for (const Variant& argument : arguments)
        context.PushVariant(argument);
    int status;
    {
        ScriptCallScope scope(&context);
        status = luavm::ProtectedCall(L, int(arguments.Size()), 1);
    }
    if (status != luavm::kStatusOk)
    {
        context.ReportTopOfStack(ScriptErrorKind::Runtime, u8"delegate");
        return ErrorCode::Unknown;
    }
    Variant result = context.ToVariant(-1);
    luavm::Pop(L, 1);
    return result;
}

} // namespace foundation::script
