#pragma once

// ViewGroup and Screen: the handles through which scripts walk a view tree. Both hold one view
// (ViewHandle) and add the child members (childCount, childAt) and the name lookups, which act only
// when the held view is a ui::ViewGroup or derives from it; otherwise, and on an empty handle, they
// answer 0 and empty handles. No member reports an error and none keeps state: every lookup walks
// the tree as it is at the call (FindAs: the first view of the name decides, of the wrong kind it
// gives an empty handle).
//
// Screen is a group handle whose table lacks "findScreen"; the handles the API hands out hold a
// gamekit UIScreen, which the type itself does not test.
//
// This header is the one a module below this one may include without linking to it: the UI scene
// components' rootGroup() returns a ViewGroup by value, and making, copying and dropping a handle
// are inline RefPtr operations (ViewHandle.h). Only engine_uiscript calls the members declared
// here and builds the records. So engine_ui includes this header and never links engine_uiscript,
// which depends on it.
//
// Threads: main thread only; the lookups read the live tree without locks.

#include "Engine/UiScript/ViewHandle.h"

#include <cstdint>

namespace engine::uiscript {

class Label;
class Button;
class ProgressBar;
class Slider;
class TextBox;
class Image;
class Screen;

// The first view named `name` below `root` (ui::ViewGroup::FindByName: the root itself is never a
// candidate) as an H when it is of kind T, else an empty H. A root that is not a group, or null,
// gives an empty H.
template <typename T, typename H>
H FindAs(const foundation::core::RefPtr<foundation::ui::View>& root, foundation::core::StringView name)
{
    const foundation::ui::ViewGroup* group = foundation::core::Cast<foundation::ui::ViewGroup>(root.Get());
    if (!group)
        return H();
    foundation::ui::View* found = group->FindByName(name);
    if (!found || !foundation::core::Cast<T>(found))
        return H();
    return H(foundation::core::RefPtr<foundation::ui::View>(found));
}

class ViewGroup : public ViewHandle
{
public:
    using ViewHandle::ViewHandle;

    // The group's child count (saturated to the int range); 0 for an empty handle or a view that is
    // not a group.
    int32_t childCount() const noexcept;
    // The child at `index` of any kind; empty for an index outside 0..childCount-1.
    View childAt(int32_t index) const;
    View find(String name) const;
    Label findLabel(String name) const;
    // Any ButtonBase kind (a toggle or content button too; not a check box or radio button).
    Button findButton(String name) const;
    ProgressBar findProgressBar(String name) const;
    Slider findSlider(String name) const;
    // Any EditText kind (a password box, an editable label; not a numeric field).
    TextBox findTextBox(String name) const;
    Image findImage(String name) const;
    ViewGroup findGroup(String name) const;
    // A gamekit UIScreen.
    Screen findScreen(String name) const;
};

class Screen : public ViewGroup
{
public:
    using ViewGroup::ViewGroup;
};

// The records of ViewGroup and Screen ("ViewGroup", "Screen" in "rtti::engine.ui.script"), each
// built once per process.
foundation::core::TypeInfo const& RttiRegisterValue_ViewGroup() noexcept;
foundation::core::TypeInfo const& RttiRegisterValue_Screen() noexcept;

} // namespace engine::uiscript
