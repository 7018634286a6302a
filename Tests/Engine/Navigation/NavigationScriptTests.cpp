// The NavAgentComponent facade as a game script reaches it on either backend: "of" on an entity
// of a scene with a baked zone, a walk to a target through fixed steps with the readers matching
// the component, navigate's answer for a target on and off the mesh, "of" on an entity of no scene,
// and a value kept past its scene's unload.
#include "Engine/Navigation/NavigationComponents.h"
#include "Engine/Navigation/NavigationDomain.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Navigation/NavigationMeshBuilder.h"
#include "Foundation/Navigation/NavigationTestGeometry.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Foundation/ScriptFacades/SceneFacades.h"
#include "Support/ScriptRunContext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace navigation_script_test {
namespace {

namespace core = foundation::core;
namespace fs = foundation::scene;
namespace fsc = foundation::script;
namespace fnav = foundation::navigation;
namespace en = engine::navigation;

constexpr float kDt = 1.0f / 60.0f;

constexpr const char* kLuau = R"(
function go() NavAgentComponent.of(level:find('Gardener')):navigate(2, 0, 3) return 'going' end
function goTo(y) return `{NavAgentComponent.of(level:find('Gardener')):navigate(2, y, 3)}` end
function agent() return NavAgentComponent.of(level:find('Gardener')) end
function finished() return agent():finished() end
function remaining() return agent():remaining() end
function state() return agent():state() end
function targetState() return agent():targetState() end
function desiredSpeed() return agent():desiredSpeed() end
function corners() return agent():corners() end
function velocityX() return agent():velocityX() end
function unscened() return `{NavAgentComponent.of(nothing:find('Gardener')) == nil}` end
function keep() kept = agent() return 'kept' end
function keptReads() return `{kept:finished()} {kept:remaining()} {kept:state()} {kept:desiredSpeed()}` end
)";

constexpr const char* kAngel = R"(
Scene@ level;
Scene@ nothing;
NavAgentComponent@ kept;
string go() { NavAgentComponent::of(level.find('Gardener')).navigate(2, 0, 3); return 'going'; }
string goTo(float y) { return '' + NavAgentComponent::of(level.find('Gardener')).navigate(2, y, 3); }
NavAgentComponent@ agent() { return NavAgentComponent::of(level.find('Gardener')); }
bool finished() { return agent().finished(); }
float remaining() { return agent().remaining(); }
int state() { return agent().state(); }
int targetState() { return agent().targetState(); }
float desiredSpeed() { return agent().desiredSpeed(); }
int corners() { return agent().corners(); }
float velocityX() { return agent().velocityX(); }
string unscened() { return '' + (NavAgentComponent::of(nothing.find('Gardener')) is null); }
string keep() { @kept = agent(); return 'kept'; }
string keptReads() { return '' + kept.finished() + ' ' + kept.remaining() + ' ' + kept.state() + ' ' + kept.desiredSpeed(); }
)";

std::string Shown(float value)
{
    return test::ShownResult(core::Variant::From(value));
}

std::string Shown(int32_t value)
{
    return test::ShownResult(core::Variant::From(value));
}

// A started scene with a zone baked from a 20 m square around the origin and the agent "Gardener".
struct Yard
{
    std::unique_ptr<fs::Scene> scene = std::make_unique<fs::Scene>(core::DefaultAllocator(), u8"yard");
    fs::EntityHandle gardener;

    Yard()
    {
        en::AddNavigationSceneManagers(*scene);
        test::navigation::TriangleSoup soup;
        test::navigation::AddPlane(soup, -10, -10, 20, 20);
        core::Array<std::byte> blob;
        EXPECT_TRUE(fnav::NavigationMeshBuilder::BuildTiled(soup.vertices, soup.indices, fnav::NavigationBakeParams{},
                                                            blob, nullptr)
                        .IsOk());
        core::RefPtr<fnav::NavigationZoneResource> zone =
            core::MakeRef<fnav::NavigationZoneResource>(core::DefaultAllocator(), core::DefaultAllocator());
        EXPECT_TRUE(zone->mesh.Load(blob).IsOk());
        const fs::EntityHandle yard = scene->CreateEntity(u8"Yard");
        en::NavMeshZoneComponent& component = *scene->GetSystem<en::NavMeshZoneComponentManager>()->Add(yard);
        component.extents = {10, 3, 10};
        component.zone.SetDirect(zone);
        gardener = scene->CreateEntity(u8"Gardener");
        scene->SetLocalPosition(gardener, {-4, 0, -4});
        Agent().radius = 0.35f;
        scene->InitializePendingComponents();
        scene->Start();
    }
    ~Yard() { Unload(); }
    void Unload()
    {
        if (!scene)
            return;
        scene->Stop();
        scene.reset();
    }
    en::NavAgentComponent& Agent()
    {
        auto* agents = scene->GetSystem<en::NavAgentComponentManager>();
        en::NavAgentComponent* agent = agents->Get(gardener);
        return agent ? *agent : *agents->Add(gardener);
    }
};

class NavAgentScripts : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        core::RegisterCoreTypes();
        fsc::RegisterScriptFacadeReflection();
        en::RegisterNavigationScriptFacade();
        ASSERT_TRUE(run.Make(GetParam()));
        ASSERT_TRUE(run.Load(GetParam() ? kAngel : kLuau, GetParam() ? "Yard.as" : "Yard"));
        run.context->SetGlobal(u8"level", core::Variant::From(fsc::Scene(yard.scene.get())));
        run.context->SetGlobal(u8"nothing", core::Variant::From(fsc::Scene()));
    }
    void TearDown() override
    {
        EXPECT_TRUE(run.errors.entries.empty()) << run.errors.entries[0].message;
        run.Reset();
    }
    // The readers as the script sees them, against the component's own fields.
    void ExpectReadersMatch()
    {
        const en::NavAgentComponent& a = yard.Agent();
        EXPECT_EQ(run.Call("finished"), a.finishedNav() ? "true" : "false");
        EXPECT_EQ(run.Call("remaining"), Shown(a.remainingDistance));
        EXPECT_EQ(run.Call("state"), Shown(int32_t(a.crowdState)));
        EXPECT_EQ(run.Call("targetState"), Shown(int32_t(a.crowdTargetState)));
        EXPECT_EQ(run.Call("desiredSpeed"), Shown(a.crowdDesiredSpeed));
        EXPECT_EQ(run.Call("corners"), Shown(a.crowdCorners));
        EXPECT_EQ(run.Call("velocityX"), Shown(a.velocity.x));
    }

    Yard yard;
    test::ScriptRunContext run;
};

INSTANTIATE_TEST_SUITE_P(Backends, NavAgentScripts, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "AngelScript" : "Luau"; });

TEST_P(NavAgentScripts, NavigateFromAScriptArrivesWithTheReadersMatchingTheComponent)
{
    EXPECT_EQ(run.Call("go"), "going");
    EXPECT_TRUE(yard.Agent().navigating);
    EXPECT_EQ(yard.Agent().target.x, 2.0f);
    EXPECT_EQ(yard.Agent().target.z, 3.0f);
    // Under way: walking on a valid path, with corners and a velocity to read.
    for (int i = 0; i < 30; ++i)
        yard.scene->Update(kDt);
    ASSERT_EQ(yard.Agent().crowdState, 1);
    ASSERT_EQ(yard.Agent().crowdTargetState, 2);
    ASSERT_GT(yard.Agent().crowdDesiredSpeed, 0.0f);
    ASSERT_GT(yard.Agent().crowdCorners, 0);
    ASSERT_NE(yard.Agent().velocity.x, 0.0f);
    EXPECT_EQ(run.Call("finished"), "false");
    ExpectReadersMatch();

    int steps = 0;
    while (!yard.Agent().finishedNav() && steps < 1200)
    {
        yard.scene->Update(kDt);
        ++steps;
    }
    EXPECT_EQ(run.Call("finished"), "true");
    const std::string remaining = run.Call("remaining");
    EXPECT_LT(std::stof(remaining), 0.35f + 0.1f) << remaining;
    ExpectReadersMatch();
}

// A script reads whether its target was taken: one on the mesh is, one 50 m above it is not, and the
// agent then stops instead of walking on.
TEST_P(NavAgentScripts, NavigateAnswersWhetherTheTargetLiesOnTheMesh)
{
    yard.scene->Update(kDt);
    EXPECT_EQ(run.Call("goTo", {core::Variant::From(0.0f)}), "true");
    for (int i = 0; i < 10; ++i)
        yard.scene->Update(kDt);
    EXPECT_TRUE(yard.Agent().navigating);
    EXPECT_EQ(run.Call("goTo", {core::Variant::From(50.0f)}), "false");
    EXPECT_FALSE(yard.Agent().navigating);
    EXPECT_EQ(run.Call("finished"), "true");
    EXPECT_TRUE(run.errors.entries.empty());
}

TEST_P(NavAgentScripts, OfOnAnEntityOfNoSceneIsEmpty)
{
    EXPECT_EQ(run.Call("unscened"), "true");
}

// Past its scene the kept value reaches nothing: each use fails the script's call with the
// stale-scene error of the built-in facades, nothing reads the freed scene, and the context goes on.
TEST_P(NavAgentScripts, AValueKeptPastItsSceneReachesNothing)
{
    EXPECT_EQ(run.Call("go"), "going");
    for (int i = 0; i < 30; ++i)
        yard.scene->Update(kDt);
    EXPECT_EQ(run.Call("keep"), "kept");
    EXPECT_EQ(run.Call("keptReads").rfind("false ", 0), 0u);
    yard.Unload();
    const std::string stale = run.Call("keptReads");
    EXPECT_EQ(stale.find("error: "), 0u) << stale;
    EXPECT_NE(stale.find(fsc::kStaleSceneValue), std::string::npos) << stale;
    run.errors.entries.clear();
    EXPECT_EQ(run.Call("unscened"), "true");
}

// In a fresh process (the test re-executed alone), so no earlier test built the records: the
// facade registration called first still builds the three records, then enters only the agent's
// record into the registry, as the one script root of navigation with its facade name.
TEST(NavigationScriptFacade, RegisteredBeforeTheReflectionStillBuildsTheThreeRecordsFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const core::TypeInfo& zone = core::TypeOf<en::NavMeshZoneComponent>();
            const core::TypeInfo& agent = core::TypeOf<en::NavAgentComponent>();
            const core::TypeInfo& settings = core::TypeOf<en::NavigationSceneSettings>();
            bool ok = agent.methodCount == 0 && zone.propertyCount == 0;
            en::RegisterNavigationScriptFacade();
            ok = ok && zone.propertyCount > 0 && agent.propertyCount > 0 && agent.methodCount > 0 &&
                 settings.propertyCount == 3;
            const core::TypeRegistry& registry = core::GlobalTypeRegistry();
            ok = ok && registry.FindById(agent.id) == &agent && registry.FindById(zone.id) == nullptr &&
                 registry.FindById(settings.id) == nullptr;
            int roots = 0;
            for (const core::TypeInfo* root : fsc::ExtraScriptRootTypes())
                roots += root == &agent ? 1 : 100;
            int names = 0;
            for (core::StringView name : fsc::ExtraFacadeNames())
                names += name == core::StringView(u8"NavAgentComponent") ? 1 : 100;
            // Repeats build and enter nothing more.
            en::RegisterNavigationComponentReflection();
            en::RegisterNavigationScriptFacade();
            ok = ok && fsc::ExtraScriptRootTypes().Size() == 1 && fsc::ExtraFacadeNames().Size() == 1 &&
                 registry.FindById(zone.id) == nullptr;
            std::exit(ok && roots == 1 && names == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace navigation_script_test
