// IScriptContext and ScriptObject: one loaded body of script code with its globals, its error
// handler and the named services through which engine code hands native objects to the facades a
// script calls; and the thread-local current context that tells a facade whose script is running.
//
// Facades read the current context (CurrentScriptContextSlot) and its services; when either is
// missing they do nothing and return their neutral value. Every entry of a backend from native
// code into script code runs inside a ScriptCallScope for the context concerned.
//
// Ownership: the service map owns its names, never the pointers; publishers keep the objects alive
// (or remove them) for the context's life.
// Threads: the creating thread; the current-context slot is per thread.
#pragma once

#include "Foundation/Core/Containers/HashMap.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Script/ScriptDelegate.h"

namespace foundation::script {

// One module's class as LoadBehaviorModule receives it; views valid during the call.
struct BehaviorModuleClass
{
    StringView sourceName;
    StringView source;
    Span<const uint8_t> bytecode; // loaded instead of compiling source when not empty
};

class ScriptObject : public core::Object
{
public:
    virtual Result<Variant, ErrorCode> Invoke(StringView method, Span<const Variant> arguments) = 0;
    // NotFound when the object has no such property.
    virtual Result<Variant, ErrorCode> GetProperty(StringView name) = 0;
};

class IScriptContext : public core::Object
{
public:
    ~IScriptContext() override = default;

    // Null removes the handler.
    virtual void SetErrorHandler(IScriptErrorHandler* handler) = 0;
    // Compiles and runs `source` as the chunk `chunkName`; errors go to the error handler.
    virtual core::Status Load(StringView source, StringView chunkName) = 0;
    // By default one chunk: every class's source followed by "\n", loaded under `moduleName`.
    virtual core::Status LoadBehaviorModule(Span<const BehaviorModuleClass> classes, StringView moduleName);
    virtual core::Status LoadBlob(IScriptBlob& blob)
    {
        (void)blob;
        return ErrorCode::NotSupported;
    }
    virtual void SetGlobal(StringView name, const Variant& value) = 0;
    // Empty when absent.
    virtual Variant GetGlobal(StringView name) = 0;
    virtual bool HasFunction(StringView name) const = 0;
    // NotFound when there is no such function; another code when the call raised.
    virtual Result<Variant, ErrorCode> Call(StringView function, Span<const Variant> arguments) = 0;
    // Null when no class of that name exists or construction failed.
    virtual core::RefPtr<ScriptObject> CreateInstance(StringView className, Span<const Variant> arguments) = 0;

    // Stores or replaces the pointer under `name` (the name is copied, compared byte for byte).
    void SetService(StringView name, void* service);
    // The pointer stored under `name`, or null.
    void* GetService(StringView name) const;

private:
    core::HashMap<String, void*> m_services;
};

namespace detail {
inline thread_local IScriptContext* t_currentScriptContext = nullptr;
// The calling thread's current-context slot (null outside script calls). Inline: every call
// between script and engine code reads it twice.
inline IScriptContext** CurrentScriptContextSlot() noexcept { return &t_currentScriptContext; }
} // namespace detail

// The context whose script runs on this thread now, or null.
inline IScriptContext* CurrentScriptContext() noexcept { return *detail::CurrentScriptContextSlot(); }

namespace detail {
inline thread_local const char* t_scriptCallFault = nullptr;
} // namespace detail

// A facade refuses a call as the calling script's own error (a value of a scene that is gone, an
// engine cap reached) by naming the fault here; the backend raises it in the script once the
// engine call has returned, so the script can catch it and nothing unwinds through engine code.
// `message` is a static text. Outside a script call nothing is recorded.
inline void FailScriptCall(const char* message) noexcept
{
    if (CurrentScriptContext())
        detail::t_scriptCallFault = message;
}
// The fault recorded since the last take, or null; taking clears it.
inline const char* TakeScriptCallFault() noexcept
{
    const char* fault = detail::t_scriptCallFault;
    detail::t_scriptCallFault = nullptr;
    return fault;
}

// Makes `context` current for its lifetime and restores the previous one after; scopes nest.
class ScriptCallScope
{
public:
    // The slot is looked up once: a scope lives on one thread.
    explicit ScriptCallScope(IScriptContext* context) noexcept
        : m_slot(detail::CurrentScriptContextSlot()), m_previous(*m_slot)
    {
        *m_slot = context;
    }
    ~ScriptCallScope() { *m_slot = m_previous; }
    ScriptCallScope(const ScriptCallScope&) = delete;
    ScriptCallScope& operator=(const ScriptCallScope&) = delete;

private:
    IScriptContext** m_slot;
    IScriptContext* m_previous;
};

} // namespace foundation::script
