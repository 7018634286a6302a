#include "Foundation/UiCore/View.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/UiCore/Drawable.h"

namespace foundation::ui {

core::TypeInfo const& View::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<View>("View", "rtti::ui", core::Object::StaticType()).Build();
    return s_type.info;
}

void View::AddClass(core::StringView name)
{
    const uint64_t hash = detail::StyleNameHash(name);
    if (HasClassHashed(hash, name))
        return;
    m_classes.PushBack(StyleClass{hash, core::String(name)});
}

bool View::HasClass(core::StringView name) const noexcept { return HasClassHashed(detail::StyleNameHash(name), name); }

bool View::HasClassHashed(uint64_t hash, core::StringView name) const noexcept
{
    for (const StyleClass& c : m_classes)
        if (c.hash == hash && c.name.GetView() == name)
            return true;
    return false;
}

core::TypeInfo const& ViewGroup::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<ViewGroup>("ViewGroup", "rtti::ui", View::StaticType()).Build();
    return s_type.info;
}

ViewGroup::~ViewGroup()
{
    // A child that outlives the group (someone else holds it) must not point back at it.
    for (core::RefPtr<View>& child : m_children)
        child->SetParent(nullptr);
}

void ViewGroup::AddView(View* child)
{
    if (!child || child->Parent() || child == this)
        return;
    child->SetParent(this);
    m_children.PushBack(core::RefPtr<View>(child));
}

core::TypeInfo const& Drawable::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<Drawable>("Drawable", "rtti::ui", core::Object::StaticType()).Build();
    return s_type.info;
}

core::TypeInfo const& ColorDrawable::StaticType() noexcept
{
    static const core::TypeData s_type =
        core::TypeBuilder<ColorDrawable>("ColorDrawable", "rtti::ui", Drawable::StaticType()).Build();
    return s_type.info;
}

} // namespace foundation::ui
