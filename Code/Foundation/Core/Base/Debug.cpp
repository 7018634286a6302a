/*
 * Reports failed checks and fatal errors on standard error and turns error codes into text. A
 * failed check goes to the installed handler, whose answer decides whether the site traps; without
 * one, the built-in report prints and requests the trap. A fatal error bypasses the handler.
 */
#include "Foundation/Core/Base/Assert.h"
#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Platform/Crash.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace foundation::core {
namespace {

std::atomic<AssertHandler> g_assertHandler{nullptr};

void PrintStackTrace() noexcept
{
    std::fputs("  backtrace (addr2line -e <binary> -f -C to resolve):\n", stderr);
    // Pushes the heading out before WriteBacktrace, which may not go through stdio.
    std::fflush(stderr);
    sys::WriteBacktrace(2);
}

} // namespace

bool ReportAssertFailure(const char* expression, const char* message, const char* file, int line,
                         const char* function) noexcept
{
    // One load serves both test and call, so a concurrent SetAssertHandler(nullptr) cannot make
    // this call null. Acquire pairs with the release store there.
    if (AssertHandler handler = g_assertHandler.load(std::memory_order_acquire))
        return handler(expression, message, file, line, function);

    std::fprintf(stderr, "\nAssertion failed\n  expression: %s\n  message   : %s\n  location  : %s:%d\n  function  : %s\n",
                 expression, message ? message : "(none)", file, line, function);
    std::fflush(stderr);
    PrintStackTrace();
    return true;
}

void SetAssertHandler(AssertHandler handler) noexcept { g_assertHandler.store(handler, std::memory_order_release); }

AssertHandler GetAssertHandler() noexcept { return g_assertHandler.load(std::memory_order_acquire); }

void ReportFatal(const char* message, const char* file, int line, const char* function) noexcept
{
    // Unlike the assertion report, a null message has no substitute here; callers must pass a
    // string.
    std::fprintf(stderr, "\nFatal error\n  message : %s\n  location: %s:%d\n  function: %s\n", message, file, line,
                 function);
    std::fflush(stderr);
    PrintStackTrace();
    std::abort();
}

const char* ErrorCodeName(ErrorCode code) noexcept
{
    switch (code)
    {
    case ErrorCode::Ok: return "Ok";
    case ErrorCode::Unknown: return "Unknown";
    case ErrorCode::InvalidArgument: return "InvalidArgument";
    case ErrorCode::OutOfRange: return "OutOfRange";
    case ErrorCode::OutOfMemory: return "OutOfMemory";
    case ErrorCode::NotFound: return "NotFound";
    case ErrorCode::NotSupported: return "NotSupported";
    case ErrorCode::AlreadyExists: return "AlreadyExists";
    case ErrorCode::Internal: return "Internal";
    }
    // Reached only by a value matching no case, such as a cast integer.
    return "Unknown";
}

} // namespace foundation::core
