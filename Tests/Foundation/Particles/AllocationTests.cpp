/*
 * Builds curves, emission shapes, a flipbook sheet and a 256-slot stream container up front, then
 * reads an allocation counter before and after a loop that evaluates, samples and fills them. The
 * set-up has to come before the first reading, because constructing a container allocates. A probe
 * container first shows that the counter moves at all; the two readings around the loop and
 * CompactDead must then be equal.
 */
#include "Foundation/Particles/Shapes.h"
#include "Foundation/Particles/Streams.h"
#include "Foundation/Particles/Types.h"

#include "Support/AllocationCount.h"

#include <gtest/gtest.h>

using namespace foundation;

// The per-particle, per-step paths run for every particle every frame: none may touch the heap.
TEST(ParticleAllocations, HotPathsAllocateNothing)
{
    if (!ENGINE_TEST_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "the sanitizer's allocator is not counted";

    const particles::ParticleCurveFloat curve = particles::ParticleCurveFloat::PeakAt(2.0f, 0.5f);
    const particles::ParticleCurveFloat2 curve2 =
        particles::ParticleCurveFloat2::Linear(core::Float2(0.0f, 0.0f), core::Float2(1.0f, 1.0f));
    const particles::ParticleCurveColor color =
        particles::ParticleCurveColor::FadeAlpha(core::Float4(1.0f, 1.0f, 1.0f, 1.0f), 0.5f);
    const particles::EmissionShape shapes[] = {
        particles::EmissionShape::Point(),          particles::EmissionShape::Sphere(1.0f, false),
        particles::EmissionShape::Box(core::Float3(1.0f, 2.0f, 3.0f)), particles::EmissionShape::Cone(1.0f, 0.4f),
        particles::EmissionShape::Ring(1.0f),       particles::EmissionShape::Circle(1.0f, true),
        particles::EmissionShape::Edge(1.0f)};
    particles::FlipbookSettings sheet;
    sheet.columns = 4;
    sheet.rows = 4;
    particles::ParticleStreamContainer streams(256);
    core::Random rng(3, 5);

    // The count moves for what does allocate, so an unchanged count below means something.
    const uint64_t beforeProbe = test::ThreadAllocations();
    {
        particles::ParticleStreamContainer probe(4);
        (void)probe;
    }
    ASSERT_GT(test::ThreadAllocations(), beforeProbe);

    // The results are summed and checked at the end so that the optimiser has to keep the calls
    // being measured.
    float sink = 0.0f;
    const uint64_t before = test::ThreadAllocations();
    for (int i = 0; i < 256; ++i)
    {
        const float t = float(i) / 255.0f;
        sink += curve.Evaluate(t) + curve2.Evaluate(t).x + color.Evaluate(t).w;
        core::Float3 p, d;
        shapes[i % 7].Sample(rng, p, d);
        sink += p.x + d.y + sheet.FrameUV(t, t).x;
        (*streams.Ages())[i] = float(i % 3);
        (*streams.Lifetimes())[i] = 1.5f;
    }
    // Particles are written straight into the slots, so the alive count has to be set before
    // CompactDead. Those with age 2 have outlived 1.5; those with 0 and 1 stay.
    streams.aliveCount = 256;
    const int removed = streams.CompactDead();
    // Read before the EXPECT lines, so that their own work is not counted.
    const uint64_t after = test::ThreadAllocations();

    EXPECT_EQ(after, before);
    EXPECT_GT(removed, 0);
    EXPECT_EQ(streams.aliveCount + removed, 256);
    EXPECT_NE(sink, 0.0f);
}
