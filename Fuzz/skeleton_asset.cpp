// Arbitrary bytes as the envelope of a skeleton asset, the first byte choosing the encoding (odd:
// binary, even: XML), built by the skeleton factory. Cooked skeletons ship with games and mods, so
// building must end in a skeleton or a null product, never a crash, a hang or an allocation sized
// by a claimed count; a skeleton that loads orders every bone once and skins its bind pose.
#include "../Tests/Support/AnimationAssets.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace foundation;

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    test::AnimationAssets assets((data[0] & 1) != 0);
    core::RefPtr<core::Object> built = assets.BuildRaw<animation::SkeletonFactory>(data + 1, size - 1);
    if (!built)
        return 0;
    auto* skeleton = core::Cast<animation::Skeleton>(built.Get());
    Check(skeleton != nullptr);
    const int bones = skeleton->BoneCount();
    Check(skeleton->HierarchicalOrder().Size() == uint64_t(bones));
    std::vector<bool> seen(size_t(bones), false);
    for (int bone : skeleton->HierarchicalOrder())
    {
        Check(bone >= 0 && bone < bones && !seen[size_t(bone)]);
        seen[size_t(bone)] = true;
    }
    core::Array<core::Transform> bind;
    for (const animation::Bone& bone : skeleton->Bones())
        bind.PushBack(bone.bindPose);
    core::Array<core::Float4x4> skinning;
    skinning.Resize(uint64_t(bones));
    skeleton->ComputeSkinningMatrices(bind, skinning);
    return 0;
}
