/*
 * Serializes an animation graph record as parameters and nested layers, and builds the live graph
 * from it. States and parameters are referred to by position, not by name, so their order is part
 * of the data. IndexOutOfRange tests those positions and BuildInto copies them unchanged, so the
 * test has to come before the build. BuildInto adds the parameters, then assembles each layer's
 * mask, states and transitions before handing it to the graph. Clips are bound through the
 * resource manager along the way and held by the graph, because the nodes keep only plain
 * pointers.
 */
#include "Foundation/AnimationResource/GraphSource.h"

#include "Foundation/AnimationResource/RecordArrays.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Core/Serialization/Serializer.h"
#include "Foundation/Core/Text/Format.h"

namespace foundation::animation {

using namespace core;

namespace {

using detail::At;

void KeyedGuid(ISerializer& s, const char* key, Guid& guid)
{
    s.Key(key);
    s.GuidValue(guid);
}

// The returned pointer carries the allocator it came from, so the object goes back to the same
// one. A null from the allocator becomes an empty pointer, which callers can test.
template <typename T, typename... Args>
UniquePtr<T> New(IAllocator& allocator, Args&&... args)
{
    return UniquePtr<T>(allocator.New<T>(std::forward<Args>(args)...), &allocator);
}

// The clip `guid` names, held by the graph; a plain pointer for the node.
AnimationClip* HeldClip(resource::ResourceManager& manager, const Guid& guid, AnimationGraph& graph)
{
    RefPtr<AnimationClip> clip = AnimationGraphSource::ResolveClip(manager, guid);
    // The plain pointer must be taken before the move on the next line, which gives the reference
    // away. For a clip that did not resolve it is null.
    AnimationClip* plain = clip.Get();
    graph.HoldClip(std::move(clip));
    return plain;
}

} // namespace

// The operator is kept as its raw number and becomes a ComparisonOp only in BuildInto; nothing is
// validated while reading.
void Serialize(ISerializer& s, GraphConditionData& condition)
{
    KeyedScalar(s, "paramIndex", condition.paramIndex);
    KeyedScalar(s, "op", condition.op);
    KeyedScalar(s, "threshold", condition.threshold);
}

// Both src and dst are positions in the states array of the same layer, so reordering the states
// changes what a transition connects.
void Serialize(ISerializer& s, GraphTransitionData& transition)
{
    KeyedScalar(s, "src", transition.src);
    KeyedScalar(s, "dst", transition.dst);
    KeyedScalar(s, "duration", transition.duration);
    KeyedScalar(s, "hasExitTime", transition.hasExitTime);
    KeyedScalar(s, "exitTime", transition.exitTime);
    KeyedScalar(s, "priority", transition.priority);
    KeyedArray(s, "conditions", transition.conditions);
}

void Serialize(ISerializer& s, GraphStateData& state)
{
    KeyedText(s, "name", state.name);
    KeyedScalar(s, "speed", state.speed);
    KeyedScalar(s, "loop", state.loop);
    // The node has no scope of its own: its keys follow the state's, and "kind" replaces "node".
    s.Key("node");
    GraphNodeData& node = state.node;
    // All node fields are read or written whatever the kind, which keeps the layout the same for
    // every state; BuildNode later picks the ones its kind uses.
    KeyedScalar(s, "kind", node.kind);
    KeyedGuid(s, "clipRef", node.clipRef);
    KeyedScalar(s, "paramIndex", node.paramIndex);
    KeyedScalar(s, "paramIndexX", node.paramIndexX);
    KeyedScalar(s, "paramIndexY", node.paramIndexY);
    KeyedArray(s, "entryThresholds", node.entryThresholds);
    // Positions and thresholds are matched to entryClips by index, and each position takes 8
    // bytes, two floats.
    detail::StructArrayKey(s, "entryPositions", node.entryPositions, 2 * sizeof(float), Float2{0.0f, 0.0f},
                           [](ISerializer& ser, Float2& p) { detail::FloatsObject<Float2, 2>(ser, p); });
    KeyedArray(s, "entryClips", node.entryClips);
}

void Serialize(ISerializer& s, GraphLayerData& layer)
{
    KeyedText(s, "name", layer.name);
    KeyedScalar(s, "defaultState", layer.defaultState);
    KeyedScalar(s, "blendMode", layer.blendMode);
    KeyedScalar(s, "weight", layer.weight);
    KeyedArray(s, "maskWeights", layer.maskWeights);
    KeyedArray(s, "states", layer.states);
    KeyedArray(s, "transitions", layer.transitions);
}

TypeInfo const& AnimationGraphSource::StaticType() noexcept
{
    static const TypeData s_type =
        TypeBuilder<AnimationGraphSource>("AnimationGraphSource", "rtti::animation", ISerializable::StaticType(), 0)
            .Build();
    return s_type.info;
}

void AnimationGraphSource::Serialize(ISerializer& s)
{
    // The names set the number of parameters. The four arrays after them are matched by position,
    // and each parameter can have a float, an int and a bool entry whatever its type.
    KeyedArray(s, "paramNames", paramNames);
    KeyedArray(s, "paramTypes", paramTypes);
    KeyedArray(s, "paramFloats", paramFloats);
    KeyedArray(s, "paramInts", paramInts);
    KeyedArray(s, "paramBools", paramBools);
    KeyedArray(s, "layers", layers);
}

RefPtr<AnimationClip> AnimationGraphSource::ResolveClip(resource::ResourceManager& manager, const Guid& guid)
{
    // A nil guid means no clip was chosen, so it returns an empty reference without asking the
    // manager to bind anything.
    if (guid.IsNil())
        return RefPtr<AnimationClip>();
    const RefPtr<resource::ResourceHandle> handle = manager.Bind(AnimationClip::StaticType(), guid);
    Object* product = handle ? handle->Get() : nullptr;
    // The bind may yield no product or one of another type. Both end as an empty reference, and
    // the type test is what makes the static_cast below valid.
    if (!product || !IsSameOrDerived(product->GetType(), AnimationClip::StaticType()))
        return RefPtr<AnimationClip>();
    return RefPtr<AnimationClip>(static_cast<AnimationClip*>(product));
}

// Kind 2 builds a two-parameter blend tree and kind 1 a one-parameter tree; any other value, 0 or
// 9 alike, builds a single-clip node from clipRef. Every clip goes through HeldClip, so building a
// node also adds to what the graph holds.
UniquePtr<IAnimationStateNode> AnimationGraphSource::BuildNode(resource::ResourceManager& manager, IAllocator& allocator,
                                                               const GraphNodeData& node, AnimationGraph& graph)
{
    if (node.kind == 2)
    {
        UniquePtr<BlendTree2D> tree = New<BlendTree2D>(allocator);
        if (!tree)
            return nullptr;
        tree->paramIndexX = node.paramIndexX;
        tree->paramIndexY = node.paramIndexY;
        const Float2 origin{0.0f, 0.0f};
        // The clip list decides the number of entries: a clip without a position sits at the
        // origin, and surplus positions are ignored. An unresolved clip is still passed on, as a
        // null pointer.
        for (uint64_t i = 0; i < node.entryClips.Size(); ++i)
            tree->AddEntry(At(node.entryPositions, i, origin), HeldClip(manager, node.entryClips[i], graph));
        return UniquePtr<IAnimationStateNode>(std::move(tree));
    }
    if (node.kind == 1)
    {
        UniquePtr<BlendTree1D> tree = New<BlendTree1D>(allocator);
        if (!tree)
            return nullptr;
        tree->paramIndex = node.paramIndex;
        // Same rule as for positions: with three clips and two thresholds, the third entry gets 0.
        for (uint64_t i = 0; i < node.entryClips.Size(); ++i)
            tree->AddEntry(At(node.entryThresholds, i, 0.0f), HeldClip(manager, node.entryClips[i], graph));
        return UniquePtr<IAnimationStateNode>(std::move(tree));
    }
    return UniquePtr<IAnimationStateNode>(New<ClipStateNode>(allocator, HeldClip(manager, node.clipRef, graph)));
}

// Gives a message for the first bad index found, or an empty string when all tested ones are in
// range. Counts are held as signed 64-bit numbers so that a negative index compares as negative
// instead of turning into a large unsigned value.
String AnimationGraphSource::IndexOutOfRange() const
{
    const int64_t params = int64_t(paramNames.Size());
    // -1 is "none" where `none` allows it.
    const auto outside = [](int32_t index, int64_t count, bool none) {
        // With a count of 3, indices 0 to 2 pass while 3 and -2 fail; -1 passes only if `none` is
        // set.
        return !(index >= 0 && index < count) && !(none && index == -1);
    };
    for (uint64_t l = 0; l < layers.Size(); ++l)
    {
        const GraphLayerData& layer = layers[l];
        const int64_t states = int64_t(layer.states.Size());
        for (uint64_t i = 0; i < layer.states.Size(); ++i)
        {
            const GraphNodeData& node = layer.states[i].node;
            // Only the fields that the node's kind reads are tested, so a leftover paramIndex in a
            // single-clip node does not refuse the record.
            const struct
            {
                bool used;
                const char8_t* key;
                int32_t index;
            } uses[] = {{node.kind == 1, u8"paramIndex", node.paramIndex},
                        {node.kind == 2, u8"paramIndexX", node.paramIndexX},
                        {node.kind == 2, u8"paramIndexY", node.paramIndexY}};
            for (const auto& use : uses)
                if (use.used && outside(use.index, params, true))
                    return Format(u8"layer {} state {}: node {} {} is outside the {} parameters", l, i,
                                  StringView(use.key), use.index, params);
        }
        for (uint64_t t = 0; t < layer.transitions.Size(); ++t)
        {
            const GraphTransitionData& transition = layer.transitions[t];
            if (outside(transition.src, states, true))
                return Format(u8"layer {} transition {}: src {} is outside the {} states", l, t, transition.src, states);
            // A source may be -1 but a destination must be a real state, so a layer without states
            // cannot have transitions.
            if (outside(transition.dst, states, false))
                return Format(u8"layer {} transition {}: dst {} is outside the {} states", l, t, transition.dst, states);
            // A condition has no "none" either: any condition in a graph without parameters is
            // reported.
            for (uint64_t c = 0; c < transition.conditions.Size(); ++c)
                if (outside(transition.conditions[c].paramIndex, params, false))
                    return Format(u8"layer {} transition {} condition {}: paramIndex {} is outside the {} parameters", l,
                                  t, c, transition.conditions[c].paramIndex, params);
        }
    }
    return String();
}

// Indices from the record are copied as they stand and count from 0, so the graph passed in must
// not already have parameters.
void AnimationGraphSource::BuildInto(resource::ResourceManager& manager, AnimationGraph& graph) const
{
    // Layers, masks, states, nodes and transitions all come from the graph's own allocator.
    IAllocator& allocator = graph.MemoryAllocator();
    for (uint64_t i = 0; i < paramNames.Size(); ++i)
    {
        const auto type = AnimationParameterType(int32_t(At(paramTypes, i, uint8_t(0))));
        AnimationGraphParameter* p = graph.GetParameter(graph.AddParameter(paramNames[i], type));
        if (!p)
            continue;
        // A value missing from a short array leaves the parameter with what AddParameter gave it.
        if (i < paramFloats.Size())
            p->floatValue = paramFloats[i];
        if (i < paramInts.Size())
            p->intValue = paramInts[i];
        if (i < paramBools.Size())
            p->boolValue = paramBools[i] != 0;
    }
    for (const GraphLayerData& data : layers)
    {
        UniquePtr<AnimationLayer> layer = New<AnimationLayer>(allocator, data.name);
        if (!layer)
            continue;
        layer->defaultState = data.defaultState;
        layer->blendMode = int32_t(data.blendMode);
        layer->weight = data.weight;
        // No stored weights means that no mask is set on the layer. Otherwise the mask gets one
        // entry per weight, starting at 0 and then overwritten in order, so weight i belongs to
        // index i.
        if (!data.maskWeights.IsEmpty())
        {
            UniquePtr<BoneMask> mask = New<BoneMask>(allocator, int(data.maskWeights.Size()), 0.0f);
            if (mask)
            {
                for (uint64_t i = 0; i < data.maskWeights.Size(); ++i)
                    mask->SetWeight(int(i), data.maskWeights[i]);
                layer->SetMask(std::move(mask));
            }
        }
        for (const GraphStateData& stateData : data.states)
        {
            // BuildNode runs as an argument, so the node's clips are already bound and held by the
            // graph before the state is allocated. States are added in record order, which is what
            // src, dst and defaultState count by.
            UniquePtr<AnimationGraphState> state =
                New<AnimationGraphState>(allocator, stateData.name, BuildNode(manager, allocator, stateData.node, graph));
            if (!state)
                continue;
            state->speed = stateData.speed;
            state->loop = stateData.loop;
            layer->AddState(std::move(state));
        }
        for (const GraphTransitionData& transitionData : data.transitions)
        {
            UniquePtr<AnimationGraphTransition> transition = New<AnimationGraphTransition>(allocator);
            if (!transition)
                continue;
            transition->src = transitionData.src;
            transition->dst = transitionData.dst;
            transition->duration = transitionData.duration;
            transition->hasExitTime = transitionData.hasExitTime;
            transition->exitTime = transitionData.exitTime;
            transition->priority = transitionData.priority;
            // The conditions are filled in while the transition is still owned here; the move
            // below empties the local pointer.
            for (const GraphConditionData& c : transitionData.conditions)
                transition->Conditions().PushBack(
                    AnimationGraphCondition(c.paramIndex, ComparisonOp(int32_t(c.op)), c.threshold));
            layer->AddTransition(std::move(transition));
        }
        // The layer is handed over last, with its mask, states and transitions in place, because
        // the local pointer is empty after the move.
        graph.AddLayer(std::move(layer));
    }
}

} // namespace foundation::animation
