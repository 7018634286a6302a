/*
 * Checks the particle curves and random ranges through their public calls and fields. Curves are
 * filled with AddKey or made by static builders, then read with Evaluate, and some tests also read
 * the stored keys and counts directly. The float and Float2 curves carry tangents, while the
 * colour curve has only a time and a colour per key. The range test samples with a seeded
 * generator and compares its state or output with a copy. Each test builds its own objects, so no
 * state passes between tests and they can run in any order.
 */
#include "Foundation/Particles/Types.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace foundation;
using core::Float2;
using core::Float4;
using particles::ParticleCurveColor;
using particles::ParticleCurveFloat;
using particles::ParticleCurveFloat2;

namespace {

// Used where blending or tangent arithmetic may round. Results that must be a stored value handed
// back unchanged are compared with EXPECT_EQ instead.
constexpr float kCurveTolerance = 1e-6f;

// Compares channel by channel with non-fatal checks, so one call can report every channel that is
// off. A failure is reported at a line in this helper, so the label in what tells which call it
// came from.
void ExpectColorNear(Float4 actual, Float4 expected, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, kCurveTolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, kCurveTolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, kCurveTolerance) << what;
    EXPECT_NEAR(actual.w, expected.w, kCurveTolerance) << what;
}

} // namespace

TEST(ParticleCurves, EmptyCurvesGiveTheirEmptyValueEverywhere)
{
    const ParticleCurveFloat f;
    const ParticleCurveFloat2 f2;
    const ParticleCurveColor c;
    EXPECT_EQ(f.keyCount, 0);
    // Unused slots have defaults too: opaque white at time 0, the same colour an empty colour
    // curve evaluates to.
    EXPECT_EQ(c.keys[5].color, Float4(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(c.keys[5].time, 0.0f);
    for (float t : {-1.0f, 0.0f, 0.5f, 1.0f, 2.0f})
    {
        EXPECT_EQ(f.Evaluate(t), 0.0f);
        EXPECT_EQ(f2.Evaluate(t), Float2(0.0f, 0.0f));
        EXPECT_EQ(c.Evaluate(t), Float4(1.0f, 1.0f, 1.0f, 1.0f));
    }
}

TEST(ParticleCurves, OneKeyAndOutsideTheKeysAreFlat)
{
    ParticleCurveFloat one;
    // The tangents are non-zero on purpose: with a single key they must have no effect, so the
    // result is 5 at every time sampled below.
    one.AddKey(0.7f, 5.0f, 3.0f, -2.0f);
    ParticleCurveFloat2 one2;
    one2.AddKey(0.3f, Float2(1.0f, 2.0f), Float2(9.0f, 9.0f), Float2(9.0f, 9.0f));
    ParticleCurveColor oneColor;
    oneColor.AddKey(0.9f, Float4(0.1f, 0.2f, 0.3f, 0.4f));
    for (float t : {-5.0f, 0.0f, 0.7f, 0.8f, 1.0f, 5.0f})
    {
        EXPECT_EQ(one.Evaluate(t), 5.0f) << t;
        EXPECT_EQ(one2.Evaluate(t), Float2(1.0f, 2.0f)) << t;
        EXPECT_EQ(oneColor.Evaluate(t), Float4(0.1f, 0.2f, 0.3f, 0.4f)) << t;
    }

    // Keys at 0.2 and 0.8 with steep tangents: flat before the first key and after the last.
    ParticleCurveFloat two;
    two.AddKey(0.2f, 1.0f, 50.0f, 50.0f);
    two.AddKey(0.8f, 3.0f, -50.0f, -50.0f);
    EXPECT_EQ(two.Evaluate(0.0f), 1.0f);
    EXPECT_EQ(two.Evaluate(0.2f), 1.0f);
    EXPECT_EQ(two.Evaluate(0.8f), 3.0f);
    EXPECT_EQ(two.Evaluate(1.0f), 3.0f);
    ParticleCurveColor twoColor;
    twoColor.AddKey(0.2f, Float4(0.0f, 0.0f, 0.0f, 0.0f));
    twoColor.AddKey(0.8f, Float4(1.0f, 1.0f, 1.0f, 1.0f));
    EXPECT_EQ(twoColor.Evaluate(0.0f), Float4(0.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(twoColor.Evaluate(1.0f), Float4(1.0f, 1.0f, 1.0f, 1.0f));
    // Time 0.5 is (0.5 - 0.2) / 0.6 = 0.5 of the way between the keys, so each channel is halfway
    // from 0 to 1.
    ExpectColorNear(twoColor.Evaluate(0.5f), Float4(0.5f, 0.5f, 0.5f, 0.5f), "middle");
}

TEST(ParticleCurves, KeysCloserThanAMillionthGiveTheLeftValue)
{
    ParticleCurveFloat f;
    f.AddKey(0.5f, 1.0f, 0.0f, 0.0f);
    f.AddKey(0.5000005f, 9.0f, 0.0f, 0.0f);
    ParticleCurveColor c;
    c.AddKey(0.5f, Float4(0.0f, 0.0f, 0.0f, 1.0f));
    c.AddKey(0.5000005f, Float4(1.0f, 1.0f, 1.0f, 1.0f));
    // Floats near 0.5 are about 6e-8 apart, so these three literals stay distinct. The asserts
    // make sure the sample really falls between the keys; otherwise the flat ends of the curve
    // could satisfy the checks below.
    ASSERT_LT(0.5f, 0.5000003f);
    ASSERT_LT(0.5000003f, 0.5000005f);
    // The keys are about 5e-7 apart and the sample is roughly 60% of the way across, so blending
    // would give a value far from 1.
    EXPECT_EQ(f.Evaluate(0.5000003f), 1.0f);
    EXPECT_EQ(c.Evaluate(0.5000003f), Float4(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST(ParticleCurves, AddKeyKeepsTimeOrderAndRefusesTheNinth)
{
    ParticleCurveFloat f;
    // Out of order, with a repeated time: each lands after the keys of equal or smaller time.
    const float times[] = {0.5f, 0.1f, 0.9f, 0.5f, 0.0f, 1.0f, 0.5f, 0.3f};
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(f.AddKey(times[i], float(i), 0.0f, 0.0f)) << i;
    EXPECT_EQ(f.keyCount, 8);
    const float sortedTimes[] = {0.0f, 0.1f, 0.3f, 0.5f, 0.5f, 0.5f, 0.9f, 1.0f};
    // Each value is the index of the add that made the key. The three keys at 0.5 were added as 0,
    // 3 and 6 and keep that order.
    const float values[] = {4, 1, 7, 0, 3, 6, 2, 5};
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ(f.keys[k].time, sortedTimes[k]) << k;
        EXPECT_EQ(f.keys[k].value, values[k]) << k;
    }
    // Time 0.2 would sort between 0.1 and 0.3, so an AddKey that shifted keys before finding the
    // curve full would change the values compared with this copy.
    const ParticleCurveFloat before = f;
    EXPECT_FALSE(f.AddKey(0.2f, 99.0f, 0.0f, 0.0f));
    EXPECT_EQ(f.keyCount, 8);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(f.keys[k].value, before.keys[k].value);

    ParticleCurveFloat2 f2;
    ParticleCurveColor c;
    for (int i = 0; i < 8; ++i)
    {
        // Times run down from 1.0 to about 0.3, so each new key goes in front of the earlier ones
        // and slot k ends up holding 7 - k.
        EXPECT_TRUE(f2.AddKey(1.0f - float(i) * 0.1f, Float2(float(i), 0.0f), Float2(), Float2()));
        EXPECT_TRUE(c.AddKey(0.5f, Float4(float(i), 0.0f, 0.0f, 1.0f)));
    }
    EXPECT_FALSE(f2.AddKey(0.0f, Float2(), Float2(), Float2()));
    EXPECT_FALSE(c.AddKey(0.0f, Float4()));
    EXPECT_EQ(f2.keyCount, 8);
    EXPECT_EQ(c.keyCount, 8);
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ(f2.values[k].x, float(7 - k)) << k;
        EXPECT_EQ(c.keys[k].color.x, float(k)) << k; // equal times keep the order of adding
    }
    // Equal times: the left key of the pair wins at that time.
    EXPECT_EQ(c.Evaluate(0.5f), Float4(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST(ParticleCurves, StoredCountsOutsideTheSlotsAreClampedByEveryUser)
{
    ParticleCurveFloat full = ParticleCurveFloat::Linear(0.0f, 1.0f);
    // Linear supplies the keys at 0 and 1; these six at times 3 to 8 fill the remaining slots,
    // making eight.
    for (int i = 2; i < 8; ++i)
        full.AddKey(1.0f + float(i), float(i), 0.0f, 0.0f);
    ParticleCurveFloat over = full;
    over.keyCount = 100;
    for (float t : {0.0f, 0.25f, 0.5f, 3.5f, 7.9f, 20.0f})
        EXPECT_EQ(over.Evaluate(t), full.Evaluate(t)) << t;
    EXPECT_FALSE(over.AddKey(0.5f, 1.0f, 0.0f, 0.0f));

    ParticleCurveFloat under = full;
    // A negative count acts as an empty curve: Evaluate gives 0, and AddKey starts again from
    // zero, leaving a count of 1 rather than -4.
    under.keyCount = -5;
    EXPECT_EQ(under.Evaluate(0.5f), 0.0f);
    EXPECT_TRUE(under.AddKey(0.5f, 3.0f, 0.0f, 0.0f));
    EXPECT_EQ(under.keyCount, 1);
    EXPECT_EQ(under.Evaluate(0.0f), 3.0f);

    ParticleCurveColor color;
    color.keyCount = -1;
    EXPECT_EQ(color.Evaluate(0.5f), Float4(1.0f, 1.0f, 1.0f, 1.0f));
    ParticleCurveFloat2 f2;
    f2.keyCount = 1000;
    EXPECT_EQ(f2.Evaluate(0.5f), Float2(0.0f, 0.0f)); // eight zero keys
    EXPECT_FALSE(f2.AddKey(0.5f, Float2(), Float2(), Float2()));
}

TEST(ParticleCurves, Builders)
{
    struct Case
    {
        const char* name;
        ParticleCurveFloat curve;
        float t;
        float expected;
    };
    const Case cases[] = {
        {"Constant(4)", ParticleCurveFloat::Constant(4.0f), 0.3f, 4.0f},
        {"Linear(2,4)", ParticleCurveFloat::Linear(2.0f, 4.0f), 0.5f, 3.0f},
        {"Linear(2,4)", ParticleCurveFloat::Linear(2.0f, 4.0f), 0.25f, 2.5f},
        {"EaseIn(0,1)", ParticleCurveFloat::EaseIn(0.0f, 1.0f), 0.5f, 0.25f},
        {"EaseOut(0,1)", ParticleCurveFloat::EaseOut(0.0f, 1.0f), 0.5f, 0.75f},
        {"FadeOut(1,0.5)", ParticleCurveFloat::FadeOut(1.0f, 0.5f), 0.25f, 1.0f},
        {"FadeOut(1,0.5)", ParticleCurveFloat::FadeOut(1.0f, 0.5f), 0.75f, 0.5f},
        {"FadeOut(1,0.5)", ParticleCurveFloat::FadeOut(1.0f, 0.5f), 1.0f, 0.0f},
        {"PeakAt(2,0.5)", ParticleCurveFloat::PeakAt(2.0f, 0.5f), 0.5f, 2.0f},
        {"PeakAt(2,0.5)", ParticleCurveFloat::PeakAt(2.0f, 0.5f), 0.25f, 1.0f},
        {"PeakAt(2,0.5)", ParticleCurveFloat::PeakAt(2.0f, 0.5f), 0.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.curve.Evaluate(c.t), c.expected, kCurveTolerance) << c.name << " at " << c.t;

    const ParticleCurveFloat linear = ParticleCurveFloat::Linear(2.0f, 4.0f);
    ASSERT_EQ(linear.keyCount, 2);
    // The slope over the unit time span is (4 - 2) / 1 = 2, stored on the sides of both keys that
    // face the segment.
    EXPECT_EQ(linear.keys[0].tangentOut, 2.0f);
    EXPECT_EQ(linear.keys[1].tangentIn, 2.0f);

    const Float2 at = ParticleCurveFloat2::Linear(Float2(0.0f, 0.0f), Float2(1.0f, 1.0f)).Evaluate(0.25f);
    // Float2 Linear eases rather than running straight: 3t² - 2t³ at 0.25 is 0.1875 - 0.03125 =
    // 0.15625.
    EXPECT_NEAR(at.x, 0.15625f, kCurveTolerance);
    EXPECT_NEAR(at.y, 0.15625f, kCurveTolerance);
    EXPECT_EQ(ParticleCurveFloat2::Constant(Float2(3.0f, -1.0f)).Evaluate(0.9f), Float2(3.0f, -1.0f));

    // Alpha holds until 0.5 and reaches 0 at 1, so 0.75 is halfway down; red, green and blue stay
    // as given.
    ExpectColorNear(ParticleCurveColor::FadeAlpha(Float4(1.0f, 0.0f, 0.0f, 1.0f), 0.5f).Evaluate(0.75f),
                    Float4(1.0f, 0.0f, 0.0f, 0.5f), "FadeAlpha at 0.75");
    ExpectColorNear(ParticleCurveColor::Linear(Float4(0.0f, 0.0f, 0.0f, 0.0f), Float4(1.0f, 2.0f, 3.0f, 4.0f))
                        .Evaluate(0.5f),
                    Float4(0.5f, 1.0f, 1.5f, 2.0f), "colour Linear at 0.5");
    EXPECT_EQ(ParticleCurveColor::Constant(Float4(0.2f, 0.3f, 0.4f, 0.5f)).Evaluate(0.1f),
              Float4(0.2f, 0.3f, 0.4f, 0.5f));
}

TEST(ParticleCurves, BuilderMiddleKeysOutsideZeroToOne)
{
    struct Case
    {
        float s;
        float times[3];
    };
    // The middle key's time is kept as given, not clamped to 0..1. It is sorted among the end
    // keys, so -0.5 puts it first and 2 puts it last.
    const Case cases[] = {
        {-0.5f, {-0.5f, 0.0f, 1.0f}}, {2.0f, {0.0f, 1.0f, 2.0f}}, {0.0f, {0.0f, 0.0f, 1.0f}}, {1.0f, {0.0f, 1.0f, 1.0f}}};
    for (const Case& c : cases)
    {
        const ParticleCurveFloat fade = ParticleCurveFloat::FadeOut(1.0f, c.s);
        const ParticleCurveColor alpha = ParticleCurveColor::FadeAlpha(Float4(1.0f, 1.0f, 1.0f, 1.0f), c.s);
        ASSERT_EQ(fade.keyCount, 3);
        for (int k = 0; k < 3; ++k)
        {
            EXPECT_EQ(fade.keys[k].time, c.times[k]) << c.s << " key " << k;
            EXPECT_EQ(alpha.keys[k].time, c.times[k]) << c.s << " key " << k;
        }
    }
    // At exactly 1 the middle key comes before the end key, which is added last.
    const ParticleCurveFloat fade = ParticleCurveFloat::FadeOut(2.0f, 1.0f);
    EXPECT_EQ(fade.keys[1].value, 2.0f);
    EXPECT_EQ(fade.keys[2].value, 0.0f);
    // At exactly 0 the middle key comes after the start key.
    const ParticleCurveFloat peak = ParticleCurveFloat::PeakAt(2.0f, 0.0f);
    EXPECT_EQ(peak.keys[0].value, 0.0f);
    EXPECT_EQ(peak.keys[1].value, 2.0f);
}

TEST(ParticleRanges, EqualBoundsAndGreyRanges)
{
    core::Random rng(42, 54);
    const particles::RangeFloat same{2.5f, 2.5f};
    const particles::RangeFloat2 same2{Float2(1.0f, -1.0f), Float2(1.0f, -1.0f)};
    const particles::RangeColor greys{Float4(0.0f, 0.0f, 0.0f, 1.0f), Float4(1.0f, 1.0f, 1.0f, 1.0f)};
    const particles::RangeFloat reversed{3.0f, 1.0f};
    for (int i = 0; i < 200; ++i)
    {
        // One draw per range, even a degenerate one.
        core::Random expected = rng;
        // Stepping a copy once gives the state rng must have after one Sample. Equal bounds could
        // be answered without a draw, but that would shift every later random value.
        expected.NextU32();
        EXPECT_EQ(same.Sample(rng), 2.5f);
        EXPECT_EQ(rng.State(), expected.State());
        EXPECT_EQ(same2.Sample(rng), Float2(1.0f, -1.0f));
        const Float4 grey = greys.Sample(rng);
        // The three colour channels match because one draw drives them all; separate draws would
        // tint the result.
        EXPECT_EQ(grey.x, grey.y);
        EXPECT_EQ(grey.y, grey.z);
        EXPECT_GE(grey.x, 0.0f);
        EXPECT_LT(grey.x, 1.0f);
        EXPECT_EQ(grey.w, 1.0f);
        const float r = reversed.Sample(rng);
        // With min 3 and max 1 the sample is 3 - 2u for u in [0, 1), so 3 can occur and 1 is the
        // excluded end.
        EXPECT_GT(r, 1.0f);
        EXPECT_LE(r, 3.0f);
    }
    // The draw u = 0 gives min.
    core::Random probe(7, 7);
    // Draws from a temporary copy, so probe does not advance and the Sample below uses this same
    // u.
    const float u = core::Random(probe).NextFloat();
    const particles::RangeFloat range{10.0f, 20.0f};
    EXPECT_EQ(range.Sample(probe), 10.0f + 10.0f * u);
}
