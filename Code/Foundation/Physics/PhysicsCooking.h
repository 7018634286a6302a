// Collision cooking and triangle extraction: free functions between geometry and the engine's
// cooked-shape format (CookedShapeFormat.h), outside any world. Cooking and extraction are tool
// functions (the player never cooks); AppendBodyTriangles collects the static geometry of body
// descriptions inside a box.
//
// None of them clears its output: all append, and a failed cook leaves `out` as it was.
// Any thread; two calls must not share an output array.
#pragma once

#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/AABB.h"
#include "Foundation/Physics/PhysicsWorld.h"

#include <cstdint>

namespace foundation::physics {

// The convex hull of the points, hull points closer than hullTolerance merged. False (nothing
// written) for fewer than 4 points, a flat hull, or a coordinate that is not finite or beyond 1e6.
bool CookConvexHull(core::Span<const Float3> points, core::Array<uint8_t>& out, float hullTolerance);

// A triangle mesh, cleaned of triangles with a repeated index or zero area (each kept triangle
// keeps its user data; none given: 0). False (nothing written) for no vertices or indices, an
// index count that is not a multiple of 3, user data neither empty nor one per triangle, an index
// past the vertices, a coordinate the format refuses, or no triangle left.
bool CookTriangleMesh(core::Span<const Float3> vertices, core::Span<const uint32_t> indices,
                      core::Span<const uint32_t> triangleUserData, core::Array<uint8_t>& out);

// Appends the triangles of a cooked blob, three vertices each: a hull's faces fanned from the
// hull rebuilt from its points, a mesh's own triangles. False for a blob that does not read;
// otherwise whether `out` holds any vertex.
bool ExtractShapeTriangles(core::Span<const uint8_t> blob, core::Array<Float3>& out);

// Appends, in world space, the triangles of the bodies' shapes whose bounds meet `bounds`
// (touching counts): boxes as 12 triangles, spheres and capsules as 8 x 16 tessellations, planes
// as the 2 triangles of their square, height fields and meshes as their own triangles, hulls as
// their faces. Returns how many bodies had a shape that did not build (those are skipped).
uint64_t AppendBodyTriangles(core::Span<const BodyDesc> bodies, const core::AABB& bounds, core::Array<Float3>& out);

} // namespace foundation::physics
