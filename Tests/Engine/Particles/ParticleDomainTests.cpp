/*
 * Checks what the particle domain hands to the engine: its flags and module resources, the update
 * order of its subsystem, and the state its scene installer leaves behind. The installer test
 * builds an empty scene by hand, runs the installer on it and looks the manager up again by type.
 * The values compared there are the ones that saving, updating and rendering read from a manager.
 */
#include "Engine/Particles/ParticleComponents.h"
#include "Engine/Particles/ParticleDomain.h"
#include "Engine/Particles/ParticleSubsystem.h"
#include "Foundation/Scene/Scene.h"
#include "Support/DomainTestSupport.h"

TEST(ParticleDomain, CarriesItsFunctionsAndTheParticlesModule)
{
    test::ExpectDomain(&engine::particles::ParticleDomain,
                       {"particles", true, true, true, {{"particles", {"ParticleEffectResource"}}}});
}

TEST(ParticleSubsystem, UpdatesAtTheDefaultOrder)
{
    EXPECT_EQ(engine::particles::ParticleSubsystem().UpdateOrder(), 0);
}

TEST(ParticleDomain, ItsSceneInstallerGivesTheSceneOneParticleManager)
{
    namespace ep = engine::particles;
    foundation::scene::Scene scene(foundation::core::DefaultAllocator(), u8"composed");
    ep::ParticleDomain().installScene(scene);
    ep::ParticleEffectComponentManager* manager = scene.GetSystem<ep::ParticleEffectComponentManager>();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->OwningScene(), &scene);
    // A count of one shows that the installer adds no system besides the manager.
    EXPECT_EQ(scene.Systems().Size(), 1u);
    EXPECT_TRUE(manager->SerializationTypeId() == foundation::core::StringView(u8"particle_effect"));
    EXPECT_TRUE(manager->IsSerializable());
    EXPECT_FALSE(manager->IsSimulationOnly());
    EXPECT_EQ(manager->UpdateOrder(), 0);
    EXPECT_EQ(manager->ComponentType(), &foundation::core::TypeOf<ep::ParticleEffectComponent>());
    // The render subsystem reaches the same manager as a provider.
    foundation::render::IRenderDataProvider* provider = manager;
    EXPECT_NE(provider, nullptr);
}
