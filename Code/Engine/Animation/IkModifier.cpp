/*
 * Bends a sampled pose towards goals that were stored in the modifier beforehand, by two-bone, aim
 * or foot solving. Apply branches on the kind; the foot branch does its own bookkeeping and
 * returns early, while the other two share the ending. Whichever solver ran, the bones it worked
 * on are listed and read back from the model pose afterwards, so debug drawing shows solved
 * positions.
 */
#include "Engine/Animation/IkRuntime.h"

#include "Foundation/Animation/IkMath.h"
#include "Foundation/Scene/System.h"

#include <algorithm>

namespace engine::animation {

using fa::ik::Position;
using fa::ik::TransformDirection;
using fa::ik::TransformPoint;

void IkModifier::DrawnToWorld(const fa::ModelPoseCache& model)
{
    // Clamped to the size of the fixed arrays. A bone index outside the pose leaves its point as
    // it was.
    const uint64_t count = std::min<uint64_t>(drawnCount, 16);
    for (uint64_t i = 0; i < count; ++i)
    {
        const int bone = drawnBones[i];
        if (bone >= 0 && uint64_t(bone) < model.Model().Size())
            drawnPoints[i] = TransformPoint(Position(model.At(bone)), modelToWorld);
    }
}

void IkModifier::Apply(const fa::Skeleton& skeleton, core::Span<core::Transform> localPoses, fa::ModelPoseCache& model)
{
    switch (kind)
    {
    case IkKind::Foot:
        ApplyFoot(skeleton, localPoses, model);
        return;
    case IkKind::TwoBone:
        result = fa::SolveTwoBone(skeleton, localPoses, model, chain, twoBone);
        drawnBones[0] = chain.start;
        drawnBones[1] = chain.mid;
        drawnBones[2] = chain.end;
        drawnCount = 3;
        drawnChainLength = 0;
        break;
    case IkKind::Aim:
        if (upFromPoint && !aimBones.IsEmpty())
        {
            const int last = aimBones[aimBones.Size() - 1];
            // An earlier change to the local poses may have left the model pose stale, so it is
            // brought up to date before the last bone's position is read. The up vector then runs
            // from that bone to the up point.
            fa::ik::EnsureModel(skeleton, localPoses, model);
            if (last >= 0 && uint64_t(last) < model.Model().Size())
                aim.up = upPoint - Position(model.At(last));
        }
        result = fa::SolveAim(skeleton, localPoses, model, core::Span<const int>(aimBones.Data(), aimBones.Size()),
                              core::Span<const float>(aimShares.Data(), aimShares.Size()), aim);
        drawnCount = std::min<uint64_t>(aimBones.Size(), 16);
        drawnChainLength = 0;
        for (uint64_t i = 0; i < drawnCount; ++i)
            drawnBones[i] = aimBones[i];
        if (drawnCount == 0)
        {
            // With no aim bones there is nothing to convert, yet the solver's result still counts
            // as recorded.
            hasResult = 1;
            return;
        }
        break;
    }
    DrawnToWorld(model);
    hasResult = 1;
}

void IkModifier::ApplyFoot(const fa::Skeleton& skeleton, core::Span<core::Transform> localPoses, fa::ModelPoseCache& model)
{
    const uint64_t n = std::min<uint64_t>(legs.Size(), fa::kMaxFootIkLegs);
    float d = 0.0f;
    if (probePending)
    {
        // Consumed here, so a second Apply after the same fill reuses the stored ground and passes
        // a time step of 0; the foot state then does not advance twice in a frame.
        probePending = 0;
        d = dt;
        fa::ik::EnsureModel(skeleton, localPoses, model);
        const core::Float3 u = core::Normalized(foot.up);
        const core::Float3 wd = TransformDirection(-u, modelToWorld);
        // The length carries the model's scale into the ray. At scale 2, the default 0.5 up and
        // 0.75 down give a world ray of 2.5 units along a unit direction.
        const float len = core::Length(wd);
        for (uint64_t i = 0; i < n; ++i)
        {
            // Reset first, so a leg that is skipped or misses counts as having no ground instead
            // of keeping the last hit.
            ground[i] = fa::FootGround{};
            groundHit[i] = 0;
            const int bone = legs[i].foot;
            if (!rayQuery || len <= 1e-6f || bone < 0 || uint64_t(bone) >= model.Model().Size())
                continue;
            const core::Float3 p = Position(model.At(bone));
            const core::Float3 origin = TransformPoint(p + u * rayUp, modelToWorld);
            scene::SceneRayHit hit;
            if (!rayQuery->CastRay(origin, wd / len, (rayUp + rayDown) * len, groupMask, hit))
                continue;
            ground[i].hit = 1;
            // The solver works in model space, so the world hit is converted back; the world point
            // is kept separately for drawing.
            ground[i].point = TransformPoint(hit.point, worldToModel);
            ground[i].normal = core::Normalized(TransformDirection(hit.normal, worldToModel));
            groundHit[i] = 1;
            groundPoint[i] = hit.point;
        }
    }
    footSolve = fa::SolveFootIk(skeleton, localPoses, model, pelvis, core::Span<const fa::FootIkLeg>(legs.Data(), n),
                                core::Span<const fa::FootGround>(ground, n), foot, footState, d);
    float error = 0.0f;
    for (uint64_t i = 0; i < n; ++i)
        error = std::max(error, footSolve.legErrors[i]);
    result.solved = footSolve.solved;
    result.error = error;
    // The worst leg decides: errors of 0.0004 and 0.002 give 0.002, which is not reached.
    result.reached = footSolve.solved && 0.001f >= error;
    drawnCount = 0;
    // Three points per leg, so at most five legs (15 points) fit into the 16 slots.
    for (uint64_t i = 0; i < n && drawnCount + 3 <= 16; ++i)
    {
        drawnBones[drawnCount++] = legs[i].thigh;
        drawnBones[drawnCount++] = legs[i].shin;
        drawnBones[drawnCount++] = legs[i].foot;
    }
    drawnChainLength = 3;
    DrawnToWorld(model);
    hasResult = 1;
}

} // namespace engine::animation
