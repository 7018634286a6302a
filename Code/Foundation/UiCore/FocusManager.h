// Keyboard focus of a UI context: the one view that key and text events are routed to, and how it
// got focus. The focused view is not owned; the context clears the focus when the view is
// detached. Main thread only.
#pragma once

#include "Foundation/UiCore/View.h"

#include <cstdint>

namespace foundation::ui {

enum class FocusSource : uint32_t
{
    Code = 0,
    Pointer = 1,
    Keyboard = 2,
};

class FocusManager
{
public:
    View* FocusedView() const noexcept { return m_focused; }
    FocusSource Source() const noexcept { return m_source; }
    // Null clears the focus.
    void SetFocus(View* view, FocusSource source) noexcept
    {
        m_focused = view;
        m_source = source;
    }
    // A view leaving its context loses the focus, so no stale pointer stays behind.
    void OnViewDeleted(const View* view) noexcept
    {
        if (view && m_focused == view)
            m_focused = nullptr;
    }

private:
    View* m_focused = nullptr;
    FocusSource m_source = FocusSource::Code;
};

} // namespace foundation::ui
