/*
 * Stops script calls at breakpoints, steps and break requests, and shows the stopped stack, its
 * locals and their properties. ArmOn writes the debugger and the script context into an engine
 * context's user data; OnLine then judges each line that context reports and suspends it when a
 * stop is due. Adopt takes over the suspended call with its arguments, and Resume runs it on until
 * it stops again or ends, when ReleaseHeld gives it up. The captures read the context in
 * m_heldContext, which also keeps a second call from stopping.
 */
#include "Foundation/ScriptAngelScript/AngelScriptDebugger.h"

#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/ScriptAngelScript/AngelScriptContext.h"
#include "Foundation/ScriptAngelScript/AngelScriptText.h"

#include <angelscript.h>

namespace foundation::script {

using namespace AngelScript;

namespace {

using angelscript_detail::ViewOfText;

// The user data slot an armed engine context names its debugger in.
constexpr asPWORD kArmedDebuggerSlot = 0x44424731; // "DBG1"
// And the script context its call runs under (nested calls may be armed under other ones).
constexpr asPWORD kArmedOwnerSlot = 0x44424732; // "DBG2"

String TextOfC(const char* text) { return String(ViewOfText(text)); }

} // namespace

// --- free functions --------------------------------------------------------------------------------

void DebuggerLineCallback(asIScriptContext* context, void* debugger)
{
    if (debugger)
        static_cast<AngelScriptDebugger*>(debugger)->OnLine(context);
}

AngelScriptDebugger* ArmedDebugger(asIScriptContext* context) noexcept
{
    return context ? static_cast<AngelScriptDebugger*>(context->GetUserData(kArmedDebuggerSlot)) : nullptr;
}

void DisarmDebugger(asIScriptContext* context) noexcept
{
    if (!context)
        return;
    // User data stays on the engine context after the call ends, so a slot left set would make the
    // context's next call look armed, with a debugger that may be gone.
    context->SetUserData(nullptr, kArmedDebuggerSlot);
    context->SetUserData(nullptr, kArmedOwnerSlot);
}

void ArmDebugger(AngelScriptDebugger& debugger, asIScriptContext* context, IScriptContext* owner)
{
    debugger.ArmOn(context, owner);
}

bool AdoptDebuggerSuspension(AngelScriptDebugger& debugger, asIScriptContext* context,
                             core::UniquePtr<AngelScriptCallSlots>& arguments)
{
    return debugger.Adopt(context, arguments);
}

String DebugValueText(Variant const& value)
{
    if (value.IsEmpty())
        return String(u8"null");
    if (value.Is<String>())
    {
        String text(u8"\"");
        text.Append(static_cast<const String*>(value.Data())->GetView());
        text.PushBack(u8'"');
        return text;
    }
    // Tested ahead of NumericOf, so a bool reads as true or false whatever NumericOf would make of
    // it.
    if (value.Is<bool>())
        return String(*static_cast<const bool*>(value.Data()) ? u8"true" : u8"false");
    bool numeric = false;
    // Numbers are shown through a double, which holds integers exactly up to 2^53 in magnitude.
    const double number = NumericOf(value, numeric);
    if (numeric)
        return core::Format(u8"{}", number);
    core::TypeInfo const* type = value.Type();
    return TextOfC(type && type->name ? type->name : "object");
}

core::UniquePtr<IScriptDebugger> AngelScriptManager::CreateDebugger()
{
    if (!m_engine)
        return core::UniquePtr<IScriptDebugger>();
    core::IAllocator& allocator = MemoryAllocator();
    AngelScriptDebugger* debugger = allocator.New<AngelScriptDebugger>(*this);
    // The pointer carries the allocator that must delete the debugger; a failed allocation gives
    // an empty pointer with no allocator.
    return core::UniquePtr<IScriptDebugger>(debugger, debugger ? &allocator : nullptr);
}

// --- life ----------------------------------------------------------------------------------------

AngelScriptDebugger::AngelScriptDebugger(AngelScriptManager& manager) : m_manager(&manager)
{
    m_manager->SetActiveDebugger(this);
}

// The manager must outlive the debugger: the held context is returned and the active place given
// up through the raw m_manager pointer.
AngelScriptDebugger::~AngelScriptDebugger()
{
    if (m_heldContext)
    {
        asIScriptContext* held = m_heldContext;
        m_heldContext = nullptr;
        m_paused = false;
        held->Abort();
        ReleaseHeld(held);
    }
    // A debugger made later has taken the active place over in its constructor, and must not lose
    // it when this one goes.
    if (m_manager->ActiveDebugger() == this)
        m_manager->SetActiveDebugger(nullptr);
    m_objects.Free();
    m_breakpoints.Free();
}

void AngelScriptDebugger::ReleaseHeld(asIScriptContext* context)
{
    // The callback and both slots are cleared while the context is still ours; after ReturnContext
    // it may no longer be touched.
    context->ClearLineCallback();
    DisarmDebugger(context);
    // A call that ran to its end or raised skips this. It catches a resumed call that was
    // suspended by something other than OnLine.
    if (context->GetState() == asEXECUTION_SUSPENDED)
        context->Abort();
    if (asIScriptEngine* engine = m_manager->Engine())
        engine->ReturnContext(context);
    // The arguments lived as long as the call could read them.
    m_heldArguments.Reset();
    m_heldOwner = nullptr;
}

// --- breakpoints -----------------------------------------------------------------------------------

void AngelScriptDebugger::SetBreakpoint(StringView file, int32_t line)
{
    m_breakpoints.Set(file, line);
}

void AngelScriptDebugger::RemoveBreakpoint(StringView file, int32_t line)
{
    m_breakpoints.Remove(file, line);
}

bool AngelScriptDebugger::IsBreakpoint(const char* file, int32_t line) const noexcept
{
    return m_breakpoints.Contains(ViewOfText(file), line);
}

// --- running ---------------------------------------------------------------------------------------

void AngelScriptDebugger::FireState(ScriptDebuggerState state)
{
    if (m_listener)
        m_listener->OnDebuggerStateChanged(state);
}

void AngelScriptDebugger::FireStop()
{
    // Reason 1 is a break request or a finished step, reason 0 a breakpoint, as OnLine sets them.
    FireState(m_stopReason == 1 ? ScriptDebuggerState::Paused : ScriptDebuggerState::BreakpointHit);
}

void AngelScriptDebugger::ArmOn(asIScriptContext* context, IScriptContext* owner)
{
    m_ownerContext = owner;
    // The entry's own line callback (the budget) forwards to the debugger the context names.
    context->SetUserData(this, kArmedDebuggerSlot);
    // Kept as a plain pointer without a reference; Adopt takes a reference once the call has
    // stopped.
    context->SetUserData(owner, kArmedOwnerSlot);
}

void AngelScriptDebugger::OnLine(asIScriptContext* context)
{
    if (m_heldContext)
        return; // one call is stopped at a time; the rest run freely
    const char* section = nullptr;
    const int32_t line = context->GetLineNumber(0, nullptr, &section);
    const int depth = int(context->GetCallstackSize());
    // The resumed statement reports its line again (and again after each call it makes returns):
    // that position is passed over once, until the line or the frame changes.
    bool atSkip = false;
    if (m_skipLine >= 0)
    {
        if (depth > m_skipDepth || line == m_skipLine)
            atSkip = line == m_skipLine && depth == m_skipDepth;
        else
            m_skipLine = -1;
    }
    int32_t reason = -1;
    // A break request wins over a step and a step over a breakpoint, so a line where a step ends
    // on a breakpoint is reported as a pause. The request is used up by the first line that sees
    // it.
    if (m_breakRequested)
    {
        m_breakRequested = false;
        reason = 1;
    }
    else if (m_stepping)
    {
        if ((depth <= m_stepDepth || m_stepMode == StepMode::StepInto) && (depth != m_stepDepth || line != m_stepLine))
            reason = 1;
    }
    // Breakpoints count during a step too, so stepping over a call still stops at one inside it.
    // The skip holds back breakpoints alone, not break requests or steps.
    if (reason < 0 && !atSkip && IsBreakpoint(section, line))
        reason = 0;
    if (reason < 0)
        return;
    m_skipLine = -1;
    // Suspend only asks: the engine stops after this callback returns. Recording the context now
    // is what lets Adopt recognise the suspension as the debugger's own.
    m_heldContext = context;
    m_stopReason = uint32_t(reason);
    m_stepping = false;
    context->Suspend();
}

bool AngelScriptDebugger::Adopt(asIScriptContext* context, core::UniquePtr<AngelScriptCallSlots>& arguments)
{
    if (!context || context != m_heldContext)
        return false;
    m_paused = true;
    m_heldArguments = static_cast<core::UniquePtr<AngelScriptCallSlots>&&>(arguments);
    // Read from the context's own slot, since m_ownerContext names the owner armed last, which a
    // nested call may have changed.
    m_heldOwner = core::RefPtr<IScriptContext>(static_cast<IScriptContext*>(context->GetUserData(kArmedOwnerSlot)));
    // Told last, so the listener finds the held call, its owner and its arguments in place.
    FireStop();
    return true;
}

void AngelScriptDebugger::Resume(StepMode mode)
{
    if (!m_heldContext)
        return;
    asIScriptContext* const context = m_heldContext;
    m_stepping = mode != StepMode::Continue;
    if (m_stepping)
    {
        m_stepMode = mode;
        m_stepDepth = int(context->GetCallstackSize());
        m_stepLine = context->GetLineNumber(0, nullptr, nullptr);
    }
    // The position is read before the call moves on, and for a plain continue as well; otherwise
    // the breakpoint it stands on would stop it again at once.
    m_skipLine = context->GetLineNumber(0, nullptr, nullptr);
    m_skipDepth = int(context->GetCallstackSize());
    m_paused = false;
    // Emptied before the run, because OnLine ignores every line while a context is held and the
    // call could not stop again.
    m_heldContext = nullptr;
    m_objects.Clear(true);
    FireState(ScriptDebuggerState::Running);

    // The owner stays alive through the run even if nothing else holds it.
    const core::RefPtr<IScriptContext> owner = m_heldOwner;
    m_ownerContext = owner.Get();
    const int outcome = m_manager->RunEntry(context, static_cast<AngelScriptContext*>(owner.Get()));
    // Both tests are needed: a suspension OnLine did not ask for leaves m_heldContext unset and
    // ends the call below. A new stop adopts nothing, as the arguments and owner were not given up
    // on resuming.
    if (outcome == asEXECUTION_SUSPENDED && m_heldContext == context)
    {
        m_paused = true;
        FireStop();
        return;
    }
    // Whatever the call returned or raised has nobody to go to now.
    ReleaseHeld(context);
    FireState(ScriptDebuggerState::Finished);
}

// --- inspection ------------------------------------------------------------------------------------

Array<ScriptStackFrame> AngelScriptDebugger::CaptureStackFrames()
{
    Array<ScriptStackFrame> frames;
    if (!m_heldContext)
        return frames;
    // Level 0 is the innermost call, and CaptureLocals takes the same numbering for its frame.
    const asUINT depth = m_heldContext->GetCallstackSize();
    for (asUINT level = 0; level < depth; ++level)
    {
        ScriptStackFrame frame;
        const char* section = nullptr;
        frame.line = m_heldContext->GetLineNumber(level, nullptr, &section);
        frame.source = TextOfC(section);
        asIScriptFunction* function = m_heldContext->GetFunction(level);
        frame.function = function ? TextOfC(function->GetDeclaration(true, false, false)) : String(u8"?");
        frames.PushBack(static_cast<ScriptStackFrame&&>(frame));
    }
    return frames;
}

Array<ScriptVariable> AngelScriptDebugger::CaptureLocals(uint32_t frame)
{
    Array<ScriptVariable> variables;
    if (!m_heldContext || frame >= m_heldContext->GetCallstackSize())
        return variables;
    const int count = m_heldContext->GetVarCount(frame);
    for (int i = 0; i < count; ++i)
    {
        const char* name = m_heldContext->GetVarName(asUINT(i), frame);
        // Variables of blocks not entered yet, or already left, hold nothing to show.
        if (!name || !*name || !m_heldContext->IsVarInScope(asUINT(i), frame))
            continue;
        ScriptVariable variable;
        variable.name = TextOfC(name);
        variable.typeText = TextOfC(m_heldContext->GetVarDeclaration(asUINT(i), frame, false));
        const int typeId = m_heldContext->GetVarTypeId(asUINT(i), frame);
        // An object variable not constructed yet has no address; it gets a placeholder text and no
        // object id.
        if (void* address = m_heldContext->GetAddressOfVar(asUINT(i), frame))
            DescribeValue(variable, m_manager->VariantFromTypedAddress(typeId, address));
        else
            variable.valueText = String(u8"<uninitialized>");
        variables.PushBack(static_cast<ScriptVariable&&>(variable));
    }
    return variables;
}

Array<ScriptVariable> AngelScriptDebugger::CaptureObject(uint64_t handle)
{
    Variant* stored = FindObject(handle);
    if (!stored)
        return Array<ScriptVariable>();
    // Nested objects are stored as the listing goes, which may move the table: list a copy.
    Variant value = *stored;
    return ListScriptProperties(value, &AngelScriptDebugger::DescribeThunk, this, &PrimitiveDeclName);
}

void AngelScriptDebugger::DescribeThunk(void* self, ScriptVariable& variable, Variant const& value)
{
    static_cast<AngelScriptDebugger*>(self)->DescribeValue(variable, value);
}

void AngelScriptDebugger::DescribeValue(ScriptVariable& variable, Variant const& value)
{
    // Only a copy is stored and its id handed out; the properties are listed when CaptureObject is
    // called with that id, so objects that refer to each other cause no endless descent here.
    if (HasScriptProperties(value) && !PrimitiveDeclName(value.Type()))
        variable.objectId = StoreObject(value);
    variable.valueText = DebugValueText(value);
}

} // namespace foundation::script
