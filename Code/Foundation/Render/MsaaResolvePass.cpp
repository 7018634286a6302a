/*
 * Turns five multisampled textures (normal, velocity, material, depth, albedo) into single-sampled
 * ones with one fullscreen draw that writes four colour targets and depth. Initialize creates the
 * layouts and has to succeed before DeclareResolve can build a pipeline. DeclareResolve checks the
 * pipeline, creates the output textures and adds the graph pass; the bind group is found or made
 * only when that pass executes, as the views are fetched then. Replaced groups and pipelines wait
 * in a retire queue that BeginFrame advances, so it should run once per frame.
 */
#include "Foundation/Render/MsaaResolvePass.h"

#include "Foundation/Render/FullscreenPass.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"

namespace foundation::render {

namespace rg = foundation::rendergraph;

namespace {

constexpr uint32_t kInputCount = 5;
// In the order normal, velocity, material, albedo. The pipeline's targets, the created textures
// and the pass's colour slots all follow this order and must change together.
constexpr rhi::TextureFormat kResolvedFormats[4] = {rhi::TextureFormat::RG16Float, rhi::TextureFormat::RG16Float,
                                                    rhi::TextureFormat::RG8Unorm, rhi::TextureFormat::RGBA8Unorm};

} // namespace

MsaaResolvePass::MsaaResolvePass(rhi::Device& device_, shaders::ShaderSystem& shaders_, uint32_t framesInFlight)
    : device(&device_), shaders(&shaders_)
{
    // A count of 0 is raised to 1, so the retire queue always has at least one frame of delay to
    // work with.
    retired.Initialize(device, int32_t(framesInFlight ? framesInFlight : 1));
}

MsaaResolvePass::~MsaaResolvePass()
{
    Shutdown();
}

// Returns 0 on success and 1 on failure. A layout made before a later step failed stays owned by
// the object until Shutdown.
int MsaaResolvePass::Initialize()
{
    rhi::BindGroupLayoutEntry entries[kInputCount];
    for (uint32_t i = 0; i < kInputCount; ++i)
    {
        entries[i] = fullscreen::TextureEntry(i, true);
        // The layout has to declare the inputs as multisampled, because a multisampled view does
        // not match an ordinary texture binding.
        entries[i].multisampled = true;
    }
    rhi::BindGroupLayoutDesc desc;
    desc.entries = {entries, kInputCount};
    desc.label = u8"msaa.resolveInputs";
    if (device->CreateBindGroupLayout(desc, layout) != rhi::kStatusOk || !layout)
    {
        layout = nullptr;
        return 1;
    }
    rhi::PipelineLayoutDesc pipelineDesc;
    pipelineDesc.bindGroupLayouts = {&layout, 1};
    pipelineDesc.label = u8"msaa.resolveLayout";
    if (device->CreatePipelineLayout(pipelineDesc, pipelineLayout) != rhi::kStatusOk || !pipelineLayout)
    {
        pipelineLayout = nullptr;
        return 1;
    }
    return 0;
}

void MsaaResolvePass::BeginFrame()
{
    retired.Tick();
}

// Destroys the live objects at once instead of queueing them, so the GPU must have finished with
// them. Clearing the pointers makes a later DeclareResolve return an empty result, since
// MakePipeline needs the layout.
void MsaaResolvePass::Shutdown()
{
    groups.DestroyAll([this](rhi::BindGroup* group) { device->DestroyBindGroup(group); });
    retired.Flush();
    device->DestroyRenderPipeline(pipeline);
    device->DestroyPipelineLayout(pipelineLayout);
    device->DestroyBindGroupLayout(layout);
    pipeline = nullptr;
    pipelineLayout = nullptr;
    layout = nullptr;
    pipelineDepthFormat = rhi::TextureFormat::Undefined;
}

// Returns null if a shader variant or the layout is missing, or if creation fails. Only the depth
// format varies; the colour formats are fixed.
rhi::RenderPipeline* MsaaResolvePass::MakePipeline(rhi::TextureFormat depthFormat)
{
    rhi::ShaderModule* vertex = shaders->GetVariant(u8"msaa_resolve", shaders::ShaderStage::Vertex,
                                                    shaders::ShaderFlags::None);
    rhi::ShaderModule* pixel = shaders->GetVariant(u8"msaa_resolve", shaders::ShaderStage::Pixel,
                                                   shaders::ShaderFlags::None);
    if (!vertex || !pixel || !pipelineLayout)
        return nullptr;
    rhi::ColorTargetState targets[4];
    for (uint32_t i = 0; i < 4; ++i)
        targets[i] = fullscreen::OpaqueTarget(kResolvedFormats[i]);
    rhi::RenderPipelineDesc desc;
    desc.layout = pipelineLayout;
    desc.vertex = {vertex, u8"main", rhi::ShaderStage::Vertex};
    desc.hasFragment = true;
    desc.fragment = {pixel, u8"main", rhi::ShaderStage::Fragment};
    desc.colorTargets = {targets, 4};
    desc.topology = rhi::PrimitiveTopology::TriangleList;
    desc.rasterizer = {rhi::FrontFace::Ccw, rhi::CullMode::None, rhi::FillMode::Solid, true};
    desc.hasDepthStencil = true;
    desc.depthStencil.format = depthFormat;
    desc.depthStencil.depthTest = true;
    desc.depthStencil.depthWrite = true;
    // Always passing lets every covered pixel write its depth whatever the target holds, which is
    // needed because the pass does not clear or load it.
    desc.depthStencil.depthCompare = rhi::CompareFunction::Always;
    desc.depthStencil.stencilFront.compare = rhi::CompareFunction::Always;
    desc.depthStencil.stencilBack.compare = rhi::CompareFunction::Always;
    // One sample: the inputs are multisampled but the targets are not.
    desc.multisample = {1, 0xFFFFFFFFu, false};
    desc.label = u8"msaa_resolve";
    rhi::RenderPipeline* made = nullptr;
    if (device->CreateRenderPipeline(desc, made) != rhi::kStatusOk)
        return nullptr;
    return made;
}

// Returns a group for exactly these views, reusing a cached one where it can. Null, when a view is
// missing or creation fails, tells the pass to skip its draw.
rhi::BindGroup* MsaaResolvePass::EnsureBindGroup(const Inputs& inputs)
{
    for (rhi::TextureView* view : inputs.views)
        if (!view)
            return nullptr;
    // Entry 3 is the depth view, by the input order set in DeclareResolve. It only picks the cache
    // entry; the full set of inputs is passed along with it to tell a current group from a stale
    // one.
    rhi::TextureView* key = inputs.views[3];
    rhi::BindGroup* stale = nullptr;
    if (rhi::BindGroup* cached = groups.Find(key, inputs, stale))
        return cached;
    // Earlier frames in flight may still bind it.
    fullscreen::Release(*device, &retired, stale);
    rhi::BindGroupEntry entries[kInputCount];
    for (uint32_t i = 0; i < kInputCount; ++i)
        entries[i] = rhi::BindGroupEntry::TextureEntry(inputs.views[i]);
    rhi::BindGroupDesc desc;
    desc.layout = layout;
    desc.entries = {entries, kInputCount};
    desc.label = u8"msaa.resolveGroup";
    rhi::BindGroup* group = nullptr;
    if (device->CreateBindGroup(desc, group) != rhi::kStatusOk || !group)
        return nullptr;
    groups.Insert(key, group, inputs);
    return group;
}

// Returns the handles of the five resolved textures. For a zero size or a missing pipeline the
// result stays as constructed and no pass is added, so callers must check it before use.
MsaaResolvePass::Result MsaaResolvePass::DeclareResolve(rg::RenderGraph& graph, rg::RGHandle depth,
                                                        rg::RGHandle normal, rg::RGHandle velocity,
                                                        rg::RGHandle material, rg::RGHandle albedo,
                                                        rhi::TextureFormat depthFormat, uint32_t width,
                                                        uint32_t height)
{
    Result result;
    if (width == 0 || height == 0)
        return result;
    const uint64_t version = shaders->Version(u8"msaa_resolve");
    // Rebuilds on first use, after the shader's version changes, or when the depth format differs
    // from the one the pipeline was made for.
    if (!pipeline || version != shaderVersion || depthFormat != pipelineDepthFormat)
    {
        fullscreen::Release(*device, &retired, pipeline);
        pipeline = MakePipeline(depthFormat);
        // Recorded even if the build failed. The null pipeline alone is enough to make the next
        // call try again.
        shaderVersion = version;
        pipelineDepthFormat = depthFormat;
        if (!pipeline)
            return result;
    }
    result.normal = graph.CreateTransient(u8"msaa.resolvedNormal", rg::RGTextureDesc(kResolvedFormats[0], width, height));
    result.velocity =
        graph.CreateTransient(u8"msaa.resolvedVelocity", rg::RGTextureDesc(kResolvedFormats[1], width, height));
    result.material =
        graph.CreateTransient(u8"msaa.resolvedMaterial", rg::RGTextureDesc(kResolvedFormats[2], width, height));
    result.albedo = graph.CreateTransient(u8"msaa.resolvedAlbedo", rg::RGTextureDesc(kResolvedFormats[3], width, height));
    result.depth = graph.CreateTransient(u8"msaa.resolvedDepth", rg::RGTextureDesc(depthFormat, width, height));

    // This order differs from the parameter order. It fixes the binding numbers the shader reads
    // and the depth index EnsureBindGroup uses as its key.
    const rg::RGHandle inputs[kInputCount] = {normal, velocity, material, depth, albedo};
    const Result out = result;
    rg::RenderGraph* graphPtr = &graph;
    // The pass keeps the pipeline chosen now, so a later call that swaps the member does not alter
    // a pass already declared.
    rhi::RenderPipeline* const drawn = pipeline;
    graph.AddPass(u8"msaa.resolve", rg::RGPassType::Render, [&](rg::PassBuilder& builder) {
        // The old contents need not be loaded, since the triangle covers the whole target.
        builder.SetColorTarget(0, out.normal, rhi::LoadOp::DontCare, rhi::StoreOp::Store);
        builder.SetColorTarget(1, out.velocity, rhi::LoadOp::DontCare, rhi::StoreOp::Store);
        builder.SetColorTarget(2, out.material, rhi::LoadOp::DontCare, rhi::StoreOp::Store);
        builder.SetColorTarget(3, out.albedo, rhi::LoadOp::DontCare, rhi::StoreOp::Store);
        builder.SetDepthTarget(out.depth, rhi::LoadOp::DontCare, rhi::StoreOp::Store, 0.0f, {}, rhi::LoadOp::DontCare,
                               rhi::StoreOp::Discard, 0);
        for (const rg::RGHandle input : inputs)
            builder.ReadTexture(input);
        builder.SetViewport(0, 0, width, height);
        // Keeps the pass in the graph even when no other pass reads its outputs.
        builder.NeverCull();
        // Captures copies, because the locals of DeclareResolve are gone by the time this runs.
        // The graph and this object are held by pointer and must outlive the execution.
        builder.SetExecute([this, graphPtr, inputs, drawn](rhi::RenderPassEncoder& encoder) {
            Inputs bound;
            for (uint32_t i = 0; i < kInputCount; ++i)
            {
                bound.views[i] = graphPtr->GetTextureView(inputs[i]);
                // The generation goes with the view so that a texture recreated behind the same
                // view pointer can still be told apart.
                bound.generations[i] = graphPtr->GetTextureGeneration(inputs[i]);
            }
            rhi::BindGroup* group = EnsureBindGroup(bound);
            if (!group)
                return;
            encoder.SetPipeline(drawn);
            encoder.SetBindGroup(0, group, {});
            // Three vertices and no vertex buffer: the vertex shader has to derive the triangle's
            // corners from the vertex index.
            encoder.Draw(3, 1, 0, 0);
        });
    });
    return result;
}

} // namespace foundation::render
