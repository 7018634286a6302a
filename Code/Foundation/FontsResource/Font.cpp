#include "Foundation/FontsResource/Font.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"

#include <mutex>

namespace foundation::fonts {

core::TypeInfo const& Font::StaticType() noexcept
{
    static const core::TypeData s_type = core::TypeBuilder<Font>("Font", "rtti::fonts", core::Object::StaticType()).Build();
    return s_type.info;
}

void RegisterFontResource()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] { core::GlobalTypeRegistry().Register(Font::StaticType(), core::kRuntimeTypeDomain); });
}

} // namespace foundation::fonts
