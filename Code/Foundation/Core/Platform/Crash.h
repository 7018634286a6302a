// Crash reports: fatal-signal handlers that print the signal's name and a backtrace to standard
// error, then let the process die with the signal it caught.
//
// The application host calls InstallCrashBacktrace once, on the main thread, at the start of its
// Start; the alternate signal stack belongs to that thread. Nothing here allocates.
#pragma once

namespace foundation::core::sys {

// Writes the calling thread's backtrace (at most 64 frames, one symbolised frame a line) to the
// descriptor; returns the number of frames captured.
int WriteBacktrace(int fd) noexcept;

// Installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, once per process.
void InstallCrashBacktrace() noexcept;

namespace detail {
// The handler itself, exposed so that a test can report a signal number outside the five.
void FatalSignalHandler(int signal) noexcept;
} // namespace detail

} // namespace foundation::core::sys
