/*
 * Gives scripts their log, clock and random functions. Time and Random look up the run's binding
 * afresh on each call through the current script context and answer with a fixed neutral value
 * when there is none; Log needs no run and goes straight to the engine log. Each facade's
 * StaticType builds its record once through BuildFacadeRecord. All draws share the one generator
 * in the binding, so the order of calls across scripts decides which values they get.
 */
#include "Foundation/ScriptFacades/RuntimeFacades.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/ScriptFacades/ScriptRunBinding.h"

namespace foundation::script {

namespace {

constexpr const char* kNamespace = "rtti::script";
constexpr const char8_t* kCategory = u8"Script";

// Scripts that construct a facade get a fresh object they may hold; it carries nothing.
template <typename T>
core::Result<core::Variant> NewFacadeObject(core::Span<const core::Variant> args)
{
    if (args.Size() != 0)
        return core::ErrorCode::InvalidArgument;
    return core::Variant::From(core::RefPtr<T>(core::MakeRef<T>(core::DefaultAllocator())));
}

// One record per facade class: base Object, no properties, a constructor that makes an object.
template <typename T, typename Describe>
core::TypeData BuildFacadeRecord(const char* name, Describe&& describe)
{
    core::TypeBuilder<T> builder(name, kNamespace, core::Object::StaticType());
    describe(builder);
    core::TypeData data = builder.template Constructor<>().Build();
    // Constructor<>() has just added a constructor, so index 0 exists. Its invoke is replaced so
    // that scripts receive a reference-counted object made by NewFacadeObject<T>.
    data.constructors[0].invoke = &NewFacadeObject<T>;
    return data;
}

// Script text is outside input: escaped, it cannot end the line early or forge another.
void Write(core::LogLevel level, const core::String& message)
{
    core::Logf(level, kCategory, u8"{}", core::EscapeForLog(message.GetView()));
}

} // namespace

ScriptRunBinding* CurrentScriptRunBinding() noexcept
{
    IScriptContext* context = CurrentScriptContext();
    // The cast is unchecked: whoever publishes a service under this name must publish a
    // ScriptRunBinding. A null service stays null through the cast, so callers need to test only
    // the result.
    return context ? static_cast<ScriptRunBinding*>(context->GetService(kScriptRuntimeService)) : nullptr;
}

// --- Log -------------------------------------------------------------------------------------------

void Log::info(const core::String& message)
{
    Write(core::LogLevel::Info, message);
}

void Log::warn(const core::String& message)
{
    Write(core::LogLevel::Warning, message);
}

void Log::error(const core::String& message)
{
    Write(core::LogLevel::Error, message);
}

core::TypeInfo const& Log::StaticType() noexcept
{
    // The function-local static is built on the first call, concurrent first calls wait for it,
    // and it lives until the program exits, so the returned reference stays valid.
    static const core::TypeData s_type = BuildFacadeRecord<Log>("Log", [](core::TypeBuilder<Log>& b) {
        b.Method<&Log::info>("info").Method<&Log::warn>("warn").Method<&Log::error>("error");
    });
    return s_type.info;
}

// --- Time ------------------------------------------------------------------------------------------

ScriptRunBinding* Time::Resolve() noexcept
{
    return CurrentScriptRunBinding();
}

double Time::now()
{
    ScriptRunBinding* binding = Resolve();
    return binding ? binding->elapsed : 0.0;
}

float Time::delta()
{
    ScriptRunBinding* binding = Resolve();
    return binding ? binding->delta : 0.0f;
}

core::TypeInfo const& Time::StaticType() noexcept
{
    static const core::TypeData s_type = BuildFacadeRecord<Time>("Time", [](core::TypeBuilder<Time>& b) {
        b.Method<&Time::now>("now").Method<&Time::delta>("delta");
    });
    return s_type.info;
}

// --- Random ----------------------------------------------------------------------------------------

float Random::value()
{
    ScriptRunBinding* binding = CurrentScriptRunBinding();
    return binding ? binding->random.NextFloat() : 0.0f;
}

float Random::range(float a, float b)
{
    ScriptRunBinding* binding = CurrentScriptRunBinding();
    return binding ? binding->random.NextFloat(a, b) : a;
}

int32_t Random::intRange(int32_t a, int32_t b)
{
    // Without a run the answer is a, the same as for an empty range: intRange(5, 3) gives 5. Equal
    // bounds are not empty, so intRange(4, 4) goes on to NextInt.
    ScriptRunBinding* binding = CurrentScriptRunBinding();
    // Tested before the generator is reached: an empty range consumes no draw.
    if (!binding || b < a)
        return a;
    return binding->random.NextInt(a, b);
}

void Random::seed(int64_t value)
{
    // Replaces the whole generator, so later draws in this run follow the new seed whichever
    // script makes them. A negative seed wraps: -1 becomes 2^64 - 1. Without a run the seed is
    // dropped, not kept for a later one.
    if (ScriptRunBinding* binding = CurrentScriptRunBinding())
        binding->random = core::Random(static_cast<uint64_t>(value), core::Random::kDefaultStream);
}

bool Random::boolean()
{
    ScriptRunBinding* binding = CurrentScriptRunBinding();
    return binding && binding->random.NextBool();
}

core::TypeInfo const& Random::StaticType() noexcept
{
    static const core::TypeData s_type = BuildFacadeRecord<Random>("Random", [](core::TypeBuilder<Random>& b) {
        b.Method<&Random::value>("value")
            .Method<&Random::range>("range")
            .Method<&Random::intRange>("intRange")
            .Method<&Random::seed>("seed", {"seed"})
            .Method<&Random::boolean>("boolean");
    });
    return s_type.info;
}

} // namespace foundation::script
