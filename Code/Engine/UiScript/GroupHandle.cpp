/*
 * Lets scripts move through a view tree, by counting and indexing a group's children or by looking
 * a view up by name. The typed lookups go through FindAs with two types, the control class the
 * view must be and the handle class to return, while findScreen makes the same test by hand. One
 * template fills the reflection tables of both group handles, so a member added there reaches
 * ViewGroup and Screen alike.
 */
#include "Engine/UiScript/GroupHandle.h"

#include "Engine/UiScript/ControlHandles.h"
#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/EditText.h"
#include "Foundation/UiCore/Controls/ImageView.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Foundation/UiGamekit/UIScreen.h"

#include <cstdint>

namespace engine::uiscript {

namespace core = foundation::core;
namespace ui = foundation::ui;

namespace {

// Null for an empty handle and for a view that is not a group, so callers test it first. The
// pointer is borrowed and counts on the handle keeping the view alive.
const ui::ViewGroup* GroupOf(const core::RefPtr<ui::View>& view) noexcept
{
    return core::Cast<ui::ViewGroup>(view.Get());
}

// The shared table of ViewGroup and Screen, in their order; a screen's lacks "findScreen".
template <typename H>
void AddGroupMembers(core::TypeBuilder<H>& b, bool withFindScreen)
{
    using G = ViewGroup;
    AddCommonViewHead(b);
    // Members are named through ViewGroup even when H is Screen, so both tables call the same
    // functions.
    b.template ComputedProperty<&G::childCount>("childCount");
    AddCommonViewTail(b);
    b.template Method<&G::childAt>("childAt", {"index"});
    b.template Method<&G::find>("find", {"name"});
    b.template Method<&G::findLabel>("findLabel", {"name"});
    b.template Method<&G::findButton>("findButton", {"name"});
    b.template Method<&G::findProgressBar>("findProgressBar", {"name"});
    b.template Method<&G::findSlider>("findSlider", {"name"});
    b.template Method<&G::findTextBox>("findTextBox", {"name"});
    b.template Method<&G::findImage>("findImage", {"name"});
    b.template Method<&G::findGroup>("findGroup", {"name"});
    if (withFindScreen)
        b.template Method<&G::findScreen>("findScreen", {"name"});
    b.template Constructor<>();
}

} // namespace

int32_t ViewGroup::childCount() const noexcept
{
    const ui::ViewGroup* group = GroupOf(m_view);
    if (!group)
        return 0;
    const uint64_t count = group->ChildCount();
    // Clamped because a plain cast could turn a large count negative: 3000000000 gives 2147483647
    // here and not -1294967296.
    return count > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(count);
}

View ViewGroup::childAt(int32_t index) const
{
    const ui::ViewGroup* group = GroupOf(m_view);
    // The group is tested before ChildCount reads through it. With 3 children, indexes 0 to 2 are
    // valid, and -1 or 3 gives an empty handle.
    if (!group || index < 0 || uint64_t(index) >= group->ChildCount())
        return View();
    return View(core::RefPtr<ui::View>(group->GetChildAt(uint64_t(index))));
}

View ViewGroup::find(String name) const { return FindAs<ui::View, View>(m_view, name.GetView()); }

Label ViewGroup::findLabel(String name) const { return FindAs<ui::Label, Label>(m_view, name.GetView()); }

// Asks for ButtonBase so that other button kinds are found for onClick as well; on those the
// handle's text reads empty.
Button ViewGroup::findButton(String name) const { return FindAs<ui::ButtonBase, Button>(m_view, name.GetView()); }

ProgressBar ViewGroup::findProgressBar(String name) const
{
    return FindAs<ui::ProgressBar, ProgressBar>(m_view, name.GetView());
}

Slider ViewGroup::findSlider(String name) const { return FindAs<ui::Slider, Slider>(m_view, name.GetView()); }

TextBox ViewGroup::findTextBox(String name) const
{
    return FindAs<ui::EditText, TextBox>(m_view, name.GetView());
}

Image ViewGroup::findImage(String name) const { return FindAs<ui::ImageView, Image>(m_view, name.GetView()); }

ViewGroup ViewGroup::findGroup(String name) const
{
    return FindAs<ui::ViewGroup, ViewGroup>(m_view, name.GetView());
}

Screen ViewGroup::findScreen(String name) const
{
    const ui::ViewGroup* group = GroupOf(m_view);
    if (!group)
        return Screen();
    ui::View* found = group->FindByName(name.GetView());
    // The cast serves only as a test, since the handle stores a plain View reference. If the view
    // found under this name is not a screen, the result is empty and no further search is made.
    if (!found || !core::Cast<ui::gamekit::UIScreen>(found))
        return Screen();
    return Screen(core::RefPtr<ui::View>(found));
}

core::TypeInfo const& RttiRegisterValue_ViewGroup() noexcept
{
    RttiRegisterEnum_Ease();
    static const core::TypeData s_type = [] {
        core::TypeBuilder<ViewGroup> builder("ViewGroup", kUiScriptNamespace);
        AddGroupMembers(builder, true);
        return builder.BuildInPlace();
    }();
    (void)s_type;
    return core::TypeOf<ViewGroup>();
}

core::TypeInfo const& RttiRegisterValue_Screen() noexcept
{
    RttiRegisterEnum_Ease();
    static const core::TypeData s_type = [] {
        core::TypeBuilder<Screen> builder("Screen", kUiScriptNamespace);
        // Passing false is the only difference from the ViewGroup table.
        AddGroupMembers(builder, false);
        return builder.BuildInPlace();
    }();
    (void)s_type;
    return core::TypeOf<Screen>();
}

} // namespace engine::uiscript
