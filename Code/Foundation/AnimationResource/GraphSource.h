// The cooked animation graph record, AnimationGraphSource: the graph's parameters as five parallel
// arrays and its layers as nested elements of states (each with its node's values beside its own),
// transitions and conditions, with clips named by Guid; and the build of an AnimationGraph from it
// through the resource manager.
//
// Layout: the element arrays carry no object around each element, and a state's key "node" has no
// value of its own, so the node's keys follow the state's. The record is not recursive (layers,
// then states and transitions, then a node or conditions), so its depth is fixed. Records are
// outside input: every stored count is checked against the bytes left before anything is
// reserved. BuildInto stores indices as they are (the player checks each where it uses it); the
// factory refuses a record whose node or transition indices name nothing (IndexOutOfRange).
//
// The graph keeps a counted reference to every clip it binds, so a reload of a clip never leaves
// a node sampling a freed one. Nothing here logs: the factory names the asset.
//
// Threads: a record is read and built on the resource manager's thread.
#pragma once

#include "Foundation/Animation/Graph.h"
#include "Foundation/Core/Guid.h"
#include "Foundation/Core/Serialization/Serializable.h"
#include "Foundation/Resource/ResourceManager.h"

#include <cstdint>

namespace foundation::animation {

struct GraphConditionData
{
    int32_t paramIndex = 0;
    uint8_t op = 0;
    float threshold = 0.0f;
};

struct GraphTransitionData
{
    int32_t src = -1;
    int32_t dst = 0;
    float duration = 0.25f;
    bool hasExitTime = false;
    float exitTime = 1.0f;
    int32_t priority = 0;
    core::Array<GraphConditionData> conditions;
};

// kind 1 a 1D tree, 2 a 2D tree, anything else a clip node playing `clipRef`. The entry arrays are
// parallel; a tree has as many entries as `entryClips`.
struct GraphNodeData
{
    uint8_t kind = 0;
    core::Guid clipRef;
    int32_t paramIndex = -1;
    int32_t paramIndexX = -1;
    int32_t paramIndexY = -1;
    core::Array<float> entryThresholds;
    core::Array<core::Float2> entryPositions;
    core::Array<core::Guid> entryClips;
};

struct GraphStateData
{
    core::String name;
    float speed = 1.0f;
    bool loop = true;
    GraphNodeData node;
};

struct GraphLayerData
{
    core::String name;
    int32_t defaultState = 0;
    uint8_t blendMode = 0;
    float weight = 1.0f;
    core::Array<float> maskWeights;
    core::Array<GraphStateData> states;
    core::Array<GraphTransitionData> transitions;
};

// The element records read and write their keys through these (found by the array serializer).
void Serialize(core::ISerializer& s, GraphConditionData& condition);
void Serialize(core::ISerializer& s, GraphTransitionData& transition);
void Serialize(core::ISerializer& s, GraphStateData& state);
void Serialize(core::ISerializer& s, GraphLayerData& layer);

// Keys in order: "paramNames", "paramTypes", "paramFloats", "paramInts", "paramBools", "layers".
// The parameter count is the length of "paramNames"; shorter parallel arrays leave defaults.
class AnimationGraphSource : public core::ISerializable
{
public:
    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AnimationGraphSource" in "rtti::animation", base ISerializable, data version 0.
    static core::TypeInfo const& StaticType() noexcept;
    void Serialize(core::ISerializer& s) override;

    // The first node or transition index that names no parameter or state, as a sentence naming
    // it; empty when there is none. Trees' parameters and a transition's source may be -1 (none,
    // any state); the factory refuses a record with such an index, since a graph that silently
    // never blends or never leaves a state is harder to find than one that does not load. Default
    // states stay unchecked (the player starts an out-of-range one as no state).
    core::String IndexOutOfRange() const;
    // Fills an empty graph; layers, masks, states, nodes and transitions come from the graph's own
    // allocator, and every clip bound is held by the graph.
    void BuildInto(resource::ResourceManager& manager, AnimationGraph& graph) const;
    // The node of `node`, its clips bound and held by `graph`.
    static core::UniquePtr<IAnimationStateNode> BuildNode(resource::ResourceManager& manager, core::IAllocator& allocator,
                                                          const GraphNodeData& node, AnimationGraph& graph);
    // The clip asset `guid` names, or null for the nil Guid, a failed build or another type.
    static core::RefPtr<AnimationClip> ResolveClip(resource::ResourceManager& manager, const core::Guid& guid);

    core::Array<core::String> paramNames;
    core::Array<uint8_t> paramTypes;
    core::Array<float> paramFloats;
    core::Array<int32_t> paramInts;
    core::Array<uint8_t> paramBools;
    core::Array<GraphLayerData> layers;
};

} // namespace foundation::animation
