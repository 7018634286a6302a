#pragma once

// ScreenStack: the UI screens of one game run (or the shared ones), last pushed on top. The stack
// holds views it does not own; whoever pushes a view removes it before destroying it. Main thread.

#include "Foundation/Core/Containers/Array.h"

#include <cstdint>

namespace foundation::ui {
class View;
}

namespace engine::ui {

class ScreenStack
{
public:
    // Null and a view already on the stack are ignored.
    void Push(foundation::ui::View* view);
    // Removes the view wherever it is; false when it is not on the stack.
    bool Remove(foundation::ui::View* view);
    // The top view, null when empty.
    foundation::ui::View* Top() const noexcept { return m_views.IsEmpty() ? nullptr : m_views[m_views.Size() - 1]; }
    uint64_t Size() const noexcept { return m_views.Size(); }
    void Clear() noexcept { m_views.Clear(); }

private:
    foundation::core::Array<foundation::ui::View*> m_views;
};

} // namespace engine::ui
