// Keyboard focus of a UI context: the one view that key and text events are routed to, and how it
// got focus. The focused view is not owned; whoever destroys a focused view clears the focus
// first. Main thread only.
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

private:
    View* m_focused = nullptr;
    FocusSource m_source = FocusSource::Code;
};

} // namespace foundation::ui
