// The SceneSplines facade and the PathFollowComponent from Luau and AngelScript, bound the way a run
// binds them (every registered type), over real scenes: samples by distance and by parameter in
// world space, the ends of open and closed curves, scaled and flattened spline entities, closest
// points in both forms, the defaults for foreign entities, bare entities, facades of no scene and
// values kept past an unload, and a stopped follower played again.
#include "Engine/Spline/SceneSplines.h"
#include "Engine/Spline/SplineComponents.h"
#include "Engine/Spline/SplineDomain.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "Support/ReflectionCall.h"
#include "Support/ScriptRunContext.h"

#include "SplineExpect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fsp = foundation::spline;
namespace fsc = foundation::script;
namespace es = engine::spline;
using core::Float3;

using splinetest::ExpectNear;

// A miss has to be all defaults, not just marked invalid, so that a script reading its fields
// without a check gets zeros. Position and tangent are compared without a tolerance.
void ExpectInvalid(const es::SplineHit& hit)
{
    EXPECT_FALSE(hit.valid);
    EXPECT_EQ(hit.t, 0.0f);
    EXPECT_EQ(hit.distance, 0.0f);
    ExpectNear(hit.position, {}, 0.0f);
    ExpectNear(hit.tangent, {}, 0.0f);
}

// A scene of the spline domain: "Rail" (the default segment), "Loop" (a closed square of side 2
// with automatic handles), "Big" (the default segment scaled by 2), "Flat" (the default segment
// scaled by 0 on Y), "Bare" (no spline) and "Rider" (a follower of "Rail").
struct SplineWorld
{
    // Held by pointer so that a test can destroy the scene halfway while scripts keep values that
    // refer to it.
    std::unique_ptr<fs::Scene> scene;

    explicit SplineWorld(const char8_t* name) : scene(std::make_unique<fs::Scene>(core::DefaultAllocator(), name))
    {
        es::AddSplineSceneManagers(*scene);
        es::SplineComponentManager& splines = *scene->GetSystem<es::SplineComponentManager>();
        const fs::EntityHandle rail = scene->CreateEntity(u8"Rail");
        // Left as added: the default spline has two points and runs from (-1, 0, 0) to (1, 0, 0),
        // a length of 2 on which the expected numbers in these tests rest.
        splines.Add(rail);
        es::SplineComponent& loop = *splines.Add(scene->CreateEntity(u8"Loop"));
        for (Float3 corner : {Float3{1, 0, 1}, Float3{1, 0, -1}, Float3{-1, 0, -1}, Float3{-1, 0, 1}})
        {
            fsp::SplinePoint p{};
            p.position = corner;
            loop.points.PushBack(p);
        }
        // Set before the automatic handles are worked out, and the arc length comes last because
        // it measures the finished curve.
        loop.closed = true;
        loop.UpdateAutoHandles();
        loop.RebuildArcLength();
        const fs::EntityHandle big = scene->CreateEntity(u8"Big");
        splines.Add(big);
        Place(big, {0, 0, 0}, {2, 2, 2});
        const fs::EntityHandle flat = scene->CreateEntity(u8"Flat");
        splines.Add(flat);
        // The curve runs along X, so a scale of 0 on Y leaves its shape whole, but the entity's
        // transform can no longer be inverted.
        Place(flat, {0, 3, 0}, {1, 0, 1});
        scene->CreateEntity(u8"Bare");
        es::PathFollowComponent& rider =
            *scene->GetSystem<es::PathFollowComponentManager>()->Add(scene->CreateEntity(u8"Rider"));
        rider.spline = fs::EntityRef(scene->GetEntityId(rail));
        // Without loop the follower stops at an end, which the replay test needs.
        rider.loop = false;
        scene->InitializePendingComponents();
        scene->Start();
    }
    // A test may already have unloaded the world; the check in Unload and the reset of an empty
    // pointer make the second call do nothing.
    ~SplineWorld() { Unload(); }
    void Unload()
    {
        // The scene was started in the constructor and is stopped before it is destroyed.
        if (scene)
            scene->Stop();
        scene.reset();
    }
    fs::EntityHandle Find(const char8_t* name) const
    {
        // The length is passed along explicitly, counted in char8_t units up to the terminating
        // null.
        return scene->FindEntityByName(core::StringView(name, std::char_traits<char8_t>::length(name)));
    }
    void Place(fs::EntityHandle entity, Float3 position, Float3 scale = {1, 1, 1})
    {
        core::Transform t;
        t.position = position;
        t.scale = scale;
        scene->SetLocalTransform(entity, t);
    }
    // Finds the entity by name on each call and dereferences without a check, so the scene has to
    // be loaded and still hold "Rider".
    es::PathFollowComponent& Rider()
    {
        return *scene->GetSystem<es::PathFollowComponentManager>()->Get(Find(u8"Rider"));
    }
};

// The functions share their names and results with the AngelScript source below, so one C++ test
// can call either. They read main, other and nothing as globals that the fixture sets. A summary
// is "length pointCount isClosed", such as "2 2 false", and keep leaves a facade and an entity in
// globals for a later call.
constexpr const char* kLuau = R"(
local function splines(s) return SceneSplines.of(s) end
function atDistance(name, d) return splines(main):sampleAtDistance(main:find(name), d) end
function at(name, t) return splines(main):sampleAt(main:find(name), t) end
function nearest(name, x, y, z) return splines(main):closestPoint(main:find(name), x, y, z) end
function nearestVector(name, x, y, z) return splines(main):closestPoint(main:find(name), vector.create(x, y, z)) end
function summary(s, e)
	local f = splines(s)
	return `{f:length(e)} {f:pointCount(e)} {f:isClosed(e)}`
end
function described(name) return summary(main, main:find(name)) end
function foreign(name) return summary(main, other:find(name)) end
function foreignHit(name) return splines(main):sampleAt(other:find(name), 0.5) end
function noScene(name) return summary(nothing, main:find(name)) end
function noSceneHit(name) return splines(nothing):sampleAtDistance(main:find(name), 1) end
function keep() kept = splines(main) keptEntity = main:find("Rail") end
function keptSummary() return `{kept:length(keptEntity)} {kept:pointCount(keptEntity)} {kept:isClosed(keptEntity)}` end
function keptHit() return kept:sampleAtDistance(keptEntity, 1) end
function replay() local f = PathFollowComponent.of(main:find("Rider")) f.playing = true return f.distance end
function respline()
	local f = PathFollowComponent.of(main:find("Rider"))
	local s = f.spline
	f.spline = PathFollowComponent.of(other:find("Rider")).spline
	local cleared = f.spline ~= s
	f.spline = s
	return `{s ~= nil} {cleared}`
end
)";

// AngelScript has no undeclared globals, so the script declares the handles that the fixture fills
// in and those that keep stores. Changes to a shared function have to be made in both sources, or
// the two runs of a test part ways; only respline has no counterpart here.
constexpr const char* kAngel = R"(
Scene@ main;
Scene@ other;
Scene@ nothing;
SceneSplines@ kept;
Entity@ keptEntity;
SplineHit@ atDistance(const string &in name, float d) { return SceneSplines::of(main).sampleAtDistance(main.find(name), d); }
SplineHit@ at(const string &in name, float t) { return SceneSplines::of(main).sampleAt(main.find(name), t); }
SplineHit@ nearest(const string &in name, float x, float y, float z) { return SceneSplines::of(main).closestPoint(main.find(name), x, y, z); }
SplineHit@ nearestVector(const string &in name, float x, float y, float z) { return SceneSplines::of(main).closestPoint(main.find(name), Float3(x, y, z)); }
string summary(Scene@ s, Entity@ e) {
    SceneSplines@ f = SceneSplines::of(s);
    return "" + f.length(e) + " " + f.pointCount(e) + " " + f.isClosed(e);
}
string described(const string &in name) { return summary(main, main.find(name)); }
string foreign(const string &in name) { return summary(main, other.find(name)); }
SplineHit@ foreignHit(const string &in name) { return SceneSplines::of(main).sampleAt(other.find(name), 0.5f); }
string noScene(const string &in name) { return summary(nothing, main.find(name)); }
SplineHit@ noSceneHit(const string &in name) { return SceneSplines::of(nothing).sampleAtDistance(main.find(name), 1); }
void keep() { @kept = SceneSplines::of(main); @keptEntity = main.find("Rail"); }
string keptSummary() { return "" + kept.length(keptEntity) + " " + kept.pointCount(keptEntity) + " " + kept.isClosed(keptEntity); }
SplineHit@ keptHit() { return kept.sampleAtDistance(keptEntity, 1); }
float replay() { PathFollowComponent@ f = PathFollowComponent::of(main.find("Rider")); f.playing = true; return f.distance; }
)";

// The parameter picks the language: true runs the AngelScript source, false the Luau one. Each
// test gets two separate worlds and a script context of its own.
class SceneSplinesScripts : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // The types are registered before the context is made, as the context binds the types that
        // are registered by then.
        core::RegisterCoreTypes();
        fsc::RegisterScriptFacadeReflection();
        es::RegisterSplineScriptFacade();
        ASSERT_TRUE(run.Make(GetParam()));
        // Loaded before the globals are set, because AngelScript's globals come into being with
        // the script that declares them.
        ASSERT_TRUE(run.Load(GetParam() ? kAngel : kLuau, GetParam() ? "Splines.as" : "Splines"));
        run.context->SetGlobal(u8"main", core::Variant::From(fsc::Scene(main.scene.get())));
        run.context->SetGlobal(u8"other", core::Variant::From(fsc::Scene(other.scene.get())));
        // A scene value that wraps no scene; the facade made from it has to answer with defaults.
        run.context->SetGlobal(u8"nothing", core::Variant::From(fsc::Scene()));
    }
    // An error logged by the script run fails the test, so queries that find nothing have to
    // return defaults without raising one. The message is evaluated only when the check fails, and
    // then there is a first entry to read.
    void TearDown() override { EXPECT_TRUE(run.errors.entries.empty()) << run.errors.entries[0].message; }

    static core::Variant Text(const char* text)
    {
        // Builds an owning string, so the argument doesn't depend on the lifetime of the text
        // passed in.
        return core::Variant::From(core::String(core::StringView(reinterpret_cast<const char8_t*>(text), std::strlen(text))));
    }
    // A script function that returns a SplineHit, called with a name and numbers.
    es::SplineHit Hit(const char* function, const char* name, std::vector<double> numbers)
    {
        // A null name is left out instead of being passed as an empty argument, for script
        // functions that take no parameters.
        std::vector<core::Variant> args;
        if (name)
            args.push_back(Text(name));
        // Numbers go in as doubles, which the call turns into the float parameters that the
        // AngelScript functions declare.
        for (double n : numbers)
            args.push_back(core::Variant::From(n));
        auto result = run.context->Call(core::StringView(reinterpret_cast<const char8_t*>(function), std::strlen(function)),
                                        core::Span<const core::Variant>(args.data(), args.size()));
        // ASSERT can't be used in a function that returns a value, so a failed call is recorded
        // here and a default hit is returned in place of a result.
        EXPECT_TRUE(result.HasValue()) << function;
        if (!result.HasValue())
            return {};
        return test::As<es::SplineHit>(result.Value());
    }

    // Members are destroyed in reverse order: the script run goes first, so values held by scripts
    // are dropped while both scenes still exist.
    SplineWorld main{u8"main"};
    SplineWorld other{u8"other"};
    test::ScriptRunContext run;
};

} // namespace

TEST_P(SceneSplinesScripts, SamplesByDistanceInWorldSpace)
{
    // Distance 1 is half of the default segment's length of 2, so t is 0.5 and the position is the
    // middle, the origin.
    es::SplineHit hit = Hit("atDistance", "Rail", {1});
    EXPECT_TRUE(hit.valid);
    EXPECT_NEAR(hit.t, 0.5f, 1e-5f);
    EXPECT_NEAR(hit.distance, 1.0f, 1e-5f);
    ExpectNear(hit.position, {0, 0, 0}, 1e-5f);
    ExpectNear(hit.tangent, {1, 0, 0}, 1e-5f);

    // No scene update runs between the move and the query, so the facade has to answer with the
    // entity's new place all the same.
    main.Place(main.Find(u8"Rail"), {5, 0, 0});
    hit = Hit("atDistance", "Rail", {1});
    ExpectNear(hit.position, {5, 0, 0}, 1e-5f);
    EXPECT_NEAR(hit.distance, 1.0f, 1e-5f);

    // The distance reported is that of the parameter found, clamped to the curve.
    hit = Hit("atDistance", "Rail", {7});
    // 7 is cut down to the length 2, whose end lies at local x = 1 and, with the rail at 5, at
    // world x = 6. The hit reports 2 and not the 7 asked for.
    EXPECT_NEAR(hit.t, 1.0f, 1e-6f);
    EXPECT_NEAR(hit.distance, 2.0f, 1e-5f);
    ExpectNear(hit.position, {6, 0, 0}, 1e-5f);

    // Scaled by 2: the length stays local, the positions are twice as far apart.
    EXPECT_EQ(run.Call("described", {Text("Big")}), "2 2 false");
    hit = Hit("atDistance", "Big", {2});
    EXPECT_NEAR(hit.distance, 2.0f, 1e-5f);
    // The full local length of 2 ends at local x = 1, which the scale puts at 2. The tangent stays
    // a unit vector, as the scale changes its length but not its direction.
    ExpectNear(hit.position, {2, 0, 0}, 1e-4f);
    ExpectNear(hit.tangent, {1, 0, 0}, 1e-5f);
    // Distance 0 is the start, local x = -1.
    ExpectNear(Hit("atDistance", "Big", {0}).position, {-2, 0, 0}, 1e-5f);
}

// A parameter counts segments: the open rail has one and ends at 1, the closed loop has four and
// comes round at 4.
TEST_P(SceneSplinesScripts, SamplesBeyondTheEndsOfOpenAndClosedCurves)
{
    // Open: the end point and the full length, with t as given.
    es::SplineHit hit = Hit("at", "Rail", {3.5});
    EXPECT_TRUE(hit.valid);
    // The parameter comes back as asked, although position and distance are those of the end.
    EXPECT_EQ(hit.t, 3.5f);
    EXPECT_NEAR(hit.distance, 2.0f, 1e-5f);
    ExpectNear(hit.position, {1, 0, 0}, 1e-5f);

    // Closed: the position wraps, the distance does not.
    const es::SplineComponent& loop = *main.scene->GetSystem<es::SplineComponentManager>()->Get(main.Find(u8"Loop"));
    const std::string described = run.Call("described", {Text("Loop")});
    // Cuts off the length at the first space, because its digits depend on the automatic handles
    // and on how each language prints a number.
    EXPECT_EQ(described.substr(described.find(' ')), " 4 true");
    hit = Hit("at", "Loop", {5.5});
    // 5.5 on four segments is 1.5 in the second lap, so the position is that of 1.5. The reported
    // distance stops at one full length.
    EXPECT_EQ(hit.t, 5.5f);
    EXPECT_NEAR(hit.distance, loop.Length(), 1e-4f);
    ExpectNear(hit.position, loop.Evaluate(1.5f), 1e-5f);
    EXPECT_NEAR(core::Length(hit.tangent), 1.0f, 1e-5f);
    // Asking the same again must give exactly the same position, with no state kept from the query
    // before.
    EXPECT_EQ(Hit("at", "Loop", {5.5}).position.x, hit.position.x);
}

TEST_P(SceneSplinesScripts, ClosestPointsInBothFormsAndNoneOnAFlattenedSpline)
{
    main.Place(main.Find(u8"Rail"), {0, 0, -4});
    // The same checks run for the form with three numbers and the form with a vector, which have
    // to agree.
    for (const char* function : {"nearest", "nearestVector"})
    {
        SCOPED_TRACE(function);
        // On the curve: the same point back, and the arc length to it.
        es::SplineHit hit = Hit(function, "Rail", {0.25, 0, -4});
        EXPECT_TRUE(hit.valid);
        ExpectNear(hit.position, {0.25f, 0, -4}, 1e-3f);
        // The curve starts at x = -1, so the arc length to x = 0.25 is 1.25.
        EXPECT_NEAR(hit.distance, 1.25f, 1e-3f);
        ExpectNear(hit.tangent, {1, 0, 0}, 1e-4f);
        // Off the curve: its nearest point.
        hit = Hit(function, "Rail", {-0.5, 3, -4});
        // The point lies straight above the curve, so only its height is lost and x stays -0.5.
        ExpectNear(hit.position, {-0.5f, 0, -4}, 1e-3f);
        // Scaled: found in local space, answered in world space.
        hit = Hit(function, "Big", {1, 1, 0});
        // World (1, 1, 0) is (0.5, 0.5, 0) in the entity's space. The nearest curve point there is
        // (0.5, 0, 0), which is 0.5 + 1 = 1.5 along the curve and lies at (1, 0, 0) in the world.
        ExpectNear(hit.position, {1, 0, 0}, 1e-3f);
        EXPECT_NEAR(hit.distance, 1.5f, 1e-3f);
        // A spline entity scaled by 0 on one axis has no local space to search in.
        ExpectInvalid(Hit(function, "Flat", {0.5, 3, 0}));
    }
    // Sampling a flattened spline still works: only the turn into its space is missing.
    EXPECT_TRUE(Hit("atDistance", "Flat", {1}).valid);
}

TEST_P(SceneSplinesScripts, ForeignAndBareEntitiesAndFacadesWithoutASceneGiveTheDefaults)
{
    // Shows first that the name gives a real answer in its own scene, so the defaults below come
    // from the mismatch and not from a missing spline.
    EXPECT_EQ(run.Call("described", {Text("Rail")}), "2 2 false");
    // "Rail" of the other scene has the same handle as this scene's "Rail".
    ASSERT_EQ(other.Find(u8"Rail"), main.Find(u8"Rail"));
    // As the two handles are equal, comparing handles alone would answer with this scene's rail.
    // The entity's scene has to be compared too.
    EXPECT_EQ(run.Call("foreign", {Text("Rail")}), "0 0 false");
    ExpectInvalid(Hit("foreignHit", "Rail", {}));
    EXPECT_EQ(run.Call("described", {Text("Bare")}), "0 0 false");
    ExpectInvalid(Hit("atDistance", "Bare", {1}));
    ExpectInvalid(Hit("nearest", "Bare", {0, 0, 0}));
    EXPECT_EQ(run.Call("noScene", {Text("Loop")}), "0 0 false");
    // The script function fixes the distance itself, so only the name is passed.
    ExpectInvalid(Hit("noSceneHit", "Rail", {}));
    // A name that no entity has gives a script value without an entity, and the facade answers
    // that with defaults as well.
    EXPECT_EQ(run.Call("described", {Text("Nobody")}), "0 0 false");
}

TEST_P(SceneSplinesScripts, AValueKeptPastAnUnloadGivesTheDefaults)
{
    // Puts the facade and the entity into script globals, where they stay between the calls below.
    run.Call("keep");
    EXPECT_EQ(run.Call("keptSummary"), "2 2 false");
    EXPECT_TRUE(Hit("keptHit", nullptr, {}).valid);
    // Destroys the scene while the script still holds both values. They have to notice that it is
    // gone, without reading through the pointer they were made from.
    main.Unload();
    EXPECT_EQ(run.Call("keptSummary"), "0 0 false");
    ExpectInvalid(Hit("keptHit", nullptr, {}));
}

TEST_P(SceneSplinesScripts, PlayingAgainRestartsAStoppedFollower)
{
    es::PathFollowComponent& rider = main.Rider();
    rider.speed = -1.0f;
    rider.distance = 0.5f;
    // 0.5 - 1 runs past the start, so the distance is clamped to 0 and playing goes off.
    main.scene->Update(1.0f);
    ASSERT_FALSE(rider.playing);
    EXPECT_EQ(rider.distance, 0.0f);
    // Setting playing from a script only changes the flag. The distance read right after it is
    // still 0, and moving waits for the next scene update.
    EXPECT_EQ(run.Call("replay"), "0");
    EXPECT_TRUE(rider.playing);
    // Turned forwards, since at the start a negative speed would stop it again at once.
    rider.speed = 1.0f;
    main.scene->Update(0.5f);
    EXPECT_NEAR(rider.distance, 0.5f, 1e-6f);
    EXPECT_TRUE(rider.playing);
    if (!GetParam())
    {
        // An entity reference is Luau's only (AngelScript has no type to declare it as): read,
        // written from another follower's and put back.
        other.Rider().spline = fs::EntityRef();
        // Kept in C++ to check that the script put back the same reference. The two words returned
        // say that the reference read was not nil and that the empty one, written in between,
        // compared unequal to it.
        const fs::EntityRef before = rider.spline;
        EXPECT_EQ(run.Call("respline"), "true true");
        EXPECT_EQ(rider.spline, before);
    }
}

// Names the two runs after their language, so a failing test shows which source it ran.
INSTANTIATE_TEST_SUITE_P(Backends, SceneSplinesScripts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AngelScript" : "Luau"; });

// Goes by registered names and metadata, not by calls: a renamed, reordered or added member fails
// here, since the lists below are compared index by index.
TEST(SceneSplines, RegistersItsThreeTypesAsFacadesAndSplineComponentNot)
{
    core::RegisterCoreTypes();
    es::RegisterSplineScriptFacade();
    // Registering a second time must add nothing, which is why each name is counted below and has
    // to come up exactly once.
    es::RegisterSplineScriptFacade();
    const auto names = fsc::ExtraFacadeNames();
    const auto roots = fsc::ExtraScriptRootTypes();
    for (const char* name : {"SplineHit", "PathFollowComponent", "SceneSplines"})
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(std::count_if(names.begin(), names.end(),
                                [&](core::StringView n) {
                                    return n == core::StringView(reinterpret_cast<const char8_t*>(name), std::strlen(name));
                                }),
                  1);
        EXPECT_EQ(std::count_if(roots.begin(), roots.end(),
                                [&](const core::TypeInfo* t) { return std::strcmp(t->name, name) == 0; }),
                  1);
        bool registered = false;
        for (const core::TypeInfo* type : core::GlobalTypeRegistry().All())
            registered = registered || std::strcmp(type->name, name) == 0;
        EXPECT_TRUE(registered);
    }
    // The component stays out of the registry, so scripts reach a spline through the facade only.
    for (const core::TypeInfo* type : core::GlobalTypeRegistry().All())
        EXPECT_STRNE(type->name, "SplineComponent");

    // The hit's fields in order; the facade's methods in order, with their parameter counts.
    const core::TypeInfo& hit = core::TypeOf<es::SplineHit>();
    // The count is asserted first so that the loop doesn't read past the end of the property
    // array.
    ASSERT_EQ(hit.propertyCount, 5u);
    const char* const fields[] = {"valid", "t", "distance", "position", "tangent"};
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_STREQ(hit.properties[i].name, fields[i]);
    EXPECT_STREQ(hit.ns, "rtti::engine::spline");
    const core::TypeInfo& facade = core::TypeOf<es::SceneSplines>();
    // The counts leave out the object the method is called on. The two forms of closestPoint are
    // told apart by them: an entity with three numbers makes 4, an entity with one vector makes 2.
    const struct
    {
        const char* name;
        uint32_t params;
        bool isStatic;
    } methods[] = {{"length", 1, false},           {"pointCount", 1, false},   {"isClosed", 1, false},
                   {"sampleAt", 2, false},         {"sampleAtDistance", 2, false}, {"closestPoint", 4, false},
                   {"closestPoint", 2, false},     {"of", 1, true}};
    ASSERT_EQ(facade.methodCount, 8u);
    EXPECT_EQ(facade.propertyCount, 0u);
    for (uint32_t i = 0; i < 8; ++i)
    {
        EXPECT_STREQ(facade.methods[i].name, methods[i].name);
        EXPECT_EQ(facade.methods[i].paramCount, methods[i].params);
        EXPECT_EQ(facade.methods[i].isStatic, methods[i].isStatic);
    }
}

// Calls the method through its reflection record, the way a binding would. Arguments that don't
// fit have to come back as an error, without the method running on some of them.
TEST(SceneSplines, ReflectedCallsTakeExactlyTheirArguments)
{
    core::RegisterCoreTypes();
    fsc::RegisterScriptFacadeReflection();
    es::RegisterSplineScriptFacade();
    SplineWorld world(u8"calls");
    es::SceneSplines splines = es::SceneSplines::of(fsc::Scene(world.scene.get()));
    const fsc::Entity rail(world.scene.get(), world.Find(u8"Rail"));
    const core::TypeInfo& facade = core::TypeOf<es::SceneSplines>();
    // Searched by name and not by index. There is a single sampleAt, so the loop, which would keep
    // the last match, can't pick a wrong overload.
    const core::MethodInfo* sampleAt = nullptr;
    for (uint32_t i = 0; i < facade.methodCount; ++i)
        if (std::strcmp(facade.methods[i].name, "sampleAt") == 0)
            sampleAt = &facade.methods[i];
    ASSERT_NE(sampleAt, nullptr);
    // Points at the local facade without copying it, so the facade has to live through the calls
    // below.
    const core::Instance self(&splines, &facade);
    // In order: one argument missing, one too many, a number where the entity belongs, and an
    // empty value where the parameter belongs. None of them may be filled in with a default.
    const std::vector<std::vector<core::Variant>> refused = {
        {core::Variant::From(rail)},
        {core::Variant::From(rail), core::Variant::From(0.5f), core::Variant::From(0.5f)},
        {core::Variant::From(int32_t(3)), core::Variant::From(0.5f)},
        {core::Variant::From(rail), core::Variant()},
    };
    for (const auto& args : refused)
    {
        const auto result = sampleAt->invoke(self, core::Span<const core::Variant>(args.data(), args.size()));
        ASSERT_FALSE(result.HasValue());
        EXPECT_EQ(result.Error(), core::ErrorCode::InvalidArgument);
    }
    // The right two arguments, to show that the refusals above come from the arguments and not
    // from the setup.
    const std::vector<core::Variant> good = {core::Variant::From(rail), core::Variant::From(0.5f)};
    const auto result = sampleAt->invoke(self, core::Span<const core::Variant>(good.data(), good.size()));
    ASSERT_TRUE(result.HasValue());
    EXPECT_TRUE(test::As<es::SplineHit>(result.Value()).valid);
    // Natively, Component answers the same resolution.
    EXPECT_NE(splines.Component(rail), nullptr);
    // Null for an entity without a spline, and below for a facade without a scene, the same cases
    // in which scripts get the defaults.
    EXPECT_EQ(splines.Component(fsc::Entity(world.scene.get(), world.Find(u8"Bare"))), nullptr);
    EXPECT_EQ(es::SceneSplines().Component(rail), nullptr);
}

// A curve gone non-finite (points written natively, past the record's checks) or an entity moved to
// a non-finite place gives no hit, from any query, rather than a NaN position marked valid.
TEST(SceneSplines, NoQueryAnswersANaNPositionAsAHit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        bool moveEntity; // else the curve's first point
    };
    // The NaN comes in by two ways, through the curve's own data or through the entity's
    // transform, and neither may depend on the other being checked.
    for (const Case& c : {Case{"a NaN point", false}, Case{"a NaN entity position", true}})
    {
        SCOPED_TRACE(c.name);
        SplineWorld fresh(u8"nan");
        es::SceneSplines facade = es::SceneSplines::of(fsc::Scene(fresh.scene.get()));
        const fs::EntityHandle e = fresh.Find(u8"Loop");
        if (c.moveEntity)
        {
            // Starts from the current transform so that only the position changes; rotation and
            // scale stay valid.
            core::Transform t = fresh.scene->GetLocalTransform(e);
            t.position = {nan, 0.0f, 0.0f};
            fresh.scene->SetLocalTransform(e, t);
            // Carries the new local position into the world matrix, which the queries use to place
            // their answer.
            fresh.scene->UpdateTransforms();
        }
        else
        {
            es::SplineComponent& spline = *fresh.scene->GetSystem<es::SplineComponentManager>()->Get(e);
            spline.points[0].position.x = nan;
            // Measured again after the change, so the arc length also comes from the broken point
            // and the query by distance meets it as well.
            spline.RebuildArcLength();
        }
        const fsc::Entity entity(fresh.scene.get(), e);
        // Makes sure the curve has a segment to sample, since a curve with too few points would
        // give no hit for another reason.
        ASSERT_GT(fresh.scene->GetSystem<es::SplineComponentManager>()->Get(e)->PointCount(), 1u);
        // One query of each kind, as each reaches its position in its own way: from the parameter,
        // through the arc length, and by a search in local space.
        for (const es::SplineHit& hit : {facade.sampleAt(entity, 0.25f), facade.sampleAtDistance(entity, 0.5f),
                                         facade.closestPoint(entity, 1.0f, 0.0f, 0.0f)})
        {
            EXPECT_FALSE(hit.valid);
            // Finite even in a miss, so a caller that ignores the flag doesn't carry a NaN on into
            // other transforms.
            EXPECT_TRUE(std::isfinite(hit.position.x) && std::isfinite(hit.position.y) && std::isfinite(hit.position.z));
        }
    }
}
