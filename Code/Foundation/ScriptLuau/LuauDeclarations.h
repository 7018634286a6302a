// The Luau backend's descriptions of what it binds, for tools: the ".d.luau" declaration text for
// Luau's type checker (LuauScriptManager::DescribeBoundApi lists the same surface as records).
// Reflected names only ever become text here; nothing is evaluated. Nothing in the player calls it.
#pragma once

#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Text/String.h"

namespace foundation::core {
struct TypeInfo;
}

namespace foundation::script {

// The declaration text: the enums of `types` that have enumerators, then the class types
// CollectEmittableTypes chooses among `types`, each as a class and a global table. Numbers of any
// width are "number", Float3 is "vector", types that are not declared are "any".
core::String EmitLuauDeclarations(core::Span<core::TypeInfo const* const> types);

} // namespace foundation::script
