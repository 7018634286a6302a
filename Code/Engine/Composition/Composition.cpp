/*
 * Turns the list of domains into one composition and delegates the start-up work to it. Each
 * public function goes through FullComposition, which builds the object on first use from its own
 * AllDomains array. kAllDomains comes from the same function, so both name the same records in the
 * same order.
 */
#include "Engine/Composition/Composition.h"

#include "Engine/Animation/AnimationDomain.h"
#include "Engine/Audio/AudioDomain.h"
#include "Engine/GameInstance/RunDomain.h"
#include "Engine/Input/InputDomain.h"
#include "Engine/Navigation/NavigationDomain.h"
#include "Engine/Net/NetDomain.h"
#include "Engine/Particles/ParticleDomain.h"
#include "Engine/Physics/PhysicsDomain.h"
#include "Engine/Render/RenderDomain.h"
#include "Engine/Script/ScriptDomain.h"
#include "Engine/Script/ScriptRunHost.h"
#include "Engine/Spline/SplineDomain.h"
#include "Engine/Terrain/TerrainDomain.h"
#include "Engine/Ui/UiDomain.h"
#include "Engine/UiScript/UiScriptDomain.h"
#include "Engine/Vegetation/VegetationDomain.h"
#include "Foundation/Core/Reflection/CoreReflectionImpl.h"
#include "Foundation/ModelResource/ModelResource.h"
#include "Foundation/Scene/Composition.h"
#include "Foundation/SceneResource/PrefabSpawn.h"
#include "Foundation/SceneResource/SceneDocument.h"
#include "Foundation/ScriptFacades/FacadeRegistry.h"

namespace engine::composition {

using engine::domain::DomainModule;
using engine::domain::EngineComposition;
namespace core = foundation::core;
namespace resource = foundation::resource;

namespace {

// Adapts the call to the callback stored in kPrefabsDomain, dropping the result.
void AddPrefabSceneManagers(foundation::scene::Scene& scene)
{
    (void)foundation::scene::AddPrefabSpawnSceneManagers(scene);
}

constinit const resource::ResourceModule* const kPrefabsResources[] = {&foundation::scene::kSceneResourceModule};

// The one list of the engine's domains, in the order their scene modules install and their
// facades register. A function rather than only the constant, so that a build reached from
// another unit's static initialisation still sees every record.
std::array<const DomainModule*, kDomainCount> AllDomains()
{
    // The list must hold exactly kDomainCount entries: with fewer, the rest of the array would be
    // null pointers; with more, it would not compile.
    return {&engine::render::RenderDomain(),
            &engine::animation::AnimationDomain(),
            &engine::particles::ParticleDomain(),
            &engine::physics::PhysicsDomain(),
            &engine::terrain::TerrainDomain(),
            &engine::vegetation::VegetationDomain(),
            &engine::navigation::NavigationDomain(),
            &engine::audio::AudioDomain(),
            &engine::script::ScriptDomain(),
            &engine::ui::UiDomain(),
            &engine::net::NetDomain(),
            &engine::spline::SplineDomain(),
            &kPrefabsDomain,
            &engine::input::InputDomain(),
            &engine::uiscript::UiScriptDomain(),
            &engine::runtime::RunDomain()};
}

} // namespace

// Being constant-initialised, the record is complete before any dynamic initialiser runs. The
// span's length of 1 has to match the number of entries in kPrefabsResources.
constinit const DomainModule kPrefabsDomain{
    u8"prefabs", {},      &AddPrefabSceneManagers,
    nullptr,     nullptr, core::Span<const resource::ResourceModule* const>(kPrefabsResources, 1)};

// AllDomains is an ordinary function, so this array may be filled as late as dynamic
// initialisation and reads as null pointers until then. FullComposition therefore calls AllDomains
// itself instead of reading this.
const std::array<const DomainModule*, kDomainCount> kAllDomains = AllDomains();

const EngineComposition& FullComposition()
{
    static const EngineComposition s_composition = [] {
        const std::array<const DomainModule*, kDomainCount> domains = AllDomains();
        // The span views an array local to the lambda, so it is valid only while Build runs.
        return EngineComposition::Build(core::Span<const DomainModule* const>(domains.data(), domains.size()));
    }();
    return s_composition;
}

const foundation::scene::SceneComposition& FullSceneComposition()
{
    return FullComposition().Scene();
}

void AddAllSceneManagers(foundation::scene::Scene& scene)
{
    FullSceneComposition().Instantiate(scene);
}

void RegisterAllSceneComponentReflection()
{
    FullComposition().RegisterReflection();
}

void RegisterAllResourceTypes()
{
    FullComposition().RegisterResourceTypes();
}

void RegisterAllScriptFacades()
{
    // Fetched first, so the composition is fully built before any type is registered.
    const EngineComposition& composition = FullComposition();
    core::RegisterCoreTypes();
    foundation::script::RegisterScriptFacadeReflection();
    composition.RegisterScriptFacades();
}

} // namespace engine::composition
