/*
 * Builds a Material from a stored MaterialSource record. Create first refuses records it cannot
 * read consistently, then settles the shader name, turns the record's parallel arrays into
 * property definitions and lets CompleteTemplateLayout add what a built-in shader expects.
 * Properties have to be in place before the default bytes are written, and before BindTextureSlot
 * looks up slots by name. A texture that fails to bind costs a warning and leaves its slot to the
 * fallback, while a bad record yields a null result. RegisterMaterialResourceTypes makes the
 * record and material types known to the registries.
 */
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
    // A default Guid means that the record names no shader asset. The bind is synchronous, since
    // Create needs the final name at once to pick the built-in template. The name is copied
    // because the handle is let go on return.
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
        // Offsets and sizes the record does not give count as 0, just as Create reads them. The
        // sum is taken in 64 bits: offset 4294967280 with size 32 gives 4294967312 instead of
        // wrapping to 16. A property ending exactly at the limit passes.
        const uint64_t offset = i < source.propertyOffsets.Size() ? source.propertyOffsets[i] : 0;
        const uint64_t size = i < source.propertySizes.Size() ? source.propertySizes[i] : 0;
        if (offset + size > MaterialFactory::kMaxUniformBlockBytes)
            return static_cast<int64_t>(i);
    }
    return -1;
}

// Binds one texture to its slot, with three outcomes: a ready texture is checked and set, a
// pending one is set to be resolved later, and anything else is logged and the slot left alone.
// None of them stops the material from being created.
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
    // The cast fails for a texture that is still loading as well as for one that failed; the state
    // check further down tells the two apart.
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
    // Each limit is the last enumerator of its enumeration, so one appended to an enumeration has
    // to be entered here too, or records using it are refused. The first bad field in this order
    // is the one reported.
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
    // Checks all stored types, including those beyond the last property name.
    for (const uint8_t type : source.propertyTypes)
        if (type > uint8_t(MaterialPropertyType::ColorHdr))
            return FieldOutOfRange{u8"propertyTypes", type, uint32_t(MaterialPropertyType::ColorHdr)};
    return FieldOutOfRange{};
}

bool SameBinding(const MaterialPropertyDef& a, const MaterialPropertyDef& b) noexcept
{
    // Binding numbers are left out on purpose: the record may number its slots differently from
    // the template. The same name with another type counts as a different binding.
    return a.type == b.type && a.name == b.name;
}

// What the material system draws in a texture or sampler slot left empty (MaterialSystem).
StringView FallbackName(const MaterialPropertyDef& property) noexcept
{
    if (property.IsSampler())
        return u8"the linear sampler";
    // Leaving out the first letter matches both "Normal" and "normal" without folding case;
    // "NormalMap" matches at index 1. Writing the bound as i + 5 keeps names shorter than five
    // characters out of the loop, where an unsigned Size() - 5 would wrap.
    for (uint64_t i = 0; i + 5 <= property.name.Size(); ++i)
        if (property.name.SubStr(i, 5) == StringView(u8"ormal"))
            return u8"the flat normal texture";
    return u8"the white texture";
}

// A record for a built-in shader that lacks a texture or sampler the shader binds would give a
// pipeline layout short of the shader's slots, which no device may draw with. The missing ones are
// added with no default (the material system's fallback fills them), one Warning each. The
// template's bindings then come first, in the template's order, at the place of the record's first
// binding, so each lands on the slot the shader declares; the record's other bindings follow.
// A template uniform the record lacks is added at the template's place with the template's
// default when it overlaps none of the record's uniforms; otherwise the record's block stands.
void CompleteTemplateLayout(Array<MaterialPropertyDef>& defs, Array<StringView>& addedUniforms,
                            const Material& templ, StringView materialName, StringView shaderName)
{
    // Searches the list as it stands at the call, so it also sees the uniforms added by the loop
    // below.
    const auto find = [&](const MaterialPropertyDef& wanted) -> int64_t {
        for (uint64_t i = 0; i < defs.Size(); ++i)
            if (SameBinding(defs[i], wanted))
                return static_cast<int64_t>(i);
        return -1;
    };
    bool missing = false;
    // One past the highest binding number in use, so added properties never take a number of the
    // record's: bindings 0, 1 and 4 give 5, an empty list gives 0.
    uint32_t nextBinding = 0;
    for (const MaterialPropertyDef& def : defs)
        nextBinding = def.binding >= nextBinding ? def.binding + 1 : nextBinding;
    const String name = EscapeForLog(materialName);
    const String shader = EscapeForLog(shaderName);
    for (const MaterialPropertyDef& wanted : templ.Properties())
    {
        if (wanted.IsUniform())
        {
            // A uniform counts as present by name alone, whatever its type, because the record's
            // own declaration stands.
            bool present = false;
            bool overlaps = false;
            for (const MaterialPropertyDef& def : defs)
            {
                present = present || (def.IsUniform() && def.name == wanted.name);
                // Half-open ranges: against a record uniform at offset 16 with size 16, a wanted
                // one at 28 overlaps and one at 32 does not. Adding an overlapping one would let
                // its default overwrite the record's bytes.
                overlaps = overlaps || (def.IsUniform() && def.offset < wanted.offset + wanted.size &&
                                        wanted.offset < def.offset + def.size);
            }
            if (present || overlaps)
                continue;
            MaterialPropertyDef added = wanted;
            // Offset and size stay the template's, as the shader reads the value there; only the
            // binding number is new.
            added.binding = nextBinding++;
            defs.PushBack(added);
            addedUniforms.PushBack(wanted.name);
            Logf(LogLevel::Warning, kCategory,
                 u8"material '{}' lacks the uniform '{}' its shader '{}' reads - it draws with the default value", name,
                 wanted.name, shader);
            continue;
        }
        if (find(wanted) >= 0)
            continue;
        // Just noted and logged here. The binding itself is added below, where the whole order is
        // rebuilt.
        missing = true;
        Logf(LogLevel::Warning, kCategory, u8"material '{}' lacks the {} '{}' its shader '{}' binds - it draws with {}",
             name, wanted.IsSampler() ? StringView(u8"sampler") : StringView(u8"texture"), wanted.name, shader,
             FallbackName(wanted));
    }
    // With every texture and sampler present the record keeps its own order, even where it differs
    // from the template's. Uniforms added above stay at the end of the list.
    if (!missing)
        return;
    // The template's textures and samplers in its order: the record's own definition where it has
    // one, with its binding number, else the template's with a fresh number.
    Array<MaterialPropertyDef> bindings;
    for (const MaterialPropertyDef& wanted : templ.Properties())
    {
        if (wanted.IsUniform())
            continue;
        const int64_t at = find(wanted);
        MaterialPropertyDef def = at >= 0 ? defs[static_cast<uint64_t>(at)] : wanted;
        if (at < 0)
            def.binding = nextBinding++;
        bindings.PushBack(def);
    }
    // Merges the two lists. A record of uniform U, texture B and texture X, with a template
    // binding A and B, becomes U, A, B, X: the template's group goes in where B stood, B is not
    // added twice, and X follows.
    Array<MaterialPropertyDef> ordered;
    bool placed = false;
    for (const MaterialPropertyDef& def : defs)
    {
        bool fromTemplate = false;
        for (const MaterialPropertyDef& binding : bindings)
            fromTemplate = fromTemplate || SameBinding(def, binding);
        // The first texture or sampler of the record marks the place for the whole group, whether
        // or not the template knows it.
        if (!def.IsUniform() && !placed)
        {
            for (const MaterialPropertyDef& binding : bindings)
                ordered.PushBack(binding);
            placed = true;
        }
        if (!fromTemplate)
            ordered.PushBack(def);
    }
    // The record had no texture or sampler to mark the place, so the group goes after the
    // uniforms.
    if (!placed)
        for (const MaterialPropertyDef& binding : bindings)
            ordered.PushBack(binding);
    defs = static_cast<Array<MaterialPropertyDef>&&>(ordered);
}

} // namespace

// Every refusal of the record comes before the Material is made, so a bad record leaves nothing
// half built.
RefPtr<Object> MaterialFactory::Create(resource::ResourceManager& manager, content::Instance& instance)
{
    const RefPtr<ISerializable> object = resource::ReadAssetRecord(instance, kCategory);
    const auto* source = object ? Cast<MaterialSource>(object.Get()) : nullptr;
    // Reached both when no record could be read and when it is of another type; the helper gets
    // the object, which may be null, to report on.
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
    // Has to come before the casts to enumerations below, which take the stored numbers as they
    // are.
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

    // From here on the resolved name counts, not the record's: it goes into the material and picks
    // the template.
    const String shaderName = ResolveShaderName(manager, *source);
    RefPtr<Material> material = MakeRef<Material>(DefaultAllocator());
    if (!material)
        return RefPtr<Object>();
    material->SetName(source->name);
    material->SetShaderName(shaderName);
    material->SetShaderFlags(static_cast<ShaderFlags>(source->shaderFlags));

    Array<MaterialPropertyDef> defs;
    for (uint64_t i = 0; i < source->propertyNames.Size(); ++i)
    {
        MaterialPropertyDef def;
        def.name = source->propertyNames[i];
        // Read without a bounds check because fewer types than names was refused above. The other
        // arrays may be shorter, and their missing entries become 0.
        def.type = static_cast<MaterialPropertyType>(source->propertyTypes[i]);
        def.binding = i < source->propertyBindings.Size() ? source->propertyBindings[i] : 0;
        def.offset = i < source->propertyOffsets.Size() ? source->propertyOffsets[i] : 0;
        def.size = i < source->propertySizes.Size() ? source->propertySizes[i] : 0;
        defs.PushBack(def);
    }
    // The template lives until the defaults below are copied: the added names view its storage.
    const RefPtr<Material> templ = BuiltinMaterialTemplate(shaderName);
    Array<StringView> addedUniforms;
    if (templ)
        CompleteTemplateLayout(defs, addedUniforms, *templ, source->name, shaderName);
    // The order of the list becomes the order of the properties, which is what
    // CompleteTemplateLayout arranged.
    for (const MaterialPropertyDef& def : defs)
        material->AddProperty(def);
    // The block is allocated once all properties are known. The record's bytes go in first and the
    // defaults of added uniforms after them, so the raw copy cannot replace those defaults.
    material->AllocateDefaultUniformData();
    material->SetRawDefaultUniformData(Span<const uint8_t>(source->uniformDefaults.Data(), source->uniformDefaults.Size()));
    // Names are added only when there is a template, so templ is not null inside this loop.
    for (const StringView uniform : addedUniforms)
    {
        const MaterialPropertyDef* def = templ->FindProperty(uniform);
        const Span<const uint8_t> defaults = templ->DefaultUniformData();
        // The sum is widened to 64 bits before the comparison. A uniform that the template's
        // default bytes do not fully cover is skipped rather than read past their end.
        if (def != nullptr && uint64_t(def->offset) + def->size <= defaults.Size())
            material->WriteUniform(uniform, defaults.Data() + def->offset, def->size);
    }

    PipelineConfig config;
    // The same flags as given to the material above: the pipeline cache picks shader variants by
    // this copy, so the two have to agree. Fields not set here keep the defaults of
    // PipelineConfig.
    config.flags = static_cast<ShaderFlags>(source->shaderFlags);
    config.blendMode = source->blendMode;
    config.depthMode = source->depthMode;
    config.cullMode = source->cullMode;
    config.vertexLayout = source->vertexLayout;
    material->SetPipeline(config);
    material->SetAddressModes(static_cast<rhi::AddressMode>(source->samplerU),
                              static_cast<rhi::AddressMode>(source->samplerV));

    // Slots and ids are parallel arrays, and the shorter one sets the count: three slots with two
    // ids bind two textures.
    const uint64_t slots =
        source->textureSlots.Size() < source->textureIds.Size() ? source->textureSlots.Size() : source->textureIds.Size();
    for (uint64_t j = 0; j < slots; ++j)
    {
        // No texture was chosen for this slot; it stays empty without a warning and draws with the
        // fallback.
        if (source->textureIds[j] == Guid())
            continue;
        BindTextureSlot(manager, *material, source->name, source->textureSlots[j], source->textureIds[j]);
    }
    return RefPtr<Object>(material);
}

void RegisterMaterialResourceTypes()
{
    // Repeated calls, from different threads too, register once, and a caller that arrives during
    // the first call waits until it is done.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        GlobalTypeRegistry().Register(MaterialSource::StaticType(), kRuntimeTypeDomain);
        // The record also needs a serializer, because it is read from stored content; Material
        // gets none here, as Create builds it from the record.
        RegisterSerializable<MaterialSource>(GlobalSerializableRegistry());
        GlobalTypeRegistry().Register(Material::StaticType(), kRuntimeTypeDomain);
    });
}

} // namespace foundation::materials
