// The seed corpora of the skeleton_asset and animation_clip_asset fuzz targets, made from the
// fixtures of these tests in both encodings: with ANIMATION_FUZZ_CORPUS set to a directory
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
}

} // namespace
