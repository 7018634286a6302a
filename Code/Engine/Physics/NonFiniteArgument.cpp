/*
 * Tests the floats handed to a physics call and, at the first NaN or infinity, logs a Warning and
 * fails the script call with a fixed text picked by argument name. A true result tells the caller
 * to return without using the values.
 */
#include "Engine/Physics/NonFiniteArgument.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Script/ScriptContext.h"

#include <cmath>
#include <cstring>

namespace engine::physics {

namespace {

// A script fault is a static text, so each argument a physics call can refuse has its own.
const char* FaultNaming(const char8_t* argument) noexcept
{
    // An argument new to the physics calls needs a row here to be named in its fault; without one
    // the script gets the general text at the end, while the log still has the name.
    static const struct
    {
        const char* argument;
        const char* fault;
    } kFaults[] = {
        {"velocityX", "InvalidArgument: velocityX is not finite"},
        {"velocityZ", "InvalidArgument: velocityZ is not finite"},
        {"velocity", "InvalidArgument: velocity is not finite"},
        {"speed", "InvalidArgument: speed is not finite"},
        {"position", "InvalidArgument: position is not finite"},
        {"gravity", "InvalidArgument: gravity is not finite"},
        {"impulse", "InvalidArgument: impulse is not finite"},
    };
    // argument must be non-null and null-terminated, as strcmp reads it to its end.
    const char* name = reinterpret_cast<const char*>(argument);
    for (const auto& entry : kFaults)
        if (std::strcmp(entry.argument, name) == 0)
            return entry.fault;
    return "InvalidArgument: an argument is not finite";
}

} // namespace

bool RefuseNonFinite(const char8_t* call, const char8_t* argument, std::initializer_list<float> values) noexcept
{
    // Stops at the first bad value, so {NaN, inf} gives one Warning and one fault; an empty list
    // returns false.
    for (const float v : values)
        if (!std::isfinite(v))
        {
            foundation::core::Logf(foundation::core::LogLevel::Warning, u8"Physics", u8"{}: {} is not finite; ignored",
                                   call, argument);
            foundation::script::FailScriptCall(FaultNaming(argument));
            return true;
        }
    return false;
}

} // namespace engine::physics
