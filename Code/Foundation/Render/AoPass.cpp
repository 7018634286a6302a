/*
 * Declares ambient occlusion as a chain of full-screen passes on a render graph and owns the GPU
 * objects they draw with. DeclareAo adds generation, a horizontal blur and a vertical blur, and
 * hands back the result; DeclareApply combines it with the scene colour in a new texture. All of
 * them go through DeclareFullscreen, which copies the push block and picks the pipeline at
 * declaration, but looks up the bind group only when the graph executes the pass. Initialize comes
 * first. Shader reload, the pipeline check and the ageing of retired groups happen in DeclareAo,
 * so DeclareApply relies on that call having come before it.
 */
#include "Foundation/Render/AoPass.h"

#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <cstring>
#include <iterator>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

// These values index the shader names, the push sizes, m_layouts and m_pipelines alike, so a new
// or moved entry must change all four together.
enum AoPipeline : uint32_t
{
    kGtao = 0,
    kSsao = 1,
    kBlur = 2,
    kApply = 3,
};

constexpr core::StringView kAoShaderNames[4] = {u8"ao_gtao", u8"ao_ssao", u8"ao_blur", u8"ao_apply"};
constexpr uint32_t kAoPushSizes[4] = {AoPass::kGtaoPushSize, AoPass::kSsaoPushSize, AoPass::kBlurPushSize,
                                      AoPass::kApplyPushSize};
constexpr rhi::ClearColor kAoWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr rhi::ClearColor kAoBlack{0.0f, 0.0f, 0.0f, 1.0f};

void CopyMatrix(float (&out)[16], const core::Float4x4& m) noexcept
{
    // `out` is a reference to an array, so sizeof gives its full 64 bytes; with a pointer
    // parameter it would be the size of a pointer. The floats keep the matrix's memory order and
    // are not transposed.
    std::memcpy(out, &m.m[0][0], sizeof out);
}

core::Float2 TexelOf(uint32_t width, uint32_t height) noexcept
{
    // An empty side gives 0 and not infinity. DeclareAo turns such sizes away, but the static
    // block builders can be called with them directly. 1920 by 1080 gives about 0.00052 and
    // 0.00093.
    return {width ? 1.0f / float(width) : 0.0f, height ? 1.0f / float(height) : 0.0f};
}

} // namespace

// Creates nothing on the device. Both references are kept as pointers, and the device must outlive
// this object because the destructor destroys through it.
AoPass::AoPass(rhi::Device& device, shaders::ShaderSystem& shaders) : m_device(&device), m_shaders(&shaders) {}

AoPass::~AoPass()
{
    Shutdown();
}

// Builds in order of dependency: group layout, pipeline layouts, sampler, pipelines. A failure
// returns at once and leaves what exists in the members, where Shutdown finds it.
int32_t AoPass::Initialize()
{
    // Two textures, then the sampler: EnsureBindGroup lists its entries in this same order and
    // must keep to it.
    const rhi::BindGroupLayoutEntry entries[] = {
        fullscreen::TextureEntry(0, true),
        fullscreen::TextureEntry(1, true),
        fullscreen::SamplerEntry(0, true),
    };
    rhi::BindGroupLayoutDesc layoutDesc;
    layoutDesc.entries = {entries, std::size(entries)};
    layoutDesc.label = u8"ao";
    if (m_device->CreateBindGroupLayout(layoutDesc, m_groupLayout) != rhi::kStatusOk || !m_groupLayout)
    {
        m_groupLayout = nullptr;
        return 1;
    }
    bool missing = false;
    for (uint32_t i = 0; i < 4; ++i)
    {
        m_layouts[i] = MakePipelineLayout(kAoPushSizes[i]);
        missing |= m_layouts[i] == nullptr;
    }
    if (missing)
        return 1;
    if (m_device->CreateSampler(fullscreen::PointSamplerDesc(u8"ao.sampler"), m_sampler) != rhi::kStatusOk ||
        !m_sampler)
    {
        m_sampler = nullptr;
        return 1;
    }
    // The format has to match the texture each pass draws into: the apply pass writes HDR colour,
    // the other three write AoFormat. ReloadShaders repeats this choice.
    for (uint32_t i = 0; i < 4; ++i)
        m_pipelines[i] = MakePipeline(kAoShaderNames[i], m_layouts[i], i == kApply ? rhi::TextureFormat::RGBA16Float
                                                                                     : AoFormat());
    // Optional: without it a failing apply shows the cleared target.
    m_passThrough.Initialize(*m_device, *m_shaders, rhi::TextureFormat::RGBA16Float, 1, u8"ao.passThrough");
    return PipelinesReady() ? 0 : 1;
}

// Groups go before the layouts and the sampler they were made from, and pipelines before their
// layouts. Cached groups are destroyed at once and not retired, so the device must be done with
// them when this is called.
void AoPass::Shutdown()
{
    for (auto& entry : m_groups)
        m_device->DestroyBindGroup(entry.value.group);
    m_groups.Clear();
    m_retired.DestroyAll(*m_device);
    m_passThrough.Shutdown();
    DestroyPipelines();
    for (rhi::PipelineLayout*& layout : m_layouts)
    {
        m_device->DestroyPipelineLayout(layout);
        layout = nullptr;
    }
    m_device->DestroySampler(m_sampler);
    m_device->DestroyBindGroupLayout(m_groupLayout);
    m_sampler = nullptr;
    m_groupLayout = nullptr;
}

rhi::PipelineLayout* AoPass::MakePipelineLayout(uint64_t pushConstantBytes)
{
    // Public, so it can be called before Initialize has made the group layout.
    if (!m_groupLayout)
        return nullptr;
    return fullscreen::CreatePipelineLayout(*m_device, m_groupLayout, uint32_t(pushConstantBytes), u8"ao");
}

rhi::RenderPipeline* AoPass::MakePipeline(core::StringView name, rhi::PipelineLayout* layout,
                                          rhi::TextureFormat format)
{
    const rhi::ColorTargetState target = fullscreen::OpaqueTarget(format);
    return fullscreen::CreatePipeline(*m_device, *m_shaders, layout, name, {&target, 1});
}

void AoPass::DestroyPipelines()
{
    for (rhi::RenderPipeline*& pipeline : m_pipelines)
    {
        m_device->DestroyRenderPipeline(pipeline);
        pipeline = nullptr;
    }
}

bool AoPass::PipelinesReady() const noexcept
{
    for (rhi::RenderPipeline* pipeline : m_pipelines)
        if (!pipeline)
            return false;
    return true;
}

void AoPass::ReloadShaders()
{
    // One sum stands for all four shaders, so a change to one of them rebuilds every pipeline. The
    // layouts stay, since they depend only on the fixed push sizes.
    const uint64_t version = fullscreen::ShaderVersionSum(*m_shaders, {kAoShaderNames, 4});
    if (version == m_shaderVersion)
        return;
    // The reload already waited for the device, so nothing in flight still draws with these.
    DestroyPipelines();
    for (uint32_t i = 0; i < 4; ++i)
        m_pipelines[i] = MakePipeline(kAoShaderNames[i], m_layouts[i], i == kApply ? rhi::TextureFormat::RGBA16Float
                                                                                     : AoFormat());
    // Stored even when a pipeline failed to build, so a broken shader is not tried again on each
    // call but only once its version changes.
    m_shaderVersion = version;
}

void AoPass::Tick(uint64_t frame)
{
    m_retired.Tick(*m_device, frame);
}

// The cache is keyed by `first` alone: depth for generation, the raw or half-blurred occlusion for
// the blurs, the scene colour for apply. If `second` or `inputKey` differs from the cached entry,
// the group is replaced, and the old one goes to m_retired.
rhi::BindGroup* AoPass::EnsureBindGroup(rhi::TextureView* first, rhi::TextureView* second, uint64_t inputKey,
                                        core::StringView label)
{
    if (!first || !second || m_passThrough.Refuses(label))
        return nullptr;
    return fullscreen::EnsureCachedGroup(m_groups, m_retired, first, Entry{nullptr, second, inputKey}, [&] {
        const rhi::BindGroupEntry entries[] = {
            rhi::BindGroupEntry::TextureEntry(first),
            rhi::BindGroupEntry::TextureEntry(second),
            rhi::BindGroupEntry::SamplerEntry(m_sampler),
        };
        return fullscreen::CreateBindGroup(*m_device, m_groupLayout, {entries, std::size(entries)}, label);
    });
}

GtaoPushBlock AoPass::BuildGtaoBlock(uint32_t width, uint32_t height, const core::Float4x4& inverseProjection,
                                     const core::Float4x4& projection, float radius, float intensity,
                                     uint32_t frameIndex, int32_t debugView) noexcept
{
    GtaoPushBlock block;
    CopyMatrix(block.inverseProjection, inverseProjection);
    block.texelSize = TexelOf(width, height);
    block.radius = radius;
    block.intensity = intensity;
    block.projectionY = projection.m[1][1];
    // A counter of 130 becomes 2, so the value the shader sees repeats every 64 frames.
    block.frameIndex = frameIndex % 64;
    block.debugView = debugView;
    return block;
}

SsaoPushBlock AoPass::BuildSsaoBlock(uint32_t width, uint32_t height, const core::Float4x4& inverseProjection,
                                     const core::Float4x4& projection, float radius, float intensity,
                                     int32_t debugView) noexcept
{
    // The sample count and the bias are not set here and keep the defaults of the struct, 16 and
    // 0.05.
    SsaoPushBlock block;
    CopyMatrix(block.inverseProjection, inverseProjection);
    block.texelSize = TexelOf(width, height);
    block.projectionRow2 = {projection.m[2][0], projection.m[2][1]};
    block.projectionX = projection.m[0][0];
    block.projectionY = projection.m[1][1];
    block.radius = radius;
    block.intensity = intensity;
    block.debugView = debugView;
    return block;
}

AoApplyPushBlock AoPass::BuildApplyBlock(float strength) const noexcept
{
    AoApplyPushBlock block;
    block.strength = strength;
    // The device decides this, which is why this builder, unlike the other two, is not static.
    block.yFlip = m_device->NeedsClipSpaceYFlip() ? 1.0f : 0.0f;
    return block;
}

void AoPass::DeclareFullscreen(rg::RenderGraph& graph, core::StringView name, rg::RGHandle target,
                               const rhi::ClearColor& clear, rg::RGHandle first, rg::RGHandle second, uint32_t width,
                               uint32_t height, uint32_t pipeline, const void* block, uint32_t size)
{
    // Sized for the largest of the four blocks, the 108 bytes of SSAO. The copy below does not
    // check `size`, so a larger block needs a larger array here.
    struct Push
    {
        uint8_t bytes[kSsaoPushSize];
    } push{};
    // The block is a local of the caller and is gone by the time the pass executes, so its bytes
    // are copied and then captured by value.
    std::memcpy(push.bytes, block, size);
    rg::RenderGraph* graphPtr = &graph;
    // The execute callback keeps this raw pointer, so the pipeline must live until the graph has
    // run.
    rhi::RenderPipeline* drawn = m_pipelines[pipeline];
    graph.AddPass(name, rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        builder.SetColorTarget(0, target, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear);
        builder.ReadTexture(first);
        builder.ReadTexture(second);
        builder.SetViewport(0, 0, width, height);
        builder.NeverCull();
        // Captures by value because it runs after this function has returned. `name` is only a
        // view of its text, so callers must pass strings that last, such as the literals used
        // here. `graphPtr` needs the graph itself to stay in place.
        builder.SetExecute([this, graphPtr, name, first, second, drawn, push, size,
                            applies = pipeline == kApply](rhi::RenderPassEncoder& encoder) {
            rhi::TextureView* a = fullscreen::SampledView(*graphPtr, first);
            rhi::TextureView* b = fullscreen::SampledView(*graphPtr, second);
            // The generations of both textures are part of the key, so a texture recreated behind
            // an equal view pointer does not match a group made for the old one.
            const uint64_t key =
                fullscreen::GenerationKey(graphPtr->GetTextureGeneration(first), graphPtr->GetTextureGeneration(second));
            rhi::BindGroup* group = EnsureBindGroup(a, b, key, name);
            if (group)
                fullscreen::Draw(encoder, drawn, group, push.bytes, size);
            else if (applies)
            {
                // The scene colour as it came in, not the cleared target.
                rhi::BindGroup* stale = nullptr;
                m_passThrough.Draw(encoder, *graphPtr, first, stale);
                // A group that the pass-through replaced may still be in use by an earlier frame,
                // so it waits on the same list as this pass's own.
                m_retired.Retire(stale);
            }
            // Generation and blur keep their white clear colour: no occlusion.
        });
    });
}

rg::RGHandle AoPass::DeclareAo(rg::RenderGraph& graph, rg::RGHandle depth, rg::RGHandle normal, uint32_t width,
                               uint32_t height, const core::Float4x4& inverseProjection,
                               const core::Float4x4& projection, float radius, float intensity, uint32_t frameIndex,
                               AoMode mode, int32_t debugView)
{
    // Nothing has been declared at this point, so the caller can take an invalid handle as a frame
    // without occlusion.
    if (width == 0 || height == 0 || mode == AoMode::Off)
        return rg::RGHandle::Invalid();
    // Comes before the readiness check, so that a corrected shader can bring the effect back after
    // a failed build.
    ReloadShaders();
    if (!PipelinesReady())
        return rg::RGHandle::Invalid();
    // Reached only when passes are about to be declared, so calls with the mode off or a pipeline
    // missing do not age the list.
    Tick(frameIndex);

    const rg::RGHandle raw = graph.CreateTransient(u8"ao.raw", rg::RGTextureDesc(AoFormat(), width, height));
    const rg::RGHandle tmp = graph.CreateTransient(u8"ao.tmp", rg::RGTextureDesc(AoFormat(), width, height));
    const rg::RGHandle ao = graph.CreateTransient(u8"ao.ao", rg::RGTextureDesc(AoFormat(), width, height));

    if (mode == AoMode::Gtao)
    {
        const GtaoPushBlock block = BuildGtaoBlock(width, height, inverseProjection, projection, radius, intensity,
                                                   frameIndex, debugView);
        DeclareFullscreen(graph, u8"ao.gen", raw, kAoWhite, depth, normal, width, height, kGtao, &block,
                          kGtaoPushSize);
    }
    else
    {
        // Any mode past the known ones is taken as SSAO.
        const SsaoPushBlock block =
            BuildSsaoBlock(width, height, inverseProjection, projection, radius, intensity, debugView);
        DeclareFullscreen(graph, u8"ao.gen", raw, kAoWhite, depth, normal, width, height, kSsao, &block,
                          kSsaoPushSize);
    }
    // A debug view of 1 still gets both blurs; from 2 on they are not declared, and `tmp` and `ao`
    // stay unwritten.
    if (debugView > 1)
        return raw;
    const core::Float2 texel = TexelOf(width, height);
    // The filter is separable: one pass along x into `tmp`, then one along y into `ao`. A pass
    // cannot sample the texture it draws into, hence the texture in between. Both passes read the
    // full depth again for their weights.
    DeclareBlur(graph, raw, depth, tmp, width, height, texel, {1.0f, 0.0f});
    DeclareBlur(graph, tmp, depth, ao, width, height, texel, {0.0f, 1.0f});
    return ao;
}

void AoPass::DeclareBlur(rg::RenderGraph& graph, rg::RGHandle source, rg::RGHandle depth, rg::RGHandle target,
                         uint32_t width, uint32_t height, core::Float2 texelSize, core::Float2 direction)
{
    // depthSharpness keeps its default of 120, the same for both directions.
    AoBlurPushBlock block;
    block.direction = direction;
    block.texelSize = texelSize;
    DeclareFullscreen(graph, u8"ao.blur", target, kAoWhite, source, depth, width, height, kBlur, &block,
                      kBlurPushSize);
}

rg::RGHandle AoPass::DeclareApply(rg::RenderGraph& graph, rg::RGHandle colour, rg::RGHandle occlusion,
                                  uint32_t width, uint32_t height, float strength)
{
    if (width == 0 || height == 0)
        return colour;
    // A texture of its own, because the pass samples `colour` while it draws.
    const rg::RGHandle applied =
        graph.CreateTransient(u8"ao.applied", rg::RGTextureDesc(rhi::TextureFormat::RGBA16Float, width, height));
    const AoApplyPushBlock block = BuildApplyBlock(strength);
    // `colour` must be the first input: when no bind group can be made, DeclareFullscreen draws
    // its first input unchanged for this pipeline.
    DeclareFullscreen(graph, u8"ao.apply", applied, kAoBlack, colour, occlusion, width, height, kApply, &block,
                      kApplyPushSize);
    return applied;
}

} // namespace foundation::render
