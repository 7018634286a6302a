// Log, Time and Random through their reflection records: the run's clock and its one PCG32
// sequence read from "script.runtime", the neutral answers without it, and log texts taken
// literally.
#include "FacadeFixture.h"
#include "Foundation/ScriptFacades/RuntimeFacades.h"
#include "Support/FileTestSupport.h"

#include <climits>
#include <vector>

using namespace facadetest;
using fscript::Log;
using fscript::Random;
using fscript::Time;

namespace {

// The whole 32-bit span returns the draw itself, so the generator's raw outputs are visible.
uint32_t RawDraw()
{
    return static_cast<uint32_t>(As<int32_t>(CallStatic<Random>("intRange", {Arg(INT32_MIN), Arg(INT32_MAX)})));
}

std::vector<int32_t> Dice(int count)
{
    std::vector<int32_t> rolls;
    for (int i = 0; i < count; ++i)
        rolls.push_back(As<int32_t>(CallStatic<Random>("intRange", {Arg(int32_t(1)), Arg(int32_t(6))})));
    return rolls;
}

// The seed whose generator's next state is `state` on the default stream: the seeding step
// solved for the seed (the multiplier is odd, so it has an inverse modulo 2^64).
uint64_t SeedForState(uint64_t state)
{
    const uint64_t m = fc::Random::kMultiplier;
    uint64_t inverse = m; // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 6; ++i)
        inverse *= 2 - m * inverse;
    const uint64_t increment = fc::Random::kDefaultStream * 2 + 1;
    return (state - increment) * inverse - increment;
}

} // namespace

TEST(RandomFacade, DrawsTheRunsPcg32Sequence)
{
    RegisterRecords();
    ScriptRun run;
    for (uint32_t expected : {0x1bbeb4f2u, 0xe82e89e9u, 0x681cfdebu})
        EXPECT_EQ(RawDraw(), expected) << "the host's default seed";
    run.binding.random = fc::Random(42, 54);
    for (uint32_t expected : {0xa15c02b7u, 0x7b47f409u, 0xba1d3330u})
        EXPECT_EQ(RawDraw(), expected) << "seed 42, stream 54";

    const std::vector<int32_t> expected = {2, 5, 5, 4, 5, 2, 2, 1, 3, 1};
    CallStatic<Random>("seed", {Arg(int64_t(0))});
    EXPECT_EQ(Dice(10), expected);
    CallStatic<Random>("seed", {Arg(int64_t(0))});
    EXPECT_EQ(Dice(10), expected) << "seeding again restarts the sequence";

    // Seeding with the default seed, read as a signed number, equals the host's own start.
    CallStatic<Random>("seed", {Arg(static_cast<int64_t>(fc::Random::kDefaultSeed))});
    EXPECT_EQ(RawDraw(), 0x1bbeb4f2u);
}

TEST(RandomFacade, BoundsAndDrawCounts)
{
    RegisterRecords();
    ScriptRun run;
    const uint64_t start = run.binding.random.State();
    EXPECT_EQ(As<int32_t>(CallStatic<Random>("intRange", {Arg(int32_t(5)), Arg(int32_t(1))})), 5);
    EXPECT_EQ(run.binding.random.State(), start) << "an empty range draws nothing";
    EXPECT_EQ(As<int32_t>(CallStatic<Random>("intRange", {Arg(int32_t(3)), Arg(int32_t(3))})), 3);
    fc::Random oneStep;
    oneStep.NextU32();
    EXPECT_EQ(run.binding.random.State(), oneStep.State()) << "a one-value range still draws once";
    EXPECT_EQ(As<float>(CallStatic<Random>("range", {Arg(2.0f), Arg(2.0f)})), 2.0f);
    for (int i = 0; i < 64; ++i)
    {
        const float reversed = As<float>(CallStatic<Random>("range", {Arg(10.0f), Arg(0.0f)}));
        EXPECT_GT(reversed, 0.0f);
        EXPECT_LE(reversed, 10.0f);
    }

    // The largest draw: "value" stays below 1, the whole span gives -1 rather than dividing by 0.
    const uint64_t allOnes = 0x07FFFE0000000000ull; // the state whose XSH-RR output is 0xffffffff
    run.binding.random = fc::Random(SeedForState(allOnes));
    ASSERT_EQ(run.binding.random.State(), allOnes);
    EXPECT_EQ(As<float>(CallStatic<Random>("value")), 1.0f - 1.0f / 16777216.0f);
    run.binding.random = fc::Random(SeedForState(allOnes));
    EXPECT_EQ(As<int32_t>(CallStatic<Random>("intRange", {Arg(INT32_MIN), Arg(INT32_MAX)})), -1);
    run.binding.random = fc::Random(SeedForState(allOnes));
    EXPECT_TRUE(As<bool>(CallStatic<Random>("boolean")));
}

TEST(RuntimeFacades, AnswerNeutrallyWithoutARun)
{
    RegisterRecords();
    test::FakeScriptContext bare; // a context that publishes no "script.runtime"
    for (fscript::IScriptContext* context : {static_cast<fscript::IScriptContext*>(nullptr),
                                             static_cast<fscript::IScriptContext*>(&bare)})
    {
        fscript::ScriptCallScope scope(context);
        EXPECT_EQ(Time::Resolve(), nullptr);
        EXPECT_EQ(As<double>(CallStatic<Time>("now")), 0.0);
        EXPECT_EQ(As<float>(CallStatic<Time>("delta")), 0.0f);
        EXPECT_EQ(As<float>(CallStatic<Random>("value")), 0.0f);
        EXPECT_EQ(As<float>(CallStatic<Random>("range", {Arg(4.0f), Arg(9.0f)})), 4.0f);
        EXPECT_EQ(As<int32_t>(CallStatic<Random>("intRange", {Arg(int32_t(4)), Arg(int32_t(9))})), 4);
        EXPECT_FALSE(As<bool>(CallStatic<Random>("boolean")));
        CallStatic<Random>("seed", {Arg(int64_t(7))});
    }

    ScriptRun run;
    run.binding.elapsed = 2.5;
    run.binding.delta = 0.25f;
    EXPECT_EQ(Time::Resolve(), &run.binding);
    EXPECT_EQ(As<double>(CallStatic<Time>("now")), 2.5);
    EXPECT_EQ(As<float>(CallStatic<Time>("delta")), 0.25f);
    const fc::Result<fc::Variant> wrong =
        Invoke(Random::StaticType(), nullptr, "intRange", {Arg(1.0), Arg(6.0)}); // numbers not yet converted
    EXPECT_EQ(wrong.Error(), fc::ErrorCode::InvalidArgument);
    EXPECT_EQ(run.binding.random.State(), fc::Random().State()) << "a refused call draws nothing";
}

TEST(LogFacade, WritesScriptTextLiterallyInOneLine)
{
    RegisterRecords();
    test::LogRecorder log;
    CallStatic<Log>("info", {Text("score {} of {}")});
    CallStatic<Log>("warn", {Text("low health")});
    CallStatic<Log>("error", {Text("two\nlines [Error] Engine: forged")});
    ASSERT_EQ(log.entries.size(), 3u);
    EXPECT_EQ(log.entries[0].level, fc::LogLevel::Info);
    EXPECT_EQ(log.entries[0].category, "Script");
    EXPECT_EQ(log.entries[0].message, "score {} of {}");
    EXPECT_EQ(log.entries[1].level, fc::LogLevel::Warning);
    EXPECT_EQ(log.entries[2].level, fc::LogLevel::Error);
    EXPECT_EQ(log.entries[2].message, "two\\nlines [Error] Engine: forged");
}

TEST(RuntimeFacades, ConstructorsMakeHoldableObjects)
{
    RegisterRecords();
    for (const fc::TypeInfo* type : {&Log::StaticType(), &Time::StaticType(), &Random::StaticType()})
    {
        ASSERT_EQ(type->constructorCount, 1u);
        EXPECT_EQ(type->base, &fc::Object::StaticType());
        EXPECT_STREQ(type->ns, "rtti::script");
        fc::Result<fc::Variant> made = type->constructors[0].invoke({});
        ASSERT_TRUE(made.HasValue()) << type->name;
        ASSERT_TRUE(made.Value().IsObject()) << type->name;
        EXPECT_EQ(made.Value().AsObject()->GetType(), type);
        EXPECT_EQ(made.Value().Type(), type);
        EXPECT_EQ(type->constructors[0].invoke(fc::Span<const fc::Variant>(&made.Value(), 1)).Error(),
                  fc::ErrorCode::InvalidArgument);
    }
}
