/*
 * Gives scripts the run-level calls of a game: scene loading, exit, time and named events. Each
 * static method of Run looks up the binding through Resolve and forwards to the matching slot or
 * reads a plain field, answering a fixed fallback when there is nothing to ask. Events go out
 * through the bus pointer that the binding carries. RegisterRunScriptFacade makes the reflected
 * types known to the type registry and has to run before scripts can rely on them.
 */
#include "Engine/GameInstance/Run.h"

#include "Engine/Script/ScriptRunHost.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"

#include <mutex>

namespace engine::runtime {

using namespace foundation;

namespace {

constexpr const char* kNamespace = "rtti::engine::runtime";

bool IsZero(const core::Guid& guid) noexcept
{
    // A default-constructed Guid counts as no scene; both load calls then answer their failure
    // value without reaching the slot.
    return guid == core::Guid();
}

} // namespace

// --- RunEvents ------------------------------------------------------------------------------------------

void RunEvents::emit(const core::String& name) const
{
    // The empty payload matters on delivery: GameInstance::DispatchGameEvent then calls the
    // handler with no argument. A subscribed event "Score" so arrives as onScore().
    emit(name, core::Variant());
}

void RunEvents::emit(const core::String& name, const core::Variant& payload) const
{
    // Without a bus, as when events() is called outside a run, the event is silently dropped.
    if (m_bus)
        m_bus->Publish(core::StringHash(name.GetView()), payload);
}

core::TypeInfo const& RttiRegisterValue_RunEvents() noexcept
{
    // The casts choose between the two overloads of emit, which share one script name and differ
    // in their parameter count.
    static const core::TypeData s_type =
        core::TypeBuilder<RunEvents>("RunEvents", kNamespace)
            .Method<static_cast<void (RunEvents::*)(const core::String&) const>(&RunEvents::emit)>("emit")
            .Method<static_cast<void (RunEvents::*)(const core::String&, const core::Variant&) const>(
                &RunEvents::emit)>("emit", {"name", "payload"})
            .Constructor<>()
            .BuildInPlace();
    (void)s_type;
    return core::TypeOf<RunEvents>();
}

// --- Run ------------------------------------------------------------------------------------------------

core::TypeInfo const& Run::StaticType() noexcept
{
    // requestExit and requestExitWithCode are both registered as "requestExit", so scripts see one
    // name with an optional code.
    static const core::TypeData s_type =
        core::TypeBuilder<Run>("Run", kNamespace, core::Object::StaticType())
            .Attribute("scriptName", "run")
            .Method<&Run::events>("events")
            .Method<&Run::loadSceneAsync>("loadSceneAsync")
            .Method<&Run::loadProgress>("loadProgress")
            .Method<&Run::loadComplete>("loadComplete")
            .Method<&Run::loadFailed>("loadFailed")
            .Method<&Run::loadScene>("loadScene")
            .Method<&Run::sceneReady>("sceneReady")
            .Method<&Run::currentScene>("currentScene")
            .Method<&Run::requestExit>("requestExit")
            .Method<&Run::requestExitWithCode>("requestExit", {"code"})
            .Method<&Run::setTimeScale>("setTimeScale", {"scale"})
            .Method<&Run::timeScale>("timeScale")
            .Method<&Run::realDeltaTime>("realDeltaTime")
            .Method<&Run::realTime>("realTime")
            .Constructor<>()
            .Build();
    return s_type.info;
}

RunScriptBinding* Run::Resolve() noexcept
{
    // The lookup is repeated on each call, so the answer follows whichever script context is
    // current. The cast is unchecked: whatever is set as "run.runtime" must be a RunScriptBinding.
    foundation::script::IScriptContext* context = foundation::script::CurrentScriptContext();
    return context ? static_cast<RunScriptBinding*>(context->GetService(u8"run.runtime")) : nullptr;
}

RunEvents Run::events()
{
    RunScriptBinding* run = Resolve();
    return RunEvents(run ? run->events : nullptr);
}

int32_t Run::loadSceneAsync(const core::Guid& scene)
{
    RunScriptBinding* run = Resolve();
    // 0 is the answer when no load was started, since the slot is not called.
    return run && run->loadSceneAsync && !IsZero(scene) ? run->loadSceneAsync(scene) : 0;
}

double Run::loadProgress(int32_t id)
{
    RunScriptBinding* run = Resolve();
    // The fallbacks of loadProgress, loadComplete and loadFailed agree on a finished load without
    // failure (1.0, true, false), so a script polling without a binding stops waiting. With a
    // filled slot the id is passed on unchecked, 0 included.
    return run && run->loadProgress ? run->loadProgress(id) : 1.0;
}

bool Run::loadComplete(int32_t id)
{
    RunScriptBinding* run = Resolve();
    return run && run->loadComplete ? run->loadComplete(id) : true;
}

bool Run::loadFailed(int32_t id)
{
    RunScriptBinding* run = Resolve();
    return run && run->loadFailed ? run->loadFailed(id) : false;
}

bool Run::loadScene(const core::Guid& scene)
{
    RunScriptBinding* run = Resolve();
    return run && run->loadScene && !IsZero(scene) ? run->loadScene(scene) : false;
}

bool Run::sceneReady()
{
    RunScriptBinding* run = Resolve();
    // Unlike loadComplete this falls back to false, so without a binding no scene is ever reported
    // as ready.
    return run && run->sceneReady ? run->sceneReady() : false;
}

void Run::requestExit()
{
    requestExitWithCode(0);
}

void Run::requestExitWithCode(int32_t code)
{
    RunScriptBinding* run = Resolve();
    if (run && run->requestExit)
        run->requestExit(code);
}

void Run::setTimeScale(float scale)
{
    RunScriptBinding* run = Resolve();
    if (run && run->setTimeScale)
        run->setTimeScale(scale);
}

float Run::timeScale()
{
    RunScriptBinding* run = Resolve();
    // 1.0 is the neutral factor: time multiplied by it stays unchanged.
    return run && run->timeScale ? run->timeScale() : 1.0f;
}

float Run::realDeltaTime()
{
    RunScriptBinding* run = Resolve();
    // A plain field, not a slot. GameInstance::TickScript writes it and realTime before calling
    // the script's update, so update sees the current frame's values; while the debugger holds the
    // script, both keep their last ones.
    return run ? run->realDeltaTime : 0.0f;
}

foundation::script::Scene Run::currentScene()
{
    RunScriptBinding* run = Resolve();
    return run && run->currentScene ? foundation::script::Scene(run->currentScene()) : foundation::script::Scene();
}

double Run::realTime()
{
    RunScriptBinding* run = Resolve();
    return run ? run->realTime : 0.0;
}

void RegisterRunScriptFacade()
{
    static std::once_flag s_once;
    // Later calls do nothing, and a concurrent caller waits until the first registration has
    // finished. RunEvents is registered ahead of Run, whose events() returns it.
    std::call_once(s_once, [] {
        foundation::script::RegisterScriptFacadeReflection();
        core::TypeRegistry& types = core::GlobalTypeRegistry();
        types.Register(RttiRegisterValue_RunEvents(), core::kRuntimeTypeDomain);
        types.Register(Run::StaticType(), core::kRuntimeTypeDomain);
        foundation::script::RegisterExtraFacadeName(u8"run");
    });
}

} // namespace engine::runtime
