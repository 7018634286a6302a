/*
 * Opens, queries and destroys SDL2 windows behind the shell's window interfaces. CreateWindow
 * makes the SDL window, applies the fullscreen mode and only then wraps the handle in a
 * DesktopWindow, which owns it from there on. The manager keeps each window twice, as owner in
 * m_owned and as a plain pointer in m_windowList, and the two lists must change together.
 * Destruction takes two steps: DestroyWindow closes the window and queues its id, and
 * FlushDestroyed later frees it, so pointers held by callers stay usable in between.
 */
#include "Foundation/ShellDesktop/Private/DesktopShellImpl.h"

#include "Foundation/Core/Log.h"

#include <SDL.h>

#include <cstring>
#include <utility>

namespace foundation::shell {

namespace {

constexpr core::StringView kWindowLogCategory = u8"Shell";

// SDL2's dummy and offscreen drivers cannot make Vulkan windows; asking for one makes the whole
// window fail.
bool DriverTakesVulkanWindows()
{
    // SDL returns null here while its video subsystem is not running, which counts as no Vulkan
    // support.
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "offscreen") != 0;
}

// Failures end in a Warning and never in an error, so CreateWindow still returns a usable window
// when fullscreen cannot be had.
void ApplyFullscreen(SDL_Window* window, const WindowSettings& settings)
{
    if (settings.fullscreen == FullscreenMode::Windowed)
        return;
    Uint32 flag = SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (settings.fullscreen == FullscreenMode::Exclusive)
    {
        flag = SDL_WINDOW_FULLSCREEN;
        // Only the size is filled in. SDL takes a zero format and refresh rate to mean the
        // desktop's values, and finds no mode when all those of display 0 are too small.
        SDL_DisplayMode wanted{};
        wanted.w = int(settings.width);
        wanted.h = int(settings.height);
        SDL_DisplayMode closest{};
        if (SDL_GetClosestDisplayMode(0, &wanted, &closest))
            SDL_SetWindowDisplayMode(window, &closest);
        else
        {
            core::Logf(core::LogLevel::Warning, kWindowLogCategory, u8"no fullscreen mode near {}x{}; the desktop's is used",
                       settings.width, settings.height);
            // Without a mode SDL2 would use the window's size; the desktop's mode is what was promised.
            SDL_DisplayMode desktop{};
            if (SDL_GetDesktopDisplayMode(0, &desktop) == 0)
                SDL_SetWindowDisplayMode(window, &desktop);
        }
    }
    // The display mode has to be set before this call, because SDL uses the window's stored mode
    // when it enters exclusive fullscreen.
    if (SDL_SetWindowFullscreen(window, flag) != 0)
        core::Logf(core::LogLevel::Warning, kWindowLogCategory, u8"fullscreen refused; the window stays windowed");
}

} // namespace

// ---- DesktopWindow -----------------------------------------------------------------------------

DesktopWindow::DesktopWindow(SDL_Window* handle) noexcept : m_handle(handle)
{
    m_id = SDL_GetWindowID(handle);
    int width = 0;
    int height = 0;
    // The size is read back rather than taken from the settings, since the window may have been
    // opened at another size or made fullscreen.
    SDL_GetWindowSize(handle, &width, &height);
    m_width = uint32_t(width > 0 ? width : 0);
    m_height = uint32_t(height > 0 ? height : 0);
}

DesktopWindow::~DesktopWindow()
{
    // SDL2's text input switch takes no window, so it would stay on after this window is gone.
    if (m_textInput)
        SDL_StopTextInput();
    if (m_handle)
        SDL_DestroyWindow(m_handle);
}

int32_t DesktopWindow::X() const
{
    int x = 0;
    if (m_handle)
        SDL_GetWindowPosition(m_handle, &x, nullptr);
    return x;
}

int32_t DesktopWindow::Y() const
{
    int y = 0;
    if (m_handle)
        SDL_GetWindowPosition(m_handle, nullptr, &y);
    return y;
}

void DesktopWindow::SetPosition(int32_t x, int32_t y)
{
    if (m_handle)
        SDL_SetWindowPosition(m_handle, x, y);
}

void DesktopWindow::SetSize(uint32_t width, uint32_t height)
{
    if (m_handle)
        SDL_SetWindowSize(m_handle, int(width), int(height));
    // The requested size is recorded at once, so Width and Height agree with the call without
    // waiting for a resize event.
    OnResized(width, height);
}

float DesktopWindow::ContentScale() const
{
    // SDL2 has no display-scale query: the ratio of drawable pixels to window units stands in.
    if (!m_handle)
        return 1.0f;
    int width = 0, height = 0, pixelWidth = 0, pixelHeight = 0;
    SDL_GetWindowSize(m_handle, &width, &height);
    SDL_GetWindowSizeInPixels(m_handle, &pixelWidth, &pixelHeight);
    if (width <= 0 || pixelWidth <= 0)
        return 1.0f;
    // A window 1280 units wide with 2560 drawable pixels gives 2.0. Only the widths count; the
    // heights are fetched but not used.
    const float scale = float(pixelWidth) / float(width);
    return scale > 0.0f ? scale : 1.0f;
}

NativeWindowHandle DesktopWindow::Native() const
{
    return m_handle ? QueryNativeHandle(m_handle) : NativeWindowHandle{};
}

bool DesktopWindow::IsMinimized() const
{
    return m_handle && (SDL_GetWindowFlags(m_handle) & SDL_WINDOW_MINIMIZED) != 0;
}

void DesktopWindow::StartTextInput()
{
    // The flag makes repeated calls harmless and lets StopTextInput and the destructor act only if
    // this window turned text input on.
    if (m_textInput)
        return;
    SDL_StartTextInput();
    m_textInput = true;
}

void DesktopWindow::StopTextInput()
{
    if (!m_textInput)
        return;
    SDL_StopTextInput();
    m_textInput = false;
}

// ---- DesktopWindowManager ----------------------------------------------------------------------

core::Result<IWindow*> DesktopWindowManager::CreateWindow(const WindowSettings& settings)
{
    const core::detail::NullTerminated title(settings.title);
    Uint32 flags = 0;
    if (settings.resizable)
        flags |= SDL_WINDOW_RESIZABLE;
    if (settings.borderless)
        flags |= SDL_WINDOW_BORDERLESS;
    if (DriverTakesVulkanWindows())
        flags |= SDL_WINDOW_VULKAN;
    const int x = settings.positioned ? settings.x : int(SDL_WINDOWPOS_UNDEFINED);
    const int y = settings.positioned ? settings.y : int(SDL_WINDOWPOS_UNDEFINED);
    SDL_Window* handle = SDL_CreateWindow(title.CStr(), x, y, int(settings.width), int(settings.height), flags);
    if (!handle)
        return core::ErrorCode::Unknown;
    // Done before the wrapper is built, so that its constructor reads the size after the
    // fullscreen request.
    ApplyFullscreen(handle, settings);

    DesktopWindow* window = m_allocator.New<DesktopWindow>(handle);
    if (!window)
    {
        // Nothing owns the raw handle yet, so it must be destroyed here or it would leak.
        SDL_DestroyWindow(handle);
        return core::ErrorCode::Unknown;
    }
    m_owned.PushBack(core::UniquePtr<DesktopWindow>(window, &m_allocator));
    m_windowList.PushBack(window);
    // The first window created becomes the main one. The id is never reassigned, so once that
    // window is freed MainWindow returns null, even if others remain.
    if (m_mainWindowId == 0)
        m_mainWindowId = window->Id();
    return static_cast<IWindow*>(window);
}

void DesktopWindowManager::DestroyWindow(IWindow* window)
{
    // Owns compares pointers without following them, so a pointer that is not in the list is
    // turned away before window->Id() is called.
    if (!window || !Owns(window))
        return;
    // A second request for the same window before the flush changes nothing.
    for (uint32_t id : m_destroyQueue)
        if (id == window->Id())
            return;
    window->Close();
    m_destroyQueue.PushBack(window->Id());
}

IWindow* DesktopWindowManager::GetWindow(uint32_t id) const
{
    return Find(id);
}

DesktopWindow* DesktopWindowManager::Find(uint32_t id) const noexcept
{
    if (id == 0)
        return nullptr;
    for (const core::UniquePtr<DesktopWindow>& window : m_owned)
        if (window->Id() == id)
            return window.Get();
    return nullptr;
}

bool DesktopWindowManager::Owns(IWindow* window) const noexcept
{
    for (IWindow* owned : m_windowList)
        if (owned == window)
            return true;
    return false;
}

void DesktopWindowManager::FlushDestroyed()
{
    for (uint32_t id : m_destroyQueue)
    {
        // The plain list goes first: its entries are read through Id(), and they would dangle once
        // m_owned had freed the window.
        for (uint64_t i = 0; i < m_windowList.Size(); ++i)
            if (m_windowList[i]->Id() == id)
            {
                m_windowList.RemoveAt(i);
                break;
            }
        for (uint64_t i = 0; i < m_owned.Size(); ++i)
            if (m_owned[i]->Id() == id)
            {
                m_owned.RemoveAt(i);
                break;
            }
    }
    m_destroyQueue.Clear();
}

// Frees the windows without waiting for a flush and may be called again on empty lists. Window
// destructors call SDL, so this must run while SDL's video is still up.
void DesktopWindowManager::DestroyAllNow() noexcept
{
    m_windowList.Clear();
    m_owned.Clear();
    m_destroyQueue.Clear();
}

} // namespace foundation::shell
