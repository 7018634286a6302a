// Game scripts that draw through the render facades, in the real player on Vulkan (Xvfb and lavapipe
// in the test environment, the validation layer on). Each game is the sample's courtyard in a small
// window with its own game script: every update turns the ground metallic through
// SceneRender.setMaterialFloat and queues a red wire sphere over the ground's ring through
// DebugDraw.sphere. The Luau and the AngelScript game draw the same frame, compared with one golden;
// a facade call with wrong arguments is the script's error, caught by the script or reported by the
// runtime, and the scene keeps rendering.
#include "Support/FileTestSupport.h"

// The stb_image implementation is PlayerRunTests.cpp's.
#include <stb_image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <vector>

namespace {

// Small enough for a cheap lavapipe frame, wide enough to show the ground, the props and the sphere.
constexpr int kShotWidth = 256;
constexpr int kShotHeight = 144;
const char* const kGolden = INTEGRATION_GOLDEN_DIR "/render-facades.png";

// Each game script is a head that waits for the courtyard's ground (the script starts before the
// scene has loaded), the update's body, and a tail.
const char* const kLuauHead = R"(Game = {}
Game.__index = Game
function Game.new() return setmetatable({ frames = 0 }, Game) end
function Game:launch() end
function Game:update(dt: number)
	local scene = run.currentScene()
	local ground = scene:find("Ground")
	if not ground:isValid() then return end
	local render = SceneRender.of(scene)
)";
const char* const kLuauTail = "end\nfunction Game:exit() end\n";

const char* const kAngelScriptHead = R"(class Game
{
    int frames = 0;
    void launch() {}
    void update(float dt)
    {
        Scene@ scene = run::currentScene();
        Entity@ ground = scene.find("Ground");
        if (ground is null || !ground.isValid())
            return;
)";
const char* const kAngelScriptTail = "    }\n    void exit() {}\n}\n";

// Every update sets the override and draws the sphere. The second makes a call that lacks the value
// argument and catches the error; the updates after it draw on.
const char* const kLuauDraws = R"(	render:setMaterialFloat(ground, 0, "Metallic", 1.0)
	DebugDraw.of(scene):sphere(0.5, 1.0, 1.5, 0.8, 1, 0, 0)
	self.frames += 1
	if self.frames == 2 then
		local ok, why = pcall(function() return render:setMaterialFloat(ground, 0, "Metallic") end)
		Log.info(`render facades: caught {why}`)
	elseif self.frames == 3 then
		Log.info("render facades: updating after the fault")
	end
)";

// The same in AngelScript, where a call with too few arguments does not compile: the faulty call
// passes a null entity instead, which the binding refuses at run time.
const char* const kAngelScriptDraws = R"(        SceneRender::of(scene).setMaterialFloat(ground, 0, "Metallic", 1.0f);
        DebugDraw::of(scene).sphere(0.5f, 1.0f, 1.5f, 0.8f, 1, 0, 0);
        frames++;
        if (frames == 2)
        {
            try
            {
                SceneRender::of(scene).setMaterialFloat(null, 0, "Metallic", 1.0f);
            }
            catch
            {
                Log::info("render facades: caught the faulty call");
            }
        }
        else if (frames == 3)
            Log::info("render facades: updating after the fault");
)";

// The faulty call uncaught, before anything is set or drawn: the frames after it show the courtyard
// as authored. The Luau call stands on line 10, the AngelScript call on line 11.
const char* const kLuauFaults = R"(	render:setMaterialFloat(ground, 0, "Metallic")
	DebugDraw.of(scene):sphere(0.5, 1.0, 1.5, 0.8, 1, 0, 0)
)";
const char* const kAngelScriptFaults = R"(        SceneRender::of(scene).setMaterialFloat(null, 0, "Metallic", 1.0f);
        DebugDraw::of(scene).sphere(0.5f, 1.0f, 1.5f, 0.8f, 1, 0, 0);
)";

std::string LuauGame(const char* body) { return std::string(kLuauHead) + body + kLuauTail; }
std::string AngelScriptGame(const char* body) { return std::string(kAngelScriptHead) + body + kAngelScriptTail; }

std::string ShellQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Output (standard output and error interleaved) and exit code of `command`.
std::pair<int, std::string> RunCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {-1, output};
    std::array<char, 4096> chunk;
    for (size_t got = 0; (got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;)
        output.append(chunk.data(), got);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

struct Shot
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    bool Load(const std::string& path)
    {
        int channels = 0;
        unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
        if (!pixels)
            return false;
        rgba.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
        stbi_image_free(pixels);
        return true;
    }
    int PixelCount() const { return width * height; }
    // The largest channel difference of pixel `p` against `other`'s.
    int Difference(const Shot& other, int p) const
    {
        int worst = 0;
        for (int c = 0; c < 4; ++c)
            worst = std::max(worst, std::abs(int(rgba[size_t(p) * 4 + c]) - int(other.rgba[size_t(p) * 4 + c])));
        return worst;
    }
};

class RenderFacadeGame : public ::testing::Test
{
protected:
    // A copy of the sample authored with `script` (AngelScript for an ".as" `file`, else Luau) as its
    // game script, its window shrunk to the shot's size.
    std::string Author(const std::string& file, const std::string& script)
    {
        games.Write(file, script);
        const std::string dir = games.Path(std::filesystem::path(file).replace_extension().string());
        const auto [code, output] = RunCommand(ShellQuoted(SAMPLE_TOOL_EXE) + " author " + ShellQuoted(dir) +
                                               " --script " + ShellQuoted(games.Path(file)));
        EXPECT_EQ(code, 0) << output;
        const std::string manifestPath = dir + "/Project.xml";
        std::ifstream in(manifestPath, std::ios::binary);
        std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        for (const auto& [key, value] : {std::pair<std::string, int>{"windowWidth", kShotWidth},
                                         std::pair<std::string, int>{"windowHeight", kShotHeight}})
        {
            const std::regex field("<u32 name=\"" + key + "\">[0-9]+</u32>");
            EXPECT_TRUE(std::regex_search(manifest, field)) << key;
            const std::string sized = "<u32 name=\"" + key + "\">" + std::to_string(value) + "</u32>";
            manifest = std::regex_replace(manifest, field, sized);
        }
        std::ofstream(manifestPath, std::ios::binary | std::ios::trunc) << manifest;
        return dir;
    }

    struct Played
    {
        int code = -1;
        std::string output;
        Shot frame; // frame 10, empty when the run wrote none
        bool noDevice() const { return output.find("failed to create the graphics device") != std::string::npos; }
    };

    // Authors the game of `script` and plays it on Vulkan under validation to frame 10. With
    // ENGINE_WRITE_INTEGRATION_GOLDENS set (update-goldens.sh) and `writesTheGolden`, the frame becomes
    // the golden.
    Played Play(const std::string& file, const std::string& script, bool writesTheGolden = false)
    {
        const std::string game = Author(file, script);
        Played run;
        const std::string shot = game + ".png";
        const std::string command = "cd " + ShellQuoted(work.Root()) + " && env XDG_DATA_HOME=" +
                                    ShellQuoted(userData.Root()) + " SDL_AUDIODRIVER=dummy LSAN_OPTIONS=suppressions=" +
                                    ShellQuoted(LSAN_SUPPRESSIONS) + " timeout 120 " + ShellQuoted(PLAYER_EXE) + " " +
                                    ShellQuoted(game) + " --vulkan --gpu-validation --screenshot " +
                                    ShellQuoted(shot) + " --screenshot-frame 10 --screenshot-exit --exit-after 100";
        std::tie(run.code, run.output) = RunCommand(command);
        // Every run exits normally with the validation layer on, and the layer finds nothing.
        if (!run.noDevice())
        {
            EXPECT_EQ(run.code, 0) << run.output;
            EXPECT_NE(run.output.find("[Vulkan] validation layers: ENABLED"), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find("[Validation]"), std::string::npos) << run.output;
            EXPECT_EQ(run.output.find("[Vulkan ERROR]"), std::string::npos) << run.output;
            EXPECT_TRUE(run.frame.Load(shot)) << run.output;
            if (std::getenv("ENGINE_WRITE_INTEGRATION_GOLDENS") && writesTheGolden)
                std::filesystem::copy_file(shot, kGolden, std::filesystem::copy_options::overwrite_existing);
        }
        return run;
    }

    test::TempTree games;
    test::TempTree work;
    test::TempTree userData;
};

bool Logged(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

// The override and the sphere of both games, in frame 10, against Golden/render-facades.png (the Luau
// game's frame): within 2/255 per channel except at most 0.2 % of the pixels (edges) by up to 16/255.
TEST_F(RenderFacadeGame, LuauAndAngelScriptGamesDrawTheirOverrideAndSphereAsTheGolden)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    struct Case
    {
        const char* file;
        std::string script;
        const char* caught; // the script's line for the fault it caught
        bool makesTheGolden;
    };
    const Case cases[] = {
        {"luau/Game.luau", LuauGame(kLuauDraws),
         "[Info] Script: render facades: caught reflected method invocation failed\n", true},
        {"angel/Game.as", AngelScriptGame(kAngelScriptDraws), "[Info] Script: render facades: caught the faulty call\n",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const Played run = Play(c.file, c.script, c.makesTheGolden);
        if (run.noDevice())
            GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
        const std::string& output = run.output;
        EXPECT_FALSE(Logged(output, "[Error]")) << output;
        // The caught fault is the runtime's own text, and the script's later updates run.
        const size_t caught = output.find(c.caught);
        EXPECT_NE(caught, std::string::npos) << output;
        EXPECT_NE(output.find("[Info] Script: render facades: updating after the fault\n", caught), std::string::npos)
            << output;
        const Shot& shot = run.frame;
        ASSERT_EQ(shot.width, kShotWidth);
        ASSERT_EQ(shot.height, kShotHeight);
        Shot golden;
        ASSERT_TRUE(golden.Load(kGolden)) << kGolden << " is missing; run Tests/Integration/update-goldens.sh";
        ASSERT_EQ(golden.width, shot.width);
        ASSERT_EQ(golden.height, shot.height);
        int loose = 0;
        int worst = 0;
        for (int p = 0; p < shot.PixelCount(); ++p)
        {
            const int diff = shot.Difference(golden, p);
            worst = std::max(worst, diff);
            loose += diff > 2 ? 1 : 0;
        }
        EXPECT_LE(worst, 16) << loose << " pixels off by more than 2/255";
        EXPECT_LE(loose * 1000, shot.PixelCount() * 2) << "the worst by " << worst << "/255";
    }
}

// An uncaught fault in a facade call: the runtime reports it as it reports any script error, stops
// the game script as it stops any faulting one, and the scene keeps rendering: frame 10 is the
// courtyard without the override and the sphere, far from the golden, which shows that both reach
// the frame.
TEST_F(RenderFacadeGame, AnUncaughtFacadeFaultIsReportedAndTheSceneRendersOn)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (source Scripts/test-env.sh)";
    struct Case
    {
        const char* file;
        std::string script;
        std::regex report;
    };
    const Case cases[] = {
        {"luau/Game.luau", LuauGame(kLuauFaults),
         std::regex(R"(\[Error\] Script: update \(line 10\): Game\.luau:10: reflected method invocation failed\n)")},
        {"angel/Game.as", AngelScriptGame(kAngelScriptFaults),
         std::regex(R"(\[Error\] Script: Game\.as \(line 11\): reflected method invocation failed\n)")},
    };
    Shot golden;
    ASSERT_TRUE(golden.Load(kGolden)) << kGolden << " is missing; run Tests/Integration/update-goldens.sh";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const Played run = Play(c.file, c.script);
        if (run.noDevice())
            GTEST_SKIP() << "no Vulkan device here:\n" << run.output;
        const std::string& output = run.output;
        std::smatch report;
        ASSERT_TRUE(std::regex_search(output, report, c.report)) << output;
        const std::string after = report.suffix().str();
        EXPECT_EQ(after.rfind("[Error] App: game script update() faulted - stopping script\n", 0), 0u) << output;
        EXPECT_TRUE(Logged(after, "[Info] Screenshot: wrote")) << output;
        const Shot& shot = run.frame;
        ASSERT_EQ(shot.PixelCount(), golden.PixelCount());
        int far = 0;
        for (int p = 0; p < shot.PixelCount(); ++p)
            far += shot.Difference(golden, p) > 24 ? 1 : 0;
        EXPECT_GT(far * 5, shot.PixelCount()) << "only " << far << " pixels differ from the golden";
    }
}

} // namespace
