// PlayerApplication: the launch (startup scene, input map, multisampling, bus layout, user audio
// settings, UI fonts and theme, render resolution, game script), the boot that loads the startup scene
// behind the loading screen, and the activation policy that gives a scene without a camera the default
// one.
#include "Engine/Player/PlayerApplication.h"

#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Text/Escape.h"
#include "Engine/Audio/AudioSubsystem.h"
#include "Engine/Audio/AudioUserSettings.h"
#include "Engine/Input/InputSubsystem.h"
#include "Engine/Project/UserFiles.h"
#include "Engine/Player/PlayerUserSettings.h"
#include "Engine/Render/Camera.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Ui/UISubsystem.h"
#include "Foundation/AudioResource/AudioBusLayoutResource.h"
#include "Foundation/FontsResource/Font.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Foundation/InputResource/InputMapResource.h"
#include "Foundation/Resource/ResourceManager.h"
#include "Foundation/ScriptResource/ScriptClass.h"
#include "Foundation/Settings/Settings.h"
#include "Foundation/UiCore/Controls/Slider.h"
#include "Foundation/UiCore/View.h"
#include "Foundation/UiResource/UIResource.h"
#include "Foundation/Vfs/IFileSystem.h"

#include <algorithm>
#include <cmath>

namespace engine::player {

namespace core = foundation::core;
namespace content = foundation::content;
using core::LogLevel;
using core::Logf;
using core::StringView;

namespace {

// An all-zero id is how the settings say "not set", so callers test this before they bind and can
// tell an option left out from one that does not resolve.
bool IsSet(const core::Guid& id) { return !(id == core::Guid()); }

// The bound object when it is of type T or derives from it; null for anything else.
template <typename T>
T* BindAs(foundation::resource::ResourceManager& resources, const core::Guid& id,
          core::RefPtr<foundation::resource::ResourceHandle>& handle)
{
    // The result is a raw pointer that adds no reference. The handle goes out through the
    // parameter, so how long it is held is the caller's choice.
    handle = resources.Bind(T::StaticType(), id);
    core::Object* object = handle ? handle->Get() : nullptr;
    // An id from the settings may name an asset of another type. The type test turns that into
    // null, which callers treat like an id that resolves to nothing, and it has to come before the
    // static_cast.
    return object && core::IsSameOrDerived(object->GetType(), T::StaticType()) ? static_cast<T*>(object) : nullptr;
}

} // namespace

// Tries the command line's scene, then the manifest's scene id, then its scene path. Null has two
// meanings: with `failed` set the override was wrong and the launch must stop, without it there is
// no startup scene and the launch goes on.
content::Instance* PlayerApplication::FindStartupScene(bool& failed) const
{
    failed = false;
    content::ContentDatabase& database = *m_activeContent;
    if (!m_sceneOverride.IsEmpty())
    {
        // The path check comes first, so a path that could leave the content root is never handed
        // to the database.
        content::Instance* found = foundation::vfs::IsSafeVirtualPath(m_sceneOverride.GetView())
                                       ? database.GetInstance(m_sceneOverride.GetView())
                                       : nullptr;
        if (!found)
        {
            Logf(LogLevel::Error, u8"Player", u8"--scene '{}' did not resolve", core::EscapeForLog(m_sceneOverride.GetView()));
            // An override has no fallback to the manifest's scene: whoever names a scene gets that
            // one or an error, not a different scene.
            failed = true;
        }
        return found;
    }
    if (IsSet(m_settings.defaultSceneId))
    {
        // An id that no longer resolves only warns, and the path below gets its turn.
        if (content::Instance* found = database.GetInstance(m_settings.defaultSceneId))
            return found;
        Logf(LogLevel::Warning, u8"Player", u8"default scene id {} did not resolve", m_settings.defaultSceneId);
    }
    const StringView path = m_settings.defaultScene.GetView();
    // An empty path is a valid setup in which the game script owns the boot, so it gives no
    // warning.
    if (path.Size() == 0)
        return nullptr;
    // A manifest is outside input: a path that could leave the content root names nothing.
    if (content::Instance* found = foundation::vfs::IsSafeVirtualPath(path) ? database.GetInstance(path) : nullptr)
        return found;
    Logf(LogLevel::Warning, u8"Player", u8"default scene '{}' did not resolve", core::EscapeForLog(path));
    return nullptr;
}

// Checks that drawing is possible, settles the startup scene, applies the project's settings,
// starts the game script, and only then begins the asynchronous load. It returns while the load
// still runs; OnUpdate carries the boot on through DriveBoot.
void PlayerApplication::OnLaunch(fr::IApplicationHost& host)
{
    // A WebGPU device takes no shader from the Vulkan pack: without its own pack and without the
    // run-time compiler nothing can be drawn, so the player ends as it does for a device that
    // cannot start.
    auto* render = host.Ctx().GetSubsystem<engine::render::RenderSubsystem>();
    if (render && render->Device().api == foundation::rhi::GraphicsApi::WebGpu && !render->Shaders())
    {
        Logf(LogLevel::Error, u8"Player", u8"WebGPU cannot draw without the run-time shader compiler "
             u8"(libshadercompiler.so beside the player or in the install prefix's lib folder)");
        host.RequestExit(1);
        return;
    }
    if (!m_activeContent || !host.Ctx().GetSubsystem<engine::scene::SceneSubsystem>())
        return;
    bool failed = false;
    // Resolved before anything is applied, so a wrong override ends the launch before a setting
    // changes or the script starts.
    content::Instance* startup = FindStartupScene(failed);
    if (failed)
    {
        host.RequestExit(1);
        return;
    }

    BindDefaultInputMap();
    RequestMsaa(host);
    ApplyDefaultBusLayout();
    // Comes after the project's bus layout, so that where both set a value the user's choice is
    // the one that stands.
    ApplyUserAudioSettings(host);
    BindUiFontsAndTheme();
    SetRenderResolution(m_settings.renderWidth, m_settings.renderHeight, m_settings.renderFit);
    // Runs before the scene branch because the script is also needed when there is no startup
    // scene.
    LoadAndStartGameScript();

    if (!startup)
    {
        Logf(LogLevel::Info, u8"Player", u8"no startup scene - the game script owns boot");
        // m_booting is left alone here, so OnUpdate has no load to drive.
        m_launched = true;
        return;
    }
    // Kept in a member because DriveBoot names the scene in its messages frames later, after this
    // call has returned.
    m_startupScenePath = startup->Path();
    // The loading screen goes up before the load is requested, so each failure below has to take
    // it down again before it leaves.
    m_splash = PushSplash();
    foundation::resource::ResourceManager* resources = Resources();
    if (!resources)
    {
        PopSplash();
        Logf(LogLevel::Error, u8"Player", u8"scene '{}' failed to load", core::EscapeForLog(m_startupScenePath.GetView()));
        host.RequestExit(1);
        return;
    }
    // Finds a prefab's stream by asset id. It reads m_activeContent at each call rather than
    // capturing the database, and answers an unknown id with an empty pointer. It captures `this`,
    // so it must not be called after the application is gone.
    engine::runtime::PrefabStreamOpener opener = [this](const core::Guid& id) -> core::UniquePtr<core::IStream> {
        content::Instance* asset = m_activeContent ? m_activeContent->GetInstance(id) : nullptr;
        return asset ? asset->ReadData(u8"scene") : core::UniquePtr<core::IStream>();
    };
    m_load = Instance().LoadSceneAsync(*startup, *resources, opener);
    // A load that fails at once is ended here, before m_booting is set, so DriveBoot never sees
    // it.
    if (m_load.Failed())
    {
        PopSplash();
        Logf(LogLevel::Error, u8"Player", u8"scene '{}' failed to load", core::EscapeForLog(m_startupScenePath.GetView()));
        host.RequestExit(1);
        return;
    }
    m_booting = true;
    m_launched = true;
    // Besides drawing an empty bar this resets m_bootProgress, the value from which the first
    // NextLoadingProgress continues.
    DriveSplash(0.0f);
}

void PlayerApplication::OnUpdate(fr::IApplicationHost& host, float dt)
{
    // The base class updates first, then the boot takes its step, so a scene activated in this
    // call gets its first base update in the next frame.
    DefaultApplication::OnUpdate(host, dt);
    if (m_booting)
        DriveBoot(host, dt);
    // Time spent loading counts too, since the sum starts with the first update. With a limit of 2
    // seconds and updates of 0.5 the exit is requested in the fourth. Zero or a negative limit
    // turns this off.
    if (m_exitAfterSeconds > 0.0f)
    {
        m_exitElapsed += dt;
        if (m_exitElapsed >= m_exitAfterSeconds)
            host.RequestExit(0);
    }
}

// Gives the bar's next value from the value shown, the load's own measure and the frame time. The
// bar creeps towards kLoadingHold even while the measure stands still. Example: shown 0, measured
// half of the hold, dt equal to kLoadingCreepSeconds: the floor is 0.5 of the hold, the creep adds
// 0.5 x (1 - 1/e), about 0.316, and the result is about 0.816 of the hold.
float PlayerApplication::NextLoadingProgress(float shown, float measured, float dt) noexcept
{
    // std::clamp hands a NaN straight through, and one such value would stay in m_bootProgress for
    // the rest of the boot; hence the finite tests.
    const float clampedShown = std::isfinite(shown) ? std::clamp(shown, 0.0f, kLoadingHold) : 0.0f;
    const float clampedMeasured = std::isfinite(measured) ? std::clamp(measured, 0.0f, kLoadingHold) : 0.0f;
    // A zero, negative or non-finite frame time gives no creep, so the result is just the floor.
    const float step = std::isfinite(dt) && dt > 0.0f ? dt : 0.0f;
    // Taking the larger of the two keeps the bar from moving backwards when the measure lags
    // behind what is already shown.
    const float floor = std::max(clampedShown, clampedMeasured);
    // The remaining gap shrinks by exp(-step / kLoadingCreepSeconds). Two half steps therefore
    // cover as much as one whole step, and the speed does not depend on the frame rate while the
    // measure is unchanged.
    const float creep = (kLoadingHold - floor) * (1.0f - std::exp(-step / kLoadingCreepSeconds));
    return std::min(floor + creep, kLoadingHold);
}

// One boot step per update: until the load is complete it only moves the bar, and then a single
// call activates the scene, removes the loading screen and starts the scene.
void PlayerApplication::DriveBoot(fr::IApplicationHost& host, float dt)
{
    if (!m_load.IsComplete())
    {
        DriveSplash(NextLoadingProgress(m_bootProgress, m_load.Progress(), dt));
        return;
    }
    // Cleared before the activation, so the load is activated once, whether that succeeds or
    // fails.
    m_booting = false;
    fs::Scene* scene = Instance().ActivateLoadedScene(m_load);
    // Full only now that the scene runs (or has failed to), for the one frame the bar still shows.
    DriveSplash(1.0f);
    PopSplash();
    const core::String shown = core::EscapeForLog(m_startupScenePath.GetView());
    if (!scene)
    {
        Logf(LogLevel::Error, u8"Player", u8"scene '{}' failed to activate", shown);
        // OnLaunch set this when the load began; a boot that ends without a scene takes it back.
        m_launched = false;
        host.RequestExit(1);
        return;
    }
    m_runningScene = scene;
    // The camera goes in before Start, so whatever runs at the scene's start already finds one.
    // Simulation is switched on after Start, and the instance receives the scene last.
    EnsureCameraOn(scene);
    scene->Start();
    scene->SetSimulationEnabled(true);
    Instance().SetScene(scene);
    Logf(LogLevel::Info, u8"Player", u8"running scene '{}'", shown);
}

core::RefPtr<foundation::ui::UIDocument> PlayerApplication::DefaultSplashDocument()
{
    auto document = core::MakeRef<foundation::ui::UIDocument>(core::DefaultAllocator());
    // A centred column over the whole window: the bar spans the column up to its cap, so nothing
    // reaches past the edge of a window from 320 x 240 up.
    document->markup = core::String(
        u8"<FlexLayout direction=\"vertical\" justify=\"center\" align=\"center\" gap=\"8\" width=\"match\" "
        u8"height=\"match\" padding=\"16\"><Label id=\"status\" text=\"Loading...\"/><ProgressBar id=\"progress\" "
        u8"width=\"match\" max-width=\"320\"/></FlexLayout>");
    return document;
}

// Shows the project's own loading document when it binds, otherwise the default one, and returns
// the view to remove later. Without a UI the result is empty, which PopSplash and
// DriveLoadingProgress both accept.
core::RefPtr<foundation::ui::View> PlayerApplication::PushSplash()
{
    engine::ui::UISubsystem* ui = UI();
    if (!ui)
        return {};
    foundation::resource::ResourceManager* resources = Resources();
    if (IsSet(m_settings.loadingDocumentId) && resources)
    {
        core::RefPtr<foundation::resource::ResourceHandle> handle;
        if (auto* document = BindAs<foundation::ui::UIDocument>(*resources, m_settings.loadingDocumentId, handle))
            return ui->PushScreenOverlay(*document);
    }
    return ui->PushScreenOverlay(*DefaultSplashDocument());
}

void PlayerApplication::PopSplash()
{
    // Because the member is emptied below, a second call does nothing.
    if (!m_splash)
        return;
    if (engine::ui::UISubsystem* ui = UI())
        ui->RemoveScreenOverlay(m_splash.Get());
    m_splash = core::RefPtr<foundation::ui::View>();
}

void PlayerApplication::DriveSplash(float progress)
{
    // Recorded even when no loading screen is up, because the next step is computed from it.
    m_bootProgress = progress;
    DriveLoadingProgress(m_splash.Get(), progress);
}

// Does nothing when the root is null or no group, or when "progress" is missing or not a progress
// bar, so a project's loading document may leave the bar out.
void PlayerApplication::DriveLoadingProgress(foundation::ui::View* root, float progress)
{
    auto* group = root ? core::Cast<foundation::ui::ViewGroup>(root) : nullptr;
    if (!group)
        return;
    if (auto* bar = core::Cast<foundation::ui::ProgressBar>(group->FindByName(u8"progress")))
        bar->Value.SetValue(progress);
}

// Gives a scene activated after the boot the same camera rule, again ahead of the activation
// itself. A null scene leaves m_runningScene at its earlier value.
void PlayerApplication::ApplyLoadedSceneActivation(fs::Scene* scene)
{
    EnsureCameraOn(scene);
    DefaultApplication::ApplyLoadedSceneActivation(scene);
    if (scene)
        m_runningScene = scene;
}

void PlayerApplication::EnsureCameraOn(fs::Scene* scene)
{
    if (!scene)
        return;
    auto* cameras = scene->GetSystem<engine::render::CameraComponentManager>();
    // One camera component is enough, whichever entity holds it. Once the default has been added
    // the count is no longer zero, so a repeated call adds no second camera.
    if (!cameras || cameras->ComponentCount() != 0)
        return;
    Logf(LogLevel::Warning, u8"Player", u8"scene has no camera - adding a default one");
    const fs::EntityHandle camera = scene->CreateEntity(kPlayerCameraName);
    scene->SetLocalTransform(camera, PlayerCameraTransform());
    cameras->Add(camera);
}

void PlayerApplication::BindDefaultInputMap()
{
    foundation::resource::ResourceManager* resources = Resources();
    // No input subsystem or no configured map is a normal setup and stays silent; only a
    // configured map that fails to bind warns.
    if (!Input() || !IsSet(m_settings.defaultInputMapId))
        return;
    core::RefPtr<foundation::resource::ResourceHandle> handle;
    const auto* map = resources ? BindAs<foundation::input::InputMapResource>(*resources, m_settings.defaultInputMapId, handle)
                                : nullptr;
    if (!map)
    {
        Logf(LogLevel::Warning, u8"Player", u8"default input map did not resolve");
        return;
    }
    Instance().SetInputMap(map->Map());
    Logf(LogLevel::Info, u8"Player", u8"input map bound ({} set(s))", map->Map().sets.Size());
}

void PlayerApplication::RequestMsaa(fr::IApplicationHost& host)
{
    const uint32_t samples = m_settings.renderMsaaSamples;
    auto* render = host.Ctx().GetSubsystem<engine::render::RenderSubsystem>();
    // Both 0 and 1 mean no multisampling request, and the renderer then keeps the setting it has.
    if (samples < 2 || !render)
        return;
    render->SetMsaaSamples(samples);
    Logf(LogLevel::Info, u8"Player", u8"scene-pass MSAA requested: {}x", samples);
}

void PlayerApplication::ApplyDefaultBusLayout()
{
    engine::audio::AudioSubsystem* audio = Audio();
    // The subsystem can exist without an engine behind it, so both are tested before the layout is
    // bound.
    if (!audio || !audio->Engine() || !IsSet(m_settings.defaultBusLayoutId))
        return;
    foundation::resource::ResourceManager* resources = Resources();
    core::RefPtr<foundation::resource::ResourceHandle> handle;
    const auto* bound = resources ? BindAs<foundation::audio::AudioBusLayoutResource>(
                                        *resources, m_settings.defaultBusLayoutId, handle)
                                  : nullptr;
    if (!bound)
    {
        Logf(LogLevel::Warning, u8"Player", u8"default bus layout did not resolve");
        return;
    }
    // The whole layout: the fixed buses' volumes, mutes and effect chains, and the custom buses.
    audio->Engine()->ApplyBusLayout(*bound);
    Logf(LogLevel::Info, u8"Player", u8"audio bus layout applied");
}

// Default font, extra fonts and theme are handled independently: one that does not resolve is
// logged and the others are still applied.
void PlayerApplication::BindUiFontsAndTheme()
{
    engine::ui::UISubsystem* ui = UI();
    if (!ui)
        return;
    foundation::resource::ResourceManager* resources = Resources();
    // The UI keeps a reference to each product it is handed, so the handles here may go.
    using foundation::fonts::Font;
    const auto bindFont = [&](const core::Guid& id) -> const Font* {
        core::RefPtr<foundation::resource::ResourceHandle> handle;
        return resources ? BindAs<Font>(*resources, id, handle) : nullptr;
    };

    // The UI draws with its built-in face until it is given another (without that face in the data
    // root, the UI itself says so when it starts).
    if (!IsSet(m_settings.defaultUiFontId))
        Logf(LogLevel::Warning, u8"Player",
             u8"no default UI font set in project settings - game UI text uses the built-in face");
    else if (const Font* font = bindFont(m_settings.defaultUiFontId))
    {
        ui->SetDefaultFont(font);
        Logf(LogLevel::Info, u8"Player", u8"default UI font bound");
    }
    else
        Logf(LogLevel::Warning, u8"Player", u8"default UI font did not resolve");

    if (!m_settings.uiFontIds.IsEmpty())
    {
        // Fonts that do not resolve are left out and the rest keep their order: of three ids with
        // a bad second one, the first and third are handed over.
        core::Array<const Font*> extra;
        for (const core::Guid& id : m_settings.uiFontIds)
        {
            if (const Font* font = bindFont(id))
                extra.PushBack(font);
            else
                Logf(LogLevel::Warning, u8"Player", u8"UI font {} did not resolve", id);
        }
        ui->SetExtraFonts(extra);
    }

    if (!IsSet(m_settings.defaultUiThemeId))
        return;
    core::RefPtr<foundation::resource::ResourceHandle> handle;
    foundation::ui::UITheme* theme = resources ? BindAs<foundation::ui::UITheme>(*resources, m_settings.defaultUiThemeId, handle)
                                           : nullptr;
    if (!theme)
    {
        Logf(LogLevel::Warning, u8"Player", u8"default UI theme did not resolve");
        return;
    }
    ui->SetDefaultTheme(theme);
    Logf(LogLevel::Info, u8"Player", u8"default UI theme bound");
}

void PlayerApplication::LoadAndStartGameScript()
{
    foundation::resource::ResourceManager* resources = Resources();
    if (!IsSet(m_settings.startupScriptId) || !resources)
        return;
    core::RefPtr<foundation::resource::ResourceHandle> handle;
    const auto* script = BindAs<foundation::script::ScriptClass>(*resources, m_settings.startupScriptId, handle);
    // A script asset with an empty source is treated like a missing one.
    if (!script || script->source.IsEmpty())
    {
        Logf(LogLevel::Error, u8"Player", u8"startup script asset not found");
        return;
    }
    // The save file is named after the project and set before the script starts, so the script has
    // it from its first call. A stem of "Demo" gives "Demo.save.xml".
    String saveName = project::UserFileStem(m_settings.name.GetView());
    saveName.Append(u8".save.xml");
    // Without a folder to write it to, the game runs with no save (its stores stay in memory)
    // rather than failing every flush.
    if (UserFolderWritable())
        Instance().SetSaveFile(JoinPath(UserFolderPath().GetView(), saveName.GetView()).GetView());
    (void)StartGameScript(*script);
}

void PlayerApplication::ApplyUserAudioSettings(fr::IApplicationHost& host)
{
    auto* audio = host.Ctx().GetSubsystem<engine::audio::AudioSubsystem>();
    if (!audio || !audio->Engine())
        return;
    // Must come before the read, which builds the file's sections from the global type registries.
    engine::audio::RegisterAudioUserSettings();
    foundation::settings::Settings user(core::DefaultAllocator());
    // Failure of any kind, a file that does not exist yet included, silently leaves the project's
    // own audio levels in force.
    if (ReadUserSettings(UserSettingsPath().GetView(), user) != core::ErrorCode::Ok)
        return;
    if (const auto* section = user.FindSection<engine::audio::AudioUserSettings>())
    {
        engine::audio::ApplyAudioUserSettings(*audio->Engine(), *section);
        Logf(LogLevel::Info, u8"Player", u8"user audio settings applied");
    }
}

} // namespace engine::player
