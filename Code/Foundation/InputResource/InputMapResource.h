// The input map as a resource: InputMapResource (the asset's reflected, serializable record that
// holds one InputMap), its factory, and the resource module "input" that registers both.
//
// Threads: registration and Create on the main thread.
#pragma once

#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Input/InputMap.h"
#include "Foundation/Resource/ResourceFactory.h"

namespace foundation::input {

class InputMapResource final : public core::ISerializable
{
public:
    InputMap& Map() noexcept { return m_map; }
    const InputMap& Map() const noexcept { return m_map; }

    void Serialize(core::ISerializer& s) override { SerializeInputMap(s, m_map); }
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "InputMapResource" in "rtti::input", base ISerializable.
    static core::TypeInfo const& StaticType() noexcept;

private:
    InputMap m_map;
};

// Product and cooked type are both InputMapResource: the asset's object is the product.
class InputMapFactory final : public resource::IResourceFactory
{
public:
    core::TypeInfo const* ProductType() const override { return &InputMapResource::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &InputMapResource::StaticType(); }
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;
};

// The type in the run-time domain of the global type registry and its serializable factory.
void RegisterInputMapResource();

inline constexpr resource::ResourceFactoryDesc kInputResourceFactories[] = {
    resource::FactoryByDefault<InputMapResource, InputMapResource, InputMapFactory>(),
};

inline constexpr resource::ResourceModule kInputResourceModule = {
    u8"input", &RegisterInputMapResource, kInputResourceFactories,
    sizeof(kInputResourceFactories) / sizeof(kInputResourceFactories[0])};

} // namespace foundation::input
