#include "Foundation/UiCore/Sss/UITypeRegistry.h"

#include "Foundation/UiCore/View.h"

namespace foundation::ui {

core::HashMap<core::String, core::TypeInfo const*>& detail::UITypeMap()
{
    static core::HashMap<core::String, core::TypeInfo const*> map;
    return map;
}

void UITypeRegistry::Register(core::StringView name, core::TypeInfo const* type)
{
    detail::UITypeMap().InsertOrAssign(core::String(name), type);
}

core::TypeInfo const* UITypeRegistry::Resolve(core::StringView name)
{
    core::TypeInfo const* const* found = detail::UITypeMap().Find(core::String(name));
    return found ? *found : nullptr;
}

uint64_t UITypeRegistry::Count() { return detail::UITypeMap().Size(); }

void UITypeRegistry::RegisterBuiltins()
{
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
}

} // namespace foundation::ui
