#pragma once

// UiScreenScriptBinding: the record the application publishes to scripts as "ui.screen.runtime".
// It carries the shared screen stack, a lookup of a game run's own stack by its run key, and the
// instantiation of a UI document by asset id. Each may be empty; the script UI falls back to the
// shared stack when the lookup is empty. Main thread.

#include "Foundation/Core/Function.h"
#include "Foundation/Core/Guid.h"

namespace foundation::ui {
class View;
}

namespace engine::ui {
class ScreenStack;
}

namespace engine::uiscript {

struct UiScreenScriptBinding
{
    engine::ui::ScreenStack* shared = nullptr;
    foundation::core::Function<engine::ui::ScreenStack*(const void* runKey)> stackFor;
    // The root view of the document with that asset id, not yet shown; null when it cannot be built.
    foundation::core::Function<foundation::ui::View*(const foundation::core::Guid&)> instantiateDocument;

    // The run's stack through the lookup, else the shared one.
    engine::ui::ScreenStack* StackFor(const void* runKey) const
    {
        if (stackFor)
            return stackFor(runKey);
        return shared;
    }
};

} // namespace engine::uiscript
