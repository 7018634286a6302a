/*
 * Drives frame rendering: it owns the renderers and passes, extracts scenes into draw data and
 * queues views on one RenderFrame. OnInit builds things in dependency order and the frame last, so
 * a null m_frame means nothing can be drawn, and the methods that use it test for that. A frame
 * runs as BeginRendering, RenderScene once per view, then EndRendering; RenderOverlays records a
 * separate pass straight into its target. Extractions come from a pool that is reused from frame
 * to frame, and views of the same scene share one. GPU objects that a frame in flight may still
 * read go to m_retire.
 */
#include "Engine/Render/RenderSubsystem.h"

#include "Engine/Render/Camera.h"
#include "Engine/Render/Extract.h"
#include "Engine/Render/RenderDomain.h"
#include "Engine/Render/RenderSettings.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Materials/System.h"
#include "Foundation/MaterialsPipelineCache/PipelineStateCache.h"
#include "Foundation/Render/AoPass.h"
#include "Foundation/Render/BloomPass.h"
#include "Foundation/Render/ClusterSystem.h"
#include "Foundation/Render/DebugBlitPass.h"
#include "Foundation/Render/DebugDrawPass.h"
#include "Foundation/Render/DecalPass.h"
#include "Foundation/Render/ExposurePass.h"
#include "Foundation/Render/FxaaPass.h"
#include "Foundation/Render/IBLSystem.h"
#include "Foundation/Render/MeshRenderer.h"
#include "Foundation/Render/MsaaResolvePass.h"
#include "Foundation/Render/ReflectionProbeSystem.h"
#include "Foundation/Render/RenderFrame.h"
#include "Foundation/Render/ShadowSystem.h"
#include "Foundation/Render/SkyPass.h"
#include "Foundation/Render/SpriteRenderer.h"
#include "Foundation/Render/TaaPass.h"
#include "Foundation/Render/TonemapPass.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Rhi/Commands.h"
#include "Foundation/Rhi/Descriptors.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/ExtDescriptors.h"
#include "Foundation/Rhi/Log.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/Script/ScriptContext.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/TextureResource/TextureResource.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace engine::render {

namespace fr = foundation::render;

namespace {

// A zero height gives 0 instead of a division by zero, as for a minimized window; 1920 by 1080
// gives about 1.78.
float AspectOf(uint32_t width, uint32_t height) noexcept
{
    return height == 0 ? 0.0f : static_cast<float>(width) / static_cast<float>(height);
}

// The switch has no default label, so compilers can warn when a format is added without a name
// here; a value outside the enum still gets a printable string.
const char* ShaderFormatName(rhi::ShaderFormat format) noexcept
{
    switch (format)
    {
    case rhi::ShaderFormat::SpirV:
        return "SPIR-V";
    case rhi::ShaderFormat::Dxil:
        return "DXIL";
    case rhi::ShaderFormat::Wgsl:
        return "WGSL";
    }
    return "unknown";
}

// The AO debug view the environment asks for: read once per process; 0 for none.
int32_t EnvironmentAoDebug()
{
    // A function-local static is initialised once, even with several threads calling, so a change
    // to the variable after the first call has no effect.
    static const int32_t value = [] {
        const char* text = std::getenv("ENV_AO_DEBUG");
        // Only the first character decides: "3" and "37" both give 3, while an unset, empty,
        // overlong or non-numeric value gives 0.
        if (!text || std::strlen(text) > 1023 || text[0] < '0' || text[0] > '9')
            return 0;
        return int32_t(text[0] - '0');
    }();
    return value;
}

// Inserts after every overlay whose order is not greater; null and repeats are ignored.
template <typename Overlay>
void InsertByOrder(core::Array<Overlay*>& list, Overlay* overlay)
{
    if (!overlay)
        return;
    for (Overlay* present : list)
        if (present == overlay)
            return;
    // The walk passes equal orders, so overlays of the same order keep their registration order: a
    // new 10 put into 0, 10, 20 lands at index 2, behind the older 10.
    uint64_t at = 0;
    while (at < list.Size() && list[at]->OverlayOrder() <= overlay->OverlayOrder())
        ++at;
    list.Insert(at, overlay);
}

// Removing the first match is enough because InsertByOrder admits no repeats. A null or
// unregistered overlay matches nothing and leaves the list as it was.
template <typename Overlay>
void RemoveFirst(core::Array<Overlay*>& list, Overlay* overlay)
{
    for (uint64_t i = 0; i < list.Size(); ++i)
        if (list[i] == overlay)
        {
            list.RemoveAt(i);
            return;
        }
}

// Finds the entry or makes it on first use. The map holds owning pointers, so the returned
// reference outlives a growth of the map and ends only when its entry is removed or replaced.
template <typename Key>
fr::debug::DebugDraw& DebugEntry(core::IAllocator& allocator,
                                 core::HashMap<Key, core::UniquePtr<fr::debug::DebugDraw>>& map, Key key)
{
    if (core::UniquePtr<fr::debug::DebugDraw>* found = map.Find(key))
        return **found;
    core::UniquePtr<fr::debug::DebugDraw> made(allocator.New<fr::debug::DebugDraw>(), &allocator);
    return *map.InsertOrAssign(key, std::move(made));
}

// The reading counterpart of DebugEntry: it never adds an entry, so a view for which nothing was
// drawn costs no allocation and gets null.
template <typename Key>
const fr::debug::DebugDraw* DebugLookup(const core::HashMap<Key, core::UniquePtr<fr::debug::DebugDraw>>& map,
                                        Key key)
{
    const core::UniquePtr<fr::debug::DebugDraw>* found = map.Find(key);
    return found ? found->Get() : nullptr;
}

// Whether any texture slot of the material shows `view` by default.
bool MaterialSamples(const foundation::materials::Material* material, const rhi::TextureView* view)
{
    if (!material)
        return false;
    for (uint64_t i = 0; i < material->PropertyCount(); ++i)
        if (material->GetDefaultTexture(i) == view)
            return true;
    return false;
}

// Looks at the record's single material first and then at its material list, and one hit is
// enough. Records that are not meshes are reported as not sampling.
bool RecordSamples(const fr::RenderData& data, const rhi::TextureView* view)
{
    if (!data.isMesh)
        return false;
    // The downcast is valid only because isMesh was tested above.
    const auto& mesh = static_cast<const fr::MeshRenderData&>(data);
    if (MaterialSamples(mesh.material, view))
        return true;
    // The list pointer may be null, and the condition tests it before the count is used.
    for (uint32_t i = 0; mesh.materials && i < mesh.materialCount; ++i)
        if (MaterialSamples(mesh.materials[i].Get(), view))
            return true;
    return false;
}

// Everything of `from` into the reset `to`, but the draws that sample `view`.
void CopyWithoutSamplers(const fr::ExtractedScene& from, fr::ExtractedScene& to, const rhi::TextureView* view)
{
    // Draws are handed over as pointers to the source's own records; this is the only list that is
    // filtered, the others below are carried over whole.
    for (fr::RenderData* item : from.Items())
        if (!RecordSamples(*item, view))
            to.AddExternal(item);
    for (const fr::GpuLight& light : from.Lights())
        to.AddLight(light);
    for (const fr::LocalShadowCaster& caster : from.LocalShadowCasters())
        to.AddLocalShadowCaster(caster);
    for (const fr::DecalInstance& decal : from.Decals())
        to.AddDecal(decal);
    for (const fr::ReflectionProbe& probe : from.ReflectionProbes())
        to.AddReflectionProbe(probe);
    to.SetAmbient(from.Ambient());
    to.SetSky(from.Sky());
    to.SetDirectionalShadow(from.DirectionalShadowData());
    to.SetShadowSettings(from.ShadowSettings());
    // The origin and the time are set only if the source has them, so an unset value stays unset
    // in the copy instead of turning into a default that looks set.
    if (from.HasViewOrigin())
        to.SetViewOrigin(from.ViewOrigin());
    if (from.HasTime())
        to.SetTime(from.TimeSeconds(), from.PrevTimeSeconds());
    to.SetSceneSerial(from.SceneSerial());
}

} // namespace


// Only members are set up here; shaders, pipelines and passes wait for OnInit. A frame count of 0
// is raised to 1, as ring sizes and retire delays need at least one frame.
RenderSubsystem::RenderSubsystem(core::IAllocator& allocator, rhi::Device& device, uint32_t framesInFlight,
                                 foundation::vfs::IFileSystem& files)
    : m_alloc(allocator, core::RegisterMemoryTag("Render")), m_device(&device), m_files(&files),
      m_framesInFlight(framesInFlight == 0 ? 1 : framesInFlight), m_shaderHost(m_alloc), m_pipelineCache(m_alloc),
      m_retire(m_alloc),
      m_debugResources(m_alloc), m_debugScenes(m_alloc), m_debugViews(m_alloc), m_registry(m_alloc),
      m_providers(m_alloc), m_sceneOverlays(m_alloc), m_screenOverlays(m_alloc), m_scenePool(m_alloc),
      m_sceneOfEntry(m_alloc), m_targetCameraScenes(m_alloc), m_targetCameras(m_alloc), m_feedbackLogged(m_alloc), m_context(m_alloc)
{
}

// Repeats the teardown of OnShutdown for a subsystem that never got there. After a normal shutdown
// the tested pointers are null, so the wait is skipped and the resets do nothing, but the final
// flush still matters. The device must therefore outlive this object.
RenderSubsystem::~RenderSubsystem()
{
    // Whatever OnShutdown did not get to (a context that never shut down) still must not be in use.
    if (m_frame || m_ssr || m_decals || m_meshes || m_materials || m_overlayDepth || m_msaaResolve || m_shadowSystem ||
        m_pickSystem)
        m_device->WaitIdle();
    // The frame goes first because it was given plain pointers to the passes released below.
    m_frame.Reset();
    m_pick = nullptr;
    m_pickSystem.Reset();
    m_taaPass.Reset();
    m_aoPass.Reset();
    ReleasePostPasses();
    m_ssr.Reset();
    m_ssgiPass.Reset();
    m_ssgi = nullptr;
    m_decals.Reset();
    if (m_overlayDepthView)
        m_device->DestroyTextureView(m_overlayDepthView);
    if (m_overlayDepth)
        m_device->DestroyTexture(m_overlayDepth);
    // Passes hand what they release to the retire queue, which must still be there to take it.
    m_debugPass.Reset();
    m_debugBlit.Reset();
    m_msaaResolve.Reset();
    m_clusters.Reset();
    m_tonemap.Reset();
    m_sprites.Reset();
    m_shadows = nullptr;
    m_shadowSystem.Reset();
    m_meshes.Reset();
    m_materials.Reset();
    m_pipelines.Reset();
    m_retire.Flush();
}

// The plain pointers are aliases of what the owners hold, so they are cleared along with them and
// cannot be left pointing at a destroyed pass.
void RenderSubsystem::ReleasePostPasses()
{
    m_bloom = nullptr;
    m_fxaa = nullptr;
    m_exposurePass = nullptr;
    m_bloomPass.Reset();
    m_fxaaPass.Reset();
    m_exposureOwner.Reset();
}

// The slot takes ownership before Initialize runs, so a pass that fails to start (a non-zero
// result) is destroyed by the reset and the caller gets null. A null made, from a failed
// allocation, comes out as null too.
template <typename T>
T* RenderSubsystem::Create(core::UniquePtr<T>& slot, T* made)
{
    slot = core::UniquePtr<T>(made, &m_alloc);
    if (slot && slot->Initialize() != 0)
        slot.Reset();
    return slot.Get();
}

// Shaders come first, then the pipeline cache and materials, then the mesh renderer that uses all
// three, then the optional passes. An early return leaves m_frame null, which turns the later
// frame calls into no-ops.
void RenderSubsystem::OnInit()
{
    RegisterRenderComponentReflection();
    if (!m_shaderHost.Initialize(*m_device, *m_files, foundation::shaders::ShaderPackPolicy::Auto))
    {
        // Without shaders nothing can be drawn; say so rather than leave the window silently black.
        core::Logf(core::LogLevel::Error, u8"Render", u8"RenderSubsystem: shader system failed to start - nothing will render");
        return;
    }
    m_shaders = m_shaderHost.System();
    // The format is needed for the log in both branches and to recognise a device that wants WGSL,
    // which the runtime compiler cannot supply.
    const rhi::ShaderFormat format = m_device->PreferredShaderFormat();
    if (m_shaderHost.UsingPack())
        rhi::LogInfof("RenderSubsystem: using cooked shader pack (%u variants, %s) - no runtime compiler",
                      unsigned(m_shaderHost.PackVariantCount()), ShaderFormatName(format));
    else
    {
        rhi::LogInfof("RenderSubsystem: using runtime shader compiler (%s)", ShaderFormatName(format));
        if (format == rhi::ShaderFormat::Wgsl)
            rhi::LogErrorf("RenderSubsystem: the device wants WGSL but there is no cooked shader pack - the runtime "
                           "compiler cannot produce WGSL, so NOTHING will render. Cook a WGSL Shaders/shaders.dpak "
                           "into the data root and set OPTION_USE_SHADER_PACK=1.");
    }

    m_pipelines = core::UniquePtr<foundation::materials::PipelineStateCache>(
        m_alloc.New<foundation::materials::PipelineStateCache>(*m_shaders, *m_device), &m_alloc);
    m_materials = core::UniquePtr<foundation::materials::MaterialSystem>(
        m_alloc.New<foundation::materials::MaterialSystem>(), &m_alloc);
    // Materials and pipelines are required: without either, no mesh renderer can be built, so
    // start-up ends here instead of leaving out one effect.
    if (!m_materials || !m_pipelines || m_materials->Initialize(*m_device) != 0)
    {
        m_materials.Reset();
        return;
    }
    // The mesh renderer is the last required piece; the passes after it may fail one by one
    // without stopping the start.
    if (!Create(m_meshes, m_alloc.New<fr::MeshRenderer>(m_alloc, *m_device, *m_shaders, *m_pipelines, *m_materials,
                                                         m_framesInFlight)))
        return;
    m_registry.Register(m_meshes.Get());
    // The queue learns its device and the number of frames in flight before any pass receives it,
    // since passes may retire objects from then on.
    m_retire.Initialize(m_device, int32_t(m_framesInFlight));
    m_meshes->SetRetireQueue(&m_retire);

    // The sprite renderer, clusters, tonemap, shadows, image-based lighting, reflection probes, sky,
    // bloom, TAA, AO, SSR, SSGI, FXAA, decals and exposure, in that order; the MSAA resolve and the
    // debug passes follow. A pass that cannot start stays null and the frame leaves its work out.
    // All but AO hand what they drop to the retire queue.
    const auto createRetiring = [this](auto& slot, auto* made) {
        // Create has already emptied the slot if the pass failed, so the queue is set only on a
        // pass that started.
        auto* created = Create(slot, made);
        if (created)
            created->SetRetireQueue(&m_retire);
        return created;
    };
    // The sprite renderer enters the registry only if it started; RenderScene makes the same test
    // before it extracts sprites.
    if (createRetiring(m_sprites, m_alloc.New<fr::SpriteRenderer>(*m_device, *m_shaders, m_framesInFlight)))
        m_registry.Register(m_sprites.Get());
    createRetiring(m_clusters, m_alloc.New<fr::ClusterSystem>(*m_device, *m_shaders, m_framesInFlight));
    createRetiring(m_tonemap, m_alloc.New<fr::TonemapPass>(*m_device, *m_shaders, m_framesInFlight));
    // Passes with a second, plain member, such as m_shadows beside m_shadowSystem, are used
    // through the plain pointer and owned by the other. Both must be changed together.
    m_shadows = createRetiring(m_shadowSystem, m_alloc.New<fr::ShadowSystem>(*m_device, m_framesInFlight));
    m_ibl = createRetiring(m_iblSystem, m_alloc.New<fr::IBLSystem>(*m_device, *m_shaders));
    m_probes = createRetiring(m_probeSystem,
                              m_alloc.New<fr::ReflectionProbeSystem>(*m_device, *m_shaders, m_framesInFlight));
    m_sky = createRetiring(m_skyPass, m_alloc.New<fr::SkyPass>(*m_device, *m_shaders, m_framesInFlight));
    m_bloom = createRetiring(m_bloomPass, m_alloc.New<fr::BloomPass>(*m_device, *m_shaders));
    // TAA, AO, SSR and SSGI come on demand (OnDemandPasses), in the frame's order of asking.
    m_onDemand.Reset();
    m_fxaa = createRetiring(m_fxaaPass, m_alloc.New<fr::FxaaPass>(*m_device, *m_shaders, m_framesInFlight));
    createRetiring(m_decals, m_alloc.New<fr::DecalPass>(*m_device, *m_shaders, m_framesInFlight));
    m_exposurePass =
        createRetiring(m_exposureOwner, m_alloc.New<fr::ExposurePass>(*m_device, *m_shaders, m_framesInFlight));

    // Scene views multisample only through a resolve pass.
    Create(m_msaaResolve, m_alloc.New<fr::MsaaResolvePass>(*m_device, *m_shaders, m_framesInFlight));
    const char* resolveState = m_msaaResolve ? "ok" : "FAILED";
    // Without a resolve pass the ceiling is 1, and FallbackSamples then reduces every request to a
    // single sample: a request for 4 is clamped to 1 and returned.
    m_msaaCeiling = m_msaaResolve ? m_device->MaxColorDepthSampleCount() : 1;
    core::Logf(core::LogLevel::Info, u8"Render", u8"scene-pass MSAA: resolve-pass={} device-ceiling={}x",
               core::StringView(reinterpret_cast<const char8_t*>(resolveState), std::strlen(resolveState)),
               m_msaaCeiling);

    Create(m_debugBlit, m_alloc.New<fr::DebugBlitPass>(*m_device, *m_shaders, m_framesInFlight));
    Create(m_debugPass, m_alloc.New<fr::DebugDrawPass>(*m_device, *m_shaders, m_framesInFlight));

    // Built after the passes because it takes their pointers as they are now, null for those that
    // failed. On a first start m_taa and m_ao are still null here; those passes are made through
    // the on-demand object set below.
    m_frame = core::UniquePtr<fr::RenderFrame>(
        m_alloc.New<fr::RenderFrame>(m_alloc, *m_device, m_registry, m_framesInFlight, m_clusters.Get(),
                                     m_tonemap.Get(), m_shadows, m_ibl, m_sky, m_bloom, m_taa, m_ao, m_fxaa,
                                     m_exposurePass, m_debugBlit.Get()),
        &m_alloc);
    if (m_frame)
    {
        m_frame->EnableGpuProfiling();
        m_frame->SetOnDemandPasses(&m_onDemand);
    }
}

// The tried flag is set before the attempt, so a pass that fails to start is not built again each
// time it is asked for. Without a shader system the flag stays clear and a later call may still
// try.
fr::TaaPass* RenderSubsystem::OnDemandPasses::MakeTaa()
{
    RenderSubsystem& o = *m_owner;
    if (!m_triedTaa && o.m_shaders != nullptr)
    {
        m_triedTaa = true;
        o.m_taa = o.Create(o.m_taaPass, o.m_alloc.New<fr::TaaPass>(*o.m_device, *o.m_shaders));
        if (o.m_taa)
            o.m_taa->SetRetireQueue(&o.m_retire);
    }
    return o.m_taa;
}

// Works like MakeTaa, with its own flag, but sets no retire queue on the pass.
fr::AoPass* RenderSubsystem::OnDemandPasses::MakeAo()
{
    RenderSubsystem& o = *m_owner;
    if (!m_triedAo && o.m_shaders != nullptr)
    {
        m_triedAo = true;
        o.m_ao = o.Create(o.m_aoPass, o.m_alloc.New<fr::AoPass>(*o.m_device, *o.m_shaders));
    }
    return o.m_ao;
}

// SSR has no plain alias: the owning pointer is both what is created and what BeginRendering
// passes to the frame.
fr::SsrPass* RenderSubsystem::OnDemandPasses::MakeSsr()
{
    RenderSubsystem& o = *m_owner;
    if (!m_triedSsr && o.m_shaders != nullptr)
    {
        m_triedSsr = true;
        if (o.Create(o.m_ssr, o.m_alloc.New<fr::SsrPass>(*o.m_device, *o.m_shaders)))
            o.m_ssr->SetRetireQueue(&o.m_retire);
    }
    return o.m_ssr.Get();
}

// Makes the pass once, like MakeTaa. m_ssgi stays null until then, and BeginRendering hands the
// frame whatever it holds at that moment.
fr::SsgiPass* RenderSubsystem::OnDemandPasses::MakeSsgi()
{
    RenderSubsystem& o = *m_owner;
    if (!m_triedSsgi && o.m_shaders != nullptr)
    {
        m_triedSsgi = true;
        o.m_ssgi = o.Create(o.m_ssgiPass, o.m_alloc.New<fr::SsgiPass>(*o.m_device, *o.m_shaders));
        if (o.m_ssgi)
            o.m_ssgi->SetRetireQueue(&o.m_retire);
    }
    return o.m_ssgi;
}

// Has an effect only after OnInit has obtained the shader system; called earlier, it does nothing
// and reports nothing. The fingerprint of the shader pack goes along, so the cache can tell which
// shaders its contents belong to.
void RenderSubsystem::KeepPipelineCacheIn(core::StringView folder)
{
    if (m_shaders != nullptr)
        m_pipelineCache.Open(*m_device, folder, m_shaderHost.PackFingerprint());
}

// Asks to hear of scenes being destroyed, because providers and debug drawing are kept under plain
// scene pointers that OnDestroying has to drop in time. Without a context or scene subsystem
// nothing is registered.
void RenderSubsystem::OnReady()
{
    foundation::runtime::Context* context = GetContext();
    if (auto* scenes = context ? context->GetSubsystem<engine::scene::SceneSubsystem>() : nullptr)
        scenes->RegisterObserver(this, foundation::scene::SceneLifecycleStage::Destroying);
}

// Stops the scene notifications, waits for the GPU, then releases in an order where users go
// before what they use: the frame before its passes, the renderers before materials and pipelines,
// and the shader host last.
void RenderSubsystem::OnShutdown()
{
    foundation::runtime::Context* context = GetContext();
    if (auto* scenes = context ? context->GetSubsystem<engine::scene::SceneSubsystem>() : nullptr)
        scenes->UnregisterObserver(this);
    m_device->WaitIdle();
    m_pipelineCache.Close();
    // This empties what was retired so far. What the passes below hand over as they are released
    // waits for the flush in the destructor.
    m_retire.Flush();
    if (m_overlayDepthView)
        m_device->DestroyTextureView(m_overlayDepthView);
    if (m_overlayDepth)
        m_device->DestroyTexture(m_overlayDepth);
    // Cleared so that the destructor does not destroy the same view and texture a second time.
    m_overlayDepthView = nullptr;
    m_overlayDepth = nullptr;
    m_frame.Reset();
    m_pick = nullptr;
    m_pickSystem.Reset();
    m_taa = nullptr;
    m_taaPass.Reset();
    m_ao = nullptr;
    m_aoPass.Reset();
    m_skyPass.Reset();
    m_sky = nullptr;
    m_probeSystem.Reset();
    m_probes = nullptr;
    m_iblSystem.Reset();
    m_ibl = nullptr;
    ReleasePostPasses();
    m_ssr.Reset();
    m_ssgiPass.Reset();
    m_ssgi = nullptr;
    m_decals.Reset();
    m_clusters.Reset();
    m_tonemap.Reset();
    m_debugPass.Reset();
    m_debugBlit.Reset();
    m_sprites.Reset();
    m_shadows = nullptr;
    m_shadowSystem.Reset();
    m_meshes.Reset();
    // The cache asks the shader system for nothing more, but must go before it does.
    m_materials.Reset();
    m_pipelines.Reset();
    // A null here also turns off the on-demand makers and KeepPipelineCacheIn, which test it
    // before they use the shader system.
    m_shaders = nullptr;
    m_shaderHost.Shutdown();
}

void RenderSubsystem::Update(float dt)
{
    if (m_frame)
        m_frame->SetDeltaSeconds(dt);
}

// Forgets everything kept under this scene. The debug entry is keyed by address, so if it stayed,
// a later scene allocated at the same place would find it.
void RenderSubsystem::OnDestroying(foundation::scene::Scene& scene)
{
    // Walks from the back because RemoveAt shifts the later entries down; going forward would skip
    // the entry after each removed one. A scene may have several providers.
    for (uint64_t i = m_providers.Size(); i > 0; --i)
        if (m_providers[i - 1].scene == &scene)
            m_providers.RemoveAt(i - 1);
    m_debugScenes.Remove(&scene);
    // The scene's probe slots are free for the next scene's probes.
    if (m_probes)
        m_probes->ReleaseScene(scene.Serial());
}

uint32_t RenderSubsystem::MeshRendererId() const noexcept
{
    return m_meshes ? m_meshes->RendererId() : 0;
}

uint32_t RenderSubsystem::LastViewCount() const noexcept
{
    return m_frame ? m_frame->ViewCount() : 0;
}

// The graph belongs to the frame, so the pointer is good only until OnShutdown or the destructor
// releases the frame.
foundation::rendergraph::RenderGraph* RenderSubsystem::Graph() const noexcept
{
    return m_frame ? &m_frame->Graph() : nullptr;
}

// The registry receives the renderer's address, so the renderer has to stay alive while it is
// registered. The returned id is the one to pass to UnregisterRenderer.
uint32_t RenderSubsystem::RegisterRenderer(Renderer& renderer)
{
    m_registry.Register(&renderer);
    return renderer.RendererId();
}

// Registry ids have 16 bits. Without the range test, 0x10001 would be cut to 1 and remove another
// renderer.
void RenderSubsystem::UnregisterRenderer(uint32_t id)
{
    if (id <= 0xFFFFu)
        m_registry.Unregister(static_cast<uint16_t>(id));
}

// Keeps two plain pointers and does not look for repeats, so a provider registered twice for a
// scene extracts its data twice. The entries go when the scene is destroyed.
void RenderSubsystem::RegisterProvider(foundation::scene::Scene& scene, IRenderDataProvider& provider)
{
    m_providers.PushBack(SceneProvider{&scene, &provider});
}

// This does more than set a count: m_override makes RenderScene take its post-processing values
// from this subsystem's members instead of from the scene's PostProcessSystem. A count of 0 is
// stored as 1.
void RenderSubsystem::SetMsaaSamples(uint32_t samples) noexcept
{
    m_msaaSamples = samples == 0 ? 1 : samples;
    m_override = true;
}

// Counts of 0 and 1 mean no multisampling and need no support. Anything higher needs the resolve
// pass, must be within the ceiling, and must be accepted by the device for that exact count.
bool RenderSubsystem::SupportsMsaaSamples(uint32_t samples) const
{
    if (samples < 2)
        return true;
    return m_msaaResolve && samples <= m_msaaCeiling && m_device->SupportsSampleCount(samples);
}

// Clamps the request to the ceiling, then halves it until the device accepts a count. A request of
// 8 with a ceiling of 4 tries 4, then 2, and ends at 1 if both are refused; a request or ceiling
// of 0 also gives 1. The result is therefore always usable, and 1 is never checked with the
// device.
uint32_t RenderSubsystem::FallbackSamples(rhi::Device& device, uint32_t requested, uint32_t ceiling)
{
    uint32_t s = requested < 1 ? 1 : requested;
    if (s > ceiling)
        s = ceiling;
    while (s >= 2)
    {
        if (device.SupportsSampleCount(s))
            return s;
        // Halving 2 or 3 gives 1, which needs no query, so the loop ends after that step.
        const bool last = s <= 3;
        s /= 2;
        if (last)
            break;
    }
    return s < 1 ? 1 : s;
}

// Both results are zeroed first, so a caller gets 0 of 0 and not stale numbers when there is no
// frame.
void RenderSubsystem::ViewCullStats(uint32_t& culled, uint32_t& total) const
{
    culled = 0;
    total = 0;
    if (m_frame)
        m_frame->CullStats(culled, total);
}

// Mixes the four words in the FNV-1a manner, a whole 64-bit word at a time instead of a byte.
// Order matters, so swapping two different words generally gives a different key.
uint64_t RenderSubsystem::HistoryKey(uint64_t viewKey, uint64_t targetView, uint64_t sceneSerial, int32_t x,
                                     int32_t y) noexcept
{
    // Both coordinates share one word, x above y. The cast to uint32_t keeps a negative y from
    // spreading its sign over x: x 1 and y -1 give 0x00000001FFFFFFFF.
    const uint64_t words[4] = {viewKey, targetView, sceneSerial,
                               (uint64_t(uint32_t(x)) << 32) | uint64_t(uint32_t(y))};
    uint64_t h = 0xcbf29ce484222325ull;
    for (const uint64_t w : words)
        h = (h ^ w) * 0x100000001b3ull;
    // A hash of 0 is changed to 1, so a view's key is never 0.
    return h == 0 ? 1 : h;
}

// Identifies a view from frame to frame. The viewport's corner is part of the key but its size is
// not, so split-screen views differ while a resize keeps the key. Ordinary views leave out the
// target, as a swap chain presents a different image each frame.
uint64_t RenderSubsystem::HistoryKeyOf(const void* viewKey, const rhi::TextureView* target,
                                       const foundation::scene::Scene& scene, ViewportRect viewport) const
{
    // Views of render-texture cameras share their key, so their target tells them apart.
    const uint64_t targetWord = m_renderingTargetCameras ? uint64_t(reinterpret_cast<uintptr_t>(target)) : 0;
    return HistoryKey(uint64_t(reinterpret_cast<uintptr_t>(viewKey)), targetWord, scene.Serial(), viewport.x,
                      viewport.y);
}

// Hands out the next pooled scene and grows the pool only when all are taken. Pool entries are
// owning pointers, so scenes given out earlier stay where they are when it grows. The caller must
// then record the owner at index m_scenesUsed - 1, since the search by scene relies on it.
fr::ExtractedScene& RenderSubsystem::AcquireScene()
{
    if (m_scenesUsed == m_scenePool.Size())
        m_scenePool.PushBack(core::UniquePtr<fr::ExtractedScene>(m_alloc.New<fr::ExtractedScene>(m_alloc), &m_alloc));
    fr::ExtractedScene& scene = *m_scenePool[m_scenesUsed];
    ++m_scenesUsed;
    // A reused scene still holds an earlier frame's content until this reset.
    scene.Reset();
    return scene;
}

// The list is made on first use, drawn with the ordinary views of this scene, emptied by
// EndRendering and removed when the scene is destroyed.
fr::debug::DebugDraw& RenderSubsystem::DebugScene(foundation::scene::Scene& scene)
{
    return DebugEntry<const foundation::scene::Scene*>(m_alloc, m_debugScenes, &scene);
}

// The flag keeps this to one warning; a script over the limit could otherwise fill the log with
// every further draw.
void RenderSubsystem::NoteScriptDebugPrimitiveLimitReached()
{
    if (m_scriptDebugLimitLogged)
        return;
    m_scriptDebugLimitLogged = true;
    core::Logf(core::LogLevel::Warning, u8"Render",
               u8"a script queued {} debug primitives for one scene in a frame; further draws fail until the next frame",
               m_scriptDebugPrimitiveLimit);
}

// The key must be the viewKey later passed to RenderScene, because the lookup there compares just
// this pointer.
fr::debug::DebugDraw& RenderSubsystem::DebugView(const void* key)
{
    return DebugEntry<const void*>(m_alloc, m_debugViews, key);
}

// Prepares the frame's shared state before any view is added: shader reloads first, then the
// per-frame lists and retired objects, then all settings, and the frame's own Begin last so that
// it starts with them in place.
void RenderSubsystem::BeginRendering(rhi::CommandEncoder& encoder, uint32_t frameIndex)
{
    if (!m_frame)
        return;
    // Modules of changed shaders are gone now; nothing may still run with pipelines made from them.
    if (m_shaders && m_shaders->PumpReloads() != 0)
        m_device->WaitIdle();
    // Returns all pooled scenes at once. Old entries of m_sceneOfEntry may remain, as the searches
    // stop at m_scenesUsed and entries are written when a scene is acquired.
    m_scenesUsed = 0;
    m_sceneOfEntry.Resize(m_scenePool.Size());
    // Lets each scene's render-texture cameras be drawn again, once, in this frame.
    m_targetCameraScenes.Clear();
    ++m_frameCounter;
    // The extraction context gets one slot per slot of the job system, or a single one when there
    // is no job system and extraction stays on the calling thread.
    m_context.BeginFrame(foundation::core::HasGlobalJobSystem() ? foundation::core::GlobalJobs()->SlotCount() : 1);
    m_retire.Tick();
    // What the pipeline cache replaced goes once no frame in flight can read it (the mesh renderer
    // ticks the material system as it prepares its frame).
    if (m_pipelines)
        m_pipelines->TickRetired();

    fr::RenderFrame& frame = *m_frame;
    frame.SetExposure(m_exposure);
    frame.SetTime(m_time);
    // Disabled bloom is expressed as an intensity of 0; the frame gets no separate switch here.
    frame.SetBloom(m_bloomEnabled ? m_bloomIntensity : 0.0f, m_bloomThreshold, m_bloomKnee);
    frame.SetTaa(m_taaEnabled, m_taaBlend, m_taaGamma, m_taaMotionScale);
    // The environment's view overwrites the member every frame, so it wins over a value set in
    // code. 0 means not asked for and leaves the member alone.
    if (const int32_t fromEnvironment = EnvironmentAoDebug(); fromEnvironment != 0)
        m_aoDebug = fromEnvironment;
    frame.SetAo(m_aoMode, m_aoStrength, m_aoRadius, m_aoIntensity, m_aoDebug);
    frame.SetFxaa(m_fxaaEnabled, m_fxaaSubpixel);
    frame.SetInstanceSharing(m_instanceSharing);
    frame.SetViewCulling(m_viewCulling);
    frame.SetDebug(m_debugPass.Get(), &m_debugGlobal, &m_debugScreen);
    frame.SetSceneOverlays(&m_sceneOverlays);
    frame.SetDecal(m_decals.Get());
    // The SSR and SSGI pointers may be null here until the on-demand object has made the passes.
    frame.SetSsr(m_ssr.Get());
    frame.SetSsrParams(m_ssrEnabled, m_ssrParams);
    frame.SetSsgi(m_ssgi);
    frame.SetMsaaResolve(m_msaaResolve.Get());
    // Picking (and its lazily made system) comes with the pick requests.
    frame.SetPick(m_pick);
    frame.SetProbes(m_probes);
    // The probe system starts its frame before any scene assigns probes to it in RenderScene.
    if (m_probes)
        m_probes->BeginFrame();
    frame.Begin(encoder, frameIndex);
}

// The key has to match the viewKey of the view to pick in. A null key asks for nothing and returns
// 0. The first request creates the pick system, and the frame is given it in the next
// BeginRendering.
uint32_t RenderSubsystem::RequestPick(const void* key, int32_t x, int32_t y, uint32_t width, uint32_t height)
{
    if (key == nullptr)
        return 0;
    return EnsurePickSystem().Request(key, foundation::render::PickRect{x, y, width, height});
}

// Before the first request there is no pick system, so the answer is false and out is left
// untouched.
bool RenderSubsystem::TryTakePickResult(uint32_t id, foundation::render::PickResult& out)
{
    return m_pick != nullptr && m_pick->TryTakeResult(id, out);
}

bool RenderSubsystem::IsPickPending(uint32_t id) const noexcept
{
    return m_pick != nullptr && m_pick->IsPending(id);
}

void RenderSubsystem::CancelPicks(const void* key)
{
    if (m_pick != nullptr)
        m_pick->Cancel(key);
}

// Creates the system once and keeps m_pick as its plain alias. The queries above test that alias
// instead of calling this, so merely asking for a result creates nothing.
foundation::render::PickSystem& RenderSubsystem::EnsurePickSystem()
{
    if (m_pick == nullptr)
    {
        m_pickSystem = core::UniquePtr<foundation::render::PickSystem>(
            m_alloc.New<foundation::render::PickSystem>(m_alloc, *m_device, m_framesInFlight), &m_alloc);
        m_pick = m_pickSystem.Get();
        m_pick->SetRetireQueue(&m_retire);
    }
    return *m_pick;
}

// Translates the scene's settings into the frame's form: booleans become 0 or 1, and exposure
// values in stops become linear factors.
void RenderSubsystem::ResolveScenePost(const PostProcessSettings& s, ViewSettings& out)
{
    // One stop doubles the light, so an EV of 0 gives 1, 1 gives 2 and -1 gives 0.5. The limits of
    // the automatic exposure are converted in the same way.
    out.exposure = std::exp2(s.exposureEV);
    out.tonemapAgx = s.tonemapOperator == TonemapOperator::AgX ? 1 : 0;
    out.bloomEnabled = s.bloomEnabled ? 1 : 0;
    out.bloomThreshold = s.bloomThreshold;
    out.bloomKnee = s.bloomKnee;
    out.bloomIntensity = s.bloomIntensity;
    out.aoMode = s.aoMode;
    out.aoStrength = s.aoStrength;
    out.aoRadius = s.aoRadius;
    out.aoIntensity = s.aoIntensity;
    out.ssrEnabled = s.ssrEnabled ? 1 : 0;
    out.ssrIntensity = s.ssrIntensity;
    out.ssgiEnabled = s.ssgiEnabled ? 1 : 0;
    out.ssgiIntensity = s.ssgiIntensity;
    out.autoExposure = s.autoExposure ? 1 : 0;
    out.autoExposureKey = s.autoExposureKey;
    out.autoExposureSpeed = s.autoExposureSpeed;
    out.autoExposureMin = std::exp2(s.autoExposureMinEV);
    out.autoExposureMax = std::exp2(s.autoExposureMaxEV);
    // One mode selects the anti-aliasing, so TAA and FXAA are never both on here. MSAA is not part
    // of it and is set to 1 below.
    out.taaEnabled = s.aaMode == AaMode::TAA ? 1 : 0;
    out.fxaaEnabled = s.aaMode == AaMode::FXAA ? 1 : 0;
    out.taaBlendFactor = s.taaBlendFactor;
    out.taaVarianceGamma = s.taaVarianceGamma;
    out.fxaaSubpixel = s.fxaaSubpixel;
    out.motionVectors = s.aaMode == AaMode::TAA ? 1 : 0;
    out.msaaSamples = 1;
    // Neutral grading values come first, so a missing or unsuitable table leaves grading without a
    // texture.
    out.gradingLut = nullptr;
    out.gradingLutId = 0;
    out.gradingLutSize = 0.0f;
    out.gradingIntensity = 1.0f;
    const foundation::texture::Texture* lut = s.gradingLut.Get();
    // The table must be a strip of N square slices of N by N texels, so its width is the square of
    // its height: 32 high needs 1024 wide. A texture that has no view yet is passed over, and
    // grading starts once it has one.
    if (lut && lut->View() && lut->Height() >= 2 && lut->Width() == lut->Height() * lut->Height())
    {
        out.gradingLut = lut->View();
        out.gradingLutId = lut->Uid();
        out.gradingLutSize = float(lut->Height());
        out.gradingIntensity = s.gradingIntensity;
    }
}

// Queues one view on the frame; call it between BeginRendering and EndRendering. It finds or makes
// the scene's extraction, settles the camera, draws the scene's render-texture cameras, resolves
// the settings in layers and then adds the view. Without a target or a frame it does nothing.
void RenderSubsystem::RenderScene(foundation::scene::Scene& scene, rhi::TextureView* target, rhi::TextureFormat format,
                                  uint32_t width, uint32_t height, ViewportRect viewport, const CameraOverride* camera,
                                  const TargetState& targetState, const ViewPostOverride* post, const void* viewKey,
                                  const ViewDebugView* debugView, const SceneSize& sceneSize)
{
    if (!target || !m_frame)
        return;
    // Looks for an extraction that an earlier view of this frame made of the same scene. This
    // keeps the costly extraction to once per scene and frame, however many views show it.
    fr::ExtractedScene* extracted = nullptr;
    for (uint32_t i = 0; i < m_scenesUsed && !extracted; ++i)
        if (m_sceneOfEntry[i] == &scene)
            extracted = m_scenePool[i].Get();
    // A render-texture camera's own copy without the draws that would read its target.
    if (m_targetViewScene)
        extracted = m_targetViewScene;

    ViewCamera view;
    core::Color clear = kDefaultClear;
    // A given camera is used as it is, so the aspect worked out below applies only to the scene's
    // own primary camera.
    if (camera)
    {
        view = camera->camera;
        clear = camera->clearColor;
    }
    else
    {
        // The whole target is the last resort: a set scene size wins, then a non-empty viewport. A
        // 960 by 1080 half of a 1920 by 1080 target thus gives about 0.89 and not 1.78, which
        // would stretch the picture.
        float aspect = AspectOf(width, height);
        if (sceneSize.IsSet())
            aspect = AspectOf(sceneSize.width, sceneSize.height);
        else if (viewport.width != 0 && viewport.height != 0)
            aspect = AspectOf(viewport.width, viewport.height);
        ExtractPrimaryCamera(scene, view, &clear, aspect);
    }

    if (!extracted)
    {
        extracted = &AcquireScene();
        // BeginRendering sized this list to the pool as it was then; if AcquireScene has grown the
        // pool since, the list must grow before the write below.
        if (m_sceneOfEntry.Size() < m_scenesUsed)
            m_sceneOfEntry.Resize(m_scenesUsed);
        m_sceneOfEntry[m_scenesUsed - 1] = &scene;
        ExtractSceneInto(scene, *extracted, m_context);
        // The later views of this scene in the frame share this extraction and its view origin.
        extracted->SetViewOrigin(view.position);
        extracted->SetSceneSerial(scene.Serial());
        ExtractInstancedMeshesInto(scene, *extracted);
        // Sprites carry the id of the renderer that has to draw them, so without that renderer
        // they are not extracted at all.
        if (m_sprites)
            ExtractSpritesInto(scene, *extracted, uint16_t(m_sprites->RendererId()));
        ExtractDecalsInto(scene, *extracted);
        ExtractLightsInto(scene, *extracted);
        ExtractReflectionProbesInto(scene, *extracted);
        ExtractEnvironmentInto(scene, *extracted);
        // Providers add to the same extraction after the built-in extractors. They run once per
        // scene and frame, not once per view.
        for (const SceneProvider& entry : m_providers)
            if (entry.scene == &scene && entry.provider)
                entry.provider->ExtractRenderData(*extracted);
        // Comes after the extraction so that the probe list is complete when slots are assigned.
        if (m_probes)
            m_probes->Assign(extracted, extracted->ReflectionProbes());
    }
    // Their views come before this one, so any view of the frame may show their textures.
    RenderTargetCameras(scene);

    // The layers follow in order of strength: defaults, then either the subsystem's values or the
    // scene's, then the view's own switches, then limits set by the projection and the device. A
    // later step may undo an earlier one, so the order matters.
    ViewSettings settings;
    settings.clearColor = clear;
    settings.viewport = viewport;
    settings.sceneSize = sceneSize;
    settings.target = targetState;
    // A swap-chain image comes without its texture; its view knows it.
    if (!settings.target.texture)
        settings.target.texture = target->texture;

    // SSGI, automatic exposure and colour grading are not set in this branch and keep the defaults
    // of ViewSettings, even if the scene asks for them.
    if (m_override)
    {
        settings.exposure = m_exposure;
        settings.tonemapAgx = 1;
        settings.bloomEnabled = m_bloomEnabled ? 1 : 0;
        settings.bloomThreshold = m_bloomThreshold;
        settings.bloomKnee = m_bloomKnee;
        settings.bloomIntensity = m_bloomIntensity;
        settings.aoMode = m_aoMode;
        settings.aoStrength = m_aoStrength;
        settings.aoRadius = m_aoRadius;
        settings.aoIntensity = m_aoIntensity;
        settings.taaEnabled = m_taaEnabled ? 1 : 0;
        settings.taaBlendFactor = m_taaBlend;
        settings.taaVarianceGamma = m_taaGamma;
        settings.fxaaEnabled = m_fxaaEnabled ? 1 : 0;
        settings.fxaaSubpixel = m_fxaaSubpixel;
        settings.ssrEnabled = m_ssrEnabled ? 1 : 0;
        settings.ssrIntensity = m_ssrParams.intensity;
        settings.msaaSamples = uint8_t(m_msaaSamples);
    }
    else if (const PostProcessSystem* postSystem = scene.GetSystem<PostProcessSystem>())
        ResolveScenePost(postSystem->Effective(), settings);

    // These switches can turn effects off but not on. allOff does not touch exposure, tonemapping
    // or culling; culling has its own flag, and a sample count of 0 means no preference.
    if (post)
    {
        if (post->allOff || post->noBloom)
            settings.bloomEnabled = 0;
        if (post->allOff || post->noAo)
            settings.aoMode = AoMode::Off;
        if (post->allOff || post->noSsr)
            settings.ssrEnabled = 0;
        if (post->allOff || post->noAntiAliasing)
            settings.taaEnabled = 0, settings.fxaaEnabled = 0;
        if (post->allOff || post->noSsgi)
            settings.ssgiEnabled = 0;
        settings.cullEnabled = post->noCulling ? 0 : 1;
        if (post->msaaSamples != 0)
            settings.msaaSamples = post->msaaSamples;
    }
    if (debugView)
        settings.debugView = *debugView;
    // Orthographic projections have no depth-based screen-space effects.
    if (view.projection.m[3][3] != 0.0f)
    {
        // A perspective projection has 0 in the tested element and an orthographic one has 1. FXAA
        // and bloom work on the image alone and stay as they were.
        settings.aoMode = AoMode::Off;
        settings.ssrEnabled = 0;
        settings.ssgiEnabled = 0;
        settings.taaEnabled = 0;
    }
    // RequestPick uses the same pointer as its key, which is how a request finds its view.
    settings.pickKey = viewKey;
    settings.historyKey = HistoryKeyOf(viewKey, target, scene, viewport);
    settings.sceneOverlays = m_renderingTargetCameras ? 0 : 1;
    // Decided after all the switches, so motion vectors are drawn only if an effect that is still
    // on needs them; this replaces what ResolveScenePost chose. SSR needs them just in its
    // temporal form.
    settings.motionVectors =
        (settings.taaEnabled || (settings.ssrEnabled && m_ssrParams.temporal) || settings.ssgiEnabled) ? 1 : 0;
    // Last, because the override, the scene and the view may each have changed the count. The
    // device then never sees one it does not support.
    settings.msaaSamples = uint8_t(FallbackSamples(*m_device, settings.msaaSamples, m_msaaCeiling));

    // Debug drawing meant for the screen stays out of render textures, as do the scene overlays
    // switched off above.
    const fr::debug::DebugDraw* sceneDebug =
        m_renderingTargetCameras ? nullptr : DebugLookup<const foundation::scene::Scene*>(m_debugScenes, &scene);
    const fr::debug::DebugDraw* viewDebug = viewKey ? DebugLookup<const void*>(m_debugViews, viewKey) : nullptr;
    // The view refers to the pooled extraction, which is not handed out again before the next
    // BeginRendering.
    m_frame->AddView(*extracted, view, settings, target, format, width, height, sceneDebug, &scene, viewDebug);
}

// A texture cannot be sampled while it is being drawn into. If a mesh of the scene shows the
// camera's target, this builds a copy of the extraction without those draws; otherwise it returns
// null and RenderScene uses the shared extraction. The scene must already have been extracted in
// this frame.
fr::ExtractedScene* RenderSubsystem::TargetViewScene(const foundation::scene::Scene& scene, const Texture& texture)
{
    const fr::ExtractedScene* shared = nullptr;
    for (uint32_t i = 0; i < m_scenesUsed && !shared; ++i)
        if (m_sceneOfEntry[i] == &scene)
            shared = m_scenePool[i].Get();
    const rhi::TextureView* view = texture.View();
    if (!shared || !view)
        return nullptr;
    bool feedback = false;
    for (const fr::RenderData* item : shared->Items())
        if (RecordSamples(*item, view))
        {
            feedback = true;
            break;
        }
    if (!feedback)
        return nullptr;
    // Warns once per texture, since the condition usually lasts and would otherwise be logged
    // every frame.
    bool logged = false;
    for (const Texture* seen : m_feedbackLogged)
        logged = logged || seen == &texture;
    if (!logged)
    {
        m_feedbackLogged.PushBack(&texture);
        core::Logf(core::LogLevel::Warning, u8"Render",
                   u8"render-texture camera: a material drawn in its own view samples its target; that draw is left "
                   u8"out of the view");
    }
    // Acquiring may grow the pool, but shared points at the scene itself and not at the pool's
    // slot, so it stays valid for the copy below.
    fr::ExtractedScene& copy = AcquireScene();
    if (m_sceneOfEntry.Size() < m_scenesUsed)
        m_sceneOfEntry.Resize(m_scenesUsed);
    // No scene owns the copy, so no later view of the frame finds it.
    m_sceneOfEntry[m_scenesUsed - 1] = nullptr;
    CopyWithoutSamplers(*shared, copy, view);
    return &copy;
}

// Draws each render-texture camera of the scene by calling RenderScene, which calls this method in
// turn. The flag ends that recursion, so a scene seen through such a camera does not start another
// round.
void RenderSubsystem::RenderTargetCameras(foundation::scene::Scene& scene)
{
    if (m_renderingTargetCameras)
        return;
    // A scene shown in several views draws its texture cameras only for the first of them.
    for (const foundation::scene::Scene* handled : m_targetCameraScenes)
        if (handled == &scene)
            return;
    m_targetCameraScenes.PushBack(&scene);
    CollectTargetCameras(scene, m_frameCounter, m_targetCameras);
    if (m_targetCameras.IsEmpty())
        return;
    // While set, the flag also adds the target to the history key and keeps scene overlays and
    // scene debug drawing out of these views.
    m_renderingTargetCameras = true;
    ViewPostOverride post{};
    post.allOff = 1;
    // Shader-readable before and after, so the views that show the texture can sample it.
    for (uint64_t i = 0; i < m_targetCameras.Size(); ++i)
    {
        // A copy of the entry, so the camera address passed to RenderScene does not depend on the
        // shared list.
        const TargetCameraView entry = m_targetCameras[i];
        Texture& texture = *entry.target;
        TargetState state;
        state.texture = texture.GpuTexture();
        state.initialState = rhi::ResourceState::ShaderRead;
        state.finalState = rhi::ResourceState::ShaderRead;
        m_targetViewScene = TargetViewScene(scene, texture);
        // No view key is passed, so these views have no pick key and no debug list of their own.
        // The empty viewport and scene size stand for the whole texture.
        RenderScene(scene, texture.View(), texture.Format(), texture.Width(), texture.Height(), ViewportRect{},
                    &entry.camera, state, &post, nullptr, nullptr, SceneSize{});
        // Must be cleared before the next view, or RenderScene would draw that one from this
        // camera's filtered copy.
        m_targetViewScene = nullptr;
    }
    m_renderingTargetCameras = false;
}

// Ends the frame before it empties the debug lists, because the queued views still point at them.
// The lists are emptied even without a frame, so that they do not pile up while nothing renders.
void RenderSubsystem::EndRendering()
{
    if (m_frame)
    {
        m_frame->End();
        m_frame->CollectDebugResources(m_debugResources);
    }
    // Debug drawing submitted during a frame is shown once.
    m_debugGlobal.Clear();
    m_debugScreen.Clear();
    for (auto& entry : m_debugScenes)
        entry.value->Clear();
    for (auto& entry : m_debugViews)
        entry.value->Clear();
}

// Replaces the content of out with the resources gathered at the last EndRendering; a frame still
// being recorded is not in it.
void RenderSubsystem::GetDebugResources(core::Array<DebugResourceInfo>& out)
{
    out.Clear();
    for (const DebugResourceInfo& info : m_debugResources)
        out.PushBack(info);
}

// Uses the retire queue instead of destroying at once, since earlier frames may still be drawing
// with the texture. The view goes in before the texture it was made from.
void RenderSubsystem::RetireOverlayDepth()
{
    if (m_overlayDepthView)
        m_retire.Retire(m_overlayDepthView);
    if (m_overlayDepth)
        m_retire.Retire(m_overlayDepth);
    m_overlayDepthView = nullptr;
    m_overlayDepth = nullptr;
}

// Makes the overlay depth-stencil texture on first use and again when the size changes. On failure
// the two members stay null and overlays are drawn without depth.
void RenderSubsystem::EnsureOverlayDepth(uint32_t width, uint32_t height)
{
    // The format is looked up once per subsystem, and the flag also remembers a result of
    // Undefined so that the device is not asked every frame.
    if (!m_overlayFormatKnown)
    {
        m_overlayFormat = PickStencilFormat(*m_device);
        m_overlayFormatKnown = true;
    }
    if (m_overlayFormat == rhi::TextureFormat::Undefined || (m_overlayWidth == width && m_overlayHeight == height))
        return;
    RetireOverlayDepth();
    // Remembered whatever happens, so a failed creation is tried again only at another size.
    m_overlayWidth = width;
    m_overlayHeight = height;
    rhi::Texture* texture = nullptr;
    if (m_device->CreateTexture(rhi::TextureDesc::DepthBuffer(m_overlayFormat, width, height, 1, u8"screen.overlay.ds"),
                                texture) != rhi::kStatusOk ||
        !texture)
        return;
    rhi::TextureView* view = nullptr;
    if (m_device->CreateTextureView(texture, {}, view) != rhi::kStatusOk || !view)
    {
        // Without a view the texture is of no use, and as no member holds it yet it would leak if
        // it were not handed over here.
        m_retire.Retire(texture);
        return;
    }
    m_overlayDepth = texture;
    m_overlayDepthView = view;
}

// Records one pass with all screen overlays on top of what the target already shows. It does not
// transition the target, so the caller must have it ready as a colour attachment.
void RenderSubsystem::RenderOverlays(rhi::CommandEncoder& encoder, rhi::TextureView* target, rhi::TextureFormat format,
                                     uint32_t width, uint32_t height, uint32_t frameIndex)
{
    if (width == 0 || height == 0 || !target || m_screenOverlays.IsEmpty())
        return;
    EnsureOverlayDepth(width, height);
    // Undefined as the old state drops the previous content, which is fine because the pass clears
    // depth and stencil and discards them afterwards.
    if (m_overlayDepthView)
        encoder.TransitionTexture(m_overlayDepth, rhi::ResourceState::Undefined, rhi::ResourceState::DepthWrite);
    rhi::RenderPassDesc desc;
    desc.colorAttachmentCount = 1;
    desc.colorAttachments[0].view = target;
    // Loading keeps the scene drawn before; a clear would leave the overlays alone on the screen.
    desc.colorAttachments[0].loadOp = rhi::LoadOp::Load;
    desc.colorAttachments[0].storeOp = rhi::StoreOp::Store;
    desc.hasDepthStencil = m_overlayDepthView != nullptr;
    if (desc.hasDepthStencil)
    {
        // Unlike the scene's reversed depth, the game UI draws its layers against a far plane of 1.
        desc.depthStencilAttachment.view = m_overlayDepthView;
        desc.depthStencilAttachment.depthLoadOp = rhi::LoadOp::Clear;
        desc.depthStencilAttachment.depthStoreOp = rhi::StoreOp::Discard;
        desc.depthStencilAttachment.clearDepth = 1.0f;
        desc.depthStencilAttachment.stencilLoadOp = rhi::LoadOp::Clear;
        desc.depthStencilAttachment.stencilStoreOp = rhi::StoreOp::Discard;
        desc.depthStencilAttachment.clearStencil = 0;
    }
    rhi::RenderPassEncoder* pass = encoder.BeginRenderPass(desc);
    if (!pass)
        return;
    ScreenOverlayView view;
    view.width = width;
    view.height = height;
    view.colorFormat = format;
    // Overlays need pipelines that match the attachments of the pass, so they are told the exact
    // formats, with Undefined when there is no depth-stencil.
    view.depthStencilFormat = m_overlayDepthView ? m_overlayFormat : rhi::TextureFormat::Undefined;
    view.frameIndex = frameIndex;
    // The list is sorted by rising order, so an overlay of a higher order is drawn later and
    // appears on top.
    for (IScreenOverlay* overlay : m_screenOverlays)
        overlay->Render(*pass, view);
    pass->End();
}

// The list holds plain pointers, so an overlay has to be unregistered before it is destroyed. Its
// order is read when overlays are inserted; changing it later does not move it.
void RenderSubsystem::RegisterOverlay(ISceneOverlay* overlay)
{
    InsertByOrder(m_sceneOverlays, overlay);
}

void RenderSubsystem::UnregisterOverlay(ISceneOverlay* overlay)
{
    RemoveFirst(m_sceneOverlays, overlay);
}

// Fills the list that RenderOverlays draws, with the same rules for order and lifetime as for
// scene overlays.
void RenderSubsystem::RegisterOverlay(IScreenOverlay* overlay)
{
    InsertByOrder(m_screenOverlays, overlay);
}

void RenderSubsystem::UnregisterOverlay(IScreenOverlay* overlay)
{
    RemoveFirst(m_screenOverlays, overlay);
}

// Waits for the GPU so that the timings being read are finished. This stalls rendering, so it
// suits an occasional report and not every frame. Without a frame, out keeps its content.
void RenderSubsystem::BuildGpuProfileReport(core::String& out)
{
    if (!m_frame)
        return;
    m_device->WaitIdle();
    m_frame->ReadGpuProfile(out);
}

// Without the image-based lighting system the pixels are dropped and not kept for later, so
// calling this before OnInit has no effect. The same holds for SetSkyCubemap.
void RenderSubsystem::SetSkyEquirect(uint32_t width, uint32_t height, core::Span<const float> pixels)
{
    if (m_ibl)
        m_ibl->SetEquirect(width, height, pixels);
}

void RenderSubsystem::SetSkyCubemap(uint32_t faceSize, core::Span<const uint8_t> data)
{
    if (m_ibl)
        m_ibl->SetCubemap(faceSize, data);
}

// The script service is the address of the slot and not of the subsystem, so script code has to
// read one pointer more. The slot is a member, so this subsystem must outlive the context's use of
// the service.
void RenderSubsystem::ExposeToScript(foundation::script::IScriptContext& context)
{
    m_scriptSlot = this;
    context.SetService(u8"render.runtime", &m_scriptSlot);
}

} // namespace engine::render
