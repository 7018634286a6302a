/*
 * Turns emission and flipbook settings into values for one particle, and describes the shape and
 * trail records to the serializer and, for the shape, to reflection. Sample branches on the shape
 * type and leans on two helpers, one bounding the azimuth and one deriving an outward direction.
 * FrameUV maps a life ratio or an age to one cell of a texture grid. Both leave their record
 * unchanged; the only state Sample advances is the caller's random generator, so the number and
 * order of its draws are part of its behaviour.
 */
#include "Foundation/Particles/Shapes.h"

#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Core/Text/String.h"
#include "Foundation/Particles/ValueRegistration.h"

#include <cmath>
#include <mutex>

namespace foundation::particles {

using core::Float3;
using core::Float4;

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr Float3 kUp{0.0f, 1.0f, 0.0f};

// The position's direction from the origin, or +Y within 0.001 of it.
Float3 RadialDirection(Float3 p) noexcept
{
    const float lengthSquared = p.x * p.x + p.y * p.y + p.z * p.z;
    // The limit is 0.001 squared, which spares a square root for the test. Written as a negated
    // comparison, it also sends a NaN length to +Y, and a position at the origin never reaches the
    // division.
    if (!(lengthSquared > 0.000001f))
        return kUp;
    return p / std::sqrt(lengthSquared);
}

// 2 pi x arc with arc kept within 0 to 1; a NaN or infinite arc counts as a full turn, so it cannot
// turn every position into NaN.
float AzimuthRange(float arc) noexcept
{
    // This test has to come first: NaN would pass both comparisons below unchanged. An arc of 0.25
    // gives about 1.571 radians, 2 is cut to a full turn, and -1 becomes 0, which puts all
    // azimuths at angle 0.
    if (!std::isfinite(arc))
        arc = 1.0f;
    if (arc < 0.0f)
        arc = 0.0f;
    if (arc > 1.0f)
        arc = 1.0f;
    return kTwoPi * arc;
}

} // namespace

// Each branch writes both outputs. The arc limits only the shapes that draw an azimuth; Box, Edge
// and Point ignore it.
void EmissionShape::Sample(core::Random& rng, Float3& position, Float3& direction) const noexcept
{
    const float range = AzimuthRange(arc);
    switch (type)
    {
    case EmissionShapeType::Sphere:
    case EmissionShapeType::Hemisphere:
    {
        // For an even draw, equal steps of z cover equal areas of a sphere, so an even z with an
        // even azimuth does not crowd the poles as an even polar angle would.
        const float z = rng.NextFloat(type == EmissionShapeType::Sphere ? -1.0f : 0.0f, 1.0f);
        const float phi = rng.NextFloat(0.0f, range);
        const float planar = 1.0f - z * z;
        // The radius of the horizontal slice at height z: z = 0.6 gives sqrt(0.64) = 0.8. The
        // clamp keeps a rounding error near the poles from turning into the root of a negative
        // number.
        const float s = std::sqrt(planar > 0.0f ? planar : 0.0f);
        direction = Float3(s * std::cos(phi), s * std::sin(phi), z);
        // Volume grows with the cube of the radius, so the cube root spreads positions evenly
        // through the ball: a draw of 0.125 lands at half the radius. The shell case skips this
        // draw, which shifts what later callers get from the same generator.
        const float r = emitFromShell ? radius : radius * std::pow(rng.NextFloat(), 0.33333334f);
        position = direction * r;
        return;
    }
    case EmissionShapeType::Box:
    {
        // Each draw gets its own statement because C++ leaves the evaluation order of function
        // arguments open; drawing inside the Float3 call could swap the axes between compilers for
        // the same seed.
        const float x = rng.NextFloat(-extents.x, extents.x);
        const float y = rng.NextFloat(-extents.y, extents.y);
        const float z = rng.NextFloat(-extents.z, extents.z);
        position = Float3(x, y, z);
        direction = RadialDirection(position);
        return;
    }
    case EmissionShapeType::Cone:
    {
        const float phi = rng.NextFloat(0.0f, range);
        // Area grows with the square of the radius, so the square root keeps the disc evenly
        // filled: a draw of 0.25 lands at half the radius.
        const float r = radius * std::sqrt(rng.NextFloat());
        const float c = std::cos(phi);
        const float s = std::sin(phi);
        position = Float3(r * c, 0.0f, r * s);
        const float sinAngle = std::sin(angle);
        // The tilt reuses the position's azimuth, so particles lean outward on their own side of
        // the axis. Angle 0 gives +Y throughout; with the default of about 0.785 at azimuth 0 the
        // direction is about (0.707, 0.707, 0).
        const Float3 tilted(c * sinAngle, std::cos(angle), s * sinAngle);
        const float length = std::sqrt(tilted.x * tilted.x + tilted.y * tilted.y + tilted.z * tilted.z);
        // Dividing removes rounding drift from the unit length. A non-finite angle makes the
        // length NaN, the comparison fails and +Y is used.
        direction = length > 0.0f ? tilted / length : kUp;
        return;
    }
    case EmissionShapeType::Ring:
    {
        const float phi = rng.NextFloat(0.0f, range);
        position = Float3(radius * std::cos(phi), 0.0f, radius * std::sin(phi));
        // A radius of 0 puts the point at the origin, where the helper supplies +Y.
        direction = RadialDirection(position);
        return;
    }
    case EmissionShapeType::Circle:
    {
        const float phi = rng.NextFloat(0.0f, range);
        const float r = emitFromShell ? radius : radius * std::sqrt(rng.NextFloat());
        position = Float3(r * std::cos(phi), 0.0f, r * std::sin(phi));
        direction = RadialDirection(position);
        return;
    }
    case EmissionShapeType::Edge:
        position = Float3(rng.NextFloat(-radius, radius), 0.0f, 0.0f);
        direction = kUp;
        return;
    case EmissionShapeType::Point:
    // Serialize casts the stored byte to the enum without a range check, so an unknown type can
    // arrive here and is handled as a point.
    default:
        position = Float3(0.0f, 0.0f, 0.0f);
        direction = kUp;
        return;
    }
}

EmissionShape EmissionShape::Point() noexcept { return EmissionShape(); }

// Like the other builders, it starts from the default record, so the arc stays a full turn unless
// the caller changes it afterwards.
EmissionShape EmissionShape::Sphere(float radius, bool shell) noexcept
{
    EmissionShape shape;
    shape.type = EmissionShapeType::Sphere;
    shape.radius = radius;
    shape.emitFromShell = shell;
    return shape;
}

EmissionShape EmissionShape::Box(Float3 extents) noexcept
{
    EmissionShape shape;
    shape.type = EmissionShapeType::Box;
    shape.extents = extents;
    return shape;
}

EmissionShape EmissionShape::Cone(float radius, float angle) noexcept
{
    EmissionShape shape;
    shape.type = EmissionShapeType::Cone;
    shape.radius = radius;
    shape.angle = angle;
    return shape;
}

EmissionShape EmissionShape::Circle(float radius, bool shell) noexcept
{
    EmissionShape shape;
    shape.type = EmissionShapeType::Circle;
    shape.radius = radius;
    shape.emitFromShell = shell;
    return shape;
}

EmissionShape EmissionShape::Ring(float radius) noexcept
{
    EmissionShape shape;
    shape.type = EmissionShapeType::Ring;
    shape.radius = radius;
    return shape;
}

EmissionShape EmissionShape::Edge(float halfLength) noexcept
{
    EmissionShape shape;
    shape.type = EmissionShapeType::Edge;
    // Sample reads radius as the half length of an edge, so Edge(2) spans -2 to +2 on X.
    shape.radius = halfLength;
    return shape;
}

void Serialize(core::ISerializer& s, const char* name, EmissionShape& shape)
{
    s.Key(name);
    // The enum travels as a byte in a local and is copied back afterwards, so that a value read by
    // the serializer reaches the shape.
    uint8_t type = static_cast<uint8_t>(shape.type);
    core::KeyedScalar(s, "type", type);
    shape.type = static_cast<EmissionShapeType>(type);
    core::KeyedScalar(s, "radius", shape.radius);
    s.Key("extents");
    s.BeginObject();
    core::KeyedScalar(s, "x", shape.extents.x);
    core::KeyedScalar(s, "y", shape.extents.y);
    core::KeyedScalar(s, "z", shape.extents.z);
    s.EndObject();
    core::KeyedScalar(s, "angle", shape.angle);
    core::KeyedScalar(s, "arc", shape.arc);
    // The stored key is "shell", while reflection calls the same field "emitFromShell"; the two
    // names are not interchangeable.
    core::KeyedScalar(s, "shell", shape.emitFromShell);
}

// The keys land directly in whatever object is current, so two trails in one object would repeat
// them. The key strings are the stored format: renaming one stops existing data from matching.
void Serialize(core::ISerializer& s, TrailSettings& trail)
{
    core::KeyedScalar(s, "enabled", trail.enabled);
    core::KeyedScalar(s, "maxPoints", trail.maxPoints);
    core::KeyedScalar(s, "recordInterval", trail.recordInterval);
    core::KeyedScalar(s, "lifetime", trail.lifetime);
    core::KeyedScalar(s, "widthStart", trail.widthStart);
    core::KeyedScalar(s, "widthEnd", trail.widthEnd);
    core::KeyedScalar(s, "minVertexDistance", trail.minVertexDistance);
    core::KeyedScalar(s, "useParticleColor", trail.useParticleColor);
    s.Key("trailColor");
    s.BeginObject();
    core::KeyedScalar(s, "x", trail.trailColor.x);
    core::KeyedScalar(s, "y", trail.trailColor.y);
    core::KeyedScalar(s, "z", trail.trailColor.z);
    core::KeyedScalar(s, "w", trail.trailColor.w);
    s.EndObject();
}

// Example with 4 columns, 2 rows, start frame 0 and life ratio 0.6: 0.6 x 8 = 4.8, truncated to
// frame 4, which is column 0 of row 1, so the result is (0, 0.5, 0.25, 0.5). The enabled flag is
// not consulted here.
Float4 FlipbookSettings::FrameUV(float lifeRatio, float age) const noexcept
{
    constexpr int32_t kMaxCellsPerSide = 4096;
    // Outside this range the steps below would scale by negative sizes, take a modulo by zero or
    // by a negative count, or overflow the cell count.
    if (columns < 1 || rows < 1 || columns > kMaxCellsPerSide || rows > kMaxCellsPerSide)
        return Float4(0.0f, 0.0f, 1.0f, 1.0f);
    // At most 4096 x 4096 = 16777216, which a float still holds exactly, so the conversion below
    // loses nothing.
    const int64_t cells = int64_t(columns) * int64_t(rows);
    const float f = overLifetime ? lifeRatio * float(cells) : age * fps;
    int64_t frame = 0;
    if (std::isfinite(f))
    {
        // (trunc(f) + startFrame) mod cells, with trunc(f) reduced first so no float beyond the
        // 64-bit range is ever converted (fmod of integral values is exact).
        const int64_t reduced = int64_t(std::fmod(std::trunc(double(f)), double(cells)));
        const int64_t shifted = reduced + int64_t(startFrame);
        // The C++ remainder takes the sign of the dividend, so a negative start frame needs the
        // second step: with 8 cells, 1 + (-3) = -2 leaves -2, and adding 8 gives frame 6.
        frame = ((shifted % cells) + cells) % cells;
    }
    const int64_t column = frame % columns;
    const int64_t row = frame / columns;
    return Float4(float(column) / float(columns), float(row) / float(rows), 1.0f / float(columns),
                  1.0f / float(rows));
}

void RttiRegisterEnum_EmissionShapeType()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        core::EnumBuilder<EmissionShapeType>("EmissionShapeType", kParticleReflectionNs)
            .Value("Point", EmissionShapeType::Point)
            .Value("Sphere", EmissionShapeType::Sphere)
            .Value("Hemisphere", EmissionShapeType::Hemisphere)
            .Value("Box", EmissionShapeType::Box)
            .Value("Cone", EmissionShapeType::Cone)
            .Value("Ring", EmissionShapeType::Ring)
            .Value("Circle", EmissionShapeType::Circle)
            .Value("Edge", EmissionShapeType::Edge)
            .Build();
        RegisterParticleValueType<EmissionShapeType>();
    });
}

void RttiRegisterValue_EmissionShape()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        // The enum has to be known before a property of that type is described. It uses its own
        // once flag, so calling it inside this one cannot deadlock, even if it has already run.
        RttiRegisterEnum_EmissionShapeType();
        using S = EmissionShape;
        // Static storage keeps the record alive after the lambda returns; a plain local would be
        // destroyed there.
        static const core::TypeData s_type = core::TypeBuilder<S>("EmissionShape", kParticleReflectionNs)
                                                 .Property<&S::type>("type")
                                                 .PropAttribute("displayName", core::String(u8"Shape"))
                                                 .Property<&S::radius>("radius")
                                                 .Property<&S::extents>("extents")
                                                 .Property<&S::angle>("angle")
                                                 .Property<&S::arc>("arc")
                                                 .Property<&S::emitFromShell>("emitFromShell")
                                                 .BuildInPlace();
        (void)s_type;
        RegisterParticleValueType<S>();
    });
}

} // namespace foundation::particles
