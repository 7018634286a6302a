/*
 * Keeps reflection probes in two cube array textures and describes the active ones to shaders
 * through a per-frame record buffer. After Initialize, a frame starts with BeginFrame, then Assign
 * gives each probe a lasting slot, packs its record and queues a capture if its cube is missing or
 * stale, and Upload copies the records out. Captured faces are blitted into mip 0 of the second
 * array and filtered from there into the smaller mips, so DeclareBlit has to come before
 * DeclarePrefilter for a slot. MarkCaptured ends the request; until then the slot stays pending
 * and is queued again each frame that its probe is assigned.
 */
#include "Foundation/Render/ReflectionProbeSystem.h"

#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <cstring>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

constexpr core::StringView kProbeBlitShader = u8"probe_blit";
constexpr core::StringView kProbePrefilterShader = u8"probe_prefilter";
// Both version sums, in Initialize and in BeginFrame, are taken over this list, so a shader added
// to the pipelines must be added here too or its reload goes unnoticed.
constexpr core::StringView kProbeShaders[] = {kProbeBlitShader, kProbePrefilterShader};
constexpr rhi::TextureFormat kProbeFormat = rhi::TextureFormat::RGBA16Float;
constexpr uint32_t kProbeShaderRead = uint32_t(rhi::ResourceState::ShaderRead);

// Copies the bytes because reading a float through an integer pointer breaks the aliasing rules.
// Equal values with different bits, such as 0.0 and -0.0, give different results.
uint32_t FloatBits(float value) noexcept
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

rhi::TextureDesc ProbeArrayDesc(uint32_t mips, rhi::TextureUsage usage, core::StringView label)
{
    rhi::TextureDesc desc;
    desc.format = kProbeFormat;
    desc.width = desc.height = ReflectionProbeSystem::kFaceSize;
    desc.arrayLayers = ReflectionProbeSystem::kLayerCount;
    desc.mipLevels = mips;
    desc.usage = usage;
    desc.label = label;
    return desc;
}

// The view starts at mip 0 whatever the caller asks for; only the number of mips and the layer
// range vary. Blit views take one layer, prefilter source views six, and the two sampling views
// all layers.
rhi::TextureViewDesc ProbeViewDesc(rhi::TextureViewDimension dimension, uint32_t mips, uint32_t baseLayer,
                                   uint32_t layers)
{
    rhi::TextureViewDesc desc;
    desc.dimension = dimension;
    desc.baseMipLevel = 0;
    desc.mipLevelCount = mips;
    desc.baseArrayLayer = baseLayer;
    desc.arrayLayerCount = layers;
    return desc;
}

} // namespace

// The frame count is clamped to 1..kMaxFramesInFlight: zero would break the modulo in BeginFrame,
// and a larger value would index past the per-frame buffers.
ReflectionProbeSystem::ReflectionProbeSystem(rhi::Device& device, shaders::ShaderSystem& shaders,
                                             uint32_t framesInFlight)
    : m_device(&device), m_shaders(&shaders),
      m_framesInFlight(framesInFlight == 0 ? 1 : (framesInFlight > kMaxFramesInFlight ? kMaxFramesInFlight : framesInFlight)),
      m_captures(core::DefaultAllocator()), m_sceneRanges(core::DefaultAllocator())
{
}

ReflectionProbeSystem::~ReflectionProbeSystem()
{
    // The owner idles the device and flushes its queue before it destroys the system.
    m_retireQueue = nullptr;
    // With the queue pointer cleared, the deferred releases in here fall through to immediate
    // destruction.
    DestroyResources();
}

// Takes the pointer by reference and nulls it, so a second release of the same member does nothing
// and the creation code sees it as absent.
template <typename T>
void ReflectionProbeSystem::Release(T*& object, bool deferred)
{
    if (!object)
        return;
    // A deferred request still destroys at once when there is no queue, or when the queue has no
    // device.
    if (deferred && m_retireQueue && m_retireQueue->Device())
        m_retireQueue->Retire(object);
    else
        DestroyGpuObject(*m_device, object);
    object = nullptr;
}

// Returns 0 on success and 1 at the first failure. Each step skips an object that already exists,
// so a repeated call picks up where the failed one stopped. The texture arrays and pipelines are
// left to EnsureArrays.
int32_t ReflectionProbeSystem::Initialize()
{
    for (uint32_t i = 0; i < m_framesInFlight; ++i)
    {
        if (m_probeBuffers[i])
            continue;
        // One CPU-writable buffer per frame in flight lets Upload write this frame's records while
        // the GPU may still read those of an earlier one.
        rhi::BufferDesc desc;
        desc.size = kRecordBytes;
        desc.usage = rhi::BufferUsage::StorageRead;
        desc.memory = rhi::MemoryLocation::CpuToGpu;
        desc.label = u8"probes.meta";
        if (m_device->CreateBuffer(desc, m_probeBuffers[i]) != rhi::kStatusOk || !m_probeBuffers[i])
            return 1;
    }
    if (!m_sampler)
    {
        rhi::SamplerDesc desc = fullscreen::LinearSamplerDesc(u8"probes.sampler");
        desc.addressModeU = desc.addressModeV = desc.addressModeW = rhi::AddressMode::ClampToEdge;
        desc.lodMinClamp = 0.0f;
        // The high upper clamp leaves the whole mip chain reachable, which matters because the
        // rougher results live in the smaller mips.
        desc.lodMaxClamp = 1000.0f;
        desc.maxAnisotropy = 1;
        if (m_device->CreateSampler(desc, m_sampler) != rhi::kStatusOk || !m_sampler)
            return 1;
    }
    // The view dimension named here must match the views bound later: BlitGroup binds a 2D array
    // view and PrefilterGroup a cube array view.
    if (!m_blitGroupLayout &&
        !(m_blitGroupLayout = fullscreen::CreateTextureSamplerLayout(*m_device, rhi::TextureViewDimension::D2Array, u8"probes.blit")))
        return 1;
    if (!m_blitLayout)
    {
        rhi::PipelineLayoutDesc desc;
        desc.bindGroupLayouts = {&m_blitGroupLayout, 1};
        desc.label = u8"probes.blit";
        if (m_device->CreatePipelineLayout(desc, m_blitLayout) != rhi::kStatusOk || !m_blitLayout)
            return 1;
    }
    if (!m_prefilterGroupLayout &&
        !(m_prefilterGroupLayout =
              fullscreen::CreateTextureSamplerLayout(*m_device, rhi::TextureViewDimension::CubeArray, u8"probes.prefilter")))
        return 1;
    if (!m_prefilterLayout &&
        !(m_prefilterLayout = fullscreen::CreatePipelineLayout(*m_device, m_prefilterGroupLayout,
                                                               sizeof(ProbePrefilterPush), u8"probes.prefilter")))
        return 1;
    // This is the baseline for BeginFrame, which rebuilds the pipelines once the sum differs from
    // it.
    m_shaderVersionSum = fullscreen::ShaderVersionSum(*m_shaders, {kProbeShaders, std::size(kProbeShaders)});
    return 0;
}

// Creates the textures, views and pipelines on first need. The pipelines are made last, so having
// both means that everything before them exists as well.
bool ReflectionProbeSystem::EnsureArrays()
{
    if (m_blitPipeline && m_prefilterPipeline)
        return true;
    // Missing layouts return before the failure flag is set, so a call made ahead of Initialize
    // does not block later ones.
    if (m_arraysFailed || !m_blitLayout || !m_prefilterLayout)
        return false;
    // Tried once: a failure here stays a failure until the system is made again.
    m_arraysFailed = true;
    using Usage = rhi::TextureUsage;
    // A single mip is enough, because captures are only ever read here at full face size, by the
    // blit.
    if (!m_captured &&
        (m_device->CreateTexture(ProbeArrayDesc(1, Usage::CopySrc | Usage::Sampled | Usage::RenderTarget,
                                                u8"probes.captured"),
                                 m_captured) != rhi::kStatusOk ||
         !m_captured))
        return false;
    if (!m_capturedView &&
        (m_device->CreateTextureView(m_captured, ProbeViewDesc(rhi::TextureViewDimension::CubeArray, 1, 0, kLayerCount),
                                     m_capturedView) != rhi::kStatusOk ||
         !m_capturedView))
        return false;
    // Needs both Sampled and RenderTarget, since the prefilter passes read its mip 0 while drawing
    // into its other mips.
    if (!m_prefiltered &&
        (m_device->CreateTexture(ProbeArrayDesc(kMipCount, Usage::CopyDst | Usage::Sampled | Usage::RenderTarget,
                                                u8"probes.prefilter"),
                                 m_prefiltered) != rhi::kStatusOk ||
         !m_prefiltered))
        return false;
    if (!m_prefilteredView &&
        (m_device->CreateTextureView(m_prefiltered,
                                     ProbeViewDesc(rhi::TextureViewDimension::CubeArray, kMipCount, 0, kLayerCount),
                                     m_prefilteredView) != rhi::kStatusOk ||
         !m_prefilteredView))
        return false;
    if (!CreatePipelines())
        return false;
    // The flag was raised before the first creation call, so each early return above leaves it set
    // and only this path clears it.
    m_arraysFailed = false;
    return true;
}

// Both pipelines use the blit shader, so a change to it concerns both and they are rebuilt as a
// pair. Their target format has to equal that of the prefiltered array they draw into. Returns
// true only when both exist.
bool ReflectionProbeSystem::CreatePipelines()
{
    const rhi::ColorTargetState target = fullscreen::OpaqueTarget(kProbeFormat);
    m_blitPipeline = fullscreen::CreatePipeline(*m_device, *m_shaders, m_blitLayout, kProbeBlitShader,
                                                kProbeBlitShader, {&target, 1}, u8"probes.blit");
    m_prefilterPipeline = fullscreen::CreatePipeline(*m_device, *m_shaders, m_prefilterLayout, kProbeBlitShader,
                                                     kProbePrefilterShader, {&target, 1}, u8"probes.prefilter");
    return m_blitPipeline && m_prefilterPipeline;
}

void ReflectionProbeSystem::DestroyPipelines(bool deferred)
{
    Release(m_blitPipeline, deferred);
    Release(m_prefilterPipeline, deferred);
}

void ReflectionProbeSystem::BeginFrame()
{
    // A sum that changes before the arrays exist is not stored, so the difference is still there
    // on the first BeginFrame after they are made, and the pipelines are then rebuilt once.
    const uint64_t sum = fullscreen::ShaderVersionSum(*m_shaders, {kProbeShaders, std::size(kProbeShaders)});
    if (sum != m_shaderVersionSum && m_blitLayout && m_prefilterLayout && m_prefiltered)
    {
        // Passes of frames in flight may still draw with the old ones.
        DestroyPipelines(true);
        CreatePipelines();
        // Stored even if the rebuild failed, so the same shader versions are not tried again here
        // every frame.
        m_shaderVersionSum = sum;
    }
    // Only per-frame lists are reset. Slots keep their capturePending flag, from which Assign
    // fills the capture list again.
    m_activeCount = 0;
    m_captures.Clear();
    m_sceneRanges.Clear();
    // The decrement comes before Assign reads the counter, so a starting value of 3 forces
    // captures in two frames: it reads 2, then 1, then 0.
    if (m_warmupFrames > 0)
        --m_warmupFrames;
    // Advanced before the expiry test below. With two frames in flight, a probe last seen in frame
    // 10 still holds its slot in frame 13, as 3 is not above 3, and loses it at the start of frame
    // 14.
    ++m_frame;
    m_bufferIndex = (m_bufferIndex + 1) % m_framesInFlight;
    // A probe unseen for longer than any frame in flight could still sample gives its slot back.
    for (uint32_t s = 0; s < kMaxProbes; ++s)
        if (m_slots[s].used && m_frame - m_slots[s].lastSeen > uint64_t(m_framesInFlight) + 1)
            FreeSlot(s);
}

void ReflectionProbeSystem::FreeSlot(uint32_t slot)
{
    // Zeroed, so the next probe in it is captured before its records point at the layers.
    m_slots[slot] = Slot{};
}

// Frees a scene's slots at once instead of waiting for them to expire. Assign files probes given
// without a scene under serial 0, so passing 0 frees those.
void ReflectionProbeSystem::ReleaseScene(uint64_t sceneSerial)
{
    for (uint32_t s = 0; s < kMaxProbes; ++s)
        if (m_slots[s].used && m_slots[s].sceneSerial == sceneSerial)
            FreeSlot(s);
}

// Finds the slot owned by this scene and probe, or claims the first unused one, and stamps it with
// the current frame so that BeginFrame does not expire it. Returns kNoSlot when neither exists.
uint32_t ReflectionProbeSystem::SlotFor(uint64_t sceneSerial, uint64_t probeId)
{
    uint32_t free = kNoSlot;
    for (uint32_t s = 0; s < kMaxProbes; ++s)
    {
        if (m_slots[s].used && m_slots[s].sceneSerial == sceneSerial && m_slots[s].probeId == probeId)
        {
            m_slots[s].lastSeen = m_frame;
            return s;
        }
        // The free slot is only remembered here, because the probe's own slot may lie further on;
        // claiming early would give one probe two slots.
        if (!m_slots[s].used && free == kNoSlot)
            free = s;
    }
    if (free == kNoSlot)
        return kNoSlot;
    m_slots[free] = Slot{};
    m_slots[free].used = 1;
    m_slots[free].sceneSerial = sceneSerial;
    m_slots[free].probeId = probeId;
    m_slots[free].lastSeen = m_frame;
    return free;
}

// Hashes the exact bits of position and extents, then folds in the resolution, so even a tiny move
// counts as a change. Intensity, blend distance, priority and parallax are left out: changing them
// updates the record without a new capture.
uint64_t ReflectionProbeSystem::TransformSignature(const ReflectionProbe& probe) noexcept
{
    const float words[] = {probe.position.x,    probe.position.y,    probe.position.z,
                           probe.halfExtents.x, probe.halfExtents.y, probe.halfExtents.z};
    uint64_t hash = 0xcbf29ce484222325ull;
    for (float word : words)
    {
        hash ^= uint64_t(FloatBits(word));
        hash *= 0x100000001b3ull;
    }
    return hash ^ uint64_t(probe.resolution);
}

// Appends the scene's probes to the frame's records and returns the total over all scenes so far,
// not this scene's share; RangeFor gives the share.
uint32_t ReflectionProbeSystem::Assign(const ExtractedScene* scene, core::Span<const ReflectionProbe> probes)
{
    // A scene is added once per frame. A second call with the same pointer changes nothing, even
    // if the probes passed differ.
    for (const SceneRange& range : m_sceneRanges)
        if (range.scene == scene)
            return m_activeCount;
    // The probe arrays and their pipelines come with the first probe.
    if (probes.Size() != 0 && !EnsureArrays())
        return m_activeCount;
    // Ranges lie end to end. If one scene adds three probes and the next adds two, they become
    // first 0, count 3 and first 3, count 2.
    SceneRange range{scene, m_activeCount, 0};
    const uint64_t serial = scene ? scene->SceneSerial() : 0;
    for (uint64_t i = 0; i < probes.Size() && m_activeCount < kMaxProbes; ++i)
    {
        const ReflectionProbe& probe = probes[i];
        // The slot says where the cube lives and stays the same across frames, while the record
        // index is packed anew each frame, so the two generally differ.
        const uint32_t slot = SlotFor(serial, probe.entity);
        // Without a slot the probe gets no record this frame, and the records stay free of gaps
        // because the count has not moved.
        if (slot == kNoSlot)
            continue;
        GpuProbeRecord& record = m_gpuProbes[m_activeCount];
        record.position = probe.position;
        record.intensity = probe.intensity;
        record.boxMin = {probe.position.x - probe.halfExtents.x, probe.position.y - probe.halfExtents.y,
                         probe.position.z - probe.halfExtents.z};
        record.blendDistance = probe.blendDistance;
        record.boxMax = {probe.position.x + probe.halfExtents.x, probe.position.y + probe.halfExtents.y,
                         probe.position.z + probe.halfExtents.z};
        record.slot = float(slot);
        record.mipCount = float(kMipCount);
        record.priority = float(probe.priority);
        record.parallax = probe.parallax ? 1.0f : 0.0f;
        record.reserved = 0.0f;

        Slot& state = m_slots[slot];
        const uint64_t signature = TransformSignature(probe);
        // A recapture is due when the slot holds no finished cube, the transform moved, the
        // probe's update is 1, which asks for it every frame, or warm-up is still running.
        const bool changed = state.captured == 0 || state.signature != signature || probe.update == 1 ||
                             m_warmupFrames != 0;
        if (changed)
            state.capturePending = 1;
        // Storing the new signature makes the probe look unchanged next frame. If it moves in
        // frame 5 and is not captured, frame 6 finds equal signatures and only the sticky
        // capturePending flag keeps the request alive.
        state.signature = signature;
        if (state.capturePending)
        {
            // Two records can share a slot when the same entity appears twice in the list, and the
            // cube should still be captured only once.
            bool queued = false;
            for (const CaptureTask& task : m_captures)
                if (task.slot == slot)
                {
                    queued = true;
                    break;
                }
            if (!queued)
                m_captures.PushBack(CaptureTask{slot, probe.position, scene});
        }
        ++m_activeCount;
    }
    range.count = m_activeCount - range.first;
    // Stored even when the count is 0, so an empty scene is also recognised by the check at the
    // top.
    m_sceneRanges.PushBack(range);
    return m_activeCount;
}

// Packs the first record into the low 32 bits and the count into the high 32: first 3 and count 2
// give 0x200000003. An unknown scene gives 0, which reads as an empty range.
uint64_t ReflectionProbeSystem::RangeFor(const ExtractedScene* scene) const noexcept
{
    for (const SceneRange& range : m_sceneRanges)
        if (range.scene == scene)
            return uint64_t(range.first) | (uint64_t(range.count) << 32);
    return 0;
}

// Has to follow the last Assign of the frame, since records added later would not reach the
// buffer. With no active probes the old contents stay, so readers must go by the range count.
void ReflectionProbeSystem::Upload()
{
    rhi::Buffer* buffer = ProbeBuffer();
    if (!buffer || m_activeCount == 0)
        return;
    void* mapped = buffer->Map();
    if (!mapped)
        return;
    std::memcpy(mapped, m_gpuProbes, m_activeCount * sizeof(GpuProbeRecord));
    buffer->Unmap();
}

// Returns without setting the flag while the arrays do not exist yet, so it can be called every
// frame until the first probe brings them.
void ReflectionProbeSystem::InitLayouts(rhi::CommandEncoder& encoder)
{
    if (m_layoutsInitialised || !m_captured || !m_prefiltered)
        return;
    // A transition from Undefined lets the driver drop the contents, so it may happen only once
    // and before the arrays hold anything worth keeping.
    encoder.TransitionTexture(m_captured, rhi::ResourceState::Undefined, rhi::ResourceState::ShaderRead);
    encoder.TransitionTexture(m_prefiltered, rhi::ResourceState::Undefined, rhi::ResourceState::ShaderRead);
    m_capturedState = kProbeShaderRead;
    m_prefilteredState = kProbeShaderRead;
    m_layoutsInitialised = 1;
}

// Returns an empty handle when the arrays cannot be made. The tracked state moves to ShaderRead on
// import, before the graph has run, and the next import starts from it.
rg::RGHandle ReflectionProbeSystem::ImportCaptured(rg::RenderGraph& graph)
{
    if (!EnsureArrays())
        return rg::RGHandle{};
    const rg::RGHandle handle = graph.ImportTarget(u8"probes.captured", m_captured, m_capturedView,
                                                   rhi::ResourceState::ShaderRead,
                                                   rhi::ResourceState(m_capturedState));
    m_capturedState = kProbeShaderRead;
    return handle;
}

rg::RGHandle ReflectionProbeSystem::ImportPrefiltered(rg::RenderGraph& graph)
{
    if (!EnsureArrays())
        return rg::RGHandle{};
    const rg::RGHandle handle = graph.ImportTarget(u8"probes.prefilter", m_prefiltered, m_prefilteredView,
                                                   rhi::ResourceState::ShaderRead,
                                                   rhi::ResourceState(m_prefilteredState));
    m_prefilteredState = kProbeShaderRead;
    return handle;
}

// Builds the group for one captured layer on first use and caches it. The layer must be below
// kLayerCount, which the slot check in DeclareBlit ensures.
rhi::BindGroup* ReflectionProbeSystem::BlitGroup(uint32_t layer)
{
    if (m_blitGroups[layer])
        return m_blitGroups[layer];
    if (!m_captured || !m_sampler || !m_blitGroupLayout)
        return nullptr;
    // A failed creation resets the entry to null, so the next call tries again instead of using a
    // half-made object.
    if (!m_blitViews[layer] &&
        m_device->CreateTextureView(m_captured, ProbeViewDesc(rhi::TextureViewDimension::D2Array, 1, layer, 1),
                                    m_blitViews[layer]) != rhi::kStatusOk)
        m_blitViews[layer] = nullptr;
    if (!m_blitViews[layer])
        return nullptr;
    const rhi::BindGroupEntry entries[] = {rhi::BindGroupEntry::TextureEntry(m_blitViews[layer]),
                                           rhi::BindGroupEntry::SamplerEntry(m_sampler)};
    rhi::BindGroupDesc desc;
    desc.layout = m_blitGroupLayout;
    desc.entries = {entries, std::size(entries)};
    desc.label = u8"probes.blit";
    if (m_device->CreateBindGroup(desc, m_blitGroups[layer]) != rhi::kStatusOk)
        m_blitGroups[layer] = nullptr;
    return m_blitGroups[layer];
}

// Caches one group per slot, whose source is the slot's six faces seen as a single cube.
rhi::BindGroup* ReflectionProbeSystem::PrefilterGroup(uint32_t slot)
{
    if (m_prefilterGroups[slot])
        return m_prefilterGroups[slot];
    if (!m_prefiltered || !m_sampler || !m_prefilterGroupLayout)
        return nullptr;
    // The view is limited to mip 0 because the same texture's higher mips are the render targets
    // of these passes, and a subresource must not be sampled and drawn into at once.
    if (!m_prefilterViews[slot] &&
        m_device->CreateTextureView(m_prefiltered,
                                    ProbeViewDesc(rhi::TextureViewDimension::CubeArray, 1, LayerBase(slot), 6),
                                    m_prefilterViews[slot]) != rhi::kStatusOk)
        m_prefilterViews[slot] = nullptr;
    if (!m_prefilterViews[slot])
        return nullptr;
    const rhi::BindGroupEntry entries[] = {rhi::BindGroupEntry::TextureEntry(m_prefilterViews[slot]),
                                           rhi::BindGroupEntry::SamplerEntry(m_sampler)};
    rhi::BindGroupDesc desc;
    desc.layout = m_prefilterGroupLayout;
    desc.entries = {entries, std::size(entries)};
    desc.label = u8"probes.prefilter";
    if (m_device->CreateBindGroup(desc, m_prefilterGroups[slot]) != rhi::kStatusOk)
        m_prefilterGroups[slot] = nullptr;
    return m_prefilterGroups[slot];
}

// Declares six passes, one per face, each copying a captured layer to the same layer in mip 0 of
// the prefiltered array.
void ReflectionProbeSystem::DeclareBlit(rg::RenderGraph& graph, rg::RGHandle captured, rg::RGHandle prefiltered,
                                        uint32_t slot)
{
    if (!m_blitPipeline || slot >= kMaxProbes)
        return;
    const rhi::ClearColor black{0.0f, 0.0f, 0.0f, 1.0f};
    for (uint32_t face = 0; face < 6; ++face)
    {
        const uint32_t layer = LayerBase(slot) + face;
        rhi::BindGroup* group = BlitGroup(layer);
        // Only the face without a group is skipped; the others are still declared.
        if (!group)
            continue;
        rhi::RenderPipeline* pipeline = m_blitPipeline;
        graph.AddPass(u8"probes.blit", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
            builder.ReadTexture(captured);
            builder.SetColorTarget(0, prefiltered, rhi::LoadOp::Clear, rhi::StoreOp::Store, black,
                                   rg::RGSubresourceRange{0, 1, layer, 1});
            builder.SetViewport(0, 0, kFaceSize, kFaceSize);
            // The array keeps its contents across frames, so the pass must run even if nothing
            // else in this graph reads the result.
            builder.NeverCull();
            // No push block: the blit is a plain copy.
            builder.SetExecute([pipeline, group](rhi::RenderPassEncoder& encoder) {
                encoder.SetPipeline(pipeline);
                encoder.SetBindGroup(0, group, {});
                // No vertex buffer is bound, so the vertex stage has to derive the three corners
                // from the vertex index.
                encoder.Draw(3, 1, 0, 0);
            });
        });
    }
}

// Roughness rises by a quarter per mip: mip 1 gives 0.25, mip 2 gives 0.5 and mip 4 reaches 1.0.
ProbePrefilterPush ReflectionProbeSystem::MakePrefilterPush(uint32_t face, uint32_t mip) noexcept
{
    ProbePrefilterPush push;
    push.face = face;
    push.roughness = float(mip) * 0.25f;
    return push;
}

// Each level is filtered straight from mip 0 rather than from the level above it, so mip 0 must
// already hold the blitted faces, while the order among the levels does not matter.
void ReflectionProbeSystem::DeclarePrefilter(rg::RenderGraph& graph, rg::RGHandle prefiltered, uint32_t slot)
{
    if (!m_prefilterPipeline || slot >= kMaxProbes)
        return;
    rhi::BindGroup* group = PrefilterGroup(slot);
    if (!group)
        return;
    rhi::RenderPipeline* pipeline = m_prefilterPipeline;
    const rhi::ClearColor black{0.0f, 0.0f, 0.0f, 1.0f};
    for (uint32_t mip = 1; mip < kMipCount; ++mip)
        for (uint32_t face = 0; face < 6; ++face)
        {
            const ProbePrefilterPush push = MakePrefilterPush(face, mip);
            graph.AddPass(u8"probes.prefilter", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
                // The read range names mip 0 alone; declaring the whole texture would overlap the
                // mip written by the same pass.
                builder.ReadTexture(prefiltered, rg::RGSubresourceRange{0, 1, LayerBase(slot), 6});
                builder.SetColorTarget(0, prefiltered, rhi::LoadOp::Clear, rhi::StoreOp::Store, black,
                                       rg::RGSubresourceRange{mip, 1, LayerBase(slot) + face, 1});
                // The viewport halves with each mip to match the size of the level being drawn.
                builder.SetViewport(0, 0, kFaceSize >> mip, kFaceSize >> mip);
                builder.NeverCull();
                // Pipeline, group and push data are captured by value, because the recording runs
                // after these locals are gone.
                builder.SetExecute([pipeline, group, push](rhi::RenderPassEncoder& encoder) {
                    fullscreen::Draw(encoder, pipeline, group, &push, sizeof(push));
                });
            });
        }
}

// Call it once the capture is really on its way, as it drops the pending request. A probe that
// updates every frame is marked pending again by the next Assign.
void ReflectionProbeSystem::MarkCaptured(uint32_t slot)
{
    if (slot >= kMaxProbes)
        return;
    m_slots[slot].captured = 1;
    m_slots[slot].capturePending = 0;
}

// Releases users before what they use: bind groups, then views, then the textures and the sampler.
// Every pointer ends up null, so a repeated call finds nothing to destroy.
void ReflectionProbeSystem::DestroyResources()
{
    for (uint32_t i = 0; i < kLayerCount; ++i)
    {
        Release(m_blitGroups[i], true);
        Release(m_blitViews[i], true);
    }
    for (uint32_t i = 0; i < kMaxProbes; ++i)
    {
        Release(m_prefilterGroups[i], true);
        Release(m_prefilterViews[i], true);
    }
    DestroyPipelines(true);
    // Layouts are not read by recorded work, so they go at once.
    if (m_blitLayout)
        m_device->DestroyPipelineLayout(m_blitLayout);
    if (m_prefilterLayout)
        m_device->DestroyPipelineLayout(m_prefilterLayout);
    if (m_blitGroupLayout)
        m_device->DestroyBindGroupLayout(m_blitGroupLayout);
    if (m_prefilterGroupLayout)
        m_device->DestroyBindGroupLayout(m_prefilterGroupLayout);
    m_blitLayout = m_prefilterLayout = nullptr;
    m_blitGroupLayout = m_prefilterGroupLayout = nullptr;
    Release(m_capturedView, true);
    Release(m_captured, true);
    Release(m_prefilteredView, true);
    Release(m_prefiltered, true);
    for (rhi::Buffer*& buffer : m_probeBuffers)
        Release(buffer, true);
    Release(m_sampler, true);
    // Newly made textures would start in the Undefined state again, so InitLayouts has to run for
    // them as well.
    m_layoutsInitialised = 0;
    m_capturedState = m_prefilteredState = 0;
}

} // namespace foundation::render
