// Shared by the behaviour tests: a real scene with the script systems bound to one run host, script
// classes made the way the class factory makes them, and a native backend ("native") whose classes
// are C++ handlers, for handlers that change the scene while the tick runs.
#pragma once

#include "Engine/Script/ScriptComponent.h"
#include "Engine/Script/ScriptDomain.h"
#include "Engine/Script/ScriptRunHost.h"
#include "Engine/Script/ScriptSystems.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Script/ScriptBackendRegistry.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/ScriptResource/ScriptClass.h"
#include "Support/FakeScriptBackend.h"
#include "Support/FileTestSupport.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace behaviourtest {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fscript = foundation::script;
using engine::script::ScriptBehavior;
using engine::script::ScriptComponent;
using engine::script::ScriptComponentManager;
using engine::script::ScriptRunHost;
using engine::script::ScriptSceneSystem;

// The length comes from the std::string, not from a search for a terminator. The bytes are
// reinterpreted and not converted, so callers must already hold UTF-8.
inline core::String Text(const std::string& text)
{
    return core::String(core::StringView(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The handler list is taken as given and is not read out of `source`, so a test has to keep the
// two in step itself.
inline core::RefPtr<fscript::ScriptClass> MakeClass(const std::string& language, const std::string& name,
                                                    const std::string& source, std::vector<std::string> handlers,
                                                    bool usesCoroutines = false)
{
    fscript::ScriptClassSource cooked;
    cooked.language = Text(language);
    cooked.className = Text(name);
    // Language "luau" and name "Level" give the source name "Level.luau".
    cooked.sourceName = Text(name + "." + language);
    cooked.source = Text(source);
    for (const std::string& handler : handlers)
        cooked.handlers.PushBack(Text(handler));
    cooked.usesCoroutines = usesCoroutines;
    return fscript::ScriptClassFactory(core::DefaultAllocator()).Make(cooked);
}

// How many lines of that level, category and text the recorder holds.
inline int LogCount(const test::LogRecorder& log, core::LogLevel level, const std::string& category,
                    const std::string& text)
{
    // Each entry adds 1 or 0. All three fields must match exactly, so a message that merely
    // contains `text` adds nothing.
    int count = 0;
    for (const auto& entry : log.entries)
        count += entry.level == level && entry.category == category && entry.message == text;
    return count;
}

// One scene with the script systems, bound to `host`, started.
struct BehaviourScene
{
    // The managers must be added before the two lookups can find them, and the host is bound
    // before Start so that the scene never starts without one. Only the host's address is handed
    // over, so declare the host before this object.
    explicit BehaviourScene(ScriptRunHost& host, const char8_t* name = u8"behaviours")
        : scene(core::DefaultAllocator(), name)
    {
        engine::script::AddScriptSceneManagers(scene);
        system = scene.GetSystem<ScriptSceneSystem>();
        components = scene.GetSystem<ScriptComponentManager>();
        system->SetRunHost(&host);
        scene.Start();
    }
    // Stops the scene while its systems and the host still exist, so that stop handlers have
    // something to run on.
    ~BehaviourScene() { scene.Stop(); }

    // A new root entity with one behaviour of `cls` (directly held, no asset).
    fs::EntityHandle Add(const char8_t* name, const core::RefPtr<fscript::ScriptClass>& cls, float interval = 0.0f)
    {
        const fs::EntityHandle entity = scene.CreateEntity(name);
        Attach(entity, cls, interval);
        return entity;
    }
    // Reuses the entity's component if it has one, so a second call for the same entity adds a
    // second behaviour at index 1. The returned reference points into the component's array; don't
    // keep it across another Attach, which may move the elements.
    ScriptBehavior& Attach(fs::EntityHandle entity, const core::RefPtr<fscript::ScriptClass>& cls, float interval = 0.0f)
    {
        ScriptComponent* component = components->Get(entity);
        if (!component)
            component = components->Add(entity);
        ScriptBehavior behavior;
        behavior.script = foundation::resource::Ref<fscript::ScriptClass>(cls);
        behavior.updateInterval = interval;
        component->behaviors.PushBack(static_cast<ScriptBehavior&&>(behavior));
        return component->behaviors.Back();
    }
    // The entity must already have a script component and `index` must be within its behaviours,
    // because the lookup result is used directly. Index 0 is the first behaviour attached.
    ScriptBehavior& Behavior(fs::EntityHandle entity, uint64_t index = 0)
    {
        return components->Get(entity)->behaviors[index];
    }

    // Owns the two systems below, which are only borrowed pointers into it.
    fs::Scene scene;
    ScriptSceneSystem* system = nullptr;
    ScriptComponentManager* components = nullptr;
};

// --- the native backend ----------------------------------------------------------------------------

using NativeHandler = std::function<bool(fs::EntityHandle self, core::Span<const core::Variant> args)>;

// The one state that the manager, its contexts and its objects all refer to. They hold it by
// reference, so it has to outlive every one of them.
struct NativeScript
{
    // class name -> handler name -> handler; a handler answering false fails the call.
    std::map<std::string, std::map<std::string, NativeHandler>> classes;
    std::vector<std::string> modules; // names LoadBehaviorModule was given, in order
    std::vector<std::string> calls;   // "<class>.<handler> <entity name>"
    // While this is null, Invoke writes "?" in place of the entity name.
    fs::Scene* scene = nullptr;       // for the names in `calls`
    // debug.debuggable offers a debugger; its listener lands in debug.debugListener, through which
    // a handler can hold the run as a breakpoint would.
    test::FakeScript debug;
};

// An instance is just a class name and an entity. Its handlers are looked up on each call, so a
// change to the table in NativeScript also reaches instances that already exist.
class NativeObject final : public fscript::ScriptObject
{
public:
    NativeObject(NativeScript& script, std::string cls, fs::EntityHandle self)
        : m_script(script), m_class(std::move(cls)), m_self(self)
    {
    }
    core::Result<core::Variant, core::ErrorCode> Invoke(core::StringView method,
                                                        core::Span<const core::Variant> arguments) override
    {
        const std::string name = test::Std(method);
        // A name ending in '=' succeeds with an empty value before anything is recorded, so it
        // never shows up in `calls`. The empty check comes first because back() on an empty string
        // is undefined.
        if (!name.empty() && name.back() == '=')
            return core::Variant();
        const std::string owner = m_script.scene ? test::Std(m_script.scene->GetEntityName(m_self)) : "?";
        // Recorded before the lookup, so calls to a missing handler and calls that fail are listed
        // as well. Class "Mover", handler "onUpdate" and entity "box" give "Mover.onUpdate box".
        m_script.calls.push_back(m_class + "." + name + " " + owner);
        // If the class has been taken out of the table, this puts back an empty entry and the call
        // ends in NotFound.
        auto& handlers = m_script.classes[m_class];
        auto found = handlers.find(name);
        if (found == handlers.end())
            return core::ErrorCode::NotFound;
        // A copy: the handler may replace the table it lives in.
        const NativeHandler handler = found->second;
        // A handler that answers false gives Unknown, which keeps it apart from the NotFound of a
        // handler that does not exist.
        if (!handler(m_self, arguments))
            return core::ErrorCode::Unknown;
        return core::Variant();
    }
    core::Result<core::Variant, core::ErrorCode> GetProperty(core::StringView) override
    {
        return core::ErrorCode::NotFound;
    }

private:
    NativeScript& m_script;
    std::string m_class;
    fs::EntityHandle m_self;
};

// There is no script text to run here: loading succeeds whatever it is given, and the classes come
// from the table in NativeScript.
class NativeContext final : public fscript::IScriptContext
{
public:
    explicit NativeContext(NativeScript& script) : m_script(script) {}
    void SetErrorHandler(fscript::IScriptErrorHandler*) override {}
    core::Status Load(core::StringView, core::StringView) override { return core::Status(); }
    core::Status LoadBehaviorModule(core::Span<const fscript::BehaviorModuleClass>, core::StringView name) override
    {
        // Keeps only the module name; the class list is ignored. The order of the entries is the
        // order of loading.
        m_script.modules.push_back(test::Std(name));
        return core::Status();
    }
    void SetGlobal(core::StringView, const core::Variant&) override {}
    core::Variant GetGlobal(core::StringView) override { return core::Variant(); }
    bool HasFunction(core::StringView) const override { return false; }
    core::Result<core::Variant, core::ErrorCode> Call(core::StringView, core::Span<const core::Variant>) override
    {
        return core::ErrorCode::NotFound;
    }
    core::RefPtr<fscript::ScriptObject> CreateInstance(core::StringView className,
                                                       core::Span<const core::Variant> arguments) override
    {
        const std::string name = test::Std(className);
        // Uses count() and not operator[], which would create the class it was asked about. An
        // unknown class gives a null object.
        if (!m_script.classes.count(name))
            return core::RefPtr<fscript::ScriptObject>();
        // Stays a default handle unless there is exactly one argument and it is an Entity. The
        // type check has to precede the cast of the raw data.
        fs::EntityHandle self;
        if (arguments.Size() == 1 && arguments[0].Is<fscript::Entity>())
            self = static_cast<const fscript::Entity*>(arguments[0].Data())->handle;
        return core::RefPtr<fscript::ScriptObject>(
            core::MakeRef<NativeObject>(core::DefaultAllocator(), m_script, name, self));
    }

private:
    NativeScript& m_script;
};

class NativeManager final : public fscript::IScriptManager
{
public:
    explicit NativeManager(NativeScript& script) : m_script(script) {}
    void RegisterType(const core::TypeInfo&) override {}
    core::RefPtr<fscript::IScriptContext> CreateContext() override
    {
        // Each context shares the same NativeScript, so `calls` and `modules` keep growing across
        // contexts until a test clears them.
        return core::RefPtr<fscript::IScriptContext>(core::MakeRef<NativeContext>(core::DefaultAllocator(), m_script));
    }
    // Read from the flag at each query, so a test must set `debuggable` before the host asks.
    uint32_t Capabilities() const override { return m_script.debug.debuggable ? fscript::kScriptCapabilityDebugger : 0u; }
    core::UniquePtr<fscript::IScriptDebugger> CreateDebugger() override
    {
        // The pointer carries the allocator that made the object, so it is freed by the same one.
        return core::UniquePtr<fscript::IScriptDebugger>(core::DefaultAllocator().New<test::FakeDebugger>(m_script.debug),
                                                         &core::DefaultAllocator());
    }

private:
    NativeScript& m_script;
};

// Registers "native" for its lifetime.
class NativeBackend
{
public:
    explicit NativeBackend(NativeScript& script)
    {
        fscript::ScriptBackendDesc desc;
        desc.language = core::String(u8"native");
        desc.displayName = desc.language;
        desc.extensions.PushBack(core::String(u8"native"));
        // The factory is called after this constructor has returned, so it captures a plain
        // pointer by value. The NativeScript must still be alive at that time.
        NativeScript* target = &script;
        desc.factory = [target](core::IAllocator& allocator) {
            return core::RefPtr<fscript::IScriptManager>(core::MakeRef<NativeManager>(allocator, *target));
        };
        fscript::ScriptBackendRegistry::Get().Register(static_cast<fscript::ScriptBackendDesc&&>(desc));
    }
    ~NativeBackend() { fscript::ScriptBackendRegistry::Get().Unregister(u8"native"); }
    // A copy's destructor would unregister "native" while the first object still counts on it.
    NativeBackend(const NativeBackend&) = delete;
    NativeBackend& operator=(const NativeBackend&) = delete;
};

} // namespace behaviourtest
