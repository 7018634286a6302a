#include "Engine/Spline/SplineComponents.h"
#include "Engine/Spline/SplineSpace.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Math/Transform.h"
#include "Foundation/Scene/Scene.h"

#include <cmath>

namespace engine::spline {

namespace {

using core::Float3;
using core::Float4x4;
using core::Quaternion;

// The turn that puts local -Z onto the unit vector v: pitch about local X, then yaw about world Y,
// so local X stays horizontal.
Quaternion FacingAlong(const Float3& v) noexcept
{
    const float yaw = std::atan2(-v.x, -v.z);
    const float pitch = std::atan2(v.y, std::sqrt(v.x * v.x + v.z * v.z));
    return Quaternion::FromAxisAngle({0.0f, 1.0f, 0.0f}, yaw) * Quaternion::FromAxisAngle({1.0f, 0.0f, 0.0f}, pitch);
}

} // namespace

void PathFollowComponentManager::OnUpdate(foundation::scene::ScenePhase phase, float dt)
{
    namespace fs = foundation::scene;
    if (phase != fs::ScenePhase::Gameplay || !m_scene || !(dt > 0.0f))
        return;
    fs::Scene& scene = *m_scene;
    SplineComponentManager* splines = scene.GetSystem<SplineComponentManager>();
    if (!splines || ComponentCount() == 0)
        return;

    const core::Span<PathFollowComponent> followers = Components();
    const core::Span<const fs::EntityHandle> owners = OwnerHandles();
    for (size_t i = 0; i < followers.Size(); ++i)
    {
        PathFollowComponent& follower = followers[i];
        const fs::EntityHandle owner = owners[i];
        // The spline entity's own activity plays no part: a hidden path still guides.
        if (!follower.playing || follower.spline.IsNil() || !scene.IsEffectivelyActive(owner))
            continue;
        const fs::EntityHandle splineEntity = scene.FindEntity(follower.spline.Id());
        const SplineComponent* spline = splines->Get(splineEntity);
        if (!spline)
            continue;
        const float length = spline->Length();
        if (!(length > 0.0f))
            continue;

        float d = follower.distance + follower.speed * dt;
        // A NaN or infinite speed or distance (scripts can write both) would stick for good.
        if (!std::isfinite(d))
            d = 0.0f;
        if (spline->IsClosed() || follower.loop)
        {
            d -= std::floor(d / length) * length;
            // A tiny negative d rounds up to exactly the length; the wrap's range is [0, length).
            if (d >= length)
                d = 0.0f;
        }
        else if (d >= length)
        {
            d = length;
            follower.playing = false;
        }
        else if (d < 0.0f)
        {
            d = 0.0f;
            follower.playing = false;
        }
        follower.distance = d;

        const float t = spline->DistanceToT(d);
        const Float4x4 world = scene.GetWorldMatrix(splineEntity);
        core::Transform local = scene.GetLocalTransform(owner);
        local.position = detail::PointThrough(spline->Evaluate(t), world);
        bool turned = false;
        Quaternion facing;
        if (follower.alignToTangent)
        {
            const Float3 v = detail::UnitOrZero(detail::DirectionThrough(spline->Tangent(t), world));
            if (core::LengthSquared(v) > 0.5f)
            {
                facing = FacingAlong(v);
                turned = true;
            }
        }
        // The point and turn are world-space; under a parent they go through its inverse.
        const fs::EntityHandle parent = scene.GetParent(owner);
        if (scene.IsValid(parent))
        {
            const Float4x4 toParent = core::Inverse(scene.GetWorldMatrix(parent));
            local.position = detail::PointThrough(local.position, toParent);
            if (turned)
            {
                core::Transform turn;
                turn.rotation = facing;
                Float3 translation;
                Float3 scale;
                Quaternion inParent;
                if (core::Decompose(turn.ToMatrix() * toParent, translation, inParent, scale))
                    facing = core::Normalized(inParent);
                else
                    turned = false;
            }
        }
        if (turned)
            local.rotation = facing;
        scene.SetLocalTransform(owner, local);
    }
}

} // namespace engine::spline
