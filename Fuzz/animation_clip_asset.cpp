// Arbitrary bytes as the envelope of an animation clip asset, the first byte choosing the encoding
// (odd: binary, even: XML), built by the clip factory. Cooked clips ship with games and mods, so
// building must end in a clip or a null product, never a crash, a hang or an allocation sized by a
// claimed count; a clip that loads samples on a small skeleton, fires its events across a wrap and
// gives root motion, whatever times and durations it stores.
#include "../Tests/Support/AnimationAssets.h"
#include "Foundation/Animation/RootMotion.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstdlib>

using namespace foundation;

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    test::AnimationAssets assets((data[0] & 1) != 0);
    core::RefPtr<core::Object> built = assets.BuildRaw<animation::AnimationClipFactory>(data + 1, size - 1);
    if (!built)
        return 0;
    auto* clip = core::Cast<animation::AnimationClip>(built.Get());
    Check(clip != nullptr);
    animation::Skeleton skeleton(4);
    core::Transform pose[4];
    const float d = clip->duration;
    for (float t : {-1.0f, 0.0f, 0.5f * d, d, 3.5f * d + 0.25f})
        animation::SampleClip(*clip, skeleton, t, core::Span<core::Transform>(pose, 4));
    uint64_t fired = 0;
    clip->FireEvents(0.75f * d, 1.25f * d + 0.1f, [&fired](core::StringView, float) { ++fired; });
    Check(fired <= 2 * clip->Events().Size());
    (void)animation::ClipRootMotion(*clip, 0.25f, 2.5f * d + 0.5f, true);
    (void)animation::ClipRootMotion(*clip, 0.25f, 2.5f * d + 0.5f, false);
    return 0;
}
