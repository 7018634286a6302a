/*
 * Changes live particles in place, step by step: forces add to or damp velocities, collision
 * pushes particles out of planes, spheres and boxes, and curves drive colour, alpha, size,
 * rotation or speed by age. Every behaviour has the same four parts: Serialize keeps its settings
 * under keys, DeclareStreams asks the container for arrays it works on, Update runs over the raw
 * arrays up to the live count, and StaticType builds a reflection record on first use.
 * DeclareStreams has to come before Update, because a force that finds no velocity stream does
 * nothing. Behaviours affect each other through the streams, so the order they run in matters: a
 * later curve overwrites what an earlier one wrote.
 */
#include "Foundation/Particles/Behaviors.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Particles/ValueRegistration.h"

#include <cmath>
#include <mutex>

namespace foundation::particles {

using core::Float2;
using core::Float3;
using core::Float4;
using core::ISerializer;
using core::TypeBuilder;
using core::TypeData;
using core::TypeInfo;

namespace {

// Starts the reflection record common to all behaviours here, with ParticleBehavior as the base
// type. The builder is returned unfinished: the caller adds its own properties and calls Build.
template <typename M>
TypeBuilder<M> BehaviorBuilder(const char* name, const char8_t* displayName)
{
    TypeBuilder<M> builder(name, kParticleReflectionNs, ParticleBehavior::StaticType());
    builder.Attribute("displayName", core::String(displayName));
    return builder;
}

// The raw arrays of the live particles' velocities (and positions), or null when the update has
// nothing to do: a missing stream or no live particle.
struct ForceStreams
{
    // These pointers go straight into the container's arrays, so they are meant for one Update
    // call and must not be kept after it.
    Float3* velocities = nullptr;
    // Stays null when the caller did not ask for positions, even if the container has them.
    const Float3* positions = nullptr;
    // Zero marks the whole struct as unusable; callers test this one field before touching either
    // pointer.
    int alive = 0;
};

// Gathers what a force needs and folds the early-out cases into alive == 0. Pass needPositions as
// true whenever the loop reads positions: a missing position stream then stops the update instead
// of leaving a null pointer to be read.
ForceStreams FetchForceStreams(ParticleStreamContainer& streams, bool needPositions)
{
    ForceStreams out;
    CPUStream<Float3>* velocities = streams.Velocities();
    CPUStream<Float3>* positions = needPositions ? streams.Positions() : nullptr;
    if (!velocities || (needPositions && !positions) || streams.LiveCount() <= 0)
        return out;
    out.velocities = velocities->Data();
    // Reached with null positions only when they were not asked for; the test above has already
    // returned in the other case.
    out.positions = positions ? positions->Data() : nullptr;
    out.alive = streams.LiveCount();
    return out;
}

// Shared by the behaviours that change velocity as a force or on contact. Positions are not
// declared here, so behaviours that read them depend on the container having that stream already
// and do nothing without it.
void DeclareVelocity(ParticleStreamContainer& streams)
{
    streams.EnsureStream(ParticleStreamId::Velocity, StreamElementType::Float3);
}

// The container's GetLifeRatio over raw arrays fetched once per call.
struct LifeRatios
{
    // Both pointers are set together or stay null together, which is why the call operator tests
    // only the ages.
    const float* ages = nullptr;
    const float* lifetimes = nullptr;

    explicit LifeRatios(const ParticleStreamContainer& streams)
    {
        CPUStream<float>* a = streams.Ages();
        CPUStream<float>* l = streams.Lifetimes();
        if (a && l)
        {
            ages = a->Data();
            lifetimes = l->Data();
        }
    }

    // Age divided by lifetime, capped at 1: age 1 of lifetime 4 gives 0.25, and age 5 of 4 gives
    // 1. Missing streams or a lifetime that is not positive also give 1, so such particles sample
    // the end of the curve. There is no lower cap. The index is not checked and has to be below
    // the live count.
    float operator()(int i) const noexcept
    {
        if (!ages)
            return 1.0f;
        const float lifetime = lifetimes[i];
        // Written as a negated comparison so that a NaN lifetime is caught along with zero and
        // negative ones, before the division.
        if (!(lifetime > 0.0f))
            return 1.0f;
        const float ratio = ages[i] / lifetime;
        return ratio > 1.0f ? 1.0f : ratio;
    }
};

// Writes each live particle's value of `curve` at its life ratio into `stream` through `write`;
// nothing without keys or without the stream.
template <typename T, typename Curve, typename Write>
void ApplyOverLifetime(const ParticleStreamContainer& streams, CPUStream<T>* stream, const Curve& curve, Write write)
{
    // With no keys the stream keeps its present values, so an empty curve means "no effect" rather
    // than "set to zero".
    if (ClampKeyCount(curve.keyCount) <= 0 || !stream)
        return;
    const LifeRatios ratio(streams);
    T* values = stream->Data();
    const int alive = streams.LiveCount();
    // The write callback decides how much of the element is replaced: the colour, size and alpha
    // behaviours use this same loop, and alpha changes just one component.
    for (int i = 0; i < alive; ++i)
        write(values[i], curve.Evaluate(ratio(i)));
}

// The type record of a behaviour whose one property is its `curve`, after the curve's own record.
template <typename M>
TypeData CurveBehaviorType(const char* name, const char8_t* displayName, void (*registerCurve)())
{
    // The curve's type is registered first because the record built next nests it under "curve".
    // The function passed in has to match the type of M::curve; the compiler does not check that,
    // as it is a plain function pointer.
    registerCurve();
    return BehaviorBuilder<M>(name, displayName).template Nested<&M::curve>("curve").Build();
}

// Gives 0 for a zero vector, so callers that divide by the result test it or put a floor under it
// first.
float Length3(Float3 v) noexcept
{
    return std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
}

// The overload is chosen by the type of the behaviour's curve, and all of them use the same key,
// "curve". Changing the key in one would stop that behaviour from finding its saved data.
void SerializeCurve(ISerializer& s, ParticleCurveFloat& curve)
{
    s.Key("curve");
    particles::Serialize(s, curve);
}

void SerializeCurve(ISerializer& s, ParticleCurveFloat2& curve)
{
    s.Key("curve");
    particles::Serialize(s, curve);
}

void SerializeCurve(ISerializer& s, ParticleCurveColor& curve)
{
    s.Key("curve");
    particles::Serialize(s, curve);
}

} // namespace

// --- GravityBehavior ------------------------------------------------------------------------------

void GravityBehavior::Serialize(ISerializer& s)
{
    // Keys are part of the saved form: a member can be renamed freely, but a changed key no longer
    // matches data written earlier.
    core::KeyedScalar(s, "multiplier", multiplier);
    SerializeFloat3(s, "direction", direction);
}

void GravityBehavior::DeclareStreams(ParticleStreamContainer& streams)
{
    DeclareVelocity(streams);
}

// Adds the same velocity change to every live particle, whatever its position or speed. Positions
// are not needed, so they are not asked for.
void GravityBehavior::Update(ParticleStreamContainer& streams, ParticleUpdateContext& context)
{
    const ForceStreams f = FetchForceStreams(streams, false);
    if (f.alive <= 0)
        return;
    // The direction is used as it stands, without normalising, so its length scales the pull: a
    // direction of (0, -2, 0) accelerates twice as fast as (0, -1, 0). The product is the same for
    // all particles and is worked out once, outside the loop.
    const float k = (multiplier * kGravityAcceleration) * context.deltaTime;
    const Float3 dv(k * direction.x, k * direction.y, k * direction.z);
    Float3* v = f.velocities;
    for (int i = 0; i < f.alive; ++i)
    {
        v[i].x += dv.x;
        v[i].y += dv.y;
        v[i].z += dv.z;
    }
}

TypeInfo const& GravityBehavior::StaticType() noexcept
{
    using M = GravityBehavior;
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The same pattern serves the other StaticType methods; initialising a
    // function-local static is thread-safe in C++.
    static const TypeData s_type = BehaviorBuilder<M>("GravityBehavior", u8"Gravity")
                                       .Property<&M::multiplier>("multiplier")
                                       .Property<&M::direction>("direction")
                                       .Build();
    return s_type.info;
}

// --- DragBehavior ---------------------------------------------------------------------------------

void DragBehavior::Serialize(ISerializer& s)
{
    core::KeyedScalar(s, "drag", drag);
}

void DragBehavior::DeclareStreams(ParticleStreamContainer& streams)
{
    DeclareVelocity(streams);
}

// Scales velocities by one linear factor per step. Drag 2 with a step of 0.1 keeps 0.8 of the
// speed; drag 20 with the same step gives -1, which is raised to 0, so heavy drag or a long step
// stops particles instead of reversing them. A negative drag gives a factor above 1 and speeds
// them up.
void DragBehavior::Update(ParticleStreamContainer& streams, ParticleUpdateContext& context)
{
    const ForceStreams f = FetchForceStreams(streams, false);
    if (f.alive <= 0)
        return;
    const float raw = 1.0f - drag * context.deltaTime;
    // Also a NaN factor stops the particles rather than poisoning them.
    const float factor = raw > 0.0f ? raw : 0.0f;
    Float3* v = f.velocities;
    for (int i = 0; i < f.alive; ++i)
    {
        v[i].x *= factor;
        v[i].y *= factor;
        v[i].z *= factor;
    }
}

TypeInfo const& DragBehavior::StaticType() noexcept
{
    using M = DragBehavior;
    static const TypeData s_type = BehaviorBuilder<M>("DragBehavior", u8"Drag").Property<&M::drag>("drag").Build();
    return s_type.info;
}

// --- WindBehavior ---------------------------------------------------------------------------------

void WindBehavior::Serialize(ISerializer& s)
{
    SerializeFloat3(s, "force", force);
    core::KeyedScalar(s, "turbulence", turbulence);
}

void WindBehavior::DeclareStreams(ParticleStreamContainer& streams)
{
    DeclareVelocity(streams);
}

// Adds a steady push plus a fresh random offset per axis, both scaled by the step. With force.x 2,
// turbulence 1 and a step of 0.1, x changes by between 0.1 and 0.3. Without a random source
// nothing happens at all, not even the steady push.
void WindBehavior::Update(ParticleStreamContainer& streams, ParticleUpdateContext& context)
{
    const ForceStreams f = FetchForceStreams(streams, false);
    if (f.alive <= 0 || !context.random)
        return;
    core::Random& random = *context.random;
    const float dt = context.deltaTime;
    const float lo = -turbulence;
    const float hi = turbulence;
    const Float3 push = force;
    Float3* v = f.velocities;
    for (int i = 0; i < f.alive; ++i)
    {
        // Three draws are taken per particle, in the order x, y, z, even when the turbulence is 0.
        // Adding, dropping or reordering draws changes what every later user of the same random
        // source receives.
        const float jx = random.NextFloat(lo, hi);
        const float jy = random.NextFloat(lo, hi);
        const float jz = random.NextFloat(lo, hi);
        v[i].x += (push.x + jx) * dt;
        v[i].y += (push.y + jy) * dt;
        v[i].z += (push.z + jz) * dt;
    }
}

TypeInfo const& WindBehavior::StaticType() noexcept
{
    using M = WindBehavior;
    static const TypeData s_type = BehaviorBuilder<M>("WindBehavior", u8"Wind")
                                       .Property<&M::force>("force")
                                       .Property<&M::turbulence>("turbulence")
                                       .Build();
    return s_type.info;
}

// --- TurbulenceBehavior ---------------------------------------------------------------------------

void TurbulenceBehavior::Serialize(ISerializer& s)
{
    core::KeyedScalar(s, "strength", strength);
    core::KeyedScalar(s, "frequency", frequency);
    core::KeyedScalar(s, "speed", speed);
}

void TurbulenceBehavior::DeclareStreams(ParticleStreamContainer& streams)
{
    DeclareVelocity(streams);
}

// Pushes particles through a smooth field of sines that depends on position and time alone, so
// neighbours move alike and no random source is needed. Each axis gains at most strength times the
// step, in either direction.
void TurbulenceBehavior::Update(ParticleStreamContainer& streams, ParticleUpdateContext& context)
{
    const ForceStreams f = FetchForceStreams(streams, true);
    if (f.alive <= 0)
        return;
    // The clock enters as one offset shared by the three axes: with speed 0 the field stands
    // still, and a larger speed makes it change faster.
    const float phase = context.time * speed;
    const float k = strength * context.deltaTime;
    const float freq = frequency;
    const Float3* p = f.positions;
    Float3* v = f.velocities;
    for (int i = 0; i < f.alive; ++i)
    {
        const float X = p[i].x * freq + phase;
        const float Y = p[i].y * freq + phase;
        const float Z = p[i].z * freq + phase;
        // Each component is built from the other two coordinates: x from Y and Z, y from Z and X,
        // z from X and Y. A push that does not vary along its own axis gives a field without
        // sources or sinks, so it swirls particles rather than bunching them up. Mixing a
        // coordinate into its own component would lose that. The unequal factors keep the three
        // waves from matching.
        const float a = std::sin(1.7f * Y + Z);
        const float b = std::sin(1.3f * Z + X);
        const float c = std::sin(1.9f * X + Y);
        v[i].x += k * a;
        v[i].y += k * b;
        v[i].z += k * c;
    }
}

TypeInfo const& TurbulenceBehavior::StaticType() noexcept
{
    using M = TurbulenceBehavior;
    static const TypeData s_type = BehaviorBuilder<M>("TurbulenceBehavior", u8"Turbulence")
                                       .Property<&M::strength>("strength")
                                       .Property<&M::frequency>("frequency")
                                       .Property<&M::speed>("speed")
                                       .Build();
    return s_type.info;
}

// --- VortexBehavior -------------------------------------------------------------------------------

void VortexBehavior::Serialize(ISerializer& s)
{
    core::KeyedScalar(s, "strength", strength);
    SerializeFloat3(s, "center", center);
    SerializeFloat3(s, "axis", axis);
}

void VortexBehavior::DeclareStreams(ParticleStreamContainer& streams)
{
    DeclareVelocity(streams);
}

// Pushes each particle sideways around the axis through the centre, along the cross product of the
// axis and the offset from the centre. Nothing pulls inward, so particles tend to spiral outwards
// unless another behaviour holds them.
void VortexBehavior::Update(ParticleStreamContainer& streams, ParticleUpdateContext& context)
{
    const ForceStreams f = FetchForceStreams(streams, true);
    if (f.alive <= 0)
        return;
    const float s = core::LengthSquared(axis);
    // An axis no longer than about 0.001 has no usable direction, so the y axis stands in for it.
    // The test compares the squared length, hence 1e-6. A NaN length fails the comparison and
    // takes the same way out.
    Float3 n(0.0f, 1.0f, 0.0f);
    if (s > 1e-6f)
    {
        const float length = std::sqrt(s);
        n = Float3(axis.x / length, axis.y / length, axis.z / length);
    }
    const float sdt = strength * context.deltaTime;
    const Float3 c = center;
    const Float3* p = f.positions;
    Float3* v = f.velocities;
    for (int i = 0; i < f.alive; ++i)
    {
        const Float3 r(p[i].x - c.x, p[i].y - c.y, p[i].z - c.z);
        const float d = Length3(r);
        // Dividing by the distance cancels the length of the offset in the cross product, so the
        // push does not grow with distance. With axis (0, 1, 0) and offset (2, 0, 0) the product
        // is (0, 0, -2) and k is sdt / 2, so z changes by -sdt. The floor of 0.1 avoids dividing
        // by zero and lets the push fade out close to the centre. The distance is to the centre
        // point, not to the axis, so the push also weakens towards the axis and is zero on it.
        const float k = sdt / (d > 0.1f ? d : 0.1f);
        v[i].x += k * (n.y * r.z - n.z * r.y);
        v[i].y += k * (n.z * r.x - n.x * r.z);
        v[i].z += k * (n.x * r.y - n.y * r.x);
    }
}

TypeInfo const& VortexBehavior::StaticType() noexcept
{
    using M = VortexBehavior;
    static const TypeData s_type = BehaviorBuilder<M>("VortexBehavior", u8"Vortex")
                                       .Property<&M::strength>("strength")
                                       .Property<&M::center>("center")
                                       .Property<&M::axis>("axis")
                                       .Build();
    return s_type.info;
}

// --- AttractorBehavior ----------------------------------------------------------------------------

void AttractorBehavior::Serialize(ISerializer& s)
{
    core::KeyedScalar(s, "strength", strength);
    SerializeFloat3(s, "position", position);
    core::KeyedScalar(s, "radius", radius);
}

void AttractorBehavior::DeclareStreams(ParticleStreamContainer& streams)
{
    DeclareVelocity(streams);
}

// Pulls particles towards a point: at full strength inside the radius, and weakening with distance
// outside it. A negative strength pushes them away instead.
void AttractorBehavior::Update(ParticleStreamContainer& streams, ParticleUpdateContext& context)
{
    const ForceStreams f = FetchForceStreams(streams, true);
    if (f.alive <= 0)
        return;
    const float dt = context.deltaTime;
    const Float3 target = position;
    const float pull = strength;
    const float reach = radius;
    const Float3* p = f.positions;
    Float3* v = f.velocities;
    for (int i = 0; i < f.alive; ++i)
    {
        const Float3 d(target.x - p[i].x, target.y - p[i].y, target.z - p[i].z);
        const float L = Length3(d);
        // At the target there is no direction to pull in, and the divisions below would blow up.
        if (L < 1e-4f)
            continue;
        // Strength 10 and radius 2 give 5 at distance 4, and the full 10 at distance 2 or less.
        // The two cases meet at the radius, so there is no jump there. A radius of zero or below
        // turns the falloff off and the pull is the same at any distance.
        const float a = (reach > 0.0f && reach < L) ? pull * reach / L : pull;
        const float step = a * dt;
        v[i].x += (d.x / L) * step;
        v[i].y += (d.y / L) * step;
        v[i].z += (d.z / L) * step;
    }
}

TypeInfo const& AttractorBehavior::StaticType() noexcept
{
    using M = AttractorBehavior;
    static const TypeData s_type = BehaviorBuilder<M>("AttractorBehavior", u8"Attractor")
                                       .Property<&M::strength>("strength")
                                       .Property<&M::position>("position")
                                       .Property<&M::radius>("radius")
                                       .Build();
    return s_type.info;
}

// --- RadialForceBehavior --------------------------------------------------------------------------

void RadialForceBehavior::Serialize(ISerializer& s)
{
    core::KeyedScalar(s, "strength", strength);
}

void RadialForceBehavior::DeclareStreams(ParticleStreamContainer& streams)
{
    DeclareVelocity(streams);
}

// Pushes particles straight away from the emitter with the same strength at any distance; a
// negative strength draws them in.
void RadialForceBehavior::Update(ParticleStreamContainer& streams, ParticleUpdateContext& context)
{
    const ForceStreams f = FetchForceStreams(streams, true);
    if (f.alive <= 0)
        return;
    // A local system stores positions relative to its emitter: its centre is the origin there.
    const Float3 centre = context.localSpace ? Float3() : context.emitterPosition;
    const float step = strength * context.deltaTime;
    const Float3* p = f.positions;
    Float3* v = f.velocities;
    for (int i = 0; i < f.alive; ++i)
    {
        const Float3 d(p[i].x - centre.x, p[i].y - centre.y, p[i].z - centre.z);
        const float s = (d.x * d.x + d.y * d.y) + d.z * d.z;
        // Compares the squared distance, so 1e-8 stands for a distance of 1e-4. Particles this
        // close to the centre have no clear outward direction and are left alone until something
        // else moves them.
        if (s < 1e-8f)
            continue;
        const float L = std::sqrt(s);
        v[i].x += (d.x / L) * step;
        v[i].y += (d.y / L) * step;
        v[i].z += (d.z / L) * step;
    }
}

TypeInfo const& RadialForceBehavior::StaticType() noexcept
{
    using M = RadialForceBehavior;
    static const TypeData s_type =
        BehaviorBuilder<M>("RadialForceBehavior", u8"Radial Force").Property<&M::strength>("strength").Build();
    return s_type.info;
}

// --- CollisionBehavior ----------------------------------------------------------------------------

void CollisionBehavior::Serialize(ISerializer& s)
{
    // The counts have to come before the records, because when reading, the loops below run on the
    // values just read. The count itself goes through unclamped; only the number of records is
    // limited.
    core::KeyedScalar(s, "planeCount", planeCount);
    core::KeyedScalar(s, "sphereCount", sphereCount);
    core::KeyedScalar(s, "boxCount", boxCount);
    // Read or written, the counts are known here and decide how many records follow.
    const int32_t nPlanes = ClampCollisionCount(planeCount);
    for (int32_t k = 0; k < nPlanes; ++k)
    {
        // Records of one kind share one key and fill the array in order from index 0, so their
        // sequence carries meaning.
        s.Key("plane");
        s.BeginObject();
        SerializeFloat3(s, "normal", planes[k].normal);
        core::KeyedScalar(s, "distance", planes[k].distance);
        s.EndObject();
    }
    const int32_t nSpheres = ClampCollisionCount(sphereCount);
    for (int32_t k = 0; k < nSpheres; ++k)
    {
        s.Key("sphere");
        s.BeginObject();
        SerializeFloat3(s, "center", spheres[k].center);
        core::KeyedScalar(s, "radius", spheres[k].radius);
        s.EndObject();
    }
    const int32_t nBoxes = ClampCollisionCount(boxCount);
    for (int32_t k = 0; k < nBoxes; ++k)
    {
        s.Key("box");
        s.BeginObject();
        SerializeFloat3(s, "center", boxes[k].center);
        SerializeFloat3(s, "halfExtents", boxes[k].halfExtents);
        s.EndObject();
    }
    core::KeyedScalar(s, "radius", radius);
    core::KeyedScalar(s, "bounce", bounce);
    core::KeyedScalar(s, "friction", friction);
    core::KeyedScalar(s, "lifetimeLoss", lifetimeLoss);
}

void CollisionBehavior::DeclareStreams(ParticleStreamContainer& streams)
{
    DeclareVelocity(streams);
}

namespace {

// The contact response of Resolve with the module's factors in hand and the age and lifetime
// arrays as raw pointers (ages null when either stream is missing).
struct ContactResponse
{
    // Share of the speed into the surface that is given back: 0 leaves the particle sliding, 1
    // returns all of it.
    float bounce;
    // Share of the speed along the surface that one contact removes; it is not scaled by the step,
    // so a particle in contact on every step is slowed every step.
    float friction;
    // Share of the remaining life taken by one contact, from 0 for none to 1 for all of it.
    float lifetimeLoss;
    float* ages;
    const float* lifetimes;

    // Expects a unit normal pointing out of the shape and a penetration that is negative when
    // inside, so subtracting moves the particle outwards: normal (0, 1, 0) with -0.2 raises y by
    // 0.2. Position and velocity are changed in place, and the next shape tested sees the result.
    void operator()(Float3& position, Float3& velocity, Float3 normal, float penetration, int index) const noexcept
    {
        position.x -= normal.x * penetration;
        position.y -= normal.y * penetration;
        position.z -= normal.z * penetration;
        const float vn = (velocity.x * normal.x + velocity.y * normal.y) + velocity.z * normal.z;
        // A particle that is already leaving, or sliding along the surface, gets only the position
        // fix. Without this test its outward speed would be turned back into the shape, and it
        // would lose life again.
        if (vn >= 0.0f)
            return;
        // Splits the velocity into a part along the normal and a part along the surface. Velocity
        // (3, -4, 0) on a floor with normal (0, 1, 0) gives (0, -4, 0) and (3, 0, 0); with
        // friction 0.5 and bounce 0.5 it leaves as (1.5, 2, 0).
        const Float3 vN(normal.x * vn, normal.y * vn, normal.z * vn);
        const Float3 vT(velocity.x - vN.x, velocity.y - vN.y, velocity.z - vN.z);
        const float keep = 1.0f - friction;
        velocity.x = vT.x * keep - vN.x * bounce;
        velocity.y = vT.y * keep - vN.y * bounce;
        velocity.z = vT.z * keep - vN.z * bounce;
        // Ages the particle instead of shortening its lifetime: age 1 of 5 with a loss of 0.25
        // becomes 2. Curves sampled by life ratio therefore jump ahead as well.
        if (lifetimeLoss > 0.0f && ages)
            ages[index] = ages[index] + (lifetimes[index] - ages[index]) * lifetimeLoss;
    }
};

} // namespace

void CollisionBehavior::Resolve(Float3& position, Float3& velocity, Float3 normal, float penetration,
                                CPUStream<float>* ages, CPUStream<float>* lifetimes, int index) const
{
    // Without arrays the response leaves the lifetime alone; it is taken here through the
    // streams' checked element access, since the index is the caller's.
    const ContactResponse respond{bounce, friction, 0.0f, nullptr, nullptr};
    // Has to be taken before the response runs, which rewrites the velocity; afterwards a bounced
    // particle would look as if it were leaving and would keep its full life.
    const float vn = (velocity.x * normal.x + velocity.y * normal.y) + velocity.z * normal.z;
    respond(position, velocity, normal, penetration, index);
    if (vn < 0.0f && lifetimeLoss > 0.0f && ages && lifetimes)
    {
        float& age = (*ages)[index];
        age = age + ((*lifetimes)[index] - age) * lifetimeLoss;
    }
}

void CollisionBehavior::Update(ParticleStreamContainer& streams, ParticleUpdateContext&)
{
    // The step length plays no part: contacts are solved from the present positions and velocities
    // alone.
    Constrain(streams);
}

// Tests each live particle against planes, then spheres, then boxes, in a single pass. A
// correction by one shape is not checked again against those before it, so where shapes overlap
// the last one touched decides the final position.
void CollisionBehavior::Constrain(ParticleStreamContainer& streams) const
{
    CPUStream<Float3>* positionStream = streams.Positions();
    CPUStream<Float3>* velocityStream = streams.Velocities();
    if (!positionStream || !velocityStream || streams.LiveCount() <= 0)
        return;
    CPUStream<float>* ageStream = streams.Ages();
    CPUStream<float>* lifetimeStream = streams.Lifetimes();
    // The life penalty needs both streams. If either is missing, both pointers are null and
    // contacts still push and bounce without ageing the particle.
    const bool both = ageStream && lifetimeStream;
    const ContactResponse respond{bounce, friction, lifetimeLoss, both ? ageStream->Data() : nullptr,
                                  both ? lifetimeStream->Data() : nullptr};
    // Local copies of the used shapes: the loop's stores into the streams cannot then be taken to
    // change them, so they stay in registers.
    const int nPlanes = ClampCollisionCount(planeCount);
    const int nSpheres = ClampCollisionCount(sphereCount);
    const int nBoxes = ClampCollisionCount(boxCount);
    CollisionPlane localPlanes[kMaxCollisionShapes];
    CollisionSphere localSpheres[kMaxCollisionShapes];
    CollisionBox localBoxes[kMaxCollisionShapes];
    for (int k = 0; k < nPlanes; ++k)
        localPlanes[k] = planes[k];
    for (int k = 0; k < nSpheres; ++k)
        localSpheres[k] = spheres[k];
    for (int k = 0; k < nBoxes; ++k)
        localBoxes[k] = boxes[k];
    const float r = radius;
    Float3* positions = positionStream->Data();
    Float3* velocities = velocityStream->Data();
    const int alive = streams.LiveCount();
    for (int i = 0; i < alive; ++i)
    {
        // Work goes on in copies that carry each correction on to the next shape; the streams are
        // written once at the end.
        Float3 p = positions[i];
        Float3 v = velocities[i];
        bool touched = false;
        for (int k = 0; k < nPlanes; ++k)
        {
            const Float3 n = localPlanes[k].normal;
            // Signed distance from the plane to the near side of the particle, taken as a ball of
            // radius r. For normal (0, 1, 0), distance 0 and r 0.1, a particle at y 0.05 gives
            // -0.05 and is lifted to 0.1. The whole space behind the plane counts as solid, so a
            // fast particle cannot pass through it. The normal is not normalised here and should
            // have length 1.
            const float d = (n.x * p.x + n.y * p.y) + n.z * p.z - localPlanes[k].distance - r;
            if (d < 0.0f)
            {
                respond(p, v, n, d, i);
                touched = true;
            }
        }
        for (int k = 0; k < nSpheres; ++k)
        {
            const Float3 c = localSpheres[k].center;
            const Float3 delta(p.x - c.x, p.y - c.y, p.z - c.z);
            const float L = Length3(delta);
            if (!(L > 1e-4f))
                continue; // at the centre there is no way out
            // Negative when the particle's ball overlaps the sphere. Sphere radius 1, r 0.1 and
            // distance 0.9 give -0.2, and the particle ends up 1.1 from the centre.
            const float pen = L - localSpheres[k].radius - r;
            if (pen < 0.0f)
            {
                respond(p, v, Float3(delta.x / L, delta.y / L, delta.z / L), pen, i);
                touched = true;
            }
        }
        for (int k = 0; k < nBoxes; ++k)
        {
            const Float3 c = localBoxes[k].center;
            const Float3 h = localBoxes[k].halfExtents;
            const Float3 delta(p.x - c.x, p.y - c.y, p.z - c.z);
            // Growing the box by the particle radius turns the test into a point against an
            // axis-aligned box. The grown box keeps square corners, so a contact near an edge
            // begins slightly before a true ball would touch.
            const Float3 e(h.x + r, h.y + r, h.z + r);
            const Float3 a(std::fabs(delta.x), std::fabs(delta.y), std::fabs(delta.z));
            // All three axes have to overlap; lying exactly on a grown face does not count, so a
            // particle just pushed out to a face is not hit again.
            if (!(a.x < e.x && a.y < e.y && a.z < e.z))
                continue;
            // Distance to the nearest face on each axis. The smallest one is the shortest way out:
            // with e (1, 1, 1) and offset (0.9, 0.2, 0), q is (0.1, 0.8, 1), so the particle
            // leaves 0.1 along +x. Ties go to x before y before z, and an offset of exactly 0
            // leaves on the positive side.
            const Float3 q(e.x - a.x, e.y - a.y, e.z - a.z);
            Float3 n;
            float depth;
            if (q.x <= q.y && q.x <= q.z)
            {
                n = Float3(delta.x >= 0.0f ? 1.0f : -1.0f, 0.0f, 0.0f);
                depth = q.x;
            }
            else if (q.y <= q.z)
            {
                n = Float3(0.0f, delta.y >= 0.0f ? 1.0f : -1.0f, 0.0f);
                depth = q.y;
            }
            else
            {
                n = Float3(0.0f, 0.0f, delta.z >= 0.0f ? 1.0f : -1.0f);
                depth = q.z;
            }
            // The depth is positive here, while the response expects a negative penetration, so
            // the sign is turned.
            respond(p, v, n, -depth, i);
            touched = true;
        }
        if (touched)
        {
            positions[i] = p;
            velocities[i] = v;
        }
    }
}

TypeInfo const& CollisionBehavior::StaticType() noexcept
{
    using M = CollisionBehavior;
    static const TypeData s_type = [] {
        // The shape types are registered before the builder describes the arrays made of them.
        // Doing it inside the initialiser ties it to the first use of this record.
        RttiRegisterValue_CollisionPlane();
        RttiRegisterValue_CollisionSphere();
        RttiRegisterValue_CollisionBox();
        return BehaviorBuilder<M>("CollisionBehavior", u8"Collision")
            .BoundedArray<&M::planes, &M::planeCount>("planes")
            .BoundedArray<&M::spheres, &M::sphereCount>("spheres")
            .BoundedArray<&M::boxes, &M::boxCount>("boxes")
            .Property<&M::planeCount>("planeCount")
            .Property<&M::sphereCount>("sphereCount")
            .Property<&M::boxCount>("boxCount")
            .Property<&M::radius>("radius")
            .Property<&M::bounce>("bounce")
            .Property<&M::friction>("friction")
            .Property<&M::lifetimeLoss>("lifetimeLoss")
            .Build();
    }();
    return s_type.info;
}

void RttiRegisterValue_CollisionPlane()
{
    // Makes repeated and concurrent calls harmless: the record is built and registered once, and a
    // second caller waits until that is done. The other two shapes follow the same pattern.
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        // Static, so that the record outlives this lambda and is still there for anything that
        // refers to it later.
        static const TypeData s_type = TypeBuilder<CollisionPlane>("CollisionPlane", kParticleReflectionNs)
                                           .Property<&CollisionPlane::normal>("normal")
                                           .Property<&CollisionPlane::distance>("distance")
                                           .BuildInPlace();
        (void)s_type;
        RegisterParticleValueType<CollisionPlane>();
    });
}

void RttiRegisterValue_CollisionSphere()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        static const TypeData s_type = TypeBuilder<CollisionSphere>("CollisionSphere", kParticleReflectionNs)
                                           .Property<&CollisionSphere::center>("center")
                                           .Property<&CollisionSphere::radius>("radius")
                                           .BuildInPlace();
        (void)s_type;
        RegisterParticleValueType<CollisionSphere>();
    });
}

void RttiRegisterValue_CollisionBox()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        static const TypeData s_type = TypeBuilder<CollisionBox>("CollisionBox", kParticleReflectionNs)
                                           .Property<&CollisionBox::center>("center")
                                           .Property<&CollisionBox::halfExtents>("halfExtents")
                                           .BuildInPlace();
        (void)s_type;
        RegisterParticleValueType<CollisionBox>();
    });
}

// --- over lifetime --------------------------------------------------------------------------------

void ColorOverLifetimeBehavior::Serialize(ISerializer& s)
{
    SerializeCurve(s, curve);
}

void ColorOverLifetimeBehavior::DeclareStreams(ParticleStreamContainer& streams)
{
    streams.EnsureStream(ParticleStreamId::Color, StreamElementType::Float4);
}

void ColorOverLifetimeBehavior::Update(ParticleStreamContainer& streams, ParticleUpdateContext&)
{
    // Replaces all four components, alpha included, so an alpha curve has to run after this one to
    // show.
    ApplyOverLifetime(streams, streams.Colors(), curve, [](Float4& value, const auto& sample) { value = sample; });
}

TypeInfo const& ColorOverLifetimeBehavior::StaticType() noexcept
{
    static const TypeData s_type = CurveBehaviorType<ColorOverLifetimeBehavior>("ColorOverLifetimeBehavior", u8"Color over Lifetime", &RttiRegisterValue_ParticleCurveColor);
    return s_type.info;
}

void AlphaOverLifetimeBehavior::Serialize(ISerializer& s)
{
    SerializeCurve(s, curve);
}

void AlphaOverLifetimeBehavior::DeclareStreams(ParticleStreamContainer& streams)
{
    streams.EnsureStream(ParticleStreamId::Color, StreamElementType::Float4);
}

void AlphaOverLifetimeBehavior::Update(ParticleStreamContainer& streams, ParticleUpdateContext&)
{
    // Only the fourth component is touched; red, green and blue keep what the spawn or an earlier
    // behaviour gave them.
    ApplyOverLifetime(streams, streams.Colors(), curve, [](Float4& value, const auto& sample) { value.w = sample; });
}

TypeInfo const& AlphaOverLifetimeBehavior::StaticType() noexcept
{
    static const TypeData s_type = CurveBehaviorType<AlphaOverLifetimeBehavior>("AlphaOverLifetimeBehavior", u8"Alpha over Lifetime", &RttiRegisterValue_ParticleCurveFloat);
    return s_type.info;
}

void SizeOverLifetimeBehavior::Serialize(ISerializer& s)
{
    SerializeCurve(s, curve);
}

void SizeOverLifetimeBehavior::DeclareStreams(ParticleStreamContainer& streams)
{
    streams.EnsureStream(ParticleStreamId::Size, StreamElementType::Float2);
}

void SizeOverLifetimeBehavior::Update(ParticleStreamContainer& streams, ParticleUpdateContext&)
{
    // The curve gives the size itself, not a factor, so the size a particle had before is lost.
    ApplyOverLifetime(streams, streams.Sizes(), curve, [](Float2& value, const auto& sample) { value = sample; });
}

TypeInfo const& SizeOverLifetimeBehavior::StaticType() noexcept
{
    static const TypeData s_type = CurveBehaviorType<SizeOverLifetimeBehavior>("SizeOverLifetimeBehavior", u8"Size over Lifetime", &RttiRegisterValue_ParticleCurveFloat2);
    return s_type.info;
}

void RotationOverLifetimeBehavior::Serialize(ISerializer& s)
{
    SerializeCurve(s, curve);
}

void RotationOverLifetimeBehavior::DeclareStreams(ParticleStreamContainer& streams)
{
    streams.EnsureStream(ParticleStreamId::Rotation, StreamElementType::Float);
    streams.EnsureStream(ParticleStreamId::RotationSpeed, StreamElementType::Float);
}

// Turns particles by their own rotation speed, with the curve as a multiplier: speed 90, curve
// value 0.5 and a step of 0.1 add 4.5. The stored speed is only read, so the multiplier does not
// build up from step to step.
void RotationOverLifetimeBehavior::Update(ParticleStreamContainer& streams, ParticleUpdateContext& context)
{
    CPUStream<float>* rotationStream = streams.Rotations();
    CPUStream<float>* speedStream = streams.RotationSpeeds();
    if (!rotationStream || !speedStream || streams.LiveCount() <= 0)
        return;
    const float dt = context.deltaTime;
    float* rotations = rotationStream->Data();
    const float* speeds = speedStream->Data();
    const int alive = streams.LiveCount();
    // Unlike the other curve behaviours, this one still works without keys: particles spin at
    // their plain speed, as if the curve were 1 throughout.
    if (ClampKeyCount(curve.keyCount) <= 0)
    {
        for (int i = 0; i < alive; ++i)
            rotations[i] = rotations[i] + speeds[i] * dt;
        return;
    }
    const LifeRatios ratio(streams);
    for (int i = 0; i < alive; ++i)
        rotations[i] = rotations[i] + (curve.Evaluate(ratio(i)) * speeds[i]) * dt;
}

TypeInfo const& RotationOverLifetimeBehavior::StaticType() noexcept
{
    static const TypeData s_type = CurveBehaviorType<RotationOverLifetimeBehavior>("RotationOverLifetimeBehavior", u8"Rotation over Lifetime", &RttiRegisterValue_ParticleCurveFloat);
    return s_type.info;
}

void SpeedOverLifetimeBehavior::Serialize(ISerializer& s)
{
    SerializeCurve(s, curve);
}

void SpeedOverLifetimeBehavior::DeclareStreams(ParticleStreamContainer& streams)
{
    streams.EnsureStream(ParticleStreamId::Velocity, StreamElementType::Float3);
    streams.EnsureStream(ParticleStreamId::StartVelocity, StreamElementType::Float3);
}

// Sets each particle's speed to the curve value times its start speed and keeps its present
// direction. Other forces can therefore steer a particle, but any change they made to its speed is
// replaced here.
void SpeedOverLifetimeBehavior::Update(ParticleStreamContainer& streams, ParticleUpdateContext&)
{
    CPUStream<Float3>* velocityStream = streams.Velocities();
    CPUStream<Float3>* startStream = streams.StartVelocities();
    if (ClampKeyCount(curve.keyCount) <= 0 || !velocityStream || !startStream)
        return;
    const LifeRatios ratio(streams);
    Float3* velocities = velocityStream->Data();
    const Float3* starts = startStream->Data();
    const int alive = streams.LiveCount();
    for (int i = 0; i < alive; ++i)
    {
        const Float3 v = velocities[i];
        const float L = Length3(v);
        // A particle that is almost still has no direction to scale, and dividing by its length
        // would give huge or invalid values.
        if (L < 1e-6f)
            continue;
        const Float3 s = starts[i];
        const float S = Length3(s);
        const float c = curve.Evaluate(ratio(i));
        // A negative c reverses a particle only while it still moves along its start velocity:
        // applied to the current direction every step, it would flip the particle back and forth.
        // A particle that already moves against it (or across it) keeps its direction, as every
        // particle does under c >= 0, so one that gravity turned keeps falling.
        const float along = (v.x * s.x + v.y * s.y) + v.z * s.z;
        const float sign = (c < 0.0f && along > 0.0f) ? -1.0f : 1.0f;
        // Built from the start speed rather than the current one, so the factor does not compound
        // over steps. With start speed 10, a curve value of 0.5 and velocity (6, 8, 0), the target
        // is 5 and the result is (3, 4, 0).
        const float target = std::fabs(c) * S;
        velocities[i] = Float3(sign * v.x / L * target, sign * v.y / L * target, sign * v.z / L * target);
    }
}

TypeInfo const& SpeedOverLifetimeBehavior::StaticType() noexcept
{
    static const TypeData s_type = CurveBehaviorType<SpeedOverLifetimeBehavior>("SpeedOverLifetimeBehavior", u8"Speed over Lifetime", &RttiRegisterValue_ParticleCurveFloat);
    return s_type.info;
}

} // namespace foundation::particles
