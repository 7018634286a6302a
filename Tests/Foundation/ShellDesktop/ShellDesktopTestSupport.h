// Test support for the desktop shell: a counting allocator, scoped environment variables, and a
// fixture that opens a shell (on the X display, or on SDL's dummy driver) and feeds it SDL events.
#pragma once

#include "Foundation/ShellDesktop/DesktopShell.h"
#include "Support/ShellSettle.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace shelltest {

using namespace foundation;
using namespace foundation::shell;

// Counts what goes through it; safe to use from several threads.
class CountingAllocator final : public core::IAllocator
{
public:
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        ++allocations;
        return core::DefaultAllocator().Allocate(size, alignment);
    }
    void Free(void* pointer) override
    {
        if (pointer)
            ++frees;
        core::DefaultAllocator().Free(pointer);
    }
    int Live() const { return allocations.load() - frees.load(); }

    std::atomic<int> allocations{0};
    std::atomic<int> frees{0};
};

// Sets (or with a null value unsets) an environment variable for its lifetime.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

inline bool HasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

#define SHELL_REQUIRE_DISPLAY()                                                                          \
    do                                                                                                   \
    {                                                                                                    \
        if (!shelltest::HasDisplay())                                                                    \
            GTEST_SKIP() << "DISPLAY is unset: this test needs an X display (source Scripts/test-env.sh)"; \
    } while (0)

inline WindowSettings SmallWindow(const char8_t* title = u8"shell test")
{
    WindowSettings settings;
    settings.title = title;
    settings.width = 320;
    settings.height = 240;
    return settings;
}

// A shell on the X display (real window) or, with `dummy`, on SDL's dummy video driver.
class ShellFixture : public ::testing::Test
{
protected:
    void Open(bool dummy = false)
    {
        if (dummy)
            m_driver.emplace("SDL_VIDEODRIVER", "dummy");
        else
            m_driver.emplace("SDL_VIDEODRIVER", "x11");
        shell = CreateShell(allocator, SmallWindow());
        ASSERT_TRUE(shell);
        ASSERT_NE(shell->MainWindow(), nullptr);
        main = shell->MainWindow();
        Settle();
    }

    void TearDown() override
    {
        shell.Reset();
        EXPECT_EQ(allocator.Live(), 0);
    }

    // Real window-system events (mapping, exposure, pointer entering) must not mix with the events
    // a test pushes.
    void Settle() { EXPECT_TRUE(test::SettleShell(*shell)); }

    void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

    std::vector<InputEvent> InputEventsOf(InputEventType type) const
    {
        std::vector<InputEvent> out;
        for (const InputEvent& event : shell->Input()->Events())
            if (event.type == type)
                out.push_back(event);
        return out;
    }

    std::vector<WindowEvent> WindowEventsOf(WindowEventType type) const
    {
        std::vector<WindowEvent> out;
        for (const WindowEvent& event : shell->WindowManager()->Events())
            if (event.type == type)
                out.push_back(event);
        return out;
    }

    SDL_Event SdlWindowEvent(Uint8 kind, uint32_t windowId, int32_t data1 = 0, int32_t data2 = 0) const
    {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = kind;
        event.window.windowID = windowId;
        event.window.data1 = data1;
        event.window.data2 = data2;
        return event;
    }

    CountingAllocator allocator;
    core::UniquePtr<IShell> shell;
    IWindow* main = nullptr;

private:
    std::optional<ScopedEnv> m_driver;
};

} // namespace shelltest
