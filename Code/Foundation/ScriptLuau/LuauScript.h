// The Luau script backend: LuauScriptManager (one backend instance: the bound types, the live
// contexts, the sandbox limits its contexts run under), LuauScriptContext (one sandboxed VM state
// holding one loaded body of script code), LuauScriptObject (an instance of a script class) and
// LuauScriptBlob (precompiled code in the engine's own envelope).
//
// Every source is lowered from Luau syntax first (LuauLowering.h), so error lines are the script's
// own. A blob never carries VM bytecode: it holds the lowered text in an envelope (magic, version,
// VM tag, text, checksum) that is checked before anything is parsed, and parsed in text mode.
// Script faults (errors, budgets, memory) come back as ScriptError reports and failed results; the
// context stays usable.
//
// Ownership: a context keeps its manager alive, an object its context. Types are bound into a
// context when it is made (the binding itself comes with the type bindings; none is made yet).
// Threads: the thread that made the manager.
#pragma once

#include "Foundation/Script/ScriptManager.h"
#include "Foundation/ScriptLuau/LuaVm.h"

namespace foundation::script {

class LuauScriptContext;
class LuauDebugger;

// Registers "luau" ("Luau", extension "luau") with the backend registry.
void RegisterLuauScriptBackend();
core::RefPtr<IScriptManager> CreateLuauScriptManager(core::IAllocator& allocator);

// The line of a "<source>:<line>: <text>" message: the first ':' followed by digits that end in
// another ':'; -1 when there is none.
int32_t LuauErrorLine(StringView message) noexcept;

// The blob envelope: "ELSB", u16 version 1, the VM tag "LJ21", u32 text length, the lowered text,
// u64 FNV-1a checksum of everything before it; little-endian.
Array<uint8_t> MakeLuauBlobEnvelope(StringView loweredText);
// Null when the envelope is sound (`text` then views its text); otherwise why it is refused.
const char* ReadLuauBlobEnvelope(Span<const uint8_t> bytes, StringView& text) noexcept;

class LuauScriptBlob final : public IScriptBlob
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "LuauScriptBlob" in "rtti::script"; how LoadBlob tells its own blobs from another backend's.
    static core::TypeInfo const& StaticType() noexcept;

    Span<const uint8_t> Bytecode() const noexcept { return Span<const uint8_t>(m_bytecode.Data(), m_bytecode.Size()); }
    void SetBytecode(const uint8_t* bytes, uint64_t size);
    // The key "bytecode" and the byte array, both directions.
    void Serialize(core::ISerializer& s) override;

private:
    Array<uint8_t> m_bytecode;
};

class LuauScriptManager final : public IScriptManager
{
public:
    LuauScriptManager() = default;
    ~LuauScriptManager() override;

    void RegisterType(const core::TypeInfo& type) override;
    void FinalizeTypes() override;
    // Null when no VM state can be made.
    core::RefPtr<IScriptContext> CreateContext() override;
    void CollectGarbage() override;
    // Bits 3 and 4; coroutines and the debugger are not offered yet.
    uint32_t Capabilities() const override { return 24; }
    Result<core::RefPtr<IScriptBlob>, ErrorCode> CompileToBlob(StringView source, StringView chunkName) override;
    core::RefPtr<IScriptBlob> CreateBlob() override;

    Span<core::TypeInfo const* const> RegisteredTypes() const noexcept
    {
        return Span<core::TypeInfo const* const>(m_types.Data(), m_types.Size());
    }
    Span<LuauScriptContext* const> Contexts() const noexcept
    {
        return Span<LuauScriptContext* const>(m_contexts.Data(), m_contexts.Size());
    }
    void TrackContext(LuauScriptContext* context);
    void UntrackContext(LuauScriptContext* context);
    void SetActiveDebugger(LuauDebugger* debugger) noexcept { m_debugger = debugger; }
    LuauDebugger* ActiveDebugger() const noexcept { return m_debugger; }

    // The budgets of contexts made afterwards.
    void SetSandboxLimits(const luavm::SandboxLimits& limits) noexcept { m_limits = limits; }
    const luavm::SandboxLimits& SandboxLimits() const noexcept { return m_limits; }

private:
    Array<core::TypeInfo const*> m_types;
    Array<LuauScriptContext*> m_contexts;
    LuauDebugger* m_debugger = nullptr;
    luavm::SandboxLimits m_limits;
};

class LuauScriptContext final : public IScriptContext
{
public:
    // State() is null when the VM state could not be made.
    explicit LuauScriptContext(core::RefPtr<LuauScriptManager> manager);
    ~LuauScriptContext() override;
    LuauScriptContext(const LuauScriptContext&) = delete;
    LuauScriptContext& operator=(const LuauScriptContext&) = delete;

    void SetErrorHandler(IScriptErrorHandler* handler) override { m_errorHandler = handler; }
    core::Status Load(StringView source, StringView chunkName) override;
    // Each class as its own chunk under its sourceName; the first failure stops.
    core::Status LoadBehaviorModule(Span<const BehaviorModuleClass> classes, StringView moduleName) override;
    core::Status LoadBlob(IScriptBlob& blob) override;
    void SetGlobal(StringView name, const Variant& value) override;
    Variant GetGlobal(StringView name) override;
    bool HasFunction(StringView name) const override;
    Result<Variant, ErrorCode> Call(StringView function, Span<const Variant> arguments) override;
    core::RefPtr<ScriptObject> CreateInstance(StringView className, Span<const Variant> arguments) override;

    lua_State* State() const noexcept { return m_state; }
    LuauScriptManager& Manager() const noexcept { return *m_manager; }

    // The `count` values on top of the main stack are a function and its arguments; runs them on a
    // pooled thread and leaves the first result (or nil) or the error value on the main stack.
    int RunCallable(int count);
    void ReportError(ScriptErrorKind kind, StringView source, StringView message);
    // Protected field reads and writes (metatables apply), each an entry into script code: the
    // table at `index` (0: the globals). Lookup pushes the value or the message; Assign pops the
    // value and pushes the message on failure.
    int Lookup(int index, StringView name) const;
    int Assign(int index, StringView name);
    // Reports the value on top of the main stack and pops it.
    void ReportTopOfStack(ScriptErrorKind kind, StringView source);
    // Lowers, parses and runs `source` as the chunk `name`.
    core::Status CompileAndRun(StringView source, StringView name);
    // Parses and runs lowered text as the chunk `name`.
    core::Status LoadCompiledChunk(StringView text, StringView name);
    // A serialized blob record (the key "bytecode" and its envelope).
    core::Status LoadSerializedBlobChunk(Span<const uint8_t> bytes, StringView name);

    // Values crossing into and out of the VM: nil, booleans, numbers, texts and enumerations here;
    // reflected values come with the type bindings.
    void PushVariant(const Variant& value);
    Variant ToVariant(int index);

    // Filled by the type bindings and the coroutine surface; nothing is installed yet.
    void EmitRegisteredTypes() {}
    void InstallCoroutineApi() {}

private:
    struct PooledThread
    {
        lua_State* thread = nullptr;
        int reference = luavm::kNoReference;
    };
    PooledThread AcquireThread();
    void ReleaseThread(PooledThread thread);
    core::Status RefuseBlob(StringView name, const char* why);

    core::RefPtr<LuauScriptManager> m_manager;
    lua_State* m_state = nullptr;
    IScriptErrorHandler* m_errorHandler = nullptr;
    Array<PooledThread> m_threadPool;
    bool m_tracked = false;
};

class LuauScriptObject final : public ScriptObject
{
public:
    LuauScriptObject(core::RefPtr<LuauScriptContext> context, int reference) noexcept
        : m_context(static_cast<core::RefPtr<LuauScriptContext>&&>(context)), m_reference(reference)
    {
    }
    ~LuauScriptObject() override;

    // "name=" with one argument assigns the field; otherwise calls the method with the instance.
    Result<Variant, ErrorCode> Invoke(StringView method, Span<const Variant> arguments) override;
    // Fields of the instance itself only; NotFound for nil and functions.
    Result<Variant, ErrorCode> GetProperty(StringView name) override;
    const void* TablePointer() const;

private:
    core::RefPtr<LuauScriptContext> m_context;
    int m_reference;
};

} // namespace foundation::script
