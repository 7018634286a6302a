/*
 * Draws projected decals as blended full-screen triangles in two stages. BeginFrame empties the
 * list of kept decals and opens the uniform ring; DeclareDecals then writes one constant block per
 * textured decal, remembers its offset and texture, and adds a graph pass. When the graph executes
 * that pass, the recorded index range is read back and the depth and texture bind groups are found
 * or made. The kept list and the ring are shared by the views of a frame, so the graph has to
 * execute before the next BeginFrame. EndFrame closes the ring and lets the next Tick age retired
 * objects.
 */
#include "Foundation/Render/DecalPass.h"

#include "Foundation/Render/ExtractCtx.h"
#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/Render/SpriteRenderer.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <cmath>
#include <cstring>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

// The pipeline is built for this one format, so the colour target given to DeclareDecals has to
// have it too.
constexpr rhi::TextureFormat kDecalTargetFormat = rhi::TextureFormat::RGBA16Float;

rhi::BindGroupLayout* MakeDecalLayout(rhi::Device& device, core::Span<const rhi::BindGroupLayoutEntry> entries,
                                      core::StringView label)
{
    rhi::BindGroupLayoutDesc desc;
    desc.entries = entries;
    desc.label = label;
    rhi::BindGroupLayout* layout = nullptr;
    if (device.CreateBindGroupLayout(desc, layout) != rhi::kStatusOk)
        return nullptr;
    return layout;
}

} // namespace

// The pass's own retire queue is set up here even if a shared one is given later. Zero frames in
// flight counts as one for that queue.
DecalPass::DecalPass(rhi::Device& device_, shaders::ShaderSystem& shaders_, uint32_t framesInFlight)
    : device(&device_), shaders(&shaders_),
      uniforms(device_, framesInFlight, kSlotSize, rhi::BufferUsage::Uniform | rhi::BufferUsage::CopyDst,
               u8"decal.uniforms")
{
    ownRetire.Initialize(device, int32_t(framesInFlight ? framesInFlight : 1));
}

DecalPass::~DecalPass()
{
    Shutdown();
}

// The ring gets the same queue, so its replaced buffers and the pass's replaced objects wait
// together. Objects already in the pass's own queue stay there and are still aged by Tick.
void DecalPass::SetRetireQueue(GpuRetireQueue* queue) noexcept
{
    sharedRetire = queue;
    uniforms.SetRetireQueue(queue);
}

// Each object is stored in its member as soon as it is made, so after an early return of 1
// Shutdown still finds what exists.
int DecalPass::Initialize()
{
    // The shader reads depth as a plain float texel (no comparison): an unfilterable float texture
    // with a non-filtering sampler, which WebGPU requires of a depth texture sampled that way.
    const rhi::BindGroupLayoutEntry depthEntries[2] = {fullscreen::TextureEntry(0, true),
                                                       fullscreen::SamplerEntry(0, true)};
    // With a dynamic offset one bind group serves the whole ring, and each draw picks its decal's
    // slot by an offset instead of needing a group of its own.
    const rhi::BindGroupLayoutEntry uboEntry = [] {
        rhi::BindGroupLayoutEntry entry = rhi::BindGroupLayoutEntry::UniformBuffer(0, rhi::ShaderStage::Fragment);
        entry.hasDynamicOffset = true;
        return entry;
    }();
    const rhi::BindGroupLayoutEntry textureEntries[2] = {fullscreen::TextureEntry(0), fullscreen::SamplerEntry(0)};
    depthLayout = MakeDecalLayout(*device, {depthEntries, 2}, u8"decal.depthLayout");
    uboLayout = MakeDecalLayout(*device, {&uboEntry, 1}, u8"decal.uboLayout");
    textureLayout = MakeDecalLayout(*device, {textureEntries, 2}, u8"decal.textureLayout");
    if (!depthLayout || !uboLayout || !textureLayout)
        return 1;
    // The order here fixes the group numbers the draw loop binds: 0 depth, 1 uniforms, 2 decal
    // texture.
    rhi::BindGroupLayout* const layouts[3] = {depthLayout, uboLayout, textureLayout};
    rhi::PipelineLayoutDesc layoutDesc;
    layoutDesc.bindGroupLayouts = {layouts, 3};
    layoutDesc.label = u8"decal.layout";
    if (device->CreatePipelineLayout(layoutDesc, pipelineLayout) != rhi::kStatusOk || !pipelineLayout)
    {
        pipelineLayout = nullptr;
        return 1;
    }
    // Depth is read texel for texel: no filtering across a silhouette.
    if (device->CreateSampler(fullscreen::PointSamplerDesc(u8"decal.depthSampler"), depthSampler) != rhi::kStatusOk ||
        !depthSampler)
    {
        depthSampler = nullptr;
        return 1;
    }
    if (device->CreateSampler(fullscreen::LinearSamplerDesc(u8"decal.textureSampler"), textureSampler) !=
            rhi::kStatusOk ||
        !textureSampler)
    {
        textureSampler = nullptr;
        return 1;
    }
    pipeline = MakePipeline(1);
    if (!pipeline)
        return 1;
    // Sample count and shader version are kept beside the pipeline; DeclareDecals compares both to
    // decide on a rebuild.
    pipelineSamples = 1;
    shaderVersion = shaders->Version(u8"decal");
    return 0;
}

// BeginFrame calls this too, so an extra call with the same index in the same frame ages nothing:
// the first one has stored the index and cleared frameEnded. With one frame in flight the index
// stays 0, and the flag set by EndFrame is what lets the next frame count. A shared queue is not
// aged here.
void DecalPass::Tick(uint32_t frameIndex)
{
    if (frameIndex == lastTickFrame && !frameEnded)
        return;
    lastTickFrame = frameIndex;
    frameEnded = 0;
    ownRetire.Tick();
}

void DecalPass::BeginFrame(uint32_t frameIndex)
{
    Tick(frameIndex);
    // A failed reservation leaves the flag at 0, so it is tried again next frame.
    if (!uniformsReserved)
        uniformsReserved = uniforms.Reserve(kMaxDecalsPerFrame) ? 1 : 0;
    uniforms.BeginFrame(frameIndex);
    kept.Clear();
}

void DecalPass::EndFrame()
{
    uniforms.EndFrame();
    frameEnded = 1;
}

// Objects are destroyed at once rather than retired, so the GPU must have finished with them. The
// members are reset because the destructor calls this again after an explicit Shutdown. Objects
// handed to a shared queue stay with that queue.
void DecalPass::Shutdown()
{
    for (auto& entry : textureGroups)
        device->DestroyBindGroup(entry.value.group);
    textureGroups.Clear();
    ownRetire.Flush();
    device->DestroyBindGroup(depthGroup);
    device->DestroyBindGroup(uboGroup);
    device->DestroyRenderPipeline(pipeline);
    device->DestroySampler(depthSampler);
    device->DestroySampler(textureSampler);
    device->DestroyPipelineLayout(pipelineLayout);
    device->DestroyBindGroupLayout(depthLayout);
    device->DestroyBindGroupLayout(uboLayout);
    device->DestroyBindGroupLayout(textureLayout);
    depthGroup = uboGroup = nullptr;
    pipeline = nullptr;
    depthSampler = textureSampler = nullptr;
    pipelineLayout = nullptr;
    depthLayout = uboLayout = textureLayout = nullptr;
    depthGroupView = nullptr;
    uboGeneration = -1;
    kept.Clear();
}

// Returns null when a shader stage or the layout is unavailable or creation fails. The caller
// stores the result and retires the pipeline it replaces.
rhi::RenderPipeline* DecalPass::MakePipeline(uint32_t samples)
{
    rhi::ShaderModule* vertex = shaders->GetVariant(u8"decal", shaders::ShaderStage::Vertex, shaders::ShaderFlags::None);
    rhi::ShaderModule* pixel = shaders->GetVariant(u8"decal", shaders::ShaderStage::Pixel, shaders::ShaderFlags::None);
    if (!vertex || !pixel || !pipelineLayout)
        return nullptr;
    const rhi::ColorTargetState target = fullscreen::AlphaBlendedTarget(kDecalTargetFormat);
    rhi::RenderPipelineDesc desc;
    desc.layout = pipelineLayout;
    desc.vertex = {vertex, u8"main", rhi::ShaderStage::Vertex};
    desc.hasFragment = true;
    desc.fragment = {pixel, u8"main", rhi::ShaderStage::Fragment};
    desc.colorTargets = {&target, 1};
    desc.topology = rhi::PrimitiveTopology::TriangleList;
    desc.rasterizer = {rhi::FrontFace::Ccw, rhi::CullMode::None, rhi::FillMode::Solid, true};
    // No depth attachment: the pixel stage samples scene depth as a texture, and the triangle
    // itself is not depth-tested.
    desc.hasDepthStencil = false;
    desc.multisample = {samples, 0xFFFFFFFFu, false};
    desc.label = u8"decal";
    rhi::RenderPipeline* made = nullptr;
    if (device->CreateRenderPipeline(desc, made) != rhi::kStatusOk)
        return nullptr;
    return made;
}

rhi::BindGroup* DecalPass::EnsureUboBindGroup()
{
    rhi::Buffer* buffer = uniforms.Buffer();
    if (!buffer || !uboLayout)
        return nullptr;
    // The generation tells whether the ring has replaced its buffer since the group was made; a
    // group on the old buffer would read stale constants. The value -1 marks that there is no
    // group.
    if (uboGroup && uboGeneration == int64_t(uniforms.Generation()))
        return uboGroup;
    fullscreen::Release(*device, &Retirement(), uboGroup);
    // The binding spans one slot from the start of the buffer; the dynamic offset given at draw
    // time moves that window to the decal's block.
    const rhi::BindGroupEntry entry = rhi::BindGroupEntry::BufferEntry(buffer, 0, uniforms.SlotSize());
    uboGroup = fullscreen::CreateBindGroup(*device, uboLayout, {&entry, 1}, u8"decal.uboGroup");
    uboGeneration = uboGroup ? int64_t(uniforms.Generation()) : -1;
    return uboGroup;
}

// Runs while the graph executes. One group is cached, so views with different depth textures
// replace each other's group within a frame; the old one is retired because an earlier pass may
// already have recorded it. The generation is compared as well as the pointer, since a view
// address alone does not identify the texture behind it.
rhi::BindGroup* DecalPass::EnsureDepthBindGroup(rhi::TextureView* view, uint64_t generation)
{
    if (!view || !depthLayout || !depthSampler)
        return nullptr;
    if (depthGroup && depthGroupView == view && depthGroupGeneration == generation)
        return depthGroup;
    fullscreen::Release(*device, &Retirement(), depthGroup);
    const rhi::BindGroupEntry entries[2] = {rhi::BindGroupEntry::TextureEntry(view),
                                            rhi::BindGroupEntry::SamplerEntry(depthSampler)};
    depthGroup = fullscreen::CreateBindGroup(*device, depthLayout, {entries, 2}, u8"decal.depthGroup");
    depthGroupView = depthGroup ? view : nullptr;
    depthGroupGeneration = generation;
    return depthGroup;
}

rhi::BindGroup* DecalPass::EnsureTextureBindGroup(rhi::TextureView* view)
{
    if (!view || !textureLayout || !textureSampler)
        return nullptr;
    // The extent packs width in the high 32 bits and height in the low 32: 512 x 256 arrives as
    // 0x0000020000000100.
    const uint64_t extent = SpriteRenderer::ViewExtent(view);
    const uint32_t width = uint32_t(extent >> 32);
    const uint32_t height = uint32_t(extent);
    if (TextureGroup* found = textureGroups.Find(view))
    {
        if (found->group && found->width == width && found->height == height)
            return found->group;
        // A view object reused for a recreated texture: earlier frames may still sample through
        // the old group.
        fullscreen::Release(*device, &Retirement(), found->group);
        // Removed before the new group is made, so a failed creation leaves no entry pointing at a
        // released group.
        textureGroups.Remove(view);
    }
    const rhi::BindGroupEntry entries[2] = {rhi::BindGroupEntry::TextureEntry(view),
                                            rhi::BindGroupEntry::SamplerEntry(textureSampler)};
    rhi::BindGroup* group = fullscreen::CreateBindGroup(*device, textureLayout, {entries, 2}, u8"decal.textureGroup");
    if (!group)
        return nullptr;
    textureGroups.InsertOrAssign(view, TextureGroup{group, width, height});
    return group;
}

DecalUniformBlock DecalPass::MakeBlock(const DecalInstance& decal, const core::Float4x4& invViewProj,
                                       core::Float2 invRenderSize, bool deviceFlipsY) noexcept
{
    DecalUniformBlock block;
    block.box = decal.box;
    block.invBox = core::Inverse(decal.box);
    block.invViewProj = invViewProj;
    block.color = decal.color;
    block.invRenderSize = invRenderSize;
    // Fade angles are in radians and stored as cosines, which fall as the angle grows: a start of
    // 0 gives 1 and an end of about 1.047 (60 degrees) gives 0.5, so a smaller start angle becomes
    // the larger number.
    block.cosFadeStart = std::cos(decal.fadeStart);
    block.cosFadeEnd = std::cos(decal.fadeEnd);
    block.yFlip = deviceFlipsY ? -1.0f : 1.0f;
    return block;
}

void DecalPass::DeclareDecals(rg::RenderGraph& graph, rg::RGHandle colour, rg::RGHandle depth,
                              core::Span<const DecalInstance> decals, const core::Float4x4& viewProj, uint32_t width,
                              uint32_t height, int32_t viewportX, int32_t viewportY, uint32_t viewportWidth,
                              uint32_t viewportHeight, uint32_t sampleCount)
{
    if (width == 0 || height == 0 || decals.Size() == 0 || !uniforms.Buffer())
        return;
    const uint32_t samples = sampleCount > 1 ? sampleCount : 1;
    const uint64_t version = shaders->Version(u8"decal");
    // A failed build leaves the pipeline null, so the next declaration tries again. Views that
    // differ in sample count cause a rebuild at each switch.
    if (!pipeline || version != shaderVersion || samples != pipelineSamples)
    {
        // A view declared earlier this frame still draws with the old pipeline.
        fullscreen::Release(*device, &Retirement(), pipeline);
        pipeline = MakePipeline(samples);
        shaderVersion = version;
        pipelineSamples = samples;
    }
    if (!pipeline)
        return;

    const core::Float4x4 invViewProj = core::Inverse(viewProj);
    // Taken from the full render size, not the viewport: 1920 x 1080 gives about 0.00052 and
    // 0.00093.
    const core::Float2 invSize{1.0f / float(width), 1.0f / float(height)};
    const bool flips = device->NeedsClipSpaceYFlip();
    // Marks where this view's range starts. If one view keeps 3 decals and the next 2, their
    // ranges are first 0, count 3 and first 3, count 2.
    const uint64_t first = kept.Size();
    for (const DecalInstance& decal : decals)
    {
        if (!decal.texture)
            continue;
        const DynamicUniformRing::Allocation slot = uniforms.Allocate();
        // The ring is full, so the rest of the list is dropped; decals earlier in the list, and
        // views declared earlier, take precedence.
        if (!slot.ok)
            break;
        const DecalUniformBlock block = MakeBlock(decal, invViewProj, invSize, flips);
        std::memcpy(slot.data, &block, sizeof(block));
        kept.PushBack(KeptDecal{slot.offset, decal.texture});
    }
    const uint64_t count = kept.Size() - first;
    if (count == 0)
        return;
    rhi::BindGroup* const ubo = EnsureUboBindGroup();
    // Captured by value: a later declaration may replace the member before this pass executes, and
    // the retired pipeline stays alive for it.
    rhi::RenderPipeline* const drawn = pipeline;
    rg::RenderGraph* const graphPtr = &graph;
    graph.AddPass(u8"decal", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        // Load keeps the lit scene, which the decals blend over.
        builder.SetColorTarget(0, colour, rhi::LoadOp::Load, rhi::StoreOp::Store);
        builder.ReadTexture(depth);
        builder.SetViewport(viewportX, viewportY, viewportWidth, viewportHeight);
        builder.NeverCull();
        // Runs after DeclareDecals has returned, so it captures values and indices. Pointers into
        // the kept array would not do, because later declarations can grow and move it.
        builder.SetExecute([this, graphPtr, depth, ubo, drawn, first, count](rhi::RenderPassEncoder& encoder) {
            rhi::BindGroup* const depthBound =
                EnsureDepthBindGroup(graphPtr->GetTextureView(depth), graphPtr->GetTextureGeneration(depth));
            if (!depthBound || !ubo)
                return;
            encoder.SetPipeline(drawn);
            encoder.SetBindGroup(0, depthBound, {});
            for (uint64_t i = first; i < first + count && i < kept.Size(); ++i)
            {
                rhi::BindGroup* const textureGroup = EnsureTextureBindGroup(kept[i].texture);
                // A failed texture group skips this decal alone; the others still draw.
                if (!textureGroup)
                    continue;
                const uint32_t offset = kept[i].offset;
                encoder.SetBindGroup(1, ubo, {&offset, 1});
                encoder.SetBindGroup(2, textureGroup, {});
                encoder.Draw(3, 1, 0, 0);
            }
        });
    });
}

} // namespace foundation::render
