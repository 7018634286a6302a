// The UI context: owns a UI's input manager and focus, keeps the UI's clock, and carries the
// services the host supplies (the clipboard). Views route through it; hosts feed it input and ask
// whether it wants the platform's text input. Main thread only.
#pragma once

#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/UiCore/Clipboard.h"
#include "Foundation/UiCore/FocusManager.h"
#include "Foundation/UiCore/InputManager.h"

namespace foundation::ui {

class UIContext
{
public:
    explicit UIContext(core::IAllocator& allocator) noexcept : m_allocator(&allocator), m_input(this) {}
    UIContext(const UIContext&) = delete;
    UIContext& operator=(const UIContext&) = delete;

    core::IAllocator& Allocator() const noexcept { return *m_allocator; }

    InputManager* GetInputManager() noexcept { return &m_input; }
    FocusManager* GetFocusManager() noexcept { return &m_focus; }

    // Not owned; null when the host gave none.
    IClipboard* Clipboard() const noexcept { return m_clipboard; }
    void SetClipboard(IClipboard* clipboard) noexcept { m_clipboard = clipboard; }

    // Physical pixels per logical unit of the input root; 1 without one.
    float DpiScale() const noexcept { return 1.0f; }

    // Starts a frame: the frame time (seconds) is added to the total.
    void BeginFrame(float dt) noexcept { m_totalTime += dt; }
    // Seconds of frame time since construction.
    float TotalTime() const noexcept { return m_totalTime; }

    // The focused view's own wish; false without a focused view.
    bool WantsTextInput() const noexcept
    {
        const View* focused = m_focus.FocusedView();
        return focused && focused->WantsTextInput();
    }

private:
    core::IAllocator* m_allocator;
    InputManager m_input;
    FocusManager m_focus;
    IClipboard* m_clipboard = nullptr;
    float m_totalTime = 0.0f;
};

} // namespace foundation::ui
