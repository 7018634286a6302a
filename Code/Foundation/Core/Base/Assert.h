// Contract checks: the assertion report, the trap, the installable handler and the fatal report.
//
// Every contract check in the code base has one shape (CORE_ASSERT / CORE_ASSERT_MSG): when the
// condition is false it calls ReportAssertFailure with the condition's source text, a short message
// or null, and the site; when that returns true the site traps with DebugBreak (SIGILL). A handler
// that returns false turns checks into reports only; the code after a check must then stay inside
// the storage it owns.
//
// Reports go straight to standard error, never through the logger, so they work before the logger
// exists and while it is broken. Install the handler during start-up, before other threads exist.
#pragma once

namespace foundation::core {

// Receives (expression, message or null, file, line, function); returns true when the site must trap.
using AssertHandler = bool (*)(const char* expression, const char* message, const char* file, int line,
                               const char* function) noexcept;

// Reports one failed check; returns true when the site must trap. Callable from any thread.
bool ReportAssertFailure(const char* expression, const char* message, const char* file, int line,
                         const char* function) noexcept;

// Null restores the built-in report.
void SetAssertHandler(AssertHandler handler) noexcept;
AssertHandler GetAssertHandler() noexcept;

// The processor's undefined-instruction trap.
[[noreturn]] inline void DebugBreak() noexcept { __builtin_trap(); }

// Unconditional error report with a backtrace; ends the process with abort().
[[noreturn]] void ReportFatal(const char* message, const char* file, int line, const char* function) noexcept;

} // namespace foundation::core

#define CORE_ASSERT_MSG(condition, message)                                                                   \
    do                                                                                                        \
    {                                                                                                         \
        if (__builtin_expect(!(condition), 0))                                                                \
        {                                                                                                     \
            if (::foundation::core::ReportAssertFailure(#condition, message, __FILE__, __LINE__, __func__))  \
                ::foundation::core::DebugBreak();                                                             \
        }                                                                                                     \
    } while (false)

#define CORE_ASSERT(condition) CORE_ASSERT_MSG(condition, nullptr)

#define CORE_FATAL(message) ::foundation::core::ReportFatal(message, __FILE__, __LINE__, __func__)
