/*
 * Turns a cooked shader record into a small handle that finds its shader by name.
 * ShaderFactory::Create reads the record, hands both stage texts to the shader system and gives
 * the new handle that system and the name. Version and GetVariant ask the system anew on each
 * call, so a handle made earlier answers from the texts registered last under its name.
 */
#include "Foundation/ShadersResource/ShaderResource.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"

#include <mutex>

namespace foundation::shaders {

using namespace core;

TypeInfo const& ShaderSource::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<ShaderSource>("ShaderSource", "rtti::shaders", ISerializable::StaticType(), 0).Build();
    return s_type.info;
}

void ShaderSource::Serialize(ISerializer& s)
{
    s.Key("name");
    s.Text(name);
    s.Key("vertexSource");
    s.Text(vertexSource);
    s.Key("fragmentSource");
    s.Text(fragmentSource);
}

TypeInfo const& ShaderResource::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<ShaderResource>("ShaderResource", "rtti::shaders", Object::StaticType(), 0).Build();
    return s_type.info;
}

void ShaderResource::Init(ShaderSystem* system, StringView name)
{
    m_system = system;
    m_name = String(name);
}

uint64_t ShaderResource::Version() const noexcept { return m_system != nullptr ? m_system->Version(m_name) : 0; }

rhi::ShaderModule* ShaderResource::GetVariant(ShaderStage stage, ShaderFlags flags)
{
    return m_system != nullptr ? m_system->GetVariant(m_name, stage, flags) : nullptr;
}

RefPtr<Object> ShaderFactory::Create(resource::ResourceManager&, content::Instance& instance)
{
    RefPtr<ISerializable> object = instance.ReadObject();
    const ShaderSource* source = object ? Cast<ShaderSource>(object.Get()) : nullptr;
    // A missing payload and one of another type both leave here, before the shader system is
    // touched.
    if (source == nullptr)
        return RefPtr<Object>();
    m_system->RegisterSource(source->name, ShaderStage::Vertex, source->vertexSource);
    m_system->RegisterSource(source->name, ShaderStage::Pixel, source->fragmentSource);
    // Follows both registrations, so owners that rebuild on the new version find both new texts,
    // not one new and one old.
    m_system->InvalidateShader(source->name);
    RefPtr<ShaderResource> resource = MakeRef<ShaderResource>(*m_allocator);
    if (!resource)
        return RefPtr<Object>();
    resource->Init(m_system, source->name);
    return RefPtr<Object>(resource);
}

void RegisterShaderResourceTypes()
{
    static std::once_flag s_once;
    // Later calls skip the lambda, and a concurrent one waits until the first has finished.
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(ShaderSource::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<ShaderSource>(GlobalSerializableRegistry());
        GlobalTypeRegistry().Register(ShaderResource::StaticType(), kRuntimeTypeDomain);
    });
}

} // namespace foundation::shaders
