/*
 * Checks the path of a log message from level test through formatting to the sinks and the console
 * streams. Tests of the sink list and the threshold use their own Logger, while the Logf tests use
 * the global one, so their fixture takes sinks out again and resets the level. RecordingSink keeps
 * messages in memory for comparison, and ConsoleCapture redirects the process's real output, so
 * console text is read back by calling Finish after the last write. The final test sends messages
 * from several threads at once and then checks each captured line.
 */
#include "Foundation/Core/StdTextSupport.h"
#include "Foundation/Core/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace foundation::core;

namespace {

using test::Str;

// Sends file descriptors 1 and 2 to temporary files while alive, so a test reads what the
// console sink wrote to each stream.
class ConsoleCapture
{
public:
    ConsoleCapture()
    {
        // Text already waiting in the stdio buffers belongs to the real console; without these
        // flushes it would be written after the switch and land in the captured files.
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd : {1, 2})
        {
            FILE* file = std::tmpfile();
            m_files.push_back(file);
            // Keeps a duplicate of the original descriptor, because dup2 below closes the one it
            // replaces and Restore needs it to bring the console back.
            m_saved.push_back(dup(fd));
            dup2(fileno(file), fd);
        }
    }
    ~ConsoleCapture() { Restore(); }

    // Restores the console and returns what went to standard output and standard error.
    std::pair<std::string, std::string> Finish()
    {
        // The console comes back first, so anything printed afterwards reaches the real stream.
        // Call Finish once at most, since Read closes both files.
        Restore();
        return {Read(m_files[0]), Read(m_files[1])};
    }

private:
    void Restore()
    {
        // Finish and the destructor both come through here. A second pass would use saved
        // descriptors that are already closed and whose numbers may since have been reused.
        if (m_restored)
            return;
        m_restored = true;
        for (int i = 0; i < 2; ++i)
        {
            // Index 0 holds standard output (descriptor 1) and index 1 standard error (descriptor
            // 2), the order in which the constructor pushed them.
            dup2(m_saved[i], i + 1);
            close(m_saved[i]);
        }
    }
    static std::string Read(FILE* file)
    {
        std::string text;
        // Writes through the redirected descriptor moved the file offset shared with this FILE, so
        // reading has to start again from the beginning.
        std::rewind(file);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, n);
        // A file from tmpfile is deleted when it is closed, so nothing is left on disk.
        std::fclose(file);
        return text;
    }

    std::vector<FILE*> m_files;
    std::vector<int> m_saved;
    bool m_restored = false;
};

struct Entry
{
    LogLevel level;
    std::string category;
    std::string message;
};

class RecordingSink final : public ILogSink
{
public:
    explicit RecordingSink(std::vector<std::string>* order = nullptr, std::string name = {})
        : m_order(order), m_name(std::move(name))
    {
    }
    void Write(LogLevel level, StringView category, StringView message) override
    {
        // The views are turned into owned strings, so entries can be examined after the logging
        // call has returned.
        entries.push_back({level, Str(category), Str(message)});
        if (m_order)
            m_order->push_back(m_name);
    }
    std::vector<Entry> entries;

private:
    // Not owned, and may be null, which switches off order recording. Several sinks share one
    // vector to show the sequence in which they were called.
    std::vector<std::string>* m_order;
    std::string m_name;
};

// Installs sinks on the global logger for one test and restores its state afterwards.
class GlobalLoggerTest : public ::testing::Test
{
protected:
    // Runs even when an ASSERT ends the test body early. The global logger outlives the test, so a
    // sink left in it would be called by later tests; Info is also the level a new Logger starts
    // with.
    void TearDown() override
    {
        for (ILogSink* sink : m_added)
            GlobalLogger().RemoveSink(sink);
        GlobalLogger().SetMinLevel(LogLevel::Info);
    }
    void Add(ILogSink* sink)
    {
        GlobalLogger().AddSink(sink);
        m_added.push_back(sink);
    }

private:
    std::vector<ILogSink*> m_added;
};

// Counts how often it is formatted, to show that a disabled level formats nothing.
struct FormatProbe
{
    // A pointer, so copies of the probe made on the way to the formatter still count in the same
    // place.
    int* count;
};
// Formatting picks this overload for a FormatProbe argument. Each call adds one to the counter and
// appends the five characters of "probe".
template <typename Out>
void AppendValue(Out& out, const FormatProbe& probe)
{
    ++*probe.count;
    out.Append(u8"probe", 5);
}

} // namespace

TEST(LogTest, FormatLineShapes)
{
    struct Case
    {
        // A raw byte rather than a LogLevel, so the table can hold values that have no enumerator.
        // Off (6) still has a name; 7 and above print as "?".
        uint8_t level;
        const char* expected;
    };
    for (const Case& c : {Case{0, "[Trace] Scene: loaded\n"}, Case{1, "[Debug] Scene: loaded\n"},
                          Case{2, "[Info] Scene: loaded\n"}, Case{3, "[Warning] Scene: loaded\n"},
                          Case{4, "[Error] Scene: loaded\n"}, Case{5, "[Fatal] Scene: loaded\n"},
                          Case{6, "[Off] Scene: loaded\n"}, Case{7, "[?] Scene: loaded\n"},
                          Case{9, "[?] Scene: loaded\n"}, Case{255, "[?] Scene: loaded\n"}})
    {
        String line(u8"previous text is replaced");
        detail::FormatLine(line, static_cast<LogLevel>(c.level), u8"Scene", u8"loaded");
        EXPECT_EQ(Str(line), c.expected);
    }
    String empty;
    detail::FormatLine(empty, LogLevel::Info, u8"", u8"");
    EXPECT_EQ(Str(empty), "[Info] : \n");
}

// The split lies between Warning (3) and Error (4). Off and the unnamed level 9 compare higher
// than Error, so they go to standard error too.
TEST(LogTest, ConsoleSinkSplitsStreamsByLevel)
{
    ConsoleSink sink;
    ConsoleCapture capture;
    for (uint8_t level : {0, 1, 2, 3, 4, 5, 6, 9})
        sink.Write(static_cast<LogLevel>(level), u8"VFS", u8"x");
    // Ends the capture before the checks, so that a failure message is printed on the real
    // console.
    const auto [out, err] = capture.Finish();
    EXPECT_EQ(out, "[Trace] VFS: x\n[Debug] VFS: x\n[Info] VFS: x\n[Warning] VFS: x\n");
    EXPECT_EQ(err, "[Error] VFS: x\n[Fatal] VFS: x\n[Off] VFS: x\n[?] VFS: x\n");
}

TEST(LogTest, SinkListOrderAndRemoval)
{
    std::vector<std::string> order;
    RecordingSink a(&order, "a"), b(&order, "b"), c(&order, "c");
    Logger logger;
    // A null sink is ignored: the dispatch below reaches exactly a, b and c.
    logger.AddSink(nullptr);
    logger.AddSink(&a);
    logger.AddSink(&b);
    logger.AddSink(&c);
    logger.Dispatch(LogLevel::Trace, u8"Cat", u8"one"); // Dispatch does not test the level
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].level, LogLevel::Trace);
    EXPECT_EQ(a.entries[0].category, "Cat");
    EXPECT_EQ(a.entries[0].message, "one");

    order.clear();
    logger.RemoveSink(&a); // the last sink moves into the first place
    logger.RemoveSink(&a); // absent: nothing
    logger.Dispatch(LogLevel::Info, u8"Cat", u8"two");
    EXPECT_EQ(order, (std::vector<std::string>{"c", "b"}));

    order.clear();
    logger.AddSink(&b); // twice: every message twice
    logger.Dispatch(LogLevel::Info, u8"Cat", u8"three");
    EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "b"}));
    // Takes out one registration, not both: {c, b, b} becomes {c, b}.
    logger.RemoveSink(&b);
    order.clear();
    logger.Dispatch(LogLevel::Info, u8"Cat", u8"four");
    EXPECT_EQ(order, (std::vector<std::string>{"c", "b"}));
}

TEST(LogTest, LevelsCompareAsBytes)
{
    Logger logger;
    EXPECT_EQ(logger.MinLevel(), LogLevel::Info);
    EXPECT_FALSE(logger.IsEnabled(LogLevel::Debug));
    EXPECT_TRUE(logger.IsEnabled(LogLevel::Info));
    // Levels compare by number, so 200 passes a minimum of Info (2) although no enumerator has
    // that value.
    EXPECT_TRUE(logger.IsEnabled(static_cast<LogLevel>(200)));
    logger.SetMinLevel(LogLevel::Off);
    for (uint8_t level = 0; level <= 5; ++level)
        EXPECT_FALSE(logger.IsEnabled(static_cast<LogLevel>(level))) << int(level);
    // Off is an ordinary value, 6, and 6 is not below the minimum of 6. It silences Trace to
    // Fatal, but not a message logged at Off itself.
    EXPECT_TRUE(logger.IsEnabled(LogLevel::Off));
    logger.SetMinLevel(LogLevel::Trace);
    EXPECT_TRUE(logger.IsEnabled(LogLevel::Trace));
}

TEST_F(GlobalLoggerTest, LogfFormatsOnlyEnabledLevels)
{
    RecordingSink first, second;
    Add(&first);
    Add(&second);
    int formatted = 0;
    // Debug is below the default minimum of Info, so Logf must return before it touches its
    // arguments.
    Logf(LogLevel::Debug, u8"Resource", u8"hidden {}", FormatProbe{&formatted});
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(first.entries.empty());

    Logf(LogLevel::Info, u8"Resource", u8"loaded {} in {} ms ({})", u8"a.xasset", 12, FormatProbe{&formatted});
    // One formatting serves both sinks; a count of 2 would mean the text was built again for each
    // sink.
    EXPECT_EQ(formatted, 1);
    for (const RecordingSink* sink : {&first, &second})
    {
        ASSERT_EQ(sink->entries.size(), 1u);
        EXPECT_EQ(sink->entries[0].level, LogLevel::Info);
        EXPECT_EQ(sink->entries[0].category, "Resource");
        EXPECT_EQ(sink->entries[0].message, "loaded a.xasset in 12 ms (probe)");
    }

    GlobalLogger().SetMinLevel(LogLevel::Off);
    Logf(LogLevel::Fatal, u8"Resource", u8"{}", FormatProbe{&formatted});
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(first.entries.size(), 1u);
}

TEST_F(GlobalLoggerTest, ConsoleLinesFromManyThreadsNeverInterleave)
{
    // Fails if two threads are ever inside a sink at once.
    class ExclusiveSink final : public ILogSink
    {
    public:
        void Write(LogLevel, StringView, StringView) override
        {
            // fetch_add returns the earlier value, so anything but 0 means another thread is still
            // inside Write. The counters are atomic so that the check holds up even when calls do
            // overlap.
            if (inside.fetch_add(1) != 0)
                overlaps.fetch_add(1);
            calls.fetch_add(1);
            inside.fetch_sub(1);
        }
        std::atomic<int> inside{0}, overlaps{0}, calls{0};
    };

    constexpr int kThreads = 8;
    constexpr int kMessages = 400;
    ConsoleSink console;
    ExclusiveSink exclusive;
    // A long payload, so a line is far beyond what one interleaved write could hide.
    const std::string payload(300, 'p');
    ConsoleCapture capture;
    Add(&console);
    Add(&exclusive);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &payload] {
            const char8_t* text = reinterpret_cast<const char8_t*>(payload.c_str());
            for (int i = 0; i < kMessages; ++i)
            {
                // Messages 0, 4, 8 and so on are errors. Of 400 messages, each thread sends 100 to
                // standard error and 300 to standard output.
                const LogLevel level = i % 4 == 0 ? LogLevel::Error : LogLevel::Info;
                Logf(level, u8"Stress", u8"thread {} message {} {}", t, i, text);
            }
        });
    // All threads must end before the capture is read, and before the payload they hold by
    // reference goes away.
    for (std::thread& thread : threads)
        thread.join();
    const auto [out, err] = capture.Finish();

    EXPECT_EQ(exclusive.overlaps.load(), 0);
    EXPECT_EQ(exclusive.calls.load(), kThreads * kMessages);

    // Every line whole, and each thread's lines complete and in its own order on each stream.
    for (const auto& [text, level] : {std::pair{out, std::string("Info")}, std::pair{err, std::string("Error")}})
    {
        // The message number expected next from each thread; a thread seen for the first time
        // starts at 0.
        std::map<int, int> next;
        std::istringstream lines(text);
        std::string line;
        int count = 0;
        while (std::getline(lines, line))
        {
            int thread = -1, message = -1, used = 0;
            const std::string prefix = "[" + level + "] Stress: thread ";
            ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
            // %n stores how many characters were consumed, including the space before the payload,
            // and does not count towards the result, hence 2.
            ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(), "%d message %d %n", &thread, &message, &used), 2)
                << line;
            ASSERT_EQ(line.substr(prefix.size() + used), payload) << line;
            int& expected = next[thread];
            // Skips numbers that went to the other stream. After error 0 the count stands at 1 and
            // moves on to 4; for Info, 0 moves to 1 and 4 to 5.
            while (expected % 4 == 0 ? level != "Error" : level != "Info")
                ++expected;
            ASSERT_EQ(message, expected) << line;
            ++expected;
            ++count;
        }
        // 8 threads times 400 messages is 3200: 800 errors and 2400 infos. This catches lines lost
        // at the end, which the order check cannot see.
        EXPECT_EQ(count, level == "Error" ? kThreads * kMessages / 4 : kThreads * kMessages * 3 / 4);
    }
}
