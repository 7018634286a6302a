// Arbitrary bytes read as the thirteen particle behaviors an effect file stores, the first byte
// choosing the encoding (even: XML, odd: binary), the second which behaviors a system runs and in
// which space. Whatever the fields hold (NaN or huge forces, zero axes, shape counts outside 0 to
// 4, curve key counts outside 0 to 8), reading ends in a status, a record that reads cleanly writes
// and reads again to the same bytes, and a system stepped with the behaviors stays within its
// capacity and event limits without a crash or a hang.
#include "Foundation/Particles/Behaviors.h"
#include "Foundation/Particles/Effect.h"
#include "Support/RecordRoundTrip.h"

#include <cstdint>
#include <cstdlib>

namespace {

namespace particles = foundation::particles;
using foundation::core::Float3;

struct BehaviorSet
{
    particles::GravityBehavior gravity;
    particles::DragBehavior drag;
    particles::WindBehavior wind;
    particles::TurbulenceBehavior turbulence;
    particles::VortexBehavior vortex;
    particles::AttractorBehavior attractor;
    particles::RadialForceBehavior radial;
    particles::CollisionBehavior collision;
    particles::ColorOverLifetimeBehavior color;
    particles::AlphaOverLifetimeBehavior alpha;
    particles::SizeOverLifetimeBehavior size;
    particles::RotationOverLifetimeBehavior rotation;
    particles::SpeedOverLifetimeBehavior speed;
};

void VisitBehavior(foundation::core::ISerializer& s, const char* key, particles::ParticleBehavior& module)
{
    s.Key(key);
    s.BeginObject();
    module.Serialize(s);
    s.EndObject();
}

void VisitBehaviors(foundation::core::ISerializer& s, BehaviorSet& m)
{
    VisitBehavior(s, "gravity", m.gravity);
    VisitBehavior(s, "drag", m.drag);
    VisitBehavior(s, "wind", m.wind);
    VisitBehavior(s, "turbulence", m.turbulence);
    VisitBehavior(s, "vortex", m.vortex);
    VisitBehavior(s, "attractor", m.attractor);
    VisitBehavior(s, "radial", m.radial);
    VisitBehavior(s, "collision", m.collision);
    VisitBehavior(s, "color", m.color);
    VisitBehavior(s, "alpha", m.alpha);
    VisitBehavior(s, "size", m.size);
    VisitBehavior(s, "rotation", m.rotation);
    VisitBehavior(s, "speed", m.speed);
}

template <typename M>
foundation::core::RefPtr<M> Copy(const M& module)
{
    foundation::core::RefPtr<M> copy = foundation::core::MakeRef<M>(foundation::core::DefaultAllocator());
    *copy = module;
    return copy;
}

template <typename M>
foundation::core::RefPtr<particles::ParticleInitializer> Initializer()
{
    return foundation::core::MakeRef<M>(foundation::core::DefaultAllocator());
}

void Exercise(const BehaviorSet& m, uint8_t settings)
{
    particles::ParticleSystem system(64, settings);
    system.simulationSpace = (settings & 1) ? particles::ParticleSpace::Local : particles::ParticleSpace::World;
    system.emitter.spawnRate = 240.0f;
    auto velocity = foundation::core::MakeRef<particles::VelocityInitializer>(foundation::core::DefaultAllocator());
    velocity->randomness = Float3(2.0f, 2.0f, 2.0f);
    system.AddInitializer(velocity);
    system.AddInitializer(Initializer<particles::LifetimeInitializer>());
    system.AddInitializer(Initializer<particles::ColorInitializer>());
    system.AddInitializer(Initializer<particles::SizeInitializer>());
    system.AddInitializer(Initializer<particles::RotationInitializer>());
    // The forces always run; the upper bits pick the rest, in an order that depends on them too.
    system.AddBehavior(Copy(m.gravity));
    system.AddBehavior(Copy(m.drag));
    system.AddBehavior(Copy(m.wind));
    system.AddBehavior(Copy(m.turbulence));
    system.AddBehavior(Copy(m.vortex));
    system.AddBehavior(Copy(m.attractor));
    system.AddBehavior(Copy(m.radial));
    if (settings & 2)
        system.AddBehavior(Copy(m.speed));
    if (settings & 4)
        system.AddBehavior(Copy(m.collision));
    if (settings & 8)
        system.AddBehavior(Copy(m.color));
    system.AddBehavior(Copy(m.alpha));
    system.AddBehavior(Copy(m.size));
    system.AddBehavior(Copy(m.rotation));
    if (settings & 16)
        system.AddBehavior(Copy(m.collision));
    if (!(settings & 2))
        system.AddBehavior(Copy(m.speed));
    if (settings & 32)
        system.MoveBehavior(0, system.BehaviorCount() - 1);
    for (int i = 0; i < 20; ++i)
    {
        system.m_position = Float3(float(i), 0.0f, 0.0f);
        system.Update(1.0f / 30.0f, Float3());
        if (system.AliveCount() < 0 || system.AliveCount() > system.MaxParticles() ||
            system.DeathEvents().Size() > 64 || system.BirthEvents().Size() > 64)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool binary = (data[0] & 1) != 0;
    BehaviorSet behaviors;
    if (!fuzz::ReadRecord(data + 2, size - 2, binary, behaviors, VisitBehaviors))
        return 0;
    fuzz::ExpectStableRoundTrip(behaviors, binary, VisitBehaviors);
    Exercise(behaviors, data[1]);
    return 0;
}
