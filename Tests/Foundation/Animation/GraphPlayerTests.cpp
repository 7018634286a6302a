/*
 * Steps an animation graph player through time and checks its current state, its pose and its root
 * motion. The tests build a graph of three clip states, add the transitions, parameters or layers
 * they need, and then create the player. The clips hold one bone at x = 1, 2 and 3, so a single
 * float shows which clips are in the pose and in what shares. Update moves time and fades and
 * picks transitions; the queries after it read the result. Table-driven tests build a new rig per
 * row, so nothing carries over between rows.
 */
#include "Foundation/Animation/GraphPlayer.h"

#include "GraphFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace foundation::animation;
using namespace foundation::core;
using graph_fixture::AddTransition;
using graph_fixture::ClipGraph;
using graph_fixture::Posed;

namespace {

// The graph's nodes point at a, b and c, and base points into the graph, so a Rig has to stay
// where it was built and outlive its players. Root motion separates the clips too: a moves 1
// forward per loop, b moves 3 and c stays in place.
struct Rig
{
    // Only b takes another duration. a and c last one second, so for them a step in seconds equals
    // a step in normalized time.
    explicit Rig(bool loop = true, float durationB = 1.0f)
        : a(Posed(1, 1.0f)), b(Posed(2, 3.0f, durationB)), c(Posed(3))
    {
        graph = ClipGraph({&a, &b, &c}, loop);
        base = graph->Layers()[0].Get();
    }
    // The player works on the rig's own graph and skeleton, so a speed or bone matrix changed
    // after this call still shows in a later Update.
    AnimationGraphPlayer Player() { return AnimationGraphPlayer(*graph, skeleton); }

    Skeleton skeleton{1};
    AnimationClip a, b, c;
    RefPtr<AnimationGraph> graph;
    AnimationLayer* base;
};

float BoneX(AnimationGraphPlayer& p) { return p.GetLocalPoses()[0].position.x; }

} // namespace

// The lower priority number wins, and on a tie the transition added first. The current state
// becomes the target as soon as a fade starts, so one Update is enough to see the choice.
TEST(AnimationGraphPlayer, ChoosesTransitionsByPriorityThenOrder)
{
    // Element i of the three arrays describes transition i, and state is the expected result,
    // where 0 means that nothing fired. In the fourth row the 0 to 0 transition has the better
    // priority, yet 0 to 1 is taken. A source of -1 matches whatever state is current.
    struct Case
    {
        const char* what;
        int32_t priorities[2];
        int32_t dsts[2];
        int32_t srcs[2];
        int32_t state;
    } cases[] = {
        {"priority 2 wins after 5", {5, 2}, {1, 2}, {0, 0}, 2},
        {"priority 2 wins before 5", {2, 5}, {1, 2}, {0, 0}, 1},
        {"equal priorities: the earlier", {3, 3}, {2, 1}, {0, 0}, 2},
        {"a transition to the current state is never taken", {0, 9}, {0, 1}, {0, 0}, 1},
        {"any state as source", {0, 0}, {2, 1}, {-1, 1}, 2},
        {"another source does not apply", {0, 0}, {2, 1}, {1, 2}, 0},
    };
    for (const Case& c : cases)
    {
        Rig rig;
        for (int i = 0; i < 2; ++i)
            AddTransition(*rig.base, c.srcs[i], c.dsts[i], 0.1f, c.priorities[i]);
        AnimationGraphPlayer player = rig.Player();
        // Half of the 0.1 s fade, so a transition that was taken is still running when
        // IsTransitioning is read.
        player.Update(0.05f);
        EXPECT_EQ(player.GetCurrentStateIndex(0), c.state) << c.what;
        EXPECT_EQ(player.IsTransitioning(0), c.state != 0) << c.what;
    }
}

// A trigger is cleared at the end of an Update whether or not a transition used it. Both
// transitions wait for the same trigger, so one that outlived its update would carry the player on
// to state 2.
TEST(AnimationGraphPlayer, TriggersLiveForOneUpdate)
{
    Rig rig;
    const int32_t jump = rig.graph->AddParameter(u8"jump", AnimationParameterType::Trigger);
    AddTransition(*rig.base, 0, 1, 0.5f).AddBoolCondition(jump, true);
    AddTransition(*rig.base, 1, 2, 0.5f).AddBoolCondition(jump, true);
    AnimationGraphPlayer player = rig.Player();
    player.SetTrigger(u8"jump");
    player.Update(0.1f);
    EXPECT_EQ(player.GetCurrentStateIndex(0), 1) << "seen in its update";
    EXPECT_FALSE(player.GetBool(jump)) << "and cleared after it";
    player.SetTrigger(jump);
    player.Update(0.1f);
    EXPECT_EQ(player.GetCurrentStateIndex(0), 1) << "set while cross-fading: no transition is evaluated";
    EXPECT_FALSE(player.GetBool(jump)) << "so it is lost";
    // The fade has now run 0.1 + 0.1 + 0.5 = 0.7 s, past its 0.5 s.
    player.Update(0.5f);
    EXPECT_FALSE(player.IsTransitioning(0));
    // With the fade over, the transition from 1 to 2 is evaluated again. The player stays in state
    // 1 because the second trigger is gone.
    player.Update(0.1f);
    EXPECT_EQ(player.GetCurrentStateIndex(0), 1);
}

// A NaN added to the fade's elapsed time would make each later comparison with the duration false,
// and the fade would never end. An infinite step must not reach the pose either.
TEST(AnimationGraphPlayer, AStepThatIsNotFiniteNeitherStallsNorPoisonsAFade)
{
    Rig rig;
    AddTransition(*rig.base, 0, 1, 0.2f);
    AnimationGraphPlayer player = rig.Player();
    player.Update(0.05f);
    ASSERT_TRUE(player.IsTransitioning(0));
    player.Update(std::numeric_limits<float>::quiet_NaN());
    player.Update(std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isfinite(BoneX(player)));
    // 0.05 + 0.2 s covers the 0.2 s fade even though the two bad steps added nothing.
    player.Update(0.2f);
    EXPECT_FALSE(player.IsTransitioning(0)) << "the fade still ends";
    EXPECT_EQ(BoneX(player), 2.0f);
}

// A fade of length 0 has no elapsed-to-duration ratio to blend with, so the switch has to be
// complete within the same Update, however short the step.
TEST(AnimationGraphPlayer, AZeroFadeEndsInTheUpdateThatStartsIt)
{
    Rig rig;
    AddTransition(*rig.base, 0, 2, 0.0f);
    AnimationGraphPlayer player = rig.Player();
    player.Update(0.001f);
    EXPECT_EQ(player.GetCurrentStateIndex(0), 2);
    EXPECT_FALSE(player.IsTransitioning(0));
    EXPECT_EQ(BoneX(player), 3.0f) << "the target alone";
}

// The exit time is compared with the time the state had before the step, so a transition fires one
// update after its exit time is reached. The expected states are therefore 0, 0, 1 in each row.
TEST(AnimationGraphPlayer, ExitTimesFireOnceReachedOrWrappedPast)
{
    // Steps are seconds on a one-second clip. In the last row the time goes from 0.9 to 1.1, which
    // wraps to 0.1. It is never seen at or above 0.95, so only the wrap tells that the exit time
    // was passed.
    struct Case
    {
        const char* what;
        float exitTime;
        float steps[3];
        int32_t stateAfter[3];
    } cases[] = {
        {"0.8 first fires in the update after reaching it", 0.8f, {0.5f, 0.3f, 0.1f}, {0, 0, 1}},
        {"1 on a looping state fires after the first wrap", 1.0f, {0.6f, 0.6f, 0.1f}, {0, 0, 1}},
        {"0.95 fires after a step from 0.9 to 0.1", 0.95f, {0.9f, 0.2f, 0.1f}, {0, 0, 1}},
    };
    for (const Case& c : cases)
    {
        Rig rig;
        AnimationGraphTransition& t = AddTransition(*rig.base, 0, 1, 0.25f);
        t.hasExitTime = true;
        t.exitTime = c.exitTime;
        AnimationGraphPlayer player = rig.Player();
        for (int i = 0; i < 3; ++i)
        {
            player.Update(c.steps[i]);
            EXPECT_EQ(player.GetCurrentStateIndex(0), c.stateAfter[i]) << c.what << ", update " << i;
        }
    }
}

// Normalized time advances by dt * speed / duration. Looping states wrap into [0, 1) and others
// clamp to [0, 1]. Extreme speeds and tiny durations have to return promptly, without stepping
// through the loops one by one.
TEST(AnimationGraphPlayer, AdvancesWrapsHoldsAndRefusesRunawaySteps)
{
    // A negative time means that no exact value is expected, just one in [0, 1). First row: 0.9 +
    // 0.5 / 2 = 1.15, which wraps to 0.15. Fourth row: 0 - 0.25 wraps to 0.75.
    struct Case
    {
        const char* what;
        bool loop;
        float durationB;
        float speed;
        float startTime; // normalized, reached by a first step
        float dt;
        float time;
    } cases[] = {
        {"0.9 + 0.5 s on a looping 2 s state", true, 2.0f, 1.0f, 0.9f, 0.5f, 0.15f},
        {"a non-looping state holds at 1", false, 2.0f, 1.0f, 0.9f, 0.5f, 1.0f},
        {"speed 0 never advances", true, 2.0f, 0.0f, 0.0f, 0.5f, 0.0f},
        {"negative speed wraps a looping state", true, 2.0f, -1.0f, 0.0f, 0.5f, 0.75f},
        {"negative speed clamps a non-looping state at 0", false, 2.0f, -1.0f, 0.0f, 0.5f, 0.0f},
        {"speed 1e30 returns with a time in [0, 1)", true, 2.0f, 1e30f, 0.0f, 0.5f, -1.0f},
        {"a duration of 1e-30 returns with a time in [0, 1)", true, 1e-30f, 1.0f, 0.0f, 0.5f, -1.0f},
        {"an infinite speed leaves the time", true, 2.0f, std::numeric_limits<float>::infinity(), 0.0f, 0.5f, 0.0f},
    };
    for (const Case& c : cases)
    {
        Rig rig(c.loop, c.durationB);
        AnimationGraphState* b = rig.base->GetState(1);
        AnimationGraphPlayer player = rig.Player();
        // The arguments are the state, then the layer. This starts b at time 0 without a
        // transition.
        player.ForceState(1, 0);
        if (c.startTime > 0.0f)
            player.Update(c.startTime * c.durationB);
        // Set after the first step, so that the start time is reached at the state's initial
        // speed: 0.9 * 2 s = 1.8 s.
        b->speed = c.speed;
        player.Update(c.dt);
        const float t = player.GetCurrentNormalizedTime(0);
        if (c.time >= 0.0f)
            EXPECT_NEAR(t, c.time, 1e-5f) << c.what;
        else
        {
            EXPECT_GE(t, 0.0f) << c.what;
            EXPECT_LT(t, 1.0f) << c.what;
        }
        EXPECT_TRUE(std::isfinite(BoneX(player))) << c.what;
        // Root motion has to stay finite as well when one step spans a huge number of loops.
        const RootMotionDelta d = player.ConsumeRootMotion();
        EXPECT_TRUE(std::isfinite(d.translation.z) && std::isfinite(d.yaw)) << c.what;
    }
}

// The base pose has x = 1 and the upper layer x = 3. Mode 0 moves from one towards the other by
// the weight, unclamped: weight 2 gives 1 + (3 - 1) * 2 = 5. Mode 1 adds the layer's offset from
// the bind pose, here 1 + (3 - 0) = 4.
TEST(AnimationGraphPlayer, CombinesLayersByWeightMaskAndMode)
{
    IAllocator& alloc = DefaultAllocator();
    struct Case
    {
        const char* what;
        int32_t blendMode;
        float weight;
        float maskWeight; // < 0: no mask
        float x;
    } cases[] = {
        {"weight 0 leaves the base", 0, 0.0f, -1, 1.0f},
        {"a mask weight of 0 leaves the base", 0, 1.0f, 0.0f, 1.0f},
        {"weight 1 without a mask replaces", 0, 1.0f, -1, 3.0f},
        {"half weight blends", 0, 0.5f, -1, 2.0f},
        {"weight 2 extrapolates", 0, 2.0f, -1, 5.0f},
        {"additive adds the layer's offset from the bind pose", 1, 1.0f, -1, 4.0f},
    };
    for (const Case& c : cases)
    {
        Rig rig;
        AnimationClip over = Posed(3);
        UniquePtr<AnimationLayer> layer(alloc.New<AnimationLayer>(u8"upper"), &alloc);
        UniquePtr<IAnimationStateNode> node(alloc.New<ClipStateNode>(&over), &alloc);
        layer->AddState(UniquePtr<AnimationGraphState>(alloc.New<AnimationGraphState>(u8"wave", std::move(node)), &alloc));
        layer->weight = c.weight;
        layer->blendMode = c.blendMode;
        if (c.maskWeight >= 0.0f)
            layer->SetMask(UniquePtr<BoneMask>(alloc.New<BoneMask>(1, c.maskWeight), &alloc));
        rig.graph->AddLayer(std::move(layer));
        AnimationGraphPlayer player = rig.Player();
        player.Update(0.1f);
        EXPECT_NEAR(BoneX(player), c.x, 1e-5f) << c.what;
    }
}

// An additive layer that samples the bind pose has no offset to add, whatever its weight. A bind
// scale of 0 is the hard case, because a scale offset taken as a ratio would be 0 / 0.
TEST(AnimationGraphPlayer, AdditiveLayersAtTheBindPoseChangeNothingAndSurviveAZeroBindScale)
{
    IAllocator& alloc = DefaultAllocator();
    Rig rig;
    rig.skeleton.Bones()[0].bindPose.position = {0.5f, 0, 0};
    rig.skeleton.Bones()[0].bindPose.scale = {0, 1, 1};
    AnimationClip bind(u8"bind", 1.0f, true); // no tracks: samples the bind pose
    UniquePtr<AnimationLayer> layer(alloc.New<AnimationLayer>(u8"add"), &alloc);
    UniquePtr<IAnimationStateNode> node(alloc.New<ClipStateNode>(&bind), &alloc);
    layer->AddState(UniquePtr<AnimationGraphState>(alloc.New<AnimationGraphState>(u8"bind", std::move(node)), &alloc));
    layer->blendMode = 1;
    // A weight above 1 would magnify an offset that is not exactly zero.
    layer->weight = 3.0f;
    rig.graph->AddLayer(std::move(layer));
    AnimationGraphPlayer player = rig.Player();
    player.Update(0.1f);
    const Transform& out = player.GetLocalPoses()[0];
    EXPECT_NEAR(out.position.x, 1.0f, 1e-5f) << "the base pose as it was";
    EXPECT_EQ(out.scale.x, 0.0f) << "the base scale, not a division by the zero bind scale";
    EXPECT_EQ(out.scale.y, 1.0f);
    EXPECT_TRUE(std::isfinite(out.rotation.w));
}

// The update that starts a fade also counts towards it, so 0.1 s of a 0.2 s fade gives a weight of
// 0.5.
TEST(AnimationGraphPlayer, BaseLayerRootMotionAveragesHalfwayThroughAFade)
{
    Rig rig;
    AddTransition(*rig.base, 0, 1, 0.2f);
    AnimationGraphPlayer player = rig.Player();
    player.Update(0.1f); // starts the fade: halfway after this update
    const RootMotionDelta d = player.ConsumeRootMotion();
    // a moves 1 per second, b 3: halfway is 2 per second over 0.1 s.
    EXPECT_NEAR(d.translation.z, 0.2f, 1e-4f);
    EXPECT_TRUE(player.IsTransitioning(0));
    EXPECT_NEAR(BoneX(player), 1.5f, 1e-5f) << "the pose halfway too";

    // Other layers never add root motion.
    Rig two;
    IAllocator& alloc = DefaultAllocator();
    UniquePtr<AnimationLayer> layer(alloc.New<AnimationLayer>(u8"upper"), &alloc);
    UniquePtr<IAnimationStateNode> node(alloc.New<ClipStateNode>(&two.b), &alloc);
    layer->AddState(UniquePtr<AnimationGraphState>(alloc.New<AnimationGraphState>(u8"b", std::move(node)), &alloc));
    two.graph->AddLayer(std::move(layer));
    AnimationGraphPlayer layered = two.Player();
    // a moves 0.5 in half a second and b would move 1.5, so a result of 0.5 shows that the upper
    // layer added nothing.
    layered.Update(0.5f);
    EXPECT_NEAR(layered.ConsumeRootMotion().translation.z, 0.5f, 1e-4f);
}

// Covers three things: which values a parameter accepts and which one a condition reads, how
// ForceState cuts a fade short, and when skinning matrices are computed.
TEST(AnimationGraphPlayer, ParametersForceStateAndLazySkinning)
{
    Rig rig;
    const int32_t flag = rig.graph->AddParameter(u8"flag", AnimationParameterType::Bool);
    const int32_t speed = rig.graph->AddParameter(u8"speed", AnimationParameterType::Float);
    AddTransition(*rig.base, 0, 1, 0.5f).AddBoolCondition(flag, true);
    AnimationGraphPlayer player = rig.Player();

    player.SetFloat(u8"flag", 1.0f);
    player.Update(0.1f);
    EXPECT_EQ(player.GetCurrentStateIndex(0), 0) << "a Bool parameter's float is not what its condition reads";
    EXPECT_EQ(player.GetFloat(flag), 1.0f);
    player.SetFloat(u8"speed", std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(player.GetFloat(speed), 0.0f);
    player.SetFloat(speed, std::numeric_limits<float>::infinity());
    EXPECT_EQ(player.GetFloat(speed), 0.0f);
    // An unknown name is ignored, and index -1 reads as 0. Valid(2) is false because the two
    // parameters have indices 0 and 1.
    player.SetFloat(u8"nothing", 4.0f);
    EXPECT_EQ(player.GetFloat(-1), 0.0f);
    EXPECT_FALSE(player.Valid(2));

    player.SetBool(flag, true);
    player.Update(0.1f);
    ASSERT_TRUE(player.IsTransitioning(0));
    player.ForceState(2, 0);
    EXPECT_FALSE(player.IsTransitioning(0)) << "forcing ends the fade";
    EXPECT_EQ(player.GetCurrentStateIndex(0), 2);
    EXPECT_EQ(player.GetCurrentNormalizedTime(0), 0.0f);
    // There is no layer 5, so the call does nothing, and queries for that layer answer -1 and
    // false.
    player.ForceState(1, 5);
    EXPECT_EQ(player.GetCurrentStateIndex(5), -1);
    EXPECT_FALSE(player.IsTransitioning(5));

    // Skinning: previous answers current until the first evaluation; a second call computes nothing.
    AnimationGraphPlayer fresh = rig.Player();
    fresh.Update(0.1f);
    const Float4x4 current = fresh.GetSkinningMatrices()[0];
    EXPECT_EQ(fresh.GetPrevSkinningMatrices()[0], current);
    EXPECT_EQ(current.m[3][0], 1.0f);
    // Changing the skeleton between two reads exposes the cache: the matrices keep their old
    // values until an Update asks for new ones.
    rig.skeleton.Bones()[0].inverseBindPose.m[3][1] = 7.0f;
    EXPECT_EQ(fresh.GetSkinningMatrices()[0], current) << "computed once";
    fresh.Update(0.1f);
    // After the Update the earlier matrices become the previous ones, and the 7 appears in the
    // current ones.
    EXPECT_EQ(fresh.GetPrevSkinningMatrices()[0], current);
    EXPECT_EQ(fresh.GetSkinningMatrices()[0].m[3][1], 7.0f);
}
