#include "Foundation/Rhi/Log.h"

#include <cstdarg>
#include <cstdio>

namespace foundation::rhi {

namespace {

LogSinkFunction g_sink = nullptr;
void* g_sinkContext = nullptr;

// Bytes in the UTF-8 sequence that `lead` starts; 0 for a continuation byte.
unsigned SequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    if ((lead & 0xC0) == 0x80)
        return 0;
    return 1; // not UTF-8: a byte of its own
}

// A cut text must not end inside a character: drop a trailing sequence that lost its tail.
void TrimPartialSequence(char* text, unsigned length)
{
    unsigned start = length;
    unsigned continuation = 0;
    while (start > 0 && continuation < 4)
    {
        --start;
        unsigned needed = SequenceLength(static_cast<unsigned char>(text[start]));
        if (needed == 0)
        {
            ++continuation;
            continue;
        }
        if (needed > length - start)
            text[start] = '\0';
        return;
    }
}

void Emit(bool isError, const char* format, va_list args)
{
    char buffer[kMaxLogMessageBytes + 1];
    int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
    if (written < 0)
        buffer[0] = '\0';
    else if (static_cast<unsigned>(written) > kMaxLogMessageBytes)
        TrimPartialSequence(buffer, kMaxLogMessageBytes);
    if (DispatchToLogSink(isError, buffer))
        return;
    std::FILE* stream = isError ? stderr : stdout;
    std::fprintf(stream, "%s\n", buffer);
    std::fflush(stream);
}

} // namespace

void SetLogSink(LogSinkFunction sink, void* context)
{
    g_sink = sink;
    g_sinkContext = sink ? context : nullptr;
}

bool DispatchToLogSink(bool isError, const char* text)
{
    if (!g_sink)
        return false;
    return g_sink(g_sinkContext, isError, text);
}

void LogErrorf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit(true, format, args);
    va_end(args);
}

void LogWarningf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit(false, format, args);
    va_end(args);
}

void LogInfof(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit(false, format, args);
    va_end(args);
}

} // namespace foundation::rhi
