/*
 * Holds the logic of an animation graph's definition: testing transition conditions, weighting
 * bones by mask, and looking up states and parameters by name. Items are appended and known by
 * their position, with -1 for none, and a condition stores such a position instead of a pointer.
 * EvaluateConditions resolves it, and Evaluate then compares according to the parameter's type.
 * Playback state is kept apart in AnimationGraphLayerRuntime, which Init sizes and Reset starts
 * over.
 */
#include "Foundation/Animation/Graph.h"

#include "Foundation/Animation/AnimationMath.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"

#include <cmath>

namespace foundation::animation {

using namespace core;

namespace {

// The first match wins, so a later item of the same name is reachable by index only.
template <typename T>
int32_t FirstNamed(const T& items, StringView name) noexcept
{
    for (uint64_t i = 0; i < items.Size(); ++i)
    {
        if (StringView(items[i].Name()) == name)
            return int32_t(i);
    }
    return -1;
}

// Layers and states are held by UniquePtr; names are reached through the pointer.
template <typename T>
struct Pointees
{
    // A reference, so the adapter must not outlive the list. Lookups dereference each entry they
    // visit, so none may be null.
    const Array<UniquePtr<T>>& items;
    uint64_t Size() const noexcept { return items.Size(); }
    const T& operator[](uint64_t i) const noexcept { return *items[i]; }
};

} // namespace

bool AnimationGraphCondition::CompareFloat(float x) const noexcept
{
    const float t = threshold;
    switch (op)
    {
    // Only Equal and NotEqual have a tolerance. Against a threshold of 1, the value 1.00005 counts
    // as equal and also as greater. A NaN fails every comparison, NotEqual included.
    case ComparisonOp::Equal:
        return std::fabs(x - t) < 1e-4f;
    case ComparisonOp::NotEqual:
        return std::fabs(x - t) >= 1e-4f;
    case ComparisonOp::Greater:
        return x > t;
    case ComparisonOp::Less:
        return x < t;
    case ComparisonOp::GreaterEqual:
        return x >= t;
    case ComparisonOp::LessEqual:
        return x <= t;
    }
    return false;
}

bool AnimationGraphCondition::Evaluate(const AnimationGraphParameter* parameter) const noexcept
{
    if (!parameter)
        return false;
    switch (parameter->type)
    {
    case AnimationParameterType::Bool:
    case AnimationParameterType::Trigger: {
        const bool b = parameter->boolValue;
        // AddBoolCondition stores true as 1 and false as 0, and 0.5 splits the two.
        const bool wanted = threshold > 0.5f;
        if (op == ComparisonOp::Equal)
            return b == wanted;
        if (op == ComparisonOp::NotEqual)
            return b != wanted;
        // The ordering operators mean nothing for a flag, so they ignore the threshold and pass
        // when it is set. Reading a trigger does not reset it.
        return b;
    }
    case AnimationParameterType::Float:
        return CompareFloat(parameter->floatValue);
    case AnimationParameterType::Int:
        return CompareFloat(float(parameter->intValue));
    }
    return false;
}

void AnimationGraphTransition::AddBoolCondition(int32_t paramIndex, bool value)
{
    m_conditions.PushBack({paramIndex, ComparisonOp::Equal, value ? 1.0f : 0.0f});
}

void AnimationGraphTransition::AddFloatCondition(int32_t paramIndex, ComparisonOp op, float threshold)
{
    m_conditions.PushBack({paramIndex, op, threshold});
}

void AnimationGraphTransition::AddIntCondition(int32_t paramIndex, ComparisonOp op, int32_t threshold)
{
    m_conditions.PushBack({paramIndex, op, float(threshold)});
}

bool AnimationGraphTransition::EvaluateConditions(Span<const AnimationGraphParameter> parameters) const noexcept
{
    // All conditions must hold, and the first failure ends the test. An index outside the
    // parameters counts as a failure, while a transition without conditions passes.
    for (const AnimationGraphCondition& c : m_conditions)
    {
        if (c.paramIndex < 0 || uint64_t(c.paramIndex) >= parameters.Size())
            return false;
        if (!c.Evaluate(&parameters[uint64_t(c.paramIndex)]))
            return false;
    }
    return true;
}

BoneMask::BoneMask(int boneCount, float weight) { m_weights.Resize(uint64_t(boneCount > 0 ? boneCount : 0), weight); }

float BoneMask::GetWeight(int bone) const noexcept
{
    return bone >= 0 && bone < BoneCount() ? m_weights[uint64_t(bone)] : 0.0f;
}

void BoneMask::SetWeight(int bone, float weight) noexcept
{
    if (bone >= 0 && bone < BoneCount())
        m_weights[uint64_t(bone)] = detail::Clamp01(weight);
}

void BoneMask::SetAll(float weight) noexcept
{
    const float w = detail::Clamp01(weight);
    for (float& v : m_weights)
        v = w;
}

void BoneMask::SetBoneChainWeight(const Skeleton& skeleton, int bone, float weight)
{
    const int count = skeleton.BoneCount();
    if (bone < 0 || bone >= count)
        return;
    const float w = detail::Clamp01(weight);
    // Marks over the hierarchical order, parents before children: the subtree in one pass.
    Array<uint8_t> below;
    // With bone 1 under 0, bone 2 under 1 and bone 3 under 0, a call for bone 1 marks 1, then 2
    // through its marked parent; 0 and 3 keep their weights. The marks are sized by the skeleton,
    // and SetWeight ignores bones the mask does not have.
    below.Resize(uint64_t(count), 0);
    below[uint64_t(bone)] = 1;
    SetWeight(bone, w);
    const Array<Bone>& bones = skeleton.Bones();
    for (int e : skeleton.HierarchicalOrder())
    {
        if (e < 0 || e >= count || e == bone)
            continue;
        const int parent = bones[uint64_t(e)].parent;
        if (parent >= 0 && parent < count && below[uint64_t(parent)])
        {
            below[uint64_t(e)] = 1;
            SetWeight(e, w);
        }
    }
}

void AnimationLayer::SetMask(UniquePtr<BoneMask> mask)
{
    // The argument may already own the mask held here. Destroying it on return would leave m_mask
    // dangling, so Release gives up its claim without freeing anything.
    if (mask.Get() == m_mask.Get())
    {
        (void)mask.Release();
        return;
    }
    m_mask = std::move(mask);
}

int32_t AnimationLayer::AddState(UniquePtr<AnimationGraphState> state)
{
    m_states.PushBack(std::move(state));
    return int32_t(m_states.Size() - 1);
}

void AnimationLayer::AddTransition(UniquePtr<AnimationGraphTransition> transition)
{
    m_transitions.PushBack(std::move(transition));
}

AnimationGraphState* AnimationLayer::GetState(int32_t index) const noexcept
{
    return index >= 0 && uint64_t(index) < m_states.Size() ? m_states[uint64_t(index)].Get() : nullptr;
}

int32_t AnimationLayer::FindStateIndex(StringView name) const noexcept
{
    return FirstNamed(Pointees<AnimationGraphState>{m_states}, name);
}

void AnimationGraphLayerRuntime::Init(int boneCount)
{
    // A negative count becomes 0, since the cast alone would turn it into a huge size.
    const uint64_t n = uint64_t(boneCount > 0 ? boneCount : 0);
    currentPose.Resize(n);
    previousPose.Resize(n);
}

void AnimationGraphLayerRuntime::Reset(int32_t state) noexcept
{
    // The pose buffers are left alone, so Reset needs no new Init. A previousState of -1 means
    // there is no state to fade from.
    currentState = state;
    currentTime = 0.0f;
    previousState = -1;
    previousTime = 0.0f;
    fadeElapsed = 0.0f;
    fadeDuration = 0.0f;
    fading = false;
    advanceFrom = advanceTo = 0.0f;
}

int32_t AnimationGraph::AddParameter(StringView name, AnimationParameterType type)
{
    m_parameters.EmplaceBack(name, type);
    return int32_t(m_parameters.Size() - 1);
}

int32_t AnimationGraph::FindParameter(StringView name) const noexcept { return FirstNamed(m_parameters, name); }

// The pointer leads into the parameter array itself, so a later AddParameter may move the element
// and invalidate it.
AnimationGraphParameter* AnimationGraph::GetParameter(int32_t index) noexcept
{
    return index >= 0 && uint64_t(index) < m_parameters.Size() ? &m_parameters[uint64_t(index)] : nullptr;
}

int32_t AnimationGraph::AddLayer(UniquePtr<AnimationLayer> layer)
{
    m_layers.PushBack(std::move(layer));
    return int32_t(m_layers.Size() - 1);
}

void AnimationGraph::HoldClip(RefPtr<AnimationClip> clip)
{
    // The stored reference keeps the clip alive as long as the graph holds it. A clip passed twice
    // is held twice.
    if (clip)
        m_heldClips.PushBack(std::move(clip));
}

TypeInfo const& AnimationGraph::StaticType() noexcept
{
    static const TypeInfo s_type =
        MakeTypeInfo<AnimationGraph>("AnimationGraph", "rtti::animation", &Object::StaticType(), 0);
    return s_type;
}

} // namespace foundation::animation
