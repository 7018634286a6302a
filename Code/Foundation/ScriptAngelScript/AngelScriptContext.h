// AngelScriptContext: one loaded script of the AngelScript backend, a set of engine modules named
// "ctx{N}:{M}" (behaviour modules take the name they are given). Loading builds source (with the
// coroutine prelude as the section "__coroutine_support") or reads bytecode, runs the module's
// "main" when it has one, and makes it the module whose globals SetGlobal and GetGlobal reach.
// Modules do not share globals. AngelScriptObject is an instance of a script class,
// AngelScriptDelegate a script function held by the engine, AngelScriptScriptBlob the bytecode
// record a blob carries.
//
// Every entry into script code (main, a call, a method, a constructor, a delegate, a coroutine
// resume) runs with its context current, under the manager's instruction budget and with its
// allocations counted against the manager (AngelScriptManager::RunEntry). Compile errors and
// script exceptions reach the error handler as ScriptError records with section and line.
//
// Ownership: a context keeps its manager alive and owns its modules; an object keeps its context
// alive; a delegate keeps the manager, not its context: the context detaches it when it goes (it
// then answers Internal) and drops the coroutines started under it.
// Threads: the thread that drives scripts.
#pragma once

#include "Foundation/ScriptAngelScript/AngelScriptManager.h"

namespace AngelScript {
class asIScriptModule;
}

namespace foundation::script {

class AngelScriptDelegate;

// The serialized bytecode of one module: the key "bytecode" and the bytes.
class AngelScriptScriptBlob final : public IScriptBlob
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AngelScriptScriptBlob" in "rtti::script"; how LoadBlob tells its own blobs from another backend's.
    static core::TypeInfo const& StaticType() noexcept;

    Span<const uint8_t> Bytecode() const noexcept { return Span<const uint8_t>(m_bytecode.Data(), m_bytecode.Size()); }
    void SetBytecode(const uint8_t* bytes, uint64_t size);
    void Serialize(core::ISerializer& s) override;

private:
    Array<uint8_t> m_bytecode;
};

class AngelScriptContext final : public IScriptContext
{
public:
    AngelScriptContext(core::RefPtr<AngelScriptManager> manager, uint32_t number);
    ~AngelScriptContext() override;
    AngelScriptContext(const AngelScriptContext&) = delete;
    AngelScriptContext& operator=(const AngelScriptContext&) = delete;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AngelScriptContext" in "rtti::script"; how the backend tells its own contexts from others.
    static core::TypeInfo const& StaticType() noexcept;

    void SetErrorHandler(IScriptErrorHandler* handler) override { m_errorHandler = handler; }
    // A new module of one section `name`; InvalidArgument for compile errors, Internal when a
    // global initialiser or "main" raised.
    core::Status Load(StringView source, StringView name) override;
    // Bytecode classes each as their own module first, then one module `moduleName` of the
    // others' sources; a class whose bytecode is refused builds from its source when it has one. After a successful build the previous behaviour module is discarded (the
    // library keeps its code while objects of it live), so scene loads do not pile modules up.
    core::Status LoadBehaviorModule(Span<const BehaviorModuleClass> classes, StringView moduleName) override;
    // An AngelScriptScriptBlob's bytecode as a new module; InvalidArgument, with a Compile report,
    // for other blobs, for bytes that are no sound envelope for this engine's bound surface and for
    // envelopes this process did not make (AngelScriptBlob.h says why).
    core::Status LoadBlob(IScriptBlob& blob) override;
    // One serialized blob record; refusals are reported under `name` (the class's source name).
    core::Status LoadClassBytecode(Span<const uint8_t> bytes, StringView name = u8"bytecode");
    void SetGlobal(StringView name, const Variant& value) override;
    Variant GetGlobal(StringView name) override;
    bool HasFunction(StringView name) const override;
    // Modules from the last loaded back; the first of `argCount` parameters (-1: any), else the
    // first of the name; null when none.
    AngelScript::asIScriptFunction* FindFunction(StringView name, int argCount) const;
    // NotFound unless a function of that name takes exactly the given number of arguments.
    Result<Variant, ErrorCode> Call(StringView function, Span<const Variant> arguments) override;
    core::RefPtr<ScriptObject> CreateInstance(StringView className, Span<const Variant> arguments) override;
    // Runs `function` (on `object` when not null); Internal for exceptions (reported), budgets
    // and suspensions outside coroutines.
    Result<Variant, ErrorCode> ExecuteCall(AngelScript::asIScriptFunction* function, void* object,
                                           Span<const Variant> arguments);

    // A Runtime report of the exception `engineContext` holds: its section, line and text.
    void ReportException(AngelScript::asIScriptContext* engineContext);
    void ReportError(ScriptErrorKind kind, StringView section, int32_t line, StringView message);
    IScriptErrorHandler* ErrorHandler() const noexcept { return m_errorHandler; }

    void TrackDelegate(AngelScriptDelegate* delegate) { m_delegates.PushBack(delegate); }
    void UntrackDelegate(AngelScriptDelegate* delegate);
    AngelScriptManager* Manager() const noexcept { return m_manager.Get(); }
    StringView Name() const noexcept { return m_name.GetView(); }
    Span<AngelScript::asIScriptModule* const> Modules() const noexcept
    {
        return Span<AngelScript::asIScriptModule* const>(m_modules.Data(), m_modules.Size());
    }

private:
    String NextModuleName();
    core::Status BuildModule(String const& moduleName, Span<const StringView> sectionNames,
                             Span<const StringView> sources, AngelScript::asIScriptModule** built);
    // Global initialisers, then the module joins the context and its "main" runs.
    core::Status FinishModule(AngelScript::asIScriptModule* module);
    core::Status InitialiseGlobals(AngelScript::asIScriptModule* module);
    void ForgetModule(AngelScript::asIScriptModule* module);
    core::Status LoadEnvelopedBytecode(Span<const uint8_t> bytes, StringView name);
    core::Status RefuseBytecode(StringView name, const char* why);

    core::RefPtr<AngelScriptManager> m_manager;
    IScriptErrorHandler* m_errorHandler = nullptr;
    String m_name;
    uint32_t m_moduleCounter = 0;
    Array<AngelScript::asIScriptModule*> m_modules;
    AngelScript::asIScriptModule* m_mainModule = nullptr;
    AngelScript::asIScriptModule* m_behaviorModule = nullptr;
    Array<AngelScriptDelegate*> m_delegates;
};

class AngelScriptObject final : public ScriptObject
{
public:
    // Takes over one engine reference to `instance`.
    AngelScriptObject(core::RefPtr<AngelScriptContext> context, AngelScript::asIScriptObject* instance) noexcept
        : m_context(static_cast<core::RefPtr<AngelScriptContext>&&>(context)), m_instance(instance)
    {
    }
    ~AngelScriptObject() override;
    AngelScriptObject(const AngelScriptObject&) = delete;
    AngelScriptObject& operator=(const AngelScriptObject&) = delete;

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AngelScriptObject" in "rtti::script".
    static core::TypeInfo const& StaticType() noexcept;

    // "name=" with one argument writes the member; otherwise the method of that name and arity.
    Result<Variant, ErrorCode> Invoke(StringView method, Span<const Variant> arguments) override;
    Result<Variant, ErrorCode> GetProperty(StringView name) override;
    // Writes the first member of that name; false when there is none or the value does not fit.
    bool SetMemberField(StringView name, Variant const& value);
    AngelScript::asIScriptObject* ScriptInstance() const noexcept { return m_instance; }

private:
    core::RefPtr<AngelScriptContext> m_context;
    AngelScript::asIScriptObject* m_instance;
};

class AngelScriptDelegate final : public IScriptDelegate
{
public:
    // Takes a reference to `function`; the context is not kept alive.
    AngelScriptDelegate(core::RefPtr<AngelScriptManager> manager, AngelScriptContext* context,
                        AngelScript::asIScriptFunction* function) noexcept;
    ~AngelScriptDelegate() override;
    AngelScriptDelegate(const AngelScriptDelegate&) = delete;
    AngelScriptDelegate& operator=(const AngelScriptDelegate&) = delete;

    // Internal once detached, and when the function raised (reported to its context).
    Result<Variant, ErrorCode> Invoke(Span<const Variant> arguments) override;
    void Detach() noexcept { m_context = nullptr; }
    AngelScript::asIScriptFunction* Function() const noexcept { return m_function; }

private:
    core::RefPtr<AngelScriptManager> m_manager;
    AngelScriptContext* m_context;
    AngelScript::asIScriptFunction* m_function;
};

} // namespace foundation::script
