// The stateless facades of a run: Log writes to the engine log in category "Script", Time reads
// the run's clock and Random draws from the run's one PCG32 sequence. Time and Random find the run
// through the current script context's "script.runtime" (ScriptRunBinding) on every call; without
// one they answer neutrally (0, the lower bound, false) and draw nothing.
//
// The classes carry no fields: scripts may hold an instance, but every method is static.
// Threads: main thread; the generator has no lock.
#pragma once

#include "Foundation/Core/RTTI/TypeInfoImpl.h"
#include "Foundation/Core/Text/String.h"

#include <cstdint>

namespace foundation::script {

struct ScriptRunBinding;

class Log final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Log" in "rtti::script", base Object.
    static core::TypeInfo const& StaticType() noexcept;

    // The message is the one argument of a "{}" pattern, so braces in it are written as they are;
    // control characters are escaped, so a script cannot forge log lines.
    static void info(const core::String& message);
    static void warn(const core::String& message);
    static void error(const core::String& message);
};

class Time final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Time" in "rtti::script", base Object.
    static core::TypeInfo const& StaticType() noexcept;

    // The current run's binding, or null.
    static ScriptRunBinding* Resolve() noexcept;
    // Seconds of run time.
    static double now();
    // The last frame's step, seconds.
    static float delta();
};

class Random final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Random" in "rtti::script", base Object.
    static core::TypeInfo const& StaticType() noexcept;

    // [0, 1) in steps of 2^-24.
    static float value();
    // a + (b - a) x value(); the bounds are not ordered.
    static float range(float a, float b);
    // Inclusive; b < a gives a without a draw. Over the whole 32-bit span the draw itself is the
    // result.
    static int32_t intRange(int32_t a, int32_t b);
    // Restarts the sequence from `seed` (read as unsigned) on the default stream.
    static void seed(int64_t seed);
    static bool boolean();
};

} // namespace foundation::script
