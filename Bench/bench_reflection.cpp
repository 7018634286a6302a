// Cost of reaching an object through its type record against the direct C++ access: a property
// read and write, and a method call with two arguments. Cases pair up as Reflected/<Case> and
// Direct/<Case>.
#include "Foundation/Core/Reflection/Reflection.h"

#include <benchmark/benchmark.h>

using namespace foundation::core;

namespace {

struct Body
{
    float mass = 1.0f;
    float Scaled(float factor, int times) const { return mass * factor * static_cast<float>(times); }
};

TypeInfo const& BodyType()
{
    // The builder runs once, on the first call, and later calls skip it. It has to stand before
    // the return, which fetches the record through TypeOf instead of through s_type. Registration
    // order fixes the indices: mass is properties[0] and Scaled is methods[0], as the cases below
    // assume.
    static const TypeData s_type = TypeBuilder<Body>("Body", "rtti::bench")
                                       .Property<&Body::mass>("mass")
                                       .Method<&Body::Scaled>("Scaled", {"factor", "times"})
                                       .BuildInPlace();
    return TypeOf<Body>();
}

} // namespace

static void Direct_PropertyGet(benchmark::State& state)
{
    Body body;
    // The pointer is volatile, not the Body, so every iteration reloads the address and the
    // compiler can't fold the read into the known 1.0f.
    Body* volatile target = &body;
    for (auto _ : state)
    {
        float value = target->mass;
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(Direct_PropertyGet)->Name("Direct/PropertyGet");

static void Reflected_PropertyGet(benchmark::State& state)
{
    Body body;
    PropertyInfo const& mass = BodyType().properties[0];
    Instance self = Instance::From(&body);
    for (auto _ : state)
    {
        Variant value = mass.get(self);
        // The cast must match the registered member's type, float here; Data() is untyped, so
        // changing mass means changing this line too.
        float read = *static_cast<float const*>(value.Data());
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(Reflected_PropertyGet)->Name("Reflected/PropertyGet");

static void Direct_PropertySet(benchmark::State& state)
{
    Body body;
    Body* volatile target = &body;
    float value = 2.0f;
    for (auto _ : state)
    {
        // Makes the value opaque, so the store below can't become a constant; ClobberMemory then
        // keeps that store from being dropped as dead.
        benchmark::DoNotOptimize(value);
        target->mass = value;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Direct_PropertySet)->Name("Direct/PropertySet");

static void Reflected_PropertySet(benchmark::State& state)
{
    Body body;
    PropertyInfo const& mass = BodyType().properties[0];
    Instance self = Instance::From(&body);
    // Boxed once outside the loop, so the timing covers the set call and not the making of its
    // argument.
    Variant value = Variant::From(2.0f);
    for (auto _ : state)
    {
        Status status = mass.set(self, value);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Reflected_PropertySet)->Name("Reflected/PropertySet");

static void Direct_MethodCall2(benchmark::State& state)
{
    Body body;
    Body* volatile target = &body;
    float factor = 1.5f;
    int times = 3;
    for (auto _ : state)
    {
        // With both arguments opaque, 1.0 x 1.5 x 3 = 4.5 can't be computed at compile time.
        benchmark::DoNotOptimize(factor);
        benchmark::DoNotOptimize(times);
        float result = target->Scaled(factor, times);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(Direct_MethodCall2)->Name("Direct/MethodCall2");

static void Reflected_MethodCall2(benchmark::State& state)
{
    Body body;
    MethodInfo const& scaled = BodyType().methods[0];
    Instance self = Instance::From(&body);
    // Order and types follow Scaled's parameters: a float factor, then an int times.
    Variant args[] = {Variant::From(1.5f), Variant::From(3)};
    for (auto _ : state)
    {
        Result<Variant> result = scaled.invoke(self, Span<Variant const>(args, 2));
        float value = *static_cast<float const*>(result.Value().Data());
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(Reflected_MethodCall2)->Name("Reflected/MethodCall2");

BENCHMARK_MAIN();
