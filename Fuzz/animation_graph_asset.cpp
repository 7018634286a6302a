// Arbitrary bytes as the envelope of an animation graph asset, built by the graph factory over a
// content database that also holds two clips and a skeleton (so a graph may bind clips, a
// skeleton in a clip's place, or nothing), once in the binary encoding and once as XML text.
// Cooked graphs ship with games and mods, so building must end in a graph or a null product, never
// a crash, a hang or an allocation sized by a claimed count; and a graph that loads, whatever its
// default state, must play: each is run by a player on a four-bone skeleton for 20 updates, with
// parameter values, triggers and forced states taken from the input.
#include "../Tests/Support/AnimationAssets.h"

#include "Foundation/Animation/GraphPlayer.h"
#include "Support/Check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace foundation;

namespace {

using fuzz::Check;

// The input's bytes again, as the player's steering: one byte at a time, wrapping.
struct Steering
{
    uint8_t Next() noexcept { return size == 0 ? 0 : data[at++ % size]; }
    float NextFloat() noexcept
    {
        uint32_t bits = uint32_t(Next()) | uint32_t(Next()) << 8 | uint32_t(Next()) << 16 | uint32_t(Next()) << 24;
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

void Play(animation::AnimationGraph& graph, animation::Skeleton& skeleton, Steering& steering)
{
    animation::AnimationGraphPlayer player(graph, skeleton);
    player.SetEventHandler([](core::StringView, float) {});
    const int32_t params = int32_t(graph.Parameters().Size());
    const int32_t layers = int32_t(graph.Layers().Size());
    for (int update = 0; update < 20; ++update)
    {
        const uint8_t op = steering.Next();
        const int32_t param = int32_t(steering.Next()) % (params + 2) - 1;
        switch (op % 5)
        {
        case 0: player.SetFloat(param, steering.NextFloat()); break;
        case 1: player.SetBool(param, (op & 8) != 0); break;
        case 2: player.SetTrigger(param); break;
        case 3: player.SetInt(param, int32_t(steering.Next()) - 128); break;
        default: player.ForceState(int32_t(steering.Next()) % 6 - 1, int32_t(steering.Next()) % (layers + 2) - 1); break;
        }
        player.Update((op & 0x80) != 0 ? steering.NextFloat() : 1.0f / 60.0f);
        const core::Span<core::Float4x4> skinning = player.GetSkinningMatrices();
        Check(skinning.Size() == uint64_t(skeleton.BoneCount()));
        (void)player.ConsumeRootMotion();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    animation::Skeleton skeleton(4);
    for (int i = 1; i < 4; ++i)
        skeleton.Bones()[uint64_t(i)].parent = i - 1;
    skeleton.FindRootBones();
    skeleton.BuildChildIndices();
    for (bool binary : {true, false})
    {
        test::AnimationAssets assets(binary);
        Check(test::AddGraphDependencies(assets));
        animation::SkeletonFactory skeletons(core::DefaultAllocator());
        animation::AnimationClipFactory clips(core::DefaultAllocator());
        animation::AnimationGraphFactory graphs(core::DefaultAllocator());
        resource::ResourceManager manager(core::DefaultAllocator(), *assets.db, nullptr);
        manager.AddFactory(&skeletons);
        manager.AddFactory(&clips);
        manager.AddFactory(&graphs);
        content::Instance* instance = assets.AddRaw(animation::AnimationGraphSource::StaticType(), data, size);
        Check(instance != nullptr);
        const core::RefPtr<resource::ResourceHandle> handle =
            manager.Bind(animation::AnimationGraph::StaticType(), instance->Id());
        auto* graph = handle ? core::Cast<animation::AnimationGraph>(handle->Get()) : nullptr;
        if (!graph)
            continue;
        Steering steering{data, size};
        Play(*graph, skeleton, steering);
    }
    return 0;
}
