// The run-time records of the inverse kinematics components: IkStatus (what a component is
// doing), IkKind (which solver its modifier runs), IkModifier (the pose modifier a component owns,
// holding its resolved bones, the three solvers' settings, the foot probe's inputs and state, the
// last result and the points to draw) and IkRuntime (the last member of every IK component).
//
// None of this is reflected or stored. A component's runtime starts without a modifier; its scene
// system makes one from the scene's allocator on the component's first update, and the runtime
// frees it through that same allocator when the component dies. The modifier lives in an
// allocation of its own and never moves, so the address an animator's pose modifier stack holds
// stays valid while components move in their storage; it must leave every stack before its
// component is destroyed.
//
// Threads: main thread.
#pragma once

#include "Foundation/Animation/IkAim.h"
#include "Foundation/Animation/IkFoot.h"
#include "Foundation/Animation/IkTwoBone.h"
#include "Foundation/Animation/Modifier.h"
#include "Foundation/Core/Containers/Array.h"
#include "Foundation/Core/Containers/UniquePtr.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Scene/Entity.h"

#include <cstdint>

namespace foundation::scene {
class ISceneRayQuery;
}

namespace engine::animation {

namespace core = foundation::core;
namespace fa = foundation::animation;
namespace scene = foundation::scene;

enum class IkStatus : uint8_t
{
    Pending = 0,      // nothing to work on yet (no player or skeleton on the animator)
    Active = 1,       // resolved and running
    NoAnimator = 2,   // no animator at, above or below the entity, or several below
    MissingBone = 3,  // a named bone is not in the animator's skeleton
    InvalidChain = 4, // bone or leg count out of range, or the bones form no chain, aim chain or leg
};

enum class IkKind : uint8_t
{
    TwoBone = 0,
    Aim = 1,
    Foot = 2,
};

class IkModifier : public fa::IPoseModifier
{
public:
    IkModifier() = default;
    IkModifier(const IkModifier&) = delete;
    IkModifier& operator=(const IkModifier&) = delete;

    // Runs the solver of `kind` on the pose with what the last fill stored, then records the
    // solved positions of the drawn bones in world space.
    void Apply(const fa::Skeleton& skeleton, core::Span<core::Transform> localPoses, fa::ModelPoseCache& model) override;
    // The foot branch of Apply: probes the ground once per fill, then plants the legs.
    void ApplyFoot(const fa::Skeleton& skeleton, core::Span<core::Transform> localPoses, fa::ModelPoseCache& model);
    void DrawnToWorld(const fa::ModelPoseCache& model);

    IkKind kind = IkKind::TwoBone;
    fa::TwoBoneIkChain chain;
    fa::TwoBoneIkSettings twoBone;
    // Root-most first; the shares in the same order.
    core::Array<int> aimBones;
    core::Array<float> aimShares;
    fa::AimIkSettings aim;
    // Apply derives the aim's up from upPoint (model space).
    uint8_t upFromPoint = 0;
    core::Float3 upPoint;
    // The animator's model entity this frame, and its inverse.
    core::Float4x4 modelToWorld;
    core::Float4x4 worldToModel;
    // World space, as filled, so a model moved later in the frame converts them again.
    scene::EntityHandle poseEntity;
    core::Float4x4 targetWorld;
    uint8_t hasPoleWorld = 0;
    core::Float3 poleWorld;
    core::Array<fa::FootIkLeg> legs;
    int pelvis = -1;
    fa::FootIkSettings foot;
    fa::FootIkState footState;
    fa::FootIkResult footSolve;
    fa::FootGround ground[fa::kMaxFootIkLegs];
    // Per leg, for drawing: the probe hit, and the ground point in world space.
    uint8_t groundHit[fa::kMaxFootIkLegs] = {};
    core::Float3 groundPoint[fa::kMaxFootIkLegs];
    // The probe starts this far above the foot and looks this far below it.
    float rayUp = 0.5f;
    float rayDown = 0.75f;
    uint32_t groupMask = 0xFFFFFFFFu;
    // Seconds of this frame.
    float dt = 0.0f;
    // The ground is probed at most once per fill.
    uint8_t probePending = 0;
    scene::ISceneRayQuery* rayQuery = nullptr;
    fa::IkResult result;
    uint8_t hasResult = 0;
    // Bones whose solved positions are recorded, and those positions in world space.
    int drawnBones[16] = {};
    core::Float3 drawnPoints[16];
    uint64_t drawnCount = 0;
    // Points per drawn chain; 0: one chain through all points.
    uint64_t drawnChainLength = 0;
};

struct IkRuntime
{
    // Freed through the allocator it came from, which the pointer records.
    core::UniquePtr<IkModifier> modifier;
    // The animator the modifier was last attached to, or is to be detached from.
    scene::EntityHandle animator;
    // The skeleton the bone names were last resolved against; null forces a new resolve.
    const fa::Skeleton* skeleton = nullptr;
    // In the animator's stack, so it acts on the pose; every detach clears it.
    uint8_t attached = 0;
    IkStatus status = IkStatus::Pending;
    IkStatus loggedStatus = IkStatus::Pending;
    // Faded, in [0, 1].
    float weight = 0.0f;
    int order = 0;
    uint8_t hasScriptTarget = 0;
    // World space.
    core::Float3 scriptTarget;
    core::Float3 drawnTarget;
    uint8_t hasDrawnPole = 0;
    core::Float3 drawnPole;
};

} // namespace engine::animation
