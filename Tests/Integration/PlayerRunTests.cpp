// Runs the real player binary over the sample game, its packed form and hostile games, and checks
// exit codes, log lines and what the run wrote to disk.
#include "DocumentedGame.h"
#include "PlayerLaunch.h"
#include "SoundAnalysis.h"
#include "Support/FileTestSupport.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fsys = std::filesystem;
using integration::Outcome;
using integration::Quoted;

// Every file below `root` with its size, by relative path.
std::map<std::string, uintmax_t> Listing(const std::string& root)
{
    std::map<std::string, uintmax_t> files;
    std::error_code ec;
    for (auto it = fsys::recursive_directory_iterator(root, ec); !ec && it != fsys::recursive_directory_iterator();
         it.increment(ec))
        files[it->path().lexically_relative(root).generic_string()] =
            it->is_regular_file() ? it->file_size() : uintmax_t(-1);
    return files;
}

// One player process per test: a private working directory and user data directory, no real
// display for null-device runs.
class PlayerRun : public ::testing::Test
{
protected:
    Outcome Play(const std::vector<std::string>& args, const char* videoDriver = "offscreen")
    {
        const std::string environment = videoDriver ? std::string("SDL_VIDEODRIVER=") + videoDriver : std::string();
        return integration::RunPlayer({work.Root(), userData.Root(), environment, launcher, player}, args);
    }

    // A copy of the sample game in its own directory.
    std::string CopySample()
    {
        const std::string dir = games.Path("Courtyard");
        fsys::copy(SAMPLES_DIR "/Courtyard", dir, fsys::copy_options::recursive);
        return dir;
    }

    std::string PackSample(const std::string& project)
    {
        const std::string out = games.Path("Dist");
        fsys::create_directories(out);
        const std::string command = Quoted(SAMPLE_TOOL_EXE) + " pack " + Quoted(project) + " " + Quoted(out);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }

    // Nothing but the user folder may have been written: the working directory stays empty and the
    // user data directory holds only "corvane".
    void ExpectNothingOutsideTheUserFolder()
    {
        EXPECT_TRUE(Listing(work.Root()).empty());
        for (const auto& [path, size] : Listing(userData.Root()))
            EXPECT_TRUE(path == "corvane" || path.rfind("corvane/", 0) == 0) << path;
    }

    // A sample game in its own directory, authored with `script` as its game script.
    std::string AuthorSample(const std::string& name, const std::string& script, const std::string& extension = ".luau")
    {
        const std::string file = games.Path(name + extension);
        games.Write(name + extension, script);
        const std::string dir = games.Path(name);
        const std::string command = Quoted(SAMPLE_TOOL_EXE) + " author " + Quoted(dir) + " --script " + Quoted(file);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return dir;
    }

    // The game format document's minimal game, its fenced files written out as they stand, in the
    // directory `name` of the games.
    std::string WriteDocumentedGame(const std::string& name)
    {
        const integration::DocumentedGame game =
            integration::ReadDocumentedGame(GAME_FORMAT_DOC, "A minimal game, written out in full");
        EXPECT_TRUE(game.found) << GAME_FORMAT_DOC;
        EXPECT_FALSE(game.unclosed);
        for (const auto& [file, text] : game.files)
            games.Write(name + "/" + file, text);
        EXPECT_EQ(game.files.size(), 3u);
        return games.Path(name);
    }

    // The manifest of the games' directory `name` with the u32 `key` set to `value`.
    void SetManifestNumber(const std::string& name, const std::string& key, const std::string& value)
    {
        std::string manifest = games.Read(name + "/Project.xml");
        const std::string open = "<u32 name=\"" + key + "\">";
        const size_t at = manifest.find(open);
        ASSERT_NE(at, std::string::npos) << key;
        const size_t end = manifest.find("</u32>", at);
        manifest.replace(at + open.size(), end - at - open.size(), value);
        games.Write(name + "/Project.xml", manifest);
    }

    test::TempTree games;
    test::TempTree work;
    test::TempTree userData;
    std::string launcher; // a command the player is started through (ending in a space), or empty
    std::string player = PLAYER_EXE;
};

TEST_F(PlayerRun, SampleRunsItsStartupSceneOnTheNullDeviceAndExitsByTime)
{
    const Outcome run = Play({SAMPLES_DIR "/Courtyard", "--null-gpu", "--exit-after", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.Logged("[Info] Player: running scene 'Main'")) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    // Its cooked font and theme are bound, and its loading document is shown without a word.
    EXPECT_TRUE(run.Logged("[Info] Player: default UI font bound")) << run.output;
    EXPECT_TRUE(run.Logged("[Info] Player: default UI theme bound")) << run.output;
    EXPECT_FALSE(run.Logged("[Warning]")) << run.output;
    // The sample's scene brings its own camera, and a launch that succeeded keeps the user's
    // settings in the per-user folder.
    EXPECT_FALSE(run.Logged("scene has no camera")) << run.output;
    EXPECT_TRUE(fsys::is_regular_file(userData.Path("corvane/Courtyard.user.settings.xml"))) << run.output;
    ExpectNothingOutsideTheUserFolder();
}

// The second sample, the 2D game: its script finds the 10,000 discs of its scene and bounces them,
// without a word of warning.
TEST_F(PlayerRun, TheSpritesSampleBouncesItsTenThousandSprites)
{
    const Outcome run = Play({SAMPLES_DIR "/Sprites", "--null-gpu", "--exit-after", "2"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.Logged("[Info] Player: running scene 'Sprites'")) << run.output;
    EXPECT_TRUE(run.Logged("[Info] Script: sprites: 10000 bouncing")) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    EXPECT_FALSE(run.Logged("[Warning]")) << run.output;
}

// The audio engine opens the sound device (the test driver's), and without one it runs on with a
// Warning: the run still succeeds.
TEST_F(PlayerRun, AudioPlaysOnTheSoundDeviceOrRunsOnWithoutOne)
{
    const std::string fallback = "[Warning] Audio: no playback device available - running headless (Null mode: "
                                 "voices advance silently, handles stay valid)";
    const Outcome device = Play({SAMPLES_DIR "/Courtyard", "--null-gpu", "--exit-after", "0.3"});
    EXPECT_EQ(device.exitCode, 0) << device.output;
    EXPECT_FALSE(device.Logged("no playback device")) << device.output;
    const Outcome none = integration::RunPlayer(
        {work.Root(), userData.Root(), "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=no-such-driver", launcher, player},
        {SAMPLES_DIR "/Courtyard", "--null-gpu", "--exit-after", "0.3"});
    EXPECT_EQ(none.exitCode, 0) << none.output;
    EXPECT_TRUE(none.Logged(fallback)) << none.output;
    EXPECT_TRUE(none.Logged("[Info] Player: running scene 'Main'")) << none.output;
}

// On a real device path (SDL's disk driver writes what the device would play into a file) the
// project's bus layout is applied at launch, and from the second run on the user's bus settings,
// which the first run stored, override it.
TEST_F(PlayerRun, SoundDeviceRunsApplyTheBusLayoutThenTheUsersBusSettings)
{
    const std::string disk = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=5 SDL_DISKAUDIOFILE=" +
                             Quoted(games.Path("device.raw"));
    const integration::PlayerLaunch launch{work.Root(), userData.Root(), disk, launcher, player};
    const std::vector<std::string> args = {SAMPLES_DIR "/Courtyard", "--null-gpu", "--exit-after", "0.3"};
    const Outcome first = integration::RunPlayer(launch, args);
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_FALSE(first.Logged("running headless")) << first.output;
    EXPECT_TRUE(first.Logged("[Info] Player: audio bus layout applied")) << first.output;
    EXPECT_FALSE(first.Logged("user audio settings applied")) << first.output;
    const Outcome second = integration::RunPlayer(launch, args);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_FALSE(second.Logged("running headless")) << second.output;
    const size_t layout = second.output.find("audio bus layout applied");
    const size_t user = second.output.find("user audio settings applied");
    ASSERT_NE(layout, std::string::npos) << second.output;
    ASSERT_NE(user, std::string::npos) << second.output;
    EXPECT_LT(layout, user);
    EXPECT_GT(fsys::file_size(games.Path("device.raw")), 0u);
}

// The lantern's hum on the sound device: what the disk driver wrote during the run is led by the
// hum's 220 Hz, and the game script heard its source play. The run's seconds count from the first
// update, loading included, and the device writes from its opening to its closing, so on a loaded
// machine silence can lead and trail the hum by seconds: the stretch measured is the hum's own.
TEST_F(PlayerRun, TheSampleLanternHumsOnTheSoundDevice)
{
    const std::string raw = games.Path("hum.raw");
    const integration::PlayerLaunch launch{work.Root(), userData.Root(),
                                           "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quoted(raw),
                                           launcher, player};
    const Outcome run = integration::RunPlayer(launch, {SAMPLES_DIR "/Courtyard", "--null-gpu", "--exit-after", "4"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.Logged("[Info] Script: courtyard: ambient playing\n")) << run.output;
    EXPECT_FALSE(run.Logged("[Warning] Audio")) << run.output;
    const std::vector<float> left = integration::DiskLeftChannel(raw);
    const integration::AudibleSpan hum = integration::FindAudible(left, 1e-4f);
    // Half a second that ends a tenth of a second before the hum does, past the fade at the end.
    const size_t half = integration::kDiskRate / 2;
    const size_t tenth = integration::kDiskRate / 10;
    ASSERT_GT(hum.end - hum.first, half + tenth) << "seconds written: " << double(left.size()) / integration::kDiskRate
                                                 << "\n" << run.output;
    const size_t from = hum.end - tenth - half;
    EXPECT_GT(integration::Rms(left, from, half), 1e-3);
    EXPECT_NEAR(integration::PeakHz(left, from, half, 100, 1000), 220.0, 220.0 * 0.02);
}

// The hum's start, as a player hears it: the source starts with the scene, before the scene's first
// update gives the listener its pose, so it must not be heard against the default listener (12 dB
// too loud on the right) and then snap down. Once audible, both channels stay within 1 dB of their
// steady level and no sample steps by more than 4 times the steady signal's largest step. Headless
// (sample_tool render-audio, half a second heard before the first update, as while the player
// loads) and on the sound device through SDL's disk driver.
TEST_F(PlayerRun, TheCourtyardHumStartsAtItsSteadyLevelWithoutAClick)
{
    const std::string wav = games.Path("start.wav");
    const std::string command = Quoted(SAMPLE_TOOL_EXE) + " render-audio " + Quoted(SAMPLES_DIR "/Courtyard") + " " +
                                Quoted(wav) + " 2 0.5";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const size_t second = integration::kDiskRate;
    for (uint32_t channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE(channel == 0 ? "headless, left" : "headless, right");
        const std::vector<float> s = integration::WavChannel(wav, channel);
        ASSERT_EQ(s.size(), second * 5 / 2);
        const integration::AudibleSpan hum = integration::FindAudible(s, 1e-4f);
        EXPECT_GE(hum.first, second / 2) << "heard before the listener had its pose";
        const integration::StartMeasure m =
            integration::MeasureStart(s, hum.first + 1024, s.size(), s.size() - second, second);
        EXPECT_LE(m.worstDb, 1.0);
        EXPECT_LE(m.stepRatio, 4.0);
    }

    const std::string raw = games.Path("start.raw");
    const integration::PlayerLaunch launch{work.Root(), userData.Root(),
                                           "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quoted(raw),
                                           launcher, player};
    const Outcome run = integration::RunPlayer(launch, {SAMPLES_DIR "/Courtyard", "--null-gpu", "--exit-after", "3"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (uint32_t channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE(channel == 0 ? "device, left" : "device, right");
        const std::vector<float> s = integration::DiskChannel(raw, channel);
        const integration::AudibleSpan hum = integration::FindAudible(s, 1e-4f);
        // The steady half second ends a tenth of a second before the hum does, past the exit's fade.
        const size_t half = second / 2, tenth = second / 10;
        ASSERT_GT(hum.end - hum.first, 2 * half + tenth + 1024) << "seconds written: " << double(s.size()) / second
                                                                << "\n" << run.output;
        const size_t end = hum.end - tenth;
        const integration::StartMeasure m = integration::MeasureStart(s, hum.first + 1024, end, end - half, half);
        EXPECT_LE(m.worstDb, 1.0);
        EXPECT_LE(m.stepRatio, 4.0);
    }
}

// The lantern's hum streamed from the packed game: its clip set to stream, packed into Content.pak,
// played on the sound device (SDL's disk driver) while it is read from the pak as it plays.
TEST_F(PlayerRun, TheSampleHumStreamsFromItsPakOnTheSoundDevice)
{
    const std::string project = CopySample();
    const std::string record = project + "/Content/AmbientHum.xasset";
    std::ifstream in(record, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const std::string held = "<bool name=\"stream\">false</bool>";
    const size_t at = text.find(held);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, held.size(), "<bool name=\"stream\">true</bool>");
    std::ofstream(record, std::ios::binary | std::ios::trunc) << text;
    const std::string dist = PackSample(project);
    ASSERT_TRUE(fsys::exists(dist + "/Content.pak"));

    const std::string raw = games.Path("streamed.raw");
    const integration::PlayerLaunch launch{work.Root(), userData.Root(),
                                           "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quoted(raw),
                                           launcher, player};
    const Outcome run = integration::RunPlayer(launch, {dist, "--null-gpu", "--exit-after", "3"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.Logged("[Info] Player: dist mode")) << run.output;
    EXPECT_FALSE(run.Logged("[Warning] Audio")) << run.output;
    const std::vector<float> left = integration::DiskLeftChannel(raw);
    const integration::AudibleSpan hum = integration::FindAudible(left, 1e-4f);
    const size_t half = integration::kDiskRate / 2;
    const size_t tenth = integration::kDiskRate / 10;
    ASSERT_GT(hum.end - hum.first, half + tenth) << "seconds written: " << double(left.size()) / integration::kDiskRate
                                                 << "\n" << run.output;
    const size_t from = hum.end - tenth - half;
    EXPECT_GT(integration::Rms(left, from, half), 1e-3);
    EXPECT_NEAR(integration::PeakHz(left, from, half, 100, 1000), 220.0, 220.0 * 0.02);
}

// The Main scene heard without a device (sample_tool render-audio: two seconds at 1/60 s updates)
// is the golden recording, within 2 LSB a sample; update-goldens.sh rewrites the golden.
TEST_F(PlayerRun, TheSampleMainSceneSoundsAsItsGolden)
{
    const std::string wav = games.Path("ambient.wav");
    const std::string command = Quoted(SAMPLE_TOOL_EXE) + " render-audio " + Quoted(SAMPLES_DIR "/Courtyard") + " " +
                                Quoted(wav) + " 2";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto read = [](const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::vector<char>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    };
    const std::vector<char> made = read(wav);
    const std::vector<char> golden = read(INTEGRATION_GOLDEN_DIR "/courtyard-ambient.wav");
    ASSERT_EQ(made.size(), golden.size());
    ASSERT_GT(made.size(), 44u);
    EXPECT_EQ(std::memcmp(made.data(), golden.data(), 44), 0) << "the header";
    int largest = 0;
    double energy = 0.0;
    for (size_t at = 44; at + 2 <= made.size(); at += 2)
    {
        int16_t a = 0;
        int16_t b = 0;
        std::memcpy(&a, made.data() + at, 2);
        std::memcpy(&b, golden.data() + at, 2);
        largest = std::max(largest, std::abs(int(a) - int(b)));
        energy += double(b) * b;
    }
    EXPECT_LE(largest, 2);
    EXPECT_GT(energy, 0.0) << "the golden is not silence";
}

// Hundreds of frames on the null device must not grow the process: the peak of a long run stays
// within a few MiB of a short one's. Each test runs in its own process, so the children's peak is
// the player's own.
TEST_F(PlayerRun, LongNullDeviceRunDoesNotGrow)
{
    const auto childPeakKiB = [] {
        rusage usage{};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        return usage.ru_maxrss;
    };
    const Outcome brief = Play({SAMPLES_DIR "/Courtyard", "--null-gpu", "--exit-after", "0.3"});
    ASSERT_EQ(brief.exitCode, 0) << brief.output;
    const long briefPeak = childPeakKiB();
    const Outcome longer = Play({SAMPLES_DIR "/Courtyard", "--null-gpu", "--exit-after", "4"});
    ASSERT_EQ(longer.exitCode, 0) << longer.output;
    EXPECT_LE(childPeakKiB(), briefPeak + 4 * 1024) << "short run peak " << briefPeak << " KiB";
}

TEST_F(PlayerRun, PackedSampleRunsInDistributionMode)
{
    const std::string dist = PackSample(CopySample());
    const auto before = Listing(dist);
    const Outcome run = Play({dist, "--null-gpu", "--exit-after", "0.5"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.Logged("[Info] Player: dist mode (57 pak entries)")) << run.output;
    EXPECT_TRUE(run.Logged("running scene 'Main'")) << run.output;
    EXPECT_TRUE(run.Logged("[Info] Player: input map bound (1 set(s))")) << run.output;
    EXPECT_TRUE(run.Logged("[Info] App: game script 'Game.luau' launched")) << run.output;
    EXPECT_TRUE(run.Logged("[Info] Script: level: Main started")) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    EXPECT_EQ(Listing(dist), before);
    ExpectNothingOutsideTheUserFolder();
}

// The build stages its own data root beside bin/, so the player finds it from any working directory
// without the source tree: what a build made outside the sources (cmake -S . -B ../out) relies on.
TEST_F(PlayerRun, FindsTheBuildsOwnDataRootFromAnyFolder)
{
    EXPECT_TRUE(fsys::is_regular_file(BUILD_DIR "/Data/.dataroot"));
    const Outcome run = Play({SAMPLES_DIR "/Courtyard", "--null-gpu", "--exit-after", "0.2"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.Logged("[Info] App: data root: " BUILD_DIR "/Data\n")) << run.output;
    EXPECT_TRUE(run.Logged("running scene 'Main'")) << run.output;
}

// `cmake --install` into a fresh prefix gives a player that runs the sample from elsewhere, with its
// data root at <prefix>/Data.
TEST_F(PlayerRun, InstalledPlayerRunsTheSampleFromAnotherFolder)
{
    test::TempTree prefix;
    const std::string install = Quoted(CMAKE_EXE) + " --install " + Quoted(BUILD_DIR) + " --prefix " +
                                Quoted(prefix.Root()) + " >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    EXPECT_TRUE(fsys::is_regular_file(prefix.Path("Data/.dataroot")));
    EXPECT_FALSE(fsys::exists(prefix.Path("Data/CMakeLists.txt")));
    player = prefix.Path("bin/player");
    const Outcome run = Play({SAMPLES_DIR "/Courtyard", "--null-gpu", "--exit-after", "0.3"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.Logged("[Info] App: data root: " + prefix.Path("Data") + "\n")) << run.output;
    EXPECT_TRUE(run.Logged("[Info] Player: running scene 'Main'")) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
}

// The launch's steps over the manifest's multisampling, bus layout, UI fonts and theme, each with its
// line in the log.
TEST_F(PlayerRun, LaunchStepsLogTheirLines)
{
    const std::string unknown = "11111111-2222-3333-4444-555555555555";
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> edits;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"the sample's own",
         {},
         {"[Info] Player: scene-pass MSAA requested: 4x", "[Info] Player: default UI font bound",
          "[Info] Player: audio bus layout applied", "[Info] Player: default UI theme bound"},
         {"did not resolve", "failed to parse", "no default UI font set"}},
        {"no default UI font",
         {{"defaultUiFontId\">9d1f3b5d-7f91-4a08-b2d4-f6081a3c5e7d", "defaultUiFontId\">00000000-0000-0000-0000-000000000000"}},
         {"[Warning] Player: no default UI font set in project settings - game UI text uses the built-in face\n"},
         {"default UI font bound"}},
        {"one sample per pixel and assets that name nothing",
         {{"<u32 name=\"renderMsaaSamples\">4</u32>", "<u32 name=\"renderMsaaSamples\">1</u32>"},
          {"defaultBusLayoutId\">3c5e7a9b-1d2f-4e60-8a1c-3e5f7b9d0f42", "defaultBusLayoutId\">" + unknown},
          {"defaultUiFontId\">9d1f3b5d-7f91-4a08-b2d4-f6081a3c5e7d", "defaultUiFontId\">" + unknown},
          {"defaultUiThemeId\">7f3c9e5a-1b2d-4c37-c9eb-ad3f5b7d9f14", "defaultUiThemeId\">" + unknown}},
         {"[Warning] Player: default bus layout did not resolve", "[Warning] Player: default UI font did not resolve",
          "[Warning] Player: default UI theme did not resolve"},
         {"no default UI font set", "MSAA requested"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string dir = CopySample();
        std::ifstream in(dir + "/Project.xml", std::ios::binary);
        std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        for (const auto& [from, to] : c.edits)
        {
            const size_t at = manifest.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            manifest.replace(at, from.size(), to);
        }
        std::ofstream(dir + "/Project.xml", std::ios::binary) << manifest;
        const Outcome run = Play({dir, "--null-gpu", "--exit-after", "0.2"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(run.Logged("running scene 'Main'")) << run.output;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(run.Logged(line)) << line << "\n" << run.output;
        for (const std::string& text : c.absent)
            EXPECT_FALSE(run.Logged(text)) << text << "\n" << run.output;
        fsys::remove_all(dir);
    }
}

// The game format document's minimal game, its fenced files written out as they stand, runs in the
// player: the document cannot drift from what the player reads.
TEST_F(PlayerRun, TheGameFormatDocumentsMinimalGameRuns)
{
    const std::string dir = WriteDocumentedGame("Hello");
    ASSERT_FALSE(HasFatalFailure());
    const Outcome run = Play({dir, "--null-gpu", "--exit-after", "0.3"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.Logged("[Info] Player: running scene 'Hello'")) << run.output;
    EXPECT_TRUE(run.Logged("[Warning] Player: scene has no camera - adding a default one")) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    EXPECT_TRUE(fsys::is_regular_file(userData.Path("corvane/Hello.user.settings.xml"))) << run.output;
}

// A game whose scene file gives its entity a terrain component (naming an asset the game does not
// have): every scene gets the terrain scene system from the terrain domain's installer, so the
// record finds its manager, and a null-device run, which has no terrain subsystem, starts, runs and
// exits as usual.
TEST_F(PlayerRun, ASceneWithATerrainRunsOnTheNullDevice)
{
    const std::string dir = WriteDocumentedGame("Hills");
    ASSERT_FALSE(HasFatalFailure());
    const std::string sceneFile = "Hills/Content/Hello.scene.data";
    std::string scene = games.Read(sceneFile);
    const std::string none = "<array name=\"components\" count=\"0\"/>";
    const size_t at = scene.find(none);
    ASSERT_NE(at, std::string::npos) << scene;
    scene.replace(at, none.size(), R"(<array name="components" count="1">
		<object>
			<string name="owner">5e1f0c2a-7b3d-4e6f-9a8b-0c1d2e3f4a5b</string>
			<string name="type">terrain</string>
			<object name="data">
				<array name="dataVersions" count="1">
					<u64 name="type">6855890625068007247</u64>
					<u32 name="version">2</u32>
				</array>
				<string name="terrain">00000000-0000-07e2-0000-000000000010</string>
				<bool name="castShadows">true</bool>
				<bool name="visible">true</bool>
				<f32 name="lodBias">0</f32>
			</object>
		</object>
	</array>)");
    games.Write(sceneFile, scene);
    const Outcome run = Play({dir, "--null-gpu", "--exit-after", "0.3"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.Logged("[Info] Player: running scene 'Hello'")) << run.output;
    EXPECT_FALSE(run.Logged("component type 'terrain' has no manager")) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
}

// The documented game's window in a real window on Xvfb, read back from its screenshot on
// Vulkan: a size with a zero side, or one the display (Xvfb's 1280 x 800) cannot hold, opens the
// default 1280 x 720 with one Warning saying why; a size that fits is kept without a word.
TEST_F(PlayerRun, UnusableWindowSizesOpenTheDefaultWindowAndSaySo)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    // The display the player's shell measures a window against, measured as the shell does, so
    // that any X server will do: the suite's own, xvfb-run's or a desktop's.
    SDL_Rect display{};
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    const int bounds = SDL_GetDisplayBounds(0, &display);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    ASSERT_EQ(bounds, 0) << SDL_GetError();
    // A window up to the display's size or the default's (whichever is larger) fits.
    const uint32_t widest = std::max<uint32_t>(uint32_t(display.w), 1280);
    const uint32_t tallest = std::max<uint32_t>(uint32_t(display.h), 720);
    const std::string tooWide = std::to_string(std::max<uint32_t>(4000, widest + 1));
    const std::string tooTall = std::to_string(std::max<uint32_t>(100000, tallest + 1));
    const std::string measured = "(" + std::to_string(display.w) + " x " + std::to_string(display.h) + ")";
    struct Case
    {
        const char* key;
        std::string value;
        uint32_t width, height;
        std::string warning; // empty: none
    };
    const Case cases[] = {
        {"windowWidth", "0", 1280, 720,
         "[Warning] Player: the manifest's window size 0 x 360 has a zero side - the main window opens at the default "
         "1280 x 720\n"},
        {"windowHeight", tooTall, 1280, 720,
         "[Warning] Shell: a main window of 640 x " + tooTall + " does not fit the display " + measured +
             " - it opens at the default 1280 x 720\n"},
        {"windowWidth", tooWide, 1280, 720,
         "[Warning] Shell: a main window of " + tooWide + " x 360 does not fit the display " + measured +
             " - it opens at the default 1280 x 720\n"},
        {"windowWidth", "640", 640, 360, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        const std::string name = std::string("Window") + c.key + c.value;
        const std::string dir = WriteDocumentedGame(name);
        SetManifestNumber(name, c.key, c.value);
        ASSERT_FALSE(HasFatalFailure());
        const std::string shot = games.Path(name + ".png");
        const Outcome run = Play({dir, "--vulkan", "--gpu-validation", "--screenshot", shot, "--screenshot-frame", "2",
                                  "--screenshot-exit", "--exit-after", "100"},
                                 nullptr);
        if (run.NoDevice())
            GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
        EXPECT_EQ(run.exitCode, 0) << run.output;
        test::Rgba8Image image;
        ASSERT_TRUE(image.Load(shot)) << run.output;
        EXPECT_EQ(image.width, c.width) << run.output;
        EXPECT_EQ(image.height, c.height) << run.output;
        EXPECT_EQ(run.Logged("does not fit") || run.Logged("zero side"), !c.warning.empty()) << run.output;
        if (!c.warning.empty())
        {
            EXPECT_TRUE(run.Logged(c.warning)) << run.output;
        }
        EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    }
}

// Packing a broken project fails (exit 1) with the asset and what is wrong with it, and leaves
// nothing of its own behind: no staging folder, pak or player.xml, and no output folder it made.
// The intact game beside them packs into exactly the pak and player.xml.
TEST_F(PlayerRun, PackingABrokenProjectNamesTheAssetAndLeavesNothingBehind)
{
    const auto replace = [&](const std::string& file, const std::string& from, const std::string& to) {
        std::string text = games.Read(file);
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << file << ": " << from;
        games.Write(file, text.replace(at, from.size(), to));
    };
    struct Case
    {
        const char* what;
        std::function<void(const std::string& game)> damage;
        std::string says; // empty: the pack succeeds
    };
    const Case cases[] = {
        {"intact", [](const std::string&) {}, ""},
        {"no Project.xml", [&](const std::string& game) { fsys::remove(games.Path(game + "/Project.xml")); },
         "no Project.xml in "},
        {"an empty Project.xml", [&](const std::string& game) { games.Write(game + "/Project.xml", ""); },
         "/Project.xml is empty or unreadable\n"},
        {"an envelope whose header does not read",
         [&](const std::string& game) { games.Write(game + "/Content/Hello.xasset", "<root>"); },
         ": Hello.xasset: not an asset envelope (its guid and type header does not read)\n"},
        {"an asset of a type this build lacks",
         [&](const std::string& game) { replace(game + "/Content/Hello.xasset", "SceneDocument", "NoSuchType"); },
         ": Hello.xasset: the type 'NoSuchType' is not registered in this build\n"},
        {"a scene stream of no known format",
         [&](const std::string& game) { replace(game + "/Content/Hello.scene.data", "3586350318", "1"); },
         ": Hello.xasset: its scene stream does not convert to binary"},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        for (const bool outExisted : {false, true})
        {
            SCOPED_TRACE(std::string(c.what) + (outExisted ? ", into a folder of the user's" : ", into a new folder"));
            const std::string name = "Pack" + std::to_string(index++);
            const std::string dir = WriteDocumentedGame(name);
            c.damage(name);
            ASSERT_FALSE(HasFatalFailure());
            const std::string out = games.Path(name + "Dist");
            if (outExisted)
                games.Write(name + "Dist/mine.txt", "kept");
            const Outcome run =
                integration::RunCommand(Quoted(SAMPLE_TOOL_EXE) + " pack " + Quoted(dir) + " " + Quoted(out));
            std::map<std::string, uintmax_t> expected;
            if (outExisted)
                expected["mine.txt"] = 4;
            if (c.says.empty())
            {
                EXPECT_EQ(run.exitCode, 0) << run.output;
                std::error_code missing;
                expected["Content.pak"] = fsys::file_size(out + "/Content.pak", missing);
                EXPECT_FALSE(missing) << run.output;
                expected["player.xml"] = games.Read(name + "/Project.xml").size();
            }
            else
            {
                EXPECT_EQ(run.exitCode, 1) << run.output;
                EXPECT_TRUE(run.Logged(c.says)) << run.output;
            }
            if (outExisted || c.says.empty())
                EXPECT_EQ(Listing(out), expected);
            else
                EXPECT_FALSE(fsys::exists(out)) << Listing(out).size() << " files left";
        }
    }
}

// Each manifest is read once in a run, so its own warnings show once; the line about the default
// window stands only before a game directory that holds no manifest at all, never before the
// failure of one that is there.
TEST_F(PlayerRun, TheManifestIsReadOnceAndTheDefaultWindowLineOnlyWithoutOne)
{
    const auto count = [](const std::string& output, const std::string& text) {
        size_t n = 0;
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
            ++n;
        return n;
    };
    struct Case
    {
        const char* what;
        std::function<void(const std::string&)> damage;
        int exitCode;
        std::string line; // appears exactly once
        bool noManifestLine;
    };
    const std::vector<Case> cases = {
        {"an unknown key", [&](const std::string& name) {
             std::string manifest = games.Read(name + "/Project.xml");
             manifest.insert(manifest.rfind("</root>"), "\t<u32 name=\"colour\">1</u32>\n");
             games.Write(name + "/Project.xml", manifest);
         },
         0, "[Warning] Project: manifest 'Project.xml': unknown key 'colour' ignored\n", false},
        {"a manifest that is not XML",
         [&](const std::string& name) { games.Write(name + "/Project.xml", "<root><string"); }, 1,
         "[Error] Player: project manifest at '", false},
        {"a number too large for its field",
         [&](const std::string& name) { SetManifestNumber(name, "windowWidth", "99999999999"); }, 1,
         "[Warning] Project: manifest 'Project.xml': value '99999999999' of key 'windowWidth' does not fit its field\n",
         false},
        {"no manifest at all", [&](const std::string& name) { fsys::remove(games.Path(name + "/Project.xml")); }, 1,
         "is neither a project (Project.xml) nor a dist (Content.pak)", true},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string name = "Manifest" + std::to_string(index++);
        const std::string dir = WriteDocumentedGame(name);
        c.damage(name);
        ASSERT_FALSE(HasFatalFailure());
        const Outcome run = Play({dir, "--null-gpu", "--exit-after", "0.3"});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_EQ(count(run.output, c.line), 1u) << run.output;
        EXPECT_EQ(count(run.output, "[Warning] Player: no manifest in '" + dir + "', the default window\n"),
                  c.noManifestLine ? 1u : 0u)
            << run.output;
    }
}

// A user folder that takes no files: the sample (whose game script keeps a save, and whose audio
// engine's bus settings are written at exit) starts and runs without a save, saying once which
// folder and why, and writes nothing there. A process with root's privileges ignores the
// permission bits, so it runs without the two capabilities that let it.
TEST_F(PlayerRun, AReadOnlyUserFolderIsNamedOnceAndTheGameRunsWithoutASave)
{
    const std::string folder = userData.Path("corvane");
    fsys::create_directories(folder);
    fsys::permissions(folder, fsys::perms::owner_read | fsys::perms::owner_exec | fsys::perms::group_read |
                                  fsys::perms::group_exec | fsys::perms::others_read | fsys::perms::others_exec);
    if (::geteuid() == 0)
        launcher = "setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search ";
    const Outcome run = Play({SAMPLES_DIR "/Courtyard", "--null-gpu", "--exit-after", "1"});
    fsys::permissions(folder, fsys::perms::owner_all);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.Logged("running scene 'Main'")) << run.output;
    const std::string line = "[Warning] Player: the user folder '" + folder +
                             "' cannot be written (Permission denied) - the game runs without a save, and the user "
                             "settings are not kept\n";
    size_t lines = 0;
    for (size_t at = run.output.find(line); at != std::string::npos; at = run.output.find(line, at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << run.output;
    EXPECT_FALSE(run.Logged("could not write")) << run.output;
    EXPECT_FALSE(run.Logged("Internal")) << run.output;
    EXPECT_TRUE(fsys::is_empty(folder)) << run.output;
}

// A shell that cannot start says what stopped it, in SDL's words: here the X display it was sent
// to does not exist.
TEST_F(PlayerRun, AShellThatCannotStartSaysWhy)
{
    const std::string dir = WriteDocumentedGame("Hello");
    ASSERT_FALSE(HasFatalFailure());
    const Outcome run = integration::RunPlayer(
        {work.Root(), userData.Root(), "SDL_VIDEODRIVER=x11 DISPLAY=:65000", launcher, player}, {dir, "--null-gpu"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(run.Logged("\nEngine.Player: failed to create the OS shell/window: x11 not available\n")) << run.output;
    ExpectNothingOutsideTheUserFolder();
}

TEST_F(PlayerRun, StartFailuresEndWithExitCodeOne)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"unknown scene override", {SAMPLES_DIR "/Courtyard", "--null-gpu", "--scene", "nope", "--exit-after", "1"},
         "[Error] Player: --scene 'nope' did not resolve"},
        {"override leaving the content root",
         {SAMPLES_DIR "/Courtyard", "--null-gpu", "--scene", "../Project", "--exit-after", "1"},
         "[Error] Player: --scene '../Project' did not resolve"},
        {"no such backend", {SAMPLES_DIR "/Courtyard", "--dx12", "--exit-after", "1"},
         "Engine.Player: failed to create the graphics device\n"},
        {"neither a project nor a dist", {"/", "--null-gpu", "--exit-after", "1"},
         "[Error] Player: '/' is neither a project (Project.xml) nor a dist (Content.pak)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Outcome run = Play(c.args);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_TRUE(run.Logged(c.line)) << run.output;
        EXPECT_FALSE(run.Logged("running scene")) << run.output;
    }
    ExpectNothingOutsideTheUserFolder();
}

TEST_F(PlayerRun, VersionLineNeedsNoWindow)
{
    const Outcome run = Play({"--version", "--scene", "Main"}, "none-such-driver");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output.rfind("Player 0.1.0 (build ", 0), 0u) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1);
}

// Hostile games: each gets a clear line and the exit code its failure has, and nothing is written
// into the game, the working directory or beside the user folder.
TEST_F(PlayerRun, HostileGamesAreRefusedWithAClearLine)
{
    const std::string outside = games.Path("outside.so");
    games.Write("outside.so", "not a library");
    struct Case
    {
        const char* what;
        std::map<std::string, std::string> manifest; // key -> replacement value
        std::function<void(const std::string&)> damage;
        bool allowNative;
        int exitCode;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"default scene path leaving the content root",
         {{"defaultSceneId", "00000000-0000-0000-0000-000000000000"}, {"defaultScene", "../../Project"}},
         nullptr, false, 0, "[Warning] Player: default scene '../../Project' did not resolve"},
        {"default scene that names nothing",
         {{"defaultSceneId", "00000000-0000-0000-0000-000000000000"}, {"defaultScene", "Nowhere/Main"}},
         nullptr, false, 0, "[Warning] Player: default scene 'Nowhere/Main' did not resolve"},
        {"native module without permission", {{"nativeModule", "game.so"}}, nullptr, false, 0,
         "[Info] Player: native game module 'game.so' skipped"},
        {"absolute native module", {{"nativeModule", outside}}, nullptr, true, 0,
         "[Error] Player: native game module '" + outside + "' refused"},
        {"native module above the game", {{"nativeModule", "../outside.so"}}, nullptr, true, 0,
         "[Error] Player: native game module '../outside.so' refused"},
        {"native module through a link out of the game", {{"nativeModule", "link.so"}},
         [&](const std::string& dir) { fsys::create_symlink(outside, dir + "/link.so"); }, true, 0,
         "[Error] Player: native game module 'link.so' refused"},
        {"native module inside the game that is no library", {{"nativeModule", "game.so"}},
         [](const std::string& dir) { std::ofstream(dir + "/game.so") << "junk"; }, true, 0,
         "failed to load - continuing without it"},
        {"corrupt startup scene", {},
         [](const std::string& dir) { std::ofstream(dir + "/Content/Main.scene.data", std::ios::trunc) << "<root><u32 name=\"magic\">"; },
         false, 1, "[Error] Player: scene 'Main' failed to load"},
        {"scene stream that is binary noise", {},
         [](const std::string& dir) { std::ofstream(dir + "/Content/Main.scene.data", std::ios::trunc) << std::string("\xee\x5c\xc3\xd5\x03\0\0\0\xff\xff\xff\xff\xff\xff\xff\xff", 16); },
         false, 1, "[Error] Player: scene 'Main' failed to load"},
        {"manifest that is not XML", {}, [](const std::string& dir) { std::ofstream(dir + "/Project.xml", std::ios::trunc) << "<root><string"; },
         false, 1, "[Error] Player: project manifest at '"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string dir = CopySample();
        std::string manifest = games.Read("Courtyard/Project.xml");
        for (const auto& [key, value] : c.manifest)
        {
            const std::string open = "<string name=\"" + key + "\"";
            const size_t at = manifest.find(open);
            ASSERT_NE(at, std::string::npos) << key;
            const size_t end = manifest.find('\n', at);
            manifest.replace(at, end - at, open + ">" + value + "</string>");
        }
        games.Write("Courtyard/Project.xml", manifest);
        if (c.damage)
            c.damage(dir);
        const auto before = Listing(dir);
        std::vector<std::string> args = {dir, "--null-gpu", "--exit-after", "0.5"};
        if (c.allowNative)
            args.push_back("--allow-native-module");
        const Outcome run = Play(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_TRUE(run.Logged(c.line)) << run.output;
        EXPECT_EQ(Listing(dir), before);
        fsys::remove_all(dir);
    }
    ExpectNothingOutsideTheUserFolder();
}

TEST_F(PlayerRun, PakWithACorruptTableIsAnUnreadableDist)
{
    const std::string dist = PackSample(CopySample());
    // The table offset (header bytes 16..23) pointed past the end of the file.
    std::fstream pak(dist + "/Content.pak", std::ios::in | std::ios::out | std::ios::binary);
    pak.seekp(16);
    const char far[8] = {'\xff', '\xff', '\xff', '\x7f', 0, 0, 0, 0};
    pak.write(far, sizeof(far));
    pak.close();
    const auto before = Listing(dist);
    const Outcome run = Play({dist, "--null-gpu", "--exit-after", "0.5"});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(run.Logged("[Error] Player: dist at '" + dist + "' is unreadable")) << run.output;
    EXPECT_EQ(Listing(dist), before);
    ExpectNothingOutsideTheUserFolder();
}

// The sample on Vulkan in a real window (Xvfb in the test environment): its first frames show the
// running scene through the scene's camera, read back from the presented image as a screenshot:
// the scene's sky above the courtyard's horizon and the lit ground below it.
TEST_F(PlayerRun, SampleOnVulkanInAWindowShowsTheSkyAboveTheLitGround)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    // Frame 10: the count starts with the first rendered frame, and on a loaded machine the scene's
    // assets may still be loading in the first few. (The goldens are taken in process at a fixed
    // frame time instead, counted from the scene's start: CourtyardFrameTests.cpp.)
    const std::string shot = games.Path("shot.png");
    const Outcome run = Play({SAMPLES_DIR "/Courtyard", "--vulkan", "--screenshot", shot, "--screenshot-frame", "10",
                              "--screenshot-exit", "--exit-after", "100"},
                             nullptr);
    if (run.Logged("failed to create the graphics device"))
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.Logged("running scene 'Main'")) << run.output;
    EXPECT_FALSE(run.Logged("renders NOTHING")) << run.output;
    // Scene views can multisample: the resolve pass was made and the device's ceiling counts.
    EXPECT_TRUE(run.Logged("[Info] Render: scene-pass MSAA: resolve-pass=ok device-ceiling=")) << run.output;
    test::Rgba8Image image;
    ASSERT_TRUE(image.Load(shot)) << run.output;
    const int width = int(image.width), height = int(image.height);
    EXPECT_EQ(width, 960);
    EXPECT_EQ(height, 540);
    // The sky, the top sixth of the frame right of the heads-up display (top left, warm text on a
    // dark band): never the engine's own clear colour (0.08, 0.09, 0.12), which would mean the
    // scene was never drawn, nowhere redder than blue but on the kite that may fly there (a deep
    // red, its green and blue well under its red, unlike a sky with red and blue swapped), and not
    // one flat colour, since it changes from the zenith down to the horizon.
    const auto at = [&](int x, int y) { return image.At(uint32_t(x), uint32_t(y)); };
    int engineClear = 0;
    int redder = 0;
    for (int y = 0; y < height / 6; ++y)
        for (int x = width / 2; x < width; ++x)
        {
            const unsigned char* p = at(x, y);
            engineClear += std::abs(p[0] - 20) + std::abs(p[1] - 23) + std::abs(p[2] - 31) <= 6 ? 1 : 0;
            const bool kite = p[1] * 2 < p[0] && p[2] * 3 < p[0] * 2;
            redder += p[0] > p[2] && !kite ? 1 : 0;
        }
    const unsigned char* top = at(width / 2, 0);
    const unsigned char* horizon = at(width / 2, height / 6);
    const int spread = std::abs(top[0] - horizon[0]) + std::abs(top[1] - horizon[1]) + std::abs(top[2] - horizon[2]);
    // Below it the lit ground, whose checker differs from the sky above it.
    int ground = 0;
    for (int y = height - height / 6; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const unsigned char* p = at(x, y);
            ground += std::abs(p[0] - top[0]) + std::abs(p[1] - top[1]) + std::abs(p[2] - top[2]) > 24 ? 1 : 0;
        }
    const std::string first = std::to_string(top[0]) + "," + std::to_string(top[1]) + "," + std::to_string(top[2]);
    EXPECT_EQ(engineClear, 0) << "top " << first;
    EXPECT_EQ(redder, 0) << "top " << first;
    EXPECT_GT(spread, 3) << "top " << first;
    EXPECT_GT(ground, width * (height / 6) * 9 / 10) << "top " << first;
    ExpectNothingOutsideTheUserFolder();
}


// The sample on WebGPU (the library beside the player, on the machine's device) under the validating
// wrapper: it plays with none of the library's uncaptured errors, no lost device and no validation
// line, and its screenshot is the scene's, the same as the Vulkan golden where nothing moves.
//
// The player's frame 10 is no fixed moment of the game: each frame advances the scene by the time it
// took (capped), and the count starts with the first rendered frame, while the scene may still load.
// So the crate, falling under physics, the walker's idle animation and the shadows both cast by the
// sun and the lantern's light stand where that machine's frame times put them, on either backend,
// and how much of the frame that changes depends on the machine's speed. The frame is compared with
// the golden (WebGPU's tolerance against Vulkan) over the sky, the horizon and the far ground across
// the whole width but for the kite's band, and the near ground on the left, which nothing in the
// scene reaches; the whole frame at a fixed moment is CourtyardFrameTests.cpp's, in process at a
// fixed frame time.
TEST_F(PlayerRun, SampleOnWebGpuPlaysWithoutALibraryError)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    const std::string shot = games.Path("webgpu.png");
    const Outcome run = Play({SAMPLES_DIR "/Courtyard", "--webgpu", "--gpu-validation", "--screenshot", shot,
                              "--screenshot-frame", "10", "--screenshot-exit", "--exit-after", "100"},
                             nullptr);
    if (run.Logged("WebGPU CreateBackend failed"))
        GTEST_SKIP() << "no WebGPU library or device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.Logged("[webgpu] adapter 0:")) << run.output;
    EXPECT_TRUE(run.Logged("running scene 'Main'")) << run.output;
    for (const char* failing : {"[webgpu] uncaptured error", "device LOST", "[Validation]"})
        EXPECT_FALSE(run.Logged(failing)) << failing << "\n" << run.output;
    test::Rgba8Image image;
    ASSERT_TRUE(image.Load(shot)) << run.output;
    EXPECT_EQ(image.width, 960u);
    EXPECT_EQ(image.height, 540u);
    // The sky, not the engine's own clear colour, and bluer than red.
    const uint8_t* pixels = image.pixels.data();
    EXPECT_GT(std::abs(pixels[0] - 20) + std::abs(pixels[1] - 23) + std::abs(pixels[2] - 31), 6);
    EXPECT_GT(pixels[2], pixels[0]);
    test::Rgba8Image golden;
    ASSERT_TRUE(golden.Load(integration::GoldenPath("courtyard.png")));
    // The kite circles far beyond the bench in a band of the sky right of x 440 between rows 72
    // and 120, and the Gardener and the Visitor walk round the bench and the crate, with their
    // shadows, between rows 160 and 440 left of x 560, and the lantern's smoke rises from x 600 to
    // 800 up to row 110: all stand wherever the frame times put them, and stay off these regions.
    // Below row 128 the grass beyond the paving begins: thousands of blades a pixel or two wide,
    // whose edges the two backends rasterize a little apart, more than the edge allowance of a
    // region this size.
    const std::vector<integration::PixelRect> still = {
        {0, 0, 960, 72}, {0, 72, 440, 48}, {0, 120, 600, 8}, {800, 120, 160, 8}, {0, 460, 280, 80}};
    EXPECT_EQ(integration::CompareKeepingTheDifference(image, golden, "courtyard-player-webgpu",
                  integration::WebGpuAgainstVulkan(), still),
              "")
        << "courtyard.png";
}

// A game script reaches the player's camera through its render component record: a fixture that
// sets the clear colour of "PlayerCamera" in its first update reads it back from the live
// component while the scene renders on Vulkan. The scene's sky covers the background wherever
// nothing is drawn, so the colour itself is not in the frame.
TEST_F(PlayerRun, AScriptSetsThePlayerCamerasClearColour)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    const std::string dir = AuthorSample("dusk", R"(
Game = {}
Game.__index = Game
function Game.new() return setmetatable({ done = false, after = 0 }, Game) end
function Game:launch() end
function Game:update(dt)
	if self.done then
		-- The game ends itself once the scene has rendered with the colour for a few frames.
		self.after += 1
		if self.after == 10 then run.requestExit() end
		return
	end
	local camera = run.currentScene():find("PlayerCamera")
	if camera:isValid() then
		CameraComponent.of(camera).clearColor = Color.new(0.2, 0.1, 0.3, 1)
		local c = CameraComponent.of(camera).clearColor
		Log.info(string.format("clear colour %.2f %.2f %.2f", c.r, c.g, c.b))
		self.done = true
	end
end
function Game:exit() end
)");
    // The shot's frame count starts with the first rendered frame, which may come while the scene
    // is still loading; the script, not the shot, ends the run.
    const std::string shot = games.Path("dusk.png");
    const Outcome run =
        Play({dir, "--vulkan", "--screenshot", shot, "--screenshot-frame", "3", "--exit-after", "100"}, nullptr);
    if (run.Logged("failed to create the graphics device"))
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    EXPECT_TRUE(run.Logged("clear colour 0.20 0.10 0.30")) << run.output;
    EXPECT_TRUE(std::filesystem::exists(shot)) << run.output;
}

// The sample under GPU validation on Vulkan (Xvfb in the test environment): every RHI object
// passes through the validating wrapper, which finds nothing to report, and a clean shutdown
// leaves no live object for its leak report.
TEST_F(PlayerRun, SampleUnderGpuValidationRunsWithoutAValidationLine)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    const Outcome run = Play({SAMPLES_DIR "/Courtyard", "--gpu-validation", "--exit-after", "3"}, nullptr);
    if (run.Logged("failed to create the graphics device"))
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(run.Logged("[Vulkan] validation layers: ENABLED")) << run.output;
    EXPECT_TRUE(run.Logged("running scene 'Main'")) << run.output;
    EXPECT_FALSE(run.Logged("[Validation]")) << run.output;
    EXPECT_FALSE(run.Logged("[Vulkan ERROR]")) << run.output;
}

// Recording through the validating wrapper, a screenshot included, reports nothing either, and the
// frame it reads back is the scene's.
TEST_F(PlayerRun, ScreenshotUnderGpuValidationRecordsWithoutAValidationLine)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    const std::string shot = games.Path("validated.png");
    const Outcome run = Play({SAMPLES_DIR "/Courtyard", "--gpu-validation", "--screenshot", shot, "--screenshot-frame",
                              "3", "--screenshot-exit", "--exit-after", "100"},
                             nullptr);
    if (run.Logged("failed to create the graphics device"))
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.Logged("[Validation]")) << run.output;
    test::Rgba8Image image;
    ASSERT_TRUE(image.Load(shot)) << run.output;
    EXPECT_EQ(image.width, 960u);
    // The sky, as in the unvalidated run above, not the engine's own clear colour.
    const uint8_t* pixels = image.pixels.data();
    EXPECT_GT(std::abs(pixels[0] - 20) + std::abs(pixels[1] - 23) + std::abs(pixels[2] - 31), 6);
    EXPECT_GT(pixels[2], pixels[0]);
}

// Whether `lines` occur in `output` in this order.
bool LoggedInOrder(const std::string& output, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& line : lines)
    {
        at = output.find(line, at);
        if (at == std::string::npos)
            return false;
        at += line.size();
    }
    return true;
}

TEST_F(PlayerRun, SampleGameScriptRunsOnTheNullDevice)
{
    const Outcome run = Play({SAMPLES_DIR "/Courtyard", "--null-gpu", "--exit-after", "2"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(LoggedInOrder(run.output, {"[Info] Player: input map bound (1 set(s))",
                                           "[Info] App: game script 'Game.luau' launched",
                                           "[Info] Player: running scene 'Main'"}))
        << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    ExpectNothingOutsideTheUserFolder();
    // The script reaches the scene and the input through the engine's Luau facades. Nothing is
    // pressed: the lantern stays where the scene put it.
    EXPECT_TRUE(LoggedInOrder(run.output, {"courtyard: found Lantern and Flame in 'Main' (23 entities)",
                                           "courtyard: lantern at x=2.00, flame at y="}))
        << run.output;
    // The turning behaviour starts with its class default and turns the flame without faulting.
    EXPECT_TRUE(run.Logged("spinner: Flame started at speed 90")) << run.output;
    // The Main scene's level script starts with the scene and stops with it.
    EXPECT_TRUE(LoggedInOrder(run.output, {"[Info] Script: level: Main started\n",
                                           "courtyard: lantern at x=2.00", "[Info] Script: level: Main stopped\n"}))
        << run.output;
    // At its start the level script measures the kite's loop through the scene's splines: six
    // automatic points on a circle of 6 m, whose curve runs a little inside the circle's 37.7 m.
    EXPECT_TRUE(LoggedInOrder(run.output, {"[Info] Script: level: Main started\n",
                                           "[Info] Script: level: kite loop 37.2 m\n"}))
        << run.output;
    EXPECT_FALSE(run.Logged("faulted in")) << run.output;
    EXPECT_FALSE(run.Logged("failed to instantiate")) << run.output;
    // The crate settles on the ground once: its behaviour hears the contact begin, and only once.
    const std::string crateLine = "[Info] Script: crate: contact with Ground\n";
    const size_t first = run.output.find(crateLine);
    EXPECT_NE(first, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(crateLine, first + 1), std::string::npos) << run.output;
}

// The sample's game script in AngelScript (a test fixture beside the Luau original) runs in the
// player through the same facades and logs the same lines.
TEST_F(PlayerRun, AngelScriptCopyOfTheSampleGameScriptLogsTheSameLines)
{
#if defined(__SANITIZE_ADDRESS__)
    // The library returns strings by value into its own 4-byte aligned stack, so the string
    // add-on's formatFloat trips the sanitizer build's alignment check (x86-64 runs it correctly).
    GTEST_SKIP() << "the AngelScript library's string returns are misaligned for the sanitizer build";
#endif
    const std::string dir = games.Path("Angel");
    const std::string command = Quoted(SAMPLE_TOOL_EXE) + " author " + Quoted(dir) + " --script " +
                                Quoted(SAMPLES_DIR "/../Tests/Integration/Fixtures/Game.as");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const Outcome run = Play({dir, "--null-gpu", "--exit-after", "2"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(LoggedInOrder(run.output, {"[Info] App: game script 'Game.as' launched",
                                           "[Info] Player: running scene 'Main'",
                                           "courtyard: found Lantern and Flame in 'Main' (23 entities)",
                                           "courtyard: lantern at x=2.00, flame at y=",
                                           "courtyard: walker at x=3.00, hand on lantern=true"}))
        << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    ExpectNothingOutsideTheUserFolder();
}

// Space while the sample's figure walks makes it hop: the game script asks its character for a
// 3.5 m/s jump and, once it stands again, logs the height it reached (v^2/2g, about 0.62 m). D is
// held in the focused Vulkan window until the walk is seen, Space until the hop is seen, and D
// until the landing is seen (bounded waits throughout); the player is then ended.
TEST_F(PlayerRun, SpaceWhileTheSampleFigureWalksMakesItHopAndLand)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool (Scripts/setup.sh installs it)";
    games.Write("hop.sh", "log=\"$(mktemp)\"\n"
                          "\"$@\" >\"$log\" 2>&1 &\n"
                          "pid=$!\n"
                          "seen() {\n"
                          "  for _ in $(seq 300); do\n"
                          "    grep -q -- \"$1\" \"$log\" && return 0\n"
                          "    kill -0 $pid 2>/dev/null || return 1\n"
                          "    sleep 0.1\n"
                          "  done\n"
                          "  return 1\n"
                          "}\n"
                          "if seen 'courtyard: found'; then\n"
                          "  win=$(timeout 10 xdotool search --sync --pid $pid 2>/dev/null | head -n1)\n"
                          "  if [ -n \"$win\" ]; then\n"
                          "    xdotool windowfocus --sync \"$win\"\n"
                          "    sleep 0.5\n"
                          "    xdotool keydown d\n"
                          "    if seen 'courtyard: walker walking'; then\n"
                          "      xdotool keydown space\n"
                          "      seen 'courtyard: walker hops'\n"
                          "      xdotool keyup space\n"
                          "      seen 'courtyard: walker landed'\n"
                          "    fi\n"
                          "    xdotool keyup d\n"
                          "  fi\n"
                          "fi\n"
                          "kill -TERM $pid 2>/dev/null\n"
                          "wait $pid; status=$?\n"
                          "cat \"$log\"; rm -f \"$log\"\n"
                          "exit $status\n");
    launcher = "sh " + Quoted(games.Path("hop.sh")) + " ";
    const Outcome run = Play({SAMPLES_DIR "/Courtyard", "--vulkan", "--exit-after", "100"}, nullptr);
    if (run.Logged("failed to create the graphics device"))
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    ASSERT_TRUE(LoggedInOrder(run.output, {"courtyard: walker walking", "courtyard: jump at x=",
                                           "courtyard: walker hops", "courtyard: walker landed from a hop of "}))
        << run.output;
    const std::string landed = "courtyard: walker landed from a hop of ";
    const double height = std::atof(run.output.c_str() + run.output.find(landed) + landed.size());
    EXPECT_GT(height, 0.5) << run.output;
    EXPECT_LT(height, 0.75) << run.output;
}

// Hostile game scripts: each fault is reported with the script's own line and survived; the scene
// keeps running and the player exits by time with code 0.
TEST_F(PlayerRun, GameScriptFaultsAreReportedAndSurvived)
{
    const std::string head = "Game = {}\n"
                             "Game.__index = Game\n"
                             "function Game.new() return setmetatable({}, Game) end\n";
    struct Case
    {
        const char* what;
        std::string script;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"error in update", head + "function Game:update(dt: number)\n\terror(\"boom\")\nend\n",
         {"[Error] Script: update (line 5): Game.luau:5: boom\n",
          "[Error] App: game script update() faulted - stopping script\n"}},
        {"endless loop in update", head + "function Game:update(dt: number)\n\twhile true do end\nend\n",
         {"[Error] Script: update (line 5): Game.luau:5: script exceeded its instruction budget\n",
          "[Error] App: game script update() faulted - stopping script\n"}},
        {"table growing without end in launch",
         // Large distinct strings reach the memory budget in a few steps, well before the time budget.
         head + "function Game:launch()\n\tlocal t = {}\n"
                "\twhile true do t[#t + 1] = string.rep(\"x\", 16777216) .. #t end\nend\n"
                "function Game:update(dt: number) end\n",
         {"[Error] Script: launch (line -1): not enough memory\n"}},
        {"syntax error", head + "function Game:update(dt: number\n\treturn\nend\n",
         {"[Error] Script: Game.luau:5: Game.luau:5: ", "[Error] App: game script 'Game.luau' failed to compile\n"}},
        {"no Game class", "Level = {}\nfunction Level.new() return {} end\n",
         {"[Error] App: game script 'Game.luau' has no `Game` class (construct new())\n"}},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string dir = AuthorSample("fault" + std::to_string(n++), c.script);
        const Outcome run = Play({dir, "--null-gpu", "--exit-after", "1"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(LoggedInOrder(run.output, c.lines)) << run.output;
        EXPECT_TRUE(run.Logged("[Info] Player: running scene 'Main'")) << run.output;
    }
    ExpectNothingOutsideTheUserFolder();
}

// Hostile AngelScript game scripts get the same budgets as Luau ones, and the same texts: source
// nested too deep for the library's parser, library work that grows with its input (a sort of a long
// array among it), and text past the memory budget. The scene keeps running and the player exits by
// time with code 0.
TEST_F(PlayerRun, AngelScriptGameScriptFaultsAreReportedAndSurvived)
{
    const auto game = [](const std::string& update) {
        return "class Game\n{\n    void launch() {}\n    void update(float dt)\n    {\n        " + update +
               "\n    }\n}\n";
    };
    struct Case
    {
        const char* what;
        std::string script;
        std::vector<std::string> lines;
    };
    const std::string faulted = "[Error] App: game script update() faulted - stopping script\n";
    const std::vector<Case> cases = {
        {"parentheses nested 100000 deep",
         game("int x = " + std::string(100000, '(') + "1" + std::string(100000, ')') + ";"),
         {"[Error] Script: Game.as:6: nesting is deeper than 200 levels\n",
          "[Error] App: game script 'Game.as' failed to compile\n"}},
        {"an array growing element by element",
         game("array<string> a;\n        while (true) a.insertLast(\"grown\");"),
         {"[Error] Script: Game.as (line 7): script exceeded its instruction budget\n", faulted}},
        {"a long array sorted", game("array<int> a(1000000);\n        a.sortAsc();"),
         {"[Error] Script: Game.as (line 7): script exceeded its instruction budget\n", faulted}},
        {"a string built by copying",
         game("string s;\n        while (true) s = s + \"ab\";"),
         {"[Error] Script: Game.as (line 7): script exceeded its instruction budget\n", faulted}},
        {"a string doubling", game("string s = \"x\";\n        while (true) s += s;"),
         {"[Error] Script: Game.as (line 7): not enough memory\n", faulted}},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string dir = AuthorSample("angel" + std::to_string(n++), c.script, ".as");
        const Outcome run = Play({dir, "--null-gpu", "--exit-after", "1"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(LoggedInOrder(run.output, c.lines)) << run.output;
        EXPECT_TRUE(run.Logged("[Info] Player: running scene 'Main'")) << run.output;
    }
    // The doubled text stayed within the 256 MiB budget: no player of these runs (nor the tool)
    // grew past it by more than a player's own memory.
    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(uint64_t(usage.ru_maxrss) * 1024, (256ull + 160ull) << 20);
    ExpectNothingOutsideTheUserFolder();
}

// Keys pressed in the player's window (Xvfb in the test environment) drive the sample's actions.
// The window is a Vulkan one: it is the form a player sees, and the one that takes keyboard focus.
TEST_F(PlayerRun, HeldKeysMoveTheSampleLanternAndSpaceJumps)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool (Scripts/setup.sh installs it)";
    // Starts the player, waits (bounded) until its script has found the lantern and the frame the
    // player saves has been drawn (the first frames build pipelines; one of those on a loaded
    // machine can outlast the whole hold, folding the press and the release into one frame), then
    // holds Right in the focused window until a second after the game moved the lantern, presses Space (held for a few frames, so a
    // slow frame cannot fold the press and the release into one), waits (bounded) for the crate the
    // jump knocked up to land again, ends the player and hands its output back. One xdotool run
    // does the timing, so no process start lengthens the hold. The sound goes to SDL's disk driver;
    // when the game logs its jump sound, the size of what the driver has written by then marks the
    // jump in the recording.
    const std::string drawn = games.Path("held.png");
    const std::string raw = games.Path("keys.raw");
    const std::string mark = games.Path("jump.mark");
    games.Write("keys.sh", "log=\"$(mktemp)\"\n"
                           "\"$@\" >\"$log\" 2>&1 &\n"
                           "pid=$!\n"
                           "for _ in $(seq 200); do\n"
                           "  grep -q 'courtyard: found' \"$log\" && [ -s " + Quoted(drawn) + " ] && break\n"
                           "  kill -0 $pid 2>/dev/null || break\n"
                           "  sleep 0.1\n"
                           "done\n"
                           "win=$(timeout 10 xdotool search --sync --pid $pid 2>/dev/null | head -n1)\n"
                           "if [ -n \"$win\" ] && grep -q 'courtyard: found' \"$log\"; then\n"
                           "  xdotool windowfocus --sync \"$win\"\n"
                           "  sleep 0.5\n"
                           "  (for _ in $(seq 500); do\n"
                           "     grep -q 'courtyard: jump sound played' \"$log\" && { stat -c %s " + Quoted(raw) +
                               " >" + Quoted(mark) + "; break; }\n"
                           "     sleep 0.02\n"
                           "   done) &\n"
                           // The hold counts from the first frame that moved the lantern: on a
                           // starved machine a press and release sent a second apart can otherwise
                           // reach one frame, and the first frame that sees the press steps by the
                           // time of the frame before it, which can be one that drew nothing.
                           "  xdotool keydown Right\n"
                           "  for _ in $(seq 300); do\n"
                           "    grep -q 'courtyard: lantern moving' \"$log\" && break\n"
                           "    kill -0 $pid 2>/dev/null || break\n"
                           "    sleep 0.05\n"
                           "  done\n"
                           "  xdotool sleep 1 keyup Right keydown space\n"
                           // Space is held until the game saw the jump: a starved machine's frame
                           // can outlast a fixed hold and fold the press and the release into one.
                           "  for _ in $(seq 300); do\n"
                           "    grep -q 'courtyard: jump at x=' \"$log\" && break\n"
                           "    kill -0 $pid 2>/dev/null || break\n"
                           "    sleep 0.05\n"
                           "  done\n"
                           "  xdotool keyup space\n"
                           "  for _ in $(seq 300); do\n"
                           "    [ \"$(grep -c 'crate: contact with Ground' \"$log\")\" -ge 2 ] && break\n"
                           "    kill -0 $pid 2>/dev/null || break\n"
                           "    sleep 0.1\n"
                           "  done\n"
                           "fi\n"
                           // The player quits on SIGTERM as on a closed window.
                           "kill -TERM $pid 2>/dev/null\n"
                           "wait $pid; status=$?\n"
                           "cat \"$log\"; rm -f \"$log\"\n"
                           "exit $status\n");
    launcher = "sh " + Quoted(games.Path("keys.sh")) + " ";
    const Outcome run = integration::RunPlayer(
        {work.Root(), userData.Root(), "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + Quoted(raw), launcher, player},
        {SAMPLES_DIR "/Courtyard", "--vulkan", "--screenshot", drawn, "--screenshot-frame", "20", "--exit-after", "100"});
    if (run.Logged("failed to create the graphics device"))
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    ASSERT_TRUE(run.Logged("courtyard: found Lantern and Flame")) << run.output;
    EXPECT_TRUE(run.Logged("courtyard: jump at x=")) << run.output;
    // The game script's "Jumped" event reaches the level script with the same x.
    const size_t jumped = run.output.find("courtyard: jump at x=");
    ASSERT_NE(jumped, std::string::npos) << run.output;
    const std::string jumpX = run.output.substr(jumped + std::strlen("courtyard: jump at x="),
                                                run.output.find('\n', jumped) - jumped - std::strlen("courtyard: jump at x="));
    EXPECT_TRUE(LoggedInOrder(run.output, {"courtyard: jump at x=" + jumpX, "level: jumped at x=" + jumpX + "\n",
                                           "level: Main stopped"}))
        << run.output;
    const size_t at = run.output.find("courtyard: lantern at x=");
    ASSERT_NE(at, std::string::npos) << run.output;
    // Right moves the lantern from x = 2.5 at 2 units a second. How much of the hold the game sees
    // depends on how fast frames come (on a loaded machine a second of it can fall in one frame,
    // which the player counts as at most 0.25 s), so the test checks the direction and what the
    // hold allows at most: the second after the game first moved the lantern, that frame's step
    // reaching back before the press, and 0.25 s for the script to notice the move and for the
    // hold's own timer to run late.
    const double x = std::atof(run.output.c_str() + at + std::strlen("courtyard: lantern at x="));
    EXPECT_GT(x, 2.5) << run.output;
    EXPECT_LE(x, 2.5 + 2.0 * (1.0 + 0.25 + 0.25)) << run.output;
    // The jump knocks the settled crate up: it meets the ground a second time, after the jump.
    const std::string crateLine = "[Info] Script: crate: contact with Ground\n";
    const size_t settled = run.output.find(crateLine);
    ASSERT_NE(settled, std::string::npos) << run.output;
    EXPECT_LT(settled, jumped) << run.output;
    const size_t landed = run.output.find(crateLine, settled + 1);
    ASSERT_NE(landed, std::string::npos) << run.output;
    EXPECT_GT(landed, jumped) << run.output;
    EXPECT_EQ(run.output.find(crateLine, landed + 1), std::string::npos) << run.output;

    // The jump is heard: its 660 Hz blip rises in the recording within 0.3 s of the mark.
    EXPECT_TRUE(run.Logged("[Info] Script: courtyard: jump sound played\n")) << run.output;
    std::ifstream markFile(mark);
    size_t markBytes = 0;
    ASSERT_TRUE(markFile >> markBytes) << "the jump sound was never logged:\n" << run.output;
    const std::vector<float> left = integration::DiskLeftChannel(raw);
    const size_t jump = markBytes / (integration::kDiskChannels * sizeof(float));
    const size_t window = integration::kDiskRate / 100;
    const size_t reach = integration::kDiskRate * 3 / 10;
    ASSERT_GT(jump, reach + integration::kDiskRate / 2);
    ASSERT_GT(left.size(), jump + reach);
    const double before = integration::ToneLevel(left, jump - reach - integration::kDiskRate / 2, integration::kDiskRate / 2, 660.0);
    size_t rise = 0;
    for (size_t at = jump - reach; at + window <= jump + reach && rise == 0; at += window / 2)
        if (integration::ToneLevel(left, at, window, 660.0) > std::max(10.0 * before, 1e-3))
            rise = at;
    EXPECT_NE(rise, 0u) << "no 660 Hz rise within 0.3 s of the jump; before it " << before;
}

// The mean colour of the sky, the top sixth of `image`, per channel (0 to 255).
std::array<double, 3> MeanSkyColour(const test::Rgba8Image& image)
{
    std::array<double, 3> sum{};
    const uint32_t rows = image.height / 6;
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c)
                sum[c] += image.At(x, y)[c];
    for (double& channel : sum)
        channel /= double(rows) * image.width;
    return sum;
}

double LargestChannelDifference(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    double largest = 0.0;
    for (int c = 0; c < 3; ++c)
        largest = std::max(largest, std::abs(a[c] - b[c]));
    return largest;
}

// A held jump turns the sample's sky toward dusk and landing brings the day back: three F11 shots
// of the focused Vulkan window, each taken once the player's log shows the state it is to show
// (the running scene, the dusk set while Space is held, the landing after Space is let go). F11 is
// held until the player has written the shot, so no slow frame folds its press and release into
// one; the shot is taken in a frame after the one that logged the state.
TEST_F(PlayerRun, HeldJumpTurnsTheSampleSkyTowardDuskUntilLanding)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool (Scripts/setup.sh installs it)";
    games.Write("jump.sh", std::string(integration::kLauncherHead) +
                           "shot() { xdotool keydown F11; seen 'Screenshot: wrote' \"$1\"; ok=$?; xdotool keyup F11; "
                           "return $ok; }\n"
                           "if seen 'courtyard: found' 1; then\n"
                           "  win=$(timeout 10 xdotool search --sync --pid $pid 2>/dev/null | head -n1)\n"
                           "  if [ -n \"$win\" ]; then\n"
                           "    xdotool windowfocus --sync \"$win\"\n"
                           "    shot 1 && xdotool keydown space && seen 'courtyard: dusk while in the air' 1 && shot 2\n"
                           "    xdotool keyup space\n"
                           "    seen 'courtyard: landed' 1 && shot 3\n"
                           "  fi\n"
                           "fi\n" +
                           integration::kLauncherTail);
    launcher = "sh " + Quoted(games.Path("jump.sh")) + " ";
    const Outcome run = Play({SAMPLES_DIR "/Courtyard", "--vulkan", "--exit-after", "100"}, nullptr);
    if (run.Logged("failed to create the graphics device"))
        GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(run.Logged("[Error]")) << run.output;
    ASSERT_TRUE(LoggedInOrder(run.output, {"courtyard: found Lantern and Flame", "Screenshot: wrote '",
                                           "courtyard: dusk while in the air", "Screenshot: wrote '",
                                           "courtyard: landed, the day sky is back", "Screenshot: wrote '"}))
        << run.output;
    std::vector<std::array<double, 3>> skies;
    for (size_t at = run.output.find("Screenshot: wrote '"); at != std::string::npos;
         at = run.output.find("Screenshot: wrote '", at + 1))
    {
        const size_t begin = at + std::strlen("Screenshot: wrote '");
        const std::string file = run.output.substr(begin, run.output.find('\'', begin) - begin);
        test::Rgba8Image image;
        ASSERT_TRUE(image.Load(work.Path(file))) << file;
        skies.push_back(MeanSkyColour(image));
    }
    ASSERT_EQ(skies.size(), 3u) << run.output;
    const auto text = [](const std::array<double, 3>& c) {
        return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
    };
    EXPECT_GE(LargestChannelDifference(skies[0], skies[1]), 20.0) << text(skies[0]) << " then " << text(skies[1]);
    EXPECT_LE(LargestChannelDifference(skies[0], skies[2]), 3.0) << text(skies[0]) << " then " << text(skies[2]);
}

// Holding D walks the sample's figure beside the lantern and letting go makes it idle; its hand
// holds the lantern's handle again when the player ends. The script logs each change; D is held for
// a second in the focused Vulkan window once the script has found the props, and the player is
// ended (bounded waits throughout) once the script tells that the figure stands at its place with
// its hand on the handle again: on a loaded machine catching up takes many frames.
TEST_F(PlayerRun, HeldMoveKeyWalksTheSampleFigureUntilItIsLetGo)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool (Scripts/setup.sh installs it)";
    games.Write("walk.sh", "log=\"$(mktemp)\"\n"
                           "\"$@\" >\"$log\" 2>&1 &\n"
                           "pid=$!\n"
                           "seen() {\n"
                           "  for _ in $(seq 300); do\n"
                           "    grep -q -- \"$1\" \"$log\" && return 0\n"
                           "    kill -0 $pid 2>/dev/null || return 1\n"
                           "    sleep 0.1\n"
                           "  done\n"
                           "  return 1\n"
                           "}\n"
                           "if seen 'courtyard: found'; then\n"
                           "  win=$(timeout 10 xdotool search --sync --pid $pid 2>/dev/null | head -n1)\n"
                           "  if [ -n \"$win\" ]; then\n"
                           "    xdotool windowfocus --sync \"$win\"\n"
                           "    sleep 0.5\n"
                           // The hold counts from the first frame that moved the lantern (see above).
                           "    xdotool keydown d\n"
                           "    seen 'courtyard: lantern moving'\n"
                           "    xdotool sleep 1 keyup d\n"
                           "    seen 'courtyard: walker back beside the lantern'\n"
                           "  fi\n"
                           "fi\n"
                           // The player quits on SIGTERM as on a closed window.
                           "kill -TERM $pid 2>/dev/null\n"
                           "wait $pid; status=$?\n"
                           "cat \"$log\"; rm -f \"$log\"\n"
                           "exit $status\n");
    launcher = "sh " + Quoted(games.Path("walk.sh")) + " ";
    // The sample's Luau script, then its AngelScript copy in an authored sample.
    std::vector<std::string> samples = {SAMPLES_DIR "/Courtyard"};
#if !defined(__SANITIZE_ADDRESS__) // the copy's formatFloat, as in the test above
    samples.push_back(games.Path("AngelWalk"));
    const std::string author = Quoted(SAMPLE_TOOL_EXE) + " author " + Quoted(samples.back()) + " --script " +
                               Quoted(SAMPLES_DIR "/../Tests/Integration/Fixtures/Game.as");
    ASSERT_EQ(std::system(author.c_str()), 0) << author;
#endif
    for (const std::string& sample : samples)
    {
        SCOPED_TRACE(sample);
        const Outcome run = Play({sample, "--vulkan", "--exit-after", "100"}, nullptr);
        if (run.Logged("failed to create the graphics device"))
            GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_FALSE(run.Logged("[Error]")) << run.output;
        EXPECT_FALSE(run.Logged("[Warning] Animation")) << run.output;
        EXPECT_TRUE(LoggedInOrder(run.output, {"courtyard: found Lantern and Flame",
                                               "[Info] Script: courtyard: walker walking\n",
                                               "[Info] Script: courtyard: walker idle\n",
                                               "[Info] Script: courtyard: walker back beside the lantern\n",
                                               "courtyard: walker at x="}))
            << run.output;
        // One walk and one stop: the hold is one press.
        const size_t walking = run.output.find("courtyard: walker walking");
        EXPECT_EQ(run.output.find("courtyard: walker walking", walking + 1), std::string::npos) << run.output;
        const size_t at = run.output.find("courtyard: walker at x=");
        ASSERT_NE(at, std::string::npos) << run.output;
        // It started one unit right of the lantern at x = 3 and walked right with it. On a loaded
        // machine the whole hold can fall in one frame, which the player counts as at most 0.25 s
        // (half a unit), so the test checks the direction only.
        EXPECT_GT(std::atof(run.output.c_str() + at + std::strlen("courtyard: walker at x=")), 3.0) << run.output;
        EXPECT_NE(run.output.find(", hand on lantern=true\n", at), std::string::npos) << run.output;
    }
}

// The checked-in sample is what the tool authors, byte for byte.
TEST_F(PlayerRun, CheckedInSampleIsTheToolsOutput)
{
    const std::string dir = games.Path("Authored");
    const std::string command = Quoted(SAMPLE_TOOL_EXE) + " author " + Quoted(dir);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto authored = Listing(dir);
    EXPECT_EQ(authored, Listing(SAMPLES_DIR "/Courtyard"));
    for (const auto& [path, size] : authored)
    {
        if (size == uintmax_t(-1))
            continue;
        std::ifstream a(dir + "/" + path, std::ios::binary), b(SAMPLES_DIR "/Courtyard/" + path, std::ios::binary);
        const std::string left((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
        const std::string right((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(left == right) << path << " differs: run sample_tool author Samples/Courtyard";
    }
}

} // namespace
