// Body shapes over the physics library: each ShapeDesc becomes one library shape, several become a
// compound, and the mass properties the library does not derive (it has no density) are computed
// here from the same descriptions: boxes, spheres and capsules in closed form, hulls by tetrahedra
// of their faces, compounds by the parallel-axis rule.
#include "Foundation/Physics/CookedShapeFormat.h"
#include "Foundation/Physics/PhysicsWorldState.h"

#include <BulletCollision/BroadphaseCollision/btDbvt.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btCompoundShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace foundation::physics {

namespace {

constexpr float kDefaultDensity = 1000.0f;
constexpr double kPi = 3.14159265358979323846;

// Mass, centre of mass and the second moment about the centre of mass (the integral of
// (x - c)(x - c)^T dm), from which the inertia is trace(C) - C.
struct MassMoments
{
    double mass = 0.0;
    double com[3] = {0.0, 0.0, 0.0};
    double c[3][3] = {};
};

MassMoments Diagonal(double mass, double cx, double cy, double cz)
{
    MassMoments m;
    m.mass = mass;
    m.c[0][0] = cx;
    m.c[1][1] = cy;
    m.c[2][2] = cz;
    return m;
}

MassMoments BoxMoments(Float3 h, double density)
{
    const double mass = density * 8.0 * double(h.x) * h.y * h.z;
    return Diagonal(mass, mass * h.x * h.x / 3.0, mass * h.y * h.y / 3.0, mass * h.z * h.z / 3.0);
}

MassMoments SphereMoments(double r, double density)
{
    const double mass = density * 4.0 / 3.0 * kPi * r * r * r;
    const double c = mass * r * r / 5.0;
    return Diagonal(mass, c, c, c);
}

// A cylinder of height 2 halfHeight along y between two hemispheres.
MassMoments CapsuleMoments(double r, double halfHeight, double density)
{
    const double height = 2.0 * halfHeight;
    const double cylinder = density * kPi * r * r * height;
    const double spheres = density * 4.0 / 3.0 * kPi * r * r * r;
    const double radial = cylinder * r * r / 4.0 + spheres * r * r / 5.0;
    const double axial =
        cylinder * height * height / 12.0 + spheres * (r * r / 5.0 + 3.0 * r * height / 8.0 + height * height / 4.0);
    return Diagonal(cylinder + spheres, radial, axial, radial);
}

// Sums tetrahedra from a point inside the hull's span to each triangle of each face.
MassMoments HullMoments(const core::Array<Float3>& points, double density)
{
    MassMoments out;
    btConvexHullComputer hull;
    if (hull.compute(&points[0].x, sizeof(Float3), int(points.Size()), 0.0f, 0.0f) < 0 || hull.faces.size() == 0)
        return out;
    btVector3 ref(0, 0, 0);
    for (int i = 0; i < hull.vertices.size(); ++i)
        ref += hull.vertices[i];
    ref /= btScalar(hull.vertices.size());
    double volume = 0.0;
    double first[3] = {};
    double second[3][3] = {};
    for (int f = 0; f < hull.faces.size(); ++f)
    {
        const btConvexHullComputer::Edge* start = &hull.edges[hull.faces[f]];
        const btConvexHullComputer::Edge* edge = start->getNextEdgeOfFace();
        const btVector3 a = hull.vertices[start->getSourceVertex()] - ref;
        while (edge->getTargetVertex() != start->getSourceVertex())
        {
            const btVector3 b = hull.vertices[edge->getSourceVertex()] - ref;
            const btVector3 c = hull.vertices[edge->getTargetVertex()] - ref;
            edge = edge->getNextEdgeOfFace();
            const double v[3][3] = {{a.x(), a.y(), a.z()}, {b.x(), b.y(), b.z()}, {c.x(), c.y(), c.z()}};
            const double det = v[0][0] * (v[1][1] * v[2][2] - v[1][2] * v[2][1]) -
                               v[0][1] * (v[1][0] * v[2][2] - v[1][2] * v[2][0]) +
                               v[0][2] * (v[1][0] * v[2][1] - v[1][1] * v[2][0]);
            volume += det / 6.0;
            for (int i = 0; i < 3; ++i)
                first[i] += det / 24.0 * (v[0][i] + v[1][i] + v[2][i]);
            // Second moments of a tetrahedron with one vertex at the origin:
            // det/120 (sum_k v_k v_k^T + (sum_k v_k)(sum_k v_k)^T).
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                {
                    const double si = v[0][i] + v[1][i] + v[2][i];
                    const double sj = v[0][j] + v[1][j] + v[2][j];
                    second[i][j] += det / 120.0 * (v[0][i] * v[0][j] + v[1][i] * v[1][j] + v[2][i] * v[2][j] + si * sj);
                }
        }
    }
    if (!(volume > 0.0))
        return out;
    out.mass = density * volume;
    const double com[3] = {first[0] / volume, first[1] / volume, first[2] / volume};
    for (int i = 0; i < 3; ++i)
    {
        out.com[i] = com[i] + ref[i];
        for (int j = 0; j < 3; ++j)
            out.c[i][j] = density * (second[i][j] - volume * com[i] * com[j]);
    }
    return out;
}

void RotationMatrix(Quaternion q, double r[3][3])
{
    const btMatrix3x3 m(btQuaternion(q.x, q.y, q.z, q.w));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = m[i][j];
}

// x' = S x: the mass and moments of the scaled solid.
void ScaleMoments(MassMoments& m, Float3 scale)
{
    const double s[3] = {scale.x, scale.y, scale.z};
    const double det = std::fabs(s[0] * s[1] * s[2]);
    m.mass *= det;
    for (int i = 0; i < 3; ++i)
    {
        m.com[i] *= s[i];
        for (int j = 0; j < 3; ++j)
            m.c[i][j] *= det * s[i] * s[j];
    }
}

void PlaceMoments(MassMoments& m, Quaternion rotation, Float3 position)
{
    double r[3][3];
    RotationMatrix(rotation, r);
    double com[3];
    double c[3][3];
    for (int i = 0; i < 3; ++i)
    {
        com[i] = r[i][0] * m.com[0] + r[i][1] * m.com[1] + r[i][2] * m.com[2];
        for (int j = 0; j < 3; ++j)
        {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l)
                    sum += r[i][k] * m.c[k][l] * r[j][l];
            c[i][j] = sum;
        }
    }
    const double p[3] = {position.x, position.y, position.z};
    for (int i = 0; i < 3; ++i)
    {
        m.com[i] = com[i] + p[i];
        for (int j = 0; j < 3; ++j)
            m.c[i][j] = c[i][j];
    }
}

// The parallel-axis sum of parts about their common centre of mass.
MassMoments Combine(const MassMoments* parts, uint64_t count)
{
    MassMoments out;
    for (uint64_t p = 0; p < count; ++p)
    {
        out.mass += parts[p].mass;
        for (int i = 0; i < 3; ++i)
            out.com[i] += parts[p].mass * parts[p].com[i];
    }
    if (!(out.mass > 0.0) || !std::isfinite(out.mass))
        return out;
    for (int i = 0; i < 3; ++i)
        out.com[i] /= out.mass;
    for (uint64_t p = 0; p < count; ++p)
    {
        double d[3];
        for (int i = 0; i < 3; ++i)
            d[i] = parts[p].com[i] - out.com[i];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                out.c[i][j] += parts[p].c[i][j] + parts[p].mass * d[i] * d[j];
    }
    return out;
}

BodyMassProperties ToProperties(const MassMoments& m)
{
    BodyMassProperties out;
    if (!(m.mass > 0.0) || !std::isfinite(m.mass))
        return out;
    const double trace = m.c[0][0] + m.c[1][1] + m.c[2][2];
    btMatrix3x3 inertia;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            inertia[i][j] = btScalar((i == j ? trace : 0.0) - m.c[i][j]);
    btMatrix3x3 rotation;
    rotation.setIdentity();
    const double offDiagonal =
        std::max({std::fabs(double(inertia[0][1])), std::fabs(double(inertia[0][2])), std::fabs(double(inertia[1][2]))});
    const double diagonal =
        std::fabs(double(inertia[0][0])) + std::fabs(double(inertia[1][1])) + std::fabs(double(inertia[2][2]));
    // Round-off in a symmetric solid's moments must not tilt its principal frame.
    if (offDiagonal > 1e-6 * diagonal)
        inertia.diagonalize(rotation, btScalar(1e-7), 32);
    btQuaternion q;
    rotation.getRotation(q);
    out.valid = true;
    out.mass = float(m.mass);
    out.centerOfMass = Float3(float(m.com[0]), float(m.com[1]), float(m.com[2]));
    out.principalRotation = Quaternion(q.x(), q.y(), q.z(), q.w());
    out.inertia = Float3(inertia[0][0], inertia[1][1], inertia[2][2]);
    for (float* v : {&out.centerOfMass.x, &out.centerOfMass.y, &out.centerOfMass.z, &out.inertia.x, &out.inertia.y,
                     &out.inertia.z})
        if (!std::isfinite(*v))
            out.valid = false;
    return out;
}

bool Finite(float v) noexcept { return std::isfinite(v); }
bool Finite(Float3 v) noexcept { return Finite(v.x) && Finite(v.y) && Finite(v.z); }

// Unit length, or the identity when it has none (outside records need not be normalised).
btQuaternion UnitRotation(Quaternion q)
{
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!(length > 1e-6f) || !std::isfinite(length))
        return btQuaternion(0, 0, 0, 1);
    return btQuaternion(q.x / length, q.y / length, q.z / length, q.w / length);
}

template <typename T, typename... Args>
T* Keep(ShapeStore& store, Args&&... args)
{
    T* shape = new T(std::forward<Args>(args)...);
    store.shapes.PushBack(shape);
    return shape;
}

struct BuiltOne
{
    btCollisionShape* shape = nullptr;
    bool mustBeStatic = false;
    MassMoments mass; // in the shape's own frame, scale applied
};

btCollisionShape* BuildBox(ShapeStore& store, Float3 h)
{
    const float m = std::min({h.x, h.y, h.z});
    if (!(m > 0.0f) || !Finite(h))
        return nullptr;
    btBoxShape* box = Keep<btBoxShape>(store, btVector3(h.x, h.y, h.z));
    box->setMargin(std::min(0.5f * m, 0.05f));
    return box;
}

MeshStore* NewMesh(ShapeStore& store)
{
    MeshStore* mesh = core::DefaultAllocator().New<MeshStore>();
    store.meshes.PushBack(mesh);
    return mesh;
}

btCollisionShape* BuildMeshShape(ShapeStore& store, MeshStore& mesh)
{
    const int triangles = int(mesh.indices.Size() / 3);
    mesh.triangles = new btTriangleIndexVertexArray(triangles, mesh.indices.Data(), 3 * int(sizeof(int32_t)),
                                                    int(mesh.vertices.Size() / 3), mesh.vertices.Data(),
                                                    3 * int(sizeof(float)));
    mesh.shape = Keep<btBvhTriangleMeshShape>(store, mesh.triangles, true);
    return mesh.shape;
}

// A hull is built from at most this many of its points.
constexpr uint32_t kMaxBuiltHullVertices = 256;

// Keeps, of a hull of more than kMaxBuiltHullVertices points, the points farthest along that many
// directions spread evenly over the sphere: each is a vertex of the full hull, and together they
// span it closely. Computing the full hull first would cost some 50 bytes a point (a 65,536-point
// hull takes 40 MB to build from 0.8 MB), and a body over every point pays for each one in every
// support query; a cooked hull within the bound is kept as it is.
void ReduceHull(core::Array<Float3>& points)
{
    if (points.Size() <= kMaxBuiltHullVertices)
        return;
    core::Array<uint32_t> kept;
    kept.Reserve(kMaxBuiltHullVertices);
    for (uint32_t d = 0; d < kMaxBuiltHullVertices; ++d)
    {
        const float y = 1.0f - 2.0f * (float(d) + 0.5f) / float(kMaxBuiltHullVertices);
        const float r = std::sqrt(std::max(0.0f, 1.0f - y * y));
        const float a = 2.39996323f * float(d); // the golden angle
        const Float3 direction(r * std::cos(a), y, r * std::sin(a));
        uint32_t best = 0;
        float bestDot = -FLT_MAX;
        for (uint32_t i = 0; i < uint32_t(points.Size()); ++i)
        {
            const float dot = core::Dot(points[i], direction);
            if (dot > bestDot)
            {
                bestDot = dot;
                best = i;
            }
        }
        kept.PushBack(best);
    }
    std::sort(kept.begin(), kept.end());
    core::Array<Float3> reduced;
    reduced.Reserve(kept.Size());
    for (uint64_t i = 0; i < kept.Size(); ++i)
        if (i == 0 || kept[i] != kept[i - 1])
            reduced.PushBack(points[kept[i]]);
    points = std::move(reduced);
}

bool BuildCooked(ShapeStore& store, const ShapeDesc& desc, double density, bool wantMass, BuiltOne& out)
{
    CookedShape cooked;
    if (desc.cookedBlob.IsEmpty() || !ReadCookedShape(desc.cookedBlob, cooked))
        return false;
    if (cooked.kind == CookedShapeKind::Hull)
    {
        ReduceHull(cooked.points);
        btConvexHullShape* hull =
            Keep<btConvexHullShape>(store, &cooked.points[0].x, int(cooked.points.Size()), int(sizeof(Float3)));
        hull->setMargin(0.0f);
        hull->recalcLocalAabb(); // its cached bounds still hold the default margin
        out.shape = hull;
        if (wantMass)
            out.mass = HullMoments(cooked.points, density);
        return true;
    }
    MeshStore& mesh = *NewMesh(store);
    mesh.vertices.Resize(cooked.points.Size() * 3);
    for (uint64_t i = 0; i < cooked.points.Size(); ++i)
    {
        mesh.vertices[3 * i] = cooked.points[i].x;
        mesh.vertices[3 * i + 1] = cooked.points[i].y;
        mesh.vertices[3 * i + 2] = cooked.points[i].z;
    }
    mesh.indices.Resize(cooked.indices.Size());
    for (uint64_t i = 0; i < cooked.indices.Size(); ++i)
        mesh.indices[i] = int32_t(cooked.indices[i]);
    mesh.triangleUserData = std::move(cooked.triangleUserData);
    out.shape = BuildMeshShape(store, mesh);
    out.mustBeStatic = true;
    return true;
}

// A box (h, 1, h) whose top face lies in the plane, centred under the plane's point nearest the
// origin: solid space below the plane, as far as the square reaches.
bool BuildPlane(ShapeStore& store, const ShapeDesc& desc, BuiltOne& out)
{
    const float h = desc.planeHalfExtent;
    const float length = core::Length(desc.planeNormal);
    if (!(h > 0.0f) || !Finite(h) || !Finite(desc.planeConstant) || !(length > 0.0f) || !std::isfinite(length))
        return false;
    const Float3 n = desc.planeNormal / length;
    btCollisionShape* box = BuildBox(store, Float3(h, 1.0f, h));
    if (!box)
        return false;
    const btVector3 up(0, 1, 0);
    const btVector3 normal(n.x, n.y, n.z);
    btQuaternion turn = normal.dot(up) < -0.9999f ? btQuaternion(btVector3(1, 0, 0), SIMD_PI) : shortestArcQuat(up, normal);
    const Float3 center = n * (-desc.planeConstant) - n;
    btCompoundShape* plane = Keep<btCompoundShape>(store, false, 1);
    plane->addChildShape(btTransform(turn, btVector3(center.x, center.y, center.z)), box);
    store.planes.PushBack(PlaneStore{plane, n, desc.planeConstant, h});
    out.shape = plane;
    out.mustBeStatic = true;
    return true;
}

constexpr float kHole = FLT_MAX;

bool BuildHeightfield(ShapeStore& store, const ShapeDesc& desc, BuiltOne& out)
{
    const uint64_t n = desc.sampleCount;
    if (n < 2 || n > 0x7FFFFFFF || desc.heights.Size() < n * n)
        return false;
    const float spacingX = desc.worldSize.x / float(n - 1);
    const float spacingZ = desc.worldSize.y / float(n - 1);
    if (!(spacingX > 0.0f) || !(spacingZ > 0.0f) || !Finite(spacingX) || !Finite(spacingZ))
        return false;
    float lowest = FLT_MAX;
    float highest = -FLT_MAX;
    bool holes = false;
    for (uint64_t i = 0; i < n * n; ++i)
    {
        const float v = desc.heights[i];
        if (v == kHole)
        {
            holes = true;
            continue;
        }
        if (!Finite(v))
            return false;
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    if (lowest > highest)
        return false; // every sample is a hole
    const float originX = -0.5f * desc.worldSize.x;
    const float originZ = -0.5f * desc.worldSize.y;
    if (!holes)
    {
        core::Array<float>* heights = core::DefaultAllocator().New<core::Array<float>>();
        store.heights.PushBack(heights);
        heights->Resize(n * n);
        std::copy(desc.heights.Data(), desc.heights.Data() + n * n, heights->Data());
        btHeightfieldTerrainShape* field =
            Keep<btHeightfieldTerrainShape>(store, int(n), int(n), heights->Data(), lowest, highest, 1, false);
        field->setLocalScaling(btVector3(spacingX, 1.0f, spacingZ));
        // The library centres the field on its bounds; the samples' heights are taken as they are.
        btCompoundShape* placed = Keep<btCompoundShape>(store, false, 1);
        btTransform offset;
        offset.setIdentity();
        offset.setOrigin(btVector3(0.0f, 0.5f * (lowest + highest), 0.0f));
        placed->addChildShape(offset, field);
        out.shape = placed;
        out.mustBeStatic = true;
        return true;
    }
    // With holes: the grid's triangles, less every triangle that touches a hole.
    MeshStore& mesh = *NewMesh(store);
    mesh.fromHeightfield = true;
    mesh.vertices.Resize(n * n * 3);
    for (uint64_t z = 0; z < n; ++z)
        for (uint64_t x = 0; x < n; ++x)
        {
            const uint64_t i = z * n + x;
            const float v = desc.heights[i];
            mesh.vertices[3 * i] = originX + float(x) * spacingX;
            mesh.vertices[3 * i + 1] = v == kHole ? 0.0f : v;
            mesh.vertices[3 * i + 2] = originZ + float(z) * spacingZ;
        }
    auto solid = [&](uint64_t i) { return desc.heights[i] != kHole; };
    auto triangle = [&](uint64_t a, uint64_t b, uint64_t c) {
        if (!solid(a) || !solid(b) || !solid(c))
            return;
        mesh.indices.PushBack(int32_t(a));
        mesh.indices.PushBack(int32_t(b));
        mesh.indices.PushBack(int32_t(c));
        mesh.triangleUserData.PushBack(0);
    };
    for (uint64_t z = 0; z + 1 < n; ++z)
        for (uint64_t x = 0; x + 1 < n; ++x)
        {
            const uint64_t i00 = z * n + x;
            const uint64_t i10 = i00 + 1;
            const uint64_t i01 = i00 + n;
            const uint64_t i11 = i01 + 1;
            triangle(i00, i01, i11);
            triangle(i00, i11, i10);
        }
    if (mesh.indices.IsEmpty())
        return false;
    out.shape = BuildMeshShape(store, mesh);
    out.mustBeStatic = true;
    return true;
}

bool BuildOne(ShapeStore& store, const ShapeDesc& desc, double density, bool wantMass, BuiltOne& out)
{
    switch (desc.kind)
    {
    case ShapeKind::Box:
        out.shape = BuildBox(store, desc.halfExtents);
        out.mass = BoxMoments(desc.halfExtents, density);
        break;
    case ShapeKind::Sphere:
        if (!Finite(desc.radius))
            return false;
        out.shape = Keep<btSphereShape>(store, desc.radius);
        out.mass = SphereMoments(desc.radius, density);
        break;
    case ShapeKind::Capsule:
        if (!Finite(desc.radius) || !Finite(desc.halfHeight))
            return false;
        out.shape = Keep<btCapsuleShape>(store, desc.radius, 2.0f * desc.halfHeight);
        out.mass = CapsuleMoments(desc.radius, desc.halfHeight, density);
        break;
    case ShapeKind::Cooked:
        if (!BuildCooked(store, desc, density, wantMass, out))
            return false;
        break;
    case ShapeKind::Plane:
        if (!BuildPlane(store, desc, out))
            return false;
        break;
    case ShapeKind::Heightfield:
        if (!BuildHeightfield(store, desc, out))
            return false;
        break;
    default:
        return false;
    }
    if (!out.shape)
        return false;
    const Float3 s = desc.scale;
    if (!(s == Float3(1.0f, 1.0f, 1.0f)))
    {
        if (!Finite(s))
            return false;
        out.shape->setLocalScaling(btVector3(s.x, s.y, s.z));
        ScaleMoments(out.mass, s);
    }
    return true;
}

// The compound's own tree takes each child where it lies nearest, one at a time and without
// rebalancing: 65,536 children in spatial order (a cell of trunks row by row) grew it into a list
// and took seconds, and even in a shuffled order the insertions were most of a cell's 100 ms.
// Compounds of more children than this build their tree in one pass instead.
constexpr uint64_t kBulkTreeAbove = 64;

// A compound made without a tree, which then builds the library's tree over all its children at
// once, top-down, halving at the median of the children's centres along the widest side: the nodes
// are the library's own (allocated as it allocates them, so its updates and its destructor treat
// them as its own), each leaf holding its child's index like an inserted one.
class BulkCompoundShape final : public btCompoundShape
{
public:
    explicit BulkCompoundShape(int children) : btCompoundShape(false, children) {}

    void BuildTree()
    {
        const int n = m_children.size();
        m_dynamicAabbTree = new (btAlignedAlloc(sizeof(btDbvt), 16)) btDbvt();
        if (n == 0)
            return;
        core::Array<Leaf> leaves;
        leaves.Reserve(uint64_t(n));
        for (int i = 0; i < n; ++i)
        {
            btCompoundShapeChild& child = m_children[i];
            btVector3 low, high;
            child.m_childShape->getAabb(child.m_transform, low, high);
            btDbvtNode* node = NewNode(nullptr);
            node->volume = btDbvtVolume::FromMM(low, high);
            node->data = reinterpret_cast<void*>(intptr_t(i));
            node->childs[1] = nullptr;
            child.m_node = node;
            const btVector3 center = (low + high) * 0.5f;
            leaves.PushBack(Leaf{node, {center.x(), center.y(), center.z()}});
        }
        m_dynamicAabbTree->m_root = Build(leaves.Data(), leaves.Data() + n, nullptr);
        m_dynamicAabbTree->m_leaves = n;
    }

private:
    // Plain floats: the array gives no 16-byte alignment for the library's vectors.
    struct Leaf
    {
        btDbvtNode* node;
        float center[3];
    };

    static btDbvtNode* NewNode(btDbvtNode* parent)
    {
        btDbvtNode* node = new (btAlignedAlloc(sizeof(btDbvtNode), 16)) btDbvtNode();
        node->parent = parent;
        return node;
    }

    // Depth is the log of the child count, so the recursion stays shallow.
    static btDbvtNode* Build(Leaf* begin, Leaf* end, btDbvtNode* parent)
    {
        if (end - begin == 1)
        {
            begin->node->parent = parent;
            return begin->node;
        }
        float low[3] = {begin->center[0], begin->center[1], begin->center[2]};
        float high[3] = {low[0], low[1], low[2]};
        for (const Leaf* leaf = begin + 1; leaf != end; ++leaf)
            for (int k = 0; k < 3; ++k)
            {
                low[k] = std::min(low[k], leaf->center[k]);
                high[k] = std::max(high[k], leaf->center[k]);
            }
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (high[k] - low[k] > high[axis] - low[axis])
                axis = k;
        Leaf* middle = begin + (end - begin) / 2;
        std::nth_element(begin, middle, end,
                         [axis](const Leaf& a, const Leaf& b) { return a.center[axis] < b.center[axis]; });
        btDbvtNode* node = NewNode(parent);
        node->childs[0] = Build(begin, middle, node);
        node->childs[1] = Build(middle, end, node);
        btVector3 boxLow = node->childs[0]->volume.Mins(), boxHigh = node->childs[0]->volume.Maxs();
        boxLow.setMin(node->childs[1]->volume.Mins());
        boxHigh.setMax(node->childs[1]->volume.Maxs());
        node->volume = btDbvtVolume::FromMM(boxLow, boxHigh);
        return node;
    }
};

// Why `desc` did not build, in words for the log; its checks mirror the builders' in order.
const char8_t* ShapeRefusal(const ShapeDesc& desc)
{
    if (!Finite(desc.position))
        return u8"a shape's position is not finite";
    if (!(desc.scale == Float3(1.0f, 1.0f, 1.0f)) && !Finite(desc.scale))
        return u8"a shape's scale is not finite";
    switch (desc.kind)
    {
    case ShapeKind::Box:
        return u8"a box's half extents are not positive and finite";
    case ShapeKind::Sphere:
    case ShapeKind::Capsule:
        return u8"a sphere's or capsule's size is not finite";
    case ShapeKind::Cooked:
        return u8"its cooked shape does not read";
    case ShapeKind::Plane:
        return u8"the plane's normal, constant or half extent is not usable";
    case ShapeKind::Heightfield:
    {
        const uint64_t n = desc.sampleCount;
        if (n < 2 || n > 0x7FFFFFFF)
            return u8"the height field has fewer than 2 samples a side";
        if (desc.heights.Size() < n * n)
            return u8"the height field has fewer heights than samples";
        if (!(desc.worldSize.x / float(n - 1) > 0.0f) || !(desc.worldSize.y / float(n - 1) > 0.0f) ||
            !Finite(desc.worldSize.x / float(n - 1)) || !Finite(desc.worldSize.y / float(n - 1)))
            return u8"the height field's world size is not positive and finite";
        bool solid = false;
        for (uint64_t i = 0; i < n * n; ++i)
        {
            if (desc.heights[i] == kHole)
                continue;
            if (!Finite(desc.heights[i]))
                return u8"a height of the height field is not finite";
            solid = true;
        }
        return solid ? u8"the height field's shape could not be made" : u8"every sample of the height field is a hole";
    }
    default:
        return u8"its shape kind is unknown";
    }
}

} // namespace

bool BuildBodyShape(core::Span<const ShapeDesc> shapes, float density, bool wantMass, ShapeStore& store,
                    BuiltBodyShape& out)
{
    out = BuiltBodyShape{};
    if (shapes.IsEmpty())
    {
        out.refusal = u8"it has no shapes";
        return false;
    }
    const double rho = density > 0.0f ? density : kDefaultDensity;
    const ShapeDesc& first = shapes[0];
    const bool direct = shapes.Size() == 1 && first.position == Float3(0.0f, 0.0f, 0.0f) && first.rotation.x == 0.0f &&
                        first.rotation.y == 0.0f && first.rotation.z == 0.0f;
    core::Array<MassMoments> parts;
    if (wantMass)
        parts.Reserve(shapes.Size());
    btCompoundShape* compound = nullptr;
    const ShapeDesc* failed = nullptr;
    const bool bulk = shapes.Size() > kBulkTreeAbove;
    for (const ShapeDesc& desc : shapes)
    {
        BuiltOne one;
        if (!Finite(desc.position) || !BuildOne(store, desc, rho, wantMass, one))
        {
            failed = &desc;
            break;
        }
        out.mustBeStatic = out.mustBeStatic || one.mustBeStatic;
        if (&desc == &first)
            out.scaled = !(desc.scale == Float3(1.0f, 1.0f, 1.0f));
        if (direct)
        {
            out.root = one.shape;
            parts.PushBack(one.mass);
            break;
        }
        if (!compound)
            compound = bulk ? static_cast<btCompoundShape*>(Keep<BulkCompoundShape>(store, int(shapes.Size())))
                            : Keep<btCompoundShape>(store, true, int(shapes.Size()));
        const btQuaternion rotation = UnitRotation(desc.rotation);
        compound->addChildShape(btTransform(rotation, btVector3(desc.position.x, desc.position.y, desc.position.z)),
                                one.shape);
        // Only a dynamic body reads its mass: a static cell of trunks skips the moments of each.
        if (wantMass)
        {
            PlaceMoments(one.mass, Quaternion(rotation.x(), rotation.y(), rotation.z(), rotation.w()), desc.position);
            parts.PushBack(one.mass);
        }
    }
    if (failed)
    {
        out = BuiltBodyShape{};
        out.refusal = ShapeRefusal(*failed);
        return false;
    }
    if (compound)
    {
        if (bulk)
            static_cast<BulkCompoundShape*>(compound)->BuildTree();
        out.root = compound;
        out.compound = true;
        out.childCount = uint32_t(compound->getNumChildShapes());
    }
    if (wantMass)
        out.mass = ToProperties(Combine(parts.Data(), parts.Size()));
    return true;
}

btCollisionShape* ShiftShapeToFrame(ShapeStore& store, const BuiltBodyShape& built, Float3 position, Quaternion rotation)
{
    const btTransform toFrame =
        btTransform(btQuaternion(rotation.x, rotation.y, rotation.z, rotation.w), btVector3(position.x, position.y, position.z))
            .inverse();
    if (built.compound)
    {
        btCompoundShape* compound = static_cast<btCompoundShape*>(built.root);
        for (int i = 0; i < compound->getNumChildShapes(); ++i)
            compound->updateChildTransform(i, toFrame * compound->getChildTransform(i), false);
        compound->recalculateLocalAabb();
        return compound;
    }
    btCompoundShape* wrapper = Keep<btCompoundShape>(store, false, 1);
    wrapper->addChildShape(toFrame, built.root);
    return wrapper;
}

void ReleaseShapeStore(core::IAllocator& allocator, ShapeStore& store)
{
    (void)allocator;
    // Compounds come after their children; deleting in reverse frees users before what they use.
    for (uint64_t i = store.shapes.Size(); i > 0; --i)
        delete store.shapes[i - 1];
    store.shapes.Clear();
    for (MeshStore* mesh : store.meshes)
    {
        delete mesh->triangles;
        core::DefaultAllocator().Delete(mesh);
    }
    store.meshes.Clear();
    for (core::Array<float>* heights : store.heights)
        core::DefaultAllocator().Delete(heights);
    store.heights.Clear();
    store.planes.Clear();
    store.root = nullptr;
}

BodyMassProperties BoxMass(Float3 size, Float3 center, float density)
{
    MassMoments m = BoxMoments(size * 0.5f, density > 0.0f ? density : kDefaultDensity);
    m.com[0] = center.x;
    m.com[1] = center.y;
    m.com[2] = center.z;
    return ToProperties(m);
}

void ScaleMass(BodyMassProperties& props, float mass)
{
    if (!props.valid || !(props.mass > 0.0f))
        return;
    const float factor = mass / props.mass;
    props.mass = mass;
    props.inertia = props.inertia * factor;
}

} // namespace foundation::physics
