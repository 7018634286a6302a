// The mesh renderer's draw walk of the forward passes: runs of equal records become instanced
// draws, the rest single draws, each with its material instance, its previous world matrix and
// its level of detail.
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Materials/Instance.h"
#include "Foundation/Materials/Material.h"
#include "Foundation/Materials/System.h"
#include "Foundation/MaterialsPipelineCache/PipelineStateCache.h"
#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/Lod.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/Render/Views.h"
#include "Foundation/Rhi/Log.h"

#include <atomic>
#include <cmath>
#include <cstring>


namespace foundation::render {

namespace {

// The FNV basis and prime for 64 bits. They are applied to whole 64-bit words here, so the keys
// differ from those of the usual byte-wise hash and serve as in-memory lookup keys.
constexpr uint64_t kDrawFnvBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kDrawFnvPrime = 0x100000001B3ull;
// The multiplier is odd, so multiplying by it modulo 2^64 maps different entities to different
// products. Adding the slot can still make two pairs meet, which is why InstanceFor compares the
// stored entity and slot.
constexpr uint64_t kOverrideKeyMix = 0x9E3779B97F4A7C15ull;

// One counter at file scope, shared by the renderers of the process, and atomic so that they may
// warn from different threads.
std::atomic<uint32_t> g_instanceRingWarnings{0};

// The multiplication follows the xor, so the order of the words matters: hashing a then b gives
// another key than b then a in general. Code that writes a key and code that looks it up must feed
// the words in the same order.
uint64_t DrawFnvWord(uint64_t h, uint64_t word) noexcept
{
    return (h ^ word) * kDrawFnvPrime;
}

uint64_t DrawPointerWord(const void* pointer) noexcept
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}

void DrawCopyMatrix(float (&out)[16], const core::Float4x4& matrix) noexcept
{
    std::memcpy(out, matrix.Data(), sizeof(out));
}

// Serial 0 stands for a context without a view or without a scene.
uint64_t SceneSerialOf(const RenderRecordContext& context) noexcept
{
    const ExtractedScene* scene = context.view != nullptr ? context.view->Scene() : nullptr;
    return scene != nullptr ? scene->SceneSerial() : 0;
}

// Skinned draws read the skin stream and deform in the vertex stage.
void UseSkinnedConfig(materials::PipelineConfig& config) noexcept
{
    config.vertexLayout = materials::VertexLayoutType::SkinnedMesh;
    config.flags |= shaders::ShaderFlags::Skinned;
}

// A linear scan over the record's overrides. It decides whether a slot needs an instance of its
// own or can use the material's shared one.
bool HasOverrideForSlot(const MeshRenderData& record, uint32_t slot) noexcept
{
    const auto* overrides = static_cast<const MaterialPropertyOverride*>(record.overrides);
    if (overrides == nullptr)
        return false;
    for (uint32_t i = 0; i < record.overrideCount; ++i)
        if (overrides[i].slot == slot)
            return true;
    return false;
}

// The levels that take part in a choice: min(lodCount, thresholds).
uint32_t LodLevels(const geometry::StaticMesh& mesh) noexcept
{
    // A mesh with four levels but three thresholds takes part with three levels, so the threshold
    // array is not read past its end.
    const uint64_t entries = mesh.lodCoverage.Size();
    return mesh.lodCount < entries ? mesh.lodCount : static_cast<uint32_t>(entries);
}

// Counts from threshold 1, as level 0 needs none, and stops at the first one that is not greater.
// With thresholds 0.5, 0.25 and 0.1 for levels 1 to 3, a coverage of 0.2 passes two of them and
// gives level 2. The thresholds have to fall from level to level, because a larger one after the
// stop is not seen.
uint32_t CountLodThresholdsAbove(const geometry::StaticMesh& mesh, uint32_t levels, float coverage) noexcept
{
    uint32_t count = 0;
    for (uint32_t k = 1; k < levels; ++k)
    {
        // A NaN on either side stops the count like a threshold that is not greater.
        if (!(mesh.lodCoverage[k] > coverage))
            break;
        ++count;
    }
    return count;
}

} // namespace

// For a radius of 1, a projection scale of 1.5 and a distance of 10 the coverage is 0.15. A bias
// of 1 halves it to 0.075, which leads to a coarser level, and a bias of -1 doubles it to 0.3.
float LodCoverageFor(const ViewCamera& camera, core::Float3 c, float radius, float lodBias) noexcept
{
    const core::Float4x4& v = camera.view;
    const core::Float4x4& p = camera.projection;
    float coverage = radius * p.m[1][1];
    // A zero in this corner marks a perspective projection. An orthographic one has 1 there, and
    // size on screen does not depend on distance, so the division is skipped.
    if (p.m[3][3] == 0.0f)
    {
        // The centre times the third column of the view matrix, with the translation in the last
        // row, gives the view-space z. It is negated because the camera looks along negative z, so
        // points in front get a positive distance.
        const float d = -(c.x * v.m[0][2] + c.y * v.m[1][2] + c.z * v.m[2][2] + v.m[3][2]);
        // The comparison is false for a NaN depth, which counts as on the camera plane.
        coverage = coverage / (d > 0.001f ? d : 0.001f);
    }
    if (lodBias != 0.0f)
        coverage = coverage * std::exp2(-lodBias);
    return coverage;
}

uint32_t PickLodLevel(const geometry::StaticMesh& mesh, float coverage) noexcept
{
    if (mesh.lodCount < 2 || mesh.lodCoverage.Size() < 2)
        return 0;
    return CountLodThresholdsAbove(mesh, LodLevels(mesh), coverage);
}

// With threshold 0.5 for level 1 and a record on level 0, a coverage of 0.49 tests 0.5145 and
// 0.4655. That gives a band from 0 to 1, so the record stays on level 0. At 0.47 the upper test is
// 0.4935, the band shrinks to level 1 and the record moves there.
uint32_t ApplyLodHysteresis(const geometry::StaticMesh& mesh, float coverage, uint32_t desired,
                            uint32_t current) noexcept
{
    const uint32_t levels = LodLevels(mesh);
    // With fewer than two levels the band stays at 0 to 0, so a current level other than 0 gives
    // way to the desired one.
    uint32_t lo = 0;
    uint32_t hi = 0;
    if (levels >= 2)
    {
        // More coverage passes fewer thresholds, so the enlarged value gives the finer end of the
        // band and the reduced value the coarser end.
        lo = CountLodThresholdsAbove(mesh, levels, coverage * 1.05f);
        hi = CountLodThresholdsAbove(mesh, levels, coverage * 0.95f);
    }
    return current > hi || current < lo ? desired : current;
}

// A forced level comes first, then the coarsest level when there is no view, and then the coverage
// choice steadied by the history. The last path also writes the history, so a call is not a pure
// query. The forward and depth-like draws both come here, and passes with the same view pointer
// share one history.
uint32_t MeshRenderer::SelectLod(const RenderRecordContext& context, const MeshRenderData& record)
{
    const geometry::StaticMesh* mesh = record.mesh;
    if (mesh == nullptr || mesh->lodCount < 2)
        return 0;
    // A negative value means no forced level. Others are clamped to the last level: 9 on a mesh
    // with four levels gives 3. The history is neither read nor changed on this path.
    if (record.forceLod >= 0)
    {
        const uint32_t forced = static_cast<uint32_t>(record.forceLod);
        return forced < mesh->lodCount - 1 ? forced : mesh->lodCount - 1;
    }
    if (context.view == nullptr)
        return mesh->lodCount - 1;
    const float coverage =
        LodCoverageFor(context.view->Camera(), record.boundsCenter, record.boundsRadius, record.lodBias);
    const uint32_t desired = PickLodLevel(*mesh, coverage);
    uint32_t result = desired;
    uint64_t key = DrawFnvWord(kDrawFnvBasis, DrawPointerWord(context.view));
    // Records without an entity fall back to the mesh's id, so those of the same mesh share one
    // history entry within a view.
    key = DrawFnvWord(key, record.entity != 0 ? record.entity : mesh->Uid());
    // The pointer leads into the map, so it is used up here before the clear and the insertion
    // below can make it invalid.
    if (const uint32_t* current = m_lodHistory.Find(key))
        result = ApplyLodHysteresis(*mesh, coverage, desired, *current);
    // Keeps the map from growing without bound. After a clear, other records start again from
    // their desired level without hysteresis, while this record's result is already computed and
    // is stored right after.
    if (m_lodHistory.Size() > kMaxLodHistory)
        m_lodHistory.Clear();
    m_lodHistory.InsertOrAssign(key, result);
    return result;
}

// The depth pass and the forward pass must pass view, mesh and material in the same order, or the
// forward pass will not find the shared upload. A null pointer enters as a zero word, so records
// without a material still get a key.
uint64_t MeshRenderer::InstShareKey(const void* a, const void* b, const void* c) noexcept
{
    uint64_t h = kDrawFnvBasis;
    for (const void* value : {a, b, c})
        h = DrawFnvWord(h, DrawPointerWord(value));
    return h;
}

void MeshRenderer::WarnInstanceRingFull(const char* kind, uint32_t count, uint32_t used)
{
    // The value before the increment gives each caller its own number, so concurrent callers do
    // not print the same warning twice. The one that takes the last permitted number adds the note
    // that further messages are suppressed. Relaxed order is enough, as no other data depends on
    // the counter.
    const uint32_t previous = g_instanceRingWarnings.fetch_add(1, std::memory_order_relaxed);
    if (previous >= kMaxInstanceRingWarnings)
    {
        // Kept from climbing towards a wrap that would start the messages again.
        g_instanceRingWarnings.store(kMaxInstanceRingWarnings, std::memory_order_relaxed);
        return;
    }
    rhi::LogWarningf("[MeshRenderer] the instance ring is full: a %s batch of %u instances was dropped (%u slots "
                     "already used this frame).%s",
                     kind, count, used,
                     previous + 1 == kMaxInstanceRingWarnings ? " Further such warnings suppressed." : "");
}

void MeshRenderer::ResetInstanceRingWarningsForTesting() noexcept
{
    g_instanceRingWarnings.store(0, std::memory_order_relaxed);
}

// Stores the current matrix in one map and answers from another, which this method does not
// change. A second call for the same record, such as from the depth prepass and then the forward
// pass, therefore gets the same answer.
core::Float4x4 MeshRenderer::PrevWorldFor(uint64_t sceneSerial, uint64_t entity, const core::Float4x4& world)
{
    // A record without an entity has no identity across frames to carry motion by.
    if (entity == 0)
        return world;
    const uint64_t key = DrawFnvWord(DrawFnvWord(kDrawFnvBasis, sceneSerial), entity);
    m_currWorlds.InsertOrAssign(key, WorldEntry{sceneSerial, entity, world});
    const WorldEntry* previous = m_prevWorlds.Find(key);
    // The key is a hash, so the stored serial and entity are compared as well. On a mismatch or a
    // first appearance the current matrix is returned, which means no motion instead of another
    // object's motion.
    if (previous != nullptr && previous->sceneSerial == sceneSerial && previous->entity == entity)
        return previous->world;
    return world;
}

// Gives the group of the material's shared instance, without a record's overrides. The result is
// null when there is no material or no instance.
rhi::BindGroup* MeshRenderer::MaterialBindGroup(materials::Material* material)
{
    if (material == nullptr)
        return nullptr;
    materials::MaterialInstance* instance = InstanceFor(material);
    return instance != nullptr ? m_materials.PrepareInstance(*instance, m_materials.GetOrCreateLayout(*material))
                               : nullptr;
}

const MeshRenderer::OverrideInstance* MeshRenderer::FindOverrideInstance(const MeshRenderData& record,
                                                                         uint32_t slot) const noexcept
{
    // The key must be formed just as in InstanceFor below. This lookup creates nothing and does
    // not update the entry's last-used frame.
    return m_overrideInstances.Find(uint64_t(slot) + record.entity * kOverrideKeyMix);
}

// Returns the material's shared instance unless the record overrides this slot. In that case the
// record gets a private instance, cached by entity and slot and rewritten when the override
// revision changes.
materials::MaterialInstance* MeshRenderer::InstanceFor(const MeshRenderData& record, uint32_t slot,
                                                       materials::Material* material)
{
    if (material == nullptr)
        return nullptr;
    if (!HasOverrideForSlot(record, slot))
        return InstanceFor(material);
    const uint64_t key = uint64_t(slot) + record.entity * kOverrideKeyMix;
    OverrideInstance* entry = m_overrideInstances.Find(key);
    // The entry found may belong to another entity or slot with the same key, or to a material the
    // slot no longer uses. Its values do not fit this material, so it is replaced.
    if (entry != nullptr &&
        (entry->entity != record.entity || entry->slot != slot || entry->materialUid != material->Uid()))
    {
        // Release needs the live instance, so it has to come before the reset. The entry is then
        // removed, and the local pointer is cleared because it no longer leads to a valid element.
        if (entry->instance.Get() != nullptr)
            ReleaseInstance(*entry->instance.Get());
        entry->instance.Reset();
        m_overrideInstances.Remove(key);
        entry = nullptr;
    }
    if (entry == nullptr)
    {
        OverrideInstance fresh;
        fresh.entity = record.entity;
        fresh.slot = slot;
        fresh.materialUid = material->Uid();
        fresh.instance = NewInstance(material);
        // Nothing has been stored yet at this point, so a failed creation is tried again on the
        // next call.
        if (fresh.instance.Get() == nullptr)
            return nullptr;
        m_overrideInstances.InsertOrAssign(key, std::move(fresh));
        // The new entry was moved into the map, so its address there has to be looked up.
        entry = m_overrideInstances.Find(key);
    }
    // Stamped before the early return, so an entry whose values did not change still counts as
    // used in this frame.
    entry->lastUsedFrame = m_frameCounter;
    materials::MaterialInstance& instance = *entry->instance.Get();
    // The values are already in the instance for this revision. A caller that changes override
    // values without changing the revision will keep seeing the old ones.
    if (entry->valid == 1 && entry->revision == record.overrideRevision)
        return &instance;
    // Uniform properties go back to their defaults first. Without this, an override that has since
    // been removed from the record would live on in the cached instance.
    for (const materials::MaterialPropertyDef& property : material->Properties())
        if (property.IsUniform())
            instance.ResetProperty(property.name);
    const auto* overrides = static_cast<const MaterialPropertyOverride*>(record.overrides);
    for (uint32_t i = 0; i < record.overrideCount; ++i)
    {
        if (overrides[i].slot != slot)
            continue;
        const core::StringView name(overrides[i].name);
        // A size of 4 bytes is a single float held in x. Other sizes are written as a full
        // four-component value.
        if (overrides[i].valueSize == 4)
            instance.SetFloat(name, overrides[i].value.x);
        else
            instance.SetFloat4(name, overrides[i].value);
    }
    // Recorded after the values are written, so the early return above is taken just for an
    // instance that is up to date.
    entry->revision = record.overrideRevision;
    entry->valid = 1;
    return &instance;
}

// Walks the items in order. Unlike the depth-like walk it does not test for null data or a foreign
// renderer, so the caller must pass mesh records of this renderer only.
void MeshRenderer::Resolve(const RenderRecordContext& context, core::Span<const DrawItem> items,
                           core::Array<ResolvedDraw>& out)
{
    if (items.Size() == 0)
        return;
    uint32_t viewOffset = 0;
    rhi::BindGroup* clusterGroup = nullptr;
    // Supplies the view record's offset and the cluster group that the draws below share. If it
    // fails, no draws are added.
    if (!BeginForwardResolve(context, viewOffset, clusterGroup))
    {
        return;
    }
    // The first item speaks for the whole list, so a list must not mix transparent and other
    // items. Transparent records are not merged into runs and keep their own place in the order.
    const bool transparent = items[0].data->category == category::kTransparent;
    const uint64_t count = items.Size();
    uint64_t i = 0;
    while (i < count)
    {
        const auto& record = static_cast<const MeshRenderData&>(*items[i].data);
        if (record.isMultiMesh != 0)
        {
            if (const GpuMesh* gpu = record.mesh != nullptr ? m_meshCache.GetOrUpload(record.mesh) : nullptr)
                ResolveMultiMesh(context, viewOffset, clusterGroup, static_cast<const MultiMeshRenderData&>(record),
                                 *gpu, out);
            ++i;
            continue;
        }
        uint64_t end = i + 1;
        // For transparent, overridden or transform-pushing records `end` stays at i + 1, which
        // sends them to ResolveSingle. Overrides need a private material instance and a pushed
        // transform holds one object's matrix, so neither fits an instanced draw.
        if (!transparent && record.overrideCount == 0 && !TakesTransformPush(record.material))
            while (end < count)
            {
                const auto& next = static_cast<const MeshRenderData&>(*items[end].data);
                // Records have to agree on whether they fade, not on how much. Fades of 0.3 and
                // 0.7 can share a run, but 0 and 0.3 cannot. ResolveInstanced looks at the first
                // record's fade to decide for the run.
                if (next.isMultiMesh != 0 || next.mesh != record.mesh || next.material != record.material ||
                    (next.fade > 0.0f) != (record.fade > 0.0f) || next.overrideCount != 0)
                    break;
                ++end;
            }
        const GpuMesh* gpu = m_meshCache.GetOrUpload(record.mesh);
        if (gpu != nullptr)
        {
            if (end - i == 1)
                ResolveSingle(context, viewOffset, clusterGroup, record, *gpu, out);
            else
                ResolveInstanced(context, viewOffset, clusterGroup, items, i, static_cast<uint32_t>(end - i), record,
                                 *gpu, out);
        }
        i = end;
    }
}

namespace {

// Everything of a mesh draw but its pipeline, material group and index range.
struct DrawBase
{
    ResolvedDraw draw;
    // Copied for each sub-mesh before it is changed, so the adjustments for one material do not
    // reach the next draw.
    materials::PipelineConfig config;
    materials::Material* material = nullptr; // slot 0, never null
};

} // namespace

// The sub-mesh draws of a record, or its one whole-mesh draw. `overrides` picks the record's
// per-slot instances (single draws) instead of the shared ones (instanced runs).
static void EmitMeshRecordDraws(MeshRenderer& renderer, materials::MaterialSystem& materialSystem,
                                materials::PipelineStateCache& pipelines, const RenderRecordContext& context,
                                const MeshRenderData& record, const GpuMesh& gpu, const DrawBase& base,
                                bool instanced, core::Array<ResolvedDraw>& out)
{
    const geometry::StaticMesh& mesh = *record.mesh;
    const uint64_t indexBytes = gpu.index32 ? 4 : 2;
    // Builds one draw for one material and index range. When the layout, pipeline or instance
    // cannot be had, it returns early and drops this range alone, so the record's other sub-meshes
    // are still drawn.
    auto emit = [&](materials::Material* material, uint32_t slot, uint64_t indexOffset, uint32_t indexCount) {
        rhi::BindGroupLayout* layout = materialSystem.GetOrCreateLayout(*material);
        materials::PipelineConfig config = base.config;
        const MeshRenderer::MaterialShaderInterface shader = renderer.InterfaceFor(config);
        // A pushed transform is one object's: instanced runs never hold such a material.
        if (shader.transformPush && instanced)
            return;
        if (shader.transformPush)
        {
            config.maskExtraTargets = false; // the shader writes the view's colour only
            // Left out of the depth prepass: it tests and writes its depth here.
            if (config.depthCompare == rhi::CompareFunction::GreaterEqual)
                config.depthCompare = rhi::CompareFunction::Greater;
        }
        rhi::PipelineLayout* pipelineLayout =
            layout == nullptr         ? nullptr
            : shader.transformPush ? renderer.GetOrCreateTransformPushLayout(layout, shader)
                                   : renderer.GetOrCreatePipelineLayout(layout, instanced);
        if (pipelineLayout == nullptr)
            return;
        rhi::RenderPipeline* pipeline = pipelines.GetPipeline(config, pipelineLayout, context.colorFormat);
        if (pipeline == nullptr)
            return;
        // Instanced runs hold no overridden records, so the shared instance fits them. A single
        // draw asks with its record and slot, which may return its private instance.
        materials::MaterialInstance* instance =
            instanced ? renderer.InstanceFor(material) : renderer.InstanceFor(record, slot, material);
        if (instance == nullptr)
            return;
        ResolvedDraw draw = base.draw;
        draw.pipeline = pipeline;
        if (shader.transformPush)
        {
            rhi::BindGroup* group = materialSystem.PrepareInstance(*instance, layout);
            if (group == nullptr)
                return;
            // The base draw was filled for the engine's own layout. Here the material's group
            // takes the place of the view group at index 0, and the object and cluster groups are
            // cleared along with the dynamic offsets, because the transform-push layout is a
            // different one.
            draw.group0 = group;
            draw.group0HasOffset = 0;
            draw.group1 = nullptr;
            draw.group1HasOffset = 0;
            draw.group3 = nullptr;
            // As the engine stores it: the compiler's column-major reading of the row-vector
            // product is the matrix the shader multiplies column positions by.
            const core::Float4x4 clip = record.world * context.viewProj;
            std::memcpy(draw.push, clip.Data(), sizeof(draw.push));
            // Sixteen floats of 4 bytes each.
            draw.pushBytes = 64;
            draw.pushStages = shader.pushStages;
            draw.indexOffset = indexOffset;
            draw.indexCount = indexCount;
            out.PushBack(draw);
            return;
        }
        draw.group2 = materialSystem.PrepareInstance(*instance, layout);
        draw.indexOffset = indexOffset;
        draw.indexCount = indexCount;
        out.PushBack(draw);
    };
    // The sub-mesh walk is needed just when levels of detail or per-slot materials make the ranges
    // differ. Otherwise one draw covers the whole mesh with the slot 0 material.
    if (!mesh.subMeshes.IsEmpty() && (mesh.lodCount >= 2 || record.materialCount != 0))
    {
        // Without levels of detail the whole sub-mesh list is used. With them just the ranges of
        // the selected level are, as drawing the full list would put several levels on top of each
        // other.
        const core::Span<const geometry::SubMesh> subMeshes =
            mesh.lodCount < 2 ? core::Span<const geometry::SubMesh>(mesh.subMeshes.Data(), mesh.subMeshes.Size())
                              : mesh.SubMeshesForLod(renderer.SelectLod(context, record));
        for (const geometry::SubMesh& subMesh : subMeshes)
        {
            int32_t slot = subMesh.material;
            materials::Material* material = nullptr;
            // The slot comes from the mesh and the material list from the record, so the two may
            // not match. Slot 3 on a record with two materials fails this test and takes the
            // record's main material instead.
            if (slot >= 0 && static_cast<uint32_t>(slot) < record.materialCount && record.materials != nullptr)
                material = record.materials[slot].Get();
            if (material == nullptr)
            {
                material = const_cast<materials::Material*>(record.material);
                // The slot changes together with the material, so that overrides meant for slot 0
                // also reach a sub-mesh that falls back to the main material.
                slot = 0;
            }
            if (material == nullptr)
                material = renderer.DefaultMaterial();
            if (subMesh.start < 0 || subMesh.count <= 0)
                continue;
            emit(material, static_cast<uint32_t>(slot), gpu.indexOffset + uint64_t(subMesh.start) * indexBytes,
                 static_cast<uint32_t>(subMesh.count));
        }
        return;
    }
    emit(base.material, 0, gpu.indexOffset, gpu.indexCount);
}

// Writes the record's matrices, colour, fade and bones into one object slot, which group 1 reaches
// by a dynamic offset, and then emits its sub-mesh draws. This is the path on which per-slot
// overrides take effect.
void MeshRenderer::ResolveSingle(const RenderRecordContext& context, uint32_t viewOffset,
                                 rhi::BindGroup* clusterGroup, const MeshRenderData& record, const GpuMesh& gpu,
                                 core::Array<ResolvedDraw>& out)
{
    if (record.mesh == nullptr)
        return;
    DrawBase base;
    base.material = record.material != nullptr ? const_cast<materials::Material*>(record.material)
                                               : m_defaultMaterial.Get();
    base.config = ConfigFor(record, context, false);
    // A record whose bones found no slot this frame (upload failure) takes the static path.
    const BoneSlot* bones = record.boneCount != 0 && record.mesh->IsSkinned() && gpu.HasSkinStream()
                                ? FindBoneSlot(record.bones)
                                : nullptr;
    if (bones != nullptr)
        UseSkinnedConfig(base.config);
    const DynamicUniformRing::Allocation object = m_objectRing.Allocate();
    // With no object slot left there is nowhere to put the transform, so the record is not drawn
    // in this pass.
    if (object.ok == 0)
        return;
    MeshObjectRecord gpuRecord;
    DrawCopyMatrix(gpuRecord.world, record.world);
    // The motion history is touched just when the pass draws motion vectors. Storing the current
    // matrix twice otherwise stands for no motion.
    DrawCopyMatrix(gpuRecord.prevWorld, context.motionVectors == 1
                                            ? PrevWorldFor(SceneSerialOf(context), record.entity, record.world)
                                            : record.world);
    std::memcpy(gpuRecord.color, &record.color, sizeof(gpuRecord.color));
    gpuRecord.fade = record.fade;
    // Unlike in the depth-like passes, the previous pose is passed on too, so that a deforming
    // mesh can give motion as well. Without a bone slot the fields keep their defaults.
    if (bones != nullptr)
    {
        gpuRecord.boneFirst = bones->base;
        gpuRecord.prevBoneFirst = bones->prevBase;
    }
    std::memcpy(object.data, &gpuRecord, sizeof(gpuRecord));

    // A reference, so the bindings set below land in the base that is handed on to
    // EmitMeshRecordDraws.
    ResolvedDraw& draw = base.draw;
    draw.group0 = m_viewBindGroup;
    draw.group0Offset = viewOffset;
    draw.group0HasOffset = 1;
    draw.group1 = m_objectBindGroup;
    draw.group1Offset = object.offset;
    draw.group1HasOffset = 1;
    draw.group3 = clusterGroup;
    BindMeshStreams(draw, gpu, bones != nullptr);
    draw.instanceCount = 1;
    EmitMeshRecordDraws(*this, m_materials, m_pipelines, context, record, gpu, base, false, out);
}

// Draws a run with one instance count per sub-mesh. It first looks for an upload the depth pass
// left for the same view, mesh and material, and fills the two rings itself when there is none
// that fits.
void MeshRenderer::ResolveInstanced(const RenderRecordContext& context, uint32_t viewOffset,
                                    rhi::BindGroup* clusterGroup, core::Span<const DrawItem> items, uint64_t first,
                                    uint32_t count, const MeshRenderData& record, const GpuMesh& gpu,
                                    core::Array<ResolvedDraw>& out)
{
    if (record.mesh == nullptr || count == 0 || first + count > items.Size())
        return;
    DrawBase base;
    base.material = record.material != nullptr ? const_cast<materials::Material*>(record.material)
                                               : m_defaultMaterial.Get();
    base.config = ConfigFor(record, context, true);
    // The first record stands for the whole run here, by the same test the depth pass uses. The
    // shared offset records therefore match the skinning choice made in this pass.
    const bool skinned = record.boneCount != 0 && record.mesh->IsSkinned() && gpu.HasSkinStream() &&
                         FindBoneSlot(record.bones) != nullptr;
    if (skinned)
        UseSkinnedConfig(base.config);

    uint64_t offsetsOffset = 0;
    bool shared = false;
    // The depth pass does not write fades into its offset records, so a fading run cannot reuse
    // them. The counts must match too: if the depth run held five instances and this one holds
    // three, the run is uploaded anew.
    if (!(record.fade > 0.0f))
        if (const InstShare* share = m_instShares.Find(InstShareKey(context.view, record.mesh, record.material)))
            if (share->instanceCount == count)
            {
                offsetsOffset = share->offsetsOffset;
                shared = true;
            }
    if (!shared)
    {
        const DynamicUniformRing::Allocation instances = m_instanceRing.AllocateRange(count);
        const DynamicUniformRing::Allocation offsets =
            instances.ok != 0 ? m_offsetRing.AllocateRange(count) : DynamicUniformRing::Allocation{};
        // Nothing has been written yet, so the batch is dropped as a whole and reported with the
        // number of slots used so far.
        if (instances.ok == 0 || offsets.ok == 0)
        {
            WarnInstanceRingFull("forward", count, m_instanceRing.FrameAllocatedSlots());
            return;
        }
        const uint64_t serial = SceneSerialOf(context);
        auto* instanceOut = static_cast<uint8_t*>(instances.data);
        auto* offsetOut = static_cast<uint8_t*>(offsets.data);
        for (uint32_t k = 0; k < count; ++k)
        {
            const auto& q = static_cast<const MeshRenderData&>(*items[first + k].data);
            MeshInstanceRecord instance;
            DrawCopyMatrix(instance.world, q.world);
            // The matrix is asked for by each instance's own entity, so instances of one run can
            // move independently.
            DrawCopyMatrix(instance.prevWorld,
                           context.motionVectors == 1 ? PrevWorldFor(serial, q.entity, q.world) : q.world);
            std::memcpy(instance.color, &q.color, sizeof(instance.color));
            std::memcpy(instanceOut + uint64_t(k) * kInstanceRecordBytes, &instance, sizeof(instance));
            MeshInstanceOffset offset;
            offset.instanceSlot = instances.slot + k;
            if (const BoneSlot* bones = skinned ? FindBoneSlot(q.bones) : nullptr)
            {
                offset.boneFirst = bones->base;
                offset.prevBoneFirst = bones->prevBase;
            }
            // This value, missing from the depth pass's records, is what lets instances with
            // different fades share one draw.
            offset.fade = q.fade;
            std::memcpy(offsetOut + uint64_t(k) * kOffsetRecordBytes, &offset, sizeof(offset));
        }
        offsetsOffset = offsets.offset;
    }

    ResolvedDraw& draw = base.draw;
    draw.group0 = m_viewBindGroup;
    draw.group0Offset = viewOffset;
    draw.group0HasOffset = 1;
    draw.group1 = m_instancesBindGroup;
    draw.group3 = clusterGroup;
    // The offset records are bound together with the mesh streams, starting either at the shared
    // upload or at the one just written. The rest of the draw is the same in both cases.
    BindMeshStreams(draw, gpu, skinned, m_offsetRing.Buffer(), offsetsOffset);
    draw.instanceCount = count;
    EmitMeshRecordDraws(*this, m_materials, m_pipelines, context, record, gpu, base, true, out);
}

// Draws a set with the instanced configuration on top of the base from MultiMeshDrawBase. If that
// base cannot be made, the set is left out.
void MeshRenderer::ResolveMultiMesh(const RenderRecordContext& context, uint32_t viewOffset,
                                    rhi::BindGroup* clusterGroup, const MultiMeshRenderData& record,
                                    const GpuMesh& gpu, core::Array<ResolvedDraw>& out)
{
    DrawBase base;
    bool skinned = false;
    if (record.mesh == nullptr || !MultiMeshDrawBase(SceneSerialOf(context), record, gpu, base.draw, skinned))
        return;
    base.material = record.material != nullptr ? const_cast<materials::Material*>(record.material)
                                               : m_defaultMaterial.Get();
    base.config = ConfigFor(record, context, true);
    if (skinned)
        UseSkinnedConfig(base.config);
    uint32_t offset = viewOffset;
    if (record.fadeEnd > 0.0f)
    {
        // The set's fade range travels in its own copy of the view record.
        const DynamicUniformRing::Allocation view = m_viewRing.Allocate();
        // When the view ring is full, the set is still drawn with the shared view record, just
        // without its own fade range.
        if (view.ok != 0)
        {
            // Starts from the mirror of the view record, so the fields other than the fade range
            // keep their values for this draw.
            MeshViewRecord copy = m_viewMirror;
            copy.multiMeshFadeStart = record.fadeStart;
            copy.multiMeshFadeEnd = record.fadeEnd;
            std::memcpy(view.data, &copy, sizeof(copy));
            offset = view.offset;
        }
    }
    ResolvedDraw& draw = base.draw;
    draw.group0 = m_viewBindGroup;
    draw.group0Offset = offset;
    draw.group0HasOffset = 1;
    draw.group3 = clusterGroup;
    // Passing true for `instanced` makes the set use the materials' shared instances, so per-slot
    // overrides on its record are not read.
    EmitMeshRecordDraws(*this, m_materials, m_pipelines, context, record, gpu, base, true, out);
}

} // namespace foundation::render
