// PlayerApplication: start-up (which form the game directory holds, manifest, content databases,
// native game code), per-user files, exit and shutdown. The launch and boot are PlayerLaunch.cpp.
#include "Engine/Player/PlayerApplication.h"

#include "Engine/Audio/AudioSubsystem.h"
#include "Engine/Audio/AudioUserSettings.h"
#include "Engine/Player/PlayerUserSettings.h"
#include "Engine/Project/UserFiles.h"
#include "Engine/Render/RenderSubsystem.h"
#include "Engine/Scene/SceneSubsystem.h"
#include "Engine/Ui/UISubsystem.h"
#include "Foundation/Content/ContentDatabase.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Platform/System.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/Runtime/PluginHost.h"
#include "Foundation/SceneResource/SceneDocument.h"
#include "Foundation/Settings/Settings.h"
#include "Foundation/Shell/Shell.h"
#include "Foundation/Vfs/NativeFileSystem.h"
#include "Foundation/VfsPak/PakFileSystem.h"
#include "Foundation/Xml/XmlSerializer.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace engine::player {

namespace core = foundation::core;
namespace content = foundation::content;
namespace vfs = foundation::vfs;
using core::LogLevel;
using core::Logf;
using core::StringView;

namespace {

// The pointer is stored with the allocator that made the object, so its release goes back to the
// same place. The cast forwards each argument as it was given, which lets a constructor take a
// reference such as the mount in MakeDatabase.
template <typename T, typename... Args>
core::UniquePtr<T> Make(Args&&... args)
{
    core::IAllocator& allocator = core::DefaultAllocator();
    return core::UniquePtr<T>(allocator.New<T>(static_cast<Args&&>(args)...), &allocator);
}

// Source and cooked databases differ only in the serializer factory and the file extension; both
// use the global registries. The mount is taken by reference, so the file system has to outlive
// the database built on it, which is why the destructor drops databases first.
core::UniquePtr<content::ContentDatabase> MakeDatabase(vfs::IFileSystem& mount, core::SerializerContextFactory factory,
                                                       StringView extension)
{
    return Make<content::ContentDatabase>(core::DefaultAllocator(), mount, static_cast<core::SerializerContextFactory&&>(factory),
                                          extension, core::GlobalSerializableRegistry(), core::GlobalTypeRegistry());
}

// Copies by length, so the view needs no terminating NUL. The bytes are only reinterpreted, not
// converted, and the result can go to the filesystem and POSIX calls below.
std::string StdOf(StringView text) { return std::string(reinterpret_cast<const char*>(text.Data()), text.Size()); }

String StringOf(const std::string& text)
{
    return String(StringView(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// A path a game may name for its own native code: relative, no "." or ".." segment, no backslash,
// no NUL and no empty segment.
bool IsPlainRelativePath(StringView path)
{
    // The size test comes before path[0], so an empty path is never indexed. A leading slash has
    // to be refused because std::filesystem drops the left side when the right side is absolute:
    // root / "/x.so" would be just "/x.so".
    return vfs::IsSafeVirtualPath(path) && path.Size() != 0 && path[0] != u8'/';
}

} // namespace

core::Transform PlayerCameraTransform() noexcept
{
    core::Transform transform;
    transform.position = core::Float3{8.0f, 6.0f, 10.0f};
    // Angles are in radians. For a camera that looks along -Z, with the right-hand factor applied
    // first, this aims from (8, 6, 10) close to the origin: atan(8/10) is about 0.675 for the
    // turn, and the origin lies about 0.438 below the horizontal, against a tilt of 0.42.
    transform.rotation = core::Quaternion::FromAxisAngle(core::Float3{0.0f, 1.0f, 0.0f}, 0.675f) *
                         core::Quaternion::FromAxisAngle(core::Float3{1.0f, 0.0f, 0.0f}, -0.42f);
    transform.scale = core::Float3{1.0f, 1.0f, 1.0f};
    return transform;
}

String JoinPath(StringView directory, StringView name)
{
    String joined(directory);
    // An empty directory gets no separator, so the result stays relative: "" and "Content" give
    // "Content", not "/Content". The size test also guards the two reads of the last character.
    if (directory.Size() != 0 && directory[directory.Size() - 1] != u8'/' && directory[directory.Size() - 1] != u8'\\')
        joined.PushBack(u8'/');
    joined.Append(name);
    return joined;
}

// Only stores the options; no file is touched until OnStartup. The strings and manifest reads are
// moved out of the by-value parameter.
PlayerApplication::PlayerApplication(PlayerOptions options)
    : m_gameDirectory(static_cast<String&&>(options.gameDirectory)),
      m_sceneOverride(static_cast<String&&>(options.sceneOverride)), m_exitAfterSeconds(options.exitAfterSeconds),
      m_plugin(options.plugin), m_allowNativeModule(options.allowNativeModule),
      m_manifests(static_cast<ManifestReads&&>(options.manifests))
{
}

PlayerApplication::~PlayerApplication()
{
    // Databases before the file systems they read; the plug-ins after everything that may hold
    // their types.
    m_cookedContent = core::UniquePtr<content::ContentDatabase>();
    m_sourceContent = core::UniquePtr<content::ContentDatabase>();
    m_cookedFiles = core::UniquePtr<vfs::NativeFileSystem>();
    m_contentFiles = core::UniquePtr<vfs::NativeFileSystem>();
    m_pakFiles = core::UniquePtr<vfs::PakFileSystem>();
    m_projectFiles = core::UniquePtr<vfs::NativeFileSystem>();
    // Already empty when OnShutdown has run, since that unloads and drops the host; this reset
    // matters when the application is destroyed without it.
    m_plugins = core::UniquePtr<fr::PluginHost>();
}

String PlayerApplication::UserFolderPath()
{
    String folder = project::UserFolder();
    return folder.IsEmpty() ? String(u8"corvane") : folder;
}

String PlayerApplication::UserSettingsFileName() const
{
    // Depends on the project name, so it gives the right file only once OpenDistribution or
    // OpenProject has filled m_settings. A project whose stem is "demo" gets
    // "demo.user.settings.xml".
    String name = project::UserFileStem(m_settings.name.GetView());
    name.Append(u8".user.settings.xml");
    return name;
}

bool PlayerApplication::OpenDistribution(fr::IApplicationHost& host)
{
    const String archive = JoinPath(m_gameDirectory.GetView(), u8"Content.pak");
    m_pakFiles = Make<vfs::PakFileSystem>(archive.GetView(), core::DefaultAllocator());
    // The manifest is read from the game directory beside the pak, not from inside it, and only
    // when the pak itself is valid. A bad pak leaves the pointer null, so both failures meet in
    // the one branch below.
    const ManifestRead* manifest = m_pakFiles->IsValid() ? &m_manifests.Load(*m_projectFiles, u8"player.xml") : nullptr;
    if (manifest == nullptr || manifest->status != core::ErrorCode::Ok)
    {
        Logf(LogLevel::Error, u8"Player", u8"dist at '{}' is unreadable", core::EscapeForLog(m_gameDirectory.GetView()));
        host.RequestExit(1);
        return false;
    }
    m_settings = manifest->settings;
    m_cookedContent = MakeDatabase(*m_pakFiles, core::BinarySerializerFactory(), project::kCookedAssetExtension);
    m_activeContent = m_cookedContent.Get();
    Logf(LogLevel::Info, u8"Player", u8"dist mode ({} pak entries)", m_pakFiles->EntryCount());
    return true;
}

bool PlayerApplication::OpenProject(fr::IApplicationHost& host)
{
    const core::String directory = core::EscapeForLog(m_gameDirectory.GetView());
    // Reached only when there is no Content.pak, so a missing Project.xml means the directory is
    // neither form of game.
    if (!m_projectFiles->Exists(u8"Project.xml"))
    {
        Logf(LogLevel::Error, u8"Player", u8"'{}' is neither a project (Project.xml) nor a dist (Content.pak)", directory);
        host.RequestExit(1);
        return false;
    }
    const ManifestRead& manifest = m_manifests.Load(*m_projectFiles, u8"Project.xml");
    if (manifest.status != core::ErrorCode::Ok)
    {
        Logf(LogLevel::Error, u8"Player", u8"project manifest at '{}' is unreadable: {}", directory, manifest.reason);
        host.RequestExit(1);
        return false;
    }
    m_settings = manifest.settings;
    const String contentRoot = JoinPath(m_gameDirectory.GetView(), u8"Content");
    const String cookedRoot = JoinPath(m_gameDirectory.GetView(), u8"Cooked");
    m_contentFiles = Make<vfs::NativeFileSystem>(contentRoot.GetView(), core::DefaultAllocator());
    m_cookedFiles = Make<vfs::NativeFileSystem>(cookedRoot.GetView(), core::DefaultAllocator());
    m_sourceContent = MakeDatabase(*m_contentFiles, foundation::xml::XmlSerializerFactory(), project::kSourceAssetExtension);
    m_cookedContent = MakeDatabase(*m_cookedFiles, core::BinarySerializerFactory(), project::kCookedAssetExtension);
    // A project runs with two databases: the XML source one is the active content, while OnStartup
    // passes the cooked one to the base class. In a distribution both roles fall to the cooked
    // database.
    m_activeContent = m_sourceContent.Get();
    return true;
}

void PlayerApplication::OnStartup(fr::IApplicationHost& host)
{
    m_host = &host;
    foundation::scene::RegisterSceneResourceTypes();
    m_activeContent = nullptr;
    // Without a data root the start has already failed (and said so): the game is not opened, so
    // nothing launches and no per-user file is written.
    if (DataRoot().Size() == 0)
        return;
    m_projectFiles = Make<vfs::NativeFileSystem>(m_gameDirectory.GetView(), core::DefaultAllocator());
    // Content.pak decides the form, so a directory holding both it and Project.xml opens as a
    // distribution. A failed open has already logged its reason and requested exit code 1, so the
    // caller just returns.
    const bool opened = m_projectFiles->Exists(u8"Content.pak") ? OpenDistribution(host) : OpenProject(host);
    if (!opened)
        return;

    SetContentDatabase(m_cookedContent.Get());
    // Streams the audio engine opens by path read the game's cooked content: its pak, or its
    // Cooked folder.
    foundation::audio::AudioEngineSettings audio = AudioEngineSettings();
    // After a successful open exactly one of the two is set: the pak for a distribution, the
    // cooked folder for a project. The casts give the conditional a common type.
    audio.fileSystem = m_pakFiles ? static_cast<vfs::IFileSystem*>(m_pakFiles.Get())
                                  : static_cast<vfs::IFileSystem*>(m_cookedFiles.Get());
    SetAudioEngineSettings(audio);
    // Before anything draws: the first frame's pipelines come out of the last run's cache.
    if (auto* render = host.Ctx().GetSubsystem<engine::render::RenderSubsystem>())
        render->KeepPipelineCacheIn(project::UserCacheFolder(m_settings.name.GetView()).GetView());
    DefaultApplication::OnStartup(host);
    if (UI() && host.Shell())
        UI()->SetTextInputTarget(host.Shell()->MainWindow());

    // Created after the base class start-up, and given its recorder before the first plug-in is
    // added.
    m_plugins = Make<fr::PluginHost>(host.Ctx());
    m_plugins->AddRecorder(engine::scene::GlobalSceneContributionRecorder());
    if (m_plugin)
    {
        if (fr::IRuntimePlugin* added = m_plugins->Add(m_plugin))
            Logf(LogLevel::Info, u8"Player", u8"native game plugin '{}' (static)", added->Name());
        // A plug-in passed in the options replaces the manifest's module: LoadNativeModule is not
        // reached, so neither its permission check nor its path check applies here.
        return;
    }
    LoadNativeModule();
}

String PlayerApplication::UserSettingsPath() const
{
    return JoinPath(UserFolderPath().GetView(), UserSettingsFileName().GetView());
}

// The command line flag settles it without touching the disk. Otherwise the answer is no unless
// the user settings file reads without error, has the player's section and sets the flag there; a
// missing file therefore means no.
bool PlayerApplication::NativeModulesAllowed() const
{
    if (m_allowNativeModule)
        return true;
    RegisterPlayerUserSettings();
    foundation::settings::Settings user(core::DefaultAllocator());
    if (ReadUserSettings(UserSettingsPath().GetView(), user) != core::ErrorCode::Ok)
        return false;
    const PlayerUserSettings* section = user.FindSection<PlayerUserSettings>();
    return section && section->allowNativeModule;
}

void PlayerApplication::LoadNativeModule()
{
    const StringView setting = m_settings.nativeModule.GetView();
    if (setting.Size() == 0)
        return;
    const core::String shown = core::EscapeForLog(setting);
    if (!NativeModulesAllowed())
    {
        Logf(LogLevel::Info, u8"Player",
             u8"native game module '{}' skipped - native code from a game is loaded only with --allow-native-module or "
             u8"allowNativeModule in the user settings",
             shown);
        return;
    }
    // The module must be the game's own file: a relative path that, links resolved, stays inside the
    // game directory.
    std::error_code ec;
    // Resolves links and needs the directory to exist; a failure sets ec and leaves `inside`
    // false, so the module is refused. The root is resolved too because the module path is
    // compared with it as text.
    const std::filesystem::path root = std::filesystem::canonical(StdOf(m_gameDirectory.GetView()), ec);
    std::filesystem::path resolved;
    bool inside = false;
    if (!ec && IsPlainRelativePath(setting))
    {
        resolved = std::filesystem::canonical(root / StdOf(setting), ec);
        if (!ec)
        {
            const std::string r = resolved.native();
            // The trailing slash makes the prefix test stop at a whole folder name: with root
            // "/games/a", the file "/games/ab/x.so" does not start with "/games/a/" but would
            // match "/games/a". A root of "/" is kept as it is, since "//" would match nothing.
            const std::string base = root.native() == "/" ? std::string("/") : root.native() + "/";
            // The strict size test leaves out the bare prefix, so something must follow the root.
            inside = r.size() > base.size() && r.compare(0, base.size(), base) == 0;
        }
    }
    if (!inside)
    {
        Logf(LogLevel::Error, u8"Player",
             u8"native game module '{}' refused - it must be a relative path to a file inside the game directory", shown);
        return;
    }
    // Load gets the resolved path that was compared above, not the manifest's text, so it does not
    // depend on the working directory or on resolving the setting again.
    const String path = StringOf(resolved.native());
    Logf(LogLevel::Info, u8"Player", u8"native game module '{}' resolves to '{}'", shown, core::EscapeForLog(path.GetView()));
    core::Result<fr::IRuntimePlugin*> loaded = m_plugins->Load(path.GetView());
    if (loaded.HasValue())
        Logf(LogLevel::Info, u8"Player", u8"native game module '{}' loaded ('{}')", shown, loaded.Value()->Name());
    else
        Logf(LogLevel::Error, u8"Player",
             u8"native game module '{}' failed to load - continuing without it (a static engine build cannot load "
             u8"native modules; use a shared build, or re-export)",
             core::EscapeForLog(path.GetView()));
}

// Stops the script, then the scene, and saves last. OnShutdown tears down the plug-ins, scenes and
// subsystems, so the audio engine read by SaveUserSettings must still exist here.
void PlayerApplication::OnExit(fr::IApplicationHost& host)
{
    // The script's "exit" handler runs and its save is flushed while the scene it knows still runs.
    StopGameScript();
    SetPrimaryScene(nullptr);
    if (m_runningScene)
        m_runningScene->Stop();
    // A start that failed never replaces what the user chose with defaults.
    if (m_launched)
        SaveUserSettings(host);
}

bool PlayerApplication::UserFolderWritable() const
{
    // The first call does the probe and later calls repeat its answer, so the warning appears at
    // most once per run, and a folder that becomes writable later is not noticed.
    if (m_userFolderState != 0)
        return m_userFolderState > 0;
    const String folder = UserFolderPath();
    const std::string path = StdOf(folder.GetView());
    std::error_code ec;
    // A folder that already exists is no error here, so only a real failure skips the probe.
    std::filesystem::create_directories(path, ec);
    if (!ec)
    {
        // A real file, not the permission bits: a read-only mount or a folder of another user
        // answers the same way, and so does a process whose privileges ignore the bits.
        std::string probe = path + "/.write-probe-XXXXXX";
        // mkstemp replaces the six X characters in place and creates a file that did not exist
        // before. The probe therefore cannot overwrite a user's file, and the string afterwards
        // holds the name to unlink.
        const int fd = ::mkstemp(probe.data());
        if (fd < 0)
            ec = std::error_code(errno, std::generic_category());
        else
        {
            ::close(fd);
            ::unlink(probe.c_str());
        }
    }
    m_userFolderState = ec ? -1 : 1;
    if (ec)
        Logf(LogLevel::Warning, u8"Player",
             u8"the user folder '{}' cannot be written ({}) - the game runs without a save, and the user settings are "
             u8"not kept",
             core::EscapeForLog(folder.GetView()), core::EscapeForLog(StringOf(ec.message()).GetView()));
    return !ec;
}

void PlayerApplication::SaveUserSettings(fr::IApplicationHost& host) const
{
    auto* audio = host.Ctx().GetSubsystem<engine::audio::AudioSubsystem>();
    // The folder is asked about last, so a run without an audio engine neither creates it nor logs
    // a warning about it.
    if (!audio || !audio->Engine() || !UserFolderWritable())
        return;
    engine::audio::RegisterAudioUserSettings();
    RegisterPlayerUserSettings();
    // The sections of other owners in the file (the player's own permissions) are kept.
    foundation::settings::Settings user(core::DefaultAllocator());
    // The result of the read is ignored because there may be no file yet, as on a first run; the
    // audio section is then written on its own.
    const String path = UserSettingsPath();
    (void)ReadUserSettings(path.GetView(), user);
    auto& section = user.Section<engine::audio::AudioUserSettings>();
    // The loop index doubles as the bus number and the slot in both arrays. Only the fixed buses
    // are stored.
    for (uint32_t bus = 0; bus < engine::audio::kFixedBusCount; ++bus)
    {
        section.volume[bus] = audio->Engine()->BusVolume(engine::audio::AudioBus(bus));
        section.muted[bus] = audio->Engine()->BusMuted(engine::audio::AudioBus(bus));
    }
    const core::ErrorCode written = WriteUserSettings(UserFolderPath().GetView(), path.GetView(), user);
    if (written != core::ErrorCode::Ok)
    {
        Logf(LogLevel::Warning, u8"Player", u8"could not write the user settings '{}': {}",
             core::EscapeForLog(path.GetView()), core::ErrorCodeName(written));
        return;
    }
    // Reached only after a successful write; a failed one has returned above with a warning.
    core::sys::PersistUserData();
}

void PlayerApplication::OnShutdown(fr::IApplicationHost& host)
{
    if (m_plugins)
    {
        m_plugins->UnloadAll(true);
        m_plugins = core::UniquePtr<fr::PluginHost>();
    }
    // A plain pointer to a scene held by the game instance, so it is cleared before ClearScenes
    // can leave it dangling.
    m_runningScene = nullptr;
    Instance().ClearScenes();
    // The loading screen's views came from the UI's allocator, which goes with the UI subsystem.
    PopSplash();
    // The base class goes last because the steps above still use the instance's scenes and the
    // UI's allocator.
    DefaultApplication::OnShutdown(host);
}

} // namespace engine::player
