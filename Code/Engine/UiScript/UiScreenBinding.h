#pragma once

// UiScreenScriptBinding: the record the application publishes to scripts as "ui.screen.runtime".
// It carries the UI subsystem's shared screen stack, a lookup of a game run's own stack by its run
// key, and the instantiation of a UI document by asset id. Each may be empty; the script UI falls
// back to the shared stack when the lookup is empty. Main thread.

#include "Foundation/Core/Function.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/RefCounted.h"

namespace foundation::ui {
class View;
namespace gamekit {
class ScreenStack;
}
} // namespace foundation::ui

namespace engine::uiscript {

struct UiScreenScriptBinding
{
    foundation::ui::gamekit::ScreenStack* shared = nullptr;
    // Null when the UI subsystem is gone.
    foundation::core::Function<foundation::ui::gamekit::ScreenStack*(const void* runKey)> stackFor;
    // The freshly built root view of the document with that asset id, not yet shown; null when it
    // cannot be built.
    foundation::core::Function<foundation::core::RefPtr<foundation::ui::View>(const foundation::core::Guid&)>
        instantiateDocument;

    // The run's stack through the lookup, else the shared one.
    foundation::ui::gamekit::ScreenStack* StackFor(const void* runKey) const
    {
        if (stackFor)
            return stackFor(runKey);
        return shared;
    }
};

} // namespace engine::uiscript
