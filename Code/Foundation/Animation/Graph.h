// The animation graph model: an authored, layered state machine for one skeleton. Named, typed
// parameters that game code and scripts set, and ordered layers, each a state machine of states
// (each playing one state node), prioritised transitions with conditions on the parameters, an
// optional per-bone mask, a weight and a blend mode. Layer 0 is the base layer.
//
// A graph is an asset: built once, then read by every player that runs it without changing it
// (the trees' blend positions aside). What changes while a graph plays lives in one
// AnimationGraphLayerRuntime per layer, owned by the player.
//
// Ownership: the graph owns its layers; a layer its states, transitions and mask; a state its node
// only when built from a UniquePtr (a borrowed node must outlive the state). Nothing here reports
// an error or logs: indices out of range give null, -1, 0 or false.
//
// Threads: main thread only; players read a built graph one after another.
#pragma once

#include "Foundation/Animation/StateNodes.h"

namespace foundation::animation {

enum class AnimationParameterType : int32_t
{
    Float = 0,
    Int = 1,
    Bool = 2,
    // Cleared by the player at the end of every update.
    Trigger = 3,
};

struct AnimationGraphParameter
{
    AnimationGraphParameter() = default;
    AnimationGraphParameter(core::StringView name_, AnimationParameterType type_) : type(type_), name(name_) {}

    const core::String& Name() const noexcept { return name; }
    // Clears a trigger; nothing for other types.
    void ConsumeTrigger() noexcept
    {
        if (type == AnimationParameterType::Trigger)
            boolValue = false;
    }

    AnimationParameterType type = AnimationParameterType::Float;
    float floatValue = 0.0f;
    int32_t intValue = 0;
    // Shared by Bool and Trigger.
    bool boolValue = false;
    core::String name;
};

enum class ComparisonOp : int32_t
{
    Equal = 0,
    NotEqual = 1,
    Greater = 2,
    Less = 3,
    GreaterEqual = 4,
    LessEqual = 5,
};

struct AnimationGraphCondition
{
    AnimationGraphCondition() = default;
    AnimationGraphCondition(int32_t paramIndex_, ComparisonOp op_, float threshold_) noexcept
        : paramIndex(paramIndex_), op(op_), threshold(threshold_)
    {
    }

    // False for a null parameter. Bool and Trigger: Equal and NotEqual compare with threshold > 0.5,
    // every other op is the value itself. Float and Int: CompareFloat of the value.
    bool Evaluate(const AnimationGraphParameter* parameter) const noexcept;
    // Equal and NotEqual within 1e-4; an unknown op never holds.
    bool CompareFloat(float x) const noexcept;

    int32_t paramIndex = -1;
    ComparisonOp op = ComparisonOp::Equal;
    float threshold = 0.0f;
};

class AnimationGraphState
{
public:
    // Borrows the node.
    AnimationGraphState(core::StringView name, IAnimationStateNode* node) : m_name(name), m_node(node) {}
    // Owns the node.
    AnimationGraphState(core::StringView name, core::UniquePtr<IAnimationStateNode> node)
        : m_name(name), m_node(node.Get()), m_ownedNode(std::move(node)), m_ownsNode(true)
    {
    }

    const core::String& Name() const noexcept { return m_name; }
    IAnimationStateNode* Node() const noexcept { return m_node; }
    bool OwnsNode() const noexcept { return m_ownsNode; }
    float Duration() const { return m_node ? m_node->Duration() : 0.0f; }

    float speed = 1.0f;
    // A looping state wraps its normalized time; another holds at its end.
    bool loop = true;

private:
    core::String m_name;
    IAnimationStateNode* m_node = nullptr;
    core::UniquePtr<IAnimationStateNode> m_ownedNode;
    bool m_ownsNode = false;
};

class AnimationGraphTransition
{
public:
    core::Array<AnimationGraphCondition>& Conditions() noexcept { return m_conditions; }
    const core::Array<AnimationGraphCondition>& Conditions() const noexcept { return m_conditions; }
    // Equal with threshold 1 for true, 0 for false.
    void AddBoolCondition(int32_t paramIndex, bool value);
    void AddFloatCondition(int32_t paramIndex, ComparisonOp op, float threshold);
    void AddIntCondition(int32_t paramIndex, ComparisonOp op, int32_t threshold);
    // Every condition holds; one on a parameter outside the span fails. None: passes.
    bool EvaluateConditions(core::Span<const AnimationGraphParameter> parameters) const noexcept;

    // -1: any state.
    int32_t src = -1;
    int32_t dst = 0;
    // Cross-fade seconds.
    float duration = 0.25f;
    bool hasExitTime = false;
    // The source's normalized time from which the transition may fire.
    float exitTime = 1.0f;
    // The smallest wins.
    int32_t priority = 0;

private:
    core::Array<AnimationGraphCondition> m_conditions;
};

class BoneMask
{
public:
    // max(0, boneCount) weights of `weight`, not clamped.
    BoneMask(int boneCount, float weight);

    int BoneCount() const noexcept { return int(m_weights.Size()); }
    // 0 outside the mask.
    float GetWeight(int bone) const noexcept;
    // Clamped into [0, 1]; bones outside the mask are ignored.
    void SetWeight(int bone, float weight) noexcept;
    void SetAll(float weight) noexcept;
    // The bone and every bone below it (within the mask) get the clamped weight. Walks the
    // skeleton's hierarchical order once, so parent cycles and deep chains cost no stack.
    void SetBoneChainWeight(const Skeleton& skeleton, int bone, float weight);
    core::Span<const float> Weights() const noexcept { return m_weights; }

private:
    core::Array<float> m_weights;
};

class AnimationLayer
{
public:
    explicit AnimationLayer(core::StringView name) : m_name(name) {}

    const core::String& Name() const noexcept { return m_name; }
    const core::Array<core::UniquePtr<AnimationGraphState>>& States() const noexcept { return m_states; }
    const core::Array<core::UniquePtr<AnimationGraphTransition>>& Transitions() const noexcept { return m_transitions; }
    // Null: every bone weighs 1.
    BoneMask* Mask() const noexcept { return m_mask.Get(); }
    void SetMask(core::UniquePtr<BoneMask> mask);
    int32_t AddState(core::UniquePtr<AnimationGraphState> state);
    void AddTransition(core::UniquePtr<AnimationGraphTransition> transition);
    AnimationGraphState* GetState(int32_t index) const noexcept;
    // The first state of that name (byte for byte), -1 when none.
    int32_t FindStateIndex(core::StringView name) const noexcept;

    int32_t defaultState = 0;
    // 0 override, anything else additive.
    int32_t blendMode = 0;
    // Ignored for layer 0.
    float weight = 1.0f;

private:
    core::String m_name;
    core::Array<core::UniquePtr<AnimationGraphState>> m_states;
    core::Array<core::UniquePtr<AnimationGraphTransition>> m_transitions;
    core::UniquePtr<BoneMask> m_mask;
};

// What changes while one player runs one layer.
struct AnimationGraphLayerRuntime
{
    // Both poses sized to `boneCount` transforms.
    void Init(int boneCount);
    // In `state` at time 0, no cross-fade.
    void Reset(int32_t state) noexcept;

    // During a cross-fade: the state faded in.
    int32_t currentState = 0;
    float currentTime = 0.0f;
    // The state faded out during a cross-fade, -1 otherwise.
    int32_t previousState = -1;
    float previousTime = 0.0f;
    float fadeElapsed = 0.0f;
    float fadeDuration = 0.0f;
    bool fading = false;
    core::Array<core::Transform> currentPose;
    core::Array<core::Transform> previousPose;
    // The current state's last advance, unwrapped: an exit time it reached or wrapped past counts
    // as reached even when the wrapped time lies before it. Equal when there was none.
    float advanceFrom = 0.0f;
    float advanceTo = 0.0f;
};

class AnimationGraph : public core::Object
{
public:
    core::Array<AnimationGraphParameter>& Parameters() noexcept { return m_parameters; }
    const core::Array<AnimationGraphParameter>& Parameters() const noexcept { return m_parameters; }
    const core::Array<core::UniquePtr<AnimationLayer>>& Layers() const noexcept { return m_layers; }

    // The new parameter's index.
    int32_t AddParameter(core::StringView name, AnimationParameterType type);
    // The first parameter of that name (byte for byte), -1 when none.
    int32_t FindParameter(core::StringView name) const noexcept;
    AnimationGraphParameter* GetParameter(int32_t index) noexcept;
    int32_t AddLayer(core::UniquePtr<AnimationLayer> layer);
    // Keeps a clip its nodes play alive for as long as the graph lives (nodes hold plain pointers,
    // and a reload may replace the clip's product); null is ignored.
    void HoldClip(core::RefPtr<AnimationClip> clip);
    uint64_t HeldClipCount() const noexcept { return m_heldClips.Size(); }

    core::TypeInfo const* GetType() const override { return &StaticType(); }
    // "AnimationGraph" in "rtti::animation", base Object, data version 0.
    static core::TypeInfo const& StaticType() noexcept;

private:
    core::Array<AnimationGraphParameter> m_parameters;
    core::Array<core::UniquePtr<AnimationLayer>> m_layers;
    core::Array<core::RefPtr<AnimationClip>> m_heldClips;
};

} // namespace foundation::animation
