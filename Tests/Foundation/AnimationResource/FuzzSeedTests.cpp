// The seed corpora of the skeleton_asset, animation_clip_asset and animation_graph_asset fuzz
// targets, made from the fixtures of these tests in both encodings: with ANIMATION_FUZZ_CORPUS set to a directory
// (make_fuzz_seeds.sh passes Fuzz/corpus), they are written to the targets' folders.
#include "Support/AnimationAssets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace foundation;

// The fuzz input: one byte for the encoding (odd: binary), then the envelope.
void WriteSeed(const std::filesystem::path& dir, const std::string& name, bool binary,
               const std::vector<uint8_t>& envelope)
{
    ASSERT_FALSE(envelope.empty()) << name;
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    const char encoding = binary ? 1 : 0;
    out.write(&encoding, 1);
    out.write(reinterpret_cast<const char*>(envelope.data()), std::streamsize(envelope.size()));
}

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

// Two layers over the dependencies: a clip state and a 1D tree with a triggered, prioritised
// transition, and an additive masked layer with a 2D tree; `broken` points states, parameters, the
// default state, a target and a mask past their ends and names the skeleton as a clip.
animation::AnimationGraphSource Locomotion(bool broken)
{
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
    move.node.paramIndex = broken ? 40 : 0;
    move.node.entryThresholds.PushBack(0.0f);
    move.node.entryThresholds.PushBack(1.0f);
    move.node.entryClips.PushBack(test::GraphDependency(1));
    move.node.entryClips.PushBack(test::GraphDependency(2));
    animation::GraphTransitionData& go = base.transitions.EmplaceBack();
    go.src = 0;
    go.dst = broken ? 7 : 1;
    go.duration = 0.2f;
    go.priority = 2;
    go.conditions.PushBack({0, uint8_t(animation::ComparisonOp::Greater), 0.1f});
    animation::GraphTransitionData& jump = base.transitions.EmplaceBack();
    jump.dst = 0;
    jump.hasExitTime = true;
    jump.exitTime = 0.8f;
    jump.conditions.PushBack({broken ? -5 : 1, uint8_t(animation::ComparisonOp::Equal), 1.0f});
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
    lean.node.paramIndexY = broken ? 12 : 2;
    lean.node.entryPositions.PushBack({0.0f, 0.0f});
    lean.node.entryPositions.PushBack({1.0f, 1.0f});
    lean.node.entryClips.PushBack(test::GraphDependency(1));
    lean.node.entryClips.PushBack(test::GraphDependency(2));
    return r;
}

TEST(FuzzSeeds, WriteTheSkeletonAndClipCorpora)
{
    const char* dir = std::getenv("ANIMATION_FUZZ_CORPUS");
    if (dir == nullptr || *dir == '\0')
        GTEST_SKIP() << "set ANIMATION_FUZZ_CORPUS to write the seed corpora";
    const std::filesystem::path corpus(dir);
    for (bool binary : {true, false})
    {
        const std::string suffix = binary ? "-binary" : "-xml";
        test::AnimationAssets assets(binary);
        content::Instance* skeleton = assets.AddSkeleton("chain", Chain());
        content::Instance* clip = assets.AddClip("stride", Stride());
        ASSERT_TRUE(skeleton && clip);
        WriteSeed(corpus / "skeleton_asset", "chain" + suffix, binary, assets.EnvelopeOf(*skeleton));
        WriteSeed(corpus / "animation_clip_asset", "stride" + suffix, binary, assets.EnvelopeOf(*clip));
    }
    // The graph target reads each input in both encodings, so its seeds are bare envelopes.
    for (bool binary : {true, false})
        for (bool broken : {false, true})
        {
            test::AnimationAssets assets(binary);
            ASSERT_TRUE(test::AddGraphDependencies(assets));
            animation::AnimationGraphSource record = Locomotion(broken);
            content::Instance* graph = assets.Add("locomotion", record);
            ASSERT_TRUE(graph);
            const std::vector<uint8_t>& envelope = assets.EnvelopeOf(*graph);
            const std::filesystem::path dir = corpus / "animation_graph_asset";
            std::filesystem::create_directories(dir);
            std::ofstream out(dir / (std::string(broken ? "broken" : "locomotion") + (binary ? "-binary" : "-xml")),
                              std::ios::binary);
            out.write(reinterpret_cast<const char*>(envelope.data()), std::streamsize(envelope.size()));
        }
}

} // namespace
