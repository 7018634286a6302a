/*
 * Reports a fatal signal on standard error, then lets that signal end the process.
 * InstallCrashBacktrace prepares a separate stack and registers one handler for five signals. The
 * handler writes a banner and the frames straight to the descriptor, without the heap, which may
 * be damaged by then, and raises the signal again under its default action.
 */
#include "Foundation/Core/Platform/Crash.h"

#include <csignal>
#include <initializer_list>
#include <cstring>
#include <execinfo.h>
#include <unistd.h>

namespace foundation::core::sys {
namespace {

constexpr int kMaxFrames = 64;

// Loops because write may take only part of the text; an error or a zero ends the attempt.
void WriteAll(int fd, const char* text, size_t length) noexcept
{
    while (length > 0)
    {
        ssize_t written = ::write(fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

const char* SignalName(int signal) noexcept
{
    switch (signal)
    {
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGABRT: return "SIGABRT (abort)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic exception)";
    case SIGSEGV: return "SIGSEGV (segmentation fault)";
    default: return "FATAL SIGNAL";
    }
}

} // namespace

int WriteBacktrace(int fd) noexcept
{
    void* frames[kMaxFrames];
    int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    return count;
}

namespace detail {

void FatalSignalHandler(int signal) noexcept
{
    static constexpr char kHead[] = "\n=== ";
    static constexpr char kTail[] = " ===\n  backtrace (addr2line -e <binary> -f -C to resolve):\n";
    const char* name = SignalName(signal);
    WriteAll(2, kHead, sizeof(kHead) - 1);
    WriteAll(2, name, std::strlen(name));
    WriteAll(2, kTail, sizeof(kTail) - 1);
    WriteBacktrace(2);

    struct sigaction action{};
    // SA_RESETHAND has already done this for a caught signal, but not when the handler is called
    // directly. A caught signal stays blocked while its handler runs, so the raise takes effect on
    // return.
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}

} // namespace detail

void InstallCrashBacktrace() noexcept
{
    static bool installed = false;
    // After a stack overflow the normal stack has no room for a handler. Static, because the
    // kernel keeps the address after this function returns.
    alignas(16) static char altstack[65536];
    if (installed)
        return;
    installed = true;

    // The first backtrace() call may load the unwinder; do it now, not inside a signal handler.
    void* warmup[2];
    ::backtrace(warmup, 2);

    stack_t stack{};
    stack.ss_sp = altstack;
    stack.ss_size = sizeof(altstack);
    stack.ss_flags = 0;
    bool haveAltStack = ::sigaltstack(&stack, nullptr) == 0;

    struct sigaction action{};
    action.sa_handler = [](int signal) { detail::FatalSignalHandler(signal); };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | (haveAltStack ? SA_ONSTACK : 0);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        ::sigaction(signal, &action, nullptr);
}

} // namespace foundation::core::sys
