/*
 * Turns a printf-style call into one bounded text and carries it to its destination. Emit formats
 * on the stack, then either appends to the hold open on the calling thread or passes the text to
 * Write, which offers it to the sink and falls back to the console. Notices take the same fork but
 * skip both formatting and sink. Release replays kept records through Write.
 */
#include "Foundation/Rhi/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace foundation::rhi {

namespace {

LogSinkFunction g_sink = nullptr;
void* g_sinkContext = nullptr;
// Not owned. Set by Begin and cleared by End or the destructor, so other threads keep writing
// directly meanwhile.
thread_local LogHold* t_hold = nullptr;

constexpr char kKindError = 'E';
constexpr char kKindMessage = 'M';
constexpr char kKindNotice = 'N';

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
    // Steps back over at most four bytes to find the last lead byte. With length 1023 and the
    // bytes E2 82 at 1021 and 1022, the lead needs 3 bytes but only 2 remain, so the text ends at
    // 1021. A complete last sequence is left alone.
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

void Write(char kind, const char* text)
{
    if (kind == kKindNotice)
    {
        std::fprintf(stderr, "%s\n", text);
        return;
    }
    const bool isError = kind == kKindError;
    if (DispatchToLogSink(isError, text))
        return;
    std::FILE* stream = isError ? stderr : stdout;
    std::fprintf(stream, "%s\n", text);
    std::fflush(stream);
}

void Emit(bool isError, const char* format, va_list args)
{
    char buffer[kMaxLogMessageBytes + 1];
    // The result is the length the full text would have had, so 1023 still fits and 1024 means it
    // was cut. A negative result is a formatting error, and the message goes out as an empty line.
    int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
    if (written < 0)
        buffer[0] = '\0';
    else if (static_cast<unsigned>(written) > kMaxLogMessageBytes)
        TrimPartialSequence(buffer, kMaxLogMessageBytes);
    if (t_hold)
    {
        t_hold->Keep(isError ? kKindError : kKindMessage, buffer);
        return;
    }
    Write(isError ? kKindError : kKindMessage, buffer);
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

void LogNotice(const char* line)
{
    if (t_hold)
        t_hold->Keep(kKindNotice, line);
    else
        Write(kKindNotice, line);
}

LogHold::~LogHold()
{
    // A hold destroyed while still open must not leave this thread's pointer dangling.
    if (t_hold == this)
        t_hold = nullptr;
}

void LogHold::Begin()
{
    CORE_ASSERT_MSG(!t_hold, "one log hold per thread at a time");
    t_hold = this;
}

void LogHold::End()
{
    if (t_hold == this)
        t_hold = nullptr;
}

void LogHold::Keep(char kind, const char* text)
{
    const size_t length = std::strlen(text);
    const uint64_t at = m_records.Size();
    // The two extra bytes are the kind and the terminating zero: "abc" takes 5. Release steps by
    // the same sum, so both must change together.
    m_records.Resize(at + length + 2);
    m_records[at] = kind;
    std::memcpy(m_records.Data() + at + 1, text, length + 1);
    ++m_count;
}

void LogHold::Release()
{
    // Taken out first: a sink that logs again while being fed writes past this hold, not into it.
    core::Array<char> records = static_cast<core::Array<char>&&>(m_records);
    m_records = core::Array<char>();
    m_count = 0;
    for (uint64_t at = 0; at < records.Size();)
    {
        const char* text = records.Data() + at + 1;
        Write(records[at], text);
        at += std::strlen(text) + 2;
    }
}

} // namespace foundation::rhi
