// Clips and graphs for the graph tests: one-bone poses with a root curve, and a base layer of
// clip states to add transitions and layers to.
#pragma once

#include "Foundation/Animation/Graph.h"

namespace graph_fixture {

using namespace foundation::animation;
using namespace foundation::core;

// A one-second clip holding bone 0 at x = `x` with a root curve moving `forward` along z.
inline AnimationClip Posed(float x, float forward = 0.0f, float duration = 1.0f)
{
    AnimationClip clip(u8"posed", duration, true);
    clip.GetOrCreatePositionTrack(0)->keys.PushBack({0.0f, {x, 0, 0}, {}, {}});
    clip.rootMotion.times.PushBack(0.0f);
    clip.rootMotion.times.PushBack(duration);
    clip.rootMotion.positions.PushBack({0, 0, 0});
    clip.rootMotion.positions.PushBack({0, 0, forward});
    clip.rootMotion.yaws.PushBack(0.0f);
    clip.rootMotion.yaws.PushBack(forward * 0.1f);
    clip.rootMotion.extractHorizontal = clip.rootMotion.extractYaw = true;
    return clip;
}

// A graph with a base layer of one clip state per clip, named "s0", "s1", ...
inline RefPtr<AnimationGraph> ClipGraph(std::initializer_list<AnimationClip*> clips, bool loop = true)
{
    RefPtr<AnimationGraph> graph = MakeRef<AnimationGraph>(DefaultAllocator());
    IAllocator& a = DefaultAllocator();
    UniquePtr<AnimationLayer> layer(a.New<AnimationLayer>(u8"base"), &a);
    int i = 0;
    for (AnimationClip* clip : clips)
    {
        const char8_t name[3] = {u8's', char8_t(u8'0' + i++), 0};
        UniquePtr<IAnimationStateNode> node(a.New<ClipStateNode>(clip), &a);
        UniquePtr<AnimationGraphState> state(a.New<AnimationGraphState>(name, std::move(node)), &a);
        state->loop = loop;
        layer->AddState(std::move(state));
    }
    graph->AddLayer(std::move(layer));
    return graph;
}

inline AnimationGraphTransition& AddTransition(AnimationLayer& layer, int32_t src, int32_t dst, float duration = 0.25f,
                                               int32_t priority = 0)
{
    IAllocator& a = DefaultAllocator();
    UniquePtr<AnimationGraphTransition> t(a.New<AnimationGraphTransition>(), &a);
    t->src = src;
    t->dst = dst;
    t->duration = duration;
    t->priority = priority;
    AnimationGraphTransition& ref = *t;
    layer.AddTransition(std::move(t));
    return ref;
}

} // namespace graph_fixture
