/*
 * Takes script source through lowering, parsing and execution in a sandboxed VM state, and carries
 * calls and values between the host and that state. Blobs wrap source text, so they join the same
 * path once their envelope has been read. Running a function means pushing it and its arguments on
 * the context's main stack and handing them to RunCallable, which runs them in a pooled thread and
 * leaves one value behind, a result or an error text. The caller pops that value or passes it to
 * the error report. Contexts hold a counted reference to the manager, script objects hold one to
 * their context, and the manager keeps plain pointers to the contexts it tracks.
 */
#include "Foundation/ScriptLuau/LuauScript.h"

#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/Script/ScriptTypeNames.h"
#include "Foundation/ScriptLuau/LuauDebugger.h"
#include "Foundation/ScriptLuau/LuauLowering.h"

namespace foundation::script {

namespace {

constexpr const char8_t* kCategory = u8"Script";
constexpr const char8_t* kYieldedOutsideCoroutine = u8"script call yielded outside a coroutine";
// Takes the place of a result on the stack when a call ends in a break, so that callers have one
// value to pop in this case too.
constexpr const char8_t* kHeldByDebugger = u8"script call suspended by the debugger";

bool IsDigit(char8_t c) noexcept { return c >= u8'0' && c <= u8'9'; }

// Null when `bytes` are a blob record holding a sound envelope (`text` views `blob`'s bytes);
// otherwise why they are refused.
const char* ReadBlobRecord(Span<const uint8_t> bytes, LuauScriptBlob& blob, StringView& text)
{
    core::MemoryStream stream(core::DefaultAllocator());
    stream.Write(bytes.Data(), static_cast<int64_t>(bytes.Size()));
    // The same stream is written and then read, so the position has to go back to the start before
    // the record is read.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::BinarySerializer reader(stream, core::SerializeMode::Read);
    blob.Serialize(reader);
    if (!reader.IsOk())
        return "not a serialized blob record";
    // The text points into `blob`, so the caller must keep `blob` alive for as long as it uses the
    // text.
    return ReadLuauBlobEnvelope(blob.Bytecode(), text);
}

} // namespace

// Finds the first run of digits enclosed by two colons and returns it as the line, or -1 when
// there is none. "main:12: bad value" gives 12. In "a:1b:7: x" the 1 is passed over because a
// letter follows it, and the result is 7.
int32_t LuauErrorLine(StringView message) noexcept
{
    if (message.Size() < 2)
        return -1;
    for (uint64_t i = 0; i + 1 < message.Size(); ++i)
    {
        if (message[i] != u8':' || !IsDigit(message[i + 1]))
            continue;
        uint64_t j = i + 1;
        int64_t value = 0;
        while (j < message.Size() && IsDigit(message[j]))
        {
            // Digits stop being added once the value reaches INT32_MAX, which keeps the 64-bit sum
            // from overflowing however long the run is. 99999999999 stops at 9999999999 and is
            // returned as INT32_MAX, while `j` still moves past the remaining digits to look for
            // the colon.
            if (value < INT32_MAX)
                value = value * 10 + (message[j] - u8'0');
            ++j;
        }
        if (j < message.Size() && message[j] == u8':')
            return value > INT32_MAX ? INT32_MAX : int32_t(value);
    }
    return -1;
}

// --- manager -------------------------------------------------------------------------------------

LuauScriptManager::~LuauScriptManager()
{
    // A context keeps its manager alive and untracks itself when it is destroyed, so the list is
    // expected to be empty by now. An entry left here means that this order was broken.
    if (!m_contexts.IsEmpty())
        (void)core::ReportAssertFailure("m_contexts.IsEmpty()", nullptr, "/work/Code/Foundation/Script.Luau/LuauScript",
                                        __LINE__, "~LuauScriptManager");
}

// Types are told apart by address, and registering one twice has no effect. The pointer is kept,
// so the type must outlive the manager. A context emits the registered types in its constructor,
// so register them before creating contexts.
void LuauScriptManager::RegisterType(const core::TypeInfo& type)
{
    for (core::TypeInfo const* known : m_types)
        if (known == &type)
            return;
    m_types.PushBack(&type);
}

void LuauScriptManager::FinalizeTypes()
{
    ValidateScriptMethodNames(RegisteredTypes());
    if (const char* collision = FindScriptTypeNameCollision(RegisteredTypes()))
    {
        // The clash is reported twice: in the log with the name itself, and as an assertion whose
        // place is given as literals and so does not follow edits made here.
        core::Logf(core::LogLevel::Error, kCategory,
                   u8"two reflected types bind to the same script name '{}' (a class name or a scriptName alias) - "
                   u8"names must be unique across the bound surface",
                   collision);
        (void)core::ReportAssertFailure(
            "collision == nullptr && \"duplicate script-facing type name (class name or scriptName)\"", nullptr,
            "/work/Code/Foundation/Script/RegisterTypes", 184, "ValidateScriptTypeNames");
    }
}

core::RefPtr<IScriptContext> LuauScriptManager::CreateContext()
{
    core::RefPtr<LuauScriptContext> context =
        core::MakeRef<LuauScriptContext>(MemoryAllocator(), core::RefPtr<LuauScriptManager>(this));
    // The constructor cannot return a failure, so a context without a VM state is how it shows
    // one. Such a context is dropped here and the caller gets an empty pointer.
    if (!context || !context->State())
        return core::RefPtr<IScriptContext>();
    return core::RefPtr<IScriptContext>(static_cast<core::RefPtr<LuauScriptContext>&&>(context));
}

void LuauScriptManager::CollectGarbage()
{
    // A context is tracked after its state has been created and untracked before the state is
    // closed, so State() is valid for the entries of this list.
    for (LuauScriptContext* context : m_contexts)
        luavm::CollectGarbage(context->State());
}

Result<core::RefPtr<IScriptBlob>, ErrorCode> LuauScriptManager::CompileToBlob(StringView source, StringView chunkName)
{
    // The lowered text serves only to prove that the source is accepted; it does not go into the
    // blob. The lowering's message is not reported here, so the caller learns of bad source
    // through the error code alone.
    LuauLoweringResult lowered = LowerLuauSource(source, chunkName);
    if (!lowered.status.IsOk())
        return ErrorCode::InvalidArgument;
    // Parsed once in a scratch state, so a blob that is handed out always parses.
    lua_State* scratch = luavm::NewState(MemoryAllocator(), m_limits);
    if (!scratch)
        return ErrorCode::InvalidArgument;
    // Loading parses the chunk without running it, so compiling a blob executes no script code.
    const int status = luavm::LoadText(scratch, lowered.text.GetView(), chunkName);
    luavm::CloseState(scratch);
    if (status != luavm::kStatusOk)
        return ErrorCode::InvalidArgument;
    core::RefPtr<LuauScriptBlob> blob = core::MakeRef<LuauScriptBlob>(MemoryAllocator());
    if (!blob)
        return ErrorCode::OutOfMemory;
    // The envelope keeps the source: a blob is lowered again when it loads, like any text, so no
    // blob can carry code that skips the budget step.
    const Array<uint8_t> envelope = MakeLuauBlobEnvelope(source);
    blob->SetBytecode(envelope.Data(), envelope.Size());
    return core::RefPtr<IScriptBlob>(static_cast<core::RefPtr<LuauScriptBlob>&&>(blob));
}

core::RefPtr<IScriptBlob> LuauScriptManager::CreateBlob()
{
    return core::RefPtr<IScriptBlob>(core::MakeRef<LuauScriptBlob>(MemoryAllocator()));
}

// The pointer is not counted: a counted one would form a cycle with the context's reference to its
// manager and keep both alive.
void LuauScriptManager::TrackContext(LuauScriptContext* context) { m_contexts.PushBack(context); }

void LuauScriptManager::UntrackContext(LuauScriptContext* context)
{
    // Coroutines go first, while the context's state is still open; the context's destructor
    // closes it after this call.
    DropCoroutinesOf(context);
    for (uint64_t i = 0; i < m_contexts.Size(); ++i)
    {
        if (m_contexts[i] == context)
        {
            m_contexts.RemoveAt(i);
            return;
        }
    }
}

// --- context: life -------------------------------------------------------------------------------

LuauScriptContext::LuauScriptContext(core::RefPtr<LuauScriptManager> manager)
    : m_manager(static_cast<core::RefPtr<LuauScriptManager>&&>(manager))
{
    // When no state can be made, the constructor stops with m_tracked still false, and the
    // destructor then leaves the manager's list alone. Otherwise the API and types are installed
    // before the context is tracked, and an active debugger comes last, so it meets a complete
    // context.
    m_state = luavm::NewState(m_manager->MemoryAllocator(), m_manager->SandboxLimits());
    if (!m_state)
        return;
    InstallCoroutineApi();
    EmitRegisteredTypes();
    m_manager->TrackContext(this);
    m_tracked = true;
    if (LuauDebugger* debugger = m_manager->ActiveDebugger())
        debugger->InstallIn(*this);
}

LuauScriptContext::~LuauScriptContext()
{
    // Whatever refers to the state is released before the state closes: first the debugger's
    // record, then the manager's entry and coroutines, then the delegates. Moving CloseState
    // further up would leave them pointing at a closed state.
    if (LuauDebugger* debugger = m_manager->ActiveDebugger())
        debugger->ForgetContext(this);
    if (m_tracked)
        m_manager->UntrackContext(this);
    // Delegates may outlive the context; detached, they fail instead of reaching a closed state.
    for (LuauScriptDelegate* delegate : m_delegates)
        delegate->Detach();
    m_delegates.Clear();
    luavm::CloseState(m_state);
    m_state = nullptr;
    // The pool holds plain thread pointers and reference numbers. The threads themselves went with
    // the state, so only the array is left to free.
    m_threadPool.Destroy();
    m_delegates.Destroy();
}

// --- context: errors -----------------------------------------------------------------------------

void LuauScriptContext::ReportError(ScriptErrorKind kind, StringView source, StringView message)
{
    if (!m_errorHandler)
    {
        // Without a handler the message goes to the error console on a line of its own, and the
        // kind and source are not printed.
        String line(message);
        line.PushBack(u8'\n');
        (void)core::sys::ConsoleWriteError(line.Data(), line.Size());
        return;
    }
    ScriptError error;
    error.kind = kind;
    error.source = source;
    // The line comes from the message text itself, so it is -1 for messages that carry no
    // ":number:" part.
    error.line = LuauErrorLine(message);
    error.message = message;
    m_errorHandler->OnError(error);
}

void LuauScriptContext::ReportTopOfStack(ScriptErrorKind kind, StringView source)
{
    // The text is copied out before the pop, since the VM may collect the value once it has left
    // the stack. One value is removed, so callers clear away only what lies below it.
    const String message = luavm::ErrorText(m_state, -1);
    luavm::Pop(m_state, 1);
    ReportError(kind, source, message.GetView());
}

// --- context: loading ----------------------------------------------------------------------------

namespace {

// The VM's parser counts a few syntax levels more than the lowering does for the same text: a
// chunk it refuses for them is reported with the nesting error every backend gives.
String WithNestingText(String message)
{
    constexpr StringView kVmText = u8"chunk has too many syntax levels";
    const StringView view = message.GetView();
    // The size is compared first because the unsigned subtraction would wrap on a shorter message.
    // Only the ending is replaced: "a:3: chunk has too many syntax levels" keeps its "a:3: ", so
    // the line number can still be read from it.
    if (view.Size() < kVmText.Size() || !(view.SubStr(view.Size() - kVmText.Size(), kVmText.Size()) == kVmText))
        return message;
    String reworded(view.SubStr(0, view.Size() - kVmText.Size()));
    reworded.Append(core::Format(u8"nesting is deeper than {} levels", kLuauMaxNesting).GetView());
    return reworded;
}

} // namespace

core::Status LuauScriptContext::LoadCompiledChunk(StringView text, StringView name)
{
    if (luavm::LoadText(m_state, text, name) != luavm::kStatusOk)
    {
        // A failed load leaves its error text where the function would have been, so one pop
        // restores the stack.
        const String message = WithNestingText(luavm::ErrorText(m_state, -1));
        luavm::Pop(m_state, 1);
        ReportError(ScriptErrorKind::Compile, name, message.GetView());
        return ErrorCode::InvalidArgument;
    }
    // The chunk runs in a thread of its own, as Luau runs a script's main chunk: it may yield to
    // the library (coroutine.isyieldable() is true there), and a chunk is never stopped by the
    // debugger.
    if (RunCallable(1, false) != luavm::kStatusOk)
    {
        ReportTopOfStack(ScriptErrorKind::Runtime, name);
        return ErrorCode::Unknown;
    }
    // A chunk's return value is not used, but RunCallable pushes one value even when the chunk
    // returns nothing, and it has to be removed.
    luavm::Pop(m_state, 1);
    return core::Status();
}

// Both source and blob loads end here, so text is lowered again on each load. Source that fails to
// lower or parse gives InvalidArgument, while an error raised as the chunk runs gives Unknown.
core::Status LuauScriptContext::CompileAndRun(StringView source, StringView name)
{
    const LuauLoweringResult lowered = LowerLuauSource(source, name);
    if (!lowered.status.IsOk())
    {
        ReportError(ScriptErrorKind::Compile, name, lowered.message.GetView());
        return ErrorCode::InvalidArgument;
    }
    return LoadCompiledChunk(lowered.text.GetView(), name);
}

core::Status LuauScriptContext::Load(StringView source, StringView chunkName) { return CompileAndRun(source, chunkName); }

core::Status LuauScriptContext::RefuseBlob(StringView name, const char* why)
{
    const String message = core::Format(u8"{}: not a Luau script blob ({})", name, why);
    ReportError(ScriptErrorKind::Compile, name, message.GetView());
    return ErrorCode::InvalidArgument;
}

core::Status LuauScriptContext::LoadSerializedBlobChunk(Span<const uint8_t> bytes, StringView name)
{
    // This local must live until CompileAndRun returns, because `text` is a view of its bytes.
    LuauScriptBlob blob;
    StringView text;
    if (const char* why = ReadBlobRecord(bytes, blob, text))
        return RefuseBlob(name, why);
    return CompileAndRun(text, name);
}

core::Status LuauScriptContext::LoadBehaviorModule(Span<const BehaviorModuleClass> classes, StringView moduleName)
{
    (void)moduleName; // every class keeps its own chunk name, so errors name its file
    // Classes load in the order given and the first failure ends the loop. Chunks that have
    // already run are not undone, so what they defined stays in the state.
    for (const BehaviorModuleClass& c : classes)
    {
        core::Status status;
        // With no bytecode the source is used, and with no source the bytecode must be good or the
        // load fails. When both are present the bytecode is tried first and the source serves as
        // the fallback, but only for a refused record: an error while compiling or running the
        // blob's text is final.
        if (c.bytecode.IsEmpty())
            status = CompileAndRun(c.source, c.sourceName);
        else if (c.source.IsEmpty())
            status = LoadSerializedBlobChunk(c.bytecode, c.sourceName);
        else
        {
            // Precompiled code beside its source that is refused is only stale or foreign: the source builds.
            LuauScriptBlob blob;
            StringView text;
            if (const char* why = ReadBlobRecord(c.bytecode, blob, text))
            {
                core::Logf(core::LogLevel::Warning, kCategory, u8"{}: precompiled code refused ({}) - compiling its source",
                           core::EscapeForLog(c.sourceName), why);
                status = CompileAndRun(c.source, c.sourceName);
            }
            else
                status = CompileAndRun(text, c.sourceName);
        }
        if (!status.IsOk())
            return status;
    }
    return core::Status();
}

core::Status LuauScriptContext::LoadBlob(IScriptBlob& blob)
{
    // The type must match exactly, which is what makes the static_cast below valid.
    if (blob.GetType() != &LuauScriptBlob::StaticType())
    {
        ReportError(ScriptErrorKind::Compile, u8"blob", u8"blob: not a Luau script blob (made by another backend)");
        return ErrorCode::InvalidArgument;
    }
    const Span<const uint8_t> bytes = static_cast<LuauScriptBlob&>(blob).Bytecode();
    // A blob without bytes is turned down by error code alone, with no report to the handler.
    if (bytes.IsEmpty())
        return ErrorCode::InvalidArgument;
    StringView text;
    if (const char* why = ReadLuauBlobEnvelope(bytes, text))
        return RefuseBlob(u8"blob", why);
    return CompileAndRun(text, u8"blob");
}

// --- context: calls ------------------------------------------------------------------------------

int LuauScriptContext::Lookup(int index, StringView name) const
{
    // A key the table holds itself is found without a metamethod, so without entering script code.
    if (index == 0 || luavm::TypeAt(m_state, index) == luavm::ValueType::Table)
    {
        // Index 0 stands for the globals and is tested first, as it is not a stack slot whose type
        // could be asked for.
        luavm::RawGetField(m_state, index, name);
        if (luavm::TypeAt(m_state, -1) != luavm::ValueType::Nil)
            return luavm::kStatusOk;
        // The nil must go before the full lookup: for a relative index such as -1 it would
        // otherwise be taken for the table.
        luavm::Pop(m_state, 1);
    }
    // Metamethods may run script code: the lookup is an entry like any call.
    ScriptCallScope scope(const_cast<LuauScriptContext*>(this));
    // One value ends up on top either way, the field or the error text. Callers rely on this to
    // pop the same amount after success and failure.
    return luavm::GetField(m_state, index, name);
}

int LuauScriptContext::Assign(int index, StringView name)
{
    // The value to store is expected on top of the stack, so a table just below it is index -2.
    // Success consumes the value; failure leaves an error text in its place. Setting a field may
    // run a metamethod, hence the call scope.
    ScriptCallScope scope(this);
    return luavm::SetField(m_state, index, name);
}

LuauScriptContext::PooledThread LuauScriptContext::AcquireThread()
{
    // A thread in use is not in the pool, so a call made from within another call gets a thread of
    // its own. The pool therefore grows with the depth of nesting and not with the number of
    // calls.
    if (!m_threadPool.IsEmpty())
    {
        PooledThread thread = m_threadPool.Back();
        m_threadPool.PopBack();
        return thread;
    }
    PooledThread made;
    made.thread = luavm::NewThread(m_state);
    // The reference keeps the VM from collecting the thread while it waits in the pool or runs,
    // and takes it off the main stack.
    made.reference = luavm::Reference(m_state);
    return made;
}

void LuauScriptContext::ReleaseThread(PooledThread thread)
{
    // The reference is kept when the thread goes back to the pool, as the next user needs it too.
    // It is given up only when the thread is discarded.
    if (luavm::ResetThread(m_state, thread.thread))
    {
        m_threadPool.PushBack(thread);
        return;
    }
    // A thread the reset cannot restore is replaced by a fresh one on demand.
    luavm::Unreference(m_state, thread.reference);
}

// Expects a function and its arguments as the top `count` values of the main stack, so a call with
// two arguments passes 3. They are removed, and one value replaces them whatever the outcome: the
// first result, nil, or an error text. Callers must pop that value.
int LuauScriptContext::RunCallable(int count, bool stoppable)
{
    const PooledThread pooled = AcquireThread();
    lua_State* thread = pooled.thread;
    luavm::MoveValues(m_state, thread, count);
    int status;
    {
        ScriptCallScope scope(this);
        // The function itself is not an argument, hence count - 1. A run can be stopped only if
        // the caller allows it and a debugger is active at the start.
        status = luavm::Resume(thread, count - 1, stoppable && m_manager->ActiveDebugger() != nullptr);
    }
    if (status == luavm::kStatusBreak)
    {
        // The thread stays suspended for the debugger, which pools it again when its run ends.
        if (LuauDebugger* debugger = m_manager->ActiveDebugger())
        {
            // The debugger takes over the thread and its reference here. Releasing the thread as
            // well would reset a run that is still suspended.
            debugger->OnBroke(this, thread, pooled.reference);
            luavm::PushString(m_state, kHeldByDebugger);
            return status;
        }
        // The debugger may have gone away during the run. With nobody left to resume the thread,
        // it is released and the break is turned into a runtime error.
        luavm::PushString(m_state, kHeldByDebugger);
        ReleaseThread(pooled);
        return luavm::kStatusRuntimeError;
    }
    if (status == luavm::kStatusYield)
    {
        // The values that were yielded stay on the thread and are discarded by its reset; the
        // caller sees an ordinary error text.
        luavm::PushString(m_state, kYieldedOutsideCoroutine);
        status = luavm::kStatusRuntimeError;
    }
    else if (status != luavm::kStatusOk)
    {
        if (luavm::GetTop(thread) > 0)
            luavm::MoveValues(thread, m_state, 1);
        else
            luavm::PushNil(m_state);
    }
    else if (luavm::GetTop(thread) > 0)
    {
        // Only the first result is kept: for `return 1, 2` a copy of the 1 is pushed on top and
        // moved over, and the reset clears the rest.
        luavm::PushValue(thread, 1);
        luavm::MoveValues(thread, m_state, 1);
    }
    else
        luavm::PushNil(m_state);
    // This has to follow the moves above, since the reset clears the thread's stack along with any
    // result or error still on it.
    ReleaseThread(pooled);
    // Collection comes after the release, so that values held only by the finished thread can be
    // freed.
    luavm::CollectAfterMemoryFault(m_state);
    return status;
}

Result<Variant, ErrorCode> LuauScriptContext::Call(StringView function, Span<const Variant> arguments)
{
    if (Lookup(0, function) != luavm::kStatusOk)
    {
        ReportTopOfStack(ScriptErrorKind::Runtime, function);
        return ErrorCode::Unknown;
    }
    // A missing global and one that is not a function both give NotFound, without a report.
    // Objects made callable by a metamethod are not accepted either.
    if (luavm::TypeAt(m_state, -1) != luavm::ValueType::Function)
    {
        luavm::Pop(m_state, 1);
        return ErrorCode::NotFound;
    }
    for (const Variant& argument : arguments)
        PushVariant(argument);
    const int status = RunCallable(int(arguments.Size()) + 1);
    // A break is not a script error, so the text is popped without a report and the caller gets
    // Internal.
    if (status == luavm::kStatusBreak)
    {
        luavm::Pop(m_state, 1);
        return ErrorCode::Internal;
    }
    if (status != luavm::kStatusOk)
    {
        ReportTopOfStack(ScriptErrorKind::Runtime, function);
        return ErrorCode::Unknown;
    }
    // Converted while the value is still on the stack, which may be all that keeps it from being
    // collected.
    Variant result = ToVariant(-1);
    luavm::Pop(m_state, 1);
    return result;
}

core::RefPtr<ScriptObject> LuauScriptContext::CreateInstance(StringView className, Span<const Variant> arguments)
{
    if (Lookup(0, className) != luavm::kStatusOk)
    {
        ReportTopOfStack(ScriptErrorKind::Runtime, className);
        return core::RefPtr<ScriptObject>();
    }
    if (luavm::TypeAt(m_state, -1) != luavm::ValueType::Table)
    {
        luavm::Pop(m_state, 1);
        return core::RefPtr<ScriptObject>();
    }
    // "new" is called with the arguments only; the class table stays below until the end.
    if (Lookup(-1, u8"new") != luavm::kStatusOk)
    {
        // The error text lies above the class table, so the report, which pops it, must come
        // before the pop that removes the table.
        ReportTopOfStack(ScriptErrorKind::Runtime, className);
        luavm::Pop(m_state, 1);
        return core::RefPtr<ScriptObject>();
    }
    if (luavm::TypeAt(m_state, -1) != luavm::ValueType::Function)
    {
        luavm::Pop(m_state, 2);
        return core::RefPtr<ScriptObject>();
    }
    for (const Variant& argument : arguments)
        PushVariant(argument);
    const int status = RunCallable(int(arguments.Size()) + 1);
    if (status == luavm::kStatusBreak)
    {
        luavm::Pop(m_state, 2); // the text and the class table
        return core::RefPtr<ScriptObject>();
    }
    if (status != luavm::kStatusOk)
    {
        ReportTopOfStack(ScriptErrorKind::Runtime, className);
        luavm::Pop(m_state, 1); // the class table
        return core::RefPtr<ScriptObject>();
    }
    // A constructor must return a table. Anything else is dropped with the class table, and no
    // error is reported.
    if (luavm::TypeAt(m_state, -1) != luavm::ValueType::Table)
    {
        luavm::Pop(m_state, 2);
        return core::RefPtr<ScriptObject>();
    }
    // Takes the instance off the stack and keeps it alive in the VM, which leaves the class table
    // on top for the next pop.
    const int reference = luavm::Reference(m_state);
    luavm::Pop(m_state, 1); // the class table
    core::RefPtr<LuauScriptObject> object =
        core::MakeRef<LuauScriptObject>(MemoryAllocator(), core::RefPtr<LuauScriptContext>(this), reference);
    // No object exists whose destructor would give the reference back, so it is released by hand.
    if (!object)
    {
        luavm::Unreference(m_state, reference);
        return core::RefPtr<ScriptObject>();
    }
    return core::RefPtr<ScriptObject>(static_cast<core::RefPtr<LuauScriptObject>&&>(object));
}

void LuauScriptContext::SetGlobal(StringView name, const Variant& value)
{
    PushVariant(value);
    if (Assign(0, name) != luavm::kStatusOk)
        ReportTopOfStack(ScriptErrorKind::Runtime, name);
}

Variant LuauScriptContext::GetGlobal(StringView name)
{
    if (Lookup(0, name) != luavm::kStatusOk)
    {
        ReportTopOfStack(ScriptErrorKind::Runtime, name);
        return Variant();
    }
    Variant value = ToVariant(-1);
    luavm::Pop(m_state, 1);
    return value;
}

bool LuauScriptContext::HasFunction(StringView name) const
{
    // The lookup can run a metamethod of the globals, so even this query may execute script code.
    // An error there counts as not found and is not reported.
    const bool found = Lookup(0, name) == luavm::kStatusOk &&
                       luavm::TypeAt(m_state, -1) == luavm::ValueType::Function;
    luavm::Pop(m_state, 1);
    return found;
}

// --- objects -------------------------------------------------------------------------------------

core::TypeInfo const& LuauScriptObject::StaticType() noexcept
{
    // Built once, on the first call, and kept for the life of the program, so the returned
    // reference can be compared by address.
    static const core::TypeData s_type =
        core::TypeBuilder<LuauScriptObject>("LuauScriptObject", "rtti::script", core::Object::StaticType()).Build();
    return s_type.info;
}

LuauScriptObject::~LuauScriptObject()
{
    // Gives back the reference taken in CreateInstance; without this the table would stay alive as
    // long as the state.
    if (m_context && m_context->State())
        luavm::Unreference(m_context->State(), m_reference);
}

const void* LuauScriptObject::TablePointer() const
{
    lua_State* L = m_context->State();
    luavm::PushReference(L, m_reference);
    // The address identifies the table. It stays valid after the pop because the object's
    // reference keeps the table alive.
    const void* pointer = luavm::ToPointer(L, -1);
    luavm::Pop(L, 1);
    return pointer;
}

Result<Variant, ErrorCode> LuauScriptObject::Invoke(StringView method, Span<const Variant> arguments)
{
    LuauScriptContext& context = *m_context;
    lua_State* L = context.State();
    luavm::PushReference(L, m_reference);
    // A name ending in "=" with exactly one argument is an assignment: "health=" with 5 stores 5
    // in the field "health", metamethods included, and returns an empty Variant. With any other
    // number of arguments the full name, "=" included, is looked up as a method.
    if (arguments.Size() == 1 && !method.IsEmpty() && method[method.Size() - 1] == u8'=')
    {
        context.PushVariant(arguments[0]);
        const int status = context.Assign(-2, method.SubStr(0, method.Size() - 1));
        if (status != luavm::kStatusOk)
        {
            context.ReportTopOfStack(ScriptErrorKind::Runtime, method);
            luavm::Pop(L, 1);
            return ErrorCode::Unknown;
        }
        luavm::Pop(L, 1);
        return Variant();
    }
    if (context.Lookup(-1, method) != luavm::kStatusOk)
    {
        context.ReportTopOfStack(ScriptErrorKind::Runtime, method);
        luavm::Pop(L, 1);
        return ErrorCode::Unknown;
    }
    if (luavm::TypeAt(L, -1) != luavm::ValueType::Function)
    {
        luavm::Pop(L, 2);
        return ErrorCode::NotFound;
    }
    // The stack now holds the instance, the function and the instance again. The copy becomes the
    // first argument, which is why the count below adds 2, and the lower one stays until the final
    // pop.
    luavm::PushValue(L, -2); // self
    for (const Variant& argument : arguments)
        context.PushVariant(argument);
    const int status = context.RunCallable(int(arguments.Size()) + 2);
    if (status == luavm::kStatusBreak)
    {
        luavm::Pop(L, 2); // the text and the instance
        return ErrorCode::Internal;
    }
    if (status != luavm::kStatusOk)
    {
        context.ReportTopOfStack(ScriptErrorKind::Runtime, method);
        luavm::Pop(L, 1);
        return ErrorCode::Unknown;
    }
    Variant result = context.ToVariant(-1);
    // Removes the result and the instance pushed at the start.
    luavm::Pop(L, 2);
    return result;
}

Result<Variant, ErrorCode> LuauScriptObject::GetProperty(StringView name)
{
    lua_State* L = m_context->State();
    luavm::PushReference(L, m_reference);
    // The raw read sees only what the table itself holds: inherited fields are not found, and no
    // script code runs, so no call scope is needed. Functions are reported as NotFound, just like
    // absent fields; they are reached through Invoke.
    luavm::RawGetField(L, -1, name);
    const luavm::ValueType type = luavm::TypeAt(L, -1);
    if (type == luavm::ValueType::Nil || type == luavm::ValueType::Function)
    {
        luavm::Pop(L, 2);
        return ErrorCode::NotFound;
    }
    Variant value = m_context->ToVariant(-1);
    luavm::Pop(L, 2);
    return value;
}

} // namespace foundation::script
