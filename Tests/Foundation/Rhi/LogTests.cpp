// The RHI log: sink dispatch, console fallback, the length cut, notices and held messages.
#include "Foundation/Rhi/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace foundation::rhi;

namespace {

struct Captured
{
    bool consume = true;
    std::vector<std::pair<bool, std::string>> messages;
};

bool CaptureSink(void* context, bool isError, const char* text)
{
    auto* captured = static_cast<Captured*>(context);
    captured->messages.emplace_back(isError, text);
    return captured->consume;
}

class RhiLogTest : public ::testing::Test
{
protected:
    void SetUp() override { SetLogSink(&CaptureSink, &captured); }
    void TearDown() override { SetLogSink(nullptr, nullptr); }
    Captured captured;
};

TEST_F(RhiLogTest, LevelsReachTheSinkWithTheirErrorFlag)
{
    LogErrorf("[RHI] error %d", 1);
    LogWarningf("[RHI] warning %s", "two");
    LogInfof("[RHI] info");
    ASSERT_EQ(captured.messages.size(), 3u);
    EXPECT_EQ(captured.messages[0], std::make_pair(true, std::string("[RHI] error 1")));
    EXPECT_EQ(captured.messages[1], std::make_pair(false, std::string("[RHI] warning two")));
    EXPECT_EQ(captured.messages[2], std::make_pair(false, std::string("[RHI] info")));
    EXPECT_TRUE(DispatchToLogSink(true, "direct"));
    captured.consume = false;
    EXPECT_FALSE(DispatchToLogSink(false, "declined"));
}

TEST_F(RhiLogTest, NoSinkMeansNothingIsConsumed)
{
    SetLogSink(nullptr, &captured);
    EXPECT_FALSE(DispatchToLogSink(true, "x"));
    EXPECT_TRUE(captured.messages.empty());
}

TEST_F(RhiLogTest, LongMessagesAreCutAtTheLimitWithoutSplittingACharacter)
{
    // {filler before a multi-byte character, the character}: the 1023-byte limit falls inside the
    // character, at its end, or nowhere near it.
    struct Case
    {
        size_t asciiBefore;
        const char* character;
        size_t expectedLength;
    };
    const Case cases[] = {
        {2000, "", 1023},               // plain ASCII: exactly the limit
        {1022, "\xC3\xA9", 1022},       // a 2-byte character would end at 1024: dropped whole
        {1021, "\xC3\xA9", 1023},       // ends exactly at the limit: kept
        {1021, "\xE2\x82\xAC", 1021},   // a 3-byte character cut after 2 bytes: dropped
        {1020, "\xF0\x9F\x98\x80", 1020}, // a 4-byte character cut after 3 bytes: dropped
        {1019, "\xF0\x9F\x98\x80", 1023}, // ends exactly at the limit: kept
    };
    for (const Case& c : cases)
    {
        captured.messages.clear();
        std::string text(c.asciiBefore, 'a');
        text += c.character;
        text.append(2000 - std::min<size_t>(2000, text.size()) + 50, 'b');
        LogErrorf("%s", text.c_str());
        ASSERT_EQ(captured.messages.size(), 1u);
        const std::string& got = captured.messages[0].second;
        EXPECT_EQ(got.size(), c.expectedLength) << c.asciiBefore;
        EXPECT_EQ(got, text.substr(0, c.expectedLength));
    }
}

TEST_F(RhiLogTest, UnconsumedMessagesGoToTheConsoleAsLines)
{
    captured.consume = false;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    LogErrorf("[RHI] broken %d", 7);
    LogWarningf("[RHI] careful");
    LogInfof("[RHI] fine");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[RHI] broken 7\n");
    EXPECT_EQ(out, "[RHI] careful\n[RHI] fine\n");
    EXPECT_EQ(captured.messages.size(), 3u);
}

TEST_F(RhiLogTest, NoticesGoToStandardErrorAndNeverToTheSink)
{
    testing::internal::CaptureStderr();
    LogNotice("[Vulkan] validation layers: DISABLED");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Vulkan] validation layers: DISABLED\n");
    EXPECT_TRUE(captured.messages.empty());
}

// A hold on a worker keeps its messages back and in order; other threads log as usual meanwhile,
// and the release writes what was held exactly as it would have been written.
TEST_F(RhiLogTest, HeldMessagesWaitForTheReleaseAndKeepTheirOrder)
{
    captured.consume = false;
    LogHold hold;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::thread worker([&] {
        hold.Begin();
        LogNotice("[Vulkan] notice");
        LogErrorf("[RHI] error %d", 1);
        LogInfof("[RHI] info");
        hold.End();
        LogInfof("[RHI] after the hold");
    });
    worker.join();
    LogInfof("[RHI] main thread");
    EXPECT_EQ(hold.HeldCount(), 3u);
    ASSERT_EQ(captured.messages.size(), 2u);
    EXPECT_EQ(captured.messages[0].second, "[RHI] after the hold");
    EXPECT_EQ(captured.messages[1].second, "[RHI] main thread");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[RHI] after the hold\n[RHI] main thread\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    hold.Release();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Vulkan] notice\n[RHI] error 1\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[RHI] info\n");
    ASSERT_EQ(captured.messages.size(), 4u);
    EXPECT_EQ(captured.messages[2], std::make_pair(true, std::string("[RHI] error 1")));
    EXPECT_EQ(captured.messages[3], std::make_pair(false, std::string("[RHI] info")));
    EXPECT_EQ(hold.HeldCount(), 0u);
    hold.Release(); // nothing twice
    EXPECT_EQ(captured.messages.size(), 4u);
}

TEST_F(RhiLogTest, AHoldNeverReleasedDropsItsMessages)
{
    {
        LogHold hold;
        hold.Begin();
        LogErrorf("[RHI] never shown");
        LogNotice("[RHI] never shown either");
        hold.End();
        EXPECT_EQ(hold.HeldCount(), 2u);
    }
    LogErrorf("[RHI] shown");
    ASSERT_EQ(captured.messages.size(), 1u);
    EXPECT_EQ(captured.messages[0].second, "[RHI] shown");
}

} // namespace
