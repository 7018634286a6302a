/*
 * Keeps the ordered list of screen views, finding entries by pointer comparison.
 */
#include "Engine/Ui/ScreenStack.h"

namespace engine::ui {

void ScreenStack::Push(foundation::ui::View* view)
{
    if (!view)
        return;
    // Pushing a view again does not raise it: it keeps its place in the stack.
    for (foundation::ui::View* present : m_views)
        if (present == view)
            return;
    m_views.PushBack(view);
}

bool ScreenStack::Remove(foundation::ui::View* view)
{
    for (uint64_t i = 0; i < m_views.Size(); ++i)
        if (m_views[i] == view)
        {
            m_views.RemoveAt(i);
            return true;
        }
    return false;
}

} // namespace engine::ui
