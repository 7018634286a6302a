/*
 * Checks the parts of an animation graph on their own, without a player: state nodes, transition
 * conditions, bone masks, and the graph's lookups and ownership. Blend trees are evaluated into a
 * small pose from clips with known x values, so the resulting x reveals the weights a tree chose.
 * An allocator that counts live blocks and a node that counts its destructions show what the graph
 * frees and what it leaves alone. Most behaviour is written as tables of input and expected
 * result, with a message naming the rule.
 */
#include "Foundation/Animation/Graph.h"

#include "GraphFixture.h"
#include "Support/AllocationCount.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

using namespace foundation::animation;
using namespace foundation::core;
using graph_fixture::Posed;

namespace {

// Bone 0's x after evaluating `node` over a pose that starts at x = -99.
float EvaluateX(const IAnimationStateNode& node, float normalizedTime = 0.5f)
{
    Skeleton skeleton(1);
    Transform pose[1];
    // No clip here holds x = -99, so reading it back means that the node wrote nothing.
    pose[0].position.x = -99.0f;
    node.Evaluate(skeleton, normalizedTime, Span<Transform>(pose, 1));
    return pose[0].position.x;
}

// Counts its live blocks, to show what a graph frees.
class LiveBlocks final : public IAllocator
{
public:
    // Counts a block and leaves the actual allocation to the default allocator, so Free has to
    // hand it back to that same one.
    void* Allocate(uint64_t size, uint64_t alignment) override
    {
        ++live;
        return DefaultAllocator().Allocate(size, alignment);
    }
    void Free(void* block) override
    {
        // Freeing null releases no block. Counting it would hide a leak, because the total could
        // reach 0 with a block still live.
        if (block)
            --live;
        DefaultAllocator().Free(block);
    }
    // Plain and unsynchronized, so use this allocator from one thread. It has to outlive the
    // objects made from it, since they are freed through it.
    int64_t live = 0;
};

// Adds one to the caller's counter when destroyed, so the counter has to outlive the node. The
// other overrides do the least the interface allows.
class CountedNode final : public IAnimationStateNode
{
public:
    explicit CountedNode(int& destroyed) : m_destroyed(&destroyed) {}
    ~CountedNode() override { ++*m_destroyed; }
    int32_t Type() const override { return 0; }
    void Evaluate(const Skeleton&, float, Span<Transform>) const override {}
    float Duration() const override { return 0.0f; }
    void FireEvents(float, float, bool, const ClipEventHandler&) const override {}

private:
    int* m_destroyed;
};

} // namespace

// The thresholds 0, 1 and 2 carry x = 0, 10 and 20, so between the ends the expected x is ten
// times the value: 0.25 gives 2.5. Outside that range the nearest end plays alone, without
// extrapolation.
TEST(BlendTree1D, SelectsTheEntryOrPairAroundTheValue)
{
    AnimationClip a = Posed(0), b = Posed(10), c = Posed(20);
    BlendTree1D tree;
    tree.AddEntry(0, &a);
    tree.AddEntry(1, &b);
    tree.AddEntry(2, &c);
    struct Case
    {
        const char* what;
        float value;
        float x;
    } cases[] = {
        {"on the middle threshold: entry 1 alone", 1.0f, 10.0f},
        {"between: blended", 0.25f, 2.5f},
        {"below the first: entry 0 alone", -5.0f, 0.0f},
        {"above the last: entry 2 alone", 7.0f, 20.0f},
        {"not a number counts as 0", std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {"infinite counts as 0", std::numeric_limits<float>::infinity(), 0.0f},
    };
    for (const Case& k : cases)
    {
        tree.value = k.value;
        EXPECT_NEAR(EvaluateX(tree), k.x, 1e-5f) << k.what;
    }

    // Root motion of a single entry is that clip's alone; a pair's is A + (B - A) w.
    AnimationClip slow = Posed(0, 1.0f), fast = Posed(0, 3.0f);
    BlendTree1D walk;
    walk.AddEntry(0, &slow);
    walk.AddEntry(1, &fast);
    // Half of a one-second clip: slow moves 0.5 and fast 1.5, with a tenth of that as yaw. At 0.25
    // this gives 0.5 + (1.5 - 0.5) * 0.25 = 0.75 and a yaw of 0.075.
    struct Motion
    {
        float value;
        float z;
        float yaw;
    } motions[] = {{-5, 0.5f, 0.05f}, {7, 1.5f, 0.15f}, {0.25f, 0.75f, 0.075f}, {0.5f, 1.0f, 0.1f}};
    for (const Motion& m : motions)
    {
        walk.value = m.value;
        const RootMotionDelta d = walk.RootMotion(0.0f, 0.5f, false);
        EXPECT_NEAR(d.translation.z, m.z, 1e-5f) << m.value;
        EXPECT_NEAR(d.yaw, m.yaw, 1e-5f) << m.value;
    }
}

// Entries are kept sorted by threshold, and those with equal thresholds keep the order in which
// they were added. Entries may lack a clip: evaluation, duration and dominant clip then fall back
// to an entry that has one.
TEST(BlendTree1D, SortsEntriesStablyAndSkipsMissingClips)
{
    AnimationClip A = Posed(1), B = Posed(2), C = Posed(3, 0, 4.0f), D = Posed(4, 0, 2.0f);
    BlendTree1D tree;
    tree.AddEntry(2, &A);
    tree.AddEntry(0, &B);
    tree.AddEntry(1, &C);
    tree.AddEntry(0, &D);
    // Added with thresholds 2, 0, 1, 0. B and D share 0, and B came first.
    const AnimationClip* order[] = {&B, &D, &C, &A};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tree.Entries()[uint64_t(i)].clip, order[i]) << i;

    BlendTree1D holes;
    EXPECT_EQ(holes.Duration(), 0.0f) << "an empty tree";
    EXPECT_EQ(EvaluateX(holes), -99.0f) << "writes nothing";
    holes.AddEntry(0, nullptr);
    holes.AddEntry(1, &C);
    holes.AddEntry(2, &D);
    // The value lies between the missing clip at 0 and C at 1. C gets the full weight instead of
    // 0.25, so x is 3 and not partly the old pose.
    holes.value = 0.25f;
    EXPECT_EQ(EvaluateX(holes), 3.0f) << "a missing lower clip: the upper one at full weight";
    // C is 1 away and D is 2 away, so the duration is C's 4 s and not D's 2 s.
    holes.value = 0.0f;
    EXPECT_EQ(holes.Duration(), 4.0f) << "the nearest entry with a clip";
    EXPECT_EQ(holes.DominantClip(), &C);
    // C at 1 and D at 2 are both 0.5 away, and the earlier entry wins the tie.
    holes.value = 1.5f;
    EXPECT_EQ(holes.DominantClip(), &C) << "the first of equally near entries";
}

// Each entry weighs 1 / distance, divided by the sum. At the origin near has 1 / 1 and far 1 / 3,
// which gives 0.75 and 0.25, so x = 4 * 0.75 = 3. Three cuts apply: an exact hit within 1e-4, a
// first entry above 0.999 playing alone, and weights below 0.001 dropped.
TEST(BlendTree2D, WeighsByInverseDistanceWithItsCuts)
{
    // distant has a huge x, so that even a tiny weight would show. At the origin its share is
    // about 0.000075, which would add 75 if it were not cut.
    AnimationClip near = Posed(4), far = Posed(0), distant = Posed(1e6f);
    struct Case
    {
        const char* what;
        float px, py;
        float x;
    } cases[] = {
        {"distances 1 and 3 weigh 0.75 and 0.25, the third is cut below 0.001", 0, 0, 3.0f},
        {"an exact hit plays that entry alone", 1, 0, 4.0f},
        {"within 1e-4 is an exact hit", -3.00005f, 0, 0.0f},
        {"over 0.999 the first entry plays alone", 1.0002f, 0, 4.0f},
        {"an infinite coordinate counts as 0", std::numeric_limits<float>::infinity(), 0, 3.0f},
    };
    for (const Case& c : cases)
    {
        BlendTree2D tree;
        tree.AddEntry(1, 0, &near);
        tree.AddEntry(-3, 0, &far);
        tree.AddEntry(10000, 0, &distant);
        tree.x = c.px;
        tree.y = c.py;
        // The tolerance is tight enough to show the 0.999 cut. At 1.0002 near weighs about
        // 0.99995, and blending would give 3.9998 instead of 4.
        EXPECT_NEAR(EvaluateX(tree), c.x, 1e-4f) << c.what;
    }

    BlendTree2D hole;
    hole.AddEntry(0, 0, nullptr);
    hole.AddEntry(1, 0, &near);
    EXPECT_EQ(EvaluateX(hole), -99.0f) << "an exact hit without a clip leaves the pose";
    // Unlike the pose, the duration does not stop at the exact hit without a clip: it comes from
    // near.
    EXPECT_EQ(hole.Duration(), 1.0f);
    BlendTree2D none;
    EXPECT_EQ(none.Duration(), 0.0f);
    EXPECT_EQ(none.RootMotion(0, 1, true).translation.z, 0.0f);
}

// Blend trees need working memory for the poses they mix. The first evaluation may allocate it;
// later ones with the same number of bones have to reuse it.
TEST(StateNodes, ASecondEvaluationAtTheSameBoneCountAllocatesNothing)
{
#if ENGINE_TEST_COUNTS_ALLOCATIONS
    AnimationClip a = Posed(0), b = Posed(10), c = Posed(20);
    BlendTree1D one;
    one.AddEntry(0, &a);
    one.AddEntry(1, &b);
    one.value = 0.5f;
    BlendTree2D two;
    two.AddEntry(0, 0, &a);
    two.AddEntry(1, 0, &b);
    two.AddEntry(0, 1, &c);
    // Not on an entry, so that the 2D tree mixes all three clips: an exact hit would play one clip
    // and need less working memory.
    two.x = two.y = 0.3f;
    Skeleton skeleton(6);
    Transform pose[6];
    // One evaluation of each tree before the count starts, so that their first allocations stay
    // out of it.
    one.Evaluate(skeleton, 0.5f, Span<Transform>(pose, 6));
    two.Evaluate(skeleton, 0.5f, Span<Transform>(pose, 6));
    const uint64_t before = test::ThreadAllocations();
    for (int i = 0; i < 10; ++i)
    {
        // Only the time changes from round to round. The bone count stays at 6, which is what the
        // reuse depends on.
        one.Evaluate(skeleton, 0.1f * float(i), Span<Transform>(pose, 6));
        two.Evaluate(skeleton, 0.1f * float(i), Span<Transform>(pose, 6));
    }
    EXPECT_EQ(test::ThreadAllocations(), before);
#else
    GTEST_SKIP() << "the sanitizer owns the allocator";
#endif
}

// The parameter's type decides which of its values is compared. Bool and Trigger ignore the
// threshold, except that Equal 0 asks for false. Int and Float compare with the threshold, and
// equality has a small tolerance.
TEST(AnimationGraphCondition, EvaluatesByParameterTypeAndOp)
{
    // Sets all three values of a parameter, so a row can give the ones that should not be read a
    // different value.
    auto parameter = [](AnimationParameterType type, float f, int i, bool b) {
        AnimationGraphParameter p(u8"p", type);
        p.floatValue = f;
        p.intValue = i;
        p.boolValue = b;
        return p;
    };
    // 3 and 3.00005 differ by 0.00005, within the tolerance, so Equal holds and NotEqual fails.
    // The last two rows cast numbers to the enums to reach an unknown operator and an unknown
    // type: both fail, even though the values match.
    struct Case
    {
        const char* what;
        AnimationGraphParameter parameter;
        ComparisonOp op;
        float threshold;
        bool passes;
    } cases[] = {
        {"bool false meets Equal 0", parameter(AnimationParameterType::Bool, 0, 0, false), ComparisonOp::Equal, 0, true},
        {"bool true fails Equal 0", parameter(AnimationParameterType::Bool, 0, 0, true), ComparisonOp::Equal, 0, false},
        {"bool with Greater is the value", parameter(AnimationParameterType::Bool, 0, 0, true), ComparisonOp::Greater, 9, true},
        {"trigger with Less is the value", parameter(AnimationParameterType::Trigger, 0, 0, false), ComparisonOp::Less, 9, false},
        {"int 3 equals 3.00005", parameter(AnimationParameterType::Int, 0, 3, false), ComparisonOp::Equal, 3.00005f, true},
        {"int 3 is not unequal to 3.00005", parameter(AnimationParameterType::Int, 0, 3, false), ComparisonOp::NotEqual,
         3.00005f, false},
        {"float greater", parameter(AnimationParameterType::Float, 2.5f, 0, false), ComparisonOp::Greater, 2, true},
        {"float less-equal at the threshold", parameter(AnimationParameterType::Float, 2, 0, false), ComparisonOp::LessEqual,
         2, true},
        {"op 6 never holds", parameter(AnimationParameterType::Float, 2, 0, false), ComparisonOp(6), 2, false},
        {"an unknown type never holds", parameter(AnimationParameterType(9), 2, 2, true), ComparisonOp::Equal, 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AnimationGraphCondition(0, c.op, c.threshold).Evaluate(&c.parameter), c.passes) << c.what;
    EXPECT_FALSE(AnimationGraphCondition(0, ComparisonOp::Equal, 0).Evaluate(nullptr));

    AnimationGraphParameter params[2] = {parameter(AnimationParameterType::Bool, 0, 0, false),
                                         parameter(AnimationParameterType::Int, 0, 4, false)};
    AnimationGraphTransition t;
    // A transition without conditions passes, so it can fire as soon as its other requirements
    // allow.
    EXPECT_TRUE(t.EvaluateConditions(Span<const AnimationGraphParameter>(params, 2))) << "no conditions";
    t.AddBoolCondition(0, false);
    t.AddIntCondition(1, ComparisonOp::GreaterEqual, 4);
    // Both conditions hold: the Bool is false as asked, and 4 >= 4.
    EXPECT_TRUE(t.EvaluateConditions(Span<const AnimationGraphParameter>(params, 2)));
    // The indices just outside the two parameters. A parameter that is not there fails its
    // condition, although a number such as the 4 in params[1] would be below 100.
    for (int32_t index : {-1, 2})
    {
        AnimationGraphTransition missing;
        missing.AddFloatCondition(index, ComparisonOp::Less, 100);
        EXPECT_FALSE(missing.EvaluateConditions(Span<const AnimationGraphParameter>(params, 2))) << index;
    }
    AnimationGraphParameter trigger(u8"jump", AnimationParameterType::Trigger);
    trigger.boolValue = true;
    trigger.ConsumeTrigger();
    EXPECT_FALSE(trigger.boolValue);
    // A Bool set to true keeps its value through the same call that clears a Trigger.
    params[0].boolValue = true;
    params[0].ConsumeTrigger();
    EXPECT_TRUE(params[0].boolValue) << "only triggers are consumed";
}

// SetWeight clamps to [0, 1] and ignores an index out of range, while the constructor takes its
// weight as given. Setting a chain covers the bone and all its descendants.
TEST(BoneMask, ClampsAndSetsWholeSubtreesWithoutRecursion)
{
    BoneMask mask(3, 1.5f);
    EXPECT_EQ(mask.GetWeight(0), 1.5f) << "the constructor does not clamp";
    mask.SetWeight(1, 1.5f);
    mask.SetWeight(2, -2.0f);
    // The mask has bones 0 to 2. Writing to bone 3 does nothing, and reading it gives 0.
    mask.SetWeight(3, 0.5f);
    EXPECT_EQ(mask.GetWeight(1), 1.0f);
    EXPECT_EQ(mask.GetWeight(2), 0.0f);
    EXPECT_EQ(mask.GetWeight(3), 0.0f);
    EXPECT_EQ(BoneMask(-4, 1).BoneCount(), 0);

    Skeleton s(6);
    const int parents[6] = {-1, 0, 1, 4, 3, -1}; // 3 and 4 name each other; 5 is a second root
    for (int i = 0; i < 6; ++i)
        s.Bones()[uint64_t(i)].parent = parents[i];
    // Roots and child lists are derived from the parent indices, so these calls have to come after
    // the parents are set.
    s.FindRootBones();
    s.BuildChildIndices();
    BoneMask chain(6, 0.0f);
    chain.SetBoneChainWeight(s, 0, 0.7f);
    EXPECT_EQ(chain.GetWeight(2), 0.7f) << "the whole hierarchy of the root";
    EXPECT_EQ(chain.GetWeight(5), 0.0f);
    // 6 is one past the last bone.
    chain.SetBoneChainWeight(s, 6, 1.0f);
    EXPECT_EQ(chain.GetWeight(5), 0.0f) << "the bone count does nothing";
    // Walking down from 3 leads to 4 and back to 3, so the walk has to notice bones it has already
    // visited, or it would never end.
    chain.SetBoneChainWeight(s, 3, 0.4f);
    EXPECT_EQ(chain.GetWeight(3), 0.4f) << "a parent cycle ends";
    EXPECT_EQ(chain.GetWeight(4), 0.4f);

    // A single chain in which bone i hangs from bone i - 1, with bone 0 as the root. A recursive
    // walk would need 10000 nested calls.
    Skeleton deep(10000);
    for (int i = 0; i < 10000; ++i)
        deep.Bones()[uint64_t(i)].parent = i - 1;
    deep.FindRootBones();
    deep.BuildChildIndices();
    BoneMask all(10000, 0.0f);
    all.SetBoneChainWeight(deep, 0, 1.0f);
    float sum = 0.0f;
    for (float w : all.Weights())
        sum += w;
    // Exact comparison works here: floats represent whole numbers of this size without rounding.
    EXPECT_EQ(sum, 10000.0f);
}

// States, masks and transitions are made from the counting allocator, so a count of 0 at the end
// means that the graph released them all. Names need not be unique or filled: a search returns the
// first match, and an empty name can be found like any other.
TEST(AnimationGraph, FindsByNameAndIndexAndFreesWhatItOwns)
{
    LiveBlocks blocks;
    int destroyed = 0;
    // Declared outside the block so that it outlives the graph. Its own destructor runs at the end
    // of the test, after the counter has been checked.
    CountedNode borrowed(destroyed);
    {
        RefPtr<AnimationGraph> graph = MakeRef<AnimationGraph>(DefaultAllocator());
        EXPECT_EQ(graph->AddParameter(u8"speed", AnimationParameterType::Float), 0);
        EXPECT_EQ(graph->AddParameter(u8"", AnimationParameterType::Bool), 1);
        EXPECT_EQ(graph->AddParameter(u8"speed", AnimationParameterType::Int), 2);
        EXPECT_EQ(graph->FindParameter(u8"speed"), 0);
        EXPECT_EQ(graph->FindParameter(u8""), 1);
        EXPECT_EQ(graph->FindParameter(u8"jump"), -1);
        EXPECT_EQ(graph->GetParameter(-1), nullptr);
        EXPECT_EQ(graph->GetParameter(3), nullptr);
        EXPECT_EQ(graph->GetParameter(2)->type, AnimationParameterType::Int);

        UniquePtr<AnimationLayer> layer(blocks.New<AnimationLayer>(u8"base"), &blocks);
        // A node passed as a UniquePtr is owned by its state. One passed as a plain pointer is
        // borrowed, which is why two states below can share the same node.
        UniquePtr<IAnimationStateNode> owned(blocks.New<CountedNode>(destroyed), &blocks);
        EXPECT_EQ(layer->AddState(UniquePtr<AnimationGraphState>(
                      blocks.New<AnimationGraphState>(u8"idle", std::move(owned)), &blocks)),
                  0);
        EXPECT_EQ(layer->AddState(UniquePtr<AnimationGraphState>(blocks.New<AnimationGraphState>(u8"", &borrowed), &blocks)),
                  1);
        layer->AddState(UniquePtr<AnimationGraphState>(blocks.New<AnimationGraphState>(u8"idle", &borrowed), &blocks));
        layer->AddTransition(UniquePtr<AnimationGraphTransition>(blocks.New<AnimationGraphTransition>(), &blocks));
        layer->SetMask(UniquePtr<BoneMask>(blocks.New<BoneMask>(4, 1.0f), &blocks));
        // Replacing a mask has to free the old one, or the live count would not return to 0.
        layer->SetMask(UniquePtr<BoneMask>(blocks.New<BoneMask>(2, 0.5f), &blocks));
        EXPECT_EQ(layer->Mask()->BoneCount(), 2) << "the old mask is replaced";
        EXPECT_EQ(layer->FindStateIndex(u8"idle"), 0);
        EXPECT_EQ(layer->FindStateIndex(u8""), 1);
        EXPECT_EQ(layer->GetState(-1), nullptr);
        EXPECT_EQ(layer->GetState(3), nullptr);
        EXPECT_TRUE(layer->GetState(0)->OwnsNode());
        EXPECT_FALSE(layer->GetState(1)->OwnsNode());
        EXPECT_EQ(layer->Transitions()[0]->duration, 0.25f);
        EXPECT_EQ(graph->AddLayer(std::move(layer)), 0);
        EXPECT_GT(blocks.live, 0);
    }
    EXPECT_EQ(destroyed, 1) << "the owned node once, the borrowed one never";
    EXPECT_EQ(blocks.live, 0);

    // Reset starts a layer over in the given state: time 0, no previous state and no fade. The
    // pose buffers keep the size Init gave them.
    AnimationGraphLayerRuntime runtime;
    runtime.Init(5);
    // Set to other values first, so that the checks below show Reset clearing them.
    runtime.currentTime = 0.7f;
    runtime.fading = true;
    runtime.Reset(2);
    EXPECT_EQ(runtime.currentPose.Size(), 5u);
    EXPECT_EQ(runtime.previousPose.Size(), 5u);
    EXPECT_EQ(runtime.currentState, 2);
    EXPECT_EQ(runtime.previousState, -1);
    EXPECT_EQ(runtime.currentTime, 0.0f);
    EXPECT_FALSE(runtime.fading);
    EXPECT_STREQ(AnimationGraph::StaticType().name, "AnimationGraph");
}
