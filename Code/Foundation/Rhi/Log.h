// RHI messages: printf-style formatting into a 1024-byte buffer, then the optional process-wide
// sink, else the console (errors on standard error, warnings and information on standard output,
// each as one line). Texts start with a prefix naming their source ("[RHI] ", "[Vulkan] ",
// "[webgpu] ", "[Validation] ", "[swapchain] ").
//
// Threads: the sink and its context are plain globals, set once before use (nothing in the player
// installs one); the formatting functions may be called from any thread.
#pragma once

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

} // namespace foundation::rhi
