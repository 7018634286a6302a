// Declared script properties pushed into a new script object: each property a class declares gets
// its value (the first override with the property's hash, else the declared default) through the
// object's "name=" setter, converted to the engine value of its kind. Shared by entity behaviours
// and level scripts. Threads: main thread.
#pragma once

#include "Engine/Script/ScriptComponent.h"
#include "Foundation/Core/Reflection/Variant.h"

namespace foundation::scene {
class Scene;
}

namespace engine::script {

using foundation::script::ScriptPropertyType;

// A missing setter is a Warning naming `ownerName`, the class and the property; the next property
// is still applied. Overrides matching no declared property are ignored.
void ApplyScriptProperties(ScriptObject& object, const ScriptClass& cls,
                           core::Span<const ScriptPropertyOverride> overrides, foundation::scene::Scene* scene,
                           core::StringView ownerName);

// The value's own kind decides, or `declared` when the value carries kind 0: numbers as double,
// booleans, texts, Color, Float3, an Entity of `scene` found by Guid (else empty), an asset as its
// Guid; anything else empty.
core::Variant ScriptPropertyValueToVariant(const ScriptPropertyValue& value, ScriptPropertyType declared,
                                           foundation::scene::Scene* scene);

} // namespace engine::script
