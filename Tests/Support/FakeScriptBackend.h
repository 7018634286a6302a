// A script backend without a language, registered in the backend registry for the life of a test:
// its contexts "run" a FakeScript that the test writes (whether loading compiles, whether a `Game`
// class exists, which methods it has and which of them raise) and record every call made into it.
// Failures reach the context's error handler the way a real backend reports them.
#pragma once

#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/RefCounted.h"
#include "Foundation/Script/ScriptBackendRegistry.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/Script/ScriptManager.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace test {


// Both the settings a test chooses and the record of what happened. The manager, contexts, game
// objects and debugger all hold a reference to this one object, so it must outlive them, and a
// change made mid-test affects the next call.
struct FakeScript
{
    bool compiles = true;
    std::string compileError; // reported as a Compile error when loading fails (empty: none)
    // When false, CreateInstance returns null even for "Game", although the attempt is still
    // recorded.
    bool hasGame = true;
    // Invoking a name outside this set gives NotFound, so a method listed in `raising` must be
    // here too before it can raise.
    std::set<std::string> methods = {"launch", "update", "exit"};
    std::map<std::string, std::string> raising; // method -> runtime error message
    // Decides only whether the manager reports the debugger capability; CreateDebugger does not
    // consult it.
    bool debuggable = false;

    // What happened, in order: "load <chunk>", "new Game", and each method called with its arguments
    // ("update 0.5", "onHit 7", "launch").
    std::vector<std::string> calls;
    // Arguments of the latest Invoke only, replaced on each call. They keep their types, which the
    // text in `calls` loses.
    std::vector<foundation::core::Variant> lastArguments;
    int contextsCreated = 0;
    int garbageCollections = 0;
    // Whatever was last passed to the debugger's SetListener, not owned, so a test can raise
    // debugger events on it directly.
    foundation::script::IScriptDebuggerListener* debugListener = nullptr;
    // Addresses of the registered types in call order; registering a type twice lists it twice.
    std::vector<const foundation::core::TypeInfo*> typesBound;
};

// Turns an argument into text for the call record. Floating values go through std::to_string,
// which writes six decimals, so 0.5f becomes "0.500000" while an int32_t 7 becomes "7". A type not
// tested here becomes "?", so check such arguments through lastArguments.
inline std::string DescribeArgument(const foundation::core::Variant& v)
{
    if (v.Is<float>())
        return std::to_string(*static_cast<const float*>(v.Data()));
    if (v.Is<double>())
        return std::to_string(*static_cast<const double*>(v.Data()));
    if (v.Is<int32_t>())
        return std::to_string(*static_cast<const int32_t*>(v.Data()));
    return "?";
}

// The instance behind a script's `Game` class. Invoke records the call first and then picks the
// outcome from the script's settings: NotFound, a reported runtime error, or an empty value.
class FakeGameObject final : public foundation::script::ScriptObject
{
public:
    // Takes the context's handler pointer by reference, so a handler set or cleared after this
    // object was created is still the one used. The context must therefore outlive the object.
    FakeGameObject(FakeScript& script, foundation::script::IScriptErrorHandler*& handler)
        : m_script(script), m_handler(handler)
    {
    }
    foundation::core::Result<foundation::core::Variant, foundation::core::ErrorCode> Invoke(
        foundation::core::StringView method, foundation::core::Span<const foundation::core::Variant> arguments) override
    {
        const std::string name(reinterpret_cast<const char*>(method.Data()), method.Size());
        std::string line = name;
        m_script.lastArguments.assign(arguments.begin(), arguments.end());
        for (const foundation::core::Variant& argument : arguments)
            line += " " + DescribeArgument(argument);
        // Recorded before the method is looked up, so calls to missing or raising methods appear
        // as well. Launch followed by update with 0.5f leaves "launch" and "update 0.500000".
        m_script.calls.push_back(line);
        if (!m_script.methods.count(name))
            return foundation::core::ErrorCode::NotFound;
        auto raised = m_script.raising.find(name);
        if (raised != m_script.raising.end())
        {
            // Without a handler nothing is reported, but the caller still gets the Unknown result
            // below.
            if (m_handler)
            {
                const std::string& text = raised->second;
                foundation::script::ScriptError error;
                error.kind = foundation::script::ScriptErrorKind::Runtime;
                error.source = foundation::core::StringView(u8"game.fake");
                error.line = 12;
                error.message = foundation::core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size());
                m_handler->OnError(error);
            }
            return foundation::core::ErrorCode::Unknown;
        }
        return foundation::core::Variant();
    }
    foundation::core::Result<foundation::core::Variant, foundation::core::ErrorCode> GetProperty(
        foundation::core::StringView name) override
    {
        // One fixed property for tests to read: "score" is the int32_t 42 and any other name is
        // NotFound. Reads are not added to `calls`.
        if (name == foundation::core::StringView(u8"score"))
            return foundation::core::Variant::From(int32_t(42));
        return foundation::core::ErrorCode::NotFound;
    }

private:
    FakeScript& m_script;
    foundation::script::IScriptErrorHandler*& m_handler;
};

// Loads chunks and creates the game object, with results taken from the shared script. It has no
// globals or free functions: SetGlobal drops its value, GetGlobal returns an empty one, and Call
// gives NotFound, in agreement with HasFunction.
class FakeBackendContext final : public foundation::script::IScriptContext
{
public:
    explicit FakeBackendContext(FakeScript& script) : m_script(script) {}

    void SetErrorHandler(foundation::script::IScriptErrorHandler* handler) override { m_handler = handler; }
    // The first argument is ignored because nothing is really compiled; success depends only on
    // `compiles`. The attempt is recorded either way, so a failed load still leaves its "load"
    // line.
    foundation::core::Status Load(foundation::core::StringView, foundation::core::StringView chunk) override
    {
        m_script.calls.push_back("load " + std::string(reinterpret_cast<const char*>(chunk.Data()), chunk.Size()));
        if (m_script.compiles)
            return foundation::core::Status();
        // An empty compileError makes the load fail silently, which lets a test tell the returned
        // status apart from the reported error.
        if (m_handler && !m_script.compileError.empty())
        {
            foundation::script::ScriptError error;
            error.kind = foundation::script::ScriptErrorKind::Compile;
            error.source = chunk;
            error.line = 3;
            error.message = foundation::core::StringView(
                reinterpret_cast<const char8_t*>(m_script.compileError.data()), m_script.compileError.size());
            m_handler->OnError(error);
        }
        return foundation::core::ErrorCode::InvalidArgument;
    }
    void SetGlobal(foundation::core::StringView, const foundation::core::Variant&) override {}
    foundation::core::Variant GetGlobal(foundation::core::StringView) override { return foundation::core::Variant(); }
    bool HasFunction(foundation::core::StringView) const override { return false; }
    foundation::core::Result<foundation::core::Variant, foundation::core::ErrorCode> Call(
        foundation::core::StringView, foundation::core::Span<const foundation::core::Variant>) override
    {
        return foundation::core::ErrorCode::NotFound;
    }
    // Only the exact name "Game" can succeed, and the constructor arguments are ignored. The "new"
    // line is written before the check, so a refused class is recorded as well.
    foundation::core::RefPtr<foundation::script::ScriptObject> CreateInstance(
        foundation::core::StringView className, foundation::core::Span<const foundation::core::Variant>) override
    {
        m_script.calls.push_back("new " +
                                 std::string(reinterpret_cast<const char*>(className.Data()), className.Size()));
        if (!m_script.hasGame || !(className == foundation::core::StringView(u8"Game")))
            return foundation::core::RefPtr<foundation::script::ScriptObject>();
        // Passes m_handler itself, not its present value, so the object follows later
        // SetErrorHandler calls.
        return foundation::core::RefPtr<foundation::script::ScriptObject>(
            foundation::core::MakeRef<FakeGameObject>(foundation::core::DefaultAllocator(), m_script, m_handler));
    }

private:
    FakeScript& m_script;
    foundation::script::IScriptErrorHandler* m_handler = nullptr;
};

// A debugger that never stops anything: breakpoints and stepping do nothing and the captures come
// back empty. Its one effect is to publish the listener through the script.
class FakeDebugger final : public foundation::script::IScriptDebugger
{
public:
    explicit FakeDebugger(FakeScript& script) : m_script(script) {}
    void SetBreakpoint(foundation::core::StringView, int32_t) override {}
    void RemoveBreakpoint(foundation::core::StringView, int32_t) override {}
    void Break() override {}
    void Continue() override {}
    void StepInto() override {}
    void StepOver() override {}
    foundation::core::Array<foundation::script::ScriptStackFrame> CaptureStackFrames() override { return {}; }
    foundation::core::Array<foundation::script::ScriptVariable> CaptureLocals(uint32_t) override { return {}; }
    foundation::core::Array<foundation::script::ScriptVariable> CaptureObject(uint64_t) override { return {}; }
    void SetListener(foundation::script::IScriptDebuggerListener* listener) override
    {
        m_script.debugListener = listener;
    }

private:
    FakeScript& m_script;
};

// Entry point the registered factory returns. It notes bound types, created contexts and
// collections in the shared script and hands that same script to each context and debugger, so
// several contexts write to one call list.
class FakeScriptManager final : public foundation::script::IScriptManager
{
public:
    explicit FakeScriptManager(FakeScript& script) : m_script(script) {}
    void RegisterType(const foundation::core::TypeInfo& type) override { m_script.typesBound.push_back(&type); }
    foundation::core::RefPtr<foundation::script::IScriptContext> CreateContext() override
    {
        ++m_script.contextsCreated;
        return foundation::core::RefPtr<foundation::script::IScriptContext>(
            foundation::core::MakeRef<FakeBackendContext>(foundation::core::DefaultAllocator(), m_script));
    }
    void CollectGarbage() override { ++m_script.garbageCollections; }
    uint32_t Capabilities() const override
    {
        // Read on each call, so changing `debuggable` takes effect on a manager that already
        // exists.
        return m_script.debuggable ? foundation::script::kScriptCapabilityDebugger : 0u;
    }
    foundation::core::UniquePtr<foundation::script::IScriptDebugger> CreateDebugger() override
    {
        foundation::core::IAllocator& allocator = foundation::core::DefaultAllocator();
        // The pointer is given the allocator that made the debugger, so that it can be released
        // through the same one.
        return foundation::core::UniquePtr<foundation::script::IScriptDebugger>(
            allocator.New<FakeDebugger>(m_script), &allocator);
    }

private:
    FakeScript& m_script;
};

// Registers the backend `language` with one extension for its lifetime.
class FakeBackendRegistration
{
public:
    // Keeps the `language` pointer, not a copy, and reads it again on destruction, so it must stay
    // valid until then; a string literal does. `script` must outlive the registration and every
    // manager made through it.
    FakeBackendRegistration(const char* language, const char* extension, FakeScript& script) : m_language(language)
    {
        foundation::script::ScriptBackendDesc desc;
        desc.language = foundation::core::String(reinterpret_cast<const char8_t*>(language));
        desc.displayName = desc.language;
        desc.extensions.PushBack(foundation::core::String(reinterpret_cast<const char8_t*>(extension)));
        FakeScript* target = &script;
        // Captures a pointer to the caller's script, so each manager the registry creates shares
        // that script instead of getting its own copy.
        desc.factory = [target](foundation::core::IAllocator& allocator) {
            return foundation::core::RefPtr<foundation::script::IScriptManager>(
                foundation::core::MakeRef<FakeScriptManager>(allocator, *target));
        };
        foundation::script::ScriptBackendRegistry::Get().Register(static_cast<foundation::script::ScriptBackendDesc&&>(desc));
    }
    ~FakeBackendRegistration()
    {
        // Removal goes by language name, so the backend does not stay registered for later tests.
        foundation::script::ScriptBackendRegistry::Get().Unregister(
            foundation::core::StringView(reinterpret_cast<const char8_t*>(m_language)));
    }
    FakeBackendRegistration(const FakeBackendRegistration&) = delete;
    FakeBackendRegistration& operator=(const FakeBackendRegistration&) = delete;

private:
    const char* m_language;
};

} // namespace test
