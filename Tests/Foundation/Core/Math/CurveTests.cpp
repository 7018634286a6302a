/*
 * Pins down how keyframe curves are stored and sampled and what the easing functions return. The
 * curve tests build curves through AddKey, mostly by way of the two small helpers, and compare
 * Evaluate with results worked out by hand. Plain equality is used for curves except on Hermite
 * segments, where rounding gets a few ulps of room. The easing tests walk tables of function
 * pointers and share no state with the curve tests.
 */
#include "Foundation/Core/Math/Curve.h"
#include "Foundation/Core/Math/Easing.h"

#include <gtest/gtest.h>

using namespace foundation::core;

namespace {

Curve MakeCurve(std::initializer_list<CurveKey> keys)
{
    Curve curve;
    for (const CurveKey& key : keys)
        curve.AddKey(key);
    return curve;
}

// The parameters put interpolation third, but the braces fill CurveKey with both tangents before
// it. Keep the two orders apart when adding a field.
CurveKey Key(float time, float value, CurveInterpolation interpolation = CurveInterpolation::Linear,
             float tangentIn = 0, float tangentOut = 0)
{
    return {time, value, tangentIn, tangentOut, interpolation};
}

} // namespace

TEST(MathCurve, EmptyCurve)
{
    const Curve curve;
    EXPECT_TRUE(curve.IsEmpty());
    EXPECT_EQ(curve.KeyCount(), 0u);
    EXPECT_EQ(curve.Duration(), 0.0f);
    for (float t : {-1.0f, 0.0f, 5.0f})
        EXPECT_EQ(curve.Evaluate(t), 0.0f);
}

TEST(MathCurve, EvaluatesSegmentsAndClampsEnds)
{
    const Curve linear = MakeCurve({Key(1, 10), Key(3, 30)});
    const Curve step = MakeCurve({Key(1, 10, CurveInterpolation::Step), Key(3, 30)});
    // The earlier key's mode governs a segment. Mode 9 acts like a step: at time 2 the curve still
    // returns 10, not the linear 20.
    const Curve unknown = MakeCurve({Key(1, 10, static_cast<CurveInterpolation>(9)), Key(3, 30)});
    EXPECT_EQ(linear.Duration(), 3.0f); // the last time, not the span
    struct Case
    {
        const Curve* curve;
        float time, value;
    } cases[] = {
        {&linear, 0, 10}, {&linear, 5, 30},  {&linear, 2, 20}, {&linear, 1, 10}, {&linear, 2.5f, 25},
        {&step, 2, 10},   {&step, 2.99f, 10}, {&step, 3, 30},   {&unknown, 2, 10},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.curve->Evaluate(c.time), c.value) << c.time;

    const Curve single = MakeCurve({Key(2, 7)});
    EXPECT_EQ(single.Evaluate(-3), 7.0f);
    EXPECT_EQ(single.Evaluate(9), 7.0f);
}

TEST(MathCurve, CoincidentKeysJump)
{
    const Curve jump = MakeCurve({Key(0, 0), Key(1, 10), Key(1, 20), Key(2, 30)});
    EXPECT_EQ(jump.Evaluate(0.5f), 5.0f);  // towards the first key at time 1
    EXPECT_EQ(jump.Evaluate(1.0f), 20.0f); // the later key starts the next segment
    EXPECT_EQ(jump.Evaluate(1.5f), 25.0f);

    // The sample lies about halfway through a gap of roughly 5e-7, where interpolating would give
    // about 3.
    const Curve close = MakeCurve({Key(0, 0), Key(1, 1), Key(1.0000005f, 5), Key(2, 5)});
    EXPECT_EQ(close.Evaluate(1.0000002f), 5.0f); // gap below 1e-6: the second key's value
}

TEST(MathCurve, HermiteSegments)
{
    // With zero tangents the cubic reduces to 3t^2 - 2t^3; at 0.25 that is 0.1875 - 0.03125 =
    // 0.15625.
    const Curve flat = MakeCurve({Key(0, 0, CurveInterpolation::Hermite), Key(1, 1)});
    EXPECT_FLOAT_EQ(flat.Evaluate(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(flat.Evaluate(0.25f), 0.15625f); // smoothstep, not linear

    // Matching slopes of 1 at both ends collapse the cubic to a straight line. The empty braces
    // give the last key the zero mode, which has no effect because no segment starts there.
    const Curve straight = MakeCurve({Key(0, 0, CurveInterpolation::Hermite, 0, 1), Key(1, 1, {}, 1, 0)});
    EXPECT_FLOAT_EQ(straight.Evaluate(0.25f), 0.25f);

    // Tangents are per time unit: on a segment of length 4 a slope of 1 is still the line.
    const Curve wide = MakeCurve({Key(0, 0, CurveInterpolation::Hermite, 0, 1), Key(4, 4, {}, 1, 0)});
    EXPECT_FLOAT_EQ(wide.Evaluate(1), 1.0f);
    // End values 2 and 4 with zero slopes have weights 5 and -4 at t = 2, so the result is 2 * 5 -
    // 4 * 4 = -6.
    EXPECT_FLOAT_EQ(Curve::Hermite(2, 0, 4, 0, 2), -6.0f); // t not clamped
}

TEST(MathCurve, AddKeyKeepsOrderAndInsertionOrderOfEqualTimes)
{
    Curve curve;
    curve.AddKey(Key(2, 1));
    curve.AddKey(Key(1, 2));
    // A key with an existing time goes behind the older one, and the returned reference must name
    // its final slot after sorting, here index 2.
    CurveKey& last = curve.AddKey(Key(2, 3));
    ASSERT_EQ(curve.KeyCount(), 3u);
    EXPECT_EQ(curve.Keys()[0].time, 1.0f);
    EXPECT_EQ(curve.Keys()[1].value, 1.0f);
    EXPECT_EQ(curve.Keys()[2].value, 3.0f);
    EXPECT_EQ(&last, &curve.Keys()[2]);

    const Curve copy = curve;
    curve.Clear();
    EXPECT_TRUE(curve.IsEmpty());
    EXPECT_EQ(copy.KeyCount(), 3u); // copies own their keys
    EXPECT_EQ(copy.Duration(), 2.0f);
}

TEST(MathEasing, Values)
{
    // The four bounce inputs 0.2, 0.5, 0.8 and 0.95 each land on a different arc of the piecewise
    // curve. The inputs 2 and -3 show that time is not clamped.
    struct Case
    {
        float (*ease)(float);
        float t, expected;
    } cases[] = {
        {EaseOutBack, 0.5f, 1.0876975f},     {EaseOutBounce, 0.5f, 0.765625f}, {EaseOutBounce, 0.8f, 0.94f},
        {EaseOutBounce, 0.2f, 0.3025f},      {EaseOutBounce, 0.95f, 0.98453125f}, {EaseInOutQuadratic, 0.5f, 0.5f},
        {EaseInOutQuadratic, 0.25f, 0.125f}, {EaseInOutQuadratic, 0.75f, 0.875f}, {EaseOutElastic, 0.5f, 1.015625f},
        {EaseInQuadratic, 2, 4},             {EaseOutCubic, 2, 2},             {EaseOutQuadratic, 0.5f, 0.75f},
        {EaseInCubic, 0.5f, 0.125f},         {EaseOutCubic, 0.5f, 0.875f},     {EaseInLinear, -3, -3},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.ease(c.t), c.expected, 2e-6f) << c.t;
}

TEST(MathEasing, EndPoints)
{
    for (auto ease : {EaseInLinear, EaseInQuadratic, EaseOutQuadratic, EaseInOutQuadratic, EaseInCubic, EaseOutCubic,
                      EaseOutBack, EaseOutBounce, EaseOutElastic})
    {
        EXPECT_NEAR(ease(0), 0.0f, 1e-6f);
        EXPECT_NEAR(ease(1), 1.0f, 1e-6f);
    }
    // The usual elastic formula gives about 1.0005 at 1, so an exact end value needs its own case.
    EXPECT_EQ(EaseOutElastic(0), 0.0f); // exact by definition
    EXPECT_EQ(EaseOutElastic(1), 1.0f);
}
