/*
 * Gives scripts static calls onto the action runtime of the context they run in. The runtime is
 * looked up anew for each call and nothing is kept here: queries resolve the action name and read
 * its state, commands are passed straight on. Without a runtime a query answers a neutral value
 * and a command does nothing.
 */
#include "Engine/Input/InputFacade.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"

#include <mutex>

namespace engine::input {

using namespace foundation;

core::TypeInfo const& Input::StaticType() noexcept
{
    // Two methods share the script name "rumble" and are told apart by argument count: three
    // arguments drive gamepad 0, four name the gamepad first.
    static const core::TypeData s_type =
        core::TypeBuilder<Input>("Input", "rtti::engine::input", core::Object::StaticType())
            .Constructor<>()
            .Method<&Input::isDown>("isDown")
            .Method<&Input::wasPressed>("wasPressed")
            .Method<&Input::wasReleased>("wasReleased")
            .Method<&Input::value>("value")
            .Method<&Input::valueX>("valueX")
            .Method<&Input::valueY>("valueY")
            .Method<&Input::value2D>("value2D", {"action"})
            .Method<&Input::pushSet>("pushSet")
            .Method<&Input::popSet>("popSet")
            .Method<&Input::enableSet>("enableSet")
            .Method<&Input::rumble>("rumble", {"low", "high", "seconds"})
            .Method<&Input::rumbleGamepad>("rumble", {"gamepad", "low", "high", "seconds"})
            .Method<&Input::stopRumble>("stopRumble")
            .Build();
    return s_type.info;
}

ActionRuntime* Input::Resolve() noexcept
{
    script::IScriptContext* context = script::CurrentScriptContext();
    // The cast is unchecked, so the service provided as "input.runtime" has to be an ActionRuntime
    // pointer.
    return context ? static_cast<ActionRuntime*>(context->GetService(u8"input.runtime")) : nullptr;
}

namespace {

// The type of `neutral` alone fixes the return type, so callers pass 0.0f rather than 0 to get a
// float back.
template <typename R, typename F>
R WithRuntime(R neutral, F f)
{
    ActionRuntime* runtime = Input::Resolve();
    return runtime ? f(*runtime) : neutral;
}

} // namespace

bool Input::isDown(const String& a)
{
    // The resolved action is used at once and not stored, so a name always refers to the runtime
    // that is current at the call.
    return WithRuntime(false, [&](ActionRuntime& r) { return r.IsDown(r.Resolve(a)); });
}
bool Input::wasPressed(const String& a)
{
    return WithRuntime(false, [&](ActionRuntime& r) { return r.WasPressed(r.Resolve(a)); });
}
bool Input::wasReleased(const String& a)
{
    return WithRuntime(false, [&](ActionRuntime& r) { return r.WasReleased(r.Resolve(a)); });
}
float Input::value(const String& a)
{
    return WithRuntime(0.0f, [&](ActionRuntime& r) { return r.Value(r.Resolve(a)); });
}
float Input::valueX(const String& a) { return value(a); }
float Input::valueY(const String& a)
{
    return WithRuntime(0.0f, [&](ActionRuntime& r) { return r.Value2D(r.Resolve(a)).y; });
}
core::Float2 Input::value2D(const String& a)
{
    return WithRuntime(core::Float2(), [&](ActionRuntime& r) { return r.Value2D(r.Resolve(a)); });
}
void Input::pushSet(const String& name)
{
    if (ActionRuntime* r = Resolve())
        r->PushExclusiveSet(name);
}
void Input::popSet()
{
    if (ActionRuntime* r = Resolve())
        r->PopExclusiveSet();
}
void Input::enableSet(const String& name, bool enabled)
{
    if (ActionRuntime* r = Resolve())
        r->EnableSet(name, enabled);
}
void Input::rumble(float low, float high, float seconds) { rumbleGamepad(0, low, high, seconds); }
void Input::rumbleGamepad(int32_t gamepad, float low, float high, float seconds)
{
    if (ActionRuntime* r = Resolve())
        r->Rumble(gamepad, low, high, seconds);
}
void Input::stopRumble()
{
    if (ActionRuntime* r = Resolve())
        r->StopRumble();
}

void RegisterInputScriptFacade()
{
    static std::once_flag s_once;
    // The type is registered once per process, while the facade name below is handed over on every
    // call.
    std::call_once(s_once, [] { core::GlobalTypeRegistry().Register(Input::StaticType(), core::kRuntimeTypeDomain); });
    script::RegisterExtraFacadeName(u8"Input");
}

} // namespace engine::input
