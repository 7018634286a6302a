// The seed corpus of the property_clip_asset fuzz target, made from records like those of these
// tests in both encodings: with ANIMATION_FUZZ_CORPUS set to a directory (make_fuzz_seeds.sh
// passes Fuzz/corpus), they are written to the target's folder. The target reads every input in
// both encodings, so the seeds are bare envelopes.
#include "Foundation/PropertyAnimationResource/PropertyAnimationResource.h"

#include "Support/AnimationAssets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace foundation;
using namespace foundation::propertyanimation;

core::CurveKey SeedKey(float time, float value, core::CurveInterpolation interp)
{
    core::CurveKey key;
    key.time = time;
    key.value = value;
    key.tangentIn = 0.5f;
    key.tangentOut = -0.5f;
    key.interpolation = interp;
    return key;
}

// One track of every kind, on the paths of the fuzz target's reflected object.
PropertyAnimationClip SeedClip()
{
    PropertyAnimationClip clip;
    clip.duration = 2.0f;
    const struct
    {
        TrackValueKind kind;
        const char8_t* path;
    } tracks[] = {{TrackValueKind::Float, u8"intensity"},
                  {TrackValueKind::Float3, u8"position"},
                  {TrackValueKind::Quaternion, u8"rotation"},
                  {TrackValueKind::Color, u8"tint"},
                  {TrackValueKind::Float, u8"inner.weight"}};
    for (const auto& spec : tracks)
    {
        PropertyTrack& track = clip.tracks.EmplaceBack();
        track.component = u8"Target";
        track.path = spec.path;
        track.kind = spec.kind;
        track.channels[0].AddKey(SeedKey(0.0f, 1.0f, core::CurveInterpolation::Hermite));
        track.channels[0].AddKey(SeedKey(1.0f, 2.0f, core::CurveInterpolation::Linear));
        track.channels[2].AddKey(SeedKey(2.0f, 3.0f, core::CurveInterpolation::Step));
        if (spec.kind == TrackValueKind::Quaternion)
        {
            track.quatKeys.PushBack({0.0f, core::Quaternion::Identity});
            track.quatKeys.PushBack({1.0f, core::Quaternion::FromAxisAngle({0, 1, 0}, 2.0f)});
        }
    }
    return clip;
}

// Ranges past the pools and across the 32-bit top, a kind outside the four, keys out of order,
// a path through a plain property and short arrays.
PropertyAnimationClipSource SeedDamaged()
{
    PropertyAnimationClipSource r;
    r.duration = -1.0f;
    for (uint8_t kind : {uint8_t(1), uint8_t(9), uint8_t(2), uint8_t(3)})
        r.trackKind.PushBack(kind);
    r.trackPath.PushBack(u8"position.x");
    r.trackPath.PushBack(u8".inner");
    r.trackPath.PushBack(u8"rotation");
    for (uint32_t start : {0u, 0xFFFFFFF0u, 2u, 1u, 0u})
    {
        r.channelKeyStart.PushBack(start);
        r.channelKeyCount.PushBack(32);
    }
    for (float t : {3.0f, 1.0f, 2.0f})
        r.keyTime.PushBack(t);
    r.keyValue.PushBack(1.0f);
    r.keyInterp.PushBack(7);
    r.trackQuatStart.PushBack(0);
    r.trackQuatStart.PushBack(0);
    r.trackQuatStart.PushBack(0xFFFFFFF0u);
    r.trackQuatCount.PushBack(2);
    r.trackQuatCount.PushBack(2);
    r.trackQuatCount.PushBack(32);
    r.quatTime.PushBack(1.0f);
    r.quatTime.PushBack(0.5f);
    r.quatValue.PushBack({0, 0, 0, -1});
    return r;
}

TEST(FuzzSeeds, WriteThePropertyClipCorpus)
{
    const char* dir = std::getenv("ANIMATION_FUZZ_CORPUS");
    if (dir == nullptr || *dir == '\0')
        GTEST_SKIP() << "set ANIMATION_FUZZ_CORPUS to write the seed corpus";
    const std::filesystem::path corpus = std::filesystem::path(dir) / "property_clip_asset";
    std::filesystem::create_directories(corpus);
    for (bool binary : {true, false})
    {
        test::AnimationAssets assets(binary);
        RegisterPropertyAnimationResource();
        PropertyAnimationClipSource pulse;
        PropertyAnimationClipSource::FromClip(SeedClip(), pulse);
        PropertyAnimationClipSource damaged = SeedDamaged();
        const struct
        {
            const char* name;
            PropertyAnimationClipSource* record;
        } seeds[] = {{"pulse", &pulse}, {"damaged", &damaged}};
        for (const auto& seed : seeds)
        {
            content::Instance* instance = assets.Add(seed.name, *seed.record);
            ASSERT_NE(instance, nullptr) << seed.name;
            const std::vector<uint8_t>& envelope = assets.EnvelopeOf(*instance);
            ASSERT_FALSE(envelope.empty());
            std::ofstream out(corpus / (std::string(seed.name) + (binary ? "-binary" : "-xml")), std::ios::binary);
            out.write(reinterpret_cast<const char*>(envelope.data()), std::streamsize(envelope.size()));
        }
    }
}

} // namespace
