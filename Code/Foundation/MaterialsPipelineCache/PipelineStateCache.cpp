/*
 * Finds the render pipeline for a configuration, layout and colour format, and has the device
 * build it when no entry fits. GetPipeline drives the rest: KeyOf gives the first place to look,
 * SameTriple confirms a hit, Build makes the RHI object and Retire takes the one a shader reload
 * replaced. A pipeline leaves the entry map through Clear, which destroys it at once, or through
 * Retire, which moves it to the retired list. TickRetired has to run every frame, or replaced
 * pipelines pile up until ReleaseRetired or the destructor.
 */
#include "Foundation/MaterialsPipelineCache/PipelineStateCache.h"

#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/Resources.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

namespace foundation::materials {

namespace {

// The two integer-sized comparisons come first, so the configurations are compared only when
// layout and format already agree.
bool SameTriple(const PipelineConfig& a, uint64_t aLayout, rhi::TextureFormat aFormat, const PipelineConfig& b,
                uint64_t bLayout, rhi::TextureFormat bFormat) noexcept
{
    return aLayout == bLayout && aFormat == bFormat && a == b;
}

} // namespace

PipelineStateCache::PipelineStateCache(shaders::ShaderSystem& shaders, rhi::Device& device)
    : m_shaders(shaders), m_device(device)
{
}

PipelineStateCache::~PipelineStateCache()
{
    // Both calls go through the device, which therefore has to be alive still. Clear also deletes
    // the entries, which the map holds as plain pointers and would not free itself.
    Clear();
    ReleaseRetired();
    m_entries.Destroy();
    m_retired.Destroy();
}

uint64_t PipelineStateCache::KeyOf(const PipelineConfig& config, rhi::PipelineLayout* layout,
                                   rhi::TextureFormat format) noexcept
{
    const uint64_t layoutId = layout != nullptr ? layout->uniqueId : 0;
    // 961 is 31 x 31, so this is (hash x 31 + layout id) x 31 + format written out. Hash 2, layout
    // id 5 and format 3 give 1922 + 155 + 3 = 2080.
    return config.HashCode() * 961u + layoutId * 31u + static_cast<uint32_t>(format);
}

rhi::RenderPipeline* PipelineStateCache::GetPipeline(const PipelineConfig& config, rhi::PipelineLayout* layout,
                                                     rhi::TextureFormat format)
{
    const uint64_t layoutId = layout != nullptr ? layout->uniqueId : 0;
    // Read before any build: should the counter move while Build runs, the entry is left with the
    // older number and the next request rebuilds it.
    const uint64_t version = m_shaders.Version(config.shaderName);
    // A key taken by another triple probes on; entries are never removed one by one, so the first
    // free key ends the chain.
    for (uint64_t key = KeyOf(config, layout, format);; ++key)
    {
        Entry** found = m_entries.Find(key);
        if (found == nullptr)
        {
            Entry* entry = core::DefaultAllocator().New<Entry>();
            entry->name = core::String(config.shaderName);
            entry->config = config;
            // Has to follow the copy of the whole configuration, which brings the caller's view of
            // the name along. The entry outlives the call, so its view must point at its own
            // string.
            entry->config.shaderName = entry->name;
            entry->layoutId = layoutId;
            entry->format = format;
            entry->shaderVersion = version;
            // A null result is stored too. The entry then holds its place in the probe chain, and
            // the next request finds it and builds again.
            entry->pipeline = Build(config, layout, format);
            m_entries.InsertOrAssign(key, entry);
            return entry->pipeline;
        }
        Entry& entry = **found;
        // The key is taken by another triple, so the search moves on: if two triples share key
        // 2080, the second one made lives at 2081 and is found there later.
        if (!SameTriple(entry.config, entry.layoutId, entry.format, config, layoutId, format))
            continue;
        if (entry.shaderVersion == version)
        {
            // Null here means that the last build failed. It is tried on every request, even
            // though the shader has not changed.
            if (entry.pipeline == nullptr)
                entry.pipeline = Build(config, layout, format);
            return entry.pipeline;
        }
        // The old pipeline is given up before the new one is known to build. If Build fails, the
        // caller gets null rather than the outdated pipeline, and the new version is recorded, so
        // later requests retry through the branch above.
        Retire(entry.pipeline);
        entry.pipeline = Build(config, layout, format);
        entry.shaderVersion = version;
        return entry.pipeline;
    }
}

rhi::RenderPipeline* PipelineStateCache::Build(const PipelineConfig& config, rhi::PipelineLayout* layout,
                                               rhi::TextureFormat format)
{
    rhi::RenderPipelineDesc desc;
    rhi::ShaderModule* vertex = m_shaders.GetVariant(config.shaderName, shaders::ShaderStage::Vertex, config.flags);
    if (vertex == nullptr)
        return nullptr;
    desc.vertex = {vertex, u8"main", rhi::ShaderStage::Vertex};

    // Three is the largest case: mesh stream, skinning stream and instance offsets.
    rhi::VertexBufferLayout buffers[3];
    uint32_t bufferCount = 0;
    if (config.vertexLayout == VertexLayoutType::SkinnedMesh)
    {
        buffers[bufferCount++] = VertexLayoutHelper::BufferLayout(VertexLayoutType::SkinnedMesh);
        buffers[bufferCount++] = VertexLayoutHelper::SkinningStreamBufferLayout();
    }
    else if (config.vertexLayout != VertexLayoutType::None)
        buffers[bufferCount++] = VertexLayoutHelper::BufferLayout(config.vertexLayout);
    // The instance offsets come after the mesh streams, so their index depends on the layout: 0
    // without a vertex layout, 1 after a single stream, 2 after a skinned mesh.
    if (config.instanced)
        buffers[bufferCount++] = VertexLayoutHelper::InstanceOffsetsBufferLayout();
    desc.vertexBuffers = {buffers, bufferCount};

    // Declared outside the branch below because the description refers to this array until
    // CreateRenderPipeline is called.
    rhi::ColorTargetState targets[rhi::MaxColorAttachments];
    // A depth-only pipeline gets no fragment stage and no colour targets, and its pixel variant is
    // never requested, so a shader without one still works here.
    if (!config.depthOnly)
    {
        rhi::ShaderModule* pixel = m_shaders.GetVariant(config.shaderName, shaders::ShaderStage::Pixel, config.flags);
        if (pixel == nullptr)
            return nullptr;
        desc.hasFragment = true;
        desc.fragment = {pixel, u8"main", rhi::ShaderStage::Fragment};
        const uint32_t count = config.colorTargetCount < rhi::MaxColorAttachments ? config.colorTargetCount
                                                                                   : rhi::MaxColorAttachments;
        const auto mask = static_cast<rhi::ColorWriteMask>(config.colorWriteMask);
        for (uint32_t i = 0; i < count; ++i)
        {
            rhi::ColorTargetState& target = targets[i];
            if (i == 0)
            {
                // The caller's format wins for the first target; Undefined falls back to the
                // configuration's own. The further targets take theirs from the configuration in
                // either case.
                target.format = format != rhi::TextureFormat::Undefined ? format : config.colorFormats[0];
                target.writeMask = mask;
                if (const core::Optional<BlendState> blend = BlendFor(config.blendMode))
                {
                    target.blendEnable = true;
                    target.srcColor = blend->srcColor;
                    target.dstColor = blend->dstColor;
                    target.colorOp = blend->colorOp;
                    target.srcAlpha = blend->srcAlpha;
                    target.dstAlpha = blend->dstAlpha;
                    target.alphaOp = blend->alphaOp;
                }
                continue;
            }
            target.format = config.colorFormats[i];
            // Extra targets never blend, and unless maskExtraTargets is set their write mask is
            // empty: they are part of the pipeline, but drawing leaves them unchanged.
            target.writeMask = config.maskExtraTargets ? mask : rhi::ColorWriteMask::None;
        }
        desc.colorTargets = {targets, count};
    }

    desc.topology = config.topology;
    desc.rasterizer = {config.frontFace, CullFor(config.cullMode), config.fillMode, true};
    if (config.depthMode != DepthMode::Disabled)
    {
        desc.hasDepthStencil = true;
        rhi::DepthStencilState& depth = desc.depthStencil;
        depth.format = config.depthFormat;
        // ReadWrite tests and writes, ReadOnly tests without writing, WriteOnly writes without
        // testing.
        depth.depthTest = config.depthMode == DepthMode::ReadWrite || config.depthMode == DepthMode::ReadOnly;
        depth.depthWrite = config.depthMode == DepthMode::ReadWrite || config.depthMode == DepthMode::WriteOnly;
        depth.depthCompare = config.depthCompare;
        depth.stencilEnable = false;
        depth.stencilReadMask = 255;
        depth.stencilWriteMask = 255;
        const rhi::StencilFaceState face{rhi::CompareFunction::Always, rhi::StencilOperation::Keep,
                                         rhi::StencilOperation::Keep, rhi::StencilOperation::Keep};
        depth.stencilFront = face;
        depth.stencilBack = face;
        depth.depthBias = config.depthBias;
        depth.depthBiasSlopeScale = config.depthBiasSlopeScale;
        depth.depthBiasClamp = 0.0f;
    }
    desc.multisample = {config.sampleCount, 0xFFFFFFFFu, false};
    desc.layout = layout;
    desc.cache = nullptr;
    desc.label = config.shaderName;

    rhi::RenderPipeline* pipeline = nullptr;
    if (m_device.CreateRenderPipeline(desc, pipeline) != 0)
        return nullptr;
    return pipeline;
}

core::Optional<BlendState> PipelineStateCache::BlendFor(BlendMode mode) noexcept
{
    using F = rhi::BlendFactor;
    const auto state = [](F srcColor, F dstColor, F srcAlpha, F dstAlpha) {
        return BlendState{srcColor, dstColor, rhi::BlendOperation::Add, srcAlpha, dstAlpha, rhi::BlendOperation::Add};
    };
    switch (mode)
    {
    case BlendMode::Transparent:
        // With source alpha 0.25 the colour becomes 0.25 x source + 0.75 x target. Alpha uses One
        // for the source so that coverage adds up: over an opaque target it stays 0.25 + 0.75 x 1
        // = 1.
        return state(F::SrcAlpha, F::OneMinusSrcAlpha, F::One, F::OneMinusSrcAlpha);
    case BlendMode::Additive:
        return state(F::One, F::One, F::One, F::One);
    case BlendMode::Multiply:
        return state(F::Dst, F::Zero, F::Dst, F::Zero);
    case BlendMode::Premultiplied:
        // Differs from Transparent in the source colour factor alone, because the colour already
        // carries its alpha.
        return state(F::One, F::OneMinusSrcAlpha, F::One, F::OneMinusSrcAlpha);
    default:
        // Build reads the empty result as blending off and leaves the target's blend fields at
        // their defaults.
        return {};
    }
}

rhi::CullMode PipelineStateCache::CullFor(CullModeConfig mode) noexcept
{
    switch (mode)
    {
    case CullModeConfig::Back:
        return rhi::CullMode::Back;
    case CullModeConfig::Front:
        return rhi::CullMode::Front;
    default:
        return rhi::CullMode::None;
    }
}

// Nothing is retired here, so no frame in flight may still use a cached pipeline, and pointers
// handed out by GetPipeline are dead afterwards.
void PipelineStateCache::Clear()
{
    for (auto& entry : m_entries)
    {
        // Entries whose last build failed have no pipeline to destroy.
        if (entry.value->pipeline != nullptr)
            m_device.DestroyRenderPipeline(entry.value->pipeline);
        core::DefaultAllocator().Delete(entry.value);
    }
    m_entries.Clear();
}

void PipelineStateCache::ReleaseRetired()
{
    for (uint64_t i = 0; i < m_retired.Size(); ++i)
        m_device.DestroyRenderPipeline(m_retired[i].pipeline);
    m_retired.Clear();
}

void PipelineStateCache::TickRetired()
{
    // Survivors are moved to the front in place and keep their order. With waits of 1, 3 and 2,
    // the first pipeline is destroyed, the others stay with 2 and 1, and one leftover element is
    // popped.
    uint64_t kept = 0;
    for (uint64_t i = 0; i < m_retired.Size(); ++i)
    {
        Retired retired = m_retired[i];
        // Tested before counting down: a wait of 3 becomes 2, then 1, and the third tick destroys
        // the pipeline.
        if (retired.framesLeft < 2)
        {
            m_device.DestroyRenderPipeline(retired.pipeline);
            continue;
        }
        --retired.framesLeft;
        m_retired[kept++] = retired;
    }
    while (m_retired.Size() > kept)
        m_retired.PopBack();
}

void PipelineStateCache::Retire(rhi::RenderPipeline* pipeline)
{
    // Failed builds leave null in an entry. Dropping it here lets the two release paths destroy
    // whatever the list holds without checking.
    if (pipeline != nullptr)
        m_retired.PushBack(Retired{pipeline, kRetireTicks});
}

} // namespace foundation::materials
