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

// The part of a ray of `maxDistance` along `direction` from `origin` that can meet anything: all of
// it when it ends within the world's bounds (grown by a metre) or within 10 km, else the part that
// reaches their farthest corner (ordinary rays are left exactly as asked). 1 when the ray is not
// finite (the caller refuses it).
constexpr float kUnclampedRay = 1e4f;

float RayScale(const PhysicsWorld::Impl& w, Float3 origin, Float3 direction, float maxDistance)
{
    const float length = core::Length(direction) * std::fabs(maxDistance);
    if (!std::isfinite(length) || !(length > 0.0f))
        return 1.0f;
    btVector3 low, high;
    w.world->getBroadphase()->getBroadphaseAabb(low, high);
    const btVector3 o = ToBt(origin);
    float reach = 0.0f;
    for (int corner = 0; corner < 8; ++corner)
    {
        const btVector3 c((corner & 1) ? high.x() : low.x(), (corner & 2) ? high.y() : low.y(),
                          (corner & 4) ? high.z() : low.z());
        reach = std::max(reach, (c - o).length());
    }
    reach = std::max(reach + 1.0f, kUnclampedRay);
    return std::isfinite(reach) && length > reach ? reach / length : 1.0f;
}

} // namespace

bool PhysicsWorld::RayCast(Float3 origin, Float3 direction, float maxDistance, RayHit& out, uint32_t groupMask,
                           bool solidOnly) const
{
    const Impl& w = *m_impl;
    if (!std::isfinite(maxDistance))
        return false;
    // The library's ray walk loses all precision on segments far longer than the world (a 1e20 ray
    // met nothing): the segment stops just past the farthest corner of the world's bounds, and the
    // fraction is given back as one of the whole ray.
    const float scale = RayScale(w, origin, direction, maxDistance);
    const Float3 end = origin + direction * (maxDistance * scale);
    const btVector3 from = ToBt(origin);
    const btVector3 to = ToBt(end);
    if (!std::isfinite(end.x) || !std::isfinite(end.y) || !std::isfinite(end.z) || from == to)
        return false;
    const btVector3 reach = from + (to - from) * kRayReach;
    RayCallback ray(from, reach, QueryFilter{groupMask, solidOnly, false});
    ray.m_closestHitFraction = (1.0f + kEndTolerance) / kRayReach;
    w.world->rayTest(from, reach, ray);
    if (!ray.hasHit())
        return false;
    out.body = IdOf(w, ray.m_collisionObject);
    const float clampedFraction = ray.m_closestHitFraction * kRayReach;
    out.fraction = clampedFraction * scale;
    out.point = origin + direction * (maxDistance * scale) * clampedFraction;
    out.userData = w.slots[uint32_t(ray.m_collisionObject->getUserIndex())].userData;
    out.normal = FromBt(ray.m_hitNormalWorld.length2() > 0.0f ? ray.m_hitNormalWorld.normalized() : btVector3(0, 0, 0));
    out.triangleUserData = TriangleUserData(w, ray, from, reach);
    return true;
}

void PhysicsWorld::QueryPoint(Float3 point, core::Array<BodyId>& out, uint32_t groupMask) const
{
    const Impl& w = *m_impl;
    out.Clear();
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
    if (!probe.shape)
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
    Probe probe(shape);
    if (!probe.shape)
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

    const Float3 end = position + direction * maxDistance;
    if (!std::isfinite(end.x) || !std::isfinite(end.y) || !std::isfinite(end.z) || end == position)
        return false;
    SweepCallback sweep(start.getOrigin(), ToBt(end), QueryFilter{groupMask, false, false});
    w.world->convexSweepTest(probe.shape, start, btTransform(turn, ToBt(end)), sweep, 0.0f);
    if (!sweep.m_hitCollisionObject)
        return false;
    out.body = IdOf(w, sweep.m_hitCollisionObject);
    out.fraction = sweep.m_closestHitFraction;
    out.point = FromBt(sweep.m_hitPointWorld);
    const btVector3 n = sweep.m_hitNormalWorld;
    out.normal = n.length2() > 1e-12f ? FromBt(n.normalized()) : Float3{};
    out.userData = w.slots[uint32_t(sweep.m_hitCollisionObject->getUserIndex())].userData;
    out.triangleUserData = 0;
    return true;
}

} // namespace foundation::physics
