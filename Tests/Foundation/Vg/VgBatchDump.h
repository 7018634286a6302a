// A batch as readable lines, one per command, so table tests compare what a context recorded.
#pragma once

#include "Foundation/Vg/VGBatch.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vgtest {

// The %g format keeps six significant digits and drops trailing zeros, so 50.0f prints as "50" and
// 0.5f as "0.5". Floats that differ only past the sixth digit print alike.
inline std::string FormatFloat(float v)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", double(v));
    return text;
}

// "i0+6 tex0 Scissor(0,0,50,50) blend0 draw0 None rule1 spread0"
inline std::string DumpCommand(const foundation::vg::VGCommand& c)
{
    using namespace foundation::vg;
    // Names are looked up by the numeric value of fillPhase, so they must stay in the enum's
    // order. The bound 5 further down is this table's length and has to change with it.
    static const char* const kPhases[] = {"None", "Accumulate", "Cover", "ClipSet", "ClipClear"};
    std::string line = "i" + std::to_string(c.indexStart) + "+" + std::to_string(c.indexCount) + " tex" +
                       std::to_string(c.textureIndex) + " ";
    // Only a scissor prints its rectangle, so a test on these lines does not see what clipRect
    // holds under the other two modes.
    switch (c.clipMode)
    {
    case VGClipMode::None: line += "NoClip"; break;
    case VGClipMode::Scissor:
        line += "Scissor(" + FormatFloat(c.clipRect.x) + "," + FormatFloat(c.clipRect.y) + "," +
                FormatFloat(c.clipRect.width) + "," + FormatFloat(c.clipRect.height) + ")";
        break;
    case VGClipMode::Stencil: line += "Stencil"; break;
    }
    const auto phase = static_cast<uint32_t>(c.fillPhase);
    line += " blend" + std::to_string(uint32_t(c.blendMode)) + " draw" + std::to_string(uint32_t(c.drawMode)) + " " +
            (phase < 5 ? kPhases[phase] : "?") + " rule" + std::to_string(uint32_t(c.fillRule)) + " spread" +
            std::to_string(uint32_t(c.spread));
    return line;
}

inline std::vector<std::string> VgBatchDump(const foundation::vg::VGBatch& batch)
{
    std::vector<std::string> lines;
    for (uint64_t i = 0; i < batch.CommandCount(); ++i)
        lines.push_back(DumpCommand(batch.GetCommand(i)));
    return lines;
}

} // namespace vgtest
