// The scene record of TerrainVegetationComponent, key by key. Writing always produces the current
// layout; reading follows the stored data version (see Serialize in the header).
#include "Engine/Vegetation/VegetationComponents.h"

#include "Foundation/Core/Serialization/Serializer.h"

namespace engine::vegetation {

namespace {

// The fewest bytes one stored element can take in the binary form, for checking a stored count
// against the bytes left before anything is reserved for it. A layer: the name's length, the mesh
// Guid, the materials count, the scale and height ranges, five scalars and three flags.
constexpr uint64_t kMinLayerBytes = 4 + 16 + 4 + 8 + 4 + 8 + 1 + 4 + 4 + 1 + 4 + 1;
constexpr uint64_t kGuidBytes = 16;
constexpr uint64_t kValueBytes = 4; // one f32 of a transform, or an inner array's count
constexpr uint32_t kMatrixValues = 16;

bool Reading(const core::ISerializer& s)
{
    return s.Mode() == core::SerializeMode::Read;
}

// Whether the stored `count` of elements of at least `minBytes` each is acceptable: at most `cap`
// and, where the input can tell, within the bytes left. Otherwise the payload fails.
bool AcceptCount(core::ISerializer& s, uint32_t count, uint32_t cap, uint64_t minBytes)
{
    const int64_t left = s.RemainingBytes();
    if (count > cap || (left >= 0 && uint64_t(count) * minBytes > uint64_t(left)))
    {
        s.FailPayload(core::ErrorCode::InvalidArgument);
        return false;
    }
    return true;
}

// What to reserve for an accepted count: all of it where the bytes left vouch for it, otherwise
// (a keyed form) no more than a nested array may reserve ahead; the rest grows as elements arrive.
template <typename T>
uint64_t ReserveFor(const core::ISerializer& s, uint32_t count)
{
    if (s.RemainingBytes() >= 0)
        return count;
    constexpr uint64_t kBudget = core::detail::kNestedReserveBytes / sizeof(T);
    const uint64_t budget = kBudget != 0 ? kBudget : 1;
    return count < budget ? count : budget;
}

void KeyedFloat2(core::ISerializer& s, const char* key, core::Float2& value)
{
    s.Key(key);
    s.BeginObject();
    core::KeyedScalar(s, "x", value.x);
    core::KeyedScalar(s, "y", value.y);
    s.EndObject();
}

// A layer list of either kind (and of version 1): reading replaces the list wholesale.
template <typename L>
void SerializeLayerList(core::ISerializer& s, core::Array<L>& layers, void (*record)(core::ISerializer&, L&))
{
    uint32_t count = layers.Size() > UINT32_MAX ? UINT32_MAX : uint32_t(layers.Size());
    s.BeginArray(count);
    if (!Reading(s))
    {
        for (uint32_t i = 0; i < count; ++i)
            record(s, layers[i]);
        s.EndArray();
        return;
    }
    layers.Clear();
    if (!AcceptCount(s, count, kMaxLayersPerList, kMinLayerBytes))
    {
        s.EndArray();
        return;
    }
    layers.Reserve(ReserveFor<L>(s, count));
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        L layer{};
        record(s, layer);
        if (!s.IsPayloadOk())
            break;
        layers.PushBack(std::move(layer));
    }
    s.EndArray();
}

void SerializeProcedural(core::ISerializer& s, ProceduralVegetationLayer& layer)
{
    SerializeLayerBase(s, layer);
    uint8_t placement = uint8_t(layer.placement);
    core::KeyedScalar(s, "placement", placement);
    layer.placement = VegetationPlacement(placement);
    core::KeyedScalar(s, "splatLayer", layer.splatLayer);
    core::KeyedScalar(s, "splatThreshold", layer.splatThreshold);
    core::KeyedScalar(s, "maskPlane", layer.maskPlane);
    core::KeyedScalar(s, "density", layer.density);
}

void SerializeProp(core::ISerializer& s, PropVegetationLayer& layer)
{
    SerializeLayerBase(s, layer);
    s.Key("instances");
    Serialize(s, layer.instances);
}

} // namespace

void Serialize(core::ISerializer& s, TerrainVegetationComponent& component)
{
    const uint32_t version = s.Version();
    if (Reading(s))
    {
        // A newer layout is unknown: reading it as the current one would fill the component with
        // whatever its bytes happen to be. The payload has already failed as NotSupported.
        if (version > kVegetationDataVersion)
            return;
        if (version == 1)
        {
            core::Array<legacy::VegetationLayerV1> layers;
            s.Key("layers");
            Serialize(s, layers);
            legacy::SplitLayers(layers, component);
            foundation::resource::KeyedRef(s, "mask", component.mask);
            core::KeyedScalar(s, "visible", component.visible);
            return;
        }
    }
    s.Key("proceduralLayers");
    Serialize(s, component.proceduralLayers);
    s.Key("propLayers");
    Serialize(s, component.propLayers);
    foundation::resource::KeyedRef(s, "mask", component.mask);
    core::KeyedScalar(s, "visible", component.visible);
}

void SerializeLayerBase(core::ISerializer& s, VegetationLayerBase& layer)
{
    const uint32_t version = s.Version();
    const bool reading = Reading(s);
    core::KeyedText(s, "name", layer.name);
    foundation::resource::KeyedRef(s, "mesh", layer.mesh);
    if (reading && version == 2)
    {
        ReadSingleMaterial(s, layer);
    }
    else
    {
        s.Key("materials");
        Serialize(s, layer.materials);
    }
    KeyedFloat2(s, "scaleRange", layer.scaleRange);
    core::KeyedScalar(s, "maxSlopeDegrees", layer.maxSlopeDegrees);
    KeyedFloat2(s, "heightRange", layer.heightRange);
    core::KeyedScalar(s, "alignToNormal", layer.alignToNormal);
    core::KeyedScalar(s, "fadeStart", layer.fadeStart);
    core::KeyedScalar(s, "fadeEnd", layer.fadeEnd);
    core::KeyedScalar(s, "castShadows", layer.castShadows);
    core::KeyedScalar(s, "maxInstancesPerChunk", layer.maxInstancesPerChunk);
    core::KeyedScalar(s, "visible", layer.visible);
    // Versions 2 and 3 had no trunks.
    if (!reading || version == 0 || version >= 4)
    {
        core::KeyedScalar(s, "collisionRadius", layer.collisionRadius);
        core::KeyedScalar(s, "collisionHeight", layer.collisionHeight);
        core::KeyedScalar(s, "collisionGroup", layer.collisionGroup);
    }
}

void Serialize(core::ISerializer& s, ProceduralVegetationLayerArray& layers)
{
    SerializeLayerList(s, layers, &SerializeProcedural);
}

void Serialize(core::ISerializer& s, PropVegetationLayerArray& layers)
{
    SerializeLayerList(s, layers, &SerializeProp);
}

void Serialize(core::ISerializer& s, core::Array<Ref<Material>>& materials)
{
    uint32_t count = materials.Size() > UINT32_MAX ? UINT32_MAX : uint32_t(materials.Size());
    s.BeginArray(count);
    if (!Reading(s))
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            core::Guid guid = materials[i].AssetGuid();
            s.GuidValue(guid);
        }
        s.EndArray();
        return;
    }
    materials.Clear();
    if (!AcceptCount(s, count, kMaxMaterialsPerLayer, kGuidBytes))
    {
        s.EndArray();
        return;
    }
    materials.Reserve(count);
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        core::Guid guid;
        s.GuidValue(guid);
        materials.PushBack(Ref<Material>(guid));
    }
    s.EndArray();
}

void Serialize(core::ISerializer& s, core::Array<core::Float4x4>& transforms)
{
    uint32_t count = transforms.Size() > UINT32_MAX ? UINT32_MAX : uint32_t(transforms.Size());
    s.BeginArray(count);
    if (!Reading(s))
    {
        for (core::Float4x4& transform : transforms)
        {
            uint32_t values = kMatrixValues;
            s.BeginArray(values);
            float* flat = &transform.m[0][0];
            for (uint32_t v = 0; v < kMatrixValues; ++v)
                s.Scalar(&flat[v], core::ScalarKind::F32);
            s.EndArray();
        }
        s.EndArray();
        return;
    }
    transforms.Clear();
    if (!AcceptCount(s, count, kMaxPropInstances, kValueBytes))
    {
        s.EndArray();
        return;
    }
    transforms.Reserve(ReserveFor<core::Float4x4>(s, count));
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        uint32_t values = 0;
        s.BeginArray(values);
        if (!AcceptCount(s, values, UINT32_MAX, kValueBytes))
        {
            s.EndArray();
            break;
        }
        core::Float4x4 transform;
        float* flat = &transform.m[0][0];
        for (uint32_t v = 0; v < kMatrixValues; ++v)
            flat[v] = 0.0f;
        // Values past the 16th are read and dropped, so in the keyless form the next value is
        // where the writer put it.
        for (uint32_t v = 0; v < values && s.IsPayloadOk(); ++v)
        {
            float value = 0.0f;
            s.Scalar(&value, core::ScalarKind::F32);
            if (v < kMatrixValues)
                flat[v] = value;
        }
        s.EndArray();
        if (!s.IsPayloadOk())
            break;
        transforms.PushBack(transform);
    }
    s.EndArray();
}

void ReadSingleMaterial(core::ISerializer& s, VegetationLayerBase& layer)
{
    Ref<Material> material;
    foundation::resource::KeyedRef(s, "material", material);
    layer.materials.Clear();
    if (!material.AssetGuid().IsNil())
        layer.materials.PushBack(std::move(material));
}

namespace legacy {

void Serialize(core::ISerializer& s, VegetationLayerV1& layer)
{
    core::KeyedText(s, "name", layer.name);
    foundation::resource::KeyedRef(s, "mesh", layer.mesh);
    if (Reading(s))
    {
        ReadSingleMaterial(s, layer);
    }
    else
    {
        // Written only to make data of this version (tests, converters): the first material.
        Ref<Material> first =
            layer.materials.IsEmpty() ? Ref<Material>() : Ref<Material>(layer.materials[0].AssetGuid());
        foundation::resource::KeyedRef(s, "material", first);
    }
    core::KeyedScalar(s, "placement", layer.placement);
    core::KeyedScalar(s, "splatLayer", layer.splatLayer);
    core::KeyedScalar(s, "splatThreshold", layer.splatThreshold);
    core::KeyedScalar(s, "maskPlane", layer.maskPlane);
    core::KeyedScalar(s, "density", layer.density);
    KeyedFloat2(s, "scaleRange", layer.scaleRange);
    core::KeyedScalar(s, "maxSlopeDegrees", layer.maxSlopeDegrees);
    KeyedFloat2(s, "heightRange", layer.heightRange);
    core::KeyedScalar(s, "alignToNormal", layer.alignToNormal);
    core::KeyedScalar(s, "fadeStart", layer.fadeStart);
    core::KeyedScalar(s, "fadeEnd", layer.fadeEnd);
    core::KeyedScalar(s, "castShadows", layer.castShadows);
    core::KeyedScalar(s, "maxInstancesPerChunk", layer.maxInstancesPerChunk);
    core::KeyedScalar(s, "visible", layer.visible);
    s.Key("instances");
    engine::vegetation::Serialize(s, layer.instances);
}

void SplitLayers(core::Array<VegetationLayerV1>& layers, TerrainVegetationComponent& component)
{
    component.proceduralLayers.Clear();
    component.propLayers.Clear();
    for (VegetationLayerV1& old : layers)
    {
        if (old.placement == kPlacementScatteredV1)
        {
            PropVegetationLayer prop;
            static_cast<VegetationLayerBase&>(prop) = std::move(static_cast<VegetationLayerBase&>(old));
            prop.instances = std::move(old.instances);
            prop.collisionRadius = 0.0f;
            prop.collisionHeight = 0.0f;
            prop.collisionGroup = 0;
            component.propLayers.PushBack(std::move(prop));
            continue;
        }
        ProceduralVegetationLayer procedural;
        static_cast<VegetationLayerBase&>(procedural) = std::move(static_cast<VegetationLayerBase&>(old));
        procedural.placement = VegetationPlacement(old.placement);
        procedural.splatLayer = old.splatLayer;
        procedural.splatThreshold = old.splatThreshold;
        procedural.maskPlane = old.maskPlane;
        procedural.density = old.density;
        procedural.collisionRadius = 0.0f;
        procedural.collisionHeight = 0.0f;
        procedural.collisionGroup = 0;
        component.proceduralLayers.PushBack(std::move(procedural));
    }
}

} // namespace legacy

void Serialize(core::ISerializer& s, core::Array<legacy::VegetationLayerV1>& layers)
{
    SerializeLayerList(s, layers, &legacy::Serialize);
}

} // namespace engine::vegetation
