#include "Engine/Player/PlayerMain.h"

#include "Engine/Player/PlayerApplication.h"
#include "Engine/Player/PlayerOptions.h"
#include "Engine/Player/Version.h"
#include "Foundation/Core/Log.h"
#include "Foundation/Core/Threading/JobSystem.h"
#include "Foundation/Core/Text/Escape.h"
#include "Foundation/GraphicsGpu/CreateGraphicsDevice.h"
#include "Foundation/RuntimeDesktop/RunApplication.h"
#include "Foundation/ShellDesktop/DesktopShell.h"
#include "Foundation/Vfs/DataRoot.h"
#include "Foundation/Vfs/NativeFileSystem.h"

#include <cstdio>

namespace engine::player {

namespace core = foundation::core;
namespace graphics = foundation::graphics;

namespace {

// The manifest sizes and titles the window here; the application takes the same reads. A manifest
// that is there but unreadable is reported by the application, which then stops the start: only a
// game directory without either file gets the line about the default window.
project::ProjectSettings WindowManifest(const String& gameDirectory, ManifestReads& manifests)
{
    foundation::vfs::NativeFileSystem files(gameDirectory.GetView(), core::DefaultAllocator());
    bool any = false;
    for (const core::StringView name : {core::StringView(u8"player.xml"), core::StringView(u8"Project.xml")})
    {
        if (!files.Exists(name))
            continue;
        any = true;
        const ManifestRead& read = manifests.Load(files, name);
        if (read.status == core::ErrorCode::Ok)
            return read.settings;
    }
    if (!any)
        core::Logf(core::LogLevel::Warning, u8"Player", u8"no manifest in '{}', the default window",
                   core::EscapeForLog(gameDirectory.GetView()));
    return project::ProjectSettings();
}

} // namespace

int PlayerMain(int argc, char** argv, foundation::runtime::IRuntimePlugin* plugin)
{
    if (HasVersionArgument(argc, argv))
    {
        std::printf("Player %.*s (build %s)\n", 5, kEngineVersionString, BuildStamp());
        return 0;
    }

    core::ConsoleSink console;
    core::Logger& logger = core::GlobalLogger();
    logger.AddSink(&console);
    core::Logf(core::LogLevel::Info, u8"Build", u8"Player {} (build {})", core::StringView(u8"0.1.0"),
               core::StringView(reinterpret_cast<const char8_t*>(BuildStamp())));
    logger.SetMinLevel(core::LogLevel::Info);

    PlayerOptions options;
    options.gameDirectory = FindGameDirectory(argc, argv);
    ReadSceneAndExitAfter(argc, argv, options);
    options.plugin = plugin;
    options.allowNativeModule = NativeModulesAllowedByArguments(argc, argv);

    // The driver starts up on a worker while the window opens: the two together are most of the
    // time to the first frame, and neither needs the other. Its messages wait for Take, so the
    // console reads as before; when the window fails, the device is never taken and goes unseen.
    graphics::GraphicsDeviceDesc desc;
    desc.backend = graphics::SelectBackendFromArguments(argc, argv, graphics::BackendType::Vulkan);
    desc.validation = GpuValidationFromArguments(argc, argv);
    desc.framesInFlight = 2;
    graphics::PendingGraphicsDevice pendingDevice(desc);

    const project::ProjectSettings manifest = WindowManifest(options.gameDirectory, options.manifests);
    const foundation::shell::WindowSettings window = MainWindowSettings(manifest);

    int exitCode = 1;
    core::UniquePtr<foundation::shell::IShell> shell = foundation::shell::CreateShell(core::DefaultAllocator(), window);
    core::UniquePtr<graphics::GraphicsDevice> device;
    core::UniquePtr<PlayerApplication> application;
    if (!shell || !shell->MainWindow())
    {
        // The shell's own reason, escaped: SDL's text may quote the environment.
        const core::String reason = core::EscapeForLog(foundation::shell::LastShellFailure());
        if (reason.IsEmpty())
            std::fputs("Engine.Player: failed to create the OS shell/window\n", stderr);
        else
            std::fprintf(stderr, "Engine.Player: failed to create the OS shell/window: %.*s\n", int(reason.Size()),
                         reinterpret_cast<const char*>(reason.Data()));
    }
    else
    {
        // The host would start its job pool first thing; started here, its threads come up while
        // the driver is still busy (the host's own start then finds the pool and keeps it).
        core::InitGlobalJobSystem(0);
        core::Result<core::UniquePtr<graphics::GraphicsDevice>> created = pendingDevice.Take();
        if (!created.HasValue())
            std::fputs("Engine.Player: failed to create the graphics device\n", stderr);
        else
        {
            device = static_cast<core::UniquePtr<graphics::GraphicsDevice>&&>(created.Value());
            core::IAllocator& allocator = core::DefaultAllocator();
            application = core::UniquePtr<PlayerApplication>(
                allocator.New<PlayerApplication>(static_cast<PlayerOptions&&>(options)), &allocator);
            const core::String dataRoot = foundation::vfs::DataRootFromArguments(argc, argv);
            application->SetDataRoot(dataRoot.GetView());
            application->OnCommandLine(argc, argv);
            application->SetExitAfterSeconds(application->ExitAfterSeconds());
            exitCode = foundation::runtime::RunApplication(*application, *shell, device.Get());
        }
    }

    // The host's stop ended the pool; when the host never ran, it ends here.
    core::ShutdownGlobalJobSystem();
    logger.RemoveSink(&console);
    application = core::UniquePtr<PlayerApplication>();
    device = core::UniquePtr<graphics::GraphicsDevice>();
    shell = core::UniquePtr<foundation::shell::IShell>();
    return exitCode;
}

} // namespace engine::player
