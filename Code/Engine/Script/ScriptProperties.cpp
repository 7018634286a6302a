/*
 * Gives a script object its starting property values by calling one setter for each property its
 * class declares. The class's list drives the loop and overrides are only looked up in it, so an
 * object also receives the defaults nobody changed. Conversion to a Variant happens just before
 * each call.
 */
#include "Engine/Script/ScriptProperties.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"

namespace engine::script {

void ApplyScriptProperties(ScriptObject& object, const ScriptClass& cls,
                           core::Span<const ScriptPropertyOverride> overrides, foundation::scene::Scene* scene,
                           core::StringView ownerName)
{
    for (const foundation::script::ScriptPropertyDesc& property : cls.properties)
    {
        // Points at the default until an override matches; nothing is copied.
        const ScriptPropertyValue* value = &property.defaultValue;
        for (const ScriptPropertyOverride& entry : overrides)
        {
            if (entry.nameHash == property.hash)
            {
                value = &entry.value;
                // The first match wins, so a later duplicate for the same property has no effect.
                break;
            }
        }
        const core::Variant argument =
            ScriptPropertyValueToVariant(*value, static_cast<ScriptPropertyType>(property.type), scene);
        // A property "speed" is set through the method "speed=".
        core::String setter(property.name);
        setter.PushBack(u8'=');
        if (!object.Invoke(setter.GetView(), core::Span<const core::Variant>(&argument, 1)).HasValue())
            core::Logf(core::LogLevel::Warning, u8"Script", u8"'{}': class '{}' has no setter '{}=' for its declared property",
                       core::EscapeForLog(ownerName), core::EscapeForLog(cls.className),
                       core::EscapeForLog(property.name));
    }
}

core::Variant ScriptPropertyValueToVariant(const ScriptPropertyValue& value, ScriptPropertyType declared,
                                           foundation::scene::Scene* scene)
{
    // A stored kind beats the declared type: a Text value for a Number property is passed as text.
    const ScriptPropertyType kind = value.kind != 0 ? static_cast<ScriptPropertyType>(value.kind) : declared;
    switch (kind)
    {
    case ScriptPropertyType::Number:
    // Both kinds share one field, so an Integer 3 reaches the script as the same type as a Number
    // 3.0.
    case ScriptPropertyType::Integer: return core::Variant::From(value.number);
    case ScriptPropertyType::Boolean: return core::Variant::From(value.boolean);
    case ScriptPropertyType::Text: return core::Variant::From(core::String(value.text));
    case ScriptPropertyType::Color:
        return core::Variant::From(core::Color(value.color[0], value.color[1], value.color[2], value.color[3]));
    case ScriptPropertyType::Vector:
        return core::Variant::From(core::Float3{value.vector[0], value.vector[1], value.vector[2]});
    case ScriptPropertyType::Entity:
    {
        // Without a scene or a Guid there is nothing to look up, and the setter still runs, with
        // an empty value.
        if (!scene || value.guid.IsNil())
            return core::Variant();
        const foundation::scene::EntityHandle entity = scene->FindEntity(value.guid);
        // An entity that is not in the scene also ends as an empty value.
        if (!scene->IsValid(entity))
            return core::Variant();
        return core::Variant::From(foundation::script::Entity(scene, entity));
    }
    // Only the Guid is passed on; the asset is not looked up here.
    case ScriptPropertyType::Asset: return core::Variant::From(value.guid);
    default: return core::Variant();
    }
}

} // namespace engine::script
