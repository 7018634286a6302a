/*
 * Checks how spline and path-follow components behave inside a scene: the default curve, saving
 * and loading, refused records, the arc-length table, and the reflected properties and methods.
 * Two helpers carry the serialization tests: one runs a visitor against an in-memory writer and
 * returns the bytes, the other feeds bytes to a reader and reports the stream status apart from
 * the reader's own answer. Most of those tests run in both binary and XML, so a rule has to hold
 * in either form. Tests that read property or method tables register the reflection first, so they
 * do not depend on which test ran before them.
 */
#include "Engine/Spline/SplineComponents.h"
#include "Engine/Spline/SplineDomain.h"
#include "Foundation/Core/IO/Stream.h"
#include "Foundation/Core/Serialization/BinarySerializer.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"
#include "Foundation/Xml/XmlSerializer.h"

#include "Support/CategoryWarnings.h"
#include "Support/ReflectionCall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fsp = foundation::spline;
namespace fscript = foundation::script;
namespace es = engine::spline;
using core::Float3;

namespace {

// Runs `visit` against a writing serializer of the chosen format and returns what reached the
// stream. If no serializer can be made, the test is marked failed and the result is an empty
// string.
std::string Written(bool binary, const std::function<void(core::ISerializer&)>& visit)
{
    core::MemoryStream stream(core::DefaultAllocator());
    core::UniquePtr<core::SerializerContext> context =
        (binary ? core::BinarySerializerFactory() : foundation::xml::XmlSerializerFactory())(stream,
                                                                                             core::SerializeMode::Write);
    EXPECT_TRUE(context && context->GetSerializer());
    if (!context || !context->GetSerializer())
        return {};
    visit(*context->GetSerializer());
    EXPECT_TRUE(context->GetSerializer()->IsOk());
    // The result is copied out of the stream, so the context has to be flushed into it first.
    EXPECT_TRUE(context->Flush(stream).IsOk());
    // Built from pointer and size because binary records can contain zero bytes, which would cut
    // off a string built from the pointer alone.
    return std::string(reinterpret_cast<const char*>(stream.Bytes().Data()), stream.Bytes().Size());
}

// The reader's status, and whether `read` answered true.
core::ErrorCode ReadBack(const std::string& bytes, bool binary, const std::function<bool(core::ISerializer&)>& read,
                         bool* answered = nullptr)
{
    core::MemoryStream stream(core::DefaultAllocator());
    if (!bytes.empty())
        stream.Write(bytes.data(), int64_t(bytes.size()));
    // The write above leaves the position behind the last byte, so without the rewind the reader
    // would start at the end of its input.
    stream.Seek(0, core::sys::SeekOrigin::Begin);
    core::UniquePtr<core::SerializerContext> context =
        (binary ? core::BinarySerializerFactory() : foundation::xml::XmlSerializerFactory())(stream,
                                                                                             core::SerializeMode::Read);
    // On this path `*answered` is left as the caller set it. A caller that wants proof that `read`
    // ran therefore starts its flag at the opposite of the answer it expects.
    if (!context || !context->GetSerializer())
        return core::ErrorCode::Internal;
    const bool result = read(*context->GetSerializer());
    if (answered)
        *answered = result;
    // Status and answer are separate results: a record that is refused but well formed gives Ok
    // here and false in `*answered`.
    return context->GetSerializer()->GetStatus();
}

// A spline record as the manager writes one, holding `spline`'s points and flag.
std::string SplineRecord(bool binary, es::SplineComponent spline)
{
    // The version scope opened by BeginVersionedPayload must be popped after the fields. The
    // round-trip test compares these bytes with WriteComponent's output, so the layout here has to
    // follow the manager's exactly.
    return Written(binary, [&](core::ISerializer& s) {
        core::BeginVersionedPayload(s, core::TypeOf<es::SplineComponent>());
        es::Serialize(s, spline);
        s.PopVersionScope();
    });
}

// A record whose "points" array claims `count` points but holds `stored` of them.
std::string ClaimedPointsRecord(bool binary, uint32_t count, uint32_t stored)
{
    // Writes the fields by hand instead of through es::Serialize, because only then can the
    // array's count disagree with the elements that follow it. With count 40 and stored 2, the
    // record announces 40 points, holds two, and goes straight on to "closed".
    return Written(binary, [&](core::ISerializer& s) {
        core::BeginVersionedPayload(s, core::TypeOf<es::SplineComponent>());
        s.Key("points");
        uint32_t claimed = count;
        s.BeginArray(claimed);
        for (uint32_t i = 0; i < stored; ++i)
        {
            fsp::SplinePoint point;
            point.position = {float(i), 0, 0};
            fsp::Serialize(s, point);
        }
        s.EndArray();
        bool closed = false;
        core::KeyedScalar(s, "closed", closed);
        s.PopVersionScope();
    });
}

// Sets the position only; handles and mode keep the defaults of SplinePoint. The circle test
// relies on that default mode being the automatic one.
fsp::SplinePoint At(Float3 position)
{
    fsp::SplinePoint p;
    p.position = position;
    return p;
}

// A scene with both spline managers installed. The accessors dereference the lookup directly,
// which works because the constructor body adds the managers once `scene` is built and before a
// test can call them.
struct SplineScene
{
    fs::Scene scene{core::DefaultAllocator(), u8"splines"};
    SplineScene() { es::AddSplineSceneManagers(scene); }
    es::SplineComponentManager& splines() { return *scene.GetSystem<es::SplineComponentManager>(); }
    es::PathFollowComponentManager& followers() { return *scene.GetSystem<es::PathFollowComponentManager>(); }
};

// Joins the attributes as "name:value;" in stored order, so one string comparison covers names,
// values, order and count. Each attribute value has to hold a core::String, because the cast does
// not check the type.
std::string Attributes(const core::TypeInfo& type)
{
    std::string text;
    for (uint32_t i = 0; i < type.attributeCount; ++i)
    {
        const auto* value = static_cast<const core::String*>(type.attributes[i].value.Data());
        text += std::string(type.attributes[i].name) + ":" + std::string(reinterpret_cast<const char*>(value->Data())) +
                ";";
    }
    return text;
}

// Keeps the stored order, so comparing the result also pins the order of the properties and shows
// up a missing or duplicated one.
std::vector<std::string> PropertyNames(const core::TypeInfo& type)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        names.push_back(type.properties[i].name);
    return names;
}

} // namespace

TEST(SplineComponents, ManagersJoinTheSceneInOrderWithTheirIds)
{
    SplineScene world;
    // These id strings are the lookup keys for the managers; renaming one makes the lookup miss.
    EXPECT_EQ(world.scene.FindManagerBySerializationId(u8"spline"), &world.splines());
    EXPECT_EQ(world.scene.FindManagerBySerializationId(u8"path_follow"), &world.followers());
    // Only the follower manager is simulation-only; the spline manager must not be.
    EXPECT_FALSE(world.splines().IsSimulationOnly());
    EXPECT_TRUE(world.followers().IsSimulationOnly());
    EXPECT_EQ(world.splines().UpdateOrder(), 0);
    EXPECT_EQ(world.followers().UpdateOrder(), 0);
    EXPECT_EQ(world.followers().OwningScene(), &world.scene);
    EXPECT_EQ(world.splines().ComponentType(), &core::TypeOf<es::SplineComponent>());
}

// Adding the component leaves it empty; the two default points appear when the scene initializes
// its pending components. That gap gives a record the chance to supply points first.
TEST(SplineComponents, ANewSplineBecomesAStraightSegmentOnInitialization)
{
    SplineScene world;
    const fs::EntityHandle entity = world.scene.CreateEntity(u8"rail");
    world.splines().Add(entity);
    EXPECT_EQ(world.splines().Get(entity)->PointCount(), 0u); // not before initialization
    world.scene.InitializePendingComponents();
    const es::SplineComponent& spline = *world.splines().Get(entity);
    ASSERT_EQ(spline.PointCount(), 2u);
    EXPECT_EQ(spline.points[0].position, (Float3{-1, 0, 0}));
    EXPECT_EQ(spline.points[1].position, (Float3{1, 0, 0}));
    EXPECT_EQ(spline.points[0].mode, 0);
    // The handle is a sixth of the 2-unit span between the points: 2 / 6 = 1/3, pointing at the
    // neighbour on each side.
    EXPECT_EQ(spline.points[0].out, (Float3{1.0f / 3.0f, 0, 0}));
    EXPECT_EQ(spline.points[1].in, (Float3{-1.0f / 3.0f, 0, 0}));
    EXPECT_FALSE(spline.IsClosed());
    EXPECT_FLOAT_EQ(spline.Length(), 2.0f);
    // The table sizes in these tests follow 16 entries per segment plus one: one segment gives 17,
    // two give 33 and three give 49.
    EXPECT_EQ(spline.arcLengths.Size(), 17u);
}

// The default segment fills in only for a new spline that still has no points at initialization.
// An empty record read into a new spline therefore ends with 2 points and length 2, while the same
// record read into an initialized spline leaves it at 0 points. A single recorded point is kept in
// both cases and has length 0.
TEST(SplineComponents, ARecordReadBeforeInitializationDecidesTheDefault)
{
    es::SplineComponent one;
    one.points.PushBack(At({5, 6, 7}));
    struct Case
    {
        const char* name;
        es::SplineComponent record;
        bool existing; // read into a spline that was already initialized
        uint32_t points;
        float length;
    };
    const Case cases[] = {
        {"empty into new", es::SplineComponent{}, false, 2, 2.0f},
        {"empty into existing", es::SplineComponent{}, true, 0, 0.0f},
        {"one point into new", one, false, 1, 0.0f},
        {"one point into existing", one, true, 1, 0.0f},
    };
    for (const Case& c : cases)
        for (bool binary : {true, false})
        {
            SCOPED_TRACE(std::string(c.name) + (binary ? " binary" : " xml"));
            SplineScene world;
            const fs::EntityHandle entity = world.scene.CreateEntity(u8"rail");
            if (c.existing)
            {
                // Initializing here uses up the one chance for the default, so the later
                // InitializePendingComponents call must not put the two points back after an empty
                // record has cleared them.
                world.splines().Add(entity);
                world.scene.InitializePendingComponents();
                ASSERT_EQ(world.splines().Get(entity)->PointCount(), 2u);
            }
            // Starts false so that the check below proves the reader ran and answered true.
            bool read = false;
            ASSERT_EQ(ReadBack(SplineRecord(binary, c.record), binary,
                               [&](core::ISerializer& s) { return world.splines().ReadComponent(s, entity); }, &read),
                      core::ErrorCode::Ok);
            EXPECT_TRUE(read);
            world.scene.InitializePendingComponents();
            const es::SplineComponent& spline = *world.splines().Get(entity);
            EXPECT_EQ(spline.PointCount(), c.points);
            EXPECT_FLOAT_EQ(spline.Length(), c.length);
            if (c.points == 1)
            {
                EXPECT_EQ(spline.points[0].position, (Float3{5, 6, 7}));
            }
        }
}

TEST(SplineComponents, ARecordKeepsItsHandlesAndRebuildsTheTable)
{
    es::SplineComponent authored;
    authored.points.PushBack(At({0, 0, 0}));
    authored.points.PushBack(At({4, 0, 0}));
    authored.points.PushBack(At({4, 4, 1}));
    // This point keeps its default mode, so if reading recomputed automatic handles the value
    // would be lost. Finding {0, 2, 0} afterwards shows that the stored handles are taken as they
    // are.
    authored.points[1].in = {0, 2, 0}; // not what automatic handles would give
    authored.points[2].mode = 1;
    authored.closed = true;
    for (bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        SplineScene world;
        const fs::EntityHandle entity = world.scene.CreateEntity(u8"rail");
        ASSERT_EQ(ReadBack(SplineRecord(binary, authored), binary,
                           [&](core::ISerializer& s) { return world.splines().ReadComponent(s, entity); }),
                  core::ErrorCode::Ok);
        // No initialization pass runs before these checks, so ReadComponent alone has to add the
        // component and build its table.
        const es::SplineComponent& spline = *world.splines().Get(entity);
        ASSERT_EQ(spline.PointCount(), 3u);
        EXPECT_EQ(spline.points[1].in, (Float3{0, 2, 0}));
        EXPECT_EQ(spline.points[2].mode, 1);
        EXPECT_TRUE(spline.IsClosed());
        es::SplineComponent expected = authored;
        // Only the table is rebuilt here. Calling UpdateAutoHandles as well could replace the
        // authored handle and give another length.
        expected.RebuildArcLength();
        // Three points on a closed curve make three segments: 3 * 16 + 1 = 49.
        ASSERT_EQ(spline.arcLengths.Size(), 49u);
        EXPECT_EQ(spline.Length(), expected.Length());
        // Written again, the record is the same.
        EXPECT_EQ(Written(binary, [&](core::ISerializer& s) { world.splines().WriteComponent(s, entity); }),
                  SplineRecord(binary, authored));
    }
}

TEST(SplineComponents, APointCountPastTheInputFailsTheRecordAndOnePastTheCapIsRefused)
{
    // Past the bytes the input holds the record is damaged and fails; past the cap with its points
    // present (or in a keyed form, which does not read them) it is refused: the input stays good,
    // no component is added and one Warning names the entity.
    struct Case
    {
        const char* name;
        bool binary;
        uint32_t claimed;
        uint32_t stored;
        // Tells the two outcomes apart: true means refused with the status still Ok, false means
        // the input itself is reported as failed. Neither outcome may leave a component behind.
        bool inputStaysGood;
    };
    const Case cases[] = {
        {"binary above the cap, points present", true, es::kMaxRecordPoints + 1, es::kMaxRecordPoints + 1, true},
        {"xml above the cap", false, es::kMaxRecordPoints + 1, 0, true},
        {"binary above the cap beyond the bytes", true, es::kMaxRecordPoints + 1, 0, false},
        {"binary beyond the bytes", true, 40, 2, false},
        {"binary all ones", true, 0xFFFFFFFFu, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SplineScene world;
        const fs::EntityHandle entity = world.scene.CreateEntity(u8"rail");
        // Created anew for each case and before the read, so the count below covers this record's
        // warnings only.
        test::CategoryWarnings warnings(u8"Spline");
        // Starts true, so the false expected below can only come from the reader having run and
        // answered.
        bool read = true;
        const core::ErrorCode status =
            ReadBack(ClaimedPointsRecord(c.binary, c.claimed, c.stored), c.binary,
                     [&](core::ISerializer& s) { return world.splines().ReadComponent(s, entity); }, &read);
        // Only Ok against not Ok is compared; which error code a damaged record gives is left
        // open.
        EXPECT_EQ(status == core::ErrorCode::Ok, c.inputStaysGood);
        EXPECT_FALSE(read);
        EXPECT_FALSE(world.splines().HasComponent(entity));
        // For damaged input nothing is asserted about warnings, neither that there is one nor that
        // there is none.
        if (c.inputStaysGood)
        {
            ASSERT_EQ(warnings.lines.size(), 1u);
            EXPECT_NE(warnings.lines[0].find("'rail'"), std::string::npos) << warnings.lines[0];
            // The number is a literal and is not derived from kMaxRecordPoints, so changing the
            // cap means checking this line too.
            EXPECT_NE(warnings.lines[0].find("65536"), std::string::npos) << warnings.lines[0];
        }
    }
    // At the cap, a record that holds its points reads.
    SplineScene world;
    const fs::EntityHandle entity = world.scene.CreateEntity(u8"rail");
    ASSERT_EQ(ReadBack(ClaimedPointsRecord(true, es::kMaxRecordPoints, es::kMaxRecordPoints), true,
                       [&](core::ISerializer& s) { return world.splines().ReadComponent(s, entity); }),
              core::ErrorCode::Ok);
    // The cap is inclusive: kMaxRecordPoints points are accepted, while one more was refused
    // above.
    EXPECT_EQ(world.splines().Get(entity)->PointCount(), es::kMaxRecordPoints);
}

// A bad coordinate refuses the whole record but does not damage the input: the status stays Ok,
// the reader answers false, no component is added and one warning names the entity. The cases
// cover position and both handles, on different points.
TEST(SplineComponents, ARecordWithACoordinateThatIsNotFiniteOrTooLargeIsRefused)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        uint32_t point;
        int field; // 0 position, 1 in, 2 out
        float value;
        bool refused;
    };
    const Case cases[] = {
        {"NaN position", 1, 0, nan, true},
        {"infinite position", 0, 0, inf, true},
        {"negative infinite handle", 2, 1, -inf, true},
        {"NaN handle", 1, 2, nan, true},
        {"position whose sums overflow", 1, 0, 3e38f, true},
        {"handle just past the bound", 2, 2, 1.5e12f, true},
        {"large but within the bound", 1, 0, 1e11f, false},
    };
    for (const Case& c : cases)
        for (bool binary : {true, false})
        {
            SCOPED_TRACE(std::string(c.name) + (binary ? " binary" : " xml"));
            es::SplineComponent authored;
            authored.points.PushBack(At({0, 0, 0}));
            authored.points.PushBack(At({4, 0, 0}));
            authored.points.PushBack(At({4, 0, 4}));
            authored.points[2].mode = 1;
            // Both references point into the array's elements, so they are taken after the last
            // PushBack, which could move the storage.
            fsp::SplinePoint& point = authored.points[c.point];
            Float3& target = c.field == 0 ? point.position : (c.field == 1 ? point.in : point.out);
            target.y = c.value;
            SplineScene world;
            const fs::EntityHandle entity = world.scene.CreateEntity(u8"rail");
            test::CategoryWarnings warnings(u8"Spline");
            bool read = false;
            ASSERT_EQ(ReadBack(SplineRecord(binary, authored), binary,
                               [&](core::ISerializer& s) { return world.splines().ReadComponent(s, entity); }, &read),
                      core::ErrorCode::Ok);
            EXPECT_EQ(read, !c.refused);
            EXPECT_EQ(world.splines().HasComponent(entity), !c.refused);
            // An accepted record must not warn at all; a refused one warns exactly once.
            EXPECT_EQ(warnings.lines.size(), c.refused ? 1u : 0u);
            if (c.refused && !warnings.lines.empty())
            {
                EXPECT_NE(warnings.lines[0].find("'rail'"), std::string::npos) << warnings.lines[0];
            }
            if (!c.refused)
            {
                EXPECT_TRUE(std::isfinite(world.splines().Get(entity)->Length()));
            }
        }
}

TEST(SplineComponents, ClosingAnOpenCurveMakesItsSeamAsSmoothAsItsOtherPoints)
{
    // Six automatic points on a circle, first built open: closing it through the flag (as a script
    // or the reflected property does) recomputes the seam's handles from the neighbours across it.
    es::SplineComponent loop;
    for (int k = 0; k < 6; ++k)
    {
        // Steps of 60 degrees: k = 1 gives about (3, 0, -5.2) on the circle of radius 6.
        const float angle = float(k) * 3.14159265f / 3.0f;
        loop.points.PushBack(At({6.0f * std::cos(angle), 0.0f, -6.0f * std::sin(angle)}));
    }
    // Handles come before the table, because they shape the curve whose length the table measures.
    loop.UpdateAutoHandles();
    loop.RebuildArcLength();
    loop.SetClosed(true);
    auto angleDegrees = [](Float3 a, Float3 b) {
        const float dot = a.x * b.x + a.y * b.y + a.z * b.z;
        // The clamp matters because rounding can push the dot product of two equal unit vectors
        // just above 1, where acos returns NaN and the comparison below would fail. Without
        // normalizing, the formula needs Tangent to return unit vectors.
        return std::acos(std::clamp(dot, -1.0f, 1.0f)) * 180.0f / 3.14159265f;
    };
    // Closing adds the segment from the last point back to the first, so six points span t from 0
    // to 6.
    const float seam = loop.MaxT();
    ASSERT_EQ(seam, 6.0f);
    // Across the seam (t = 6 wraps to 0) and across every other point, the tangent turns by less
    // than a degree over a step of 1e-3 either side.
    for (int k = 1; k <= 6; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_LT(angleDegrees(loop.Tangent(float(k) - 1e-3f), loop.Tangent(float(k) + 1e-3f)), 1.0f);
    }
    // Opened again, the ends get their zero outer handles back.
    loop.SetClosed(false);
    EXPECT_EQ(loop.points[0].in, (Float3{}));
    EXPECT_EQ(loop.points[5].out, (Float3{}));
}

TEST(SplineComponents, SetClosedRebuildsOnlyOnAChange)
{
    es::SplineComponent spline;
    spline.points.PushBack(At({0, 0, 0}));
    spline.points.PushBack(At({3, 0, 0}));
    spline.UpdateAutoHandles();
    spline.RebuildArcLength();
    ASSERT_EQ(spline.arcLengths.Size(), 17u);
    spline.SetClosed(true);
    EXPECT_TRUE(spline.IsClosed());
    ASSERT_EQ(spline.arcLengths.Size(), 33u);
    const float length = spline.Length();
    // A copy, so the later comparison covers every entry and not just the total length.
    const std::vector<float> table(spline.arcLengths.begin(), spline.arcLengths.end());

    // An edit between two equal calls is not picked up: the second call changes nothing.
    spline.points[1].position = {10, 0, 0};
    spline.SetClosed(true);
    // Exact equality is intended: any recomputation would have picked up the point moved to x =
    // 10.
    EXPECT_EQ(spline.Length(), length);
    EXPECT_EQ(std::vector<float>(spline.arcLengths.begin(), spline.arcLengths.end()), table);

    // A real change of the flag rebuilds, and now the earlier edit counts as well: one segment is
    // left, running from x = 0 to x = 10 and so at least 10 long.
    spline.SetClosed(false);
    EXPECT_EQ(spline.arcLengths.Size(), 17u);
    EXPECT_NE(spline.Length(), length);
}

TEST(SplineComponents, ReflectedWritesCheckTheirValues)
{
    es::RegisterSplineComponentReflection();
    const core::TypeInfo& type = core::TypeOf<es::SplineComponent>();
    es::SplineComponent spline;
    spline.points.PushBack(At({0, 0, 0}));
    spline.points.PushBack(At({1, 0, 0}));
    spline.RebuildArcLength();
    // The instance refers to the local spline, so writes through a property show up directly in
    // `spline` below.
    const core::Instance instance(&spline, &type);

    const core::PropertyInfo& count = test::PropertyNamed(type, "pointCount");
    EXPECT_EQ(test::As<uint32_t>(count.get(instance)), 2u);
    // A read-only property still has a setter that can be called; it answers NotSupported and
    // leaves the points alone.
    EXPECT_EQ(count.set(instance, core::Variant::From(uint32_t(5))), core::ErrorCode::NotSupported);
    EXPECT_EQ(spline.PointCount(), 2u);

    const core::PropertyInfo& closed = test::PropertyNamed(type, "closed");
    // There is no conversion to bool: an int32 of 1 is rejected just like an empty variant, and
    // neither may touch the flag or the table.
    EXPECT_EQ(closed.set(instance, core::Variant::From(int32_t(1))), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(closed.set(instance, core::Variant()), core::ErrorCode::InvalidArgument);
    EXPECT_FALSE(spline.IsClosed());
    EXPECT_EQ(spline.arcLengths.Size(), 17u);
    EXPECT_EQ(closed.set(instance, core::Variant::From(true)), core::ErrorCode::Ok);
    EXPECT_TRUE(spline.IsClosed());
    EXPECT_EQ(spline.arcLengths.Size(), 33u); // through SetClosed
    EXPECT_TRUE(test::As<bool>(closed.get(instance)));
}

// Pins the type records that reflection exposes: names, namespace, data version, attributes, and
// properties in their exact order. Renaming or reordering a property breaks this test even if the
// component still behaves the same.
TEST(SplineComponents, TypeRecordsCarryNamesVersionsAttributesAndPropertyOrder)
{
    es::RegisterSplineComponentReflection();
    es::RegisterSplineComponentReflection(); // later calls return at once

    const core::TypeInfo& spline = core::TypeOf<es::SplineComponent>();
    EXPECT_STREQ(spline.name, "SplineComponent");
    EXPECT_STREQ(spline.ns, "rtti::engine::spline");
    EXPECT_EQ(spline.dataVersion, 1u);
    EXPECT_EQ(Attributes(spline), "displayName:Spline;category:Utility;");
    EXPECT_EQ(PropertyNames(spline), (std::vector<std::string>{"closed", "pointCount"}));
    EXPECT_EQ(test::PropertyNamed(spline, "closed").type, &core::TypeOf<bool>());
    EXPECT_EQ(test::PropertyNamed(spline, "closed").flags, core::PropertyFlags::None);
    EXPECT_EQ(test::PropertyNamed(spline, "pointCount").type, &core::TypeOf<uint32_t>());
    EXPECT_EQ(test::PropertyNamed(spline, "pointCount").flags, core::PropertyFlags::ReadOnly);
    EXPECT_EQ(spline.methodCount, 0u);

    const core::TypeInfo& follow = core::TypeOf<es::PathFollowComponent>();
    EXPECT_STREQ(follow.name, "PathFollowComponent");
    EXPECT_STREQ(follow.ns, "rtti::engine::spline");
    EXPECT_EQ(follow.dataVersion, 1u);
    EXPECT_EQ(Attributes(follow), "displayName:Path Follow;category:Utility;");
    EXPECT_EQ(PropertyNames(follow), (std::vector<std::string>{"spline", "speed", "distance", "playing", "loop",
                                                               "alignToTangent"}));
    for (uint32_t i = 0; i < follow.propertyCount; ++i)
        EXPECT_EQ(follow.properties[i].flags, core::PropertyFlags::None) << follow.properties[i].name;
    EXPECT_EQ(test::PropertyNamed(follow, "spline").type, &core::TypeOf<fs::EntityRef>());
    EXPECT_EQ(test::PropertyNamed(follow, "speed").type, &core::TypeOf<float>());
    ASSERT_EQ(follow.methodCount, 1u);
    EXPECT_STREQ(follow.methods[0].name, "of");
    EXPECT_TRUE(follow.methods[0].isStatic);
    ASSERT_EQ(follow.methods[0].paramCount, 1u);
    // The parameter is the script-facing Entity type, so `of` takes that facade and not a bare
    // scene handle.
    EXPECT_EQ(follow.methods[0].params[0].type(), &fscript::RttiRegisterValue_Entity());
}

TEST(SplineComponents, AFollowerRoundTripsItsDefaultsAndItsValues)
{
    SplineScene world;
    const fs::EntityHandle entity = world.scene.CreateEntity(u8"cart");
    // The loops below add followers only to their own scenes, so this reference into `world`'s
    // manager is left undisturbed while it serves as a source.
    const es::PathFollowComponent& defaults = *world.followers().Add(entity);
    EXPECT_TRUE(defaults.spline.IsNil());
    EXPECT_EQ(defaults.speed, 1.0f);
    EXPECT_EQ(defaults.distance, 0.0f);
    EXPECT_TRUE(defaults.playing);
    EXPECT_TRUE(defaults.loop);
    EXPECT_TRUE(defaults.alignToTangent);

    // Every field differs from its default. A field that was skipped in writing or reading would
    // go unnoticed with the default source but shows up with this one. -2.5 and 7.25 are exact in
    // binary, so they can be compared with ==.
    es::PathFollowComponent changed;
    changed.spline = fs::EntityRef(core::Guid{0x51ull, 0x7ull});
    changed.speed = -2.5f;
    changed.distance = 7.25f;
    changed.playing = false;
    changed.loop = false;
    changed.alignToTangent = false;
    const es::PathFollowComponent* const sources[] = {&defaults, &changed};
    for (const es::PathFollowComponent* source : sources)
        for (bool binary : {true, false})
        {
            SCOPED_TRACE(binary ? "binary" : "xml");
            SplineScene from;
            const fs::EntityHandle written = from.scene.CreateEntity(u8"cart");
            *from.followers().Add(written) = *source;
            const std::string record =
                Written(binary, [&](core::ISerializer& s) { from.followers().WriteComponent(s, written); });
            SplineScene to;
            // No follower is added to this entity; ReadComponent has to create it.
            const fs::EntityHandle read = to.scene.CreateEntity(u8"cart");
            ASSERT_EQ(ReadBack(record, binary,
                               [&](core::ISerializer& s) { return to.followers().ReadComponent(s, read); }),
                      core::ErrorCode::Ok);
            const es::PathFollowComponent& back = *to.followers().Get(read);
            EXPECT_EQ(back.spline, source->spline);
            EXPECT_EQ(back.speed, source->speed);
            EXPECT_EQ(back.distance, source->distance);
            EXPECT_EQ(back.playing, source->playing);
            EXPECT_EQ(back.loop, source->loop);
            EXPECT_EQ(back.alignToTangent, source->alignToTangent);
            // The XML form carries its field names, so they are searched for with their quotes.
            // Renaming a key would still pass the round trip above but fails here.
            if (!binary)
            {
                for (const char* key : {"\"spline\"", "\"speed\"", "\"distance\"", "\"playing\"", "\"loop\"",
                                        "\"alignToTangent\""})
                    EXPECT_NE(record.find(key), std::string::npos) << key;
            }
        }
}

TEST(SplineComponents, OfReachesTheFollowerAndRefusesWrongArguments)
{
    es::RegisterSplineComponentReflection();
    const core::TypeInfo& type = core::TypeOf<es::PathFollowComponent>();
    // Index 0 is enough because the type has exactly one method, which the type record test
    // checks.
    const core::MethodInfo& of = type.methods[0];
    // Calls the method directly, without test::CallStatic, so that the error result can be
    // inspected. The instance is empty because `of` is static.
    const auto invoke = [&](std::vector<core::Variant> args) {
        return of.invoke(core::Instance(), core::Span<const core::Variant>(args.data(), args.size()));
    };

    // Three ways to misuse the call: too many arguments, a wrong type, and no argument. Each must
    // come back as InvalidArgument.
    const auto two = invoke({core::Variant::From(fscript::Entity()), core::Variant::From(fscript::Entity())});
    ASSERT_FALSE(two.HasValue());
    EXPECT_EQ(two.Error(), core::ErrorCode::InvalidArgument);
    const auto number = invoke({core::Variant::From(3.0)});
    ASSERT_FALSE(number.HasValue());
    EXPECT_EQ(number.Error(), core::ErrorCode::InvalidArgument);
    const auto none = invoke({});
    ASSERT_FALSE(none.HasValue());
    EXPECT_EQ(none.Error(), core::ErrorCode::InvalidArgument);

    // A default Entity has the right type, so this is not an error; the call succeeds and returns
    // an empty variant.
    EXPECT_TRUE(test::CallStatic(type, "of", {core::Variant::From(fscript::Entity())}).IsEmpty());

    SplineScene world;
    const fs::EntityHandle cart = world.scene.CreateEntity(u8"cart");
    // With a real entity the result is a typed reference even before a follower exists. Its
    // address is looked up on each use: null at first, then the component once one is added,
    // through the same `ref`.
    core::Variant ref = test::CallStatic(type, "of", {core::Variant::From(fscript::Entity(&world.scene, cart))});
    ASSERT_FALSE(ref.IsEmpty());
    EXPECT_EQ(ref.Type(), &type);
    EXPECT_EQ(core::ToAddress(ref), nullptr); // no follower yet
    world.followers().Add(cart)->speed = 4.0f;
    ASSERT_NE(core::ToAddress(ref), nullptr);
    EXPECT_EQ(static_cast<const es::PathFollowComponent*>(core::ToAddress(ref))->speed, 4.0f);

    // A scene without the manager: the empty value.
    fs::Scene bare{core::DefaultAllocator(), u8"bare"};
    const fs::EntityHandle lone = bare.CreateEntity(u8"lone");
    EXPECT_TRUE(test::CallStatic(type, "of", {core::Variant::From(fscript::Entity(&bare, lone))}).IsEmpty());
}
