// Logging: Logf formats a message with the "{}" formatter and hands it to the process-wide Logger,
// which drops levels below its minimum and passes the rest to every registered ILogSink. The
// ConsoleSink writes one line per message: "[Level] Category: message\n", Trace to Warning on
// standard output, everything else on standard error.
//
// The logger does not own its sinks: whoever adds a sink removes it before destroying it.
// Any thread may log. The level test reads the minimum level without a lock; the sink list is read
// and changed only under the logger's mutex, which is held while sinks write, so sinks are called
// by one thread at a time and lines never interleave. A sink must not log through the same logger,
// nor add or remove sinks, from inside Write.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Core/Threading/Mutex.h"

#include <atomic>
#include <cstdint>

namespace foundation::core {

// Names printed: "Trace" ... "Off"; any other value prints "?".
enum class LogLevel : uint8_t
{
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warning = 3,
    Error = 4,
    Fatal = 5,
    Off = 6,
};

class ILogSink
{
public:
    virtual ~ILogSink() = default;
    // Called under the logger's mutex; the views live only for the call.
    virtual void Write(LogLevel level, StringView category, StringView message) = 0;
};

// One unbuffered write per line; a failed or short write loses (part of) the line silently.
class ConsoleSink final : public ILogSink
{
public:
    void Write(LogLevel level, StringView category, StringView message) override;
};

class Logger
{
public:
    // No sinks, minimum level Info.
    Logger() noexcept = default;
    // The sinks themselves are untouched.
    ~Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Appends the sink (null is ignored; a sink added twice receives every message twice).
    void AddSink(ILogSink* sink);
    // Removes the first entry equal to `sink` by moving the last entry into its place; the order
    // of the remaining sinks can change. An absent sink changes nothing.
    void RemoveSink(ILogSink* sink);

    void SetMinLevel(LogLevel level) noexcept { m_minLevel.exchange(static_cast<uint8_t>(level)); }
    LogLevel MinLevel() const noexcept { return static_cast<LogLevel>(m_minLevel.load(std::memory_order_relaxed)); }
    // The level, as an unsigned byte, is at least the minimum. Takes no lock.
    bool IsEnabled(LogLevel level) const noexcept
    {
        return static_cast<uint8_t>(level) >= m_minLevel.load(std::memory_order_relaxed);
    }

    // Calls every sink in list order under the mutex. Does not test the level.
    void Dispatch(LogLevel level, StringView category, StringView message);

private:
    Array<ILogSink*> m_sinks;
    std::atomic<uint8_t> m_minLevel{static_cast<uint8_t>(LogLevel::Info)};
    Mutex m_mutex;
};

// The process-wide logger: created on first use (thread-safe), destroyed at process exit.
Logger& GlobalLogger();

namespace detail {

// Empties `out` and writes "[", the level's name, "] ", category, ": ", message and "\n".
void FormatLine(String& out, LogLevel level, StringView category, StringView message);

// Copies the formatted text into a String and dispatches it.
void DispatchFormatted(Logger& logger, LogLevel level, StringView category, const FormatBuffer& text);

} // namespace detail

// Formats and dispatches to the global logger; a disabled level formats nothing.
template <typename... Args>
void Logf(LogLevel level, StringView category, BasicFormatString<std::type_identity_t<Args>...> format,
          const Args&... args)
{
    Logger& logger = GlobalLogger();
    if (!logger.IsEnabled(level))
        return;
    FormatBuffer text;
    FormatToV(text, format, args...);
    detail::DispatchFormatted(logger, level, category, text);
}

} // namespace foundation::core
