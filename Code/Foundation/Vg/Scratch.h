// Working storage the flattener and the fill and stroke tessellators fill and drop on every call.
// A caller that keeps one across calls (each vector context keeps its own) draws a steady stream
// of shapes without allocating: the arrays are emptied between calls, never freed, so they keep
// the capacity the largest shape so far needed. Single-threaded, like its owner; a call passed
// none uses a fresh one of its own.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Vg/Curves.h"

#include <cstdint>

namespace foundation::vg {

struct VgScratch
{
    // The path's sub-paths as polylines, replacing the previous call's; valid until the next.
    const core::Array<FlattenedSubPath>& Flatten(const Path& path, float tolerance, uint64_t maxPoints = UINT64_MAX);
    // The points the last Flatten wrote (past its maxPoints when it stopped early).
    uint64_t flattenedPoints = 0;

    core::Array<FlattenedSubPath> subPaths;
    // Emptied polylines of earlier calls, handed out again as sub-paths start.
    core::Array<core::Array<core::Float2>> spareRuns;
    // Anti-aliased fill fringes.
    core::Array<core::Float2> fringeNormals;
    core::Array<core::Float2> inset;
    core::Array<core::Color> innerColors;
    core::Array<core::Color> outerColors;
    // Stroke bands.
    core::Array<float> segmentLengths;
    core::Array<core::Float2> segmentNormals;
    core::Array<core::Float2> offsets;
    core::Array<core::Float2> units;
    core::Array<uint8_t> corners;
};

} // namespace foundation::vg
