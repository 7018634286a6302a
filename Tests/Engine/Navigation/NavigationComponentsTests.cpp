// The zone and agent components on their own: defaults, the agent's commands and readers (also
// through reflection, as scripts call them), the records and their keys, and the three type records.
#include "Engine/Navigation/NavigationComponents.h"
#include "Engine/Navigation/NavigationDomain.h"
#include "Engine/Navigation/NavigationSceneSystem.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/Entity.h"

#include "Engine/Render/RenderRecordSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fr = foundation::resource;
namespace fnav = foundation::navigation;
using engine::navigation::NavAgentComponent;
using engine::navigation::NavAgentComponentManager;
using engine::navigation::NavigationSceneSettings;
using engine::navigation::NavMeshZoneComponent;
using engine::navigation::NavMeshZoneComponentManager;
using render_test::ReadWith;
using render_test::WriteWith;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Keeps the order of the type record, so comparing with an expected list pins the order as well as
// the names.
std::vector<std::string> PropertyNames(const core::TypeInfo& type)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < type.propertyCount; ++i)
        names.push_back(type.properties[i].name);
    return names;
}

// Renders each attribute as name=text. A value that is not a String becomes "?", so it shows up as
// a mismatch instead of being read through the wrong type.
std::vector<std::string> AttributeTexts(const core::TypeInfo& type)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < type.attributeCount; ++i)
    {
        const core::Variant& value = type.attributes[i].value;
        const core::String* text = value.Is<core::String>() ? static_cast<const core::String*>(value.Data()) : nullptr;
        // The text is copied by pointer and size, so it does not depend on a terminating zero.
        out.push_back(std::string(type.attributes[i].name) + "=" +
                      (text ? std::string(reinterpret_cast<const char*>(text->Data()), text->Size()) : "?"));
    }
    return out;
}

// Compares by content, not by pointer, and returns nullptr when no method has that name.
const core::MethodInfo* FindMethod(const core::TypeInfo& type, const char* name)
{
    for (uint32_t i = 0; i < type.methodCount; ++i)
        if (std::string(type.methods[i].name) == name)
            return &type.methods[i];
    return nullptr;
}

// Invokes an agent method through its type record: the floats are boxed into Variants and the
// agent travels as an Instance with its type. A missing method or a failed call is recorded as a
// test failure and gives an empty Variant, so the calling test goes on instead of dereferencing
// null.
core::Variant Call(NavAgentComponent& agent, const char* name, std::initializer_list<float> args = {})
{
    const core::MethodInfo* method = FindMethod(core::TypeOf<NavAgentComponent>(), name);
    EXPECT_NE(method, nullptr) << name;
    if (!method)
        return {};
    std::vector<core::Variant> values;
    for (float a : args)
        values.push_back(core::Variant::From(a));
    core::Result<core::Variant> result = method->invoke(core::Instance(&agent, &core::TypeOf<NavAgentComponent>()),
                                                        core::Span<const core::Variant>(values.data(), values.size()));
    EXPECT_TRUE(result.HasValue()) << name;
    return result.HasValue() ? result.Value() : core::Variant();
}

// Widens a float, int32_t or bool to double so that the same comparison serves all the readers;
// true becomes 1.0. Any other type, an empty Variant included, records a failure and returns -999,
// which no check here expects.
double Number(const core::Variant& v)
{
    if (v.Is<float>())
        return *static_cast<const float*>(v.Data());
    if (v.Is<int32_t>())
        return *static_cast<const int32_t*>(v.Data());
    if (v.Is<bool>())
        return *static_cast<const bool*>(v.Data()) ? 1.0 : 0.0;
    ADD_FAILURE() << "not a number";
    return -999.0;
}

} // namespace

TEST(NavAgentComponent, DefaultsAndCommands)
{
    // A fresh agent already counts as finished, so a script that waits for arrival does not hang
    // on an agent that was never sent anywhere.
    const NavAgentComponent fresh;
    EXPECT_TRUE(fresh.finishedNav());
    EXPECT_EQ(fresh.state(), 0);
    EXPECT_EQ(fresh.targetState(), 0);
    EXPECT_EQ(fresh.radius, 0.6f);
    EXPECT_EQ(fresh.height, 2.0f);
    EXPECT_EQ(fresh.maxSpeed, 3.5f);
    EXPECT_EQ(fresh.maxAcceleration, 8.0f);
    EXPECT_EQ(fresh.stopDistance, 0.0f);
    EXPECT_TRUE(fresh.moveEntity);
    EXPECT_EQ(fresh.agentIndex, -1);
    EXPECT_EQ(fresh.zoneIndex, -1);
    // -1 lies outside the range 0 to 1e4 to which CrowdParams clamps, so it cannot be mistaken for
    // a value that came from there.
    EXPECT_EQ(fresh.appliedMaxSpeed, -1.0f);
    EXPECT_EQ(fresh.appliedMaxAcceleration, -1.0f);

    // navigate then stop before an update: both flags wait, the target first, then the clear.
    NavAgentComponent agent;
    // The request is recorded in the component itself: the target is stored, navigating and
    // targetPending go up and arrived goes down, with no crowd or scene present.
    agent.navigate(1, 2, 3);
    EXPECT_EQ(agent.target, core::Float3(1, 2, 3));
    EXPECT_TRUE(agent.navigating && agent.targetPending && !agent.stopPending && !agent.arrived);
    // stop changes navigating and arrived at once, without waiting for an update, yet it does not
    // withdraw the target that is still queued.
    agent.stop();
    EXPECT_TRUE(agent.targetPending);
    EXPECT_TRUE(agent.stopPending);
    EXPECT_FALSE(agent.navigating);
    EXPECT_TRUE(agent.arrived);

    // stop on an agent that never navigated still queues the clear.
    NavAgentComponent idle;
    idle.stop();
    EXPECT_TRUE(idle.stopPending);
    EXPECT_FALSE(idle.targetPending);

    NavAgentComponent at;
    // The speed and stop distance overwrite the agent's own settings rather than lasting for one
    // trip: maxSpeed goes from its default 3.5 to 2.5 and stays there until something sets it
    // again.
    at.navigateAt(4, 5, 6, 2.5f, 1.5f);
    EXPECT_EQ(at.maxSpeed, 2.5f);
    EXPECT_EQ(at.stopDistance, 1.5f);
    EXPECT_EQ(at.target, core::Float3(4, 5, 6));
    EXPECT_TRUE(at.targetPending);
    // setSpeed and speed() work on the same maxSpeed field that navigateAt wrote, so 7 replaces
    // 2.5.
    at.setSpeed(7);
    at.setStopDistance(0.25f);
    EXPECT_EQ(at.speed(), 7.0f);
    EXPECT_EQ(at.stopDistance, 0.25f);
}

// Scripts are hostile: a target that is not finite changes nothing, and whatever a script wrote
// reaches a crowd clamped to finite [0, 1e4].
TEST(NavAgentComponent, NonFiniteTargetsAreRefusedAndCrowdValuesClamped)
{
    // Each bad value is tried on the three axes in turn and once through navigateAt, all on one
    // agent. If one call were accepted, the flags or the target would give it away.
    for (const float bad : {kNaN, kInf, -kInf})
    {
        NavAgentComponent agent;
        agent.navigate(bad, 0, 0);
        agent.navigate(0, bad, 0);
        agent.navigate(0, 0, bad);
        // The speed and distance of 9 are valid in themselves; they must still be dropped, because
        // the target has to be checked before any field is written.
        agent.navigateAt(0, 0, bad, 9, 9);
        EXPECT_FALSE(agent.navigating);
        EXPECT_FALSE(agent.targetPending);
        EXPECT_EQ(agent.maxSpeed, 3.5f) << "navigateAt refused as a whole";
        EXPECT_EQ(agent.stopDistance, 0.0f);
        EXPECT_EQ(agent.target, core::Float3());
    }
    NavAgentComponent agent;
    // One field for each way to be out of range: NaN and -3 become 0, while infinity and 1e30
    // become 1e4. NaN needs care, since every ordered comparison with it is false and a clamp made
    // of plain comparisons can let it through.
    agent.radius = kNaN;
    agent.height = -3;
    agent.maxSpeed = kInf;
    agent.maxAcceleration = 1e30f;
    const fnav::NavigationAgentParams params = agent.CrowdParams();
    EXPECT_EQ(params.radius, 0.0f);
    EXPECT_EQ(params.height, 0.0f);
    EXPECT_EQ(params.maxSpeed, 1e4f);
    EXPECT_EQ(params.maxAcceleration, 1e4f);
    // A value inside the range passes through unchanged.
    agent.radius = 0.5f;
    EXPECT_EQ(agent.CrowdParams().radius, 0.5f);
}

TEST(NavigationComponents, TypeRecords)
{
    // Other tests register too, and they may run before this one in the same process. The exact
    // lists below hold only if registering again adds nothing a second time.
    engine::navigation::RegisterNavigationComponentReflection();
    // The lists are compared whole, so adding, renaming or reordering a property has to be
    // repeated here. This order is not that of the stored record: stopDistance comes before
    // moveEntity here, but after it in the serialized agent.
    const struct
    {
        const core::TypeInfo* type;
        const char* name;
        uint32_t version;
        std::vector<std::string> attributes;
        std::vector<std::string> properties;
    } cases[] = {
        {&core::TypeOf<NavMeshZoneComponent>(),
         "NavMeshZoneComponent",
         1,
         {"displayName=Nav Mesh Zone", "category=Navigation"},
         {"extents", "cellSize", "cellHeight", "agentRadius", "agentHeight", "agentMaxClimb", "agentMaxSlopeDegrees",
          "zone"}},
        {&core::TypeOf<NavAgentComponent>(),
         "NavAgentComponent",
         2,
         {"displayName=Nav Agent", "category=Navigation"},
         {"radius", "height", "maxSpeed", "maxAcceleration", "stopDistance", "moveEntity"}},
        {&core::TypeOf<NavigationSceneSettings>(),
         "NavigationSceneSettings",
         2,
         {},
         {"debugDraw", "debugDrawPaths", "debugDrawBakeStages"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.type->name, c.name);
        // The recorded namespace has an rtti:: prefix that the C++ namespace of these types lacks.
        EXPECT_STREQ(c.type->ns, "rtti::engine::navigation");
        EXPECT_EQ(c.type->dataVersion, c.version);
        EXPECT_EQ(AttributeTexts(*c.type), c.attributes);
        EXPECT_EQ(PropertyNames(*c.type), c.properties);
        for (uint32_t i = 0; i < c.type->propertyCount; ++i)
        {
            EXPECT_EQ(c.type->properties[i].flags, core::PropertyFlags::None) << c.type->properties[i].name;
            EXPECT_EQ(c.type->properties[i].attributeCount, 0u) << c.type->properties[i].name;
        }
    }

    // The agent's script methods in registration order, with their parameter names and kinds.
    const core::TypeInfo& agent = core::TypeOf<NavAgentComponent>();
    // Each method becomes one line of text: its name, the parameter names joined by commas, then
    // static or const. The comma is written for p > 0 only, so x, y and z give "navigate(x,y,z)".
    std::vector<std::string> methods;
    for (uint32_t i = 0; i < agent.methodCount; ++i)
    {
        const core::MethodInfo& m = agent.methods[i];
        std::string text = std::string(m.name) + "(";
        for (uint32_t p = 0; p < m.paramCount; ++p)
            text += std::string(p ? "," : "") + m.params[p].name;
        text += ")";
        if (m.isStatic)
            text += " static";
        if (m.isConst)
            text += " const";
        methods.push_back(text);
    }
    EXPECT_EQ(methods, (std::vector<std::string>{
                           "of() static", "navigate(x,y,z)", "navigateAt(x,y,z,speed,stopDistance)",
                           "setSpeed(speed)", "setStopDistance(distance)", "speed() const", "state() const",
                           "targetState() const", "desiredSpeed() const", "corners() const", "stop()",
                           "finished() const", "remaining() const", "velocityX() const", "velocityY() const",
                           "velocityZ() const"}));
    // The text above shows "of()" although the method takes one parameter, because that
    // parameter's name is empty. The count is therefore checked separately.
    EXPECT_EQ(FindMethod(agent, "of")->paramCount, 1u);
    for (const char* name : {"navigate", "navigateAt", "setSpeed", "setStopDistance"})
    {
        const core::MethodInfo* m = FindMethod(agent, name);
        for (uint32_t p = 0; p < m->paramCount; ++p)
            EXPECT_EQ(m->params[p].type(), &core::TypeOf<float>()) << name;
    }
}

// Setting "zone" through reflection copies the whole reference: asset, handle and object.
TEST(NavigationComponents, ZonePropertyCopiesTheWholeReference)
{
    engine::navigation::RegisterNavigationComponentReflection();
    const core::TypeInfo& type = core::TypeOf<NavMeshZoneComponent>();
    // Index 7 is the last of the zone's eight properties. The name check ends the test if the
    // order changes, before the reference is written into a different property.
    const core::PropertyInfo& zoneProperty = type.properties[7];
    ASSERT_STREQ(zoneProperty.name, "zone");
    core::RefPtr<fr::ResourceHandle> handle = core::MakeRef<fr::ResourceHandle>(core::DefaultAllocator());
    // The first allocator is for MakeRef, the second is an argument of the resource's constructor.
    core::RefPtr<fnav::NavigationZoneResource> object =
        core::MakeRef<fnav::NavigationZoneResource>(core::DefaultAllocator(), core::DefaultAllocator());
    // The guid, the handle and the object are set separately here, so a setter that copied only
    // the guid would fail the last two checks.
    fr::Ref<fnav::NavigationZoneResource> reference(core::Guid(7, 9));
    reference.Assign(fr::Proxy<fnav::NavigationZoneResource>(handle));
    reference.SetDirect(object);
    NavMeshZoneComponent zone;
    ASSERT_TRUE(zoneProperty.set(core::Instance(&zone, &type), core::Variant::From(reference)).IsOk());
    EXPECT_EQ(zone.zone.AssetGuid(), core::Guid(7, 9));
    // Pointers are compared: the component must share the same handle and object, not hold equal
    // copies.
    EXPECT_EQ(zone.zone.Handle().Get(), handle.Get());
    EXPECT_EQ(zone.zone.Get(), object.Get());
}

TEST(NavAgentComponent, MethodsThroughReflection)
{
    engine::navigation::RegisterNavigationComponentReflection();
    NavAgentComponent agent;
    // These first calls read the defaults of an untouched agent; finished is a bool and arrives as
    // 1.0.
    EXPECT_EQ(Number(Call(agent, "finished")), 1.0);
    EXPECT_EQ(Number(Call(agent, "state")), 0.0);
    EXPECT_EQ(Number(Call(agent, "targetState")), 0.0);
    Call(agent, "navigate", {1, 2, 3});
    EXPECT_EQ(agent.target, core::Float3(1, 2, 3));
    EXPECT_EQ(Number(Call(agent, "finished")), 0.0);
    // The speed of 2 is read back through reflection, while the target is read from the field, so
    // both sides of the binding are covered.
    Call(agent, "navigateAt", {4, 5, 6, 2, 0.5f});
    EXPECT_EQ(agent.target, core::Float3(4, 5, 6));
    EXPECT_EQ(Number(Call(agent, "speed")), 2.0);
    Call(agent, "setSpeed", {3});
    Call(agent, "setStopDistance", {0.75f});
    EXPECT_EQ(agent.maxSpeed, 3.0f);
    EXPECT_EQ(agent.stopDistance, 0.75f);
    // No crowd runs in this test, so the values it would report are written by hand. state and
    // targetState differ, as do the three velocity parts, so a reader bound to its neighbour's
    // field fails. The fractions are exact in binary, which allows comparison without a tolerance.
    agent.crowdState = 1;
    agent.crowdTargetState = 2;
    agent.crowdDesiredSpeed = 1.5f;
    agent.crowdCorners = 4;
    agent.remainingDistance = 6.5f;
    agent.velocity = {0.25f, -0.5f, 2};
    EXPECT_EQ(Number(Call(agent, "state")), 1.0);
    EXPECT_EQ(Number(Call(agent, "targetState")), 2.0);
    EXPECT_EQ(Number(Call(agent, "desiredSpeed")), 1.5);
    EXPECT_EQ(Number(Call(agent, "corners")), 4.0);
    EXPECT_EQ(Number(Call(agent, "remaining")), 6.5);
    EXPECT_EQ(Number(Call(agent, "velocityX")), 0.25);
    EXPECT_EQ(Number(Call(agent, "velocityY")), -0.5);
    EXPECT_EQ(Number(Call(agent, "velocityZ")), 2.0);
    Call(agent, "stop");
    EXPECT_TRUE(agent.stopPending);
    EXPECT_EQ(Number(Call(agent, "finished")), 1.0);
    // The invocation itself succeeds, as Call checks: a refused target is not an error to the
    // caller, and the agent just stays stopped.
    Call(agent, "navigate", {kNaN, 0, 0});
    EXPECT_FALSE(agent.navigating);
    // A wrong argument count is refused before the component.
    const core::MethodInfo* navigate = FindMethod(core::TypeOf<NavAgentComponent>(), "navigate");
    // Invoked directly rather than through Call, which would record the expected error as a test
    // failure.
    EXPECT_EQ(navigate->invoke(core::Instance(&agent, &core::TypeOf<NavAgentComponent>()), {}).Error(),
              core::ErrorCode::InvalidArgument);

    // "of": the entity's agent, found anew at each use; empty without a scene; nothing for a gone entity.
    fs::Scene scene(core::DefaultAllocator(), u8"of");
    engine::navigation::AddNavigationSceneManagers(scene);
    const fs::EntityHandle e = scene.CreateEntity(u8"walker");
    scene.GetSystem<NavAgentComponentManager>()->Add(e)->maxSpeed = 6.0f;
    const core::MethodInfo* of = FindMethod(core::TypeOf<NavAgentComponent>(), "of");
    const core::Variant args[] = {core::Variant::From(foundation::script::Entity(&scene, e))};
    // "of" is static, so the Instance is empty and the entity is the sole argument.
    core::Result<core::Variant> found = of->invoke(core::Instance(), core::Span<const core::Variant>(args, 1));
    ASSERT_TRUE(found.HasValue());
    EXPECT_EQ(found.Value().Type(), &core::TypeOf<NavAgentComponent>());
    // A default Entity has no scene. The call must still succeed and return an empty Variant, so a
    // script gets nothing instead of an error.
    const core::Variant none[] = {core::Variant::From(foundation::script::Entity())};
    core::Result<core::Variant> empty = of->invoke(core::Instance(), core::Span<const core::Variant>(none, 1));
    ASSERT_TRUE(empty.HasValue());
    EXPECT_TRUE(empty.Value().IsEmpty());
    // This scene never receives the navigation managers: the entity exists, but there is no agent
    // manager to ask. The outcome is the same as for the entity without a scene.
    fs::Scene bare(core::DefaultAllocator(), u8"bare");
    const fs::EntityHandle stray = bare.CreateEntity(u8"stray");
    const core::Variant noManager[] = {core::Variant::From(foundation::script::Entity(&bare, stray))};
    core::Result<core::Variant> missing = of->invoke(core::Instance(), core::Span<const core::Variant>(noManager, 1));
    ASSERT_TRUE(missing.HasValue());
    EXPECT_TRUE(missing.Value().IsEmpty());
}

TEST(NavigationComponents, RecordsRoundTripWithTheirKeysInOrder)
{
    fs::Scene scene(core::DefaultAllocator(), u8"records");
    engine::navigation::AddNavigationSceneManagers(scene);
    auto& agents = *scene.GetSystem<NavAgentComponentManager>();
    auto& zones = *scene.GetSystem<NavMeshZoneComponentManager>();
    // The ids are spelled out rather than taken from a shared constant, so a change to either one
    // fails here.
    EXPECT_EQ(core::StringView(agents.SerializationTypeId()), core::StringView(u8"navigation.Agent"));
    EXPECT_EQ(core::StringView(zones.SerializationTypeId()), core::StringView(u8"navigation.Zone"));

    const fs::EntityHandle walker = scene.CreateEntity(u8"walker");
    NavAgentComponent& stored = *agents.Add(walker);
    // All six stored values differ from the defaults (radius 0.5 against 0.6, height 1.75 against
    // 2, and so on), so a field that is not read back cannot pass by chance.
    stored.radius = 0.5f;
    stored.height = 1.75f;
    stored.maxSpeed = 4;
    stored.maxAcceleration = 10;
    stored.moveEntity = false;
    stored.stopDistance = 1.25f;
    stored.navigate(1, 2, 3); // run time: not stored
    const std::string xml = WriteWith(false, [&](core::ISerializer& s) { agents.WriteComponent(s, walker); });
    // The record past its payload header, byte for byte: "moveEntity" comes before "stopDistance".
    const size_t fields = xml.find("<f32 name=\"radius\"");
    ASSERT_NE(fields, std::string::npos) << xml;
    // The comparison runs to the closing root tag, so it also proves that nothing follows
    // stopDistance: the target and the navigating flag are not in the record.
    EXPECT_EQ(xml.substr(fields), "<f32 name=\"radius\">0.5</f32>\n"
                                  "\t<f32 name=\"height\">1.75</f32>\n"
                                  "\t<f32 name=\"maxSpeed\">4</f32>\n"
                                  "\t<f32 name=\"maxAcceleration\">10</f32>\n"
                                  "\t<bool name=\"moveEntity\">false</bool>\n"
                                  "\t<f32 name=\"stopDistance\">1.25</f32>\n"
                                  "</root>");

    for (const bool binary : {true, false})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        // The source agent is still navigating to (1, 2, 3) when it is written, which gives the
        // checks on run time state below their meaning.
        const std::string written = WriteWith(binary, [&](core::ISerializer& s) { agents.WriteComponent(s, walker); });
        // An entity without the component gets one with the defaults, then the six fields.
        const fs::EntityHandle reader = scene.CreateEntity(u8"reader");
        ASSERT_EQ(ReadWith(written, binary, [&](core::ISerializer& s) { agents.ReadComponent(s, reader); }),
                  core::ErrorCode::Ok);
        const NavAgentComponent* read = agents.Get(reader);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->radius, 0.5f);
        EXPECT_EQ(read->height, 1.75f);
        EXPECT_EQ(read->maxSpeed, 4.0f);
        EXPECT_EQ(read->maxAcceleration, 10.0f);
        EXPECT_FALSE(read->moveEntity);
        EXPECT_EQ(read->stopDistance, 1.25f);
        // The reader keeps the defaults for run time state: it is not navigating, counts as
        // arrived and has a zero target, although the agent that was written had all three
        // otherwise.
        EXPECT_FALSE(read->navigating);
        EXPECT_TRUE(read->arrived);
        EXPECT_EQ(read->target, core::Float3());
        EXPECT_EQ(read->appliedMaxSpeed, -1.0f);
    }

    const fs::EntityHandle area = scene.CreateEntity(u8"area");
    NavMeshZoneComponent& zone = *zones.Add(area);
    // Only some fields are changed. cellHeight keeps its default 0.2, which is checked after
    // reading along with the changed ones.
    zone.extents = {5, 6, 7};
    zone.cellSize = 0.25f;
    zone.agentMaxSlopeDegrees = 30;
    zone.zone = fr::Ref<fnav::NavigationZoneResource>(core::Guid(0x20, 0x30));
    const std::string zoneXml = WriteWith(false, [&](core::ISerializer& s) { zones.WriteComponent(s, area); });
    // Each search starts at the previous hit, so all finds succeed only if the keys appear in this
    // order. The quotes around x matter: the search for it starts at the word "extents", which
    // contains an x itself.
    size_t at = 0;
    for (const char* key : {"extents", "\"x\"", "\"y\"", "\"z\"", "cellSize", "cellHeight", "agentRadius", "agentHeight",
                            "agentMaxClimb", "agentMaxSlopeDegrees", "\"zone\""})
    {
        const size_t found = zoneXml.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << "\n" << zoneXml;
        at = found;
    }
    for (const bool binary : {true, false})
    {
        const std::string written = WriteWith(binary, [&](core::ISerializer& s) { zones.WriteComponent(s, area); });
        const fs::EntityHandle reader = scene.CreateEntity(u8"zoneReader");
        ASSERT_EQ(ReadWith(written, binary, [&](core::ISerializer& s) { zones.ReadComponent(s, reader); }),
                  core::ErrorCode::Ok);
        const NavMeshZoneComponent* read = zones.Get(reader);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->extents, core::Float3(5, 6, 7));
        EXPECT_EQ(read->cellSize, 0.25f);
        EXPECT_EQ(read->cellHeight, 0.2f);
        EXPECT_EQ(read->agentMaxSlopeDegrees, 30.0f);
        EXPECT_EQ(read->zone.AssetGuid(), core::Guid(0x20, 0x30));
        // The index is run time state, so a component that was just read starts without one.
        EXPECT_EQ(read->runtimeIndex, -1);
    }
}

// The zone record read over a component keeps the bound handle for the same asset and drops it
// (and the object) for another.
TEST(NavMeshZoneComponent, ReadingTheSameGuidKeepsTheHandle)
{
    // The two records differ in the guid alone. They are written by the component's own Serialize,
    // with no scene or manager involved.
    NavMeshZoneComponent source;
    source.zone = fr::Ref<fnav::NavigationZoneResource>(core::Guid(1, 2));
    const std::string same = WriteWith(true, [&](core::ISerializer& s) { Serialize(s, source); });
    source.zone = fr::Ref<fnav::NavigationZoneResource>(core::Guid(3, 4));
    const std::string other = WriteWith(true, [&](core::ISerializer& s) { Serialize(s, source); });

    core::RefPtr<fr::ResourceHandle> handle = core::MakeRef<fr::ResourceHandle>(core::DefaultAllocator());
    NavMeshZoneComponent zone;
    zone.zone = fr::Ref<fnav::NavigationZoneResource>(core::Guid(1, 2));
    // The handle is attached after the guid is set, which makes the component look like one whose
    // asset is already bound.
    zone.zone.Assign(fr::Proxy<fnav::NavigationZoneResource>(handle));
    ASSERT_EQ(ReadWith(same, true, [&](core::ISerializer& s) { Serialize(s, zone); }), core::ErrorCode::Ok);
    EXPECT_EQ(zone.zone.Handle().Get(), handle.Get());
    // Read over the same component, which still holds the handle kept by the first read. That
    // handle belongs to the old guid and must not survive under the new one.
    ASSERT_EQ(ReadWith(other, true, [&](core::ISerializer& s) { Serialize(s, zone); }), core::ErrorCode::Ok);
    EXPECT_EQ(zone.zone.AssetGuid(), core::Guid(3, 4));
    EXPECT_EQ(zone.zone.Handle().Get(), nullptr);
}

TEST(NavigationSceneSystem, SettingsAndItsPlaceInTheScene)
{
    fs::Scene scene(core::DefaultAllocator(), u8"settings");
    engine::navigation::AddNavigationSceneManagers(scene);
    const core::Span<fs::SceneSystem* const> systems = scene.Systems();
    // An assertion rather than an expectation, because the list is indexed up to 2 below.
    ASSERT_EQ(systems.Size(), 3u);
    // Update order -100 puts the system first; the managers follow in the order added.
    auto* system = scene.GetSystem<engine::navigation::NavigationSceneSystem>();
    EXPECT_EQ(systems[0], system);
    EXPECT_EQ(systems[1], scene.GetSystem<NavMeshZoneComponentManager>());
    EXPECT_EQ(systems[2], scene.GetSystem<NavAgentComponentManager>());
    EXPECT_EQ(system->UpdateOrder(), -100);
    EXPECT_TRUE(system->IsSimulationOnly());
    EXPECT_EQ(core::StringView(system->SettingsId()), core::StringView(u8"navigation"));
    EXPECT_EQ(system->SettingsType(), &core::TypeOf<NavigationSceneSettings>());
    // The instance is the live settings object, not a copy, so a change made through it is a
    // change to the system.
    EXPECT_EQ(system->SettingsInstance(), &system->Settings());
    EXPECT_FALSE(system->Settings().debugDraw || system->Settings().debugDrawPaths ||
                 system->Settings().debugDrawBakeStages);
    system->Settings().debugDrawPaths = true;
    const std::string xml = WriteWith(false, [&](core::ISerializer& s) { system->SerializeSettings(s); });
    const size_t first = xml.find("<bool name=\"debugDraw\">false</bool>");
    const size_t second = xml.find("<bool name=\"debugDrawPaths\">true</bool>");
    const size_t third = xml.find("<bool name=\"debugDrawBakeStages\">false</bool>");
    // Checking the last position is enough. A missing key gives npos, the largest size_t, so if
    // the first or second were missing, one of the two comparisons below would be false.
    ASSERT_NE(third, std::string::npos) << xml;
    EXPECT_TRUE(first < second && second < third) << xml;
    // Turned off again before reading, so that the true checked afterwards can come only from the
    // record.
    system->Settings().debugDrawPaths = false;
    ASSERT_EQ(ReadWith(xml, false, [&](core::ISerializer& s) { system->SerializeSettings(s); }), core::ErrorCode::Ok);
    EXPECT_TRUE(system->Settings().debugDrawPaths);

    // The allocator carries the "Navigation" tag; bake stages are taken over.
    EXPECT_EQ(core::GetMemoryTagStats(core::RegisterMemoryTag("Navigation")).name, std::string("Navigation"));
    core::Array<core::Float3> segments;
    segments.PushBack({1, 2, 3});
    segments.PushBack({4, 5, 6});
    core::Array<core::Float3> points;
    points.PushBack({7, 8, 9});
    const fs::EntityHandle baked = scene.CreateEntity(u8"baked");
    // The arrays are moved in and must not be used here afterwards; the checks read them back from
    // the system.
    system->SetBakeStages(baked, std::move(segments), std::move(points));
    EXPECT_EQ(system->BakeStages().entity, baked);
    EXPECT_EQ(system->BakeStages().segments.Size(), 2u);
    EXPECT_EQ(system->BakeStages().points[0], core::Float3(7, 8, 9));
}
