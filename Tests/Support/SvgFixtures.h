// SVG texts the SVG tests, their fuzz seeds and the GPU comparison share: the hand-written icons of
// Tests/Foundation/VgSvg/Fixtures read from disk, and generated hostile inputs.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace svgtest {

// An icon file of Tests/Foundation/VgSvg/Fixtures; empty when missing.
inline std::string ReadFixture(const std::string& name)
{
    std::ifstream file(std::string(ENGINE_TEST_DATA_DIR) + "/Foundation/VgSvg/Fixtures/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// `levels` nested groups around a rect, then a circle beside the outermost group.
inline std::string NestedGroups(int levels)
{
    std::string text = "<svg width=\"64\" height=\"64\">";
    for (int i = 0; i < levels; ++i)
        text += "<g>";
    text += "<rect width=\"8\" height=\"8\"/>";
    for (int i = 0; i < levels; ++i)
        text += "</g>";
    return text + "<circle cx=\"32\" cy=\"32\" r=\"4\"/></svg>";
}

} // namespace svgtest
