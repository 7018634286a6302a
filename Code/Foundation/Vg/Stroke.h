// Stroke tessellation: a flattened polyline becomes triangles covering a band of the stroke width
// around it (mitred offsets, an optional anti-aliased fringe of coverage-0 vertices), with round
// and bevel joins and round and square caps, dashed first when a dash array is given. Appends to
// the caller's arrays; stateless.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Vg/VGBatch.h"

#include <cstdint>

namespace foundation::vg {

struct VgScratch;

enum class VGLineCap : uint32_t
{
    Butt = 0,
    Round = 1,
    Square = 2,
};

enum class VGLineJoin : uint32_t
{
    Miter = 0,
    Round = 1,
    Bevel = 2,
};

struct StrokeStyle
{
    float width = 1.0f; // the band reaches width / 2 on each side
    VGLineCap cap = VGLineCap::Butt;
    VGLineJoin join = VGLineJoin::Miter;
    float miterLimit = 4.0f;
    float dashOffset = 0.0f;
};

struct StrokeTessellator
{
    // Round joins and caps are cut into at most this many pieces, however wide the stroke.
    static constexpr int kMaxRoundSegments = 64;

    // Dashed when the array has two or more entries (each dash an open polyline with its caps).
    static void Tessellate(core::Span<const core::Float2> points, bool closed, StrokeStyle style,
                           core::Span<const float> dashes, bool antiAlias, core::Color color,
                           core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices, float fringeWidth,
                           VgScratch* scratch = nullptr);
    static void TessellateSegment(core::Span<const core::Float2> points, bool closed, StrokeStyle style,
                                  bool antiAlias, core::Color color, core::Array<VGVertex>& vertices,
                                  core::Array<uint32_t>& indices, float fringeWidth, VgScratch* scratch = nullptr);
    // The offset (miter vector) and unit bisector of a point between two segment normals.
    static void ComputeJoinNormal(core::Float2 nPrev, core::Float2 nNext, StrokeStyle style, float halfWidth,
                                  float minSegmentLength, core::Float2& offset, core::Float2& unit);
    static void AddJoin(core::Float2 point, core::Float2 nPrev, core::Float2 nNext, float halfWidth, VGLineJoin join,
                        core::Color color, core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices);
    // `direction` points away from the polyline.
    static void AddCap(core::Float2 point, core::Float2 direction, core::Float2 normal, float halfWidth, VGLineCap cap,
                       core::Color color, core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices);
};

} // namespace foundation::vg
