// Input: the script-visible object through which game scripts read input actions and drive
// rumble. It holds nothing: each method finds the ActionRuntime the current script context
// publishes as "input.runtime" (a game instance's own runtime in its scripts, the input
// subsystem's elsewhere) and forwards to it; without a context or the service it does nothing and
// answers false, 0 or the zero vector.
//
// Threads: main thread, from script code.
#pragma once

#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Input/ActionRuntime.h"

namespace engine::input {

using foundation::core::String;
using foundation::input::ActionRuntime;

class Input final : public foundation::core::Object
{
public:
    foundation::core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Input" in "rtti::engine::input", base Object, constructible without arguments.
    static foundation::core::TypeInfo const& StaticType() noexcept;

    // The current context's "input.runtime", or null.
    static ActionRuntime* Resolve() noexcept;

    static bool isDown(const String& action);
    static bool wasPressed(const String& action);
    static bool wasReleased(const String& action);
    static float value(const String& action);
    static float valueX(const String& action);
    static float valueY(const String& action);
    static foundation::core::Float2 value2D(const String& action);
    static void pushSet(const String& name);
    static void popSet();
    static void enableSet(const String& name, bool enabled);
    // Gamepad 0.
    static void rumble(float low, float high, float seconds);
    static void rumbleGamepad(int32_t gamepad, float low, float high, float seconds);
    static void stopRumble();
};

// The Input type in the run-time domain of the global registry, and "Input" as a global facade.
void RegisterInputScriptFacade();

} // namespace engine::input
