// GPU pass timing: the queries the graph writes around each recorded pass, the capacity, and the
// report made from the resolved timestamps.
#include "GraphTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace foundation::rendergraph {
namespace {

using test::RecordingEncoder;

// Each timed pass uses two queries, so a capacity of 64 passes means 128 queries. Passes beyond
// the capacity must still run, only without timestamps.
TEST(GraphProfilerTest, SeventyPassesTimeTheFirstSixtyFour)
{
    test::LoggingDevice device;
    RenderGraph graph(core::DefaultAllocator(), &device);
    graph.EnableGpuProfiling();
    GraphProfiler* profiler = graph.GpuProfiler();
    ASSERT_NE(profiler, nullptr);
    EXPECT_EQ(profiler->Capacity(), 64);
    graph.EnableGpuProfiling(); // stays the same profiler
    EXPECT_EQ(graph.GpuProfiler(), profiler);

    graph.BeginFrame(0);
    const RGHandle b = graph.CreateTransientBuffer(u8"b", {64, rhi::BufferUsage::Storage});
    // The condition turns this pass off at execution, so it must take no timing slot. The counts
    // below are therefore 70 and not 71, and the first timestamp belongs to the first "even" pass.
    graph.AddComputePass(u8"skipped", [&](PassBuilder& p) { p.ReadBuffer(b).NeverCull().EnableIf([] { return false; }); });
    for (int i = 0; i < 70; ++i)
        graph.AddComputePass(i % 2 ? u8"odd" : u8"even", [&](PassBuilder& p) { p.ReadBuffer(b).NeverCull(); });
    RecordingEncoder encoder;
    ASSERT_EQ(graph.Execute(&encoder), 0);
    EXPECT_EQ(graph.LastProfiledPassCount(), 70u);
    EXPECT_EQ(graph.CpuPassRecords().Size(), 70u);
    // Counts calls that start with the prefix; rfind with position 0 only tries a match at the
    // start.
    const auto count = [&](const std::string& prefix) {
        return std::count_if(encoder.calls.begin(), encoder.calls.end(),
                             [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
    };
    // 64 passes with a begin and an end timestamp each give 128 writes, although the graph reports
    // 70 passes.
    EXPECT_EQ(count("WriteTimestamp:"), 128);
    // The last query index is 2 * 63 + 1 = 127, the end of the 64th pass.
    EXPECT_EQ(count("WriteTimestamp:127"), 1);
    // The whole query set is reset before anything else is recorded, since queries must be reset
    // before they are written again.
    EXPECT_EQ(encoder.calls.front(), "ResetQuerySet:0:128");
    EXPECT_EQ(count("ResolveQuerySet:0:128:0"), 1);
    // The timestamps sit inside the pass's label: label, begin, barriers, end, end label.
    const auto first = std::find(encoder.calls.begin(), encoder.calls.end(), "Label:even");
    ASSERT_NE(first, encoder.calls.end());
    EXPECT_EQ(*(first + 1), "WriteTimestamp:0");
    EXPECT_EQ(profiler->PassNames().Size(), 64u);

    core::String report;
    // More passes are asked for than were timed, so the report has to stop at the capacity.
    profiler->ReadResults(70, report);
    const std::string text = test::Std(report.GetView());
    // The lines are one heading, 64 passes, a separator and a total, a second heading, and one
    // line for each of the two names. The 64 timed passes split into 32 even and 32 odd.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 64 + 2 + 1 + 2) << text;
    EXPECT_NE(text.find("  0 ms  (x32)  even\n"), std::string::npos) << text;

    core::String cpu;
    graph.AppendCpuPassReport(cpu);
    // CPU times are not bound by the query capacity, so all 35 odd passes are counted here,
    // against 32 in the GPU report.
    EXPECT_NE(test::Std(cpu.GetView()).find("(x35)  odd\n"), std::string::npos);
}

TEST(GraphProfilerTest, TheReportRanksNamesAndClampsBackwardsTimestamps)
{
    test::LoggingDevice device;
    GraphProfiler profiler;
    ASSERT_EQ(profiler.Init(device, 64), 0);
    profiler.SetTimestampPeriod(2.0f); // ns per tick
    RecordingEncoder encoder;
    profiler.BeginFrame(encoder);
    const char8_t* names[] = {u8"blur", u8"tone", u8"blur", u8"late"};
    for (int i = 0; i < 4; ++i)
    {
        profiler.BeginPass(encoder, i, names[i]);
        profiler.EndPass(encoder, i);
    }
    profiler.Resolve(encoder, 4);
    // Begin and end ticks in pairs, at 2 ns per tick. The first pair is 250000 ticks, so 500000 ns
    // or 0.5 ms; the next two give 0.6 and 0.25 ms. The last pair ends before it begins, and an
    // unsigned difference would wrap to a huge time, so it must count as 0.
    const uint64_t ticks[8] = {1000, 251000, 0, 300000, 500000, 625000, 900000, 10};
    std::memcpy(profiler.Readback()->Map(), ticks, sizeof ticks);
    core::String out;
    profiler.ReadResults(4, out);
    // The first table keeps recording order and lists both blur passes. The second adds them up to
    // 0.75 ms, which puts blur ahead of tone although tone is the longest single pass.
    EXPECT_EQ(test::Std(out.GetView()), "=== GPU Pass Timing ===\n"
                                        "  0.5 ms  blur\n"
                                        "  0.6 ms  tone\n"
                                        "  0.25 ms  blur\n"
                                        "  0 ms  late\n"
                                        "  --------\n"
                                        "  1.35 ms  TOTAL\n"
                                        "=== GPU by pass name (expensive first) ===\n"
                                        "  0.75 ms  (x2)  blur\n"
                                        "  0.6 ms  (x1)  tone\n"
                                        "  0 ms  (x1)  late\n");
    EXPECT_EQ(profiler.GetPassTimeMs(1), 0.6f);
    EXPECT_EQ(profiler.GetPassTimeMs(-1), 0.0f);
    // 64 is one past the last pass index, so this and -1 check both ends of the range.
    EXPECT_EQ(profiler.GetPassTimeMs(64), 0.0f);
    core::String none;
    profiler.ReadResults(0, none);
    EXPECT_TRUE(none.IsEmpty());
    // A frame that never named its third pass reports it as "???".
    core::String unnamed;
    profiler.BeginFrame(encoder);
    profiler.BeginPass(encoder, 0, u8"only");
    // Pass 1 was not begun in this frame, so its name is gone, but the readback memory still holds
    // the earlier ticks and gives 0.6 ms.
    profiler.ReadResults(2, unnamed);
    EXPECT_NE(test::Std(unnamed.GetView()).find("  0.6 ms  ???\n"), std::string::npos);
}

TEST(GraphProfilerTest, ProfilingNeedsADeviceThatMakesTheQueries)
{
    RenderGraph headless(core::DefaultAllocator(), nullptr);
    headless.EnableGpuProfiling();
    EXPECT_EQ(headless.GpuProfiler(), nullptr);
    test::LoggingDevice device;
    // With queries refused, enabling must leave the graph without a profiler and still able to
    // execute.
    device.refuseQueries = true;
    RenderGraph graph(core::DefaultAllocator(), &device);
    graph.EnableGpuProfiling();
    EXPECT_EQ(graph.GpuProfiler(), nullptr);
    graph.BeginFrame(0);
    graph.AddPass(u8"p", RGPassType::Copy, [](PassBuilder& p) { p.NeverCull(); });
    RecordingEncoder encoder;
    ASSERT_EQ(graph.Execute(&encoder), 0);
    // The exact list shows that no reset, timestamp or resolve call is recorded when there is no
    // profiler.
    EXPECT_EQ(encoder.calls, (std::vector<std::string>{"Label:p", "EndLabel"}));
    // CPU pass records are not collected either while profiling is off.
    EXPECT_TRUE(graph.CpuPassRecords().IsEmpty());
}

} // namespace
} // namespace foundation::rendergraph
