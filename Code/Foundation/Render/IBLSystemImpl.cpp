/*
 * Turns a sky description into image-based lighting data through render graph passes: an
 * environment cube with mips, a coefficient buffer, a prefiltered cube and one BRDF table shared
 * by all contexts. Initialize must succeed first; then each frame BeginFrame imports the table and
 * drops stale contexts, and Prepare finds or builds the context for a key and declares passes only
 * when its sky has changed or warm-up frames remain. SetEquirect and SetCubemap stage source
 * images that Upload later copies, so Upload has to be recorded ahead of the passes that sample
 * them. A changed shader version sum rebuilds the pipelines and discards the contexts.
 */
#include "Foundation/Render/IBLSystem.h"

#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/Render/GpuResources.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <cstring>
#include <iterator>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

constexpr core::StringView kFsShader = u8"ibl_fs";
constexpr core::StringView kProcShader = u8"ibl_procenv";
constexpr core::StringView kAnalyticShader = u8"ibl_analytic";
constexpr core::StringView kEquirectShader = u8"ibl_equirect";
constexpr core::StringView kCubemapShader = u8"ibl_cubemap";
constexpr core::StringView kDownsampleShader = u8"ibl_downsample";
constexpr core::StringView kPrefilterShader = u8"ibl_prefilter";
constexpr core::StringView kBrdfShader = u8"ibl_brdf";
constexpr core::StringView kShShader = u8"ibl_sh";
// The version sum is taken over this list, so a shader left out of it would not trigger a pipeline
// rebuild when it is reloaded. A new shader needs an entry here as well as its own constant.
constexpr core::StringView kAllShaders[] = {kFsShader,         kProcShader,      kAnalyticShader,
                                            kEquirectShader,   kCubemapShader,   kDownsampleShader,
                                            kPrefilterShader,  kBrdfShader,      kShShader};
// Kept as an integer because the tracked states are stored as plain numbers and cast back to
// ResourceState at import.
constexpr uint32_t kShaderRead = uint32_t(rhi::ResourceState::ShaderRead);
// Half floats hold radiance above 1.0, which an 8-bit normalized format would clip.
constexpr rhi::TextureFormat kEnvFormat = rhi::TextureFormat::RGBA16Float;
constexpr rhi::TextureFormat kBrdfFormat = rhi::TextureFormat::RG16Float;

// Horizontal wrap is for equirect images, whose left and right edges are the same direction;
// clamping there would leave a visible seam. V stays clamped so the top row does not blend with
// the bottom one. The wide LOD range leaves the whole mip chain reachable.
rhi::SamplerDesc IblSamplerDesc(core::StringView label, bool repeatU)
{
    rhi::SamplerDesc desc = fullscreen::LinearSamplerDesc(label);
    desc.addressModeU = repeatU ? rhi::AddressMode::Repeat : rhi::AddressMode::ClampToEdge;
    desc.addressModeV = desc.addressModeW = rhi::AddressMode::ClampToEdge;
    desc.lodMinClamp = 0.0f;
    desc.lodMaxClamp = 1000.0f;
    desc.maxAnisotropy = 1;
    return desc;
}

rhi::TextureDesc IblCubeDesc(rhi::TextureFormat format, uint32_t size, uint32_t mips, rhi::TextureUsage usage,
                             core::StringView label)
{
    rhi::TextureDesc desc;
    desc.format = format;
    desc.width = desc.height = size;
    desc.arrayLayers = 6;
    desc.mipLevels = mips;
    desc.usage = usage;
    desc.label = label;
    return desc;
}

// Covers all six faces and a chosen run of mips. With mips equal to 1 the shader sees just that
// level, which lets one mip be sampled while another is rendered.
rhi::TextureViewDesc IblCubeView(uint32_t baseMip, uint32_t mips)
{
    rhi::TextureViewDesc desc;
    desc.dimension = rhi::TextureViewDimension::Cube;
    desc.baseMipLevel = baseMip;
    desc.mipLevelCount = mips;
    desc.baseArrayLayer = 0;
    desc.arrayLayerCount = 6;
    return desc;
}

// A null view or sampler gives a null group instead of an invalid entry, so callers can pass the
// result of a failed step straight in and test only the group.
rhi::BindGroup* IblViewSamplerGroup(rhi::Device& device, rhi::BindGroupLayout* layout, rhi::TextureView* view,
                                    rhi::Sampler* sampler, core::StringView label)
{
    if (!view || !sampler)
        return nullptr;
    const rhi::BindGroupEntry entries[] = {rhi::BindGroupEntry::TextureEntry(view),
                                           rhi::BindGroupEntry::SamplerEntry(sampler)};
    return fullscreen::CreateBindGroup(device, layout, {entries, std::size(entries)}, label);
}

// Mapped staging memory of `bytes` filled from `data`; null (nothing left behind) on failure.
rhi::Buffer* IblStaging(rhi::Device& device, const void* data, uint64_t bytes, core::StringView label)
{
    rhi::BufferDesc desc;
    desc.size = bytes;
    desc.usage = rhi::BufferUsage::CopySrc;
    desc.memory = rhi::MemoryLocation::CpuToGpu;
    desc.label = label;
    rhi::Buffer* buffer = nullptr;
    if (device.CreateBuffer(desc, buffer) != rhi::kStatusOk || !buffer)
        return nullptr;
    void* mapped = buffer->Map();
    // The caller receives only null on this path and could not free the buffer, so it is destroyed
    // here.
    if (!mapped)
    {
        device.DestroyBuffer(buffer);
        return nullptr;
    }
    // Reads exactly `bytes` from `data`; the source must be at least that long, which SetEquirect
    // and SetCubemap check before they call.
    std::memcpy(mapped, data, bytes);
    buffer->Unmap();
    return buffer;
}

// Exact comparison without tolerance, so even a tiny change in a colour or the sun direction
// counts. A NaN component never equals itself and would make the context render again each frame.
bool SameFloat3(const core::Float3& a, const core::Float3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

} // namespace

// Only stores the references and creates no GPU objects. The device and the shader system must
// outlive this object, since the destructor still uses the device.
IBLSystem::IBLSystem(rhi::Device& device, shaders::ShaderSystem& shaders)
    : m_device(&device), m_shaders(&shaders), m_contexts(core::DefaultAllocator())
{
}

IBLSystem::~IBLSystem()
{
    Shutdown();
}

// Frees one GPU object and nulls the caller's pointer, so releasing twice or releasing something
// never created does nothing. Deferred release hands the object to the retire queue when there is
// one with a device; otherwise it stalls on WaitIdle before destroying. Immediate release does not
// wait, so it suits only objects the GPU can no longer be using.
template <typename T>
void IBLSystem::Release(T*& object, bool deferred)
{
    if (!object)
        return;
    if (deferred && m_retireQueue && m_retireQueue->Device())
    {
        m_retireQueue->Retire(object);
        object = nullptr;
        return;
    }
    if (deferred)
        m_device->WaitIdle();
    DestroyGpuObject(*m_device, object);
    object = nullptr;
}

// Returns 0 on success, or at once if already set up, and 1 at the first failure. The order
// matters: bind groups need the sampler, views and group layouts, and pipelines need the pipeline
// layouts. m_ready is set last, so Prepare, SetEquirect and SetCubemap stay inert until everything
// exists.
int32_t IBLSystem::Initialize()
{
    if (m_ready)
        return 0;
    // Shared resources.
    if (!m_brdf)
    {
        rhi::TextureDesc desc;
        desc.format = kBrdfFormat;
        desc.width = desc.height = kBrdfSize;
        desc.usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::RenderTarget;
        desc.label = u8"ibl.brdf";
        if (m_device->CreateTexture(desc, m_brdf) != rhi::kStatusOk || !m_brdf)
            return 1;
        rhi::TextureViewDesc view;
        if (m_device->CreateTextureView(m_brdf, view, m_brdfView) != rhi::kStatusOk || !m_brdfView)
            return 1;
    }
    if (!m_sampler && (m_device->CreateSampler(IblSamplerDesc(u8"ibl.sampler", false), m_sampler) != rhi::kStatusOk ||
                       !m_sampler))
        return 1;

    // The render pipelines all share this vertex shader, so there is no use in going on without
    // it.
    if (!m_shaders->GetVariant(kFsShader, shaders::ShaderStage::Vertex, shaders::ShaderFlags::None))
        return 1;
    // A 1x1 cube that fills the texture slot when a sky has no source image. The procedural and
    // analytic pipelines use the same group layout as the filters, so some cube must be bound even
    // for them.
    if (!m_dummyEnv)
    {
        if (m_device->CreateTexture(IblCubeDesc(rhi::TextureFormat::RGBA8Unorm, 1, 1,
                                                rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled,
                                                u8"ibl.dummy_env"),
                                    m_dummyEnv) != rhi::kStatusOk ||
            !m_dummyEnv)
            return 1;
        if (m_device->CreateTextureView(m_dummyEnv, IblCubeView(0, 1), m_dummyEnvView) != rhi::kStatusOk ||
            !m_dummyEnvView)
            return 1;
        // Zeros, not whatever the memory held: the first Upload copies them in.
        const uint8_t zeros[24] = {};
        if (!(m_dummyStaging = IblStaging(*m_device, zeros, sizeof(zeros), u8"ibl.dummyStaging")))
            return 1;
        // No command encoder is available here, so the copy waits for Upload.
        m_dummyPending = 1;
    }
    if (!m_envGroupLayout &&
        !(m_envGroupLayout = fullscreen::CreateTextureSamplerLayout(*m_device, rhi::TextureViewDimension::Cube, u8"ibl.env")))
        return 1;
    if (!m_dummyGroup &&
        !(m_dummyGroup = IblViewSamplerGroup(*m_device, m_envGroupLayout, m_dummyEnvView, m_sampler, u8"ibl.dummy")))
        return 1;
    if (!m_envLayout &&
        !(m_envLayout = fullscreen::CreatePipelineLayout(*m_device, m_envGroupLayout, kPushSize, u8"ibl.env")))
        return 1;
    if (!m_filterLayout &&
        !(m_filterLayout = fullscreen::CreatePipelineLayout(*m_device, m_envGroupLayout, kPushSize, u8"ibl.filter")))
        return 1;
    // The BRDF pass takes no textures and no push data, hence a layout without any bindings.
    if (!m_brdfLayout)
    {
        rhi::PipelineLayoutDesc desc;
        desc.label = u8"ibl.brdf";
        if (m_device->CreatePipelineLayout(desc, m_brdfLayout) != rhi::kStatusOk || !m_brdfLayout)
            return 1;
    }
    // Binds the whole environment cube for reading and one writable buffer for the results.
    // CreateContextResources must fill its entries in this same order: texture, sampler, buffer.
    if (!m_shGroupLayout)
    {
        const rhi::BindGroupLayoutEntry entries[] = {
            rhi::BindGroupLayoutEntry::SampledTexture(0, rhi::ShaderStage::Compute, rhi::TextureViewDimension::Cube),
            rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Compute),
            rhi::BindGroupLayoutEntry::StorageBuffer(0, rhi::ShaderStage::Compute, false, 16),
        };
        rhi::BindGroupLayoutDesc desc;
        desc.entries = {entries, std::size(entries)};
        desc.label = u8"ibl.sh";
        if (m_device->CreateBindGroupLayout(desc, m_shGroupLayout) != rhi::kStatusOk || !m_shGroupLayout)
            return 1;
    }
    if (!m_shLayout)
    {
        rhi::PipelineLayoutDesc desc;
        desc.bindGroupLayouts = {&m_shGroupLayout, 1};
        desc.label = u8"ibl.sh";
        if (m_device->CreatePipelineLayout(desc, m_shLayout) != rhi::kStatusOk || !m_shLayout)
            return 1;
    }
    if (!CreatePipelines())
        return 1;
    // Recorded after the pipelines are built, so the first BeginFrame sees an equal sum and does
    // not rebuild them at once.
    m_shaderVersionSum = fullscreen::ShaderVersionSum(*m_shaders, {kAllShaders, std::size(kAllShaders)});
    m_ready = 1;
    return 0;
}

// Pairs the shared fullscreen vertex shader with the given pixel shader, whose name also serves as
// the pipeline label. The result is null on failure, and the callers test for that.
rhi::RenderPipeline* IBLSystem::MakeFacePipeline(core::StringView pixel, rhi::PipelineLayout* layout,
                                                 rhi::TextureFormat format)
{
    const rhi::ColorTargetState target = fullscreen::OpaqueTarget(format);
    return fullscreen::CreatePipeline(*m_device, *m_shaders, layout, kFsShader, pixel, {&target, 1}, pixel);
}

// Builds the pipelines the system cannot run without and reports whether all six exist. The
// equirect and cubemap ones are left to their Ensure methods, so a missing source shader does not
// stop procedural skies from working. A failed attempt may leave some members set; BeginFrame
// calls DestroyPipelines before it tries again.
bool IBLSystem::CreatePipelines()
{
    if (!m_shaders->GetVariant(kFsShader, shaders::ShaderStage::Vertex, shaders::ShaderFlags::None))
        return false;
    m_procPipeline = MakeFacePipeline(kProcShader, m_envLayout, kEnvFormat);
    m_analyticPipeline = MakeFacePipeline(kAnalyticShader, m_envLayout, kEnvFormat);
    m_downsamplePipeline = MakeFacePipeline(kDownsampleShader, m_filterLayout, kEnvFormat);
    m_prefilterPipeline = MakeFacePipeline(kPrefilterShader, m_filterLayout, kEnvFormat);
    m_brdfPipeline = MakeFacePipeline(kBrdfShader, m_brdfLayout, kBrdfFormat);
    rhi::ShaderModule* sh = m_shaders->GetVariant(kShShader, shaders::ShaderStage::Compute, shaders::ShaderFlags::None);
    if (sh && m_shLayout)
    {
        rhi::ComputePipelineDesc desc;
        desc.layout = m_shLayout;
        desc.module = sh;
        desc.entryPoint = u8"main";
        desc.label = u8"ibl.sh";
        // Forces null on failure so the check at the end cannot mistake a leftover value for a
        // pipeline.
        if (m_device->CreateComputePipeline(desc, m_shPipeline) != rhi::kStatusOk)
            m_shPipeline = nullptr;
    }
    return m_procPipeline && m_analyticPipeline && m_downsamplePipeline && m_prefilterPipeline && m_brdfPipeline &&
           m_shPipeline;
}

void IBLSystem::DestroyPipelines()
{
    // Frames in flight may still draw with them.
    Release(m_procPipeline, true);
    Release(m_analyticPipeline, true);
    Release(m_downsamplePipeline, true);
    Release(m_prefilterPipeline, true);
    Release(m_brdfPipeline, true);
    Release(m_equirectPipeline, true);
    Release(m_cubePipeline, true);
    Release(m_shPipeline, true);
}

// Builds the equirect path on first use. It has its own group layout because the source is a 2D
// texture, not a cube, and its own sampler because U must wrap. DestroyPipelines drops only the
// pipeline, so after a shader reload the layouts and sampler are reused.
bool IBLSystem::EnsureEquirectPipeline()
{
    if (m_equirectPipeline)
        return true;
    if (!m_shaders->GetVariant(kFsShader, shaders::ShaderStage::Vertex, shaders::ShaderFlags::None) ||
        !m_shaders->GetVariant(kEquirectShader, shaders::ShaderStage::Pixel, shaders::ShaderFlags::None))
        return false;
    if (!m_equirectGroupLayout &&
        !(m_equirectGroupLayout = fullscreen::CreateTextureSamplerLayout(*m_device, rhi::TextureViewDimension::D2, u8"ibl.equirect")))
        return false;
    if (!m_equirectLayout && !(m_equirectLayout = fullscreen::CreatePipelineLayout(*m_device, m_equirectGroupLayout,
                                                                                   kPushSize, u8"ibl.equirect")))
        return false;
    if (!m_equirectSampler &&
        (m_device->CreateSampler(IblSamplerDesc(u8"ibl.equirectSampler", true), m_equirectSampler) != rhi::kStatusOk ||
         !m_equirectSampler))
    {
        m_equirectSampler = nullptr;
        return false;
    }
    m_equirectPipeline = MakeFacePipeline(kEquirectShader, m_equirectLayout, kEnvFormat);
    return m_equirectPipeline != nullptr;
}

// A cube source has the same binding shape as the filter passes, a cube texture plus a sampler, so
// this borrows their layouts and fails if Initialize has not made them yet.
bool IBLSystem::EnsureCubemapPipeline()
{
    if (m_cubePipeline)
        return true;
    if (!m_filterLayout || !m_envGroupLayout ||
        !m_shaders->GetVariant(kCubemapShader, shaders::ShaderStage::Pixel, shaders::ShaderFlags::None))
        return false;
    m_cubePipeline = MakeFacePipeline(kCubemapShader, m_filterLayout, kEnvFormat);
    return m_cubePipeline != nullptr;
}

// Makes the pipeline along with the group, since Process needs both to draw a textured sky. Null
// means the shader, the pipeline or the view was missing, and Process then looks for the
// system-wide source. The view is not owned here and has to outlive the group's use.
rhi::BindGroup* IBLSystem::MakeSourceGroup(rhi::TextureView* view, bool cube)
{
    if (cube)
        return EnsureCubemapPipeline() ? IblViewSamplerGroup(*m_device, m_envGroupLayout, view, m_sampler, u8"ibl.cube")
                                       : nullptr;
    return EnsureEquirectPipeline()
               ? IblViewSamplerGroup(*m_device, m_equirectGroupLayout, view, m_equirectSampler, u8"ibl.equirect")
               : nullptr;
}

// Call once per frame before Prepare: it advances the frame counter that dates the contexts and
// gives the BRDF handle for this frame's graph. It may also delete contexts, so a pointer returned
// by an earlier Prepare should not be kept across this call.
void IBLSystem::BeginFrame(rg::RenderGraph& graph)
{
    const uint64_t sum = fullscreen::ShaderVersionSum(*m_shaders, {kAllShaders, std::size(kAllShaders)});
    if (sum != m_shaderVersionSum)
    {
        // Stored before the rebuild is tried, so a shader that fails to build is attempted again
        // only when the sum next changes, not on each frame.
        m_shaderVersionSum = sum;
        if (m_envLayout)
        {
            DestroyPipelines();
            const bool rebuilt = m_shaders->GetVariant(kFsShader, shaders::ShaderStage::Vertex,
                                                       shaders::ShaderFlags::None) &&
                                 m_shaders->GetVariant(kShShader, shaders::ShaderStage::Compute,
                                                       shaders::ShaderFlags::None) &&
                                 CreatePipelines();
            // After a failed rebuild the system goes idle and Prepare returns null, while the
            // contexts are kept until a later rebuild succeeds.
            m_ready = rebuilt ? 1 : 0;
            if (rebuilt)
            {
                // The cubes and coefficients came from the old shaders. Deleting the contexts
                // makes the next Prepare create and render them afresh, and resetting
                // m_brdfDeclared does the same for the table.
                for (Context* context : m_contexts)
                {
                    DestroyContext(*context, true);
                    core::DefaultAllocator().Delete(context);
                }
                m_contexts.Clear();
                m_brdfDeclared = 0;
            }
        }
    }
    if (!m_ready)
        return;
    ++m_frameCounter;
    // Handles belong to one graph, so the import is repeated each frame even when nothing is
    // drawn. The first import passes the initial tracked state; from then on both states passed
    // are ShaderRead.
    m_brdfHandle = graph.ImportTarget(u8"ibl.brdf", m_brdf, m_brdfView, rhi::ResourceState::ShaderRead,
                                      rhi::ResourceState(m_brdfState));
    m_brdfState = kShaderRead;
    if (!m_brdfDeclared)
    {
        DeclareBrdf(graph);
        m_brdfDeclared = 1;
    }
    for (uint64_t i = 0; i < m_contexts.Size();)
    {
        // Contexts in use get lastUsed refreshed by Prepare, so one last prepared in frame 10 has
        // an age of 1 when frame 11 begins. Only keys that have not been prepared for more than
        // kEvictAfterFrames go.
        if (m_frameCounter - m_contexts[i]->lastUsed > kEvictAfterFrames)
        {
            DestroyContext(*m_contexts[i], true);
            core::DefaultAllocator().Delete(m_contexts[i]);
            // The last context fills the gap and the index stays put, because the one moved into
            // this slot has not been checked yet. Order in the array carries no meaning.
            m_contexts[i] = m_contexts[m_contexts.Size() - 1];
            m_contexts.PopBack();
            continue;
        }
        ++i;
    }
}

void IBLSystem::DeclareBrdf(rg::RenderGraph& graph)
{
    rhi::RenderPipeline* pipeline = m_brdfPipeline;
    const rg::RGHandle target = m_brdfHandle;
    graph.AddPass(u8"ibl.brdf", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        builder.SetColorTarget(0, target, rhi::LoadOp::Clear, rhi::StoreOp::Store, {0.0f, 0.0f, 0.0f, 1.0f});
        builder.SetViewport(0, 0, kBrdfSize, kBrdfSize);
        // The table is declared only once, so if the graph culled the pass in a frame where
        // nothing reads it, it would stay unwritten.
        builder.NeverCull();
        builder.SetExecute([pipeline](rhi::RenderPassEncoder& encoder) {
            if (!pipeline)
                return;
            encoder.SetPipeline(pipeline);
            // Three vertices without a vertex buffer form a single triangle over the whole target.
            encoder.Draw(3, 1, 0, 0);
        });
    });
}

// Stops at the first failure and leaves the earlier objects in the context; Prepare then passes it
// to DestroyContext, which skips the null ones. The sampler and group layouts from Initialize must
// already exist.
bool IBLSystem::CreateContextResources(Context& context)
{
    const rhi::TextureUsage usage = rhi::TextureUsage::Sampled | rhi::TextureUsage::RenderTarget;
    if (m_device->CreateTexture(IblCubeDesc(kEnvFormat, kEnvSize, kMipCount, usage, u8"ibl.env"), context.env) !=
            rhi::kStatusOk ||
        !context.env)
        return false;
    if (m_device->CreateTextureView(context.env, IblCubeView(0, kMipCount), context.envView) != rhi::kStatusOk ||
        !context.envView)
        return false;
    // One view and, further down, one group per mip: each downsample pass reads a single level
    // while it renders the next level of the same texture.
    for (uint32_t m = 0; m < kMipCount; ++m)
        if (m_device->CreateTextureView(context.env, IblCubeView(m, 1), context.envMipViews[m]) != rhi::kStatusOk ||
            !context.envMipViews[m])
            return false;
    if (m_device->CreateTexture(IblCubeDesc(kEnvFormat, kEnvSize, kMipCount, usage, u8"ibl.prefilter"),
                                context.prefilter) != rhi::kStatusOk ||
        !context.prefilter)
        return false;
    if (m_device->CreateTextureView(context.prefilter, IblCubeView(0, kMipCount), context.prefilterView) !=
            rhi::kStatusOk ||
        !context.prefilterView)
        return false;
    rhi::BufferDesc sh;
    sh.size = kShBytes;
    // Copy source as well, so the coefficients can be read back.
    sh.usage = rhi::BufferUsage::Storage | rhi::BufferUsage::CopySrc;
    sh.memory = rhi::MemoryLocation::GpuOnly;
    sh.label = u8"ibl.sh";
    if (m_device->CreateBuffer(sh, context.shBuffer) != rhi::kStatusOk || !context.shBuffer)
        return false;
    context.envGroup = IblViewSamplerGroup(*m_device, m_envGroupLayout, context.envView, m_sampler, u8"ibl.env");
    if (!context.envGroup)
        return false;
    for (uint32_t m = 0; m < kMipCount; ++m)
        if (!(context.envMipGroups[m] =
                  IblViewSamplerGroup(*m_device, m_envGroupLayout, context.envMipViews[m], m_sampler, u8"ibl.env.mip")))
            return false;
    const rhi::BindGroupEntry entries[] = {
        rhi::BindGroupEntry::TextureEntry(context.envView),
        rhi::BindGroupEntry::SamplerEntry(m_sampler),
        rhi::BindGroupEntry::BufferEntry(context.shBuffer, 0, kShBytes),
    };
    context.shGroup = fullscreen::CreateBindGroup(*m_device, m_shGroupLayout, {entries, std::size(entries)}, u8"ibl.sh");
    return context.shGroup != nullptr;
}

// Goes from dependents to what they refer to: groups first, then the buffer, then views before
// their textures. The texture in sky.texture is not touched, since the context only borrows it.
void IBLSystem::DestroyContext(Context& context, bool deferred)
{
    Release(context.equirectGroup, deferred);
    Release(context.cubeGroup, deferred);
    Release(context.shGroup, deferred);
    for (rhi::BindGroup*& group : context.envMipGroups)
        Release(group, deferred);
    Release(context.envGroup, deferred);
    Release(context.shBuffer, deferred);
    Release(context.prefilterView, deferred);
    Release(context.prefilter, deferred);
    for (rhi::TextureView*& view : context.envMipViews)
        Release(view, deferred);
    Release(context.envView, deferred);
    Release(context.env, deferred);
}

// Returns the context for a key with its graph handles set for this frame, or null if the system
// is not ready or its resources could not be made. The key is only compared by address and never
// dereferenced, so a reused address picks up the existing context. Call it after BeginFrame.
IBLSystem::Context* IBLSystem::Prepare(const void* key, const SkySnapshot& sky, const core::Float3& sunDirection,
                                       rg::RenderGraph& graph)
{
    if (!m_ready)
        return nullptr;
    Context* context = nullptr;
    for (Context* candidate : m_contexts)
        if (candidate->key == key)
        {
            context = candidate;
            break;
        }
    if (!context)
    {
        context = core::DefaultAllocator().New<Context>();
        if (!context)
            return nullptr;
        context->key = key;
        context->uid = ++m_contextUidCounter;
        if (!CreateContextResources(*context))
        {
            // Immediate release is enough, as no pass has used these objects yet.
            DestroyContext(*context, false);
            core::DefaultAllocator().Delete(context);
            return nullptr;
        }
        m_contexts.PushBack(context);
    }
    context->lastUsed = m_frameCounter;

    // A reference into the context, so the comparison has to finish before context->sky is
    // overwritten below.
    const SkySnapshot& old = context->sky;
    if (sky.mode != old.mode || sky.intensity != old.intensity || sky.rotation != old.rotation ||
        sky.textureUid != old.textureUid || !SameFloat3(sky.horizon, old.horizon) ||
        !SameFloat3(sky.zenith, old.zenith) || !SameFloat3(sky.ground, old.ground) ||
        sky.sunIntensity != old.sunIntensity || sky.turbidity != old.turbidity)
        context->dirty = 1;
    if (!SameFloat3(sunDirection, context->sunDirection))
    {
        context->dirty = 1;
        context->sunDirection = sunDirection;
    }
    const bool textured = sky.mode == SkyMode::HDREquirect || sky.mode == SkyMode::Cubemap;
    // SetEquirect and SetCubemap raise the generation, which matters only to skies that show an
    // image. The seen value is updated in other modes too; a later switch to a textured mode is
    // caught by the mode comparison.
    if (m_sourceGeneration != context->sourceGenerationSeen && textured)
        context->dirty = 1;
    context->sourceGenerationSeen = m_sourceGeneration;
    // The uid alone decides whether the source group is rebuilt, so a new texture view must arrive
    // with a new uid. The old groups are released deferred because earlier frames may still be
    // drawing with them.
    if (sky.textureUid != context->sourceTextureUid)
    {
        Release(context->equirectGroup, true);
        Release(context->cubeGroup, true);
        context->sourceTextureUid = sky.textureUid;
        if (sky.texture)
        {
            if (sky.textureIsCube)
                context->cubeGroup = MakeSourceGroup(sky.texture, true);
            else
                context->equirectGroup = MakeSourceGroup(sky.texture, false);
        }
    }
    context->sky = sky;
    // Process reads the sky from the context, so the new snapshot has to be in place first.
    Process(*context, graph);
    return context;
}

// Packs the sky into push data for one cube face. The block is a copy, so the recorded passes keep
// these values if the context changes before they run.
IblPushBlock IBLSystem::MakeSkyPush(const Context& context, int32_t face) noexcept
{
    const SkySnapshot& sky = context.sky;
    IblPushBlock block;
    block.face = face;
    block.mode = uint32_t(sky.mode);
    block.roughness = 0.0f;
    block.intensity = sky.intensity;
    block.sunDirection = context.sunDirection;
    block.sunAngularSize = sky.sunAngularSize;
    block.horizon = sky.horizon;
    block.sunIntensity = sky.sunIntensity;
    block.zenith = sky.zenith;
    block.rotation = sky.rotation;
    block.ground = sky.ground;
    block.turbidity = sky.turbidity;
    return block;
}

// Imports the context's resources every time, which gives callers valid handles even when nothing
// is redrawn. If work is due it declares, in this order, the six sky faces, the mip chain, the
// coefficient compute pass and the prefiltered mips, since each stage reads what an earlier one
// wrote.
void IBLSystem::Process(Context& context, rg::RenderGraph& graph)
{
    context.prefilterHandle = graph.ImportTarget(u8"ibl.prefilter", context.prefilter, context.prefilterView,
                                                 rhi::ResourceState::ShaderRead,
                                                 rhi::ResourceState(context.prefilterState));
    context.shHandle = graph.ImportBuffer(u8"ibl.sh", context.shBuffer);
    context.envHandle = graph.ImportTarget(u8"ibl.env", context.env, context.envView, rhi::ResourceState::ShaderRead,
                                           rhi::ResourceState(context.envState));
    context.prefilterState = kShaderRead;
    context.envState = kShaderRead;
    // An unchanged sky ends here with the previous results still in its textures. Warm-up frames
    // draw again without a change.
    if (!context.dirty && context.warmupFrames == 0)
        return;
    if (context.warmupFrames > 0)
        --context.warmupFrames;
    if (context.dirty)
    {
        // Raised only for a real change and not for warm-up redraws, so the number tells whether
        // the lighting differs. It comes from a system-wide counter, so two contexts never share a
        // value.
        context.generation = ++m_generationCounter;
        context.dirty = 0;
    }

    rhi::RenderPipeline* facePipeline = nullptr;
    rhi::BindGroup* sourceGroup = nullptr;
    if (context.sky.mode == SkyMode::HDREquirect)
    {
        // The context's own texture wins over the image given to SetEquirect; the cubemap branch
        // follows the same rule with SetCubemap.
        sourceGroup = context.equirectGroup ? context.equirectGroup : m_equirectGroup;
        facePipeline = sourceGroup ? m_equirectPipeline : nullptr;
    }
    else if (context.sky.mode == SkyMode::Cubemap)
    {
        sourceGroup = context.cubeGroup ? context.cubeGroup : m_cubeGroup;
        facePipeline = sourceGroup ? m_cubePipeline : nullptr;
    }
    // Reached by untextured modes and by textured ones whose source or pipeline is missing. The
    // latter are drawn with the procedural pipeline instead of leaving the cube empty.
    if (!facePipeline || !sourceGroup)
    {
        facePipeline = context.sky.mode == SkyMode::Analytic ? m_analyticPipeline : m_procPipeline;
        sourceGroup = m_dummyGroup;
    }

    const rg::RGHandle env = context.envHandle;
    const rhi::ClearColor black{0.0f, 0.0f, 0.0f, 1.0f};
    for (int32_t face = 0; face < 6; ++face)
    {
        const IblPushBlock block = MakeSkyPush(context, face);
        graph.AddPass(u8"ibl.env.face", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
            builder.SetColorTarget(0, env, rhi::LoadOp::Clear, rhi::StoreOp::Store, black,
                                   rg::RGSubresourceRange{0, 1, uint32_t(face), 1});
            builder.SetViewport(0, 0, kEnvSize, kEnvSize);
            // The dirty flag is already cleared, so a culled pass would not be declared again next
            // frame and the face would keep its old content.
            builder.NeverCull();
            // Captures by value, because the block and the other locals do not outlive the loop.
            builder.SetExecute([facePipeline, sourceGroup, block](rhi::RenderPassEncoder& encoder) {
                fullscreen::Draw(encoder, facePipeline, sourceGroup, &block, kPushSize);
            });
        });
    }
    // Mips form the outer loop because a level may sample across face borders, so all six faces of
    // level m - 1 must be written before any face of level m. Level 2, for example, reads level 1
    // through envMipGroups[1].
    for (uint32_t m = 1; m < kMipCount; ++m)
        for (int32_t face = 0; face < 6; ++face)
        {
            IblPushBlock block{};
            block.face = face;
            // The sky's own intensity was passed to the face passes; sending 1 from here on keeps
            // it from being passed a second time.
            block.intensity = 1.0f;
            rhi::RenderPipeline* pipeline = m_downsamplePipeline;
            rhi::BindGroup* group = context.envMipGroups[m - 1];
            graph.AddPass(u8"ibl.env.mip", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
                builder.ReadTexture(env, rg::RGSubresourceRange{m - 1, 1, 0, 6});
                builder.SetColorTarget(0, env, rhi::LoadOp::Clear, rhi::StoreOp::Store, black,
                                       rg::RGSubresourceRange{m, 1, uint32_t(face), 1});
                // Each level halves the size, so mip 2 is drawn at a quarter of kEnvSize per side.
                builder.SetViewport(0, 0, kEnvSize >> m, kEnvSize >> m);
                builder.NeverCull();
                builder.SetExecute([pipeline, group, block](rhi::RenderPassEncoder& encoder) {
                    fullscreen::Draw(encoder, pipeline, group, &block, kPushSize);
                });
            });
        }
    {
        rhi::ComputePipeline* pipeline = m_shPipeline;
        rhi::BindGroup* group = context.shGroup;
        const rg::RGHandle sh = context.shHandle;
        graph.AddComputePass(u8"ibl.sh", [&](rg::PassBuilder& builder) {
            // Reads the whole cube, so this pass depends on the mip passes above as well as on the
            // faces.
            builder.ReadTexture(env);
            builder.WriteStorage(sh);
            builder.NeverCull();
            builder.SetComputeExecute([pipeline, group](rhi::ComputePassEncoder& encoder) {
                if (!pipeline || !group)
                    return;
                encoder.SetPipeline(pipeline);
                encoder.SetBindGroup(0, group, {});
                encoder.Dispatch(1, 1, 1);
            });
        });
    }
    const rg::RGHandle prefiltered = context.prefilterHandle;
    for (uint32_t m = 0; m < kMipCount; ++m)
        for (int32_t face = 0; face < 6; ++face)
        {
            IblPushBlock block{};
            block.face = face;
            // Roughness grows by a quarter per mip: mip 0 gets 0, mip 2 gets 0.5 and mip 4 gets
            // 1.0. Code that samples this cube must map roughness to mip the same way.
            block.roughness = float(m) * 0.25f;
            block.intensity = 1.0f;
            rhi::RenderPipeline* pipeline = m_prefilterPipeline;
            // Binds the full mip chain, unlike the downsample passes; the target is a separate
            // texture, so there is no read and write of the same level.
            rhi::BindGroup* group = context.envGroup;
            graph.AddPass(u8"ibl.prefilter", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
                builder.ReadTexture(env);
                builder.SetColorTarget(0, prefiltered, rhi::LoadOp::Clear, rhi::StoreOp::Store, black,
                                       rg::RGSubresourceRange{m, 1, uint32_t(face), 1});
                builder.SetViewport(0, 0, kEnvSize >> m, kEnvSize >> m);
                builder.NeverCull();
                builder.SetExecute([pipeline, group, block](rhi::RenderPassEncoder& encoder) {
                    fullscreen::Draw(encoder, pipeline, group, &block, kPushSize);
                });
            });
        }
}

// Also clears the pending flag, so an image replaced before Upload ran is never copied and only
// the newest one reaches the GPU.
void IBLSystem::DestroyEquirectSource(bool deferred)
{
    Release(m_equirectGroup, deferred);
    Release(m_equirectStaging, deferred);
    Release(m_equirectView, deferred);
    Release(m_equirect, deferred);
    m_equirectPending = 0;
    m_equirectWidth = m_equirectHeight = 0;
}

void IBLSystem::DestroyCubeSource(bool deferred)
{
    Release(m_cubeGroup, deferred);
    Release(m_cubeStaging, deferred);
    Release(m_cubeView, deferred);
    Release(m_cube, deferred);
    m_cubePending = 0;
    m_cubeSize = 0;
}

// Takes four floats per texel, rows tightly packed. Bad sizes or too little data leave the current
// source untouched, but once the old one is released a failure leaves no source at all. The pixels
// are copied to staging memory, so the span is not needed after the call.
void IBLSystem::SetEquirect(uint32_t width, uint32_t height, core::Span<const float> rgba)
{
    if (width == 0 || height == 0 || !m_ready)
        return;
    // In 64 bits, so a product that wraps in 32 cannot pass for a short image.
    const uint64_t texels = uint64_t(width) * uint64_t(height);
    // The first test keeps texels * 16 within 64 bits. The second counts whole texels: a 4x2 image
    // needs 8, so 32 floats pass and 31 give 7 and are refused.
    if (texels > (~0ull) / 16 || rgba.Size() / 4 < texels)
        return;
    const uint64_t bytes = texels * 16;
    DestroyEquirectSource(true);
    rhi::TextureDesc desc;
    desc.format = rhi::TextureFormat::RGBA32Float;
    desc.width = width;
    desc.height = height;
    desc.usage = rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled;
    desc.label = u8"ibl.equirect";
    bool ok = m_device->CreateTexture(desc, m_equirect) == rhi::kStatusOk && m_equirect;
    ok = ok && m_device->CreateTextureView(m_equirect, rhi::TextureViewDesc{}, m_equirectView) == rhi::kStatusOk &&
         m_equirectView;
    ok = ok && (m_equirectStaging = IblStaging(*m_device, rgba.Data(), bytes, u8"ibl.equirectStaging")) != nullptr;
    // Must come before the bind group, because this call creates the layout and sampler the group
    // uses.
    ok = ok && EnsureEquirectPipeline();
    ok = ok && (m_equirectGroup = IblViewSamplerGroup(*m_device, m_equirectGroupLayout, m_equirectView,
                                                      m_equirectSampler, u8"ibl.equirect")) != nullptr;
    if (!ok)
    {
        // Nothing has been recorded with these objects yet, so they can go at once.
        DestroyEquirectSource(false);
        return;
    }
    m_equirectWidth = width;
    m_equirectHeight = height;
    m_equirectPending = 1;
    // Raised only on success, so a failed call does not by itself make contexts render again.
    ++m_sourceGeneration;
}

// Expects six square faces one after another, four bytes per texel, so a size of 16 needs 256 * 24
// = 6144 bytes. It treats bad input and failures as SetEquirect does. The sRGB format makes the
// sampler return linear values.
void IBLSystem::SetCubemap(uint32_t size, core::Span<const uint8_t> rgba8)
{
    if (size == 0 || !m_ready)
        return;
    const uint64_t texels = uint64_t(size) * uint64_t(size);
    if (texels > (~0ull) / 24 || rgba8.Size() / 24 < texels)
        return;
    const uint64_t bytes = texels * 24;
    DestroyCubeSource(true);
    bool ok = m_device->CreateTexture(IblCubeDesc(rhi::TextureFormat::RGBA8UnormSrgb, size, 1,
                                                  rhi::TextureUsage::CopyDst | rhi::TextureUsage::Sampled,
                                                  u8"ibl.srcCube"),
                                      m_cube) == rhi::kStatusOk &&
              m_cube;
    ok = ok && m_device->CreateTextureView(m_cube, IblCubeView(0, 1), m_cubeView) == rhi::kStatusOk && m_cubeView;
    ok = ok && (m_cubeStaging = IblStaging(*m_device, rgba8.Data(), bytes, u8"ibl.srcCubeStaging")) != nullptr;
    ok = ok && EnsureCubemapPipeline();
    ok = ok && (m_cubeGroup = IblViewSamplerGroup(*m_device, m_envGroupLayout, m_cubeView, m_sampler, u8"ibl.cube")) !=
                   nullptr;
    if (!ok)
    {
        DestroyCubeSource(false);
        return;
    }
    m_cubeSize = size;
    m_cubePending = 1;
    ++m_sourceGeneration;
}

// Records the pending copies, each one once. The flags are cleared on recording, so the encoder
// has to be submitted or the image is never filled. Staging buffers are kept afterwards because
// the GPU reads them only when the commands run.
void IBLSystem::Upload(rhi::CommandEncoder& encoder)
{
    if (m_dummyPending && m_dummyEnv && m_dummyStaging)
    {
        // Undefined as the old state discards the previous content, which is fine for a new
        // texture that is about to be overwritten in full.
        encoder.TransitionTexture(m_dummyEnv, rhi::ResourceState::Undefined, rhi::ResourceState::CopyDest);
        for (uint32_t face = 0; face < 6; ++face)
        {
            rhi::BufferTextureCopyRegion region;
            region.bufferOffset = uint64_t(face) * 4;
            region.bytesPerRow = 4;
            region.rowsPerImage = 1;
            region.arrayLayer = face;
            region.width = region.height = region.depth = 1;
            encoder.CopyBufferToTexture(m_dummyStaging, m_dummyEnv, region);
        }
        encoder.TransitionTexture(m_dummyEnv, rhi::ResourceState::CopyDest, rhi::ResourceState::ShaderRead);
        m_dummyPending = 0;
    }
    if (m_equirectPending && m_equirect && m_equirectStaging)
    {
        encoder.TransitionTexture(m_equirect, rhi::ResourceState::Undefined, rhi::ResourceState::CopyDest);
        rhi::BufferTextureCopyRegion region;
        // RGBA32Float takes 16 bytes per texel, so a row of 2048 texels is 32768 bytes.
        region.bytesPerRow = m_equirectWidth * 16;
        region.rowsPerImage = m_equirectHeight;
        region.width = m_equirectWidth;
        region.height = m_equirectHeight;
        region.depth = 1;
        encoder.CopyBufferToTexture(m_equirectStaging, m_equirect, region);
        encoder.TransitionTexture(m_equirect, rhi::ResourceState::CopyDest, rhi::ResourceState::ShaderRead);
        m_equirectPending = 0;
    }
    if (m_cubePending && m_cube && m_cubeStaging)
    {
        encoder.TransitionTexture(m_cube, rhi::ResourceState::Undefined, rhi::ResourceState::CopyDest);
        for (uint32_t face = 0; face < 6; ++face)
        {
            rhi::BufferTextureCopyRegion region;
            // The cast comes first so the whole product is computed in 64 bits. With size 16, face
            // 2 starts at 2 * 16 * 16 * 4 = 2048.
            region.bufferOffset = uint64_t(face) * m_cubeSize * m_cubeSize * 4;
            region.bytesPerRow = m_cubeSize * 4;
            region.rowsPerImage = m_cubeSize;
            region.arrayLayer = face;
            region.width = region.height = m_cubeSize;
            region.depth = 1;
            encoder.CopyBufferToTexture(m_cubeStaging, m_cube, region);
        }
        encoder.TransitionTexture(m_cube, rhi::ResourceState::CopyDest, rhi::ResourceState::ShaderRead);
        m_cubePending = 0;
    }
}

// Destroys everything immediately and does not wait for the GPU, so frames that use these objects
// must have finished. Contexts go first because their groups refer to the shared sampler and
// layouts, and the layouts go last.
void IBLSystem::Shutdown()
{
    for (Context* context : m_contexts)
    {
        DestroyContext(*context, false);
        core::DefaultAllocator().Delete(context);
    }
    m_contexts.Clear();
    DestroyEquirectSource(false);
    DestroyCubeSource(false);
    Release(m_procPipeline, false);
    Release(m_analyticPipeline, false);
    Release(m_downsamplePipeline, false);
    Release(m_prefilterPipeline, false);
    Release(m_brdfPipeline, false);
    Release(m_equirectPipeline, false);
    Release(m_cubePipeline, false);
    Release(m_shPipeline, false);
    Release(m_dummyGroup, false);
    Release(m_dummyEnvView, false);
    Release(m_dummyEnv, false);
    Release(m_dummyStaging, false);
    m_dummyPending = 0;
    Release(m_brdfView, false);
    Release(m_brdf, false);
    Release(m_sampler, false);
    Release(m_equirectSampler, false);
    DestroyGpuObject(*m_device, m_envLayout);
    DestroyGpuObject(*m_device, m_filterLayout);
    DestroyGpuObject(*m_device, m_brdfLayout);
    DestroyGpuObject(*m_device, m_shLayout);
    DestroyGpuObject(*m_device, m_equirectLayout);
    DestroyGpuObject(*m_device, m_envGroupLayout);
    DestroyGpuObject(*m_device, m_equirectGroupLayout);
    DestroyGpuObject(*m_device, m_shGroupLayout);
    // Puts the flags back to their starting values, so a later Initialize builds again and the
    // BRDF table is declared anew.
    m_ready = 0;
    m_brdfDeclared = 0;
    m_brdfState = 0;
    m_brdfHandle = {};
}

} // namespace foundation::render
