/*
 * Computes enclosing spheres and turns a view-projection matrix into a frustum's six planes and
 * eight corners. SetMatrix drives the frustum half: it reads the planes off the matrix columns,
 * normalises them, then intersects them through PlaneRay and PlanePoint, so the corners depend on
 * the planes being rebuilt first. Classifying a plane against a frustum reads just the stored
 * corners. FromPoints makes a first guess from extreme points and relies on Expand to make it
 * enclose the rest.
 */
#include "Foundation/Core/Math/Bounds.h"

#include <algorithm>

namespace foundation::core {

BoundingSphere BoundingSphere::Merge(const BoundingSphere& a, const BoundingSphere& b) noexcept
{
    const Float3 offset = b.center - a.center;
    const float distance = Length(offset);
    // With non-negative radii one sphere can hold the other only if they overlap, so disjoint
    // pairs skip both checks. Concentric spheres return here too, which keeps a zero offset away
    // from Normalized.
    if (a.radius + b.radius >= distance)
    {
        if (a.radius - b.radius >= distance)
            return a;
        if (b.radius - a.radius >= distance)
            return b;
    }
    const Float3 u = Normalized(offset);
    // Measures along the line through both centres, with a's centre at 0. Radii 1 and 2 at
    // distance 5 cover -1 to 7, so the radius is 4 and the new centre lies 3 along u.
    const float lo = std::min(-a.radius, distance - b.radius);
    const float hi = std::max(a.radius, distance + b.radius);
    const float radius = (hi - lo) * 0.5f;
    return {a.center + u * (lo + radius), radius};
}

BoundingSphere BoundingSphere::FromPoints(Span<const Float3> points) noexcept
{
    if (points.IsEmpty())
        return {};
    // Extreme points per axis; strict comparisons keep the earliest of equal values.
    Float3 minX = points[0], maxX = points[0], minY = points[0], maxY = points[0], minZ = points[0], maxZ = points[0];
    for (const Float3& p : points)
    {
        if (p.x < minX.x)
            minX = p;
        if (p.x > maxX.x)
            maxX = p;
        if (p.y < minY.y)
            minY = p;
        if (p.y > maxY.y)
            maxY = p;
        if (p.z < minZ.z)
            minZ = p;
        if (p.z > maxZ.z)
            maxZ = p;
    }
    const float spanX = Distance(minX, maxX), spanY = Distance(minY, maxY), spanZ = Distance(minZ, maxZ);
    // When the largest spans tie, Z wins any tie it is part of, and Y wins over X.
    Float3 lo = minZ, hi = maxZ;
    float span = spanZ;
    if (spanX > spanY && spanX > spanZ)
        lo = minX, hi = maxX, span = spanX;
    else if (spanY > spanZ)
        lo = minY, hi = maxY, span = spanY;

    // Points away from the widest axis may still lie outside this sphere. Growing keeps the old
    // sphere inside the new one, up to rounding, so one pass over the points is enough.
    BoundingSphere sphere{lo + (hi - lo) * 0.5f, span * 0.5f};
    for (const Float3& p : points)
        sphere.Expand(p);
    return sphere;
}

BoundingFrustum::BoundingFrustum() noexcept
{
    // The default matrix is the identity, so clearing row 0 and the rest of the diagonal leaves it
    // all zero.
    for (float& e : m_matrix.m[0])
        e = 0.0f;
    m_matrix.m[1][1] = m_matrix.m[2][2] = m_matrix.m[3][3] = 0.0f;
}

BoundingFrustum::BoundingFrustum(const Float4x4& matrix) noexcept : BoundingFrustum()
{
    SetMatrix(matrix);
}

void BoundingFrustum::NormalizePlane(Plane& plane) noexcept
{
    const float length = Length(plane.normal);
    plane.normal = plane.normal / length;
    plane.d = plane.d / length;
}

Ray BoundingFrustum::PlaneRay(const Plane& a, const Plane& b) noexcept
{
    // The cross product lies in both planes. Dividing by its squared length means the normals need
    // not be unit: for x = 2 and y = 3 (d of -2 and -3), u is (0, 0, 1) and the origin (2, 3, 0).
    const Float3 u = Cross(a.normal, b.normal);
    const Float3 origin = Cross(a.normal * b.d - b.normal * a.d, u) / LengthSquared(u);
    return {origin, u};
}

Float3 BoundingFrustum::PlanePoint(const Plane& plane, const Ray& line) noexcept
{
    // Solves the plane equation for t along the line; the direction's length cancels out in the
    // returned point.
    const float t = (-plane.d - Dot(plane.normal, line.origin)) / Dot(plane.normal, line.direction);
    return line.origin + line.direction * t;
}

void BoundingFrustum::SetMatrix(const Float4x4& matrix) noexcept
{
    m_matrix = matrix;
    const auto& m = matrix.m;
    // Column j of the matrix as (normal x, y, z, d) coefficients.
    auto column = [&](int j) { return Plane{{m[0][j], m[1][j], m[2][j]}, m[3][j]}; };
    auto minus = [](const Plane& a, const Plane& b) { return Plane{a.normal - b.normal, a.d - b.d}; };
    auto negated = [](const Plane& a) { return Plane{-a.normal, -a.d}; };
    // With row vectors each clip coordinate is the point's dot product with one column, so c0 to
    // c3 stand for clip x, y, z and w. Each plane below is a clip inequality rearranged to be
    // positive outside.
    const Plane c0 = column(0), c1 = column(1), c2 = column(2), c3 = column(3);

    m_planes[0] = minus(c2, c3);         // near: z <= w (depth 1)
    m_planes[1] = negated(c2);           // far: z >= 0
    m_planes[2] = minus(negated(c3), c0); // left: x >= -w
    m_planes[3] = minus(c0, c3);         // right: x <= w
    m_planes[4] = minus(c1, c3);         // top: y <= w
    m_planes[5] = minus(negated(c3), c1); // bottom: y >= -w
    // Sphere tests compare with a radius and point tests with 1e-7, which are true distances only
    // with unit normals.
    for (Plane& plane : m_planes)
        NormalizePlane(plane);

    const Plane& top = m_planes[4];
    const Plane& bottom = m_planes[5];
    auto corners = [&](const Plane& depth, const Plane& side, int topIndex, int bottomIndex) {
        const Ray line = PlaneRay(depth, side);
        m_corners[topIndex] = PlanePoint(top, line);
        m_corners[bottomIndex] = PlanePoint(bottom, line);
    };
    // A depth plane and a side plane meet in one edge line, which top and bottom cut into two
    // corners.
    corners(m_planes[0], m_planes[3], 1, 2);
    corners(m_planes[0], m_planes[2], 0, 3);
    corners(m_planes[1], m_planes[3], 5, 6);
    corners(m_planes[1], m_planes[2], 4, 7);
}

PlaneSide BoundingFrustum::Intersects(const Plane& plane) const noexcept
{
    bool anyBehind = false, anyFront = false;
    for (const Float3& corner : m_corners)
    {
        if (plane.SignedDistance(corner) <= 0.0f)
            anyBehind = true;
        else
            anyFront = true;
        // After the loop all corners agree, so one flag is enough to name the side.
        if (anyBehind && anyFront)
            return PlaneSide::Straddling;
    }
    return anyBehind ? PlaneSide::Back : PlaneSide::Front;
}

} // namespace foundation::core
