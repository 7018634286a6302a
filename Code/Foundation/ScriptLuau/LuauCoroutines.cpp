// The coroutine scheduler of the Luau backend and the delegates through which the engine holds
// script functions.
#include "Foundation/ScriptLuau/LuauDebugger.h"
#include "Foundation/ScriptLuau/LuauScript.h"

#include <cstdio>

namespace foundation::script {

namespace {

constexpr const char* kStartExpectsFunction = "startCoroutine expects a function";
constexpr const char* kWaitOutsideCoroutine = "waitSeconds outside a startCoroutine coroutine";
constexpr const char* kWaitUntilExpectsPredicate = "waitUntil expects a predicate, inside a coroutine";
constexpr const char* kTooManyCoroutines = "startCoroutine: this script already runs %llu coroutines";
constexpr int kNoPredicate = -1;

// The closure data is the context that InstallCoroutineApi passed as `this` when it registered the
// three functions.
LuauScriptContext& ContextOf(lua_State* L) { return *static_cast<LuauScriptContext*>(luavm::ClosureData(L)); }

int StartCoroutineFunction(lua_State* L)
{
    LuauScriptContext& context = ContextOf(L);
    if (luavm::TypeAt(L, 1) != luavm::ValueType::Function)
        luavm::RaiseErrorAt(L, kStartExpectsFunction);
    // Asked before any reference is made, because raising an error leaves the function at once and
    // would strand them.
    if (!context.Manager().MayStartCoroutine(context))
    {
        char message[96];
        std::snprintf(message, sizeof(message), kTooManyCoroutines,
                      static_cast<unsigned long long>(context.Manager().CoroutineLimit()));
        luavm::RaiseErrorAt(L, message);
    }
    LuauScriptManager::Coroutine coroutine;
    coroutine.context = &context;
    if (luavm::GetTop(L) >= 2 && luavm::TypeAt(L, 2) == luavm::ValueType::Table)
    {
        // The owner is the table's address, which CancelCoroutinesFor compares later. The
        // reference keeps the table alive as long as the record, so no other table can take over
        // that address meanwhile.
        coroutine.owner = luavm::ToPointer(L, 2);
        luavm::PushValue(L, 2);
        coroutine.ownerReference = luavm::Reference(L);
    }
    coroutine.thread = luavm::NewThread(L);
    coroutine.threadReference = luavm::Reference(L);
    // The function is moved onto the new thread, where the first resume finds it. Nothing runs
    // here: AdvanceCoroutines starts the coroutine, possibly still in the current pass.
    luavm::PushValue(L, 1);
    luavm::MoveValues(L, coroutine.thread, 1);
    context.Manager().StartCoroutine(coroutine);
    return 0;
}

int WaitSecondsFunction(lua_State* L)
{
    // Looks up the calling thread itself, so a thread that the script made by other means has no
    // record and raises.
    LuauScriptManager::Coroutine* coroutine = ContextOf(L).Manager().FindCoroutine(L);
    if (!coroutine)
        luavm::RaiseErrorAt(L, kWaitOutsideCoroutine);
    coroutine->wait = luavm::ToNumber(L, 1); // 0 for what is no number
    // A leftover predicate would make AdvanceCoroutineAt test it instead of counting the time
    // down.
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
    // The old reference is given back before the field is overwritten, as nothing else remembers
    // it.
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
    // Order is not kept, since the last entry fills the gap; a delegate that is not listed changes
    // nothing.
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
    // 0 is finished, 1 yielded, 2 held by a break, and 3 stands for every other status, which is
    // treated as a failure.
    switch (status)
    {
    case luavm::kStatusOk: return 0;
    case luavm::kStatusYield: return 1;
    case luavm::kStatusBreak: return 2;
    default: return 3;
    }
}

void LuauScriptManager::StartCoroutine(const Coroutine& coroutine)
{
    // The size is read before the push, so it is the index the new record is about to get.
    m_coroutineIndex.InsertOrAssign(coroutine.thread, m_coroutines.Size());
    m_coroutines.PushBack(coroutine);
    if (uint64_t* count = m_coroutineCounts.Find(coroutine.context))
        ++*count;
    else
        m_coroutineCounts.InsertOrAssign(coroutine.context, 1);
}

bool LuauScriptManager::MayStartCoroutine(const LuauScriptContext& context) const noexcept
{
    // No entry means no live coroutine. With a limit of 100, a context that has 99 may start one
    // more and one that has 100 may not. ReleaseCoroutineAt lowers the count at once, even while
    // the record still leaves a gap in the list.
    const uint64_t* count = m_coroutineCounts.Find(&context);
    return !count || *count < m_coroutineLimit;
}

// The pointer leads into the list and is good only until the list grows or is compacted; look it
// up again after script code or a listener has run.
LuauScriptManager::Coroutine* LuauScriptManager::FindCoroutine(lua_State* thread) noexcept
{
    // The coroutine being resumed is the one that asks (waitSeconds, waitUntil) and the one looked
    // for after its resume; a pass over many records then touches no map.
    if (thread && m_resuming < m_coroutines.Size() && m_coroutines[m_resuming].thread == thread)
        return &m_coroutines[m_resuming];
    // Released records have a null thread, so null must find nothing.
    const uint64_t* index = thread ? m_coroutineIndex.Find(thread) : nullptr;
    return index ? &m_coroutines[*index] : nullptr;
}

bool LuauScriptManager::ProcessCoroutineResume(Coroutine& coroutine, int status) const noexcept
{
    (void)coroutine;
    // True means the record is to be dropped. A broken coroutine is kept only while there is a
    // debugger that could resume it; without one it would stay in the list for good.
    switch (ClassifyResume(status))
    {
    case 1: return false;
    case 2: return m_debugger == nullptr;
    default: return true;
    }
}

bool LuauScriptManager::ContinueCoroutine(Coroutine& coroutine, int status)
{
    // Decides first and acts afterwards, because reporting an error or telling the debugger may
    // change the list under `coroutine`. The debugger's Resume comes through here too, and both
    // callers do the dropping themselves.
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
    const uint64_t outer = m_resuming;
    const Coroutine* first = m_coroutines.Data();
    // Gives FindCoroutine its shortcut: a record two places past the first yields 2, and one
    // outside the list yields kNoRecord. The outer value is put back afterwards because resumes
    // can nest.
    m_resuming = &coroutine >= first && &coroutine < first + m_coroutines.Size() ? uint64_t(&coroutine - first)
                                                                                 : kNoRecord;
    int status;
    {
        ScriptCallScope scope(context.Get());
        status = luavm::Resume(thread, 0, m_debugger != nullptr);
    }
    // Found anew by thread, since the reference passed in may point into storage the list has
    // left.
    Coroutine* current = FindCoroutine(thread);
    m_resuming = outer;
    if (!current)
        return false; // dropped while it ran
    const bool drop = ContinueCoroutine(*current, status);
    luavm::CollectAfterMemoryFault(context->State());
    return drop;
}

void LuauScriptManager::ReleaseCoroutineAt(uint64_t index)
{
    // Clears the record but leaves it in the list, so indexes held by a running pass stay right;
    // CompactCoroutines closes the gap. A second release of the same index returns at the null
    // thread.
    Coroutine& record = m_coroutines[index];
    if (!record.thread)
        return;
    // Everything below works on this copy. The record is cleared before ForgetThread, which can
    // call the debugger's listener, so whatever that does meets a record already released.
    const Coroutine coroutine = record;
    record.thread = nullptr;
    record.predicate = kNoPredicate;
    record.threadReference = luavm::kNoReference;
    record.ownerReference = luavm::kNoReference;
    record.owner = nullptr;
    ++m_releasedCoroutines;
    m_coroutineIndex.Remove(coroutine.thread);
    // The entry goes at zero, so the map holds only contexts with live coroutines.
    if (uint64_t* count = m_coroutineCounts.Find(coroutine.context); count && --*count == 0)
        m_coroutineCounts.Remove(coroutine.context);
    if (m_debugger)
        m_debugger->ForgetThread(coroutine.thread);
    lua_State* L = coroutine.context->State();
    if (coroutine.predicate != kNoPredicate)
        luavm::Unreference(L, coroutine.predicate);
    luavm::Unreference(L, coroutine.threadReference);
    luavm::Unreference(L, coroutine.ownerReference);
}

void LuauScriptManager::CompactCoroutines()
{
    // A pass in progress relies on fixed indexes, so the gaps wait until the outermost pass has
    // ended.
    if (m_advancing != 0 || m_releasedCoroutines == 0)
        return;
    uint64_t kept = 0;
    for (uint64_t i = 0; i < m_coroutines.Size(); ++i)
    {
        if (!m_coroutines[i].thread)
            continue;
        // Live records slide down in order. From A, gap, C the first stays at 0 and C moves from 2
        // to 1 with its index entry updated, then the list shrinks to 2.
        if (kept != i)
        {
            m_coroutines[kept] = m_coroutines[i];
            *m_coroutineIndex.Find(m_coroutines[kept].thread) = kept;
        }
        ++kept;
    }
    m_coroutines.Resize(kept);
    m_releasedCoroutines = 0;
}

void LuauScriptManager::DropCoroutineAt(uint64_t index)
{
    if (index >= m_coroutines.Size())
        return;
    ReleaseCoroutineAt(index);
    CompactCoroutines();
}

void LuauScriptManager::DropCoroutinesOf(LuauScriptContext* context)
{
    // Releasing first and compacting once at the end keeps `i` valid throughout the loop.
    for (uint64_t i = 0; i < m_coroutines.Size(); ++i)
        if (m_coroutines[i].thread && m_coroutines[i].context == context)
            ReleaseCoroutineAt(i);
    CompactCoroutines();
}

int LuauScriptManager::TestPredicate(uint64_t index)
{
    // Answers 1 for true, 0 for false and -1 for an error. The predicate runs on the context's own
    // state, not on the coroutine's thread, so waitSeconds and waitUntil find no record there and
    // raise.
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
    // By index against the current length, so coroutines started during the pass run in it, up to
    // a bound: a coroutine that starts another and returns would otherwise keep one pass running
    // without end. Records stay in place during the pass (a dropped one leaves a gap closed
    // afterwards), and script code may change the list under any step, so each step reads its
    // record anew by index.
    ++m_advancing;
    const uint64_t before = m_coroutines.Size();
    for (uint64_t i = 0; i < m_coroutines.Size(); ++i)
    {
        // With 3 records at the start and a bound of 2, the new ones at indexes 3 and 4 run in
        // this pass and the one at 5 waits.
        if (i >= before && i - before >= kCoroutinesRunPerPassOfTheirStart)
            break; // the rest first run in the next pass
        AdvanceCoroutineAt(i, dt);
    }
    // Must come before the compaction, which does nothing while a pass is counted.
    --m_advancing;
    CompactCoroutines();
}

void LuauScriptManager::AdvanceCoroutineAt(uint64_t i, double dt)
{
    lua_State* thread = m_coroutines[i].thread;
    // Gaps are skipped, and so are threads held in a break, which the debugger's Resume continues.
    if (!thread || luavm::ThreadStatus(thread) == luavm::kStatusBreak)
        return;
    if (!m_coroutines[i].started)
    {
        m_coroutines[i].started = true;
        const bool drop = ResumeCoroutine(m_coroutines[i]);
        // Release sets the thread to null and records do not move during a pass, so a different
        // thread here means the coroutine was cancelled by its own run.
        if (m_coroutines[i].thread != thread)
            return; // dropped while it ran
        if (drop)
        {
            DropCoroutineAt(i);
            return;
        }
        // A coroutine that called waitUntil in its first run has its predicate tested from the
        // next pass on.
        if (luavm::ThreadStatus(thread) == luavm::kStatusBreak || m_coroutines[i].predicate != kNoPredicate)
            return;
    }
    else if (m_coroutines[i].predicate != kNoPredicate)
    {
        const int held = TestPredicate(i);
        if (m_coroutines[i].thread != thread)
            return;
        if (held < 0)
        {
            DropCoroutineAt(i); // a failing condition ends its coroutine without a word
            return;
        }
        if (held == 0)
            return;
        // Given back before the resume, so that the script can set a new predicate with its next
        // waitUntil without losing this reference.
        luavm::Unreference(m_coroutines[i].context->State(), m_coroutines[i].predicate);
        m_coroutines[i].predicate = kNoPredicate;
        ResumeCoroutineAt(i);
        return;
    }
    // Otherwise in the same pass: a first wait is already reduced by the frame it started in.
    m_coroutines[i].wait -= dt;
    // A first waitSeconds(0.01) in a frame of 0.016 leaves -0.006, so the coroutine resumes a
    // second time in the same pass. The overshoot is not carried over, because waitSeconds
    // overwrites the field.
    if (m_coroutines[i].wait > 0.0)
        return;
    ResumeCoroutineAt(i);
}

void LuauScriptManager::ResumeCoroutineAt(uint64_t index)
{
    lua_State* thread = m_coroutines[index].thread;
    const bool drop = ResumeCoroutine(m_coroutines[index]);
    // The thread is compared first: a coroutine that cancelled itself has already been released.
    if (m_coroutines[index].thread == thread && drop)
        DropCoroutineAt(index);
}

void LuauScriptManager::CancelCoroutinesFor(ScriptObject& object)
{
    if (object.GetType() != &LuauScriptObject::StaticType())
        return;
    const void* owner = static_cast<LuauScriptObject&>(object).TablePointer();
    // Coroutines started without an owner table have no owner address, so a null here would match
    // and cancel them all.
    if (!owner)
        return;
    for (uint64_t i = 0; i < m_coroutines.Size(); ++i)
        if (m_coroutines[i].thread && m_coroutines[i].owner == owner)
            ReleaseCoroutineAt(i);
    CompactCoroutines();
}

// --- delegates -----------------------------------------------------------------------------------

LuauScriptDelegate::~LuauScriptDelegate()
{
    // A detached delegate has no state left in which to give its reference back.
    if (!IsAttached())
        return;
    m_context->UntrackDelegate(this);
    luavm::Unreference(m_state, m_reference);
}

void LuauScriptDelegate::Detach() noexcept
{
    // Only forgets the function and gives no reference back, so it fits a context whose state is
    // going away.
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
    // Kept in a local, as the call may detach or destroy this very delegate; after it only locals
    // are used.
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
    // Converted while the result is still on the stack, and only then popped.
    Variant result = context.ToVariant(-1);
    luavm::Pop(L, 1);
    return result;
}

} // namespace foundation::script
