/*
 * Turns a cooked material record into bytes and back, exposes its scalar fields to reflection, and
 * fills a record from a live material. One function serializes both directions. After a read it
 * also corrects colour types against the built-in template, so later users of the record see the
 * repaired types. The completeness check stands apart and only inspects property names. Nothing
 * here keeps state between calls apart from the reflection record, which is built on first use.
 */
#include "Foundation/MaterialsResource/MaterialSource.h"

#include "Foundation/Core/Reflection/Invocation.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/Serializer.h"

#include <cmath>

namespace foundation::materials {

using namespace core;

namespace {

// An 8-bit enumeration stored as its byte.
template <typename E>
void MaterialModeByte(ISerializer& s, const char* key, E& value)
{
    // The byte goes through a local because the same call serves both directions: writing sends it
    // out and assigns the same value back, reading replaces it before the cast.
    uint8_t byte = static_cast<uint8_t>(value);
    KeyedScalar(s, key, byte);
    value = static_cast<E>(byte);
}

// The four mode properties take the enumeration itself, a 64-bit integer (its low byte) or a
// double (truncated toward zero, then its low byte), as tools and scripts hand numbers around.
template <typename E, E MaterialSource::*Member>
Status SetModeProperty(Instance const& object, Variant const& value)
{
    // The branches run from exact to loose: the enumeration itself, then an integer, then a
    // double. Any other type returns InvalidArgument before the field is touched, so a refused
    // value leaves the record as it was.
    uint8_t byte = 0;
    if (core::detail::ValueMatches<E>(value))
    {
        E converted{};
        core::detail::AssignFromVariant(converted, value);
        byte = static_cast<uint8_t>(converted);
    }
    else if (value.Is<int64_t>())
        byte = static_cast<uint8_t>(static_cast<uint64_t>(*static_cast<const int64_t*>(value.Data())));
    else if (value.Is<double>())
    {
        const double number = *static_cast<const double*>(value.Data());
        // fmod keeps the low byte of any finite value without an out-of-range conversion.
        if (!std::isfinite(number))
            return ErrorCode::InvalidArgument;
        // For example 258.9 truncates to 258 and leaves 2, while -1.5 truncates to -1 and becomes
        // 255 after the addition below, the same byte the integer branch gives for -1.
        double low = std::fmod(std::trunc(number), 256.0);
        if (low < 0)
            low += 256.0;
        // Here low is a whole number from 0 to 255, so the conversion is in range.
        byte = static_cast<uint8_t>(low);
    }
    else
        return ErrorCode::InvalidArgument;
    static_cast<MaterialSource*>(object.Pointer())->*Member = static_cast<E>(byte);
    return ErrorCode::Ok;
}

TypeData BuildMaterialSourceType()
{
    TypeData data =
        TypeBuilder<MaterialSource>("MaterialSource", "rtti::materials", ISerializable::StaticType(), 3)
            .Property<&MaterialSource::name>("name")
            .PropAttribute("displayName", String(u8"Name"))
            .Property<&MaterialSource::shaderId>("shaderId")
            .PropAttribute("displayName", String(u8"Shader"))
            .Property<&MaterialSource::shaderName>("shaderName")
            .PropAttribute("displayName", String(u8"Shader Name"))
            .PropAttribute("description", String(u8"Builtin shader name fallback when Shader is unset"))
            .Property<&MaterialSource::shaderFlags>("shaderFlags")
            .PropAttribute("displayName", String(u8"Shader Flags"))
            .Property<&MaterialSource::blendMode>("blendMode")
            .PropAttribute("displayName", String(u8"Blend Mode"))
            .Property<&MaterialSource::depthMode>("depthMode")
            .PropAttribute("displayName", String(u8"Depth Mode"))
            .Property<&MaterialSource::cullMode>("cullMode")
            .PropAttribute("displayName", String(u8"Cull Mode"))
            .Property<&MaterialSource::vertexLayout>("vertexLayout")
            .PropAttribute("displayName", String(u8"Vertex Layout"))
            .Property<&MaterialSource::samplerU>("samplerU")
            .PropAttribute("displayName", String(u8"Sampler U"))
            .Property<&MaterialSource::samplerV>("samplerV")
            .PropAttribute("displayName", String(u8"Sampler V"))
            .Build();
    // The builder's setters take the exact type only; the modes accept numbers too. The record
    // points into these arrays, which the move into the static keeps in place.
    data.properties[4].set = &SetModeProperty<BlendMode, &MaterialSource::blendMode>;
    // The indexes follow the order of the Property calls above, counted from 0: name, shaderId,
    // shaderName and shaderFlags take 0 to 3, the modes 4 to 7. Adding or moving a property ahead
    // of vertexLayout means renumbering these lines, or a setter would write the wrong field.
    data.properties[5].set = &SetModeProperty<DepthMode, &MaterialSource::depthMode>;
    data.properties[6].set = &SetModeProperty<CullModeConfig, &MaterialSource::cullMode>;
    data.properties[7].set = &SetModeProperty<VertexLayoutType, &MaterialSource::vertexLayout>;
    return data;
}

// The order matters: the completeness check reports the first of these that is absent.
constexpr const char8_t* kForwardRequired[] = {u8"EmissiveColor", u8"OcclusionStrength", u8"NormalScale",
                                               u8"AlphaCutoff"};

} // namespace

TypeInfo const& MaterialSource::StaticType() noexcept
{
    // A function-local static is initialized once even when several threads arrive together, and
    // the returned reference stays good until the program ends.
    static const TypeData s_type = BuildMaterialSourceType();
    return s_type.info;
}

// Reading and writing run the same sequence of keys, so a field added here is handled in both
// directions at once.
void MaterialSource::Serialize(ISerializer& s)
{
    s.Key("name");
    s.Text(name);
    s.Key("shaderId");
    s.GuidValue(shaderId);
    s.Key("shaderName");
    s.Text(shaderName);
    KeyedScalar(s, "shaderFlags", shaderFlags);
    MaterialModeByte(s, "blendMode", blendMode);
    MaterialModeByte(s, "depthMode", depthMode);
    MaterialModeByte(s, "cullMode", cullMode);
    MaterialModeByte(s, "vertexLayout", vertexLayout);
    KeyedArray(s, "propertyNames", propertyNames);
    KeyedArray(s, "propertyTypes", propertyTypes);
    KeyedArray(s, "propertyBindings", propertyBindings);
    KeyedArray(s, "propertyOffsets", propertyOffsets);
    KeyedArray(s, "propertySizes", propertySizes);
    KeyedArray(s, "uniformDefaults", uniformDefaults);
    KeyedArray(s, "textureSlots", textureSlots);
    KeyedArray(s, "textureIds", textureIds);
    KeyedScalar(s, "samplerU", samplerU);
    KeyedScalar(s, "samplerV", samplerV);
    // This has to follow the whole read, since it needs shaderName, propertyNames and
    // propertyTypes filled in. Writing skips it, so a save does not alter the record.
    if (s.Mode() == SerializeMode::Read)
        AdoptTemplateColorTypes();
}

void MaterialSource::AdoptTemplateColorTypes()
{
    // The lookup goes by shaderName alone, even when shaderId is set. Without a template for that
    // name the types stay as read.
    const RefPtr<Material> templ = BuiltinMaterialTemplate(shaderName);
    if (!templ)
        return;
    // The arrays come from the record and may differ in length, so only indexes present in both
    // are visited: five names with three types gives three rounds.
    const uint64_t count = propertyNames.Size() < propertyTypes.Size() ? propertyNames.Size() : propertyTypes.Size();
    for (uint64_t i = 0; i < count; ++i)
    {
        // Types other than Float4 are left alone, so a property that already has its colour type
        // is not changed again and a second run has no effect.
        if (propertyTypes[i] != static_cast<uint8_t>(MaterialPropertyType::Float4))
            continue;
        // Matching is by name because the record may list its properties in another order than the
        // template.
        const MaterialPropertyDef* def = templ->FindProperty(propertyNames[i]);
        if (def != nullptr && def->IsColor())
            propertyTypes[i] = static_cast<uint8_t>(def->type);
    }
}

// The shader id comes from the caller, while everything else written to the record is taken from
// the material.
void MaterialSource::FromMaterial(const Material& material, const Guid& shaderId, MaterialSource& out)
{
    out.name = String(material.Name());
    out.shaderId = shaderId;
    out.shaderName = String(material.ShaderName());
    out.shaderFlags = static_cast<uint32_t>(material.GetShaderFlags());
    const PipelineConfig& pipeline = material.Pipeline();
    out.blendMode = pipeline.blendMode;
    out.depthMode = pipeline.depthMode;
    out.cullMode = pipeline.cullMode;
    out.vertexLayout = pipeline.vertexLayout;
    out.samplerU = static_cast<uint8_t>(material.AddressU());
    out.samplerV = static_cast<uint8_t>(material.AddressV());
    // All five arrays are emptied together and then grow by one entry per property, which keeps
    // index i describing the same property in each, even when the record held another material
    // before.
    out.propertyNames.Clear();
    out.propertyTypes.Clear();
    out.propertyBindings.Clear();
    out.propertyOffsets.Clear();
    out.propertySizes.Clear();
    for (const MaterialPropertyDef& def : material.Properties())
    {
        out.propertyNames.PushBack(String(def.name));
        out.propertyTypes.PushBack(static_cast<uint8_t>(def.type));
        out.propertyBindings.PushBack(def.binding);
        out.propertyOffsets.PushBack(def.offset);
        out.propertySizes.PushBack(def.size);
    }
    const Span<const uint8_t> defaults = material.DefaultUniformData();
    out.uniformDefaults.Clear();
    out.uniformDefaults.Reserve(defaults.Size());
    for (const uint8_t byte : defaults)
        out.uniformDefaults.PushBack(byte);
}

// Only names are compared; types, offsets and sizes play no part. When the result is true,
// `missing` is not written.
bool ForwardMaterialSourceIsComplete(const MaterialSource& source, StringView* missing)
{
    if (source.shaderName != StringView(u8"forward"))
        return true;
    for (const char8_t* required : kForwardRequired)
    {
        const StringView name(required);
        bool present = false;
        for (const String& propertyName : source.propertyNames)
            if (propertyName == name)
            {
                present = true;
                break;
            }
        if (!present)
        {
            // The view points at a string literal from kForwardRequired, so it outlives this call.
            // A record lacking both "NormalScale" and "AlphaCutoff" reports "NormalScale".
            if (missing != nullptr)
                *missing = name;
            return false;
        }
    }
    return true;
}

} // namespace foundation::materials
