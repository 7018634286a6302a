// The Luau script backend: LuauScriptManager (one backend instance: the bound types, the live
// contexts, the coroutines they started, the sandbox limits its contexts run under),
// LuauScriptContext (one sandboxed VM state holding one loaded body of script code),
// LuauScriptObject (an instance of a script class), LuauScriptDelegate (a script function held by
// the engine) and LuauScriptBlob (precompiled code in the engine's own envelope).
//
// Every source is lowered from Luau syntax first (LuauLowering.h), so error lines are the script's
// own. A blob never carries VM bytecode: it holds the lowered text in an envelope (magic, version,
// VM tag, text, checksum) that is checked before anything is parsed, and parsed in text mode.
// Script faults (errors, budgets, memory) come back as ScriptError reports and failed results; the
// context stays usable.
//
// Coroutines ("startCoroutine", "waitSeconds", "waitUntil") run only inside AdvanceCoroutines, once
// per frame; every resume, wait predicate and delegate call is an entry under the sandbox budgets.
//
// Ownership: a context keeps its manager alive, an object its context; a delegate does not keep its
// context: the context detaches it when it goes, and a detached delegate fails. Types are bound into a
// context when it is made; a reflected value in Luau is a userdata holding a copy of its Variant.
// Threads: the thread that made the manager.
#pragma once

#include "Foundation/Script/ScriptManager.h"
#include "Foundation/ScriptLuau/LuaVm.h"

namespace foundation::script {

class LuauScriptContext;
class LuauScriptDelegate;
class LuauDebugger;

// Registers "luau" ("Luau", extension "luau") with the backend registry.
void RegisterLuauScriptBackend();
core::RefPtr<IScriptManager> CreateLuauScriptManager(core::IAllocator& allocator);

// The line of a "<source>:<line>: <text>" message: the first ':' followed by digits that end in
// another ':'; -1 when there is none.
int32_t LuauErrorLine(StringView message) noexcept;

// The blob envelope: "ELSB", u16 version 1, the VM tag "LJ21", u32 text length, the script's text
// (checked to lower and parse when the blob was made, lowered again when it loads), u64 FNV-1a
// checksum of everything before it; little-endian.
Array<uint8_t> MakeLuauBlobEnvelope(StringView text);
// Null when the envelope is sound (`text` then views its text); otherwise why it is refused.
const char* ReadLuauBlobEnvelope(Span<const uint8_t> bytes, StringView& text) noexcept;

// The debug name of a binding closure ("reflected_method", "reflected_index", ...) from the
// binding's side table, or null for any other value; for the debugger.
const char* LuauBindingDebugName(lua_State* L, int index);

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

    // One script coroutine; `owner` is the identity of the owning table, which `ownerReference`
    // keeps alive so that no other table can take its address while the coroutine lives.
    struct Coroutine
    {
        LuauScriptContext* context = nullptr;
        lua_State* thread = nullptr;
        int threadReference = luavm::kNoReference;
        const void* owner = nullptr;
        int ownerReference = luavm::kNoReference;
        double wait = 0.0;
        int predicate = -1;
        bool started = false;
    };

    // What a resume status means: 0 finished, 1 yielded, 2 stopped by the debugger, 3 failed.
    static int ClassifyResume(int status) noexcept;

    void RegisterType(const core::TypeInfo& type) override;
    void FinalizeTypes() override;
    // Null when no VM state can be made.
    core::RefPtr<IScriptContext> CreateContext() override;
    void CollectGarbage() override;
    // Coroutines, the debugger (LuauDebugger) and bits 3 and 4.
    uint32_t Capabilities() const override { return 27; }
    void AdvanceCoroutines(double dt) override;
    // Drops the coroutines owned by `object`'s instance table; objects of other backends own none.
    void CancelCoroutinesFor(ScriptObject& object) override;
    Result<core::RefPtr<IScriptBlob>, ErrorCode> CompileToBlob(StringView source, StringView chunkName) override;
    core::RefPtr<IScriptBlob> CreateBlob() override;
    // A LuauDebugger (LuauDebugger.h) on the manager's allocator; it replaces an earlier one as the
    // active debugger.
    core::UniquePtr<IScriptDebugger> CreateDebugger() override;
    // The types CollectEmittableTypes chooses, each with its constructor entry, methods (the
    // operators among them also as metamethods) and properties down its base chain; for tools.
    Array<ScriptApiType> DescribeBoundApi() const override;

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
    // How many coroutines one context may hold at once unless the limit is set otherwise.
    static constexpr uint64_t kDefaultCoroutineLimit = 65536;
    // How many coroutines started during an advance pass run in it; the rest first run in the next.
    static constexpr uint64_t kCoroutinesRunPerPassOfTheirStart = 1024;

    // Appends the record (its context below its limit: MayStartCoroutine).
    void StartCoroutine(const Coroutine& coroutine);
    // Whether `context` holds fewer coroutines than the limit.
    bool MayStartCoroutine(const LuauScriptContext& context) const noexcept;
    void SetCoroutineLimit(uint64_t limit) noexcept { m_coroutineLimit = limit; }
    uint64_t CoroutineLimit() const noexcept { return m_coroutineLimit; }
    // Coroutines, in start order. Outside an advance pass every record is live; during one, a
    // dropped record stays in place with a null thread until the pass ends.
    Span<const Coroutine> Coroutines() const noexcept
    {
        return Span<const Coroutine>(m_coroutines.Data(), m_coroutines.Size());
    }
    // The coroutine running `thread`, or null; found in constant time. The pointer lasts until the
    // list changes.
    Coroutine* FindCoroutine(lua_State* thread) noexcept;
    // Resumes the coroutine; true when it is to be dropped (finished or failed). The record may
    // have moved meanwhile: look it up again by its thread.
    bool ResumeCoroutine(Coroutine& coroutine);
    // Acts on the status of a resume (a failure is reported with the source "coroutine"); true
    // when the coroutine is to be dropped.
    bool ContinueCoroutine(Coroutine& coroutine, int status);
    // The drop decision for a resume status, without acting on it.
    bool ProcessCoroutineResume(Coroutine& coroutine, int status) const noexcept;
    void DropCoroutineAt(uint64_t index);
    void DropCoroutinesOf(LuauScriptContext* context);

    void SetActiveDebugger(LuauDebugger* debugger) noexcept { m_debugger = debugger; }
    LuauDebugger* ActiveDebugger() const noexcept { return m_debugger; }

    // The budgets of contexts made afterwards.
    void SetSandboxLimits(const luavm::SandboxLimits& limits) noexcept { m_limits = limits; }
    const luavm::SandboxLimits& SandboxLimits() const noexcept { return m_limits; }

private:
    // Calls the coroutine's wait predicate: 1 truthy, 0 falsy, -1 failed.
    int TestPredicate(uint64_t index);
    // One record's step of an advance pass (records do not move during a pass).
    void AdvanceCoroutineAt(uint64_t index, double dt);
    // Resumes the coroutine at `index` and drops it when it ended.
    void ResumeCoroutineAt(uint64_t index);
    // Releases the record's references and leaves it in place with a null thread.
    void ReleaseCoroutineAt(uint64_t index);
    // Closes the gaps released records left, outside advance passes.
    void CompactCoroutines();

    Array<Coroutine> m_coroutines;
    core::HashMap<lua_State*, uint64_t> m_coroutineIndex;           // thread -> index in m_coroutines
    core::HashMap<const LuauScriptContext*, uint64_t> m_coroutineCounts; // live coroutines per context
    static constexpr uint64_t kNoRecord = ~uint64_t(0);
    uint64_t m_resuming = kNoRecord; // index of the coroutine being resumed
    uint64_t m_releasedCoroutines = 0;
    uint32_t m_advancing = 0; // advance passes under way
    uint64_t m_coroutineLimit = kDefaultCoroutineLimit;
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
    // kStatusBreak: the debugger holds the thread; a text is left, to be popped unreported. Only a
    // stoppable run stops for the debugger.
    int RunCallable(int count, bool stoppable = true);
    // A call thread the debugger held, back to the pool (reset) once its run ended.
    void ReturnCallThread(lua_State* thread, int reference) { ReleaseThread(PooledThread{thread, reference}); }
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

    // Values crossing into and out of the VM (LuauBindingValues.cpp), on `L`, the main state or one
    // of its threads. PushVariant pushes exactly one value: numbers, texts, vectors (Float3),
    // tables (a copy of a container) or a userdata holding a copy of the Variant. ToVariant never
    // fails (what does not convert is the empty Variant); functions become delegates.
    // ToVariantForParam converts for an expected type: tables to arrays of a container's elements,
    // numbers to the expected numeric kind (enumerations and 8-/16-bit integers of exactly their
    // type).
    void PushVariant(lua_State* L, const Variant& value);
    Variant ToVariant(lua_State* L, int index);
    Variant ToVariantForParam(lua_State* L, int index, core::TypeInfo const* expected);
    // The same on the main state.
    void PushVariant(const Variant& value) { PushVariant(m_state, value); }
    Variant ToVariant(int index) { return ToVariant(m_state, index); }

    // The bindings of the manager's registered types: enumeration tables, then the types
    // CollectEmittableTypes chooses (class table, methods table and metatable each). Run once, by
    // the constructor.
    void EmitRegisteredTypes();
    void EmitEnum(core::TypeInfo const& type);
    void EmitType(core::TypeInfo const& type);
    // The globals "startCoroutine", "waitSeconds" and "waitUntil".
    void InstallCoroutineApi();

    void TrackDelegate(LuauScriptDelegate* delegate) { m_delegates.PushBack(delegate); }
    void UntrackDelegate(LuauScriptDelegate* delegate);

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
    Array<LuauScriptDelegate*> m_delegates;
    bool m_tracked = false;
};

class LuauScriptDelegate final : public IScriptDelegate
{
public:
    LuauScriptDelegate(LuauScriptContext* context, lua_State* state, int reference) noexcept
        : m_context(context), m_state(state), m_reference(reference)
    {
    }
    ~LuauScriptDelegate() override;
    LuauScriptDelegate(const LuauScriptDelegate&) = delete;
    LuauScriptDelegate& operator=(const LuauScriptDelegate&) = delete;

    // Calls the function on the context's main state, so a function that yields fails. Internal
    // once detached; Unknown when the function fails (reported with the source "delegate").
    Result<Variant, ErrorCode> Invoke(Span<const Variant> arguments) override;
    // Forgets the context, the state and the reference; the context does it when it goes.
    void Detach() noexcept;
    bool IsAttached() const noexcept { return m_context && m_reference != -1; }

private:
    LuauScriptContext* m_context;
    lua_State* m_state;
    int m_reference;
};

class LuauScriptObject final : public ScriptObject
{
public:
    LuauScriptObject(core::RefPtr<LuauScriptContext> context, int reference) noexcept
        : m_context(static_cast<core::RefPtr<LuauScriptContext>&&>(context)), m_reference(reference)
    {
    }
    ~LuauScriptObject() override;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "LuauScriptObject" in "rtti::script"; how the manager tells its own objects from another backend's.
    static core::TypeInfo const& StaticType() noexcept;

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
