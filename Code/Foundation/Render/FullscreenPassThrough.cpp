/*
 * Copies one graph texture into an open render pass with a single three-vertex draw. Initialize
 * builds the group layout, the pipeline layout from it and then the pipeline; Draw later remakes
 * the pipeline when a shader version changes, finds or makes the bind group for the input and
 * records the draw. Two cached groups let the input alternate between two views without making new
 * ones. The refusal prefix is only kept and matched here: Draw does not consult it, so the copy
 * can still be drawn while the owner's groups are refused.
 */
#include "Foundation/Render/FullscreenPassThrough.h"

#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

namespace foundation::render::fullscreen {

namespace rg = foundation::rendergraph;

namespace {

constexpr core::StringView kPassThroughVertex = u8"pass_through";
// The vertex shader has the same name, so the version read for this one covers both stages.
constexpr core::StringView kPassThroughPixel = u8"pass_through";
// Writes the copy to both outputs, so a second target masked off has an output to mask.
constexpr core::StringView kPassThroughPairPixel = u8"pass_through_pair";

} // namespace

bool PassThrough::Initialize(rhi::Device& device, shaders::ShaderSystem& shaders, rhi::TextureFormat format,
                             uint32_t targetCount, core::StringView label)
{
    Shutdown();
    m_device = &device;
    m_shaders = &shaders;
    m_format = format;
    // Held to 1 or 2, so it never exceeds the targets array in MakePipeline: 0 becomes 1 and 5
    // becomes 2.
    m_targetCount = targetCount >= 2 ? 2 : 1;
    m_label = core::String(label);
    const rhi::BindGroupLayoutEntry entry = TextureEntry(0, true);
    rhi::BindGroupLayoutDesc layoutDesc;
    layoutDesc.entries = {&entry, 1};
    layoutDesc.label = label;
    if (device.CreateBindGroupLayout(layoutDesc, m_groupLayout) != rhi::kStatusOk || !m_groupLayout)
    {
        m_groupLayout = nullptr;
        return false;
    }
    rhi::BindGroupLayout* const layouts[] = {m_groupLayout};
    rhi::PipelineLayoutDesc pipelineLayoutDesc;
    pipelineLayoutDesc.bindGroupLayouts = {layouts, 1};
    pipelineLayoutDesc.label = label;
    if (device.CreatePipelineLayout(pipelineLayoutDesc, m_pipelineLayout) != rhi::kStatusOk || !m_pipelineLayout)
    {
        // m_device stays set on this failure, so a later Shutdown still releases the group layout
        // made above.
        m_pipelineLayout = nullptr;
        return false;
    }
    m_shaderVersion = shaders.Version(kPassThroughPixel) + shaders.Version(kPassThroughPairPixel);
    m_pipeline = MakePipeline();
    return m_pipeline != nullptr;
}

rhi::RenderPipeline* PassThrough::MakePipeline()
{
    rhi::ColorTargetState targets[kMaxTargets] = {OpaqueTarget(m_format), OpaqueTarget(m_format)};
    targets[1].writeMask = rhi::ColorWriteMask::None;
    return CreatePipeline(*m_device, *m_shaders, m_pipelineLayout, kPassThroughVertex,
                          m_targetCount == 2 ? kPassThroughPairPixel : kPassThroughPixel, {targets, m_targetCount},
                          m_label);
}

void PassThrough::Shutdown()
{
    if (!m_device)
        return;
    // Whoever shuts the owner down has let the device finish with it.
    for (Cached& cached : m_cached)
    {
        m_device->DestroyBindGroup(cached.group);
        cached = Cached{};
    }
    m_device->DestroyRenderPipeline(m_pipeline);
    m_device->DestroyPipelineLayout(m_pipelineLayout);
    m_device->DestroyBindGroupLayout(m_groupLayout);
    m_pipeline = nullptr;
    m_pipelineLayout = nullptr;
    m_groupLayout = nullptr;
    m_device = nullptr;
    m_shaders = nullptr;
}

bool PassThrough::Draw(rhi::RenderPassEncoder& encoder, const rg::RenderGraph& graph, rg::RGHandle input,
                       rhi::BindGroup*& stale)
{
    stale = nullptr;
    // A missing pipeline is not turned away yet, since a reload handled below may supply one.
    if (!m_device || !m_pipelineLayout)
        return false;
    const uint64_t version = m_shaders->Version(kPassThroughPixel) + m_shaders->Version(kPassThroughPairPixel);
    if (version != m_shaderVersion)
    {
        // The reload already waited for the device, so nothing in flight still draws with it.
        m_device->DestroyRenderPipeline(m_pipeline);
        m_pipeline = MakePipeline();
        // Stored even when MakePipeline failed, so a broken shader is tried again at the next
        // version change rather than on each draw.
        m_shaderVersion = version;
    }
    rhi::TextureView* view = graph.GetTextureView(input);
    if (!m_pipeline || !view)
        return false;
    const uint64_t generation = graph.GetTextureGeneration(input);
    rhi::BindGroup* group = nullptr;
    for (const Cached& cached : m_cached)
        if (cached.group && cached.view == view && cached.generation == generation)
            group = cached.group;
    if (!group)
    {
        const rhi::BindGroupEntry entry = rhi::BindGroupEntry::TextureEntry(view);
        rhi::BindGroupDesc desc;
        desc.layout = m_groupLayout;
        desc.entries = {&entry, 1};
        desc.label = m_label;
        // The cache is untouched until the new group exists, so a refusal keeps both entries and
        // leaves stale null.
        if (m_device->CreateBindGroup(desc, group) != rhi::kStatusOk || !group)
            return false;
        // Entries are replaced in turn: new inputs A, B and C fill 0, 1 and 0 again, so C hands
        // back A's group while B stays cached.
        Cached& slot = m_cached[m_nextSlot];
        m_nextSlot ^= 1u;
        stale = slot.group;
        slot = Cached{view, generation, group};
    }
    encoder.SetPipeline(m_pipeline);
    encoder.SetBindGroup(0, group, {});
    encoder.Draw(3, 1, 0, 0);
    return true;
}

void PassThrough::RefuseGroups(core::StringView prefix)
{
    m_refused = core::String(prefix);
}

bool PassThrough::Refuses(core::StringView label) const noexcept
{
    // The size test keeps SubStr within the label, and without the IsEmpty test an empty prefix
    // would match each label.
    return !m_refused.IsEmpty() && label.Size() >= m_refused.Size() &&
           label.SubStr(0, m_refused.Size()) == m_refused.GetView();
}

} // namespace foundation::render::fullscreen
