/*
 * Halts running scripts at a line, shows what the halted thread holds and lets it go on. The VM's
 * step callback leads to OnStep, which weighs breakpoints, steps and break requests and answers
 * whether to break. The resume that ran the thread then returns a break status, and OnBroke
 * records the thread as held. Resume, ForgetThread or the destructor ends the hold. One thread is
 * held at a time; meanwhile other threads run on without stopping. Frames and locals can be read
 * only during a hold, and stored objects are cleared when it ends.
 */
#include "Foundation/ScriptLuau/LuauDebugger.h"

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/ScriptLuau/LuauLowering.h"

#include <cstring>

namespace foundation::script {

namespace {

String TypeNameOf(Variant const& value)
{
    core::TypeInfo const* type = value.Type();
    return String(reinterpret_cast<const char8_t*>(type && type->name ? type->name : "?"));
}

} // namespace

bool DebugStepThunk(void* data, lua_State* thread, int line)
{
    // `data` is the debugger that InstallIn registered; without one no line breaks.
    return data && static_cast<LuauDebugger*>(data)->OnStep(thread, line);
}

core::UniquePtr<IScriptDebugger> LuauScriptManager::CreateDebugger()
{
    core::IAllocator& allocator = MemoryAllocator();
    LuauDebugger* debugger = allocator.New<LuauDebugger>(*this);
    // The pointer travels with the allocator that made it, so it is freed there; a failed
    // allocation gives an empty pointer with no allocator.
    return core::UniquePtr<IScriptDebugger>(debugger, debugger ? &allocator : nullptr);
}

// --- life ----------------------------------------------------------------------------------------

LuauDebugger::LuauDebugger(LuauScriptManager& manager) : m_manager(&manager)
{
    m_manager->SetActiveDebugger(this);
    // Reaches only the contexts that exist now; a context made later needs its own InstallIn.
    for (LuauScriptContext* context : m_manager->Contexts())
        InstallIn(*context);
}

LuauDebugger::~LuauDebugger()
{
    // Only callbacks that still point here are removed, as another debugger may have installed its
    // own since.
    for (LuauScriptContext* context : m_manager->Contexts())
        if (context->State() && luavm::StepCallbackData(context->State()) == this)
            luavm::SetStepCallback(context->State(), nullptr, nullptr);
    if (m_heldThread)
    {
        // A held coroutine's record still names its thread: the record goes, and the thread with
        // it. Only a call thread is the pool's to take back.
        lua_State* thread = m_heldThread;
        // The hold is copied and cleared first. Dropping the coroutine ends in ForgetThread, which
        // then sees no held thread and sends no state to the listener during destruction.
        LuauScriptContext* context = m_heldContext;
        const int reference = m_heldReference;
        m_heldThread = nullptr;
        m_heldContext = nullptr;
        if (LuauScriptManager::Coroutine* coroutine = m_manager->FindCoroutine(thread))
            m_manager->DropCoroutineAt(uint64_t(coroutine - m_manager->Coroutines().Data()));
        else if (reference != luavm::kNoReference)
            context->ReturnCallThread(thread, reference);
    }
    if (m_manager->ActiveDebugger() == this)
        m_manager->SetActiveDebugger(nullptr);
    m_objects.Free();
    m_breakpoints.Free();
}

void LuauDebugger::InstallIn(LuauScriptContext& context)
{
    if (context.State())
        luavm::SetStepCallback(context.State(), DebugStepThunk, this);
}

void LuauDebugger::ForgetContext(LuauScriptContext* context)
{
    if (m_heldThread && m_heldContext == context)
        ForgetThread(m_heldThread);
}

void LuauDebugger::ForgetThread(lua_State* thread)
{
    // ReleaseCoroutineAt calls this for each coroutine it releases, so threads other than the held
    // one must pass without effect.
    if (!thread || m_heldThread != thread)
        return;
    m_heldThread = nullptr;
    m_heldContext = nullptr;
    m_heldReference = luavm::kNoReference;
    m_objects.Clear(false);
    // Sent last, so a listener that asks for frames or locals already finds nothing held.
    FireState(ScriptDebuggerState::Finished);
}

// --- breakpoints and requests ----------------------------------------------------------------------

void LuauDebugger::SetBreakpoint(StringView source, int32_t line)
{
    m_breakpoints.Set(source, line);
}

void LuauDebugger::RemoveBreakpoint(StringView source, int32_t line)
{
    m_breakpoints.Remove(source, line);
}

bool LuauDebugger::IsBreakpoint(StringView source, int32_t line) const noexcept
{
    return m_breakpoints.Contains(source, line);
}

// Sets a flag only; the next line that any thread reaches while none is held takes it up in
// OnStep.
void LuauDebugger::Break() { m_breakRequested = true; }

void LuauDebugger::FireState(ScriptDebuggerState state)
{
    if (m_listener)
        m_listener->OnDebuggerStateChanged(state);
}

// --- stopping --------------------------------------------------------------------------------------

void LuauDebugger::Stop(lua_State* thread, int32_t line, uint32_t reason, bool& broke)
{
    // `broke` stays false on this path, so the thread runs on and OnStep tries again at later
    // lines.
    if (!luavm::CanBreak(thread))
    {
        // Inside an engine function that called back into script code: the stop waits for the
        // first later line where the thread can be suspended.
        m_pending = true;
        m_pendingReason = reason;
        return;
    }
    // One stop settles all that was waiting: the pending request, the step and the skipped line.
    // The line is kept for CaptureStackFrames and for the next Resume.
    m_pending = false;
    m_stepping = false;
    m_skipLine = -1;
    m_stopReason = reason;
    m_lastLine = line;
    broke = true;
}

bool LuauDebugger::OnStep(lua_State* thread, int32_t line)
{
    // A second break would overwrite the hold and lose the first thread.
    if (m_heldThread)
        return false;
    const int depth = luavm::StackDepth(thread);
    bool atSkip = false;
    if (m_skipLine >= 0)
    {
        if (depth > m_skipDepth || line == m_skipLine)
            atSkip = line == m_skipLine && depth == m_skipDepth;
        else
            m_skipLine = -1;
    }
    bool broke = false;
    if (m_breakRequested)
    {
        // Taken back even if Stop has to defer, since m_pending then carries the request on.
        m_breakRequested = false;
        Stop(thread, line, 1, broke);
        return broke;
    }
    const bool complete = m_stepping && (line != m_stepLine || depth != m_stepDepth) &&
                          (m_stepMode == StepMode::StepInto || depth <= m_stepDepth);
    // FrameAt fills strings, so it is left out where no breakpoint could matter. A finished step
    // wins over a breakpoint on its line and is reported as a pause.
    if (!atSkip && !complete && !m_breakpoints.IsEmpty())
    {
        String source;
        String function;
        int32_t current = 0;
        // Whatever a failed lookup left in the string is thrown away. The line passed to the
        // callback is used, not `current`.
        if (!luavm::FrameAt(thread, 0, source, function, current))
            source = String();
        if (IsBreakpoint(source.GetView(), line))
        {
            Stop(thread, line, 0, broke);
            return broke;
        }
    }
    // A deferred stop keeps its first reason, so a breakpoint met inside an engine function is
    // still reported as a breakpoint.
    if (complete)
        Stop(thread, line, 1, broke);
    else if (m_pending)
        Stop(thread, line, m_pendingReason, broke);
    return broke;
}

void LuauDebugger::OnBroke(LuauScriptContext* context, lua_State* thread, int reference)
{
    // The hold is complete before the listener hears of it, because the listener may inspect the
    // thread or resume it from inside the call. Reason 1 means a pause or a step, 0 a breakpoint.
    m_heldThread = thread;
    m_heldContext = context;
    m_heldReference = reference;
    FireState(m_stopReason == 1 ? ScriptDebuggerState::Paused : ScriptDebuggerState::BreakpointHit);
}

void LuauDebugger::Resume(StepMode mode)
{
    if (!m_heldThread)
        return;
    // The hold moves into locals and is cleared before the thread runs, because OnStep refuses
    // every stop while a thread is held. The reference on the context keeps it alive for the
    // reports afterwards.
    lua_State* const thread = m_heldThread;
    const core::RefPtr<LuauScriptContext> context(m_heldContext);
    const int reference = m_heldReference;
    const int depth = luavm::StackDepth(thread);
    m_stepping = mode != StepMode::Continue;
    if (m_stepping)
    {
        m_stepMode = mode;
        m_stepDepth = depth;
        m_stepLine = m_lastLine;
    }
    // Set for Continue as well as for steps, since the thread starts again on the line where it
    // stopped.
    m_skipLine = m_lastLine;
    m_skipDepth = depth;
    // Asked before the run: a coroutine dropped while it runs would otherwise look like a call
    // thread afterwards.
    const bool coroutine = m_manager->FindCoroutine(thread) != nullptr;
    m_heldThread = nullptr;
    m_heldContext = nullptr;
    m_heldReference = luavm::kNoReference;
    m_objects.Clear(false);
    FireState(ScriptDebuggerState::Running);

    int status;
    {
        ScriptCallScope scope(context.Get());
        status = luavm::Resume(thread, 0, true);
    }
    if (!coroutine)
    {
        // Held again with the same reference, so the thread is returned only once it has ended.
        if (status == luavm::kStatusBreak)
        {
            OnBroke(context.Get(), thread, reference);
            return;
        }
        if (status >= luavm::kStatusRuntimeError)
        {
            const String message = luavm::GetTop(thread) > 0 ? luavm::ErrorText(thread, -1) : String(u8"script failed");
            context->ReportError(ScriptErrorKind::Runtime, u8"debug", message.GetView());
        }
        // The engine caller had its answer when the call was held: the result goes unread.
        context->ReturnCallThread(thread, reference);
        luavm::CollectAfterMemoryFault(context->State());
        FireState(ScriptDebuggerState::Finished);
        return;
    }
    if (LuauScriptManager::Coroutine* record = m_manager->FindCoroutine(thread))
    {
        // The record is looked up a second time because ContinueCoroutine may report an error, and
        // what that sets off can move or remove it.
        if (m_manager->ContinueCoroutine(*record, status))
            if (LuauScriptManager::Coroutine* still = m_manager->FindCoroutine(thread))
                m_manager->DropCoroutineAt(uint64_t(still - m_manager->Coroutines().Data()));
    }
    luavm::CollectAfterMemoryFault(context->State());
    // The coroutine lives on; for a break, OnBroke has already told the listener. Dropping a
    // finished one sends no state of its own, as the hold was cleared above, so Finished goes out
    // once.
    if (status == luavm::kStatusYield || status == luavm::kStatusBreak)
        return;
    FireState(ScriptDebuggerState::Finished);
}

// --- inspection ------------------------------------------------------------------------------------

Array<ScriptStackFrame> LuauDebugger::CaptureStackFrames()
{
    Array<ScriptStackFrame> frames;
    if (!m_heldThread)
        return frames;
    // Level 0 is the innermost frame, so the list runs from the current function outward to its
    // callers.
    const int depth = luavm::StackDepth(m_heldThread);
    for (int level = 0; level < depth; ++level)
    {
        ScriptStackFrame frame;
        int line = 0;
        if (!luavm::FrameAt(m_heldThread, level, frame.source, frame.function, line))
            continue;
        // A broken thread's innermost frame reads the position before its line; the stop knows it.
        frame.line = level == 0 ? m_lastLine : line;
        frames.PushBack(static_cast<ScriptStackFrame&&>(frame));
    }
    return frames;
}

Array<ScriptVariable> LuauDebugger::CaptureLocals(uint32_t frameIndex)
{
    Array<ScriptVariable> variables;
    // The level is passed on as an int, so larger values are refused before the cast.
    if (!m_heldThread || frameIndex > uint32_t(INT32_MAX))
        return variables;
    for (int n = 1;; ++n)
    {
        // Locals count from 1 until no name comes back. Each named one is pushed on the held
        // thread and popped below, listed or not, which leaves that stack as it was.
        const char* name = luavm::PushLocal(m_heldThread, int(frameIndex), n);
        if (!name)
            break;
        // Temporaries are unnamed stack slots, possibly never written: not read at all; the
        // budget's count is no variable of the script's.
        if (name[0] != '(' && std::strncmp(name, kLuauReservedStem, sizeof(kLuauReservedStem) - 1) != 0)
        {
            ScriptVariable variable;
            variable.name = String(reinterpret_cast<const char8_t*>(name));
            DescribeLuaValue(variable, m_heldThread, -1);
            variables.PushBack(static_cast<ScriptVariable&&>(variable));
        }
        luavm::Pop(m_heldThread, 1);
    }
    return variables;
}

Array<ScriptVariable> LuauDebugger::CaptureObject(uint64_t objectId)
{
    // An id from an earlier hold finds nothing once the objects are cleared, and the listing is
    // then empty.
    Variant* stored = FindObject(objectId);
    if (!stored)
        return Array<ScriptVariable>();
    // Nested objects are stored as the listing goes, which may move the table: list a copy.
    Variant value = *stored;
    return ListScriptProperties(value, &LuauDebugger::DescribeThunk, this);
}

void LuauDebugger::DescribeThunk(void* self, ScriptVariable& variable, Variant const& value)
{
    // `self` is the debugger that CaptureObject passed along with this function.
    static_cast<LuauDebugger*>(self)->DescribeVariant(variable, value);
}

void LuauDebugger::DescribeLuaValue(ScriptVariable& variable, lua_State* thread, int index)
{
    const auto set = [&variable](const char8_t* type, String value) {
        variable.typeText = String(type);
        variable.valueText = static_cast<String&&>(value);
    };
    switch (luavm::TypeAt(thread, index))
    {
    case luavm::ValueType::Nil: set(u8"nil", String(u8"nil")); return;
    case luavm::ValueType::Boolean: set(u8"boolean", String(luavm::ToBoolean(thread, index) ? u8"true" : u8"false")); return;
    case luavm::ValueType::Number: set(u8"number", core::Format(u8"{}", luavm::ToNumber(thread, index))); return;
    case luavm::ValueType::String: set(u8"string", String(luavm::StringAt(thread, index))); return;
    case luavm::ValueType::Table: set(u8"table", String(u8"<table>")); return;
    case luavm::ValueType::Function: set(u8"function", String(u8"<function>")); return;
    case luavm::ValueType::Userdata:
        // Asked before the boxed case, because a vector is userdata too and has its own form.
        if (const float* v = luavm::ToVector(thread, index))
        {
            set(u8"vector", core::Format(u8"({}, {}, {})", double(v[0]), double(v[1]), double(v[2])));
            return;
        }
        // A boxed Variant is recognised by the size of its block. One without a type falls through
        // and is shown as plain userdata.
        if (auto* boxed = static_cast<Variant*>(luavm::ToUserdataOfSize(thread, index, sizeof(Variant)));
            boxed && boxed->Type())
        {
            // Set here because DescribeVariant fills in the value and the object id but not the
            // type.
            variable.typeText = TypeNameOf(*boxed);
            DescribeVariant(variable, *boxed);
            return;
        }
        set(u8"userdata", String(u8"<userdata>"));
        return;
    default: set(u8"value", String(u8"?")); return;
    }
}

void LuauDebugger::DescribeVariant(ScriptVariable& variable, Variant const& value)
{
    double number = 0.0;
    // Emptiness is tested first, so the later branches read Data() only of a value that is there.
    if (value.IsEmpty())
        variable.valueText = String(u8"nil");
    else if (ScriptDebugNumber(value, number))
        variable.valueText = core::Format(u8"{}", number);
    else if (value.Is<bool>())
        variable.valueText = String(*static_cast<const bool*>(value.Data()) ? u8"true" : u8"false");
    else if (value.Is<String>())
        variable.valueText = *static_cast<const String*>(value.Data());
    else if (value.Is<core::Float3>())
    {
        const core::Float3& v = *static_cast<const core::Float3*>(value.Data());
        variable.valueText = core::Format(u8"({}, {}, {})", double(v.x), double(v.y), double(v.z));
    }
    else
    {
        variable.valueText = TypeNameOf(value);
        // The value is stored and only its id handed out; its properties are listed when
        // CaptureObject asks for them. Objects that refer to each other therefore cannot make this
        // recurse.
        if (HasScriptProperties(value))
            variable.objectId = StoreObject(value);
    }
}

} // namespace foundation::script
