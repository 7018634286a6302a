// What the animator and inverse kinematics scene tests share: a chain skeleton, a clip moving the root, a one-state
// graph over a clip, and a sink that keeps the Warnings logged in "Animation" while it lives.
#pragma once

#include "Foundation/Animation/Clip.h"
#include "Foundation/Animation/Graph.h"
#include "Foundation/Animation/Skeleton.h"
#include "Foundation/Animation/StateNodes.h"
#include "Foundation/Core/Log.h"

#include <string>
#include <vector>

namespace animation_test {

// A chain of `bones` bones, each one unit above its parent.
inline foundation::core::RefPtr<foundation::animation::Skeleton> Chain(int bones)
{
    namespace core = foundation::core;
    namespace fa = foundation::animation;
    core::RefPtr<fa::Skeleton> s = core::MakeRef<fa::Skeleton>(core::DefaultAllocator(), bones);
    for (int i = 1; i < bones; ++i)
    {
        s->Bones()[uint64_t(i)].parent = i - 1;
        s->Bones()[uint64_t(i)].bindPose.position = {0, 1, 0};
    }
    s->FindRootBones();
    s->BuildChildIndices();
    s->ComputeInverseBindPoses();
    return s;
}

// Two looping seconds of bone 0 going from `from` to `to`; with `forward`, a root curve walking
// that far along z.
inline foundation::core::RefPtr<foundation::animation::AnimationClip> RootClip(const char8_t* name, foundation::core::Float3 from,
                                                                             foundation::core::Float3 to, float forward)
{
    namespace core = foundation::core;
    namespace fa = foundation::animation;
    core::RefPtr<fa::AnimationClip> clip = core::MakeRef<fa::AnimationClip>(core::DefaultAllocator(), name, 2.0f, true);
    auto* track = clip->GetOrCreatePositionTrack(0);
    track->keys.PushBack({0.0f, from, {}, {}});
    track->keys.PushBack({2.0f, to, {}, {}});
    if (forward != 0.0f)
    {
        clip->rootMotion.times.PushBack(0.0f);
        clip->rootMotion.times.PushBack(2.0f);
        clip->rootMotion.positions.PushBack({0, 0, 0});
        clip->rootMotion.positions.PushBack({0, 0, forward});
        clip->rootMotion.yaws.PushBack(0.0f);
        clip->rootMotion.yaws.PushBack(0.0f);
        clip->rootMotion.extractHorizontal = true;
    }
    return clip;
}

inline foundation::core::RefPtr<foundation::animation::AnimationGraph> OneState(foundation::animation::AnimationClip* clip)
{
    namespace core = foundation::core;
    namespace fa = foundation::animation;
    core::IAllocator& a = core::DefaultAllocator();
    core::RefPtr<fa::AnimationGraph> graph = core::MakeRef<fa::AnimationGraph>(a);
    core::UniquePtr<fa::AnimationLayer> layer(a.New<fa::AnimationLayer>(u8"base"), &a);
    core::UniquePtr<fa::IAnimationStateNode> node(a.New<fa::ClipStateNode>(clip), &a);
    layer->AddState(core::UniquePtr<fa::AnimationGraphState>(a.New<fa::AnimationGraphState>(u8"idle", std::move(node)), &a));
    graph->AddLayer(std::move(layer));
    return graph;
}

class WarningCount final : public foundation::core::ILogSink
{
public:
    WarningCount() { foundation::core::GlobalLogger().AddSink(this); }
    ~WarningCount() override { foundation::core::GlobalLogger().RemoveSink(this); }
    void Write(foundation::core::LogLevel level, foundation::core::StringView category,
               foundation::core::StringView message) override
    {
        if (level == foundation::core::LogLevel::Warning && category == foundation::core::StringView(u8"Animation"))
            lines.emplace_back(reinterpret_cast<const char*>(message.Data()), message.Size());
    }
    std::vector<std::string> lines;
};

} // namespace animation_test
