// AnimationGraphPlayer: runs one animation graph on one skeleton. It keeps its own copy of the
// graph's parameters and one runtime per layer, and per update pushes the parameters into the
// blend trees, chooses prioritised transitions and cross-fades, advances state times, fires clip
// events, accumulates root motion from the base layer (in the heading of the last consume),
// combines the layer poses (override or additive, bone masks, weights), runs the pose modifiers,
// and computes skinning matrices when first asked for.
//
// The graph and skeleton are not owned and must outlive the player. Parameters that are not
// finite are stored as 0; a step that is not finite leaves times unchanged; a huge step or a tiny
// duration wraps in closed form. An exit time counts as reached when the state's last advance
// reached or wrapped past it. Until the first skinning evaluation the previous matrices answer the
// current ones. Arrays are sized at construction, so a steady update allocates nothing.
//
// Threads: main thread only. The trees' blend positions live in the shared graph, so players of one
// graph update one at a time.
#pragma once

#include "Foundation/Animation/Graph.h"
#include "Foundation/Animation/Modifier.h"

namespace foundation::animation {

class AnimationGraphPlayer
{
public:
    AnimationGraphPlayer(AnimationGraph& graph, Skeleton& skeleton);

    void ResetToBind();
    AnimationGraph& GetGraph() noexcept { return *m_graph; }
    Skeleton& GetSkeleton() noexcept { return *m_skeleton; }
    core::Span<core::Transform> GetLocalPoses() noexcept { return m_localPoses; }
    PoseModifierStack& Modifiers() noexcept { return m_modifiers; }
    core::Span<const AnimationGraphParameter> Params() const noexcept { return m_params; }

    bool Valid(int32_t index) const noexcept { return index >= 0 && uint64_t(index) < m_params.Size(); }
    // Each writes its value whatever the parameter's type; an invalid index does nothing.
    void SetFloat(int32_t index, float value) noexcept;
    void SetInt(int32_t index, int32_t value) noexcept;
    void SetBool(int32_t index, bool value) noexcept;
    void SetTrigger(int32_t index) noexcept;
    float GetFloat(int32_t index) const noexcept;
    int32_t GetInt(int32_t index) const noexcept;
    bool GetBool(int32_t index) const noexcept;
    // The first parameter of that name; nothing when none matches.
    void SetFloat(core::StringView name, float value) noexcept;
    void SetInt(core::StringView name, int32_t value) noexcept;
    void SetBool(core::StringView name, bool value) noexcept;
    void SetTrigger(core::StringView name) noexcept;

    // While empty, no events fire.
    void SetEventHandler(ClipEventHandler handler);
    RootMotionDelta ConsumeRootMotion() noexcept;

    void Update(float dt);
    core::Span<core::Float4x4> GetSkinningMatrices();
    core::Span<core::Float4x4> GetPrevSkinningMatrices() noexcept;

    int32_t GetCurrentStateIndex(int32_t layer) const noexcept;
    bool IsTransitioning(int32_t layer) const noexcept;
    float GetCurrentNormalizedTime(int32_t layer) const noexcept;
    // Plays `state` at time 0 without a cross-fade (ending one); an invalid layer is ignored.
    void ForceState(int32_t state, int32_t layer) noexcept;

    // The steps of Update.
    void SyncBlendTreeParameters() noexcept;
    void UpdateLayer(const AnimationLayer& layer, AnimationGraphLayerRuntime& runtime, float dt, bool isBase);
    void EvaluateTransitions(const AnimationLayer& layer, AnimationGraphLayerRuntime& runtime) const noexcept;
    // Returns the unwrapped time the advance reached (the time itself when it did not move).
    static float AdvanceStateTime(const AnimationGraphState* state, float& time, float dt) noexcept;
    static RootMotionDelta StepRootMotion(const AnimationGraphState* state, float time, float dt, bool enabled);
    void SampleLayerPoses(const AnimationLayer& layer, AnimationGraphLayerRuntime& runtime) const;
    void CombineLayers() noexcept;

private:
    struct Binding1D
    {
        BlendTree1D* node;
        int32_t param;
    };
    struct Binding2D
    {
        BlendTree2D* node;
        int32_t paramX;
        int32_t paramY;
    };


    AnimationGraph* m_graph;
    Skeleton* m_skeleton;
    core::Array<AnimationGraphLayerRuntime> m_layerRuntimes;
    core::Array<AnimationGraphParameter> m_params;
    core::Array<core::Transform> m_localPoses;
    PoseModifierStack m_modifiers;
    RootMotionDelta m_rootMotion;
    core::Array<core::Float4x4> m_skinning;
    core::Array<core::Float4x4> m_prevSkinning;
    bool m_skinningDirty = true;
    // False until the first skinning evaluation: the previous matrices then answer the current.
    bool m_evaluated = false;
    ClipEventHandler m_eventHandler;
    core::Array<Binding1D> m_blendTree1DBindings;
    core::Array<Binding2D> m_blendTree2DBindings;
};

} // namespace foundation::animation
