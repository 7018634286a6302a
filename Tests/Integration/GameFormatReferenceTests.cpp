// The parts of Docs/GameFormat.md that the tool writes from the engine's own registries stay what
// the tool writes: a module added, renamed or given a new entry fails here until the document is
// written again with `sample_tool particle-modules`.
#include "PlayerLaunch.h"
#include "SampleToolReference.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text between the marker lines, without the blank lines that set it apart.
std::string Between(const std::string& document, const std::string& begin, const std::string& end)
{
    const size_t from = document.find(begin + "\n");
    const size_t to = document.find(end + "\n");
    if (from == std::string::npos || to == std::string::npos || to < from)
        return "";
    std::string text = document.substr(from + begin.size() + 1, to - from - begin.size() - 1);
    while (!text.empty() && text.front() == '\n')
        text.erase(text.begin());
    return text;
}

std::string WithoutTrailingLines(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// The first line where the two texts part, with its number; empty when they are the same.
std::string FirstDifference(const std::string& a, const std::string& b)
{
    std::istringstream left(a), right(b);
    std::string x, y;
    for (int line = 1;; ++line)
    {
        const bool more = bool(std::getline(left, x)), moreToo = bool(std::getline(right, y));
        if (!more && !moreToo)
            return "";
        if (more != moreToo || x != y)
            return "line " + std::to_string(line) + " of the section: \"" + (more ? x : "") + "\" where the tool writes \"" +
                   (moreToo ? y : "") + "\"";
    }
}

TEST(GameFormatReference, TheDocumentsParticleModulesAreTheOnesTheToolWrites)
{
    const integration::Outcome ran =
        integration::RunCommand(integration::Quoted(SAMPLE_TOOL_EXE) + " particle-modules");
    ASSERT_EQ(ran.exitCode, 0) << ran.output;
    // Every initializer and behaviour of the registry, each with its block.
    for (const char* module : {"`PositionInitializer`", "`MeshOrientationInitializer`", "`CollisionBehavior`",
                               "`SpeedOverLifetimeBehavior`"})
        EXPECT_NE(ran.output.find(module), std::string::npos) << module;
    const std::string documented = Between(ReadAll(GAME_FORMAT_DOC), sample_reference::kParticleModulesBegin,
                                           sample_reference::kParticleModulesEnd);
    ASSERT_FALSE(documented.empty()) << "no particle module section between the markers in " << GAME_FORMAT_DOC;
    EXPECT_EQ(FirstDifference(WithoutTrailingLines(documented), WithoutTrailingLines(ran.output)), "")
        << "Docs/GameFormat.md is behind the module registry: write the section again with "
           "`sample_tool particle-modules`";
}

} // namespace

namespace {

// A copy of the sample in a folder of the test's own, its zone's mesh taken out as a project of
// one's own would start.
struct CourtyardCopy
{
    CourtyardCopy()
    {
        std::filesystem::copy(SAMPLES_DIR "/Courtyard", Dir(), std::filesystem::copy_options::recursive);
        std::filesystem::remove_all(Dir() / "Cooked");
        EmptyZone();
    }
    void EmptyZone() const
    {
        const std::string zone = ReadAll(Zone());
        const size_t from = zone.find("<array name=\"navMeshBlob\"");
        const size_t to = zone.find("</array>", from);
        std::ofstream(Zone(), std::ios::binary | std::ios::trunc)
            << zone.substr(0, from) << "<array name=\"navMeshBlob\" count=\"0\"/>" << zone.substr(to + 8);
    }

    std::filesystem::path Root() const { return tree.Root(); }
    std::filesystem::path Dir() const { return Root() / "Game"; }
    std::filesystem::path Zone() const { return Dir() / "Content" / "CourtyardNav.xasset"; }
    test::TempTree tree;
    integration::Outcome Cook() const
    {
        return integration::RunCommand(integration::Quoted(SAMPLE_TOOL_EXE) + " cook " + integration::Quoted(Dir().string()));
    }
};

// The tool bakes a zone whose mesh is missing from what its scene holds, leaves a current one
// alone, and bakes again once the scene has changed under it; the project then holds its cooked
// forms, the baked zone among them.
TEST(GameFormatReference, CookBakesAZoneThatIsMissingOrOutOfDateAndNoOther)
{
    const CourtyardCopy game;
    const integration::Outcome first = game.Cook();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("baked the navigation zone CourtyardNav"), std::string::npos) << first.output;
    const std::string baked = ReadAll(game.Zone());
    EXPECT_EQ(baked.find("count=\"0\""), std::string::npos) << "the zone's mesh was not written";
    EXPECT_TRUE(std::filesystem::is_regular_file(game.Dir() / "Content" / "CourtyardNav.bake.data"));
    EXPECT_TRUE(std::filesystem::is_regular_file(game.Dir() / "Cooked" / "CourtyardNav.rasset"));
    EXPECT_TRUE(std::filesystem::is_regular_file(game.Dir() / "Cooked" / "Main.scene.bin"));

    const integration::Outcome again = game.Cook();
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(again.output.find("baked"), std::string::npos) << again.output;
    EXPECT_EQ(ReadAll(game.Zone()), baked);

    // The bench moves two metres: the ground under it is walkable now, and the zone is baked anew.
    const std::filesystem::path scene = game.Dir() / "Content" / "Main.scene.data";
    std::string text = ReadAll(scene);
    const size_t bench = text.find("<string name=\"name\">Bench</string>");
    ASSERT_NE(bench, std::string::npos);
    const std::string x = "<f32 name=\"x\">-3</f32>";
    const size_t at = text.find(x, bench);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, x.size(), "<f32 name=\"x\">-5</f32>");
    std::ofstream(scene, std::ios::binary | std::ios::trunc) << text;
    const integration::Outcome moved = game.Cook();
    ASSERT_EQ(moved.exitCode, 0) << moved.output;
    EXPECT_NE(moved.output.find("baked the navigation zone CourtyardNav"), std::string::npos) << moved.output;
    EXPECT_NE(ReadAll(game.Zone()), baked);
}

// A zone whose mesh came from elsewhere (the sample's, baked by its own generator) is kept as it
// is, and packing a project bakes into the distribution only, writing nothing into the project.
TEST(GameFormatReference, AMeshFromElsewhereIsKeptAndPackWritesNothingIntoTheProject)
{
    const CourtyardCopy game;
    std::filesystem::copy_file(SAMPLES_DIR "/Courtyard/Content/CourtyardNav.xasset", game.Zone(),
                               std::filesystem::copy_options::overwrite_existing);
    const integration::Outcome cooked = game.Cook();
    ASSERT_EQ(cooked.exitCode, 0) << cooked.output;
    EXPECT_EQ(cooked.output.find("baked"), std::string::npos) << cooked.output;
    EXPECT_EQ(ReadAll(game.Zone()), ReadAll(SAMPLES_DIR "/Courtyard/Content/CourtyardNav.xasset"));

    game.EmptyZone();
    const std::string before = ReadAll(game.Zone());
    const integration::Outcome packed = integration::RunCommand(
        integration::Quoted(SAMPLE_TOOL_EXE) + " pack " + integration::Quoted(game.Dir().string()) + " " +
        integration::Quoted((game.Root() / "Dist").string()));
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
    EXPECT_NE(packed.output.find("baked the navigation zone CourtyardNav"), std::string::npos) << packed.output;
    EXPECT_EQ(ReadAll(game.Zone()), before);
    EXPECT_FALSE(std::filesystem::exists(game.Dir() / "Content" / "CourtyardNav.bake.data"));
    EXPECT_TRUE(std::filesystem::is_regular_file(game.Root() / "Dist" / "Content.pak"));
}

} // namespace
