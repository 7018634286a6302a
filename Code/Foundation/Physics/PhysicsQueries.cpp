// Queries over the physics library: rays, sweeps and overlaps through its own casts and contact
// tests with the world's filters, and point queries of the world's own (the library has none),
// which test each sub-shape of each candidate body: convex shapes by signed distance, meshes by the
// parity of a ray's crossings, planes as the half-space under their square.
#include "Foundation/Physics/PhysicsWorldState.h"

#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>
#include <btBulletDynamicsCommon.h>

#include <cfloat>
#include <cmath>

namespace foundation::physics {

namespace {

constexpr float kFractionStart = 1.0f + FLT_EPSILON; // a hit exactly at the end still counts
// The library may miss a hit that lies exactly at the end of a ray; the ray it casts reaches a
// little further, and hits past the end are dropped.
constexpr float kRayReach = 1.001f;
constexpr float kEndTolerance = 1e-5f;

// Accepts the world's bodies whose collision group the mask admits; solidOnly also skips sensors,
// sensorsOnly keeps nothing else.
struct QueryFilter
{
    uint32_t groupMask = 0xFFFFFFFFu;
    bool solidOnly = false;
    bool sensorsOnly = false;

    bool Accepts(const btBroadphaseProxy* proxy) const
    {
        const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
        if (object->getUserIndex2() != kBodyTag)
            return false;
        const uint32_t group = uint32_t(proxy->m_collisionFilterGroup) & 31u;
        if (((groupMask >> group) & 1u) == 0)
            return false;
        const bool sensor = (object->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) != 0;
        return !(solidOnly && sensor) && !(sensorsOnly && !sensor);
    }
};

struct RayCallback final : btCollisionWorld::ClosestRayResultCallback
{
    RayCallback(const btVector3& from, const btVector3& to, QueryFilter filter)
        : ClosestRayResultCallback(from, to), filter(filter)
    {
        m_closestHitFraction = kFractionStart;
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override { return filter.Accepts(proxy); }
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override
    {
        hasShapeInfo = result.m_localShapeInfo != nullptr;
        if (hasShapeInfo)
            shapeInfo = *result.m_localShapeInfo;
        return ClosestRayResultCallback::addSingleResult(result, normalInWorldSpace);
    }

    QueryFilter filter;
    bool hasShapeInfo = false;
    btCollisionWorld::LocalShapeInfo shapeInfo{};
};

struct SweepCallback final : btCollisionWorld::ClosestConvexResultCallback
{
    SweepCallback(const btVector3& from, const btVector3& to, QueryFilter filter)
        : ClosestConvexResultCallback(from, to), filter(filter)
    {
        m_closestHitFraction = kFractionStart;
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override { return filter.Accepts(proxy); }

    QueryFilter filter;
};

// Every body the probe touches or overlaps, once each, in order of its first contact.
struct OverlapCallback final : btCollisionWorld::ContactResultCallback
{
    OverlapCallback(const btCollisionObject* probe, QueryFilter filter, core::Array<BodyId>& out,
                    const PhysicsWorld::Impl& w)
        : probe(probe), filter(filter), out(out), w(w)
    {
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override { return filter.Accepts(proxy); }
    btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int, int,
                             const btCollisionObjectWrapper* b, int, int) override
    {
        const bool otherIsB = a->getCollisionObject() == probe;
        const btCollisionObject* other = otherIsB ? b->getCollisionObject() : a->getCollisionObject();
        const uint32_t index = uint32_t(other->getUserIndex());
        const BodyId id = PhysicsWorld::Impl::MakeId(index, w.slots[index].generation);
        for (const BodyId& listed : out)
            if (listed == id)
                return 0.0f;
        out.PushBack(id);
        if (out.Size() == 1)
            firstPoint = otherIsB ? point.getPositionWorldOnB() : point.getPositionWorldOnA();
        return 0.0f;
    }

    const btCollisionObject* probe;
    QueryFilter filter;
    core::Array<BodyId>& out;
    const PhysicsWorld::Impl& w;
    btVector3 firstPoint{0, 0, 0};
};

// The probe of an overlap or a sweep, on the stack for one call.
struct Probe
{
    union
    {
        btBoxShape box;
        btSphereShape sphere;
        btCapsuleShape capsule;
    };
    btConvexShape* shape = nullptr;

    explicit Probe(const QueryShape& q)
    {
        switch (q.kind)
        {
        case ShapeKind::Box:
        {
            const float m = std::fmin(q.halfExtents.x, std::fmin(q.halfExtents.y, q.halfExtents.z));
            if (!(m > 0.0f) || !std::isfinite(m))
                return;
            shape = new (&box) btBoxShape(ToBt(q.halfExtents));
            box.setMargin(std::fmin(0.5f * m, 0.05f));
            break;
        }
        case ShapeKind::Sphere:
            if (!(q.radius > 0.0f) || !std::isfinite(q.radius))
                return;
            shape = new (&sphere) btSphereShape(q.radius);
            break;
        case ShapeKind::Capsule:
            if (!(q.radius > 0.0f) || !(q.halfHeight > 0.0f) || !std::isfinite(q.radius) || !std::isfinite(q.halfHeight))
                return;
            shape = new (&capsule) btCapsuleShape(q.radius, 2.0f * q.halfHeight);
            break;
        default:
            return;
        }
    }
    ~Probe()
    {
        if (shape)
            shape->~btConvexShape();
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
};

// Counts the crossings of a ray from `origin` along +x with a mesh's triangles.
struct CrossingCounter final : btTriangleCallback
{
    btVector3 origin;
    int crossings = 0;

    void processTriangle(btVector3* t, int, int) override
    {
        // The ray (origin + s (1, 0, 0)) against the triangle, solved in y and z.
        const btVector3 e1 = t[1] - t[0];
        const btVector3 e2 = t[2] - t[0];
        const btVector3 dir(1, 0, 0);
        const btVector3 p = dir.cross(e2);
        const float det = e1.dot(p);
        if (std::fabs(det) < 1e-12f)
            return;
        const btVector3 s = origin - t[0];
        const float u = s.dot(p) / det;
        if (u < 0.0f || u > 1.0f)
            return;
        const btVector3 q = s.cross(e1);
        const float v = dir.dot(q) / det;
        if (v < 0.0f || u + v > 1.0f)
            return;
        if (e2.dot(q) / det > 0.0f)
            ++crossings;
    }
};

const MeshStore* FindMesh(const ShapeStore& store, const btCollisionShape* shape)
{
    for (const MeshStore* mesh : store.meshes)
        if (mesh->shape == shape)
            return mesh;
    return nullptr;
}

const PlaneStore* FindPlane(const ShapeStore& store, const btCollisionShape* shape)
{
    for (const PlaneStore& plane : store.planes)
        if (plane.shape == shape)
            return &plane;
    return nullptr;
}

// Appends `id` once per sub-shape of `shape` (placed at `transform`) that holds `point`.
void CollectPointHits(const ShapeStore& store, const btCollisionShape* shape, const btTransform& transform,
                      const btVector3& point, BodyId id, core::Array<BodyId>& out)
{
    if (const PlaneStore* plane = FindPlane(store, shape))
    {
        const auto* compound = static_cast<const btCompoundShape*>(shape);
        const btTransform box = transform * compound->getChildTransform(0);
        const btVector3 local = box.invXform(point);
        const btVector3 half = static_cast<const btBoxShape*>(compound->getChildShape(0))->getHalfExtentsWithMargin();
        if (std::fabs(local.x()) <= half.x() && std::fabs(local.z()) <= half.z() && local.y() <= half.y())
            out.PushBack(id);
        (void)plane;
        return;
    }
    if (shape->isCompound())
    {
        const auto* compound = static_cast<const btCompoundShape*>(shape);
        for (int i = 0; i < compound->getNumChildShapes(); ++i)
            CollectPointHits(store, compound->getChildShape(i), transform * compound->getChildTransform(i), point, id, out);
        return;
    }
    if (shape->isConvex())
    {
        const auto* convex = static_cast<const btConvexShape*>(shape);
        btGjkEpaSolver2::sResults results;
        if (btGjkEpaSolver2::SignedDistance(point, 0.0f, convex, transform, results) <= convex->getMargin())
            out.PushBack(id);
        return;
    }
    const MeshStore* mesh = FindMesh(store, shape);
    if (!mesh || mesh->fromHeightfield || !shape->isConcave())
        return; // height fields hold no points
    CrossingCounter counter;
    counter.origin = transform.invXform(point);
    btVector3 low, high;
    shape->getAabb(btTransform::getIdentity(), low, high);
    const btVector3 from(counter.origin.x(), counter.origin.y() - 1e-4f, counter.origin.z() - 1e-4f);
    const btVector3 to(std::fmax(high.x(), counter.origin.x()) + 1.0f, counter.origin.y() + 1e-4f,
                       counter.origin.z() + 1e-4f);
    static_cast<const btConcaveShape*>(shape)->processAllTriangles(&counter, from, to);
    if (counter.crossings % 2 == 1)
        out.PushBack(id);
}

struct CandidateCollector final : btBroadphaseAabbCallback
{
    explicit CandidateCollector(QueryFilter filter, core::Array<const btCollisionObject*>& out) : filter(filter), out(out) {}
    bool process(const btBroadphaseProxy* proxy) override
    {
        if (filter.Accepts(proxy))
            out.PushBack(static_cast<const btCollisionObject*>(proxy->m_clientObject));
        return true;
    }
    QueryFilter filter;
    core::Array<const btCollisionObject*>& out;
};

// The triangle user data of a ray's hit on a body's cooked mesh, 0 for any other sub-shape.
uint32_t TriangleUserData(const PhysicsWorld::Impl& w, const RayCallback& ray, const btVector3& from, const btVector3& to)
{
    if (!ray.hasShapeInfo || ray.shapeInfo.m_shapePart < 0)
        return 0;
    const btCollisionObject* object = ray.m_collisionObject;
    const BodySlot& slot = w.slots[uint32_t(object->getUserIndex())];
    const btCollisionShape* root = object->getCollisionShape();
    const MeshStore* mesh = FindMesh(*slot.store, root);
    if (!mesh && root->isCompound())
    {
        // The hit's leaf is not named: the mesh child that the same ray hits at the same fraction.
        const auto* compound = static_cast<const btCompoundShape*>(root);
        float best = kFractionStart;
        for (int i = 0; i < compound->getNumChildShapes(); ++i)
        {
            const MeshStore* child = FindMesh(*slot.store, compound->getChildShape(i));
            if (!child || child->fromHeightfield)
                continue;
            btCollisionWorld::ClosestRayResultCallback single(from, to);
            single.m_closestHitFraction = kFractionStart;
            btCollisionWorld::rayTestSingle(btTransform(btQuaternion::getIdentity(), from),
                                            btTransform(btQuaternion::getIdentity(), to), const_cast<btCollisionObject*>(object),
                                            compound->getChildShape(i),
                                            object->getWorldTransform() * compound->getChildTransform(i), single);
            if (single.hasHit() && single.m_closestHitFraction < best &&
                std::fabs(single.m_closestHitFraction - ray.m_closestHitFraction) <= 1e-5f)
            {
                best = single.m_closestHitFraction;
                mesh = child;
            }
        }
    }
    if (!mesh || mesh->fromHeightfield)
        return 0;
    const uint64_t triangle = uint64_t(ray.shapeInfo.m_triangleIndex);
    return triangle < mesh->triangleUserData.Size() ? mesh->triangleUserData[triangle] : 0;
}

BodyId IdOf(const PhysicsWorld::Impl& w, const btCollisionObject* object)
{
    const uint32_t index = uint32_t(object->getUserIndex());
    return PhysicsWorld::Impl::MakeId(index, w.slots[index].generation);
}

// A ray's or a sweep's stretch: direction x maxDistance taken apart in double into a unit
// direction and a length, which the float square of a large direction cannot overflow. The cast
// stops where it leaves reach of the world: past the farthest corner of the world's bounds grown
// by a metre (ordinary casts within kUnclampedRay are left exactly as asked) and never past
// kMaxQueryLength, so that a ray of 1e20 m meets a height field's cell walk at a bounded length.
constexpr double kUnclampedRay = 1e4;

struct Stretch
{
    double unit[3] = {0.0, 0.0, 0.0};
    double length = 0.0; // of the whole asked stretch: fractions are given back against it
    double cast = 0.0;    // of the part that reaches the library
    Float3 origin{};
    Float3 end{};

    // origin + unit x distance, in double.
    Float3 At(double distance) const noexcept
    {
        return Float3(float(double(origin.x) + unit[0] * distance), float(double(origin.y) + unit[1] * distance),
                      float(double(origin.z) + unit[2] * distance));
    }
};

bool FiniteFloat3(Float3 v) noexcept { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool FiniteRotation(Quaternion q) noexcept
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// False (nothing to cast) for an origin, direction or length that is not finite and for a stretch
// of length 0.
bool MakeStretch(const PhysicsWorld::Impl& w, Float3 origin, Float3 direction, float maxDistance, Stretch& out)
{
    if (!FiniteFloat3(origin) || !FiniteFloat3(direction) || !std::isfinite(maxDistance))
        return false;
    const double dx = double(direction.x), dy = double(direction.y), dz = double(direction.z);
    const double size = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double length = size * std::fabs(double(maxDistance));
    if (!(size > 0.0) || !std::isfinite(length) || !(length > 0.0))
        return false;
    const double sign = maxDistance < 0.0f ? -1.0 : 1.0;
    out.unit[0] = sign * dx / size;
    out.unit[1] = sign * dy / size;
    out.unit[2] = sign * dz / size;
    out.length = length;
    out.origin = origin;

    btVector3 low, high;
    w.world->getBroadphase()->getBroadphaseAabb(low, high);
    double reach = 0.0;
    for (int corner = 0; corner < 8; ++corner)
    {
        const double cx = double((corner & 1) ? high.x() : low.x()) - double(origin.x);
        const double cy = double((corner & 2) ? high.y() : low.y()) - double(origin.y);
        const double cz = double((corner & 4) ? high.z() : low.z()) - double(origin.z);
        reach = std::max(reach, std::sqrt(cx * cx + cy * cy + cz * cz));
    }
    reach = std::max(reach + 1.0, kUnclampedRay);
    if (!std::isfinite(reach))
        reach = kMaxQueryLength;
    out.cast = std::min({length, reach, kMaxQueryLength});
    out.end = out.cast == length ? origin + direction * maxDistance : out.At(out.cast);
    return FiniteFloat3(out.end) && !(out.end == origin);
}

} // namespace

bool PhysicsWorld::RayCast(Float3 origin, Float3 direction, float maxDistance, RayHit& out, uint32_t groupMask,
                           bool solidOnly) const
{
    const Impl& w = *m_impl;
    Stretch stretch;
    if (!MakeStretch(w, origin, direction, maxDistance, stretch))
        return false;
    const btVector3 from = ToBt(origin);
    const btVector3 to = ToBt(stretch.end);
    const btVector3 reach = from + (to - from) * kRayReach;
    RayCallback ray(from, reach, QueryFilter{groupMask, solidOnly, false});
    ray.m_closestHitFraction = (1.0f + kEndTolerance) / kRayReach;
    w.world->rayTest(from, reach, ray);
    if (!ray.hasHit())
        return false;
    out.body = IdOf(w, ray.m_collisionObject);
    const double clampedFraction = double(ray.m_closestHitFraction) * double(kRayReach);
    if (stretch.cast == stretch.length)
    {
        out.fraction = float(clampedFraction);
        out.point = origin + direction * maxDistance * float(clampedFraction);
    }
    else
    {
        out.fraction = float(clampedFraction * stretch.cast / stretch.length);
        out.point = stretch.At(clampedFraction * stretch.cast);
    }
    out.userData = w.slots[uint32_t(ray.m_collisionObject->getUserIndex())].userData;
    out.normal = FromBt(ray.m_hitNormalWorld.length2() > 0.0f ? ray.m_hitNormalWorld.normalized() : btVector3(0, 0, 0));
    out.triangleUserData = TriangleUserData(w, ray, from, reach);
    return true;
}

void PhysicsWorld::QueryPoint(Float3 point, core::Array<BodyId>& out, uint32_t groupMask) const
{
    const Impl& w = *m_impl;
    out.Clear();
    if (!FiniteFloat3(point))
        return;
    core::Array<const btCollisionObject*> candidates(w.allocator);
    CandidateCollector collector(QueryFilter{groupMask, false, false}, candidates);
    const btVector3 p = ToBt(point);
    const btVector3 pad(1e-4f, 1e-4f, 1e-4f);
    w.world->getBroadphase()->aabbTest(p - pad, p + pad, collector);
    for (const btCollisionObject* object : candidates)
    {
        const BodySlot& slot = w.slots[uint32_t(object->getUserIndex())];
        CollectPointHits(*slot.store, object->getCollisionShape(), object->getWorldTransform(), p, IdOf(w, object), out);
    }
}

void PhysicsWorld::ShapeOverlap(const QueryShape& shape, Float3 position, Quaternion rotation, core::Array<BodyId>& out,
                                uint32_t groupMask) const
{
    const Impl& w = *m_impl;
    out.Clear();
    Probe probe(shape);
    if (!probe.shape || !FiniteFloat3(position) || !FiniteRotation(rotation))
        return;
    btCollisionObject object;
    object.setCollisionShape(probe.shape);
    object.setWorldTransform(btTransform(ToBt(rotation), ToBt(position)));
    OverlapCallback overlap(&object, QueryFilter{groupMask, false, false}, out, w);
    w.world->contactTest(&object, overlap);
}

bool PhysicsWorld::ShapeCast(const QueryShape& shape, Float3 position, Quaternion rotation, Float3 direction,
                             float maxDistance, RayHit& out, uint32_t groupMask) const
{
    const Impl& w = *m_impl;
    // A stretch that is not finite refuses the sweep before anything else, a zero one only after
    // the start has been tested: a probe that starts inside a body still reports it.
    Stretch stretch;
    const bool moves = MakeStretch(w, position, direction, maxDistance, stretch);
    if (!moves && (!FiniteFloat3(position) || !FiniteFloat3(direction) || !std::isfinite(maxDistance)))
        return false;
    Probe probe(shape);
    if (!probe.shape || !FiniteRotation(rotation))
        return false;
    const btQuaternion turn = ToBt(rotation);
    const btTransform start(turn, ToBt(position));

    // A probe that already overlaps a body hits it at once; the library's sweep would skip it.
    btCollisionObject object;
    object.setCollisionShape(probe.shape);
    object.setWorldTransform(start);
    core::Array<BodyId> overlapping(w.allocator);
    OverlapCallback overlap(&object, QueryFilter{groupMask, false, false}, overlapping, w);
    w.world->contactTest(&object, overlap);
    if (!overlapping.IsEmpty())
    {
        out.body = overlapping[0];
        out.fraction = 0.0f;
        out.point = FromBt(overlap.firstPoint);
        out.normal = Float3{};
        out.userData = w.Find(out.body)->userData;
        out.triangleUserData = 0;
        return true;
    }

    if (!moves)
        return false;
    const Float3 end = stretch.end;
    SweepCallback sweep(start.getOrigin(), ToBt(end), QueryFilter{groupMask, false, false});
    w.world->convexSweepTest(probe.shape, start, btTransform(turn, ToBt(end)), sweep, 0.0f);
    if (!sweep.m_hitCollisionObject)
        return false;
    out.body = IdOf(w, sweep.m_hitCollisionObject);
    out.fraction = stretch.cast == stretch.length
                       ? sweep.m_closestHitFraction
                       : float(double(sweep.m_closestHitFraction) * stretch.cast / stretch.length);
    out.point = FromBt(sweep.m_hitPointWorld);
    const btVector3 n = sweep.m_hitNormalWorld;
    out.normal = n.length2() > 1e-12f ? FromBt(n.normalized()) : Float3{};
    out.userData = w.slots[uint32_t(sweep.m_hitCollisionObject->getUserIndex())].userData;
    out.triangleUserData = 0;
    return true;
}

} // namespace foundation::physics
