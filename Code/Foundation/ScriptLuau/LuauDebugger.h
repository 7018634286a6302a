// LuauDebugger: the Luau backend's script debugger. Line breakpoints, a break request, continue,
// step into and step over, the call stack, a frame's locals and captured objects' properties, with
// state changes told to one listener.
//
// While a debugger exists every context's state carries its step callback, and every execution the
// backend starts on a thread (calls, instance creation, object methods, coroutines) is
// single-stepped. A stop breaks the thread: the resumer gets the break status and the thread stays
// held until Continue or a step resumes it. A held call has already failed for its engine caller
// ("suspended"); what runs after the resume is discarded. A held coroutine stays listed and is
// skipped by the scheduler until then. Only one execution is held at a time; while one is, nothing
// else stops. Chunk loads, delegate calls and wait predicates run on the main state and never stop.
//
// Ownership: made by LuauScriptManager::CreateDebugger on the manager's allocator and owned by the
// caller; it is the manager's active debugger until it goes. Threads: the manager's thread.
#pragma once

#include "Foundation/Script/ScriptDebugObjects.h"
#include "Foundation/ScriptLuau/LuauScript.h"

namespace foundation::script {

class LuauDebugger final : public IScriptDebugger
{
public:
    enum class StepMode : uint8_t
    {
        Continue = 0,
        StepInto = 1,
        StepOver = 2,
    };

    explicit LuauDebugger(LuauScriptManager& manager);
    ~LuauDebugger() override;
    LuauDebugger(const LuauDebugger&) = delete;
    LuauDebugger& operator=(const LuauDebugger&) = delete;

    // A breakpoint matches a chunk's name exactly (no path normalisation).
    void SetBreakpoint(StringView source, int32_t line) override;
    void RemoveBreakpoint(StringView source, int32_t line) override;
    void Break() override;
    void Continue() override { Resume(StepMode::Continue); }
    void StepInto() override { Resume(StepMode::StepInto); }
    void StepOver() override { Resume(StepMode::StepOver); }
    Array<ScriptStackFrame> CaptureStackFrames() override;
    Array<ScriptVariable> CaptureLocals(uint32_t frameIndex) override;
    Array<ScriptVariable> CaptureObject(uint64_t objectId) override;
    void SetListener(IScriptDebuggerListener* listener) override { m_listener = listener; }

    void Resume(StepMode mode);
    // The step callback's body: whether to break the thread before `line`.
    bool OnStep(lua_State* thread, int32_t line);
    // Takes a broken thread as the held execution and tells the listener. `reference` is a call
    // thread's pool reference (kNoReference for a coroutine).
    void OnBroke(LuauScriptContext* context, lua_State* thread, int reference = luavm::kNoReference);
    bool HasHeldThread() const noexcept { return m_heldThread != nullptr; }
    bool IsBreakpoint(StringView source, int32_t line) const noexcept;
    // The capture table: a new id for a copy of the value; the value of an id, or null.
    uint64_t StoreObject(Variant const& value) { return m_objects.Store(value); }
    Variant* FindObject(uint64_t id) noexcept { return m_objects.Find(id); }
    // Installs the step callback in a context's state (the constructor does it for live ones).
    void InstallIn(LuauScriptContext& context);
    // A context going away, or a coroutine record dropped: the held execution it had is forgotten
    // (its state frees the thread) and the listener told Finished, as nothing will resume it.
    void ForgetContext(LuauScriptContext* context);
    void ForgetThread(lua_State* thread);

private:
    void FireState(ScriptDebuggerState state);
    void Stop(lua_State* thread, int32_t line, uint32_t reason, bool& broke);
    void DescribeLuaValue(ScriptVariable& variable, lua_State* thread, int index);
    void DescribeVariant(ScriptVariable& variable, Variant const& value);
    static void DescribeThunk(void* self, ScriptVariable& variable, Variant const& value);

    LuauScriptManager* m_manager;
    IScriptDebuggerListener* m_listener = nullptr;
    ScriptBreakpoints m_breakpoints;
    lua_State* m_heldThread = nullptr;
    LuauScriptContext* m_heldContext = nullptr;
    int m_heldReference = luavm::kNoReference;
    bool m_breakRequested = false;
    bool m_stepping = false;
    StepMode m_stepMode = StepMode::Continue;
    int32_t m_stepLine = -1;
    int m_stepDepth = 0;
    int32_t m_lastLine = -1;
    int32_t m_skipLine = -1;
    int m_skipDepth = 0;
    bool m_pending = false;
    uint32_t m_pendingReason = 0;
    uint32_t m_stopReason = 0;
    ScriptCapturedObjects m_objects;
};

// The step callback every context's state carries while a debugger exists; `data` is the debugger.
bool DebugStepThunk(void* data, lua_State* thread, int line);

} // namespace foundation::script
