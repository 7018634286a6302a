#include "Engine/Particles/ParticleDomain.h"
#include "Engine/Particles/ParticleSubsystem.h"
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
