/*
 * Pins down the engine's full composition: which domains it holds, in what order, and which
 * resource and scene modules follow from them. The expected tables are written out by hand, so
 * adding, removing or reordering a domain or module means updating them here. The remaining tests
 * cover behaviour over time: registrations may run again without doubling their effect, and
 * threads asking for the composition together receive the same object.
 */
#include "Engine/Composition/Composition.h"
#include "Foundation/Core/Memory/Allocator.h"
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Scene/Scene.h"
#include "Foundation/SceneResource/PrefabSpawn.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"
#include "Support/FileTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ec = engine::composition;
namespace core = foundation::core;
namespace fs = foundation::scene;

namespace {

// Copies the names into standard strings, so a failed comparison prints readable lists and keeps
// the order.
std::vector<std::string> DomainNames(core::Span<const engine::domain::DomainModule* const> domains)
{
    std::vector<std::string> names;
    for (const engine::domain::DomainModule* domain : domains)
        names.push_back(test::Std(domain->name));
    return names;
}

} // namespace

TEST(FullComposition, HoldsTheSixteenDomainsInOrder)
{
    const std::vector<std::string> expected = {
        "render", "animation", "particles", "physics", "terrain", "vegetation", "navigation", "audio",
        "script", "ui",        "net",       "spline",  "prefabs", "input",      "ui.script",  "run"};
    // Has to stop the test on failure, since the span below takes 16 entries and the loop further
    // down indexes the same table.
    ASSERT_EQ(ec::kAllDomains.size(), 16u);
    EXPECT_EQ(DomainNames(core::Span<const engine::domain::DomainModule* const>(ec::kAllDomains.data(), 16)), expected);
    const engine::domain::EngineComposition& composition = ec::FullComposition();
    // The same address twice shows that the composition is shared and not rebuilt per call.
    EXPECT_EQ(&ec::FullComposition(), &composition);
    EXPECT_EQ(DomainNames(composition.Modules()), expected);
    // Equal names could still belong to different records, so the pointers are compared as well.
    for (uint64_t i = 0; i < composition.Modules().Size(); ++i)
        EXPECT_EQ(composition.Modules()[i], ec::kAllDomains[i]) << expected[i];
    // Index 12 is the thirteenth name in the list above, "prefabs".
    EXPECT_EQ(ec::kAllDomains[12], &ec::kPrefabsDomain);
}

TEST(FullComposition, NamesTwentyOneResourceModulesWithTheirFactoryDescriptions)
{
    struct Row
    {
        const char* name;
        uint64_t factories;
    };
    // The order of rows is part of the check, as they are compared by index. The factory counts
    // add up to the 30 expected in total below, so a changed count must be corrected in both
    // places.
    const Row expected[] = {{"geometry", 2},        {"model", 1},      {"materials", 1},
                            {"texture", 1},         {"image", 1},      {"shaders", 1},
                            {"render.profiles", 2}, {"animation", 3},  {"propertyanimation", 1},
                            {"particles", 1},       {"physics", 2},    {"terrain", 2},
                            {"heightfield", 1},     {"vegetation", 1}, {"navigation", 1},
                            {"audio", 3},           {"script", 1},     {"ui", 3},
                            {"fonts", 1},           {"scene", 0},      {"input", 1}};
    const engine::domain::EngineComposition& composition = ec::FullComposition();
    // Guards the loop, which indexes both lists up to 21.
    ASSERT_EQ(composition.ResourceModules().Size(), 21u);
    for (uint64_t i = 0; i < 21; ++i)
    {
        EXPECT_EQ(test::Std(composition.ResourceModules()[i]->name), expected[i].name);
        EXPECT_EQ(composition.ResourceModules()[i]->factoryCount, expected[i].factories) << expected[i].name;
        EXPECT_TRUE(composition.HasResourceModule(composition.ResourceModules()[i]->name));
    }
    EXPECT_EQ(composition.FactoryDescriptionCount(), 30u);
    // A domain's name is not automatically a resource module's name: "prefabs" is a domain only.
    // The reverse case is "scene", which is listed as a module although it has no factories.
    EXPECT_FALSE(composition.HasResourceModule(u8"prefabs"));
}

TEST(FullComposition, MakesThirteenSceneModulesAndInstallsThePrefabSpawnSystem)
{
    // Sixteen domains less the three without a scene part gives 13.
    EXPECT_EQ(ec::FullSceneComposition().ModuleCount(), 13u);
    EXPECT_EQ(&ec::FullSceneComposition(), &ec::FullComposition().Scene());
    // No record depends on another, so the scene modules keep the order of the domains with a scene
    // part; "input", "ui.script" and "run" have none.
    std::vector<std::string> sceneDomains;
    for (const engine::domain::DomainModule* domain : ec::kAllDomains)
    {
        // The expected order below relies on this: a dependency between records could move a scene
        // module away from its domain's position.
        EXPECT_TRUE(domain->dependsOn.IsEmpty()) << test::Std(domain->name);
        if (domain->HasScene())
            sceneDomains.push_back(test::Std(domain->name));
    }
    EXPECT_EQ(sceneDomains, (std::vector<std::string>{"render", "animation", "particles", "physics", "terrain",
                                                      "vegetation", "navigation", "audio", "script", "ui", "net",
                                                      "spline", "prefabs"}));

    fs::Scene scene(core::DefaultAllocator(), u8"composed");
    ec::AddAllSceneManagers(scene);
    // The systems are counted by dynamic type instead of stopping at the first match, so a second
    // spawn system, installed by another domain, would fail the test too.
    uint64_t spawners = 0;
    for (fs::SceneSystem* system : scene.Systems())
        spawners += dynamic_cast<fs::PrefabSpawnSystem*>(system) != nullptr ? 1 : 0;
    EXPECT_EQ(spawners, 1u);
}

TEST(FullComposition, RegistrationsRunOverEveryDomainAndMayRepeat)
{
    // The second round repeats registrations that have already taken effect, and the checks
    // afterwards look at the combined result.
    for (int round = 0; round < 2; ++round)
    {
        ec::RegisterAllResourceTypes();
        ec::RegisterAllSceneComponentReflection();
        ec::RegisterAllScriptFacades();
    }
    const core::TypeRegistry& types = core::GlobalTypeRegistry();
    // A sample of types from several domains, looked up by namespace and name. One missing entry
    // points to a registration that was not reached.
    for (const auto& [ns, name] :
         std::vector<std::pair<const char*, const char*>>{{"rtti::animation", "Skeleton"},
                                                          {"rtti::propertyanimation", "PropertyAnimationClipSource"},
                                                          {"rtti::physics", "CollisionShape"},
                                                          {"rtti::heightfield", "HeightfieldSource"},
                                                          {"rtti::navigation", "NavigationZoneResource"},
                                                          {"rtti::scene", "PrefabDocument"},
                                                          {"rtti::input", "InputMapResource"},
                                                          {"rtti::engine.ui.script", "Screen"},
                                                          {"rtti::engine.ui.script", "Ui"}})
        EXPECT_NE(types.FindByName(ns, name), nullptr) << ns << "::" << name;
    // The UI script domain's facade, once however often the registrations ran.
    int ui = 0;
    for (core::StringView name : foundation::script::ExtraFacadeNames())
        ui += name == core::StringView(u8"ui") ? 1 : 0;
    EXPECT_EQ(ui, 1);
}

TEST(FullComposition, IsBuiltOnceWhenFirstReachedFromSeveralThreads)
{
    // The vector gets its full size before the threads start. Each thread writes only its own
    // element, so no lock is needed, and the results are read only after all threads have been
    // joined.
    std::vector<const engine::domain::EngineComposition*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &ec::FullComposition(); });
    for (std::thread& thread : threads)
        thread.join();
    for (const engine::domain::EngineComposition* composition : seen)
        EXPECT_EQ(composition, &ec::FullComposition());
}
