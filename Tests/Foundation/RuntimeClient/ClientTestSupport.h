// Test support for the host suites: a shell with in-memory windows (to isolate the host from the
// platform) and an application that writes every callback it receives into a journal.
#pragma once

#include "Foundation/Runtime/RuntimeTestSupport.h"
#include "Foundation/RuntimeClient/App.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace client_test {

using namespace foundation;
using runtime_test::Journal;

// A passive window: its state changes through SetSize and Close alone and it raises no events, so
// the host learns of a new size by reading Width and Height. Position is fixed at 0,0 and the
// content scale at 1.
class FakeWindow final : public shell::IWindow
{
public:
    FakeWindow(uint32_t id, uint32_t width, uint32_t height) : m_id(id), m_width(width), m_height(height) {}

    uint32_t Id() const override { return m_id; }
    uint32_t Width() const override { return m_width; }
    uint32_t Height() const override { return m_height; }
    int32_t X() const override { return 0; }
    int32_t Y() const override { return 0; }
    void SetPosition(int32_t, int32_t) override {}
    void SetSize(uint32_t width, uint32_t height) override
    {
        m_width = width;
        m_height = height;
    }
    float ContentScale() const override { return 1.0f; }
    shell::NativeWindowHandle Native() const override { return {}; }
    bool IsOpen() const override { return m_open; }
    bool IsMinimized() const override { return false; }
    // Clears the flag alone; the object stays valid, and listed until the manager flushes it.
    void Close() override { m_open = false; }
    void StartTextInput() override {}
    void StopTextInput() override {}
    bool IsTextInputActive() const override { return false; }

private:
    uint32_t m_id;
    uint32_t m_width;
    uint32_t m_height;
    bool m_open = true;
};

// Windows live until FlushDestroyed after their DestroyWindow; the journal gets "destroy:<id>"
// and "flush" so that tests can see what the host asked for.
class FakeWindowManager final : public shell::IWindowManager
{
public:
    explicit FakeWindowManager(Journal& journal) : m_journal(&journal) {}

    core::Result<shell::IWindow*> CreateWindow(const shell::WindowSettings& settings) override
    {
        // Refuses before an id is taken, so the next window that does open continues the numbering
        // without a gap.
        if (refuseCreate)
            return core::ErrorCode::Unknown;
        // The vector may reallocate, but each window is its own allocation, so the raw pointers
        // handed out stay valid.
        m_windows.push_back(std::make_unique<FakeWindow>(m_nextId++, settings.width, settings.height));
        m_live.push_back(m_windows.back().get());
        // The first window created stays the main one for good; no later window is promoted when
        // it goes.
        if (m_main == nullptr)
            m_main = m_windows.back().get();
        return static_cast<shell::IWindow*>(m_windows.back().get());
    }
    void DestroyWindow(shell::IWindow* window) override
    {
        // Needs a non-null window. Each call is journalled, so a window destroyed twice shows up
        // as two entries.
        m_journal->push_back("destroy:" + std::to_string(window->Id()));
        window->Close();
        m_queued.push_back(window);
    }
    // A view straight into m_live: creating a window or flushing may invalidate a span obtained
    // earlier.
    core::Span<shell::IWindow* const> Windows() const override
    {
        return core::Span<shell::IWindow* const>(m_live.data(), m_live.size());
    }
    shell::IWindow* MainWindow() const override
    {
        // m_main is not cleared on destruction, so it counts only while it is still in the live
        // list; after its flush the result is null.
        for (shell::IWindow* window : m_live)
        {
            if (window == m_main)
                return window;
        }
        return nullptr;
    }
    shell::IWindow* GetWindow(uint32_t id) const override
    {
        for (shell::IWindow* window : m_live)
        {
            if (window->Id() == id)
                return window;
        }
        return nullptr;
    }
    core::Span<const shell::WindowEvent> Events() const override { return {}; }
    void FlushDestroyed() override
    {
        m_journal->push_back("flush");
        // Erasing a pointer that is no longer listed does nothing, so a window queued twice needs
        // no special case. The objects themselves remain in m_windows, so addresses held by a test
        // still point to a window.
        for (shell::IWindow* doomed : m_queued)
            std::erase(m_live, doomed);
        m_queued.clear();
    }

    bool refuseCreate = false;

private:
    Journal* m_journal;
    std::vector<std::unique_ptr<FakeWindow>> m_windows; // kept until the manager goes
    std::vector<shell::IWindow*> m_live;
    std::vector<shell::IWindow*> m_queued;
    shell::IWindow* m_main = nullptr;
    uint32_t m_nextId = 1;
};

class FakeShell final : public shell::IShell
{
public:
    explicit FakeShell(Journal& journal, bool withWindowManager = true) : windows(journal)
    {
        m_hasWindowManager = withWindowManager;
    }

    // With the flag off the host sees a shell without a window manager, although the windows
    // member still exists and a test can reach it directly.
    shell::IWindowManager* WindowManager() override { return m_hasWindowManager ? &windows : nullptr; }
    shell::IWindow* MainWindow() override { return m_hasWindowManager ? windows.MainWindow() : nullptr; }
    shell::IInputManager* Input() override { return nullptr; }
    shell::IDialogService* Dialogs() override { return nullptr; }
    void ProcessEvents() override
    {
        // Counted before the hook runs, so the hook sees a total that includes the current call.
        ++processed;
        if (onProcessEvents)
            onProcessEvents();
    }
    bool IsRunning() const override { return running; }
    void RequestExit() override { running = false; }
    void SetClipboardText(core::StringView) override {}
    core::String GetClipboardText() const override { return core::String(); }
    bool HasClipboardText() const override { return false; }

    FakeWindowManager windows;
    bool running = true;
    int processed = 0;
    std::function<void()> onProcessEvents;

private:
    bool m_hasWindowManager = true;
};

// Journals each callback as "app:<name>" (updates with their time); per-frame hooks let a test act
// from inside a callback.
class RecordingApp : public runtime::IApplication
{
public:
    explicit RecordingApp(Journal& journal) : m_journal(&journal) {}

    runtime::ApplicationSettings Settings() const override
    {
        Note("settings");
        // Returned by value: later changes to the member do not reach a copy already handed out.
        return settings;
    }
    graphics::RenderWindowDesc MainRenderWindow() const override
    {
        Note("main-render-window");
        return graphics::RenderWindowDesc{};
    }
    void Configure(runtime::IApplicationHost& host) override
    {
        // The entry precedes the hook, so registrations made by the hook follow "app:configure" in
        // the journal.
        Note("configure");
        if (onConfigure)
            onConfigure(host);
    }
    void OnStartup(runtime::IApplicationHost&) override { Note("startup"); }
    void OnLaunch(runtime::IApplicationHost&) override { Note("launch"); }
    void OnUpdate(runtime::IApplicationHost& host, float dt) override
    {
        // Counter, time and journal entry are in place before the hook acts, so a hook can decide
        // by the number of updates so far.
        ++updates;
        updateTimes.push_back(dt);
        Note("update");
        if (onUpdate)
            onUpdate(host);
    }
    void OnFixedUpdate(runtime::IApplicationHost&, float step) override
    {
        ++fixedUpdates;
        lastFixedStep = step;
        Note("fixed");
    }
    void OnRenderWindow(runtime::IApplicationHost& host, graphics::FrameContext& frame) override
    {
        ++renders;
        // Kept to compare identity and order; the pointer may outlive its render window, so it
        // must not be dereferenced after a close.
        rendered.push_back(frame.window);
        Note("render");
        if (onRender)
            onRender(host, frame);
    }
    void OnExit(runtime::IApplicationHost&) override { Note("exit"); }
    void OnShutdown(runtime::IApplicationHost&) override { Note("shutdown"); }

    runtime::ApplicationSettings settings;
    std::function<void(runtime::IApplicationHost&)> onConfigure;
    std::function<void(runtime::IApplicationHost&)> onUpdate;
    std::function<void(runtime::IApplicationHost&, graphics::FrameContext&)> onRender;
    int updates = 0;
    int fixedUpdates = 0;
    int renders = 0;
    float lastFixedStep = 0.0f;
    std::vector<float> updateTimes;
    std::vector<graphics::RenderWindow*> rendered;
    bool quiet = false; // journal nothing (long runs)

private:
    // Const because Settings and MainRenderWindow are const; the journal can still grow through
    // the pointer. With quiet set, the callbacks go on updating their counters and recorded times.
    void Note(const char* call) const
    {
        if (!quiet)
            m_journal->push_back(std::string("app:") + call);
    }

    Journal* m_journal;
};

} // namespace client_test
