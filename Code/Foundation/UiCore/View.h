// The view: the node of the UI tree that receives routed input. This is the part of the view that
// keyboard and text routing reach; hosts and controls override the handlers they care about.
// Main thread only.
#pragma once

#include "Foundation/UiCore/InputTypes.h"

namespace foundation::ui {

class View
{
public:
    View() noexcept = default;
    virtual ~View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // True for views that edit text: while such a view has focus the host collects text input.
    virtual bool WantsTextInput() const { return false; }

    // Target-phase handlers; set `handled` on the record to take the event.
    virtual void OnKeyDown(KeyEventArgs&) {}
    virtual void OnKeyUp(KeyEventArgs&) {}
    virtual void OnTextInput(TextInputEventArgs&) {}
};

} // namespace foundation::ui
