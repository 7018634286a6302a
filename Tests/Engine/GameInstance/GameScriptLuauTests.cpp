// The game script's life on the real Luau backend: faults carry the script's own lines, "exit" runs
// when the script stops, and the save is written where the instance was told.
#include "Engine/GameInstance/GameInstance.h"
#include "Engine/Net/NetDomain.h"
#include "Foundation/Script/ScriptBackendRegistry.h"
#include "Foundation/ScriptLuau/LuauScript.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace foundation;
using engine::runtime::GameInstance;

namespace {

// A Game class whose update counts its frames and raises on the third; exit reports the count.
constexpr const char8_t* kGame = u8"Game = {}\n"
                                 u8"Game.__index = Game\n"
                                 u8"function Game.new() return setmetatable({ frames = 0 }, Game) end\n"
                                 u8"function Game:update(dt: number)\n"
                                 u8"\tself.frames += 1\n"
                                 u8"\tif self.frames == 3 then error(\"boom\") end\n"
                                 u8"end\n"
                                 u8"function Game:exit()\n"
                                 u8"\tprint(`exit after {self.frames} frames`)\n"
                                 u8"end\n";

class GameScriptOnLuau : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to happen before any StartScript, which needs the backend for the Luau source.
        // TearDown unregisters it again because the registry is shared by the whole process.
        script::RegisterLuauScriptBackend();
        // The sample's script asks Net for its role every frame, as in the player.
        engine::net::RegisterNetworkScriptFacades();
    }
    void TearDown() override { script::ScriptBackendRegistry::Get().Unregister(u8"luau"); }

    // Level, category and text must all match exactly. A negative check therefore shows only that
    // this very wording was not logged.
    bool Logged(core::LogLevel level, const std::string& category, const std::string& text) const
    {
        return std::any_of(log.entries.begin(), log.entries.end(), [&](const auto& entry) {
            return entry.level == level && entry.category == category && entry.message == text;
        });
    }

    // Declared before the game, so it is recording while the game is constructed and outlives it
    // when the fixture is destroyed.
    test::LogRecorder log;
    GameInstance game;
};

} // namespace

TEST_F(GameScriptOnLuau, AFaultInUpdateStopsTheScriptWithItsOwnLine)
{
    ASSERT_TRUE(game.StartScript(kGame, u8"Game.luau")) << test::Std(game.ScriptFault());
    // Two frames bring the script's counter to 2, one short of the frame that raises.
    game.TickScript(0.016f, 1.0f);
    game.TickScript(0.016f, 1.0f);
    EXPECT_TRUE(game.ScriptRunning());
    // The counter reaches 3 and the error is raised, which stops the script within this same tick.
    game.TickScript(0.016f, 1.0f);
    EXPECT_FALSE(game.ScriptRunning());
    EXPECT_EQ(test::Std(game.ScriptFault()), "faulted in update: update (line 6): Game.luau:6: boom");
    // The fault is logged twice: once with the script's own message, and once by the application
    // to say that it stops the script.
    EXPECT_TRUE(Logged(core::LogLevel::Error, "Script", "update (line 6): Game.luau:6: boom"));
    EXPECT_TRUE(Logged(core::LogLevel::Error, "App", "game script update() faulted - stopping script"));
    // The faulted object is gone: stopping runs no "exit" of it, and later frames call nothing.
    game.TickScript(0.016f, 1.0f);
    game.StopScript();
    // The counter is raised before the error, so an exit that did run would have printed 3, which
    // is why this exact text is looked for.
    EXPECT_FALSE(Logged(core::LogLevel::Info, "Script", "exit after 3 frames"));
}

TEST_F(GameScriptOnLuau, ExitRunsAtStopAndTheSaveLandsWhereTheInstanceWasTold)
{
    test::TempTree tree;
    const std::string path = tree.Path("user/corvane/Courtyard.save.xml");
    // The folder is made beforehand and the path is set before the script starts, so the file can
    // appear only where the instance was told to put it.
    std::filesystem::create_directories(tree.Path("user/corvane"));
    game.SetSaveFile(test::View(path));
    ASSERT_TRUE(game.StartScript(kGame, u8"Game.luau")) << test::Std(game.ScriptFault());
    EXPECT_TRUE(Logged(core::LogLevel::Info, "App", "game script 'Game.luau' launched"));
    game.TickScript(0.016f, 1.0f);
    game.TickScript(0.016f, 1.0f);
    // The value is set from C++ because this script saves nothing itself. Marking the change
    // afterwards is what the save at stop relies on in this test.
    ASSERT_TRUE(game.Saves().Values().SetInt(u8"coins", 7));
    game.Saves().MarkChanged();
    game.StopScript();
    // Two ticks ran, so exit still saw the live object and its counter of 2.
    EXPECT_TRUE(Logged(core::LogLevel::Info, "Script", "exit after 2 frames"));
    EXPECT_FALSE(game.RunHost().HasGameScriptHold());
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_NE(tree.Read("user/corvane/Courtyard.save.xml").find("coins"), std::string::npos);
}

namespace {

// Script stand-ins for the run, scene (with its events), entity, input and environment settings
// objects with the surface the engine binds into Luau, over a five-entity scene that appears once
// the global sceneLoaded is set. The test holds actions through the globals held_<action> and
// presses them through pressed_<action>.
constexpr const char8_t* kStandIns = u8R"(
local records = {
	{ name = "Ground", x = 0, y = 0, z = 0 },
	{ name = "Lantern", x = 2, y = 0, z = -1 },
	{ name = "Flame", x = 0, y = 1.5, z = 0 },
	{ name = "Bench", x = -3, y = 0, z = 1 },
	{ name = "PlayerCamera", x = 8, y = 6, z = 10 },
}
local Entity = {}
Entity.__index = Entity
function Entity:isValid() return self.record ~= nil end
function Entity:position() return { x = self.record.x, y = self.record.y, z = self.record.z } end
function Entity:setPosition(x, y, z) self.record.x, self.record.y, self.record.z = x, y, z end
local Scene = {}
Scene.__index = Scene
function Scene:find(name)
	for _, record in (if sceneLoaded then records else {}) do
		if record.name == name then return setmetatable({ record = record }, Entity) end
	end
	return setmetatable({}, Entity)
end
function Scene:name() return if sceneLoaded then "Main" else "" end
function Scene:entityCount() return if sceneLoaded then #records else 0 end
-- Events emitted on the scene are kept in the global `emitted` as "<name> <payload>;".
Scene.events = { emit = function(_, name, payload) emitted = (emitted or "") .. `{name} {payload};` end }
run = { currentScene = function() return setmetatable({}, Scene) end }
Input = {
	isDown = function(action) return _G["held_" .. action] == true end,
	value = function(action) return if _G["held_" .. action] == true then 1 else 0 end,
	wasPressed = function(action)
		local pressed = _G["pressed_" .. action] == true
		_G["pressed_" .. action] = nil
		return pressed
	end,
}
-- The scene's environment settings; colours written through it are kept in it.
Color = { new = function(r, g, b, a) return { r = r, g = g, b = b, a = a } end }
environment = { skyZenith = Color.new(0.235, 0.43, 0.78, 1), skyHorizon = Color.new(0.748, 0.798, 0.854, 1) }
EnvironmentSettings = { of = function(scene) return environment end }
-- Sound: the lantern's source plays once the global `humming` is set; one-shots by path are kept
-- in the global `played` as "<path> <x> <y> <z>;", two decimals each.
SceneAudio = { of = function(scene) return { isPlaying = function(_, entity) return humming == true end } end }
Audio = {
	playOneShot3DPath = function(path, x, y, z)
		played = (played or "") .. string.format("%s %.2f %.2f %.2f;", path, x, y, z)
		return true
	end,
}
function skyColours()
	local z, h = environment.skyZenith, environment.skyHorizon
	return `{z.r} {z.g} {z.b} / {h.r} {h.g} {h.b}`
end
function lanternX() return records[2].x end
function flameY() return records[3].y end
)";

std::string ReadSampleScript()
{
    // A file that cannot be opened gives an empty string, which the test rejects before it starts
    // the script.
    std::ifstream in(ENGINE_TEST_DATA_DIR "/../Samples/Courtyard/Scripts/Game.luau", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Rounds like the two decimals in the script's closing line, so the expected text can be built
// from a computed height.
std::string TwoDecimals(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", value);
    return text;
}

} // namespace

// The sample's own game script over stand-ins for what it reaches: it waits for the scene, walks
// the lantern at 2 units/s within +-8 while an action is held, bobs the flame, turns the sky
// toward dusk while Jump is held and back on landing, and reports.
TEST_F(GameScriptOnLuau, TheSampleScriptWalksTheLanternAndBobsTheFlame)
{
    game.RunHost().SetContextConfigurator(
        [](script::IScriptContext& context) { ASSERT_TRUE(context.Load(kStandIns, u8"StandIns.luau").IsOk()); });
    const std::string source = ReadSampleScript();
    ASSERT_FALSE(source.empty());
    ASSERT_TRUE(game.StartScript(test::View(source), u8"Game.luau")) << test::Std(game.ScriptFault());
    // The reference belongs to the running script, so it is used only up to StopScript.
    script::IScriptContext& context = *game.ScriptContext();
    const auto frames = [&](int count, const char8_t* held) {
        if (held)
            context.SetGlobal(held, core::Variant::From(true));
        for (int i = 0; i < count; ++i)
            game.TickScript(0.1f, 1.0f);
        if (held)
            context.SetGlobal(held, core::Variant());
    };
    // A failed call or a result that is not a number becomes -1e9, far from any expected position,
    // so the comparison fails instead of reading a wrong type.
    const auto number = [&](const char8_t* function) {
        const auto value = context.Call(function, {});
        return value.HasValue() && value.Value().Is<double>() ? *static_cast<const double*>(value.Value().Data()) : -1e9;
    };
    const auto lanternX = [&] { return number(u8"lanternX"); };
    const std::string found = "courtyard: found Lantern and Flame in 'Main' (5 entities)";

    // These three frames do not count towards the flame's time, which starts once the scene has
    // been found.
    frames(3, u8"held_MoveRight"); // before the scene is there nothing moves
    EXPECT_FALSE(Logged(core::LogLevel::Info, "Script", found));
    context.SetGlobal(u8"sceneLoaded", core::Variant::From(true));
    // The first frame with a scene finds the entities and leaves the lantern at its starting x of
    // 2.
    frames(1, nullptr);
    EXPECT_TRUE(Logged(core::LogLevel::Info, "Script", found));
    EXPECT_DOUBLE_EQ(lanternX(), 2.0);
    // Ten frames of 0.1 seconds at 2 units per second move it by 2, from 2 to 4. The tolerance is
    // needed because 0.1f is not exactly a tenth.
    frames(10, u8"held_MoveRight");
    EXPECT_NEAR(lanternX(), 4.0, 1e-5);
    // Thirty frames would cover 6 units and reach 10, so the limit holds the lantern at 8. The
    // limit is a whole number, hence the exact comparison.
    frames(30, u8"held_MoveRight");
    EXPECT_DOUBLE_EQ(lanternX(), 8.0);
    // Another 2 units back from the limit, to 6. The jump, its sound and the closing report all
    // use this position.
    frames(10, u8"held_MoveLeft");
    EXPECT_NEAR(lanternX(), 6.0, 1e-5);
    // Returns both sky colours as one text. A call that fails or gives no string yields a marker
    // that matches neither day nor dusk.
    const auto skyColours = [&] {
        const auto value = context.Call(u8"skyColours", {});
        return value.HasValue() && value.Value().Is<core::String>()
                   ? test::Std(*static_cast<const core::String*>(value.Value().Data()))
                   : std::string("<no text>");
    };
    const std::string day = "0.235 0.43 0.78 / 0.748 0.798 0.854";
    EXPECT_EQ(skyColours(), day);
    // Jump held for three frames: dusk from the press on, the day's colours back on landing.
    context.SetGlobal(u8"pressed_Jump", core::Variant::From(true));
    context.SetGlobal(u8"held_Jump", core::Variant::From(true));
    frames(1, nullptr);
    EXPECT_TRUE(Logged(core::LogLevel::Info, "Script", "courtyard: jump at x=6.00"));
    const std::string dusk = skyColours();
    EXPECT_EQ(dusk, "0.16 0.09 0.3 / 0.86 0.45 0.28") << "a held jump turns the sky toward dusk";
    // Holds Jump for one more frame and releases it at the end, so the sky must stay at dusk now
    // and the following frame is the landing.
    frames(1, u8"held_Jump");
    EXPECT_EQ(skyColours(), dusk);
    EXPECT_FALSE(Logged(core::LogLevel::Info, "Script", "courtyard: landed"));
    frames(1, nullptr);
    EXPECT_TRUE(Logged(core::LogLevel::Info, "Script", "courtyard: landed, the day sky is back"));
    EXPECT_EQ(skyColours(), day) << "landing brings the day's sky back";
    const core::Variant emitted = context.GetGlobal(u8"emitted");
    ASSERT_TRUE(emitted.Is<core::String>());
    const std::string event = test::Std(*static_cast<const core::String*>(emitted.Data()));
    // The prefix is seven characters long with its space, so the number starts at offset 7. It is
    // parsed rather than compared as text because the position was summed in inexact steps.
    ASSERT_EQ(event.substr(0, 7), "Jumped ") << "the level hears of the jump";
    EXPECT_NEAR(std::atof(event.c_str() + 7), 6.0, 1e-5) << event;
    // The jump is heard where the lantern stands; the hum is reported once its source plays.
    const core::Variant played = context.GetGlobal(u8"played");
    ASSERT_TRUE(played.Is<core::String>());
    // The place is the lantern's: x from the walk, y and z still as in its record. A single entry
    // also shows that one press played one sound.
    EXPECT_EQ(test::Std(*static_cast<const core::String*>(played.Data())), "JumpBlip 6.00 0.00 -1.00;");
    EXPECT_TRUE(Logged(core::LogLevel::Info, "Script", "courtyard: jump sound played"));
    EXPECT_FALSE(Logged(core::LogLevel::Info, "Script", "courtyard: ambient playing"));
    // The source was silent until now, so the script has to notice the change in a later frame
    // instead of deciding once at the start.
    context.SetGlobal(u8"humming", core::Variant::From(true));
    frames(2, nullptr);
    EXPECT_TRUE(Logged(core::LogLevel::Info, "Script", "courtyard: ambient playing"));
    // Since the scene appeared, 1 + 10 + 30 + 10 frames ran before the jump, 3 during it and 2
    // after, which makes 56. The step is widened from the float, so it carries the same rounding
    // as the one the script was given.
    const double t = 56 * double(0.1f);
    // At t = 5.6 the sine of 11.2 is about -0.979, so the flame stands near 1.5 - 0.245 = 1.255,
    // and the report shows 1.26.
    const double y = 1.5 + 0.25 * std::sin(2 * t);
    EXPECT_NEAR(number(u8"flameY"), y, 1e-5);
    EXPECT_TRUE(game.ScriptRunning()) << test::Std(game.ScriptFault());
    game.StopScript();
    EXPECT_TRUE(Logged(core::LogLevel::Info, "Script",
                       "courtyard: lantern at x=6.00, flame at y=" + TwoDecimals(y)));
}

// The run facade binds under its script name "run", so a game script reaches the running scene.
TEST_F(GameScriptOnLuau, RunCurrentSceneFromLuauReturnsTheScene)
{
    engine::runtime::RegisterRunScriptFacade();
    // The facade only forwards to this function, so the test has to supply it. It asks the game at
    // each call and so returns whichever scene is current then.
    game.RunBinding().currentScene = [&] { return game.GetScene(); };
    scene::Scene* level = game.CreateScene(u8"level", true);
    game.SetScene(level);
    constexpr const char8_t* kProbe = u8"Game = {}\n"
                                      u8"Game.__index = Game\n"
                                      u8"function Game.new() return setmetatable({}, Game) end\n"
                                      u8"function current() return run.currentScene() end\n"
                                      u8"function currentName() return run.currentScene():name() end\n";
    ASSERT_TRUE(game.StartScript(kProbe, u8"Game.luau")) << test::Std(game.ScriptFault());
    script::IScriptContext& context = *game.ScriptContext();
    const auto scene = context.Call(u8"current", {});
    ASSERT_TRUE(scene.HasValue());
    ASSERT_TRUE(scene.Value().Is<script::Scene>());
    // The script receives a wrapper, and the pointer inside it must be the level itself and not
    // some other scene of that name.
    EXPECT_EQ(static_cast<const script::Scene*>(scene.Value().Data())->scene, level);
    // Goes one step further than the call above: the returned value must also work as an object
    // inside Luau, with its name method.
    const auto name = context.Call(u8"currentName", {});
    ASSERT_TRUE(name.HasValue() && name.Value().Is<core::String>());
    EXPECT_EQ(test::Std(static_cast<const core::String*>(name.Value().Data())->GetView()), "level");
    game.StopScript();
}

TEST_F(GameScriptOnLuau, AStopInTheGameConstructorIsNoFaultAndTheStartFinishesAfterTheResume)
{
    constexpr const char8_t* kHeldGame = u8"Game = {}\n"
                                         u8"Game.__index = Game\n"
                                         u8"function Game.new()\n"
                                         u8"\tmade = (made or 0) + 1\n"
                                         u8"\treturn setmetatable({ frames = 0 }, Game)\n"
                                         u8"end\n"
                                         u8"function Game:launch() launched = (launched or 0) + 1 end\n"
                                         u8"function Game:update(dt: number) self.frames += 1 end\n";
    script::IScriptDebugger* debugger = nullptr;
    game.RunHost().RequestDebugger([&](script::IScriptDebugger& made) {
        debugger = &made;
        made.SetBreakpoint(u8"Game.luau", 5);
    });
    // The start reports success even though the constructor is paused. A caller has to ask
    // ScriptStartPending or ScriptRunning to learn whether the script is really under way.
    ASSERT_TRUE(game.StartScript(kHeldGame, u8"Game.luau")) << test::Std(game.ScriptFault());
    ASSERT_NE(debugger, nullptr);
    EXPECT_TRUE(game.RunHost().IsDebugPaused());
    EXPECT_TRUE(game.ScriptStartPending());
    EXPECT_FALSE(game.ScriptRunning());
    EXPECT_TRUE(game.ScriptFault().IsEmpty());
    // A frame during the pause must neither finish the start nor count as a fault.
    game.TickScript(0.016f, 1.0f);
    EXPECT_FALSE(game.ScriptRunning());

    debugger->RemoveBreakpoint(u8"Game.luau", 5);
    debugger->Continue();
    // After the resume it is this tick that the test expects to carry the pending start through to
    // a running script.
    game.TickScript(0.016f, 1.0f);
    EXPECT_TRUE(game.ScriptRunning());
    EXPECT_FALSE(game.ScriptStartPending());
    const core::Variant launched = game.ScriptContext()->GetGlobal(u8"launched");
    // Exactly 1 shows that launch was neither skipped because of the pause nor run a second time.
    // The type test comes first, since the cast is valid only for a number.
    EXPECT_TRUE(launched.Is<double>() && *static_cast<const double*>(launched.Data()) == 1.0);
    // A pause must not be reported as a failure, so no entry of the whole run may be an error.
    for (const auto& entry : log.entries)
        EXPECT_NE(entry.level, core::LogLevel::Error) << entry.message;
}
