/*
 * Plays a layered state graph on one skeleton and turns it into local poses and skinning matrices.
 * Update is the main path: it pushes parameters into the blend trees, steps the layers
 * (transitions, times, root motion, events, sampled poses), clears triggers, then merges the layer
 * poses and runs the modifiers. Its steps share the parameter copy and one runtime per layer, both
 * matched to the graph by index, so the graph's parameters and layers must keep their order once a
 * player exists. Skinning is lazy: Update only marks it dirty, and GetSkinningMatrices computes it
 * on the next request.
 */
#include "Foundation/Animation/GraphPlayer.h"

#include "Foundation/Animation/AnimationMath.h"
#include <climits>
#include <cmath>

namespace foundation::animation {

using namespace core;

namespace {

// Whether the advance from `from` to `to` (unwrapped, forward) reached `exitTime` or the same
// point of a later pass.
bool AdvanceCrossed(float from, float to, float exitTime) noexcept
{
    // The negated comparison also rejects NaN, besides a backward or empty advance such as the 0
    // to 0 left by a new state.
    if (!(to > from) || !std::isfinite(to) || !std::isfinite(from))
        return false;
    // Finds the last pass whose exit point lies at or before `to`. With exit 0.95, an advance from
    // 0.9 to 1.3 gives pass 0 and 0.95 > 0.9, so it was crossed; from 0.96 to 1.3 it gives 0.95 >
    // 0.96, so it was not. The start itself does not count, the end does.
    const float pass = std::floor(to - exitTime);
    return exitTime + pass > from;
}

Transform BindOf(const Skeleton& skeleton, uint64_t bone) noexcept
{
    // A bone the skeleton does not have falls back to a default transform.
    const Bone* b = skeleton.GetBone(int(bone));
    return b ? b->bindPose : Transform{};
}

// The scale the additive layer applies over the bind scale; a bind scale of (nearly) 0 would
// divide by zero, so such a component keeps the base pose's scale.
float ScaleRatio(float layer, float bind) noexcept { return std::fabs(bind) < 1e-6f ? 1.0f : layer / bind; }

} // namespace

AnimationGraphPlayer::AnimationGraphPlayer(AnimationGraph& graph, Skeleton& skeleton)
    : m_graph(&graph), m_skeleton(&skeleton)
{
    const uint64_t n = uint64_t(skeleton.BoneCount());
    m_localPoses.Resize(n);
    m_skinning.Resize(n);
    m_prevSkinning.Resize(n);
    m_modifiers.ReserveBones(n);
    // A copy, so setting values here leaves the graph's own parameters alone. Indices found in the
    // graph are used on this copy, which therefore has to stay in the same order.
    m_params = graph.Parameters();
    for (const UniquePtr<AnimationLayer>& layer : graph.Layers())
    {
        AnimationGraphLayerRuntime& runtime = m_layerRuntimes.EmplaceBack();
        runtime.Reset(layer->defaultState);
        runtime.Init(int(n));
        for (const UniquePtr<AnimationGraphState>& state : layer->States())
        {
            IAnimationStateNode* node = state->Node();
            if (!node)
                continue;
            // The type number alone decides the unchecked static_cast below, so a node reporting 1
            // must be a BlendTree1D and one reporting 2 a BlendTree2D.
            if (node->Type() == 1)
            {
                auto* tree = static_cast<BlendTree1D*>(node);
                // An unbound tree (negative index) is left out and keeps the blend position it
                // already has.
                if (tree->paramIndex >= 0)
                    m_blendTree1DBindings.PushBack({tree, tree->paramIndex});
            }
            else if (node->Type() == 2)
            {
                auto* tree = static_cast<BlendTree2D*>(node);
                // One bound axis is enough for an entry; SyncBlendTreeParameters checks the two
                // axes separately.
                if (tree->paramIndexX >= 0 || tree->paramIndexY >= 0)
                    m_blendTree2DBindings.PushBack({tree, tree->paramIndexX, tree->paramIndexY});
            }
        }
    }
    ResetToBind();
}

void AnimationGraphPlayer::ResetToBind()
{
    for (uint64_t i = 0; i < m_localPoses.Size(); ++i)
        m_localPoses[i] = BindOf(*m_skeleton, i);
    m_skinningDirty = true;
}

void AnimationGraphPlayer::SetFloat(int32_t index, float value) noexcept
{
    // Scripts pass anything; a value that is not finite would reach the trees and the GPU.
    if (Valid(index))
        m_params[uint64_t(index)].floatValue = std::isfinite(value) ? value : 0.0f;
}

void AnimationGraphPlayer::SetInt(int32_t index, int32_t value) noexcept
{
    if (Valid(index))
        m_params[uint64_t(index)].intValue = value;
}

void AnimationGraphPlayer::SetBool(int32_t index, bool value) noexcept
{
    if (Valid(index))
        m_params[uint64_t(index)].boolValue = value;
}

void AnimationGraphPlayer::SetTrigger(int32_t index) noexcept { SetBool(index, true); }

float AnimationGraphPlayer::GetFloat(int32_t index) const noexcept
{
    return Valid(index) ? m_params[uint64_t(index)].floatValue : 0.0f;
}

int32_t AnimationGraphPlayer::GetInt(int32_t index) const noexcept
{
    return Valid(index) ? m_params[uint64_t(index)].intValue : 0;
}

bool AnimationGraphPlayer::GetBool(int32_t index) const noexcept
{
    return Valid(index) && m_params[uint64_t(index)].boolValue;
}

// A name that is not found gives -1, which the index overload drops through Valid.
void AnimationGraphPlayer::SetFloat(StringView name, float value) noexcept { SetFloat(m_graph->FindParameter(name), value); }
void AnimationGraphPlayer::SetInt(StringView name, int32_t value) noexcept { SetInt(m_graph->FindParameter(name), value); }
void AnimationGraphPlayer::SetBool(StringView name, bool value) noexcept { SetBool(m_graph->FindParameter(name), value); }
void AnimationGraphPlayer::SetTrigger(StringView name) noexcept { SetTrigger(m_graph->FindParameter(name)); }

void AnimationGraphPlayer::SetEventHandler(ClipEventHandler handler) { m_eventHandler = std::move(handler); }

// Hands over the motion gathered since the last call and starts again from none, so a second
// reader in the same frame gets nothing.
RootMotionDelta AnimationGraphPlayer::ConsumeRootMotion() noexcept
{
    const RootMotionDelta d = m_rootMotion;
    m_rootMotion = {};
    return d;
}

void AnimationGraphPlayer::Update(float dt)
{
    // A step that is not finite would stall a cross-fade for ever with a NaN pose: it is no step.
    if (!std::isfinite(dt))
        dt = 0.0f;
    // Has to run before anything marks the skinning dirty and it is recomputed, as m_skinning
    // still holds the last evaluated matrices here. Before the first evaluation there is nothing
    // worth keeping.
    if (m_evaluated)
        for (uint64_t i = 0; i < m_skinning.Size(); ++i)
            m_prevSkinning[i] = m_skinning[i];
    // Repeated on every update because the trees belong to the shared graph, where another player
    // may have left its own blend positions since.
    SyncBlendTreeParameters();
    const auto& layers = m_graph->Layers();
    for (uint64_t i = 0; i < layers.Size() && i < m_layerRuntimes.Size(); ++i)
        UpdateLayer(*layers[i], m_layerRuntimes[i], dt, i == 0);
    // Triggers are cleared only after the last layer has run, so one trigger can start transitions
    // in several layers. It is cleared whether or not a transition used it.
    for (AnimationGraphParameter& p : m_params)
        p.ConsumeTrigger();
    // The base pose overwrites the local poses first, so what the modifiers changed in the last
    // update does not pile up.
    CombineLayers();
    m_modifiers.Apply(*m_skeleton, m_localPoses);
    m_skinningDirty = true;
}

Span<Float4x4> AnimationGraphPlayer::GetSkinningMatrices()
{
    if (m_skinningDirty)
    {
        m_skeleton->ComputeSkinningMatrices(m_localPoses, m_skinning);
        m_skinningDirty = false;
        // The first evaluation has no earlier frame, so its matrices also serve as the previous
        // ones and show no movement between the two.
        if (!m_evaluated)
        {
            for (uint64_t i = 0; i < m_skinning.Size(); ++i)
                m_prevSkinning[i] = m_skinning[i];
            m_evaluated = true;
        }
    }
    return m_skinning;
}

Span<Float4x4> AnimationGraphPlayer::GetPrevSkinningMatrices() noexcept
{
    return m_evaluated ? Span<Float4x4>(m_prevSkinning) : Span<Float4x4>(m_skinning);
}

int32_t AnimationGraphPlayer::GetCurrentStateIndex(int32_t layer) const noexcept
{
    return layer >= 0 && uint64_t(layer) < m_layerRuntimes.Size() ? m_layerRuntimes[uint64_t(layer)].currentState : -1;
}

bool AnimationGraphPlayer::IsTransitioning(int32_t layer) const noexcept
{
    return layer >= 0 && uint64_t(layer) < m_layerRuntimes.Size() && m_layerRuntimes[uint64_t(layer)].fading;
}

float AnimationGraphPlayer::GetCurrentNormalizedTime(int32_t layer) const noexcept
{
    return layer >= 0 && uint64_t(layer) < m_layerRuntimes.Size() ? m_layerRuntimes[uint64_t(layer)].currentTime : 0.0f;
}

void AnimationGraphPlayer::ForceState(int32_t state, int32_t layer) noexcept
{
    if (layer < 0 || uint64_t(layer) >= m_layerRuntimes.Size())
        return;
    AnimationGraphLayerRuntime& r = m_layerRuntimes[uint64_t(layer)];
    r.currentState = state;
    r.currentTime = 0.0f;
    r.previousState = -1;
    r.fading = false;
    // Clears the old state's advance, which could otherwise satisfy an exit time of the newly
    // forced state.
    r.advanceFrom = r.advanceTo = 0.0f;
}

void AnimationGraphPlayer::SyncBlendTreeParameters() noexcept
{
    for (const Binding1D& b : m_blendTree1DBindings)
        if (Valid(b.param))
            b.node->value = m_params[uint64_t(b.param)].floatValue;
    for (const Binding2D& b : m_blendTree2DBindings)
    {
        if (Valid(b.paramX))
            b.node->x = m_params[uint64_t(b.paramX)].floatValue;
        if (Valid(b.paramY))
            b.node->y = m_params[uint64_t(b.paramY)].floatValue;
    }
}

// Picks at most one transition and starts its cross-fade. It runs before the time advances, so
// exit times are judged by where the last update ended. A running fade is never interrupted.
void AnimationGraphPlayer::EvaluateTransitions(const AnimationLayer& layer, AnimationGraphLayerRuntime& r) const noexcept
{
    if (r.fading)
        return;
    const int32_t c = r.currentState;
    const float t = r.currentTime;
    const AnimationGraphTransition* best = nullptr;
    int32_t bestPriority = INT32_MAX;
    for (const UniquePtr<AnimationGraphTransition>& tr : layer.Transitions())
    {
        // A transition into the current state is skipped, so an any-state transition does not
        // restart its own target.
        if ((tr->src != -1 && tr->src != c) || tr->dst == c)
            continue;
        // Two tests are needed: a loop going from 0.9 to 1.1 ends at 0.1, which is below an exit
        // time of 0.95, yet the unwrapped advance passed it.
        if (tr->hasExitTime && !(t >= tr->exitTime) && !AdvanceCrossed(r.advanceFrom, r.advanceTo, tr->exitTime))
            continue;
        if (!tr->EvaluateConditions(m_params))
            continue;
        // Strictly smaller, so among equal priorities the transition added first wins.
        if (tr->priority < bestPriority)
        {
            bestPriority = tr->priority;
            best = tr.Get();
        }
    }
    if (!best)
        return;
    r.previousState = c;
    r.previousTime = t;
    r.currentState = best->dst;
    r.currentTime = 0.0f;
    r.fadeElapsed = 0.0f;
    // The lower bound keeps the division by fadeDuration valid; a duration of 0 becomes a 1 ms
    // fade.
    r.fadeDuration = best->duration > 0.001f ? best->duration : 0.001f;
    r.fading = true;
    r.advanceFrom = r.advanceTo = 0.0f;
}

float AnimationGraphPlayer::AdvanceStateTime(const AnimationGraphState* state, float& time, float dt) noexcept
{
    if (!state || !state->Node())
        return time;
    const float duration = state->Node()->Duration();
    if (!(duration > 0.0f))
        return time;
    // Times are normalized, so seconds are divided by the duration. At speed 2, dt 0.1 and
    // duration 0.5 the step is 0.4: from 0.8 it reaches 1.2, stored as 0.2 when looping and as 1
    // otherwise, while 1.2 is returned for the exit time test.
    const float step = state->speed * dt / duration;
    // A step that is not finite (a huge speed over a tiny duration) would poison the time.
    if (!std::isfinite(step) || !std::isfinite(time))
        return time;
    const float reached = time + step;
    time = state->loop ? WrapIntoPeriod(reached, 1.0f) : detail::Clamp01(reached);
    return reached;
}

// Measures the motion of the step that AdvanceStateTime is about to take, without moving the time,
// so it must be called with the time from before the advance.
RootMotionDelta AnimationGraphPlayer::StepRootMotion(const AnimationGraphState* state, float time, float dt, bool enabled)
{
    if (!enabled || !state || !state->Node())
        return {};
    const IAnimationStateNode& node = *state->Node();
    const float duration = node.Duration();
    if (!(duration > 0.0f))
        return {};
    float end = time + state->speed * dt / duration;
    if (!std::isfinite(end))
        return {};
    // A holding state stops at its end and so stops moving the root; a looping one passes its end
    // on unwrapped, for example 0.8 to 1.2.
    if (!state->loop)
        end = detail::Clamp01(end);
    return node.RootMotion(time, end, state->loop);
}

void AnimationGraphPlayer::UpdateLayer(const AnimationLayer& layer, AnimationGraphLayerRuntime& r, float dt, bool isBase)
{
    // With no valid current state the layer stands still and keeps its last sampled pose, which
    // CombineLayers still uses.
    if (r.currentState < 0 || uint64_t(r.currentState) >= layer.States().Size())
        return;
    // A fade started here is already stepped by the branch below in this same update, so the new
    // state advances from 0 by dt at once.
    if (!r.fading)
        EvaluateTransitions(layer, r);
    const AnimationGraphState* current = layer.GetState(r.currentState);
    const float t0 = r.currentTime;
    if (!r.fading)
    {
        if (isBase)
            AccumulateRootMotion(m_rootMotion, StepRootMotion(current, t0, dt, true));
        r.advanceFrom = t0;
        r.advanceTo = AdvanceStateTime(current, r.currentTime, dt);
        // The end passed here is the wrapped time, so it can be smaller than t0 when a looping
        // state started a new pass.
        if (m_eventHandler && current && current->Node())
            current->Node()->FireEvents(t0, r.currentTime, current->loop, m_eventHandler);
    }
    else
    {
        // Both root motion steps are taken before their state's time advances. Clip events come
        // from the state fading in only; the one fading out stays silent.
        const RootMotionDelta c = isBase ? StepRootMotion(current, t0, dt, true) : RootMotionDelta{};
        RootMotionDelta q;
        if (const AnimationGraphState* previous = layer.GetState(r.previousState))
        {
            if (isBase)
                q = StepRootMotion(previous, r.previousTime, dt, true);
            AdvanceStateTime(previous, r.previousTime, dt);
        }
        r.advanceFrom = t0;
        r.advanceTo = AdvanceStateTime(current, r.currentTime, dt);
        if (m_eventHandler && current && current->Node())
            current->Node()->FireEvents(t0, r.currentTime, current->loop, m_eventHandler);
        // Added before the weight is computed, so the first step already shows the new state: a
        // 0.25 s fade at dt 0.1 gives weights 0.4, 0.8 and 1.
        r.fadeElapsed += dt;
        if (isBase)
        {
            const float w = detail::Clamp01(r.fadeElapsed / r.fadeDuration);
            AccumulateRootMotion(m_rootMotion, {q.translation + (c.translation - q.translation) * w, q.yaw + (c.yaw - q.yaw) * w});
        }
        // Ending the fade before SampleLayerPoses makes this update sample the current state
        // alone, which equals a weight of 1.
        if (r.fadeElapsed >= r.fadeDuration)
        {
            r.fading = false;
            r.previousState = -1;
        }
    }
    SampleLayerPoses(layer, r);
}

void AnimationGraphPlayer::SampleLayerPoses(const AnimationLayer& layer, AnimationGraphLayerRuntime& r) const
{
    const AnimationGraphState* current = layer.GetState(r.currentState);
    if (!current || !current->Node())
        return;
    const AnimationGraphState* previous = r.fading ? layer.GetState(r.previousState) : nullptr;
    if (previous && previous->Node())
    {
        // The outgoing state needs its own buffer, because the blend below writes its result over
        // currentPose, the one CombineLayers reads.
        previous->Node()->Evaluate(*m_skeleton, r.previousTime, r.previousPose);
        current->Node()->Evaluate(*m_skeleton, r.currentTime, r.currentPose);
        const float w = detail::Clamp01(r.fadeElapsed / r.fadeDuration);
        const uint64_t n = r.currentPose.Size() < r.previousPose.Size() ? r.currentPose.Size() : r.previousPose.Size();
        for (uint64_t k = 0; k < n; ++k)
            r.currentPose[k] = Transform::Lerp(r.previousPose[k], r.currentPose[k], w);
        return;
    }
    current->Node()->Evaluate(*m_skeleton, r.currentTime, r.currentPose);
}

// Starts from the base layer and applies the others in index order, each on top of the result so
// far, so reordering layers changes the pose. The base layer's weight and mask are not read.
void AnimationGraphPlayer::CombineLayers() noexcept
{
    if (m_layerRuntimes.IsEmpty())
        return;
    const Array<Transform>& base = m_layerRuntimes[0].currentPose;
    const uint64_t n = m_localPoses.Size() < base.Size() ? m_localPoses.Size() : base.Size();
    for (uint64_t k = 0; k < n; ++k)
        m_localPoses[k] = base[k];
    const auto& layers = m_graph->Layers();
    for (uint64_t i = 1; i < m_layerRuntimes.Size() && i < layers.Size(); ++i)
    {
        const AnimationLayer& layer = *layers[i];
        // Written as a negation so that a NaN weight skips the layer too, like zero and negative
        // ones.
        if (!(layer.weight > 0.0f))
            continue;
        const Array<Transform>& pose = m_layerRuntimes[i].currentPose;
        const BoneMask* mask = layer.Mask();
        const uint64_t bones = m_localPoses.Size() < pose.Size() ? m_localPoses.Size() : pose.Size();
        for (uint64_t k = 0; k < bones; ++k)
        {
            const float m = mask ? mask->GetWeight(int(k)) : 1.0f;
            // Mask and layer weight multiply: 0.5 in the mask at layer weight 0.8 gives 0.4. The
            // layer weight is not clamped here.
            const float w = m * layer.weight;
            if (!(w > 0.0f))
                continue;
            Transform& out = m_localPoses[k];
            const Transform& l = pose[k];
            if (layer.blendMode == 0)
            {
                out = Transform::Lerp(out, l, w);
                continue;
            }
            // Additive layers contribute only their difference from the bind pose, so a layer
            // resting in bind pose changes nothing.
            const Transform b = BindOf(*m_skeleton, k);
            out.position = out.position + (l.position - b.position) * w;
            // The rotation that leads from bind to the layer's pose (d * bind = layer). It is
            // scaled by slerping from identity and applied on the left, matching that order.
            const Quaternion d = l.rotation * Inverse(b.rotation);
            out.rotation = Slerp(Quaternion::Identity, d, w) * out.rotation;
            // Scale is added as a weighted ratio: layer 1.5 over bind 1 at weight 0.5 multiplies
            // by 1.25.
            out.scale.x *= 1.0f + w * (ScaleRatio(l.scale.x, b.scale.x) - 1.0f);
            out.scale.y *= 1.0f + w * (ScaleRatio(l.scale.y, b.scale.y) - 1.0f);
            out.scale.z *= 1.0f + w * (ScaleRatio(l.scale.z, b.scale.z) - 1.0f);
        }
    }
}

} // namespace foundation::animation
