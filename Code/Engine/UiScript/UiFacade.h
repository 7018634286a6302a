#pragma once

// Ui: the script facade "ui" over the screen stack of the game run the calling script belongs to.
// Scripts push UI documents as screens (ui.push(id) in Luau, ui::push(id) in AngelScript), pop,
// replace and clear them, handle "back", and look views up by name below the stack's root.
//
// Ui holds nothing: every static member finds the stack anew through the current script context's
// services ("ui.screen.runtime", a UiScreenScriptBinding, and "script.runtime" for the run key) and
// answers an empty handle, 0 or false, or does nothing, when something is missing. The only error
// a member raises is the screen cap of push (kMaxScriptScreens), as the calling script's own.
//
// Threads: main thread only, where scripts and the UI frame run.

#include "Engine/UiScript/ControlHandles.h"
#include "Engine/UiScript/GroupHandle.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/RTTI/TypeInfoImpl.h"

#include <cstdint>

namespace foundation::ui::gamekit {
class ScreenStack;
}

namespace engine::uiscript {

struct UiScreenScriptBinding;

// The most screens a script may stack on one stack; each push builds a whole view tree in native
// memory outside the script's budget.
inline constexpr uint64_t kMaxScriptScreens = 64;
inline constexpr const char* kScreenCapFault = "ui.push: a screen stack holds at most 64 screens";

class Ui final : public foundation::core::Object
{
public:
    foundation::core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "Ui" in "rtti::engine.ui.script", base Object, attribute "scriptName" = "ui"; sixteen static
    // methods and a constructor without parameters. Built on the first call.
    static foundation::core::TypeInfo const& StaticType() noexcept;

    // The current script context's "ui.screen.runtime", or null.
    static UiScreenScriptBinding* Resolve() noexcept;
    // The stack of the calling script's run (its key from "script.runtime"), or the shared one when
    // the binding has no per-run lookup; null for a null binding.
    static foundation::ui::gamekit::ScreenStack* Stack(const UiScreenScriptBinding* binding);

    static ViewGroup root();
    static Screen top();
    static int32_t count();
    // The first view of that name below the root, depth first in child order: the overlay layer
    // first, then the screens from the bottom up. Empty when it is of another kind.
    static View find(foundation::core::String name);
    static Label findLabel(foundation::core::String name);
    static Button findButton(foundation::core::String name);
    static ProgressBar findProgressBar(foundation::core::String name);
    static Slider findSlider(foundation::core::String name);
    // Any EditText kind.
    static TextBox findTextBox(foundation::core::String name);
    static Image findImage(foundation::core::String name);
    static ViewGroup findGroup(foundation::core::String name);
    // Builds the document anew and stacks it; empty (nothing built) without a stack that has a
    // root, and (the stack unchanged) when the document cannot be built. A script error past the
    // cap.
    static Screen push(const foundation::core::Guid& document);
    static void pop();
    // As push, taking the top off first; when nothing can be built, nothing is taken off.
    static Screen replace(const foundation::core::Guid& document);
    static void clear();
    // Pops when at least two screens are stacked; whether it did.
    static bool back();
};

} // namespace engine::uiscript
