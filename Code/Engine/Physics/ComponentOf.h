// The script accessor behind the static "of" of the physics components that scripts see.
// Internal to the physics module's reflection code.
#pragma once

#include "Foundation/Core/Reflection/Reflection.h"
#include "Foundation/ScriptFacades/Entity.h"

namespace engine::physics {

// The entity's component of type T as a reference found anew at each use: empty without a scene
// or a manager for T; any other result than a T reference also becomes the empty value.
template <typename T>
foundation::core::Variant ComponentOf(foundation::script::Entity entity)
{
    foundation::core::Variant found = foundation::script::ComponentOf<T>(entity);
    const foundation::core::TypeInfo* type = found.Type();
    if (!type || type->id != foundation::core::TypeOf<T>().id)
        return foundation::core::Variant();
    return found;
}

} // namespace engine::physics
