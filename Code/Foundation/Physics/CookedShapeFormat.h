// The engine's cooked collision shape: one convex hull or one triangle mesh as bytes, the form in
// which collision shape assets carry their shape. Cooked shapes ship with games, so the reader
// takes them as outside input: it checks every count against the bytes that remain before it
// reserves anything, and it refuses non-finite or huge coordinates, indices past the vertex
// count and trailing bytes. The writer refuses what the reader would refuse, so everything it
// writes reads back to the same shape.
//
// Layout, little-endian, with no padding:
//   u8 kind (1 hull, 2 mesh), "CSHP", u16 version (1),
//   hull: u32 pointCount (at least 1), pointCount x 3 f32;
//   mesh: u32 vertexCount, u32 triangleCount (at least 1), vertexCount x 3 f32,
//         triangleCount x 3 u32 indices, triangleCount x u32 user data.
// Every coordinate is finite with magnitude at most 1e6. A hull holds at most 65,536 points (it is
// reduced to at most 256 vertices when built) and a mesh at most 4,194,304 triangles: past those a
// valid shape would still cost seconds and hundreds of MiB to build, so it is refused unread.
//
// Plain functions over values: any thread.
#pragma once

#include "Foundation/Core/Base/Error.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/Vector.h"

#include <cstdint>

namespace foundation::physics {

enum class CookedShapeKind : uint8_t
{
    Hull = 1,
    Mesh = 2,
};

inline constexpr uint16_t kCookedShapeVersion = 1;
inline constexpr float kCookedShapeMaxCoordinate = 1e6f;
inline constexpr uint32_t kMaxHullPoints = 65536;
inline constexpr uint32_t kMaxMeshTriangles = 4194304;

// The counts a cooked shape's header claims, read without reading the rest: false when the blob is
// too short for them or is no cooked shape of version 1. `count` is the hull's points or the
// mesh's triangles; `vertices` the mesh's vertices (0 for a hull).
bool PeekCookedShapeCounts(core::Span<const uint8_t> blob, CookedShapeKind& kind, uint32_t& count, uint32_t& vertices);

// True when the claimed counts are within the caps above.
inline bool WithinCookedShapeCaps(CookedShapeKind kind, uint32_t count) noexcept
{
    return count <= (kind == CookedShapeKind::Hull ? kMaxHullPoints : kMaxMeshTriangles);
}

struct CookedShape
{
    CookedShapeKind kind = CookedShapeKind::Hull;
    core::Array<core::Float3> points; // hull points or mesh vertices
    core::Array<uint32_t> indices;    // mesh: three per triangle
    core::Array<uint32_t> triangleUserData; // mesh: one per triangle
};

// Reads one cooked shape into `out` (replacing its contents). InvalidArgument for anything that is
// not a whole, valid cooked shape, NotSupported for another version; `reason`, when given, then
// points at a static text saying what was wrong.
core::Status ReadCookedShape(core::Span<const uint8_t> blob, CookedShape& out, const char** reason = nullptr);

// Appends the cooked bytes of a hull or a mesh to `out`. InvalidArgument (and nothing appended)
// for a shape the reader would refuse.
core::Status WriteCookedHull(core::Span<const core::Float3> points, core::Array<uint8_t>& out);
core::Status WriteCookedMesh(core::Span<const core::Float3> vertices, core::Span<const uint32_t> indices,
                             core::Span<const uint32_t> triangleUserData, core::Array<uint8_t>& out);

} // namespace foundation::physics
