/*
 * Turns sprite records from a draw list into instanced draws. PrepareFrame sizes and opens the
 * instance and view rings, Resolve can then run several times, and FinishFrame closes them. A
 * Resolve call writes the view block if it changed, cuts the items into runs, copies a run's
 * records into the instance ring and appends a ResolvedDraw with the cached pipeline and bind
 * groups. The Ensure methods build what the caches lack and return null on failure, and the
 * affected sprites are then left out. Initialize has to come first, because without its layouts
 * those methods return null.
 */
#include "Foundation/Render/SpriteRenderer.h"

#include "Foundation/Render/FullscreenPass.h"

#include "Foundation/Rhi/Device.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <cstring>

namespace foundation::render {

namespace {

constexpr core::StringView kSpriteShader = u8"sprite";
constexpr core::StringView kSpriteEncodeShader = u8"sprite_encode";

// Looks at the format the view samples with: the view's own, or the texture's when the view leaves
// it Undefined. A plain unorm view of an sRGB texture therefore counts as not sRGB.
bool IsSrgbTexture(const rhi::TextureView* view) noexcept
{
    if (view == nullptr)
        return false;
    rhi::TextureFormat format = view->desc.format;
    if (format == rhi::TextureFormat::Undefined && view->texture != nullptr)
        format = view->texture->desc.format;
    switch (format)
    {
    case rhi::TextureFormat::RGBA8UnormSrgb:
    case rhi::TextureFormat::BGRA8UnormSrgb:
    case rhi::TextureFormat::BC1RGBAUnormSrgb:
    case rhi::TextureFormat::BC2RGBAUnormSrgb:
    case rhi::TextureFormat::BC3RGBAUnormSrgb:
    case rhi::TextureFormat::BC7RGBAUnormSrgb:
    case rhi::TextureFormat::ASTC4x4UnormSrgb:
    case rhi::TextureFormat::ASTC5x5UnormSrgb:
    case rhi::TextureFormat::ASTC6x6UnormSrgb:
    case rhi::TextureFormat::ASTC8x8UnormSrgb:
        return true;
    default:
        return false;
    }
}

// Takes the device's destroy method as a member pointer, so one helper serves the different object
// kinds. The null check and the reset let Shutdown run twice.
template <typename T>
void SpriteDestroyIfSet(T*& object, void (rhi::Device::*destroy)(T*&), rhi::Device& device)
{
    if (object != nullptr)
        (device.*destroy)(object);
    object = nullptr;
}

void SpriteCopy(float* out, const float* in, uint32_t count) noexcept
{
    std::memcpy(out, in, count * sizeof(float));
}

} // namespace

// An instance slot is exactly one 96-byte record, so a range from that ring can be filled and
// bound as a plain array. View slots take 256 bytes for a 144-byte block, as graphics APIs ask for
// aligned uniform offsets and 256 meets the common limit.
SpriteRenderer::SpriteRenderer(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight)
    : m_device(device),
      m_shaders(shaders),
      m_instances(device, framesInFlight == 0 ? 1 : framesInFlight, kInstanceBytes,
                  rhi::BufferUsage::Vertex | rhi::BufferUsage::CopyDst, u8"sprite.instances"),
      m_viewRing(device, framesInFlight == 0 ? 1 : framesInFlight, kViewSlotBytes,
                 rhi::BufferUsage::Uniform | rhi::BufferUsage::CopyDst, u8"sprite.view")
{
}

SpriteRenderer::~SpriteRenderer()
{
    Shutdown();
    m_instances.Release();
    m_viewRing.Release();
    m_pipelines.Destroy();
    m_textureGroups.Destroy();
}

void SpriteRenderer::SetRetireQueue(GpuRetireQueue* queue) noexcept
{
    m_retireQueue = queue;
    m_instances.SetRetireQueue(queue);
    m_viewRing.SetRetireQueue(queue);
}

int32_t SpriteRenderer::Initialize()
{
    rhi::BindGroupLayoutEntry viewEntry = rhi::BindGroupLayoutEntry::UniformBuffer(0, rhi::ShaderStage::Vertex);
    // One view group covers the ring, and the offset given with a draw selects the block, so a new
    // view needs no new group.
    viewEntry.hasDynamicOffset = true;
    rhi::BindGroupLayoutDesc viewDesc;
    viewDesc.entries = core::Span<const rhi::BindGroupLayoutEntry>(&viewEntry, 1);
    if (m_device.CreateBindGroupLayout(viewDesc, m_viewLayout) != rhi::kStatusOk || m_viewLayout == nullptr)
        return 1;

    const rhi::BindGroupLayoutEntry textureEntries[] = {
        rhi::BindGroupLayoutEntry::SampledTexture(0, rhi::ShaderStage::Fragment, rhi::TextureViewDimension::D2),
        rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment),
    };
    rhi::BindGroupLayoutDesc textureDesc;
    textureDesc.entries = core::Span<const rhi::BindGroupLayoutEntry>(textureEntries, 2);
    if (m_device.CreateBindGroupLayout(textureDesc, m_textureLayout) != rhi::kStatusOk || m_textureLayout == nullptr)
        return 1;

    // The order fixes the group numbers: view is group 0 and texture is group 1, as Resolve fills
    // them in.
    rhi::BindGroupLayout* const groups[] = {m_viewLayout, m_textureLayout};
    rhi::PipelineLayoutDesc layoutDesc;
    layoutDesc.bindGroupLayouts = core::Span<rhi::BindGroupLayout* const>(groups, 2);
    if (m_device.CreatePipelineLayout(layoutDesc, m_pipelineLayout) != rhi::kStatusOk || m_pipelineLayout == nullptr)
        return 1;

    rhi::SamplerDesc sampler;
    sampler.minFilter = sampler.magFilter = rhi::FilterMode::Linear;
    sampler.mipmapFilter = rhi::MipmapFilterMode::Linear;
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = rhi::AddressMode::ClampToEdge;
    sampler.lodMaxClamp = 1000.0f;
    sampler.maxAnisotropy = 1;
    sampler.label = u8"sprite.sampler";
    if (m_device.CreateSampler(sampler, m_sampler) != rhi::kStatusOk || m_sampler == nullptr)
        return 1;

    rhi::BufferDesc indexDesc;
    indexDesc.size = 12;
    indexDesc.usage = rhi::BufferUsage::Index;
    indexDesc.memory = rhi::MemoryLocation::CpuToGpu;
    indexDesc.label = u8"sprite.indices";
    if (m_device.CreateBuffer(indexDesc, m_indices) != rhi::kStatusOk || m_indices == nullptr)
        return 1;
    void* mapped = m_indices->Map();
    if (mapped == nullptr)
        return 1;
    // Counting straight up hands the vertex shader the values 0 to 5, two triangles with no shared
    // vertices.
    const uint16_t indices[6] = {0, 1, 2, 3, 4, 5};
    std::memcpy(mapped, indices, sizeof(indices));
    m_indices->FlushRange(0, sizeof(indices));
    m_indices->Unmap();
    return 0;
}

// Does not wait for the GPU. Groups and pipelines go before the layouts they were made with, and
// the cleared pointers keep a second call from destroying anything again.
void SpriteRenderer::Shutdown()
{
    for (auto& entry : m_textureGroups)
        SpriteDestroyIfSet(entry.value.group, &rhi::Device::DestroyBindGroup, m_device);
    m_textureGroups.Clear();
    SpriteDestroyIfSet(m_viewGroup, &rhi::Device::DestroyBindGroup, m_device);
    m_viewGroupGeneration = 0xFFFFFFFFu;
    for (PipelineEntry& entry : m_pipelines)
        SpriteDestroyIfSet(entry.pipeline, &rhi::Device::DestroyRenderPipeline, m_device);
    m_pipelines.Clear();
    SpriteDestroyIfSet(m_indices, &rhi::Device::DestroyBuffer, m_device);
    SpriteDestroyIfSet(m_sampler, &rhi::Device::DestroySampler, m_device);
    SpriteDestroyIfSet(m_pipelineLayout, &rhi::Device::DestroyPipelineLayout, m_device);
    SpriteDestroyIfSet(m_viewLayout, &rhi::Device::DestroyBindGroupLayout, m_device);
    SpriteDestroyIfSet(m_textureLayout, &rhi::Device::DestroyBindGroupLayout, m_device);
}

core::Span<const uint16_t> SpriteRenderer::SupportedCategories() const
{
    return core::Span<const uint16_t>(kCats, 1);
}

void SpriteRenderer::PrepareFrame(uint32_t drawCount, uint32_t frameIndex)
{
    // Every Resolve call takes at least one item, so the draw count bounds the view blocks a
    // frame can need even when every sprite is a run of its own.
    m_instances.Reserve(drawCount > 1 ? drawCount : 1);
    // Three draws reserve 8 blocks, twenty reserve 20. Both Reserve calls come before BeginFrame,
    // so the sizes are settled before the frame's first allocation.
    m_viewRing.Reserve(drawCount > kMinViewSlots ? drawCount : kMinViewSlots);
    m_instances.BeginFrame(frameIndex);
    m_viewRing.BeginFrame(frameIndex);
    // The stored offset belongs to a block of an earlier frame, so the first Resolve has to write
    // a fresh one even for an unchanged camera.
    m_viewWritten = 0;
}

void SpriteRenderer::FinishFrame()
{
    m_instances.EndFrame();
    m_viewRing.EndFrame();
    m_viewWritten = 0;
}

// The empty braces zero the filler floats, which would otherwise carry leftover bytes to the GPU.
// The orientation travels as a float since the whole record is read as float attributes; its
// values 0 to 3 convert exactly.
SpriteInstance SpriteRenderer::MakeInstance(const SpriteRenderData& sprite) noexcept
{
    SpriteInstance instance{};
    SpriteCopy(instance.position, &sprite.boundsCenter.x, 3);
    SpriteCopy(instance.size, &sprite.size.x, 2);
    instance.orientation = static_cast<float>(sprite.orientation);
    SpriteCopy(instance.tint, &sprite.tint.x, 4);
    SpriteCopy(instance.uvRect, &sprite.uvRect.x, 4);
    SpriteCopy(instance.rightAxis, &sprite.rightAxis.x, 3);
    SpriteCopy(instance.upAxis, &sprite.upAxis.x, 3);
    return instance;
}

// A 1024 x 512 texture seen from mip 2 gives 256 and 128, packed as 256 << 32 | 128. Sides are at
// least 1, so 0 can stand for a missing view or texture.
uint64_t SpriteRenderer::ViewExtent(const rhi::TextureView* view) noexcept
{
    if (view == nullptr || view->texture == nullptr)
        return 0;
    const uint32_t mip = view->desc.baseMipLevel;
    // Shifting a 32-bit value by 32 or more is undefined in C++, so such a mip level takes the 0
    // branch and ends up as 1.
    uint32_t width = mip < 32 ? view->texture->desc.width >> mip : 0;
    uint32_t height = mip < 32 ? view->texture->desc.height >> mip : 0;
    width = width == 0 ? 1 : width;
    height = height == 0 ? 1 : height;
    return (uint64_t(width) << 32) | height;
}

void SpriteRenderer::RetireGroup(rhi::BindGroup*& group)
{
    if (group == nullptr)
        return;
    if (m_retireQueue != nullptr)
    {
        m_retireQueue->Retire(group);
        group = nullptr;
        return;
    }
    m_device.WaitIdle();
    m_device.DestroyBindGroup(group);
    group = nullptr;
}

// The ring's generation number tells whether its buffer is still the one the group was made for; a
// group for an older buffer would point draws at the wrong memory.
rhi::BindGroup* SpriteRenderer::EnsureViewBindGroup()
{
    if (m_viewGroup != nullptr && m_viewGroupGeneration == m_viewRing.Generation())
        return m_viewGroup;
    // Frames in flight may still bind the old group over the ring's previous buffer.
    RetireGroup(m_viewGroup);
    // Reset before the early returns, so a failure leaves no group and the next call tries again.
    m_viewGroupGeneration = 0xFFFFFFFFu;
    if (m_viewRing.Buffer() == nullptr || m_viewLayout == nullptr)
        return nullptr;
    const rhi::BindGroupEntry entry = rhi::BindGroupEntry::BufferEntry(m_viewRing.Buffer(), 0, kViewSlotBytes);
    rhi::BindGroupDesc desc;
    desc.layout = m_viewLayout;
    desc.entries = core::Span<const rhi::BindGroupEntry>(&entry, 1);
    desc.label = u8"sprite.view";
    rhi::BindGroup* group = nullptr;
    if (m_device.CreateBindGroup(desc, group) != rhi::kStatusOk || group == nullptr)
        return nullptr;
    m_viewGroup = group;
    m_viewGroupGeneration = m_viewRing.Generation();
    return m_viewGroup;
}

// Searches the entries by colour format, depth format, blend mode and pixel stage. The depth
// format comes from m_depthFormat and not from an argument, so Resolve has to set it first.
rhi::RenderPipeline* SpriteRenderer::EnsurePipeline(rhi::TextureFormat format, bool additive, bool encodeTexels)
{
    const uint8_t additiveFlag = additive ? 1 : 0;
    const uint8_t encodeFlag = encodeTexels ? 1 : 0;
    PipelineEntry* entry = nullptr;
    for (PipelineEntry& candidate : m_pipelines)
        if (candidate.colorFormat == format && candidate.depthFormat == m_depthFormat &&
            candidate.additive == additiveFlag && candidate.encodeTexels == encodeFlag)
        {
            entry = &candidate;
            break;
        }
    if (entry == nullptr)
    {
        // Added before the pipeline exists. If creation fails the entry stays with a null
        // pipeline, and the next call finds it and retries rather than adding another. The pointer
        // into the array holds because nothing is appended later in this call.
        m_pipelines.PushBack(PipelineEntry{nullptr, format, additiveFlag, 0, m_depthFormat, encodeFlag});
        entry = &m_pipelines[m_pipelines.Size() - 1];
    }
    const core::StringView pixelShader = encodeTexels ? kSpriteEncodeShader : kSpriteShader;
    const uint64_t version = m_shaders.Version(kSpriteShader) + (encodeTexels ? m_shaders.Version(kSpriteEncodeShader) : 0);
    if (entry->pipeline != nullptr && entry->shaderVersion == version)
        return entry->pipeline;
    SpriteDestroyIfSet(entry->pipeline, &rhi::Device::DestroyRenderPipeline, m_device);
    if (m_pipelineLayout == nullptr)
        return nullptr;

    rhi::ShaderModule* vertex = m_shaders.GetVariant(kSpriteShader, shaders::ShaderStage::Vertex, shaders::ShaderFlags::None);
    rhi::ShaderModule* pixel = m_shaders.GetVariant(pixelShader, shaders::ShaderStage::Pixel, shaders::ShaderFlags::None);
    if (vertex == nullptr || pixel == nullptr)
        return nullptr;

    // Attributes are cut every 16 bytes regardless of the struct's fields. Location 0 holds the
    // position and size x, location 1 holds size y, the orientation and two zeros; tint, uvRect
    // and the two axes follow at 32, 48, 64 and 80. Moving a field in SpriteInstance changes what
    // the shader reads.
    rhi::VertexAttribute attributes[6];
    for (uint32_t i = 0; i < 6; ++i)
        attributes[i] = rhi::VertexAttribute{rhi::VertexFormat::Float32x4, i * 16, i};
    rhi::VertexBufferLayout instanceLayout;
    instanceLayout.arrayStride = kInstanceBytes;
    instanceLayout.stepMode = rhi::VertexStepMode::Instance;
    instanceLayout.attributes = core::Span<const rhi::VertexAttribute>(attributes, 6);

    using F = rhi::BlendFactor;
    rhi::ColorTargetState target;
    target.format = format;
    target.writeMask = rhi::ColorWriteMask::All;
    target.blendEnable = true;
    target.srcColor = F::SrcAlpha;
    // Source 0.8 with alpha 0.5 over 0.4 gives 0.8 * 0.5 + 0.4 * 0.5 = 0.6 when blended and 0.4 +
    // 0.4 = 0.8 when additive.
    target.dstColor = additive ? F::One : F::OneMinusSrcAlpha;
    target.colorOp = rhi::BlendOperation::Add;
    target.srcAlpha = F::One;
    target.dstAlpha = additive ? F::One : F::OneMinusSrcAlpha;
    target.alphaOp = rhi::BlendOperation::Add;

    rhi::RenderPipelineDesc desc;
    desc.layout = m_pipelineLayout;
    desc.vertex = {vertex, u8"main", rhi::ShaderStage::Vertex};
    desc.vertexBuffers = core::Span<const rhi::VertexBufferLayout>(&instanceLayout, 1);
    desc.hasFragment = true;
    desc.fragment = {pixel, u8"main", rhi::ShaderStage::Fragment};
    desc.colorTargets = core::Span<const rhi::ColorTargetState>(&target, 1);
    desc.topology = rhi::PrimitiveTopology::TriangleList;
    desc.rasterizer = {rhi::FrontFace::Ccw, rhi::CullMode::None, rhi::FillMode::Solid, true};
    desc.hasDepthStencil = m_depthFormat != rhi::TextureFormat::Undefined;
    rhi::DepthStencilState& depth = desc.depthStencil;
    depth.format = m_depthFormat;
    depth.depthTest = true;
    depth.depthWrite = false;
    // Greater depth is nearer, so a sprite shows where it is in front of or level with the opaque
    // scene.
    depth.depthCompare = rhi::CompareFunction::GreaterEqual;
    depth.stencilEnable = false;
    const rhi::StencilFaceState face{rhi::CompareFunction::Always, rhi::StencilOperation::Keep,
                                     rhi::StencilOperation::Keep, rhi::StencilOperation::Keep};
    depth.stencilFront = face;
    depth.stencilBack = face;
    desc.multisample = {1, 0xFFFFFFFFu, false};
    desc.label = additive ? core::StringView(u8"sprite.additive") : core::StringView(u8"sprite.alpha");

    rhi::RenderPipeline* pipeline = nullptr;
    if (m_device.CreateRenderPipeline(desc, pipeline) != rhi::kStatusOk || pipeline == nullptr)
        return nullptr;
    entry->pipeline = pipeline;
    entry->shaderVersion = version;
    return pipeline;
}

rhi::BindGroup* SpriteRenderer::EnsureTextureBindGroup(rhi::TextureView* view)
{
    if (view == nullptr || m_textureLayout == nullptr || m_sampler == nullptr)
        return nullptr;
    const uint64_t extent = ViewExtent(view);
    if (TextureGroup* found = m_textureGroups.Find(view))
    {
        if (found->extent == extent && found->group != nullptr)
            return found->group;
        // A view object reused for a recreated texture: earlier frames may still sample through
        // the old group.
        RetireGroup(found->group);
        // Removed before the new group is made, so a refusal by the device leaves no entry behind.
        m_textureGroups.Remove(view);
    }
    const rhi::BindGroupEntry entries[] = {rhi::BindGroupEntry::TextureEntry(view),
                                           rhi::BindGroupEntry::SamplerEntry(m_sampler)};
    rhi::BindGroupDesc desc;
    desc.layout = m_textureLayout;
    desc.entries = core::Span<const rhi::BindGroupEntry>(entries, 2);
    desc.label = u8"sprite.texture";
    rhi::BindGroup* group = nullptr;
    if (m_device.CreateBindGroup(desc, group) != rhi::kStatusOk || group == nullptr)
        return nullptr;
    m_textureGroups.InsertOrAssign(view, TextureGroup{group, extent});
    return group;
}

// Appends draws in item order and merges neighbours only, since blending depends on the order:
// textures A, A, B, A become three draws of 2, 1 and 1 instances.
void SpriteRenderer::Resolve(const RenderRecordContext& context, core::Span<const DrawItem> items,
                             core::Array<ResolvedDraw>& out)
{
    m_depthFormat = context.depthFormat;
    rhi::BindGroup* viewGroup = EnsureViewBindGroup();
    if (viewGroup == nullptr)
        return;

    // Zeroed so that the reserved floats compare equal in the memcmp below.
    SpriteViewBlock block{};
    std::memcpy(block.viewProj, context.viewProj.Data(), sizeof(block.viewProj));
    std::memcpy(block.cameraView, context.cameraView.Data(), sizeof(block.cameraView));
    // A target that stores display-encoded colour has no tonemap after it to encode for it.
    const bool displayTarget = !fullscreen::IsLinearStorageFormat(context.colorFormat);
    block.encodeSrgb = displayTarget ? 1.0f : 0.0f;
    if (m_viewWritten == 0 || std::memcmp(&block, &m_lastView, sizeof(block)) != 0)
    {
        const DynamicUniformRing::Allocation slot = m_viewRing.Allocate();
        if (!slot.ok)
            return;
        std::memcpy(slot.data, &block, sizeof(block));
        m_viewOffset = slot.offset;
        m_lastView = block;
        m_viewWritten = 1;
    }

    const uint64_t count = items.Size();
    uint64_t i = 0;
    while (i < count)
    {
        const auto* first = static_cast<const SpriteRenderData*>(items[i].data);
        uint64_t end = i + 1;
        if (first == nullptr)
        {
            i = end;
            continue;
        }
        while (end < count)
        {
            const auto* next = static_cast<const SpriteRenderData*>(items[end].data);
            // A null record ends the run as well, which lets the copy loop below dereference
            // without a check.
            if (next == nullptr || next->texture != first->texture || next->additive != first->additive)
                break;
            ++end;
        }
        const uint32_t runLength = static_cast<uint32_t>(end - i);
        const DynamicUniformRing::Allocation range = m_instances.AllocateRange(runLength);
        if (range.ok)
        {
            auto* records = static_cast<SpriteInstance*>(range.data);
            for (uint64_t k = i; k < end; ++k)
                records[k - i] = MakeInstance(*static_cast<const SpriteRenderData*>(items[k].data));
            // Sampling an sRGB texture yields linear colour, which has to be encoded again for a
            // target that stores display values; other textures use the plain shader.
            rhi::RenderPipeline* pipeline =
                EnsurePipeline(context.colorFormat, first->additive != 0, displayTarget && IsSrgbTexture(first->texture));
            rhi::BindGroup* textureGroup = EnsureTextureBindGroup(first->texture);
            // The records are already in the ring here; without a pipeline or group they stay
            // unused and no draw is added.
            if (pipeline != nullptr && textureGroup != nullptr)
            {
                ResolvedDraw draw;
                draw.pipeline = pipeline;
                draw.group0 = viewGroup;
                draw.group0Offset = m_viewOffset;
                draw.group0HasOffset = 1;
                draw.group1 = textureGroup;
                draw.vertexBuffer0 = m_instances.Buffer();
                // The byte offset moves the buffer's start to this run, so instance 0 is its first
                // record.
                draw.vertexOffset0 = range.offset;
                draw.indexBuffer = m_indices;
                draw.indexOffset = 0;
                draw.indexFormat = rhi::IndexFormat::Uint16;
                draw.indexCount = 6;
                draw.instanceCount = runLength;
                out.PushBack(draw);
            }
        }
        i = end;
    }
}

} // namespace foundation::render
