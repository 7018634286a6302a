/*
 * Carries a script class from its stored record to the run-time resource.
 * ScriptClassSource::Serialize moves the record in either direction, descending through the
 * property descriptions to their tagged default values. The factory reads such a record out of a
 * content instance and copies the common fields into a new ScriptClass, which answers lookups by
 * handler name and property hash with linear scans. RegisterScriptResource makes both types known
 * and has to run before records can be created through the serializable registry.
 */
#include "Foundation/ScriptResource/ScriptClass.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Serialization/Serializer.h"

#include <mutex>

namespace foundation::script {

using namespace core;

namespace {

void FloatObject(ISerializer& s, const char* key, float* values, const char* const* names, int count)
{
    s.Key(key);
    s.BeginObject();
    for (int i = 0; i < count; ++i)
        KeyedScalar(s, names[i], values[i]);
    s.EndObject();
}

} // namespace

void Serialize(ISerializer& s, ScriptPropertyValue& value)
{
    // The kind goes first because, when reading, the switch below chooses the member from the
    // value just read.
    KeyedScalar(s, "kind", value.kind);
    switch (static_cast<ScriptPropertyType>(value.kind))
    {
    case ScriptPropertyType::Number:
    case ScriptPropertyType::Integer:
        KeyedScalar(s, "number", value.number);
        break;
    case ScriptPropertyType::Boolean:
        KeyedScalar(s, "boolean", value.boolean);
        break;
    case ScriptPropertyType::Text:
        KeyedText(s, "text", value.text);
        break;
    case ScriptPropertyType::Color: {
        static const char* const kNames[] = {"r", "g", "b", "a"};
        FloatObject(s, "color", value.color, kNames, 4);
        break;
    }
    case ScriptPropertyType::Vector: {
        static const char* const kNames[] = {"x", "y", "z"};
        FloatObject(s, "vector", value.vector, kNames, 3);
        break;
    }
    case ScriptPropertyType::Entity:
    case ScriptPropertyType::Asset:
        s.Key("guid");
        s.GuidValue(value.guid);
        break;
    // An unknown kind transfers no member, so when reading, the members keep what they held
    // before.
    default:
        break;
    }
}

void Serialize(ISerializer& s, ScriptPropertyDesc& desc)
{
    KeyedText(s, "name", desc.name);
    KeyedScalar(s, "hash", desc.hash);
    KeyedScalar(s, "type", desc.type);
    KeyedText(s, "assetType", desc.assetType);
    s.Key("default");
    Serialize(s, desc.defaultValue);
    KeyedText(s, "description", desc.description);
}

void ScriptClassSource::Serialize(ISerializer& s)
{
    KeyedText(s, "language", language);
    KeyedText(s, "className", className);
    KeyedText(s, "sourceName", sourceName);
    KeyedText(s, "source", source);
    s.Key("bytecode");
    // The qualification is needed: inside this method a plain Serialize would find the member and
    // hide the free overloads.
    core::Serialize(s, bytecode);
    s.Key("properties");
    core::Serialize(s, properties);
    s.Key("handlers");
    core::Serialize(s, handlers);
    KeyedScalar(s, "usesCoroutines", usesCoroutines);
}

TypeInfo const& ScriptClassSource::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<ScriptClassSource>("ScriptClassSource", "rtti::script", ISerializable::StaticType(), 0).Build();
    return s_type.info;
}

TypeInfo const& ScriptClass::StaticType() noexcept
{
    static const TypeData s_type = TypeBuilder<ScriptClass>("ScriptClass", "rtti::script", Object::StaticType()).Build();
    return s_type.info;
}

bool ScriptClass::HasHandler(StringView name) const noexcept
{
    for (const String& handler : handlers)
        if (handler == name)
            return true;
    return false;
}

const ScriptPropertyDesc* ScriptClass::FindProperty(uint64_t hash) const noexcept
{
    // The result points into the properties array, so it is valid only while this class lives and
    // the array is unchanged.
    for (const ScriptPropertyDesc& desc : properties)
        if (desc.hash == hash)
            return &desc;
    return nullptr;
}

RefPtr<ScriptClass> ScriptClassFactory::Make(const ScriptClassSource& source) const
{
    RefPtr<ScriptClass> product = MakeRef<ScriptClass>(m_allocator);
    if (!product)
        return product;
    // The casts narrow the assignment to the shared base, leaving the Object part of the product
    // alone. A field added to ScriptClassFields is therefore copied without a change here.
    static_cast<ScriptClassFields&>(*product) = static_cast<const ScriptClassFields&>(source);
    product->profileName = String(u8"Script ");
    // Built once here so that ProfileName can return a view without allocating; the view depends
    // on the product staying alive.
    product->profileName.Append(source.className.IsEmpty() ? StringView(u8"(module)") : source.className.GetView());
    return product;
}

RefPtr<Object> ScriptClassFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    // This reference keeps the record alive while Make copies from the raw pointer taken below.
    RefPtr<ISerializable> object = instance.ReadObject();
    const ScriptClassSource* source = Cast<ScriptClassSource>(object.Get());
    if (!source)
        return RefPtr<Object>();
    return RefPtr<Object>(Make(*source));
}

void RegisterScriptResource()
{
    static std::once_flag s_once;
    // Later calls do nothing, and a call made at the same time waits until the first has finished
    // registering.
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(ScriptClassSource::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<ScriptClassSource>(GlobalSerializableRegistry());
        GlobalTypeRegistry().Register(ScriptClass::StaticType(), kRuntimeTypeDomain);
    });
}

} // namespace foundation::script
