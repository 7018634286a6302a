// RHI messages: printf-style formatting into a 1024-byte buffer, then the optional process-wide
// sink, else the console (errors on standard error, warnings and information on standard output,
// each as one line). Texts start with a prefix naming their source ("[RHI] ", "[Vulkan] ",
// "[webgpu] ", "[Validation] ", "[swapchain] ").
//
// Threads: the sink and its context are plain globals, set once before use (nothing in the player
// installs one); the formatting functions may be called from any thread.
//
// Notices are console lines that bypass the sink (standard error, as given). A LogHold keeps one
// thread's messages and notices back, in order, until it is released.
#pragma once

#include "Foundation/Core/Containers/Array.h"

namespace foundation::rhi {

// Longest message text in bytes; longer text is cut there, before a UTF-8 sequence it would split.
inline constexpr unsigned kMaxLogMessageBytes = 1023;

// A sink answers true when it consumed the message. A null sink removes the installed one.
using LogSinkFunction = bool (*)(void* context, bool isError, const char* text);
void SetLogSink(LogSinkFunction sink, void* context);

// False when no sink is installed, otherwise the sink's answer.
bool DispatchToLogSink(bool isError, const char* text);

void LogErrorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarningf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogInfof(const char* format, ...) __attribute__((format(printf, 1, 2)));

// One line for a person at the console (the text without its line break), on standard error and
// never through the sink.
void LogNotice(const char* line);

// Holds back what one thread logs: between Begin and End on a thread, its messages and notices are
// kept, in order, instead of being written. Release writes them as they would have been written
// (sink or console, as things stand at the release) and forgets them. Work started beside other
// start-up work uses it so that the console reads as if the work had run in its turn.
// Begin and End are called on the holding thread, one hold per thread at a time; Release and the
// destructor on any thread, once End happened before (e.g. the holding thread was joined). What is
// never released is dropped.
class LogHold
{
public:
    LogHold() = default;
    ~LogHold();
    LogHold(const LogHold&) = delete;
    LogHold& operator=(const LogHold&) = delete;

    void Begin();
    void End();
    void Release();
    // Messages and notices held and not yet released.
    uint32_t HeldCount() const noexcept { return m_count; }

    // Kept by the logging functions of this module while the hold is open on the calling thread.
    void Keep(char kind, const char* text);

private:
    // One record per message: its kind byte, its text, a terminating zero.
    core::Array<char> m_records;
    uint32_t m_count = 0;
};

} // namespace foundation::rhi
