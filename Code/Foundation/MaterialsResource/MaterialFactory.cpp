#include "Foundation/MaterialsResource/MaterialFactory.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Serialization/SerializableRegistry.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/ShadersResource/ShaderResource.h"
#include "Foundation/TextureResource/TextureResource.h"
#include "Foundation/Resource/AssetRecord.h"

#include <mutex>

namespace foundation::materials {

using namespace core;

namespace {

constexpr StringView kCategory = u8"Materials";

// The shader asset's name when the id names a shader resource with one, else the record's name.
String ResolveShaderName(resource::ResourceManager& manager, const MaterialSource& source)
{
    if (source.shaderId != Guid())
    {
        const RefPtr<resource::ResourceHandle> handle =
            manager.Bind(shaders::ShaderResource::StaticType(), source.shaderId);
        const auto* shader = handle ? Cast<shaders::ShaderResource>(handle->Get()) : nullptr;
        if (shader != nullptr && !shader->Name().IsEmpty())
            return String(shader->Name());
    }
    return source.shaderName;
}

// The first property whose stored place reaches past the uniform block limit; -1 when none does.
int64_t PropertyPastBlockLimit(const MaterialSource& source)
{
    for (uint64_t i = 0; i < source.propertyNames.Size(); ++i)
    {
        const uint64_t offset = i < source.propertyOffsets.Size() ? source.propertyOffsets[i] : 0;
        const uint64_t size = i < source.propertySizes.Size() ? source.propertySizes[i] : 0;
        if (offset + size > MaterialFactory::kMaxUniformBlockBytes)
            return static_cast<int64_t>(i);
    }
    return -1;
}

void BindTextureSlot(resource::ResourceManager& manager, Material& material, const String& materialName,
                     const String& slot, const Guid& id)
{
    const TypeInfo& type = texture::Texture::StaticType();
    RefPtr<resource::ResourceHandle> handle =
        manager.AsyncBindsEnabled() ? manager.BindAsync(type, id) : manager.Bind(type, id);
    const String name = EscapeForLog(materialName);
    const String slotName = EscapeForLog(slot);
    if (!handle)
    {
        Logf(LogLevel::Warning, kCategory,
             u8"material '{}': texture for slot '{}' failed to bind (no product / no texture factory?)", name,
             slotName);
        return;
    }
    if (const auto* texture = Cast<texture::Texture>(handle->Get()))
    {
        if (texture->View() == nullptr)
        {
            Logf(LogLevel::Warning, kCategory, u8"material '{}': texture for slot '{}' has no GPU view", name,
                 slotName);
            return;
        }
        if (material.FindProperty(slot) == nullptr)
        {
            Logf(LogLevel::Warning, kCategory, u8"material '{}': no texture property named '{}' in its layout", name,
                 slotName);
            return;
        }
        material.SetDefaultTextureHandle(slot, handle);
        Logf(LogLevel::Debug, kCategory, u8"material '{}': slot '{}' bound", name, slotName);
        return;
    }
    if (handle->State() == resource::ResourceState::Pending)
    {
        // Still loading: the slot keeps the handle and takes the view once the texture is ready.
        material.SetDefaultTextureHandle(slot, handle);
        return;
    }
    Logf(LogLevel::Warning, kCategory,
         u8"material '{}': texture for slot '{}' failed to bind (no product / no texture factory?)", name, slotName);
}

// The first enumerated field of the record outside its enumeration, with its value and largest
// valid value; a null name when every field is in range. An unknown vertex layout would build a
// pipeline without vertex inputs and draw nothing; the other values would be read as whatever the
// backends make of them.
struct FieldOutOfRange
{
    const char8_t* name = nullptr;
    uint32_t value = 0;
    uint32_t largest = 0;
};

FieldOutOfRange FirstFieldOutOfRange(const MaterialSource& source)
{
    const struct
    {
        const char8_t* name;
        uint32_t value;
        uint32_t largest;
    } fields[] = {
        {u8"blendMode", uint32_t(source.blendMode), uint32_t(BlendMode::Premultiplied)},
        {u8"depthMode", uint32_t(source.depthMode), uint32_t(DepthMode::WriteOnly)},
        {u8"cullMode", uint32_t(source.cullMode), uint32_t(CullModeConfig::Front)},
        {u8"vertexLayout", uint32_t(source.vertexLayout), uint32_t(VertexLayoutType::SkinnedMesh)},
        {u8"samplerU", source.samplerU, uint32_t(rhi::AddressMode::ClampToBorder)},
        {u8"samplerV", source.samplerV, uint32_t(rhi::AddressMode::ClampToBorder)},
    };
    for (const auto& field : fields)
        if (field.value > field.largest)
            return FieldOutOfRange{field.name, field.value, field.largest};
    for (const uint8_t type : source.propertyTypes)
        if (type > uint8_t(MaterialPropertyType::ColorHdr))
            return FieldOutOfRange{u8"propertyTypes", type, uint32_t(MaterialPropertyType::ColorHdr)};
    return FieldOutOfRange{};
}

} // namespace

RefPtr<Object> MaterialFactory::Create(resource::ResourceManager& manager, content::Instance& instance)
{
    const RefPtr<ISerializable> object = resource::ReadAssetRecord(instance, kCategory);
    const auto* source = object ? Cast<MaterialSource>(object.Get()) : nullptr;
    if (source == nullptr)
    {
        resource::WarnWrongRecord(instance, kCategory, object.Get(), u8"material");
        return RefPtr<Object>();
    }

    StringView missing;
    if (!ForwardMaterialSourceIsComplete(*source, &missing))
    {
        Logf(LogLevel::Error, kCategory,
             u8"material '{}' is missing the forward shader property '{}' (a stale source) - re-create the material",
             EscapeForLog(source->name), missing);
        return RefPtr<Object>();
    }
    // Both refusals below guard the reads and the allocation that follow against hostile records.
    if (source->propertyTypes.Size() < source->propertyNames.Size())
    {
        Logf(LogLevel::Error, kCategory,
             u8"material '{}' has {} property names but only {} property types - re-create the material",
             EscapeForLog(source->name), source->propertyNames.Size(), source->propertyTypes.Size());
        return RefPtr<Object>();
    }
    if (const FieldOutOfRange field = FirstFieldOutOfRange(*source); field.name != nullptr)
    {
        Logf(LogLevel::Warning, kCategory, u8"material '{}': {} is {}, past the largest valid value {}",
             EscapeForLog(source->name), StringView(field.name), field.value, field.largest);
        return RefPtr<Object>();
    }
    if (const int64_t past = PropertyPastBlockLimit(*source); past >= 0)
    {
        Logf(LogLevel::Error, kCategory, u8"material '{}': property '{}' reaches past the {}-byte uniform block",
             EscapeForLog(source->name), EscapeForLog(source->propertyNames[static_cast<uint64_t>(past)]),
             kMaxUniformBlockBytes);
        return RefPtr<Object>();
    }

    const String shaderName = ResolveShaderName(manager, *source);
    RefPtr<Material> material = MakeRef<Material>(DefaultAllocator());
    if (!material)
        return RefPtr<Object>();
    material->SetName(source->name);
    material->SetShaderName(shaderName);
    material->SetShaderFlags(static_cast<ShaderFlags>(source->shaderFlags));

    for (uint64_t i = 0; i < source->propertyNames.Size(); ++i)
    {
        MaterialPropertyDef def;
        def.name = source->propertyNames[i];
        def.type = static_cast<MaterialPropertyType>(source->propertyTypes[i]);
        def.binding = i < source->propertyBindings.Size() ? source->propertyBindings[i] : 0;
        def.offset = i < source->propertyOffsets.Size() ? source->propertyOffsets[i] : 0;
        def.size = i < source->propertySizes.Size() ? source->propertySizes[i] : 0;
        material->AddProperty(def);
    }
    material->AllocateDefaultUniformData();
    material->SetRawDefaultUniformData(Span<const uint8_t>(source->uniformDefaults.Data(), source->uniformDefaults.Size()));

    PipelineConfig config;
    config.flags = static_cast<ShaderFlags>(source->shaderFlags);
    config.blendMode = source->blendMode;
    config.depthMode = source->depthMode;
    config.cullMode = source->cullMode;
    config.vertexLayout = source->vertexLayout;
    material->SetPipeline(config);
    material->SetAddressModes(static_cast<rhi::AddressMode>(source->samplerU),
                              static_cast<rhi::AddressMode>(source->samplerV));

    const uint64_t slots =
        source->textureSlots.Size() < source->textureIds.Size() ? source->textureSlots.Size() : source->textureIds.Size();
    for (uint64_t j = 0; j < slots; ++j)
    {
        if (source->textureIds[j] == Guid())
            continue;
        BindTextureSlot(manager, *material, source->name, source->textureSlots[j], source->textureIds[j]);
    }
    return RefPtr<Object>(material);
}

void RegisterMaterialResourceTypes()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(MaterialSource::StaticType(), kRuntimeTypeDomain);
        RegisterSerializable<MaterialSource>(GlobalSerializableRegistry());
        GlobalTypeRegistry().Register(Material::StaticType(), kRuntimeTypeDomain);
    });
}

} // namespace foundation::materials
