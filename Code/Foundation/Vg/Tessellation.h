// Fill tessellation: simple polygons into triangles (a fan when every turn has one sign, ear
// clipping otherwise with a fan fallback, holes bridged into the outer contour), filled paths into
// vertices and indices with an optional anti-aliased fringe, solid or with a gradient fill, and a
// small stencil clip stack built on them. Stateless apart from the clip stack; appends to the
// caller's arrays.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Color.h"
#include "Foundation/Core/Math/Rectangle.h"
#include "Foundation/Core/Math/Vector.h"
#include "Foundation/Vg/Curves.h"
#include "Foundation/Vg/Fills.h"
#include "Foundation/Vg/Path.h"
#include "Foundation/Vg/VGBatch.h"

#include <cstdint>

namespace foundation::vg {

struct VgScratch;

// How a gradient fill reaches the vertices.
enum class VGGradientTess : uint32_t
{
    PerVertexColor = 0, // the colour at each vertex
    LinearLut = 1,      // white, uv into the ramp texture
    Radial = 2,         // white, uv the radial shader's coordinate
    Conic = 3,          // white, uv the conic shader's coordinate
};

struct Triangulator
{
    // Local indices 0 .. n-1 written as base + local; the fill rule is not consulted.
    static void Triangulate(core::Span<const core::Float2> polygon, FillRule rule, core::Array<uint32_t>& indices,
                            uint32_t base);
    // Holes (wound opposite to the outer contour) are bridged in; the indices refer to outPoints.
    static void TriangulateWithHoles(core::Span<const core::Float2> outer,
                                     core::Span<const core::Span<const core::Float2>> holes, FillRule rule,
                                     core::Array<uint32_t>& indices, core::Array<core::Float2>& outPoints);

    static float PolygonArea(core::Span<const core::Float2> points) noexcept;
    static bool IsConvex(core::Float2 a, core::Float2 b, core::Float2 c) noexcept;
    static float Cross(core::Float2 a, core::Float2 b) noexcept { return a.x * b.y - a.y * b.x; }
    static float Sign(core::Float2 p1, core::Float2 p2, core::Float2 p3) noexcept;
    // Points on an edge count as inside.
    static bool PointInTriangle(core::Float2 p, core::Float2 a, core::Float2 b, core::Float2 c) noexcept;
    static bool IsConvexPolygon(core::Span<const core::Float2> points) noexcept;
    // Steps the triangulations on this thread have taken (vertices visited by ear tests and
    // clean-up passes): what a test reads to bound the work a contour costs.
    static uint64_t& WorkCounter() noexcept;
    static bool IsEarTip(uint32_t prev, uint32_t cur, uint32_t next, core::Span<const core::Float2> polygon,
                         const core::Array<uint32_t>& remaining, uint64_t position) noexcept;
    static float MaxX(core::Span<const core::Float2> points) noexcept;
    static void MergeHole(core::Array<core::Float2>& contour, core::Span<const core::Float2> hole);
};

struct FillTessellator
{
    // Every sub-path is filled on its own; overlapping sub-paths are not combined.
    static void Tessellate(const Path& path, FillRule rule, core::Color color, bool antiAlias,
                           core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices, float tolerance,
                           float fringeWidth);
    // The same over sub-paths already flattened (by a caller that needed them anyway).
    static void TessellateFlattened(const core::Array<FlattenedSubPath>& subPaths, FillRule rule, core::Color color,
                                    bool antiAlias, core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices,
                                    float fringeWidth, VgScratch* scratch = nullptr);
    static void TessellateWithFill(const Path& path, FillRule rule, const IVGFill& fill, bool antiAlias,
                                   core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices, float tolerance,
                                   float fringeWidth, VGGradientTess mode);
    static void TessellateWithAA(core::Span<const core::Float2> polygon, FillRule rule, core::Color color,
                                 core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices, float fringeWidth,
                                 VgScratch* scratch = nullptr);
    static void TessellateWithAAFill(core::Span<const core::Float2> polygon, FillRule rule, const IVGFill& fill,
                                     const core::Rectangle& bounds, core::Array<VGVertex>& vertices,
                                     core::Array<uint32_t>& indices, float fringeWidth, VGGradientTess mode);
    static void ComputeFringeNormals(core::Span<const core::Float2> polygon, core::Array<core::Float2>& normals);
    // The shape edge lies in the middle of the fringe: coverage 1 at half the width inside, 0 at
    // half the width outside.
    static void EmitFringeRing(core::Span<const core::Float2> polygon, FillRule rule,
                               const core::Array<core::Float2>& normals, const core::Array<core::Color>& innerColors,
                               const core::Array<core::Color>& outerColors, float fringeWidth,
                               core::Array<VGVertex>& vertices, core::Array<uint32_t>& indices,
                               const core::Array<core::Float2>* uvs, core::Array<core::Float2>* inset = nullptr);
    static core::Float2 GradientTexCoord(VGGradientTess mode, const IVGFill& fill, core::Float2 position,
                                         const core::Rectangle& bounds);
    // The centre of one of 256 ramp texels.
    static float LutU(float t) noexcept;
};

// A stack of stencil references whose clip paths are written into a batch as stencil commands.
class ClipPathManager
{
public:
    void PushClipPath(const Path& path, FillRule rule, VGBatch& batch, float tolerance);
    void PopClip();
    void Clear() noexcept;
    uint64_t Depth() const noexcept { return m_savedRefs.Size(); }
    uint32_t CurrentStencilRef() const noexcept { return m_currentRef; }

private:
    core::Array<int32_t> m_savedRefs;
    uint32_t m_currentRef = 0;
};

} // namespace foundation::vg
