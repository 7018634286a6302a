/*
 * Gives the render components their behaviour: script-side edits, reading and writing of their
 * stored fields, binding of their asset references, and the manager constructors. One Serialize
 * per component serves both directions, and the order of its calls is the stored format, so
 * reordering them breaks existing keyless streams. Arrays go through StoredArray, which treats the
 * stored count as unproven and keeps only elements that were read whole. Reading leaves asset
 * references unbound until ResolveResources runs. Edits of material overrides and instances raise
 * a revision counter, which is how a change shows without comparing contents.
 */
#include "Engine/Render/RenderComponents.h"

#include "Engine/Render/RecordFields.h"
#include "Foundation/Core/Serialization/ISerializer.h"

#include <utility>

namespace engine::render {

namespace {

using core::ISerializer;
using core::ScalarKind;
using namespace records;

// Elements reserved ahead when the input cannot tell how many bytes it still holds (keyed
// encodings): beyond that an array grows only with elements that really arrived.
constexpr uint32_t kBlindComponentReserve = 64;

bool IsReadingRecord(const ISerializer& s) noexcept { return s.Mode() == core::SerializeMode::Read; }

// A stored count is a claim: when the bytes left cannot hold `count` elements of at least
// `minBytes` each, the record fails before anything is reserved for it.
bool StoredCountFits(ISerializer& s, uint32_t count, uint64_t minBytes)
{
    // A negative result means the input cannot tell, and the count then passes. Otherwise 1000
    // slots of 16 bytes need 16000 bytes, and fail when only 800 are left. The product is taken in
    // 64 bits because a large 32-bit count would wrap and look small.
    const int64_t left = s.RemainingBytes();
    if (left >= 0 && uint64_t(count) * minBytes > uint64_t(left))
    {
        s.FailPayload(core::ErrorCode::InvalidArgument);
        return false;
    }
    return true;
}

uint32_t ReserveForStoredCount(const ISerializer& s, uint32_t count) noexcept
{
    // With a known byte total the caller has already checked the count, so all of it is reserved.
    // Without one, a count of 10 reserves 10 and a count of 5000 reserves 64.
    return s.RemainingBytes() >= 0 || count < kBlindComponentReserve ? count : kBlindComponentReserve;
}

// An array of a record: the stored count, then each element through `element`. Reading starts
// each element from `fresh()` and appends only elements read in full; a count the bytes left
// cannot hold fails before anything is reserved.
template <typename T, typename Element, typename Fresh>
void StoredArray(ISerializer& s, core::Array<T>& array, uint64_t minBytes, Element&& element, Fresh&& fresh)
{
    // BeginArray takes the count by reference: writing passes the array's size in, and reading
    // gets the stored count back in the same variable.
    uint32_t count = static_cast<uint32_t>(array.Size());
    s.BeginArray(count);
    if (!IsReadingRecord(s))
    {
        for (T& value : array)
            element(s, value);
        s.EndArray();
        return;
    }
    // Cleared before the count is checked, so a refused count leaves an empty array and not the
    // old contents.
    array.Clear();
    if (StoredCountFits(s, count, minBytes))
    {
        array.Reserve(ReserveForStoredCount(s, count));
        for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
        {
            T value = fresh();
            element(s, value);
            // A failure inside an element drops that element; the whole ones before it stay in the
            // array.
            if (!s.IsPayloadOk())
                break;
            array.PushBack(std::move(value));
        }
    }
    // Reached after a refused count or a failed element too, so each BeginArray keeps its
    // EndArray.
    s.EndArray();
}

// Material slots: one unkeyed Guid each. Reading makes fresh unbound references, so the run-time
// materials and handles of the old slots go.
void MaterialSlots(ISerializer& s, core::Array<Ref<Material>>& slots)
{
    const auto slot = [](ISerializer& e, Ref<Material>& ref) { foundation::resource::Serialize(e, ref); };
    StoredArray(s, slots, kMinStoredSlotBytes, slot, [] { return Ref<Material>(); });
}

// One matrix as a nested array of its 16 floats in memory order. A stored element with fewer
// floats reads the rest as 0; floats past 16 are read and dropped, so a keyless stream stays in
// step with the values after them.
void MatrixElement(ISerializer& s, core::Float4x4& matrix)
{
    // The size to write, or a placeholder that BeginArray replaces when reading.
    uint32_t count = 16;
    s.BeginArray(count);
    float* values = matrix.Data();
    if (!IsReadingRecord(s))
    {
        for (uint32_t i = 0; i < 16; ++i)
            s.Scalar(&values[i], ScalarKind::F32);
        s.EndArray();
        return;
    }
    // Runs over the stored count, not over 16: a count of 18 consumes 18 floats and keeps the
    // first 16, while a count of 9 sets values[0] to values[8] and leaves the others as the caller
    // made them.
    for (uint32_t i = 0; i < count && s.IsPayloadOk(); ++i)
    {
        float value = 0.0f;
        s.Scalar(&value, ScalarKind::F32);
        if (i < 16)
            values[i] = value;
    }
    s.EndArray();
}

// The start value for each matrix read. MatrixElement does not touch floats that are not stored,
// so the zeros for a short element come from here.
core::Float4x4 ZeroMatrix() noexcept
{
    core::Float4x4 matrix;
    for (uint32_t i = 0; i < 16; ++i)
        matrix.Data()[i] = 0.0f;
    return matrix;
}

void MatrixArray(ISerializer& s, core::Array<core::Float4x4>& matrices)
{
    // The minimum is only the inner count's 4 bytes, since an element may hold no floats; a larger
    // minimum would refuse valid short elements.
    StoredArray(s, matrices, kMinStoredMatrixBytes, MatrixElement, ZeroMatrix);
}

void ColorArray(ISerializer& s, core::Array<core::Color>& colors)
{
    // Shares ColorFields with the single keyed colours, so a tint has the same r, g, b, a shape
    // without a key of its own. Ten tints need at least 160 bytes in the input.
    StoredArray(s, colors, kMinStoredColorBytes, ColorFields, [] { return core::Color(0.0f, 0.0f, 0.0f, 1.0f); });
}

// Byte-identical names only: an empty name matches only an empty name.
int64_t FindOverride(const core::Array<MaterialPropertyOverride>& overrides, uint32_t slot, core::StringView name)
{
    // The first match is the only one as long as overrides are added through SetMaterialProperty,
    // which replaces an existing (slot, name) instead of adding a second.
    for (uint64_t i = 0; i < overrides.Size(); ++i)
        if (overrides[i].slot == slot && overrides[i].name.GetView() == name)
            return int64_t(i);
    return -1;
}

} // namespace

// --- mesh ----------------------------------------------------------------------------------------

bool MeshComponent::SetMaterialProperty(uint32_t slot, core::StringView name, core::Float4 value, uint32_t valueSize)
{
    // The lookup comes before the limit test, so a mesh already holding 256 overrides can still
    // change their values; only a new (slot, name) is refused.
    const int64_t found = FindOverride(overrides, slot, name);
    if (found >= 0)
    {
        ++overrideRevision;
        MaterialPropertyOverride& entry = overrides[uint64_t(found)];
        entry.value = value;
        entry.valueSize = valueSize;
        return true;
    }
    if (overrides.Size() >= kMaxMaterialOverrides)
        return false;
    // Raised only once the limit test has passed, so a refused override leaves the revision as it
    // was.
    ++overrideRevision;
    MaterialPropertyOverride& entry = overrides.EmplaceBack();
    entry.slot = slot;
    entry.valueSize = valueSize;
    entry.value = value;
    entry.name = core::String(name);
    return true;
}

bool MeshComponent::ClearMaterialProperty(uint32_t slot, core::StringView name)
{
    const int64_t found = FindOverride(overrides, slot, name);
    // Nothing was removed, so the revision must not move.
    if (found < 0)
        return false;
    overrides.RemoveAt(uint64_t(found));
    ++overrideRevision;
    return true;
}

void MeshComponent::SetMaterial(core::RefPtr<Material> material)
{
    // Drops all old slots, including their asset references. resolvedMaterials is left alone and
    // shows the former slots until extraction refills it.
    materials.Clear();
    materials.PushBack(Ref<Material>(std::move(material)));
}

void MeshComponent::SetMaterials(const core::Array<core::RefPtr<Material>>& list)
{
    materials.Clear();
    materials.Reserve(list.Size());
    for (const core::RefPtr<Material>& material : list)
        materials.PushBack(Ref<Material>(material));
}

void Serialize(ISerializer& s, MeshComponent& mesh)
{
    // Only authored fields are stored. Overrides, bones and resolved materials belong to the
    // running scene and keep their values across a read.
    KeyedRef(s, "mesh", mesh.mesh);
    s.Key("materials");
    MaterialSlots(s, mesh.materials);
    KeyedColor(s, "color", mesh.color);
    KeyedBool(s, "visible", mesh.visible);
    KeyedF32(s, "fade", mesh.fade);
    KeyedF32(s, "lodBias", mesh.lodBias);
    s.Key("forceLod");
    s.Scalar(&mesh.forceLod, ScalarKind::I32);
}

void ResolveResources(foundation::resource::ResourceManager& resources, MeshComponent& mesh)
{
    mesh.mesh.Bind(resources);
    for (Ref<Material>& slot : mesh.materials)
        slot.Bind(resources);
}

// --- instanced mesh ------------------------------------------------------------------------------

InstancedMeshComponent::InstancedMeshComponent() { instances.PushBack(core::Float4x4::Identity()); }

void InstancedMeshComponent::SetInstances(core::Span<const core::Float4x4> transforms)
{
    // Growing the array may move its storage, so `transforms` must not view this component's own
    // instances.
    instances.Resize(transforms.Size());
    for (uint64_t i = 0; i < transforms.Size(); ++i)
        instances[i] = transforms[i];
    // The step that makes revision differ from cachedRevision in the extraction cache; an edit
    // that skipped it would leave the cache looking current.
    ++revision;
}

void InstancedMeshComponent::Add(const core::Float4x4& transform)
{
    instances.PushBack(transform);
    ++revision;
}

void InstancedMeshComponent::SetInstance(uint32_t index, const core::Float4x4& transform)
{
    // Returns before the revision changes, so an ignored index does not count as an edit.
    if (index >= Count())
        return;
    instances[index] = transform;
    ++revision;
}

void InstancedMeshComponent::Reserve(uint32_t count) { instances.Reserve(count); }

void InstancedMeshComponent::Clear()
{
    // Tints and instance poses stay; only the transforms go.
    instances.Clear();
    ++revision;
}

void InstancedMeshComponent::SetInstancePoses(uint8_t mode, core::Span<const uint32_t> poses)
{
    poseMode = mode;
    instancePoses.Clear();
    instancePoses.Reserve(poses.Size());
    for (const uint32_t pose : poses)
        instancePoses.PushBack(pose);
    // Poses are part of the instance set for the cache's purposes, so choosing new ones counts as
    // an edit even though no transform changed.
    ++revision;
}

void Serialize(ISerializer& s, InstancedMeshComponent& mesh)
{
    KeyedRef(s, "mesh", mesh.mesh);
    KeyedRef(s, "material", mesh.material);
    s.Key("instances");
    // Reading replaces the identity instance made by the constructor, so a stored count of 0 gives
    // a component with no instances.
    MatrixArray(s, mesh.instances);
    KeyedColor(s, "color", mesh.color);
    s.Key("tints");
    ColorArray(s, mesh.tints);
    KeyedBool(s, "visible", mesh.visible);
}

void ResolveResources(foundation::resource::ResourceManager& resources, InstancedMeshComponent& mesh)
{
    mesh.mesh.Bind(resources);
    mesh.material.Bind(resources);
}

// --- sprite and decal ----------------------------------------------------------------------------

void Serialize(ISerializer& s, SpriteComponent& sprite)
{
    // The override view, worldUi and uiOwned are not stored: they describe a panel of the running
    // game UI, not authored data.
    KeyedRef(s, "texture", sprite.textureAsset);
    KeyedFloat2(s, "size", sprite.size);
    KeyedFloat4(s, "uvRect", sprite.uvRect);
    KeyedColor(s, "tint", sprite.tint);
    // The full 32 bits: the game UI's canvas value 3 has no name but must survive a file.
    uint32_t orientation = static_cast<uint32_t>(sprite.orientation);
    KeyedU32(s, "orientation", orientation);
    // The local started from the field, so an absent key puts the same value back.
    sprite.orientation = static_cast<SpriteOrientation>(orientation);
    KeyedBool(s, "additive", sprite.additive);
    KeyedBool(s, "visible", sprite.visible);
}

void ResolveResources(foundation::resource::ResourceManager& resources, SpriteComponent& sprite)
{
    sprite.textureAsset.Bind(resources);
}

void Serialize(ISerializer& s, DecalComponent& decal)
{
    KeyedRef(s, "texture", decal.textureAsset);
    KeyedFloat3(s, "size", decal.size);
    KeyedColor(s, "color", decal.color);
    KeyedF32(s, "fadeStart", decal.fadeStart);
    KeyedF32(s, "fadeEnd", decal.fadeEnd);
    KeyedBool(s, "visible", decal.visible);
}

void ResolveResources(foundation::resource::ResourceManager& resources, DecalComponent& decal)
{
    decal.textureAsset.Bind(resources);
}

// --- camera, light, probe ------------------------------------------------------------------------

bool CameraComponent::HasTarget() const noexcept
{
    // A named asset counts even before it is bound, so a camera whose texture is not loaded yet
    // still reports a target. The handle is examined last, for a reference with a nil Guid and no
    // direct texture.
    if (!target.AssetGuid().IsNil() || target.Direct())
        return true;
    return foundation::resource::ProductAs<Texture>(target.Handle().Get()) != nullptr;
}

void Serialize(ISerializer& s, CameraComponent& camera)
{
    KeyedF32(s, "fovYRadians", camera.fovYRadians);
    KeyedF32(s, "aspect", camera.aspect);
    KeyedF32(s, "nearZ", camera.nearZ);
    KeyedF32(s, "farZ", camera.farZ);
    KeyedColor(s, "clearColor", camera.clearColor);
    KeyedBool(s, "primary", camera.primary);
    // Takes one byte in the stream, unlike the sprite's four-byte orientation: Orthographic is
    // stored as 1. Changing the width would shift all the keyless values after it.
    KeyedByteEnum(s, "projection", camera.projection);
    KeyedF32(s, "orthoHeight", camera.orthoHeight);
    KeyedRef(s, "target", camera.target);
    KeyedU32(s, "targetInterval", camera.targetInterval);
}

void ResolveResources(foundation::resource::ResourceManager& resources, CameraComponent& camera)
{
    camera.target.Bind(resources);
}

void Serialize(ISerializer& s, LightComponent& light)
{
    // The type and shadowUpdate are single bytes, so an enumerator above 255 would lose its high
    // bits: 257 would come back as 1.
    KeyedByteEnum(s, "type", light.type);
    KeyedColor(s, "color", light.color);
    KeyedF32(s, "intensity", light.intensity);
    KeyedF32(s, "range", light.range);
    KeyedF32(s, "innerAngle", light.innerAngle);
    KeyedF32(s, "outerAngle", light.outerAngle);
    KeyedByteEnum(s, "shadowUpdate", light.shadowUpdate);
    KeyedBool(s, "enabled", light.enabled);
    KeyedBool(s, "castsShadows", light.castsShadows);
    KeyedF32(s, "shadowDepthBiasScale", light.shadowDepthBiasScale);
    KeyedF32(s, "shadowNormalBias", light.shadowNormalBias);
    KeyedF32(s, "shadowStrength", light.shadowStrength);
}

void Serialize(ISerializer& s, ReflectionProbeComponent& probe)
{
    // The probe names no assets, so reading these values completes it and its ResolveResources has
    // nothing to bind.
    KeyedFloat3(s, "halfExtents", probe.halfExtents);
    KeyedF32(s, "blendDistance", probe.blendDistance);
    KeyedF32(s, "intensity", probe.intensity);
    KeyedU32(s, "resolution", probe.resolution);
    KeyedU32(s, "priority", probe.priority);
    KeyedByteEnum(s, "update", probe.update);
    KeyedBool(s, "parallax", probe.parallax);
    KeyedBool(s, "enabled", probe.enabled);
}

// --- managers ------------------------------------------------------------------------------------

MeshComponentManager::MeshComponentManager() : SerializableComponentManager(u8"mesh")
{
    // Runs after the base has taken its name but before the constructor returns, so the type's
    // data version is in place before this manager can read or write a record.
    RttiRegisterValue_MeshComponent();
}

InstancedMeshComponentManager::InstancedMeshComponentManager() : SerializableComponentManager(u8"instanced_mesh")
{
    RttiRegisterValue_InstancedMeshComponent();
}

SpriteComponentManager::SpriteComponentManager() : SerializableComponentManager(u8"sprite")
{
    RttiRegisterValue_SpriteComponent();
}

DecalComponentManager::DecalComponentManager() : SerializableComponentManager(u8"decal")
{
    RttiRegisterValue_DecalComponent();
}

CameraComponentManager::CameraComponentManager() : SerializableComponentManager(u8"camera")
{
    RttiRegisterValue_CameraComponent();
}

LightComponentManager::LightComponentManager() : SerializableComponentManager(u8"light")
{
    RttiRegisterValue_LightComponent();
}

ReflectionProbeComponentManager::ReflectionProbeComponentManager()
    : SerializableComponentManager(u8"reflection_probe")
{
    // Constructing another probe manager calls this again, which is fine because the record is
    // built at most once per process.
    RttiRegisterValue_ReflectionProbeComponent();
}

} // namespace engine::render
