/*
 * Creates and keeps the fixed GPU state that terrain drawing is built on: layouts, the shared
 * chunk grid with its index lists, samplers, one-texel default textures and a small set of render
 * pipelines. Initialize builds everything except the pipelines, and Shutdown frees it after the
 * device is idle. Pipelines are made on demand: the three public Ensure functions each describe a
 * variant as a PipelineKey, and Ensure returns the cached pipeline of that slot or rebuilds it
 * when formats, sample count or shader version differ. Replaced pipelines pass through SetAside,
 * because frames still in flight may use them. Initialize has to come first, since without its
 * layouts Ensure returns null.
 */
#include "Engine/Terrain/TerrainRenderer.h"

#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/Queue.h"
#include "Foundation/Rhi/Resources.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <cstring>

namespace engine::terrain {

namespace {

namespace shaders = foundation::shaders;
using foundation::terrain::BuildChunkGridIndices;
using foundation::terrain::BuildChunkGridVertices;
using foundation::terrain::ChunkQuadsPerSide;
using foundation::terrain::kChunkLodCount;

constexpr rhi::ShaderStage kBoth = rhi::ShaderStage::Vertex | rhi::ShaderStage::Fragment;
constexpr rhi::ShaderStage kFs = rhi::ShaderStage::Fragment;

// Calls the given Device member function on a set object and leaves the pointer null either way.
// Shutdown relies on this: it can run over members that a failed Initialize never filled, and a
// second pass finds nothing to free.
template <typename T>
void DestroyIfSet(rhi::Device& device, T*& object, void (rhi::Device::*destroy)(T*&))
{
    if (object != nullptr)
        (device.*destroy)(object);
    object = nullptr;
}

// Starts from the plain sampled-texture entry and overrides the sample type. The type has to agree
// with the view bound later: integer textures need Uint and depth textures Depth, while the
// default Float is the kind that a filtering sampler may read.
rhi::BindGroupLayoutEntry Texture(uint32_t binding, rhi::ShaderStage stages, rhi::TextureViewDimension dimension,
                                  rhi::TextureSampleType sampleType = rhi::TextureSampleType::Float)
{
    rhi::BindGroupLayoutEntry entry = rhi::BindGroupLayoutEntry::SampledTexture(binding, stages, dimension);
    entry.sampleType = sampleType;
    return entry;
}

// A dynamic offset lets one bind group serve many slots of a ring buffer: the group stays the same
// and each bind call supplies the byte offset of its slot.
rhi::BindGroupLayoutEntry DynamicUniform(uint32_t binding)
{
    rhi::BindGroupLayoutEntry entry = rhi::BindGroupLayoutEntry::UniformBuffer(binding, kBoth);
    entry.hasDynamicOffset = true;
    return entry;
}

// N is deduced from the array, so the entry count cannot drift from the list. Success takes both
// an OK status and a non-null object; the Make helpers below apply the same test.
template <size_t N>
bool MakeLayout(rhi::Device& device, const rhi::BindGroupLayoutEntry (&entries)[N], const char8_t* label,
                rhi::BindGroupLayout*& out)
{
    rhi::BindGroupLayoutDesc desc;
    desc.entries = core::Span<const rhi::BindGroupLayoutEntry>(entries, N);
    desc.label = label;
    return device.CreateBindGroupLayout(desc, out) == rhi::kStatusOk && out != nullptr;
}

// The position in `groups` becomes the group index the shaders see, so the order of the list
// matters: the first layout is group 0, the second group 1.
bool MakePipelineLayout(rhi::Device& device, std::initializer_list<rhi::BindGroupLayout*> groups, const char8_t* label,
                        rhi::PipelineLayout*& out)
{
    rhi::PipelineLayoutDesc desc;
    desc.bindGroupLayouts = core::Span<rhi::BindGroupLayout* const>(groups.begin(), groups.size());
    desc.label = label;
    return device.CreatePipelineLayout(desc, out) == rhi::kStatusOk && out != nullptr;
}

// Minification and magnification are linear for each sampler made here; callers choose only the
// mip filter, the addressing and the comparison. An empty `compare` gives an ordinary sampler, a
// set one a comparison sampler, which must be bound to a ComparisonSampler entry. The clamp range
// of 0 to 1000 exceeds any real mip chain, so it restricts nothing.
bool MakeSampler(rhi::Device& device, rhi::MipmapFilterMode mip, rhi::AddressMode address,
                 core::Optional<rhi::CompareFunction> compare, const char8_t* label, rhi::Sampler*& out)
{
    rhi::SamplerDesc desc;
    desc.minFilter = desc.magFilter = rhi::FilterMode::Linear;
    desc.mipmapFilter = mip;
    desc.addressModeU = desc.addressModeV = desc.addressModeW = address;
    desc.lodMinClamp = 0.0f;
    desc.lodMaxClamp = 1000.0f;
    desc.mipLodBias = 0.0f;
    desc.maxAnisotropy = 1;
    desc.compare = compare;
    desc.label = label;
    return device.CreateSampler(desc, out) == rhi::kStatusOk && out != nullptr;
}

// A mappable buffer filled with `bytes` when it maps (left unfilled otherwise).
bool MakeFilledBuffer(rhi::Device& device, const void* bytes, uint64_t size, rhi::BufferUsage usage,
                      const char8_t* label, rhi::Buffer*& out)
{
    rhi::BufferDesc desc;
    desc.size = size;
    desc.usage = usage;
    desc.memory = rhi::MemoryLocation::CpuToGpu;
    desc.label = label;
    if (device.CreateBuffer(desc, out) != rhi::kStatusOk || out == nullptr)
    {
        // Resets the caller's pointer so that a failed creation cannot leave a value Shutdown
        // would try to destroy.
        out = nullptr;
        return false;
    }
    if (void* mapped = out->Map())
    {
        std::memcpy(mapped, bytes, size);
        // Mapped memory need not be coherent with the GPU, so the written range is flushed before
        // unmapping; without this the GPU could read old bytes.
        out->FlushRange(0, size);
        out->Unmap();
    }
    return true;
}

} // namespace

// Each row gives label, format, whether the view is a 2D array, and the single RGBA texel. The
// same texel often appears twice because a binding declared D2Array does not accept a D2 view, and
// the material layout has both kinds. In the UNORM rows 255 reads as 1.0 and 128 as 128/255, about
// 0.502; the index row is RGBA8Uint because material binding 0 is declared Uint. All rows have
// four one-byte channels, which FillDefaultTextures depends on for its row size.
const TerrainRenderer::DefaultTextureInfo TerrainRenderer::kDefaultTextures[kDefaultTextureCount] = {
    {u8"terrain.white", rhi::TextureFormat::RGBA8Unorm, false, {255, 255, 255, 255}},
    {u8"terrain.zeroWeights", rhi::TextureFormat::RGBA8Unorm, false, {0, 0, 0, 0}},
    {u8"terrain.zeroIndices", rhi::TextureFormat::RGBA8Uint, false, {0, 0, 0, 0}},
    {u8"terrain.whiteArray", rhi::TextureFormat::RGBA8Unorm, true, {255, 255, 255, 255}},
    {u8"terrain.flatNormal", rhi::TextureFormat::RGBA8Unorm, false, {128, 128, 255, 255}},
    {u8"terrain.flatNormalArray", rhi::TextureFormat::RGBA8Unorm, true, {128, 128, 255, 255}},
    {u8"terrain.defaultOrm", rhi::TextureFormat::RGBA8Unorm, false, {255, 255, 0, 255}},
    {u8"terrain.defaultOrmArray", rhi::TextureFormat::RGBA8Unorm, true, {255, 255, 0, 255}},
    {u8"terrain.midHeight", rhi::TextureFormat::RGBA8Unorm, false, {128, 128, 128, 255}},
    {u8"terrain.midHeightArray", rhi::TextureFormat::RGBA8Unorm, true, {128, 128, 128, 255}},
    {u8"terrain.opaqueMaskArray", rhi::TextureFormat::RGBA8Unorm, true, {255, 255, 255, 255}},
};

// A frame count of 0 is raised to 1 in all three places, so the rings and m_framesInFlight agree.
// Device and shader system are held by reference and must outlive the renderer, whose destructor
// still uses the device. The layouts, buffers and textures wait for Initialize, which can report
// failure.
TerrainRenderer::TerrainRenderer(rhi::Device& device, foundation::shaders::ShaderSystem& shaders,
                                 uint32_t framesInFlight)
    : m_device(device),
      m_shaders(shaders),
      m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight),
      m_viewRing(device, framesInFlight == 0 ? 1 : framesInFlight, kViewSlotBytes,
                 rhi::BufferUsage::Uniform | rhi::BufferUsage::CopyDst, u8"terrain.view"),
      m_chunkRing(device, framesInFlight == 0 ? 1 : framesInFlight, kChunkSlotBytes,
                  rhi::BufferUsage::Uniform | rhi::BufferUsage::CopyDst, u8"terrain.chunk")
{
}

// Shutdown goes first because it waits for the device and destroys the pipelines still listed in
// m_setAside; only then may the list's storage and the ring buffers go.
TerrainRenderer::~TerrainRenderer()
{
    Shutdown();
    m_setAside.Destroy();
    m_viewRing.Release();
    m_chunkRing.Release();
}

// The rings get the same queue, so buffers they replace are retired alongside the pipelines.
// Pipelines set aside before a queue was given stay in m_setAside until Shutdown.
void TerrainRenderer::SetRetireQueue(render::GpuRetireQueue* queue) noexcept
{
    m_retireQueue = queue;
    m_viewRing.SetRetireQueue(queue);
    m_chunkRing.SetRetireQueue(queue);
}

core::Span<const uint16_t> TerrainRenderer::SupportedCategories() const
{
    return core::Span<const uint16_t>(kCats, 1);
}

// Returns 0 on success and 1 at the first failure. A failure does not undo the earlier steps: what
// was made stays in the members, and Shutdown releases it. The order follows the dependencies:
// bind group layouts before the pipeline layouts that list them, textures before their views, and
// the texel upload last.
int32_t TerrainRenderer::Initialize()
{
    using Dim = rhi::TextureViewDimension;
    using Sample = rhi::TextureSampleType;

    // Bindings count per resource class, as the shaders' registers do.
    rhi::BindGroupLayoutEntry comparison = rhi::BindGroupLayoutEntry::Sampler(0, kFs);
    // The entry starts as an ordinary sampler; the shadow sampler is created with a compare
    // function, so its binding type has to be the comparison kind.
    comparison.type = rhi::BindingType::ComparisonSampler;
    const rhi::BindGroupLayoutEntry view[] = {DynamicUniform(0), Texture(1, kFs, Dim::D2Array, Sample::Depth),
                                              comparison};
    const rhi::BindGroupLayoutEntry chunk[] = {DynamicUniform(0)};
    const rhi::BindGroupLayoutEntry height[] = {Texture(0, kBoth, Dim::D2, Sample::Uint)};
    // The hole variant adds the hole texture and its sampler for the fragment stage alone. Hence a
    // depth pipeline with holes needs a fragment shader, while one without holes can do without.
    const rhi::BindGroupLayoutEntry heightHole[] = {Texture(0, kBoth, Dim::D2, Sample::Uint), Texture(1, kFs, Dim::D2),
                                                    rhi::BindGroupLayoutEntry::Sampler(0, kFs)};
    // Binding 1 is declared UnfilterableFloat, so a filtering sampler may not be used on it,
    // unlike the Float textures after it. Binding 4 is a buffer amid the textures, because
    // read-only buffers share their number sequence. Dimensions and sample types here must match
    // the default views, which have to fit these same bindings.
    const rhi::BindGroupLayoutEntry material[] = {
        Texture(0, kFs, Dim::D2, Sample::Uint),
        Texture(1, kFs, Dim::D2, Sample::UnfilterableFloat),
        Texture(2, kFs, Dim::D2),
        Texture(3, kFs, Dim::D2Array),
        rhi::BindGroupLayoutEntry::StorageBuffer(4, kFs, true, 4),
        Texture(5, kFs, Dim::D2),
        Texture(6, kFs, Dim::D2Array),
        Texture(7, kFs, Dim::D2),
        Texture(8, kFs, Dim::D2Array),
        Texture(9, kFs, Dim::D2),
        Texture(10, kFs, Dim::D2Array),
        Texture(11, kFs, Dim::D2Array),
        rhi::BindGroupLayoutEntry::Sampler(0, kFs),
    };
    if (!MakeLayout(m_device, view, u8"terrain.viewLayout", m_viewLayout) ||
        !MakeLayout(m_device, chunk, u8"terrain.chunkLayout", m_chunkLayout) ||
        !MakeLayout(m_device, height, u8"terrain.heightLayout", m_heightLayout) ||
        !MakeLayout(m_device, heightHole, u8"terrain.heightHoleLayout", m_heightHoleLayout) ||
        !MakeLayout(m_device, material, u8"terrain.materialLayout", m_materialLayout))
        return 1;
    // Groups are 0 view, 1 chunk, 2 height, 3 material. The depth layouts simply omit group 3, so
    // the first three keep their indices in all passes, and the pick pipelines reuse them. The
    // hole layouts differ only in group 2.
    if (!MakePipelineLayout(m_device, {m_viewLayout, m_chunkLayout, m_heightLayout, m_materialLayout},
                            u8"terrain.main", m_mainLayout) ||
        !MakePipelineLayout(m_device, {m_viewLayout, m_chunkLayout, m_heightLayout}, u8"terrain.depth",
                            m_depthLayout) ||
        !MakePipelineLayout(m_device, {m_viewLayout, m_chunkLayout, m_heightHoleLayout, m_materialLayout},
                            u8"terrain.main.holes", m_mainHolesLayout) ||
        !MakePipelineLayout(m_device, {m_viewLayout, m_chunkLayout, m_heightHoleLayout}, u8"terrain.depth.holes",
                            m_depthHolesLayout))
        return 1;

    // One vertex buffer serves all levels of detail; only the index buffer changes with the level.
    core::Array<core::Float3> vertices;
    BuildChunkGridVertices(vertices);
    m_gridVertexCount = uint32_t(vertices.Size());
    if (!MakeFilledBuffer(m_device, vertices.Data(), vertices.Size() * kGridVertexBytes,
                          rhi::BufferUsage::CopyDst | rhi::BufferUsage::Vertex, u8"terrain.grid.verts", m_gridVertices))
        return 1;
    core::Array<uint32_t> indices;
    for (uint32_t lod = 0; lod < kChunkLodCount; ++lod)
    {
        BuildChunkGridIndices(lod, indices);
        const uint32_t quads = ChunkQuadsPerSide(lod);
        m_lods[lod].indexCount = uint32_t(indices.Size());
        // Two triangles of three indices per quad: with 4 quads a side this is 6 * 4 * 4 = 96.
        // Indices beyond surfaceCount, up to indexCount, are not part of the surface.
        m_lods[lod].surfaceCount = 6 * quads * quads;
        if (!MakeFilledBuffer(m_device, indices.Data(), indices.Size() * 4,
                              rhi::BufferUsage::CopyDst | rhi::BufferUsage::Index, u8"terrain.grid.indices",
                              m_lods[lod].indexBuffer))
            return 1;
    }

    // GreaterEqual compares the reference depth with the stored one and passes when it is equal or
    // larger, which suits a depth range where larger means nearer, as in the pipelines below.
    if (!MakeSampler(m_device, rhi::MipmapFilterMode::Nearest, rhi::AddressMode::ClampToEdge,
                     rhi::CompareFunction::GreaterEqual, u8"terrain.shadowSampler", m_shadowSampler) ||
        !MakeSampler(m_device, rhi::MipmapFilterMode::Nearest, rhi::AddressMode::ClampToEdge, {},
                     u8"terrain.holeSampler", m_holeSampler))
        return 1;
    // Group 0 has a shadow map binding that must be filled even when there is no shadow map, so a
    // small depth texture is kept for it.
    rhi::TextureDesc shadow;
    shadow.format = rhi::TextureFormat::Depth32Float;
    shadow.usage = rhi::TextureUsage::DepthStencil | rhi::TextureUsage::Sampled;
    shadow.label = u8"terrain.dummyShadow";
    if (m_device.CreateTexture(shadow, m_dummyShadow) != rhi::kStatusOk || m_dummyShadow == nullptr)
        return 1;
    rhi::TextureViewDesc shadowView;
    // The view is an array over a single-layer texture because the view layout declares binding 1
    // as D2Array; only the depth aspect can be sampled as Depth.
    shadowView.dimension = Dim::D2Array;
    shadowView.aspect = rhi::TextureAspect::DepthOnly;
    shadowView.label = u8"terrain.dummyShadow";
    if (m_device.CreateTextureView(m_dummyShadow, shadowView, m_dummyShadowView) != rhi::kStatusOk ||
        m_dummyShadowView == nullptr)
        return 1;
    // m_shadowView merely points at a view and does not own it, which is why Shutdown nulls it
    // without a destroy call.
    m_shadowView = m_dummyShadowView;
    m_shadowId = 0;
    // Repeat addressing lets coordinates run past 1.0 and tile the texture, and linear mip
    // filtering blends between levels.
    if (!MakeSampler(m_device, rhi::MipmapFilterMode::Linear, rhi::AddressMode::Repeat, {}, u8"terrain.albedoSampler",
                     m_albedoSampler))
        return 1;
    for (uint32_t i = 0; i < kDefaultTextureCount; ++i)
    {
        rhi::TextureDesc desc;
        desc.format = kDefaultTextures[i].format;
        // Copy source as well: their texels can be read back to show what stands in.
        desc.usage = rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled | rhi::TextureUsage::CopySrc;
        desc.label = kDefaultTextures[i].label;
        if (m_device.CreateTexture(desc, m_defaults[i]) != rhi::kStatusOk || m_defaults[i] == nullptr)
            return 1;
        rhi::TextureViewDesc viewDesc;
        // The texture itself is the same for both kinds; only the view dimension decides which
        // material bindings it fits.
        viewDesc.dimension = kDefaultTextures[i].array ? Dim::D2Array : Dim::D2;
        viewDesc.label = kDefaultTextures[i].label;
        if (m_device.CreateTextureView(m_defaults[i], viewDesc, m_defaultViews[i]) != rhi::kStatusOk ||
            m_defaultViews[i] == nullptr)
            return 1;
    }
    // One float of 1.0 gives the storage buffer at material binding 4 something valid to point at
    // without a palette.
    const float one = 1.0f;
    // Read-only storage: a read-write storage buffer cannot live in mappable upload memory.
    if (!MakeFilledBuffer(m_device, &one, 4, rhi::BufferUsage::CopyDst | rhi::BufferUsage::StorageRead,
                          u8"terrain.dummyTileScales", m_dummyTileScales))
        return 1;
    // Turns the bool into the status convention of this function, where 0 means success.
    return FillDefaultTextures() ? 0 : 1;
}

// Writes the texels of all default textures in one transfer batch on graphics queue 0. It needs
// every entry of m_defaults to exist already, and returns false when there is no such queue, no
// batch, or the submit fails.
bool TerrainRenderer::FillDefaultTextures()
{
    rhi::Queue* queue = m_device.GetQueue(rhi::QueueType::Graphics, 0);
    rhi::TransferBatch* batch = nullptr;
    if (queue == nullptr || queue->CreateTransferBatch(batch) != rhi::kStatusOk || batch == nullptr)
        return false;
    rhi::TextureDataLayout layout;
    // One texel of four one-byte channels makes a row of 4 bytes; a default in a wider format
    // would need its own layout.
    layout.bytesPerRow = 4;
    layout.rowsPerImage = 1;
    for (uint32_t i = 0; i < kDefaultTextureCount; ++i)
        batch->WriteTexture(m_defaults[i], core::Span<const uint8_t>(kDefaultTextures[i].texel, 4), layout, {1, 1, 1},
                            0, 0);
    // The result is stored first so that the batch is destroyed whether or not the submit
    // succeeded.
    const bool submitted = batch->Submit() == rhi::kStatusOk;
    queue->DestroyTransferBatch(batch);
    return submitted;
}

// Takes a pipeline out of use without destroying it, since command buffers in flight may still
// refer to it. With a retire queue the queue takes over; otherwise it waits in m_setAside until
// Shutdown has idled the device. The caller's pointer is nulled, so ownership has clearly moved.
void TerrainRenderer::SetAside(rhi::RenderPipeline*& pipeline)
{
    if (pipeline == nullptr)
        return;
    if (m_retireQueue != nullptr)
        m_retireQueue->Retire(pipeline);
    else
        m_setAside.PushBack(pipeline);
    pipeline = nullptr;
}

// Each slot holds one pipeline, stamped with the formats, sample count and shader version it was
// built for. A full match returns it at once; any difference replaces it. Null means the layout or
// a shader is unavailable or creation failed; the slot is then empty, so the next call tries
// again.
rhi::RenderPipeline* TerrainRenderer::Ensure(const PipelineKey& key, rhi::TextureFormat colorFormat,
                                             rhi::TextureFormat depthFormat, uint32_t sampleCount)
{
    // Normalised before the comparison: 0 and 1 ask for the same pipeline and must match the same
    // record.
    sampleCount = sampleCount == 0 ? 1 : sampleCount;
    PipelineRecord& record = m_pipelines[key.slot];
    const uint64_t version = m_shaders.Version(core::StringView(key.vertexShader));
    if (record.pipeline != nullptr && record.colorFormat == colorFormat && record.depthFormat == depthFormat &&
        record.sampleCount == sampleCount && record.shaderVersion == version)
        return record.pipeline;
    // The old pipeline leaves before the new one is attempted, so after a failed rebuild callers
    // get null, not a pipeline with outdated formats or shaders. Resetting the record also clears
    // its stamps.
    SetAside(record.pipeline);
    record = PipelineRecord{};
    if (key.layout == nullptr)
        return nullptr;

    const shaders::ShaderFlags flags = key.holes ? shaders::ShaderFlags::Holes : shaders::ShaderFlags::None;
    rhi::ShaderModule* vertex = m_shaders.GetVariant(core::StringView(key.vertexShader), shaders::ShaderStage::Vertex, flags);
    rhi::ShaderModule* fragment =
        key.fragmentShader != nullptr
            ? m_shaders.GetVariant(core::StringView(key.fragmentShader), shaders::ShaderStage::Pixel, flags)
            : nullptr;
    // A missing fragment module is an error only if the key names a fragment shader; a null name
    // asks for a depth-only pipeline.
    if (vertex == nullptr || (key.fragmentShader != nullptr && fragment == nullptr))
        return nullptr;

    // Position only, at offset 0, matching the Float3 array uploaded by Initialize. The descriptor
    // holds spans to `attribute`, `grid` and `targets`, so these locals must live until
    // CreateRenderPipeline returns.
    const rhi::VertexAttribute attribute{rhi::VertexFormat::Float32x3, 0, 0};
    rhi::VertexBufferLayout grid;
    grid.arrayStride = kGridVertexBytes;
    grid.stepMode = rhi::VertexStepMode::Vertex;
    grid.attributes = core::Span<const rhi::VertexAttribute>(&attribute, 1);

    // The forward pass's target set: colour, normal, velocity, material, albedo.
    const rhi::TextureFormat forward[5] = {colorFormat, rhi::TextureFormat::RG16Float, rhi::TextureFormat::RG16Float,
                                           rhi::TextureFormat::RG8Unorm, rhi::TextureFormat::RGBA8Unorm};
    rhi::ColorTargetState targets[5];
    // Fills just the targets in use: five for the forward pass, one (the caller's colour format)
    // for picking, none for depth. A key may ask for at most five, the size of both arrays.
    for (uint32_t i = 0; i < key.colorTargets; ++i)
    {
        targets[i].format = forward[i];
        targets[i].writeMask = rhi::ColorWriteMask::All;
    }

    rhi::RenderPipelineDesc desc;
    desc.layout = key.layout;
    desc.vertex = {vertex, u8"main", rhi::ShaderStage::Vertex};
    desc.vertexBuffers = core::Span<const rhi::VertexBufferLayout>(&grid, 1);
    desc.hasFragment = fragment != nullptr;
    if (fragment != nullptr)
        desc.fragment = {fragment, u8"main", rhi::ShaderStage::Fragment};
    desc.colorTargets = core::Span<const rhi::ColorTargetState>(targets, key.colorTargets);
    desc.topology = rhi::PrimitiveTopology::TriangleList;
    desc.rasterizer = {rhi::FrontFace::Ccw, rhi::CullMode::Back, rhi::FillMode::Solid, true};
    desc.hasDepthStencil = true;
    rhi::DepthStencilState& depth = desc.depthStencil;
    depth.format = depthFormat;
    depth.depthTest = true;
    depth.depthWrite = true;
    depth.depthCompare = key.compare;
    depth.stencilEnable = false;
    depth.stencilReadMask = 0xFF;
    depth.stencilWriteMask = 0xFF;
    // Stencil is disabled, so these faces have no effect on drawing; Always and Keep are the
    // neutral settings.
    const rhi::StencilFaceState face{rhi::CompareFunction::Always, rhi::StencilOperation::Keep,
                                     rhi::StencilOperation::Keep, rhi::StencilOperation::Keep};
    depth.stencilFront = face;
    depth.stencilBack = face;
    depth.depthBias = key.depthBias;
    depth.depthBiasSlopeScale = key.slopeBias;
    desc.multisample = {sampleCount, 0xFFFFFFFFu, false};
    desc.label = core::StringView(key.label);

    // Created into a local so that the record is stamped only after success.
    rhi::RenderPipeline* pipeline = nullptr;
    if (m_device.CreateRenderPipeline(desc, pipeline) != rhi::kStatusOk || pipeline == nullptr)
        return nullptr;
    record.pipeline = pipeline;
    // Depth slots store Undefined, the same value EnsureDepthPipeline passes in, so their next
    // lookup matches.
    record.colorFormat = key.colorTargets > 0 ? colorFormat : rhi::TextureFormat::Undefined;
    record.depthFormat = depthFormat;
    record.sampleCount = sampleCount;
    record.shaderVersion = version;
    return pipeline;
}

// GreaterEqual lets fragments through whose depth is already in the buffer. The non-shadow depth
// pipeline uses the same vertex shader, so a depth pass drawn earlier yields equal depths, which a
// strict Greater would reject. The depth format comes from m_depthFormat, not from an argument;
// changing that member causes a rebuild on the next call.
rhi::RenderPipeline* TerrainRenderer::EnsurePipeline(rhi::TextureFormat colorFormat, bool holes, uint32_t sampleCount)
{
    const PipelineKey key{holes ? kMainHoles : kMain, u8"terrain", u8"terrain", holes,
                          holes ? m_mainHolesLayout : m_mainLayout, 5, 0, 0.0f, rhi::CompareFunction::GreaterEqual,
                          holes ? u8"terrain.holes" : u8"terrain"};
    return Ensure(key, colorFormat, m_depthFormat, sampleCount);
}

// Without holes there is no fragment shader, and only the shadow caster switches to the
// terrain_depth vertex shader. With holes the vertex shader is terrain in both cases and
// terrain_depth supplies the fragment stage, which can see the hole texture.
rhi::RenderPipeline* TerrainRenderer::EnsureDepthPipeline(rhi::TextureFormat depthFormat, bool shadowCaster, bool holes,
                                                          uint32_t sampleCount)
{
    const PipelineSlot slot = holes ? (shadowCaster ? kDepthHolesShadow : kDepthHoles)
                                    : (shadowCaster ? kDepthShadow : kDepth);
    const char8_t* vertex = !holes && shadowCaster ? u8"terrain_depth" : u8"terrain";
    const PipelineKey key{slot,
                          vertex,
                          holes ? u8"terrain_depth" : nullptr,
                          holes,
                          holes ? m_depthHolesLayout : m_depthLayout,
                          0,
                          shadowCaster ? -50 : 0,
                          shadowCaster ? -1.5f : 0.0f,
                          rhi::CompareFunction::Greater,
                          holes ? u8"terrain.depth.holes" : u8"terrain.depth"};
    return Ensure(key, rhi::TextureFormat::Undefined, depthFormat, sampleCount);
}

// Draws to one colour target in the caller's format, single-sampled whatever the main pass uses.
// It takes the depth layouts because it binds no material group.
rhi::RenderPipeline* TerrainRenderer::EnsurePickPipeline(rhi::TextureFormat colorFormat, rhi::TextureFormat depthFormat,
                                                         bool holes)
{
    const PipelineKey key{holes ? kPickHoles : kPick, u8"terrain_pick", u8"terrain_pick", holes,
                          holes ? m_depthHolesLayout : m_depthLayout, 1, 0, 0.0f, rhi::CompareFunction::Greater,
                          holes ? u8"terrain.pick.holes" : u8"terrain.pick"};
    return Ensure(key, colorFormat, depthFormat, 1);
}

// Destroys everything directly instead of through the retire queue, which is allowed only because
// the device is idle by then. Pipelines already handed to the queue are not touched. A repeated
// call finds nothing left and returns early, without another wait.
void TerrainRenderer::Shutdown()
{
    bool any = false;
    for (const PipelineRecord& record : m_pipelines)
        any = any || record.pipeline != nullptr;
    // m_viewLayout can speak for all of Initialize's objects, since it is the first one made: if
    // it is null, the others were never created.
    any = any || !m_setAside.IsEmpty() || m_viewLayout != nullptr || m_viewGroup != nullptr ||
          m_depthViewGroup != nullptr || m_chunkGroup != nullptr || !m_pendingGroups.IsEmpty() ||
          m_materialGroups.Size() != 0 || m_heightGroups.Size() != 0 || m_heightHoleGroups.Size() != 0;
    if (!any)
        return;
    m_device.WaitIdle();
    DestroyFrameObjects();
    // Users go before what they refer to: pipelines before pipeline layouts, those before bind
    // group layouts, and views before their textures.
    for (PipelineRecord& record : m_pipelines)
    {
        DestroyIfSet(m_device, record.pipeline, &rhi::Device::DestroyRenderPipeline);
        record = PipelineRecord{};
    }
    for (rhi::RenderPipeline*& pipeline : m_setAside)
        DestroyIfSet(m_device, pipeline, &rhi::Device::DestroyRenderPipeline);
    m_setAside.Clear();
    for (LodMesh& lod : m_lods)
    {
        DestroyIfSet(m_device, lod.indexBuffer, &rhi::Device::DestroyBuffer);
        // Clears the index counts too, so no count outlives its buffer.
        lod = LodMesh{};
    }
    DestroyIfSet(m_device, m_gridVertices, &rhi::Device::DestroyBuffer);
    m_gridVertexCount = 0;
    DestroyIfSet(m_device, m_dummyShadowView, &rhi::Device::DestroyTextureView);
    DestroyIfSet(m_device, m_dummyShadow, &rhi::Device::DestroyTexture);
    m_shadowView = nullptr;
    m_shadowId = 0;
    DestroyIfSet(m_device, m_shadowSampler, &rhi::Device::DestroySampler);
    for (uint32_t i = 0; i < kDefaultTextureCount; ++i)
    {
        DestroyIfSet(m_device, m_defaultViews[i], &rhi::Device::DestroyTextureView);
        DestroyIfSet(m_device, m_defaults[i], &rhi::Device::DestroyTexture);
    }
    DestroyIfSet(m_device, m_dummyTileScales, &rhi::Device::DestroyBuffer);
    DestroyIfSet(m_device, m_albedoSampler, &rhi::Device::DestroySampler);
    // The list holds addresses of the members, so DestroyIfSet nulls the members themselves and
    // not copies.
    for (rhi::PipelineLayout** layout : {&m_mainLayout, &m_depthLayout, &m_mainHolesLayout, &m_depthHolesLayout})
        DestroyIfSet(m_device, *layout, &rhi::Device::DestroyPipelineLayout);
    for (rhi::BindGroupLayout** layout :
         {&m_viewLayout, &m_chunkLayout, &m_heightLayout, &m_heightHoleLayout, &m_materialLayout})
        DestroyIfSet(m_device, *layout, &rhi::Device::DestroyBindGroupLayout);
    DestroyIfSet(m_device, m_holeSampler, &rhi::Device::DestroySampler);
}

} // namespace engine::terrain
