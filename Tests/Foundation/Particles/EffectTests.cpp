/*
 * Steps particle effects by hand and checks how births and deaths in one system spawn particles in
 * another. A typical test builds an effect, adds systems, adds links that name their child by
 * system index, and wraps the effect in an instance whose Update simulates the systems and then
 * routes their events through the links. Particles are mostly spawned directly between updates, so
 * counts can be worked out exactly. Results are read through the effect's own systems, which the
 * instance works on. The last test covers the reflection records.
 */
#include "Foundation/Core/Reflection/TypeRegistry.h"
#include "Foundation/Core/Reflection/Variant.h"
#include "Foundation/Particles/Effect.h"

#include "Support/AllocationCount.h"
#include "Support/ReflectionCall.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace foundation;
using core::Float3;
using core::Float4;
using particles::ParticleEffect;
using particles::ParticleEffectInstance;
using particles::ParticleSystem;
using particles::SubEmitterLink;

namespace {

// Minimum and maximum are equal, so particles share one known lifetime. Passing 0 does not make
// them immortal: the initializer raises it to 0.01 s, so they die within one 0.1 s update.
core::RefPtr<particles::LifetimeInitializer> EffectLifetime(float seconds)
{
    auto module = core::MakeRef<particles::LifetimeInitializer>(core::DefaultAllocator());
    module->lifetime = {seconds, seconds};
    return module;
}

core::RefPtr<particles::VelocityInitializer> EffectVelocity(Float3 base)
{
    auto module = core::MakeRef<particles::VelocityInitializer>(core::DefaultAllocator());
    module->baseVelocity = base;
    return module;
}

// A system that emits nothing by itself and whose particles live `lifetime` seconds.
ParticleSystem* QuietSystem(ParticleEffect& effect, int capacity, float lifetime)
{
    ParticleSystem* system = effect.AddSystem(capacity, 1);
    system->emitter.isEmitting = false;
    system->AddInitializer(EffectLifetime(lifetime));
    return system;
}

// Leaves the trigger at its default, which reacts to deaths; tests that want births set `trigger`
// to 0 afterwards. `count` is spawned per event, so 10 deaths with a count of 3 ask for 30
// particles.
SubEmitterLink DeathLink(int child, int count)
{
    SubEmitterLink link;
    link.child = child;
    link.spawnCount = count;
    return link;
}

} // namespace

// An effect without systems counts as finished before and after an update. Links whose child index
// is negative or past the last system are skipped, while the parent's deaths are still recorded.
TEST(ParticleEffectInstance, EmptyEffectsAndMissingChildren)
{
    ParticleEffect empty(u8"empty");
    ParticleEffectInstance instance(empty);
    EXPECT_TRUE(instance.IsFinished());
    instance.Update(0.1f, Float3());
    EXPECT_TRUE(instance.IsFinished());
    EXPECT_EQ(instance.Effect(), &empty);

    ParticleEffect effect(u8"links");
    ParticleSystem* parent = QuietSystem(effect, 16, 0.0f);
    effect.AddSubEmitterLink(SubEmitterLink::Default()); // child -1
    effect.AddSubEmitterLink(DeathLink(5, 1));
    ParticleEffectInstance play(effect);
    parent->SpawnParticles(4);
    play.Update(0.1f, Float3());
    EXPECT_EQ(parent->AliveCount(), 0);
    EXPECT_EQ(parent->DeathEvents().Size(), 4u);
}

TEST(ParticleEffectInstance, DeathLinksSpawnWithInheritance)
{
    ParticleEffect effect(u8"sparks");
    ParticleSystem* parent = QuietSystem(effect, 32, 0.05f);
    parent->AddInitializer(EffectVelocity(Float3(2.0f, 0.0f, 0.0f)));
    ParticleSystem* child = QuietSystem(effect, 100, 10.0f);
    child->AddInitializer(EffectVelocity(Float3(0.0f, 1.0f, 0.0f)));
    SubEmitterLink link = DeathLink(1, 3);
    link.inheritVelocity = true;
    link.velInheritFactor = 0.5f;
    effect.AddSubEmitterLink(link);

    ParticleEffectInstance instance(effect);
    instance.position = Float3(1.0f, 2.0f, 3.0f);
    // SpawnParticles below runs outside Update and uses the position the system holds by then, so
    // a zero-length step has to hand over the instance position first.
    instance.Update(0.0f, Float3()); // places the systems
    parent->SpawnParticles(10);
    instance.Update(0.1f, Float3());
    ASSERT_EQ(parent->DeathEvents().Size(), 10u);
    ASSERT_EQ(child->AliveCount(), 30);
    const Float3 deathAt = parent->DeathEvents()[0].position;
    // Particles start at x = 1 and move for the full 0.1 s at speed 2 before their death is
    // recorded, giving 1.2, although their lifetime is 0.05 s.
    EXPECT_NEAR(deathAt.x, 1.2f, 1e-6f);
    // Each velocity is the child's own (0, 1, 0) plus half of the parent's (2, 0, 0). Positions
    // match the death point exactly because children made by a link are not moved until the next
    // update.
    for (int i = 0; i < 30; ++i)
    {
        EXPECT_EQ((*child->Streams().Positions())[i], deathAt) << i;
        EXPECT_EQ((*child->Streams().Velocities())[i], Float3(1.0f, 1.0f, 0.0f)) << i;
    }
    EXPECT_EQ(child->BirthEvents().Size(), 30u);

    // A full child takes what fits.
    parent->SpawnParticles(30);
    // The 30 deaths ask for 90 children, but 30 of the 100 slots are still taken, so 70 are added
    // and the rest dropped.
    instance.Update(0.1f, Float3());
    EXPECT_EQ(child->AliveCount(), 100);
}

TEST(ParticleEffectInstance, WithoutInheritedPositionChildrenStartAtTheirEmitter)
{
    ParticleEffect effect(u8"plain");
    ParticleSystem* parent = QuietSystem(effect, 16, 0.05f);
    parent->AddInitializer(EffectVelocity(Float3(10.0f, 0.0f, 0.0f)));
    ParticleSystem* child = QuietSystem(effect, 16, 10.0f);
    auto color = core::MakeRef<particles::ColorInitializer>(core::DefaultAllocator());
    child->AddInitializer(color);
    SubEmitterLink link = DeathLink(1, 1);
    // The parent's particles have reached x = 6 when they die, so a child found at x = 5 got its
    // position from the instance and not from the event.
    link.inheritPosition = false;
    link.inheritVelocity = true;
    link.inheritColor = true;
    effect.AddSubEmitterLink(link);

    ParticleEffectInstance instance(effect);
    instance.position = Float3(5.0f, 0.0f, 0.0f);
    instance.Update(0.0f, Float3());
    parent->SpawnParticles(2);
    instance.Update(0.1f, Float3());
    ASSERT_EQ(child->AliveCount(), 2);
    EXPECT_EQ((*child->Streams().Positions())[0], Float3(5.0f, 0.0f, 0.0f));
    EXPECT_EQ((*child->Streams().Colors())[0], Float4(1.0f, 1.0f, 1.0f, 1.0f));
}

TEST(ParticleEffectInstance, EveryOtherSystemIsAParentAndLinksChainInOrder)
{
    ParticleEffect effect(u8"three");
    ParticleSystem* a = QuietSystem(effect, 16, 0.0f);
    ParticleSystem* b = QuietSystem(effect, 16, 0.0f);
    ParticleSystem* c = QuietSystem(effect, 64, 10.0f);
    // Names system 2 as the child, so systems 0 and 1 both act as parents: 4 + 3 deaths give c its
    // 7 particles.
    effect.AddSubEmitterLink(DeathLink(2, 1));
    ParticleEffectInstance instance(effect);
    a->SpawnParticles(4);
    b->SpawnParticles(3);
    instance.Update(0.1f, Float3());
    EXPECT_EQ(c->AliveCount(), 7);

    // A later birth link sees the births an earlier link made in the same pass; a system never
    // feeds itself.
    SubEmitterLink births = DeathLink(0, 2);
    births.trigger = 0;
    effect.AddSubEmitterLink(births);
    // Event lists cover a single update. If c's 7 births from the first update were still listed,
    // a would receive 14 more particles than expected.
    a->SpawnParticles(1);
    instance.Update(0.1f, Float3());
    // a's death gives c one; c's birth (and b's none) give a two.
    EXPECT_EQ(c->AliveCount(), 8);
    // The count is 2 and not 4 because a's own birth is not routed back to it. The two newcomers
    // are still alive because they were created after this update's simulation.
    EXPECT_EQ(a->AliveCount(), 2);
}

// A link's probability is decided from the event's x and y and not from a random draw, so a given
// place has the same outcome each time. Hashes lie in 0 to 999 and are compared as thousandths.
TEST(ParticleEffectInstance, ProbabilityHash)
{
    const struct
    {
        float x, y;
        uint32_t hash;
    } cases[] = {{1.0f, 2.0f, 720u}, {0.0f, 0.0f, 0u}};
    for (const auto& c : cases)
        EXPECT_EQ(particles::SubEmitterSpawnHash(c.x, c.y), c.hash) << c.x << ", " << c.y;
    // C++ leaves the conversion of NaN, infinities and too large floats to an integer undefined,
    // yet the hash must stay below 1000 for them in either argument.
    for (float odd : {1e30f, -1e30f, NAN, INFINITY, -INFINITY, 1.3e11f})
    {
        EXPECT_LT(particles::SubEmitterSpawnHash(odd, 2.0f), 1000u);
        EXPECT_LT(particles::SubEmitterSpawnHash(2.0f, odd), 1000u);
    }
    EXPECT_EQ(particles::SubEmitterSpawnHash(NAN, 0.0f), 0u);

    // Probability 0 never spawns, not even for an event at the origin (hash 0).
    ParticleEffect effect(u8"chance");
    ParticleSystem* parent = QuietSystem(effect, 16, 0.0f);
    ParticleSystem* child = QuietSystem(effect, 16, 10.0f);
    SubEmitterLink link = DeathLink(1, 1);
    // A plain 0 <= 0 test would let the origin's hash through, so probability 0 has to be excluded
    // separately.
    link.probability = 0.0f;
    effect.AddSubEmitterLink(link);
    SubEmitterLink half = DeathLink(1, 1);
    half.probability = 0.75f; // the hash 720 of (1, 2) passes, 0.72 <= 0.75
    effect.AddSubEmitterLink(half);
    ParticleEffectInstance instance(effect);
    // The parent has no velocity, so its particles die where they are placed, with hashes 0 and
    // 720. Both pass the 0.75 link, which accounts for the two children.
    parent->SpawnAt(1, Float3(0.0f, 0.0f, 0.0f), Float3(), Float4(1.0f, 1.0f, 1.0f, 1.0f));
    parent->SpawnAt(1, Float3(1.0f, 2.0f, 0.0f), Float3(), Float4(1.0f, 1.0f, 1.0f, 1.0f));
    instance.Update(0.1f, Float3());
    EXPECT_EQ(child->AliveCount(), 2);
    effect.Clear();
    EXPECT_EQ(effect.SystemCount(), 0);
    EXPECT_EQ(effect.SubEmitterLinks().Size(), 0u);
}

TEST(ParticleEffect, RemoveSystemDropsAndShiftsLinks)
{
    ParticleEffect effect(u8"remove");
    for (int i = 0; i < 4; ++i)
        effect.AddSystem(8, uint64_t(i));
    const ParticleSystem* third = effect.GetSystem(2);
    // The spawn count records the original child index plus 10, so a link can still be recognised
    // after its child index has changed.
    for (int child : {0, 1, 2, 3, -1})
        effect.AddSubEmitterLink(DeathLink(child, child + 10));
    effect.RemoveSystem(1);
    effect.RemoveSystem(9);
    effect.RemoveSystem(-1);
    EXPECT_EQ(effect.SystemCount(), 3);
    EXPECT_EQ(effect.GetSystem(1), third);
    EXPECT_EQ(effect.GetSystem(3), nullptr);
    std::vector<std::pair<int, int>> links;
    for (const SubEmitterLink& l : effect.SubEmitterLinks())
        links.emplace_back(l.child, l.spawnCount);
    // The link with count 11 pointed at the removed system and is gone. Children 2 and 3 became 1
    // and 2, while 0 and the unset -1 are untouched, and the order is kept.
    EXPECT_EQ(links, (std::vector<std::pair<int, int>>{{0, 10}, {1, 12}, {2, 13}, {-1, 9}}));
}

TEST(ParticleEffectInstance, StopFinishPlayAndOneShots)
{
    ParticleEffect effect(u8"loop");
    ParticleSystem* system = effect.AddSystem(64, 1);
    system->AddInitializer(EffectLifetime(0.5f));
    system->emitter.spawnRate = 20.0f;
    ParticleEffectInstance instance(effect);
    for (int i = 0; i < 5; ++i)
        instance.Update(0.1f, Float3());
    EXPECT_GT(system->AliveCount(), 0);
    // Stop ends emission but lets living particles run out. The youngest has at most 0.5 s left,
    // or five steps of 0.1 s; the limit of 6 leaves one for rounding.
    instance.Stop();
    EXPECT_FALSE(instance.IsFinished()) << "particles still live";
    int steps = 0;
    while (system->AliveCount() > 0 && steps < 100)
    {
        instance.Update(0.1f, Float3());
        ++steps;
    }
    EXPECT_LE(steps, 6);
    EXPECT_TRUE(instance.IsFinished());
    instance.Play();
    EXPECT_FALSE(instance.IsFinished());
    instance.Update(0.1f, Float3());
    EXPECT_GT(system->AliveCount(), 0);

    // A one-shot: a single burst in an unlooped 2 s cycle is finished at its last death, with
    // emission still switched on.
    ParticleEffect once(u8"once");
    ParticleSystem* burst = once.AddSystem(16, 1);
    burst->AddInitializer(EffectLifetime(3.0f));
    burst->emitter.mode = particles::EmissionMode::Burst;
    burst->emitter.burstCount = 5;
    burst->emitter.duration = 2.0f;
    burst->emitter.looping = false;
    ParticleEffectInstance shot(once);
    int updates = 0;
    bool sawParticles = false;
    // The alive count starts at 0, so `sawParticles` separates the time before the burst from the
    // time after the last death. The 2 s cycle ends before the 3 s lifetimes do, and in between
    // the instance must not report finished.
    while (updates < 100)
    {
        shot.Update(0.1f, Float3());
        ++updates;
        sawParticles = sawParticles || burst->AliveCount() > 0;
        if (burst->AliveCount() == 0 && sawParticles)
            break;
        EXPECT_FALSE(shot.IsFinished()) << updates;
    }
    EXPECT_TRUE(shot.IsFinished());
    EXPECT_TRUE(burst->emitter.isEmitting);
    // A 3 s lifetime takes 30 steps of 0.1 s; two more are allowed for the moment the burst fires
    // and for rounding.
    EXPECT_GE(updates, 30);
    EXPECT_LE(updates, 32);
}

// Reset clears the particles and the prewarmed mark and rewinds the system, so the same steps
// yield the same particles again.
TEST(ParticleEffectInstance, ResetReplaysAndPausedInstancesFreeze)
{
    ParticleEffect effect(u8"replay");
    ParticleSystem* system = effect.AddSystem(64, 99);
    system->AddInitializer(core::MakeRef<particles::RotationInitializer>(core::DefaultAllocator()));
    system->AddInitializer(EffectLifetime(5.0f));
    system->prewarmTime = 0.1f;
    system->emitter.spawnRate = 30.0f;
    ParticleEffectInstance instance(effect);
    instance.Update(0.1f, Float3());
    EXPECT_TRUE(system->IsPrewarmed());
    const int alive = system->AliveCount();
    ASSERT_GT(alive, 0);
    std::vector<float> first(system->Streams().Rotations()->Data(), system->Streams().Rotations()->Data() + alive);
    instance.Reset();
    EXPECT_EQ(system->AliveCount(), 0);
    EXPECT_FALSE(system->IsPrewarmed());
    instance.Update(0.1f, Float3());
    ASSERT_EQ(system->AliveCount(), alive);
    EXPECT_EQ(std::vector<float>(system->Streams().Rotations()->Data(), system->Streams().Rotations()->Data() + alive),
              first);
}

TEST(ParticleEffectInstance, RoutingAllocatesNothing)
{
    if (!ENGINE_TEST_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "the sanitizer's allocator is not counted";
    ParticleEffect effect(u8"busy");
    ParticleSystem* parent = effect.AddSystem(256, 1);
    parent->AddInitializer(EffectLifetime(0.05f));
    parent->AddInitializer(EffectVelocity(Float3(1.0f, 0.0f, 0.0f)));
    // At 60 updates per second this gives about 10 births an update, and later as many deaths, so
    // both links have work throughout.
    parent->emitter.spawnRate = 600.0f;
    ParticleSystem* child = QuietSystem(effect, 256, 0.2f);
    child->trail.enabled = true;
    effect.AddSubEmitterLink(DeathLink(1, 2));
    SubEmitterLink births = DeathLink(1, 1);
    births.trigger = 0;
    births.probability = 0.5f;
    effect.AddSubEmitterLink(births);
    ParticleEffectInstance instance(effect);
    // Ten updates run first, so that anything allocated on first use is over before counting
    // starts.
    for (int i = 0; i < 10; ++i)
        instance.Update(1.0f / 60.0f, Float3());
    const uint64_t before = test::ThreadAllocations();
    for (int i = 0; i < 100; ++i)
        instance.Update(1.0f / 60.0f, Float3());
    EXPECT_EQ(test::ThreadAllocations(), before);
    EXPECT_GT(child->AliveCount(), 0);
}

TEST(ParticleEffectReflection, RecordsPropertiesAndTheSystemsContainer)
{
    particles::RegisterParticleEffectReflection();
    particles::RegisterParticleEffectReflection();
    const core::TypeInfo* emitterType = core::GlobalTypeRegistry().FindByName("rtti::particles", "ParticleEmitter");
    const core::TypeInfo* systemType = core::GlobalTypeRegistry().FindByName("rtti::particles", "ParticleSystem");
    const core::TypeInfo* effectType = core::GlobalTypeRegistry().FindByName("rtti::particles", "ParticleEffect");
    ASSERT_EQ(emitterType, &core::TypeOf<particles::ParticleEmitter>());
    ASSERT_EQ(systemType, &core::TypeOf<ParticleSystem>());
    ASSERT_EQ(effectType, &core::TypeOf<ParticleEffect>());
    EXPECT_STREQ(core::TypeOf<particles::EmissionMode>().name, "EmissionMode");
    EXPECT_EQ(core::TypeOf<particles::EmissionMode>().enumeratorCount, 3u);

    // Lists properties in record order and stars those with flag value 2, such as the embedded
    // emitter and the module lists.
    const auto names = [](const core::TypeInfo& type) {
        std::string s;
        for (uint32_t i = 0; i < type.propertyCount; ++i)
            s += std::string(type.properties[i].name) + (uint32_t(type.properties[i].flags) == 2u ? "* " : " ");
        return s;
    };
    EXPECT_EQ(names(*emitterType), "mode spawnRate burstCount burstInterval burstCycles isEmitting duration looping ");
    EXPECT_EQ(names(*systemType), "name desiredMode simulationSpace blendMode renderMode sortParticles softParticles "
                                  "softDistance prewarmTime lodStartDistance lodCullDistance lodMinRate emitter* "
                                  "initializers* behaviors* ");
    EXPECT_EQ(names(*effectType), "name systems* ");

    // Enumerations take themselves, 64-bit integers (low byte) or doubles (truncated).
    ParticleEffect effect(u8"reflected");
    ParticleSystem* system = effect.AddSystem(8, 1);
    const core::Instance object(system, systemType);
    const core::PropertyInfo& blend = test::PropertyNamed(*systemType, "blendMode");
    EXPECT_EQ(blend.set(object, core::Variant::From(particles::ParticleBlendMode::Multiply)).Code(), core::ErrorCode::Ok);
    EXPECT_EQ(system->blendMode, particles::ParticleBlendMode::Multiply);
    // 0x101 is 257; its low byte is 1, so the result is Additive and not an error.
    EXPECT_EQ(blend.set(object, core::Variant::From(int64_t(0x101))).Code(), core::ErrorCode::Ok);
    EXPECT_EQ(system->blendMode, particles::ParticleBlendMode::Additive);
    EXPECT_EQ(blend.set(object, core::Variant::From(2.9)).Code(), core::ErrorCode::Ok);
    EXPECT_EQ(system->blendMode, particles::ParticleBlendMode::Premultiplied);
    // A float is refused although a double is accepted, and the refusal leaves the previous value
    // in place.
    EXPECT_EQ(blend.set(object, core::Variant::From(1.0f)).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(system->blendMode, particles::ParticleBlendMode::Premultiplied);
    const core::PropertyInfo& mode = test::PropertyNamed(*emitterType, "mode");
    EXPECT_EQ(mode.set(core::Instance(&system->emitter, emitterType), core::Variant::From(int64_t(2))).Code(),
              core::ErrorCode::Ok);
    EXPECT_EQ(system->emitter.mode, particles::EmissionMode::ContinuousAndBurst);

    // The systems array: element objects, no value reads or writes, removal and moves by index.
    effect.AddSystem(8, 2);
    effect.AddSystem(8, 3);
    const core::PropertyInfo& systems = test::PropertyNamed(*effectType, "systems");
    const core::Instance owner(&effect, effectType);
    const core::Instance array(systems.address(owner), systems.type);
    const core::ContainerInfo* ops = systems.type->container;
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(ops->size(array), 3u);
    EXPECT_EQ(ops->elementAt(array, 1).Pointer(), effect.GetSystem(1));
    EXPECT_EQ(ops->elementAt(array, 3).Pointer(), nullptr);
    // Elements are reached as objects: reading one by value gives an empty variant, and writing or
    // default-creating one is refused.
    EXPECT_TRUE(ops->getAt(array, 0).IsEmpty());
    EXPECT_EQ(ops->setAt(array, 0, core::Variant()).Code(), core::ErrorCode::NotSupported);
    EXPECT_EQ(ops->emplaceDefault(array, 0).Pointer(), nullptr);
    // Seeds identify the systems. Moving index 0 to 2 turns the order 1, 2, 3 into 2, 3, 1.
    EXPECT_EQ(ops->move(array, 0, 2).Code(), core::ErrorCode::Ok);
    EXPECT_EQ(effect.GetSystem(2)->Seed(), 1u);
    EXPECT_EQ(effect.GetSystem(0)->Seed(), 2u);
    EXPECT_EQ(ops->move(array, 0, 3).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(ops->removeAt(array, 3).Code(), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(ops->removeAt(array, 0).Code(), core::ErrorCode::Ok);
    EXPECT_EQ(effect.SystemCount(), 2);
}
