// AngelScriptDebugger: the AngelScript backend's script debugger. Line breakpoints by section and
// line, a break request, continue, step into and step over, the call stack, a frame's locals and
// captured objects' properties, with every state change told to one listener.
//
// Calls the contexts run (AngelScriptContext::ExecuteCall) while a debugger is active are armed: the
// entry's line callback also offers every line to the debugger, and a stop suspends the engine
// context, which the debugger then holds (with the call's arguments) until a resume. The held call
// has already answered Internal to its caller; what it returns after the resume, or raises, is
// discarded. While one call is held, other calls run freely, even through breakpoints. Calls that
// start or resume coroutines, run delegates or construct script objects are not armed.
//
// Ownership: made by AngelScriptManager::CreateDebugger on the manager's allocator and owned by the
// caller; it is the manager's active debugger until it goes. A held call keeps its script context
// alive. Threads: the scripting thread.
#pragma once

#include "Foundation/Script/ScriptDebugObjects.h"
#include "Foundation/ScriptAngelScript/AngelScriptManager.h"

namespace AngelScript {
class asIScriptContext;
}

namespace foundation::script {

class AngelScriptContext;

class AngelScriptDebugger final : public IScriptDebugger
{
public:
    enum class StepMode : uint8_t
    {
        Continue = 0,
        StepInto = 1,
        StepOver = 2,
    };

    explicit AngelScriptDebugger(AngelScriptManager& manager);
    ~AngelScriptDebugger() override;
    AngelScriptDebugger(const AngelScriptDebugger&) = delete;
    AngelScriptDebugger& operator=(const AngelScriptDebugger&) = delete;

    // A breakpoint matches a section name exactly (no path normalisation).
    void SetBreakpoint(StringView file, int32_t line) override;
    void RemoveBreakpoint(StringView file, int32_t line) override;
    void Break() override { m_breakRequested = true; }
    void Continue() override { Resume(StepMode::Continue); }
    void StepInto() override { Resume(StepMode::StepInto); }
    void StepOver() override { Resume(StepMode::StepOver); }
    Array<ScriptStackFrame> CaptureStackFrames() override;
    Array<ScriptVariable> CaptureLocals(uint32_t frame) override;
    Array<ScriptVariable> CaptureObject(uint64_t handle) override;
    void SetListener(IScriptDebuggerListener* listener) override { m_listener = listener; }

    void Resume(StepMode mode);
    bool IsPaused() const noexcept { return m_paused; }
    bool IsBreakpoint(const char* file, int32_t line) const noexcept;
    // The capture table: a new id for a copy of the value; the value of an id, or null.
    uint64_t StoreObject(Variant const& value) { return m_objects.Store(value); }
    Variant* FindObject(uint64_t id) noexcept { return m_objects.Find(id); }
    // The line callback's body.
    void OnLine(AngelScript::asIScriptContext* context);
    // Marks a call's engine context as armed, with `owner` current when it is resumed.
    void ArmOn(AngelScript::asIScriptContext* context, IScriptContext* owner);
    // When `context` is the one stopped: holds it, with the call's argument storage, and tells the
    // listener; false (the storage stays the caller's) otherwise.
    bool Adopt(AngelScript::asIScriptContext* context, core::UniquePtr<AngelScriptCallSlots>& arguments);

private:
    void FireState(ScriptDebuggerState state);
    void FireStop();
    // Ends the held call: the engine context goes back to the engine, the arguments are freed.
    void ReleaseHeld(AngelScript::asIScriptContext* context);
    void DescribeValue(ScriptVariable& variable, Variant const& value);
    static void DescribeThunk(void* self, ScriptVariable& variable, Variant const& value);

    AngelScriptManager* m_manager;
    IScriptDebuggerListener* m_listener = nullptr;
    IScriptContext* m_ownerContext = nullptr;
    AngelScript::asIScriptContext* m_heldContext = nullptr;
    core::RefPtr<IScriptContext> m_heldOwner;
    core::UniquePtr<AngelScriptCallSlots> m_heldArguments;
    ScriptBreakpoints m_breakpoints;
    ScriptCapturedObjects m_objects;
    uint32_t m_stopReason = 0;
    StepMode m_stepMode = StepMode::Continue;
    int32_t m_stepLine = -1;
    int m_stepDepth = 0;
    int32_t m_skipLine = -1;
    int m_skipDepth = 0;
    bool m_paused = false;
    bool m_stepping = false;
    bool m_breakRequested = false;
};

// The line callback armed calls forward to; `debugger` is the AngelScriptDebugger.
void DebuggerLineCallback(AngelScript::asIScriptContext* context, void* debugger);
// The debugger an engine context was armed with, or null.
AngelScriptDebugger* ArmedDebugger(AngelScript::asIScriptContext* context) noexcept;
void ArmDebugger(AngelScriptDebugger& debugger, AngelScript::asIScriptContext* context, IScriptContext* owner);
// Forgets the arming of a call that ended (the context returns to the engine's pool).
void DisarmDebugger(AngelScript::asIScriptContext* context) noexcept;
bool AdoptDebuggerSuspension(AngelScriptDebugger& debugger, AngelScript::asIScriptContext* context,
                             core::UniquePtr<AngelScriptCallSlots>& arguments);
// "null", a quoted text, "true"/"false", a number, else the type's name ("object" without one).
String DebugValueText(Variant const& value);

} // namespace foundation::script
