/*
 * Delivers log messages to the registered sinks and holds the console sink. A formatted message is
 * copied into a String, then Dispatch passes it to the sinks one after another on the calling
 * thread, under the mutex that also guards changes to the list. The console sink builds its whole
 * line before writing it.
 */
#include "Foundation/Core/Log.h"

#include "Foundation/Core/Platform/System.h"

namespace foundation::core {

namespace {

// Unlocks on every way out of a scope, including the early return in RemoveSink.
class ScopedLock
{
public:
    explicit ScopedLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~ScopedLock() { m_mutex.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Mutex& m_mutex;
};

StringView LevelName(LogLevel level) noexcept
{
    static constexpr const char8_t* kNames[] = {u8"Trace", u8"Debug", u8"Info", u8"Warning",
                                                u8"Error", u8"Fatal", u8"Off"};
    const auto index = static_cast<uint8_t>(level);
    // The bound covers values cast from outside the enum, which would otherwise index past the
    // table.
    return index < sizeof kNames / sizeof kNames[0] ? StringView(kNames[index]) : StringView(u8"?");
}

} // namespace

void ConsoleSink::Write(LogLevel level, StringView category, StringView message)
{
    String line;
    detail::FormatLine(line, level, category, message);
    if (static_cast<uint8_t>(level) <= static_cast<uint8_t>(LogLevel::Warning))
        (void)sys::ConsoleWrite(line.Data(), line.Size());
    else
        (void)sys::ConsoleWriteError(line.Data(), line.Size());
}

void Logger::AddSink(ILogSink* sink)
{
    if (!sink)
        return;
    ScopedLock lock(m_mutex);
    m_sinks.PushBack(sink);
}

void Logger::RemoveSink(ILogSink* sink)
{
    // Waits for a running Dispatch to finish, so once the last entry for a sink is removed, no
    // dispatch still uses it and its owner can destroy it.
    ScopedLock lock(m_mutex);
    for (uint64_t i = 0; i < m_sinks.Size(); ++i)
    {
        if (m_sinks[i] == sink)
        {
            m_sinks.RemoveAtSwap(i);
            return;
        }
    }
}

void Logger::Dispatch(LogLevel level, StringView category, StringView message)
{
    ScopedLock lock(m_mutex);
    for (uint64_t i = 0; i < m_sinks.Size(); ++i)
        m_sinks[i]->Write(level, category, message);
}

Logger& GlobalLogger()
{
    // Built on the first call, so code that logs during static initialization already finds a
    // constructed logger.
    static Logger logger;
    return logger;
}

namespace detail {

void FormatLine(String& out, LogLevel level, StringView category, StringView message)
{
    out.Clear();
    out.PushBack(u8'[');
    out.Append(LevelName(level));
    out.Append(u8"] ", 2);
    out.Append(category);
    out.Append(u8": ", 2);
    out.Append(message);
    out.PushBack(u8'\n');
}

void DispatchFormatted(Logger& logger, LogLevel level, StringView category, const FormatBuffer& text)
{
    // The copy is made before Dispatch takes the mutex and outlives the sink calls that view it.
    const String message(text.View());
    logger.Dispatch(level, category, message);
}

} // namespace detail

} // namespace foundation::core
