/*
 * Checks the error types (ErrorCode, Status and Result), the assertion and fatal reports, the
 * crash signal handlers and the backtrace writer. Cases that end the process run inside
 * EXPECT_EXIT, which uses a child process and matches both the signal that killed it and its
 * stderr output. Handlers and globals set inside such a statement therefore do not reach the other
 * tests. Tests that stay in this process must restore the assertion handler themselves.
 */
#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Platform/Crash.h"
#include "Support/AssertCapture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

using namespace foundation::core;

namespace {

// Copies and moves count as new objects in alive, and destroyed counts every destructor call,
// temporaries included. Declaring the move constructor leaves the type without assignment
// operators, so a Result<Counted> can change its contents only by destroying and constructing.
// Both counters are static, so each test resets the ones it uses.
struct Counted
{
    static inline int alive = 0;
    static inline int destroyed = 0;
    int value;
    explicit Counted(int v) : value(v) { ++alive; }
    Counted(const Counted& o) : value(o.value) { ++alive; }
    Counted(Counted&& o) noexcept : value(o.value) { ++alive; }
    ~Counted()
    {
        --alive;
        ++destroyed;
    }
};

} // namespace

TEST(ErrorCodeTest, ValuesAreStable)
{
    // The numbers are pinned one by one, so reordering the enumerators or inserting one in the
    // middle fails here.
    const std::pair<ErrorCode, uint32_t> table[] = {
        {ErrorCode::Ok, 0},          {ErrorCode::Unknown, 1},      {ErrorCode::InvalidArgument, 2},
        {ErrorCode::OutOfRange, 3},  {ErrorCode::OutOfMemory, 4},  {ErrorCode::NotFound, 5},
        {ErrorCode::NotSupported, 6}, {ErrorCode::AlreadyExists, 7}, {ErrorCode::Internal, 8},
    };
    for (auto [code, value] : table)
    {
        EXPECT_EQ(static_cast<uint32_t>(code), value);
        Status status(code);
        EXPECT_EQ(status.IsOk(), value == 0) << ErrorCodeName(code);
        EXPECT_EQ(status.Code(), code);
    }
    EXPECT_TRUE(Status().IsOk());
    // A Status holds its code and nothing more, so passing one around costs no more than passing
    // the enum.
    EXPECT_EQ(sizeof(Status), sizeof(ErrorCode));
    EXPECT_STREQ(ErrorCodeName(ErrorCode::NotSupported), "NotSupported");
}

TEST(ResultTest, ErrorResultNeverDestroysAValue)
{
    Counted::destroyed = 0;
    {
        Result<Counted> result(ErrorCode::InvalidArgument);
        EXPECT_FALSE(result.HasValue());
        EXPECT_EQ(result.Error(), ErrorCode::InvalidArgument);
        // Copying and moving must also carry the error alone. Treating the unused value as an
        // object in either would raise destroyed when the scope ends.
        Result<Counted> copy = result;
        Result<Counted> moved = std::move(copy);
        EXPECT_EQ(moved.Error(), ErrorCode::InvalidArgument);
    }
    EXPECT_EQ(Counted::destroyed, 0);
}

TEST(ResultTest, ValueIsDestroyedExactlyOnce)
{
    Counted::alive = 0;
    Counted::destroyed = 0;
    {
        Result<Counted> result(Counted(7));
        EXPECT_TRUE(result.HasValue());
        EXPECT_EQ(result.Value().value, 7);
        // Counts living objects rather than destructor calls, because the temporary Counted(7) has
        // already been destroyed by now.
        EXPECT_EQ(Counted::alive, 1);
    }
    EXPECT_EQ(Counted::alive, 0);
    {
        Result<Counted> a(Counted(1));
        Result<Counted> b(ErrorCode::NotFound);
        b = a;                    // error -> value: copies the value, destroys no value
        a = Result<Counted>(ErrorCode::Internal); // value -> error: destroys a's value
        EXPECT_EQ(b.Value().value, 1);
        EXPECT_EQ(a.Error(), ErrorCode::Internal);
        // Only b's copy is left, as a gave up its value when it took the error.
        EXPECT_EQ(Counted::alive, 1);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST(ResultTest, StringErrorsAndSameTypeAlternatives)
{
    Result<int, std::string> failed(MakeError(std::string("bad envelope")));
    EXPECT_FALSE(failed.HasValue());
    EXPECT_EQ(failed.Error(), "bad envelope");
    // With the same type on both sides, a bare argument means a value. MakeError is what marks it
    // as an error.
    Result<ErrorCode, ErrorCode> value(ErrorCode::NotFound);
    EXPECT_TRUE(value.HasValue());
    Result<ErrorCode, ErrorCode> error(MakeError(ErrorCode::NotFound));
    EXPECT_FALSE(error.HasValue());
}

TEST(ResultTest, WrongAlternativeIsAContractViolation)
{
    // Keeps the process alive after a contract report, so both wrong accesses can be checked in
    // one test.
    test::ScopedAssertCapture capture;
    Result<int> error(ErrorCode::OutOfRange);
    (void)error.Value();
    ASSERT_EQ(capture.Count(), 1);
    EXPECT_EQ(capture.Last().expression, "m_hasValue");
    EXPECT_EQ(capture.Last().message, "Result::Value() called on an error Result");
    EXPECT_EQ(capture.Last().function, "Value");

    Result<int> value(5);
    (void)value.Error();
    ASSERT_EQ(capture.Count(), 2);
    EXPECT_EQ(capture.Last().expression, "!m_hasValue");
    EXPECT_EQ(capture.Last().message, "Result::Error() called on a value Result");
    EXPECT_EQ(capture.Last().function, "Error");
}

namespace {
int g_handlerCalls = 0;
bool g_handlerTraps = false;
// Ignores the report and only counts it. The return value decides what follows: true makes the
// failed assertion trap, false lets execution continue.
bool CountingHandler(const char*, const char*, const char*, int, const char*) noexcept
{
    ++g_handlerCalls;
    return g_handlerTraps;
}
} // namespace

TEST(AssertTest, HandlerReturningFalseReportsOnly)
{
    g_handlerCalls = 0;
    g_handlerTraps = false;
    SetAssertHandler(&CountingHandler);
    EXPECT_EQ(GetAssertHandler(), &CountingHandler);
    // Stays false if the failed assertion leaves the test body early.
    bool continued = false;
    CORE_ASSERT(1 == 2);
    continued = true;
    // Restores the built-in handler before the remaining checks, so that later tests do not run
    // with this one.
    SetAssertHandler(nullptr);
    EXPECT_TRUE(continued);
    EXPECT_EQ(g_handlerCalls, 1);
    EXPECT_EQ(GetAssertHandler(), nullptr);
}

using AssertDeathTest = ::testing::Test;

// GoogleTest runs suites whose names end in DeathTest before the others.
TEST_F(AssertDeathTest, BuiltInReportPrintsTheBlockAndTraps)
{
    // The locals are named so that the assertion prints the expression the pattern expects. The
    // line number is matched as any digits, so moving the code does not break the test, and
    // TestBody is the method GoogleTest generates for each test.
    EXPECT_EXIT(
        {
            int index = 3;
            int m_size = 2;
            CORE_ASSERT(index < m_size);
        },
        ::testing::KilledBySignal(SIGILL),
        "\nAssertion failed\n  expression: index < m_size\n  message   : \\(none\\)\n  location  : .*BaseTests.cpp:[0-9]+\n"
        "  function  : TestBody\n  backtrace \\(addr2line -e <binary> -f -C to resolve\\):\n");
}

TEST_F(AssertDeathTest, HandlerReturningTrueTrapsAndNullRestoresBuiltIn)
{
    // The pattern "^$" requires empty output: a custom handler replaces the built-in report, even
    // when it asks for the trap.
    EXPECT_EXIT(
        {
            g_handlerTraps = true;
            SetAssertHandler(&CountingHandler);
            CORE_ASSERT_MSG(false, "custom");
        },
        ::testing::KilledBySignal(SIGILL), "^$");
    EXPECT_EXIT(
        {
            SetAssertHandler(&CountingHandler);
            SetAssertHandler(nullptr);
            CORE_ASSERT_MSG(false, "Array allocation failed");
        },
        ::testing::KilledBySignal(SIGILL), "message   : Array allocation failed");
}

TEST_F(AssertDeathTest, FatalReportAborts)
{
    // A fatal report ends in SIGABRT, while a failed assertion ends in SIGILL, so the exit signal
    // tells them apart.
    EXPECT_EXIT(CORE_FATAL("device lost"), ::testing::KilledBySignal(SIGABRT),
                "\nFatal error\n  message : device lost\n  location: .*BaseTests.cpp:[0-9]+\n  function: TestBody\n");
}

// The crash handlers own SIGILL/SIGSEGV/SIGABRT, which the sanitizers also want: these run only in
// the plain build (the sanitizer run filters "CrashDeathTest").
using CrashDeathTest = ::testing::Test;

TEST_F(CrashDeathTest, AssertionEndsInSigillReport)
{
    // Installing twice must work as well as once. The assertion prints its own block first, and
    // "(.|\n)*" skips the lines between it and the signal report.
    EXPECT_EXIT(
        {
            sys::InstallCrashBacktrace();
            sys::InstallCrashBacktrace();
            CORE_ASSERT(false);
        },
        ::testing::KilledBySignal(SIGILL),
        "Assertion failed(.|\n)*\n=== SIGILL \\(illegal instruction\\) ===\n  backtrace \\(addr2line -e <binary> -f -C "
        "to resolve\\):\n");
}

TEST_F(CrashDeathTest, SignalsAreNamed)
{
    // SIGILL is missing because the assertion test above already covers it.
    const std::pair<int, const char*> table[] = {
        {SIGSEGV, "SIGSEGV \\(segmentation fault\\)"},
        {SIGBUS, "SIGBUS \\(bus error\\)"},
        {SIGFPE, "SIGFPE \\(arithmetic exception\\)"},
        {SIGABRT, "SIGABRT \\(abort\\)"},
    };
    for (auto [signal, name] : table)
    {
        // After the report the process must still die from the signal that was raised, so that its
        // parent sees the true cause.
        EXPECT_EXIT(
            {
                sys::InstallCrashBacktrace();
                std::raise(signal);
            },
            ::testing::KilledBySignal(signal), std::string("\n=== ") + name + " ===\n");
    }
    // A number outside the five still gets a report, then dies by its default action.
    EXPECT_EXIT(sys::detail::FatalSignalHandler(SIGTERM), ::testing::KilledBySignal(SIGTERM),
                "\n=== FATAL SIGNAL ===\n");
}

namespace {
// Builds a stack of known depth: Recurse(100, fd) puts 101 of its own frames below the backtrace
// call, then passes the frame count back up through them all.
__attribute__((noinline)) int Recurse(int depth, int fd)
{
    if (depth == 0)
        return sys::WriteBacktrace(fd);
    int frames = Recurse(depth - 1, fd);
    asm volatile("" : "+r"(frames)::"memory"); // keeps every frame: no tail call, no loop
    return frames;
}
} // namespace

TEST(BacktraceTest, DeepStackPrintsSixtyFourFrames)
{
    FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    int frames = Recurse(100, fileno(sink));
    EXPECT_EQ(frames, 64);
    // The backtrace was written through the descriptor, which shares its file position with the
    // stream, so reading has to start again from the front.
    std::rewind(sink);
    int lines = 0;
    for (int c; (c = std::fgetc(sink)) != EOF;)
        lines += c == '\n';
    std::fclose(sink);
    // One line per frame: the 100 nested calls exceed the limit of 64, and WriteBacktrace adds no
    // heading of its own.
    EXPECT_EQ(lines, 64);
}
