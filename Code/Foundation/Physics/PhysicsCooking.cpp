// Cooking through the physics library's hull computer, and triangles of cooked blobs and built
// body shapes. The shapes are built exactly as a world builds them (PhysicsShapes.cpp), so what
// is collected is what bodies collide with.
#include "Foundation/Physics/CookedShapeFormat.h"
#include "Foundation/Physics/PhysicsCooking.h"
#include "Foundation/Physics/PhysicsWorldState.h"

#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <LinearMath/btConvexHullComputer.h>
#include <btBulletDynamicsCommon.h>

#include <cmath>

namespace foundation::physics {

namespace {

// Rings split the half turn from pole to pole into 8 steps of 22.5 degrees, and segments split the
// full turn into 16 steps of the same size. kRings has to stay even, because RoundTriangles takes
// ring kRings / 2 as the equator.
constexpr int kRings = 8;     // sphere and capsule tessellation: latitude bands
constexpr int kSegments = 16; // and longitude segments

bool IsFinitePoint(const Float3& p) noexcept { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// The hull's faces fanned into triangles, appended through `emit`.
template <typename Emit>
bool HullTriangles(const Float3* points, uint64_t count, Emit&& emit)
{
    // The zero count is tested first because points[0] is read to get the address. The two zero
    // arguments ask for no shrinking, so the hull keeps its full size. Failure returns before
    // anything is emitted.
    btConvexHullComputer hull;
    if (count == 0 || hull.compute(&points[0].x, sizeof(Float3), int(count), 0.0f, 0.0f) < 0)
        return false;
    for (int f = 0; f < hull.faces.size(); ++f)
    {
        // The fan pivots on the source vertex of the face's first edge and stops at the edge that
        // leads back to it. A face v0 v1 v2 v3 gives (v0, v1, v2) and (v0, v2, v3), so n corners
        // yield n - 2 triangles.
        const btConvexHullComputer::Edge* start = &hull.edges[hull.faces[f]];
        const btConvexHullComputer::Edge* edge = start->getNextEdgeOfFace();
        const btVector3 a = hull.vertices[start->getSourceVertex()];
        while (edge->getTargetVertex() != start->getSourceVertex())
        {
            emit(a, hull.vertices[edge->getSourceVertex()], hull.vertices[edge->getTargetVertex()]);
            edge = edge->getNextEdgeOfFace();
        }
    }
    return true;
}

// Triangles of one built body, in world space, kept when their bounds meet the box.
class TriangleSink final : public btTriangleCallback
{
public:
    // Both arguments are kept by reference, so they must outlive the sink.
    TriangleSink(const core::AABB& bounds, core::Array<Float3>& out) : m_bounds(bounds), m_out(out) {}

    void Emit(const btTransform& to, const btVector3& a, const btVector3& b, const btVector3& c)
    {
        const Float3 p[3] = {FromBt(to * a), FromBt(to * b), FromBt(to * c)};
        core::AABB box{p[0], p[0]};
        for (const Float3& v : p)
        {
            box.min = Float3(std::fmin(box.min.x, v.x), std::fmin(box.min.y, v.y), std::fmin(box.min.z, v.z));
            box.max = Float3(std::fmax(box.max.x, v.x), std::fmax(box.max.y, v.y), std::fmax(box.max.z, v.z));
        }
        // The test compares boxes, not the triangle's surface, so it can keep a triangle that
        // misses the bounds. One with corners (0,0,0), (10,0,0), (0,0,10) is kept for a small box
        // around (9,0,9), though its edge passes well short of it.
        if (!box.Intersects(m_bounds))
            return;
        for (const Float3& v : p)
            m_out.PushBack(v);
    }

    // For concave shapes, which hand over their triangles in their own space.
    void processTriangle(btVector3* triangle, int, int) override { Emit(m_transform, triangle[0], triangle[1], triangle[2]); }
    // Read only by processTriangle, whose signature has no room for a transform. It must be set
    // before a concave shape is walked; the other shapes pass their transform straight to Emit.
    btTransform m_transform;

private:
    const core::AABB& m_bounds;
    // Three consecutive points form one triangle, with no index list. Points are only ever
    // appended.
    core::Array<Float3>& m_out;
};

// A tessellated capsule of cylinder half height `h` along y (a sphere when h is 0).
void RoundTriangles(TriangleSink& sink, const btTransform& to, float r, float h, const btVector3& scale)
{
    auto point = [&](int ring, int segment) {
        const float theta = 3.14159265f * float(ring) / float(kRings); // 0 at the top
        const float phi = 6.2831853f * float(segment) / float(kSegments);
        // Rings 0 to 4 are raised by h and rings 5 to 8 lowered by it. With r = 1 and h = 2 the
        // top pole lies at y = 3 and the bottom pole at y = -3, before scaling.
        const float y = std::cos(theta) * r + (ring <= kRings / 2 ? h : -h);
        return btVector3(std::sin(theta) * std::cos(phi) * r, y, std::sin(theta) * std::sin(phi) * r) * scale;
    };
    for (int ring = 0; ring < kRings; ++ring)
        for (int segment = 0; segment < kSegments; ++segment)
        {
            const btVector3 a = point(ring, segment), b = point(ring + 1, segment);
            const btVector3 c = point(ring + 1, segment + 1), d = point(ring, segment + 1);
            // In the last band b and c both fall on the bottom pole, so this triangle would have
            // no area.
            if (ring != kRings - 1)
                sink.Emit(to, a, b, c);
            // In the first band a and d both fall on the top pole, so here it is the second
            // triangle that would collapse.
            if (ring != 0)
                sink.Emit(to, a, c, d);
        }
    if (h > 0.0f)
    {
        // The cylinder between the two halves (the middle band above joins them only at the equator).
        for (int segment = 0; segment < kSegments; ++segment)
        {
            const float p0 = 6.2831853f * float(segment) / float(kSegments);
            const float p1 = 6.2831853f * float(segment + 1) / float(kSegments);
            const btVector3 a = btVector3(std::cos(p0) * r, h, std::sin(p0) * r) * scale;
            const btVector3 b = btVector3(std::cos(p0) * r, -h, std::sin(p0) * r) * scale;
            const btVector3 c = btVector3(std::cos(p1) * r, -h, std::sin(p1) * r) * scale;
            const btVector3 d = btVector3(std::cos(p1) * r, h, std::sin(p1) * r) * scale;
            sink.Emit(to, a, b, c);
            sink.Emit(to, a, c, d);
        }
    }
}

void BoxTriangles(TriangleSink& sink, const btTransform& to, const btVector3& h)
{
    // Bits 0, 1 and 2 of the corner number pick the positive side on x, y and z. Corner 5 is
    // binary 101, which gives (+h.x, -h.y, +h.z).
    auto corner = [&](int i) { return btVector3(i & 1 ? h.x() : -h.x(), i & 2 ? h.y() : -h.y(), i & 4 ? h.z() : -h.z()); };
    // Two triangles per face, wound outwards.
    static const int kFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : kFaces)
    {
        // Each face lists its corners in order around the edge, so both triangles share the
        // diagonal from f[0] to f[2]. Face {0, 2, 3, 1} becomes 0 2 3 and 0 3 1.
        sink.Emit(to, corner(f[0]), corner(f[1]), corner(f[2]));
        sink.Emit(to, corner(f[0]), corner(f[2]), corner(f[3]));
    }
}

void LeafTriangles(const ShapeStore& store, const btCollisionShape* shape, const btTransform& to, TriangleSink& sink)
{
    // Planes are recognised by pointer, and this has to come before the switch: a plane is stored
    // as a compound holding a box, so the compound case would emit all 12 triangles of that box
    // instead of the top 2.
    for (const PlaneStore& plane : store.planes)
        if (plane.shape == shape)
        {
            // The square's 2 triangles: the top face of the plane's box.
            const auto* compound = static_cast<const btCompoundShape*>(shape);
            const btTransform box = to * compound->getChildTransform(0);
            const btVector3 h = static_cast<const btBoxShape*>(compound->getChildShape(0))->getHalfExtentsWithMargin();
            const btVector3 a(-h.x(), h.y(), -h.z()), b(-h.x(), h.y(), h.z()), c(h.x(), h.y(), h.z()), d(h.x(), h.y(), -h.z());
            sink.Emit(box, a, b, c);
            sink.Emit(box, a, c, d);
            return;
        }
    switch (shape->getShapeType())
    {
    case COMPOUND_SHAPE_PROXYTYPE:
    {
        const auto* compound = static_cast<const btCompoundShape*>(shape);
        // Transforms accumulate from the root down, so nested compounds work. Each child goes
        // through the whole function again, including the plane test.
        for (int i = 0; i < compound->getNumChildShapes(); ++i)
            LeafTriangles(store, compound->getChildShape(i), to * compound->getChildTransform(i), sink);
        return;
    }
    case BOX_SHAPE_PROXYTYPE:
        BoxTriangles(sink, to, static_cast<const btBoxShape*>(shape)->getHalfExtentsWithMargin());
        return;
    case SPHERE_SHAPE_PROXYTYPE:
        // The radius from Bullet already includes the shape's scaling, hence the unit scale here.
        RoundTriangles(sink, to, static_cast<const btSphereShape*>(shape)->getRadius(), 0.0f, btVector3(1, 1, 1));
        return;
    case CAPSULE_SHAPE_PROXYTYPE:
    {
        const auto* capsule = static_cast<const btCapsuleShape*>(shape);
        const btVector3 s = capsule->getLocalScaling();
        // The capsule's getters return scaled sizes, so the scale is divided out here and applied
        // again per axis to the finished points. A radius of 0.5 under scale (2, 1, 1) is reported
        // as 1, goes in as 0.5 and is stretched along x only.
        RoundTriangles(sink, to, capsule->getRadius() / s.x(), capsule->getHalfHeight() / s.y(), s);
        return;
    }
    case CONVEX_HULL_SHAPE_PROXYTYPE:
    {
        // The hull shape offers points but no faces, so the faces are computed again from its
        // scaled points. If that fails, the shape adds nothing.
        const auto* hull = static_cast<const btConvexHullShape*>(shape);
        core::Array<Float3> points;
        points.Reserve(uint64_t(hull->getNumPoints()));
        for (int i = 0; i < hull->getNumPoints(); ++i)
            points.PushBack(FromBt(hull->getScaledPoint(i)));
        HullTriangles(points.Data(), points.Size(),
                      [&](const btVector3& a, const btVector3& b, const btVector3& c) { sink.Emit(to, a, b, c); });
        return;
    }
    default:
        if (shape->isConcave())
        {
            // Meshes and height fields: every triangle (their own bounds test is the sink's).
            sink.m_transform = to;
            // The shape filters in its own space while the sink's bounds are in world space, so
            // the box passed here is large enough to let everything through and Emit does the real
            // test. Convex types without a case above add no triangles.
            const btVector3 huge(1e30f, 1e30f, 1e30f);
            static_cast<const btConcaveShape*>(shape)->processAllTriangles(&sink, -huge, huge);
        }
        return;
    }
}

} // namespace

bool CookConvexHull(core::Span<const Float3> points, core::Array<uint8_t>& out, float hullTolerance)
{
    if (points.Size() < 4 || points.Size() > kMaxHullPoints)
        return false;
    // One NaN or infinite coordinate rejects the whole input before it reaches the hull computer.
    for (const Float3& p : points)
        if (!IsFinitePoint(p))
            return false;
    btConvexHullComputer hull;
    if (hull.compute(&points[0].x, sizeof(Float3), int(points.Size()), 0.0f, 0.0f) < 0)
        return false;
    // Hull points closer than the tolerance become one.
    core::Array<Float3> kept;
    // A negative, zero or non-finite tolerance becomes 0. The comparison below is strict, so
    // nothing merges then, not even equal points.
    const float tolerance2 = std::isfinite(hullTolerance) && hullTolerance > 0.0f ? hullTolerance * hullTolerance : 0.0f;
    for (int i = 0; i < hull.vertices.size(); ++i)
    {
        const Float3 p = FromBt(hull.vertices[i]);
        bool merged = false;
        // Points are compared with kept ones only, and the first one met survives unmoved. With
        // tolerance 1 and points at 0, 0.6 and 1.2 along a line, 0.6 merges into 0 but 1.2 stays.
        for (const Float3& q : kept)
            if (core::LengthSquared(p - q) < tolerance2)
            {
                merged = true;
                break;
            }
        if (!merged)
            kept.PushBack(p);
    }
    // A flat hull has no volume: its fan of tetrahedra from any hull point sums to nothing.
    double volume = 0.0;
    const Float3 origin = kept.IsEmpty() ? Float3{} : kept[0];
    // The hull is computed a second time because merging may have changed its faces. Measuring
    // from a kept point rather than the world origin preserves precision for hulls far from it.
    const bool built = HullTriangles(kept.Data(), kept.Size(), [&](const btVector3& a, const btVector3& b, const btVector3& c) {
        volume += double((a - ToBt(origin)).dot((b - ToBt(origin)).cross(c - ToBt(origin)))) / 6.0;
    });
    float extent = 0.0f;
    for (const Float3& p : kept)
        extent = std::fmax(extent, core::Length(p - origin));
    // The limit grows with the cube of the size, so the verdict depends on shape and not on scale:
    // an extent of 10 needs a volume above 1e-6. The absolute value makes winding irrelevant, and
    // the negated comparison also rejects NaN.
    if (!built || kept.Size() < 4 || !(std::fabs(volume) > 1e-9 * double(extent) * extent * extent))
        return false;
    return WriteCookedHull(kept, out).IsOk();
}

bool CookTriangleMesh(core::Span<const Float3> vertices, core::Span<const uint32_t> indices,
                      core::Span<const uint32_t> triangleUserData, core::Array<uint8_t>& out)
{
    const uint64_t triangles = indices.Size() / 3;
    // User data is optional, but when given it needs exactly one entry per triangle.
    if (vertices.IsEmpty() || indices.IsEmpty() || indices.Size() % 3 != 0 ||
        (!triangleUserData.IsEmpty() && triangleUserData.Size() != triangles))
        return false;
    // All indices are checked up front because the loop below uses them to read vertices directly.
    for (uint32_t index : indices)
        if (index >= vertices.Size())
            return false;
    core::Array<uint32_t> keptIndices;
    core::Array<uint32_t> keptData;
    keptIndices.Reserve(indices.Size());
    keptData.Reserve(triangles);
    for (uint64_t t = 0; t < triangles; ++t)
    {
        const uint32_t a = indices[3 * t], b = indices[3 * t + 1], c = indices[3 * t + 2];
        if (a == b || b == c || a == c)
            continue;
        const Float3 normal = core::Cross(vertices[b] - vertices[a], vertices[c] - vertices[a]);
        // The cross product's length is twice the triangle's area, so corners on one line, such as
        // x = 0, 1, 2, give zero and are dropped. Written as a negation, the test drops NaN
        // results too.
        if (!(core::LengthSquared(normal) > 0.0f))
            continue;
        keptIndices.PushBack(a);
        keptIndices.PushBack(b);
        keptIndices.PushBack(c);
        // Pushed only for kept triangles, so entry i always belongs to kept triangle i. If the
        // middle one of three is dropped, data 7, 8, 9 becomes 7, 9.
        keptData.PushBack(triangleUserData.IsEmpty() ? 0u : triangleUserData[t]);
    }
    if (keptIndices.IsEmpty())
        return false;
    // The vertices go in whole, even those only dropped triangles used, so the kept indices need
    // no renumbering.
    return WriteCookedMesh(vertices, keptIndices, keptData, out).IsOk();
}

bool ExtractShapeTriangles(core::Span<const uint8_t> blob, core::Array<Float3>& out)
{
    if (blob.IsEmpty() || blob[0] > 33)
        return false;
    CookedShape shape;
    if (!ReadCookedShape(blob, shape).IsOk())
        return false;
    if (shape.kind == CookedShapeKind::Hull)
    {
        // Hull faces are derived from the blob's points here, while a mesh below has its indices
        // expanded into plain corners, three per triangle.
        HullTriangles(shape.points.Data(), shape.points.Size(), [&](const btVector3& a, const btVector3& b, const btVector3& c) {
            out.PushBack(FromBt(a));
            out.PushBack(FromBt(b));
            out.PushBack(FromBt(c));
        });
    }
    else
    {
        for (uint32_t index : shape.indices)
            out.PushBack(shape.points[index]);
    }
    return !out.IsEmpty();
}

// Returns how many bodies could not be built. A body that was built but lies outside the bounds
// adds no triangles and is not counted.
uint64_t AppendBodyTriangles(core::Span<const BodyDesc> bodies, const core::AABB& bounds, core::Array<Float3>& out)
{
    uint64_t skipped = 0;
    TriangleSink sink(bounds, out);
    for (const BodyDesc& desc : bodies)
    {
        ShapeStore store;
        BuiltBodyShape built;
        if (!BuildBodyShape(desc.shapes, desc.density, false, store, built))
        {
            // A failed build may already have put shapes in the store, so it is released on this
            // path as well.
            ReleaseShapeStore(core::DefaultAllocator(), store);
            ++skipped;
            continue;
        }
        LeafTriangles(store, built.root, btTransform(ToBt(desc.rotation), ToBt(desc.position)), sink);
        // The store is released only after the walk, since LeafTriangles reads both the shapes and
        // the plane list through it. The collected points are copies and outlive it.
        ReleaseShapeStore(core::DefaultAllocator(), store);
    }
    return skipped;
}

} // namespace foundation::physics
