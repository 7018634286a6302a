/*
 * Turns a scene's render components into records that the renderer reads without touching the
 * components' logic again. The extractors share one shape: fetch the component manager, walk
 * components and owner handles by the same index, skip what is off or unresolved, then fill a
 * record and add it to the extracted scene. Mesh records go through FillMeshRecord, whether from
 * the job ranges, the serial overload or a single call. Mesh and instanced records point into
 * arrays owned by their components, so those arrays must not be resized or freed while the records
 * are in use. Lights need the view origin set beforehand, because it ranks them for shadow space.
 */
#include "Engine/Render/Extract.h"

#include "Engine/Render/Camera.h"
#include "Engine/Render/RenderSettings.h"
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Render/SpriteRenderer.h"
#include "Foundation/Scene/Scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine::render {

namespace fr = foundation::render;

namespace {

core::Float4 LinearFloat4(const core::Color& color) noexcept
{
    const core::Color linear = SrgbToLinear(color);
    return core::Float4{linear.r, linear.g, linear.b, linear.a};
}

// Drops alpha, for values that are light or sky colours rather than surfaces.
core::Float3 LinearFloat3(const core::Color& color) noexcept
{
    const core::Color linear = SrgbToLinear(color);
    return core::Float3{linear.r, linear.g, linear.b};
}

// The row without its fourth element. With row vectors, rows 0 to 2 of a world matrix are the
// entity's scaled axes and row 3 is its position.
core::Float3 RowOf(const core::Float4x4& m, int row) noexcept
{
    return core::Float3{m.m[row][0], m.m[row][1], m.m[row][2]};
}

// The unit vector, or zero when its squared length is at most 1e-12.
core::Float3 UnitOrZero(core::Float3 v) noexcept
{
    // The threshold avoids a division by zero for an axis scaled to nothing: a length of 0.000001
    // or less gives zero, while (0, 0, 2) has squared length 4 and becomes (0, 0, 1).
    const float squared = core::LengthSquared(v);
    return squared <= 1e-12f ? core::Float3{0.0f, 0.0f, 0.0f} : v * (1.0f / std::sqrt(squared));
}

// A sprite's or decal's texture: the run-time view, else the bound texture asset's.
rhi::TextureView* TextureViewOf(rhi::TextureView* overrideView, const Ref<Texture>& asset) noexcept
{
    // The override wins even when an asset is bound. A null result makes the sprite and decal
    // loops leave the component out.
    if (overrideView)
        return overrideView;
    const Texture* texture = asset.Get();
    return texture ? texture->View() : nullptr;
}

// The taking-part component's mesh, else null.
[[gnu::always_inline]] inline const StaticMesh* MeshTakingPart(const fs::Scene& scene, const MeshComponent& component,
                                                               fs::EntityHandle owner)
{
    return component.visible && scene.IsEffectivelyActive(owner) ? component.mesh.Get() : nullptr;
}

// Kept inline for the per-mesh loop; CategoryForMaterial is the same mapping for callers outside
// this file.
[[gnu::always_inline]] inline uint16_t CategoryOf(const Material* material) noexcept
{
    if (!material)
        return fr::category::kOpaque;
    switch (static_cast<uint8_t>(material->Pipeline().blendMode))
    {
    case 0:
        return fr::category::kOpaque;
    case 1:
        return fr::category::kMasked;
    default:
        return fr::category::kTransparent;
    }
}

// The last colour converted in a run of components: neighbours mostly share their tint, and the
// conversion is pure, so a bit-identical repeat takes the earlier answer.
struct LinearColorMemo
{
    core::Color srgb;
    core::Float4 linear;
    bool valid = false;

    [[gnu::always_inline]] core::Float4 Get(const core::Color& color) noexcept
    {
        // The comparison is by bits, not by value: 0.0 and -0.0 count as different and merely cost
        // another conversion. The valid flag forces the first call to convert, since the initial
        // fields are no real answer.
        if (!valid || std::memcmp(&srgb, &color, sizeof(core::Color)) != 0)
        {
            srgb = color;
            linear = LinearFloat4(color);
            valid = true;
        }
        return linear;
    }
};

// FillMeshRenderData with the mesh already resolved (null when it is not).
[[gnu::always_inline]] inline void FillMeshRecord(const fs::Scene& scene, MeshComponent& component,
                                                  fs::EntityHandle entity, const StaticMesh* mesh,
                                                  LinearColorMemo& colors, MeshRenderData& data)
{
    const uint64_t slots = component.materials.Size();
    // Must come before the Data() call below, because resizing can move the storage that the
    // record will point to.
    if (component.resolvedMaterials.Size() != slots)
        component.resolvedMaterials.Resize(slots);
    const Ref<Material>* refs = component.materials.Data();
    core::RefPtr<Material>* resolvedSlots = component.resolvedMaterials.Data();
    // A RefPtr is assigned only where the resolved material differs, so an unchanged component
    // causes no reference counting. The RefPtrs own the materials; the record carries plain
    // pointers that rely on them.
    for (uint64_t i = 0; i < slots; ++i)
        if (Material* resolved = refs[i].Get(); resolved != resolvedSlots[i].Get())
            resolvedSlots[i] = core::RefPtr<Material>(resolved);
    const Material* material = slots != 0 ? resolvedSlots[0].Get() : nullptr;
    data.material = material;

    data.world = scene.GetWorldMatrix(entity);
    // Without a mesh the bounds come from a default box, so the record is still filled completely.
    const core::AABB local = mesh ? mesh->bounds : core::AABB{};
    data.boundsCenter = TransformPoint(data.world, local.Center());
    // The longest axis scales the whole radius, which keeps the sphere large enough under uneven
    // scale: axis lengths 1, 3 and 2 with extents of length 2 give 6.
    data.boundsRadius = WorldBoundsRadius(local, data.world);
    data.color = colors.Get(component.color);
    data.mesh = mesh;
    data.entity = PackEntity(entity);

    data.category = CategoryOf(material);
    // Clamping lets a NaN through, as its comparisons are all false; the self-comparison below is
    // what catches it.
    data.fade = std::clamp(component.fade, 0.0f, 1.0f);
    // NaN fades count as solid.
    if (!(data.fade == data.fade))
        data.fade = 0.0f;
    // A fading opaque mesh moves to the masked category: fade 0.3 turns opaque into masked, while
    // masked and transparent meshes stay where they are. This has to follow the clamp and the NaN
    // test, so that a fade of -1 or NaN leaves the mesh opaque.
    if (data.fade > 0.0f && data.category == fr::category::kOpaque)
        data.category = fr::category::kMasked;
    data.stateKey = StateKey(mesh, material);

    data.bones = component.bones;
    data.prevBones = component.prevBones;
    data.boneCount = component.boneCount;
    data.lodBias = component.lodBias;
    data.forceLod = component.forceLod;
    // The list is passed only from two slots up; a single material is already in data.material.
    // The pointer leads into the component's resolvedMaterials, not to a copy.
    data.materials = slots >= 2 ? resolvedSlots : nullptr;
    data.materialCount = slots >= 2 ? uint32_t(slots) : 0;
    data.overrides = component.overrides.IsEmpty() ? nullptr : component.overrides.Data();
    data.overrideCount = uint32_t(component.overrides.Size());
    data.overrideRevision = component.overrideRevision;
}

// Handles the components in [begin, end) and appends to the given arena and list without locking,
// so ranges running at the same time must not share either of them.
void ExtractMeshRange(const fs::Scene& scene, core::Span<MeshComponent> components,
                      core::Span<const fs::EntityHandle> owners, uint32_t begin, uint32_t end, fr::FrameArena& arena,
                      core::Array<fr::RenderData*>& items)
{
    MeshComponent* component = components.Data();
    const fs::EntityHandle* owner = owners.Data();
    // Local to the range, so parallel ranges never share the remembered colour.
    LinearColorMemo colors;
    for (uint32_t i = begin; i < end; ++i)
    {
        // Each component's slot lists are heap blocks of their own; fetching a few ahead hides
        // most of the misses.
        if (i + 16 < end)
        {
            // Sixteen ahead, the component itself is fetched at its start, 64 bytes in and at its
            // last byte, along with its entity's state. The bound on i keeps the addresses inside
            // this range.
            const char* ahead = reinterpret_cast<const char*>(component + i + 16);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
            __builtin_prefetch(ahead + sizeof(MeshComponent) - 1);
            scene.PrefetchEntityState(owner[i + 16]);
        }
        if (i + 8 < end)
        {
            // Reading these Data() pointers touches the component, which was requested eight steps
            // earlier; only then can the slot lists behind it be requested cheaply.
            __builtin_prefetch(component[i + 8].materials.Data());
            __builtin_prefetch(component[i + 8].resolvedMaterials.Data());
        }
        // A component that takes no part is dropped before anything is allocated, and its
        // resolvedMaterials keep their previous contents.
        const StaticMesh* mesh = MeshTakingPart(scene, component[i], owner[i]);
        if (!mesh)
            continue;
        MeshRenderData* data = arena.New<MeshRenderData>();
        // A failed allocation costs one mesh for the frame and the loop carries on.
        if (!data)
            continue;
        FillMeshRecord(scene, component[i], owner[i], mesh, colors, *data);
        items.PushBack(data);
    }
}

// A shadow-casting point or spot light waiting for atlas faces.
struct ShadowCandidate
{
    // Index into the kept lights rather than a pointer, as that array grows while candidates are
    // collected.
    uint32_t lightIndex = 0;
    fr::LocalShadowCaster caster;
    uint32_t faces = 0;
    float gap = 0.0f;      // how far the view origin is outside the light's range
    float distance = 0.0f; // from the view origin
    uint8_t chosen = 0;
};

} // namespace

uint16_t CategoryForMaterial(const Material* material) noexcept
{
    return CategoryOf(material);
}

// Unlike the extraction loops, this tests neither the visible flag nor whether the entity is
// active, and it accepts a component without a mesh.
void FillMeshRenderData(fs::Scene& scene, MeshComponent& component, fs::EntityHandle entity, MeshRenderData& data)
{
    LinearColorMemo colors;
    FillMeshRecord(scene, component, entity, component.mesh.Get(), colors, data);
}

void ExtractSceneInto(fs::Scene& scene, ExtractedScene& extracted, RenderContext& context)
{
    // Comes before the early return, so a scene without meshes still starts the frame empty.
    // Calling this after another extractor would discard what that one added.
    extracted.Reset();
    MeshComponentManager* manager = scene.GetSystem<MeshComponentManager>();
    if (!manager || manager->ComponentCount() == 0)
        return;
    context.ResetItems();
    const core::Span<MeshComponent> components = manager->Components();
    const core::Span<const fs::EntityHandle> owners = manager->OwnerHandles();
    const uint32_t count = uint32_t(components.Size());
    core::JobSystem* jobs = core::HasGlobalJobSystem() ? core::GlobalJobs() : nullptr;
    // A context begun for fewer slots than the pool has cannot take every job's records.
    if (!jobs || count < kParallelExtractMinimum || context.SlotCount() < jobs->SlotCount())
        ExtractMeshRange(scene, components, owners, 0, count, context.Arena(0), context.Items(0));
    else
    {
        // At least one worker is assumed, since a target of 0 would divide by zero below.
        const uint32_t workers = jobs->WorkerCount() == 0 ? 1 : jobs->WorkerCount();
        const uint32_t target = 4 * workers;
        // Both divisions round up. With 300 components and 8 workers the target is 32, the grain
        // is (300 + 31) / 32 = 10 and there are (300 + 9) / 10 = 30 ranges. Four ranges per worker
        // even out the load when some ranges hold many skipped components.
        const uint32_t grain = (count + target - 1) / target;
        const uint32_t ranges = (count + grain - 1) / grain;
        auto body = [&](uint32_t range) {
            // The slot has to be asked for inside the job, because it belongs to the thread that
            // runs the range and not to the range number.
            const uint32_t slot = jobs->CurrentSlot();
            const uint32_t begin = range * grain;
            // The last range may be short: with 1000 components and a grain of 32, range 31 covers
            // 992 to 999.
            const uint32_t end = std::min(count, begin + grain);
            ExtractMeshRange(scene, components, owners, begin, end, context.Arena(slot), context.Items(slot));
        };
        jobs->ParallelFor(ranges, body, 1);
    }
    // Records follow slot order, so after a parallel run their order depends on which thread took
    // which range and need not be storage order.
    context.MergeInto(extracted);
}

void ExtractSceneInto(fs::Scene& scene, ExtractedScene& extracted)
{
    MeshComponentManager* manager = scene.GetSystem<MeshComponentManager>();
    if (!manager)
        return;
    const core::Span<MeshComponent> components = manager->Components();
    const core::Span<const fs::EntityHandle> owners = manager->OwnerHandles();
    LinearColorMemo colors;
    for (uint64_t i = 0; i < components.Size(); ++i)
    {
        const StaticMesh* mesh = MeshTakingPart(scene, components[i], owners[i]);
        if (!mesh)
            continue;
        MeshRenderData* data = extracted.Arena().New<MeshRenderData>();
        if (!data)
            continue;
        FillMeshRecord(scene, components[i], owners[i], mesh, colors, *data);
        extracted.AddExternal(data);
    }
}

void ExtractInstancedMeshesInto(fs::Scene& scene, ExtractedScene& extracted)
{
    InstancedMeshComponentManager* manager = scene.GetSystem<InstancedMeshComponentManager>();
    if (!manager)
        return;
    const core::Span<InstancedMeshComponent> components = manager->Components();
    const core::Span<const fs::EntityHandle> owners = manager->OwnerHandles();
    for (uint64_t i = 0; i < components.Size(); ++i)
    {
        InstancedMeshComponent& c = components[i];
        const fs::EntityHandle owner = owners[i];
        const StaticMesh* mesh = c.mesh.Get();
        if (!c.visible || c.Count() == 0 || !mesh || !scene.IsEffectivelyActive(owner))
            continue;
        const core::Float4x4 world = scene.GetWorldMatrix(owner);
        // All 16 floats must match exactly, so the smallest movement rebuilds the instances. A
        // matrix holding a NaN never equals itself and rebuilds every frame.
        const bool sameWorld = std::equal(&c.cachedWorld.m[0][0], &c.cachedWorld.m[0][0] + 16, &world.m[0][0]);
        // Edits to instances or tints are noticed through the revision, so whoever changes them
        // must change it too.
        if (c.cachedRevision != c.revision || !sameWorld)
        {
            c.worldInstances.Resize(c.instances.Size());
            // The instance matrix stands on the left: with row vectors a point goes through the
            // instance transform first and the entity's second.
            for (uint64_t k = 0; k < c.instances.Size(); ++k)
                c.worldInstances[k] = c.instances[k] * world;
            c.linearTints.Resize(c.tints.Size());
            for (uint64_t k = 0; k < c.tints.Size(); ++k)
                c.linearTints[k] = SrgbToLinear(c.tints[k]);
            c.cachedWorld = world;
            c.cachedRevision = c.revision;
            // Marks the world data as new, both for the bounds below and for the record's
            // instancesRevision.
            ++c.buildSerial;
        }
        if (c.buildSerial != c.boundsSerial)
        {
            // The box grows around one sphere per instance: a sphere of radius 1 at x = 5
            // stretches it from 4 to 6 on that axis. The final sphere is then taken around the
            // box, so it is looser than the instances need but covers them all.
            core::AABB box = core::AABB::Empty();
            for (const core::Float4x4& m : c.worldInstances)
            {
                const core::Float3 center = TransformPoint(m, mesh->bounds.Center());
                const float r = WorldBoundsRadius(mesh->bounds, m);
                box.Expand(center - core::Float3{r, r, r});
                box.Expand(center + core::Float3{r, r, r});
            }
            c.boundsCenter = box.Center();
            c.boundsRadius = core::Length(box.Extents());
            c.boundsSerial = c.buildSerial;
        }

        fr::MultiMeshRenderData* data = extracted.Arena().New<fr::MultiMeshRenderData>();
        if (!data)
            continue;
        // The record joins the scene before it is filled, so nothing after this point may skip to
        // the next component.
        extracted.AddExternal(data);
        const uint64_t entity = PackEntity(owner);
        const Material* material = c.material.Get();
        data->setKey = entity;
        data->instances = c.worldInstances.Data();
        // Tints apply only when there is exactly one per instance; any other count passes null, so
        // the array is not read past its end.
        data->colors = !c.linearTints.IsEmpty() && c.linearTints.Size() == c.instances.Size() ? c.linearTints.Data()
                                                                                              : nullptr;
        data->instanceCount = c.Count();
        data->instancesRevision = c.buildSerial;
        data->mesh = mesh;
        data->material = material;
        data->materials = c.resolvedMaterials.IsEmpty() ? nullptr : c.resolvedMaterials.Data();
        data->materialCount = uint32_t(c.resolvedMaterials.Size());
        data->color = LinearFloat4(c.color);
        data->boundsCenter = c.boundsCenter;
        data->boundsRadius = c.boundsRadius;
        data->entity = entity;
        data->category = CategoryForMaterial(material);
        data->stateKey = StateKey(mesh, material);
        data->poseBones = c.bones;
        data->prevPoseBones = c.prevBones;
        data->bonesPerPose = c.boneCount;
        data->poseCount = c.poseCount;
        data->poseMode = c.poseMode;
        // As with the tints, the indices are passed only when every instance has its own.
        data->poseIndices =
            c.poseMode == 2 && c.instancePoses.Size() == c.instances.Size() ? c.instancePoses.Data() : nullptr;
    }
}

void ExtractSpritesInto(fs::Scene& scene, ExtractedScene& extracted, uint16_t rendererId)
{
    SpriteComponentManager* manager = scene.GetSystem<SpriteComponentManager>();
    if (!manager)
        return;
    const core::Span<SpriteComponent> components = manager->Components();
    const core::Span<const fs::EntityHandle> owners = manager->OwnerHandles();
    for (uint64_t i = 0; i < components.Size(); ++i)
    {
        const SpriteComponent& c = components[i];
        if (!c.visible || !scene.IsEffectivelyActive(owners[i]))
            continue;
        rhi::TextureView* view = TextureViewOf(c.overrideView, c.textureAsset);
        if (!view)
            continue;
        fr::SpriteRenderData* data = extracted.Arena().New<fr::SpriteRenderData>();
        if (!data)
            continue;
        extracted.AddExternal(data);
        const core::Float4x4 world = scene.GetWorldMatrix(owners[i]);
        // World UI sprites get a category of their own; all others, additive ones included, are
        // transparent.
        data->category = c.worldUi ? fr::category::kWorldUi : fr::category::kTransparent;
        data->rendererId = rendererId;
        data->boundsCenter = RowOf(world, 3);
        // Half the diagonal of the sprite, which covers it however it is turned: a size of 3 by 4
        // gives 2.5.
        data->boundsRadius = 0.5f * std::sqrt(c.size.x * c.size.x + c.size.y * c.size.y);
        data->size = c.size;
        data->uvRect = c.uvRect;
        data->tint = LinearFloat4(c.tint);
        data->orientation = uint32_t(c.orientation);
        data->additive = c.additive ? 1 : 0;
        data->worldUi = c.worldUi ? 1 : 0;
        // Only this orientation takes its axes from the entity; for the others the axis fields
        // keep their defaults. Normalising removes the entity's scale from the axes.
        if (c.orientation == static_cast<SpriteOrientation>(3))
        {
            data->rightAxis = UnitOrZero(RowOf(world, 0));
            data->upAxis = UnitOrZero(RowOf(world, 1));
        }
        data->texture = view;
    }
}

void ExtractDecalsInto(fs::Scene& scene, ExtractedScene& extracted)
{
    DecalComponentManager* manager = scene.GetSystem<DecalComponentManager>();
    if (!manager)
        return;
    const core::Span<DecalComponent> components = manager->Components();
    const core::Span<const fs::EntityHandle> owners = manager->OwnerHandles();
    for (uint64_t i = 0; i < components.Size(); ++i)
    {
        const DecalComponent& c = components[i];
        if (!c.visible || !scene.IsEffectivelyActive(owners[i]))
            continue;
        rhi::TextureView* view = TextureViewOf(c.overrideView, c.textureAsset);
        if (!view)
            continue;
        fr::DecalInstance decal;
        decal.box = scene.GetWorldMatrix(owners[i]);
        const float scale[3] = {c.size.x, c.size.y, c.size.z};
        // Scaling rows 0 to 2 equals applying the size before the world matrix: with size.x = 2, a
        // first row of (1, 0, 0) becomes (2, 0, 0). Row 3 is left alone, so the decal keeps its
        // position.
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 4; ++column)
                decal.box.m[row][column] *= scale[row];
        decal.color = LinearFloat4(c.color);
        decal.fadeStart = c.fadeStart;
        decal.fadeEnd = c.fadeEnd;
        decal.texture = view;
        extracted.AddDecal(decal);
    }
}

void ExtractReflectionProbesInto(fs::Scene& scene, ExtractedScene& extracted)
{
    ReflectionProbeComponentManager* manager = scene.GetSystem<ReflectionProbeComponentManager>();
    if (!manager)
        return;
    const core::Span<ReflectionProbeComponent> components = manager->Components();
    const core::Span<const fs::EntityHandle> owners = manager->OwnerHandles();
    uint32_t added = 0;
    // The limit counts probes actually added, so disabled or inactive ones use up no place.
    for (uint64_t i = 0; i < components.Size() && added < kMaxReflectionProbes; ++i)
    {
        const ReflectionProbeComponent& c = components[i];
        if (!c.enabled || !scene.IsEffectivelyActive(owners[i]))
            continue;
        fr::ReflectionProbe probe;
        probe.entity = PackEntity(owners[i]);
        // Only the position comes from the entity; halfExtents are passed as set, without the
        // entity's rotation or scale.
        probe.position = RowOf(scene.GetWorldMatrix(owners[i]), 3);
        probe.halfExtents = c.halfExtents;
        probe.blendDistance = c.blendDistance;
        probe.intensity = c.intensity;
        probe.resolution = c.resolution;
        probe.priority = c.priority;
        probe.update = uint32_t(c.update);
        probe.parallax = c.parallax ? 1 : 0;
        extracted.AddReflectionProbe(probe);
        ++added;
    }
}

void ExtractEnvironmentInto(fs::Scene& scene, ExtractedScene& extracted)
{
    const EnvironmentSystem* environment = scene.GetSystem<EnvironmentSystem>();
    if (!environment)
        return;
    const EnvironmentSettings& e = environment->Effective();
    extracted.SetTime(environment->TimeSeconds(), environment->PrevTimeSeconds());
    // The intensity multiplies the linear colour, so doubling it doubles the light; applied before
    // the conversion it would not.
    extracted.SetAmbient(LinearFloat3(e.ambientColor) * e.ambientIntensity);
    extracted.SetShadowSettings(fr::SceneShadowSettings{e.shadowDistance, e.shadowCascadeSplit, e.shadowFadeDistance});
    fr::SkySnapshot sky;
    sky.mode = e.skyMode;
    sky.intensity = e.skyIntensity;
    sky.backgroundIntensity = e.skyBackgroundIntensity;
    sky.rotation = e.skyRotation;
    sky.horizon = LinearFloat3(e.skyHorizon);
    sky.zenith = LinearFloat3(e.skyZenith);
    sky.ground = LinearFloat3(e.skyGround);
    sky.sunIntensity = e.sunIntensity;
    sky.sunAngularSize = e.sunAngularSize;
    sky.turbidity = e.turbidity;
    sky.iblDiffuseIntensity = e.iblDiffuseIntensity;
    sky.iblSpecularIntensity = e.iblSpecularIntensity;
    // Without a texture the sky's texture fields keep their defaults, while the colours and the
    // mode are still sent.
    if (const Texture* texture = e.skyTexture.Get())
    {
        sky.texture = texture->View();
        sky.textureUid = texture->Uid();
        sky.textureIsCube = texture->IsCube() ? 1 : 0;
    }
    extracted.SetSky(sky);
}

GpuLight MakeGpuLight(const LightComponent& light, const core::Float4x4& world)
{
    GpuLight g;
    g.position = RowOf(world, 3);
    g.range = light.range;
    g.intensity = light.intensity;
    g.color = LinearFloat3(light.color);
    // A light points along its entity's negative z axis: an identity matrix gives (0, 0, -1). A
    // collapsed axis gives a zero direction instead of NaNs.
    g.direction = UnitOrZero(RowOf(world, 2) * -1.0f);
    g.type = float(uint32_t(light.type));
    // Cosines let a cone test compare with a dot product directly; a wider angle has the smaller
    // cosine. The angles are in radians.
    g.cosInner = std::cos(light.innerAngle);
    g.cosOuter = std::cos(light.outerAngle);
    // Means no shadow, until ExtractLightsInto gives the light one.
    g.shadowIndex = -1.0f;
    g.shadowStrength = light.shadowStrength;
    return g;
}

void ExtractLightsInto(fs::Scene& scene, ExtractedScene& extracted)
{
    LightComponentManager* manager = scene.GetSystem<LightComponentManager>();
    if (!manager)
        return;
    const core::Span<LightComponent> components = manager->Components();
    const core::Span<const fs::EntityHandle> owners = manager->OwnerHandles();
    // Per call: the scene's lights are few, and a frame keeps at most one snapshot per scene.
    core::Array<GpuLight> kept(core::DefaultAllocator());
    core::Array<ShadowCandidate> candidates(core::DefaultAllocator());
    bool sunTaken = false;
    for (uint64_t i = 0; i < components.Size(); ++i)
    {
        const LightComponent& light = components[i];
        if (!light.enabled || !scene.IsEffectivelyActive(owners[i]))
            continue;
        GpuLight g = MakeGpuLight(light, scene.GetWorldMatrix(owners[i]));
        // Later shadow-casting directional lights are still kept as lights, with shadowIndex left
        // at -1.
        if (!sunTaken && light.castsShadows && light.type == LightType::Directional)
        {
            sunTaken = true;
            // A point or spot light can hold index 0 as well, so the index has meaning only
            // together with the light's type.
            g.shadowIndex = 0.0f;
            fr::DirectionalShadow sun;
            sun.direction = g.direction;
            sun.enabled = 1;
            sun.normalBias = light.shadowNormalBias;
            // The component's value is a multiplier: a scale of 2 gives 0.0018 here and 0.003 for
            // a point or spot light.
            sun.depthBias = light.shadowDepthBiasScale * 0.0009f;
            sun.strength = light.shadowStrength;
            extracted.SetDirectionalShadow(sun);
        }
        if (light.castsShadows && (light.type == LightType::Point || light.type == LightType::Spot))
        {
            ShadowCandidate candidate;
            // Taken before the light is pushed at the end of this pass, so the current size is the
            // index it will get.
            candidate.lightIndex = uint32_t(kept.Size());
            candidate.caster.type = uint32_t(light.type);
            candidate.caster.position = g.position;
            candidate.caster.direction = g.direction;
            candidate.caster.range = light.range;
            candidate.caster.outerAngle = light.outerAngle;
            // Also decides which of the two face budgets the light draws on.
            candidate.caster.cached = light.shadowUpdate == ShadowUpdateMode::Static ? 1 : 0;
            candidate.caster.normalBias = light.shadowNormalBias;
            candidate.caster.depthBias = light.shadowDepthBiasScale * 0.0015f;
            candidate.faces = light.type == LightType::Point ? 6 : 1;
            // Without a view origin, distance and gap stay 0 for every candidate, and storage
            // order alone decides who gets faces.
            if (extracted.HasViewOrigin())
            {
                candidate.distance = core::Distance(g.position, extracted.ViewOrigin());
                candidate.gap = std::max(0.0f, candidate.distance - light.range);
            }
            candidates.PushBack(candidate);
        }
        kept.PushBack(g);
    }

    // Indices are sorted instead of the candidates, which stay in storage order for the face
    // numbering further down.
    core::Array<uint32_t> order(core::DefaultAllocator());
    order.Resize(candidates.Size());
    for (uint32_t i = 0; i < order.Size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const ShadowCandidate& x = candidates[a];
        const ShadowCandidate& y = candidates[b];
        // The gap counts first: a light 20 away with range 15 (gap 5) goes before one 10 away with
        // range 2 (gap 8). Lights whose range contains the view origin all have gap 0 and are
        // ranked by distance. The stable sort keeps storage order for full ties, so equal lights
        // do not trade places between frames.
        return x.gap != y.gap ? x.gap < y.gap : x.distance < y.distance;
    });
    uint32_t staticFaces = 0;
    uint32_t realtimeFaces = 0;
    for (const uint32_t index : order)
    {
        ShadowCandidate& candidate = candidates[index];
        uint32_t& budget = candidate.caster.cached ? staticFaces : realtimeFaces;
        // A light that does not fit is passed over and the search goes on. Of three point lights
        // in one budget, two take 12 faces and the third would need 18, yet up to four spot lights
        // after it still fit into the remaining 4.
        if (budget + candidate.faces <= kLocalShadowFacesPerBudget)
        {
            candidate.chosen = 1;
            budget += candidate.faces;
        }
    }
    // Faces are numbered in the order the casters are added: a chosen point light followed by two
    // spot lights gets 0, 6 and 7. The running count and the AddLocalShadowCaster calls must
    // therefore stay in step.
    uint32_t face = 0;
    for (const ShadowCandidate& candidate : candidates)
    {
        if (!candidate.chosen)
            continue;
        kept[candidate.lightIndex].shadowIndex = float(face);
        extracted.AddLocalShadowCaster(candidate.caster);
        face += candidate.faces;
    }
    // Lights are handed over last, because their shadowIndex is final only now.
    for (const GpuLight& g : kept)
        extracted.AddLight(g);
}

} // namespace engine::render
