/*
 * Declares a chain of full-screen render passes in the graph and supplies the pipelines and bind
 * groups they draw with. DeclareBloom refreshes the pipelines, creates the mip textures and calls
 * DeclareStep once per pass; the drawing waits until the graph executes, when each pass asks
 * EnsureBindGroup for a group on its source view. Both shaders share one pipeline layout, sampler
 * and push block format. Initialize has to come first, because without the layouts neither a
 * pipeline nor a bind group can be made.
 */
#include "Foundation/Render/BloomPass.h"

#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <iterator>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

constexpr core::StringView kDownShader = u8"bloom_ds";
constexpr core::StringView kUpShader = u8"bloom_us";
constexpr core::StringView kBloomShaders[] = {kDownShader, kUpShader};

} // namespace

BloomPass::BloomPass(rhi::Device& device, shaders::ShaderSystem& shaders) : m_device(&device), m_shaders(&shaders) {}

BloomPass::~BloomPass()
{
    Shutdown();
}

// For a smaller side from 18 up to the cap, the last mip ends 4 to 8 texels across. A side of 100
// passes 18, 36 and 72 and gets 4 mips of 50, 25, 12 and 6 texels; under 18 there is 1 mip, and
// from 576 on the count stays at 7.
uint32_t BloomPass::MipCount(uint32_t width, uint32_t height) noexcept
{
    const uint32_t m = width < height ? width : height;
    uint32_t mips = 1;
    // 18, 36, 72, ... each add one mip, up to seven.
    for (uint32_t edge = 18; mips < kMaxMips && m >= edge; edge *= 2)
        ++mips;
    return mips;
}

int32_t BloomPass::Initialize()
{
    // EnsureBindGroup lists its texture and sampler in this same order, so the two lists must
    // change together.
    const rhi::BindGroupLayoutEntry entries[] = {fullscreen::TextureEntry(0), fullscreen::SamplerEntry(0)};
    if (!m_layouts.Create(*m_device, {entries, std::size(entries)}, kPushSize, u8"bloom",
                          fullscreen::LinearSamplerDesc(u8"bloom.sampler")))
        return 1;
    m_down = MakePipeline(kDownShader, false);
    m_up = MakePipeline(kUpShader, true);
    m_version = fullscreen::ShaderVersionSum(*m_shaders, {kBloomShaders, std::size(kBloomShaders)});
    return m_down && m_up ? 0 : 1;
}

// Destroys everything directly instead of using the retire queue, so the GPU must have finished
// with these objects before the call.
void BloomPass::Shutdown()
{
    for (auto& entry : m_cache)
        m_device->DestroyBindGroup(entry.value.group);
    m_cache.Clear();
    m_device->DestroyRenderPipeline(m_down);
    m_device->DestroyRenderPipeline(m_up);
    // The destructor runs Shutdown again, so no pointer to a destroyed pipeline may remain.
    m_down = nullptr;
    m_up = nullptr;
    m_layouts.Destroy(*m_device);
}

rhi::RenderPipeline* BloomPass::MakePipeline(core::StringView name, bool additive)
{
    if (!m_layouts.pipelineLayout)
        return nullptr;
    rhi::ColorTargetState target = fullscreen::OpaqueTarget(Format());
    if (additive)
    {
        target.blendEnable = true;
        // One and One with Add yield source + target, so the folded mip is added to what is there.
        // This relies on DeclareStep loading the target instead of clearing it.
        target.srcColor = rhi::BlendFactor::One;
        target.dstColor = rhi::BlendFactor::One;
        target.colorOp = rhi::BlendOperation::Add;
        target.srcAlpha = rhi::BlendFactor::One;
        target.dstAlpha = rhi::BlendFactor::One;
        target.alphaOp = rhi::BlendOperation::Add;
    }
    return fullscreen::CreatePipeline(*m_device, *m_shaders, m_layouts.pipelineLayout, name, {&target, 1});
}

bool BloomPass::EnsurePipelines()
{
    const uint64_t version = fullscreen::ShaderVersionSum(*m_shaders, {kBloomShaders, std::size(kBloomShaders)});
    // The null tests retry a failed build on each call even when no shader changed. Either cause
    // replaces both pipelines.
    if (version != m_version || !m_down || !m_up)
    {
        // Passes declared earlier this frame, or frames in flight, may still draw with the old ones.
        fullscreen::Release(*m_device, m_retireQueue, m_down);
        fullscreen::Release(*m_device, m_retireQueue, m_up);
        m_down = MakePipeline(kDownShader, false);
        m_up = MakePipeline(kUpShader, true);
        m_version = version;
    }
    return m_down && m_up;
}

rhi::BindGroup* BloomPass::EnsureBindGroup(rhi::TextureView* source, uint64_t generation)
{
    if (!source || !m_layouts.groupLayout)
        return nullptr;
    Entry* entry = m_cache.Find(source);
    // The view pointer alone does not identify the input: the same pointer with another generation
    // counts as a different source.
    if (entry && entry->group && entry->inputKey == generation)
        return entry->group;
    if (entry)
    {
        // The group may still be read by a pass of this frame or of a frame in flight.
        fullscreen::Release(*m_device, m_retireQueue, entry->group);
        // Removing the entry before creating the new group means that a failed creation leaves no
        // entry pointing at the released one.
        m_cache.Remove(source);
    }
    const rhi::BindGroupEntry entries[] = {rhi::BindGroupEntry::TextureEntry(source),
                                           rhi::BindGroupEntry::SamplerEntry(m_layouts.sampler)};
    rhi::BindGroup* group =
        fullscreen::CreateBindGroup(*m_device, m_layouts.groupLayout, {entries, std::size(entries)}, u8"bloom");
    if (!group)
        return nullptr;
    m_cache.InsertOrAssign(source, Entry{group, generation});
    return group;
}

void BloomPass::DeclareStep(rg::RenderGraph& graph, core::StringView name, rg::RGHandle target, rg::RGHandle source,
                            uint32_t width, uint32_t height, bool additive, const BloomPushBlock& block)
{
    rg::RenderGraph* graphPtr = &graph;
    graph.AddPass(name, rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        // Up-sampling adds onto the down-sampled content the target already holds.
        builder.SetColorTarget(0, target, additive ? rhi::LoadOp::Load : rhi::LoadOp::Clear, rhi::StoreOp::Store,
                               rhi::ClearColor{0.0f, 0.0f, 0.0f, 1.0f});
        builder.ReadTexture(source);
        builder.SetViewport(0, 0, width, height);
        // Runs when the graph executes, after DeclareStep has returned, so the block is captured
        // by copy and the graph by pointer. The source view, its generation and the pipeline are
        // looked up at that moment, which means this object must outlive the execution.
        builder.SetExecute([this, graphPtr, source, additive, block](rhi::RenderPassEncoder& encoder) {
            rhi::BindGroup* group =
                EnsureBindGroup(graphPtr->GetTextureView(source), graphPtr->GetTextureGeneration(source));
            fullscreen::Draw(encoder, additive ? m_up : m_down, group, &block, kPushSize);
        });
    });
}

rg::RGHandle BloomPass::DeclareBloom(rg::RenderGraph& graph, rg::RGHandle source, uint32_t width, uint32_t height,
                                     float threshold, float knee)
{
    if (width < 4 || height < 4)
        return rg::RGHandle{};
    if (!EnsurePipelines())
        return rg::RGHandle{};
    const uint32_t count = MipCount(width, height);
    rg::RGHandle mips[kMaxMips];
    uint32_t widths[kMaxMips];
    uint32_t heights[kMaxMips];
    uint32_t w = width;
    uint32_t h = height;
    for (uint32_t i = 0; i < count; ++i)
    {
        // Halving rounds down: a height of 1080 gives 540, 270, 135, 67, 33, 16 and 8.
        w = w / 2 > 1 ? w / 2 : 1;
        h = h / 2 > 1 ? h / 2 : 1;
        widths[i] = w;
        heights[i] = h;
        mips[i] = graph.CreateTransient(u8"bloom.mip", rg::RGTextureDesc(Format(), w, h));
    }

    BloomPushBlock block;
    block.texelSize = {1.0f / float(width), 1.0f / float(height)};
    block.threshold = threshold;
    block.knee = knee;
    block.firstPass = 1;
    DeclareStep(graph, u8"bloom.down", mips[0], source, widths[0], heights[0], false, block);
    // The pass declared above holds its own copy of the block, so this change affects only the
    // later ones.
    block.firstPass = 0;
    for (uint32_t i = 1; i < count; ++i)
    {
        block.texelSize = {1.0f / float(widths[i - 1]), 1.0f / float(heights[i - 1])};
        DeclareStep(graph, u8"bloom.down", mips[i], mips[i - 1], widths[i], heights[i], false, block);
    }
    // Runs from the smallest mip upwards, so each mip already contains the smaller ones when it is
    // folded into the next. All down passes must be declared before this, or they would read mips
    // that already hold added bloom. With 4 mips the folds are 3 into 2, 2 into 1 and 1 into 0;
    // with a single mip the loop does not run.
    for (uint32_t i = count - 1; i >= 1; --i)
    {
        BloomPushBlock up;
        up.texelSize = {1.0f / float(widths[i]), 1.0f / float(heights[i])};
        up.threshold = 1.0f;
        up.knee = 0.5f;
        DeclareStep(graph, u8"bloom.up", mips[i - 1], mips[i], widths[i - 1], heights[i - 1], true, up);
    }
    return mips[0];
}

} // namespace foundation::render
