#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Materials/Instance.h"
#include "Foundation/Materials/Material.h"
#include "Foundation/Materials/System.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <cstring>
#include <utility>

namespace foundation::render {

namespace {

using rhi::BindGroupLayoutEntry;
using rhi::BufferUsage;
using rhi::ShaderStage;
using rhi::TextureViewDimension;

// The rings share one CopyDst bit and differ in how shaders or the input assembler read them:
// uniform records by dynamic offset, storage records by index, offsets as vertex data.
constexpr BufferUsage kMeshUniformRingUsage = BufferUsage::Uniform | BufferUsage::CopyDst;
constexpr BufferUsage kMeshStorageRingUsage = BufferUsage::StorageRead | BufferUsage::CopyDst;
constexpr BufferUsage kMeshVertexRingUsage = BufferUsage::Vertex | BufferUsage::CopyDst;
// The storage dummies also take copies: they are zero-filled when they are made.
constexpr BufferUsage kMeshDummyStorageUsage = BufferUsage::Storage | BufferUsage::CopyDst;
// There is no CopyDst here, so these textures can't be filled through a transfer batch.
// FillDummyTextures clears them in render passes instead, which is what the DepthStencil bit is
// for.
constexpr rhi::TextureUsage kMeshDepthDummyUsage = rhi::TextureUsage::DepthStencil | rhi::TextureUsage::Sampled;
constexpr rhi::TextureUsage kMeshColorDummyUsage = rhi::TextureUsage::Sampled | rhi::TextureUsage::CopyDst;

// This is both the slot size of the local shadow ring and the stride declared in the view layout.
// UploadLocalShadows copies n records back to back by sizeof(GpuLocalShadow), so the struct, this
// number and the shader's record have to stay the same size.
constexpr uint32_t kMeshLocalShadowRecordBytes = 96;
// The same rule holds for lights: slot size of the light ring, stride in the layout, and the size
// GpuLight needs for the block copy in BeginForwardResolve to land on slot boundaries.
constexpr uint32_t kMeshLightRecordBytes = 64;
// Nine records at the 16-byte stride that the view layout declares for this buffer. An IBL buffer
// passed in from outside is bound with this size too, so it must hold at least 144 bytes.
constexpr uint64_t kMeshShBytes = 144;
// Sixteen records at the layout's 64-byte stride. It is also the range bound for a real probe
// buffer, which therefore can't be smaller than this.
constexpr uint64_t kMeshProbeBufferBytes = 1024;


// N is deduced from the array, so the count can't drift from the entries. The span only points at
// the array and must not outlive it; the callers here pass local arrays that live through the
// create call.
template <typename T, uint64_t N>
core::Span<const T> MeshArraySpan(const T (&items)[N]) noexcept
{
    return core::Span<const T>(items, N);
}

// With a dynamic offset one bind group covers the whole ring: the group binds a window of one
// record and each draw or view supplies its own byte offset, so no new group is needed per record.
BindGroupLayoutEntry MeshDynamicUniform(uint32_t binding, ShaderStage stages)
{
    BindGroupLayoutEntry entry = BindGroupLayoutEntry::UniformBuffer(binding, stages);
    entry.hasDynamicOffset = true;
    return entry;
}

// The true argument marks the buffer as read-only, and the stride is the size of one record. That
// stride must match the size of the records that the rings or dummy buffers hold.
BindGroupLayoutEntry MeshReadOnlyBuffer(uint32_t binding, ShaderStage stages, uint32_t stride)
{
    return BindGroupLayoutEntry::StorageBuffer(binding, stages, true, stride);
}

// The depth sample type is what lets the texture be used with the comparison sampler in the same
// layout; a plain float sample type would not match a Depth32Float view.
BindGroupLayoutEntry MeshDepthArray(uint32_t binding)
{
    BindGroupLayoutEntry entry =
        BindGroupLayoutEntry::SampledTexture(binding, ShaderStage::Fragment, TextureViewDimension::D2Array);
    entry.sampleType = rhi::TextureSampleType::Depth;
    return entry;
}

// The parameter is a reference to an array, so sizeof(out) is the full 64 bytes. Were it a plain
// pointer, sizeof would give the pointer's size and most of the matrix would stay uncopied.
void MeshCopyMatrix(float (&out)[16], const core::Float4x4& matrix) noexcept
{
    std::memcpy(out, matrix.Data(), sizeof(out));
}

// Width, height and mip count are left at the defaults of TextureDesc. FillDummyTextures writes a
// single 1x1 texel per layer, so those defaults have to describe a one-texel texture for the fill
// to cover it.
rhi::TextureDesc MeshDummyTexture(rhi::TextureFormat format, uint32_t layers, rhi::TextureUsage usage, rhi::Label label)
{
    rhi::TextureDesc desc;
    desc.dimension = rhi::TextureDimension::D2;
    desc.format = format;
    desc.arrayLayers = layers;
    desc.usage = usage;
    desc.label = label;
    return desc;
}

// Covers mip 0 and the first layers of a texture. FillDummyTextures reuses it for single-layer
// views by moving baseArrayLayer afterwards.
rhi::TextureViewDesc MeshDummyView(TextureViewDimension dimension, uint32_t layers, rhi::TextureAspect aspect,
                               rhi::Label label)
{
    rhi::TextureViewDesc desc;
    desc.dimension = dimension;
    desc.baseMipLevel = 0;
    desc.mipLevelCount = 1;
    desc.baseArrayLayer = 0;
    desc.arrayLayerCount = layers;
    desc.aspect = aspect;
    desc.label = label;
    return desc;
}

// A texture and its view, or neither.
bool MeshCreateTextureAndView(rhi::Device& device, const rhi::TextureDesc& textureDesc, const rhi::TextureViewDesc& viewDesc,
                          rhi::Texture*& texture, rhi::TextureView*& view)
{
    if (device.CreateTexture(textureDesc, texture) != rhi::kStatusOk || texture == nullptr)
        return false;
    return device.CreateTextureView(texture, viewDesc, view) == rhi::kStatusOk && view != nullptr;
}

// Success needs both an OK status and a non-null pointer, the same double test used for the other
// create calls in this code, so callers can use the result without checking it again.
bool MeshCreateGpuBuffer(rhi::Device& device, uint64_t size, BufferUsage usage, rhi::Label label, rhi::Buffer*& out)
{
    rhi::BufferDesc desc;
    desc.size = size;
    desc.usage = usage;
    desc.memory = rhi::MemoryLocation::GpuOnly;
    desc.label = label;
    return device.CreateBuffer(desc, out) == rhi::kStatusOk && out != nullptr;
}

// Takes the Device method as a member pointer, so one helper serves each kind of object. The
// pointer is nulled afterwards, which lets Shutdown run a second time, as it does when the
// destructor follows an explicit call, without destroying an object twice.
template <typename T>
void MeshDestroyIfSet(T*& object, void (rhi::Device::*destroy)(T*&), rhi::Device& device)
{
    if (object != nullptr)
        (device.*destroy)(object);
    object = nullptr;
}

} // namespace

// A frame count of zero is raised to one, because BeginForwardResolve takes the frame index modulo
// this number. The rings read m_framesInFlight in their own initialisers, and members are
// initialised in declaration order, so the class has to declare it ahead of them.
MeshRenderer::MeshRenderer(core::IAllocator& allocator, rhi::Device& device, shaders::ShaderSystem& shaders,
                           materials::PipelineStateCache& pipelines, materials::MaterialSystem& materials,
                           uint32_t framesInFlight)
    : m_allocator(allocator),
      m_device(device),
      m_shaders(shaders),
      m_pipelines(pipelines),
      m_materials(materials),
      m_meshCache(device),
      m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight),
      m_forwardLayouts(allocator),
      m_shadowMaskedLayouts(allocator),
      m_transformPushLayouts(allocator),
      m_sharedInstances(allocator),
      m_ownedInstances(allocator),
      m_overrideInstances(allocator),
      m_instShares(allocator),
      m_lodHistory(allocator),
      m_prevWorlds(allocator),
      m_currWorlds(allocator),
      m_viewRing(device, m_framesInFlight, 1024, kMeshUniformRingUsage, u8"mesh.view"),
      m_shadowViewRing(device, m_framesInFlight, 256, kMeshUniformRingUsage, u8"mesh.shadowView"),
      m_objectRing(device, m_framesInFlight, 256, kMeshUniformRingUsage, u8"mesh.object"),
      m_instanceRing(device, m_framesInFlight, 144, kMeshStorageRingUsage, u8"mesh.instances"),
      m_offsetRing(device, m_framesInFlight, 16, kMeshVertexRingUsage, u8"mesh.offsets"),
      m_lightRing(device, m_framesInFlight, kMeshLightRecordBytes, kMeshStorageRingUsage, u8"mesh.lights"),
      m_localShadowRing(device, m_framesInFlight, kMeshLocalShadowRecordBytes, kMeshStorageRingUsage, u8"mesh.localShadows"),
      m_boneStagingRing(device, m_framesInFlight, 64, BufferUsage::CopySrc, u8"mesh.bones.staging"),
      m_boneSlots(allocator),
      m_skinnedRefs(allocator),
      m_multiMeshSets(allocator),
      m_retiredBindGroups(allocator),
      m_retiredBuffers(allocator),
      m_viewSlots(allocator)
{
    (void)m_shaders;
    (void)m_pipelines;
}

// Shutdown must come first: it walks the containers to destroy the GPU objects they point to, and
// the Destroy calls below then give the containers' own storage back.
MeshRenderer::~MeshRenderer()
{
    Shutdown();
    m_forwardLayouts.Destroy();
    m_shadowMaskedLayouts.Destroy();
    m_transformPushLayouts.Destroy();
    m_sharedInstances.Destroy();
    m_overrideInstances.Destroy();
    m_ownedInstances.Destroy();
    m_instShares.Destroy();
    m_lodHistory.Destroy();
    m_prevWorlds.Destroy();
    m_currWorlds.Destroy();
    m_retiredBindGroups.Destroy();
    m_retiredBuffers.Destroy();
    m_viewSlots.Destroy();
    m_boneSlots.Destroy();
    m_skinnedRefs.Destroy();
    m_multiMeshSets.Destroy();
}

// Returns 0 on success and 1 at the first failure. Objects made before a failure stay in their
// members, where Shutdown finds them. Bind group layouts come first because the pipeline layouts
// and the dummy cluster bind group are built from them.
int32_t MeshRenderer::Initialize()
{
    // Binding numbers are counted separately per kind: uniform 0, buffers and textures together 0
    // to 9, samplers 0 and 1. The order of this array matters as well, since bind group entries
    // carry no binding number: the list in EnsureViewBindGroup must name its resources in this
    // same order, entry for entry.
    const BindGroupLayoutEntry viewEntries[] = {
        MeshDynamicUniform(0, ShaderStage::Vertex | ShaderStage::Fragment),
        MeshReadOnlyBuffer(0, ShaderStage::Fragment, kMeshLightRecordBytes),
        MeshDepthArray(1),
        MeshDepthArray(2),
        MeshReadOnlyBuffer(3, ShaderStage::Fragment, kMeshLocalShadowRecordBytes),
        [] {
            // Starts from a plain sampler entry and changes its type, since this slot receives
            // m_shadowSampler, which has a compare function. The environment sampler further down
            // stays an ordinary one.
            BindGroupLayoutEntry entry = BindGroupLayoutEntry::Sampler(0, ShaderStage::Fragment);
            entry.type = rhi::BindingType::ComparisonSampler;
            return entry;
        }(),
        MeshReadOnlyBuffer(4, ShaderStage::Vertex, 64),
        MeshReadOnlyBuffer(5, ShaderStage::Fragment, 16),
        BindGroupLayoutEntry::SampledTexture(6, ShaderStage::Fragment, TextureViewDimension::Cube),
        BindGroupLayoutEntry::SampledTexture(7, ShaderStage::Fragment, TextureViewDimension::D2),
        BindGroupLayoutEntry::Sampler(1, ShaderStage::Fragment),
        BindGroupLayoutEntry::SampledTexture(8, ShaderStage::Fragment, TextureViewDimension::CubeArray),
        MeshReadOnlyBuffer(9, ShaderStage::Fragment, 64),
    };
    // Offsets take 8 bytes per record and indices 4. CreateDummyClusters makes buffers of just one
    // record each, and EnsureClusterBindGroup lists its two buffers in this order.
    const BindGroupLayoutEntry clusterEntries[] = {MeshReadOnlyBuffer(0, ShaderStage::Fragment, 8),
                                                   MeshReadOnlyBuffer(1, ShaderStage::Fragment, 4)};
    // The bone buffer keeps binding 4, the same as in the main view layout, so vertex code can
    // read bones from set 0 at one place in both the forward and the depth passes.
    const BindGroupLayoutEntry shadowViewEntries[] = {MeshDynamicUniform(0, ShaderStage::Vertex),
                                                      MeshReadOnlyBuffer(4, ShaderStage::Vertex, 64)};
    auto makeMulti = [this](core::Span<const BindGroupLayoutEntry> entries, rhi::BindGroupLayout*& out) {
        rhi::BindGroupLayoutDesc desc;
        desc.entries = entries;
        return m_device.CreateBindGroupLayout(desc, out) == rhi::kStatusOk && out != nullptr;
    };
    if (!makeMulti(MeshArraySpan(viewEntries), m_viewLayout) ||
        !MakeLayout(MeshDynamicUniform(0, ShaderStage::Vertex), m_objectLayout) ||
        !MakeLayout(MeshReadOnlyBuffer(0, ShaderStage::Vertex, 144), m_instancesLayout) ||
        !makeMulti(MeshArraySpan(clusterEntries), m_clusterLayout) ||
        !makeMulti(MeshArraySpan(shadowViewEntries), m_shadowViewLayout))
        return 1;
    // The depth-only layouts have two sets: the shadow view in set 0 and either one object record
    // or the instance buffer in set 1. Masked materials need a third set and get their layouts
    // from GetOrCreateShadowMaskedLayout.
    if (!MakePipelineLayout(m_shadowViewLayout, m_objectLayout, m_depthLayout) ||
        !MakePipelineLayout(m_shadowViewLayout, m_instancesLayout, m_depthInstancedLayout))
        return 1;
    if (CreateDefaultMaterial() != 0 || CreateShadowResources() != 0 || CreateDummyClusters() != 0)
        return 1;
    return 0;
}

// Builds a white PBR material with the last two factors at 0 and 0.5 on the forward shader. A null
// result makes Initialize fail.
int32_t MeshRenderer::CreateDefaultMaterial()
{
    m_defaultMaterial = materials::CreatePBR(u8"__default_pbr", core::Float4(1.0f, 1.0f, 1.0f, 1.0f), 0.0f, 0.5f,
                                             u8"forward");
    return m_defaultMaterial ? 0 : 1;
}

int32_t MeshRenderer::CreateShadowResources()
{
    rhi::SamplerDesc shadowSampler;
    shadowSampler.minFilter = rhi::FilterMode::Linear;
    shadowSampler.magFilter = rhi::FilterMode::Linear;
    shadowSampler.mipmapFilter = rhi::MipmapFilterMode::Nearest;
    shadowSampler.addressModeU = shadowSampler.addressModeV = shadowSampler.addressModeW = rhi::AddressMode::ClampToEdge;
    shadowSampler.lodMinClamp = 0.0f;
    shadowSampler.lodMaxClamp = 1000.0f;
    shadowSampler.maxAnisotropy = 1;
    // Depth is reversed here, with 0 at the far plane, so a point is lit when its depth is greater
    // than or equal to the stored one. Against a dummy cleared to 0, a reference of 0.4 passes, so
    // an unset shadow map darkens nothing.
    shadowSampler.compare = rhi::CompareFunction::GreaterEqual;
    shadowSampler.borderColor = rhi::BorderColor::TransparentBlack;
    shadowSampler.label = u8"mesh.shadowSampler";
    if (m_device.CreateSampler(shadowSampler, m_shadowSampler) != rhi::kStatusOk || m_shadowSampler == nullptr)
        return 1;

    if (!MeshCreateTextureAndView(m_device, MeshDummyTexture(rhi::TextureFormat::Depth32Float, 1, kMeshDepthDummyUsage, u8"mesh.dummyShadow"),
                              MeshDummyView(TextureViewDimension::D2Array, 1, rhi::TextureAspect::DepthOnly, u8"mesh.dummyShadow"),
                              m_dummyShadowTexture, m_dummyShadowView))
        return 1;
    if (!MeshCreateTextureAndView(m_device, MeshDummyTexture(rhi::TextureFormat::Depth32Float, 2, kMeshDepthDummyUsage, u8"mesh.dummyAtlas"),
                              MeshDummyView(TextureViewDimension::D2Array, 2, rhi::TextureAspect::DepthOnly, u8"mesh.dummyAtlas"),
                              m_dummyAtlasTexture, m_dummyAtlasView))
        return 1;
    // From here on the active views are never null until Shutdown, and SetShadowMap or
    // SetShadowAtlas return to these same dummies when they are given null.
    m_shadowMapView = m_dummyShadowView;
    m_atlasView = m_dummyAtlasView;

    rhi::SamplerDesc envSampler;
    envSampler.minFilter = envSampler.magFilter = rhi::FilterMode::Linear;
    envSampler.mipmapFilter = rhi::MipmapFilterMode::Linear;
    envSampler.addressModeU = envSampler.addressModeV = envSampler.addressModeW = rhi::AddressMode::ClampToEdge;
    envSampler.lodMinClamp = 0.0f;
    envSampler.lodMaxClamp = 1000.0f;
    envSampler.maxAnisotropy = 1;
    envSampler.label = u8"mesh.envSampler";
    if (m_device.CreateSampler(envSampler, m_envSampler) != rhi::kStatusOk || m_envSampler == nullptr)
        return 1;
    if (!MeshCreateGpuBuffer(m_device, kMeshShBytes, kMeshDummyStorageUsage, u8"mesh.dummySH", m_dummySHBuffer))
        return 1;
    if (!MeshCreateTextureAndView(m_device, MeshDummyTexture(rhi::TextureFormat::RGBA16Float, 6, kMeshColorDummyUsage, u8"mesh.dummyCube"),
                              MeshDummyView(TextureViewDimension::Cube, 6, rhi::TextureAspect::All, u8"mesh.dummyCube"),
                              m_dummyCubeTexture, m_dummyCubeView))
        return 1;
    if (!MeshCreateTextureAndView(m_device, MeshDummyTexture(rhi::TextureFormat::RG16Float, 1, kMeshColorDummyUsage, u8"mesh.dummyBRDF"),
                              MeshDummyView(TextureViewDimension::D2, 1, rhi::TextureAspect::All, u8"mesh.dummyBRDF"),
                              m_dummyBrdfTexture, m_dummyBrdfView))
        return 1;
    // Six layers make exactly one cube of a cube array, the smallest array this view dimension
    // allows.
    if (!MeshCreateTextureAndView(m_device,
                              MeshDummyTexture(rhi::TextureFormat::RGBA16Float, 6, kMeshColorDummyUsage, u8"mesh.dummyProbeCube"),
                              MeshDummyView(TextureViewDimension::CubeArray, 6, rhi::TextureAspect::All, u8"mesh.dummyProbeCube"),
                              m_dummyProbeTexture, m_dummyProbeView))
        return 1;
    if (!MeshCreateGpuBuffer(m_device, kMeshProbeBufferBytes, kMeshDummyStorageUsage, u8"mesh.dummyProbeBuf", m_dummyProbeBuffer))
        return 1;
    m_probeArrayView = m_dummyProbeView;
    m_probeBuffer = m_dummyProbeBuffer;
    // The result of the fill is only recorded in the flag; this method still returns 0, since the
    // objects themselves exist and can be bound.
    m_dummyTexturesReady = FillDummyTextures() ? 1 : 0;
    return 0;
}

// Gives the dummies defined contents in two stages: copies for colour textures and buffers, then
// render pass clears for depth. Both stages go through the first graphics queue, and the method
// returns false as soon as a stage fails, after releasing its temporary objects.
bool MeshRenderer::FillDummyTextures()
{
    rhi::Queue* queue = m_device.GetQueue(rhi::QueueType::Graphics, 0);
    if (queue == nullptr)
        return false;

    // Colour dummies and storage dummies: zeros through one transfer batch, which leaves the
    // textures ready for sampling.
    rhi::TransferBatch* batch = nullptr;
    if (queue->CreateTransferBatch(batch) != rhi::kStatusOk || batch == nullptr)
        return false;
    // One block of zeros serves each write below. It is sized for the probe buffer, the largest of
    // them; the SH write uses the first 144 bytes and a texel 4 or 8.
    const uint8_t zeros[kMeshProbeBufferBytes] = {};
    batch->WriteBuffer(m_dummySHBuffer, 0, core::Span<const uint8_t>(zeros, kMeshShBytes));
    batch->WriteBuffer(m_dummyProbeBuffer, 0, core::Span<const uint8_t>(zeros, kMeshProbeBufferBytes));
    struct ColorDummy
    {
        rhi::Texture* texture;
        uint32_t texelBytes;
        uint32_t layers;
    };
    // Texel sizes follow the formats the textures were created with: RGBA16Float is four 16-bit
    // channels, 8 bytes, and RG16Float is two, 4 bytes. Changing a format in CreateShadowResources
    // means changing the size here.
    const ColorDummy colorDummies[] = {{m_dummyCubeTexture, 8, 6}, {m_dummyBrdfTexture, 4, 1}, {m_dummyProbeTexture, 8, 6}};
    for (const ColorDummy& dummy : colorDummies)
        for (uint32_t layer = 0; layer < dummy.layers; ++layer)
        {
            rhi::TextureDataLayout layout;
            layout.bytesPerRow = dummy.texelBytes;
            layout.rowsPerImage = 1;
            batch->WriteTexture(dummy.texture, core::Span<const uint8_t>(zeros, dummy.texelBytes), layout, {1, 1, 1}, 0,
                                layer);
        }
    const bool uploaded = batch->Submit() == rhi::kStatusOk;
    // The batch is destroyed before the result is tested, so a failed upload doesn't leave it
    // behind.
    queue->DestroyTransferBatch(batch);
    if (!uploaded)
        return false;

    // Depth dummies cannot take copies: each layer is cleared to 0 (the far plane of reversed
    // depth) in a pass of its own, then the textures wait in the depth-read state.
    rhi::CommandPool* pool = nullptr;
    if (m_device.CreateCommandPool(rhi::QueueType::Graphics, pool) != rhi::kStatusOk || pool == nullptr)
    {
        MeshDestroyIfSet(pool, &rhi::Device::DestroyCommandPool, m_device);
        return false;
    }
    rhi::CommandEncoder* encoder = nullptr;
    bool cleared = pool->CreateEncoder(encoder) == rhi::kStatusOk && encoder != nullptr;
    rhi::TextureView* layerViews[3] = {};
    // Read this together with depthLayers as three pairs: layer 0 of the shadow dummy, then layers
    // 0 and 1 of the atlas dummy. A third atlas layer would need another pair and a larger
    // layerViews array.
    rhi::Texture* const depthTextures[] = {m_dummyShadowTexture, m_dummyAtlasTexture, m_dummyAtlasTexture};
    const uint32_t depthLayers[] = {0, 0, 1};
    // Stops at the first view that fails. The remaining entries stay null from the initialiser, so
    // the cleanup loop can go over the whole array.
    for (uint32_t i = 0; i < 3 && cleared; ++i)
        cleared = m_device.CreateTextureView(depthTextures[i],
                                             [&] {
                                                 rhi::TextureViewDesc desc =
                                                     MeshDummyView(TextureViewDimension::D2, 1, rhi::TextureAspect::DepthOnly, {});
                                                 desc.baseArrayLayer = depthLayers[i];
                                                 return desc;
                                             }(),
                                             layerViews[i]) == rhi::kStatusOk &&
                  layerViews[i] != nullptr;
    if (cleared)
    {
        encoder->TransitionTexture(m_dummyShadowTexture, rhi::ResourceState::Undefined, rhi::ResourceState::DepthWrite);
        encoder->TransitionTexture(m_dummyAtlasTexture, rhi::ResourceState::Undefined, rhi::ResourceState::DepthWrite);
        // No draw is recorded in these passes. The clear load operation alone writes the zeros,
        // and the store operation keeps them after the pass ends.
        for (rhi::TextureView* view : layerViews)
        {
            rhi::RenderPassDesc pass;
            pass.hasDepthStencil = true;
            pass.depthStencilAttachment.view = view;
            pass.depthStencilAttachment.depthLoadOp = rhi::LoadOp::Clear;
            pass.depthStencilAttachment.depthStoreOp = rhi::StoreOp::Store;
            pass.depthStencilAttachment.clearDepth = 0.0f;
            pass.label = u8"mesh.dummyDepthClear";
            rhi::RenderPassEncoder* passEncoder = encoder->BeginRenderPass(pass);
            if (passEncoder == nullptr)
            {
                // The encoder is still transitioned and finished after this, but the false flag
                // short-circuits the submit below, so the half-recorded commands don't reach the
                // queue.
                cleared = false;
                break;
            }
            passEncoder->End();
        }
        encoder->TransitionTexture(m_dummyShadowTexture, rhi::ResourceState::DepthWrite, rhi::ResourceState::DepthRead);
        encoder->TransitionTexture(m_dummyAtlasTexture, rhi::ResourceState::DepthWrite, rhi::ResourceState::DepthRead);
        rhi::CommandBuffer* commands = encoder->Finish();
        rhi::CommandBuffer* const submitted[] = {commands};
        cleared = cleared && commands != nullptr &&
                  queue->Submit(core::Span<rhi::CommandBuffer* const>(submitted, 1)) == rhi::kStatusOk;
        // Made once at start-up: waiting here keeps the pool and the views simple to release.
        queue->WaitIdle();
    }
    if (encoder != nullptr)
        pool->DestroyEncoder(encoder);
    // The views were used by the submitted passes and the encoder belongs to the pool, so the
    // order is wait, encoder, views, pool.
    for (rhi::TextureView*& view : layerViews)
        MeshDestroyIfSet(view, &rhi::Device::DestroyTextureView, m_device);
    m_device.DestroyCommandPool(pool);
    if (!cleared)
        return false;
    // The encoder transitions were recorded with explicit before and after states. The textures'
    // own state field is set by hand to the last of them, and only once the clear was submitted,
    // so later transitions start from the right state.
    m_dummyShadowTexture->state = rhi::ResourceState::DepthRead;
    m_dummyAtlasTexture->state = rhi::ResourceState::DepthRead;
    return true;
}

// Creates the cluster bind group used when a view has no light grid. The buffers hold one offset
// record and one index. BeginForwardResolve recognises this group and zeroes the grid size in the
// view record, so the shader has no grid to index with.
int32_t MeshRenderer::CreateDummyClusters()
{
    if (!MeshCreateGpuBuffer(m_device, 8, kMeshDummyStorageUsage, u8"cluster.dummyOffsets", m_dummyClusterOffsets) ||
        !MeshCreateGpuBuffer(m_device, 4, kMeshDummyStorageUsage, u8"cluster.dummyIndices", m_dummyClusterIndices))
        return 1;
    if (rhi::Queue* queue = m_device.GetQueue(rhi::QueueType::Graphics, 0))
    {
        rhi::TransferBatch* batch = nullptr;
        if (queue->CreateTransferBatch(batch) == rhi::kStatusOk && batch != nullptr)
        {
            const uint8_t zeros[8] = {};
            batch->WriteBuffer(m_dummyClusterOffsets, 0, core::Span<const uint8_t>(zeros, 8));
            batch->WriteBuffer(m_dummyClusterIndices, 0, core::Span<const uint8_t>(zeros, 4));
            batch->Submit();
            queue->DestroyTransferBatch(batch);
        }
    }
    const rhi::BindGroupEntry entries[] = {rhi::BindGroupEntry::BufferEntry(m_dummyClusterOffsets, 0, 8),
                                           rhi::BindGroupEntry::BufferEntry(m_dummyClusterIndices, 0, 4)};
    rhi::BindGroupDesc desc;
    desc.layout = m_clusterLayout;
    desc.entries = MeshArraySpan(entries);
    if (m_device.CreateBindGroup(desc, m_dummyClusterBindGroup) != rhi::kStatusOk || m_dummyClusterBindGroup == nullptr)
        return 1;
    return 0;
}

// The eight rings and RetireOrDrainBuffer use this queue for buffers they outgrow. With a null
// queue the bone buffer is replaced by waiting for the device to go idle instead. A new ring has
// to be added to this list, and to those in PrepareFrame and FinishFrame.
void MeshRenderer::SetRetireQueue(GpuRetireQueue* queue) noexcept
{
    m_retireQueue = queue;
    for (DynamicUniformRing* ring : {&m_viewRing, &m_shadowViewRing, &m_objectRing, &m_instanceRing, &m_offsetRing,
                                     &m_lightRing, &m_localShadowRing, &m_boneStagingRing})
        ring->SetRetireQueue(queue);
}

// Shortcut for layouts with a single entry. The descriptor only points at the caller's entry, so
// the entry has to live until the create call returns, which a temporary argument does.
bool MeshRenderer::MakeLayout(const rhi::BindGroupLayoutEntry& entry, rhi::BindGroupLayout*& layout)
{
    rhi::BindGroupLayoutDesc desc;
    desc.entries = core::Span<const rhi::BindGroupLayoutEntry>(&entry, 1);
    return m_device.CreateBindGroupLayout(desc, layout) == rhi::kStatusOk && layout != nullptr;
}

namespace {

bool MeshCreatePipelineLayoutOf(rhi::Device& device, core::Span<rhi::BindGroupLayout* const> groups,
                            rhi::PipelineLayout*& out)
{
    rhi::PipelineLayoutDesc desc;
    desc.bindGroupLayouts = groups;
    return device.CreatePipelineLayout(desc, out) == rhi::kStatusOk && out != nullptr;
}

} // namespace

// The position in the array is the set number: a becomes set 0 and b set 1. The overloads below
// follow the same rule, so swapping arguments changes which set a shader reads from without any
// error here.
bool MeshRenderer::MakePipelineLayout(rhi::BindGroupLayout* a, rhi::BindGroupLayout* b, rhi::PipelineLayout*& out)
{
    rhi::BindGroupLayout* const groups[] = {a, b};
    return MeshCreatePipelineLayoutOf(m_device, MeshArraySpan(groups), out);
}

bool MeshRenderer::MakePipelineLayout3(rhi::BindGroupLayout* a, rhi::BindGroupLayout* b, rhi::BindGroupLayout* c,
                                       rhi::PipelineLayout*& out)
{
    rhi::BindGroupLayout* const groups[] = {a, b, c};
    return MeshCreatePipelineLayoutOf(m_device, MeshArraySpan(groups), out);
}

bool MeshRenderer::MakePipelineLayout(rhi::BindGroupLayout* a, rhi::BindGroupLayout* b, rhi::BindGroupLayout* c,
                                      rhi::BindGroupLayout* d, rhi::PipelineLayout*& out)
{
    rhi::BindGroupLayout* const groups[] = {a, b, c, d};
    return MeshCreatePipelineLayoutOf(m_device, MeshArraySpan(groups), out);
}

core::Span<const uint16_t> MeshRenderer::SupportedCategories() const { return MeshArraySpan(kCats); }

// A null view switches back to the dummy with generation 0. The generation tells
// EnsureViewBindGroup that a view was recreated even when the new one has the same address as the
// old, which comparing pointers alone would miss.
void MeshRenderer::SetShadowMap(rhi::TextureView* view, uint64_t generation)
{
    m_shadowMapView = view != nullptr ? view : m_dummyShadowView;
    m_shadowMapGeneration = view != nullptr ? generation : 0;
}

// Besides choosing the view, this stores the number of atlas draws, which PrepareFrame turns into
// ring slots. A value set after PrepareFrame therefore affects only the next frame's sizes.
void MeshRenderer::SetShadowAtlas(rhi::TextureView* view, uint64_t generation, uint32_t atlasDraws)
{
    m_atlasView = view != nullptr ? view : m_dummyAtlasView;
    m_atlasGeneration = view != nullptr ? generation : 0;
    m_atlasDraws = view != nullptr ? atlasDraws : 0;
}

// Array, buffer and a non-zero count have to be present together, otherwise both dummies are bound
// and the count is 0. Real resources and dummies are never mixed, and BuildViewRecord reads the
// zero count to tell the shader that there are no probes.
void MeshRenderer::SetProbes(rhi::TextureView* probeArray, rhi::Buffer* probeBuffer, uint32_t probeCount)
{
    const bool bound = probeArray != nullptr && probeBuffer != nullptr && probeCount != 0;
    m_probeArrayView = bound ? probeArray : m_dummyProbeView;
    m_probeBuffer = bound ? probeBuffer : m_dummyProbeBuffer;
    m_probeCount = probeArray != nullptr && probeBuffer != nullptr ? probeCount : 0;
}

// Call it between PrepareFrame and the BeginForwardResolve of the views that need these shadows,
// since the view record stores the index kept here. Input beyond kMaxLocalShadows is cut off. With
// no shadows, an unready frame or a full ring the index stays 0 and nothing is copied.
void MeshRenderer::UploadLocalShadows(core::Span<const GpuLocalShadow> shadows, uint32_t frameIndex)
{
    (void)frameIndex;
    m_localShadowFirst = 0;
    if (shadows.Size() == 0 || m_ready == 0)
        return;
    const uint32_t n = shadows.Size() < kMaxLocalShadows ? static_cast<uint32_t>(shadows.Size()) : kMaxLocalShadows;
    const DynamicUniformRing::Allocation range = m_localShadowRing.AllocateRange(n);
    if (range.ok == 0)
        return;
    std::memcpy(range.data, shadows.Data(), uint64_t(n) * sizeof(GpuLocalShadow));
    // The ring is bound whole, so the shader indexes it from the start of the buffer.
    // BuildViewRecord adds this slot to the view's own base: a range at slot 64 and a base of 8
    // give index 72.
    m_localShadowFirst = range.slot;
}

// Estimates an upper bound of instance records per frame: the larger of visible draws and shadow
// casters, times the number of passes that may draw them, plus two. With 1000 draws, 400 casters,
// 6 shadow passes and 1 extra pass that is 1000 * (6 + 1 + 2) = 9000 slots.
uint32_t MeshRenderer::InstanceSlotsPerFrame(uint32_t drawCount, uint32_t casterDraws, uint32_t shadowPasses,
                                             uint32_t extraPasses) noexcept
{
    // Saturating: a wrapped product would size the rings far below the frame's need.
    const uint64_t draws = drawCount > casterDraws ? drawCount : casterDraws;
    const uint64_t slots = draws * (uint64_t(shadowPasses) + extraPasses + 2);
    return slots > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(slots);
}

// Takes depth writes away from transparent draws, so that one transparent surface can't hide
// another drawn after it. Modes that don't write depth pass through unchanged.
materials::DepthMode MeshRenderer::TransparentPassDepth(materials::DepthMode mode) noexcept
{
    if (mode == materials::DepthMode::ReadWrite || mode == materials::DepthMode::WriteOnly)
        return materials::DepthMode::ReadOnly;
    return mode;
}

// Opens a frame. Clean-up of cached and retired objects always runs, even when there is nothing to
// draw. After that comes a chain in which any failure returns with m_ready still 0, and the upload
// and resolve methods then do nothing for this frame.
void MeshRenderer::PrepareFrame(uint32_t drawCount, uint32_t frameIndex)
{
    m_ready = 0;
    ++m_frameCounter;
    m_instShares.Clear();
    // Bone slots live for one frame, whatever number of scenes it uploads.
    m_boneSlots.Clear();
    m_skinnedRefs.Clear();
    // Pruning comes before the tick on purpose. What is pruned here was last drawn in an earlier
    // frame at the latest, so its GPU objects can take their first countdown step in this same
    // call.
    PruneStaleMaterialInstances();
    PruneOverrideInstances();
    TickRetiredBindGroups();
    m_materials.TickRetired();
    if (drawCount == 0)
        return;

    // The shadow, atlas and pass counts used here were collected before this call by setters or
    // earlier work; the result sizes the object, instance and offset rings alike.
    const uint32_t slots = InstanceSlotsPerFrame(drawCount, m_shadowCasterDraws, m_atlasDraws + 4,
                                                 m_pickPasses + m_captureFacePasses);
    // Computed in 64 bits so that a huge count is noticed. In 32 bits, 0xFFFFFFFF + 256 would wrap
    // to 255 and the ring would be reserved far too small.
    const uint64_t viewSlots = uint64_t(drawCount) + 256;
    const uint64_t shadowViewSlots = uint64_t(m_pickPasses) * 65 + 512;
    if (viewSlots > 0xFFFFFFFFull || shadowViewSlots > 0xFFFFFFFFull)
        return;
    // All rings are grown before any bind group is checked. Growing replaces a ring's buffer and
    // so changes its generation, and a group built earlier in this method would then still point
    // at the old buffer.
    if (!m_viewRing.Reserve(static_cast<uint32_t>(viewSlots)) ||
        !m_shadowViewRing.Reserve(static_cast<uint32_t>(shadowViewSlots)) || !m_objectRing.Reserve(slots) ||
        !m_instanceRing.Reserve(slots) || !m_offsetRing.Reserve(slots) || !m_lightRing.Reserve(kMaxLights) ||
        !m_localShadowRing.Reserve(kMaxLocalShadows) || !m_boneStagingRing.Reserve(m_bonePoolSlots))
        return;
    // The bone buffer comes first, because the shadow view group binds it and compares its
    // generation. The object group binds a single record for use with dynamic offsets, while the
    // instance group binds the whole ring and is indexed by slot.
    if (!EnsureBoneDevice() || !EnsureShadowViewBindGroup() ||
        !EnsureBindGroup(m_objectRing, m_objectLayout, kObjectRecordBytes, m_objectBindGroup, m_objectRingGeneration,
                         false) ||
        !EnsureBindGroup(m_instanceRing, m_instancesLayout, 0, m_instancesBindGroup, m_instanceRingGeneration, true))
        return;

    m_frameIndex = frameIndex;
    for (DynamicUniformRing* ring : {&m_viewRing, &m_shadowViewRing, &m_objectRing, &m_instanceRing, &m_offsetRing,
                                     &m_lightRing, &m_localShadowRing, &m_boneStagingRing})
        ring->BeginFrame(frameIndex);
    // Set last, once the rings are open for this frame index. Setting it earlier would let uploads
    // through after a failed reserve or a failed bind group.
    m_ready = 1;
}

// Closes what PrepareFrame opened and has to run before the frame's commands are submitted, since
// the flush makes the written records visible to the GPU. It also clears m_ready, so uploads
// between two frames are refused.
void MeshRenderer::FinishFrame()
{
    // Every ring that took writes this frame is flushed and unmapped, the light and local-shadow
    // rings too: on memory that is not coherent their records would otherwise never reach the GPU.
    for (DynamicUniformRing* ring : {&m_viewRing, &m_shadowViewRing, &m_objectRing, &m_instanceRing,
                                     &m_boneStagingRing, &m_offsetRing, &m_lightRing, &m_localShadowRing})
        ring->EndFrame();
    // What this frame drew is next frame's history; an entity not drawn this frame has none.
    std::swap(m_prevWorlds, m_currWorlds);
    // After the swap this holds the older frame's transforms. Clearing it keeps entries from two
    // frames ago out of the next history, while the swap itself lets both maps keep their storage.
    m_currWorlds.Clear();
    m_ready = 0;
}

// Defers the destruction, because command buffers of earlier frames may still refer to the group.
// Null is ignored, so callers can pass a cache entry that was never filled.
void MeshRenderer::RetireBindGroup(rhi::BindGroup* group)
{
    if (group != nullptr)
        m_retiredBindGroups.PushBack(RetiredBG{group, m_framesInFlight});
}

void MeshRenderer::RetireBuffer(rhi::Buffer* buffer)
{
    if (buffer != nullptr)
        m_retiredBuffers.PushBack(RetiredBuffer{buffer, m_framesInFlight});
}

// Used where a buffer is replaced outright. The queue takes over ownership when there is one;
// otherwise the device is drained first, which stalls the frame but leaves no GPU work using the
// buffer. In both cases the caller's pointer ends up null.
void MeshRenderer::RetireOrDrainBuffer(rhi::Buffer*& buffer)
{
    if (buffer == nullptr)
        return;
    if (m_retireQueue != nullptr)
    {
        m_retireQueue->Retire(buffer);
        buffer = nullptr;
        return;
    }
    m_device.WaitIdle();
    m_device.DestroyBuffer(buffer);
    buffer = nullptr;
}

// Runs once per PrepareFrame and counts down both lists. With two frames in flight, a group
// retired while recording frame 10 goes from 2 to 1 at frame 11 and is destroyed at frame 12.
// Survivors are moved to the front in order, and the tail is cut off by Resize.
void MeshRenderer::TickRetiredBindGroups()
{
    uint64_t kept = 0;
    for (uint64_t i = 0; i < m_retiredBindGroups.Size(); ++i)
    {
        RetiredBG entry = m_retiredBindGroups[i];
        // The test comes before the decrement, so an entry with 1 left goes now. This also covers
        // 0, which would wrap if an unsigned counter were decremented first.
        if (entry.framesLeft < 2)
        {
            m_device.DestroyBindGroup(entry.group);
            continue;
        }
        --entry.framesLeft;
        m_retiredBindGroups[kept++] = entry;
    }
    m_retiredBindGroups.Resize(kept);
    kept = 0;
    for (uint64_t i = 0; i < m_retiredBuffers.Size(); ++i)
    {
        RetiredBuffer entry = m_retiredBuffers[i];
        if (entry.framesLeft < 2)
        {
            m_device.DestroyBuffer(entry.buffer);
            continue;
        }
        --entry.framesLeft;
        m_retiredBuffers[kept++] = entry;
    }
    m_retiredBuffers.Resize(kept);
}

// Keeps a one-buffer bind group in step with its ring. The ring's generation changes when its
// buffer does, so an equal number means that the group still points at the live buffer. For a
// uniform ring, size is one record and the offset comes with each draw; for a storage ring the
// full capacity is bound.
bool MeshRenderer::EnsureBindGroup(DynamicUniformRing& ring, rhi::BindGroupLayout* layout, uint64_t size,
                                   rhi::BindGroup*& group, uint32_t& generation, bool wholeBuffer)
{
    if (group != nullptr && generation == ring.Generation())
        return true;
    RetireBindGroup(group);
    // Cleared before the checks that can fail, so the retired group can't be handed out or retired
    // again. The generation is stored only after success, and a failed attempt is therefore
    // repeated in the next frame.
    group = nullptr;
    if (ring.Buffer() == nullptr)
        return false;
    const rhi::BindGroupEntry entry =
        rhi::BindGroupEntry::BufferEntry(ring.Buffer(), 0, wholeBuffer ? ring.ByteCapacity() : size);
    rhi::BindGroupDesc desc;
    desc.layout = layout;
    desc.entries = core::Span<const rhi::BindGroupEntry>(&entry, 1);
    if (m_device.CreateBindGroup(desc, group) != rhi::kStatusOk || group == nullptr)
    {
        group = nullptr;
        return false;
    }
    generation = ring.Generation();
    return true;
}

// Same idea as EnsureBindGroup with two sources: the group is stale when either the shadow view
// ring or the bone buffer has been replaced. It expects EnsureBoneDevice to have run already in
// this frame.
bool MeshRenderer::EnsureShadowViewBindGroup()
{
    if (m_shadowViewBindGroup != nullptr && m_shadowViewRingGeneration == m_shadowViewRing.Generation() &&
        m_shadowViewBoneGeneration == m_boneDeviceGeneration)
        return true;
    RetireBindGroup(m_shadowViewBindGroup);
    m_shadowViewBindGroup = nullptr;
    if (m_shadowViewRing.Buffer() == nullptr || m_boneDevice == nullptr)
        return false;
    const rhi::BindGroupEntry entries[] = {
        rhi::BindGroupEntry::BufferEntry(m_shadowViewRing.Buffer(), 0, kShadowViewRecordBytes),
        rhi::BindGroupEntry::BufferEntry(m_boneDevice, 0, m_boneDeviceSize)};
    rhi::BindGroupDesc desc;
    desc.layout = m_shadowViewLayout;
    desc.entries = MeshArraySpan(entries);
    if (m_device.CreateBindGroup(desc, m_shadowViewBindGroup) != rhi::kStatusOk || m_shadowViewBindGroup == nullptr)
    {
        m_shadowViewBindGroup = nullptr;
        return false;
    }
    m_shadowViewRingGeneration = m_shadowViewRing.Generation();
    m_shadowViewBoneGeneration = m_boneDeviceGeneration;
    return true;
}

// Keeps a GPU-only bone buffer as large as the whole staging ring, so an offset in the ring has a
// matching place in the buffer. It depends on the staging ring having been reserved first, as that
// call sets the capacity read here.
bool MeshRenderer::EnsureBoneDevice()
{
    const uint64_t capacity = m_boneStagingRing.ByteCapacity();
    if (m_boneDevice != nullptr && m_boneDeviceSize == capacity)
        return true;
    RetireOrDrainBuffer(m_boneDevice);
    // The size is zeroed until the new buffer exists. If creation fails, the next call sees a null
    // buffer and tries again.
    m_boneDeviceSize = 0;
    if (!MeshCreateGpuBuffer(m_device, capacity, BufferUsage::Storage | BufferUsage::CopyDst, u8"mesh.bones.device",
                         m_boneDevice))
    {
        m_boneDevice = nullptr;
        return false;
    }
    m_boneDeviceSize = capacity;
    m_boneDeviceState = 0;
    // The bind groups compare this number instead of the pointer, since a new buffer can get the
    // address of the one just destroyed. The shadow view group and each view slot are rebuilt once
    // they notice the change.
    ++m_boneDeviceGeneration;
    return true;
}

// Picks or rebuilds the set 0 group of one view and leaves it in m_viewBindGroup. Each view slot
// keeps its own group with a record of what it was built from, so views with different environment
// maps don't evict each other within a frame.
bool MeshRenderer::EnsureViewBindGroup(const RenderRecordContext& context)
{
    if (m_shadowMapView == nullptr)
        m_shadowMapView = m_dummyShadowView;
    if (m_atlasView == nullptr)
        m_atlasView = m_dummyAtlasView;
    if (m_probeArrayView == nullptr)
        m_probeArrayView = m_dummyProbeView;
    if (m_probeBuffer == nullptr)
        m_probeBuffer = m_dummyProbeBuffer;

    const IblBinding& ibl = context.ibl;
    // The environment is taken whole or not at all: if one of its three resources is missing, all
    // three dummies are used. BuildViewRecord applies the same test, and both have to agree so
    // that the shader isn't told to sample an environment that isn't bound.
    const bool iblBound = ibl.valid == 1 && ibl.shBuffer != nullptr && ibl.prefilterView != nullptr &&
                          ibl.brdfView != nullptr;
    rhi::Buffer* const shBuffer = iblBound ? ibl.shBuffer : m_dummySHBuffer;
    rhi::TextureView* const prefilterView = iblBound ? ibl.prefilterView : m_dummyCubeView;
    rhi::TextureView* const brdfView = iblBound ? ibl.brdfView : m_dummyBrdfView;
    const uint64_t iblGeneration = iblBound ? ibl.generation : 0;

    // Grow first and take the reference afterwards, because Resize may move the array and would
    // leave an earlier reference dangling. View slots should stay small and dense: slot 7 alone
    // still creates eight entries.
    if (m_viewSlots.Size() < uint64_t(context.viewSlot) + 1)
        m_viewSlots.Resize(uint64_t(context.viewSlot) + 1);
    ViewBGSlot& slot = m_viewSlots[context.viewSlot];
    // Each resource that can be replaced is covered by a pointer, a generation or both. The SH
    // buffer and the BRDF view are covered only by the IBL generation, so its owner has to change
    // that number when either one is replaced.
    if (slot.bindGroup != nullptr && slot.viewRingGeneration == m_viewRing.Generation() &&
        slot.lightRingGeneration == m_lightRing.Generation() &&
        slot.localShadowRingGeneration == m_localShadowRing.Generation() &&
        slot.boneGeneration == m_boneDeviceGeneration && slot.shadowMapView == m_shadowMapView &&
        slot.shadowMapGeneration == m_shadowMapGeneration && slot.atlasView == m_atlasView &&
        slot.atlasGeneration == m_atlasGeneration && slot.iblGeneration == iblGeneration &&
        slot.prefilterView == prefilterView && slot.probeArrayView == m_probeArrayView &&
        slot.probeBuffer == m_probeBuffer)
    {
        m_viewBindGroup = slot.bindGroup;
        return true;
    }

    RetireBindGroup(slot.bindGroup);
    slot.bindGroup = nullptr;
    // Also cleared here, so that a failure below can't leave the group of a previously resolved
    // view in place for this one.
    m_viewBindGroup = nullptr;
    if (m_viewRing.Buffer() == nullptr || m_lightRing.Buffer() == nullptr || m_localShadowRing.Buffer() == nullptr ||
        m_boneDevice == nullptr || m_shadowMapView == nullptr || m_atlasView == nullptr ||
        m_shadowSampler == nullptr || shBuffer == nullptr || prefilterView == nullptr || brdfView == nullptr ||
        m_envSampler == nullptr || m_probeArrayView == nullptr || m_probeBuffer == nullptr)
        return false;

    // Same order as viewEntries in Initialize. The view ring gets a one-record window for its
    // dynamic offset. The light and local shadow rings are bound in full, which is why the view
    // record has to carry the first index of each range.
    const rhi::BindGroupEntry entries[] = {
        rhi::BindGroupEntry::BufferEntry(m_viewRing.Buffer(), 0, kViewRecordBytes),
        rhi::BindGroupEntry::BufferEntry(m_lightRing.Buffer(), 0, m_lightRing.ByteCapacity()),
        rhi::BindGroupEntry::TextureEntry(m_shadowMapView),
        rhi::BindGroupEntry::TextureEntry(m_atlasView),
        rhi::BindGroupEntry::BufferEntry(m_localShadowRing.Buffer(), 0, m_localShadowRing.ByteCapacity()),
        rhi::BindGroupEntry::SamplerEntry(m_shadowSampler),
        rhi::BindGroupEntry::BufferEntry(m_boneDevice, 0, m_boneDeviceSize),
        rhi::BindGroupEntry::BufferEntry(shBuffer, 0, kMeshShBytes),
        rhi::BindGroupEntry::TextureEntry(prefilterView),
        rhi::BindGroupEntry::TextureEntry(brdfView),
        rhi::BindGroupEntry::SamplerEntry(m_envSampler),
        rhi::BindGroupEntry::TextureEntry(m_probeArrayView),
        rhi::BindGroupEntry::BufferEntry(m_probeBuffer, 0, kMeshProbeBufferBytes),
    };
    rhi::BindGroupDesc desc;
    desc.layout = m_viewLayout;
    desc.entries = MeshArraySpan(entries);
    rhi::BindGroup* group = nullptr;
    if (m_device.CreateBindGroup(desc, group) != rhi::kStatusOk || group == nullptr)
        return false;
    slot.bindGroup = group;
    slot.viewRingGeneration = m_viewRing.Generation();
    slot.lightRingGeneration = m_lightRing.Generation();
    slot.localShadowRingGeneration = m_localShadowRing.Generation();
    slot.boneGeneration = m_boneDeviceGeneration;
    slot.shadowMapView = m_shadowMapView;
    slot.shadowMapGeneration = m_shadowMapGeneration;
    slot.atlasView = m_atlasView;
    slot.atlasGeneration = m_atlasGeneration;
    slot.iblGeneration = iblGeneration;
    slot.prefilterView = prefilterView;
    slot.probeArrayView = m_probeArrayView;
    slot.probeBuffer = m_probeBuffer;
    m_viewBindGroup = group;
    return true;
}

// Returns a group for the view's light grid, or the dummy one when a buffer is missing, the slot
// is out of range or creation fails. The caller therefore always gets a group to bind and can
// compare it with the dummy to see whether a grid is in use.
rhi::BindGroup* MeshRenderer::EnsureClusterBindGroup(uint32_t slot, rhi::Buffer* offsets, rhi::Buffer* indices,
                                                     uint32_t generation)
{
    if (offsets == nullptr || indices == nullptr || slot >= kClusterSlots)
        return m_dummyClusterBindGroup;
    ClusterSlot& entry = m_clusterBindGroups[slot];
    if (entry.group != nullptr && entry.offsets == offsets && entry.generation == generation)
        return entry.group;
    // The slot is this view's in this frame slot: the frames that used the old group are done.
    MeshDestroyIfSet(entry.group, &rhi::Device::DestroyBindGroup, m_device);
    // The slot's key is reset before creation, so after a failure it holds no group and no stale
    // key, and the next call builds it afresh.
    entry.offsets = nullptr;
    entry.generation = 0;
    const rhi::BindGroupEntry entries[] = {rhi::BindGroupEntry::BufferEntry(offsets, 0, offsets->GetSize()),
                                           rhi::BindGroupEntry::BufferEntry(indices, 0, indices->GetSize())};
    rhi::BindGroupDesc desc;
    desc.layout = m_clusterLayout;
    desc.entries = MeshArraySpan(entries);
    if (m_device.CreateBindGroup(desc, entry.group) != rhi::kStatusOk || entry.group == nullptr)
    {
        entry.group = nullptr;
        return m_dummyClusterBindGroup;
    }
    entry.offsets = offsets;
    entry.generation = generation;
    return entry.group;
}

// Finds or makes the forward layout: set 0 view, set 1 object or instances, set 2 material, set 3
// clusters. Null means that creation failed; nothing is cached then, so a later call tries again.
rhi::PipelineLayout* MeshRenderer::GetOrCreatePipelineLayout(rhi::BindGroupLayout* materialLayout, bool instanced)
{
    // Doubling the address frees the lowest bit for the instanced flag. A layout at 0x1000 gives
    // key 0x2000 for single draws and 0x2001 for instanced ones, and neither can equal a key of
    // another layout.
    const uint64_t key = reinterpret_cast<uintptr_t>(materialLayout) * 2u + (instanced ? 1u : 0u);
    if (rhi::PipelineLayout* const* found = m_forwardLayouts.Find(key))
        return *found;
    rhi::PipelineLayout* layout = nullptr;
    if (!MakePipelineLayout(m_viewLayout, instanced ? m_instancesLayout : m_objectLayout, materialLayout,
                            m_clusterLayout, layout))
        return nullptr;
    m_forwardLayouts.InsertOrAssign(key, layout);
    return layout;
}

// Decides from the compiled shaders whether a material follows the simple convention, where the
// transform arrives as a push constant, instead of the renderer's own four sets. The default
// result, with transformPush unset, means that the usual layouts apply.
MeshRenderer::MaterialShaderInterface MeshRenderer::InterfaceFor(const materials::PipelineConfig& config)
{
    const shaders::ShaderInterface vertex =
        m_shaders.InterfaceOf(m_shaders.GetVariant(config.shaderName, shaders::ShaderStage::Vertex, config.flags));
    const shaders::ShaderInterface pixel =
        m_shaders.InterfaceOf(m_shaders.GetVariant(config.shaderName, shaders::ShaderStage::Pixel, config.flags));
    MaterialShaderInterface out;
    // A float4x4 transform and nothing bound outside set 0.
    const uint32_t sets = vertex.descriptorSets | pixel.descriptorSets;
    // descriptorSets has one bit per set used. A value of 0b001 passes, while 0b101 leaves bit 2
    // after masking and is rejected. The 64 bytes are the room one 4x4 float matrix takes.
    if (vertex.pushConstantBytes < 64 || (sets & ~1u) != 0)
        return out;
    out.transformPush = true;
    // One range is shared by both stages and starts at 0, so it must cover the larger block: 80
    // bytes for the vertex stage and 16 for the pixel stage give 80. The fragment stage is added
    // only if it reads push constants.
    out.pushBytes = vertex.pushConstantBytes > pixel.pushConstantBytes ? vertex.pushConstantBytes
                                                                        : pixel.pushConstantBytes;
    out.pushStages = rhi::ShaderStage::Vertex;
    if (pixel.pushConstantBytes != 0)
        out.pushStages = out.pushStages | rhi::ShaderStage::Fragment;
    return out;
}

bool MeshRenderer::TakesTransformPush(const materials::Material* material)
{
    return material != nullptr && InterfaceFor(material->Pipeline()).transformPush;
}

// Makes the layout for materials that InterfaceFor accepted: the material is set 0, as those
// shaders expect, and the push range is the one computed there. Push size and stages go into the
// key because the same material layout can be used by shaders with different push blocks.
rhi::PipelineLayout* MeshRenderer::GetOrCreateTransformPushLayout(rhi::BindGroupLayout* materialLayout,
                                                                  const MaterialShaderInterface& shader)
{
    const uint64_t key = reinterpret_cast<uintptr_t>(materialLayout) ^
                         (uint64_t(shader.pushBytes) << 40 | uint64_t(shader.pushStages) << 56);
    if (rhi::PipelineLayout* const* found = m_transformPushLayouts.Find(key))
        return *found;
    rhi::BindGroupLayout* const groups[] = {materialLayout};
    const rhi::PushConstantRange range{shader.pushStages, 0, shader.pushBytes, kTransformPushGroup};
    rhi::PipelineLayoutDesc desc;
    desc.bindGroupLayouts = MeshArraySpan(groups);
    desc.pushConstantRanges = core::Span<const rhi::PushConstantRange>(&range, 1);
    rhi::PipelineLayout* layout = nullptr;
    if (m_device.CreatePipelineLayout(desc, layout) != rhi::kStatusOk || layout == nullptr)
        return nullptr;
    m_transformPushLayouts.InsertOrAssign(key, layout);
    return layout;
}

// Masked casters sample the material to discard texels, so this layout adds the material as set 2
// behind the two sets of the depth layouts. It has a map of its own because the keys are formed as
// in GetOrCreatePipelineLayout but lead to different layouts.
rhi::PipelineLayout* MeshRenderer::GetOrCreateShadowMaskedLayout(rhi::BindGroupLayout* materialLayout, bool instanced)
{
    const uint64_t key = reinterpret_cast<uintptr_t>(materialLayout) * 2u + (instanced ? 1u : 0u);
    if (rhi::PipelineLayout* const* found = m_shadowMaskedLayouts.Find(key))
        return *found;
    rhi::PipelineLayout* layout = nullptr;
    if (!MakePipelineLayout3(m_shadowViewLayout, instanced ? m_instancesLayout : m_objectLayout, materialLayout, layout))
        return nullptr;
    m_shadowMaskedLayouts.InsertOrAssign(key, layout);
    return layout;
}

// Fills the uniform record of one view on the CPU. Optional parts have a value the shader can
// recognise as absent: no cascades copied, a negative environment LOD, a zero light or probe
// count. Call it after the lights are placed in their ring, as it needs their count and first
// slot.
MeshViewRecord MeshRenderer::BuildViewRecord(const RenderRecordContext& context, uint32_t lightCount,
                                             uint32_t lightFirst) const
{
    MeshViewRecord record;
    MeshCopyMatrix(record.viewProj, context.viewProj);
    MeshCopyMatrix(record.cameraView, context.cameraView);
    const CascadeSet& cascades = context.cascades;
    const bool cascadesValid = cascades.valid == 1;
    // The matrices, splits and biases are copied only for a valid set. Otherwise the record keeps
    // its initial values for them, and the context's leftover cascade data doesn't get to the
    // shader.
    if (cascadesValid)
        for (uint32_t i = 0; i < 4; ++i)
            MeshCopyMatrix(record.cascadeViewProj[i], cascades.viewProj[i]);
    record.cameraPosition[0] = context.cameraPosition.x;
    record.cameraPosition[1] = context.cameraPosition.y;
    record.cameraPosition[2] = context.cameraPosition.z;
    record.lightCount = static_cast<float>(lightCount);
    record.lightFirst = lightCount != 0 ? lightFirst : 0;
    const ClusterBinding& clusters = context.clusters;
    record.clusterOriginX = clusters.viewportX;
    record.clusterOriginY = clusters.viewportY;
    const IblBinding& ibl = context.ibl;
    const bool iblBound = ibl.valid == 1 && ibl.shBuffer != nullptr && ibl.prefilterView != nullptr &&
                          ibl.brdfView != nullptr;
    // Minus one can't be a real mip level, so it marks the environment as unbound, in line with
    // the dummies that EnsureViewBindGroup chose by the same test.
    record.iblMaxLod = iblBound ? ibl.maxLod : -1.0f;
    record.clusterGrid[0] = clusters.tilesX;
    record.clusterGrid[1] = clusters.tilesY;
    record.clusterGrid[2] = clusters.slices;
    record.clusterGrid[3] = clusters.tileSize;
    record.clusterDepth[0] = clusters.near;
    record.clusterDepth[1] = clusters.far;
    record.clusterDepth[2] = clusters.sliceScale;
    record.clusterDepth[3] = clusters.sliceBias;
    record.ambient[0] = context.ambient.x;
    record.ambient[1] = context.ambient.y;
    record.ambient[2] = context.ambient.z;
    if (cascadesValid)
    {
        record.cascadeCount = 4.0f;
        std::memcpy(record.cascadeSplitFar, cascades.splitFar, sizeof(record.cascadeSplitFar));
        std::memcpy(record.cascadeTexelWorldSize, cascades.texelWorldSize, sizeof(record.cascadeTexelWorldSize));
        record.cascadeNormalBias = cascades.normalBias;
        record.cascadeDepthBias = cascades.depthBias;
        record.cascadeBaseLayer = static_cast<float>(context.cascadeBaseLayer);
    }
    // The base is relative to the uploaded range and the range start is relative to the ring, so
    // the sum is an index into the whole bound buffer.
    record.localShadowFirst = context.localShadowBase + m_localShadowFirst;
    MeshCopyMatrix(record.prevViewProj, context.prevViewProj);
    record.jitter[0] = context.jitter.x;
    record.jitter[1] = context.jitter.y;
    record.prevJitter[0] = context.prevJitter.x;
    record.prevJitter[1] = context.prevJitter.y;
    record.probeFirst = static_cast<float>(context.probeFirst);
    // With the dummies bound there is nothing to read, whatever the context counts.
    record.probeCount = context.probesBound == 1 && m_probeCount != 0 ? static_cast<float>(context.probeCount) : 0.0f;
    record.fadeDistance = cascadesValid ? cascades.fadeDistance : 40.0f;
    record.clipYFlip = m_device.NeedsClipSpaceYFlip() ? 1.0f : -1.0f;
    record.debugViewFlag = context.debugViewFlag != 0 ? 1.0f : 0.0f;
    record.iblDiffuseIntensity = context.iblDiffuseIntensity;
    record.iblSpecularIntensity = context.iblSpecularIntensity;
    record.time = context.time;
    record.prevTime = context.prevTime;
    return record;
}

// Prepares set 0 and set 3 for a forward pass and hands back the dynamic offset of the view
// record. The order matters: bind group, lights, cluster group, then the record that describes
// them. It returns false if the frame isn't ready, or if the view group or its record can't be
// had.
bool MeshRenderer::BeginForwardResolve(const RenderRecordContext& context, uint32_t& viewOffset,
                                       rhi::BindGroup*& clusterGroup)
{
    if (m_ready == 0 || !EnsureViewBindGroup(context))
        return false;
    uint32_t lightCount = 0;
    uint32_t lightFirst = 0;
    const uint64_t available = context.lights.Size();
    const uint32_t n = available < kMaxLights ? static_cast<uint32_t>(available) : kMaxLights;
    if (n > 0)
    {
        const DynamicUniformRing::Allocation lights = m_lightRing.AllocateRange(n);
        // If the light ring has no room left, count and first index stay 0 and the view is drawn
        // without these lights rather than not at all.
        if (lights.ok != 0)
        {
            std::memcpy(lights.data, context.lights.Data(), uint64_t(n) * sizeof(GpuLight));
            lightCount = n;
            lightFirst = lights.slot;
        }
    }
    // Each view has one cluster slot per frame in flight, so a group can be replaced without
    // touching one that an older frame uses. With 2 frames in flight, view slot 3 and frame index
    // 5 give slot 2 * 3 + 5 % 2 = 7.
    clusterGroup = context.clusters.Valid()
                       ? EnsureClusterBindGroup(m_framesInFlight * context.viewSlot + context.frameIndex % m_framesInFlight,
                                                context.clusters.offsets, context.clusters.indices,
                                                context.clusters.generation)
                       : m_dummyClusterBindGroup;
    const DynamicUniformRing::Allocation view = m_viewRing.Allocate();
    if (view.ok == 0)
        return false;
    m_viewMirror = BuildViewRecord(context, lightCount, lightFirst);
    // Behind the dummy group there is no grid to look lights up in: the shader walks the list.
    if (clusterGroup == m_dummyClusterBindGroup)
        std::memset(m_viewMirror.clusterGrid, 0, sizeof(m_viewMirror.clusterGrid));
    // The record is put together in m_viewMirror and copied in one go, so the grid fix above works
    // on ordinary memory and not on the mapped ring. The ring slot must be at least as large as
    // MeshViewRecord.
    std::memcpy(view.data, &m_viewMirror, sizeof(MeshViewRecord));
    viewOffset = view.offset;
    return true;
}

// Turns a material's pipeline settings into those of this pass. Shader flags are added to what the
// material already asks for, so a variant can combine instancing, wind, dither and G-buffer
// output. Opaque and masked draws write five targets, while blended ones write a single colour
// target.
materials::PipelineConfig MeshRenderer::ConfigFor(const MeshRenderData& data, const RenderRecordContext& context,
                                                  bool instanced) const
{
    using materials::BlendMode;
    materials::PipelineConfig config = data.material != nullptr
                                           ? data.material->Pipeline()
                                           : materials::PipelineConfig::ForOpaqueMesh(u8"forward", shaders::ShaderFlags::None);
    config.depthFormat = context.depthFormat;
    config.sampleCount = context.sampleCount;
    config.instanced = instanced;
    if (instanced)
        config.flags |= shaders::ShaderFlags::Instanced;
    if (MaterialWantsWind(data.material))
        config.flags |= shaders::ShaderFlags::Wind;
    // A fade above zero switches to the dithered variant, so an object can fade by leaving out
    // pixels and still be drawn as opaque, with depth writes and G-buffer output.
    if (data.fade > 0.0f)
        config.flags |= shaders::ShaderFlags::Dither;
    if (config.blendMode == BlendMode::Opaque || config.blendMode == BlendMode::Masked)
    {
        // The forward pass's extra targets after the view's colour: normal, velocity, material, albedo.
        config.colorTargetCount = 5;
        config.colorFormats[1] = rhi::TextureFormat::RG16Float;
        config.colorFormats[2] = rhi::TextureFormat::RG16Float;
        config.colorFormats[3] = rhi::TextureFormat::RG8Unorm;
        config.colorFormats[4] = rhi::TextureFormat::RGBA8Unorm;
        config.flags |= shaders::ShaderFlags::GBuffer;
        // Larger depth is nearer here. Equality has to pass as well, because a depth prepass may
        // already have stored the very depth that this draw produces.
        config.depthCompare = rhi::CompareFunction::GreaterEqual;
        if (config.blendMode == BlendMode::Masked)
            config.flags |= shaders::ShaderFlags::AlphaTest;
    }
    else
    {
        // Blended surfaces don't write the extra targets, so those keep the values of the opaque
        // surface behind. Their depth mode also loses its writes.
        config.colorTargetCount = 1;
        config.depthMode = TransparentPassDepth(config.depthMode);
    }
    return config;
}

// Looks at the material's default uniform data only, so a value overridden on an instance doesn't
// change the answer. A missing material, a property of another type or a strength of zero or less
// means no wind variant.
bool MeshRenderer::MaterialWantsWind(const materials::Material* material) noexcept
{
    if (material == nullptr)
        return false;
    const materials::MaterialPropertyDef* property = material->FindProperty(u8"WindStrength");
    if (property == nullptr || property->type != materials::MaterialPropertyType::Float)
        return false;
    const core::Span<const uint8_t> defaults = material->DefaultUniformData();
    // Checks that four bytes fit behind the offset: with 32 bytes of data an offset of 28 passes,
    // while 30 would need 34 and is refused. The sum is made in 64 bits so that a large offset
    // can't wrap past the check.
    if (uint64_t(property->offset) + 4 > defaults.Size())
        return false;
    float strength = 0.0f;
    // Copied rather than read through a cast pointer, since the byte data gives no promise of
    // float alignment.
    std::memcpy(&strength, defaults.Data() + property->offset, 4);
    return strength > 0.0f;
}

namespace {

// Common base of the shadow, prepass and picking pipelines. It starts from the opaque mesh
// defaults and not from the material, so only masking and wind carry over, the two that change
// which pixels are covered. Greater is the nearer-wins test for reversed depth.
materials::PipelineConfig MeshDepthLikeConfig(const char8_t* shader, const RenderRecordContext& context, bool instanced,
                                          bool alphaTest, bool wind) noexcept
{
    shaders::ShaderFlags flags = shaders::ShaderFlags::None;
    if (wind)
        flags |= shaders::ShaderFlags::Wind;
    if (instanced)
        flags |= shaders::ShaderFlags::Instanced;
    if (alphaTest)
        flags |= shaders::ShaderFlags::AlphaTest;
    materials::PipelineConfig config = materials::PipelineConfig::ForOpaqueMesh(shader, flags);
    config.vertexLayout = materials::VertexLayoutType::Mesh;
    config.instanced = instanced;
    config.topology = rhi::PrimitiveTopology::TriangleList;
    config.cullMode = materials::CullModeConfig::Back;
    config.blendMode = materials::BlendMode::Opaque;
    config.colorWriteMask = 0xF;
    config.depthMode = materials::DepthMode::ReadWrite;
    config.depthCompare = rhi::CompareFunction::Greater;
    config.depthFormat = context.depthFormat;
    config.depthBias = 0;
    config.depthBiasSlopeScale = 0.0f;
    return config;
}

} // namespace

// Draws into one colour target in the context's format. The sample count is fixed at 1 whatever
// the context says, so the picking target has to be single-sampled. Depth bias stays 0, which
// keeps the nearest surface the one that wins.
materials::PipelineConfig MeshRenderer::PickConfigFor(const RenderRecordContext& context, bool instanced,
                                                      bool alphaTest, bool wind) noexcept
{
    materials::PipelineConfig config = MeshDepthLikeConfig(u8"pick_ids", context, instanced, alphaTest, wind);
    config.maskExtraTargets = true;
    config.colorFormats[0] = context.colorFormat;
    config.colorTargetCount = 1;
    config.sampleCount = 1;
    config.depthOnly = false;
    return config;
}

// Serves both shadow maps and the depth prepass. Only alpha-tested draws keep a pixel stage,
// because they have to discard texels; the others write depth alone. The sample count follows the
// context in a prepass, whose depth is shared with the forward pass, and is 1 for shadow maps.
materials::PipelineConfig MeshRenderer::ShadowConfigFor(const RenderRecordContext& context, bool instanced,
                                                        bool alphaTest, bool wind) noexcept
{
    materials::PipelineConfig config = MeshDepthLikeConfig(u8"shadow_depth", context, instanced, alphaTest, wind);
    config.colorTargetCount = 0;
    config.depthOnly = !alphaTest;
    config.sampleCount = context.isDepthPrepass == 1 ? context.sampleCount : 1;
    if (context.isDepthPrepass == 0)
    {
        // With reversed depth, negative values push the stored surface away from the light, which
        // keeps a surface from shadowing itself. A prepass gets no bias, as the forward pass tests
        // its own unbiased depth against the result.
        config.depthBias = -50;
        config.depthBiasSlopeScale = -1.5f;
    }
    return config;
}

// The pointer carries the allocator along, so the instance is freed by the one that made it. It
// can hold null when the allocation fails, which InstanceFor checks for.
core::UniquePtr<materials::MaterialInstance> MeshRenderer::NewInstance(materials::Material* material)
{
    return core::UniquePtr<materials::MaterialInstance>(m_allocator.New<materials::MaterialInstance>(material),
                                                        &m_allocator);
}

// Gives all draws of a material one shared instance, created on first use. The array owns it and
// the map holds a raw pointer by material Uid. Returns null for a null material or a failed
// allocation.
materials::MaterialInstance* MeshRenderer::InstanceFor(materials::Material* material)
{
    if (material == nullptr)
        return nullptr;
    if (materials::MaterialInstance* const* found = m_sharedInstances.Find(material->Uid()))
        return *found;
    core::UniquePtr<materials::MaterialInstance> instance = NewInstance(material);
    materials::MaterialInstance* raw = instance.Get();
    if (raw == nullptr)
        return nullptr;
    m_ownedInstances.PushBack(std::move(instance));
    // The raw pointer stays valid when the array grows or is compacted, because moving a UniquePtr
    // moves ownership and not the instance itself.
    m_sharedInstances.InsertOrAssign(material->Uid(), raw);
    return raw;
}

// Detaches the GPU objects before the instance goes away and puts them on the retire lists, since
// frames in flight may still read them. Call it before resetting the owning pointer.
void MeshRenderer::ReleaseInstance(materials::MaterialInstance& instance)
{
    RetireBindGroup(m_materials.DetachBindGroup(&instance));
    RetireBuffer(m_materials.DetachUniformBuffer(&instance));
}

// Drops shared instances whose material has no other holder and closes the gaps. For A, B, C with
// B stale, A stays, C moves to index 1, and the emptied last entry is popped.
void MeshRenderer::PruneStaleMaterialInstances()
{
    uint64_t kept = 0;
    for (uint64_t i = 0; i < m_ownedInstances.Size(); ++i)
    {
        materials::MaterialInstance* instance = m_ownedInstances[i].Get();
        materials::Material* material = instance != nullptr ? instance->GetMaterial() : nullptr;
        if (material != nullptr && material->RefCount() <= 1)
        {
            // Only the instance still holds the material: nothing will draw with it again.
            ReleaseInstance(*instance);
            // This must come before the Reset: the instance may hold the last reference to the
            // material, so its Uid can't be read after that. Leaving the map entry in place would
            // hand out a freed instance.
            m_sharedInstances.Remove(material->Uid());
            m_ownedInstances[i].Reset();
            continue;
        }
        // Skipped when nothing has been removed so far, because it would then move an element onto
        // itself.
        if (kept != i)
            m_ownedInstances[kept] = std::move(m_ownedInstances[i]);
        ++kept;
    }
    while (m_ownedInstances.Size() > kept)
        m_ownedInstances.PopBack();
}

// Override instances are dropped by age, not by reference count. With 2 frames in flight, one last
// used in frame 10 is kept while the counter is at most 13 and goes at 14.
void MeshRenderer::PruneOverrideInstances()
{
    // Keys are collected first and removed in a second loop, so that the map isn't changed while
    // it is being iterated.
    core::Array<uint64_t> stale;
    for (auto& entry : m_overrideInstances)
        if (entry.value.lastUsedFrame + m_framesInFlight + 1 < m_frameCounter)
            stale.PushBack(entry.key);
    for (const uint64_t key : stale)
    {
        OverrideInstance* entry = m_overrideInstances.Find(key);
        if (entry->instance.Get() != nullptr)
            ReleaseInstance(*entry->instance.Get());
        entry->instance.Reset();
        m_overrideInstances.Remove(key);
    }
}

// Destroys both lists at once without looking at the countdowns, so it is meant for Shutdown, when
// no frame is running any more.
void MeshRenderer::DestroyRetired()
{
    for (RetiredBG& entry : m_retiredBindGroups)
        m_device.DestroyBindGroup(entry.group);
    m_retiredBindGroups.Clear();
    for (RetiredBuffer& entry : m_retiredBuffers)
        m_device.DestroyBuffer(entry.buffer);
    m_retiredBuffers.Clear();
}

// Destroys the GPU objects held here straight away instead of retiring them, so the GPU has to be
// done with the renderer's frames before this is called. Dependents go before what they refer to:
// bind groups before buffers and layouts, views before their textures, and pipeline layouts before
// bind group layouts.
void MeshRenderer::Shutdown()
{
    for (auto& entry : m_overrideInstances)
        entry.value.instance.Reset();
    m_overrideInstances.Clear();
    for (core::UniquePtr<materials::MaterialInstance>& instance : m_ownedInstances)
        instance.Reset();
    m_ownedInstances.Clear();
    m_sharedInstances.Clear();
    // Drops this renderer's reference to the default material once the instances that may refer to
    // it are gone.
    m_defaultMaterial = nullptr;

    m_meshCache.Clear();
    DestroyRetired();

    for (auto& entry : m_multiMeshSets)
    {
        MultiMeshSet& set = entry.value;
        for (rhi::BindGroup*& group : set.groups)
            MeshDestroyIfSet(group, &rhi::Device::DestroyBindGroup, m_device);
        MeshDestroyIfSet(set.buffer, &rhi::Device::DestroyBuffer, m_device);
        MeshDestroyIfSet(set.offsetsBuffer, &rhi::Device::DestroyBuffer, m_device);
    }
    m_multiMeshSets.Clear();
    MeshDestroyIfSet(m_rampBuffer, &rhi::Device::DestroyBuffer, m_device);
    m_rampCount = 0;
    m_boneSlots.Clear();
    m_skinnedRefs.Clear();

    for (ViewBGSlot& slot : m_viewSlots)
        MeshDestroyIfSet(slot.bindGroup, &rhi::Device::DestroyBindGroup, m_device);
    m_viewSlots.Clear();
    m_viewBindGroup = nullptr;
    MeshDestroyIfSet(m_shadowViewBindGroup, &rhi::Device::DestroyBindGroup, m_device);
    MeshDestroyIfSet(m_boneDevice, &rhi::Device::DestroyBuffer, m_device);
    m_boneDeviceSize = 0;
    MeshDestroyIfSet(m_dummyShadowView, &rhi::Device::DestroyTextureView, m_device);
    MeshDestroyIfSet(m_dummyShadowTexture, &rhi::Device::DestroyTexture, m_device);
    MeshDestroyIfSet(m_dummyAtlasView, &rhi::Device::DestroyTextureView, m_device);
    MeshDestroyIfSet(m_dummyAtlasTexture, &rhi::Device::DestroyTexture, m_device);
    // These two are only borrowed, from the dummies or from outside, so they are cleared and not
    // destroyed. The same goes for the probe view and buffer further down.
    m_shadowMapView = nullptr;
    m_atlasView = nullptr;
    MeshDestroyIfSet(m_shadowSampler, &rhi::Device::DestroySampler, m_device);
    MeshDestroyIfSet(m_dummyCubeView, &rhi::Device::DestroyTextureView, m_device);
    MeshDestroyIfSet(m_dummyCubeTexture, &rhi::Device::DestroyTexture, m_device);
    MeshDestroyIfSet(m_dummyBrdfView, &rhi::Device::DestroyTextureView, m_device);
    MeshDestroyIfSet(m_dummyBrdfTexture, &rhi::Device::DestroyTexture, m_device);
    MeshDestroyIfSet(m_dummyProbeView, &rhi::Device::DestroyTextureView, m_device);
    MeshDestroyIfSet(m_dummyProbeTexture, &rhi::Device::DestroyTexture, m_device);
    MeshDestroyIfSet(m_dummyProbeBuffer, &rhi::Device::DestroyBuffer, m_device);
    m_probeArrayView = nullptr;
    m_probeBuffer = nullptr;
    MeshDestroyIfSet(m_dummySHBuffer, &rhi::Device::DestroyBuffer, m_device);
    MeshDestroyIfSet(m_envSampler, &rhi::Device::DestroySampler, m_device);
    MeshDestroyIfSet(m_objectBindGroup, &rhi::Device::DestroyBindGroup, m_device);
    MeshDestroyIfSet(m_instancesBindGroup, &rhi::Device::DestroyBindGroup, m_device);

    for (ClusterSlot& slot : m_clusterBindGroups)
    {
        MeshDestroyIfSet(slot.group, &rhi::Device::DestroyBindGroup, m_device);
        slot.offsets = nullptr;
        slot.generation = 0;
    }
    MeshDestroyIfSet(m_dummyClusterBindGroup, &rhi::Device::DestroyBindGroup, m_device);
    MeshDestroyIfSet(m_dummyClusterOffsets, &rhi::Device::DestroyBuffer, m_device);
    MeshDestroyIfSet(m_dummyClusterIndices, &rhi::Device::DestroyBuffer, m_device);

    for (auto& entry : m_forwardLayouts)
        MeshDestroyIfSet(entry.value, &rhi::Device::DestroyPipelineLayout, m_device);
    m_forwardLayouts.Clear();
    for (auto& entry : m_shadowMaskedLayouts)
        MeshDestroyIfSet(entry.value, &rhi::Device::DestroyPipelineLayout, m_device);
    m_shadowMaskedLayouts.Clear();
    for (auto& entry : m_transformPushLayouts)
        MeshDestroyIfSet(entry.value, &rhi::Device::DestroyPipelineLayout, m_device);
    m_transformPushLayouts.Clear();
    // The pipeline layouts were made from the bind group layouts released after them, so these two
    // and the three cached maps above go first.
    MeshDestroyIfSet(m_depthLayout, &rhi::Device::DestroyPipelineLayout, m_device);
    MeshDestroyIfSet(m_depthInstancedLayout, &rhi::Device::DestroyPipelineLayout, m_device);
    MeshDestroyIfSet(m_viewLayout, &rhi::Device::DestroyBindGroupLayout, m_device);
    MeshDestroyIfSet(m_objectLayout, &rhi::Device::DestroyBindGroupLayout, m_device);
    MeshDestroyIfSet(m_instancesLayout, &rhi::Device::DestroyBindGroupLayout, m_device);
    MeshDestroyIfSet(m_clusterLayout, &rhi::Device::DestroyBindGroupLayout, m_device);
    MeshDestroyIfSet(m_shadowViewLayout, &rhi::Device::DestroyBindGroupLayout, m_device);
    m_dummyTexturesReady = 0;
    // With the flag down, UploadLocalShadows and BeginForwardResolve refuse work instead of
    // touching objects that are gone.
    m_ready = 0;
}

} // namespace foundation::render
