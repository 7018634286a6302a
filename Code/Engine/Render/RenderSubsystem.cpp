#include "Engine/Render/RenderSubsystem.h"

#include "Engine/Render/Camera.h"
#include "Engine/Render/RenderDomain.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Materials/System.h"
#include "Foundation/MaterialsPipelineCache/PipelineStateCache.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/ExtDescriptors.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/RenderGraph/Profiler.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/ShadersSystem/Host.h"

namespace engine::render {

namespace rg = foundation::rendergraph;

namespace {

float AspectOf(uint32_t width, uint32_t height) noexcept
{
    return height == 0 ? 0.0f : static_cast<float>(width) / static_cast<float>(height);
}

} // namespace

RenderSubsystem::RenderSubsystem(core::IAllocator& allocator, rhi::Device& device, uint32_t framesInFlight,
                                 foundation::vfs::IFileSystem& files)
    : m_allocator(&allocator), m_device(&device), m_files(&files), m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight)
{
}

RenderSubsystem::~RenderSubsystem()
{
    if (m_graph || m_shaderHost || m_materials)
        m_device->WaitIdle();
    DestroyMaterials();
    m_allocator->Delete(m_graph);
    m_allocator->Delete(m_shaderHost);
}

void RenderSubsystem::DestroyMaterials()
{
    // The cache asks the shader system for nothing more, but must go before it does.
    m_allocator->Delete(m_pipelines);
    m_pipelines = nullptr;
    m_allocator->Delete(m_materials);
    m_materials = nullptr;
}

foundation::shaders::ShaderSystem* RenderSubsystem::Shaders() const noexcept
{
    return m_shaderHost ? m_shaderHost->System() : nullptr;
}

void RenderSubsystem::OnInit()
{
    RegisterRenderComponentReflection();
    if (!m_graph)
        m_graph = m_allocator->New<rg::RenderGraph>(*m_allocator, m_device, rg::RenderGraphConfig{m_framesInFlight});
    if (!m_shaderHost)
    {
        m_shaderHost = m_allocator->New<foundation::shaders::ShaderSystemHost>(*m_allocator);
        if (m_shaderHost &&
            !m_shaderHost->Initialize(*m_device, *m_files, foundation::shaders::ShaderPackPolicy::Auto))
            core::Logf(core::LogLevel::Warning, u8"Render",
                       u8"no shader system: neither the shader compiler nor a cooked shader pack is usable");
    }
    if (!m_materials)
    {
        m_materials = m_allocator->New<foundation::materials::MaterialSystem>();
        if (m_materials && m_materials->Initialize(*m_device) != 0)
            core::Logf(core::LogLevel::Warning, u8"Render", u8"material system: default resources are incomplete");
    }
    if (!m_pipelines && Shaders())
        m_pipelines = m_allocator->New<foundation::materials::PipelineStateCache>(*Shaders(), *m_device);
    m_ready = m_graph != nullptr;
}

void RenderSubsystem::OnShutdown()
{
    m_device->WaitIdle();
    // Its deferred deletions run now that the device is idle.
    DestroyMaterials();
    m_allocator->Delete(m_graph);
    m_graph = nullptr;
    m_allocator->Delete(m_shaderHost);
    m_shaderHost = nullptr;
    m_ready = false;
    m_views.Clear();
    m_encoder = nullptr;
}

void RenderSubsystem::SetMsaaSamples(uint32_t samples) noexcept
{
    m_msaaSamples = samples == 0 ? 1 : samples;
    m_override = true;
}

void RenderSubsystem::BeginRendering(rhi::CommandEncoder& encoder, uint32_t frameIndex)
{
    if (!m_ready)
        return;
    // Modules of changed shaders are gone now; nothing may still run with pipelines made from them.
    if (foundation::shaders::ShaderSystem* shaders = Shaders(); shaders && shaders->PumpReloads() != 0)
        m_device->WaitIdle();
    if (m_materials)
        m_materials->TickRetired();
    if (m_pipelines)
        m_pipelines->TickRetired();
    m_encoder = &encoder;
    m_frameIndex = frameIndex;
    ++m_frameCounter;
    m_views.Clear();
    // The frame slot's fence has been waited on by now, so what the slot's last frame left behind
    // may go.
    m_graph->BeginFrame(int(frameIndex));
}

void RenderSubsystem::RenderScene(foundation::scene::Scene& scene, rhi::TextureView* target, rhi::TextureFormat format,
                                  uint32_t width, uint32_t height, ViewportRect viewport, const CameraOverride* camera,
                                  const TargetState& targetState, const ViewPostOverride* post, const void* viewKey,
                                  const ViewDebugView* debugView, const SceneSize& sceneSize)
{
    (void)format;
    (void)post;
    (void)viewKey;
    (void)debugView;
    if (!target || !m_ready || !m_encoder)
        return;
    ViewCamera view;
    core::Color clear = kDefaultClear;
    if (camera)
    {
        view = camera->camera;
        clear = camera->clearColor;
    }
    else
    {
        float aspect = AspectOf(width, height);
        if (sceneSize.IsSet())
            aspect = AspectOf(sceneSize.width, sceneSize.height);
        else if (viewport.width != 0 && viewport.height != 0)
            aspect = AspectOf(viewport.width, viewport.height);
        ExtractPrimaryCamera(scene, view, &clear, aspect);
    }
    m_views.PushBack(PendingView{target, clear, targetState, width, height});
}

void RenderSubsystem::EndRendering()
{
    if (!m_encoder)
        return;
    rg::RenderGraph& graph = *m_graph;
    if (!m_views.IsEmpty())
        graph.SetOutputSize(m_views[0].width, m_views[0].height);
    // The first view drawn into a target clears it; later views of that target have nothing of
    // their own to draw yet.
    for (uint64_t i = 0; i < m_views.Size(); ++i)
    {
        const PendingView& view = m_views[i];
        bool first = true;
        for (uint64_t j = 0; j < i && first; ++j)
            first = m_views[j].target != view.target;
        if (!first)
            continue;
        // A swap-chain image comes without its texture; the view knows it. Its states are the
        // caller's: the state recorded in the texture may be stale for an acquired image.
        rhi::Texture* texture = view.state.texture ? view.state.texture : view.target->texture;
        const rg::RGHandle target = graph.ImportTarget(u8"view target", texture, view.target, view.state.finalState,
                                                       view.state.initialState);
        const rhi::ClearColor clear{view.clear.r, view.clear.g, view.clear.b, view.clear.a};
        graph.AddPass(u8"view", rg::RGPassType::Render, [&](rg::PassBuilder& pass) {
            pass.SetColorTarget(0, target, rhi::LoadOp::Clear, rhi::StoreOp::Store, clear)
                .SetExecute([](rhi::RenderPassEncoder&) {}); // the background is the clear
        });
    }
    (void)graph.Execute(m_encoder);
    graph.EndFrame();
    m_lastViewCount = static_cast<uint32_t>(m_views.Size());
    m_views.Clear();
    m_encoder = nullptr;
}

void RenderSubsystem::RenderOverlays(rhi::CommandEncoder& encoder, rhi::TextureView* target, rhi::TextureFormat format,
                                     uint32_t width, uint32_t height, uint32_t frameIndex)
{
    if (width == 0 || height == 0 || !target || m_screenOverlays.IsEmpty())
        return;
    rhi::RenderPassDesc desc;
    desc.colorAttachmentCount = 1;
    desc.colorAttachments[0].view = target;
    desc.colorAttachments[0].loadOp = rhi::LoadOp::Load;
    desc.colorAttachments[0].storeOp = rhi::StoreOp::Store;
    desc.hasDepthStencil = false;
    rhi::RenderPassEncoder* pass = encoder.BeginRenderPass(desc);
    if (!pass)
        return;
    ScreenOverlayView view;
    view.width = width;
    view.height = height;
    view.colorFormat = format;
    view.frameIndex = frameIndex;
    for (IScreenOverlay* overlay : m_screenOverlays)
        overlay->Render(*pass, view);
    pass->End();
}

void RenderSubsystem::RegisterOverlay(IScreenOverlay* overlay)
{
    if (!overlay)
        return;
    for (IScreenOverlay* present : m_screenOverlays)
        if (present == overlay)
            return;
    uint64_t at = 0;
    while (at < m_screenOverlays.Size() && m_screenOverlays[at]->OverlayOrder() <= overlay->OverlayOrder())
        ++at;
    m_screenOverlays.Insert(at, overlay);
}

void RenderSubsystem::UnregisterOverlay(IScreenOverlay* overlay)
{
    for (uint64_t i = 0; i < m_screenOverlays.Size(); ++i)
        if (m_screenOverlays[i] == overlay)
        {
            m_screenOverlays.RemoveAt(i);
            return;
        }
}

void RenderSubsystem::BuildGpuProfileReport(core::String& out)
{
    if (!m_ready)
        return;
    m_device->WaitIdle();
    m_graph->EnableGpuProfiling();
    if (rg::GraphProfiler* profiler = m_graph->GpuProfiler())
        profiler->ReadResults(static_cast<int>(m_graph->LastProfiledPassCount()), out);
    m_graph->AppendCpuPassReport(out);
}

void RenderSubsystem::ExposeToScript(foundation::script::IScriptContext& context)
{
    m_scriptSlot = this;
    context.SetService(u8"render.runtime", &m_scriptSlot);
}

} // namespace engine::render
