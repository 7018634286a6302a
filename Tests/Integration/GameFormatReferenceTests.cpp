// The parts of Docs/GameFormat.md that the tool writes from the engine's own registries stay what
// the tool writes: a module added, renamed or given a new entry fails here until the document is
// written again with `sample_tool particle-modules`.
#include "PlayerLaunch.h"
#include "SampleToolReference.h"

#include <gtest/gtest.h>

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
