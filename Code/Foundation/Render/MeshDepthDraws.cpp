// The mesh renderer's depth-like draws: the depth prepass, the shadow maps and the pick passes.
// They read the small shadow-view record instead of the forward view, bind the material only when
// alpha testing or wind needs it, and write pick ids instead of colours in pick passes. Fade plays
// no role here, so runs of equal mesh and material become one instanced draw whatever their fade.
#include "Foundation/Geometry/Mesh.h"
#include "Foundation/Materials/Instance.h"
#include "Foundation/Materials/Material.h"
#include "Foundation/Materials/System.h"
#include "Foundation/MaterialsPipelineCache/PipelineStateCache.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/Render/Views.h"

#include <cstring>

namespace foundation::render {

namespace {

// The array is taken by reference, so sizeof(out) is the full 64 bytes of sixteen floats. With a
// plain pointer parameter it would shrink to the size of a pointer. The element order is kept as
// stored.
void DepthCopyMatrix(float (&out)[16], const core::Float4x4& matrix) noexcept
{
    std::memcpy(out, matrix.Data(), sizeof(out));
}

// The pipeline, its layout and the material group of one depth-like draw.
struct DepthSetup
{
    // Null means the draw has to be dropped. The three resolve methods test this field alone, so a
    // failure to build the setup must end up here.
    rhi::RenderPipeline* pipeline = nullptr;
    // Stays null on the plain depth path, whose layout is made without a material group.
    rhi::BindGroup* materialGroup = nullptr;
};

} // namespace

// The slot index is shifted up by one so that pick id 0 is left to mean "no entity". For the
// handle 0x0000000300000007 the low half gives pick id 8 and the high half gives generation 3.
void MeshRenderer::PickIdFor(uint64_t entity, uint32_t& pickId, uint32_t& generation) noexcept
{
    // A packed handle keeps the slot index in its low half and the generation in its high half.
    if (entity == 0)
    {
        pickId = 0;
        generation = 0;
        return;
    }
    pickId = static_cast<uint32_t>(entity & 0xFFFFFFFFull) + 1u;
    generation = static_cast<uint32_t>(entity >> 32);
}

// The configuration rules shared by single and instanced draws: masked or windy materials bind
// their group on the shadow-masked layout, and fall back to the plain depth layout without the
// material's bits when that layout cannot be made.
static DepthSetup MakeDepthSetup(MeshRenderer& renderer, materials::MaterialSystem& materialSystem,
                                 materials::PipelineStateCache& pipelines, const RenderRecordContext& context,
                                 const materials::Material* constMaterial, bool instanced, bool skinned, bool pick)
{
    // The record holds a const material, but the layout and instance lookups below take a mutable
    // one.
    auto* material = const_cast<materials::Material*>(constMaterial);
    const bool wind = MeshRenderer::MaterialWantsWind(material);
    const bool masked = material != nullptr && material->Pipeline().blendMode == materials::BlendMode::Masked;
    // Both the material path and the plain fallback build their configuration here. They differ
    // just in the alpha-test and wind bits, and a skinned mesh keeps its skinned vertex layout
    // even when it falls back.
    auto configFor = [&](bool alphaTest, bool windOn) {
        materials::PipelineConfig config = pick ? MeshRenderer::PickConfigFor(context, instanced, alphaTest, windOn)
                                                : MeshRenderer::ShadowConfigFor(context, instanced, alphaTest, windOn);
        if (pick && material != nullptr)
            config.cullMode = material->Pipeline().cullMode;
        if (skinned)
        {
            config.vertexLayout = materials::VertexLayoutType::SkinnedMesh;
            config.flags |= shaders::ShaderFlags::Skinned;
        }
        return config;
    };
    // Depth passes write no colour, so their pipelines are requested with an undefined colour
    // format. Pick passes write ids into the target that has the context's colour format.
    const rhi::TextureFormat colorFormat = pick ? context.colorFormat : rhi::TextureFormat::Undefined;
    DepthSetup setup;
    if (wind || masked)
    {
        rhi::BindGroupLayout* layout = materialSystem.GetOrCreateLayout(*material);
        // The lookups are chained: a missing material layout, pipeline layout or instance leaves
        // `instance` null, and control then runs on to the plain depth path below.
        rhi::PipelineLayout* pipelineLayout =
            layout != nullptr ? renderer.GetOrCreateShadowMaskedLayout(layout, instanced) : nullptr;
        materials::MaterialInstance* instance = pipelineLayout != nullptr ? renderer.InstanceFor(material) : nullptr;
        if (instance != nullptr)
        {
            setup.pipeline = pipelines.GetPipeline(configFor(masked, wind), pipelineLayout, colorFormat);
            setup.materialGroup = materialSystem.PrepareInstance(*instance, layout);
            // The pipeline was built for a layout that contains the material group, so drawing
            // without the group is not possible. Clearing the pipeline makes the caller drop the
            // draw; at this point there is no fall back to the plain layout.
            if (setup.materialGroup == nullptr)
                setup.pipeline = nullptr;
            return setup;
        }
    }
    // The layout must agree with the instanced bit given to configFor, because single draws read
    // an object record while instanced draws read the instance buffer.
    rhi::PipelineLayout* plain = instanced ? renderer.DepthInstancedLayout() : renderer.DepthLayout();
    setup.pipeline = pipelines.GetPipeline(configFor(false, false), plain, colorFormat);
    return setup;
}

// One draw per sub-mesh of the selected level for meshes with levels of detail, else one of the
// whole mesh; material slots play no role in these passes.
static void EmitDepthDraws(MeshRenderer& renderer, const RenderRecordContext& context, const MeshRenderData& record,
                           const GpuMesh& gpu, const ResolvedDraw& base, core::Array<ResolvedDraw>& out)
{
    // The mesh pointer is not tested here. Callers must have rejected a null mesh before they get
    // this far.
    const geometry::StaticMesh& mesh = *record.mesh;
    if (mesh.lodCount >= 2)
    {
        const uint64_t indexBytes = gpu.index32 ? 4 : 2;
        // The level is chosen once, from the record passed in. For an instanced run that is the
        // run's first record, so its instances share one level.
        for (const geometry::SubMesh& subMesh : mesh.SubMeshesForLod(renderer.SelectLod(context, record)))
        {
            // A negative start would turn into a huge offset when cast to unsigned, and an empty
            // range has nothing to draw.
            if (subMesh.start < 0 || subMesh.count <= 0)
                continue;
            ResolvedDraw draw = base;
            // Sub-mesh starts count indices, while the draw wants bytes. A start of 300 with
            // 16-bit indices lies 600 bytes past the mesh's own offset, and with 32-bit indices
            // 1200 bytes.
            draw.indexOffset = gpu.indexOffset + uint64_t(subMesh.start) * indexBytes;
            draw.indexCount = static_cast<uint32_t>(subMesh.count);
            out.PushBack(draw);
        }
        return;
    }
    ResolvedDraw draw = base;
    draw.indexOffset = gpu.indexOffset;
    draw.indexCount = gpu.indexCount;
    out.PushBack(draw);
}

void MeshRenderer::ResolveDepthOnly(const RenderRecordContext& context, core::Span<const DrawItem> items,
                                    core::Array<ResolvedDraw>& out)
{
    ResolveDepthLike(context, items, out, false);
}

void MeshRenderer::ResolvePickIds(const RenderRecordContext& context, core::Span<const DrawItem> items,
                                  core::Array<ResolvedDraw>& out)
{
    ResolveDepthLike(context, items, out, true);
}

// Writes one shadow-view record for the whole call, then walks the items in order and turns
// neighbouring records of equal mesh and material into one draw setup. `pick` selects the pick
// layout of the records and the pick pipelines.
void MeshRenderer::ResolveDepthLike(const RenderRecordContext& context, core::Span<const DrawItem> items,
                                    core::Array<ResolvedDraw>& out, bool pick)
{
    // A bone pool grown by this frame's skinning upload replaced the bone buffer the group binds.
    if (items.Size() == 0 || m_ready == 0 || !EnsureShadowViewBindGroup())
        return;
    // The ordinary draws of this call point at this one slot by its offset. If the ring has no
    // room, the call adds no draws at all.
    const DynamicUniformRing::Allocation slot = m_shadowViewRing.Allocate();
    if (slot.ok == 0)
        return;
    MeshShadowViewRecord record;
    DepthCopyMatrix(record.viewProj, context.viewProj);
    // In pick passes the time moves to index 2, because a multi-mesh's own pick record keeps the
    // pick id and generation in indices 0 and 1. Both kinds of pick record thus hold the time in
    // the same place.
    record.params[pick ? 2 : 0] = context.time;
    record.cameraPosition[0] = context.cameraPosition.x;
    record.cameraPosition[1] = context.cameraPosition.y;
    record.cameraPosition[2] = context.cameraPosition.z;
    std::memcpy(slot.data, &record, sizeof(record));

    const uint64_t count = items.Size();
    uint64_t i = 0;
    while (i < count)
    {
        const RenderData* data = items[i].data;
        // The casts to MeshRenderData below rely on this test. Foreign or empty items are stepped
        // over one at a time and also end a run in the loop further down.
        if (data == nullptr || data->rendererId != RendererId() || data->isMesh == 0)
        {
            ++i;
            continue;
        }
        const auto& first = static_cast<const MeshRenderData&>(*data);
        // A shader that transforms its own vertices writes its own depth in the forward pass: the
        // prepass's depth of another vertex stage may differ in its last bits and hide it.
        if (context.isDepthPrepass == 1 && !pick && first.isMultiMesh == 0 && TakesTransformPush(first.material))
        {
            ++i;
            continue;
        }
        // A multi-mesh record goes out on its own and never joins a run. If its mesh cannot be
        // uploaded, just this record is skipped.
        if (first.isMultiMesh != 0)
        {
            if (const GpuMesh* gpu = first.mesh != nullptr ? m_meshCache.GetOrUpload(first.mesh) : nullptr)
                ResolveMultiMeshDepth(context, slot.offset, static_cast<const MultiMeshRenderData&>(first), *gpu, out,
                                      pick);
            ++i;
            continue;
        }
        // Grows the run over direct neighbours and does not reorder them. Items with meshes A, A,
        // B, A and one material give runs of 2, 1 and 1, so how well this batches depends on the
        // order of the list.
        uint64_t end = i + 1;
        while (end < count)
        {
            const RenderData* nextData = items[end].data;
            if (nextData == nullptr || nextData->rendererId != RendererId() || nextData->isMesh == 0)
                break;
            const auto& next = static_cast<const MeshRenderData&>(*nextData);
            // Material overrides are not compared, since these passes bind the material's shared
            // instance.
            if (next.isMultiMesh != 0 || next.mesh != first.mesh || next.material != first.material)
                break;
            ++end;
        }
        const GpuMesh* gpu = first.mesh != nullptr ? m_meshCache.GetOrUpload(first.mesh) : nullptr;
        if (gpu != nullptr)
        {
            if (end - i == 1)
                ResolveDepthSingle(context, slot.offset, first, *gpu, out, pick);
            else
                ResolveDepthInstanced(context, slot.offset, items, i, static_cast<uint32_t>(end - i), *gpu, out,
                                      pick);
        }
        // The whole run is passed over even when its mesh could not be uploaded. `end` is at least
        // i + 1, so the loop moves forward each time.
        i = end;
    }
}

// Draws one record through an object slot of its own, reached by a dynamic offset on group 1,
// instead of the instance and offset buffers that runs use.
void MeshRenderer::ResolveDepthSingle(const RenderRecordContext& context, uint32_t shadowViewOffset,
                                      const MeshRenderData& record, const GpuMesh& gpu,
                                      core::Array<ResolvedDraw>& out, bool pick)
{
    if (record.mesh == nullptr)
        return;
    // Skinning needs bones on the record, a skinned mesh, an uploaded skin stream and a bone slot.
    // If one of them is missing, the pointer is null and the mesh is drawn in its static shape.
    const BoneSlot* bones = record.boneCount != 0 && record.mesh->IsSkinned() && gpu.HasSkinStream()
                                ? FindBoneSlot(record.bones)
                                : nullptr;
    const DepthSetup setup = MakeDepthSetup(*this, m_materials, m_pipelines, context, record.material, false,
                                            bones != nullptr, pick);
    // Tested before the ring is touched, so a draw without a pipeline uses up no object slot.
    if (setup.pipeline == nullptr)
        return;
    const DynamicUniformRing::Allocation object = m_objectRing.Allocate();
    if (object.ok == 0)
        return;
    MeshObjectRecord gpuRecord;
    DepthCopyMatrix(gpuRecord.world, record.world);
    DepthCopyMatrix(gpuRecord.prevWorld, record.world);
    std::memcpy(gpuRecord.color, &record.color, sizeof(gpuRecord.color));
    // Written in depth and shadow passes too, so the object record has the same contents whether
    // or not this is a pick pass.
    PickIdFor(record.entity, gpuRecord.pickId, gpuRecord.generation);
    // Depth-like passes draw no motion: the previous pose is not read.
    if (bones != nullptr)
        gpuRecord.boneFirst = bones->base;
    std::memcpy(object.data, &gpuRecord, sizeof(gpuRecord));

    ResolvedDraw draw;
    draw.pipeline = setup.pipeline;
    draw.group0 = m_shadowViewBindGroup;
    draw.group0Offset = shadowViewOffset;
    draw.group0HasOffset = 1;
    draw.group1 = m_objectBindGroup;
    draw.group1Offset = object.offset;
    draw.group1HasOffset = 1;
    draw.group2 = setup.materialGroup;
    BindMeshStreams(draw, gpu, bones != nullptr);
    draw.instanceCount = 1;
    EmitDepthDraws(*this, context, record, gpu, draw, out);
}

// Each instance gets two records: its matrices and colour in the instance ring, and a small offset
// record that names the instance slot and the bones. The offset records are bound with the mesh
// streams, which lets the forward pass reuse the pair by knowing just where the offsets begin.
void MeshRenderer::ResolveDepthInstanced(const RenderRecordContext& context, uint32_t shadowViewOffset,
                                         core::Span<const DrawItem> items, uint64_t first, uint32_t count,
                                         const GpuMesh& gpu, core::Array<ResolvedDraw>& out, bool pick)
{
    // The sum is formed in 64 bits, so it cannot wrap for the 32-bit count of a run inside the
    // span.
    if (count == 0 || first + count > items.Size())
        return;
    const auto& record = static_cast<const MeshRenderData&>(*items[first].data);
    if (record.mesh == nullptr)
        return;
    // The first record decides for the whole run, as one pipeline serves it. A later record whose
    // bones have no slot keeps the default bone fields of its offset record.
    const bool skinned = record.boneCount != 0 && record.mesh->IsSkinned() && gpu.HasSkinStream() &&
                         FindBoneSlot(record.bones) != nullptr;
    const DepthSetup setup = MakeDepthSetup(*this, m_materials, m_pipelines, context, record.material, true, skinned,
                                            pick);
    if (setup.pipeline == nullptr)
        return;
    const DynamicUniformRing::Allocation instances = m_instanceRing.AllocateRange(count);
    // The offset ring is tried just after the instance ring succeeded. If either fails, the whole
    // batch is dropped and not drawn in part.
    const DynamicUniformRing::Allocation offsets =
        instances.ok != 0 ? m_offsetRing.AllocateRange(count) : DynamicUniformRing::Allocation{};
    if (instances.ok == 0 || offsets.ok == 0)
    {
        WarnInstanceRingFull("depth/shadow", count, m_instanceRing.FrameAllocatedSlots());
        return;
    }
    // Previous matrices matter here just when a forward pass may reuse the upload and also draws
    // motion vectors. In other cases the current matrix is stored twice and the motion history is
    // left alone.
    const bool trackMotion = context.instanceSharing == 1 && context.motionVectors == 1;
    const ExtractedScene* scene = context.view != nullptr ? context.view->Scene() : nullptr;
    const uint64_t serial = scene != nullptr ? scene->SceneSerial() : 0;
    auto* instanceOut = static_cast<uint8_t*>(instances.data);
    auto* offsetOut = static_cast<uint8_t*>(offsets.data);
    for (uint32_t k = 0; k < count; ++k)
    {
        const auto& q = static_cast<const MeshRenderData&>(*items[first + k].data);
        MeshInstanceRecord instance;
        DepthCopyMatrix(instance.world, q.world);
        // The forward pass reuses a shared upload, so it must carry the motion the forward pass draws.
        DepthCopyMatrix(instance.prevWorld, trackMotion ? PrevWorldFor(serial, q.entity, q.world) : q.world);
        std::memcpy(instance.color, &q.color, sizeof(instance.color));
        std::memcpy(instanceOut + uint64_t(k) * kInstanceRecordBytes, &instance, sizeof(instance));
        MeshInstanceOffset offset;
        // This is the slot in the ring, not the index within the run: a run that starts at slot 40
        // stores 40, 41, 42 and so on. The record therefore stays valid for another pass that
        // binds the same ring.
        offset.instanceSlot = instances.slot + k;
        if (const BoneSlot* bones = skinned ? FindBoneSlot(q.bones) : nullptr)
        {
            offset.boneFirst = bones->base;
            offset.prevBoneFirst = bones->prevBase;
        }
        // Pick passes reuse two fields of the offset record. This block must stay after the bone
        // block, since the generation replaces the previous pose's bone index written there.
        if (pick)
        {
            uint32_t pickId = 0;
            uint32_t generation = 0;
            PickIdFor(q.entity, pickId, generation);
            offset.prevBoneFirst = generation;
            // The bits are copied and not converted. As a float value, id 16777217 would round to
            // 16777216 and select the wrong entity.
            std::memcpy(&offset.fade, &pickId, sizeof(pickId));
        }
        std::memcpy(offsetOut + uint64_t(k) * kOffsetRecordBytes, &offset, sizeof(offset));
    }
    // Lets ResolveInstanced find this upload again for the same view, mesh and material. Pick
    // uploads are kept out because their fade and previous-bone fields hold ids. The instance
    // count is stored so that the forward pass can tell whether its run has the same length.
    if (context.instanceSharing == 1 && !pick)
        m_instShares.InsertOrAssign(InstShareKey(context.view, record.mesh, record.material),
                                    InstShare{offsets.offset, count});

    ResolvedDraw draw;
    draw.pipeline = setup.pipeline;
    draw.group0 = m_shadowViewBindGroup;
    draw.group0Offset = shadowViewOffset;
    draw.group0HasOffset = 1;
    // Bound without a dynamic offset: the instance slot in each offset record selects the
    // matrices.
    draw.group1 = m_instancesBindGroup;
    draw.group2 = setup.materialGroup;
    BindMeshStreams(draw, gpu, skinned, m_offsetRing.Buffer(), offsets.offset);
    draw.instanceCount = count;
    EmitDepthDraws(*this, context, record, gpu, draw, out);
}

// Draws a set through the base that MultiMeshDrawBase prepares, then adds the depth-like pipeline,
// view group and material group. Its level of detail is chosen once for the set.
void MeshRenderer::ResolveMultiMeshDepth(const RenderRecordContext& context, uint32_t shadowViewOffset,
                                         const MultiMeshRenderData& record, const GpuMesh& gpu,
                                         core::Array<ResolvedDraw>& out, bool pick)
{
    const ExtractedScene* scene = context.view != nullptr ? context.view->Scene() : nullptr;
    ResolvedDraw draw;
    bool skinned = false;
    if (record.mesh == nullptr ||
        !MultiMeshDrawBase(scene != nullptr ? scene->SceneSerial() : 0, record, gpu, draw, skinned))
        return;
    // Starts as the pass's shared record and is replaced when the set gets a record of its own
    // below.
    uint32_t offset = shadowViewOffset;
    if (pick || (record.fadeEnd > 0.0f && context.view != nullptr))
    {
        // A set's pick id and fade range travel in its own shadow-view record.
        const DynamicUniformRing::Allocation slot = m_shadowViewRing.Allocate();
        // A pick draw without its own record would carry no id, so it is dropped. A depth draw can
        // still go ahead with the shared record, just without the set's fade range.
        if (slot.ok == 0 && pick)
            return;
        if (slot.ok != 0)
        {
            MeshShadowViewRecord view;
            // The new record replaces the shared one for this draw, so the matrix and camera
            // position have to be filled in again.
            DepthCopyMatrix(view.viewProj, context.viewProj);
            view.cameraPosition[0] = context.cameraPosition.x;
            view.cameraPosition[1] = context.cameraPosition.y;
            view.cameraPosition[2] = context.cameraPosition.z;
            if (pick)
            {
                uint32_t pickId = 0;
                uint32_t generation = 0;
                PickIdFor(record.entity, pickId, generation);
                // The pick layout is id, generation, time, fade start, with the fade end in its
                // own field. The depth layout below is time, fade start, fade end. Id and
                // generation are copied as raw bits, so the float fields must not be read as
                // numbers.
                std::memcpy(&view.params[0], &pickId, sizeof(pickId));
                std::memcpy(&view.params[1], &generation, sizeof(generation));
                view.params[2] = context.time;
                view.params[3] = record.fadeStart;
                view.fadeEnd = record.fadeEnd;
            }
            else
            {
                view.params[0] = context.time;
                view.params[1] = record.fadeStart;
                view.params[2] = record.fadeEnd;
            }
            std::memcpy(slot.data, &view, sizeof(view));
            offset = slot.offset;
        }
    }
    const DepthSetup setup =
        MakeDepthSetup(*this, m_materials, m_pipelines, context, record.material, true, skinned, pick);
    if (setup.pipeline == nullptr)
        return;
    draw.pipeline = setup.pipeline;
    draw.group0 = m_shadowViewBindGroup;
    draw.group0Offset = offset;
    draw.group0HasOffset = 1;
    draw.group2 = setup.materialGroup;
    EmitDepthDraws(*this, context, record, gpu, draw, out);
}

} // namespace foundation::render
