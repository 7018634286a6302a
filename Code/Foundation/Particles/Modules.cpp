/*
 * Fills in the start values of newly spawned particles and describes each initializer to
 * serialization and reflection. An initializer's DeclareStreams must run before its Initialize,
 * because Initialize dereferences the stream accessors without checking them. Where the emitter's
 * motion matters, SetEmitterState comes first and stores it in the module, so one call serves a
 * whole batch of particles. Each concrete type builds its reflection record through ModuleBuilder,
 * which first registers the shape and range value types the record refers to. The Serialize
 * methods and the records use the same key names, so a renamed field has to change in both.
 */
#include "Foundation/Particles/Modules.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Particles/ValueRegistration.h"

#include <algorithm>
#include <cmath>

namespace foundation::particles {

using core::Float2;
using core::Float3;
using core::Float4;
using core::ISerializer;
using core::TypeBuilder;
using core::TypeData;
using core::TypeInfo;

// The key has to be set before BeginObject so that the nested object lands under it, and EndObject
// must balance BeginObject or later keys would end up inside this vector.
void SerializeFloat3(ISerializer& s, const char* key, Float3& value)
{
    s.Key(key);
    s.BeginObject();
    core::KeyedScalar(s, "x", value.x);
    core::KeyedScalar(s, "y", value.y);
    core::KeyedScalar(s, "z", value.z);
    s.EndObject();
}

// --- bases ------------------------------------------------------------------------------------

void ParticleInitializer::Serialize(ISerializer&) {}
// PositionInitializer and VelocityInitializer override this, each keeping one of the two
// arguments; the other initializers here inherit the empty body, so a caller can pass the state to
// every module without checking its type.
void ParticleInitializer::SetEmitterState(Float3, Float3) {}
void ParticleBehavior::Serialize(ISerializer&) {}

TypeInfo const& ParticleInitializer::StaticType() noexcept
{
    // A function-local static is built once, on the first call, and lives until the program ends,
    // so the returned reference stays valid. Naming the base's StaticType here makes the base
    // record exist before this one.
    static const TypeInfo s_record = core::MakeTypeInfo<ParticleInitializer>(
        "ParticleInitializer", kParticleReflectionNs, &core::ISerializable::StaticType(), 0);
    return s_record;
}

TypeInfo const& ParticleBehavior::StaticType() noexcept
{
    static const TypeInfo s_record = core::MakeTypeInfo<ParticleBehavior>(
        "ParticleBehavior", kParticleReflectionNs, &core::ISerializable::StaticType(), 0);
    return s_record;
}

namespace {

// The value records the nested properties point at must be complete before a module's record is.
void RegisterNestedValues()
{
    RttiRegisterValue_EmissionShape();
    RttiRegisterValue_RangeFloat();
    RttiRegisterValue_RangeFloat2();
    RttiRegisterValue_RangeColor();
}

// Called from the initializer of each StaticType's static, so it runs once per module type. The
// parent is fixed to ParticleInitializer, so a type derived from ParticleBehavior cannot use this
// helper as it stands.
template <typename M>
TypeBuilder<M> ModuleBuilder(const char* name, const char8_t* displayName)
{
    RegisterNestedValues();
    TypeBuilder<M> builder(name, kParticleReflectionNs, ParticleInitializer::StaticType());
    builder.Attribute("displayName", core::String(displayName));
    return builder;
}

} // namespace

// --- PositionInitializer ------------------------------------------------------------------------

void PositionInitializer::Serialize(ISerializer& s)
{
    // The namespace qualifier is needed: inside a member function, plain Serialize finds the
    // member of that name and never reaches the free overloads.
    particles::Serialize(s, "shape", shape);
    core::KeyedScalar(s, "localSpace", localSpace);
}

// Only Position is written here, and by the module contract that stream needs no declaration.
void PositionInitializer::DeclareStreams(ParticleStreamContainer&) {}

void PositionInitializer::Initialize(ParticleStreamContainer& streams, int index, core::Random& random)
{
    Float3 position, direction;
    shape.Sample(random, position, direction);
    // In local space the sampled point stays relative to the emitter. Otherwise the offset is
    // baked in once: a sample of (1, 0, 0) with the emitter at (5, 2, 0) gives (6, 2, 0), and
    // later emitter movement does not shift that stored value.
    if (!localSpace)
        position = emitterPosition + position;
    (*streams.Positions())[index] = position;
}

void PositionInitializer::SetEmitterState(Float3 position, Float3)
{
    emitterPosition = position;
}

TypeInfo const& PositionInitializer::StaticType() noexcept
{
    using M = PositionInitializer;
    static const TypeData s_type = ModuleBuilder<M>("PositionInitializer", u8"Position")
                                       .Nested<&M::shape>("shape")
                                       .Property<&M::localSpace>("localSpace")
                                       .Build();
    return s_type.info;
}

// --- VelocityInitializer ------------------------------------------------------------------------

void VelocityInitializer::Serialize(ISerializer& s)
{
    SerializeFloat3(s, "baseVelocity", baseVelocity);
    SerializeFloat3(s, "randomness", randomness);
    core::KeyedScalar(s, "shapeDirectionSpeed", shapeDirectionSpeed);
    core::KeyedScalar(s, "velocityInheritance", velocityInheritance);
    particles::Serialize(s, "shape", shape);
}

void VelocityInitializer::DeclareStreams(ParticleStreamContainer& streams)
{
    // Both streams are needed because Initialize writes the same vector to each; StartVelocity
    // keeps its own copy of the spawn value when Velocity alone is changed later.
    streams.EnsureStream(ParticleStreamId::Velocity, StreamElementType::Float3);
    streams.EnsureStream(ParticleStreamId::StartVelocity, StreamElementType::Float3);
}

void VelocityInitializer::Initialize(ParticleStreamContainer& streams, int index, core::Random& random)
{
    Float3 position, direction;
    shape.Sample(random, position, direction);
    // The three draws are separate statements because C++ leaves the evaluation order of
    // constructor arguments unspecified. Drawing inside Float3(...) could swap axes between
    // compilers and break repeatable seeds.
    const float rx = random.NextFloat(-randomness.x, randomness.x);
    const float ry = random.NextFloat(-randomness.y, randomness.y);
    const float rz = random.NextFloat(-randomness.z, randomness.z);
    // With base (0, 1, 0), no randomness, direction (1, 0, 0) at speed 2, and an emitter velocity
    // of (4, 0, 0) inherited at 0.5, the result is (0, 1, 0) + (2, 0, 0) + (2, 0, 0) = (4, 1, 0).
    const Float3 v = baseVelocity + Float3(rx, ry, rz) + direction * shapeDirectionSpeed +
                     emitterVelocity * velocityInheritance;
    (*streams.Velocities())[index] = v;
    (*streams.StartVelocities())[index] = v;
}

void VelocityInitializer::SetEmitterState(Float3, Float3 velocity)
{
    emitterVelocity = velocity;
}

TypeInfo const& VelocityInitializer::StaticType() noexcept
{
    using M = VelocityInitializer;
    static const TypeData s_type = ModuleBuilder<M>("VelocityInitializer", u8"Velocity")
                                       .Property<&M::baseVelocity>("baseVelocity")
                                       .Property<&M::randomness>("randomness")
                                       .Property<&M::shapeDirectionSpeed>("shapeDirectionSpeed")
                                       .Property<&M::velocityInheritance>("velocityInheritance")
                                       .Nested<&M::shape>("shape")
                                       .Build();
    return s_type.info;
}

// --- LifetimeInitializer ------------------------------------------------------------------------

void LifetimeInitializer::Serialize(ISerializer& s)
{
    // This overload of Serialize takes no key, so the key must be set just before the call.
    s.Key("lifetime");
    particles::Serialize(s, lifetime);
}

void LifetimeInitializer::DeclareStreams(ParticleStreamContainer&) {}

void LifetimeInitializer::Initialize(ParticleStreamContainer& streams, int index, core::Random& random)
{
    // The draw happens even when min equals max, so narrowing the range does not shift the random
    // sequence for later modules. A range of 1 to 3 with u = 0.25 gives 1.5; a reversed range of 3
    // to 1 gives 2.5.
    const float u = random.NextFloat();
    const float l = lifetime.min + (lifetime.max - lifetime.min) * u;
    // A NaN range must not make a particle that never dies (NaN >= anything is false).
    (*streams.Lifetimes())[index] = l > 0.01f ? l : 0.01f;
    (*streams.Ages())[index] = 0.0f;
}

TypeInfo const& LifetimeInitializer::StaticType() noexcept
{
    using M = LifetimeInitializer;
    static const TypeData s_type =
        ModuleBuilder<M>("LifetimeInitializer", u8"Lifetime").Nested<&M::lifetime>("lifetime").Build();
    return s_type.info;
}

// --- ColorInitializer ---------------------------------------------------------------------------

void ColorInitializer::Serialize(ISerializer& s)
{
    s.Key("color");
    particles::Serialize(s, color);
}

void ColorInitializer::DeclareStreams(ParticleStreamContainer& streams)
{
    streams.EnsureStream(ParticleStreamId::Color, StreamElementType::Float4);
}

void ColorInitializer::Initialize(ParticleStreamContainer& streams, int index, core::Random& random)
{
    (*streams.Colors())[index] = color.Sample(random);
}

TypeInfo const& ColorInitializer::StaticType() noexcept
{
    using M = ColorInitializer;
    static const TypeData s_type = ModuleBuilder<M>("ColorInitializer", u8"Color").Nested<&M::color>("color").Build();
    return s_type.info;
}

// --- SizeInitializer ----------------------------------------------------------------------------

void SizeInitializer::Serialize(ISerializer& s)
{
    s.Key("size");
    particles::Serialize(s, size);
}

void SizeInitializer::DeclareStreams(ParticleStreamContainer& streams)
{
    streams.EnsureStream(ParticleStreamId::Size, StreamElementType::Float2);
}

void SizeInitializer::Initialize(ParticleStreamContainer& streams, int index, core::Random& random)
{
    (*streams.Sizes())[index] = size.Sample(random);
}

TypeInfo const& SizeInitializer::StaticType() noexcept
{
    using M = SizeInitializer;
    static const TypeData s_type = ModuleBuilder<M>("SizeInitializer", u8"Size").Nested<&M::size>("size").Build();
    return s_type.info;
}

// --- RotationInitializer ------------------------------------------------------------------------

void RotationInitializer::Serialize(ISerializer& s)
{
    s.Key("rotation");
    particles::Serialize(s, rotation);
    s.Key("rotationSpeed");
    particles::Serialize(s, rotationSpeed);
}

void RotationInitializer::DeclareStreams(ParticleStreamContainer& streams)
{
    streams.EnsureStream(ParticleStreamId::Rotation, StreamElementType::Float);
    streams.EnsureStream(ParticleStreamId::RotationSpeed, StreamElementType::Float);
}

// Rotation is sampled before rotationSpeed; swapping the two would change the particles a given
// seed produces.
void RotationInitializer::Initialize(ParticleStreamContainer& streams, int index, core::Random& random)
{
    (*streams.Rotations())[index] = rotation.Sample(random);
    (*streams.RotationSpeeds())[index] = rotationSpeed.Sample(random);
}

TypeInfo const& RotationInitializer::StaticType() noexcept
{
    using M = RotationInitializer;
    static const TypeData s_type = ModuleBuilder<M>("RotationInitializer", u8"Rotation")
                                       .Nested<&M::rotation>("rotation")
                                       .Nested<&M::rotationSpeed>("rotationSpeed")
                                       .Build();
    return s_type.info;
}

// --- MeshOrientationInitializer -----------------------------------------------------------------

void MeshOrientationInitializer::Serialize(ISerializer& s)
{
    // Both fields are stored whichever mode is active, and fixedAxis is stored as entered, not
    // normalised, so switching modes or saving again loses nothing.
    core::KeyedScalar(s, "randomAxis", randomAxis);
    SerializeFloat3(s, "fixedAxis", fixedAxis);
}

void MeshOrientationInitializer::DeclareStreams(ParticleStreamContainer& streams)
{
    streams.EnsureStream(ParticleStreamId::Axis, StreamElementType::Float3);
}

void MeshOrientationInitializer::Initialize(ParticleStreamContainer& streams, int index, core::Random& random)
{
    Float3 axis(0.0f, 1.0f, 0.0f);
    if (randomAxis)
    {
        // Equal steps in z cut equal areas from a unit sphere, so a uniform z with a uniform angle
        // spreads axes evenly, without crowding at the poles.
        const float z = random.NextFloat(-1.0f, 1.0f);
        const float phi = random.NextFloat(0.0f, 6.2831855f);
        // The radius of the circle at height z keeps the axis at unit length: z = 0.6 gives r =
        // 0.8, and 0.64 + 0.36 = 1. The clamp stops rounding from passing a tiny negative number
        // to sqrt, which would yield NaN.
        const float r = std::sqrt(std::max(0.0f, 1.0f - z * z));
        axis = Float3(r * std::cos(phi), r * std::sin(phi), z);
    }
    else
    {
        const float s = core::LengthSquared(fixedAxis);
        // The threshold applies to the squared length, so axes of about 0.001 or shorter keep the
        // default. NaN fails the comparison, and isfinite rejects infinite components as well as
        // squares that overflow. An axis of (0, 3, 4) has s = 25 and becomes (0, 0.6, 0.8).
        if (s > 1e-6f && std::isfinite(s))
            axis = fixedAxis / std::sqrt(s);
    }
    (*streams.Axes())[index] = axis;
}

TypeInfo const& MeshOrientationInitializer::StaticType() noexcept
{
    using M = MeshOrientationInitializer;
    static const TypeData s_type = ModuleBuilder<M>("MeshOrientationInitializer", u8"Mesh Orientation")
                                       .Property<&M::randomAxis>("randomAxis")
                                       .Property<&M::fixedAxis>("fixedAxis")
                                       .Build();
    return s_type.info;
}

} // namespace foundation::particles
