/*
 * Checks frustums, spheres, boxes, planes and rays against values worked out by hand. A plane is a
 * normal n and an offset d, and a point p lies in front when n·p + d is positive. Frustum planes
 * face outwards, so points inside have negative distances. Many cases sit exactly on a border or
 * just past it, because whether touching counts as inside, outside or partial differs between the
 * types and is what these tests pin down.
 */
#include "Foundation/Core/Math/AABB.h"
#include "Foundation/Core/Math/Bounds.h"
#include "Foundation/Core/Math/Plane.h"
#include "MathTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace foundation::core;
using test::Near;

namespace {

::testing::AssertionResult PlaneNear(const Plane& p, Float3 normal, float d)
{
    auto result = Near(p.normal, normal);
    if (!result)
        return result << " (normal)";
    // The offset is checked separately from the normal, so a failure tells which of the two is
    // wrong.
    if (!test::FloatNear(p.d, d, 1e-6f, 1e-6f))
        return ::testing::AssertionFailure() << "d is " << p.d << ", expected " << d;
    return ::testing::AssertionSuccess();
}

// The volume with x and y from -1 to 1 and z from 0 to 1. It is built on first use and shared by
// several tests, so it has to stay const.
const BoundingFrustum& IdentityFrustum()
{
    static const BoundingFrustum frustum(Float4x4::Identity());
    return frustum;
}

} // namespace

TEST(MathBounds, IdentityFrustumPlanesAndCorners)
{
    const BoundingFrustum& f = IdentityFrustum();
    // Near lies at z = 1 and far at z = 0, so depth falls with distance. Here z - 1 is negative
    // for points inside, which shows the outward normal.
    EXPECT_TRUE(PlaneNear(f.Near(), {0, 0, 1}, -1));
    EXPECT_TRUE(PlaneNear(f.Far(), {0, 0, -1}, 0));
    EXPECT_TRUE(PlaneNear(f.Left(), {-1, 0, 0}, -1));
    EXPECT_TRUE(PlaneNear(f.Right(), {1, 0, 0}, -1));
    EXPECT_TRUE(PlaneNear(f.Top(), {0, 1, 0}, -1));
    EXPECT_TRUE(PlaneNear(f.Bottom(), {0, -1, 0}, -1));
    // Near face first, then the far face, each running top left, top right, bottom right, bottom
    // left.
    const Float3 corners[8] = {{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1},
                               {-1, 1, 0}, {1, 1, 0}, {1, -1, 0}, {-1, -1, 0}};
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(Near(f.Corners()[i], corners[i])) << "corner " << i;
    EXPECT_EQ(f.Matrix(), Float4x4::Identity());
}

TEST(MathBounds, PerspectiveFrustumPlanesAndCorners)
{
    // A 90 degree vertical angle makes the half height equal to the distance, and aspect 2 doubles
    // it for the half width: 1 by 0.5 at distance 0.5, and 200 by 100 at distance 100. The view
    // looks along -z.
    const BoundingFrustum f(Float4x4::PerspectiveFovRH(std::numbers::pi_v<float> / 2, 2, 0.5f, 100));
    EXPECT_TRUE(PlaneNear(f.Near(), {0, 0, 1}, 0.5f));
    EXPECT_TRUE(PlaneNear(f.Far(), {0, 0, -1}, -100));
    EXPECT_TRUE(PlaneNear(f.Left(), {-0.4472136f, 0, 0.8944272f}, 0));
    // The right side follows x = -2z, so its normal is (1, 0, 2) divided by the square root of 5.
    // The offset is 0 because the side planes pass through the eye.
    EXPECT_TRUE(PlaneNear(f.Right(), {0.4472136f, 0, 0.8944272f}, 0));
    EXPECT_TRUE(PlaneNear(f.Top(), {0, 0.70710677f, 0.70710677f}, 0));
    EXPECT_TRUE(PlaneNear(f.Bottom(), {0, -0.70710677f, 0.70710677f}, 0));
    const Float3 corners[8] = {{-1, 0.5f, -0.5f},    {1, 0.5f, -0.5f},    {1, -0.5f, -0.5f},    {-1, -0.5f, -0.5f},
                               {-200, 100, -100}, {200, 100, -100}, {200, -100, -100}, {-200, -100, -100}};
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(Near(f.Corners()[i], corners[i], 2e-5f)) << "corner " << i;

    // A default frustum has zero planes and a zero matrix, so it needs SetMatrix before it
    // describes a volume.
    BoundingFrustum empty;
    EXPECT_EQ(empty.Near().normal, Float3::Zero);
    EXPECT_EQ(empty.Matrix().m[0][0], 0.0f);
    empty.SetMatrix(Float4x4::Identity()); // rebuilt wholesale
    EXPECT_TRUE(PlaneNear(empty.Near(), {0, 0, 1}, -1));
}

// Touching a plane counts as Partial from either side. With the right plane at x = 1, a box
// starting at x = 1 is Partial and one starting at 1.0001 is Outside. A box around the whole
// frustum is Partial as well, not Inside.
TEST(MathBounds, FrustumContainsBox)
{
    struct Case
    {
        AABB box;
        Containment expected;
    } cases[] = {
        {{{0.5f, 0.5f, 0.5f}, {0.6f, 0.6f, 0.6f}}, Containment::Inside},
        {{{-1, -1, 0}, {1, 1, 1}}, Containment::Partial},         // touches all six planes from inside
        {{{1, 0, 0.2f}, {2, 0.5f, 0.5f}}, Containment::Partial},  // touches the right plane from outside
        {{{1.0001f, 0, 0.2f}, {2, 0.5f, 0.5f}}, Containment::Outside},
        {{{-5, -5, -5}, {5, 5, 5}}, Containment::Partial},        // encloses the frustum
        {{{0, 0, -3}, {0.5f, 0.5f, -2}}, Containment::Outside},   // beyond the far plane
    };
    for (const Case& c : cases)
        EXPECT_EQ(Contains(IdentityFrustum(), c.box), c.expected) << c.box.min.x << " " << c.box.max.x;
}

TEST(MathBounds, FrustumContainsSphere)
{
    struct Case
    {
        BoundingSphere sphere;
        Containment expected;
    } cases[] = {
        {{{0, 0, 0.5f}, 0.1f}, Containment::Inside},
        {{{0, 0, 0.5f}, 0.5f}, Containment::Partial}, // touches near and far from inside
        {{{2, 0, 0.5f}, 1}, Containment::Partial},    // touches the right plane from outside
        {{{2.0001f, 0, 0.5f}, 1}, Containment::Outside},
        {{{0, 0, 0.5f}, 0.4f}, Containment::Inside},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Contains(IdentityFrustum(), c.sphere), c.expected) << c.sphere.center.x << " r " << c.sphere.radius;
}

TEST(MathBounds, FrustumContainsPointWithTolerance)
{
    const BoundingFrustum& f = IdentityFrustum();
    EXPECT_TRUE(f.Contains({0, 0, 0.5f}));
    EXPECT_TRUE(f.Contains({1, 0, 0.5f}));   // on the right plane
    EXPECT_TRUE(f.Contains({0, 0, -1e-8f})); // just beyond the far plane
    // This float is about 2.4e-7 past the plane and is rejected, while 1e-8 above is accepted, so
    // the tolerance lies between the two.
    EXPECT_FALSE(f.Contains({1.0000002f, 0, 0.5f}));
    EXPECT_FALSE(f.Contains({0, 0, 1.5f}));
}

TEST(MathBounds, FrustumAgainstPlane)
{
    const BoundingFrustum& f = IdentityFrustum();
    EXPECT_EQ(f.Intersects({{0, 0, 1}, 0}), PlaneSide::Straddling); // far corners on the plane
    // The distance is z + 1, from 1 to 2 over the corners. Front needs every corner strictly
    // positive, so the first case, with corners at 0, is not Front.
    EXPECT_EQ(f.Intersects({{0, 0, 1}, 1}), PlaneSide::Front);
    EXPECT_EQ(f.Intersects({{0, 0, -1}, 0}), PlaneSide::Back); // on the plane counts as behind
    EXPECT_EQ(f.Intersects({{1, 0, 0}, 0}), PlaneSide::Straddling);
}

// Only the height matters, as the normal is the y axis. A sphere that just touches straddles on
// both sides, unlike the frustum, which counts as Back when it touches from behind.
TEST(MathBounds, SphereAgainstPlane)
{
    const Plane plane{{0, 1, 0}, 0};
    struct Case
    {
        float height;
        PlaneSide expected;
    } cases[] = {{1, PlaneSide::Straddling}, {1.0001f, PlaneSide::Front}, {-1.0001f, PlaneSide::Back},
                 {-1, PlaneSide::Straddling}, {0, PlaneSide::Straddling}};
    for (const Case& c : cases)
        EXPECT_EQ(BoundingSphere::FromCenterRadius({3, c.height, 4}, 1).Intersects(plane), c.expected) << c.height;

    const BoundingSphere s{{0, 0, 0}, 2};
    EXPECT_FALSE(s.Contains({2, 0, 0})); // on the surface
    EXPECT_TRUE(s.Contains({1.9f, 0, 0}));
}

TEST(MathBounds, SphereFromPoints)
{
    // No points give a zero sphere at the origin, which can't be told apart from a single point
    // placed there.
    EXPECT_EQ(BoundingSphere::FromPoints({}).center, Float3::Zero);
    EXPECT_EQ(BoundingSphere::FromPoints({}).radius, 0.0f);

    const Float3 one[] = {{3, 4, 5}};
    const BoundingSphere single = BoundingSphere::FromPoints(Span<const Float3>(one, 1));
    EXPECT_EQ(single.center, Float3(3, 4, 5));
    EXPECT_EQ(single.radius, 0.0f);

    const Float3 pair[] = {{0, 0, 0}, {2, 0, 0}};
    const BoundingSphere s = BoundingSphere::FromPoints(Span<const Float3>(pair, 2));
    EXPECT_EQ(s.center, Float3(1, 0, 0));
    EXPECT_EQ(s.radius, 1.0f);

    // The y pair is the widest seed; the outlier on z grows the sphere.
    const Float3 cloud[] = {{0, -4, 0}, {1, 0, 0}, {0, 4, 0}, {-1, 0, 0}, {0, 0, 6}};
    const BoundingSphere c = BoundingSphere::FromPoints(Span<const Float3>(cloud, 5));
    EXPECT_NEAR(c.radius, 5.0f, 1e-6f); // (4 + 6) / 2
    // The seed has radius 4 around the origin. Reaching z = 6 moves the centre by 5 - 4 = 1
    // towards the outlier, which keeps the far side at z = -4 on the surface.
    EXPECT_TRUE(Near(c.center, {0, 0, 1}));
    // The factor allows for rounding on points that lie exactly on the surface.
    for (const Float3& p : cloud)
        EXPECT_LE(Distance(c.center, p), c.radius * (1 + 1e-6f));
}

TEST(MathBounds, SphereMergeAndExpand)
{
    const BoundingSphere a{{0, 0, 0}, 1};
    // Equal spheres have no direction between their centres, so a merge that divided by that
    // distance would fail here.
    const BoundingSphere copy = a;
    const BoundingSphere& merged = BoundingSphere::Merge(a, copy);
    EXPECT_EQ(merged.center, a.center);
    EXPECT_EQ(merged.radius, a.radius);

    // Together the spheres cover x from -1 to 4, a length of 5, so the radius is 2.5 and the
    // centre 1.5.
    const BoundingSphere m = BoundingSphere::Merge(a, {{3, 0, 0}, 1});
    EXPECT_EQ(m.center, Float3(1.5f, 0, 0));
    EXPECT_EQ(m.radius, 2.5f);

    const BoundingSphere inner{{0.5f, 0, 0}, 0.2f};
    EXPECT_EQ(BoundingSphere::Merge(a, inner).radius, 1.0f);
    EXPECT_EQ(BoundingSphere::Merge(inner, a).radius, 1.0f); // b returned when it holds a
    EXPECT_EQ(BoundingSphere::Merge({{0, 0, 0}, 1}, {{0, 0, 0}, 3}).radius, 3.0f);

    BoundingSphere grow{{0, 0, 0}, 1};
    grow.Expand({0.5f, 0, 0}); // inside: unchanged
    EXPECT_EQ(grow.radius, 1.0f);
    grow.Expand({3, 0, 0});
    EXPECT_EQ(grow.radius, 2.0f);
    EXPECT_TRUE(Near(grow.center, {1, 0, 0})); // the old far side (-1, 0, 0) stays on the surface
}

TEST(MathBounds, BoxBasics)
{
    // Empty() is invalid until the first Expand, which makes it exactly that point, so the origin
    // doesn't creep into the result.
    AABB box = AABB::Empty();
    EXPECT_FALSE(box.IsValid());
    box.Expand({1, 2, 3});
    EXPECT_TRUE(box.IsValid());
    EXPECT_EQ(box.min, Float3(1, 2, 3));
    EXPECT_EQ(box.max, Float3(1, 2, 3));
    box.Expand({-1, 4, 3});
    EXPECT_EQ(box.Center(), Float3(0, 3, 3));
    EXPECT_EQ(box.Size(), Float3(2, 2, 0));
    EXPECT_EQ(box.Extents(), Float3(1, 1, 0));

    // The corners are centre minus and plus extents: (0, -1, -2) and (2, 3, 4).
    const AABB c = AABB::FromCenterExtents({1, 1, 1}, {1, 2, 3});
    EXPECT_EQ(c.min, Float3(0, -1, -2));
    EXPECT_TRUE(c.Contains({2, 3, 4})); // borders included
    EXPECT_FALSE(c.Contains({2.0001f, 3, 4}));
    EXPECT_TRUE(c.Intersects({{2, 0, 0}, {5, 1, 1}})); // shares a face
    EXPECT_FALSE(c.Intersects({{2.0001f, 0, 0}, {5, 1, 1}}));
    // A negative extent puts min.x at 1 and max.x at -1, so the box is invalid.
    EXPECT_FALSE(AABB::FromCenterExtents({0, 0, 0}, {-1, 1, 1}).IsValid());
    // The default box differs from Empty(): its min is already the origin, so it is no start for
    // collecting points.
    EXPECT_EQ(AABB().min, Float3::Zero);
}

TEST(MathBounds, PlanesAndRays)
{
    // The normal is kept at length 2, so d is -(2 * 1) = -2. Normalized() divides both by 2.
    const Plane p = Plane::FromPointNormal({0, 0, 1}, {0, 0, 2});
    EXPECT_EQ(p.d, -2.0f);
    EXPECT_EQ(p.SignedDistance({0, 0, 2}), 2.0f); // scaled by the normal's length
    EXPECT_TRUE(PlaneNear(p.Normalized(), {0, 0, 1}, -1));

    const Plane tiny{{0, 0, 1e-7f}, 1};
    EXPECT_EQ(tiny.Normalized().normal, tiny.normal); // guarded
    EXPECT_EQ(tiny.Normalized().d, 1.0f);
    Plane divided = tiny;
    // Divides by the length 1e-7 however small it is, so d grows to 1e7; the caller has to make
    // sure that the normal isn't zero.
    BoundingFrustum::NormalizePlane(divided); // unguarded
    EXPECT_EQ(divided.normal.z, 1.0f);
    EXPECT_FLOAT_EQ(divided.d, 1e7f);

    const Ray line = BoundingFrustum::PlaneRay({{1, 0, 0}, -1}, {{0, 1, 0}, -2}); // x = 1 meets y = 2
    EXPECT_TRUE(Near(line.origin, {1, 2, 0}));
    EXPECT_TRUE(Near(Normalized(line.direction), {0, 0, 1}));
    EXPECT_TRUE(Near(BoundingFrustum::PlanePoint({{0, 0, 1}, -5}, line), {1, 2, 5}));
    // Parallel planes have no common line, and the zero direction is how a caller can tell.
    EXPECT_EQ(BoundingFrustum::PlaneRay({{1, 0, 0}, 0}, {{2, 0, 0}, 1}).direction, Float3::Zero);

    const Ray a{{0, 0, 0}, {1, 0, 0}}, b{{10, 0, 0}, {0, 1, 0}};
    const Ray half = a.Interpolate(b, 0.5f);
    EXPECT_EQ(half.origin, Float3(5, 0, 0));
    EXPECT_EQ(half.direction, Float3(0.5f, 0.5f, 0)); // not renormalised
    // The factor isn't limited to 0..1: a factor of 2 goes on past b to 20.
    EXPECT_EQ(a.Interpolate(b, 2).origin, Float3(20, 0, 0));
}
