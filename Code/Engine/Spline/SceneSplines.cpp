/*
 * Answers script queries about the spline on an entity, and builds the reflection records that
 * expose those queries. Each query resolves its entity through Component and falls back to a
 * default when that returns null. The sampling queries first reduce their input to a curve
 * parameter, then share Sample, which carries the local-space curve through the entity's world
 * matrix. Nothing is cached between calls, so a moved entity or an edited curve shows up in the
 * next query.
 */
#include "Engine/Spline/SceneSplines.h"

#include "Engine/Spline/SplineComponents.h"
#include "Engine/Spline/SplineSpace.h"
#include "Foundation/Core/Math/Float4x4.h"
#include "Foundation/Core/Reflection/TypeBuilder.h"
#include "Foundation/Scene/Scene.h"

#include <climits>
#include <cmath>
#include <mutex>

namespace engine::spline {

namespace {

namespace fs = foundation::scene;
using core::Float3;
using core::Float4x4;
using detail::DirectionThrough;
using detail::PointThrough;

constexpr char kSplineFacadeNs[] = "rtti::engine::spline";

} // namespace

const SplineComponent* SceneSplines::Component(Entity entity) const
{
    // An entity value of another scene may carry a handle that names an unrelated entity here.
    if (!fs::Scene::IsLive(scene, serial) || entity.LiveScene() != scene)
        return nullptr;
    // IsLive has to come first: scene is a raw pointer and may only be dereferenced once the
    // serial has matched.
    const SplineComponentManager* splines = scene->GetSystem<SplineComponentManager>();
    return splines ? splines->Get(entity.Handle()) : nullptr;
}

float SceneSplines::length(Entity entity) const
{
    const SplineComponent* spline = Component(entity);
    return spline ? spline->Length() : 0.0f;
}

int32_t SceneSplines::pointCount(Entity entity) const
{
    const SplineComponent* spline = Component(entity);
    if (!spline)
        return 0;
    const uint32_t count = spline->PointCount();
    // Scripts get a signed count, so a larger unsigned one saturates at INT32_MAX instead of
    // turning negative in the cast.
    return count > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(count);
}

bool SceneSplines::isClosed(Entity entity) const
{
    const SplineComponent* spline = Component(entity);
    return spline && spline->IsClosed();
}

// Uses scene without a check, so callers must pass a spline that Component has just returned for
// the same entity.
SplineHit SceneSplines::Sample(Entity entity, const SplineComponent& spline, float t) const
{
    const Float4x4 world = scene->GetWorldMatrix(entity.Handle());
    SplineHit hit;
    hit.valid = true;
    hit.t = t;
    hit.distance = spline.TToDistance(t);
    hit.position = PointThrough(spline.Evaluate(t), world);
    // Where the curve has no usable direction the tangent is zero, yet the hit stays valid because
    // position and distance still hold.
    hit.tangent = detail::UnitOrZero(DirectionThrough(spline.Tangent(t), world));
    // A curve or a world matrix gone non-finite has no point to report: a NaN is never a hit.
    const Float3& p = hit.position;
    // The hit was marked valid above, so a fresh one is returned to reset every field together.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(hit.distance))
        return SplineHit{};
    return hit;
}

SplineHit SceneSplines::sampleAt(Entity entity, float t) const
{
    const SplineComponent* spline = Component(entity);
    return spline ? Sample(entity, *spline, t) : SplineHit{};
}

SplineHit SceneSplines::sampleAtDistance(Entity entity, float distance) const
{
    const SplineComponent* spline = Component(entity);
    return spline ? Sample(entity, *spline, spline->DistanceToT(distance)) : SplineHit{};
}

// The search runs in the spline's local space and only the parameter it finds is kept; Sample
// turns that back into a world point. For a straight spline from x = -1 to 1 on an unrotated,
// unscaled entity at (10, 0, 0), the query (10.5, 2, 0) becomes (0.5, 2, 0) locally and the hit
// lands at (10.5, 0, 0).
SplineHit SceneSplines::closestPoint(Entity entity, float x, float y, float z) const
{
    const SplineComponent* spline = Component(entity);
    if (!spline)
        return {};
    const Float4x4 world = scene->GetWorldMatrix(entity.Handle());
    // A flattened spline has no local point for a world one: answering in world space instead
    // would be silently wrong, so the query misses.
    const float determinant = core::Determinant(world);
    // The negated comparison also catches a NaN determinant, which a test for equality with zero
    // would let through to Inverse.
    if (!(std::fabs(determinant) > 0.0f) || !std::isfinite(determinant))
        return {};
    const Float3 local = PointThrough({x, y, z}, core::Inverse(world));
    return Sample(entity, *spline, spline->ClosestPoint(local).t);
}

SplineHit SceneSplines::closestPoint(Entity entity, const Float3& world) const
{
    return closestPoint(entity, world.x, world.y, world.z);
}

void RttiRegisterValue_SplineHit()
{
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        using H = SplineHit;
        static const core::TypeData s_type = core::TypeBuilder<H>("SplineHit", kSplineFacadeNs)
                                                 .Property<&H::valid>("valid")
                                                 .Property<&H::t>("t")
                                                 .Property<&H::distance>("distance")
                                                 .Property<&H::position>("position")
                                                 .Property<&H::tangent>("tangent")
                                                 .BuildInPlace();
        (void)s_type;
    });
}

void RttiRegisterValue_SceneSplines()
{
    // Runs before this type's own record is built, since the sampling methods bound below return
    // SplineHit.
    RttiRegisterValue_SplineHit();
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        using S = SceneSplines;
        using Entity = foundation::script::Entity;
        // Both closestPoint overloads share one script name and differ in their parameter lists;
        // the casts are needed because the bare member address would be ambiguous.
        static const core::TypeData s_type =
            core::TypeBuilder<S>("SceneSplines", kSplineFacadeNs)
                .Method<&S::length>("length", {"entity"})
                .Method<&S::pointCount>("pointCount", {"entity"})
                .Method<&S::isClosed>("isClosed", {"entity"})
                .Method<&S::sampleAt>("sampleAt", {"entity", "t"})
                .Method<&S::sampleAtDistance>("sampleAtDistance", {"entity", "distance"})
                .Method<static_cast<SplineHit (S::*)(Entity, float, float, float) const>(&S::closestPoint)>(
                    "closestPoint", {"entity", "x", "y", "z"})
                .Method<static_cast<SplineHit (S::*)(Entity, const Float3&) const>(&S::closestPoint)>(
                    "closestPoint", {"entity", "world"})
                .Method<&S::of>("of", {"scene"})
                .BuildInPlace();
        (void)s_type;
    });
}

} // namespace engine::spline
