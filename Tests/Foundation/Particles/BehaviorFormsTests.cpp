/*
 * Checks the stored and reflected forms of the particle behaviors: which keys they serialize,
 * whether XML and binary copies read back equal, and what their type records list. One table of
 * factories supplies a default or a changed instance of each behavior to these tests. Key order is
 * captured by a serializer that records calls in place of values, while the round trips go through
 * the real serializers and compare whole documents. The last test edits the collision shape lists
 * through reflection, working on the same counts and slots as the object itself.
 */
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Particles/Behaviors.h"
#include "Foundation/Xml/Document.h"
#include "Foundation/Xml/XmlSerializer.h"

#include "Support/ReflectionCall.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace foundation;
using core::Float2;
using core::Float3;
using core::Float4;
using core::Instance;
using core::ScalarKind;
using core::Variant;
using particles::ParticleBehavior;

namespace {

// What a Serialize produces, as "key:kind" entries, "{" and "}" for objects; a key superseded by
// the next one (a flat record's holder key) shows as "key~".
class BehaviorKeyRecorder final : public core::ISerializer
{
public:
    // Grows in call order with a space after each entry, so two recordings compare as plain
    // strings.
    std::string text;

    // Write mode sends Serialize down its writing path. The recorder ignores the values passed to
    // it and stores nothing back into them.
    core::SerializeMode Mode() const override { return core::SerializeMode::Write; }
    uint32_t Version() const override { return 0; }
    uint32_t Version(uint64_t) const override { return 0; }
    void PushVersionScope(const core::SerializedDataVersion*, uint64_t) override {}
    void PopVersionScope() override {}
    // A key waits in m_key until a value, object or array takes it. If another key arrives first,
    // the waiting one is written with a tilde: Key("curve"), Key("keyCount") and an I32 scalar
    // give "curve~ keyCount:i32 ".
    void Key(const char* key) override
    {
        if (!m_key.empty())
            text += m_key + "~ ";
        m_key = key;
    }
    void BeginObject() override { text += TakeKey() + "{ "; }
    void EndObject() override { text += "} "; }
    // The element count is left as the caller passed it; just the key and the opening bracket are
    // recorded.
    void BeginArray(uint32_t&) override { text += TakeKey() + "[ "; }
    void EndArray() override { text += "] "; }
    void Scalar(void*, ScalarKind kind) override
    {
        // Kinds other than F32 and I32 collapse to ":other", which is enough to make a field that
        // leaves these two types differ from its expectation.
        text += TakeKey() + (kind == ScalarKind::F32 ? ":f32 " : kind == ScalarKind::I32 ? ":i32 " : ":other ");
    }
    void Text(core::String&) override { text += TakeKey() + ":text "; }
    void Blob(void*, uint64_t) override { text += TakeKey() + ":blob "; }
    void GuidValue(core::Guid&) override { text += TakeKey() + ":guid "; }

private:
    // Hands out the waiting key and clears it. Without the clearing, the next Key would report a
    // key that was already used as superseded, and a value without a key would repeat the last
    // name.
    std::string TakeKey()
    {
        std::string key = m_key;
        m_key.clear();
        return key;
    }
    // Empty means that no key is waiting. A key still waiting when Serialize returns does not
    // reach text.
    std::string m_key;
};

// Runs visit against a fresh recorder. Taking a callable lets one helper record both a behavior's
// member Serialize and the free particles::Serialize of a curve.
template <typename Visit>
std::string RecordedKeys(Visit&& visit)
{
    BehaviorKeyRecorder s;
    visit(s);
    return s.text;
}

// The behavior writes its fields into the object that is already open, so the enclosing object is
// opened and closed here; BehaviorFromXml has to open the same one before it reads. The output is
// copied by size into a std::string, which outlives the writer.
std::string BehaviorToXml(ParticleBehavior& module)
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

::testing::AssertionResult BehaviorFromXml(const std::string& text, ParticleBehavior& module)
{
    // Declared before the reader that is built on it, so it is destroyed after the reader.
    xml::XmlDocument document;
    if (document.Parse(xml::XmlStringView(reinterpret_cast<const char8_t*>(text.data()), text.size())) !=
        xml::XmlStatus::Ok)
        return ::testing::AssertionFailure() << "no XML: " << text;
    xml::XmlSerializer reader(document);
    reader.BeginObject();
    module.Serialize(reader);
    reader.EndObject();
    // Text that does not parse is reported apart from a document whose contents the reader
    // rejects. Nothing here puts module back to its earlier values after a failed read.
    if (reader.IsOk())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the reader failed on " << text;
}

// No enclosing object is written here, unlike in the XML form; BehaviorFromBinary reads the same
// bare layout.
std::string BehaviorToBinary(ParticleBehavior& module)
{
    core::MemoryStream stream(core::DefaultAllocator());
    {
        // The inner scope destroys the writer before the bytes are taken from the stream.
        core::BinarySerializer writer(stream, core::SerializeMode::Write);
        module.Serialize(writer);
        EXPECT_TRUE(writer.IsOk());
    }
    // The span views the stream's memory, so its bytes are copied out before the stream is
    // destroyed on return.
    const core::Span<const uint8_t> bytes = stream.Bytes();
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

bool BehaviorFromBinary(const std::string& bytes, ParticleBehavior& module)
{
    core::MemoryStream stream(core::DefaultAllocator());
    stream.Write(bytes.data(), int64_t(bytes.size()));
    // Writing leaves the position at the end, so it goes back to the start before the reader
    // begins.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::BinarySerializer reader(stream, core::SerializeMode::Read);
    module.Serialize(reader);
    return reader.IsOk();
}

// The caller has to name M, because it cannot be deduced from a lambda passed for the
// std::function parameter. The base pointer is returned so that both arms of the conditionals in
// EveryBehaviorCase have one type. An empty configure keeps the constructor's values.
template <typename M>
core::RefPtr<ParticleBehavior> MakeBehavior(std::function<void(M&)> configure = {})
{
    core::RefPtr<M> module = core::MakeRef<M>(core::DefaultAllocator());
    if (configure)
        configure(*module);
    return module;
}

// Every behavior, made with defaults (configure false) or with every field changed.
struct BehaviorFormCase
{
    // Labels failures and finds the expected keys in SerializeKeysInOrder, so it has to match a
    // key of that map exactly.
    const char* name;
    // Makes a new instance on each call, so a test can hold the written, the default and the
    // read-back behavior side by side.
    std::function<core::RefPtr<ParticleBehavior>(bool configure)> make;
};

// The order has to match the cases table in RecordsNamesDisplayNamesAndProperties, which pairs the
// two by index. The changed values have to differ from the defaults, or the inequality checks of
// the round trip test would fail.
std::vector<BehaviorFormCase> EveryBehaviorCase()
{
    using namespace particles;
    return {
        {"GravityBehavior",
         [](bool c) {
             return c ? MakeBehavior<GravityBehavior>([](auto& m) {
                 m.multiplier = 2.5f;
                 m.direction = Float3(1.0f, 2.0f, 3.0f);
             })
                      : MakeBehavior<GravityBehavior>();
         }},
        {"DragBehavior", [](bool c) { return c ? MakeBehavior<DragBehavior>([](auto& m) { m.drag = 0.25f; }) : MakeBehavior<DragBehavior>(); }},
        {"WindBehavior",
         [](bool c) {
             return c ? MakeBehavior<WindBehavior>([](auto& m) {
                 m.force = Float3(-1.0f, 0.5f, 4.0f);
                 m.turbulence = 3.0f;
             })
                      : MakeBehavior<WindBehavior>();
         }},
        {"TurbulenceBehavior",
         [](bool c) {
             return c ? MakeBehavior<TurbulenceBehavior>([](auto& m) {
                 m.strength = 2.0f;
                 m.frequency = 0.5f;
                 m.speed = -3.0f;
             })
                      : MakeBehavior<TurbulenceBehavior>();
         }},
        {"VortexBehavior",
         [](bool c) {
             return c ? MakeBehavior<VortexBehavior>([](auto& m) {
                 m.strength = 7.0f;
                 m.center = Float3(1.0f, 2.0f, 3.0f);
                 m.axis = Float3(0.0f, 0.0f, 1.0f);
             })
                      : MakeBehavior<VortexBehavior>();
         }},
        {"AttractorBehavior",
         [](bool c) {
             return c ? MakeBehavior<AttractorBehavior>([](auto& m) {
                 m.strength = -2.0f;
                 m.position = Float3(4.0f, 5.0f, 6.0f);
                 m.radius = 1.5f;
             })
                      : MakeBehavior<AttractorBehavior>();
         }},
        {"RadialForceBehavior",
         [](bool c) { return c ? MakeBehavior<RadialForceBehavior>([](auto& m) { m.strength = -0.5f; }) : MakeBehavior<RadialForceBehavior>(); }},
        {"CollisionBehavior",
         [](bool c) {
             return c ? MakeBehavior<CollisionBehavior>([](auto& m) {
                 m.planeCount = 2;
                 // The entries set here are the last used slot of each list: index 1 of two
                 // planes, 2 of three spheres, 0 of one box. Used slots before them keep their
                 // defaults and are written as well.
                 m.planes[1] = {Float3(1.0f, 0.0f, 0.0f), -2.0f};
                 m.sphereCount = 3;
                 m.spheres[2] = {Float3(1.0f, 2.0f, 3.0f), 0.75f};
                 m.boxCount = 1;
                 m.boxes[0] = {Float3(-1.0f, 0.0f, 1.0f), Float3(2.0f, 3.0f, 4.0f)};
                 m.radius = 0.125f;
                 m.bounce = 0.9f;
                 m.friction = 0.3f;
                 m.lifetimeLoss = 0.2f;
             })
                      : MakeBehavior<CollisionBehavior>();
         }},
        {"ColorOverLifetimeBehavior",
         [](bool c) {
             return c ? MakeBehavior<ColorOverLifetimeBehavior>([](auto& m) {
                 m.curve = ParticleCurveColor::Linear(Float4(1, 0, 0, 1), Float4(0, 0, 1, 0));
             })
                      : MakeBehavior<ColorOverLifetimeBehavior>();
         }},
        {"AlphaOverLifetimeBehavior",
         [](bool c) {
             return c ? MakeBehavior<AlphaOverLifetimeBehavior>([](auto& m) { m.curve = ParticleCurveFloat::FadeOut(1.0f, 0.25f); })
                      : MakeBehavior<AlphaOverLifetimeBehavior>();
         }},
        {"SizeOverLifetimeBehavior",
         [](bool c) {
             return c ? MakeBehavior<SizeOverLifetimeBehavior>(
                            [](auto& m) { m.curve = ParticleCurveFloat2::Linear(Float2(0.5f, 1.0f), Float2(2.0f, 3.0f)); })
                      : MakeBehavior<SizeOverLifetimeBehavior>();
         }},
        {"RotationOverLifetimeBehavior",
         [](bool c) {
             return c ? MakeBehavior<RotationOverLifetimeBehavior>([](auto& m) { m.curve = ParticleCurveFloat::EaseIn(0.0f, 4.0f); })
                      : MakeBehavior<RotationOverLifetimeBehavior>();
         }},
        {"SpeedOverLifetimeBehavior",
         [](bool c) {
             return c ? MakeBehavior<SpeedOverLifetimeBehavior>([](auto& m) { m.curve = ParticleCurveFloat::PeakAt(2.0f, 0.3f); })
                      : MakeBehavior<SpeedOverLifetimeBehavior>();
         }},
    };
}

// Copies by the view's size, so the result does not depend on a terminating zero.
std::string BehaviorText(const core::String& s)
{
    return std::string(reinterpret_cast<const char*>(s.GetView().Data()), s.GetView().Size());
}

} // namespace

TEST(ParticleBehaviorForms, SerializeKeysInOrder)
{
    // The tail of a vector's object with its closing brace, so "direction{ " + xyz stands for one
    // whole Float3.
    const std::string xyz = "x:f32 y:f32 z:f32 } ";
    particles::ParticleCurveFloat emptyFloat;
    particles::ParticleCurveFloat2 emptyFloat2;
    particles::ParticleCurveColor emptyColor;
    // The curves' key lists are recorded rather than spelled out, so the behavior rows below
    // depend on where a curve is placed and not on its inner layout. An empty float curve writes
    // just its key count, as checked next.
    const std::string floatCurve = RecordedKeys([&](core::ISerializer& s) { particles::Serialize(s, emptyFloat); });
    const std::string float2Curve = RecordedKeys([&](core::ISerializer& s) { particles::Serialize(s, emptyFloat2); });
    const std::string colorCurve = RecordedKeys([&](core::ISerializer& s) { particles::Serialize(s, emptyColor); });
    EXPECT_EQ(floatCurve, "keyCount:i32 ");
    // A default CollisionBehavior has one plane and no spheres or boxes, so its row holds a single
    // plane record between the counts and the radius. The curve rows begin with the holder key,
    // superseded by the curve's own first key.
    const std::map<std::string, std::string> expected = {
        {"GravityBehavior", "multiplier:f32 direction{ " + xyz},
        {"DragBehavior", "drag:f32 "},
        {"WindBehavior", "force{ " + xyz + "turbulence:f32 "},
        {"TurbulenceBehavior", "strength:f32 frequency:f32 speed:f32 "},
        {"VortexBehavior", "strength:f32 center{ " + xyz + "axis{ " + xyz},
        {"AttractorBehavior", "strength:f32 position{ " + xyz + "radius:f32 "},
        {"RadialForceBehavior", "strength:f32 "},
        {"CollisionBehavior", "planeCount:i32 sphereCount:i32 boxCount:i32 plane{ normal{ " + xyz +
                                  "distance:f32 } radius:f32 bounce:f32 friction:f32 lifetimeLoss:f32 "},
        {"ColorOverLifetimeBehavior", "curve~ " + colorCurve},
        {"AlphaOverLifetimeBehavior", "curve~ " + floatCurve},
        {"SizeOverLifetimeBehavior", "curve~ " + float2Curve},
        {"RotationOverLifetimeBehavior", "curve~ " + floatCurve},
        {"SpeedOverLifetimeBehavior", "curve~ " + floatCurve},
    };
    for (const BehaviorFormCase& c : EveryBehaviorCase())
    {
        SCOPED_TRACE(c.name);
        core::RefPtr<ParticleBehavior> module = c.make(false);
        // The at() lookup throws for a name without a row, so a behavior added to the factory
        // table without an expectation fails here.
        EXPECT_EQ(RecordedKeys([&](core::ISerializer& s) { module->Serialize(s); }), expected.at(c.name));
    }

    // Every used shape slot writes one record, planes before spheres before boxes.
    particles::CollisionBehavior collision;
    // With the default plane switched off the first shape record has to be a sphere; one sphere
    // and two boxes give three records before radius.
    collision.planeCount = 0;
    collision.sphereCount = 1;
    collision.boxCount = 2;
    EXPECT_EQ(RecordedKeys([&](core::ISerializer& s) { collision.Serialize(s); }),
              "planeCount:i32 sphereCount:i32 boxCount:i32 sphere{ center{ " + xyz + "radius:f32 } box{ center{ " + xyz +
                  "halfExtents{ " + xyz + "} box{ center{ " + xyz + "halfExtents{ " + xyz +
                  "} radius:f32 bounce:f32 friction:f32 lifetimeLoss:f32 ");
}

// Written, read into a new module and written again gives the same document, and it is not the
// defaults' document: every changed field travels.
TEST(ParticleBehaviorForms, EveryBehaviorCaseRoundTripsThroughXmlAndBinary)
{
    for (const BehaviorFormCase& c : EveryBehaviorCase())
    {
        SCOPED_TRACE(c.name);
        core::RefPtr<ParticleBehavior> written = c.make(true);
        core::RefPtr<ParticleBehavior> defaults = c.make(false);

        const std::string text = BehaviorToXml(*written);
        // Rules out a round trip that agrees just because both sides hold the defaults.
        EXPECT_NE(text, BehaviorToXml(*defaults));
        // Reading goes into a default instance, so a changed field that was not read would keep
        // its default and alter the second document.
        core::RefPtr<ParticleBehavior> fromXml = c.make(false);
        ASSERT_TRUE(BehaviorFromXml(text, *fromXml));
        EXPECT_EQ(BehaviorToXml(*fromXml), text);

        const std::string bytes = BehaviorToBinary(*written);
        EXPECT_NE(bytes, BehaviorToBinary(*defaults));
        core::RefPtr<ParticleBehavior> fromBinary = c.make(false);
        ASSERT_TRUE(BehaviorFromBinary(bytes, *fromBinary));
        EXPECT_EQ(BehaviorToBinary(*fromBinary), bytes);
        // Writing the binary copy as XML ties both formats to the same field values.
        EXPECT_EQ(BehaviorToXml(*fromBinary), text);
    }

    // A read shape lands in its slot; slots past the counts keep their values.
    particles::CollisionBehavior collision;
    collision.planeCount = 2;
    collision.planes[1] = {Float3(1.0f, 0.0f, 0.0f), -2.0f};
    particles::CollisionBehavior back;
    // Index 3 lies beyond the planeCount of 2 that is read from the text, so the reader does not
    // visit this slot and the 9 stays.
    back.planes[3].distance = 9.0f;
    ASSERT_TRUE(BehaviorFromXml(BehaviorToXml(collision), back));
    EXPECT_EQ(back.planeCount, 2);
    EXPECT_EQ(back.planes[1].normal, Float3(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(back.planes[1].distance, -2.0f);
    EXPECT_EQ(back.planes[3].distance, 9.0f);
}

// The count travels unchanged, while the number of records follows the count clamped to 0 to 4. A
// planeCount of 7 is stored as 7 with four plane records; a sphereCount of -2 is stored as -2 with
// none.
TEST(ParticleBehaviorForms, OutOfRangeCountsAreStoredAsReadAndWrittenBackAsRead)
{
    particles::CollisionBehavior crafted;
    crafted.planeCount = 7;
    crafted.sphereCount = -2;
    crafted.boxCount = 4;
    // Distances 1 to 4 tell the slots apart, so the reads below show that each record returns to
    // its own index.
    for (int k = 0; k < 4; ++k)
        crafted.planes[k].distance = float(k + 1);
    const std::string text = BehaviorToXml(crafted);
    const auto count = [&](const std::string& name) {
        // The closing quote in the pattern keeps planeCount from being counted as a plane entry.
        const std::regex entry("name=\"" + name + "\"");
        return std::distance(std::sregex_iterator(text.begin(), text.end(), entry), std::sregex_iterator());
    };
    EXPECT_EQ(count("plane"), 4);
    EXPECT_EQ(count("sphere"), 0);
    EXPECT_EQ(count("box"), 4);

    particles::CollisionBehavior back;
    ASSERT_TRUE(BehaviorFromXml(text, back));
    EXPECT_EQ(back.planeCount, 7);
    EXPECT_EQ(back.sphereCount, -2);
    EXPECT_EQ(back.planes[3].distance, 4.0f);
    EXPECT_EQ(BehaviorToXml(back), text);

    particles::CollisionBehavior binary;
    ASSERT_TRUE(BehaviorFromBinary(BehaviorToBinary(crafted), binary));
    EXPECT_EQ(binary.planeCount, 7);
    EXPECT_EQ(binary.sphereCount, -2);
    EXPECT_EQ(binary.planes[2].distance, 3.0f);

    // A record that announces more shapes than it holds fails through the reader, not past it.
    particles::CollisionBehavior shorter;
    shorter.planeCount = 1;
    const std::string one = BehaviorToXml(shorter);
    // Raises the announced count from 1 to 3 while the text still holds one plane record. In the
    // replacement, $01 is the two-digit form of group 1, so the 3 after it stays a literal digit;
    // $13 would be read as group 13.
    const std::string truncated = std::regex_replace(one, std::regex("(name=\"planeCount\"[^>]*>)1<"), "$013<");
    // Stops the test if the pattern did not match the writer's layout, since unchanged text would
    // be read successfully.
    ASSERT_NE(truncated, one);
    particles::CollisionBehavior victim;
    EXPECT_FALSE(BehaviorFromXml(truncated, victim)) << truncated;
}

TEST(ParticleBehaviorReflection, RecordsNamesDisplayNamesAndProperties)
{
    const struct
    {
        const core::TypeInfo* type;
        const char* name;
        const char* displayName;
        std::vector<std::string> properties; // "name", "name/nested" or "name/bounded"
        // The value Support() has to return: 0 for turbulence, 2 for the other twelve behaviors.
        uint8_t support;
    } cases[] = {
        {&particles::GravityBehavior::StaticType(), "GravityBehavior", "Gravity", {"multiplier", "direction"}, 2},
        {&particles::DragBehavior::StaticType(), "DragBehavior", "Drag", {"drag"}, 2},
        {&particles::WindBehavior::StaticType(), "WindBehavior", "Wind", {"force", "turbulence"}, 2},
        {&particles::TurbulenceBehavior::StaticType(), "TurbulenceBehavior", "Turbulence",
         {"strength", "frequency", "speed"}, 0},
        {&particles::VortexBehavior::StaticType(), "VortexBehavior", "Vortex", {"strength", "center", "axis"}, 2},
        {&particles::AttractorBehavior::StaticType(), "AttractorBehavior", "Attractor",
         {"strength", "position", "radius"}, 2},
        {&particles::RadialForceBehavior::StaticType(), "RadialForceBehavior", "Radial Force", {"strength"}, 2},
        {&particles::CollisionBehavior::StaticType(), "CollisionBehavior", "Collision",
         {"planes/bounded", "spheres/bounded", "boxes/bounded", "planeCount", "sphereCount", "boxCount", "radius",
          "bounce", "friction", "lifetimeLoss"},
         2},
        {&particles::ColorOverLifetimeBehavior::StaticType(), "ColorOverLifetimeBehavior", "Color over Lifetime",
         {"curve/nested"}, 2},
        {&particles::AlphaOverLifetimeBehavior::StaticType(), "AlphaOverLifetimeBehavior", "Alpha over Lifetime",
         {"curve/nested"}, 2},
        {&particles::SizeOverLifetimeBehavior::StaticType(), "SizeOverLifetimeBehavior", "Size over Lifetime",
         {"curve/nested"}, 2},
        {&particles::RotationOverLifetimeBehavior::StaticType(), "RotationOverLifetimeBehavior",
         "Rotation over Lifetime", {"curve/nested"}, 2},
        {&particles::SpeedOverLifetimeBehavior::StaticType(), "SpeedOverLifetimeBehavior", "Speed over Lifetime",
         {"curve/nested"}, 2},
    };
    const std::vector<BehaviorFormCase> modules = EveryBehaviorCase();
    // Rows and factories are paired by index, so unequal lengths have to stop the test before the
    // loop could read past the end of cases.
    ASSERT_EQ(modules.size(), std::size(cases));
    for (size_t n = 0; n < modules.size(); ++n)
    {
        const auto& c = cases[n];
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.type->name, c.name);
        EXPECT_STREQ(c.type->ns, "rtti::particles");
        // The id is computed from the namespace and the name, so a change to either one gives the
        // type a different id.
        EXPECT_EQ(c.type->id, core::ComputeTypeId("rtti::particles", c.name));
        EXPECT_EQ(c.type->base, &particles::ParticleBehavior::StaticType());
        ASSERT_EQ(c.type->attributeCount, 1u);
        EXPECT_STREQ(c.type->attributes[0].name, "displayName");
        // The type is asserted first because the next line casts the untyped data pointer to a
        // String.
        ASSERT_TRUE(c.type->attributes[0].value.Is<core::String>());
        EXPECT_EQ(BehaviorText(*static_cast<const core::String*>(c.type->attributes[0].value.Data())), c.displayName);
        std::vector<std::string> got;
        for (uint32_t i = 0; i < c.type->propertyCount; ++i)
        {
            const core::PropertyInfo& p = c.type->properties[i];
            std::string entry = p.name;
            // A property flagged 2 holds a record of its own, and a container on its type tells a
            // shape list from a curve. So planes becomes "planes/bounded", curve becomes
            // "curve/nested", and planeCount, with flag 0, keeps its plain name.
            if (uint32_t(p.flags) == 2u)
            {
                const bool bounded = p.type->container != nullptr;
                entry += bounded ? "/bounded" : "/nested";
                if (bounded)
                {
                    EXPECT_STREQ(p.type->name, "BoundedArray");
                    EXPECT_STREQ(p.type->ns, "rtti::core");
                    EXPECT_NE(p.type->container->elementType->propertyCount, 0u);
                }
                else
                    EXPECT_NE(p.type->propertyCount, 0u) << p.name << ": the record reaches the curve's own fields";
            }
            else
                EXPECT_EQ(uint32_t(p.flags), 0u);
            got.push_back(entry);
        }
        // Compares names, suffixes and declaration order in one step.
        EXPECT_EQ(got, c.properties);
        core::RefPtr<ParticleBehavior> module = modules[n].make(false);
        // Confirms that factory n really makes the behavior described by row n.
        EXPECT_EQ(module->GetType(), c.type);
        EXPECT_EQ(module->Support(), c.support);
    }

    const struct
    {
        const core::TypeInfo* type;
        const char* name;
        std::vector<std::string> properties;
    } shapes[] = {
        {&core::TypeOf<particles::CollisionPlane>(), "CollisionPlane", {"normal", "distance"}},
        {&core::TypeOf<particles::CollisionSphere>(), "CollisionSphere", {"center", "radius"}},
        {&core::TypeOf<particles::CollisionBox>(), "CollisionBox", {"center", "halfExtents"}},
    };
    // The shapes are plain records: no base type, no attributes, and just unflagged fields in the
    // listed order.
    for (const auto& s : shapes)
    {
        SCOPED_TRACE(s.name);
        EXPECT_STREQ(s.type->name, s.name);
        EXPECT_STREQ(s.type->ns, "rtti::particles");
        EXPECT_EQ(s.type->base, nullptr);
        EXPECT_EQ(s.type->attributeCount, 0u);
        std::vector<std::string> got;
        for (uint32_t i = 0; i < s.type->propertyCount; ++i)
        {
            got.emplace_back(s.type->properties[i].name);
            EXPECT_EQ(uint32_t(s.type->properties[i].flags), 0u);
        }
        EXPECT_EQ(got, s.properties);
    }
}

TEST(ParticleBehaviorReflection, ShapeListsAreBoundedArraysOfFour)
{
    particles::CollisionBehavior collision;
    const core::TypeInfo& type = particles::CollisionBehavior::StaticType();
    // The owner and the list instances point into collision, so edits through reflection show up
    // in its fields, and direct edits to its fields are seen by the containers.
    const Instance owner(&collision, &type);
    auto list = [&](const char* name) {
        const core::PropertyInfo& p = test::PropertyNamed(type, name);
        return std::make_pair(p.type->container, Instance(p.address(owner), p.type));
    };
    const auto [planes, planesAt] = list("planes");
    const auto [spheres, spheresAt] = list("spheres");
    const auto [boxes, boxesAt] = list("boxes");
    EXPECT_EQ(planes->elementType, &core::TypeOf<particles::CollisionPlane>());
    EXPECT_EQ(boxes->elementType, &core::TypeOf<particles::CollisionBox>());

    // Lengths are the counts clamped; removing from an empty list fails.
    collision.planeCount = 7;
    collision.sphereCount = -2;
    EXPECT_EQ(planes->size(planesAt), 4u);
    EXPECT_EQ(spheres->size(spheresAt), 0u);
    EXPECT_EQ(boxes->size(boxesAt), 0u);
    EXPECT_EQ(spheres->removeAt(spheresAt, 0).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(boxes->removeAt(boxesAt, 0).Code(), core::ErrorCode::InvalidArgument);
    // A refused removal leaves even a negative count as it was.
    EXPECT_EQ(collision.sphereCount, -2);

    // A full list refuses a fifth; a count of 7 is full too.
    EXPECT_TRUE(planes->emplaceDefault(planesAt, 0).IsEmpty());
    EXPECT_EQ(collision.planeCount, 7);
    for (int k = 0; k < 4; ++k)
    {
        // Slot k is the first unused one. Giving it a stale centre checks that an insertion does
        // not let leftovers of a free slot through: the new box has to carry the default values.
        collision.boxes[k].center = Float3(9.0f, 9.0f, 9.0f);
        const Instance added = boxes->emplaceDefault(boxesAt, 0);
        ASSERT_FALSE(added.IsEmpty()) << k;
        const auto* box = static_cast<const particles::CollisionBox*>(added.Pointer());
        EXPECT_EQ(box->center, Float3());
        EXPECT_EQ(box->halfExtents, Float3(0.5f, 0.5f, 0.5f));
        EXPECT_EQ(collision.boxCount, k + 1);
    }
    // Index 4 would be the end of the list, but with four slots in use the insertion is refused
    // and the count stays.
    EXPECT_TRUE(boxes->emplaceDefault(boxesAt, 4).IsEmpty());
    EXPECT_EQ(collision.boxCount, 4);

    // Insert into a list whose stored count is negative starts it at one default sphere; sets take
    // only the element type.
    const Instance sphere = spheres->emplaceDefault(spheresAt, 0);
    ASSERT_FALSE(sphere.IsEmpty());
    EXPECT_EQ(collision.sphereCount, 1);
    EXPECT_EQ(static_cast<const particles::CollisionSphere*>(sphere.Pointer())->radius, 1.0f);
    EXPECT_TRUE(spheres->setAt(spheresAt, 0, Variant::From(particles::CollisionSphere{Float3(1, 2, 3), 4.0f})).IsOk());
    EXPECT_EQ(collision.spheres[0].radius, 4.0f);
    EXPECT_EQ(spheres->setAt(spheresAt, 0, Variant::From(particles::CollisionBox{})).Code(),
              core::ErrorCode::InvalidArgument);
    // Read after the refused set, so it also shows that the box left the stored sphere untouched.
    EXPECT_EQ(test::As<particles::CollisionSphere>(spheres->getAt(spheresAt, 0)).center, Float3(1, 2, 3));

    // Move and remove keep the others' order.
    collision.planeCount = 3;
    // Distances 0, 1, 2 identify the planes. Moving index 0 to 2 gives 1, 2, 0; index 3 is past
    // the last element and is refused; removing index 0 then leaves 2, 0.
    for (int k = 0; k < 3; ++k)
        collision.planes[k].distance = float(k);
    EXPECT_TRUE(planes->move(planesAt, 0, 2).IsOk());
    EXPECT_EQ(collision.planes[0].distance, 1.0f);
    EXPECT_EQ(collision.planes[2].distance, 0.0f);
    EXPECT_EQ(planes->move(planesAt, 0, 3).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_TRUE(planes->removeAt(planesAt, 0).IsOk());
    EXPECT_EQ(collision.planeCount, 2);
    EXPECT_EQ(collision.planes[0].distance, 2.0f);
}
