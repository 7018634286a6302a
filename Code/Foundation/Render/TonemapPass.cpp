/*
 * Draws one full-screen triangle or copy per request in two phases, joined by a list of pending
 * draws. At declaration, Declare picks the pipeline for the target format, claims a bind slot,
 * builds the push block and stores all of it before adding a graph pass. When the graph executes
 * that pass, Record looks the draw up by index, resolves the texture views and binds them.
 * Initialize must come first, and a graph must execute before the next frame starts, because
 * starting a frame empties the list.
 */
#include "Foundation/Render/TonemapPass.h"

#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

#include <iterator>

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

constexpr core::StringView kShaderName = u8"tonemap";
// Both multipliers are odd, so multiplying by them modulo 2^64 loses no information. They keep
// equal generations from cancelling in the XOR of Record's key.
constexpr uint64_t kBloomMix = 1099511628211ull;
constexpr uint64_t kAoMix = 14695981039346656037ull;

} // namespace

// Zero frames in flight becomes 1, because FormulaSlot divides by this count. The device is kept
// by address and must outlive the pass, whose destructor still uses it.
TonemapPass::TonemapPass(rhi::Device& device, shaders::ShaderSystem& shaders, uint32_t framesInFlight)
    : m_device(&device), m_shaders(&shaders), m_framesInFlight(framesInFlight ? framesInFlight : 1)
{
}

TonemapPass::~TonemapPass()
{
    Shutdown();
}

int32_t TonemapPass::Initialize()
{
    // Textures 0 to 4 are scene, bloom, AO, exposure and grading strip, the order in which
    // EnsureBindGroup fills them. Change both lists together.
    const rhi::BindGroupLayoutEntry entries[] = {
        fullscreen::TextureEntry(0), fullscreen::TextureEntry(1), fullscreen::TextureEntry(2),
        fullscreen::TextureEntry(3), fullscreen::TextureEntry(4), fullscreen::SamplerEntry(0),
    };
    // No pipeline is made here: the target format is known only at declaration, so EnsurePipeline
    // makes it then.
    return m_layouts.Create(*m_device, {entries, std::size(entries)}, kPushSize, u8"tonemap",
                            fullscreen::LinearSamplerDesc(u8"tonemap.bloomSampler"))
               ? 0
               : 1;
}

void TonemapPass::Shutdown()
{
    // Groups and pipelines were created from the layouts, so the layouts go last.
    m_slots.DestroyAll(*m_device);
    fullscreen::DestroyFormatPipelines(*m_device, {m_pipelines, kPipelineCacheSize});
    m_layouts.Destroy(*m_device);
    m_pending.Clear();
}

rhi::RenderPipeline* TonemapPass::EnsurePipeline(rhi::TextureFormat format)
{
    return fullscreen::EnsureFormatPipeline(*m_device, *m_shaders, m_retireQueue, m_layouts.pipelineLayout, kShaderName,
                                            {m_pipelines, kPipelineCacheSize}, format);
}

void TonemapPass::StartFrame() noexcept
{
    // A new stamp outdates all entries of m_slotFrame at once, with no need to clear the table. It
    // starts at 1 while the entries start at 0, so no slot looks taken in the first frame.
    ++m_frameStamp;
    m_pending.Clear();
}

void TonemapPass::BeginFrame(uint64_t frameCounter) noexcept
{
    // Repeating a counter does nothing, so a second call within a frame keeps the slots and draws
    // already handed out.
    if (frameCounter == m_lastCounter)
        return;
    m_lastCounter = frameCounter;
    StartFrame();
    // With this marker and an empty list, the next NoteFrameIndex records its index without
    // starting a second frame.
    m_lastFrameIndex = ~0u;
}

void TonemapPass::NoteFrameIndex(uint32_t frameIndex) noexcept
{
    // An unchanged index counts as the same frame. If the index never changes, only BeginFrame
    // separates frames.
    if (frameIndex == m_lastFrameIndex)
        return;
    // The first declaration after BeginFrame has nothing pending yet, so this costs nothing.
    if (m_lastFrameIndex != ~0u || !m_pending.IsEmpty())
        StartFrame();
    m_lastFrameIndex = frameIndex;
}

uint32_t TonemapPass::FormulaSlot(uint32_t viewIndex, uint32_t frameIndex, bool passThrough) const noexcept
{
    // With 2 frames in flight, view 9 and frame index 3 give (1 + 0) * 2 + 1 = 3, or (1 + 8) * 2 +
    // 1 = 19 for pass-through. The largest result is 16 * frames in flight - 1, which stays within
    // the 128 slots for up to 8 frames in flight.
    return ((viewIndex % 8) + (passThrough ? 8 : 0)) * m_framesInFlight + frameIndex % m_framesInFlight;
}

uint32_t TonemapPass::TakeSlot(uint32_t viewIndex, uint32_t frameIndex, bool passThrough) noexcept
{
    const uint32_t formula = FormulaSlot(viewIndex, frameIndex, passThrough);
    const uint32_t slot =
        fullscreen::ClaimSlot({m_slotFrame, kBindSlots}, m_frameStamp, formula, frameIndex, m_framesInFlight);
    return slot < kBindSlots ? slot : formula;
}

TonemapPushBlock TonemapPass::BuildPushBlock(const TonemapRequest& request) const noexcept
{
    TonemapPushBlock block;
    block.exposure = request.exposure;
    block.bloomIntensity = request.bloomIntensity;
    block.viewportScale = request.viewportScale;
    block.viewportOffset = request.viewportOffset;
    block.shaderParam = request.shaderParam;
    block.showAo = request.showAo ? 1.0f : 0.0f;
    // Pass-through wins over the curve choice: with both passThrough and agx set the value is 2.
    block.tonemapOperator = request.passThrough ? 2.0f : (request.agx ? 1.0f : 0.0f);
    block.yFlip = request.flipY && m_device->NeedsClipSpaceYFlip() ? 1.0f : 0.0f;
    block.autoExposure = AutoExposureActive(request.autoExposure) ? 1.0f : 0.0f;
    block.key = request.autoExposure.key;
    block.minExposure = request.autoExposure.minExposure;
    block.maxExposure = request.autoExposure.maxExposure;
    // An unusable strip zeroes both values, matching Record, which then binds the scene in the
    // strip's place. A lutSize of 1 with intensity 1 therefore gives 0 and 0.
    const bool lut = LutUsable(request.grading);
    block.lutIntensity = lut ? request.grading.intensity : 0.0f;
    block.lutSize = lut ? request.grading.lutSize : 0.0f;
    block.encodeSrgb = fullscreen::IsLinearStorageFormat(request.targetFormat) ? 0.0f : 1.0f;
    return block;
}

void TonemapPass::DeclareTonemap(rg::RenderGraph& graph, rg::RGHandle scene, rg::RGHandle bloom, rg::RGHandle ao,
                                 rg::RGHandle target, bool clearTarget, const rhi::ClearColor& clearColor,
                                 rhi::TextureFormat targetFormat, int32_t viewportX, int32_t viewportY,
                                 uint32_t viewportWidth, uint32_t viewportHeight, uint32_t frameIndex,
                                 uint32_t viewIndex, float exposure, float bloomIntensity, core::Float2 viewportScale,
                                 core::Float2 viewportOffset, float shaderParam, bool showAo, bool agx, bool flipY,
                                 const TonemapAutoExposure& autoExposure, const TonemapGrading& grading,
                                 bool passThrough)
{
    // A field added to TonemapRequest keeps its default for callers of this overload until it is
    // also copied here.
    TonemapRequest request;
    request.scene = scene;
    request.bloom = bloom;
    request.ao = ao;
    request.target = target;
    request.clearTarget = clearTarget;
    request.clearColor = clearColor;
    request.targetFormat = targetFormat;
    request.viewportX = viewportX;
    request.viewportY = viewportY;
    request.viewportWidth = viewportWidth;
    request.viewportHeight = viewportHeight;
    request.frameIndex = frameIndex;
    request.viewIndex = viewIndex;
    request.exposure = exposure;
    request.bloomIntensity = bloomIntensity;
    request.viewportScale = viewportScale;
    request.viewportOffset = viewportOffset;
    request.shaderParam = shaderParam;
    request.showAo = showAo;
    request.agx = agx;
    request.flipY = flipY;
    request.autoExposure = autoExposure;
    request.grading = grading;
    request.passThrough = passThrough;
    Declare(graph, request);
}

void TonemapPass::Declare(rg::RenderGraph& graph, const TonemapRequest& request)
{
    rhi::RenderPipeline* pipeline = EnsurePipeline(request.targetFormat);
    // Leaving this early takes no slot and adds no pass, so the target is not cleared either.
    if (!pipeline)
        return;
    // Must precede TakeSlot and the reading of m_pending.Size(), since it may start a frame, which
    // changes the stamp and empties the list.
    NoteFrameIndex(request.frameIndex);
    const bool autoActive = AutoExposureActive(request.autoExposure);
    const bool lutUsable = LutUsable(request.grading);

    PendingDraw draw;
    draw.graph = &graph;
    draw.scene = request.scene;
    draw.bloom = request.bloom;
    draw.ao = request.ao;
    draw.exposureView = autoActive ? request.autoExposure.view : nullptr;
    draw.lutView = lutUsable ? request.grading.lut : nullptr;
    // An inactive input contributes key 0, so changes to its caller-supplied key do not rebuild
    // the bind group while it is unused.
    draw.exposureKey = autoActive ? request.autoExposure.viewKey : 0;
    draw.lutKey = lutUsable ? request.grading.lutId : 0;
    draw.slot = TakeSlot(request.viewIndex, request.frameIndex, request.passThrough);
    draw.pipeline = pipeline;
    draw.block = BuildPushBlock(request);
    m_lastSlot = draw.slot;
    m_lastFlipY = request.flipY;
    // The size before the push is the new draw's index. An index stays usable when later
    // declarations make the array grow, where a pointer to the element might not.
    const uint64_t pending = m_pending.Size();
    m_pending.PushBack(draw);

    // An active exposure view without a valid handle is still bound, but the graph learns of no
    // read, so its ordering is then up to the caller.
    const rg::RGHandle exposureHandle =
        autoActive && request.autoExposure.exposure.IsValid() ? request.autoExposure.exposure : rg::RGHandle{};
    // This callback captures locals by reference and must run before Declare returns. The execute
    // callback inside runs later, so it copies the index and the pass pointer.
    graph.AddPass(kShaderName, rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        builder.SetColorTarget(0, request.target, request.clearTarget ? rhi::LoadOp::Clear : rhi::LoadOp::Load,
                               rhi::StoreOp::Store, request.clearColor);
        // One read per distinct texture: callers pass the scene again for a missing input.
        builder.ReadTexture(request.scene);
        if (request.bloom.value != request.scene.value)
            builder.ReadTexture(request.bloom);
        if (request.ao.value != request.scene.value && request.ao.value != request.bloom.value)
            builder.ReadTexture(request.ao);
        if (exposureHandle.IsValid())
            builder.ReadTexture(exposureHandle);
        builder.SetViewport(request.viewportX, request.viewportY, request.viewportWidth, request.viewportHeight);
        builder.NeverCull();
        builder.SetExecute([this, pending](rhi::RenderPassEncoder& encoder) { Record(encoder, pending); });
    });
}

void TonemapPass::Record(rhi::RenderPassEncoder& encoder, uint64_t pending)
{
    if (pending >= m_pending.Size())
        return;
    const PendingDraw& draw = m_pending[pending];
    rg::RenderGraph& graph = *draw.graph;
    rhi::TextureView* scene = graph.GetTextureView(draw.scene);
    rhi::TextureView* bloom = graph.GetTextureView(draw.bloom);
    rhi::TextureView* ao = graph.GetTextureView(draw.ao);
    // EnsureBindGroup refuses null views, so the scene fills unused bindings. The push block
    // carries 0 for autoExposure or lutIntensity in those cases.
    rhi::TextureView* exposure = draw.exposureView ? draw.exposureView : scene;
    rhi::TextureView* lut = draw.lutView ? draw.lutView : scene;
    // The multipliers make the key depend on which input changed: exposure key 1 alone contributes
    // 31, grading key 1 alone 131071. Without them, a scene reused as bloom would cancel itself
    // out, as 5 ^ 5 and 6 ^ 6 are both 0.
    const uint64_t key = graph.GetTextureGeneration(draw.scene) ^ (graph.GetTextureGeneration(draw.bloom) * kBloomMix) ^
                         (graph.GetTextureGeneration(draw.ao) * kAoMix) ^ (draw.exposureKey * 31) ^
                         (draw.lutKey * 131071);
    rhi::BindGroup* group = EnsureBindGroup(draw.slot, scene, bloom, ao, exposure, lut, key);
    fullscreen::Draw(encoder, draw.pipeline, group, &draw.block, kPushSize);
}

rhi::BindGroup* TonemapPass::EnsureBindGroup(uint32_t slot, rhi::TextureView* scene, rhi::TextureView* bloom,
                                             rhi::TextureView* ao, rhi::TextureView* exposure, rhi::TextureView* lut,
                                             uint64_t key)
{
    if (slot >= kBindSlots || !scene || !bloom || !ao || !exposure || !lut)
        return nullptr;
    const rhi::BindGroupEntry entries[] = {
        rhi::BindGroupEntry::TextureEntry(scene), rhi::BindGroupEntry::TextureEntry(bloom),
        rhi::BindGroupEntry::TextureEntry(ao),    rhi::BindGroupEntry::TextureEntry(exposure),
        rhi::BindGroupEntry::TextureEntry(lut),   rhi::BindGroupEntry::SamplerEntry(m_layouts.sampler),
    };
    // The exposure and grading pointers are not compared here, so a caller that swaps either view
    // must also change its viewKey or lutId, or the slot keeps the group with the old view.
    return m_slots.Ensure(*m_device, m_layouts.groupLayout, slot, SlotInputs{scene, bloom, ao, key},
                          {entries, std::size(entries)}, u8"tonemap");
}

} // namespace foundation::render
