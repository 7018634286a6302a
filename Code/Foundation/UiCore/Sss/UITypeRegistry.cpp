/*
 * Maps type names to their TypeInfo in one table shared by the whole process. Register writes to
 * it, Resolve and Count read it, and RegisterBuiltins fills in the toolkit's own views, layouts
 * and controls. Lookups do not trigger that filling, so RegisterBuiltins has to run before a
 * built-in name can be resolved. The table holds pointers and does not own the types.
 */
#include "Foundation/UiCore/Sss/UITypeRegistry.h"

#include "Foundation/UiCore/Controls/Buttons.h"
#include "Foundation/UiCore/Controls/CheckControls.h"
#include "Foundation/UiCore/Controls/ComboBox.h"
#include "Foundation/UiCore/Controls/ContentButtons.h"
#include "Foundation/UiCore/Controls/EditText.h"
#include "Foundation/UiCore/Controls/EditableLabel.h"
#include "Foundation/UiCore/Controls/Expander.h"
#include "Foundation/UiCore/Controls/GridView.h"
#include "Foundation/UiCore/Controls/ImageView.h"
#include "Foundation/UiCore/Controls/Label.h"
#include "Foundation/UiCore/Controls/ListView.h"
#include "Foundation/UiCore/Controls/NumericField.h"
#include "Foundation/UiCore/Controls/Panel.h"
#include "Foundation/UiCore/Controls/ScrollBar.h"
#include "Foundation/UiCore/Controls/ScrollView.h"
#include "Foundation/UiCore/Controls/SimpleViews.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Foundation/UiCore/Controls/TabView.h"
#include "Foundation/UiCore/Controls/TreeView.h"
#include "Foundation/UiCore/Layouts/AbsoluteLayout.h"
#include "Foundation/UiCore/Layouts/DockLayout.h"
#include "Foundation/UiCore/Layouts/FlexLayout.h"
#include "Foundation/UiCore/Layouts/FlowLayout.h"
#include "Foundation/UiCore/Layouts/FrameLayout.h"
#include "Foundation/UiCore/Layouts/GridLayout.h"
#include "Foundation/UiCore/ContextMenu.h"
#include "Foundation/UiCore/Dialog.h"
#include "Foundation/UiCore/TooltipManager.h"
#include "Foundation/UiCore/View.h"

namespace foundation::ui {

core::HashMap<core::String, core::TypeInfo const*>& detail::UITypeMap()
{
    // Built on the first call, so a Register that runs during another file's static initialisation
    // still finds a constructed map.
    static core::HashMap<core::String, core::TypeInfo const*> map;
    return map;
}

void UITypeRegistry::Register(core::StringView name, core::TypeInfo const* type)
{
    // A name registered again takes the new type, without notice to the caller. Just the pointer
    // is kept, so the TypeInfo has to outlive its use through the map.
    detail::UITypeMap().InsertOrAssign(core::String(name), type);
}

core::TypeInfo const* UITypeRegistry::Resolve(core::StringView name)
{
    core::TypeInfo const* const* found = detail::UITypeMap().Find(core::String(name));
    // Find gives the address of the stored pointer, hence the second level. An unknown name and a
    // name registered with null both come back as null, so callers cannot tell them apart.
    return found ? *found : nullptr;
}

// Counts names, not types: the six layouts add twelve entries because of their aliases.
uint64_t UITypeRegistry::Count() { return detail::UITypeMap().Size(); }

void UITypeRegistry::RegisterBuiltins()
{
    // The initialiser of a local static runs once, and threads arriving meanwhile wait for it, so
    // later calls cost almost nothing. The body must not call RegisterBuiltins itself, since
    // re-entering the initialiser is undefined. Order matters for replacements: a custom type put
    // under "Button" before the first call is overwritten by the built-in, one put there
    // afterwards stays.
    static const bool registered = [] {
        RegisterBuiltinsBody();
        return true;
    }();
    (void)registered;
}

void UITypeRegistry::RegisterBuiltinsBody()
{
    Register(u8"View", &View::StaticType());
    Register(u8"ViewGroup", &ViewGroup::StaticType());
    Register(u8"RootView", &RootView::StaticType());
    // The layouts, each also under the short name markup and sheets write.
    const struct
    {
        const char8_t* name;
        // Both names lead to the same TypeInfo, so Resolve gives equal pointers for "Flex" and
        // "FlexLayout" and the result does not show which one was written.
        const char8_t* alias;
        core::TypeInfo const* type;
    } layouts[] = {
        {u8"FlexLayout", u8"Flex", &FlexLayout::StaticType()},
        {u8"GridLayout", u8"Grid", &GridLayout::StaticType()},
        {u8"DockLayout", u8"Dock", &DockLayout::StaticType()},
        {u8"FrameLayout", u8"Frame", &FrameLayout::StaticType()},
        {u8"AbsoluteLayout", u8"Absolute", &AbsoluteLayout::StaticType()},
        {u8"FlowLayout", u8"Flow", &FlowLayout::StaticType()},
    };
    for (const auto& layout : layouts)
    {
        Register(layout.name, layout.type);
        Register(layout.alias, layout.type);
    }
    // Controls have a single name, so these rows carry no alias. A new control needs just a row
    // here and its header above.
    const struct
    {
        const char8_t* name;
        core::TypeInfo const* type;
    } controls[] = {
        {u8"Panel", &Panel::StaticType()},
        {u8"Label", &Label::StaticType()},
        {u8"Button", &Button::StaticType()},
        {u8"IconButton", &IconButton::StaticType()},
        {u8"ButtonBase", &ButtonBase::StaticType()},
        {u8"ContentButton", &ContentButton::StaticType()},
        {u8"RepeatButton", &RepeatButton::StaticType()},
        {u8"ToggleButton", &ToggleButton::StaticType()},
        {u8"CheckBox", &CheckBox::StaticType()},
        {u8"RadioButton", &RadioButton::StaticType()},
        {u8"RadioGroup", &RadioGroup::StaticType()},
        {u8"ToggleSwitch", &ToggleSwitch::StaticType()},
        {u8"EditText", &EditText::StaticType()},
        {u8"PasswordBox", &PasswordBox::StaticType()},
        {u8"NumericField", &NumericField::StaticType()},
        {u8"EditableLabel", &EditableLabel::StaticType()},
        {u8"Slider", &Slider::StaticType()},
        {u8"ProgressBar", &ProgressBar::StaticType()},
        {u8"ScrollBar", &ScrollBar::StaticType()},
        {u8"ScrollView", &ScrollView::StaticType()},
        {u8"ImageView", &ImageView::StaticType()},
        {u8"ColorView", &ColorView::StaticType()},
        {u8"DrawableView", &DrawableView::StaticType()},
        {u8"Separator", &Separator::StaticType()},
        {u8"Spacer", &Spacer::StaticType()},
        {u8"ComboBox", &ComboBox::StaticType()},
        {u8"TabView", &TabView::StaticType()},
        {u8"Expander", &Expander::StaticType()},
        {u8"ListView", &ListView::StaticType()},
        {u8"GridView", &GridView::StaticType()},
        {u8"TreeView", &TreeView::StaticType()},
        {u8"ContextMenu", &ContextMenu::StaticType()},
        {u8"Dialog", &Dialog::StaticType()},
        {u8"TooltipView", &TooltipView::StaticType()},
    };
    // The names in the tables are distinct, so the order of the rows has no effect; a repeated
    // name would leave the later row's type in place.
    for (const auto& control : controls)
        Register(control.name, control.type);
}

} // namespace foundation::ui
