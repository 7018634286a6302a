// Test support for the runtime suites: a shared event journal, subsystems that write their calls
// into it, and a log sink that keeps the lines of one category.
#pragma once

#include "Foundation/Core/Log.h"
#include "Foundation/Runtime/Context.h"

#include <string>
#include <vector>

namespace runtime_test {

using Journal = std::vector<std::string>;

// Writes "<name>:<call>" for every call it receives; the order is given per instance.
class RecordingSubsystem : public foundation::runtime::Subsystem
{
public:
    RecordingSubsystem(Journal& journal, std::string name, int32_t order = 0)
        : m_journal(&journal), m_name(std::move(name)), m_order(order)
    {
    }
    ~RecordingSubsystem() override { Note("destroy"); }

    int32_t UpdateOrder() const override { return m_order; }
    void OnRegister(foundation::runtime::Context* context) override
    {
        Subsystem::OnRegister(context);
        Note("register");
    }
    void OnUnregister() override
    {
        Note("unregister");
        Subsystem::OnUnregister();
    }
    void BeginFrame(float) override { Note("begin"); }
    void Update(float dt) override
    {
        lastUpdateDt = dt;
        Note("update");
    }
    void PostUpdate(float) override { Note("post"); }
    void EndFrame() override { Note("end"); }
    void OnInit() override { Note("init"); }
    void OnReady() override { Note("ready"); }
    void OnPrepareShutdown() override { Note("prepare"); }
    void OnShutdown() override { Note("shutdown"); }

    float lastUpdateDt = -1.0f;

private:
    void Note(const char* call) { m_journal->push_back(m_name + ":" + call); }

    Journal* m_journal;
    std::string m_name;
    int32_t m_order;
};

// Distinct subsystem types, for contexts that hold several at once.
template <int N>
class Probe final : public RecordingSubsystem
{
public:
    using RecordingSubsystem::RecordingSubsystem;
};

// The journal entries that end with ":<call>", in order, without that suffix.
inline std::vector<std::string> Calls(const Journal& journal, const std::string& call)
{
    std::vector<std::string> names;
    const std::string suffix = ":" + call;
    for (const std::string& entry : journal)
    {
        if (entry.size() > suffix.size() && entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(entry.substr(0, entry.size() - suffix.size()));
    }
    return names;
}

// Keeps "[Level] message" for every line of one category while it lives.
class ScopedLogCapture final : public foundation::core::ILogSink
{
public:
    explicit ScopedLogCapture(std::string category) : m_category(std::move(category))
    {
        foundation::core::GlobalLogger().AddSink(this);
    }
    ~ScopedLogCapture() override { foundation::core::GlobalLogger().RemoveSink(this); }

    void Write(foundation::core::LogLevel level, foundation::core::StringView category,
               foundation::core::StringView message) override
    {
        const std::string cat(reinterpret_cast<const char*>(category.Data()), category.Size());
        if (cat != m_category)
            return;
        static const char* const kNames[] = {"Trace", "Debug", "Info", "Warning", "Error", "Fatal", "Off"};
        const auto index = static_cast<unsigned>(level);
        lines.push_back(std::string("[") + (index < 7 ? kNames[index] : "?") + "] " +
                        std::string(reinterpret_cast<const char*>(message.Data()), message.Size()));
    }

    std::vector<std::string> lines;

private:
    std::string m_category;
};

} // namespace runtime_test
