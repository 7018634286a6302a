// The seed corpora of the skeleton_asset, animation_clip_asset and animation_graph_asset fuzz
// targets are the fixtures of these tests in both encodings: the test fails when a seed file differs
// from what the fixture writes now, and ENGINE_WRITE_ANIMATION_SEEDS=1 (make_fuzz_seeds.sh) writes
// them after a format change. Besides loading records, the seeds hold the refused rows: clips with a
// key that is not finite, graphs with a node, transition or condition index out of range.
#include "Support/AnimationAssets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace foundation;

using Corpus = std::map<std::string, std::string>; // file below Fuzz/corpus -> bytes

std::string Bytes(const std::vector<uint8_t>& envelope) { return std::string(envelope.begin(), envelope.end()); }

animation::Skeleton Chain()
{
    animation::Skeleton s(4);
    s.Name() = u8"chain";
    for (int i = 0; i < 4; ++i)
    {
        s.Bones()[uint64_t(i)].parent = i - 1;
        s.Bones()[uint64_t(i)].name = i == 2 ? core::String(u8"twin") : core::String(u8"bone");
        s.Bones()[uint64_t(i)].bindPose.position = {0, 0.5f, 0};
    }
    s.Bones()[3].parent = 99;
    s.ComputeInverseBindPoses();
    return s;
}

animation::AnimationClip Stride()
{
    animation::AnimationClip clip(u8"stride", 1.0f, true);
    auto* p = clip.GetOrCreatePositionTrack(0);
    p->interpolation = animation::KeyInterpolation::Cubic;
    p->keys.PushBack({0.0f, {0, 0, 0}, {}, {}});
    p->keys.PushBack({1.0f, {0, 0, 1}, {}, {}});
    clip.GetOrCreateRotationTrack(1)->keys.PushBack({0.5f, core::Quaternion::FromAxisAngle({1, 0, 0}, 0.4f), {}, {}});
    clip.GetOrCreateScaleTrack(-1)->keys.PushBack({0.0f, {2, 2, 2}, {}, {}});
    clip.AddEvent(0.0f, u8"down");
    clip.AddEvent(0.5f, u8"up");
    for (int i = 0; i < 3; ++i)
    {
        clip.rootMotion.times.PushBack(0.5f * float(i));
        clip.rootMotion.positions.PushBack({0, 0, 0.5f * float(i)});
        clip.rootMotion.yaws.PushBack(0.1f * float(i));
    }
    clip.rootMotion.extractHorizontal = clip.rootMotion.extractYaw = true;
    return clip;
}

// What a graph seed gets wrong. Accepted: the default state, a mask past its ends and the skeleton
// named as a clip, which the graph loads and the player survives. The others name a parameter or
// state that does not exist, and the factory refuses the graph.
enum class Fault
{
    None,
    Accepted,
    NodeIndex,
    TransitionIndex,
    ConditionIndex,
};

// Two layers over the dependencies: a clip state and a 1D tree with a triggered, prioritised
// transition, and an additive masked layer with a 2D tree, with `fault` put in.
animation::AnimationGraphSource Locomotion(Fault fault)
{
    const bool broken = fault == Fault::Accepted;
    animation::AnimationGraphSource r;
    for (const char8_t* name : {u8"speed", u8"jump", u8"grounded"})
        r.paramNames.PushBack(name);
    r.paramTypes.PushBack(0);
    r.paramTypes.PushBack(3);
    r.paramTypes.PushBack(2);
    r.paramFloats.PushBack(0.5f);
    r.paramBools.PushBack(0);
    r.paramBools.PushBack(0);
    r.paramBools.PushBack(1);
    animation::GraphLayerData& base = r.layers.EmplaceBack();
    base.name = u8"base";
    base.defaultState = broken ? 9 : 0;
    animation::GraphStateData& idle = base.states.EmplaceBack();
    idle.name = u8"idle";
    idle.node.clipRef = test::GraphDependency(broken ? 3 : 1);
    animation::GraphStateData& move = base.states.EmplaceBack();
    move.name = u8"move";
    move.node.kind = 1;
    move.node.paramIndex = fault == Fault::NodeIndex ? 40 : 0;
    move.node.entryThresholds.PushBack(0.0f);
    move.node.entryThresholds.PushBack(1.0f);
    move.node.entryClips.PushBack(test::GraphDependency(1));
    move.node.entryClips.PushBack(test::GraphDependency(2));
    animation::GraphTransitionData& go = base.transitions.EmplaceBack();
    go.src = 0;
    go.dst = fault == Fault::TransitionIndex ? 7 : 1;
    go.duration = 0.2f;
    go.priority = 2;
    go.conditions.PushBack({0, uint8_t(animation::ComparisonOp::Greater), 0.1f});
    animation::GraphTransitionData& jump = base.transitions.EmplaceBack();
    jump.dst = 0;
    jump.hasExitTime = true;
    jump.exitTime = 0.8f;
    jump.conditions.PushBack({fault == Fault::ConditionIndex ? -5 : 1, uint8_t(animation::ComparisonOp::Equal), 1.0f});
    animation::GraphLayerData& upper = r.layers.EmplaceBack();
    upper.name = u8"upper";
    upper.blendMode = 1;
    upper.weight = 0.5f;
    upper.maskWeights.PushBack(0.0f);
    upper.maskWeights.PushBack(1.0f);
    if (broken)
        upper.maskWeights.Resize(9, 1.0f);
    animation::GraphStateData& lean = upper.states.EmplaceBack();
    lean.name = u8"lean";
    lean.node.kind = 2;
    lean.node.paramIndexX = 0;
    lean.node.paramIndexY = fault == Fault::NodeIndex ? 12 : 2;
    lean.node.entryPositions.PushBack({0.0f, 0.0f});
    lean.node.entryPositions.PushBack({1.0f, 1.0f});
    lean.node.entryClips.PushBack(test::GraphDependency(1));
    lean.node.entryClips.PushBack(test::GraphDependency(2));
    return r;
}

// The stride clip with the first key of its second track at a NaN time (or, with `value`, a NaN
// value).
animation::AnimationClipSource NotFinite(bool value)
{
    animation::AnimationClipSource record;
    animation::AnimationClipSource::FromClip(Stride(), record);
    const uint32_t key = record.trackStart[1];
    if (value)
        record.keyValues[key].y = std::numeric_limits<float>::quiet_NaN();
    else
        record.keyTimes[key] = std::numeric_limits<float>::quiet_NaN();
    return record;
}

Corpus Seeds()
{
    Corpus corpus;
    for (bool binary : {true, false})
    {
        // The clip and skeleton inputs: one byte for the encoding (odd: binary), then the envelope.
        const std::string suffix = binary ? "-binary" : "-xml";
        const std::string encoding(1, binary ? char(1) : char(0));
        test::AnimationAssets assets(binary);
        content::Instance* skeleton = assets.AddSkeleton("chain", Chain());
        content::Instance* clip = assets.AddClip("stride", Stride());
        animation::AnimationClipSource nanTime = NotFinite(false);
        animation::AnimationClipSource nanValue = NotFinite(true);
        content::Instance* nanTimeClip = assets.Add("nan-time", nanTime);
        content::Instance* nanValueClip = assets.Add("nan-value", nanValue);
        EXPECT_TRUE(skeleton && clip && nanTimeClip && nanValueClip);
        if (!skeleton || !clip || !nanTimeClip || !nanValueClip)
            return corpus;
        corpus["skeleton_asset/chain" + suffix] = encoding + Bytes(assets.EnvelopeOf(*skeleton));
        corpus["animation_clip_asset/stride" + suffix] = encoding + Bytes(assets.EnvelopeOf(*clip));
        corpus["animation_clip_asset/nan-key-time" + suffix] = encoding + Bytes(assets.EnvelopeOf(*nanTimeClip));
        corpus["animation_clip_asset/nan-key-value" + suffix] = encoding + Bytes(assets.EnvelopeOf(*nanValueClip));

        // The graph target reads each input in both encodings, so its seeds are bare envelopes.
        const struct
        {
            const char* name;
            Fault fault;
        } graphs[] = {{"locomotion", Fault::None},
                      {"broken", Fault::Accepted},
                      {"node-index", Fault::NodeIndex},
                      {"transition-index", Fault::TransitionIndex},
                      {"condition-index", Fault::ConditionIndex}};
        for (const auto& g : graphs)
        {
            test::AnimationAssets graphAssets(binary);
            EXPECT_TRUE(test::AddGraphDependencies(graphAssets));
            animation::AnimationGraphSource record = Locomotion(g.fault);
            EXPECT_EQ(record.IndexOutOfRange().IsEmpty(), g.fault == Fault::None || g.fault == Fault::Accepted)
                << g.name;
            content::Instance* graph = graphAssets.Add("locomotion", record);
            EXPECT_TRUE(graph) << g.name;
            if (graph)
                corpus["animation_graph_asset/" + std::string(g.name) + suffix] = Bytes(graphAssets.EnvelopeOf(*graph));
        }
    }
    return corpus;
}

TEST(FuzzSeeds, TheCorporaAreTheTestRecords)
{
    const std::filesystem::path dir = std::filesystem::path(ENGINE_TEST_DATA_DIR) / ".." / "Fuzz" / "corpus";
    const bool write = std::getenv("ENGINE_WRITE_ANIMATION_SEEDS") != nullptr;
    const Corpus corpus = Seeds();
    ASSERT_EQ(corpus.size(), 18u);
    for (const auto& [name, bytes] : corpus)
    {
        const std::filesystem::path path = dir / name;
        if (write)
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), bytes) << path;
    }
}

} // namespace
