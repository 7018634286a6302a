/*
 * Records the sky as a render-graph pass and owns the GPU objects it needs. Initialize has to
 * succeed first, since the pipeline and the bind groups are built on its layouts and sampler.
 * DeclareSky fetches the cached pipeline, claims a slot and fills the uniform on the spot, while
 * the buffer write and the bind group wait for the pass's execute callback, which finds them
 * through the claimed slot. BeginFrame and a changed frame index both lead to StartFrame, which
 * opens the slots for reuse and ages replaced pipelines.
 */
#include "Foundation/Render/SkyPass.h"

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

constexpr core::StringView kSkyShader = u8"sky";

} // namespace

// A count of 0 becomes 1 because FormulaSlot takes the frame index modulo this value.
SkyPass::SkyPass(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight)
    : m_device(&device), m_shaders(&shaders), m_framesInFlight(framesInFlight ? framesInFlight : 1),
      m_retired(core::DefaultAllocator())
{
}

SkyPass::~SkyPass()
{
    Shutdown();
}

int32_t SkyPass::Initialize()
{
    const rhi::BindGroupLayoutEntry entries[] = {
        rhi::BindGroupLayoutEntry::UniformBuffer(0, rhi::ShaderStage::Vertex | rhi::ShaderStage::Fragment),
        rhi::BindGroupLayoutEntry::SampledTexture(0, rhi::ShaderStage::Fragment, rhi::TextureViewDimension::Cube),
        rhi::BindGroupLayoutEntry::Sampler(0, rhi::ShaderStage::Fragment),
    };
    rhi::BindGroupLayoutDesc layoutDesc;
    layoutDesc.entries = {entries, std::size(entries)};
    layoutDesc.label = u8"sky";
    if (m_device->CreateBindGroupLayout(layoutDesc, m_groupLayout) != rhi::kStatusOk || !m_groupLayout)
        return 1;
    rhi::PipelineLayoutDesc pipelineDesc;
    pipelineDesc.bindGroupLayouts = {&m_groupLayout, 1};
    pipelineDesc.label = u8"sky";
    if (m_device->CreatePipelineLayout(pipelineDesc, m_pipelineLayout) != rhi::kStatusOk || !m_pipelineLayout)
        return 1;
    rhi::SamplerDesc sampler = fullscreen::LinearSamplerDesc(u8"sky.sampler");
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = rhi::AddressMode::ClampToEdge;
    sampler.lodMinClamp = 0.0f;
    sampler.lodMaxClamp = 1000.0f;
    sampler.maxAnisotropy = 1;
    if (m_device->CreateSampler(sampler, m_sampler) != rhi::kStatusOk || !m_sampler)
        return 1;
    return 0;
}

// Destroys at once without waiting, so the GPU has to be finished with the sky by then. Slots and
// handles are reset along the way, so the destructor can run this again after an explicit call
// without freeing an object twice.
void SkyPass::Shutdown()
{
    for (Slot& slot : m_slots)
    {
        m_device->DestroyBindGroup(slot.group);
        m_device->DestroyBuffer(slot.uniform);
        slot = Slot{};
    }
    m_device->DestroyRenderPipeline(m_pipeline);
    m_pipeline = nullptr;
    for (RetiredPipe& retired : m_retired)
        m_device->DestroyRenderPipeline(retired.pipeline);
    m_retired.Clear();
    m_device->DestroySampler(m_sampler);
    m_device->DestroyPipelineLayout(m_pipelineLayout);
    m_device->DestroyBindGroupLayout(m_groupLayout);
    m_sampler = nullptr;
    m_pipelineLayout = nullptr;
    m_groupLayout = nullptr;
}

void SkyPass::StartFrame()
{
    // Raising the stamp makes the claims of the previous frame stale in one step, with no loop
    // over the slots.
    ++m_frameStamp;
    // Counted per rendered frame, so one frame in flight (a frame index that never changes) still
    // frees them.
    for (uint64_t i = 0; i < m_retired.Size();)
    {
        // An entry starts at 3 and is destroyed by the third frame start after it was retired: 3
        // becomes 2, 2 becomes 1, and 1 is below 2.
        if (m_retired[i].framesLeft < 2)
        {
            m_device->DestroyRenderPipeline(m_retired[i].pipeline);
            m_retired.RemoveAt(i);
            continue;
        }
        --m_retired[i].framesLeft;
        ++i;
    }
}

void SkyPass::BeginFrame(uint64_t frameCounter)
{
    if (frameCounter == m_lastCounter)
        return;
    m_lastCounter = frameCounter;
    StartFrame();
    // Tells the next DeclareSky that its frame has already been started; otherwise a changed frame
    // index would start a second one and age the retired pipelines twice.
    m_frameFresh = 1;
}

// Keeps one pipeline, keyed by formats, sample count, shader version and the presence of the
// velocity target. A call with another key replaces it.
rhi::RenderPipeline* SkyPass::EnsurePipeline(rhi::TextureFormat colorFormat, rhi::TextureFormat depthFormat,
                                             uint32_t sampleCount, bool withVelocity)
{
    if (sampleCount == 0)
        sampleCount = 1;
    const uint64_t version = m_shaders->Version(kSkyShader);
    if (m_pipeline && m_colorFormat == colorFormat && m_depthFormat == depthFormat && m_sampleCount == sampleCount &&
        m_version == version && m_withVelocity == withVelocity)
        return m_pipeline;
    rhi::ShaderModule* vertex = m_shaders->GetVariant(kSkyShader, shaders::ShaderStage::Vertex, shaders::ShaderFlags::None);
    rhi::ShaderModule* pixel = m_shaders->GetVariant(kSkyShader, shaders::ShaderStage::Pixel, shaders::ShaderFlags::None);
    // Tested before the old pipeline is given up: while a variant is missing this returns null,
    // but m_pipeline and its key stay as they were.
    if (!vertex || !pixel || !m_pipelineLayout)
        return nullptr;
    if (m_pipeline)
    {
        // Passes already declared this frame hold the raw pointer in their callbacks, so the old
        // pipeline has to outlive this call.
        if (m_retireQueue && m_retireQueue->Device())
            m_retireQueue->Retire(m_pipeline);
        else
            m_retired.PushBack(RetiredPipe{m_pipeline, kRetireFrames});
        m_pipeline = nullptr;
    }
    const rhi::ColorTargetState targets[] = {fullscreen::OpaqueTarget(colorFormat),
                                             fullscreen::OpaqueTarget(rhi::TextureFormat::RG16Float)};
    // The count has to match the targets DeclareSky attaches: colour alone, or colour plus motion
    // vectors.
    const uint32_t targetCount = withVelocity ? 2u : 1u;
    rhi::RenderPipelineDesc desc;
    desc.layout = m_pipelineLayout;
    desc.vertex = {vertex, u8"main", rhi::ShaderStage::Vertex};
    desc.hasFragment = true;
    desc.fragment = {pixel, u8"main", rhi::ShaderStage::Fragment};
    desc.colorTargets = {targets, targetCount};
    desc.topology = rhi::PrimitiveTopology::TriangleList;
    desc.rasterizer.cullMode = rhi::CullMode::None;
    desc.rasterizer.depthClip = true;
    // Without a depth target (a view with nothing that writes depth) the sky fills the viewport.
    desc.hasDepthStencil = depthFormat != rhi::TextureFormat::Undefined;
    desc.depthStencil.format = depthFormat;
    desc.depthStencil.depthTest = true;
    desc.depthStencil.depthWrite = false;
    // Depth is reversed, with the far plane at 0: sky at 0 passes against a cleared 0 and fails
    // against geometry at 0.2. A strict Greater would reject the cleared pixels too.
    desc.depthStencil.depthCompare = rhi::CompareFunction::GreaterEqual;
    desc.depthStencil.stencilEnable = false;
    desc.depthStencil.stencilReadMask = 0xFF;
    desc.depthStencil.stencilWriteMask = 0xFF;
    desc.multisample = {sampleCount, 0xFFFFFFFFu, false};
    desc.label = kSkyShader;
    rhi::RenderPipeline* pipeline = nullptr;
    if (m_device->CreateRenderPipeline(desc, pipeline) != rhi::kStatusOk || !pipeline)
        return nullptr;
    // The key is stored after success. A failed creation leaves m_pipeline null, which makes the
    // next call try again.
    m_pipeline = pipeline;
    m_colorFormat = colorFormat;
    m_depthFormat = depthFormat;
    m_sampleCount = sampleCount;
    m_version = version;
    m_withVelocity = withVelocity;
    return m_pipeline;
}

// Three frames in flight, frame index 4 and view slot 2 give 1 + 2 * 3 = 7; view slot 18 gives 7
// as well, because its low four bits are equal. Up to four frames in flight the result stays below
// kSlots, at most 3 + 15 * 4 = 63.
uint32_t SkyPass::FormulaSlot(uint32_t frameIndex, uint32_t viewSlot) const noexcept
{
    return frameIndex % m_framesInFlight + (viewSlot & 15u) * m_framesInFlight;
}

uint32_t SkyPass::TakeSlot(uint32_t frameIndex, uint32_t viewSlot) noexcept
{
    // kSlots when none is free: the pass then draws nothing.
    return fullscreen::ClaimSlot({m_slotFrame, kSlots}, m_frameStamp, FormulaSlot(frameIndex, viewSlot), frameIndex,
                                 m_framesInFlight);
}

bool SkyPass::DeclareSky(rg::RenderGraph& graph, rg::RGHandle colorTarget, rg::RGHandle velocity, rg::RGHandle depth,
                         rg::RGHandle environment, rhi::TextureView* environmentView, rhi::TextureFormat colorFormat,
                         rhi::TextureFormat depthFormat, const core::Float4x4& inverseViewProjection,
                         const core::Float4x4& motionViewProjection, core::Float2 jitter, core::Float2 previousJitter,
                         const core::Float3& cameraPosition, float backgroundIntensity,
                         const core::Float3& sunDirection, float sunAngularSize, const core::Float3& sunColor,
                         float sunIntensity, int32_t x, int32_t y, uint32_t width, uint32_t height,
                         uint32_t frameIndex, uint32_t viewSlot, uint64_t environmentUid, uint32_t sampleCount,
                         rg::RGSubresourceRange colorRange)
{
    if (frameIndex != m_lastFrameIndex)
    {
        // The first declaration after BeginFrame belongs to the frame BeginFrame started.
        if (!m_frameFresh)
            StartFrame();
        m_lastFrameIndex = frameIndex;
    }
    m_frameFresh = 0;
    rhi::RenderPipeline* pipeline = EnsurePipeline(colorFormat, depthFormat, sampleCount, velocity.IsValid());
    // Leaves before a slot is claimed, so a declaration that fails here costs the frame nothing.
    if (!pipeline || !environmentView)
        return false;
    // A full table yields kSlots. The pass is still declared then, and EnsureBindGroup turns the
    // slot down when the callback runs.
    const uint32_t slot = TakeSlot(frameIndex, viewSlot);
    m_lastSlot = slot;

    SkyUniform uniform;
    uniform.inverseViewProjection = inverseViewProjection;
    uniform.motionViewProjection = motionViewProjection;
    uniform.cameraPosition = cameraPosition;
    uniform.backgroundIntensity = backgroundIntensity;
    uniform.sunDirection = sunDirection;
    uniform.sunAngularSize = sunAngularSize;
    uniform.sunColor = sunColor;
    uniform.sunIntensity = sunIntensity;
    uniform.jitter = {jitter.x, jitter.y, previousJitter.x, previousJitter.y};
    uniform.clipYSign = m_device->NeedsClipSpaceYFlip() ? -1.0f : 1.0f;
    uniform.encodeSrgb = fullscreen::IsLinearStorageFormat(colorFormat) ? 0u : 1u;

    graph.AddPass(u8"sky", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        // Loads rather than clears, because the opaque scene is already in the target and the sky
        // fills just the remaining pixels.
        builder.SetColorTarget(0, colorTarget, rhi::LoadOp::Load, rhi::StoreOp::Store, {}, colorRange);
        if (velocity.IsValid())
            builder.SetColorTarget(1, velocity, rhi::LoadOp::Load, rhi::StoreOp::Store);
        if (depth.IsValid())
            builder.SetReadOnlyDepthTarget(depth);
        builder.ReadTexture(environment);
        builder.SetViewport(x, y, width, height);
        builder.NeverCull();
        // Captures by value, since the callback can run after DeclareSky has returned. The
        // environment view is copied as a pointer and has to live until then.
        builder.SetExecute([this, pipeline, slot, environmentView, environmentUid,
                            uniform](rhi::RenderPassEncoder& encoder) {
            rhi::BindGroup* group = EnsureBindGroup(slot, environmentView, environmentUid, uniform);
            if (!group)
                return;
            encoder.SetPipeline(pipeline);
            encoder.SetBindGroup(0, group, {});
            encoder.Draw(3, 1, 0, 0);
        });
    });
    return true;
}

// Writes the uniform into the slot's buffer first, then reuses or rebuilds the bind group. The
// group refers to the buffer and not to its contents, so new values alone need no new group.
rhi::BindGroup* SkyPass::EnsureBindGroup(uint32_t slot, rhi::TextureView* environmentView, uint64_t environmentUid,
                                         const SkyUniform& uniform)
{
    if (slot >= kSlots || !environmentView)
        return nullptr;
    Slot& entry = m_slots[slot];
    if (!entry.uniform)
    {
        rhi::BufferDesc desc;
        desc.size = sizeof(SkyUniform);
        desc.usage = rhi::BufferUsage::Uniform;
        desc.memory = rhi::MemoryLocation::CpuToGpu;
        desc.label = u8"sky.ubo";
        if (m_device->CreateBuffer(desc, entry.uniform) != rhi::kStatusOk || !entry.uniform)
        {
            entry.uniform = nullptr;
            return nullptr;
        }
    }
    void* mapped = entry.uniform->Map();
    if (!mapped)
        return nullptr;
    std::memcpy(mapped, &uniform, sizeof(SkyUniform));
    entry.uniform->Unmap();
    if (entry.group && entry.environmentView == environmentView && entry.environmentUid == environmentUid)
        return entry.group;
    // The slot was last drawn with frames-in-flight frames ago, so the GPU is done with its group.
    m_device->DestroyBindGroup(entry.group);
    // Null here makes a later call rebuild after a failed creation, even though the old view and
    // uid are still recorded.
    entry.group = nullptr;
    const rhi::BindGroupEntry entries[] = {
        rhi::BindGroupEntry::BufferEntry(entry.uniform, 0, sizeof(SkyUniform)),
        rhi::BindGroupEntry::TextureEntry(environmentView),
        rhi::BindGroupEntry::SamplerEntry(m_sampler),
    };
    rhi::BindGroupDesc desc;
    desc.layout = m_groupLayout;
    desc.entries = {entries, std::size(entries)};
    desc.label = u8"sky";
    if (m_device->CreateBindGroup(desc, entry.group) != rhi::kStatusOk || !entry.group)
    {
        entry.group = nullptr;
        return nullptr;
    }
    entry.environmentView = environmentView;
    entry.environmentUid = environmentUid;
    return entry.group;
}

} // namespace foundation::render
