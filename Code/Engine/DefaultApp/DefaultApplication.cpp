/*
 * Runs a game on the engine's subsystems from start-up to shutdown. Configure settles the data
 * root, adds the subsystems and wires them to the built-in game instance; OnStartup then registers
 * resource types and factories. Each frame OnUpdate drives the input and scripts of the instances,
 * and OnRenderWindow draws their scenes and records screenshots. Instances from CreateInstance get
 * the same wiring and are visited after the built-in one. The callbacks installed here read the
 * content database and resource manager when they run, so one set later is picked up.
 */
#include "Engine/DefaultApp/DefaultApplication.h"

#include "Engine/Animation/AnimationSubsystem.h"
#include "Engine/Audio/AudioSubsystem.h"
#include "Engine/Composition/Composition.h"
#include "Engine/Navigation/NavigationSubsystem.h"
#include "Engine/Net/NetworkSubsystem.h"
#include "Engine/Particles/ParticleSubsystem.h"
#include "Engine/Physics/PhysicsSubsystem.h"
#include "Engine/Script/ScriptSubsystem.h"
#include "Engine/Terrain/TerrainSubsystem.h"
#include "Engine/Vegetation/VegetationSubsystem.h"
#include "Foundation/SceneResource/PrefabSpawn.h"
#include "Engine/Input/FittedInput.h"
#include "Engine/Input/InputSubsystem.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Engine/Ui/UISubsystem.h"
#include "Engine/Ui/UiDomain.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Platform/SystemUtils.h"
#include "Foundation/Core/Text/Format.h"
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Graphics/GraphicsDevice.h"
#include "Foundation/Graphics/RenderWindow.h"
#include "Foundation/RenderGraph/Graph.h"
#include "Foundation/Profiler/Profiler.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/Rhi/Device.h"
#include "Foundation/Rhi/SwapChain.h"
#include "Foundation/ShadersSystem/ShaderSystem.h"
#include "Foundation/ScriptAngelScript/AngelScriptBackend.h"
#include "Foundation/ScriptLuau/LuauScript.h"
#include "Foundation/UiResource/UIResource.h"
#include "Foundation/Vfs/DataRoot.h"
#include "Foundation/Vfs/NativeFileSystem.h"

namespace engine::runtime {

namespace {

using foundation::core::LogLevel;
using foundation::core::Logf;

// Null when the host has no graphics device; the callers take that as the sign to skip their GPU
// work.
rhi::Device* RawDevice(fr::IApplicationHost& host)
{
    graphics::GraphicsDevice* device = host.Graphics();
    return device ? device->Raw() : nullptr;
}

// The engine's clear colour while nothing renders scenes.
constexpr float kClear[4] = {0.08f, 0.09f, 0.12f, 1.0f};

} // namespace

Viewport ViewportOf(const core::ContentFit& fit) noexcept
{
    const core::Rectangle dst = fit.DstRect();
    Viewport viewport;
    viewport.x = static_cast<int32_t>(dst.x);
    viewport.y = static_cast<int32_t>(dst.y);
    // The cast cuts off fractions, so a side below one pixel would become 0 and is raised to 1
    // first: a fit 0.4 wide and 300 high gives a viewport of 1 by 300.
    viewport.width = static_cast<uint32_t>(dst.width < 1.0f ? 1.0f : dst.width);
    viewport.height = static_cast<uint32_t>(dst.height < 1.0f ? 1.0f : dst.height);
    return viewport;
}

DefaultApplication::DefaultApplication() = default;

DefaultApplication::~DefaultApplication() = default;

void DefaultApplication::OnCommandLine(int argc, char** argv)
{
    SetScreenshotOptions(ScreenshotOptionsFromArguments(argc, argv));
}

// Read by SettleDataRoot, which Configure runs, so it has to be set before Configure to have an
// effect.
void DefaultApplication::SetDataRoot(core::StringView directory) { m_dataRootOverride = core::String(directory); }

// Picks the data root and opens a file system on it. An override that is not a data root is not
// replaced by a search: the candidate stays empty and exit code 1 is requested. A file system is
// created even then, on a fallback path, because Configure goes on and dereferences m_dataFiles
// for the render and UI subsystems.
void DefaultApplication::SettleDataRoot(fr::IApplicationHost& host)
{
    core::String candidate;
    if (!m_dataRootOverride.IsEmpty())
    {
        const core::StringView override(m_dataRootOverride.Data(), m_dataRootOverride.Size());
        if (foundation::vfs::IsDataRoot(override))
            candidate = m_dataRootOverride;
        else
            Logf(LogLevel::Error, u8"VFS", u8"--data-root '{}' is not a data root (no {} marker inside it)", override,
                 foundation::vfs::kDataRootMarker);
    }
    else
        candidate = foundation::vfs::FindDataRoot();
    m_dataRoot = static_cast<core::String&&>(candidate);

    core::IAllocator& allocator = host.Ctx().Allocator();
    m_dataFiles = core::UniquePtr<foundation::vfs::NativeFileSystem>();
    core::String root = m_dataRoot;
    if (!m_dataRoot.IsEmpty())
        Logf(LogLevel::Info, u8"App", u8"data root: {}", m_dataRoot);
    else
    {
        Logf(LogLevel::Error, u8"App",
             u8"no data root - cannot start (expected Data/.dataroot beside the executable or up the tree, or "
             u8"--data-root <dir>)");
        host.RequestExit(1);
        root = foundation::core::GetExecutableDirectory();
        // A separator is added only where one is missing, so both /opt/game and /opt/game/ lead to
        // /opt/game/Data. Emptiness is tested first because Size() - 1 would wrap around on an
        // empty string.
        if (root.IsEmpty() || (root.Data()[root.Size() - 1] != u8'/' && root.Data()[root.Size() - 1] != u8'\\'))
            root.Append(u8"/");
        root.Append(u8"Data");
    }
    auto* files = allocator.New<foundation::vfs::NativeFileSystem>(core::StringView(root.Data(), root.Size()),
                                                                     allocator);
    // The pointer is paired with the allocator that made the object, so both have to come from the
    // same host context.
    m_dataFiles = core::UniquePtr<foundation::vfs::NativeFileSystem>(files, &allocator);
}

// Adds the subsystems, then installs the callbacks that join them. SettleDataRoot has to come
// before the subsystems that take *m_dataFiles. Each subsystem pointer that is kept is tested
// before use, so one that could not be added is left out of the wiring.
void DefaultApplication::Configure(fr::IApplicationHost& host)
{
    m_host = &host;
    SettleDataRoot(host);
    fr::Context& context = host.Ctx();

    m_scene = context.AddSubsystem<engine::scene::SceneSubsystem>();
    if (m_scene)
    {
        m_scene->SetComposition(engine::composition::FullSceneComposition());
        m_scene->RegisterManager(&m_instance.Scenes());
        // Through this stage each new scene reaches OnSystemsReady, which gives its prefab spawner
        // the current content and resources.
        m_scene->RegisterObserver(this, fs::SceneLifecycleStage::SystemsReady);
    }
    graphics::GraphicsDevice* graphicsDevice = host.Graphics();
    // Without a device the render, animation, particle, terrain and vegetation subsystems are left
    // out; the others below are added either way.
    if (rhi::Device* device = RawDevice(host))
    {
        // graphicsDevice needs no test of its own: RawDevice returns a device only when
        // host.Graphics() is not null.
        m_render = context.AddSubsystem<engine::render::RenderSubsystem>(context.Allocator(), *device,
                                                                        graphicsDevice->FramesInFlight(), *m_dataFiles);
        context.AddSubsystem<engine::animation::AnimationSubsystem>();
        context.AddSubsystem<engine::particles::ParticleSubsystem>();
        context.AddSubsystem<engine::terrain::TerrainSubsystem>();
        context.AddSubsystem<engine::vegetation::VegetationSubsystem>();
    }
    m_physics = context.AddSubsystem<engine::physics::PhysicsSubsystem>();
    context.AddSubsystem<engine::navigation::NavigationSubsystem>();
    if (auto* network = context.AddSubsystem<engine::net::NetworkSubsystem>())
        network->SetEndpointSource([this](const engine::net::NetworkSubsystem::Visitor& visit) {
            ForEachInstance([&](GameInstance& instance) {
                if (engine::net::NetworkManager* endpoint = instance.NetEndpoint())
                    visit(*endpoint);
            });
        });
    m_audio = context.AddSubsystem<engine::audio::AudioSubsystem>(m_audioSettings);
    foundation::shell::IShell* shell = host.Shell();
    m_input = context.AddSubsystem<input::InputSubsystem>(shell ? shell->Input() : nullptr);
    if (m_input)
        m_instance.SetInputSource(&m_input->ShellSource());
    m_ui = context.AddSubsystem<engine::ui::UISubsystem>(context.Allocator(), *m_dataFiles);
    m_scripts = context.AddSubsystem<engine::script::ScriptSubsystem>();
    if (m_scripts)
        m_scripts->ConfigureRunHost(m_instance.RunHost());

    InstallInstanceLoadFacade(m_instance, host);
    engine::composition::RegisterAllScriptFacades();
    foundation::script::RegisterAngelScriptBackend();
    foundation::script::RegisterLuauScriptBackend();
    // The resolver factory is set before ApplyNetworkStartup, so a connection opened there already
    // has a way to turn a prefab id into an entity.
    m_instance.Network().SetSpawnResolverFactory([this] { return MakeSpawnResolver(); });
    ApplyNetworkStartup(m_instance);

    if (m_scripts)
    {
        // The members are read when a script context is configured, not here: Resources() may
        // still be null now and answer a manager later. An absent subsystem is simply not exposed.
        m_scripts->SetContextConfigurator([this](foundation::script::IScriptContext& scriptContext) {
            if (m_input)
                m_input->ExposeToScript(scriptContext);
            if (m_audio)
                m_audio->ExposeToScript(scriptContext, Resources());
            if (m_render)
                m_render->ExposeToScript(scriptContext);
            scriptContext.SetService(u8"ui.screen.runtime", &m_screenBinding);
        });
        m_scripts->SetResourceManager([this] { return Resources(); });
    }
    // The bridge needs both ends. OnShutdown takes it out again before the instances are torn
    // down.
    if (m_physics && m_scripts)
        m_contactBridge.Install(*m_physics, *m_scripts);
    if (m_ui)
    {
        m_screenBinding.shared = &m_ui->Screens();
        m_screenBinding.stackFor = [this](const void* runKey) -> foundation::ui::gamekit::ScreenStack* {
            return m_ui ? m_ui->ScreensFor(runKey) : nullptr;
        };
        // Builds a screen from a document id. The view is null for the nil id, without a UI or
        // resource manager, when the bind fails, and when the product is not a UIDocument. The
        // local handle keeps its reference until the view has been made from the document.
        m_screenBinding.instantiateDocument =
            [this](const core::Guid& guid) -> core::RefPtr<foundation::ui::View> {
            foundation::resource::ResourceManager* resources = Resources();
            if (!m_ui || !resources || guid == core::Guid())
                return core::RefPtr<foundation::ui::View>();
            const core::RefPtr<foundation::resource::ResourceHandle> handle =
                resources->Bind(foundation::ui::UIDocument::StaticType(), guid);
            // A product of a type derived from the document's is a document too.
            const auto* document = handle ? core::Cast<foundation::ui::UIDocument>(handle->Get()) : nullptr;
            if (!document)
                return core::RefPtr<foundation::ui::View>();
            return m_ui->InstantiateScreenOverlay(*document);
        };
    }
}

void DefaultApplication::OnStartup(fr::IApplicationHost& host)
{
    engine::composition::RegisterAllResourceTypes();
    engine::ui::RegisterUIComponentReflection();
    if (rhi::Device* device = RawDevice(host); device && m_ui)
        m_ui->EnsureRenderReady(*device, static_cast<int32_t>(host.Graphics()->FramesInFlight()));
    // An attached manager takes precedence, and without a content database there is nothing to
    // build one on. In that last case Resources() stays null and the factory registration below is
    // skipped.
    if (!m_attachedResources && m_content)
    {
        // Emptied first, so that a manager left from an earlier start is gone before its successor
        // is made.
        m_ownedResources = core::UniquePtr<foundation::resource::ResourceManager>();
        core::IAllocator& allocator = core::DefaultAllocator();
        auto* manager = allocator.New<foundation::resource::ResourceManager>(
            allocator, *m_content, foundation::core::HasGlobalJobSystem() ? foundation::core::GlobalJobs() : nullptr);
        m_ownedResources = core::UniquePtr<foundation::resource::ResourceManager>(manager, &allocator);
    }
    // Scenes that became ready earlier were given whatever Resources() answered then. Now that the
    // manager is settled, their spawners are set again.
    PointSpawnersAtContent();
    if (m_ui)
        m_ui->SetResourceManager(Resources());
    if (foundation::resource::ResourceManager* resources = Resources())
        RegisterStandardFactories(*resources, host);
}

// Makes the domains' factories and registers them with the given manager, which is the current one
// in OnStartup and the new one in AttachResourceManager. The service table carries the device and
// the shader system only when they exist. m_factories keeps the factories, so it must not be
// cleared while a manager still uses them.
void DefaultApplication::RegisterStandardFactories(foundation::resource::ResourceManager& manager,
                                                   fr::IApplicationHost& host)
{
    foundation::resource::ResourceServiceTable services;
    if (rhi::Device* device = RawDevice(host))
        services.Add(device);
    if (m_render)
        services.Add(m_render->Shaders());
    engine::composition::FullComposition().CreateFactories(m_factories, host.Ctx().Allocator(), services);
    m_factories.Register(manager);
}

// The UI is given Resources() and not the argument, so passing null falls back to the owned
// manager. Factories are not registered here; AttachResourceManager does both.
void DefaultApplication::SetResourceManager(foundation::resource::ResourceManager* manager)
{
    m_attachedResources = manager;
    if (m_ui)
        m_ui->SetResourceManager(Resources());
}

void DefaultApplication::AttachResourceManager(foundation::resource::ResourceManager* manager,
                                               fr::IApplicationHost& host)
{
    SetResourceManager(manager);
    if (manager)
        RegisterStandardFactories(*manager, host);
}

// Runs for new scenes as an observer call, and again from PointSpawnersAtContent for scenes
// already there. A scene without a spawn system is left alone.
void DefaultApplication::OnSystemsReady(fs::Scene& scene)
{
    if (auto* spawner = scene.GetSystem<fs::PrefabSpawnSystem>())
        spawner->SetSource(m_content, Resources());
}

// The activation policy given to each instance: the scene is started before its simulation is
// switched on. Null is ignored.
void DefaultApplication::ApplyLoadedSceneActivation(fs::Scene* scene)
{
    if (!scene)
        return;
    scene->Start();
    scene->SetSimulationEnabled(true);
}

void DefaultApplication::SetContentDatabase(foundation::content::IContentDatabase* content)
{
    m_content = content;
    PointSpawnersAtContent();
}

// Visits the built-in instance first, then those in m_instances. The loop runs over the array
// itself, so a visitor must not create or release instances.
template <typename Visit>
void DefaultApplication::ForEachInstance(Visit&& visit)
{
    visit(m_instance);
    for (core::UniquePtr<GameInstance>& instance : m_instances)
        visit(*instance);
}

void DefaultApplication::PointSpawnersAtContent()
{
    ForEachInstance([this](GameInstance& instance) {
        instance.Scenes().ForEachScene([this](fs::Scene& scene) { OnSystemsReady(scene); });
    });
}

// An attached manager hides the owned one. With neither the answer is null, so callers have to
// test it.
foundation::resource::ResourceManager* DefaultApplication::Resources() const noexcept
{
    return m_attachedResources ? m_attachedResources : m_ownedResources.Get();
}

// Fills in the calls that scripts make on their game instance. The lambdas hold raw pointers to
// the instance, the host and this application, so none of these may go away while the binding can
// still be called.
void DefaultApplication::InstallInstanceLoadFacade(GameInstance& instance, fr::IApplicationHost& host)
{
    instance.SetSceneActivationPolicy([this](fs::Scene* scene) { ApplyLoadedSceneActivation(scene); });
    RunScriptBinding& binding = instance.RunBinding();
    GameInstance* game = &instance;
    fr::IApplicationHost* owner = &host;
    // The opener reads from the database the load started with, even if another one is set later.
    auto openerFor = [](foundation::content::IContentDatabase* content) -> PrefabStreamOpener {
        return [content](const core::Guid& guid) -> core::UniquePtr<core::IStream> {
            foundation::content::Instance* asset = content->GetInstance(guid);
            return asset ? asset->ReadData(u8"scene") : core::UniquePtr<core::IStream>();
        };
    };
    // Answers 0 when the content database, the resource manager or the asset is missing. Otherwise
    // the id comes from TrackScriptLoad, and the three calls below take it to report on that load.
    binding.loadSceneAsync = [this, game, openerFor](const core::Guid& guid) -> int32_t {
        foundation::resource::ResourceManager* resources = Resources();
        foundation::content::Instance* asset = m_content && resources ? m_content->GetInstance(guid) : nullptr;
        if (!asset)
            return 0;
        return game->TrackScriptLoad(game->LoadSceneAsync(*asset, *resources, openerFor(m_content)));
    };
    binding.loadProgress = [game](int32_t id) { return static_cast<double>(game->ScriptLoadProgress(id)); };
    binding.loadComplete = [game](int32_t id) { return game->ScriptLoadComplete(id); };
    binding.loadFailed = [game](int32_t id) { return game->ScriptLoadFailed(id); };
    // Here the loaded scene is in hand when the call ends, so it is passed to AdoptLoadedScene at
    // once and the script gets true or false instead of an id to follow.
    binding.loadScene = [this, game, openerFor](const core::Guid& guid) {
        foundation::resource::ResourceManager* resources = Resources();
        foundation::content::Instance* asset = m_content && resources ? m_content->GetInstance(guid) : nullptr;
        if (!asset)
            return false;
        fs::Scene* loaded = game->LoadScene(*asset, *resources, openerFor(m_content));
        if (!loaded)
            return false;
        game->AdoptLoadedScene(loaded);
        return true;
    };
    binding.sceneReady = [game] { return game->SceneReady(); };
    binding.currentScene = [game] { return game->GetScene(); };
    binding.requestExit = [owner](int32_t code) { owner->RequestExit(code); };
    // A negative scale is raised to 0, so a script can stop time but not run it backwards: -0.5 is
    // set as 0.
    binding.setTimeScale = [game](float scale) { game->Scenes().SetTimeScale(scale < 0.0f ? 0.0f : scale); };
    binding.timeScale = [game] { return game->Scenes().TimeScale(); };
}

fs::EntityHandle ResolveNetworkPrefab(foundation::content::IContentDatabase* database,
                                      foundation::resource::ResourceManager* resources, fs::Scene& scene,
                                      const core::Guid& guid)
{
    return fs::PrefabSpawnSystem::SpawnInto(scene, database, resources, guid, fs::EntityHandle());
}

// Content and resources are read at each spawn, so a resolver made early still uses a database set
// later. The network id plays no part in finding the prefab.
foundation::net::SpawnHandler DefaultApplication::MakeSpawnResolver()
{
    return [this](fs::Scene& scene, const core::Guid& guid, foundation::net::NetworkId) {
        return ResolveNetworkPrefab(m_content, Resources(), scene, guid);
    };
}

// Mode 2 connects to the remote host and port, mode 1 starts a server on the local port, and with
// other values nothing is started. Configure calls this for the built-in instance; CreateInstance
// does not.
void DefaultApplication::ApplyNetworkStartup(GameInstance& instance)
{
    const foundation::net::NetworkStartup& startup = m_networkStartup;
    if (startup.mode == 2)
        instance.Connect(core::StringView(startup.host.Data(), startup.host.Size()), startup.remotePort);
    else if (startup.mode == 1)
        instance.StartServer(startup.localPort, startup.dedicated);
}

// Works only after Configure has added both the scene and script subsystems; before that the
// answer is null. The application owns the new instance, and the returned pointer is good until
// ReleaseInstance or the end of the application.
GameInstance* DefaultApplication::CreateInstance(bool headless)
{
    if (!m_scene || !m_scripts || !m_host)
        return nullptr;
    core::IAllocator& allocator = core::DefaultAllocator();
    GameInstance* instance = allocator.New<GameInstance>();
    if (!instance)
        return nullptr;
    m_instances.PushBack(core::UniquePtr<GameInstance>(instance, &allocator));
    instance->SetHeadless(headless);
    m_scene->RegisterManager(&instance->Scenes());
    m_scripts->ConfigureRunHost(instance->RunHost());
    InstallInstanceLoadFacade(*instance, *m_host);
    instance->Network().SetSpawnResolverFactory([this] { return MakeSpawnResolver(); });
    // GameInputSource answers the fitted source while a render resolution is set, so an instance
    // created late maps its input as the earlier ones do.
    if (m_input)
        instance->SetInputSource(GameInputSource());
    return instance;
}

// Null and the built-in instance are refused. The argument is only compared until it is found in
// m_instances, so an unknown pointer is never followed.
void DefaultApplication::ReleaseInstance(GameInstance* instance)
{
    if (!instance || instance == &m_instance)
        return;
    for (uint64_t i = 0; i < m_instances.Size(); ++i)
    {
        if (m_instances[i].Get() != instance)
            continue;
        // The manager belongs to the instance, so the scene subsystem has to let go of it before
        // RemoveAt destroys the instance.
        if (m_scene)
            m_scene->UnregisterManager(&instance->Scenes());
        // Through the instance, so nothing it holds (the replicated scene) outlives the scenes.
        instance->ClearScenes();
        instance->RunHost().Teardown();
        // Audio and UI find what belongs to this run by the instance's address, so they are told
        // while the instance still exists.
        if (m_audio)
            m_audio->EndRun(instance, 0.1f);
        if (m_ui)
            m_ui->EndRunScreens(instance);
        // Removing the entry destroys the instance, so it comes after everything that uses it. The
        // loop ends here, as the positions behind it have changed.
        m_instances.RemoveAt(i);
        return;
    }
}

// Completes a recorded screenshot, advances the clock, pumps resources and loads, drives the
// instances and then reads the debug keys. The keys come last because a missing keyboard returns
// from the whole function.
void DefaultApplication::OnUpdate(fr::IApplicationHost& host, float dt)
{
    if (m_capture.Recorded())
    {
        // Starts as a failure, so that a shot that cannot be completed for want of a device leads
        // to exit code 1 and not 0.
        core::ErrorCode written = core::ErrorCode::Unknown;
        if (rhi::Device* device = RawDevice(host))
        {
            // The copy was recorded into an earlier frame's commands. The device has to finish
            // them before Complete reads the pixels.
            device->WaitIdle();
            foundation::image::Image image;
            written = m_capture.Complete(*device, host.Ctx().Allocator(), image);
        }
        // Only the last shot sets m_exitAfterShots; a shot that could not be written is a failure.
        if (m_exitAfterShots && !m_capture.Armed())
            host.RequestExit(written == core::ErrorCode::Ok ? 0 : 1);
    }

    m_elapsed += dt;
    if (m_render)
        m_render->SetTime(m_elapsed);
    // Requested once: a code another part of the frame asks for later keeps its place.
    if (m_exitAfterSeconds > 0.0f && m_elapsed >= m_exitAfterSeconds && !m_exitAfterRequested)
    {
        m_exitAfterRequested = true;
        host.RequestExit(0);
    }

    // Only the owned manager is pumped here, even while an attached one hides it in Resources().
    if (m_ownedResources)
        m_ownedResources->Pump(0.002);

    // Read once, so that each instance sees the same scale in this frame even if a script changes
    // it on the way.
    const float timeScale = host.Ctx().TimeScale();
    ForEachInstance([&](GameInstance& instance) {
        // One instance goes through all five steps before the next begins. Its input is driven
        // ahead of the script tick, and run events are drained after it, so those raised during
        // the tick need not wait for the next frame.
        instance.PumpScriptLoads();
        instance.DriveInput(dt, timeScale);
        instance.DriveRunHost(dt);
        instance.TickScript(dt, timeScale);
        instance.DrainRunEvents();
    });

    foundation::shell::IShell* shell = host.Shell();
    foundation::shell::IInputManager* input = shell ? shell->Input() : nullptr;
    foundation::shell::IKeyboard* keyboard = input ? input->Keyboard() : nullptr;
    if (!keyboard)
        return;
    // This only queues the shot: FinishFrame records the copy, and a later OnUpdate completes it.
    // The tick count in the name keeps successive shots apart.
    if (keyboard->IsKeyPressed(foundation::shell::KeyCode::F11))
        m_capture.Request(core::Format(u8"screenshot_{}.png", foundation::core::sys::GetTicks()));
    if (keyboard->IsKeyPressed(foundation::shell::KeyCode::P))
    {
        const core::String report = foundation::profiler::Profiler::Get().BuildReport();
        foundation::core::sys::ConsoleWrite(report.Data(), report.Size());
        if (engine::render::RenderSubsystem* render = host.Ctx().GetSubsystem<engine::render::RenderSubsystem>())
        {
            core::String gpu;
            render->BuildGpuProfileReport(gpu);
            foundation::core::sys::ConsoleWrite(gpu.Data(), gpu.Size());
        }
    }
}

void DefaultApplication::OnRenderWindow(fr::IApplicationHost& host, graphics::FrameContext& frame)
{
    // Drawing comes first, so that a recorded shot holds the finished picture. FinishFrame runs
    // even when RenderFrame only cleared the window, which keeps the frame count going.
    RenderFrame(host, frame);
    FinishFrame(host, frame);
}

void DefaultApplication::RenderFrame(fr::IApplicationHost& host, graphics::FrameContext& frame)
{
    fr::Context& context = host.Ctx();
    engine::render::RenderSubsystem* render = context.GetSubsystem<engine::render::RenderSubsystem>();
    engine::scene::SceneSubsystem* scenes = context.GetSubsystem<engine::scene::SceneSubsystem>();
    // If one of these is missing no scene can be drawn, and the window gets the plain clear colour
    // instead.
    if (!render || !scenes || !render->IsReady() || !frame.encoder || !frame.backbufferView || !frame.window)
    {
        frame.Clear(kClear[0], kClear[1], kClear[2], kClear[3]);
        return;
    }
    rhi::SwapChain* swap = frame.window->Swap();
    const rhi::TextureFormat format = swap ? swap->Format() : rhi::TextureFormat::Undefined;
    // Done before BeginRendering, so the canvas textures are up to date when the scenes are drawn.
    if (m_ui)
        m_ui->RenderCanvasTextures(*frame.encoder, static_cast<int32_t>(frame.frameIndex));
    // The window knows which frames in flight are done: targets an earlier frame of the other
    // slot used are taken again once its frame is, rather than made anew for each slot.
    foundation::rendergraph::RenderGraph* graph = render->Graph();
    // The lambda captures nothing and gets the window back through the void pointer. The probe is
    // taken off again at the end of this function, so the graph never asks it about the window of
    // a past frame.
    if (graph)
        graph->SetSlotFinishedProbe(
            [](void* window, int slot) { return static_cast<graphics::RenderWindow*>(window)->SlotFinished(uint32_t(slot)); },
            frame.window);
    render->BeginRendering(*frame.encoder, frame.frameIndex);
    engine::render::ViewportRect viewport;
    engine::render::SceneSize sceneSize;
    // Fits the chosen resolution into the window. With a 1920 by 1080 window and a resolution of
    // 1280 by 720, the destination is 1920 by 1080 and the content size 1280 by 720; the fit mode
    // decides the viewport. Without a chosen resolution, viewport and sceneSize keep their
    // defaults.
    if (HasRenderResolution())
    {
        core::ContentFit fit;
        fit.destination = core::Rectangle{0.0f, 0.0f, static_cast<float>(frame.width), static_cast<float>(frame.height)};
        fit.contentSize = core::Float2{static_cast<float>(m_renderWidth), static_cast<float>(m_renderHeight)};
        fit.mode = m_fitMode;
        // Input is mapped through the same fit that places the picture. It is renewed each frame
        // because the window may have changed size.
        if (m_fittedInput)
            m_fittedInput->fit = fit;
        const Viewport v = ViewportOf(fit);
        viewport = engine::render::ViewportRect{v.x, v.y, v.width, v.height};
        sceneSize = engine::render::SceneSize::FromFit(fit);
    }
    const engine::render::TargetState target;
    uint32_t views = 0;
    ForEachInstance([&](GameInstance& instance) {
        if (instance.IsHeadless())
            return;
        // Each active scene is drawn into the same back buffer. The count tells afterwards whether
        // anything was drawn; headless instances add nothing to it.
        for (fs::Scene* scene : instance.Scenes().ActiveScenes())
        {
            render->RenderScene(*scene, frame.backbufferView, format, frame.width, frame.height, viewport, nullptr,
                                target, nullptr, nullptr, nullptr, sceneSize);
            ++views;
        }
    });
    render->EndRendering();
    // A frame without any scene view would show the undefined contents of a fresh back buffer.
    if (views == 0)
        frame.Clear(kClear[0], kClear[1], kClear[2], kClear[3]);
    // Overlays come after the possible clear, which would otherwise wipe them out. They are drawn
    // even when there was no scene view.
    render->RenderOverlays(*frame.encoder, frame.backbufferView, format, frame.width, frame.height, frame.frameIndex);
    if (graph)
        graph->SetSlotFinishedProbe(nullptr, nullptr);
}

void DefaultApplication::FinishFrame(fr::IApplicationHost& host, graphics::FrameContext& frame)
{
    ++m_frameCount;
    const ScreenshotOptions& options = m_screenshotOptions;
    // The first shot waits until Due agrees; the others follow on consecutive frames. With a count
    // of 3 and Due first true in frame 10, shots are requested in frames 10, 11 and 12. Only the
    // third makes m_shotsTaken equal the count, so only then can m_exitAfterShots become true.
    if (options.Requested() && m_shotsTaken < options.count &&
        (m_shotsTaken > 0 || options.Due(m_frameCount, m_elapsed)))
    {
        const core::String path = options.PathFor(m_shotsTaken);
        m_capture.Request(core::StringView(path.Data(), path.Size()));
        ++m_shotsTaken;
        m_exitAfterShots = m_shotsTaken == options.count && options.exitAfter;
    }
    rhi::Device* device = RawDevice(host);
    // A frame without a device, encoder or window records nothing, and the request stays queued
    // for a later one.
    if (!m_capture.Armed() || !device || !frame.encoder || !frame.window)
        return;
    if (m_capture.Recorded())
        return; // the queued shot is taken once the previous copy has been written
    rhi::SwapChain* swap = frame.window->Swap();
    const rhi::TextureFormat format = swap ? swap->Format() : rhi::TextureFormat::Undefined;
    // The last shot is the only one queued once every requested shot has been queued.
    const bool last = m_exitAfterShots && m_shotsTaken == options.count;
    const bool recorded = m_capture.Record(*device, *frame.encoder, frame.backbuffer, format, frame.width, frame.height,
                                           rhi::ResourceState::RenderTarget, 0, 0);
    // OnUpdate asks for the exit only after a recorded shot. If the last one fails here and
    // nothing is left in the queue, that moment never comes, so the exit is requested now, with
    // code 1.
    if (!recorded && last && !m_capture.Armed())
        host.RequestExit(1);
}

// Both sides must be non-zero to switch fitting on: 1280 by 0 is stored as 0 by 0 and switches it
// off. The UI is told in either case, while the input part is skipped without an input subsystem.
void DefaultApplication::SetRenderResolution(uint32_t width, uint32_t height, core::FitMode mode)
{
    const bool on = width != 0 && height != 0;
    m_renderWidth = on ? width : 0;
    m_renderHeight = on ? height : 0;
    m_fitMode = mode;
    if (m_ui)
        m_ui->SetScreenResolution(m_renderWidth, m_renderHeight, mode);
    if (!m_input)
        return;
    if (on)
    {
        // An existing source is reused and only its fit rewritten, because the input subsystem and
        // the instances hold its raw address.
        if (!m_fittedInput)
        {
            core::IAllocator& allocator = core::DefaultAllocator();
            m_fittedInput = core::UniquePtr<input::FittedInputSource>(
                allocator.New<input::FittedInputSource>(m_input->ShellSource()), &allocator);
        }
        if (!m_fittedInput)
            return;
        m_fittedInput->fit.destination = core::Rectangle{0.0f, 0.0f, 1.0f, 1.0f};
        m_fittedInput->fit.contentSize = core::Float2{static_cast<float>(width), static_cast<float>(height)};
        m_fittedInput->fit.mode = mode;
        m_input->SetSourceProvider(m_fittedInput.Get(), nullptr);
        ForEachInstance([this](GameInstance& instance) { instance.SetInputSource(m_fittedInput.Get()); });
        return;
    }
    // The input subsystem and the instances are turned away from the fitted source before the last
    // line destroys it; in another order they would hold a dangling pointer.
    if (m_fittedInput)
        m_input->ClearSourceProviderIf(m_fittedInput.Get());
    ForEachInstance([this](GameInstance& instance) { instance.SetInputSource(&m_input->ShellSource()); });
    m_fittedInput = core::UniquePtr<input::FittedInputSource>();
}

// The source that a new instance should read: the fitted one while it exists, otherwise the
// shell's, and null without an input subsystem.
foundation::input::IInputSourceProvider* DefaultApplication::GameInputSource() noexcept
{
    if (!m_input)
        return nullptr;
    if (m_fittedInput)
        return m_fittedInput.Get();
    return &m_input->ShellSource();
}

void DefaultApplication::OnShutdown(fr::IApplicationHost& host)
{
    // The installed source captures this application and walks its instances, so it is replaced
    // with an empty one before they are torn down.
    if (auto* network = host.Ctx().GetSubsystem<engine::net::NetworkSubsystem>())
        network->SetEndpointSource(engine::net::NetworkSubsystem::EndpointSource());
    m_contactBridge.Uninstall();
    if (m_scene)
        m_scene->UnregisterObserver(this);
    // Networking stops while the scenes still exist, and the run host is torn down after they are
    // cleared, as in ReleaseInstance.
    ForEachInstance([](GameInstance& instance) {
        instance.StopNetworking();
        instance.ClearScenes();
        instance.RunHost().Teardown();
    });
    // The capture's GPU resources can be released only through the device, so this happens while
    // the host still has one.
    if (rhi::Device* device = RawDevice(host))
        m_capture.Release(*device);
    // The owned manager goes before the factories registered with it, so it never refers to a
    // factory that is gone. An attached manager is only forgotten, since the application does not
    // own it.
    m_ownedResources = core::UniquePtr<foundation::resource::ResourceManager>();
    m_attachedResources = nullptr;
    m_factories.Clear();
}

} // namespace engine::runtime
