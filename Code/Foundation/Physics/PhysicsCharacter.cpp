// Virtual characters of the world's own (the physics library's kinematic controller has no ground
// normal, no ground states, no floor sticking and no bounded pushing). A character is a capsule
// that is not a body. Each update it sweeps along its velocity and slides along what it hits, keeps
// a small padding from every surface, climbs steps, sticks to floors, reads its ground from the
// contacts within a predictive distance and pushes the dynamic bodies it ran into.
#include "Foundation/Core/Log.h"
#include "Foundation/Physics/PhysicsWorldState.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>

namespace foundation::physics {

namespace {

constexpr float kPadding = 0.02f;         // kept between the capsule and every surface
constexpr float kPredictive = 0.1f;       // contacts this close count for the ground
constexpr int kSlideIterations = 5;
constexpr float kMinTimeRemaining = 1e-4f;
constexpr float kMinStepForward = 0.02f;
constexpr float kStepForwardTest = 0.15f;
constexpr float kCosForwardContact = 0.25881904f; // cos 75 degrees
constexpr uint16_t kCharacterLayer = 256;        // collides as a dynamic body of group 0
// A character rising off a surface faster than this (along its normal) is leaving it: it does not
// stand on it, so a jump is not taken back by the next step's ground.
constexpr float kSeparatingSpeed = 1e-3f;
constexpr float kMaxTouchGap = 1e-3f; // beyond the grown shape, a reported point is no contact

using Impl = PhysicsWorld::Impl;

bool FiniteOrWarn(Float3 v, const char8_t* call, const char8_t* argument)
{
    if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))
        return true;
    core::Logf(core::LogLevel::Warning, u8"Physics", u8"{}: {} is not finite; ignored", call, argument);
    return false;
}

bool IsSensor(const btCollisionObject* object)
{
    return (object->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE) != 0;
}

// What the capsule collides with: bodies the layer rule lets meet a dynamic body of group 0,
// sensors aside.
bool Solid(const Impl& w, const btBroadphaseProxy* proxy)
{
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    return object->getUserIndex2() == kBodyTag && !IsSensor(object) &&
           CanLayersCollide(kCharacterLayer, uint16_t(proxy->m_collisionFilterGroup), w.groupMasks);
}

// velocity x dt, cut in double to kMaxQueryLength: a huge velocity or step would otherwise
// overflow the sweep's squared length or send one sweep across the whole float range.
btVector3 CappedMove(const btVector3& velocity, float dt)
{
    const double x = double(velocity.x()) * double(dt);
    const double y = double(velocity.y()) * double(dt);
    const double z = double(velocity.z()) * double(dt);
    const double length = std::sqrt(x * x + y * y + z * z);
    if (!std::isfinite(length))
        return btVector3(0, 0, 0);
    const double scale = length > kMaxQueryLength ? kMaxQueryLength / length : 1.0;
    return btVector3(float(x * scale), float(y * scale), float(z * scale));
}

struct SweepHit
{
    bool hit = false;
    float fraction = 1.0f;
    btVector3 normal{0, 1, 0};
    const btCollisionObject* object = nullptr;
};

// The closest hit of a sweep, skipping surfaces the motion leaves (the capsule starts beside
// them, within the padding).
struct CharacterSweep final : btCollisionWorld::ClosestConvexResultCallback
{
    CharacterSweep(const Impl& w, const btVector3& from, const btVector3& to)
        : ClosestConvexResultCallback(from, to), w(w), motion(to - from)
    {
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override { return Solid(w, proxy); }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override
    {
        const btVector3 n = normalInWorldSpace ? result.m_hitNormalLocal
                                               : result.m_hitCollisionObject->getWorldTransform().getBasis() *
                                                     result.m_hitNormalLocal;
        if (n.dot(motion) >= 0.0f)
            return 1.0f;
        return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
    }
    const Impl& w;
    btVector3 motion;
};

SweepHit Sweep(const Impl& w, const btCapsuleShape& shape, const btVector3& from, const btVector3& to)
{
    SweepHit out;
    if ((to - from).length2() < 1e-14f)
        return out;
    CharacterSweep sweep(w, from, to);
    w.world->convexSweepTest(&shape, btTransform(btQuaternion::getIdentity(), from),
                             btTransform(btQuaternion::getIdentity(), to), sweep, 0.0f);
    if (!sweep.m_hitCollisionObject)
        return out;
    out.hit = true;
    out.fraction = sweep.m_closestHitFraction;
    out.normal = sweep.m_hitNormalWorld.length2() > 1e-12f ? sweep.m_hitNormalWorld.normalized() : btVector3(0, 1, 0);
    out.object = sweep.m_hitCollisionObject;
    return out;
}

struct Touch
{
    btVector3 normal; // from the surface towards the character
    btVector3 point;  // on the surface
    float distance;   // negative when penetrating
};

// The contacts of `shape` placed at `position` with what `accept` admits.
template <typename Accept>
struct TouchCollector final : btCollisionWorld::ContactResultCallback
{
    TouchCollector(const btCollisionObject* probe, Accept accept, core::Array<Touch>& touches, core::Array<BodyId>* bodies,
                   const Impl& w)
        : probe(probe), accept(accept), touches(touches), bodies(bodies), w(w)
    {
    }
    bool needsCollision(btBroadphaseProxy* proxy) const override { return accept(proxy); }
    btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper* a, int, int,
                             const btCollisionObjectWrapper* b, int, int) override
    {
        const bool probeIsA = a->getCollisionObject() == probe;
        const btCollisionObject* other = probeIsA ? b->getCollisionObject() : a->getCollisionObject();
        touches.PushBack(Touch{probeIsA ? point.m_normalWorldOnB : -point.m_normalWorldOnB,
                               probeIsA ? point.getPositionWorldOnB() : point.getPositionWorldOnA(), point.getDistance()});
        if (bodies)
        {
            const uint32_t index = uint32_t(other->getUserIndex());
            const BodyId id = Impl::MakeId(index, w.slots[index].generation);
            if (std::find(bodies->begin(), bodies->end(), id) == bodies->end())
                bodies->PushBack(id);
        }
        return 0.0f;
    }
    const btCollisionObject* probe;
    Accept accept;
    core::Array<Touch>& touches;
    core::Array<BodyId>* bodies;
    const Impl& w;
};

template <typename Accept>
void Touches(const Impl& w, btCapsuleShape& shape, const btVector3& position, Accept accept, core::Array<Touch>& out,
             core::Array<BodyId>* bodies = nullptr)
{
    out.Clear();
    btCollisionObject probe;
    probe.setCollisionShape(&shape);
    probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), position));
    TouchCollector<Accept> collector(&probe, accept, out, bodies, w);
    w.world->contactTest(&probe, collector);
}

bool Walkable(const CharacterSlot& c, const btVector3& normal) { return normal.y() >= c.cosMaxSlope; }

// The ground at `position`, from the contacts within the predictive distance: supporting contacts
// lie below the bottom of the cylinder, and support only a character that is not rising away from
// them (`velocity`: the character's velocity after its move; zero for a probe).
CharacterGround ClassifyGround(const Impl& w, const CharacterSlot& c, const btVector3& position,
                               core::Array<Touch>& touches, Float3& normal, float* standingHeight = nullptr,
                               const btVector3& velocity = btVector3(0, 0, 0))
{
    Touches(w, *c.reach, position, [&w](const btBroadphaseProxy* p) { return Solid(w, p); }, touches);
    // The library also reports points short of touching the grown shape (within its contact
    // threshold, larger for large shapes): those lie beyond the predictive distance, and a
    // character classified on them would hover out of reach of its settle.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < touches.Size(); ++i)
        if (touches[i].distance <= kMaxTouchGap)
            touches[kept++] = touches[i];
    touches.Resize(kept);
    // The grown shape overlaps what it finds, so the library's normals are those of least
    // penetration (a step's top face at its edge); the normal from the surface point to the
    // capsule's axis is the one of the true shape.
    for (Touch& t : touches)
    {
        const float y = std::clamp(t.point.y(), position.y() - c.halfHeight, position.y() + c.halfHeight);
        const btVector3 axis(position.x(), y, position.z());
        const btVector3 towards = axis - t.point;
        if (towards.length2() > 1e-12f)
            t.normal = towards.normalized();
    }
    const float support = position.y() - c.halfHeight;
    btVector3 sum(0, 0, 0);
    int walkable = 0;
    const Touch* steep = nullptr;
    // Only upward motion separates: walking down a slope moves along it, away from its plane too.
    const bool rising = velocity.y() > kSeparatingSpeed;
    for (const Touch& t : touches)
    {
        if (t.point.y() >= support)
            continue;
        if (rising && velocity.dot(t.normal) > kSeparatingSpeed)
            continue;
        if (Walkable(c, t.normal))
        {
            sum += t.normal;
            ++walkable;
            if (standingHeight)
                *standingHeight = walkable == 1 ? t.point.y() : std::max(*standingHeight, t.point.y());
        }
        else if (!steep)
        {
            steep = &t;
        }
    }
    if (walkable > 0)
    {
        normal = FromBt(sum.normalized());
        return CharacterGround::OnGround;
    }
    if (steep)
    {
        normal = FromBt(steep->normal);
        return CharacterGround::OnSteepGround;
    }
    normal = touches.IsEmpty() ? Float3(0, 1, 0) : FromBt(touches[0].normal);
    return touches.IsEmpty() ? CharacterGround::InAir : CharacterGround::NotSupported;
}

void FindGround(const Impl& w, CharacterSlot& c, const btVector3& position, const btVector3& velocity,
                core::Array<Touch>& touches)
{
    c.ground = ClassifyGround(w, c, position, touches, c.groundNormal, nullptr, velocity);
}

// `v` less its part into the surface. A slope too steep to stand on never lifts the character: where
// sliding along it would rise, it acts as a wall (steps are climbed on purpose, elsewhere).
btVector3 SlideAlong(const btVector3& v, const btVector3& n, const btVector3& wall)
{
    const float into = v.dot(n);
    if (into >= 0.0f)
        return v;
    const btVector3 along = v - n * into;
    if (wall.isZero() || along.y() <= std::max(v.y(), 0.0f))
        return along;
    const float intoWall = v.dot(wall);
    return intoWall < 0.0f ? v - wall * intoWall : v;
}

struct SlideResult
{
    btVector3 position;
    btVector3 velocity;
    bool blocked = false; // a steep surface stood against the horizontal motion
    core::Array<SweepHit> hits;
};

// Sweeps and slides `displacement` from `position`, at most kSlideIterations times.
void Slide(const Impl& w, const CharacterSlot& c, btVector3 position, btVector3 displacement, btVector3 velocity,
           SlideResult& out)
{
    const btVector3 horizontal(displacement.x(), 0, displacement.z());
    const btVector3 forward = horizontal.length2() > 1e-12f ? horizontal.normalized() : btVector3(0, 0, 0);
    float timeLeft = 1.0f;
    for (int i = 0; i < kSlideIterations && timeLeft > kMinTimeRemaining; ++i)
    {
        const float length = displacement.length();
        if (length < 1e-6f)
            break;
        const SweepHit hit = Sweep(w, *c.shape, position, position + displacement);
        if (!hit.hit)
        {
            position += displacement;
            break;
        }
        const float travel = std::max(0.0f, hit.fraction * length - kPadding);
        position += displacement * (travel / length);
        out.hits.PushBack(hit);
        const btVector3& n = hit.normal;
        btVector3 wall(0, 0, 0); // a steep slope's normal made horizontal
        if (!Walkable(c, n))
        {
            const btVector3 facing(n.x(), 0, n.z());
            if (facing.length2() > 1e-12f)
            {
                if (-facing.normalized().dot(forward) >= kCosForwardContact)
                    out.blocked = true;
                if (n.y() > 0.0f)
                    wall = facing.normalized();
            }
        }
        displacement *= 1.0f - travel / length;
        timeLeft *= 1.0f - hit.fraction;
        displacement = SlideAlong(displacement, n, wall);
        velocity = SlideAlong(velocity, n, wall);
    }
    out.position = position;
    out.velocity = velocity;
}

// Pushes the capsule out of anything it sank into, at the full recovery speed.
btVector3 Recover(const Impl& w, CharacterSlot& c, btVector3 position, core::Array<Touch>& touches)
{
    Touches(w, *c.shape, position, [&w](const btBroadphaseProxy* p) { return Solid(w, p); }, touches);
    for (const Touch& t : touches)
        if (t.distance < 0.0f)
            position += t.normal * (-t.distance);
    return position;
}

// Moves down by at most `drop` onto walkable ground, keeping the padding.
btVector3 Settle(const Impl& w, const CharacterSlot& c, btVector3 position, float drop)
{
    const SweepHit down = Sweep(w, *c.shape, position, position - btVector3(0, drop, 0));
    if (down.hit && Walkable(c, down.normal))
        position -= btVector3(0, std::max(0.0f, down.fraction * drop - kPadding), 0);
    return position;
}

// Up by stepUp, forward by what the slide could not do, then down: taken when the character
// lands standing on ground, or lands on the step's edge with ground to stand on a little further
// on, in both cases higher than it was and by no more than stepUp.
bool TryStep(const Impl& w, const CharacterSlot& c, const btVector3& from, btVector3 forward, btVector3& landed)
{
    const btVector3 up(0, c.stepUp, 0);
    const SweepHit rise = Sweep(w, *c.shape, from, from + up);
    const btVector3 top = from + up * (rise.hit ? std::max(0.0f, rise.fraction - kPadding / c.stepUp) : 1.0f);
    if (forward.length() < kMinStepForward)
        forward = forward.length2() > 1e-12f ? forward.normalized() * kMinStepForward : btVector3(0, 0, 0);
    const float ahead = forward.length();
    if (ahead < 1e-6f)
        return false;
    const float drop = (top - from).y() + kPadding;
    const float bottom = from.y() - c.halfHeight - c.radius - kPadding;
    core::Array<Touch> touches(w.allocator);
    Float3 normal;
    // Where the capsule comes down after moving `by` from the top, if it stands there on ground
    // no lower than `from` and no more than stepUp above it.
    auto standsAfter = [&](const btVector3& by, btVector3& at, bool needGround) {
        const float length = by.length();
        const SweepHit across = Sweep(w, *c.shape, top, top + by);
        const float moved = across.hit ? std::max(0.0f, across.fraction * length - kPadding) : length;
        if (moved < 0.5f * std::min(length, kMinStepForward))
            return false;
        const btVector3 over = top + by * (moved / length);
        const SweepHit down = Sweep(w, *c.shape, over, over - btVector3(0, drop, 0));
        if (!down.hit)
            return false;
        at = over - btVector3(0, std::max(0.0f, down.fraction * drop - kPadding), 0);
        if (at.y() - from.y() <= 1e-3f)
            return false;
        // The surface stood on may lie no more than stepUp above the one the character left.
        float standing = 0.0f;
        if (ClassifyGround(w, c, at, touches, normal, &standing) != CharacterGround::OnGround)
            return !needGround;
        return standing <= bottom + c.stepUp + 1e-3f;
    };
    btVector3 land;
    if (!standsAfter(forward, land, false))
        return false;

    btVector3 beyond;
    if (ClassifyGround(w, c, land, touches, normal) != CharacterGround::OnGround &&
        !standsAfter(forward.normalized() * kStepForwardTest, beyond, true))
        return false;
    landed = land;
    return true;
}

CharacterSlot* Usable(Impl& w, CharacterId id)
{
    if (!id.IsValid() || id.value >= w.characters.Size() || !w.characters[id.value].shape)
        return nullptr;
    return &w.characters[id.value];
}

void Record(Impl& w, ContactKind kind, BodyId sensor, const CharacterSlot& c)
{
    ContactEvent event;
    event.kind = kind;
    event.bodyA = sensor;
    event.userDataA = w.Find(sensor) ? w.Find(sensor)->userData : 0;
    event.userDataB = c.userData;
    event.point = c.position;
    w.eventMutex.Lock();
    w.events.PushBack(event);
    w.eventMutex.Unlock();
}

void FreeShapes(CharacterSlot& c)
{
    delete c.shape;
    delete c.reach;
    delete c.padded;
    c.shape = c.reach = c.padded = nullptr;
}

} // namespace

void DestroyAllCharacters(Impl& w)
{
    for (CharacterSlot& c : w.characters)
        FreeShapes(c);
}

CharacterId PhysicsWorld::CreateCharacter(const CharacterDesc& desc)
{
    Impl& w = *m_impl;
    uint32_t index = 0;
    while (index < w.characters.Size() && w.characters[index].shape)
        ++index;
    if (index == w.characters.Size())
        w.characters.EmplaceBack();
    CharacterSlot& c = w.characters[index];
    const float radius = std::isfinite(desc.radius) && desc.radius > 0.0f ? desc.radius : 0.01f;
    const float halfHeight = std::isfinite(desc.halfHeight) && desc.halfHeight > 0.0f ? desc.halfHeight : 0.0f;
    c.shape = new btCapsuleShape(radius, 2.0f * halfHeight);
    c.reach = new btCapsuleShape(radius + kPredictive, 2.0f * halfHeight);
    c.padded = new btCapsuleShape(radius + kPadding, 2.0f * halfHeight);
    c.position = desc.position;
    c.velocity = Float3{};
    c.radius = radius;
    c.halfHeight = halfHeight;
    c.cosMaxSlope = std::cos(desc.maxSlopeDegrees * 0.017453292f);
    c.mass = desc.mass;
    c.maxStrength = desc.maxStrength;
    c.stepUp = std::max(0.0f, desc.stepUp);
    c.stepDown = std::max(0.0f, desc.stepDown);
    c.userData = desc.userData;
    c.ground = CharacterGround::InAir;
    c.groundNormal = Float3(0, 1, 0);
    c.sensed.Clear();
    return CharacterId{index};
}

void PhysicsWorld::DestroyCharacter(CharacterId id)
{
    Impl& w = *m_impl;
    CharacterSlot* c = Usable(w, id);
    if (!c)
        return;
    // Whoever listens for the sensors hears the character leave them.
    for (const BodyId& sensor : c->sensed)
        Record(w, ContactKind::TriggerExit, sensor, *c);
    c->sensed.Clear();
    FreeShapes(*c);
}

void PhysicsWorld::SetCharacterVelocity(CharacterId id, Float3 velocity)
{
    if (!FiniteOrWarn(velocity, u8"SetCharacterVelocity", u8"velocity"))
        return;
    if (CharacterSlot* c = Usable(*m_impl, id))
        c->velocity = velocity;
}

Float3 PhysicsWorld::CharacterVelocity(CharacterId id) const
{
    const CharacterSlot* c = Usable(*m_impl, id);
    return c ? c->velocity : Float3{};
}

void PhysicsWorld::SetCharacterStrength(CharacterId id, float maxStrength)
{
    if (CharacterSlot* c = Usable(*m_impl, id))
        c->maxStrength = maxStrength;
}

void PhysicsWorld::UpdateCharacter(CharacterId id, float dt)
{
    Impl& w = *m_impl;
    CharacterSlot* slot = Usable(w, id);
    if (!slot || !(dt > 0.0f))
        return;
    CharacterSlot& c = *slot;
    const bool wasOnGround = c.ground == CharacterGround::OnGround;
    const bool wasSupported = c.ground != CharacterGround::InAir;
    const btVector3 start = ToBt(c.position);
    const btVector3 velocity = ToBt(c.velocity);
    core::Array<Touch> touches(w.allocator);

    SlideResult slide{start, velocity, false, core::Array<SweepHit>(w.allocator)};
    const btVector3 move = CappedMove(velocity, dt);
    Slide(w, c, start, move, velocity, slide);
    btVector3 position = Recover(w, c, slide.position, touches);
    FindGround(w, c, position, slide.velocity, touches);

    // Floor sticking: walking off a ledge or down a slope keeps the character on the floor (also
    // when it had just slid off an edge it stood on).
    if (wasSupported && c.ground == CharacterGround::InAir && slide.velocity.y() <= 1e-6f && c.stepDown > 0.0f)
    {
        const float drop = c.stepDown + kPadding;
        const SweepHit down = Sweep(w, *c.shape, position, position - btVector3(0, drop, 0));
        if (down.hit && Walkable(c, down.normal))
        {
            position -= btVector3(0, std::max(0.0f, down.fraction * drop - kPadding), 0);
            slide.velocity.setY(0.0f);
            FindGround(w, c, position, slide.velocity, touches);
        }
    }

    // Resting on the ground: down onto it, to the padding, rather than hovering within reach.
    if (c.ground == CharacterGround::OnGround && slide.velocity.y() <= 0.0f)
        position = Settle(w, c, position, kPredictive + kPadding);

    // Steps: blocked while walking on ground.
    if (slide.blocked && wasOnGround && c.stepUp > 0.0f)
    {
        const btVector3 wanted(move.x(), 0, move.z());
        const btVector3 done(position.x() - start.x(), 0, position.z() - start.z());
        btVector3 remaining = wanted - done;
        btVector3 landed;
        if (TryStep(w, c, position, remaining, landed))
        {
            position = landed;
            slide.velocity = btVector3(velocity.x(), 0, velocity.z());
            FindGround(w, c, position, slide.velocity, touches);
        }
    }

    // Pushing: each dynamic body run into gets at most what the character's strength gives in dt.
    core::Array<const btCollisionObject*> pushed(w.allocator);
    for (const SweepHit& hit : slide.hits)
    {
        const btRigidBody* target = btRigidBody::upcast(hit.object);
        if (!target || target->getInvMass() <= 0.0f || target->isStaticOrKinematicObject() ||
            std::find(pushed.begin(), pushed.end(), hit.object) != pushed.end())
            continue;
        pushed.PushBack(hit.object);
        const float approach = std::max(0.0f, -velocity.dot(hit.normal));
        const float impulse = std::min(c.mass * approach, c.maxStrength * dt);
        if (impulse <= 0.0f)
            continue;
        auto* body = const_cast<btRigidBody*>(target);
        body->activate(true);
        body->applyCentralImpulse(-hit.normal * impulse);
    }

    c.position = FromBt(position);
    c.velocity = FromBt(slide.velocity);
    SenseTriggers(id);
}

void PhysicsWorld::SenseTriggers(CharacterId id)
{
    Impl& w = *m_impl;
    CharacterSlot* c = Usable(w, id);
    if (!c)
        return;
    core::Array<Touch> touches(w.allocator);
    core::Array<BodyId> now(w.allocator);
    auto sensors = [](const btBroadphaseProxy* p) {
        const auto* object = static_cast<const btCollisionObject*>(p->m_clientObject);
        return object->getUserIndex2() == kBodyTag && IsSensor(object);
    };
    Touches(w, *c->padded, ToBt(c->position), sensors, touches, &now);
    for (const BodyId& sensor : now)
        if (std::find(c->sensed.begin(), c->sensed.end(), sensor) == c->sensed.end())
            Record(w, ContactKind::TriggerEnter, sensor, *c);
    for (const BodyId& sensor : c->sensed)
        if (std::find(now.begin(), now.end(), sensor) == now.end())
            Record(w, ContactKind::TriggerExit, sensor, *c);
    c->sensed.Clear();
    for (const BodyId& sensor : now)
        c->sensed.PushBack(sensor);
}

Float3 PhysicsWorld::CharacterPosition(CharacterId id) const
{
    const CharacterSlot* c = Usable(*m_impl, id);
    return c ? c->position : Float3{};
}

void PhysicsWorld::SetCharacterPosition(CharacterId id, Float3 position)
{
    if (!FiniteOrWarn(position, u8"SetCharacterPosition", u8"position"))
        return;
    if (CharacterSlot* c = Usable(*m_impl, id))
        c->position = position;
}

Float3 PhysicsWorld::CharacterGroundNormal(CharacterId id) const
{
    const CharacterSlot* c = Usable(*m_impl, id);
    if (!c || c->ground == CharacterGround::InAir || core::LengthSquared(c->groundNormal) <= 1e-6f)
        return Float3(0, 1, 0);
    return core::Normalized(c->groundNormal);
}

uint8_t PhysicsWorld::GetCharacterGround(CharacterId id) const
{
    const CharacterSlot* c = Usable(*m_impl, id);
    return uint8_t(c ? c->ground : CharacterGround::InAir);
}

} // namespace foundation::physics
