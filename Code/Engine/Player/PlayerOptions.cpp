/*
 * Turns the command line and the manifests into the values the player needs before its application
 * exists. The argument scans are independent of one another and keep no state, so they may run in
 * any order. ManifestReads does keep state: it remembers the two known manifests, so that the
 * window setup and the application work from the same record. MainWindowSettings then maps such a
 * record to the shell's window description.
 */
#include "Engine/Player/PlayerOptions.h"

#include "Foundation/Core/Log.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace engine::player {

using foundation::core::StringView;

namespace {

bool Is(const char* argument, const char* option) { return std::strcmp(argument, option) == 0; }

// Copies nothing: the view is valid as long as the argument text is.
StringView ViewOf(const char* text) { return StringView(reinterpret_cast<const char8_t*>(text)); }

bool QualifiesAsGame(const std::filesystem::path& dir)
{
    std::error_code ec;
    // symlink_status does not follow links and the entry's kind is not tested, so a dangling link
    // or a folder of that name counts too. An entry whose status ends in an error does not count.
    for (const char* marker : {"Content.pak", "Project.xml"})
        if (std::filesystem::symlink_status(dir / marker, ec).type() != std::filesystem::file_type::not_found && !ec)
            return true;
    return false;
}

String FromPath(const std::filesystem::path& path)
{
    // Binding to std::string works only where native paths are narrow, as on Linux; the bytes are
    // taken over unconverted.
    const std::string& text = path.native();
    return String(StringView(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

bool AnyArgumentIs(int argc, char** argv, const char* option)
{
    for (int i = 1; i < argc; ++i)
        if (Is(argv[i], option))
            return true;
    return false;
}

} // namespace

bool HasVersionArgument(int argc, char** argv) { return AnyArgumentIs(argc, argv, "--version"); }

bool NativeModulesAllowedByArguments(int argc, char** argv)
{
    return AnyArgumentIs(argc, argv, "--allow-native-module");
}

String FindGameDirectory(int argc, char** argv)
{
    // "player MyGame" gives "MyGame" without looking at the disk, while "player --scene a" goes on
    // to the search below.
    if (argc >= 2 && argv[1][0] != '-')
        return String(ViewOf(argv[1]));
    if (QualifiesAsGame("."))
        return String(u8".");
    if (argc >= 1 && argv[0] && argv[0][0] != 0)
    {
        std::error_code ec;
        // A relative argv[0] is completed from the current directory. The canonical form then
        // follows links, so a linked launcher leads to the folder of the real executable.
        std::filesystem::path exe = std::filesystem::absolute(argv[0], ec);
        if (!ec)
            exe = std::filesystem::weakly_canonical(exe, ec);
        if (!ec && QualifiesAsGame(exe.parent_path()))
            return FromPath(exe.parent_path());
    }
    return String(u8"EditorProject");
}

void ReadSceneAndExitAfter(int argc, char** argv, PlayerOptions& options)
{
    if (argc < 3)
        return;
    // Stopping at argc - 2 keeps argv[i + 1] inside the arguments. The index is not moved past a
    // value: "--scene --exit-after 5" sets the scene to "--exit-after" and then the exit time to
    // 5.
    for (int i = 1; i <= argc - 2; ++i)
    {
        if (Is(argv[i], "--scene"))
            options.sceneOverride = String(ViewOf(argv[i + 1]));
        else if (Is(argv[i], "--exit-after"))
            options.exitAfterSeconds = static_cast<float>(std::strtod(argv[i + 1], nullptr));
    }
}

bool GpuValidationFromArguments(int argc, char** argv)
{
    bool validation = false;
    for (int i = 1; i < argc; ++i)
    {
        if (Is(argv[i], "--gpu-validation"))
            validation = true;
        else if (Is(argv[i], "--no-gpu-validation"))
            validation = false;
    }
    return validation;
}

const ManifestRead& ManifestReads::Load(foundation::vfs::IFileSystem& files, StringView name)
{
    const bool player = name == StringView(u8"player.xml");
    const bool project = name == StringView(u8"Project.xml");
    bool* done = player ? &m_playerRead : project ? &m_projectRead : nullptr;
    // Other names share m_other, so the reference returned for one of them is overwritten by the
    // next such call. The two manifests have records of their own.
    ManifestRead& read = player ? m_player : project ? m_project : m_other;
    if (done != nullptr && *done)
        return read;
    // Starts from a fresh record, so no reason or setting of an earlier read remains in m_other.
    read = ManifestRead();
    read.status = engine::project::LoadProjectSettings(files, read.settings, name, &read.reason);
    // Set after a failed read as well: the failure is remembered and the file is not tried again.
    if (done != nullptr)
        *done = true;
    return read;
}

foundation::shell::WindowSettings MainWindowSettings(const engine::project::ProjectSettings& settings)
{
    using engine::project::WindowMode;
    using foundation::shell::FullscreenMode;
    foundation::shell::WindowSettings window;
    window.title = settings.name.Size() != 0 ? settings.name.GetView() : StringView(u8"Player");
    if (settings.windowWidth != 0 && settings.windowHeight != 0)
    {
        window.width = settings.windowWidth;
        window.height = settings.windowHeight;
    }
    else
    {
        // One zero side discards both, since mixing a given side with a default one would make an
        // arbitrary shape: 1920 x 0 becomes 1280 x 720.
        const engine::project::ProjectSettings defaults;
        window.width = defaults.windowWidth;
        window.height = defaults.windowHeight;
        foundation::core::Logf(foundation::core::LogLevel::Warning, u8"Player",
                               u8"the manifest's window size {} x {} has a zero side - the main window opens at the "
                               u8"default {} x {}",
                               settings.windowWidth, settings.windowHeight, window.width, window.height);
    }
    window.resizable = settings.windowResizable;
    window.borderless = false;
    window.positioned = false;
    switch (settings.windowMode)
    {
    case WindowMode::Fullscreen: window.fullscreen = FullscreenMode::Exclusive; break;
    case WindowMode::Borderless: window.fullscreen = FullscreenMode::Desktop; break;
    default: window.fullscreen = FullscreenMode::Windowed; break;
    }
    return window;
}

} // namespace engine::player
