#include "Foundation/UiCore/InputManager.h"

#include "Foundation/UiCore/UIContext.h"

namespace foundation::ui {

void InputManager::StorePointer(float x, float y) noexcept
{
    const float scale = m_context ? m_context->DpiScale() : 1.0f;
    m_mouseX = x / scale;
    m_mouseY = y / scale;
}

View* InputManager::FocusedView() const noexcept
{
    return m_context ? m_context->GetFocusManager()->FocusedView() : nullptr;
}

void InputManager::OnViewDeleted(const View* view) noexcept
{
    if (view && view->Id() == m_hovered)
        m_hovered = ViewId{};
}

bool InputManager::ProcessMouseMove(float x, float y)
{
    StorePointer(x, y);
    // No view lies under the pointer, so none asks for a cursor.
    m_cursor = CursorType::None;
    return false;
}

bool InputManager::ProcessMouseDown(MouseButton button, float x, float y, float time)
{
    StorePointer(x, y);
    m_mouse.Set(m_mouseX, m_mouseY, button, 1, time, m_modifiers);
    return m_mouse.handled;
}

bool InputManager::ProcessMouseUp(MouseButton button, float x, float y)
{
    StorePointer(x, y);
    m_mouse.Set(m_mouseX, m_mouseY, button, 1, 0.0f, KeyModifiers::None);
    return m_mouse.handled;
}

bool InputManager::ProcessMouseWheel(float x, float y, float deltaX, float deltaY, KeyModifiers modifiers)
{
    StorePointer(x, y);
    m_wheel.Reset();
    m_wheel.x = m_mouseX;
    m_wheel.y = m_mouseY;
    m_wheel.deltaX = deltaX;
    m_wheel.deltaY = deltaY;
    m_wheel.modifiers = modifiers;
    return m_wheel.handled;
}

bool InputManager::ProcessKeyDown(KeyCode key, KeyModifiers modifiers, bool repeat, float time)
{
    m_modifiers = modifiers;
    View* target = FocusedView();
    if (!target)
        return false;
    m_key.Set(key, modifiers, repeat, time, 0);
    target->OnKeyDown(m_key);
    return m_key.handled;
}

bool InputManager::ProcessKeyUp(KeyCode key, KeyModifiers modifiers, float time)
{
    m_modifiers = modifiers;
    View* target = FocusedView();
    if (!target)
        return false;
    m_key.Set(key, modifiers, false, time, 0);
    target->OnKeyUp(m_key);
    return m_key.handled;
}

bool InputManager::ProcessTextInput(char32_t codepoint)
{
    View* target = FocusedView();
    if (!target)
        return false;
    m_text.Reset();
    m_text.codepoint = codepoint;
    target->OnTextInput(m_text);
    return m_text.handled;
}

} // namespace foundation::ui
