// The script class as a resource: ScriptClassSource (the cooked payload of a script class asset),
// ScriptClass (the immutable run-time resource made from it), the property descriptions and tagged
// property values they carry, the factory that turns the first into the second, and the resource
// module "script" that registers them.
//
// The factory compiles nothing and ignores the language: a run host compiles a class when it first
// loads it. Threads: registration and Create on the main thread; a ScriptClass is immutable after
// Create and may be read from any thread.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Resource/ResourceFactory.h"

#include <cstdint>

namespace foundation::script {

enum class ScriptPropertyType : uint8_t
{
    None = 0,
    Number = 1,
    Integer = 2,
    Boolean = 3,
    Text = 4,
    Color = 5,
    Vector = 6,
    Entity = 7,
    Asset = 8,
};

// All members present; only the one of `kind` means anything (Number and Integer share `number`,
// Entity and Asset share `guid`).
struct ScriptPropertyValue
{
    uint8_t kind = 0;
    double number = 0.0;
    bool boolean = false;
    core::String text;
    float color[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float vector[3] = {0.0f, 0.0f, 0.0f};
    core::Guid guid;
};

struct ScriptPropertyDesc
{
    core::String name;
    uint64_t hash = 0; // the property's identity; overrides refer to it by this value
    uint8_t type = 0;  // a ScriptPropertyType
    core::String assetType;
    ScriptPropertyValue defaultValue;
    core::String description;
};

// "kind", then only the member of that kind; kinds 0 and above 8 carry nothing more.
void Serialize(core::ISerializer& s, ScriptPropertyValue& value);
// One element of the "properties" array, without an object around it.
void Serialize(core::ISerializer& s, ScriptPropertyDesc& desc);

// The fields shared by the cooked record and the resource, in their serialized order.
struct ScriptClassFields
{
    core::String language; // empty means "angelscript"
    core::String className;
    core::String sourceName; // chunk name; for a game script its extension selects the backend
    core::String source;
    core::Array<uint8_t> bytecode;
    core::Array<ScriptPropertyDesc> properties;
    core::Array<core::String> handlers;
    bool usesCoroutines = false;
};

class ScriptClassSource final : public core::ISerializable, public ScriptClassFields
{
public:
    void Serialize(core::ISerializer& s) override;
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ScriptClassSource" in "rtti::script", base ISerializable, data version 0.
    static core::TypeInfo const& StaticType() noexcept;
};

class ScriptClass final : public core::Object, public ScriptClassFields
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ScriptClass" in "rtti::script", base Object.
    static core::TypeInfo const& StaticType() noexcept;

    // Byte for byte: "onUpdate" is not "OnUpdate".
    bool HasHandler(core::StringView name) const noexcept;
    // The first description with that hash, in declaration order; null when none.
    const ScriptPropertyDesc* FindProperty(uint64_t hash) const noexcept;
    // "Script " followed by the class name, or by "(module)" without one.
    core::StringView ProfileName() const noexcept { return profileName.GetView(); }

    core::String profileName;
};

class ScriptClassFactory final : public resource::IResourceFactory
{
public:
    explicit ScriptClassFactory(core::IAllocator& allocator) noexcept : m_allocator(allocator) {}
    core::TypeInfo const* ProductType() const override { return &ScriptClass::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &ScriptClassSource::StaticType(); }
    // Null without a payload or with a payload of another type.
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
    // The product for a cooked record; also what Create makes.
    core::RefPtr<ScriptClass> Make(const ScriptClassSource& source) const;

private:
    core::IAllocator& m_allocator;
};

// ScriptClassSource in the type and serializable registries, then ScriptClass; once per process.
void RegisterScriptResource();

inline constexpr resource::ResourceFactoryDesc kScriptResourceFactories[] = {
    resource::FactoryWithAllocator<ScriptClass, ScriptClassSource, ScriptClassFactory>(),
};

inline constexpr resource::ResourceModule kScriptResourceModule = {
    u8"script", &RegisterScriptResource, kScriptResourceFactories,
    sizeof(kScriptResourceFactories) / sizeof(kScriptResourceFactories[0])};

} // namespace foundation::script
