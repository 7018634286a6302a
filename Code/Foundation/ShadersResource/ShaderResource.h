// Shaders as assets of the game's content: ShaderSource, the cooked record holding a shader name
// and the HLSL texts of its vertex and pixel stages; ShaderFactory, which registers both texts with
// the device's ShaderSystem under that name when the asset loads; and ShaderResource, the small
// handle it returns. From then on the shader is asked for by name like any other.
//
// The resource holds no code and no module: variants are compiled on demand by the system, with
// the requested flags unreduced (registered sources declare no mask). Registered texts outlive the
// resource; loading another asset of the same name replaces them and invalidates the name, so
// pipelines built from older code are rebuilt by their owners.
//
// The shader system outlives the factory and every resource it made. Main thread only.
#pragma once

#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Resource/ResourceFactory.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

namespace foundation::shaders {

class ShaderSource : public core::ISerializable
{
public:
    String name;           // the shader name the texts are registered under
    String vertexSource;   // HLSL of the Vertex stage
    String fragmentSource; // HLSL of the Pixel stage

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // The keys "name", "vertexSource" and "fragmentSource", each with its text, in this order.
    void Serialize(core::ISerializer& s) override;
    // "ShaderSource" in "rtti::shaders", base ISerializable, data version 0.
    static core::TypeInfo const& StaticType() noexcept;
};

class ShaderResource final : public core::Object
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "ShaderResource" in "rtti::shaders", base Object, data version 0.
    static core::TypeInfo const& StaticType() noexcept;

    void Init(ShaderSystem* system, StringView name);
    StringView Name() const noexcept { return m_name; }
    // The system's version of the name; 0 without a system.
    uint64_t Version() const noexcept;
    // The system's variant of the name; null without a system.
    rhi::ShaderModule* GetVariant(ShaderStage stage, ShaderFlags flags);

private:
    ShaderSystem* m_system = nullptr;
    String m_name;
};

class ShaderFactory final : public resource::IResourceFactory
{
public:
    ShaderFactory(IAllocator& allocator, ShaderSystem& system) : m_allocator(&allocator), m_system(&system) {}

    core::TypeInfo const* ProductType() const override { return &ShaderResource::StaticType(); }
    core::TypeInfo const* CookedType() const override { return &ShaderSource::StaticType(); }
    // Registers the asset's vertex and pixel texts (empty texts too), invalidates the name and
    // returns its resource; null, registering nothing, when the payload is missing or is not a
    // ShaderSource.
    core::RefPtr<core::Object> Create(resource::ResourceManager& manager, content::Instance& instance) override;

private:
    IAllocator* m_allocator;
    ShaderSystem* m_system;
};

// ShaderSource (its type, then its serializable factory) and ShaderResource with the global type
// registry in the run-time domain, and ShaderSource with the global serializable registry. Once.
void RegisterShaderResourceTypes();

// Shaders need the render subsystem's shader system: without one among the services there is no
// shader factory.
inline constexpr resource::ResourceFactoryDesc kShadersResourceFactories[] = {
    resource::FactoryWithService<ShaderResource, ShaderSource, ShaderFactory, ShaderSystem>(),
};

inline constexpr resource::ResourceModule kShadersResourceModule = {
    u8"shaders", &RegisterShaderResourceTypes, kShadersResourceFactories,
    sizeof(kShadersResourceFactories) / sizeof(kShadersResourceFactories[0])};

} // namespace foundation::shaders
