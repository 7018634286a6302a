/*
 * Turns sorted particle records into indexed draws. Initialize makes the fixed GPU objects; after
 * that a frame runs PrepareFrame, which sizes and opens three ring buffers, then Resolve for a run
 * of records, then FinishFrame. Resolve copies the records' arrays into the rings, merges
 * neighbouring billboards that share texture and blend mode into one instanced draw, and gives a
 * trail a draw of its own. Pipelines and bind groups are cached and rebuilt on demand, and
 * replaced ones are retired because frames in flight may still use them. Data that does not fit a
 * ring is dropped for the frame but still counted, so the next PrepareFrame reserves more.
 */
#include "Engine/Particles/ParticleRenderer.h"

#include "Foundation/Render/Views.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/Rhi/Queue.h"
#include "Foundation/Rhi/Resources.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine::particles {

namespace {

namespace shaders = foundation::shaders;

constexpr core::StringView kBillboardShader = u8"particle";
constexpr core::StringView kTrailShader = u8"particletrail";
constexpr rhi::ShaderStage kBoth = rhi::ShaderStage::Vertex | rhi::ShaderStage::Fragment;
constexpr rhi::ShaderStage kFs = rhi::ShaderStage::Fragment;

// Takes the device's destroy method as a member pointer, so one helper serves the different object
// types. The pointer ends null in either case, which lets Shutdown run twice without destroying an
// object twice.
template <typename T>
void DestroyIfSet(rhi::Device& device, T*& object, void (rhi::Device::*destroy)(T*&))
{
    if (object != nullptr)
        (device.*destroy)(object);
    object = nullptr;
}

// Maps a blend mode to an index into the four-element tables and pipeline arrays. A value outside
// 0 to 3, say 7, falls back to slot 0, the alpha blend, so the index stays in bounds.
uint32_t BlendSlot(ParticleBlendMode mode) noexcept
{
    const uint32_t value = static_cast<uint32_t>(mode);
    return value <= 3 ? value : 0;
}

// `value` raised to the next multiple of `step` (a value already on one stays).
uint32_t RoundUp(uint32_t value, uint32_t step) noexcept
{
    // The sum is done in 64 bits so it cannot wrap: value 5 with step 4 gives (5 + 3) / 4 * 4 = 8.
    // The step must not be zero.
    const uint64_t rounded = (uint64_t(value) + step - 1) / step * step;
    // When the next multiple no longer fits 32 bits, the largest one that does is returned, which
    // can lie below the value: 0xFFFFFFFF with step 256 gives 0xFFFFFF00.
    return rounded > 0xFFFFFFFFull ? 0xFFFFFFFFu / step * step : uint32_t(rounded);
}

// Succeeds on an OK status together with a non-null object. On failure the output is nulled, so
// Shutdown finds nothing to destroy there.
bool MakeLayout(rhi::Device& device, core::Span<const rhi::BindGroupLayoutEntry> entries, const char8_t* label,
                rhi::BindGroupLayout*& out)
{
    rhi::BindGroupLayoutDesc desc;
    desc.entries = entries;
    desc.label = label;
    if (device.CreateBindGroupLayout(desc, out) == rhi::kStatusOk && out != nullptr)
        return true;
    out = nullptr;
    return false;
}

// The order of the groups is their binding index: the first layout is group 0, the second group 1,
// and so on. The draws built in Resolve and EmitTrailDraw rely on that order.
bool MakePipelineLayout(rhi::Device& device, std::initializer_list<rhi::BindGroupLayout*> groups, const char8_t* label,
                        rhi::PipelineLayout*& out)
{
    rhi::PipelineLayoutDesc desc;
    desc.bindGroupLayouts = core::Span<rhi::BindGroupLayout* const>(groups.begin(), groups.size());
    desc.label = label;
    if (device.CreatePipelineLayout(desc, out) == rhi::kStatusOk && out != nullptr)
        return true;
    out = nullptr;
    return false;
}

// A CPU-visible index buffer, filled by `fill` when it maps (left unwritten otherwise).
template <typename Fill>
bool MakeIndexBuffer(rhi::Device& device, uint64_t size, const char8_t* label, rhi::Buffer*& out, Fill&& fill)
{
    rhi::BufferDesc desc;
    desc.size = size;
    desc.usage = rhi::BufferUsage::CopyDst | rhi::BufferUsage::Index;
    desc.memory = rhi::MemoryLocation::CpuToGpu;
    desc.label = label;
    if (device.CreateBuffer(desc, out) != rhi::kStatusOk || out == nullptr)
    {
        out = nullptr;
        return false;
    }
    if (void* mapped = out->Map())
    {
        fill(mapped);
        // The written range is flushed while still mapped, so the data also reaches the GPU from
        // memory that is not coherent.
        out->FlushRange(0, size);
        out->Unmap();
    }
    return true;
}

// Indexed by BlendSlot: alpha, additive, premultiplied, multiply. With source alpha 0.25, the
// alpha entry gives 0.25 * source + 0.75 * target and the additive one 0.25 * source + target,
// while multiply gives source * target whatever the alpha. The format stays Undefined here because
// it depends on the target; Ensure fills it in.
const rhi::ColorTargetState kBlends[4] = {
    {rhi::TextureFormat::Undefined, true, rhi::BlendFactor::SrcAlpha, rhi::BlendFactor::OneMinusSrcAlpha,
     rhi::BlendOperation::Add, rhi::BlendFactor::One, rhi::BlendFactor::OneMinusSrcAlpha, rhi::BlendOperation::Add,
     rhi::ColorWriteMask::All},
    {rhi::TextureFormat::Undefined, true, rhi::BlendFactor::SrcAlpha, rhi::BlendFactor::One, rhi::BlendOperation::Add,
     rhi::BlendFactor::One, rhi::BlendFactor::One, rhi::BlendOperation::Add, rhi::ColorWriteMask::All},
    {rhi::TextureFormat::Undefined, true, rhi::BlendFactor::One, rhi::BlendFactor::OneMinusSrcAlpha,
     rhi::BlendOperation::Add, rhi::BlendFactor::One, rhi::BlendFactor::OneMinusSrcAlpha, rhi::BlendOperation::Add,
     rhi::ColorWriteMask::All},
    {rhi::TextureFormat::Undefined, true, rhi::BlendFactor::Dst, rhi::BlendFactor::Zero, rhi::BlendOperation::Add,
     rhi::BlendFactor::DstAlpha, rhi::BlendFactor::Zero, rhi::BlendOperation::Add, rhi::ColorWriteMask::All},
};
// Same order as kBlends, since one slot number indexes both.
const char8_t* const kBlendLabels[4] = {u8"particle.alpha", u8"particle.additive", u8"particle.premultiplied",
                                        u8"particle.multiply"};

} // namespace

// Returns a copy, so a caller can set the format without touching the shared table.
rhi::ColorTargetState BlendFor(ParticleBlendMode mode) noexcept
{
    return kBlends[BlendSlot(mode)];
}

const char8_t* BlendLabel(ParticleBlendMode mode) noexcept
{
    return kBlendLabels[BlendSlot(mode)];
}

// A count of zero frames is raised to one. The rings are built from the corrected member, not the
// parameter, so m_framesInFlight has to be declared before them in the class: members are
// initialised in declaration order.
ParticleRenderer::ParticleRenderer(rhi::Device& device, foundation::shaders::ShaderSystem& shaders,
                                   uint32_t framesInFlight)
    : m_device(device),
      m_shaders(shaders),
      m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight),
      m_instanceRing(device, m_framesInFlight, kInstanceBytes, rhi::BufferUsage::CopyDst | rhi::BufferUsage::Vertex,
                     u8"particle.instances"),
      m_trailRing(device, m_framesInFlight, kTrailVertexBytes, rhi::BufferUsage::CopyDst | rhi::BufferUsage::Vertex,
                  u8"particle.trailverts"),
      m_viewRing(device, m_framesInFlight, kViewSlotBytes, rhi::BufferUsage::CopyDst | rhi::BufferUsage::Uniform,
                 u8"particle.view")
{
}

// Shutdown goes first because it walks the containers to destroy the groups they hold, and because
// the view bind group refers to the view ring's buffer. Only then are the containers and rings
// released. The device is held by reference and must outlive this object.
ParticleRenderer::~ParticleRenderer()
{
    Shutdown();
    m_textureBindGroups.Destroy();
    m_depthBindGroups.Destroy();
    m_pendingBindGroups.Destroy();
    m_expired.Destroy();
    m_viewRing.Release();
    m_trailRing.Release();
    m_instanceRing.Release();
}

// Bind groups, pipelines and the rings share one queue. Groups already on the renderer's own
// pending list stay there and are still drained by PrepareFrame after a queue is set.
void ParticleRenderer::SetRetireQueue(render::GpuRetireQueue* queue) noexcept
{
    m_retireQueue = queue;
    m_instanceRing.SetRetireQueue(queue);
    m_trailRing.SetRetireQueue(queue);
    m_viewRing.SetRetireQueue(queue);
}

core::Span<const uint16_t> ParticleRenderer::SupportedCategories() const
{
    return core::Span<const uint16_t>(kCats, 1);
}

void ParticleRenderer::SoftDotTexels(uint8_t (&texels)[kSoftDotSize * kSoftDotSize * 4]) noexcept
{
    for (uint32_t y = 0; y < kSoftDotSize; ++y)
        for (uint32_t x = 0; x < kSoftDotSize; ++x)
        {
            // Texel centres are mapped to the range -1 to 1, so the dot is symmetric about the
            // middle of the texture.
            const float u = ((float(x) + 0.5f) / float(kSoftDotSize)) * 2.0f - 1.0f;
            const float v = ((float(y) + 0.5f) / float(kSoftDotSize)) * 2.0f - 1.0f;
            const float d = std::sqrt(u * u + v * v);
            const float falloff = d < 1.0f ? 1.0f - d : 0.0f;
            uint8_t* texel = &texels[(y * kSoftDotSize + x) * 4];
            texel[0] = texel[1] = texel[2] = 255;
            // White texels carry the shape in alpha alone, falling with the square of the distance
            // left to the rim. At half the radius the falloff is 0.5, so 255 * 0.25 = 63.75 is
            // stored as 63; the corners lie beyond the radius and get 0.
            texel[3] = uint8_t(std::trunc(255.0f * falloff * falloff));
        }
}

// Returns 0 on success and 1 at the first failure. There is no rollback: whatever was made before
// the failure stays in its member until Shutdown destroys it. The bind group layouts must come
// first, as both pipeline layouts are built from them.
int32_t ParticleRenderer::Initialize()
{
    rhi::BindGroupLayoutEntry view = rhi::BindGroupLayoutEntry::UniformBuffer(0, kBoth);
    // The dynamic offset lets one bind group over the whole view ring serve all runs; a draw picks
    // its block through group0Offset.
    view.hasDynamicOffset = true;
    rhi::BindGroupLayoutEntry texture[2] = {
        rhi::BindGroupLayoutEntry::SampledTexture(0, kFs, rhi::TextureViewDimension::D2),
        rhi::BindGroupLayoutEntry::Sampler(0, kFs)};
    texture[0].sampleType = rhi::TextureSampleType::Float;
    rhi::BindGroupLayoutEntry depth = rhi::BindGroupLayoutEntry::SampledTexture(0, kFs, rhi::TextureViewDimension::D2);
    // Declared unfilterable because the depth group has no sampler.
    depth.sampleType = rhi::TextureSampleType::UnfilterableFloat;
    if (!MakeLayout(m_device, core::Span<const rhi::BindGroupLayoutEntry>(&view, 1), u8"particle.viewLayout",
                    m_viewLayout) ||
        !MakeLayout(m_device, core::Span<const rhi::BindGroupLayoutEntry>(texture, 2), u8"particle.textureLayout",
                    m_textureLayout) ||
        !MakeLayout(m_device, core::Span<const rhi::BindGroupLayoutEntry>(&depth, 1), u8"particle.depthLayout",
                    m_depthLayout) ||
        !MakePipelineLayout(m_device, {m_viewLayout, m_textureLayout, m_depthLayout}, u8"particle.layout",
                            m_pipelineLayout))
        return 1;

    rhi::SamplerDesc sampler;
    sampler.minFilter = sampler.magFilter = rhi::FilterMode::Linear;
    sampler.mipmapFilter = rhi::MipmapFilterMode::Linear;
    // Clamping keeps linear filtering from blending in the opposite edge of the texture along a
    // quad's border.
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = rhi::AddressMode::ClampToEdge;
    sampler.lodMinClamp = 0.0f;
    sampler.lodMaxClamp = 1000.0f;
    sampler.maxAnisotropy = 1;
    sampler.label = u8"particle.sampler";
    if (m_device.CreateSampler(sampler, m_sampler) != rhi::kStatusOk || m_sampler == nullptr)
    {
        m_sampler = nullptr;
        return 1;
    }

    // Six 16-bit indices take 12 bytes. They simply count up, and since the billboard buffer steps
    // per instance, the vertex index is what tells the six corners of a quad's two triangles
    // apart.
    if (!MakeIndexBuffer(m_device, 12, u8"particle.indices", m_quadIndices, [](void* mapped) {
            const uint16_t indices[6] = {0, 1, 2, 3, 4, 5};
            std::memcpy(mapped, indices, sizeof(indices));
        }))
        return 1;
    if (!MakeSoftDot())
        return 1;
    // Trails get a layout without the depth group, which is why EmitTrailDraw leaves group 2
    // unset.
    if (!MakePipelineLayout(m_device, {m_viewLayout, m_textureLayout}, u8"particle.trailLayout", m_trailPipelineLayout))
        return 1;
    // Trail vertices arrive as a ready triangle list, so index i just names vertex i. One shared
    // buffer serves all trails, and its length is the limit EmitTrailDraw clamps to.
    if (!MakeIndexBuffer(m_device, uint64_t(kTrailMaxIndices) * 4, u8"particle.trailindices", m_trailIndices,
                         [](void* mapped) {
                             auto* indices = static_cast<uint32_t*>(mapped);
                             for (uint32_t i = 0; i < kTrailMaxIndices; ++i)
                                 indices[i] = i;
                         }))
        return 1;
    return 0;
}

// Makes the fallback texture and its view. The view also stands in for scene depth in Resolve, so
// it is needed even if all records bring a texture of their own.
bool ParticleRenderer::MakeSoftDot()
{
    rhi::TextureDesc desc;
    desc.format = rhi::TextureFormat::RGBA8Unorm;
    desc.width = desc.height = kSoftDotSize;
    desc.mipLevels = 1;
    desc.usage = rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled;
    desc.label = u8"particle.softdot";
    if (m_device.CreateTexture(desc, m_softDotTexture) != rhi::kStatusOk || m_softDotTexture == nullptr)
    {
        m_softDotTexture = nullptr;
        return false;
    }
    rhi::TextureViewDesc viewDesc;
    viewDesc.format = rhi::TextureFormat::RGBA8Unorm;
    viewDesc.dimension = rhi::TextureViewDimension::D2;
    viewDesc.mipLevelCount = 1;
    viewDesc.arrayLayerCount = 1;
    viewDesc.label = u8"particle.softdot";
    if (m_device.CreateTextureView(m_softDotTexture, viewDesc, m_softDotView) != rhi::kStatusOk ||
        m_softDotView == nullptr)
    {
        m_softDotView = nullptr;
        return false;
    }
    uint8_t texels[kSoftDotSize * kSoftDotSize * 4];
    SoftDotTexels(texels);
    rhi::Queue* queue = m_device.GetQueue(rhi::QueueType::Graphics, 0);
    rhi::TransferBatch* batch = nullptr;
    // Without a queue or transfer batch the upload is skipped, but the texture and view exist and
    // can be bound, so initialisation goes on.
    if (queue == nullptr || queue->CreateTransferBatch(batch) != rhi::kStatusOk || batch == nullptr)
        return true;
    rhi::TextureDataLayout layout;
    // Rows are tightly packed at four bytes per texel, the order in which SoftDotTexels fills the
    // array.
    layout.bytesPerRow = kSoftDotSize * 4;
    layout.rowsPerImage = kSoftDotSize;
    batch->WriteTexture(m_softDotTexture, core::Span<const uint8_t>(texels, sizeof(texels)), layout,
                        {kSoftDotSize, kSoftDotSize, 1}, 0, 0);
    batch->Submit();
    queue->DestroyTransferBatch(batch);
    return true;
}

// Destroys objects at once, without waiting, so the GPU must have finished with them before the
// call. Members are nulled and caches cleared along the way, which makes a second call, such as
// the destructor's after an explicit one, find nothing to do.
void ParticleRenderer::Shutdown()
{
    for (auto& entry : m_textureBindGroups)
        DestroyIfSet(m_device, entry.value.group, &rhi::Device::DestroyBindGroup);
    m_textureBindGroups.Clear();
    for (auto& entry : m_depthBindGroups)
        DestroyIfSet(m_device, entry.value.group, &rhi::Device::DestroyBindGroup);
    m_depthBindGroups.Clear();
    DestroyIfSet(m_device, m_viewBindGroup, &rhi::Device::DestroyBindGroup);
    m_viewBindGroupGeneration = 0;
    for (PipelineSlot* slots : {m_pipelines, m_trailPipelines})
        for (uint32_t i = 0; i < 4; ++i)
        {
            DestroyIfSet(m_device, slots[i].pipeline, &rhi::Device::DestroyRenderPipeline);
            // Clearing the whole slot also forgets the format and shader version that belonged to
            // the destroyed pipeline.
            slots[i] = PipelineSlot{};
        }
    DestroyIfSet(m_device, m_trailIndices, &rhi::Device::DestroyBuffer);
    DestroyIfSet(m_device, m_trailPipelineLayout, &rhi::Device::DestroyPipelineLayout);
    DestroyIfSet(m_device, m_quadIndices, &rhi::Device::DestroyBuffer);
    DestroyIfSet(m_device, m_softDotView, &rhi::Device::DestroyTextureView);
    DestroyIfSet(m_device, m_softDotTexture, &rhi::Device::DestroyTexture);
    DestroyIfSet(m_device, m_sampler, &rhi::Device::DestroySampler);
    // Pending groups are destroyed here whatever their age; the frame count that PrepareFrame
    // checks is not consulted.
    for (PendingBg& pending : m_pendingBindGroups)
        DestroyIfSet(m_device, pending.group, &rhi::Device::DestroyBindGroup);
    m_pendingBindGroups.Clear();
    // Layouts go after the groups and pipelines that were created from them.
    DestroyIfSet(m_device, m_pipelineLayout, &rhi::Device::DestroyPipelineLayout);
    DestroyIfSet(m_device, m_depthLayout, &rhi::Device::DestroyBindGroupLayout);
    DestroyIfSet(m_device, m_textureLayout, &rhi::Device::DestroyBindGroupLayout);
    DestroyIfSet(m_device, m_viewLayout, &rhi::Device::DestroyBindGroupLayout);
}

// Takes over a bind group that frames in flight may still use and nulls the caller's pointer. With
// a retire queue the queue owns it from here; without one it waits on the pending list, stamped
// with the current frame, until PrepareFrame destroys it.
void ParticleRenderer::Retire(rhi::BindGroup*& group)
{
    if (group == nullptr)
        return;
    if (m_retireQueue != nullptr)
        m_retireQueue->Retire(group);
    else
        m_pendingBindGroups.PushBack(PendingBg{group, m_frameCounter});
    group = nullptr;
}

// Same handover as Retire, except that without a queue the pipeline is destroyed on the spot, as
// the pending list holds bind groups only.
void ParticleRenderer::RetirePipeline(rhi::RenderPipeline*& pipeline)
{
    if (pipeline == nullptr)
        return;
    if (m_retireQueue != nullptr)
        m_retireQueue->Retire(pipeline);
    else
    {
        // Rare (a format change or a shader reload) and without a queue nothing tracks frames.
        m_device.WaitIdle();
        m_device.DestroyRenderPipeline(pipeline);
    }
    pipeline = nullptr;
}

// Works in two passes: the first retires stale groups and notes their keys, the second removes the
// entries, so the map is not changed while it is being walked. The key list is a member so its
// storage can serve again.
void ParticleRenderer::RetireUnused(core::HashMap<rhi::TextureView*, TexBindGroup>& cache)
{
    m_expired.Clear();
    for (auto& entry : cache)
        if (m_frameCounter - entry.value.lastUsed >= kUnusedGroupFrames)
        {
            Retire(entry.value.group);
            m_expired.PushBack(entry.key);
        }
    for (rhi::TextureView* key : m_expired)
        cache.Remove(key);
}

// Opens a frame and must run before the first Resolve. It is the one place where this renderer
// asks the rings to grow, based on the highest use recorded by FinishFrame. Rounding up to a step
// keeps small increases from asking for a new size each time.
void ParticleRenderer::PrepareFrame(uint32_t itemHint, uint32_t frameIndex)
{
    const uint32_t instances = RoundUp(m_instanceHighWater, kRingStep);
    // The caller's hint can raise the reservation above past use, and the lower bound of one
    // avoids an empty ring.
    m_instanceRing.Reserve(std::max(1u, std::max(itemHint, instances)));
    m_trailRing.Reserve(std::max(1u, RoundUp(m_trailHighWater, kRingStep)));
    m_viewRing.Reserve(std::max(kViewStep, RoundUp(m_viewHighWater, kViewStep)));
    m_instanceRing.BeginFrame(frameIndex);
    m_trailRing.BeginFrame(frameIndex);
    m_viewRing.BeginFrame(frameIndex);
    m_instancesThisFrame = 0;
    m_trailVerticesThisFrame = 0;
    m_viewsThisFrame = 0;
    m_viewDropLogged = false;
    // Advanced before the checks below, so ages are measured against the frame now starting.
    m_frameCounter += 1;

    // Compacts the list in place: groups still waiting move down to index kept, and the tail is
    // cut off by the resize.
    uint64_t kept = 0;
    for (uint64_t i = 0; i < m_pendingBindGroups.Size(); ++i)
    {
        PendingBg& pending = m_pendingBindGroups[i];
        // With two frames in flight, a group retired in frame 10 is kept in frame 11 and destroyed
        // when the counter reaches 12.
        if (uint64_t(pending.frame) + m_framesInFlight <= m_frameCounter)
            DestroyIfSet(m_device, pending.group, &rhi::Device::DestroyBindGroup);
        else
            m_pendingBindGroups[kept++] = pending;
    }
    m_pendingBindGroups.Resize(kept);

    // Runs after the pending list was drained, so groups that expire now join it with the current
    // frame number and wait the full count.
    RetireUnused(m_textureBindGroups);
    RetireUnused(m_depthBindGroups);
}

// Call after the frame's last Resolve. The marks keep the maximum seen so far, so one heavy frame
// keeps later reservations high. The counts include data that was dropped, which is how the rings
// catch up with demand.
void ParticleRenderer::FinishFrame()
{
    m_instanceHighWater = std::max(m_instanceHighWater, m_instancesThisFrame);
    m_trailHighWater = std::max(m_trailHighWater, m_trailVerticesThisFrame);
    m_viewHighWater = std::max(m_viewHighWater, m_viewsThisFrame);
    m_instanceRing.EndFrame();
    m_trailRing.EndFrame();
    m_viewRing.EndFrame();
}

// Returns the cached group while the ring's generation matches the one it was built for. A new
// generation means the group may point at a replaced buffer, so it is rebuilt.
rhi::BindGroup* ParticleRenderer::EnsureViewBindGroup()
{
    if (m_viewBindGroup != nullptr && m_viewRing.Generation() == m_viewBindGroupGeneration)
        return m_viewBindGroup;
    // Frames in flight may still bind the old group over the ring's previous buffer.
    Retire(m_viewBindGroup);
    // The old group is already retired and nulled here, so a failure from this point leaves no
    // group and the next call tries again.
    if (m_viewRing.Buffer() == nullptr || m_viewLayout == nullptr)
        return nullptr;
    // The entry covers a single view block, not the ring; the dynamic offset moves that window to
    // the right slot.
    const rhi::BindGroupEntry entry = rhi::BindGroupEntry::BufferEntry(m_viewRing.Buffer(), 0, kViewSlotBytes);
    rhi::BindGroupDesc desc;
    desc.layout = m_viewLayout;
    desc.entries = core::Span<const rhi::BindGroupEntry>(&entry, 1);
    desc.label = u8"particle.view";
    rhi::BindGroup* group = nullptr;
    if (m_device.CreateBindGroup(desc, group) != rhi::kStatusOk || group == nullptr)
        return nullptr;
    ++m_objectsMade;
    m_viewBindGroup = group;
    m_viewBindGroupGeneration = m_viewRing.Generation();
    return group;
}

// Finds or creates the bind group for a view, keyed by address and confirmed by unique id.
// Textures and depth need separate caches because one view can be in both with different layouts:
// the soft dot is the fallback for either. Null comes back for a null view or a failed creation,
// and a failure is not cached.
rhi::BindGroup* ParticleRenderer::CachedGroup(core::HashMap<rhi::TextureView*, TexBindGroup>& cache,
                                              rhi::TextureView* view, bool depth)
{
    if (view == nullptr)
        return nullptr;
    if (TexBindGroup* found = cache.Find(view))
    {
        if (found->viewId == view->uniqueId && found->group != nullptr)
        {
            // The stamp restarts the unused-frame count that RetireUnused checks.
            found->lastUsed = m_frameCounter;
            return found->group;
        }
        // The view was destroyed and a new one took its address: frames in flight may still sample
        // through the old group.
        Retire(found->group);
        cache.Remove(view);
    }
    rhi::BindGroupLayout* layout = depth ? m_depthLayout : m_textureLayout;
    if (layout == nullptr || (!depth && m_sampler == nullptr))
        return nullptr;
    // Both entries are filled, but the depth group passes just the first, matching its layout; a
    // missing sampler therefore matters for textures alone.
    const rhi::BindGroupEntry entries[2] = {rhi::BindGroupEntry::TextureEntry(view),
                                            rhi::BindGroupEntry::SamplerEntry(m_sampler)};
    rhi::BindGroupDesc desc;
    desc.layout = layout;
    desc.entries = core::Span<const rhi::BindGroupEntry>(entries, depth ? 1 : 2);
    desc.label = depth ? u8"particle.depth" : u8"particle.texture";
    rhi::BindGroup* group = nullptr;
    if (m_device.CreateBindGroup(desc, group) != rhi::kStatusOk || group == nullptr)
        return nullptr;
    ++m_objectsMade;
    cache.InsertOrAssign(view, TexBindGroup{group, view->uniqueId, m_frameCounter});
    return group;
}

rhi::BindGroup* ParticleRenderer::EnsureTextureBindGroup(rhi::TextureView* view)
{
    return CachedGroup(m_textureBindGroups, view, false);
}

rhi::BindGroup* ParticleRenderer::AcquireDepthBindGroup(rhi::TextureView* view)
{
    return CachedGroup(m_depthBindGroups, view, true);
}

rhi::RenderPipeline* ParticleRenderer::EnsurePipeline(rhi::TextureFormat format, ParticleBlendMode blend)
{
    return Ensure(m_pipelines, false, format, blend);
}

rhi::RenderPipeline* ParticleRenderer::EnsureTrailPipeline(rhi::TextureFormat format, ParticleBlendMode blend)
{
    return Ensure(m_trailPipelines, true, format, blend);
}

// Keeps one pipeline per blend mode, built for the last colour format, depth format and shader
// version requested. A change in one of them retires the old pipeline and builds a new one, so
// alternating formats within a blend mode means a rebuild at every switch.
rhi::RenderPipeline* ParticleRenderer::Ensure(PipelineSlot (&slots)[4], bool trail, rhi::TextureFormat format,
                                              ParticleBlendMode blend)
{
    PipelineSlot& slot = slots[BlendSlot(blend)];
    const core::StringView shader = trail ? kTrailShader : kBillboardShader;
    // Read before the shader variants are fetched: if a reload lands in between, the stored
    // version is the older one and the next call rebuilds.
    const uint64_t version = m_shaders.Version(shader);
    if (slot.pipeline != nullptr && slot.format == format && slot.version == version &&
        slot.depthFormat == m_depthFormat)
        return slot.pipeline;
    RetirePipeline(slot.pipeline);
    // Emptied before the steps that can fail, so a failed build leaves no half-valid slot and is
    // attempted again on the next call.
    slot = PipelineSlot{};
    rhi::PipelineLayout* layout = trail ? m_trailPipelineLayout : m_pipelineLayout;
    if (layout == nullptr)
        return nullptr;

    rhi::ShaderModule* vertex = m_shaders.GetVariant(shader, shaders::ShaderStage::Vertex, shaders::ShaderFlags::None);
    rhi::ShaderModule* pixel = m_shaders.GetVariant(shader, shaders::ShaderStage::Pixel, shaders::ShaderFlags::None);
    if (vertex == nullptr || pixel == nullptr)
    {
        // Logged once per renderer, and for billboards only; a trail failure is reported by
        // EmitTrailDraw.
        if (!trail && !m_shaderErrorLogged)
        {
            m_shaderErrorLogged = true;
            rhi::LogErrorf("ParticleRenderer: 'particle' shaders unresolved - billboard particles will not draw");
        }
        return nullptr;
    }

    // The descriptor refers to these locals through spans, so they must stay alive until
    // CreateRenderPipeline returns.
    rhi::VertexAttribute attributes[5];
    rhi::VertexBufferLayout buffer;
    if (trail)
    {
        // Offsets 0, 12 and 20 are those of position, uv and color in TrailVertex; change them
        // together with the struct.
        attributes[0] = rhi::VertexAttribute{rhi::VertexFormat::Float32x3, 0, 0};
        attributes[1] = rhi::VertexAttribute{rhi::VertexFormat::Float32x2, 12, 1};
        attributes[2] = rhi::VertexAttribute{rhi::VertexFormat::Float32x4, 20, 2};
        buffer.arrayStride = kTrailVertexBytes;
        buffer.stepMode = rhi::VertexStepMode::Vertex;
        buffer.attributes = core::Span<const rhi::VertexAttribute>(attributes, 3);
    }
    else
    {
        // Five attributes of 16 bytes cover the 80-byte instance and cut across its fields:
        // attribute 0 is position and size.x, attribute 1 is size.y, rotation, orientation and
        // softDistance, and attribute 4 is velocity and stretch.
        for (uint32_t i = 0; i < 5; ++i)
            attributes[i] = rhi::VertexAttribute{rhi::VertexFormat::Float32x4, i * 16, i};
        buffer.arrayStride = kInstanceBytes;
        buffer.stepMode = rhi::VertexStepMode::Instance;
        buffer.attributes = core::Span<const rhi::VertexAttribute>(attributes, 5);
    }

    rhi::ColorTargetState target = BlendFor(blend);
    target.format = format;

    rhi::RenderPipelineDesc desc;
    desc.layout = layout;
    desc.vertex = {vertex, u8"main", rhi::ShaderStage::Vertex};
    desc.vertexBuffers = core::Span<const rhi::VertexBufferLayout>(&buffer, 1);
    desc.hasFragment = true;
    desc.fragment = {pixel, u8"main", rhi::ShaderStage::Fragment};
    desc.colorTargets = core::Span<const rhi::ColorTargetState>(&target, 1);
    desc.topology = rhi::PrimitiveTopology::TriangleList;
    // No culling, so a rotated quad or a twisting ribbon shows from both sides.
    desc.rasterizer = {rhi::FrontFace::Ccw, rhi::CullMode::None, rhi::FillMode::Solid, true};
    desc.hasDepthStencil = true;
    rhi::DepthStencilState& depth = desc.depthStencil;
    depth.format = m_depthFormat;
    // Particles are tested against scene depth but do not write it, so they do not cut holes in
    // one another. GreaterEqual fits a depth range in which nearer surfaces hold larger values.
    depth.depthTest = true;
    depth.depthWrite = false;
    depth.depthCompare = rhi::CompareFunction::GreaterEqual;
    depth.stencilEnable = false;
    depth.stencilReadMask = 0xFF;
    depth.stencilWriteMask = 0xFF;
    const rhi::StencilFaceState face{rhi::CompareFunction::Always, rhi::StencilOperation::Keep,
                                     rhi::StencilOperation::Keep, rhi::StencilOperation::Keep};
    depth.stencilFront = face;
    depth.stencilBack = face;
    desc.multisample = {1, 0xFFFFFFFFu, false};
    desc.label = core::StringView(BlendLabel(blend));

    rhi::RenderPipeline* pipeline = nullptr;
    if (m_device.CreateRenderPipeline(desc, pipeline) != rhi::kStatusOk || pipeline == nullptr)
        return nullptr;
    ++m_objectsMade;
    slot = PipelineSlot{pipeline, format, version, m_depthFormat};
    return pipeline;
}

// Copies one trail into the trail ring and appends its draw, or appends nothing if a resource is
// missing. It uses the view block that Resolve filled for the run.
void ParticleRenderer::EmitTrailDraw(const render::RenderRecordContext& context, const ParticleRenderData& record,
                                     rhi::BindGroup* viewGroup, uint32_t viewOffset,
                                     core::Array<render::ResolvedDraw>& out)
{
    if (record.count == 0 || record.data == nullptr)
        return;
    // The shared index buffer holds kTrailMaxIndices entries, so vertices past that are left out
    // rather than indexed beyond its end.
    const uint32_t n = record.count > kTrailMaxIndices ? kTrailMaxIndices : record.count;
    // Counted before the allocation, so a trail that finds no room still raises the next
    // reservation.
    m_trailVerticesThisFrame += n;
    const render::DynamicUniformRing::Allocation range = m_trailRing.AllocateRange(n);
    if (!range.ok)
        return;
    std::memcpy(range.data, record.data, size_t(n) * kTrailVertexBytes);
    rhi::RenderPipeline* pipeline = EnsureTrailPipeline(context.colorFormat, record.blendMode);
    rhi::BindGroup* texture = EnsureTextureBindGroup(record.textureView != nullptr ? record.textureView : m_softDotView);
    if (pipeline == nullptr || texture == nullptr)
    {
        // Logged once per renderer, since the same failure would otherwise repeat for each trail
        // in each frame.
        if (!m_trailErrorLogged)
        {
            m_trailErrorLogged = true;
            rhi::LogErrorf("ParticleRenderer: trail pipeline%s unavailable - trails will not draw (see the backend's "
                           "shader/layout errors above)",
                           pipeline == nullptr ? "" : "'s texture bind group");
        }
        return;
    }
    render::ResolvedDraw draw;
    draw.pipeline = pipeline;
    draw.group0 = viewGroup;
    draw.group0Offset = viewOffset;
    draw.group0HasOffset = 1;
    draw.group1 = texture;
    draw.vertexBuffer0 = m_trailRing.Buffer();
    draw.vertexOffset0 = range.offset;
    draw.indexBuffer = m_trailIndices;
    draw.indexFormat = rhi::IndexFormat::Uint32;
    draw.indexCount = n;
    draw.instanceCount = 1;
    out.PushBack(draw);
}

// Turns one run of draw items into draws appended to the output. Item order is kept and only
// direct neighbours are merged, because blended results depend on drawing order. One view block is
// shared by the draws of the run.
void ParticleRenderer::Resolve(const render::RenderRecordContext& context, core::Span<const render::DrawItem> items,
                               core::Array<render::ResolvedDraw>& out)
{
    if (items.Size() == 0)
        return;
    // Stored in a member because Ensure compares it with the depth format a cached pipeline was
    // built for; it must be set before a pipeline is requested.
    m_depthFormat = context.depthFormat;
    // Counted before anything can fail, so the next frame reserves a view block for this run.
    m_viewsThisFrame += 1;
    rhi::BindGroup* viewGroup = EnsureViewBindGroup();
    if (viewGroup == nullptr)
        return;
    const render::DynamicUniformRing::Allocation slot = m_viewRing.Allocate();
    if (!slot.ok)
    {
        if (!m_viewDropLogged)
        {
            m_viewDropLogged = true;
            rhi::LogWarningf("ParticleRenderer: more particle runs this frame than view blocks reserved (%u) - "
                             "the extra runs draw from the next frame",
                             m_viewRing.SlotsPerFrame());
        }
        return;
    }
    ParticleViewBlock block;
    std::memcpy(block.viewProj, context.viewProj.Data(), sizeof(block.viewProj));
    std::memcpy(block.cameraView, context.cameraView.Data(), sizeof(block.cameraView));
    if (context.view != nullptr)
    {
        const core::Float4x4& projection = context.view->Camera().projection;
        // These entries relate view-space depth to clip z and w. Without a view they stay as the
        // block was constructed.
        block.proj22 = projection.m[2][2];
        block.proj32 = projection.m[3][2];
        block.proj23 = projection.m[2][3];
    }
    // The slot is larger than or equal to the block; clearing it first leaves zeros behind the
    // block instead of bytes from an earlier use.
    std::memset(slot.data, 0, kViewSlotBytes);
    std::memcpy(slot.data, &block, sizeof(block));

    // The billboard layout expects a group 2, so the soft dot fills it when the context has no
    // scene depth. If no group can be made, the whole run is skipped, trails included.
    rhi::BindGroup* depthGroup =
        AcquireDepthBindGroup(context.sceneDepth != nullptr ? context.sceneDepth : m_softDotView);
    if (depthGroup == nullptr)
        return;

    const uint64_t count = items.Size();
    uint64_t i = 0;
    while (i < count)
    {
        const auto* first = static_cast<const ParticleRenderData*>(items[i].data);
        if (first == nullptr)
        {
            ++i;
            continue;
        }
        if (first->isTrail)
        {
            EmitTrailDraw(context, *first, viewGroup, slot.offset, out);
            ++i;
            continue;
        }
        // Extends the batch over following billboards with the same texture and blend mode. Counts
        // of 10 and 20, then a trail, then 5 more give a draw of 30 instances, the trail, and a
        // draw of 5. The total is 64-bit so that adding counts cannot wrap.
        uint64_t end = i + 1;
        uint64_t total = first->count;
        while (end < count)
        {
            const auto* next = static_cast<const ParticleRenderData*>(items[end].data);
            if (next == nullptr || next->isTrail || next->textureView != first->textureView ||
                next->blendMode != first->blendMode)
                break;
            total += next->count;
            ++end;
        }
        const uint64_t batchBegin = i;
        // Moved on before the checks below, so a continue from here goes to the next batch instead
        // of repeating this one.
        i = end;
        if (total == 0)
            continue;
        // A frame asking for more than 32 bits of instances cannot be held anyway.
        const uint32_t batch = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(total);
        // The sum saturates at the 32-bit maximum instead of wrapping to a small number that would
        // shrink the next reservation. It is taken before the allocation, so a dropped batch
        // counts too.
        m_instancesThisFrame = m_instancesThisFrame > 0xFFFFFFFFu - batch ? 0xFFFFFFFFu : m_instancesThisFrame + batch;
        const render::DynamicUniformRing::Allocation range = m_instanceRing.AllocateRange(batch);
        // Only this batch is dropped; a later, smaller one may still fit.
        if (!range.ok)
            continue;
        auto* dst = static_cast<uint8_t*>(range.data);
        uint32_t copied = 0;
        for (uint64_t k = batchBegin; k < end; ++k)
        {
            const auto* record = static_cast<const ParticleRenderData*>(items[k].data);
            if (record->count == 0 || record->data == nullptr)
                continue;
            std::memcpy(dst + size_t(copied) * kInstanceBytes, record->data, size_t(record->count) * kInstanceBytes);
            // Advances by what was really copied. Records without data are skipped, so this can
            // end below the reserved total, and the draw uses it as its instance count to leave
            // out the unwritten tail.
            copied += record->count;
        }
        rhi::RenderPipeline* pipeline = EnsurePipeline(context.colorFormat, first->blendMode);
        rhi::BindGroup* texture =
            EnsureTextureBindGroup(first->textureView != nullptr ? first->textureView : m_softDotView);
        if (pipeline == nullptr || texture == nullptr || copied == 0)
            continue;
        render::ResolvedDraw draw;
        draw.pipeline = pipeline;
        draw.group0 = viewGroup;
        draw.group0Offset = slot.offset;
        draw.group0HasOffset = 1;
        draw.group1 = texture;
        draw.group2 = depthGroup;
        draw.vertexBuffer0 = m_instanceRing.Buffer();
        // The offset selects this batch's part of the ring, which many draws share.
        draw.vertexOffset0 = range.offset;
        draw.indexBuffer = m_quadIndices;
        draw.indexFormat = rhi::IndexFormat::Uint16;
        draw.indexCount = 6;
        draw.instanceCount = copied;
        out.PushBack(draw);
    }
}

} // namespace engine::particles
