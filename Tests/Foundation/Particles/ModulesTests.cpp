/*
 * Checks the modules that fill in a new particle's streams, calling them directly without a
 * particle system. A test usually lets the module declare the streams it needs, calls Initialize
 * for a slot with a seeded random generator, and reads the slot back. Draws are counted as well as
 * values, because modules share one generator and an extra draw in one would change the results of
 * those after it. Saving is checked with a serializer that records keys and kinds and with a round
 * trip through XML. The final test covers the reflection records.
 */
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Particles/Modules.h"
#include "Foundation/Xml/Document.h"
#include "Foundation/Xml/XmlSerializer.h"

#include "Support/ReflectionCall.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace foundation;
using core::Float2;
using core::Float3;
using core::Float4;
using core::Random;
using core::ScalarKind;
using particles::ParticleStreamContainer;

namespace {

constexpr uint64_t kModuleStream = 0xda3e39cb94b95bdbull;

// Writes what a module's Serialize produces as "key:kind" entries, "{" and "}" for objects.
class KeyRecordingSerializer final : public core::ISerializer
{
public:
    std::vector<std::string> entries;

    core::SerializeMode Mode() const override { return core::SerializeMode::Write; }
    uint32_t Version() const override { return 0; }
    uint32_t Version(uint64_t) const override { return 0; }
    void PushVersionScope(const core::SerializedDataVersion*, uint64_t) override {}
    void PopVersionScope() override {}
    void Key(const char* key) override { m_key = key; }
    void BeginObject() override { entries.push_back(TakeKey() + "{"); }
    void EndObject() override { entries.push_back("}"); }
    void BeginArray(uint32_t&) override { entries.push_back(TakeKey() + "["); }
    void EndArray() override { entries.push_back("]"); }
    // The value behind the pointer is never read, so an entry depends on key and kind alone. Kinds
    // other than F32 and Bool are written as u8.
    void Scalar(void*, ScalarKind kind) override
    {
        entries.push_back(TakeKey() + (kind == ScalarKind::F32 ? ":f32" : kind == ScalarKind::Bool ? ":bool" : ":u8"));
    }
    void Text(core::String&) override { entries.push_back(TakeKey() + ":text"); }
    void Blob(void*, uint64_t) override { entries.push_back(TakeKey() + ":blob"); }
    void GuidValue(core::Guid&) override { entries.push_back(TakeKey() + ":guid"); }

private:
    // Hands out the pending key and clears it, so a name set by Key labels one entry and cannot
    // leak into a following entry that has none.
    std::string TakeKey()
    {
        std::string key = m_key;
        m_key.clear();
        return key;
    }
    std::string m_key;
};

// Puts a space after each entry, the last included, so the expected strings end in a space. The
// parameter is the base class, and Serialize dispatches to the concrete module.
std::string ModuleKeys(particles::ParticleInitializer& module)
{
    KeyRecordingSerializer s;
    module.Serialize(s);
    std::string out;
    for (const std::string& e : s.entries)
        out += e + " ";
    return out;
}

// A module's Serialize writes just its own fields, so the caller opens and closes the enclosing
// object. ReadModuleXml opens the matching one before it reads.
template <typename M>
std::string WriteModuleXml(M& module)
{
    xml::XmlSerializer writer(core::DefaultAllocator());
    writer.BeginObject();
    module.Serialize(writer);
    writer.EndObject();
    EXPECT_TRUE(writer.IsOk());
    xml::XmlString out;
    writer.GetOutput(out);
    return std::string(reinterpret_cast<const char*>(out.GetView().Data()), out.GetView().Size());
}

// Runs the same Serialize in the reading direction. A failed parse returns from this helper alone
// and leaves the module as it was passed in, so the caller goes on and compares values that were
// never read.
template <typename M>
void ReadModuleXml(const std::string& text, M& module)
{
    xml::XmlDocument document;
    ASSERT_EQ(document.Parse(xml::XmlStringView(reinterpret_cast<const char8_t*>(text.data()), text.size())),
              xml::XmlStatus::Ok);
    xml::XmlSerializer reader(document);
    reader.BeginObject();
    module.Serialize(reader);
    reader.EndObject();
    EXPECT_TRUE(reader.IsOk()) << text;
}

// Streams of capacity 8 with every initializer's streams declared by the module itself.
template <typename M>
ParticleStreamContainer ModuleStreams(M& module)
{
    ParticleStreamContainer streams(8);
    module.DeclareStreams(streams);
    return streams;
}

// Steps a copy of the earlier generator until its state meets the later one and returns the number
// of steps: after three draws the states match at n = 3. Counts up to 15 can be found; beyond that
// the result is ~0, which no expected count equals. `before` is taken by value, so the caller's
// snapshot stays as it was.
uint64_t ModuleDrawsBetween(Random before, const Random& after)
{
    for (uint64_t n = 0; n < 16; ++n)
    {
        if (before.State() == after.State())
            return n;
        before.NextU32();
    }
    return ~0ull;
}

} // namespace

// The velocity is a sum: base, plus shape direction times its speed, plus emitter velocity times
// the inheritance, plus a random part. The test switches these on one after another on the same
// module, so each expected value builds on the one before.
TEST(ParticleInitializers, VelocityStartsAtBaseWithShapeSpeedAndAlwaysDrawsThree)
{
    particles::VelocityInitializer velocity;
    ParticleStreamContainer streams = ModuleStreams(velocity);
    ASSERT_NE(streams.Velocities(), nullptr);
    ASSERT_NE(streams.StartVelocities(), nullptr);

    Random rng(7, kModuleStream);
    const Random before = rng;
    velocity.Initialize(streams, 0, rng);
    EXPECT_EQ((*streams.Velocities())[0], Float3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ((*streams.StartVelocities())[0], Float3(0.0f, 1.0f, 0.0f));
    // Zero randomness still takes its three draws (the point shape takes none), so adding
    // randomness later never shifts the draws of the modules after it.
    EXPECT_EQ(ModuleDrawsBetween(before, rng), 3u);

    // The point shape's direction is up: (0, 1, 0) + 2 * (0, 1, 0) = (0, 3, 0).
    velocity.shapeDirectionSpeed = 2.0f;
    velocity.Initialize(streams, 1, rng);
    EXPECT_EQ((*streams.Velocities())[1], Float3(0.0f, 3.0f, 0.0f));

    velocity.velocityInheritance = 0.5f;
    // Half of the emitter's velocity (4, 0, 0) adds 2 to x. The emitter position of 100 must not
    // show up in a velocity.
    velocity.SetEmitterState(Float3(100.0f, 0.0f, 0.0f), Float3(4.0f, 0.0f, 0.0f));
    velocity.Initialize(streams, 2, rng);
    EXPECT_EQ((*streams.Velocities())[2], Float3(2.0f, 3.0f, 0.0f));

    velocity.randomness = Float3(1.0f, 2.0f, 3.0f);
    for (int i = 3; i < 8; ++i)
    {
        velocity.Initialize(streams, i, rng);
        // Taking away the known part (2, 3, 0) leaves the random part, which may go either way by
        // up to the randomness of its axis.
        const Float3 v = (*streams.Velocities())[i] - Float3(2.0f, 3.0f, 0.0f);
        EXPECT_LE(std::fabs(v.x), 1.0f);
        EXPECT_LE(std::fabs(v.y), 2.0f);
        EXPECT_LE(std::fabs(v.z), 3.0f);
    }
}

TEST(ParticleInitializers, LifetimeColorSizeRotationWriteTheirRanges)
{
    particles::LifetimeInitializer lifetime;
    lifetime.lifetime = {0.0f, 0.0f};
    // Lifetimes and ages belong to the container from the start, which is why the lifetime module
    // is used below without declaring anything.
    ParticleStreamContainer streams(8);
    particles::ColorInitializer color;
    particles::SizeInitializer size;
    particles::RotationInitializer rotation;
    color.DeclareStreams(streams);
    size.DeclareStreams(streams);
    rotation.DeclareStreams(streams);
    ASSERT_NE(streams.Colors(), nullptr);
    ASSERT_NE(streams.Sizes(), nullptr);
    ASSERT_NE(streams.Rotations(), nullptr);
    ASSERT_NE(streams.RotationSpeeds(), nullptr);

    Random rng(11, kModuleStream);
    (*streams.Ages())[0] = 5.0f;
    // The age of 5 stands for what a former particle left in the slot; Initialize has to set it
    // back to 0, or the new particle would start old. A lifetime of 0 is raised to 0.01, and the
    // draw is taken even though the range is a single value.
    Random before = rng;
    lifetime.Initialize(streams, 0, rng);
    EXPECT_EQ((*streams.Lifetimes())[0], 0.01f);
    EXPECT_EQ((*streams.Ages())[0], 0.0f);
    EXPECT_EQ(ModuleDrawsBetween(before, rng), 1u);

    // Colours lie on the segment between the two ends: (1 - u, 0, u, 1), never off that line.
    color.color = {Float4(1.0f, 0.0f, 0.0f, 1.0f), Float4(0.0f, 0.0f, 1.0f, 1.0f)};
    // One random u serves the four channels. With u = 0.25 the color is (0.75, 0, 0.25, 1), so x +
    // z stays 1; a separate draw per channel would break that sum.
    for (int i = 0; i < 8; ++i)
    {
        color.Initialize(streams, i, rng);
        const Float4 c = (*streams.Colors())[i];
        EXPECT_NEAR(c.x + c.z, 1.0f, 1e-6f);
        EXPECT_EQ(c.y, 0.0f);
        EXPECT_EQ(c.w, 1.0f);
    }

    size.Initialize(streams, 0, rng);
    EXPECT_EQ((*streams.Sizes())[0], Float2(0.1f, 0.1f));

    before = rng;
    // Angle and speed take one draw each, even though both ranges are single values here.
    rotation.rotation = {1.0f, 1.0f};
    rotation.rotationSpeed = {-3.0f, -3.0f};
    rotation.Initialize(streams, 0, rng);
    EXPECT_EQ((*streams.Rotations())[0], 1.0f);
    EXPECT_EQ((*streams.RotationSpeeds())[0], -3.0f);
    EXPECT_EQ(ModuleDrawsBetween(before, rng), 2u);
}

TEST(ParticleInitializers, PositionOffsetsByTheEmitterUnlessLocal)
{
    particles::PositionInitializer position;
    ParticleStreamContainer streams = ModuleStreams(position);
    Random rng(3, kModuleStream);
    // The emitter velocity (9, 9, 9) does not enter the position. Just (10, 0, 0) is added, and
    // that too is left out once `localSpace` is set.
    position.SetEmitterState(Float3(10.0f, 0.0f, 0.0f), Float3(9.0f, 9.0f, 9.0f));
    EXPECT_EQ(position.emitterPosition, Float3(10.0f, 0.0f, 0.0f));
    position.Initialize(streams, 0, rng);
    EXPECT_EQ((*streams.Positions())[0], Float3(10.0f, 0.0f, 0.0f));
    position.localSpace = true;
    position.Initialize(streams, 1, rng);
    EXPECT_EQ((*streams.Positions())[1], Float3(0.0f, 0.0f, 0.0f));

    position.shape = particles::EmissionShape::Box(Float3(1.0f, 1.0f, 1.0f));
    position.localSpace = false;
    position.Initialize(streams, 2, rng);
    const Float3 p = (*streams.Positions())[2];
    EXPECT_LE(std::fabs(p.x - 10.0f), 1.0f);
    EXPECT_LE(std::fabs(p.y), 1.0f);
}

// A random axis is a unit vector made from two draws, while a fixed one takes none. Turning
// `randomAxis` off therefore shifts the draws of modules that run later.
TEST(ParticleInitializers, MeshOrientationAxes)
{
    particles::MeshOrientationInitializer orientation;
    ParticleStreamContainer streams = ModuleStreams(orientation);
    ASSERT_NE(streams.Axes(), nullptr);
    Random rng(5, kModuleStream);

    Random before = rng;
    orientation.Initialize(streams, 0, rng);
    EXPECT_NEAR(core::Length((*streams.Axes())[0]), 1.0f, 1e-5f);
    EXPECT_EQ(ModuleDrawsBetween(before, rng), 2u);

    orientation.randomAxis = false;
    // The fixed axis is brought to length 1: (-3, 0, 4) has length 5 and gives (-0.6, 0, 0.8).
    // Zero, NaN and infinite vectors fall back to (0, 1, 0), since dividing them by their length
    // would give NaN.
    const struct
    {
        Float3 fixed;
        Float3 expected;
    } cases[] = {
        {Float3(0.0f, 0.0f, 0.0f), Float3(0.0f, 1.0f, 0.0f)},
        {Float3(0.0f, 0.0f, 2.0f), Float3(0.0f, 0.0f, 1.0f)},
        {Float3(0.0f, 0.0005f, 0.0f), Float3(0.0f, 1.0f, 0.0f)},
        {Float3(NAN, 0.0f, 0.0f), Float3(0.0f, 1.0f, 0.0f)},
        {Float3(INFINITY, 0.0f, 0.0f), Float3(0.0f, 1.0f, 0.0f)},
        {Float3(-3.0f, 0.0f, 4.0f), Float3(-0.6f, 0.0f, 0.8f)},
    };
    for (const auto& c : cases)
    {
        orientation.fixedAxis = c.fixed;
        before = rng;
        orientation.Initialize(streams, 1, rng);
        const Float3 axis = (*streams.Axes())[1];
        EXPECT_NEAR(axis.x, c.expected.x, 1e-6f);
        EXPECT_NEAR(axis.y, c.expected.y, 1e-6f);
        EXPECT_NEAR(axis.z, c.expected.z, 1e-6f);
        EXPECT_EQ(ModuleDrawsBetween(before, rng), 0u);
    }
}

// Both modules write the same slot, so the last one stands. The first still costs its draw,
// although its color is overwritten.
TEST(ParticleInitializers, TheLaterOfTwoAlikeWinsAndBothDraw)
{
    auto red = core::MakeRef<particles::ColorInitializer>(core::DefaultAllocator());
    auto blue = core::MakeRef<particles::ColorInitializer>(core::DefaultAllocator());
    red->color = {Float4(1.0f, 0.0f, 0.0f, 1.0f), Float4(1.0f, 0.0f, 0.0f, 1.0f)};
    blue->color = {Float4(0.0f, 0.0f, 1.0f, 1.0f), Float4(0.0f, 0.0f, 1.0f, 1.0f)};
    ParticleStreamContainer streams = ModuleStreams(*red);
    Random rng(9, kModuleStream);
    const Random before = rng;
    red->Initialize(streams, 0, rng);
    blue->Initialize(streams, 0, rng);
    EXPECT_EQ((*streams.Colors())[0], Float4(0.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_EQ(ModuleDrawsBetween(before, rng), 2u);
}

TEST(ParticleInitializers, DeclareStreamsIsIdempotentAndDeclaresOnlyItsOwn)
{
    ParticleStreamContainer streams(4);
    particles::PositionInitializer position;
    particles::LifetimeInitializer lifetime;
    position.DeclareStreams(streams);
    lifetime.DeclareStreams(streams);
    // Neither module asks for more than the position, age and lifetime streams, so the ids outside
    // 0, 5 and 6 must have none.
    for (int id = 1; id < 10; ++id)
        if (id != 5 && id != 6)
        {
            EXPECT_EQ(streams.GetStream(particles::ParticleStreamId(id)), nullptr) << id;
        }

    particles::VelocityInitializer velocity;
    velocity.DeclareStreams(streams);
    particles::CPUStream<Float3>* first = streams.Velocities();
    (*first)[0] = Float3(1.0f, 2.0f, 3.0f);
    // A second declaration has to find the existing stream. Making a new one would lose the values
    // already written and break pointers such as `first`.
    velocity.DeclareStreams(streams);
    EXPECT_EQ(streams.Velocities(), first);
    EXPECT_EQ((*streams.Velocities())[0], Float3(1.0f, 2.0f, 3.0f));
}

// These strings pin the saved layout: a renamed, reordered or retyped field changes them, and data
// saved before may then no longer read back.
TEST(ParticleInitializers, SerializeKeysInOrder)
{
    particles::PositionInitializer position;
    particles::VelocityInitializer velocity;
    particles::LifetimeInitializer lifetime;
    particles::ColorInitializer color;
    particles::SizeInitializer size;
    particles::RotationInitializer rotation;
    particles::MeshOrientationInitializer orientation;
    // The shape's fields are written straight into the module's object, without one of their own;
    // just `extents` opens a nested object.
    const std::string shape = "type:u8 radius:f32 extents{ x:f32 y:f32 z:f32 } angle:f32 arc:f32 shell:bool ";
    const std::string xyz = "x:f32 y:f32 z:f32 } ";
    EXPECT_EQ(ModuleKeys(position), shape + "localSpace:bool ");
    EXPECT_EQ(ModuleKeys(velocity), "baseVelocity{ " + xyz + "randomness{ " + xyz +
                                    "shapeDirectionSpeed:f32 velocityInheritance:f32 " + shape);
    EXPECT_EQ(ModuleKeys(lifetime), "min:f32 max:f32 ");
    EXPECT_EQ(ModuleKeys(color), "min{ x:f32 y:f32 z:f32 w:f32 } max{ x:f32 y:f32 z:f32 w:f32 } ");
    EXPECT_EQ(ModuleKeys(size), "min{ x:f32 y:f32 } max{ x:f32 y:f32 } ");
    // The two ranges repeat the same keys, so they can be told apart by order alone.
    EXPECT_EQ(ModuleKeys(rotation), "min:f32 max:f32 min:f32 max:f32 ");
    EXPECT_EQ(ModuleKeys(orientation), "randomAxis:bool fixedAxis{ " + xyz);
}

// Modules are read back into freshly constructed ones, so a field that was not saved or not read
// would show its default.
TEST(ParticleInitializers, XmlRoundTripKeepsEveryField)
{
    particles::VelocityInitializer velocity;
    velocity.baseVelocity = Float3(1.0f, 2.0f, 3.0f);
    velocity.randomness = Float3(0.5f, 0.25f, 0.125f);
    velocity.shapeDirectionSpeed = 4.0f;
    velocity.velocityInheritance = 0.75f;
    velocity.shape = particles::EmissionShape::Cone(2.0f, 0.3f);
    particles::VelocityInitializer velocityBack;
    ReadModuleXml(WriteModuleXml(velocity), velocityBack);
    EXPECT_EQ(velocityBack.baseVelocity, velocity.baseVelocity);
    EXPECT_EQ(velocityBack.randomness, velocity.randomness);
    EXPECT_EQ(velocityBack.shapeDirectionSpeed, 4.0f);
    EXPECT_EQ(velocityBack.velocityInheritance, 0.75f);
    EXPECT_EQ(velocityBack.shape.type, particles::EmissionShapeType::Cone);
    EXPECT_EQ(velocityBack.shape.radius, 2.0f);

    // Both ranges use "min" and "max" and still come back apart.
    particles::RotationInitializer rotation;
    rotation.rotation = {0.5f, 1.5f};
    rotation.rotationSpeed = {-7.0f, 8.0f};
    particles::RotationInitializer rotationBack;
    ReadModuleXml(WriteModuleXml(rotation), rotationBack);
    EXPECT_EQ(rotationBack.rotation.min, 0.5f);
    EXPECT_EQ(rotationBack.rotation.max, 1.5f);
    EXPECT_EQ(rotationBack.rotationSpeed.min, -7.0f);
    EXPECT_EQ(rotationBack.rotationSpeed.max, 8.0f);

    particles::PositionInitializer position;
    position.shape = particles::EmissionShape::Sphere(3.0f, true);
    position.localSpace = true;
    particles::PositionInitializer positionBack;
    ReadModuleXml(WriteModuleXml(position), positionBack);
    EXPECT_EQ(positionBack.shape.type, particles::EmissionShapeType::Sphere);
    EXPECT_TRUE(positionBack.shape.emitFromShell);
    EXPECT_TRUE(positionBack.localSpace);

    particles::MeshOrientationInitializer orientation;
    orientation.randomAxis = false;
    // The axis is stored with its given length of 2; scaling to length 1 happens in Initialize and
    // not when saving.
    orientation.fixedAxis = Float3(0.0f, 0.0f, 2.0f);
    particles::MeshOrientationInitializer orientationBack;
    ReadModuleXml(WriteModuleXml(orientation), orientationBack);
    EXPECT_FALSE(orientationBack.randomAxis);
    EXPECT_EQ(orientationBack.fixedAxis, Float3(0.0f, 0.0f, 2.0f));

    particles::ColorInitializer color;
    // Values such as 0.1 have no exact binary form, yet the comparison is exact, so the text has
    // to carry enough digits to restore the same float.
    color.color = {Float4(0.1f, 0.2f, 0.3f, 0.4f), Float4(0.5f, 0.6f, 0.7f, 0.8f)};
    particles::ColorInitializer colorBack;
    ReadModuleXml(WriteModuleXml(color), colorBack);
    EXPECT_EQ(colorBack.color.min, color.color.min);
    EXPECT_EQ(colorBack.color.max, color.color.max);
}

TEST(ParticleInitializers, ReflectionRecords)
{
    const core::TypeInfo& initializer = particles::ParticleInitializer::StaticType();
    EXPECT_STREQ(initializer.name, "ParticleInitializer");
    EXPECT_STREQ(initializer.ns, "rtti::particles");
    EXPECT_EQ(initializer.base, &core::ISerializable::StaticType());
    EXPECT_STREQ(particles::ParticleBehavior::StaticType().name, "ParticleBehavior");
    EXPECT_EQ(particles::ParticleBehavior::StaticType().base, &core::ISerializable::StaticType());

    const struct
    {
        const core::TypeInfo* type;
        const char* name;
        const char* displayName;
        std::vector<std::string> properties; // "name" or "name/nested"
    } cases[] = {
        {&particles::PositionInitializer::StaticType(), "PositionInitializer", "Position",
         {"shape/nested", "localSpace"}},
        {&particles::VelocityInitializer::StaticType(), "VelocityInitializer", "Velocity",
         {"baseVelocity", "randomness", "shapeDirectionSpeed", "velocityInheritance", "shape/nested"}},
        {&particles::LifetimeInitializer::StaticType(), "LifetimeInitializer", "Lifetime", {"lifetime/nested"}},
        {&particles::ColorInitializer::StaticType(), "ColorInitializer", "Color", {"color/nested"}},
        {&particles::SizeInitializer::StaticType(), "SizeInitializer", "Size", {"size/nested"}},
        {&particles::RotationInitializer::StaticType(), "RotationInitializer", "Rotation",
         {"rotation/nested", "rotationSpeed/nested"}},
        {&particles::MeshOrientationInitializer::StaticType(), "MeshOrientationInitializer", "Mesh Orientation",
         {"randomAxis", "fixedAxis"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.type->name, c.name);
        EXPECT_STREQ(c.type->ns, "rtti::particles");
        // The id is computed from namespace and name, so renaming a type changes its id.
        EXPECT_EQ(c.type->id, core::ComputeTypeId("rtti::particles", c.name));
        EXPECT_EQ(c.type->base, &initializer);
        // Has to stop the test on failure, because attributes[0] is read next. The type check
        // further down guards the cast of the untyped Data() pointer in the same way.
        ASSERT_EQ(c.type->attributeCount, 1u);
        EXPECT_STREQ(c.type->attributes[0].name, "displayName");
        const core::Variant& display = c.type->attributes[0].value;
        ASSERT_TRUE(display.Is<core::String>());
        const core::String& text = *static_cast<const core::String*>(display.Data());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.GetView().Data()), text.GetView().Size()),
                  c.displayName);
        std::vector<std::string> got;
        for (uint32_t i = 0; i < c.type->propertyCount; ++i)
        {
            const core::PropertyInfo& p = c.type->properties[i];
            got.push_back(std::string(p.name) + (uint32_t(p.flags) == 2u ? "/nested" : ""));
            if (uint32_t(p.flags) == 2u)
                EXPECT_NE(p.type->propertyCount, 0u) << p.name << ": the record reaches the value's own fields";
            else
                EXPECT_EQ(uint32_t(p.flags), 0u);
        }
        EXPECT_EQ(got, c.properties);
    }

    // Plain properties copy a value of their own type and refuse any other.
    particles::VelocityInitializer velocity;
    const core::Instance object(&velocity, &particles::VelocityInitializer::StaticType());
    const core::PropertyInfo& speed = test::PropertyNamed(particles::VelocityInitializer::StaticType(), "shapeDirectionSpeed");
    EXPECT_EQ(speed.set(object, core::Variant::From(2.5f)).Code(), core::ErrorCode::Ok);
    EXPECT_EQ(velocity.shapeDirectionSpeed, 2.5f);
    // An int32_t is not converted to float: the call fails and 2.5 stays. Enumeration properties
    // are more lenient and take integers and doubles.
    EXPECT_EQ(speed.set(object, core::Variant::From(int32_t(3))).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(velocity.shapeDirectionSpeed, 2.5f);
    const core::PropertyInfo& base = test::PropertyNamed(particles::VelocityInitializer::StaticType(), "baseVelocity");
    EXPECT_EQ(base.set(object, core::Variant::From(Float3(4.0f, 5.0f, 6.0f))).Code(), core::ErrorCode::Ok);
    EXPECT_EQ(velocity.baseVelocity, Float3(4.0f, 5.0f, 6.0f));
    EXPECT_EQ(velocity.GetType(), &particles::VelocityInitializer::StaticType());
    EXPECT_EQ(velocity.Support(), 2u);
}
