/*
 * Turns batches of vector drawing into GPU draws. BeginFrame rewinds a frame slot's cursors,
 * Prepare copies a batch into that slot's mapped buffers and answers with a slice, and Render
 * turns the slice's commands into pipeline, stencil, scissor and draw calls inside a render pass.
 * The commands and texture lists of the prepared batches are shared by the whole frame, so a slice
 * is good until the next BeginFrame. Textures and bind groups are cached per image and, once
 * replaced, wait in a retire list until the frames that may use them are over. Pipelines for
 * common cases are built by Initialize, those for other blend modes and stencil clipping on first
 * use.
 */
#include "Foundation/VgRenderer/VGRenderer.h"

#include "Foundation/Core/Log.h"
#include "Foundation/Image/ImageData.h"
#include "Foundation/Texture/FormatUtils.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace foundation::vg::renderer {

namespace {

constexpr core::StringView kLogCategory = u8"VG";
// The range a bind group exposes. Blocks of successive batches lie kUniformSlotBytes apart, and
// the dynamic offset given at draw time moves this window to the right one.
constexpr uint32_t kUniformBlockBytes = sizeof(VGUniformBlock);
// The uniform buffer of a slot stops doubling here (1 MiB of blocks).
constexpr uint32_t kMaxUniformSlots = 4096;

// Bytes per pixel of a PixelFormat value, 4 past the table.
uint32_t VgBytesPerPixel(image::PixelFormat format) noexcept
{
    // Indexed by the numeric value of the format, so the entries have to keep the enum's order.
    // UploadImage sizes its reads and its row pitch from this number.
    static constexpr uint32_t kBytes[15] = {1, 2, 3, 4, 2, 4, 6, 8, 4, 8, 12, 16, 3, 4, 2};
    const auto index = static_cast<uint32_t>(format);
    return index < 15 ? kBytes[index] : 4;
}

// Decides two things that must agree: whether sRGB images get an sRGB texture format, and the
// srgbTarget flag the shaders receive.
bool IsSrgbFormat(rhi::TextureFormat format) noexcept
{
    return format == rhi::TextureFormat::BGRA8UnormSrgb || format == rhi::TextureFormat::RGBA8UnormSrgb;
}

// Folds any value outside 0 to 3 to 0, the normal blend, so that BlendState's switch and the row
// computed in Variant stay in range.
uint32_t BlendIndex(VGBlendMode blend) noexcept
{
    const auto value = static_cast<uint32_t>(blend);
    return value <= 3 ? value : 0;
}

// The factors expect premultiplied colour: the default adds the source as it is to the target
// scaled by one minus source alpha. Half-opaque red (0.5, 0, 0, 0.5) over white gives 0.5 + 1 *
// 0.5 = 1 for red and 0.5 for green and blue. Case 1 sums both colours, case 2 multiplies them
// where the source is opaque, and case 3 gives s + d * (1 - s), which lightens without passing 1
// for inputs between 0 and 1.
rhi::ColorTargetState BlendState(rhi::TextureFormat format, VGBlendMode blend, bool writesColour)
{
    using F = rhi::BlendFactor;
    rhi::ColorTargetState target;
    target.format = format;
    target.blendEnable = true;
    target.srcAlpha = F::One;
    target.dstAlpha = F::OneMinusSrcAlpha;
    switch (BlendIndex(blend))
    {
    case 1: target.srcColor = F::One, target.dstColor = F::One, target.dstAlpha = F::One; break;
    case 2: target.srcColor = F::Dst, target.dstColor = F::OneMinusSrcAlpha; break;
    case 3: target.srcColor = F::One, target.dstColor = F::OneMinusSrc; break;
    default: target.srcColor = F::One, target.dstColor = F::OneMinusSrcAlpha; break;
    }
    // Roles that merely mark the stencil run with the colour mask off, so their triangles leave no
    // trace in the picture.
    target.writeMask = writesColour ? rhi::ColorWriteMask::All : rhi::ColorWriteMask::None;
    return target;
}

// Front and back faces differ in the pass operation alone, which is what lets a non-zero winding
// count up on one facing and down on the other. The same operation serves both failure slots; with
// the depth test off, the stencil comparison is what decides.
void SetStencil(rhi::DepthStencilState& ds, rhi::CompareFunction compare, uint8_t read, uint8_t write,
                rhi::StencilOperation passFront, rhi::StencilOperation passBack, rhi::StencilOperation fail)
{
    ds.stencilEnable = true;
    ds.stencilReadMask = read;
    ds.stencilWriteMask = write;
    ds.stencilFront = {compare, fail, fail, passFront};
    ds.stencilBack = {compare, fail, fail, passBack};
}

// The stencil rows of the roles; the reference comes from Render (128 for clip writes and clipped
// draws, else 0). Bit 7 is the clip bit, the low seven bits the winding.
rhi::DepthStencilState StencilState(rhi::TextureFormat format, StencilRole role, bool clipped)
{
    using C = rhi::CompareFunction;
    using O = rhi::StencilOperation;
    rhi::DepthStencilState ds;
    ds.format = format;
    ds.depthTest = false;
    ds.depthWrite = false;
    ds.depthCompare = C::Always;
    switch (role)
    {
    case StencilRole::None:
        // With reference 128 and read mask 128 the test passes where the clip bit is set, whatever
        // the low bits hold. The write mask of 0 keeps a clipped draw from disturbing the stencil.
        if (clipped)
            SetStencil(ds, C::Equal, 128, 0, O::Keep, O::Keep, O::Keep);
        else
        {
            SetStencil(ds, C::Always, 255, 255, O::Keep, O::Keep, O::Keep);
            // Comes after SetStencil because that call switches the stencil on; the unclipped draw
            // ignores the stencil altogether.
            ds.stencilEnable = false;
        }
        break;
    case StencilRole::AccumulateNonZero:
        // Write mask 127 keeps the clip bit out of the count. Starting from 128, a front face
        // gives 129 and a back face over it returns to 128. A back face first would turn 128 into
        // 127, of which the low seven bits are stored beside the kept clip bit: 255, a non-zero
        // winding that the next front face wraps back to 128.
        SetStencil(ds, clipped ? C::Equal : C::Always, 128, 127, O::IncrementWrap, O::DecrementWrap, O::Keep);
        break;
    case StencilRole::AccumulateEvenOdd:
        // Each layer flips the low seven bits together, 0 to 127 and back to 0, so a pixel covered
        // an odd number of times ends non-zero and one covered an even number of times ends at
        // zero. Facing does not matter, hence the same operation on both sides.
        SetStencil(ds, clipped ? C::Equal : C::Always, 128, 127, O::Invert, O::Invert, O::Keep);
        break;
    // Draws colour where the accumulation left a winding and resets the winding in the same pass,
    // so the next path starts from zero. Masking the reference with 127 makes it 0 whether Render
    // set 0 or 128. Clipped example: stencil 131 has winding 3, so the pixel is painted and
    // becomes 128. Unclipped, write mask 127 leaves bit 7 alone.
    case StencilRole::Cover:
        // Clipped: the clipped accumulation touched the winding only inside the clip region, so a
        // non-zero winding there is enough; the pixel is rewritten to the bare clip bit.
        if (clipped)
            SetStencil(ds, C::NotEqual, 127, 255, O::Replace, O::Replace, O::Keep);
        else
            SetStencil(ds, C::NotEqual, 127, 127, O::Zero, O::Zero, O::Zero);
        break;
    // Turns a winding into the clip bit: with reference 128, a pixel at 130 becomes 128. A pixel
    // at 128, inside an earlier clip but outside the new shape, fails the test and becomes 0, so
    // under the triangles of this draw the result is the intersection of both clips.
    case StencilRole::ClipSet: SetStencil(ds, C::NotEqual, 127, 255, O::Replace, O::Replace, O::Zero); break;
    // Overwrites the entire byte with the reference wherever the triangles reach, winding and clip
    // bit alike.
    case StencilRole::ClipClear: SetStencil(ds, C::Always, 255, 255, O::Replace, O::Replace, O::Keep); break;
    }
    return ds;
}

} // namespace

// Hands the one allocator to the containers; device objects wait for Initialize.
VGRenderer::VGRenderer(core::IAllocator& allocator)
    : m_allocator(allocator), m_vertexBuffers(allocator), m_indexBuffers(allocator), m_uniformBuffers(allocator),
      m_slotVertexCapacity(allocator), m_slotUniformSlots(allocator), m_cache(allocator), m_retired(allocator),
      m_frameTextures(allocator), m_commands(allocator), m_vertexCursor(allocator),
      m_indexCursor(allocator), m_uniformCount(allocator)
{
}

VGRenderer::~VGRenderer() { Dispose(); }

// Returns 0 on success and 1 on failure. The vertex and solid modules are required; a null
// optional module leaves its pipeline null, and PipelineFor then falls back to solid colour or,
// for shadows, gives no pipeline. After a failure m_initialized stays false, which makes
// BeginFrame, Prepare and Render do nothing, while m_device stays set so that Dispose can free
// what was already made.
int VGRenderer::Initialize(rhi::Device* device, rhi::ShaderModule* vertexModule, rhi::ShaderModule* solidModule,
                           rhi::TextureFormat colorFormat, int framesInFlight,
                           rhi::ShaderModule* distanceFieldModule, rhi::ShaderModule* radialModule,
                           rhi::ShaderModule* conicModule, VGTargetConfig config, rhi::ShaderModule* shadowModule)
{
    // Checked ahead of Dispose, so a call with bad arguments leaves an existing setup working.
    if (!device || framesInFlight <= 0)
        return 1;
    Dispose(); // a second Initialize starts over
    m_device = device;
    m_queue = device->GetQueue(rhi::QueueType::Graphics, 0);
    // Formats and config have to be stored before the pipelines are created, since
    // CreatePipelineVariant reads them from the members.
    m_colorFormat = colorFormat;
    m_framesInFlight = framesInFlight;
    m_config = config;
    // The modules are kept because Variant and ClippedWrite build further pipelines from them in
    // the middle of rendering. They must therefore stay alive for as long as this renderer draws.
    m_vertexModule = vertexModule;
    m_solidModule = solidModule;
    m_distanceFieldModule = distanceFieldModule;
    m_radialModule = radialModule;
    m_conicModule = conicModule;
    m_shadowModule = shadowModule;
    // The layouts come before any pipeline: CreatePipelineVariant refuses to work without
    // m_pipelineLayout.
    if (CreateSampler() != 0 || CreateLayouts() != 0)
        return 1;
    if (CreatePipelineInto(vertexModule, solidModule, m_basePipeline) != 0)
        return 1;
    struct Optional
    {
        rhi::ShaderModule* module;
        rhi::RenderPipeline** out;
    };
    const Optional optional[] = {{distanceFieldModule, &m_distanceFieldPipeline},
                                 {radialModule, &m_radialPipeline},
                                 {conicModule, &m_conicPipeline},
                                 {shadowModule, &m_shadowPipeline}};
    for (const Optional& o : optional)
        if (o.module && CreatePipelineInto(vertexModule, o.module, *o.out) != 0)
            return 1;
    // Without a stencil format these pipelines stay null, PipelineFor returns null for the fill
    // phases that need them, and Render counts such commands as skipped. The ones built here are
    // the unclipped, normally blended forms.
    if (config.stencilFormat != rhi::TextureFormat::Undefined)
    {
        struct Stencil
        {
            rhi::ShaderModule* module;
            StencilRole role;
            rhi::RenderPipeline** out;
        };
        const Stencil stencil[] = {{solidModule, StencilRole::AccumulateNonZero, &m_accumulateNonZeroPipeline},
                                   {solidModule, StencilRole::AccumulateEvenOdd, &m_accumulateEvenOddPipeline},
                                   {solidModule, StencilRole::Cover, &m_coverPipeline},
                                   {radialModule, StencilRole::Cover, &m_coverRadialPipeline},
                                   {conicModule, StencilRole::Cover, &m_coverConicPipeline},
                                   {solidModule, StencilRole::ClipSet, &m_clipSetPipeline},
                                   {solidModule, StencilRole::ClipClear, &m_clipClearPipeline}};
        for (const Stencil& s : stencil)
            if (s.module &&
                CreatePipelineVariant(vertexModule, s.module, s.role, *s.out, VGBlendMode::Normal, false) != 0)
                return 1;
    }
    // Uses m_framesInFlight and the current capacities to fill one entry per slot in each buffer
    // array. m_initialized is set after this and the cursors, as the frame methods index them by
    // slot.
    if (CreatePerFrameResources() != 0)
        return 1;
    m_vertexCursor.Resize(uint64_t(framesInFlight), 0);
    m_indexCursor.Resize(uint64_t(framesInFlight), 0);
    m_uniformCount.Resize(uint64_t(framesInFlight), 0);
    m_initialized = true;
    return 0;
}

int VGRenderer::CreateSampler()
{
    // The order is a contract with SamplerForSpread: index 0 clamps, 1 repeats and 2 mirrors.
    const rhi::AddressMode modes[3] = {rhi::AddressMode::ClampToEdge, rhi::AddressMode::Repeat,
                                       rhi::AddressMode::MirrorRepeat};
    for (int i = 0; i < 3; ++i)
    {
        rhi::SamplerDesc desc;
        desc.minFilter = rhi::FilterMode::Linear;
        desc.magFilter = rhi::FilterMode::Linear;
        desc.mipmapFilter = rhi::MipmapFilterMode::Linear;
        desc.addressModeU = desc.addressModeV = desc.addressModeW = modes[i];
        desc.lodMinClamp = 0.0f;
        desc.lodMaxClamp = 1000.0f;
        desc.maxAnisotropy = 1;
        if (m_device->CreateSampler(desc, m_samplers[i]) != rhi::kStatusOk || !m_samplers[i])
            return 1;
    }
    return 0;
}

int VGRenderer::CreateLayouts()
{
    // Buffer, texture and sampler are each number 0 of their own kind. UpdateTextureBindGroup
    // lists its entries in this same order without giving numbers, so the two lists have to change
    // together.
    rhi::BindGroupLayoutEntry entries[3] = {
        rhi::BindGroupLayoutEntry::UniformBuffer(0, rhi::ShaderStage::Vertex | rhi::ShaderStage::Fragment),
        rhi::BindGroupLayoutEntry::SampledTexture(0, rhi::ShaderStage::Fragment, rhi::TextureViewDimension::D2),
        rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment)};
    // Lets one bind group per texture, slot and spread serve every batch of a frame: Render passes
    // the slice's uniformOffset instead of needing a group for each block.
    entries[0].hasDynamicOffset = true;
    rhi::BindGroupLayoutDesc layoutDesc;
    layoutDesc.entries = core::Span<const rhi::BindGroupLayoutEntry>(entries, 3);
    if (m_device->CreateBindGroupLayout(layoutDesc, m_bindGroupLayout) != rhi::kStatusOk || !m_bindGroupLayout)
        return 1;
    rhi::BindGroupLayout* const layouts[] = {m_bindGroupLayout};
    rhi::PipelineLayoutDesc pipelineDesc;
    pipelineDesc.bindGroupLayouts = core::Span<rhi::BindGroupLayout* const>(layouts, 1);
    if (m_device->CreatePipelineLayout(pipelineDesc, m_pipelineLayout) != rhi::kStatusOk || !m_pipelineLayout)
        return 1;
    return 0;
}

int VGRenderer::CreatePipelineVariant(rhi::ShaderModule* vertex, rhi::ShaderModule* fragment, StencilRole role,
                                      rhi::RenderPipeline*& out, VGBlendMode blend, bool clipped)
{
    // Cleared first, so a failure leaves null in the caller's variable. Variant and ClippedWrite
    // pass their cache entry here, and a null entry means the next use tries again.
    out = nullptr;
    if (!m_device || !vertex || !fragment || !m_pipelineLayout)
        return 1;
    // Byte offsets within VGRenderVertex: two floats at 0, two at 8, four at 16 and one at 32. The
    // static_assert in Prepare ties VGVertex to the same size and to a coverage field at 32; a
    // change of the vertex has to touch both places and the shaders.
    static constexpr rhi::VertexAttribute kAttributes[4] = {
        {rhi::VertexFormat::Float32x2, 0, 0},
        {rhi::VertexFormat::Float32x2, 8, 1},
        {rhi::VertexFormat::Float32x4, 16, 2},
        {rhi::VertexFormat::Float32, 32, 3},
    };
    rhi::VertexBufferLayout vertexLayout;
    vertexLayout.arrayStride = sizeof(VGRenderVertex);
    vertexLayout.stepMode = rhi::VertexStepMode::Vertex;
    vertexLayout.attributes = core::Span<const rhi::VertexAttribute>(kAttributes, 4);
    const bool writesColour = role == StencilRole::None || role == StencilRole::Cover;
    const rhi::ColorTargetState target = BlendState(m_colorFormat, blend, writesColour);

    rhi::RenderPipelineDesc desc;
    desc.layout = m_pipelineLayout;
    desc.vertex = {vertex, u8"main", rhi::ShaderStage::Vertex};
    desc.vertexBuffers = core::Span<const rhi::VertexBufferLayout>(&vertexLayout, 1);
    desc.hasFragment = true;
    desc.fragment = {fragment, u8"main", rhi::ShaderStage::Fragment};
    desc.colorTargets = core::Span<const rhi::ColorTargetState>(&target, 1);
    desc.topology = rhi::PrimitiveTopology::TriangleList;
    // Both facings must reach the stencil, since back faces carry the decrements of the non-zero
    // rule. Culling would also drop shapes according to the direction they were drawn in.
    desc.rasterizer.cullMode = rhi::CullMode::None;
    desc.multisample = {m_config.sampleCount, 0xFFFFFFFFu, false};
    // Applies to colour-only pipelines as well, because a pipeline has to match the attachments of
    // the render pass it is used in. Initialize's config must thus describe the pass given to
    // Render, its sample count included.
    if (m_config.stencilFormat != rhi::TextureFormat::Undefined)
    {
        desc.hasDepthStencil = true;
        desc.depthStencil = StencilState(m_config.stencilFormat, role, clipped);
    }
    if (m_device->CreateRenderPipeline(desc, out) != rhi::kStatusOk || !out)
    {
        out = nullptr;
        return 1;
    }
    return 0;
}

int VGRenderer::CreatePipelineInto(rhi::ShaderModule* vertex, rhi::ShaderModule* fragment, rhi::RenderPipeline*& out)
{
    return CreatePipelineVariant(vertex, fragment, StencilRole::None, out, VGBlendMode::Normal, false);
}

rhi::Buffer* VGRenderer::CreateBuffer(uint64_t size, rhi::BufferUsage usage, core::StringView label)
{
    rhi::BufferDesc desc;
    desc.size = size;
    desc.usage = usage;
    // Host-visible memory, as WriteBuffer maps the buffer and copies straight into it, with no
    // staging step.
    desc.memory = rhi::MemoryLocation::CpuToGpu;
    desc.label = label;
    rhi::Buffer* buffer = nullptr;
    if (m_device->CreateBuffer(desc, buffer) != rhi::kStatusOk)
        return nullptr;
    return buffer;
}

// A failed buffer is still pushed as null, which keeps the five arrays parallel by slot and lets
// Dispose clean up after the early return. Index buffers get 12 bytes per vertex of capacity, room
// for three 32-bit indices: 1000 vertices come with 3000 indices.
int VGRenderer::CreatePerFrameResources()
{
    const uint64_t capacity = uint64_t(m_vertexCapacity);
    for (int slot = 0; slot < m_framesInFlight; ++slot)
    {
        m_vertexBuffers.PushBack(CreateBuffer(capacity * sizeof(VGRenderVertex), rhi::BufferUsage::Vertex, u8"VG vertices"));
        m_indexBuffers.PushBack(CreateBuffer(capacity * 12, rhi::BufferUsage::Index, u8"VG indices"));
        m_uniformBuffers.PushBack(
            CreateBuffer(uint64_t(m_uniformSlots) * kUniformSlotBytes, rhi::BufferUsage::Uniform, u8"VG uniforms"));
        m_slotVertexCapacity.PushBack(m_vertexCapacity);
        m_slotUniformSlots.PushBack(m_uniformSlots);
        if (!m_vertexBuffers.Back() || !m_indexBuffers.Back() || !m_uniformBuffers.Back())
            return 1;
    }
    return 0;
}

void VGRenderer::GrowFrameBuffers(int slot)
{
    // Prepare only raises the wanted sizes; the growth itself happens here, slot by slot, as each
    // one begins a frame. The old buffers are destroyed at once, which is right because the GPU is
    // done with this slot by then. If an allocation fails, the old buffers and their recorded
    // capacity stay and the next BeginFrame of the slot tries again.
    const auto s = uint64_t(slot);
    if (m_slotVertexCapacity[s] < m_vertexCapacity)
    {
        const uint64_t capacity = uint64_t(m_vertexCapacity);
        rhi::Buffer* vertices =
            CreateBuffer(capacity * sizeof(VGRenderVertex), rhi::BufferUsage::Vertex, u8"VG vertices");
        // Vertex and index buffers are replaced as a pair, since a single capacity describes both.
        // If the second cannot be made, the first is given back.
        rhi::Buffer* indices = vertices ? CreateBuffer(capacity * 12, rhi::BufferUsage::Index, u8"VG indices") : nullptr;
        if (vertices && indices)
        {
            m_device->DestroyBuffer(m_vertexBuffers[s]);
            m_device->DestroyBuffer(m_indexBuffers[s]);
            m_vertexBuffers[s] = vertices;
            m_indexBuffers[s] = indices;
            m_slotVertexCapacity[s] = m_vertexCapacity;
        }
        else
            m_device->DestroyBuffer(vertices);
    }
    if (m_slotUniformSlots[s] < m_uniformSlots)
    {
        rhi::Buffer* uniforms =
            CreateBuffer(uint64_t(m_uniformSlots) * kUniformSlotBytes, rhi::BufferUsage::Uniform, u8"VG uniforms");
        if (uniforms)
        {
            // The slot's groups name the old buffer; its last frame is done, so they go now.
            for (core::UniquePtr<CachedTexture>& entry : m_cache)
                for (uint32_t spread = 0; spread < 3; ++spread)
                    m_device->DestroyBindGroup(entry->bindGroups[s * 3 + spread]);
            m_device->DestroyBuffer(m_uniformBuffers[s]);
            m_uniformBuffers[s] = uniforms;
            m_slotUniformSlots[s] = m_uniformSlots;
        }
    }
}

void VGRenderer::DestroyBuffers(core::Array<rhi::Buffer*>& buffers)
{
    for (rhi::Buffer*& buffer : buffers)
        if (buffer)
            m_device->DestroyBuffer(buffer);
    buffers.Clear();
}

void VGRenderer::Dispose()
{
    // Makes a repeated call harmless, and also a call on a renderer that was not initialized.
    // Everything below is destroyed immediately, without the waiting of the retire list, so the
    // GPU must have finished with every frame. The grown m_vertexCapacity and m_uniformSlots are
    // not reset, so a later Initialize starts from those sizes.
    if (!m_device)
        return;
    // First, because the cached bind groups refer to the uniform buffers, the samplers and the
    // layout destroyed further down.
    ClearTextureCache();
    DestroyBuffers(m_uniformBuffers);
    DestroyBuffers(m_indexBuffers);
    DestroyBuffers(m_vertexBuffers);
    m_slotVertexCapacity.Clear();
    m_slotUniformSlots.Clear();
    for (auto& row : m_variants)
        for (rhi::RenderPipeline*& pipeline : row)
            m_device->DestroyRenderPipeline(pipeline);
    rhi::RenderPipeline** pipelines[] = {
        &m_clippedAccumulateNonZero, &m_clippedAccumulateEvenOdd, &m_clipSetPipeline,   &m_clipClearPipeline,
        &m_basePipeline,            &m_distanceFieldPipeline,    &m_radialPipeline,    &m_conicPipeline,
        &m_shadowPipeline,          &m_accumulateNonZeroPipeline, &m_accumulateEvenOddPipeline,
        &m_coverPipeline,           &m_coverRadialPipeline,      &m_coverConicPipeline};
    for (rhi::RenderPipeline** pipeline : pipelines)
        m_device->DestroyRenderPipeline(*pipeline);
    m_device->DestroyPipelineLayout(m_pipelineLayout);
    m_device->DestroyBindGroupLayout(m_bindGroupLayout);
    for (rhi::Sampler*& sampler : m_samplers)
        m_device->DestroySampler(sampler);
    m_vertexCursor.Clear();
    m_indexCursor.Clear();
    m_uniformCount.Clear();
    m_frameTextures.Clear();
    m_commands.Clear();
    m_initialized = false;
    m_device = nullptr;
}

// ---- frames ---------------------------------------------------------------------------------------

void VGRenderer::BeginFrame(int slot)
{
    // The caller must have waited for the GPU to finish the last frame of this slot: its buffers
    // are overwritten from the start and may be replaced.
    if (!m_initialized || !ValidSlot(slot))
        return;
    // Walks backwards so that RemoveAt does not shift entries still to be visited.
    for (uint64_t i = m_retired.Size(); i-- > 0;)
    {
        RetiredTexture& retired = m_retired[i];
        // With two frames in flight an entry retired during frame N starts at 2. BeginFrame N+1
        // lowers it to 1, and BeginFrame N+2, which reuses the slot of frame N, destroys it.
        if (retired.framesLeft-- <= 1)
        {
            DisposeCachedTexture(*retired.entry);
            m_retired.RemoveAt(i);
        }
    }
    // Images no batch has named for a while are gone or idle; their textures go too.
    ++m_frameNumber;
    // Runs after the countdown above, so an entry retired here keeps its full wait. External
    // entries are exempt however long they idle, as their registration is ended by the caller.
    for (uint64_t i = m_cache.Size(); i-- > 0;)
        if (!m_cache[i]->external && m_frameNumber - m_cache[i]->lastUsedFrame >= kUnusedFramesBeforeRetire)
            Retire(i);
    const auto s = uint64_t(slot);
    // The first two cursors count bytes, the third counts blocks.
    m_vertexCursor[s] = 0;
    m_indexCursor[s] = 0;
    m_uniformCount[s] = 0;
    GrowFrameBuffers(slot);
    // Shared by all slots and rebuilt each frame, which is why slices of an earlier frame must not
    // be rendered after this.
    m_commands.Clear();
    m_frameTextures.Clear();
}

bool VGRenderer::WriteBuffer(rhi::Buffer* buffer, uint64_t offset, const void* data, uint64_t size)
{
    // Writing nothing counts as success even without a buffer. There is no bounds check here:
    // Prepare has already compared the end of the write with the slot's capacity.
    if (!buffer || size == 0)
        return size == 0;
    auto* mapped = static_cast<uint8_t*>(buffer->Map());
    if (!mapped)
        return false;
    std::memcpy(mapped + offset, data, size);
    buffer->Unmap();
    return true;
}

// Copies one batch behind those already prepared in this slot. The returned slice stays invalid
// when there is nothing to draw, when the buffers are too small or when a write fails; Render
// ignores such a slice.
VGRenderSlice VGRenderer::Prepare(VGBatch& batch, int slot, uint32_t width, uint32_t height)
{
    if (!m_initialized || !ValidSlot(slot))
        return {};
    // Done even for an empty batch, or the eviction would be lost. The pointers are merely
    // compared with the cache keys and not read, so they may name images that are already gone.
    for (const image::ImageData* evicted : batch.evictedTextures)
        EvictCachedTexture(evicted);
    if (batch.VertexCount() == 0 || batch.IndexCount() == 0)
        return {};
    const auto s = uint64_t(slot);
    // Each prepared batch takes one block. When the slot has none left, this batch is dropped and
    // a larger buffer is requested for the slot's next BeginFrame. The second comparison keeps
    // several failures from doubling repeatedly: with 64 blocks in the slot the first failure asks
    // for 128, and the next one sees 128 > 64 and leaves it.
    if (m_uniformCount[s] >= m_slotUniformSlots[s])
    {
        if (m_uniformSlots < kMaxUniformSlots && m_uniformSlots <= m_slotUniformSlots[s])
            m_uniformSlots *= 2;
        if (!m_uniformWarned)
        {
            m_uniformWarned = true;
            core::Logf(core::LogLevel::Warning, kLogCategory,
                       u8"UI draw lists need more than {} uniform blocks in one frame - a surface will not render this frame",
                       m_slotUniformSlots[s]);
        }
        return {};
    }
    // End offsets after this batch, including what earlier batches of the frame have used.
    // Capacity therefore has to cover the sum of a frame's batches, not just the largest one.
    const uint64_t vertexBytes = m_vertexCursor[s] + batch.VertexCount() * sizeof(VGRenderVertex);
    const uint64_t indexBytes = m_indexCursor[s] + batch.IndexCount() * 4;
    const uint64_t capacity = uint64_t(m_slotVertexCapacity[s]);
    if (vertexBytes > capacity * sizeof(VGRenderVertex) || indexBytes > capacity * 12)
    {
        const uint64_t ceilingBytes = uint64_t(kVertexCeiling) * sizeof(VGRenderVertex);
        // A list this large is not worth growing for, so it is dropped with a single warning over
        // the renderer's lifetime.
        if (vertexBytes >= ceilingBytes || indexBytes > uint64_t(kVertexCeiling) * 12)
        {
            if (!m_ceilingWarned)
            {
                m_ceilingWarned = true;
                core::Logf(core::LogLevel::Warning, kLogCategory,
                           u8"UI draw list needs {} vertices, past the {} ceiling - the surface will not fully render this frame",
                           vertexBytes / sizeof(VGRenderVertex) + 1, kVertexCeiling);
            }
        }
        else
        {
            // Both needs must fit, or an index-heavy list would stay undrawn in every frame.
            const uint64_t neededVertices = vertexBytes / sizeof(VGRenderVertex);
            // Indices are converted to vertices of capacity, rounded up. With 5000 vertices and
            // 30000 indices (120000 bytes) this gives 10000, so a capacity of 4096 doubles to
            // 8192, which would hold the vertices, and on to 16384 for the indices, provided the
            // ceiling allows it. The batch itself is not drawn this time.
            const uint64_t neededForIndices = (indexBytes + 11) / 12;
            while (m_vertexCapacity < kVertexCeiling &&
                   (uint64_t(m_vertexCapacity) <= neededVertices || uint64_t(m_vertexCapacity) < neededForIndices))
                m_vertexCapacity *= 2;
        }
        return {};
    }

    // Everything is written before anything is appended: a buffer that does not map leaves the
    // frame's lists as they were and the batch undrawn.
    const uint32_t vertexOffset = m_vertexCursor[s];
    const uint32_t indexOffset = m_indexCursor[s];
    const uint32_t uniformOffset = m_uniformCount[s] * kUniformSlotBytes;
    // A VGVertex is the GPU vertex byte for byte: the batch's array is copied as it is.
    static_assert(sizeof(VGVertex) == sizeof(VGRenderVertex) && offsetof(VGVertex, coverage) == 32);
    // Zero-initialized, so any member not assigned below reaches the shader as 0.
    VGUniformBlock block{};
    const core::Float4x4 projection = OrthoOffCenter(float(width), float(height));
    std::memcpy(block.projection, projection.m, sizeof(block.projection));
    block.distanceFieldRange = batch.distanceFieldRange;
    block.distanceFieldAtlasWidth = batch.distanceFieldAtlasWidth;
    block.distanceFieldAtlasHeight = batch.distanceFieldAtlasHeight;
    block.srgbTarget = IsSrgbFormat(m_colorFormat) ? 1.0f : 0.0f;
    if (!WriteBuffer(m_vertexBuffers[s], vertexOffset, batch.vertices.Data(), batch.VertexCount() * sizeof(VGRenderVertex)) ||
        !WriteBuffer(m_indexBuffers[s], indexOffset, batch.indices.Data(), batch.IndexCount() * 4) ||
        !WriteBuffer(m_uniformBuffers[s], uniformOffset, &block, sizeof(block)))
        return {};

    // Where this batch's textures and commands begin in the frame's shared lists. If an earlier
    // batch brought two textures, the base is 2 and this batch's texture index 1 becomes 3.
    const auto textureBase = static_cast<int32_t>(m_frameTextures.Size());
    const auto firstCommand = static_cast<int32_t>(m_commands.Size());
    for (const image::ImageData* image : batch.textures)
        m_frameTextures.PushBack(image);
    // Taken by value, so rebasing the index leaves the batch as it was and it can be prepared
    // again. Negative indices, which mean no texture, are kept.
    for (VGCommand command : batch.commands)
    {
        if (command.textureIndex >= 0)
            command.textureIndex += textureBase;
        // A run past the batch's indices would read another batch's (or no) memory.
        if (uint64_t(command.indexStart) + command.indexCount > batch.IndexCount())
            command.indexCount = 0;
        // Appended even when its count was set to 0, so that the slice's commandCount matches what
        // lies in m_commands; Render passes over it.
        m_commands.PushBack(command);
    }
    // Uploads new images now, before the render pass is recorded. Spread 0 is enough for that;
    // groups for the other spreads are made by Render when a command asks for them.
    for (uint64_t i = uint64_t(textureBase); i < m_frameTextures.Size(); ++i)
        UpdateTextureBindGroup(int32_t(i), slot, 0);

    // Advanced at the very end, so a batch that failed on the way leaves its space to the next
    // one.
    m_vertexCursor[s] = uint32_t(vertexBytes);
    m_indexCursor[s] = uint32_t(indexBytes);
    m_uniformCount[s] += 1;
    VGRenderSlice slice;
    slice.vertexOffset = vertexOffset;
    slice.indexOffset = indexOffset;
    slice.uniformOffset = uniformOffset;
    slice.firstCommand = firstCommand;
    slice.commandCount = static_cast<int32_t>(batch.CommandCount());
    slice.valid = true;
    return slice;
}

void VGRenderer::Render(rhi::RenderPassEncoder& encoder, int x, int y, uint32_t width, uint32_t height, int slot,
                        const VGRenderSlice& slice)
{
    // Counts describe the latest call, not the frame; a call that returns early leaves them at
    // zero.
    m_stats = {};
    if (!m_initialized || !ValidSlot(slot) || !slice.valid || slice.commandCount <= 0 || slice.firstCommand < 0 ||
        uint64_t(slice.firstCommand) + uint64_t(slice.commandCount) > m_commands.Size())
        return;
    const auto s = uint64_t(slot);
    const bool stencil = m_config.stencilFormat != rhi::TextureFormat::Undefined;
    encoder.SetViewport(float(x), float(y), float(width), float(height), 0.0f, 1.0f);
    encoder.SetPipeline(m_basePipeline);
    // Binding the buffers at the slice's offsets lets the batch keep its own numbering: its vertex
    // indices and each command's indexStart are used unchanged.
    encoder.SetVertexBuffer(0, m_vertexBuffers[s], slice.vertexOffset);
    encoder.SetIndexBuffer(m_indexBuffers[s], rhi::IndexFormat::Uint32, slice.indexOffset);
    uint32_t reference = 0;
    if (stencil)
        encoder.SetStencilReference(0);
    // The state last set on the encoder is tracked in these locals, and calls that would set it
    // again are left out. haveGroup is needed because texture 0 with spread 0 is a legitimate pair
    // and could not stand for nothing bound.
    rhi::RenderPipeline* current = m_basePipeline;
    bool haveGroup = false;
    int32_t boundTexture = 0;
    uint32_t boundSpread = 0;
    const uint32_t dynamicOffset[] = {slice.uniformOffset};
    for (int32_t i = 0; i < slice.commandCount; ++i)
    {
        const VGCommand& command = m_commands[uint64_t(slice.firstCommand + i)];
        if (command.indexCount == 0)
            continue;
        rhi::RenderPipeline* pipeline = PipelineFor(command);
        const auto spread = static_cast<uint32_t>(command.spread);
        rhi::BindGroup* group = nullptr;
        const bool sameGroup = haveGroup && command.textureIndex == boundTexture && spread == boundSpread;
        // The lookup may create a bind group or a texture, so it is done just when the texture or
        // spread changes and there is a pipeline to draw with.
        if (pipeline && !sameGroup)
            group = GetBindGroupForTexture(command.textureIndex, slot, spread);
        // Without its own texture group the command would sample whatever is bound.
        if (!pipeline || (!sameGroup && !group))
        {
            ++m_stats.skipped;
            continue;
        }
        if (pipeline != current)
        {
            encoder.SetPipeline(pipeline);
            current = pipeline;
        }
        if (stencil)
        {
            // Clipped draws compare with the clip bit and ClipSet writes it, so both need 128.
            // Other commands use 0, which is also what ClipClear writes when it is not itself
            // stencil-clipped.
            const uint32_t wanted =
                command.clipMode == VGClipMode::Stencil || command.fillPhase == VGFillPhase::ClipSet ? 128u : 0u;
            if (wanted != reference)
            {
                encoder.SetStencilReference(wanted);
                reference = wanted;
            }
        }
        if (!sameGroup)
        {
            // The dynamic offset selects this batch's uniform block. It is the same for the whole
            // slice, so a change of texture or spread is the sole reason to bind again.
            encoder.SetBindGroup(0, group, core::Span<const uint32_t>(dynamicOffset, 1));
            haveGroup = true;
            boundTexture = command.textureIndex;
            boundSpread = spread;
        }
        if (command.clipMode == VGClipMode::Scissor)
        {
            // An empty clip rectangle leaves these zeros in place: the scissor covers nothing,
            // though the command still counts as a draw.
            int32_t sx = 0, sy = 0;
            uint32_t sw = 0, sh = 0;
            if (command.clipRect.width > 0 && command.clipRect.height > 0)
                ComputeScissor(command.clipRect, x, y, width, height, sx, sy, sw, sh);
            encoder.SetScissor(sx, sy, sw, sh);
        }
        else
            encoder.SetScissor(x, y, width, height);
        encoder.DrawIndexed(command.indexCount, 1, command.indexStart, 0, 0);
        ++m_stats.draws;
    }
}

// Converts a clip in surface coordinates to whole target pixels. Edges are rounded inwards, so
// partly covered pixels are cut: x 10.2 with width 20.5 spans 10.2 to 30.7, giving left 11, right
// 30 and width 19, and a surface at x = 100 puts it at 111. The clip is first limited to the
// surface, and one that lies wholly outside ends with width or height 0 instead of a negative
// number cast to unsigned.
void VGRenderer::ComputeScissor(const core::Rectangle& clip, int x, int y, uint32_t width, uint32_t height,
                                int32_t& outX, int32_t& outY, uint32_t& outWidth, uint32_t& outHeight) noexcept
{
    const float left = std::ceil(std::max(clip.x, 0.0f));
    const float top = std::ceil(std::max(clip.y, 0.0f));
    const float right = std::floor(std::min(float(width), clip.x + clip.width));
    const float bottom = std::floor(std::min(float(height), clip.y + clip.height));
    outX = int32_t(left) + x;
    outY = int32_t(top) + y;
    outWidth = right > left ? uint32_t(right - left) : 0u;
    outHeight = bottom > top ? uint32_t(bottom - top) : 0u;
}

// Maps pixels with the origin at the top left to clip space with y up, for row vectors: the
// translation sits in the last row. On an 800 by 600 surface x = 400 gives 400 * 2 / 800 - 1 = 0,
// and y = 150 gives 1 - 150 * 2 / 600 = 0.5. Both extents are divisors and must not be zero.
core::Float4x4 VGRenderer::OrthoOffCenter(float width, float height) noexcept
{
    core::Float4x4 m;
    const float rows[4][4] = {{2.0f / width, 0, 0, 0}, {0, -2.0f / height, 0, 0}, {0, 0, -0.5f, 0}, {-1, 1, 0.5f, 1}};
    std::memcpy(m.m, rows, sizeof(rows));
    return m;
}

// ---- pipelines ------------------------------------------------------------------------------------

rhi::RenderPipeline* VGRenderer::PipelineFor(const VGCommand& command)
{
    // The fill phase decides before the draw mode does, since accumulation and clip writes have
    // pipelines of their own. Unclipped normal blending takes the pipelines made by Initialize,
    // and anything else goes through Variant. A null result tells Render to skip the command.
    const bool clipped = command.clipMode == VGClipMode::Stencil;
    const VGBlendMode blend = command.blendMode;
    const bool plain = !clipped && BlendIndex(blend) == 0;
    switch (command.fillPhase)
    {
    // Blend and draw mode play no part here, because accumulation writes no colour.
    case VGFillPhase::Accumulate:
        if (command.fillRule == FillRule::EvenOdd)
            return clipped ? ClippedWrite(StencilRole::AccumulateEvenOdd, m_clippedAccumulateEvenOdd)
                           : m_accumulateEvenOddPipeline;
        return clipped ? ClippedWrite(StencilRole::AccumulateNonZero, m_clippedAccumulateNonZero)
                       : m_accumulateNonZeroPipeline;
    case VGFillPhase::ClipSet: return m_clipSetPipeline;
    case VGFillPhase::ClipClear: return m_clipClearPipeline;
    case VGFillPhase::Cover:
        // The solid cover stands for stencil support as a whole. When it is present but a
        // gradient's cover is missing, the fill falls through to the solid one below.
        if (!m_coverPipeline)
            return nullptr;
        if (command.drawMode == VGDrawMode::ConicGradient && m_coverConicPipeline)
            return plain ? m_coverConicPipeline : Variant(PipelineKind::CoverConic, blend, clipped);
        if (command.drawMode == VGDrawMode::RadialGradient && m_coverRadialPipeline)
            return plain ? m_coverRadialPipeline : Variant(PipelineKind::CoverRadial, blend, clipped);
        return plain ? m_coverPipeline : Variant(PipelineKind::Cover, blend, clipped);
    default: break;
    }
    switch (command.drawMode)
    {
    case VGDrawMode::DistanceField:
        if (m_distanceFieldPipeline)
            return plain ? m_distanceFieldPipeline : Variant(PipelineKind::DistanceField, blend, clipped);
        break;
    case VGDrawMode::RadialGradient:
        if (m_radialPipeline)
            return plain ? m_radialPipeline : Variant(PipelineKind::RadialGradient, blend, clipped);
        break;
    case VGDrawMode::ConicGradient:
        if (m_conicPipeline)
            return plain ? m_conicPipeline : Variant(PipelineKind::ConicGradient, blend, clipped);
        break;
    case VGDrawMode::Shadow:
        // Shadows have no solid fallback, unlike the other draw modes, which break out to the base
        // pipeline when their module was not supplied.
        if (!m_shadowPipeline)
            return nullptr;
        return plain ? m_shadowPipeline : Variant(PipelineKind::Shadow, blend, clipped);
    default: break;
    }
    return plain ? m_basePipeline : Variant(PipelineKind::Solid, blend, clipped);
}

rhi::RenderPipeline* VGRenderer::Variant(PipelineKind kind, VGBlendMode blend, bool clipped)
{
    // The numeric value of the kind is the column of three tables: bases, fragments and
    // m_variants. Their order has to follow PipelineKind, and the check against 7 guards their
    // eight entries.
    const auto k = static_cast<uint32_t>(kind);
    const uint32_t b = BlendIndex(blend);
    if (k > 7)
        return clipped ? nullptr : m_basePipeline;
    if (!clipped && b == 0)
    {
        rhi::RenderPipeline* const bases[8] = {m_basePipeline, m_distanceFieldPipeline, m_radialPipeline,
                                               m_conicPipeline, m_coverPipeline, m_coverRadialPipeline,
                                               m_coverConicPipeline, m_shadowPipeline};
        return bases[k];
    }
    // Rows 0 to 2 hold the unclipped blends 1 to 3, rows 3 to 6 the clipped blends 0 to 3; clipped
    // with blend 2 is row 5. Unclipped blend 0 has returned above, otherwise b - 1 would wrap. The
    // reference makes a successful creation fill the cache.
    rhi::RenderPipeline*& slot = m_variants[clipped ? 3 + b : b - 1][k];
    if (slot)
        return slot;
    rhi::ShaderModule* const fragments[8] = {m_solidModule, m_distanceFieldModule, m_radialModule, m_conicModule,
                                             m_solidModule, m_radialModule, m_conicModule, m_shadowModule};
    const StencilRole role = kind == PipelineKind::Cover || kind == PipelineKind::CoverRadial ||
                                     kind == PipelineKind::CoverConic
                                 ? StencilRole::Cover
                                 : StencilRole::None;
    const bool stencil = m_config.stencilFormat != rhi::TextureFormat::Undefined;
    if (m_vertexModule && fragments[k] && (!clipped || stencil) &&
        CreatePipelineVariant(m_vertexModule, fragments[k], role, slot, blend, clipped) == 0)
        return slot;
    // A clipped draw that has no pipeline is given up, as drawing it unclipped would paint outside
    // the clip.
    return clipped || kind == PipelineKind::Shadow ? nullptr : m_basePipeline;
}

rhi::RenderPipeline* VGRenderer::ClippedWrite(StencilRole role, rhi::RenderPipeline*& slot)
{
    // Built on the first clipped fill and kept in the member the caller passes. The solid module
    // serves every accumulation, since no colour leaves it.
    if (slot)
        return slot;
    if (m_config.stencilFormat == rhi::TextureFormat::Undefined || !m_vertexModule || !m_solidModule)
        return nullptr;
    CreatePipelineVariant(m_vertexModule, m_solidModule, role, slot, VGBlendMode::Normal, true);
    return slot;
}

// ---- textures -------------------------------------------------------------------------------------

int64_t VGRenderer::FindEntry(const image::ImageData* image) const noexcept
{
    // Matches the address alone; callers compare InstanceId where a new image at an old address
    // matters. Entries are added after an existing one for the same image was retired, so there is
    // at most one match.
    for (uint64_t i = 0; i < m_cache.Size(); ++i)
        if (m_cache[i]->image == image)
            return int64_t(i);
    return -1;
}

VGRenderer::CachedTexture* VGRenderer::MakeEntry(const image::ImageData* image, rhi::Texture* texture,
                                                 rhi::TextureView* view, bool external)
{
    // On null the caller still owns the texture and view and has to destroy them. An external
    // entry carries no texture, and its view continues to belong to whoever registered it.
    CachedTexture* entry = m_allocator.New<CachedTexture>();
    if (!entry)
        return nullptr;
    entry->image = image;
    entry->instanceId = image->InstanceId();
    entry->texture = texture;
    entry->view = view;
    // Three groups per slot, one for each spread, found at slot * 3 + spread: slot 1 with spread 2
    // is element 5. Slots cannot share groups because each group names its slot's uniform buffer.
    entry->bindGroups.Resize(uint64_t(m_framesInFlight) * 3, nullptr);
    entry->external = external;
    // Counts as used now, so a new entry is not taken for an idle one by the next BeginFrame.
    entry->lastUsedFrame = m_frameNumber;
    m_cache.PushBack(core::UniquePtr<CachedTexture>(entry, &m_allocator));
    return entry;
}

// Moves the entry out of the cache and starts its countdown; the GPU objects live on until
// BeginFrame finishes it. Later cache indices shift down by one, so an index found earlier must be
// looked up again.
void VGRenderer::Retire(uint64_t cacheIndex)
{
    RetiredTexture retired;
    retired.entry = static_cast<core::UniquePtr<CachedTexture>&&>(m_cache[cacheIndex]);
    retired.framesLeft = m_framesInFlight;
    m_retired.PushBack(static_cast<RetiredTexture&&>(retired));
    m_cache.RemoveAt(cacheIndex);
}

void VGRenderer::RetireBindGroups(CachedTexture& entry)
{
    // A holder that owns only the groups: frames in flight may still bind them.
    CachedTexture* holder = m_allocator.New<CachedTexture>();
    if (holder)
    {
        holder->image = entry.image;
        // Marked external so that DisposeCachedTexture destroys the groups and leaves texture and
        // view alone.
        holder->external = true;
        holder->bindGroups = static_cast<core::Array<rhi::BindGroup*>&&>(entry.bindGroups);
        RetiredTexture retired;
        retired.entry = core::UniquePtr<CachedTexture>(holder, &m_allocator);
        retired.framesLeft = m_framesInFlight;
        m_retired.PushBack(static_cast<RetiredTexture&&>(retired));
    }
    else
        for (rhi::BindGroup*& group : entry.bindGroups)
            m_device->DestroyBindGroup(group);
    // Emptied before resizing so that every element is filled with null, and
    // UpdateTextureBindGroup builds new groups around the new view.
    entry.bindGroups.Clear();
    entry.bindGroups.Resize(uint64_t(m_framesInFlight) * 3, nullptr);
}

bool VGRenderer::UploadImage(const image::ImageData& image, rhi::Texture* texture)
{
    if (!m_queue)
        return true;
    const uint32_t width = image.Width();
    const uint32_t height = image.Height();
    const uint32_t bpp = VgBytesPerPixel(image.Format());
    // Widened before multiplying, since a large image would overflow 32 bits.
    const uint64_t fullSize = uint64_t(width) * height * bpp;
    core::Span<const uint8_t> pixels = image.PixelData();
    // Short data (a cooked font's texels, say) is never read past: it goes through a zeroed block
    // of the full extent.
    core::Array<uint8_t> staging(m_allocator);
    if (pixels.Size() < fullSize)
    {
        staging.Resize(fullSize, 0);
        if (staging.Size() != fullSize)
            return false;
        std::memcpy(staging.Data(), pixels.Data(), pixels.Size());
        pixels = core::Span<const uint8_t>(staging.Data(), staging.Size());
    }
    uint32_t uploadBpp = bpp;
    core::Array<uint8_t> expanded(m_allocator);
    if (texture::TextureFormatUtils::IsThreeChannel(image.Format()))
    {
        const image::ImageDataRef view(width, height, image.Format(), pixels.Data(), pixels.Size(), image.ColorSpace());
        if (texture::TextureFormatUtils::ExpandToFourChannels(view, expanded) != core::ErrorCode::Ok)
            return false;
        pixels = core::Span<const uint8_t>(expanded.Data(), expanded.Size());
        // Scales the pixel size with the channel count: 3 bytes become 4, 6 become 8 and 12 become
        // 16. A row of 10 three-byte pixels is therefore uploaded as 40 bytes.
        uploadBpp = bpp / 3 * 4;
    }
    rhi::TransferBatch* batch = nullptr;
    if (m_queue->CreateTransferBatch(batch) != rhi::kStatusOk || !batch)
        return true;
    rhi::TextureDataLayout layout;
    layout.bytesPerRow = width * uploadBpp;
    layout.rowsPerImage = height;
    // The span is cut to the exact extent, so surplus bytes in the image's data are not handed
    // over.
    batch->WriteTexture(texture, core::Span<const uint8_t>(pixels.Data(), uint64_t(width) * height * uploadBpp), layout,
                        {width, height, 1}, 0, 0);
    batch->Submit();
    m_queue->DestroyTransferBatch(batch);
    return true;
}

VGRenderer::CachedTexture* VGRenderer::GetOrCreateCachedTexture(const image::ImageData* image)
{
    if (!image || !m_device)
        return nullptr;
    const int64_t found = FindEntry(image);
    if (found >= 0)
    {
        // A different InstanceId under the same address means other contents. An owned texture is
        // retired and built anew below; an external one is refused, as its view can be renewed
        // only by registering again.
        CachedTexture& entry = *m_cache[uint64_t(found)];
        if (entry.instanceId == image->InstanceId())
            return &entry;
        if (entry.external)
            return nullptr;
        Retire(uint64_t(found));
    }
    // An image with no pixels or no extent gets no texture, and commands that name it are skipped
    // by Render.
    if (image->PixelData().Size() == 0 || image->Width() == 0 || image->Height() == 0)
        return nullptr;
    // An sRGB target decodes sRGB images in the sampler; a UNORM one takes the bytes as they are,
    // like the vertex colours it does not linearise.
    const image::ImageColorSpace space =
        IsSrgbFormat(m_colorFormat) ? image->ColorSpace() : image::ImageColorSpace::Linear;
    const rhi::TextureFormat format = texture::TextureFormatUtils::Convert(image->Format(), space);
    if (format == rhi::TextureFormat::Undefined)
        return nullptr;
    rhi::TextureDesc desc;
    desc.dimension = rhi::TextureDimension::D2;
    desc.format = format;
    desc.width = image->Width();
    desc.height = image->Height();
    desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst;
    desc.label = u8"VGRenderer cached texture";
    rhi::Texture* texture = nullptr;
    if (m_device->CreateTexture(desc, texture) != rhi::kStatusOk || !texture)
        return nullptr;
    // From here on each failure has to undo what was made before it, because nothing owns the
    // texture and view until MakeEntry succeeds.
    if (!UploadImage(*image, texture))
    {
        m_device->DestroyTexture(texture);
        return nullptr;
    }
    rhi::TextureViewDesc viewDesc;
    viewDesc.format = format;
    viewDesc.dimension = rhi::TextureViewDimension::D2;
    rhi::TextureView* view = nullptr;
    if (m_device->CreateTextureView(texture, viewDesc, view) != rhi::kStatusOk || !view)
    {
        m_device->DestroyTexture(texture);
        return nullptr;
    }
    CachedTexture* entry = MakeEntry(image, texture, view, false);
    if (!entry)
    {
        m_device->DestroyTextureView(view);
        m_device->DestroyTexture(texture);
    }
    return entry;
}

void VGRenderer::EvictCachedTexture(const image::ImageData* image)
{
    // External entries are passed over: a batch's eviction concerns textures uploaded here.
    for (uint64_t i = 0; i < m_cache.Size(); ++i)
        if (m_cache[i]->image == image && !m_cache[i]->external)
        {
            Retire(i);
            return;
        }
}

void VGRenderer::DisposeCachedTexture(CachedTexture& entry)
{
    // Groups go before the view they refer to. The destruction is immediate, so callers must know
    // that no frame in flight uses the entry.
    for (rhi::BindGroup*& group : entry.bindGroups)
        if (group)
            m_device->DestroyBindGroup(group);
    if (!entry.external)
    {
        if (entry.view)
            m_device->DestroyTextureView(entry.view);
        if (entry.texture)
            m_device->DestroyTexture(entry.texture);
    }
}

void VGRenderer::ClearTextureCache()
{
    if (!m_device)
        return;
    // Drops external registrations too, and cuts short the wait of retired entries; the GPU has to
    // be idle.
    for (core::UniquePtr<CachedTexture>& entry : m_cache)
        DisposeCachedTexture(*entry);
    m_cache.Clear();
    for (RetiredTexture& retired : m_retired)
        DisposeCachedTexture(*retired.entry);
    m_retired.Clear();
}

rhi::Sampler* VGRenderer::SamplerForSpread(uint32_t spread) const noexcept
{
    return spread == 1 ? m_samplers[1] : spread == 2 ? m_samplers[2] : m_samplers[0];
}

void VGRenderer::UpdateTextureBindGroup(int32_t index, int slot, uint32_t spread)
{
    if (index < 0 || uint64_t(index) >= m_frameTextures.Size() || !m_frameTextures[uint64_t(index)] || !ValidSlot(slot))
        return;
    CachedTexture* entry = GetOrCreateCachedTexture(m_frameTextures[uint64_t(index)]);
    if (!entry || !entry->view)
        return;
    // Stamped even when the group already exists, as this is what keeps a texture in use from
    // being retired by BeginFrame.
    entry->lastUsedFrame = m_frameNumber;
    const uint64_t at = uint64_t(slot) * 3 + std::min(spread, 2u);
    if (entry->bindGroups[at])
        return;
    // The buffer entry starts at 0 and spans one block; the dynamic offset of the draw is added to
    // it.
    const rhi::BindGroupEntry entries[3] = {
        rhi::BindGroupEntry::BufferEntry(m_uniformBuffers[uint64_t(slot)], 0, kUniformBlockBytes),
        rhi::BindGroupEntry::TextureEntry(entry->view), rhi::BindGroupEntry::SamplerEntry(SamplerForSpread(spread))};
    rhi::BindGroupDesc desc;
    desc.layout = m_bindGroupLayout;
    desc.entries = core::Span<const rhi::BindGroupEntry>(entries, 3);
    rhi::BindGroup* group = nullptr;
    if (m_device->CreateBindGroup(desc, group) == rhi::kStatusOk)
        entry->bindGroups[at] = group;
}

rhi::BindGroup* VGRenderer::GetBindGroupForTexture(int32_t index, int slot, uint32_t spread)
{
    if (m_frameTextures.IsEmpty())
        return nullptr;
    // The layout needs a texture bound even for commands that name none, so these borrow the first
    // one of the frame.
    if (index < 0)
        index = 0;
    if (uint64_t(index) >= m_frameTextures.Size() || !m_frameTextures[uint64_t(index)])
        return nullptr;
    UpdateTextureBindGroup(index, slot, spread);
    // Looked up after the update, because that may have retired the old entry and put a new one
    // elsewhere in the cache.
    const int64_t found = FindEntry(m_frameTextures[uint64_t(index)]);
    if (found < 0)
        return nullptr;
    CachedTexture& entry = *m_cache[uint64_t(found)];
    // An entry of an older image at the same address is not this image's.
    if (entry.instanceId != m_frameTextures[uint64_t(index)]->InstanceId() && !entry.external)
        return nullptr;
    return entry.bindGroups[uint64_t(slot) * 3 + std::min(spread, 2u)];
}

void VGRenderer::RegisterExternalTexture(const image::ImageData* image, rhi::TextureView* view)
{
    if (!image || !view || !m_initialized)
        return;
    const int64_t found = FindEntry(image);
    if (found >= 0)
    {
        CachedTexture& entry = *m_cache[uint64_t(found)];
        // A second registration swaps the view in place. Existing groups name the old view, so
        // they are retired rather than reused, and the old view has to outlive the frames still in
        // flight.
        if (entry.external)
        {
            RetireBindGroups(entry);
            entry.view = view;
            entry.instanceId = image->InstanceId();
            return;
        }
        Retire(uint64_t(found));
    }
    MakeEntry(image, nullptr, view, true);
}

void VGRenderer::UnregisterExternalTexture(const image::ImageData* image)
{
    // Works on the cache entry whether external or uploaded. For an external one the countdown
    // covers the bind groups, so the caller should keep the view alive until they are gone.
    const int64_t found = FindEntry(image);
    if (found >= 0)
        Retire(uint64_t(found));
}

bool VGRenderer::IsExternalTextureRegistered(const image::ImageData* image) const
{
    const int64_t found = FindEntry(image);
    return found >= 0 && m_cache[uint64_t(found)]->external;
}

// ---- stencil format -------------------------------------------------------------------------------

rhi::TextureFormat PickStencilCapableFormat(rhi::Device& device, uint32_t sampleCount)
{
    // Tried in order of preference, the first that works wins. Support is found by actually
    // creating a small texture with the requested sample count, which is destroyed again at once.
    const rhi::TextureFormat candidates[] = {rhi::TextureFormat::Depth24PlusStencil8,
                                             rhi::TextureFormat::Depth32FloatStencil8, rhi::TextureFormat::Stencil8};
    for (const rhi::TextureFormat format : candidates)
    {
        rhi::TextureDesc desc;
        desc.format = format;
        desc.width = 4;
        desc.height = 4;
        desc.sampleCount = sampleCount;
        desc.usage = rhi::TextureUsage::DepthStencil;
        rhi::Texture* texture = nullptr;
        if (device.CreateTexture(desc, texture) == rhi::kStatusOk && texture)
        {
            device.DestroyTexture(texture);
            return format;
        }
    }
    // Passing this on in VGTargetConfig makes Initialize leave out the stencil pipelines.
    return rhi::TextureFormat::Undefined;
}

} // namespace foundation::vg::renderer
