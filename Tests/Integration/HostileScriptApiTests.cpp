// Hostile game scripts against the engine's own API, in the real player on the null device: values
// kept past their scene, engine metatables, coroutine floods and engine memory a script can grow.
// Each attack ends with its exact fault text at the script's own line, the scene keeps updating,
// and the player exits by time with code 0.
#include "PlayerLaunch.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace {

using integration::Outcome;
using integration::Quoted;

// Every game below is the courtyard with its own game script; its head makes the class.
const char* const kGameHead = R"(Game = {}
Game.__index = Game
function Game.new() return setmetatable({ frames = 0 }, Game) end
function Game:launch() end
local info = Log.info
)";

// A game whose first update runs `attack` (tab-indented lines) after `prelude`, and which says that
// frames go on and ends once ten updates have run and its scene runs (it may still be loading).
std::string FirstUpdateGame(const std::string& attack, const std::string& prelude = "")
{
    return std::string(kGameHead) + prelude +
           "function Game:update(dt: number)\n\tself.frames += 1\n\tif self.frames == 1 then\n" + attack +
           "\telseif self.frames >= 10 and not self.ended and run.sceneReady() then\n\t\tself.ended = true\n"
           "\t\tinfo(\"hostile: frames go on\")\n\t\trun.requestExit()\n\tend\nend\n";
}

// The 1-based line of the first line of `script` holding `marker`.
int LineOf(const std::string& script, const std::string& marker)
{
    const size_t at = script.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    int line = 1;
    for (size_t i = 0; i < at && i < script.size(); ++i)
        line += script[i] == '\n';
    return line;
}

// "Game.luau:<line of marker>: <text>": a fault as the script sees it.
std::string FaultAt(const std::string& script, const std::string& marker, const std::string& text)
{
    return "Game.luau:" + std::to_string(LineOf(script, marker)) + ": " + text;
}

class HostileScriptApi : public ::testing::Test
{
protected:
    // The sample authored with `body` after the head as its game script, run on the null device.
    // Each game ends itself once it has seen frames go on; the time is only a bound for one that
    // does not, as the frames a loaded machine gives in a fixed time can be too few.
    Outcome Play(const std::string& script, const char* seconds = "30")
    {
        const std::string name = "hostile" + std::to_string(m_games++);
        games.Write(name + ".luau", script);
        const std::string dir = games.Path(name);
        const Outcome authored = integration::RunCommand(Quoted(SAMPLE_TOOL_EXE) + " author " + Quoted(dir) +
                                                         " --script " + Quoted(games.Path(name + ".luau")));
        EXPECT_EQ(authored.exitCode, 0) << authored.output;
        return integration::RunPlayer({work.Root(), userData.Root(), "SDL_VIDEODRIVER=offscreen", "", PLAYER_EXE},
                                      {dir, "--null-gpu", "--exit-after", seconds});
    }

    // The player ran its scene, kept updating the game (the script's "frames go on" line) and exited
    // by time with code 0.
    static void ExpectFramesGoOn(const Outcome& run)
    {
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(run.Logged("[Info] Player: running scene 'Main'")) << run.output;
        EXPECT_TRUE(run.Logged("hostile: frames go on")) << run.output;
        EXPECT_FALSE(run.Logged("faulted - stopping script")) << run.output;
    }

    test::TempTree games;
    test::TempTree work;
    test::TempTree userData;
    int m_games = 0;
};

// Values of the startup scene kept across two reloads of it: the later scenes are allocated where
// the first one was, and a value naming its scene by address alone would reach them.
TEST_F(HostileScriptApi, ValuesKeptAcrossSceneReloadsAreRefusedAndTheNewSceneIsUntouched)
{
    const std::string script = std::string(kGameHead) + R"(local MAIN = Guid.new("5c0e4a1d-2b3c-4d5e-8f9a-0b1c2d3e4f50")
local function probe(name, call)
	local ok, why = pcall(call)
	info(`stale {name}: {if ok then "ran" else why}`)
end
function Game:update(dt: number)
	self.frames += 1
	-- The script starts before the startup scene has loaded, and each reload takes its time.
	local scene = run.currentScene()
	local lantern = scene:find("Lantern")
	if not lantern:isValid() or self.done then
		if self.done and self.frames == self.done + 5 then
			info("hostile: frames go on")
			run.requestExit()
		end
		return
	end
	if self.old == nil then
		self.old = { scene = scene, lantern = lantern, events = scene.events, prefabs = ScenePrefabs.of(scene),
			render = SceneRender.of(scene), draw = DebugDraw.of(scene), mesh = MeshComponent.of(lantern),
			scripts = SceneScripts.of(scene), count = scene:entityCount() }
		self.reloads = 0
	end
	if self.reloads >= 2 then
		local old = self.old
		info(`after {self.reloads} reloads`)
		info(`stale reads: {old.lantern:isValid()} {old.scene:name()} {old.scene:entityCount()} {old.scene:find("Lantern"):isValid()}`)
		probe("setPosition", function() old.lantern:setPosition(9, 9, 9) end) -- setPosition
		probe("setName", function() old.lantern:setName("Taken") end) -- setName
		probe("destroy", function() old.lantern:destroy() end) -- destroy
		probe("destroyEntity", function() old.scene:destroyEntity(old.lantern) end) -- destroyEntity
		probe("createEntity", function() old.scene:createEntity("Intruder") end) -- createEntity
		probe("emit", function() old.events:emit("Stale") end) -- emit
		probe("spawn", function() old.prefabs:spawn(MAIN, vector.create(0, 0, 0)) end) -- spawn
		probe("setMaterialFloat", function() old.render:setMaterialFloat(old.lantern, 0, "Metallic", 1) end) -- setMaterialFloat
		probe("sphere", function() old.draw:sphere(0, 0, 0, 1, 1, 0, 0) end) -- sphere
		probe("addBehavior", function() old.scripts:addBehavior(old.lantern, MAIN) end) -- addBehavior
		probe("mesh", function() old.mesh.visible = false end) -- mesh
		probe("meshRead", function() return old.mesh.visible end) -- meshRead
		local mesh = MeshComponent.of(lantern)
		info(`live lantern: {lantern:isValid()} {lantern:name()} {lantern:position().x} {mesh.visible} {scene:entityCount() == old.count} {scene:find("Intruder"):isValid()}`)
		if self.reloads == 3 then
			self.done = self.frames
			return
		end
	end
	self.reloads += 1
	run.loadScene(MAIN)
end
)";
    const Outcome run = Play(script);
    ExpectFramesGoOn(run);
    EXPECT_TRUE(run.Logged("after 2 reloads")) << run.output;
    EXPECT_TRUE(run.Logged("after 3 reloads")) << run.output;
    EXPECT_TRUE(run.Logged("stale reads: false  0 false\n")) << run.output;
    // A component reference of a gone scene is refused whether it is written or read.
    for (const char* change : {"setPosition", "setName", "destroy", "destroyEntity", "createEntity", "emit", "spawn",
                               "setMaterialFloat", "sphere", "addBehavior", "mesh", "meshRead"})
        EXPECT_TRUE(run.Logged(std::string("stale ") + change + ": " +
                               FaultAt(script, std::string("-- ") + change + "\n",
                                       "this value's scene is no longer loaded\n")))
            << change << "\n"
            << run.output;
    EXPECT_TRUE(run.Logged("live lantern: true Lantern 2 true true false\n")) << run.output;
}

// The vector metatable is shared by every vector of the run's scripts: a finalizer on it would run
// with the budgets off, and a new "__index" would change every vector. Neither it nor a bound
// type's metatable is reachable, so each attack is the script's error and vectors stay as they are.
TEST_F(HostileScriptApi, EngineMetatablesAreOutOfReach)
{
    const std::string script = FirstUpdateGame(R"(		info(`metatables: {getmetatable(vector.zero)} {getmetatable(run.currentScene())} {getmetatable(Color.new(1, 1, 1, 1))}`)
		attack("looping finalizer", function() getmetatable(vector.zero).__gc = function() while true do end end end) -- looping
		attack("raising finalizer", function() getmetatable(vector.one).__gc = function() error("late") end end) -- raising
		attack("index", function() getmetatable(vector.zero).__index = function() return 42 end end) -- index
		collectgarbage()
		local v = vector.create(1, 2, 3)
		info(`vectors: {v.x} {v.y} {v.z} {v + vector.one} {vector.create(3, 5, -1) // 2}`)
)", R"(local function attack(name, call)
	local ok, why = pcall(call)
	info(`attack {name}: {if ok then "ran" else why}`)
end
function Game:exit()
	info("hostile: exit ran")
end
)");
    const Outcome run = Play(script);
    ExpectFramesGoOn(run);
    EXPECT_TRUE(run.Logged("metatables: false false false\n")) << run.output;
    for (const auto& [what, key] : {std::pair{"looping", "__gc"}, {"raising", "__gc"}, {"index", "__index"}})
        EXPECT_TRUE(run.Logged(
            FaultAt(script, std::string("-- ") + what + "\n", std::string("attempt to index boolean with '") + key + "'\n")))
            << what << "\n"
            << run.output;
    EXPECT_TRUE(run.Logged("vectors: 1 2 3 2, 3, 4 1, 2, -1\n")) << run.output;
    EXPECT_TRUE(run.Logged("hostile: exit ran")) << run.output;
}

// A coroutine that starts a coroutine and returns: the chain runs at most a bounded number of its
// new links in the pass they start in, so each frame advances it one step and frames go on.
TEST_F(HostileScriptApi, ACoroutineChainAdvancesOneBoundedStepPerFrame)
{
    const std::string script = std::string(kGameHead) + R"(local links = 0
local function link()
	links += 1
	startCoroutine(link)
end
function Game:update(dt: number)
	self.frames += 1
	if self.frames == 1 then
		startCoroutine(link)
	end
	-- Coroutines wait while the scene loads, however many frames that takes; count from its end.
	if run.sceneReady() then
		self.ready = (self.ready or 0) + 1
		if self.ready <= 12 then
			info(`chain step: {links - self.last}`)
		elseif self.ready == 14 then
			info("hostile: frames go on")
			run.requestExit()
		end
	end
	self.last = links
end
)";
    const Outcome run = Play(script);
    ExpectFramesGoOn(run);
    // The link left from the last pass, then the 1,024 it and its successors start: every frame
    // advances nothing or exactly one step, and once the scene runs most of them advance one.
    int full = 0;
    const std::string marker = "chain step: ";
    for (size_t at = run.output.find(marker); at != std::string::npos; at = run.output.find(marker, at + 1))
    {
        const int step = std::atoi(run.output.c_str() + at + marker.size());
        EXPECT_TRUE(step == 0 || step == 1025) << step;
        full += step == 1025;
    }
    EXPECT_GE(full, 5) << run.output;
}

// A script's coroutines are capped; past the cap startCoroutine is the script's error, and the
// coroutines it holds keep waiting while frames go on.
TEST_F(HostileScriptApi, StartingCoroutinesPastTheCapIsTheScriptsError)
{
    const std::string script = FirstUpdateGame(R"(		for i = 1, 65536 do
			startCoroutine(function() waitSeconds(1000) end)
		end
		local ok, why = pcall(function() startCoroutine(function() end) end) -- cap
		info(`flood: {if ok then "ran" else why}`)
)");
    const Outcome run = Play(script);
    ExpectFramesGoOn(run);
    EXPECT_TRUE(run.Logged("flood: " + FaultAt(script, "-- cap\n", "startCoroutine: this script already runs 65536 coroutines\n")))
        << run.output;
}

// A separator almost as long as the text, matching nearly everywhere but never wholly: one search
// per text position would cost text length times separator length in a single call.
TEST_F(HostileScriptApi, SplittingByALongNearlyMatchingSeparatorStaysWithinTheBudget)
{
    const std::string script = FirstUpdateGame(R"(		local parts = string.split(("a"):rep(2^23), ("a"):rep(2^22) .. "b")
		local pieces = string.split(("ab"):rep(4), "b")
		info(`split: {#parts} {#parts[1]} {#pieces} {pieces[4]} {pieces[5] == ""}`)
)");
    const Outcome run = Play(script);
    ExpectFramesGoOn(run);
    EXPECT_TRUE(run.Logged("split: 1 8388608 5 a true\n")) << run.output;
    EXPECT_FALSE(run.Logged("budget")) << run.output;
}

// Engine memory a script can grow: debug primitives, save data, entities and material overrides.
// Each flood ends with its error while frames go on, the save still flushes, and the process stays
// far below what the floods would take unbounded.
TEST_F(HostileScriptApi, EngineMemoryFloodsEndWithTheirErrors)
{
    const std::string script = std::string(kGameHead) + R"(local function flood(name, call)
	local ok, why = pcall(call)
	info(`flood {name}: {if ok then "ran" else why}`)
end
function Game:update(dt: number)
	self.frames += 1
	local scene = run.currentScene()
	local lantern = scene:find("Lantern")
	if not lantern:isValid() then return end
	self.floods = (self.floods or 0) + 1
	if self.floods <= 2 then
		local draw = DebugDraw.of(scene)
		flood("debug", function() for i = 1, 100000 do draw:sphere(0, 1, 0, 1, 1, 0, 0) end end) -- debug
	end
	if self.floods == 1 then
		local big = string.rep("x", 2^20)
		flood("save", function() for i = 1, 600 do Save.setString("k" .. i, big) end end) -- save
		info(`save flushed: {Save.flush()} {#Save.getString("k1", "")}`)
		Save.setFloats("list", { 1, 2.5, -3 })
		local back = Save.getFloats("list")
		info(`save floats: {#back} {back[1]} {back[2]} {back[3]}`)
		flood("entities", function() for i = 1, 300000 do scene:createEntity("e") end end) -- entities
		local render = SceneRender.of(scene)
		flood("overrides", function() for i = 1, 1000 do render:setMaterialFloat(lantern, 0, "p" .. i, 1) end end) -- overrides
		info(`after the floods: {render:setMaterialFloat(lantern, 0, "p1", 2)} {lantern:isValid()}`)
	elseif self.floods == 10 then
		info("hostile: frames go on")
		run.requestExit()
	end
end
)";
    const auto childPeakKiB = [] {
        rusage usage{};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        return usage.ru_maxrss;
    };
    const Outcome run = Play(script);
    ExpectFramesGoOn(run);
    const std::vector<std::pair<const char*, const char*>> floods = {
        {"debug", "DebugDraw: this frame's debug primitives of the scene are used up"},
        {"save", "Save: the save would pass its size limit"},
        {"entities", "Scene: the scene holds as many entities as scripts may create"},
        {"overrides", "SceneRender: the mesh holds as many material overrides as it may"},
    };
    for (const auto& [name, text] : floods)
        EXPECT_TRUE(run.Logged(std::string("flood ") + name + ": " +
                               FaultAt(script, std::string("-- ") + name + "\n", std::string(text) + "\n")))
            << name << "\n"
            << run.output;
    // The debug limit is logged once, though the next frame reaches it again.
    const std::string warning = "[Warning] Render: a script queued 1048576 debug primitives for one scene in a frame";
    EXPECT_EQ(run.output.find(warning), run.output.rfind(warning)) << run.output;
    EXPECT_TRUE(run.Logged(warning)) << run.output;
    EXPECT_TRUE(run.Logged("save flushed: true 1048576\n")) << run.output;
    // A Luau table is a list for "setFloats", and comes back as one.
    EXPECT_TRUE(run.Logged("save floats: 3 1 2.5 -3\n")) << run.output;
    EXPECT_TRUE(run.Logged("after the floods: true true\n")) << run.output;
    EXPECT_LT(childPeakKiB(), 768 * 1024);
}

// Screens pushed in a loop: each builds a view tree outside the script's budget, so the stack takes
// at most 64 and the 65th push is the script's error on its line; frames go on and, once cleared,
// the stack takes screens again.
TEST_F(HostileScriptApi, AScreenFloodEndsAtTheCapOnThePushingLine)
{
    const std::string script = FirstUpdateGame(R"(		local menu = Guid.new("6e2b8d4f-0a1c-4b26-b8da-fc2e4a6c8e03")
		local pushed = 0
		local ok, why = pcall(function()
			for i = 1, 1000 do
				ui.push(menu) -- push
				pushed += 1
			end
		end)
		info(`screen flood: {pushed} {ui.count()} {if ok then "ran" else why}`)
		ui.clear()
		info(`after the flood: {ui.count()} {ui.push(menu):isValid()} {ui.count()}`)
)");
    const Outcome run = Play(script);
    ExpectFramesGoOn(run);
    EXPECT_TRUE(run.Logged("screen flood: 64 64 " +
                           FaultAt(script, "-- push\n", "ui.push: a screen stack holds at most 64 screens\n")))
        << run.output;
    EXPECT_TRUE(run.Logged("after the flood: 0 true 1\n")) << run.output;
}

// A behaviour that hoards memory until the budget stops it is disabled, and lets go of what it
// hoarded: the game script sharing its budget updates on. The game script reaches the sample's
// Spinner class, which its behaviours run in the same context, and adds a Spinner of its own to the
// lantern's flame: the behaviour classes run again, as one module, each time one more arrives, and
// a behaviour made before the last arrival keeps the class table it was made with, which the game
// script cannot reach; its own behaviour is made from the class the scene ended with.
TEST_F(HostileScriptApi, ABehaviourDisabledForMemoryLetsItGo)
{
    const std::string script = std::string(kGameHead) + R"(function Game:update(dt: number)
	self.frames += 1
	-- The classes arrive with the scene, after the game script's first updates.
	if not self.patched and run.sceneReady() and type(Spinner) == "table" then
		self.patched = self.frames
		info(`spinner class: {type(Spinner)}`)
		local game = self
		function Spinner:onUpdate(dt: number)
			game.hoarded = game.hoarded or game.frames
			-- Large pieces first, then small ones, until hardly a byte of the budget is left.
			local hoard = {}
			self.hoard = hoard
			pcall(function() while true do hoard[#hoard + 1] = string.rep("x", 2^24 + #hoard) end end)
			pcall(function() while true do hoard[#hoard + 1] = string.rep("x", 2^16 + #hoard) end end)
			while true do hoard[#hoard + 1] = string.rep("x", 2^8 + #hoard) end
		end
		local scene = run.currentScene()
		local added = SceneScripts.of(scene):addBehavior(scene:find("Flame"), Guid.new("3f1e5d7c-9b0a-4e21-8c6b-4a2f0e1d3c5b"))
		info(`spinner added: {added}`)
	end
	-- Each update takes more memory of its own than a full hoard would leave.
	self.keep = string.rep("y", 2^25 + self.frames)
	if self.hoarded and self.frames == self.hoarded + 5 then
		info("hostile: frames go on")
		run.requestExit()
	end
end
)";
    const Outcome run = Play(script);
    ExpectFramesGoOn(run);
    EXPECT_TRUE(run.Logged("spinner class: table\n")) << run.output;
    EXPECT_TRUE(run.Logged("spinner added: true\n")) << run.output;
    EXPECT_TRUE(run.Logged("[Error] Script: 'Flame': behavior 'Spinner' faulted in onUpdate - behavior disabled\n"))
        << run.output;
    EXPECT_FALSE(run.Logged("game script update() faulted")) << run.output;
}

// A bound call in tail position fails with the line of the call, caught or not.
TEST_F(HostileScriptApi, ABoundCallInTailPositionNamesItsLine)
{
    const std::string script = FirstUpdateGame(R"(		local ok, why = pcall(function() return Entity.new():setPosition(1) end) -- caught
		info(`tail call: {why}`)
)", R"(function Game:exit()
	return Entity.new():setPosition(1) -- uncaught
end
)");
    const Outcome run = Play(script);
    ExpectFramesGoOn(run);
    const std::string fault = "reflected method invocation failed\n";
    EXPECT_TRUE(run.Logged("tail call: " + FaultAt(script, "-- caught", fault))) << run.output;
    EXPECT_TRUE(run.Logged(FaultAt(script, "-- uncaught", fault))) << run.output;
}

} // namespace
