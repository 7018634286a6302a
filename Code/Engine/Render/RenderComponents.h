#pragma once

// The render components of a scene and their managers.
//
// MeshComponent, InstancedMeshComponent, SpriteComponent and DecalComponent put drawable things
// into a scene; CameraComponent, LightComponent and ReflectionProbeComponent say how it is viewed
// and lit. Each is a plain value record stored densely by its SerializableComponentManager, read
// every frame by extraction, edited through reflection, and written to scene streams by its own
// Serialize (keys in a fixed order: the binary encoding is keyless). The entity's world transform
// supplies position and orientation; no component holds a transform.
//
// Asset references are Ref values. A record never binds them: a Guid read from a stream that
// differs from the held one drops the handle and the directly held object, and the manager's
// ResolveResources binds later. Colours are stored as authored (sRGB). Fields marked "run time"
// are neither reflected nor stored; other subsystems or extraction fill them while the scene runs.
//
// Stored counts are outside input: a count of material slots, instances, tints or matrix floats
// that the bytes left cannot hold fails the record before anything is reserved for it.
//
// Threads: main thread, except that parallel mesh extraction refills resolvedMaterials of one
// component per job while the main thread waits.

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Materials/Material.h"
#include "Foundation/Render/MeshRecords.h"
#include "Foundation/Render/ProbeUpdateMode.h"
#include "Foundation/Resource/Ref.h"
#include "Foundation/Scene/Component.h"
#include "Foundation/TextureResource/TextureResource.h"

#include <cstdint>

namespace foundation::rhi {
class TextureView;
}

namespace engine::render {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace rhi = foundation::rhi;

using foundation::geometry::StaticMesh;
using foundation::materials::Material;
using foundation::render::ProbeUpdateMode;
using foundation::resource::Ref;
using foundation::texture::Texture;

// --- drawables -----------------------------------------------------------------------------------

// One material parameter set from a script on a mesh, at most one per (slot, name): the record the
// mesh renderer reads through MeshRenderData::overrides.
using foundation::render::MaterialPropertyOverride;

struct MeshComponent
{
    Ref<StaticMesh> mesh;
    // Indexed by the submesh's material index; slot 0 also covers any index without a slot.
    core::Array<Ref<Material>> materials;
    // Run time: per slot, the directly held material or the bound one; refilled by extraction.
    core::Array<core::RefPtr<Material>> resolvedMaterials;
    core::Color color{1.0f, 1.0f, 1.0f, 1.0f};
    bool visible = true;
    float fade = 0.0f; // dither fade: 0 solid, 1 gone; the shadow stays whole
    // Run time: in insertion order; overrideRevision changes with every set and clear.
    core::Array<MaterialPropertyOverride> overrides;
    uint32_t overrideRevision = 0;
    // Run time: the animation systems' skinning matrices, not owned.
    const core::Float4x4* bones = nullptr;
    const core::Float4x4* prevBones = nullptr;
    uint32_t boneCount = 0;
    float lodBias = 0.0f; // each unit halves the effective screen coverage
    int32_t forceLod = -1; // -1: automatic selection

    // How many overrides one mesh holds at most, over all its slots: every lookup walks them.
    static constexpr uint64_t kMaxMaterialOverrides = 256;
    // Sets or replaces the override of (slot, name); the revision grows even for an equal value.
    // valueSize 4 with the float in value.x, or 16. False, with nothing changed, when (slot, name)
    // would be a new override past kMaxMaterialOverrides.
    bool SetMaterialProperty(uint32_t slot, core::StringView name, core::Float4 value, uint32_t valueSize);
    // True when an override of (slot, name) was removed; the others keep their order.
    bool ClearMaterialProperty(uint32_t slot, core::StringView name);
    // One slot holding `material` directly (no asset); a null material still leaves one empty slot.
    // Overrides are untouched, and the run-time material is stored as a nil Guid.
    void SetMaterial(core::RefPtr<Material> material);
    // One directly held slot per element, in order; an empty list leaves no slot.
    void SetMaterials(const core::Array<core::RefPtr<Material>>& list);
};

struct InstancedMeshComponent
{
    // One identity instance.
    InstancedMeshComponent();

    Ref<StaticMesh> mesh;
    Ref<Material> material;
    // Run time: per-slot materials handed to the multi-mesh record when not empty.
    core::Array<core::RefPtr<Material>> resolvedMaterials;
    core::Array<core::Float4x4> instances; // local to the entity
    core::Color color{1.0f, 1.0f, 1.0f, 1.0f};
    // Per-instance tints, used only while their count equals the instance count.
    core::Array<core::Color> tints;
    bool visible = true;

    // Run time: baked poses of the instanced-skinning system, poseCount x boneCount, not owned.
    const core::Float4x4* bones = nullptr;
    const core::Float4x4* prevBones = nullptr;
    uint32_t poseCount = 0;
    uint32_t boneCount = 0;
    // 2: instancePoses[i]; 1: i; anything else: a hash of i; each modulo poseCount.
    uint8_t poseMode = 0;
    core::Array<uint32_t> instancePoses;
    // Counts edits of the instance set; starts at 1 so it never equals the cache's initial 0.
    uint32_t revision = 1;

    // Run time: the extraction cache, kept by extraction only.
    core::Array<core::Float4x4> worldInstances;
    core::Array<core::Color> linearTints;
    core::Float4x4 cachedWorld;
    uint32_t cachedRevision = 0;
    uint32_t buildSerial = 0;
    core::Float3 boundsCenter{0.0f, 0.0f, 0.0f};
    float boundsRadius = 0.0f;
    uint32_t boundsSerial = 0;

    uint32_t Count() const noexcept { return static_cast<uint32_t>(instances.Size()); }
    // None of the instance edits touches tints: a caller using them keeps the lengths equal.
    void SetInstances(core::Span<const core::Float4x4> transforms);
    void Add(const core::Float4x4& transform);
    // Ignored at or past Count().
    void SetInstance(uint32_t index, const core::Float4x4& transform);
    // Capacity only: neither the instances nor the revision change.
    void Reserve(uint32_t count);
    void Clear();
    // What extraction hands to the mesh renderer to pick each instance's baked pose.
    void SetInstancePoses(uint8_t mode, core::Span<const uint32_t> poses);
};

// The value travels unchanged to the sprite renderer. 3 has no name: the game UI sets it for
// canvas sprites, which extraction then also gives the entity's world X and Y axes.
enum class SpriteOrientation : uint32_t
{
    CameraFacing = 0,
    CameraFacingY = 1,
    WorldAligned = 2,
};

struct SpriteComponent
{
    // Run time: drawn instead of the texture when set (a UI canvas); not owned.
    rhi::TextureView* overrideView = nullptr;
    Ref<Texture> textureAsset;
    core::Float2 size{1.0f, 1.0f}; // world units
    core::Float4 uvRect{0.0f, 0.0f, 1.0f, 1.0f};
    core::Color tint{1.0f, 1.0f, 1.0f, 1.0f};
    SpriteOrientation orientation = SpriteOrientation::CameraFacing;
    bool additive = false;
    bool worldUi = false; // run time: world-UI category instead of transparent
    bool visible = true;
    // Run time: added by the game UI for a world panel and removed by it with the panel's target;
    // scene writers leave such a sprite out (SpriteComponentManager::IsRuntimeOwned).
    bool uiOwned = false;
};

struct DecalComponent
{
    rhi::TextureView* overrideView = nullptr; // run time, as the sprite's
    Ref<Texture> textureAsset;
    core::Float3 size{1.0f, 1.0f, 1.0f}; // scale of the decal box along the entity's axes
    core::Color color{1.0f, 1.0f, 1.0f, 1.0f};
    float fadeStart = 0.0f;
    float fadeEnd = 1.3f;
    bool visible = true;
};

// --- view and light ------------------------------------------------------------------------------

enum class CameraProjection : uint32_t
{
    Perspective = 0,
    Orthographic = 1,
};

struct CameraComponent
{
    float fovYRadians = 1.0471976f; // pi / 3
    float aspect = 1.7777778f;      // 16 / 9
    float nearZ = 0.1f;
    float farZ = 1000.0f;
    core::Color clearColor{0.392f, 0.584f, 0.929f, 1.0f}; // exactly these, not byte-quantised
    bool primary = true;
    CameraProjection projection = CameraProjection::Perspective;
    float orthoHeight = 10.0f; // world-space height of an orthographic view
    Ref<Texture> target;       // a render texture drawn into instead of the screen
    uint32_t targetInterval = 1; // render the target every Nth frame

    // The target names an asset (bound or not) or holds a texture, or its handle yields a texture.
    bool HasTarget() const noexcept;
};

enum class LightType : uint32_t
{
    Directional = 0,
    Point = 1,
    Spot = 2,
};

enum class ShadowUpdateMode : uint32_t
{
    Realtime = 0,
    Static = 1,
};

// Shines along the entity's -Z axis. Ranges carried by reflection are editing hints only.
struct LightComponent
{
    LightType type = LightType::Directional;
    core::Color color{1.0f, 1.0f, 1.0f, 1.0f};
    float intensity = 1.0f;
    float range = 10.0f;      // falloff distance of point and spot lights
    float innerAngle = 0.5f;  // spot cone half-angles, radians
    float outerAngle = 0.6f;
    ShadowUpdateMode shadowUpdate = ShadowUpdateMode::Realtime;
    bool enabled = true;
    bool castsShadows = false;
    float shadowDepthBiasScale = 1.0f; // of the light type's default bias
    float shadowNormalBias = 0.02f;    // shadow texels
    float shadowStrength = 1.0f;       // 1 full, 0 none
};

// A box-shaped local reflection probe.
struct ReflectionProbeComponent
{
    core::Float3 halfExtents{5.0f, 5.0f, 5.0f}; // world units
    float blendDistance = 1.0f;                 // fade width at the volume's edge
    float intensity = 1.0f;
    uint32_t resolution = 128; // capture resolution
    uint32_t priority = 0;
    ProbeUpdateMode update = ProbeUpdateMode::Static;
    bool parallax = true;
    bool enabled = true;
};

// --- records -------------------------------------------------------------------------------------

// Each reads or writes the component's keys in its fixed order inside the payload object the
// manager opens. An absent key leaves its field and the serializer records the failure; the
// enumerations stored as one byte keep the rest of their value's bits only when absent.
void Serialize(core::ISerializer& s, MeshComponent& mesh);
void Serialize(core::ISerializer& s, InstancedMeshComponent& mesh);
void Serialize(core::ISerializer& s, SpriteComponent& sprite);
void Serialize(core::ISerializer& s, DecalComponent& decal);
void Serialize(core::ISerializer& s, CameraComponent& camera);
void Serialize(core::ISerializer& s, LightComponent& light);
void Serialize(core::ISerializer& s, ReflectionProbeComponent& probe);

// Binds the asset references in field order (the mesh, then the slots); nil Guids stay as they are.
void ResolveResources(foundation::resource::ResourceManager& resources, MeshComponent& mesh);
void ResolveResources(foundation::resource::ResourceManager& resources, InstancedMeshComponent& mesh);
void ResolveResources(foundation::resource::ResourceManager& resources, SpriteComponent& sprite);
void ResolveResources(foundation::resource::ResourceManager& resources, DecalComponent& decal);
void ResolveResources(foundation::resource::ResourceManager& resources, CameraComponent& camera);
inline void ResolveResources(foundation::resource::ResourceManager&, LightComponent&) {}
inline void ResolveResources(foundation::resource::ResourceManager&, ReflectionProbeComponent&) {}

// Fewest bytes one stored element takes in the binary encoding: what a stored count is checked
// against. A matrix element may hold no floats at all, only its own count.
inline constexpr uint64_t kMinStoredSlotBytes = 16;  // Guid
inline constexpr uint64_t kMinStoredMatrixBytes = 4; // inner count
inline constexpr uint64_t kMinStoredColorBytes = 16; // four f32

// --- managers ------------------------------------------------------------------------------------

// Each constructor builds its component's type record first: the payload header of every record
// carries the type's data version.
class MeshComponentManager final : public fs::SerializableComponentManager<MeshComponent>
{
public:
    MeshComponentManager();
};

class InstancedMeshComponentManager final : public fs::SerializableComponentManager<InstancedMeshComponent>
{
public:
    InstancedMeshComponentManager();
};

class SpriteComponentManager final : public fs::SerializableComponentManager<SpriteComponent>
{
public:
    SpriteComponentManager();
    // A UI-owned sprite.
    bool IsRuntimeOwned(fs::EntityHandle entity) const override
    {
        const SpriteComponent* sprite = Get(entity);
        return sprite && sprite->uiOwned;
    }
};

class DecalComponentManager final : public fs::SerializableComponentManager<DecalComponent>
{
public:
    DecalComponentManager();
};

class CameraComponentManager final : public fs::SerializableComponentManager<CameraComponent>
{
public:
    CameraComponentManager();
};

class LightComponentManager final : public fs::SerializableComponentManager<LightComponent>
{
public:
    LightComponentManager();
};

class ReflectionProbeComponentManager final : public fs::SerializableComponentManager<ReflectionProbeComponent>
{
public:
    ReflectionProbeComponentManager();
};

// --- reflection ----------------------------------------------------------------------------------

// Each builds its record in "rtti::engine::render" at most once per process and writes it over
// the type's interned record. RegisterRenderComponentReflection (RenderDomain.h) runs them all.
void RttiRegisterEnum_LightType();
void RttiRegisterEnum_CameraProjection();
void RttiRegisterEnum_SpriteOrientation();
void RttiRegisterEnum_ShadowUpdateMode();
void RttiRegisterEnum_ProbeUpdateMode();
void RttiRegisterValue_MeshComponent();
void RttiRegisterValue_InstancedMeshComponent();
void RttiRegisterValue_CameraComponent();
void RttiRegisterValue_LightComponent();
void RttiRegisterValue_SpriteComponent();
void RttiRegisterValue_DecalComponent();
void RttiRegisterValue_ReflectionProbeComponent();

} // namespace engine::render
