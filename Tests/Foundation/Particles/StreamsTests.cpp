/*
 * Tests the container that keeps particle data as one array per attribute, with the live particles
 * packed at the front. Streams are declared by id and element type through EnsureStream and
 * reached through typed accessors or GetStream, and the tests fix when these return null. The
 * removal tests fill several streams, remove particles and check that the values of one particle
 * move together. The last test covers moving, where the streams pass to the new container and the
 * old one is left empty but still callable.
 */
#include "Foundation/Particles/Streams.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

using namespace foundation;
using core::Float2;
using core::Float3;
using core::Float4;
using particles::ParticleStreamContainer;
using particles::ParticleStreamId;
using particles::StreamElementType;

namespace {

// Particles with the given (age, lifetime) pairs, live from slot 0, with their slot index stored
// as the position's x so moves can be followed.
void FillAgesAndLifetimes(ParticleStreamContainer& c, std::initializer_list<std::pair<float, float>> particles)
{
    // Writes from slot 0 on each call, over what was there, and does not check the capacity, so
    // the list must fit the container. Slots behind the list keep their old values.
    int i = 0;
    for (const auto& [age, lifetime] : particles)
    {
        (*c.Ages())[i] = age;
        (*c.Lifetimes())[i] = lifetime;
        (*c.Positions())[i] = Float3(float(i), 0.0f, 0.0f);
        ++i;
    }
    c.aliveCount = i;
}

} // namespace

TEST(ParticleStreams, NewContainerHoldsPositionAgeAndLifetimeOnly)
{
    ParticleStreamContainer c(100);
    EXPECT_EQ(c.aliveCount, 0);
    EXPECT_EQ(c.Capacity(), 100);
    for (int id = 0; id < particles::kMaxParticleStreams; ++id)
    {
        const bool expected = id == int(ParticleStreamId::Position) || id == int(ParticleStreamId::Age) ||
                              id == int(ParticleStreamId::Lifetime);
        EXPECT_EQ(c.GetStream(ParticleStreamId(id)) != nullptr, expected) << "slot " << id;
    }
    ASSERT_NE(c.Positions(), nullptr);
    ASSERT_NE(c.Ages(), nullptr);
    ASSERT_NE(c.Lifetimes(), nullptr);
    EXPECT_EQ(c.Positions()->Size(), 100u);
    EXPECT_EQ(c.Positions()->Capacity(), 100);
    EXPECT_TRUE(c.Positions()->IsCPU());
    EXPECT_FALSE(c.Positions()->IsGPU());
    EXPECT_EQ(c.Positions()->Id(), ParticleStreamId::Position);
    EXPECT_EQ(c.Ages()->ElementType(), StreamElementType::Float);
    for (int i = 0; i < 100; ++i)
    {
        EXPECT_EQ((*c.Positions())[i], Float3(0.0f, 0.0f, 0.0f));
        EXPECT_EQ((*c.Ages())[i], 0.0f);
        EXPECT_EQ((*c.Lifetimes())[i], 0.0f);
    }

    EXPECT_EQ(c.Velocities(), nullptr);
    // A stream added later gets the full capacity of 100 at once, so a slot index means the same
    // particle in each stream.
    c.EnsureStream(ParticleStreamId::Velocity, StreamElementType::Float3);
    ASSERT_NE(c.Velocities(), nullptr);
    EXPECT_EQ(c.Velocities()->Size(), 100u);
}

TEST(ParticleStreams, EveryAccessorFindsItsDeclaredStream)
{
    ParticleStreamContainer c(4);
    c.EnsureStream(ParticleStreamId::Velocity, StreamElementType::Float3);
    c.EnsureStream(ParticleStreamId::StartVelocity, StreamElementType::Float3);
    c.EnsureStream(ParticleStreamId::Color, StreamElementType::Float4);
    c.EnsureStream(ParticleStreamId::Size, StreamElementType::Float2);
    c.EnsureStream(ParticleStreamId::Rotation, StreamElementType::Float);
    c.EnsureStream(ParticleStreamId::RotationSpeed, StreamElementType::Float);
    c.EnsureStream(ParticleStreamId::Axis, StreamElementType::Float3);
    c.EnsureStream(ParticleStreamId(12), StreamElementType::Int);
    // The accessor returns a typed stream and GetStream the general one, so the two are compared
    // by address.
    EXPECT_EQ(static_cast<void*>(c.Velocities()), c.GetStream(ParticleStreamId::Velocity));
    EXPECT_EQ(static_cast<void*>(c.StartVelocities()), c.GetStream(ParticleStreamId::StartVelocity));
    EXPECT_EQ(static_cast<void*>(c.Colors()), c.GetStream(ParticleStreamId::Color));
    EXPECT_EQ(static_cast<void*>(c.Sizes()), c.GetStream(ParticleStreamId::Size));
    EXPECT_EQ(static_cast<void*>(c.Rotations()), c.GetStream(ParticleStreamId::Rotation));
    EXPECT_EQ(static_cast<void*>(c.RotationSpeeds()), c.GetStream(ParticleStreamId::RotationSpeed));
    EXPECT_EQ(static_cast<void*>(c.Axes()), c.GetStream(ParticleStreamId::Axis));
    // Two null pointers would also compare equal, so a missing stream has to be ruled out
    // separately.
    EXPECT_NE(c.Velocities(), nullptr);
    ASSERT_NE(c.GetStream(ParticleStreamId(12)), nullptr);
    EXPECT_EQ(c.GetStream(ParticleStreamId(12))->ElementType(), StreamElementType::Int);
    EXPECT_EQ((*c.Colors())[3], Float4(0.0f, 0.0f, 0.0f, 0.0f));
}

TEST(ParticleStreams, WrongTypeDeclarationStaysInvisibleAndBlocksItsSlot)
{
    ParticleStreamContainer c(8);
    // The first declaration of an id decides its type. Velocities expects Float3, so it returns
    // null for this Float2 stream instead of reading it with the wrong element size; GetStream
    // still finds it.
    c.EnsureStream(ParticleStreamId::Velocity, StreamElementType::Float2);
    ASSERT_NE(c.GetStream(ParticleStreamId::Velocity), nullptr);
    EXPECT_EQ(c.GetStream(ParticleStreamId::Velocity)->ElementType(), StreamElementType::Float2);
    EXPECT_EQ(c.Velocities(), nullptr);

    // Declaring the id again with the matching type replaces nothing, so the type has to be right
    // the first time.
    c.EnsureStream(ParticleStreamId::Velocity, StreamElementType::Float3);
    EXPECT_EQ(c.GetStream(ParticleStreamId::Velocity)->ElementType(), StreamElementType::Float2);
    EXPECT_EQ(c.Velocities(), nullptr);
}

TEST(ParticleStreams, UnknownTypesAndIdsPast63CreateNothing)
{
    ParticleStreamContainer c(8);
    c.EnsureStream(ParticleStreamId::Color, StreamElementType(5));
    EXPECT_EQ(c.GetStream(ParticleStreamId::Color), nullptr);
    for (int id : {64, 100, 255})
    {
        c.EnsureStream(ParticleStreamId(id), StreamElementType::Float);
        EXPECT_EQ(c.GetStream(ParticleStreamId(id)), nullptr) << id;
    }
    // 63 is the last id that can hold a stream; 64, tried above, is the first that cannot.
    c.EnsureStream(ParticleStreamId(63), StreamElementType::Float);
    EXPECT_NE(c.GetStream(ParticleStreamId(63)), nullptr);
}

TEST(ParticleStreams, LifeRatio)
{
    struct Case
    {
        float age, lifetime, ratio;
    };
    // A lifetime of 0 or less gives 1 instead of a division, 3 / 2 is limited to 1, and 0.5 / 2
    // gives 0.25.
    const Case cases[] = {{0.5f, 0.0f, 1.0f}, {0.5f, -1.0f, 1.0f}, {3.0f, 2.0f, 1.0f}, {0.5f, 2.0f, 0.25f}};
    ParticleStreamContainer c(4);
    for (const Case& k : cases)
    {
        (*c.Ages())[1] = k.age;
        (*c.Lifetimes())[1] = k.lifetime;
        // Slot 1 can be asked for although aliveCount is 0: the caller has to know which slots are
        // live.
        EXPECT_EQ(c.GetLifeRatio(1), k.ratio) << k.age << " / " << k.lifetime;
    }

    // Without Age and Lifetime streams (they moved away) every ratio is 1.
    ParticleStreamContainer moved(std::move(c));
    EXPECT_EQ(moved.GetLifeRatio(1), 0.25f);
    EXPECT_EQ(c.GetLifeRatio(1), 1.0f);
}

TEST(ParticleStreams, SwapRemoveMovesTheLastParticleInEveryStream)
{
    ParticleStreamContainer c(4);
    c.EnsureStream(ParticleStreamId::Color, StreamElementType::Float4);
    c.EnsureStream(ParticleStreamId(20), StreamElementType::Int);
    // The cast is valid because id 20 was declared as Int just above.
    auto* tags = static_cast<particles::CPUStream<int>*>(c.GetStream(ParticleStreamId(20)));
    FillAgesAndLifetimes(c, {{0.1f, 1.0f}, {0.2f, 1.0f}, {0.3f, 1.0f}});
    for (int i = 0; i < 3; ++i)
    {
        (*c.Colors())[i] = Float4(float(i), 0.0f, 0.0f, 1.0f);
        (*tags)[i] = 10 + i;
    }

    // The last live particle: only the count drops.
    c.SwapRemove(2);
    EXPECT_EQ(c.aliveCount, 2);
    EXPECT_EQ((*c.Positions())[0].x, 0.0f);
    EXPECT_EQ((*c.Positions())[1].x, 1.0f);

    // Slot 2's data is still there after the removal, so raising the count brings the particle
    // back for the next case.
    c.aliveCount = 3;
    // Slot 2 is copied over slot 0 and the count drops, so x becomes 2 and the tag 12 while slot 1
    // stays put. The order of the particles is not kept.
    c.SwapRemove(0);
    EXPECT_EQ(c.aliveCount, 2);
    EXPECT_EQ((*c.Positions())[0].x, 2.0f);
    EXPECT_EQ((*c.Ages())[0], 0.3f);
    EXPECT_EQ((*c.Colors())[0].x, 2.0f);
    EXPECT_EQ((*tags)[0], 12);
    EXPECT_EQ((*c.Positions())[1].x, 1.0f);
}

TEST(ParticleStreams, CompactDeadRemovesEveryDeadParticleInOnePass)
{
    ParticleStreamContainer c(8);
    FillAgesAndLifetimes(c, {{1.0f, 2.0f}, {2.0f, 2.0f}, {3.0f, 2.0f}, {0.0f, 1.0f}});
    // A particle is dead once its age reaches its lifetime, so 2.0 of 2.0 goes along with 3.0 of
    // 2.0. The return value is the number removed, and the particle from slot 3 ends up in slot 1.
    EXPECT_EQ(c.CompactDead(), 2);
    ASSERT_EQ(c.aliveCount, 2);
    EXPECT_EQ((*c.Ages())[0], 1.0f);
    EXPECT_EQ((*c.Lifetimes())[0], 2.0f);
    EXPECT_EQ((*c.Ages())[1], 0.0f);
    EXPECT_EQ((*c.Lifetimes())[1], 1.0f);
    EXPECT_EQ((*c.Positions())[1].x, 3.0f);

    EXPECT_EQ(c.CompactDead(), 0);
    EXPECT_EQ(c.aliveCount, 2);

    // All dead: the count goes to zero.
    FillAgesAndLifetimes(c, {{5.0f, 1.0f}, {5.0f, 1.0f}, {5.0f, 1.0f}});
    EXPECT_EQ(c.CompactDead(), 3);
    EXPECT_EQ(c.aliveCount, 0);
}

TEST(ParticleStreams, MovedFromContainerIsEmptyAndFreesNothing)
{
    // Held by pointer so that it can be destroyed while target is still alive.
    auto source = std::make_unique<ParticleStreamContainer>(16);
    source->EnsureStream(ParticleStreamId::Size, StreamElementType::Float2);
    FillAgesAndLifetimes(*source, {{0.5f, 1.0f}, {0.25f, 1.0f}});
    (*source->Sizes())[1] = Float2(3.0f, 4.0f);

    ParticleStreamContainer target(std::move(*source));
    EXPECT_EQ(source->aliveCount, 0);
    // The capacity stays 16 although no streams are left, so a non-zero capacity does not mean
    // that there is data.
    EXPECT_EQ(source->Capacity(), 16);
    for (int id = 0; id < particles::kMaxParticleStreams; ++id)
        EXPECT_EQ(source->GetStream(ParticleStreamId(id)), nullptr);
    EXPECT_EQ(source->CompactDead(), 0);
    // Destroying the moved-from container must leave the streams it gave away intact (a double free
    // or a use after free shows under the address sanitizer).
    source.reset();
    EXPECT_EQ(target.aliveCount, 2);
    EXPECT_EQ((*target.Sizes())[1], Float2(3.0f, 4.0f));
    EXPECT_EQ(target.GetLifeRatio(1), 0.25f);

    // Move assignment frees the target's own streams and takes the other's.
    ParticleStreamContainer other(4);
    other.aliveCount = 1;
    (*other.Ages())[0] = 7.0f;
    target = std::move(other);
    EXPECT_EQ(target.Capacity(), 4);
    EXPECT_EQ(target.aliveCount, 1);
    // other never declared Size, so a stream left over from the old target would show here.
    EXPECT_EQ(target.Sizes(), nullptr);
    EXPECT_EQ((*target.Ages())[0], 7.0f);
    EXPECT_EQ(other.aliveCount, 0);
    EXPECT_EQ(other.Ages(), nullptr);

    // Moving a container onto itself must keep its streams; freeing its own before taking the
    // other's would lose them. Going through a reference avoids the warning some compilers give
    // for a plain self-move.
    ParticleStreamContainer& alias = target;
    target = std::move(alias);
    EXPECT_EQ((*target.Ages())[0], 7.0f);
}
