#include "Foundation/Core/Time/FixedStepper.h"
#include "Foundation/Core/Time/Time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace foundation::core;

TEST(TimeConversionTest, TicksToNanosecondsAtAnyFrequency)
{
    struct Case
    {
        uint64_t from, to, frequency;
        int64_t expected;
    };
    const Case cases[] = {
        {100, 250, 1000000000ull, 150},
        {250, 100, 1000000000ull, -150},
        {0, 3, 3, 1000000000},                // one second at 3 Hz
        {0, 1, 3, 333333333},                 // truncated, not rounded
        {7, 7, 1000, 0},
        {0, 5, 0, 0},                         // no frequency, no time
        {0, 10, 1000, 10000000},              // milliseconds
        {1000, 0, 1000, -1000000000},
        // 100 years of nanosecond ticks: the whole-second split keeps the product in range.
        {0, 3155760000000000000ull, 1000000000ull, 3155760000000000000ll},
        // A 10 GHz clock over 500 years: d * 1e9 alone would overflow 64 bits.
        {0, 157788000000000000ull, 10000000000ull, 15778800000000000ll},
        // Spans beyond what signed nanoseconds can hold saturate instead of wrapping.
        {0, UINT64_MAX, 1000000000ull, INT64_MAX},
        {UINT64_MAX, 0, 1000000000ull, INT64_MIN},
        {0, UINT64_MAX, 1, INT64_MAX},
        {9223372036854775808ull, 0, 1000000000ull, INT64_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::TicksToNanoseconds(c.from, c.to, c.frequency), c.expected)
            << c.from << " -> " << c.to << " at " << c.frequency;
}

TEST(TimeConversionTest, NanosecondsToTicksAtAnyFrequency)
{
    EXPECT_EQ(detail::NanosecondsToTicks(1500000000ull, 1000000000ull), 1500000000ull);
    EXPECT_EQ(detail::NanosecondsToTicks(1500000000ull, 1000ull), 1500ull);
    EXPECT_EQ(detail::NanosecondsToTicks(1000000000ull, 3ull), 3ull);
    EXPECT_EQ(detail::NanosecondsToTicks(999999999ull, 3ull), 2ull);
    EXPECT_EQ(detail::NanosecondsToTicks(0, 1000ull), 0ull);
    EXPECT_EQ(detail::NanosecondsToTicks(3155760000000000000ull, 1000000000ull), 3155760000000000000ull);
    EXPECT_EQ(detail::Magnitude(std::numeric_limits<int64_t>::min()), 9223372036854775808ull);
}

TEST(TimePointTest, DifferencesAreSignedAndInvertible)
{
    TimePoint a = TimePoint::Now();
    TimePoint b = a + Duration(1234567);
    Duration backwards = a - b;
    EXPECT_EQ(backwards.Nanoseconds(), -1234567);
    EXPECT_EQ((b - a).Nanoseconds(), 1234567);
    EXPECT_EQ(b + backwards, a);
    EXPECT_EQ(a - backwards, b);
    EXPECT_EQ(a + Duration(), a);
    EXPECT_DOUBLE_EQ(Duration(2500000000).Seconds(), 2.5);

    TimePoint later = TimePoint::Now();
    EXPECT_GE((later - a).Nanoseconds(), 0); // the clock is monotonic
}

TEST(StopwatchTest, AccumulatesOverRunningPeriodsOnly)
{
    Stopwatch watch;
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(watch.Elapsed(), Duration());
    watch.Stop(); // stopping a stopped watch changes nothing
    EXPECT_EQ(watch.Elapsed(), Duration());

    watch.Start();
    TimePoint start = TimePoint::Now();
    while (TimePoint::Now() - start < Duration(200000))
    {
    }
    watch.Start(); // already running: the period keeps its original start
    watch.Stop();
    Duration first = watch.Elapsed();
    EXPECT_GE(first, Duration(200000));
    EXPECT_EQ(watch.Elapsed(), first); // a stopped watch reports its accumulated time exactly

    watch.Start();
    EXPECT_TRUE(watch.IsRunning());
    EXPECT_GE(watch.Elapsed(), first);
    watch.Stop();
    EXPECT_GE(watch.Elapsed(), first);

    watch.Reset();
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(watch.Elapsed(), Duration());

    Stopwatch fresh = Stopwatch::StartNew();
    EXPECT_TRUE(fresh.IsRunning());
    EXPECT_LT(fresh.Elapsed(), first + Duration(1000000000));
    watch.Restart();
    EXPECT_TRUE(watch.IsRunning());
    EXPECT_LT(watch.Elapsed(), Duration(1000000000));
}

TEST(FixedStepperTest, StepsAndCarriesTheRemainder)
{
    struct Case
    {
        const char* name;
        float step;
        uint32_t maxSteps;
        float frames[3];
        uint32_t steps[3];
        float alpha; // after the last frame
    };
    const Case cases[] = {
        {"long frame capped, extra steps dropped", 0.25f, 4, {1.6f, 0.0f, 0.0f}, {4, 0, 0}, 0.4f},
        {"short frames accumulate", 0.25f, 4, {0.2f, 0.2f, 0.0f}, {0, 1, 0}, 0.6f},
        {"negative frame adds and removes nothing", 0.25f, 4, {0.2f, -5.0f, 0.1f}, {0, 0, 1}, 0.2f},
        {"zero step clears", 0.0f, 4, {1.0f, 2.0f, 0.5f}, {0, 0, 0}, 0.0f},
        {"negative step clears", -1.0f, 4, {1.0f, 2.0f, 0.5f}, {0, 0, 0}, 0.0f},
        {"maximum of zero consumes everything", 0.5f, 0, {1.2f, 0.4f, 0.0f}, {0, 0, 0}, 0.2f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FixedStepper stepper(c.step, c.maxSteps);
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(stepper.Advance(c.frames[f]), c.steps[f]) << "frame " << f;
        EXPECT_NEAR(stepper.Alpha(), c.alpha, 1e-5f);
    }
}

TEST(FixedStepperTest, HugeOrInfiniteFrameTimesReturnPromptly)
{
    // A stall of days against a 1/60 s step: subtracting the step from such an accumulator no
    // longer changes it in float, so counting by subtraction alone would never end.
    // The same with no practical maximum: the count must not be found by subtracting step by step.
    const float frames[] = {1.0e9f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max()};
    const uint32_t maxima[] = {4u, std::numeric_limits<uint32_t>::max()};
    for (uint32_t maxSteps : maxima)
    {
        for (float frame : frames)
        {
            FixedStepper stepper(1.0f / 60.0f, maxSteps);
            EXPECT_EQ(stepper.Advance(frame), maxSteps) << frame << " max " << maxSteps;
            EXPECT_GE(stepper.Alpha(), 0.0f);
            EXPECT_LT(stepper.Alpha(), 1.0f);
            EXPECT_EQ(stepper.Advance(1.0f / 60.0f), 1u); // the next frame steps normally
        }
    }
    // Beyond the exactly counted range the count is still right when it is below the maximum.
    FixedStepper large(0.5f, 1000000);
    EXPECT_EQ(large.Advance(100000.25f), 200000u);
    EXPECT_NEAR(large.Alpha(), 0.5f, 1e-3f);
    FixedStepper stepper(0.25f, 4);
    EXPECT_EQ(stepper.Advance(std::numeric_limits<float>::quiet_NaN()), 0u);
    EXPECT_EQ(stepper.Advance(0.25f), 1u);
}
