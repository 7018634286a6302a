// PhysicsWorld over the physics library: one discrete dynamics world per PhysicsWorld, stepped on
// the calling thread. What the library does not do the way the world promises is done here: the
// slot table behind BodyId, the layer rule in the broad phase, damping and speed caps per
// collision step, kinematic motion from target velocities, and contact events from comparing the
// touching pairs of consecutive steps.
#include "Foundation/Core/Log.h"
#include "Foundation/Physics/PhysicsWorldInspection.h"
#include "Foundation/Physics/PhysicsWorldState.h"

#include <BulletCollision/CollisionShapes/btCollisionShape.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>

namespace foundation::physics {

namespace {

// The gap between the two limits keeps a hovering pair from flickering: a pair at 0.015 stays
// touching if it already was and does not begin if it was not. The library's distances are
// negative when shapes overlap, so both limits are upper bounds.
constexpr float kBeginDistance = 0.01f; // a pair begins when a point lies this close
constexpr float kKeepDistance = 0.02f;  // and ends when none lies this close
constexpr float kMaxLinearSpeed = 500.0f;
// About 47.1 radians per second, which is an eighth of a turn in a sixtieth of a second.
constexpr float kMaxAngularSpeed = 0.25f * 3.14159265358979f * 60.0f;
// The layer rule in the broad phase, plus the library's own rule that only pairs with a dynamic
// body produce contacts.
struct LayerPairFilter final : btOverlapFilterCallback
{
    // Points at the masks inside Impl, so the filter must be gone before the Impl is; the
    // destructor deletes them in that order.
    const uint32_t (*masks)[32] = nullptr;
    // Needed to count pairs and to recognise those already held; while it is null no cap applies.
    btOverlappingPairCache* cache = nullptr;
    uint32_t maxPairs = 0;
    mutable uint32_t refused = 0; // new pairs refused at the cap since the last step's Warning

    // Runs the layer rule first, then the motion rule, then the cap, so that `refused` counts only
    // pairs that would otherwise have been accepted. The proxy's filter group is the object layer
    // that CreateBody passes to addRigidBody. A pair offered again while the cache stays full
    // counts again.
    bool needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const override
    {
        if (!CanLayersCollide(uint16_t(proxy0->m_collisionFilterGroup), uint16_t(proxy1->m_collisionFilterGroup), *masks))
            return false;
        const auto* a = static_cast<const btCollisionObject*>(proxy0->m_clientObject);
        const auto* b = static_cast<const btCollisionObject*>(proxy1->m_clientObject);
        if (a->isStaticOrKinematicObject() && b->isStaticOrKinematicObject())
            return false;
        // At the cap a pair that exists is kept (the broad phase offers it again each step).
        if (cache && uint32_t(cache->getNumOverlappingPairs()) >= maxPairs && !cache->findPair(proxy0, proxy1))
        {
            ++refused;
            return false;
        }
        return true;
    }
};

// The library's broad phase, which does not search for a moved body's new pairs while the pair
// cache is at its capacity: such a search could only offer pairs the filter refuses or pairs the
// cache already holds (which stay until their bounds part), and for thousands of bodies piled on
// one spot it is every pair of bodies, every step. The tree is still updated; a body moved while
// the cache was full finds its pairs the next time it moves past its bounds' margin with room.
struct CappedBroadphase final : btDbvtBroadphase
{
    uint32_t maxPairs = 0;
    mutable uint32_t unsearched = 0; // moved bodies not searched since the last step's Warning

    // Below the cap this is the library's own update, tree and pair search together. At the cap
    // the deferred flag is raised around the same call, so the tree takes the new bounds but no
    // pair search follows. The flag must be lowered again straight after, or the next collide()
    // would run the search that was just skipped.
    void setAabb(btBroadphaseProxy* proxy, const btVector3& aabbMin, const btVector3& aabbMax,
                 btDispatcher* dispatcher) override
    {
        if (uint32_t(m_paircache->getNumOverlappingPairs()) < maxPairs)
        {
            btDbvtBroadphase::setAabb(proxy, aabbMin, aabbMax, dispatcher);
            return;
        }
        // Deferred, the library updates the tree and leaves the search to collide(), which does
        // not run it once the flag is back.
        m_deferedcollide = true;
        btDbvtBroadphase::setAabb(proxy, aabbMin, aabbMax, dispatcher);
        m_deferedcollide = false;
        ++unsearched;
    }
};

// The library's world with the contact budget applied between the narrow phase and the solver.
struct BudgetedWorld final : btDiscreteDynamicsWorld
{
    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;
    uint32_t maxContacts = 0;

    // Spends the budget in the dispatcher's manifold order, a whole manifold at a time. With a
    // budget of 10 and manifolds of 4, 4, 4 and 2 points, the third would reach 12 and is emptied,
    // while the fourth still fits and fills the 10. CompareContacts runs later on the same
    // manifolds, so a pair with all its manifolds emptied here counts as not touching in that
    // step.
    void solveConstraints(btContactSolverInfo& info) override
    {
        btDispatcher* dispatcher = getDispatcher();
        uint32_t used = 0;
        const int manifolds = dispatcher->getNumManifolds();
        for (int m = 0; m < manifolds; ++m)
        {
            btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
            const uint32_t points = uint32_t(manifold->getNumContacts());
            if (used + points > maxContacts)
                manifold->clearManifold();
            else
                used += points;
        }
        // Must come after the trimming: the solver builds its contact rows from the points still
        // in the manifolds.
        btDiscreteDynamicsWorld::solveConstraints(info);
    }
};

// Tells whether the centre-of-mass frame can be left out: the centre lies within a millionth of a
// unit of the body origin and the principal axes are exactly the body's own. q.w needs no test,
// since with x, y and z at zero the rotation is the identity for either sign of w.
bool NearlyIdentity(const BodyMassProperties& props) noexcept
{
    const Quaternion q = props.principalRotation;
    return core::LengthSquared(props.centerOfMass) <= 1e-12f && q.x == 0.0f && q.y == 0.0f && q.z == 0.0f;
}

// The caller puts the lower slot first, so a pair has one key whichever way round the library
// lists it. The second id's slot index is then at least 1, so a key is never 0, which the pair
// table uses to mark a free entry.
uint64_t PairKey(BodyId a, BodyId b) noexcept { return (uint64_t(a.value) << 32) | b.value; }

// The table takes its start position from the low bits, which in a raw key hold only the second
// body's slot index. The shifts and the multiplication bring the first body's id and the
// generations into those bits.
uint64_t HashKey(uint64_t key) noexcept
{
    key ^= key >> 33;
    key *= 0xff51afd7ed558ccdULL;
    key ^= key >> 33;
    return key;
}

} // namespace

btVector3 ToBt(Float3 v) noexcept { return btVector3(v.x, v.y, v.z); }
Float3 FromBt(const btVector3& v) noexcept { return Float3(v.x(), v.y(), v.z()); }
// Normalises, because the library expects unit rotations. The negated comparison also catches NaN,
// and components whose squares overflow give an infinite length; these and near-zero quaternions
// become the identity. For example (0, 0, 0, 2) becomes (0, 0, 0, 1).
btQuaternion ToBt(Quaternion q) noexcept
{
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!(length > 1e-6f) || !std::isfinite(length))
        return btQuaternion(0, 0, 0, 1);
    return btQuaternion(q.x / length, q.y / length, q.z / length, q.w / length);
}
Quaternion FromBt(const btQuaternion& q) noexcept { return Quaternion(q.x(), q.y(), q.z(), q.w()); }

// The centre-of-mass frame in body space. The library's pose of a body is origin * ComFrame, so
// code that takes an origin pose multiplies by this frame and code that reports one multiplies by
// its inverse.
btTransform ComFrame(const BodySlot& slot) noexcept
{
    if (!slot.hasComFrame)
        return btTransform::getIdentity();
    return btTransform(ToBt(slot.comRotation), ToBt(slot.comPosition));
}

bool CanLayersCollide(uint16_t a, uint16_t b, const uint32_t (&groupMasks)[32]) noexcept
{
    const uint32_t la = a >> 8;
    const uint32_t lb = b >> 8;
    const uint32_t ga = a & 31u;
    const uint32_t gb = b & 31u;
    constexpr uint32_t kStatic = uint32_t(PhysicsLayer::Static);
    constexpr uint32_t kTrigger = uint32_t(PhysicsLayer::Trigger);
    if (la == kStatic && lb == kStatic)
        return false;
    if (la == kTrigger && lb == kTrigger)
        return false;
    if ((la == kTrigger && lb == kStatic) || (la == kStatic && lb == kTrigger))
        return false;
    // Both directions must agree: if group 1 admits group 2 but bit 1 of groupMasks[2] is clear,
    // the pair is refused. Masking the groups with 31 above keeps the index and the shifts in
    // range.
    return ((groupMasks[ga] >> gb) & 1u) != 0 && ((groupMasks[gb] >> ga) & 1u) != 0;
}

namespace {

// Pair table: open addressing over a power-of-two array of (key, index) entries, rebuilt from the
// pair list whenever pairs end, so it needs no deletion and never holds stale indexes.
void RebuildPairTable(PhysicsWorld::Impl& w)
{
    // Picks the smallest power of two, from 64 up, that holds twice the pairs plus two: 31 pairs
    // need 64 and get 64, 32 pairs need 66 and get 128. A power of two lets a bit mask wrap the
    // probe. The array holds two words per entry, hence the factors of 2 in the indexing.
    uint64_t capacity = 64;
    while (capacity < w.pairs.Size() * 2 + 2)
        capacity *= 2;
    if (w.pairTable.Size() < capacity * 2)
        w.pairTable.Resize(capacity * 2, 0);
    else
        std::fill(w.pairTable.begin(), w.pairTable.end(), 0);
    const uint64_t mask = w.pairTable.Size() / 2 - 1;
    for (uint64_t i = 0; i < w.pairs.Size(); ++i)
    {
        uint64_t slot = HashKey(w.pairs[i].key) & mask;
        while (w.pairTable[slot * 2] != 0)
            slot = (slot + 1) & mask;
        w.pairTable[slot * 2] = w.pairs[i].key;
        w.pairTable[slot * 2 + 1] = i;
    }
}

// Returns the pair's index in `pairs`, or -1. It probes from the hashed position until it meets
// the key or a free entry, so it must use the same hash, mask and step as the two insertion loops.
// The table is empty until the first pair is inserted.
int64_t FindPair(const PhysicsWorld::Impl& w, uint64_t key) noexcept
{
    if (w.pairTable.IsEmpty())
        return -1;
    const uint64_t mask = w.pairTable.Size() / 2 - 1;
    uint64_t slot = HashKey(key) & mask;
    while (w.pairTable[slot * 2] != 0)
    {
        if (w.pairTable[slot * 2] == key)
            return int64_t(w.pairTable[slot * 2 + 1]);
        slot = (slot + 1) & mask;
    }
    return -1;
}

void InsertPair(PhysicsWorld::Impl& w, const TouchingPair& pair)
{
    w.pairs.PushBack(pair);
    // The same sizing rule as RebuildPairTable. The pair is already in the list, so a rebuild
    // files it too and nothing is left to insert. The first pair takes this path because a table
    // of size 0 is always too small.
    if ((w.pairs.Size() * 2 + 2) > w.pairTable.Size() / 2)
    {
        RebuildPairTable(w);
        return;
    }
    const uint64_t mask = w.pairTable.Size() / 2 - 1;
    uint64_t slot = HashKey(pair.key) & mask;
    while (w.pairTable[slot * 2] != 0)
        slot = (slot + 1) & mask;
    w.pairTable[slot * 2] = pair.key;
    w.pairTable[slot * 2 + 1] = w.pairs.Size() - 1;
}

uint64_t UserDataOf(const PhysicsWorld::Impl& w, BodyId id) noexcept
{
    const BodySlot* slot = w.Find(id);
    return slot ? slot->userData : 0;
}

// Before each collision step: the velocities contacts are measured against, damping, speed caps,
// forces, and the kinematic bodies' moves.
void PrepareCollisionStep(PhysicsWorld::Impl& w, float dt)
{
    btAlignedObjectArray<btRigidBody*>& bodies = w.world->getNonStaticRigidBodies();
    for (int i = 0; i < bodies.size(); ++i)
    {
        btRigidBody* body = bodies[i];
        // Every non-static rigid body in the world must carry its slot index, as CreateBody sets
        // it; unlike CompareContacts, this loop does not check the tag.
        BodySlot& slot = w.slots[uint32_t(body->getUserIndex())];
        if (slot.motion == MotionKind::Kinematic)
        {
            slot.velocityBefore = slot.kinematicLinear;
            const btVector3 linear = ToBt(slot.kinematicLinear);
            const btVector3 angular = ToBt(slot.kinematicAngular);
            // The library derives a kinematic body's velocity from its move over the step.
            const btTransform from = body->getWorldTransform();
            btTransform to = from;
            // A kinematic body with no velocity keeps its transform bit for bit instead of passing
            // through the integration.
            if (!linear.isZero() || !angular.isZero())
                btTransformUtil::integrateTransform(from, linear, angular, dt, to);
            // The old pose goes into the interpolation transform and the new one into the world
            // transform, because the library divides their difference by the step. A move of 0.1
            // in a step of 0.05 gives contacts a velocity of 2.
            body->setInterpolationWorldTransform(from);
            body->setWorldTransform(to);
            continue;
        }
        btVector3 linear = body->getLinearVelocity();
        btVector3 angular = body->getAngularVelocity();
        // Taken before damping, caps and the solver change it, since CompareContacts computes the
        // approach speed from it after the step.
        slot.velocityBefore = FromBt(linear);
        // The library clears forces at the end of each stepSimulation call, so the pending force
        // is applied anew in each collision step and lasts the whole Step. With 10 N on 2 kg over
        // two steps of 0.05 s, each adds 0.25 m/s, 0.5 in all.
        if (slot.hasPendingForce)
            body->applyCentralForce(ToBt(slot.pendingForce));
        if (!body->isActive())
            continue;
        // With a damping of 2 and a step of 0.1 the speed is scaled by 0.8. The lower bound of 0
        // matters once damping times dt passes 1, where the factor would otherwise turn negative
        // and reverse the motion.
        if (slot.linearDamping != 0.0f)
            linear *= std::max(0.0f, 1.0f - slot.linearDamping * dt);
        if (slot.angularDamping != 0.0f)
            angular *= std::max(0.0f, 1.0f - slot.angularDamping * dt);
        const float speed2 = linear.length2();
        if (speed2 > kMaxLinearSpeed * kMaxLinearSpeed)
            linear *= kMaxLinearSpeed / std::sqrt(speed2);
        const float spin2 = angular.length2();
        if (spin2 > kMaxAngularSpeed * kMaxAngularSpeed)
            angular *= kMaxAngularSpeed / std::sqrt(spin2);
        body->setLinearVelocity(linear);
        body->setAngularVelocity(angular);
    }
}

// After each collision step: the step's touching pairs against the previous step's.
void CompareContacts(PhysicsWorld::Impl& w)
{
    // Each comparison takes a new stamp. A pair whose seenStep still differs from it after the
    // manifold loop was not touching this time and has ended.
    const uint32_t stamp = ++w.stepStamp;
    w.beginsThisStep.Clear();
    btDispatcher* dispatcher = w.world->getDispatcher();
    const int manifolds = dispatcher->getNumManifolds();
    for (int m = 0; m < manifolds; ++m)
    {
        const btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(m);
        const int points = manifold->getNumContacts();
        if (points == 0)
            continue;
        const btCollisionObject* o0 = manifold->getBody0();
        const btCollisionObject* o1 = manifold->getBody1();
        // Only objects tagged by CreateBody have a user index that names a slot; others must be
        // left out before the table is indexed.
        if (o0->getUserIndex2() != kBodyTag || o1->getUserIndex2() != kBodyTag)
            continue;
        // One pass answers both questions. A point within the begin distance is also within the
        // keep distance, so the loop can stop there with both results set; the first such point
        // supplies the event's position and normal.
        int beginPoint = -1;
        bool keep = false;
        for (int p = 0; p < points; ++p)
        {
            const float distance = manifold->getContactPoint(p).getDistance();
            if (distance <= kKeepDistance)
                keep = true;
            if (distance <= kBeginDistance)
            {
                beginPoint = p;
                break;
            }
        }
        if (!keep)
            continue;
        const uint32_t i0 = uint32_t(o0->getUserIndex());
        const uint32_t i1 = uint32_t(o1->getUserIndex());
        const bool swapped = i1 < i0;
        const BodySlot& slotA = w.slots[swapped ? i1 : i0];
        const BodySlot& slotB = w.slots[swapped ? i0 : i1];
        const BodyId a = PhysicsWorld::Impl::MakeId(swapped ? i1 : i0, slotA.generation);
        const BodyId b = PhysicsWorld::Impl::MakeId(swapped ? i0 : i1, slotB.generation);
        const uint64_t key = PairKey(a, b);
        const int64_t found = FindPair(w, key);
        // This also covers a pair with several manifolds: the first one to qualify inserts the
        // pair, later ones find it here, and only one begin is recorded.
        if (found >= 0)
        {
            w.pairs[uint64_t(found)].seenStep = stamp;
            continue;
        }
        // Close enough to keep a touching pair but not to start one.
        if (beginPoint < 0)
            continue;
        const btManifoldPoint& point = manifold->getContactPoint(beginPoint);
        // The library's normal points from its second object to its first.
        const btVector3 normal = swapped ? point.m_normalWorldOnB : -point.m_normalWorldOnB;
        const btVector3 onA = swapped ? point.getPositionWorldOnB() : point.getPositionWorldOnA();
        const bool trigger = slotA.sensor || slotB.sensor;
        ContactEvent& event = w.beginsThisStep.EmplaceBack();
        event.kind = trigger ? ContactKind::TriggerEnter : ContactKind::ContactBegin;
        event.bodyA = a;
        event.bodyB = b;
        event.userDataA = slotA.userData;
        event.userDataB = slotB.userData;
        event.point = FromBt(onA);
        event.normal = FromBt(normal);
        // velocityBefore is written for non-static bodies only, so static ones count as at rest.
        // With a normal of (1, 0, 0), A moving at 3 along x and B at -1, the approach speed is 4.
        const Float3 va = slotA.motion == MotionKind::Static ? Float3{} : slotA.velocityBefore;
        const Float3 vb = slotB.motion == MotionKind::Static ? Float3{} : slotB.velocityBefore;
        event.approachSpeed = std::fabs(core::Dot(event.normal, va - vb));
        InsertPair(w, TouchingPair{key, a, b, trigger, stamp});
    }

    // Each begin above appended one pair, so the new pairs are the tail of the list. With 5 pairs
    // in the list and 2 begins, indexes 0 to 2 are the older ones that may end.
    const uint64_t newPairs = w.beginsThisStep.Size();
    const uint64_t oldPairs = w.pairs.Size() - newPairs;
    uint64_t kept = 0;
    bool ended = false;
    w.eventMutex.Lock();
    for (uint64_t i = 0; i < w.pairs.Size(); ++i)
    {
        TouchingPair& pair = w.pairs[i];
        if (i < oldPairs && pair.seenStep != stamp)
        {
            ContactEvent& event = w.events.EmplaceBack();
            event.kind = pair.trigger ? ContactKind::TriggerExit : ContactKind::ContactEnd;
            event.bodyA = pair.bodyA;
            event.bodyB = pair.bodyB;
            // Looked up now rather than stored with the pair: once a body is destroyed its slot's
            // generation has moved on, the id finds nothing and the user data is 0.
            event.userDataA = UserDataOf(w, pair.bodyA);
            event.userDataB = UserDataOf(w, pair.bodyB);
            ended = true;
            continue;
        }
        // Closes the gaps in place without reordering, so the list stays in the order the pairs
        // began, which is the order later ends are recorded in.
        if (kept != i)
            w.pairs[kept] = pair;
        ++kept;
    }
    for (const ContactEvent& event : w.beginsThisStep)
        w.events.PushBack(event);
    w.eventMutex.Unlock();
    // Closing the gaps moved pairs to lower indexes, so the table must be rebuilt from the
    // shortened list. When nothing ended, the indexes still hold.
    if (ended)
    {
        w.pairs.Resize(kept);
        RebuildPairTable(w);
    }
}

// The order follows who points at whom: the world lets go of the body, the body is deleted, and
// only then are the shapes it used released with their store. Joints on the body must already be
// gone. The slot itself is left to the caller.
void DeleteBody(PhysicsWorld::Impl& w, BodySlot& slot)
{
    w.world->removeRigidBody(slot.body);
    delete slot.body;
    slot.body = nullptr;
    if (slot.store)
    {
        ReleaseShapeStore(w.allocator, *slot.store);
        w.allocator.Delete(slot.store);
        slot.store = nullptr;
    }
}

} // namespace

PhysicsWorld::PhysicsWorld(core::IAllocator& allocator, const PhysicsWorldSettings& settings)
    : m_allocator(&allocator), m_impl(allocator.New<Impl>(allocator))
{
    Impl& w = *m_impl;
    // Copied because the pair filter keeps a pointer to the masks, and the caller's settings need
    // not outlive this constructor.
    std::copy(std::begin(settings.groupMasks), std::end(settings.groupMasks), w.groupMasks);
    // A body id has 20 bits for the slot index, so a larger table could not be addressed.
    w.maxBodies = std::min<uint32_t>(settings.maxBodies, 1u << 20);
    w.configuration = new btDefaultCollisionConfiguration();
    w.dispatcher = new btCollisionDispatcher(w.configuration);
    auto* broadphase = new CappedBroadphase();
    broadphase->maxPairs = settings.maxBodyPairs;
    w.broadphase = broadphase;
    w.solver = new btSequentialImpulseConstraintSolver();
    auto* world = new BudgetedWorld(w.dispatcher, w.broadphase, w.solver, w.configuration);
    world->maxContacts = settings.maxContactConstraints;
    w.world = world;
    auto* filter = allocator.New<LayerPairFilter>();
    filter->masks = &w.groupMasks;
    filter->cache = w.world->getPairCache();
    filter->maxPairs = settings.maxBodyPairs;
    w.pairFilter = filter;
    w.world->getPairCache()->setOverlapFilterCallback(filter);
    w.world->setGravity(ToBt(settings.gravity));
}

// Takes the world apart from the users inward: characters and joints, then bodies, then the
// library's objects in reverse order of construction. The library's world does not own the solver,
// broad phase, dispatcher or configuration it was given. The filter goes after the broad phase,
// whose pair cache points at it.
PhysicsWorld::~PhysicsWorld()
{
    Impl& w = *m_impl;
    DestroyAllCharacters(w);
    DestroyAllJoints(w);
    for (BodySlot& slot : w.slots)
        if (slot.body)
            DeleteBody(w, slot);
    delete w.world;
    delete w.solver;
    delete w.broadphase;
    delete w.dispatcher;
    delete w.configuration;
    m_allocator->Delete(static_cast<LayerPairFilter*>(w.pairFilter));
    m_allocator->Delete(m_impl);
}

namespace {

bool FiniteInput(Float3 v) noexcept { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool FiniteState(const btVector3& v) noexcept
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

bool FiniteState(const btTransform& t) noexcept
{
    const btQuaternion q = t.getRotation();
    return FiniteState(t.getOrigin()) && std::isfinite(q.x()) && std::isfinite(q.y()) && std::isfinite(q.z()) &&
           std::isfinite(q.w());
}

// Refuses a non-finite input to the world with a Warning naming the call and its argument.
bool RefuseNonFinite(Float3 value, const char8_t* call, const char8_t* argument)
{
    if (FiniteInput(value))
        return false;
    core::Logf(core::LogLevel::Warning, u8"Physics", u8"{}: {} is not finite; ignored", call, argument);
    return true;
}

// Stores the library's pose, that of the centre-of-mass frame, not the body origin's.
// ResetNonFiniteBodies puts it back as it is, without ComFrame.
void KeepFinitePose(BodySlot& slot) noexcept
{
    const btTransform& t = slot.body->getWorldTransform();
    if (!FiniteState(t))
        return;
    slot.lastFinitePosition = FromBt(t.getOrigin());
    slot.lastFiniteRotation = FromBt(t.getRotation());
}

// After a step: a body the solver left non-finite goes back to its last finite pose at rest.
void ResetNonFiniteBodies(PhysicsWorld::Impl& w)
{
    for (BodySlot& slot : w.slots)
    {
        btRigidBody* body = slot.body;
        if (!body || slot.motion == MotionKind::Static)
            continue;
        // The velocities are tested with the pose, so a pose is not remembered from a state whose
        // velocities have already gone bad.
        if (FiniteState(body->getWorldTransform()) && FiniteState(body->getLinearVelocity()) &&
            FiniteState(body->getAngularVelocity()))
        {
            KeepFinitePose(slot);
            continue;
        }
        const btTransform last(ToBt(slot.lastFiniteRotation), ToBt(slot.lastFinitePosition));
        body->setWorldTransform(last);
        body->setInterpolationWorldTransform(last);
        body->setLinearVelocity(btVector3(0, 0, 0));
        body->setAngularVelocity(btVector3(0, 0, 0));
        body->setInterpolationLinearVelocity(btVector3(0, 0, 0));
        body->setInterpolationAngularVelocity(btVector3(0, 0, 0));
        body->clearForces();
        // The slot's own velocities and force must be cleared too, or the next
        // PrepareCollisionStep would feed them back to the body.
        slot.kinematicLinear = slot.kinematicAngular = slot.pendingForce = Float3{};
        slot.hasPendingForce = false;
        // Moves the body's bounds in the broad phase back to the restored pose.
        w.world->updateSingleAabb(body);
        core::Logf(core::LogLevel::Warning, u8"Physics",
                   u8"body {} (user data {}): its state became non-finite; reset to its last finite pose at rest",
                   uint32_t(body->getUserIndex()), slot.userData);
    }
}

} // namespace

void PhysicsWorld::SetGravity(Float3 gravity)
{
    if (RefuseNonFinite(gravity, u8"SetGravity", u8"gravity"))
        return;
    m_impl->world->setGravity(ToBt(gravity));
}

Float3 PhysicsWorld::Gravity() const { return FromBt(m_impl->world->getGravity()); }

// Builds the shapes into a new store, settles motion and mass, creates the library's body, then
// files it in a slot. Both refusals come before a slot is taken, so a refused body leaves the
// table as it was; a failed build also releases its store. After that the slot owns the store
// until DeleteBody.
BodyId PhysicsWorld::CreateBody(const BodyDesc& desc)
{
    Impl& w = *m_impl;
    w.lastRefusal = u8"";
    if (w.bodyCount >= w.maxBodies)
    {
        w.lastRefusal = u8"the world holds as many bodies as it can";
        if (!w.capacityWarned)
        {
            w.capacityWarned = true;
            core::Logf(core::LogLevel::Warning, u8"Physics",
                       u8"the world is at its capacity of {} bodies: this body and any later past it are refused",
                       w.maxBodies);
        }
        return {};
    }
    ShapeStore* store = w.allocator.New<ShapeStore>();
    BuiltBodyShape built;
    const bool wantMass = desc.motion == MotionKind::Dynamic;
    if (!BuildBodyShape(desc.shapes, desc.density, wantMass, *store, built))
    {
        w.lastRefusal = built.refusal;
        ReleaseShapeStore(w.allocator, *store);
        w.allocator.Delete(store);
        return {};
    }

    MotionKind motion = desc.motion;
    if (motion != MotionKind::Static && built.mustBeStatic)
    {
        core::Logf(core::LogLevel::Error, u8"Physics",
                   u8"{} body over a mesh/plane/heightfield shape: such a shape can only be static (a moving body "
                   u8"needs a convex shape: box, sphere, capsule, convex hull) - simulated as STATIC",
                   core::StringView(motion == MotionKind::Kinematic ? u8"kinematic" : u8"dynamic"));
        motion = MotionKind::Static;
    }

    BodySlot slot;
    slot.store = store;
    slot.userData = desc.userData;
    slot.linearDamping = desc.linearDamping;
    slot.angularDamping = desc.angularDamping;
    // The layer stays as described even when the motion was forced to Static above. The pair
    // filter reads the motion from the body's flags, so such a body still gets no pairs with
    // static or kinematic ones.
    slot.objectLayer = ObjectLayerOf(desc.layer, desc.isTrigger, desc.collisionGroup);
    slot.motion = motion;
    slot.sensor = desc.isTrigger;
    slot.builtAsCompound = built.compound;
    slot.builtChildCount = built.childCount;
    slot.builtScaled = built.scaled;

    btCollisionShape* shape = built.root;
    float mass = 0.0f;
    btVector3 inertia(0, 0, 0);
    if (motion == MotionKind::Dynamic)
    {
        BodyMassProperties props = built.mass;
        if (props.valid)
        {
            if (desc.mass > 0.0f)
                ScaleMass(props, desc.mass);
        }
        else
        {
            // The lower limit of 0.01 per side gives flat shapes a volume: bounds of 2 by 0 by 3
            // become 2 by 0.01 by 3, which is 0.06 cubic metres or 60 kg at a density of 1000. A
            // positive desc.mass then scales that result like any other.
            btVector3 low, high;
            built.root->getAabb(btTransform::getIdentity(), low, high);
            const btVector3 size = (high - low).absolute();
            const Float3 sides(std::max(size.x(), 0.01f), std::max(size.y(), 0.01f), std::max(size.z(), 0.01f));
            props = BoxMass(sides, FromBt((low + high) * 0.5f), desc.density);
            if (desc.mass > 0.0f)
                ScaleMass(props, desc.mass);
            core::Logf(core::LogLevel::Warning, u8"Physics",
                       u8"dynamic body: its convex shape derives no mass (zero volume); using its bounds as a solid "
                       u8"box ({} kg)",
                       props.mass);
        }
        mass = props.mass;
        inertia = ToBt(props.inertia);
        // The library takes a body's origin as its centre of mass and its inertia as diagonal in
        // the body's axes. When the shapes do not fit that, they are shifted into the principal
        // frame and the slot remembers the frame, so that poses can be converted both ways.
        if (!NearlyIdentity(props))
        {
            slot.hasComFrame = true;
            slot.comPosition = props.centerOfMass;
            slot.comRotation = props.principalRotation;
            shape = ShiftShapeToFrame(*store, built, props.centerOfMass, props.principalRotation);
        }
    }
    store->root = shape;

    const btTransform origin(ToBt(desc.rotation), ToBt(desc.position));
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
    // A body placed at (5, 0, 0) without rotation, with its centre of mass at (0, 1, 0), is given
    // to the library at (5, 1, 0).
    info.m_startWorldTransform = origin * ComFrame(slot);
    info.m_friction = desc.friction;
    info.m_restitution = desc.restitution;
    // The library's own damping stays off because PrepareCollisionStep applies the slot's;
    // otherwise the velocity would be damped twice, by two different formulas.
    info.m_linearDamping = 0.0f;
    info.m_angularDamping = 0.0f;
    info.m_linearSleepingThreshold = 0.05f;
    info.m_angularSleepingThreshold = 0.05f;
    btRigidBody* body = new btRigidBody(info);
    int flags = body->getCollisionFlags();
    // A mass of 0 makes the library flag the body static. That flag must go before addRigidBody,
    // or the body would be missing from the non-static list that PrepareCollisionStep walks to
    // move it. Deactivation is disabled so that the library goes on deriving its velocity from its
    // moves.
    if (motion == MotionKind::Kinematic)
    {
        flags = (flags & ~btCollisionObject::CF_STATIC_OBJECT) | btCollisionObject::CF_KINEMATIC_OBJECT;
        body->setActivationState(DISABLE_DEACTIVATION);
    }
    // The library still finds contact points for such a body, which is what CompareContacts needs,
    // but the solver does not push anything with them.
    if (desc.isTrigger)
        flags |= btCollisionObject::CF_NO_CONTACT_RESPONSE;
    body->setCollisionFlags(flags);
    if (motion == MotionKind::Dynamic && desc.continuousCollision)
    {
        btVector3 low, high;
        shape->getAabb(btTransform::getIdentity(), low, high);
        const btVector3 size = high - low;
        // Half the smallest side of the bounds. For 1 by 0.2 by 2 this is 0.1: a move longer than
        // 0.1 in one collision step is swept, with a sphere of radius 0.09 that stays inside the
        // thinnest side.
        const float radius = 0.5f * std::min({size.x(), size.y(), size.z()});
        body->setCcdMotionThreshold(radius);
        body->setCcdSweptSphereRadius(0.9f * radius);
    }

    uint32_t index;
    // A freed slot is reused before the table grows, which keeps indexes below maxBodies. Its
    // generation has to be carried into the new record, because the whole slot is overwritten
    // below and old ids must keep failing.
    if (!w.freeSlots.IsEmpty())
    {
        index = w.freeSlots.Back();
        w.freeSlots.PopBack();
        slot.generation = w.slots[index].generation;
    }
    else
    {
        index = uint32_t(w.slots.Size());
        w.slots.EmplaceBack();
    }
    slot.body = body;
    // Needs slot.body, set just above. It gives the slot a pose to fall back on even if the very
    // first step goes bad.
    KeepFinitePose(slot);
    body->setUserIndex(int(index));
    body->setUserIndex2(kBodyTag);
    w.slots[index] = slot;
    // The object layer travels as the filter group, where LayerPairFilter reads it; that filter
    // replaces the library's group and mask test, so the mask of -1 decides no pair. Flags must be
    // final by now, since adding the body can already offer pairs to the filter.
    w.world->addRigidBody(body, int(slot.objectLayer), -1);
    if (motion == MotionKind::Static)
        body->setActivationState(ISLAND_SLEEPING);
    ++w.bodyCount;
    return Impl::MakeId(index, slot.generation);
}

void PhysicsWorld::DestroyBody(BodyId id)
{
    Impl& w = *m_impl;
    BodySlot* slot = w.Find(id);
    if (!slot)
        return;
    // The library's constraints point at their bodies: none may outlive one.
    DestroyJointsOf(w, id);
    DeleteBody(w, *slot);
    const uint16_t generation = uint16_t((slot->generation + 1) % 0xFFF); // 0xFFF never: ids stay below 0xFFFFFFFF
    *slot = BodySlot{};
    // Resetting the slot also cleared its generation, so the advanced value is written back; it is
    // what makes the destroyed id stop matching.
    slot->generation = generation;
    w.freeSlots.PushBack(id.value & 0xFFFFFu);
    --w.bodyCount;
}

core::StringView PhysicsWorld::LastBodyRefusal() const { return m_impl->lastRefusal; }

uint32_t PhysicsWorld::BodyCount() const { return m_impl->bodyCount; }

float PhysicsWorld::BodyMass(BodyId id) const
{
    const BodySlot* slot = m_impl->Find(id);
    if (!slot || slot->motion != MotionKind::Dynamic || !(slot->body->getInvMass() > 0.0f))
        return 0.0f;
    return 1.0f / slot->body->getInvMass();
}

// Each collision step runs prepare, simulate, compare in that order: velocities are sampled and
// forces applied before the solver, and contacts read after it. Step(0.1, 2) makes two steps of
// 0.05. Non-finite bodies are reset and pending forces dropped once, after the last collision
// step.
void PhysicsWorld::Step(float dt, int32_t collisionSteps)
{
    Impl& w = *m_impl;
    const int32_t steps = std::max(collisionSteps, 1);
    const float h = dt / float(steps);
    for (int32_t s = 0; s < steps; ++s)
    {
        PrepareCollisionStep(w, h);
        PrepareJoints(w, h);
        // A sub-step limit of 0 makes the library advance by exactly h in one step, without its
        // internal clock and leftover time.
        w.world->stepSimulation(h, 0);
        CompareContacts(w);
    }
    ResetNonFiniteBodies(w);
    // The two counters gather over all collision steps, and also take in pairs and moves from body
    // creation or teleports since the previous Step. They are reset only after being logged.
    auto* filter = static_cast<LayerPairFilter*>(w.pairFilter);
    auto* broadphase = static_cast<CappedBroadphase*>(w.broadphase);
    if (filter->refused > 0 || broadphase->unsearched > 0)
    {
        core::Logf(core::LogLevel::Warning, u8"Physics",
                   u8"physics world: {} new body pairs refused this step at the cap of {} pairs ({} moved bodies not "
                   u8"searched for pairs)",
                   filter->refused, filter->maxPairs, broadphase->unsearched);
        filter->refused = 0;
        broadphase->unsearched = 0;
    }
    for (BodySlot& slot : w.slots)
        if (slot.hasPendingForce)
        {
            slot.hasPendingForce = false;
            slot.pendingForce = Float3{};
        }
}

void PhysicsWorld::GetBodyTransform(BodyId id, Float3& position, Quaternion& rotation) const
{
    const BodySlot* slot = m_impl->Find(id);
    if (!slot)
    {
        position = Float3{};
        rotation = Quaternion{};
        return;
    }
    btTransform origin = slot->body->getWorldTransform();
    // Undoes the frame that CreateBody and SetBodyTransform multiply in, giving the origin's pose
    // back.
    if (slot->hasComFrame)
        origin = origin * ComFrame(*slot).inverse();
    position = FromBt(origin.getOrigin());
    rotation = FromBt(origin.getRotation());
}

// Velocities are not touched, so a moving body keeps its speed after the teleport.
void PhysicsWorld::SetBodyTransform(BodyId id, Float3 position, Quaternion rotation)
{
    BodySlot* slot = m_impl->Find(id);
    if (!slot || RefuseNonFinite(position, u8"SetBodyTransform", u8"position") ||
        RefuseNonFinite(Float3(rotation.x, rotation.y, rotation.z + rotation.w), u8"SetBodyTransform", u8"rotation"))
        return;
    const btTransform pose = btTransform(ToBt(rotation), ToBt(position)) * ComFrame(*slot);
    btRigidBody* body = slot->body;
    body->setWorldTransform(pose);
    body->setInterpolationWorldTransform(pose);
    // Files the new bounds in the broad phase at once instead of leaving them at the old place
    // until the next step.
    m_impl->world->updateSingleAabb(body);
    if (slot->motion != MotionKind::Static)
        body->activate(true);
}

// Works on dynamic bodies too, which merely receive the velocities and are then subject to
// damping, caps and contacts. Moving from x = 2 to x = 3 with dt 0.5 gives 2 per second, so the
// target is reached after stepping by that same dt. The negated test on dt also refuses NaN.
void PhysicsWorld::MoveKinematic(BodyId id, Float3 targetPosition, Quaternion targetRotation, float dt)
{
    BodySlot* slot = m_impl->Find(id);
    if (!slot || slot->motion == MotionKind::Static || !(dt > 0.0f) ||
        RefuseNonFinite(targetPosition, u8"MoveKinematic", u8"targetPosition") ||
        RefuseNonFinite(Float3(targetRotation.x, targetRotation.y, targetRotation.z + targetRotation.w),
                        u8"MoveKinematic", u8"targetRotation"))
        return;
    btRigidBody* body = slot->body;
    const btTransform target = btTransform(ToBt(targetRotation), ToBt(targetPosition)) * ComFrame(*slot);
    btVector3 linear, angular;
    btTransformUtil::calculateVelocity(body->getWorldTransform(), target, dt, linear, angular);
    // PrepareCollisionStep moves kinematic bodies by the slot's velocities, not the library's.
    // Setting the library's as well, below, lets LinearVelocity answer with the new value before
    // the next step.
    if (slot->motion == MotionKind::Kinematic)
    {
        slot->kinematicLinear = FromBt(linear);
        slot->kinematicAngular = FromBt(angular);
    }
    body->setLinearVelocity(linear);
    body->setAngularVelocity(angular);
    if (!linear.isZero() || !angular.isZero())
        body->activate(true);
}

void PhysicsWorld::SetLinearVelocity(BodyId id, Float3 velocity)
{
    BodySlot* slot = m_impl->Find(id);
    if (!slot || slot->motion == MotionKind::Static || RefuseNonFinite(velocity, u8"SetLinearVelocity", u8"velocity"))
        return;
    if (slot->motion == MotionKind::Kinematic)
        slot->kinematicLinear = velocity;
    slot->body->setLinearVelocity(ToBt(velocity));
    // A zero velocity does not wake a sleeping body.
    if (!(velocity == Float3{}))
        slot->body->activate(true);
}

Float3 PhysicsWorld::LinearVelocity(BodyId id) const
{
    const BodySlot* slot = m_impl->Find(id);
    if (!slot || slot->motion == MotionKind::Static)
        return {};
    return FromBt(slot->body->getLinearVelocity());
}

void PhysicsWorld::AddImpulse(BodyId id, Float3 impulse)
{
    BodySlot* slot = m_impl->Find(id);
    if (!slot || slot->motion != MotionKind::Dynamic || RefuseNonFinite(impulse, u8"AddImpulse", u8"impulse"))
        return;
    slot->body->activate(true);
    slot->body->applyCentralImpulse(ToBt(impulse));
}

void PhysicsWorld::AddForce(BodyId id, Float3 force)
{
    BodySlot* slot = m_impl->Find(id);
    if (!slot || slot->motion != MotionKind::Dynamic || RefuseNonFinite(force, u8"AddForce", u8"force"))
        return;
    slot->body->activate(true);
    // Calls between two steps add up. The sum is held in the slot rather than given to the library
    // at once, because the library would drop it after the first collision step.
    slot->pendingForce = slot->pendingForce + force;
    slot->hasPendingForce = true;
}

bool PhysicsWorld::IsActive(BodyId id) const
{
    const BodySlot* slot = m_impl->Find(id);
    return slot && slot->motion != MotionKind::Static && slot->body->isActive();
}

uint64_t PhysicsWorld::UserData(BodyId id) const { return UserDataOf(*m_impl, id); }

// Reserves for all events up front and copies them under the same lock that CompareContacts holds
// while appending.
void PhysicsWorld::DrainContacts(core::Array<ContactEvent>& out)
{
    Impl& w = *m_impl;
    w.eventMutex.Lock();
    out.ReserveForGrowth(out.Size() + w.events.Size());
    for (const ContactEvent& event : w.events)
        out.PushBack(event);
    w.events.Clear();
    w.eventMutex.Unlock();
}

// Compares again without simulating. Over unchanged manifolds it records nothing, because each
// touching pair is found and stamped anew.
void PhysicsWorldInspector::CompareContactsAgain(PhysicsWorld& world) { CompareContacts(*world.m_impl); }

BodyShapeInfo PhysicsWorldInspector::Inspect(const PhysicsWorld& world, BodyId id)
{
    BodyShapeInfo info;
    const BodySlot* slot = world.m_impl->Find(id);
    if (!slot)
        return info;
    info.found = true;
    info.compound = slot->builtAsCompound;
    info.childCount = slot->builtChildCount;
    info.scaled = slot->builtScaled;
    info.motion = slot->motion;
    info.objectLayer = slot->objectLayer;
    info.sensor = slot->sensor;
    btVector3 low, high;
    // The library's shape is expressed in the centre-of-mass frame, so placing it by that frame
    // gives bounds in body space, independent of where the body is in the world.
    slot->body->getCollisionShape()->getAabb(ComFrame(*slot), low, high);
    info.boundsMin = FromBt(low);
    info.boundsMax = FromBt(high);
    info.centerOfMass = slot->comPosition;
    return info;
}

} // namespace foundation::physics
