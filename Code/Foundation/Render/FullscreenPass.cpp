/*
 * Helpers for passes that draw a single screen-covering triangle, from layouts, samplers and
 * pipelines to the draw itself. PassLayouts holds a pass's fixed objects, EnsureFormatPipeline
 * finds or builds the pipeline for a target format, and Draw binds it with a group and a constant
 * block. Effects that reuse their last result keep a pair of textures: EnsureHistory makes them,
 * ImportHistory hands them to the graph and AdvanceHistory swaps their roles, in that order. The
 * rest keeps objects away from frames still in flight: Release defers or waits, RetireList counts
 * frames down, and FrameSlots gives out slots per frame.
 */
#include "Foundation/Render/FullscreenPass.h"

#include "Foundation/Render/GpuResources.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

namespace foundation::render::fullscreen {

namespace rg = foundation::rendergraph;

bool IsLinearStorageFormat(rhi::TextureFormat format) noexcept
{
    // Compares the enum's numeric values, so renumbering TextureFormat silently changes the
    // answers. A value that is not listed counts as unsupported.
    switch (static_cast<uint32_t>(format))
    {
    case 7:
    case 14:
    case 17:
    case 19:
    case 24:
    case 27:
    case 31:
    case 34:
    case 39:
    case 47:
    case 49:
    case 51:
    case 59:
    case 61:
    case 63:
    case 65:
    case 67:
        return true;
    default:
        return false;
    }
}

// A texture declared unfilterable may only be sampled through a non-filtering sampler, so pass the
// matching flag to SamplerEntry.
rhi::BindGroupLayoutEntry TextureEntry(uint32_t binding, bool unfilterable) noexcept
{
    rhi::BindGroupLayoutEntry entry = rhi::BindGroupLayoutEntry::SampledTexture(binding, rhi::ShaderStage::Fragment);
    entry.sampleType = unfilterable ? rhi::TextureSampleType::UnfilterableFloat : rhi::TextureSampleType::Float;
    return entry;
}

rhi::BindGroupLayoutEntry SamplerEntry(uint32_t binding, bool nonFiltering) noexcept
{
    rhi::BindGroupLayoutEntry entry = rhi::BindGroupLayoutEntry::Sampler(binding, rhi::ShaderStage::Fragment);
    entry.nonFiltering = nonFiltering;
    return entry;
}

// Also the base of LinearSamplerDesc, which changes only the filters: an edit to the addressing or
// the lod range here affects both.
rhi::SamplerDesc PointSamplerDesc(core::StringView label) noexcept
{
    rhi::SamplerDesc desc;
    desc.minFilter = desc.magFilter = rhi::FilterMode::Nearest;
    desc.mipmapFilter = rhi::MipmapFilterMode::Nearest;
    desc.addressModeU = desc.addressModeV = desc.addressModeW = rhi::AddressMode::ClampToEdge;
    desc.mipLodBias = 0.0f;
    desc.lodMinClamp = 0.0f;
    // Far above any real mip count (a 16384-wide texture has 15 levels), so the clamp never cuts a
    // chain short.
    desc.lodMaxClamp = 1000.0f;
    desc.maxAnisotropy = 1;
    desc.borderColor = rhi::BorderColor::TransparentBlack;
    desc.label = label;
    return desc;
}

rhi::SamplerDesc LinearSamplerDesc(core::StringView label) noexcept
{
    rhi::SamplerDesc desc = PointSamplerDesc(label);
    desc.minFilter = desc.magFilter = rhi::FilterMode::Linear;
    desc.mipmapFilter = rhi::MipmapFilterMode::Linear;
    return desc;
}

rhi::BindGroupLayout* CreateTextureSamplerLayout(rhi::Device& device, rhi::TextureViewDimension dimension,
                                                 core::StringView label)
{
    // Both entries carry binding 0, which works only because textures and samplers are numbered
    // separately, like t0 and s0 in HLSL.
    const rhi::BindGroupLayoutEntry entries[] = {
        rhi::BindGroupLayoutEntry::SampledTexture(0, rhi::ShaderStage::Fragment, dimension),
        rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment),
    };
    rhi::BindGroupLayoutDesc desc;
    // The description only points at the local array, which therefore has to live until the create
    // call below has returned.
    desc.entries = {entries, std::size(entries)};
    desc.label = label;
    rhi::BindGroupLayout* layout = nullptr;
    if (device.CreateBindGroupLayout(desc, layout) != rhi::kStatusOk)
        return nullptr;
    return layout;
}

rhi::PipelineLayout* CreatePipelineLayout(rhi::Device& device, rhi::BindGroupLayout* groupLayout, uint32_t pushSize,
                                          core::StringView label)
{
    rhi::BindGroupLayout* const layouts[] = {groupLayout};
    // One fragment-only range starting at offset 0, the same stage and offset that Draw writes.
    // The block size given to Draw must not exceed pushSize.
    const rhi::PushConstantRange range{rhi::ShaderStage::Fragment, 0, pushSize, kPushEmulationGroup};
    rhi::PipelineLayoutDesc desc;
    desc.bindGroupLayouts = {layouts, 1};
    desc.pushConstantRanges = {&range, 1};
    desc.label = label;
    rhi::PipelineLayout* layout = nullptr;
    if (device.CreatePipelineLayout(desc, layout) != rhi::kStatusOk)
        return nullptr;
    return layout;
}

rhi::ColorTargetState OpaqueTarget(rhi::TextureFormat format) noexcept
{
    rhi::ColorTargetState target;
    target.format = format;
    target.blendEnable = false;
    target.writeMask = rhi::ColorWriteMask::All;
    return target;
}

// Expects colour that is not premultiplied. The alpha factor is One so that coverage builds up:
// with additive blending, 0.5 over 0.5 gives 0.5 + 0.5 x 0.5 = 0.75, where SrcAlpha would give
// only 0.5.
rhi::ColorTargetState AlphaBlendedTarget(rhi::TextureFormat format) noexcept
{
    rhi::ColorTargetState target;
    target.format = format;
    target.blendEnable = true;
    target.srcColor = rhi::BlendFactor::SrcAlpha;
    target.dstColor = rhi::BlendFactor::OneMinusSrcAlpha;
    target.srcAlpha = rhi::BlendFactor::One;
    target.dstAlpha = rhi::BlendFactor::OneMinusSrcAlpha;
    target.writeMask = rhi::ColorWriteMask::All;
    return target;
}

rhi::RenderPipeline* CreatePipeline(rhi::Device& device, shaders::ShaderSystem& shaders, rhi::PipelineLayout* layout,
                                    core::StringView name, core::Span<const rhi::ColorTargetState> targets)
{
    // One name serves as vertex shader, pixel shader and label, for shaders that keep both stages
    // under the same name.
    return CreatePipeline(device, shaders, layout, name, name, targets, name);
}

rhi::RenderPipeline* CreatePipeline(rhi::Device& device, shaders::ShaderSystem& shaders, rhi::PipelineLayout* layout,
                                    core::StringView vertexName, core::StringView pixelName,
                                    core::Span<const rhi::ColorTargetState> targets, core::StringView label)
{
    rhi::ShaderModule* vertex = shaders.GetVariant(vertexName, shaders::ShaderStage::Vertex, shaders::ShaderFlags::None);
    rhi::ShaderModule* pixel = shaders.GetVariant(pixelName, shaders::ShaderStage::Pixel, shaders::ShaderFlags::None);
    // A missing layout or shader variant gives null, which Draw accepts by drawing nothing.
    if (!layout || !vertex || !pixel)
        return nullptr;
    rhi::RenderPipelineDesc desc;
    desc.layout = layout;
    desc.vertex = {vertex, u8"main", rhi::ShaderStage::Vertex};
    desc.hasFragment = true;
    desc.fragment = {pixel, u8"main", rhi::ShaderStage::Fragment};
    desc.colorTargets = targets;
    desc.topology = rhi::PrimitiveTopology::TriangleList;
    desc.rasterizer.fillMode = rhi::FillMode::Solid;
    // Without culling, the winding of the triangle that the vertex shader produces does not
    // matter.
    desc.rasterizer.cullMode = rhi::CullMode::None;
    desc.rasterizer.frontFace = rhi::FrontFace::Ccw;
    desc.rasterizer.depthClip = true;
    // These pipelines fit only passes without a depth attachment and with one sample per pixel.
    desc.hasDepthStencil = false;
    desc.multisample = {1, 0xFFFFFFFFu, false};
    desc.cache = nullptr;
    desc.label = label;
    rhi::RenderPipeline* pipeline = nullptr;
    if (device.CreateRenderPipeline(desc, pipeline) != rhi::kStatusOk)
        return nullptr;
    return pipeline;
}

// Returns the cached pipeline when both format and shader version match. Otherwise it rebuilds one
// entry, chosen in this order: the outdated entry of the same format, the first empty one, then
// entry 0.
rhi::RenderPipeline* EnsureFormatPipeline(rhi::Device& device, shaders::ShaderSystem& shaders, GpuRetireQueue* queue,
                                          rhi::PipelineLayout* layout, core::StringView name,
                                          core::Span<FormatPipeline> cache, rhi::TextureFormat format)
{
    if (cache.Size() == 0 || !layout)
        return nullptr;
    const uint64_t version = shaders.Version(name);
    // The size itself, one past the last index, means that no entry has been chosen yet.
    uint64_t chosen = cache.Size();
    for (uint64_t i = 0; i < cache.Size(); ++i)
        if (cache[i].pipeline && cache[i].format == format)
        {
            if (cache[i].version == version)
                return cache[i].pipeline;
            chosen = i;
            break;
        }
    if (chosen == cache.Size())
    {
        // A full cache always gives up entry 0. With two entries holding formats A and B, asking
        // for C replaces A, and asking for A again replaces C, so the cache should have room for
        // each format used in turn.
        chosen = 0;
        for (uint64_t i = 0; i < cache.Size(); ++i)
            if (!cache[i].pipeline)
            {
                chosen = i;
                break;
            }
    }
    // Tested before anything is released: if a shader cannot be had right now, this call returns
    // null but the cached pipeline stays in its entry.
    if (!shaders.GetVariant(name, shaders::ShaderStage::Vertex, shaders::ShaderFlags::None) ||
        !shaders.GetVariant(name, shaders::ShaderStage::Pixel, shaders::ShaderFlags::None))
        return nullptr;
    FormatPipeline& entry = cache[chosen];
    // A frame in flight may still be using the old pipeline, hence Release and not a direct
    // destroy.
    Release(device, queue, entry.pipeline);
    // Emptied first, so that a failed creation leaves a free entry and not an old format with no
    // pipeline.
    entry = FormatPipeline{};
    const rhi::ColorTargetState target = OpaqueTarget(format);
    entry.pipeline = CreatePipeline(device, shaders, layout, name, {&target, 1});
    if (!entry.pipeline)
        return nullptr;
    entry.format = format;
    // The version was read before the build. If the shader changes in between, the stored number
    // is already out of date and the next call rebuilds.
    entry.version = version;
    return entry.pipeline;
}

// Destroys at once, without a queue or a wait, so the GPU must have finished with these pipelines.
// The entries are reset and can be filled again.
void DestroyFormatPipelines(rhi::Device& device, core::Span<FormatPipeline> cache)
{
    for (FormatPipeline& entry : cache)
    {
        device.DestroyRenderPipeline(entry.pipeline);
        entry = FormatPipeline{};
    }
}

// Builds the group layout first because the pipeline layout refers to it. A failure returns at
// once and leaves what was made so far in the members, for Destroy to hand back.
bool PassLayouts::Create(rhi::Device& device, core::Span<const rhi::BindGroupLayoutEntry> entries, uint32_t pushSize,
                         core::StringView label, const rhi::SamplerDesc& samplerDesc)
{
    rhi::BindGroupLayoutDesc layoutDesc;
    layoutDesc.entries = entries;
    layoutDesc.label = label;
    if (device.CreateBindGroupLayout(layoutDesc, groupLayout) != rhi::kStatusOk || !groupLayout)
        return false;
    pipelineLayout = CreatePipelineLayout(device, groupLayout, pushSize, label);
    if (!pipelineLayout)
        return false;
    return device.CreateSampler(samplerDesc, sampler) == rhi::kStatusOk && sampler;
}

void PassLayouts::Destroy(rhi::Device& device)
{
    // The pipeline layout goes before the group layout it was created from. The members are nulled
    // afterwards so that no stale pointer remains.
    device.DestroyPipelineLayout(pipelineLayout);
    device.DestroySampler(sampler);
    device.DestroyBindGroupLayout(groupLayout);
    pipelineLayout = nullptr;
    sampler = nullptr;
    groupLayout = nullptr;
}

rhi::BindGroup* CreateBindGroup(rhi::Device& device, rhi::BindGroupLayout* layout,
                                core::Span<const rhi::BindGroupEntry> entries, core::StringView label)
{
    // A pass whose layouts could not be created ends up here with null and gets a null group,
    // which Draw skips.
    if (!layout)
        return nullptr;
    rhi::BindGroupDesc desc;
    desc.layout = layout;
    desc.entries = entries;
    desc.label = label;
    rhi::BindGroup* group = nullptr;
    if (device.CreateBindGroup(desc, group) != rhi::kStatusOk)
        return nullptr;
    return group;
}

void Draw(rhi::RenderPassEncoder& encoder, rhi::RenderPipeline* pipeline, rhi::BindGroup* group, const void* block,
          uint32_t size)
{
    // Skipping the draw leaves the target as the pass's load operation made it.
    if (!pipeline || !group)
        return;
    encoder.SetPipeline(pipeline);
    encoder.SetBindGroup(0, group, {});
    encoder.SetPushConstants(rhi::ShaderStage::Fragment, 0, size, block);
    // Three vertices and no vertex buffer: the vertex shader has to work out the triangle's
    // corners from the vertex index.
    encoder.Draw(3, 1, 0, 0);
}

rhi::TextureView* SampledView(const rg::RenderGraph& graph, rg::RGHandle handle) noexcept
{
    // A shader samples one aspect at a time, so a texture with depth and stencil needs its
    // depth-only view. Where the graph has none, the ordinary view is used.
    rhi::TextureView* depthOnly = graph.GetDepthOnlyTextureView(handle);
    return depthOnly ? depthOnly : graph.GetTextureView(handle);
}

// Condenses several shader versions into one number to compare. As long as versions only rise, the
// sum changes whenever one does: 3 and 5 give 8, and a reload of the first gives 9.
uint64_t ShaderVersionSum(const shaders::ShaderSystem& shaders, core::Span<const core::StringView> names) noexcept
{
    uint64_t sum = 0;
    for (const core::StringView name : names)
        sum += shaders.Version(name);
    return sum;
}

namespace {

// Takes the pointer by reference and nulls it on both paths, so the caller cannot use or release
// the object twice.
template <typename T, typename DestroyFn>
void ReleaseObject(rhi::Device& device, GpuRetireQueue* queue, T*& object, DestroyFn destroy)
{
    if (!object)
        return;
    if (queue)
    {
        // From here on the queue is responsible for destroying the object.
        queue->Retire(object);
        object = nullptr;
        return;
    }
    // No queue to wait in: a frame in flight may still use the object.
    device.WaitIdle();
    (device.*destroy)(object);
    object = nullptr;
}

} // namespace

// The four overloads differ only in the destroy function they pass on, which has to match the
// object's type because it is what runs when there is no queue.
void Release(rhi::Device& device, GpuRetireQueue* queue, rhi::RenderPipeline*& pipeline)
{
    ReleaseObject(device, queue, pipeline, &rhi::Device::DestroyRenderPipeline);
}
void Release(rhi::Device& device, GpuRetireQueue* queue, rhi::BindGroup*& group)
{
    ReleaseObject(device, queue, group, &rhi::Device::DestroyBindGroup);
}
void Release(rhi::Device& device, GpuRetireQueue* queue, rhi::TextureView*& view)
{
    ReleaseObject(device, queue, view, &rhi::Device::DestroyTextureView);
}
void Release(rhi::Device& device, GpuRetireQueue* queue, rhi::Texture*& texture)
{
    ReleaseObject(device, queue, texture, &rhi::Device::DestroyTexture);
}

void DestroyHistory(rhi::Device& device, GpuRetireQueue* queue, ViewHistory& history)
{
    for (uint32_t i = 0; i < 2; ++i)
    {
        // Each view is released before the texture it looks into.
        Release(device, queue, history.views[i]);
        Release(device, queue, history.textures[i]);
        history.states[i] = 0;
    }
    // Clearing the size along with the textures makes the next EnsureHistory call create a new
    // pair.
    history.width = history.height = 0;
    history.valid = false;
}

bool EnsureHistory(rhi::Device& device, GpuRetireQueue* queue, ViewHistory& history, const HistoryFormat& format,
                   uint32_t width, uint32_t height)
{
    // At an unchanged size the textures, their contents and the valid flag all survive. A change
    // of width or height discards both textures.
    if (history.textures[0] && history.width == width && history.height == height)
        return true;
    DestroyHistory(device, queue, history);
    for (uint32_t i = 0; i < 2; ++i)
    {
        rhi::TextureDesc desc;
        desc.dimension = rhi::TextureDimension::D2;
        desc.format = format.format;
        desc.width = width;
        desc.height = height;
        // Each texture is drawn to in one frame and sampled in the next, so both need both usages.
        desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::RenderTarget;
        desc.label = format.label;
        rhi::TextureViewDesc viewDesc;
        viewDesc.format = format.format;
        if (device.CreateTexture(desc, history.textures[i]) != rhi::kStatusOk || !history.textures[i] ||
            device.CreateTextureView(history.textures[i], viewDesc, history.views[i]) != rhi::kStatusOk ||
            !history.views[i])
        {
            // Nothing made here was ever used by a frame: destroy at once.
            for (uint32_t k = 0; k <= i; ++k)
            {
                device.DestroyTextureView(history.views[k]);
                device.DestroyTexture(history.textures[k]);
                history.views[k] = nullptr;
                history.textures[k] = nullptr;
            }
            // Back to the empty state, so a later call tries the creation again.
            history.width = history.height = 0;
            history.valid = false;
            return false;
        }
        // ImportHistory reports this value to the graph as the texture's present state, so a new
        // texture must not inherit the one left by its predecessor.
        history.states[i] = 0;
    }
    history.width = width;
    history.height = height;
    history.current = 0;
    // New textures hold nothing meaningful. The flag stays false until AdvanceHistory reports a
    // finished frame.
    history.valid = false;
    return true;
}

// Drops only the claim that the contents are usable; the textures stay allocated. A slot out of
// range is ignored.
void InvalidateHistory(ViewHistory (&histories)[kHistorySlots], uint32_t slot) noexcept
{
    if (HistorySlotValid(slot))
        histories[slot].valid = false;
}

HistoryHandles ImportHistory(rg::RenderGraph& graph, ViewHistory& history, core::StringView previousName,
                             core::StringView currentName)
{
    HistoryHandles handles;
    // The two textures take turns: with current at 0 the previous frame is in 1, and the other way
    // round.
    const uint32_t prev = history.current ^ 1u;
    handles.previous = graph.ImportTarget(previousName, history.textures[prev], history.views[prev],
                                          rhi::ResourceState::ShaderRead,
                                          static_cast<rhi::ResourceState>(history.states[prev]));
    // Recorded before the graph has run, on the understanding that it will leave the texture in
    // the state requested above. The next import starts from this value.
    history.states[prev] = static_cast<uint32_t>(rhi::ResourceState::ShaderRead);
    const uint32_t cur = history.current;
    handles.current = graph.ImportTarget(currentName, history.textures[cur], history.views[cur],
                                         rhi::ResourceState::RenderTarget,
                                         static_cast<rhi::ResourceState>(history.states[cur]));
    history.states[cur] = static_cast<uint32_t>(rhi::ResourceState::RenderTarget);
    // Reads 0.0 after a new allocation or InvalidateHistory, when the previous texture must not be
    // used.
    handles.historyValid = history.valid ? 1.0f : 0.0f;
    return handles;
}

// Call once per frame, after ImportHistory. If this frame wrote texture 0, current becomes 1, so
// the next frame reads 0 and writes 1; a second call in the same frame would undo the swap.
void AdvanceHistory(ViewHistory& history) noexcept
{
    history.current ^= 1u;
    history.valid = true;
}

// Destroys the old group immediately, so the slot must belong to a frame the GPU has finished. The
// parameter is only set to null here: the new group is the return value, and the caller has to
// store it.
rhi::BindGroup* RemakeSlotGroup(rhi::Device& device, rhi::BindGroup*& group, rhi::BindGroupLayout* layout,
                                core::Span<const rhi::BindGroupEntry> entries, core::StringView label)
{
    device.DestroyBindGroup(group);
    group = nullptr;
    rhi::BindGroupDesc desc;
    desc.layout = layout;
    desc.entries = entries;
    desc.label = label;
    rhi::BindGroup* made = nullptr;
    if (device.CreateBindGroup(desc, made) != rhi::kStatusOk || !made)
        return nullptr;
    return made;
}

uint32_t ClaimSlot(core::Span<uint64_t> stamps, uint64_t stamp, uint32_t formula, uint32_t frameIndex,
                   uint32_t framesInFlight) noexcept
{
    // Every slot of one residue belongs to the frames of that index modulo frames in flight, so
    // any of them is free of the GPU; only this frame's own declarations can collide.
    const uint32_t count = uint32_t(stamps.Size());
    // The caller's preferred slot is taken if it exists and does not yet carry this frame's stamp.
    if (formula < count && stamps[formula] != stamp)
    {
        stamps[formula] = stamp;
        return formula;
    }
    // Steps through the slots of this frame's residue only. With 12 slots, 3 frames in flight and
    // frame index 7, it tries 1, 4, 7 and 10.
    for (uint32_t slot = frameIndex % framesInFlight; slot < count; slot += framesInFlight)
        if (stamps[slot] != stamp)
        {
            stamps[slot] = stamp;
            return slot;
        }
    // The slot count is never a valid index and tells the caller that nothing was free.
    return count;
}

void FrameSlots::BeginFrame(uint64_t frameCounter) noexcept
{
    // Repeated calls with the same counter do nothing, so slots already taken in this frame stay
    // taken.
    if (frameCounter == m_lastCounter)
        return;
    m_lastCounter = frameCounter;
    // A new stamp frees the slots at once, since none of them carries it yet; the array needs no
    // clearing.
    ++m_stamp;
    // Marks that no frame index has been seen, so the first Take does not raise the stamp a second
    // time.
    m_lastFrameIndex = ~0u;
}

uint32_t FrameSlots::Take(uint32_t formula, uint32_t frameIndex) noexcept
{
    // A caller that never calls BeginFrame still gets a new frame whenever its frame index moves.
    if (frameIndex != m_lastFrameIndex)
    {
        // Frame indices 0, 0, 1 without BeginFrame raise the stamp only at the third call: the
        // first has no earlier index to compare with, and the second repeats it.
        if (m_lastFrameIndex != ~0u)
            ++m_stamp;
        m_lastFrameIndex = frameIndex;
    }
    const uint32_t slot = ClaimSlot({m_stamps, m_count}, m_stamp, formula, frameIndex, m_framesInFlight);
    return slot < m_count ? slot : formula;
}

// Takes over the group and destroys it after m_delay ticks. Null is ignored, so callers need not
// test for it.
void RetireList::Retire(rhi::BindGroup* group)
{
    if (group)
        m_entries.PushBack(Retired{group, m_delay});
}

void RetireList::Tick(rhi::Device& device, uint64_t frame)
{
    // Counts each frame once however many callers tick; a second count would destroy groups too
    // early.
    if (frame == m_lastFrame)
        return;
    m_lastFrame = frame;
    uint64_t kept = 0;
    for (uint64_t i = 0; i < m_entries.Size(); ++i)
    {
        // A copy, because survivors are moved forward within the same array. kept never passes i,
        // so no unread entry is overwritten.
        Retired entry = m_entries[i];
        // With a delay of 3, two ticks lower the count to 1 and the third destroys the group.
        if (entry.framesLeft <= 1)
        {
            device.DestroyBindGroup(entry.group);
            continue;
        }
        --entry.framesLeft;
        m_entries[kept++] = entry;
    }
    m_entries.Resize(kept);
}

// Ignores the remaining delays, so the GPU must be done with the groups before this is called.
void RetireList::DestroyAll(rhi::Device& device)
{
    for (Retired& entry : m_entries)
        device.DestroyBindGroup(entry.group);
    m_entries.Clear();
}

} // namespace foundation::render::fullscreen
