// Arbitrary bytes read as the seven particle initializers an effect file stores, the first byte
// choosing the encoding (even: XML, odd: binary), the second the emitter's settings. Whatever the
// fields hold (NaN or huge ranges, odd shape types, degenerate axes), reading ends in a status, a
// record that reads cleanly writes and reads again to the same bytes, and a system driven by the
// modules steps, spawns, records trails and routes sub-emitter events without a crash or a hang.
#include "Foundation/Particles/Effect.h"
#include "Foundation/Particles/Modules.h"
#include "Support/RecordRoundTrip.h"

#include <cstdint>
#include <cstdlib>

namespace {

namespace particles = foundation::particles;
using foundation::core::Float3;
using foundation::core::Float4;

struct ModuleSet
{
    particles::PositionInitializer position;
    particles::VelocityInitializer velocity;
    particles::LifetimeInitializer lifetime;
    particles::ColorInitializer color;
    particles::SizeInitializer size;
    particles::RotationInitializer rotation;
    particles::MeshOrientationInitializer orientation;
};

void VisitModule(foundation::core::ISerializer& s, const char* key, particles::ParticleInitializer& module)
{
    s.Key(key);
    s.BeginObject();
    module.Serialize(s);
    s.EndObject();
}

void VisitModules(foundation::core::ISerializer& s, ModuleSet& m)
{
    VisitModule(s, "position", m.position);
    VisitModule(s, "velocity", m.velocity);
    VisitModule(s, "lifetime", m.lifetime);
    VisitModule(s, "color", m.color);
    VisitModule(s, "size", m.size);
    VisitModule(s, "rotation", m.rotation);
    VisitModule(s, "orientation", m.orientation);
}

template <typename M>
foundation::core::RefPtr<M> Copy(const M& module)
{
    foundation::core::RefPtr<M> copy = foundation::core::MakeRef<M>(foundation::core::DefaultAllocator());
    *copy = module;
    return copy;
}

void Exercise(const ModuleSet& m, uint8_t settings)
{
    particles::ParticleEffect effect(u8"fuzz");
    for (int k = 0; k < 2; ++k)
    {
        particles::ParticleSystem* system = effect.AddSystem(32, uint64_t(settings) + uint64_t(k));
        system->AddInitializer(Copy(m.position));
        system->AddInitializer(Copy(m.velocity));
        system->AddInitializer(Copy(m.lifetime));
        system->AddInitializer(Copy(m.color));
        system->AddInitializer(Copy(m.size));
        system->AddInitializer(Copy(m.rotation));
        system->AddInitializer(Copy(m.orientation));
        system->simulationSpace = (settings & 2) ? particles::ParticleSpace::Local : particles::ParticleSpace::World;
        system->emitter.mode = particles::EmissionMode((settings >> 2) & 3);
        system->emitter.spawnRate = 120.0f;
        system->emitter.burstCount = 7;
        system->emitter.burstInterval = (settings & 16) ? 0.05f : 0.0f;
        system->trail.enabled = (settings & 32) != 0;
        system->trail.maxPoints = 4;
        system->prewarmTime = (settings & 64) ? 0.2f : 0.0f;
    }
    particles::SubEmitterLink link;
    link.child = 1;
    link.spawnCount = 2;
    link.probability = (settings & 128) ? 0.5f : 1.0f;
    link.inheritVelocity = true;
    link.inheritColor = true;
    effect.AddSubEmitterLink(link);
    particles::ParticleEffectInstance instance(effect);
    for (int i = 0; i < 12; ++i)
    {
        instance.position = Float3(float(i), 0.0f, 0.0f);
        instance.Update(1.0f / 30.0f, Float3(2.0f, 0.0f, 0.0f));
    }
    for (int k = 0; k < effect.SystemCount(); ++k)
    {
        const particles::ParticleSystem* system = effect.GetSystem(k);
        if (system->AliveCount() < 0 || system->AliveCount() > system->MaxParticles() ||
            system->DeathEvents().Size() > 64 || system->BirthEvents().Size() > 64)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool binary = (data[0] & 1) != 0;
    ModuleSet modules;
    if (!fuzz::ReadRecord(data + 2, size - 2, binary, modules, VisitModules))
        return 0;
    fuzz::ExpectStableRoundTrip(modules, binary, VisitModules);
    Exercise(modules, data[1]);
    return 0;
}
