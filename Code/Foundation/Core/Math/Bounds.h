// Ray, BoundingSphere and BoundingFrustum, with the containment tests culling runs per object:
// the renderer culls draw items and shadow casters by sphere, the terrain quadtree by box.
// Conventions of Float4x4.h (row vectors, reversed depth). A frustum precomputes unit planes and
// corners once per matrix so each test is a few dot products; the tests are inline so they
// compile into their callers' loops. Values only; any thread as long as a value is not written
// while it is read. Degenerate input follows IEEE arithmetic and is never reported.
#pragma once

#include "Foundation/Core/Containers/Span.h"
#include "Foundation/Core/Math/AABB.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Plane.h"
#include "Foundation/Core/Math/Vector.h"

#include <cstdint>

namespace foundation::core {

enum class Containment : uint8_t
{
    Outside = 0,
    Inside = 1,
    Partial = 2,
};

enum class PlaneSide : uint8_t
{
    Front = 0, // entirely on the positive side
    Back = 1,  // entirely on the negative side
    Straddling = 2,
};

struct Ray
{
    Float3 origin;
    Float3 direction; // need not have unit length

    // Component-wise lerp of origin and direction; t is not clamped, nothing is renormalised.
    constexpr Ray Interpolate(const Ray& other, float t) const noexcept
    {
        return {origin + (other.origin - origin) * t, direction + (other.direction - direction) * t};
    }
};

struct BoundingSphere
{
    Float3 center;
    float radius = 0.0f;

    static constexpr BoundingSphere FromCenterRadius(Float3 c, float r) noexcept { return {c, r}; }
    // Encloses both; returns one input unchanged when it already holds the other (a when both
    // hold each other).
    static BoundingSphere Merge(const BoundingSphere& a, const BoundingSphere& b) noexcept;
    // Encloses every point (not minimal); the zero sphere for no points.
    static BoundingSphere FromPoints(Span<const Float3> points) noexcept;

    // Grows so that p lies on the surface while the far side of the old sphere stays on it.
    void Expand(Float3 p) noexcept
    {
        const float distance = Distance(center, p);
        if (!(distance > radius))
            return;
        const float grown = (radius + distance) * 0.5f;
        center = center + (p - center) * (1.0f - grown / distance);
        radius = grown;
    }

    // Strictly inside: a point on the surface is not contained.
    constexpr bool Contains(Float3 p) const noexcept { return LengthSquared(p - center) < radius * radius; }

    // Touching the plane counts as straddling.
    constexpr PlaneSide Intersects(const Plane& plane) const noexcept
    {
        const float s = plane.SignedDistance(center);
        if (s > radius)
            return PlaneSide::Front;
        if (s < -radius)
            return PlaneSide::Back;
        return PlaneSide::Straddling;
    }
};

class BoundingFrustum
{
public:
    // All zero until SetMatrix.
    BoundingFrustum() noexcept;
    // matrix is a view-projection (world to reversed-depth clip space).
    explicit BoundingFrustum(const Float4x4& matrix) noexcept;

    // Stores the matrix and rebuilds planes (unit normals pointing out) and corners.
    void SetMatrix(const Float4x4& matrix) noexcept;

    const Float4x4& Matrix() const noexcept { return m_matrix; }
    const Plane& Near() const noexcept { return m_planes[0]; }
    const Plane& Far() const noexcept { return m_planes[1]; }
    const Plane& Left() const noexcept { return m_planes[2]; }
    const Plane& Right() const noexcept { return m_planes[3]; }
    const Plane& Top() const noexcept { return m_planes[4]; }
    const Plane& Bottom() const noexcept { return m_planes[5]; }
    // Near, far, left, right, top, bottom.
    const Plane* Planes() const noexcept { return m_planes; }
    // Near-left-top, near-right-top, near-right-bottom, near-left-bottom, then the far four
    // in the same order.
    const Float3* Corners() const noexcept { return m_corners; }

    // Divides normal and d by the normal's length, unguarded (a zero normal gives non-finite
    // values).
    static void NormalizePlane(Plane& plane) noexcept;
    // The line where two planes meet; parallel planes give a zero direction, unchecked.
    static Ray PlaneRay(const Plane& a, const Plane& b) noexcept;
    // Where the line meets the plane; a parallel line gives non-finite values, unchecked.
    static Float3 PlanePoint(const Plane& plane, const Ray& line) noexcept;

    // Points on a plane or less than 1e-7 beyond it count as inside.
    bool Contains(Float3 p) const noexcept
    {
        for (const Plane& plane : m_planes)
            if (plane.SignedDistance(p) >= 1e-7f)
                return false;
        return true;
    }

    // Classifies the eight corners; a corner on the plane counts as behind.
    PlaneSide Intersects(const Plane& plane) const noexcept;

private:
    Float4x4 m_matrix;
    Plane m_planes[6];
    Float3 m_corners[8];
};

// Conservative: a box near an edge that is outside but not wholly behind one plane is Partial,
// and a box touching a plane from outside is Partial.
inline Containment Contains(const BoundingFrustum& frustum, const AABB& box) noexcept
{
    bool partial = false;
    for (int i = 0; i < 6; ++i)
    {
        const Plane& plane = frustum.Planes()[i];
        const Float3 n = plane.normal;
        const Float3 nearest{n.x >= 0 ? box.min.x : box.max.x, n.y >= 0 ? box.min.y : box.max.y,
                             n.z >= 0 ? box.min.z : box.max.z};
        if (plane.SignedDistance(nearest) > 0.0f)
            return Containment::Outside;
        const Float3 farthest{n.x >= 0 ? box.max.x : box.min.x, n.y >= 0 ? box.max.y : box.min.y,
                              n.z >= 0 ? box.max.z : box.min.z};
        if (plane.SignedDistance(farthest) >= 0.0f)
            partial = true;
    }
    return partial ? Containment::Partial : Containment::Inside;
}

// A sphere touching a plane straddles it, so it is Partial, not Outside.
inline Containment Contains(const BoundingFrustum& frustum, const BoundingSphere& sphere) noexcept
{
    bool partial = false;
    for (int i = 0; i < 6; ++i)
    {
        const PlaneSide side = sphere.Intersects(frustum.Planes()[i]);
        if (side == PlaneSide::Front)
            return Containment::Outside;
        if (side == PlaneSide::Straddling)
            partial = true;
    }
    return partial ? Containment::Partial : Containment::Inside;
}

} // namespace foundation::core
