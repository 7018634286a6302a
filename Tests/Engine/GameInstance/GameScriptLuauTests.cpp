// The game script's life on the real Luau backend: faults carry the script's own lines, "exit" runs
// when the script stops, and the save is written where the instance was told.
#include "Engine/GameInstance/GameInstance.h"
#include "Foundation/Script/ScriptBackendRegistry.h"
#include "Foundation/ScriptLuau/LuauScript.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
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
    void SetUp() override { script::RegisterLuauScriptBackend(); }
    void TearDown() override { script::ScriptBackendRegistry::Get().Unregister(u8"luau"); }

    bool Logged(core::LogLevel level, const std::string& category, const std::string& text) const
    {
        return std::any_of(log.entries.begin(), log.entries.end(), [&](const auto& entry) {
            return entry.level == level && entry.category == category && entry.message == text;
        });
    }

    test::LogRecorder log;
    GameInstance game;
};

} // namespace

TEST_F(GameScriptOnLuau, AFaultInUpdateStopsTheScriptWithItsOwnLine)
{
    ASSERT_TRUE(game.StartScript(kGame, u8"Game.luau")) << test::Std(game.ScriptFault());
    game.TickScript(0.016f, 1.0f);
    game.TickScript(0.016f, 1.0f);
    EXPECT_TRUE(game.ScriptRunning());
    game.TickScript(0.016f, 1.0f);
    EXPECT_FALSE(game.ScriptRunning());
    EXPECT_EQ(test::Std(game.ScriptFault()), "faulted in update: update (line 6): Game.luau:6: boom");
    EXPECT_TRUE(Logged(core::LogLevel::Error, "Script", "update (line 6): Game.luau:6: boom"));
    EXPECT_TRUE(Logged(core::LogLevel::Error, "App", "game script update() faulted - stopping script"));
    // The faulted object is gone: stopping runs no "exit" of it, and later frames call nothing.
    game.TickScript(0.016f, 1.0f);
    game.StopScript();
    EXPECT_FALSE(Logged(core::LogLevel::Info, "Script", "exit after 3 frames"));
}

TEST_F(GameScriptOnLuau, ExitRunsAtStopAndTheSaveLandsWhereTheInstanceWasTold)
{
    test::TempTree tree;
    const std::string path = tree.Path("user/corvane/Courtyard.save.xml");
    std::filesystem::create_directories(tree.Path("user/corvane"));
    game.SetSaveFile(test::View(path));
    ASSERT_TRUE(game.StartScript(kGame, u8"Game.luau")) << test::Std(game.ScriptFault());
    EXPECT_TRUE(Logged(core::LogLevel::Info, "App", "game script 'Game.luau' launched"));
    game.TickScript(0.016f, 1.0f);
    game.TickScript(0.016f, 1.0f);
    ASSERT_TRUE(game.Saves().Values().SetInt(u8"coins", 7));
    game.Saves().MarkChanged();
    game.StopScript();
    EXPECT_TRUE(Logged(core::LogLevel::Info, "Script", "exit after 2 frames"));
    EXPECT_FALSE(game.RunHost().HasGameScriptHold());
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_NE(tree.Read("user/corvane/Courtyard.save.xml").find("coins"), std::string::npos);
}
